// Our server with our client, over 127.0.0.1.
#include "protocols/opcua/ua_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>

#include "core/text_budget.h"
#include "protocols/opcua/ua_client.h"
#include "protocols/opcua/ua_print.h"
#include "protocols/opcua/ua_socket.h"

using namespace velquor::protocols::opcua;

namespace {

// Port 0 takes any free port. The address to connect to is known from endpoint_url() after
// start().
ServerConfig local_config() {
    ServerConfig c;
    c.endpoint_url = "opc.tcp://127.0.0.1:0/velquor/server/";
    return c;
}

// Uses one name for both the string node id and the browse name, so a test can find the node again
// as NodeId(ns, name). The parent is chosen later, in add_variable.
VariableSettings variable(std::uint16_t ns, const std::string& name, std::uint32_t type, Variant value,
                          std::int32_t rank = -1, bool writable = true) {
    VariableSettings v;
    v.node_id = NodeId(ns, name);
    v.browse_name = QualifiedName(ns, name);
    v.data_type = NodeId(0, type);
    v.value_rank = rank;
    v.value = std::move(value);
    v.access_level = v.user_access_level = writable ? access::CurrentRead | access::CurrentWrite : access::CurrentRead;
    return v;
}

// Turns a thrown UaError into its code, with Good for a call that returns normally. Other
// exceptions pass through and fail the test. It serves for client calls as well as server calls.
StatusCode server_failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const UaError& e) {
        return e.code();
    }
    return status::Good;
}

// Gathers the notifications that a subscription's callback delivers, so that the test's thread can
// wait for them and inspect a copy.
class ServerChanges {
public:
    DataChangeHandler handler() {
        // The subscription id is dropped, so a test that must tell two subscriptions apart gives
        // each its own collector.
        return [this](std::uint32_t, const std::vector<MonitoredItemNotification>& items) {
            std::lock_guard lock(_m);
            for (const auto& i : items) _seen.push_back(i);
            _cv.notify_all();
        };
    }
    // Returns whatever has arrived, on a timeout too: the result can be shorter than n, or longer
    // if more came in one batch. Callers check the contents.
    std::vector<MonitoredItemNotification> wait_count(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(_m);
        _cv.wait_for(lock, limit, [&] { return _seen.size() >= n; });
        return _seen;
    }
    std::size_t count() {
        std::lock_guard lock(_m);
        return _seen.size();
    }
    // Waits until `done` holds for what was seen, and returns it.
    std::vector<MonitoredItemNotification> wait_until(const std::function<bool(const std::vector<MonitoredItemNotification>&)>& done,
                                                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // The predicate runs with the lock held and gets the list as its argument. Calling count()
        // from inside it would deadlock.
        std::unique_lock lock(_m);
        _cv.wait_for(lock, limit, [&] { return done(_seen); });
        return _seen;
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    std::vector<MonitoredItemNotification> _seen;
};

// Each test gets a fresh server that is not yet running. The tests add their variables first and
// then call start_and_connect().
class UaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ns = server.register_namespace("urn:velquor:test");
        tags = server.add_folder(NodeId(0, id::ObjectsFolder), QualifiedName(ns, "Tags"));
    }
    void start_and_connect(ClientConfig cc = {}) {
        server.start();
        client = std::make_unique<Client>(cc);
        // endpoint_url() is asked after start(), because the port is not chosen before that.
        client->connect(server.endpoint_url());
    }
    Server server{local_config()};
    std::uint16_t ns = 0;
    NodeId tags;
    // Declared after the server, so it is destroyed first and the client goes while its server
    // still exists.
    std::unique_ptr<Client> client;
};

}  // namespace

TEST_F(UaServerTest, CallerNodesFollowTheRulesOfTheAddressSpace) {
    EXPECT_EQ(ns, 2);
    // A new URI takes the next free index. Registering a known one again adds nothing and returns
    // the index it already has.
    EXPECT_EQ(server.register_namespace("urn:second"), 3);
    EXPECT_EQ(server.register_namespace("urn:velquor:test"), 2);
    // Folders get numeric ids from the server, counting up from 1000 in the caller's namespace:
    // Tags is 1000, Sub is 1001.
    EXPECT_EQ(tags, NodeId(2, 1000u));
    EXPECT_EQ(server.add_folder(tags, QualifiedName(2, "Sub")), NodeId(2, 1001u));
    server.add_variable(tags, variable(2, "A", id::Boolean, Variant(true)));
    auto code = [&](auto f) { return server_failure_of(f); };
    EXPECT_EQ(code([&] { server.add_variable(tags, variable(2, "A", id::Boolean, Variant(true))); }), status::BadNodeIdExists);
    // No node has the id 7, so there is nothing to hang the variable under.
    EXPECT_EQ(code([&] { server.add_variable(NodeId(2, 7u), variable(2, "X", id::Boolean, Variant(true))); }),
              status::BadParentNodeIdInvalid);
    // The initial value is held to the same type rule as later writes: a Double does not fit an
    // Int64 variable.
    EXPECT_EQ(code([&] { server.add_variable(tags, variable(2, "Y", id::Int64, Variant(1.5))); }), status::BadTypeMismatch);
    EXPECT_EQ(code([&] { server.add_variable(tags, variable(2, "Z", 9999, Variant(1.5))); }), status::BadNodeIdUnknown);
    // Namespace 9 was never registered. Both the node id and the browse name use it, and the
    // browse name is what gets reported.
    EXPECT_EQ(code([&] { server.add_variable(tags, variable(9, "W", id::Double, Variant(1.5))); }), status::BadBrowseNameInvalid);

    start_and_connect();
    const auto ns_array = client->namespace_array();
    ASSERT_EQ(ns_array.size(), 4u);
    EXPECT_EQ(ns_array[2], "urn:velquor:test");
    // The nsu= form names the namespace by URI. The client looks it up in the server's array,
    // where urn:second stands at index 3.
    EXPECT_EQ(client->resolve_node_id("nsu=urn:second;s=Q"), NodeId(3, "Q"));

    BrowseDescription b;
    b.node_id = tags;
    const auto refs = client->browse_all(b);
    // Exactly Sub and A: the five refused variables above must have left no reference behind.
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].browse_name, QualifiedName(2, "Sub"));
    EXPECT_EQ(refs[0].reference_type_id, NodeId(0, id::Organizes));
    EXPECT_EQ(refs[1].node_id.node_id, NodeId(2, "A"));
    EXPECT_EQ(refs[1].node_class, NodeClass::Variable);
    EXPECT_EQ(refs[1].type_definition.node_id, NodeId(0, id::BaseDataVariableType));
    // Inverse: the folder is organised by Objects.
    b.browse_direction = BrowseDirection::Inverse;
    const auto up = client->browse_all(b);
    // b still points at Tags, now looking upwards, so the single reference found is the one from
    // Objects, with is_forward false.
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].node_id.node_id, NodeId(0, id::ObjectsFolder));
    EXPECT_FALSE(up[0].is_forward);
    // Only variables, through the HasChild family: Organizes is not one of them.
    BrowseDescription vars;
    vars.node_id = tags;
    // The mask holds one bit per node class. Sub is an object, so A alone remains.
    vars.node_class_mask = static_cast<std::uint32_t>(NodeClass::Variable);
    EXPECT_EQ(client->browse_all(vars).size(), 1u);
    // A hangs under Tags by Organizes, which lies outside the HasChild branch, so the same browse
    // now finds nothing.
    vars.reference_type_id = NodeId(0, id::HasChild);
    EXPECT_EQ(client->browse_all(vars).size(), 0u);
    BrowseDescription bad = b;
    // The Objects folder exists but is not a reference type. The error comes in that item's
    // result; the call itself does not throw.
    bad.reference_type_id = NodeId(0, id::ObjectsFolder);
    EXPECT_EQ(client->browse({bad})[0].status_code, status::BadReferenceTypeIdInvalid);

    // Nine attributes in one request, with answers in the same order. Entries that fail carry
    // their own status and leave the rest alone.
    const auto attrs = client->read({{NodeId(2, "A"), attr::DataType, {}, {}},
                                     {NodeId(2, "A"), attr::AccessLevel, {}, {}},
                                     {NodeId(2, "A"), attr::ValueRank, {}, {}},
                                     {NodeId(2, "A"), attr::NodeClass, {}, {}},
                                     {NodeId(2, "A"), attr::DisplayName, {}, {}},
                                     {NodeId(2, "A"), attr::IsAbstract, {}, {}},
                                     {NodeId(0, id::HasComponent), attr::InverseName, {}, {}},
                                     {NodeId(0, id::BaseDataType), attr::IsAbstract, {}, {}},
                                     {NodeId(2, "A"), attr::Value, "1:2", {}}});
    EXPECT_EQ(attrs[0].value, Variant(NodeId(0, id::Boolean)));
    // 3 is the read bit (1) and the write bit (2) together, as variable() makes nodes writable by
    // default.
    EXPECT_EQ(attrs[1].value, Variant(std::uint8_t{3}));
    EXPECT_EQ(attrs[2].value, Variant(std::int32_t{-1}));
    // Enumerations travel as Int32, and 2 is the class Variable.
    EXPECT_EQ(attrs[3].value, Variant(std::int32_t{2}));
    // No display name was set, so it follows from the browse name.
    EXPECT_EQ(attrs[4].value, Variant(LocalizedText("A")));
    // IsAbstract belongs to type nodes such as BaseDataType, read two entries below, and not to a
    // variable.
    EXPECT_EQ(attrs[5].status, status::BadAttributeIdInvalid);
    EXPECT_EQ(attrs[6].value, Variant(LocalizedText("ComponentOf")));
    EXPECT_EQ(attrs[7].value, Variant(true));
    // A single Boolean has no elements for a range to select.
    EXPECT_EQ(attrs[8].status, status::BadIndexRangeInvalid);

    // The standard nodes clients look for.
    BrowsePath path;
    path.starting_node = NodeId(0, id::RootFolder);
    // Five hops down from Root. The hops use different kinds of reference, so each element asks
    // for HierarchicalReferences with its subtypes included.
    for (const char* name : {"Objects", "Server", "ServerCapabilities", "OperationLimits", "MaxNodesPerRead"})
        path.relative_path.elements.push_back({NodeId(0, id::HierarchicalReferences), false, true, QualifiedName(0, name)});
    const auto found = client->translate_browse_paths({path});
    ASSERT_EQ(found[0].targets.size(), 1u);
    EXPECT_EQ(found[0].targets[0].target_id.node_id, NodeId(0, id::Server_ServerCapabilities_OperationLimits_MaxNodesPerRead));
    const auto status = client->read_value(NodeId(0, id::Server_ServerStatus));
    const auto decoded = decode_extension<ServerStatusDataType>(status.value.get<ExtensionObject>());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->state, ServerState::Running);
    // Server and client share one clock here, so five seconds is ample even on a slow machine.
    EXPECT_LE(std::abs(decoded->current_time.to_unix_ms() - DateTime::now().to_unix_ms()), 5000);
}

// A write answers BadTypeMismatch unless the value's type fits the variable's data type.
TEST_F(UaServerTest, WritesAreCheckedAgainstTheDataType) {
    struct Case {
        std::uint32_t type;
        std::int32_t rank;
        Variant initial;
        Variant written;
        StatusCode expected;
    };
    const Variant array3 = Variant::array(std::vector<double>{1, 2, 3});
    // Rank -1 means a scalar, 1 a one-dimensional array, -2 either. Abstract types take their
    // subtypes: Number accepts a Byte, while Integer covers the signed kinds and refuses a UInt32.
    // Duration is carried as a Double, UtcTime as a DateTime and ServerState as an Int32. An empty
    // value does not fit a String.
    const std::vector<Case> cases = {
        {id::Boolean, -1, Variant(true), Variant(false), status::Good},
        {id::Int16, -1, Variant(std::int16_t{1}), Variant(std::int64_t{5}), status::BadTypeMismatch},
        {id::Int64, -1, Variant(std::int64_t{1}), Variant(std::int32_t{5}), status::BadTypeMismatch},
        {id::Double, -1, Variant(1.0), Variant(1.0f), status::BadTypeMismatch},
        {id::Double, -1, Variant(1.0), array3, status::BadTypeMismatch},
        {id::Double, 1, array3, Variant(1.0), status::BadTypeMismatch},
        {id::Double, 1, array3, Variant::array(std::vector<double>{4}), status::Good},
        {id::Double, -2, Variant(1.0), array3, status::Good},
        {id::String, -1, Variant(std::string("a")), Variant(), status::BadTypeMismatch},
        {id::BaseDataType, -2, Variant(1.0), Variant(std::string("any")), status::Good},
        {id::Number, -1, Variant(1.0), Variant(std::uint8_t{3}), status::Good},
        {id::Number, -1, Variant(1.0), Variant(std::string("3")), status::BadTypeMismatch},
        {id::Integer, -1, Variant(std::int32_t{1}), Variant(std::uint32_t{3}), status::BadTypeMismatch},
        {id::Duration, -1, Variant(1.0), Variant(250.0), status::Good},
        {id::UtcTime, -1, Variant(DateTime::now()), Variant(DateTime::from_unix_ms(5)), status::Good},
        {id::ServerState, -1, Variant(std::int32_t{0}), Variant(std::int32_t{1}), status::Good},
    };
    // Case i becomes variable V<i>, and the same index finds its write and its result below.
    for (std::size_t i = 0; i < cases.size(); ++i)
        server.add_variable(tags, variable(ns, "V" + std::to_string(i), cases[i].type, cases[i].initial, cases[i].rank));
    server.add_variable(tags, variable(ns, "ReadOnly", id::Int32, Variant(std::int32_t{1}), -1, false));
    start_and_connect();
    std::vector<WriteValue> writes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        WriteValue w;
        w.node_id = NodeId(ns, "V" + std::to_string(i));
        w.value = DataValue(cases[i].written);
        writes.push_back(w);
    }
    // All cases go in one request, so this also shows that a refused item does not stop the ones
    // after it.
    const auto results = client->write(writes);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i], cases[i].expected) << "case " << i << ": " << cases[i].written.describe();
        const Variant now = client->read_value(NodeId(ns, "V" + std::to_string(i))).value;
        // A refused write must leave the initial value in place, not merely answer with an error.
        EXPECT_EQ(now, cases[i].expected.is_good() ? cases[i].written : cases[i].initial) << "case " << i;
    }
    // write() returns a code per item, whereas write_value() throws, hence the wrapper. The type
    // is right, so the refusal comes from the access level.
    EXPECT_EQ(server_failure_of([&] { client->write_value(NodeId(ns, "ReadOnly"), Variant(std::int32_t{2})); }), status::BadNotWritable);
    // The server's own writes ignore the access level but not the type.
    server.write_value(NodeId(ns, "ReadOnly"), Variant(std::int32_t{2}));
    EXPECT_EQ(client->read_value(NodeId(ns, "ReadOnly")).value, Variant(std::int32_t{2}));
    EXPECT_EQ(server_failure_of([&] { server.write_value(NodeId(ns, "ReadOnly"), Variant(2.0)); }), status::BadTypeMismatch);
    // V0 accepts writes to its value, but that does not extend to its other attributes.
    WriteValue attr_write;
    attr_write.node_id = NodeId(ns, "V0");
    attr_write.attribute_id = attr::DisplayName;
    attr_write.value = DataValue(Variant(LocalizedText("x")));
    EXPECT_EQ(client->write({attr_write})[0], status::BadNotWritable);
}

// What a client's write carries beyond the value, the variable's own check, and IndexRange reads
// of text and bytes.
TEST_F(UaServerTest, WritesCarryOnlyAValueAndStringsReadByIndexRange) {
    VariableSettings checked = variable(ns, "Checked", id::Int64, Variant(std::int64_t{1}));
    // Runs for client writes. The limit is inclusive: 100 would pass, 101 is refused.
    checked.check_write = [](const Variant& v) {
        return v.get<std::int64_t>() > 100 ? StatusCode(status::BadOutOfRange) : StatusCode(status::Good);
    };
    server.add_variable(tags, std::move(checked));
    server.add_variable(tags, variable(ns, "Text", id::String, Variant(std::string("hello"))));
    server.add_variable(tags, variable(ns, "Bytes", id::ByteString, Variant(ByteString{"\x01\x02\x03"})));
    start_and_connect();

    struct WriteCase {
        const char* what;
        DataValue value;
        StatusCode expected;
    };
    // Each case writes a different number, none equal to the initial 1, so a refused write that
    // was stored anyway would show when the value is read back.
    DataValue with_status(Variant(std::int64_t{2}));
    with_status.status = status::UncertainInitialValue;
    DataValue with_server_time(Variant(std::int64_t{3}));
    with_server_time.server_timestamp = DateTime::now();
    DataValue with_source_time(Variant(std::int64_t{4}));
    // A source time stamp is the one extra a client may send along with the value.
    with_source_time.source_timestamp = DateTime::from_unix_ms(1700000000000);
    const std::vector<WriteCase> cases = {
        {"a status", with_status, status::BadWriteNotSupported},
        {"a server time stamp", with_server_time, status::BadWriteNotSupported},
        {"a value the check refuses", DataValue(Variant(std::int64_t{101})), status::BadOutOfRange},
        {"a source time stamp", with_source_time, status::Good},
    };
    // Follows the last accepted write: it stays 1 through the three refusals and becomes 4 with
    // the source time stamp case.
    std::int64_t expected_value = 1;
    for (const WriteCase& c : cases) {
        WriteValue w;
        w.node_id = NodeId(ns, "Checked");
        w.value = c.value;
        EXPECT_EQ(client->write({w})[0], c.expected) << c.what;
        if (c.expected.is_good()) expected_value = c.value.value.get<std::int64_t>();
        EXPECT_EQ(client->read_value(NodeId(ns, "Checked")).value, Variant(expected_value)) << c.what;
    }
    // The server's own writes are not asked.
    server.write_value(NodeId(ns, "Checked"), Variant(std::int64_t{500}));
    EXPECT_EQ(client->read_value(NodeId(ns, "Checked")).value, Variant(std::int64_t{500}));

    struct RangeCase {
        const char* node;
        const char* range;
        StatusCode status;
        Variant value;
    };
    // Indexes start at 0 and both ends are included: "1:3" of "hello" is "ell". An end past the
    // text is cut back, so "3:99" gives "lo", but a start past the last index 4 finds no data.
    // Reversed bounds, letters, and two dimensions on plain text are malformed, as is a range on a
    // scalar number.
    const std::vector<RangeCase> ranges = {
        {"Text", "1:3", status::Good, Variant(std::string("ell"))},
        {"Text", "4", status::Good, Variant(std::string("o"))},
        {"Text", "3:99", status::Good, Variant(std::string("lo"))},
        {"Text", "5:6", status::BadIndexRangeNoData, Variant()},
        {"Text", "3:1", status::BadIndexRangeInvalid, Variant()},
        {"Text", "a", status::BadIndexRangeInvalid, Variant()},
        {"Text", "0:1,0:1", status::BadIndexRangeInvalid, Variant()},
        {"Bytes", "0:1", status::Good, Variant(ByteString{"\x01\x02"})},
        {"Checked", "0", status::BadIndexRangeInvalid, Variant()},
    };
    for (const RangeCase& r : ranges) {
        // A refused range is reported in the item's status and comes with an empty value, so both
        // are compared.
        const DataValue v = client->read({{NodeId(ns, r.node), attr::Value, r.range, {}}})[0];
        EXPECT_EQ(v.status, r.status) << r.node << " " << r.range;
        EXPECT_EQ(v.value, r.value) << r.node << " " << r.range;
    }
}

// A server that sends a one-element matrix of 50,000 dimensions: the client refuses the answer
// instead of converting it, and goes on.
TEST_F(UaServerTest, AClientRefusesAHostileMatrixFromItsServer) {
    // 50,000 dimensions of length 1 multiply to one element, so the data matches its shape.
    // BaseDataType with rank -2 lets the server accept it.
    server.add_variable(tags, variable(ns, "Deep", id::BaseDataType,
                                       Variant::array(std::vector<double>{1.0}, std::vector<std::int32_t>(50000, 1)), -2));
    server.add_variable(tags, variable(ns, "Fine", id::Double, Variant(2.0)));
    start_and_connect();
    EXPECT_EQ(server_failure_of([&] { client->read_value(NodeId(ns, "Deep")); }), status::BadEncodingLimitsExceeded);
    // A fresh connection reads an ordinary variable, which shows that the server still serves
    // after sending the matrix.
    Client again;
    again.connect(server.endpoint_url());
    EXPECT_EQ(again.read_value(NodeId(ns, "Fine")).value, Variant(2.0));
}

// Many items on one node: deleting some leaves the others reporting, in this subscription and
// in another one.
TEST_F(UaServerTest, DeletedItemsGoQuietAndTheirNeighboursOnTheNodeReport) {
    server.add_variable(tags, variable(ns, "Level", id::Double, Variant(0.0)));
    start_and_connect();
    SubscriptionSettings s;
    s.publishing_interval_ms = 50;
    ServerChanges first, second;
    const auto sub1 = client->create_subscription(s, first.handler());
    const auto sub2 = client->create_subscription(s, second.handler());
    // Makes one request per handle from `from` to `to` inclusive, all on Level. The two
    // subscriptions use separate handle ranges so the reports can be told apart.
    auto items = [&](std::uint32_t from, std::uint32_t to) {
        std::vector<MonitoredItemCreateRequest> out;
        for (std::uint32_t h = from; h <= to; ++h) {
            MonitoredItemCreateRequest m;
            m.item_to_monitor.node_id = NodeId(ns, "Level");
            m.requested_parameters.client_handle = h;
            out.push_back(m);
        }
        return out;
    };
    const auto created1 = client->create_monitored_items(sub1.subscription_id, items(1, 4));
    client->create_monitored_items(sub2.subscription_id, items(11, 12));
    // Every new item first reports the current value. Waiting for those 4 and 2 reports makes the
    // totals below exact.
    first.wait_count(4);
    second.wait_count(2);
    // Positions 1 and 2 are the items with handles 2 and 3, the middle ones, leaving a neighbour
    // on either side.
    EXPECT_EQ(client->delete_monitored_items(sub1.subscription_id, {created1[1].monitored_item_id, created1[2].monitored_item_id}),
              (std::vector<StatusCode>{status::Good, status::Good}));
    server.write_value(NodeId(ns, "Level"), Variant(7.5));
    auto handles_of = [](const std::vector<MonitoredItemNotification>& seen) {
        std::vector<std::uint32_t> out;
        for (const auto& n : seen)
            if (n.value.value == Variant(7.5)) out.push_back(n.client_handle);
        // Sorted because the order in which items of one node report is not part of what is
        // tested.
        std::sort(out.begin(), out.end());
        return out;
    };
    // Two initial values and two reports of 7.5.
    EXPECT_EQ(handles_of(second.wait_count(4)), (std::vector<std::uint32_t>{11, 12}));
    // Four initial values, then 7.5 from the two items that are left, handles 1 and 4.
    EXPECT_EQ(handles_of(first.wait_count(6)), (std::vector<std::uint32_t>{1, 4}));
    // Four publishing intervals, in which a late report from a deleted item would push the count
    // above six.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(first.count(), 6u);
}

TEST_F(UaServerTest, SubscriptionsReportChangesThroughTheirFiltersAndQueues) {
    server.add_variable(tags, variable(ns, "Level", id::Double, Variant(0.0)));
    server.add_variable(tags, variable(ns, "Burst", id::Int32, Variant(std::int32_t{0})));
    start_and_connect();
    ServerChanges changes;
    SubscriptionSettings s;
    s.publishing_interval_ms = 50;
    const auto sub = client->create_subscription(s, changes.handler());
    EXPECT_EQ(sub.revised_publishing_interval, 50);

    // Level with an absolute deadband of 1.0; Burst with a queue of 3, oldest discarded.
    MonitoredItemCreateRequest level;
    level.item_to_monitor.node_id = NodeId(ns, "Level");
    level.requested_parameters.client_handle = 1;
    level.requested_parameters.filter = encode_extension(DataChangeFilter{DataChangeTrigger::StatusValue, 1, 1.0});
    MonitoredItemCreateRequest burst;
    burst.item_to_monitor.node_id = NodeId(ns, "Burst");
    burst.requested_parameters.client_handle = 2;
    burst.requested_parameters.queue_size = 3;
    MonitoredItemCreateRequest missing;
    missing.item_to_monitor.node_id = NodeId(ns, "Missing");
    MonitoredItemCreateRequest percent = level;
    percent.requested_parameters.filter = encode_extension(DataChangeFilter{DataChangeTrigger::StatusValue, 2, 10.0});
    // Four items, four separate outcomes. The percent item reuses handle 1 from its copy of level,
    // which is harmless because it is refused and never reports.
    const auto created = client->create_monitored_items(sub.subscription_id, {level, burst, missing, percent});
    EXPECT_TRUE(created[0].status_code.is_good());
    EXPECT_EQ(created[1].revised_queue_size, 3u);
    EXPECT_EQ(created[2].status_code, status::BadNodeIdUnknown);
    EXPECT_EQ(created[3].status_code, status::BadMonitoredItemFilterUnsupported);
    changes.wait_count(2);  // the initial values

    // Five writes inside one sampling interval reach the client as at most two samples, the
    // first and the latest, with nothing lost to tell of.
    server.post([&] {
        // Posted as a single job, the five writes run back to back and so fall within one sampling
        // interval.
        for (std::int32_t i = 1; i <= 5; ++i) server.write_value(NodeId(ns, "Burst"), Variant(i));
    });
    server.write_value(NodeId(ns, "Level"), Variant(0.5));  // inside the deadband
    // The deadband is measured from the last reported value, 0.0: a step of 0.5 stays within 1.0
    // and is dropped, a step of 2.0 is reported.
    server.write_value(NodeId(ns, "Level"), Variant(2.0));
    auto values_of = [](const std::vector<MonitoredItemNotification>& seen, std::uint32_t handle) {
        std::vector<Variant> out;
        for (const auto& n : seen)
            if (n.client_handle == handle) out.push_back(n.value.value);
        return out;
    };
    // Waits for the final value of both items. The empty checks come first because back() on an
    // empty vector is undefined.
    auto seen = changes.wait_until([&](const auto& s) {
        const auto b = values_of(s, 2), l = values_of(s, 1);
        return !b.empty() && b.back() == Variant(std::int32_t{5}) && !l.empty() && l.back() == Variant(2.0);
    });
    const auto bursts = values_of(seen, 2);
    // The initial 0, a first sample and the latest one: three at most, which the queue of 3 can
    // hold.
    EXPECT_LE(bursts.size(), 3u);
    EXPECT_EQ(bursts.back(), Variant(std::int32_t{5}));
    EXPECT_EQ(values_of(seen, 1), (std::vector<Variant>{Variant(0.0), Variant(2.0)}));
    // 0x480 joins the two status bits that signal a queue overflow, 0x400 and 0x80. Neither may be
    // set, since skipped writes between samples are not losses from the queue.
    for (const auto& n : seen) EXPECT_EQ(n.value.status.value & 0x480u, 0u);

    // A client write reaches the subscription too; deleted items and subscriptions go quiet.
    client->write_value(NodeId(ns, "Level"), Variant(10.0));
    // back() can be called here without an empty check because the values of handle 1 have already
    // arrived above.
    changes.wait_until([&](const auto& s) { return values_of(s, 1).back() == Variant(10.0); });
    // One real id and one invented: index 1 is the answer for 999, and the real item is deleted
    // all the same.
    EXPECT_EQ(client->delete_monitored_items(sub.subscription_id, {created[0].monitored_item_id, 999})[1],
              status::BadMonitoredItemIdInvalid);
    // No message with this sequence number was sent, so the server has nothing to repeat.
    EXPECT_EQ(server_failure_of([&] { client->republish(sub.subscription_id, 123456); }), status::BadMessageNotAvailable);
    EXPECT_EQ(client->delete_subscriptions({sub.subscription_id})[0], status::Good);
    const std::size_t before = changes.count();
    server.write_value(NodeId(ns, "Level"), Variant(50.0));
    // Six publishing intervals of 50 ms, enough for a subscription that was still alive to report
    // the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(changes.count(), before);
    EXPECT_EQ(server_failure_of([&] { client->create_monitored_items(sub.subscription_id, {burst}); }), status::BadSubscriptionIdInvalid);
}

// Values written every 20 ms into an item sampled every 100 ms, held back by a subscription that
// does not publish yet: the queue holds one sample per interval, each the latest value at its
// time, and the last value written comes with the next sample.
TEST_F(UaServerTest, ItemsSampleTheLatestValueOncePerSamplingInterval) {
    server.add_variable(tags, variable(ns, "Flow", id::Double, Variant(0.0)));
    start_and_connect();
    ServerChanges changes;
    SubscriptionSettings s;
    s.publishing_interval_ms = 100;
    // Samples are still taken while publishing is off. They stay in the item's queue until
    // set_publishing_mode releases them together.
    s.publishing_enabled = false;
    const auto sub = client->create_subscription(s, changes.handler());
    MonitoredItemCreateRequest flow;
    flow.item_to_monitor.node_id = NodeId(ns, "Flow");
    flow.requested_parameters.client_handle = 1;
    flow.requested_parameters.sampling_interval = 100;
    // Far above the dozen or so samples expected, so nothing is discarded and the queue shows
    // every sample taken.
    flow.requested_parameters.queue_size = 100;
    const auto created = client->create_monitored_items(sub.subscription_id, {flow});
    ASSERT_TRUE(created[0].status_code.is_good());
    EXPECT_EQ(created[0].revised_sampling_interval, 100);

    const auto start = std::chrono::steady_clock::now();
    for (int step = 1; step <= 50; ++step) {
        server.write_value(NodeId(ns, "Flow"), Variant(static_cast<double>(step)));
        // Sleeps to fixed points counted from the start, so small delays do not add up: step 50
        // ends about 1000 ms in.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * step));
    }
    // The time really taken, since a loaded machine stretches the loop. The upper bound below is
    // worked out from it.
    const double written_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the last value's sample
    client->set_publishing_mode(true, {sub.subscription_id});
    const auto seen = changes.wait_until([](const auto& s) { return !s.empty() && s.back().value.value == Variant(50.0); });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().value.value, Variant(0.0));
    EXPECT_EQ(seen.back().value.value, Variant(50.0));
    // The initial value, then one sample per 100 ms: 50 writes give about 11, not 50.
    EXPECT_LE(static_cast<double>(seen.size()), written_ms / 100.0 + 3) << written_ms << " ms";
    // The lower bound shows that sampling went on during the writes and did not just deliver the
    // first and last values.
    EXPECT_GE(seen.size(), 6u);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Strictly rising values mean that no sample was repeated and none arrived out of order.
        EXPECT_GT(seen[i].value.value.get<double>(), seen[i - 1].value.value.get<double>());
        EXPECT_EQ(seen[i].value.status.value & 0x480u, 0u);
    }
}

// Six samples into queues of three while nothing is published: the oldest-first queue keeps the
// last three and flags the first of them; the newest-first queue keeps its first two, the last
// sample in the place of the others, and flags that one; a queue long enough flags nothing.
TEST_F(UaServerTest, TheOverflowFlagMarksTheGapOnlyWhereAQueueOverflowed) {
    server.add_variable(tags, variable(ns, "Step", id::Int32, Variant(std::int32_t{0})));
    start_and_connect();
    ServerChanges changes;
    SubscriptionSettings s;
    s.publishing_interval_ms = 100;
    s.publishing_enabled = false;
    const auto sub = client->create_subscription(s, changes.handler());
    // The three items watch the same node at the same rate and differ in queue length and in which
    // end gives way when the queue is full.
    auto item = [&](std::uint32_t handle, std::uint32_t queue, bool discard_oldest) {
        MonitoredItemCreateRequest m;
        m.item_to_monitor.node_id = NodeId(ns, "Step");
        m.requested_parameters.client_handle = handle;
        m.requested_parameters.sampling_interval = 50;
        m.requested_parameters.queue_size = queue;
        m.requested_parameters.discard_oldest = discard_oldest;
        return m;
    };
    for (const auto& r : client->create_monitored_items(sub.subscription_id, {item(1, 3, true), item(2, 3, false), item(3, 10, true)}))
        ASSERT_TRUE(r.status_code.is_good());
    // Each write lies well beyond the last one's sampling interval, so each is a sample.
    for (std::int32_t v = 1; v <= 6; ++v) {
        // The pause comes before the write, so the initial 0 is sampled on its own before 1
        // replaces it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        server.write_value(NodeId(ns, "Step"), Variant(v));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client->set_publishing_mode(true, {sub.subscription_id});
    // Seven samples, 0 to 6, reach each item. The two short queues deliver three each and the long
    // one all seven: 13.
    const auto seen = changes.wait_until([](const auto& s) { return s.size() >= 13; });
    // Gives any surplus notification time to arrive before the count is checked for equality.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(changes.count(), 13u);
    auto of = [&](std::uint32_t handle) {
        std::vector<std::pair<std::int32_t, bool>> out;  // value, overflow flag
        for (const auto& n : seen)
            if (n.client_handle == handle) out.emplace_back(n.value.value.get<std::int32_t>(), (n.value.status.value & 0x480u) == 0x480u);
        return out;
    };
    using Q = std::vector<std::pair<std::int32_t, bool>>;
    // The queue first holds 0, 1, 2. Each later sample pushes out the oldest, ending with 4, 5, 6,
    // and the flag sits on 4, right after the gap.
    EXPECT_EQ(of(1), (Q{{4, true}, {5, false}, {6, false}}));
    // 0 and 1 keep their places while 3, 4, 5 and 6 in turn overwrite the last slot. The flag is
    // on 6, which stands where others were lost.
    EXPECT_EQ(of(2), (Q{{0, false}, {1, false}, {6, true}}));
    EXPECT_EQ(of(3), (Q{{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}}));
}

TEST_F(UaServerTest, LargeMessagesTravelInChunksBothWays) {
    for (int i = 0; i < 400; ++i)
        server.add_variable(tags, variable(ns, "S" + std::to_string(i), id::String, Variant(std::string(100, 'a'))));
    ClientConfig cc;
    // Both directions are limited to 8192 bytes, so the large write request and the large read
    // response each have to be split and joined again.
    cc.limits.receive_buffer_size = cc.limits.send_buffer_size = 8192;
    start_and_connect(cc);
    std::vector<WriteValue> writes;
    std::vector<ReadValueId> reads;
    for (int i = 0; i < 400; ++i) {
        WriteValue w;
        w.node_id = NodeId(ns, "S" + std::to_string(i));
        // The letter changes with the index, 'a' for 0 and 'b' for 1, and differs from the
        // neighbours', so values that end up at the wrong node are noticed.
        w.value = DataValue(Variant(std::string(100, static_cast<char>('a' + i % 26))));
        writes.push_back(w);
        reads.push_back({w.node_id, attr::Value, {}, {}});
    }
    for (const StatusCode& s : client->write(writes)) EXPECT_TRUE(s.is_good());  // some 60 kB in 8 kB chunks
    const auto values = client->read(reads);
    for (int i = 0; i < 400; ++i) EXPECT_EQ(values[i].value, writes[i].value.value);

    // A response above what the client accepts is refused by the server, not sent.
    ClientConfig small;
    // 400 texts of 100 characters are at least 40,000 bytes, well above this limit of 16,384.
    small.limits.max_message_size = 16384;
    Client tight(small);
    tight.connect(server.endpoint_url());
    try {
        tight.read(reads);
        FAIL() << "response above the client's limit";
    } catch (const UaError& e) {
        EXPECT_EQ(e.code(), status::BadResponseTooLarge) << e.what();
    }
    // The oversized answer costs that one call. The connection stays, and the same client can
    // still read two of the values.
    EXPECT_TRUE(tight.is_connected());
    EXPECT_EQ(tight.read(std::vector<ReadValueId>(reads.begin(), reads.begin() + 2)).size(), 2u);
}

TEST_F(UaServerTest, StoppingTheServerFailsCallsAndTellsSubscriptions) {
    server.add_variable(tags, variable(ns, "A", id::Boolean, Variant(true)));
    start_and_connect();
    // Atomic because the client's callback stores it while the test's thread reads it.
    std::atomic<std::uint32_t> status_seen{0};
    ServerChanges changes;
    const auto sub = client->create_subscription({}, changes.handler(), [&](std::uint32_t, StatusCode s) { status_seen = s.value; });
    // A blocking call from the client's own callback would deadlock: it is refused instead.
    std::atomic<std::uint32_t> nested{0};
    client->create_subscription(
        {}, [&](std::uint32_t, const std::vector<MonitoredItemNotification>&) {
            nested = server_failure_of([&] { client->read_value(NodeId(ns, "A")); }).value;
        });
    MonitoredItemCreateRequest item;
    item.item_to_monitor.node_id = NodeId(ns, "A");
    // The second create_subscription result is not kept. The line relies on the server numbering
    // subscriptions one after another, and it uses the second one so that the item's first value
    // triggers the nested read.
    client->create_monitored_items(sub.subscription_id + 1, {item});
    // Polls until the callback has stored a code. 0 means it has not run yet, and the deadline
    // ends the wait if it never does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (nested == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(StatusCode(nested), status::BadInvalidState);

    server.stop();
    EXPECT_FALSE(server.is_running());
    try {
        client->read_value(NodeId(ns, "A"));
        FAIL() << "read after the server stopped";
    } catch (const UaError& e) {
        // The code alone could come from elsewhere, so the text is checked to say that the
        // connection closed.
        EXPECT_EQ(e.code(), status::BadConnectionClosed) << e.what();
        EXPECT_NE(std::string(e.what()).find("closed"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(client->is_connected());
    // The server says it is shutting down, or the connection ends first.
    EXPECT_TRUE(StatusCode(status_seen) == status::BadShutdown || StatusCode(status_seen) == status::BadConnectionClosed)
        << StatusCode(status_seen).to_string();
    // A stopped server cannot be started again; a new one has to be made.
    EXPECT_EQ(server_failure_of([&] { server.start(); }), status::BadInvalidState);
}

TEST(UaServer, PortInUseIsAClearStartFailure) {
    boost::asio::io_context io;
    // Binds a free loopback port and holds it for the whole test, so the server is bound to
    // collide with it.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), 0});
    ServerConfig c;
    c.endpoint_url = "opc.tcp://127.0.0.1:" + std::to_string(taken.local_endpoint().port()) + "/velquor/server/";
    // Constructed outside the try block: the port is taken in start(), and that is where the
    // failure has to appear.
    Server server(c);
    try {
        server.start();
        FAIL() << "started on a port in use";
    } catch (const UaError& e) {
        EXPECT_EQ(e.code(), status::BadResourceUnavailable);
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(server.is_running());
    ServerConfig bad;
    bad.endpoint_url = "http://127.0.0.1:4840";
    // Construction and start run inside one call, so the check holds whichever of the two rejects
    // the http scheme.
    EXPECT_EQ(server_failure_of([&] { Server(bad).start(); }), status::BadTcpEndpointUrlInvalid);
}

TEST(UaServer, ConnectionsBeyondTheLimitAreTurnedAway) {
    ServerConfig c = local_config();
    c.max_connections = 1;
    Server server(c);
    server.start();
    Client first;
    // Takes the only slot and keeps it until disconnect() below.
    first.connect(server.endpoint_url());
    Client second;
    // The refusal reaches the caller as an exception from connect(), with the server's reason as
    // its code.
    EXPECT_EQ(server_failure_of([&] { second.connect(server.endpoint_url()); }), status::BadTcpServerTooBusy);
    first.disconnect();
    // The slot frees once the first has gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Starts out bad so that the loop is entered at least once.
    StatusCode s = status::Bad;
    while (s.is_bad() && std::chrono::steady_clock::now() < deadline) {
        // Retried because the server may notice the departure a little after disconnect() returns.
        // The same Client object can try again after a refused connect.
        s = server_failure_of([&] { second.connect(server.endpoint_url()); });
        if (s.is_bad()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(s.is_good()) << s.to_string();
}

// What waits to be written to a client that does not read counts in the process's text total
// while it waits, and is given back when the connection ends.
TEST(UaSocket, BytesWaitingForAClientThatDoesNotReadCountInTheTextTotalUntilTheConnectionEnds) {
    namespace asio = boost::asio;
    using asio::ip::tcp;
    // The test drives this context itself with run_for, so the connection's handlers run on this
    // thread and at known points.
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket reader(io);
    // A small window: almost nothing of what is sent fits in the kernel's buffers.
    reader.open(tcp::v4());
    // Set before connecting, so that the small window applies from the start of the connection.
    reader.set_option(asio::socket_base::receive_buffer_size(4096));
    reader.connect(acceptor.local_endpoint());
    // The accepted end becomes the connection under test. The reader end stays open and never
    // reads.
    auto conn = std::make_shared<SocketConnection>(acceptor.accept());
    conn->start([](std::string_view) {}, [](const std::string&) {});
    // The total covers the whole process, so the checks compare against this starting point and
    // not against zero.
    const std::size_t before = velquor::live_text_bytes();
    constexpr std::size_t CHUNK = 1 << 20;
    // Queues 16 MiB in pieces of 1 MiB, far more than the kernel will take for a peer that does
    // not read.
    for (int i = 0; i < 16; ++i) conn->send(std::string(CHUNK, 'x'));
    io.run_for(std::chrono::milliseconds(200));
    // Leaves up to 4 MiB for what the kernel's buffers may have swallowed; at least 12 MiB must
    // still be waiting.
    EXPECT_GE(conn->unsent_bytes(), 12 * CHUNK);
    EXPECT_GE(velquor::live_text_bytes(), before + 12 * CHUNK);
    conn->close();
    // Lets the handlers that end the pending write run, as the waiting bytes are given back by
    // then.
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(conn->unsent_bytes(), 0u);
    // Allows less than one piece of difference for other text in the process, while any piece
    // still counted would fail the check.
    EXPECT_LT(velquor::live_text_bytes(), before + CHUNK);
}
