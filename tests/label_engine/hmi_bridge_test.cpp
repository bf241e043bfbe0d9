/*
 * Runs the HMI tag client against an HTTP peer whose answers come from one function, studio(), and
 * checks both the results and the requests that arrived. The client finds its bridge through an
 * environment variable or a discovery file, and an in-process provider can take over the tag
 * calls. Those three sources are process-wide state, so the fixture sets them up before each test
 * and clears the provider again afterwards. The last test does without the fixture, because it
 * needs an environment where no bridge can be found.
 */
#include "label_engine/plc/hmi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/process_spawn.h"
#include "support/bounded_run.h"

#include "core/json_codec.h"
#include "label_engine/label_errors.h"
#include "peers/bridge_peer.h"
#include "support/studio_stand_in.h"
#include "support/temp_dir.h"

using namespace velquor::label;
using velquor::Json;
using velquor::json_loads;
using velquor::test::BridgePeer;
using velquor::test::ScopedEnv;
using velquor::test::TempDir;

namespace {

// The studio's side as the client relies on it.
BridgePeer::Answer studio(const BridgePeer::Request& r) {
    // The token is checked before the target, so a wrong or empty token gives 403 with this detail
    // on any path, unknown ones included.
    if (r.token != "secret") return {403, R"({"detail": "bad bridge token"})"};
    const Json tags = {{"Lot", "A1"}, {"Count", 5}};
    if (r.target == "/ping") return {200, R"({"ok": true, "project": "Line 3"})"};
    if (r.target == "/tags") return {200, R"({"project": "Line 3", "tags": [{"name": "Lot", "data_type": "STRING", "value": "A1"}]})"};
    if (r.target == "/label-project" && r.method == "GET")
        return {200, R"({"project": "Line 3", "assigned": true, "name": "L", "from_file": false, "running": true, "print_count": 2, "last_error": null})"};
    if (r.target == "/label-project") return {200, R"({"ok": true})"};
    // A read fails as a whole when none of its names is known. ["Lot", "Nope"] gives 200 with
    // values {"Lot": "A1"} and unknown ["Nope"], while ["Nope", "Gone"] gives 404 naming the
    // first, "Nope". An empty list has nothing unknown and so gives 200 with no values.
    if (r.target == "/read") {
        const Json body = json_loads(r.body);
        Json values = Json::object(), unknown = Json::array();
        for (const auto& n : body["names"]) {
            if (tags.contains(n.get<std::string>())) values[n.get<std::string>()] = tags[n.get<std::string>()];
            else unknown.push_back(n);
        }
        if (values.empty() && !unknown.empty())
            return {404, Json{{"detail", "Unknown HMI tag '" + unknown[0].get<std::string>() + "'"}}.dump()};
        return {200, Json{{"values", values}, {"unknown", unknown}}.dump()};
    }
    // A write is checked for a known name but its value is not kept: after writing 7 to Count, a
    // read would still give 5. Tests therefore look at the request body to see what was written.
    if (r.target == "/write") {
        const Json body = json_loads(r.body);
        if (!tags.contains(body["name"].get<std::string>()))
            return {404, Json{{"detail", "Unknown HMI tag '" + body["name"].get<std::string>() + "'"}}.dump()};
        return {200, R"({"ok": true})"};
    }
    if (r.target == "/boom") return {500, "not json"};
    return {404, R"({"detail": "not found"})"};
}

class LabelHmiBridgeTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir and peer exist before the variables that
    // carry their path and address. Two slashes are added to the URL on purpose, since a request
    // target of "/ping" then proves that the client strips them. Clearing the provider matters
    // because one left by an earlier test would answer tag calls in place of the peer.
    LabelHmiBridgeTest()
        : peer(studio), local("LOCALAPPDATA", dir.path().c_str()), url(hmi::ENV_URL, (peer.url() + "//").c_str()),
          token(hmi::ENV_TOKEN, "secret") {
        hmi::set_provider({}, {});
    }
    ~LabelHmiBridgeTest() override { hmi::set_provider({}, {}); }
    TempDir dir;
    BridgePeer peer;
    ScopedEnv local, url, token;
};

// Returns the exception's text, or an empty string when nothing was thrown, so comparing with a
// non-empty message also fails if the call succeeded.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST_F(LabelHmiBridgeTest, DriverReadsAndWritesOverTheBridge) {
    hmi::HmiTagDriver d;
    EXPECT_TRUE(d.connect());
    EXPECT_EQ(d.read_tag("  Lot "), Json("A1"));
    EXPECT_TRUE(d.write_tag("Count", Json(7)));
    // This copy is taken after exactly three calls, so its indexes stay valid while later reads
    // add requests to the peer: 0 is the ping, 1 the read and 2 the write.
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/ping");  // trailing slashes of the base URL removed
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(json_loads(reqs[1].body), (Json{{"names", {"Lot"}}}));
    EXPECT_EQ(reqs[1].content_type, "application/json");
    EXPECT_EQ(json_loads(reqs[2].body), (Json{{"name", "Count"}, {"value", 7}}));
    for (const auto& r : reqs) EXPECT_EQ(r.token, "secret");

    // Tag names are trimmed as str.strip() does: Unicode white space included.
    EXPECT_EQ(d.read_tag("\u00a0Lot\u3000"), Json("A1"));
    EXPECT_EQ(json_loads(peer.requests().back().body), (Json{{"names", {"Lot"}}}));
    // A name made up of white space is empty after trimming and is refused with this text instead
    // of being looked up as a tag.
    EXPECT_EQ(error_of([&] { d.read_tag("\u00a0\u2003"); }), "No HMI tag selected");
    // A partly known batch drops the unknown names without an error. An error comes when no name
    // is known, and it carries the first of them.
    EXPECT_EQ(d.read_tags({"Lot", "Nope"}), (Json{{"Lot", "A1"}}));
    EXPECT_EQ(error_of([&] { d.read_tags({"Nope", "Gone"}); }), "Unknown HMI tag 'Nope'");
    EXPECT_EQ(d.read_tags({}), Json::object());
}

TEST_F(LabelHmiBridgeTest, ErrorKinds) {
    hmi::HmiTagDriver d;
    ASSERT_TRUE(d.connect());
    EXPECT_THROW(d.read_tag(" \t"), InvalidArgumentError);
    EXPECT_EQ(error_of([&] { d.read_tag(" "); }), "No HMI tag selected");
    const std::size_t sent = peer.requests().size();
    EXPECT_EQ(peer.requests().size(), sent);
    EXPECT_THROW(d.read_tag("Nope"), NotFoundError);
    EXPECT_EQ(error_of([&] { d.read_tag("Nope"); }), "Unknown HMI tag 'Nope'");
    // A 404 is an answer, so the link counts as up. Compare UnreachableBridgeClearsConnected,
    // where no answer comes and the flag falls.
    EXPECT_TRUE(d.connected);
    // Reading an empty name is an InvalidArgumentError, but writing one is a NotFoundError: the
    // name is looked up like any other and is unknown.
    EXPECT_THROW(d.write_tag("", Json(1)), NotFoundError);
    // The body of /boom is not JSON, so there is no detail to show and the message is built from
    // the status number. For /elsewhere the detail from the body becomes the message.
    EXPECT_EQ(error_of([] { hmi::request("/boom"); }), "HMI bridge error 500");
    EXPECT_EQ(error_of([] { hmi::request("/elsewhere"); }), "not found");
}

TEST_F(LabelHmiBridgeTest, TokenComesFromTheSameSourceAsTheAddress) {
    {
        ScopedEnv no_token(hmi::ENV_TOKEN, nullptr);
        // The file holds the right token but another address. If the client combined the address
        // from the environment with this token, list_tags() would succeed; the refusal shows that
        // the two are not mixed.
        velquor::test::write_file(hmi::discovery_path(), R"({"url": "http://127.0.0.1:1", "token": "secret"})");
        EXPECT_THROW(hmi::list_tags(), BridgeError);
        EXPECT_EQ(error_of([] { hmi::list_tags(); }), "bad bridge token");
        ASSERT_FALSE(peer.requests().empty());
        EXPECT_TRUE(peer.requests().back().has_token);
        EXPECT_EQ(peer.requests().back().token, "");
    }
    {
        ScopedEnv empty_url(hmi::ENV_URL, "");
        const velquor::test::StudioStandIn running(dir.path() / "bin");
        velquor::test::write_file(hmi::discovery_path(),
                                  running.named_in(Json{{"url", peer.url() + "/"}, {"token", "secret"}}).dump());
        EXPECT_EQ(hmi::bridge_url(), peer.url());
        EXPECT_EQ(hmi::list_tags()["project"], "Line 3");
    }
}

TEST_F(LabelHmiBridgeTest, DiscoveryFileLocationAndBadFiles) {
    EXPECT_EQ(hmi::discovery_path(), dir.path() / "Velquor" / "hmi_tag_bridge.json");
    {
        // Without LOCALAPPDATA the path falls back to .local/share below HOME.
        ScopedEnv no_local("LOCALAPPDATA", nullptr);
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(hmi::discovery_path(), std::filesystem::path("/home/someone/.local/share/Velquor/hmi_tag_bridge.json"));
    }
    ScopedEnv no_url(hmi::ENV_URL, nullptr);
    // In order: JSON of the wrong kind, broken JSON, bytes that are not UTF-8, and a URL that is
    // not text. Each has to count as no bridge at all, with no parse error reaching the caller.
    for (const char* content : {"[1, 2]", "{broken", "\xFF\xFE{}", R"({"url": 5})"}) {
        velquor::test::write_file(hmi::discovery_path(), content);
        EXPECT_FALSE(hmi::available()) << content;
        EXPECT_EQ(error_of([] { hmi::get_label_project(); }),
                  "HMI project tags need Velquor Studio (Dev Tool or Runtime) running on this PC — none found");
    }
    hmi::HmiTagDriver d;
    EXPECT_FALSE(d.connect());
    EXPECT_EQ(d.last_error(), "HMI project tags need Velquor Studio (Dev Tool or Runtime) running on this PC — none found");
}

// A file left by a studio that was killed names a port someone else may hold now, and anybody may
// write one: it counts only while the process it names, by integer pid and start time, runs as this
// user and is a studio. A pipe under the name is passed over at once.
TEST_F(LabelHmiBridgeTest, ADiscoveryFileCountsOnlyForARunningStudioOfThisUser) {
    ScopedEnv no_url(hmi::ENV_URL, nullptr);
    // The child exits at once and waitpid() reaps it, which leaves a pid that was real a moment
    // ago but names no process now, not even a zombie.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const velquor::test::StudioStandIn stand_in(dir.path() / "bin");
    const auto studio_pid = stand_in.pid();
    const auto studio_start = stand_in.start();
    const auto own = static_cast<std::int64_t>(::getpid());
    const auto own_start = static_cast<std::int64_t>(velquor::process_start_ticks(::getpid()).value());
    const Json absent;
    struct Case {
        Json pid, pid_start;
        bool counts;
    };
    // The first row is the sole one that counts, and the others change one thing or more about it.
    // The right numbers given as text or as a double are refused too. The value 1 << 40 does not
    // fit a 32-bit pid: cut down to 32 bits it would become 0, which calls such as kill() take as
    // a process group.
    const std::vector<Case> cases = {
        {static_cast<std::int64_t>(studio_pid), studio_start, true},
        {static_cast<std::int64_t>(studio_pid), absent, false},  // live, but which process?
        {static_cast<std::int64_t>(studio_pid), studio_start + 1, false},
        {std::to_string(studio_pid), studio_start, false},
        {static_cast<double>(studio_pid), studio_start, false},
        {static_cast<std::int64_t>(studio_pid), static_cast<double>(studio_start), false},
        {static_cast<std::int64_t>(studio_pid), std::to_string(studio_start), false},
        {absent, studio_start, false},
        {absent, absent, false},
        {own, own_start, false},  // running, but no studio
        {static_cast<std::int64_t>(gone), absent, false},
        {static_cast<std::int64_t>(gone), own_start, false},
        {-1, own_start, false},
        {std::int64_t{1} << 40, own_start, false},
        {1, static_cast<std::int64_t>(velquor::process_start_ticks(1).value_or(0)), false},  // init: no studio
    };
    for (const Case& c : cases) {
        Json info{{"url", peer.url()}, {"token", "secret"}};
        if (!c.pid.is_null()) info["pid"] = c.pid;
        if (!c.pid_start.is_null()) info["pid_start"] = c.pid_start;
        velquor::test::write_file(hmi::discovery_path(), info.dump());
        EXPECT_EQ(hmi::available(), c.counts) << info.dump();
        // The fixture still sets the token variable to "secret" here, so an empty token for a
        // refused file also shows that the variable is not used without its URL.
        EXPECT_EQ(hmi::bridge_token(), c.counts ? "secret" : "") << info.dump();
    }
    std::filesystem::remove(hmi::discovery_path());
    // Opening a pipe for reading blocks until a writer comes, and here none does. The check runs
    // under a time limit so that a blocking open shows up as a failure instead of hanging the
    // whole test run.
    ASSERT_EQ(::mkfifo(hmi::discovery_path().c_str(), 0600), 0);
    const auto r = velquor::test::run_bounded([] { return std::string(hmi::available() ? "yes" : "no"); }, 256, 5);
    EXPECT_TRUE(r.finished) << r.failure;
    EXPECT_EQ(r.text, "no");
}

TEST_F(LabelHmiBridgeTest, OnlyLoopbackAddressesAreContacted) {
    for (const char* far : {"http://192.0.2.10:8000", "http://127.0.0.1.example.com:1", "http://127.0.0.1@192.0.2.1:1",
                            "ftp://127.0.0.1:1", "http://[::2]:1"}) {
        ScopedEnv url_far(hmi::ENV_URL, far);
        try {
            hmi::request("/ping");
            FAIL() << far;
        } catch (const BridgeError& e) {
            EXPECT_NE(std::string(e.what()).find("not on this PC"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
        }
    }
    ScopedEnv by_name(hmi::ENV_URL, ("http://localhost:" + peer.url().substr(peer.url().rfind(':') + 1)).c_str());
    EXPECT_EQ(hmi::request("/ping")["ok"], true);
}

TEST_F(LabelHmiBridgeTest, UnreachableBridgeClearsConnected) {
    hmi::HmiTagDriver d;
    ASSERT_TRUE(d.connect());
    std::string gone_url;
    {
        // The peer lives just long enough to give out a port, so after the block nothing listens
        // at that address. The driver connected to the fixture's peer beforehand, which shows that
        // the address is looked up again for later requests.
        BridgePeer gone(studio);
        gone_url = gone.url();
    }
    ScopedEnv url_gone(hmi::ENV_URL, gone_url.c_str());
    const std::string e = error_of([&] { d.read_tag("Lot"); });
    // rfind(text, 0) == 0 tests for a prefix. What follows the colon is the reason for the failed
    // connection, which can differ between systems and is left open.
    EXPECT_EQ(e.rfind("Velquor Studio / Runtime is not reachable (is it running?): ", 0), 0u) << e;
    EXPECT_FALSE(d.connected);
    EXPECT_FALSE(d.ping());
}

TEST_F(LabelHmiBridgeTest, LabelProjectExchangeAlwaysUsesTheBridge) {
    hmi::set_provider([](const std::string&) { return Json(1); }, [](const std::string&, const Json&) {});
    EXPECT_TRUE(hmi::available());
    EXPECT_EQ(hmi::get_label_project()["assigned"], true);
    EXPECT_EQ(hmi::send_label_project("L", Json{{"plc", {{"a", 1}}}}), (Json{{"ok", true}}));
    EXPECT_EQ(hmi::remove_label_project(), (Json{{"ok", true}}));
    const auto reqs = peer.requests();
    // Three requests for three project calls: available() sent none, since a provider with a read
    // function is enough for it.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(json_loads(reqs[1].body), (Json{{"name", "L"}, {"project", {{"plc", {{"a", 1}}}}}}));
    EXPECT_EQ(json_loads(reqs[2].body), (Json{{"remove", true}}));
    // Without a list callable the tag list comes from the bridge.
    EXPECT_EQ(hmi::list_tags()["project"], "Line 3");
}

// With no URL and an empty data folder there is no bridge to fall back on, so each tag call that
// succeeds here was answered by the provider.
TEST(LabelHmiProvider, InProcessCallsAndNoTraffic) {
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
    ScopedEnv url(hmi::ENV_URL, nullptr);
    std::vector<std::pair<std::string, Json>> writes;
    hmi::set_provider(
        [](const std::string& name) -> Json {
            if (name == "Speed") return 12.5;
            // The provider throws the bare name, and the driver turns it into the same "Unknown
            // HMI tag" message that the bridge gives.
            throw NotFoundError(name);
        },
        [&](const std::string& name, const Json& v) { writes.emplace_back(name, v); },
        [] { return Json::array({Json{{"name", "Speed"}, {"data_type", "REAL"}, {"value", 12.5}}}); });
    hmi::HmiTagDriver d(Json{{"host", "x"}, {"rack", 3}});
    EXPECT_TRUE(d.connect());
    EXPECT_EQ(d.read_tag(" Speed "), Json(12.5));
    EXPECT_EQ(error_of([&] { d.read_tag("Gone"); }), "Unknown HMI tag 'Gone'");
    // One empty name refuses the whole batch, even though Speed could have been read.
    EXPECT_EQ(error_of([&] { d.read_tags({"Speed", ""}); }), "No HMI tag selected");
    EXPECT_TRUE(d.write_tag("", Json("v")));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, "");
    EXPECT_EQ(hmi::list_tags(), (Json{{"project", ""}, {"tags", {{{"name", "Speed"}, {"data_type", "REAL"}, {"value", 12.5}}}}}));
    EXPECT_THROW(hmi::get_label_project(), BridgeError);
    // A provider without a read function does not make tags available. Replacing the earlier one
    // also drops the lambda that refers to writes before that vector is destroyed.
    hmi::set_provider({}, [](const std::string&, const Json&) {});
    EXPECT_FALSE(hmi::available());
}
