// What an operator's controls write, on a project opened from its file and run in the studio's
// Run mode against the soft PLC: the value the tag receives is the value the control shows, and a
// momentary press shorter than a scan still reaches the logic.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleHints>
#include <QGuiApplication>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "core/input_values.h"
#include "core/json_codec.h"
#include "core/name_characters.h"
#include "hmi/app/studio_startup.h"
#include "hmi/canvas/canvas.h"
#include "hmi/run_mode/numeric_keypad.h"
#include "hmi/run_mode/touch_entry_dialogs.h"
#include "hmi/widgets/combo_box.h"
#include "hmi/widgets/numeric_display.h"
#include "hmi/widgets/push_button.h"
#include "hmi/widgets/rotary_switch.h"
#include "hmi/widgets/slider_widget.h"
#include "hmi/widgets/toggle_switch.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "hmi/widgets/grid_cell.h"
#include "hmi/widgets/grid_view.h"
#include "hmi/widgets/valve_widget.h"
#include "hmi/widgets/widget_wiring.h"
#include "hmi/widgets/widgets.h"
#include "session/project/project_document.h"

#include "hmi/run_mode/run_mode_test_support.h"
#include "peers/modbus_peer.h"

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
    // The logic's scan period; 0 keeps the project's default.
    int scan_ms = 0;
    // The main PLC the project names, and its Data Exchange devices.
    Json plc_connection = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    Json devices = Json::array();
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
        state.plc_connection = plc_connection;
        state.device_io_modules = devices;
        if (scan_ms) state.logic_scan_ms = scan_ms;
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


// A number as the PLC holds it, a BOOL or a number, or as a selector writes it, a text.
double written(const Json& v) {
    if (v.is_string()) return std::stod(v.get<std::string>());
    return v.is_boolean() ? double(v.get<bool>()) : v.get<double>();
}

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
        EXPECT_DOUBLE_EQ(written(plc(c.tag)), std::stod(c.shown));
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
        EXPECT_DOUBLE_EQ(written(plc("Entry")), c.written);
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


// The widgets that write on a press or a release, each as a row of the tap table: how a row presses
// its control, what one tap of it writes, and how its writes are heard. A momentary control writes
// ON on the press and OFF on the release; a toggle writes one value on a tap, the other on the next.
struct PressWriter {
    const char* type;
    Json extra;
    bool toggle;
    // The widget (or its face) that a press lands on.
    std::function<QWidget*(HMIWidget*)> target;
    // Calls `heard` with each value the widget asks its host to write, in the order asked.
    std::function<void(HMIWidget*, std::function<void(double)>)> listen;
    // Where in the target tap number `tap` (from 0) lands; none: its centre.
    std::function<QPoint(QWidget*, int)> point = nullptr;

    QPoint at(QWidget* target, int tap) const { return point ? point(target, tap) : target->rect().center(); }

    // The values the taps numbered from 0 up to `taps` write, in order.
    std::vector<double> writes(int taps) const {
        std::vector<double> out;
        for (int t = 0; t < taps; ++t) {
            if (toggle) {
                out.push_back(t % 2 == 0 ? 1.0 : 0.0);
            } else {
                out.push_back(1.0);
                out.push_back(0.0);
            }
        }
        return out;
    }
    // The changes of the written tag that `taps` taps make, each seen by the logic.
    int changes(int taps) const { return toggle ? taps : 2 * taps; }
};

template <class W, class Signal>
std::function<void(HMIWidget*, std::function<void(double)>)> listen_to(Signal signal) {
    return [signal](HMIWidget* wd, std::function<void(double)> heard) {
        QObject::connect(static_cast<W*>(wd), signal,
                         [heard = std::move(heard)](const QString&, const Json& v) { heard(written(v)); });
    };
}

Json button_cell(const char* mode) {
    return Json{{"w", 200}, {"h", 100}, {"grid_rows", 1}, {"grid_cols", 1}, {"show_label", false},
                {"cells", Json::array({Json::array({Json{{"cell_type", "Button"}, {"label", "GO"}, {"write_mode", mode}}})})}};
}

const std::vector<PressWriter>& press_writers() {
    static const std::vector<PressWriter> rows = {
        {"PushButton", Json{{"w", 160}, {"h", 80}, {"label", "START"}, {"button_mode", "momentary"}}, false,
         [](HMIWidget* wd) -> QWidget* { return static_cast<PushButton*>(wd)->_face(); },
         listen_to<PushButton>(&PushButton::write_tag)},
        {"ValveWidget", Json{{"w", 120}, {"h", 120}, {"write_mode", "momentary"}}, false,
         [](HMIWidget* wd) -> QWidget* { return wd; }, listen_to<ValveWidget>(&ValveWidget::write_tag)},
        {"GridView", button_cell("Momentary"), false, [](HMIWidget* wd) -> QWidget* { return wd; },
         listen_to<GridView>(&GridView::cell_write_request)},
        {"GridView", button_cell("Toggle"), true, [](HMIWidget* wd) -> QWidget* { return wd; },
         listen_to<GridView>(&GridView::cell_write_request)},
        // Writes on the release.
        {"ToggleSwitchWidget", Json{{"w", 120}, {"h", 90}, {"label", "PUMP"}}, true,
         [](HMIWidget* wd) -> QWidget* { return wd; }, listen_to<ToggleSwitchWidget>(&ToggleSwitchWidget::write_tag)},
        // Writes on the release the position tapped: ON, OFF, ON, ... as a toggle would.
        {"RotarySwitchWidget",
         Json{{"w", 150}, {"h", 150},
              {"states", Json::array({Json{{"label", "OFF"}, {"value", "0"}}, Json{{"label", "ON"}, {"value", "1"}}})}},
         true, [](HMIWidget* wd) -> QWidget* { return wd; },
         listen_to<RotarySwitchWidget>(&RotarySwitchWidget::write_tag), [](QWidget* target, int tap) {
             const auto* knob = static_cast<RotarySwitchWidget*>(target);
             const auto [cx, cy, r] = knob->_knob_geometry();
             const double a = (knob->_position_angle(tap % 2 == 0 ? 1 : 0) - 90.0) * std::numbers::pi / 180.0;
             return QPoint(int(cx + 0.8 * r * std::cos(a)), int(cy + 0.8 * r * std::sin(a)));
         }},
        // Write on the click (the button) and on the release (the valve) the opposite of the last.
        {"PushButton", Json{{"w", 160}, {"h", 80}, {"label", "RUN"}, {"button_mode", "toggle"}}, true,
         [](HMIWidget* wd) -> QWidget* { return static_cast<PushButton*>(wd)->_face(); },
         listen_to<PushButton>(&PushButton::write_tag)},
        {"ValveWidget", Json{{"w", 120}, {"h", 120}, {"write_mode", "toggle"}}, true,
         [](HMIWidget* wd) -> QWidget* { return wd; }, listen_to<ValveWidget>(&ValveWidget::write_tag)},
    };
    return rows;
}

// The writing families whose every write is one whole value made by an entry or a drag's end (a
// choice from a list, a confirmed keypad or editor, a slider's handle let go): no tap of theirs,
// pressed or released, writes. A registered family that writes and is in neither table fails the
// test below.
const std::set<std::string> ONE_WRITE_FAMILIES = {"ComboBoxWidget", "NumericDisplay", "StaticLabel", "DateTimeEntryWidget",
                                                  "SliderWidget",   "RecipeWidget",   "CameraWidget"};

// The mode a row of the press table is in: its widget's mode field, or its Button cell's.
std::string press_writer_mode(const PressWriter& c) {
    if (c.extra.contains("cells")) return c.extra["cells"][0][0].value("write_mode", std::string());
    for (const char* field : {"button_mode", "write_mode"})
        if (c.extra.contains(field)) return c.extra[field].get<std::string>();
    return {};
}

// The modes of the families that have them, as their properties panels offer them, and those of
// the modes no tap writes in (navigation, a display only valve).
std::map<std::string, std::vector<std::string>> write_mode_lists() {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [text, value] : PUSH_BUTTON_MODES) out["PushButton"].emplace_back(value);
    for (const auto& [text, value] : VALVE_WRITE_MODES) out["ValveWidget"].emplace_back(value);
    for (std::string_view m : BUTTON_WRITE_MODES) out["GridView"].emplace_back(m);
    return out;
}
const std::set<std::pair<std::string, std::string>> NO_TAP_WRITE_MODES = {
    {"PushButton", "screen"}, {"PushButton", "dialog"}, {"PushButton", "close_dialog"}, {"ValveWidget", "none"}};

// Every mode a family offers is a row of the press table, or a mode no tap writes in: a mode added
// to a widget's list later without a row fails.
TEST(MomentaryFamily, EveryWriteModeOfEveryFamilyIsInThePressTableOrWritesNoTap) {
    std::set<std::pair<std::string, std::string>> pressed;
    for (const PressWriter& c : press_writers()) pressed.emplace(c.type, press_writer_mode(c));
    for (const auto& [type, modes] : write_mode_lists()) {
        bool registered = false;
        for (const std::string& k : WIDGET_REGISTRY().keys()) registered = registered || k == type;
        ASSERT_TRUE(registered) << type;
        for (const std::string& mode : modes)
            EXPECT_TRUE(pressed.count({type, mode}) || NO_TAP_WRITE_MODES.count({type, mode}))
                << type << " in mode \"" << mode << "\" needs a row in the tap tables";
    }
    // A family in the press table with a mode field and no published list of its modes.
    for (const PressWriter& c : press_writers()) {
        if (!press_writer_mode(c).empty()) {
            EXPECT_TRUE(write_mode_lists().count(c.type)) << c.type;
        }
    }
}

// A registered family that writes tags, known by its signal, whatever the wiring table says of it.
bool family_writes(const std::string& type) {
    const std::unique_ptr<HMIWidget> made = WIDGET_REGISTRY().create(type);
    const QMetaObject* mo = made->metaObject();
    return mo->indexOfSignal(QMetaObject::normalizedSignature(WRITE_SIGNAL).constData()) >= 0 ||
           mo->indexOfSignal("cell_write_request(QString,velquor::Json)") >= 0;
}

// Every member of the families whose taps write: each registered family that writes, but the
// one-write families, in each mode it offers but those no tap writes in ("" for a family
// without modes).
std::vector<std::pair<std::string, std::string>> tap_writing_members() {
    std::vector<std::pair<std::string, std::string>> out;
    const auto modes = write_mode_lists();
    for (const std::string& type : WIDGET_REGISTRY().keys()) {
        if (ONE_WRITE_FAMILIES.count(type) || !family_writes(type)) continue;
        const auto listed = modes.find(type);
        for (const std::string& mode : listed == modes.end() ? std::vector<std::string>{""} : listed->second)
            if (!NO_TAP_WRITE_MODES.count({type, mode})) out.emplace_back(type, mode);
    }
    return out;
}

// The press table's row of every member whose taps write, taken from the families themselves: a
// member without a row fails the test that asks.
std::vector<PressWriter> tap_rows() {
    std::vector<PressWriter> rows;
    for (const auto& [type, mode] : tap_writing_members()) {
        const auto row = std::find_if(press_writers().begin(), press_writers().end(), [&](const PressWriter& c) {
            return c.type == type && press_writer_mode(c) == mode;
        });
        if (row == press_writers().end()) {
            ADD_FAILURE() << type << " in mode \"" << mode << "\" writes on a tap and has no row in the tap table";
            continue;
        }
        rows.push_back(*row);
    }
    return rows;
}

// The rows of those that toggle (one value a tap, the other the next).
std::vector<PressWriter> toggle_rows() {
    std::vector<PressWriter> rows = tap_rows();
    std::erase_if(rows, [](const PressWriter& c) { return !c.toggle; });
    return rows;
}

TEST(MomentaryFamily, EveryRegisteredFamilyThatWritesIsInThePressTableOrWritesOnce) {
    std::set<std::string> pressed;
    for (const PressWriter& c : press_writers()) pressed.insert(c.type);
    int writers = 0;
    for (const std::string& type : WIDGET_REGISTRY().keys()) {
        if (!family_writes(type)) continue;
        ++writers;
        EXPECT_TRUE(pressed.count(type) || ONE_WRITE_FAMILIES.count(type))
            << type << " writes tags: a family that writes on a press needs a row in the tap table";
    }
    EXPECT_GE(writers, 12);
}

// The tags, widgets and logic of a project whose every press writer drives a command tag of its
// own; the logic counts every change of each command (an ST counter per row, written out every
// scan).
struct TapProject {
    Json widgets = Json::array();
    Json tags = Json::array();
    Json routine;
    static std::string cmd(std::size_t i) { return "Tap" + std::to_string(i) + "_Cmd"; }
    static std::string count(std::size_t i) { return "Tap" + std::to_string(i) + "_Count"; }
    explicit TapProject(const std::vector<PressWriter>& rows) {
        std::string vars_in, vars_out, vars_mem, body;
        Json bindings = Json::object();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string n = std::to_string(i), tag = cmd(i);
            Json extra = rows[i].extra;
            if (extra.contains("cells")) extra["cells"][0][0]["tag_name"] = tag;
            // Three to a line, all within a small screen's canvas.
            const int col = static_cast<int>(i % 3), line = static_cast<int>(i / 3);
            widgets.push_back(widget(rows[i].type, ("m" + n).c_str(), 20 + 240 * col, 40 + 160 * line, tag.c_str(), extra));
            tags.push_back(soft_tag(tag.c_str(), "BOOL", "FALSE"));
            tags.push_back(soft_tag(count(i).c_str(), "DINT"));
            vars_in += " Cmd" + n + " : BOOL;";
            vars_out += " Count" + n + " : DINT;";
            vars_mem += " last" + n + " : BOOL; n" + n + " : DINT;";
            body += "IF Cmd" + n + " <> last" + n + " THEN n" + n + " := n" + n + " + 1; END_IF;\nlast" + n +
                    " := Cmd" + n + ";\nCount" + n + " := n" + n + ";\n";
            bindings["Cmd" + n] = tag;
            bindings["Count" + n] = count(i);
        }
        routine = Json{{"routine_id", 1},
                       {"name", "Main"},
                       {"enabled", true},
                       {"is_main", true},
                       {"source", "VAR_INPUT" + vars_in + " END_VAR VAR_OUTPUT" + vars_out + " END_VAR VAR" + vars_mem +
                                      " END_VAR\n" + body},
                       {"var_bindings", bindings}};
    }
};

// A project of the tap table run against a 100 ms scan, and its rows' widgets.
struct TapTable : SoftPlcProject {
    void run_taps() {
        const TapProject project(press_writers());
        scan_ms = 100;
        run(project.widgets, project.tags, Json::array({project.routine}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->_scan.scans_run() > 2; }, 5000)) << "the logic scans";
    }
    // Runs `tap` (row number, row, its widget, the values the widget asked to write so far) on
    // each row in turn; a row whose `tap` fails an assertion ends, the next one goes on.
    // With `shards`, only the rows numbered `shard` modulo `shards`.
    template <class Tap>
    void each_row(Tap tap, std::size_t shard = 0, std::size_t shards = 1) const {
        for (std::size_t i = 0; i < press_writers().size(); ++i) {
            if (i % shards != shard) continue;
            const PressWriter& c = press_writers()[i];
            SCOPED_TRACE(std::string(c.type) + (c.toggle ? " (toggle)" : ""));
            auto* wd = find<HMIWidget>(("m" + std::to_string(i)).c_str());
            ASSERT_NE(wd, nullptr);
            std::vector<double> heard;
            c.listen(wd, [&heard](double v) { heard.push_back(v); });
            tap(i, c, wd, heard);
        }
    }
};

// Two 10 ms taps 10 to 40 ms apart, five times, on every press writer, against a 100 ms scan: the
// logic sees every change each tap makes, and each command ends OFF.
TEST_F(TapTable, QuickTapsOnEveryMomentaryControlAreEachCountedByTheLogic) {
    run_taps();
    each_row([&](std::size_t i, const PressWriter& c, HMIWidget* wd, const std::vector<double>& heard) {
        QWidget* target = c.target(wd);
        ASSERT_NE(target, nullptr);
        int n = 0;
        // Gaps between the two taps of a pair, and between pairs.
        for (const int gap : {10, 40, 20, 30, 40}) {
            for (int tap = 0; tap < 2; ++tap) {
                const QPoint at = c.at(target, n++);
                QTest::mousePress(target, Qt::LeftButton, {}, at);
                QTest::qWait(10);
                QTest::mouseRelease(target, Qt::LeftButton, {}, at);
                QTest::qWait(tap == 0 ? gap : 40);
            }
        }
        const Json counted(c.changes(10));
        EXPECT_TRUE(QTest::qWaitFor([&] { return plc(TapProject::count(i)) == counted; }, 8000))
            << "the logic counted " << plc(TapProject::count(i)).dump();
        // Nothing more comes: the queue is spent and the command is left OFF.
        QTest::qWait(400);
        EXPECT_EQ(plc(TapProject::count(i)), counted);
        EXPECT_EQ(heard, c.writes(10)) << "the writes in press order";
        const Json cmd = plc(TapProject::cmd(i));
        EXPECT_TRUE(cmd == Json(false) || cmd == Json(0)) << cmd.dump();
    });
}

// The toggle rows of the tap table behind an interlock: the logic takes each TRUE of a command
// (counting it) and puts the command back to FALSE in the same scan. Every tap after a reset
// faces a control shown OFF, so it must write TRUE again, however soon after the last tap. The
// project of the toggle rows behind that interlock, run against a scan of `scan` ms:
struct InterlockedToggles : TapTable {
    std::vector<PressWriter> rows;
    void run_interlocked(int scan = 100) {
        rows = toggle_rows();
        ASSERT_FALSE(rows.empty());
        Json widgets = Json::array(), tags = Json::array(), bindings = Json::object();
        std::string vars_io, vars_out, vars_mem, body;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string n = std::to_string(i), tag = TapProject::cmd(i);
            Json extra = rows[i].extra;
            if (extra.contains("cells")) extra["cells"][0][0]["tag_name"] = tag;
            const int col = static_cast<int>(i % 3), line = static_cast<int>(i / 3);
            widgets.push_back(widget(rows[i].type, ("m" + n).c_str(), 20 + 240 * col, 40 + 160 * line, tag.c_str(), extra));
            tags.push_back(soft_tag(tag.c_str(), "BOOL", "FALSE"));
            tags.push_back(soft_tag(TapProject::count(i).c_str(), "DINT"));
            vars_io += " Cmd" + n + " : BOOL;";
            vars_out += " Count" + n + " : DINT;";
            vars_mem += " n" + n + " : DINT;";
            body += "IF Cmd" + n + " THEN n" + n + " := n" + n + " + 1; Cmd" + n + " := FALSE; END_IF;\nCount" + n +
                    " := n" + n + ";\n";
            bindings["Cmd" + n] = tag;
            bindings["Count" + n] = TapProject::count(i);
        }
        const Json routine{{"routine_id", 1},
                           {"name", "Main"},
                           {"enabled", true},
                           {"is_main", true},
                           {"source", "VAR_IN_OUT" + vars_io + " END_VAR VAR_OUTPUT" + vars_out + " END_VAR VAR" + vars_mem +
                                          " END_VAR\n" + body},
                           {"var_bindings", bindings}};
        scan_ms = scan;
        run(widgets, tags, Json::array({routine}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->_scan.scans_run() > 2; }, 5000)) << "the logic scans";
    }
};

TEST_F(InterlockedToggles, EveryToggleTapAfterTheLogicPutItBackWritesOnAgain) {
    run_interlocked();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PressWriter& c = rows[i];
        SCOPED_TRACE(std::string(c.type) + " (toggle)");
        auto* wd = find<HMIWidget>(("m" + std::to_string(i)).c_str());
        ASSERT_NE(wd, nullptr);
        QWidget* target = c.target(wd);
        ASSERT_NE(target, nullptr);
        std::vector<double> heard;
        c.listen(wd, [&heard](double v) { heard.push_back(v); });
        int taps = 0;
        // Gaps after each tap; every one well inside how long an unanswered tap stands.
        for (const int gap : {300, 800, 300, 800, 300}) {
            // A rotary switch taps its ON position each time: OFF is what the logic left.
            QTest::mouseClick(target, Qt::LeftButton, {}, c.at(target, 0));
            ++taps;
            QTest::qWait(gap);
            // On a loaded machine the scan may come late; the rule holds once the logic decided.
            EXPECT_TRUE(QTest::qWaitFor([&] { return plc(TapProject::count(i)) == Json(taps); }, 5000))
                << "tap " << taps << ": the logic counted " << plc(TapProject::count(i)).dump();
            const Json cmd = plc(TapProject::cmd(i));
            EXPECT_TRUE(cmd == Json(false) || cmd == Json(0)) << "put back by the logic: " << cmd.dump();
        }
        EXPECT_EQ(heard, std::vector<double>(5, 1.0)) << "every tap faced OFF and wrote ON";
    }
}

// Running and tapping edit nothing: a project opened from its file, run (which connects to the
// PLC it names) and only tapped on every press writer is still saved, so ending the studio keeps
// no unsaved work of it.
TEST_F(TapTable, TapsInRunModeLeaveTheProjectSaved) {
    run_taps();
    ASSERT_FALSE(w->unsaved()) << "opened and run, nothing edited";
    each_row([&](std::size_t, const PressWriter& c, HMIWidget* wd, const std::vector<double>&) {
        QWidget* target = c.target(wd);
        ASSERT_NE(target, nullptr);
        for (int tap = 0; tap < 2; ++tap) {
            QTest::mouseClick(target, Qt::LeftButton, {}, c.at(target, tap));
            QTest::qWait(150);
        }
        EXPECT_FALSE(w->unsaved());
    });
    QTest::qWait(300);
    EXPECT_FALSE(w->unsaved());
    EXPECT_FALSE(w->_files.write_recovery().has_value());
}

// Runs xdotool with `args` while the event loop goes on; true when it ended well.
bool xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForStarted(5000)) return false;
    const bool ended = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 30000);
    return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The values the peer's write log says the device was asked to write to `address` of `kind`, in
// the order it got them.
std::vector<int> peer_writes(const std::filesystem::path& log, const std::string& kind, std::size_t address) {
    std::vector<int> out;
    std::ifstream in(log);
    std::string word, k;
    std::size_t a = 0;
    int value = 0;
    while (in >> word >> k >> a >> value)
        if (word == "WRITE" && k == kind && a == address) out.push_back(value);
    return out;
}

// The tap table on a Modbus main PLC (pymodbus on 127.0.0.1): each row's command is a coil of its
// own and the logic puts it back to FALSE in the scan that finds it TRUE, its reset going to the
// device the way the taps' writes go. The device's log says what reached it.
struct ResetOnDevice : InterlockedToggles {
    std::optional<PymodbusTcpPeer> peer;
    std::filesystem::path write_log;

    // "co" or "hr": each command a coil or a holding register.
    std::string kind = "co";
    // The logic of each command: it puts the command back at once; none; or it takes a one-scan
    // pulse of each rise and stores the command again every scan, changing nothing.
    enum class Logic { Reset, None, Pulse };
    // `table`'s rows, each on coil (or register) i + 1, behind a scan of `scan` ms.
    void run_on_device(int scan, std::vector<PressWriter> table, Logic logic = Logic::Reset) {
        rows = std::move(table);
        ASSERT_FALSE(rows.empty());
        write_log = dir / "device_writes.log";
        peer.emplace(0, "", "", "", std::vector<std::string>{"--write-log", write_log.string()});
        Json widgets = Json::array(), tags = Json::array(), bindings = Json::object();
        std::string vars, locals = " Hold : BOOL;", body;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string n = std::to_string(i), tag = TapProject::cmd(i);
            Json extra = rows[i].extra;
            if (extra.contains("cells")) extra["cells"][0][0]["tag_name"] = tag;
            // Four to a line, in two lines, none wider than 150: the window shows them all.
            if (extra.value("w", 0) > 150) extra["w"] = 150;
            const int col = static_cast<int>(i % 4), line = static_cast<int>(i / 4);
            widgets.push_back(widget(rows[i].type, ("m" + n).c_str(), 20 + 170 * col, 40 + 160 * line, tag.c_str(), extra));
            const std::string address = kind == "co" ? "CO:" + std::to_string(i + 1) : "HR:" + std::to_string(40001 + i);
            tags.push_back(Json{{"name", tag}, {"data_type", "BOOL"}, {"plc_address", address}});
            vars += " Cmd" + n + " : BOOL;";
            if (logic == Logic::Pulse) {
                locals += " Edge" + n + " : R_TRIG; Rises" + n + " : DINT;";
                body += "Edge" + n + "(CLK := Cmd" + n + ");\nIF Edge" + n + ".Q THEN Rises" + n + " := Rises" + n +
                        " + 1; END_IF;\nCmd" + n + " := Cmd" + n + " AND NOT Hold;\n";
            } else {
                body += "IF Cmd" + n + " THEN Cmd" + n + " := FALSE; END_IF;\n";
            }
            bindings["Cmd" + n] = tag;
        }
        const Json routine{{"routine_id", 1},
                           {"name", "Main"},
                           {"enabled", true},
                           {"is_main", true},
                           {"source", "VAR_IN_OUT" + vars + " END_VAR VAR" + locals + " END_VAR\n" + body},
                           {"var_bindings", bindings}};
        plc_connection = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer->port()}}}};
        scan_ms = scan;
        if (logic == Logic::None) return run(widgets, tags);
        run(widgets, tags, Json::array({routine}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->_scan.scans_run() > 2; }, 10000)) << "the logic scans";
    }
    // The values the device was asked to write to coil i + 1, in the order it got them.
    std::vector<int> device_writes(std::size_t i) const { return peer_writes(write_log, kind, i); }
    // The tag's value as the screens were last given it.
    double shown(std::size_t i) const {
        const auto& values = w->_tag_io.tag_values();
        const auto it = values.find(TapProject::cmd(i));
        return it == values.end() || it->second.is_null() ? -1.0 : written(it->second);
    }
    // How often the coil went from 0 to 1 at the device: what a counter in the device counts.
    int device_rises(std::size_t i) const {
        int rises = 0, last = 0;
        for (const int v : device_writes(i)) {
            if (v && !last) ++rises;
            last = v;
        }
        return rises;
    }
    // How often the logic's one-scan pulse of row `i`'s command came (Logic::Pulse).
    std::int64_t pulses(std::size_t i) const {
        const logic::StValue* rises = w->_scan.engine->snapshot().find("Rises" + std::to_string(i));
        return rises ? rises->as_int() : -1;
    }
};

// The logic reads what the device holds next. The device answers slowly (300 ms a request), so a
// tap's write waits behind a poll read before it, whose 0 comes in after the tap: the logic,
// which takes a one-scan pulse of each rise of the command, must not take that 0 for the command
// falling and the next poll's 1 for a second rise, nor an OFF's old 1 for a rise.
TEST_F(ResetOnDevice, APollReadBeforeATapsWriteIsNoChangeToTheLogic) {
    kind = "hr";
    run_on_device(100, toggle_rows(), Logic::Pulse);
    TagRouter& router = *w->_tag_io.router;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PressWriter& c = rows[i];
        SCOPED_TRACE(std::string(c.type) + " (toggle)");
        auto* wd = find<HMIWidget>(("m" + std::to_string(i)).c_str());
        ASSERT_NE(wd, nullptr);
        QWidget* target = c.target(wd);
        ASSERT_NE(target, nullptr);
        const std::string tag = TapProject::cmd(i);
        peer->delay_answers(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(i) == 0.0 && !router.write_on_its_way(tag); }, 8000));
        ASSERT_EQ(pulses(i), 0);
        peer->delay_answers(0.3);
        // Whether a poll comes in between depends on where the poll loop is: taps go on (ON,
        // OFF, ...) until one did, three at least.
        bool stale_poll_seen = false;
        int taps = 0;
        for (; taps < 10 && (taps < 3 || !stale_poll_seen); ++taps) {
            const std::size_t before = device_writes(i).size();
            const double before_shown = taps % 2 == 0 ? 0.0 : 1.0;
            QTest::mouseClick(target, Qt::LeftButton, {}, c.at(target, taps));
            // Until the device is read after the write: the old value shown meanwhile is the poll
            // read before it.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    if (router.write_on_its_way(tag) && shown(i) == before_shown) stale_poll_seen = true;
                    return device_writes(i).size() > before && !router.write_on_its_way(tag);
                },
                8000));
            QTest::qWait(700);
        }
        EXPECT_TRUE(stale_poll_seen) << "no poll read before a tap's write came in after it";
        std::vector<int> due;
        for (int t = 0; t < taps; ++t) due.push_back(t % 2 == 0 ? 1 : 0);
        EXPECT_EQ(device_writes(i), due);
        EXPECT_EQ(pulses(i), (taps + 1) / 2) << "one pulse for each rise the taps made";
    }
    peer->delay_answers(0);
}

// The X11 tap tables.
struct TapsOnScreen : ResetOnDevice {
    // The rows numbered `shard` modulo `shards`.
    void tap_pairs_on_device(std::size_t shard, std::size_t shards);
    // The X server's pointer on row `i`'s first tap point, with that row's target under it.
    void point_at_row(std::size_t i, const PressWriter& c, HMIWidget*& wd, QWidget*& target) {
        wd = find<HMIWidget>(("m" + std::to_string(i)).c_str());
        ASSERT_NE(wd, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.target(wd) && c.target(wd)->isVisible(); }, 2000));
        target = c.target(wd);
        // A rotary switch taps its ON position each time: OFF is what the logic left.
        const QPoint at = target->mapToGlobal(c.at(target, 0)) * target->devicePixelRatioF();
        ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
        QTest::qWait(300);
        ASSERT_EQ(c.target(wd), target);
        const QWidget* under = QApplication::widgetAt(target->mapToGlobal(c.at(target, 0)));
        ASSERT_EQ(under, target) << (under ? under->metaObject()->className() : "nothing") << " is under the pointer";
    }
};

// A toggle's ON reaches the device at once; from then on each answer of the device waits 300 ms,
// so the logic's reset (a 1 s scan) waits behind a poll that reads that ON, which reaches the
// screen after the reset was sent. A tap then faces the command the logic put back, whatever that
// poll says, and writes ON again. The commands are holding registers, read every poll.
TEST_F(ResetOnDevice, ATapWhileTheLogicsResetIsOnItsWayWritesOnAgain) {
    kind = "hr";
    run_on_device(1000, toggle_rows());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PressWriter& c = rows[i];
        SCOPED_TRACE(std::string(c.type) + " (toggle)");
        auto* wd = find<HMIWidget>(("m" + std::to_string(i)).c_str());
        ASSERT_NE(wd, nullptr);
        QWidget* target = c.target(wd);
        ASSERT_NE(target, nullptr);
        const std::string tag = TapProject::cmd(i);
        TagRouter& router = *w->_tag_io.router;
        std::vector<double> heard;
        c.listen(wd, [&heard](double v) { heard.push_back(v); });
        const auto reset_on_its_way_under_a_stale_on = [&] {
            const std::optional<Json> going = router.write_on_its_way(tag);
            return going && !input_values::is_on(*going) && shown(i) == 1.0;
        };
        // Whether a poll comes between the ON and the reset depends on where the poll loop is:
        // a tap whose reset went without one is tried again.
        bool raced = false;
        for (int attempt = 0; attempt < 8 && !raced; ++attempt) {
            peer->delay_answers(0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown(i) == 0.0 && !router.write_on_its_way(tag); }, 8000));
            heard.clear();
            const std::size_t before = device_writes(i).size();
            QTest::mouseClick(target, Qt::LeftButton, {}, c.at(target, 0));
            ASSERT_TRUE(QTest::qWaitFor([&] { return device_writes(i).size() > before; }, 5000));
            peer->delay_answers(0.3);
            raced = QTest::qWaitFor([&] { return reset_on_its_way_under_a_stale_on() || device_writes(i).size() > before + 1; },
                                    8000) &&
                    reset_on_its_way_under_a_stale_on();
            if (!raced) continue;
            QTest::mouseClick(target, Qt::LeftButton, {}, c.at(target, 0));
            // The tap's write and the logic's reset of it, when it wrote ON.
            (void)QTest::qWaitFor([&] { return device_writes(i).size() >= before + 4; }, 5000);
            QTest::qWait(700);
            const std::vector<int> all = device_writes(i);
            EXPECT_EQ(std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                      (std::vector<int>{1, 0, 1, 0}))
                << "each tap's ON, each put back by the logic";
            EXPECT_EQ(heard, (std::vector<double>{1.0, 1.0}));
        }
        EXPECT_TRUE(raced) << "no poll came between an ON and the logic's reset of it in 8 tries";
        peer->delay_answers(0);
    }
}


// The tap table under X11, with the pointer of the X server (xdotool): pairs of taps 10, 40, 150
// and 300 ms apart, each second tap inside the double-click interval, on every widget that writes
// on a press, against a 100 ms scan. The widget asks for every write in press order (ON, OFF, ON,
// OFF: no tap jumps the queue), the logic counts every change each tap makes, and each command
// ends OFF. The rows in shards, each a test of its own (every row is in one).
constexpr std::size_t QUICK_PAIR_SHARDS = 4;
struct QuickTapPairs : TapsOnScreen, ::testing::WithParamInterface<std::size_t> {};

TEST_P(QuickTapPairs, EveryTapOfAQuickPairOnEveryPressWriterReachesTheLogicInPressOrder) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "taps with the X11 pointer; run under Xvfb with QT_QPA_PLATFORM=xcb";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed (run scripts/setup)";
    const int double_click = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    ASSERT_GT(double_click, 340) << "every pair must be a double-click to the window system";
    run_taps();
    w->raise();
    w->activateWindow();
    const std::vector<int> gaps{10, 40, 150, 300, 10, 40, 150, 300};
    const int taps = 2 * static_cast<int>(gaps.size());
    each_row([&](std::size_t i, const PressWriter& c, HMIWidget* wd, const std::vector<double>& heard) {
        // On the pointer first: a push button makes its face when the pointer comes over it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.target(wd) && c.target(wd)->isVisible(); }, 2000));
        QWidget* target = c.target(wd);
        // The pointer lands on the widget itself, not on what covers it.
        ASSERT_EQ(QApplication::widgetAt(target->mapToGlobal(target->rect().center())), target);
        // Tap `tap`'s point on the X server's screen.
        const auto on_screen = [&](int tap) {
            return target->mapToGlobal(c.at(target, tap)) * target->devicePixelRatioF();
        };
        const auto move_to = [&](int tap) {
            const QPoint p = on_screen(tap);
            return QStringList{"mousemove", QString::number(p.x()), QString::number(p.y())};
        };
        const QPoint at = on_screen(0);
        ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
        QTest::qWait(300);
        ASSERT_EQ(c.target(wd), target);
        int done = 0;
        for (const int gap : gaps) {
            SCOPED_TRACE(std::to_string(gap) + " ms apart");
            // A row that taps in one place stays there (a move would end the double-click).
            QStringList chain = c.point ? move_to(done) : QStringList();
            chain << QStringList{"mousedown", "1", "sleep", "0.02", "mouseup", "1"};
            if (c.point) chain << move_to(done + 1);
            chain << QStringList{"sleep", QString::number(gap / 1000.0, 'f', 3), "mousedown", "1", "sleep", "0.02", "mouseup", "1"};
            ASSERT_TRUE(xdotool(chain));
            done += 2;
            const Json counted(c.changes(done));
            EXPECT_TRUE(QTest::qWaitFor([&] { return plc(TapProject::count(i)) == counted; }, 5000))
                << "the logic counted " << plc(TapProject::count(i)).dump() << " of " << counted.dump();
            // The next pair is no third click of this one.
            QTest::qWait(double_click + 200);
        }
        EXPECT_EQ(heard, c.writes(taps)) << "the writes in press order";
        EXPECT_EQ(plc(TapProject::count(i)), Json(c.changes(taps)));
        const Json cmd = plc(TapProject::cmd(i));
        EXPECT_TRUE(cmd == Json(false) || cmd == Json(0)) << cmd.dump();
    }, GetParam(), QUICK_PAIR_SHARDS);
}

INSTANTIATE_TEST_SUITE_P(TapsOnScreen, QuickTapPairs, ::testing::Range<std::size_t>(0, QUICK_PAIR_SHARDS),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "Rows" + std::to_string(info.param) + "Of" + std::to_string(QUICK_PAIR_SHARDS);
                         });

// The toggle rows behind the interlock under X11: ten single taps 150 ms apart with the X
// server's pointer, against a 250 ms scan, so that a tap often comes before the scan that answers
// the one before it. Every tap faces a command the logic put back, so each writes ON and the logic
// counts all ten, as it would ten presses of a momentary button.
TEST_F(TapsOnScreen, TogglesTappedEvery150MsBehindTheLogicsResetAreEachCounted) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "taps with the X11 pointer; run under Xvfb with QT_QPA_PLATFORM=xcb";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed (run scripts/setup)";
    run_interlocked(250);
    w->raise();
    w->activateWindow();
    constexpr int taps = 10;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PressWriter& c = rows[i];
        SCOPED_TRACE(std::string(c.type) + " (toggle)");
        HMIWidget* wd = nullptr;
        QWidget* target = nullptr;
        ASSERT_NO_FATAL_FAILURE(point_at_row(i, c, wd, target));
        std::vector<double> heard;
        c.listen(wd, [&heard](double v) { heard.push_back(v); });
        QStringList chain;
        for (int tap = 0; tap < taps; ++tap) {
            if (tap) chain << QStringList{"sleep", "0.130"};
            chain << QStringList{"mousedown", "1", "sleep", "0.02", "mouseup", "1"};
        }
        ASSERT_TRUE(xdotool(chain));
        EXPECT_TRUE(QTest::qWaitFor([&] { return plc(TapProject::count(i)) == Json(taps); }, 8000))
            << "the logic counted " << plc(TapProject::count(i)).dump() << " of " << taps;
        QTest::qWait(400);
        EXPECT_EQ(plc(TapProject::count(i)), Json(taps));
        EXPECT_EQ(heard, std::vector<double>(taps, 1.0)) << "every tap faced OFF and wrote ON";
        const Json cmd = plc(TapProject::cmd(i));
        EXPECT_TRUE(cmd == Json(false) || cmd == Json(0)) << "put back by the logic: " << cmd.dump();
        // The next row's taps are no further clicks of these.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200);
    }
}

// Pairs of taps 10, 40 and 150 ms apart with the X server's pointer on every widget whose taps
// write, on a Modbus main PLC whose logic (a 100 ms scan) puts each command back at once. Every
// tap reaches the device as one rise of its command: a toggle writes ON on every tap, since each
// faces a command the logic put back, and none of its writes takes the place of the logic's reset
// on the way to the device.
void TapsOnScreen::tap_pairs_on_device(std::size_t shard, std::size_t shards) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "taps with the X11 pointer; run under Xvfb with QT_QPA_PLATFORM=xcb";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed (run scripts/setup)";
    const int double_click = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    ASSERT_GT(double_click, 200) << "every pair must be a double-click to the window system";
    run_on_device(100, tap_rows());
    w->raise();
    w->activateWindow();
    const std::vector<int> gaps{10, 40, 150, 10, 40, 150, 10, 40, 150, 10, 40, 150};
    const int taps = 2 * static_cast<int>(gaps.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i % shards != shard) continue;
        const PressWriter& c = rows[i];
        SCOPED_TRACE(std::string(c.type) + " (" + press_writer_mode(c) + ")");
        HMIWidget* wd = nullptr;
        QWidget* target = nullptr;
        ASSERT_NO_FATAL_FAILURE(point_at_row(i, c, wd, target));
        std::vector<double> heard;
        c.listen(wd, [&heard](double v) { heard.push_back(v); });
        int done = 0;
        for (const int gap : gaps) {
            SCOPED_TRACE(std::to_string(gap) + " ms apart, taps " + std::to_string(done + 1) + "-" + std::to_string(done + 2));
            ASSERT_TRUE(xdotool({"mousedown", "1", "sleep", "0.02", "mouseup", "1", "sleep",
                                 QString::number(gap / 1000.0, 'f', 3), "mousedown", "1", "sleep", "0.02", "mouseup", "1"}));
            done += 2;
            EXPECT_TRUE(QTest::qWaitFor([&] { return device_rises(i) >= done; }, 5000))
                << "the device's coil rose " << device_rises(i) << " times for " << done << " taps";
            // The next pair is no third click of this one.
            QTest::qWait(double_click + 200);
        }
        QTest::qWait(400);
        EXPECT_EQ(heard, c.toggle ? std::vector<double>(taps, 1.0) : c.writes(taps)) << "what each tap asked, in order";
        const std::vector<int> got = device_writes(i);
        std::string sequence;
        for (const int v : got) sequence += std::to_string(v);
        EXPECT_EQ(device_rises(i), taps) << "one rise at the device for each tap; it got " << sequence << " after "
                                         << w->_tag_io.router->write_mark() << " writes, " << w->_scan.scans_run()
                                         << " scans";
        EXPECT_EQ(std::count(got.begin(), got.end(), 1), taps) << "one ON for each tap";
        EXPECT_TRUE(!got.empty() && got.back() == 0) << "the command ends OFF at the device";
        QTest::qWait(double_click + 200);
    }
}

// The rows of the tables below in shards, each shard a test of its own (every row is in one),
// so that no one of them runs long on a loaded machine.
constexpr std::size_t TAP_PAIR_SHARDS = 4;
struct TapPairsOnDevice : TapsOnScreen, ::testing::WithParamInterface<std::size_t> {};

// Coils, read at most every 5 s: the device's echo of a write comes late.
TEST_P(TapPairsOnDevice, EveryTapOfAPairReachesAModbusMainPlcBehindTheLogicsReset) {
    tap_pairs_on_device(GetParam(), TAP_PAIR_SHARDS);
}

// Holding registers, read every poll: a poll read before the logic's reset reached the device
// often comes in while the reset is on its way.
TEST_P(TapPairsOnDevice, EveryTapOfAPairReachesAModbusMainPlcsRegistersBehindTheLogicsReset) {
    kind = "hr";
    tap_pairs_on_device(GetParam(), TAP_PAIR_SHARDS);
}

INSTANTIATE_TEST_SUITE_P(TapsOnScreen, TapPairsOnDevice, ::testing::Range<std::size_t>(0, TAP_PAIR_SHARDS),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "Rows" + std::to_string(info.param) + "Of" + std::to_string(TAP_PAIR_SHARDS);
                         });

// Every widget whose taps write, on a Modbus main PLC without logic (each command a holding
// register of its own) that goes away and comes back. Taps while its link is down are refused
// and write nothing; once the device is back, every tap reaches it as the value due had those
// taps never been: a toggle flips what the device holds (ON, OFF, ON, OFF from its 0), never a
// state of its own that counted the refused taps. With 1, 2 and 3 refused taps: an odd number
// leaves such a state the wrong way round.
struct TapsAfterAnOutage : TapsOnScreen, ::testing::WithParamInterface<int> {
    // Taps row `i` `taps` times, 250 ms apart, with the X server's pointer.
    void tap_row(std::size_t i, const PressWriter& c, int taps) {
        HMIWidget* wd = nullptr;
        QWidget* target = nullptr;
        ASSERT_NO_FATAL_FAILURE(point_at_row(i, c, wd, target));
        QStringList chain;
        for (int tap = 0; tap < taps; ++tap) {
            if (tap) chain << QStringList{"sleep", "0.25"};
            if (c.point) {
                const QPoint p = target->mapToGlobal(c.at(target, tap)) * target->devicePixelRatioF();
                chain << QStringList{"mousemove", QString::number(p.x()), QString::number(p.y())};
            }
            chain << QStringList{"mousedown", "1", "sleep", "0.02", "mouseup", "1"};
        }
        ASSERT_TRUE(xdotool(chain));
        // The next row's taps are no further clicks of these.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200);
    }
};

TEST_P(TapsAfterAnOutage, EveryTapOnceTheDeviceIsBackReachesItAsTheValueDue) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "taps with the X11 pointer; run under Xvfb with QT_QPA_PLATFORM=xcb";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed (run scripts/setup)";
    const int refused = GetParam();
    kind = "hr";
    run_on_device(100, tap_rows(), Logic::None);
    w->raise();
    w->activateWindow();
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(i) == 0.0; }, 8000)) << "the poll shows register " << i;
    const int port = peer->port();
    peer.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.driver->is_connected(); }, 10000)) << "the link is shown down";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(std::string(rows[i].type) + " (" + press_writer_mode(rows[i]) + "), refused");
        ASSERT_NO_FATAL_FAILURE(tap_row(i, rows[i], refused));
    }
    peer.emplace(port, "", "", "", std::vector<std::string>{"--write-log", write_log.string()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_conn.driver->is_connected(); }, 30000)) << "the link is back";
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(i) == 0.0; }, 8000)) << "the poll shows register " << i;
    constexpr int taps = 4;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PressWriter& c = rows[i];
        SCOPED_TRACE(std::string(c.type) + " (" + press_writer_mode(c) + ")");
        EXPECT_TRUE(device_writes(i).empty()) << "a refused tap reached the device";
        ASSERT_NO_FATAL_FAILURE(tap_row(i, c, taps));
        std::vector<int> due;
        for (const double v : c.writes(taps)) due.push_back(static_cast<int>(v));
        EXPECT_TRUE(QTest::qWaitFor([&] { return device_writes(i).size() >= due.size(); }, 5000));
        QTest::qWait(300);
        EXPECT_EQ(device_writes(i), due) << "what each tap wrote at the device, in order";
    }
}

INSTANTIATE_TEST_SUITE_P(TapsOnScreen, TapsAfterAnOutage, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Refused"; });

// The logic's write-back never gives a command a value it read: behind a logic that takes a
// one-scan pulse of each rise of a command (R_TRIG) and stores the command again every scan
// without changing it, pairs of toggle taps 10 and 40 ms apart with the X server's pointer reach
// the device as the taps asked them, ON, OFF, ON, OFF, and nothing else: an old TRUE of the
// logic's would come between them. The logic sees each rise. Holding registers, read every poll.
TEST_F(TapsOnScreen, BehindALogicsOneScanPulseTheDeviceGetsOnlyWhatTheTapsAsked) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "taps with the X11 pointer; run under Xvfb with QT_QPA_PLATFORM=xcb";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed (run scripts/setup)";
    const int double_click = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    kind = "hr";
    run_on_device(100, toggle_rows(), Logic::Pulse);
    w->raise();
    w->activateWindow();
    const std::vector<int> gaps{40, 10, 40, 10, 40, 10};
    const int taps = 2 * static_cast<int>(gaps.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PressWriter& c = rows[i];
        SCOPED_TRACE(std::string(c.type) + " (" + press_writer_mode(c) + ")");
        HMIWidget* wd = nullptr;
        QWidget* target = nullptr;
        ASSERT_NO_FATAL_FAILURE(point_at_row(i, c, wd, target));
        std::vector<double> heard;
        c.listen(wd, [&heard](double v) { heard.push_back(v); });
        int done = 0;
        for (const int gap : gaps) {
            QStringList chain;
            for (int t = done; t < done + 2; ++t) {
                if (t > done) chain << QStringList{"sleep", QString::number(gap / 1000.0, 'f', 3)};
                if (c.point) {
                    const QPoint p = target->mapToGlobal(c.at(target, t)) * target->devicePixelRatioF();
                    chain << QStringList{"mousemove", QString::number(p.x()), QString::number(p.y())};
                }
                chain << QStringList{"mousedown", "1", "sleep", "0.02", "mouseup", "1"};
            }
            ASSERT_TRUE(xdotool(chain));
            done += 2;
            EXPECT_TRUE(QTest::qWaitFor([&] { return device_writes(i).size() >= std::size_t(done); }, 5000));
            QTest::qWait(double_click + 200);
        }
        QTest::qWait(500);
        std::vector<int> due;
        for (const double v : c.writes(taps)) due.push_back(static_cast<int>(v));
        EXPECT_EQ(heard, c.writes(taps)) << "what each tap asked, in order";
        EXPECT_EQ(device_writes(i), due) << "what reached the device, in order";
        EXPECT_EQ(pulses(i), taps / 2) << "the logic's pulses";
    }
}

// The toggling rows of the tap table on a Modbus device and no logic: the main PLC is pymodbus on
// 127.0.0.1, each row's command a holding register of its own (read every poll). The device
// either takes each write and puts the register back to 0 before it answers anything else (its
// own interlock), or refuses every write to it. The device's log says what each tap wrote.
struct DeviceToggles : SoftPlcProject {
    enum class Device { PutsBack, Refuses };
    std::vector<PressWriter> rows;
    std::filesystem::path write_log;
    std::optional<PymodbusTcpPeer> peer;

    static std::string cmd_tag(std::size_t i) { return TapProject::cmd(i); }
    void start(Device device) {
        rows = toggle_rows();
        ASSERT_FALSE(rows.empty());
        std::string registers;
        for (std::size_t i = 0; i < rows.size(); ++i) registers += (i ? ",hr:" : "hr:") + std::to_string(i);
        write_log = dir / "device_writes.log";
        const std::vector<std::string> log{"--write-log", write_log.string()};
        if (device == Device::PutsBack) {
            std::vector<std::string> more{"--put-back", registers};
            more.insert(more.end(), log.begin(), log.end());
            peer.emplace(0, "", "", "", more);
        } else {
            peer.emplace(0, "", "", registers, log);
        }
        Json widgets = Json::array(), tags = Json::array();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string tag = cmd_tag(i);
            Json extra = rows[i].extra;
            if (extra.contains("cells")) extra["cells"][0][0]["tag_name"] = tag;
            const int col = static_cast<int>(i % 3), line = static_cast<int>(i / 3);
            widgets.push_back(widget(rows[i].type, ("m" + std::to_string(i)).c_str(), 20 + 240 * col, 40 + 160 * line,
                                     tag.c_str(), extra));
            tags.push_back(Json{{"name", tag}, {"data_type", "INT"}, {"plc_address", "HR:" + std::to_string(40001 + i)}});
        }
        plc_connection = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer->port()}}}};
        run(widgets, tags);
    }
    // The values the device was asked to write to row i's register, in order.
    std::vector<int> device_writes(std::size_t i) const { return peer_writes(write_log, "hr", i); }
    bool device_wrote(std::size_t i, std::size_t n) const { return device_writes(i).size() >= n; }
    // The tag's value as the screens were last given it.
    double shown(std::size_t i) const {
        const auto& values = w->_tag_io.tag_values();
        const auto it = values.find(cmd_tag(i));
        return it == values.end() || it->second.is_null() ? -1.0 : written(it->second);
    }
    std::optional<bool> read_back(std::size_t i, std::uint64_t mark) const {
        return w->_tag_io.router->device_read_back(cmd_tag(i), mark);
    }

    // Taps every row's ON four times, each as soon as the device has told its 0 after the last
    // tap: every tap faces a control shown OFF and must write ON again.
    void each_tap_after_the_device_answered_writes_on() {
        std::vector<double> answered_ms;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const PressWriter& c = rows[i];
            SCOPED_TRACE(std::string(c.type) + " (toggle)");
            auto* wd = find<HMIWidget>(("m" + std::to_string(i)).c_str());
            ASSERT_NE(wd, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown(i) == 0.0; }, 5000)) << "the poll shows the register";
            QWidget* target = c.target(wd);
            ASSERT_NE(target, nullptr);
            constexpr int taps = 4;
            for (int tap = 0; tap < taps; ++tap) {
                const std::uint64_t mark = w->_tag_io.router->write_mark();
                const auto tapped = std::chrono::steady_clock::now();
                // A rotary switch taps its ON position each time: OFF is what the device holds.
                QTest::mouseClick(target, Qt::LeftButton, {}, c.at(target, 0));
                ASSERT_TRUE(QTest::qWaitFor([&] { return read_back(i, mark) == std::optional<bool>(true); }, 8000))
                    << "tap " << tap + 1 << ": the device was read after the write";
                answered_ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tapped).count());
                EXPECT_EQ(shown(i), 0.0) << "the device's 0 is on the screen";
            }
            EXPECT_TRUE(QTest::qWaitFor([&] { return device_wrote(i, taps); }, 5000));
            QTest::qWait(300);
            EXPECT_EQ(device_writes(i), std::vector<int>(taps, 1)) << "every tap faced OFF and wrote ON";
        }
        // Taps inside how long an unanswered tap stands: only they tell the rule from a fixed time.
        std::sort(answered_ms.begin(), answered_ms.end());
        ASSERT_FALSE(answered_ms.empty());
        RecordProperty("answered_ms_min", std::to_string(answered_ms.front()));
        RecordProperty("answered_ms_median", std::to_string(answered_ms[answered_ms.size() / 2]));
        EXPECT_LT(answered_ms.front(), double(LastTap::STANDS_MS)) << "no tap came while an unanswered one would stand";
    }
};

TEST_F(DeviceToggles, EveryToggleTapAfterTheDevicePutItBackWritesOnAgain) {
    start(Device::PutsBack);
    each_tap_after_the_device_answered_writes_on();
}

TEST_F(DeviceToggles, EveryToggleTapAfterTheDeviceRefusedItWritesOnAgain) {
    start(Device::Refuses);
    each_tap_after_the_device_answered_writes_on();
}

// The device answers slowly (every request waits 300 ms), so each write waits behind a poll
// read before it: that poll's 0, from before the write, reaches the screen after the tap. A
// second tap then, before any poll read the device after the write, goes from what the first
// asked and writes OFF; once the device is read after it, the screen shows its 0.
TEST_F(DeviceToggles, ASecondTapBeforeTheDeviceIsReadAfterTheFirstFlipsTheAskedValue) {
    start(Device::PutsBack);
    peer->delay_answers(0.3);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PressWriter& c = rows[i];
        SCOPED_TRACE(std::string(c.type) + " (toggle)");
        auto* wd = find<HMIWidget>(("m" + std::to_string(i)).c_str());
        ASSERT_NE(wd, nullptr);
        QWidget* target = c.target(wd);
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(i) == 0.0; }, 5000));
        const std::uint64_t mark = w->_tag_io.router->write_mark();
        QTest::mouseClick(target, Qt::LeftButton, {}, c.at(target, 0));
        EXPECT_EQ(shown(i), 1.0) << "the asked value shows at once";
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(i) == 0.0; }, 5000)) << "the poll read before the write";
        ASSERT_EQ(read_back(i, mark), std::optional<bool>(false)) << "no poll has read the device after the write yet";
        QTest::mouseClick(target, Qt::LeftButton, {}, c.at(target, 1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return device_wrote(i, 2); }, 5000));
        EXPECT_EQ(device_writes(i), (std::vector<int>{1, 0})) << "the second tap flipped what the first asked";
        EXPECT_TRUE(QTest::qWaitFor([&] { return read_back(i, mark) == std::optional<bool>(true) && shown(i) == 0.0; }, 8000));
    }
}

// The Run-mode badge names a device that does not answer as its name is shown everywhere else:
// with its hidden characters escaped, so a right-to-left override in a stored name cannot make
// the badge name another device.
TEST_F(SoftPlcProject, TheCommsBadgeNamesASilentDeviceWithItsNameEscaped) {
    const std::string evil = "RIO\xe2\x80\xae" "1gnp";
    devices = Json::array({Json{{"device_id", "dev_00000001"}, {"name", evil}, {"protocol", "modbus_tcp"},
                                {"enabled", true}, {"connection", Json{{"host", "127.0.0.1"}, {"port", 1}}},
                                {"process_bytes", Json::array()}, {"config_bytes", Json::array()}}});
    run(Json::array(), Json::array());
    QLabel* badge = w->_shell.lbl_comms_overlay;
    ASSERT_NE(badge, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return badge->text().contains(QStringLiteral("No reply from")); }, 10000))
        << to_std(badge->text());
    const std::string shown = to_std(badge->text());
    EXPECT_NE(shown.find(visible_name(evil)), std::string::npos) << visible_name(shown);
    EXPECT_FALSE(hidden_character_in(shown)) << visible_name(shown);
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
