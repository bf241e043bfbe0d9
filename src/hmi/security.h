#pragma once
// The process-wide Run-mode session: whether group restrictions are enforced, who is logged in
// and with which group, and whether that session may use something restricted to a list of user
// groups. One operator at a time per process; GUI thread only, so no lock.
#include <optional>
#include <string>
#include <vector>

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

}  // namespace velquor
