#include "protocols/http_server.h"

#include <memory>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velquor::protocols
