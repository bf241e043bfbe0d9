// The routine editor's tag picker and cross-reference entry over the studio's dialogs.
#include "hmi/logic_ui/tag_picker.h"

#include "hmi/qt_text.h"
#include "hmi/tags/cross_reference_dialog.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {

// The dialog lives on the stack and exec blocks until it closes. Any result but Accepted becomes
// nullopt, so the caller can tell an abandoned pick from a chosen name.
std::optional<std::string> DialogTagPicker::pick_tag(QWidget* parent, const Json& tags, const std::string& current) {
    TagBrowserDialog dlg(tags, parent, {}, to_qstring(current));
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return to_std(dlg.selected());
}

std::optional<Json> DialogTagPicker::prompt_new_tag(QWidget* parent, const logic::AddTagsFn& add_tags,
                                                    const std::string& initial_name) {
    // Without a callback a new tag could not be handed over, so the form is not opened at all.
    if (!add_tags) return std::nullopt;
    // The qualified name is needed: unqualified, the lookup would stop at this member function.
    return velquor::prompt_new_tag(parent, names_as_json(add_tags), QString(), to_qstring(initial_name));
}

void DialogCrossReference::show_cross_reference(const std::string& tag_name, const Json& references,
                                                const std::function<void(const Json&)>& on_jump, QWidget* parent) {
    velquor::show_cross_reference(tag_name, references, on_jump, parent);
}

}  // namespace velquor
