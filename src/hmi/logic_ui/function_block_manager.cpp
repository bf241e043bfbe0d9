#include "hmi/logic_ui/function_block_manager.h"

#include "logic/st/st_parser.h"

namespace velquor {

namespace {

std::string fb_template(long long id) {
    return "FUNCTION_BLOCK FB" + std::to_string(id) +
           "\nVAR_INPUT\n\nEND_VAR\nVAR_OUTPUT\n\nEND_VAR\nVAR\n\nEND_VAR\n\nEND_FUNCTION_BLOCK";
}

const DefinitionKind FB_KIND{"fb_id",
                             "FB",
                             "Logic Function Blocks",
                             "+ Add Function Block",
                             "Edit Function Block",
                             "Select exactly one Function Block to edit.",
                             "Delete Function Block",
                             "Delete the selected Function Block?",
                             &fb_template};

}  // namespace

LogicFunctionBlockEditorDialog::LogicFunctionBlockEditorDialog(Json& fb_def, const Json* all_function_blocks,
                                                               QWidget* parent)
    : LogicSourceEditorDialog(fb_def, QStringLiteral("Function Block \u2014 "),
                              [](const std::string& text) { return logic::parse_function_block(text).name; }, parent),
      _all_function_blocks(all_function_blocks) {
    resize(860, 420);
}

LogicFunctionBlockManagerDialog::LogicFunctionBlockManagerDialog(Json& function_blocks, QWidget* parent)
    : LogicDefinitionManagerDialog(function_blocks, FB_KIND, parent) {}

LogicSourceEditorDialog* LogicFunctionBlockManagerDialog::make_editor(Json& record) {
    return new LogicFunctionBlockEditorDialog(record, &_defs, this);
}

}  // namespace velquor
