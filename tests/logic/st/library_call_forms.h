#pragma once
// Source forms for the tests that run the numeric library from both tiers: a call of every
// numeric function with a given place as each of its arguments in turn, and the values of every
// kind an assignment can put into a place.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "logic/st/stdlib_math_funcs.h"

namespace velquor::logic::testing {

// How many arguments a numeric library function takes.
inline std::size_t library_arity(std::string_view name) {
    if (name == "EXPT" || name == "MIN" || name == "MAX" || name == "ATAN2") return 2;
    if (name == "LIMIT") return 3;
    if (name == "SCALE") return 5;
    return 1;
}

// Every numeric library function called with `place` as each of its arguments in turn, the
// others small distinct constants (so SCALE's input range is never empty).
inline std::vector<std::string> library_calls(const std::string& place) {
    std::vector<std::string> out;
    for (const FunctionEntry& f : MATH_FUNCS) {
        const std::size_t n = library_arity(f.name);
        for (std::size_t at = 0; at < n; ++at) {
            std::string call = std::string(f.name) + "(";
            for (std::size_t i = 0; i < n; ++i) call += (i ? ", " : "") + (i == at ? place : std::to_string(i + 1));
            out.push_back(call + ")");
        }
    }
    return out;
}

// What an assignment can put into a place, one after another: numbers (at the limits and outside
// the functions' domains), number texts and other texts, truth values, none (the start of a timer
// that is not running), and a standard and a user block's instance. `src` is the prefix of the
// variables that hold the last three: <src>t a TON, <src>b a user block.
inline std::vector<std::string> library_values(const std::string& src) {
    return {"4", "2.25", "-1.5", "0", "(-9223372036854775807 - 1)", "1e308 * 10.0",
            "'16'", "' 2.5e1 '", "'-7'", "'1.5'", "'abc'", "''",
            "TRUE", "FALSE",
            src + "t._running_since", src + "t", src + "b"};
}

// An array and a structure: a place that holds one takes no other kind afterwards, so each goes
// into places of its own. <src>a is an array, <src>p a structure.
inline std::vector<std::string> library_compounds(const std::string& src) { return {src + "a", src + "p"}; }

}  // namespace velquor::logic::testing
