#pragma once
// The read-only web viewer: an HTTP and WebSocket server inside the studio that mirrors the live
// tag values and the project's exported screens to browsers on the network.
//
// Routes: GET / (the page), GET /tags (every known value), GET /screens (the screen export handed
// to start) and WebSocket /ws, which sends {"type": "snapshot", "tags": {...}} first and then
// what changed: {"type": "update", "tag": ..., "value": ...} when one tag changed since the last
// message to that browser, {"type": "updates", "tags": {...}} with the latest value of each when
// several did. Each browser has at most one message in flight, and gets one at most every
// SEND_INTERVAL, so a fast stream of changes, or a browser that reads slowly, costs intermediate
// values, never the connection (one that takes nothing at all is closed when its room is needed,
// see UNREAD_GRACE). Nothing a browser sends is acted on. All network work runs on
// the service's one thread "web".
//
// Open to the network without a login, by design; what keeps other web sites out: a request
// whose Host is not an address literal, localhost or one of this machine's names (a rebound DNS
// name) and a WebSocket whose Origin is another site's are answered 403. Every answer carries
// nosniff, no-store and frame-ancestors 'none'.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text_budget.h"

namespace velquor::protocols {
class HttpServer;
class HttpLaterAnswer;
class WebSocketConnection;
struct HttpRequest;
struct HttpResponse;
}  // namespace velquor::protocols

namespace velquor {

class TagWebViewerService {
public:
    static constexpr int DEFAULT_PORT = 8642;
    static constexpr const char* DEFAULT_HOST = "0.0.0.0";
    // Browsers connected at once; at the cap the one heard from longest ago (a socket that does
    // not answer pings is soon the one) gives its place to a new one.
    static constexpr std::size_t MAX_CLIENTS = 32;
    // Largest message taken from a browser (they are dropped unread anyway); a larger one ends
    // its connection.
    static constexpr std::size_t MAX_INCOMING_FRAME = 4096;
    // The shortest time between two messages to a browser: changes in between are merged. Quicker
    // than a browser paints, and slow enough that many browsers at thousands of changes a second
    // cost the one server thread little.
    static constexpr std::chrono::milliseconds SEND_INTERVAL{20};
    // What the viewer holds for browsers (each tag list being sent, each message on its way) is
    // held in the clients' share of the texts, never among the logic's, and takes at most this
    // much of it, so that browsers that do not read never take the OPC UA clients' whole share.
    // A browser that would pass it is answered 503, or has its live connection closed with 1013.
    // Three quarters of the share: more than the largest tag list a project can hold (its texts
    // are at most an eighth of the texts apart from the share, twice that with every character
    // escaped), and a quarter always left to the OPC UA clients.
    static constexpr std::size_t BROWSER_TEXT_SHARE = CLIENT_TEXT_SHARE / 4 * 3;
    // A browser whose tag list or snapshot finds no room in that part waits for it, behind those
    // that came before it, and the clients whose peers have taken nothing of what they are sent
    // for UNREAD_GRACE (a suspended tablet, a program that stopped reading) are closed to make
    // it: what a client that does not read holds counts against that client, never against one
    // that comes to read. Only when clients that read hold the part for ROOM_WAIT is it answered
    // 503, or closed with 1013. A browser already connected whose next message has no room makes
    // those clients go too.
    // So too, slowest first and only as many as the browser needs, clients that take their bytes
    // so slowly that, at the pace their peers took them over the last second, the rest would take
    // longer than SLOW_FINISH (a program that reads a few bytes a second): a browser that keeps
    // up is never one. A client closed so that comes back joins the line behind those waiting.
    static constexpr std::chrono::milliseconds UNREAD_GRACE{1000};
    static constexpr std::chrono::milliseconds SLOW_FINISH{3000};
    static constexpr std::chrono::milliseconds ROOM_WAIT{5000};
    // How often those waiting for room look again while they wait.
    static constexpr std::chrono::milliseconds ROOM_TICK{20};
    // After closing slow clients, how long their room is given to come back before more go.
    static constexpr std::chrono::milliseconds SLOW_PAUSE{200};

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
    // Records the value (also while stopped) and, while running, hands it to the server thread
    // for every connected browser's next message. Never waits for the network.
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
    protocols::HttpResponse route(const protocols::HttpRequest& request);
    void on_open(const std::shared_ptr<protocols::WebSocketConnection>& ws);
    void on_close(const std::shared_ptr<protocols::WebSocketConnection>& ws);
    void on_sent(const std::shared_ptr<protocols::WebSocketConnection>& ws);
    // Asks the server thread for a send turn, unless one is due already. Under _lock.
    void schedule_turn();
    // Gives every browser that has taken its last message and has changes waiting its next one.
    void send_turn();
    // Under _lock: the tag list answer, or the snapshot message, when the browsers' part has room
    // (false, or null, when not).
    bool tag_list_answer(protocols::HttpResponse& answer);
    std::shared_ptr<const std::string> snapshot_message();
    // Under _lock: serves those waiting for room in the order they came, as room allows; refuses
    // one that has waited ROOM_WAIT; closes the clients that do not read while any still waits.
    void serve_waiting();
    // Under _lock: closes the clients that take nothing of what they are sent, and those too slow
    // to finish theirs, as many as `needed` bytes more of room asks for.
    void close_unread(std::size_t needed);
    // Under _lock: a browser's snapshot is on its way; ends a spell of refusals.
    void served_websocket();
    // Under _lock: nobody waits for room any more; tells how many were closed for it.
    void end_room_spell();

    // Guards the snapshot, the screens, the client set, the send turns and the server pointer.
    // Never held while the server is stopped, since the server's close and sent callbacks take it.
    mutable std::mutex _lock;
    // The last value published for every tag, in first-insertion order, with a hashed index:
    // publish runs on the GUI thread for every tag change and must not search a long list. The
    // entries are also linked in the order of their last change, each with the change count it
    // had then: what changed since a browser's last message is the newest end of that list, one
    // entry per tag however often it changed.
    struct Snapshot {
        static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
        struct Entry {
            std::string name;
            Json value;
            std::string wire_name;   // the name as it travels; empty until a browser needs it
            std::string wire_value;  // the value as it travels, encoded when it changed with browsers on
            CountedTextBytes wire_counted;  // wire_value's bytes in the text total
            std::size_t text = 0;           // the value's text bytes
            std::uint64_t changed = 0;
            std::size_t older = NONE;
            std::size_t newer = NONE;
        };
        std::vector<Entry> entries;
        std::unordered_map<std::string, std::size_t> index;
        std::size_t newest = NONE;
        std::uint64_t changes = 0;
        std::size_t text_total = 0;  // the text bytes of every entry's value
        void assign(const Json& values);
        Entry& set(const std::string& name, const Json& value);
        void clear();
        // The message with what changed after change count `since`: "update" for one tag,
        // "updates" for several, oldest change first.
        std::string changes_since(std::uint64_t since) const;
        // About how long that message is.
        std::size_t changes_bytes(std::uint64_t since) const;
    };
    // What the service knows of one connected browser.
    struct Browser {
        std::uint64_t sent = 0;  // the change count its messages (the snapshot first) are up to
        bool writing = false;    // a message to it is not written yet
    };
    Snapshot _snapshot;
    Json _screens = Json::object();
    std::map<std::shared_ptr<protocols::WebSocketConnection>, Browser> _clients;
    // Browsers refused since the last one served (their snapshots had no room among the texts).
    std::size_t _refused_websockets = 0;
    // A send turn left browsers behind for want of room: another is due.
    bool _behind = false;
    // The largest message a browser left behind waits to be given room for.
    std::size_t _behind_needs = 0;
    // Browsers waiting for room for their snapshot (`ws`) or their tag list (`answer`), in the
    // order they came.
    struct Waiting {
        std::shared_ptr<protocols::WebSocketConnection> ws;
        std::shared_ptr<protocols::HttpLaterAnswer> answer;
        std::chrono::steady_clock::time_point came;
    };
    std::deque<Waiting> _waiting;
    bool _room_tick_due = false;
    // Clients closed in this spell for taking nothing of what they were sent.
    std::size_t _closed_unread = 0;
    // Clients closed in this spell for taking theirs too slowly; when the last of them went (their
    // room comes back once their writes have ended, so more are not closed for it meanwhile).
    std::size_t _closed_slow = 0;
    std::chrono::steady_clock::time_point _slow_closed_at{};
    // A send turn is scheduled and has not run yet; when the last one ran.
    bool _turn_due = false;
    std::chrono::steady_clock::time_point _last_turn{};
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
