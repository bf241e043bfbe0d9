#pragma once
// The one HTTP transfer of the AI client, over libcurl: never verbose, never following a
// redirect (it would carry the key elsewhere), TLS verification left on.
#include <atomic>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velquor::ai_client::http {

// The largest reply body read; a real reply is a few hundred KB at most. Past it the transfer ends.
inline constexpr std::size_t MAX_REPLY_BYTES = 32u * 1024u * 1024u;

struct Reply {
    long status = 0;
    std::string body;
    std::optional<std::string> retry_after, retry_after_ms, should_retry;
};

// The transfer failed before a whole reply arrived.
struct Failure : std::runtime_error {
    enum class Kind { Connection, Timeout, Stopped, TooLarge };
    Failure(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
    Kind kind;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> header_lines;  // "name: value"
    std::optional<std::string> body;
    double connect_timeout_s = 10.0;
    double timeout_s = 600.0;
    const std::atomic<bool>* stop = nullptr;
};

// Throws Failure; AIUnavailable-free so both callers map it their own way.
Reply perform(const Request& request);

// Whether the text is well-formed UTF-8.
bool is_utf8(const std::string& text);

}  // namespace velquor::ai_client::http
