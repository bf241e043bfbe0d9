/*
 * Caches which tag each simulated device input takes its value from. sources() reduces its
 * arguments to a key of counts and returns the held map while that key is unchanged; otherwise it
 * asks the provider for a new map and rebuilds the Connected names with it. An edit that leaves
 * each count as it was is picked up only after reset().
 */
#include "session/tags/sim_io_devices.h"

#include "core/tag_value.h"
#include "comms/device_io_manager.h"

namespace velquor {

namespace {

std::size_t code_points(const std::string& text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes (10xxxxxx) are skipped: "é" is two bytes and counts as one.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

bool non_empty_text(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// A routine the feed chains come from: the I/O mapping or an analog scaling routine.
bool feeds_inputs(const Json& routine) {
    if (!routine.is_object()) return false;
    // Compared as Json, so a name that is not a string is merely unequal and raises no type error.
    if (routine.value("name", Json()) == Json("IO_Mapping")) return true;
    const auto it = routine.find("auto_analog_scale_source");
    return it != routine.end() && is_truthy(*it);
}

}  // namespace

SimulatedDeviceFeeds::Key SimulatedDeviceFeeds::cache_key(const Json& routines, const Json& tags, const Json& devices) {
    Key key;
    if (routines.is_array()) {
        for (const Json& r : routines) {
            // Lets only objects through, which value() below needs.
            if (!feeds_inputs(r)) continue;
            const auto src = r.find("source");
            const std::size_t src_len = src != r.end() && src->is_string() ? code_points(src->get<std::string>()) : 0;
            const auto binds = r.find("var_bindings");
            const std::size_t n_binds = binds != r.end() && (binds->is_array() || binds->is_object()) ? binds->size() : 0;
            key.routines.emplace_back(r.value("routine_id", Json()), src_len, n_binds);
        }
    }
    key.tags = tags.is_array() ? tags.size() : 0;
    key.devices = devices.is_array() ? devices.size() : 0;
    return key;
}

std::string SimulatedDeviceFeeds::connected_tag(const Json& device) {
    std::string name;
    const char* key = device.is_object() && device.contains("name") ? "name" : "device_id";
    if (device.is_object()) {
        const auto it = device.find(key);
        if (it != device.end() && it->is_string()) name = it->get<std::string>();
    }
    return sanitize_device_prefix(name) + ".Connected";
}

const FeedSources& SimulatedDeviceFeeds::sources(const Json& routines, const Json& tags, const Json& devices) {
    Key key = cache_key(routines, tags, devices);
    if (_key && *_key == key) return _by_source;
    std::set<std::string> device_tags;
    if (tags.is_array()) {
        for (const Json& t : tags)
            if (t.is_object() && non_empty_text(t, "device_id") && non_empty_text(t, "name"))
                device_tags.insert(t["name"].get<std::string>());
    }
    // Without a provider the empty map is kept under this key, so one registered later is not
    // asked until the key changes or reset() is called.
    _by_source = provider ? provider(routines, device_tags) : FeedSources{};
    _conn_tags.clear();
    if (devices.is_array())
        for (const Json& d : devices) _conn_tags.insert(connected_tag(d));
    // Stored last: if the provider throws, the old key stays and the next call builds again.
    _key = std::move(key);
    return _by_source;
}

}  // namespace velquor
