#include "comms/servers/label_tag_bridge.h"

#include <cmath>
#include <optional>

#include <openssl/rand.h>

#include "core/logged_value.h"
#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/shown_text.h"
#include "core/tag_value.h"
#include "core/tag_value_kind.h"
#include "protocols/http_server.h"

namespace velquor {

using protocols::HttpRequest;
using protocols::HttpResponse;

namespace {

Logger& bridge_log() { return get_logger("comms.LabelTagBridge"); }

// A failure with its own status; everything else a handler throws answers 500.
struct Answer {
    int status;
    std::string detail;
};

std::string random_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random source for the bridge token");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 0x0f];
    }
    return out;
}

// Runs as long as the expected token whatever the given text, so the time taken tells nothing
// about how much of a guess was right.
bool same_token(const std::string& given, const std::string& expected) {
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return diff == 0;
}

HttpResponse send(int status, const Json& body) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    try {
        r.body = json_dumps(body);
    } catch (const std::exception& e) {
        r.status = 500;
        try {
            r.body = json_dumps(Json{{"detail", e.what()}});
        } catch (const std::exception&) {
            r.body = R"({"detail": "the answer cannot be written as JSON"})";
        }
    }
    return r;
}

HttpResponse detail(int status, const std::string& text) { return send(status, Json{{"detail", text}}); }

const Json& member(const Json& map, const char* key) {
    static const Json none;
    if (!map.is_object()) return none;
    const auto it = map.find(key);
    return it == map.end() ? none : *it;
}

std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : value_to_text(v); }

Json request_body(const HttpRequest& req) {
    if (req.body.empty()) return Json::object();
    Json body = json_loads(req.body);
    if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
    return body;
}

Json tag_entry(const Json& tag) {
    if (!tag.is_object()) throw std::runtime_error("a tag listing entry is not a map");
    Json entry = tag;
    entry["value"] = _jsonable(member(tag, "value"));
    // Only for checking writes here: the listing is name, type, description and value.
    entry.erase("array_dim");
    return entry;
}

HttpResponse handle_get(const LabelTagBridge::Callables& c, const std::string& path) {
    if (path == "/ping") return send(200, Json{{"ok", true}, {"project", c.project_name()}});
    if (path == "/tags") {
        Json out = Json::object();
        out["project"] = c.project_name();
        const Json tags = c.list_tags();
        Json entries = Json::array();
        if (!tags.is_null() && !tags.is_array()) throw std::runtime_error("the tag list is not a list");
        for (const Json& t : tags) entries.push_back(tag_entry(t));
        out["tags"] = std::move(entries);
        return send(200, out);
    }
    if (path == "/label-project" && c.label_status) {
        Json out = Json::object();
        out["project"] = c.project_name();
        const Json status = c.label_status();
        if (status.is_object())
            for (auto it = status.begin(); it != status.end(); ++it) out[it.key()] = it.value();
        return send(200, out);
    }
    return detail(404, "not found");
}

HttpResponse handle_read(const LabelTagBridge::Callables& c, const Json& body) {
    const Json& names = member(body, "names");
    if (!names.is_null() && !names.is_array()) throw Answer{400, "\"names\" must be a list of tag names"};
    Json values = Json::object();
    Json unknown = Json::array();
    if (names.is_array()) {
        for (const Json& n : names) {
            const std::string name = as_text(n);
            try {
                values[name] = _jsonable(c.read(name));
            } catch (const UnknownTagError&) {
                unknown.push_back(name);
            }
        }
    }
    if (!values.empty()) {
        std::vector<std::string> read;
        for (auto it = values.begin(); it != values.end(); ++it) read.push_back(it.key());
        c.subscribe(read);
    }
    if (!unknown.empty() && values.empty())
        return detail(404, "Unknown HMI tag '" + unknown.front().get<std::string>() + "'");
    return send(200, Json{{"values", std::move(values)}, {"unknown", std::move(unknown)}});
}

// What the tag listing gives of the tag: its data type ("" when none) and, for an array tag, its
// element count (0 for any other); `listed` false for a name the listing does not hold.
struct ListedTag {
    bool listed = false;
    std::string data_type;
    std::size_t array_size = 0;
};

ListedTag listed_tag(const Json& tags, const std::string& name) {
    ListedTag out;
    if (!tags.is_array()) return out;
    for (const Json& t : tags) {
        if (member(t, "name") != Json(name)) continue;
        out.listed = true;
        const Json& type = member(t, "data_type");
        if (type.is_string()) out.data_type = type.get<std::string>();
        const Json& dim = member(t, "array_dim");
        if (dim.is_number_integer() && dim.get<std::int64_t>() > 1) out.array_size = dim.get<std::size_t>();
        return out;
    }
    return out;
}

// "Level[2]" as ("Level", 2); nothing for a name that is no element.
std::optional<std::pair<std::string, std::size_t>> element_of(const std::string& name) {
    const std::size_t open = name.rfind('[');
    if (open == std::string::npos || open == 0 || name.size() < open + 3 || name.back() != ']') return std::nullopt;
    const std::string digits = name.substr(open + 1, name.size() - open - 2);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::make_pair(name.substr(0, open), static_cast<std::size_t>(std::stoul(digits)));
}

// Hands the write on and answers what became of it.
HttpResponse write_answered(const LabelTagBridge::Callables& c, const std::string& name, const Json& value) {
    try {
        c.write(name, value);
    } catch (const WriteNotTakenError& e) {
        const WriteAnswer& a = e.answer();
        // A reason that quotes a huge value is cut as log lines are: the answer names it, not repeats it.
        const std::string why = a.why.empty() ? std::string() : ": " + visible_text(logged_value(Json(a.why)));
        if (a.kind == WriteAnswer::Kind::NotConfirmed)
            throw Answer{not_taken_status(a.kind),
                         "the write of tag '" + name + "' was not confirmed" + why + "; its device may still take it"};
        throw Answer{not_taken_status(a.kind), "tag '" + name + "' was not written" + why};
    }
    return send(200, Json{{"ok", true}});
}

HttpResponse handle_write(const LabelTagBridge::Callables& c, const Json& body) {
    const std::string name = as_text(member(body, "name"));
    c.read(name);  // only to learn that the tag exists
    const Json& value = member(body, "value");
    // A value the tag cannot hold is refused here, before anything is handed on.
    if (const std::size_t bytes = text_bytes(value); bytes > MAX_WRITTEN_TEXT_BYTES)
        throw Answer{400, "value text of " + std::to_string(bytes) + " bytes is longer than " +
                              std::to_string(MAX_WRITTEN_TEXT_BYTES) + " bytes, the longest a tag takes: tag '" + name +
                              "' is not written"};
    const Json tags = c.list_tag_types ? c.list_tag_types() : c.list_tags();
    const ListedTag tag = listed_tag(tags, name);
    std::string shown = json_dumps(value);  // ASCII only, so it may be cut anywhere
    if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
    if (tag.array_size > 0) {
        // An array takes a whole list whose every element is of its type, written at once; a
        // guess at an element (a text as false, 0.5 as 0) is no value anyone asked for.
        const std::string array = tag.data_type + "[" + std::to_string(tag.array_size) + "] array tag '" + name + "'";
        if (!value.is_array())
            throw Answer{400, "value " + shown + " is no list for the " + array + "; nothing was written"};
        ListValue taken = tag_list_value(tag.data_type, value, tag.array_size);
        if (!taken.value)
            throw Answer{400, "value " + shown + " does not fit the " + array + ": " + taken.why + "; nothing was written"};
        return write_answered(c, name, *taken.value);
    }
    if (!tag.listed) {
        // One element of an array tag takes what an element of the array's list takes.
        if (const auto element = element_of(name)) {
            const ListedTag base = listed_tag(tags, element->first);
            if (base.array_size > 0 && element->second < base.array_size) {
                ElementValue taken = tag_list_element(base.data_type, value);
                if (!taken.value)
                    throw Answer{400, "value " + shown + " does not convert to an element of the " + base.data_type + "[" +
                                          std::to_string(base.array_size) + "] array tag '" + element->first +
                                          "': it " + taken.why + "; nothing was written"};
                return write_answered(c, name, *taken.value);
            }
        }
    }
    // One value for a tag of one value: a list or a map is none, whatever its elements are.
    if (!tag.data_type.empty() && (value.is_array() || value.is_object()))
        throw Answer{400, "value " + shown + " does not convert to the " + tag.data_type + " tag '" + name +
                              "': it takes one value, not a " + (value.is_array() ? "list" : "map") + "; nothing was written"};
    if (!converts_to_tag_type(tag.data_type, value))
        throw Answer{400, "value " + shown + " does not convert to the " + tag.data_type + " tag '" + name + "'"};
    return write_answered(c, name, value);
}

HttpResponse handle_label_project(const LabelTagBridge::Callables& c, const Json& body) {
    if (!c.assign_label) return detail(404, "not found");
    if (is_truthy(member(body, "remove"))) {
        c.assign_label(Json());
        return send(200, Json{{"ok", true}});
    }
    const Json& project = member(body, "project");
    if (!project.is_object() || !is_truthy(member(project, "plc")) || !is_truthy(member(project, "connection")))
        return detail(400, "label needs a print trigger and a printer connection");
    const Json& name = member(body, "name");
    Json assignment = Json::object();
    assignment["name"] = is_truthy(name) ? as_text(name) : std::string();
    assignment["project"] = project;
    try {
        c.assign_label(assignment);
    } catch (const LabelRefusedError& e) {
        return detail(400, e.what());
    }
    return send(200, Json{{"ok", true}});
}

HttpResponse handle(const LabelTagBridge::Callables& c, const HttpRequest& req) {
    const bool post = req.method == "POST";
    try {
        if (!post) return handle_get(c, req.target);
        // The body is read before the path is looked at: a bad body fails on any path.
        const Json body = request_body(req);
        try {
            if (req.target == "/read") return handle_read(c, body);
            if (req.target == "/write") return handle_write(c, body);
            if (req.target == "/label-project") return handle_label_project(c, body);
            return detail(404, "not found");
        } catch (const UnknownTagError& e) {
            return detail(404, std::string("Unknown HMI tag ") + e.what());
        }
    } catch (const Answer& a) {
        return detail(a.status, a.detail);
    } catch (const std::exception& e) {
        return detail(500, e.what());
    } catch (...) {
        return detail(500, "unexpected failure");
    }
}

}  // namespace

int not_taken_status(WriteAnswer::Kind kind) {
    switch (kind) {
    case WriteAnswer::Kind::Taken: return 200;
    case WriteAnswer::Kind::NotAllowed: return 403;
    case WriteAnswer::Kind::LinkDown:
    case WriteAnswer::Kind::NoRoom:
    case WriteAnswer::Kind::Busy: return 503;
    case WriteAnswer::Kind::NotConfirmed: return 504;
    // The tag holds another writer's newer value: this one's is not on the device.
    case WriteAnswer::Kind::Replaced: return 409;
    case WriteAnswer::Kind::Refused: break;
    }
    return 400;
}

Json _jsonable(const Json& value) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d)) return "nan";
        if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
        return value;
    }
    if (value.is_null() || value.is_boolean() || value.is_number() || value.is_string()) return value;
    return value_to_text(value);
}

LabelTagBridge::LabelTagBridge(ListTags list_tags, Read read, Write write, Subscribe subscribe,
                               ProjectName project_name, LabelStatus label_status, AssignLabel assign_label,
                               ListTags list_tag_types)
    : _callables{std::move(label_status), std::move(assign_label), std::move(list_tags), std::move(read),
                 std::move(write),        std::move(subscribe),    std::move(project_name), std::move(list_tag_types)},
      _token(random_token()) {}

LabelTagBridge::~LabelTagBridge() { stop(); }

bool LabelTagBridge::start() {
    if (_server) return true;
    protocols::HttpServerOptions options;
    options.one_request_per_connection = true;
    options.answer_malformed = true;
    options.log_area = "comms.LabelTagBridge";
    options.thread_name = "LabelTagBridge";
    // Method and token are settled on the header alone: a refused request's body is never read.
    options.head_check = [token = _token](const HttpRequest& req) -> std::optional<HttpResponse> {
        if (req.method != "GET" && req.method != "POST") {
            HttpResponse r;
            r.status = 501;
            return r;
        }
        const std::string* given = req.header("X-Bridge-Token");
        if (!same_token(given ? *given : std::string(), token)) return detail(403, "bad bridge token");
        return std::nullopt;
    };
    try {
        auto server = std::make_unique<protocols::HttpServer>(
            "127.0.0.1", 0, [c = _callables](const HttpRequest& req) { return handle(c, req); }, std::move(options));
        server->start();
        _server = std::move(server);
    } catch (const std::exception& e) {
        bridge_log().warning("start failed: {}", e.what());
        return false;
    }
    return true;
}

void LabelTagBridge::stop() {
    if (!_server) return;
    try {
        _server->stop();
    } catch (...) {
        // Stopped all the same: the server is dropped below.
    }
    _server.reset();
}

std::string LabelTagBridge::url() const {
    if (!_server) return "";
    return "http://127.0.0.1:" + std::to_string(_server->port());
}

}  // namespace velquor
