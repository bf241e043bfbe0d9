#include "deploy/device_deploy_discovery.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace velquor::device_deploy {

namespace asio = boost::asio;

std::string _subnet_prefix(const std::string& ip) {
    boost::system::error_code ec;
    const auto a = asio::ip::make_address_v4(ip, ec);
    if (ec) return {};
    const auto b = a.to_bytes();
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]);
}

std::vector<std::string> _local_subnet_prefixes() {
    std::set<std::string> prefixes;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &res) == 0) {
            for (addrinfo* p = res; p; p = p->ai_next) {
                char text[INET_ADDRSTRLEN] = {};
                const auto* sa = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
                if (!::inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text)) continue;
                const std::string ip = text;
                if (ip.rfind("127.", 0) != 0) prefixes.insert(_subnet_prefix(ip));
            }
            ::freeaddrinfo(res);
        }
    }
    // Connecting a UDP socket sends nothing; it only makes the system pick the outgoing interface,
    // which the host name misses on some systems.
    try {
        asio::io_context io;
        asio::ip::udp::socket s(io, asio::ip::udp::v4());
        s.connect({asio::ip::make_address_v4("8.8.8.8"), 80});
        prefixes.insert(_subnet_prefix(s.local_endpoint().address().to_string()));
    } catch (const boost::system::system_error&) {
    }
    prefixes.erase("");
    return {prefixes.begin(), prefixes.end()};
}

void tcp_connect_probe(asio::io_context& io, const std::string& ip, int port, std::chrono::milliseconds timeout,
                       std::function<void(bool)> done) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address_v4(ip, ec);
    if (ec || port < 1 || port > 65535) {
        asio::post(io, [done = std::move(done)] { done(false); });
        return;
    }
    struct Attempt {
        explicit Attempt(asio::io_context& io) : socket(io), timer(io) {}
        asio::ip::tcp::socket socket;
        asio::steady_timer timer;
        std::function<void(bool)> done;
        bool over = false;
        void finish(bool ok) {
            if (over) return;
            over = true;
            timer.cancel();
            boost::system::error_code ignored;
            socket.close(ignored);
            done(ok);
        }
    };
    auto a = std::make_shared<Attempt>(io);
    a->done = std::move(done);
    a->timer.expires_after(timeout);
    a->timer.async_wait([a](const boost::system::error_code& e) {
        if (e != asio::error::operation_aborted) a->finish(false);
    });
    a->socket.async_connect({address, static_cast<unsigned short>(port)},
                            [a](const boost::system::error_code& e) { a->finish(!e); });
}

std::string reverse_lookup(const std::string& ip) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) return {};
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return host;
}

namespace {

// A few threads that look up names for the addresses that answered, so the connects never wait.
class LookupPool {
public:
    LookupPool(std::size_t threads, std::function<void(std::size_t)> work) : _work(std::move(work)) {
        for (std::size_t i = 0; i < threads; ++i) _threads.emplace_back([this] { run(); });
    }
    ~LookupPool() { finish(); }
    void push(std::size_t index) {
        {
            std::lock_guard lock(_mutex);
            _queue.push_back(index);
        }
        _cv.notify_one();
    }
    // Lets the queue run empty and ends the threads.
    void finish() {
        {
            std::lock_guard lock(_mutex);
            _closing = true;
        }
        _cv.notify_all();
        for (auto& t : _threads)
            if (t.joinable()) t.join();
    }

private:
    void run() {
        for (;;) {
            std::unique_lock lock(_mutex);
            _cv.wait(lock, [this] { return _closing || !_queue.empty(); });
            if (_queue.empty()) return;
            const std::size_t index = _queue.front();
            _queue.pop_front();
            lock.unlock();
            _work(index);
        }
    }

    std::function<void(std::size_t)> _work;
    std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<std::size_t> _queue;
    bool _closing = false;
    std::vector<std::thread> _threads;
};

}  // namespace

std::vector<DeviceInfo> discover_devices(int port, double timeout, int max_workers, const OnFound& on_found,
                                         const DiscoverySeams& seams) {
    const std::vector<std::string> prefixes = seams.prefixes ? seams.prefixes() : _local_subnet_prefixes();
    if (prefixes.empty()) return {};
    std::vector<std::string> addresses;
    for (const auto& prefix : prefixes)
        for (int n = 1; n <= 254; ++n) addresses.push_back(prefix + "." + std::to_string(n));

    const ConnectProbe probe = seams.probe ? seams.probe : ConnectProbe(tcp_connect_probe);
    const auto lookup = seams.reverse_lookup ? seams.reverse_lookup : std::function<std::string(const std::string&)>(reverse_lookup);
    const auto wait = std::chrono::milliseconds(static_cast<long long>(std::max(0.0, timeout) * 1000.0));

    // Each slot is written by one lookup thread and read only after they have all ended.
    std::vector<std::optional<DeviceInfo>> results(addresses.size());
    std::optional<std::exception_ptr> failure;
    std::mutex failure_mutex;
    {
        LookupPool lookups(8, [&](std::size_t i) {
            try {
                DeviceInfo info{addresses[i], lookup(addresses[i])};
                if (on_found) on_found(info);
                results[i] = std::move(info);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
        });
        asio::io_context io;
        std::size_t next = 0;
        std::function<void()> launch = [&] {
            if (next >= addresses.size()) return;
            const std::size_t i = next++;
            probe(io, addresses[i], port, wait, [&, i](bool accepted) {
                if (accepted) lookups.push(i);
                launch();
            });
        };
        const std::size_t first = std::min<std::size_t>(addresses.size(), static_cast<std::size_t>(std::max(1, max_workers)));
        for (std::size_t k = 0; k < first; ++k) launch();
        try {
            io.run();
        } catch (...) {
            lookups.finish();
            throw;
        }
    }
    if (failure) std::rethrow_exception(*failure);
    std::vector<DeviceInfo> out;
    for (auto& r : results)
        if (r) out.push_back(std::move(*r));
    return out;
}

}  // namespace velquor::device_deploy
