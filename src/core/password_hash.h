#pragma once
// The password hashing the project's user records store: PBKDF2-HMAC-SHA256 over the UTF-8
// password with a 16-byte random salt, both kept as lower-case hexadecimal text.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace velquor {

// A salt that is not hexadecimal text, or a stored hash that cannot be compared: an edited
// project file, distinct from a plain wrong password.
class SecurityError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int _PBKDF2_ITERATIONS = 100000;

// The hash of `password` and the salt used, both lower-case hex (64 and 32 digits). An absent or
// empty salt draws 16 fresh random bytes; a given one may use either letter case.
// Throws SecurityError for a salt that is not hexadecimal text.
std::pair<std::string, std::string> hash_password(const std::string& password,
                                                  const std::optional<std::string>& salt_hex = std::nullopt);

// False at once when either stored text is empty (no password set). Otherwise the password's hash
// with the stored salt, compared with `password_hash` as text in constant time. Throws
// SecurityError for a salt that is not hexadecimal or a stored hash holding non-ASCII characters.
bool verify_password(const std::string& password, const std::string& password_hash, const std::string& salt_hex);

// Text comparison whose time depends only on the lengths, never on where the texts differ.
bool constant_time_equals(const std::string& a, const std::string& b);

}  // namespace velquor
