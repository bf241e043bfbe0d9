#pragma once
// One HTTP request and its response as the label program's application sees them, free of the
// server library: the server turns wire messages into these and back.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquor::protocols {

// Header names are compared without regard to letter case.
bool header_name_equal(std::string_view a, std::string_view b);

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as sent: path and query, percent-encoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, or nullptr.
    const std::string* header(std::string_view name) const;
    // The target up to "?" (still percent-encoded) and after it.
    std::string_view raw_path() const;
    std::string_view query() const;
};

class HttpLaterAnswer;

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Kept until the answer is written (what counts the body's bytes, for one).
    std::shared_ptr<void> keep;
    // Set by a handler that answers later: the connection waits for the answer given there, and
    // the rest of this response is not used.
    std::shared_ptr<HttpLaterAnswer> later;

    const std::string* header(std::string_view name) const;
    // Replaces every header of that name by one with `value`.
    void set_header(std::string_view name, std::string value);
};

// An answer a handler gives after it has returned, once, from any thread (a request that waits
// for room, say). The connection is being served meanwhile: it is never cut to make room.
class HttpLaterAnswer {
public:
    void give(HttpResponse answer);
    // The server's side: `deliver` runs with the answer once it is given (at once, here, if it
    // was given already).
    void on_given(std::function<void(HttpResponse)> deliver);

private:
    std::mutex _lock;
    std::optional<HttpResponse> _answer;
    std::function<void(HttpResponse)> _deliver;
    bool _given = false;
};

}  // namespace velquor::protocols
