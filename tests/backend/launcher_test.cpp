// Choosing the program's port and waiting for its server.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include <boost/asio.hpp>

#include "backend/api.h"
#include "backend/launcher.h"
#include "support/free_port.h"

using namespace velquor::backend;
namespace asio = boost::asio;

namespace {

// Port selection, the wait for a listening server and the page address are tested with real
// loopback sockets. Free ports come from this helper, which reserves nothing for the caller, so
// each test uses its port at once.
std::uint16_t free_port() { return static_cast<std::uint16_t>(velquor::test::free_loopback_port()); }

}  // namespace

TEST(VornelLauncher, PreferredPortWhenFreeElseAnyOther) {
    const std::uint16_t preferred = free_port();
    EXPECT_EQ(pick_port(preferred), preferred);
    asio::io_context io;
    // Keeping this acceptor open makes the preferred port busy for the second pick.
    asio::ip::tcp::acceptor held(io, {asio::ip::make_address("127.0.0.1"), preferred});
    const std::uint16_t other = pick_port(preferred);
    EXPECT_NE(other, preferred);
    EXPECT_NE(other, 0);
    // The probe is closed again: the port can be bound.
    asio::ip::tcp::acceptor again(io, {asio::ip::make_address("127.0.0.1"), other});
}

TEST(VornelLauncher, WaitForServer) {
    asio::io_context io;
    asio::ip::tcp::acceptor listening(io, {asio::ip::make_address("127.0.0.1"), 0});
    // No accept is needed: the system completes the connection from the listen backlog.
    EXPECT_TRUE(wait_for_server(HOST, listening.local_endpoint().port(), 2));
    const std::uint16_t nobody = free_port();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_server(HOST, nobody, 1));
    const auto took = std::chrono::steady_clock::now() - t0;
    // With a limit of 1 second, the wait must use nearly all of it yet end before 1.9 seconds.
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::milliseconds(1900));
}

TEST(VornelLauncher, PageAddressCarriesPortStartAndToken) {
    const std::string token = new_api_token();
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(token, new_api_token());
    // The token follows the #, a part browsers do not send to the server.
    EXPECT_EQ(ui_url(8010, 1700000000, "abc"), "http://127.0.0.1:8010/ui/?v=1700000000#token=abc");
}
