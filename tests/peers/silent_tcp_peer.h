#pragma once
// A PLC on 127.0.0.1 that takes connections and never answers: every request waits out its
// time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velquor::test {

class SilentTcpPeer {
public:
    SilentTcpPeer() : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_fd, 16) != 0 ||
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no listening socket");
        _port = ntohs(a.sin_port);
    }
    ~SilentTcpPeer() { ::close(_fd); }
    SilentTcpPeer(const SilentTcpPeer&) = delete;
    SilentTcpPeer& operator=(const SilentTcpPeer&) = delete;
    int port() const { return _port; }

private:
    int _fd;
    int _port = 0;
};

}  // namespace velquor::test
