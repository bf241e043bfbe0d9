#pragma once
// The one place that hands out fixed TCP ports on 127.0.0.1 to the tests and their peers.
//
// A port is taken from below the kernel's ephemeral range, so no socket bound to port 0 and no
// outgoing connection of any program is given it; and it is held by a lock file in one folder that
// every test process of the machine consults, for the rest of the process. A peer stopped and
// started again on its port therefore finds it free, however many tests run beside it.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace velquor::test {

namespace port_detail {

inline constexpr const char* kLockFolder = "/tmp/velquor-test-ports";

// The first port of the kernel's ephemeral range (32768 on Linux by default).
inline int ephemeral_low() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    if (in >> low >> high && low > 0) return low;
    return 32768;
}

// True when nothing holds `port` on 127.0.0.1, TIME_WAIT leftovers included.
inline bool bindable(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

struct Held {
    std::mutex m;
    std::vector<int> lock_fds;  // never closed: the lock ends with the process
    unsigned next = 0;
};
inline Held& held() {
    static Held h;
    return h;
}

}  // namespace port_detail

// A port on 127.0.0.1 that nothing listens on and that no other test process is given while this
// one runs. Throws std::runtime_error when none is left.
inline int free_loopback_port() {
    using namespace port_detail;
    const int high = ephemeral_low() - 1;
    const int low = high - 12000 < 1024 ? 1024 : high - 12000;
    const int span = high - low + 1;
    if (span <= 0) throw std::runtime_error("no port range below the ephemeral ports");
    ::mkdir(kLockFolder, 01777);
    ::chmod(kLockFolder, 01777);  // the umask narrowed it; processes of other users share it
    Held& h = held();
    std::lock_guard lock(h.m);
    // Processes side by side start their search at different places, so they rarely meet.
    const unsigned start = static_cast<unsigned>(::getpid()) * 7919u + h.next;
    for (int i = 0; i < span; ++i) {
        const int port = low + static_cast<int>((start + static_cast<unsigned>(i)) % static_cast<unsigned>(span));
        const std::string path = std::string(kLockFolder) + "/" + std::to_string(port);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !bindable(port)) {
            ::close(fd);
            continue;
        }
        h.lock_fds.push_back(fd);
        h.next += static_cast<unsigned>(i) + 1;
        return port;
    }
    throw std::runtime_error("no free port on 127.0.0.1 below " + std::to_string(high + 1));
}

}  // namespace velquor::test
