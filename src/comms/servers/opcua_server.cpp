#include "comms/servers/opcua_server.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/logged_value.h"
#include "core/address_utils.h"
#include "core/error_log.h"
#include "core/tag_value.h"
#include "core/tag_value_kind.h"
#include "protocols/opcua/ua_json_value.h"
#include "protocols/opcua/ua_server.h"

namespace velquor {

namespace ua = protocols::opcua;

namespace {

Logger& opcua_server_log() { return get_logger("comms.OpcUaServerService"); }

// The OPC UA status a client is answered with for its write's outcome. A device that answered
// with an OPC UA status of its own ("BadOutOfRange (0x803C0000): ...") is quoted.
ua::StatusCode answer_status(const WriteAnswer& a) {
    switch (a.kind) {
    case WriteAnswer::Kind::Taken: return ua::status::Good;
    case WriteAnswer::Kind::LinkDown: return ua::status::BadNotConnected;
    case WriteAnswer::Kind::NotConfirmed: return ua::status::Uncertain;
    case WriteAnswer::Kind::NotAllowed: return ua::status::BadNotWritable;
    // As a monitored item whose value finds no room among the texts is answered.
    case WriteAnswer::Kind::NoRoom: return ua::status::BadOutOfMemory;
    case WriteAnswer::Kind::Busy: return ua::status::BadResourceUnavailable;
    // Dropped for a newer write of the node before it went: never Good for a value the device
    // did not get.
    case WriteAnswer::Kind::Replaced: return ua::status::BadOperationAbandoned;
    case WriteAnswer::Kind::Refused: break;
    }
    for (std::size_t at = a.why.find(" (0x"); at != std::string::npos; at = a.why.find(" (0x", at + 1)) {
        const std::string hex = a.why.substr(at + 4, 8);
        if (hex.size() != 8 || a.why.compare(at + 12, 1, ")") != 0) continue;
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) continue;
        const ua::StatusCode code(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
        // Only a code the text names by its own name, and one that says the write failed.
        if (code.is_bad() && at >= code.name().size() && a.why.compare(at - code.name().size(), code.name().size(), code.name()) == 0)
            return code;
    }
    return ua::status::BadDeviceFailure;
}

// The variant of a value already in the kind (value_in_tag_kind): of the kind's type also when
// the list is empty, so every value of one tag has the node's type. Its texts are taken from
// `value`, not copied.
ua::Variant variant_of_kind(TagValueKind kind, Json value) {
    if (!value.is_array()) {
        switch (kind) {
        case TagValueKind::Boolean: return ua::Variant(value.get<bool>());
        case TagValueKind::Integer: return ua::Variant(value.get<std::int64_t>());
        case TagValueKind::Real: return ua::Variant(value.get<double>());
        case TagValueKind::Text: return ua::Variant(std::move(value.get_ref<std::string&>()));
        case TagValueKind::Any: break;
        }
        return ua::variant_from_json(value);
    }
    switch (kind) {
    case TagValueKind::Boolean: return ua::Variant::array(value.get<std::vector<bool>>());
    case TagValueKind::Integer: return ua::Variant::array(value.get<std::vector<std::int64_t>>());
    case TagValueKind::Real: return ua::Variant::array(value.get<std::vector<double>>());
    case TagValueKind::Text: {
        std::vector<std::string> texts;
        texts.reserve(value.size());
        for (Json& t : value) texts.push_back(std::move(t.get_ref<std::string&>()));
        return ua::Variant::array(std::move(texts));
    }
    case TagValueKind::Any: break;
    }
    return ua::variant_from_json(value);
}

// Whether a value is in its kind as it is (value_in_tag_kind would give it back unchanged): a
// text, or a list of texts, for a text tag. Converting it would copy every text.
bool already_in_kind(TagValueKind kind, const Json& value) {
    if (kind != TagValueKind::Text) return false;
    if (value.is_string()) return true;
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_string(); });
}

ua::NodeId data_type_node(TagValueKind kind) {
    switch (kind) {
    case TagValueKind::Boolean: return ua::NodeId(0, ua::id::Boolean);
    case TagValueKind::Integer: return ua::NodeId(0, ua::id::Int64);
    case TagValueKind::Real: return ua::NodeId(0, ua::id::Double);
    case TagValueKind::Text: return ua::NodeId(0, ua::id::String);
    case TagValueKind::Any: break;
    }
    return ua::NodeId(0, ua::id::BaseDataType);
}

}  // namespace

// One Running period. Tasks on the server thread hold a plain pointer: the period outlives its
// server thread (stop joins it first), and `closed` turns away what is still queued then.
struct OpcUaServerService::Running {
    WriteCallback on_write;
    ConfirmedWriteCallback on_confirmed_write;
    std::uint16_t ns = 0;
    // Filled before the server starts, only read afterwards.
    std::unordered_map<std::string, ua::NodeId> node_by_tag;
    std::unordered_map<std::string, std::string> tag_by_nodeid_str;
    // The data type of each tag whose type fixes its node's kind: its updates are converted.
    std::unordered_map<std::string, std::string> data_type_by_tag;
    // The tags whose nodes are arrays from the start.
    std::unordered_set<std::string> array_tags;
    // The tag of the update being stored, while write_step stores it (server thread only): its
    // post-write notice is our own update coming back, recognised without looking the node's tag
    // up, and handed to nobody.
    const std::string* own_tag = nullptr;
    std::atomic<bool> closed{false};

    // Updates handed over and not yet stored: the latest value of each tag, in the order of
    // their tags' first updates since the last store. Nothing wakes the server thread for them;
    // they are stored when the server needs them (ServerCore::set_value_refresh), so a client's
    // subscription costs one store per publishing interval, not one wake-up per update, and no
    // client costs nothing.
    struct Update {
        const std::string* tag;  // the key in node_by_tag, which does not change while running
        const ua::NodeId* node;
        Json value;
    };
    std::mutex updates_lock;
    std::vector<Update> updates;
    std::unordered_map<const ua::NodeId*, std::size_t> update_of_node;  // under updates_lock
    // Last member: it goes first, while the rest is still there for its queued tasks.
    std::unique_ptr<ua::Server> server;

    // Tags whose last update was refused: logged once until an update goes through again.
    std::unordered_set<std::string> refused_updates;
    // The write gate, and the tags whose client writes it refused since one was taken (server
    // thread only): logged once, a client may retry at its own pace.
    WriteGate gate;
    std::unordered_set<std::string> gated_tags;

    // Server thread, before a client's value is stored.
    ua::StatusCode gate_write(const std::string& tag, const ua::Variant& value) {
        const std::optional<std::string> refusal = gate(tag);
        if (!refusal) return ua::status::Good;
        if (gated_tags.insert(tag).second) {
            std::string shown;
            try {
                shown = logged_value(ua::variant_to_json(value));
            } catch (const std::exception&) {
                shown = "?";
            }
            opcua_server_log().warning("client write of {} to '{}' refused: {}", shown, tag, *refusal);
        }
        return ua::status::BadNotConnected;
    }

    void on_post_write(const std::vector<ua::WriteValue>& items, const std::vector<ua::StatusCode>& results) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const ua::WriteValue& item = items[i];
            // What the address space refused changed nothing, and other attributes are no tag value.
            if (i >= results.size() || !results[i].is_good() || item.attribute_id != ua::attr::Value) continue;
            // The service's own mark of a tag without a value; clients cannot write a bad status.
            if (!item.value.status.is_good()) continue;
            // The notice consumes the marker. Our own update coming back is no client's write: it
            // is not converted back (a long text would be copied for nothing), nor handed on.
            const std::string* tag_ptr = std::exchange(own_tag, nullptr);
            const bool own = tag_ptr != nullptr;
            if (!tag_ptr) {
                const auto tag_it = tag_by_nodeid_str.find(item.node_id.to_string());
                if (tag_it == tag_by_nodeid_str.end()) continue;
                tag_ptr = &tag_it->second;
            }
            const std::string& tag = *tag_ptr;
            if (!gated_tags.empty()) gated_tags.erase(tag);
            if (own || item.value.value.is_null()) continue;
            Json value;
            try {
                value = ua::variant_to_json(item.value.value);
            } catch (const std::exception& e) {
                opcua_server_log().warning("on_write callback failed for '{}': {}", tag, e.what());
                continue;
            }
            // A client's write is answered with what became of it at its device.
            const ua::WriteSettler settle = on_confirmed_write ? server->defer_write_result(i) : ua::WriteSettler();
            try {
                if (settle) on_confirmed_write(tag, value, [settle](const WriteAnswer& a) { settle(answer_status(a)); });
                else if (on_confirmed_write) on_confirmed_write(tag, value, [](const WriteAnswer&) {});
                else if (on_write) on_write(tag, value);
            } catch (const std::exception& e) {
                opcua_server_log().warning("on_write callback failed for '{}': {}", tag, e.what());
                settle(ua::StatusCode(ua::status::BadInternalError));
            } catch (...) {
                opcua_server_log().warning("on_write callback failed for '{}': unknown error", tag);
                settle(ua::StatusCode(ua::status::BadInternalError));
            }
        }
    }

    void refused_update(const std::string& tag, const std::string& why) {
        if (refused_updates.insert(tag).second) opcua_server_log().warning("update_tag('{}') write failed: {}", tag, why);
    }

    // Server thread: the tag has no value from its device (a failed write of a tag that never
    // had one, a value that is none of its type): the node holds no value, marked
    // BadNoCommunication, so that no client takes a made-up number or a value a client wrote for
    // the device's. An array node holds an empty list of its type.
    void mark_no_value(const std::string& tag, const ua::NodeId& node, bool clears_refusal = true) {
        try {
            const auto typed = data_type_by_tag.find(tag);
            const ua::Variant none = typed != data_type_by_tag.end() && array_tags.count(tag)
                                         ? variant_of_kind(tag_value_kind(typed->second), Json::array())
                                         : ua::Variant();
            server->write_value(node, none, ua::StatusCode(ua::status::BadNoCommunication));
            if (clears_refusal && !refused_updates.empty()) refused_updates.erase(tag);
        } catch (const std::exception& e) {
            refused_update(tag, e.what());
        }
    }

    // Stores an update, taking its texts: a long text that changes every scan is copied here
    // only where it is kept (the node, and the one copy the clients' items share).
    void write_step(const std::string& tag, const ua::NodeId& node, Json given) {
        if (closed) return;
        if (given.is_null()) {
            mark_no_value(tag, node);
            return;
        }
        ua::Variant variant;
        try {
            const auto typed = data_type_by_tag.find(tag);
            if (typed != data_type_by_tag.end()) {
                const TagValueKind kind = tag_value_kind(typed->second);
                if (!already_in_kind(kind, given)) {
                    std::optional<Json> converted = value_in_tag_kind(typed->second, given);
                    if (!converted)
                        throw std::invalid_argument(given.is_null() ? "no value"
                                                                    : "the value " + logged_value(given) +
                                                                          " does not convert to " + typed->second);
                    given = std::move(*converted);
                }
                variant = variant_of_kind(kind, std::move(given));
            } else {
                variant = ua::variant_from_json(given);
            }
        } catch (const std::exception& e) {
            refused_update(tag, e.what());
            // A value that is none of the tag's type leaves the tag without one: never the last
            // value (or the start's placeholder) served as Good.
            mark_no_value(tag, node, false);
            return;
        }
        own_tag = &tag;
        try {
            // On the server thread the write and its post-write notification happen here and now:
            // the notification of a stored value consumes the marker.
            server->write_value(node, std::move(variant));
            if (!refused_updates.empty()) refused_updates.erase(tag);
        } catch (const std::exception& e) {
            refused_update(tag, e.what());
        }
        // A refused write is not notified to on_write, so nothing consumed the marker.
        own_tag = nullptr;
    }

    // Server thread.
    void store_updates() {
        std::vector<Update> batch;
        {
            std::lock_guard lock(updates_lock);
            if (updates.empty()) return;
            batch.swap(updates);
            update_of_node.clear();
        }
        for (Update& u : batch) write_step(*u.tag, *u.node, std::move(u.value));
    }

    void hand_over(const std::string& tag, const ua::NodeId& node, const Json& value) {
        std::lock_guard lock(updates_lock);
        const auto [it, fresh] = update_of_node.emplace(&node, updates.size());
        if (fresh) updates.push_back({&tag, &node, value});
        else updates[it->second].value = value;
    }
};

namespace {

// The check of a client's write to a tag of a known data type: a value that does not convert to
// the type is refused, so the client is never told of a failure that changed the tag anyway.
// A number the type cannot hold (70000 for an INT) is refused as out of range before anything is
// written: a driver would refuse it only later, after the client was told Good, and an internal
// tag would keep it.
ua::StatusCode check_tag_value(const std::string& data_type, const Json& given) {
    try {
        if (!converts_to_tag_type(data_type, given)) return ua::status::BadTypeMismatch;
        std::string type = upper_ascii(data_type);
        if (type == "TIME") type = "DINT";  // milliseconds in 32 bits
        const auto range = type_range(type);
        if (!range || type == "BOOL") return ua::status::Good;
        const auto v = coerce_tag_value(type, value_to_text(given));
        if (!v) return ua::status::BadTypeMismatch;
        if (v->is_number_integer()) {
            const auto i = v->get<std::int64_t>();
            if (static_cast<double>(i) < range->minimum || static_cast<double>(i) > range->maximum) return ua::status::BadOutOfRange;
        } else if (v->is_number_float()) {
            const double d = v->get<double>();
            if (std::isfinite(d) && (d < range->minimum || d > range->maximum)) return ua::status::BadOutOfRange;
        }
        return ua::status::Good;
    } catch (const std::exception&) {
        return ua::status::BadTypeMismatch;
    }
}

// A text longer than the logic's own largest is refused before it reaches the tag: every copy of
// it (the screens, the logic, the servers) would hold it, and a few such writes take the panel's
// memory.
// A whole list to an array tag: every element is checked as a single write of it is, and a list
// of another length than the array's is no value of it.
ua::StatusCode check_tag_write(const std::string& data_type, const ua::Variant& value, std::size_t array_size) {
    try {
        const Json given = ua::variant_to_json(value);
        if (!given.is_array()) return check_tag_value(data_type, given);
        if (array_size > 0 && given.size() != array_size) return ua::status::BadTypeMismatch;
        // Each element as every other writer's list is taken (tag_list_element).
        for (const Json& element : given) {
            const ElementValue e = tag_list_element(data_type, element);
            if (e.fault == ElementFault::OutOfRange) return ua::status::BadOutOfRange;
            if (!e.value) return ua::status::BadTypeMismatch;
        }
        return ua::status::Good;
    } catch (const std::exception&) {
        return ua::status::BadTypeMismatch;
    }
}

ua::StatusCode check_text_size(const ua::Variant& value) {
    if (value.is_null()) return ua::status::Good;
    try {
        if (text_bytes(ua::variant_to_json(value)) > MAX_WRITTEN_TEXT_BYTES) return ua::status::BadOutOfRange;
    } catch (const std::exception&) {
        return ua::status::BadTypeMismatch;
    }
    return ua::status::Good;
}

}  // namespace

OpcUaServerService::OpcUaServerService(WriteCallback on_write) : _on_write(std::move(on_write)) {}

OpcUaServerService::OpcUaServerService(ConfirmedWriteCallback on_write) : _on_confirmed_write(std::move(on_write)) {}

OpcUaServerService::~OpcUaServerService() { stop(); }

void OpcUaServerService::set_listen_host(std::string host) {
    std::lock_guard lock(_mutex);
    _listen_host = std::move(host);
}

bool OpcUaServerService::start(const Json& initial_values, int port, const Json& data_types, const Json& array_tags) {
    stop();
    std::string host;
    {
        std::lock_guard lock(_mutex);
        _start_error.clear();
        host = _listen_host;
    }
    auto run = std::make_shared<Running>();
    run->on_write = _on_write;
    run->on_confirmed_write = _on_confirmed_write;
    {
        std::lock_guard lock(_mutex);
        run->gate = _write_gate;
    }
    Running* raw = run.get();
    try {
        if (!initial_values.is_object()) throw std::invalid_argument("the initial values are not a map of tag names");
        if (port < 0 || port > 65535) throw std::invalid_argument("port " + std::to_string(port) + " is out of range");
        ua::ServerConfig config;
        const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        config.endpoint_url = "opc.tcp://" + shown_host + ":" + std::to_string(port) + ENDPOINT_PATH;
        run->server = std::make_unique<ua::Server>(config);
        run->ns = run->server->register_namespace(NAMESPACE_URI);
        const ua::NodeId folder = run->server->add_folder(ua::NodeId(0, ua::id::ObjectsFolder),
                                                          ua::QualifiedName(run->ns, FOLDER_NAME),
                                                          ua::LocalizedText(FOLDER_NAME));
        for (const auto& [name, value] : initial_values.items()) {
            ua::VariableSettings v;
            v.node_id = ua::NodeId(run->ns, name);
            v.browse_name = ua::QualifiedName(run->ns, name);
            v.display_name = ua::LocalizedText(name);
            const auto type_it = data_types.is_object() ? data_types.find(name) : data_types.end();
            const std::string data_type =
                type_it != data_types.end() && type_it->is_string() ? type_it->get<std::string>() : std::string();
            const TagValueKind kind = tag_value_kind(data_type);
            bool without_value = value.is_null();
            // An array tag is named, or named with its element count ({"name", "size"}).
            bool array_tag = false;
            std::size_t array_size = 0;
            if (array_tags.is_array())
                for (const Json& a : array_tags) {
                    if (a == Json(name)) array_tag = true;
                    else if (a.is_object() && a.value("name", Json()) == Json(name)) {
                        array_tag = true;
                        const Json size = a.value("size", Json(0));
                        if (size.is_number_integer() && size.get<std::int64_t>() > 0) array_size = size.get<std::size_t>();
                    }
                }
            if (kind != TagValueKind::Any) {
                // The tag's data type fixes the node's type, whatever kind of value the cache
                // holds: the untyped sources report an integer 0 for a REAL or STRING tag never
                // written, and a node typed by that would refuse every later value.
                std::optional<Json> first = value_in_tag_kind(data_type, value);
                // An array tag's scalar (the 0 of a source that has not read it) is no value of it.
                if (first && array_tag && !first->is_array()) first.reset();
                const Json placeholder = array_tag ? Json::array() : first_tag_value(data_type);
                without_value = !first.has_value();
                if (!first) {
                    if (!value.is_null() && !(array_tag && value == Json(0)))
                        opcua_server_log().warning("tag '{}': its value {} does not convert to {}; the node starts at {}", name,
                                      logged_value(value), data_type, value_to_text(placeholder));
                    first = placeholder;
                }
                v.value = variant_of_kind(kind, *first);
                v.data_type = data_type_node(kind);
                // Without a value the kind of the first one decides nothing: a device's array node
                // is only known once it has been read, so a scalar or a list is taken.
                v.value_rank = first->is_array() || array_tag ? 1 : value.is_null() ? -3 : -1;
                if (array_tag) run->array_tags.insert(name);
                run->data_type_by_tag[name] = data_type;
            } else {
                try {
                    // Without a value yet, the first value its data type gives (a text for the rest).
                    v.value = ua::variant_from_json(value.is_null() && !data_type.empty() ? first_tag_value(data_type) : value);
                } catch (const std::exception& e) {
                    throw std::invalid_argument("tag '" + name + "' has a value without an OPC UA data type: " + e.what());
                }
                if (v.value.is_null()) {
                    // No first value: a variable that takes a value of any kind.
                    v.data_type = ua::NodeId(0, ua::id::BaseDataType);
                    v.value_rank = -2;
                } else {
                    v.data_type = ua::NodeId(0, static_cast<std::uint32_t>(v.value.type()));
                    v.value_rank = v.value.is_array() ? 1 : -1;
                }
            }
            v.access_level = v.user_access_level = ua::access::CurrentRead | ua::access::CurrentWrite;
            // A text too long and a value that does not convert are refused as such first; then
            // the gate decides.
            {
                v.check_write = [raw, data_type, array_size, tag = std::string(name)](const ua::Variant& written) {
                    if (const ua::StatusCode size = check_text_size(written); size.is_bad()) return size;
                    if (!data_type.empty()) {
                        const ua::StatusCode typed = check_tag_write(data_type, written, array_size);
                        if (typed.is_bad()) return typed;
                    }
                    return raw->gate ? raw->gate_write(tag, written) : ua::StatusCode(ua::status::Good);
                };
            }
            // A write handed on for its device's answer leaves the node serving what the tag
            // holds: the device's value comes back through update_tag, as every other reader
            // gets it, never the client's value as Good before the device took it.
            v.stores_client_writes = !run->on_confirmed_write;
            const ua::Variant served = v.value;
            const ua::NodeId id = run->server->add_variable(folder, std::move(v));
            // A tag without a value yet is served with its placeholder marked as none of its own.
            if (without_value && !served.is_null()) run->server->write_value(id, served, ua::StatusCode(ua::status::BadWaitingForInitialData));
            run->node_by_tag[name] = id;
            run->tag_by_nodeid_str[id.to_string()] = name;
        }
        run->server->set_post_write_handler(
            [raw](const std::vector<ua::WriteValue>& items, const std::vector<ua::StatusCode>& results) {
                raw->on_post_write(items, results);
            });
        run->server->set_value_refresh([raw] { raw->store_updates(); });
        run->server->start();
    } catch (const std::exception& e) {
        const std::string why = e.what();
        opcua_server_log().warning("start failed: {}", why);
        run->closed = true;
        run.reset();
        std::lock_guard lock(_mutex);
        _start_error = why;
        return false;
    }
    // Anyone who reaches the port may write these tags: the operator's log says so at each start.
    opcua_server_log().warning("serving {} with security None and anonymous access: {} writable tag(s)",
                  run->server->endpoint_url(), run->node_by_tag.size());
    std::lock_guard lock(_mutex);
    _running = std::move(run);
    return true;
}

void OpcUaServerService::set_write_gate(WriteGate gate) {
    std::lock_guard lock(_mutex);
    _write_gate = std::move(gate);
}

void OpcUaServerService::stop() {
    std::shared_ptr<Running> run;
    {
        std::lock_guard lock(_mutex);
        run = std::move(_running);
        _running.reset();
    }
    if (!run) return;
    run->closed = true;
    try {
        run->server->stop();
    } catch (const std::exception& e) {
        opcua_server_log().warning("stop() error: {}", e.what());
    }
}

void OpcUaServerService::update_tag(const std::string& tag_name, const Json& value) {
    std::shared_ptr<Running> run;
    {
        std::lock_guard lock(_mutex);
        run = _running;
    }
    if (!run || run->closed) return;
    const auto it = run->node_by_tag.find(tag_name);
    if (it == run->node_by_tag.end()) return;
    run->hand_over(it->first, it->second, value);
}

bool OpcUaServerService::is_running() const {
    std::lock_guard lock(_mutex);
    return _running && _running->server->is_running();
}

std::string OpcUaServerService::last_error() const {
    std::lock_guard lock(_mutex);
    return _start_error;
}

std::string OpcUaServerService::endpoint_url() const {
    std::lock_guard lock(_mutex);
    return _running ? _running->server->endpoint_url() : std::string();
}

}  // namespace velquor
