// The main window's side of tag routing: driver values reach the bound widgets on the GUI thread,
// widget and logic writes reach the driver and the screen, the write wiring, and disconnect.
#include <QTest>
#include <gtest/gtest.h>

#include "../main_window/main_window_test_support.h"
#include "hmi/canvas/dialog_popup.h"
#include "comms/drivers/simulator.h"
#include "comms/drivers/soft_plc_driver.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "session/access/security.h"
#include "session/tags/tag_io_test_support.h"
#include "tag_io_widgets.h"

namespace velquor::test {
using namespace tagio;
}

namespace velquor::test {
namespace {

using Writes = std::vector<std::pair<std::string, Json>>;

template <class W> W* put(MainWindow& w, const std::string& tag_name, int x = 40) {
    auto* p = new W;
    p->resize(60, 30);
    p->tag_name = tag_name;
    w._canvas->add_widget(p, QPoint(x, 40));
    return p;
}

void subscribe_screen(MainWindow& w) {
    const auto all = w._canvas->all_tags();
    w._tag_io.router->subscribe_tags(std::vector<std::string>(all.begin(), all.end()));
}

using MainWindowTagIo = IsolatedSettings;

// A driver whose peer answers at once: its writes are made on the caller's thread, so what a
// write changes can be checked as soon as it returns.
struct InstantDriver : FakeDriver {
    bool waits_on_peer() const override { return false; }
};

TEST_F(MainWindowTagIo, PolledValueReachesTheBoundWidgetOnTheGuiThread) {
    MainWindow w;
    auto* probe = put<ThreadProbe>(w, "Speed");
    w._project.tags = Json::array({tag("Speed", "DINT", {{"plc_address", "HR:1"}})});
    auto fake = std::make_shared<InstantDriver>();
    fake->set_value("HR:1", 42);
    w._conn.driver = fake;
    subscribe_screen(w);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe->values.empty(); }, 5000));
    EXPECT_EQ(probe->values.back(), Json(42));
    for (QThread* t : probe->threads) EXPECT_EQ(t, w.thread());
    EXPECT_EQ(w._tag_value_cache.at("Speed"), Json(42));
    EXPECT_EQ(w.published().tag_value("Speed"), Json(42));
    fake->stop_polling();
}

TEST_F(MainWindowTagIo, WidgetWriteReachesTheDriverAndTheScreenBeforeAnyPoll) {
    MainWindow w;
    auto* button = put<PushButton>(w, "Speed");
    auto* display = put<ProbeWidget>(w, "Speed", 140);
    auto* chart = put<TrendChart>(w, "Speed", 240);
    auto* master = new PushButton(w._canvas);
    w._canvas->_master_widgets.push_back(master);
    w._project.tags = Json::array({tag("Speed", "DINT", {{"plc_address", "HR:1"}})});
    auto fake = std::make_shared<InstantDriver>();
    w._conn.driver = fake;

    w._tag_io.disconnect_write_signals();  // nothing wired yet: no harm
    w._tag_io.connect_write_signals();
    w._tag_io.connect_write_signals();
    emit button->write_tag("Speed", 12.7);
    EXPECT_EQ(fake->written(), (Writes{{"HR:1", 12}}));
    ASSERT_FALSE(display->values.empty());
    EXPECT_EQ(display->values.back(), Json(12));

    emit master->write_tag("Speed", "7");
    emit chart->write_tag("Speed", 99);  // a class the main canvas does not wire
    EXPECT_EQ(fake->written(), (Writes{{"HR:1", 12}, {"HR:1", 7}}));

    // Disconnect: no more writes reach anything, the driver is ended and let go.
    w._conn.on_disconnect();
    emit button->write_tag("Speed", 1);
    EXPECT_EQ(fake->written().size(), 2u);
    EXPECT_EQ(fake->disconnects.load(), 1);
    EXPECT_EQ(w._conn.driver, nullptr);
    w._conn.on_disconnect();  // twice is harmless
}

TEST_F(MainWindowTagIo, BitTagsFanOutAndLogicWritesTakeTheSameRoute) {
    MainWindow w;
    auto* b0 = put<ProbeWidget>(w, "W.B0");
    auto* b1 = put<ProbeWidget>(w, "W.B1", 140);
    auto* b2 = put<ProbeWidget>(w, "W.B2", 240);
    w._project.tags =
        Json::array({tag("W", "INT", {{"plc_address", "MW0"}}), bit("W.B0", "W", 0), bit("W.B1", "W", 1), bit("W.B2", "W", 2)});
    auto fake = std::make_shared<InstantDriver>();
    fake->set_value("MW0", 5);
    w._conn.driver = fake;
    subscribe_screen(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b2->values.empty(); }, 5000));
    fake->stop_polling();
    QCoreApplication::processEvents();
    EXPECT_EQ(b0->values.back(), Json(true));
    EXPECT_EQ(b1->values.back(), Json(false));
    EXPECT_EQ(b2->values.back(), Json(true));

    w._tag_io.router->logic_write_tag("W.B1", true);
    EXPECT_EQ(fake->written(), (Writes{{"MW0", 7}}));
    EXPECT_EQ(b1->values.back(), Json(true));
    EXPECT_EQ(w._tag_value_cache.at("W"), Json(7));
}

TEST_F(MainWindowTagIo, SimulatorValuesAndWritesRoundTrip) {
    MainWindow w;
    auto* button = put<PushButton>(w, "Level");
    auto* display = put<ProbeWidget>(w, "Level", 140);
    w._project.tags = Json::array({tag("Level", "REAL", {{"plc_address", "D100"}})});
    auto sim = std::make_shared<SimulatorDriver>();
    ASSERT_TRUE(sim->connect());
    sim->write_tag("D100", 3.5);
    w._conn.driver = sim;
    // The simulator hands a new subscriber its value at once, on this thread.
    subscribe_screen(w);
    ASSERT_FALSE(display->values.empty());
    EXPECT_EQ(display->values.back(), Json(3.5));

    w._tag_io.connect_write_signals();
    emit button->write_tag("Level", "4");
    EXPECT_EQ(sim->read_tag("D100"), Json(4.0));
    EXPECT_EQ(display->values.back(), Json(4.0));
    w._conn.on_disconnect();
}

TEST_F(MainWindowTagIo, OutsideClientWritesArriveThroughTheirSignals) {
    MainWindow w;
    auto* display = put<ProbeWidget>(w, "Speed");
    auto fake = std::make_shared<InstantDriver>();
    w._conn.driver = fake;
    emit w._opcua_write_received("Speed", 3);
    emit w._label_tag_write_requested("Speed", 4);
    EXPECT_EQ(fake->written(), (Writes{{"Speed", 3}, {"Speed", 4}}));
    EXPECT_EQ(display->values.back(), Json(4));
}

TEST_F(MainWindowTagIo, TagListChangeMarksUnsavedAndRereadsBitTags) {
    MainWindow w;
    w._on_tag_received("W.B1", 2);
    EXPECT_EQ(w._tag_value_cache.at("W.B1"), Json(2));
    w._project.tags.push_back(bit("W.B1", "W", 1));
    w._on_tag_list_changed();
    w._on_tag_list_changed();
    EXPECT_TRUE(w._unsaved);
    EXPECT_EQ(w.windowTitle().count(QLatin1Char('*')), 1);
    w._on_tag_received("W.B1", 2);
    EXPECT_EQ(w._tag_value_cache.at("W.B1"), Json(true));
}

}  // namespace
}  // namespace velquor::test

namespace velquor::test {
namespace {

TEST_F(MainWindowTagIo, RunEntryWiresWritesAndPropertyEditsSubscribeNewTags) {
    MainWindow w;
    auto* button = put<PushButton>(w, "A");
    auto fake = std::make_shared<InstantDriver>();
    w._conn.driver = fake;
    subscribe_screen(w);
    const int starts = fake->start_calls.load();

    w._on_properties_changed();  // nothing newly bound: the main polling is left alone
    EXPECT_EQ(fake->start_calls.load(), starts);
    button->tag_name = "B";
    w._on_properties_changed();
    EXPECT_EQ(fake->start_calls.load(), starts + 1);
    EXPECT_EQ(fake->polled_tags(), (std::vector<std::string>{"A", "B"}));
    fake->stop_polling();

    emit button->write_tag("B", 1);
    EXPECT_TRUE(fake->written().empty());  // Edit mode: not wired
    w._shell.act_edit->setChecked(true);
    // Run mode shows the screen anew from its record.
    ASSERT_EQ(w._canvas->_widgets.size(), 1u);
    HMIWidget* shown = w._canvas->_widgets.front();
    ASSERT_TRUE(QMetaObject::invokeMethod(shown, "write_tag", Qt::DirectConnection, Q_ARG(QString, "B"),
                                          Q_ARG(velquor::Json, Json(1))));
    EXPECT_EQ(fake->written(), (Writes{{"B", 1}}));
}

}  // namespace
}  // namespace velquor::test

namespace velquor::test {
namespace {

// A trigger that writes another tag while the simulator delivers the first one on this thread:
// the nested write and its own delivery complete inside the outer one.
TEST_F(MainWindowTagIo, WriteFromInsideADeliveryCompletes) {
    MainWindow w;
    auto* a = put<ProbeWidget>(w, "A");
    auto* b = put<ProbeWidget>(w, "B", 140);
    auto sim = std::make_shared<SimulatorDriver>();
    ASSERT_TRUE(sim->connect());
    w._conn.driver = sim;
    subscribe_screen(w);
    w._tag_io.router->set_consumer(TagConsumer::DataTransfers, [&](const std::string& name, const Json& v) {
        if (name == "A" && w._tag_value_cache["B"] != v) w._on_widget_write("B", v);
    });
    w._on_widget_write("A", 5);
    EXPECT_EQ(sim->read_tag("B"), Json(5));
    EXPECT_EQ(a->values.back(), Json(5));
    EXPECT_EQ(b->values.back(), Json(5));
    w._conn.on_disconnect();
}

}  // namespace
}  // namespace velquor::test

namespace velquor::test {
namespace {

TEST_F(MainWindowTagIo, ScreenNavigationFromButtonsWritesAndPollsReachesTheScreens) {
    MainWindow w;
    w._project.screens = Json::array();
    for (int id = 1; id <= 4; ++id)
        w._project.screens.push_back(Json{{"screen_id", id}, {"name", "S" + std::to_string(id)}, {"canvas", Json::object()}});
    w._refresh_shell_panels();
    w._project.screen_nav_tag = "Nav";
    auto* button = put<PushButton>(w, "");
    w._tag_io.connect_write_signals();
    emit button->navigate_screen(4);  // the button goes with its screen
    EXPECT_EQ(w._current_screen, 3);
    w._on_widget_write("Nav", "2.9");
    EXPECT_EQ(w._current_screen, 1);
    w._on_tag_received("Nav", 3);
    EXPECT_EQ(w._current_screen, 2);

    MainWindow plain;
    plain._project.screen_nav_tag = "Nav";
    plain._on_widget_write("Nav", 2);  // no such screen
    EXPECT_EQ(plain._tag_value_cache.at("Nav"), Json(2));
    EXPECT_EQ(plain._current_screen, 0);
}

TEST_F(MainWindowTagIo, OpenPopupsReceiveValuesAfterTheScreenInOpeningOrder) {
    MainWindow w;
    auto* on_screen = put<ProbeWidget>(w, "T");
    DialogPopup first(Json{{"dialog_id", 7}}), second(Json{{"dialog_id", 3}});
    auto* p1 = new ProbeWidget;
    p1->tag_name = "T";
    first.canvas->add_widget(p1, QPoint(40, 40));
    auto* p2 = new ProbeWidget;
    p2->tag_name = "T";
    second.canvas->add_widget(p2, QPoint(40, 40));
    w._popups.open_popups = {{7, &first}, {3, &second}};
    w._conn.driver = std::make_shared<InstantDriver>();
    subscribe_screen(w);
    w._on_tag_received("T", 1);
    w._on_widget_write("T", 2);
    EXPECT_EQ(on_screen->values, (std::vector<Json>{1, 2}));
    EXPECT_EQ(p1->values, (std::vector<Json>{1, 2}));
    EXPECT_EQ(p2->values, (std::vector<Json>{1, 2}));
    w._popups.open_popups.clear();
}

}  // namespace
}  // namespace velquor::test

namespace velquor::test {
namespace {

TEST_F(MainWindowTagIo, SoftPlcAnnouncementsAreReReadOnTheGuiThread) {
    MainWindow w;
    auto* display = put<ThreadProbe>(w, "Level");
    w._project.tags = Json::array({tag("Level", "INT", {{"plc_address", "%MW1"}})});
    auto plc = std::make_shared<SoftPlcDriver>();
    ASSERT_TRUE(plc->connect());
    plc->write_tag("%MW1", 11);
    w._conn.driver = plc;
    subscribe_screen(w);
    // The announcement comes from the poll thread; the value shown is the one read on delivery.
    plc->write_tag("%MW1", 12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !display->values.empty() && display->values.back() == Json(12); }, 5000));
    for (QThread* t : display->threads) EXPECT_EQ(t, w.thread());
    w._conn.on_disconnect();
}

TEST_F(MainWindowTagIo, LabelBridgeWriteFromAnotherThreadIsQueued) {
    MainWindow w;
    auto* display = put<ThreadProbe>(w, "Count");
    auto fake = std::make_shared<InstantDriver>();
    w._conn.driver = fake;
    std::thread bridge([&] { emit w._label_tag_write_requested("Count", 3); });
    bridge.join();
    EXPECT_TRUE(fake->written().empty());  // not yet: delivered by the event loop
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fake->written().empty(); }, 5000));
    EXPECT_EQ(fake->written(), (Writes{{"Count", 3}}));
    ASSERT_EQ(display->threads.size(), 1u);
    EXPECT_EQ(display->threads[0], w.thread());
}

}  // namespace
}  // namespace velquor::test

namespace velquor::test {
namespace {

// A screen switched to in Run mode polls its tags, wires its widgets' writes, and is refused when
// the logged-in group may not view it.
TEST_F(MainWindowTagIo, RunModeScreenSwitchSubscribesWiresAndChecksAccess) {
    MainWindow w;
    auto prompter = std::make_unique<ScriptedPrompter>();
    ScriptedPrompter* prompts = prompter.get();
    w._mode.prompter = std::move(prompter);
    put<PushButton>(w, "A");
    w._add_screen();
    put<PushButton>(w, "B");
    w._add_screen();
    put<PushButton>(w, "C");
    w._project.screens[2]["allowed_groups"] = Json::array({"Admins"});
    w._switch_screen(0);
    auto fake = std::make_shared<InstantDriver>();
    w._conn.driver = fake;

    w._shell.act_edit->setChecked(true);
    ASSERT_EQ(w._current_screen, 0);
    w._switch_screen(1);
    ASSERT_EQ(w._current_screen, 1);
    const std::vector<std::string> polled = fake->polled_tags();
    EXPECT_NE(std::find(polled.begin(), polled.end(), "B"), polled.end()) << "the new screen's tag is polled";
    fake->stop_polling();
    ASSERT_EQ(w._canvas->_widgets.size(), 1u);
    ASSERT_TRUE(QMetaObject::invokeMethod(w._canvas->_widgets.front(), "write_tag", Qt::DirectConnection,
                                          Q_ARG(QString, "B"), Q_ARG(velquor::Json, Json(1))));
    EXPECT_EQ(fake->written(), (Writes{{"B", 1}}));

    // Security is on for this session (as after a login): an operator may not open the Admins' screen.
    set_security_enabled(true);
    set_current_session("op", "Operators");
    w._switch_screen(2);
    EXPECT_EQ(w._current_screen, 1);
    ASSERT_FALSE(prompts->calls.empty());
    EXPECT_EQ(prompts->calls.back(), "warning:Access Denied:Your user group is not authorized to view \"Screen 3\".");
    set_current_session("boss", "Admins");
    w._switch_screen(2);
    EXPECT_EQ(w._current_screen, 2);

    w._shell.act_edit->setChecked(false);
    clear_current_session();
    set_security_enabled(false);
    // Edit mode checks nobody's rights.
    w._switch_screen(1);
    w._project.screens[1]["allowed_groups"] = Json::array({"Admins"});
    w._switch_screen(2);
    EXPECT_EQ(w._current_screen, 2);
}

}  // namespace
}  // namespace velquor::test
