#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "comms/drivers/ascii_tcp_driver.h"
#include "comms/drivers/ascii_tcp_test_support.h"
#include "comms/comms_test_support.h"

using namespace velquor;
using namespace velquor::test;
using namespace std::chrono_literals;

namespace {

struct WriteCase {
    std::string address;
    Json value;
    std::string sent;   // bytes on the wire, without the terminator; empty: nothing
    std::string error;  // a part of the last error it leaves; empty: none
};

const std::vector<WriteCase> WRITE_CASES = {
    {"ATCP:TX", 2.0, "2.0", ""},
    {"ATCP:TX", true, "True", ""},
    {"tx", 7, "7", ""},
    {"Tx", "hello world", "hello world", ""},
    {"ATCP:TX", "", "", ""},
    {"ATCP:TX", "caf\xC3\xA9", "caf?", ""},
    {"ATCP:TX", "A\nB", "A\nB", ""},  // raw by intent: only the terminator is refused
    {"ATCP:TX", "A\rB", "", "write 'A\\rB': holds the line terminator -- not sent"},
    {"ATCP:LON|LOFF", true, "LON", ""},
    {"ATCP:LON|LOFF", false, "LOFF", ""},
    {"ATCP: LON | LOFF ", 1, "LON", ""},
    {"ATCP:LON|", false, "", ""},
    {"ATCP:|LOFF", true, "", ""},
    {"ATCP:LON", 1, "LON", ""},
    {"ATCP:LON", 0, "", ""},
    {"ATCP:LON", "", "", ""},
    {"ATCP:LON", nullptr, "", ""},
    {"ATCP:TRIGGER ON", "yes", "TRIGGER ON", ""},
    {"ATCP:BLOAD,{:02d}", 1, "BLOAD,01", ""},
    {"ATCP:BLOAD,{:02d}", 0, "BLOAD,00", ""},
    {"ATCP:BLOAD,{:02d}", 2.0, "BLOAD,02", ""},
    {"ATCP:BLOAD,{:02d}", " 3 ", "BLOAD,03", ""},
    {"ATCP:BLOAD,{:02d}", true, "BLOAD,01", ""},
    {"ATCP:BLOAD,{:02d}", "x", "", "write 'BLOAD,{:02d}': can't format value 'x' ("},
    {"ATCP:BLOAD,{:02d}", 2.5, "", "write 'BLOAD,{:02d}': can't format value 2.5 ("},
    {"ATCP:BLOAD,{:02d}", nullptr, "", ""},
    {"ATCP:SP{:.1f}", "12", "SP12.0", ""},
    {"ATCP:SAY {}", "Gr\xC3\xBC\xC3\x9F" "e", "SAY Gr??e", ""},
    {"ATCP:SAY {}", true, "SAY True", ""},
    {"ATCP:SAY {}", "A\rLOFF", "", "write 'SAY A\\rLOFF': holds a control character -- not sent"},
    {"ATCP:SAY {}", "A\nB", "", "holds a control character"},
    {"ATCP:SAY {}", "it's", "SAY it's", ""},
    {"ATCP:SAY {}", "it's\x01", "", "write \"SAY it's\\x01\": holds a control character"},
    {"ATCP:SET{1}", 5, "", "can't format value 5 (Replacement index 1"},
    {"ATCP:SET{name}", 5, "", "can't format value 5 ('name')"},
    {"ATCP:SET{0.__class__}", 5, "", "can't format value 5 ("},
    {"ATCP:{{}}{}|X", 4, "{}4|X", ""},  // a template with a bar is filled, not split
    {"ATCP:RX", "x", "", ""},
    {"ATCP:rx_count", 1, "", ""},
    {"LINK", true, "", ""},
    {"ATCP:CMD_RX", "x", "", ""},
};

}  // namespace

// Each form, written on a Client-mode data socket: what reaches the device and what is reported.
// A marker write after each case shows that nothing else was sent.
TEST(AsciiTcpWrite, FormsSendWhatTheTableSays) {
    ListeningDevice device;
    AsciiTcpDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", device.port()}, {"terminator", "CR"}}))
        << driver.last_error();
    ASSERT_TRUE(wait_until([&] { return device.connections() == 1; }));
    std::size_t seen = 0;
    int marker = 0;
    for (const WriteCase& c : WRITE_CASES) {
        SCOPED_TRACE(c.address + " <- " + c.value.dump());
        const std::string before = driver.last_error();
        driver.write_tag(c.address, c.value);
        const std::string after = driver.last_error();
        const std::string end = "END" + std::to_string(++marker) + "\r";
        driver.write_tag("ATCP:TX", "END" + std::to_string(marker));
        ASSERT_TRUE(wait_until([&] { return device.received().size() >= seen + end.size() &&
                                            device.received().find(end, seen) != std::string::npos; }));
        const std::string got = device.received();
        const std::size_t at = got.find(end, seen);
        EXPECT_EQ(got.substr(seen, at - seen), c.sent.empty() ? "" : c.sent + "\r");
        seen = at + end.size();
        if (c.error.empty()) EXPECT_EQ(after, before);
        else EXPECT_NE(after.find(c.error), std::string::npos) << after;
    }
}

TEST(AsciiTcpWrite, ReadOnlyWritesPrintAndSendNothing) {
    ListeningDevice device;
    AsciiTcpDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", device.port()}}));
    ::testing::internal::CaptureStdout();
    driver.write_tag("ATCP:RX_COUNT", 5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[AsciiTCP] write_tag ATCP:RX_COUNT: read-only, ignoring.\n");
}

TEST(AsciiTcpWrite, FormsGoToTheCommandPortWithTheirHold) {
    // Pairs latch and release, everything else is idle: an OFF releases the connection shortly
    // after itself, an ON keeps it.
    ListeningDevice device;
    AsciiTcpDriver driver;
    const Json settings = {{"host", "127.0.0.1"}, {"port", free_tcp_port()}, {"mode", "server"},
                           {"command_port", device.port()}, {"terminator", "LF"}};
    ASSERT_TRUE(driver.connect(settings)) << driver.last_error();
    driver.write_tag("ATCP:{{}}{}|X", 0);  // a templated pair written false: releases
    ASSERT_TRUE(wait_until([&] { return device.closed(0); }, 2000ms));
    EXPECT_EQ(device.received(0), "{}0|X\n");
    driver.write_tag("ATCP:BLOAD,{:02d}", 7);  // idle: still open a while later
    ASSERT_TRUE(wait_until([&] { return device.connections() == 2 && device.received(1) == "BLOAD,07\n"; }));
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(device.closed(1));
    driver.write_tag("ATCP:TX", "caf\xC3\xA9");
    ASSERT_TRUE(wait_until([&] { return device.received(1) == "BLOAD,07\ncaf?\n"; }));
}

// The reader has closed its link, and the driver's reader thread (held here in a subscriber) has
// not yet read the close: a line sent now would never reach the reader, so it is not sent. The
// write is refused for the link down, the device is shown down at once, and the link is dialed
// again once the reader thread is free.
TEST(AsciiTcpWrite, ALineAfterTheReaderClosedItsLinkIsRefusedNotReportedWritten) {
    ListeningDevice device;
    AsciiTcpDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", device.port()}, {"terminator", "CR"}}));
    ASSERT_TRUE(wait_until([&] { return device.connections() == 1; }));
    std::atomic<bool> held{false}, release{false};
    driver.subscribe("ATCP:RX", [&](const Json&) {
        held = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    driver.start_polling({"ATCP:RX"}, 100);
    ASSERT_TRUE(device.try_send("CODE-1\r"));
    ASSERT_TRUE(wait_until([&] { return held.load(); }));
    device.drop();
    std::this_thread::sleep_for(50ms);
    const auto failure = driver.write_checked("ATCP:TX", "TRIGGER");
    const bool shown_down = !driver.is_connected();
    release = true;
    EXPECT_EQ(failure, std::optional<std::string>(write_refused_link_down("ATCP:TX")));
    EXPECT_TRUE(shown_down);
    EXPECT_EQ(device.received(0).find("TRIGGER"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return device.connections() == 2 && driver.is_connected(); }));
    driver.disconnect();
}

// Once the polls have ended for the run's last writes, a write that is not one of them sends
// nothing and is told as held back; the last ones go.
TEST(AsciiTcpWrite, AWriteAfterThePollsEndedIsHeldBackAndTheLastOnesGo) {
    ListeningDevice device;
    AsciiTcpDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", device.port()}, {"terminator", "CR"}}))
        << driver.last_error();
    ASSERT_TRUE(wait_until([&] { return device.connections() == 1; }));
    driver.end_polls();
    const std::optional<std::string> held = driver.write_checked("ATCP:K={}", 17);
    EXPECT_TRUE(held && write_held_back(*held)) << "the scan's write: " << held.value_or("written");
    {
        const BaseDriver::LastWrites last;
        EXPECT_EQ(driver.write_checked("ATCP:K={}", 0), std::nullopt);
    }
    ASSERT_TRUE(wait_until([&] { return device.received().find("K=0\r") != std::string::npos; }));
    EXPECT_EQ(device.received(), "K=0\r");
    driver.disconnect();
}

namespace ascii_tcp_acknowledged {

// A device end with the smallest receive buffer there is: it reads the line only when `reading`
// is set, so a line longer than its window stays in the driver's send queue, unacknowledged,
// until it reads or closes.
class SmallWindowDevice {
public:
    // Server mode: the device dials `port`; else it listens and the driver dials it.
    explicit SmallWindowDevice(int dial_port = 0) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int tiny = 1;
        // Before the handshake: the window it offers is set by then.
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (dial_port != 0) {
            a.sin_port = htons(static_cast<std::uint16_t>(dial_port));
            if (::connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("dial in failed");
            _conn = _fd;
            _fd = -1;
            return;
        }
        const int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_fd, 1) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        _accepter = std::thread([this] { _conn = ::accept(_fd, nullptr, nullptr); });
    }
    ~SmallWindowDevice() {
        if (_accepter.joinable()) _accepter.join();
        if (_reader.joinable()) _reader.join();
        if (_conn >= 0) ::close(_conn);
        if (_fd >= 0) ::close(_fd);
    }
    int port() const { return _port; }
    // Reads everything that comes, from now on.
    void start_reading() {
        if (_accepter.joinable()) _accepter.join();
        _reader = std::thread([this] {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::recv(_conn, buf, sizeof buf, 0);
                if (n <= 0) return;
                std::lock_guard lock(_mutex);
                _received.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    // Closes with whatever it has not read: the driver's end gets a reset.
    void close_unread() {
        if (_accepter.joinable()) _accepter.join();
        ::close(_conn);
        _conn = -1;
    }
    std::size_t received() {
        std::lock_guard lock(_mutex);
        return _received.size();
    }

private:
    int _fd = -1;
    int _conn = -1;
    int _port = 0;
    std::thread _accepter, _reader;
    std::mutex _mutex;
    std::string _received;
};

// A write whose line no answer follows is taken only once the device's end has acknowledged
// every byte of it: a device that closes with the line unread, or leaves it unacknowledged past
// the time-out, has the write not confirmed (it may have taken part of it); one that reads it has
// it taken. In both modes, over the socket that carries the lines.
TEST(AsciiTcpWrites, ALineIsTakenOnlyOnceTheDevicesEndAcknowledgedIt) {
    enum class Device { Reads, ClosesUnread, NeverReads };
    struct Case {
        const char* name;
        Device device;
        double timeout_s;
        const char* told;  // a part of the failure; null: taken
    };
    const std::vector<Case> cases = {
        {"the device reads the line", Device::Reads, 2.0, nullptr},
        {"the device closes with the line unread", Device::ClosesUnread, 5.0, "the connection ended before"},
        {"the device never reads the line", Device::NeverReads, 0.5, "not acknowledged by the device within 0.5 s"},
    };
    // Longer than the device's window, well within the driver's send buffer.
    const std::string line(6000, 'X');
    for (const bool server : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(server ? "server mode: " : "client mode: ") + c.name);
            AsciiTcpDriver driver;
            std::unique_ptr<SmallWindowDevice> device;
            if (server) {
                const int port = free_tcp_port();
                ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", port}, {"mode", "server"}, {"timeout", c.timeout_s}}))
                    << driver.last_error();
                device = std::make_unique<SmallWindowDevice>(port);
                ASSERT_TRUE(wait_until([&] { return driver.read_tag("ATCP:LINK") == Json(true); }, 3000ms));
            } else {
                device = std::make_unique<SmallWindowDevice>();
                ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", device->port()}, {"timeout", c.timeout_s}}))
                    << driver.last_error();
            }
            if (c.device == Device::Reads) device->start_reading();
            std::thread closer;
            if (c.device == Device::ClosesUnread)
                closer = std::thread([&] {
                    std::this_thread::sleep_for(300ms);
                    device->close_unread();
                });
            const auto started = std::chrono::steady_clock::now();
            const std::optional<std::string> failure = driver.write_checked("ATCP:TX", line);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (closer.joinable()) closer.join();
            if (!c.told) {
                EXPECT_EQ(failure, std::nullopt);
                EXPECT_TRUE(wait_until([&] { return device->received() == line.size() + 1; }, 3000ms))
                    << device->received() << " bytes reached the device";
            } else {
                ASSERT_TRUE(failure.has_value()) << "told taken";
                EXPECT_TRUE(write_not_confirmed(*failure)) << *failure;
                EXPECT_NE(failure->find(c.told), std::string::npos) << *failure;
                EXPECT_EQ(device->received(), 0u);
            }
            // Told within the write's own time-out (and not before it when nothing ended it).
            EXPECT_LT(took, c.timeout_s + 1.0);
            if (c.device == Device::NeverReads) {
                EXPECT_GE(took, c.timeout_s);
            }
            driver.disconnect();
        }
    }
}

}  // namespace ascii_tcp_acknowledged
