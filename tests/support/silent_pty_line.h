// A serial line whose device never answers: a pty whose far end reads what is sent and sends
// nothing, telling the caller each time bytes came.
#pragma once

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace velquor::test {

class SilentPtyLine {
public:
    // `path()` is empty when no pty could be opened.
    explicit SilentPtyLine(std::function<void()> heard) : _heard(std::move(heard)) {
        char name[256] = {};
        if (::openpty(&_master, &_slave, name, nullptr, nullptr) != 0) return;
        _path = name;
        _thread = std::thread([this] {
            while (!_stop.load()) {
                pollfd p{_master, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
                char buf[512];
                if (::read(_master, buf, sizeof buf) > 0 && _heard) _heard();
            }
        });
    }
    ~SilentPtyLine() {
        _stop.store(true);
        if (_thread.joinable()) _thread.join();
        if (_slave >= 0) ::close(_slave);
        if (_master >= 0) ::close(_master);
    }
    SilentPtyLine(const SilentPtyLine&) = delete;
    SilentPtyLine& operator=(const SilentPtyLine&) = delete;
    const std::string& path() const { return _path; }

private:
    std::function<void()> _heard;
    int _master = -1, _slave = -1;
    std::string _path;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

}  // namespace velquor::test
