#pragma once
// The label program's HTTP/1.1 server: listens on one loopback address, reads requests with
// keep-alive, and runs the application's blocking handler for each request on a worker pool, so
// that a slow print or PLC read does not hold up the page's other calls.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backend/http_types.h"

namespace velquor::backend {

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
public:
    // Largest request body taken; a larger one is answered 413 and the connection closed.
    static constexpr std::size_t MAX_BODY_BYTES = 32u << 20;

    // Binds and listens at once; port 0 takes a port from the system. Throws std::system_error
    // when the address cannot be bound. The handler must not throw (anything it throws becomes
    // a 500 answer) and is called on several worker threads at a time.
    HttpServer(const std::string& host, std::uint16_t port, HttpHandler handler, std::size_t workers = 16);
    // Stops serving and waits for handlers that are running.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    // Starts accepting on threads of the server's own; returns at once.
    void start();
    // Closes the listener and every connection; waits for handlers that are running.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace velquor::backend
