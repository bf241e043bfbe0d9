// SerialPort and RawSerialDriver through socat pty pairs; the test plays the device on the far end.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "comms/driver_registry.h"
#include "comms/drivers/raw_serial_driver.h"
#include "peers/pty_pair.h"
#include "protocols/serial_port.h"
#include "support/temp_dir.h"
#include "support/test_log.h"
#include "support/wait.h"

namespace velquor::test {
namespace {

using protocols::SerialError;
using protocols::SerialPort;
using protocols::SerialSettings;
using namespace std::chrono_literals;

struct Seen {
    std::mutex m;
    std::vector<std::pair<std::string, Json>> values;
    void add(const std::string& t, const Json& v) {
        std::lock_guard g(m);
        values.emplace_back(t, v);
    }
    std::vector<Json> of(const std::string& t) {
        std::lock_guard g(m);
        std::vector<Json> out;
        for (const auto& [k, v] : values)
            if (k == t) out.push_back(v);
        return out;
    }
};

TEST(SerialPort, OneHandlePerPortAndClearOpenErrors) {
    TempDir dir;
    PtyPair pty(dir.path());
    SerialSettings s;
    s.port = pty.port();
    auto first = SerialPort::open(s);
    try {
        SerialPort::open(s);
        ADD_FAILURE() << "a second handle opened";
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find("already in use"), std::string::npos) << e.what();
    }
    first.reset();
    EXPECT_NO_THROW(SerialPort::open(s));

    s.port = "COM1";
    try {
        SerialPort::open(s);
        ADD_FAILURE();
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find("could not open port 'COM1'"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("/dev/ttyUSB0"), std::string::npos);
    }
    s.port = pty.port();
    for (auto bad : {std::function<void(SerialSettings&)>([](SerialSettings& x) { x.parity = "X"; }),
                     std::function<void(SerialSettings&)>([](SerialSettings& x) { x.baudrate = 12345; }),
                     std::function<void(SerialSettings&)>([](SerialSettings& x) { x.timeout_s = -1; }),
                     std::function<void(SerialSettings&)>([](SerialSettings& x) { x.stopbits = 1.5; })}) {
        SerialSettings b = s;
        bad(b);
        EXPECT_THROW(SerialPort::open(b), std::invalid_argument);
    }
}

TEST(SerialPort, EachByteWaitsOneTimeoutAndCloseWakesAReader) {
    TempDir dir;
    PtyPair pty(dir.path());
    SerialSettings s;
    s.port = pty.port();
    s.timeout_s = 1.0;
    auto port = SerialPort::open(s);
    std::thread device([&] {
        for (char c : std::string("abc")) {
            pty.send(std::string(1, c));
            std::this_thread::sleep_for(150ms);  // gaps far shorter than the timeout, even on a busy machine
        }
    });
    std::string got;
    while (auto b = port->read_byte()) got += static_cast<char>(*b);
    device.join();
    EXPECT_EQ(got, "abc");
    pty.send("stale");
    std::this_thread::sleep_for(50ms);
    port->discard_input();
    pty.send("x");
    EXPECT_EQ(port->read_byte(), std::optional<unsigned char>('x'));

    port.reset();

    s.timeout_s = 30;
    auto slow = SerialPort::open(s);
    std::atomic<bool> failed{false};
    const auto started = std::chrono::steady_clock::now();
    std::thread reader([&] {
        try {
            slow->read_byte();
        } catch (const SerialError&) {
            failed = true;
        }
    });
    std::this_thread::sleep_for(100ms);
    slow->close();
    reader.join();
    EXPECT_TRUE(failed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(SerialPort, ListsTtyDevicesFromSysfs) {
    TempDir dir;
    namespace fs = std::filesystem;
    for (const char* n : {"ttyUSB0", "ttyS1", "ttyACM0", "tty0", "ttyS9"}) fs::create_directories(dir.path() / n);
    for (const char* n : {"ttyUSB0", "ttyS1", "ttyACM0", "tty0"}) fs::create_directories(dir.path() / n / "device");
    const auto ports = protocols::SysfsSerialPortLister(dir.path().string(), "/dev").list_ports();
    std::vector<std::string> names;
    for (const auto& p : ports) names.push_back(p.device);
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB0"}));
}

class RawSerialTest : public ::testing::Test {
protected:
    RawSerialTest() : pty(dir.path()) {}
    bool connect(const std::string& mode, double timeout = 0.3, const std::string& terminator = "CR") {
        return driver.connect(Json{{"port", pty.port()}, {"baudrate", 115200}, {"timeout", timeout},
                                   {"terminator", terminator}, {"mode", mode}});
    }
    void subscribe(const std::vector<std::string>& tags) {
        for (const auto& t : tags) driver.subscribe(t, [this, t](const Json& v) { seen.add(t, v); });
    }
    TempDir dir;
    PtyPair pty;
    RawSerialDriver driver;
    Seen seen;
};

TEST_F(RawSerialTest, StreamingPublishesEveryLineAtOnce) {
    subscribe({"SER:RX", "ser:rx_count", "SER:LINK", "SER:W"});
    ASSERT_TRUE(connect("streaming")) << driver.last_error();
    driver.start_polling({"SER:RX"}, 1000);
    pty.send("12.5 kg\r");
    ASSERT_TRUE(wait_until([&] { return !seen.of("SER:RX").empty(); }));
    EXPECT_EQ(seen.of("SER:RX").back(), Json("12.5 kg"));
    pty.send("12.5 kg\r  \r\xFFx\r");
    ASSERT_TRUE(wait_until([&] { return seen.of("SER:RX").size() == 3; }));
    EXPECT_EQ(seen.of("SER:RX"), (std::vector<Json>{"12.5 kg", "12.5 kg", "\xEF\xBF\xBDx"}));
    EXPECT_EQ(seen.of("ser:rx_count").back(), Json(3));
    EXPECT_EQ(seen.of("SER:LINK").back(), Json(true));
    EXPECT_TRUE(seen.of("SER:W").empty());
    EXPECT_EQ(driver.read_tag("SER:W"), Json("\xEF\xBF\xBDx"));
    driver.write_tag("SER:PRINT", true);
    EXPECT_EQ(pty.receive_until("\r", 1000ms), "PRINT\r");
    driver.disconnect();
    EXPECT_EQ(seen.of("SER:LINK").back(), Json(false));
}

TEST_F(RawSerialTest, RequestResponseWritesFillTheValue) {
    ASSERT_TRUE(connect("request_response", 0.2));
    driver.write_tag("SER:SP{}", 500);
    EXPECT_EQ(pty.receive_until("\r", 2000ms), "SP500\r");
    ASSERT_TRUE(wait_until([&] { return driver.consecutive_failed_cycles() == 0 && driver.last_error().empty(); }));
    std::this_thread::sleep_for(400ms);  // the read-back's silent timeout
    driver.write_tag("SER:SP{}", 2.5);
    EXPECT_EQ(pty.receive_until("\r", 2000ms), "SP2.5\r");
    std::this_thread::sleep_for(400ms);
    driver.write_tag("SER:SP{}{}", 1);
    EXPECT_EQ(driver.last_error().rfind("write SER:SP{}{}: ", 0), 0u);
    driver.write_tag("SER:SP{}", "1\rRESET");
    EXPECT_NE(driver.last_error().find("control character"), std::string::npos);
    driver.write_tag("SER:TX", "  ");
    driver.write_tag("SER:RX", 5);
    EXPECT_EQ(pty.receive_until("\r", 300ms), "");
}

TEST_F(RawSerialTest, ReplacedWritesDuringAHeldReplyGiveOneReport) {
    ASSERT_TRUE(connect("request_response", 0.3));
    double now = 100.0;
    driver.set_clock([&] { return now; });
    driver.write_tag("SER:A", 1);
    EXPECT_EQ(pty.receive_until("\r", 2000ms), "A\r");  // the writer now waits for A's reply
    driver.write_tag("SER:B", 1);
    driver.write_tag("SER:C", 1);
    EXPECT_EQ(driver.last_error(),
              "write 'B' replaced by 'C' before it could be sent -- commands are arriving faster than the device "
              "answers (is the trigger edge-detected?)");
    pty.send("okA\r");
    EXPECT_EQ(pty.receive_until("\r", 2000ms), "C\r");
    driver.write_tag("SER:D", 1);
    driver.write_tag("SER:E", 1);  // within the cooldown: not reported again
    EXPECT_NE(driver.last_error().find("'B' replaced by 'C'"), std::string::npos);
    EXPECT_EQ(pty.receive_until("\r", 2000ms), "E\r");
    ASSERT_TRUE(wait_until([&] { return driver.read_tag("SER:RX") == Json("okA"); }));
}

// A write made through write_checked (as the tag writes are) waits for its exchange on the writer
// thread: a reply makes it done, none makes it not confirmed (a hung device may still carry it
// out), and the writer records and logs it either way.
TEST_F(RawSerialTest, ACheckedWriteWaitsForItsReplyAndOneWithoutIsNotConfirmed) {
    ASSERT_TRUE(connect("request_response", 0.2));
    std::thread device([&] {
        if (pty.receive_until("\r", 2000ms) == "SP5\r") pty.send("OK\r");
    });
    EXPECT_EQ(driver.write_checked("SER:SP{}", 5), std::nullopt);
    device.join();
    LogCapture log;
    const auto hung = driver.write_checked("SER:SP{}", 6);
    EXPECT_EQ(pty.receive_until("\r", 300ms), "SP6\r") << "it was sent";
    EXPECT_EQ(hung, std::optional<std::string>("write SER:SP{}: no reply within 0.2 s: the device may have taken it"));
    EXPECT_TRUE(hung && write_not_confirmed(*hung));
    EXPECT_NE(log.text().find("write (SP6): no reply within 0.2 s"), std::string::npos) << log.text();
    // A command that cannot go fails at once, as before.
    const auto bad = driver.write_checked("SER:SP{}", "1\rRESET");
    ASSERT_TRUE(bad);
    EXPECT_NE(bad->find("control character"), std::string::npos) << *bad;
}

// Once the polls ended, a poll command that was waiting for the port when they did is not sent:
// only the exchange on its way then ends as it would, and the run's last writes follow with
// nothing between them: neither a poll command nor a write of the scans. The scans write a slow
// device all the time, so the poll loop is often waiting for the port behind
// one of their writes.
TEST_F(RawSerialTest, NothingButTheLastWritesGoesAfterThePollsEnded) {
    ASSERT_TRUE(connect("request_response", 1.0));
    std::mutex heard_mutex;
    std::vector<std::string> heard;
    std::atomic<bool> serving{true};
    std::thread device([&] {
        while (serving) {
            const std::string cmd = pty.receive_until("\r", 50ms);
            if (cmd.empty()) continue;
            {
                std::lock_guard lock(heard_mutex);
                heard.push_back(cmd.substr(0, cmd.size() - 1));
            }
            std::this_thread::sleep_for(40ms);
            pty.send(cmd.rfind("T?", 0) == 0 ? "21.5\r" : "OK\r");
        }
    });
    const auto heard_now = [&] {
        std::lock_guard lock(heard_mutex);
        return heard;
    };
    subscribe({"SER:T?"});
    driver.start_polling({"SER:T?"}, 10);
    std::atomic<bool> scanning{true};
    std::thread scans([&] {
        for (int v = 0; scanning; ++v) {
            driver.write_checked("SER:SP{}", v % 100);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(300ms);
    // The end comes while one of the scans' writes is on its way: the poll command is behind it.
    ASSERT_TRUE(wait_until([&] {
        const auto h = heard_now();
        return !h.empty() && h.back().rfind("SP", 0) == 0;
    }));
    std::this_thread::sleep_for(10ms);
    driver.end_polls();
    const std::size_t at_end = heard_now().size();
    {
        const BaseDriver::LastWrites last;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(driver.write_checked("SER:LW{}", i), std::nullopt);
    }
    scanning = false;
    scans.join();
    std::this_thread::sleep_for(300ms);
    serving = false;
    device.join();
    const auto h = heard_now();
    std::string after_end;
    for (std::size_t i = at_end; i < h.size(); ++i) after_end += h[i] + " ";
    EXPECT_EQ(after_end, "LW0 LW1 LW2 LW3 ") << "the commands that reached the device after the polls ended";
}

TEST_F(RawSerialTest, WriterThatCannotStartIsReportedAndLaterWritesGo) {
    ASSERT_TRUE(connect("request_response", 0.2));
    driver.set_writer_start_hook([] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
    driver.write_tag("SER:A", 1);
    EXPECT_NE(driver.last_error().find("write SER:A: could not start the writer thread"), std::string::npos);
    driver.set_writer_start_hook(nullptr);
    driver.write_tag("SER:B", 1);
    EXPECT_EQ(pty.receive_until("\r", 2000ms), "B\r");
}

TEST_F(RawSerialTest, PollDecodesRepliesAndALateReplyNeverPairsWithTheNextCommand) {
    // As above: the prompt replies stay far inside the read time-out on a busy machine.
    ASSERT_TRUE(connect("request_response", 1.0));
    std::atomic<bool> run{true};
    std::atomic<bool> late_sent{false};
    std::atomic<int> asked_n{0};
    std::thread device([&] {
        while (run) {
            const std::string cmd = pty.receive_until("\r", 100ms);
            if (cmd == "W\r") pty.send(" 23.5 \r");
            if (cmd == "N\r") {
                ++asked_n;
                pty.send("007\r");
            }
            if (cmd == "SLOW\r") {
                std::this_thread::sleep_for(1500ms);  // after the driver gave up
                pty.send("LATE\r");
                late_sent = true;
            }
        }
    });
    EXPECT_EQ(driver.read_tag("SER:W"), Json(23.5));
    EXPECT_EQ(driver.read_tag("SER:W:STR"), Json("23.5"));
    EXPECT_FALSE(driver.read_tag("SER:SLOW"));
    EXPECT_EQ(driver.last_error(), "read SER:SLOW: no response within 1.0s");
    // The late reply is on the line before the next command goes (on a busy machine the device's
    // own sleep may end late, and a reply that crosses the command is another test's case).
    EXPECT_TRUE(wait_until([&] { return late_sent.load(); }));
    // A pty hands written bytes to the other side from a kernel worker: on a busy machine they
    // may reach the driver's end a little after the send returned.
    std::this_thread::sleep_for(300ms);
    // The first reply after a give-up is not taken, since it could be the late one; the line
    // was quiet behind it, so N is asked again at once and that reply is taken.
    const int asked_before = asked_n.load();
    EXPECT_EQ(driver.read_tag("SER:N"), Json(7));
    EXPECT_EQ(asked_n.load() - asked_before, 2);
    subscribe({"SER:W", "SER:W:STR", "SER:N", "SER:RX_COUNT"});
    driver.start_polling({"SER:W", "SER:W:STR", "SER:N", "SER:RX_COUNT"}, 50);
    ASSERT_TRUE(wait_until([&] { return seen.of("SER:N").size() >= 2; }));
    driver.stop_polling();
    run = false;
    device.join();
    EXPECT_EQ(seen.of("SER:W").back(), Json(23.5));
    EXPECT_EQ(seen.of("SER:W:STR").back(), Json("23.5"));
    EXPECT_EQ(seen.of("SER:N").back(), Json(7));
    // Two exchanges per cycle (W shared by both its tags, then N), each published once.
    const auto counts = seen.of("SER:RX_COUNT");
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts.back().get<std::int64_t>() % 2, 0);
}

// A device that answers in order, one command at a time, and T? only after `t_delay`, as a busy
// instrument does: later commands wait behind the late reply.
class SlowThermometer {
public:
    SlowThermometer(const PtyPair& pty, std::chrono::milliseconds t_delay)
        : _thread([&pty, t_delay, this] {
              while (_run) {
                  const std::string cmd = pty.receive_until("\r", 50ms);
                  if (cmd == "ID?\r") pty.send("VELQ-ID\r");
                  if (cmd == "P?\r") pty.send("1013\r");
                  if (cmd == "T?\r") {
                      std::this_thread::sleep_for(t_delay);
                      pty.send("21.5\r");
                  }
              }
          }) {}
    ~SlowThermometer() {
        _run = false;
        _thread.join();
    }

private:
    std::atomic<bool> _run{true};
    std::thread _thread;
};

TEST_F(RawSerialTest, ATimedOutReplyNeverAnswersTheNextCommand) {
    // A read time-out far above what a busy machine adds to a prompt reply, and a late reply
    // half as long again.
    ASSERT_TRUE(connect("request_response", 1.0));
    SlowThermometer device(pty, 1500ms);
    EXPECT_FALSE(driver.read_tag("SER:T?"));
    EXPECT_EQ(driver.last_error(), "read SER:T?: no response within 1.0s");
    // Sent at once, ID? would be answered by T?'s late reply, with its own right behind it: that
    // read fails rather than show either; a reply in doubt with the line quiet behind it is not
    // taken either, and ID? is asked again. The first value ID? shows is its own.
    const auto first_answer = [&](const std::string& tag) {
        for (int i = 0; i < 3; ++i)
            if (auto v = driver.read_tag(tag)) return std::optional<Json>(*v);
        return std::optional<Json>();
    };
    EXPECT_EQ(first_answer("SER:ID?"), Json("VELQ-ID"));
    EXPECT_EQ(driver.read_tag("SER:P?"), Json(1013));
    // A multi-line read takes silence for an empty reply, and the reply can still come after it.
    EXPECT_EQ(driver.read_tag("SER:T?:LINES"), Json(""));
    EXPECT_EQ(first_answer("SER:ID?"), Json("VELQ-ID"));
}

// Polled every 200 ms: whatever the delay of T?, every tag shows its own reply or none.
TEST(RawSerialLateReply, PollTable) {
    enum class T { Answered, Either, Never };  // at the timeout itself either outcome is right
    struct Case {
        std::chrono::milliseconds delay;
        T t;
    };
    // Later than twice the timeout, the old reply comes after the quiet wait of the next command.
    for (const Case c : {Case{300ms, T::Answered}, Case{500ms, T::Either}, Case{800ms, T::Never},
                         Case{1300ms, T::Never}, Case{2000ms, T::Never}}) {
        SCOPED_TRACE("reply delay " + std::to_string(c.delay.count()) + " ms, timeout 500 ms");
        TempDir dir;
        PtyPair pty(dir.path());
        RawSerialDriver driver;
        ASSERT_TRUE(driver.connect(Json{{"port", pty.port()}, {"baudrate", 115200}, {"timeout", 0.5},
                                        {"mode", "request_response"}}));
        Seen seen;
        // Every error the driver reported while polling: under load P?'s reply can be late too,
        // so the last error alone may name P? while T?'s time-out was reported before it.
        std::set<std::string> errors;
        const std::string t_timeout = "poll (SER:T?): no response within 0.5s";
        const bool expect_t_timeout = c.t == T::Never && c.delay < 1000ms;
        const std::vector<std::string> tags{"SER:ID?", "SER:T?", "SER:P?"};
        for (const auto& t : tags) driver.subscribe(t, [&seen, t](const Json& v) { seen.add(t, v); });
        bool cycled = false;
        {
            SlowThermometer device(pty, c.delay);
            driver.start_polling(tags, 200);
            // Four answers of ID? mean three whole cycles behind it, each with T?'s late reply in
            // play; a busy machine makes the cycles slower, not fewer. A reply that may be T?'s
            // late one is never taken, so a T? always several time-outs late leaves the other
            // commands few clean answers: the wait is long enough for them on a loaded machine.
            cycled = wait_until(
                [&] {
                    errors.insert(driver.last_error());
                    if (seen.of("SER:ID?").size() < 4u) return false;
                    if (expect_t_timeout && !errors.count(t_timeout)) return false;
                    return c.t != T::Answered || (seen.of("SER:T?").size() >= 3u && seen.of("SER:P?").size() >= 3u);
                },
                120000ms);
            driver.disconnect();
        }
        EXPECT_TRUE(cycled);
        EXPECT_GE(seen.of("SER:ID?").size(), 4u);
        for (const auto& v : seen.of("SER:ID?")) EXPECT_EQ(v, Json("VELQ-ID"));
        for (const auto& v : seen.of("SER:T?")) EXPECT_EQ(v, Json(21.5));
        for (const auto& v : seen.of("SER:P?")) EXPECT_EQ(v, Json(1013));
        if (c.t == T::Answered) {
            EXPECT_GE(seen.of("SER:T?").size(), 3u);
            EXPECT_GE(seen.of("SER:P?").size(), 3u);
        } else if (c.t == T::Never) {
            EXPECT_TRUE(seen.of("SER:T?").empty());
            if (expect_t_timeout) {
                EXPECT_EQ(errors.count(t_timeout), 1u);
            }
        }
    }
}

// A command the device never answers, polled first: the commands after it keep fresh values.
TEST(RawSerialSilentCommand, TheOtherCommandsArePolledAsUsual) {
    TempDir dir;
    PtyPair pty(dir.path());
    std::atomic<bool> run{true};
    std::thread device([&] {
        while (run) {
            const std::string cmd = pty.receive_until("\r", 50ms);
            if (cmd == "ID?\r") pty.send("VELQ-ID\r");
            if (cmd == "P?\r") pty.send("1013\r");
        }
    });
    RawSerialDriver driver;
    ASSERT_TRUE(driver.connect(Json{{"port", pty.port()}, {"baudrate", 115200}, {"timeout", 0.3}, {"mode", "request_response"}}));
    Seen seen;
    const std::vector<std::string> tags{"SER:N?", "SER:ID?", "SER:P?"};
    for (const auto& t : tags) driver.subscribe(t, [&seen, t](const Json& v) { seen.add(t, v); });
    driver.start_polling(tags, 100);
    const bool fresh = wait_until([&] { return seen.of("SER:ID?").size() >= 3 && seen.of("SER:P?").size() >= 3; }, 15000ms);
    driver.disconnect();
    run = false;
    device.join();
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(seen.of("SER:N?").empty());
    for (const auto& v : seen.of("SER:ID?")) EXPECT_EQ(v, Json("VELQ-ID"));
    for (const auto& v : seen.of("SER:P?")) EXPECT_EQ(v, Json(1013));
}

TEST_F(RawSerialTest, BadSettingsFailConnect) {
    EXPECT_FALSE(driver.connect(Json{{"port", pty.port()}, {"parity", "Q"}}));
    EXPECT_NE(driver.last_error().find("connect: invalid parity"), std::string::npos);
    EXPECT_FALSE(driver.connect(Json{{"port", pty.port()}, {"baudrate", 12345}}));
    EXPECT_FALSE(driver.connect(Json{{"port", pty.port()}, {"timeout", "never"}}));
    EXPECT_FALSE(driver.connect(Json{{"port", "COM1"}}));
    EXPECT_EQ(driver.last_error().rfind("connect: could not open port 'COM1'", 0), 0u);
    EXPECT_FALSE(driver.read_tag("SER:RX_COUNT"));
    EXPECT_EQ(DriverRegistry::global().create("raw_serial")->driver_class_name(), "RawSerialDriver");
}

TEST(RawSerialDecode, Table) {
    const std::vector<std::pair<const char*, Json>> cases = {
        {" 23.5 ", 23.5}, {"007", 7}, {"1e3", 1000.0}, {"0x1A", "0x1A"}, {"", ""}, {"-4", -4}, {"1_0", "1_0"}, {"12 kg", "12 kg"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(raw_serial::decode_value(text), want) << text;
    EXPECT_TRUE(std::isnan(raw_serial::decode_value("NaN").get<double>()));
    EXPECT_EQ(raw_serial::split_output_suffix("P:lines"), std::make_pair(std::string("P"), std::optional<std::string>(":LINES")));
}

}  // namespace
}  // namespace velquor::test
