// node-opcua's client (tests/peers/opcua_client.js) against our server, both started once per suite.
#include "protocols/opcua/ua_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include "core/json.h"
#include "protocols/opcua/node_client.h"
#include "protocols/opcua/node_peer.h"
#include "protocols/opcua/ua_print.h"

using namespace velquor::protocols::opcua;
using velquor::Json;
using velquor::test::SuiteNodeClient;

namespace {

// What the server's callbacks saw.
struct Seen {
    // Guards both vectors below. The server's callbacks fill them while a test may be reading, so
    // tests take this lock too.
    std::mutex m;
    std::condition_variable cv;
    // One entry per on_write call, in call order. Nothing clears it between tests, so a test looks
    // at the last entry or compares sizes instead of expecting a total.
    std::vector<std::pair<std::string, DataValue>> callbacks;  // variable, value
    // One entry per item of a write request, refused items included, so it can grow while
    // callbacks stays the same.
    std::vector<std::pair<NodeId, StatusCode>> post_writes;

    // The predicate runs with m held: it may read the vectors directly but must not lock m again,
    // since std::mutex is not recursive. The result is false if the predicate still fails when the
    // limit runs out.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, done);
    }
};

// Server, node process and recorded callbacks are static and shared by the tests of the suite.
// What a test can rely on comes from SetUp, which puts the writable values back, and from the
// session it opens with connect() and closes again.
class UaServerAgainstNodeOpcua : public ::testing::Test {
protected:
    // The order matters: seen_ exists before any callback can use it, ns_ and folder_ are set
    // before the first variable needs them, and the server runs before the client process is
    // started.
    static void SetUpTestSuite() {
        seen_ = new Seen;
        ServerConfig config;
        // Port 0 lets the system pick a free port, so parallel runs do not collide. connect()
        // takes the real address from endpoint_url() once the server has started.
        config.endpoint_url = "opc.tcp://127.0.0.1:0/velquor/server/";
        // Most tests connect without a user and still expect success, so setting this check must
        // not shut out sessions that give no user name.
        config.check_user = [](const std::string& u, const std::string& p) { return u == "operator" && p == "secret"; };
        server_ = new Server(config);
        ns_ = server_->register_namespace("urn:velquor:test");
        folder_ = server_->add_folder(NodeId(0, id::ObjectsFolder), QualifiedName(ns_, "Tags"));
        // Captures nothing because ns_, folder_ and seen_ are static members. The rank defaults to
        // -1, a scalar; the array variable passes 1, for one dimension.
        auto add = [](const std::string& name, std::uint32_t type, Variant value, bool writable, std::int32_t rank = -1) {
            VariableSettings v;
            v.node_id = NodeId(ns_, name);
            v.browse_name = QualifiedName(ns_, name);
            v.data_type = NodeId(0, type);
            v.value_rank = rank;
            v.value = std::move(value);
            v.access_level = v.user_access_level = writable ? access::CurrentRead | access::CurrentWrite : access::CurrentRead;
            // The name is captured by value because the callback is stored with the variable and
            // runs long after add() has returned.
            v.on_write = [name](const DataValue& d) {
                std::lock_guard lock(seen_->m);
                seen_->callbacks.emplace_back(name, d);
                seen_->cv.notify_all();
            };
            server_->add_variable(folder_, std::move(v));
        };
        add("A", id::Boolean, Variant(true), true);
        add("B", id::Int64, Variant(std::int64_t{0}), true);
        add("Level", id::Double, Variant(1.5), true);
        add("Name", id::String, Variant(std::string("tank")), true);
        add("Count", id::Int32, Variant(std::int32_t{7}), false);
        add("Flags", id::Byte, Variant(std::uint8_t{3}), false);
        add("Values", id::Double, Variant::array(std::vector<double>{1, 2, 3}), true, 1);
        // results[i] is the outcome of items[i], so each pair tells which node got which status.
        server_->set_post_write_handler([](const std::vector<WriteValue>& items, const std::vector<StatusCode>& results) {
            std::lock_guard lock(seen_->m);
            for (std::size_t i = 0; i < items.size(); ++i) seen_->post_writes.emplace_back(items[i].node_id, results[i]);
            seen_->cv.notify_all();
        });
        server_->start();
        client_.start();
    }
    // The client process stops while the server is still there, and the server is deleted before
    // seen_ because its callbacks write through that pointer.
    static void TearDownTestSuite() {
        client_.stop();
        delete server_;
        delete seen_;
    }

    // Tests of the same server write these variables: each test starts from the values it reads.
    void SetUp() override {
        // These writes go straight to the server, with no session needed. Count and Flags are left
        // out: clients cannot write them and no test changes them from the server side.
        server_->write_value(NodeId(ns_, "A"), Variant(true));
        server_->write_value(NodeId(ns_, "B"), Variant(std::int64_t{0}));
        server_->write_value(NodeId(ns_, "Level"), Variant(1.5));
        server_->write_value(NodeId(ns_, "Name"), Variant(std::string("tank")));
        server_->write_value(NodeId(ns_, "Values"), Variant::array(std::vector<double>{1, 2, 3}));
    }

    // update() lays the extra keys over the defaults, so a test can add a user and password or
    // replace the url. The answer is returned unchecked, because one test expects the connection
    // to fail.
    static Json connect(Json extra = Json::object()) {
        Json cmd{{"op", "connect"}, {"url", server_->endpoint_url()}};
        cmd.update(extra);
        return client_->call(cmd);
    }
    // Builds the text form of a string node id: with ns_ at 2, node("Level") gives "ns=2;s=Level".
    static std::string node(const std::string& name) { return "ns=" + std::to_string(ns_) + ";s=" + name; }

    static inline Server* server_ = nullptr;
    static inline SuiteNodeClient client_;
    static inline Seen* seen_ = nullptr;
    static inline std::uint16_t ns_ = 0;
    static inline NodeId folder_;
};

}  // namespace

TEST_F(UaServerAgainstNodeOpcua, BrowsesToTheCallersFolderAndReadsTheStandardNodes) {
    // Stops the test here if the index differs, because the browse names below have the 2 written
    // into them.
    ASSERT_EQ(ns_, 2);
    const Json c = connect();
    ASSERT_TRUE(c["ok"].get<bool>()) << c.dump();

    // i=84 is the Root folder of the standard address space and i=85, browsed further down, is
    // Objects.
    const Json root = client_->call({{"op", "browse"}, {"nodeId", "i=84"}});
    ASSERT_TRUE(root["ok"].get<bool>()) << root.dump();
    std::vector<std::string> names;
    for (const Json& r : root["references"]) names.push_back(r["browseName"]);
    EXPECT_NE(std::find(names.begin(), names.end(), "Objects"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Types"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Views"), names.end());

    const Json objects = client_->call({{"op", "browse"}, {"nodeId", "i=85"}});
    // Stays null unless a reference named 2:Tags turns up. The assertion after the loop then ends
    // the test before the fields are looked at.
    Json tags;
    for (const Json& r : objects["references"])
        if (r["browseName"] == "2:Tags") tags = r;
    ASSERT_FALSE(tags.is_null()) << objects.dump();
    EXPECT_EQ(tags["nodeClass"], "Object");
    EXPECT_EQ(tags["typeDefinition"], "ns=0;i=61");  // node-opcua's text of an expanded node id
    const Json vars = client_->call({{"op", "browse"}, {"nodeId", tags["nodeId"]}});
    std::vector<std::string> var_names;
    for (const Json& r : vars["references"]) {
        var_names.push_back(r["browseName"]);
        EXPECT_EQ(r["nodeClass"], "Variable");
    }
    // Compares the whole list, so it also pins the order: references come back in the order in
    // which the variables were added.
    EXPECT_EQ(var_names, (std::vector<std::string>{"2:A", "2:B", "2:Level", "2:Name", "2:Count", "2:Flags", "2:Values"}));

    // Resolves names to a node id without browsing. Exactly one match is expected, and it must be
    // the id the variable was created with.
    const Json path = client_->call({{"op", "translate"}, {"path", "/Objects/2:Tags/2:Level"}});
    EXPECT_EQ(path["nodeIds"], Json::array({node("Level")})) << path.dump();

    // What ordinary clients read on connect: namespaces, server status, capabilities.
    const Json std_nodes = client_->call(
        {{"op", "read"},
         {"nodeIds", {"i=2255", "i=2254", "i=2256", "i=2259", "i=2258", "i=11705", "i=2267", "i=2271"}}});
    ASSERT_TRUE(std_nodes["ok"].get<bool>()) << std_nodes.dump();
    // The values follow the order of the requested ids: v[0] is the namespace array (i=2255), v[2]
    // the server status structure (i=2256), v[3] the state alone (i=2259).
    const Json& v = std_nodes["values"];
    for (const Json& x : v) EXPECT_EQ(x["statusCode"], "Good") << x.dump();
    // The position is the namespace index: 0 is the OPC UA standard, 1 the server's own URI, 2 the
    // one registered by this suite. That is why ns_ is 2.
    EXPECT_EQ(v[0]["value"], Json::array({"http://opcfoundation.org/UA/", "urn:velquor:opcua:server", "urn:velquor:test"}));
    EXPECT_EQ(v[1]["value"], Json::array({"urn:velquor:opcua:server"}));
    EXPECT_EQ(v[2]["dataType"], "ExtensionObject");
    EXPECT_EQ(v[2]["value"]["buildInfo"]["productName"], "Velquor OPC UA Server") << v[2].dump();
    EXPECT_EQ(v[3]["value"], 0);  // Running
    EXPECT_EQ(v[4]["dataType"], "DateTime");
    EXPECT_EQ(v[5]["value"], 10000);
    EXPECT_EQ(v[6]["value"], 255);
    EXPECT_EQ(v[7]["value"], Json::array({"en"}));
    client_->call({{"op", "disconnect"}});
}

TEST_F(UaServerAgainstNodeOpcua, ReadsTheCallersVariablesWithTheirTypes) {
    ASSERT_TRUE(connect()["ok"].get<bool>());
    // Eight nodes in one request, the last of which does not exist. The unknown node spoils its
    // own entry; the request as a whole still succeeds.
    const Json r = client_->call({{"op", "read"},
                                  {"nodeIds", {node("A"), node("B"), node("Level"), node("Name"), node("Count"), node("Flags"),
                                               node("Values"), node("Missing")}}});
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    const Json& v = r["values"];
    EXPECT_EQ(v[0]["dataType"], "Boolean");
    EXPECT_EQ(v[0]["value"], true);
    // The declared type has to survive the trip. A bare 0 would look the same for Int32 and Int64,
    // so the type is checked beside the value.
    EXPECT_EQ(v[1]["dataType"], "Int64");
    EXPECT_EQ(v[1]["value"], 0);
    EXPECT_EQ(v[2]["value"], 1.5);
    EXPECT_EQ(v[3]["value"], "tank");
    EXPECT_EQ(v[4]["dataType"], "Int32");
    EXPECT_EQ(v[5]["dataType"], "Byte");
    EXPECT_EQ(v[6]["value"], Json::array({1.0, 2.0, 3.0}));
    EXPECT_EQ(v[7]["statusCode"], "BadNodeIdUnknown");
    // This reads the DataType attribute, a node id describing the variable, not the type tag that
    // travels with a value. i=11 is Double and i=8 is Int64.
    const Json types = client_->call({{"op", "read"}, {"attribute", "DataType"}, {"nodeIds", {node("Level"), node("B")}}});
    EXPECT_EQ(types["values"][0]["value"], "ns=0;i=11") << types.dump();
    EXPECT_EQ(types["values"][1]["value"], "ns=0;i=8");
    client_->call({{"op", "disconnect"}});
}

TEST_F(UaServerAgainstNodeOpcua, WritesReachTheCallbackAndMismatchesAreRefused) {
    ASSERT_TRUE(connect()["ok"].get<bool>());
    // 42.25 has an exact binary form, so the comparisons below can ask for equality after the
    // value has passed through JSON and the wire.
    const Json ok = client_->call({{"op", "write"}, {"nodeId", node("Level")}, {"dataType", "Double"}, {"value", 42.25}});
    EXPECT_EQ(ok["statusCode"], "Good") << ok.dump();
    // The callback ran before the answer went out.
    {
        // The lock ends with this block. If it were held during the next client call, a server
        // callback waiting for it would keep the answer from being sent.
        std::lock_guard lock(seen_->m);
        ASSERT_FALSE(seen_->callbacks.empty());
        EXPECT_EQ(seen_->callbacks.back().first, "Level");
        EXPECT_EQ(seen_->callbacks.back().second.value, Variant(42.25));
    }
    EXPECT_EQ(server_->read_value(NodeId(ns_, "Level")).value, Variant(42.25));
    const Json back = client_->call({{"op", "read"}, {"nodeIds", {node("Level")}}});
    EXPECT_EQ(back["values"][0]["value"], 42.25);

    // Taken after the accepted write and before the four refused ones. Declared outside the block
    // so that the lock is released while the value lives on.
    std::size_t callbacks_before;
    {
        std::lock_guard lock(seen_->m);
        callbacks_before = seen_->callbacks.size();
    }
    const Json mismatch = client_->call({{"op", "write"}, {"nodeId", node("Level")}, {"dataType", "String"}, {"value", "x"}});
    EXPECT_EQ(mismatch["statusCode"], "BadTypeMismatch") << mismatch.dump();
    // 5 would fit an Int64, but the server does not widen integers: the types must match.
    const Json int32_to_int64 = client_->call({{"op", "write"}, {"nodeId", node("B")}, {"dataType", "Int32"}, {"value", 5}});
    EXPECT_EQ(int32_to_int64["statusCode"], "BadTypeMismatch");
    // The type is right here, so the access level is the sole reason left to refuse.
    const Json read_only = client_->call({{"op", "write"}, {"nodeId", node("Count")}, {"dataType", "Int32"}, {"value", 1}});
    EXPECT_EQ(read_only["statusCode"], "BadNotWritable");
    const Json unknown = client_->call({{"op", "write"}, {"nodeId", node("Missing")}, {"dataType", "Int32"}, {"value", 1}});
    EXPECT_EQ(unknown["statusCode"], "BadNodeIdUnknown");
    EXPECT_EQ(server_->read_value(NodeId(ns_, "Level")).value, Variant(42.25));
    {
        std::lock_guard lock(seen_->m);
        // None of the four refused writes may reach a variable's callback.
        EXPECT_EQ(seen_->callbacks.size(), callbacks_before);
        // The post-write handler sees refused writes too, with their status.
        ASSERT_GE(seen_->post_writes.size(), 4u);
        const auto& last = seen_->post_writes;
        // Each of the four requests carried one item, so they are the last four entries: size - 4
        // is the String sent to Level, size - 1 the unknown node. The size check above keeps the
        // unsigned subtraction from wrapping.
        EXPECT_EQ(last[last.size() - 4], std::make_pair(NodeId(ns_, "Level"), status::BadTypeMismatch));
        EXPECT_EQ(last[last.size() - 1], std::make_pair(NodeId(ns_, "Missing"), status::BadNodeIdUnknown));
    }
    client_->call({{"op", "disconnect"}});
}

TEST_F(UaServerAgainstNodeOpcua, SubscriptionSeesServerAndClientChanges) {
    ASSERT_TRUE(connect()["ok"].get<bool>());
    // Written before subscribing, so the first notification carries this text and not the "tank"
    // that SetUp stored.
    server_->write_value(NodeId(ns_, "Name"), Variant(std::string("first")));
    const Json sub = client_->call({{"op", "subscribe"}, {"nodeId", node("Name")}});
    ASSERT_TRUE(sub["ok"].get<bool>()) << sub.dump();
    EXPECT_TRUE(client_->wait_change(node("Name"), [](const Json& v) { return v == "first"; }));
    // Each value is awaited before the next is written. Two writes in quick succession could fall
    // into one sample, and the earlier text would never be reported.
    server_->write_value(NodeId(ns_, "Name"), Variant(std::string("second")));
    EXPECT_TRUE(client_->wait_change(node("Name"), [](const Json& v) { return v == "second"; }));
    // The client's own write must come back through its subscription like any other change.
    const Json w = client_->call({{"op", "write"}, {"nodeId", node("Name")}, {"dataType", "String"}, {"value", "third"}});
    EXPECT_EQ(w["statusCode"], "Good");
    EXPECT_TRUE(client_->wait_change(node("Name"), [](const Json& v) { return v == "third"; }));
    // A refused server-side write changes nothing and raises the refusal.
    try {
        // The server's own writes report a refusal by throwing, where a client gets a status code
        // in the answer.
        server_->write_value(NodeId(ns_, "Name"), Variant(1.0));
        FAIL() << "accepted a Double for a String variable";
    } catch (const UaError& e) {
        EXPECT_EQ(e.code(), status::BadTypeMismatch);
    }
    EXPECT_EQ(server_->read_value(NodeId(ns_, "Name")).value, Variant(std::string("third")));
    // The subscription is still open at this point, and the disconnect has to succeed all the
    // same.
    EXPECT_TRUE(client_->call({{"op", "disconnect"}})["ok"].get<bool>());
}

TEST_F(UaServerAgainstNodeOpcua, UserNameLoginChecksThePassword) {
    const Json good = connect({{"user", "operator"}, {"password", "secret"}});
    ASSERT_TRUE(good["ok"].get<bool>()) << good.dump();
    // A read shows that the session is usable, not merely that the login was answered.
    EXPECT_EQ(client_->call({{"op", "read"}, {"nodeIds", {node("A")}}})["values"][0]["statusCode"], "Good");
    client_->call({{"op", "disconnect"}});
    const Json bad = connect({{"user", "operator"}, {"password", "wrong"}});
    EXPECT_FALSE(bad["ok"].get<bool>());
    // value() falls back to an empty text if the answer has no error field, so the check fails
    // with the dump instead of throwing.
    EXPECT_NE(bad.value("error", "").find("BadUserAccessDenied"), std::string::npos) << bad.dump();
}

// A node-opcua client that takes messages of at most 128 KiB watches and reads a text of 300 KB
// and a counter, both changing every 100 ms: each change and each read of the text comes as
// BadResponseTooLarge (the server's answers stay within what the client takes), the counter's
// values keep coming good beside it, the connection is never lost, and once the text is short
// the client has it.
TEST(UaServerAgainstNodeOpcuaOfSmallMessages, AValueLargerThanTheClientTakesComesAsItsStatusAndTheCounterKeepsComing) {
    ServerConfig config;
    config.endpoint_url = "opc.tcp://127.0.0.1:0/velquor/server/";
    Server server(config);
    const std::uint16_t ns = server.register_namespace("urn:velquor:test");
    const NodeId folder = server.add_folder(NodeId(0, id::ObjectsFolder), QualifiedName(ns, "Tags"));
    // The text is 300,000 characters against a client limit of 131,072 bytes, so no answer that
    // holds it can fit. The counter fits easily and serves as the control.
    for (const auto& [name, type, value] : {std::tuple<std::string, std::uint32_t, Variant>{"Long", id::String, Variant(std::string(300000, 'a'))},
                                            {"Count", id::Int32, Variant(std::int32_t{0})}}) {
        VariableSettings v;
        v.node_id = NodeId(ns, name);
        v.browse_name = QualifiedName(ns, name);
        v.data_type = NodeId(0, type);
        v.value = value;
        v.access_level = v.user_access_level = access::CurrentRead;
        server.add_variable(folder, std::move(v));
    }
    server.start();
    // The peer is given these texts as arguments, and its report is looked up by the same texts
    // below.
    const auto node = [&](const char* name) { return "ns=" + std::to_string(ns) + ";s=" + name; };
    velquor::test::NodePeer peer("opcua_small_message.js", {"--max-message=131072", server.endpoint_url(), node("Long"), node("Count")});
    peer.wait_ready();
    bool watching = false;
    // Waits up to 60 reads of one second each and skips other lines. Writing must not begin before
    // the client is watching, or early changes would be missed.
    for (int i = 0; i < 60 && !watching; ++i) {
        const auto line = peer.read_line(std::chrono::seconds(1));
        watching = line && *line == "WATCHING";
    }
    ASSERT_TRUE(watching) << peer.stderr_text();
    constexpr int CHANGES = 40;
    for (int i = 1; i <= CHANGES; ++i) {
        // i % 20 selects a letter from 'b' to 'u': i = 1 gives 'c', i = 20 gives 'b'. Neighbouring
        // writes differ from each other and from the initial 'a', so each one is a real change.
        server.write_value(NodeId(ns, "Long"), Variant(std::string(300000, static_cast<char>('b' + i % 20))));
        server.write_value(NodeId(ns, "Count"), Variant(std::int32_t{i}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server.write_value(NodeId(ns, "Long"), Variant(std::string("short")));
    // Leaves the client time to receive the short text and read it before it is asked for its
    // report.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    peer.send_line("REPORT");
    Json seen;
    // Other output lines are skipped. A line that starts like an object but does not parse gives a
    // discarded value, which is not null: the loop ends and the assertion below fails.
    for (int i = 0; i < 30 && seen.is_null(); ++i)
        if (const auto line = peer.read_line(std::chrono::seconds(1)); line && line->rfind("{", 0) == 0) seen = Json::parse(*line, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << peer.stderr_text();
    EXPECT_FALSE(seen.contains("error")) << seen.dump();
    // The fallback of -1 makes a missing field fail instead of passing as zero reconnects.
    EXPECT_EQ(seen.value("reconnects", -1), 0) << seen.dump();
    const Json& text = seen["nodes"][node("Long")];
    const Json& count = seen["nodes"][node("Count")];
    int too_large = 0;
    // The report maps each status name to how often it came. A prefix match is used so that a name
    // followed by more text still counts.
    for (const auto& [name, n] : text["statuses"].items()) {
        if (name.rfind("BadResponseTooLarge", 0) == 0) too_large += n.get<int>();
        else EXPECT_EQ(name, "Good") << text.dump();
    }
    // Sampled every 100 ms beside the writes of a loaded machine: at least a quarter of them.
    EXPECT_GE(too_large, CHANGES / 4) << text.dump();
    EXPECT_EQ(text.value("lastStatus", ""), "Good") << text.dump();
    // The length of "short": the value itself arrived at last, not just a good status.
    EXPECT_EQ(text.value("lastLength", 0), 5) << text.dump();
    EXPECT_GE(text["reads"].value("BadResponseTooLarge", 0), 2) << text.dump();
    for (const auto& [name, n] : text["reads"].items())
        EXPECT_TRUE(name == "BadResponseTooLarge" || name == "Good") << name << " x " << n.dump() << ": " << text.dump();
    EXPECT_GE(count.value("changes", 0), CHANGES / 4) << count.dump();
    // One status name in the map, with a count equal to all changes, means the counter never
    // reported anything but Good. The differing fallbacks, 0 and -1, keep two missing fields from
    // comparing equal.
    EXPECT_EQ(count["statuses"].size(), 1u) << count.dump();
    EXPECT_EQ(count["statuses"].value("Good", 0), count.value("changes", -1)) << count.dump();
    EXPECT_GE(count["reads"].value("Good", 0), 2) << count.dump();
    EXPECT_EQ(count["reads"].size(), 1u) << count.dump();
    // The peer is told to stop first, so that it is not still watching when the server goes away.
    peer.send_line("STOP");
    server.stop();
}
