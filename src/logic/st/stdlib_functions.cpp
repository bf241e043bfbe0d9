/*
 * Finds an ST library function by name and words the error for a wrong count of arguments. The
 * lookup upper-cases the name and searches one map, filled from the three tables on first use and
 * only read afterwards. The throwing and the telling check share one text helper, so both report a
 * bad count alike.
 */
#include "logic/st/stdlib_functions.h"

#include <string>
#include <unordered_map>

#include "core/tag_value.h"
#include "logic/st/stdlib_math_funcs.h"
#include "logic/st/stdlib_string_funcs.h"

namespace velquor::logic {

namespace {

const std::unordered_map<std::string, const FunctionEntry*>& callable_table() {
    static const auto table = [] {
        // The values point into the tables themselves, which have static storage, so an entry
        // found stays valid.
        std::unordered_map<std::string, const FunctionEntry*> t;
        for (const FunctionEntry& e : STRING_FUNCS) t[std::string(e.name)] = &e;
        for (const FunctionEntry& e : MATH_FUNCS) t[std::string(e.name)] = &e;
        for (const FunctionEntry& e : DATETIME_FUNCS) t[std::string(e.name)] = &e;
        return t;
    }();
    return table;
}

}  // namespace

const FunctionEntry* find_function(std::string_view name) {
    const auto& table = callable_table();
    const auto it = table.find(upper_ascii(name));
    return it == table.end() ? nullptr : it->second;
}

namespace {

// For example n = 2 with 3 to 7 allowed gives "expected 3 to 7 arguments, got 2".
std::string args_text(std::size_t n, std::size_t min, std::size_t max) {
    std::string expected;
    if (max == 0) expected = "no arguments";
    else if (min == max) expected = std::to_string(min) + (min == 1 ? " argument" : " arguments");
    else expected = std::to_string(min) + " to " + std::to_string(max) + " arguments";
    return "expected " + expected + ", got " + std::to_string(n);
}

}  // namespace

void expect_args(std::span<const StValue> args, std::size_t min, std::size_t max) {
    const std::size_t n = args.size();
    if (n >= min && n <= max) return;
    throw StTypeError(args_text(n, min, max));
}

[[gnu::noinline]] bool args_unfit(std::size_t n, std::size_t min, std::size_t max, std::string* why) {
    if (why) *why = args_text(n, min, max);
    return false;
}

}  // namespace velquor::logic
