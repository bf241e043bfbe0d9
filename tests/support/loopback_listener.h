#pragma once
// A listening TCP socket on 127.0.0.1 at a port the system picks, for the peers that play a
// device or a server in the tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace velquor::test {

struct LoopbackListener {
    int fd = -1;
    int port = 0;
};

// At `port` (a peer that comes back where it was), or one the system picks. Throws
// std::runtime_error when no socket can listen.
inline LoopbackListener listen_on_loopback(int port = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no listening socket on 127.0.0.1");
    }
    return {fd, ntohs(a.sin_port)};
}

}  // namespace velquor::test
