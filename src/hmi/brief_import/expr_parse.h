#pragma once
// What the condition and action parsers share beyond the public interface of expr.h.
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "hmi/brief_import/expr.h"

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

}  // namespace velquor::brief
