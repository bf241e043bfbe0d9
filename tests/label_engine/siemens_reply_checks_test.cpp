// The label engine's S7 driver against replies that one layer of its checks lets through, so that
// each layer is seen on its own (peers/s7_reply_layers.h has the cases).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "label_engine/label_errors.h"
#include "label_engine/plc/siemens.h"
#include "peers/s7_reply_layers.h"
#include "peers/snap7_reads.h"

using namespace velquor::label;
using velquor::Json;
using velquor::test::S7ScriptedPeer;
using velquor::test::Snap7WithoutExactReads;

namespace {

TEST(LabelSiemensReplyChecks, EachLayerAloneKeepsAWrongReplyFromBecomingAValue) {
    for (const velquor::test::S7LayerCase& c : velquor::test::s7_layer_cases()) {
        SCOPED_TRACE(c.name);
        const auto peer = velquor::test::s7_peer_for(c);
        SiemensDriver d(Json{{"host", "127.0.0.1:" + std::to_string(peer->port())}});
        ASSERT_TRUE(d.connect()) << d.last_error().value_or("");
        {
            std::optional<Snap7WithoutExactReads> unmended;
            if (!c.exact_reads) unmended.emplace();
            try {
                const Json v = d.read_tag("DB2,DINT0", "");
                ADD_FAILURE() << "read " << v.dump();
            } catch (const PlcError& e) {
                const std::string what = e.what();
                EXPECT_EQ(what.rfind("S7 read failed: ", 0), 0u) << what;
                EXPECT_NE(what.find(c.why), std::string::npos) << what;
            }
        }
        // The link in doubt is given up; on a fresh one every read is its own block's.
        EXPECT_FALSE(d.connected);
        ASSERT_TRUE(d.ping());
        EXPECT_EQ(d.read_tag("DB1,INT0", ""), Json(S7ScriptedPeer::int_of(1)));
        EXPECT_EQ(d.read_tag("DB2,DINT0", ""), velquor::test::S7_DB2_DINT);
    }
}

}  // namespace
