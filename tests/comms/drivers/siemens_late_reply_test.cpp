// The S7 driver against a CPU whose replies come late, twice, too long or never: whatever the
// timing, a read shows its own data block's value or fails, and the next requests recover.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "comms/drivers/siemens_driver.h"
#include "peers/s7_scripted_peer.h"

using namespace velquor;
using velquor::test::S7ScriptedPeer;

namespace {

constexpr int T = SiemensDriver::TIMEOUT_MS;

struct Row {
    const char* name;
    S7ScriptedPeer::Reply reply;  // to the first read of DB2; every other read is answered at once
    bool first_read_fails;        // the DB2 read so answered cannot give a value
    std::vector<std::string> tags = {"DB1.0.INT", "DB2.0.INT", "DB3.0.INT"};
};

struct Outcome {
    std::vector<std::string> wrong;  // a value that is not its own block's
    int failed_db2 = 0;
    bool last_round_complete = false;
    int connections = 0;
};

Json expected(const std::string& tag) {
    const int db = tag[2] - '0';
    if (tag.find("BOOL") != std::string::npos) return ((db * 0x10) & (1 << 5)) != 0;
    return S7ScriptedPeer::int_of(db);
}

// Reads the tags in turn until the disturbed reply is long past, then one more whole round.
Outcome run(const Row& row) {
    S7ScriptedPeer peer([&](int db, int nth) { return db == 2 && nth == 0 ? row.reply : S7ScriptedPeer::Reply{}; });
    SiemensDriver driver;
    Outcome out;
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) {
        out.wrong.push_back("no connection: " + driver.last_error());
        return out;
    }
    const auto begin = std::chrono::steady_clock::now();
    const auto settle = std::chrono::milliseconds(row.reply.delay_ms + 2 * T);
    for (int round = 0; round < 300; ++round) {
        const bool last = std::chrono::steady_clock::now() - begin > settle;
        bool complete = true;
        for (const std::string& tag : row.tags) {
            const auto v = driver.read_tag(tag);
            if (!v) {
                complete = false;
                if (tag.rfind("DB2", 0) == 0) ++out.failed_db2;
            } else if (*v != expected(tag)) {
                out.wrong.push_back(tag + " read " + v->dump() + " in round " + std::to_string(round));
            }
        }
        if (last) {
            out.last_round_complete = complete;
            if (!complete) out.wrong.push_back("last round failed: " + driver.last_error());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    out.connections = peer.connections();
    return out;
}

}  // namespace

// The rows run side by side: each waits out a multiple of the driver's 2 s time-out.
TEST(SiemensLateReplies, NoReadEverShowsAnotherRequestsValue) {
    const std::vector<Row> rows = {
        {"half a time-out late", {T / 2, 1, 0}, false},
        {"at the deadline", {T, 1, 0}, false},  // either answer is right; checked for its value only
        {"one time-out after the deadline", {2 * T, 1, 0}, true},
        {"three time-outs after the deadline", {4 * T, 1, 0}, true},
        {"never", {0, 0, 0}, true},
        {"answered twice", {0, 2, 0}, false},
        {"twice, late", {3 * T / 2, 2, 0}, true},
        {"200 bytes more than asked", {0, 1, 200}, true},
        {"201 bytes into a BOOL read", {0, 1, 201}, true, {"DB1.0.INT", "DB2.0.BOOL.5", "DB3.0.INT"}},
    };
    std::vector<std::future<Outcome>> running;
    for (const Row& row : rows) running.push_back(std::async(std::launch::async, [&row] { return run(row); }));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Outcome o = running[i].get();
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(o.wrong, std::vector<std::string>{});
        EXPECT_TRUE(o.last_round_complete);
        if (rows[i].first_read_fails) {
            EXPECT_GE(o.failed_db2, 1);
            // The link in doubt was given up for a fresh one.
            EXPECT_GE(o.connections, 2);
        } else if (rows[i].reply.delay_ms < T) {
            EXPECT_EQ(o.failed_db2, 0);
        }
    }
}

TEST(SiemensLateReplies, AnOversizeReplyIsAFailedReadWithItsReason) {
    S7ScriptedPeer peer([](int db, int) { return db == 2 ? S7ScriptedPeer::Reply{0, 1, 64} : S7ScriptedPeer::Reply{}; });
    SiemensDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) << driver.last_error();
    EXPECT_FALSE(driver.read_tag("DB2.0.DINT").has_value());
    EXPECT_NE(driver.last_error().find("read DB2.0.DINT: "), std::string::npos) << driver.last_error();
    EXPECT_EQ(driver.read_tag("DB1.0.INT"), Json(S7ScriptedPeer::int_of(1)));
}
