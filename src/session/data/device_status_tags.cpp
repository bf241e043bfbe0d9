/*
 * Turns the project's device list into tag records, name lists and lookup tables, and picks one
 * thread's frames out of a stack dump. The device functions keep no state: each call walks the
 * JSON array again, skips entries that are not objects, and gives an empty or false answer when
 * the list is not an array. They all build names as device_tag_prefix plus a fixed suffix, so the
 * records, the reconnect map and the read-only test agree only while they share that rule. The
 * stack function works on plain text and uses none of the device code.
 */
#include "session/data/device_status_tags.h"

#include <algorithm>

#include "core/name_characters.h"
#include "core/tag_value.h"
#include "comms/device_io_manager.h"
#include "comms/drivers/ethernet_ip_driver.h"

namespace velquor {

namespace {

// A record that is not an object and a key that is missing both give "", so callers cannot tell
// the two apart. A value that is present goes through value_to_text whatever its JSON type.
std::string status_text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it == record.end() ? std::string() : value_to_text(*it);
}

// A device's name as every window shows names: a hidden or direction character written as its
// escape, so that a description never draws the name as another.
std::string status_quoted(const std::string& name) { return "\"" + visible_name(name) + "\""; }

Json record(const std::string& name, const char* data_type, const std::string& description) {
    return Json{{"name", name}, {"data_type", data_type}, {"plc_address", ""}, {"array_dim", 1},
                {"description", description}};
}

}  // namespace

std::string device_id_of(const Json& module) { return status_text_of(module, "device_id"); }

// Something that is not an object falls through to device_id_of, which gives "" for it.
std::string device_display_name(const Json& module) {
    return module.is_object() && module.contains("name") ? status_text_of(module, "name") : device_id_of(module);
}

bool is_ethernet_ip_device(const Json& module) { return status_text_of(module, "protocol") == "ethernet_ip"; }

// Forwards to the driver's own test so that the tag and the driver cannot disagree. By the rule in
// the header, 32 is a fault (bits 4 to 7 hold 2) and so is 80 (they hold 5), while 48 (they hold
// 3) is not.
bool eip_status_faulted(std::int64_t status) { return status_faulted(status); }

Json device_connection_tags(const Json& modules) {
    // Starts as an array, so a project without devices gives [] and not null.
    Json out = Json::array();
    if (!modules.is_array()) return out;
    for (const Json& m : modules) {
        if (!m.is_object()) continue;
        // The prefix goes into the tag name, the quoted visible name only into the description
        // text. The two may differ, so neither can stand in for the other.
        const std::string prefix = device_tag_prefix(m);
        const std::string name = status_quoted(device_display_name(m));
        out.push_back(record(prefix + std::string(DEVICE_CONNECTED_SUFFIX), "BOOL",
                             "Live connection status of Data Exchange device " + name +
                                 " (read-only, auto-maintained)."));
        out.push_back(record(prefix + std::string(DEVICE_RECONNECT_SUFFIX), "BOOL",
                             "Set TRUE to drop and re-open the connection to Data Exchange device " + name +
                                 " (same as relaunching the Runtime, for this device only). Acts on the FALSE->TRUE "
                                 "change; resets itself to FALSE."));
        // The first two records are already in the list here, so a device of another protocol
        // keeps them and skips only Status and Faulted.
        if (!is_ethernet_ip_device(m)) continue;
        out.push_back(record(prefix + std::string(DEVICE_STATUS_SUFFIX), "DINT",
                             "Status word reported by EtherNet/IP device " + name +
                                 " (CIP Identity attribute 5, read every 2 s; read-only). 0 = not read yet / "
                                 "disconnected. Fault bits: 256 minor recoverable, 512 minor unrecoverable, 1024 major "
                                 "recoverable, 2048 major unrecoverable."));
        out.push_back(record(prefix + std::string(DEVICE_FAULTED_SUFFIX), "BOOL",
                             "TRUE while EtherNet/IP device " + name +
                                 " reports a fault in its status word (any fault bit, or extended status 2 = faulted "
                                 "I/O connection / 5 = major fault). Read-only."));
    }
    return out;
}

std::vector<DeviceStatusTagNames> device_status_tag_names(const Json& modules) {
    std::vector<DeviceStatusTagNames> out;
    if (!modules.is_array()) return out;
    for (const Json& m : modules) {
        if (!m.is_object() || !is_ethernet_ip_device(m)) continue;
        const std::string prefix = device_tag_prefix(m);
        // Filled by position, and all three members are strings: reordering the struct would swap
        // the names without a compile error.
        out.push_back({device_id_of(m), prefix + std::string(DEVICE_STATUS_SUFFIX),
                       prefix + std::string(DEVICE_FAULTED_SUFFIX)});
    }
    return out;
}

std::unordered_map<std::string, std::string> device_reconnect_tag_map(const Json& modules) {
    std::unordered_map<std::string, std::string> out;
    if (!modules.is_array()) return out;
    for (const Json& m : modules) {
        if (!m.is_object()) continue;
        // Assignment through operator[] is what lets a later device with the same prefix win;
        // emplace would keep the first one.
        out[device_tag_prefix(m) + std::string(DEVICE_RECONNECT_SUFFIX)] = device_id_of(m);
    }
    return out;
}

bool is_read_only_device_tag(const Json& modules, std::string_view tag) {
    if (!modules.is_array()) return false;
    // A cheap test on the ending comes first, so most names are settled without building a prefix
    // for each device. Reconnect is left out because operators write it.
    if (!tag.ends_with(DEVICE_CONNECTED_SUFFIX) && !tag.ends_with(DEVICE_STATUS_SUFFIX) &&
        !tag.ends_with(DEVICE_FAULTED_SUFFIX))
        return false;
    for (const Json& m : modules) {
        if (!m.is_object()) continue;
        const std::string prefix = device_tag_prefix(m);
        // The size test guarantees that something follows the prefix. One prefix may begin
        // another: "Pump2.Status" also starts with "Pump", but its rest "2.Status" equals no
        // suffix, so the loop moves on to the next device.
        if (tag.size() <= prefix.size() || tag.substr(0, prefix.size()) != prefix) continue;
        const std::string_view suffix = tag.substr(prefix.size());
        if (suffix == DEVICE_CONNECTED_SUFFIX || suffix == DEVICE_STATUS_SUFFIX || suffix == DEVICE_FAULTED_SUFFIX)
            return true;
    }
    return false;
}

std::unordered_set<std::string> device_computed_tag_names(const Json& modules) {
    std::unordered_set<std::string> out;
    if (!modules.is_array()) return out;
    for (const Json& m : modules) {
        if (!m.is_object()) continue;
        const std::string prefix = device_tag_prefix(m);
        // These names must stay in step with device_connection_tags: a suffix added there and not
        // here would leave a computed tag out of this set.
        for (std::string_view suffix : {DEVICE_CONNECTED_SUFFIX, DEVICE_RECONNECT_SUFFIX}) out.insert(prefix + std::string(suffix));
        if (!is_ethernet_ip_device(m)) continue;
        for (std::string_view suffix : {DEVICE_STATUS_SUFFIX, DEVICE_FAULTED_SUFFIX}) out.insert(prefix + std::string(suffix));
    }
    return out;
}

std::optional<std::string> thread_stack_outermost_first(const std::string& all_stacks, std::int64_t tid) {
    // The trailing space ends the number, so that looking for thread 12 does not stop at "Thread
    // 123 ".
    const std::string header = "Thread " + std::to_string(tid) + " ";
    std::size_t pos = 0;
    // Each block opens with its header at the start of a line.
    while (true) {
        pos = all_stacks.find(header, pos);
        if (pos == std::string::npos) return std::nullopt;
        // The same words inside a frame's text do not count; the search goes on behind them.
        if (pos == 0 || all_stacks[pos - 1] == '\n') break;
        pos += header.size();
    }
    // The rest of the header line is skipped. A header with no line after it gives an empty
    // string, not an absent result.
    std::size_t line = all_stacks.find('\n', pos);
    std::vector<std::string> frames;
    std::vector<std::string> notes;
    // The size test stops at a final newline, so no empty line is read behind it. When the last
    // line has no newline, end is npos and the loop ends after that line.
    while (line != std::string::npos && line + 1 < all_stacks.size()) {
        const std::size_t start = line + 1;
        const std::size_t end = all_stacks.find('\n', start);
        const std::string text = all_stacks.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The block ends at the blank line before the next thread.
        if (text.empty() || text.rfind("Thread ", 0) == 0) break;
        (text.rfind("  #", 0) == 0 ? frames : notes).push_back(text);
        line = end;
    }
    // The dump lists the innermost frame first. Frames keep their printed numbers, so "  #0 f", "
    // #1 g" comes out as "  #1 g", "  #0 f".
    std::reverse(frames.begin(), frames.end());
    std::string out;
    // A cut-off dump lost its outermost frames, so its note leads.
    for (const auto* list : {&notes, &frames})
        for (const std::string& l : *list) out += (out.empty() ? "" : "\n") + l;
    return out;
}

}  // namespace velquor
