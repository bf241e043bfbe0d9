#pragma once
// The array size rule shared by routine writing and array bindings (inside ai_builder only).
#include <cstdint>
#include <string>

#include "logic/st/st_ast.h"

namespace velquor::ai_builder {

// The most elements a routine's array may have in all: every element of a bound array is
// looked up on the worker, which Stop cannot interrupt, and a local array is allocated whole.
inline constexpr std::int64_t MAX_ARRAY_ELEMENTS = 100000;

// Elements of a declared type: 1 for a scalar or named type, the product over nested arrays
// (saturated at MAX_ARRAY_ELEMENTS + 1).
std::int64_t array_elements(const logic::TypeSpec& type);
// ToolError when `type` is an array of more than MAX_ARRAY_ELEMENTS elements.
void refuse_large_array(const std::string& var, const logic::TypeSpec& type);

}  // namespace velquor::ai_builder
