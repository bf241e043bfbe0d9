// What an operator's controls write, on a project opened from its file and run in the studio's
// Run mode against the soft PLC: the value the tag receives is the value the control shows, and a
// momentary press shorter than a scan still reaches the logic.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "core/json_codec.h"
#include "hmi/app/studio_startup.h"
#include "hmi/canvas/canvas.h"
#include "hmi/run_mode/numeric_keypad.h"
#include "hmi/run_mode/touch_entry_dialogs.h"
#include "hmi/widgets/combo_box.h"
#include "hmi/widgets/numeric_display.h"
#include "hmi/widgets/push_button.h"
#include "hmi/widgets/rotary_switch.h"
#include "hmi/widgets/slider_widget.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "session/project/project_document.h"

#include "hmi/run_mode/run_mode_test_support.h"

namespace velquor::test {
namespace {

Json soft_tag(const char* name, const char* type, const char* initial = "0") {
    return Json{{"name", name}, {"data_type", type}, {"plc_address", name}, {"initial_value", initial}};
}

Json widget(const char* type, const char* id, int x, int y, const char* tag, Json extra = Json::object()) {
    Json w{{"type", type}, {"widget_id", id}, {"x", x}, {"y", y}, {"tag_name", tag}};
    for (auto& [k, v] : extra.items()) w[k] = v;
    return w;
}

struct SoftPlcProject : RunWindow {
    void SetUp() override {
        IsolatedSettings::SetUp();
        make_window();
        use_fake_prompter();
    }
    // Saved as a user's file, opened from the command line and run.
    void run(const Json& widgets, const Json& tags, const Json& routines = Json::array()) {
        ProjectState state = blank_project_state(nullptr, Json::array());
        state.screens = Json::array({Json{{"screen_id", 1},
                                          {"name", "Main"},
                                          {"canvas", Json{{"zone_cols", 16}, {"zone_rows", 12}, {"zone_w", 60},
                                                          {"zone_h", 50}, {"widgets", widgets}}},
                                          {"allowed_groups", Json::array()}}});
        state.tags = tags;
        state.logic_routines = routines;
        state.plc_connection = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
        const auto file = dir / "plant.hmi";
        write_json_file(file, project_to_document(state));
        open_command_line_project(*w, file.string(), false);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->_shell.act_edit->setChecked(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.device_connect_all_in_progress; }, 10000));
        ASSERT_TRUE(w->_conn.driver);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_run->logic_startup_pending; }, 10000));
    }
    // The tag's value as the soft PLC holds it.
    Json plc(const std::string& tag) const {
        const auto v = w->_conn.driver->read_tag(w->_tag_io.router->resolve_tag_address(tag));
        return v ? *v : Json();
    }
    template <class W>
    W* find(const char* id) const {
        for (HMIWidget* wd : w->_canvas->_widgets)
            if (wd->widget_id == id) return dynamic_cast<W*>(wd);
        return nullptr;
    }
};

// A number as the PLC holds it, for comparing with a readout.
double number(const Json& v) { return v.is_boolean() ? double(v.get<bool>()) : v.get<double>(); }

TEST_F(SoftPlcProject, EveryWritingControlWritesTheValueItShows) {
    const Json widgets = Json::array(
        {widget("SliderWidget", "s_int", 20, 20, "SpInt", Json{{"w", 300}, {"h", 80}, {"decimals", 0}, {"tag_max", 100}}),
         widget("SliderWidget", "s_real", 20, 120, "SpReal", Json{{"w", 300}, {"h", 80}, {"decimals", 1}, {"tag_max", 100}}),
         widget("NumericDisplay", "pad", 400, 20, "Entry",
                Json{{"w", 200}, {"h", 80}, {"decimals", 0}, {"write_enabled", true}, {"tag_min", 0}, {"tag_max", 1000}}),
         widget("ComboBoxWidget", "combo", 400, 140, "Recipe",
                Json{{"w", 220}, {"h", 60},
                     {"items", Json::array({Json{{"label", "S7"}, {"value", "7"}}, Json{{"label", "S9"}, {"value", "9"}}})}}),
         widget("RotarySwitchWidget", "rotary", 650, 20, "Mode", Json{{"w", 160}, {"h", 180}})});
    run(widgets, Json::array({soft_tag("SpInt", "INT"), soft_tag("SpReal", "REAL"), soft_tag("Entry", "REAL"),
                              soft_tag("Recipe", "INT"), soft_tag("Mode", "INT")}));

    // The slider's handle released at positions between whole values: what the readout says is
    // what the tag gets, on an integer tag (whose driver would truncate a fraction) and a real one.
    struct SliderCase {
        const char* id;
        const char* tag;
        int pos;
        const char* shown;
    };
    for (const SliderCase& c : {SliderCase{"s_int", "SpInt", 573, "57"}, SliderCase{"s_int", "SpInt", 68, "7"},
                                SliderCase{"s_int", "SpInt", 995, "100"}, SliderCase{"s_real", "SpReal", 333, "33.3"},
                                SliderCase{"s_real", "SpReal", 576, "57.6"}}) {
        SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.pos));
        auto* s = find<SliderWidget>(c.id);
        ASSERT_NE(s, nullptr);
        QSlider* slider = s->_slider;
        slider->setSliderDown(true);
        slider->setValue(c.pos);
        EXPECT_EQ(s->_lbl_value->text().toStdString(), c.shown);
        slider->setSliderDown(false);  // the handle's release
        QTest::qWait(30);
        EXPECT_DOUBLE_EQ(number(plc(c.tag)), std::stod(c.shown));
        EXPECT_EQ(s->_lbl_value->text().toStdString(), c.shown) << "the echo shows the same";
    }

    // The keypad, with each decimals setting of the display: what it takes is what the display
    // then shows and what the tag holds.
    install_touch_entry_dialogs();
    struct PadCase {
        int decimals;
        const char* typed;
        double written;
    };
    auto* pad = find<NumericDisplay>("pad");
    ASSERT_NE(pad, nullptr);
    for (const PadCase& c : {PadCase{0, "42.6", 43}, PadCase{0, "42.4", 42}, PadCase{1, "42.66", 42.7},
                             PadCase{2, "3.14159", 3.14}, PadCase{3, "0.0004", 0.0}}) {
        SCOPED_TRACE(std::string("decimals ") + std::to_string(c.decimals) + ", typed " + c.typed);
        pad->decimals = c.decimals;
        QString hint;
        QTimer::singleShot(50, [&] {
            auto* dlg = qobject_cast<NumericKeypadDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            hint = dlg->_rounding->text();
            dlg->_display->setText(QString::fromUtf8(c.typed));
            dlg->_commit();
        });
        pad->_start_edit();
        QTest::qWait(30);
        EXPECT_FALSE(hint.isEmpty()) << "the keypad says how it rounds";
        EXPECT_DOUBLE_EQ(number(plc("Entry")), c.written);
        EXPECT_EQ(pad->_format_value(), format_fixed(c.written, c.decimals));
    }
    set_touch_entry_provider(nullptr);

    // The combo box and the rotary switch write their entry's value, and show that entry after.
    auto* combo = find<ComboBoxWidget>("combo");
    ASSERT_NE(combo, nullptr);
    QComboBox* list = combo->_combo;
    list->setCurrentIndex(1);
    emit list->activated(1);
    QTest::qWait(30);
    EXPECT_EQ(plc("Recipe"), Json(9));
    EXPECT_EQ(list->currentText().toStdString(), "S9");

    auto* rotary = find<RotarySwitchWidget>("rotary");
    ASSERT_NE(rotary, nullptr);
    const auto [cx, cy, r] = rotary->_knob_geometry();
    QTest::mouseClick(rotary, Qt::LeftButton, {}, QPoint(int(cx + r), int(cy)));  // right: AUTO
    QTest::qWait(30);
    EXPECT_EQ(plc("Mode"), Json(2));
    EXPECT_EQ(rotary->_current_index, 2);
}

// Presses shorter and longer than the 50 ms scan, the event loop held meanwhile as a busy GUI
// thread holds it: the logic counts each one (in a count of its own, written out every scan).
TEST_F(SoftPlcProject, EveryMomentaryPressReachesTheLogicHoweverShort) {
    const Json routine{{"routine_id", 1},
                       {"name", "Main"},
                       {"enabled", true},
                       {"is_main", true},
                       {"source",
                        "VAR_INPUT Cmd : BOOL; END_VAR VAR_OUTPUT Count : DINT; END_VAR VAR last : BOOL; n : DINT; END_VAR\n"
                        "IF Cmd AND NOT last THEN n := n + 1; END_IF;\nlast := Cmd;\nCount := n;"},
                       {"var_bindings", Json{{"Cmd", "Start_PB"}, {"Count", "Presses"}}}};
    run(Json::array({widget("PushButton", "start", 20, 20, "Start_PB",
                            Json{{"w", 160}, {"h", 80}, {"label", "START"}, {"button_mode", "momentary"}})}),
        Json::array({soft_tag("Start_PB", "BOOL", "FALSE"), soft_tag("Presses", "DINT")}), Json::array({routine}));
    auto* button = find<PushButton>("start");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_scan.scans_run() > 2; }, 5000)) << "the logic scans";
    QPushButton* b = button->_face();
    ASSERT_NE(b, nullptr);
    int expected = 0;
    for (const int ms : {5, 10, 30, 100}) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::to_string(ms) + " ms press " + std::to_string(i + 1));
            QTest::mousePress(b, Qt::LeftButton);
            // The press lasts `ms` with the event loop held, as a busy GUI thread would hold it.
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            QTest::mouseRelease(b, Qt::LeftButton);
            ++expected;
            EXPECT_TRUE(QTest::qWaitFor([&] { return plc("Presses") == Json(expected); }, 2000))
                << "the logic counted " << plc("Presses").dump();
            EXPECT_TRUE(QTest::qWaitFor([&] { return plc("Start_PB") == Json(false) || plc("Start_PB") == Json(0); }, 2000))
                << "the release was written";
            // The logic reads the release before the next press (a second tap within one scan
            // would be one press to it).
            const std::uint64_t released_at = w->_scan.scans_run();
            ASSERT_TRUE(QTest::qWaitFor([&] { return w->_scan.scans_run() > released_at + 1; }, 2000));
        }
    }
}


// Two routines count on one soft-PLC tag, each through a variable of its own, every scan: no
// increment is lost, as none would be in a PLC whose routines share the tag.
TEST_F(SoftPlcProject, TwoRoutinesCountingOnOneTagKeepEveryIncrement) {
    auto counting = [](int id, const char* name, const char* var) {
        return Json{{"routine_id", id},
                    {"name", name},
                    {"enabled", true},
                    {"is_main", false},
                    {"source", std::string("VAR_IN_OUT ") + var + " : DINT; END_VAR\n" + var + " := " + var + " + 1;"},
                    {"var_bindings", Json{{var, "Counter"}}}};
    };
    const Json main{{"routine_id", 3},
                    {"name", "Main"},
                    {"enabled", true},
                    {"is_main", true},
                    {"source", "CALL Fill;\nCALL Drain;"}};
    run(Json::array({widget("NumericDisplay", "n", 20, 20, "Counter")}), Json::array({soft_tag("Counter", "DINT")}),
        Json::array({counting(1, "Fill", "Fill_Count"), counting(2, "Drain", "Drain_Count"), main}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_scan.scans_run() > 20; }, 10000)) << "the logic scans";
    // Read between two scans: the GUI thread runs them.
    const std::uint64_t scans = w->_scan.scans_run();
    const Json count = plc("Counter");
    ASSERT_TRUE(count.is_number()) << count.dump();
    EXPECT_EQ(count.get<std::int64_t>(), static_cast<std::int64_t>(2 * scans)) << "after " << scans << " scans";
}

}  // namespace
}  // namespace velquor::test
