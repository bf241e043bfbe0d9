// The label tag bridge against the label program's own client code, and its wire rules checked
// with raw requests on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>

#include "core/address_utils.h"
#include "core/json_codec.h"
#include "core/tag_value.h"
#include "comms/servers/label_tag_bridge.h"
#include "label_engine/label_errors.h"
#include "label_engine/plc/hmi.h"
#include "protocols/http_server.h"
#include "support/raw_http.h"
#include "support/wait.h"
#include "support/temp_dir.h"

using namespace velquor;
using velquor::test::ScopedEnv;
using velquor::test::TempDir;

namespace {

// The studio's side as the bridge sees it: a tag table and a record of what was asked for.
struct FakeStudio {
    // The bridge calls in from its own threads while the test thread looks at the records, so each
    // method and callable takes this lock. A test must let go of it before sending a request that
    // reaches the studio, or the two wait for each other.
    std::mutex m;
    // "Fresh" has no value on purpose: reading it gives an empty text, while the listing shows it
    // as null.
    Json tags = Json::parse(R"([
        {"name": "Speed", "data_type": "REAL", "description": "Line speed", "value": 12.5},
        {"name": "Count", "data_type": "INT", "description": "", "value": 7},
        {"name": "Running", "data_type": "BOOL", "description": "", "value": true},
        {"name": "Fresh", "data_type": "INT", "description": ""}])");
    std::vector<std::pair<std::string, Json>> writes;
    std::vector<std::vector<std::string>> subscribes;
    // A removed label is recorded here as a null entry, an assigned one as its name and project.
    std::vector<Json> assigns;
    int reads = 0;
    // What the studio answers a write with, when it does not take it.
    std::optional<WriteAnswer> not_taken;

    // The tag listing, when it is not every tag the studio knows.
    std::optional<Json> listed;

    // Setting listed narrows the listing alone. read still searches tags, so a tag can be readable
    // without being listed, as the elements of an array are.
    Json list() {
        std::lock_guard lock(m);
        return listed ? *listed : tags;
    }
    Json read(const std::string& name) {
        std::lock_guard lock(m);
        // Counted before the lookup, so a read of an unknown name counts too. The exception is how
        // the bridge learns that the studio has no such tag.
        ++reads;
        for (const Json& t : tags)
            if (t["name"] == name) return t.contains("value") ? t["value"] : Json("");
        throw UnknownTagError(name);
    }
    void set_value(const std::string& name, const Json& v) {
        std::lock_guard lock(m);
        for (Json& t : tags)
            if (t["name"] == name) t["value"] = v;
    }
    // Listings are not counted: zero means no read, write, subscription or label assignment
    // reached the studio.
    int calls() {
        std::lock_guard lock(m);
        return reads + static_cast<int>(writes.size() + subscribes.size() + assigns.size());
    }
};

// The callables keep a reference to s, so the studio must outlive the bridge; tests therefore
// declare the studio first. With with_label false, status and assign stay empty, which is what
// takes the label routes away.
std::unique_ptr<LabelTagBridge> make_bridge(FakeStudio& s, bool with_label = true) {
    LabelTagBridge::LabelStatus status;
    LabelTagBridge::AssignLabel assign;
    if (with_label) {
        status = [] {
            return Json::parse(R"({"assigned": false, "name": "", "from_file": false, "running": false,
                                   "print_count": 0, "last_error": null})");
        };
        assign = [&s](const Json& p) {
            // The studio's refusal of a label it will not print, as its callable throws it.
            if (p.is_object() && p.contains("project") && p["project"].contains("refuse"))
                throw LabelRefusedError(p["project"]["refuse"].get<std::string>());
            // The refusal above is thrown before this point, so a refused label leaves no record.
            // A removal arrives as null, fails the is_object test and goes straight to the record.
            std::lock_guard lock(s.m);
            s.assigns.push_back(p);
        };
    }
    return std::make_unique<LabelTagBridge>(
        [&s] { return s.list(); }, [&s](const std::string& n) { return s.read(n); },
        [&s](const std::string& n, const Json& v) {
            std::lock_guard lock(s.m);
            // Thrown before the write is recorded, so writes holds only what the studio took.
            if (s.not_taken) throw WriteNotTakenError(*s.not_taken);
            s.writes.emplace_back(n, v);
        },
        [&s](const std::vector<std::string>& names) {
            std::lock_guard lock(s.m);
            s.subscribes.push_back(names);
        },
        [] { return std::string("Line 3"); }, status, assign);
}

// A status of 0 means that no complete header block arrived, or that its first line was too short
// to hold a code.
struct RawAnswer {
    std::string status_line, headers, body;
    int status = 0;
    Json json() const { return json_loads(body); }
};

// Sends `request` as it is and reads until the server closes; bounded by a timer.
RawAnswer raw(std::uint16_t port, const std::string& request) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(sock, asio::buffer(request));
    std::string data;
    std::array<char, 4096> buf{};
    // Each finished read starts the next one until an error, which includes the server closing the
    // connection. The handler refers to buf, data and read_more itself, all of which live until
    // run_for has returned.
    std::function<void()> read_more = [&] {
        sock.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
            data.append(buf.data(), n);
            if (!ec) read_more();
        });
    };
    read_more();
    // Returns as soon as no read is pending, so an answered request does not cost the five
    // seconds. If the time runs out, whatever has arrived by then is parsed.
    io.run_for(std::chrono::seconds(5));
    RawAnswer a;
    const auto head_end = data.find("\r\n\r\n");
    if (head_end == std::string::npos) return a;
    const std::string head = data.substr(0, head_end);
    a.status_line = head.substr(0, head.find("\r\n"));
    a.headers = head;
    a.body = data.substr(head_end + 4);
    // "HTTP/1.0 " is nine characters long, so the three digits of the code start at index 9 and
    // the line needs at least 12 characters.
    if (a.status_line.size() >= 12) a.status = std::stoi(a.status_line.substr(9, 3));
    return a;
}

// Content-Length is counted from the body, so the request is consistent even when the body is not
// JSON. An empty token still sends the header, with nothing in it; a request without the header
// has to be written out by hand.
std::string post(const std::string& path, const std::string& body, const std::string& token) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bridge-Token: " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string get(const std::string& path, const std::string& token) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bridge-Token: " + token + "\r\n\r\n";
}

std::uint16_t port_of(const LabelTagBridge& b) { return static_cast<std::uint16_t>(std::stoi(b.url().substr(17))); }

// Member order matters, since members are destroyed in reverse: the environment variables go
// first, then the bridge, then the studio its callables refer to, and the folder last.
struct BridgeTest : ::testing::Test {
    TempDir dir;
    // The client finds the bridge through the variables a launched label program receives; its
    // discovery file would lie under this folder, which holds none.
    ScopedEnv local{"LOCALAPPDATA", dir.path().c_str()};
    FakeStudio studio;
    std::unique_ptr<LabelTagBridge> bridge = make_bridge(studio);
    // Optional because the address exists only once the bridge has started; SetUp fills both in
    // after start.
    std::optional<ScopedEnv> env_url, env_token;

    void SetUp() override {
        label::hmi::set_provider({}, {});
        ASSERT_TRUE(bridge->start());
        env_url.emplace(label::hmi::ENV_URL, bridge->url().c_str());
        env_token.emplace(label::hmi::ENV_TOKEN, bridge->token().c_str());
    }
    std::uint16_t port() const { return port_of(*bridge); }
};

TEST_F(BridgeTest, TheLabelProgramsDriverReadsWritesAndListsStudioTags) {
    // The driver is given no address or token: it takes them from the environment variables set in
    // SetUp.
    label::hmi::HmiTagDriver driver;
    ASSERT_TRUE(driver.connect());
    EXPECT_EQ(driver.read_tag("Speed"), 12.5);
    EXPECT_EQ(driver.read_tag(" Count "), 7);  // the driver trims the address

    // One request for several names: the unknown one is left out, and only known names are
    // subscribed for live polling.
    EXPECT_EQ(driver.read_tags({"Running", "Nope", "Count"}), Json::parse(R"({"Running": true, "Count": 7})"));
    {
        std::lock_guard lock(studio.m);
        ASSERT_FALSE(studio.subscribes.empty());
        EXPECT_EQ(studio.subscribes.back(), (std::vector<std::string>{"Running", "Count"}));
    }
    try {
        driver.read_tag("Nope");
        FAIL() << "an unknown tag must not read";
    } catch (const label::NotFoundError& e) {
        EXPECT_STREQ(e.what(), "Unknown HMI tag 'Nope'");
    }

    // The refusal of "Nope" has to come from the bridge: the fake's write callable accepts any
    // name, so a forwarded write would show up as a second record.
    EXPECT_TRUE(driver.write_tag("Count", 42));
    EXPECT_THROW(driver.write_tag("Nope", 1), label::NotFoundError);
    {
        std::lock_guard lock(studio.m);
        ASSERT_EQ(studio.writes.size(), 1u);  // the unknown tag never reached the studio
        EXPECT_EQ(studio.writes[0].first, "Count");
        EXPECT_EQ(studio.writes[0].second, 42);
    }

    // JSON has no notation for these three values, so they must leave as the texts "nan", "inf"
    // and "-inf". The fake does not check types, which is why an INT and a BOOL tag can hold an
    // infinity here.
    studio.set_value("Speed", std::numeric_limits<double>::quiet_NaN());
    studio.set_value("Count", std::numeric_limits<double>::infinity());
    studio.set_value("Running", -std::numeric_limits<double>::infinity());
    const Json listed = label::hmi::list_tags();
    EXPECT_EQ(listed["project"], "Line 3");
    ASSERT_EQ(listed["tags"].size(), 4u);
    EXPECT_EQ(listed["tags"][0], Json::parse(R"({"name": "Speed", "data_type": "REAL",
                                                  "description": "Line speed", "value": "nan"})"));
    EXPECT_EQ(listed["tags"][1]["value"], "inf");
    EXPECT_EQ(listed["tags"][2]["value"], "-inf");
    // "Fresh" has no value in the studio, yet its key must be present in the listing, with null in
    // it. Checking contains first tells null from a missing key.
    EXPECT_TRUE(listed["tags"][3].contains("value") && listed["tags"][3]["value"].is_null());
}

TEST_F(BridgeTest, TheLabelProjectIsReportedAssignedAndRemoved) {
    const Json status = label::hmi::get_label_project();
    // Compared as text rather than as parsed JSON, which also fixes the order of the keys: the
    // project name first, then the studio's status fields in their own order.
    EXPECT_EQ(json_dumps(status), R"({"project": "Line 3", "assigned": false, "name": "", "from_file": false, )"
                                  R"("running": false, "print_count": 0, "last_error": null})");

    const Json project = Json::parse(R"({"plc": {"trigger": {"address": "Go"}}, "connection": {"host": "127.0.0.1"}})");
    EXPECT_EQ(label::hmi::send_label_project("Carton", project), Json::parse(R"({"ok": true})"));
    EXPECT_EQ(label::hmi::remove_label_project(), Json::parse(R"({"ok": true})"));
    try {
        // Both the trigger and the connection are empty objects here. The bridge refuses the label
        // itself, without calling the studio, as the two records counted below show: the first
        // label and its removal.
        label::hmi::send_label_project("Carton", Json::parse(R"({"plc": {"trigger": {}}, "connection": {}})"));
        FAIL() << "a label without a printer connection must be refused";
    } catch (const label::BridgeError& e) {
        EXPECT_STREQ(e.what(), "label needs a print trigger and a printer connection");
    }
    std::lock_guard lock(studio.m);
    ASSERT_EQ(studio.assigns.size(), 2u);
    EXPECT_EQ(studio.assigns[0], (Json{{"name", "Carton"}, {"project", project}}));
    EXPECT_TRUE(studio.assigns[1].is_null());
}

// A label the studio refuses is answered 400 with the studio's reason; nothing is assigned and
// the bridge goes on.
TEST_F(BridgeTest, ALabelTheStudioRefusesIsAnsweredWithItsReason) {
    // Trigger and connection are filled in, so the label passes the bridge's own check and reaches
    // the fake's assign callable, which throws the "refuse" text.
    const Json refused = Json::parse(R"({"plc": {"trigger": {"address": "Go"}}, "connection": {"host": "127.0.0.1"},
                                         "refuse": "'speed' is past what a label printer prints"})");
    const RawAnswer r =
        raw(port_of(*bridge), post("/label-project", json_dumps(Json{{"name", "Carton"}, {"project", refused}}), bridge->token()));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), (Json{{"detail", "'speed' is past what a label printer prints"}}));
    {
        std::lock_guard lock(studio.m);
        EXPECT_TRUE(studio.assigns.empty());
    }
    EXPECT_EQ(label::hmi::request("/ping")["ok"], true);
}

TEST_F(BridgeTest, AWrongOrMissingTokenIsRefusedBeforeAnythingRuns) {
    const std::string good = bridge->token();
    // The first character is changed to one it cannot already be.
    const std::string other_first = std::string(1, good[0] == '0' ? '1' : '0');
    // Near misses of a 32-character token: nothing at all, a wrong first character, the first 31
    // characters, one character too many, and the right length with other content. The short and
    // the long one fail a comparison that stops at the shorter length.
    const std::vector<std::string> bad_tokens = {"", other_first + good.substr(1), good.substr(0, 31), good + "0",
                                                 std::string(32, 'a')};
    for (const std::string& t : bad_tokens) {
        // An unknown path and a body that is not JSON are included on purpose. Their answer must
        // be 403 as well, which shows that the token is checked before the path is looked up and
        // before the body is parsed.
        for (const std::string& request : {get("/ping", t), get("/tags", t), get("/nowhere", t),
                                           post("/write", R"({"name": "Count", "value": 1})", t),
                                           post("/read", "not json", t)}) {
            const RawAnswer a = raw(port(), request);
            EXPECT_EQ(a.status, 403) << request;
            EXPECT_EQ(a.json(), Json::parse(R"({"detail": "bad bridge token"})")) << request;
        }
    }
    const RawAnswer missing = raw(port(), "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(missing.status, 403);
    // None of the refused requests led to a read, write, subscription or assignment, though some
    // of them carried a valid write.
    EXPECT_EQ(studio.calls(), 0);

    // The label program's client shows the refusal as its failure text.
    ScopedEnv wrong(label::hmi::ENV_TOKEN, "feedface");
    try {
        label::hmi::request("/ping");
        FAIL() << "a wrong token must not be served";
    } catch (const label::BridgeError& e) {
        EXPECT_STREQ(e.what(), "bad bridge token");
    }
}

TEST_F(BridgeTest, RoutesAnswerByExactPathMethodAndBody) {
    const std::string t = bridge->token();
    struct Case {
        std::string request;
        int status;
        std::string body;  // the exact JSON text; empty: not compared
    };
    // The path must match exactly, so a query or a trailing slash makes it unknown. A read is 404
    // only when names were asked for and none is known, and it then quotes the first one; an empty
    // list is a plain 200. In a mixed read "Count" asked twice gives one value, while "Nope" asked
    // twice is listed twice as unknown. PUT gets 501 even without a token, so the method is judged
    // before the token.
    const Case cases[] = {
        {get("/ping", t), 200, R"({"ok": true, "project": "Line 3"})"},
        {get("/ping?x=1", t), 404, R"({"detail": "not found"})"},
        {get("/ping/", t), 404, R"({"detail": "not found"})"},
        {get("/read", t), 404, R"({"detail": "not found"})"},
        {post("/ping", "{}", t), 404, R"({"detail": "not found"})"},
        // The body is read before the path is looked at.
        {post("/nowhere", "not json", t), 500, ""},
        {post("/read", "[1, 2]", t), 500, ""},
        {post("/read", "", t), 200, R"({"values": {}, "unknown": []})"},
        {post("/read", R"({"names": []})", t), 200, R"({"values": {}, "unknown": []})"},
        {post("/read", R"({"names": ["Nope", "Gone"]})", t), 404, R"({"detail": "Unknown HMI tag 'Nope'"})"},
        {post("/read", R"({"names": ["Nope", "Nope"]})", t), 404, R"({"detail": "Unknown HMI tag 'Nope'"})"},
        {post("/read", R"({"names": ["Count", "Nope", "Count", "Nope"]})", t), 200,
         R"({"values": {"Count": 7}, "unknown": ["Nope", "Nope"]})"},
        {post("/read", R"({"names": ["Fresh"]})", t), 200, R"({"values": {"Fresh": ""}, "unknown": []})"},
        {post("/write", R"({"value": 1})", t), 404, R"({"detail": "Unknown HMI tag ''"})"},
        {post("/write", R"({"name": "Nope", "value": 1})", t), 404, R"({"detail": "Unknown HMI tag 'Nope'"})"},
        {post("/label-project", R"({"project": {"plc": {"a": 1}, "connection": {}}})", t), 400,
         R"({"detail": "label needs a print trigger and a printer connection"})"},
        {post("/label-project", R"({"project": [1]})", t), 400,
         R"({"detail": "label needs a print trigger and a printer connection"})"},
        {"PUT /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 501, ""},
        {"DELETE /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bridge-Token: " + t + "\r\n\r\n", 501, ""},
        {"POST /read HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bridge-Token: " + t + "\r\nContent-Length: -5\r\n\r\n", 400, ""},
        {"POST /read HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bridge-Token: " + t + "\r\nContent-Length: x\r\n\r\n", 400, ""},
    };
    for (const Case& c : cases) {
        const RawAnswer a = raw(port(), c.request);
        EXPECT_EQ(a.status, c.status) << c.request;
        if (!c.body.empty()) {
            EXPECT_EQ(a.body, c.body) << c.request;
        }
        // A 501 is left out because its body is not promised to be JSON; the other answers are
        // JSON, errors with a "detail".
        if (a.status != 501) {
            EXPECT_TRUE(a.json().contains("detail") || a.status == 200) << c.request;
            EXPECT_THAT(a.headers, ::testing::HasSubstr("Content-Type: application/json")) << c.request;
        }
        // The requests say HTTP/1.1 but the answers say HTTP/1.0.
        EXPECT_THAT(a.status_line, ::testing::StartsWith("HTTP/1.0 ")) << c.request;
    }
}

TEST_F(BridgeTest, ReadsSubscribeEachKnownNameOnceAndWritesTakeNullForAMissingValue) {
    const std::string t = bridge->token();
    // Of the four names "Count" appears twice and "Nope" is unknown, so one subscription of Count
    // and Speed is expected, in the order asked. The second read finds nothing and must add none.
    raw(port(), post("/read", R"({"names": ["Count", "Nope", "Count", "Speed"]})", t));
    raw(port(), post("/read", R"({"names": ["Nope"]})", t));
    // The missing value reaches the studio as null because the tag is a BOOL; the same request for
    // the INT tag "Count" is refused.
    raw(port(), post("/write", R"({"name": "Running"})", t));
    std::lock_guard lock(studio.m);
    ASSERT_EQ(studio.subscribes.size(), 1u);  // nothing is subscribed when no name was found
    EXPECT_EQ(studio.subscribes[0], (std::vector<std::string>{"Count", "Speed"}));
    ASSERT_EQ(studio.writes.size(), 1u);
    EXPECT_TRUE(studio.writes[0].second.is_null());
}

// A value the tag's data type cannot hold is refused with 400 and never handed to the studio,
// whose write happens later where no failure reaches the label program.
TEST_F(BridgeTest, WritesThatDoNotConvertToTheTagsTypeAreRefused) {
    const std::string t = bridge->token();
    struct Case {
        const char* body;
        int status;
    };
    // The same text can fit one type and not another: "inf" is refused for the INT tag and taken
    // for the REAL one. A list or map is refused even for a BOOL, although BOOL takes a missing
    // value.
    const Case cases[] = {
        {R"({"name": "Count", "value": "inf"})", 400},
        {R"({"name": "Count", "value": [1, 2]})", 400},
        {R"({"name": "Count", "value": {"a": 1}})", 400},
        {R"({"name": "Count", "value": "twelve"})", 400},
        {R"({"name": "Count"})", 400},
        {R"({"name": "Speed", "value": "fast"})", 400},
        {R"({"name": "Count", "value": "12"})", 200},
        {R"({"name": "Count", "value": 2.5})", 200},
        {R"({"name": "Speed", "value": "inf"})", 200},
        {R"({"name": "Running", "value": [1]})", 400},
        {R"({"name": "Running", "value": {"on": true}})", 400},
    };
    std::vector<std::string> accepted;
    for (const Case& c : cases) {
        const RawAnswer a = raw(port(), post("/write", c.body, t));
        EXPECT_EQ(a.status, c.status) << c.body;
        if (c.status == 400) {
            EXPECT_THAT(a.json()["detail"].get<std::string>(), ::testing::HasSubstr("does not convert")) << c.body;
        } else {
            accepted.push_back(json_loads(c.body).dump());
        }
    }
    std::lock_guard lock(studio.m);
    // Requests went out one after another, so the records stand in the order of the accepted
    // cases. The studio gets the value as it was sent: "12" stays a text and 2.5 stays 2.5 for the
    // INT tag, since for a whole tag the bridge checks the conversion without applying it.
    ASSERT_EQ(studio.writes.size(), accepted.size());
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const Json asked = json_loads(accepted[i]);
        EXPECT_EQ(studio.writes[i].first, asked["name"]);
        EXPECT_EQ(studio.writes[i].second, asked["value"]);
    }
}

// Over every tag data type: a tag of one value takes no list and no map, and one element of an
// array tag ("A[1]") takes only what an element of the array's list takes, converted as the list's
// elements are; either refusal is 400 and hands nothing to the studio. An element past the end is
// no tag (404).
TEST_F(BridgeTest, AListForATagOfOneValueAndAnElementOfAnotherTypeAreRefused) {
    // For each data type the studio gets a tag of one value and an array of three with its
    // elements. Values that must be refused are sent first, so that the record is still empty when
    // the one good write is made.
    const std::string t = bridge->token();
    struct Row {
        Json unfit;    // no element of the type
        Json fit;      // an element of it, as written
        Json written;  // as the studio gets it
    };
    // The values sit on the edge of each type. 200 is past the SINT range, while the text "-5"
    // becomes the number -5. An INT element refuses 0.5 but takes 2.0 as 2, stricter than a whole
    // INT tag, which takes 2.5. The text "1e3" is no DINT.
    const std::map<std::string, Row> rows = {
        {"BOOL", {"x", "true", true}},          {"SINT", {200, "-5", -5}},
        {"INT", {0.5, 2.0, 2}},                 {"DINT", {"1e3", 7, 7}},
        {"REAL", {"fast", "1.5", 1.5}},         {"LREAL", {Json::array({1}), 3, 3.0}},
        {"STRING", {Json::object({{"a", 1}}), "a b", "a b"}},
        {"DATE_TIME", {"soon", 5, 5}},
    };
    std::vector<std::string> types;
    for (std::string_view type : TAG_DATA_TYPES) {
        const std::string name(type);
        if (name == "UDT") continue;  // a structure has neither one value nor elements here
        types.push_back(name);
        // The types come from the program's own list, so a data type added there fails here until
        // it gets a row. The failure does not stop the test; the loop below skips a type without a
        // row, where rows.at would throw.
        if (!rows.count(name)) ADD_FAILURE() << "a row for " << name;
        std::lock_guard lock(studio.m);
        studio.tags.push_back(Json{{"name", "One" + name}, {"data_type", name}, {"value", first_tag_value(name)}});
        studio.tags.push_back(Json{{"name", "Arr" + name}, {"data_type", name}, {"array_dim", 3}, {"value", Json::array()}});
        // An element carries no data type of its own, so its type has to come from the array tag.
        for (int i = 0; i < 3; ++i)
            studio.tags.push_back(Json{{"name", "Arr" + name + "[" + std::to_string(i) + "]"}, {"value", first_tag_value(name)}});
    }
    // The listing names an array's elements only through the array: the studio's read knows them.
    {
        std::lock_guard lock(studio.m);
        Json listed = Json::array();
        // Leaves out names ending in "]", which are the elements. Their arrays stay in the listing
        // with data_type and array_dim, from which the bridge can judge an element.
        for (const Json& tag : studio.tags)
            if (tag["name"].get<std::string>().back() != ']') listed.push_back(tag);
        studio.listed = listed;
    }
    for (const std::string& type : types) {
        if (!rows.count(type)) continue;
        const Row& row = rows.at(type);
        SCOPED_TRACE(type);
        // The first list holds a value that is valid for the type by itself, so it is the list
        // that is refused and not its content. The empty list and the map must fare no better.
        for (const Json& unfit : {Json::array({first_tag_value(type)}), Json::array(), Json::object({{"a", 1}})}) {
            const RawAnswer a = raw(port(), post("/write", Json{{"name", "One" + type}, {"value", unfit}}.dump(), t));
            EXPECT_EQ(a.status, 400) << unfit.dump();
            if (a.status == 400) {
                EXPECT_THAT(a.json()["detail"].get<std::string>(), ::testing::HasSubstr("nothing was written")) << unfit.dump();
            }
        }
        const RawAnswer element = raw(port(), post("/write", Json{{"name", "Arr" + type + "[1]"}, {"value", row.unfit}}.dump(), t));
        EXPECT_EQ(element.status, 400) << row.unfit.dump() << " " << element.body;
        if (element.status == 400) {
            EXPECT_THAT(element.json()["detail"].get<std::string>(),
                        ::testing::HasSubstr("does not convert to an element of the " + type + "[3] array tag 'Arr" + type + "'"));
        }
        // The array has three elements, 0 to 2, so index 3 is the first one past the end. The
        // value sent would fit, which leaves the index as the reason for the 404.
        EXPECT_EQ(raw(port(), post("/write", Json{{"name", "Arr" + type + "[3]"}, {"value", row.fit}}.dump(), t)).status, 404);
        {
            // The lock is confined to this block: the write that follows needs the same mutex
            // inside the studio's callable and would otherwise hang until raw gives up. The name
            // after << is read only when the check fails, so front is not called on an empty
            // vector.
            std::lock_guard lock(studio.m);
            EXPECT_TRUE(studio.writes.empty()) << studio.writes.front().first;
        }
        EXPECT_EQ(raw(port(), post("/write", Json{{"name", "Arr" + type + "[2]"}, {"value", row.fit}}.dump(), t)).status, 200);
        std::lock_guard lock(studio.m);
        ASSERT_EQ(studio.writes.size(), 1u);
        // The element arrives converted, unlike a whole tag: for SINT the text "-5" was sent and
        // the number -5 is recorded.
        EXPECT_EQ(studio.writes[0], (std::pair<std::string, Json>{"Arr" + type + "[2]", row.written}));
        // Emptied for the next type, whose checks expect no record at first and exactly one at the
        // end.
        studio.writes.clear();
    }
}

// The expected answer of a write the studio did not take, for every way a write can end.
int expected_status(WriteAnswer::Kind kind) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point at
    // a new kind. Such a kind would give 0, which is not an HTTP status.
    switch (kind) {
    case WriteAnswer::Kind::Taken: return 200;
    case WriteAnswer::Kind::Refused: return 400;
    case WriteAnswer::Kind::NotAllowed: return 403;
    case WriteAnswer::Kind::LinkDown: return 503;
    case WriteAnswer::Kind::NoRoom: return 503;
    case WriteAnswer::Kind::Busy: return 503;
    case WriteAnswer::Kind::NotConfirmed: return 504;
    case WriteAnswer::Kind::Replaced: return 409;
    }
    return 0;
}

// A write the studio did not take is never answered "ok": each way it can end is its own status,
// with the studio's reason in the detail; the label program's client reports that reason.
TEST_F(BridgeTest, AWriteTheStudioDidNotTakeIsAnsweredWithWhatBecameOfIt) {
    const std::string t = bridge->token();
    // Taken is left out, as it is the one kind that is a success.
    for (WriteAnswer::Kind kind : {WriteAnswer::Kind::Refused, WriteAnswer::Kind::NotAllowed, WriteAnswer::Kind::LinkDown,
                                   WriteAnswer::Kind::NoRoom, WriteAnswer::Kind::Busy, WriteAnswer::Kind::NotConfirmed,
                                   WriteAnswer::Kind::Replaced}) {
        const int status = expected_status(kind);
        SCOPED_TRACE(status);
        {
            std::lock_guard lock(studio.m);
            // The kind's number goes into the reason because LinkDown, NoRoom and Busy share
            // status 503; the text shows that the right reason came through.
            studio.not_taken = WriteAnswer{kind, "the reason " + std::to_string(static_cast<int>(kind))};
        }
        const RawAnswer a = raw(port(), post("/write", R"({"name": "Count", "value": 5})", t));
        EXPECT_EQ(a.status, status) << a.body;
        ASSERT_FALSE(a.body.empty());
        const std::string detail = a.json().value("detail", std::string());
        EXPECT_THAT(detail, ::testing::HasSubstr("tag 'Count'"));
        EXPECT_THAT(detail, ::testing::HasSubstr(": the reason " + std::to_string(static_cast<int>(kind))));
        EXPECT_FALSE(a.json().contains("ok"));
        // The same write is repeated through the client, which must throw and pass on the bridge's
        // detail word for word.
        label::hmi::HmiTagDriver driver;
        ASSERT_TRUE(driver.connect());
        try {
            driver.write_tag("Count", 5);
            ADD_FAILURE() << "the label program was told the write was made";
        } catch (const label::BridgeError& e) {
            EXPECT_EQ(std::string(e.what()), detail);
        }
    }
    {
        // A reason that quotes a value of a megabyte: the answer carries its start and its size.
        std::lock_guard lock(studio.m);
        // The reason is over a million bytes long, yet the whole answer must stay below 2000. The
        // ending searched for below shows that the cut is announced with the full size.
        studio.not_taken = WriteAnswer{WriteAnswer::Kind::Refused, "no number: '" + std::string(1000000, 'z') + "'"};
    }
    const RawAnswer huge = raw(port(), post("/write", R"({"name": "Count", "value": 5})", t));
    EXPECT_EQ(huge.status, 400);
    EXPECT_LT(huge.body.size(), 2000u);
    EXPECT_THAT(huge.json().value("detail", std::string()), ::testing::HasSubstr("bytes in all)"));
    std::lock_guard lock(studio.m);
    EXPECT_TRUE(studio.writes.empty());
    studio.not_taken.reset();
}

TEST_F(BridgeTest, AnAnswerThatCannotBeJsonIsA500AndTheNextRequestIsServed) {
    {
        std::lock_guard lock(studio.m);
        // The byte 0xff cannot occur in UTF-8, so the listing with this name cannot be written as
        // JSON. The failure has to become an error answer that is itself JSON, not a dropped
        // connection.
        studio.tags.push_back(Json{{"name", std::string("bad\xff")}, {"value", 1}});
    }
    const RawAnswer a = raw(port(), get("/tags", bridge->token()));
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(a.json().contains("detail"));
    EXPECT_EQ(raw(port(), get("/ping", bridge->token())).status, 200);
}

TEST_F(BridgeTest, AnOversizedTrailerIsAnswered431AndTheBridgeGoesOn) {
    // Repeated so that anything a refused request leaves behind would show in the next round; the
    // ping then proves that normal service goes on.
    for (int i = 0; i < 3; ++i) {
        const RawAnswer a = raw(port(), test::oversized_trailer_request("/read", 70000, "127.0.0.1",
                                                                       "X-Bridge-Token: " + bridge->token() + "\r\n"));
        EXPECT_EQ(a.status, 431) << i;
    }
    EXPECT_EQ(raw(port(), get("/ping", bridge->token())).status, 200);
}

// The bridge has the servers' limits: one address holding 300 idle connections keeps its 16 and
// the label program on another address is still answered.
TEST_F(BridgeTest, TheLabelProgramIsAnsweredWhileAnotherAddressHoldsThreeHundredIdleConnections) {
    test::SilentPeer flood(port(), 300);
    // All 300 connections succeed at first; the server closes the surplus afterwards. That takes a
    // moment, so the number still open is waited for.
    ASSERT_EQ(flood.connected(), 300u);
    EXPECT_TRUE(test::wait_until([&] { return flood.still_open() == protocols::HTTP_MAX_CONNECTIONS_PER_PEER; }));
    EXPECT_EQ(raw(port(), get("/ping", bridge->token())).status, 200);
    label::hmi::HmiTagDriver driver;
    ASSERT_TRUE(driver.connect());
    EXPECT_EQ(driver.read_tag("Speed"), 12.5);
}

// One local program holding its address's limit of silent connections (127.0.0.1 is every local
// client): the label program on the same address is still answered.
TEST_F(BridgeTest, ALocalProgramHoldingItsLimitDoesNotLockTheLabelProgramOut) {
    // The address is named so that the silent connections count against the same limit as the
    // client's own.
    test::SilentPeer local(port(), protocols::HTTP_MAX_CONNECTIONS_PER_PEER, "127.0.0.1");
    ASSERT_EQ(local.connected(), protocols::HTTP_MAX_CONNECTIONS_PER_PEER);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them taken
    label::hmi::HmiTagDriver driver;
    ASSERT_TRUE(driver.connect());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(driver.read_tag("Speed"), 12.5) << i;
    // The client's requests needed room at an address that was already full, so at least one
    // silent connection must have been closed for them.
    EXPECT_LT(local.still_open(), protocols::HTTP_MAX_CONNECTIONS_PER_PEER) << "the longest idle gave way";
}

// A local program that keeps slow connections open (headers sent in part, bodies that trickle,
// requests answered one to a connection) and reopens each as soon as it is cut: the label program's
// requests, which come whole at once, are answered every time and within the bound.
TEST_F(BridgeTest, TheLabelProgramIsAnsweredWhileALocalProgramReopensItsSlowConnectionsAsSoonAsTheyAreCut) {
    const std::string token = "X-Bridge-Token: " + bridge->token() + "\r\n";
    // Three kinds of load: a header block that is never finished, a body that announces 200 bytes
    // and begins with one, and a complete request. They carry the right token, so they are not
    // simply turned away with 403. Six times the address limit keeps connections competing for
    // places throughout.
    test::ReconnectingSlowProgram program(
        port(),
        {{"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token + "X-Pad: ", true},
         {"POST /write HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token + "Content-Type: application/json\r\nContent-Length: 200\r\n\r\n{", true},
         {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token + "\r\n"}},
        6 * protocols::HTTP_MAX_CONNECTIONS_PER_PEER);
    // Lets the load build up, so that the first ping already meets a full address.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int tried = 0;
    std::vector<std::string> failed;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        ++tried;
        const auto t0 = std::chrono::steady_clock::now();
        // A new connection for each try, because getting a place at the crowded address is the
        // thing being tested.
        test::RawConnection ping(port());
        ping.send(get("/ping", bridge->token()));
        const std::string reply = ping.read_reply(std::chrono::seconds(3));
        // The start of the reply is kept for the message; an empty pair of quotes means that
        // nothing came back within 3 s. The second check covers connecting and sending too, which
        // the limit of read_reply does not.
        if (test::raw_status(reply) != 200) failed.push_back("\"" + reply.substr(0, 40) + "\"");
        else if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(3)) failed.push_back("answered late");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Read while the program is still running. It is stopped before the checks, and its count
    // proves that the load was real: with few reopened connections the pings would succeed without
    // showing anything.
    const long cycled = program.reopened();
    program.stop();
    std::string told;
    for (const auto& f : failed) told += f + "\n";
    EXPECT_TRUE(failed.empty()) << failed.size() << " failures in " << tried << " tries:\n" << told;
    EXPECT_GT(cycled, 200) << "the program's connections did change hands";
}

TEST_F(BridgeTest, LabelRoutesAreAbsentWithoutTheirCallables) {
    FakeStudio other;
    // Built without the label callables, so the route is missing even for a request with the right
    // token.
    auto plain = make_bridge(other, false);
    ASSERT_TRUE(plain->start());
    const std::string t = plain->token();
    EXPECT_EQ(raw(port_of(*plain), get("/label-project", t)).status, 404);
    EXPECT_EQ(raw(port_of(*plain), post("/label-project", R"({"remove": true})", t)).status, 404);
    // The body is parsed before the route is looked up, so broken JSON gives 500 even where the
    // path itself would give 404.
    EXPECT_EQ(raw(port_of(*plain), post("/label-project", "{bad", t)).status, 500);
}

TEST(LabelTagBridge, StartsStopsAndKeepsItsToken) {
    FakeStudio s;
    auto b = make_bridge(s);
    // Before start there is no address, but the token already exists: it is made with the bridge,
    // not by start, and differs between two bridges.
    EXPECT_EQ(b->url(), "");
    EXPECT_FALSE(b->is_running());
    EXPECT_THAT(b->token(), ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_NE(make_bridge(s)->token(), b->token());

    const std::string token = b->token();
    ASSERT_TRUE(b->start());
    const std::string first = b->url();
    EXPECT_THAT(first, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));
    // Starting a running bridge succeeds and changes nothing; a new port here would cut off a
    // label program that was given the first address.
    ASSERT_TRUE(b->start());
    EXPECT_EQ(b->url(), first);

    b->stop();
    // A second stop must do no harm, and the url goes back to empty.
    b->stop();
    EXPECT_FALSE(b->is_running());
    EXPECT_EQ(b->url(), "");
    {
        ScopedEnv url(label::hmi::ENV_URL, first.c_str());
        ScopedEnv tok(label::hmi::ENV_TOKEN, token.c_str());
        EXPECT_THROW(label::hmi::request("/ping"), label::BridgeError);  // nothing listens any more
    }

    // The token survives the restart, but the port may not, so the url is read again before the
    // client is pointed at it.
    ASSERT_TRUE(b->start());
    EXPECT_EQ(b->token(), token);
    ScopedEnv url(label::hmi::ENV_URL, b->url().c_str());
    ScopedEnv tok(label::hmi::ENV_TOKEN, token.c_str());
    EXPECT_EQ(label::hmi::request("/ping")["ok"], true);
}

TEST(LabelTagBridge, RequestsAreHandledAtTheSameTime) {
    // Each read waits until two reads are inside: a bridge serving one request at a time would
    // time both out.
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    // The count never goes down, so once the second read has entered, both see at least 2 and
    // return true. Waiting releases the mutex, which is what lets the second one in. A read that
    // waits 3 s in vain returns false, and the body comparison then fails.
    auto read = [&](const std::string&) -> Json {
        std::unique_lock lock(m);
        ++inside;
        cv.notify_all();
        const bool met = cv.wait_for(lock, std::chrono::seconds(3), [&] { return inside >= 2; });
        return met;
    };
    // The listing is empty, yet "A" can be read: /read asks the read callable and does not depend
    // on the listing. The label callables are left out.
    LabelTagBridge b([] { return Json::array(); }, read, [](const std::string&, const Json&) {},
                     [](const std::vector<std::string>&) {}, [] { return std::string("P"); });
    ASSERT_TRUE(b.start());
    const std::string request = post("/read", R"({"names": ["A"]})", b.token());
    // The async policy forces a thread for each request. Without it the call may be deferred until
    // get, and the two requests would run one after the other.
    auto first = std::async(std::launch::async, [&] { return raw(port_of(b), request); });
    auto second = std::async(std::launch::async, [&] { return raw(port_of(b), request); });
    EXPECT_EQ(first.get().body, R"({"values": {"A": true}, "unknown": []})");
    EXPECT_EQ(second.get().body, R"({"values": {"A": true}, "unknown": []})");
}

TEST(LabelTagBridge, ValuesLeaveAsStandardJson) {
    // Pairs of a value as the studio holds it and as it leaves. Null, booleans, finite numbers and
    // texts pass unchanged; the three numbers JSON cannot express become texts, and so does a
    // list.
    const std::pair<Json, Json> cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {Json(), Json()},
        {true, true},
        {3, 3},
        {2.5, 2.5},
        {"text", "text"},
        {Json::array({1, 2}), "[1, 2]"},  // its display text
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(_jsonable(in), out) << json_dumps(in);
}

}  // namespace
