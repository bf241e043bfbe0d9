#include "session/tags/tag_router.h"

// The router's device values: a device's word or value taken as its tag's type (or as none), the
// writes a register would not read back as written, and the lists read and written apart.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comms/base_driver.h"
#include "comms/device_io_manager.h"
#include "comms/drivers/simulator.h"
#include "comms/drivers/soft_plc_driver.h"
#include "core/error_log.h"
#include "core/logged_value.h"
#include "core/tag_value_kind.h"
#include "session/tags/tag_router_detail.h"

namespace velquor {

using namespace tag_router_detail;

std::optional<TagRouter::DeviceValueType> TagRouter::_device_value_type(const std::string& name) const {
    const Json* record = find_tag(name);
    if (!record)
        if (const auto element = list_element_of(name)) record = find_tag(element->first);
    if (!record || !json_text(*record, "bit_of_tag").empty() || flag_field(*record, "internal")) return std::nullopt;
    std::string type = json_text(*record, "data_type");
    if (tag_value_kind(type) == TagValueKind::Any) return std::nullopt;
    const std::optional<TagRoute> held = driver_route(name);
    if (!held) return std::nullopt;
    const TagRoute& route = *held;
    const std::shared_ptr<BaseDriver> driver = route ? _links.device_io.driver(*route) : _links.driver;
    // The studio's own sources (the soft PLC, the simulator) report an untyped 0 for a tag never
    // written, and the readers take it as their type's first value.
    if (!driver || !driver->waits_on_peer()) return std::nullopt;
    const std::string address = resolve_tag_address(name);
    return DeviceValueType{std::move(type), driver->reads_unsigned_words(address), driver->holds_whole_word(address)};
}

Json TagRouter::DeviceValueType::as_read(const Json& value) const {
    if (words) return tag_word_in_type(type, value);
    if (whole_word && tag_value_kind(type) == TagValueKind::Boolean) return tag_word_in_type("BOOL", value);
    return value;
}

std::optional<std::string> TagRouter::_device_word_type(const std::string& name) const {
    std::optional<DeviceValueType> typed = _device_value_type(name);
    if (!typed || !typed->words) return std::nullopt;
    return std::move(typed->type);
}

Json TagRouter::_device_word_value(const std::string& name, const std::string& type, const Json& word) {
    return _device_value(name, type, tag_word_in_type(type, word));
}

Json TagRouter::_device_value(const std::string& name, const std::string& type, const Json& value) {
    ElementValue taken = tag_list_element(type, value);
    if (!taken.value) {
        // An element's value is told with its array's list.
        if (find_tag(name) && _unfit_words_logged.insert(name).second)
            tag_io_log().warning("Tag \"{}\": its device gave {}, which {}; the tag shows no value.", name,
                                 logged_value(value), taken.why);
        return Json();
    }
    _unfit_words_logged.erase(name);
    return std::move(*taken.value);
}

std::optional<std::string> TagRouter::_word_write_refusal(const std::string& name, const Json& value) const {
    const std::optional<std::string> type = _device_word_type(name);
    if (!type || value.is_array()) return std::nullopt;
    return tag_word_write_refusal(*type, value);
}

Json TagRouter::_list_as_read(const std::string& name, Json list) {
    const Json* record = find_tag(name);
    const std::int64_t size = list_size(record);
    if (size == 0) return list;
    const std::string type = json_text(*record, "data_type");
    // Every element strictly as its type, once, here: each reader then shows the same list.
    ListValue taken = tag_list_value(type, list, static_cast<std::size_t>(size));
    if (!taken.value) {
        // No reader is shown part of a list, or a guess at an element, as the tag's value.
        if (_unfit_lists_logged.insert(name).second)
            tag_io_log().warning("Array tag \"{}\": its device gave {} ({}); the tag shows no value.", name, taken.why,
                                 logged_value(list));
        return Json();
    }
    _unfit_lists_logged.erase(name);
    return std::move(*taken.value);
}

std::vector<std::string> TagRouter::_elements_held_apart(const std::string& tag) const {
    std::vector<std::string> out;
    const Json* record = find_tag(tag);
    const std::int64_t size = list_size(record);
    if (size == 0 || !json_text(*record, "bit_of_tag").empty() || element_name_parts(tag)) return out;
    const TagRoute route = resolve_tag_driver(tag);
    const bool internal = route && *route == INTERNAL_ROUTE;
    const BaseDriver* main = route ? nullptr : _links.driver.get();
    if (!internal && !dynamic_cast<const SoftPlcDriver*>(main) && !dynamic_cast<const SimulatorDriver*>(main)) return out;
    for (std::int64_t i = 0; i < size; ++i) out.push_back(tag + "[" + std::to_string(i) + "]");
    return out;
}

void TagRouter::_write_held_apart(const std::string& tag, const std::vector<std::string>& elements, const Json& list,
                                  bool from_operator, WriteAnswerCallback answer) {
    ArrayListHold whole(*this);
    _write_elements(tag, elements, list, from_operator, std::move(answer));
    // The runtime's memory took them at once, and no poll brings an element nobody subscribed:
    // its readers get the list now, once, whole.
    for (const std::string& element : elements)
        if (const auto it = _links.cache.find(element); it != _links.cache.end()) _publish_to_tag_servers(element, Json(it->second));
}

}  // namespace velquor
