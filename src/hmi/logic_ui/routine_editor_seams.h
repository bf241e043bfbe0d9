#pragma once
// What the ST routine editor needs of the tag browser and the cross-reference window, which live
// in their own subsystems. An editor given no implementation leaves those entries disabled.
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "logic/st/st_editor_model.h"

class QWidget;

namespace velquor {

class TagPickerSeam {
public:
    virtual ~TagPickerSeam() = default;
    // The modal "Browse Tags" picker over `tags`, preselecting `current`; the picked name, or none.
    virtual std::optional<std::string> pick_tag(QWidget* parent, const Json& tags, const std::string& current) = 0;
    // The modal "New Tag" form pre-filled with `initial_name`; on success the entry map it handed
    // to add_tags ({name, data_type, plc_address, description}), else none.
    virtual std::optional<Json> prompt_new_tag(QWidget* parent, const logic::AddTagsFn& add_tags,
                                               const std::string& initial_name) = 0;
};

class CrossReferenceSeam {
public:
    virtual ~CrossReferenceSeam() = default;
    // Opens a non-modal cross-reference window of one tag over its reference rows.
    virtual void show_cross_reference(const std::string& tag_name, const Json& references,
                                      const std::function<void(const Json&)>& on_jump, QWidget* parent) = 0;
};

}  // namespace velquor
