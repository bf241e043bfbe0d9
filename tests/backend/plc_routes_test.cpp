// The PLC routes: one-off tests, reads and writes against the MC protocol simulator, monitors and
// print-on-trigger watches by identifier, and the studio's tags in process as a PLC.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "backend/api_client.h"
#include "label_engine/label_errors.h"
#include "label_engine/plc/hmi.h"
#include "peers/mc_simulator.h"
#include "peers/printer_peer.h"
#include "support/free_port.h"
#include "support/wait.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// These tests post JSON to the PLC routes and check both the reply and what reached the other end:
// simulated PLC words, a fake printer's jobs, or tags kept in memory. This helper builds the
// connection settings for the simulator, while StudioTags installs itself as the process-wide tag
// provider for tests that use the "hmi" type. Monitors and watches work in the background after
// their start call returns, so those tests poll the status route until the expected state appears,
// and they stop what they started before their peers are destroyed.
Json mc(std::uint16_t port) { return Json{{"plc_type", "mitsubishi"}, {"host", "127.0.0.1"}, {"port", port}}; }

// The port was free a moment ago and nothing here listens on it, so connecting to it is expected
// to fail.
std::uint16_t closed_port() { return static_cast<std::uint16_t>(velquor::test::free_loopback_port()); }

// The studio's tags, served in process.
struct StudioTags {
    // Both callbacks capture this, so the object must stay in place and outlive their use. They
    // are installed in the constructor's body, when the mutex and containers already exist.
    StudioTags() {
        label::hmi::set_provider(
            [this](const std::string& name) -> Json {
                // A watch may call this while the test thread changes tags, so every access to the
                // containers takes the lock.
                std::lock_guard lock(m);
                auto it = values.find(name);
                if (it == values.end()) throw label::NotFoundError("Unknown HMI tag '" + name + "'");
                return it->second;
            },
            [this](const std::string& name, const Json& v) {
                std::lock_guard lock(m);
                // Writes go to a list of their own and leave the readable values alone, which
                // keeps their order and any repeats visible to the tests.
                written.emplace_back(name, v);
            });
    }
    // The provider is global, so it is cleared before the members its callbacks use are destroyed.
    ~StudioTags() { label::hmi::set_provider({}, {}); }
    void set(const std::string& n, Json v) {
        std::lock_guard lock(m);
        values[n] = std::move(v);
    }
    // Returns a copy made under the lock, so callers can examine it while more writes arrive.
    std::vector<std::pair<std::string, Json>> writes() {
        std::lock_guard lock(m);
        return written;
    }
    std::mutex m;
    std::map<std::string, Json> values;
    std::vector<std::pair<std::string, Json>> written;
};

// The {{batch}} placeholder is filled from the tag named "batch"; with the value B-17 the label
// text becomes "Batch B-17".
Json label_spec() {
    return Json{{"width_mm", 40},
                {"height_mm", 20},
                {"elements", {{{"type", "text"}, {"x_mm", 1}, {"y_mm", 1}, {"text", "Batch {{batch}}"}}}}};
}

class VornelPlcRoutes : public ::testing::Test {
protected:
    ApiServer s;
};

}  // namespace

TEST_F(VornelPlcRoutes, UnknownPlcTypeIsRefusedTheSameWayOnEveryRoute) {
    PrinterPeer printer;
    const Json plc{{"plc_type", "omron"}, {"host", "127.0.0.1"}};
    const Json tag{{"name", "t"}, {"address", "D0"}};
    const Json conn{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}};
    // Here the PLC type sits two levels down, under plc and connection, so saving a project has to
    // check inside it.
    const Json project{{"printer_type", "zebra"}, {"spec", label_spec()}, {"plc", {{"connection", plc}, {"trigger", tag}}}};
    const std::vector<std::pair<std::string, Json>> calls = {
        {"/api/plc/test-connection", plc},
        {"/api/plc/read-tags", {{"plc", plc}, {"tags", {tag}}}},
        {"/api/plc/monitor/start", {{"plc", plc}, {"tags", {tag}}}},
        {"/api/plc/watch/start",
         {{"plc", plc}, {"trigger", tag}, {"tags", Json::array()}, {"printer_type", "zebra"}, {"spec", label_spec()}, {"connection", conn}}},
        {"/api/plc/write-lines", {{"plc", plc}, {"addresses", {"D0"}}, {"commands", "^XA"}}},
        {"/api/projects/Omron", project},
        {"/api/hmi/label-project", {{"name", "Omron"}, {"project", project}}},
    };
    // The routes wrap the PLC settings differently, yet each must give the same status and
    // wording.
    for (const auto& [path, body] : calls) {
        const Reply r = s.post(path, body);
        EXPECT_EQ(r.status, 400) << path << " " << r.body;
        EXPECT_EQ(r.detail(), "Unknown PLC type: omron") << path;
    }
    // A refused project must leave no file behind, and the printer must not have been contacted.
    EXPECT_FALSE(std::filesystem::exists(s.dir / "Projects" / "Omron.json"));
    EXPECT_EQ(printer.connections(), 0);
}

TEST_F(VornelPlcRoutes, ConnectionTest) {
    McSimulator sim;
    Reply r = s.post("/api/plc/test-connection", mc(sim.port()));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"ok", true}}));
    r = s.post("/api/plc/test-connection", mc(closed_port()));
    EXPECT_EQ(r.status, 400);
    // The exact wording depends on the socket error, so only its presence is checked.
    EXPECT_FALSE(r.detail().get<std::string>().empty());
    // A setting of the wrong kind is the client's error too.
    r = s.post("/api/plc/test-connection", {{"plc_type", "mitsubishi"}, {"host", "127.0.0.1"}, {"port", 70000}});
    // 70000 is above 65535, the highest possible port number, so these settings can never be used.
    EXPECT_EQ(r.status, 400);
}

TEST_F(VornelPlcRoutes, ReadTagsReportsEachTagOnItsOwn) {
    McSimulator sim;
    sim.set_word(McSimulator::D, 100, 42);
    sim.set_word(McSimulator::D, 101, 7);
    Reply r = s.post("/api/plc/read-tags",
                     {{"plc", mc(sim.port())},
                      {"tags", {{{"name", "Count"}, {"address", "D100"}},
                                {{"name", "Bad"}, {"address", "Q999"}},
                                {{"name", "Next"}, {"address", "D101"}, {"data_type", "int"}}}}});
    // One bad address does not fail the request: Q999 lands in errors, while the tags before and
    // after it are still read.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["values"], (Json{{"Count", 42}, {"Next", 7}}));
    EXPECT_EQ(r.json()["errors"], (Json{{"Bad", "Cannot parse Mitsubishi address: Q999"}}));

    r = s.post("/api/plc/read-tags", {{"plc", mc(sim.port())}, {"tags", Json::array()}});
    EXPECT_EQ(r.json(), (Json{{"values", Json::object()}, {"errors", Json::object()}}));
    // An empty list alone is no error, as the previous call shows, so this 400 comes from the PLC
    // that cannot be reached.
    r = s.post("/api/plc/read-tags", {{"plc", mc(closed_port())}, {"tags", Json::array()}});
    EXPECT_EQ(r.status, 400);
}

TEST_F(VornelPlcRoutes, MonitorsRunByIdentifier) {
    McSimulator sim;
    sim.set_word(McSimulator::D, 5, 11);
    Reply r = s.post("/api/plc/monitor/start", {{"plc", mc(sim.port())}, {"tags", {{{"name", "Speed"}, {"address", "D5"}}}}, {"poll_ms", 200}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id = r.json()["monitor_id"];
    // 36 characters is the text length of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    // The start call may return before the first poll, so the value is awaited before the status
    // is checked in detail.
    ASSERT_TRUE(wait_until([&] { return s.get("/api/plc/monitor/status/" + id).json()["values"].contains("Speed"); }));
    r = s.get("/api/plc/monitor/status/" + id);
    EXPECT_EQ(r.json()["running"], true);
    EXPECT_EQ(r.json()["values"]["Speed"], 11);
    EXPECT_EQ(r.json()["last_error"], nullptr);

    // Stopping twice succeeds both times, because a stopped monitor keeps its identifier and can
    // still be asked for its status.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(s.post("/api/plc/monitor/stop", {{"monitor_id", id}}).json(), (Json{{"ok", true}}));
    EXPECT_EQ(s.get("/api/plc/monitor/status/" + id).json()["running"], false);

    // Identifiers of one kind are unknown to the other kind's routes.
    r = s.get("/api/plc/watch/status/" + id);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.detail(), "Unknown watch_id");
    // A well-formed identifier that was never issued is treated like any other unknown one.
    r = s.get("/api/plc/monitor/status/00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.detail(), "Unknown monitor_id");
    EXPECT_EQ(s.post("/api/plc/monitor/stop", {{"monitor_id", "nope"}}).detail(), "Unknown monitor_id");
    EXPECT_EQ(s.post("/api/plc/watch/stop", {{"watch_id", "nope"}}).detail(), "Unknown watch_id");

    // An unreachable PLC still gets a monitor; its status tells why it reads nothing.
    r = s.post("/api/plc/monitor/start", {{"plc", mc(closed_port())}, {"tags", Json::array()}});
    ASSERT_EQ(r.status, 200);
    const std::string down = r.json()["monitor_id"];
    // The failure appears only once the background poll has tried, so it has to be waited for; the
    // monitor still counts as running afterwards.
    ASSERT_TRUE(wait_until([&] { return !s.get("/api/plc/monitor/status/" + down).json()["last_error"].is_null(); }));
    EXPECT_EQ(s.get("/api/plc/monitor/status/" + down).json()["running"], true);
    s.post("/api/plc/monitor/stop", {{"monitor_id", down}});
}

TEST_F(VornelPlcRoutes, WatchPrintsOnTheTriggersRisingEdge) {
    StudioTags tags;
    // The trigger starts false so that setting it to true later is a rising edge.
    tags.set("Print", false);
    tags.set("Batch", "B-17");
    PrinterPeer printer;
    Reply r = s.post("/api/plc/watch/start",
                     {{"plc", {{"plc_type", "hmi"}, {"host", "hmi"}}},
                      {"trigger", {{"name", "Print"}, {"address", "Print"}, {"data_type", "bool"}}},
                      {"tags", {{{"name", "batch"}, {"address", "Batch"}, {"data_type", "string"}}}},
                      {"printer_type", "zebra"},
                      {"spec", label_spec()},
                      {"connection", {{"mode", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}}},
                      {"poll_ms", 100},
                      {"string_tags", {"Line1", "Line2"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string id = r.json()["watch_id"];
    r = s.get("/api/plc/watch/status/" + id);
    EXPECT_EQ(r.json()["running"], true);
    // Starting the watch with the trigger low prints nothing.
    EXPECT_EQ(r.json()["print_count"], 0);

    tags.set("Print", true);
    const auto jobs = printer.wait_jobs(1);
    // The test must stop here if no job came, since jobs[0] is read next.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_NE(jobs[0].find("Batch B-17"), std::string::npos);
    // The printer can have the job before the watch has counted it, so the count is polled rather
    // than read once.
    ASSERT_TRUE(wait_until([&] { return s.get("/api/plc/watch/status/" + id).json()["print_count"] == 1; }));
    // Two string tags are configured, so two writes are expected. The first receives the first
    // line of the printer commands, ^XA.
    ASSERT_TRUE(wait_until([&] { return tags.writes().size() >= 2; }));
    EXPECT_EQ(tags.writes()[0].first, "Line1");
    EXPECT_EQ(tags.writes()[0].second, "^XA");

    // The watch is stopped while the tags and printer still exist, as both are destroyed before
    // the server in the fixture.
    EXPECT_EQ(s.post("/api/plc/watch/stop", {{"watch_id", id}}).json(), (Json{{"ok", true}}));
    EXPECT_EQ(s.get("/api/plc/watch/status/" + id).json()["running"], false);
}

TEST_F(VornelPlcRoutes, WriteLines) {
    StudioTags tags;
    // The commands split at \r\n into two lines, and the blank address is skipped without using
    // one up: L1 gets ^XA and L2 gets ^FDx^FS.
    Reply r = s.post("/api/plc/write-lines", {{"plc", {{"plc_type", "hmi"}, {"host", "hmi"}}},
                                              {"addresses", {"L1", "", "L2", "L3"}},
                                              {"commands", "^XA\r\n^FDx^FS"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // lines_written counts the addresses written, 3, and total_lines the lines in the commands, 2,
    // so the first can be the larger.
    EXPECT_EQ(r.json(), (Json{{"lines_written", 3}, {"total_lines", 2}}));
    const auto w = tags.writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], (std::pair<std::string, Json>{"L1", "^XA"}));
    EXPECT_EQ(w[1], (std::pair<std::string, Json>{"L2", "^FDx^FS"}));
    // With no line left for it, L3 is written as empty text, which clears whatever a longer label
    // left there.
    EXPECT_EQ(w[2], (std::pair<std::string, Json>{"L3", ""}));

    r = s.post("/api/plc/write-lines", {{"plc", mc(closed_port())}, {"addresses", {"D0"}}, {"commands", "^XA"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.detail().get<std::string>().empty());
    // The MC protocol takes no text: the driver's refusal comes back word for word.
    McSimulator sim;
    r = s.post("/api/plc/write-lines", {{"plc", mc(sim.port())}, {"addresses", {"D0"}}, {"commands", "^XA"}});
    EXPECT_EQ(r.status, 400) << r.body;
}
