/*
 * Builds, copies and describes device records as plain JSON values, with no widget involved. A new
 * record starts from fixed defaults, while a copy goes through a fresh id, the next free name,
 * cleared bridge mappings and newly prefixed tags, in that order, because the prefix needs the
 * final name. The value conversions are shared: the editor's text form also serves for names and
 * tag prefixes, and the integer form reads the failure count in the tooltip. Arguments are not
 * changed; the one state kept between calls is the random generator behind the ids, one per
 * thread.
 */
#include "session/project/device_io_dialog_records.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "core/py_number.h"
#include "core/py_text.h"

namespace velquor::device_io {

// A const at namespace scope is private to its source file unless it was declared extern before.
// The header's extern declaration, included above, is what lets other files link to this text.
const std::string_view SERIAL_PORT_TOOLTIP =
    "Use the port name of the machine the Runtime runs on:\n"
    "  Windows PC: COM1, COM2, ...\n"
    "  Linux / EDATEC panel: /dev/com1../dev/com4\n"
    "  USB adapter on a panel: use Find USB Port Path\u2026 for its stable path\n"
    "\"COM1\" does not exist on a Linux panel -- the device will never connect.";

// Keys are compared exactly, including case. The three import tests accept different single keys,
// so at most one of them is true for a protocol.
bool is_l5x_import_protocol(std::string_view key) { return key == "ab_plc"; }
bool is_csv_import_protocol(std::string_view key) { return key == "siemens"; }
bool is_melsec_import_protocol(std::string_view key) { return key == "mitsubishi"; }
bool is_import_protocol(std::string_view key) {
    return is_l5x_import_protocol(key) || is_csv_import_protocol(key) || is_melsec_import_protocol(key);
}
// A protocol left out of this list counts as one that uses the register kind. That includes the
// three import protocols and any unknown key, so a new protocol addressed in another way has to be
// added here.
bool is_register_kind_ignored_protocol(std::string_view key) {
    return key == "raw_tcp" || key == "ethernet_ip" || key == "pfeiffer_asi35" || key == "raw_serial" ||
           key == "ascii_tcp" || key == "opcua";
}

// Entries that are not offered are found too: "profinet" gives 11. An unknown or empty key gives
// 1, the place of Modbus TCP, so the result can index PROTOCOLS without a check.
int protocol_position(std::string_view key) {
    for (std::size_t i = 0; i < PROTOCOLS.size(); ++i)
        if (PROTOCOLS[i].key == key) return static_cast<int>(i);
    return FALLBACK_PROTOCOL_POSITION;
}

// Page numbers and catalogue positions are not interchangeable: "opcua" is at position 10 but on
// page 9, and "ascii_tcp" at position 9 but on page 10.
int connection_page_index(std::string_view key) {
    for (std::size_t i = 0; i < CONNECTION_PAGE_ORDER.size(); ++i)
        if (CONNECTION_PAGE_ORDER[i] == key) return static_cast<int>(i);
    // One past the last listed page is the empty page, so adding a protocol page to the order
    // moves the empty page along with it. "profinet" and unknown keys end here.
    return static_cast<int>(CONNECTION_PAGE_ORDER.size());
}

// The value types matter as well as the keys: the plain mapping is text, the bit and array
// mappings are objects. copy_module writes these values over the old ones, so a reset field keeps
// the shape of an unmapped one.
Json field_mapping_keys() {
    Json keys = Json::object();
    keys["mapped_tag"] = "";
    keys["assign_direction"] = "";
    keys["bit_mapped_tags"] = Json::object();
    keys["bit_assign_direction"] = Json::object();
    keys["array_mapped_tags"] = Json::object();
    keys["array_assign_direction"] = Json::object();
    return keys;
}

std::string _new_device_id() {
    // One generator per thread, seeded once, lets threads make ids without a lock.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    // Without arguments the distribution covers the whole range of 32 bits, from 0 to 4294967295.
    std::uniform_int_distribution<std::uint32_t> dist;
    static constexpr char HEX[] = "0123456789abcdef";
    std::uint32_t bits = dist(gen);
    std::string id = "dev_";
    // The digits are taken from the highest four bits down and leading zeros are kept, so an id
    // has 12 characters at any value: the bits 0x1F give "dev_0000001f".
    for (int i = 7; i >= 0; --i) id += HEX[(bits >> (i * 4)) & 0xF];
    return id;
}

// The lists and the connection map are built anew in each call, so editing one record cannot reach
// another. The record has no "imported_tags_raw", which makes copy_module leave the tag list of
// such a record as it is.
Json _new_module() {
    Json m = Json::object();
    m["device_id"] = _new_device_id();
    m["name"] = "New Device";
    m["enabled"] = true;
    m["interface"] = "Ethernet";
    m["protocol"] = "modbus_tcp";
    // A braced list whose items are all pairs starting with a string becomes a JSON object, not an
    // array of arrays. The keys suit the protocol set above; changing the default protocol means
    // changing this map too.
    m["connection"] = Json{{"host", "127.0.0.1"}, {"port", 502}, {"unit_id", 1}};
    m["poll_interval_ms"] = 500;
    m["poll_enable_tag"] = "";
    m["process_bytes"] = Json::array();
    m["config_bytes"] = Json::array();
    m["imported_tags"] = Json::array();
    m["imported_file_path"] = "";
    return m;
}

namespace {

// One added to a run of ASCII digits, as text: a run of any length never overflows.
std::string increment_digits(std::string digits) {
    // Works from the last digit to the first, as a carry does by hand: in "199" both nines become
    // 0 and the 1 becomes 2, which gives "200" at the same width.
    for (std::size_t i = digits.size(); i > 0; --i) {
        if (digits[i - 1] != '9') {
            ++digits[i - 1];
            return digits;
        }
        digits[i - 1] = '0';
    }
    // Reached when every digit was a 9 and is now 0, the one case in which the run grows: "99" has
    // become "00" and turns into "100".
    digits.insert(digits.begin(), '1');
    return digits;
}

}  // namespace

// With SRX_02 taken, a copy of SRX_01 tries SRX_02 and then gets SRX_03. The search ends because
// the set is finite and each step gives a number not tried before. An empty name has no digits and
// starts at "_2".
std::string _next_copy_name(const std::string& name, const std::set<std::string>& taken) {
    // Moves back over the trailing digits; the bound on cut stops it when the name is nothing but
    // digits. "123" then has an empty stem and its copy is "124".
    std::size_t cut = name.size();
    while (cut > 0 && name[cut - 1] >= '0' && name[cut - 1] <= '9') --cut;
    std::string stem;
    std::string digits;
    if (cut < name.size()) {
        // Counting on keeps the run's width: SRX_09 -> SRX_10, SRX_00 -> SRX_01.
        stem = name.substr(0, cut);
        digits = increment_digits(name.substr(cut));
    } else {
        // A name without a trailing number gets one starting at 2, the original counting as the
        // first: "Pump" becomes "Pump_2", then "Pump_3" when that is taken.
        stem = name + "_";
        digits = "2";
    }
    while (taken.count(stem + digits)) digits = increment_digits(digits);
    return stem + digits;
}

// Expects names without a prefix, since nothing checks for one already there: running it on its
// own result gives "P1:P1:Speed". Input that is not an array gives an empty array, and entries
// that are not objects are passed through in place, so the order and count of an array are kept.
Json _prefixed_tags(const Json& tags, const std::string& device_name) {
    Json out = Json::array();
    if (!tags.is_array()) return out;
    for (const Json& tag : tags) {
        Json t = tag;
        if (t.is_object()) {
            // The key is tested first because the text of a missing name is to be empty; such a
            // tag ends up named with the device name and the colon alone.
            const std::string name = t.contains("name") ? value_text(t["name"]) : std::string();
            t["name"] = device_name + ":" + name;
            const auto udt = t.find("udt_instance");
            // Null and empty text both mean that the tag belongs to no instance. They stay as they
            // are, for a prefix would turn them into the name of an instance.
            if (udt != t.end() && !udt->is_null() && !(udt->is_string() && udt->get<std::string>().empty()))
                *udt = device_name + ":" + value_text(*udt);
        }
        out.push_back(std::move(t));
    }
    return out;
}

// Takes off one prefix at most, so "P1:P1:Speed" becomes "P1:Speed" for device P1. The colon is
// part of the comparison, which keeps "P10:Speed" whole when the device is P1.
Json unprefixed_tags(const Json& tags, const std::string& device_name) {
    Json out = Json::array();
    if (!tags.is_array()) return out;
    const std::string prefix = device_name + ":";
    auto strip = [&](Json& v) {
        if (v.is_string()) {
            // The text is copied out before the value is overwritten with a part of it.
            const std::string s = v.get<std::string>();
            // Searching backwards from position 0 can match at the start only, so this asks
            // whether the text begins with the prefix.
            if (s.rfind(prefix, 0) == 0) v = s.substr(prefix.size());
        }
    };
    for (const Json& tag : tags) {
        Json t = tag;
        if (t.is_object()) {
            if (t.contains("name")) strip(t["name"]);
            if (t.contains("udt_instance")) strip(t["udt_instance"]);
        }
        out.push_back(std::move(t));
    }
    return out;
}

Json copy_module(const Json& module, const std::set<std::string>& taken_names) {
    Json copy = module;  // deep: nlohmann values own their children
    copy["device_id"] = _new_device_id();
    std::string source_name = module.contains("name") ? value_text(module["name"]) : std::string();
    // A null name would come out of value_text as "None" and the copy would be called "None_2".
    // Clearing it here sends it through the fallback, which gives "Device_2" when that is free.
    if (!module.contains("name") || module["name"].is_null()) source_name.clear();
    if (source_name.empty()) source_name = "Device";
    copy["name"] = _next_copy_name(source_name, taken_names);
    copy["enabled"] = false;
    // Held in a named variable because the loop below goes through items(), which refers to the
    // object and does not keep a temporary alive.
    const Json empties = field_mapping_keys();
    // Both byte maps can carry bridge mappings. A list that is missing or not an array is skipped,
    // and so are rows that are not objects.
    for (const char* list : {"process_bytes", "config_bytes"}) {
        if (!copy.contains(list) || !copy[list].is_array()) continue;
        for (Json& field : copy[list]) {
            if (!field.is_object()) continue;
            // Only keys the row already has are reset, so a copy does not gain keys its source
            // lacked.
            for (const auto& [key, empty] : empties.items())
                if (field.contains(key)) field[key] = empty;
        }
    }
    // Starts from the names as imported instead of the prefixed list, so the source's name is
    // replaced and not put in front twice: a raw "Speed" is "SRX_01:Speed" in the source and
    // "SRX_02:Speed" in the copy. This has to come after the new name is set.
    if (copy.contains("imported_tags_raw"))
        copy["imported_tags"] = _prefixed_tags(copy["imported_tags_raw"], copy["name"].get<std::string>());
    return copy;
}

// Booleans and null are written the Python way, "True", "False" and "None", not as JSON. Arrays
// and objects fall through to their JSON text.
std::string value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    // The integer test is also true for unsigned values, hence the second test: reading a number
    // above the signed 64-bit range as signed would give a wrong value.
    if (value.is_number_integer()) return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                                                      : py_int_str(value.get<std::int64_t>());
    if (value.is_number_float()) return py_float_repr(value.get<double>());
    if (value.is_null()) return "None";
    return value.dump();
}

// Text, booleans and any kind of number may convert; null, arrays and objects give nullopt. Parts
// of the conversion report failure by throwing, and the outer try turns that into nullopt too, so
// callers handle a single kind of failure.
std::optional<std::int64_t> value_int(const Json& value) {
    try {
        if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
        // Has to come before the general integer test, which accepts unsigned values as well. A
        // value beyond the signed range is held at INT64_MAX instead of wrapping to a negative
        // number.
        if (value.is_number_unsigned())
            return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX));
        if (value.is_number_integer()) return value.get<std::int64_t>();
        if (value.is_number_float()) return py_int(value.get<double>());
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            try {
                // The integer reading comes first, so long whole numbers are not passed through a
                // double, which is exact only up to 2^53. A failure other than invalid_argument
                // skips the second attempt and goes to the outer catch.
                return py_int(text);
            } catch (const std::invalid_argument&) {
                // "2.0" typed into a JSON file by hand: read as a number, then truncated.
                if (const auto d = py_float_from_text(text); d && std::isfinite(*d)) return py_int(*d);
                return std::nullopt;
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::nullopt;
}

// Text that reads as NaN counts as not converting, because NaN compares false with everything and
// would defeat a range check. Infinity is not rejected here, unlike in value_int, so a caller that
// needs a finite value tests for it.
std::optional<double> value_real(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        try {
            if (const auto d = py_float_from_text(value.get<std::string>()); d && !std::isnan(*d)) return *d;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// The answer is looked at only for a healthy link, so a device that replied earlier and then lost
// its link gets the empty circle.
std::string_view status_glyph(bool healthy, bool answered) {
    if (!healthy) return "\u25CB";
    return answered ? "\u25CF" : "\u25D0";
}

// The cases are tested from best to worst and the first that holds decides. The button caption
// follows `present`, not the link: a device that is present but reconnecting still offers
// Disconnect. The texts are views of literals, so the result can be kept.
StatusView status_view(bool present, bool healthy, bool answered) {
    if (healthy && answered) return {"Connected", "#2f9e44", present};
    if (healthy) return {"Link open \u2014 no reply from device yet", "#b8860b", present};
    if (present) return {"Reconnecting\u2026", "#b8860b", true};
    return {"Not connected", "#5577aa", false};
}

std::string status_style(std::string_view colour) { return "color:" + std::string(colour) + "; font-size:9pt;"; }

// Missing keys have a text of their own, so an empty map gives four lines: No, No, never and 0.
// The error line is added only when there is an error text.
std::string diagnostics_tooltip(const Json& d) {
    // Only a stored boolean true counts as Yes; a 1 or the text "true" reads as No.
    auto flag = [&](const char* key) {
        const auto it = d.find(key);
        return it != d.end() && it->is_boolean() && it->get<bool>();
    };
    std::string out = std::string("Device has replied: ") + (flag("answered") ? "Yes" : "No");
    out += std::string("\nPoll thread alive: ") + (flag("poll_thread_alive") ? "Yes" : "No");
    out += "\nLast poll attempt: ";
    const auto since = d.find("seconds_since_last_poll");
    // A missing or non-numeric time means that no attempt has been recorded, which is shown as
    // "never" and not as zero seconds.
    if (since == d.end() || !since->is_number()) out += "never";
    else out += py_int_str(py_round_to_int(since->get<double>())) + "s ago";
    std::int64_t failed = 0;
    // Goes through value_int, so a count stored as text such as "3" is read too; a value that does
    // not convert shows as 0.
    if (const auto it = d.find("consecutive_failed_cycles"); it != d.end()) failed = value_int(*it).value_or(0);
    out += "\nConsecutive failed cycles: " + py_int_str(failed);
    if (const auto it = d.find("last_error"); it != d.end() && it->is_string() && !it->get<std::string>().empty())
        out += "\nLast error: " + it->get<std::string>();
    return out;
}

}  // namespace velquor::device_io
