// "Auto Alarms…": one non-modal dialog at a time, the apply that generates every routine before
// it changes anything, the routines it creates, renames and removes with Main's calls of them,
// and the starting alarms of a newly dropped Alarm Banner.
#include <gtest/gtest.h>

#include <QAction>
#include <QDropEvent>
#include <QMimeData>
#include <QStatusBar>

#include "generated_routines_test_support.h"
#include "hmi/generators/auto_alarm_dialog.h"
#include "hmi/widgets/alarm_banner.h"

using namespace velquor;
using namespace velquor::test;

namespace {

Json alarm(int id, const std::string& tag, const std::string& message = "Alarm") {
    return Json{{"id", id},
                {"message", message},
                {"conditions", Json::array({Json{{"join", ""}, {"type", "BOOL Tag"}, {"value", tag}, {"onoff", "ON"}}})}};
}

// A dialog entry; `id` 0 for a routine added in the dialog.
Json entry(const std::string& name, const std::string& target, Json alarms, int id = 0) {
    Json e{{"name", name}, {"target_tag", target}, {"start_id", 501}, {"alarms", std::move(alarms)}};
    if (id) e["routine_id"] = id;
    return e;
}

// A routine an earlier apply generated from `config`.
Json generated(int id, const std::string& name, Json config) {
    Json r = routine_rec(id, name);
    r["auto_alarm_source"] = std::move(config);
    return r;
}

nlohmann::json unordered(const Json& j) { return nlohmann::json::parse(j.dump()); }

struct AutoAlarmsCommand : GeneratorWindow {
    // Opens the dialog and confirms it with these entries.
    void apply(const Json& entries) {
        w->_generators.on_auto_alarms();
        ASSERT_TRUE(w->_generators.auto_alarm_dialog);
        w->_generators.auto_alarm_dialog->result = Json{{"routines", entries}};
        w->_generators.auto_alarm_dialog->accept();
    }
    std::string status() const { return to_std(w->statusBar()->currentMessage()); }
    // The alarm rows of an Alarm Banner dropped from the palette onto the canvas.
    Json dropped_banner_alarms() {
        QMimeData mime;
        mime.setText("AlarmBannerWidget");
        const QPoint at(50, 50);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w->_canvas, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w->_canvas, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w->_canvas, &drop);
        const std::vector<HMIWidget*> widgets = w->_canvas->host_screen_widgets();
        auto* banner = widgets.empty() ? nullptr : dynamic_cast<AlarmBannerWidget*>(widgets.back());
        if (!banner || !banner->alarms) {
            ADD_FAILURE() << "no banner was placed";
            return Json();
        }
        return *banner->alarms;
    }
};

TEST_F(AutoAlarmsCommand, OneDialogAtATimeLoadedFromTheProjectAndGoneWhenFinished) {
    w->_shell.act_auto_alarms->trigger();
    QPointer<AutoAlarmDialog> first = w->_generators.auto_alarm_dialog;
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isModal());
    ASSERT_EQ(first->_routines.size(), 1u) << "no existing sources: the dialog's own starting routine";
    EXPECT_FALSE(first->_routines[0].contains("routine_id"));
    w->_generators.on_auto_alarms();
    EXPECT_EQ(w->_generators.auto_alarm_dialog, first);

    first->reject();
    EXPECT_FALSE(w->_generators.auto_alarm_dialog);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);

    Json marker = entry("Line", "Line.Alarm", Json::array({alarm(501, "Door")}));
    marker["routine_id"] = 99;  // a stale id in the marker gives way to the routine's own
    routines() = Json::array({routine_rec(1, "Main", true), generated(7, "Line", marker)});
    w->_generators.on_auto_alarms();
    ASSERT_TRUE(w->_generators.auto_alarm_dialog);
    ASSERT_EQ(w->_generators.auto_alarm_dialog->_routines.size(), 1u);
    EXPECT_EQ(w->_generators.auto_alarm_dialog->_routines[0]["name"], "Line");
    EXPECT_EQ(w->_generators.auto_alarm_dialog->_routines[0]["routine_id"], 7);

    // Closing from outside (Open, New, the Edit/Run switch) applies nothing.
    w->_generators.auto_alarm_dialog->result = Json{{"routines", Json::array()}};
    const Json before = routines();
    w->_generators.close_auto_alarm_dialog();
    EXPECT_FALSE(w->_generators.auto_alarm_dialog);
    EXPECT_EQ(routines(), before);

    // A blank project (as New and Open do) closes it as well.
    w->_generators.on_auto_alarms();
    ASSERT_TRUE(w->_generators.auto_alarm_dialog);
    w->_files.reset_to_blank_project(nullptr);
    EXPECT_FALSE(w->_generators.auto_alarm_dialog);
}

TEST_F(AutoAlarmsCommand, OneInvalidEntryAppliesNothing) {
    routines() = Json::array({routine_rec(1, "Main", true, "CALL Old;\nCALL Keep;\n"),
                              generated(2, "Old", entry("Old", "Old.Alarm", Json::array({alarm(501, "A")}))),
                              generated(3, "Keep", entry("Keep", "Keep.Alarm", Json::array({alarm(501, "B")})))});
    const nlohmann::json saved_before = unordered(saved_project());
    w->_unsaved = false;
    apply(Json::array({entry("Keep2", "Keep.Alarm", Json::array({alarm(601, "C")}), 3),
                       entry("Broken", "Broken.Alarm", Json::array()),
                       entry("New", "New.Alarm", Json::array({alarm(701, "D")}))}));
    EXPECT_EQ(last().icon, QMessageBox::Warning);
    EXPECT_EQ(last().title, "Auto Alarms");
    EXPECT_EQ(last().text, "Routine \"Broken\": Add at least one alarm before generating ST.");
    EXPECT_FALSE(w->_unsaved);
    EXPECT_EQ(unordered(saved_project()), saved_before);
    EXPECT_FALSE(w->_generators.auto_alarm_dialog) << "the dialog's edits are gone with it";
}

TEST_F(AutoAlarmsCommand, ARemovedRoutineTakesItsWholeCallLinesWithIt) {
    routines() = Json::array(
        {routine_rec(1, "Main", true, "x := 1;\r\n  CALL Alarms_A ;\t\r\ncall Alarms_A;\ny := 2; CALL Alarms_A;\n"),
         generated(2, "Alarms_A", entry("Alarms_A", "A.Alarm", Json::array({alarm(501, "A")}))),
         generated(3, "Alarms_C", entry("Alarms_C", "C.Alarm", Json::array({alarm(501, "C")})))});
    apply(Json::array({entry("Alarms_C", "C.Alarm", Json::array({alarm(501, "C")}), 3)}));
    EXPECT_EQ(routine_names(), (std::vector<std::string>{"Main", "Alarms_C"}));
    EXPECT_EQ(routines()[0]["source"], "x := 1;\r\ncall Alarms_A;\ny := 2; CALL Alarms_A;\n");
    EXPECT_EQ(open_editor_ids(), std::vector<Json>{Json(3)});
    EXPECT_EQ(status(), "Auto Alarms: generated routine Alarms_C (1 alarm into C.Alarm). Added tag C.Alarm (DINT).");
}

TEST_F(AutoAlarmsCommand, ARenameRewritesMainsCallsAndKeepsTheRecord) {
    Json a = generated(2, "Alarms_A", entry("Alarms_A", "A.Alarm", Json::array({alarm(501, "A")})));
    a["enabled"] = false;
    a["note"] = "kept";
    routines() = Json::array({routine_rec(1, "Main", true, "CALL   Alarms_A  ;\nz := 1; CALL Alarms_A; q := 2;\n"), a});
    const Json renamed = entry("Alarms_B", "A.Alarm", Json::array({alarm(501, "A2")}), 2);
    apply(Json::array({renamed}));
    ASSERT_EQ(routines().size(), 2u);
    const Json& r = routines()[1];
    EXPECT_EQ(routines()[0]["source"], "CALL Alarms_B;\nz := 1; CALL Alarms_B; q := 2;\n");
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"routine_id", "name", "is_main", "enabled", "source", "var_bindings",
                                                    "auto_alarm_source", "note"}));
    EXPECT_EQ(r["routine_id"], 2);
    EXPECT_EQ(r["name"], "Alarms_B");
    EXPECT_EQ(r["enabled"], false);
    EXPECT_EQ(r["is_main"], false);
    Json marker = renamed;
    marker.erase("routine_id");
    EXPECT_EQ(r["auto_alarm_source"], marker);
    EXPECT_EQ(r["var_bindings"]["A2"], "A2") << "regenerated from the dialog's alarms";
    EXPECT_TRUE(w->_unsaved);
}

TEST_F(AutoAlarmsCommand, NewRoutinesGetFreeNamesAndIdsAndMainCallsThem) {
    routines() = Json::array({routine_rec(1, "Main", true, "x := 1;\n"), routine_rec(2, "B"),
                              generated(4, "Gone", entry("Gone", "G.Alarm", Json::array({alarm(501, "G")})))});
    apply(Json::array({entry("Main", "M.Alarm", Json::array({alarm(501, "M")})),
                       entry("Extra", "E.Alarm", Json::array({alarm(501, "E")})),
                       entry("Stale", "S.Alarm", Json::array({alarm(501, "S")}), 42)}));
    EXPECT_EQ(routine_names(), (std::vector<std::string>{"Main", "B", "Main_2", "Extra", "Stale"}));
    std::vector<Json> ids;
    for (const Json& r : routines()) ids.push_back(r["routine_id"]);
    EXPECT_EQ(ids, (std::vector<Json>{1, 2, 3, 4, 5})) << "the removed routine's id is free again";
    EXPECT_EQ(routines()[2]["auto_alarm_source"]["name"], "Main");
    EXPECT_FALSE(routines()[4]["auto_alarm_source"].contains("routine_id"));
    EXPECT_EQ(routines()[0]["source"], "x := 1;\nCALL Main_2;\nCALL Extra;\nCALL Stale;\n");
    EXPECT_EQ(status(), "Auto Alarms: generated 3 routines (Main, Extra, Stale). Added tags M.Alarm, E.Alarm, S.Alarm (DINT).");
    EXPECT_TRUE(open_editor_ids().empty());
}

TEST_F(AutoAlarmsCommand, WithoutMainTheFirstNewRoutineIsMainAndCallsTheRest) {
    routines() = Json::array();
    apply(Json::array({entry("A", "A.Alarm", Json::array({alarm(501, "A")})),
                       entry("B", "B.Alarm", Json::array({alarm(501, "B")}))}));
    ASSERT_EQ(routines().size(), 2u);
    EXPECT_EQ(routines()[0]["is_main"], true);
    EXPECT_EQ(routines()[1]["is_main"], false);
    EXPECT_EQ(routines()[1]["source"].get<std::string>().find("CALL"), std::string::npos);
    const std::string main_source = routines()[0]["source"];
    EXPECT_EQ(main_source.substr(main_source.size() - 8), "CALL B;\n");

    apply(Json::array());
    EXPECT_TRUE(routines().empty());
    EXPECT_EQ(status(), "Auto Alarms: generated 0 routines ().");
}

// The dialog's default Target Tag in a project that lacks it: the apply makes it (DINT) before the
// routine writes into it, and says so beside what it generated; a tag the project has is left.
TEST_F(AutoAlarmsCommand, AMissingTargetTagIsMadeAndTheStatusSaysWhatWasAdded) {
    w->_project.tags = Json::array({{{"name", "Door"}, {"data_type", "BOOL"}}});
    routines() = Json::array({routine_rec(1, "Main", true)});
    apply(Json::array({entry("Auto_Alarms", _DEFAULT_TARGET, Json::array({alarm(501, "Door", "Door open")}))}));
    const Json* made = nullptr;
    for (const Json& t : w->_project.tags)
        if (t["name"] == _DEFAULT_TARGET) made = &t;
    ASSERT_NE(made, nullptr) << w->_project.tags.dump();
    EXPECT_EQ((*made)["data_type"], "DINT");
    EXPECT_EQ(w->_project.tags.size(), 2u) << "the condition's tag exists and is not made again";
    EXPECT_EQ(status(), std::string("Auto Alarms: generated routine Auto_Alarms (1 alarm into ") + _DEFAULT_TARGET +
                            "). Added tag " + _DEFAULT_TARGET + " (DINT).");
    // Applied again, the tag exists: nothing is made, nothing said about tags.
    apply(Json::array({entry("Auto_Alarms", _DEFAULT_TARGET, Json::array({alarm(501, "Door", "Door open")}), 2)}));
    EXPECT_EQ(w->_project.tags.size(), 2u);
    EXPECT_EQ(status(), std::string("Auto Alarms: generated routine Auto_Alarms (1 alarm into ") + _DEFAULT_TARGET + ").");
}

TEST_F(AutoAlarmsCommand, KnownTagTypesAndLocalsOfOtherRoutines) {
    w->_project.tags = Json::array({{{"name", "Line.Alarm"}, {"data_type", "INT"}}, {{"name", "Door"}}});
    Json other = routine_rec(1, "Main", true);
    other["var_bindings"] = Json{{"Door", "Hall.Door"}};
    routines() = Json::array({other});
    apply(Json::array({entry("Line", "Line.Alarm", Json::array({alarm(501, "Door")}))}));
    const Json& r = routines()[1];
    const std::string source = r["source"];
    EXPECT_NE(source.find("Line__Alarm : INT;"), std::string::npos) << source;
    EXPECT_NE(source.find(": BOOL;  (* tag: Door *)"), std::string::npos) << source;
    EXPECT_FALSE(r["var_bindings"].contains("Door")) << r["var_bindings"].dump();
}

TEST_F(AutoAlarmsCommand, DefaultAlarmsOfANewBanner) {
    EXPECT_TRUE(w->_panel_hosts._auto_alarm_default_alarms().is_null());
    EXPECT_EQ(dropped_banner_alarms(), alarm_banner::DEFAULT_ALARMS()) << "nothing configured: the placeholder row";
    routines() = Json::array({generated(1, "A", entry("A", "A.Alarm", Json::array({alarm(501, "Door")})))});
    EXPECT_EQ(w->_panel_hosts._auto_alarm_default_alarms(),
              Json::array({Json{{"tag", "A.Alarm"}, {"condition", "501"}, {"message", "Alarm"}, {"priority", "Med"},
                                {"group", ""}}}));

    Json seq_routine = routine_rec(3, "Fill");
    seq_routine["var_bindings"] = Json{{"Fill_Alarm_ID", "Fill.Alarm"}};
    routines().push_back(generated(2, "B2", entry("B", "B.Alarm", Json::array({alarm(601, "Heat")}))));
    routines().push_back(seq_routine);
    w->_project.sequences = Json::array({Json{{"name", "Fill"}, {"linked_routine_id", 3},
                                      {"steps", Json::array({Json{{"step_number", 10}, {"name", "Fill"},
                                                                  {"timeout_next_step", 20}, {"timeout_secs", 5}}})}}});
    std::vector<std::string> got;
    for (const Json& row : w->_panel_hosts._auto_alarm_default_alarms())
        got.push_back(json_text(row, "tag") + " [" + json_text(row, "group") + "]");
    EXPECT_EQ(got, (std::vector<std::string>{"A.Alarm [A]", "B.Alarm [B]", "Fill.Alarm [Fill]"}));

    EXPECT_EQ(dropped_banner_alarms(), w->_panel_hosts._auto_alarm_default_alarms());
}

}  // namespace
