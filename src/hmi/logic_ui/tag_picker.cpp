// The routine editor's tag picker over the studio's dialogs.
#include "hmi/logic_ui/tag_picker.h"

#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {

std::optional<std::string> DialogTagPicker::pick_tag(QWidget* parent, const Json& tags, const std::string& current) {
    TagBrowserDialog dlg(tags, parent, {}, to_qstring(current));
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return to_std(dlg.selected());
}

std::optional<Json> DialogTagPicker::prompt_new_tag(QWidget* parent, const logic::AddTagsFn& add_tags,
                                                    const std::string& initial_name) {
    if (!add_tags) return std::nullopt;
    return velquor::prompt_new_tag(parent, names_as_json(add_tags), QString(), to_qstring(initial_name));
}

}  // namespace velquor
