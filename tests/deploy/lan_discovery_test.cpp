// Finding panels on the PC's networks; every probe is either simulated or goes to 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "deploy/device_deploy_discovery.h"

namespace velquor::device_deploy {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// A port on 127.0.0.1 that accepts connections (the kernel completes them without an accept call).
struct Listener {
    // Port 0 lets the kernel choose a free port, which port() reads back; this constructor also
    // binds and listens.
    Listener() : acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0}) {}
    int port() const { return acceptor.local_endpoint().port(); }
    // Has to stay declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
};

// Addresses in `answering` are really connected to, at 127.0.0.1:`port`; every other one
// "times out" after `timeout` without leaving the process. Counts the attempts in flight.
struct FakeNetwork {
    // The tests fill this struct by position, addresses first and port second, so the order of
    // these two fields matters.
    std::set<std::string> answering;
    int port = 0;
    // Plain integers without a lock: the counts hold only while probes and their completions run
    // on one thread.
    int in_flight = 0;
    int most_in_flight = 0;
    int probes = 0;
    // The returned function captures this, so the FakeNetwork must stay in place until discovery
    // has ended.
    ConnectProbe probe() {
        return [this](asio::io_context& io, const std::string& ip, int, std::chrono::milliseconds timeout,
                      std::function<void(bool)> done) {
            ++probes;
            most_in_flight = std::max(most_in_flight, ++in_flight);
            // The count drops before done runs, because done may start the next probe; the other
            // way round, a limit of 20 could show up as 21.
            auto finish = [this, done = std::move(done)](bool ok) {
                --in_flight;
                done(ok);
            };
            if (answering.count(ip)) {
                tcp_connect_probe(io, "127.0.0.1", port, timeout, std::move(finish));
                return;
            }
            auto timer = std::make_shared<asio::steady_timer>(io, timeout);
            // The handler holds the timer's shared pointer; without it the timer would be
            // destroyed on return and its wait cancelled at once.
            timer->async_wait([timer, finish](const boost::system::error_code&) { finish(false); });
        };
    }
};

TEST(LanDiscovery, FindsAnsweringAddressesInAddressOrder) {
    Listener listener;
    FakeNetwork net{{"10.0.0.7", "10.0.0.3", "192.168.1.20", "192.168.1.254"}, listener.port()};
    DiscoverySeams seams;
    seams.prefixes = [] { return std::vector<std::string>{"10.0.0", "192.168.1"}; };
    seams.probe = net.probe();
    seams.reverse_lookup = [](const std::string& ip) { return ip == "10.0.0.7" ? std::string("panel-7.plant") : ""; };
    // The lock allows reports from another thread, and the unordered match below accepts them in
    // whatever order they come.
    std::mutex m;
    std::vector<DeviceInfo> reported;
    const auto found = discover_devices(22, 0.01, 20, [&](const DeviceInfo& d) {
        std::lock_guard lock(m);
        reported.push_back(d);
    }, seams);
    const std::vector<DeviceInfo> expected = {
        {"10.0.0.3", ""}, {"10.0.0.7", "panel-7.plant"}, {"192.168.1.20", ""}, {"192.168.1.254", ""}};
    EXPECT_EQ(found, expected);
    EXPECT_THAT(reported, UnorderedElementsAreArray(expected));
    // Two prefixes with 254 host addresses each: 2 * 254 = 508.
    EXPECT_EQ(net.probes, 508);
    // Exactly 20 shows both that the limit holds and that it is fully used.
    EXPECT_EQ(net.most_in_flight, 20);
}

TEST(LanDiscovery, LoopbackWithAListenerIsLocalhost) {
    Listener listener;
    FakeNetwork net{{"127.0.0.1"}, listener.port()};
    DiscoverySeams seams;
    seams.prefixes = [] { return std::vector<std::string>{"127.0.0"}; };
    seams.probe = net.probe();
    // The test supplies no reverse_lookup, so "localhost" does not come from a name it provided.
    // The empty report callback must be accepted too.
    EXPECT_THAT(discover_devices(22, 0.01, 150, {}, seams), ElementsAre(DeviceInfo{"127.0.0.1", "localhost"}));
}

TEST(LanDiscovery, ARefusedOrSilentAddressIsNoDevice) {
    int port = 0;
    {
        Listener closed;
        port = closed.port();
    }
    FakeNetwork net{{"10.1.2.3"}, port};
    DiscoverySeams seams;
    seams.prefixes = [] { return std::vector<std::string>{"10.1.2"}; };
    seams.probe = net.probe();
    // Offers a name for every address, so a name alone must not turn a failed probe into a device.
    seams.reverse_lookup = [](const std::string&) { return std::string("never"); };
    EXPECT_THAT(discover_devices(22, 0.01, 150, {}, seams), IsEmpty());
}

TEST(LanDiscovery, NoPrefixesNoProbes) {
    FakeNetwork net;
    DiscoverySeams seams;
    seams.prefixes = [] { return std::vector<std::string>{}; };
    seams.probe = net.probe();
    bool called = false;
    EXPECT_THAT(discover_devices(22, 0.3, 150, [&](const DeviceInfo&) { called = true; }, seams), IsEmpty());
    EXPECT_EQ(net.probes, 0);
    EXPECT_FALSE(called);
}

TEST(LanDiscovery, AnErrorInALookupReachesTheCaller) {
    Listener listener;
    FakeNetwork net{{"10.0.0.1"}, listener.port()};
    DiscoverySeams seams;
    seams.prefixes = [] { return std::vector<std::string>{"10.0.0"}; };
    seams.probe = net.probe();
    // The return type is spelled out because a lambda that only throws would deduce void and not
    // fit the seam.
    seams.reverse_lookup = [](const std::string&) -> std::string { throw std::logic_error("resolver broke"); };
    EXPECT_THROW(discover_devices(22, 0.01, 150, {}, seams), std::logic_error);
}

TEST(LanDiscovery, SubnetPrefixIgnoresTheNetmask) {
    const std::map<std::string, std::string> cases = {
        {"192.168.1.50", "192.168.1"}, {"10.0.5.7", "10.0.5"}, {"fe80::1", ""}, {"not an address", ""}, {"", ""}};
    for (const auto& [ip, prefix] : cases) EXPECT_EQ(_subnet_prefix(ip), prefix) << ip;
}

}  // namespace
}  // namespace velquor::device_deploy
