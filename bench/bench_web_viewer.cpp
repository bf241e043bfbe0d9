// Cost of TagWebViewerService::publish on the calling (GUI) thread: it only records the value,
// encodes it and hands it over, whatever the number of browsers; the sends run on the server's
// thread. Browsers here are WebSocket clients on 127.0.0.1 that read everything; the loop
// publishes far faster than any panel does, so the counter "browsers" tells how many kept up.
//
// BM_TwentyBrowsersAtTenThousandUpdatesASecond: 1,000 tags changing 10 times a second for 10 s
// to 20 browsers. Targets: all 20 kept (counter "browsers" 20, "stale_browsers" 0: each ends at
// the latest value of every tag) and the server's one thread under 100 % of a core
// ("server_cpu_pct"); "publish_cpu_pct" is the publishing (GUI) thread's share. "latency_p50_ms"
// and "latency_p99_ms": the age of the newest value each message carries when a browser has read
// it, over every message of every browser; target p99 under 30 ms.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "comms/servers/web_viewer_server.h"
#include "core/json_codec.h"
#include "bench_timing.h"

using namespace velquor;

using velquor::bench::named_thread_cpu_seconds;

namespace {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

// A browser that reads until the server closes the connection, counting the updates of "Marker".
class Reader {
public:
    explicit Reader(std::uint16_t port) : _ws(_io) {
        _ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        _ws.handshake("127.0.0.1", "/ws");
        _thread = std::thread([this] {
            beast::flat_buffer buffer;
            beast::error_code ec;
            while (!ec) {
                _ws.read(buffer, ec);
                if (beast::buffers_to_string(buffer.data()).find("\"Marker\"") != std::string::npos) ++_markers;
                buffer.consume(buffer.size());
            }
        });
    }
    ~Reader() { _thread.join(); }
    int markers() const { return _markers; }

private:
    boost::asio::io_context _io;
    beast::websocket::stream<tcp::socket> _ws;
    std::thread _thread;
    std::atomic<int> _markers{0};
};

Json initial_values(int tags) {
    Json values = Json::object();
    for (int i = 0; i < tags; ++i) values["Line1.Tag" + std::to_string(i)] = i * 0.5;
    return values;
}

void BM_PublishWhileStopped(benchmark::State& state) {
    TagWebViewerService viewer;
    int i = 0;
    for (auto _ : state) {
        viewer.publish("Line1.Tag" + std::to_string(i % 1000), i * 0.25);
        ++i;
    }
}
BENCHMARK(BM_PublishWhileStopped);

void BM_PublishToBrowsers(benchmark::State& state) {
    TagWebViewerService viewer;
    if (!viewer.start(initial_values(1000), 0, "127.0.0.1")) {
        state.SkipWithError(viewer.last_error().c_str());
        return;
    }
    std::vector<std::unique_ptr<Reader>> browsers;
    for (int b = 0; b < state.range(0); ++b) browsers.push_back(std::make_unique<Reader>(viewer.port()));
    while (viewer.client_count() < browsers.size()) std::this_thread::yield();
    int i = 0;
    for (auto _ : state) {
        viewer.publish("Line1.Tag" + std::to_string(i % 1000), i * 0.25);
        ++i;
    }
    state.counters["browsers"] = static_cast<double>(viewer.client_count());
    viewer.stop();  // closes the browsers, whose readers then end
}
BENCHMARK(BM_PublishToBrowsers)->Arg(0)->Arg(1)->Arg(5);

// When each update number was published, in steady-clock nanoseconds (0: not yet).
using PublishTimes = std::vector<std::atomic<std::int64_t>>;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A browser that reads everything and keeps the latest value of every tag, as the page does. It
// connects from `source` (127.0.0.x), one machine of several: one address holds only so many.
// With `published`, values are update numbers and it notes the age of each message's newest one.
class Mirror {
public:
    Mirror(std::uint16_t port, const std::string& source, const PublishTimes* published = nullptr)
        : _ws(_io), _published(published) {
        _ws.next_layer().open(tcp::v4());
        _ws.next_layer().bind(tcp::endpoint(boost::asio::ip::make_address(source), 0));
        _ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        _ws.handshake("127.0.0.1", "/ws");
        _thread = std::thread([this] {
            beast::flat_buffer buffer;
            beast::error_code ec;
            for (;;) {
                _ws.read(buffer, ec);
                if (ec) break;
                apply(json_loads(beast::buffers_to_string(buffer.data())));
                buffer.consume(buffer.size());
            }
            _open = false;
        });
    }
    ~Mirror() { _thread.join(); }
    bool open() const { return _open; }
    std::vector<float> ages_ms() const {
        std::lock_guard lock(_lock);
        return _ages_ms;
    }
    long messages() const { return _messages; }
    Json value(const std::string& tag) const {
        std::lock_guard lock(_lock);
        const auto it = _values.find(tag);
        return it == _values.end() ? Json() : it->second;
    }

private:
    void apply(const Json& m) {
        const std::int64_t read_at = now_ns();
        std::lock_guard lock(_lock);
        ++_messages;
        const std::string type = m.value("type", "");
        std::int64_t newest = -1;
        auto note = [&](const Json& value) {
            if (value.is_number_integer()) newest = std::max<std::int64_t>(newest, value.get<std::int64_t>());
        };
        if (type == "update") {
            _values[m["tag"].get<std::string>()] = m["value"];
            note(m["value"]);
        } else if (m.contains("tags")) {
            for (const auto& [tag, value] : m["tags"].items()) {
                _values[tag] = value;
                if (type == "updates") note(value);
            }
        }
        if (_published && newest >= 0 && newest < static_cast<std::int64_t>(_published->size())) {
            const std::int64_t at = (*_published)[static_cast<std::size_t>(newest)].load(std::memory_order_acquire);
            if (at > 0) _ages_ms.push_back(static_cast<float>(static_cast<double>(read_at - at) * 1e-6));
        }
    }

    boost::asio::io_context _io;
    beast::websocket::stream<tcp::socket> _ws;
    std::thread _thread;
    mutable std::mutex _lock;
    std::unordered_map<std::string, Json> _values;
    std::atomic<long> _messages{0};
    std::atomic<bool> _open{true};
    const PublishTimes* _published;
    std::vector<float> _ages_ms;
};

double this_thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_TwentyBrowsersAtTenThousandUpdatesASecond(benchmark::State& state) {
    constexpr int kTags = 1000;
    constexpr int kBrowsers = 20;
    constexpr int kPerMillisecond = 10;  // 10,000 updates a second
    constexpr auto kRun = std::chrono::seconds(10);
    TagWebViewerService viewer;
    if (!viewer.start(initial_values(kTags), 0, "127.0.0.1")) {
        state.SkipWithError(viewer.last_error().c_str());
        return;
    }
    // Update numbers start above the initial values (which are tag numbers), so that an initial
    // value is never taken for an update.
    constexpr long kFirst = kTags;
    PublishTimes published(static_cast<std::size_t>(kFirst + 12 * kPerMillisecond * 1000 *
                                                    std::chrono::duration_cast<std::chrono::seconds>(kRun).count()));
    std::vector<std::unique_ptr<Mirror>> browsers;
    for (int b = 0; b < kBrowsers; ++b)
        browsers.push_back(
            std::make_unique<Mirror>(viewer.port(), "127.0.0." + std::to_string(10 + b / 8), &published));
    while (viewer.client_count() < browsers.size()) std::this_thread::yield();
    std::vector<long> latest(kTags, 0);
    for (auto _ : state) {
        const double server0 = named_thread_cpu_seconds("web");
        const double publish0 = this_thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        long n = kFirst;
        // Paced in steps of 1 ms, catching up when a step was late, as value changes arrive.
        for (auto next = t0; next - t0 < kRun; next += std::chrono::milliseconds(1)) {
            std::this_thread::sleep_until(next);
            for (int k = 0; k < kPerMillisecond; ++k, ++n) {
                const int tag = static_cast<int>(n % kTags);
                latest[tag] = n;
                if (n < static_cast<long>(published.size()))
                    published[static_cast<std::size_t>(n)].store(now_ns(), std::memory_order_release);
                viewer.publish("Line1.Tag" + std::to_string(tag), n);
            }
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double server1 = named_thread_cpu_seconds("web");
        const double publish1 = this_thread_cpu_seconds();
        state.SetIterationTime(wall);
        state.counters["updates_per_s"] = static_cast<double>(n - kFirst) / wall;
        state.counters["server_cpu_pct"] = 100.0 * (server1 - server0) / wall;
        state.counters["publish_cpu_pct"] = 100.0 * (publish1 - publish0) / wall;
    }
    state.counters["browsers"] = static_cast<double>(viewer.client_count());
    // Every browser still connected ends at the latest value of every tag.
    auto stale = [&] {
        int count = 0;
        for (const auto& b : browsers) {
            bool current = b->open();
            for (int t = 0; current && t < kTags; ++t)
                current = b->value("Line1.Tag" + std::to_string(t)) == Json(latest[t]);
            count += current ? 0 : 1;
        }
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int stale_browsers = stale();
    while (stale_browsers > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stale_browsers = stale();
    }
    state.counters["stale_browsers"] = stale_browsers;
    long messages = 0;
    for (const auto& b : browsers) messages += b->messages();
    state.counters["messages_per_browser"] = static_cast<double>(messages) / kBrowsers;
    std::vector<float> ages;
    for (const auto& b : browsers) {
        const auto mine = b->ages_ms();
        ages.insert(ages.end(), mine.begin(), mine.end());
    }
    auto percentile = [&](double p) -> double {
        if (ages.empty()) return -1;
        const auto k = static_cast<std::size_t>(p * static_cast<double>(ages.size() - 1));
        std::nth_element(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(k), ages.end());
        return ages[k];
    };
    state.counters["latency_p50_ms"] = percentile(0.50);
    state.counters["latency_p99_ms"] = percentile(0.99);
    state.SetLabel(
        "targets: browsers 20, stale_browsers 0, server_cpu_pct < 100 (one thread), latency_p99_ms < 30");
    viewer.stop();
}
BENCHMARK(BM_TwentyBrowsersAtTenThousandUpdatesASecond)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Nine browsers that read and one that connected and then stopped reading (its socket stays open):
// publish must stay cheap (target under 5 us a call) and, once the nine have caught up, an update
// must reach all of them soon (counter "latency_ms", the worst of 20; target under 50 ms).
void BM_PublishWithAStalledBrowser(benchmark::State& state) {
    TagWebViewerService viewer;
    if (!viewer.start(initial_values(1000), 0, "127.0.0.1")) {
        state.SkipWithError(viewer.last_error().c_str());
        return;
    }
    boost::asio::io_context stalled_io;
    beast::websocket::stream<tcp::socket> stalled(stalled_io);
    stalled.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), viewer.port()));
    stalled.handshake("127.0.0.1", "/ws");
    std::vector<std::unique_ptr<Reader>> browsers;
    for (int b = 0; b < 9; ++b) browsers.push_back(std::make_unique<Reader>(viewer.port()));
    while (viewer.client_count() < 10) std::this_thread::yield();
    int i = 0;
    for (auto _ : state) {
        viewer.publish("Line1.Tag" + std::to_string(i % 1000), i * 0.25);
        ++i;
    }
    auto all_have = [&](int n) {
        for (const auto& b : browsers)
            if (b->markers() < n) return false;
        return true;
    };
    // A browser that fell behind by more than the server queues is dropped: then no marker comes.
    auto wait_for = [&](int n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!all_have(n))
            if (std::chrono::steady_clock::now() > deadline) return false;
        return true;
    };
    // Let the nine work off the backlog of the timed loop first.
    viewer.publish("Marker", 0);
    double worst = 0;
    bool arrived = wait_for(1);
    for (int m = 2; arrived && m <= 21; ++m) {
        const auto t0 = std::chrono::steady_clock::now();
        viewer.publish("Marker", m);
        arrived = wait_for(m);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!arrived) state.SkipWithError("a reading browser did not get the update");
    state.counters["latency_ms"] = worst;
    state.counters["browsers"] = static_cast<double>(viewer.client_count());
    viewer.stop();
}
// The stalled one stays connected throughout: what it does not take merges into its next message.
BENCHMARK(BM_PublishWithAStalledBrowser)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
