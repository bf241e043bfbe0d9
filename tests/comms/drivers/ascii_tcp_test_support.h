#pragma once
// Fake text devices on loopback for the ASCII-over-TCP tests: a device that listens (Client mode,
// and the command port), a device that dials in from a chosen 127.0.0.x source (Server mode), and
// a recorder of what a driver publishes.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comms/drivers/ascii_tcp_driver.h"
#include "protocols/tcp_stream.h"
#include "support/free_port.h"
#include "support/wait.h"

namespace velquor::test {

using namespace std::chrono_literals;

// A loopback port nobody listens on right now.
// A port no other test process is handed (see free_port.h): a device that goes away and comes
// back on it finds it free, and nothing else answers on it meanwhile.
inline int free_tcp_port() { return free_loopback_port(); }

// A device that listens on 127.0.0.1 and accepts connections one after another. Everything a
// connection receives is recorded; the test sends on the newest one.
class ListeningDevice {
public:
    struct Conn {
        std::shared_ptr<protocols::TcpStream> sock;
        std::string received;
        bool closed = false;  // the end of the stream arrived
        std::chrono::steady_clock::time_point closed_at;
    };

    explicit ListeningDevice(int port = 0, int backlog = 16)
        : _listener(std::make_unique<protocols::TcpListener>("127.0.0.1", static_cast<std::uint16_t>(port), backlog)) {
        _thread = std::thread([this] { _run(); });
    }
    ~ListeningDevice() {
        _stop = true;
        _thread.join();
        // The port first: a device switched off takes no connection while its open ones close.
        _listener.reset();
    }
    int port() const { return _listener->port(); }

    std::size_t connections() const {
        std::lock_guard lock(_mutex);
        return _conns.size();
    }
    std::string received(std::size_t conn = SIZE_MAX) const {
        std::lock_guard lock(_mutex);
        if (_conns.empty()) return {};
        return _conns[conn == SIZE_MAX ? _conns.size() - 1 : conn]->received;
    }
    std::string all_received() const {
        std::lock_guard lock(_mutex);
        std::string out;
        for (const auto& c : _conns) out += c->received;
        return out;
    }
    bool closed(std::size_t conn) const {
        std::lock_guard lock(_mutex);
        return conn < _conns.size() && _conns[conn]->closed;
    }
    std::chrono::steady_clock::time_point closed_at(std::size_t conn) const {
        std::lock_guard lock(_mutex);
        return _conns[conn]->closed_at;
    }
    // When the text `what` had arrived on connection `conn` (first seen).
    std::chrono::steady_clock::time_point seen_at(const std::string& what) const {
        std::lock_guard lock(_mutex);
        const auto it = _seen.find(what);
        return it == _seen.end() ? std::chrono::steady_clock::time_point{} : it->second;
    }
    void watch_for(const std::string& what) {
        std::lock_guard lock(_mutex);
        _watched.push_back(what);
    }
    void send(const std::string& bytes) {
        std::shared_ptr<protocols::TcpStream> sock;
        {
            std::lock_guard lock(_mutex);
            if (!_conns.empty()) sock = _conns.back()->sock;
        }
        ASSERT_TRUE(sock) << "no connection to send on";
        sock->send_all(bytes.data(), bytes.size(), 2s);
    }
    // send for a device that talks on its own schedule: false, and nothing sent, while it holds
    // no open connection.
    bool try_send(const std::string& bytes) {
        std::shared_ptr<protocols::TcpStream> sock;
        {
            std::lock_guard lock(_mutex);
            if (!_conns.empty() && !_conns.back()->closed) sock = _conns.back()->sock;
        }
        if (!sock) return false;
        try {
            sock->send_all(bytes.data(), bytes.size(), 200ms);
            return true;
        } catch (const protocols::SocketError&) {
            return false;
        }
    }
    // Closes the newest connection from the device's side.
    void drop() {
        std::lock_guard lock(_mutex);
        if (!_conns.empty() && _conns.back()->sock) _conns.back()->sock->shutdown();
    }
    // Resets the newest connection (a device that lost power and came back, a firewall).
    void reset() {
        std::lock_guard lock(_mutex);
        if (_conns.empty() || !_conns.back()->sock) return;
        const linger hard{1, 0};
        ::setsockopt(_conns.back()->sock->native_handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        _conns.back()->sock.reset();  // closed once the device's loop lets go of it too
        _conns.back()->closed = true;
    }

private:
    void _run() {
        while (!_stop) {
            if (auto s = _listener->accept(20ms)) {
                std::lock_guard lock(_mutex);
                _conns.push_back(std::make_shared<Conn>(Conn{std::move(s), {}, false, {}}));
            }
            std::vector<std::pair<std::shared_ptr<Conn>, std::shared_ptr<protocols::TcpStream>>> conns;
            {
                std::lock_guard lock(_mutex);
                for (auto& c : _conns)
                    if (!c->closed && c->sock) conns.emplace_back(c, c->sock);
            }
            for (auto& [c, sock] : conns) {
                char buf[4096];
                std::optional<std::size_t> n;
                try {
                    n = sock->receive_some(buf, sizeof buf, 0ms);
                } catch (const protocols::SocketError&) {
                    n = 0;
                }
                if (!n) continue;
                std::lock_guard lock(_mutex);
                if (*n == 0) {
                    c->closed = true;
                    c->closed_at = std::chrono::steady_clock::now();
                    continue;
                }
                c->received.append(buf, *n);
                for (const auto& w : _watched)
                    if (!_seen.count(w) && c->received.find(w) != std::string::npos)
                        _seen[w] = std::chrono::steady_clock::now();
            }
        }
    }

    std::unique_ptr<protocols::TcpListener> _listener;
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<Conn>> _conns;
    std::vector<std::string> _watched;
    std::map<std::string, std::chrono::steady_clock::time_point> _seen;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// A device that dials the driver's listening port from `source` (127.0.0.x).
inline std::shared_ptr<protocols::TcpStream> dial_in(int port, const std::string& source = "127.0.0.1") {
    return protocols::TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(port), 2s,
                                         protocols::system_tcp_resolver(), source);
}

inline void send_text(protocols::TcpStream& sock, const std::string& bytes) { sock.send_all(bytes.data(), bytes.size(), 2s); }

// True when the peer closed `sock` (end of stream or reset) within `timeout`.
inline bool closed_by_peer(protocols::TcpStream& sock, std::chrono::milliseconds timeout = 2000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[256];
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            const auto n = sock.receive_some(buf, sizeof buf, 50ms);
            if (n && *n == 0) return true;
        } catch (const protocols::SocketError&) {
            return true;
        }
    }
    return false;
}

// Every value a driver publishes under the given addresses, in order.
class Published {
public:
    void watch(BaseDriver& driver, const std::string& tag) {
        driver.subscribe(tag, [this, tag](const Json& v) {
            std::lock_guard lock(_mutex);
            _events.emplace_back(tag, v);
        });
    }
    std::vector<Json> values(const std::string& tag) const {
        std::lock_guard lock(_mutex);
        std::vector<Json> out;
        for (const auto& [t, v] : _events)
            if (t == tag) out.push_back(v);
        return out;
    }
    std::vector<std::pair<std::string, Json>> events() const {
        std::lock_guard lock(_mutex);
        return _events;
    }
    std::size_t count(const std::string& tag) const { return values(tag).size(); }
    void clear() {
        std::lock_guard lock(_mutex);
        _events.clear();
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::pair<std::string, Json>> _events;
};

}  // namespace velquor::test
