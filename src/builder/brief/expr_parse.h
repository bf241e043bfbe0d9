#pragma once
// What the condition and action parsers share beyond the public interface of expr.h.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/utf8.h"
#include "builder/brief/expr.h"

namespace velquor::brief {

// Texts from outside (a brief, an AI agent) may hold bytes that are no UTF-8; the parsers answer
// them with a problem instead of reading them.
inline bool is_utf8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(s, pos, cp);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

inline Result invalid_text_result(const char* kind, std::string_view text) {
    Result r;
    r.kind = kind;
    r.text = std::string(text);
    r.problems.push_back("the text is not valid UTF-8");
    return r;
}

// Fills a list with each text once, in first-seen order. Short lists, the usual case, are
// searched; past a few dozen texts a set takes over, so a hostile text stays linear.
class OnceList {
public:
    explicit OnceList(std::vector<std::string>& list) : _list(list) {}
    // False when the text is in the list already.
    bool add(std::string_view s) {
        if (_seen.empty()) {
            if (std::find(_list.begin(), _list.end(), s) != _list.end()) return false;
            if (_list.size() >= SEARCHED) _seen.insert(_list.begin(), _list.end());
        }
        if (!_seen.empty() && !_seen.insert(std::string(s)).second) return false;
        _list.emplace_back(s);
        return true;
    }

private:
    static constexpr std::size_t SEARCHED = 32;
    std::vector<std::string>& _list;
    std::unordered_set<std::string> _seen;
};

}  // namespace velquor::brief
