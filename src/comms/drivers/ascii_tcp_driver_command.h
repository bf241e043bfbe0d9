#pragma once
// The command channel of an ASCII device whose commands go to a TCP port of their own. Such a
// port takes one connection at a time and a close cancels a read a start command began, so the
// connection is opened by the first command and released by the last one's hold mode: the ON half
// of an ON|OFF pair holds it until the OFF half, the OFF half releases it 0.3 s after its send
// (time for the reply), any other command 10 s after the last one. Replies read meanwhile go to
// the driver's CMD_RX.
//
// send() only queues (16 at most), so a dead device never stalls the GUI thread or a logic scan;
// one worker thread does every connect, send, read and close.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "protocols/tcp_stream.h"

namespace velquor {

class AsciiTcpDriver;

namespace ascii_tcp {

class CommandChannel {
public:
    static constexpr std::size_t QUEUE_MAX = 16;
    static constexpr double MIN_CONNECT_TIMEOUT_S = 3.0;
    static constexpr int REFUSED_RETRIES = 2;
    static constexpr double REFUSED_RETRY_S = 0.3;
    static constexpr double IDLE_RELEASE_S = 10.0;
    static constexpr double REPLY_WAIT_S = 0.3;
    static constexpr double TICK_S = 0.1;
    // Reply bytes kept while no terminator came; more is published as one reply.
    static constexpr std::size_t MAX_REPLY_BYTES = 8192;

    // Starts the worker; does not connect. `driver` must outlive the channel.
    CommandChannel(AsciiTcpDriver& driver, std::string host, int port, double timeout_s);
    // Closes and joins the worker.
    ~CommandChannel();
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    // Queues one command (payload with its terminator); never blocks. A full queue drops it.
    void send(std::string payload, std::string_view hold, std::string label);
    // Returns at once; the worker releases the connection at its next wake and ends. Queued
    // commands are never sent.
    void close();
    // Waits for the worker to end (after close).
    void join();
    bool is_open() const { return _open.load(); }
    std::string label() const { return _host + ":" + std::to_string(_port); }
    double connect_timeout_s() const { return _timeout_s; }

private:
    struct Item {
        std::string payload;
        std::string hold;
        std::string label;
    };

    void _work();
    bool _send(const Item& item);
    std::shared_ptr<protocols::TcpStream> _connect();
    void _drain();
    void _disconnect();
    // Sleeps up to `seconds` of real time; false when close came first.
    bool _pause(double seconds);

    AsciiTcpDriver& _driver;
    const std::string _host;
    const int _port;
    const double _timeout_s;
    std::mutex _queue_lock;
    std::condition_variable _wake;
    std::deque<Item> _queue;
    std::atomic<bool> _running{true};
    std::shared_ptr<protocols::TcpStream> _sock;  // the worker's only
    std::atomic<bool> _open{false};
    std::string _buf;
    std::thread _worker;
};

}  // namespace ascii_tcp
}  // namespace velquor
