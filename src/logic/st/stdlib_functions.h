#pragma once
// The function tables of the ST standard library: name-keyed plain functions over ST values,
// called by ST expressions with their evaluated arguments in order. STRING_FUNCS
// (stdlib_string_funcs.h), MATH_FUNCS and DATETIME_FUNCS (stdlib_math_funcs.h) are ordered as
// editors list them; find_function() looks a name up in all three, ignoring letter case.
//
// A function signals bad input by throwing: StTypeError or StValueError (or another
// std::exception) with a description; the evaluator reports it as "<NAME as written>(): <text>".
// Every function can fail on its input (a wrong count of arguments at least), so every one tells
// it without a throw as well (FunctionEntry::told): a loop that hands one a different bad value
// on every pass fails it on every pass. Its throwing form is made from the same body.
// The tables are built at compile time and never change, so any thread may call them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "logic/st/st_value.h"

namespace velquor::logic {

using StFunction = StValue (*)(std::span<const StValue> args);
// A function's body that tells its failure instead of throwing it: the result into `out` and
// ThrownAs::nothing, or what it would throw, its text in `why` where one is given (none: the
// text is not made).
using StTryFunction = ThrownAs (*)(std::span<const StValue> args, StValue& out, std::string* why);

struct FunctionEntry {
    std::string_view name;  // upper case
    StFunction fn;
    // The functions that fail on their input (a conversion, a math function) tell it too: a loop
    // that hands one a different bad value on every pass fails it on every pass. Called first
    // without `why`, and again with it only for a failure whose text is wanted: the same
    // arguments tell the same. Its caller counts a failure (count_library_failure) once, where
    // the call without `why` failed. nullptr for the others.
    StTryFunction told = nullptr;
};

constexpr bool failed(ThrownAs t) noexcept { return t != ThrownAs::nothing; }

namespace detail {
inline thread_local std::uint64_t t_library_failures = 0;
inline thread_local std::uint64_t t_library_throws = 0;
}
// How many library calls made on this thread have failed: a function refusing its arguments, or a
// motion block that took its own error for a call it could not make. For diagnostics: a failing
// call counts once, however its failure is then reported (its text is told again, without a
// count). Counted by the caller where a call has already failed, so a call that succeeds pays
// nothing for it.
inline std::uint64_t library_failures_counted() noexcept { return detail::t_library_failures; }
inline void count_library_failure() noexcept { ++detail::t_library_failures; }
// How many of those failures were thrown (a function's throwing form, a motion block's guard that
// caught a throw) rather than told: a failure told costs no unwinding, which a loop that fails
// on every pass pays on every pass.
inline std::uint64_t library_failures_thrown() noexcept { return detail::t_library_throws; }
[[gnu::cold]] inline void count_library_throw() noexcept { ++detail::t_library_throws; }

// A failure told: `kind`, its text made by `make` only where it is wanted.
template <class Make>
ThrownAs tell(ThrownAs kind, std::string* why, Make&& make) {
    if (why) *why = make();
    return kind;
}
inline ThrownAs tell_value_error(std::string* why, const char* text) {
    if (why) *why = text;
    return ThrownAs::value_error;
}

// The function that throws what `TRY` tells (its text made for the throw alone).
template <StTryFunction TRY>
StValue thrown_form(std::span<const StValue> args) {
    StValue out;
    if (TRY(args, out, nullptr) == ThrownAs::nothing) [[likely]]
        return out;
    count_library_failure();
    count_library_throw();
    std::string why;
    const ThrownAs failed = TRY(args, out, &why);
    throw_as(failed, std::move(why));
    return out;
}

// The entry of a function made of a body that tells its failure.
template <StTryFunction TRY>
constexpr FunctionEntry told_entry(std::string_view name) {
    return FunctionEntry{name, &thrown_form<TRY>, TRY};
}

// The function of that name in any letter case (a later table's entry would win over an earlier
// one's), or nullptr.
const FunctionEntry* find_function(std::string_view name);

// Throws StTypeError unless min <= args.size() <= max.
void expect_args(std::span<const StValue> args, std::size_t min, std::size_t max);
// args_fit's failure: false, with the text expect_args would throw in `why` where one is given.
// Out of line, so a call with the right count pays only the test.
[[gnu::cold]] bool args_unfit(std::size_t n, std::size_t min, std::size_t max, std::string* why);
// expect_args without a throw: false with the text it would throw in `why`, where one is given.
inline bool args_fit(std::span<const StValue> args, std::size_t min, std::size_t max, std::string* why) {
    const std::size_t n = args.size();
    if (n >= min && n <= max) [[likely]]
        return true;
    return args_unfit(n, min, max, why);
}

}  // namespace velquor::logic
