/*
 * Keeps one session object for the process and answers access questions from it, next to helpers
 * that read user, screen and widget records. The setters change that object and is_authorized()
 * reads it afresh on each call, so a login or logout takes effect at the next check.
 */
#include "session/access/security.h"

#include <algorithm>

#include "core/tag_value.h"

namespace velquor {
namespace {

struct Session {
    bool enabled = false;
    std::optional<std::string> username;
    std::optional<std::string> group;
};

Session& session() {
    // Built on first use, so it is ready even for a call made during static initialisation.
    static Session s;
    return s;
}

}  // namespace

void set_security_enabled(bool value) { session().enabled = value; }
bool is_security_enabled() { return session().enabled; }

void set_current_session(const std::string& username, const std::string& group) {
    session().username = username;
    session().group = group;
}

void clear_current_session() {
    session().username.reset();
    session().group.reset();
}

std::optional<std::string> get_current_user() { return session().username; }
std::optional<std::string> get_current_group() { return session().group; }

bool is_authorized(const std::vector<std::string>& allowed_groups) {
    const Session& s = session();
    if (!s.enabled) return true;
    if (allowed_groups.empty()) return true;
    // Reached only with enforcement on and a non-empty list; without a login there is no group to
    // compare.
    if (!s.group) return false;
    return std::find(allowed_groups.begin(), allowed_groups.end(), *s.group) != allowed_groups.end();
}


bool user_enabled(const Json& record) {
    const auto it = record.find("enabled");
    return it == record.end() || is_truthy(*it);
}

bool user_has_password(const Json& record) {
    return !json_text(record, "password_hash").empty() && !json_text(record, "salt").empty();
}

std::vector<std::string> allowed_groups_of(const Json& record) {
    std::vector<std::string> out;
    if (!record.is_object()) return out;
    const auto it = record.find("allowed_groups");
    if (it == record.end() || !it->is_array()) return out;
    for (const Json& g : *it)
        if (g.is_string()) out.push_back(g.get<std::string>());
    return out;
}

}  // namespace velquor
