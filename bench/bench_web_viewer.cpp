// Cost of TagWebViewerService::publish on the calling (GUI) thread: it only records the value,
// encodes one update and queues it, whatever the number of browsers; the sends run on the
// server's thread. Browsers here are WebSocket clients on 127.0.0.1 that read everything; the
// loop publishes far faster than any panel does, so the counter "browsers" tells how many kept up
// (a browser whose queue overflows is dropped, as a stalled one would be).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "comms/servers/web_viewer_server.h"

using namespace velquor;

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
// Fewer updates than a browser's queue holds, so the stalled one stays connected throughout.
BENCHMARK(BM_PublishWithAStalledBrowser)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
