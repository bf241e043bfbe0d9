#pragma once
// A loopback listener that never completes another handshake: its accept queue is filled and
// nothing is accepted, so the kernel drops further connection requests and a connect times out
// without any traffic leaving the machine.
#include <chrono>
#include <memory>
#include <vector>

#include "protocols/tcp_stream.h"

namespace velquor::test {

class FullBacklog {
public:
    FullBacklog() : _listener("127.0.0.1", 0, 0) {
        for (int i = 0; i < 8; ++i) {
            try {
                _queued.push_back(protocols::TcpStream::connect("127.0.0.1", _listener.port(), std::chrono::milliseconds(200)));
            } catch (const protocols::SocketError&) {
                break;  // the queue is full
            }
        }
    }
    int port() const { return _listener.port(); }

private:
    protocols::TcpListener _listener;
    std::vector<std::shared_ptr<protocols::TcpStream>> _queued;
};

}  // namespace velquor::test
