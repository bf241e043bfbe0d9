#pragma once
// A PLC on 127.0.0.1 that takes connections and never answers: every request waits out its
// time-out.
#include <unistd.h>

#include "support/loopback_listener.h"

namespace velquor::test {

class SilentTcpPeer {
public:
    SilentTcpPeer() {
        const LoopbackListener listener = listen_on_loopback();
        _fd = listener.fd;
        _port = listener.port;
    }
    ~SilentTcpPeer() { ::close(_fd); }
    SilentTcpPeer(const SilentTcpPeer&) = delete;
    SilentTcpPeer& operator=(const SilentTcpPeer&) = delete;
    int port() const { return _port; }

private:
    int _fd = -1;
    int _port = 0;
};

}  // namespace velquor::test
