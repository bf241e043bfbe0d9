#pragma once
// Shell-style wildcards as Python's fnmatch.fnmatchcase reads them: "*" any run of characters
// (none and dots included), "?" one character, "[...]" one character of the set ("!" first
// negates it, "a-z" is a range, a "]" right after the opening belongs to the set, a "[" without
// its "]" is a literal), every other character itself; letter case counts and the whole name
// must fit. Texts are UTF-8 and are matched by code point.
#include <string_view>
#include <utility>
#include <vector>

namespace velquor::ai_builder {

class ShellPattern {
public:
    explicit ShellPattern(std::string_view pattern);
    bool matches(std::string_view name) const;
    // The same over a name already split into code points (for matching many names).
    bool matches(const std::vector<char32_t>& name) const;

    struct Piece {
        enum class Kind { Literal, One, Any, Set } kind = Kind::Literal;
        char32_t ch = 0;
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool takes(char32_t c) const;
    };

private:
    std::vector<Piece> _pieces;
};

std::vector<char32_t> code_points(std::string_view text);

inline bool fnmatchcase(std::string_view name, std::string_view pattern) {
    return ShellPattern(pattern).matches(name);
}

}  // namespace velquor::ai_builder
