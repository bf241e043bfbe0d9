#include "logic/st/stdlib_functions.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/tag_value.h"
#include "logic/st/stdlib_math_funcs.h"
#include "logic/st/stdlib_string_funcs.h"

namespace velquor::logic {

namespace {

const std::unordered_map<std::string, const FunctionEntry*>& callable_table() {
    static const auto table = [] {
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

bool args_fit(std::span<const StValue> args, std::size_t min, std::size_t max, std::string* why) {
    const std::size_t n = args.size();
    if (n >= min && n <= max) return true;
    if (why) *why = args_text(n, min, max);
    return false;
}

namespace {

// Every entry's telling form by its function, open-addressed: a machine-code call finds its form
// in a probe or two, whatever the number of entries.
struct ToldForms {
    static constexpr std::size_t SIZE = 256;  // a power of two, well above the entries
    std::array<std::pair<StFunction, StTryFunction>, SIZE> slots{};
    static std::size_t home(StFunction fn) noexcept {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(fn) * 0x9E3779B97F4A7C15ull) >> 56) & (SIZE - 1);
    }
    void put(StFunction fn, StTryFunction told) noexcept {
        std::size_t k = home(fn);
        while (slots[k].first && slots[k].first != fn) k = (k + 1) & (SIZE - 1);
        slots[k] = {fn, told};
    }
    StTryFunction find(StFunction fn) const noexcept {
        for (std::size_t k = home(fn);; k = (k + 1) & (SIZE - 1)) {
            if (slots[k].first == fn) return slots[k].second;
            if (!slots[k].first) return nullptr;
        }
    }
};

}  // namespace

StTryFunction told_form_of(StFunction fn) noexcept {
    static const ToldForms forms = [] {
        ToldForms f;
        for (const FunctionEntry& e : STRING_FUNCS)
            if (e.told) f.put(e.fn, e.told);
        for (const FunctionEntry& e : MATH_FUNCS)
            if (e.told) f.put(e.fn, e.told);
        for (const FunctionEntry& e : DATETIME_FUNCS)
            if (e.told) f.put(e.fn, e.told);
        return f;
    }();
    return fn ? forms.find(fn) : nullptr;
}

}  // namespace velquor::logic
