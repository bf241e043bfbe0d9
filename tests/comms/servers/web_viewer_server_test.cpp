#include "comms/servers/web_viewer_server.h"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "core/text_budget.h"
#include "comms/servers/web_client.h"
#include "comms/servers/web_viewer_page.h"
#include "protocols/http_server.h"
#include "support/raw_http.h"
#include "support/test_log.h"
#include "support/wait.h"

#include <unistd.h>

namespace velquor {
namespace {

using test::web_request;
using test::WsClient;

const std::string HOST = "127.0.0.1";

// Names of this process's threads, as the system keeps them (15 characters).
std::vector<std::string> viewer_thread_names() {
    std::vector<std::string> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool viewer_thread_alive() {
    for (const auto& n : viewer_thread_names())
        if (n == "web") return true;
    return false;
}

// A joined thread may stay listed for a moment while the system reaps it.
bool viewer_thread_gone() {
    return test::wait_until([] { return !viewer_thread_alive(); }, std::chrono::milliseconds(500));
}

Json screens_fixture() {
    return json_loads(R"({"1": {"name": "Main", "canvas_width": 1024, "canvas_height": 600,
        "background_color": "#ffffff", "widgets": [{"type": "label", "widget_id": "w1", "text": "Ä"}]},
        "2": {"name": "", "widgets": []}})");
}

TEST(TagWebViewerService, ServesThePageTheScreensAndTheTags) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"Speed": 12.5, "Run": true, "Name": "Pump ä"})"), 0, HOST,
                             screens_fixture()))
        << viewer.last_error();
    EXPECT_TRUE(viewer.is_running());
    EXPECT_EQ(viewer.last_error(), "");
    const auto port = viewer.port();
    ASSERT_NE(port, 0);

    const auto page = web_request(port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page.body, std::string(INDEX_HTML));

    const auto screens = web_request(port, "/screens");
    EXPECT_EQ(screens.status, 200);
    EXPECT_EQ(screens.content_type, "application/json");
    EXPECT_EQ(json_loads(screens.body).dump(), screens_fixture().dump());  // unchanged, key order kept

    viewer.publish("Level", 3);
    const auto tags = web_request(port, "/tags?x=1");
    EXPECT_EQ(tags.status, 200);
    EXPECT_EQ(tags.content_type, "application/json");
    EXPECT_EQ(tags.body, R"({"Speed": 12.5, "Run": true, "Name": "Pump \u00e4", "Level": 3})");
}

TEST(TagWebViewerService, AnswersOtherPathsAndMethodsWithNotFoundOrNotAllowed) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(Json::object(), 0, HOST)) << viewer.last_error();
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    for (const Case& c : {Case{"GET", "/missing", 404}, Case{"GET", "/ws", 404}, Case{"POST", "/tags", 405},
                          Case{"PUT", "/", 405}, Case{"DELETE", "/screens", 405}, Case{"HEAD", "/tags", 200}}) {
        const auto r = web_request(viewer.port(), c.target, c.method);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        if (c.status == 405) {
            EXPECT_EQ(r.allow, "GET, HEAD") << c.method << " " << c.target;
        }
    }
}

TEST(TagWebViewerService, ServesAnEmptyScreenMapWhenNoneOrAnEmptyOneWasGiven) {
    TagWebViewerService viewer;
    for (const Json& screens : {Json(), Json::object()}) {
        ASSERT_TRUE(viewer.start(Json::object(), 0, HOST, screens)) << viewer.last_error();
        EXPECT_EQ(web_request(viewer.port(), "/screens").body, "{}");
    }
}

// The changes one message of the live channel carries, in its order. Checks on the way that it is
// written in the channel's JSON form and is an "update" (one change) or an "updates" (several,
// each tag once).
std::vector<std::pair<std::string, Json>> changes_in(const std::string& text) {
    std::vector<std::pair<std::string, Json>> changes;
    const Json m = json_loads(text);
    // Written again it must be the same text: ", " and ": ", ASCII only, no tag twice.
    EXPECT_EQ(json_dumps(m, DumpOptions{}), text);
    if (m.value("type", "") == "update") {
        EXPECT_EQ(m.size(), 3u) << text;
        changes.emplace_back(m["tag"].get<std::string>(), m["value"]);
    } else {
        EXPECT_EQ(m.value("type", ""), "updates") << text;
        EXPECT_EQ(m.size(), 2u) << text;
        EXPECT_GE(m["tags"].size(), 2u) << "a single change travels as an update: " << text;
        for (const auto& [tag, value] : m["tags"].items()) changes.emplace_back(tag, value);
    }
    return changes;
}

TEST(TagWebViewerService, SendsTheSnapshotFirstThenEachChangeAloneOrMergedWithOthers) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"A": 1, "B": "x"})"), 0, HOST)) << viewer.last_error();
    viewer.publish("C", 2.5);  // after start, before the browser connects: part of its snapshot

    WsClient browser(viewer.port());
    ASSERT_TRUE(browser.connected());
    EXPECT_EQ(browser.read(), R"({"type": "snapshot", "tags": {"A": 1, "B": "x", "C": 2.5}})");
    ASSERT_TRUE(test::wait_until([&] { return viewer.client_count() == 1; }));

    // After a quiet spell one change leaves at once, on its own.
    std::this_thread::sleep_for(TagWebViewerService::SEND_INTERVAL * 2);
    const auto first = std::chrono::steady_clock::now();
    viewer.publish("A", 2);
    EXPECT_EQ(browser.read(), R"({"type": "update", "tag": "A", "value": 2})");

    // Changes that follow within the interval wait for its end and travel together, in publish
    // order, with the latest value of each tag. (Should the test thread lose the processor for
    // longer than that, they may be split; each part then follows the same rules.)
    viewer.publish("Motor.Text", "Stör");
    viewer.publish("L", json_loads(R"([1, {"k": null}])"));
    viewer.publish("A", 3);
    viewer.publish("Motor.Text", "Stop");
    const bool within_one_interval = std::chrono::steady_clock::now() - first < TagWebViewerService::SEND_INTERVAL;
    const std::vector<std::pair<std::string, Json>> expected = {
        {"L", json_loads(R"([1, {"k": null}])")}, {"A", 3}, {"Motor.Text", "Stop"}};
    std::vector<std::pair<std::string, Json>> got;
    std::size_t messages = 0;
    while (got.size() < expected.size()) {
        const auto text = browser.read();
        ASSERT_TRUE(text) << "after " << got.size() << " changes";
        ++messages;
        // A tag may come twice only when its first value left before its second was published.
        for (auto& change : changes_in(*text)) {
            std::erase_if(got, [&](const auto& g) { return g.first == change.first; });
            got.push_back(std::move(change));
        }
    }
    EXPECT_EQ(got, expected);
    if (within_one_interval) {
        EXPECT_EQ(messages, 1u);
    }
    EXPECT_EQ(web_request(viewer.port(), "/tags").body,
              R"({"A": 3, "B": "x", "C": 2.5, "Motor.Text": "Stop", "L": [1, {"k": null}]})");
}

TEST(TagWebViewerService, NoValueIsOvertakenBetweenTheSnapshotAndTheUpdatesAndTheLatestArrives) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"N": 0})"), 0, HOST)) << viewer.last_error();
    std::atomic<long> last{0};
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        for (long n = 1; !done; ++n) {
            viewer.publish("N", n);
            last = n;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    // Browsers connecting while the value counts up: whatever the snapshot holds, what follows
    // is newer, and keeps getting newer.
    for (int i = 0; i < 20; ++i) {
        WsClient browser(viewer.port());
        ASSERT_TRUE(browser.connected());
        const auto snapshot = browser.read();
        ASSERT_TRUE(snapshot);
        const Json s = json_loads(*snapshot);
        ASSERT_EQ(s["type"], "snapshot") << *snapshot;
        long seen = s["tags"]["N"].get<long>();
        for (int u = 0; u < 3; ++u) {
            const auto update = browser.read();
            ASSERT_TRUE(update);
            const Json m = json_loads(*update);
            ASSERT_EQ(m["type"], "update") << *update;
            EXPECT_GT(m["value"].get<long>(), seen) << *snapshot << " then " << *update;
            seen = m["value"].get<long>();
        }
    }
    // The last value of a stream always follows.
    WsClient browser(viewer.port());
    ASSERT_TRUE(browser.connected());
    const auto snapshot = browser.read();
    ASSERT_TRUE(snapshot);
    done = true;
    publisher.join();
    // The snapshot may hold it already, when the stream ended right after it.
    Json value = json_loads(*snapshot)["tags"]["N"];
    while (value != Json(last.load())) {
        const auto update = browser.read();
        ASSERT_TRUE(update) << "the last value " << last << " did not come; got " << value.dump();
        value = json_loads(*update)["value"];
    }
}

// A browser that stops reading (a tablet whose page is in the background) while the values change
// far faster than it could take them: the server's socket buffers fill, its one message waits, and
// everything meanwhile merges into the next one. It keeps its connection, and once it reads again
// it ends at the latest value of every tag without ever seeing a value older than one it had.
// A browser that reads all along is not held up meanwhile.
TEST(TagWebViewerService, ABrowserThatStopsReadingKeepsItsConnectionAndCatchesUpWithTheLatestValues) {
    constexpr int kTags = 500;
    constexpr long kPublishes = 100000;
    // Long texts: the changes are many times what the socket buffers hold.
    const auto value_of = [](long n) { return "v" + std::to_string(n) + std::string(1000, '.'); };
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(Json::object(), 0, HOST)) << viewer.last_error();
    WsClient slow(viewer.port()), reading(viewer.port());
    ASSERT_TRUE(slow.read() && reading.read());
    ASSERT_TRUE(test::wait_until([&] { return viewer.client_count() == 2; }));

    std::map<std::string, long> latest;
    // Whatever reads the channel keeps the number of each tag's latest value here.
    struct Mirror {
        std::map<std::string, long> values;
        std::size_t messages = 0;
        bool went_back = false;
        void apply(const std::string& text) {
            ++messages;
            for (const auto& [tag, value] : changes_in(text)) {
                const long n = std::stol(value.get<std::string>().substr(1));
                const auto [it, added] = values.try_emplace(tag, n);
                if (!added && n <= it->second) went_back = true;
                it->second = n;
            }
        }
        bool reach(WsClient& ws, const std::map<std::string, long>& target) {
            while (values != target) {
                const auto text = ws.read();
                if (!text) return false;
                apply(*text);
            }
            return true;
        }
    } slow_seen, reading_seen;

    std::atomic<bool> published{false};
    bool reading_caught_up = false;
    std::thread reader([&] {
        while (!published) {
            const auto text = reading.read();
            if (!text) return;
            reading_seen.apply(*text);
        }
        reading_caught_up = reading_seen.reach(reading, latest);
    });
    // Over half a second or more, so that many send turns pass while the slow one is stuck.
    const auto t0 = std::chrono::steady_clock::now();
    for (long n = 0; n < kPublishes; ++n) {
        if (n % 200 == 0) std::this_thread::sleep_until(t0 + std::chrono::milliseconds(n / 200));
        const std::string tag = "T" + std::to_string(n % kTags);
        latest[tag] = n;
        viewer.publish(tag, value_of(n));
    }
    published = true;
    reader.join();
    ASSERT_TRUE(reading_caught_up) << "the reading browser did not get the latest values";
    EXPECT_EQ(viewer.client_count(), 2u);

    ASSERT_TRUE(slow_seen.reach(slow, latest)) << "the browser that stopped reading lost its connection";
    EXPECT_FALSE(slow_seen.went_back);
    EXPECT_FALSE(reading_seen.went_back);
    // It lost intermediate values instead: far fewer messages than changes.
    EXPECT_LT(slow_seen.messages, static_cast<std::size_t>(kPublishes / 10));
    EXPECT_EQ(viewer.client_count(), 2u);
    // And it stays live: the next change reaches it on its own.
    std::this_thread::sleep_for(TagWebViewerService::SEND_INTERVAL * 2);
    viewer.publish("T0", value_of(kPublishes));
    EXPECT_EQ(slow.read(), R"({"type": "update", "tag": "T0", "value": ")" + value_of(kPublishes) + "\"}");
}

TEST(TagWebViewerService, ABrowserConnectingBeforeAnyValueGetsAnEmptySnapshot) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(Json(), 0, HOST)) << viewer.last_error();
    WsClient browser(viewer.port());
    ASSERT_TRUE(browser.connected());
    EXPECT_EQ(browser.read(), R"({"type": "snapshot", "tags": {}})");
}

TEST(TagWebViewerService, NonFiniteRealsLeaveAsTextEverywhereOtherValuesAsJson) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;
        const char* wire;
    };
    const std::vector<Case> cases = {
        {Json(std::nan("")), R"("nan")"}, {Json(inf), R"("inf")"}, {Json(-inf), R"("-inf")"},
        {Json(1.5), "1.5"},              {Json(2.0), "2.0"},      {Json(true), "true"},
        {Json(false), "false"},          {Json(nullptr), "null"}, {Json(-7), "-7"},
        // Inside lists and maps too: a bare NaN would make the browser's JSON.parse drop the message.
        {Json::array({1, std::nan("")}), R"([1, "nan"])"},
        {Json::object({{"curve", Json::array({-inf, 2.5})}, {"ok", Json::object({{"x", inf}})}}),
         R"({"curve": ["-inf", 2.5], "ok": {"x": "inf"}})"},
        // Text that is not UTF-8 cannot be written as JSON: it travels as its repaired text.
        {Json(std::string("a\xff")), R"("a\ufffd")"},
    };
    TagWebViewerService viewer;
    Json initial = Json::object();
    for (std::size_t i = 0; i < cases.size(); ++i) initial["T" + std::to_string(i)] = cases[i].value;
    ASSERT_TRUE(viewer.start(initial, 0, HOST)) << viewer.last_error();

    std::string expected_tags = "{";
    for (std::size_t i = 0; i < cases.size(); ++i)
        expected_tags += (i ? ", " : "") + std::string("\"T") + std::to_string(i) + "\": " + cases[i].wire;
    expected_tags += "}";
    EXPECT_EQ(web_request(viewer.port(), "/tags").body, expected_tags);

    WsClient browser(viewer.port());
    ASSERT_TRUE(browser.connected());
    EXPECT_EQ(browser.read(), R"({"type": "snapshot", "tags": )" + expected_tags + "}");
    ASSERT_TRUE(test::wait_until([&] { return viewer.client_count() == 1; }));
    for (const auto& c : cases) {
        viewer.publish("X", c.value);
        EXPECT_EQ(browser.read(), std::string(R"({"type": "update", "tag": "X", "value": )") + c.wire + "}")
            << c.wire;
    }
}

TEST(TagWebViewerService, TextFromABrowserGetsNoReplyAndTheConnectionStays) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(Json::object(), 0, HOST)) << viewer.last_error();
    WsClient browser(viewer.port());
    ASSERT_TRUE(browser.connected());
    ASSERT_TRUE(browser.read().has_value());
    ASSERT_TRUE(browser.send(R"({"type": "write", "tag": "A", "value": 1})"));
    ASSERT_TRUE(browser.send("not json"));
    ASSERT_TRUE(test::wait_until([&] { return viewer.client_count() == 1; }));
    viewer.publish("A", 5);
    // The next message is the update: nothing was answered, and nothing was written.
    EXPECT_EQ(browser.read(), R"({"type": "update", "tag": "A", "value": 5})");
    EXPECT_EQ(web_request(viewer.port(), "/tags").body, R"({"A": 5})");
}

TEST(TagWebViewerService, ABrowserThatDropsLeavesTheClientSetAndTheOthersStillReceive) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(Json::object(), 0, HOST)) << viewer.last_error();
    WsClient a(viewer.port()), b(viewer.port()), c(viewer.port());
    for (auto* w : {&a, &b, &c}) ASSERT_TRUE(w->read().has_value());
    ASSERT_TRUE(test::wait_until([&] { return viewer.client_count() == 3; }));

    b.drop();
    viewer.publish("A", 1);
    EXPECT_EQ(a.read(), R"({"type": "update", "tag": "A", "value": 1})");
    EXPECT_EQ(c.read(), R"({"type": "update", "tag": "A", "value": 1})");
    EXPECT_TRUE(test::wait_until([&] { return viewer.client_count() == 2; }));
    viewer.publish("A", 2);
    EXPECT_EQ(a.read(), R"({"type": "update", "tag": "A", "value": 2})");
}

TEST(TagWebViewerService, APortInUseFailsWithTheReasonAndAWarning) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor other(io, {boost::asio::ip::make_address(HOST), 0});
    const int taken = other.local_endpoint().port();

    test::LogCapture log;
    TagWebViewerService viewer;
    EXPECT_FALSE(viewer.start(json_loads(R"({"A": 1})"), taken, HOST));
    const std::string reason = "could not start on 127.0.0.1:" + std::to_string(taken) + " (port already in use?)";
    EXPECT_EQ(viewer.last_error(), reason);
    EXPECT_FALSE(viewer.is_running());
    EXPECT_TRUE(viewer_thread_gone());
    EXPECT_NE(log.text().find("WARNING  [velquor.comms.TagWebViewerService] start failed: " + reason),
              std::string::npos)
        << log.text();

    viewer.stop();  // after a failed start: nothing to do
    EXPECT_EQ(viewer.last_error(), reason);
    // A later start may try again; success clears the reason.
    ASSERT_TRUE(viewer.start(Json::object(), 0, HOST));
    EXPECT_EQ(viewer.last_error(), "");
}

TEST(TagWebViewerService, RejectsBadArgumentsWithAClearReason) {
    struct Case {
        Json values;
        int port;
        std::string host;
        Json screens;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {Json::object(), 70000, HOST, Json(), "port must be 0-65535, got 70000"},
        {Json::object(), -1, HOST, Json(), "port must be 0-65535, got -1"},
        {Json::array(), 0, HOST, Json(), "the initial values must be a map of tag name to value"},
        {Json::object(), 0, HOST, Json::array(), "the screens must be a map of screen id to screen"},
        {Json::object(), 0, "not-an-address", Json(), "could not start on not-an-address:0 (port already in use?)"},
    };
    TagWebViewerService viewer;
    for (const auto& c : cases) {
        EXPECT_FALSE(viewer.start(c.values, c.port, c.host, c.screens)) << c.reason;
        EXPECT_EQ(viewer.last_error(), c.reason);
        EXPECT_FALSE(viewer.is_running());
    }
}

TEST(TagWebViewerService, StopJoinsTheThreadClosesBrowsersAndEmptiesTheState) {
    TagWebViewerService viewer;
    viewer.stop();  // stopped already: nothing happens
    ASSERT_TRUE(viewer.start(json_loads(R"({"A": 1})"), 0, HOST, screens_fixture())) << viewer.last_error();
    const auto port = viewer.port();
    EXPECT_TRUE(test::wait_until(viewer_thread_alive));
    WsClient browser(port);
    ASSERT_TRUE(browser.read().has_value());

    viewer.stop();
    EXPECT_FALSE(viewer.is_running());
    EXPECT_TRUE(viewer_thread_gone());
    EXPECT_EQ(viewer.port(), 0);
    EXPECT_EQ(viewer.client_count(), 0u);
    EXPECT_FALSE(browser.read().has_value());       // the connection ended
    EXPECT_EQ(web_request(port, "/tags").status, 0);  // nothing listens

    // Published while stopped: kept for nobody, since the next start brings its own values.
    viewer.publish("Stale", 9);
    ASSERT_TRUE(viewer.start(json_loads(R"({"B": 2})"), port, HOST)) << viewer.last_error();
    EXPECT_EQ(viewer.port(), port);  // the same port binds again at once
    EXPECT_EQ(web_request(port, "/tags").body, R"({"B": 2})");
    EXPECT_EQ(web_request(port, "/screens").body, "{}");
}

TEST(TagWebViewerService, StartWhileRunningRestartsAndBrowsersGetTheNewSnapshot) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"A": 1})"), 0, HOST)) << viewer.last_error();
    const auto port = viewer.port();
    WsClient before(port);
    ASSERT_TRUE(before.read().has_value());

    ASSERT_TRUE(viewer.start(json_loads(R"({"A": 7})"), port, HOST)) << viewer.last_error();
    EXPECT_FALSE(before.read().has_value());
    WsClient after(port);
    EXPECT_EQ(after.read(), R"({"type": "snapshot", "tags": {"A": 7}})");
}

TEST(TagWebViewerService, TheDestructorStopsARunningServer) {
    std::uint16_t port = 0;
    {
        TagWebViewerService viewer;
        ASSERT_TRUE(viewer.start(Json::object(), 0, HOST)) << viewer.last_error();
        port = viewer.port();
    }
    EXPECT_TRUE(viewer_thread_gone());
    EXPECT_EQ(web_request(port, "/").status, 0);
}

std::string this_host_name() {
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

TEST(TagWebViewerService, AnswersOnlyHostsThatNameThisMachine) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(Json::object(), 0, HOST)) << viewer.last_error();
    const std::string p = ":" + std::to_string(viewer.port());
    const struct {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1" + p, 200},
        {"localhost" + p, 200},
        {"LocalHost", 200},
        {"[::1]" + p, 200},
        {"192.168.10.20:8642", 200},  // how a panel on the network names the machine
        {this_host_name() + p, 200},
        {"evil.example" + p, 403},  // a rebound DNS name
        {"evil.example", 403},
        {"127.0.0.1.evil.example" + p, 403},
        {"localhost.evil.example" + p, 403},
        {"", 403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web_request(viewer.port(), "/tags", "GET", c.host).status, c.status) << c.host;
        if (!c.host.empty()) {
            EXPECT_EQ(WsClient(viewer.port(), "/ws", c.host).connected(), c.status == 200) << c.host;
        }
    }
}

TEST(TagWebViewerService, TakesWebSocketsOnlyFromItsOwnPageOrWithoutAnOrigin) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"A": 1})"), 0, HOST)) << viewer.last_error();
    const std::string port = std::to_string(viewer.port());
    const struct {
        std::string host;
        std::string origin;
        bool taken;
    } cases[] = {
        {"", "", true},  // a panel or a tool: no Origin
        {"", "http://127.0.0.1:" + port, true},
        {"localhost:" + port, "http://LOCALHOST:" + port, true},
        {"", "http://evil.example", false},
        {"", "http://evil.example:" + port, false},
        {"", "http://127.0.0.1:9", false},  // another program's page on this machine
        {"", "https://127.0.0.1:" + port, false},
        {"", "null", false},
        {"localhost:" + port, "http://127.0.0.1:" + port, false},
    };
    for (const auto& c : cases) {
        WsClient ws(viewer.port(), "/ws", c.host, c.origin);
        EXPECT_EQ(ws.connected(), c.taken) << c.origin << " with host " << c.host;
        if (c.taken) {
            EXPECT_EQ(ws.read(), R"({"type": "snapshot", "tags": {"A": 1}})");
        }
    }
}

TEST(TagWebViewerService, AnOversizedTrailerEndsOnlyItsOwnConnection) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(Json::object(), 0, HOST)) << viewer.last_error();
    WsClient ws(viewer.port());
    ASSERT_TRUE(ws.read().has_value());
    test::RawConnection hostile(viewer.port());
    hostile.send(test::oversized_trailer_request("/tags", 70000));
    // No route takes a body: the POST is answered on its header, and its trailer is never read.
    EXPECT_EQ(test::raw_status(hostile.read_reply()), 405);

    viewer.publish("A", 2);
    EXPECT_EQ(ws.read(), R"({"type": "update", "tag": "A", "value": 2})");
    EXPECT_EQ(web_request(viewer.port(), "/tags").body, R"({"A": 2})");
}

// A WebSocket handshake as a browser sends it, answered raw so that its status can be read.
std::string raw_handshake(std::uint16_t port, const std::string& origin_line,
                          const std::string& key_lines = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n") {
    test::RawConnection c(port);
    c.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key_lines +
           "Sec-WebSocket-Version: 13\r\n" +
           origin_line + "\r\n");
    std::string reply = c.read_reply();
    if (test::raw_status(reply) == 403) {
        c.read_reply(std::chrono::milliseconds(2000));
        if (!c.closed_by_peer()) reply += "\n(still open)";
    }
    return reply;
}

TEST(TagWebViewerService, ARefusedHandshakeIsAnswered403AndClosed) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(Json::object(), 0, HOST)) << viewer.last_error();
    const std::string refused = raw_handshake(viewer.port(), "Origin: http://evil.example\r\n");
    EXPECT_EQ(test::raw_status(refused), 403) << refused;
    EXPECT_EQ(refused.find("(still open)"), std::string::npos);
    EXPECT_EQ(test::raw_status(raw_handshake(viewer.port(), "")), 101);
}

// The key must be the base64 text of 16 bytes; a handshake with any other is answered 400, and
// the viewer goes on taking browsers.
TEST(TagWebViewerService, AHandshakeWithAnInvalidKeyIsAnswered400) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(Json::object(), 0, HOST)) << viewer.last_error();
    const std::string key = "Sec-WebSocket-Key: ";
    const std::vector<std::pair<std::string, int>> cases = {
        {key + "dGhlIHNhbXBsZSBub25jZQ==\r\n", 101},
        {key + "AAAAAAAAAAAAAAAAAAAAAA==\r\n", 101},
        {"", 400},
        {key + "\r\n", 400},
        {key + "abc\r\n", 400},
        {key + "dGhlIHNhbXBsZSBub25jZQ\r\n", 400},             // no padding
        {key + "AAAAAAAAAAAAAAAAAAAAAAA=\r\n", 400},           // 17 bytes
        {key + "dGhlIHNhbXBsZSBub25jZQ==dGhl\r\n", 400},        // longer
        {key + "dGhlIHNhbXBsZSBub25jZ*==\r\n", 400},            // not of the alphabet
        {key + "dGhlIHNhbXBsZSBub25jZQ==\r\n" + key + "AAAAAAAAAAAAAAAAAAAAAA==\r\n", 400},  // two keys
    };
    for (const auto& [lines, status] : cases) {
        const std::string reply = raw_handshake(viewer.port(), "", lines);
        EXPECT_EQ(test::raw_status(reply), status) << lines << reply;
    }
    WsClient ws(viewer.port());
    EXPECT_TRUE(ws.connected());
}

TEST(TagWebViewerService, EveryAnswerForbidsSniffingCachingAndFraming) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(Json::object(), 0, HOST)) << viewer.last_error();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(viewer.port()) + "\r\n";
    for (const std::string& request : {"GET / HTTP/1.1\r\n" + host, "GET /tags HTTP/1.1\r\n" + host,
                                       "GET /screens HTTP/1.1\r\n" + host, "GET /nothing HTTP/1.1\r\n" + host,
                                       "POST /tags HTTP/1.1\r\nContent-Length: 0\r\n" + host,
                                       std::string("GET /tags HTTP/1.1\r\nHost: evil.example\r\n")}) {
        test::RawConnection c(viewer.port());
        c.send(request + "Connection: close\r\n\r\n");
        const std::string reply = c.read_reply();
        const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
        EXPECT_NE(test::raw_status(reply), 0) << request;
        for (const char* line : {"\r\nX-Content-Type-Options: nosniff", "\r\nCache-Control: no-store",
                                 "\r\nContent-Security-Policy: frame-ancestors 'none'"})
            EXPECT_NE(head.find(line), std::string::npos) << request << " lacks " << line + 2 << "\n" << head;
    }
}

// Thirty-two sockets of two hosts hold every place. The one open longest reads all it is sent and
// only answers pings; the others never read, so the large value stalls them. Each new browser
// takes the place of a stalled one: the reader, though silent longest, is kept.
TEST(TagWebViewerService, AtTheCapAStalledBrowserGivesWayAndOneThatKeepsUpStays) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"A": 1})"), 0, HOST)) << viewer.last_error();
    auto reader = std::make_unique<WsClient>(viewer.port(), "/ws", "", "", "127.0.0.10");
    ASSERT_TRUE(reader->connected());
    EXPECT_EQ(reader->read(), R"({"type": "snapshot", "tags": {"A": 1}})");
    std::vector<std::unique_ptr<test::DribblingWebSocket>> unread;
    for (std::size_t i = 1; i < TagWebViewerService::MAX_CLIENTS; ++i) {
        const std::string machine = "127.0.0." + std::to_string(10 + i / protocols::HTTP_MAX_CONNECTIONS_PER_PEER);
        unread.push_back(std::make_unique<test::DribblingWebSocket>(viewer.port(), machine.c_str()));
        ASSERT_TRUE(unread.back()->open()) << i;
    }
    ASSERT_TRUE(test::wait_until([&] { return viewer.client_count() == TagWebViewerService::MAX_CLIENTS; }));
    const std::string big(12u << 20, 'v');
    viewer.publish("A", big);
    const auto update = reader->read();
    ASSERT_TRUE(update.has_value());
    EXPECT_GT(update->size(), big.size()) << "the reader takes the whole value";
    viewer.publish("A", 2);
    EXPECT_EQ(reader->read(), R"({"type": "update", "tag": "A", "value": 2})");
    // Past the grace a frame not taken marks its socket stalled.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::vector<std::unique_ptr<WsClient>> browsers;
    for (std::size_t round = 0; round < 3; ++round) {
        browsers.push_back(std::make_unique<WsClient>(viewer.port(), "/ws", "", "", "127.0.0.12"));
        ASSERT_TRUE(browsers.back()->connected()) << round;
        EXPECT_EQ(browsers.back()->read(), R"({"type": "snapshot", "tags": {"A": 2}})") << round;
        EXPECT_EQ(viewer.client_count(), TagWebViewerService::MAX_CLIENTS);
    }
    viewer.publish("A", 3);
    EXPECT_EQ(reader->read(), R"({"type": "update", "tag": "A", "value": 3})") << "the one that keeps up was kept";
    for (auto& b : browsers) EXPECT_EQ(b->read(), R"({"type": "update", "tag": "A", "value": 3})");
    EXPECT_EQ(web_request(viewer.port(), "/tags").body, R"({"A": 3})") << "the page and the values stay served";
}

TEST(TagWebViewerService, AnOversizedMessageFromABrowserEndsOnlyItsConnection) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(Json::object(), 0, HOST)) << viewer.last_error();
    WsClient polite(viewer.port()), flooding(viewer.port());
    ASSERT_TRUE(polite.read().has_value());
    ASSERT_TRUE(flooding.read().has_value());
    ASSERT_TRUE(polite.send(std::string(TagWebViewerService::MAX_INCOMING_FRAME, 'a')));
    ASSERT_TRUE(flooding.send(std::string(TagWebViewerService::MAX_INCOMING_FRAME + 1, 'a')));
    // The server closes with "message too big"; the connection ends once the browser answers.
    EXPECT_EQ(flooding.read(), std::nullopt);
    ASSERT_TRUE(test::wait_until([&] { return viewer.client_count() == 1; }));
    viewer.publish("A", 2);
    EXPECT_EQ(polite.read(), R"({"type": "update", "tag": "A", "value": 2})");
}

}  // namespace
}  // namespace velquor

namespace velquor {
namespace {

// One host holding 300 idle connections gets its limit of them and no more; a browser on another
// address is served all the while.
TEST(TagWebViewerService, ABrowserIsServedWhileAnotherAddressHoldsThreeHundredIdleConnections) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"Speed": 1})"), 0, HOST, screens_fixture())) << viewer.last_error();
    test::SilentPeer flood(viewer.port(), 300);
    ASSERT_EQ(flood.connected(), 300u);
    EXPECT_TRUE(test::wait_until([&] { return flood.still_open() == protocols::HTTP_MAX_CONNECTIONS_PER_PEER; }))
        << flood.still_open();
    for (int i = 0; i < 3; ++i) {
        const auto page = web_request(viewer.port(), "/");
        EXPECT_EQ(page.status, 200) << i;
    }
    EXPECT_EQ(web_request(viewer.port(), "/tags").body, R"({"Speed": 1})");
    EXPECT_EQ(flood.still_open(), protocols::HTTP_MAX_CONNECTIONS_PER_PEER);
}

// One local program holding its address's limit of silent connections (127.0.0.1 is every local
// client): the page, the values and a browser on the same address are still served.
TEST(TagWebViewerService, ALocalProgramHoldingItsLimitDoesNotLockOtherLocalClientsOut) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"Speed": 1})"), 0, HOST)) << viewer.last_error();
    test::SilentPeer local(viewer.port(), protocols::HTTP_MAX_CONNECTIONS_PER_PEER, "127.0.0.1");
    ASSERT_EQ(local.connected(), protocols::HTTP_MAX_CONNECTIONS_PER_PEER);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them taken
    for (int i = 0; i < 5; ++i) {
        test::RawConnection get(viewer.port());
        get.send("GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const std::string reply = get.read_reply();
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), R"({"Speed": 1})") << i;
        // Its place is free once the server has closed it (a client that comes sooner would take
        // the place of another).
        EXPECT_TRUE(test::wait_until([&] { return get.closed_now(); })) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    WsClient browser(viewer.port());
    ASSERT_TRUE(browser.connected());
    EXPECT_EQ(browser.read(), R"({"type": "snapshot", "tags": {"Speed": 1}})");
    // The first request took the place of the longest idle; each one ends its connection, which
    // leaves the place for the next.
    EXPECT_EQ(local.still_open(), protocols::HTTP_MAX_CONNECTIONS_PER_PEER - 1);
}

// One local program holding its address's limit with POSTs whose body trickles in and WebSockets
// that dribble a frame a byte at a time: while they go on, every other local client is served
// within a bound far below any deadline that would free a place on its own.
TEST(TagWebViewerService, SlowAndDribblingClientsOfOneAddressDoNotKeepAFreshClientOut) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"Speed": 1})"), 0, HOST)) << viewer.last_error();
    const std::size_t limit = protocols::HTTP_MAX_CONNECTIONS_PER_PEER;
    // No route takes a body: a POST is answered on its header, before its body trickles in.
    std::vector<std::unique_ptr<test::RawConnection>> posts;
    for (std::size_t i = 0; i < limit; ++i) {
        posts.push_back(std::make_unique<test::RawConnection>(viewer.port()));
        posts.back()->send("POST /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nx");
        EXPECT_EQ(test::raw_status(posts.back()->read_reply(std::chrono::milliseconds(3000))), 405) << i;
    }
    std::vector<std::unique_ptr<test::DribblingWebSocket>> sockets;
    for (std::size_t i = 0; i < limit; ++i) {
        sockets.push_back(std::make_unique<test::DribblingWebSocket>(viewer.port()));
        ASSERT_TRUE(sockets.back()->open()) << i;
    }
    ASSERT_TRUE(test::wait_until([&] { return viewer.client_count() == limit; }));
    std::atomic<bool> done{false};
    std::thread dribbler([&] {
        while (!done) {
            for (auto& w : sockets) w->dribble();
            for (auto& p : posts) p->send("x");
            for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // A message begun and not finished marks a socket stalled after a short grace.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::vector<std::unique_ptr<WsClient>> browsers;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(web_request(viewer.port(), "/tags").body, R"({"Speed": 1})") << round;
        browsers.push_back(std::make_unique<WsClient>(viewer.port()));
        EXPECT_EQ(browsers.back()->read(), R"({"type": "snapshot", "tags": {"Speed": 1}})") << round;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4))
            << "round " << round << ": a fresh client waited for a slow one";
    }
    done = true;
    dribbler.join();
    viewer.publish("Speed", 2);
    for (auto& b : browsers) EXPECT_EQ(b->read(), R"({"type": "update", "tag": "Speed", "value": 2})");
    std::size_t gone = 0;
    for (auto& w : sockets) gone += w->closed_now() ? 1 : 0;
    EXPECT_GE(gone, 5u) << "the dribbling sockets made room";
}

// A viewer that only receives (and answers pings) while a local program cycles 16 WebSockets of
// the same address, each pinging on its own and reconnecting when dropped: the viewer, open
// longest, stays connected all along; the newest give way, and a fresh client is still served.
TEST(TagWebViewerService, AViewerThatOnlyReceivesStaysWhileALocalProgramCyclesPingingWebSockets) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"Speed": 1})"), 0, HOST)) << viewer.last_error();
    WsClient watcher(viewer.port());
    ASSERT_EQ(watcher.read(), R"({"type": "snapshot", "tags": {"Speed": 1}})");
    std::atomic<bool> done{false};
    std::atomic<int> watcher_closed{0}, reconnects{0};
    std::atomic<long> watcher_messages{0};
    std::thread watching([&] {
        while (!done) {
            if (watcher.read()) ++watcher_messages;
            else if (!done) return void(++watcher_closed);
        }
    });
    std::vector<std::thread> program;
    for (std::size_t i = 0; i < protocols::HTTP_MAX_CONNECTIONS_PER_PEER; ++i)
        program.emplace_back([&] {
            while (!done) {
                WsClient ws(viewer.port());
                if (!ws.connected()) continue;
                for (int n = 0; !done; ++n) {
                    if (n % 4 == 0 && !ws.ping()) break;
                    if (!ws.read()) break;
                }
                if (!done) ++reconnects;
            }
        });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    int round = 0;
    for (int value = 2; std::chrono::steady_clock::now() < end; ++value) {
        viewer.publish("Speed", value);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (value % 10 == 0) {
            // While the program's sockets all wait for their first frame nobody can give way, so
            // a fresh client may be turned away for a moment: served within the bound is the rule.
            const auto t0 = std::chrono::steady_clock::now();
            const auto within = [&] { return std::chrono::steady_clock::now() - t0 < std::chrono::seconds(4); };
            int status = 0;
            while ((status = web_request(viewer.port(), "/tags").status) != 200 && within()) {
            }
            EXPECT_EQ(status, 200) << round;
            bool snapshot = false;
            while (!snapshot && within()) {
                WsClient fresh(viewer.port());
                const auto first = fresh.read();
                snapshot = first && first->find(R"("type": "snapshot")") != std::string::npos;
            }
            EXPECT_TRUE(snapshot) << round;
            EXPECT_TRUE(within()) << "round " << round << ": a fresh client waited";
            ++round;
        }
    }
    done = true;
    viewer.publish("Speed", 0);  // ends the reads that wait
    watching.join();
    for (auto& t : program) t.join();
    EXPECT_EQ(watcher_closed, 0) << "the viewer open longest was closed";
    EXPECT_GT(watcher_messages, 40);
    EXPECT_GT(reconnects, 0) << "the program's sockets did cycle";
    EXPECT_GE(round, 4);
}


// A local program that keeps slow connections of every kind open and reopens each as soon as it is
// cut: headers sent in part, bodies that trickle, keep-alive connections that ask once and stay
// silent, and WebSockets that dribble a frame. However fast places change hands, a fresh client
// that asks at once is served its answer, and a fresh browser its first message, every time and
// within the bound.
TEST(TagWebViewerService, AFreshClientIsServedWhileALocalProgramReopensItsSlowConnectionsAsSoonAsTheyAreCut) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(json_loads(R"({"Speed": 1})"), 0, HOST)) << viewer.last_error();
    const std::uint16_t port = viewer.port();
    test::ReconnectingSlowProgram program(port,
                                          {{"GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ", true},
                                           {"POST /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nx", true},
                                           {"GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
                                           {"/ws", false, true}},
                                          6 * protocols::HTTP_MAX_CONNECTIONS_PER_PEER);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int tried = 0;
    std::vector<std::string> failed;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    while (std::chrono::steady_clock::now() < end) {
        ++tried;
        const auto t0 = std::chrono::steady_clock::now();
        test::RawConnection get(port);
        get.send("GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const std::string reply = get.read_reply(std::chrono::seconds(3));
        if (test::raw_status(reply) != 200 || reply.find(R"({"Speed": 1})") == std::string::npos)
            failed.push_back("GET /tags: \"" + reply.substr(0, 40) + "\"");
        const auto t1 = std::chrono::steady_clock::now();
        WsClient browser(port);
        const auto first = browser.read();
        if (!first || first->find(R"("type": "snapshot")") == std::string::npos)
            failed.push_back(std::string("WebSocket: ") + (browser.connected() ? "no first message" : "no handshake"));
        const auto t2 = std::chrono::steady_clock::now();
        if (t1 - t0 > std::chrono::seconds(3) || t2 - t1 > std::chrono::seconds(3)) failed.push_back("served late");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const long cycled = program.reopened();
    program.stop();
    std::string told;
    for (const auto& f : failed) told += f + "\n";
    EXPECT_TRUE(failed.empty()) << failed.size() << " failures in " << tried << " tries of each kind:\n" << told;
    EXPECT_GT(cycled, 200) << "the program's connections did change hands";
    EXPECT_GE(tried, 10);
}

// This process's resident memory now, in MiB.
std::size_t resident_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) / 1024;
    return 0;
}

// Two texts of 20 MiB: a tag list or a snapshot holds 40 MiB until it is written, one fits in the
// browsers' part of the clients' share, and beside it not even one of its texts does, however the
// changes are merged.
constexpr std::size_t LONG_TEXT = std::size_t{20} << 20, LONG_TAGS = 2;

Json long_texts(char first) {
    Json values = Json::object();
    for (std::size_t k = 0; k < LONG_TAGS; ++k)
        values["T" + std::to_string(k)] = std::string(LONG_TEXT, static_cast<char>(first + k % 26));
    return values;
}

std::string upgrade_request() {
    return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A client that asks for the long tag list, or opens the live channel and is sent its snapshot, and
// takes nothing of it (a tablet suspended with a small receive buffer), or takes it a few bytes at a
// time (a program that reads slowly), holds the room, and a browser that then needs room is served
// all the same, within moments: every way a browser needs room (a tag list, a snapshot, the next
// message of one connected) beside each kind of client that holds room and will not finish with it.
// That client is closed; the texts stay in their bound meanwhile.
TEST(TagWebViewerService, ClientsThatTakeNothingOfTheirLongTextsGiveTheirRoomToEveryBrowserThatNeedsIt) {
    enum class Needs { TagList, Snapshot, NextMessage };
    struct Holder {
        const char* name;
        bool websocket;
        bool reads_slowly;  // 4 KiB every 100 ms: hours for its texts
        const char* told;
    };
    const Holder holders[] = {
        {"a tag list not taken", false, false, "Clients that took nothing of their tag values for 1000 ms closed, to make room for browsers"},
        {"a snapshot not taken", true, false, "Clients that took nothing of their tag values for 1000 ms closed, to make room for browsers"},
        {"a tag list taken slowly", false, true,
         "Clients that took their tag values too slowly to finish them within 3000 ms closed, to make room for browsers"},
        {"a snapshot taken slowly", true, true,
         "Clients that took their tag values too slowly to finish them within 3000 ms closed, to make room for browsers"},
    };
    const std::pair<const char*, Needs> needs[] = {
        {"a tag list", Needs::TagList}, {"a snapshot", Needs::Snapshot}, {"a connected browser's next message", Needs::NextMessage}};
    for (const auto& holder_kind : holders)
      for (const auto& [needs_name, needs_kind] : needs) {
        SCOPED_TRACE(std::string(needs_name) + " beside " + holder_kind.name);
        const struct {
            bool holder_is_websocket;
            Needs needs;
        } row{holder_kind.websocket, needs_kind};
        test::LogCapture log;
        TagWebViewerService viewer;
        ASSERT_TRUE(viewer.start(long_texts('a'), 0, HOST)) << viewer.last_error();
        std::optional<WsClient> reading;
        if (row.needs == Needs::NextMessage) {
            reading.emplace(viewer.port());
            ASSERT_TRUE(reading->read().has_value());
        }
        const std::size_t before_mb = resident_mb();
        const std::size_t others_before = other_text_bytes();
        test::RawConnection holder(viewer.port(), nullptr, 4096);
        ASSERT_TRUE(holder.send(row.holder_is_websocket ? upgrade_request()
                                                        : std::string("GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
        ASSERT_TRUE(test::wait_until([&] { return client_text_bytes() >= LONG_TEXT * LONG_TAGS; }, std::chrono::seconds(10)))
            << client_text_bytes();
        std::atomic<bool> done{false};
        std::atomic<std::size_t> taken{0};
        std::jthread slow;
        if (holder_kind.reads_slowly)
            slow = std::jthread([&] {
                while (!done) {
                    taken += holder.take(4096, std::chrono::milliseconds(100));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
        // It has taken nothing, or taken too little, for longer than a client that reads ever does.
        std::this_thread::sleep_for(TagWebViewerService::UNREAD_GRACE + std::chrono::milliseconds(300));
        EXPECT_FALSE(holder.gone_unread()) << "closed before anyone needed its room";
        // None of it is the logic's, and the part holds it.
        EXPECT_LE(other_text_bytes(), others_before + 2 * TEXT_BYTES_BATCH) << others_before;
        EXPECT_LE(client_text_bytes(), TagWebViewerService::BROWSER_TEXT_SHARE);

        const auto t0 = std::chrono::steady_clock::now();
        std::string got;
        if (row.needs == Needs::TagList) {
            const auto reply = web_request(viewer.port(), "/tags");
            EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 200);
            got = reply.body;
            EXPECT_GT(got.size(), LONG_TEXT * LONG_TAGS);
            EXPECT_EQ(got.rfind(R"({"T0": "aaa)", 0), 0u) << got.substr(0, 80);
        } else if (row.needs == Needs::Snapshot) {
            WsClient browser(viewer.port());
            got = browser.read().value_or("none");
            EXPECT_EQ(got.rfind(R"({"type": "snapshot", "tags": {"T0": "aaa)", 0), 0u) << got.substr(0, 80);
            EXPECT_GT(got.size(), LONG_TEXT * LONG_TAGS);
        } else {
            const Json changed = long_texts('A');
            for (const auto& [name, value] : changed.items()) viewer.publish(name, value);
            std::size_t seen = 0;
            while (seen < LONG_TAGS) {
                const auto message = reading->read();
                if (!message) break;
                for (const auto& [tag, value] : changes_in(*message))
                    if (value == changed[tag]) ++seen;
            }
            EXPECT_EQ(seen, LONG_TAGS) << "the browser did not get the new values";
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "served late";
        EXPECT_TRUE(test::wait_until([&] { return holder.gone_unread(); }, std::chrono::seconds(3)))
            << "the client that does not finish kept its connection";
        done = true;
        if (slow.joinable()) slow.join();
        if (holder_kind.reads_slowly) {
            EXPECT_GT(taken.load(), 0u) << "the slow holder took nothing: no case";
        }
        EXPECT_LE(resident_mb(), before_mb + (MAX_LIVE_TEXT_BYTES >> 20) + 64) << "before the holder: " << before_mb;
        // One line tells the cut. A client that takes nothing also takes its bytes too slowly to
        // finish them: where the kernel took its receive buffer's worth inside the pace window, the
        // slow rule may reach it a tick before the rule for clients that took nothing.
        const char* slow_told =
            "Clients that took their tag values too slowly to finish them within 3000 ms closed, to make room for browsers";
        const auto told = log.count("velquor.comms.TagWebViewerService", "WARNING", holder_kind.told);
        if (holder_kind.reads_slowly)
            EXPECT_EQ(told, 1) << log.text();
        else
            EXPECT_EQ(told + log.count("velquor.comms.TagWebViewerService", "WARNING", slow_told), 1) << log.text();
        viewer.stop();
    }
}

// Newcomers that do not read, one after another, each holding the room until it is seen not to
// read: a browser connected and reading gets its next message at the first room that frees, not
// behind all of them (it has shown that it reads; a newcomer has not yet).
TEST(TagWebViewerService, ABrowserThatReadsGetsTheFirstRoomThatFreesBeforeNewcomersThatMayNotRead) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(long_texts('a'), 0, HOST)) << viewer.last_error();
    WsClient reading(viewer.port());
    ASSERT_TRUE(reading.read().has_value());
    // One holds the room, three wait for it: each would hold it for the grace in turn.
    std::vector<std::unique_ptr<test::RawConnection>> newcomers;
    for (int i = 0; i < 4; ++i) {
        newcomers.push_back(std::make_unique<test::RawConnection>(viewer.port(), nullptr, 4096));
        ASSERT_TRUE(newcomers.back()->send(upgrade_request()));
        if (i == 0) {
            ASSERT_TRUE(test::wait_until([&] { return client_text_bytes() >= LONG_TEXT * LONG_TAGS; }, std::chrono::seconds(10)));
        }
    }
    ASSERT_TRUE(test::wait_until([&] { return viewer.client_count() == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Json changed = long_texts('A');
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& [name, value] : changed.items()) viewer.publish(name, value);
    std::size_t seen = 0;
    while (seen < LONG_TAGS) {
        const auto message = reading.read();
        if (!message) break;
        for (const auto& [tag, value] : changes_in(*message))
            if (value == changed[tag]) ++seen;
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(seen, LONG_TAGS);
    // The first newcomer goes after the grace; behind all four it would be four times that.
    EXPECT_LT(took, TagWebViewerService::UNREAD_GRACE * 5 / 2)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A stop while a browser was left behind for want of room, and clients waited for it: the next
// start serves its first tag list at once, as any start does.
TEST(TagWebViewerService, AStopWhileBrowsersWaitForRoomLeavesNoWaitToTheNextStart) {
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(long_texts('a'), 0, HOST)) << viewer.last_error();
    WsClient reading(viewer.port());
    ASSERT_TRUE(reading.read().has_value());
    test::RawConnection holder(viewer.port(), nullptr, 4096);
    ASSERT_TRUE(holder.send(upgrade_request()));
    ASSERT_TRUE(test::wait_until([&] { return client_text_bytes() >= LONG_TEXT * LONG_TAGS; }, std::chrono::seconds(10)));
    // Within the holder's grace: the browser's next message and a newcomer wait.
    const Json changed = long_texts('A');
    for (const auto& [name, value] : changed.items()) viewer.publish(name, value);
    test::RawConnection waiting(viewer.port());
    ASSERT_TRUE(waiting.send("GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    viewer.stop();

    ASSERT_TRUE(viewer.start(Json{{"Level", 7}}, 0, HOST)) << viewer.last_error();
    const auto t0 = std::chrono::steady_clock::now();
    const auto reply = web_request(viewer.port(), "/tags");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"Level": 7})");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

// A client that takes its long tag list at a pace that finishes it within moments keeps its room
// (one that keeps up is never cut, though browsers wait meanwhile): a tag list and a snapshot asked
// for meanwhile wait for it and are served once it is done, long before their longest wait.
TEST(TagWebViewerService, AClientThatKeepsUpWithItsLongTextsKeepsItsRoomAndThoseWaitingForItAreServedWhenItIsDone) {
    test::LogCapture log;
    TagWebViewerService viewer;
    ASSERT_TRUE(viewer.start(long_texts('a'), 0, HOST)) << viewer.last_error();
    test::RawConnection reader(viewer.port(), nullptr, 65536);
    ASSERT_TRUE(reader.send("GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(test::wait_until([&] { return client_text_bytes() >= LONG_TEXT * LONG_TAGS; }, std::chrono::seconds(10)));
    // 256 KiB every 10 ms at most: under two seconds for the whole answer, about three on a loaded
    // machine; never a pace at which the rest would take longer than SLOW_FINISH.
    std::atomic<std::size_t> taken{0};
    std::jthread steady([&] {
        const auto begin = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(30)) {
            std::size_t round = 0;
            while (round < 256 * 1024) {
                const std::size_t n = reader.take(256 * 1024 - round, std::chrono::milliseconds(1000));
                if (n == 0) break;
                round += n;
            }
            taken += round;
            if (round < 256 * 1024) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::string tags;
    std::jthread asker([&] {
        test::RawConnection probe(viewer.port());
        probe.send("GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        tags = probe.read_reply(std::chrono::seconds(15));
    });
    const auto t1 = std::chrono::steady_clock::now();
    WsClient browser(viewer.port());
    ASSERT_TRUE(browser.connected());
    const auto snapshot = browser.read(std::chrono::seconds(15));
    const auto served_after = std::chrono::steady_clock::now() - t1;
    ASSERT_TRUE(snapshot.has_value()) << "closed " << browser.close_code() << " " << browser.close_reason();
    EXPECT_EQ(snapshot->rfind(R"({"type": "snapshot", "tags": {"T0": "aaa)", 0), 0u) << snapshot->substr(0, 80);
    EXPECT_LT(served_after, TagWebViewerService::ROOM_WAIT - std::chrono::milliseconds(500));
    asker.join();
    steady.join();
    EXPECT_EQ(test::raw_status(tags), 200) << tags.substr(0, 300);
    EXPECT_GT(tags.size(), LONG_TEXT * LONG_TAGS);
    // A reset would have cut it short of its answer.
    EXPECT_GT(taken.load(), LONG_TEXT * LONG_TAGS) << "the reader was cut";
    EXPECT_EQ(log.count("velquor.comms.TagWebViewerService", "WARNING", "too slowly"), 0) << log.text();
    EXPECT_EQ(log.count("velquor.comms.TagWebViewerService", "WARNING", "took nothing"), 0) << log.text();
    EXPECT_EQ(log.count("velquor.comms.TagWebViewerService", "WARNING", "refused"), 0) << log.text();
}

}  // namespace
}  // namespace velquor
