#include "comms/drivers/modbus_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/tag_value.h"
#include "comms/comms_test_support.h"
#include "comms/driver_registry.h"
#include "peers/framed_server.h"
#include "peers/mc_simulator.h"
#include "peers/modbus_peer.h"
#include "peers/pty_pair.h"
#include "protocols/serial_port.h"
#include "support/free_port.h"

using namespace velquor;
using velquor::test::LogCapture;
using velquor::test::PymodbusRtuPeer;
using velquor::test::PymodbusTcpPeer;
using velquor::test::TempDir;
using velquor::test::wait_until;

namespace {

// Every value delivered, in order, as (address, value).
struct Recorder {
    std::mutex m;
    std::vector<std::pair<std::string, Json>> seen;
    void subscribe(BaseDriver& d, const std::vector<std::string>& tags) {
        for (const auto& t : tags)
            d.subscribe(t, [this, t](const Json& v) {
                std::lock_guard lock(m);
                seen.emplace_back(t, v);
            });
    }
    std::vector<std::pair<std::string, Json>> take() {
        std::lock_guard lock(m);
        auto out = std::move(seen);
        seen.clear();
        return out;
    }
    std::size_t size() {
        std::lock_guard lock(m);
        return seen.size();
    }
};

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() { return static_cast<std::uint16_t>(velquor::test::free_loopback_port()); }

// One pymodbus peer for the suite: starting python takes a while.
class ModbusTcpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer = new PymodbusTcpPeer(); }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(driver.connect(settings())) << driver.last_error();
    }
    void TearDown() override { driver.disconnect(); }
    static Json settings(int unit = 1) {
        return {{"mode", "tcp"}, {"host", "127.0.0.1"}, {"port", peer->port()}, {"unit_id", unit}};
    }

    static PymodbusTcpPeer* peer;
    ModbusDriver driver;
};
PymodbusTcpPeer* ModbusTcpTest::peer = nullptr;

}  // namespace

TEST_F(ModbusTcpTest, ReadsAndWritesEveryKind) {
    EXPECT_EQ(driver.read_tag("IR:30001"), Json(1000));
    EXPECT_EQ(driver.read_tag("ir:30005"), Json(1004));
    EXPECT_EQ(driver.read_tag("DI:1"), Json(true));
    EXPECT_EQ(driver.read_tag("DI:2"), Json(false));

    driver.write_tag("HR:40001", 12.7);
    EXPECT_EQ(driver.read_tag("HR:40001"), Json(12));
    driver.write_tag("HR:40001", true);
    EXPECT_EQ(driver.read_tag("HR:40001"), Json(1));
    driver.write_tag("HR:40002", -1);  // a negative value travels as its 16-bit form
    EXPECT_EQ(driver.read_tag("HR:40002"), Json(65535));
    driver.write_tag("HR:40003", "  42 ");
    EXPECT_EQ(driver.read_tag("HR:40003"), Json(42));
    driver.write_tag("CO:1", 2);
    EXPECT_EQ(driver.read_tag("CO:1"), Json(true));
    driver.write_tag("CO:1", 0);
    EXPECT_EQ(driver.read_tag("CO:1"), Json(false));
    EXPECT_EQ(driver.last_error(), "");

    // Unknown kinds are ignored without a trace.
    driver.write_tag("XX:1", 5);
    EXPECT_FALSE(driver.read_tag("XX:1").has_value());
    EXPECT_EQ(driver.last_error(), "");
}

TEST_F(ModbusTcpTest, WritesToReadOnlyAreasAreRefusedWithTheAreasThatCanBeWritten) {
    struct Case {
        const char* tag;
        Json value;
        Json unchanged;
        const char* area;
    };
    const Case cases[] = {
        {"IR:30001", Json(5), Json(1000), "input registers"},
        {"ir:30005", Json(0), Json(1004), "input registers"},
        {"DI:1", Json(false), Json(true), "discrete inputs"},
        {"DI:2", Json(true), Json(false), "discrete inputs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        LogCapture log;
        driver.write_tag(c.tag, c.value);
        const std::string expected = std::string("write ") + c.tag + ": " + c.area +
                                     " are read-only; only holding registers (HR) and coils (CO) can be written";
        EXPECT_EQ(driver.last_error(), expected);
        EXPECT_EQ(log.count("velquor.comms.ModbusDriver", "WARNING", expected), 1) << log.text();
        EXPECT_EQ(driver.read_tag(c.tag), c.unchanged);
    }
}

TEST_F(ModbusTcpTest, OutOfRangeWritesAreRefusedNotTruncated) {
    driver.write_tag("HR:40010", 7);
    for (const Json& v : {Json(70000), Json(65536), Json(-32769)}) {
        driver.write_tag("HR:40010", v);
        EXPECT_EQ(driver.last_error(), "write HR:40010: value " + v.dump() + " does not fit a register (-32768..65535)");
        EXPECT_EQ(driver.read_tag("HR:40010"), Json(7)) << v.dump();  // libmodbus would have sent 70000 as 4464
    }
    driver.write_tag("HR:40010", "12.5");
    EXPECT_EQ(driver.last_error(), "write HR:40010: invalid literal for int() with base 10: '12.5'");
}

TEST_F(ModbusTcpTest, AddressErrorsNeverWrapToAnotherRegister) {
    struct Case {
        const char* tag;
        const char* error;
    };
    const Case cases[] = {
        {"HR:1", "read HR:1: number 1 is below the HR base 40001"},
        {"IR:0", "read IR:0: number 0 is below the IR base 30001"},
        {"HR:105537", "read HR:105537: number 105537 is past the last HR number 105536"},
        {"CO:65537", "read CO:65537: number 65537 is past the last CO number 65536"},
        {"HR:40001:1", "read HR:40001:1: Invalid tag format: HR:40001:1"},
        {"HR:4x", "read HR:4x: invalid literal for int() with base 10: '4x'"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(driver.read_tag(c.tag).has_value()) << c.tag;
        EXPECT_EQ(driver.last_error(), c.error);
    }
    driver.write_tag("HR:1", 5);
    EXPECT_EQ(driver.last_error(), "write HR:1: number 1 is below the HR base 40001");
}

TEST_F(ModbusTcpTest, APollCycleReadsEachKindOnceAndCoilsEveryFiveSeconds) {
    driver.write_tag("HR:40001", 0);
    driver.write_tag("HR:40010", 99);
    driver.write_tag("CO:3", true);
    Recorder rec;
    const std::vector<std::string> tags{"HR:40001", "HR:40010", "IR:30005", "CO:3", "HR:40010"};
    rec.subscribe(driver, {"HR:40001", "HR:40010", "IR:30005", "CO:3"});
    driver._poll_once(tags);
    // One value per address a cycle, kinds in the order they first appear.
    EXPECT_EQ(rec.take(), (std::vector<std::pair<std::string, Json>>{
                              {"HR:40001", 0}, {"HR:40010", 99}, {"IR:30005", 1004}, {"CO:3", true}}));
    // The coil's write is read back by a second cycle too (ACoilWrittenIsReadAtTheNextCycle).
    driver._poll_once(tags);
    EXPECT_EQ(rec.take().size(), 4u);
    driver._poll_once(tags);
    EXPECT_EQ(rec.take(), (std::vector<std::pair<std::string, Json>>{
                              {"HR:40001", 0}, {"HR:40010", 99}, {"IR:30005", 1004}}));  // no coil read within 5 s
    EXPECT_EQ(driver.consecutive_failed_cycles(), 0);
}

// A coil written (taken or not) is read by the next two cycles, within the five seconds: the one
// that may be running as the write ends, and the one surely begun after it, which alone tells
// what the device holds. A partner output held until then waits a poll or two, not up to five
// seconds. Then coils wait their five seconds again.
TEST_F(ModbusTcpTest, ACoilWrittenIsReadAtTheNextCycle) {
    Recorder rec;
    rec.subscribe(driver, {"CO:3", "HR:40001"});
    const std::vector<std::string> tags{"CO:3", "HR:40001"};
    driver._poll_once(tags);
    rec.take();
    driver.write_tag("CO:3", true);
    for (int cycle = 0; cycle < 2; ++cycle) {
        driver._poll_once(tags);
        EXPECT_EQ(rec.take(), (std::vector<std::pair<std::string, Json>>{{"CO:3", true}, {"HR:40001", 0}})) << cycle;
    }
    driver._poll_once(tags);
    EXPECT_EQ(rec.take(), (std::vector<std::pair<std::string, Json>>{{"HR:40001", 0}})) << "no coil read within 5 s";
    driver.write_tag("HR:40001", 4);
    driver._poll_once(tags);
    EXPECT_EQ(rec.take(), (std::vector<std::pair<std::string, Json>>{{"HR:40001", 4}})) << "a register write reads no coil";
    driver.write_tag("CO:3", false);
    driver._poll_once(tags);
    EXPECT_EQ(rec.take(), (std::vector<std::pair<std::string, Json>>{{"CO:3", false}, {"HR:40001", 4}}));
    driver._poll_once(tags);
    EXPECT_EQ(rec.take(), (std::vector<std::pair<std::string, Json>>{{"CO:3", false}, {"HR:40001", 4}}));
}

// A list of only coils: a cycle without a request is not reported, yet counted among the cycles
// noted, so a write's read-back waits for the first coil read after it, not the second.
TEST_F(ModbusTcpTest, ACycleOfOnlyCoilsNotDueIsCountedButNotReported) {
    Recorder rec;
    rec.subscribe(driver, {"CO:3"});
    const std::vector<std::string> tags{"CO:3"};
    driver._poll_once(tags);
    ASSERT_EQ(rec.take().size(), 1u);
    const std::uint64_t noted = driver.poll_cycles_noted();
    driver._poll_once(tags);
    EXPECT_TRUE(rec.take().empty()) << "no coil read within 5 s";
    EXPECT_EQ(driver.poll_cycles_noted(), noted + 1);
    EXPECT_EQ(driver.consecutive_failed_cycles(), 0);
}

TEST_F(ModbusTcpTest, WideSpansReadSinglyAndErrorAnswersLeaveTheOtherKinds) {
    driver.write_tag("HR:40126", 126);
    Recorder rec;
    rec.subscribe(driver, {"HR:40001", "HR:40126", "HR:42999", "HR:43001", "IR:30001"});
    driver._poll_once({"HR:40001", "HR:40126"});
    EXPECT_EQ(rec.take().size(), 2u);  // 126 registers apart: two single reads, both answered

    // Register 3000 is past the peer's table: the whole request is refused.
    driver._poll_once({"HR:42999", "HR:43001", "IR:30001"});
    const auto got = rec.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::pair<std::string, Json>{"IR:30001", 1000}));
    EXPECT_EQ(driver.last_error(), "read HR:42999 to HR:43001: Illegal data address");
}

TEST_F(ModbusTcpTest, BadAddressesAreReportedOnceAndDoNotStopTheOthers) {
    LogCapture log;
    Recorder rec;
    rec.subscribe(driver, {"IR:30002"});
    for (int i = 0; i < 5; ++i) driver._poll_once({"HR:1", "IR:30002", "HR:40001:1"});
    EXPECT_EQ(rec.take().size(), 5u);
    EXPECT_EQ(log.count("velquor.comms.ModbusDriver", "WARNING", "read HR:1: number 1 is below the HR base 40001"), 1);
    EXPECT_EQ(log.count("velquor.comms.ModbusDriver", "WARNING", "Invalid tag format: HR:40001:1"), 1);
    EXPECT_EQ(driver.consecutive_failed_cycles(), 0);

    // Nothing that can be asked for: the cycle is not reported at all.
    ModbusDriver other;
    ASSERT_TRUE(other.connect(settings()));
    other._poll_once({"HR:1", "XX:3"});
    EXPECT_FALSE(other.seconds_since_last_poll().has_value());
    EXPECT_EQ(other.consecutive_failed_cycles(), 0);
}

TEST_F(ModbusTcpTest, PollsOnItsThreadAndUnitsAreKeptApart) {
    ModbusDriver unit2;
    ASSERT_TRUE(unit2.connect(settings(2)));
    Recorder rec;
    rec.subscribe(unit2, {"IR:30001"});
    unit2.start_polling({"IR:30001"}, 20);
    ASSERT_TRUE(wait_until([&] { return rec.size() >= 3; }));
    unit2.stop_polling();
    for (const auto& [tag, v] : rec.take()) EXPECT_EQ(v, Json(2000));
    EXPECT_TRUE(unit2.has_answered());
    EXPECT_EQ(driver.read_tag("IR:30001"), Json(1000));
    // Drivers of one endpoint share its lock, each with a connection of its own.
    EXPECT_EQ(ModbusDriver::_get_shared_lock({"tcp", "127.0.0.1", peer->port()}),
              ModbusDriver::_get_shared_lock({"tcp", "127.0.0.1", peer->port()}));
    EXPECT_NE(unit2._current_client(), driver._current_client());
}

// A PLC whose map has gaps: holding register 50 and input register 60 answer exception 02.
TEST(ModbusRefusedAddresses, GoodRegistersNextToARefusedOneKeepUpdating) {
    PymodbusTcpPeer peer(0, "hr:50,ir:60");
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}}));
    const std::vector<std::string> tags{"HR:40001", "HR:40003", "HR:40051", "HR:40060", "IR:30055", "IR:30061"};
    Recorder rec;
    rec.subscribe(driver, tags);
    LogCapture log;
    const auto values = [&] {
        std::map<std::string, Json> out;
        for (auto& [tag, v] : rec.take()) out[tag] = v;
        return out;
    };
    struct Cycle {
        const char* what;
        std::map<std::string, Json> expected;
    };
    peer.set("hr", 2, 102);
    const Cycle first{"both batches refused: no values yet", {}};
    const Cycle second{"each address alone: all but the refused ones, which are told they have no value",
                       {{"HR:40001", 0}, {"HR:40003", 102}, {"HR:40051", nullptr}, {"HR:40060", 0}, {"IR:30055", 1054},
                        {"IR:30061", nullptr}}};
    driver._poll_once(tags);
    EXPECT_EQ(values(), first.expected) << first.what;
    driver._poll_once(tags);
    EXPECT_EQ(values(), second.expected) << second.what;
    EXPECT_EQ(driver.consecutive_failed_cycles(), 0) << "a device that answers is not lost";

    // Later batches go around the refused addresses: a change at the peer arrives.
    peer.set("hr", 2, 555);
    for (int i = 0; i < 3; ++i) {
        driver._poll_once(tags);
        const auto got = values();
        EXPECT_EQ(got.at("HR:40003"), Json(555)) << "cycle " << i;
        EXPECT_EQ(got.count("HR:40051"), 0u);
        EXPECT_EQ(got.count("IR:30061"), 0u);
    }
    // Each refused address is named once, in the user's form, whatever the others fail with; a
    // refused batch is told by the addresses asked alone after it, not a second time as a batch.
    const char* area = "velquor.comms.ModbusDriver";
    EXPECT_EQ(log.count(area, "WARNING", "read HR:40051: Illegal data address"), 1);
    EXPECT_EQ(log.count(area, "WARNING", "read IR:30061: Illegal data address"), 1);
    EXPECT_EQ(log.count(area, "WARNING", "Illegal data address"), 2) << log.text();
}

TEST(FailureMemory, EachKeyIsReportedOncePerOutage) {
    FailureMemory m;
    EXPECT_TRUE(m.should_report("HR:40051", "Illegal data address"));
    EXPECT_TRUE(m.should_report("IR:30061", "Illegal data address")) << "another address, same text";
    EXPECT_FALSE(m.should_report("HR:40051", "Illegal data address"));
    EXPECT_TRUE(m.should_report("HR:40051", "Slave device busy")) << "a new reason";
    m.forget("IR:30061");
    EXPECT_TRUE(m.should_report("IR:30061", "Illegal data address")) << "after a recovery";
    // Failures of the link: one line for the whole device.
    EXPECT_TRUE(m.should_report_shared("D1", "timed out"));
    EXPECT_FALSE(m.should_report_shared("D2", "timed out"));
    m.forget_all();
    EXPECT_TRUE(m.should_report_shared("D2", "timed out"));
}

TEST(ModbusConnect, FailuresGiveTheReason) {
    ModbusDriver driver;
    const std::uint16_t port = closed_port();
    EXPECT_FALSE(driver.connect({{"host", "127.0.0.1"}, {"port", port}}));
    EXPECT_EQ(driver.last_error(), "connect: could not open connection -- 127.0.0.1:" + std::to_string(port) +
                                       ": ConnectionRefusedError: Connection refused");
    EXPECT_FALSE(driver.read_tag("HR:40001").has_value());  // an unopened client answers nothing
    driver.disconnect();
    EXPECT_THROW(driver.connect({{"host", "127.0.0.1"}, {"port", "five"}}), std::invalid_argument);

    ModbusDriver serial;
    EXPECT_FALSE(serial.connect({{"mode", "rtu"}, {"serial_port", "/nonexistent/ttyVELQUOR"}}));
    EXPECT_EQ(serial.last_error(), "connect: could not open connection -- FileNotFoundError: No such file or directory");
    EXPECT_EQ(ModbusDriver::_shared_client_users({"rtu", "/NONEXISTENT/TTYVELQUOR", 0}), 0);
    // "TCP" is not "tcp": any other mode is the serial line.
    ModbusDriver upper;
    EXPECT_FALSE(upper.connect({{"mode", "TCP"}, {"serial_port", "/nonexistent/ttyVELQUOR"}}));
    EXPECT_NE(upper.last_error().find("FileNotFoundError"), std::string::npos);
}

TEST(ModbusTcpDeadServer, FailsEveryCycleButLogsOnce) {
    auto peer = std::make_unique<PymodbusTcpPeer>();
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer->port()}}));
    LogCapture log;
    std::vector<std::string> tags;
    for (int i = 0; i < 50; ++i) tags.push_back("HR:" + std::to_string(40001 + 3 * i));
    tags.push_back("IR:30001");
    driver.start_polling(tags, 10);
    ASSERT_TRUE(wait_until([&] { return driver.has_answered(); }));
    peer.reset();  // the device goes away
    ASSERT_TRUE(wait_until([&] { return driver.consecutive_failed_cycles() >= 3; }, std::chrono::seconds(10)));
    driver.stop_polling();
    EXPECT_EQ(driver.last_error().rfind("poll cycle: ", 0), 0u) << driver.last_error();
    EXPECT_LE(log.count("velquor.comms.ModbusDriver", "WARNING", "poll cycle"), 2);
    EXPECT_EQ(log.count("velquor.comms.ModbusDriver", "WARNING", "HR:40004"), 0);
}

TEST(ModbusRtu, DriversOnOneLineShareItsClient) {
    TempDir dir;
    PymodbusRtuPeer peer(dir.path());
    ModbusDriver a, b;
    ASSERT_TRUE(a.connect({{"mode", "rtu"}, {"serial_port", peer.device()}, {"baudrate", 19200}, {"unit_id", 1}}))
        << a.last_error();
    // The same port with a trailing blank and another speed: the line keeps the first settings.
    ASSERT_TRUE(b.connect({{"mode", "rtu"}, {"serial_port", peer.device() + " "}, {"baudrate", 9600}, {"unit_id", 2}}))
        << b.last_error();
    const ModbusDriver::EndpointKey key{"rtu", upper_ascii(peer.device()), 0};
    EXPECT_EQ(ModbusDriver::_shared_client_users(key), 2);
    EXPECT_EQ(a._current_client(), b._current_client());

    EXPECT_EQ(a.read_tag("IR:30003"), Json(1002));
    EXPECT_EQ(b.read_tag("IR:30003"), Json(2002));
    a.write_tag("HR:40005", 321);
    EXPECT_EQ(a.read_tag("HR:40005"), Json(321));
    EXPECT_EQ(b.read_tag("HR:40005"), Json(0));  // unit 2 has registers of its own

    Recorder rec;
    rec.subscribe(b, {"DI:1", "DI:2"});
    b._poll_once({"DI:1", "DI:2"});
    EXPECT_EQ(rec.take(), (std::vector<std::pair<std::string, Json>>{{"DI:1", true}, {"DI:2", false}}));

    a.disconnect();  // the line stays open for b
    EXPECT_EQ(ModbusDriver::_shared_client_users(key), 1);
    EXPECT_EQ(b.read_tag("IR:30001"), Json(2000));
    b.disconnect();
    EXPECT_EQ(ModbusDriver::_shared_client_users(key), 0);

    // An unknown unit does not answer: the read times out as a failure, not as a value.
    ModbusDriver c;
    ASSERT_TRUE(c.connect({{"mode", "rtu"}, {"serial_port", peer.device()}, {"baudrate", 19200}, {"unit_id", 9}}));
    EXPECT_FALSE(c.read_tag("IR:30001").has_value());
    EXPECT_EQ(c.last_error().rfind("read IR:30001: ", 0), 0u);
}

namespace {

std::uint16_t rtu_crc(const std::string& frame) {
    std::uint16_t crc = 0xFFFF;
    for (unsigned char c : frame) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

std::string with_crc(std::string frame) {
    const std::uint16_t crc = rtu_crc(frame);
    frame += static_cast<char>(crc & 0xFF);
    frame += static_cast<char>(crc >> 8);
    return frame;
}

}  // namespace

// Unit 1 on a pty line, answering holding-register reads one at a time: register 0 holds 111 and
// is answered only after `late`, register 10 (and those around it) holds 222 and is answered at once. Each row reads
// register 10 until the late answer is long past: it shows 222 or nothing, never 111. The rows
// run side by side, each on its own line.
TEST(ModbusRtu, ALateAnswerIsNeverTakenForALaterRequest) {
    const auto run_row = [](std::chrono::milliseconds late) {
        std::vector<std::string> wrong;
        TempDir dir;
        velquor::test::PtyPair pty(dir.path());
        std::atomic<bool> run{true};
        std::thread device([&] {
            std::string buf;
            while (run) {
                buf += pty.receive_until(std::string(1, '\0'), std::chrono::milliseconds(50));
                while (buf.size() >= 8) {
                    const std::string request = buf.substr(0, 8);
                    buf.erase(0, 8);
                    const int addr = (static_cast<unsigned char>(request[2]) << 8) | static_cast<unsigned char>(request[3]);
                    const int value = addr == 0 ? 111 : 222;
                    const int count = (static_cast<unsigned char>(request[4]) << 8) | static_cast<unsigned char>(request[5]);
                    if (addr == 0) std::this_thread::sleep_for(late);
                    // As many registers as asked, each holding its value.
                    std::string reply{'\x01', '\x03', static_cast<char>(2 * count)};
                    for (int i = 0; i < count; ++i) {
                        reply += static_cast<char>(value >> 8);
                        reply += static_cast<char>(value & 0xFF);
                    }
                    pty.send(with_crc(reply));
                }
            }
        });
        ModbusDriver driver;
        if (!driver.connect({{"mode", "rtu"}, {"serial_port", pty.port()}, {"baudrate", 115200}, {"unit_id", 1}})) {
            wrong.push_back("connect: " + driver.last_error());
        } else {
            if (driver.read_tag("HR:40001").has_value()) wrong.push_back("the late register gave a value");
            const auto begin = std::chrono::steady_clock::now();
            // Bounded: each read takes at most a few response time-outs.
            for (int i = 0; i < 40 && std::chrono::steady_clock::now() - begin < late + std::chrono::seconds(4); ++i) {
                const auto v = driver.read_tag("HR:40011");
                if (v && *v != Json(222)) wrong.push_back("HR:40011 read " + v->dump());
            }
            if (driver.read_tag("HR:40011") != Json(222)) wrong.push_back("no recovery: " + driver.last_error());
            driver.disconnect();
        }
        run = false;
        device.join();
        return wrong;
    };
    // Past the 2 s response timeout: by half a time-out, by one and by three time-outs after the
    // deadline, and 6.5 s.
    const std::vector<int> rows_ms = {2500, 4000, 6500, 8000};
    std::vector<std::future<std::vector<std::string>>> running;
    for (int ms : rows_ms) running.push_back(std::async(std::launch::async, run_row, std::chrono::milliseconds(ms)));
    for (std::size_t i = 0; i < rows_ms.size(); ++i)
        EXPECT_EQ(running[i].get(), std::vector<std::string>{}) << "answer " << rows_ms[i] << " ms late";
}

// Unit 1 on a pty line: holding register 0 never answers, registers 10, 20 and 30 answer with
// their number, alone or in runs. Polled together, the three keep fresh values and the silent
// one is named in the last error.
TEST(ModbusRtu, OneSilentAddressLeavesTheOthersPolled) {
    TempDir dir;
    velquor::test::PtyPair pty(dir.path());
    std::atomic<bool> run{true};
    std::thread device([&] {
        std::string buf;
        while (run) {
            buf += pty.receive_until(std::string(1, '\0'), std::chrono::milliseconds(50));
            while (buf.size() >= 8) {
                const std::string request = buf.substr(0, 8);
                buf.erase(0, 8);
                const int addr = (static_cast<unsigned char>(request[2]) << 8) | static_cast<unsigned char>(request[3]);
                const int count = (static_cast<unsigned char>(request[4]) << 8) | static_cast<unsigned char>(request[5]);
                if (addr <= 0) continue;  // silent
                std::string reply{'\x01', '\x03', static_cast<char>(2 * count)};
                for (int a = addr; a < addr + count; ++a) {
                    reply += static_cast<char>(a >> 8);
                    reply += static_cast<char>(a & 0xFF);
                }
                pty.send(with_crc(reply));
            }
        }
    });
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", pty.port()}, {"baudrate", 115200}, {"unit_id", 1}}))
        << driver.last_error();
    std::mutex m;
    std::map<std::string, std::vector<Json>> seen;
    const std::vector<std::string> tags = {"HR:40001", "HR:40011", "HR:40021", "HR:40031"};
    for (const auto& t : tags)
        driver.subscribe(t, [&, t](const Json& v) {
            std::lock_guard lock(m);
            seen[t].push_back(v);
        });
    driver.start_polling(tags, 200);
    const bool fresh = velquor::test::wait_until([&] {
        std::lock_guard lock(m);
        return seen["HR:40011"].size() >= 3 && seen["HR:40021"].size() >= 3 && seen["HR:40031"].size() >= 3;
    }, std::chrono::seconds(30));
    const std::string error = driver.last_error();
    driver.disconnect();
    run = false;
    device.join();
    EXPECT_TRUE(fresh);
    std::lock_guard lock(m);
    EXPECT_TRUE(seen["HR:40001"].empty());
    for (const auto& [tag, want] : std::vector<std::pair<std::string, int>>{{"HR:40011", 10}, {"HR:40021", 20}, {"HR:40031", 30}})
        for (const Json& v : seen[tag]) EXPECT_EQ(v, Json(want)) << tag;
    EXPECT_NE(error.find("HR:40001"), std::string::npos) << error;
}

namespace {

// A Modbus TCP device on 127.0.0.1 whose holding register 0 never answers; every other register
// holds its own number.
class SilentRegisterPeer : public velquor::test::FramedServer {
public:
    SilentRegisterPeer() { start(); }
    ~SilentRegisterPeer() override { stop(); }

protected:
    std::size_t header_size() const override { return 7; }
    std::size_t body_size(const velquor::test::Bytes& h) const override {
        const std::size_t n = static_cast<std::size_t>(h[4]) << 8 | h[5];
        return n > 1 ? n - 1 : 0;
    }
    std::optional<velquor::test::Bytes> handle(const velquor::test::Bytes& req) override {
        if (req.size() < 12 || req[7] != 0x03) return std::nullopt;
        const int addr = req[8] << 8 | req[9];
        const int count = req[10] << 8 | req[11];
        if (addr <= 0) return velquor::test::Bytes{};  // no answer
        velquor::test::Bytes out(req.begin(), req.begin() + 7);
        out.push_back(0x03);
        out.push_back(static_cast<std::uint8_t>(2 * count));
        for (int a = addr; a < addr + count; ++a) {
            out.push_back(static_cast<std::uint8_t>(a >> 8));
            out.push_back(static_cast<std::uint8_t>(a & 0xFF));
        }
        const std::size_t length = out.size() - 6;
        out[4] = static_cast<std::uint8_t>(length >> 8);
        out[5] = static_cast<std::uint8_t>(length);
        return out;
    }
};

}  // namespace

TEST(ModbusTcp, OneSilentAddressLeavesTheOthersPolled) {
    SilentRegisterPeer peer;
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) << driver.last_error();
    std::mutex m;
    std::map<std::string, std::vector<Json>> seen;
    const std::vector<std::string> tags = {"HR:40001", "HR:40011", "HR:40021", "HR:40031"};
    for (const auto& t : tags)
        driver.subscribe(t, [&, t](const Json& v) {
            std::lock_guard lock(m);
            seen[t].push_back(v);
        });
    driver.start_polling(tags, 200);
    const bool fresh = wait_until([&] {
        std::lock_guard lock(m);
        return seen["HR:40011"].size() >= 3 && seen["HR:40021"].size() >= 3 && seen["HR:40031"].size() >= 3;
    }, std::chrono::seconds(30));
    const std::string error = driver.last_error();
    driver.disconnect();
    EXPECT_TRUE(fresh);
    std::lock_guard lock(m);
    EXPECT_TRUE(seen["HR:40001"].empty());
    for (const auto& [tag, want] : std::vector<std::pair<std::string, int>>{{"HR:40011", 10}, {"HR:40021", 20}, {"HR:40031", 30}})
        for (const Json& v : seen[tag]) EXPECT_EQ(v, Json(want)) << tag;
    EXPECT_NE(error.find("HR:40001"), std::string::npos) << error;
}

// Two masters on one line garble each other's frames: a port another handle holds is refused.
TEST(ModbusRtu, APortHeldElsewhereIsRefused) {
    TempDir dir;
    PymodbusRtuPeer peer(dir.path());
    const Json settings = {{"mode", "rtu"}, {"serial_port", peer.device()}, {"baudrate", 19200}, {"unit_id", 1}};
    {
        auto held = protocols::SerialPort::open({peer.device(), 19200});
        ModbusDriver d;
        EXPECT_FALSE(d.connect(settings));
        EXPECT_EQ(d.last_error(), "connect: could not open port '" + peer.device() + "': port is already in use");
    }
    ModbusDriver d;
    ASSERT_TRUE(d.connect(settings)) << d.last_error();
    EXPECT_EQ(d.read_tag("IR:30002"), Json(1001));
    EXPECT_THROW(protocols::SerialPort::open({peer.device(), 19200}), protocols::SerialError);
    d.disconnect();
}

TEST(ModbusRegistry, BothModbusProtocolsBuildTheDriver) {
    for (const char* p : {"modbus_tcp", "modbus_rtu"}) {
        auto d = DriverRegistry::global().create(p);
        ASSERT_TRUE(d) << p;
        EXPECT_EQ(d->driver_class_name(), "ModbusDriver");
    }
}

// The run's last writes against a write that reached the driver behind a poll read of a late
// device: once end_polls is called it is held back unsent when it gets the link (write_checked
// tells it so), while the last ones, made under BaseDriver::LastWrites, go. Checked at the peer
// for each driver of this file that keeps one request on its link at a time.
TEST(LastWrites, AWriteThatGetsTheLinkAfterThePollsEndedIsHeldBackAndTheLastOnesGo) {
    struct Peer {
        std::function<Json()> settings;
        std::function<void(int ms)> late;
        std::function<int()> writes;  // write requests the peer got
        std::string polled, written;
    };
    TempDir logs;
    PymodbusTcpPeer modbus(0, "", (logs / "requests.log").string());
    velquor::test::McSimulator mc;
    std::map<std::string, Peer> peers;
    peers["modbus_tcp"] = Peer{[&] { return Json{{"host", "127.0.0.1"}, {"port", modbus.port()}}; },
                               [&](int ms) { modbus.delay_answers(ms / 1000.0); },
                               [&] {
                                   int n = 0;
                                   std::istringstream in(velquor::test::read_file(logs / "requests.log"));
                                   std::string line;
                                   while (std::getline(in, line)) {
                                       if (line.rfind("FC 6 ", 0) == 0) ++n;
                                   }
                                   return n;
                               },
                               "HR:40031", "HR:40021"};
    peers["mitsubishi"] = Peer{[&] { return Json{{"host", "127.0.0.1"}, {"port", mc.port()}}; },
                               [&](int ms) { mc.answer_slowly(ms); },
                               [&] {
                                   int n = 0;
                                   for (const auto& r : mc.requests())
                                       if (r.size() > 12 && (r[11] | (r[12] << 8)) == 0x1401) ++n;
                                   return n;
                               },
                               "D30", "D20"};
    for (auto& [protocol, peer] : peers) {
        SCOPED_TRACE(protocol);
        const std::shared_ptr<BaseDriver> driver = DriverRegistry::global().create(protocol);
        ASSERT_TRUE(driver);
        ASSERT_TRUE(driver->connect(peer.settings()));
        driver->start_polling({peer.polled}, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int before = peer.writes();
        peer.late(400);
        // A poll read is on the link, 0.4 s late; the scan's write waits for the link behind it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto scans = std::async(std::launch::async, [&] { return driver->write_checked(peer.written, 55); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        driver->end_polls();
        const std::optional<std::string> held = scans.get();
        EXPECT_TRUE(held && write_held_back(*held)) << "the scan's write: " << held.value_or("written");
        EXPECT_EQ(peer.writes(), before) << "the held write reached the device";
        {
            const BaseDriver::LastWrites last;
            EXPECT_EQ(driver->write_checked(peer.written, 0), std::nullopt);
        }
        EXPECT_EQ(peer.writes(), before + 1);
        peer.late(0);
        driver->disconnect();
    }
}
