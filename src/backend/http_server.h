#pragma once
// The label program's HTTP/1.1 server: the shared server core with the label program's settings.
// It runs the application's blocking handler for each request on a worker pool, so that a slow
// print or PLC read does not hold up the page's other calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "backend/http_types.h"
#include "protocols/http_server.h"

namespace velquor::backend {

using HttpHandler = protocols::HttpHandler;

class HttpServer : public protocols::HttpServer {
public:
    // Binds and listens at once; port 0 takes a port from the system. Throws boost::system::system_error
    // (a std::runtime_error) when the address cannot be bound. The handler must not throw (anything it throws becomes
    // a 500 answer) and is called on several worker threads at a time.
    HttpServer(const std::string& host, std::uint16_t port, HttpHandler handler, std::size_t workers = 16)
        : protocols::HttpServer(host, port, std::move(handler), options(workers)) {}

private:
    static protocols::HttpServerOptions options(std::size_t workers) {
        protocols::HttpServerOptions o;
        o.workers = workers == 0 ? 1 : workers;
        o.log_area = "vornel";
        return o;
    }
};

}  // namespace velquor::backend
