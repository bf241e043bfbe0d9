#pragma once
// A label printer's raw port on 127.0.0.1: accepts connections on a port the system assigns and
// records every byte each connection sent until it closed. With `stalled` it accepts but never
// reads, like a printer whose buffer is full.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace velquor::test {

class PrinterPeer {
public:
    explicit PrinterPeer(bool stalled = false)
        : _stalled(stalled), _acceptor(_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        _port = _acceptor.local_endpoint().port();
        if (stalled) {
            // A small receive buffer, so the sender's data backs up quickly.
            boost::system::error_code ignored;
            _acceptor.set_option(boost::asio::socket_base::receive_buffer_size(4096), ignored);
        }
        accept();
        _thread = std::thread([this] { _io.run(); });
    }
    ~PrinterPeer() {
        boost::asio::post(_io, [this] {
            boost::system::error_code ec;
            _acceptor.close(ec);
            for (auto& c : _open) c->socket.close(ec);
            _io.stop();
        });
        _thread.join();
    }
    PrinterPeer(const PrinterPeer&) = delete;
    PrinterPeer& operator=(const PrinterPeer&) = delete;

    std::uint16_t port() const { return _port; }
    int connections() const { return _accepted; }

    // The jobs of the connections that have closed, in order.
    std::vector<std::string> jobs() const {
        std::lock_guard lock(_m);
        return _jobs;
    }
    // Waits for `n` finished jobs, up to 30 s: far beyond any print's own time-out, so that only
    // a job that never comes ends the wait.
    std::vector<std::string> wait_jobs(std::size_t n) const {
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard lock(_m);
                if (_jobs.size() >= n) return _jobs;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return jobs();
    }

private:
    struct Conn {
        explicit Conn(boost::asio::io_context& io) : socket(io) {}
        boost::asio::ip::tcp::socket socket;
        std::array<char, 65536> buf{};
        std::string data;
    };

    void accept() {
        auto c = std::make_shared<Conn>(_io);
        _acceptor.async_accept(c->socket, [this, c](const boost::system::error_code& ec) {
            if (ec) return;
            ++_accepted;
            _open.push_back(c);
            if (!_stalled) read(c);
            accept();
        });
    }

    void read(std::shared_ptr<Conn> c) {
        c->socket.async_read_some(boost::asio::buffer(c->buf), [this, c](const boost::system::error_code& ec, std::size_t n) {
            c->data.append(c->buf.data(), n);
            if (ec) {
                std::lock_guard lock(_m);
                _jobs.push_back(c->data);
                return;
            }
            read(c);
        });
    }

    bool _stalled;
    boost::asio::io_context _io;
    boost::asio::ip::tcp::acceptor _acceptor;
    std::uint16_t _port = 0;
    std::thread _thread;
    std::vector<std::shared_ptr<Conn>> _open;
    mutable std::mutex _m;
    std::vector<std::string> _jobs;
    std::atomic<int> _accepted{0};
};

}  // namespace velquor::test
