/*
 * Checks the PLC drivers from the factory and address parsing up to reads and writes against
 * simulated controllers. Each fixture starts its peer, connects a driver to it and then compares
 * what the driver returns with the memory or the requests seen on the peer's side. The drivers
 * share one contract: a failed connect() returns false and keeps the reason, and a request the
 * controller refuses throws but leaves the link up. A lost link clears connected, after which
 * calls fail with "Not connected" until ping() connects again.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "label_engine/label_errors.h"
#include "label_engine/plc/plc_types.h"
#include "peers/cip_simulator.h"
#include "peers/mc_simulator.h"
#include "peers/s7_scripted_peer.h"
#include "peers/s7_server.h"

using namespace velquor::label;
using velquor::Json;
using velquor::test::CipSimulator;
using velquor::test::McSimulator;
using velquor::test::S7ScriptedPeer;
using velquor::test::S7Server;

namespace {

// Gives the text of the exception, or an empty string if none was thrown.
std::string driver_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Factory and the base contract

TEST(LabelCreateDriver, TypesDefaultsAndUnknownKeys) {
    // The order is part of the check, since the label lookup below relies on index 1 being
    // "siemens".
    ASSERT_EQ(PLC_TYPES(), (std::vector<std::string>{"allen_bradley", "siemens", "mitsubishi", "hmi"}));
    EXPECT_EQ(PLC_TYPE_LABELS()[1].second, "Siemens S7 (Snap7)");

    auto hmi_driver = create_driver("hmi");
    EXPECT_EQ(hmi_driver->host, "hmi");
    EXPECT_EQ(hmi_driver->port, 0);
    auto s7 = create_driver("siemens", {{"host", "10.0.0.5"}});
    auto* siemens = dynamic_cast<SiemensDriver*>(s7.get());
    ASSERT_NE(siemens, nullptr);
    EXPECT_EQ(siemens->port, 102);
    EXPECT_EQ(siemens->rack, 0);
    EXPECT_EQ(siemens->slot, 1);
    // Settings that a driver has no use for, such as rack and slot here or "whatever" below, are
    // ignored, so one settings object can be passed to different driver types.
    auto ab = create_driver("allen_bradley", {{"host", "10.0.0.5"}, {"rack", 0}, {"slot", 1}});
    EXPECT_EQ(ab->port, 44818);
    auto mc = create_driver("mitsubishi", {{"host", "10.0.0.5"}, {"plc_series", "iQ-R"}, {"whatever", true}});
    EXPECT_EQ(mc->port, 5007);
    EXPECT_EQ(dynamic_cast<MitsubishiDriver&>(*mc).plc_series, "iQ-R");
    // Creating a driver does not connect it: nothing listens for these hosts, yet there is no
    // error to report.
    for (auto* d : {hmi_driver.get(), s7.get(), ab.get(), mc.get()}) {
        EXPECT_FALSE(d->connected);
        EXPECT_FALSE(d->last_error().has_value());
    }

    // Type names are compared with their case, and the message repeats the text exactly as given.
    EXPECT_EQ(driver_error_of([] { create_driver("HMI"); }), "Unknown PLC type: HMI");
    EXPECT_EQ(driver_error_of([] { create_driver(""); }), "Unknown PLC type: ");
    EXPECT_THROW(create_driver("modbus"), InvalidArgumentError);
    EXPECT_THROW(create_driver("siemens", Json::object()), InvalidArgumentError);
    EXPECT_THROW(create_driver("mitsubishi", {{"host", "h"}, {"port", "many"}}), InvalidArgumentError);
}

namespace {

// A driver without a peer that counts its calls, used to test what the base class and DriverScope
// add. The result of connect() is fixed when it is created, and a refusal leaves its reason in
// _error, where last_error() finds it.
class CountingDriver : public PLCDriver {
public:
    CountingDriver(bool succeed) : PLCDriver("h", 0), _succeed(succeed) {}
    bool connect() override {
        ++connects;
        connected = _succeed;
        if (!_succeed) _error = "refused";
        return _succeed;
    }
    void disconnect() override {
        ++disconnects;
        connected = false;
    }
    Json read_tag(const std::string&, const std::string&) override { return 1; }
    bool write_tag(const std::string&, const Json&, const std::string&) override { return true; }
    int connects = 0, disconnects = 0;

private:
    bool _succeed;
};

}  // namespace

TEST(LabelPlcDriverBase, PingAndScopedUse) {
    CountingDriver ok(true), bad(false);
    EXPECT_TRUE(ok.ping());
    EXPECT_TRUE(ok.ping());
    // The second ping found the driver connected and did not connect again.
    EXPECT_EQ(ok.connects, 1);
    EXPECT_FALSE(bad.ping());
    EXPECT_EQ(bad.last_error(), "refused");

    // The driver refuses to connect on purpose: DriverScope still lets the body run, and it calls
    // disconnect() once while the exception unwinds, whether or not the connection was made.
    CountingDriver scoped(false);
    bool body_ran = false;
    EXPECT_THROW(
        {
            DriverScope scope(scoped);
            body_ran = true;
            EXPECT_EQ(scoped.disconnects, 0);
            throw std::runtime_error("inside");
        },
        std::runtime_error);
    EXPECT_TRUE(body_ran);
    EXPECT_EQ(scoped.connects, 1);
    EXPECT_EQ(scoped.disconnects, 1);
}

TEST(LabelDriverValues, ConversionsForWrites) {
    EXPECT_EQ(to_integer(Json(true)), 1);
    // Numbers are cut towards zero, so -3.9 gives -3 and not -4. The text "1.5" is refused further
    // down, because text has to be a whole number already.
    EXPECT_EQ(to_integer(Json(-3.9)), -3);
    EXPECT_EQ(to_integer(Json(" 12 ")), 12);
    // int() and float() of texts: leading zeros, Unicode white space, underscores between digits.
    EXPECT_EQ(to_integer(Json("0000000000000000000012")), 12);
    EXPECT_EQ(to_integer(Json("\u00a0-12\u3000")), -12);
    EXPECT_EQ(to_integer(Json("1_000")), 1000);
    // Twenty nines are more than a 64-bit integer holds (about 9.22e18). The limit is on the value
    // and not on the length, as the 22 digits that make 12 show.
    EXPECT_THROW(to_integer(Json("99999999999999999999")), ValueError);
    EXPECT_DOUBLE_EQ(to_real(Json("\u00a02.5\u3000")), 2.5);
    EXPECT_DOUBLE_EQ(to_real(Json("1_0.5")), 10.5);
    EXPECT_THROW(to_real(Json("1__0")), ValueError);
    EXPECT_THROW(to_integer(Json("1.5")), ValueError);
    EXPECT_THROW(to_integer(Json("^XA")), ValueError);
    EXPECT_THROW(to_integer(Json(nullptr)), ValueError);
    EXPECT_DOUBLE_EQ(to_real(Json(" 2.5 ")), 2.5);
    EXPECT_DOUBLE_EQ(to_real(Json(3)), 3.0);
    // The C function strtod() would read this as 16, so the text has to be checked before any such
    // conversion.
    EXPECT_THROW(to_real(Json("0x10")), ValueError);
    EXPECT_THROW(to_real(Json("")), ValueError);
}

// ---------------------------------------------------------------------------------------------
// Siemens

TEST(LabelSiemensAddress, Syntax) {
    struct Case {
        const char* address;
        bool is_db;
        int area, db, start, size;
        const char* type;
        int bit;
    };
    // Worked examples: "DB1,X0.1" is byte 0, bit 1; "DB007,INT0010" is block 7, byte 10, with the
    // leading zeros read as decimal. A missing offset means byte 0, and a missing bit means bit 0,
    // as in "M5". A STRING spans 256 bytes, two for its header and 254 for text. The bit of
    // "DB1,DINT4.7" is kept although a DINT makes no use of it.
    for (const Case& c : {Case{"DB1,REAL4", true, 0x84, 1, 4, 4, "REAL", 0}, Case{" db1,real4 ", true, 0x84, 1, 4, 4, "REAL", 0},
                          Case{"\u00a0db1,real4\u3000", true, 0x84, 1, 4, 4, "REAL", 0},
                          Case{"DB007,INT0010", true, 0x84, 7, 10, 2, "INT", 0},
                          Case{"DB1,INT0", true, 0x84, 1, 0, 2, "INT", 0}, Case{"DB1,X0.1", true, 0x84, 1, 0, 1, "X", 1},
                          Case{"DB1,DWORD0", true, 0x84, 1, 0, 4, "DWORD", 0},
                          Case{"DB10,STRING20", true, 0x84, 10, 20, 256, "STRING", 0},
                          Case{"DB1,INT", true, 0x84, 1, 0, 2, "INT", 0}, Case{"DB1,DINT4.7", true, 0x84, 1, 4, 4, "DINT", 7},
                          Case{"M0.0", false, 0x83, 0, 0, 1, "X", 0}, Case{"Q0.7", false, 0x82, 0, 0, 1, "X", 7},
                          Case{"I2.3", false, 0x81, 0, 2, 1, "X", 3}, Case{"M5", false, 0x83, 0, 5, 1, "X", 0}}) {
        const S7Address a = parse_s7_address(c.address);
        EXPECT_EQ(a.is_db, c.is_db) << c.address;
        EXPECT_EQ(a.area, c.area) << c.address;
        EXPECT_EQ(a.db_num, c.db) << c.address;
        EXPECT_EQ(a.start, c.start) << c.address;
        EXPECT_EQ(a.size, c.size) << c.address;
        EXPECT_EQ(a.s7type, c.type) << c.address;
        EXPECT_EQ(a.bit_offset, c.bit) << c.address;
    }
    // An unknown area letter is an address error, not Merker memory; so is a bit outside 0..7.
    for (const char* bad : {"DB1", "DB1, INT2", "DB1,LREAL0", "M", "MW10", "E0.0", "X1.0", "M0.8", "DB1,X0.9", "",
                            "DBx,INT0", "M-1.0"})
        EXPECT_THROW(parse_s7_address(bad), ValueError) << bad;
}

namespace {

class LabelSiemensTest : public ::testing::Test {
protected:
    // The server is declared before the driver, so it is running when the driver asks for its
    // host, and it is destroyed after the driver.
    LabelSiemensTest() : driver(Json{{"host", server.host()}, {"port", 1102}}) {}
    void SetUp() override { ASSERT_TRUE(driver.connect()) << driver.last_error().value_or(""); }
    S7Server server;
    SiemensDriver driver;
};

}  // namespace

TEST_F(LabelSiemensTest, ReadsEveryTypeBigEndian) {
    server.with_db1([](auto& db) {
        // 3.5f has the bits 0x40600000, stored here with the highest byte first as 40 60 00 00.
        // Writing the bytes by shifts keeps the test independent of the byte order of the machine
        // it runs on.
        const auto real = std::bit_cast<std::uint32_t>(3.5f);
        db[4] = real >> 24, db[5] = (real >> 16) & 0xFF, db[6] = (real >> 8) & 0xFF, db[7] = real & 0xFF;
        db[8] = db[9] = db[10] = db[11] = 0xFF;
        // 0x8001 is 32769 unsigned and -32767 as a signed 16-bit value. WORD and DWORD are read as
        // signed, while BYTE is not: 0xAB gives 171.
        db[12] = 0x80, db[13] = 0x01;
        db[14] = 0xAB;
        db[16] = 0b00001000;
        // An S7 string starts with its maximum length (0xFE, 254) and its current length (3). The
        // D lies beyond the current length and must not show up in the result.
        const std::uint8_t str[] = {0xFE, 0x03, 'A', 'B', 'C', 'D'};
        std::memcpy(&db[20], str, sizeof str);
        // 0xC4 opens a two-byte UTF-8 character, but the string ends there. The driver puts
        // U+FFFD, the bytes EF BF BD, in its place, so the value stays valid text.
        const std::uint8_t bad[] = {0x10, 0x02, 'x', 0xC4};
        std::memcpy(&db[300], bad, sizeof bad);
    });
    // The type argument says "int" but the result is 3.5: the type in the address decides.
    EXPECT_EQ(driver.read_tag("DB1,REAL4", "int"), Json(3.5));
    EXPECT_EQ(driver.read_tag("DB1,DWORD8", ""), Json(-1));
    EXPECT_EQ(driver.read_tag("db1,dint8", ""), Json(-1));
    EXPECT_EQ(driver.read_tag("DB1,WORD12", ""), Json(-32767));
    EXPECT_EQ(driver.read_tag("DB1,BYTE14", ""), Json(171));
    EXPECT_EQ(driver.read_tag("DB1,X16.3", ""), Json(true));
    EXPECT_EQ(driver.read_tag("DB1,X16.2", ""), Json(false));
    EXPECT_EQ(driver.read_tag("DB1,STRING20", ""), Json("ABC"));
    EXPECT_EQ(driver.read_tag("DB1,STRING300", ""), Json("x\xEF\xBF\xBD"));
    server.with_mk([](auto& mk) { mk[5] = 1; });
    EXPECT_EQ(driver.read_tag("M5", ""), Json(true));
}

TEST_F(LabelSiemensTest, WritesBytesAndBitsWithTheLibraryBitAccess) {
    driver.write_tag("DB1,INT0", Json(-2), "");
    driver.write_tag("DB1,REAL4", Json("1.5"), "");
    driver.write_tag("DB1,DINT8", Json(70000), "");
    driver.write_tag("DB1,BYTE12", Json(255), "");
    EXPECT_EQ(server.db1[0], 0xFF);
    EXPECT_EQ(server.db1[1], 0xFE);
    EXPECT_EQ(driver.read_tag("DB1,REAL4", ""), Json(1.5));
    EXPECT_EQ(driver.read_tag("DB1,DINT8", ""), Json(70000));
    EXPECT_EQ(server.db1[12], 255);

    server.with_db1([](auto& db) { db[16] = 0x01; });
    // Clears the log, so the count below covers just the bit write. A driver that read the byte,
    // changed it and wrote it back would leave more than one entry.
    server.clear_accesses();
    driver.write_tag("DB1,X16.3", Json(true), "");
    EXPECT_EQ(server.db1[16], 0x09);
    // One write and no read: the CPU changes the bit, the other bits are never rewritten.
    const auto acc = server.accesses();
    ASSERT_EQ(acc.size(), 1u);
    EXPECT_EQ(acc[0].code, evcDataWrite);
    server.with_db1([](auto& db) { db[16] = 0xFF; });
    // Text counts as true unless it is empty. The empty string clears bit 3, taking 0xFF to 0xF7,
    // and "0" on the next write sets bit 6 of M2, giving 0x40.
    driver.write_tag("DB1,X16.3", Json(""), "");
    EXPECT_EQ(server.db1[16], 0xF7);
    driver.write_tag("M2.6", Json("0"), "");
    EXPECT_EQ(server.mk[2], 0x40);

    // Each value misses its type: an INT ends at 32767, a DWORD is signed as it is for reads, a
    // BYTE ends at 255, and 1e39 is beyond the largest 32-bit float, about 3.4e38. The two texts
    // are not whole numbers.
    for (auto [address, value] : {std::pair{"DB1,INT0", Json(40000)}, {"DB1,DWORD0", Json(4294967295LL)},
                                  {"DB1,BYTE0", Json(256)}, {"DB1,INT0", Json("1.5")}, {"DB1,REAL0", Json(1e39)},
                                  {"DB1,INT0", Json("^XA")}})
        EXPECT_THROW(driver.write_tag(address, value, ""), ValueError) << address << " " << value.dump();
}

TEST_F(LabelSiemensTest, StringWriteKeepsTheDeclaredMaximum) {
    // The first byte of the string is the maximum length declared in the controller. A write has
    // to leave it at 10 and set just the length byte and the characters, so the 11 characters
    // tried below do not fit.
    server.with_db1([](auto& db) { db[100] = 10; });
    driver.write_tag("DB1,STRING100", Json("^XA"), "string");
    EXPECT_EQ(server.db1[100], 10);
    EXPECT_EQ(server.db1[101], 3);
    EXPECT_EQ(driver.read_tag("DB1,STRING100", ""), Json("^XA"));
    EXPECT_THROW(driver.write_tag("DB1,STRING100", Json("0123456789A"), ""), ValueError);
    // A number is not turned into text for a STRING.
    EXPECT_THROW(driver.write_tag("DB1,STRING100", Json(5), ""), ValueError);
}

TEST_F(LabelSiemensTest, LibraryErrorsAndALostCpu) {
    const std::string missing = driver_error_of([&] { driver.read_tag("DB2,INT0", ""); });
    EXPECT_NE(missing.find("Item not available"), std::string::npos) << missing;
    EXPECT_TRUE(driver.connected);  // an unknown data block does not drop the link

    server.stop();
    EXPECT_THROW(driver.read_tag("DB1,INT0", ""), PlcError);
    EXPECT_FALSE(driver.connected);
    // The failed read before this one has already cleared the flag, so the message changes from a
    // library error to this fixed text.
    EXPECT_EQ(driver_error_of([&] { driver.read_tag("DB1,INT0", ""); }), "Not connected");
    server.restart();
    // ping() connects again by itself once the server is back, so callers need no separate
    // connect().
    EXPECT_TRUE(driver.ping());
    EXPECT_EQ(driver.read_tag("DB1,INT0", ""), Json(0));
    driver.disconnect();
    driver.disconnect();
    EXPECT_FALSE(driver.connected);
}

TEST(LabelSiemensConnect, FailureIsAFalseResultWithTheReason) {
    // The server is created just to learn a port and is gone before the driver tries it, which
    // makes the refusal certain enough to compare the exact text.
    std::uint16_t port;
    {
        S7Server gone;
        port = gone.port();
    }
    SiemensDriver d(Json{{"host", "127.0.0.1:" + std::to_string(port)}});
    EXPECT_FALSE(d.connect());
    EXPECT_FALSE(d.connected);
    // The library's " TCP : Connection refused", without its padding.
    EXPECT_EQ(d.last_error(), "TCP: Connection refused");
    EXPECT_EQ(driver_error_of([&] { d.read_tag("DB1,INT0", ""); }), "Not connected");
}

// A reply longer than the read, or one that belongs to an earlier request, is a failed read and
// drops the link, so the next read starts on a fresh one.
TEST(LabelSiemensHostileReplies, OversizeAndRepeatedRepliesGiveNoValue) {
    // nth counts the reads of one data block from 0, across reconnections. The first reply for DB2
    // is too long and the first for DB3 is sent twice; later replies, and those for DB1, are
    // normal.
    S7ScriptedPeer peer([](int db, int nth) {
        if (db == 2 && nth == 0) return S7ScriptedPeer::Reply{0, 1, 201};
        if (db == 3 && nth == 0) return S7ScriptedPeer::Reply{0, 2, 0};
        return S7ScriptedPeer::Reply{};
    });
    SiemensDriver d(Json{{"host", "127.0.0.1:" + std::to_string(peer.port())}});
    ASSERT_TRUE(d.connect()) << d.last_error().value_or("");
    EXPECT_THROW(d.read_tag("DB2,X0.5", ""), PlcError);
    EXPECT_FALSE(d.connected);
    ASSERT_TRUE(d.ping());
    // The first copy is a correct answer, so this read succeeds and the link stays up with the
    // second copy still unread.
    EXPECT_EQ(d.read_tag("DB3,INT0", ""), Json(S7ScriptedPeer::int_of(3)));
    // The second copy of DB3's reply is waiting: it must not answer the read of DB1.
    EXPECT_THROW(d.read_tag("DB1,INT0", ""), PlcError);
    // A new connection leaves the stale reply behind, so the same read of DB1 now gets its own
    // value.
    ASSERT_TRUE(d.ping());
    EXPECT_EQ(d.read_tag("DB1,INT0", ""), Json(S7ScriptedPeer::int_of(1)));
    EXPECT_EQ(d.read_tag("DB2,INT0", ""), Json(S7ScriptedPeer::int_of(2)));
}

// ---------------------------------------------------------------------------------------------
// Mitsubishi

TEST(LabelMitsubishiAddress, DeviceNumbering) {
    struct Case {
        const char* address;
        const char* code;
        std::uint32_t number;
        bool is_bit;
    };
    // The number base depends on the device family: X, B, W, SB and SW count in hexadecimal, so
    // X10 is 16 and W1F is 31, while M, D, SM, SD, ZR, TN and F count in decimal, so M10 is 10.
    // Codes of two letters have to be matched whole, or SB1F would not be found as SB.
    for (const Case& c : {Case{" d100 ", "D", 100, false}, Case{"X1F", "X", 31, true}, Case{"X10", "X", 16, true},
                          Case{"M10", "M", 10, true}, Case{"W10", "W", 16, false}, Case{"W1F", "W", 31, false},
                          Case{"B1F", "B", 31, true}, Case{"SB1F", "SB", 31, true}, Case{"SW10", "SW", 16, false},
                          Case{"SD0", "SD", 0, false}, Case{"SM400", "SM", 400, true}, Case{"ZR100", "ZR", 100, false},
                          Case{"TN5", "TN", 5, false}, Case{"F7", "F", 7, true}}) {
        const MelsecDevice d = parse_melsec_device(c.address);
        EXPECT_EQ(d.code, c.code) << c.address;
        EXPECT_EQ(d.number, c.number) << c.address;
        EXPECT_EQ(d.is_bit, c.is_bit) << c.address;
    }
    // These families are not supported. The message shows the address after upper-casing, so "z0"
    // comes back as "Z0".
    for (const char* bad : {"L0", "T0", "z0"})
        EXPECT_EQ(driver_error_of([&] { parse_melsec_device(bad); }),
                  std::string("Cannot parse Mitsubishi address: ") + (bad[0] == 'z' ? "Z0" : bad));
    // Here the family is known but the number is missing or has a digit outside its base, such as
    // the F in M1F, and that gives a different message.
    for (const char* bad : {"D", "D1A", "M1F", "ZR1A"}) {
        const std::string e = driver_error_of([&] { parse_melsec_device(bad); });
        EXPECT_NE(e, "");
        EXPECT_EQ(e.find("Cannot parse"), std::string::npos) << bad;
    }
}

namespace {

class LabelMitsubishiTest : public ::testing::Test {
protected:
    // The port is taken from sim, which therefore has to be declared before driver.
    LabelMitsubishiTest() : driver(Json{{"host", "127.0.0.1"}, {"port", sim.port()}, {"plc_series", "iQ-R"}}) {}
    void SetUp() override { ASSERT_TRUE(driver.connect()) << driver.last_error().value_or(""); }
    McSimulator sim;
    MitsubishiDriver driver;
};

}  // namespace

TEST_F(LabelMitsubishiTest, TwoWordValuesHaveTheLowWordAtTheLowerDevice) {
    // 3.14f is 0x4048F5C3: the CPU keeps F5C3 in D100 and 4048 in D101.
    sim.set_word(McSimulator::D, 100, 0xF5C3);
    sim.set_word(McSimulator::D, 101, 0x4048);
    EXPECT_FLOAT_EQ(static_cast<float>(driver.read_tag("D100", "float").get<double>()), 3.14f);
    sim.set_word(McSimulator::D, 100, 2);
    sim.set_word(McSimulator::D, 101, 1);
    // The high word counts 65536, so 1 * 65536 + 2 = 65538. Taken the other way round, the words
    // would give 131073.
    EXPECT_EQ(driver.read_tag("D100", "dword"), Json(65538));
    sim.set_word(McSimulator::D, 100, 0xFFFF);
    sim.set_word(McSimulator::D, 101, 0xFFFF);
    // A dword is read as unsigned here, unlike the DWORD of the S7 driver, which gives -1 for the
    // same bits.
    EXPECT_EQ(driver.read_tag("D100", "dword"), Json(4294967295LL));
    // Type names are matched in lower case. "FLOAT" is not recognised, so a single word is read as
    // an unsigned number.
    EXPECT_EQ(driver.read_tag("D100", "FLOAT"), Json(65535));

    // A negative value may be written although reads are unsigned: -2 is 0xFFFFFFFE, with FFFE in
    // D200 and FFFF in D201.
    driver.write_tag("D200", Json(-2), "dword");
    EXPECT_EQ(sim.word(McSimulator::D, 200), 0xFFFE);
    EXPECT_EQ(sim.word(McSimulator::D, 201), 0xFFFF);
    driver.write_tag("D200", Json(1.0), "float");
    EXPECT_EQ(sim.word(McSimulator::D, 200), 0x0000);
    EXPECT_EQ(sim.word(McSimulator::D, 201), 0x3F80);
    driver.write_tag("D200", Json(70000), "dword");
    EXPECT_EQ(driver.read_tag("D200", "dword"), Json(70000));
}

TEST_F(LabelMitsubishiTest, HexadecimalLinkDevicesReachTheirRegisters) {
    sim.set_word(McSimulator::W, 0x10, 111);
    sim.set_word(McSimulator::SW, 0x1A, 222);
    sim.set_bit(McSimulator::SB, 0x10, true);
    sim.set_bit(McSimulator::B, 0x1F, true);
    sim.set_bit(McSimulator::X, 0x1F, true);
    EXPECT_EQ(driver.read_tag("W10", ""), Json(111));
    EXPECT_EQ(driver.read_tag("SW1A", ""), Json(222));
    EXPECT_EQ(driver.read_tag("SB10", ""), Json(true));
    EXPECT_EQ(driver.read_tag("B1F", ""), Json(true));
    EXPECT_EQ(driver.read_tag("x1f", ""), Json(true));
    // The head device on the wire: W10 is number 0x10.
    const auto frames = sim.requests();
    // W10 was the first read of this test, so its frame comes first. Bytes 15 to 17 hold the
    // device number, lowest byte first, and byte 18 holds the device code.
    const auto& w10 = frames[0];
    EXPECT_EQ(w10[15], 0x10);
    EXPECT_EQ(w10[18], McSimulator::W);
}

TEST_F(LabelMitsubishiTest, BitAndWordWrites) {
    driver.write_tag("M0", Json(true), "");
    EXPECT_TRUE(sim.bit(McSimulator::M, 0));
    driver.write_tag("M0", Json(""), "");
    EXPECT_FALSE(sim.bit(McSimulator::M, 0));
    // As with S7 bits, text is true unless it is empty, so "0" switches the bit on.
    driver.write_tag("M1", Json("0"), "");
    EXPECT_TRUE(sim.bit(McSimulator::M, 1));
    driver.write_tag("D5", Json(-1), "int");
    // The word keeps the bits of -1, and reading it back gives 65535 because words are read as
    // unsigned.
    EXPECT_EQ(sim.word(McSimulator::D, 5), 0xFFFF);
    EXPECT_EQ(driver.read_tag("D5", "int"), Json(65535));
    EXPECT_THROW(driver.write_tag("D5", Json("^XA"), "string"), ValueError);
    // 65536 is the first value that no longer fits 16 bits, and 4294967296 the first that no
    // longer fits 32. Both are refused instead of being cut down to 0.
    EXPECT_THROW(driver.write_tag("D5", Json(65536), ""), ValueError);
    EXPECT_THROW(driver.write_tag("D5", Json(4294967296LL), "dword"), ValueError);
}

TEST_F(LabelMitsubishiTest, EndCodesThrowAndALostLinkClearsConnected) {
    // Makes the simulator refuse D100 with an end code while D0, which ping() reads, stays in
    // range.
    sim.max_device_number = 99;
    const std::string e = driver_error_of([&] { driver.read_tag("D100", ""); });
    EXPECT_NE(e.find("C056"), std::string::npos) << e;
    EXPECT_TRUE(driver.connected);
    EXPECT_TRUE(driver.ping());
    EXPECT_EQ(sim.requests().back()[18], McSimulator::D);  // ping reads D0

    // The simulator has to have taken the connection before it can drop it; without the wait the
    // drop could come too early and the next read would succeed.
    ASSERT_TRUE(sim.wait_for_connections(1));
    sim.drop_connections();
    EXPECT_THROW(driver.read_tag("D1", ""), PlcError);
    EXPECT_FALSE(driver.connected);
    EXPECT_EQ(driver_error_of([&] { driver.read_tag("D1", ""); }), "Not connected");
    EXPECT_TRUE(driver.ping());
    EXPECT_EQ(driver.read_tag("D1", ""), Json(0));
}

// ---------------------------------------------------------------------------------------------
// Allen-Bradley

namespace {

class LabelAllenBradleyTest : public ::testing::Test {
protected:
    // The host text carries the simulator's port and the separate setting says 2222. The
    // connection succeeds because the port in the host text takes precedence.
    LabelAllenBradleyTest() : driver(Json{{"host", "127.0.0.1:" + std::to_string(sim.port())}, {"port", 2222}}) {}
    void SetUp() override { ASSERT_TRUE(driver.connect()) << driver.last_error().value_or(""); }
    CipSimulator sim;
    AllenBradleyDriver driver;
};

const char* HINT = "  (check tag name, program scope, and PLC connection)";

}  // namespace

TEST_F(LabelAllenBradleyTest, ReadsByNameWithTheTagsOwnType) {
    sim.set_dint("Program:Main.Count", 41);
    sim.set_string("Lot", "A-17");
    // The "string" hint has no effect on a read: the controller reports the tag's type, and the
    // value comes back as a number.
    EXPECT_EQ(driver.read_tag("Program:Main.Count", "string"), Json(41));
    EXPECT_EQ(driver.read_tag("Lot", ""), Json("A-17"));
    EXPECT_EQ(driver_error_of([&] { driver.read_tag("Nope", ""); }),
              std::string("Read failed for 'Nope': Path segment error") + HINT);
    // Unlike a single read, a batch leaves out tags that cannot be read and raises no error, so
    // callers have to check which names are present.
    const Json batch = driver.read_tags_batch({"Lot", "Nope", "Program:Main.Count"});
    EXPECT_EQ(batch, (Json{{"Lot", "A-17"}, {"Program:Main.Count", 41}}));
}

TEST_F(LabelAllenBradleyTest, WriteHintsAndFallbacks) {
    sim.set_string("Line1", "");
    driver.write_tag("Line1", Json("^XA"), "string");
    EXPECT_EQ(sim.string_value("Line1"), "^XA");
    EXPECT_EQ(sim.routed().back().data[0], 0xA0);  // the typed write: STRING structure

    // A hint the tag does not have: the controller's refusal, bare, and no second attempt.
    sim.set_dint("Qty", 0);
    // The count is taken before the refused write, so that a second attempt without the hint would
    // show up as an extra request.
    const std::size_t before = sim.routed().size();
    EXPECT_EQ(driver_error_of([&] { driver.write_tag("Qty", Json(5), "int"); }),
              "General error (extended status 0x2107: data type mismatch)");
    EXPECT_EQ(sim.routed().size(), before + 1);

    // Upper-case or empty types have no hint: the tag's own type decides.
    driver.write_tag("Qty", Json(12), "DINT");
    EXPECT_EQ(sim.dint_value("Qty"), 12);
    // A value with no form in the hinted type falls back to the plain write.
    sim.set_string("Note", "");
    // "abc" cannot be made into a dint, so the driver writes it by the tag's own type. This
    // differs from Qty above, where the value did fit the hint and the controller refused it.
    driver.write_tag("Note", Json("abc"), "dint");
    EXPECT_EQ(sim.string_value("Note"), "abc");
    // The message quotes the value and the type as the caller gave them, with the apostrophe in
    // it's left unescaped.
    EXPECT_EQ(driver_error_of([&] { driver.write_tag("Missing", Json("it's"), "BOOL"); }),
              std::string("Write failed for 'Missing' (value='it's', type=BOOL): Path segment error") + HINT);
}

TEST_F(LabelAllenBradleyTest, PingAsksForIdentityAndALostLinkClearsConnected) {
    // Empties the request log, so the last entry checked below is the one ping() sent.
    sim.clear_requests();
    EXPECT_TRUE(driver.ping());
    ASSERT_EQ(sim.routed().back().service, 0x01);
    ASSERT_TRUE(sim.wait_for_connections(1));
    sim.drop_connections();
    EXPECT_THROW(driver.read_tag("X", ""), PlcError);
    EXPECT_FALSE(driver.connected);
    EXPECT_TRUE(driver.ping());
    // The simulator's tag is created after the reconnection, which shows that the new link works
    // for reads as well as for ping().
    sim.set_bool("X", true);
    EXPECT_EQ(driver.read_tag("X", ""), Json(true));
    driver.disconnect();
    driver.disconnect();
    EXPECT_EQ(driver_error_of([&] { driver.read_tag("X", ""); }), "Not connected");
    // A batch skips tags that fail one by one, but without a connection it throws instead of
    // returning an empty object.
    EXPECT_EQ(driver_error_of([&] { driver.read_tags_batch({"X"}); }), "Not connected");
}

TEST(LabelAllenBradleyConnect, UnreachableControllerIsAFalseResult) {
    std::uint16_t port;
    {
        CipSimulator gone;
        port = gone.port();
    }
    AllenBradleyDriver d(Json{{"host", "127.0.0.1:" + std::to_string(port)}});
    EXPECT_FALSE(d.connect());
    EXPECT_TRUE(d.last_error().has_value());
    // The part after the slash is not a valid route to a controller. ping() reports that as false
    // and keeps the reason in last_error(), with no exception for the caller.
    AllenBradleyDriver bad_path(Json{{"host", "127.0.0.1/x"}});
    EXPECT_FALSE(bad_path.ping());
    EXPECT_NE(bad_path.last_error().value_or("").find("Bad"), std::string::npos);
}
