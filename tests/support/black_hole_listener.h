#pragma once
// A TCP listener on 127.0.0.1 that accepts every connection and never sends a byte: the peer of
// a client whose open or read must give up on its own time-out. Its thread ends with the object.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velquor::test {

class BlackHoleListener {
public:
    BlackHoleListener() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_fd, 16) != 0)
            throw std::runtime_error("black hole: cannot listen on 127.0.0.1");
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        _wake = ::eventfd(0, EFD_CLOEXEC);
        _thread = std::thread([this] { run(); });
    }
    ~BlackHoleListener() {
        const std::uint64_t one = 1;
        (void)!::write(_wake, &one, sizeof one);
        _thread.join();
        for (int c : _accepted) ::close(c);
        ::close(_fd);
        ::close(_wake);
    }
    BlackHoleListener(const BlackHoleListener&) = delete;
    BlackHoleListener& operator=(const BlackHoleListener&) = delete;

    int port() const { return _port; }

private:
    void run() {
        while (true) {
            pollfd p[2] = {{_fd, POLLIN, 0}, {_wake, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            // Held open and never read or answered until the listener goes.
            if (p[0].revents) {
                const int c = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) _accepted.push_back(c);
            }
        }
    }

    int _fd = -1;
    int _wake = -1;
    int _port = 0;
    std::vector<int> _accepted;
    std::thread _thread;
};

}  // namespace velquor::test
