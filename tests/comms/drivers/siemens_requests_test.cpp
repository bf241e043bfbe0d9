// What the Siemens driver asks of the CPU, watched on the link (tests/peers/s7_request_tap.h) in
// front of snap7's own server: a BOOL is written as its bit alone in one request, a run of bits in
// as few requests as their items allow; consecutive members of a data block are read as one span
// in as few requests as the PDU allows; and a large span read in parts, with writes let in between
// them, is never served torn.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comms/drivers/siemens_driver.h"
#include "core/tag_value.h"
#include "peers/s7_scripted_peer.h"
#include "peers/s7_request_tap.h"
#include "peers/s7_server.h"
#include "support/wait.h"

namespace {

using velquor::Json;
using velquor::SiemensDriver;
using velquor::test::S7RequestTap;
using velquor::test::S7ScriptedPeer;
using velquor::test::S7Server;
using namespace std::chrono_literals;

constexpr int READ = 0x04;
constexpr int WRITE = 0x05;
constexpr int BIT = 0x01;

Json through(const S7RequestTap& tap) { return Json{{"host", "127.0.0.1"}, {"port", tap.port()}, {"rack", 0}, {"slot", 1}}; }

std::vector<std::string> elements(const SiemensDriver& d, const std::string& address, const char* type, int n) {
    return d.array_layout(address, type, n).elements;
}

// The byte and bit of "DB<n>.<byte>.BOOL.<bit>".
std::pair<int, int> bit_of(const std::string& address) {
    const auto a = SiemensDriver::_decode_address(address);
    return {static_cast<int>(a->offset), a->bit};
}

// The PLC's own program: it changes bits 1-7 of DB1 bytes 20 to 23 (the driver writes bit 0 of
// each) every millisecond, and counts each time it finds one of them not as it left it.
struct PlcChangingBits {
    S7Server& plc;
    std::atomic<bool> stop{false};
    std::atomic<int> lost{0};
    std::thread thread;
    explicit PlcChangingBits(S7Server& p) : plc(p) {
        thread = std::thread([this] {
            std::mt19937 rng(7);
            std::array<std::uint8_t, 4> mine{};
            while (!stop) {
                plc.with_db1([&](auto& db) {
                    for (std::size_t i = 0; i < mine.size(); ++i) {
                        if ((db[20 + i] & 0xFE) != mine[i]) ++lost;
                        mine[i] = static_cast<std::uint8_t>(rng() & 0xFE);
                        db[20 + i] = static_cast<std::uint8_t>((db[20 + i] & 0x01) | mine[i]);
                    }
                });
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~PlcChangingBits() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

TEST(SiemensRequests, ABitIsWrittenAloneInOneRequestAndTheBitsThePlcChangesBesideItAreNeverWrittenBack) {
    S7Server plc;
    S7RequestTap tap(plc.port());
    // Every request a millisecond late: a write of the whole byte would carry what the PLC held
    // a round trip before.
    tap.late_ms = 1;
    SiemensDriver d;
    ASSERT_TRUE(d.connect(through(tap)));
    const std::vector<std::string> run = elements(d, "DB1.21.BOOL.0", "BOOL", 3);
    ASSERT_EQ(run, (std::vector<std::string>{"DB1.21.BOOL.0", "DB1.22.BOOL.0", "DB1.23.BOOL.0"}));
    PlcChangingBits program(plc);
    const std::size_t before = tap.requests().size();
    for (int i = 0; i < 60; ++i) {
        const bool on = i % 2 == 0;
        ASSERT_FALSE(d.write_checked("DB1.20.BOOL.0", Json(on)));
        const std::vector<bool> pattern = {i % 3 == 0, i % 2 == 1, i % 5 < 2};
        ASSERT_FALSE(d.write_elements_checked(run, {Json(pattern[0]), Json(pattern[1]), Json(pattern[2])}));
        plc.with_db1([&](auto& db) {
            EXPECT_EQ((db[20] & 1) != 0, on) << "write " << i;
            for (int b = 0; b < 3; ++b) EXPECT_EQ((db[21 + b] & 1) != 0, pattern[static_cast<std::size_t>(b)]) << "write " << i << " element " << b;
        });
    }
    program.stop = true;
    program.thread.join();
    // The test server sets a written bit by reading and writing its byte outside its area lock,
    // so now and then it loses a change the PLC program made between the two itself. A driver
    // that wrote the byte would lose the PLC's bits on most of its 60 writes (and the requests
    // below would say so).
    EXPECT_LE(program.lost.load(), 2) << "times the PLC found a bit of its own overwritten";
    const std::vector<S7RequestTap::Request> asked = tap.requests();
    ASSERT_EQ(asked.size() - before, 120u) << "one request per write, no read of the byte first";
    for (std::size_t i = before; i < asked.size(); ++i) {
        const S7RequestTap::Request& r = asked[i];
        ASSERT_EQ(r.function, WRITE);
        const bool single = (i - before) % 2 == 0;
        ASSERT_EQ(r.items.size(), single ? 1u : 3u);
        for (std::size_t k = 0; k < r.items.size(); ++k) {
            EXPECT_EQ(r.items[k].transport, BIT);
            EXPECT_EQ(r.items[k].length, 1);
            EXPECT_EQ(r.items[k].bit_address, single ? 20 * 8 : (21 + static_cast<int>(k)) * 8);
        }
    }
}

TEST(SiemensRequests, ARunOfBitsGoesInAsFewRequestsAsTheirItemsAllowAndARefusedOneIsToldInTheCpusWords) {
    S7Server plc;
    S7RequestTap tap(plc.port());
    SiemensDriver d;
    ASSERT_TRUE(d.connect(through(tap)));
    // 45 bits (bit 3 of bytes 30 to 74): 20 items a request.
    const std::vector<std::string> run = elements(d, "DB1.30.BOOL.3", "BOOL", 45);
    std::vector<Json> values;
    for (int i = 0; i < 45; ++i) values.push_back(Json(i % 3 != 1));
    plc.with_db1([](auto& db) {
        for (int i = 30; i < 80; ++i) db[static_cast<std::size_t>(i)] = 0xA5;
    });
    const std::size_t before = tap.requests().size();
    ASSERT_FALSE(d.write_elements_checked(run, values));
    const auto asked = tap.requests();
    ASSERT_EQ(asked.size() - before, 3u);
    for (std::size_t i = before; i < asked.size(); ++i) EXPECT_EQ(asked[i].function, WRITE);
    plc.with_db1([&](auto& db) {
        for (int i = 0; i < 45; ++i) {
            const auto [byte, bit] = bit_of(run[static_cast<std::size_t>(i)]);
            EXPECT_EQ((db[static_cast<std::size_t>(byte)] >> bit & 1) != 0, values[static_cast<std::size_t>(i)].get<bool>()) << run[static_cast<std::size_t>(i)];
            // The byte's other bits keep what they held.
            EXPECT_EQ(db[static_cast<std::size_t>(byte)] & ~(1 << bit) & 0xFF, 0xA5 & ~(1 << bit)) << run[static_cast<std::size_t>(i)];
        }
        EXPECT_EQ(db[75], 0xA5);
    });
    // A data block the CPU does not have: one bit (one item), and three (several items).
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        std::vector<Json> on(static_cast<std::size_t>(n), Json(true));
        const auto failure = d.write_elements_checked(elements(d, "DB7.0.BOOL.0", "BOOL", n), on);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find("refused by the CPU"), std::string::npos) << *failure;
    }
}

// The run's last writes gone out in one request the CPU never answers, its connection closed
// under it: the CPU may have carried them out, so each is told not confirmed, never not written.
TEST(SiemensRequests, TheRunsLastWritesWhoseRequestWentAndTheLinkWentBeforeTheAnswerAreNotConfirmed) {
    S7ScriptedPeer plc;
    SiemensDriver d;
    ASSERT_TRUE(d.connect(Json{{"host", "127.0.0.1"}, {"port", plc.port()}, {"rack", 0}, {"slot", 1}}));
    const std::vector<std::pair<std::string, Json>> last = {
        {"DB1.10.BOOL.2", Json(true)}, {"DB1.12.INT", Json(-5)}, {"DB1.20.DINT", Json(70000)}};
    d.end_polls();
    const velquor::BaseDriver::LastWrites mine;
    for (const auto& [address, value] : last) d.stage_last_write(address, value);
    plc.close_at_requests(true);
    for (const auto& [address, value] : last) {
        const std::optional<std::string> failure = d.write_checked(address, value);
        ASSERT_TRUE(failure) << address;
        EXPECT_TRUE(velquor::write_not_confirmed(*failure)) << *failure;
    }
}

// The run's last writes, staged before any goes (as the SHUTDOWN routine's are), go in one
// multi-variable write; each is told for itself: the one to a data block the CPU does not have in
// the CPU's words, the others taken, a bit alone in its byte.
TEST(SiemensRequests, TheRunsLastWritesGoInOneRequestAndEachIsToldForItself) {
    S7Server plc;
    S7RequestTap tap(plc.port());
    SiemensDriver d;
    ASSERT_TRUE(d.connect(through(tap)));
    plc.with_db1([](auto& db) { db[10] = 0xA1; });
    const std::vector<std::pair<std::string, Json>> last = {
        {"DB1.10.BOOL.2", Json(true)}, {"DB1.12.INT", Json(-5)},     {"DB7.0.INT", Json(3)},
        {"DB1.14.REAL", Json(2.5)},    {"DB1.20.DINT", Json(70000)}, {"DB1.11.BOOL.0", Json(true)},
    };
    d.end_polls();
    const velquor::BaseDriver::LastWrites mine;
    const std::size_t before = tap.requests().size();
    for (const auto& [address, value] : last) d.stage_last_write(address, value);
    for (const auto& [address, value] : last) {
        const std::optional<std::string> failure = d.write_checked(address, value);
        if (address.starts_with("DB7")) {
            ASSERT_TRUE(failure) << address;
            EXPECT_NE(failure->find("refused by the CPU"), std::string::npos) << *failure;
        } else {
            EXPECT_FALSE(failure) << address << ": " << *failure;
        }
    }
    const auto asked = tap.requests();
    ASSERT_EQ(asked.size() - before, 1u) << "the last writes in more than one request";
    EXPECT_EQ(asked[before].function, WRITE);
    ASSERT_EQ(asked[before].items.size(), last.size());
    for (std::size_t i = 0; i < last.size(); ++i) {
        const auto a = SiemensDriver::_decode_address(last[i].first);
        EXPECT_EQ(asked[before].items[i].db, a->db) << last[i].first;
        EXPECT_EQ(asked[before].items[i].transport, a->type == "BOOL" ? BIT : 0x02) << last[i].first;
    }
    plc.with_db1([](auto& db) {
        EXPECT_EQ(db[10], 0xA5) << "the byte's other bits written back";
        EXPECT_EQ(db[11] & 1, 1);
        EXPECT_EQ((db[12] << 8 | db[13]), 0xFFFB);
        EXPECT_EQ(db[14], 0x40);  // 2.5
        EXPECT_EQ(db[15], 0x20);
        EXPECT_EQ((db[20] << 24 | db[21] << 16 | db[22] << 8 | db[23]), 70000);
    });
}

// 2000 INTs of DB100, and in DB1 three DINTs, three REALs, ten bits (bit 0 of bytes 140 to 149),
// three BOOL scalars in byte 150 and eight INTs whose last two lie past the block's 512 bytes, each
// with the value it must read as (none for the two past the block), listed as a project lists
// them: each array's elements one after another.
struct MembersOfTwoBlocks {
    S7Server plc;
    S7RequestTap tap{plc.port()};
    SiemensDriver d;
    std::map<std::string, Json> expected;
    std::vector<std::string> big;
    std::vector<std::string> polled;

    MembersOfTwoBlocks() {
        plc.with_db100([](auto& db) {
            for (int i = 0; i < 2000; ++i) {
                const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(i - 1000));
                db[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(v >> 8);
                db[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(v);
            }
        });
        plc.with_db1([](auto& db) {
            const std::uint8_t dints[] = {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF};
            const std::uint8_t reals[] = {0x3F, 0xC0, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // 1.5, -2.5, 0
            std::copy(std::begin(dints), std::end(dints), db.begin() + 100);
            std::copy(std::begin(reals), std::end(reals), db.begin() + 120);
            for (int i = 0; i < 10; ++i) db[static_cast<std::size_t>(140 + i)] = (i % 3 == 0) ? 0x5B : 0xA4;
            db[150] = 0x12;
            for (int i = 0; i < 6; ++i) db[static_cast<std::size_t>(500 + 2 * i + 1)] = static_cast<std::uint8_t>(i + 1);
        });
        const auto expect = [&](const std::vector<std::string>& addresses, const std::vector<Json>& values) {
            for (std::size_t i = 0; i < addresses.size(); ++i) expected[addresses[i]] = values[i];
        };
        big = elements(d, "DB100.0.INT", "INT", 2000);
        std::vector<Json> big_values;
        for (int i = 0; i < 2000; ++i) big_values.push_back(Json(i - 1000));
        expect(big, big_values);
        expect(elements(d, "DB1.100.DINT", "DINT", 3), {Json(-2), Json(65536), Json(2147483647)});
        expect(elements(d, "DB1.120.REAL", "REAL", 3), {Json(1.5), Json(-2.5), Json(0.0)});
        const std::vector<std::string> bits = elements(d, "DB1.140.BOOL.0", "BOOL", 10);
        expect(bits, {Json(true), Json(false), Json(false), Json(true), Json(false), Json(false), Json(true), Json(false), Json(false), Json(true)});
        expect({"DB1.150.BOOL.1", "DB1.150.BOOL.4", "DB1.150.BOOL.7"}, {Json(true), Json(true), Json(false)});
        const std::vector<std::string> edge = elements(d, "DB1.500.INT", "INT", 8);
        expect(edge, {Json(1), Json(2), Json(3), Json(4), Json(5), Json(6), Json(), Json()});
        for (const auto& [address, value] : expected) polled.push_back(address);
        std::sort(polled.begin(), polled.end(), [&](const std::string& a, const std::string& b) {
            const auto db = [](const std::string& s) { return std::stoi(s.substr(2)); };
            const auto offset = [](const std::string& s) {
                const auto a = SiemensDriver::_decode_address(s);
                return a->offset * 8 + a->bit;
            };
            return db(a) != db(b) ? db(a) < db(b) : offset(a) < offset(b);
        });
    }
    // The reads asked since request `from`, each within what one reply of the PDU carries.
    int reads_since(std::size_t from) const {
        const auto asked = tap.requests();
        int reads = 0;
        for (std::size_t i = from; i < asked.size(); ++i) {
            if (asked[i].function != READ) continue;
            ++reads;
            for (const auto& item : asked[i].items) EXPECT_LE(item.length, 480 - 18) << "a read past what one reply of the PDU carries";
        }
        return reads;
    }
    // A read of all of them: 4000 bytes in 9 parts, one each for the DINTs, the REALs and the
    // bits with the scalars beside them, and the INTs at the block's end: their span refused, then
    // each alone (8).
    static constexpr int READS_OF_ALL = 9 + 3 + 1 + 8 + 2;
};

TEST(SiemensRequests, ConsecutiveMembersOfADataBlockAreReadAsOneSpanInAsFewRequestsAsThePduAllows) {
    MembersOfTwoBlocks p;
    SiemensDriver& d = p.d;
    ASSERT_TRUE(d.connect(through(p.tap)));
    std::mutex m;
    std::map<std::string, Json> got;
    std::atomic<int> cycles{0};
    for (const std::string& address : p.polled)
        d.subscribe(address, [&, address](const Json& v) {
            std::lock_guard lock(m);
            got[address] = v;
            if (address == p.big.back()) ++cycles;
        });
    const std::size_t before = p.tap.requests().size();
    d.start_polling(p.polled, 20);
    ASSERT_TRUE(velquor::test::wait_until([&] { return cycles >= 6; }, 20s));
    d.stop_polling();
    {
        std::lock_guard lock(m);
        for (const auto& [address, value] : p.expected) {
            ASSERT_TRUE(got.count(address)) << address << " was never told";
            if (value.is_number_float()) EXPECT_DOUBLE_EQ(got[address].get<double>(), value.get<double>()) << address;
            else EXPECT_EQ(got[address], value) << address;
        }
    }
    const int reads = p.reads_since(before);
    const double per_cycle = static_cast<double>(reads) / cycles.load();
    EXPECT_LE(per_cycle, MembersOfTwoBlocks::READS_OF_ALL) << reads << " reads in " << cycles << " cycles";
}

// The initial read asks as a poll cycle does, in whatever order the addresses come: a large
// array's first values in a few requests, not one an element; the members past the block's end
// have none and the others theirs.
TEST(SiemensRequests, TheInitialReadAsksForTheMembersOfADataBlockAsOneSpanAsThePollDoes) {
    MembersOfTwoBlocks p;
    SiemensDriver& d = p.d;
    ASSERT_TRUE(d.connect(through(p.tap)));
    for (const bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "asked in no order" : "asked in the project's order");
        std::vector<std::string> asked = p.polled;
        if (shuffled) std::shuffle(asked.begin(), asked.end(), std::mt19937(11));
        const std::size_t before = p.tap.requests().size();
        const Json values = d.read_tags(asked);
        for (const auto& [address, value] : p.expected) {
            if (value.is_null()) {
                EXPECT_FALSE(values.contains(address)) << address << " lies past its block and read " << values.value(address, Json());
                continue;
            }
            ASSERT_TRUE(values.contains(address)) << address << " was not read";
            if (value.is_number_float()) EXPECT_DOUBLE_EQ(values[address].get<double>(), value.get<double>()) << address;
            else EXPECT_EQ(values[address], value) << address;
        }
        EXPECT_LE(p.reads_since(before), MembersOfTwoBlocks::READS_OF_ALL);
    }
}

// A span of 4000 INTs read in 18 parts from a CPU that answers each request 10 ms late, polled
// every 10 ms: whole-array writes now and then, and a scalar in another block written all the
// time. No list is served torn, and a write waits about one part, not a whole span.
TEST(SiemensRequests, ALargeSpanReadInPartsIsNeverServedTornAndAWriteWaitsOnlyAboutOnePart) {
    S7Server plc;
    S7RequestTap tap(plc.port());
    SiemensDriver d;
    ASSERT_TRUE(d.connect(through(tap)));
    tap.late_ms = 10;
    const std::vector<std::string> list = elements(d, "DB100.0.INT", "INT", 4000);
    std::mutex m;
    std::vector<std::int64_t> current(list.size(), -1);
    int lists = 0, torn = 0;
    std::vector<std::int64_t> seen;
    for (std::size_t i = 0; i < list.size(); ++i)
        d.subscribe(list[i], [&, i](const Json& v) {
            std::lock_guard lock(m);
            current[i] = v.is_number_integer() ? v.get<std::int64_t>() : -1;
            if (i + 1 != current.size()) return;
            ++lists;
            if (std::adjacent_find(current.begin(), current.end(), std::not_equal_to<>()) != current.end()) ++torn;
            if (seen.empty() || seen.back() != current.front()) seen.push_back(current.front());
        });
    d.start_polling(list, 10);
    ASSERT_TRUE(velquor::test::wait_until([&] { std::lock_guard lock(m); return lists >= 1; }, 20s));

    std::atomic<bool> stop{false};
    std::atomic<int> array_writes{0};  // begun; odd while one is under way
    std::thread whole([&] {
        for (int n = 1; !stop; ++n) {
            std::this_thread::sleep_for(500ms);
            ++array_writes;
            EXPECT_FALSE(d.write_elements_checked(list, std::vector<Json>(list.size(), Json(n))));
            ++array_writes;
        }
    });
    std::vector<double> waits_ms;
    const auto until = std::chrono::steady_clock::now() + 6s;
    for (int v = 0; std::chrono::steady_clock::now() < until; ++v) {
        const int writes_before = array_writes.load();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(d.write_checked("DB1.0.INT", Json(v % 1000)));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // Only the waits behind the poll: none that queued behind a whole-array write.
        if (writes_before % 2 == 0 && array_writes.load() == writes_before) waits_ms.push_back(ms);
        std::this_thread::sleep_for(7ms);
    }
    stop = true;
    whole.join();
    d.stop_polling();
    std::lock_guard lock(m);
    EXPECT_EQ(torn, 0) << "of " << lists << " lists";
    EXPECT_GE(seen.size(), 4u) << "the list hardly moved: " << ::testing::PrintToString(seen);
    ASSERT_GE(waits_ms.size(), 5u);
    std::sort(waits_ms.begin(), waits_ms.end());
    // Its own request takes 10 ms and one part of the poll's at most 10 more; a span is 180 ms.
    EXPECT_LT(waits_ms[waits_ms.size() / 2], 60.0) << "median of " << waits_ms.size() << " writes";
    EXPECT_LT(waits_ms[waits_ms.size() * 9 / 10], 120.0) << "90th percentile of " << waits_ms.size() << " writes";
}

}  // namespace
