// The two checks that tie an EtherNet/IP reply to its request, each on its own: a proxy in front
// of the CIP simulator rewrites one reply so that it passes the other check. A reply with the
// request's sender context but another sequence count is caught by the sequence count alone; a
// connected reply with the right sequence count but another sender context, and an unconnected
// reply (which has no sequence count) with another context, by the sender context alone. Either
// way no value reaches the caller, the link is given up, and a fresh session reads again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "peers/cip_simulator.h"
#include "peers/reply_fault_proxy.h"
#include "protocols/cip_session.h"

namespace velquor::test {
namespace {

using protocols::CipConnectionError;
using protocols::CipSession;
using namespace std::chrono_literals;

// Replies through the proxy: 0 the session's registration, 1 its Forward Open (unconnected, in
// SendRRData), 2 the first connected request.
constexpr int FORWARD_OPEN_REPLY = 1;
constexpr int FIRST_READ_REPLY = 2;

constexpr std::size_t CONTEXT_AT = 12;  // the sender context: bytes 12 to 19 of the header

// Where the connected data item of a SendUnitData reply begins: its first two bytes are the
// sequence count.
std::size_t sequence_at(const std::vector<std::uint8_t>& reply) {
    std::size_t at = 24 + 4 + 2;  // header, interface handle, time-out
    const std::size_t items = reply.at(at) | reply.at(at + 1) << 8;
    at += 2;
    for (std::size_t i = 0; i < items; ++i) {
        const std::uint16_t type = static_cast<std::uint16_t>(reply.at(at) | reply.at(at + 1) << 8);
        const std::size_t length = reply.at(at + 2) | reply.at(at + 3) << 8;
        if (type == 0x00B1) return at + 4;
        at += 4 + length;
    }
    throw std::runtime_error("no connected data item in the reply");
}

struct ReplyCheckRow {
    const char* name;
    int nth;  // the reply rewritten
    bool sequence;  // true: the sequence count is changed; false: the sender context
    std::string why;  // the refusal
};

TEST(EtherNetIPReplyChecks, EachCheckAloneKeepsAForeignReplyFromTheCaller) {
    const ReplyCheckRow rows[] = {
        {"right context, another sequence count", FIRST_READ_REPLY, true, "SendUnitData reply to another request (sequence count)"},
        {"right sequence count, another context", FIRST_READ_REPLY, false, "EtherNet/IP reply to another request (sender context)"},
        {"unconnected reply, another context", FORWARD_OPEN_REPLY, false, "EtherNet/IP reply to another request (sender context)"},
    };
    for (const ReplyCheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        CipSimulator sim;
        sim.set_assembly(100, Bytes{1, 2, 3, 4});
        ReplyFaultProxy proxy(sim.port(), {});
        proxy.rewrite_replies([&](int nth, std::vector<std::uint8_t>& reply) {
            if (nth != row.nth) return;
            if (row.sequence) {
                const std::size_t at = sequence_at(reply);
                reply[at] = static_cast<std::uint8_t>(reply[at] + 1);
            } else {
                reply[CONTEXT_AT] ^= 0x5A;
            }
        });
        CipSession s("127.0.0.1:" + std::to_string(proxy.port()));
        try {
            s.open(2s, 4);
            const auto got = s.generic_message(0x0E, 4, 100, 3, {}, 4, "assembly_100");
            ADD_FAILURE() << "the rewritten reply was taken: " << ::testing::PrintToString(got.value)
                          << (got.error.empty() ? "" : " (" + got.error + ")");
        } catch (const CipConnectionError& e) {
            EXPECT_EQ(std::string(e.what()), row.why);
        }
        EXPECT_FALSE(s.is_open());
        // The next session is served as usual.
        CipSession fresh("127.0.0.1:" + std::to_string(proxy.port()));
        fresh.open(2s, 4);
        EXPECT_EQ(fresh.generic_message(0x0E, 4, 100, 3, {}, 4, "assembly_100").value, (Bytes{1, 2, 3, 4}));
        fresh.close();
    }
}

}  // namespace
}  // namespace velquor::test
