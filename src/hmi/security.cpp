#include "hmi/security.h"

#include <algorithm>

namespace velquor {
namespace {

struct Session {
    bool enabled = false;
    std::optional<std::string> username;
    std::optional<std::string> group;
};

Session& session() {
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
    if (!s.group) return false;
    return std::find(allowed_groups.begin(), allowed_groups.end(), *s.group) != allowed_groups.end();
}

}  // namespace velquor
