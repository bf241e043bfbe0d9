#pragma once
// The process-wide Run-mode session: whether group restrictions are enforced, who is logged in
// and with which group, and whether that session may use something restricted to a list of user
// groups. One operator at a time per process; GUI thread only, so no lock.
// The password hashing of the user records is in core (the project builders hash passwords too).
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/password_hash.h"

namespace velquor {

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
