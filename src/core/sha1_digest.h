#pragma once
// SHA-1 of a text as lower-case hex: the content key of texts held once (not a security digest).
#include <string>
#include <string_view>

namespace velquor {

std::string sha1_hex(std::string_view text);

}  // namespace velquor
