/*
 * Finds and replaces headers, splits a request target, and hands over an answer that is given
 * after its handler has returned. Header lookups share one comparison that ignores case. give and
 * on_given may come in either order: the first leaves its part under the lock, and the second
 * takes it out and runs deliver on its own thread.
 */
#include "protocols/http_types.h"

#include <algorithm>

namespace velquor::protocols {

bool header_name_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (header_name_equal(k, name)) return &v;
    return nullptr;
}

std::string_view HttpRequest::raw_path() const {
    // Without the view, substr on the string would return a temporary and the result would point
    // into it. "/a?b=1?c" gives "/a" here and "b=1?c" in query.
    const std::string_view t = target;
    return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::query() const {
    const std::string_view t = target;
    const auto q = t.find('?');
    return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

const std::string* HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (header_name_equal(k, name)) return &v;
    return nullptr;
}

void HttpResponse::set_header(std::string_view name, std::string value) {
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto& h) { return header_name_equal(h.first, name); }),
                  headers.end());
    headers.emplace_back(std::string(name), std::move(value));
}

void HttpLaterAnswer::give(HttpResponse answer) {
    std::function<void(HttpResponse)> deliver;
    {
        std::lock_guard lock(_lock);
        if (_given) return;
        _given = true;
        if (!_deliver) {
            _answer = std::move(answer);
            return;
        }
        deliver = std::move(_deliver);
    }
    // Runs after the lock is released, so deliver may take its time.
    deliver(std::move(answer));
}

void HttpLaterAnswer::on_given(std::function<void(HttpResponse)> deliver) {
    std::optional<HttpResponse> answer;
    {
        std::lock_guard lock(_lock);
        if (!_answer) {
            _deliver = std::move(deliver);
            return;
        }
        answer = std::move(_answer);
        // A moved-from optional still counts as filled; without the reset a second on_given would
        // deliver an emptied answer.
        _answer.reset();
    }
    deliver(std::move(*answer));
}

}  // namespace velquor::protocols
