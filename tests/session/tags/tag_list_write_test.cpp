// A whole list written to an array tag straight through the router, as the label bridge and a
// recipe hand it over (no OPC UA server checks it first): a list the array cannot take is
// refused whole before any element reaches its device (pymodbus on 127.0.0.1, its write log
// read) or the runtime's own memory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "comms/device_io_manager.h"
#include "core/address_utils.h"
#include "core/tag_value.h"
#include "core/tag_value_kind.h"
#include "peers/modbus_peer.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tag_io_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

struct ListCase {
    std::string tag;
    Json list;
    std::string why;  // a part of the refusal's text
};

TEST(TagListWrite, AListTheArrayCannotTakeIsRefusedByTheRouterBeforeAnyElementIsWritten) {
    TempDir dir;
    const auto writes = dir.path() / "writes.txt";
    PymodbusTcpPeer peer(0, "", "", "", {"--write-log", writes.string()});

    Json tags = Json::array();
    Json modules = Json::array({Json{{"device_id", "dev1"}, {"name", "Press"}, {"protocol", "modbus_tcp"}, {"enabled", true},
                                     {"connection", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}}});
    std::unordered_map<std::string, Json> cache;
    std::vector<ListCase> cases;
    int k = 0;
    for (std::string_view t : TAG_DATA_TYPES) {
        const std::string type(t);
        if (type == "UDT") continue;  // a structure holds no list of values
        const Json first = first_tag_value(type);
        for (const bool internal : {true, false}) {
            const std::string name = (internal ? "Own_" : "Dev_") + type;
            Json record{{"name", name}, {"data_type", type}, {"array_dim", 3}};
            if (internal) {
                record["internal"] = true;
                for (int i = 0; i < 3; ++i) cache[name + "[" + std::to_string(i) + "]"] = first;
                cache[name] = Json::array({first, first, first});
            } else {
                record["device_id"] = "dev1";
                record["plc_address"] = type == "BOOL" ? "CO:" + std::to_string(1 + 10 * k) : "HR:" + std::to_string(40001 + 10 * k);
            }
            tags.push_back(record);
            cases.push_back({name, Json::array({first, first}), "the list has 2 values, the array 3"});
            cases.push_back({name, Json::array({first, first, first, first}), "the list has 4 values, the array 3"});
            // An element that is no value of the type: never a guess at one (a text as false, a
            // fraction cut off, a list inside the list as its truth).
            const TagValueKind kind = tag_value_kind(type);
            if (kind != TagValueKind::Text) cases.push_back({name, Json::array({"a", first, first}), "element 0"});
            if (kind == TagValueKind::Boolean || kind == TagValueKind::Integer)
                cases.push_back({name, Json::array({first, 0.5, first}), "element 1"});
            if (kind == TagValueKind::Boolean) cases.push_back({name, Json::array({first, first, 2}), "element 2"});
            cases.push_back({name, Json::array({first, Json::array({1}), first}), "element 1"});
            cases.push_back({name, Json::array({Json::object({{"a", 1}}), first, first}), "element 0"});
            for (const TypeRange& r : TYPE_RANGE) {
                if (r.data_type != type || type == "BOOL") continue;
                const Json beyond = r.integral ? Json(static_cast<std::int64_t>(r.maximum) + 1) : Json(r.maximum * 10.0);
                const Json below = r.integral ? Json(static_cast<std::int64_t>(r.minimum) - 1) : Json(r.minimum * 10.0);
                cases.push_back({name, Json::array({beyond, first, first}), "element 0"});
                cases.push_back({name, Json::array({first, first, below}), "element 2"});
            }
        }
        ++k;
    }
    // Whole numbers a DINT holds and one register does not: the device's address refuses them.
    tags.push_back(Json{{"name", "Dev_Wide"}, {"data_type", "DINT"}, {"plc_address", "HR:40501"}, {"array_dim", 3}, {"device_id", "dev1"}});
    cases.push_back({"Dev_Wide", Json::array({1, 2, 100000}), "element 2"});

    std::shared_ptr<BaseDriver> no_driver, no_initial_read;
    DeviceIOManager device_io;
    device_io.configure(modules);
    ASSERT_TRUE(device_io.connect_one("dev1").first);
    const std::string nav;
    RecordingHost host;
    std::mutex results_mutex;
    std::vector<TagWriteResult> results;
    TagRouter router(TagRouter::Links{tags, modules, cache, no_driver, no_initial_read, device_io, nav}, host,
                     [](const std::string&, const Json&) {}, [](const std::string&, const std::string&) {},
                     [&](const TagWriteResult& r) {
                         std::lock_guard lock(results_mutex);
                         results.push_back(r);
                     });
    // As the window's event loop hands the writer threads' reports back.
    const auto settle = [&] {
        for (;;) {
            EXPECT_TRUE(router.wait_for_writes(std::chrono::seconds(10)));
            std::vector<TagWriteResult> batch;
            {
                std::lock_guard lock(results_mutex);
                batch.swap(results);
            }
            if (batch.empty()) return;
            for (const TagWriteResult& r : batch) router.on_write_result(r);
        }
    };
    const auto cache_before = cache;
    for (const ExternalWriter writer : EXTERNAL_WRITERS) {
        for (const ListCase& c : cases) {
            SCOPED_TRACE(std::string(external_writer_text(writer)) + " " + c.tag + " " + c.list.dump());
            std::optional<WriteAnswer> answer;
            router.on_external_write(writer, c.tag, c.list, [&](const WriteAnswer& a) { answer = a; });
            settle();
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->kind, WriteAnswer::Kind::Refused) << answer->why;
            EXPECT_NE(answer->why.find(c.why), std::string::npos) << answer->why;
        }
    }
    settle();
    EXPECT_EQ(read_file(writes), "") << "the device got a word of a refused list";
    EXPECT_EQ(host.count_prefix("internal:"), 0) << "the runtime's memory took an element of a refused list";
    for (const auto& [name, value] : cache_before) EXPECT_EQ(cache[name], value) << name;

    // The same path takes a list that fits, every element at the device.
    std::optional<WriteAnswer> answer;
    router.on_external_write(ExternalWriter::LabelBridge, "Dev_INT", Json::array({7, -8, 9}), [&](const WriteAnswer& a) { answer = a; });
    settle();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, WriteAnswer::Kind::Taken) << answer->why;
    // INT is the third type listed: its array starts at HR:40021.
    EXPECT_TRUE(wait_until([&] { return read_file(writes).find("WRITE hr 22 9") != std::string::npos; }, std::chrono::seconds(5)))
        << read_file(writes);
    EXPECT_NE(read_file(writes).find("WRITE hr 20 7"), std::string::npos) << read_file(writes);
    // Elements in the forms the system writes them are taken as their values, at the device too.
    answer.reset();
    router.on_external_write(ExternalWriter::LabelBridge, "Dev_BOOL", Json::array({"True", 0, "false"}), [&](const WriteAnswer& a) { answer = a; });
    settle();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, WriteAnswer::Kind::Taken) << answer->why;
    EXPECT_TRUE(wait_until([&] { return read_file(writes).find("WRITE co 2 0") != std::string::npos; }, std::chrono::seconds(5)))
        << read_file(writes);
    EXPECT_NE(read_file(writes).find("WRITE co 0 1"), std::string::npos) << read_file(writes);
}

}  // namespace
