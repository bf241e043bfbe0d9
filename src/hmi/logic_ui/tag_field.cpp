#include "hmi/logic_ui/tag_field.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "hmi/logic_ui/st_code_editor.h"
#include "hmi/logic_ui/st_highlighter.h"
#include "hmi/qt_text.h"

namespace velquor {

PickTagFn standard_tag_picker() {
    return [](QWidget* parent, const Json& tags, const TagBrowserDialog::AddTags& add_tags,
              const QString& current) -> std::optional<QString> {
        TagBrowserDialog dlg(tags, parent, add_tags, current);
        if (dlg.exec() != QDialog::Accepted) return std::nullopt;
        return dlg.selected();
    };
}

Json tags_of(const TagSourceFn& source) {
    if (!source) return Json::array();
    Json tags = source();
    return tags.is_array() ? tags : Json::array();
}

TagField::TagField(TagSourceFn tag_source, TagBrowserDialog::AddTags add_tags, const QString& initial,
                   QWidget* parent)
    : QWidget(parent), _tag_source(std::move(tag_source)), _add_tags(std::move(add_tags)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    edit = new QLineEdit(this);
    show_stored_name(*edit, to_std(initial));
    browse_button = new QPushButton(QStringLiteral("Browse…"), this);
    row->addWidget(edit, 1);
    row->addWidget(browse_button);
    connect(browse_button, &QPushButton::clicked, this, [this] { _browse(); });
}

QString TagField::value() const { return to_qstring(name_shown_in(*edit)).trimmed(); }

void TagField::_browse() {
    const std::optional<QString> picked =
        pick_tag(this, tags_of(_tag_source), _add_tags, to_qstring(name_shown_in(*edit)));
    if (picked && !picked->isEmpty()) show_stored_name(*edit, to_std(*picked));
}

RawConditionEditDialog::RawConditionEditDialog(Json& node, TagSourceFn tag_source,
                                               TagBrowserDialog::AddTags add_tags, QWidget* parent)
    : QDialog(parent), _node(node), _tag_source(std::move(tag_source)), _add_tags(std::move(add_tags)) {
    setWindowTitle(QStringLiteral("Edit Raw ST Condition"));
    resize(520, 220);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("A Structured Text boolean expression, e.g. Tank_Level > Tank_Setpoint"), this));
    editor = new StCompletingEditor(to_qstring(json_text(node, "text")),
                                    [this] {
                                        QStringList names;
                                        for (const Json& t : tags_of(_tag_source))
                                            if (const std::string n = json_text(t, "name"); !n.empty())
                                                names << to_qstring(n);
                                        return names;
                                    },
                                    this);
    new StHighlighter(editor->document());
    lay->addWidget(editor, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &RawConditionEditDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

void RawConditionEditDialog::accept() {
    const QString text = editor->toPlainText().trimmed();
    if (text.isEmpty()) {
        prompts.message(this, QMessageBox::Warning, windowTitle(), QStringLiteral("The expression is required."));
        return;
    }
    if (!_node.is_object()) _node = Json::object();
    _node["type"] = "raw";
    _node["text"] = to_std(text);
    QDialog::accept();
}

}  // namespace velquor
