// The unattended runtime and the studio as programs, offscreen: a refused side store never
// holds Run entry behind a box, nor does a project of a newer studio, a project the runtime
// cannot load ends it with a failure status, SIGTERM ends the process whatever start-up box is open, a name
// planted as error.log sends the log to the data folder, and a second runtime on one project
// says that the side stores are held.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/device_tags.h"
#include "comms/soft_plc_retention_db.h"
#include "core/json_codec.h"
#include "session/project/project_document.h"

#include "comms/servers/web_client.h"
#include "peers/modbus_peer.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/raw_http.h"
#include "support/runtime_sandbox.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using velquor::test::ChildProcess;
using velquor::test::read_file;
using velquor::test::TempDir;
using velquor::test::wait_until;

namespace {

struct ProgramRun : ::testing::Test {
    TempDir dir;
    fs::path bin = dir / "bin";
    std::vector<std::string> env;

    void SetUp() override {
        fs::create_directories(bin);
        for (const auto& [from, to] : {std::pair<std::string, std::string>{VELQUOR_RUNTIME_EXE, "run_runtime"},
                                       {VELQUOR_STUDIO_EXE, "velquor-studio"}}) {
            std::error_code ec;
            fs::create_hard_link(from, bin / to, ec);
            if (ec) fs::copy_file(from, bin / to);
        }
        for (const char* d : {"local", "home", "runtime", "work"}) fs::create_directories(dir / d);
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        env = {"QT_QPA_PLATFORM=offscreen", "LOCALAPPDATA=" + (dir / "local").string(),
               "HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "share").string(),
               "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
    }

    fs::path project(const std::string& name, velquor::Json doc = {}) {
        if (doc.is_null()) doc = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
        const fs::path p = dir / "work" / name;
        velquor::write_json_file(p, doc);
        return p;
    }

    std::string log() { return read_file(bin / "error.log"); }
    bool logged(const std::string& what) { return log().find(what) != std::string::npos; }
};

// The three logged tags' values of every row of a data log, as "a|b|c" rows joined by ';'
// ("NONE": no row yet), read by python3's sqlite3 beside the running runtime.
std::string data_log_rows(const fs::path& db, const velquor::Json& logged) {
    velquor::test::PeerProcess py({VELQUOR_PYTHON, "-c",
                                   "import sqlite3,sys\n"
                                   "c=sqlite3.connect('file:'+sys.argv[1]+'?mode=ro',uri=True)\n"
                                   "q='SELECT '+','.join(chr(34)+a+chr(34) for a in sys.argv[2:5])+' FROM log_entries ORDER BY id'\n"
                                   "print(';'.join('|'.join(str(v) for v in r) for r in c.execute(q)) or 'NONE')\n",
                                   db.string(), logged[0].get<std::string>(), logged[1].get<std::string>(),
                                   logged[2].get<std::string>()});
    return py.read_line(std::chrono::seconds(10)).value_or("");
}

}  // namespace

// Side stores someone else could change, each planted beside the project: a pipe as the combo
// item store and as a pump twin's history, a data log, a recipe database and a leak-test twin's
// history that others can write. The runtime reaches Run mode without anyone at a box, tells each
// refusal in one line that names the file, and leaves each as it is.
TEST_F(ProgramRun, ARefusedSideStoreIsLoggedInOneLineAndTheRuntimeRunsWithoutIt) {
    using velquor::Json;
    Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, Json::array()));
    doc["tags"] = Json::array({Json{{"name", "A"}, {"data_type", "INT"}, {"internal", true}},
                               Json{{"name", "Trig"}, {"data_type", "BOOL"}, {"internal", true}}});
    doc["data_logging_configs"] = Json::array({Json{{"data_log_id", 1}, {"name", "Log1"}, {"enabled", true},
                                                    {"tags", Json::array({"A"})}, {"db_path", "line_log.db"},
                                                    {"log_trigger_tag", "Trig"}}});
    doc["recipes"] = Json::array({Json{{"recipe_id", 2}, {"name", "Mix"}, {"enabled", true}, {"tags", Json::array({"A"})},
                                       {"unique_tag", "A"}, {"db_path", "line_recipes.db"}, {"load_trigger_tag", "Trig"}}});
    // Both twin kinds, each given a store of its own.
    doc["screens"][0]["canvas"] = Json{{"widgets", Json::array({
        Json{{"type", "DigitalTwinWidget"}, {"widget_id", "pump1"}, {"label", "Pump"}, {"pressure_tag", "A"},
             {"evac_tag", "Trig"}, {"db_path", "line_pump_twin.db"}},
        Json{{"type", "LeakTestTwinWidget"}, {"widget_id", "leak1"}, {"label", "Leak"}, {"pressure_tag", "A"},
             {"evac_tag", "Trig"}, {"db_path", "line_leak_twin.db"}}})}};
    const fs::path p = project("line.hmi", doc);
    const fs::path combo = dir / "work" / "line_combo_items.db";
    const fs::path pump_twin = dir / "work" / "line_pump_twin.db";
    for (const fs::path& f : {combo, pump_twin}) ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
    const std::vector<fs::path> shared = {dir / "work" / "line_log.db", dir / "work" / "line_recipes.db",
                                          dir / "work" / "line_leak_twin.db"};
    for (const fs::path& f : shared) {
        velquor::test::write_file(f, "");
        ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
    }
    ChildProcess runtime((bin / "run_runtime").string(), {p.string()}, env, dir / "stderr.txt");
    ASSERT_TRUE(wait_until([&] { return logged("Runtime in Run mode: " + p.string()); }, std::chrono::seconds(60)))
        << log() << read_file(dir / "stderr.txt");
    for (const fs::path& f : {combo, pump_twin, shared[0], shared[1], shared[2]}) {
        SCOPED_TRACE(f.string());
        std::vector<std::string> lines;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.find(f.string()) != std::string::npos) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << log();
        EXPECT_NE(lines[0].find("WARNING  [velquor.stores] The "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(f.string() + " is refused ("), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(fs::is_fifo(combo));
    EXPECT_TRUE(fs::is_fifo(pump_twin));
    for (const fs::path& f : shared) {
        EXPECT_EQ(fs::file_size(f), 0u);
        EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, static_cast<fs::perms>(0666));
    }
    runtime.signal(SIGTERM);
    EXPECT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(20))) << log();
}

// SIGTERM while Main's loop faults on every pass of a scan that would take seconds: the scan
// stops at its next fault and the runtime ends in order, well before that scan's end.
TEST_F(ProgramRun, SigtermEndsTheRuntimeDuringAFaultingScan) {
    velquor::Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
    doc["logic_engine_enabled"] = true;
    doc["logic_routines"] = velquor::Json::array(
        {velquor::Json{{"routine_id", 1},
                       {"name", "Main"},
                       {"is_main", true},
                       {"enabled", true},
                       {"source", "VAR i : DINT; j : DINT; k : DINT; x : DINT; d : DINT; END_VAR\n"
                                  "FOR k := 1 TO 20 DO\nFOR i := 1 TO 100 DO\nFOR j := 1 TO 1000 DO\nx := x / d;\n"
                                  "x := x MOD d;\nEND_FOR;\nEND_FOR;\nEND_FOR;"},
                       {"var_bindings", velquor::Json::object()}}});
    const fs::path p = project("faulting.hmi", doc);
    ChildProcess runtime((bin / "run_runtime").string(), {p.string()}, env, dir / "stderr.txt");
    // The first scan's faults are logged when it ends: the next one is running then.
    ASSERT_TRUE(wait_until([&] { return logged("Logic scan fault: [Main] line 5: Division by zero"); },
                           std::chrono::seconds(180)))
        << log() << read_file(dir / "stderr.txt");
    runtime.signal(SIGTERM);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(60))) << log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    EXPECT_TRUE(logged("Ending on signal " + std::to_string(SIGTERM))) << log();
    // Two million passes of two faults each take seconds on any machine; the stop takes none of them.
    EXPECT_LT(took.count(), 5000) << log();
}

// Forty lines of REAL arithmetic as a user writes a filter: seconds of work at 1400 x 1400 passes.
std::string forty_lines(const std::string& v) {
    std::string out;
    for (int n = 0; n < 40; ++n) out += v + " := " + v + " + SIN(" + v + ") * COS(" + v + ") + SQRT(ABS(" + v + ") + 1.0);\n";
    return out;
}

// Nested loops of literal bounds: each pass counted as it ends.
std::string long_counted_loops(const std::string& v) {
    return "FOR i := 1 TO 1400 DO\nFOR j := 1 TO 1400 DO\n" + forty_lines(v) + "END_FOR;\nEND_FOR;\n";
}

// Loops whose bounds are known only at their entry and whose passes are all within the caps:
// the machine code adds their passes at once, none counted pass by pass.
std::string long_uncounted_loops(const std::string& v) {
    std::string out;
    for (int n = 0; n < 12; ++n) out += "FOR j := 1 TO n DO\n" + forty_lines(v) + "END_FOR;\n";
    return out;
}

struct LongScanRow {
    const char* where;
    bool machine_code;
};

// The last core this process may run on.
int last_allowed_core() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int last = 0;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) last = c;
    return last;
}

// SIGTERM while a scan that runs for seconds without a fault is busy, wherever it runs, in
// machine code and interpreted: the runtime ends within a second, the stop said where it was met.
// SHUTDOWN still runs on the way out, stopped once past its budget. The runtime runs on one
// core that another program keeps busy, as on a loaded panel: its compile (at the lowest
// priority there) is then far from done when the signal comes, and the end must not wait for
// it; the first start of each program compiles, the last row's start finds its code stored.
TEST_F(ProgramRun, SigtermEndsTheRuntimeWithinASecondDuringALongCleanScan) {
    const std::string vars = "VAR i : DINT; j : DINT; n : DINT := 99000; r : REAL; END_VAR\n";
    const LongScanRow rows[] = {{"Main", true},     {"Main", false},    {"Main uncounted", true}, {"Main uncounted", false},
                                {"block", true},    {"block", false},   {"STARTUP", true},        {"STARTUP", false},
                                {"SHUTDOWN", true}, {"SHUTDOWN", false}, {"Main", true}};
    const std::string core = std::to_string(last_allowed_core());
    ChildProcess busy("/usr/bin/taskset", {"-c", core, "/bin/sh", "-c", "while :; do :; done"}, {}, dir / "busy.txt");
    ASSERT_TRUE(busy.running());
    for (const LongScanRow& row : rows) {
        const std::string where = row.where;
        const std::string what = where + (row.machine_code ? ", machine code" : ", interpreted");
        SCOPED_TRACE(what);
        std::string main = vars + "VAR lb : LongFB; END_VAR\n";
        if (where == "Main") main += long_counted_loops("r");
        if (where == "Main uncounted") main += long_uncounted_loops("r");
        if (where == "block") main += "lb();\n";
        const auto routine = [](int id, const std::string& name, const std::string& source, const char* role) {
            velquor::Json r{{"routine_id", id},      {"name", name},         {"is_main", role == nullptr}, {"enabled", true},
                            {"source", source},      {"var_bindings", velquor::Json::object()}};
            if (role) r["system_role"] = role;
            return r;
        };
        velquor::Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
        doc["logic_engine_enabled"] = true;
        doc["logic_routines"] = velquor::Json::array(
            {routine(1, "Main", main, nullptr),
             routine(2, "STARTUP", vars + (where == "STARTUP" ? long_counted_loops("r") : ""), "startup"),
             routine(3, "SHUTDOWN", vars + (where == "SHUTDOWN" ? long_counted_loops("r") : ""), "shutdown")});
        doc["logic_function_blocks"] = velquor::Json::array(
            {velquor::Json{{"name", "LongFB"},
                           {"source", "FUNCTION_BLOCK LongFB\nVAR i : DINT; j : DINT; rr : REAL; END_VAR\n" +
                                          long_counted_loops("rr") + "END_FUNCTION_BLOCK\n"}}});
        const fs::path p = project("long.hmi", doc);
        fs::remove(bin / "error.log");
        std::vector<std::string> run_env = env;
        if (!row.machine_code) run_env.push_back("VELQUOR_ST_INTERPRET_ONLY=1");
        ChildProcess runtime("/usr/bin/taskset", {"-c", core, (bin / "run_runtime").string(), p.string()}, run_env,
                             dir / "stderr.txt");
        ASSERT_TRUE(wait_until([&] { return logged("Runtime in Run mode: " + p.string()); }, std::chrono::seconds(120)))
            << log() << read_file(dir / "stderr.txt");
        // Well into the scan (or, for SHUTDOWN, the idle run before it), which takes seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(runtime.running()) << log();
        runtime.signal(SIGTERM);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(60))) << log();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        EXPECT_LT(took.count(), 1000) << log();
        const std::string stopped = "Scan stopped: the program is ending";
        // Where the stop was met: the inner loop's line (a block's in its own body).
        std::string said = "SHUTDOWN routine stopped after ";
        if (where == "Main" || where == "block") said = "Logic scan fault: [Main] line 4: " + stopped;
        if (where == "Main uncounted") said = "Logic scan fault: [Main] line ";  // whichever of its loops ran
        if (where == "STARTUP") said = "STARTUP routine: [STARTUP] line 3: " + stopped;
        EXPECT_TRUE(logged(said)) << log();
        // SHUTDOWN's stop is said in its own line, not as a fault.
        EXPECT_EQ(logged(": " + stopped), where != "SHUTDOWN") << log();
        EXPECT_TRUE(logged("SHUTDOWN routine ran: ")) << log();
    }
}

// The processes whose parent is `pid`, each with the name it goes by, from the system's list.
std::vector<std::pair<pid_t, std::string>> children_of(pid_t pid) {
    std::vector<std::pair<pid_t, std::string>> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string n = e.path().filename().string();
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (name) state ppid ...": the name may hold blanks and brackets, so from the last ')'.
        const std::string stat = read_file(e.path() / "stat");
        const auto close = stat.rfind(") ");
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        if (!(rest >> state >> parent) || parent != pid) continue;
        const auto open = stat.find(" (");
        out.emplace_back(static_cast<pid_t>(std::stol(n)), stat.substr(open + 2, close - open - 2));
    }
    return out;
}

// Where a hang entry (from its header on) is not as a dump is written, what is wrong; "" when
// it is whole: thread blocks of frame lines and notes, one blank line between blocks, and the
// paragraph that says the dump was cut by the end last.
std::string dump_fault(const std::string& entry) {
    std::istringstream in(entry);
    std::string line;
    if (!std::getline(in, line) || line.rfind("=== Hang detected ", 0) != 0 || line.find(" -- main thread unresponsive for ") == std::string::npos)
        return "no header: " + line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    if (entry.empty() || entry.back() != '\n') return "the entry does not end with a whole line";
    const std::string cut = "(dump cut short: the program is ending; frames named from the exported symbols only)";
    if (lines.size() < 3 || lines.back() != cut || !lines[lines.size() - 2].empty()) return "the last paragraph is not the cut's";
    lines.resize(lines.size() - 2);
    bool block_open = false;
    std::size_t blocks = 0;
    for (const std::string& l : lines) {
        if (l.empty()) {
            if (!block_open) return "an empty line outside a block";
            block_open = false;
        } else if (!block_open) {
            if (l.rfind("Thread ", 0) != 0 || l.back() != ':') return "a block opens with: " + l;
            block_open = true;
            ++blocks;
        } else if (l.rfind("  #", 0) == 0) {
            // Named without debug information: a function and its module, never a source line.
            if (l.find(" in ") == std::string::npos) return "a frame without its name: " + l;
            const auto at = l.rfind(" at ");
            if (at != std::string::npos && l.find(':', at) != std::string::npos) return "a frame named from debug information: " + l;
        } else if (l.rfind("  (no stack: ", 0) != 0 && l != "  ... (deeper frames not shown)") {
            return "a line that is neither a frame nor a note: " + l;
        }
    }
    if (!block_open || blocks < 2) return "fewer than two whole blocks";
    return "";
}

// SIGTERM while the hang watchdog dumps the threads of a runtime whose scan has run past the hang
// threshold, on one core another program keeps busy, with a frame lookup that would take 20 s:
// the end cuts the dump (its lookup child ended, the frames named from the exported symbols,
// one line saying so) and the program ends within a second, in both tiers, run_runtime and the
// studio in Run mode alike.
TEST_F(ProgramRun, SigtermDuringTheHangWatchdogsDumpEndsWithinASecondAndTheDumpStaysWhole) {
#ifndef VELQUOR_SLOW_STACK_LOOKUP_MODULE
    GTEST_SKIP() << "built without the slow lookup module (a sanitizer build)";
#else
    struct Row {
        const char* program;
        bool machine_code;
    };
    // Machine code first: the later rows' starts would find its code stored and scan fast.
    const Row rows[] = {{"run_runtime", true}, {"run_runtime", false}, {"velquor-studio", false}};
    const std::string core = std::to_string(last_allowed_core());
    ChildProcess busy("/usr/bin/taskset", {"-c", core, "/bin/sh", "-c", "while :; do :; done"}, {}, dir / "busy.txt");
    ASSERT_TRUE(busy.running());
    // A scan of two million passes of eighty lines of REAL math: far longer than the threshold.
    const std::string main = "VAR i : DINT; j : DINT; r : REAL; END_VAR\nFOR i := 1 TO 1400 DO\nFOR j := 1 TO 1400 DO\n" +
                             forty_lines("r") + forty_lines("r") + "END_FOR;\nEND_FOR;\n";
    velquor::Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
    doc["logic_engine_enabled"] = true;
    doc["logic_routines"] = velquor::Json::array({velquor::Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true},
                                                                {"enabled", true}, {"source", main},
                                                                {"var_bindings", velquor::Json::object()}}});
    const fs::path p = project("hang.hmi", doc);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.program) + (row.machine_code ? ", machine code" : ", interpreted"));
        fs::remove(bin / "error.log");
        fs::remove(bin / "freeze_dump.log");
        std::vector<std::string> run_env = env;
        run_env.push_back("LD_PRELOAD=" VELQUOR_SLOW_STACK_LOOKUP_MODULE);
        if (!row.machine_code) run_env.push_back("VELQUOR_ST_INTERPRET_ONLY=1");
        std::vector<std::string> args = {"-c", core, (bin / row.program).string(), p.string()};
        if (std::string(row.program) == "velquor-studio") args.push_back("--run");
        ChildProcess runtime("/usr/bin/taskset", args, run_env, dir / "stderr.txt");
        ASSERT_TRUE(wait_until([&] { return logged("Runtime in Run mode: " + p.string()); }, std::chrono::seconds(120)))
            << log() << read_file(dir / "stderr.txt");
        // The dump has begun (its header is written first) and its lookup child is at work.
        pid_t lookup = 0;
        const auto dump_begun = [&] {
            const std::string d = read_file(bin / "freeze_dump.log");
            if (d.find("\n=== Hang detected ") == std::string::npos) return false;
            for (const auto& [pid, name] : children_of(runtime.pid()))
                if (name == "hang-watch") lookup = pid;
            return lookup != 0;
        };
        ASSERT_TRUE(wait_until(dump_begun, std::chrono::seconds(60))) << read_file(bin / "freeze_dump.log") << log();
        runtime.signal(SIGTERM);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(60))) << log();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        EXPECT_LT(took.count(), 1000) << log();
        RecordProperty(std::string(row.program) + (row.machine_code ? "_machine_code" : "_interpreted") + "_end_ms",
                       static_cast<int>(took.count()));
        EXPECT_EQ(runtime.exit_status(), 0) << log();
        EXPECT_TRUE(logged("Ending on signal " + std::to_string(SIGTERM))) << log();
        // The lookup child went with the dump, not left behind to sleep on.
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(lookup))) << "the lookup child " << lookup << " outlived the runtime";
        const std::string dumps = read_file(bin / "freeze_dump.log");
        const std::string entry = dumps.substr(dumps.rfind("\n=== Hang detected ") + 1);
        EXPECT_EQ(dump_fault(entry), "") << entry;
        // The GUI thread's block shows where its scan was, by the exported names.
        const auto main_at = entry.find(" (main thread):\n");
        ASSERT_NE(main_at, std::string::npos) << entry;
        const std::string main_block = entry.substr(main_at, entry.find("\n\n", main_at) - main_at);
        EXPECT_NE(main_block.find("  #0 "), std::string::npos) << main_block;
        EXPECT_NE(main_block.find(" in velquor::"), std::string::npos) << main_block;
    }
#endif
}

// The compile threads of process `pid` alive now, by the name they give themselves.
std::size_t compile_threads_of(pid_t pid) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name = read_file(task.path() / "comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        if (name == "st-compile") ++n;
    }
    return n;
}

// The machine-code files under `root` (temporary files being written among them, by their
// leading dot), each by its name with the file's inode: a routine compiled again is written
// again, to a new file renamed over the old one.
std::vector<std::pair<std::string, ino_t>> stored_code(const fs::path& root) {
    std::vector<std::pair<std::string, ino_t>> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file() || it->path().parent_path().filename() != "st_machine_code") continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0) files.emplace_back(it->path().filename().string(), st.st_ino);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A second start of the runtime on the same project takes the machine code the first one
// stored: it compiles nothing, so no code file is written again.
TEST_F(ProgramRun, ASecondStartTakesItsStoredCodeAndCompilesNothing) {
#ifndef VELQUOR_RUNTIME_HAS_MACHINE_CODE
    GTEST_SKIP() << "built without the machine-code tier";
#endif
    velquor::Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
    doc["logic_engine_enabled"] = true;
    const auto routine = [](int id, const std::string& name, const std::string& source, bool main) {
        return velquor::Json{{"routine_id", id}, {"name", name},         {"is_main", main},
                             {"enabled", true},  {"source", source},     {"var_bindings", velquor::Json::object()}};
    };
    doc["logic_routines"] = velquor::Json::array(
        {routine(1, "Main",
                 "VAR a : ARRAY[1..4] OF LREAL; t : TON; n : DINT; x : LREAL; f : Filter; END_VAR\n"
                 "n := n + 1;\n"
                 "a[n MOD 4 + 1] := SQRT(ABS(a[n MOD 4 + 1] - 2.0)) + n;\n"
                 "t(IN := n > 2, PT := T#40ms);\n"
                 "f(x := a[1]);\n"
                 "x := a[1] + a[2] + f.y;\n"
                 "CALL Side;",
                 true),
         routine(2, "Side", "VAR s : DINT; END_VAR\ns := (s + 2) MOD 1000;", false)});
    doc["logic_function_blocks"] = velquor::Json::array(
        {velquor::Json{{"name", "Filter"},
                       {"source", "FUNCTION_BLOCK Filter\nVAR_INPUT x : LREAL; END_VAR\nVAR_OUTPUT y : LREAL; END_VAR\n"
                                  "y := y * 0.9 + x * 0.1;\nEND_FUNCTION_BLOCK\n"}}});
    const fs::path p = project("stored.hmi", doc);
    const auto run_until_compiled = [&](const char* which) {
        SCOPED_TRACE(which);
        fs::remove(bin / "error.log");
        ChildProcess runtime((bin / "run_runtime").string(), {p.string()}, env, dir / "stderr.txt");
        EXPECT_TRUE(wait_until([&] { return logged("Runtime in Run mode: " + p.string()); }, std::chrono::seconds(120)))
            << log() << read_file(dir / "stderr.txt");
        // The code is made (or taken) by compile threads that end with their work; a few
        // seconds more leave any compile that starts late the time to be written.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait_until(
            [&] {
                return compile_threads_of(runtime.pid()) == 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(3);
            },
            std::chrono::seconds(120)))
            << log();
        runtime.signal(SIGTERM);
        EXPECT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(20))) << log();
        EXPECT_FALSE(logged("machine code failed")) << log();
        return stored_code(dir / "local");
    };
    const auto first = run_until_compiled("first start");
    // Main, Side and the block's body, each a file at least.
    ASSERT_GE(first.size(), 3u);
    for (const auto& [name, inode] : first) EXPECT_NE(name.front(), '.') << "a file left half written";
    const auto second = run_until_compiled("second start");
    EXPECT_EQ(second, first) << "the second start wrote code again";
}

// The CPU time (in clock ticks) the compile threads of process `pid` spend until none is left,
// or until `limit`: each thread's time is read while it runs, as it goes with the thread.
long compile_cpu_until_done(pid_t pid, std::chrono::seconds limit) {
    std::map<std::string, long> ticks;
    const auto until = std::chrono::steady_clock::now() + limit;
    bool seen = false;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
        std::size_t alive = 0;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::string name = read_file(task.path() / "comm");
            while (!name.empty() && name.back() == '\n') name.pop_back();
            if (name != "st-compile") continue;
            // utime and stime: the 14th and 15th fields, the 2nd being the name in parentheses.
            const std::string stat = read_file(task.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string field;
            long user = 0, system = 0;
            for (int k = 3; k <= 15 && fields >> field; ++k) {
                if (k == 14) user = std::stol(field);
                if (k == 15) system = std::stol(field);
            }
            ticks[task.path().filename().string()] = user + system;
            ++alive;
        }
        seen = seen || alive > 0;
        // The threads start with the load, before Run mode: none after a second is none at all.
        if (alive == 0 && (seen || std::chrono::steady_clock::now() - start > std::chrono::seconds(1))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    long sum = 0;
    for (const auto& [task, t] : ticks) sum += t;
    return sum;
}

// A start that finds its code stored spends a small part of the first start's compile time: the
// code is linked from the disk, not made again, on a long routine of many pieces as a plant's
// program has (loops over real math), and no code file is written again.
TEST_F(ProgramRun, AStartWithStoredCodeSpendsASmallPartOfTheFirstStartsCompileTime) {
#ifndef VELQUOR_RUNTIME_HAS_MACHINE_CODE
    GTEST_SKIP() << "built without the machine-code tier";
#endif
    std::string main = "VAR i : DINT; j : DINT; r : REAL; END_VAR\n";
    for (int k = 0; k < 125; ++k) main += "FOR j := 1 TO 3 DO\n" + forty_lines("r") + "END_FOR;\n";
    velquor::Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
    doc["logic_engine_enabled"] = true;
    doc["logic_routines"] = velquor::Json::array({velquor::Json{{"routine_id", 1},
                                                                {"name", "Main"},
                                                                {"is_main", true},
                                                                {"enabled", true},
                                                                {"source", main},
                                                                {"var_bindings", velquor::Json::object()}}});
    const fs::path p = project("long.hmi", doc);
    const auto start = [&](const char* which) {
        SCOPED_TRACE(which);
        fs::remove(bin / "error.log");
        ChildProcess runtime((bin / "run_runtime").string(), {p.string()}, env, dir / "stderr.txt");
        const long cpu = compile_cpu_until_done(runtime.pid(), std::chrono::seconds(240));
        EXPECT_EQ(compile_threads_of(runtime.pid()), 0u) << "the compile went on past its time";
        EXPECT_TRUE(wait_until([&] { return logged("Runtime in Run mode: " + p.string()); }, std::chrono::seconds(120)))
            << log() << read_file(dir / "stderr.txt");
        runtime.signal(SIGTERM);
        EXPECT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(20))) << log();
        EXPECT_FALSE(logged("machine code failed")) << log();
        return cpu;
    };
    const long first = start("first start");
    const auto files = stored_code(dir / "local");
    ASSERT_GE(files.size(), 10u) << "a routine of many pieces";
    const long again = start("second start");
    EXPECT_EQ(stored_code(dir / "local"), files) << "the second start wrote code again";
    // Ticks of 10 ms: the first start's compile takes seconds. A start with its code stored still
    // reads and links it (a fixed part of a second here); making the code again costs the first
    // start's whole time, so half of it tells the two apart.
    ASSERT_GE(first, 100) << "the compile of the first start was not seen";
    EXPECT_LE(again * 2, first) << "compile threads' CPU: " << again << " ticks again, " << first << " ticks at first";
}

// A per-user data folder that cannot be made (its base is a file, under which not even root can
// make a folder): one line naming it and why, a failure status, no stack trace.
TEST_F(ProgramRun, AnUnusableDataFolderEndsTheStartWithOneLine) {
    const fs::path home = dir / "home-file";
    velquor::test::write_file(home, "not a folder");
    std::vector<std::string> run_env = env;
    std::replace(run_env.begin(), run_env.end(), "LOCALAPPDATA=" + (dir / "local").string(), "LOCALAPPDATA=" + home.string());
    for (const char* program : {"run_runtime", "velquor-studio"}) {
        SCOPED_TRACE(program);
        const fs::path p = project("line.hmi");
        ChildProcess child((bin / program).string(), {p.string()}, run_env, dir / "stderr.txt");
        ASSERT_TRUE(wait_until([&] { return !child.running(); }, std::chrono::seconds(60)));
        EXPECT_EQ(child.exit_status(), 1);
        const std::string err = read_file(dir / "stderr.txt");
        EXPECT_NE(err.find("Cannot start: the data folder " + (home / "Velquor").string() + " cannot be written (Not a directory): point LOCALAPPDATA at a folder this user can write"),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("Traceback"), std::string::npos) << err;
        EXPECT_EQ(err.find("filesystem_error"), std::string::npos) << err;
    }
}

// The names of the top-level windows on the X11 display, as a window manager sees them.
std::string x11_window_names() {
    std::string out;
    if (FILE* p = ::popen("xwininfo -root -tree 2>/dev/null", "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// The unattended runtime waits for no click: a project saved by a newer studio is opened with
// its warning in the log and reaches Run mode; a project it cannot load is logged and ends the
// process with a failure status, which a service manager sees. On the X11 display (the run's
// QT_QPA_PLATFORM=xcb) no box comes up either.
TEST_F(ProgramRun, TheRuntimeNeverWaitsOnAStartUpBox) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool x11 = platform && std::string(platform) == "xcb" && std::getenv("DISPLAY");
    if (x11) {
        std::replace(env.begin(), env.end(), std::string("QT_QPA_PLATFORM=offscreen"), std::string("QT_QPA_PLATFORM=xcb"));
        env.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
    }
    const auto newer = [&](const velquor::Json& version) {
        velquor::Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
        doc["version"] = version;
        return doc;
    };
    int n = 0;
    for (const velquor::Json& version : {velquor::Json(4), velquor::Json(1e308)}) {
        SCOPED_TRACE(version.dump());
        fs::remove(bin / "error.log");
        const fs::path p = project("newer" + std::to_string(n) + ".hmi", newer(version));
        const fs::path err = dir / ("stderr-newer" + std::to_string(n++) + ".txt");
        ChildProcess runtime((bin / "run_runtime").string(), {p.string()}, env, err);
        ASSERT_TRUE(wait_until([&] { return logged("Runtime in Run mode: " + p.string()); }, std::chrono::seconds(60)))
            << log() << read_file(err);
        EXPECT_TRUE(logged("Project Format Warning: \"" + p.filename().string() + "\" was saved by a newer version")) << log();
        if (x11) {
            const std::string windows = x11_window_names();
            EXPECT_NE(windows.find("Velquor Runtime v"), std::string::npos) << windows;
            EXPECT_EQ(windows.find("Project Format Warning"), std::string::npos) << windows;
        }
        runtime.signal(SIGTERM);
        EXPECT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(20))) << log();
    }
    velquor::test::write_file(dir / "work" / "broken.hmi", "{\"screens\": [");
    velquor::test::write_file(dir / "work" / "refused.hmi", "{\"screens\": 5}");
    fs::create_directories(dir / "work" / "folder.hmi");
    for (const std::string name : {"missing.hmi", "broken.hmi", "refused.hmi", "folder.hmi"}) {
        SCOPED_TRACE(name);
        fs::remove(bin / "error.log");
        const fs::path p = dir / "work" / name;
        const fs::path err = dir / ("stderr-" + name + ".txt");
        ChildProcess runtime((bin / "run_runtime").string(), {p.string()}, env, err);
        ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(60)))
            << "the runtime waits\n" << log() << x11_window_names();
        EXPECT_EQ(runtime.exit_status(), 1);
        EXPECT_TRUE(logged("Failed to load project " + p.string() + ": ")) << log();
        EXPECT_NE(read_file(err).find("Failed to load project " + p.string() + ": "), std::string::npos) << read_file(err);
        EXPECT_FALSE(logged("Runtime in Run mode"));
    }
}

// A project that requires a login, run with no screen: nobody can log in, so the runtime says so in
// one line, on its standard error and in error.log, and ends with a failure status instead of
// waiting at a box nobody sees. Run never began: no STARTUP, no Run mode.
TEST_F(ProgramRun, AHeadlessRuntimeOnALoginProjectSaysWhyInOneLineAndEnds) {
    velquor::ProjectState state = velquor::blank_project_state(nullptr, velquor::Json::array());
    velquor::Json doc = velquor::project_to_document(state);
    doc["security"] = velquor::Json{{"enabled", true},
                                    {"groups", velquor::Json::array({velquor::Json{{"name", "Operator"}}})},
                                    {"users", velquor::Json::array({velquor::Json{{"username", "op"}, {"group", "Operator"}}})}};
    const fs::path p = project("guarded.hmi", doc);
    const fs::path err = dir / "stderr.txt";
    ChildProcess runtime((bin / "run_runtime").string(), {p.string()}, env, err);
    ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(60)))
        << "the runtime waits\n" << log() << read_file(err);
    EXPECT_EQ(runtime.exit_status(), 1);
    const std::string said = "The project requires a login, and this runtime has no screen to show it on (Qt platform \"offscreen\")";
    const std::string out = read_file(err);
    const std::size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out;
    // The reason and what ends are on that one line.
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("the runtime ends"), std::string::npos) << out;
    EXPECT_TRUE(logged(said)) << log();
    EXPECT_FALSE(logged("Runtime in Run mode")) << log();
}

// A project whose settings cannot all be used as written: the studio shows them in a box on the
// display; the runtime, unattended, logs them and reaches Run mode. Each names the value used.
TEST_F(ProgramRun, SettingsNotUsedAsWrittenComeUpInTheStudiosBoxAndInTheRuntimesLog) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool x11 = platform && std::string(platform) == "xcb" && std::getenv("DISPLAY");
    if (x11) {
        std::replace(env.begin(), env.end(), std::string("QT_QPA_PLATFORM=offscreen"), std::string("QT_QPA_PLATFORM=xcb"));
        env.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
    }
    velquor::Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
    doc["web_viewer"] = velquor::Json{{"enabled", false}, {"port", 99999}};
    const fs::path p = project("odd.hmi", doc);
    const std::string said = "\"web_viewer\" port 99999 is no TCP port (1 to 65535): 8642 is used";
    for (const std::string program : {"run_runtime", "velquor-studio"}) {
        SCOPED_TRACE(program);
        fs::remove(bin / "error.log");
        const fs::path err = dir / ("stderr-odd-" + program + ".txt");
        ChildProcess child((bin / program).string(), {p.string()}, env, err);
        ASSERT_TRUE(wait_until([&] { return logged(said); }, std::chrono::seconds(60))) << log() << read_file(err);
        if (program == "run_runtime") {
            ASSERT_TRUE(wait_until([&] { return logged("Runtime in Run mode: " + p.string()); }, std::chrono::seconds(60)))
                << log();
            if (x11) {
                EXPECT_EQ(x11_window_names().find("Project Settings"), std::string::npos);
            }
        } else if (x11) {
            EXPECT_TRUE(wait_until([] { return x11_window_names().find("\"Project Settings\"") != std::string::npos; },
                                   std::chrono::seconds(30)))
                << x11_window_names();
        }
        ASSERT_TRUE(child.running());
        child.signal(SIGTERM);
        EXPECT_TRUE(wait_until([&] { return !child.running(); }, std::chrono::seconds(20))) << log();
    }
}

// SIGTERM while a start-up box waits for a click: the process ends in order.
TEST_F(ProgramRun, SigtermEndsTheProcessWhateverStartUpBoxIsOpen) {
    velquor::Json newer = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
    newer["version"] = 999;
    velquor::Json large = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
    velquor::Json widgets = velquor::Json::array();
    for (int i = 0; i < 20001; ++i) widgets.push_back(velquor::Json{{"type", "NoSuchWidget"}, {"x", i % 500}, {"y", i / 500}});
    large["screens"][0]["canvas"] = velquor::Json{{"widgets", widgets}};
    struct Row {
        const char* what;
        std::string program;
        fs::path project;
        std::string box_logged;  // empty: the box is not logged; the test waits a little instead
    };
    const fs::path refused = dir / "work" / "refused.hmi";
    velquor::test::write_file(refused, "{\"screens\": 5}");
    const std::vector<Row> rows = {
        // The runtime shows neither box (TheRuntimeNeverWaitsOnAStartUpBox): the studio does.
        {"a refused project", "velquor-studio", refused, "Failed to load project " + refused.string()},
        {"Project Format Warning", "velquor-studio", project("newer.hmi", newer), "Project Format Warning: "},
        {"Large Screen", "velquor-studio", project("large.hmi", large), ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        fs::remove(bin / "error.log");
        const fs::path err = dir / ("stderr" + std::to_string(n++) + ".txt");
        ChildProcess child((bin / row.program).string(), {row.project.string()}, env, err);
        ASSERT_TRUE(wait_until([&] { return logged("starting ==="); }, std::chrono::seconds(60))) << row.what;
        if (!row.box_logged.empty()) {
            ASSERT_TRUE(wait_until([&] { return logged(row.box_logged); }, std::chrono::seconds(60))) << row.what << log();
        }
        // The box is open by now (it opens right after its log line, or a moment after start-up).
        std::this_thread::sleep_for(std::chrono::milliseconds(row.box_logged.empty() ? 3000 : 500));
        ASSERT_TRUE(child.running()) << row.what;
        child.signal(SIGTERM);
        EXPECT_TRUE(wait_until([&] { return !child.running(); }, std::chrono::seconds(20)))
            << row.what << " still runs\n" << log();
        EXPECT_TRUE(logged("Ending on signal 15")) << row.what << log();
    }
}

// A link, a dangling link or a folder planted as error.log beside the program: the studio starts,
// logs to the per-user data folder and says where, and nothing is written through the link.
TEST_F(ProgramRun, APlantedErrorLogSendsTheLogToTheDataFolder) {
    for (const std::string kind : {"link", "dangling link", "folder"}) {
        fs::remove_all(bin / "error.log");
        fs::remove_all(dir / "local" / "Velquor");
        fs::remove_all(dir / "outside");
        fs::create_directories(dir / "outside");
        velquor::test::write_file(dir / "outside" / "precious.txt", "precious");
        if (kind == "link") fs::create_symlink(dir / "outside" / "precious.txt", bin / "error.log");
        else if (kind == "dangling link") fs::create_symlink(dir / "outside" / "never.txt", bin / "error.log");
        else fs::create_directory(bin / "error.log");
        const fs::path err = dir / ("stderr-" + kind + ".txt");
        ChildProcess studio((bin / "velquor-studio").string(), {}, env, err);
        const fs::path data_log = dir / "local" / "Velquor" / "error.log";
        const std::string said = "Logging to " + (dir / "local" / "Velquor").string() + ": " + (bin / "error.log").string() +
                                 " cannot be used as the log (";
        ASSERT_TRUE(wait_until([&] { return read_file(data_log).find("starting ===") != std::string::npos; },
                               std::chrono::seconds(60)))
            << kind << ": " << read_file(err);
        EXPECT_TRUE(wait_until([&] { return read_file(data_log).find(said) != std::string::npos; }, std::chrono::seconds(30)))
            << read_file(data_log);
        EXPECT_TRUE(wait_until([&] { return read_file(err).find(said) != std::string::npos; }, std::chrono::seconds(30)))
            << read_file(err);
        EXPECT_TRUE(studio.running()) << kind;
        EXPECT_EQ(read_file(dir / "outside" / "precious.txt"), "precious");
        EXPECT_FALSE(fs::exists(dir / "outside" / "never.txt"));
    }
}

// Two runtimes on one project both run; the second says that another instance holds the side
// stores, so the last writer wins in them.
TEST_F(ProgramRun, ASecondRuntimeOnOneProjectWarnsThatTheSideStoresAreHeld) {
    const fs::path p = project("shared.hmi");
    ChildProcess first((bin / "run_runtime").string(), {p.string()}, env, dir / "stderr1.txt");
    ASSERT_TRUE(wait_until([&] { return logged("Runtime in Run mode: " + p.string()); }, std::chrono::seconds(60))) << log();
    EXPECT_FALSE(logged("Another instance holds the side stores"));
    ChildProcess second((bin / "run_runtime").string(), {p.string()}, env, dir / "stderr2.txt");
    ASSERT_TRUE(wait_until([&] { return logged("Another instance holds the side stores of this project (" +
                                               (dir / "work" / "shared_side_stores.lock").string() + ")"); },
                           std::chrono::seconds(60)))
        << log();
    EXPECT_TRUE(wait_until([&] {
        const std::string text = log();
        std::size_t n = 0;
        for (std::size_t at = text.find("Runtime in Run mode"); at != std::string::npos; at = text.find("Runtime in Run mode", at + 1)) ++n;
        return n == 2;
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
}

// The unattended runtime on a project whose data log's trigger is on from the start (the
// always-on system tag, or a device's coil listed before the logged tags): its first row holds
// the devices' values, never blanks from before the first reads. Also with three devices, each
// slow to give its first answer, the logged values coming one from each.
TEST_F(ProgramRun, ADataLogTriggeredFromTheStartWritesAFirstRowWithTheDevicesValues) {
    struct Case {
        const char* trigger;  // "" for the first device's own coil "Go", listed first
        double answers_late_s;  // the device answers every request this late from the start
        std::vector<double> first_answer_late_s;  // one device each, slow only to give its first answer
    };
    const Case cases[] = {{"_Always_ON", 0, {0}}, {"", 0, {0}}, {"_Always_ON", 1.0, {0}}, {"_Always_ON", 0, {0.5, 1.2, 1.9}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(*c.trigger ? c.trigger : "the device's coil") + ", answers " +
                     std::to_string(c.answers_late_s) + " s late, " + std::to_string(c.first_answer_late_s.size()) +
                     " device(s), the last giving its first answer " + std::to_string(c.first_answer_late_s.back()) + " s late");
        std::vector<std::unique_ptr<velquor::test::PymodbusTcpPeer>> peers;
        for (double first_late : c.first_answer_late_s) {
            auto& peer = *peers.emplace_back(std::make_unique<velquor::test::PymodbusTcpPeer>());
            ASSERT_GT(peer.port(), 0);
            if (c.answers_late_s > 0) peer.answer_late_on_open_links(c.answers_late_s);
            peer.set("hr", 0, 1234);
            peer.set("hr", 2, 77);
            peer.set("co", 3, 1);
            peer.set("co", 4, 1);
            if (first_late > 0) peer.command("first late " + std::to_string(first_late));
        }
        TempDir dir;
        const fs::path bin = dir / "bin";
        const std::vector<std::string> env = velquor::test::runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        const auto field = [](const char* name, int offset, const char* kind, const char* type) {
            return velquor::Json{{"name", name},      {"offset", offset},      {"length", 1},
                                 {"data_type", type}, {"register_kind", kind}, {"direction", "Read"}};
        };
        velquor::Json modules = velquor::Json::array();
        velquor::Json tags = velquor::Json::array();
        // Of each device its Go, Level, Count and Run, in that order.
        std::vector<velquor::Json> device_tags;
        for (std::size_t d = 0; d < peers.size(); ++d) {
            const std::string n = peers.size() == 1 ? std::string() : std::to_string(d + 1);
            const velquor::Json module{
                {"device_id", "line" + n}, {"name", "Line" + n}, {"protocol", "modbus_tcp"}, {"enabled", true},
                {"poll_interval_ms", 100}, {"connection", velquor::Json{{"host", "127.0.0.1"}, {"port", peers[d]->port()}}},
                {"process_bytes", velquor::Json::array({field("Go", 4, "Coil", "BOOL"), field("Level", 0, "Holding Register", "INT"),
                                                         field("Count", 2, "Holding Register", "INT"),
                                                         field("Run", 3, "Coil", "BOOL")})}};
            // The list comes back whole, this device's four tags last.
            velquor::Json all = velquor::generate_tags_for_module(module, tags).tags;
            ASSERT_EQ(all.size(), tags.size() + 4) << all.dump();
            device_tags.push_back(velquor::Json(all.end() - 4, all.end()));
            tags = std::move(all);
            modules.push_back(module);
        }
        const std::string trigger = *c.trigger ? c.trigger : device_tags[0][0]["name"].get<std::string>();
        // Level, Count and Run: of the one device, or of the first, second and third.
        velquor::Json logged = velquor::Json::array();
        for (std::size_t i = 1; i <= 3; ++i) logged.push_back(device_tags[peers.size() == 1 ? 0 : i - 1][i]["name"]);
        velquor::Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
        doc["tags"] = tags;
        doc["device_io_modules"] = modules;
        doc["data_logging_configs"] =
            velquor::Json::array({velquor::Json{{"data_log_id", 1}, {"name", "Batch"}, {"enabled", true}, {"tags", logged},
                                                {"unique_tag", ""}, {"db_path", ""}, {"log_trigger_tag", trigger}}});
        const fs::path project = dir / "work" / "Plant.hmi";
        velquor::write_json_file(project, doc);
        ChildProcess runtime((bin / "run_runtime").string(), {project.string()}, env, dir / "stderr.txt");
        ASSERT_TRUE(runtime.started());
        const fs::path db = dir / "work" / "Plant_Batch_datalog.db";
        const auto rows = [&] {
            return data_log_rows(db, logged);
        };
        ASSERT_TRUE(wait_until([&] { return fs::exists(db) && !rows().empty() && rows() != "NONE"; }, std::chrono::seconds(40)))
            << read_file(bin / "error.log") << read_file(dir / "stderr.txt");
        // One rise, one row, with the devices' values.
        EXPECT_EQ(rows(), "1234|77|True") << read_file(bin / "error.log");
    }
}

// Every way a log trigger can be on from the start writes one first row with the values of its
// scan, the row the device's coil gives: never a blank one and never none. The trigger's start is
// a device's first answer (a Data Exchange device's coil before or after the logged tags, the main
// PLC's coil), the always-on system tag, an Internal tag's initial value (in each spelling the tag
// list takes, before or after the logged tags, an element of an array) or its retained value, a
// tag of the soft PLC or the simulator seeded with its initial value, and the soft PLC's retained
// value, a bit of an Internal word that the word's initial value sets. The logged tags are a
// Data Exchange device's, so each row waits for that device's answer.
TEST_F(ProgramRun, ATriggerOnFromTheStartWritesOneFirstRowWithTheValuesOfItsScanWhateverStartsIt) {
    using velquor::Json;
    velquor::test::PymodbusTcpPeer peer;
    ASSERT_GT(peer.port(), 0);
    peer.set("hr", 0, 1234);
    peer.set("hr", 2, 77);
    peer.set("co", 3, 1);
    peer.set("co", 4, 1);
    const auto field = [](const char* name, int offset, const char* kind, const char* type) {
        return Json{{"name", name}, {"offset", offset}, {"length", 1}, {"data_type", type}, {"register_kind", kind}, {"direction", "Read"}};
    };
    const Json module{{"device_id", "line"}, {"name", "Line"}, {"protocol", "modbus_tcp"}, {"enabled", true}, {"poll_interval_ms", 100},
                      {"connection", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}},
                      {"process_bytes", Json::array({field("Go", 4, "Coil", "BOOL"), field("Level", 0, "Holding Register", "INT"),
                                                     field("Count", 2, "Holding Register", "INT"), field("Run", 3, "Coil", "BOOL")})}};
    // The device's Go, Level, Count and Run.
    const Json device_tags = velquor::generate_tags_for_module(module, Json::array()).tags;
    ASSERT_EQ(device_tags.size(), 4u) << device_tags.dump();
    const Json logged = Json::array({device_tags[1]["name"], device_tags[2]["name"], device_tags[3]["name"]});
    const Json main_modbus{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
    const Json soft_plc{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    const Json simulator{{"driver_type", "simulator"}, {"kwargs", Json::object()}};
    const auto internal = [](const char* initial) {
        return Json{{"name", "ITrig"}, {"data_type", "BOOL"}, {"internal", true}, {"initial_value", initial}, {"retentive", false}};
    };
    struct Case {
        std::string what;
        Json plc_connection;
        Json trigger;  // its record (or records); null for a tag listed already (the device's) or a system tag
        std::string trigger_name;
        bool first;  // listed before the logged tags
        std::string retained_in;  // "" or the side store the retained value is in (by tag name or address)
        Json retained;
    };
    const std::vector<Case> cases = {
        {"the device's coil, before the logged tags", soft_plc, Json(), device_tags[0]["name"], true, "", {}},
        {"the device's coil, after the logged tags", soft_plc, Json(), device_tags[0]["name"], false, "", {}},
        {"the main PLC's coil", main_modbus, Json{{"name", "PTrig"}, {"data_type", "BOOL"}, {"plc_address", "CO:5"}}, "PTrig", true, "", {}},
        {"_Always_ON", soft_plc, Json(), "_Always_ON", true, "", {}},
        {"an Internal tag's initial value TRUE, before the logged tags", soft_plc, internal("TRUE"), "ITrig", true, "", {}},
        {"an Internal tag's initial value 1, after the logged tags", soft_plc, internal("1"), "ITrig", false, "", {}},
        {"an Internal tag's initial value True, with the main PLC", main_modbus, internal("True"), "ITrig", true, "", {}},
        {"an element of an Internal array whose initial value is on", soft_plc,
         Json{{"name", "IFlags"}, {"data_type", "BOOL"}, {"internal", true}, {"initial_value", "on"}, {"array_dim", 3}}, "IFlags[1]",
         true, "", {}},
        {"a bit of an Internal word whose initial value has it on", soft_plc,
         Json::array({Json{{"name", "IWord"}, {"data_type", "INT"}, {"internal", true}, {"initial_value", "6"}, {"retentive", false}},
                      Json{{"name", "IBit"}, {"data_type", "BOOL"}, {"internal", true}, {"bit_of_tag", "IWord"}, {"bit_index", 2}}}),
         "IBit", false, "", {}},
        {"an Internal tag's retained value", soft_plc, Json{{"name", "ITrig"}, {"data_type", "BOOL"}, {"internal", true}, {"retentive", true}},
         "ITrig", true, "_internal_retain.db", Json{{"ITrig", "True"}}},
        {"a soft PLC tag's initial value", soft_plc,
         Json{{"name", "STrig"}, {"data_type", "BOOL"}, {"plc_address", "M0"}, {"initial_value", "TRUE"}, {"retentive", false}}, "STrig",
         true, "", {}},
        {"a soft PLC tag's retained value", soft_plc, Json{{"name", "STrig"}, {"data_type", "BOOL"}, {"plc_address", "M0"}, {"retentive", true}},
         "STrig", true, "_soft_plc_retain.db", Json{{"M0", "True"}}},
        {"a simulator tag's initial value", simulator,
         Json{{"name", "STrig"}, {"data_type", "BOOL"}, {"plc_address", "M0"}, {"initial_value", "TRUE"}}, "STrig", true, "", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stem = "Plant" + std::to_string(++n);
        Json tags = Json::array();
        const Json own = c.trigger.is_array() ? c.trigger : c.trigger.is_null() ? Json::array() : Json::array({c.trigger});
        if (c.first) tags.insert(tags.end(), own.begin(), own.end());
        for (const Json& t : device_tags) tags.push_back(t);
        if (!c.first) tags.insert(tags.end(), own.begin(), own.end());
        // A device's coil listed after the logged tags: Go goes to the end.
        if (!c.first && c.trigger.is_null()) {
            tags.erase(tags.begin());
            tags.push_back(device_tags[0]);
        }
        Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, Json::array()));
        doc["tags"] = tags;
        doc["plc_connection"] = c.plc_connection;
        doc["device_io_modules"] = Json::array({module});
        doc["data_logging_configs"] =
            Json::array({Json{{"data_log_id", 1}, {"name", "Batch"}, {"enabled", true}, {"tags", logged},
                              {"unique_tag", ""}, {"db_path", ""}, {"log_trigger_tag", c.trigger_name}}});
        if (!c.retained_in.empty()) {
            const fs::path store = dir / "work" / (stem + c.retained_in);
            velquor::soft_plc_retention_db::save_values(store, c.retained);
            velquor::soft_plc_retention_db::close_database(store);
        }
        const fs::path p = project(stem + ".hmi", doc);
        ChildProcess runtime((bin / "run_runtime").string(), {p.string()}, env, dir / (stem + "-stderr.txt"));
        ASSERT_TRUE(runtime.started());
        const fs::path db = dir / "work" / (stem + "_Batch_datalog.db");
        const auto rows = [&] {
            if (!fs::exists(db)) return std::string();
            return data_log_rows(db, logged);
        };
        EXPECT_TRUE(wait_until([&] { const std::string r = rows(); return !r.empty() && r != "NONE"; }, std::chrono::seconds(40)))
            << log();
        // The trigger stays on: a second row would be a second rise that never was.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(rows(), "1234|77|True") << log();
        runtime.signal(SIGTERM);
        EXPECT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(20)));
    }
}

// The runtime's HTTP servers (the web viewer and the label bridge, which share one server) while a
// misbehaving local program, a process of its own (tests/peers/reconnecting_slow_clients.py),
// keeps 64 slow connections of each kind to one of them and opens each again as soon as it is
// cut, hundreds of times a second. Fresh clients, from the program's address and from another,
// are tried every 0.2 s and must be served every time within 3 s, and a page already open on the
// program's address keeps its connection and its updates' pace.

namespace velquor::test {
namespace {

// A project whose logic counts its scans into the tag "Count", with the web viewer on `web_port`.
Json slow_clients_project(int web_port) {
    Json doc = project_to_document(blank_project_state(nullptr, Json::array()));
    doc["tags"] = Json::array({Json{{"name", "Count"}, {"data_type", "DINT"}, {"internal", true}}});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    doc["logic_engine_enabled"] = true;
    doc["logic_routines"] = Json::array({Json{{"routine_id", 1},
                                              {"name", "Main"},
                                              {"is_main", true},
                                              {"enabled", true},
                                              {"source", "VAR_OUTPUT\nc : DINT;\nEND_VAR\nc := c + 1;\n"},
                                              {"var_bindings", Json{{"c", "Count"}}}}});
    doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
    return doc;
}

struct SlowClientsServer {
    const char* name;
    bool viewer;  // else the label bridge
};

TEST(RuntimeSlowClients, EveryServerServesAFreshClientWhileALocalProgramReopensItsSlowConnectionsAsSoonAsTheyAreCut) {
    const SlowClientsServer servers[] = {{"web viewer", true}, {"label bridge", false}};
    for (const SlowClientsServer& server : servers) {
        SCOPED_TRACE(server.name);
        TempDir dir;
        const std::vector<std::string> env = runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        const int web_port = static_cast<int>(free_loopback_port());
        const fs::path project = dir / "work" / "Plant.hmi";
        write_json_file(project, slow_clients_project(web_port));
        ChildProcess runtime((dir / "bin" / "run_runtime").string(), {project.string()}, env, dir / "stderr.txt");
        ASSERT_TRUE(runtime.started());
        const fs::path log = dir / "bin" / "error.log";
        ASSERT_TRUE(wait_until([&] { return read_file(log).find("Runtime in Run mode") != std::string::npos; },
                               std::chrono::seconds(120)))
            << read_file(log);
        const fs::path discovery = dir / "local" / "Velquor" / "hmi_tag_bridge.json";
        ASSERT_TRUE(wait_until([&] { return fs::exists(discovery); }, std::chrono::seconds(30))) << read_file(log);
        const Json found = Json::parse(read_file(discovery), nullptr, false);
        ASSERT_TRUE(found.is_object()) << read_file(discovery);
        const std::string url = found.value("url", std::string()), token = found.value("token", std::string());
        const auto port = static_cast<std::uint16_t>(server.viewer ? web_port : std::stoi(url.substr(url.rfind(':') + 1)));

        std::vector<std::string> argv{VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/reconnecting_slow_clients.py",
                                      std::to_string(port), "64"};
        if (server.viewer) {
            for (const char* kind : {"ws", "post", "half", "idle"}) argv.emplace_back(kind);
        } else {
            for (const char* kind : {"post", "half", "idle"}) argv.emplace_back(kind);
            argv.insert(argv.end(), {"--header", "X-Bridge-Token: " + token, "--post", "/write"});
        }
        // A browser page already open on the program's address, taking the counter's updates.
        std::atomic<bool> done{false}, lost{false};
        std::chrono::steady_clock::duration longest_gap{};
        int updates = 0;
        std::unique_ptr<std::jthread> page;
        if (server.viewer) {
            auto kept = std::make_shared<WsClient>(static_cast<std::uint16_t>(port));
            ASSERT_TRUE(kept->connected());
            ASSERT_TRUE(kept->read().has_value()) << "no snapshot";
            page = std::make_unique<std::jthread>([&, kept] {
                auto last = std::chrono::steady_clock::now();
                while (!done) {
                    const auto m = kept->read();
                    const auto now = std::chrono::steady_clock::now();
                    if (done) break;
                    if (!m) {
                        lost = true;
                        break;
                    }
                    longest_gap = std::max(longest_gap, now - last);
                    last = now;
                    ++updates;
                }
            });
        }
        // Whatever ends this row, the page's reader stops before it is joined.
        struct StopPage {
            std::atomic<bool>& done;
            ~StopPage() { done = true; }
        } stop_page{done};
        PeerProcess program(argv);
        const auto ready = program.read_line(std::chrono::seconds(60));
        ASSERT_EQ(ready.value_or("none"), "READY");
        std::this_thread::sleep_for(std::chrono::seconds(2));

        const std::string ask = server.viewer ? "GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                                              : "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bridge-Token: " + token +
                                                    "\r\nConnection: close\r\n\r\n";
        const std::string body = server.viewer ? "\"Count\"" : "\"ok\"";
        int tried = 0;
        std::vector<std::string> failed;
        // 12 s and at least 10 tries of each kind: a fresh client waits behind the program's
        // reconnects that came before it, so a try may take a second or two.
        const auto begin = std::chrono::steady_clock::now();
        while ((std::chrono::steady_clock::now() - begin < std::chrono::seconds(12) || tried < 10) &&
               std::chrono::steady_clock::now() - begin < std::chrono::seconds(60)) {
            // The program's own address, and another host.
            const char* source = tried % 2 == 0 ? "127.0.0.1" : "127.0.0.2";
            ++tried;
            const auto t0 = std::chrono::steady_clock::now();
            RawConnection get(port, source);
            get.send(ask);
            const std::string reply = get.read_reply(std::chrono::seconds(4));
            if (raw_status(reply) != 200 || reply.find(body) == std::string::npos)
                failed.push_back(std::string(source) + " GET: \"" + reply.substr(0, 120) + "\"");
            else if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(3))
                failed.push_back(std::string(source) + " GET served late");
            if (server.viewer) {
                const auto t1 = std::chrono::steady_clock::now();
                WsClient browser(port, "/ws", "", "", source);
                const auto first = browser.read();
                if (!first || first->find(R"("type": "snapshot")") == std::string::npos)
                    failed.push_back(std::string(source) + " WebSocket: " + (browser.connected() ? "no first message" : "no handshake"));
                else if (std::chrono::steady_clock::now() - t1 > std::chrono::seconds(3))
                    failed.push_back(std::string(source) + " WebSocket served late");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        program.write_line("count");
        const auto reopened = program.read_line(std::chrono::seconds(10));
        const bool running = runtime.running();
        done = true;
        page.reset();  // its last read ends within its time-out
        program.stop();
        runtime.stop();
        if (server.viewer) {
            EXPECT_FALSE(lost) << "the open page lost its connection (or had no message for 5 s) after " << updates << " updates";
            // The counter changes every scan: the page is never kept waiting long.
            EXPECT_LT(longest_gap, std::chrono::seconds(2))
                << std::chrono::duration_cast<std::chrono::milliseconds>(longest_gap).count() << " ms";
            EXPECT_GT(updates, 20);
        }
        std::string told;
        for (const auto& f : failed) told += f + "\n";
        EXPECT_TRUE(failed.empty()) << failed.size() << " failures in " << tried << " tries:\n" << told;
        EXPECT_TRUE(running) << read_file(log);
        ASSERT_TRUE(reopened && reopened->rfind("REOPENED ", 0) == 0) << reopened.value_or("no answer");
        EXPECT_GT(std::stol(reopened->substr(9)), 1000) << "the program's connections did change hands";
        EXPECT_GE(tried, 10);
    }
}

// The runtime's web viewer beside logic that keeps eight STRING outputs of about 1 MiB changing
// every scan, while eight live connections and eight tag-list requests of 127.0.0.1 take nothing of
// what they are sent (tablets suspended with small receive buffers): a page open before them keeps
// its pace, and a fresh tag list and a fresh live connection are served within 3 s every time,
// with the runtime's memory within the texts' bound.

// A project whose logic counts its scans into "Count" and writes a text of about 1 MiB that ends
// with the count to each of "Out0" ... "Out<texts - 1>".
Json long_texts_project(int web_port, int texts = 8) {
    Json doc = slow_clients_project(web_port);
    std::string source = "VAR\n  s : STRING;\n  k : DINT;\nEND_VAR\nVAR_OUTPUT\n  c : DINT;\n";
    Json bindings{{"c", "Count"}};
    for (int j = 0; j < texts; ++j) {
        const std::string out = "o" + std::to_string(j), tag = "Out" + std::to_string(j);
        doc["tags"].push_back(Json{{"name", tag}, {"data_type", "STRING"}, {"internal", true}});
        source += "  " + out + " : STRING;\n";
        bindings[out] = tag;
    }
    source += "END_VAR\nc := c + 1;\ns := 'ab';\nFOR k := 1 TO 19 DO s := CONCAT(s, s); END_FOR;\n";
    for (int j = 0; j < texts; ++j) source += "o" + std::to_string(j) + " := CONCAT(LEFT(s, 1048560), DINT_TO_STRING(c));\n";
    doc["logic_routines"][0]["source"] = source;
    doc["logic_routines"][0]["var_bindings"] = bindings;
    return doc;
}

// Resident memory of a process and its children, in MiB (0 when it is gone).
std::size_t tree_resident_mb(pid_t pid) {
    std::size_t kb = 0;
    std::vector<pid_t> pids{pid};
    {
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        for (pid_t child; children >> child;) pids.push_back(child);
    }
    for (const pid_t p : pids) {
        std::ifstream in("/proc/" + std::to_string(p) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmRSS:", 0) == 0) kb += std::stoull(line.substr(6));
    }
    return kb / 1024;
}

TEST(RuntimeSlowClients, AFreshBrowserIsServedWhileClientsThatStopReadingHoldTheLongTextsTheLogicChangesEveryScan) {
    TempDir dir;
    const std::vector<std::string> env = runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
    const auto port = static_cast<std::uint16_t>(free_loopback_port());
    const fs::path project = dir / "work" / "Texts.hmi";
    write_json_file(project, long_texts_project(port));
    ChildProcess runtime((dir / "bin" / "run_runtime").string(), {project.string()}, env, dir / "stderr.txt");
    ASSERT_TRUE(runtime.started());
    const fs::path log = dir / "bin" / "error.log";
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("Runtime in Run mode") != std::string::npos; },
                           std::chrono::seconds(120)))
        << read_file(log);
    const std::string ask = "GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // The texts are the logic's: the last output holds its megabyte.
    const auto tag_list = [&](std::chrono::milliseconds timeout) {
        RawConnection get(port);
        get.send(ask);
        return get.read_reply(timeout);
    };
    ASSERT_TRUE(wait_until([&] { return tag_list(std::chrono::seconds(10)).size() > 8 * 1048560; }, std::chrono::seconds(60)))
        << read_file(log);
    const std::size_t before_mb = tree_resident_mb(runtime.pid());

    // A page open before them, taking the values as they change.
    std::atomic<bool> done{false}, lost{false};
    std::chrono::steady_clock::duration longest_gap{};
    int updates = 0;
    auto kept = std::make_shared<WsClient>(port);
    ASSERT_TRUE(kept->connected());
    ASSERT_TRUE(kept->read().has_value()) << "no snapshot";
    std::jthread page([&, kept] {
        auto last = std::chrono::steady_clock::now();
        while (!done) {
            const auto m = kept->read();
            const auto now = std::chrono::steady_clock::now();
            if (done) break;
            if (!m) {
                lost = true;
                break;
            }
            longest_gap = std::max(longest_gap, now - last);
            last = now;
            ++updates;
        }
    });
    struct StopPage {
        std::atomic<bool>& done;
        ~StopPage() { done = true; }
    } stop_page{done};

    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < 16; ++i) {
        silent.push_back(std::make_unique<RawConnection>(port, nullptr, 4096));
        ASSERT_TRUE(silent.back()->send(i < 8 ? "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                                              : "GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
            << i;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));

    int tried = 0;
    std::vector<std::string> failed;
    std::size_t peak_mb = 0;
    const auto begin = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(10) || tried < 6) {
        ++tried;
        peak_mb = std::max(peak_mb, tree_resident_mb(runtime.pid()));
        const auto t0 = std::chrono::steady_clock::now();
        const std::string reply = tag_list(std::chrono::seconds(5));
        if (raw_status(reply) != 200 || reply.find("\"Out7\"") == std::string::npos)
            failed.push_back("GET: \"" + reply.substr(0, 160) + "\"");
        else if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(3))
            failed.push_back("GET served late");
        const auto t1 = std::chrono::steady_clock::now();
        WsClient browser(port);
        const bool shook = browser.connected();
        const auto first = browser.read();
        if (!first || first->find(R"("type": "snapshot")") == std::string::npos || first->find("\"Out7\"") == std::string::npos)
            failed.push_back(std::string("WebSocket: ") + (shook ? "no snapshot, closed " + std::to_string(browser.close_code()) + " " + browser.close_reason() : "no handshake"));
        else if (std::chrono::steady_clock::now() - t1 > std::chrono::seconds(3))
            failed.push_back("WebSocket served late");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const bool running = runtime.running();
    done = true;
    page.join();
    runtime.stop();
    EXPECT_FALSE(lost) << "the open page lost its connection (or had no message for 5 s) after " << updates << " updates";
    EXPECT_LT(longest_gap, std::chrono::seconds(3)) << std::chrono::duration_cast<std::chrono::milliseconds>(longest_gap).count() << " ms";
    EXPECT_GT(updates, 10);
    std::string told;
    for (const auto& f : failed) told += f + "\n";
    EXPECT_TRUE(failed.empty()) << failed.size() << " failures in " << tried << " tries:\n" << told;
    EXPECT_TRUE(running) << read_file(log);
    // The texts' bound: 256 MiB.
    EXPECT_LE(peak_mb, before_mb + 256) << "before the silent clients: " << before_mb;
}


// The count a live message carries, -1 when it carries none: {"type": "update", "tag": "Count",
// "value": n} or "Count": n among the tags of an "updates".
long count_in(const std::string& message) {
    for (const std::string key : {"\"tag\": \"Count\", \"value\": ", "\"Count\": "})
        if (const auto at = message.find(key); at != std::string::npos) return std::strtol(message.c_str() + at + key.size(), nullptr, 10);
    return -1;
}

// The runtime's web viewer beside logic whose two texts of about 1 MiB change every scan, while a
// local program keeps 16 connections of every slow kind it has open to it and reopens each as soon
// as it is cut: a page open before them, reading what it is sent at once, has each scan's count
// within moments (never seconds later), and fresh clients are served within 3 s meanwhile.
TEST(RuntimeSlowClients, APageOpenBeforeKeepsThePaceOfTheValuesWhileSlowClientsOfEveryKindReconnectAsSoonAsTheyAreCut) {
    TempDir dir;
    const std::vector<std::string> env = runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
    const auto port = static_cast<std::uint16_t>(free_loopback_port());
    const fs::path project = dir / "work" / "Texts.hmi";
    write_json_file(project, long_texts_project(port, 2));
    ChildProcess runtime((dir / "bin" / "run_runtime").string(), {project.string()}, env, dir / "stderr.txt");
    ASSERT_TRUE(runtime.started());
    const fs::path log = dir / "bin" / "error.log";
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("Runtime in Run mode") != std::string::npos; },
                           std::chrono::seconds(120)))
        << read_file(log);
    const std::string ask = "GET /tags HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(wait_until(
        [&] {
            RawConnection get(port);
            get.send(ask);
            return get.read_reply(std::chrono::seconds(10)).size() > 2 * 1048560;
        },
        std::chrono::seconds(60)))
        << read_file(log);

    // The page: each message read whole as soon as it comes; the longest wait for a new count.
    std::atomic<bool> done{false}, lost{false}, watching{false};
    std::atomic<long> longest_ms{0}, values{0};
    auto kept = std::make_shared<WsClient>(port);
    ASSERT_TRUE(kept->connected());
    ASSERT_TRUE(kept->read().has_value()) << "no snapshot";
    std::jthread page([&, kept] {
        auto last = std::chrono::steady_clock::now();
        long last_count = -1;
        while (!done) {
            const auto m = kept->read(std::chrono::seconds(5));
            const auto now = std::chrono::steady_clock::now();
            if (done) break;
            if (!m) {
                lost = true;
                break;
            }
            const long count = count_in(*m);
            if (count <= last_count) continue;
            last_count = count;
            if (watching) {
                longest_ms = std::max<long>(longest_ms, std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
                ++values;
            }
            last = now;
        }
    });
    struct StopPage {
        std::atomic<bool>& done;
        ~StopPage() { done = true; }
    } stop_page{done};

    std::vector<std::string> argv{VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/reconnecting_slow_clients.py",
                                  std::to_string(port), "16"};
    for (const char* kind : {"ws", "wsnr", "wsslow", "post", "half", "silent", "idle", "getnr", "getslow"}) argv.emplace_back(kind);
    PeerProcess program(argv);
    ASSERT_EQ(program.read_line(std::chrono::seconds(60)).value_or("none"), "READY");
    watching = true;

    int tried = 0;
    std::vector<std::string> failed;
    const auto begin = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(15) || tried < 10) {
        ++tried;
        const auto t0 = std::chrono::steady_clock::now();
        RawConnection get(port);
        get.send(ask);
        const std::string reply = get.read_reply(std::chrono::seconds(4));
        if (raw_status(reply) != 200 || reply.find("\"Out1\"") == std::string::npos)
            failed.push_back("GET: \"" + reply.substr(0, 120) + "\"");
        else if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(3))
            failed.push_back("GET served late");
        const auto t1 = std::chrono::steady_clock::now();
        WsClient browser(port);
        const auto first = browser.read(std::chrono::seconds(4));
        if (!first || first->find(R"("type": "snapshot")") == std::string::npos)
            failed.push_back(std::string("WebSocket: ") + (browser.connected() ? "no snapshot" : "no handshake"));
        else if (std::chrono::steady_clock::now() - t1 > std::chrono::seconds(3))
            failed.push_back("WebSocket served late");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    program.write_line("count");
    const auto reopened = program.read_line(std::chrono::seconds(10));
    const bool running = runtime.running();
    watching = false;
    done = true;
    page.join();
    program.stop();
    runtime.stop();
    RecordProperty("page_longest_gap_ms", static_cast<int>(longest_ms));
    RecordProperty("page_new_counts", static_cast<int>(values));
    EXPECT_FALSE(lost) << "the open page lost its connection (or had no message for 5 s) after " << values << " new counts";
    // A scan's values are 2 MiB: on a busy machine they still follow one another within moments.
    EXPECT_LT(longest_ms, 1500) << "ms without a new count at the page, " << values << " new counts";
    EXPECT_GT(values, 20);
    std::string told;
    for (const auto& f : failed) told += f + "\n";
    EXPECT_TRUE(failed.empty()) << failed.size() << " failures in " << tried << " tries:\n" << told;
    EXPECT_TRUE(running) << read_file(log);
    ASSERT_TRUE(reopened && reopened->rfind("REOPENED ", 0) == 0) << reopened.value_or("no answer");
    EXPECT_GT(std::stol(reopened->substr(9)), 1000) << "the program's connections did change hands";
}

}  // namespace
}  // namespace velquor::test
