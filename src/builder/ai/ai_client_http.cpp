/*
 * Carries HTTP requests over libcurl and builds the Messages client on top. perform runs one
 * blocking transfer with its own handle and reports transport trouble as a Failure, while an HTTP
 * error status comes back as an ordinary Reply. create_message holds the policy above that: it
 * decides on retries and waits, turns a good reply into JSON and maps the rest to the exception
 * types callers see. Server text passes through mask before it goes into an ApiStatusError. An
 * optional stop flag is watched both during a transfer and during the waits between attempts.
 */
#include "builder/ai/ai_client_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

#include "core/json_codec.h"
#include "core/json_too_large.h"
#include "core/utf8.h"
#include "builder/ai/ai_client.h"

namespace velquor::ai_client {

namespace http {

namespace {

// Target of the write callback. body points into the Reply that perform is filling; too_large
// tells our own cap apart from other failures, because curl reports just a write error for it.
struct Collected {
    std::string* body;
    bool too_large = false;
};

// A body past the cap ends the transfer: returning less than was handed over makes curl stop.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    auto* c = static_cast<Collected*>(out);
    if (c->body->size() + size * n > MAX_REPLY_BYTES) {
        c->too_large = true;
        return 0;
    }
    c->body->append(data, size * n);
    return size * n;
}

// A non-zero result makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which perform
// turns into Stopped.
int progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* flag = static_cast<const std::atomic<bool>*>(stop);
    return flag && flag->load() ? 1 : 0;
}

std::optional<std::string> header(CURL* c, const char* name) {
    curl_header* h = nullptr;
    if (curl_easy_header(c, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h) return std::nullopt;
    // Copied, because curl owns the value and may overwrite it on the next header lookup.
    return std::string(h->value);
}

// Rounded up and kept at 1 or more, because curl takes a timeout of 0 as a request for its
// default: 0.0004 s becomes 1 ms, 1.5 s becomes 1500.
long ms(double seconds) { return std::max(1L, static_cast<long>(std::ceil(seconds * 1000.0))); }

}  // namespace

bool is_utf8(const std::string& text) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8_sequence(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

Reply perform(const Request& request) {
    load_component();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw Failure(Failure::Kind::Connection, "the HTTP client could not start a transfer");
    CURL* c = curl.get();
    curl_slist* list = nullptr;
    for (const std::string& line : request.header_lines) list = curl_slist_append(list, line.c_str());
    // A large body would otherwise wait for a "100 Continue" that a plain server never sends.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

    Reply reply;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is returned as its own 3xx reply, so the key and credential headers are not sent
    // on to another address.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms(request.connect_timeout_s));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms(request.timeout_s));
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    Collected collected{&reply.body};
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    if (request.stop) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.stop));
    }
    if (request.body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // curl keeps this pointer without copying the bytes; request outlives the transfer, so it
        // stays valid. The size is given explicitly, so a zero byte would not cut the body short.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        const std::string reason = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        if (rc == CURLE_ABORTED_BY_CALLBACK) throw Failure(Failure::Kind::Stopped, "The request was stopped.");
        // Tested ahead of the general case, since a reply past the cap would otherwise be reported
        // as a lost connection and be retried by create_message.
        if (collected.too_large)
            throw Failure(Failure::Kind::TooLarge, "The AI service's reply is larger than " +
                                                      std::to_string(MAX_REPLY_BYTES / (1024 * 1024)) +
                                                      " MB; the request was ended.");
        if (rc == CURLE_OPERATION_TIMEDOUT) throw Failure(Failure::Kind::Timeout, "Request timed out: " + reason);
        throw Failure(Failure::Kind::Connection, "Connection error: " + reason);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.retry_after = header(c, "retry-after");
    reply.retry_after_ms = header(c, "retry-after-ms");
    reply.should_retry = header(c, "x-should-retry");
    return reply;
}

}  // namespace http

// ---- Errors ---------------------------------------------------------------------------------

ApiStatusError::ApiStatusError(long status, std::string body, const std::string& masked_text, std::string message)
    : ApiError(masked_text), _status(status), _body(std::move(body)), _message(std::move(message)) {}

// 529 has its own name ahead of the general rule for 500 and above, so 503 gives
// "InternalServerError" and an unlisted 418 gives "APIStatusError".
const char* ApiStatusError::kind() const noexcept {
    switch (_status) {
        case 400: return "BadRequestError";
        case 401: return "AuthenticationError";
        case 403: return "PermissionDeniedError";
        case 404: return "NotFoundError";
        case 409: return "ConflictError";
        case 413: return "RequestTooLargeError";
        case 422: return "UnprocessableEntityError";
        case 429: return "RateLimitError";
        case 529: return "OverloadedError";
        default: return _status >= 500 ? "InternalServerError" : "APIStatusError";
    }
}

std::string mask_secrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
        // An empty secret would be found at every position, and the loop below would insert
        // asterisks without end.
        if (s.empty()) continue;
        // The search resumes behind the three asterisks just written, so the replacement is never
        // searched again, even for a secret that contains asterisks.
        for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) text.replace(at, s.size(), "***");
    }
    return text;
}

// ---- The Messages client --------------------------------------------------------------------

namespace {

// How long to wait before the next attempt: the server's own wish when it is a sane one, else an
// exponential back-off with jitter, as the service's own clients do.
double retry_delay(const http::Reply* reply, int retries_done, const ClientOptions& o) {
    if (reply) {
        try {
            if (reply->retry_after_ms) {
                const double v = std::stod(*reply->retry_after_ms) / 1000.0;
                // Only waits from 0 to 60 s are followed: "1500" gives 1.5 s, while "90000" is
                // passed over and the next header is tried.
                if (v >= 0 && v <= 60) return v;
            }
            if (reply->retry_after) {
                const std::string& text = *reply->retry_after;
                double v = -1;
                try {
                    std::size_t used = 0;
                    v = std::stod(text, &used);
                    // stod stops at the first character it cannot use, so "12abc" would read as
                    // 12; requiring the full length turns it down. Text that does not start with a
                    // number throws instead and is tried as an HTTP date.
                    if (used != text.size()) v = -1;
                } catch (const std::exception&) {
                    const time_t when = curl_getdate(text.c_str(), nullptr);
                    if (when > 0) v = static_cast<double>(when - std::time(nullptr));
                }
                if (v >= 0 && v <= 60) return v;
            }
        } catch (const std::exception&) {
        }
    }
    static thread_local std::mt19937 rng{std::random_device{}()};
    const double base = std::min(o.initial_retry_delay_s * std::pow(2.0, retries_done), o.max_retry_delay_s);
    // Takes off up to a quarter, so that clients that failed together do not return together. With
    // an initial delay of 0.5 s, two retries done and a higher cap, base is 2 s and the wait lies
    // between 1.5 and 2 s.
    return base * (1.0 - 0.25 * std::uniform_real_distribution<double>(0.0, 1.0)(rng));
}

// Sleeps in slices of at most 20 ms, so a stop is noticed soon after it is set. The steady clock
// keeps the wait right when the system time is changed. With a null stop it simply waits.
void wait_for(double seconds, const std::atomic<bool>* stop) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (Clock::time_point t = Clock::now(); t < until; t = Clock::now()) {
        if (stop && stop->load()) throw RequestStopped("The request was stopped.");
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20), until - t));
    }
}

// The server's own x-should-retry wins over the status: "false" on a 503 ends the attempts, "true"
// on a 400 allows another. Other values fall back to the status list.
bool retryable(const http::Reply& r) {
    if (r.should_retry) {
        if (*r.should_retry == "true") return true;
        if (*r.should_retry == "false") return false;
    }
    return r.status == 408 || r.status == 409 || r.status == 429 || r.status >= 500;
}

// Python reads an integer of any size; our reader stops at 64 bits, and one such literal in a
// tool's input would make the whole reply unreadable and end the run. Such a literal is read as
// the real number it is (past the largest, infinity), so the tool that takes it refuses the field.
std::string widen_wide_integers(const std::string& body) {
    std::string out;
    bool in_string = false, escaped = false, changed = false;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // A backslash protects just the character after it, so an escaped quote does not end the
        // string, while the quote after a doubled backslash does.
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        const bool negative = c == '-';
        if (!negative && (c < '0' || c > '9')) continue;
        std::size_t j = negative ? i + 1 : i;
        const std::size_t digits_from = j;
        while (j < body.size() && body[j] >= '0' && body[j] <= '9') ++j;
        const bool fraction = j < body.size() && (body[j] == '.' || body[j] == 'e' || body[j] == 'E');
        if (!fraction && j > digits_from) {
            const std::string_view digits(body.data() + digits_from, j - digits_from);
            // The longest literal that can fit has 20 digits, so longer ones are wide without a
            // comparison, and those with fewer than 19 fit.
            bool wide = digits.size() > 20;
            if (!wide && digits.size() >= 19) {
                // Against 2^63 for a negative literal, 2^64 - 1 otherwise, digit by digit.
                const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
                // Between digit strings of equal length, text order is number order.
                // 18446744073709551616 is one past its limit and becomes 18446744073709551616.0,
                // while 18446744073709551615 stays as it is.
                wide = digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
            }
            if (wide) {
                out.append(body, copied, j - copied);
                out += ".0";
                copied = j;
                changed = true;
            }
        }
        i = j - 1;
    }
    if (!changed) return body;
    out.append(body, copied, std::string::npos);
    return out;
}

// Gives an empty string for a shape other than {"error": {"message": "..."}}, including a body
// that is not JSON, so it can be used on whatever a failing server sends.
std::string error_message_of(const std::string& body) {
    try {
        const Json doc = json_loads(body);
        if (!doc.is_object()) return {};
        const auto e = doc.find("error");
        if (e == doc.end() || !e->is_object()) return {};
        const auto m = e->find("message");
        if (m != e->end() && m->is_string()) return m->get<std::string>();
    } catch (const std::exception&) {
    }
    return {};
}

// Shown to a user: a server's page may be long.
std::string excerpt(const std::string& body) {
    constexpr std::size_t limit = 500;
    if (body.size() <= limit) return body;
    // Moves back over UTF-8 continuation bytes so that no character is split: with a two-byte
    // character at positions 499 and 500, the cut falls at 499. The caller passes valid UTF-8.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
    return body.substr(0, cut) + "...";
}

}  // namespace

// Trailing slashes go, so that appending "/v1/messages" gives a single slash.
MessagesClient::MessagesClient(std::string base_url, std::string api_key, std::vector<Header> default_headers,
                               ClientOptions options)
    : _base_url(std::move(base_url)), _api_key(std::move(api_key)), _headers(std::move(default_headers)),
      _options(options) {
    while (!_base_url.empty() && _base_url.back() == '/') _base_url.pop_back();
}

bool MessagesClient::sends_credential() const {
    return std::any_of(_headers.begin(), _headers.end(), [](const Header& h) { return h.first == CREDENTIAL_HEADER; });
}

// Each default header value counts as a secret beside the key, since the gateway credential
// travels as one.
std::string MessagesClient::mask(std::string text) const {
    std::vector<std::string> secrets{_api_key};
    for (const Header& h : _headers) secrets.push_back(h.second);
    return mask_secrets(std::move(text), secrets);
}

// Keeps its working state in locals and changes no member, so one shared client can serve several
// calls at once. stop may be null; otherwise it must outlive the call.
Json MessagesClient::create_message(const Json& request, const std::atomic<bool>* stop) const {
    http::Request r;
    r.method = "POST";
    r.url = _base_url + "/v1/messages";
    r.header_lines = {"x-api-key: " + _api_key, std::string("anthropic-version: ") + API_VERSION,
                      "content-type: application/json", "accept: application/json"};
    for (const Header& h : _headers) r.header_lines.push_back(h.first + ": " + h.second);
    r.body = json_dumps(request, DumpOptions::compact());
    r.connect_timeout_s = _options.connect_timeout_s;
    r.timeout_s = _options.timeout_s;
    r.stop = stop;

    for (int attempt = 0;; ++attempt) {
        // With max_retries 2, attempts 0, 1 and 2 are made: three requests at most.
        const bool last = attempt >= _options.max_retries;
        http::Reply reply;
        try {
            reply = http::perform(r);
        } catch (const http::Failure& f) {
            if (f.kind == http::Failure::Kind::Stopped) throw RequestStopped(f.what());
            // The same request would bring the same flood again.
            if (f.kind == http::Failure::Kind::TooLarge) throw ResponseDecodeError(f.what());
            if (!last) {
                wait_for(retry_delay(nullptr, attempt, _options), stop);
                continue;
            }
            if (f.kind == http::Failure::Kind::Timeout) throw ApiTimeoutError(mask(f.what()));
            throw ApiConnectionError(mask(f.what()));
        }
        if (reply.status >= 200 && reply.status < 300) {
            if (reply.body.empty()) return Json::object();
            if (!http::is_utf8(reply.body))
                throw ResponseDecodeError("The AI service's reply is not valid UTF-8 text.");
            try {
                return json_loads(widen_wide_integers(reply.body));
            } catch (const JsonTooLargeError& e) {
                throw ResponseDecodeError("The AI service's reply is too large to read: " + e.reason() + ".");
            } catch (const JsonParseError& e) {
                throw ResponseDecodeError(mask(std::string("The AI service's reply is not valid JSON: ") + e.what()));
            }
        }
        if (!last && retryable(reply)) {
            wait_for(retry_delay(&reply, attempt, _options), stop);
            continue;
        }
        // The cut in excerpt relies on valid UTF-8, so a body with other bytes is replaced by a
        // fixed note before it is used.
        const std::string body = http::is_utf8(reply.body) ? reply.body : std::string("(a reply that is not UTF-8 text)");
        throw ApiStatusError(reply.status, mask(body),
                             mask("Error code: " + std::to_string(reply.status) + " - " + excerpt(body)),
                             mask(error_message_of(body)));
    }
}

}  // namespace velquor::ai_client
