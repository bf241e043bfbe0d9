#pragma once
// AsciiTcpDriver: devices that push lines of text over TCP (fixed-mount code readers, scanners).
// No poll loop and no requests: one reader thread per live data socket cuts lines out of the
// stream and publishes each at once under "ATCP:" pseudo-addresses (the latest line, the line
// count, the link state, the latest command reply). Written tags send commands: on the data
// socket, or through a command channel when the device takes commands on a port of its own.
//
// Modes: "client" connects out to the device; "server" registers on the shared listening port
// of its local port (ascii_tcp_driver_listener.h), which hands over each connection whose source
// address is the configured host (or any, for the port's catch-all device).
//
// Health: a quiet device is no failure. Client mode shows itself down once when its socket is
// lost and, on the same reader thread, opens it again until it opens (shown back at once) or the
// driver is disconnected. Server mode stays connected while it is registered and shows the
// device's socket only in LINK.
//
// Threads: connect, disconnect, read_tag, write_tag and the polling switches on the caller's;
// reader threads, the listener's accept thread and the command worker call in on their own, and
// subscriber callbacks run on those. The destructor disconnects and joins every thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "comms/base_driver.h"
#include "comms/driver_support.h"
#include "protocols/tcp_stream.h"

namespace velquor {


namespace ascii_tcp {

class CommandChannel;
class Listener;
class ListenerEntry;

inline constexpr std::string_view PREFIX = "ATCP:";
inline constexpr std::string_view RX_TAG = "ATCP:RX";
inline constexpr std::string_view RX_COUNT_TAG = "ATCP:RX_COUNT";
inline constexpr std::string_view LINK_TAG = "ATCP:LINK";
inline constexpr std::string_view CMD_RX_TAG = "ATCP:CMD_RX";
// Every data socket waits at most this long per receive and send; also the accept wake of the
// listener and the command worker's wait while it holds no connection.
inline constexpr double RECV_WAKE_S = 0.5;
// The longest unterminated remainder a reader keeps before publishing it as one line.
inline constexpr std::size_t MAX_LINE_BYTES = MAX_DEVICE_TEXT_BYTES;
inline constexpr std::size_t RECEIVE_SIZE = 4096;
// A dialed link that ends sooner than this after it opened was no connection to speak of: the
// next one is dialed after a back-off that doubles with each such link in a row, and shown up only
// once it has held this long, so a device that keeps dropping its links is shown down (and told
// once) for as long as it does.
inline constexpr double LINK_HELD_S = 2.0;
// Keep-alive on data sockets: a pulled cable or a device switched off is noticed within about
// idle + count * interval seconds instead of never.
inline constexpr int KEEPALIVE_IDLE_S = 5;
inline constexpr int KEEPALIVE_INTERVAL_S = 1;
inline constexpr int KEEPALIVE_COUNT = 3;
// Hold modes of a command on the command channel.
inline constexpr std::string_view HOLD_LATCH = "latch";
inline constexpr std::string_view HOLD_RELEASE = "release";
inline constexpr std::string_view HOLD_IDLE = "idle";

// The empty host, "0.0.0.0" and "*": any source address (the port's catch-all device).
bool is_any_host(std::string_view host);
// The bytes of a terminator name ("CR", "LF", "CRLF"); CR for any other name.
std::string terminator_bytes(std::string_view name);
// TCP keep-alive on a data socket, best effort.
void enable_keepalive(protocols::TcpStream& sock);

}  // namespace ascii_tcp

class AsciiTcpDriver : public BaseDriver {
public:
    AsciiTcpDriver();
    ~AsciiTcpDriver() override;

    std::string_view driver_class_name() const override { return "AsciiTcpDriver"; }
    // A command's answer is one value.
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override {
        (void)address;
        (void)data_type;
        (void)size;
        return refused_array_layout("an ASCII TCP address reads one value from the device's answer and holds no list");
    }

    // Settings host, port (9004), timeout (2.0 s), terminator ("CR"), mode ("client") and
    // command_port (0: none). False with the reason as last error when the connection cannot be
    // opened, the port cannot be listened on, or a setting does not convert.
    bool connect(const Json& settings) override;
    // Ends everything connect started; waits for no thread. Safe before connect and twice.
    void disconnect() override;
    // RX, RX_COUNT, LINK, CMD_RX (with or without the prefix, any case); nullopt for the others
    // and before a first line or reply. Never touches the network.
    std::optional<Json> read_tag(const std::string& tag) override;
    // Sends the command the address names; failures become the last error, never thrown.
    void write_tag(const std::string& tag, const Json& value) override;
    // The link's status addresses (RX, RX_COUNT, LINK, CMD_RX) are read-only: a write there sends nothing.
    std::optional<std::string> takes_no_write(const std::string& address) const override;
    using BaseDriver::start_polling;
    // Resumes publishing and republishes LINK and, once a line came, RX and RX_COUNT.
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    // Suspends publishing; values are still recorded.
    void stop_polling() override;
    // A device with nothing to say has still answered: there is no request to wait for.
    bool has_answered() const override { return true; }
    // Server mode: the shared port's accept thread; Client mode: the reader connect started.
    bool poll_thread_alive() const override;
    // Client mode dials its device again by itself; in server mode the listener hands in the
    // reader that dials again, so a new driver would only show a device back that is not there.
    bool reopens_link() const override { return true; }

    // Seams for tests: the clock of the command channel's release deadlines, and the name lookup
    // of outgoing connections. Set before connect.
    void set_clock(std::function<double()> clock) { _clock = std::move(clock); }
    void set_resolver(protocols::TcpResolver resolver) { _resolver = std::move(resolver); }

    // The mnemonic of an address: without a leading "ATCP:" (any case), trimmed.
    static std::string _mnemonic(std::string_view tag);
    // The command text a template fills with the value, or nullopt (the reason is the last error).
    std::optional<std::string> _format_command(const std::string& mnemonic, const Json& value);

    // Called by the listener's accept thread and by connect: takes over a connected socket.
    void _attach_peer(std::shared_ptr<protocols::TcpStream> sock, const std::string& peer_ip);
    // Shuts both directions down; the descriptor goes when its last holder lets go.
    static void _close_socket(const std::shared_ptr<protocols::TcpStream>& sock);
    std::string _term_bytes() const { return _terminator_bytes; }
    // Called by the command channel's worker.
    void _publish_cmd_reply(std::string_view raw);
    void _log_info(const std::string& message);
    void _record_error(std::string message) { _set_last_error(std::move(message)); }
    void _note_alive() { _last_poll_at.store(_monotonic_now()); }
    const protocols::TcpResolver& _tcp_resolver() const { return _resolver; }
    double _now() const { return _monotonic_now(); }
    // Ends and joins every thread this driver started; a subclass calls it first in its
    // destructor.
    void _stop_threads();

protected:
    double _monotonic_now() const override { return _clock ? _clock() : BaseDriver::_monotonic_now(); }

private:
    // The lines cut from one receive: their subscribers are looked up once, and one text value
    // is reused for them all.
    struct LineBatch {
        AnyCaseCallbacks rx;
        AnyCaseCallbacks count;
        bool looked_up = false;
        Json text = Json(std::string());
    };
    struct Reader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> alive;
    };

    bool _connect(const Json& settings);
    void _reader_loop(std::shared_ptr<protocols::TcpStream> sock, std::shared_ptr<std::atomic<bool>> alive);
    void _publish(std::string_view raw, LineBatch& batch);
    void _set_link(bool up);
    // True when `sock` was the current socket (so this call reported its loss).
    // `cause`: what the device did, for the line of the lost connection (else `message`).
    bool _peer_lost(const std::shared_ptr<protocols::TcpStream>& sock, const std::string& message, std::string cause = {});
    // Client mode, on the reader whose socket was lost: dials the device every RECV_WAKE_S until
    // a connection opens (handed to a new reader) or the driver stops.
    void _redial();
    std::shared_ptr<protocols::TcpStream> _current_sock() const;
    // After a line went on `sock`: waits until the device's end has acknowledged every byte
    // sent, within the time-out; a link that ends first, or the time-out, leaves the write of
    // `tag` not confirmed (its failure, recorded on this thread).
    void _await_acknowledged(const std::shared_ptr<protocols::TcpStream>& sock, const std::string& tag);
    std::shared_ptr<ascii_tcp::CommandChannel> _current_cmd() const;

    // Client mode: a link that has held LINK_HELD_S since it opened, after a run of short ones,
    // shows the device up.
    void _shown_up_if_held();

    std::shared_ptr<protocols::TcpStream> _sock;  // guarded by _peer_lock
    // Client mode's account of its links: when the current one opened (steady seconds), the
    // links in a row that ended within LINK_HELD_S, whether the current one is still to be shown
    // up, and the text of the last loss told.
    std::atomic<double> _link_opened_at{0};
    std::atomic<int> _short_links{0};
    std::atomic<bool> _up_owed{false};
    std::atomic<bool> _redialed{false};  // the current link was dialed again, not by connect
    std::string _loss_told;  // the reader threads', one at a time
    std::mutex _send_lock;
    mutable std::mutex _peer_lock;
    std::string _mode = "client";
    // Client mode's target, kept for _redial.
    std::string _host;
    std::uint16_t _port = 0;
    double _timeout_s = 2.0;
    std::optional<int> _listen_port;
    std::string _terminator = "CR";
    std::string _terminator_bytes = "\r";
    // Held only to copy a text or a pointer in or out, once per received line: a spin lock costs
    // a fraction of a mutex there.
    class SpinLock {
    public:
        void lock() noexcept {
            while (_flag.test_and_set(std::memory_order_acquire))
                while (_flag.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
        void unlock() noexcept { _flag.clear(std::memory_order_release); }

    private:
        std::atomic_flag _flag;
    };
    mutable SpinLock _state_lock;  // guards the two texts and _cmd
    std::optional<std::string> _latest_rx;
    std::atomic<std::int64_t> _rx_count{0};
    std::atomic<bool> _link{false};
    std::optional<std::string> _latest_cmd_rx;
    std::shared_ptr<ascii_tcp::CommandChannel> _cmd;
    // Channels that disconnect closed: their workers may still finish a connect; joined last.
    std::vector<std::shared_ptr<ascii_tcp::CommandChannel>> _closed_channels;
    std::shared_ptr<ascii_tcp::Listener> _listener;
    std::shared_ptr<ascii_tcp::ListenerEntry> _entry;
    mutable std::mutex _readers_lock;  // guards _readers, _client_reader, _listener and _closed_channels
    std::vector<Reader> _readers;
    std::shared_ptr<std::atomic<bool>> _client_reader;
    std::atomic<bool> _reading{false};
    std::atomic<bool> _paused{false};
    std::function<double()> _clock;
    protocols::TcpResolver _resolver = protocols::system_tcp_resolver();
};

}  // namespace velquor
