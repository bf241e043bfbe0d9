// The builder's agent loop against the in-process Messages peer: what every request carries, how
// the history grows, how each run ends, and what it books.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "core/py_number.h"
#include "builder/ai/builder_agent_support.h"
#include "builder/ai/prompt.h"
#include "builder/ai/tools.h"
#include "support/python_peer.h"

using namespace velquor;
using namespace velquor::test::builder;
namespace ai_builder = velquor::ai_builder;

namespace {

std::string wire(const Json& v) { return json_dumps(v, DumpOptions::compact()); }

// The run's ledger entries for the fixture's project.
std::vector<Json> ledger_runs(const std::string& project) { return ai_usage::LEDGER.runs(project); }

}  // namespace

// Request n+1 is request n's messages, the reply's blocks as they came (signature included, null
// members left out) and one user message holding every result in call order. An unknown tool's
// error result and a failed call are marked; the loop goes on.
TEST_F(BuilderAgent, HistoryGrowsByTheReplyAndOneResultsMessage) {
    const Json first_reply = reply(Json::array({
        thinking("Plan: read the tags first.", "EqQBCkYIBxgCKkD0sig+/=="),
        thinking("", "EqQBCkYIBxgCKkDempty"),
        text("Reading the inputs and the main routine."),
        text("   "),
        tool_use("toolu_01", "list_tags", Json{{"group", "INPUTS"}}),
        tool_use("toolu_02", "get_routines", Json{{"name", "Main"}}),
        tool_use("toolu_03", "get_routine", Json{{"name", "Main"}}),
    }));
    Peer peer({by_body([&](const Json& body) {
        if (body["messages"].size() == 1) return first_reply;
        // The next reply reads the last results, as a model does.
        const Json results = last_results(body);
        return reply(Json::array({tool_use("toolu_04", "finish",
                                           Json{{"summary", "Saw: " + results[0]["content"].get<std::string>()}})}));
    })});
    use(peer);
    tools.answer = [](const std::string& name, const Json&, const AskUser&) {
        if (name == "finish") return ToolResult{"OK", false, true};
        if (name == "list_tags") return ToolResult{"INPUTS.Start : BOOL", false, false};
        if (name == "get_routine") return ToolResult{"No routine Main.", true, false};
        return ToolResult{"Unknown tool " + name, true, false};
    };
    double fake_now = 1000.0;
    Agent agent(tools.runner(), events.sink());
    agent.clock = [&] { return fake_now += 0.61; };  // each call spans two reads: 0.6 s
    agent.run("Build this project.");

    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    const Json b1 = reqs[0].json(), b2 = reqs[1].json();
    ASSERT_EQ(b1["messages"].size(), 1u);
    EXPECT_EQ(wire(b1["messages"][0]), R"({"role":"user","content":"Build this project."})");
    ASSERT_EQ(b2["messages"].size(), 3u);
    // Byte for byte on the wire: the earlier messages stand unchanged at the start.
    const std::string m1 = wire(b1["messages"]);
    EXPECT_NE(reqs[1].body.find(m1.substr(0, m1.size() - 1) + ","), std::string::npos);
    Json blocks = first_reply["content"];
    for (Json& b : blocks) b.erase("citations");
    EXPECT_EQ(wire(b2["messages"][1]), wire(Json{{"role", "assistant"}, {"content", blocks}}));
    EXPECT_EQ(wire(b2["messages"][2]),
              wire(Json{{"role", "user"},
                        {"content", Json::array({
                                        Json{{"type", "tool_result"}, {"tool_use_id", "toolu_01"}, {"content", "INPUTS.Start : BOOL"}},
                                        Json{{"type", "tool_result"}, {"tool_use_id", "toolu_02"},
                                             {"content", "Unknown tool get_routines"}, {"is_error", true}},
                                        Json{{"type", "tool_result"}, {"tool_use_id", "toolu_03"},
                                             {"content", "No routine Main."}, {"is_error", true}},
                                    })}}));
    // The history the agent keeps is the one it sent, plus the last turn.
    EXPECT_EQ(wire(agent.messages()[2]), wire(b2["messages"][2]));
    ASSERT_EQ(agent.messages().size(), 5u);

    const auto calls = tools.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].name, "list_tags");
    EXPECT_EQ(wire(calls[0].input), R"({"group":"INPUTS"})");
    EXPECT_EQ(calls[1].name, "get_routines");
    EXPECT_EQ(calls[3].name, "finish");
    EXPECT_FALSE(calls[0].had_ask);  // nobody can be asked

    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"usage", "progress", "progress", "tool", "tool_result", "tool",
                                                        "tool_result", "tool", "tool_result", "usage", "tool",
                                                        "tool_result", "finished"}));
    const auto progress = events.of("progress");
    EXPECT_EQ(progress[0], "Plan: read the tags first.");
    EXPECT_EQ(progress[1], "Reading the inputs and the main routine.");
    const auto results = events.of("tool_result");
    EXPECT_EQ(wire(results[0]), R"({"name":"list_tags","ok":true,"seconds":0.6,"summary":"INPUTS.Start : BOOL"})");
    EXPECT_EQ(wire(results[1]), R"({"name":"get_routines","ok":false,"seconds":0.6,"summary":"Unknown tool get_routines"})");
    EXPECT_EQ(wire(events.of("tool")[0]), R"({"name":"list_tags","summary":"{\"group\": \"INPUTS\"}"})");
    EXPECT_EQ(events.last()->data, "Saw: INPUTS.Start : BOOL");
    EXPECT_EQ(agent.summary(), "Saw: INPUTS.Start : BOOL");
}

// python3's json module judges the wire: every request of two runs on different tasks carries the
// same system and tools bytes, json.dumps of the constants.
TEST_F(BuilderAgent, EveryRequestCarriesTheFrozenSystemTextAndCatalogue) {
    Peer peer({by_body([](const Json& body) {
        if (body["messages"].size() < 5)
            return reply(Json::array({tool_use("toolu_0" + std::to_string(body["messages"].size()), "get_todo")}));
        return reply(Json::array({text("All done.")}), "end_turn");
    })});
    use(peer);
    Agent a(tools.runner(), events.sink());
    a.run("Build project 'Mixer', brief revision 3.");
    Agent b(tools.runner(), events.sink());
    b.run("Build project 'Press', brief revision 12.\n\nInstructions from the user:\nScreens first.");

    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 6u);
    std::vector<std::string> args{(dir / "constants.json").string()};
    test::write_file(args[0], json_dumps(Json{{"system", ai_builder::SYSTEM_BLOCKS}, {"tools", ai_builder::TOOLS}}));
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        args.push_back((dir / ("body" + std::to_string(i) + ".json")).string());
        test::write_file(args.back(), reqs[i].body);
        const Json body = reqs[i].json();
        EXPECT_EQ(body["model"], "claude-sonnet-5-5");
        EXPECT_EQ(body["max_tokens"], 16000);
        EXPECT_EQ(wire(body["thinking"]), R"({"type":"adaptive","display":"summarized"})");
        EXPECT_EQ(wire(body["output_config"]), R"({"effort":"high"})");
    }
    EXPECT_EQ(test::run_python_script(std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/builder_request_check.py", args),
              "ok\n");
    EXPECT_EQ(a.summary(), "All done.");
}

// Each way a run ends early, with the text it ends on and the requests it made.
TEST_F(BuilderAgent, EndConditions) {
    struct Case {
        const char* name;
        std::function<void(BuilderAgentOptions&)> options;
        bool cancel_first;
        std::vector<Peer::Step> script;
        std::string kind, text;
        std::size_t requests;
        std::size_t history;
    };
    const auto calling = by_body([](const Json& body) {
        return reply(Json::array({tool_use("toolu_" + std::to_string(body["messages"].size()), "get_brief")}));
    });
    const Json expensive = Peer::usage(1000, 1000);  // sonnet: 0.012 USD
    const std::vector<Case> cases = {
        {"cancel before run", {}, true, {calling}, "stopped", "Stopped by the user.", 0, 1},
        {"no credit at all", [](auto& o) { o.max_cost_usd = 0.0; }, false, {calling}, "stopped",
         "Stopped: the limit of 0 AI credits for one run was reached.", 0, 1},
        {"no turns", [](auto& o) { o.max_turns = 0; }, false, {calling}, "stopped", "Stopped after 0 turns.", 0, 1},
        {"turn limit", [](auto& o) { o.max_turns = 2; }, false, {calling}, "stopped", "Stopped after 2 turns.", 2, 5},
        {"credit limit after a turn", [](auto& o) { o.max_cost_usd = 0.01; }, false,
         {Peer::reply(reply(Json::array({tool_use("toolu_01", "get_brief")}), "tool_use", expensive))}, "stopped",
         "Stopped: the limit of 1.0 AI credits for one run was reached.", 1, 3},
        {"refusal", {}, false, {Peer::reply(reply(Json::array({text("I can't help with that.")}), "refusal"))}, "error",
         "The AI declined to continue this task.", 1, 2},
        {"two texts, no call", {}, false,
         {Peer::reply(reply(Json::array({text("Built the logic. "), text("Screens are next.")}), "end_turn"))}, "finished",
         "Built the logic. Screens are next.", 1, 2},
        {"reply without content", {}, false, {Peer::reply(Json{{"type", "message"}, {"stop_reason", "end_turn"}})}, "finished", "",
         1, 2},
        {"finish then more calls", {}, false,
         {Peer::reply(reply(Json::array({tool_use("toolu_01", "finish", Json{{"summary", "first"}}),
                                         tool_use("toolu_02", "get_todo"),
                                         tool_use("toolu_03", "finish", Json{{"summary", "last"}})})))},
         "finished", "last", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(c.script);
        use(peer);
        EventLog log;
        BuilderAgentOptions o;
        if (c.options) c.options(o);
        Agent agent(tools.runner(), log.sink(), o);
        if (c.cancel_first) agent.cancel();
        agent.run("Build.");
        EXPECT_EQ(peer.requests().size(), c.requests);
        ASSERT_TRUE(log.last());
        EXPECT_EQ(log.last()->kind, c.kind);
        EXPECT_EQ(log.last()->data, c.text);
        EXPECT_EQ(agent.messages().size(), c.history);
        int ends = 0;
        for (const auto& k : log.kinds()) ends += k == "finished" || k == "stopped" || k == "error";
        EXPECT_EQ(ends, 1);
    }
    const auto calls = tools.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 2].name, "get_todo");  // the calls after a finish still ran
}

// A cancelled run still opens and closes its ledger run; a run without a project books nothing.
TEST_F(BuilderAgent, CancelBeforeRunStillOpensAndClosesTheLedgerRun) {
    Peer peer({Peer::reply(reply(Json::array({text("x")}), "end_turn"))});
    use(peer);
    BuilderAgentOptions o;
    o.usage_project = project();
    Agent agent(tools.runner(), events.sink(), o);
    agent.cancel();
    agent.run("Build.");
    EXPECT_TRUE(peer.requests().empty());
    const auto runs = ledger_runs(project());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["kind"], "AI Project Builder");
    EXPECT_EQ(runs[0]["model"], "claude-sonnet-5-5");
    EXPECT_EQ(runs[0]["calls"], 0);
    EXPECT_NE(runs[0]["ended"], "");
    // Cancel is one-way: the same agent stops again at once.
    agent.run("Again.");
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(events.last()->data, "Stopped by the user.");
}

// A reply cut off at the token limit: without calls the model is told to continue; with calls none
// of them runs, each gets the cut-off error, and the run goes on.
TEST_F(BuilderAgent, CutOffRepliesAreNeverReadAsContent) {
    Peer peer({
        Peer::reply(reply(Json::array({text("Half a thought")}), "max_tokens")),
        Peer::reply(reply(Json::array({tool_use("toolu_01", "write_routine", Json{{"name", "Fill"}}),
                                       tool_use("toolu_02", "add_tags", Json{{"tags", Json::array()}})}),
                          "max_tokens")),
        Peer::reply(reply(Json::array({tool_use("toolu_03", "finish", Json{{"summary", "Done in pieces."}})}))),
    });
    use(peer);
    Agent agent(tools.runner(), events.sink());
    agent.run("Build.");
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(wire(reqs[1].json()["messages"].back()),
              R"({"role":"user","content":"Your reply was cut off. Continue, in smaller pieces."})");
    const std::string cut = "This call was cut off (max_tokens) and not run. Send it again in smaller pieces.";
    EXPECT_EQ(wire(reqs[2].json()["messages"].back()["content"]),
              wire(Json::array({Json{{"type", "tool_result"}, {"tool_use_id", "toolu_01"}, {"content", cut}, {"is_error", true}},
                                Json{{"type", "tool_result"}, {"tool_use_id", "toolu_02"}, {"content", cut}, {"is_error", true}}})));
    ASSERT_EQ(tools.calls().size(), 1u);  // only the finish
    EXPECT_EQ(events.of("tool").size(), 1u);
    EXPECT_EQ(events.last()->kind, "finished");
    EXPECT_EQ(events.last()->data, "Done in pieces.");
}

// Cancel while a turn's calls run: the calls not yet started get "Stopped by the user." and no
// events; the next turn stops, unless a finish already ran in that turn.
TEST_F(BuilderAgent, CancelDuringToolCalls) {
    struct Case {
        const char* first_tool;
        std::string kind, text;
        std::size_t requests;
    };
    for (const Case& c : {Case{"get_brief", "stopped", "Stopped by the user.", 1},
                          Case{"finish", "finished", "early", 1}}) {
        SCOPED_TRACE(c.first_tool);
        Peer peer({Peer::reply(reply(Json::array({tool_use("toolu_01", c.first_tool, Json{{"summary", "early"}}),
                                                  tool_use("toolu_02", "get_todo"), tool_use("toolu_03", "list_tags")})))});
        use(peer);
        EventLog log;
        ToolLog runner;
        Agent* self = nullptr;
        runner.answer = [&](const std::string& name, const Json&, const AskUser&) {
            self->cancel();
            return ToolResult{"ran " + name, false, name == "finish"};
        };
        Agent agent(runner.runner(), log.sink());
        self = &agent;
        agent.run("Build.");
        EXPECT_EQ(peer.requests().size(), c.requests);
        ASSERT_EQ(runner.calls().size(), 1u);
        EXPECT_EQ(log.of("tool").size(), 1u);
        EXPECT_EQ(log.of("tool_result").size(), 1u);
        EXPECT_EQ(log.last()->kind, c.kind);
        EXPECT_EQ(log.last()->data, c.text);
        const Json results = agent.messages().back()["content"];
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[1]["content"], "Stopped by the user.");
        EXPECT_EQ(results[1]["is_error"], true);
        EXPECT_EQ(results[2]["tool_use_id"], "toolu_03");
        EXPECT_FALSE(results[0].contains("is_error"));
    }
}

// Summaries of tool inputs and results: JSON text in Python's form, cut by code points; a picture
// is "image" and goes back to the model as the list it is.
TEST_F(BuilderAgent, ToolSummaries) {
    struct Case {
        Json value;
        std::size_t n;
        std::string expected;
    };
    const std::string long_text(400, 'x');
    const std::vector<Case> cases = {
        {Json::object(), 160, "{}"},
        {Json{{"name", "Überlauf"}, {"n", 1.5}, {"on", true}, {"none", nullptr}}, 160,
         R"({"name": "\u00dcberlauf", "n": 1.5, "on": true, "none": null})"},
        {long_text, 300, std::string(300, 'x') + "\u2026"},
        {std::string(300, 'y'), 300, std::string(300, 'y')},
        // Code points, not bytes: 5 umlauts are 10 bytes.
        {std::string("\u00e4\u00e4\u00e4\u00e4\u00e4"), 4, "\u00e4\u00e4\u00e4\u00e4\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(ai_builder::_short(c.value, c.n), c.expected) << wire(c.value);

    const Json picture = Json::array({Json{{"type", "image"},
                                           {"source", Json{{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBORw0KGgo="}}}}});
    Peer peer({Peer::reply(reply(Json::array({tool_use("toolu_01", "render_screen", Json{{"name", "MAIN"}}),
                                              tool_use("toolu_02", "get_todo")}))),
               Peer::reply(reply(Json::array({text("ok")}), "end_turn"))});
    use(peer);
    tools.answer = [&](const std::string& name, const Json&, const AskUser&) {
        return name == "render_screen" ? ToolResult{picture, false, false} : ToolResult{long_text, false, false};
    };
    Agent agent(tools.runner(), events.sink());
    agent.run("Build.");
    const auto results = events.of("tool_result");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["summary"], "image");
    EXPECT_EQ(results[1]["summary"], std::string(300, 'x') + "\u2026");
    EXPECT_EQ(events.of("tool")[1]["summary"], "{}");
    const Json sent = peer.requests().at(1).json()["messages"].back()["content"];
    EXPECT_EQ(wire(sent[0]["content"]), wire(picture));
    EXPECT_EQ(sent[1]["content"], long_text);  // the model gets the whole text
}

// Usage is booked in the counters, the "usage" event and the ledger; null, missing and unknown
// fields count 0, an unknown model is priced as opus.
TEST_F(BuilderAgent, AccountingOfOddUsage) {
    Json null_cache = Peer::usage(1000, 200, 0, 0);
    null_cache["cache_read_input_tokens"] = nullptr;
    null_cache["cache_creation_input_tokens"] = nullptr;
    Json no_usage = reply(Json::array({text("x")}), "end_turn");
    no_usage.erase("usage");
    struct Case {
        const char* name;
        std::string model;
        Json reply;
        std::vector<std::int64_t> tokens;  // input, output, cache_read, cache_write
        double cost;
    };
    const std::vector<Case> cases = {
        {"full", "claude-sonnet-5-5", reply(Json::array({text("x")}), "end_turn", Peer::usage(1000, 200, 3000, 400)),
         {1000, 200, 3000, 400}, (1000 * 2.0 + 200 * 10.0 + 3000 * 0.1 + 400 * 2.5) / 1e6},
        {"null cache counts", "claude-sonnet-5-5", reply(Json::array({text("x")}), "end_turn", null_cache), {1000, 200, 0, 0},
         (1000 * 2.0 + 200 * 10.0) / 1e6},
        {"no usage", "claude-sonnet-5-5", no_usage, {0, 0, 0, 0}, 0.0},
        {"unknown model", "claude-future-9", reply(Json::array({text("x")}), "end_turn", Peer::usage(1000, 200, 3000, 400)),
         {1000, 200, 3000, 400}, (1000 * 4.0 + 200 * 20.0 + 3000 * 0.2 + 400 * 5.0) / 1e6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir where;
        const std::string hmi = (where / "p.hmi").string();
        Peer peer({Peer::reply(c.reply)});
        use(peer);
        EventLog log;
        BuilderAgentOptions o;
        o.model = c.model;
        o.usage_project = hmi;
        Agent agent(tools.runner(), log.sink(), o);
        agent.run("Build.");
        EXPECT_EQ(peer.requests().at(0).json()["model"], c.model);
        const Json t = agent.tokens();
        EXPECT_EQ(wire(t), wire(Json{{"input", c.tokens[0]}, {"output", c.tokens[1]}, {"cache_read", c.tokens[2]},
                                     {"cache_write", c.tokens[3]}}));
        EXPECT_DOUBLE_EQ(agent.cost(), c.cost);
        EXPECT_EQ(agent.calls(), 1);
        EXPECT_EQ(agent.keepalives(), 0);
        const auto usage = log.of("usage");
        ASSERT_EQ(usage.size(), 1u);
        EXPECT_EQ(usage[0]["cache_read"], c.tokens[2]);
        EXPECT_DOUBLE_EQ(usage[0]["cost_usd"].get<double>(), py_round(c.cost, 3));
        const auto runs = ledger_runs(hmi);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0]["calls"], 1);
        EXPECT_EQ(runs[0]["tokens"]["input"], c.tokens[0]);
        EXPECT_NEAR(runs[0]["cost_usd"].get<double>(), c.cost, 1e-9);
    }
}

// The build log's table: fixed widths, thousands commas, parts in their order; before any request
// it shows nothing spent.
TEST_F(BuilderAgent, CostBreakdown) {
    Agent idle(tools.runner(), events.sink());
    EXPECT_EQ(idle.cost_breakdown(),
              "Model claude-sonnet-5-5, effort high: 0 AI calls, estimated 0 AI credits\n"
              "  output (writing + thinking)           0 tok          0 cr     0%\n"
              "  cache writes                          0 tok          0 cr     0%\n"
              "  cache reads                           0 tok          0 cr     0%\n"
              "  uncached input                        0 tok          0 cr     0%");

    Peer peer({Peer::reply(reply(Json::array({text("x")}), "end_turn", Peer::usage(1234567, 89012, 3456789, 120000)))});
    use(peer);
    Agent agent(tools.runner(), events.sink());
    agent.run("Build.");
    EXPECT_EQ(agent.cost_breakdown(),
              "Model claude-sonnet-5-5, effort high: 1 AI calls, estimated 400 AI credits\n"
              "  output (writing + thinking)      89,012 tok         89 cr    22%\n"
              "  cache writes                    120,000 tok         30 cr     7%\n"
              "  cache reads                   3,456,789 tok         35 cr     9%\n"
              "  uncached input                1,234,567 tok        247 cr    62%");
}

// A failed request ends the run: no retry by the agent, no event of its own, the error with the
// service's message exactly, the ledger run closed, and never the key in any text.
TEST_F(BuilderAgent, ServiceErrorsEndTheRunWithTheServiceMessage) {
    const std::string key = "sk-ant-api03-SECRET-0123456789";
    Peer peer({Peer::api_error(400, "invalid_request_error", "messages.1.content.0: unexpected `tool_use_id`")});
    use(peer);
    BuilderAgentOptions o;
    o.usage_project = project();
    o.api_key = key;
    Agent agent(tools.runner(), events.sink(), o);
    try {
        agent.run("Build.");
        FAIL() << "the run returned";
    } catch (const ai_client::ApiStatusError& e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_EQ(e.message(), "messages.1.content.0: unexpected `tool_use_id`");
        EXPECT_EQ(std::string(e.what()).find(key), std::string::npos);
    }
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_TRUE(events.all().empty());
    const auto runs = ledger_runs(project());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0]["ended"], "");
    EXPECT_EQ(agent.cost_breakdown().find(key), std::string::npos);

    // A service that echoes the key in its error: the text the owner shows has it blanked.
    Peer echo({Peer::api_error(401, "authentication_error", "invalid x-api-key " + key)});
    use(echo);
    Agent second(tools.runner(), events.sink(), o);
    try {
        second.run("Build.");
        FAIL() << "the run returned";
    } catch (const ai_client::ApiStatusError& e) {
        EXPECT_EQ(e.message().find(key), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find(key), std::string::npos);
    }
}

// The service cannot be reached: the failure comes before any event, and the ledger run is closed.
TEST_F(BuilderAgent, AnUnreachableServiceEndsTheRunBeforeAnyEvent) {
    base_url.set("http://127.0.0.1:" + std::to_string(Peer::refused_port()));
    key.set("sk-ant-test-key");
    BuilderAgentOptions o;
    o.usage_project = project();
    Agent agent(tools.runner(), events.sink(), o);
    EXPECT_THROW(agent.run("Build."), ai_client::ApiConnectionError);
    EXPECT_TRUE(events.all().empty());
    EXPECT_TRUE(tools.calls().empty());
    ASSERT_EQ(ledger_runs(project()).size(), 1u);
    EXPECT_NE(ledger_runs(project())[0]["ended"], "");
}

// A tool that raises instead of answering ends the run like a failed request.
TEST_F(BuilderAgent, AToolThatRaisesEndsTheRun) {
    Peer peer({Peer::reply(reply(Json::array({tool_use("toolu_01", "get_screen", Json{{"name", "MAIN"}})})))});
    use(peer);
    tools.answer = [](const std::string&, const Json&, const AskUser&) -> ToolResult {
        throw std::out_of_range("vector::_M_range_check");
    };
    Agent agent(tools.runner(), events.sink());
    EXPECT_THROW(agent.run("Build."), std::out_of_range);
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"usage", "tool"}));
}
