// Tag values under load, through the whole road from a driver's poll thread to the widgets: many
// tags on one address are read once a poll and each gets that one value, on the simulator and on
// a Modbus register of pymodbus; and a source far faster than the GUI thread costs intermediate
// values, never memory, and the screen ends on each tag's last value.
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "../main_window/main_window_test_support.h"
#include "comms/drivers/modbus_driver.h"
#include "comms/drivers/simulator.h"
#include "comms/poll_thread.h"
#include "peers/modbus_peer.h"
#include "support/test_log.h"
#include "session/tags/tag_io_test_support.h"

namespace velquor::test {
namespace {

using Clock = std::chrono::steady_clock;
using TagValuesUnderLoad = IsolatedSettings;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Probes for `count` tags named prefix0, prefix1 ..., all at `address`.
std::vector<ProbeWidget*> tags_on_one_address(MainWindow& w, const std::string& prefix, int count, const std::string& type,
                                              const std::string& address) {
    Json tags = Json::array();
    std::vector<ProbeWidget*> probes;
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        tags.push_back(tag(name, type, {{"plc_address", address}}));
        probes.push_back(place(w, 10 + (i % 10) * 64, 40 + (i / 10) * 34));
        probes.back()->tag_name = name;
    }
    w._project.tags = tags;
    return probes;
}

void subscribe_loaded_screen(MainWindow& w) {
    const auto all = w._canvas->all_tags();
    w._tag_io.router->subscribe_tags(std::vector<std::string>(all.begin(), all.end()));
}

TEST_F(TagValuesUnderLoad, HundredTagsOnOneSimulatorAddressGetOneValueEachPerPoll) {
    MainWindow w;
    const auto probes = tags_on_one_address(w, "Noise", 100, "REAL", "sim:random:0:100");
    auto sim = std::make_shared<SimulatorDriver>();
    ASSERT_TRUE(sim->connect());
    w._conn.driver = sim;
    const auto start = Clock::now();
    subscribe_loaded_screen(w);
    QTest::qWait(1500);
    sim->stop_polling();
    const double polled_s = seconds_since(start);
    QTest::qWait(400);  // the cycle under way and what waits for the GUI thread

    // A fresh random number each cycle, the same one for every tag: the address was evaluated
    // once per cycle, not once per tag.
    const std::vector<Json>& first = probes[0]->values;
    for (const ProbeWidget* p : probes) EXPECT_EQ(p->values, first) << p->tag_name;
    // The value handed over on subscribing, then one per 250 ms cycle.
    EXPECT_LE(static_cast<double>(first.size()), polled_s / 0.25 + 3) << polled_s;
    EXPECT_GE(first.size(), 3u);
    for (std::size_t i = 2; i < first.size(); ++i) EXPECT_NE(first[i], first[i - 1]);
}

// The FC lines of pymodbus's request log: one per request it answered.
int requests_in(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.rfind("FC ", 0) == 0 ? 1 : 0;
    return n;
}

TEST_F(TagValuesUnderLoad, HundredTagsOnOneModbusRegisterAreReadOnceAPollAndShareItsValue) {
    const auto log_path = dir.path() / "requests.log";
    PymodbusTcpPeer peer(0, "", log_path.string());
    MainWindow w;
    const auto probes = tags_on_one_address(w, "Level", 100, "INT", "HR:40001");
    auto plc = std::make_shared<ModbusDriver>();
    ASSERT_TRUE(plc->connect(Json{{"host", "127.0.0.1"}, {"port", peer.port()}})) << plc->last_error();
    w._conn.driver = plc;
    subscribe_loaded_screen(w);
    for (int v = 1; v <= 5; ++v) {
        peer.set("hr", 0, 11 * v);
        QTest::qWait(300);
    }
    plc->stop_polling();
    QTest::qWait(400);
    const int requests = requests_in(log_path);

    const std::vector<Json>& first = probes[0]->values;
    for (const ProbeWidget* p : probes) EXPECT_EQ(p->values, first) << p->tag_name;
    // One request per poll, and one value of it for each tag.
    EXPECT_GE(requests, 4);
    EXPECT_NEAR(static_cast<double>(first.size()), requests, 1.0);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), Json(55));
    plc->disconnect();
}

// A display that takes its time with each value, so that the GUI thread falls behind.
class SlowDisplay : public HMIWidget {
public:
    Json shown;
    void set_value(const Json& value) override {
        shown = value;
        const auto until = Clock::now() + std::chrono::microseconds(30);
        while (Clock::now() < until) {
        }
    }
};

// From its own thread, 100,000 values a second spread over the polled addresses, for `seconds`;
// each value is the running count of values sent.
class FloodDriver : public BaseDriver {
public:
    explicit FloodDriver(double seconds) : _seconds(seconds), _poll("comms.FloodDriver") {}
    ~FloodDriver() override { stop_polling(); }

    std::string_view driver_class_name() const override { return "FloodDriver"; }
    ArrayLayout array_layout(const std::string&, std::string_view, std::int64_t) const override { return whole_array_layout(); }
    bool connect(const Json&) override { return true; }
    void disconnect() override { stop_polling(); }
    std::optional<Json> read_tag(const std::string&) override { return std::nullopt; }
    void write_tag(const std::string&, const Json&) override {}
    using BaseDriver::start_polling;
    void start_polling(const std::vector<std::string>& tags, int) override {
        _poll.stop_and_wait(std::chrono::seconds(5));
        _poll.start([this, polled = _distinct_addresses(tags)](std::stop_token stop) {
            const auto start = Clock::now();
            const auto end = start + std::chrono::duration<double>(_seconds);
            std::int64_t n = 0;
            for (int burst = 1; !stop.stop_requested() && Clock::now() < end; ++burst) {
                for (int k = 0; k < 1000; ++k, ++n) _notify(polled[static_cast<std::size_t>(n) % polled.size()], Json(n));
                std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * burst));
            }
            {
                std::lock_guard lock(_mutex);
                for (std::size_t j = 0; j < polled.size() && static_cast<std::int64_t>(j) < n; ++j)
                    _last_sent[polled[j]] = n - 1 - (n - 1 - static_cast<std::int64_t>(j)) % static_cast<std::int64_t>(polled.size());
            }
            done = true;
        });
    }
    void stop_polling() override {
        _poll.request_stop();
        _poll.stop_and_wait(std::chrono::seconds(5));
    }

    // The last value sent to `address`, once done.
    std::optional<std::int64_t> last_sent(const std::string& address) const {
        std::lock_guard lock(_mutex);
        const auto it = _last_sent.find(address);
        return it == _last_sent.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
    }

    std::atomic<bool> done{false};

private:
    double _seconds;
    mutable std::mutex _mutex;
    std::map<std::string, std::int64_t> _last_sent;
    PollThread _poll;
};

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(TagValuesUnderLoad, ASourceFarFasterThanTheGuiThreadKeepsMemoryFlatAndEndsOnEachTagsLastValue) {
    constexpr int kTags = 100;
    LogCapture log;
    MainWindow w;
    Json tags = Json::array();
    std::vector<SlowDisplay*> displays;
    for (int i = 0; i < kTags; ++i) {
        const std::string name = "Fast" + std::to_string(i);
        tags.push_back(tag(name, "DINT", {{"plc_address", "F" + std::to_string(i)}}));
        auto* d = new SlowDisplay;
        d->tag_name = name;
        d->resize(60, 30);
        w._canvas->add_widget(d, QPoint(10 + (i % 10) * 64, 40 + (i / 10) * 34));
        displays.push_back(d);
    }
    w._project.tags = tags;
    auto flood = std::make_shared<FloodDriver>(10.0);
    w._conn.driver = flood;
    const auto start = Clock::now();
    subscribe_loaded_screen(w);

    // Memory is measured from 1 s on, when the backlog has long reached its bound.
    std::size_t baseline = 0, peak = 0;
    bool dropped_some = false;
    while (!flood->done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        dropped_some = dropped_some || w._tag_io.value_inbox->dropped() > 0;
        if (seconds_since(start) < 1.0) continue;
        const std::size_t rss = resident_bytes();
        if (baseline == 0) baseline = rss;
        peak = std::max(peak, rss);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return w._tag_io.value_inbox->waiting() == 0; }, 60000));
    QCoreApplication::processEvents();

    EXPECT_TRUE(dropped_some) << "the source was not faster than the GUI thread";
    ASSERT_GT(baseline, 0u);
    // Unbounded queueing grows by hundreds of megabytes here; the bound holds it within noise.
    // (AddressSanitizer keeps freed blocks in its quarantine, up to 256 MiB: resident memory
    // says nothing about the queue there.)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peak - baseline, std::size_t{48} << 20) << "from " << (baseline >> 20) << " MiB to " << (peak >> 20) << " MiB";
#endif
    for (int i = 0; i < kTags; ++i) {
        const auto last = flood->last_sent("F" + std::to_string(i));
        ASSERT_TRUE(last.has_value()) << i;
        EXPECT_EQ(displays[static_cast<std::size_t>(i)]->shown, Json(*last)) << displays[static_cast<std::size_t>(i)]->tag_name;
    }
    EXPECT_EQ(log.count("velquor.tags", "WARNING", "dropped"), 1);
    flood->stop_polling();
}

}  // namespace
}  // namespace velquor::test
