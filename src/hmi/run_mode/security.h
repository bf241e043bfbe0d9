#pragma once
// The process-wide Run-mode session: whether group restrictions are enforced, who is logged in
// and with which group, and whether that session may use something restricted to a list of user
// groups. One operator at a time per process; GUI thread only, so no lock.
// Also the password hashing the project's user records store: PBKDF2-HMAC-SHA256 over the UTF-8
// password with a 16-byte random salt, both kept as lower-case hexadecimal text.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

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

void set_security_enabled(bool value);
bool is_security_enabled();

// Replaces the session with this user and group, taken as they are.
void set_current_session(const std::string& username, const std::string& group);
// Ends the session; the enforcement flag keeps its value.
void clear_current_session();

std::optional<std::string> get_current_user();
std::optional<std::string> get_current_group();

// True when enforcement is off or the list is empty (no restriction means everyone); otherwise
// exactly when the session's group is in the list (exact, case-sensitive). No session: false.
bool is_authorized(const std::vector<std::string>& allowed_groups);

// A record without `enabled` counts as enabled; an edited file's 0 or "" counts as disabled.
bool user_enabled(const Json& record);
// Whether the record holds a password: an empty hash or salt means none is set.
bool user_has_password(const Json& record);

// The "allowed_groups" texts of a screen or widget record (none when absent or not a list).
std::vector<std::string> allowed_groups_of(const Json& record);

}  // namespace velquor
