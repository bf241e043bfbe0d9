#include "s7_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "snap7_abort.h"

// snap7's waits poll the socket every millisecond for as long as this error flag stays 0 (an
// atomic in the mended snap7 of cmake/snap7.cmake).
void Cli_AbortWait(uintptr_t client) {
    if (!client) return;
    TMsgSocket* socket = PSnap7Client(client);
    socket->LastTcpError = WSAECONNRESET;
}

namespace {
// The socket of a client: snap7 keeps it protected.
struct SocketOf : TMsgSocket {
    using TMsgSocket::FSocket;
};
}  // namespace

int Cli_PeerClosed(uintptr_t client) {
    if (!client) return 0;
    TMsgSocket* socket = PSnap7Client(client);
    const socket_t fd = socket->*(&SocketOf::FSocket);
    if (fd == INVALID_SOCKET) return 0;
    pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (::poll(&p, 1, 0) <= 0) return 0;
    if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) return 1;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? 1 : 0;
}

int Cli_PeerEnd(uintptr_t client) {
    if (!client) return 0;
    return PSnap7Client(client)->LastPeerEnd;
}

int Cli_PeerReset(uintptr_t client) {
    if (!client) return 0;
    TMsgSocket* socket = PSnap7Client(client);
    const socket_t fd = socket->*(&SocketOf::FSocket);
    if (fd == INVALID_SOCKET) return 0;
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == ECONNRESET ? 1 : 0;
}

int Cli_DiscardInput(uintptr_t client, int quiet_ms) {
    if (!client) return 0;
    TMsgSocket* socket = PSnap7Client(client);
    const socket_t fd = socket->*(&SocketOf::FSocket);
    if (fd == INVALID_SOCKET) return 0;
    int dropped = 0;
    char junk[512];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quiet_ms) <= 0 || !(p.revents & POLLIN)) break;
        const ssize_t n = ::recv(fd, junk, sizeof junk, MSG_DONTWAIT);
        if (n <= 0) break;  // a close is for the next request to find
        dropped += static_cast<int>(n);
        if (dropped > 65536) break;  // a PLC that never falls quiet is not waited out
    }
    return dropped;
}
