// Cost of TagWebViewerService::publish on the calling (GUI) thread: it only records the value,
// encodes one update and queues it, whatever the number of browsers; the sends run on the
// server's thread. Browsers here are WebSocket clients on 127.0.0.1 that read everything; the
// loop publishes far faster than any panel does, so the counter "browsers" tells how many kept up
// (a browser whose queue overflows is dropped, as a stalled one would be).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "hmi/comms/web_viewer_server.h"

using namespace velquor;

namespace {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

// A browser that reads until the server closes the connection.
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
                buffer.consume(buffer.size());
            }
        });
    }
    ~Reader() { _thread.join(); }

private:
    boost::asio::io_context _io;
    beast::websocket::stream<tcp::socket> _ws;
    std::thread _thread;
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

}  // namespace

BENCHMARK_MAIN();
