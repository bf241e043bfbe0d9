// The OPC UA driver against node-opcua (tests/peers/opcua_driver_server.js), one server per suite.
#include "comms/drivers/opcua_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "comms/comms_test_support.h"
#include "comms/servers/opcua_server.h"
#include "support/free_port.h"
#include "protocols/opcua/node_peer.h"
#include "protocols/opcua/ua_client.h"
#include "protocols/opcua/ua_json_value.h"
#include "protocols/opcua/ua_status.h"
#include "support/test_log.h"

using namespace velquor;
using velquor::test::LogCapture;
using velquor::test::NodePeer;
using velquor::test::wait_until;
namespace ua = velquor::protocols::opcua;

namespace {

class OpcUaDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer = velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, url).release();
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    // The tests write the server's variables: each one starts from the values the script made.
    void SetUp() override {
        peer->send_line("RESET");
        // node-opcua writes its own warnings to the same output now and then.
        std::optional<std::string> answer;
        do answer = peer->read_line(std::chrono::seconds(30));
        while (answer && *answer != "RESET");
        ASSERT_TRUE(answer) << peer->stderr_text();
        ASSERT_TRUE(driver.connect({{"url", url}})) << driver.last_error();
    }
    void TearDown() override { driver.disconnect(); }

    static inline NodePeer* peer = nullptr;
    static inline std::string url;
    OpcUaDriver driver;
};

}  // namespace

TEST_F(OpcUaDriverTest, ReadsValuesAsTheStackDecodesThem) {
    EXPECT_EQ(driver.read_tag("ns=1;s=Bool"), Json(false));
    EXPECT_EQ(driver.read_tag("ns=1;s=Int16"), Json(-12));
    EXPECT_EQ(driver.read_tag("ns=1;s=UInt16"), Json(60000));
    EXPECT_EQ(driver.read_tag("ns=1;s=Float"), Json(1.5));
    EXPECT_EQ(driver.read_tag("ns=1;s=String"), Json("hello"));
    EXPECT_EQ(driver.read_tag("ns=1;s=Int32Array"), Json::array({1, 2, 3}));
    // The string identifier runs to the end of the address, ";" included.
    EXPECT_EQ(driver.read_tag("ns=1;s=Semi;colon"), Json("semi"));
    EXPECT_EQ(driver.last_error(), "");

    EXPECT_FALSE(driver.read_tag("ns=1").has_value());
    EXPECT_EQ(driver.last_error().rfind("read ns=1: ", 0), 0u) << driver.last_error();
    EXPECT_FALSE(driver.read_tag("ns=1;s=Missing").has_value());
    EXPECT_EQ(driver.last_error().rfind("read ns=1;s=Missing: ", 0), 0u);
    EXPECT_NE(driver.last_error().find("BadNodeIdUnknown"), std::string::npos) << driver.last_error();
}

TEST_F(OpcUaDriverTest, WritesUseTheNodesOwnDataType) {
    // What the plain mapping of a value would send, an Int64, is refused by an Int16 node.
    ua::Client raw;
    raw.connect(url);
    try {
        raw.write_value(ua::NodeId(1, "Int16"), ua::variant_from_json(5));
        ADD_FAILURE() << "the server took an Int64 for an Int16 node";
    } catch (const ua::UaError& e) {
        EXPECT_EQ(e.code(), ua::status::BadTypeMismatch);
    }
    raw.disconnect();

    struct Case {
        const char* node;
        Json written;
        Json read_back;
        ua::VariantType type;
    };
    const Case cases[] = {
        {"ns=1;s=Int16", 5, 5, ua::VariantType::Int16},
        {"ns=1;s=Int32", "77", 77, ua::VariantType::Int32},
        {"ns=1;s=Float", 2.5, 2.5, ua::VariantType::Float},
        {"ns=1;s=Double", 12, 12.0, ua::VariantType::Double},
        {"ns=1;s=Byte", 250.9, 250, ua::VariantType::Byte},
        {"ns=1;s=Bool", 1, true, ua::VariantType::Boolean},
        {"ns=1;s=String", 42, "42", ua::VariantType::String},
        {"ns=1;s=Int64", -9, -9, ua::VariantType::Int64},
        {"ns=1;s=Int32Array", Json::array({4, 5}), Json::array({4, 5}), ua::VariantType::Int32},
    };
    for (const Case& c : cases) {
        driver.write_tag(c.node, c.written);
        EXPECT_EQ(driver.last_error(), "") << c.node;
        EXPECT_EQ(driver._node_type(c.node), std::optional<ua::VariantType>(c.type)) << c.node;
        EXPECT_EQ(driver.read_tag(c.node), c.read_back) << c.node;
    }
}

TEST_F(OpcUaDriverTest, AWriteThatDoesNotFitIsAFailedWrite) {
    driver.write_tag("ns=1;s=Int16", 7);
    driver.write_tag("ns=1;s=Int16", 70000);
    EXPECT_EQ(driver.last_error(), "write ns=1;s=Int16: value 70000 does not fit Int16 (-32768..32767)");
    EXPECT_EQ(driver.read_tag("ns=1;s=Int16"), Json(7));
    driver.write_tag("ns=1;s=UInt16", -1);
    EXPECT_EQ(driver.last_error(), "write ns=1;s=UInt16: value -1 does not fit UInt16 (0..65535)");
    driver.write_tag("ns=1;s=Float", 1e300);
    EXPECT_EQ(driver.last_error(), "write ns=1;s=Float: value 1e+300 does not fit Float");
    driver.write_tag("ns=1;s=Int32", "many");
    EXPECT_EQ(driver.last_error(), "write ns=1;s=Int32: could not convert many to an integer");
    // The server's own refusal comes through as well.
    driver.write_tag("ns=1;s=ReadOnly", 3);
    EXPECT_EQ(driver.last_error().rfind("write ns=1;s=ReadOnly: Bad", 0), 0u) << driver.last_error();
    EXPECT_EQ(driver.read_tag("ns=1;s=ReadOnly"), Json(1));
}

// The server answered the write at once with its own BadTimeout (its device took too long): the
// write's result tells that answer, not a time-out of the driver's, and still says the write may
// have been carried out.
TEST_F(OpcUaDriverTest, AWriteTheServerAnswersWithBadTimeoutIsToldAsTheServersAnswer) {
    const auto started = std::chrono::steady_clock::now();
    const auto failure = driver.write_checked("ns=1;s=WriteTimesOut", 5);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(failure);
    EXPECT_LT(took, 1.0) << "the server's answer came at once";
    EXPECT_NE(failure->find("the server answered BadTimeout"), std::string::npos) << *failure;
    EXPECT_EQ(failure->find("no answer within"), std::string::npos) << *failure;
    EXPECT_TRUE(write_not_confirmed(*failure)) << *failure;
}

TEST_F(OpcUaDriverTest, PollDeliversFalseAndSkipsAddressesThatAreNoNodeIds) {
    std::mutex m;
    std::vector<Json> seen;
    driver.subscribe("ns=1;s=Bool", [&](const Json& v) {
        std::lock_guard lock(m);
        seen.push_back(v);
    });
    driver.write_tag("ns=1;s=Bool", false);
    driver.start_polling({"ns=1;s=Bool", "not a node id"}, 50);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return seen.size() >= 2;
    }));
    driver.stop_polling();
    EXPECT_EQ(seen.front(), Json(false));
    EXPECT_EQ(driver.consecutive_failed_cycles(), 0);
    EXPECT_TRUE(driver.has_answered());

    OpcUaDriver only_bad;
    ASSERT_TRUE(only_bad.connect({{"url", url}}));
    for (int i = 0; i < 3; ++i) only_bad._poll_once({"not a node id", "ns=x;i=1"});
    EXPECT_EQ(only_bad.consecutive_failed_cycles(), 0);
    EXPECT_FALSE(only_bad.seconds_since_last_poll().has_value());
    only_bad.disconnect();
}

// A node whose value the server gives but the driver cannot make a value of (OPC UA's null
// DateTime, no value at all) has no value, told once in the log; the server answered, so the
// device stays connected and its other nodes go on, whether the node goes bad while the device
// runs or is bad from the first cycle, and whether the node is the device's only one. An array
// with a null DateTime element keeps its other elements.
TEST_F(OpcUaDriverTest, AValueThatDoesNotConvertIsTheNodesNoValueNeverTheDevicesFailure) {
    struct Row {
        const char* node;
        const char* bad;   // the peer's line that makes the node's value one the driver cannot use
        const char* good;  // the line that gives it a value again
    };
    const Row rows[] = {
        {"ns=1;s=When", "WHEN null", "WHEN 2030-01-02T03:04:05.000Z"},
        {"ns=1;s=Empty", "EMPTY 1", "EMPTY 0"},
    };
    const auto tell = [&](const std::string& line) {
        peer->send_line(line);
        const std::string word = line.substr(0, line.find(' '));
        std::optional<std::string> answer;
        do answer = peer->read_line(std::chrono::seconds(30));
        while (answer && *answer != word);
        ASSERT_TRUE(answer) << line;
    };
    for (const Row& r : rows) {
        for (const bool cold : {false, true}) {
            for (const bool alone : {false, true}) {
                SCOPED_TRACE(std::string(r.node) + (cold ? " bad from the start" : " goes bad") + (alone ? ", alone" : ""));
                tell(r.good);
                if (cold) tell(r.bad);
                OpcUaDriver d;
                ASSERT_TRUE(d.connect({{"url", url}})) << d.last_error();
                std::vector<Json> seen, other;
                d.subscribe(r.node, [&](const Json& v) { seen.push_back(v); });
                d.subscribe("ns=1;s=Int32", [&](const Json& v) { other.push_back(v); });
                std::vector<std::string> tags{r.node};
                if (!alone) tags.push_back("ns=1;s=Int32");
                LogCapture log;
                if (!cold) {
                    d._poll_once(tags);
                    ASSERT_EQ(seen.size(), 1u);
                    ASSERT_FALSE(seen.back().is_null());
                    tell(r.bad);
                }
                const std::size_t before = seen.size();
                for (int i = 0; i < 2 * BaseDriver::DISCONNECT_AFTER_FAILED_CYCLES; ++i) d._poll_once(tags);
                ASSERT_EQ(seen.size(), before + 1) << "told once";
                EXPECT_TRUE(seen.back().is_null()) << seen.back().dump();
                EXPECT_TRUE(d.is_connected());
                EXPECT_EQ(d.consecutive_failed_cycles(), 0);
                EXPECT_EQ(log.count("velquor.comms.OpcUaDriver", "WARNING", std::string("read ") + r.node + ": "), 1);
                if (!alone) {
                    EXPECT_GE(other.size(), static_cast<std::size_t>(2 * BaseDriver::DISCONNECT_AFTER_FAILED_CYCLES));
                }
                // A value again ends it: the next bad value is told again.
                tell(r.good);
                d._poll_once(tags);
                EXPECT_FALSE(seen.back().is_null());
                d.disconnect();
            }
        }
    }
    tell("WHEN null");
    const auto list = driver.read_tag("ns=1;s=WhenArray");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_TRUE((*list)[0].is_null());
    EXPECT_TRUE((*list)[1].is_number_integer()) << list->dump();
    tell("WHEN 2030-01-02T03:04:05.000Z");
}

TEST(OpcUaDriverDeadServer, FailsEveryCycleButLogsOnce) {
    std::string url;
    auto peer = velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, url);
    OpcUaDriver driver;
    ASSERT_TRUE(driver.connect({{"url", url}}));
    std::vector<std::string> tags;
    for (const char* n : {"Bool", "Int16", "Int32", "Float", "Double", "String", "Byte", "UInt16"})
        tags.push_back(std::string("ns=1;s=") + n);
    driver.start_polling(tags, 10);
    ASSERT_TRUE(wait_until([&] { return driver.has_answered(); }));
    LogCapture log;
    peer.reset();
    ASSERT_TRUE(wait_until([&] { return driver.consecutive_failed_cycles() >= 3; }, std::chrono::seconds(30)));
    driver.stop_polling();
    EXPECT_LE(log.count("velquor.comms.OpcUaDriver", "WARNING", "read ns=1;s="), 2);
    driver.disconnect();
}

TEST(OpcUaDriverConnect, NoServerAndNoSession) {
    OpcUaDriver driver;
    EXPECT_FALSE(driver.read_tag("ns=1;s=Int16").has_value());
    // Nothing can be sent, and the caller hears it.
    driver.write_tag("ns=1;s=Int16", 1);
    EXPECT_EQ(driver.last_error(), "write ns=1;s=Int16: the link to the device is down -- not written");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(driver.connect({{"url", "opc.tcp://127.0.0.1:" + std::to_string(velquor::test::free_loopback_port())}}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(7));
    EXPECT_EQ(driver.last_error().rfind("connect: ", 0), 0u);
    EXPECT_FALSE(driver.read_tag("ns=1;s=Int16").has_value());  // the half-made client is gone

    auto d = DriverRegistry::global().create("opcua");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->driver_class_name(), "OpcUaDriver");
}

namespace velquor::test {
namespace {

// A server that goes away is shown down at the first cycle that meets the closed session, and the
// driver opens a new session by itself once the server is back: nobody replaces the driver.
TEST(OpcUaDriverLink, AServerThatGoesIsShownDownAtOnceAndBackWithoutHelp) {
    const int port = free_loopback_port();
    OpcUaServerService server([](const std::string&, const Json&) {});
    server.set_listen_host("127.0.0.1");
    ASSERT_TRUE(server.start(Json{{"X", 5}}, port)) << server.last_error();
    OpcUaDriver driver;
    std::mutex m;
    std::vector<std::pair<double, bool>> reports;
    const auto now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    driver.set_connection_status_callback([&](bool up) {
        std::lock_guard lock(m);
        reports.emplace_back(now(), up);
    });
    std::atomic<int> values{0};
    driver.subscribe("ns=2;s=X", [&](const Json&) { ++values; });
    ASSERT_TRUE(driver.connect({{"url", "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/"}}))
        << driver.last_error();
    driver.start_polling({"ns=2;s=X"}, 100);
    ASSERT_TRUE(wait_until([&] { return values.load() > 0; }));
    const double gone_at = now();
    server.stop();
    ASSERT_TRUE(wait_until([&] { return !driver.is_connected(); }, std::chrono::seconds(5)));
    EXPECT_LE(now() - gone_at, 0.1 + 2.0 + 0.5) << "down within a cycle of the closed session";
    ASSERT_TRUE(server.start(Json{{"X", 6}}, port)) << server.last_error();
    const double back_at = now();
    ASSERT_TRUE(wait_until([&] { return driver.is_connected(); }, std::chrono::seconds(10)));
    EXPECT_LE(now() - back_at, 5.0);
    const int before = values.load();
    EXPECT_TRUE(wait_until([&] { return values.load() > before; }));
    driver.disconnect();
    server.stop();
    std::lock_guard lock(m);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_FALSE(reports[0].second);
    EXPECT_TRUE(reports[1].second);
}

}  // namespace
}  // namespace velquor::test
