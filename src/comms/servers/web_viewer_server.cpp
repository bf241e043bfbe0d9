#include "comms/servers/web_viewer_server.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/name_characters.h"
#include "core/tag_value.h"
#include "core/text_budget.h"
#include "comms/servers/web_viewer_page.h"
#include "protocols/http_server.h"

namespace velquor {

namespace {

using protocols::HttpRequest;
using protocols::HttpResponse;
using protocols::WebSocketConnection;

Logger& web_viewer_log() { return get_logger("comms.TagWebViewerService"); }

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

// A tag name as it travels: JSON text, repaired when it is not UTF-8.
std::string wire_name(const std::string& name) {
    try {
        return encode(Json(name));
    } catch (const std::invalid_argument&) {
        return encode(Json(repaired_text(name)));
    }
}

// A value as it travels: sanitised JSON text, or its text form when the writer cannot encode it.
std::string wire_value(const Json& value) {
    // A text needs no sanitising: it is encoded where it is, not copied first.
    if (value.is_string()) {
        try {
            return encode(value);
        } catch (const std::invalid_argument&) {
            return encode(text_form(value));
        }
    }
    Json v = web_viewer_sanitize(value);
    try {
        return encode(v);
    } catch (const std::invalid_argument&) {
        return encode(text_form(v));
    }
}

// {"name": value, ...} for every snapshot entry, in snapshot order, written straight into one
// text (each value as it travels: a value the writer cannot encode carries its text form, so one
// bad value does not cost the whole snapshot). Nothing is copied on the way but one value's text.
template <typename Entries> std::string outgoing_tags_text(const Entries& entries, std::size_t text_bytes) {
    if (entries.empty()) return "{}";
    std::string out;
    out.reserve(text_bytes + 32 * entries.size() + 2);
    out += '{';
    for (const auto& entry : entries) {
        if (out.size() > 1) out += ", ";
        out += entry.wire_name.empty() ? wire_name(entry.name) : entry.wire_name;
        out += ": ";
        out += wire_value(entry.value);
    }
    out += '}';
    return out;
}

// "Try Again Later": the close code of a browser refused for now.
constexpr std::uint16_t WEBSOCKET_TRY_AGAIN_LATER = 1013;

// The bytes held for browsers now, by every viewer of the process.
std::atomic<std::size_t> g_browser_text_bytes{0};

// Bytes held for browsers: counted in the clients' share (and so in the total), and taken only
// while the share and the browsers' part of it have room.
class BrowserTextBytes {
public:
    BrowserTextBytes() = default;
    ~BrowserTextBytes() { set(0); }
    BrowserTextBytes(const BrowserTextBytes&) = delete;
    BrowserTextBytes& operator=(const BrowserTextBytes&) = delete;
    // Holds `bytes` from now on when what it holds more fits; false (holding what it held) when not.
    bool take(std::size_t bytes) {
        const std::size_t held = _counted.bytes();
        if (bytes > held) {
            const std::size_t more = bytes - held;
            const std::size_t browsers = g_browser_text_bytes.load(std::memory_order_relaxed);
            if (!client_room_for(more) || browsers > TagWebViewerService::BROWSER_TEXT_SHARE ||
                more > TagWebViewerService::BROWSER_TEXT_SHARE - browsers)
                return false;
        }
        set(bytes);
        return true;
    }

private:
    void set(std::size_t bytes) {
        const std::size_t held = _counted.bytes();
        if (bytes >= held) g_browser_text_bytes.fetch_add(bytes - held, std::memory_order_relaxed);
        else g_browser_text_bytes.fetch_sub(held - bytes, std::memory_order_relaxed);
        _counted.set(bytes);
    }
    ClientTextBytes _counted;
};

// A message on its way to browsers, held in their part of the clients' share while anyone holds
// it: room for about `bytes` is taken before `make` makes it, and for what it came to after; null
// when either has no room.
template <typename Make> std::shared_ptr<const std::string> counted_text(std::size_t bytes, Make&& make) {
    struct Held {
        std::string text;
        BrowserTextBytes counted;
    };
    auto held = std::make_shared<Held>();
    if (!held->counted.take(bytes)) return nullptr;
    held->text = make();
    if (!held->counted.take(held->text.size())) return nullptr;
    return std::shared_ptr<const std::string>(held, &held->text);
}

// Every answer: no type guessing, no caching of live values, and no framing of the page by
// another site's.
HttpResponse guarded_response(int status = 200) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
    return r;
}

HttpResponse json_response(std::string body) {
    HttpResponse r = guarded_response();
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

HttpResponse text_response(int status, std::string body) {
    HttpResponse r = guarded_response(status);
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = std::move(body);
    return r;
}

// The answer to a tag list that found no room in time.
HttpResponse no_room_answer() {
    HttpResponse r = text_response(503, std::string("Service Unavailable: the tag values' ") + TEXTS_TOO_LARGE);
    r.headers.emplace_back("Retry-After", "1");
    return r;
}

std::string error_text(const std::exception& e) {
    const std::string what = e.what();
    return what.empty() ? typeid(e).name() : what;
}

// "name", "name:port", "[v6]" or "[v6]:port", split; nullopt when it is none of these.
struct HostPort {
    std::string host;  // lower case, without brackets
    std::string port;  // empty when not given
};

std::optional<HostPort> split_host_port(std::string_view text) {
    HostPort hp;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hp.host = lower_ascii(text.substr(1, close - 1));
        text.remove_prefix(close + 1);
        if (!text.empty() && text.front() != ':') return std::nullopt;
    } else {
        const auto colon = text.find(':');
        hp.host = lower_ascii(text.substr(0, colon));
        text.remove_prefix(colon == std::string_view::npos ? text.size() : colon);
    }
    if (!text.empty()) {
        text.remove_prefix(1);  // the colon
        if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        hp.port = std::string(text);
    }
    if (hp.host.empty()) return std::nullopt;
    return hp;
}

// The names under which browsers on the network reach this machine without a DNS name of
// someone else's choosing: the host name, its first label, and both with ".local" (mDNS).
std::vector<std::string> machine_names() {
    std::vector<std::string> names{"localhost"};
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0') {
        const std::string full = lower_ascii(buf);
        const std::string first = full.substr(0, full.find('.'));
        for (const std::string& n : {full, first, first + ".local"})
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    }
    return names;
}

// A page of another site can make its own name resolve to this machine (DNS rebinding) and then
// read the viewer as its own origin; its requests then carry that name as Host. An address
// literal, localhost and this machine's own names are what panels and browsers really use.
bool host_allowed(const std::string* host_header, const std::vector<std::string>& names) {
    if (!host_header) return true;  // an HTTP/1.0 client; browsers always send it
    const auto hp = split_host_port(*host_header);
    if (!hp) return false;
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address(hp->host, ec);
    if (!ec) return true;
    return std::find(names.begin(), names.end(), hp->host) != names.end();
}

// A WebSocket is not bound by the browser's same-origin rule: a page of any site may open one.
// Only the viewer's own page (its origin names the host and port it was loaded from, which is
// the Host of the request) and clients that send no Origin (panels, tools) may.
bool origin_allowed(const std::string* origin, const std::string* host_header) {
    if (!origin) return true;
    // The viewer serves plain HTTP only: its page's origin is "http://" and the Host it was
    // loaded from. "null" (a file or a sandboxed frame) and other schemes are someone else's.
    const std::string o = lower_ascii(*origin);
    if (o.rfind("http://", 0) != 0 || !host_header) return false;
    const auto from = split_host_port(std::string_view(o).substr(7));
    const auto to = split_host_port(*host_header);
    if (!from || !to) return false;
    const auto port_of = [](const HostPort& hp) { return hp.port.empty() ? std::string("80") : hp.port; };
    return from->host == to->host && port_of(*from) == port_of(*to);
}

HttpResponse forbidden(const std::string& why) { return text_response(403, why); }

}  // namespace

Json web_viewer_sanitize(const Json& value) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d)) return "nan";
        if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
        return value;
    }
    // A NaN deep in a list would be written as the bare word NaN, which makes the browser's
    // JSON.parse drop the whole message.
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(web_viewer_sanitize(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        auto& members = *out.get_ptr<Json::object_t*>();
        members.reserve(value.size());
        // The keys are unique already: append without the object's linear search.
        for (const auto& [key, item] : value.items()) members.emplace_back(key, web_viewer_sanitize(item));
        return out;
    }
    return value;
}

void TagWebViewerService::Snapshot::assign(const Json& values) {
    clear();
    if (!values.is_object()) return;
    for (const auto& [name, value] : values.items()) set(name, value);
}

TagWebViewerService::Snapshot::Entry& TagWebViewerService::Snapshot::set(const std::string& name, const Json& value) {
    const auto [it, added] = index.try_emplace(name, entries.size());
    const std::size_t i = it->second;
    const std::size_t bytes = text_bytes(value);
    if (added) {
        Entry& e = entries.emplace_back();
        e.name = name;
        e.value = value;
        e.text = bytes;
        text_total += bytes;
    } else {
        Entry& e = entries[i];
        e.value = value;
        text_total = text_total - e.text + bytes;
        e.text = bytes;
        if (i == newest) {
            e.changed = ++changes;
            return e;
        }
        // Out of its place in the change order...
        if (e.older != NONE) entries[e.older].newer = e.newer;
        entries[e.newer].older = e.older;  // not the newest: it has a newer one
    }
    // ...and in again as the newest.
    Entry& e = entries[i];
    e.older = newest;
    e.newer = NONE;
    if (newest != NONE) entries[newest].newer = i;
    newest = i;
    e.changed = ++changes;
    return e;
}

void TagWebViewerService::Snapshot::clear() {
    entries.clear();
    index.clear();
    newest = NONE;
    changes = 0;
    text_total = 0;
}

std::size_t TagWebViewerService::Snapshot::changes_bytes(std::uint64_t since) const {
    std::size_t size = 32;
    for (std::size_t i = newest; i != NONE && entries[i].changed > since; i = entries[i].older)
        size += entries[i].wire_name.size() + entries[i].wire_value.size() + 4;
    return size;
}

std::string TagWebViewerService::Snapshot::changes_since(std::uint64_t since) const {
    std::vector<const Entry*> changed;
    std::size_t size = 0;
    for (std::size_t i = newest; i != NONE && entries[i].changed > since; i = entries[i].older) {
        changed.push_back(&entries[i]);
        size += entries[i].wire_name.size() + entries[i].wire_value.size() + 4;
    }
    if (changed.size() == 1)
        return "{\"type\": \"update\", \"tag\": " + changed[0]->wire_name + ", \"value\": " + changed[0]->wire_value +
               "}";
    std::string text;
    text.reserve(size + 32);
    text += "{\"type\": \"updates\", \"tags\": {";
    for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
        if (it != changed.rbegin()) text += ", ";
        text += (*it)->wire_name;
        text += ": ";
        text += (*it)->wire_value;
    }
    text += "}}";
    return text;
}

namespace {

// The page draws screen names (its picker) and tag names (a trend curve or a grid button without
// a label) as every other view shows them: each character that would draw a name as another
// escaped. A tag's own name stays as it is, for the values it is sent under; the page draws
// "tag_name_shown" where the two differ.
void show_tag_names_escaped(Json& j) {
    if (j.is_array()) {
        for (Json& e : j) show_tag_names_escaped(e);
        return;
    }
    if (!j.is_object()) return;
    for (auto& [key, value] : j.items()) show_tag_names_escaped(value);
    if (const auto it = j.find("tag_name"); it != j.end() && it->is_string()) {
        std::string shown = visible_name(it->get<std::string>());
        if (shown != it->get<std::string>()) j["tag_name_shown"] = std::move(shown);
    }
}

void show_names_escaped(Json& screens) {
    for (auto& [id, screen] : screens.items()) {
        if (!screen.is_object()) continue;
        if (const auto it = screen.find("name"); it != screen.end() && it->is_string())
            *it = visible_name(it->get<std::string>());
        show_tag_names_escaped(screen);
    }
}

}  // namespace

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
        web_viewer_log().warning("start failed: {}", _start_error);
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
    show_names_escaped(_screens);

    protocols::HttpServerOptions options;
    options.workers = 0;  // the routes only copy data under the lock
    options.io_threads = 1;
    options.log_area = "comms.TagWebViewerService";
    options.thread_name = "web";
    options.websocket_path = "/ws";
    options.max_websocket_message = MAX_INCOMING_FRAME;
    options.websocket.on_open = [this](const std::shared_ptr<WebSocketConnection>& ws) { on_open(ws); };
    // Browsers only watch: what they send is read and dropped.
    options.websocket.on_text = [](const std::shared_ptr<WebSocketConnection>&, const std::string&) {};
    options.websocket.on_close = [this](const std::shared_ptr<WebSocketConnection>& ws) { on_close(ws); };
    options.websocket.on_sent = [this](const std::shared_ptr<WebSocketConnection>& ws) { on_sent(ws); };
    options.head_check = [this, names = machine_names()](const HttpRequest& req) -> std::optional<HttpResponse> {
        const std::string* host = req.header("Host");
        if (!host_allowed(host, names)) return forbidden("Forbidden: unknown host");
        const std::string* upgrade = req.header("Upgrade");
        if (upgrade && lower_ascii(*upgrade) == "websocket" && !origin_allowed(req.header("Origin"), host))
            return forbidden("Forbidden: WebSocket from another site");
        // No route reads a body: a request that brings one is answered on its header, so a body
        // that trickles in holds no place.
        const std::string* length = req.header("Content-Length");
        if (req.header("Transfer-Encoding") || (length && *length != "0") ||
            (req.method != "GET" && req.method != "HEAD"))
            return route(req);
        return std::nullopt;
    };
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
        web_viewer_log().warning("stop() error: {}", e.what());
    }
    std::lock_guard lock(_lock);
    _clients.clear();
    // Their connections are closed: the answers are not written.
    _waiting.clear();
    _room_tick_due = false;
    _closed_unread = 0;
    _closed_slow = 0;
    _slow_closed_at = {};
    _behind = false;
    _behind_needs = 0;
    _snapshot.clear();
    _screens = Json::object();
    _turn_due = false;  // a turn still scheduled was dropped with the server
    _last_turn = {};
}

void TagWebViewerService::publish(const std::string& tag_name, const Json& value) {
    std::lock_guard lock(_lock);
    Snapshot::Entry& entry = _snapshot.set(tag_name, value);
    // Without browsers nobody needs the change as text: one that connects later gets it in its
    // snapshot, and only changes after that from the entries.
    if (!_running || !_server || _clients.empty()) return;
    if (entry.wire_name.empty()) entry.wire_name = wire_name(entry.name);
    entry.wire_value = wire_value(entry.value);
    entry.wire_counted.set(entry.wire_value.size());
    schedule_turn();
}

void TagWebViewerService::schedule_turn() {
    if (_turn_due || !_server) return;
    _turn_due = true;
    // At once after a quiet spell; in a stream of changes, one interval after the last turn.
    _server->run_at(_last_turn + SEND_INTERVAL, [this] { send_turn(); });
}

void TagWebViewerService::send_turn() {
    std::lock_guard lock(_lock);
    _turn_due = false;
    // Stopping: the connections are closing, and changes since are not encoded.
    if (!_running) return;
    _last_turn = std::chrono::steady_clock::now();
    // Browsers that are up to date with each other get one shared text.
    std::shared_ptr<const std::string> text;
    std::uint64_t text_since = 0;
    bool made = false;
    _behind = false;
    _behind_needs = 0;
    std::size_t needs = 0;
    for (auto& [ws, browser] : _clients) {
        // One still writing gets all of this later, merged with what follows, in one message.
        if (browser.writing || browser.sent >= _snapshot.changes) continue;
        if (!made || text_since != browser.sent) {
            needs = _snapshot.changes_bytes(browser.sent);
            text = counted_text(needs, [&] { return _snapshot.changes_since(browser.sent); });
            text_since = browser.sent;
            made = true;
        }
        // No room in the browsers' part of the share: it stays behind, and gets what changed
        // since, merged, once browsers that read have made room.
        if (!text) {
            _behind = true;
            _behind_needs = std::max(_behind_needs, needs);
            continue;
        }
        browser.sent = _snapshot.changes;
        browser.writing = true;
        ws->send_text(text);
    }
    if (_behind) {
        // Clients that do not read, or read too slowly, may hold the room: they go, not these.
        close_unread(_behind_needs);
        schedule_turn();
    }
    serve_waiting();
}

void TagWebViewerService::on_sent(const std::shared_ptr<WebSocketConnection>& ws) {
    std::lock_guard lock(_lock);
    const auto it = _clients.find(ws);
    if (it == _clients.end()) return;
    it->second.writing = false;
    if (it->second.sent < _snapshot.changes) schedule_turn();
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
    // Joining the set and taking the snapshot under one lock makes the snapshot hold every change
    // up to the count the browser starts from, and every later change travel after it.
    std::lock_guard lock(_lock);
    // At the cap a browser gives way as at the server's own caps (the one stalled longest, else the
    // newest that keeps up): it leaves the set at once (its close follows), so that stalled
    // sockets cannot lock real browsers out and a browser open for long is not the one cut.
    while (_clients.size() >= MAX_CLIENTS) {
        auto out = protocols::gives_way(_clients.begin(), _clients.end(), [](const auto& entry) { return entry.first.get(); });
        if (out == _clients.end()) out = _clients.begin();
        out->first->close();
        _clients.erase(out);
    }
    // The snapshot is held until it is sent: a browser whose snapshot has no room waits for it,
    // behind those that came before it. Meanwhile it is in the set as one being written to, so
    // that updates wait for its snapshot.
    std::shared_ptr<const std::string> snapshot = _waiting.empty() && !_behind ? snapshot_message() : nullptr;
    _clients[ws] = Browser{_snapshot.changes, true};
    if (!snapshot) {
        _waiting.push_back(Waiting{ws, nullptr, std::chrono::steady_clock::now()});
        serve_waiting();
        return;
    }
    served_websocket();
    ws->send_text(std::move(snapshot));
}

std::shared_ptr<const std::string> TagWebViewerService::snapshot_message() {
    // Its room is asked for before the text is made, and again for what it came to.
    return counted_text(_snapshot.text_total, [&] {
        return "{\"type\": \"snapshot\", \"tags\": " + outgoing_tags_text(_snapshot.entries, _snapshot.text_total) + "}";
    });
}

bool TagWebViewerService::tag_list_answer(HttpResponse& answer) {
    // The answer counts in the text total from its making until it is written, in the browsers'
    // part of the clients' share, never among the logic's texts.
    auto counted = std::make_shared<BrowserTextBytes>();
    if (!counted->take(_snapshot.text_total)) return false;
    std::string text = outgoing_tags_text(_snapshot.entries, _snapshot.text_total);
    // Escapes may make it longer than its texts.
    if (!counted->take(text.size())) return false;
    answer = json_response(std::move(text));
    answer.keep = std::move(counted);
    return true;
}

void TagWebViewerService::served_websocket() {
    if (_refused_websockets > 0)
        web_viewer_log().warning("WebSockets served again: {} refused for their snapshot's size",
                                 std::exchange(_refused_websockets, 0));
}

void TagWebViewerService::close_unread(std::size_t needed) {
    if (!_server) return;
    const std::size_t closed = _server->close_unread(UNREAD_GRACE);
    // One line tells a spell; the end of the wait tells how many went.
    if (closed > 0 && _closed_unread == 0)
        web_viewer_log().warning("Clients that took nothing of their tag values for {} ms closed, to make room for browsers",
                                 UNREAD_GRACE.count());
    _closed_unread += closed;
    // What those just closed held comes back once their writes have ended: the slow go only for
    // what is still missing after a pause for that.
    const auto now = std::chrono::steady_clock::now();
    if (closed > 0 || now - _slow_closed_at < SLOW_PAUSE) return;
    const std::size_t browsers = g_browser_text_bytes.load(std::memory_order_relaxed);
    const std::size_t free =
        std::min(browsers < BROWSER_TEXT_SHARE ? BROWSER_TEXT_SHARE - browsers : 0, client_room());
    if (needed <= free) return;
    const auto slow = _server->close_slow(SLOW_FINISH, needed - free);
    if (slow.connections == 0) return;
    _slow_closed_at = now;
    if (_closed_slow == 0)
        web_viewer_log().warning("Clients that took their tag values too slowly to finish them within {} ms closed, to make room for browsers",
                                 SLOW_FINISH.count());
    _closed_slow += slow.connections;
}

void TagWebViewerService::end_room_spell() {
    if (_closed_unread > 0)
        web_viewer_log().warning("Browsers served again, after {} clients that did not read were closed",
                                 std::exchange(_closed_unread, 0));
    if (_closed_slow > 0)
        web_viewer_log().warning("Browsers served again, after {} clients that read too slowly were closed",
                                 std::exchange(_closed_slow, 0));
}

void TagWebViewerService::serve_waiting() {
    const auto now = std::chrono::steady_clock::now();
    while (!_waiting.empty()) {
        Waiting& w = _waiting.front();
        // Room that frees goes first to browsers connected and reading that were left behind for
        // want of it (they have shown they read; a newcomer may be one that does not), at their
        // next turn; those waiting are only refused meanwhile when they have waited their longest.
        const bool may_serve = !_behind;
        if (w.ws) {
            const auto it = _clients.find(w.ws);
            if (it == _clients.end()) {  // gone meanwhile
                _waiting.pop_front();
                continue;
            }
            if (auto snapshot = may_serve ? snapshot_message() : nullptr) {
                it->second = Browser{_snapshot.changes, true};
                served_websocket();
                w.ws->send_text(std::move(snapshot));
            } else if (now - w.came >= ROOM_WAIT) {
                // One line tells a spell of such refusals; the next browser served tells how many
                // there were. It may try again.
                if (_refused_websockets++ == 0)
                    web_viewer_log().warning("WebSocket refused: its snapshot's {}", TEXTS_TOO_LARGE);
                _clients.erase(it);
                w.ws->close(WEBSOCKET_TRY_AGAIN_LATER, std::string("the tag values' ") + TEXTS_TOO_LARGE);
            } else {
                break;
            }
        } else {
            HttpResponse r;
            if (may_serve && tag_list_answer(r)) w.answer->give(std::move(r));
            else if (now - w.came >= ROOM_WAIT) w.answer->give(no_room_answer());
            else break;
        }
        _waiting.pop_front();
    }
    if (_waiting.empty()) {
        if (!_behind) end_room_spell();
        return;
    }
    // The first in line (after a browser left behind) says how much room is missing.
    close_unread(_behind ? _behind_needs : _snapshot.text_total + 2 * _snapshot.entries.size() + 64);
    // Their room is back once their writes have ended, moments later.
    if (_room_tick_due || !_server) return;
    _room_tick_due = true;
    _server->run_at(now + ROOM_TICK, [this] {
        std::lock_guard lock(_lock);
        _room_tick_due = false;
        if (_running) serve_waiting();
    });
}

void TagWebViewerService::on_close(const std::shared_ptr<WebSocketConnection>& ws) {
    std::lock_guard lock(_lock);
    _clients.erase(ws);
}

HttpResponse TagWebViewerService::route(const HttpRequest& request) {
    const std::string_view path = request.raw_path();
    const bool known = path == "/" || path == "/tags" || path == "/screens";
    if (!known) return text_response(404, "Not Found");
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse r = text_response(405, "Method Not Allowed");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    if (path == "/") {
        HttpResponse r = guarded_response();
        r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        r.body = std::string(INDEX_HTML);
        return r;
    }
    if (path == "/tags") {
        std::lock_guard lock(_lock);
        HttpResponse r;
        // Those that came first, and browsers left behind, are served first.
        if (_waiting.empty() && !_behind && tag_list_answer(r)) return r;
        if (!_server) return no_room_answer();
        r.later = std::make_shared<protocols::HttpLaterAnswer>();
        _waiting.push_back(Waiting{nullptr, r.later, std::chrono::steady_clock::now()});
        serve_waiting();
        return r;
    }
    Json body;
    {
        std::lock_guard lock(_lock);
        body = _screens;
    }
    try {
        return json_response(encode(body));
    } catch (const std::invalid_argument&) {
        // Screen texts that are not UTF-8: the page still gets its layouts.
        return json_response(body.dump(-1, ' ', true, Json::error_handler_t::replace));
    }
}

}  // namespace velquor
