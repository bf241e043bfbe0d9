// Figures of the byte-stream drivers, printed:
// - the CPU the raw serial driver spends on a stream at 115200 baud through a socat pty pair
//   (getrusage over 10 s; the device is a child process, so only the driver is counted),
//   target under 2 % of one core;
// - raw TCP poll cycles of 100 Process Byte addresses (one request) per second beside a bare
//   request and reply loop on the same device, target a ratio of at least 0.8;
// - how long a write takes on the caller's thread against a device that never answers (Pfeiffer
//   and raw TCP run writes as transactions bounded by the connection timeout);
// - raw serial request/response: values a second of four commands polled every 10 ms from a
//   healthy instrument (no copies, nothing late) that answers at once, and one that answers each
//   command 30 ms late; the same with four commands that all answer alike (a bank of channels
//   reading the same), whose replies each look like the one before. Run beside the build it is
//   compared with (`--serial-poll` runs only this).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "comms/drivers/pfeiffer_asi35_driver.h"
#include "comms/drivers/raw_serial_driver.h"
#include "comms/drivers/raw_tcp_driver.h"
#include "peers/byte_buffer_server.h"
#include "peers/pty_pair.h"
#include "peers/text_line_device.h"
#include "protocols/tcp_stream.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace std::chrono_literals;

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void serial_stream() {
    test::TempDir dir;
    test::PtyPair pty(dir.path());
    std::atomic<std::int64_t> lines{0};
    RawSerialDriver driver;
    driver.subscribe("SER:RX", [&](const Json&) { lines.fetch_add(1); });
    if (!driver.connect({{"port", pty.port()}, {"baudrate", 115200}, {"mode", "streaming"}, {"timeout", 1.0}})) {
        std::printf("serial stream: connect failed: %s\n", driver.last_error().c_str());
        return;
    }
    driver.start_polling({"SER:RX"}, 1000);
    constexpr double seconds = 10.0;
    // 115200 baud, 10 bits a byte: 11520 bytes/s, sent every 10 ms. Built before the fork: the
    // child allocates nothing.
    const std::string line = "12.5 kg\r";
    std::string chunk;
    while (chunk.size() < 115) chunk += line;
    const pid_t child = fork();
    if (child == 0) {
        const auto start = std::chrono::steady_clock::now();
        std::int64_t sent = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
            const double due = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 11520.0;
            if (static_cast<double>(sent) < due) {
                pty.send(chunk);
                sent += static_cast<std::int64_t>(chunk.size());
            }
            std::this_thread::sleep_for(10ms);
        }
        _exit(0);
    }
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(child, &status, 0);
    std::this_thread::sleep_for(200ms);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    driver.disconnect();
    std::printf("raw serial streaming at 115200 baud: %lld lines in %.1f s, CPU %.3f s = %.2f %% of one core (target < 2 %%)\n",
                static_cast<long long>(lines.load()), wall, cpu, 100.0 * cpu / wall);
}

void tcp_cycles() {
    test::ByteBufferServer server;
    std::vector<std::string> tags;
    for (int i = 0; i < 100; ++i) tags.push_back("PB:" + std::to_string(i * 4) + ":4:REAL");
    constexpr std::uint16_t span = 400;

    auto bare = protocols::TcpStream::connect("127.0.0.1", server.port(), 2s);
    const char req[5] = {'R', 0, 0, static_cast<char>(span >> 8), static_cast<char>(span & 0xFF)};
    char buf[2 + span];
    auto bare_rate = [&] {
        std::int64_t n = 0;
        const auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < 1s) {
            bare->send_all(req, sizeof req, 2s);
            std::size_t have = 0;
            while (have < sizeof buf) have += bare->receive_some(buf + have, sizeof buf - have, 2s).value_or(0);
            ++n;
        }
        return static_cast<double>(n) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    // Rounds taken in turn, the best of each side: other load on the machine hits both alike.
    double bare_best = 0, driver_rate = 0;
    RawTcpDriver driver;
    std::atomic<std::int64_t> cycles{0};
    std::atomic<double> sink{0};
    for (const auto& t : tags) driver.subscribe(t, [&](const Json& v) { sink.store(v.get<double>(), std::memory_order_relaxed); });
    driver.subscribe(tags.back(), [&](const Json&) { cycles.fetch_add(1); });
    driver.connect({{"host", "127.0.0.1"}, {"port", server.port()}, {"timeout", 2.0}});
    for (int round = 0; round < 3; ++round) {
        bare_best = std::max(bare_best, bare_rate());
        driver.start_polling(tags, 0);
        std::this_thread::sleep_for(100ms);
        const auto c0 = cycles.load();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(2s);
        driver_rate = std::max(driver_rate, static_cast<double>(cycles.load() - c0) /
                                                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        driver.stop_polling();
        std::this_thread::sleep_for(50ms);
    }
    driver.disconnect();
    std::printf("raw TCP: %.0f cycles/s of 100 PB addresses, bare request and reply %.0f/s, ratio %.2f (target >= 0.8)\n",
                driver_rate, bare_best, driver_rate / bare_best);
}

void silent_writes() {
    protocols::TcpListener silent("127.0.0.1", 0, 8);
    std::vector<std::shared_ptr<protocols::TcpStream>> held;
    std::atomic<bool> run{true};
    std::thread acceptor([&] {
        while (run)
            if (auto s = silent.accept(100ms)) held.push_back(s);
    });
    auto time_write = [](BaseDriver& d, const std::string& tag) {
        const auto t0 = std::chrono::steady_clock::now();
        d.write_tag(tag, 1);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    PfeifferASI35Driver asi;
    asi.connect({{"host", "127.0.0.1"}, {"port", silent.port()}, {"timeout", 0.5}});
    const double asi_s = time_write(asi, "ASI:=SP");
    RawTcpDriver tcp;
    tcp.connect({{"host", "127.0.0.1"}, {"port", silent.port()}, {"timeout", 0.5}});
    const double tcp_s = time_write(tcp, "PB:0:2:INT");
    const double tcp_bit_s = time_write(tcp, "PB:4:1:BOOL:3");
    asi.disconnect();
    tcp.disconnect();
    run = false;
    acceptor.join();
    std::printf("write against a silent device (timeout 0.5 s), on the caller's thread: Pfeiffer %.3f s, raw TCP %.3f s, "
                "raw TCP bit write %.3f s\n",
                asi_s, tcp_s, tcp_bit_s);
}

void serial_poll(int answer_ms, bool alike = false) {
    test::TempDir dir;
    test::TextLineDevice line(dir.path());
    line.slow_ms = answer_ms;
    line.same_answer = alike;
    const std::vector<std::string> tags = {"SER:R1?", "SER:R2?", "SER:R3?", "SER:R4?"};
    std::atomic<std::int64_t> values{0};
    RawSerialDriver driver;
    for (const auto& tag : tags) driver.subscribe(tag, [&](const Json&) { values.fetch_add(1); });
    if (!driver.connect({{"port", line.port()}, {"baudrate", 115200}, {"timeout", 0.5}, {"terminator", "CR"}})) {
        std::printf("serial poll: connect failed: %s\n", driver.last_error().c_str());
        return;
    }
    driver.start_polling(tags, 10);
    std::this_thread::sleep_for(1s);
    constexpr double seconds = 5.0;
    const std::int64_t before = values.load();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::int64_t got = values.load() - before;
    driver.disconnect();
    std::printf("raw serial polling 4 commands%s every 10 ms, each answered %d ms late: %.1f values a second\n",
                alike ? " that answer alike" : "", answer_ms, static_cast<double>(got) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--serial-poll") {
        serial_poll(0);
        serial_poll(30);
        serial_poll(0, true);
        serial_poll(30, true);
        return 0;
    }
    tcp_cycles();
    if (argc > 1 && std::string(argv[1]) == "--tcp-only") return 0;
    silent_writes();
    serial_stream();
    return 0;
}
