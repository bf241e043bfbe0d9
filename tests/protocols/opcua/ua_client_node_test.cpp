// Our client against node-opcua's server (tests/peers/opcua_server.js), one server per suite.
#include "protocols/opcua/ua_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "protocols/opcua/node_peer.h"
#include "protocols/opcua/ua_ids.h"
#include "protocols/opcua/ua_print.h"

using namespace velquor::protocols::opcua;
using velquor::test::NodePeer;

namespace {

// One node process serves the whole suite while each test opens clients of its own. What a test
// writes stays on the server for the next one, so tests that depend on Setpoint write it first.
class UaClientAgainstNodeOpcua : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string port = std::to_string(velquor::test::free_loopback_port());
        // NodePeer replaces "{pki}" by a folder in its own temp directory, which keeps the
        // certificates of separate runs apart.
        peer_ = new NodePeer("opcua_server.js", {port, "{pki}"});
        // Blocks until the script reports that it serves; the text after READY is the URL the
        // tests connect to. If that does not come, the exception carries the script's error
        // output.
        url_ = peer_->wait_ready();
    }
    static void TearDownTestSuite() {
        // The destructor ends the process: SIGTERM first, then SIGKILL if it still runs after 100
        // waits of 50 ms.
        delete peer_;
        peer_ = nullptr;
    }

    // The script's own nodes have string ids in namespace 1.
    static NodeId peer_node(const std::string& name) { return NodeId(1, name); }

    // A plain pointer ties the process to the suite's set-up and tear-down and not to the
    // destruction of static objects at program exit.
    static inline NodePeer* peer_ = nullptr;
    static inline std::string url_;
};

// Good means that f threw no UaError. Other exceptions pass through and fail the test.
StatusCode failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const UaError& e) {
        return e.code();
    }
    return status::Good;
}

// Collects data change notifications and waits for them.
class Changes {
public:
    // The handler captures this object by pointer, so the object has to outlive the subscription
    // that calls it. The lock allows notifications to arrive on another thread than the one
    // waiting.
    DataChangeHandler handler() {
        return [this](std::uint32_t, const std::vector<MonitoredItemNotification>& items) {
            std::lock_guard lock(_m);
            for (const auto& i : items) _seen.push_back(i);
            _cv.notify_all();
        };
    }
    // The stored items are searched before the first sleep, so a change that came in before the
    // call is found as well. For the same reason an old value satisfies a later wait, and a test
    // has to write a new value each time. match runs with the lock held and must not call back
    // into this object: the mutex is not recursive. False means that the time ran out.
    bool wait_for(const std::function<bool(const MonitoredItemNotification&)>& match,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(_m);
        return _cv.wait_for(lock, limit, [&] {
            for (const auto& s : _seen)
                if (match(s)) return true;
            return false;
        });
    }
    std::size_t count() {
        std::lock_guard lock(_m);
        return _seen.size();
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    std::vector<MonitoredItemNotification> _seen;
};

}  // namespace

TEST_F(UaClientAgainstNodeOpcua, ReadsEveryBasicTypeInOneRequest) {
    Client client;
    client.connect(url_);
    ASSERT_TRUE(client.is_connected());
    // The order counts: results come back in request order and are checked by index below.
    const std::vector<std::string> names = {"Bool",   "Byte",   "Int16",  "UInt16",   "Int32",      "UInt32",
                                            "Int64",  "Float",  "Double", "String",   "DateTime",   "ByteString",
                                            "Int32Array"};
    std::vector<ReadValueId> ids;
    for (const auto& n : names) ids.push_back({peer_node(n), attr::Value, {}, {}});
    const auto values = client.read(ids);
    // Stops the test here on a short answer, before the fixed indexes below read past its end.
    ASSERT_EQ(values.size(), names.size());
    for (const auto& v : values) EXPECT_TRUE(v.status.is_good()) << v.status.to_string();
    EXPECT_EQ(values[0].value, Variant(true));
    EXPECT_EQ(values[1].value, Variant(std::uint8_t{200}));
    EXPECT_EQ(values[2].value, Variant(std::int16_t{-12}));
    EXPECT_EQ(values[3].value, Variant(std::uint16_t{60000}));
    EXPECT_EQ(values[4].value, Variant(std::int32_t{-123456}));
    // 4000000000 lies above the signed 32-bit range, and the Int64 after it needs 47 bits, so a
    // narrowed or sign-confused read would not match.
    EXPECT_EQ(values[5].value, Variant(std::uint32_t{4000000000u}));
    EXPECT_EQ(values[6].value, Variant(std::int64_t{0x7fffffffffffLL}));
    EXPECT_EQ(values[7].value, Variant(1.5f));
    EXPECT_EQ(values[8].value, Variant(3.25));
    EXPECT_EQ(values[9].value, Variant(std::string("hello")));
    EXPECT_EQ(values[10].value.get<DateTime>().to_iso(), "2024-05-01T12:00:00.000Z");
    EXPECT_EQ(values[11].value, Variant(ByteString{"\x01\x02\x03"}));
    EXPECT_EQ(values[12].value, Variant::array(std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_FALSE(values[8].server_timestamp.is_null());

    // Namespace URIs resolve through the table read at connect.
    const auto ns = client.namespace_array();
    // ns[1] is used next, and it has to be the namespace of the script's nodes.
    ASSERT_GE(ns.size(), 2u);
    EXPECT_EQ(ns[0], "http://opcfoundation.org/UA/");
    EXPECT_EQ(client.resolve_node_id("nsu=" + ns[1] + ";s=Double"), peer_node("Double"));
    // An unknown URI is refused while resolving, not mapped to some index.
    EXPECT_EQ(failure_of([&] { client.resolve_node_id("nsu=urn:nowhere;i=1"); }), status::BadNodeIdUnknown);

    // A node the server does not have fails that read with the server's status and a clear text.
    try {
        client.read_value(NodeId(1, "NoSuchNode"));
        // Reached only when the read did not throw.
        FAIL() << "read of a missing node succeeded";
    } catch (const UaError& e) {
        EXPECT_EQ(e.code(), status::BadNodeIdUnknown);
        EXPECT_NE(std::string(e.what()).find("BadNodeIdUnknown (0x80340000)"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("ns=1;s=NoSuchNode"), std::string::npos) << e.what();
    }
    client.disconnect();
    EXPECT_FALSE(client.is_connected());
    // A closed client reports this status and does not connect again by itself.
    EXPECT_EQ(failure_of([&] { client.read_value(peer_node("Double")); }), status::BadConnectionClosed);
}

TEST_F(UaClientAgainstNodeOpcua, BrowsesFollowsContinuationPointsAndTranslatesPaths) {
    Client client;
    client.connect(url_);
    BrowseDescription objects;
    objects.node_id = NodeId(0, id::ObjectsFolder);
    const auto refs = client.browse_all(objects);
    // The Objects folder holds other nodes as well, so the entry is searched by its qualified name
    // and not by position.
    const auto peer = std::find_if(refs.begin(), refs.end(), [](const ReferenceDescription& r) {
        return r.browse_name == QualifiedName(1, "Peer");
    });
    ASSERT_NE(peer, refs.end());
    EXPECT_EQ(peer->node_id.node_id, peer_node("Peer"));
    EXPECT_EQ(peer->node_class, NodeClass::Object);
    EXPECT_EQ(peer->type_definition.node_id, NodeId(0, id::FolderType));
    EXPECT_EQ(peer->reference_type_id, NodeId(0, id::Organizes));

    // Three references per answer: the rest comes through BrowseNext.
    BrowseDescription folder;
    folder.node_id = peer_node("Peer");
    folder.reference_type_id = NodeId(0, id::HasComponent);
    // A limit below the number of components forces the server to hand out a continuation point.
    auto first = client.browse({folder}, 3);
    EXPECT_EQ(first[0].references.size(), 3u);
    EXPECT_FALSE(first[0].continuation_point.data.empty());
    // true releases the point without fetching the rest, so the server need not keep the abandoned
    // browse open.
    client.browse_next({first[0].continuation_point}, true);
    std::vector<ReferenceDescription> all;
    std::vector<ByteString> cps;
    BrowseDescription node = folder;
    auto paged = client.browse({node}, 4);
    all = paged[0].references;
    ByteString cp = paged[0].continuation_point;
    // An empty continuation point marks the last page. With four references per answer, 14 take
    // the first browse and three more calls: 4 + 4 + 4 + 2.
    while (!cp.data.empty()) {
        auto next = client.browse_next({cp});
        all.insert(all.end(), next[0].references.begin(), next[0].references.end());
        cp = next[0].continuation_point;
    }
    // This is the number of components the server script gives to Peer, so adding one there means
    // changing it here.
    EXPECT_EQ(all.size(), 14u);

    BrowsePath path;
    path.starting_node = NodeId(0, id::ObjectsFolder);
    // The two flags are "not inverse" and "include subtypes". The second is needed: Peer hangs
    // under Objects by Organizes and its children by HasComponent, both subtypes of
    // HierarchicalReferences.
    path.relative_path.elements = {{NodeId(0, id::HierarchicalReferences), false, true, QualifiedName(1, "Peer")},
                                   {NodeId(0, id::HierarchicalReferences), false, true, QualifiedName(1, "Double")}};
    // Only the last name differs, which shows that a path without a match gets its own status and
    // leaves its neighbour's result alone.
    BrowsePath missing = path;
    missing.relative_path.elements[1].target_name = QualifiedName(1, "Nothing");
    const auto found = client.translate_browse_paths({path, missing});
    ASSERT_EQ(found[0].targets.size(), 1u);
    EXPECT_EQ(found[0].targets[0].target_id.node_id, peer_node("Double"));
    EXPECT_EQ(found[1].status_code, status::BadNoMatch);
}

TEST_F(UaClientAgainstNodeOpcua, WritesManyNodesAndReportsEachRefusal) {
    Client client;
    client.connect(url_);
    client.write_value(peer_node("Setpoint"), Variant(12.5));
    EXPECT_EQ(client.read_value(peer_node("Setpoint")).value, Variant(12.5));

    // An Int64 for a Double node: the server refuses the type, and the error says so.
    try {
        // 5 could be held by a Double without loss, but neither client nor server converts it.
        client.write_value(peer_node("Setpoint"), Variant(std::int64_t{5}));
        FAIL() << "type mismatch accepted";
    } catch (const UaError& e) {
        EXPECT_EQ(e.code(), status::BadTypeMismatch);
        EXPECT_NE(std::string(e.what()).find("BadTypeMismatch"), std::string::npos);
    }
    // write() returns one status for each entry, where write_value() throws. The first and last
    // entry go to the same node: the refused text must leave the -1.0 from the first in place,
    // which the closing read confirms.
    std::vector<WriteValue> batch(3);
    batch[0].node_id = peer_node("Setpoint");
    batch[0].value = DataValue(Variant(-1.0));
    batch[1].node_id = peer_node("Double");  // read-only
    batch[1].value = DataValue(Variant(1.0));
    batch[2].node_id = peer_node("Setpoint");
    batch[2].value = DataValue(Variant(std::string("text")));
    const auto results = client.write(batch);
    EXPECT_TRUE(results[0].is_good()) << results[0].to_string();
    // A server may put a read-only node down to the node itself or to the user's rights, so both
    // answers pass.
    EXPECT_TRUE(results[1] == status::BadNotWritable || results[1] == status::BadUserAccessDenied) << results[1].to_string();
    EXPECT_EQ(results[2], status::BadTypeMismatch);
    EXPECT_EQ(client.read_value(peer_node("Setpoint")).value, Variant(-1.0));
}

TEST_F(UaClientAgainstNodeOpcua, SubscriptionDeliversEveryChange) {
    Client client;
    client.connect(url_);
    // Fixes the initial value that the subscription has to report first, whatever an earlier test
    // left behind.
    client.write_value(peer_node("Setpoint"), Variant(0.0));
    Changes changes;
    // Atomic because the callback may run on another thread than the test.
    std::atomic<int> status_calls{0};
    SubscriptionSettings s;
    s.publishing_interval_ms = 100;
    const auto sub = client.create_subscription(s, changes.handler(), [&](std::uint32_t, StatusCode) { ++status_calls; });
    EXPECT_GT(sub.subscription_id, 0u);
    MonitoredItemCreateRequest item;
    item.item_to_monitor.node_id = peer_node("Setpoint");
    item.requested_parameters.client_handle = 41;
    item.requested_parameters.sampling_interval = 100;
    item.requested_parameters.queue_size = 10;
    const auto created = client.create_monitored_items(sub.subscription_id, {item});
    ASSERT_TRUE(created[0].status_code.is_good()) << created[0].status_code.to_string();
    // Matches the handle as well as the value, so the same number reported under another handle
    // does not count.
    auto has = [](double v) {
        return [v](const MonitoredItemNotification& n) { return n.client_handle == 41 && n.value.value == Variant(v); };
    };
    EXPECT_TRUE(changes.wait_for(has(0.0)));  // the initial value
    client.write_value(peer_node("Setpoint"), Variant(7.0));
    EXPECT_TRUE(changes.wait_for(has(7.0)));
    client.write_value(peer_node("Setpoint"), Variant(8.0));
    EXPECT_TRUE(changes.wait_for(has(8.0)));

    // Publishing off: changes are held back; on again: they arrive.
    EXPECT_TRUE(client.set_publishing_mode(false, {sub.subscription_id})[0].is_good());
    // Taken after the server confirmed the switch, so notifications sent before it are already
    // allowed for or ruled out by the check below.
    const std::size_t before = changes.count();
    client.write_value(peer_node("Setpoint"), Variant(9.0));
    // Six of the requested 100 ms publishing intervals: long enough that silence comes from the
    // switch and not from slow delivery.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(changes.count(), before);
    EXPECT_TRUE(client.set_publishing_mode(true, {sub.subscription_id})[0].is_good());
    // Sampling went on while publishing was off, and the item's queue kept 9.0 until now.
    EXPECT_TRUE(changes.wait_for(has(9.0)));

    MonitoredItemModifyRequest mod;
    mod.monitored_item_id = created[0].monitored_item_id;
    // The new handle is the proof of the change: 10.0 has to arrive under 42 and no longer under
    // 41.
    mod.requested_parameters.client_handle = 42;
    mod.requested_parameters.sampling_interval = 200;
    mod.requested_parameters.queue_size = 1;
    EXPECT_TRUE(client.modify_monitored_items(sub.subscription_id, {mod})[0].status_code.is_good());
    client.write_value(peer_node("Setpoint"), Variant(10.0));
    EXPECT_TRUE(changes.wait_for([](const MonitoredItemNotification& n) {
        return n.client_handle == 42 && n.value.value == Variant(10.0);
    }));
    EXPECT_TRUE(client.modify_subscription(sub.subscription_id, s).revised_publishing_interval > 0);
    EXPECT_TRUE(client.delete_monitored_items(sub.subscription_id, {created[0].monitored_item_id})[0].is_good());
    // Deleting the same id again shows that the first call really removed it. The refusal comes as
    // the entry's own status and not as an exception; the subscription below behaves alike.
    EXPECT_EQ(client.delete_monitored_items(sub.subscription_id, {created[0].monitored_item_id})[0],
              status::BadMonitoredItemIdInvalid);
    EXPECT_TRUE(client.delete_subscriptions({sub.subscription_id})[0].is_good());
    EXPECT_EQ(client.delete_subscriptions({sub.subscription_id})[0], status::BadSubscriptionIdInvalid);
    // Deleting a subscription from this side must not be reported as a status change of it.
    EXPECT_EQ(status_calls.load(), 0);
}

TEST_F(UaClientAgainstNodeOpcua, LogsInWithUserNameAndIsRefusedAWrongPassword) {
    ClientConfig good;
    good.user_name = "operator";
    good.password = "secret";
    Client client(good);
    client.connect(url_);
    EXPECT_EQ(client.read_value(peer_node("Bool")).value, Variant(true));
    // A copy that differs in the password alone, so nothing else can explain the refusal.
    ClientConfig bad = good;
    bad.password = "wrong";
    Client refused(bad);
    const StatusCode s = failure_of([&] { refused.connect(url_); });
    // Servers differ in the status they choose for a failed login; these three all say that the
    // identity was turned down.
    EXPECT_TRUE(s == status::BadUserAccessDenied || s == status::BadIdentityTokenRejected ||
                s == status::BadIdentityTokenInvalid)
        << s.to_string();
    EXPECT_FALSE(refused.is_connected());
}

TEST_F(UaClientAgainstNodeOpcua, DiscoveryAndConcurrentCallers) {
    {
        Client discovery;
        // Discovery needs a secure channel but no session, so open_channel() stands in for
        // connect() here.
        discovery.open_channel(url_);
        const auto endpoints = discovery.get_endpoints();
        ASSERT_FALSE(endpoints.empty());
        EXPECT_EQ(endpoints[0].security_policy_uri, kSecurityPolicyNoneUri);
        const auto servers = discovery.find_servers();
        ASSERT_FALSE(servers.empty());
        EXPECT_FALSE(servers[0].application_uri.empty());
    }
    // Reads and writes from several threads at once on one client stay apart.
    Client client;
    client.connect(url_);
    // The threads count failures in an atomic and leave the one assertion to the main thread after
    // the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it; the rest may be captured by reference
        // since the threads are joined before those locals end.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                try {
                    // Odd threads ask for the String node and even ones for Bool, so an answer
                    // handed to the wrong caller shows up as a wrong type.
                    const auto v = client.read({{peer_node("Int32"), attr::Value, {}, {}},
                                                {peer_node(t % 2 ? "String" : "Bool"), attr::Value, {}, {}}});
                    if (v[0].value != Variant(std::int32_t{-123456})) ++failures;
                    if (t % 2 ? v[1].value != Variant(std::string("hello")) : v[1].value != Variant(true)) ++failures;
                } catch (const UaError&) {
                    // Caught here because an exception that leaves a thread's function ends the
                    // whole program.
                    ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(UaClientAgainstNodeOpcua, RenewsTheSecureChannelBeforeItExpires) {
    ClientConfig c;
    // Short enough for two renewals to fit into a test.
    c.secure_channel_lifetime_ms = 2000;
    Client client(c);
    client.connect(url_);
    const auto first = client.channel_info();
    // The server may revise the lifetime, and the time limit is computed from its answer: 0 would
    // skip the loop.
    ASSERT_GT(first.revised_lifetime_ms, 0u);
    // Renewed at three quarters of the granted lifetime; requests go on over the new token.
    const auto limit = std::chrono::milliseconds(first.revised_lifetime_ms * 3);
    const auto end = std::chrono::steady_clock::now() + limit;
    // A read about every 100 ms makes requests fall before, around and after each renewal.
    while (client.channel_info().renewals < 2 && std::chrono::steady_clock::now() < end) {
        EXPECT_EQ(client.read_value(peer_node("Int16")).value, Variant(std::int16_t{-12}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto renewed = client.channel_info();
    EXPECT_GE(renewed.renewals, 2u);
    // The same channel with another token means that it was renewed; a channel closed and opened
    // anew would have a new id.
    EXPECT_EQ(renewed.channel_id, first.channel_id);
    EXPECT_NE(renewed.token_id, first.token_id);
    EXPECT_EQ(client.read_value(peer_node("Int16")).value, Variant(std::int16_t{-12}));
    EXPECT_TRUE(client.is_connected());
}
