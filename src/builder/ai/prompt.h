#pragma once
// The builder's standing instructions: the one system text of every request (34 lines, printable
// ASCII).
#include <string_view>

namespace velquor::ai_builder {

extern const std::string_view SYSTEM;

}  // namespace velquor::ai_builder
