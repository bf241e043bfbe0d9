// The ladder designer's AI panel: the prompt grounded in the routine and the tags, its two tools,
// the undo of applied rung lists, its place in the designer, and one chain through the studio's
// worker against the local Messages API stand-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "core/json_codec.h"
#include "hmi/ladder/ladder_ai_panel.h"
#include "hmi/ladder/ladder_canvas_view.h"
#include "logic/codegen/ladder_rung_check.h"
#include "hmi/logic_ui/ai_panel_test_support.h"
#include "hmi/qt_text.h"
#include "ladder_designer_test_support.h"
#include "support/json_peer.h"
#include "support/wait.h"

namespace velquor::ladder_ai_tests {

using test::lines_of;
using test::Reply;
using test::Replay;
using test::text_block;
using test::tool_use;

Json contact(const std::string& tag, const char* op = "XIC") { return Json{{"type", "contact"}, {"op", op}, {"tag", tag}}; }
Json coil(const std::string& tag) { return Json{{"type", "coil"}, {"op", "OTE"}, {"tag", tag}}; }
Json rung(const std::string& comment, Json condition, Json outputs) {
    return Json{{"comment", comment}, {"condition", std::move(condition)}, {"outputs", std::move(outputs)}};
}
Json series(Json items) { return Json{{"type", "series"}, {"items", std::move(items)}}; }

// The text of a prompt between two of its fixed lines.
std::string between(const std::string& prompt, const std::string& after, const std::string& before) {
    const std::size_t a = prompt.find(after);
    const std::size_t b = prompt.find(before, a);
    if (a == std::string::npos || b == std::string::npos) return "<missing>";
    return prompt.substr(a + after.size(), b - a - after.size());
}
const std::string RUNGS_HEAD = " (rungs JSON) ---\n";
const std::string TAGS_HEAD = "--- Available project tags (Name : DataType -- Description) ---\n";

// A designer of one routine in a real main window, with the AI answering from a recording.
struct DesignerFixture : test::LadderProject {
    Replay replay;
    LadderDesignerDialog* d = nullptr;
    velquor::LadderAiPanel* panel = nullptr;

    void TearDown() override {
        test::LadderProject::TearDown();
        clear_ai_service();
    }
    void install(std::deque<Reply> script) {
        replay.script = std::move(script);
        set_ai_worker_factory(replay.factory());
        set_ai_status([](const std::string&) { return std::pair<bool, std::string>{true, "AI: test path"}; });
    }
    void open(Json rungs) {
        w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Mix"}, {"rungs", std::move(rungs)}}});
        w->_items._jump_to_ladder(1);
        d = editor(1);
        ASSERT_NE(d, nullptr);
        panel = d->_ai_panel;
        ASSERT_NE(panel, nullptr);
    }
    static void pump() {
        for (int i = 0; i < 5; ++i) settle();
    }
    void say(const QString& text) {
        panel->input()->setText(text);
        panel->send_button()->click();
    }
    bool idle_after(std::size_t requests) {
        return test::wait_until([&] {
            pump();
            return replay.requests.size() >= requests && !panel->request_running();
        });
    }
    QString chat() const { return panel->chat()->toPlainText(); }
    const Json& rungs() const { return w->_project.ladder_routines[0]["rungs"]; }
};

using LadderAiPanel = DesignerFixture;

TEST_F(LadderAiPanel, StubLoop) {
    const Json original = Json::array({test::start_motor_rung()});
    Json ghosts = Json::array();
    for (int i = 1; i <= 20; ++i) ghosts.push_back(rung("", nullptr, Json::array({coil("Ghost" + std::to_string(i))})));
    // A root contact without its series: the panel applies the shape the canvas draws.
    const Json first = Json::array({rung("seal in", contact("Start"), Json::array({coil("Motor")}))});
    const Json second = Json::array({rung("run", contact("Start"), Json::array({coil("Motor")})),
                                     rung("stop", series(Json::array({contact("Motor", "XIO")})), Json::array({coil("Start")}))});
    install({Reply{"", Json::array({tool_use("t1", "set_ladder_rungs", Json{{"rungs", ghosts}})})},
             Reply{"", Json::array({tool_use("t2", "set_ladder_rungs", Json{{"rungs", first}})})},
             Reply{"", Json::array({tool_use("t3", "set_ladder_rungs", Json{{"rungs", second}})})},
             Reply{"Done.", Json::array({text_block("Done.")})}});
    open(original);
    w->_items._open_ladder_view(w->_project.ladder_routines[0]);
    LadderDesignerDialog* live = view(1);
    ASSERT_NE(live, nullptr);
    const auto* list = rungs().get_ptr<const Json::array_t*>();
    EXPECT_FALSE(panel->undo_button()->isEnabled());

    say("start the motor");
    ASSERT_TRUE(idle_after(4));
    ASSERT_EQ(replay.requests.size(), 4u);

    // The rejected list: 15 of its 20 problems go back, the count is shown, nothing changed.
    const std::string rejected = replay.requests[1].history.back()["content"][0]["content"].get<std::string>();
    const auto lines = lines_of(rejected);
    ASSERT_EQ(lines.size(), 16u) << rejected;
    EXPECT_EQ(lines[0], "Rejected, nothing changed. Fix these and call set_ladder_rungs again:");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with("- Rung " + std::to_string(i) + " output 1: 'Ghost" + std::to_string(i) + "'"))
            << lines[i];
    }
    EXPECT_TRUE(chat().contains(QString::fromUtf8("\u26a0 Rungs rejected (20 problem(s)) -- the AI is fixing them")));
    EXPECT_EQ(between(replay.requests[1].system, RUNGS_HEAD, "\n\n--- Available"),
              json_dumps(original, DumpOptions{1, true, std::nullopt, std::nullopt}));
    EXPECT_TRUE(panel->undo_stack().size() == 2u && panel->undo_stack()[0] == original);

    // Both valid lists applied, normalised, into the very list every canvas draws.
    EXPECT_EQ(replay.requests[2].history.back()["content"][0]["content"], "OK -- applied 1 rung(s).");
    EXPECT_EQ(replay.requests[3].history.back()["content"][0]["content"], "OK -- applied 2 rung(s).");
    EXPECT_TRUE(chat().contains(QString::fromUtf8("\u2714 Applied 2 rung(s) to the ladder")));
    EXPECT_EQ(rungs(), laddergen::normalize_rungs(second));
    EXPECT_NE(rungs(), second);
    EXPECT_EQ(rungs().get_ptr<const Json::array_t*>(), list);
    EXPECT_EQ(live->_canvas->rung_widgets().size(), 2u) << "the live view of the routine rebuilt too";
    const Json* linked = routine(json_member(w->_project.ladder_routines[0], "linked_routine_id"));
    ASSERT_NE(linked, nullptr);
    EXPECT_NE(json_text(*linked, "source").find("// Rung 2: stop"), std::string::npos) << "synced as a hand edit";
    // Each request saw the rungs of its moment.
    EXPECT_NE(replay.requests[2].system.find("\"comment\": \"seal in\""), std::string::npos);
    EXPECT_NE(replay.requests[3].system.find("\"comment\": \"stop\""), std::string::npos);
    ASSERT_EQ(panel->undo_stack().size(), 2u);

    // Undo, newest first, back to the rungs from before the first applied list.
    panel->undo_button()->click();
    pump();
    EXPECT_EQ(rungs(), laddergen::normalize_rungs(first));
    EXPECT_TRUE(panel->undo_button()->isEnabled());
    panel->undo_button()->click();
    pump();
    EXPECT_EQ(rungs(), original);
    EXPECT_EQ(rungs().get_ptr<const Json::array_t*>(), list);
    EXPECT_FALSE(panel->undo_button()->isEnabled());
    EXPECT_EQ(d->_canvas->rung_widgets().size(), 1u);
    EXPECT_EQ(live->_canvas->rung_widgets().size(), 1u);
    EXPECT_EQ(chat().count("Reverted the last AI change. (Tags it created are kept.)"), 2);
    panel->undo();  // nothing left: nothing happens
    EXPECT_EQ(rungs(), original);
    EXPECT_EQ(chat().count("Reverted the last AI change."), 2);
}

TEST_F(LadderAiPanel, TheDesignerShowsThePanelBesideTheCanvas) {
    open(Json::array());
    ASSERT_NE(d->_ai_btn, nullptr);
    EXPECT_TRUE(d->_ai_btn->isCheckable());
    EXPECT_EQ(d->_ai_btn->toolTip(), QStringLiteral("Describe the logic in plain English and the AI draws the rungs."));
    EXPECT_EQ(d->_splitter->widget(0), d->_canvas);
    EXPECT_EQ(d->_splitter->widget(1), panel);
    EXPECT_FALSE(panel->isVisibleTo(d));
    // The undo row sits between the separator and the chat.
    auto* row = qobject_cast<QHBoxLayout*>(panel->main_layout()->itemAt(2)->layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->itemAt(0)->widget(), panel->undo_button());
    EXPECT_EQ(panel->main_layout()->itemAt(3)->widget(), panel->chat());
    EXPECT_TRUE(chat().contains("Example: Start motor M1 with INPUT.Start_PB, stop with INPUT.Stop_PB, seal in."));

    d->show();
    // As wide as on a desktop (the test platform's screen is smaller than the designer opens).
    d->resize(1100, d->height());
    d->_splitter->setSizes({500, 401});
    for (int i = 0; i < 2; ++i) {
        d->_ai_btn->click();
        EXPECT_TRUE(panel->isVisible());
        const QList<int> sizes = d->_splitter->sizes();
        const int total = sizes[0] + sizes[1];
        EXPECT_EQ(sizes[0], 2 * total / 3) << "two thirds for the canvas on every showing";
        d->_ai_btn->click();
        EXPECT_FALSE(panel->isVisible());
        d->_splitter->setSizes({800, 101});
    }

    // The live monitor has none.
    w->_items._open_ladder_view(w->_project.ladder_routines[0]);
    ASSERT_NE(view(1), nullptr);
    EXPECT_EQ(view(1)->_ai_panel, nullptr);
    EXPECT_EQ(view(1)->_ai_btn, nullptr);
}

TEST_F(LadderAiPanel, CreateTags) {
    struct Case {
        const char* what;
        Json items;
        std::vector<std::string> handed;  // "name:TYPE" of the entries handed over
        const char* result;
        const char* status;
    };
    const Case cases[] = {
        {"a lower-case type", Json::array({{{"name", "Flash"}, {"data_type", "real"}, {"description", "pulse"}}}),
         {"Flash:REAL"}, "Created: Flash.", "\u2714 Created tag(s): Flash"},
        {"no type", Json::array({{{"name", " Helper "}}}), {"Helper:BOOL"}, "Created: Helper.", "\u2714 Created tag(s): Helper"},
        {"a type it may not use", Json::array({{{"name", "Wait"}, {"data_type", "TIME"}}}), {},
         "Created: none. Problems: 'Wait': data type must be one of ['BOOL', 'DINT', 'INT', 'REAL', 'STRING']",
         "\u26a0 No tags created"},
        {"a dotted name", Json::array({{{"name", "Tmr.Q"}}}), {},
         "Created: none. Problems: 'Tmr.Q' isn't a valid tag name (letters, digits, _)", "\u26a0 No tags created"},
        {"reserved words", Json::array({{{"name", "pt"}}, {{"name", "in"}, {"data_type", "INT"}}}), {},
         "Created: none. Problems: 'pt' is a reserved word; 'in' is a reserved word", "\u26a0 No tags created"},
        {"a taken name, and one that differs in case", Json::array({{{"name", "Start"}}, {{"name", "start"}}}), {"start:BOOL"},
         "Created: start. Problems: 'Start' already exists -- just use it", "\u2714 Created tag(s): start"},
        {"an empty list", Json::array(), {}, "Created: none.", "\u26a0 No tags created"},
        {"no list", Json(), {}, "Created: none.", "\u26a0 No tags created"},
        {"a repeat in one call, and an item that is no map",
         Json::array({{{"name", "Pulse"}, {"data_type", "DINT"}}, 7, {{"name", "Pulse"}}}), {"Pulse:DINT", "Pulse:BOOL"},
         "Created: Pulse. Problems: '' isn't a valid tag name (letters, digits, _)", "\u2714 Created tag(s): Pulse"},
    };
    open(Json::array());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Json> calls;
        LadderAiHooks hooks;
        hooks.tag_source = [this] { return w->_project.tags; };
        // As the tag dock does: a name already there, or added by this call, is skipped.
        hooks.add_tags = [&](const Json& entries) {
            calls.push_back(entries);
            std::vector<std::string> added;
            for (const Json& e : entries) {
                const std::string name = e["name"].get<std::string>();
                if (std::find(added.begin(), added.end(), name) == added.end()) added.push_back(name);
            }
            return added;
        };
        velquor::LadderAiPanel p(std::move(hooks));
        Json inp = Json::object();
        if (!c.items.is_null()) inp["tags"] = c.items;
        const auto [result, status] = p.execute_tool("create_tags", inp);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(to_std(status), c.status);
        ASSERT_EQ(calls.size(), c.handed.empty() ? 0u : 1u) << "one call for all accepted entries";
        std::vector<std::string> handed;
        for (const Json& e : calls.empty() ? Json::array() : calls[0]) {
            EXPECT_EQ(e["internal"], true);
            EXPECT_TRUE(e["description"].is_string());
            handed.push_back(e["name"].get<std::string>() + ":" + e["data_type"].get<std::string>());
        }
        EXPECT_EQ(handed, c.handed);
    }

    // Through the designer the tags land in the project, and an undo keeps them.
    install({Reply{"", Json::array({tool_use("a", "create_tags", Json{{"tags", Json::array({{{"name", "Seal"}}})}}),
                                    tool_use("b", "set_ladder_rungs",
                                             Json{{"rungs", Json::array({rung("", contact("Seal"), Json::array({coil("Motor")}))})}})})},
             Reply{"Done.", Json::array({text_block("Done.")})}});
    say("seal it");
    ASSERT_TRUE(idle_after(2));
    const Json& results = replay.requests[1].history.back()["content"];
    EXPECT_EQ(results[0]["content"], "Created: Seal.");
    EXPECT_EQ(results[1]["content"], "OK -- applied 1 rung(s).") << "the rungs see the tag just created";
    EXPECT_EQ(w->_project.tags.back()["name"], "Seal");
    EXPECT_EQ(w->_project.tags.back()["internal"], true);
    panel->undo_button()->click();
    pump();
    EXPECT_TRUE(rungs().empty());
    EXPECT_EQ(w->_project.tags.back()["name"], "Seal");
}

TEST_F(LadderAiPanel, RefusalsAndFailingTools) {
    int applied = 0;
    LadderAiHooks hooks;
    Json routine{{"name", "R"}, {"rungs", Json::array({test::start_motor_rung()})}};
    hooks.get_routine = [&]() -> const Json* { return &routine; };
    hooks.apply_rungs = [&](const Json&) {
        ++applied;
        throw std::runtime_error("the canvas is gone");
    };
    hooks.tag_source = [] { return Json::array({{{"name", "Start"}}, {{"name", "Motor"}}}); };
    velquor::LadderAiPanel p(std::move(hooks));

    using Pair = std::pair<std::string, std::string>;
    const auto run = [&](const std::string& tool, const Json& inp) {
        const auto [result, status] = p.execute_tool(tool, inp);
        return Pair{result, to_std(status)};
    };
    EXPECT_EQ(run("format_disk", Json::object()), (Pair{"Unknown tool: format_disk", "\u26a0 Unknown tool: format_disk"}));
    EXPECT_EQ(run("create_tags", Json{{"tags", Json::array({{{"name", "X"}}})}}),
              (Pair{"Error: creating tags isn't available here.", "\u26a0 Can't create tags here"}));
    EXPECT_EQ(run("set_ladder_rungs", Json::object()),
              (Pair{"Rejected, nothing changed. Fix these and call set_ladder_rungs again:\n- 'rungs' must be a non-empty list",
                    "\u26a0 Rungs rejected (1 problem(s)) -- the AI is fixing them"}));
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(p.undo_stack().empty());

    // A host that fails: its error goes back to the AI; the snapshot stays and the button keeps
    // its state.
    EXPECT_EQ(run("set_ladder_rungs", Json{{"rungs", Json::array({test::start_motor_rung()})}}),
              (Pair{"Error: the canvas is gone", "\u26a0 set_ladder_rungs failed: the canvas is gone"}));
    EXPECT_EQ(applied, 1);
    ASSERT_EQ(p.undo_stack().size(), 1u);
    EXPECT_EQ(p.undo_stack()[0], routine["rungs"]);
    EXPECT_FALSE(p.undo_button()->isEnabled());
}

TEST_F(LadderAiPanel, TheRoundCapIsShownAsAnError) {
    install({Reply{"", Json::array({tool_use("t", "no_such_tool", Json::object())})}});
    open(Json::array());
    say("loop");
    ASSERT_TRUE(idle_after(1 + MAX_AUTO_FOLLOW_UPS));
    pump();
    EXPECT_EQ(replay.requests.size(), 1u + MAX_AUTO_FOLLOW_UPS);
    EXPECT_TRUE(chat().contains("Error\nStopped after 20 automatic follow-up requests. Send a message to continue."));
    EXPECT_EQ(replay.requests[0].usage_kind, "Ladder AI");
    EXPECT_EQ(replay.requests[0].tools, velquor::LadderAiPanel::LADDER_TOOLS());
}

// ---- The prompt --------------------------------------------------------------------------------

TEST(LadderAiPanelPrompt, TheTemplateKeepsItsLinesAndFillsEachSlotOnce) {
    const std::string empty = ladder_system_prompt(Json(), Json(), "");
    const auto lines = lines_of(empty);
    ASSERT_EQ(lines.size(), 50u);  // 49 lines and the closing line break
    const std::pair<int, const char*> pinned[] = {
        {1, "You are an AI assistant embedded in Velquor's Ladder Designer. You help"},
        {6, "Data model (exact keys; anything else is rejected):"},
        {7, "  rung      = {\"comment\": str, \"condition\": <condition> or null, \"outputs\": [<output>, ...]}"},
        {13, "                                                                   rising/falling edge, unique instance name"},
        {36, "  * Flasher / pulse bit P, ON a ms, OFF b ms (4 rungs): XIO P -> TON T_Off b;"},
        {44, ""},
        {45, "--- Current ladder routine \"\" (rungs JSON) ---"},
        {46, "[] (empty)"},
        {47, ""},
        {48, "--- Available project tags (Name : DataType -- Description) ---"},
        {49, "(no tags defined in this project yet)"},
        {50, ""},
    };
    for (const auto& [n, text] : pinned) EXPECT_EQ(lines.at(n - 1), text) << "line " << n;

    // Slot names inside the routine's own text stay as they are.
    const Json routine{{"name", "{rungs_json}"},
                       {"rungs", Json::array({rung("{tag_block} \u00e9", nullptr, Json::array({coil("{routine_name}")}))})}};
    const Json tags = Json::array({{{"name", "Start"}, {"data_type", "BOOL"}, {"description", "start {x}"}}, {{"name", "Bare"}}});
    const std::string p = ladder_system_prompt(routine, tags, "");
    EXPECT_NE(p.find("--- Current ladder routine \"{rungs_json}\" (rungs JSON) ---\n[\n {\n  \"comment\": \"{tag_block} \\u00e9\""),
              std::string::npos);
    EXPECT_NE(p.find("\"tag\": \"{routine_name}\""), std::string::npos);
    EXPECT_TRUE(p.ends_with(TAGS_HEAD + "Start : BOOL -- start {x}\nBare :  -- \n"));
    EXPECT_NE(ladder_system_prompt(Json{{"name", "R"}, {"rungs", "not a list"}}, Json(), "").find("\n[] (empty)\n"),
              std::string::npos);
}

TEST(LadderAiPanelPrompt, TheRungsJsonIsPythonsIndentOneText) {
    Json routine{{"name", "Mix"},
                 {"rungs", Json::array({rung("Temp\u00e9rature \u2713 \"q\" \\ \t", series(Json::array({contact("Start"), Json::array()})),
                                             Json::array({coil("Motor"),
                                                          Json{{"type", "timer"}, {"fb_type", "TON"}, {"instance", "T1"},
                                                               {"preset_ms", 1500.5}, {"empty", Json::object()}, {"n", nullptr},
                                                               {"b", true}, {"big", 12345678901234LL}}})),
                                        rung("\U0001F600", nullptr, Json::array())})}};
    test::TempDir dir;
    const auto path = dir / "rungs.json";
    test::write_text(path, json_dumps(routine["rungs"], DumpOptions::compact()));
    const std::string python = test::run_python_script(test::JSON_PEER, {"dump1", path.string()});
    ASSERT_FALSE(python.empty());
    EXPECT_EQ(between(ladder_system_prompt(routine, Json(), ""), RUNGS_HEAD, "\n\n--- Available"), python);
}

TEST(LadderAiPanelPrompt, BeyondThreeHundredTagsTheRoutinesOwnComeFirst) {
    const auto make = [](int n) {
        Json tags = Json::array();
        for (int i = 0; i < n - 3; ++i) tags.push_back(Json{{"name", "Tag" + std::to_string(i)}, {"data_type", "INT"}});
        for (const char* name : {"Pump_Start", "Used_Late", "Start_Pump_2"}) tags.push_back(Json{{"name", name}, {"data_type", "BOOL"}});
        return tags;
    };
    const Json routine{{"name", "R"}, {"rungs", Json::array({rung("", contact("Used_Late"), Json::array({coil("Tag5")}))})}};
    struct Case {
        int count;
        std::vector<std::string> first;  // the names of the first tag lines
        const char* tail;
    };
    const Case cases[] = {
        {300, {"Tag0", "Tag1"}, "Start_Pump_2 : BOOL -- "},
        // Used names first (a reference with no word of the message too), then relevance, ties
        // in list order.
        {301, {"Tag5", "Used_Late", "Pump_Start", "Start_Pump_2", "Tag0", "Tag1", "Tag2", "Tag3", "Tag4", "Tag6"},
         "...and 1 more tag(s) not shown; ask if you need one not listed."},
        {2000, {"Tag5", "Used_Late", "Pump_Start", "Start_Pump_2", "Tag0"},
         "...and 1700 more tag(s) not shown; ask if you need one not listed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const std::string p = ladder_system_prompt(routine, make(c.count), "start the pump");
        const auto lines = lines_of(p.substr(p.find(TAGS_HEAD) + TAGS_HEAD.size()));
        ASSERT_EQ(lines.back(), "");
        EXPECT_EQ(lines.size(), (c.count > 300 ? 302u : 301u));
        for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_TRUE(lines.at(i).starts_with(c.first[i] + " : ")) << lines.at(i);
        EXPECT_EQ(lines.at(lines.size() - 2), c.tail);
    }
    // Without rungs only the relevance ranks.
    const std::string p = ladder_system_prompt(Json{{"name", "R"}}, make(301), "pump");
    EXPECT_NE(p.find(TAGS_HEAD + "Pump_Start : BOOL -- \nStart_Pump_2 : BOOL -- \nTag0 : INT -- "), std::string::npos);
}

// ---- The whole chain through the studio's worker -----------------------------------------------

using LadderAiPanelService = test::AiPanelServiceFixture;

TEST_F(LadderAiPanelService, ARungListArrivesThroughTheMessagesApi) {
    using Peer = test::MessagesApiPeer;
    const Json proposal = Json::array({rung("run", series(Json::array({contact("Start")})), Json::array({coil("Motor")}))});
    const Json call = tool_use("toolu_1", "set_ladder_rungs", Json{{"rungs", proposal}});
    Peer service({Peer::reply(Peer::message(Json::array({text_block("Drawing it."), call}), "tool_use")),
                  Peer::reply(Peer::message(Json::array({text_block("One rung: Start runs Motor.")})))});
    base_url.set(service.url());
    key.set("sk-ant-SECRET-42");
    install_ai_service();

    Json routine{{"name", "Mix"}, {"rungs", Json::array()}};
    LadderAiHooks hooks;
    hooks.get_routine = [&]() -> const Json* { return &routine; };
    hooks.apply_rungs = [&](const Json& rungs) { routine["rungs"] = rungs; };
    hooks.tag_source = [] { return Json::array({{{"name", "Start"}, {"data_type", "BOOL"}}, {{"name", "Motor"}, {"data_type", "BOOL"}}}); };
    velquor::LadderAiPanel panel(std::move(hooks));
    testing::internal::CaptureStdout();
    panel.input()->setText("start runs the motor");
    panel.send();
    const bool done = test::wait_until([&] {
        QApplication::processEvents();
        return panel.history().size() == 4 && !panel.request_running();
    }, std::chrono::milliseconds(20000));
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);

    const auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 2u);
    const Json first = reqs[0].json();
    EXPECT_EQ(first["tools"], velquor::LadderAiPanel::LADDER_TOOLS());
    const std::string system = first["system"].get<std::string>();
    EXPECT_NE(system.find("--- Current ladder routine \"Mix\" (rungs JSON) ---\n[] (empty)\n"), std::string::npos);
    EXPECT_NE(system.find("Start : BOOL -- \nMotor : BOOL -- \n"), std::string::npos);
    const Json second = reqs[1].json();
    EXPECT_EQ(second["messages"][2]["content"][0],
              (Json{{"type", "tool_result"}, {"tool_use_id", "toolu_1"}, {"content", "OK -- applied 1 rung(s)."}}));
    EXPECT_NE(second["system"].get<std::string>().find("\"comment\": \"run\""), std::string::npos);
    EXPECT_EQ(routine["rungs"], laddergen::normalize_rungs(proposal));
    EXPECT_TRUE(panel.chat()->toPlainText().contains("One rung: Start runs Motor."));
    EXPECT_NE(printed.find("[Ladder AI Tool] set_ladder_rungs("), std::string::npos);
    EXPECT_EQ(printed.find("SECRET"), std::string::npos) << "the key is never printed";
    EXPECT_EQ(ai_usage::LEDGER.runs().size(), 1u);
}

}  // namespace velquor::ladder_ai_tests
