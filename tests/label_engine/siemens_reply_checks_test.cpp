// The label engine's S7 driver against replies that one layer of its checks lets through, so that
// each layer is seen on its own:
// - snap7's read-length mend alone sees a reply that carries fewer bytes than asked for;
// - snap7's PDU-reference mend alone sees a reply of the right length that answers another request;
// - the driver's guard bytes, in a buffer as large as the PDU can carry, alone see a reply longer
//   than asked for once snap7 copies it (a snap7 without the read-length mend).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "label_engine/label_errors.h"
#include "label_engine/plc/siemens.h"
#include "peers/s7_scripted_peer.h"
#include "peers/snap7_reads.h"

using namespace velquor::label;
using velquor::Json;
using velquor::test::S7ScriptedPeer;
using velquor::test::Snap7WithoutExactReads;

namespace {

// DB2's bytes from offset 0 are 0x20, 0x21, ...
const Json DB2_DINT = 0x20212223;
// The longest data a read reply of the peer's 480-byte PDU carries past a 4-byte request.
constexpr int PDU_EXTRA = 480 - 12 - 2 - 4 - 4;

struct LabelLayerRow {
    const char* name;
    bool exact_reads;  // false: snap7 without its read-length mend
    S7ScriptedPeer::Reply reply;
    S7ScriptedPeer::Rewrite rewrite;
    const char* why;  // in the read's error
};

TEST(LabelSiemensReplyChecks, EachLayerAloneKeepsAWrongReplyFromBecomingAValue) {
    const LabelLayerRow rows[] = {
        {"two bytes short", true, {}, [](int, int, S7ScriptedPeer::Bytes& pdu) { S7ScriptedPeer::drop_last_bytes(pdu, 2); },
         "S7 read failed: CLI: invalid CPU answer"},
        {"another PDU reference", true, {},
         [](int, int, S7ScriptedPeer::Bytes& pdu) { pdu[S7ScriptedPeer::PDU_REFERENCE] ^= 0x55; },
         "S7 read failed: ISO: Bad PDU format"},
        {"64 bytes long, snap7 copying them", false, {0, 1, 64}, {},
         "S7 read failed: the reply carried more data than the 4 bytes asked for"},
        {"as long as the PDU carries, snap7 copying it", false, {0, 1, PDU_EXTRA}, {},
         "S7 read failed: the reply carried more data than the 4 bytes asked for"},
    };
    for (const LabelLayerRow& row : rows) {
        SCOPED_TRACE(row.name);
        S7ScriptedPeer peer([&](int db, int nth) { return db == 2 && nth == 0 ? row.reply : S7ScriptedPeer::Reply{}; });
        peer.rewrite_replies([&](int db, int nth, S7ScriptedPeer::Bytes& pdu) {
            if (db == 2 && nth == 0 && row.rewrite) row.rewrite(db, nth, pdu);
        });
        SiemensDriver d(Json{{"host", "127.0.0.1:" + std::to_string(peer.port())}});
        ASSERT_TRUE(d.connect()) << d.last_error().value_or("");
        {
            std::optional<Snap7WithoutExactReads> unmended;
            if (!row.exact_reads) unmended.emplace();
            try {
                const Json v = d.read_tag("DB2,DINT0", "");
                ADD_FAILURE() << "read " << v.dump();
            } catch (const PlcError& e) {
                EXPECT_EQ(std::string(e.what()).substr(0, std::string(row.why).size()), row.why) << e.what();
            }
        }
        // The link in doubt is given up; on a fresh one every read is its own block's.
        EXPECT_FALSE(d.connected);
        ASSERT_TRUE(d.ping());
        EXPECT_EQ(d.read_tag("DB1,INT0", ""), Json(S7ScriptedPeer::int_of(1)));
        EXPECT_EQ(d.read_tag("DB2,DINT0", ""), DB2_DINT);
    }
}

}  // namespace
