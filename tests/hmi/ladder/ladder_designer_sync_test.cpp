// The linked ST routine a designer keeps generated: created and called from Main, run by the real
// engine, renamed with the ladder, and what the status line says on each path.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <map>

#include "hmi/ladder/ladder_canvas.h"
#include "logic/st/logic_engine.h"
#include "ladder_test_support.h"
#include "ladder_designer_test_support.h"

namespace {

using namespace velquor;
using velquor::test::LadderProject;
using LadderSync = LadderProject;

const std::string OK_STYLE = "color:#1a8a4a; font-weight:bold;";
const std::string ERROR_STYLE = "color:#cc2222; font-weight:bold;";

std::string style_of(const LadderDesignerDialog* d) { return to_std(d->_status_lbl->styleSheet()); }
std::string status_of(const LadderDesignerDialog* d) { return to_std(d->_status_lbl->text()); }

// The project's logic, loaded as Run mode loads it, scanned with Start set; Motor's value after.
Json motor_after_start(const Json& routines, const Json& udts, bool start) {
    logic::LogicEngine engine;
    const auto messages = engine.load(routines, udts);
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front());
    std::map<std::string, Json> values{{"Start", start}, {"Motor", !start}};
    engine.tick([&](const std::string& tag) { return values.count(tag) ? values[tag] : Json(); },
                [&](const std::string& tag, const Json& value) { values[tag] = value; });
    EXPECT_TRUE(engine.last_scan_faults().empty()) << engine.last_scan_faults().front();
    return values["Motor"];
}

TEST_F(LadderSync, RunsOnEngine) {
    w->_project.logic_routines = test::routines_1_2_4();
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Mix"}, {"rungs", Json::array({test::start_motor_rung()})}}});
    w->_items._jump_to_ladder(1);
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);

    ASSERT_EQ(w->_project.logic_routines.size(), 4u);
    const Json& linked = w->_project.logic_routines[3];
    EXPECT_EQ(linked["routine_id"], 3);
    EXPECT_EQ(linked["name"], "Mix");
    EXPECT_EQ(linked["is_main"], false);
    EXPECT_EQ(linked["enabled"], true);
    EXPECT_EQ(w->_project.ladder_routines[0]["linked_routine_id"], 3);
    const std::string main_source = json_text(w->_project.logic_routines[0], "source");
    EXPECT_TRUE(main_source.ends_with("CALL Mix;\n")) << main_source;
    EXPECT_EQ(status_of(d), "\u2713 Synced automatically to Logic Editor routine \"Mix\" \u2014 runs on the scan engine.");
    EXPECT_EQ(style_of(d), OK_STYLE);
    EXPECT_TRUE(d->changed);
    EXPECT_TRUE(w->_unsaved) << "the opening sync wrote the project";

    EXPECT_EQ(motor_after_start(w->_project.logic_routines, w->_project.logic_udt_defs, true), true);
    EXPECT_EQ(motor_after_start(w->_project.logic_routines, w->_project.logic_udt_defs, false), false);

    // Renamed, Main follows: the engine would otherwise fault on an unknown routine every scan.
    d->_name_edit->setText(QStringLiteral("Mix2"));
    d->_on_name_changed();
    EXPECT_EQ(w->_project.logic_routines[3]["name"], "Mix2");
    const std::string renamed = json_text(w->_project.logic_routines[0], "source");
    EXPECT_TRUE(source_calls_routine(renamed, "Mix2")) << renamed;
    EXPECT_FALSE(source_calls_routine(renamed, "Mix")) << renamed;
    EXPECT_EQ(style_of(d), OK_STYLE);
    EXPECT_EQ(motor_after_start(w->_project.logic_routines, w->_project.logic_udt_defs, true), true);
    EXPECT_EQ(motor_after_start(w->_project.logic_routines, w->_project.logic_udt_defs, false), false);
}

// A coil or contact bound to a name the project has no tag for is said in the status line, the
// coil dropped from the palette onto the rung line as much as one already there.
TEST_F(LadderSync, ATagThatIsNoProjectTagIsSaidForCoilsAndContactsAlike) {
    w->_project.logic_routines = test::routines_1_2_4();
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Mix"}, {"rungs", Json::array({test::start_motor_rung()})}}});
    w->_items._jump_to_ladder(1);
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(status_of(d).starts_with("\u2713 ")) << status_of(d);

    ladder::set_output_editor_opener([](const std::string&, Json& out, ladder::Ctx&) {
        out["tag"] = "LadderLamp";
        return true;
    });
    const auto rungs = d->findChildren<ladder::RungWidget*>();
    ASSERT_EQ(rungs.size(), 1);
    ladder::RungWidget* rung = rungs.front();
    ladder_test::drop_at(*rung->condition_row(), "ladder_element:OTE",
                         QPoint(rung->condition_row()->width() / 2, rung->condition_row()->height() / 2), Qt::CopyAction);
    ladder::set_output_editor_opener({});
    QCoreApplication::processEvents();
    ASSERT_EQ(w->_project.ladder_routines[0]["rungs"][0]["outputs"].size(), 2u);
    EXPECT_EQ(status_of(d), "\u26a0 Rung 1 output 2: 'LadderLamp' is not a project tag -- create it in the tag list.");
    EXPECT_EQ(style_of(d), to_std(ladder_status_style(LADDER_C_WARN)));

    // A contact first in rung order is named first; the others are counted. Members of a tag
    // and tags of a structure are tags.
    w->_project.tags.push_back({{"name", "Valve"}, {"data_type", "VALVE_UDT"}});
    w->_project.tags.push_back({{"name", "Pump.Run"}, {"data_type", "BOOL"}});
    Json& record = w->_project.ladder_routines[0];
    record["rungs"][0]["condition"]["items"].push_back({{"type", "contact"}, {"op", "XIO"}, {"tag", "Ghost"}});
    record["rungs"][0]["condition"]["items"].push_back({{"type", "contact"}, {"op", "XIC"}, {"tag", "Valve.Open"}});
    record["rungs"][0]["outputs"].push_back({{"type", "coil"}, {"op", "OTE"}, {"tag", "Pump"}});
    d->_sync_generated_st();
    EXPECT_EQ(status_of(d), "\u26a0 Rung 1 contact: 'Ghost' is not a project tag -- create it in the tag list (1 more "
                            "names are not tags either).");

    w->_project.tags.push_back({{"name", "Ghost"}, {"data_type", "BOOL"}});
    w->_project.tags.push_back({{"name", "LadderLamp"}, {"data_type", "BOOL"}});
    d->_sync_generated_st();
    EXPECT_EQ(status_of(d), "\u2713 Synced automatically to Logic Editor routine \"Mix\" \u2014 runs on the scan engine.");
}

TEST_F(LadderSync, NoRungsWritesNothing) {
    w->_project.logic_routines = test::routines_1_2_4();
    const Json before = w->_project.logic_routines;
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Empty"}, {"rungs", Json::array()}}});
    w->_items._jump_to_ladder(1);
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(status_of(d), "\u26a0 Ladder routine has no rungs -- add at least one rung before generating ST.");
    EXPECT_EQ(style_of(d), ERROR_STYLE);
    EXPECT_EQ(w->_project.logic_routines, before);
    EXPECT_FALSE(w->_project.ladder_routines[0].contains("linked_routine_id"));
    EXPECT_FALSE(d->changed);
    EXPECT_FALSE(w->_unsaved);

    // Linked, then all rungs gone: the routine keeps the last generated logic.
    d->_apply_ai_rungs(Json::array({test::start_motor_rung()}));
    settle();
    const Json linked = w->_project.logic_routines.back();
    d->_apply_ai_rungs(Json::array());
    settle();
    EXPECT_EQ(w->_project.logic_routines.back(), linked);
    EXPECT_EQ(style_of(d), ERROR_STYLE);
}

TEST_F(LadderSync, WhereTheLinkedRoutineGoesAndWhoCallsIt) {
    struct Case {
        const char* name;
        Json routines;
        Json expected_is_main;
        const char* colour;
    };
    Json no_main = test::routines_1_2_4();
    no_main[0]["is_main"] = false;
    const std::vector<Case> cases = {
        {"empty list: the ladder becomes Main", Json::array(), true, "#1a8a4a"},
        {"no Main: nothing calls it", no_main, false, "#b26a00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->_project.logic_routines = c.routines;
        w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"rungs", Json::array({test::start_motor_rung()})}}});
        w->_items._jump_to_ladder(1);
        LadderDesignerDialog* d = editor(1);
        ASSERT_NE(d, nullptr);
        const Json& linked = w->_project.logic_routines.back();
        EXPECT_EQ(linked["name"], "Ladder") << "a ladder without a name";
        EXPECT_EQ(linked["is_main"], c.expected_is_main);
        for (const Json& r : w->_project.logic_routines) EXPECT_FALSE(source_calls_routine(json_text(r, "source"), "Ladder"));
        EXPECT_EQ(style_of(d), to_std(ladder_status_style(c.colour)));
        d->reject();
        settle();
    }
}

TEST_F(LadderSync, AnUnsetLinkNeverTakesAnotherRoutine) {
    // A legacy routine without an id, and a ladder whose link is null: the ladder gets its own.
    w->_project.logic_routines = Json::array({{{"name", "Legacy"}, {"is_main", true}, {"source", "// hand written\n"}}});
    const Json legacy = w->_project.logic_routines[0];
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Mix"}, {"linked_routine_id", nullptr},
                                        {"rungs", Json::array({test::start_motor_rung()})}}});
    w->_items._jump_to_ladder(1);
    ASSERT_EQ(w->_project.logic_routines.size(), 2u);
    EXPECT_EQ(json_member(w->_project.logic_routines[0], "name"), "Legacy");
    EXPECT_TRUE(source_calls_routine(json_text(w->_project.logic_routines[0], "source"), "Mix"));
    EXPECT_EQ(w->_project.logic_routines[1]["routine_id"], 1);
    EXPECT_EQ(w->_project.ladder_routines[0]["linked_routine_id"], 1);

    // The linked routine deleted meanwhile: the next edit makes a new one.
    w->_project.logic_routines.erase(1);
    editor(1)->_apply_ai_rungs(Json::array({test::start_motor_rung(), test::start_motor_rung()}));
    settle();
    ASSERT_EQ(w->_project.logic_routines.size(), 2u);
    EXPECT_EQ(w->_project.logic_routines[1]["name"], "Mix");
    EXPECT_EQ(w->_project.ladder_routines[0]["linked_routine_id"], w->_project.logic_routines[1]["routine_id"]);
}

TEST_F(LadderSync, AParseErrorStoresTheTextAndSaysWhere) {
    w->_project.logic_routines = test::routines_1_2_4();
    Json rung = test::start_motor_rung();
    rung["outputs"] = Json::array({{{"type", "raw_st"}, {"text", "Motor := ;"}}});
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Bad"}, {"rungs", Json::array({rung})}}});
    w->_items._jump_to_ladder(1);
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(json_text(w->_project.logic_routines.back(), "source").find("Motor := ;"), std::string::npos);
    EXPECT_TRUE(d->changed);
    const QString status = d->_status_lbl->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("\u26a0 Generated ST has an error: "))) << to_std(status);
    EXPECT_TRUE(status.contains(QRegularExpression(QStringLiteral(" \\(line \\d+\\)$")))) << to_std(status);
    EXPECT_EQ(style_of(d), ERROR_STYLE);
}

TEST_F(LadderSync, MotionBoxesBringTheAxisTypeOnce) {
    Json rung = test::start_motor_rung();
    rung["outputs"] = Json::array({{{"type", "motion"}, {"fb_type", "MC_Power"}, {"instance", "Pwr"}, {"axis_name", "X"},
                                    {"axis_tags", Json::object()}}});
    const Json labelled_only = {{"udt_id", 1}, {"name", "AXIS_REF"}, {"source", "not a type"}};
    const Json own = {{"udt_id", 2}, {"name", "Mine"}, {"source", "TYPE axis_ref :\nSTRUCT\n    A : INT;\nEND_STRUCT\nEND_TYPE\n"}};
    for (const bool has_own : {false, true}) {
        SCOPED_TRACE(has_own);
        w->_project.logic_routines = test::routines_1_2_4();
        w->_project.logic_udt_defs = has_own ? Json::array({labelled_only, own}) : Json::array({labelled_only});
        w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Axis"}, {"rungs", Json::array({rung})}}});
        w->_items._jump_to_ladder(1);
        ASSERT_NE(editor(1), nullptr);
        if (has_own) {
            EXPECT_EQ(w->_project.logic_udt_defs.size(), 2u) << "the project's own definition wins";
        } else {
            ASSERT_EQ(w->_project.logic_udt_defs.size(), 2u);
            EXPECT_EQ(w->_project.logic_udt_defs[1]["udt_id"], 2);
            EXPECT_EQ(w->_project.logic_udt_defs[1]["name"], "AXIS_REF");
        }
        editor(1)->_apply_ai_rungs(Json::array({rung, rung}));
        settle();
        EXPECT_EQ(w->_project.logic_udt_defs.size(), 2u) << "added once";
        editor(1)->reject();
        settle();
    }
}

TEST_F(LadderSync, ViewerShowsWhatTheLinkedRoutineHolds) {
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Mix"}, {"rungs", Json::array()}}});
    w->_items._jump_to_ladder(1);
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);
    QString title, text;
    d->prompts.run_modal = [&](QDialog* dlg) {
        title = dlg->windowTitle();
        text = dlg->findChild<QPlainTextEdit*>()->toPlainText();
        return 0;
    };
    d->_view_generated_st();
    EXPECT_EQ(title, QStringLiteral("Generated ST \u2014 Mix (not yet generated)"));
    EXPECT_EQ(text, QStringLiteral("(no rungs yet -- nothing generated)"));
    d->_apply_ai_rungs(Json::array({test::start_motor_rung()}));
    settle();
    d->_view_generated_st();
    EXPECT_EQ(title, QStringLiteral("Generated ST \u2014 Mix"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("// Auto-generated by Ladder Designer -- routine 'Mix'"))) << to_std(text);
}

}  // namespace
