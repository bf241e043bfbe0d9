// Every way a text from outside the project reaches a tag, each through its real surface: an
// OPC UA client's write (a node-opcua client), the label bridge's (an HTTP request on 127.0.0.1)
// and a recipe's cell (a recipe database read by a load trigger). A text longer than the largest
// is refused with its reason before the tag changes; one of exactly that length is taken. A row
// for each outside writer the tag router knows, so that a writer added later without a row fails.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comms/servers/label_tag_bridge.h"
#include "comms/servers/opcua_server.h"
#include "core/json_codec.h"
#include "core/tag_value.h"
#include "fake_data_host.h"
#include "logic/stores/recipe_db.h"
#include "protocols/opcua/node_client.h"
#include "session/data/data_services.h"
#include "session/tags/tag_router.h"
#include "support/free_port.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/wait.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// What reached the STRING tag "Name" (nothing when the write was refused) and what the writer
// was told.
struct Reached {
    // Values that arrived for the tag, in order: a refused write must leave this empty, and a
    // taken one must leave exactly one entry.
    std::vector<Json> values;
    std::string told;
};

// Collects values from a server's write callback while the test reads them. Both methods take the
// same mutex, so a callback may add while the test is polling.
class SharedValues {
public:
    void add(const Json& v) {
        std::lock_guard lock(_m);
        _values.push_back(v);
    }
    // Returns a copy made under the lock, so the caller can look through it while later values are
    // still being added.
    std::vector<Json> copy() {
        std::lock_guard lock(_m);
        return _values;
    }

private:
    std::mutex _m;
    std::vector<Json> _values;
};

Reached over_opcua(const std::string& text) {
    // Shared by both calls the test makes, so the client is started once; each call still connects
    // to a server of its own and disconnects again.
    static SuiteNodeClient client;
    // The comma expression gives the static a value to hold, which makes start() run on the first
    // call and be skipped on later ones.
    static const bool started = (client.start(), true);
    (void)started;
    // Declared before the service whose callback refers to it: locals are destroyed in reverse
    // order, so the service is gone before this is.
    SharedValues heard;
    OpcUaServerService service([&](const std::string&, const Json& v) { heard.add(v); });
    service.set_listen_host("127.0.0.1");
    const int port = free_loopback_port();
    Reached r;
    // The tag starts as "a" with type STRING. A failed start is returned as the told text, so the
    // comparison in the test prints its reason.
    if (!service.start(Json{{"Name", "a"}}, port, Json{{"Name", "STRING"}})) {
        r.told = "not started: " + service.last_error();
        return r;
    }
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/";
    if (!client->call({{"op", "connect"}, {"url", url}}).value("ok", false)) {
        r.told = "not connected";
        return r;
    }
    const Json answer =
        client->call({{"op", "write"}, {"nodeId", "ns=2;s=Name"}, {"dataType", "String"}, {"value", text}});
    r.told = answer.value("statusCode", std::string("no answer"));
    // A refused write has no value to wait for, so the wait is skipped. After "Good" it ends as
    // soon as the value is heard, or after five seconds without one.
    if (r.told == "Good") wait_until([&] { return !heard.copy().empty(); }, std::chrono::seconds(5));
    // Gives a value that arrives in spite of a refusal, or a second one after an accepted write,
    // time to be heard; without it the checks on the values could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client->call({{"op", "disconnect"}});
    r.values = heard.copy();
    return r;
}

Reached over_label_bridge(const std::string& text) {
    SharedValues written;
    // One STRING tag is offered, and the third callback is the one that records what gets through;
    // the others give fixed answers or do nothing.
    LabelTagBridge bridge([] { return Json::array({Json{{"name", "Name"}, {"data_type", "STRING"}}}); },
                          [](const std::string&) { return Json("a"); },
                          [&](const std::string&, const Json& v) { written.add(v); },
                          [](const std::vector<std::string>&) {}, [] { return std::string("Line 3"); });
    Reached r;
    if (!bridge.start()) {
        r.told = "not started";
        return r;
    }
    const std::string body = json_dumps(Json{{"name", "Name"}, {"value", text}});
    RawConnection c(static_cast<std::uint16_t>(std::stoi(bridge.url().substr(17))));
    c.send("POST /write HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bridge-Token: " + bridge.token() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string reply = c.read_reply(std::chrono::seconds(10));
    // The blank line ends the headers. The status code is at index 9, after "HTTP/1.1 ", and the
    // body starts 4 characters past the found position, so an accepted write reads as "200 {"ok":
    // true}".
    const std::size_t head = reply.find("\r\n\r\n");
    r.told = reply.substr(9, 3) + (head == std::string::npos ? std::string() : " " + reply.substr(head + 4));
    r.values = written.copy();
    return r;
}

// Puts the text straight into the recipe's database and then loads the recipe, so the length is
// tested when the row is read and not when it is typed in.
Reached over_recipe(const std::string& text) {
    TempDir dir;
    FakeDataHost host;
    RuntimeDataServices services{host};
    host.files = SideFiles{(dir.path() / "Line1.hmi").string(), dir.path() / "fallback"};
    // Passes a tag's new value to the recipe trigger check; the loop below calls it by hand in
    // place of a running tag router.
    host.tail = [&](const std::string& n, const Json& v) { services.check_recipe_triggers(n, v); };
    host.recipe_list = Json::array({Json{{"recipe_id", 7},
                                         {"name", "Mix"},
                                         {"enabled", true},
                                         {"tags", Json::array({"Name"})},
                                         {"unique_tag", "RecipeId"},
                                         {"load_trigger_tag", "LoadTrig"},
                                         {"read_ack_tag", "RRAck"},
                                         {"db_path", ""}}});
    host.types = {{"Name", "STRING"}, {"RecipeId", "STRING"}};
    std::vector<std::pair<std::string, std::string>> warnings;
    // Must come before the save: recipe_paths.at("7") throws until the path of recipe 7 has been
    // entered under its id as text.
    services.open_run_databases(warnings);
    Reached r;
    recipe_db::save_values(host.recipe_paths.at("7"), Json{{"RecipeId", "R1"}, {"Name", text}}, "RecipeId");
    host.values["RecipeId"] = "R1";
    // The trigger is shown false first, so that the true after it is a rise. The host's value is
    // set before the check is told, so both agree.
    for (const bool rise : {false, true}) {
        host.values["LoadTrig"] = rise;
        host.tail("LoadTrig", rise);
    }
    // A load may write other tags too, so just the writes to "Name" are kept.
    for (const auto& [tag, value] : host.writes)
        if (tag == "Name") r.values.push_back(value);
    r.told = host.messages.empty() ? std::string() : host.messages.back().first;
    // Closed while the temporary folder still exists; dir was declared first and is therefore
    // removed last.
    recipe_db::close_database();
    return r;
}

}  // namespace

TEST(OutsideTexts, ATextLongerThanTheLargestIsRefusedOnEveryWayIntoATagAndOneOfThatLengthIsTaken) {
    struct Row {
        const char* what;
        std::function<Reached(const std::string&)> write;
        std::string refused;  // what the writer is told of the longer text
        std::string taken;    // and of the longest
    };
    const std::string limit = std::to_string(MAX_WRITTEN_TEXT_BYTES);
    const std::string too_long = std::to_string(MAX_WRITTEN_TEXT_BYTES + 1);
    const std::map<ExternalWriter, Row> writers = {
        {ExternalWriter::OpcUaClient, {"an OPC UA client", over_opcua, "BadOutOfRange", "Good"}},
        {ExternalWriter::LabelBridge,
         {"the label bridge", over_label_bridge,
          "400 {\"detail\": \"value text of " + too_long + " bytes is longer than " + limit +
              " bytes, the longest a tag takes: tag 'Name' is not written\"}",
          "200 {\"ok\": true}"}},
    };
    std::vector<Row> rows;
    // Walks the router's own list and not the map, so a writer without a row stops the test here
    // with its number.
    for (const ExternalWriter w : EXTERNAL_WRITERS) {
        const auto it = writers.find(w);
        ASSERT_NE(it, writers.end()) << "a row for outside writer " << static_cast<int>(w);
        rows.push_back(it->second);
    }
    // A recipe is not one of the router's outside writers, so its row is added by hand after the
    // loop.
    rows.push_back({"a recipe's cell", over_recipe,
                    "Recipe \"Mix\": not loaded: the value of \"Name\" is " + too_long + " bytes long, longer than the " +
                        limit + " bytes a tag takes; nothing was written",
                    "Recipe \"Mix\" loaded"});
    // Each 'x' is one byte, so this is exactly the limit in bytes and the added "y" below makes it
    // one byte too long.
    const std::string longest(MAX_WRITTEN_TEXT_BYTES, 'x');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Reached refused = row.write(longest + "y");
        EXPECT_TRUE(refused.values.empty()) << "the tag changed";
        EXPECT_EQ(refused.told, row.refused);
        const Reached taken = row.write(longest);
        // An assertion that stops the test, because the next line reads the first value; the
        // writer's answer is printed to show why none came.
        ASSERT_EQ(taken.values.size(), 1u) << taken.told;
        EXPECT_EQ(taken.values[0], Json(longest));
        EXPECT_EQ(taken.told, row.taken);
    }
}
