#pragma once
// Stands between an S7 client and a CPU (a snap7 server, tests/peers/s7_server.h) on 127.0.0.1 and
// keeps every read and write request that passes, item by item, as the CPU receives it: the
// server tells a request of several items as several accesses, so only the link shows how many
// requests went. Each request can also be held back `late_ms` before it goes on (a slow CPU).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace velquor::test {

class S7RequestTap {
public:
    struct Item {
        int transport = 0;  // 0x01 BIT, 0x02 BYTE, ...
        int db = 0;
        int bit_address = 0;  // byte * 8 + bit
        int length = 0;       // elements of the transport size
    };
    struct Request {
        int function = 0;  // 0x04 read, 0x05 write
        std::vector<Item> items;
        std::chrono::steady_clock::time_point at;
    };

    explicit S7RequestTap(int cpu_port) : _cpu_port(cpu_port) {
        const LoopbackListener listener = listen_on_loopback();
        _fd = listener.fd;
        _port = listener.port;
        _acceptor = std::thread([this] { accept_loop(); });
    }
    ~S7RequestTap() {
        _stop = true;
        _acceptor.join();
        for (auto& t : _threads) t.join();
        ::close(_fd);
    }
    S7RequestTap(const S7RequestTap&) = delete;
    S7RequestTap& operator=(const S7RequestTap&) = delete;

    int port() const { return _port; }
    std::atomic<int> late_ms{0};

    std::vector<Request> requests() const {
        std::lock_guard lock(_mutex);
        return _requests;
    }
    int count(int function) const {
        int n = 0;
        for (const Request& r : requests()) n += r.function == function;
        return n;
    }

private:
    static bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    static bool send_all(int fd, const std::uint8_t* b, std::size_t n) {
        while (n > 0) {
            const ssize_t r = ::send(fd, b, n, MSG_NOSIGNAL);
            if (r <= 0) return false;
            b += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }

    void accept_loop() {
        while (!_stop) {
            if (!readable(_fd, 50)) continue;
            const int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int cpu = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(_cpu_port));
            if (::connect(cpu, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(cpu);
                ::close(client);
                continue;
            }
            const int on = 1;
            ::setsockopt(cpu, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            _threads.emplace_back([this, client, cpu] {
                serve(client, cpu);
                ::close(cpu);
                ::close(client);
            });
        }
    }

    // Whole telegrams from the client go on one by one, each noted (and held back) first; what
    // the CPU sends goes back as it comes.
    void serve(int client, int cpu) {
        std::vector<std::uint8_t> pending;
        std::uint8_t buf[8192];
        while (!_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {cpu, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[1].revents) {
                const ssize_t r = ::recv(cpu, buf, sizeof buf, 0);
                if (r <= 0 || !send_all(client, buf, static_cast<std::size_t>(r))) return;
            }
            if (p[0].revents) {
                const ssize_t r = ::recv(client, buf, sizeof buf, 0);
                if (r <= 0) return;
                pending.insert(pending.end(), buf, buf + r);
                while (pending.size() >= 4) {
                    const std::size_t len = static_cast<std::size_t>(pending[2]) << 8 | pending[3];
                    if (len < 4 || pending.size() < len) break;
                    const std::vector<std::uint8_t> telegram(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(len));
                    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(len));
                    if (note(telegram)) {
                        if (const int late = late_ms.load(); late > 0) std::this_thread::sleep_for(std::chrono::milliseconds(late));
                    }
                    if (!send_all(cpu, telegram.data(), telegram.size())) return;
                }
            }
        }
    }

    // True for a read or write request.
    bool note(const std::vector<std::uint8_t>& t) {
        // TPKT (4), COTP data (3), then the S7 job: header 10 bytes, function, item count, items.
        if (t.size() < 7 + 12 || t[5] != 0xF0 || t[7] != 0x32 || t[8] != 0x01) return false;
        const std::uint8_t* s7 = t.data() + 7;
        const std::size_t size = t.size() - 7;
        const int function = s7[10];
        if (function != 0x04 && function != 0x05) return false;
        Request r{function, {}, std::chrono::steady_clock::now()};
        const int n = s7[11];
        for (int i = 0; i < n && 12 + 12 * static_cast<std::size_t>(i + 1) <= size; ++i) {
            const std::uint8_t* it = s7 + 12 + 12 * i;
            r.items.push_back(Item{it[3], it[6] << 8 | it[7], it[9] << 16 | it[10] << 8 | it[11], it[4] << 8 | it[5]});
        }
        std::lock_guard lock(_mutex);
        _requests.push_back(std::move(r));
        return true;
    }

    int _cpu_port;
    int _fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    mutable std::mutex _mutex;
    std::vector<Request> _requests;
    std::thread _acceptor;
    std::vector<std::thread> _threads;
};

}  // namespace velquor::test
