#pragma once
// The read-only web viewer: an HTTP and WebSocket server inside the studio that mirrors the live
// tag values and the project's exported screens to browsers on the network.
//
// Routes: GET / (the page), GET /tags (every known value), GET /screens (the screen export handed
// to start) and WebSocket /ws, which sends {"type": "snapshot", "tags": {...}} first and then one
// {"type": "update", "tag": ..., "value": ...} per published change. Nothing a browser sends is
// acted on. All network work runs on the service's one thread "TagWebViewerService".
//
// Open to the network without a login, by design; what keeps other web sites out: a request
// whose Host is not an address literal, localhost or one of this machine's names (a rebound DNS
// name) and a WebSocket whose Origin is another site's are answered 403. Every answer carries
// nosniff, no-store and frame-ancestors 'none'.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velquor::protocols {
class HttpServer;
class WebSocketConnection;
struct HttpRequest;
struct HttpResponse;
}  // namespace velquor::protocols

namespace velquor {

class TagWebViewerService {
public:
    static constexpr int DEFAULT_PORT = 8642;
    static constexpr const char* DEFAULT_HOST = "0.0.0.0";
    // Browsers connected at once; a handshake beyond them is answered 403.
    static constexpr std::size_t MAX_CLIENTS = 32;
    // Largest message taken from a browser (they are dropped unread anyway); a larger one ends
    // its connection.
    static constexpr std::size_t MAX_INCOMING_FRAME = 4096;

    // Stopped; nothing listens.
    TagWebViewerService();
    // Stops a running server.
    ~TagWebViewerService();
    TagWebViewerService(const TagWebViewerService&) = delete;
    TagWebViewerService& operator=(const TagWebViewerService&) = delete;

    // Stops a running server first, then serves a copy of `initial_values` (a map of tag name to
    // value; null is an empty map) as the snapshot and `screens` (a map of screen id to exported
    // screen; null or empty serves {}) at GET /screens. Returns true when the server listens.
    // Port 0 lets the system choose (see port()). On failure last_error() says why; a port that
    // cannot be bound reads "could not start on <host>:<port> (port already in use?)".
    bool start(const Json& initial_values, int port = DEFAULT_PORT, const std::string& host = DEFAULT_HOST,
               const Json& screens = Json());
    // Closes every connection, stops and joins the server thread, and empties the snapshot and the
    // screens. Does nothing when stopped. Never throws.
    void stop();
    // Records the value (also while stopped) and, while running, queues one update to every
    // connected browser. Never waits for the network.
    void publish(const std::string& tag_name, const Json& value);
    // The same as publish: the name under which the main window's viewer interface knows it.
    void update(const std::string& tag_name, const Json& value) { publish(tag_name, value); }

    bool is_running() const { return _running; }
    // Why the last start failed; "" after a successful one.
    std::string last_error() const;
    // The port the running server listens on; 0 when stopped.
    std::uint16_t port() const;
    // How many browsers are connected (have received or are about to receive their snapshot).
    std::size_t client_count() const;

private:
    // stop() without taking the lifecycle lock.
    void stop_server();
    protocols::HttpResponse route(const protocols::HttpRequest& request) const;
    void on_open(const std::shared_ptr<protocols::WebSocketConnection>& ws);
    void on_close(const std::shared_ptr<protocols::WebSocketConnection>& ws);

    // Guards the snapshot, the screens, the client set and the server pointer. Never held while
    // the server is stopped, since the server's close callbacks take it.
    mutable std::mutex _lock;
    // The last value published for every tag, in first-insertion order, with a hashed index:
    // publish runs on the GUI thread for every tag change and must not search a long list.
    struct Snapshot {
        std::vector<std::pair<std::string, Json>> entries;
        std::unordered_map<std::string, std::size_t> index;
        void assign(const Json& values);
        void set(const std::string& name, const Json& value);
        void clear();
    };
    Snapshot _snapshot;
    Json _screens = Json::object();
    std::set<std::shared_ptr<protocols::WebSocketConnection>> _clients;
    std::unique_ptr<protocols::HttpServer> _server;
    std::atomic<bool> _running{false};
    std::string _start_error;
    // Serialises start and stop against each other.
    std::mutex _lifecycle;
};

// A value as it leaves the viewer: a real that is not finite becomes "nan", "inf" or "-inf", also
// inside lists and maps; everything else is unchanged.
Json web_viewer_sanitize(const Json& value);

}  // namespace velquor
