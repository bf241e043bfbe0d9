#include "protocols/cip_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "peers/cip_simulator.h"
#include "protocols/opcua/node_peer.h"

using namespace velquor::protocols;
using velquor::Json;
using velquor::test::Bytes;
using velquor::test::CipSimulator;
using velquor::test::le16;
using velquor::test::le32;

namespace {

std::string path_of(const CipSimulator& sim, const std::string& rest = "") {
    return "127.0.0.1:" + std::to_string(sim.port()) + rest;
}

class CipClientTest : public ::testing::Test {
protected:
    CipClientTest() : client(path_of(sim)) { client.open(); }
    CipSimulator sim;
    CipClient client;
};

}  // namespace

TEST(CipPath, SymbolicSegmentsWithPaddingAndElementSegments) {
    EXPECT_EQ(cip_tag_path("Counter"), (Bytes{0x91, 7, 'C', 'o', 'u', 'n', 't', 'e', 'r', 0}));
    EXPECT_EQ(cip_tag_path("Ab"), (Bytes{0x91, 2, 'A', 'b'}));
    EXPECT_EQ(cip_tag_path("Program:P.T[3]"),
              (Bytes{0x91, 9, 'P', 'r', 'o', 'g', 'r', 'a', 'm', ':', 'P', 0, 0x91, 1, 'T', 0, 0x28, 3}));
    EXPECT_EQ(cip_tag_path("A[300]"), (Bytes{0x91, 1, 'A', 0, 0x29, 0, 0x2C, 0x01}));
    EXPECT_EQ(cip_tag_path("A[70000]"), (Bytes{0x91, 1, 'A', 0, 0x2A, 0, 0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(cip_tag_path("A[1,2]"), (Bytes{0x91, 1, 'A', 0, 0x28, 1, 0x28, 2}));
    for (const char* bad : {"", "A.", ".A", "A[x]", "A[1", "A..B", "A B"}) EXPECT_THROW(cip_tag_path(bad), CipError) << bad;
}

TEST(CipRoute, PathFormsBecomePortSegments) {
    EXPECT_EQ(CipClient("10.0.0.1").route(), (Bytes{0x01, 0x00}));
    EXPECT_EQ(CipClient("10.0.0.1/3").route(), (Bytes{0x01, 0x03}));
    EXPECT_EQ(CipClient("10.0.0.1:2000/3").tcp_port(), 2000);
    EXPECT_EQ(CipClient("10.0.0.1").tcp_port(), ENIP_PORT);
    EXPECT_EQ(CipClient("10.0.0.1/1/2/2/10.0.0.9/1/0").route(),
              (Bytes{0x01, 0x02, 0x12, 8, '1', '0', '.', '0', '.', '0', '.', '9', 0x01, 0x00}));
    EXPECT_EQ(CipClient("h/2/10.0.0.19").route(),
              (Bytes{0x12, 9, '1', '0', '.', '0', '.', '0', '.', '1', '9', 0}));
    for (const char* bad : {"", "10.0.0.1/x", "10.0.0.1/1/2/3", "10.0.0.1:0", "10.0.0.1:70000", "h/1/999"})
        EXPECT_THROW(CipClient{bad}, CipError) << bad;
}

TEST_F(CipClientTest, SessionRegistrationAndReadTagBytes) {
    sim.set_dint("Count", -5);
    const CipTagResult r = client.read("Count");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.value, Json(-5));
    EXPECT_EQ(r.type.code, cip_type::DINT);

    const auto reqs = sim.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Each request carries a sender context of its own: 1, then 2.
    EXPECT_EQ(reqs[0], (Bytes{0x65, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0x01, 0x00, 0x00, 0x00}));
    const Bytes& rr = reqs[1];
    EXPECT_EQ(le32(rr, 12), 2u);
    EXPECT_EQ(le32(rr, 16), 0u);
    EXPECT_EQ(le16(rr, 0), 0x006F);
    EXPECT_EQ(le32(rr, 4), CipSimulator::SESSION);
    // Interface handle 0, timeout, two items: null address, unconnected data.
    EXPECT_EQ(le32(rr, 24), 0u);
    EXPECT_EQ(le16(rr, 30), 2);
    EXPECT_EQ(le16(rr, 32), 0x0000);
    EXPECT_EQ(le16(rr, 34), 0);
    EXPECT_EQ(le16(rr, 36), 0x00B2);
    const Bytes msg(rr.begin() + 40, rr.end());
    const Bytes expected_msg = {0x52, 0x02, 0x20, 0x06, 0x24, 0x01, 0x0A, 0x05,  // Unconnected Send
                                0x0C, 0x00,                                      // embedded size 12
                                0x4C, 0x04, 0x91, 0x05, 'C', 'o', 'u', 'n', 't', 0x00, 0x01, 0x00,  // Read Tag
                                0x01, 0x00, 0x01, 0x00};                         // route: backplane, slot 0
    EXPECT_EQ(msg, expected_msg);
}

TEST_F(CipClientTest, ReadsEveryElementaryTypeAndStrings) {
    sim.set_bool("B", true);
    sim.set_int("I", -2);
    sim.set_real("R", 2.5f);
    sim.set_string("S", "LOT-42");
    sim.set_tag("U", CipSimulator::UDINT, Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    const auto results = client.read(std::vector<std::string>{"B", "I", "R", "S", "U", "Missing"});
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0].value, Json(true));
    EXPECT_EQ(results[1].value, Json(-2));
    EXPECT_EQ(results[2].value, Json(2.5));
    EXPECT_EQ(results[3].value, Json("LOT-42"));
    EXPECT_EQ(results[4].value, Json(4294967295LL));
    EXPECT_EQ(results[5].tag, "Missing");
    EXPECT_EQ(results[5].error, "Path segment error");
}

TEST_F(CipClientTest, PlainWriteLearnsTheTagTypeTypedWriteUsesTheGivenOne) {
    sim.set_dint("Qty", 0);
    EXPECT_EQ(client.write("Qty", Json(1234)).error, "");
    EXPECT_EQ(sim.dint_value("Qty"), 1234);
    // A read to learn the type, then the write with DINT.
    const auto routed = sim.routed();
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[0].service, 0x4C);
    EXPECT_EQ(routed[1].service, 0x4D);
    EXPECT_EQ(routed[1].data, (Bytes{0xC4, 0x00, 0x01, 0x00, 0xD2, 0x04, 0x00, 0x00}));

    sim.set_string("Line", "");
    EXPECT_EQ(client.write("Line", Json("^XA"), "STRING").error, "");
    EXPECT_EQ(sim.string_value("Line"), "^XA");
    const Bytes last = sim.routed().back().data;
    EXPECT_EQ(le16(last, 0), 0x02A0);
    EXPECT_EQ(le16(last, 2), 0x0FCE);
    EXPECT_EQ(last.size(), 6u + 88u);

    // Typed write in the wrong type: the controller refuses it.
    const CipTagResult mismatch = client.write("Qty", Json(5), "INT");
    EXPECT_NE(mismatch.error.find("data type mismatch"), std::string::npos) << mismatch.error;
}

TEST(CipEncode, ValuesThatHaveNoFormInTheTypeAreEncodeErrors) {
    const CipTagType dint{cip_type::DINT, 0}, sint{cip_type::SINT, 0}, real{cip_type::REAL, 0};
    const CipTagType str{cip_type::STRUCT, cip_type::STRING_HANDLE}, boolean{cip_type::BOOL, 0};
    EXPECT_EQ(CipClient::encode_value(dint, Json(" 12 ")), (Bytes{12, 0, 0, 0}));
    EXPECT_EQ(CipClient::encode_value(dint, Json(-1.9)), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(CipClient::encode_value(boolean, Json("on")), (Bytes{0xFF}));
    EXPECT_THROW(CipClient::encode_value(dint, Json("1.5")), CipEncodeError);
    EXPECT_THROW(CipClient::encode_value(dint, Json(4294967296LL)), CipEncodeError);
    EXPECT_THROW(CipClient::encode_value(sint, Json(200)), CipEncodeError);
    EXPECT_THROW(CipClient::encode_value(real, Json(1e39)), CipEncodeError);
    EXPECT_THROW(CipClient::encode_value(real, Json("abc")), CipEncodeError);
    EXPECT_THROW(CipClient::encode_value(str, Json(5)), CipEncodeError);
    EXPECT_THROW(CipClient::encode_value(str, Json(std::string(83, 'x'))), CipEncodeError);
    EXPECT_THROW(CipClient::encode_value(boolean, Json("maybe")), CipEncodeError);
    EXPECT_THROW(CipClient::encode_value(CipTagType{cip_type::STRUCT, 0x1234}, Json("x")), CipEncodeError);
}

TEST(CipRouting, SlotRouteReachesTheControllerAWrongOneIsRefused) {
    CipSimulator sim;
    sim.expected_route = {0x01, 0x02};
    sim.set_dint("X", 7);
    CipClient right(path_of(sim, "/2"));
    right.open();
    EXPECT_EQ(right.read("X").value, Json(7));
    CipClient wrong(path_of(sim));
    wrong.open();
    const CipTagResult r = wrong.read("X");
    EXPECT_EQ(r.error, "Connection failure (extended status 0x0312)");
    EXPECT_THROW(wrong.identity(), CipError);
}

TEST_F(CipClientTest, IdentityAndLostConnection) {
    const CipIdentity id = client.identity();
    EXPECT_EQ(id.vendor_id, 1);
    EXPECT_EQ(id.product_name, "1756-L83E/B");
    ASSERT_TRUE(sim.wait_for_connections(1));
    sim.drop_connections();
    EXPECT_THROW(client.identity(), CipConnectionError);
    EXPECT_FALSE(client.is_open());
    EXPECT_THROW(client.read("X"), CipConnectionError);
    client.open();
    EXPECT_NO_THROW(client.identity());
}

TEST(CipOpen, NothingListeningIsAConnectionError) {
    std::uint16_t port;
    {
        CipSimulator gone;
        port = gone.port();
    }
    CipClient c("127.0.0.1:" + std::to_string(port));
    EXPECT_THROW(c.open(std::chrono::seconds(2)), CipConnectionError);
    EXPECT_FALSE(c.is_open());
}

// ---- Lists of tags in Multiple Service Packets ---------------------------------------------------

namespace {

std::vector<std::string> dint_tags(CipSimulator& sim, int n, const std::string& prefix = "Tag") {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        names.push_back(prefix + std::to_string(i));
        sim.set_dint(names.back(), i * 3);
    }
    return names;
}

}  // namespace

TEST_F(CipClientTest, CipBatchPacksAListIntoFewPacketsWithinTheMessageLimitAndAnUnknownTagFailsAlone) {
    std::vector<std::string> names = dint_tags(sim, 120);
    names.insert(names.begin() + 60, "NoSuchTag");
    for (int pass = 0; pass < 2; ++pass) {
        sim.clear_requests();
        const std::size_t before = sim.routed().size();
        const auto results = client.read(names);
        ASSERT_EQ(results.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(results[i].tag, names[i]);
            if (names[i] == "NoSuchTag") {
                EXPECT_EQ(results[i].error, "Path segment error");
                EXPECT_TRUE(results[i].value.is_null());
                continue;
            }
            EXPECT_EQ(results[i].error, "") << names[i];
            EXPECT_EQ(results[i].value, Json(std::stoi(names[i].substr(3)) * 3)) << names[i];
        }
        const auto routed = sim.routed();
        std::size_t carried = 0, packets = 0;
        for (std::size_t k = before; k < routed.size(); ++k) {
            EXPECT_EQ(routed[k].service, 0x0A) << "only Multiple Service Packets";
            EXPECT_EQ(routed[k].path, (Bytes{0x20, 0x02, 0x24, 0x01}));
            EXPECT_LE(2 + routed[k].path.size() + routed[k].data.size(), CipClient::MAX_UNCONNECTED_MESSAGE);
            carried += CipSimulator::batch_count(routed[k]);
            ++packets;
        }
        EXPECT_EQ(carried, names.size());
        // 121 Read Tag requests of 12 to 18 bytes fill four 504-byte messages, and their replies
        // (16 bytes each while the types are unknown, 12 once learnt) fit them.
        EXPECT_EQ(packets, 4u) << "pass " << pass;
        for (const Bytes& req : sim.requests()) EXPECT_EQ(le16(req, 0), 0x006F);
    }
}

TEST_F(CipClientTest, CipBatchAnUndecodableTypeRaisesForTheCallWhileAReadOfItAloneReportsIt) {
    sim.set_dint("Good", 1);
    sim.set_tag("Odd", CipSimulator::UNKNOWN_TYPE, Bytes{1, 2, 3, 4});
    try {
        client.read(std::vector<std::string>{"Good", "Odd"});
        ADD_FAILURE() << "no error";
    } catch (const CipConnectionError& e) {
        ADD_FAILURE() << "not a connection error: " << e.what();
    } catch (const CipError& e) {
        EXPECT_STREQ(e.what(), "unsupported CIP data type 0xDA");
    }
    EXPECT_TRUE(client.is_open()) << "the session survives a reply it cannot decode";
    const CipTagResult alone = client.read("Odd");
    EXPECT_EQ(alone.error, "unsupported CIP data type 0xDA");
    EXPECT_EQ(client.read(std::vector<std::string>{"Good"})[0].value, Json(1));
}

TEST_F(CipClientTest, CipBatchANameThatIsNoSymbolPathFailsThatTagOnly) {
    sim.set_dint("A", 1);
    sim.set_dint("B", 2);
    const auto results = client.read(std::vector<std::string>{"A", "not a tag", "B[x]", "B"});
    EXPECT_EQ(results[0].value, Json(1));
    EXPECT_EQ(results[1].error, "Bad tag name 'not a tag'");
    EXPECT_EQ(results[2].error, "Bad array index in 'B[x]'");
    EXPECT_EQ(results[3].value, Json(2));
    const auto routed = sim.routed();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(CipSimulator::batch_count(routed[0]), 2u) << "the refused names never reach the wire";
    // Count, two offsets from the count, then the two Read Tag requests.
    EXPECT_EQ(routed[0].data, (Bytes{0x02, 0x00, 0x06, 0x00, 0x0E, 0x00,        //
                                     0x4C, 0x02, 0x91, 0x01, 'A', 0x00, 0x01, 0x00,  //
                                     0x4C, 0x02, 0x91, 0x01, 'B', 0x00, 0x01, 0x00}));
}

TEST_F(CipClientTest, CipBatchValuesLargerThanExpectedAreSentAgainInSmallerPackets) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        names.push_back("Text" + std::to_string(i));
        sim.set_string(names.back(), "lot " + std::to_string(i));
    }
    const auto results = client.read(names);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(results[i].value, Json("lot " + std::to_string(i)));
    std::vector<std::size_t> counts;
    for (const auto& r : sim.routed()) counts.push_back(CipSimulator::batch_count(r));
    EXPECT_EQ(counts, (std::vector<std::size_t>{10, 5, 5})) << "refused as too large, then halved";
    // Now the types are known: the next read packs them right away.
    counts.clear();
    const std::size_t before = sim.routed().size();
    client.read(names);
    const auto routed = sim.routed();
    for (std::size_t k = before; k < routed.size(); ++k) counts.push_back(CipSimulator::batch_count(routed[k]));
    EXPECT_EQ(counts, (std::vector<std::size_t>{5, 5}));
}

TEST(CipBatchRouting, APacketTheRouteRefusesGivesEachTagTheStatus) {
    CipSimulator sim;
    sim.expected_route = {0x01, 0x03};
    sim.set_dint("A", 1);
    CipClient c(path_of(sim));
    c.open();
    for (const CipTagResult& r : c.read(std::vector<std::string>{"A", "B"}))
        EXPECT_EQ(r.error, "Connection failure (extended status 0x0312)") << r.tag;
}

TEST(CipBatchPlan, EmptyListSendsNothing) {
    CipSimulator sim;
    CipClient c(path_of(sim));
    c.open();
    EXPECT_TRUE(c.read(std::vector<std::string>{}).empty());
    EXPECT_TRUE(sim.routed().empty());
}

TEST_F(CipClientTest, ClockProbeReadsTheWallClockObject) {
    sim.clock_us = 1'766'123'456'789'012ull;
    const CipClockReading r = client.read_clock();
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.microseconds, 1'766'123'456'789'012ull);
    const auto routed = sim.routed();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].service, 0x03);
    EXPECT_EQ(routed[0].path, (Bytes{0x20, 0x8B, 0x24, 0x01}));
    EXPECT_EQ(routed[0].data, (Bytes{0x01, 0x00, 0x0B, 0x00}));
    sim.clock_status = 0x08;
    EXPECT_EQ(client.read_clock().error, "Service not supported");
}

TEST_F(CipClientTest, ForcedCloseFromAnotherThreadEndsAStuckCallAtOnce) {
    client.set_timeout(std::chrono::seconds(30));
    sim.set_dint("A", 1);
    sim.set_silent(true);
    std::atomic<bool> failed_as_connection{false};
    const auto started = std::chrono::steady_clock::now();
    std::thread caller([&] {
        try {
            client.read(std::vector<std::string>{"A"});
        } catch (const CipConnectionError&) {
            failed_as_connection = true;
        } catch (...) {
        }
    });
    // The request reached the controller, which never answers.
    for (int i = 0; i < 500 && sim.requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    client.force_close();
    caller.join();
    EXPECT_TRUE(failed_as_connection);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "not the 30 s time-out";
    EXPECT_FALSE(client.is_open());
    EXPECT_THROW(client.read("A"), CipConnectionError);
    EXPECT_THROW(client.open(std::chrono::seconds(1)), CipConnectionError);
}

// ---- The simulator checked by a client written by others ----------------------------------------

TEST(CipSimulatorCheck, AnIndependentClientReadsAndWritesTheSimulator) {
    CipSimulator sim;
    sim.set_dint("Count", 41);
    sim.set_real("Level", 2.5f);
    sim.set_bool("Flag", false);
    sim.set_int("Speed", -7);
    velquor::test::NodePeer client("enip_client_check.js", {std::to_string(sim.port())});
    const Json got = Json::parse(client.wait_ready(std::chrono::seconds(30)));
    EXPECT_EQ(got["name"], "1756-L83E/B");
    EXPECT_EQ(got["serial"], 0x00C0FFEE);
    EXPECT_EQ(got["before"], (Json{{"count", 41}, {"level", 2.5}, {"flag", false}}));
    EXPECT_EQ(got["group"], (Json{{"count", 1234}, {"speed", -7}}));
    EXPECT_EQ(sim.dint_value("Count"), 1234);
    // It writes true as 01 where ours writes FF; a controller takes any non-zero byte.
    ASSERT_EQ(sim.tag("Flag")->data.size(), 1u);
    EXPECT_NE(sim.tag("Flag")->data[0], 0);
    // What it sent: Identity, three reads, two writes, one Multiple Service Packet of two reads,
    // all routed to slot 0.
    std::vector<int> services;
    for (const auto& r : sim.routed()) {
        services.push_back(r.service);
        EXPECT_EQ(r.route, (Bytes{0x01, 0x00}));
    }
    EXPECT_EQ(services, (std::vector<int>{0x01, 0x4C, 0x4C, 0x4C, 0x4D, 0x4D, 0x0A}));
    EXPECT_EQ(CipSimulator::batch_count(sim.routed().back()), 2u);
}
