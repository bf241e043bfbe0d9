// Start values of tags on Run entry, Internal tags and their retention, the soft PLC's retention,
// and where these per-project databases live.
#include "hmi/run_mode/retained_values.h"

#include <QTimer>

#include <algorithm>

#include "core/bit_tags.h"
#include "core/sqlite_db.h"
#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/tag_value.h"
#include "comms/drivers/soft_plc_driver.h"
#include "comms/soft_plc_retention_db.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/main_window/tag_io.h"
#include "session/data/data_services.h"
#include "session/project/project_document.h"

#include <unordered_set>

namespace velquor {

namespace {

Logger& tags_log() { return get_logger("tags"); }

bool retained_flag(const Json& t, const char* key, bool absent) {
    const auto it = t.find(key);
    return it == t.end() ? absent : is_truthy(*it);
}
bool is_internal(const Json& t) {
    return t.is_object() && retained_flag(t, "internal", false) && json_text(t, "device_id").empty() &&
           json_text(t, "bit_of_tag").empty() && !json_text(t, "name").empty();
}

// The element count of a tag that holds a list; 0 for any other.
std::int64_t array_size(const Json& t) {
    const std::optional<std::int64_t> dim = value_to_int(t.value("array_dim", Json(1)));
    return dim && *dim > 1 && *dim <= 65536 ? *dim : 0;
}

// The names of an array's elements, "name[0]" on: each keeps its value in a row of its own.
std::string element_name(const std::string& name, std::int64_t i) { return name + "[" + std::to_string(i) + "]"; }

// Writes in quick succession are saved together.
constexpr int FLUSH_DELAY_MS = 1500;

}  // namespace

RetainedValues::RetainedValues(QObject& timer_owner, ProjectState& project, TagIO& tag_io, MainConnection& conn,
                               ProjectDataServices& data, CanvasScreens& screens)
    : internal_flush_timer(new QTimer(&timer_owner)), _project(project), _tag_io(tag_io), _conn(conn), _data(data),
      _screens(screens) {
    internal_flush_timer->setSingleShot(true);
    internal_flush_timer->setInterval(FLUSH_DELAY_MS);
}

void RetainedValues::init() {
    _tag_io.note_internal_write_hook = [this](const std::string& name) { note_internal_write(name); };
    connect(internal_flush_timer, &QTimer::timeout, this, [this] { flush_internal(); });
}

std::string RetainedValues::soft_plc_db_path() const { return _data.side_file_path("_soft_plc_retain.db"); }
std::string RetainedValues::internal_db_path() const { return _data.side_file_path("_internal_retain.db"); }

Json RetainedValues::internal_tag_default(const std::string& data_type) const {
    if (upper_ascii(data_type) == "STRING") return "";
    const std::optional<Json> zero = _tag_io.coerce_tag_value(data_type, "0");
    return zero ? *zero : Json(0);
}

void RetainedValues::seed_tag_initial_values() {
    if (!_project.tags.is_array()) return;
    for (const Json& t : _project.tags) {
        if (!t.is_object()) continue;
        const std::string initial = json_text(t, "initial_value"), name = json_text(t, "name");
        // A value known from earlier in this program's life is kept: the start value is no reset.
        if (initial.empty() || name.empty() || _tag_io.tag_values().count(name)) continue;
        if (const auto v = _tag_io.coerce_tag_value(json_text(t, "data_type"), initial)) _tag_io.set_cached_tag_value(name, *v);
    }
}

void RetainedValues::load_internal_tags() {
    internal_started.clear();
    if (!_project.tags.is_array()) return;
    std::vector<const Json*> internals;
    bool any_retentive = false;
    for (const Json& t : _project.tags)
        if (is_internal(t)) {
            internals.push_back(&t);
            any_retentive = any_retentive || retained_flag(t, "retentive", true);
        }
    if (internals.empty()) return;
    std::map<std::string, std::string> saved;
    if (any_retentive) {
        std::string path;
        try {
            path = internal_db_path();
            if (!path.empty()) saved = soft_plc_retention_db::load_values(path);
        } catch (const SqliteRefusedError&) {
            // The refusal has logged why; the tags start from their initial values.
        } catch (const std::exception& e) {
            tags_log().error("Internal tag retention load failed ({}): {}", path, e.what());
        }
    }
    for (const Json* t : internals) {
        const std::string name = json_text(*t, "name"), type = json_text(*t, "data_type");
        const bool retentive = retained_flag(*t, "retentive", true);
        // The retained value of `key`, else the start value, else the type's zero.
        const auto start_value = [&](const std::string& key) {
            std::optional<Json> value;
            if (retentive)
                if (const auto it = saved.find(key); it != saved.end()) value = _tag_io.coerce_tag_value(type, it->second);
            if (!value && !json_text(*t, "initial_value").empty())
                value = _tag_io.coerce_tag_value(type, json_text(*t, "initial_value"));
            return value ? *value : internal_tag_default(type);
        };
        const std::int64_t size = array_size(*t);
        if (size == 0) {
            _tag_io.set_cached_tag_value(name, start_value(name));
            internal_started.push_back(name);
            continue;
        }
        // An array: each element from its own row, and the array holds their list.
        Json list = Json::array();
        for (std::int64_t i = 0; i < size; ++i) {
            const Json value = start_value(element_name(name, i));
            _tag_io.set_cached_tag_value(element_name(name, i), value);
            internal_started.push_back(element_name(name, i));
            list.push_back(value);
        }
        _tag_io.set_cached_tag_value(name, list);
        internal_started.push_back(name);
    }
    // A bit tag of an Internal word starts with its bit of the word's start value: no value ever
    // arrives under its own name that the read path could take the bit from.
    std::unordered_set<std::string> words;
    for (const Json* t : internals)
        if (array_size(*t) == 0) words.insert(json_text(*t, "name"));
    const auto& cache = _tag_io.tag_values();
    for (const Json& t : _project.tags) {
        if (!t.is_object()) continue;
        const std::string name = json_text(t, "name"), source = json_text(t, "bit_of_tag");
        if (name.empty() || source.empty() || !words.count(source) || !json_text(t, "device_id").empty()) continue;
        const auto word = cache.find(source);
        if (word == cache.end()) continue;
        // A bit number that is no whole number reads as no bit at all (false), as on the read path.
        const auto index = t.find("bit_index");
        std::int64_t bit = 0;
        if (index != t.end() && !index->is_null()) bit = value_to_int(*index).value_or(-1);
        _tag_io.set_cached_tag_value(name, Json(extract_bit(word->second, bit)));
        internal_started.push_back(name);
    }
    _screens.push_cached_tag_values(nullptr);
}

void RetainedValues::offer_internal_start_values_to_logs() {
    // An Internal tag's value never comes from a device: its start value is the one it would have
    // arrived with. A log it triggers takes that value as a device's start-up value is taken.
    RuntimeDataServices* services = _data.services.get();
    if (!services) return;
    const auto& cache = _tag_io.tag_values();
    for (const std::string& name : internal_started)
        if (const auto it = cache.find(name); it != cache.end()) services->check_data_logging_start_value(name, it->second);
}

void RetainedValues::note_internal_write(const std::string& name) {
    if (!_project.tags.is_array()) return;
    // An element of an array has no record of its own: its array's says whether it is kept.
    std::string record_name = name;
    if (const auto element = _tag_io.router ? _tag_io.router->list_element_of(name) : std::nullopt)
        record_name = element->first;
    const auto mark = [this](const std::string& key) {
        if (std::find(internal_dirty.begin(), internal_dirty.end(), Json(key)) == internal_dirty.end())
            internal_dirty.push_back(key);
    };
    for (const Json& t : _project.tags) {
        if (!t.is_object() || json_text(t, "name") != record_name) continue;
        if (!retained_flag(t, "retentive", true)) return;
        // A whole list written: every element's row is saved.
        if (const std::int64_t size = array_size(t); size > 0 && record_name == name) {
            for (std::int64_t i = 0; i < size; ++i) mark(element_name(name, i));
        } else {
            mark(name);
        }
        if (!internal_flush_timer->isActive()) internal_flush_timer->start();
        return;
    }
}

Json RetainedValues::_retained_value_of(const std::string& key) const {
    const auto& cache = _tag_io.tag_values();
    // An element's value is where every reader takes it: its array's list.
    if (const auto element = _tag_io.router ? _tag_io.router->list_element_of(key) : std::nullopt) {
        const auto list = cache.find(element->first);
        if (list != cache.end() && list->second.is_array() && element->second < static_cast<std::int64_t>(list->second.size()))
            return list->second[static_cast<std::size_t>(element->second)];
    }
    const auto it = cache.find(key);
    return it == cache.end() ? Json("") : it->second;
}

void RetainedValues::flush_internal() {
    internal_flush_timer->stop();
    if (internal_dirty.empty()) return;
    std::string path;
    try {
        path = internal_db_path();
        if (path.empty()) {
            internal_dirty = Json::array();
            return;
        }
        std::vector<std::pair<std::string, Json>> values;
        for (const Json& n : internal_dirty) values.emplace_back(n.get<std::string>(), _retained_value_of(n.get<std::string>()));
        soft_plc_retention_db::save_values(path, values);
        internal_dirty = Json::array();
    } catch (const SqliteRefusedError&) {
        // Logged once when it was refused; the names stay dirty as for any failed save.
    } catch (const std::exception& e) {
        // The names stay dirty, so the next flush saves the values then current.
        tags_log().error("Internal tag retention save failed ({}): {}", path, e.what());
    }
}

void RetainedValues::flush_all() {
    if (auto soft = std::dynamic_pointer_cast<SoftPlcDriver>(_conn.driver)) {
        try {
            soft->flush_retention_now();
        } catch (const std::exception& e) {
            tags_log().error("Soft PLC retention save failed: {}", e.what());
        }
    }
    flush_internal();
}

namespace {

// A stored text that is a JSON list of single values: how a whole array's list was once kept.
bool is_list_text(const std::string& text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    try {
        const Json list = json_loads(text);
        return list.is_array() && std::none_of(list.begin(), list.end(), [](const Json& e) { return e.is_structured(); });
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void RetainedValues::enable_soft_plc() {
    soft_plc_retained_tags.clear();
    auto soft = std::dynamic_pointer_cast<SoftPlcDriver>(_conn.driver);
    if (!soft || !_project.tags.is_array()) return;
    std::string path;
    try {
        path = soft_plc_db_path();
    } catch (const std::exception& e) {
        _conn.store_warning("Soft PLC Retention",
                               "No folder for the retained values, so retention is off for this session.\n\n" +
                                   std::string(e.what()));
        return;
    }
    if (path.empty()) return;
    std::vector<const Json*> retentive;
    for (const Json& t : _project.tags)
        if (t.is_object() && json_text(t, "device_id").empty() && !retained_flag(t, "internal", false) && retained_flag(t, "retentive", true) &&
            !json_text(t, "name").empty())
            retentive.push_back(&t);
    if (retentive.empty()) return;
    std::map<std::string, std::string> stored;
    try {
        stored = soft_plc_retention_db::load_values(path);
    } catch (const std::exception& e) {
        // A damaged store must not leave the driver half set up: retention stays off this session.
        // During Run entry the box waits for the connect pass (tags seeded and subscribed first).
        _conn.store_warning("Soft PLC Retention",
                               "The retained values could not be read, so retention is off for this session.\n\n" +
                                   std::string(e.what()));
        return;
    }
    Json preload = Json::object();
    std::unordered_set<std::string> addresses;
    // The stored value of `address` as the type reads it, put in the driver's store and the cache.
    const auto restore = [&](const std::string& name, const std::string& address, const std::string& type,
                             bool array_address = false) {
        const auto it = stored.find(address);
        if (it == stored.end()) return false;
        // An earlier store kept a whole array's list in one row at the array's own address, which
        // is its first element's: that list is no value of the element (as for an internal array,
        // whose rows are by element name, such a row is left unread).
        if (array_address && is_list_text(it->second)) return false;
        const auto value = _tag_io.coerce_tag_value(type, it->second);
        if (!value) return false;
        preload[address] = *value;
        soft_plc_retained_tags.insert(name);
        _tag_io.set_cached_tag_value(name, *value);
        return true;
    };
    for (const Json* t : retentive) {
        const std::string name = json_text(*t, "name"), type = json_text(*t, "data_type");
        const std::int64_t size = array_size(*t);
        if (size == 0) {
            const std::string address = _tag_io.router->resolve_tag_address(name);
            addresses.insert(address);
            restore(name, address, type);
            continue;
        }
        // An array: each element at its own address; the array holds their list once all are back.
        Json list = Json::array();
        for (std::int64_t i = 0; i < size; ++i) {
            const std::string element = element_name(name, i), address = _tag_io.router->resolve_tag_address(element);
            addresses.insert(address);
            if (restore(element, address, type, i == 0) && list.is_array()) list.push_back(preload[address]);
            else list = Json();
        }
        if (list.is_array()) {
            soft_plc_retained_tags.insert(name);
            _tag_io.set_cached_tag_value(name, list);
        }
    }
    soft->preload_retentive_values(preload);
    soft->set_retentive_tags(std::move(addresses), path);
}

}  // namespace velquor
