#pragma once
// The function tables of the ST standard library: name-keyed plain functions over ST values,
// called by ST expressions with their evaluated arguments in order. STRING_FUNCS
// (stdlib_string_funcs.h), MATH_FUNCS and DATETIME_FUNCS (stdlib_math_funcs.h) are ordered as
// editors list them; find_function() looks a name up in all three, ignoring letter case.
//
// A function signals bad input by throwing: StTypeError or StValueError (or another
// std::exception) with a description; the evaluator reports it as "<NAME as written>(): <text>".
// Those that fail on their input can tell it without a throw instead (FailureTaken below).
// The tables are built at compile time and never change, so any thread may call them.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "logic/st/st_value.h"

namespace velquor::logic {

using StFunction = StValue (*)(std::span<const StValue> args);

struct FunctionEntry {
    std::string_view name;  // upper case
    StFunction fn;
};

// The function of that name in any letter case (a later table's entry would win over an earlier
// one's), or nullptr.
const FunctionEntry* find_function(std::string_view name);

// Throws StTypeError unless min <= args.size() <= max.
void expect_args(std::span<const StValue> args, std::size_t min, std::size_t max);
// expect_args without a throw: false with the text it would throw in `why`, where one is given.
bool args_fit(std::span<const StValue> args, std::size_t min, std::size_t max, std::string* why);

// ---- Failures taken back without a throw -------------------------------------------------------
// A loop that hands a conversion a different bad text on every pass fails it on every pass. The
// functions that fail on their input have a form that tells its failure instead of throwing it:
// where the calling thread holds a FailureTaken, they write what they would have thrown into its
// LibraryFailure and return no value; elsewhere they throw as every function does.
struct LibraryFailure {
    ThrownAs kind = ThrownAs::nothing;
    std::string* why = nullptr;  // where the failure's text goes; none: the text is not made
};

// The thread's taker of failures, or nullptr.
LibraryFailure*& library_failure_taker() noexcept;

// Makes `failure` the thread's taker while it lives (the one before it again afterwards).
class FailureTaken {
public:
    explicit FailureTaken(LibraryFailure& failure) noexcept : _before(library_failure_taker()) {
        library_failure_taker() = &failure;
    }
    ~FailureTaken() { library_failure_taker() = _before; }
    FailureTaken(const FailureTaken&) = delete;
    FailureTaken& operator=(const FailureTaken&) = delete;

private:
    LibraryFailure* _before;
};

// A function's body that tells its failure: the result into `out` and ThrownAs::nothing, or what
// it would throw, with its text in `why` where one is given.
using StTryFunction = ThrownAs (*)(std::span<const StValue> args, StValue& out, std::string* why);

// The library function made of such a body: it tells its failure to the thread's taker, or
// throws it where there is none.
template <StTryFunction TRY>
StValue told_or_thrown(std::span<const StValue> args) {
    StValue out;
    if (LibraryFailure* taker = library_failure_taker()) {
        taker->kind = TRY(args, out, taker->why);
        return out;
    }
    std::string why;
    const ThrownAs failed = TRY(args, out, &why);
    throw_as(failed, std::move(why));
    return out;
}

}  // namespace velquor::logic
