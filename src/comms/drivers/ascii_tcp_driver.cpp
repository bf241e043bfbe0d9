#include "comms/drivers/ascii_tcp_driver.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/error_log.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "comms/drivers/ascii_tcp_driver_command.h"
#include "comms/drivers/ascii_tcp_driver_listener.h"
#include "comms/driver_support.h"

namespace velquor {

namespace ascii_tcp {

bool is_any_host(std::string_view host) { return host.empty() || host == "0.0.0.0" || host == "*"; }

std::string terminator_bytes(std::string_view name) {
    if (name == "LF") return "\n";
    if (name == "CRLF") return "\r\n";
    return "\r";
}

void enable_keepalive(protocols::TcpStream& sock) {
    sock.enable_keepalive(KEEPALIVE_IDLE_S, KEEPALIVE_INTERVAL_S, KEEPALIVE_COUNT);
}

}  // namespace ascii_tcp

namespace {

using namespace ascii_tcp;

const auto WAKE = std::chrono::milliseconds(static_cast<int>(RECV_WAKE_S * 1000));

// A line's bytes as text into `out`: ASCII, every byte above 0x7F as U+FFFD, trimmed as
// str.strip does.
void decode_line(std::string_view raw, std::string& out) { ascii_with_replacement(strip_ascii(raw), out); }

}  // namespace

AsciiTcpDriver::AsciiTcpDriver() = default;

AsciiTcpDriver::~AsciiTcpDriver() { _stop_threads(); }

void AsciiTcpDriver::_stop_threads() {
    disconnect();
    std::vector<std::shared_ptr<ascii_tcp::CommandChannel>> channels;
    std::vector<Reader> readers;
    {
        std::lock_guard lock(_readers_lock);
        channels.swap(_closed_channels);
        readers.swap(_readers);
    }
    for (auto& c : channels) c->join();
    for (auto& r : readers) {
        if (!r.thread.joinable()) continue;
        if (r.thread.get_id() == std::this_thread::get_id()) r.thread.detach();
        else r.thread.join();
    }
}

bool AsciiTcpDriver::poll_thread_alive() const {
    std::lock_guard lock(_readers_lock);
    if (_listener) return _listener->thread_alive();
    return _client_reader && _client_reader->load();
}

bool AsciiTcpDriver::connect(const Json& settings) {
    const bool opened = _connect_anew([&] {
        try {
            return _connect(settings);
        } catch (const std::invalid_argument& e) {
            // A setting that does not convert: nothing was opened or registered.
            _reading.store(false);
            _set_last_error(std::string("connect: ") + e.what());
            return false;
        }
    });
    // A reader dialed is there; a listening port is no reader: in server mode the device is
    // there once it has dialed in.
    if (opened) set_link_state(_mode == "client" || _current_sock());
    return opened;
}

bool AsciiTcpDriver::_connect(const Json& settings) {
    const std::string terminator = setting_text(settings, "terminator", "CR");
    _terminator = terminator == "LF" || terminator == "CRLF" ? terminator : "CR";
    _terminator_bytes = terminator_bytes(_terminator);
    _mode = setting_text(settings, "mode", "client") == "server" ? "server" : "client";
    const std::string host(strip_ascii(setting_text(settings, "host", "192.168.1.1")));
    const Json* raw_cmd_port = settings.contains("command_port") ? &settings["command_port"] : nullptr;
    const bool no_cmd_port = !raw_cmd_port || raw_cmd_port->is_null() ||
                             (raw_cmd_port->is_string() && strip_ascii(raw_cmd_port->get<std::string>()).empty());
    const std::int64_t command_port = no_cmd_port ? 0 : setting_int(settings, "command_port", 0);
    // Every setting is converted before anything is registered, so that a bad one leaves no
    // source address taken on a shared port.
    const std::uint16_t port = setting_port(settings, "port", 9004);
    if (command_port != 0 && (command_port < 1 || command_port > 65535))
        throw std::invalid_argument("invalid command_port setting " + std::to_string(command_port) + ": not 1-65535");
    const bool needs_timeout = _mode == "client" || command_port != 0;
    double timeout = 2.0;
    if (needs_timeout) {
        timeout = setting_seconds(settings, "timeout", 2.0);
        if (!(timeout > 0.0 && std::isfinite(timeout)))
            throw std::invalid_argument("invalid timeout setting: must be a positive number of seconds");
    } else {
        // Only a written line waits on it here: a setting that does not convert keeps the
        // default rather than refusing a device that listened fine before.
        try {
            const double given = setting_seconds(settings, "timeout", 2.0);
            if (given > 0.0 && std::isfinite(given)) timeout = given;
        } catch (const std::exception&) {
        }
    }

    if (command_port != 0 && is_any_host(host)) {
        _set_last_error("Command Port needs the device's real IP in Device IP");
        return false;
    }
    // Also how long a line written waits for the device's end to take it.
    _timeout_s = timeout;
    _reading.store(true);
    _last_poll_at.store(_monotonic_now());
    _short_links.store(0);
    _up_owed.store(false);
    _redialed.store(false);

    if (_mode == "server") {
        auto entry = std::make_shared<ascii_tcp::ListenerEntry>(this);
        std::shared_ptr<ascii_tcp::Listener> listener;
        try {
            listener = ascii_tcp::Listener::register_driver(port, host, entry);
        } catch (const protocols::SocketError& e) {
            entry->clear();
            _reading.store(false);
            print_console_line(std::string("[AsciiTCP] listen error: ") + e.what());
            _set_last_error("listen on port " + std::to_string(port) + ": " + e.what());
            return false;
        }
        _entry = std::move(entry);
        _listen_port = port;
        std::lock_guard lock(_readers_lock);
        _listener = std::move(listener);
    } else {
        _host = host;
        _port = port;
        std::shared_ptr<protocols::TcpStream> sock;
        try {
            sock = protocols::TcpStream::connect(
                host, port, std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout)),
                _resolver);
        } catch (const protocols::SocketError& e) {
            _reading.store(false);
            print_console_line(std::string("[AsciiTCP] connect error: ") + e.what());
            _set_last_error("connect " + host + ":" + std::to_string(port) + ": " + e.what());
            return false;
        }
        _attach_peer(std::move(sock), host);
    }
    if (command_port != 0) {
        auto channel = std::make_shared<ascii_tcp::CommandChannel>(*this, host, static_cast<int>(command_port), timeout);
        std::lock_guard lock(_state_lock);
        _cmd = std::move(channel);
    }
    return true;
}

void AsciiTcpDriver::_close_socket(const std::shared_ptr<protocols::TcpStream>& sock) {
    if (sock) sock->shutdown();
}

void AsciiTcpDriver::_attach_peer(std::shared_ptr<protocols::TcpStream> sock, const std::string&) {
    enable_keepalive(*sock);
    std::shared_ptr<protocols::TcpStream> old;
    {
        std::lock_guard lock(_peer_lock);
        if (!_reading.load()) {
            _close_socket(sock);
            return;
        }
        old = std::move(_sock);
        _sock = sock;
        _link_opened_at.store(_monotonic_now());
        auto alive = std::make_shared<std::atomic<bool>>(true);
        std::lock_guard readers(_readers_lock);
        // Readers of replaced sockets have ended or end within one wake; join those that have.
        for (auto it = _readers.begin(); it != _readers.end();) {
            if (!it->alive->load() && it->thread.joinable() && it->thread.get_id() != std::this_thread::get_id()) {
                it->thread.join();
                it = _readers.erase(it);
            } else {
                ++it;
            }
        }
        _readers.push_back({std::thread([this, sock, alive] { _reader_loop(sock, alive); }), alive});
        if (_mode == "client") _client_reader = alive;
    }
    if (old) _close_socket(old);
    // A reader that dialed in is there: shown up at once. LINK changes last, so whoever sees it
    // change sees the driver's state already settled.
    if (_mode == "server") _transport_answered();
    _set_link(true);
}

void AsciiTcpDriver::disconnect() {
    _closing_by_owner();
    _reading.store(false);
    std::shared_ptr<ascii_tcp::CommandChannel> channel;
    {
        std::lock_guard lock(_state_lock);
        channel = std::move(_cmd);
        _cmd.reset();
    }
    if (channel) {
        channel->close();
        std::lock_guard lock(_readers_lock);
        _closed_channels.push_back(std::move(channel));
    }
    if (_entry) {
        // Once cleared, the accept thread cannot hand this driver anything more.
        _entry->clear();
        if (_listen_port) ascii_tcp::Listener::unregister(*_listen_port, _entry.get());
        _listen_port.reset();
        _entry.reset();
        std::lock_guard lock(_readers_lock);
        _listener.reset();  // its accept thread is no longer this driver's
    }
    std::shared_ptr<protocols::TcpStream> sock;
    {
        std::lock_guard lock(_peer_lock);
        sock = std::move(_sock);
        _sock.reset();
    }
    _close_socket(sock);
}

std::shared_ptr<protocols::TcpStream> AsciiTcpDriver::_current_sock() const {
    std::lock_guard lock(_peer_lock);
    return _sock;
}

std::shared_ptr<ascii_tcp::CommandChannel> AsciiTcpDriver::_current_cmd() const {
    std::lock_guard lock(_state_lock);
    return _cmd;
}

void AsciiTcpDriver::_reader_loop(std::shared_ptr<protocols::TcpStream> sock, std::shared_ptr<std::atomic<bool>> alive) {
    bool lost = false;
    try {
        const std::string term = _terminator_bytes;
        std::string buf;
        char chunk[RECEIVE_SIZE];
        while (_reading.load() && _current_sock() == sock) {
            std::optional<std::size_t> n;
            try {
                n = sock->receive_some(chunk, sizeof chunk, WAKE);
            } catch (const protocols::SocketError& e) {
                if (_reading.load()) lost = _peer_lost(sock, std::string("read: ") + e.what());
                break;
            }
            _last_poll_at.store(_monotonic_now());
            if (_mode == "client") _shown_up_if_held();
            if (!n) continue;  // a quiet device is no failure
            if (*n == 0) {
                if (_reading.load()) lost = _peer_lost(sock, "device closed the connection", "the device closed the connection");
                break;
            }
            buf.append(chunk, *n);
            LineBatch batch;
            std::size_t start = 0;
            for (std::size_t at; (at = buf.find(term, start)) != std::string::npos; start = at + term.size())
                _publish(std::string_view(buf).substr(start, at - start), batch);
            buf.erase(0, start);
            if (buf.size() > MAX_LINE_BYTES) {
                _publish(buf, batch);
                buf.clear();
            }
        }
    } catch (const std::exception& e) {
        // A subscriber that throws ends this reader only; the device manager sees the link drop.
        get_logger("comms.AsciiTcpDriver").error("reader stopped: {}", e.what());
        lost = _peer_lost(sock, std::string("reader stopped: ") + e.what());
    }
    // A writer that found the link closed has cleared it already; the reader of that link still dials again.
    if (!lost && _reading.load() && !_current_sock()) lost = true;
    if (lost && _mode == "client") _redial();
    alive->store(false);
}

void AsciiTcpDriver::_publish(std::string_view raw, LineBatch& batch) {
    std::string& line = batch.text.get_ref<std::string&>();
    decode_line(raw, line);
    if (line.empty()) return;
    std::int64_t count = 0;
    {
        // The line and its count change together; the lock also makes the increment one step
        // when the reader of a replaced socket still publishes beside the new one.
        std::lock_guard lock(_state_lock);
        if (_latest_rx) _latest_rx->assign(line);
        else _latest_rx = line;
        count = _rx_count.load(std::memory_order_relaxed) + 1;
        _rx_count.store(count, std::memory_order_relaxed);
    }
    if (_paused.load()) return;
    if (!batch.looked_up) {
        batch.rx = _any_case_callbacks(std::string(RX_TAG));
        batch.count = _any_case_callbacks(std::string(RX_COUNT_TAG));
        batch.looked_up = true;
    }
    _call(batch.rx, batch.text);
    if (batch.count) _call(batch.count, Json(count));
}

void AsciiTcpDriver::_publish_cmd_reply(std::string_view raw) {
    std::string reply;
    decode_line(raw, reply);
    if (reply.empty()) return;
    {
        std::lock_guard lock(_state_lock);
        _latest_cmd_rx = reply;
    }
    if (!_paused.load()) _notify_any_case(std::string(CMD_RX_TAG), Json(std::move(reply)));
}

void AsciiTcpDriver::_log_info(const std::string& message) { get_logger("comms.AsciiTcpDriver").info("{}", message); }

void AsciiTcpDriver::_set_link(bool up) {
    if (_link.exchange(up) == up) return;
    if (!_paused.load()) _notify_any_case(std::string(LINK_TAG), Json(up));
}

bool AsciiTcpDriver::_peer_lost(const std::shared_ptr<protocols::TcpStream>& sock, const std::string& message,
                                std::string cause) {
    {
        std::lock_guard lock(_peer_lock);
        if (_sock != sock) return false;  // replaced or disconnected: nothing to report
        _sock.reset();
    }
    _close_socket(sock);
    bool again = false;
    if (_mode == "client") {
        // A redialed link that did not hold: one more in a run of them, whose losses are told once.
        const bool short_link = _redialed.load() && _monotonic_now() - _link_opened_at.load() < LINK_HELD_S;
        _short_links.store(short_link ? _short_links.load() + 1 : 0);
        again = short_link && message == _loss_told;
        _loss_told = message;
    }
    _set_last_error(message, !again);
    // The reader is gone, whether it hung up on a listening port or the dialed link broke; told
    // as what the device did to it (a reset, a close).
    _transport_closed(cause.empty() ? message : std::move(cause));
    _set_link(false);
    return true;
}

void AsciiTcpDriver::_shown_up_if_held() {
    if (!_up_owed.load() || _monotonic_now() - _link_opened_at.load() < LINK_HELD_S) return;
    if (!_up_owed.exchange(false)) return;
    _transport_answered();
    _log_info("connection to " + _host + ":" + std::to_string(_port) + " opened again");
}

void AsciiTcpDriver::_redial() {
    const auto timeout =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(_timeout_s));
    std::string last_failure;
    // After a run of links that did not hold, the next waits a back-off first.
    if (const int short_links = _short_links.load(); short_links > 0) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(backoff_wait_s(0.1, short_links)));
        while (_reading.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (_reading.load() && !_current_sock()) {
        try {
            auto sock = protocols::TcpStream::connect(_host, _port, timeout, _resolver);
            _redialed.store(true);
            _attach_peer(sock, _host);
            if (_current_sock() == sock) {
                // A device that pushes: the open link is all the answer there is, once the links
                // before it held; after a run of short ones, once this one has held.
                if (_short_links.load() > 0) {
                    _up_owed.store(true);
                } else {
                    _transport_answered();
                    _log_info("connection to " + _host + ":" + std::to_string(_port) + " opened again");
                }
            }
            return;
        } catch (const protocols::SocketError& e) {
            // Once per reason, not at every attempt.
            const std::string failure = "connect " + _host + ":" + std::to_string(_port) + ": " + e.what();
            if (failure != last_failure) _set_last_error(failure);
            last_failure = failure;
        }
        // In short steps, so that a disconnect ends the attempts at once.
        const auto until = std::chrono::steady_clock::now() + WAKE;
        while (_reading.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void AsciiTcpDriver::start_polling(const std::vector<std::string>&, int) {
    _paused.store(false);
    _notify_any_case(std::string(LINK_TAG), Json(_link.load()));
    std::optional<std::string> rx;
    {
        std::lock_guard lock(_state_lock);
        rx = _latest_rx;
    }
    if (!rx) return;
    _notify_any_case(std::string(RX_TAG), Json(*rx));
    _notify_any_case(std::string(RX_COUNT_TAG), Json(_rx_count.load()));
}

void AsciiTcpDriver::stop_polling() { _paused.store(true); }

}  // namespace velquor
