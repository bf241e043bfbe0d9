#pragma once
// Finds the panels on this PC's own /24 networks: every address that accepts a TCP connection on
// the SSH port, with the name a reverse lookup gives it. Connects run asynchronously on one
// thread, a bounded number at a time; name lookups run on a few threads of their own so that a
// slow resolver never holds up the probes. Qt-free.
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velquor::device_deploy {

struct DeviceInfo {
    std::string ip;
    std::string hostname;  // empty when the reverse lookup found none
    bool operator==(const DeviceInfo&) const = default;
};

// Called once per device found, on a lookup thread, several at once: must be thread-safe.
using OnFound = std::function<void(const DeviceInfo&)>;

// Starts one connection attempt on `io` and calls `done` there with whether it was accepted
// within `timeout`. The real one closes the connection at once, sending nothing.
using ConnectProbe = std::function<void(boost::asio::io_context& io, const std::string& ip, int port,
                                        std::chrono::milliseconds timeout, std::function<void(bool)> done)>;

// Seams for tests and benchmarks; empty members mean the system's own.
struct DiscoverySeams {
    std::function<std::vector<std::string>()> prefixes;
    ConnectProbe probe;
    std::function<std::string(const std::string& ip)> reverse_lookup;
};

// The first three octets of an IPv4 address ("192.168.1.50" -> "192.168.1"); empty for others.
std::string _subnet_prefix(const std::string& ip);
// The distinct /24 prefixes of this PC in text order: its host name's IPv4 addresses (loopback
// left out) and the address of the default-route interface. A source that fails adds nothing.
std::vector<std::string> _local_subnet_prefixes();

void tcp_connect_probe(boost::asio::io_context& io, const std::string& ip, int port, std::chrono::milliseconds timeout,
                       std::function<void(bool)> done);
// The primary name of an address, empty when it has none.
std::string reverse_lookup(const std::string& ip);

// Probes .1 to .254 of every prefix, at most `max_workers` at once, and returns the devices in
// address order once every probe and every `on_found` call has ended.
std::vector<DeviceInfo> discover_devices(int port = 22, double timeout = 0.3, int max_workers = 150,
                                         const OnFound& on_found = {}, const DiscoverySeams& seams = {});

}  // namespace velquor::device_deploy
