#pragma once
// The multi-line raw ST editor with tag-name completion of the word before the cursor and a
// right-click "Create New Tag" entry. The sequence step editors and the ladder element dialogs
// both construct it.
#include <functional>
#include <optional>

#include <QString>

#include "core/json.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hmi/tags/tag_browser_dialog.h"

class QMenu;
class QStandardItemModel;

namespace velquor {

// The suggestion model behind every tag completer: one item per entry with a non-empty "name",
// in list order (duplicates kept), its tooltip the entry's description or else the name.
QStandardItemModel* tag_completer_model(const Json& tags, QObject* parent = nullptr);

class RawStTextEdit : public StCompletingEditor {
    Q_OBJECT
public:
    // The "New Tag" form pre-filled with the word: the created entry, or none. Replaceable so
    // tests answer it without a modal loop.
    using PromptNewTag =
        std::function<std::optional<Json>(QWidget* parent, const TagBrowserDialog::AddTags&, const QString& initial)>;

    // tags: the editor's own list of tag entries; tags created from the menu are appended to it.
    RawStTextEdit(const QString& text, Json tags, TagBrowserDialog::AddTags add_tags = {}, QWidget* parent = nullptr);

    const Json& tags() const { return _tags; }
    // The standard menu, plus "Create New Tag "<word>"…" for a word at `pos` (viewport
    // coordinates) that may name a new tag and is not listed yet. The caller owns the menu.
    QMenu* build_context_menu(const QPoint& pos);
    void _create_new_tag(const QString& word);

    PromptNewTag prompt_new_tag;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void refresh_popup() override;

private:
    Json _tags;
    TagBrowserDialog::AddTags _add_tags;
};

}  // namespace velquor
