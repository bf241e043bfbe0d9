#pragma once
// The Data Types manager ("Logic Data Types") and the editor of one data type's source.
#include <functional>
#include <string>
#include <vector>

#include "hmi/logic_ui/logic_definition_dialogs.h"

namespace velquor {

// Carries type renames ({old: new}) and member renames ({type: {old member: new member}}) across
// the project; returns report lines.
using UdtRenamedHook = std::function<std::vector<std::string>(const Json& type_renames, const Json& member_renames)>;

// The rename helpers of the UDT type layer. Left empty, no member renames are guessed and other
// data types are not rewritten.
struct UdtRenameTools {
    std::function<Json(const std::string& old_source, const std::string& new_source)> detect_member_renames;
    std::function<std::vector<std::string>(Json& udt_defs, const std::string& old_name, const std::string& new_name)>
        rename_type_in_udts;
};
// The type layer's member-rename guess and type rename.
UdtRenameTools udt_type_layer_rename_tools();

class LogicUdtEditorDialog : public LogicSourceEditorDialog {
public:
    explicit LogicUdtEditorDialog(Json& udt_def, QWidget* parent = nullptr);
};

class LogicUdtManagerDialog : public LogicDefinitionManagerDialog {
public:
    LogicUdtManagerDialog(Json& udt_defs, QWidget* parent = nullptr, UdtRenamedHook udt_renamed = nullptr,
                          UdtRenameTools tools = {});
    bool renamed_any = false;

protected:
    LogicSourceEditorDialog* make_editor(Json& record) override;
    void after_edit(const Json& old_def, const Json& new_def) override;

private:
    UdtRenamedHook _udt_renamed;
    UdtRenameTools _tools;
};

}  // namespace velquor
