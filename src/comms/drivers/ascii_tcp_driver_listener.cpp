/*
 * Shares one listening socket per local port among the drivers registered on it. A registry maps
 * each port to its Listener, whose accept thread picks the entry for a connection's source address
 * and passes the socket through that entry to the driver. Registering creates the listener when
 * the port has none, and removing the last entry closes it. The accept thread copies the entries
 * it needs under the listener's lock and calls them after letting it go, so a slow driver does not
 * hold up registration through that lock.
 */
#include "comms/drivers/ascii_tcp_driver_listener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <vector>

#include "core/error_log.h"
#include "comms/drivers/ascii_tcp_driver.h"
#include "comms/driver_support.h"
#include "core/thread_name.h"

namespace velquor::ascii_tcp {

namespace {

// Guards both the port map and the bind address.
std::mutex registry_lock;
std::map<int, std::shared_ptr<Listener>>& by_port() {
    // Allocated once and not deleted, so process exit does not destroy the map while accept
    // threads may still be running.
    static auto* ports = new std::map<int, std::shared_ptr<Listener>>();
    return *ports;
}
std::string& bind_address() {
    static auto* address = new std::string("0.0.0.0");
    return *address;
}

// The longest one accept() waits, and so the usual interval between note_alive() rounds on a quiet
// port.
constexpr auto ACCEPT_WAKE = std::chrono::milliseconds(static_cast<int>(RECV_WAKE_S * 1000));

}  // namespace

void ListenerEntry::attach(std::shared_ptr<protocols::TcpStream> sock, const std::string& peer_ip) {
    // Held through the driver call, which is what makes clear() wait for it. Once the entry is
    // cleared nobody would take the socket, so it is closed here.
    std::lock_guard lock(_mutex);
    if (_driver) _driver->_attach_peer(std::move(sock), peer_ip);
    else AsciiTcpDriver::_close_socket(sock);
}

void ListenerEntry::set_last_error(const std::string& message) {
    std::lock_guard lock(_mutex);
    if (_driver) _driver->_record_error(message);
}

void ListenerEntry::note_alive() {
    std::lock_guard lock(_mutex);
    if (_driver) _driver->_note_alive();
}

void ListenerEntry::clear() {
    std::lock_guard lock(_mutex);
    _driver = nullptr;
}

void Listener::set_bind_address(std::string address) {
    // Only listeners created later use the new address; those already bound keep theirs.
    std::lock_guard lock(registry_lock);
    bind_address() = std::move(address);
}

std::shared_ptr<Listener> Listener::register_driver(
    int port, const std::string& device_ip, const std::shared_ptr<ListenerEntry>& entry) {
    // Every spelling is_any_host() accepts becomes the one key "", so two catch-all drivers on a
    // port collide below instead of sitting side by side.
    const std::string key = is_any_host(device_ip) ? std::string() : device_ip;
    std::lock_guard registry(registry_lock);
    auto& ports = by_port();
    auto it = ports.find(port);
    std::shared_ptr<Listener> listener;
    if (it != ports.end()) {
        listener = it->second;
        std::lock_guard lock(listener->_lock);
        const auto held = listener->_drivers.find(key);
        // The same entry may register again under its key; only a different entry is refused, and
        // the map is then left as it was.
        if (held != listener->_drivers.end() && held->second != entry)
            throw protocols::SocketError("port " + std::to_string(port) + " is already used by another device for " +
                                             (key.empty() ? std::string("any source IP") : key) +
                                             " -- give each device its own Host / IP",
                                         EADDRINUSE);
        listener->_drivers[key] = entry;
        return listener;
    }
    // A failed bind throws from here, before the port map is touched, so a later attempt starts
    // afresh.
    listener = std::make_shared<Listener>(port);
    {
        // Needed even for a new listener: its accept thread is already running and reads _drivers.
        std::lock_guard lock(listener->_lock);
        listener->_drivers[key] = entry;
    }
    ports.emplace(port, listener);
    return listener;
}

void Listener::unregister(int port, const ListenerEntry* entry) {
    std::lock_guard registry(registry_lock);
    auto& ports = by_port();
    const auto it = ports.find(port);
    if (it == ports.end()) return;
    // This copy keeps the listener alive after its map entry is erased, so _close() still has an
    // object to work on.
    const std::shared_ptr<Listener> listener = it->second;
    bool empty = false;
    {
        std::lock_guard lock(listener->_lock);
        // The whole map is searched by entry, not by key, since one entry may be held under
        // several keys. erase() returns the next valid iterator.
        for (auto d = listener->_drivers.begin(); d != listener->_drivers.end();) {
            if (d->second.get() == entry) d = listener->_drivers.erase(d);
            else ++d;
        }
        empty = listener->_drivers.empty();
    }
    if (!empty) return;
    ports.erase(it);
    // Still under the registry lock, so a driver registering on this port waits until the old
    // listener has shut down.
    listener->_close();
}

Listener::Listener(int port) : _port(port) {
    // Bound here, under the registry lock, so that two drivers connecting at once on a new port
    // share one listener.
    _sock = std::make_unique<protocols::TcpListener>(bind_address(), static_cast<std::uint16_t>(port), BACKLOG);
    // Set before the thread starts, or _accept_loop() could see false and end at once.
    _running.store(true);
    _alive.store(true);
    _thread = std::thread([this] {
        set_thread_name("AsciiTcpListener:" + std::to_string(_port));
        try {
            _accept_loop();
        } catch (const std::exception& e) {
            get_logger("comms.AsciiTcpDriver").error("listener on port {} stopped: {}", _port, e.what());
        }
        // Reached after a normal end and after a caught exception alike, so thread_alive() turns
        // false in both cases.
        _alive.store(false);
    });
}

Listener::~Listener() { _close(); }

void Listener::_close() {
    _running.store(false);
    // The flag is cleared first, so the loop ends whether accept() throws or comes back without a
    // connection. A repeated _close(), as from the destructor after unregister(), finds no thread
    // to join and returns.
    _sock->shutdown();
    if (!_thread.joinable()) return;
    // A subscriber on the accept thread that disconnects its driver ends up here: the thread
    // cannot wait for itself, and it stops by itself at its next wake.
    if (_thread.get_id() == std::this_thread::get_id()) _thread.detach();
    else _thread.join();
}

void Listener::_accept_loop() {
    while (_running.load()) {
        std::shared_ptr<protocols::TcpStream> sock;
        try {
            sock = _sock->accept(ACCEPT_WAKE);
        } catch (const protocols::SocketError&) {
            return;  // closed
        }
        std::vector<std::shared_ptr<ListenerEntry>> entries;
        // No socket means the wait ran out, not an error.
        if (!sock) {
            // Server-mode drivers have no poll loop: this keeps their poll age near zero while
            // the port listens.
            {
                std::lock_guard lock(_lock);
                for (const auto& [key, entry] : _drivers) entries.push_back(entry);
            }
            for (const auto& entry : entries) entry->note_alive();
            continue;
        }
        const std::string peer_ip = sock->peer_ip();
        std::shared_ptr<ListenerEntry> target;
        std::vector<std::string> known;
        {
            std::lock_guard lock(_lock);
            // An exact address wins over the catch-all: with keys A and "", a connection from A
            // goes to A's driver and one from B to the catch-all.
            auto it = _drivers.find(peer_ip);
            if (it == _drivers.end()) it = _drivers.find("");
            if (it != _drivers.end()) target = it->second;
            for (const auto& [key, entry] : _drivers) {
                known.push_back(key.empty() ? "any" : key);
                entries.push_back(entry);
            }
        }
        if (target) {
            try {
                target->attach(sock, peer_ip);
            } catch (const std::exception& e) {
                // One connection that could not be taken over does not stop the port.
                get_logger("comms.AsciiTcpDriver").error("port {}: connection from {} dropped: {}", _port, peer_ip, e.what());
                AsciiTcpDriver::_close_socket(sock);
            }
            continue;
        }
        std::sort(known.begin(), known.end());
        std::string list;
        for (const auto& k : known) list += (list.empty() ? "" : ", ") + k;
        const std::string message = "rejected connection on port " + std::to_string(_port) + " from " + peer_ip +
                                    " -- no device configured for that IP (expecting " + list + ")";
        print_console_line("[AsciiTCP] " + message);
        // The caller matches no driver, so every driver on the port is told, whichever one's
        // device it was.
        for (const auto& entry : entries) entry->set_last_error(message);
        AsciiTcpDriver::_close_socket(sock);
    }
}

}  // namespace velquor::ascii_tcp
