#pragma once
// The shared listening port of Server-mode ASCII devices: one listening socket per local port,
// created by the first driver that registers on it and closed when the last one leaves. Its
// accept thread hands every connection to the driver registered for the connection's source
// address (exact text), or to the port's one catch-all driver, and rejects the rest.
//
// The listener does not own the drivers: each registers an entry of its own, which it empties
// before it goes away (disconnect, destructor), so the accept thread never calls into a driver
// that is gone and a call in flight finishes before the driver moves on.
//
// Locks: the registry lock first, then a listener's lock; an entry's lock is taken with neither
// held, and the driver's locks after it.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "protocols/tcp_stream.h"

namespace velquor {

class AsciiTcpDriver;

namespace ascii_tcp {

class ListenerEntry {
public:
    explicit ListenerEntry(AsciiTcpDriver* driver) : _driver(driver) {}
    void attach(std::shared_ptr<protocols::TcpStream> sock, const std::string& peer_ip);
    void set_last_error(const std::string& message);
    void note_alive();
    // From now on no call reaches the driver; waits for one in flight.
    void clear();

private:
    std::mutex _mutex;
    AsciiTcpDriver* _driver;
};

class Listener {
public:
    static constexpr int BACKLOG = 16;

    // Enters the driver's entry under `device_ip` (the catch-all key "" for any host) on the
    // port's listener, creating the listener (bind, listen, accept thread) when there is none.
    // Throws protocols::SocketError for a failed bind and for a key another entry holds.
    static std::shared_ptr<Listener> register_driver(int port, const std::string& device_ip,
                                                             const std::shared_ptr<ListenerEntry>& entry);
    // Removes every key of the entry; the last one out closes the listener. Never fails.
    static void unregister(int port, const ListenerEntry* entry);
    // The address listeners bind: every interface ("0.0.0.0") in the product, loopback in tests.
    static void set_bind_address(std::string address);

    explicit Listener(int port);
    ~Listener();
    bool thread_alive() const { return _alive.load(); }
    int port() const { return _port; }

private:
    void _accept_loop();
    // Stops listening and joins the accept thread; the port can be bound again when it returns.
    void _close();

    const int _port;
    std::mutex _lock;  // guards _drivers
    std::map<std::string, std::shared_ptr<ListenerEntry>> _drivers;
    std::unique_ptr<protocols::TcpListener> _sock;
    std::atomic<bool> _running{false};
    std::atomic<bool> _alive{false};
    std::thread _thread;
};

}  // namespace ascii_tcp
}  // namespace velquor
