#include "session/tags/tag_router.h"

// The router's arrays: how a device holds each one (its driver's layout), the elements read
// apart and the lists they make up, the lists served whole, and whole lists and the logic's
// elements written.
#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "comms/driver_registry.h"
#include "core/logged_value.h"
#include "session/tags/tag_router_detail.h"

namespace velquor {

namespace {

bool layout_is_whole(const BaseDriver::ArrayLayout* layout) {
    return layout && layout->kind == BaseDriver::ArrayLayout::Kind::Whole;
}

}  // namespace

using namespace tag_router_detail;

std::optional<std::pair<std::string, std::int64_t>> TagRouter::list_element_of(const std::string& name) const {
    std::optional<std::pair<std::string, std::int64_t>> element = element_name_parts(name);
    if (!element || find_tag(name)) return std::nullopt;  // a record of its own: an ordinary tag
    if (element_name_parts(element->first) || element->second >= list_size(find_tag(element->first))) return std::nullopt;
    return element;
}

const BaseDriver::ArrayLayout* TagRouter::_array_layout(const std::string& name) const {
    const Json* record = find_tag(name);
    const std::int64_t size = list_size(record);
    if (size == 0 || flag_field(*record, "internal") || !json_text(*record, "bit_of_tag").empty()) return nullptr;
    if (element_name_parts(name)) return nullptr;  // an element record of an array group
    const std::optional<TagRoute> held = driver_route(name);
    if (!held) return nullptr;
    const TagRoute& route = *held;
    std::shared_ptr<BaseDriver> driver = route ? _links.device_io.driver(*route) : _links.driver;
    if (!driver && route && _links.device_modules.is_array()) {
        // A device without a link yet: its protocol's driver answers, asked without one.
        for (const Json& module : _links.device_modules) {
            if (json_text(module, "device_id") != *route) continue;
            const std::string protocol = json_text(module, "protocol");
            auto [it, fresh] = _protocol_drivers.try_emplace(protocol);
            if (fresh) it->second = DriverRegistry::global().create(protocol);
            driver = it->second;
            break;
        }
    }
    if (!driver) return nullptr;
    const std::string address = resolve_tag_address(name);
    const std::string type = json_text(*record, "data_type");
    LayoutEntry& entry = _layouts[name];
    if (entry.driver.lock() != driver || entry.address != address || entry.type != type || entry.size != size)
        entry = LayoutEntry{driver, address, type, size, driver->array_layout(address, type, size)};
    return &entry.layout;
}

std::vector<std::string> TagRouter::elements_read_apart(const std::string& name) const {
    std::vector<std::string> out;
    const BaseDriver::ArrayLayout* layout = _array_layout(name);
    if (!layout || layout->kind != BaseDriver::ArrayLayout::Kind::Elements) return out;
    for (std::size_t i = 0; i < layout->elements.size(); ++i) out.push_back(name + "[" + std::to_string(i) + "]");
    return out;
}

bool TagRouter::_reads_elements_apart(const std::string& name) const {
    const BaseDriver::ArrayLayout* layout = _array_layout(name);
    return layout && layout->kind == BaseDriver::ArrayLayout::Kind::Elements && !layout->elements.empty();
}

std::optional<std::string> TagRouter::array_refusal(const std::string& name) const {
    const BaseDriver::ArrayLayout* layout = _array_layout(name);
    if (!layout || layout->kind != BaseDriver::ArrayLayout::Kind::Refused) return std::nullopt;
    return layout->why.empty() ? std::string("its driver holds no array") : layout->why;
}

std::optional<TagRouter::ElementRef> TagRouter::_element_read_apart(const std::string& name) const {
    if (name.empty() || name.back() != ']') return std::nullopt;
    const auto element = list_element_of(name);
    if (!element) return std::nullopt;
    const BaseDriver::ArrayLayout* layout = _array_layout(element->first);
    if (!layout || layout->kind != BaseDriver::ArrayLayout::Kind::Elements) return std::nullopt;
    if (static_cast<std::size_t>(element->second) >= layout->elements.size()) return std::nullopt;
    return ElementRef{element->first, static_cast<std::size_t>(element->second), layout->elements.size()};
}

std::optional<TagRouter::ElementRef> TagRouter::_element_of_whole_array(const std::string& name) const {
    if (name.empty() || name.back() != ']') return std::nullopt;
    const auto element = list_element_of(name);
    if (!element) return std::nullopt;
    const BaseDriver::ArrayLayout* layout = _array_layout(element->first);
    if (!layout || layout->kind != BaseDriver::ArrayLayout::Kind::Whole) return std::nullopt;
    const std::int64_t size = list_size(find_tag(element->first));
    if (element->second < 0 || element->second >= size) return std::nullopt;
    return ElementRef{element->first, static_cast<std::size_t>(element->second), static_cast<std::size_t>(size)};
}

Json TagRouter::list_of_elements(const std::string& base) const {
    const std::int64_t size = list_size(find_tag(base));
    if (size == 0) return Json();
    Json list = Json::array();
    for (std::int64_t i = 0; i < size; ++i) {
        // An element without a value leaves the whole list without one: no reader gets a 0 for it.
        const auto it = _links.cache.find(base + "[" + std::to_string(i) + "]");
        if (it == _links.cache.end() || it->second.is_null()) return Json();
        list.push_back(it->second);
    }
    return list;
}

void TagRouter::_share_whole_list(const std::string& base, const Json& list) {
    const auto wanted = _whole_list_elements.find(base);
    if (wanted == _whole_list_elements.end()) return;
    // A copy: a reader of an element may subscribe again, which refills the map.
    const std::set<std::string> elements = wanted->second;
    for (const std::string& element : elements) {
        const std::optional<std::pair<std::string, std::int64_t>> of = element_name_parts(element);
        if (!of) continue;
        const auto index = static_cast<std::size_t>(of->second);
        // A list that is not the array's whole (none, or cut short) gives no element a value.
        on_tag_received(element, list.is_array() && index < list.size() ? list[index] : Json());
    }
}

void TagRouter::_publish_to_tag_servers(const std::string& name, const Json& value) {
    _consume(TagConsumer::WebViewer, name, value);
    if (list_size(find_tag(name)) > 0) {
        // The array's own list: what its elements make up from now on.
        if (value.is_array()) _array_lists[name] = value;
        else _array_lists.erase(name);
        if (_is_opcua_exposed(name)) _consume(TagConsumer::OpcUaServer, name, value);
        return;
    }
    if (_is_opcua_exposed(name)) return _consume(TagConsumer::OpcUaServer, name, value);
    // The logic binds an array's elements one by one ("Level[2]"): every reader of the array
    // takes its list with that element changed.
    const auto element = element_name_parts(name);
    if (!element || find_tag(name)) return;
    const std::string& base = element->first;
    const std::int64_t size = list_size(find_tag(base));
    if (element->second >= size) return;
    Json& list = _array_lists[base];
    if (!list.is_array() || list.size() != static_cast<std::size_t>(size)) list = list_of_elements(base);
    if (value.is_null() || !list.is_array()) _array_lists.erase(base);
    else list[static_cast<std::size_t>(element->second)] = value;
    // While the logic's scan writes, the list goes out once, whole, when the scan is done.
    if (_lists_held > 0) {
        _lists_due.insert(base);
        return;
    }
    _publish_list(base);
}

void TagRouter::_publish_list(const std::string& base) {
    const auto it = _array_lists.find(base);
    const Json list = it == _array_lists.end() ? Json() : it->second;
    // The label bridge reads the cache; the viewer, the server and the screens are told.
    _cache(base, list);
    _consume(TagConsumer::WebViewer, base, list);
    if (_is_opcua_exposed(base)) _consume(TagConsumer::OpcUaServer, base, list);
    if (_dispatch_relevant.count(base)) _host.update_screens(base, list);
}

void TagRouter::hold_array_lists() { ++_lists_held; }

void TagRouter::release_array_lists() {
    if (_lists_held == 0 || --_lists_held > 0) return;
    _flush_staged_writes();
    const std::unordered_set<std::string> due = std::move(_lists_due);
    _lists_due.clear();
    for (const std::string& base : due) _publish_list(base);
}

void TagRouter::_receive_element(const std::string& base, const std::string& name, const Json& value) {
    _cache(name, value);
    _consume(TagConsumer::WebViewer, name, value);
    // A binding of the element itself ("Levels[2]") is told as any other tag's is.
    if (_dispatch_relevant.count(name)) _tell_readers(name, value);
    // A poll's list comes whole from its cycle (Emitters::cycle_end), never rebuilt here as each
    // element comes in; values read once make it up once they are all in.
    if (_initial_held > 0) _elements_due.insert(base);
}

void TagRouter::release_initial_values() {
    if (_initial_held == 0 || --_initial_held > 0) return;
    const std::unordered_set<std::string> due = std::move(_elements_due);
    _elements_due.clear();
    for (const std::string& base : due) {
        const std::int64_t size = list_size(find_tag(base));
        std::vector<Json> values;
        bool complete = size > 0;
        for (std::int64_t i = 0; i < size && complete; ++i) {
            const auto it = _links.cache.find(base + "[" + std::to_string(i) + "]");
            if (it == _links.cache.end()) complete = false;
            else values.push_back(it->second);
        }
        if (!complete) continue;
        TagRoute route;
        try {
            route = resolve_tag_driver(base);
        } catch (const TagRouteError&) {
            continue;
        }
        // The poll's cycles go on from these values: a driver that sends only what changed
        // changes one element of this list.
        _emitters->seed(route_key(route), base, values);
        Json list = Json::array();
        for (const Json& v : values) {
            if (v.is_null()) {
                list = Json();
                break;
            }
            list.push_back(v);
        }
        on_tag_received(base, std::move(list));
    }
}

std::uint64_t TagRouter::_stage_element_write(const TagRoute& route, const std::string& tag, const Json& value,
                                              const ElementRef& element, const std::string& address,
                                              bool from_operator) {
    TagWriteResult result;
    result.route = route;
    result.tag = tag;
    result.value = value;
    result.source = tag;
    result.from_operator = from_operator;
    result.seq = ++_write_seq;
    std::vector<StagedElement>& staged = _staged_writes[element.base];
    // Written again in the same scan: the later value goes.
    std::erase_if(staged, [&](const StagedElement& e) { return e.index == element.index; });
    const bool whole = layout_is_whole(_array_layout(element.base));
    staged.push_back(StagedElement{element.index, whole, address, value, std::move(result)});
    return staged.back().result.seq;
}

void TagRouter::_flush_staged_writes() {
    std::map<std::string, std::vector<StagedElement>> staged = std::move(_staged_writes);
    _staged_writes.clear();
    for (auto& [base, elements] : staged) {
        std::sort(elements.begin(), elements.end(),
                  [](const StagedElement& a, const StagedElement& b) { return a.index < b.index; });
        if (!elements.empty() && elements.front().whole) {
            _queue_whole_list(base, std::move(elements));
            continue;
        }
        // Each run of consecutive elements is one request.
        std::size_t i = 0;
        while (i < elements.size()) {
            std::size_t j = i + 1;
            while (j < elements.size() && elements[j].index == elements[j - 1].index + 1) ++j;
            _queue_elements(base, std::vector<StagedElement>(std::make_move_iterator(elements.begin() + static_cast<long>(i)),
                                                             std::make_move_iterator(elements.begin() + static_cast<long>(j))));
            i = j;
        }
    }
}

void TagRouter::_queue_elements(const std::string& base, std::vector<StagedElement> run) {
    if (run.empty()) return;
    const TagRoute route = run.front().result.route;
    std::vector<std::string> addresses;
    std::vector<Json> values;
    std::vector<TagWriteResult> results;
    for (StagedElement& e : run) {
        addresses.push_back(e.address);
        values.push_back(e.value);
        results.push_back(std::move(e.result));
    }
    _queue_element_writes(base, route, std::move(addresses), std::move(values), std::move(results));
}

void TagRouter::_queue_whole_list(const std::string& base, std::vector<StagedElement> elements) {
    const std::size_t size = static_cast<std::size_t>(list_size(find_tag(base)));
    // The list as its readers have it now, with the scan's elements in it; with all elements
    // written, they alone make it.
    Json list;
    if (const auto it = _links.cache.find(base); it != _links.cache.end() && it->second.is_array() && it->second.size() == size)
        list = it->second;
    else if (elements.size() == size)
        list = Json::array();
    std::vector<TagWriteResult> results;
    for (StagedElement& e : elements) {
        if (list.is_array()) {
            if (list.size() == e.index) list.push_back(e.value);
            else if (e.index < list.size()) list[e.index] = e.value;
        }
        results.push_back(std::move(e.result));
    }
    if (!list.is_array() || list.size() != size) {
        for (TagWriteResult& r : results) {
            r.kind = TagWriteResult::Kind::Failed;
            r.error = "write " + r.tag + ": the array's other elements have no value yet, and its device takes the list whole -- not written";
            on_write_result(r);
        }
        return;
    }
    const TagRoute route = results.front().route;
    _queue_element_writes(base, route, {elements.front().address}, {list}, std::move(results));
}

void TagRouter::_queue_element_writes(const std::string& base, const TagRoute& route, std::vector<std::string> addresses,
                                      std::vector<Json> values, std::vector<TagWriteResult> results) {
    std::function<std::optional<std::string>()> send;
    std::function<std::shared_ptr<BaseDriver>()> driver_of;
    if (!route) {
        std::shared_ptr<BaseDriver> driver = _links.driver;
        send = [driver, addresses, values]() -> std::optional<std::string> {
            if (!driver) return "write " + addresses.front() + ": there is no connection to the PLC -- not written";
            if (addresses.size() == 1) return driver->write_checked(addresses.front(), values.front());
            return driver->write_elements_checked(addresses, values);
        };
        driver_of = [driver] { return driver; };
    } else {
        DeviceIOManager& io = _links.device_io;
        send = [&io, id = *route, addresses, values]() -> std::optional<std::string> {
            if (!io.is_actually_connected(id)) return write_refused_link_down(addresses.front());
            const std::shared_ptr<BaseDriver> driver = io.driver(id);
            if (driver && addresses.size() > 1 && driver->writes_elements_at_once())
                return driver->write_elements_checked(addresses, values);
            // A driver that took the device's place meanwhile writes them one by one.
            std::optional<std::string> failure;
            for (std::size_t i = 0; i < addresses.size(); ++i)
                if (std::optional<std::string> f = io.write_tag(id, addresses[i], values[i]); f && !failure) failure = std::move(f);
            return failure;
        };
        driver_of = [&io, id = *route] { return io.driver(id); };
    }
    // A run of a single element written one by one is replaced as any write of it is (below);
    // a run of them only by the same run.
    // And only by one of the same writer, as a single value is.
    const bool from_operator = results.front().from_operator;
    const std::string merged_by = tag_data_type(base) == "BOOL"
                                      ? std::string()
                                      : addresses.front() + "\n" + std::to_string(addresses.size()) +
                                            (from_operator ? "\n(operator elements)" : "\n(logic elements)");
    std::shared_ptr<Emitters> emitters = _emitters;
    const std::string key = route_key(route);
    // A run still waiting for its turn takes the newer values where it stands: an array the logic
    // fills at every scan faster than its device takes them is sent at its latest, not queued
    // over and over behind the device's other writes.
    const bool taken = _writes.submit_latest(key, merged_by, [emitters, results, send = std::move(send),
                                                     driver_of = std::move(driver_of)]() mutable {
        const std::optional<std::string> failure = send();
        const std::shared_ptr<BaseDriver> d =
            (!failure || write_not_confirmed(*failure)) && driver_of ? driver_of() : nullptr;
        for (TagWriteResult& r : results) {
            r.kind = failure ? TagWriteResult::Kind::Failed : TagWriteResult::Kind::Written;
            if (failure) r.error = *failure;
            if (d) emitters->watch(r, d);
            emitters->write_result(r);
        }
    });
    if (taken) {
        _full_routes_logged.erase(key);
        return;
    }
    if (_full_routes_logged.insert(key).second)
        tag_io_log().warning("Write to \"{}\" not sent: {} writes already wait for {}.", base,
                             WriteQueue::MAX_QUEUED_PER_ROUTE, route_text(route, _links.device_io));
    for (TagWriteResult& r : results) {
        r.kind = TagWriteResult::Kind::Failed;
        r.error = "write " + r.tag + ": too many writes wait for its device -- not written";
        r.no_room = true;
        on_write_result(r);
    }
}

std::optional<std::string> TagRouter::_list_write_refusal(const std::string& tag, const Json& list) const {
    const Json* record = find_tag(tag);
    const std::int64_t size = list_size(record);
    if (list.size() != static_cast<std::size_t>(size))
        return fmt::format("the list has {} values, the array {}", list.size(), size);
    const ListValue taken = tag_list_value(json_text(*record, "data_type"), list, list.size());
    if (!taken.value) return taken.why;
    // What the runtime itself would refuse to send an element's address.
    const std::vector<std::string> elements = elements_read_apart(tag);
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (const std::optional<std::string> refused = write_refusal(elements[i], list[i]))
            return fmt::format("element {} ({}): {}", i, logged_value(list[i]), *refused);
    return std::nullopt;
}

void TagRouter::_write_elements(const std::string& tag, const std::vector<std::string>& elements, const Json& list,
                                bool from_operator, WriteAnswerCallback answer) {
    // A driver that writes an array's elements in one request takes the whole list in one, as the
    // logic's scan does: no reader sees it half written.
    bool at_once = false;
    try {
        const std::shared_ptr<BaseDriver> driver = elements.empty() ? nullptr : _driver_of(resolve_tag_driver(elements.front()));
        at_once = driver && driver->waits_on_peer() && driver->writes_elements_at_once();
    } catch (const TagRouteError&) {
        // The element's own write reports the chain.
    }
    std::optional<ArrayListHold> whole;
    if (at_once) whole.emplace(*this);
    const bool staging = std::exchange(_staging_whole_list, at_once || _staging_whole_list);
    struct Restore {
        bool& flag;
        bool was;
        ~Restore() { flag = was; }
    } restore{_staging_whole_list, staging};
    if (list.size() != elements.size()) {
        const std::string why = fmt::format("the list has {} values, the array {}", list.size(), elements.size());
        tag_io_log().warning("Write to \"{}\" did not take: {}.", tag, why);
        tell(answer, WriteAnswer::Kind::Refused, why);
        _show_cached_again(tag);
        return;
    }
    // One answer for the whole list: taken when every element was, else the first that was not.
    struct Gathered {
        std::mutex mutex;
        std::size_t left = 0;
        std::optional<WriteAnswer> first_not_taken;
        WriteAnswerCallback answer;
    };
    std::shared_ptr<Gathered> gathered;
    if (answer) {
        gathered = std::make_shared<Gathered>();
        gathered->left = elements.size();
        gathered->answer = std::move(answer);
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        WriteAnswerCallback each;
        if (gathered)
            each = [gathered](const WriteAnswer& a) {
                WriteAnswer whole{WriteAnswer::Kind::Taken, {}};
                {
                    std::lock_guard lock(gathered->mutex);
                    if (a.kind != WriteAnswer::Kind::Taken && !gathered->first_not_taken) gathered->first_not_taken = a;
                    if (gathered->left == 0 || --gathered->left > 0) return;
                    if (gathered->first_not_taken) whole = *gathered->first_not_taken;
                }
                gathered->answer(whole);
            };
        _write(elements[i], list[i], from_operator, std::move(each));
    }
}

}  // namespace velquor
