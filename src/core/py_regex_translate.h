#pragma once
// Python's pattern and template grammar (Python 3.11's re parser) and the translation of a
// pattern to PCRE2's syntax, for py_regex. Errors are RegexError with Python's text.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/py_regex.h"

namespace velquor::py_regex_detail {

struct Translation {
    std::string pcre2;  // for PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX, newline LF
    unsigned flags = 0;  // the pattern's flags with its global inline flags
    std::size_t groups = 0;
    std::vector<std::pair<std::string, std::size_t>> groupindex;  // in group order
    // PCRE2's number of each Python group ([0] is the whole match); PCRE2 has helper groups too.
    std::vector<std::size_t> group_map;
    std::size_t captures = 0;  // PCRE2's groups
    bool marks = false;  // each group's closing sets (*MARK:<Python group>)
    // PCRE2 10.42's start-up optimisations (first and required code units, minimum length, the
    // JIT's skipping) lose or invent matches after a positive lookahead, an alternative or
    // conditional that can match empty, and an atomic group or possessive repeat. Such a pattern
    // is compiled without them; every other keeps the fast scans of plain literal searches.
    bool no_start_optimize = false;
};

Translation translate(std::string_view pattern, unsigned flags);

// A replacement template: literal pieces and group numbers.
struct TemplatePiece {
    std::string literal;
    std::size_t group = 0;
    bool is_group = false;
};

std::vector<TemplatePiece> parse_template(std::string_view tmpl, std::size_t groups,
                                          const std::vector<std::pair<std::string, std::size_t>>& groupindex);

}  // namespace velquor::py_regex_detail
