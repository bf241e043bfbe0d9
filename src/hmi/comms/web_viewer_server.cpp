#include "hmi/comms/web_viewer_server.h"

#include <cmath>
#include <exception>
#include <typeinfo>
#include <vector>

#include <boost/system/system_error.hpp>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "hmi/comms/web_viewer_page.h"
#include "protocols/http_server.h"

namespace velquor {

namespace {

using protocols::HttpRequest;
using protocols::HttpResponse;
using protocols::WebSocketConnection;

Logger& log() { return get_logger("comms.TagWebViewerService"); }

// Text with every byte that is not UTF-8 replaced by U+FFFD.
std::string repaired_text(const std::string& s) {
    return json_loads(Json(s).dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>();
}

// What a value that the writer cannot encode (text that is not UTF-8) travels as: its text form.
Json text_form(const Json& value) {
    if (value.is_string()) return repaired_text(value.get_ref<const std::string&>());
    return repaired_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The messages' form: ", " and ": " between members, non-ASCII escaped, as Python writes JSON.
std::string encode(const Json& message) { return json_dumps(message, DumpOptions{}); }

// Tag name to sanitised value for every snapshot entry, in snapshot order; an entry the writer
// cannot encode carries its text form, so one bad value does not cost the whole snapshot.
template <typename Entries> Json outgoing_tags(const Entries& entries) {
    Json tags = Json::object();
    auto& members = *tags.get_ptr<Json::object_t*>();
    members.reserve(entries.size());
    for (const auto& [name, value] : entries) {
        Json v = web_viewer_sanitize(value);
        try {
            (void)encode(v);
        } catch (const std::invalid_argument&) {
            v = text_form(v);
        }
        // The names are unique already: append without the object's linear search.
        members.emplace_back(repaired_text(name), std::move(v));
    }
    return tags;
}

HttpResponse json_response(std::string body) {
    HttpResponse r;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

HttpResponse text_response(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = std::move(body);
    return r;
}

std::string error_text(const std::exception& e) {
    const std::string what = e.what();
    return what.empty() ? typeid(e).name() : what;
}

}  // namespace

Json web_viewer_sanitize(const Json& value) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d)) return "nan";
        if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    }
    return value;
}

void TagWebViewerService::Snapshot::assign(const Json& values) {
    clear();
    if (!values.is_object()) return;
    for (const auto& [name, value] : values.items()) set(name, value);
}

void TagWebViewerService::Snapshot::set(const std::string& name, const Json& value) {
    const auto [it, added] = index.try_emplace(name, entries.size());
    if (added) entries.emplace_back(name, value);
    else entries[it->second].second = value;
}

void TagWebViewerService::Snapshot::clear() {
    entries.clear();
    index.clear();
}

TagWebViewerService::TagWebViewerService() = default;

TagWebViewerService::~TagWebViewerService() { stop(); }

bool TagWebViewerService::start(const Json& initial_values, int port, const std::string& host, const Json& screens) {
    std::lock_guard life(_lifecycle);
    // A start restarts: browsers lose their connection and get the new snapshot on reconnecting.
    stop_server();
    std::unique_lock lock(_lock);
    _start_error.clear();
    auto fail = [&](std::string why) {
        _start_error = std::move(why);
        log().warning("start failed: {}", _start_error);
        _snapshot.clear();
        _screens = Json::object();
        return false;
    };
    if (!initial_values.is_null() && !initial_values.is_object())
        return fail("the initial values must be a map of tag name to value");
    if (!screens.is_null() && !screens.is_object()) return fail("the screens must be a map of screen id to screen");
    if (port < 0 || port > 65535) return fail("port must be 0-65535, got " + std::to_string(port));
    _snapshot.assign(initial_values);
    _screens = screens.is_object() ? screens : Json::object();

    protocols::HttpServerOptions options;
    options.workers = 0;  // the routes only copy data under the lock
    options.io_threads = 1;
    options.log_area = "comms.TagWebViewerService";
    options.thread_name = "TagWebViewerService";
    options.websocket_path = "/ws";
    options.websocket.on_open = [this](const std::shared_ptr<WebSocketConnection>& ws) { on_open(ws); };
    // Browsers only watch: what they send is read and dropped.
    options.websocket.on_text = [](const std::shared_ptr<WebSocketConnection>&, const std::string&) {};
    options.websocket.on_close = [this](const std::shared_ptr<WebSocketConnection>& ws) { on_close(ws); };
    std::unique_ptr<protocols::HttpServer> server;
    try {
        server = std::make_unique<protocols::HttpServer>(
            host, static_cast<std::uint16_t>(port), [this](const HttpRequest& r) { return route(r); },
            std::move(options));
    } catch (const boost::system::system_error&) {
        // Binding failed: the port is taken, or the host is no address of this machine.
        return fail("could not start on " + host + ":" + std::to_string(port) + " (port already in use?)");
    } catch (const std::exception& e) {
        return fail(error_text(e));
    }
    try {
        server->start();
    } catch (const std::exception& e) {
        return fail(error_text(e));
    }
    _server = std::move(server);
    _running = true;
    return true;
}

void TagWebViewerService::stop() {
    std::lock_guard life(_lifecycle);
    stop_server();
}

void TagWebViewerService::stop_server() {
    std::unique_ptr<protocols::HttpServer> server;
    {
        std::lock_guard lock(_lock);
        _running = false;
        server = std::move(_server);
    }
    if (!server) return;
    try {
        // Closes every connection (their close callbacks run now) and joins the thread.
        server->stop();
    } catch (const std::exception& e) {
        log().warning("stop() error: {}", e.what());
    }
    std::lock_guard lock(_lock);
    _clients.clear();
    _snapshot.clear();
    _screens = Json::object();
}

void TagWebViewerService::publish(const std::string& tag_name, const Json& value) {
    std::lock_guard lock(_lock);
    _snapshot.set(tag_name, value);
    if (!_running || _clients.empty()) return;
    Json message = Json::object();
    message["type"] = "update";
    message["tag"] = tag_name;
    message["value"] = web_viewer_sanitize(value);
    std::string text;
    try {
        text = encode(message);
    } catch (const std::invalid_argument&) {
        message["tag"] = repaired_text(tag_name);
        message["value"] = text_form(message["value"]);
        text = encode(message);
    }
    // Only queues: the sends happen on the server thread, in publish order per browser. A browser
    // whose connection failed leaves the set through its close callback.
    for (const auto& ws : _clients) ws->send_text(text);
}

std::string TagWebViewerService::last_error() const {
    std::lock_guard lock(_lock);
    return _start_error;
}

std::uint16_t TagWebViewerService::port() const {
    std::lock_guard lock(_lock);
    return _server ? _server->port() : 0;
}

std::size_t TagWebViewerService::client_count() const {
    std::lock_guard lock(_lock);
    return _clients.size();
}

void TagWebViewerService::on_open(const std::shared_ptr<WebSocketConnection>& ws) {
    // Joining the set and queuing the snapshot under one lock puts the snapshot first on the
    // connection, and every later publish after it: no value is lost or overtaken in between.
    std::lock_guard lock(_lock);
    _clients.insert(ws);
    Json message = Json::object();
    message["type"] = "snapshot";
    message["tags"] = outgoing_tags(_snapshot.entries);
    ws->send_text(encode(message));
}

void TagWebViewerService::on_close(const std::shared_ptr<WebSocketConnection>& ws) {
    std::lock_guard lock(_lock);
    _clients.erase(ws);
}

HttpResponse TagWebViewerService::route(const HttpRequest& request) const {
    const std::string_view path = request.raw_path();
    const bool known = path == "/" || path == "/tags" || path == "/screens";
    if (!known) return text_response(404, "Not Found");
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse r = text_response(405, "Method Not Allowed");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    if (path == "/") {
        HttpResponse r;
        r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        r.body = std::string(INDEX_HTML);
        return r;
    }
    Json body;
    {
        std::lock_guard lock(_lock);
        body = path == "/tags" ? outgoing_tags(_snapshot.entries) : _screens;
    }
    try {
        return json_response(encode(body));
    } catch (const std::invalid_argument&) {
        // Screen texts that are not UTF-8: the page still gets its layouts.
        return json_response(body.dump(-1, ' ', true, Json::error_handler_t::replace));
    }
}

}  // namespace velquor
