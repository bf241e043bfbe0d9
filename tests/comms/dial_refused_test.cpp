// A local port nobody listens on is refused by every way the drivers dial, every time.
//
// Dialing such a port over and over walks the system's source ports; when the one it picks is
// the port dialed, TCP's simultaneous open joins the socket to itself and the connect succeeds.
// A driver that took that for its device would show it connected and read its own requests back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "comms/driver_support.h"
#include "comms/drivers/modbus_driver.h"
#include "protocols/tcp_channel.h"
#include "protocols/tcp_stream.h"

using namespace velquor;
using namespace std::chrono_literals;

namespace {

bool bindable(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Leftovers of closed connections (TIME_WAIT) hold no listener: a dial to such a port is
    // refused all the same, and a busy machine has many of them.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A port inside the ephemeral range that nobody holds, of the parity the system picks outgoing
// source ports from (even), so that a run of dials meets it as its own source port.
std::uint16_t closed_ephemeral_port() {
    int low = 32768, high = 60999;
    {
        std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
        int l = 0, h = 0;
        if (in >> l >> h && l > 0 && h >= l) low = l, high = h;
    }
    low += low & 1;
    // Every even port of the range in turn, from a place of this process's own: on a busy machine
    // many are held at any moment, and a probe of the neighbours of a few bound ports can miss them all.
    const int span = (high - low) / 2 + 1;
    const int start = static_cast<int>(::getpid()) % span;
    for (int i = 0; i < span; ++i) {
        const int port = low + 2 * ((start + i) % span);
        if (port > 0 && port < 65536 && bindable(static_cast<std::uint16_t>(port))) return static_cast<std::uint16_t>(port);
    }
    return 0;
}

struct Dialer {
    const char* name;
    // True when the dial reported a connection.
    std::function<bool(std::uint16_t)> connected;
};

const Dialer kDialers[] = {
    {"TcpStream",
     [](std::uint16_t port) {
         try {
             protocols::TcpStream::connect("127.0.0.1", port, 1s);
             return true;
         } catch (const protocols::SocketError& e) {
             EXPECT_TRUE(e.refused()) << e.what();
             return false;
         }
     }},
    {"TcpChannel",
     [](std::uint16_t port) {
         try {
             protocols::TcpChannel channel;
             channel.connect("127.0.0.1", port, 1s);
             return true;
         } catch (const protocols::TransportError&) {
             return false;
         }
     }},
    {"tcp_connect_failure",
     [](std::uint16_t port) {
         const auto failure = tcp_connect_failure("127.0.0.1", port, 1000);
         if (failure) {
             EXPECT_NE(failure->find("Connection refused"), std::string::npos) << *failure;
         }
         return !failure;
     }},
    {"ModbusDriver",
     [](std::uint16_t port) {
         ModbusDriver driver;
         return driver.connect({{"mode", "tcp"}, {"host", "127.0.0.1"}, {"port", port}});
     }},
};

// A dialer by its name (in a parameterized test's name).
void PrintTo(const Dialer& dialer, std::ostream* os) { *os << dialer.name; }

// Each dialer a test of its own (each dials for a while).
struct EveryDialer : ::testing::TestWithParam<Dialer> {};

}  // namespace

TEST_P(EveryDialer, IsRefusedByAClosedLocalPortEveryTime) {
    // More dials than the range has even ports: the system's pick passes the dialed port.
    const int dials = 40000;
    {
        const Dialer& dialer = GetParam();
        SCOPED_TRACE(dialer.name);
        const std::uint16_t port = closed_ephemeral_port();
        ASSERT_NE(port, 0);
        int connected = 0;
        for (int i = 0; i < dials && connected == 0; ++i)
            if (dialer.connected(port)) connected = i + 1;
        EXPECT_EQ(connected, 0) << "dial " << connected << " to closed port " << port << " connected";
    }
}

INSTANTIATE_TEST_SUITE_P(DialRefused, EveryDialer, ::testing::ValuesIn(kDialers),
                         [](const ::testing::TestParamInfo<Dialer>& info) { return std::string(info.param.name); });
