#pragma once
// A loopback TCP server for protocol simulators: listens on 127.0.0.1 on a port the system
// assigns, runs its io_context on a thread of its own, reads one framed request at a time, records
// every request's bytes and answers with the bytes the subclass returns. Stopped in the destructor.
// Faults on demand: silence, a late reply (also of a busy device that drops what it is sent
// meanwhile), a reply cut short, dropped connections, and the whole
// device gone (connections refused) and back on the same port.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace velquor::test {

using Bytes = std::vector<std::uint8_t>;

class FramedServer {
public:
    // `port` 0: one the system assigns. A device that goes away and comes back needs a port of
    // support/free_port.h instead: an ephemeral one may be taken meanwhile by a client's own
    // connection attempt to it (a socket connected to itself), and the return finds it in use.
    explicit FramedServer(std::uint16_t port = 0)
        : _acceptor(_io, {boost::asio::ip::make_address("127.0.0.1"), port}), _work(_io.get_executor()) {}
    virtual ~FramedServer() { stop(); }
    FramedServer(const FramedServer&) = delete;
    FramedServer& operator=(const FramedServer&) = delete;

    std::uint16_t port() const { return _port; }

    void start() {
        _port = _acceptor.local_endpoint().port();
        accept();
        _thread = std::thread([this] { _io.run(); });
    }

    void stop() {
        if (!_thread.joinable()) return;
        boost::asio::post(_io, [this] {
            boost::system::error_code ec;
            _acceptor.close(ec);
            close_all();
            _io.stop();
        });
        _thread.join();
    }

    // Closes every open connection (a PLC restart); the listener stays open.
    void drop_connections() {
        std::promise<void> done;
        boost::asio::post(_io, [this, &done] {
            close_all();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Requests are still read and recorded, but never answered.
    void set_silent(bool silent) {
        _answers_before_silence = -1;
        _silent = silent;
    }
    // Answers `n` more requests, then falls silent as set_silent(true): a device that hangs at a
    // chosen point of its poll cycle.
    void fall_silent_after(int n) { _answers_before_silence = n; }
    // While on, every connection is closed as soon as a request has been read from it, unanswered.
    void close_at_requests(bool on) { _close_at_request = on; }
    // While on, each request is carried out and its connection then closed, unanswered (at the
    // first request that would get an answer).
    void take_then_close_at_requests(bool on) { _take_then_close = on; }
    // When the device took the last request it answered before the hang fall_silent_after set
    // (steady-clock seconds; 0: none yet).
    double last_answer_before_silence() const { return _last_answer_before_silence.load(); }

    // Answers `n` more requests, then goes away (as go_away) when the next one comes, without
    // answering it: a device lost in the middle of a poll cycle.
    void go_away_after(int n) { _answers_before_gone = n; }

    // The next reply is sent `ms` late; the server goes on serving its other connections.
    void delay_next_reply(int ms) { _delay_next_ms = ms; }
    // A slow device: every reply is sent `ms` late (0: at once).
    void answer_slowly(int ms) { _slow_ms = ms; }
    // The next request is read and never answered; the ones after it are.
    void drop_next_request() { _drop_next = true; }
    // A busy device: the next reply is sent `ms` late, and every request that comes meanwhile,
    // on any connection, is read and dropped.
    void busy_next_reply(int ms) { _busy_next_ms = ms; }
    // The next reply is sent twice (a gateway that repeats a frame): the copy right behind it,
    // or, `with_next`, held and sent right ahead of that connection's next reply.
    void duplicate_next_reply(bool with_next = false) {
        _copy_with_next = with_next;
        _duplicate_next = true;
    }
    // While on, every reply is sent twice (a gateway that repeats each frame): the copy right
    // behind it in the same send or, `apart`, in a send of its own `apart_us` later, which leaves
    // when the TCP stack lets it: behind an unacknowledged reply it may wait for the client's
    // next segment, its next request.
    void duplicate_every_reply(bool on, bool apart = false, int apart_us = 300) {
        _apart_us = apart_us;
        _every_apart = apart;
        _duplicate_every = on;
    }

    // The device is gone: every connection is closed and connecting is refused, until come_back()
    // listens again on the same port.
    void go_away() {
        std::promise<void> done;
        boost::asio::post(_io, [this, &done] {
            boost::system::error_code ignored;
            _acceptor.close(ignored);
            close_all();
            done.set_value();
        });
        done.get_future().wait();
    }
    void come_back() {
        std::promise<void> done;
        boost::asio::post(_io, [this, &done] {
            const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), _port);
            _acceptor.open(at.protocol());
            _acceptor.set_option(boost::asio::socket_base::reuse_address(true));
            _acceptor.bind(at);
            _acceptor.listen();
            accept();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::vector<Bytes> requests() const {
        std::lock_guard lock(_mutex);
        return _requests;
    }
    void clear_requests() {
        std::lock_guard lock(_mutex);
        _requests.clear();
    }
    int connections_accepted() const { return _accepted; }
    // Waits (up to 5 s) until `n` connections have been accepted.
    bool wait_for_connections(int n) const {
        for (int i = 0; i < 500 && _accepted < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return _accepted >= n;
    }

    // The next reply is held `ms` and then sent, while the connection goes on being read and
    // answered (a gateway that answers out of turn).
    void hold_next_reply(int ms) { _hold_next_ms = ms; }

protected:
    // The next reply is cut after `keep` bytes and its connection closed (a device that drops
    // the link halfway through an answer).
    void cut_next_reply(std::size_t keep) { _cut_reply_at = keep; }

    virtual std::size_t header_size() const = 0;
    // Bytes that follow a header; called once the header has arrived.
    virtual std::size_t body_size(const Bytes& header) const = 0;
    // The answer to one whole request; nullopt closes the connection.
    virtual std::optional<Bytes> handle(const Bytes& request) = 0;

private:
    struct Conn {
        explicit Conn(boost::asio::io_context& io) : socket(io) {}
        boost::asio::ip::tcp::socket socket;
        Bytes buffer;
        Bytes reply;
        Bytes held_copy;  // a reply's copy that goes out ahead of the next one
        Bytes trailing_copy;  // a reply's copy sent on its own once the reply is out
    };

    void accept() {
        auto conn = std::make_shared<Conn>(_io);
        _acceptor.async_accept(conn->socket, [this, conn](const boost::system::error_code& ec) {
            if (ec) return;
            ++_accepted;
            _conns.insert(conn);
            read_header(conn);
            accept();
        });
    }

    void read_header(std::shared_ptr<Conn> conn) {
        conn->buffer.assign(header_size(), 0);
        boost::asio::async_read(conn->socket, boost::asio::buffer(conn->buffer),
                                [this, conn](const boost::system::error_code& ec, std::size_t) {
                                    if (ec) return forget(conn);
                                    const std::size_t more = body_size(conn->buffer);
                                    const std::size_t have = conn->buffer.size();
                                    conn->buffer.resize(have + more);
                                    if (more == 0) return process(conn);
                                    boost::asio::async_read(
                                        conn->socket, boost::asio::buffer(conn->buffer.data() + have, more),
                                        [this, conn](const boost::system::error_code& ec2, std::size_t) {
                                            if (ec2) return forget(conn);
                                            process(conn);
                                        });
                                });
    }

    void process(std::shared_ptr<Conn> conn) {
        {
            std::lock_guard lock(_mutex);
            _requests.push_back(conn->buffer);
        }
        if (_answers_before_gone.load() == 0) {
            _answers_before_gone = -1;
            boost::system::error_code ignored;
            _acceptor.close(ignored);
            close_all();
            return;
        }
        if (_answers_before_gone.load() > 0) --_answers_before_gone;
        if (_close_at_request) {
            boost::system::error_code ignored;
            conn->socket.close(ignored);
            return forget(conn);
        }
        if (_answers_before_silence.load() == 0) set_silent(true);
        if (_silent || std::chrono::steady_clock::now() < _busy_until || _drop_next.exchange(false)) return read_header(conn);
        if (_answers_before_silence.load() > 0 && --_answers_before_silence == 0)
            _last_answer_before_silence = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::optional<Bytes> reply = handle(conn->buffer);
        // (An empty reply is no answer yet: a request read a byte at a time is not whole.)
        if (!reply || (_take_then_close && !reply->empty())) {
            boost::system::error_code ignored;
            conn->socket.close(ignored);
            return forget(conn);
        }
        if (reply->empty()) return read_header(conn);
        conn->reply = std::move(*reply);
        Bytes copy;
        if (_duplicate_next.exchange(false)) copy = conn->reply;
        if (!conn->held_copy.empty()) conn->reply.insert(conn->reply.begin(), conn->held_copy.begin(), conn->held_copy.end());
        conn->held_copy.clear();
        if (_copy_with_next) conn->held_copy = std::move(copy);
        else conn->reply.insert(conn->reply.end(), copy.begin(), copy.end());
        if (_duplicate_every) {
            const Bytes again = conn->reply;
            if (_every_apart) conn->trailing_copy = again;
            else conn->reply.insert(conn->reply.end(), again.begin(), again.end());
        }
        int late = std::max(_delay_next_ms.exchange(0), _slow_ms.load());
        if (const int busy = _busy_next_ms.exchange(0); busy > 0) {
            late = busy;
            _busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy);
        }
        if (late > 0) {
            auto timer = std::make_shared<boost::asio::steady_timer>(_io, std::chrono::milliseconds(late));
            timer->async_wait([this, conn, timer](const boost::system::error_code& ec) {
                if (ec) return;
                send_reply(conn);
            });
            return;
        }
        if (const int hold = _hold_next_ms.exchange(0); hold > 0) {
            // Loopback takes a small reply whole at once, so it cannot split one sent meanwhile.
            auto held = std::make_shared<Bytes>(std::move(conn->reply));
            auto timer = std::make_shared<boost::asio::steady_timer>(_io, std::chrono::milliseconds(hold));
            timer->async_wait([this, conn, held, timer](const boost::system::error_code& ec) {
                if (ec) return;
                boost::asio::async_write(conn->socket, boost::asio::buffer(*held),
                                         [this, conn, held](const boost::system::error_code& ec2, std::size_t) {
                                             if (ec2) forget(conn);
                                         });
            });
            return read_header(conn);
        }
        if (const std::size_t keep = _cut_reply_at.exchange(0); keep != 0 && keep < conn->reply.size()) {
            conn->reply.resize(keep);
            boost::asio::async_write(conn->socket, boost::asio::buffer(conn->reply),
                                     [this, conn](const boost::system::error_code&, std::size_t) {
                                         boost::system::error_code ignored;
                                         conn->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
                                         conn->socket.close(ignored);
                                         forget(conn);
                                     });
            return;
        }
        send_reply(conn);
    }

    // Sends the connection's reply (and, while replies are duplicated, its copy a moment later),
    // then reads the next request.
    void send_reply(std::shared_ptr<Conn> conn) {
        boost::asio::async_write(conn->socket, boost::asio::buffer(conn->reply),
                                 [this, conn](const boost::system::error_code& ec, std::size_t) {
                                     if (ec) return forget(conn);
                                     if (conn->trailing_copy.empty()) return read_header(conn);
                                     // A moment later: a send of its own, not one segment with the reply.
                                     auto timer = std::make_shared<boost::asio::steady_timer>(_io, std::chrono::microseconds(_apart_us.load()));
                                     timer->async_wait([this, conn, timer](const boost::system::error_code& ec2) {
                                         if (ec2) return forget(conn);
                                         boost::asio::async_write(conn->socket, boost::asio::buffer(conn->trailing_copy),
                                                                  [this, conn](const boost::system::error_code& ec3, std::size_t) {
                                                                      conn->trailing_copy.clear();
                                                                      if (ec3) return forget(conn);
                                                                      read_header(conn);
                                                                  });
                                     });
                                 });
    }

    void forget(const std::shared_ptr<Conn>& conn) { _conns.erase(conn); }

    void close_all() {
        for (const auto& c : _conns) {
            boost::system::error_code ignored;
            c->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
            c->socket.close(ignored);
        }
        _conns.clear();
    }

    boost::asio::io_context _io;
    boost::asio::ip::tcp::acceptor _acceptor;
    // Keeps the io thread running while the server has nothing to do (gone away, say).
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _work;
    std::uint16_t _port = 0;
    std::thread _thread;
    std::set<std::shared_ptr<Conn>> _conns;
    mutable std::mutex _mutex;
    std::vector<Bytes> _requests;
    std::atomic<bool> _silent{false};
    std::atomic<bool> _close_at_request{false};
    std::atomic<bool> _take_then_close{false};
    std::atomic<int> _slow_ms{0};
    std::atomic<bool> _drop_next{false};
    std::atomic<bool> _duplicate_next{false};
    std::atomic<bool> _copy_with_next{false};
    std::atomic<bool> _duplicate_every{false};
    std::atomic<bool> _every_apart{false};
    std::atomic<int> _apart_us{300};
    std::atomic<std::size_t> _cut_reply_at{0};
    std::atomic<int> _delay_next_ms{0};
    std::atomic<int> _busy_next_ms{0};
    std::atomic<int> _answers_before_silence{-1};  // -1: no hang set
    std::atomic<int> _answers_before_gone{-1};     // -1: not going away
    std::atomic<double> _last_answer_before_silence{0};
    std::chrono::steady_clock::time_point _busy_until;  // io thread only
    std::atomic<int> _accepted{0};
    std::atomic<int> _hold_next_ms{0};
};

inline std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline void put_le16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_le32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

}  // namespace velquor::test
