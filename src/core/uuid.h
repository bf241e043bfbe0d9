#pragma once
// Random identifiers of records (widgets, generated items): a version-4 UUID as 32 lower-case
// hexadecimal digits without braces or dashes, drawn from the system's secure random source.
#include <string>

namespace velquor {

// Throws std::runtime_error when the random source fails.
std::string new_uuid_hex();

}  // namespace velquor
