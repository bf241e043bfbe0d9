#pragma once
// The routine editor's tag picker over the studio's "Browse Tags" dialog and "New Tag" form, and
// its cross-reference entry over the studio's Cross Reference window.
#include "hmi/logic_ui/routine_editor_seams.h"

namespace velquor {

class DialogTagPicker : public TagPickerSeam {
public:
    std::optional<std::string> pick_tag(QWidget* parent, const Json& tags, const std::string& current) override;
    std::optional<Json> prompt_new_tag(QWidget* parent, const logic::AddTagsFn& add_tags,
                                       const std::string& initial_name) override;
};

class DialogCrossReference : public CrossReferenceSeam {
public:
    void show_cross_reference(const std::string& tag_name, const Json& references,
                              const std::function<void(const Json&)>& on_jump, QWidget* parent) override;
};

}  // namespace velquor
