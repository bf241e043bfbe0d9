#pragma once
// Helpers the value display widgets share: the live-value helpers (display_support_values.h), the
// fitted font sizes, and the Edit-mode badge of writable widgets.
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "session/tags/display_support_values.h"

class QFont;
class QPainter;
class QString;
class QWidget;

namespace velquor {

// Sets the style sheet only when it differs: every set re-polishes the widget and its children,
// which costs far more than the comparison.
void set_style_sheet_if_changed(QWidget* widget, const QString& style);

// A font size fitted to a text in a box, remembered across widgets: the widgets of one screen
// mostly share their box, font and text, and each fit measures the text at many sizes. `rule`
// names the fitting rule (one per widget family), `font` is the widget's font as the rule starts
// from; `measure` is asked only when no widget has fitted this text in this box before.
int shared_font_fit(char rule, const QString& text, int avail_w, int avail_h, const QFont& font,
                    const std::function<int()>& measure);

// The pencil badge that marks a writable widget in Edit mode, centred 12 px in from the top-right
// corner of a widget `width` pixels wide.
void draw_edit_badge(QPainter& painter, int width);

}  // namespace velquor
