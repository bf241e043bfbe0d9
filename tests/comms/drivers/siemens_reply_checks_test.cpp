// The checks that keep a wrong S7 reply from becoming a value, each layer on its own: a scripted
// CPU sends a reply that the other layer lets through.
// - snap7's read-length mend alone sees a reply that carries fewer bytes than asked for: the
//   driver's guard bytes lie past the request and cannot tell.
// - snap7's PDU-reference mend alone sees a reply of the right length that belongs to another
//   request.
// - The driver's guard bytes, in a buffer as large as the PDU can carry, alone see a reply longer
//   than asked for once snap7 copies it (a snap7 without the read-length mend).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "comms/drivers/siemens_driver.h"
#include "peers/s7_scripted_peer.h"
#include "peers/snap7_reads.h"

using namespace velquor;
using velquor::test::S7ScriptedPeer;
using velquor::test::Snap7WithoutExactReads;

namespace {

// DB2's bytes from offset 0 are 0x20, 0x21, ...: a DINT there reads 0x20212223.
const Json DB2_DINT = 0x20212223;
// The longest data a read reply of the peer's 480-byte PDU carries past a 4-byte request.
constexpr int PDU_EXTRA = 480 - 12 - 2 - 4 - 4;

struct LayerRow {
    const char* name;
    bool exact_reads;  // false: snap7 without its read-length mend
    S7ScriptedPeer::Reply reply;
    S7ScriptedPeer::Rewrite rewrite;
    const char* why;  // what last_error holds after the read
};

TEST(SiemensReplyChecks, EachLayerAloneKeepsAWrongReplyFromBecomingAValue) {
    const LayerRow rows[] = {
        {"two bytes short", true, {}, [](int, int, S7ScriptedPeer::Bytes& pdu) { S7ScriptedPeer::drop_last_bytes(pdu, 2); },
         "invalid CPU answer"},
        {"another PDU reference", true, {}, [](int, int, S7ScriptedPeer::Bytes& pdu) { pdu[S7ScriptedPeer::PDU_REFERENCE] ^= 0x55; },
         "Bad PDU format"},
        {"64 bytes long, snap7 copying them", false, {0, 1, 64}, {},
         "the reply carried more data than the 4 bytes asked for"},
        {"as long as the PDU carries, snap7 copying it", false, {0, 1, PDU_EXTRA}, {},
         "the reply carried more data than the 4 bytes asked for"},
    };
    for (const LayerRow& row : rows) {
        SCOPED_TRACE(row.name);
        S7ScriptedPeer peer([&](int db, int nth) { return db == 2 && nth == 0 ? row.reply : S7ScriptedPeer::Reply{}; });
        peer.rewrite_replies([&](int db, int nth, S7ScriptedPeer::Bytes& pdu) {
            if (db == 2 && nth == 0 && row.rewrite) row.rewrite(db, nth, pdu);
        });
        SiemensDriver driver;
        ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) << driver.last_error();
        {
            std::optional<Snap7WithoutExactReads> unmended;
            if (!row.exact_reads) unmended.emplace();
            const auto v = driver.read_tag("DB2.0.DINT");
            EXPECT_FALSE(v.has_value()) << "read " << v->dump();
            EXPECT_NE(driver.last_error().find(row.why), std::string::npos) << driver.last_error();
        }
        // The link in doubt is reopened: the next reads are their own blocks'.
        EXPECT_EQ(driver.read_tag("DB1.0.INT"), Json(S7ScriptedPeer::int_of(1)));
        EXPECT_EQ(driver.read_tag("DB2.0.DINT"), DB2_DINT);
    }
}

// Without the read-length mend a reply of the asked-for length is still a value: the switch
// turns off that check and nothing else.
TEST(SiemensReplyChecks, AReplyOfTheRightLengthReadsAlikeWithAndWithoutTheMend) {
    S7ScriptedPeer peer;
    SiemensDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) << driver.last_error();
    EXPECT_EQ(driver.read_tag("DB2.0.DINT"), DB2_DINT);
    const Snap7WithoutExactReads unmended;
    EXPECT_EQ(driver.read_tag("DB2.0.DINT"), DB2_DINT);
    EXPECT_EQ(driver.read_tag("DB3.0.INT"), Json(S7ScriptedPeer::int_of(3)));
}

}  // namespace
