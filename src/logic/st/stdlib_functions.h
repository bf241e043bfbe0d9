#pragma once
// The function tables of the ST standard library: name-keyed plain functions over ST values,
// called by ST expressions with their evaluated arguments in order. STRING_FUNCS
// (stdlib_string_funcs.h), MATH_FUNCS and DATETIME_FUNCS (stdlib_math_funcs.h) are ordered as
// editors list them; find_function() looks a name up in all three, ignoring letter case.
//
// A function signals bad input only by throwing: StTypeError or StValueError (or another
// std::exception) with a description; the evaluator reports it as "<NAME as written>(): <text>".
// The tables are built at compile time and never change, so any thread may call them.
#include <cstddef>
#include <span>
#include <string_view>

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

}  // namespace velquor::logic
