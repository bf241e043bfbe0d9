#pragma once
// Small editors that several configuration dialogs share: a tag-name field with a "Browse…"
// button, and the modal editor of one Raw ST condition term.
#include <functional>
#include <optional>

#include <QDialog>
#include <QString>
#include <QWidget>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/tags/tag_browser_dialog.h"

class QLineEdit;
class QPushButton;

namespace velquor {

class StCompletingEditor;

// Where a dialog's tags come from: called anew at each browse, so tags created meanwhile are
// offered. Empty: no tags.
using TagSourceFn = std::function<Json()>;

// The modal "Browse Tags" picker: the accepted name, or none when cancelled. Replaceable so
// tests answer it.
using PickTagFn = std::function<std::optional<QString>(QWidget* parent, const Json& tags,
                                                       const TagBrowserDialog::AddTags& add_tags,
                                                       const QString& current)>;
PickTagFn standard_tag_picker();

// The tag list of a source (an empty list without one, or when it returns no list).
Json tags_of(const TagSourceFn& source);

class TagField : public QWidget {
    Q_OBJECT
public:
    TagField(TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags, const QString& initial = QString(),
             QWidget* parent = nullptr);

    // The text without surrounding white space.
    QString value() const;
    void _browse();

    QLineEdit* edit = nullptr;
    QPushButton* browse_button = nullptr;
    PickTagFn pick_tag = standard_tag_picker();

private:
    TagSourceFn _tag_source;
    TagBrowserDialog::AddTags _add_tags;
};

// Edits node["text"]; on OK sets "type" to "raw" and "text" to the trimmed expression.
class RawConditionEditDialog : public QDialog {
    Q_OBJECT
public:
    RawConditionEditDialog(Json& node, TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags,
                           QWidget* parent = nullptr);

    void accept() override;

    StCompletingEditor* editor = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();

private:
    // Stored only on OK; the ladder canvas gives a copy of its own, written back once accepted.
    Json& _node;
    TagSourceFn _tag_source;
    TagBrowserDialog::AddTags _add_tags;
};

}  // namespace velquor
