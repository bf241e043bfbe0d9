// Connected explicit messaging against the CIP simulator's adapter personality: the bytes on the
// wire, the connection sizing and the end-of-stream-safe reply reader.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "peers/cip_simulator.h"
#include "protocols/cip_session.h"
#include "support/wait.h"

namespace velquor::test {
namespace {

using protocols::CipConnectionError;
using protocols::CipSession;
using namespace std::chrono_literals;

// CipSession takes its port inside the host string, so each test builds the address from the port
// its simulator reports.
std::string session_host_of(const CipSimulator& sim) { return "127.0.0.1:" + std::to_string(sim.port()); }

TEST(EtherNetIPSession, RequestsTravelConnectedWithTheirPathsAndData) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes{1, 2, 3, 4, 5, 6});
    CipSession s(session_host_of(sim));
    // The second argument is the largest assembly the session must carry: 8 covers the biggest
    // write below, and a standard connection is enough for it.
    s.open(2s, 8);
    EXPECT_FALSE(s.large_connection());
    auto in = s.generic_message(0x0E, 4, 100, 3, {}, 4, "assembly_100");
    EXPECT_EQ(in.error, "");
    EXPECT_EQ(in.value, (Bytes{1, 2, 3, 4}));  // at most the asked-for count
    EXPECT_EQ(in.label, "assembly_100");
    // A write passes its bytes and asks for 0 back. Eight bytes is the size assembly 150 accepts;
    // the 7-byte Set below is refused.
    EXPECT_EQ(s.generic_message(0x10, 4, 150, 3, Bytes(8, 0xAB), 0, "w").error, "");
    EXPECT_EQ(sim.assembly(150), Bytes(8, 0xAB));
    // The Set of the wrong size is the device's refusal, not a broken session.
    EXPECT_NE(s.generic_message(0x10, 4, 150, 3, Bytes(7, 0), 0, "w").error, "");
    EXPECT_EQ(s.generic_message(0x0E, 1, 1, 5, {}, 2, "identity_status").value, (Bytes{0x34, 0x00}));
    const auto log = sim.explicit_requests();
    // Four entries, because the refused Set is logged too: it is log[2], which puts the identity
    // read at log[3]. The assertion guards the indexing that follows.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log[0].connected);
    EXPECT_EQ((std::tuple(log[0].service, log[0].class_id, log[0].instance, log[0].attribute)), std::tuple(0x0E, 4u, 100u, 3u));
    EXPECT_EQ((std::tuple(log[1].service, log[1].instance, log[1].data)), std::tuple(0x10, 150u, Bytes(8, 0xAB)));
    EXPECT_EQ((std::tuple(log[3].class_id, log[3].instance, log[3].attribute)), std::tuple(1u, 1u, 5u));
    // The raw SendUnitData of the first request: connected address item, then the sequence
    // count and Get_Attribute_Single on 20 04 24 64 30 03.
    const auto raw = sim.requests();
    const Bytes& first = raw[2];  // after RegisterSession and Forward Open
    ASSERT_EQ(le16(first, 0), 0x0070);
    // Skips the 24-byte header, the 4-byte interface handle and the 2-byte time-out, so the slice
    // begins at the item count.
    const Bytes items(first.begin() + 24 + 6, first.end());
    // Little-endian: 2 items; type 0xA1, length 4, connection id 0x7A000001; type 0xB1, length 10,
    // which is the sequence count (2), service (1), path length in words (1) and three path
    // segments (6).
    const Bytes expected = {0x02, 0x00, 0xA1, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x7A, 0xB1, 0x00, 0x0A, 0x00,
                            0x01, 0x00, 0x0E, 0x03, 0x20, 0x04, 0x24, 0x64, 0x30, 0x03};
    EXPECT_EQ(items, expected);
    // 30 bytes to the items, 2 of item count, 4 of address item header, 4 of connection id and 4
    // of data item header put the sequence count at byte 44.
    EXPECT_EQ(le16(raw[3], 24 + 6 + 2 + 4 + 4 + 4), 2);  // the sequence count moves on
    s.close();
    EXPECT_EQ(sim.forward_closes(), 1);
}

TEST(EtherNetIPSession, LargeForwardOpenOnlyForAssembliesBeyondAStandardConnection) {
    CipSimulator sim;
    // The standard Forward Open has a 9-bit size field, at most 511 bytes, so 490 still fits and
    // 600 needs the large form.
    for (const auto& [largest, large] : {std::pair<std::size_t, bool>{16, false}, {490, false}, {600, true}}) {
        CipSession s(session_host_of(sim));
        s.open(2s, largest);
        EXPECT_EQ(s.large_connection(), large) << largest;
        // The simulator outlives each session, so back() is this round's open; on an empty list it
        // would be undefined.
        ASSERT_FALSE(sim.forward_opens().empty());
        const auto fo = sim.forward_opens().back();
        EXPECT_EQ(fo.large, large);
        EXPECT_GE(fo.t_o_size, largest);
        s.close();
    }
}

TEST(EtherNetIPSession, CloseMidReplyIsAnErrorNotASpin) {
    CipSimulator sim;
    CipSession s(session_host_of(sim));
    s.open(2s, 16);
    // Armed only after open, so that the reply cut short is the read's and not one of the
    // handshake's.
    sim.close_next_reply_midway();
    const auto start = std::chrono::steady_clock::now();
    try {
        s.generic_message(0x0E, 4, 100, 3, {}, 16, "assembly_100");
        ADD_FAILURE() << "no error";
    } catch (const CipConnectionError& e) {
        EXPECT_STREQ(e.what(), "socket connection closed by device");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// Silence is a time-out, not a broken link: the session stays open and answers the next request.
TEST(EtherNetIPSession, SilenceIsATimeOutThatKeepsTheSessionAndForceCloseWakesAWaiter) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes{9, 8});
    CipSession s(session_host_of(sim));
    s.open(2s, 16);
    // Shortened after open, which keeps its own 2 s; the 200 ms reappears as "0.2 s" in the
    // expected message.
    s.set_timeout(200ms);
    sim.set_silent(true);
    try {
        s.generic_message(0x0E, 4, 100, 3, {}, 16, "a");
        ADD_FAILURE() << "no error";
    } catch (const CipConnectionError& e) {
        EXPECT_STREQ(e.what(), "no reply within 0.2 s");
        EXPECT_TRUE(e.timed_out());
    }
    EXPECT_TRUE(s.is_open());
    sim.set_silent(false);
    EXPECT_EQ(s.generic_message(0x0E, 4, 100, 3, {}, 16, "a").value, (Bytes{9, 8}));
    // Still one connection, so the second read used the same link. This must be checked before t
    // connects as well.
    EXPECT_EQ(sim.connections_accepted(), 1);
    CipSession t(session_host_of(sim));
    t.open(2s, 16);
    // With a 10 s time-out, a return within 3 s can only come from force_close, not from the wait
    // running out.
    t.set_timeout(10s);
    sim.set_silent(true);
    std::thread closer([&] {
        // Gives the main thread time to send its request and start waiting before the link is cut.
        std::this_thread::sleep_for(100ms);
        t.force_close();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(t.generic_message(0x0E, 4, 100, 3, {}, 16, "a"), CipConnectionError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // A std::thread destroyed while still joinable ends the program, and the thread uses t by
    // reference.
    closer.join();
}

TEST(EtherNetIPSession, RefusedConnectCarriesTheSocketCause) {
    std::uint16_t port = 0;
    {
        // The simulator lives only in this block: its end frees the port, so the connect below
        // finds no listener.
        CipSimulator sim;
        port = sim.port();
    }
    CipSession s("127.0.0.1:" + std::to_string(port));
    try {
        s.open(1s, 0);
        ADD_FAILURE() << "opened";
    } catch (const CipConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos);
        // rethrow_if_nested does nothing when no cause is attached, so this also fails if the
        // SocketError was not nested in the connection error.
        EXPECT_THROW(std::rethrow_if_nested(e), protocols::SocketError);
    }
}

}  // namespace
}  // namespace velquor::test
