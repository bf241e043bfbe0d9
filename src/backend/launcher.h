#pragma once
// The parts of the label program's start-up that need no GUI: choosing the port and waiting for
// the server to answer.
#include <cstdint>
#include <string>

namespace velquor::backend {

inline constexpr std::uint16_t PREFERRED_PORT = 8010;

// `preferred` when a probe socket can bind it on 127.0.0.1, else a port the system gives; when
// both probes fail, `preferred`. The probe is closed before returning, so a running instance
// that holds the port is never shared: this launch gets a port (and a server) of its own.
std::uint16_t pick_port(std::uint16_t preferred = PREFERRED_PORT);

// True once a TCP connection to host:port succeeds (each try bounded by 0.5 s, 0.2 s apart);
// false when `timeout` seconds have passed.
bool wait_for_server(const std::string& host, std::uint16_t port, double timeout = 10);

}  // namespace velquor::backend
