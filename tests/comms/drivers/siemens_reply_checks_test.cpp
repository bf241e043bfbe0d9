// The checks that keep a wrong S7 reply from becoming a value, each layer on its own: a scripted
// CPU sends a reply that the other layer lets through (peers/s7_reply_layers.h has the cases).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "comms/drivers/siemens_driver.h"
#include "peers/s7_reply_layers.h"
#include "peers/snap7_reads.h"

using namespace velquor;
using velquor::test::S7ScriptedPeer;
using velquor::test::Snap7WithoutExactReads;

namespace {

TEST(SiemensReplyChecks, EachLayerAloneKeepsAWrongReplyFromBecomingAValue) {
    for (const test::S7LayerCase& c : test::s7_layer_cases()) {
        SCOPED_TRACE(c.name);
        const auto peer = test::s7_peer_for(c);
        SiemensDriver driver;
        ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer->port()}})) << driver.last_error();
        {
            std::optional<Snap7WithoutExactReads> unmended;
            if (!c.exact_reads) unmended.emplace();
            const auto v = driver.read_tag("DB2.0.DINT");
            EXPECT_FALSE(v.has_value()) << "read " << v->dump();
            EXPECT_NE(driver.last_error().find(c.why), std::string::npos) << driver.last_error();
        }
        // The link in doubt is reopened: the next reads are their own blocks'.
        EXPECT_EQ(driver.read_tag("DB1.0.INT"), Json(S7ScriptedPeer::int_of(1)));
        EXPECT_EQ(driver.read_tag("DB2.0.DINT"), test::S7_DB2_DINT);
    }
}

// Without the read-length mend a reply of the asked-for length is still a value: the switch
// turns off that check and nothing else.
TEST(SiemensReplyChecks, AReplyOfTheRightLengthReadsAlikeWithAndWithoutTheMend) {
    S7ScriptedPeer peer;
    SiemensDriver driver;
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", peer.port()}})) << driver.last_error();
    EXPECT_EQ(driver.read_tag("DB2.0.DINT"), test::S7_DB2_DINT);
    const Snap7WithoutExactReads unmended;
    EXPECT_EQ(driver.read_tag("DB2.0.DINT"), test::S7_DB2_DINT);
    EXPECT_EQ(driver.read_tag("DB3.0.INT"), Json(S7ScriptedPeer::int_of(3)));
}

}  // namespace
