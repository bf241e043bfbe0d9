// Project files that ask for much: screens of near 20,000 minimal widgets and a megabyte caption
// in small files, and a tag list of 990,000 tags in large ones. Each file is run by the real
// program in a process of its own (the unattended runtime up to Run mode, the studio opening it
// in Edit mode), and what that took is read from the system (the process's peak resident memory
// and its CPU time): a file of 1 MiB or less takes at most 512 MB and 5 s of work, a larger one
// at most 20 times its size plus 64 MB (and never less than a small file may take); no file keeps
// the GUI thread from its events long enough for the hang watchdog to record a hang.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json_codec.h"
#include "logic/st/stdlib_string_funcs.h"
#include "protocols/opcua/node_peer.h"
#include "session/project/project_document.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/main_routine.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace velquor::test {
namespace {

// A field of /proc/<pid>/status in kB ("VmHWM"), 0 when it cannot be read.
std::size_t status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
    return 0;
}

// The process's CPU time so far (user and system, fields 14 and 15 of /proc/<pid>/stat).
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long ticks = 0;
    for (int n = 3; n <= 15 && fields >> f; ++n)
        if (n >= 14) ticks += std::stoull(f);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Case {
    const char* what;
    Json widgets;
    bool refused;  // the screen is past its build budget: the runtime says so and runs without it
};

Json many(const char* type, std::size_t n, const std::string& caption = {}) {
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        Json w{{"type", type}};
        if (!caption.empty()) w["widget_label"] = caption;
        list.push_back(std::move(w));
    }
    return list;
}

// A folder for the programs (each logs beside itself) and their per-user folders.
class ProgramRig {
public:
    ProgramRig() {
        fs::create_directories(bin);
        for (const fs::path& from : {fs::path(VELQUOR_RUNTIME_EXE), fs::path(VELQUOR_STUDIO_EXE),
                                     fs::path(VELQUOR_RUNTIME_EXE).parent_path() / "velquor_st_jit.so"}) {
            if (!fs::exists(from)) continue;
            std::error_code ec;
            fs::create_hard_link(from, bin / from.filename(), ec);
            if (ec) fs::copy_file(from, bin / from.filename());
        }
        for (const char* sub : {"home", "local", "runtime"}) fs::create_directories(dir / sub);
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        env = {"QT_QPA_PLATFORM=offscreen", "LOCALAPPDATA=" + (dir / "local").string(), "HOME=" + (dir / "home").string(),
               "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
    }

    struct Run {
        bool up = false;
        double cpu = 0;
        std::size_t peak_mb = 0;
        std::string log, hangs, stderr_text;
    };
    // The runtime up to Run mode, or the studio until it has opened the file in Edit mode and
    // waits for the user (its CPU time stands still).
    Run run(const char* program, const fs::path& file) {
        Run r;
        fs::remove(bin / "error.log");
        fs::remove(bin / "freeze_dump.log");
        const bool runtime = std::string(program) == "run_runtime";
        ChildProcess child((bin / program).string(), {file.string()}, env, dir / "stderr.txt");
        if (!child.started()) return r;
        if (runtime) {
            r.up = wait_until(
                [&] {
                    if (read_file(bin / "error.log").find("Runtime in Run mode") == std::string::npos) return false;
                    r.cpu = cpu_seconds(child.pid());
                    return true;
                },
                std::chrono::seconds(120));
        } else {
            // Waiting: under a tenth of a CPU second over the last 1.5 s.
            std::vector<double> samples;
            for (int turn = 0; turn < 480 && !r.up && child.running(); ++turn) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                samples.push_back(cpu_seconds(child.pid()));
                r.up = samples.size() > 6 && samples.back() - samples[samples.size() - 7] < 0.1;
            }
            r.cpu = samples.empty() ? 0 : samples.back();
        }
        // What the first turns of the event loop build (the window's first paint) counts too.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        r.peak_mb = status_kb(child.pid(), "VmHWM") / 1024;
        child.stop();
        r.log = read_file(bin / "error.log");
        r.hangs = read_file(bin / "freeze_dump.log");
        r.stderr_text = read_file(dir / "stderr.txt");
        return r;
    }

    TempDir dir;
    const fs::path bin = dir / "bin";
    std::vector<std::string> env;
};

// A blank project with `tags_text` (a JSON list) as its tag list.
void write_budget_project(const fs::path& file, const Json& widgets, const std::string& tags_text = {}) {
    Json doc = project_to_document(blank_project_state(nullptr, Json::array()));
    ASSERT_TRUE(doc["screens"].is_array() && !doc["screens"].empty());
    doc["screens"][0]["canvas"]["widgets"] = widgets;
    const std::string mark = "\"tags in place\"";
    if (!tags_text.empty()) doc["tags"] = "tags in place";
    std::string text = json_dumps(doc);
    if (!tags_text.empty()) text.replace(text.find(mark), mark.size(), tags_text);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// Outputs of the main routine, each bound to a tag of its own, and the lines that set them.
struct RoutineOutputs {
    Json tags = Json::array(), bindings = Json::object(), exposed = Json::array();
    std::string decls, body;
    void add(const std::string& output, const Json& tag, const std::string& type, const std::string& line) {
        tags.push_back(tag);
        exposed.push_back(tag["name"]);
        bindings[output] = tag["name"];
        decls += output + " : " + type + ";\n";
        body += line;
    }
    // STRING outputs o1..oN bound to T1..TN (internal tags unless `internal` is false), the line
    // of output n made by `line_of("n")`.
    static RoutineOutputs texts(int count, const std::function<std::string(const std::string&)>& line_of,
                                bool internal = true) {
        RoutineOutputs made;
        for (int k = 1; k <= count; ++k) {
            const std::string n = std::to_string(k);
            Json tag{{"name", "T" + n}, {"data_type", "STRING"}};
            if (internal) tag["internal"] = true;
            made.add("o" + n, tag, "STRING", "o" + n + " := " + line_of(n) + ";\n");
        }
        return made;
    }
    // Into a project on the soft PLC: the tags, and a main routine of the outputs, its own
    // variables `vars` and what it runs before setting them.
    void put(Json& doc, int scan_ms, const std::string& vars, const std::string& before) const {
        doc["tags"] = tags;
        doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
        put_main_routine(doc, scan_ms, "VAR_OUTPUT\n" + decls + "END_VAR\n" + vars + before + body, bindings);
    }
};

// A project file as the studio saves it, its folder made first.
void put_project(const fs::path& file, const Json& doc) {
    fs::create_directories(file.parent_path());
    velquor::write_json_file(file, doc);
}

TEST(RuntimeBudget, SmallFilesThatAskForMuchStayWithinTheMemoryAndTimeGoal) {
    ProgramRig rig;
    const std::vector<Case> cases = {
        {"5,000 minimal gauges, within a screen's budget", many("Gauge", 5000), false},
        {"19,990 minimal gauges", many("Gauge", 19990), true},
        {"19,990 minimal trend charts", many("TrendChart", 19990), true},
        {"19,990 minimal labels", many("StaticLabel", 19990), true},
        {"16,000 labels with captions", many("StaticLabel", 16000, std::string(12, 'L')), true},
        {"one label of a megabyte", many("StaticLabel", 1, std::string(1'040'000, 'w')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = rig.dir / "panel.hmi";
        write_budget_project(file, c.widgets);
        const std::size_t size = fs::file_size(file);
        ASSERT_LE(size, std::size_t{1} << 20);

        const ProgramRig::Run r = rig.run("run_runtime", file);
        ASSERT_TRUE(r.up) << r.log << r.stderr_text;
        EXPECT_LE(r.peak_mb, 512u) << "a file of " << size << " bytes";
        EXPECT_LE(r.cpu, 5.0) << "CPU seconds up to Run mode";
        EXPECT_EQ(r.log.find("not loaded: about ") != std::string::npos, c.refused) << r.log;
        if (c.refused) {
            EXPECT_NE(r.log.find("a screen is given"), std::string::npos) << r.log;
        }
    }
}

// The tag list of a project of 990,000 tags: well-formed ones (37.6 MB) and empty records (3 MB).
TEST(RuntimeBudget, LargeTagListsStayWithinTheirSizesBudgetInTheRuntimeAndTheStudio) {
    ProgramRig rig;
    const struct {
        const char* what;
        std::function<std::string(std::size_t)> tag;
    } cases[] = {
        {"990,000 tags", [](std::size_t i) {
             char name[16];
             std::snprintf(name, sizeof name, "T%06zu", i);
             return std::string(R"({"name":")") + name + R"(","data_type":"REAL"})";
         }},
        {"990,000 empty tags", [](std::size_t) { return std::string("{}"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string tags = "[";
        for (std::size_t i = 0; i < 990'000; ++i) tags += (i ? "," : "") + c.tag(i);
        tags += "]";
        const fs::path file = rig.dir / "tags.hmi";
        write_budget_project(file, Json::array(), tags);
        tags = std::string();
        const std::size_t size = fs::file_size(file);
        ASSERT_GT(size, std::size_t{1} << 20);
        const std::size_t budget_mb = std::max<std::size_t>(512, 20 * size / 1'000'000 + 64);
        for (const char* program : {"run_runtime", "velquor-studio"}) {
            SCOPED_TRACE(program);
            const ProgramRig::Run r = rig.run(program, file);
            ASSERT_TRUE(r.up) << r.log << r.stderr_text;
            EXPECT_LE(r.peak_mb, budget_mb) << "a file of " << size << " bytes";
            EXPECT_EQ(r.hangs.find("Hang detected"), std::string::npos) << r.hangs;
            EXPECT_EQ(r.log.find("Failed to load project"), std::string::npos) << r.log;
        }
    }
}

// One line of logic that keeps a text of nearly a megabyte in each of 2,000 elements, run by the
// runtime in each tier: the scans fault once the texts hold their total, and the process stays
// within the small file's memory goal (unchecked it reached 2 GB).
TEST(RuntimeBudget, LogicThatKeepsLongTextsStaysWithinTheMemoryGoalInEveryTier) {
    ProgramRig rig;
    Json doc = project_to_document(blank_project_state(nullptr, Json::array()));
    doc["logic_engine_enabled"] = true;
    doc["logic_routines"] = Json::array(
        {Json{{"routine_id", 1},
              {"name", "Main"},
              {"is_main", true},
              {"enabled", true},
              {"source", "VAR i : DINT; a : ARRAY[1..2000] OF STRING; p : STRING := 'x'; END_VAR\n"
                         "FOR i := 1 TO 20 DO p := CONCAT(p, p); END_FOR; "
                         "FOR i := 1 TO 2000 DO a[i] := CONCAT(LEFT(p, 1048000), INT_TO_STRING(i)); END_FOR;"},
              {"var_bindings", Json::object()}}});
    const fs::path file = rig.dir / "texts.hmi";
    put_project(file, doc);
    for (const bool machine_code : {true, false}) {
        SCOPED_TRACE(machine_code ? "machine code" : "interpreter");
        fs::remove(rig.bin / "error.log");
        std::vector<std::string> env = rig.env;
        if (!machine_code) env.push_back("VELQUOR_ST_INTERPRET_ONLY=1");
        ChildProcess child((rig.bin / "run_runtime").string(), {file.string()}, env, rig.dir / "stderr.txt");
        ASSERT_TRUE(child.started());
        const std::string fault = "Logic scan fault: [Main] line 2: CONCAT(): texts held together would pass 268435456 bytes";
        const bool faulted = wait_until([&] { return read_file(rig.bin / "error.log").find(fault) != std::string::npos; },
                                        std::chrono::seconds(120));
        // More scans, each of which tries again.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::size_t peak_mb = status_kb(child.pid(), "VmHWM") / 1024;
        const bool running = child.running();
        child.stop();
        const std::string log = read_file(rig.bin / "error.log");
        ASSERT_TRUE(faulted) << log << read_file(rig.dir / "stderr.txt");
        EXPECT_TRUE(running) << log;
        EXPECT_LE(peak_mb, 512u) << log;
        RecordProperty(machine_code ? "peak_mb_machine_code" : "peak_mb_interpreter", static_cast<int>(peak_mb));
    }
}

// The runtime's peak resident memory in MB with `doc` running in the tier asked for, once `seen`
// is in its log and two seconds of scans more have run; the log, and whether it was seen.
struct TextsRun {
    std::size_t peak_mb = 0;
    bool seen = false, running = false;
    std::string log;
};
TextsRun run_texts_project(ProgramRig& rig, const Json& doc, bool machine_code, const std::string& seen) {
    // A folder of its own, as is the data folder below: the values a run before kept for the
    // internal tags (in a store beside the project) start no run.
    static int runs = 0;
    const fs::path file = rig.dir / ("run" + std::to_string(++runs)) / "outputs.hmi";
    put_project(file, doc);
    fs::remove(rig.bin / "error.log");
    fs::remove_all(rig.dir / "local");
    fs::create_directories(rig.dir / "local");
    std::vector<std::string> env = rig.env;
    if (!machine_code) env.push_back("VELQUOR_ST_INTERPRET_ONLY=1");
    ChildProcess child((rig.bin / "run_runtime").string(), {file.string()}, env, rig.dir / "stderr.txt");
    TextsRun r;
    if (!child.started()) return r;
    r.seen = wait_until([&] { return read_file(rig.bin / "error.log").find(seen) != std::string::npos; },
                        std::chrono::seconds(120));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    r.peak_mb = status_kb(child.pid(), "VmHWM") / 1024;
    r.running = child.running();
    child.stop();
    r.log = read_file(rig.bin / "error.log") + read_file(rig.dir / "stderr.txt");
    return r;
}

// Texts of 600 KB the logic writes to STRING tags, served over OPC UA and the web viewer: each tag
// value's copies outside the logic count with the logic's texts, so the runtime holds no more than
// the total HELP states over what it holds for an almost empty logic (unchecked, 500 such outputs
// took 1.15 GB). With 500 the logic's own texts reach the total; with 300 they stay below it and
// the write-backs of their copies would pass it.
TEST(RuntimeBudget, TextsTheLogicWritesToTagsCountWithItsTextsInEveryTier) {
    ProgramRig rig;
    const auto project = [](int outputs) {
        Json doc = project_to_document(blank_project_state(nullptr, Json::array()));
        const auto outs =
            RoutineOutputs::texts(outputs, [](const std::string& n) { return "CONCAT(LEFT(p, 600000), '" + n + "')"; });
        outs.put(doc, 0, "VAR p : STRING := 'x'; END_VAR\n", "WHILE LEN(p) < 600000 DO p := CONCAT(p, p); END_WHILE;\n");
        doc["opcua_server"] = Json{{"enabled", true}, {"port", free_loopback_port()}, {"tags", outs.exposed}};
        doc["web_viewer"] = Json{{"enabled", true}, {"port", free_loopback_port()}};
        return doc;
    };
    const std::string limit = "texts held together would pass 268435456 bytes";
    for (const bool machine_code : {true, false}) {
        SCOPED_TRACE(machine_code ? "machine code" : "interpreter");
        // The runtime's own memory: the same project, its logic keeping no long text.
        Json empty = project(1);
        empty["logic_routines"][0]["source"] = "VAR_OUTPUT o1 : STRING; END_VAR\no1 := 'x';";
        const TextsRun base = run_texts_project(rig, empty, machine_code, "Runtime in Run mode");
        ASSERT_TRUE(base.seen) << base.log;
        for (const int outputs : {500, 300}) {
            SCOPED_TRACE(std::to_string(outputs) + " outputs");
            const TextsRun r = run_texts_project(rig, project(outputs), machine_code, limit);
            ASSERT_TRUE(r.seen) << r.log;
            EXPECT_TRUE(r.running) << r.log;
            if (outputs == 300) {
                EXPECT_NE(r.log.find("Logic scan fault: write-back 'o"), std::string::npos) << r.log;
            }
            // With room on top for what the texts' blocks take beyond their characters.
            EXPECT_LE(r.peak_mb, base.peak_mb + (logic::MAX_LIVE_TEXT_BYTES >> 20) + 48) << "the runtime alone: " << base.peak_mb;
            RecordProperty((machine_code ? "peak_mb_machine_code_" : "peak_mb_interpreter_") + std::to_string(outputs),
                           static_cast<int>(r.peak_mb));
            RecordProperty(machine_code ? "base_mb_machine_code" : "base_mb_interpreter", static_cast<int>(base.peak_mb));
        }
    }
}

// Browsers that reload the viewer's tag list over and over, each on a thread of its own: the
// answers that came whole, and those the server answered busy.
class TagsPollers {
public:
    TagsPollers(std::uint16_t port, int browsers) {
        for (int i = 0; i < browsers; ++i)
            _threads.emplace_back([this, port](const std::stop_token& stop) {
                while (!stop.stop_requested()) {
                    RawConnection c(port);
                    const std::string reply = c.send("GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                                                  ? c.read_reply(std::chrono::seconds(30))
                                                  : std::string();
                    if (reply.rfind("HTTP/1.1 200", 0) == 0) ++whole;
                    else if (reply.rfind("HTTP/1.1 503", 0) == 0) ++busy;
                    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
    }
    std::atomic<int> whole{0}, busy{0};

private:
    std::vector<std::jthread> _threads;  // last: joined before the counts go
};

// What the runtime's peak resident memory was while two browsers polled the viewer's tag list and
// an OPC UA client watched every tag.
struct WatchedRun {
    bool up = false, watching = false, running = false;
    std::size_t peak_mb = 0;
    int whole = 0, busy = 0;
    Json ua;
    std::string log;
};
WatchedRun run_watched(ProgramRig& rig, const fs::path& file, const Json& doc, bool machine_code) {
    WatchedRun r;
    fs::remove(rig.bin / "error.log");
    std::vector<std::string> env = rig.env;
    if (!machine_code) env.push_back("VELQUOR_ST_INTERPRET_ONLY=1");
    ChildProcess child((rig.bin / "run_runtime").string(), {file.string()}, env, rig.dir / "stderr.txt");
    if (!child.started()) return r;
    r.up = wait_until([&] { return read_file(rig.bin / "error.log").find("Runtime in Run mode") != std::string::npos; },
                      std::chrono::seconds(120));
    if (r.up) {
        std::vector<std::string> args{"opc.tcp://127.0.0.1:" + std::to_string(doc["opcua_server"]["port"].get<int>()) +
                                      "/velquor/server/"};
        for (const Json& tag : doc["opcua_server"]["tags"]) args.push_back("ns=2;s=" + tag.get<std::string>());
        NodePeer ua("opcua_watch.js", args);
        ua.wait_ready();
        TagsPollers web(static_cast<std::uint16_t>(doc["web_viewer"]["port"].get<int>()), 2);
        for (int i = 0; i < 60 && !r.watching; ++i) {
            const auto line = ua.read_line(std::chrono::seconds(1));
            r.watching = line && *line == "WATCHING";
        }
        // Scans that write every output, with every client taking what it is sent.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        r.peak_mb = status_kb(child.pid(), "VmHWM") / 1024;
        ua.send_line("STOP");
        for (int i = 0; i < 30 && r.ua.is_null(); ++i)
            if (const auto line = ua.read_line(std::chrono::seconds(1)); line && line->rfind("{", 0) == 0)
                r.ua = Json::parse(*line, nullptr, false);
        r.whole = web.whole;
        r.busy = web.busy;
    }
    r.running = child.running();
    child.stop();
    r.log = read_file(rig.bin / "error.log") + read_file(rig.dir / "stderr.txt");
    return r;
}

// The same texts with clients watching: two browsers that reload the viewer's tag list and an OPC
// UA client subscribed to every tag. What the servers hold for them counts with every other text,
// so the runtime stays within the total HELP states over the same project writing short texts to
// the same watched tags; after a restart, with every text retained and loaded before the first
// scan, as well (unchecked, the clients took it to 2.7 times the total).
// Each engine tier with internal tags and with tags of the soft PLC, one case each.
struct WatchedCase {
    bool machine_code;
    bool internal;
};
class WatchedTexts : public ::testing::TestWithParam<WatchedCase> {};

TEST_P(WatchedTexts, TextsTheLogicWritesToTagsStayWithinTheTotalWithClientsWatchingAndAfterARestart) {
    const auto [machine_code, internal] = GetParam();
    ProgramRig rig;
    constexpr int OUTPUTS = 80;
    // Internal tags (kept in the tag cache, retained beside the project) and tags of the soft PLC
    // (kept in its store and retained by it, read back by its poll).
    const auto project = [](const std::string& text, bool cached) {
        Json doc = project_to_document(blank_project_state(nullptr, Json::array()));
        // A new text every scan, as a device text that changes would be.
        const auto outs = RoutineOutputs::texts(
            OUTPUTS, [&text](const std::string& n) { return "CONCAT(" + text + ", DINT_TO_STRING(n + " + n + "))"; }, cached);
        outs.put(doc, 200, "VAR p : STRING := 'x'; n : DINT; END_VAR\n",
                 "WHILE LEN(p) < 600000 DO p := CONCAT(p, p); END_WHILE;\nn := n + 1;\n");
        doc["opcua_server"] = Json{{"enabled", true}, {"port", free_loopback_port()}, {"tags", outs.exposed}};
        doc["web_viewer"] = Json{{"enabled", true}, {"port", free_loopback_port()}};
        return doc;
    };
    {
        SCOPED_TRACE(machine_code ? "machine code" : "interpreter");
        SCOPED_TRACE(internal ? "internal tags" : "soft PLC tags");
        const std::string tier = std::string(machine_code ? "machine_code" : "interpreter") + (internal ? "_internal" : "_soft_plc");
        const fs::path short_file = rig.dir / ("short_" + tier) / "watched.hmi";
        const Json short_doc = project("'x'", internal);
        put_project(short_file, short_doc);
        const WatchedRun base = run_watched(rig, short_file, short_doc, machine_code);
        ASSERT_TRUE(base.up && base.watching) << base.log;
        EXPECT_GT(base.whole, 0) << base.log;
        // The values the first run kept for its tags are loaded by the second before its first scan.
        const fs::path long_file = rig.dir / ("long_" + tier) / "watched.hmi";
        const Json long_doc = project("LEFT(p, 600000)", internal);
        put_project(long_file, long_doc);
        for (const char* run : {"first run", "restart"}) {
            SCOPED_TRACE(run);
            const WatchedRun r = run_watched(rig, long_file, long_doc, machine_code);
            ASSERT_TRUE(r.up && r.watching) << r.log;
            EXPECT_TRUE(r.running) << r.log;
            // The total is reached: writes that would pass it fault, told in the log.
            EXPECT_NE(r.log.find(TEXTS_TOO_LARGE), std::string::npos) << r.log;
            EXPECT_GT(r.whole + r.busy, 0) << r.log;
            // With room on top for what the texts' blocks take beyond their characters.
            EXPECT_LE(r.peak_mb, base.peak_mb + (MAX_LIVE_TEXT_BYTES >> 20) + 64)
                << "the same project with short texts: " << base.peak_mb << "; OPC UA client: " << r.ua.dump()
                << "; tag lists taken whole: " << r.whole << ", answered busy: " << r.busy;
            RecordProperty("peak_mb_" + tier + (std::string(run) == "restart" ? "_restart" : ""), static_cast<int>(r.peak_mb));
        }
        RecordProperty("base_mb_" + tier, static_cast<int>(base.peak_mb));
    }
}

INSTANTIATE_TEST_SUITE_P(RuntimeBudget, WatchedTexts,
                         ::testing::Values(WatchedCase{true, true}, WatchedCase{true, false}, WatchedCase{false, true},
                                           WatchedCase{false, false}),
                         [](const ::testing::TestParamInfo<WatchedCase>& info) {
                             return std::string(info.param.machine_code ? "MachineCode" : "Interpreter") +
                                    (info.param.internal ? "InternalTags" : "SoftPlcTags");
                         });


// A client of 127.0.0.1 that sends `request` and never reads what it is sent (its receive buffer
// kept small, as a stalled browser's soon is full).
class NonReadingClient {
public:
    NonReadingClient(std::uint16_t port, const std::string& request) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_fd < 0) return;
        const int small = 4096;
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            (void)::send(_fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~NonReadingClient() {
        if (_fd >= 0) ::close(_fd);
    }
    NonReadingClient(const NonReadingClient&) = delete;
    NonReadingClient& operator=(const NonReadingClient&) = delete;

private:
    int _fd = -1;
};

// The logic keeps `outputs` STRING outputs of about 1 MiB, a new text each scan, written to tags
// the web viewer serves, while a local program holds WebSockets and tag-list requests whose
// answers it never reads. What the viewer holds for them is held in the clients' share: with 16
// outputs the logic runs without a fault however many such clients there are (each of them used
// to hold its answer among the logic's texts, with 10 outputs 4 were enough), and a fresh browser that asks for
// the tag list gets it whole: the clients that take nothing of theirs give way to it (they used to
// fill the share, and every fresh request got the 503), never cut off with nothing. With 20 the
// logic's texts are full by themselves (refused WebSockets that waited for their close used to hold
// every place of the address, and a fresh request was closed unanswered). Each a test of its own.
struct StalledBrowsersRow {
    int outputs;
    int clients;  // of each kind
    bool full;
};
void PrintTo(const StalledBrowsersRow& row, std::ostream* os) {
    *os << row.outputs << " outputs, " << row.clients << " clients of each kind";
}
struct StalledBrowsers : ::testing::TestWithParam<StalledBrowsersRow> {};

TEST_P(StalledBrowsers, NeitherMakeTheLogicFaultNorLeaveAFreshBrowserUnanswered) {
    ProgramRig rig;
    const std::string busy = std::string("Service Unavailable: the tag values' ") + TEXTS_TOO_LARGE;
    {
        const StalledBrowsersRow& row = GetParam();
        SCOPED_TRACE(std::to_string(row.outputs) + " outputs, " + std::to_string(row.clients) + " clients of each kind");
        Json doc = project_to_document(blank_project_state(nullptr, Json::array()));
        RoutineOutputs::texts(row.outputs,
                              [](const std::string& n) { return "CONCAT(LEFT(s, 1048560), DINT_TO_STRING(n + " + n + "))"; })
            .put(doc, 0, "VAR s : STRING; k : DINT; n : DINT; END_VAR\n",
                 "n := n + 1;\ns := 'ab';\nFOR k := 1 TO 19 DO s := CONCAT(s, s); END_FOR;\n");
        const int port = free_loopback_port();
        doc["web_viewer"] = Json{{"enabled", true}, {"port", port}};
        const fs::path file = rig.dir / ("viewer" + std::to_string(row.outputs)) / "texts.hmi";
        put_project(file, doc);
        fs::remove(rig.bin / "error.log");
        fs::remove_all(rig.dir / "local");
        fs::create_directories(rig.dir / "local");
        ChildProcess child((rig.bin / "run_runtime").string(), {file.string()}, rig.env, rig.dir / "stderr.txt");
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(wait_until([&] { return read_file(rig.bin / "error.log").find("Runtime in Run mode") != std::string::npos; },
                               std::chrono::seconds(120)))
            << read_file(rig.bin / "error.log");
        std::this_thread::sleep_for(std::chrono::seconds(3));  // scans that write every output
        const auto web = static_cast<std::uint16_t>(port);
        std::vector<std::unique_ptr<NonReadingClient>> stalled;
        for (int i = 0; i < row.clients; ++i) {
            stalled.push_back(std::make_unique<NonReadingClient>(
                web, "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
            stalled.push_back(std::make_unique<NonReadingClient>(web, "GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        }
        std::vector<std::string> answers;
        int whole = 0, refused = 0;
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            test::RawConnection fresh(web);
            fresh.send("GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            const std::string reply = fresh.read_reply(std::chrono::seconds(20));
            const int status = test::raw_status(reply);
            if (status == 200) ++whole;
            else if (status == 503 && reply.find(busy) != std::string::npos) ++refused;
            else answers.push_back("\"" + reply.substr(0, 60) + "\"");
        }
        const bool running = child.running();
        stalled.clear();
        child.stop();
        const std::string log = read_file(rig.bin / "error.log");
        std::size_t faults = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            faults += line.find("Logic scan fault") != std::string::npos && line.find(TEXTS_TOO_LARGE) != std::string::npos;
        EXPECT_TRUE(running) << log;
        std::string told;
        for (const auto& a : answers) told += a + "\n";
        EXPECT_TRUE(answers.empty()) << answers.size() << " of 12 fresh requests not answered 200 nor 503:\n" << told;
        // What the stalled readers hold is theirs to give up: no fresh browser is refused for it.
        EXPECT_EQ(whole, 12) << "refused for the share: " << refused;
        if (!row.full) {
            EXPECT_EQ(faults, 0u) << log;
        }
        RecordProperty("fresh_200_" + std::to_string(row.outputs), whole);
        RecordProperty("fresh_503_" + std::to_string(row.outputs), refused);
    }
}

INSTANTIATE_TEST_SUITE_P(RuntimeBudget, StalledBrowsers,
                         ::testing::Values(StalledBrowsersRow{16, 8, false}, StalledBrowsersRow{20, 16, true}),
                         [](const ::testing::TestParamInfo<StalledBrowsersRow>& info) {
                             return std::to_string(info.param.outputs) + "Outputs" + std::to_string(info.param.clients) +
                                    "ClientsOfEachKind";
                         });

// A project whose logic gives each of `count` internal STRING tags a new text of `text`
// characters every scan of `scan_ms`, every tag served over OPC UA; written under the rig.
struct ChangingTexts {
    Json exposed = Json::array();
    int port = 0;
    fs::path file;
};
// With `scans` set, the texts change at the first `scans` scans only and then keep their values.
// With `counter`, a DINT tag "C" counts the scans, exposed after the texts.
ChangingTexts changing_texts_project(const ProgramRig& rig, int count, int text, int scan_ms, int scans = 0, bool counter = false) {
    ChangingTexts made;
    Json doc = project_to_document(blank_project_state(nullptr, Json::array()));
    auto outs = RoutineOutputs::texts(count, [text](const std::string& n) {
        return "CONCAT(LEFT(p, " + std::to_string(text) + "), DINT_TO_STRING(n + " + n + "))";
    });
    if (counter) outs.add("c", Json{{"name", "C"}, {"data_type", "DINT"}, {"internal", true}}, "DINT", "c := c + 1;\n");
    outs.put(doc, scan_ms, "VAR p : STRING := 'x'; n : DINT; END_VAR\n",
             "WHILE LEN(p) < " + std::to_string(text) + " DO p := CONCAT(p, p); END_WHILE;\n" +
                 (scans > 0 ? "IF n < " + std::to_string(scans) + " THEN n := n + 1; END_IF;\n" : "n := n + 1;\n"));
    made.exposed = outs.exposed;
    made.port = free_loopback_port();
    doc["opcua_server"] = Json{{"enabled", true}, {"port", made.port}, {"tags", made.exposed}};
    made.file = rig.dir / "scada" / "watched.hmi";
    put_project(made.file, doc);
    return made;
}

// A SCADA client watches thirty tags whose texts of 400 KB change every scan, 12 MB a scan
// together: one that takes messages of at most 1 MiB, and one with node-opcua's own settings (it
// states no limit, and takes no more than the server states it takes). Each publish is kept
// within what the client takes and the rest follows in the next, so every tag's values arrive
// whole, the connection is never lost, and what waits to be sent does not pile up in the runtime.
// (A publish larger than the client takes ends its connection, and every value queued for it stays.)
// Each client a test of its own (each watches for half a minute).
struct ClientsLargestMessage : ::testing::TestWithParam<const char*> {};

TEST_P(ClientsLargestMessage, ASubscriptionWhoseValuesPassItGetsThemAllInSeveralPublishes) {
    ProgramRig rig;
    constexpr int TAGS = 30;
    constexpr int TEXT = 400000;
    const ChangingTexts project = changing_texts_project(rig, TAGS, TEXT, 1000);
    const Json& exposed = project.exposed;
    const int port = project.port;
    const fs::path& file = project.file;
    {
        const char* limit = GetParam();
        SCOPED_TRACE(*limit ? limit : "node-opcua's own settings");
        fs::remove(rig.bin / "error.log");
        ChildProcess child((rig.bin / "run_runtime").string(), {file.string()}, rig.env, rig.dir / "stderr.txt");
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(wait_until([&] { return read_file(rig.bin / "error.log").find("Runtime in Run mode") != std::string::npos; },
                               std::chrono::seconds(120)))
            << read_file(rig.bin / "error.log");
        std::vector<std::string> args{"opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/"};
        if (*limit) args.insert(args.begin(), limit);
        for (const Json& tag : exposed) args.push_back("ns=2;s=" + tag.get<std::string>());
        NodePeer ua("opcua_watch.js", args);
        ua.wait_ready();
        bool watching = false;
        for (int i = 0; i < 60 && !watching; ++i) {
            const auto line = ua.read_line(std::chrono::seconds(1));
            watching = line && *line == "WATCHING";
        }
        ASSERT_TRUE(watching) << ua.stderr_text();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const std::size_t early_kb = status_kb(child.pid(), "VmRSS");
        std::this_thread::sleep_for(std::chrono::seconds(30));
        const std::size_t late_kb = status_kb(child.pid(), "VmRSS");
        ua.send_line("STOP");
        Json seen;
        for (int i = 0; i < 30 && seen.is_null(); ++i)
            if (const auto line = ua.read_line(std::chrono::seconds(1)); line && line->rfind("{", 0) == 0)
                seen = Json::parse(*line, nullptr, false);
        ASSERT_TRUE(seen.is_object()) << ua.stderr_text();
        EXPECT_FALSE(seen.contains("error")) << seen.dump();
        EXPECT_EQ(seen.value("reconnects", -1), 0) << seen.dump();
        EXPECT_EQ(seen.value("bad", -1), 0) << seen.dump();
        // Thirty-five scans: every tag's values keep coming, whole.
        for (const Json& tag : exposed) {
            const Json& mine = seen["nodes"]["ns=2;s=" + tag.get<std::string>()];
            EXPECT_GE(mine.value("good", 0), 10) << tag << ": " << mine.dump();
            EXPECT_GE(mine.value("longest", 0), TEXT) << tag << ": " << mine.dump();
        }
        EXPECT_LE(late_kb, early_kb + 64 * 1024) << "resident kB after 5 s and 35 s of watching";
        EXPECT_TRUE(child.running()) << read_file(rig.bin / "error.log");
        child.stop();
    }
}

INSTANTIATE_TEST_SUITE_P(RuntimeBudget, ClientsLargestMessage, ::testing::Values("--max-message=1048576", ""),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? "OneMiB" : "NodeOpcuasOwnSettings");
                         });

// Several SCADA clients, each with queues of four, watch sixteen tags whose texts of 1 MB change
// every scan: the logic's texts and the tags' copies stay under the logic's part of the bound
// (the bound less the clients' share), and so does the one copy of each newest value that the
// clients' items hold between them (a copy for each client would take the texts past it, and
// values would reach them as BadOutOfMemory). Every client gets every value, whole, and the
// logic never faults for room.
TEST(RuntimeBudget, WatchingClientsHoldOneCopyOfEachValueBetweenThemAndGetEveryValueWhole) {
    ProgramRig rig;
    constexpr int TAGS = 16;
    constexpr int TEXT = 1000000;
    const ChangingTexts project = changing_texts_project(rig, TAGS, TEXT, 3000);
    const Json& exposed = project.exposed;
    const int port = project.port;
    const fs::path& file = project.file;
    ChildProcess child((rig.bin / "run_runtime").string(), {file.string()}, rig.env, rig.dir / "stderr.txt");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(wait_until([&] { return read_file(rig.bin / "error.log").find("Runtime in Run mode") != std::string::npos; },
                           std::chrono::seconds(120)))
        << read_file(rig.bin / "error.log");
    // A few scans alone: the logic's own texts have room.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(read_file(rig.bin / "error.log").find(TEXTS_TOO_LARGE), std::string::npos) << read_file(rig.bin / "error.log");
    std::vector<std::string> args{"--queue=4", "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/"};
    for (const Json& tag : exposed) args.push_back("ns=2;s=" + tag.get<std::string>());
    // Its counts, or what else it said.
    const auto report = [](NodePeer& peer, const char* ask) {
        peer.send_line(ask);
        std::string said;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            const auto line = peer.read_line(std::chrono::seconds(1));
            if (line && line->rfind("{\"changes\"", 0) == 0) return Json::parse(*line, nullptr, false);
            if (line && said.size() < 3000) said += *line + "\n";
        }
        return Json(said);
    };
    std::vector<std::unique_ptr<NodePeer>> clients;
    for (int c = 0; c < 3; ++c) {
        clients.push_back(std::make_unique<NodePeer>("opcua_watch.js", args));
        clients.back()->wait_ready();
        bool watching = false;
        for (int i = 0; i < 60 && !watching; ++i) {
            const auto line = clients.back()->read_line(std::chrono::seconds(1));
            watching = line && *line == "WATCHING";
        }
        ASSERT_TRUE(watching) << c << ": " << clients.back()->stderr_text();
    }
    std::this_thread::sleep_for(std::chrono::seconds(12));
    for (std::size_t c = 0; c < clients.size(); ++c) {
        SCOPED_TRACE(c);
        const Json seen = report(*clients[c], "STOP");
        ASSERT_TRUE(seen.is_object()) << seen.dump() << clients[c]->stderr_text().substr(0, 3000);
        EXPECT_EQ(seen.value("bad", -1), 0) << seen.dump().substr(0, 2000);
        EXPECT_EQ(seen.value("reconnects", -1), 0);
        // The first value and one a scan for 12 s.
        for (const Json& tag : exposed) {
            const Json& mine = seen["nodes"]["ns=2;s=" + tag.get<std::string>()];
            EXPECT_GE(mine.value("good", 0), 3) << tag << ": " << mine.dump();
            EXPECT_GE(mine.value("longest", 0), TEXT) << tag;
        }
    }
    EXPECT_EQ(read_file(rig.bin / "error.log").find(TEXTS_TOO_LARGE), std::string::npos) << read_file(rig.bin / "error.log");
    EXPECT_TRUE(child.running()) << read_file(rig.bin / "error.log");
    child.stop();
}

// Many SCADA clients watch ten tags whose texts of 600 KB change every scan, then settle: the
// server holds each client's messages to its share and makes the client wait for the rest, and
// every client still gets every tag's last value, whole and good, without a lost connection. (A
// value that found no room among the texts meanwhile came as BadOutOfMemory, without a text.)
TEST(RuntimeBudget, ManyWatchingClientsWhoseMessagesWaitForTheirShareStillGetEveryLatestValue) {
    ProgramRig rig;
    constexpr int TAGS = 10;
    constexpr int TEXT = 600000;
    constexpr int SCANS = 100;
    constexpr int CLIENTS = 32;
    const ChangingTexts project = changing_texts_project(rig, TAGS, TEXT, 250, SCANS);
    const Json& exposed = project.exposed;
    ChildProcess child((rig.bin / "run_runtime").string(), {project.file.string()}, rig.env, rig.dir / "stderr.txt");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(wait_until([&] { return read_file(rig.bin / "error.log").find("Runtime in Run mode") != std::string::npos; },
                           std::chrono::seconds(120)))
        << read_file(rig.bin / "error.log");
    std::vector<std::string> args{"--queue=10", "opc.tcp://127.0.0.1:" + std::to_string(project.port) + "/velquor/server/"};
    for (const Json& tag : exposed) args.push_back("ns=2;s=" + tag.get<std::string>());
    std::vector<std::unique_ptr<NodePeer>> clients;
    for (int c = 0; c < CLIENTS; ++c) clients.push_back(std::make_unique<NodePeer>("opcua_watch.js", args));
    for (int c = 0; c < CLIENTS; ++c) {
        clients[c]->wait_ready();
        bool watching = false;
        for (int i = 0; i < 120 && !watching; ++i) {
            const auto line = clients[c]->read_line(std::chrono::seconds(1));
            watching = line && *line == "WATCHING";
        }
        ASSERT_TRUE(watching) << c << ": " << clients[c]->stderr_text();
    }
    // The values change for 25 s from the start and then stay; what waited reaches every client.
    const auto settled = [&](NodePeer& peer) {
        peer.send_line("REPORT");
        for (int i = 0; i < 30; ++i)
            if (const auto line = peer.read_line(std::chrono::seconds(1)); line && line->rfind("{\"changes\"", 0) == 0)
                return Json::parse(*line, nullptr, false);
        return Json();
    };
    for (int c = 0; c < CLIENTS; ++c) {
        SCOPED_TRACE("client " + std::to_string(c));
        Json seen;
        bool all_last = false;
        for (int round = 0; round < 60 && !all_last; ++round) {
            seen = settled(*clients[c]);
            ASSERT_TRUE(seen.is_object()) << clients[c]->stderr_text().substr(0, 3000);
            all_last = true;
            for (int k = 1; k <= TAGS; ++k) {
                const Json& mine = seen["nodes"]["ns=2;s=T" + std::to_string(k)];
                all_last = all_last && mine.value("lastGood", false) &&
                           mine.value("lastEnd", std::string()).ends_with("x" + std::to_string(SCANS + k)) &&
                           mine.value("lastLength", 0) == TEXT + static_cast<int>(std::to_string(SCANS + k).size());
            }
            if (!all_last) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        EXPECT_TRUE(all_last) << seen.dump().substr(0, 3000);
        // Every good text whole: the 600 KB and its scan's number.
        for (int k = 1; k <= TAGS; ++k) {
            const Json& mine = seen["nodes"]["ns=2;s=T" + std::to_string(k)];
            EXPECT_GT(mine.value("shortest", 0), TEXT) << "T" << k << ": " << mine.dump();
            EXPECT_LE(mine.value("longest", 0), TEXT + 3) << "T" << k;
        }
        EXPECT_EQ(seen.value("reconnects", -1), 0);
    }
    EXPECT_TRUE(child.running()) << read_file(rig.bin / "error.log");
    child.stop();
}

// Many SCADA clients watch sixteen tags whose texts of 800 KB change every scan, with a counter
// in the same subscription: a client that reads at full speed gets every scan's counter soon
// after its scan, whatever the others: its short value never waits for the long texts its
// messages carry nor for the other clients; and it gets the texts, whole and good, at least as
// fast as the scans make a new one. Measured at the client, over 20 s, against the scans' own
// pace (a loaded machine slows the scans, and with them what there is to send). When the logic
// made its texts every 100 ms the server's one thread spent its time copying them (for each
// client's item at each sample): the counter came every 2-7 s, up to 6.5 s after its scan, and
// the texts at a tenth of the scans' pace.
TEST(RuntimeBudget, ACounterBesideLongTextsReachesAClientReadingAtFullSpeedSoonAfterItsScanWhateverTheOtherClients) {
    ProgramRig rig;
    constexpr int TAGS = 16;
    constexpr int TEXT = 800000;
    constexpr int PROCESSES = 8, PER_PROCESS = 8;
    const ChangingTexts project = changing_texts_project(rig, TAGS, TEXT, 100, 0, true);
    ChildProcess child((rig.bin / "run_runtime").string(), {project.file.string()}, rig.env, rig.dir / "stderr.txt");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(wait_until([&] { return read_file(rig.bin / "error.log").find("Runtime in Run mode") != std::string::npos; },
                           std::chrono::seconds(120)))
        << read_file(rig.bin / "error.log");
    std::vector<std::string> nodes{"opc.tcp://127.0.0.1:" + std::to_string(project.port) + "/velquor/server/"};
    for (const Json& tag : project.exposed) nodes.push_back("ns=2;s=" + tag.get<std::string>());
    std::string said;
    const auto watching = [&said](NodePeer& peer) {
        peer.wait_ready();
        for (int i = 0; i < 120; ++i) {
            const auto line = peer.read_line(std::chrono::seconds(1));
            if (line && *line == "WATCHING") return true;
            if (line) said += *line + "\n";
        }
        return false;
    };
    // The one whose waits are measured, alone in its process, and the others.
    NodePeer probe("opcua_counter_watch.js", nodes);
    ASSERT_TRUE(watching(probe)) << said << probe.stderr_text();
    std::vector<std::string> many{"--clients=" + std::to_string(PER_PROCESS)};
    many.insert(many.end(), nodes.begin(), nodes.end());
    std::vector<std::unique_ptr<NodePeer>> others;
    for (int i = 0; i < PROCESSES; ++i) others.push_back(std::make_unique<NodePeer>("opcua_counter_watch.js", many));
    for (auto& o : others) ASSERT_TRUE(watching(*o)) << said << o->stderr_text();
    // Every client has had its first values: the waits that count start now.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    probe.send_line("MARK");
    for (auto& o : others) o->send_line("MARK");
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const auto report = [](NodePeer& peer) {
        peer.send_line("REPORT");
        for (int i = 0; i < 30; ++i)
            if (const auto line = peer.read_line(std::chrono::seconds(1)); line && line->rfind("{", 0) == 0)
                return Json::parse(*line, nullptr, false);
        return Json();
    };
    const Json seen = report(probe);
    ASSERT_TRUE(seen.is_object() && seen.contains("clients")) << seen.dump() << probe.stderr_text().substr(0, 3000);
    const Json& mine = seen["clients"][0];
    RecordProperty("probe_longest_gap_ms", mine.value("longestGapMs", -1));
    RecordProperty("probe_longest_late_ms", mine.value("longestLateMs", -1));
    RecordProperty("probe_counter_changes", mine.value("counter", -1));
    RecordProperty("probe_counter_advance", mine.value("advance", -1));
    RecordProperty("probe_text_changes", mine.value("texts", -1));
    // The counter's next change comes within three of the scans' own periods and half a second,
    // none later than two periods and a second after its scan, and none is lost (its item keeps
    // ten); the texts come at least once a scan.
    const int advance = mine.value("advance", 0);
    ASSERT_GE(advance, 10) << "the scans stood still: " << mine.dump();
    const int period_ms = 20000 / advance;
    EXPECT_LE(mine.value("longestGapMs", 1 << 30), 500 + 3 * period_ms) << mine.dump();
    EXPECT_LE(mine.value("longestLateMs", 1 << 30), 1000 + 2 * period_ms) << mine.dump();
    EXPECT_GE(10 * mine.value("counter", 0), 9 * advance) << mine.dump();
    EXPECT_GE(mine.value("texts", 0), advance) << mine.dump();
    EXPECT_EQ(mine.value("bad", -1), 0) << mine.dump();
    EXPECT_EQ(mine.value("reconnects", -1), 0) << mine.dump();
    int others_texts = 0;
    for (auto& o : others) {
        const Json theirs = report(*o);
        ASSERT_TRUE(theirs.is_object() && theirs.contains("clients")) << theirs.dump();
        for (const Json& c : theirs["clients"]) {
            EXPECT_EQ(c.value("bad", -1), 0) << c.dump();
            others_texts += c.value("texts", 0);
        }
    }
    RecordProperty("others_text_changes", others_texts);
    EXPECT_EQ(read_file(rig.bin / "error.log").find(TEXTS_TOO_LARGE), std::string::npos) << read_file(rig.bin / "error.log");
    EXPECT_TRUE(child.running()) << read_file(rig.bin / "error.log");
    child.stop();
}

// A dump of every thread's stack (the one SIGUSR1 asks for, as the hang watchdog's at a GUI thread
// that stands still) names the frames from the program's debug information without keeping it:
// the runtime's memory after the dump is where it was before (reading it kept some 150 MB for
// the rest of the run, once for each thread that dumped), and the frames still show their files
// and lines.
TEST(RuntimeBudget, AStackDumpLeavesTheRuntimesMemoryWhereItWas) {
    ProgramRig rig;
    const ChangingTexts project = changing_texts_project(rig, 2, 1000, 100);
    ChildProcess child((rig.bin / "run_runtime").string(), {project.file.string()}, rig.env, rig.dir / "stderr.txt");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(wait_until([&] { return read_file(rig.bin / "error.log").find("Runtime in Run mode") != std::string::npos; },
                           std::chrono::seconds(120)))
        << read_file(rig.bin / "error.log");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t before_kb = status_kb(child.pid(), "VmRSS");
    // Two dumps, each told ended by the next thread block never growing for a second.
    for (int dump = 1; dump <= 2; ++dump) {
        const std::size_t from = read_file(rig.dir / "stderr.txt").size();
        ASSERT_EQ(::kill(child.pid(), SIGUSR1), 0);
        bool done = false;
        for (std::size_t turn = 0, last = 0; turn < 60 && !done; ++turn) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const std::string text = read_file(rig.dir / "stderr.txt");
            done = text.size() > from && text.find("Thread ", from) != std::string::npos && text.size() == last;
            last = text.size();
        }
        ASSERT_TRUE(done) << "dump " << dump;
    }
    const std::string dumps = read_file(rig.dir / "stderr.txt");
    EXPECT_NE(dumps.find("src/run_runtime.cpp:"), std::string::npos) << dumps.substr(0, 4000);
    const std::size_t after_kb = status_kb(child.pid(), "VmRSS");
    EXPECT_LE(after_kb, before_kb + 32 * 1024) << "resident kB before and after two dumps";
    EXPECT_TRUE(child.running()) << read_file(rig.bin / "error.log");
    child.stop();
}

}  // namespace
}  // namespace velquor::test
