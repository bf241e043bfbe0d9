#pragma once
// Base64 as Python's base64.b64decode reads it by default: characters outside the standard
// alphabet (line breaks, blanks) are skipped, a complete fill sequence ends the data, and a last
// group that is neither complete nor properly filled is an error.
#include <optional>
#include <string>
#include <string_view>

namespace velquor {

// The decoded bytes, or nullopt where Python raises binascii.Error.
std::optional<std::string> py_b64decode(std::string_view text);

}  // namespace velquor
