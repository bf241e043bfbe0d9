#pragma once
// Identifier characters of brief names, shared by the naming rules of core and expr.
#include <string>
#include <string_view>

namespace velquor::brief {

// ASCII letters, ASCII digits and "_".
bool is_ident_char(char32_t cp);
// Every code point other than an identifier character made one "_".
std::string replace_non_ident(std::string_view s);

}  // namespace velquor::brief
