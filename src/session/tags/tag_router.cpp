#include "session/tags/tag_router.h"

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


std::optional<std::int64_t> truncated_number(const Json& value) {
    double d = 0.0;
    if (value.is_boolean()) {
        d = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    } else if (value.is_number()) {
        d = value.get<double>();
    } else if (value.is_string()) {
        const auto f = float_from_text(value.get<std::string>());
        if (!f) return std::nullopt;
        d = *f;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    d = std::trunc(d);
    if (d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
}



TagRouter::TagRouter(Links links, TagRouterHost& host, ValueEmitter on_value, SoftPlcEmitter on_soft_plc,
                     WriteResultEmitter on_write_result)
    : _links(links), _host(host), _emitters(std::make_shared<Emitters>()) {
    _emitters->on_value = std::move(on_value);
    _emitters->on_soft_plc = std::move(on_soft_plc);
    _emitters->on_write_result = std::move(on_write_result);
    for (std::string_view n : USER_SYSTEM_TAG_NAMES) _system_tags.emplace(n);
    _system_tags.insert(system_tag_names().begin(), system_tag_names().end());
}

TagRouter::~TagRouter() {
    _emitters->close();
    // A flood of refused writes that was still going is told with its count.
    if (_room_refusals_open) _end_room_refusals();
    _tell_refused_array_writes();
}

void TagRouter::_tell_refused_array_writes() {
    for (const auto& [array, told] : _refused_array_writes)
        if (told.more > 0) tag_io_log().warning("{} more writes of \"{}\" did not take: {}.", told.more, array, told.why);
    _refused_array_writes.clear();
}

void TagRouter::set_consumer(TagConsumer slot, Consumer consumer) {
    _consumers[static_cast<std::size_t>(slot)] = std::move(consumer);
}

void TagRouter::set_source(TagSource slot, Source source) { _sources[static_cast<std::size_t>(slot)] = std::move(source); }

void TagRouter::set_external_write_policy(ExternalWritePolicy policy) { _external_policy = std::move(policy); }

void TagRouter::add_system_tag_names(const std::vector<std::string>& names) {
    _system_tags.insert(names.begin(), names.end());
}

bool TagRouter::is_system_tag(const std::string& name) const { return _system_tags.count(name) != 0; }

// ---- Subscriptions ------------------------------------------------------------------------------

std::optional<TagRoute> TagRouter::driver_route(const std::string& name) const {
    TagRoute route;
    try {
        route = resolve_tag_driver(name);
    } catch (const TagRouteError&) {
        return std::nullopt;
    }
    if (route && *route == INTERNAL_ROUTE) return std::nullopt;
    return route;
}

bool TagRouter::_read_from_peer(const std::string& name) const {
    const std::optional<TagRoute> held = driver_route(name);
    if (!held) return false;
    const TagRoute& route = *held;
    // A Data Exchange device is always one (also before its link is made).
    if (route) return true;
    return _links.driver && _links.driver->waits_on_peer();
}

void TagRouter::subscribe_tags(const std::vector<std::string>& tags, bool start_poll) {
    if (!_links.driver && !_links.device_io.any_connected()) return;
    _host.invalidate_tag_indexes();

    std::vector<std::string> names;
    std::unordered_set<std::string> present;
    const auto add = [&](const std::string& name) {
        if (!name.empty() && present.insert(name).second) names.push_back(name);
    };
    for (const std::string& t : tags) add(t);
    for (const Source& source : _sources) {
        if (!source) continue;
        for (const std::string& t : source()) add(t);
    }
    _dispatch_relevant.insert(names.begin(), names.end());

    // Every Data Exchange tag is polled so that its value is cached and published.
    if (_links.tags.is_array()) {
        for (const Json& record : _links.tags) {
            if (!json_text(record, "device_id").empty()) add(json_text(record, "name"));
        }
    }
    // Computed tags have no device behind them: polling them would read an address that does not
    // exist and overwrite the computed value.
    const std::unordered_set<std::string> computed = device_computed_tag_names(_links.device_modules);
    std::erase_if(names, [&](const std::string& n) { return is_system_tag(n) || computed.count(n) != 0; });
    // An array tag whose address steps is read as its elements, each at its own address; one
    // its driver cannot hold is not read at all (said once), and has no value.
    {
        std::vector<std::string> read;
        for (std::string& n : names) {
            const std::optional<std::pair<std::string, std::int64_t>> of = list_element_of(n);
            const std::string& array = of ? of->first : n;
            if (const std::optional<std::string> refused = array_refusal(array)) {
                if (_array_refusals_logged.emplace(array, *refused).second) {
                    TagRoute route;
                    try {
                        route = resolve_tag_driver(array);
                    } catch (const TagRouteError&) {
                    }
                    tag_io_log().warning(
                        "Tag \"{}\" is an array of {} elements that {} cannot hold: {}; it is not read and has no value.",
                        array, list_size(find_tag(array)),
                        route ? "device \"" + _links.device_io.device_name(*route) + "\"" : std::string("the PLC"), *refused);
                }
                continue;
            }
            // An element of an array its device holds whole (an array node) is read as its array.
            // The studio's own sources keep their elements apart and serve each at its name.
            if (const std::optional<ElementRef> whole = _element_of_whole_array(n); whole && _read_from_peer(whole->base)) {
                _whole_list_elements[whole->base].insert(n);
                if (present.insert(whole->base).second) read.push_back(whole->base);
                continue;
            }
            const std::vector<std::string> elements = elements_read_apart(n);
            if (elements.empty()) read.push_back(std::move(n));
            else
                for (const std::string& e : elements)
                    if (present.insert(e).second) read.push_back(e);
        }
        names = std::move(read);
    }
    if (names.empty()) return;

    // Each lookup scans the tag list; within one pass a name is resolved once.
    std::unordered_map<std::string, TagRoute> routes;
    const auto route_of = [&](const std::string& n) -> const TagRoute& {
        auto it = routes.find(n);
        if (it == routes.end()) it = routes.emplace(n, resolve_tag_driver(n)).first;
        return it->second;
    };
    std::vector<TagRoute> route_order;
    std::vector<std::vector<std::string>> groups;
    for (const std::string& name : names) {
        TagRoute route;
        try {
            route = route_of(name);
        } catch (const TagRouteError& e) {
            // One malformed record must not keep the other tags from being polled.
            tag_io_log().warning("{} It is not subscribed.", e.what());
            continue;
        }
        std::size_t i = 0;
        while (i < route_order.size() && route_order[i] != route) ++i;
        if (i == route_order.size()) {
            route_order.push_back(route);
            groups.emplace_back();
        }
        groups[i].push_back(name);
    }

    for (std::size_t g = 0; g < groups.size(); ++g) {
        const TagRoute& route = route_order[g];
        const std::vector<std::string>& group = groups[g];
        if (route && *route == INTERNAL_ROUTE) continue;
        if (!route) {
            const std::shared_ptr<BaseDriver> driver = _links.driver;
            if (!driver) continue;
            std::vector<std::string> fresh;
            for (const std::string& n : group)
                if (!_subscribed.count(n)) fresh.push_back(n);
            if (!fresh.empty()) {
                const bool soft_plc = dynamic_cast<SoftPlcDriver*>(driver.get()) != nullptr;
                for (const std::string& n : fresh) {
                    const std::string address = resolve_tag_address(n);
                    std::shared_ptr<Emitters> emitters = _emitters;
                    if (soft_plc) {
                        driver->subscribe(address, [emitters, n, address](const Json&) { emitters->soft_plc(n, address); });
                    } else if (const std::optional<ElementRef> e = _element_read_apart(n)) {
                        driver->subscribe(address, [emitters, n, e = *e](const Json& v) {
                            emitters->element(route_key(std::nullopt), e.base, e.index, e.size, n, v);
                        });
                    } else {
                        driver->subscribe(address, [emitters, n](const Json& v) { emitters->value(n, v); });
                    }
                }
                for (const std::string& n : fresh) {
                    _subscribed.insert(n);
                    _subscribed_order.push_back(n);
                }
            }
            if (!dynamic_cast<SoftPlcDriver*>(driver.get()))
                driver->set_cycle_end_callback([emitters = _emitters] { emitters->cycle_end(route_key(std::nullopt)); });
            if (_links.initial_read_driver && _links.initial_read_driver == driver) continue;
            if (start_poll || !fresh.empty()) {
                std::vector<std::string> addresses;
                for (const std::string& n : _subscribed_order)
                    if (!route_of(n)) addresses.push_back(resolve_tag_address(n));
                driver->start_polling(addresses, MAIN_POLL_INTERVAL_MS);
            }
            continue;
        }
        const std::string& device_id = *route;
        if (!_links.device_io.is_connected(device_id)) continue;
        for (const std::string& n : group) {
            if (_subscribed.insert(n).second) _subscribed_order.push_back(n);
        }
        std::vector<std::pair<std::string, std::string>> map;
        for (const std::string& n : _subscribed_order) {
            const TagRoute& r = route_of(n);
            if (r && *r == device_id) map.emplace_back(n, resolve_tag_address(n));
        }
        std::shared_ptr<Emitters> emitters = _emitters;
        auto elements = std::make_shared<std::unordered_map<std::string, ElementRef>>();
        for (const auto& [n, address] : map)
            if (std::optional<ElementRef> e = _element_read_apart(n)) elements->emplace(n, std::move(*e));
        const std::string key = route_key(route);
        if (const std::shared_ptr<BaseDriver> d = _links.device_io.driver(device_id))
            d->set_cycle_end_callback([emitters, key] { emitters->cycle_end(key); });
        _links.device_io.subscribe_and_poll(
            device_id, map,
            [emitters, elements, key](const std::string& n, const Json& v) {
                const auto e = elements->find(n);
                if (e == elements->end()) emitters->value(n, v);
                else emitters->element(key, e->second.base, e->second.index, e->second.size, n, v);
            },
            _links.device_io.poll_interval_ms(device_id));
    }
}

void TagRouter::clear_subscriptions() {
    _tell_refused_array_writes();
    _subscribed.clear();
    _subscribed_order.clear();
    _whole_list_elements.clear();
    _off_state.clear();
    _held_on.clear();
    _device_writes.clear();
    _device_writes_by_source.clear();
    _refused_logic_writes.clear();
}

// ---- Read path ----------------------------------------------------------------------------------

void TagRouter::_consume(TagConsumer slot, const std::string& name, const Json& value) const {
    const Consumer& c = _consumers[static_cast<std::size_t>(slot)];
    if (c) c(name, value);
}

void TagRouter::_cache(const std::string& name, const Json& value) {
    _links.cache[name] = value;
    _host.tag_cached(name, value);
}

bool TagRouter::_is_opcua_exposed(const std::string& name) const { return opcua_exposed.count(name) != 0; }

void TagRouter::_switch_for_nav_value(const Json& value) {
    const auto id = truncated_number(value);
    if (id) _host.switch_to_screen_by_id(*id);
}

void TagRouter::on_tag_received(const std::string& name, Json value) {
    // Polls come in at every device's rate: a spell of refused outside writes ends at them too.
    if (_room_refusals_open) _check_room_refusals();
    // A register's word means what the tag's type makes of it, for a single value as for a list
    // and each of its elements, before any reader sees it.
    // And a value from any driver is one of its tag's type, or none: never one out of the type's
    // range (an Int32 node of 70000 in an INT) passed on as the tag's value.
    if (!value.is_null())
        if (const std::optional<DeviceValueType> typed = _device_value_type(name)) {
            if (value.is_array()) {
                for (Json& element : value) element = typed->as_read(element);
            } else if (!(value.is_string() && datetime_value::is_date_time_type(typed->type))) {
                // A date text is read below, as a date.
                value = _device_value(name, typed->type, typed->as_read(value));
            }
        }
    // An array tag whose device is read element by element: each element's value makes up the
    // array's list, and a single value read at the array's own address is none of it.
    if (!name.empty() && name.back() == ']') {
        // Asked of every element of every cycle: the layout is looked at, never listed.
        if (const auto element = list_element_of(name); element && _reads_elements_apart(element->first))
            return _receive_element(element->first, name, value);
    } else if (!value.is_array() && !value.is_null() && list_size(find_tag(name)) > 0) {
        // A single value read at an array's own address (a soft PLC's, a word of a device whose
        // addresses do not step) is no list of it.
        return;
    }
    if (value.is_array()) value = _list_as_read(name, std::move(value));
    // A list of another length was replaced or extended: index it again before using it.
    if (!_bit_index_valid || _links.tags.size() != _bit_index_list_size) _rebuild_bit_index();
    if (!_bit_index.empty()) {
        const auto bit = _bit_index.find(name);
        // A source word without a value gives its bits none: not a false shown as a reading.
        if (bit != _bit_index.end()) value = value.is_null() ? Json() : Json(extract_bit(value, bit->second));
    }
    // A DATE_TIME is milliseconds wherever it goes: a text from a device is read as a date and
    // time, and one that does not read as one is no value.
    if (value.is_string() && datetime_value::is_date_time_type(tag_data_type(name))) {
        std::optional<std::int64_t> ms;
        if (datetime_value::parse_told(value, ms, nullptr) && ms) value = Json(*ms);
        else value = _device_value(name, tag_data_type(name), value);  // told once: none
    }
    _cache(name, value);
    // The device's own value: what a write it left unanswered held the place of is known again.
    if (!_unconfirmed.empty() && !_echoing_write) _unconfirmed.erase(name);
    // Polls come in at every device's rate: a held ON's wait is measured at them.
    if (!_held_on.empty()) _check_held_on();
    if (!_names.kept_apart.empty() && !_echoing_write && _names.kept_apart.count(name)) {
        OffState& state = _off_state[name];
        state.device_off = value.is_null() ? std::nullopt : std::optional<bool>(!is_truthy(value));
        if (!state.written) {
            state.off = state.device_off.value_or(false);
            if (state.off) _release_held_on();
        }
    }
    if (!_pending_writes.empty() && !_echoing_write) {
        // The device's own value while a write of the tag is on its way: what a failed write gives back.
        const auto pending = _pending_writes.find(name);
        if (pending != _pending_writes.end()) {
            pending->second.device_value = value;
            _hold_for_outside(name, value);
        }
    }
    // A write its device left unanswered: the device's own value now tells what it holds.
    if (!_written_for_outside.empty() && !_echoing_write && !_pending_writes.count(name)) _settle_for_outside(name);
    _publish_to_tag_servers(name, value);
    if (!_links.screen_nav_tag.empty() && _links.screen_nav_tag == name) _switch_for_nav_value(value);
    if (!_whole_list_elements.empty())
        if (const auto wanted = _whole_list_elements.find(name); wanted != _whole_list_elements.end()) {
            // Before the list's own readers: a handler of those may resubscribe.
            const Json list = value;
            _share_whole_list(name, list);
        }
    if (_dispatch_relevant.count(name)) _tell_readers(name, value);
}

void TagRouter::_tell_readers(const std::string& name, const Json& value) {
    _host.update_screens(name, value);
    _consume(TagConsumer::IoDiagnosis, name, value);
    _consume(TagConsumer::TagPanel, name, value);
    for (TagConsumer c : {TagConsumer::DialogAutoOpen, TagConsumer::DataLogging, TagConsumer::SqlCells,
                          TagConsumer::Reports, TagConsumer::AlarmBanners, TagConsumer::Recipes,
                          TagConsumer::DataTransfers, TagConsumer::CameraKeepRunning, TagConsumer::DevicePollEnable})
        _consume(c, name, value);
}

void TagRouter::on_soft_plc_tag_changed(const std::string& name, const std::string& address) {
    // A notification queued before the main driver was replaced or dropped is stale.
    const std::shared_ptr<BaseDriver> driver = _links.driver;
    if (!driver || !dynamic_cast<SoftPlcDriver*>(driver.get())) return;
    const std::optional<Json> v = driver->read_tag(address);
    on_tag_received(name, v ? *v : Json());
}

// ---- Write paths --------------------------------------------------------------------------------

bool TagRouter::_is_device_status_tag(const std::string& tag) const {
    return is_read_only_device_tag(_links.device_modules, tag);
}

bool TagRouter::handle_system_tag_write(const std::string& tag, const Json& value) {
    if (_host.handle_device_reconnect_write(tag, value)) return true;
    if (_is_device_status_tag(tag)) return true;
    if (!is_system_tag(tag)) return false;
    if (tag == SHUTDOWN_DEVICE_TAG) {
        _cache(tag, value);
        _host.update_screens(tag, value);
        _host.handle_shutdown_tag_write(value);
    }
    return true;
}

void TagRouter::check_screen_nav_write(const std::string& tag, const Json& value) {
    if (_links.screen_nav_tag.empty() || tag != _links.screen_nav_tag) return;
    _switch_for_nav_value(value);
}

void TagRouter::on_widget_write(const std::string& tag, const Json& value) { _write(tag, value, true); }

void TagRouter::logic_write_tag(const std::string& tag, const Json& value) { _write(tag, value, false); }

const char* external_writer_text(ExternalWriter writer) {
    switch (writer) {
    case ExternalWriter::OpcUaClient: return "an OPC UA client";
    case ExternalWriter::LabelBridge: return "the label bridge";
    }
    return "an outside client";
}

void TagRouter::on_external_write(ExternalWriter writer, const std::string& tag, const Json& value,
                                  WriteAnswerCallback answer) {
    if (_room_refusals_open) _check_room_refusals();
    if (_external_policy && !_external_policy(writer, tag)) {
        tag_io_log().warning("Write to \"{}\" from {} refused by the tag server settings.", tag, external_writer_text(writer));
        if (answer) answer({WriteAnswer::Kind::NotAllowed, "refused by the tag server settings"});
        return;
    }
    // A text's copies as the tag's value count with every other text: a write that would take
    // them past their bound is refused, as the logic's write-back is.
    if (const std::size_t bytes = text_bytes(value); bytes != 0) {
        const auto held = _links.cache.find(tag);
        const std::size_t before = held == _links.cache.end() ? 0 : text_bytes(held->second);
        const auto element = element_name_parts(tag);
        const bool in_list = list_size(find_tag(tag)) > 0 || (element && list_size(find_tag(element->first)) > 0);
        if (bytes > before && !text_room_for((in_list ? LIST_TEXT_COPIES : TAG_TEXT_COPIES) * (bytes - before))) {
            _room_refused(writer, tag);
            if (answer) answer({WriteAnswer::Kind::NoRoom, TEXTS_TOO_LARGE});
            return;
        }
    }
    _write(tag, value, true, std::move(answer));
}

void TagRouter::_room_refused(ExternalWriter writer, const std::string& tag) {
    RoomRefusalSpell& spell = _room_refusals[static_cast<std::size_t>(writer)];
    const std::string who = external_writer_text(writer);
    const std::string first = fmt::format("Write to \"{}\" from {} refused: {}.", tag, who, TEXTS_TOO_LARGE);
    if (const auto line = spell.refused(who, first, _now())) tag_io_log().warning("{}", *line);
    _room_refusals_open = true;
}

void TagRouter::_check_room_refusals() {
    const double now = _now();
    bool open = false;
    for (RoomRefusalSpell& spell : _room_refusals) {
        if (const auto line = spell.check(now)) tag_io_log().warning("{}", *line);
        open = open || spell.in_spell();
    }
    _room_refusals_open = open;
}

void TagRouter::_end_room_refusals() {
    const double now = _now();
    for (RoomRefusalSpell& spell : _room_refusals)
        if (const auto line = spell.end(now)) tag_io_log().warning("{}", *line);
    _room_refusals_open = false;
}


void TagRouter::_note_link_up(const TagRoute& route) {
    const std::string key = route_key(route);
    auto it = _down_writes_logged.lower_bound({key, std::string()});
    while (it != _down_writes_logged.end() && it->first == key) it = _down_writes_logged.erase(it);
}


std::optional<std::string> link_down_refusal(const TagRoute& route, const std::shared_ptr<BaseDriver>& main_driver,
                                             const DeviceIOManager& device_io) {
    if (route && *route == INTERNAL_ROUTE) return std::nullopt;
    const std::shared_ptr<BaseDriver> driver = route ? device_io.driver(*route) : main_driver;
    // A configured device whose driver the device manager dropped (a failed reconnect) is down:
    // there is nothing to send the write with.
    if (!driver && route && device_io.has_device(*route)) return "the link to " + route_text(route, device_io) + " is down";
    if (!driver || !driver->waits_on_peer()) return std::nullopt;
    const bool up = route ? device_io.is_actually_connected(*route) : driver->is_connected();
    if (up) return std::nullopt;
    return "the link to " + route_text(route, device_io) + " is down";
}

std::optional<std::string> TagRouter::link_down_for(const std::string& name) const {
    try {
        return link_down_refusal(resolve_tag_driver(name), _links.driver, _links.device_io);
    } catch (const TagRouteError&) {
        return std::nullopt;  // the write path reports the chain
    }
}

std::function<std::optional<std::string>(const std::string&)> TagRouter::write_refusal_probe(
    const std::vector<std::string>& tags) const {
    auto routes = std::make_shared<std::unordered_map<std::string, TagRoute>>();
    for (const std::string& name : tags) {
        try {
            const TagRoute route = resolve_tag_driver(name);
            if (!route || *route != INTERNAL_ROUTE) routes->emplace(name, route);
        } catch (const TagRouteError&) {
            // The write path itself reports the chain.
        }
    }
    std::weak_ptr<BaseDriver> main = _links.driver;
    const DeviceIOManager* io = &_links.device_io;
    return [routes, main, io](const std::string& tag) -> std::optional<std::string> {
        const auto it = routes->find(tag);
        if (it == routes->end()) return std::nullopt;
        return link_down_refusal(it->second, main.lock(), *io);
    };
}

void TagRouter::_write_not_taken(const TagRoute& route, const std::string& tag, const Json& value,
                                 const std::string& what, bool once_per_outage, bool from_operator, bool unconfirmed) {
    // Writes refused while a link is down come at the scan rate of the logic or the pace of a
    // client: one line per tag and outage says enough.
    // So do writes a device that is up refuses or leaves unanswered: the first with each answer
    // is logged, the rest counted until one takes.
    const std::string line = "Write to \"" + tag + "\" (value " + logged_value(value) + ") " + what + ".";
    if (once_per_outage) {
        if (_down_writes_logged.emplace(route_key(route), tag).second) tag_io_log().warning("{}", line);
    } else if (FailedWrites& failed = _failed_writes_logged[tag]; failed.answers.insert(write_failure_answer(what)).second) {
        tag_io_log().warning("{}", line);
    } else {
        ++(unconfirmed ? failed.unconfirmed : failed.not_taken);
    }
    if (from_operator) {
        _host.write_not_taken(tag, line);
        return;
    }
    // The engine would take its output for written and not send it again once the device is
    // back. A device that is up but refuses the write is not asked again at every scan.
    if (link_down_refusal(route, _links.driver, _links.device_io)) _host.invalidate_logic_output(tag);
}

std::shared_ptr<BaseDriver> TagRouter::_driver_of(const TagRoute& route) const {
    return route ? _links.device_io.driver(*route) : _links.driver;
}

void TagRouter::_note_refused_logic_write(const TagRoute& route, const std::string& tag, const Json& value) {
    if (route && *route == INTERNAL_ROUTE) return;
    _refused_logic_writes[tag] = RefusedWrite{value, _driver_of(route), _now()};
    // The engine writes an output-only variable once per change: told nothing, it would take the
    // refused value for written and never offer it again. Offered at every scan, it goes at the
    // retry or as soon as its device takes a write again.
    _host.invalidate_logic_output(tag);
}

bool TagRouter::_repeats_refused_write(const std::string& tag, const Json& value) {
    const auto it = _refused_logic_writes.find(tag);
    if (it == _refused_logic_writes.end()) return false;
    bool again = it->second.value == value && _now() - it->second.at < REFUSED_WRITE_RETRY_S;
    if (again) {
        try {
            // A link that went down since, or a driver the device manager replaced, is a new
            // link: it is asked again.
            const TagRoute route = resolve_tag_driver(tag);
            const std::shared_ptr<BaseDriver> driver = _driver_of(route);
            again = driver && driver == it->second.driver.lock() &&
                    !link_down_refusal(route, _links.driver, _links.device_io);
        } catch (const TagRouteError&) {
            again = false;  // the write path reports the chain
        }
    }
    if (!again) _refused_logic_writes.erase(it);
    return again;
}

void TagRouter::_note_write_taken(const TagRoute& route, const std::string& tag, const Json& value) {
    _refused_logic_writes.erase(tag);
    if (!_refused_logic_writes.empty()) {
        const std::shared_ptr<BaseDriver> driver = _driver_of(route);
        std::erase_if(_refused_logic_writes, [&](const auto& entry) {
            const std::shared_ptr<BaseDriver> refused_by = entry.second.driver.lock();
            return !refused_by || refused_by == driver;
        });
    }
    const auto it = _failed_writes_logged.find(tag);
    if (it == _failed_writes_logged.end()) return;
    const FailedWrites& n = it->second;
    std::string between;
    if (n.unconfirmed == 0) between = fmt::format("{} more writes of it did not take", n.not_taken);
    else if (n.not_taken == 0) between = fmt::format("{} more writes of it were not confirmed", n.unconfirmed);
    else between = fmt::format("{} more writes of it were not confirmed and {} did not take", n.unconfirmed, n.not_taken);
    tag_io_log().info("Write to \"{}\" (value {}) took again; {} in between.", tag, logged_value(value), between);
    _failed_writes_logged.erase(it);
}

void TagRouter::_show_cached_again(const std::string& tag) {
    const auto it = _links.cache.find(tag);
    if (it == _links.cache.end()) return;
    const Json value = it->second;
    // A write still on its way, or one its device left unanswered, is no value the servers
    // serve: they keep the device's own.
    const auto pending = _pending_writes.find(tag);
    _publish_to_tag_servers(tag, pending != _pending_writes.end() ? pending->second.device_value.value_or(Json())
                                                                  : _device_own_value(tag).value_or(Json()));
    _host.update_screens(tag, value);
}

std::optional<Json> TagRouter::_device_own_value(const std::string& name) const {
    if (!_unconfirmed.empty()) {
        if (const auto it = _unconfirmed.find(name); it != _unconfirmed.end()) return it->second;
        if (const Json* record = find_tag(name)) {
            const std::string source = json_text(*record, "bit_of_tag");
            if (const auto it = source.empty() ? _unconfirmed.end() : _unconfirmed.find(source); it != _unconfirmed.end()) {
                const std::optional<std::int64_t> bit = bit_number(*record);
                if (!it->second || it->second->is_null() || !bit) return std::nullopt;
                return Json(extract_bit(*it->second, *bit));
            }
        }
    }
    const auto cached = _links.cache.find(name);
    if (cached == _links.cache.end()) return std::nullopt;
    return cached->second;
}

bool TagRouter::_refuse_if_link_down(const std::string& tag, const Json& value, bool from_operator) {
    TagRoute route;
    try {
        route = resolve_tag_driver(tag);
    } catch (const TagRouteError&) {
        return false;  // the write path reports the chain
    }
    const std::optional<std::string> refusal = link_down_refusal(route, _links.driver, _links.device_io);
    if (!refusal) return false;
    _write_not_taken(route, tag, value, "refused: " + *refusal + " -- not written", true, from_operator);
    _note_refused_at_once(tag);
    // Kept with the writes their writer thread found failed: an end that tells what it wrote
    // (SHUTDOWN's summary) must not name this one as written.
    TagWriteResult refused;
    refused.route = route;
    refused.tag = tag;
    refused.value = value;
    refused.source = tag;
    refused.from_operator = from_operator;
    refused.seq = _write_seq;
    refused.error = *refusal;
    refused.link_down = true;
    _emitters->keep_failed(refused);
    _show_cached_again(tag);
    return true;
}

void TagRouter::_note_refused_at_once(const std::string& tag) {
    // The device's answer, as a refusal on its writer thread is: a control that asked for the
    // value learns that nothing of it is on its way, and flips from what the device holds.
    const std::uint64_t seq = ++_write_seq;
    DeviceWrite& refused = _device_writes[tag];
    if (refused.source.empty()) refused.source = tag;
    _device_writes_by_source[refused.source].insert(tag);
    refused.seq = seq;
    refused.read_back = seq;
}

TagRouter::Sent TagRouter::_send(const std::string& tag, const Json& value, const std::string& write_tag,
                                 const Json& write_value, bool from_operator) {
    Sent sent;
    const TagRoute route = resolve_tag_driver(write_tag);
    if (route && *route == INTERNAL_ROUTE) {
        _host.note_internal_write(write_tag);
        sent.internal = true;
        return sent;
    }
    std::shared_ptr<BaseDriver> driver;
    if (!route) {
        driver = _links.driver;
    } else if (_links.device_io.is_connected(*route)) {
        driver = _links.device_io.driver(*route);
    }
    // No driver: nothing to send to (no main PLC connection, a device without a driver).
    if (!driver) return sent;
    _note_link_up(route);
    const std::string address = resolve_tag_address(write_tag);
    if (!driver->waits_on_peer()) {
        sent.failure = route ? _links.device_io.write_tag(*route, address, write_value)
                             : driver->write_checked(address, write_value);
        sent.written = !sent.failure;
        return sent;
    }
    // The logic's scan writes an array's elements one by one: they go together once it is done.
    // So does a whole list from outside.
    if (_lists_held > 0 && (!from_operator || _staging_whole_list) && write_tag == tag && driver->writes_elements_at_once()) {
        if (const std::optional<ElementRef> element = _element_read_apart(tag)) {
            sent.queued = _stage_element_write(route, tag, value, *element, address, from_operator);
            return sent;
        }
    }
    // An element of an array its device holds whole goes as the whole list: the scan's elements
    // together, the others as they are now.
    if (write_tag == tag && (_lists_held == 0 || !from_operator || _staging_whole_list)) {
        if (const std::optional<ElementRef> element = _element_of_whole_array(tag)) {
            ArrayListHold alone(*this);
            sent.queued = _stage_element_write(route, tag, value, *element, resolve_tag_address(element->base), from_operator);
            return sent;
        }
    }
    // One of the run's last writes: its driver may put it with the others before any is sent,
    // and tells when it went, alone or with them.
    BaseDriver::SentMark sent_mark;
    if (_final_writes) {
        sent_mark = BaseDriver::new_sent_mark();
        const BaseDriver::SendWatch watch(sent_mark);
        driver->stage_last_write(address, write_value);
    }
    if (!route) {
        sent.queued = _queue_write(
            route, tag, value, write_tag, address, from_operator,
            [driver, address, write_value] { return driver->write_checked(address, write_value); },
            [driver] { return driver; }, sent_mark);
        sent.queue_full = sent.queued == 0;
        return sent;
    }
    // The device's driver is looked up when the write's turn comes: a reconnect in between
    // replaces it.
    DeviceIOManager& io = _links.device_io;
    sent.queued = _queue_write(route, tag, value, write_tag, address, from_operator,
                               [&io, id = *route, address, write_value]() -> std::optional<std::string> {
                                   if (!io.is_actually_connected(id))
                                       return write_refused_link_down(address);
                                   return io.write_tag(id, address, write_value);
                               },
                               [&io, id = *route] { return io.driver(id); }, sent_mark);
    sent.queue_full = sent.queued == 0;
    return sent;
}

std::vector<TagWriteResult> TagRouter::failed_writes_after(std::uint64_t mark) const {
    std::vector<TagWriteResult> out;
    std::lock_guard lock(_emitters->failed_mutex);
    for (const TagWriteResult& r : _emitters->failed)
        if (r.seq > mark) out.push_back(r);
    return out;
}

void TagRouter::begin_final_writes() {
    _final_writes = std::make_shared<FinalWrites>();
    _writes.begin_firsts();
}

void TagRouter::release_final_writes() { _writes.release_firsts(); }

std::vector<TagRouter::UnfinishedWrite> TagRouter::end_final_writes(std::chrono::milliseconds timeout) {
    _writes.release_firsts();
    const std::shared_ptr<FinalWrites> final_writes = std::exchange(_final_writes, nullptr);
    std::vector<UnfinishedWrite> not_run;
    if (!final_writes) return not_run;
    {
        std::unique_lock lock(final_writes->mutex);
        final_writes->done.wait_for(lock, timeout, [&] { return final_writes->waiting.empty(); });
        // Given up on here: one not sent by now is never sent, as the caller will tell it.
        std::vector<BaseDriver::SentMark> marks;
        for (const auto& [seq, write] : final_writes->waiting) marks.push_back(write.sent);
        const std::vector<bool> sent = BaseDriver::give_up_writes(marks);
        std::size_t i = 0;
        for (const auto& [seq, write] : final_writes->waiting) not_run.push_back({write.tag, write.value, sent[i++]});
    }
    // The writes held back behind them never go: SHUTDOWN's values are the devices' last word,
    // whatever address a scan's write still waiting was for.
    _writes.drop_queued();
    return not_run;
}

std::uint64_t TagRouter::_queue_write(const TagRoute& route, const std::string& tag, const Json& value,
                                      const std::string& source, const std::string& address, bool from_operator,
                                      std::function<std::optional<std::string>()> send,
                                      std::function<std::shared_ptr<BaseDriver>()> driver,
                                      BaseDriver::SentMark sent_mark) {
    const std::string key = route_key(route);
    std::shared_ptr<Emitters> emitters = _emitters;
    const std::uint64_t seq = ++_write_seq;
    TagWriteResult result;
    result.route = route;
    result.tag = tag;
    result.value = value;
    result.source = source;
    result.from_operator = from_operator;
    result.seq = seq;
    // A command's every change is an event at its device: a press's ON replaced by its OFF before
    // it went is a press the device never sees, and the logic's reset replaced by the next tap's ON
    // two taps it sees as one. Only a value whose latest alone matters (a setpoint being dragged)
    // takes the place of one still waiting.
    const bool every_change = source != tag || value.is_boolean() || tag_data_type(tag) == "BOOL";
    // And only one of the same writer: the operator's value waiting for its device is not lost to
    // the logic's next scan (the operator answered Good for a value never sent), nor the other way.
    const std::string merged_by = every_change ? std::string() : address + (from_operator ? "\n(operator)" : "\n(logic)");
    const std::shared_ptr<FinalWrites> final_writes = _final_writes;
    if (final_writes) {
        if (!sent_mark) sent_mark = BaseDriver::new_sent_mark();
        std::lock_guard lock(final_writes->mutex);
        final_writes->waiting.emplace(seq, FinalWrites::Waiting{tag, value, sent_mark});
    }
    WriteQueue::Job job = [emitters, result, send = std::move(send), driver = std::move(driver),
                           final_writes, sent_mark]() mutable {
        // Counted as run however it ends.
        struct Ran {
            const std::shared_ptr<FinalWrites>& final_writes;
            std::uint64_t seq;
            ~Ran() {
                if (!final_writes) return;
                {
                    std::lock_guard lock(final_writes->mutex);
                    final_writes->waiting.erase(seq);
                }
                final_writes->done.notify_all();
            }
        } ran{final_writes, result.seq};
        std::optional<std::string> failure;
        {
            // One of the run's last writes, or one held back behind them once already, goes.
            const BaseDriver::LastWrites last(final_writes != nullptr || WriteQueue::running_again());
            const BaseDriver::SendWatch watch(sent_mark);
            failure = send();
        }
        // It reached the driver after the run's last writes began: it waits behind them, or is
        // dropped when one of them writes its address.
        if (failure && write_held_back(*failure)) {
            WriteQueue::hold_running();
            return;
        }
        result.kind = failure ? TagWriteResult::Kind::Failed : TagWriteResult::Kind::Written;
        if (failure) result.error = *failure;
        // Before the result goes: no poll that delivers later can be missed. A refused write
        // is answered by the device itself, the result says it.
        if (!failure || write_not_confirmed(*failure))
            if (const std::shared_ptr<BaseDriver> d = driver ? driver() : nullptr) emitters->watch(result, d);
        emitters->write_result(result);
    };
    const bool taken = final_writes ? _writes.submit_first(key, address, std::move(job))
                                    : _writes.submit(key, merged_by, std::move(job), address);
    if (taken) {
        _full_routes_logged.erase(key);
        return seq;
    }
    if (final_writes) {
        std::lock_guard lock(final_writes->mutex);
        final_writes->waiting.erase(seq);
    }
    if (_full_routes_logged.insert(key).second) {
        tag_io_log().warning("Write to \"{}\" not sent: {} writes already wait for {}.", tag,
                             WriteQueue::MAX_QUEUED_PER_ROUTE, route_text(route, _links.device_io));
    }
    return 0;
}

bool TagRouter::_defer_bit_write(const std::string& tag, const Json& value, bool from_operator,
                                 WriteAnswerCallback& answer) {
    const Json* record = find_tag(tag);
    if (!record) return false;
    const std::string source = json_text(*record, "bit_of_tag");
    if (source.empty() || _links.cache.count(source) || !bit_number(*record)) return false;
    TagRoute route;
    try {
        route = resolve_tag_driver(source);
    } catch (const TagRouteError&) {
        return false;  // the synchronous path reports the chain
    }
    if (route && *route == INTERNAL_ROUTE) return false;
    const std::shared_ptr<BaseDriver> driver = route ? _links.device_io.driver(*route) : _links.driver;
    if (!driver || !driver->waits_on_peer()) return false;
    const std::string address = resolve_tag_address(source);
    std::shared_ptr<Emitters> emitters = _emitters;
    // An empty address: two bit writes of one word are two reads, never one replacing the other.
    const bool taken = _writes.submit(route_key(route), std::string(), [emitters, driver, address, route, tag, value,
                                                                        source, from_operator] {
        TagWriteResult result;
        result.kind = TagWriteResult::Kind::SourceRead;
        result.route = route;
        result.tag = tag;
        result.value = value;
        result.source = source;
        if (driver->is_connected()) result.source_value = driver->read_tag(address);
        result.from_operator = from_operator;
        emitters->write_result(result);
    });
    if (!taken) {
        tag_io_log().warning("Bit tag \"{}\" was not written: too many writes wait for its device.", tag);
        tell(answer, WriteAnswer::Kind::Busy, "too many writes wait for its device");
    } else {
        _bit_answers[tag].push_back(std::move(answer));
        answer = nullptr;
    }
    return true;
}

std::optional<bool> TagRouter::device_read_back(const std::string& tag, std::uint64_t mark) const {
    const auto it = _device_writes.find(tag);
    if (it == _device_writes.end() || it->second.seq <= mark) return std::nullopt;
    return it->second.read_back >= it->second.seq;
}

std::optional<Json> TagRouter::write_on_its_way(const std::string& tag) const {
    const auto it = _device_writes.find(tag);
    if (it == _device_writes.end() || it->second.read_back >= it->second.seq) return std::nullopt;
    return it->second.value;
}

void TagRouter::_device_read_back(const std::string& source, std::uint64_t seq) {
    const auto tags = _device_writes_by_source.find(source);
    if (tags == _device_writes_by_source.end()) return;
    for (const std::string& tag : tags->second)
        if (const auto it = _device_writes.find(tag);
            it != _device_writes.end() && it->second.source == source && it->second.read_back < seq)
            it->second.read_back = seq;
}

void TagRouter::_off_state_read_back(const std::string& source, std::uint64_t seq) {
    const auto it = _off_state.find(source);
    if (it == _off_state.end()) return;
    OffState& state = it->second;
    // A later write on its way decides, once its device has taken it.
    if (state.unanswered == 0 || seq < state.unanswered || state.seq != 0) return;
    state.unanswered = 0;
    state.written = false;
    state.off = state.device_off.value_or(false);
    if (state.off) _release_held_on();
}

void TagRouter::on_write_result(const TagWriteResult& result) {
    if (result.kind == TagWriteResult::Kind::ReadBack) {
        _device_read_back(result.source, result.seq);
        _off_state_read_back(result.source, result.seq);
        return;
    }
    if (result.kind == TagWriteResult::Kind::SourceRead) {
        WriteAnswerCallback answer;
        if (const auto waiting = _bit_answers.find(result.tag); waiting != _bit_answers.end()) {
            answer = std::move(waiting->second.front());
            waiting->second.erase(waiting->second.begin());
            if (waiting->second.empty()) _bit_answers.erase(waiting);
        }
        if (!result.source_value) {
            tell(answer, WriteAnswer::Kind::Refused, "the current value of \"" + result.source + "\" could not be read");
            tag_io_log().warning("The current value of \"{}\" could not be read, so bit tag \"{}\" was not written.",
                                 result.source, result.tag);
            return;
        }
        // A word cached since the read was asked for (a poll, an earlier bit write) is newer.
        if (!_links.cache.count(result.source)) {
            Json word = *result.source_value;
            if (const std::optional<std::string> word_type = _device_word_type(result.source))
                word = _device_word_value(result.source, *word_type, word);
            _cache(result.source, word);
        }
        _write(result.tag, result.value, result.from_operator, std::move(answer));
        return;
    }
    const bool failed = result.kind == TagWriteResult::Kind::Failed;
    // Before its writers hear of it: a reader they ask next gets what the device now holds. One
    // left unanswered keeps the device's last value until the device is read again; one refused
    // is let go below, once the cache holds the device's value again, never the refused one.
    if (const auto pending = _pending_writes.find(result.source);
        pending != _pending_writes.end() && pending->second.seq == result.seq && !failed) {
        _settle_for_outside(result.source);
        if (result.tag != result.source) _settle_for_outside(result.tag);
    }
    // The outside writers of this write, and of the earlier ones it replaced in the queue.
    // One the writer thread had no room for answers itself only: those ahead of it still wait.
    for (auto it = result.no_room ? _answers_by_seq.find(result.seq) : _answers_by_seq.begin();
         it != _answers_by_seq.end() && it->first <= result.seq;) {
        if (it->second.source != result.source) {
            ++it;
            continue;
        }
        // Ahead of this write in its queue and never run: its value went only if this one's is it.
        const bool replaced = it->first < result.seq && !result.no_room &&
                              !(it->second.tag == result.tag && it->second.value == result.value);
        WriteAnswerCallback answer = std::move(it->second.answer);
        it = _answers_by_seq.erase(it);
        if (result.no_room) tell(answer, WriteAnswer::Kind::Busy, result.error);
        else if (replaced) tell(answer, WriteAnswer::Kind::Replaced, "a newer write of it took its place before it was sent");
        else if (failed) tell_failure(answer, result.error);
        else tell(answer, WriteAnswer::Kind::Taken);
    }
    if (const auto state = _off_state.find(result.source);
        state != _off_state.end() && state->second.seq != 0 && state->second.seq == result.seq) {
        // A write that failed leaves the output unknown: what is kept apart from it stays held
        // back. One its device did not take leaves nothing of the tag on its way, so the device's
        // own value tells again, as before the first write: the logic may never write the tag
        // again (its value has not changed), and a device back from a loss is read off.
        state->second.seq = 0;
        state->second.off = !failed && !state->second.sent_on;
        if (failed && !write_not_confirmed(result.error)) state->second.written = false;
        // One sent and never answered waits for the device to be read after it; that read may
        // already have come in.
        state->second.unanswered = failed && write_not_confirmed(result.error) ? result.seq : 0;
        if (state->second.off) _release_held_on();
        if (const auto read = _device_writes.find(result.source);
            state->second.unanswered != 0 && read != _device_writes.end())
            _off_state_read_back(result.source, read->second.read_back);
    }
    if (failed) _write_failed(result.route, result.tag, result.value, result.error, result.from_operator);
    else _note_write_taken(result.route, result.tag, result.value);
    if (failed && !result.from_operator && !write_not_confirmed(result.error))
        _note_refused_logic_write(result.route, result.tag, result.value);
    // A refusal is the device's answer: the value it holds is the one it had (given back below).
    if (failed && !write_not_confirmed(result.error)) _device_read_back(result.source, result.seq);
    const auto pending = _pending_writes.find(result.source);
    // A later write of the tag is still on its way: it decides what the readers end with.
    if (pending == _pending_writes.end() || pending->second.seq != result.seq) return;
    const PendingWrite write = std::move(pending->second);
    _pending_writes.erase(pending);
    // Left unanswered: the device's value the write found keeps its place until a poll tells.
    if (failed && write_not_confirmed(result.error)) _unconfirmed[result.source] = write.device_value;
    else if (!failed) _unconfirmed.erase(result.source);
    // A write the device may have taken is not undone on the screens: the next poll tells.
    if (failed && write.device_value && !write_not_confirmed(result.error))
        _give_device_value_back(result.source, *write.device_value, write.bit_source);
    else if (failed && !write.device_value) _forget_written_value(result.source, write.bit_source);
    if (failed && !write_not_confirmed(result.error)) {
        _settle_for_outside(result.source);
        if (result.tag != result.source) _settle_for_outside(result.tag);
    }
}

void TagRouter::_hold_for_outside(const std::string& tag, const Json& device_value) {
    _written_for_outside.insert(tag);
    _host.tag_write_on_its_way(tag, device_value);
}

void TagRouter::_settle_for_outside(const std::string& tag) {
    if (_written_for_outside.erase(tag) != 0) _host.tag_write_settled(tag);
}

void TagRouter::_forget_written_value(const std::string& source, bool bit_source) {
    // A tag that never had a value from its device has none now either: every reader (an OPC UA
    // node a client wrote, the web viewer, the screens) and the tag's cached value, which the
    // next write would give back as the device's own should it fail too.
    _give_device_value_back(source, Json(), bit_source);
}

void TagRouter::_write_failed(const TagRoute& route, const std::string& tag, const Json& value, const std::string& error,
                             bool from_operator) {
    // A driver that found its link down sent nothing: told as the refusal on the way to it is,
    // once per tag and outage, not as a write the device did not take.
    if (write_refused_for_link_down(error)) {
        _write_not_taken(route, tag, value,
                         "refused: the link to " + route_text(route, _links.device_io) + " is down -- not written",
                         true, from_operator);
        return;
    }
    _write_not_taken(route, tag, value, _failure_text(error), false, from_operator, write_not_confirmed(error));
}

std::string TagRouter::_failure_text(const std::string& error) {
    if (write_not_confirmed(error)) return "not confirmed: " + error + "; the control follows the next poll";
    return "did not take: " + error;
}

void TagRouter::_give_device_value_back(const std::string& source, const Json& value, bool bit_source) {
    // The readers were shown the written value at once: they get the device's value back, as a
    // poll would bring it.
    on_tag_received(source, value);
    if (bit_source) sync_bit_siblings(source, value, std::string());
}

void TagRouter::_write(const std::string& tag, Json value, bool from_operator, WriteAnswerCallback answer) {
    if (_room_refusals_open) _check_room_refusals();
    if (handle_system_tag_write(tag, value)) {
        // The shutdown and reconnect commands act; the other system and status tags take nothing.
        if (answer && tag != SHUTDOWN_DEVICE_TAG && (_is_device_status_tag(tag) || is_system_tag(tag)))
            tell(answer, WriteAnswer::Kind::NotAllowed, "the tag is read-only");
        tell(answer, WriteAnswer::Kind::Taken);
        return;
    }
    if (tag.empty()) return tell(answer, WriteAnswer::Kind::Refused, "no tag");
    // An array its driver cannot hold takes no list and no element.
    {
        const std::optional<std::pair<std::string, std::int64_t>> of = list_element_of(tag);
        if (const std::optional<std::string> refused = array_refusal(of ? of->first : tag)) {
            // The logic writes such an array at every scan: one line for it, the rest counted.
            const std::string& array = of ? of->first : tag;
            if (auto [told, first] = _refused_array_writes.try_emplace(array, RefusedArrayWrites{*refused, 0}); first)
                tag_io_log().warning("Write to \"{}\" did not take: {}. Later writes of \"{}\" are counted, not logged.", tag,
                                     *refused, array);
            else
                ++told->second.more;
            return tell(answer, WriteAnswer::Kind::Refused, *refused);
        }
    }
    const std::string data_type = tag_data_type(tag);
    if (value.is_array() && list_size(find_tag(tag)) > 0) {
        // An array tag's list, element by element and strictly: a guess at an element (a text as
        // false, a fraction cut off) would be written as if asked for.
        ListValue taken = tag_list_value(data_type, value, static_cast<std::size_t>(list_size(find_tag(tag))));
        if (!taken.value) {
            tag_io_log().warning("Write to \"{}\" did not take: {}.", tag, taken.why);
            tell(answer, WriteAnswer::Kind::Refused, taken.why);
            _show_cached_again(tag);
            return;
        }
        value = std::move(*taken.value);
    } else if (!data_type.empty() && value.is_array()) {
        if (std::optional<Json> converted = value_in_tag_kind(data_type, value)) value = std::move(*converted);
    } else if (!data_type.empty()) {
        if (std::optional<Json> converted = coerce_tag_value(data_type, value_to_text(value))) value = std::move(*converted);
    }
    // A value its register would give back as another (a DINT of -1 as 65535) is not written.
    if (!value.is_array())
        if (const std::optional<std::string> refused = _word_write_refusal(tag, value)) {
            tag_io_log().warning("Write to \"{}\" did not take: {}.", tag, *refused);
            tell(answer, WriteAnswer::Kind::Refused, *refused);
            _show_cached_again(tag);
            return;
        }
    // A whole list is checked whole before any of it is written: a refused element leaves
    // nothing half written.
    if (value.is_array() && list_size(find_tag(tag)) > 0) {
        if (const std::optional<std::string> refused = _list_write_refusal(tag, value)) {
            tag_io_log().warning("Write to \"{}\" did not take: {}.", tag, *refused);
            tell(answer, WriteAnswer::Kind::Refused, *refused);
            _show_cached_again(tag);
            return;
        }
    }
    // An array its device holds element by element takes a whole list as one write per element.
    if (value.is_array()) {
        if (std::vector<std::string> elements = elements_read_apart(tag); !elements.empty())
            return _write_elements(tag, elements, value, from_operator, std::move(answer));
        if (std::vector<std::string> elements = _elements_held_apart(tag); !elements.empty())
            return _write_held_apart(tag, elements, value, from_operator, std::move(answer));
    }
    // The operator's write is always sent; the logic's repeat of a refused value waits (see
    // REFUSED_WRITE_RETRY_S).
    if (from_operator) {
        _refused_logic_writes.erase(tag);
    } else if (!_final_writes && _repeats_refused_write(tag, value)) {
        // Held back, not written: the engine offers it again at its next scan.
        _host.invalidate_logic_output(tag);
        return;
    }
    // Before anything is cached or shown: an address its driver does nothing at (and says
    // nothing of) was not written, and its asker is told so.
    if (const std::optional<std::string> none = _takes_no_write(tag)) {
        _show_cached_again(tag);
        return tell(answer, WriteAnswer::Kind::NotAllowed, *none);
    }
    // Before anything is cached or shown: a device known to be unreachable takes no write.
    if (_refuse_if_link_down(tag, value, from_operator)) return tell(answer, WriteAnswer::Kind::LinkDown, "the link is down");
    if (_defer_bit_write(tag, value, from_operator, answer)) return;

    std::pair<std::string, Json> target;
    try {
        target = resolve_bit_write(tag, value);
        // Resolved before anything is cached, so a refused bit write leaves no trace.
        (void)resolve_tag_driver(target.first);
    } catch (const TagRouteError& e) {
        tag_io_log().warning("{}", e.what());
        return tell(answer, WriteAnswer::Kind::Refused, e.what());
    }
    const auto& [write_tag, write_value] = target;
    // What the readers get back should the write fail on its way: the device's own value, never
    // that of an earlier write it left unanswered.
    std::optional<Json> device_value = _device_own_value(write_tag);
    // Until its device has taken it, a write to a device is no value other threads serve as the
    // tag's (the label bridge, the label engine): they keep the device's own.
    const TagRoute write_route = resolve_tag_driver(write_tag);
    const bool to_device = !(write_route && *write_route == INTERNAL_ROUTE) && !_pending_writes.count(write_tag);
    if (to_device) {
        _hold_for_outside(tag, _device_own_value(tag).value_or(Json()));
        if (write_tag != tag) _hold_for_outside(write_tag, device_value.value_or(Json()));
    }

    _cache(tag, value);
    // A device's value comes back through its poll; an internal tag's never does, so the tag
    // servers hear of it here. An ON held back (break before make) is sent once what is kept
    // apart from it is off at its devices; the readers see it at once, as any write.
    const bool held = write_tag == tag && _hold_back_on(tag, value, from_operator);
    const Sent sent = held ? Sent{} : _send(tag, value, write_tag, write_value, from_operator);
    if (!held) _note_off_state(write_tag, write_value, sent);
    if (sent.internal) _publish_to_tag_servers(tag, value);
    if (sent.written) _note_write_taken(resolve_tag_driver(write_tag), tag, value);
    if (sent.internal || sent.written) _unconfirmed.erase(write_tag);
    // What the outside writer is told: now, or once the writer thread has carried it out.
    if (held) tell(answer, WriteAnswer::Kind::NotConfirmed, "held back until the outputs kept apart from it are off");
    else if (sent.internal || sent.written) tell(answer, WriteAnswer::Kind::Taken);
    else if (sent.failure) tell_failure(answer, *sent.failure);
    else if (sent.queued && answer) _answers_by_seq[sent.queued] = WaitingAnswer{write_tag, std::move(answer), tag, value};
    else if (sent.queue_full) tell(answer, WriteAnswer::Kind::Busy, "too many writes wait for its device");
    else tell(answer, WriteAnswer::Kind::LinkDown, "there is no connection to its device");
    if (from_operator) _host.invalidate_logic_output(tag);
    if (write_tag != tag) {
        if (from_operator) _host.invalidate_logic_output(write_tag);
        const bool echoing = std::exchange(_echoing_write, true);
        on_tag_received(write_tag, write_value);
        sync_bit_siblings(write_tag, write_value, tag);
        _echoing_write = echoing;
    } else if (sent.internal) {
        // An Internal word's bits follow it at once: no poll ever brings them its new value.
        const bool echoing = std::exchange(_echoing_write, true);
        sync_bit_siblings(tag, value, std::string());
        _echoing_write = echoing;
    }

    _host.update_screens(tag, value);
    _consume(TagConsumer::IoDiagnosis, tag, value);
    for (TagConsumer c : {TagConsumer::DataLogging, TagConsumer::SqlCells, TagConsumer::Reports,
                          TagConsumer::AlarmBanners, TagConsumer::Recipes, TagConsumer::DataTransfers,
                          TagConsumer::CameraKeepRunning, TagConsumer::DevicePollEnable})
        _consume(c, tag, value);
    check_screen_nav_write(tag, value);

    if (to_device && !sent.queued && !(sent.failure && write_not_confirmed(*sent.failure))) {
        // Taken, refused or not sent at once: nothing is on its way.
        _settle_for_outside(tag);
        if (write_tag != tag) _settle_for_outside(write_tag);
    }
    if (sent.queued) {
        DeviceWrite& asked = _device_writes[tag];
        asked.source = write_tag;
        _device_writes_by_source[write_tag].insert(tag);
        asked.seq = sent.queued;
        asked.value = value;
        // An earlier write still on its way already holds the device's value.
        auto [it, fresh] = _pending_writes.try_emplace(write_tag);
        if (fresh) it->second.device_value = std::move(device_value);
        it->second.seq = sent.queued;
        it->second.bit_source = write_tag != tag;
    } else if (sent.failure) {
        const TagRoute route = resolve_tag_driver(write_tag);
        _write_failed(route, tag, value, *sent.failure, from_operator);
        if (!from_operator && !write_not_confirmed(*sent.failure)) _note_refused_logic_write(route, tag, value);
        if (device_value && write_not_confirmed(*sent.failure)) _unconfirmed[write_tag] = device_value;
        else if (device_value) _give_device_value_back(write_tag, *device_value, write_tag != tag);
        else _forget_written_value(write_tag, write_tag != tag);
    }
}

}  // namespace velquor
