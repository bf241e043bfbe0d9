#include "session/tags/tag_router.h"

// The router's routes: where each tag goes (its device and address, through bit tags), and the
// bit tags' writes folded into their source word.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/address_utils.h"
#include "core/bit_tags.h"
#include "core/datetime_value.h"
#include "core/error_log.h"
#include "core/logged_value.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/tag_value_kind.h"
#include "core/text_budget.h"
#include "comms/base_driver.h"
#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "comms/drivers/simulator.h"
#include "comms/drivers/soft_plc_driver.h"
#include "session/data/device_status_tags.h"
#include "session/tags/system_data.h"
#include "session/tags/tag_router_detail.h"

namespace velquor {

using namespace tag_router_detail;

// ---- Routes and bit tags ------------------------------------------------------------------------

namespace {

// The record's name, or nullptr when it has none.
const std::string* record_name(const Json& record) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find("name");
    return it != record.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const Json* scan_for_tag(const Json& tags, const std::string& name) {
    for (const Json& record : tags) {
        const std::string* n = record_name(record);
        if (n && *n == name) return &record;
    }
    return nullptr;
}

}  // namespace

void TagRouter::_index_names() const {
    const Json& tags = _links.tags;
    _names.first.clear();
    _names.absent.clear();
    _names.first.reserve(tags.size());
    _names.kept_apart.clear();
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::string* n = record_name(tags[i]);
        if (!n) continue;
        _names.first.emplace(*n, i);
        const auto apart = tags[i].find(BREAK_BEFORE_MAKE_KEY);
        if (apart == tags[i].end() || !apart->is_array()) continue;
        for (const Json& other : *apart)
            if (other.is_string()) _names.kept_apart.insert(other.get<std::string>());
    }
    _names.storage = tags.empty() ? nullptr : &tags[0];
    _names.size = tags.size();
    _names.valid = true;
}

const Json* TagRouter::find_tag(const std::string& name) const {
    const Json& tags = _links.tags;
    if (!tags.is_array()) return nullptr;
    // Every write resolves its tag several times: with thousands of tags a scan per lookup made
    // each logic scan and each subscription pass quadratic.
    if (!_names.valid || _names.size != tags.size() || _names.storage != (tags.empty() ? nullptr : &tags[0]))
        _index_names();
    auto it = _names.first.find(name);
    if (it != _names.first.end()) {
        const std::string* n = record_name(tags[it->second]);
        if (n && *n == name) return &tags[it->second];
        // A record was renamed or replaced in place: the index no longer describes the list.
        _index_names();
        it = _names.first.find(name);
        return it == _names.first.end() ? nullptr : &tags[it->second];
    }
    if (_names.absent.count(name)) return nullptr;
    // A name the index lacks may have been given to a record in place since it was made.
    if (scan_for_tag(tags, name)) {
        _index_names();
        it = _names.first.find(name);
        return it == _names.first.end() ? nullptr : &tags[it->second];
    }
    // Names from outside (an OPC UA client's writes) must not grow the set without end.
    if (_names.absent.size() >= 4096) _names.absent.clear();
    _names.absent.insert(name);
    return nullptr;
}

namespace {

// The end of a bit-tag chain: the first name that is not a bit tag, with its record (nullptr
// when it is not listed).
std::pair<std::string, const Json*> chain_end(const TagRouter& router, const std::string& name) {
    std::set<std::string> seen;
    std::string current = name;
    while (true) {
        const Json* record = router.find_tag(current);
        if (!record) return {current, nullptr};
        const std::string source = json_text(*record, "bit_of_tag");
        if (source.empty()) return {current, record};
        if (!seen.insert(current).second) {
            throw TagRouteError("Tag \"" + name + "\" is a bit of a chain of bit tags that returns to \"" + current +
                                "\".");
        }
        current = source;
    }
}

}  // namespace

std::string TagRouter::resolve_tag_address(const std::string& name) const {
    const auto [end, record] = chain_end(*this, name);
    if (!record) {
        // An element of an array tag sits where the array's address steps to.
        if (const auto element = list_element_of(end)) {
            const BaseDriver::ArrayLayout* layout = _array_layout(element->first);
            if (layout && layout->kind == BaseDriver::ArrayLayout::Kind::Elements &&
                static_cast<std::size_t>(element->second) < layout->elements.size())
                return layout->elements[static_cast<std::size_t>(element->second)];
            const Json* base = find_tag(element->first);
            try {
                return increment_plc_address(resolve_tag_address(element->first), element->second,
                                             json_text(*base, "data_type"));
            } catch (const std::out_of_range&) {
                return end;
            }
        }
        return end;
    }
    const std::string address = json_text(*record, "plc_address");
    return address.empty() ? end : address;
}

TagRoute TagRouter::resolve_tag_driver(const std::string& name) const {
    const auto [end, record] = chain_end(*this, name);
    // An element of an array tag lives where its array does.
    if (!record) {
        if (const auto element = list_element_of(end)) return resolve_tag_driver(element->first);
        return std::nullopt;
    }
    const std::string device = json_text(*record, "device_id");
    if (!device.empty()) return device;
    if (flag_field(*record, "internal")) return std::string(INTERNAL_ROUTE);
    return std::nullopt;
}

std::string TagRouter::tag_data_type(const std::string& name) const {
    const Json* record = find_tag(name);
    return record ? json_text(*record, "data_type") : std::string();
}

std::optional<std::string> TagRouter::_takes_no_write(const std::string& name) const {
    const Json* record = find_tag(name);
    if (const auto element = record ? std::nullopt : list_element_of(name)) record = find_tag(element->first);
    if (!record) return std::nullopt;
    if (const std::string source = json_text(*record, "bit_of_tag"); !source.empty())
        return source == name ? std::nullopt : _takes_no_write(source);
    try {
        const TagRoute route = resolve_tag_driver(name);
        if (route && *route == INTERNAL_ROUTE) return std::nullopt;
        const std::shared_ptr<BaseDriver> driver = route ? _links.device_io.driver(*route) : _links.driver;
        if (!driver) return std::nullopt;
        return driver->takes_no_write(resolve_tag_address(name));
    } catch (const TagRouteError&) {
        // The write path tells a tag that routes nowhere itself.
        return std::nullopt;
    }
}

std::optional<std::string> TagRouter::write_refusal(const std::string& name, const Json& value) const {
    if (std::optional<std::string> none = _takes_no_write(name)) return none;
    const Json* record = find_tag(name);
    // An element of an array tag goes where the array's address steps to, as the array's type.
    if (const auto element = record ? std::nullopt : list_element_of(name)) record = find_tag(element->first);
    if (!record || !json_text(*record, "bit_of_tag").empty()) return std::nullopt;
    const TagRoute route = resolve_tag_driver(name);
    if (route && *route == INTERNAL_ROUTE) return std::nullopt;
    const std::shared_ptr<BaseDriver> driver = route ? _links.device_io.driver(*route) : _links.driver;
    if (!driver) return std::nullopt;
    Json sent = value;
    // As the write path converts it before the driver gets it.
    if (const std::string type = json_text(*record, "data_type"); !type.empty() && !value.is_array())
        if (std::optional<Json> converted = coerce_tag_value(type, value_to_text(value))) sent = std::move(*converted);
    if (std::optional<std::string> refused = driver->write_refusal(resolve_tag_address(name), sent)) return refused;
    return _word_write_refusal(name, sent);
}

std::optional<Json> TagRouter::_read_source(const std::string& source) {
    const TagRoute route = resolve_tag_driver(source);
    // The internal store is the cache itself: a word never set holds nothing else.
    if (route && *route == INTERNAL_ROUTE) return Json(0);
    std::shared_ptr<BaseDriver> driver = route ? _links.device_io.driver(*route) : _links.driver;
    if (!driver) return std::nullopt;
    return driver->read_tag(resolve_tag_address(source));
}

std::pair<std::string, Json> TagRouter::resolve_bit_write(const std::string& tag, const Json& value) {
    const Json* record = find_tag(tag);
    if (!record) return {tag, value};
    const std::string source = json_text(*record, "bit_of_tag");
    if (source.empty()) return {tag, value};
    const auto bit = bit_number(*record);
    if (!bit) throw TagRouteError("Bit tag \"" + tag + "\" has no valid bit number.");
    const bool wanted = coerce_tag_value("BOOL", value_to_text(value)).value_or(Json(false)).get<bool>();

    Json current;
    const auto cached = _links.cache.find(source);
    if (cached != _links.cache.end()) {
        current = cached->second;
    } else {
        // A word of zeros with one bit set would clear every other bit of the real word.
        const std::optional<Json> read = _read_source(source);
        if (!read) {
            throw TagRouteError("The current value of \"" + source + "\" could not be read, so bit tag \"" + tag +
                                "\" was not written.");
        }
        current = *read;
        if (const std::optional<std::string> word_type = _device_word_type(source)) current = _device_word_value(source, *word_type, current);
        if (current.is_null())
            throw TagRouteError("The current value of \"" + source + "\" is no value of its type, so bit tag \"" + tag +
                                "\" was not written.");
        _cache(source, current);
    }
    try {
        return {source, Json(apply_bit(current, *bit, wanted, upper_ascii(tag_data_type(source))))};
    } catch (const std::out_of_range& e) {
        throw TagRouteError("Bit tag \"" + tag + "\": " + e.what() + ".");
    }
}

void TagRouter::sync_bit_siblings(const std::string& source_tag, const Json& source_value, const std::string& exclude) {
    if (!_links.tags.is_array()) return;
    if (!_bit_index_valid || _links.tags.size() != _bit_index_list_size) _rebuild_bit_index();
    const auto of_source = _bit_tags_of_source.find(source_tag);
    if (of_source == _bit_tags_of_source.end()) return;
    // The read path may change the list (a trigger editing tags), and with it the index: a copy.
    const std::vector<std::string> siblings = of_source->second;
    for (const std::string& name : siblings)
        if (name != exclude) on_tag_received(name, source_value);
}

void TagRouter::_rebuild_bit_index() {
    _bit_index.clear();
    _bit_tags_of_source.clear();
    if (_links.tags.is_array()) {
        for (const Json& record : _links.tags) {
            const std::string source = json_text(record, "bit_of_tag");
            if (source.empty()) continue;
            const std::string name = json_text(record, "name");
            _bit_tags_of_source[source].push_back(name);
            if (name.empty()) continue;
            // A bit number that is no whole number reads as no bit at all (false).
            _bit_index.emplace(name, bit_number(record).value_or(-1));
        }
    }
    _bit_index_valid = true;
    _bit_index_list_size = _links.tags.size();
}

}  // namespace velquor
