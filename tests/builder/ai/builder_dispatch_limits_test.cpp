// The size of what a tool call may carry: every text of every argument has its limit, the call as
// a whole its budget and every list its count, checked before the workspace sees the call, so an
// oversized call never reaches the project copy, the saved project or the requests that follow.
// Required texts are texts: null is no empty text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_codec.h"
#include "builder/ai/dispatch.h"
#include "builder/ai/workspace.h"
#include "workspace_plant_fixture.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::CALL_BYTES_MAX;
using ai_builder::LIST_ENTRIES_MAX;
using ai_builder::LONG_TEXT_MAX;
using ai_builder::ROUTINE_SOURCE_MAX;
using ai_builder::TEXT_MAX;

// Sends oversized or wrongly typed arguments through run_tool and checks that each is answered
// with an exact message while the project stays as it was. Two helpers build input of a chosen
// size: one makes a routine of an exact byte length, the other a list of tags with descriptions of
// a given length. The refusal tests walk a table of cases over one shared workspace, so a case
// that changed it would disturb the next; each case therefore compares ws.result_json() before and
// after the call. Calls exactly at a limit are expected to get through, which fixes the bounds as
// inclusive.
class BuilderDispatchLimits : public PlantWorkspaceTest {};

// A routine of `size` bytes: a valid body padded by one comment.
std::string routine_of(std::size_t size) {
    // The body is 36 bytes and ends inside an open line comment, so the padding that follows
    // cannot affect whether the routine compiles.
    const std::string body = "VAR\n    X : INT;\nEND_VAR\nX := 1;\n// ";
    // `size` must be at least the body's length, because the subtraction is unsigned. For 262145
    // bytes it adds 262109 letters.
    return body + std::string(size - body.size(), 'c');
}

// Each text is one step past its limit except the first, a description of 1048576 bytes. That one
// alone fills the whole call's budget, yet the expected message is about the field, so the limit
// of a single text is reported ahead of the budget. The second case has no data_type and is still
// refused for its length, so lengths are checked before missing fields.
TEST_F(BuilderDispatchLimits, OversizedTextsAreRefusedWithTheirLimitAndChangeNothing) {
    const std::string long_text(TEXT_MAX + 1, 'd');
    const struct {
        const char* tool;
        Json input;
        // The full answer, including the path to the text: list positions in brackets, object
        // members after a dot, and "key" where a map's key is too long rather than its value.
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
        // A copy, not a reference, so that an entry added by the call would show up as a
        // difference.
        const auto changes = ws.changes;
        const ai_builder::ToolResult r = ai_builder::run_tool(ws, c.tool, c.input);
        EXPECT_TRUE(r.is_error) << c.tool;
        // Matters for the finish case: a summary that is too long must not end the run.
        EXPECT_FALSE(r.finished) << c.tool;
        EXPECT_EQ(r.content, c.message) << c.tool;
        EXPECT_EQ(ws.result_json(), before) << c.tool;
        EXPECT_EQ(ws.changes, changes) << c.tool;
    }
}

// The other side of the boundary: 4096, 262144 and 16384 bytes are accepted, so a check written
// with >= instead of > would fail here.
TEST_F(BuilderDispatchLimits, TextsAtTheirLimitPass) {
    const ai_builder::ToolResult tags = ai_builder::run_tool(
        ws, "add_tags",
        Json{{"tags", Json::array({Json{{"name", "Big.Tag"}, {"data_type", "BOOL"}, {"description", std::string(TEXT_MAX, 'd')}}})}});
    EXPECT_FALSE(tags.is_error) << tags.content;
    const ai_builder::ToolResult routine =
        ai_builder::run_tool(ws, "write_routine", Json{{"name", "Big"}, {"source", routine_of(ROUTINE_SOURCE_MAX)}});
    // The content may quote a very long source, so only its first 300 characters go into the
    // failure output.
    EXPECT_FALSE(routine.is_error) << routine.content.dump().substr(0, 300);
    // Looks at the stored routine and not only at the answer, since a source cut short on its way
    // in would also come back without an error.
    EXPECT_EQ(ws.p["logic_routines"][ws._routine("Big")]["source"].get<std::string>().size(), ROUTINE_SOURCE_MAX);
    const ai_builder::ToolResult done =
        ai_builder::run_tool(ws, "finish", Json{{"summary", std::string(LONG_TEXT_MAX, 's')}});
    EXPECT_TRUE(done.finished);
}

// `n` tags named Group_<i>.Member, each with a description of `description` bytes.
Json many_tags(std::size_t n, std::size_t description = 0) {
    Json tags = Json::array();
    // The index keeps the names distinct within one list. Two lists from this helper overlap from
    // Group_0 on, which the budget test relies on.
    for (std::size_t i = 0; i < n; ++i)
        tags.push_back(Json{{"name", "Group_" + std::to_string(i) + ".Member"}, {"data_type", "BOOL"},
                            {"description", std::string(description, 'd')}});
    return tags;
}

// Separates the two limits. 300 descriptions of 4096 bytes are 1228800 bytes, over the budget of
// 1048576 with just 300 entries; 10001 tags with empty descriptions break the count instead. 200
// descriptions are 819200 bytes, which leaves room for names and punctuation.
TEST_F(BuilderDispatchLimits, AWholeCallHasABudgetAndEveryListACount) {
    const std::string budget = " arguments come to more than 1048576 bytes; the limit is 1048576 bytes for one call: send "
                               "the rest in further calls.";
    Json alarms = Json::object();
    // The <= is deliberate: it makes 10001 members, one over the limit. Members of an object are
    // counted like the entries of an array.
    for (std::size_t i = 0; i <= LIST_ENTRIES_MAX; ++i) alarms["A" + std::to_string(i)] = Json::object();
    const struct {
        const char* tool;
        Json input;
        std::string message;
    } cases[] = {
        // Each description within its own limit, 300 of them past the call's.
        {"add_tags", Json{{"tags", many_tags(300, TEXT_MAX)}}, "add_tags" + budget},
        // One list too long, its entries tiny: the count, not the bytes.
        {"add_tags", Json{{"tags", many_tags(LIST_ENTRIES_MAX + 1)}},
         "add_tags tags has 10001 entries; the limit is 10000 entries in one list: send the rest in further calls."},
        {"simulate", Json{{"steps", Json::array()}, {"watch", Json(std::vector<Json>(LIST_ENTRIES_MAX + 1, Json("x")))}},
         "simulate watch has 10001 entries; the limit is 10000 entries in one list: send the rest in further calls."},
        {"regenerate_alarms", Json{{"alarms", alarms}},
         "regenerate_alarms alarms has 10001 entries; the limit is 10000 entries in one list: send the rest in further "
         "calls."},
        // Numbers count as their text: half a million of them are far more than a megabyte.
        {"simulate", Json{{"steps", Json(std::vector<Json>(LIST_ENTRIES_MAX, Json(std::vector<Json>(100, Json(123456)))))},
                          {"watch", Json::array()}},
         "simulate" + budget},
    };
    for (const auto& c : cases) {
        const std::string before = ws.result_json();
        const ai_builder::ToolResult r = ai_builder::run_tool(ws, c.tool, c.input);
        EXPECT_TRUE(r.is_error) << c.tool;
        EXPECT_EQ(r.content, c.message) << c.tool;
        EXPECT_EQ(ws.result_json(), before) << c.tool;
        // Empty rather than merely unchanged, because no call in this test has succeeded yet. The
        // accepted call below has to stay after this loop.
        EXPECT_TRUE(ws.changes.empty()) << c.tool;
    }
    // Under the budget and at the count, the call is the workspace's.
    const ai_builder::ToolResult most = ai_builder::run_tool(ws, "add_tags", Json{{"tags", many_tags(200, TEXT_MAX)}});
    EXPECT_FALSE(most.is_error) << most.content;
    // Has to follow the call above, which has already added Group_0.Member. The duplicate-name
    // answer can only come from the workspace, so it proves that a list of exactly 10000 entries
    // got past the count check.
    const ai_builder::ToolResult longest = ai_builder::run_tool(ws, "add_tags", Json{{"tags", many_tags(LIST_ENTRIES_MAX)}});
    EXPECT_EQ(longest.content, "Tag Group_0.Member already exists.");
    // Guards the test's own numbers: if the text of 200 tags ever grew past the budget, the
    // accepted call above would no longer stand for one that fits.
    ASSERT_LT(json_dumps(Json{{"tags", many_tags(200, TEXT_MAX)}}).size(), CALL_BYTES_MAX);
}

// Covers null, array, number and boolean in place of a text. None is converted: the number 5 does
// not become the name "5", and a null source does not become an empty routine.
TEST_F(BuilderDispatchLimits, RequiredTextsThatAreNullOrNoTextAreRefusedAndChangeNothing) {
    const struct {
        const char* tool;
        Json input;
        std::string message;
    } cases[] = {
        {"write_routine", Json{{"name", "Permissives"}, {"source", nullptr}}, "source must be text, not null"},
        {"write_routine", Json{{"name", nullptr}, {"source", "X := 1;"}}, "name must be text, not null"},
        {"write_routine", Json{{"name", "Permissives"}, {"source", Json::array({"X := 1;"})}}, "source must be text, not array"},
        {"set_sequence", Json{{"name", nullptr}, {"steps", Json::array()}}, "name must be text, not null"},
        {"add_device", Json{{"name", "Dev"}, {"protocol", nullptr}}, "protocol must be text, not null"},
        {"add_recipe", Json{{"name", "R"}, {"tags", Json::array()}, {"unique_tag", nullptr}}, "unique_tag must be text, not null"},
        {"get_routine", Json{{"name", 5}}, "name must be text, not number"},
        {"add_sql_connection", Json{{"name", "Db"}, {"server", "127.0.0.1"}, {"database", false}},
         "database must be text, not boolean"},
    };
    for (const auto& c : cases) {
        const std::string before = ws.result_json();
        const ai_builder::ToolResult r = ai_builder::run_tool(ws, c.tool, c.input);
        EXPECT_TRUE(r.is_error) << c.tool;
        // These answers carry the "Bad input for" prefix and the tool's name, unlike the size
        // refusals, which begin with the tool's name itself.
        EXPECT_EQ(r.content, "Bad input for " + std::string(c.tool) + ": " + c.message) << c.tool;
        EXPECT_EQ(ws.result_json(), before) << c.tool;
        EXPECT_TRUE(ws.changes.empty()) << c.tool;
    }
}

}  // namespace
}  // namespace velquor::ai_builder_test
