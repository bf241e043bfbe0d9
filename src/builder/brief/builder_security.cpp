// The brief's control notes as report lines (never guessed logic), the project's security with
// one user per group and a temporary password each, and the list of screens to build.
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

#include "core/py_regex.h"
#include "core/py_text.h"
#include "builder/brief/builder.h"
#include "builder/brief/seqbuild.h"

namespace velquor::brief {

namespace {

// Letters and digits that cannot be mistaken for one another (no 0/O/o, 1/l/I/i).
constexpr std::string_view PASSWORD_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789";
constexpr std::size_t PASSWORD_LENGTH = 16;

const PyRegex& ALL_OUTPUTS_OFF_RE() {
    static const PyRegex re("\\ball\\b.*\\boutputs?\\b.*\\boff\\b", re_flags::IGNORECASE);
    return re;
}

// "reset_homing" -> "Reset homing".
std::string note_label(std::string_view key) {
    std::string s = py_lower(py_replace(key, "_", " "));
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace

std::string temporary_password() {
    // Bytes at or above the last whole multiple of the alphabet's size are drawn again, so every
    // character is equally likely.
    const std::size_t n = PASSWORD_ALPHABET.size();
    const std::size_t limit = 256 - 256 % n;
    std::string out;
    unsigned char buf[64];
    while (out.size() < PASSWORD_LENGTH) {
        if (RAND_bytes(buf, sizeof buf) != 1) throw BriefBuildError("no secure random source for a temporary password");
        for (unsigned char b : buf)
            if (b < limit && out.size() < PASSWORD_LENGTH) out += PASSWORD_ALPHABET[b % n];
    }
    return out;
}

void ProjectBuilder::notes_and_security() {
    const Json& control = map_key(S.brief, "control");
    const Json& target = map_key(S.brief, "target");
    for (const char* k : {"startup", "shutdown", "interlocks", "estop", "reset_homing", "counters", "start_conditions"}) {
        std::string txt = text_key(control, k);
        if (txt.empty()) txt = text_key(target, k);
        txt = std::string(py_strip(txt));
        const std::string key = k;
        if (key == "shutdown" && !S.DOS.empty() && ALL_OUTPUTS_OFF_RE().search(txt)) {
            created("SHUTDOWN switches all outputs OFF (brief: shutdown)");
            continue;
        }
        if (key == "start_conditions") {
            if (!txt.empty() && !S.built.value("ready", false))
                todo("Conditions to start an AUTO cycle (brief): '" + txt + "' is not written with tag names" + why(S.rdy) +
                     " -- STATUS.Ready is always TRUE until you set it in the Permissives routine.");
            continue;
        }
        if (!txt.empty()) todo(note_label(key) + " (brief): '" + txt + "' -- implement in the logic.");
    }
    if (!py_strip(text_key(control, "estop")).empty()) todo("E-stop must be hard-wired; the HMI only reports it.");

    const Json& section = map_key(S.brief, "security");
    S.groups.clear();
    for (const Json& entry : list_key(section, "groups")) {
        if (!entry.is_object()) throw BriefBuildError("a security group entry must be a map");
        const std::string g(py_strip(text_key(entry, "group")));
        if (!g.empty()) S.groups.push_back(g);
    }
    // User names are the group names in lower case; groups that differ only in letter case would
    // give two users of one name, so the first group keeps it.
    S.users.clear();
    for (const std::string& g : S.groups) {
        const std::string user = py_lower(g);
        const auto same = std::find_if(S.users.begin(), S.users.end(), [&](const UserTriple& u) { return std::get<0>(u) == user; });
        if (same != S.users.end()) {
            todo("Security groups '" + std::get<1>(*same) + "' and '" + g + "' both give the user name '" + user +
                 "' -- one user '" + user + "' was made for group '" + std::get<1>(*same) + "'; add a user for group '" +
                 g + "' in the security settings.");
            continue;
        }
        S.users.emplace_back(user, g, temporary_password());
    }
    if (!S.groups.empty()) {
        S.security = security(S.brief, S.users);
        // A blank group name is no group: the project lists the same groups the users and the
        // screens' access use.
        S.security["groups"] = S.groups;
    } else
        S.security = Json{{"enabled", false}, {"groups", Json::array()}, {"users", Json::array()}};
    Json users = Json::array();
    for (const auto& [user, group, password] : S.users) users.push_back(Json::array({user, group, password}));
    S.report["users"] = std::move(users);

    S.scr_items = listed_screen_items(S.brief);
}

}  // namespace velquor::brief
