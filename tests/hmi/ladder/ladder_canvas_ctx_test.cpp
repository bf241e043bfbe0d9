// The editing context of a ladder canvas: selection by list identity, the selection that outlives
// its list, the tag and instance queries and the cross-reference hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmi/ladder/ladder_canvas.h"
#include "ladder_test_host.h"
#include "ladder_test_support.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;
using ladder_test::TestHost;

Json parse(const char* text) { return Json::parse(text); }

Ctx make_ctx(TestHost& host, ladder::TagSource tags = {}) { return Ctx(host, std::move(tags), {}); }

TEST(LadderCtx, SelectionIsByIdentity) {
    TestHost host(parse(R"({"rungs":[{"outputs":[]},{"outputs":[]},{"outputs":[]}]})"));
    Ctx ctx = make_ctx(host);
    Json& rungs = host.routine_value["rungs"];
    ctx.select("rung", "rungs", list_handle(rungs), 2);
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_TRUE(ctx.is_selected(list_handle(rungs), 2));
    EXPECT_FALSE(ctx.is_selected(list_handle(rungs), 1));
    Json equal_copy = rungs;
    EXPECT_FALSE(ctx.is_selected(list_handle(equal_copy), 2));
    ASSERT_TRUE(ctx.selection().has_value());
    EXPECT_EQ(ctx.selection()->kind, "rung");
    EXPECT_EQ(ctx.selection()->zone, "rungs");

    // Items inserted into the list keep the handle: the selection marks whatever now stands at
    // its position. Maps moved around by the insertion keep their lists too.
    const ListHandle handle = list_handle(rungs);
    rungs.insert(rungs.begin(), Json{{"outputs", Json::array()}});
    EXPECT_TRUE(ctx.is_selected(handle, 2));
    Json& outputs = rungs[1]["outputs"];
    ctx.select("element", "outputs", list_handle(outputs), 0);
    rungs.insert(rungs.begin(), Json{{"outputs", Json::array()}});
    EXPECT_TRUE(ctx.selection().has_value());
}

// A key added to a map copies the map's members into new storage (the ordered map's pairs have
// a const key, so its vector copies them when it grows): a list under that map is a new list
// afterwards. The selection then no longer resolves, and nothing touches the old storage.
TEST(LadderCtx, KeyAddedAboveTheSelection) {
    TestHost host(parse(R"({"rungs":[{"outputs":[{"type":"coil"}]}]})"));
    Ctx ctx = make_ctx(host);
    const ListHandle handle = list_handle(host.routine_value["rungs"]);
    ctx.select("rung", "rungs", handle, 0);
    for (int i = 0; i < 8; ++i) host.routine_value["key" + std::to_string(i)] = i;
    const bool same_list = list_handle(host.routine_value["rungs"]) == handle;
    EXPECT_EQ(ctx.selection().has_value(), same_list);
    EXPECT_EQ(ctx.is_selected(handle, 0), same_list);
}

TEST(LadderCtx, StaleSelection) {
    TestHost host(parse(R"({"rungs":[{"condition":{"type":"series","items":[
        {"type":"contact","tag":"A"},
        {"type":"parallel","items":[
            {"type":"series","items":[{"type":"contact","tag":"B"}]},
            {"type":"series","items":[{"type":"contact","tag":"C"},{"type":"contact","tag":"D"}]}]}]},
        "outputs":[{"type":"coil","tag":"Q"}]}]})"));
    Ctx ctx = make_ctx(host);
    Json& parallel = host.routine_value["rungs"][0]["condition"]["items"][1];
    ListHandle leg = list_handle(parallel["items"][1]["items"]);
    ctx.select("element", "condition", leg, 1);
    ASSERT_TRUE(ctx.selection().has_value());

    // "Delete Branch" on that leg: the list the selection names is gone with it.
    parallel["items"].erase(1);
    EXPECT_FALSE(ctx.selection().has_value());
    EXPECT_FALSE(ctx.is_selected(leg, 1));

    // Lists anywhere in the routine resolve: a rung's outputs, a counter's reset tree.
    Json& outputs = host.routine_value["rungs"][0]["outputs"];
    ctx.select("element", "outputs", list_handle(outputs), 0);
    EXPECT_TRUE(ctx.selection().has_value());
    outputs.push_back(parse(R"({"type":"counter","reset_condition":{"type":"series","items":[]}})"));
    Json& reset_items = outputs[1]["reset_condition"]["items"];
    EXPECT_TRUE(routine_holds_list(host.routine_value, list_handle(reset_items)));
    // Removing the whole rung takes its lists with it.
    ctx.select("element", "outputs", list_handle(outputs), 0);
    host.routine_value["rungs"].erase(0);
    EXPECT_FALSE(ctx.selection().has_value());
}

TEST(LadderCtx, KnownTagNames) {
    TestHost host;
    EXPECT_TRUE(make_ctx(host).known_tag_names().empty());
    int calls = 0;
    Ctx ctx = make_ctx(host, [&calls] {
        ++calls;
        return parse(R"([{"name":"Start"},{"name":""},{"data_type":"BOOL"},{"name":"start"},{"name":" Stop "}])");
    });
    EXPECT_EQ(ctx.known_tag_names(), (std::set<std::string>{"Start", "start", " Stop "}));
    ctx.known_tag_names();
    EXPECT_EQ(calls, 2) << "asked again on every call";
}

TEST(LadderCtx, CrossReference) {
    TestHost host;
    std::vector<std::pair<std::string, Json>> shown;
    const CrossReferenceViewer before = cross_reference_viewer();
    set_cross_reference_viewer(
        [&shown](const std::string& tag, const Json& rows, const CrossReferenceJump&, QWidget*) { shown.emplace_back(tag, rows); });
    {
        Ctx without_finder = make_ctx(host);
        EXPECT_FALSE(without_finder.can_cross_reference());
        without_finder.open_cross_reference("Start");

        std::vector<std::string> asked;
        Ctx ctx(host, {}, {}, false, [&asked](const std::string& tag) {
            asked.push_back(tag);
            return Json::array();
        });
        EXPECT_TRUE(ctx.can_cross_reference());
        ctx.open_cross_reference("");
        EXPECT_TRUE(asked.empty());
        ctx.open_cross_reference("Start");
        EXPECT_EQ(asked, std::vector<std::string>{"Start"});
        ASSERT_EQ(shown.size(), 1u) << "no rows still opens the (empty) list";
        EXPECT_EQ(shown[0].first, "Start");
        EXPECT_EQ(shown[0].second, Json::array());
    }
    // Without a viewer the entries stay away, finder or not.
    set_cross_reference_viewer({});
    Ctx ctx(host, {}, {}, false, [](const std::string&) { return Json::array(); });
    EXPECT_FALSE(ctx.can_cross_reference());
    set_cross_reference_viewer(before);
}

TEST(LadderCtx, InstanceAndAxisNames) {
    TestHost host(parse(R"({"rungs":[
        {"condition":{"type":"series","items":[{"type":"contact","op":"OSR","tag":"A","instance":"E1"}]},
         "outputs":[{"type":"timer","instance":"T1"},{"type":"timer","instance":""},
                    {"type":"motion","instance":"M0","axis_name":"X","axis_tags":{"ControlWord":" ","StatusWord":" SW1 "}}]},
        {"condition":{"type":"series","items":[{"type":"contact","op":"XIC","tag":"B","instance":"NotEdge"}]},
         "outputs":[{"type":"counter","instance":"C1","reset_condition":{"type":"contact","op":"OSF","instance":"E2"}},
                    {"type":"motion","instance":"M1","axis_name":"","axis_tags":{"ControlWord":"CW0"}},
                    {"type":"motion","instance":"M2","axis_name":"Y"},
                    {"type":"motion","instance":"T1","axis_name":"X","axis_tags":{"ControlWord":"CW2","StatusWord":"SW2"}}]},
        {"outputs":null}]})"));
    const Ctx ctx = make_ctx(host);
    EXPECT_EQ(ctx.instance_names(), (std::vector<std::string>{"E1", "T1", "M0", "C1", "E2", "M1", "M2"}));
    EXPECT_EQ(ctx.axis_names(), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(ctx.axis_tags_for("  X "), parse(R"({"StatusWord":"SW1","ControlWord":"CW2"})"));
    EXPECT_EQ(ctx.axis_tags_for(""), Json::object());
    EXPECT_EQ(ctx.axis_tags_for(Json()), Json::object());
    EXPECT_EQ(ctx.axis_tags_for("Z"), Json::object());
}

}  // namespace
