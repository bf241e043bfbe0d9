#pragma once
// The short texts on a rung's elements: the name above a contact, block bit or coil symbol, the
// text inside a compare or raw box, the summary inside a timer, counter, motion or raw ST box;
// the hard wrap that fits a long tag name into the narrow label above a symbol; and the
// "Cross Reference" menu entries for the project tags an element mentions. None of them changes
// the element or throws for a malformed one.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QFont>
#include <QString>

#include "core/json.h"

class QFont;
class QMenu;

namespace velquor::ladder {

// The label of a condition leaf: a contact's tag ("(no tag)"), "instance.field" of a block bit,
// "tag1 opr tag2" of a compare, a raw term's whole text ("(empty)"); "?" for anything else.
std::string _leaf_label_text(const Json& node);
// The tag above a coil, not trimmed; "(no tag)" when it has none.
std::string _coil_label_text(const Json& out);
// The one-line text of a timer, counter, motion or raw ST box, fields two spaces apart; "?" for
// any other output.
std::string _output_label(const Json& out);

// `text` broken into lines of at most `chars_per_line` characters, as Python's textwrap.wrap
// with break_on_hyphens off does it: tabs expanded, white space runs as break points, words
// longer than a line cut. Empty or all-blank text comes back unchanged.
std::string wrap_label_chars(std::string_view text, int chars_per_line);
// The same at as many characters as `width_px` holds in `font` (the advance of "0"), at least 3.
QString _wrap_symbol_label(const QString& text, const QFont& font, int width_px);

// How a tag name is set above a contact or coil symbol `width_px` wide: lines broken at white space
// only, so a name is never split inside itself; a line wider than the room is drawn in a smaller
// font (the whole label in one size, not below `SYMBOL_LABEL_MIN_PT`), and one still too wide at
// that size loses its middle to an ellipsis (the tool tip keeps the whole name).
struct SymbolLabelLook {
    QString text;  // lines joined by line feeds
    QFont font;
};
inline constexpr double SYMBOL_LABEL_MIN_PT = 5.0;
SymbolLabelLook symbol_label_look(const QString& text, const QFont& font, int width_px);

// The tags an element mentions, in order and each once: its own "tag" (trimmed, known or not),
// then every known tag found in its other text fields, a dotted name cut back to its longest
// known prefix. Vocabulary keys and values that are no text are not scanned.
std::vector<std::string> _referenced_tags(const Json& obj, const std::set<std::string>& known);

// What the cross-reference entries need of the canvas.
class CrossReferenceContext {
public:
    virtual ~CrossReferenceContext() = default;
    // False while the canvas has no reference finder or nothing can show the results.
    virtual bool can_cross_reference() const = 0;
    virtual std::set<std::string> known_tag_names() const = 0;
    virtual void open_cross_reference(const std::string& tag_name) = 0;
};

// Appends to `menu` one "Cross Reference 'tag'…" entry, or a "Cross Reference" submenu with one
// entry per tag, after a separator when the menu holds entries already. Adds nothing when the
// context cannot cross-reference or the element mentions no tag.
void _add_cross_reference_actions(QMenu* menu, CrossReferenceContext& ctx, const Json& obj);

}  // namespace velquor::ladder
