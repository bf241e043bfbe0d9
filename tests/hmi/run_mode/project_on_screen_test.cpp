// What an operator sees of a project opened from its file and run as the studio runs it (the
// command line's project, Run entered through the Run action, the window maximised), read from the
// X11 screen: the Fixed alarm banner's list and the connection badge.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <algorithm>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "core/json_codec.h"
#include "hmi/app/studio_startup.h"
#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/widgets/alarm_banner.h"
#include "session/project/project_document.h"
#include "vision/vision_processing.h"

#include "hmi/run_mode/run_mode_test_support.h"
#include "peers/modbus_peer.h"
#include "protocols/opcua/node_peer.h"
#include "support/free_port.h"
#include "support/array_device_rows.h"
#include "support/black_hole_listener.h"
#include "support/child_process.h"
#include "support/wait.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "peers/pty_pair.h"
#include "session/project/device_io_dialog_records.h"

namespace velquor::test {
namespace {

bool on_x11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The words the reader finds in a grabbed part of the screen, enlarged for it.
std::string screen_words(const QRect& global_box, double scale = 2.0) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage shot = screen->grabWindow(0, global_box.x(), global_box.y(), global_box.width(), global_box.height())
                            .toImage()
                            .convertToFormat(QImage::Format_Grayscale8);
    cv::Mat grey(shot.height(), shot.width(), CV_8UC1, const_cast<uchar*>(shot.bits()),
                 static_cast<std::size_t>(shot.bytesPerLine()));
    cv::Mat big;
    cv::resize(grey, big, cv::Size(), scale, scale, cv::INTER_CUBIC);
    if (cv::mean(big)[0] < 110) cv::bitwise_not(big, big);
    // Light text on a coloured row (an active alarm) reads in the negative: both are read.
    std::string out;
    for (const bool negative : {false, true}) {
        cv::Mat page = big;
        if (negative) cv::bitwise_not(big, page);
        cv::Mat bgr;
        cv::cvtColor(page, bgr, cv::COLOR_GRAY2BGR);
        for (const vision::OcrWord& w : vision::read_text(bgr, "eng", "", 30.0).words)
            out += (out.empty() ? "" : " ") + w.text;
        out += " |";
    }
    return out;
}

// The screen's part that holds the active alarm's row: the band of the "High" priority colour.
// Its cells apart, each read alone: a whole row's date beside the message can sway the reader.
bool high_red(const QColor& c) { return c.red() > 200 && c.green() < 90 && c.blue() < 90; }

std::vector<QRect> high_alarm_cells() {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    QRect band;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            if (high_red(shot.pixelColor(x, y))) band = band.united(QRect(x, y, 2, 2));
    std::vector<QRect> cells;
    if (band.isEmpty()) return cells;
    // The row's grid lines cut it; a run of the colour along its top edge is one cell.
    const int y = std::min(band.top() + 1, shot.height() - 1);
    int start = -1;
    for (int x = band.left(); x <= band.right() + 1; ++x) {
        const bool red = x <= band.right() && x < shot.width() && high_red(shot.pixelColor(x, y));
        if (red && start < 0) start = x;
        if (!red && start >= 0) {
            if (x - start >= 12) cells.emplace_back(start, band.top(), x - start, band.height());
            start = -1;
        }
    }
    return cells;
}

QRect global_rect(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

Json banner_record() {
    return Json{{"type", "AlarmBannerWidget"}, {"widget_id", "banner1"}, {"x", 40}, {"y", 40}, {"w", 700},
                {"h", 240}, {"tag_name", ""}, {"label", "Alarms"}, {"display_mode", "Fixed"},
                {"alarms", Json::array({Json{{"tag", "Tank_High"}, {"condition", "1"}, {"message", "TANK HIGH"},
                                             {"priority", "High"}, {"group", ""}}})}};
}

Json one_screen(int id, const char* name, Json widgets) {
    return Json{{"screen_id", id},
                {"name", name},
                {"canvas", Json{{"zone_cols", 16}, {"zone_rows", 12}, {"zone_w", 60}, {"zone_h", 50}, {"widgets", widgets}}},
                {"allowed_groups", Json::array()}};
}

// The alarm's tag is on from the start: the simulator Run falls back to seeds it so.
Json alarm_tags() {
    return Json::array({Json{{"name", "Tank_High"}, {"data_type", "BOOL"}, {"initial_value", "TRUE"}}});
}

// The project a user saved: a first screen without the banner and a second one with it.
std::filesystem::path save_plant(const std::filesystem::path& folder, bool banner_first, int web_port = 0) {
    ProjectState state = blank_project_state(nullptr, Json::array());
    const Json main = one_screen(1, "Main", Json::array());
    const Json alarms = one_screen(2, "Alarms", Json::array({banner_record()}));
    state.screens = banner_first ? Json::array({alarms, main}) : Json::array({main, alarms});
    state.tags = alarm_tags();
    if (web_port) state.web_viewer_config = Json{{"enabled", true}, {"port", web_port}};
    const auto file = folder / "plant.hmi";
    write_json_file(file, project_to_document(state));
    return file;
}

struct ProjectOnScreen : RunWindow {
    void SetUp() override {
        IsolatedSettings::SetUp();
        make_window();
        use_fake_prompter();
    }
    // Opened from the command line, as `velquor-studio [--run] plant.hmi` opens it.
    void open_as_the_studio_does(const std::filesystem::path& file, bool run) {
        open_command_line_project(*w, file.string(), run);
        w->showMaximized();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    void enter_run_mode() {
        w->_shell.act_edit->setChecked(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.device_connect_all_in_progress; }, 10000));
        QTest::qWait(400);
    }
    AlarmBannerWidget* banner() const {
        for (HMIWidget* wd : w->_canvas->_widgets)
            if (auto* b = dynamic_cast<AlarmBannerWidget*>(wd)) return b;
        return nullptr;
    }
    void expect_banner_lists_the_alarm() {
        AlarmBannerWidget* b = banner();
        ASSERT_NE(b, nullptr);
        QTest::qWait(200);
        const std::string words = screen_words(global_rect(b));
        EXPECT_NE(words.find("TANK HIGH"), std::string::npos) << "read \"" << words << "\"";
        EXPECT_NE(words.find("ACTIVE"), std::string::npos) << "read \"" << words << "\"";
    }
};

TEST_F(ProjectOnScreen, AFixedBannerListsTheActiveAlarmWhenTheProjectStartsInRunMode) {
    if (!on_x11()) GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    open_as_the_studio_does(save_plant(dir.path(), true), true);
    enter_run_mode();
    expect_banner_lists_the_alarm();
}

TEST_F(ProjectOnScreen, AFixedBannerListsTheActiveAlarmAfterEditToRunAndAfterASwitchToItsScreen) {
    if (!on_x11()) GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    open_as_the_studio_does(save_plant(dir.path(), false), false);
    enter_run_mode();
    w->_switch_to_screen_by_id(2);
    QTest::qWait(300);
    {
        SCOPED_TRACE("switched to its screen in Run mode");
        expect_banner_lists_the_alarm();
    }
    // Back to Edit mode, and Run entered again on the banner's own screen.
    w->_shell.act_edit->setChecked(false);
    QTest::qWait(200);
    enter_run_mode();
    SCOPED_TRACE("Edit -> Run on its screen");
    expect_banner_lists_the_alarm();
}

// The banner is built and on the screen, empty, before its alarm's value comes: the value, handed
// once to the window as a device's poll hands it, raises the entry after the delivery to the
// screens, and the banner shows it then.
TEST_F(ProjectOnScreen, AFixedBannerAlreadyOnScreenListsTheAlarmWhoseValueComesLater) {
    if (!on_x11()) GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    ProjectState state = blank_project_state(nullptr, Json::array());
    state.screens = Json::array({one_screen(2, "Alarms", Json::array({banner_record()}))});
    state.tags = Json::array({Json{{"name", "Tank_High"}, {"data_type", "BOOL"}, {"initial_value", "FALSE"}}});
    const auto file = dir / "later.hmi";
    write_json_file(file, project_to_document(state));
    open_as_the_studio_does(file, true);
    enter_run_mode();
    AlarmBannerWidget* b = banner();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isVisible());
    const std::string before = screen_words(global_rect(b));
    ASSERT_EQ(before.find("TANK HIGH"), std::string::npos) << "read \"" << before << "\"";
    w->_on_tag_received(QStringLiteral("Tank_High"), Json(true));
    expect_banner_lists_the_alarm();
}

// The Run-mode badge of a project whose soft PLC runs a remote I/O unit: "Connected" only while the
// unit answers; a gateway that takes the connection of a unit that never replies is no answer.
TEST_F(ProjectOnScreen, TheBadgeSaysConnectedOnlyWhileTheDeviceAnswers) {
    if (!on_x11()) GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "a unit that answers" : "a link that is open and silent");
        std::optional<BlackHoleListener> silent;
        std::optional<PymodbusTcpPeer> peer;
        int port = 0;
        if (answers) {
            peer.emplace();
            port = peer->port();
        } else {
            silent.emplace();
            port = silent->port();
        }
        ProjectState state = blank_project_state(nullptr, Json::array());
        Json display{{"type", "NumericDisplay"}, {"widget_id", "d1"}, {"x", 40}, {"y", 40}, {"w", 200}, {"h", 90},
                     {"tag_name", "RIO1_In"}, {"label", "In"}};
        state.screens = Json::array({one_screen(1, "Main", Json::array({display}))});
        state.tags = Json::array({Json{{"name", "RIO1_In"}, {"data_type", "INT"}, {"device_id", "rio1"},
                                       {"plc_address", "HR:40001"}}});
        state.plc_connection = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
        state.device_io_modules = Json::array({Json{{"device_id", "rio1"},
                                                    {"name", "RIO1"},
                                                    {"protocol", "modbus_tcp"},
                                                    {"poll_interval_ms", 100},
                                                    {"connection", Json{{"host", "127.0.0.1"}, {"port", port}}}}});
        const auto file = dir / (answers ? "answering.hmi" : "silent.hmi");
        write_json_file(file, project_to_document(state));
        open_as_the_studio_does(file, true);
        enter_run_mode();
        QLabel* badge = w->_shell.lbl_comms_overlay;
        ASSERT_NE(badge, nullptr);
        std::string words;
        const auto reads = [&](const char* text) {
            return QTest::qWaitFor(
                [&] {
                    words = screen_words(global_rect(badge).adjusted(-2, -2, 2, 2));
                    return words.find(text) != std::string::npos;
                },
                8000);
        };
        if (answers) {
            EXPECT_TRUE(reads("Connected")) << "read \"" << words << "\"";
        } else {
            EXPECT_TRUE(reads("No reply")) << "read \"" << words << "\"";
            QTest::qWait(1500);
            words = screen_words(global_rect(badge).adjusted(-2, -2, 2, 2));
            EXPECT_EQ(words.find("Connected"), std::string::npos) << "read \"" << words << "\"";
        }
        w->_shell.act_edit->setChecked(false);
        QTest::qWait(200);
    }
}

// Numeric displays of a project whose OPC UA device holds an array node and a text node, opened
// from its file and run as the studio runs it, read from the screen: the element binding shows
// that element of the array, and the array bound whole, the text and the tag of a device that
// never answers show the no-value look, no number.
TEST_F(ProjectOnScreen, ADisplayGivenNoNumberShowsNoNumberAndAnElementBindingItsElement) {
    if (!on_x11()) GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    std::string plant_url;
    const std::unique_ptr<NodePeer> plant = start_on_free_port("opcua_driver_server.js", {"{pki}"}, plant_url);
    const int nobody = static_cast<int>(free_loopback_port());
    struct Shown {
        const char* id;
        const char* tag;
        const char* text;  // what it reads; "" for no number
    };
    const std::vector<Shown> shown = {
        {"element", "Doubles[1]", "1.50"}, {"whole", "Doubles", ""}, {"text", "Text", ""}, {"down", "Far", ""}};
    Json widgets = Json::array();
    for (std::size_t i = 0; i < shown.size(); ++i)
        widgets.push_back(Json{{"type", "NumericDisplay"}, {"widget_id", shown[i].id}, {"x", 40 + 260 * int(i % 2)},
                               {"y", 40 + 160 * int(i / 2)}, {"w", 220}, {"h", 120}, {"tag_name", shown[i].tag},
                               {"label", shown[i].id}});
    ProjectState state = blank_project_state(nullptr, Json::array());
    state.screens = Json::array({one_screen(1, "Main", widgets)});
    state.tags = Json::array({Json{{"name", "Doubles"}, {"data_type", "REAL"}, {"plc_address", "ns=1;s=DoubleArray"},
                                   {"array_dim", 3}, {"device_id", "plant"}},
                              Json{{"name", "Text"}, {"data_type", "STRING"}, {"plc_address", "ns=1;s=String"}, {"device_id", "plant"}},
                              Json{{"name", "Far"}, {"data_type", "REAL"}, {"plc_address", "ns=1;s=Double"}, {"device_id", "far"}}});
    state.plc_connection = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    state.device_io_modules = Json::array(
        {Json{{"device_id", "plant"}, {"name", "Plant"}, {"protocol", "opcua"}, {"poll_interval_ms", 100},
              {"connection", Json{{"url", plant_url}}}},
         Json{{"device_id", "far"}, {"name", "Far"}, {"protocol", "opcua"}, {"poll_interval_ms", 100},
              {"connection", Json{{"url", "opc.tcp://127.0.0.1:" + std::to_string(nobody) + "/velquor/driver"}}}}});
    const auto file = dir / "plant.hmi";
    write_json_file(file, project_to_document(state));
    open_as_the_studio_does(file, true);
    enter_run_mode();
    const auto box_of = [&](const char* id) -> QRect {
        for (HMIWidget* wd : w->_canvas->_widgets)
            if (wd->widget_id == id) return global_rect(wd).adjusted(6, 6, -6, -6);
        return {};
    };
    // The element's number comes with the device's first poll; the others are sampled after it.
    std::string words;
    EXPECT_TRUE(wait_until(
        [&] {
            words = screen_words(box_of("element"));
            return words.find("1.50") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << "read \"" << words << "\"";
    for (int sample = 0; sample < 3; ++sample) {
        for (const Shown& s : shown) {
            if (*s.text) continue;
            SCOPED_TRACE(s.id);
            const std::string read = screen_words(box_of(s.id));
            EXPECT_EQ(read.find_first_of("0123456789"), std::string::npos) << "read \"" << read << "\"";
            // And it shows something: the no-value look, not an empty box.
            const QImage seen = QGuiApplication::primaryScreen()
                                    ->grabWindow(0, box_of(s.id).x(), box_of(s.id).y(), box_of(s.id).width(),
                                                 box_of(s.id).height())
                                    .toImage()
                                    .convertToFormat(QImage::Format_Grayscale8);
            int dark = 0;
            for (int yy = 0; yy < seen.height(); ++yy)
                for (int xx = 0; xx < seen.width(); ++xx) dark += qGray(seen.pixel(xx, yy)) < 128;
            EXPECT_GT(dark, 20) << "an empty box";
        }
        QTest::qWait(300);
    }
}

// An element binding of an array tag on every registered driver that holds arrays, each against
// its real peer, on a Data Exchange device and on the main PLC, in a project opened from its file
// and run as the studio runs it: each display shows its element of the list the device holds,
// read from the screen, as the runtime's web viewer shows it.
TEST_F(ProjectOnScreen, AnElementBindingShowsItsElementOnEveryDriverThatHoldsArraysAsADeviceAndAsTheMainPlc) {
    if (!on_x11()) GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    struct Plant {
        std::string name;
        std::unique_ptr<ArrayPlant> plant;
        Json main;
    };
    const Json soft_plc{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    std::vector<Plant> plants;
    plants.push_back({"Data Exchange devices", std::make_unique<ArrayPlant>(), soft_plc});
    std::vector<std::unique_ptr<ArrayPlant>> kept;
    const auto number_list = [](const ArrayExpect& e) {
        return e.list.is_array() && !e.list.empty() && e.list[0].is_number() && !e.list[0].is_boolean();
    };
    for (const std::string& protocol : DriverRegistry::global().protocols()) {
        const auto row = array_rows().find(protocol);
        if (row == array_rows().end()) {
            ADD_FAILURE() << "no array row for the registered protocol \"" << protocol << "\"";
            continue;
        }
        auto own = std::make_unique<ArrayPlant>();
        row->second(*own);
        if (std::none_of(own->expected.begin(), own->expected.end(), number_list)) {
            // A driver that holds no array: its row's arrays are refused, and no display is bound.
            for (const ArrayExpect& e : own->expected) EXPECT_TRUE(e.list.is_null()) << protocol << " " << e.tag;
            continue;
        }
        if (!own->main.is_null()) {
            Json main = own->main;
            plants.push_back({protocol + " as the main PLC", std::move(own), main});
            continue;
        }
        // The same row again, its device made the main PLC (peers of its own), where it can be one.
        if (is_main_driver_type(protocol) && std::any_of(own->devices.begin(), own->devices.end(),
                        [&](const Json& d) { return d.value("device_id", std::string()) == protocol; })) {
            auto as_main = std::make_unique<ArrayPlant>();
            row->second(*as_main);
            Json main;
            Json devices = Json::array();
            for (const Json& d : as_main->devices) {
                if (d.value("device_id", std::string()) != protocol) devices.push_back(d);
                else main = Json{{"driver_type", protocol}, {"kwargs", DeviceIOManager::_connect_settings(d)}};
            }
            as_main->devices = devices;
            for (Json& t : as_main->tags)
                if (t.value("device_id", std::string()) == protocol) t.erase("device_id");
            plants.push_back({protocol + " as the main PLC", std::move(as_main), main});
        }
        add_to_shared_plant(*plants.front().plant, *own);
        kept.push_back(std::move(own));
    }
    for (Plant& p : plants) {
        SCOPED_TRACE(p.name);
        ArrayPlant& plant = *p.plant;
        // One display per array of numbers, bound to its last element.
        struct Shown {
            std::string id, bound, text;
        };
        std::vector<Shown> shown;
        Json widgets = Json::array();
        for (const ArrayExpect& e : plant.expected) {
            if (!number_list(e)) continue;
            const std::size_t last = e.list.size() - 1;
            char text[64];
            std::snprintf(text, sizeof text, "%.2f", e.list[last].get<double>());
            const int i = static_cast<int>(shown.size());
            shown.push_back({"d" + std::to_string(i), e.tag + "[" + std::to_string(last) + "]", text});
            widgets.push_back(Json{{"type", "NumericDisplay"}, {"widget_id", shown.back().id}, {"x", 20 + 250 * (i % 3)},
                                   {"y", 20 + 95 * (i / 3)}, {"w", 230}, {"h", 80}, {"tag_name", shown.back().bound},
                                   {"label", shown.back().bound}});
        }
        ASSERT_FALSE(shown.empty());
        ProjectState state = blank_project_state(nullptr, Json::array());
        state.screens = Json::array({one_screen(1, "Main", widgets)});
        Json doc = project_to_document(state);
        velquor::test::put_plant(doc, plant, p.main);
        const auto file = dir / ("elements_" + std::to_string(&p - plants.data()) + ".hmi");
        write_json_file(file, doc);
        open_as_the_studio_does(file, true);
        enter_run_mode();
        const auto box_of = [&](const std::string& id) -> QRect {
            for (HMIWidget* wd : w->_canvas->_widgets)
                if (wd->widget_id == id) return global_rect(wd).adjusted(6, 6, -6, -6);
            return {};
        };
        std::map<std::string, std::string> read;
        const auto all_shown = [&] {
            bool all = true;
            for (const Shown& s : shown) {
                if (read[s.id].find(s.text) != std::string::npos) continue;
                read[s.id] = screen_words(box_of(s.id));
                all = all && read[s.id].find(s.text) != std::string::npos;
            }
            return all;
        };
        wait_until(all_shown, std::chrono::seconds(30));
        for (const Shown& s : shown)
            EXPECT_NE(read[s.id].find(s.text), std::string::npos)
                << s.bound << " shows \"" << s.text << "\"; read \"" << read[s.id] << "\"";
        w->_shell.act_edit->setChecked(false);
        QTest::qWait(200);
    }
}

// Per protocol the Data Exchange window offers, a device the studio's Run mode connected: the peer
// that takes its link (a listener, a pty, or a device of its kind where the connect is an exchange)
// and the connection settings that reach it. The device is not polled: its link is all there is.
using LinkTaker = std::function<Json(std::vector<std::shared_ptr<void>>& peers, const std::filesystem::path& dir)>;
const std::map<std::string, LinkTaker>& link_takers() {
    static const auto listener = [](std::vector<std::shared_ptr<void>>& peers, const std::filesystem::path&) {
        auto l = std::make_shared<BlackHoleListener>();
        peers.push_back(l);
        return Json{{"host", "127.0.0.1"}, {"port", l->port()}};
    };
    static const auto line = [](std::vector<std::shared_ptr<void>>& peers, const std::filesystem::path& dir) {
        auto pty = std::make_shared<PtyPair>(dir);
        peers.push_back(pty);
        return Json{{"serial_port", pty->port()}, {"baudrate", 115200}};
    };
    static const std::map<std::string, LinkTaker> takers = {
        {"modbus_rtu", line},
        {"modbus_tcp", listener},
        {"raw_tcp", listener},
        {"ab_plc",
         [](std::vector<std::shared_ptr<void>>& peers, const std::filesystem::path&) {
             auto cip = std::make_shared<CipSimulator>();
             peers.push_back(cip);
             return Json{{"host", "127.0.0.1:" + std::to_string(cip->port())}};
         }},
        {"siemens",
         [](std::vector<std::shared_ptr<void>>& peers, const std::filesystem::path&) {
             // A Data Exchange S7 device is reached on port 102 only: of a loopback address
             // of this run's own.
             const unsigned pid = static_cast<unsigned>(::getpid());
             auto s7 = std::make_shared<S7Server>("127." + std::to_string(40 + pid % 200) + "." +
                                                  std::to_string((pid / 200) % 250 + 1) + ".7");
             peers.push_back(s7);
             return Json{{"host", s7->address()}, {"rack", 0}, {"slot", 1}};
         }},
        {"mitsubishi",
         [](std::vector<std::shared_ptr<void>>& peers, const std::filesystem::path&) {
             auto mc = std::make_shared<McSimulator>();
             peers.push_back(mc);
             return Json{{"host", "127.0.0.1"}, {"port", mc->port()}, {"series", "iQ-R (3E)"}};
         }},
        {"ethernet_ip",
         [](std::vector<std::shared_ptr<void>>& peers, const std::filesystem::path&) {
             auto cip = std::make_shared<CipSimulator>();
             peers.push_back(cip);
             return Json{{"host", "127.0.0.1:" + std::to_string(cip->port())}};
         }},
        {"pfeiffer_asi35", listener},
        {"raw_serial", line},
        {"ascii_tcp", [](std::vector<std::shared_ptr<void>>& peers, const std::filesystem::path& dir) {
             Json c = listener(peers, dir);
             c["mode"] = "client";
             return c;
         }},
        {"opcua",
         [](std::vector<std::shared_ptr<void>>& peers, const std::filesystem::path&) {
             std::string url;
             std::shared_ptr<NodePeer> server = start_on_free_port("opcua_driver_server.js", {"{pki}"}, url);
             peers.push_back(server);
             return Json{{"url", url}};
         }},
    };
    return takers;
}

// What the Data Exchange window shows of its current device: the action row's button and status
// as the widgets hold them and as the screen shows them, and the list's rows.
struct DeviceWindowView {
    std::string button, status, seen;
    std::vector<std::string> rows;
    bool drawn_live() const { return button == "Disconnect" || status != "Not connected"; }
};

// `read_screen`: the action row is also read off the screen (slow on a loaded machine).
DeviceWindowView view_of(DeviceIODialog& dlg, bool read_screen = true) {
    DeviceWindowView v;
    v.button = dlg._btn_connect->text().toStdString();
    v.status = dlg._lbl_status->text().toStdString();
    for (int r = 0; r < dlg._list->count(); ++r) v.rows.push_back(dlg._list->item(r)->text().toStdString());
    if (!read_screen) return v;
    QTest::qWait(150);
    const QRect row = global_rect(dlg._btn_connect).united(global_rect(dlg._lbl_status)).adjusted(-4, -4, 4, 4);
    v.seen = screen_words(row, 3.0);
    return v;
}

// The Data Exchange window, opened from its menu in Run mode on a device the run connected, loses
// the device in every way it can: another protocol chosen for it, and chosen back; renamed;
// removed; the project opened again. A device the window no longer has as it is connected is drawn
// as it is (not connected, or gone from the list), never "Connected" nor with a Disconnect button
// for a link that is not its own; one it still has stays drawn connected. For every protocol the
// window offers.
TEST_F(ProjectOnScreen, TheDataExchangeWindowNeverDrawsALostDeviceConnected) {
    if (!on_x11()) GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    for (const device_io::ProtocolEntry& entry : device_io::PROTOCOLS) {
        if (!entry.offered) continue;
        const std::string protocol(entry.key);
        SCOPED_TRACE(protocol);
        const auto taker = link_takers().find(protocol);
        ASSERT_NE(taker, link_takers().end()) << "no peer for the window's protocol \"" << protocol << "\"";
        const std::filesystem::path folder = dir / protocol;
        std::filesystem::create_directories(folder);
        std::vector<std::shared_ptr<void>> peers;
        const Json connection = taker->second(peers, folder);
        const std::string id = "dev_" + protocol;
        ProjectState state = blank_project_state(nullptr, Json::array());
        state.screens = Json::array({one_screen(1, "Main", Json::array())});
        state.plc_connection = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
        state.device_io_modules = Json::array({Json{{"device_id", id}, {"name", "Dev"}, {"protocol", protocol}, {"enabled", true},
                                                    {"interface", "Ethernet"}, {"poll_interval_ms", 200}, {"connection", connection},
                                                    {"process_bytes", Json::array()}, {"config_bytes", Json::array()}}});
        const auto file = folder / "plant.hmi";
        write_json_file(file, project_to_document(state));
        open_as_the_studio_does(file, true);
        enter_run_mode();
        DeviceIOManager& devices = *w->_device_io;
        ASSERT_TRUE(QTest::qWaitFor([&] { return devices.is_connected(id); }, 15000)) << devices.last_error(id);

        w->_shell.act_device_io->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->_exchange.dialog && w->_exchange.dialog->isVisible(); }, 5000));
        QPointer<DeviceIODialog> dlg = w->_exchange.dialog;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.data()));
        ScriptedPrompts scripted;
        dlg->prompts = scripted.prompts();
        const DeviceWindowView live = view_of(*dlg);
        ASSERT_EQ(live.button, "Disconnect") << live.status;
        ASSERT_NE(live.status, "Not connected");
        EXPECT_NE(live.seen.find("Disconnect"), std::string::npos) << "read \"" << live.seen << "\"";

        // Another protocol chosen for it: the live link is the old protocol's, not this device's.
        const auto other = std::find_if(device_io::PROTOCOLS.begin(), device_io::PROTOCOLS.end(),
                                        [&](const device_io::ProtocolEntry& e) { return e.offered && e.key != entry.key; });
        const auto position = [](const device_io::ProtocolEntry* e) { return static_cast<int>(e - device_io::PROTOCOLS.data()); };
        dlg->_cb_protocol->setCurrentIndex(position(&*other));
        {
            SCOPED_TRACE("its protocol changed to " + std::string(other->key));
            const DeviceWindowView v = view_of(*dlg);
            EXPECT_EQ(v.button, "Connect");
            EXPECT_EQ(v.status, "Not connected");
            ASSERT_EQ(v.rows.size(), 1u);
            EXPECT_EQ(v.rows[0].rfind("\u25CB", 0), 0u) << v.rows[0];
            EXPECT_EQ(v.seen.find("Disconnect"), std::string::npos) << "read \"" << v.seen << "\"";
            EXPECT_NE(v.seen.find("Not connected"), std::string::npos) << "read \"" << v.seen << "\"";
            EXPECT_TRUE(devices.is_connected(id)) << "choosing a protocol acted on the live link";
        }
        dlg->_cb_protocol->setCurrentIndex(position(&entry));
        {
            SCOPED_TRACE("its protocol chosen back");
            const DeviceWindowView v = view_of(*dlg, false);
            EXPECT_EQ(v.button, "Disconnect");
            EXPECT_NE(v.status, "Not connected");
        }

        // Renamed: the same device, still connected.
        scripted.texts = {QStringLiteral("Renamed")};
        dlg->_btn_rename->click();
        {
            SCOPED_TRACE("renamed");
            const DeviceWindowView v = view_of(*dlg, false);
            ASSERT_EQ(v.rows.size(), 1u);
            EXPECT_NE(v.rows[0].find("Renamed"), std::string::npos) << v.rows[0];
            EXPECT_EQ(v.button, "Disconnect");
            EXPECT_NE(v.status, "Not connected");
        }

        // Removed: gone from the list, and nothing live is shown of it.
        scripted.yes_no = {true};
        dlg->_btn_remove->click();
        {
            SCOPED_TRACE("removed");
            EXPECT_EQ(dlg->_btn_connect->text().toStdString(), "Connect");
            EXPECT_EQ(dlg->_lbl_status->text().toStdString(), "Not connected");
            const DeviceWindowView v = view_of(*dlg);
            EXPECT_TRUE(v.rows.empty());
            EXPECT_FALSE(v.drawn_live()) << v.button << " / " << v.status;
            EXPECT_EQ(v.seen.find("Disconnect"), std::string::npos) << "read \"" << v.seen << "\"";
            EXPECT_NE(v.seen.find("Not connected"), std::string::npos) << "read \"" << v.seen << "\"";
            EXPECT_FALSE(devices.is_connected(id));
            // Past the window's refresh tick as well.
            QTest::qWait(2300);
            const DeviceWindowView later = view_of(*dlg, false);
            EXPECT_FALSE(later.drawn_live()) << later.button << " / " << later.status;
        }

        // The project opened again: the window that showed its devices is gone with it.
        open_command_line_project(*w, file.string(), true);
        QTest::qWait(200);
        {
            SCOPED_TRACE("the project reloaded");
            EXPECT_TRUE(dlg.isNull() || !dlg->isVisible());
            EXPECT_TRUE(!w->_exchange.dialog);
        }
        w->_shell.act_edit->setChecked(false);
        QTest::qWait(200);
    }
}

// The unattended runtime, a program of its own on the same X11 screen.
TEST_F(ProjectOnScreen, TheRuntimeShowsTheActiveAlarmInItsFixedBanner) {
    if (!on_x11()) GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    // Only the runtime's window is on the screen.
    w.reset();
    QTest::qWait(100);
    // Its web viewer's port is taken: the runtime's log and its Run-mode overlay say so.
    BlackHoleListener taken;
    const auto file = save_plant(dir.path(), true, taken.port());
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(VELQUOR_RUNTIME_EXE, bin / "run_runtime");
    for (const char* d : {"local", "home", "xdg"}) std::filesystem::create_directories(dir / d);
    std::filesystem::permissions(dir / "xdg", std::filesystem::perms::owner_all);
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=xcb", std::string("DISPLAY=") + std::getenv("DISPLAY"),
                                          "LOCALAPPDATA=" + (dir / "local").string(), "HOME=" + (dir / "home").string(),
                                          "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                          "XDG_RUNTIME_DIR=" + (dir / "xdg").string()};
    ChildProcess runtime((bin / "run_runtime").string(), {file.string()}, env, dir / "stderr.txt");
    ASSERT_TRUE(runtime.started());
    ASSERT_TRUE(wait_until([&] { return read_file(bin / "error.log").find("Runtime in Run mode: ") != std::string::npos; },
                           std::chrono::seconds(120)))
        << read_file(bin / "error.log") << read_file(dir / "stderr.txt");
    // The whole screen is read: where the runtime's full-screen window puts its canvas is its own.
    const QRect whole = QGuiApplication::primaryScreen()->geometry();
    std::string words;
    const bool read = wait_until(
        [&] {
            words = screen_words(whole);
            for (const QRect& cell : high_alarm_cells()) words += " " + screen_words(cell, 4.0);
            return words.find("TANK HIGH") != std::string::npos;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(read) << "read \"" << words << "\"" << read_file(bin / "error.log");
    const bool said = wait_until(
        [&] {
            words = screen_words(whole);
            return words.find("Web Viewer failed to start") != std::string::npos;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(said) << "read \"" << words << "\"";
    EXPECT_NE(read_file(bin / "error.log").find("Web Viewer failed to start on port " + std::to_string(taken.port())),
              std::string::npos)
        << read_file(bin / "error.log");
}

}  // namespace
}  // namespace velquor::test
