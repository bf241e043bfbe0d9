#pragma once
// A socat pty pair for serial tests: the driver opens B, the test plays the device on A through a
// raw descriptor. socat is started and stopped by the object.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "peers/modbus_peer.h"

namespace velquor::test {

class PtyPair {
public:
    explicit PtyPair(const std::filesystem::path& dir)
        : _a(dir / "A"), _b(dir / "B"),
          _socat({"/usr/bin/socat", "pty,raw,echo=0,link=" + _a.string(), "pty,raw,echo=0,link=" + _b.string()}) {
        for (int i = 0; i < 1500 && !(std::filesystem::exists(_a) && std::filesystem::exists(_b)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!std::filesystem::exists(_b)) throw std::runtime_error("socat made no pty pair");
        _fd = ::open(_a.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (_fd < 0) throw std::runtime_error("cannot open the device end of the pty pair");
        termios t{};
        ::tcgetattr(_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(_fd, TCSANOW, &t);
    }
    ~PtyPair() {
        if (_fd >= 0) ::close(_fd);
        _socat.stop();
    }
    std::string port() const { return _b.string(); }
    // The device sends bytes.
    void send(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(_fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("pty write failed");
            done += static_cast<std::size_t>(n);
        }
    }
    // What the device received until `stop` ended it (a terminator) or `timeout` passed.
    std::string receive_until(const std::string& stop, std::chrono::milliseconds timeout) const {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < stop.size() || out.compare(out.size() - stop.size(), stop.size(), stop) != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char c;
            if (::read(_fd, &c, 1) != 1) break;
            out += c;
        }
        return out;
    }

    // What the device received: waits at most `timeout` for the first byte, then takes what has
    // come, so that a whole frame is handled as soon as it is in.
    std::string receive_some(std::chrono::milliseconds timeout) const {
        std::string out;
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return out;
        char buf[256];
        for (;;) {
            const ssize_t n = ::read(_fd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            pollfd q{_fd, POLLIN, 0};
            if (::poll(&q, 1, 0) <= 0) break;
        }
        return out;
    }

private:
    std::filesystem::path _a, _b;
    PeerProcess _socat;
    int _fd = -1;
};

// A pty pair whose device end one serving thread owns, with the adapter pulled and put back on
// request: the serving thread makes the change itself, between two reads of the line.
class PluggablePty {
public:
    explicit PluggablePty(std::filesystem::path dir) : _dir(std::move(dir)), _pty(std::make_unique<PtyPair>(_dir)) {}

    // The name the driver opens; it goes away while unplugged.
    std::string port() const { return (_dir / "B").string(); }
    // From any thread; returns once the serving thread has made the change.
    void unplug() { request(Change::Unplug); }
    void plug_in() { request(Change::PlugIn); }
    // On the serving thread: makes a change asked for; the line, or null while unplugged.
    PtyPair* serve() {
        if (const Change c = _change.load(); c != Change::None) {
            if (c == Change::Unplug) _pty.reset();
            else _pty = std::make_unique<PtyPair>(_dir);
            _change = Change::None;
        }
        return _pty.get();
    }

private:
    enum class Change { None, Unplug, PlugIn };
    void request(Change c) {
        _change = c;
        while (_change.load() != Change::None) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::filesystem::path _dir;
    std::atomic<Change> _change{Change::None};
    std::unique_ptr<PtyPair> _pty;  // the serving thread's only
};

}  // namespace velquor::test
