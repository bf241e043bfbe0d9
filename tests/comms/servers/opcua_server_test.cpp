// The in-process OPC UA server of exposed tags, read and written by node-opcua's client
// (tests/peers/opcua_client.js) on 127.0.0.1; one client process for the whole suite.
#include "comms/servers/opcua_server.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <condition_variable>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/address_utils.h"
#include "protocols/opcua/node_client.h"
#include "protocols/opcua/ua_client.h"
#include "protocols/opcua/ua_ids.h"
#include "protocols/opcua/node_peer.h"
#include "support/large_blocks.h"
#include "support/test_log.h"
#include "support/wait.h"

namespace velquor::test {
namespace {

namespace ua = protocols::opcua;

// What on_write saw, and on which thread.
struct Writes {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Json>> seen;
    std::vector<std::thread::id> threads;
    std::function<void(const std::string&)> thrower;  // may throw for a tag

    void on_write(const std::string& tag, const Json& value) {
        {
            std::lock_guard lock(m);
            seen.emplace_back(tag, value);
            threads.push_back(std::this_thread::get_id());
        }
        cv.notify_all();
        if (thrower) thrower(tag);
    }
    bool wait_count(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [&] { return seen.size() >= n; });
    }
    std::vector<std::pair<std::string, Json>> copy() {
        std::lock_guard lock(m);
        return seen;
    }
};

std::string node(const std::string& tag) { return "ns=2;s=" + tag; }

// How often the threads of this process named `name` have been switched to, woken or
// preempted: the kernel's counts of their context switches (-1 when there is no such thread).
long context_switches(const std::string& name) {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    long total = -1;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name) continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total = (total < 0 ? 0 : total) + std::stol(line.substr(line.find(':') + 1));
    }
    ::closedir(dir);
    return total;
}

class OpcUaServerServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        client_.start();
    }
    static void TearDownTestSuite() { client_.stop(); }

    void SetUp() override {
        service = std::make_unique<OpcUaServerService>([this](const std::string& t, const Json& v) { writes.on_write(t, v); });
        service->set_listen_host("127.0.0.1");
        port = static_cast<int>(free_loopback_port());
    }
    void TearDown() override {
        client_->call({{"op", "disconnect"}});
        service.reset();
    }

    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/"; }
    Json connect() { return client_->call({{"op", "connect"}, {"url", url()}}); }
    Json read(const std::vector<std::string>& tags, const std::string& attribute = "Value") {
        Json ids = Json::array();
        for (const auto& t : tags) ids.push_back(node(t));
        return client_->call({{"op", "read"}, {"nodeIds", ids}, {"attribute", attribute}});
    }
    // Reads until the tag's value satisfies `match` (updates are handed to the server thread).
    bool read_until(const std::string& tag, const std::function<bool(const Json&)>& match) {
        for (int i = 0; i < 100; ++i) {
            const Json r = read({tag});
            if (r.value("ok", false) && match(r["values"][0]["value"])) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static inline SuiteNodeClient client_;
    Writes writes;
    std::unique_ptr<OpcUaServerService> service;
    int port = 0;
};

TEST_F(OpcUaServerServiceTest, ExposesEachTagUnderTagsWithTheTypeOfItsFirstValue) {
    const Json initial{{"A", true}, {"B", 0}, {"Level", 12.5}, {"Name", "tank"}, {"Curve", Json::array({1.5, 2.5})}};
    ASSERT_TRUE(service->start(initial, port)) << service->last_error();
    EXPECT_TRUE(service->is_running());
    EXPECT_EQ(service->last_error(), "");
    ASSERT_TRUE(connect()["ok"].get<bool>());

    const Json objects = client_->call({{"op", "browse"}, {"nodeId", "i=85"}});
    Json folder;
    for (const Json& r : objects["references"])
        if (r["browseName"] == "2:Tags") folder = r;
    ASSERT_FALSE(folder.is_null()) << objects.dump();
    const Json vars = client_->call({{"op", "browse"}, {"nodeId", folder["nodeId"]}});
    std::vector<std::string> names, ids;
    for (const Json& r : vars["references"]) {
        names.push_back(r["browseName"]);
        ids.push_back(r["nodeId"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"2:A", "2:B", "2:Level", "2:Name", "2:Curve"}));
    EXPECT_EQ(ids, (std::vector<std::string>{node("A"), node("B"), node("Level"), node("Name"), node("Curve")}));

    const Json values = read({"A", "B", "Level", "Name", "Curve"});
    ASSERT_TRUE(values["ok"].get<bool>()) << values.dump();
    const Json& v = values["values"];
    EXPECT_EQ(v[0]["dataType"], "Boolean");
    EXPECT_EQ(v[0]["value"], true);
    EXPECT_EQ(v[1]["dataType"], "Int64");
    EXPECT_EQ(v[1]["value"], 0);
    EXPECT_EQ(v[2]["dataType"], "Double");
    EXPECT_EQ(v[2]["value"], 12.5);
    EXPECT_EQ(v[3]["dataType"], "String");
    EXPECT_EQ(v[3]["value"], "tank");
    EXPECT_EQ(v[4]["dataType"], "Double");
    EXPECT_EQ(v[4]["value"], Json::array({1.5, 2.5}));
}

TEST_F(OpcUaServerServiceTest, OwnUpdatesReachClientsWithoutComingBackAsWrites) {
    LogCapture log;
    ASSERT_TRUE(service->start(Json{{"A", true}, {"B", 0}}, port)) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());

    service->update_tag("A", false);
    service->update_tag("B", 41);
    service->update_tag("B", 42);
    EXPECT_TRUE(read_until("A", [](const Json& x) { return x == false; }));
    EXPECT_TRUE(read_until("B", [](const Json& x) { return x == 42; }));
    // Not exposed: nothing changes and nothing is logged.
    service->update_tag("Other", 5);
    // A real for an Int64 variable is refused and named in the log; the variable keeps its value.
    service->update_tag("B", 1.5);
    ASSERT_TRUE(wait_until([&] { return log.count("velquor.comms.OpcUaServerService", "WARNING", "update_tag('B') write failed: ") == 1; }));
    EXPECT_EQ(read({"B"})["values"][0]["value"], 42);

    // A client write after all of that is the first thing on_write hears.
    const Json w = client_->call({{"op", "write"}, {"nodeId", node("A")}, {"dataType", "Boolean"}, {"value", true}});
    EXPECT_EQ(w["statusCode"], "Good");
    ASSERT_TRUE(writes.wait_count(1));
    EXPECT_EQ(writes.copy(), (std::vector<std::pair<std::string, Json>>{{"A", true}}));
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING", "Other"), 0);
}

// Updates handed over in bursts from several threads are stored in the order of each thread's
// calls, the last one wins, none is lost between bursts, and none comes back as a write.
TEST_F(OpcUaServerServiceTest, BurstsOfUpdatesFromSeveralThreadsEndAtTheLastValueOfEachTag) {
    ASSERT_TRUE(service->start(Json{{"A", 0}, {"B", 0}, {"C", 0}}, port)) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    for (int round = 1; round <= 3; ++round) {
        std::vector<std::thread> callers;
        for (const char* tag : {"A", "B", "C"})
            callers.emplace_back([&, tag] {
                for (int i = 1; i <= 2000; ++i) service->update_tag(tag, round * 10000 + i);
            });
        for (auto& t : callers) t.join();
        for (const char* tag : {"A", "B", "C"})
            EXPECT_TRUE(read_until(tag, [&](const Json& x) { return x == round * 10000 + 2000; })) << tag << " " << round;
    }
    EXPECT_TRUE(writes.copy().empty());
}

TEST_F(OpcUaServerServiceTest, AcceptedClientWritesReachOnWriteOnTheServerThread) {
    ASSERT_TRUE(service->start(Json{{"A", true}, {"B", 0}}, port)) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());

    const Json ok = client_->call({{"op", "write"}, {"nodeId", node("A")}, {"dataType", "Boolean"}, {"value", false}});
    EXPECT_EQ(ok["statusCode"], "Good");
    // An Int32 for the Int64 variable is refused and changes nothing.
    const Json refused = client_->call({{"op", "write"}, {"nodeId", node("B")}, {"dataType", "Int32"}, {"value", 5}});
    EXPECT_EQ(refused["statusCode"], "BadTypeMismatch");
    const Json later = client_->call({{"op", "write"}, {"nodeId", node("B")}, {"dataType", "Int64"}, {"value", 6}});
    EXPECT_EQ(later["statusCode"], "Good");
    ASSERT_TRUE(writes.wait_count(2));
    EXPECT_EQ(writes.copy(), (std::vector<std::pair<std::string, Json>>{{"A", false}, {"B", 6}}));
    std::lock_guard lock(writes.m);
    for (const auto& id : writes.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// Every write the server refuses, whatever the attribute, the value's type or what the data value
// carries, leaves the tag alone: on_write never hears of it and the variable keeps its value.
TEST_F(OpcUaServerServiceTest, RefusedWritesChangeNothing) {
    const Json initial{{"Level", 1.5}, {"Count", ""}, {"Run", true}, {"Total", 3}};
    const Json types{{"Level", "REAL"}, {"Count", "DINT"}, {"Run", "BOOL"}, {"Total", "DINT"}};
    ASSERT_TRUE(service->start(initial, port, types)) << service->last_error();
    ua::Client client;
    client.connect(url());
    auto item = [](const std::string& tag, std::uint32_t attribute, ua::Variant v) {
        ua::WriteValue w;
        w.node_id = ua::NodeId(2, tag);
        w.attribute_id = attribute;
        w.value = ua::DataValue(std::move(v));
        return w;
    };
    ua::WriteValue with_status = item("Total", ua::attr::Value, ua::Variant(std::int64_t{5}));
    with_status.value.status = ua::status::UncertainInitialValue;
    struct Case {
        const char* what;
        ua::WriteValue write;
        ua::StatusCode expected;
    };
    const std::vector<Case> cases = {
        {"DisplayName", item("Level", ua::attr::DisplayName, ua::Variant(ua::LocalizedText("from-displayname"))),
         ua::status::BadNotWritable},
        {"Description", item("Level", ua::attr::Description, ua::Variant(ua::LocalizedText("text"))), ua::status::BadNotWritable},
        {"BrowseName", item("Run", ua::attr::BrowseName, ua::Variant(ua::QualifiedName(2, "x"))), ua::status::BadNotWritable},
        {"a text into a REAL", item("Level", ua::attr::Value, ua::Variant(std::string("from-displayname"))),
         ua::status::BadTypeMismatch},
        {"1 MB of text into a REAL", item("Level", ua::attr::Value, ua::Variant(std::string(1 << 20, 'x'))),
         ua::status::BadTypeMismatch},
        {"a real into a DINT", item("Total", ua::attr::Value, ua::Variant(1.5)), ua::status::BadTypeMismatch},
        {"an integer into a BOOL", item("Run", ua::attr::Value, ua::Variant(std::int64_t{1})), ua::status::BadTypeMismatch},
        {"a number text into a DINT first seen as text", item("Count", ua::attr::Value, ua::Variant(std::string("12"))),
         ua::status::BadTypeMismatch},
        {"a value with a status", with_status, ua::status::BadWriteNotSupported},
    };
    for (const Case& c : cases) EXPECT_EQ(client.write({c.write})[0], c.expected) << c.what;
    // The crash case: a one-element matrix of 50,000 dimensions ends that connection only.
    const ua::WriteValue hostile = item(
        "Level", ua::attr::Value, ua::Variant::array(std::vector<double>{2.0}, std::vector<std::int32_t>(50000, 1)));
    EXPECT_THROW(client.write({hostile}), ua::UaError);
    EXPECT_TRUE(service->is_running());

    ua::Client after;
    after.connect(url());
    std::vector<ua::ReadValueId> reads;
    for (const char* tag : {"Level", "Count", "Run", "Total"}) reads.push_back({ua::NodeId(2, tag), ua::attr::Value, {}, {}});
    auto values = after.read(reads);
    EXPECT_EQ(values[0].value, ua::Variant(1.5));
    EXPECT_EQ(values[1].value, ua::Variant(std::int64_t{0}));
    EXPECT_EQ(values[2].value, ua::Variant(true));
    EXPECT_EQ(values[3].value, ua::Variant(std::int64_t{3}));
    EXPECT_EQ(after.read({{ua::NodeId(2, "Level"), ua::attr::DisplayName, {}, {}}})[0].value, ua::Variant(ua::LocalizedText("Level")));

    // What converts to the tag's type goes through, and only that reaches on_write.
    EXPECT_EQ(after.write({item("Count", ua::attr::Value, ua::Variant(std::int64_t{12}))})[0], ua::status::Good);
    EXPECT_EQ(after.write({item("Total", ua::attr::Value, ua::Variant(std::int64_t{7}))})[0], ua::status::Good);
    ASSERT_TRUE(writes.wait_count(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(writes.copy(), (std::vector<std::pair<std::string, Json>>{{"Count", 12}, {"Total", 7}}));
}

// A tag's data type fixes its node's type whatever kind of value the cache holds (the untyped
// sources report an integer 0 for a tag never written), and its updates are converted the same
// way, so a REAL tag first seen as 0 still takes its real values.
TEST_F(OpcUaServerServiceTest, TheDataTypeFixesTheNodeTypeAndUpdatesAreConvertedToIt) {
    LogCapture log;
    struct Case {
        const char* tag;
        const char* type;
        Json cached;
        const char* node_type;
        Json first;
        Json update;
        Json stored;
    };
    const std::vector<Case> cases = {
        {"Real0", "REAL", 0, "Double", 0.0, 90, 90.0},
        {"LReal", "LREAL", "12.5", "Double", 12.5, true, 1.0},
        {"RealNull", "REAL", nullptr, "Double", 0.0, "7.25", 7.25},
        {"Bool0", "BOOL", 0, "Boolean", false, 1, true},
        {"BoolText", "bool", "on", "Boolean", true, 0.0, false},
        {"Str0", "STRING", 0, "String", "", 5, "5"},
        {"StrReal", "STRING", 1.5, "String", "1.5", false, "False"},
        {"Dint", "DINT", 7.9, "Int64", 7, -2.7, -2},
        {"IntBool", "INT", true, "Int64", 1, "12", 12},
        {"IntBad", "DINT", "pump", "Int64", 0, 3, 3},
        {"Stamp", "DATE_TIME", 1700000000000.0, "Int64", 1700000000000, "2024-01-02 03:04:05", 1704164645000},
        {"Curve", "REAL", Json::array({1, 2}), "Double", Json::array({1.0, 2.0}), Json::array({3, true}), Json::array({3.0, 1.0})},
        {"Flags", "BOOL", Json::array(), "Boolean", Json::array(), Json::array({0, "yes"}), Json::array({false, true})},
        // A type that fixes no kind keeps the old rule: typed by the value, updates unconverted.
        {"Loose", "UDT", 4, "Int64", 4, 5, 5},
        {"Shape", "UDT", nullptr, "String", "", "x", "x"},
    };
    Json initial = Json::object(), types = Json::object();
    std::vector<std::string> tags;
    for (const Case& c : cases) {
        initial[c.tag] = c.cached;
        types[c.tag] = c.type;
        tags.push_back(c.tag);
    }
    ASSERT_TRUE(service->start(initial, port, types)) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    const Json first = read(tags);
    ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(first["values"][i]["dataType"], c.node_type) << c.tag;
        EXPECT_EQ(first["values"][i]["value"], c.first) << c.tag;
        EXPECT_EQ(first["values"][i]["arrayType"], c.first.is_array() ? 1 : 0) << c.tag;
    }
    // The declared data type agrees with the value's, so clients that check it first write the right type.
    const std::map<std::string, std::string> type_ids{
        {"Boolean", "ns=0;i=1"}, {"Int64", "ns=0;i=8"}, {"Double", "ns=0;i=11"}, {"String", "ns=0;i=12"}};
    const Json declared = read(tags, "DataType");
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(declared["values"][i]["value"], type_ids.at(cases[i].node_type)) << cases[i].tag;
    // Only the value that converts to nothing is logged, and the node starts at its type's first value.
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING",
                        "tag 'IntBad': its value pump does not convert to DINT; the node starts at 0"),
              1)
        << log.text();

    for (const Case& c : cases) service->update_tag(c.tag, c.update);
    for (const Case& c : cases)
        EXPECT_TRUE(read_until(c.tag, [&](const Json& v) { return v == c.stored; })) << c.tag << ": " << read({c.tag}).dump();
    // The conversions are the service's own echoes, never client writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(writes.copy().size(), 0u);
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING", "write failed"), 0) << log.text();
}

// What does not convert to the tag's type is refused and logged once, until an update of that
// tag goes through again; the node keeps its value.
// A value that is none of the tag's type leaves the tag without one: BadNoCommunication, never
// its last value or a made-up 0 as Good.
TEST_F(OpcUaServerServiceTest, UpdatesThatDoNotConvertAreLoggedOnceAndLeaveTheTagWithoutAValue) {
    LogCapture log;
    const Json types{{"D", "DINT"}, {"R", "REAL"}, {"X", ""}};
    ASSERT_TRUE(service->start(Json{{"D", 0}, {"R", 0}, {"X", nullptr}}, port, types)) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    // No data type and no value: a variable of any kind.
    service->update_tag("X", "text");
    EXPECT_TRUE(read_until("X", [](const Json& v) { return v == "text"; }));

    // Each value is stored when a client next asks (a read here): only the latest value of a
    // tag handed over meanwhile is, so a refused one that a newer one replaced is not logged.
    service->update_tag("D", 41);
    for (int i = 0; i < 3; ++i) {
        service->update_tag("D", std::numeric_limits<double>::quiet_NaN());
        read({"D"});
    }
    service->update_tag("R", "not a number");
    read({"R"});
    service->update_tag("R", nullptr);
    read({"R"});
    service->update_tag("D", 43);
    EXPECT_TRUE(read_until("D", [](const Json& v) { return v == 43; }));
    service->update_tag("D", "superseded");  // replaced before it is stored: never logged
    service->update_tag("D", 45);
    EXPECT_TRUE(read_until("D", [](const Json& v) { return v == 45; }));
    service->update_tag("D", "abc");
    read({"D"});
    service->update_tag("D", Json{{"speed", 1}});
    read({"D"});
    service->update_tag("R", 9.5);
    EXPECT_TRUE(read_until("R", [](const Json& v) { return v == 9.5; }));
    const Json d = read({"D"})["values"][0];
    EXPECT_EQ(d["statusCode"], "BadNoCommunication") << d.dump();
    EXPECT_NE(d["value"], 45) << d.dump();
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING", "superseded"), 0) << log.text();
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING", "update_tag('D') write failed: "), 2) << log.text();
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING",
                        "update_tag('D') write failed: the value nan does not convert to DINT"),
              1)
        << log.text();
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING",
                        "update_tag('R') write failed: the value not a number does not convert to REAL"),
              1)
        << log.text();
    EXPECT_EQ(writes.copy().size(), 0u);
}

// Nodes of tags first seen as the integer 0 take the client writes of their own type, and refuse
// the Int64 that their wrong type used to let in.
TEST_F(OpcUaServerServiceTest, ClientWritesOfEachTagsTypeAreTakenAndReadBack) {
    const Json initial{{"Level", 0}, {"Run", 0}, {"Name", 0}, {"Count", 0}};
    const Json types{{"Level", "LREAL"}, {"Run", "BOOL"}, {"Name", "STRING"}, {"Count", "DINT"}};
    ASSERT_TRUE(service->start(initial, port, types)) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    struct Case {
        const char* tag;
        const char* data_type;
        Json value;
    };
    const std::vector<Case> good = {
        {"Level", "Double", 90.35}, {"Run", "Boolean", true}, {"Name", "String", "pump 2"}, {"Count", "Int64", 12}};
    for (const Case& c : good) {
        const Json w = client_->call({{"op", "write"}, {"nodeId", node(c.tag)}, {"dataType", c.data_type}, {"value", c.value}});
        EXPECT_EQ(w["statusCode"], "Good") << c.tag << ": " << w.dump();
        const Json back = read({c.tag})["values"][0];
        EXPECT_EQ(back["dataType"], c.data_type) << c.tag;
        EXPECT_EQ(back["value"], c.value) << c.tag;
    }
    ASSERT_TRUE(writes.wait_count(good.size()));
    std::vector<std::pair<std::string, Json>> expected;
    for (const Case& c : good) expected.emplace_back(c.tag, c.value);
    EXPECT_EQ(writes.copy(), expected);

    for (const char* tag : {"Run", "Name", "Level"}) {
        const Json w = client_->call({{"op", "write"}, {"nodeId", node(tag)}, {"dataType", "Int64"}, {"value", 1}});
        EXPECT_EQ(w["statusCode"], "BadTypeMismatch") << tag;
    }
    EXPECT_EQ(read({"Run"})["values"][0]["value"], true);
    EXPECT_EQ(read({"Name"})["values"][0]["value"], "pump 2");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(writes.copy().size(), good.size());
}

// A node-opcua client's Int64 writes over each integer type's limits: the limits are taken, one
// past them is refused as out of range, and a refused write neither reaches on_write nor changes
// the variable.
TEST_F(OpcUaServerServiceTest, WritesBeyondAnIntegerTypesRangeAreRefusedAndChangeNothing) {
    const Json initial{{"S", 0}, {"I", 0}, {"D", 0}, {"R", 0.0}};
    const Json types{{"S", "SINT"}, {"I", "INT"}, {"D", "DINT"}, {"R", "REAL"}};
    ASSERT_TRUE(service->start(initial, port, types)) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    struct Case {
        const char* tag;
        const char* data_type;
        Json value;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"S", "Int64", -128, true},         {"S", "Int64", 127, true},         {"S", "Int64", 128, false},
        {"S", "Int64", -129, false},        {"I", "Int64", -32768, true},      {"I", "Int64", 32767, true},
        {"I", "Int64", 32768, false},       {"I", "Int64", -32769, false},     {"I", "Int64", 70000, false},
        {"D", "Int64", -2147483648LL, true}, {"D", "Int64", 2147483647LL, true}, {"D", "Int64", 2147483648LL, false},
        {"D", "Int64", -2147483649LL, false}, {"R", "Double", 1e39, false},    {"R", "Double", 1.5e38, true},
    };
    std::vector<std::pair<std::string, Json>> heard;
    for (const Case& c : cases) {
        const Json before = read({c.tag})["values"][0]["value"];
        const Json w = client_->call({{"op", "write"}, {"nodeId", node(c.tag)}, {"dataType", c.data_type}, {"value", c.value}});
        const std::string what = std::string(c.tag) + " <- " + c.value.dump();
        EXPECT_EQ(w["statusCode"], c.taken ? "Good" : "BadOutOfRange") << what;
        const Json after = read({c.tag})["values"][0]["value"];
        if (c.taken) {
            EXPECT_EQ(after, c.value) << what;
            heard.emplace_back(c.tag, c.value);
        } else {
            EXPECT_EQ(after, before) << what;
        }
    }
    ASSERT_TRUE(writes.wait_count(heard.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(writes.copy(), heard);
}

// A tag's update of long texts is copied on the server's thread only where it is kept: its
// node's value (and, for a tag of no data type, the value made from the update). The server
// thread also serves every client: with texts that change every scan, each further copy there
// (the update's, its conversion's, the own-update check's) was time no client was served. The
// node then serves the update whole.
TEST_F(OpcUaServerServiceTest, AnUpdateOfLongTextsIsCopiedOnTheServerThreadOnlyWhereItIsKept) {
    if (!LargeBlocks::counting()) GTEST_SKIP() << "operator new is not ours here (a memory checker replaced it)";
    constexpr std::size_t TEXT = 600000;
    struct Row {
        const char* tag;
        Json update;
        std::size_t copies;  // blocks of TEXT bytes or more each update makes on the server thread
    };
    const std::vector<Row> rows = {
        {"Msg", std::string(TEXT, 'm'), 1},
        {"Msgs", Json::array({std::string(TEXT, 'n'), std::string(TEXT, 'o')}), 2},
        {"Free", std::string(TEXT, 'f'), 2},
    };
    ASSERT_TRUE(service->start(Json{{"Msg", "a"}, {"Msgs", Json::array({"b", "c"})}, {"Free", "d"}, {"B", 0}}, port,
                               Json{{"Msg", "STRING"}, {"Msgs", "STRING"}}, Json::array({"Msgs"})))
        << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        constexpr int UPDATES = 3;
        std::size_t copies = 0;
        {
            const LargeBlocks blocks(TEXT, "opcua");
            for (int i = 0; i < UPDATES; ++i) {
                service->update_tag(row.tag, row.update);
                // A client's request has the server store what was handed over: a short answer.
                ASSERT_TRUE(read({"B"})["ok"].get<bool>());
            }
            copies = blocks.count();
        }
        EXPECT_LE(copies, row.copies * UPDATES);
        const Json served = read({row.tag});
        ASSERT_TRUE(served["ok"].get<bool>()) << served.dump().substr(0, 300);
        EXPECT_TRUE(served["values"][0]["value"] == row.update);
    }
    EXPECT_TRUE(writes.copy().empty());
}

// A text longer than the logic's largest is refused before it reaches the tag, whatever its type
// (typed, untyped, an array's texts together): a few such writes would take the panel's memory.
TEST_F(OpcUaServerServiceTest, ATextLongerThanTheLargestIsRefusedAndChangesNothing) {
    ASSERT_TRUE(service->start(Json{{"Name", "a"}, {"Free", "b"}, {"Names", Json::array({"x", "y"})}}, port,
                               Json{{"Name", "STRING"}, {"Names", "STRING"}}))
        << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    const auto write = [&](const char* tag, const Json& v) {
        return client_->call({{"op", "write"}, {"nodeId", node(tag)}, {"dataType", "String"}, {"value", v}})["statusCode"];
    };
    const std::string longest(MAX_WRITTEN_TEXT_BYTES, 'x');
    const std::string half(MAX_WRITTEN_TEXT_BYTES / 2 + 1, 'y');
    EXPECT_EQ(write("Name", longest + "x"), "BadOutOfRange");
    EXPECT_EQ(write("Free", longest + "x"), "BadOutOfRange");
    EXPECT_EQ(write("Names", Json::array({half, half})), "BadOutOfRange");
    const Json values = read({"Name", "Free", "Names"})["values"];
    EXPECT_EQ(values[0]["value"], "a");
    EXPECT_EQ(values[1]["value"], "b");
    EXPECT_EQ(values[2]["value"], Json::array({"x", "y"}));
    EXPECT_EQ(write("Name", "c"), "Good");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(writes.copy(), (std::vector<std::pair<std::string, Json>>{{"Name", "c"}}));
}

// A gate that refuses a tag (its device's link is down) answers the client Bad_NotConnected: the
// node keeps its value, on_write hears nothing, and the log names the tag and the value once
// until a write of it is taken again; a tag without a data type is gated too.
TEST_F(OpcUaServerServiceTest, WritesTheGateRefusesAreAnsweredNotConnectedAndChangeNothing) {
    std::mutex m;
    std::set<std::string> down{"Speed", "Free"};
    service->set_write_gate([&](const std::string& tag) -> std::optional<std::string> {
        std::lock_guard lock(m);
        if (!down.count(tag)) return std::nullopt;
        return std::string("the link to the PLC is down");
    });
    LogCapture log;
    ASSERT_TRUE(service->start(Json{{"Speed", 5}, {"Free", 1.5}, {"Mem", 0}}, port, Json{{"Speed", "INT"}, {"Mem", "INT"}}))
        << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    const auto write = [&](const char* tag, const char* type, const Json& v) {
        return client_->call({{"op", "write"}, {"nodeId", node(tag)}, {"dataType", type}, {"value", v}})["statusCode"];
    };
    EXPECT_EQ(write("Speed", "Int64", 9), "BadNotConnected");
    EXPECT_EQ(write("Speed", "Int64", 10), "BadNotConnected");
    EXPECT_EQ(write("Free", "Double", 2.5), "BadNotConnected");
    // A value the tag's type refuses is refused as such, whatever the link.
    EXPECT_EQ(write("Speed", "Int64", 70000), "BadOutOfRange");
    EXPECT_EQ(write("Mem", "Int64", 3), "Good");
    const Json values = read({"Speed", "Free", "Mem"})["values"];
    EXPECT_EQ(values[0]["value"], 5);
    EXPECT_EQ(values[1]["value"], 1.5);
    EXPECT_EQ(values[2]["value"], 3);
    ASSERT_TRUE(writes.wait_count(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(writes.copy(), (std::vector<std::pair<std::string, Json>>{{"Mem", 3}}));
    const std::string text = log.text();
    EXPECT_NE(text.find("client write of 9 to 'Speed' refused: the link to the PLC is down"), std::string::npos) << text;
    EXPECT_EQ(text.find("client write of 10 to 'Speed'"), std::string::npos) << "logged once per outage";
    EXPECT_NE(text.find("client write of 2.5 to 'Free' refused"), std::string::npos) << text;

    // The link is back: the write is taken, and the next outage is logged again.
    {
        std::lock_guard lock(m);
        down.clear();
    }
    EXPECT_EQ(write("Speed", "Int64", 11), "Good");
    EXPECT_TRUE(read_until("Speed", [](const Json& v) { return v == 11; }));
    {
        std::lock_guard lock(m);
        down.insert("Speed");
    }
    EXPECT_EQ(write("Speed", "Int64", 12), "BadNotConnected");
    EXPECT_NE(log.text().find("client write of 12 to 'Speed' refused"), std::string::npos);
}

// A tag without a value from its device (a client's write of it failed before it ever had one):
// the node says so with BadNoCommunication and no longer holds the written value, until the next
// value; the mark is no client write.
// A tag without a value at the start (never read, its device down or its node unknown) is
// served with a bad status for every data type and for an array, never its placeholder as Good.
TEST_F(OpcUaServerServiceTest, TagsWithoutAValueAtTheStartAreServedWaitingForInitialData) {
    Json initial = Json::object();
    Json types = Json::object();
    std::vector<std::string> tags;
    for (std::string_view t : TAG_DATA_TYPES) {
        const std::string name = "T_" + std::string(t);
        initial[name] = nullptr;
        types[name] = std::string(t);
        tags.push_back(name);
    }
    initial["List"] = nullptr;
    types["List"] = "INT";
    initial["Known"] = 12;
    types["Known"] = "INT";
    tags.insert(tags.end(), {"List", "Known"});
    ASSERT_TRUE(service->start(initial, port, types, Json::array({"List"}))) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    const Json values = read(tags)["values"];
    ASSERT_EQ(values.size(), tags.size()) << values.dump();
    for (std::size_t i = 0; i + 1 < tags.size(); ++i)
        EXPECT_EQ(values[i]["statusCode"], "BadWaitingForInitialData") << tags[i] << ": " << values[i].dump();
    EXPECT_EQ(values.back()["statusCode"], "Good") << values.back().dump();
    EXPECT_EQ(values.back()["value"], 12);
    service->update_tag("T_INT", 5);
    EXPECT_TRUE(read_until("T_INT", [](const Json& v) { return v == 5; }));
    EXPECT_EQ(read({"T_INT"})["values"][0]["statusCode"], "Good");
}

TEST_F(OpcUaServerServiceTest, ATagWithoutADeviceValueIsMarkedBadNoCommunication) {
    ASSERT_TRUE(service->start(Json{{"D", nullptr}, {"X", nullptr}}, port, Json{{"D", "DINT"}})) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    const auto write = [&](const char* tag, const char* type, const Json& v) {
        return client_->call({{"op", "write"}, {"nodeId", node(tag)}, {"dataType", type}, {"value", v}})["statusCode"];
    };
    EXPECT_EQ(write("D", "Int64", 7), "Good");
    EXPECT_EQ(write("X", "Double", 2.5), "Good");
    ASSERT_TRUE(writes.wait_count(2));
    service->update_tag("D", nullptr);
    service->update_tag("X", nullptr);
    Json values = read({"D", "X"})["values"];
    EXPECT_EQ(values[0]["statusCode"], "BadNoCommunication");
    EXPECT_NE(values[0]["value"], 7) << "the written value is gone from the node";
    EXPECT_EQ(values[1]["statusCode"], "BadNoCommunication");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(writes.copy().size(), 2u) << "the mark came back as a write";
    service->update_tag("D", 5);
    EXPECT_TRUE(read_until("D", [](const Json& v) { return v == 5; }));
    values = read({"D"})["values"];
    EXPECT_EQ(values[0]["statusCode"], "Good");
}

// A client subscribed to a REAL tag first seen as 0 hears each new value, not only the first.
TEST_F(OpcUaServerServiceTest, ASubscriptionToARealTagReceivesItsChangingValues) {
    ASSERT_TRUE(service->start(Json{{"Tank1_Level", 0}}, port, Json{{"Tank1_Level", "REAL"}})) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    const Json sub = client_->call({{"op", "subscribe"}, {"nodeId", node("Tank1_Level")}});
    ASSERT_TRUE(sub["ok"].get<bool>()) << sub.dump();
    EXPECT_TRUE(client_->wait_change(node("Tank1_Level"), [](const Json& v) { return v == 0.0; }));
    for (const double level : {90.35, 90.5, 12.0}) {
        service->update_tag("Tank1_Level", level);
        EXPECT_TRUE(client_->wait_change(node("Tank1_Level"), [&](const Json& v) { return v == level; })) << level;
    }
}

// Items sampled every 100 ms on values updated every 20 ms: each item hears at most one value
// per interval, always the latest, ends on the last one and is never flagged as overflowing.
TEST_F(OpcUaServerServiceTest, ItemsSampledEvery100MsHearAtMostOneValuePerIntervalOfValuesWrittenEvery20Ms) {
    constexpr int kTags = 10;
    Json initial = Json::object(), types = Json::object();
    for (int i = 0; i < kTags; ++i) {
        initial["Flow" + std::to_string(i)] = 0.0;
        types["Flow" + std::to_string(i)] = "LREAL";
    }
    ASSERT_TRUE(service->start(initial, port, types)) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    for (int i = 0; i < kTags; ++i) {
        const Json sub = client_->call(
            {{"op", "subscribe"}, {"nodeId", node("Flow" + std::to_string(i))}, {"samplingInterval", 100}, {"queueSize", 10}});
        ASSERT_TRUE(sub["ok"].get<bool>()) << sub.dump();
    }
    client_->collect_for(std::chrono::milliseconds(300));  // the first values

    const auto start = std::chrono::steady_clock::now();
    double value = 0;
    for (int step = 1; step <= 100; ++step) {
        value = step * 0.5;
        for (int i = 0; i < kTags; ++i) service->update_tag("Flow" + std::to_string(i), value);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * step));
    }
    const double written_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    client_->collect_for(std::chrono::milliseconds(600));

    for (int i = 0; i < kTags; ++i) {
        const std::string id = node("Flow" + std::to_string(i));
        std::vector<Json> changes = client_->changes_of(id);
        ASSERT_FALSE(changes.empty()) << id;
        EXPECT_EQ(changes.front()["value"], 0.0) << id;
        changes.erase(changes.begin());
        // 100 values written over `written_ms`: one sample per 100 ms at most (the first one may
        // come at once), where every value queued would be 100.
        EXPECT_LE(static_cast<double>(changes.size()), written_ms / 100.0 + 2) << id << " over " << written_ms << " ms";
        EXPECT_GE(changes.size(), 5u) << id;
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back()["value"], value) << id;
        for (std::size_t k = 0; k < changes.size(); ++k) {
            EXPECT_EQ(changes[k]["statusCode"], "Good") << id << " #" << k;
            if (k > 0) {
                EXPECT_GT(changes[k]["value"].get<double>(), changes[k - 1]["value"].get<double>()) << id;
            }
        }
    }
}

// Updates handed over while no client is connected do not wake the server thread (only its
// once-a-second housekeeping does); the first client then reads the latest values.
TEST_F(OpcUaServerServiceTest, UpdatesWakeTheServerThreadNeverWhileNoClientIsConnected) {
    Json initial = Json::object();
    for (int i = 0; i < 100; ++i) initial["Flow" + std::to_string(i)] = 0.0;
    ASSERT_TRUE(service->start(initial, port)) << service->last_error();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long before = context_switches("opcua");
    ASSERT_GE(before, 0);
    for (int step = 1; step <= 50; ++step) {  // a scan's 20 ms for a second
        for (int i = 0; i < 100; ++i) service->update_tag("Flow" + std::to_string(i), step * 1.5);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const long woken = context_switches("opcua") - before;
    // One hand-over per update burst would be 50 and more.
    EXPECT_LE(woken, 4);
    ASSERT_TRUE(connect()["ok"].get<bool>());
    EXPECT_EQ(read({"Flow0", "Flow99"})["values"][1]["value"], 75.0);
}

TEST_F(OpcUaServerServiceTest, AFailingCallbackIsLoggedAndTheNextItemOfTheRequestStillArrives) {
    LogCapture log;
    writes.thrower = [](const std::string& tag) {
        if (tag == "A") throw std::runtime_error("tag pipeline busy");
    };
    ASSERT_TRUE(service->start(Json{{"A", true}, {"B", 0}}, port)) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    const Json w = client_->call({{"op", "writeMany"},
                                  {"items", Json::array({Json{{"nodeId", node("A")}, {"dataType", "Boolean"}, {"value", false}},
                                                         Json{{"nodeId", node("B")}, {"dataType", "Int64"}, {"value", 9}}})}});
    ASSERT_TRUE(w["ok"].get<bool>()) << w.dump();
    ASSERT_TRUE(writes.wait_count(2));
    EXPECT_EQ(writes.copy(), (std::vector<std::pair<std::string, Json>>{{"A", false}, {"B", 9}}));
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING",
                        "on_write callback failed for 'A': tag pipeline busy"),
              1);
}

// A value that does not fit its node is named in the log in part, with its size: a text of 600 KB
// makes no line of 600 KB, whether it comes at the start or later.
TEST_F(OpcUaServerServiceTest, AValueThatDoesNotFitItsNodeIsLoggedInPartWithItsSize) {
    LogCapture log;
    const std::string text = std::string(600000, 'x') + "2";
    ASSERT_TRUE(service->start(Json{{"List", text}, {"Count", 1}}, port, Json{{"List", "STRING"}, {"Count", "INT"}},
                               Json::array({"List"})))
        << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    service->update_tag("Count", text);
    const std::string shown = std::string(200, 'x') + "... (600001 bytes in all)";
    EXPECT_TRUE(wait_until([&] { return log.text().find("update_tag('Count')") != std::string::npos; })) << log.text().size();
    EXPECT_NE(log.text().find("tag 'List': its value " + shown + " does not convert to STRING"), std::string::npos);
    EXPECT_NE(log.text().find(" bytes in all) does not convert to INT"), std::string::npos) << log.text().substr(0, 3000);
    EXPECT_LT(log.text().size(), 4000u);
}

TEST_F(OpcUaServerServiceTest, StartFailuresLeaveTheServiceStoppedWithTheReason) {
    LogCapture log;
    OpcUaServerService other([](const std::string&, const Json&) {});
    other.set_listen_host("127.0.0.1");
    ASSERT_TRUE(other.start(Json{{"A", 1}}, port)) << other.last_error();

    // The port is taken.
    EXPECT_FALSE(service->start(Json{{"A", 1}}, port));
    EXPECT_FALSE(service->is_running());
    const std::string why = service->last_error();
    EXPECT_NE(why.find(std::to_string(port)), std::string::npos) << why;
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING", "start failed: " + why), 1);

    // Values without a data type fail the whole start.
    const int free_port = static_cast<int>(free_loopback_port());
    for (const Json& bad : {Json::object({{"Recipe", Json{{"speed", 1}}}}), Json::object({{"Empty", Json::array()}})}) {
        EXPECT_FALSE(service->start(bad, free_port)) << bad.dump();
        EXPECT_NE(service->last_error().find("tag '" + bad.begin().key() + "'"), std::string::npos) << service->last_error();
        EXPECT_FALSE(service->is_running());
    }
    // A later start may try again and clears the reason.
    ASSERT_TRUE(service->start(Json{{"A", 1}}, free_port)) << service->last_error();
    EXPECT_EQ(service->last_error(), "");
}

TEST_F(OpcUaServerServiceTest, EachStartWarnsOfTheOpenEndpointAndItsWritableTags) {
    LogCapture log;
    ASSERT_TRUE(service->start(Json{{"A", 1}, {"B", true}}, port)) << service->last_error();
    ASSERT_TRUE(service->start(Json{{"C", 2.5}}, port)) << service->last_error();
    const std::string open = "serving " + url() + " with security None and anonymous access: ";
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING", open + "2 writable tag(s)"), 1) << log.text();
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING", open + "1 writable tag(s)"), 1) << log.text();
    // A start that fails opens nothing and says so only as its failure.
    EXPECT_FALSE(service->start(Json::array(), port));
    EXPECT_EQ(log.count("velquor.comms.OpcUaServerService", "WARNING", "serving "), 2);
}

TEST_F(OpcUaServerServiceTest, StartWhileRunningRebuildsAndStopEndsServing) {
    ASSERT_TRUE(service->start(Json{{"A", 1}}, port));
    ASSERT_TRUE(connect()["ok"].get<bool>());
    client_->call({{"op", "disconnect"}});

    ASSERT_TRUE(service->start(Json{{"C", "text"}}, port)) << service->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    const Json r = read({"A", "C"});
    EXPECT_EQ(r["values"][0]["statusCode"], "BadNodeIdUnknown");
    EXPECT_EQ(r["values"][1]["value"], "text");
    client_->call({{"op", "disconnect"}});

    service->stop();
    EXPECT_FALSE(service->is_running());
    service->update_tag("C", "after stop");  // nothing to write into
    service->stop();                         // already stopped: nothing happens
    EXPECT_FALSE(connect()["ok"].get<bool>()) << "still serving after stop";
    // The port is free again.
    OpcUaServerService again([](const std::string&, const Json&) {});
    again.set_listen_host("127.0.0.1");
    EXPECT_TRUE(again.start(Json{{"A", 1}}, port)) << again.last_error();
}

TEST_F(OpcUaServerServiceTest, ANaNUpdateIsRecognisedAsItsOwnEcho) {
    ASSERT_TRUE(service->start(Json{{"Level", 1.0}}, port));
    ASSERT_TRUE(connect()["ok"].get<bool>());
    service->update_tag("Level", std::numeric_limits<double>::quiet_NaN());
    service->update_tag("Level", 2.0);
    EXPECT_TRUE(read_until("Level", [](const Json& x) { return x == 2.0; }));
    const Json w = client_->call({{"op", "write"}, {"nodeId", node("Level")}, {"dataType", "Double"}, {"value", 3.5}});
    EXPECT_EQ(w["statusCode"], "Good");
    ASSERT_TRUE(writes.wait_count(1));
    EXPECT_EQ(writes.copy(), (std::vector<std::pair<std::string, Json>>{{"Level", 3.5}}));
}


// A client's write that its device has not answered yet: every reader of the node (a Read, a
// subscription) gets the value the service last gave the tag, never the client's as Good; the
// client's value is served once the tag's own update brings it. Rows: the device then answers
// with each outcome.
TEST(OpcUaServerConfirmedWrites, AWriteOnItsWayIsNotServedAsTheTagsValue) {
    struct Row {
        const char* outcome;
        WriteAnswer::Kind kind;
        const char* answer;
    };
    const Row rows[] = {
        {"not confirmed", WriteAnswer::Kind::NotConfirmed, "Uncertain"},
        {"taken", WriteAnswer::Kind::Taken, "Good"},
        {"refused", WriteAnswer::Kind::Refused, "Bad"},
        {"replaced by a newer write", WriteAnswer::Kind::Replaced, "BadOperationAbandoned"},
    };
    SuiteNodeClient reader, writer;
    reader.start();
    writer.start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.outcome);
        std::mutex m;
        WriteAnswerCallback held;
        std::atomic<int> handed{0};
        OpcUaServerService service(OpcUaServerService::ConfirmedWriteCallback(
            [&](const std::string&, const Json&, WriteAnswerCallback answer) {
                std::lock_guard lock(m);
                held = std::move(answer);
                ++handed;
            }));
        service.set_listen_host("127.0.0.1");
        const int port = static_cast<int>(free_loopback_port());
        ASSERT_TRUE(service.start(Json{{"Op", 0}}, port, Json{{"Op", "DINT"}})) << service.last_error();
        const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/";
        ASSERT_TRUE(reader->call({{"op", "connect"}, {"url", url}}).value("ok", false));
        ASSERT_TRUE(writer->call({{"op", "connect"}, {"url", url}}).value("ok", false));
        ASSERT_TRUE(reader->call({{"op", "subscribe"}, {"nodeId", node("Op")}, {"samplingInterval", 0}}).value("ok", false));
        ASSERT_TRUE(reader->wait_change(node("Op"), [](const Json& v) { return v == 0; }));

        Json written;
        std::thread client([&] {
            written = writer->call({{"op", "write"}, {"nodeId", node("Op")}, {"dataType", "Int64"}, {"value", 4003}});
        });
        ASSERT_TRUE(wait_until([&] { return handed.load() == 1; }));
        const Json seen = reader->call({{"op", "readValues"}, {"nodeIds", Json::array({node("Op")})}, {"ms", 400}});
        reader->collect_for(std::chrono::milliseconds(250));
        ASSERT_TRUE(seen.value("ok", false)) << seen.dump();
        EXPECT_EQ(seen["values"], Json::parse(R"([{"statusCode":"Good","dataType":"Int64","arrayType":0,"value":0}])"))
            << "read while the write was on its way";
        for (const Json& change : reader->changes_of(node("Op")))
            EXPECT_NE(change["value"], 4003) << "a subscription heard the write before its device: " << change.dump();
        {
            std::lock_guard lock(m);
            held({row.kind, "device"});
        }
        client.join();
        EXPECT_EQ(written.value("statusCode", "").rfind(row.answer, 0), 0u) << written.dump();
        // The tag's own update is what the node serves.
        service.update_tag("Op", 4003);
        const Json after = reader->call({{"op", "read"}, {"nodeIds", Json::array({node("Op")})}});
        EXPECT_EQ(after["values"][0].value("value", Json()), 4003) << after.dump();
        reader->call({{"op", "disconnect"}});
        writer->call({{"op", "disconnect"}});
    }
    reader.stop();
    writer.stop();
}

}  // namespace
}  // namespace velquor::test
