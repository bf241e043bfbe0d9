// The size of what a tool call may carry: every text of every argument has its limit, checked
// before the workspace sees the call, so an oversized text never reaches the project copy, the
// saved project or the requests that follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/ai/dispatch.h"
#include "builder/ai/workspace.h"
#include "workspace_plant_fixture.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::LONG_TEXT_MAX;
using ai_builder::ROUTINE_SOURCE_MAX;
using ai_builder::TEXT_MAX;

class BuilderDispatchLimits : public PlantWorkspaceTest {};

// A routine of `size` bytes: a valid body padded by one comment.
std::string routine_of(std::size_t size) {
    const std::string body = "VAR\n    X : INT;\nEND_VAR\nX := 1;\n// ";
    return body + std::string(size - body.size(), 'c');
}

TEST_F(BuilderDispatchLimits, OversizedTextsAreRefusedWithTheirLimitAndChangeNothing) {
    const std::string long_text(TEXT_MAX + 1, 'd');
    const struct {
        const char* tool;
        Json input;
        std::string message;
    } cases[] = {
        {"add_tags", Json{{"tags", Json::array({Json{{"name", "Big.Tag"}, {"data_type", "BOOL"}, {"description", std::string(1 << 20, 'd')}}})}},
         "add_tags tags[0].description is 1048576 bytes long; the limit is 4096 bytes."},
        {"add_tags", Json{{"tags", Json::array({Json{{"name", long_text}}})}},
         "add_tags tags[0].name is 4097 bytes long; the limit is 4096 bytes."},
        {"write_routine", Json{{"name", "Big"}, {"source", routine_of(ROUTINE_SOURCE_MAX + 1)}},
         "write_routine source is 262145 bytes long; the limit is 262144 bytes."},
        {"write_routine", Json{{"name", "Big"}, {"source", "X := 1;"}, {"bindings", Json{{long_text, "INPUTS.Go"}}}},
         "write_routine bindings key is 4097 bytes long; the limit is 4096 bytes."},
        {"set_sequence", Json{{"name", "Fill"}, {"steps", Json::array({Json{{"name", "A"}, {"actions", long_text}}})}},
         "set_sequence steps[0].actions is 4097 bytes long; the limit is 4096 bytes."},
        {"add_device", Json{{"name", "Dev"}, {"protocol", "modbus_tcp"},
                            {"fields", Json::array({Json{{"name", "A"}, {"description", long_text}}})}},
         "add_device fields[0].description is 4097 bytes long; the limit is 4096 bytes."},
        {"mark_todo", Json{{"index", 0}, {"note", long_text}}, "mark_todo note is 4097 bytes long; the limit is 4096 bytes."},
        {"regenerate_alarms", Json{{"alarms", Json{{"E_Stop", Json{{"message", long_text}}}}}},
         "regenerate_alarms alarms.E_Stop.message is 4097 bytes long; the limit is 4096 bytes."},
        {"finish", Json{{"summary", std::string(LONG_TEXT_MAX + 1, 's')}},
         "finish summary is 16385 bytes long; the limit is 16384 bytes."},
        {"ask_user", Json{{"question", "Which?"}, {"options", Json::array({"a", long_text})}},
         "ask_user options[1] is 4097 bytes long; the limit is 4096 bytes."},
    };
    for (const auto& c : cases) {
        const std::string before = ws.result_json();
        const auto changes = ws.changes;
        const ai_builder::ToolResult r = ai_builder::run_tool(ws, c.tool, c.input);
        EXPECT_TRUE(r.is_error) << c.tool;
        EXPECT_FALSE(r.finished) << c.tool;
        EXPECT_EQ(r.content, c.message) << c.tool;
        EXPECT_EQ(ws.result_json(), before) << c.tool;
        EXPECT_EQ(ws.changes, changes) << c.tool;
    }
}

TEST_F(BuilderDispatchLimits, TextsAtTheirLimitPass) {
    const ai_builder::ToolResult tags = ai_builder::run_tool(
        ws, "add_tags",
        Json{{"tags", Json::array({Json{{"name", "Big.Tag"}, {"data_type", "BOOL"}, {"description", std::string(TEXT_MAX, 'd')}}})}});
    EXPECT_FALSE(tags.is_error) << tags.content;
    const ai_builder::ToolResult routine =
        ai_builder::run_tool(ws, "write_routine", Json{{"name", "Big"}, {"source", routine_of(ROUTINE_SOURCE_MAX)}});
    EXPECT_FALSE(routine.is_error) << routine.content.dump().substr(0, 300);
    EXPECT_EQ(ws.p["logic_routines"][ws._routine("Big")]["source"].get<std::string>().size(), ROUTINE_SOURCE_MAX);
    const ai_builder::ToolResult done =
        ai_builder::run_tool(ws, "finish", Json{{"summary", std::string(LONG_TEXT_MAX, 's')}});
    EXPECT_TRUE(done.finished);
}

}  // namespace
}  // namespace velquor::ai_builder_test
