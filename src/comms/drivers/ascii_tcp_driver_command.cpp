/*
 * Carries commands to a device over a TCP connection that is opened on demand and dropped when its
 * release time comes. send() puts commands in a bounded queue; the worker thread started by the
 * constructor takes them out in order, connects if needed, sends, and hands the replies to the
 * driver. _queue_lock guards the queue and the change of _running, while the socket and the reply
 * buffer need no lock because only the worker touches them. The destructor calls close() before
 * join(), since joining a worker that was not told to stop could wait forever.
 */
#include "comms/drivers/ascii_tcp_driver_command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "core/error_log.h"
#include "core/py_text.h"
#include "comms/drivers/ascii_tcp_driver.h"
#include "core/thread_name.h"

namespace velquor::ascii_tcp {

namespace {

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// Space, tab, CR, LF, vertical tab, form feed.
bool ascii_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

CommandChannel::CommandChannel(AsciiTcpDriver& driver, std::string host, int port, double timeout_s)
    : _driver(driver), _host(std::move(host)), _port(port), _timeout_s(std::max(timeout_s, MIN_CONNECT_TIMEOUT_S)) {
    // Started in the body, when the queue, the lock and the flags the worker uses are already
    // built. The timeout is raised to at least 3 s above: 1.0 becomes 3.0, 5.0 stays.
    _worker = std::thread([this] {
        set_thread_name("AsciiTcpCommand:" + label());
        // An exception that left the thread function would end the whole process.
        try {
            _work();
        } catch (const std::exception& e) {
            get_logger("comms.AsciiTcpDriver").error("command port {} stopped: {}", label(), e.what());
        }
    });
}

CommandChannel::~CommandChannel() {
    close();
    join();
}

void CommandChannel::join() {
    if (!_worker.joinable()) return;
    // A thread cannot join itself, so a call from the worker lets it run out on its own.
    if (_worker.get_id() == std::this_thread::get_id()) _worker.detach();
    else _worker.join();
}

void CommandChannel::send(std::string payload, std::string_view hold, std::string label_text) {
    {
        // The lock ends with this block, so the driver calls for a dropped command run without it.
        std::lock_guard lock(_queue_lock);
        if (_queue.size() < QUEUE_MAX) {
            _queue.push_back({std::move(payload), std::string(hold), std::move(label_text)});
            _wake.notify_one();
            return;
        }
    }
    // The dropped command is named, so the log tells which write never reached the device.
    _driver._record_error("command port " + label() + ": " + std::to_string(QUEUE_MAX) +
                          " commands already waiting -- dropped (is the device reachable?)");
    // label_text is still intact here: it is moved from only in the branch that returns.
    _driver._log_info("command port " + label() + ": dropped " + py_repr_str(label_text));
}

void CommandChannel::close() {
    {
        // Changed under the lock so that the worker cannot test the flag, miss the notify and then
        // sleep its full wait.
        std::lock_guard lock(_queue_lock);
        _running.store(false);
    }
    _wake.notify_all();
}

bool CommandChannel::_pause(double s) {
    std::unique_lock lock(_queue_lock);
    // wait_for returns the predicate's value, true once closed, hence the negation. A command
    // queued meanwhile does not cut the pause short.
    return !_wake.wait_for(lock, seconds(s), [this] { return !_running.load(); });
}

void CommandChannel::_work() {
    bool deadline = false;  // whether a release time is set
    double release_at = 0.0;
    while (_running.load()) {
        std::optional<Item> item;
        {
            std::unique_lock lock(_queue_lock);
            // With a connection open the wait is at most 0.1 s, because replies and the release
            // time are polled below.
            _wake.wait_for(lock, seconds(_sock ? TICK_S : RECV_WAKE_S),
                           [this] { return !_queue.empty() || !_running.load(); });
            // Tested before the queue, so commands still waiting at close are dropped.
            if (!_running.load()) break;
            if (!_queue.empty()) {
                item = std::move(_queue.front());
                _queue.pop_front();
            }
        }
        if (item) {
            // After a failed send there is no connection left, so there is nothing to drain or
            // release.
            if (!_send(*item)) continue;
            const double now = _driver._now();
            // Each sent command replaces the release time. An idle-hold command at 100 s sets 110
            // s, and another at 104 s moves it to 114 s; HOLD_RELEASE at 104 s sets 104.3 s;
            // HOLD_LATCH sets none.
            deadline = item->hold != HOLD_LATCH;
            release_at = now + (item->hold == HOLD_RELEASE ? REPLY_WAIT_S : IDLE_RELEASE_S);
        }
        if (_sock) {
            // Replies first, so that one that came in time is shown before the release.
            _drain();
            // _sock is tested again because _drain() drops it when the device has closed.
            if (_sock && deadline && _driver._now() >= release_at) {
                _disconnect();
                deadline = false;
            }
        }
    }
    _disconnect();
}

bool CommandChannel::_send(const Item& item) {
    for (int attempt = 1;; ++attempt) {
        // An open connection is reused. When _connect() gives none it has already recorded the
        // error, unless the channel is closing.
        if (!_sock && !(_sock = _connect())) return false;
        _open.store(true);
        try {
            _sock->send_all(item.payload.data(), item.payload.size(), seconds(RECV_WAKE_S));
            _driver._log_info("command port " + label() + ": sent " + py_repr_str(item.label));
            return true;
        } catch (const protocols::SocketError& e) {
            // A connection the device closed since the last command fails here once: the second
            // attempt reconnects.
            _disconnect();
            if (attempt >= 2) {
                _driver._record_error("command port " + label() + " send: " + e.what());
                return false;
            }
        }
    }
}

std::shared_ptr<protocols::TcpStream> CommandChannel::_connect() {
    for (int attempt = 0;; ++attempt) {
        if (!_running.load()) return nullptr;
        try {
            auto sock = protocols::TcpStream::connect(_host, static_cast<std::uint16_t>(_port), seconds(_timeout_s),
                                                      _driver._tcp_resolver());
            _buf.clear();
            return sock;
        } catch (const protocols::SocketError& e) {
            if (e.refused()) {
                // Only a refusal is retried: tries 0 and 1 each pause 0.3 s, and a refusal on try
                // 2 is reported, so three tries in all.
                if (attempt < REFUSED_RETRIES) {
                    if (!_pause(REFUSED_RETRY_S)) return nullptr;
                    continue;
                }
                _driver._record_error("command port " + label() +
                                      ": refused -- the device's command port only accepts one connection and "
                                      "another program (a second HMI/Runtime, the Dev Tool, or a vendor tool) is "
                                      "holding it -- close that program; power-cycle the device if none is running");
            } else if (e.timed_out()) {
                _driver._record_error(fmt::format("command port {}: no answer within {:.0f}s -- device off, wrong IP, "
                                                  "or blocked by the network/firewall",
                                                  label(), _timeout_s));
            } else {
                _driver._record_error("command port " + label() + ": " + e.what());
            }
            return nullptr;
        }
    }
}

void CommandChannel::_drain() {
    const std::string term = _driver._term_bytes();
    char chunk[RECEIVE_SIZE];
    while (_sock) {
        std::optional<std::size_t> n;
        try {
            // The zero timeout takes only what has already arrived: no value means nothing is
            // waiting, 0 means the device closed its end.
            n = _sock->receive_some(chunk, sizeof chunk, std::chrono::steady_clock::duration::zero());
        } catch (const protocols::SocketError&) {
            n = 0;  // counts as the end of the stream
        }
        if (!n) return;
        if (*n == 0) {
            _disconnect();
            return;
        }
        _buf.append(chunk, *n);
        // One read may hold several replies or part of one. With terminator CR LF, "OK", CR, LF,
        // "ER" publishes "OK" and keeps "ER" for the next read.
        for (std::size_t at; (at = _buf.find(term)) != std::string::npos;) {
            const std::string reply = _buf.substr(0, at);
            _buf.erase(0, at + term.size());
            _driver._publish_cmd_reply(reply);
        }
        // Complete replies are already taken out, so only the unterminated rest is measured.
        if (_buf.size() > MAX_REPLY_BYTES) {
            _driver._record_error("command port " + label() + ": reply of more than " +
                                  std::to_string(MAX_REPLY_BYTES) +
                                  " bytes without the terminator -- shown as it is; check the terminator setting");
            _driver._publish_cmd_reply(_buf);
            _buf.clear();
        }
    }
}

void CommandChannel::_disconnect() {
    // Emptying the member first makes a second call harmless: it finds no socket and returns
    // before publishing or closing anything.
    std::shared_ptr<protocols::TcpStream> sock = std::move(_sock);
    _sock.reset();
    _open.store(false);
    if (!sock) return;
    // A last reply that came without its terminator is still shown.
    if (std::any_of(_buf.begin(), _buf.end(), [](char c) { return !ascii_white(c); })) _driver._publish_cmd_reply(_buf);
    _buf.clear();
    AsciiTcpDriver::_close_socket(sock);
}

}  // namespace velquor::ascii_tcp
