#pragma once
// The routine editor's tag picker over the studio's "Browse Tags" dialog and "New Tag" form.
#include "hmi/logic_ui/routine_editor_seams.h"

namespace velquor {

class DialogTagPicker : public TagPickerSeam {
public:
    std::optional<std::string> pick_tag(QWidget* parent, const Json& tags, const std::string& current) override;
    std::optional<Json> prompt_new_tag(QWidget* parent, const logic::AddTagsFn& add_tags,
                                       const std::string& initial_name) override;
};

}  // namespace velquor
