#pragma once
// The HTTP/1.1 server of the label program's API and of the studio's label bridge: listens on one
// loopback address, reads requests with keep-alive, and runs the application's blocking handler
// for each request on a worker pool, so that a slow print or PLC read does not hold up the other
// calls.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocols/http_types.h"

namespace velquor::protocols {

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
// Sees a request whose header is in and whose body is not read yet (`body` empty). An answer ends
// the request there: the body is never read and the connection closes after the answer.
using HttpHeadCheck = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

struct HttpServerOptions {
    std::size_t workers = 16;
    // Answers in HTTP/1.0 and closes the connection after each answer.
    bool one_request_per_connection = false;
    // A request that does not parse (a bad "Content-Length", a broken header) is answered 400
    // with a JSON "detail" before the connection closes, rather than closed without a word.
    bool answer_malformed = false;
    HttpHeadCheck head_check;
    // The error log's area for the server's own failures, and the name of its threads.
    std::string log_area = "vornel";
    std::string thread_name;
};

class HttpServer {
public:
    // Largest request body taken; a larger one is answered 413 and the connection closed.
    static constexpr std::size_t MAX_BODY_BYTES = 32u << 20;

    // Binds and listens at once; port 0 takes a port from the system. Throws std::system_error
    // when the address cannot be bound. The handler must not throw (anything it throws becomes
    // a 500 answer) and is called on several worker threads at a time.
    HttpServer(const std::string& host, std::uint16_t port, HttpHandler handler, std::size_t workers = 16);
    HttpServer(const std::string& host, std::uint16_t port, HttpHandler handler, HttpServerOptions options);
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

}  // namespace velquor::protocols
