#pragma once
// The Function Blocks manager ("Logic Function Blocks") and the editor of one block's source.
#include "hmi/logic_ui/logic_definition_dialogs.h"

namespace velquor {

class LogicFunctionBlockEditorDialog : public LogicSourceEditorDialog {
public:
    // `all_function_blocks` is the project's list (read only); may be null.
    explicit LogicFunctionBlockEditorDialog(Json& fb_def, const Json* all_function_blocks = nullptr,
                                            QWidget* parent = nullptr);

private:
    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    const Json* _all_function_blocks;
};

class LogicFunctionBlockManagerDialog : public LogicDefinitionManagerDialog {
public:
    explicit LogicFunctionBlockManagerDialog(Json& function_blocks, QWidget* parent = nullptr);

protected:
    LogicSourceEditorDialog* make_editor(Json& record) override;
};

}  // namespace velquor
