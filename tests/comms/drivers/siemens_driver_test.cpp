/*
 * Runs SiemensDriver against a local S7 server and compares what the driver returns with the bytes
 * the server holds and the accesses it logged. The fixture connects first and then empties that
 * log, so a test sees only its own traffic. Tests set and read the data block directly through the
 * server, which keeps a mistake in the driver's reads from hiding one in its writes. Later tests
 * cover polling on the driver's thread, a PLC that dies, and connecting to nothing.
 */
#include "comms/drivers/siemens_driver.h"

#include <gtest/gtest.h>

#include <mutex>

#include "comms/comms_test_support.h"
#include "peers/mc_simulator.h"
#include "peers/s7_server.h"

using namespace velquor;
using velquor::test::LogCapture;
using velquor::test::S7Server;
using velquor::test::wait_until;

namespace {

class SiemensDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", server.port()}, {"rack", 0}, {"slot", 1}}))
            << driver.last_error();
        server.clear_accesses();
    }
    // Copies without a bounds check: at plus the number of bytes must stay inside the block.
    void set_db1(std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        server.with_db1([&](auto& db) { std::copy(bytes.begin(), bytes.end(), db.begin() + static_cast<std::ptrdiff_t>(at)); });
    }
    std::uint8_t db1(std::size_t at) {
        std::uint8_t v = 0;
        server.with_db1([&](auto& db) { v = db[at]; });
        return v;
    }
    // Counts logged write events, not calls of write_tag. The tests compare it only with 0, to
    // show that a refused value never left the driver.
    int writes() {
        int n = 0;
        for (const auto& a : server.accesses()) n += a.code == evcDataWrite ? 1 : 0;
        return n;
    }

    // Declared before the driver so that it outlives it: the driver is destroyed while its peer
    // still exists.
    S7Server server;
    SiemensDriver driver;
};

}  // namespace

TEST_F(SiemensDriverTest, ReadsTheFourTypesBigEndian) {
    // 0x41200000 is 1.25 * 2^3 = 10.0 as a float, FF FE is -2 as an INT, and 0x08 has only bit 3
    // set.
    set_db1(0, {0x41, 0x20, 0x00, 0x00, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x08});
    EXPECT_EQ(driver.read_tag("DB1.0.REAL"), Json(10.0));
    EXPECT_EQ(driver.read_tag("db1.0.real"), Json(10.0));
    EXPECT_EQ(driver.read_tag("DB1.4.INT"), Json(-2));
    EXPECT_EQ(driver.read_tag("DB1.6.DINT"), Json(-1));
    EXPECT_EQ(driver.read_tag("DB1.10.BOOL.3"), Json(true));
    EXPECT_EQ(driver.read_tag("DB1.10.BOOL.2"), Json(false));
    EXPECT_EQ(driver.read_tag("DB1.10.BOOL.9"), Json(false));  // no bit of the byte
    // Each read asks for exactly the type's size (the server reports a read through both of its
    // event callbacks, so repeats are collapsed).
    std::vector<std::pair<int, int>> reads;
    // Collapsing also merges neighbouring reads of the same range: the two spellings of the REAL
    // address leave one entry, and so do the three BOOL reads. Seven reads give four entries.
    for (const auto& a : server.accesses()) {
        EXPECT_EQ(a.db, 1);
        if (reads.empty() || reads.back() != std::make_pair(a.start, a.size)) reads.emplace_back(a.start, a.size);
    }
    EXPECT_EQ(reads, (std::vector<std::pair<int, int>>{{0, 4}, {4, 2}, {6, 4}, {10, 1}}));
}

// A BOOL without a bit, types the driver does not serve and addresses outside the DB form are all
// passed over: no value, no error text and no request.
TEST_F(SiemensDriverTest, AddressesWithoutMeaningDoNothingAndRecordNothing) {
    for (const char* a : {"DB1.0.BOOL", "DB1.0.LREAL", "DB1.0.STRING", "MW10", "DB1.0", "I0.0"}) {
        EXPECT_FALSE(driver.read_tag(a).has_value()) << a;
        driver.write_tag(a, 1);
    }
    EXPECT_TRUE(server.accesses().empty());
    EXPECT_EQ(driver.last_error(), "");
    // A part that must be a number and is not is a failure, not silence.
    EXPECT_FALSE(driver.read_tag("DBX1.0.INT").has_value());
    // "DB" is cut off first, so X1 is what fails to convert to a block number.
    EXPECT_EQ(driver.last_error(), "read DBX1.0.INT: invalid literal for int() with base 10: 'X1'");
    EXPECT_FALSE(driver.read_tag("DB2.0.INT").has_value());  // a data block the CPU does not have
    EXPECT_EQ(driver.last_error().rfind("read DB2.0.INT: ", 0), 0u);
    EXPECT_NE(driver.last_error().find("not available"), std::string::npos) << driver.last_error();
}

TEST_F(SiemensDriverTest, WritesConvertAndRefuseWhatDoesNotFit) {
    // Fractions are cut toward zero: -3.7 becomes -3, where rounding down would give -4. Numeric
    // text is converted as well.
    driver.write_tag("DB1.20.INT", 3.7);
    EXPECT_EQ(driver.read_tag("DB1.20.INT"), Json(3));
    driver.write_tag("DB1.20.INT", -3.7);
    EXPECT_EQ(driver.read_tag("DB1.20.INT"), Json(-3));
    driver.write_tag("DB1.20.INT", "12");
    EXPECT_EQ(driver.read_tag("DB1.20.INT"), Json(12));
    server.clear_accesses();
    driver.write_tag("DB1.20.INT", 40000);
    EXPECT_EQ(driver.last_error(), "write DB1.20.INT: value 40000 is outside the INT range -32768..32767");
    EXPECT_EQ(writes(), 0);
    driver.write_tag("DB1.24.DINT", -70000);
    EXPECT_EQ(driver.read_tag("DB1.24.DINT"), Json(-70000));
    driver.write_tag("DB1.28.REAL", "2.5");
    EXPECT_EQ(driver.read_tag("DB1.28.REAL"), Json(2.5));
    // 1e39 is above the largest 32-bit float, about 3.4e38, so nothing is sent. 2.5 is stored as
    // 40 20 00 00, and its first byte proves the old value.
    driver.write_tag("DB1.28.REAL", 1e39);
    EXPECT_EQ(driver.last_error(), "write DB1.28.REAL: float too large to pack with f format");
    EXPECT_EQ(db1(28), 0x40);  // 2.5 is still there
}

// The byte's other bits must survive: 0x81 with bit 3 set is 0x89, and 0xFF with bit 3 cleared is
// 0xF7.
TEST_F(SiemensDriverTest, BoolWritesChangeOnlyTheirBit) {
    set_db1(4, {0x81, 0xFF, 0x55});
    driver.write_tag("DB1.4.BOOL.3", true);
    EXPECT_EQ(db1(4), 0x89);
    driver.write_tag("DB1.5.BOOL.3", false);
    EXPECT_EQ(db1(5), 0xF7);
    server.clear_accesses();
    // No such bit: it always reads FALSE, so FALSE needs no write and TRUE is refused; the byte
    // is never written back.
    driver.write_tag("DB1.6.BOOL.9", false);
    EXPECT_EQ(db1(6), 0x55);
    driver.write_tag("DB1.6.BOOL.9", true);
    EXPECT_EQ(driver.last_error(), "write DB1.6.BOOL.9: bit 9 is not a bit of the byte (0-7)");
    EXPECT_EQ(db1(6), 0x55);
    EXPECT_EQ(writes(), 0);
}

TEST_F(SiemensDriverTest, PollsOnItsThreadAndIgnoresAddressesWithoutMeaning) {
    set_db1(0, {0x00, 0x07});
    std::mutex m;
    std::vector<Json> seen;
    // The callback runs on the poll thread, so seen needs the lock until stop_polling has ended
    // that thread. The check of seen.front() comes after that and needs none.
    driver.subscribe("DB1.0.INT", [&](const Json& v) {
        std::lock_guard lock(m);
        seen.push_back(v);
    });
    driver.start_polling({"DB1.0.INT", "MW10"}, 20);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return seen.size() >= 2;
    }));
    driver.stop_polling();
    EXPECT_FALSE(driver.poll_thread_alive());
    EXPECT_EQ(seen.front(), Json(7));
    EXPECT_EQ(driver.consecutive_failed_cycles(), 0);

    // Nothing the PLC can be asked for: no cycle is counted as failed.
    driver.start_polling({"MW10", "DB1.0.LREAL"}, 10);
    // Long enough for several 10 ms cycles, so a cycle wrongly counted as failed would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    driver.stop_polling();
    EXPECT_EQ(driver.consecutive_failed_cycles(), 0);
    EXPECT_TRUE(driver.is_connected());
}

TEST_F(SiemensDriverTest, ADeadPlcDoesNotFloodTheLog) {
    std::vector<std::string> tags;
    for (int i = 0; i < 40; ++i) tags.push_back("DB1." + std::to_string(2 * i) + ".INT");
    driver.start_polling(tags, 10);
    // Waits for a first answer so that the outage starts from a working link. The log capture
    // begins after it and holds only what the outage writes.
    ASSERT_TRUE(wait_until([&] { return driver.has_answered(); }));
    LogCapture log;
    server.stop();
    ASSERT_TRUE(wait_until([&] { return driver.consecutive_failed_cycles() >= 3; }, std::chrono::seconds(20)));
    driver.stop_polling();
    EXPECT_EQ(driver.last_error().rfind("poll cycle (DB1.", 0), 0u) << driver.last_error();
    // At least three cycles over 40 addresses have failed by now, so a line per address would be
    // far over this limit.
    EXPECT_LE(log.count("velquor.comms.SiemensDriver", "WARNING", "poll cycle"), 3);
    // An initial read against the dead PLC does not write a line per address either.
    LogCapture initial;
    // Addresses that could not be read are left out of the result instead of appearing as null.
    EXPECT_EQ(driver.read_tags(tags), Json::object());
    EXPECT_LE(initial.count("velquor.comms.SiemensDriver", "WARNING", "read DB1."), 2);
}

TEST(SiemensDriverConnect, NothingListeningAndDisconnected) {
    std::uint16_t port = 0;
    {
        // Borrows a port that was free a moment ago: the simulator is destroyed at the end of the
        // block, which leaves nothing listening there.
        velquor::test::McSimulator gone;
        port = gone.port();
    }
    SiemensDriver driver;
    // Without a connection a read gives no value and records no error.
    EXPECT_FALSE(driver.read_tag("DB1.0.INT").has_value());
    EXPECT_EQ(driver.last_error(), "");
    EXPECT_FALSE(driver.connect({{"host", "127.0.0.1"}, {"port", port}}));
    EXPECT_EQ(driver.last_error().rfind("connect: ", 0), 0u);
    // The prefix alone would not do: a reason has to follow it.
    EXPECT_NE(driver.last_error(), "connect: ");
    driver.disconnect();
    EXPECT_FALSE(driver.read_tag("DB1.0.INT").has_value());
    driver.write_tag("DB1.0.INT", 1);
    // A port that is not a number fails before any connection, and the text names the setting at
    // fault.
    EXPECT_FALSE(driver.connect({{"host", "127.0.0.1"}, {"port", "x"}}));
    EXPECT_EQ(driver.last_error(), "connect: invalid literal for int() with base 10: 'x' (setting port)");

    auto d = DriverRegistry::global().create("siemens");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->driver_class_name(), "SiemensDriver");
}
