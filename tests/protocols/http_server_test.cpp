#include "protocols/http_server.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "support/wait.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace velquor::protocols {
namespace {

HttpResponse ok(const HttpRequest&) { return HttpResponse{}; }

TEST(HttpServer, AProgramStartedWhileItRunsDoesNotKeepItsPortAfterStop) {
    HttpServerOptions options;
    options.workers = 0;
    auto server = std::make_unique<HttpServer>("127.0.0.1", 0, ok, options);
    server->start();
    const auto port = server->port();

    test::TempDir dir;
    test::ChildProcess child("/bin/sleep", {"30"}, {}, dir / "stderr.txt");
    ASSERT_TRUE(child.started());
    server.reset();

    // An inherited listener would still be listening in the child: binding again would fail.
    std::unique_ptr<HttpServer> again;
    EXPECT_NO_THROW(again = std::make_unique<HttpServer>("127.0.0.1", port, ok, options));
    EXPECT_TRUE(child.running());
}

TEST(HttpServer, AWebSocketThatStopsReadingIsDroppedOnceItsQueueOverflows) {
    std::mutex lock;
    WebSocketPtr opened;
    std::atomic<int> closed{0};
    HttpServerOptions options;
    options.workers = 0;
    options.io_threads = 1;
    options.websocket_path = "/ws";
    options.max_pending_frames = 8;
    options.websocket.on_open = [&](const WebSocketPtr& ws) {
        std::lock_guard g(lock);
        opened = ws;
    };
    options.websocket.on_close = [&](const WebSocketPtr&) { ++closed; };
    HttpServer server("127.0.0.1", 0, ok, options);
    server.start();

    // A client that shakes hands and then never reads.
    boost::asio::io_context io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> client(io);
    client.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
    client.handshake("127.0.0.1", "/ws");
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard g(lock);
        return opened != nullptr;
    }));

    // Frames far beyond what the socket buffers hold: writes stall, the queue fills, and the
    // connection ends while a write is still in flight.
    const std::string frame(256 * 1024, 'x');
    for (int i = 0; i < 200 && closed == 0; ++i) {
        std::lock_guard g(lock);
        opened->send_text(frame);
    }
    EXPECT_TRUE(test::wait_until([&] { return closed == 1; }));
    {
        std::lock_guard g(lock);
        opened->send_text("after the end");  // dropped, harmlessly
    }
    server.stop();
    EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace velquor::protocols
