/*
 * Drives the print-trigger watch and the tag monitor from outside: a test changes tags or
 * simulated PLC memory, then looks at the status JSON, the jobs a fake printer received and the
 * values written back. Each started watch or monitor polls on its own worker thread, so the tests
 * wait for a condition instead of reading once. A watch starts armed, prints on a true trigger,
 * and must read false before it can print again; much of the waiting here makes sure the worker
 * has seen that false. Fakes are declared before the job that uses them, so the job is destroyed
 * first.
 */
#include "label_engine/plc_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>

#include "label_engine/label_errors.h"
#include "label_engine/plc/hmi.h"
#include "peers/bridge_peer.h"
#include "peers/cip_simulator.h"
#include "peers/mc_simulator.h"
#include "peers/printer_peer.h"
#include "peers/s7_server.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

using namespace velquor::label;
using velquor::Json;
using velquor::test::BridgePeer;
using velquor::test::CipSimulator;
using velquor::test::McSimulator;
using velquor::test::PrinterPeer;
using velquor::test::S7Server;
using velquor::test::ScopedEnv;
using velquor::test::TempDir;

namespace {

// Checks pred about every 10 ms; the default 5000 gives 500 rounds. The extra call at the end
// catches a condition that came true during the last sleep. Time spent inside pred is not counted,
// so the real wait can run longer than ms.
bool wait_until(const std::function<bool()>& pred, int ms = 5000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// The text holds two placeholders that a watch fills from its variables by name. A name with no
// variable stays in the label as written, which the MC and CIP cases below check.
Json label_spec() {
    return Json{{"width_mm", 50},
                {"height_mm", 30},
                {"elements", {{{"type", "text"}, {"x_mm", 2}, {"y_mm", 2}, {"text", "Lot {{lot}} n={{count}}"}}}}};
}

Json printer(const PrinterPeer& p) { return Json{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", p.port()}}; }

// Studio tags served in process: the easiest PLC to drive edge by edge.
struct FakeTags {
    // Both callbacks capture this and are called from worker threads, so the object must outlive
    // any watch or monitor that reads through it.
    FakeTags() {
        hmi::set_provider(
            [this](const std::string& name) -> Json {
                std::lock_guard lock(m);
                // Counted before the lookup, so unknown tags and failing reads count as well.
                // let_it_poll depends on that while the trigger is set to "FAIL".
                ++reads;
                auto it = values.find(name);
                if (it == values.end()) throw NotFoundError(name);
                // The string value "FAIL" stands for a tag that exists but can't be read, as
                // opposed to a name that isn't in the map.
                if (it->second.is_string() && it->second == "FAIL") throw PlcError("read failed");
                return it->second;
            },
            [this](const std::string& name, const Json& v) {
                std::lock_guard lock(m);
                // Thrown before the value is stored, so writes() lists accepted writes and never a
                // refused one.
                if (name == "BadLine") throw PlcError("string tag refused");
                written.emplace_back(name, v);
            });
    }
    // Takes the callbacks out again, so that no later read lands in a destroyed object.
    ~FakeTags() { hmi::set_provider({}, {}); }
    void set(const std::string& name, Json v) {
        std::lock_guard lock(m);
        values[name] = std::move(v);
    }
    int read_count() {
        std::lock_guard lock(m);
        return reads;
    }
    // Returns a copy made under the lock; the caller can go through it while the worker keeps
    // writing.
    std::vector<std::pair<std::string, Json>> writes() {
        std::lock_guard lock(m);
        return written;
    }
    // Guards the three members below, which the test thread and the worker thread both use.
    std::mutex m;
    std::map<std::string, Json> values;
    std::vector<std::pair<std::string, Json>> written;
    int reads = 0;
};

Json hmi_plc() { return Json{{"plc_type", "hmi"}, {"host", "hmi"}}; }

// Waits until the worker has read the trigger at least `n` more times.
void let_it_poll(FakeTags& tags, int n = 2) {
    const int start = tags.read_count();
    // ASSERT_TRUE leaves just this helper. After a time-out the test is marked as failed, but the
    // caller carries on with its next line.
    ASSERT_TRUE(wait_until([&] { return tags.read_count() >= start + n; }));
}

}  // namespace

TEST(LabelCommandLines, OneLinePerNonBlankAddress) {
    FakeTags tags;
    hmi::HmiTagDriver d;
    d.connect();
    // The blank address is skipped without using up a line, so B gets L2. "\r\n" is one line break
    // and the final "\n" adds no line: 4 addresses written, 3 lines found. D has no line left and
    // is written empty, which removes text from an earlier label.
    const auto r = write_command_lines(d, Json{"A", "", "B", "C", "D"}, "L1\r\nL2\nL3\n");
    EXPECT_EQ(r, (std::pair<std::int64_t, std::int64_t>{4, 3}));
    const auto w = tags.writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], (std::pair<std::string, Json>{"A", "L1"}));
    EXPECT_EQ(w[1], (std::pair<std::string, Json>{"B", "L2"}));
    EXPECT_EQ(w[2], (std::pair<std::string, Json>{"C", "L3"}));
    EXPECT_EQ(w[3], (std::pair<std::string, Json>{"D", ""}));
    // A lone carriage return, a vertical tab and U+2028 each end a line too: x, y, z and w make 4
    // lines, of which the single address takes the first.
    EXPECT_EQ(write_command_lines(d, Json{"A"}, "x\ry\x0bz\xE2\x80\xA8w"), (std::pair<std::int64_t, std::int64_t>{1, 4}));
    // null counts as a blank address. Empty text has 0 lines, yet A and B are both still written,
    // with empty strings.
    EXPECT_EQ(write_command_lines(d, Json{"A", nullptr, "B"}, ""), (std::pair<std::int64_t, std::int64_t>{2, 0}));
}

TEST(LabelCommandLines, OneoffConnectsWritesAndDisconnects) {
    McSimulator sim;
    const Json plc = {{"plc_type", "allen_bradley"}, {"host", "127.0.0.1:1"}};
    const std::string e = [&] {
        try {
            write_command_lines_oneoff(plc, Json{"A"}, "x");
        } catch (const std::exception& ex) {
            return std::string(ex.what());
        }
        return std::string();
    }();
    // The wording of a failed connect is left open; it just has to reach the caller as an
    // exception with some text.
    EXPECT_FALSE(e.empty());
    EXPECT_THROW(write_command_lines_oneoff(Json{{"host", "h"}}, Json{"A"}, "x"), InvalidArgumentError);
    // A word device takes no text: the failure reaches the caller after the disconnect.
    EXPECT_THROW(write_command_lines_oneoff(Json{{"plc_type", "mitsubishi"}, {"host", "127.0.0.1"}, {"port", sim.port()}},
                                            Json{"D0"}, "^XA\n"),
                 ValueError);
    FakeTags tags;
    // With more lines than addresses the rest is dropped: "three" goes nowhere, but total_lines
    // still reports it.
    EXPECT_EQ(write_command_lines_oneoff(hmi_plc(), Json{"A", "B"}, "one\ntwo\nthree"),
              (Json{{"lines_written", 2}, {"total_lines", 3}}));
}

TEST(LabelWatchTiming, BackoffAndFloors) {
    // The delay is the poll time doubled once per failure and capped at 30 s. For 300 ms, failure
    // 1 gives 0.3 * 2 = 0.6 and failure 6 gives 0.3 * 64 = 19.2; failure 7 would give 38.4 and is
    // cut to 30.
    const double expected300[] = {0.6, 1.2, 2.4, 4.8, 9.6, 19.2, 30, 30};
    for (int k = 1; k <= 8; ++k) EXPECT_DOUBLE_EQ(backoff_seconds(300, k), expected300[k - 1]) << k;
    EXPECT_DOUBLE_EQ(backoff_seconds(100, 8), 25.6);
    EXPECT_DOUBLE_EQ(backoff_seconds(100, 9), 30);
    // 2 to the power of 5000 doesn't fit in a double, so a long outage must still end at the cap
    // and not at infinity or a wrapped number.
    EXPECT_DOUBLE_EQ(backoff_seconds(1000, 5000), 30);
    // A poll time that is too short is raised, not refused: to 100 ms for a watch and 200 ms for a
    // monitor. Neither object is started here.
    EXPECT_EQ(Watch("w", hmi_plc(), {}, {}, "zebra", {}, {}, 50).poll_ms(), 100);
    EXPECT_EQ(Monitor("m", hmi_plc(), {}, 50).poll_ms(), 200);
    EXPECT_EQ(Monitor("m", hmi_plc(), {}, 1000).poll_ms(), 1000);
    // The fraction is optional, but when present it has six digits, and the offset is spelled
    // +00:00 rather than Z.
    EXPECT_TRUE(std::regex_match(utc_timestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")));
    // The fixed 4 and the [89ab] are the version and variant digits of a random (version 4) UUID.
    EXPECT_TRUE(std::regex_match(new_job_id(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST(LabelWatch, PrintsOncePerRisingEdge) {
    FakeTags tags;
    PrinterPeer p;
    tags.set("Trigger", true);
    tags.set("Lot", "A7");
    tags.set("Count", 3);
    Watch w("w1", hmi_plc(), {{"address", "Trigger"}},
            {{{"name", "lot"}, {"address", "Lot"}, {"data_type", "string"}}, {{"name", "count"}, {"address", "Count"}}},
            "zebra", label_spec(), printer(p), 100);
    EXPECT_EQ(w.status()["running"], false);
    w.start();
    // Already true at the first reading: one label at once, none while it stays true.
    ASSERT_EQ(p.wait_jobs(1).size(), 1u);
    EXPECT_NE(p.jobs()[0].find("^FDLot A7 n=3^FS"), std::string::npos) << p.jobs()[0];
    let_it_poll(tags, 4);
    EXPECT_EQ(w.status()["print_count"], 1);
    EXPECT_EQ(w.status()["armed"], false);
    // A failed read between two true readings changes nothing.
    tags.set("Trigger", "FAIL");
    let_it_poll(tags);
    EXPECT_EQ(w.status()["last_error"], "read failed");
    tags.set("Trigger", true);
    let_it_poll(tags);
    EXPECT_EQ(p.jobs().size(), 1u);
    // 0 from an int trigger re-arms; the next true prints again and clears the error.
    tags.set("Trigger", 0);
    // The worker has to read the 0 before the trigger goes up again. If 0 and 1 both fell between
    // two polls, it would see no edge and print nothing.
    ASSERT_TRUE(wait_until([&] { return w.status()["armed"] == true; }));
    // Set before the trigger, because the variables are read when the edge is found; the other way
    // round the label could still carry A7.
    tags.set("Lot", "B8");
    tags.set("Trigger", 1);
    ASSERT_EQ(p.wait_jobs(2).size(), 2u);
    EXPECT_NE(p.jobs()[1].find("Lot B8"), std::string::npos);
    // The printer can have the job before the worker has updated its counter, so the count is
    // waited for and not read straight away.
    ASSERT_TRUE(wait_until([&] { return w.status()["print_count"] == 2; }));
    const Json st = w.status();
    EXPECT_EQ(st["last_error"], nullptr);
    EXPECT_TRUE(st["last_trigger_time"].is_string());
    // Pins the number of status keys: running, armed, print_count, deferred_count, last_error and
    // last_trigger_time. A new key has to be added here as well.
    EXPECT_EQ(st.size(), 6u);
    w.stop();
    EXPECT_EQ(w.status()["running"], false);
}

TEST(LabelWatch, FailuresUseUpTheEdge) {
    FakeTags tags;
    PrinterPeer p;
    tags.set("Trigger", true);
    // An unknown printer type: the edge is used up, nothing printed.
    Watch bad_type("w", hmi_plc(), {{"address", "Trigger"}}, Json::array(), "ZEBRA", label_spec(), printer(p), 100);
    bad_type.start();
    ASSERT_TRUE(wait_until([&] { return bad_type.status()["last_error"] == "Unknown printer_type 'ZEBRA'"; }));
    // The trigger stays true for three more reads. A watch that retried the failed edge would be
    // armed again or have printed by then.
    let_it_poll(tags, 3);
    EXPECT_EQ(bad_type.status()["print_count"], 0);
    EXPECT_EQ(bad_type.status()["armed"], false);
    bad_type.stop();

    // The label is counted once it went to the printer, also when writing command lines fails.
    Watch lines("w", hmi_plc(), {{"address", "Trigger"}}, Json::array(), "tsc", label_spec(), printer(p), 100,
                Json{"Line1", "BadLine"});
    lines.start();
    ASSERT_TRUE(wait_until([&] { return lines.status()["last_error"] == "string tag refused"; }));
    EXPECT_EQ(lines.status()["print_count"], 1);
    EXPECT_TRUE(lines.status()["last_trigger_time"].is_string());
    ASSERT_FALSE(tags.writes().empty());
    EXPECT_EQ(tags.writes()[0].first, "Line1");
    // The PLC gets the line without its line break, while the printer job checked below keeps
    // "\r\n".
    EXPECT_EQ(tags.writes()[0].second, "SIZE 50 mm,30 mm");
    ASSERT_EQ(p.wait_jobs(1).size(), 1u);
    EXPECT_EQ(p.jobs()[0].rfind("SIZE 50 mm,30 mm\r\n", 0), 0u);
}

// A label lost to a printer that is down leaves a trace in the log: the first loss of an outage
// with the label, the trigger and the reason, not one line per lost label.
TEST(LabelWatch, ALabelLostToAPrinterThatIsDownIsLoggedOncePerOutage) {
    velquor::test::LogCapture log;
    FakeTags tags;
    tags.set("Trigger", false);
    std::uint16_t closed_port = 0;
    {
        // Lives just long enough to be given a free port. Once it is gone nothing listens there,
        // so connecting is refused quickly instead of running into a time-out.
        PrinterPeer gone;
        closed_port = gone.port();
    }
    Json down{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", closed_port}};
    Watch w("down-watch", hmi_plc(), {{"address", "Trigger"}}, Json::array(), "tsc", label_spec(), down, 100);
    w.start();
    // Three rising edges mean three lost labels in one outage. The polls after each change make
    // sure the worker has seen both the true and the false; without the second wait the edges
    // could merge into one.
    for (int edge = 0; edge < 3; ++edge) {
        tags.set("Trigger", true);
        let_it_poll(tags, 3);
        tags.set("Trigger", false);
        let_it_poll(tags, 2);
    }
    // The trigger is false again by now, so the print error has to survive the good trigger reads
    // that followed it.
    ASSERT_TRUE(wait_until([&] { return w.status()["last_error"].is_string(); }));
    // Stopped before the log is read, so that the worker can't add a line between the checks.
    w.stop();
    const std::string text = log.text();
    const std::string line = "Label not printed (label down-watch, trigger Trigger): ";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The first and the last match are at the same place, so the text occurs once.
    EXPECT_EQ(text.find(line), text.rfind(line)) << "one line for the outage:\n" << text;
    EXPECT_EQ(w.status()["print_count"], 0);
}

// These are configuration errors that no reconnect can cure, so the worker ends and running turns
// false. An unreachable PLC is different: there the worker keeps trying.
TEST(LabelWatch, SetupFailuresEndTheWorkerWithTheReason) {
    struct Case {
        Json plc, trigger;
        std::string error;
    };
    for (const Case& c : {Case{Json{{"plc_type", "siemens"}}, {{"address", "M0.0"}}, "PLC host is not set — nothing to connect to"},
                          Case{Json{{"plc_type", "siemens"}, {"host", ""}}, {{"address", "M0.0"}},
                               "PLC host is not set — nothing to connect to"},
                          Case{hmi_plc(), {{"address", ""}}, "Trigger tag address is not set — nothing to watch"},
                          Case{Json{{"plc_type", "modbus"}, {"host", "h"}}, {{"address", "x"}}, "Unknown PLC type: modbus"},
                          Case{Json{{"host", "h"}}, {{"address", "x"}}, "PLC configuration has no 'plc_type'"}}) {
        // The empty printer connection does no harm, as the worker ends before it has anything to
        // print.
        Watch w("w", c.plc, c.trigger, Json::array(), "zebra", label_spec(), Json::object(), 100);
        w.start();
        ASSERT_TRUE(wait_until([&] { return w.status()["running"] == false; })) << c.error;
        EXPECT_EQ(w.status()["last_error"], c.error);

        Monitor m("m", c.plc, Json::array(), 200);
        m.start();
        if (c.error.rfind("Trigger", 0) == 0) continue;  // a monitor has no trigger
        ASSERT_TRUE(wait_until([&] { return m.status()["running"] == false; })) << c.error;
        EXPECT_EQ(m.status()["last_error"], c.error);
    }
}

TEST(LabelWatch, DefersToTheStudioWhileItHasTheLabel) {
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
    // Atomic because the peer's handler reads it while the test changes it.
    std::atomic<bool> assigned{true};
    BridgePeer studio([&](const BridgePeer::Request&) {
        return BridgePeer::Answer{200, std::string(R"({"assigned": )") + (assigned ? "true" : "false") + "}"};
    });
    ScopedEnv url(hmi::ENV_URL, studio.url().c_str());
    FakeTags tags;
    PrinterPeer p;
    tags.set("T", true);
    // The last argument turns deferring on; the nullptr before it means no command line addresses.
    Watch w("w", hmi_plc(), {{"address", "T"}}, Json::array(), "zebra", label_spec(), printer(p), 100, nullptr, true);
    w.start();
    // While the studio answers that the label is assigned, the edge is used up and counted as
    // deferred, and no job goes to the printer.
    ASSERT_TRUE(wait_until([&] { return w.status()["deferred_count"] == 1; }));
    tags.set("T", false);
    ASSERT_TRUE(wait_until([&] { return w.status()["armed"] == true; }));
    // Changed while the trigger is false and before it rises, so the next edge is sure to meet the
    // new answer.
    assigned = false;
    tags.set("T", true);
    ASSERT_EQ(p.wait_jobs(1).size(), 1u);
    ASSERT_TRUE(wait_until([&] { return w.status()["print_count"] == 1; }));
    // Still 1: an edge that was printed is not counted as deferred too.
    EXPECT_EQ(w.status()["deferred_count"], 1);
}

TEST(LabelWatch, PrintsFromTheSnap7ServerAndReconnectsAfterACpuRestart) {
    S7Server cpu;
    PrinterPeer p;
    cpu.with_db1([](auto& db) {
        // S7 integers are stored high byte first: 0x01 * 256 + 0x2C = 256 + 44 = 300.
        db[2] = 0x01, db[3] = 0x2C;  // INT 300
    });
    Watch w("s7", Json{{"plc_type", "siemens"}, {"host", cpu.host()}, {"rack", 0}, {"slot", 1}}, {{"address", "M0.0"}},
            {{{"name", "count"}, {"address", "DB1,INT2"}}, {{"name", "lot"}, {"address", "DB1,STRING10"}}}, "zebra",
            label_spec(), printer(p), 100, Json{"DB1,STRING100"});
    cpu.with_db1([](auto& db) {
        // An S7 STRING starts with its maximum length and its current length, then the characters:
        // room for 20, 2 in use, "Q9". The string at byte 100 gets room for 80, so that a command
        // line can be written to it.
        db[10] = 20, db[11] = 2, db[12] = 'Q', db[13] = '9';
        db[100] = 80;
    });
    w.start();
    ASSERT_TRUE(wait_until([&] { return w.status()["armed"] == true && w.status()["running"] == true; }));
    // Bit 0 of the first marker byte is M0.0, the trigger.
    cpu.with_mk([](auto& mk) { mk[0] = 1; });
    ASSERT_EQ(p.wait_jobs(1).size(), 1u);
    EXPECT_NE(p.jobs()[0].find("^FDLot Q9 n=300^FS"), std::string::npos) << p.jobs()[0];
    // The first command line went into the PLC string.
    // The server's thread writes DB1: read it under the server's lock.
    const auto db1_text = [&cpu] {
        std::string text;
        cpu.with_db1([&text](auto& db) {
            // Byte 101 is the current length of the string at 100, so its characters start at 102.
            // The result stays empty until a three-character text such as "^XA" has arrived, and
            // the caller waits for that.
            if (db[101] == 3) text.assign(db.begin() + 102, db.begin() + 105);
        });
        return text;
    };
    ASSERT_TRUE(wait_until([&] { return !db1_text().empty(); }));
    EXPECT_EQ(db1_text(), "^XA");

    cpu.stop();
    // Losing the CPU shows in the status as text. The worker stays alive, which the second label
    // proves.
    ASSERT_TRUE(wait_until([&] { return w.status()["last_error"].is_string(); }));
    cpu.restart();
    // The bit was left at 1 and the edge is used up, so it has to read 0 once before another label
    // can come. The longer limit leaves room for the growing pauses between reconnect attempts.
    cpu.with_mk([](auto& mk) { mk[0] = 0; });
    ASSERT_TRUE(wait_until([&] { return w.status()["armed"] == true; }, 10000));
    cpu.with_mk([](auto& mk) { mk[0] = 1; });
    ASSERT_EQ(p.wait_jobs(2).size(), 2u);
    ASSERT_TRUE(wait_until([&] { return w.status()["print_count"] == 2; }));
}

TEST(LabelWatch, PrintsFromTheMcAndCipSimulators) {
    PrinterPeer p;
    {
        McSimulator plc;
        plc.set_word(McSimulator::D, 10, 0x0002);  // DWORD 0x00010002 low word first
        plc.set_word(McSimulator::D, 11, 0x0001);
        Watch w("mc", Json{{"plc_type", "mitsubishi"}, {"host", "127.0.0.1"}, {"port", plc.port()}}, {{"address", "M100"}},
                {{{"name", "count"}, {"address", "D10"}, {"data_type", "dword"}}}, "tsc", label_spec(), printer(p), 100);
        w.start();
        // Shows that the worker has reached the PLC. Whether the bit rises before or after the
        // first reading doesn't matter: either way it makes one label.
        ASSERT_TRUE(wait_until([&] { return !plc.requests().empty(); }));
        plc.set_bit(McSimulator::M, 100, true);
        ASSERT_EQ(p.wait_jobs(1).size(), 1u);
        // 0x00010002 is 65536 + 2 = 65538; swapped words would give 131073. No lot variable is
        // configured, so its placeholder is printed as it stands.
        EXPECT_NE(p.jobs()[0].find("\"Lot {{lot}} n=65538\""), std::string::npos) << p.jobs()[0];
    }
    {
        CipSimulator plc;
        plc.set_bool("Print", false);
        plc.set_string("LotNo", "C-3");
        plc.set_string("Cmd0", "");
        Watch w("ab", Json{{"plc_type", "allen_bradley"}, {"host", "127.0.0.1:" + std::to_string(plc.port())}},
                {{"address", "Print"}}, {{{"name", "lot"}, {"address", "LotNo"}}}, "zebra", label_spec(), printer(p), 100,
                Json{"Cmd0"});
        w.start();
        ASSERT_TRUE(wait_until([&] { return w.status()["armed"] == true && !plc.routed().empty(); }));
        plc.set_bool("Print", true);
        // The printer is shared with the block above and keeps its jobs, so this label is the
        // second one, at index 1.
        ASSERT_EQ(p.wait_jobs(2).size(), 2u);
        EXPECT_NE(p.jobs()[1].find("^FDLot C-3 n={{count}}^FS"), std::string::npos) << p.jobs()[1];
        ASSERT_TRUE(wait_until([&] { return plc.string_value("Cmd0") == "^XA"; }));
    }
}

TEST(LabelWatch, FromProject) {
    const Json project = {{"printer_type", "zebra"},
                          {"spec", label_spec()},
                          {"connection", {{"mode", "network"}, {"host", "127.0.0.1"}}},
                          {"plc", {{"connection", hmi_plc()}, {"trigger", {{"address", "T"}}}}}};
    auto w = watch_from_project(project, "hmi:line.hmi");
    EXPECT_EQ(w->id(), "hmi:line.hmi");
    EXPECT_EQ(w->poll_ms(), 300);
    EXPECT_FALSE(w->defer_to_hmi());
    // 0 means "not given" and leads to the default of 300; it is not raised to the 100 ms floor as
    // the project's 50 is below.
    EXPECT_EQ(watch_from_project(project, "w", 0)->poll_ms(), 300);
    EXPECT_EQ(watch_from_project(project, "w", 500)->poll_ms(), 500);
    Json with_poll = project;
    with_poll["plc"]["poll_ms"] = 50;
    EXPECT_EQ(watch_from_project(with_poll)->poll_ms(), 100);

    // Each broken project below is a full copy with one part removed, so the text returned belongs
    // to that part. An empty string means that nothing was thrown.
    auto error_of = [](const Json& p) {
        try {
            watch_from_project(p);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    Json no_plc = project;
    no_plc["plc"] = Json::object();
    EXPECT_EQ(error_of(no_plc), "Project has no PLC/print-trigger configuration — nothing to watch");
    Json no_conn = project;
    no_conn.erase("connection");
    EXPECT_EQ(error_of(no_conn), "Project has no printer connection configured — nothing to print to");
    Json no_trigger = project;
    no_trigger["plc"].erase("trigger");
    EXPECT_NE(error_of(no_trigger).find("trigger"), std::string::npos);
    Json no_spec = project;
    no_spec.erase("spec");
    EXPECT_NE(error_of(no_spec).find("spec"), std::string::npos);
}

TEST(LabelMonitor, ValuesAndErrorsOfOnePass) {
    FakeTags tags;
    tags.set("A", 1);
    tags.set("C", "x");
    // No tag B exists. That is an error of this one variable: it lands in errors under the name b,
    // while a and c still deliver values and last_error stays null.
    Monitor m("m", hmi_plc(), {{{"name", "a"}, {"address", "A"}}, {{"name", "b"}, {"address", "B"}}, {{"name", "c"}, {"address", "C"}}},
              200);
    m.start();
    ASSERT_TRUE(wait_until([&] { return m.status()["values"].size() == 2; }));
    Json st = m.status();
    EXPECT_EQ(st["values"], (Json{{"a", 1}, {"c", "x"}}));
    EXPECT_EQ(st["errors"], (Json{{"b", "Unknown HMI tag 'B'"}}));
    EXPECT_EQ(st["last_error"], nullptr);
    tags.set("A", "FAIL");
    // A variable that starts to fail moves from values to errors; its old value must not stay
    // behind looking current.
    ASSERT_TRUE(wait_until([&] { return m.status()["errors"].contains("a"); }));
    EXPECT_FALSE(m.status()["values"].contains("a"));
    m.stop();
    EXPECT_EQ(m.status()["running"], false);
}

TEST(LabelMonitor, KeepsTheLastPassWhileThePlcIsGoneAndReconnects) {
    McSimulator plc;
    plc.set_word(McSimulator::D, 0, 42);
    Monitor m("m", Json{{"plc_type", "mitsubishi"}, {"host", "127.0.0.1"}, {"port", plc.port()}},
              {{{"name", "d0"}, {"address", "D0"}}}, 200);
    m.start();
    ASSERT_TRUE(wait_until([&] { return m.status()["values"] == Json{{"d0", 42}}; }));
    // Silenced before the connections are dropped, so that a quick reconnect can't get an answer
    // and hide the outage.
    plc.set_silent(true);
    plc.drop_connections();
    // The failed read drops the connection; the passes become reconnect attempts.
    ASSERT_TRUE(wait_until([&] { return !m.status()["errors"].empty() || m.status()["last_error"].is_string(); }));
    plc.set_silent(false);
    plc.set_word(McSimulator::D, 0, 43);
    // 43 differs from the 42 kept from the last good pass, so it can only come from a read after
    // the reconnect.
    ASSERT_TRUE(wait_until([&] { return m.status()["values"] == Json{{"d0", 43}}; }, 10000));
    EXPECT_EQ(m.status()["last_error"], nullptr);
}

TEST(LabelRegistries, StartStopAndStatusByIdentifier) {
    FakeTags tags;
    tags.set("T", false);
    const std::string wid = start_watch(hmi_plc(), {{"address", "T"}}, Json::array(), "zebra", label_spec(),
                                        Json{{"mode", "network"}, {"host", "127.0.0.1"}}, 100);
    const std::string mid = start_monitor(hmi_plc(), {{{"name", "t"}, {"address", "T"}}}, 200);
    EXPECT_NE(wid, mid);
    EXPECT_EQ(get_status(wid)["running"], true);
    ASSERT_TRUE(wait_until([&] { return get_monitor_status(mid)["values"] == Json{{"t", false}}; }));
    stop_watch(wid);
    stop_monitor(mid);
    // A stopped job keeps its entry, so its last status can still be asked for.
    EXPECT_EQ(get_status(wid)["running"], false);
    EXPECT_EQ(get_monitor_status(mid)["running"], false);
    stop_watch(wid);  // again: harmless
    // Watches and monitors are looked up separately: the identifier of one is unknown to the
    // functions of the other.
    EXPECT_THROW(get_status(mid), JobNotFoundError);
    EXPECT_THROW(stop_monitor(wid), JobNotFoundError);
    try {
        get_status("nope");
        FAIL();
    } catch (const JobNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "nope");
    }
    // A bad configuration doesn't make the start fail. The caller gets an identifier, and the
    // reason appears in its status.
    const std::string bad = start_monitor(Json{{"plc_type", "profibus"}, {"host", "h"}}, Json::array(), 200);
    ASSERT_TRUE(wait_until([&] { return get_monitor_status(bad)["running"] == false; }));
    EXPECT_EQ(get_monitor_status(bad)["last_error"], "Unknown PLC type: profibus");
}

// Dropping a watch or monitor whose worker waits on a peer that has stopped answering: the wait
// is cut short instead of running to the driver's or printer's time-out (3 to 5 s). The ceiling
// sits far above the few milliseconds it takes and below any of those time-outs;
// bench_label_watch_drop measures it.
TEST(LabelWatchDrop, EndsAWaitOnASilentPeerAtOnce) {
    constexpr auto CEILING = std::chrono::milliseconds(1500);
    Json big = label_spec();
    big["elements"][0]["text"] = std::string(8 << 20, 'x');  // more than the socket buffers hold
    // Takes over the job, starts it, waits until it is seen to reach the peer and then times its
    // destruction alone. The job is the by-value argument, so reset() runs its destructor here and
    // includes the wait for the worker to end.
    auto drop_in_time = [&](const char* what, auto job, const std::function<bool()>& blocked) {
        job->start();
        ASSERT_TRUE(wait_until(blocked)) << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // well inside the blocking call
        const auto t0 = std::chrono::steady_clock::now();
        job.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, CEILING) << what;
    };
    {
        McSimulator plc;
        plc.set_silent(true);
        const Json cfg{{"plc_type", "mitsubishi"}, {"host", "127.0.0.1"}, {"port", plc.port()}};
        drop_in_time("MC watch",
                     std::make_unique<Watch>("w", cfg, Json{{"address", "M0"}}, Json::array(), "zebra", label_spec(),
                                             Json{{"mode", "network"}, {"host", "127.0.0.1"}}, 100),
                     [&] { return !plc.requests().empty(); });
        // The watch before it has left requests in the list, so a non-empty list proves nothing.
        // The monitor counts as waiting once the list has grown past this size.
        const std::size_t before = plc.requests().size();
        drop_in_time("MC monitor", std::make_unique<Monitor>("m", cfg, Json{{{"name", "d"}, {"address", "D0"}}}, 200),
                     [&] { return plc.requests().size() > before; });
    }
    {
        CipSimulator plc;
        plc.set_silent(true);
        drop_in_time("CIP watch",
                     std::make_unique<Watch>("w",
                                             Json{{"plc_type", "allen_bradley"},
                                                  {"host", "127.0.0.1:" + std::to_string(plc.port())}},
                                             Json{{"address", "Print"}}, Json::array(), "zebra", label_spec(),
                                             Json{{"mode", "network"}, {"host", "127.0.0.1"}}, 100),
                     [&] { return !plc.requests().empty(); });
    }
    {
        PrinterPeer silent(true);  // accepts and never answers: an S7 endpoint that hangs
        drop_in_time("S7 watch",
                     std::make_unique<Watch>("w",
                                             Json{{"plc_type", "siemens"},
                                                  {"host", "127.0.0.1:" + std::to_string(silent.port())}},
                                             Json{{"address", "DB1,X0.0"}}, Json::array(), "zebra", label_spec(),
                                             Json{{"mode", "network"}, {"host", "127.0.0.1"}}, 100),
                     [&] { return silent.connections() > 0; });
    }
    {
        FakeTags tags;
        // True from the start, so the watch prints on its first reading and gets stuck sending the
        // oversized label, not reading the PLC.
        tags.set("T", true);
        PrinterPeer stalled(true);
        drop_in_time("stalled printer",
                     std::make_unique<Watch>("w", hmi_plc(), Json{{"address", "T"}}, Json::array(), "zebra", big,
                                             printer(stalled), 100),
                     [&] { return stalled.connections() > 0; });
    }
}
