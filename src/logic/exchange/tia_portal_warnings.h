#pragma once
// The warning lines of the TIA Portal export, word for word; <...> marks what each line fills in.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/py_text.h"

namespace velquor::tia_portal::warn {

inline std::string no_device_prefix() {
    return "No device-prefixed tag ('Name:Rest') found in this project -- nothing exported.";
}
inline std::string excluded_tags(std::size_t count, std::string_view prefix) {
    const std::string ns = prefix.empty() ? std::string("unprefixed") : "'" + std::string(prefix) + ":'";
    return std::to_string(count) + " tag(s) outside the " + ns + " namespace were excluded from the export.";
}
inline std::string group_renamed(std::string_view group, std::string_view final_name) {
    return "UDT group '" + std::string(group) +
           "' isn't a legal/available SCL identifier (reserved word or invalid character) -- renamed to '" +
           std::string(final_name) + "' throughout the export.";
}
inline std::string member_renamed(std::string_view group, std::string_view member, std::string_view final_name) {
    return "UDT '" + std::string(group) + "' member '" + std::string(member) +
           "' isn't a legal/available SCL identifier -- renamed to '" + std::string(final_name) +
           "' throughout the export.";
}
inline std::string tag_renamed(std::string_view tag, std::string_view final_name) {
    return "Tag '" + std::string(tag) + "' isn't a legal/available SCL identifier -- renamed to '" +
           std::string(final_name) + "' throughout the export.";
}
inline std::string unknown_type(std::string_view context, std::string_view data_type) {
    return std::string(context) + ": type '" + std::string(data_type) +
           "' has no known TIA Portal SCL equivalent -- passed through as-is. TIA Portal will report the exact "
           "rejecting line if this guess is wrong.";
}
inline std::string string_initial_dropped(std::string_view group, std::string_view member, std::string_view value) {
    return "UDT '" + std::string(group) + "." + std::string(member) + "': a STRING initial value ('" +
           std::string(value) +
           "') was NOT carried over -- TIA Portal's SCL string-literal escaping hasn't been verified against a "
           "real import yet. Set it by hand in TIA after import.";
}
// `names` as the project spells them ("?" for a nameless one); each shown as a quoted literal.
inline std::string ladder_not_exported(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + py_repr_str(n);
    return "Ladder Designer routine(s) (" + list +
           ") were NOT exported -- TIA Portal has no plain-text/XML import path for LAD networks (unlike Studio "
           "5000's L5X RLL schema). Convert the logic to an ST routine in Velquor Studio if it needs to be included, or "
           "hand-build it directly in TIA.";
}
inline std::string main_routine(std::string_view block) {
    const std::string b(block);
    return "'" + b +
           "' was Velquor Studio's is_main routine -- after importing, give it a static instance that actually runs every "
           "scan (drag the block into OB1 \"Main\"/Program cycle execution, which creates its own instance DB, or "
           "declare 'MainInst : \"" + b + "\";' in another block's VAR section and call '#MainInst();'). This export "
           "has no way to wire that step itself.";
}
inline std::string no_main_routine() {
    return "No routine marked is_main -- none of the exported blocks is flagged as the one to run every scan; pick "
           "the right one and instantiate/call it from OB1 by hand.";
}
inline std::string dependency_cycle(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "'" : ", '") + n + "'";
    return "Blocks " + list +
           " depend on each other in a cycle (mutual FB instantiation/'call') -- TIA Portal can't import that "
           "without a manual forward declaration this export doesn't attempt. Left in original order; fix the "
           "cycle in Velquor Studio or in TIA after import.";
}

}  // namespace velquor::tia_portal::warn
