/*
 * Finds a bindable loopback port with a throwaway socket, and polls an address until a TCP
 * connection to it succeeds.
 */
#include "backend/launcher.h"

#include <chrono>
#include <thread>

#include <boost/asio.hpp>

#include "backend/api.h"

namespace velquor::backend {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::uint16_t pick_port(std::uint16_t preferred) {
    // Port 0 lets the system choose: if 8000 is taken, the second pass binds a free port and reads
    // its number back.
    for (const std::uint16_t candidate : {preferred, std::uint16_t(0)}) {
        asio::io_context io;
        tcp::socket probe(io);
        boost::system::error_code ec;
        probe.open(tcp::v4(), ec);
        if (ec) continue;
        probe.bind({asio::ip::make_address(HOST), candidate}, ec);
        if (!ec) {
            const auto port = probe.local_endpoint(ec).port();
            // Released here so that the server can bind the port itself.
            probe.close(ec);
            if (port != 0) return port;
        }
        probe.close(ec);
    }
    return preferred;
}

bool wait_for_server(const std::string& host, std::uint16_t port, double timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    const tcp::endpoint ep{asio::ip::make_address(host), port};
    // Checked only between attempts, so a zero timeout returns false without connecting.
    while (std::chrono::steady_clock::now() < deadline) {
        asio::io_context io;
        tcp::socket s(io);
        // Stays an error if the 500 ms run ends before the handler is called.
        boost::system::error_code result = asio::error::would_block;
        s.async_connect(ep, [&](const boost::system::error_code& ec) { result = ec; });
        io.run_for(std::chrono::milliseconds(500));
        boost::system::error_code ignored;
        s.close(ignored);
        if (!result) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

}  // namespace velquor::backend
