#pragma once
// One HTTP request and its response as the label program's application sees them, free of the
// server library: the server turns wire messages into these and back.
#include <memory>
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

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Kept until the answer is written (what counts the body's bytes, for one).
    std::shared_ptr<void> keep;

    const std::string* header(std::string_view name) const;
    // Replaces every header of that name by one with `value`.
    void set_header(std::string_view name, std::string value);
};

}  // namespace velquor::protocols
