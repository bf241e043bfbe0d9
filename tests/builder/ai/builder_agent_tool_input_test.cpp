// Odd tool input from the model, through the agent loop and the real tool dispatch: each is a
// tool error that names the field, handed back to the model, and the run goes on to its finish.
#include <gtest/gtest.h>

#include "builder/ai/builder_agent_support.h"
#include "builder/ai/tools_dispatch.h"
#include "workspace_plant_fixture.h"

using namespace velquor;
using namespace velquor::test::builder;

namespace {

struct BuilderToolInput : BuilderAgentFixture {
    ai_builder::Workspace ws{with_grid(ai_builder_test::plant_project())};

    static Json with_grid(Json p) {
        p["screen_grid"] = Json{{"zone_cols", 4}, {"zone_rows", 3}, {"zone_w", 320}, {"zone_h", 266}};
        return p;
    }

    // A model that first sends `call` (a tool_use whose input is the raw JSON text `input`), then
    // finishes once it has seen the result.
    Peer::Step scripted(const std::string& tool, const std::string& input) {
        Peer::Step s;
        s.make = [tool, input](const Peer::Request& r) {
            const Json body = r.json();
            if (body["messages"].size() == 1) {
                // The literal goes into the reply as written, past what a 64-bit integer holds.
                std::string text = json_dumps(reply(Json::array({tool_use("toolu_01", tool, Json{{"input", "@"}})})),
                                              DumpOptions::compact());
                const std::string mark = R"({"input":"@"})";
                text.replace(text.find(mark), mark.size(), input);
                Peer::Step step = Peer::reply(Json::object());
                step.body = text;
                return step;
            }
            return Peer::reply(reply(Json::array({tool_use("toolu_02", "finish", Json{{"summary", "done"}})})));
        };
        return s;
    }
};

}  // namespace

TEST_F(BuilderToolInput, OddInputIsAToolErrorNamingTheFieldAndTheRunGoesOn) {
    const std::string screen = ws.p["screens"][0]["name"];
    const std::string widget = R"({"type": "label", "x": 10, "y": 10, "props": {"text": "A"}, "repeat": {"count": )";
    struct Case {
        std::string tool, input, error;
    };
    const Case cases[] = {
        {"set_screen_widgets",
         R"({"screen": ")" + screen + R"(", "mode": "replace", "widgets": [)" + widget + R"(18446744073709551617}}]})",
         "repeat count"},
        {"set_screen_widgets",
         R"({"screen": ")" + screen + R"(", "mode": "replace", "widgets": [)" + widget + "1" + std::string(400, '0') + "}}]}",
         "repeat count"},
        {"set_screen_widgets",
         R"({"screen": ")" + screen + R"(", "mode": "replace", "widgets": [)" + widget + R"(100000000000000000000000}}]})",
         "repeat count"},
        {"set_screen_widgets",
         R"({"screen": ")" + screen + R"(", "mode": "replace", "widgets": [)" + widget + R"(-5}}]})",
         "repeat count must be a whole number of at least 1, not -5"},
        {"set_screen_widgets",
         R"({"screen": ")" + screen + R"(", "mode": "replace", "widgets": [)" + widget + R"(0}}]})",
         "repeat count must be a whole number of at least 1, not 0"},
        {"set_screen_widgets",
         R"({"screen": ")" + screen + R"(", "mode": "replace", "widgets": [{"type": "label", "x": -99999999999999999999999, "y": 1}]})",
         ""},
        {"add_screen", R"({"name": ""})", "name must not be empty or blank"},
        {"add_screen", R"({"name": " \t\u3000 "})", "name must not be empty or blank"},
        {"add_tags", R"({"tags": [{"name": "Big.Count", "data_type": "DINT", "initial_value": 18446744073709551617}]})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.input.substr(0, 160));
        const std::string before = ws.result_json();
        Peer peer({scripted(c.tool, c.input)});
        use(peer);
        std::vector<ai_builder::ToolResult> results;
        Agent agent(
            [&](const std::string& name, const Json& input, const AskUser& ask) {
                results.push_back(ai_builder::run_tool(ws, name, input, ask));
                return results.back();
            },
            events.sink());
        ASSERT_NO_THROW(agent.run("Build."));
        // The model saw the error and went on to finish.
        ASSERT_EQ(results.size(), 2u);
        EXPECT_TRUE(results[1].finished);
        const auto reqs = peer.requests();
        ASSERT_EQ(reqs.size(), 2u);
        const Json back = last_results(reqs[1].json());
        ASSERT_EQ(back.size(), 1u);
        if (c.error.empty()) {
            // A number the tool may take as a real, or a value it keeps as given: no refusal is
            // owed, only no end of the run.
            continue;
        }
        EXPECT_TRUE(results[0].is_error) << results[0].content.dump();
        EXPECT_EQ(back[0]["is_error"], true);
        EXPECT_NE(back[0]["content"].get<std::string>().find(c.error), std::string::npos) << back[0].dump();
        EXPECT_EQ(ws.result_json(), before) << "a refused call changes nothing";
    }
}
