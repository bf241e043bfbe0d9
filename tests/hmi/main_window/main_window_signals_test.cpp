// The window's cross-thread signals and the values it publishes for other threads.
#include <atomic>
#include <thread>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include "comms/base_driver.h"
#include "main_window_test_support.h"

using namespace velquor;
using velquor::test::IsolatedSettings;

using MainWindowSignals = IsolatedSettings;

namespace {
// Emits on a worker thread and waits for the receiver, which must run on the GUI thread with
// the arguments intact.
template <typename Emit>
void deliver_from_worker(Emit emit_on_worker, const std::function<bool()>& received) {
    std::thread worker(emit_on_worker);
    worker.join();
    // Queued: nothing has run before the event loop turns.
    EXPECT_FALSE(received());
    QTRY_VERIFY_WITH_TIMEOUT(received(), 2000);
}
}  // namespace

TEST_F(MainWindowSignals, EveryQueuedSignalDeliversOnTheGuiThread) {
    MainWindow w;
    QThread* gui = QThread::currentThread();
    std::vector<std::string> log;
    bool all_on_gui = true;
    auto note = [&](std::string what) {
        all_on_gui = all_on_gui && QThread::currentThread() == gui;
        log.push_back(std::move(what));
    };
    QObject::connect(&w, &MainWindow::_tag_value_received, &w, [&](const QString& n, const Json& v) {
        note("tag " + to_std(n) + "=" + v.dump());
    });
    QObject::connect(&w, &MainWindow::_soft_plc_tag_changed, &w, [&](const QString& n, const QString& a) {
        note("soft " + to_std(n) + "@" + to_std(a));
    });
    QObject::connect(&w, &MainWindow::_opcua_write_received, &w, [&](const QString& n, const Json& v) {
        note("opcua " + to_std(n) + "=" + v.dump());
    });
    QObject::connect(&w, &MainWindow::_label_tag_write_requested, &w, [&](const QString& n, const Json& v) {
        note("label " + to_std(n) + "=" + v.dump());
    });
    QObject::connect(&w, &MainWindow::_label_tag_subscribe_requested, &w, [&](const QStringList& names) {
        note("subscribe " + to_std(names.join(",")));
    });
    QObject::connect(&w, &MainWindow::_label_project_assign_requested, &w, [&](const Json& p) { note("assign " + p.dump()); });
    QObject::connect(&w, &MainWindow::_driver_connection_changed, &w, [&](bool c) { note(c ? "conn 1" : "conn 0"); });
    QObject::connect(&w, &MainWindow::_device_reconnect_finished, &w, [&](const Json& m) { note("reconn " + m.dump()); });
    QObject::connect(&w, &MainWindow::_device_connect_all_finished, &w, [&](const Json& m) { note("all " + m.dump()); });
    QObject::connect(&w, &MainWindow::_plc_initial_read_finished, &w,
            [&](std::shared_ptr<BaseDriver> d, const Json& m) { note(std::string(d ? "drv " : "nodrv ") + m.dump()); });
    QObject::connect(&w, &MainWindow::_device_initial_values_ready, &w, [&](const Json& m) { note("init " + m.dump()); });
    QObject::connect(&w, &MainWindow::_ai_usage_changed, &w, [&] { note("ai"); });

    deliver_from_worker(
        [&] {
            emit w._tag_value_received("Tank.Level", Json(42.5));
            emit w._soft_plc_tag_changed("Pump", "%MW10");
            emit w._opcua_write_received("Setpoint", Json(7));
            emit w._label_tag_write_requested("Batch", Json("B-17 \u00e9"));
            emit w._label_tag_subscribe_requested(QStringList{"A", "B"});
            emit w._label_project_assign_requested(Json{{"name", "L1"}});
            emit w._driver_connection_changed(true);
            emit w._device_reconnect_finished(Json{{"dev1", true}});
            emit w._device_connect_all_finished(Json{{"dev2", "timeout"}});
            emit w._plc_initial_read_finished(nullptr, Json{{"T", 1}});
            emit w._device_initial_values_ready(Json{{"U", false}});
            emit w._ai_usage_changed();
        },
        [&] { return log.size() == 12; });
    EXPECT_TRUE(all_on_gui);
    // In emission order, each with its arguments.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "tag Tank.Level=42.5", "soft Pump@%MW10", "opcua Setpoint=7", "label Batch=\"B-17 \u00e9\"",
                       "subscribe A,B", "assign {\"name\":\"L1\"}", "conn 1", "reconn {\"dev1\":true}",
                       "all {\"dev2\":\"timeout\"}", "nodrv {\"T\":1}", "init {\"U\":false}", "ai"}));
}

TEST_F(MainWindowSignals, AnEmissionOnTheGuiThreadRunsAtOnce) {
    MainWindow w;
    bool got = false;
    QObject::connect(&w, &MainWindow::_driver_connection_changed, &w, [&](bool) { got = true; });
    emit w._driver_connection_changed(false);
    EXPECT_TRUE(got);
}

// Other threads read the cache, the tag list and the label state only through published copies.
TEST_F(MainWindowSignals, PublishedValuesAreReadSafelyFromAnotherThread) {
    MainWindow w;
    EXPECT_EQ(w.published().available_tags(), Json::array());
    EXPECT_FALSE(w.published().tag_value("Count").has_value());

    std::atomic<bool> stop{false};
    std::atomic<long long> last_seen{-1};
    std::atomic<bool> went_back{false};
    std::atomic<bool> bad_list{false};
    std::thread reader([&] {
        while (!stop) {
            if (auto v = w.published().tag_value("Count")) {
                const long long n = v->get<long long>();
                if (n < last_seen) went_back = true;
                last_seen = n;
            }
            const Json tags = w.published().available_tags();
            if (!tags.is_array()) bad_list = true;
            for (const Json& t : tags)
                if (!t.contains("name")) bad_list = true;
            (void)w.published().label_state();
        }
    });
    for (long long i = 0; i < 2000; ++i) {
        w._set_cached_tag_value("Count", Json(i));
        if (i % 100 == 0) {
            w._project.tags.push_back(Json{{"name", "T" + std::to_string(i)}, {"data_type", "INT"}});
            w._publish_available_tags();
            w._publish_label_state(Json{{"print_count", i}});
        }
    }
    stop = true;
    reader.join();
    EXPECT_FALSE(went_back);
    EXPECT_FALSE(bad_list);
    EXPECT_EQ(w.published().tag_value("Count"), Json(1999));
    EXPECT_EQ(w._tag_value_cache.at("Count"), Json(1999));
    EXPECT_EQ(w.published().available_tags().size(), 20u);
    EXPECT_EQ(w.published().label_state()["print_count"], 1900);
    // The published list is a copy: later edits of the project list stay unseen until published.
    w._project.tags.clear();
    EXPECT_EQ(w.published().available_tags().size(), 20u);
}
