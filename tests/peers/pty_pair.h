#pragma once
// A socat pty pair for serial tests: the driver opens B, the test plays the device on A through a
// raw descriptor. socat is started and stopped by the object.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

private:
    std::filesystem::path _a, _b;
    PeerProcess _socat;
    int _fd = -1;
};

}  // namespace velquor::test
