#pragma once
// The label program's HTTP/1.1 server: the shared server core with the label program's settings.
// It runs the application's blocking handler for each request on a worker pool, so that a slow
// print or PLC read does not hold up the page's other calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "backend/api.h"
#include "backend/http_types.h"
#include "protocols/http_server.h"

namespace velquor::backend {

using HttpHandler = protocols::HttpHandler;

class HttpServer : public protocols::HttpServer {
public:
    // Serves `api`, which must outlive the server: its header checks run as soon as a request's
    // header is in, so that a refused request's body is never read, and its handler runs on
    // several worker threads at a time. Binds and listens at once; port 0 takes a port from the
    // system. Throws boost::system::system_error (a std::runtime_error) when the address cannot be
    // bound.
    HttpServer(const std::string& host, std::uint16_t port, VornelApi& api, std::size_t workers = 16)
        : protocols::HttpServer(
              host, port, [&api](const HttpRequest& r) { return api.handle(r); }, options(api, workers)) {}

private:
    static protocols::HttpServerOptions options(VornelApi& api, std::size_t workers) {
        protocols::HttpServerOptions o;
        o.workers = workers == 0 ? 1 : workers;
        o.log_area = "vornel";
        o.head_check = [&api](const HttpRequest& r) { return api.check_head(r); };
        return o;
    }
};

}  // namespace velquor::backend
