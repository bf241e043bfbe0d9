// The machine-code tier's switches and hand-over: the interpreter-only switch, code that takes
// over only between two passes, and a load that replaces the routines replacing their code.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

#include "logic/logic_test_support.h"
#include "logic/st/st_native.h"
#include "logic/st/st_parser.h"
#include "support/temp_dir.h"

namespace velquor::logic {
namespace {

Json main_only(const std::string& source) { return Json::array({testing::routine("Main", source, true)}); }

// The cores this process may run on, and a thread pinned to the first `count` of them.
std::vector<int> allowed_cpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    return cpus;
}
void run_pinned(const std::vector<int>& cpus, std::size_t count, const std::function<void()>& body) {
    std::thread([&] {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t k = 0; k < count; ++k) CPU_SET(cpus[k], &some);
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        body();
    }).join();
}

// The nice value of each compile thread alive now, read from the kernel's own view of them.
std::vector<int> compile_thread_nices() {
    std::vector<int> nices;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != NATIVE_COMPILE_THREAD) continue;
        std::ifstream stat_file(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
        // After the name in parentheses: state is field 3, nice field 19.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int k = 3; k <= 19 && fields >> field; ++k) {}
        if (!field.empty()) nices.push_back(std::stoi(field));
    }
    return nices;
}

// The compile threads follow the cores the process may run on, one a core; where they take
// every core they run at the lowest priority, so the scan gets a core the moment it wakes.
TEST(MachineCodeTier, CompileThreadsFollowTheCoresThisProcessMayUse) {
    const std::vector<int> cpus = allowed_cpus();
    if (cpus.size() < 4) GTEST_SKIP() << "fewer than four cores allowed";
    struct Case {
        std::size_t cores, routines, threads;
        bool yield;
    };
    const Case cases[] = {{4, 200, 4, true}, {2, 200, 2, true}, {1, 200, 1, true}, {4, 2, 2, false}};
    for (const Case& c : cases) {
        std::size_t threads = 0;
        bool yield = false;
        run_pinned(cpus, c.cores, [&] {
            threads = native_compile_threads(c.routines);
            yield = native_compile_threads_yield(threads);
        });
        EXPECT_EQ(threads, c.threads) << c.cores << " cores, " << c.routines << " routines";
        EXPECT_EQ(yield, c.yield) << c.cores << " cores, " << c.routines << " routines";
    }
    if (cpus.size() > 8) {
        EXPECT_EQ(native_compile_threads(200), 8u);
        EXPECT_FALSE(native_compile_threads_yield(8));
    }
}

// What the kernel shows of the compile threads of a load made on two cores (they take both), and
// on more cores than eight threads take.
TEST(MachineCodeTier, CompileThreadsOnEveryCoreRunAtTheLowestPriority) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    const std::vector<int> cpus = allowed_cpus();
    if (cpus.size() < 2) GTEST_SKIP() << "fewer than two cores allowed";
    Json routines = Json::array();
    std::string main = "VAR n : DINT; END_VAR\nn := n + 1;\n";
    for (int r = 0; r < 24; ++r) {
        std::string source = "VAR a : ARRAY[1..8] OF DINT; x : DINT; y : LREAL; i : DINT; END_VAR\n";
        for (int k = 0; k < 30; ++k)
            source += "IF x > " + std::to_string(k) + " THEN y := y * 0.5 + " + std::to_string(k) +
                      ".0; ELSE x := x + 1; END_IF;\nFOR i := 1 TO 8 DO a[i] := a[i] + x MOD 7; END_FOR;\n";
        routines.push_back(testing::routine("R" + std::to_string(r), source, false));
        main += "CALL R" + std::to_string(r) + ";\n";
    }
    routines.push_back(testing::routine("Main", main, true));
    const auto nices_seen = [&] {
        LogicEngine engine;
        engine.set_machine_code(true);
        EXPECT_TRUE(engine.load(routines, Json::array()).empty());
        std::vector<int> nices;
        while ((nices = compile_thread_nices()).empty() && !engine.wait_machine_code(std::chrono::milliseconds(1))) {}
        engine.wait_machine_code(std::chrono::seconds(120));
        return nices;
    };
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, 0);  // what a thread not lowered keeps
    ASSERT_EQ(errno, 0);
    std::vector<int> pinned;
    run_pinned(cpus, 2, [&] { pinned = nices_seen(); });
    ASSERT_FALSE(pinned.empty()) << "no compile thread seen";
    for (const int nice : pinned) EXPECT_EQ(nice, NATIVE_COMPILE_NICE);
    if (cpus.size() > 8) {
        const std::vector<int> wide = nices_seen();
        ASSERT_FALSE(wide.empty()) << "no compile thread seen";
        for (const int nice : wide) EXPECT_EQ(nice, own);
    }
}

TEST(MachineCodeTier, TheEnvironmentSwitchRunsEveryRoutineInterpreted) {
    ::setenv("VELQUOR_ST_INTERPRET_ONLY", "1", 1);
    LogicEngine off;
    ::unsetenv("VELQUOR_ST_INTERPRET_ONLY");
    LogicEngine on;
    EXPECT_FALSE(off.machine_code());
    EXPECT_EQ(on.machine_code(), native_built());
    EXPECT_TRUE(off.load(main_only("VAR x : DINT; END_VAR x := x + 1;"), Json::array()).empty());
    EXPECT_EQ(off.machine_code_planned(), 0u);
    testing::TagStore tags;
    tags.tick(off);
    EXPECT_EQ(off.machine_code_routines(), 0u);
    EXPECT_EQ(off.snapshot().at("x").as_int(), 1);
}

TEST(MachineCodeTier, CodeTakesOverBetweenPassesAndALoadReplacesIt) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    LogicEngine engine;
    engine.set_machine_code(true);
    testing::TagStore tags;
    ASSERT_TRUE(engine.load(main_only("VAR x : DINT; END_VAR x := x + 1;"), Json::array()).empty());
    EXPECT_EQ(engine.machine_code_planned(), 1u);
    ASSERT_TRUE(engine.wait_machine_code(std::chrono::seconds(60)));
    // Ready, but not installed before the next pass begins.
    EXPECT_EQ(engine.machine_code_routines(), 0u);
    tags.tick(engine);
    EXPECT_EQ(engine.machine_code_routines(), 1u);
    tags.tick(engine);
    EXPECT_EQ(engine.snapshot().at("x").as_int(), 2);

    // The new load's routine runs at once (interpreted until its code is ready), never the old code.
    ASSERT_TRUE(engine.load(main_only("VAR x : DINT; END_VAR x := x + 10;"), Json::array()).empty());
    EXPECT_EQ(engine.machine_code_routines(), 0u);
    tags.tick(engine);
    EXPECT_EQ(engine.snapshot().at("x").as_int(), 10);
    ASSERT_TRUE(engine.wait_machine_code(std::chrono::seconds(60)));
    tags.tick(engine);
    EXPECT_EQ(engine.machine_code_routines(), 1u);
    EXPECT_EQ(engine.snapshot().at("x").as_int(), 20);

    // Stopped, nothing runs; a routine whose every statement its nodes would run (calls of
    // functions outside the library here) stays interpreted, while one block call beside an
    // assignment is worth machine code.
    engine.stop();
    EXPECT_EQ(engine.machine_code_routines(), 0u);
    ASSERT_TRUE(engine.load(main_only("VAR s : STRING; END_VAR s := NOSUCH('a', 'b'); s := NOSUCH(s, 'c');"), Json::array())
                    .empty());
    EXPECT_EQ(engine.machine_code_planned(), 0u);
    ASSERT_TRUE(engine.load(main_only("VAR t : TON; x : DINT; END_VAR t(IN := TRUE, PT := 5); x := x + 1;"), Json::array())
                    .empty());
    EXPECT_EQ(engine.machine_code_planned(), 1u);
}

// Code made for one load serves the next ones in this process, for every routine whose lowering
// is the same (the objects of each load are handed to it), and is made again for a routine
// that changed; every load's scans match the interpreter's.
TEST(MachineCodeTier, CodeOfAnUnchangedRoutineIsNotMadeAgain) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    const auto project = [](const std::string& side_step) {
        return Json::array(
            {testing::routine("Main",
                              "VAR reuse_a : ARRAY[1..3] OF DINT; reuse_t : TON; reuse_n : DINT; reuse_x : DINT; END_VAR\n"
                              "reuse_n := reuse_n + 1;\n"
                              "reuse_a[reuse_n MOD 3 + 1] := reuse_a[reuse_n MOD 3 + 1] + reuse_n;\n"
                              "reuse_t(IN := reuse_n > 1, PT := 25);\n"
                              "reuse_x := reuse_a[1] + reuse_a[2] + reuse_t.ET;\n"
                              "IF reuse_n = 3 THEN reuse_x := reuse_a[7]; END_IF;\n"
                              "CALL Side;",
                              true),
             testing::routine("Side", "VAR reuse_s : DINT; END_VAR\nreuse_s := reuse_s + " + side_step +
                                          ";\nIF reuse_s > 6 THEN reuse_s := reuse_s / 0; END_IF;")});
    };
    // An empty store: what the counts say is what this process made.
    test::TempDir app;
    test::ScopedEnv local("LOCALAPPDATA", app.path().c_str());
    LogicEngine engine;
    testing::TwinEngines twins(engine);
    const auto run = [&](const Json& routines) {
        const auto messages = twins.load(routines);
        EXPECT_TRUE(messages.empty()) << messages.front();
        for (int k = 0; k < 4; ++k) twins.tick();
        EXPECT_EQ(twins.native().machine_code_routines(), 2u);
    };
    // First load: the quick twin takes the quick code the other made.
    run(project("2"));
    EXPECT_EQ(twins.native().machine_code_reused(), 0u);
    EXPECT_EQ(twins.quick().machine_code_reused(), 2u);
    // The same routines again: each routine's optimized code is taken at once, and no quick code
    // is made for it, nor taken.
    run(project("2"));
    EXPECT_EQ(twins.native().machine_code_reused(), 2u);
    EXPECT_EQ(twins.native().machine_code_compiled(), 0u);
    // Side changed: its code is made anew (quick, then optimized), Main's is not.
    run(project("3"));
    EXPECT_EQ(twins.native().machine_code_reused(), 1u);
    EXPECT_EQ(twins.native().machine_code_compiled(), 2u);
}

// A long routine's pieces are made on several compile threads at once, in whatever order they
// are taken: each piece's code depends on its statements alone, so a second load finds every
// piece made already and compiles nothing, and both loads scan as the interpreter does.
TEST(MachineCodeTier, PiecesMadeOnSeveralThreadsComeToTheSameCode) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    std::string source = "VAR pc_a : ARRAY[1..16] OF DINT; pc_t : TON; pc_n : DINT; pc_x : DINT; pc_y : LREAL; END_VAR\n"
                         "pc_n := pc_n + 1;\n";
    for (int k = 0; k < 1800; ++k) {
        const std::string i = std::to_string(k % 16 + 1);
        switch (k % 4) {
        case 0: source += "pc_a[" + i + "] := pc_a[" + i + "] + pc_n * " + std::to_string(k) + ";\n"; break;
        case 1: source += "IF pc_a[" + i + "] MOD 3 = 1 THEN pc_x := pc_x + 1; ELSE pc_y := pc_y * 0.5 + 1.0; END_IF;\n"; break;
        case 2: source += "pc_x := pc_x MOD 1000 + pc_a[" + i + "];\n"; break;
        default: source += "pc_t(IN := pc_n MOD 2 = 0, PT := T#20ms); pc_y := pc_y + pc_t.ET;\n"; break;
        }
        if (k == 1500) source += "IF pc_n = 3 THEN pc_x := pc_x / (pc_n - 3); END_IF;\n";
    }
    const Json routines = Json::array({testing::routine("Main", source + "pc_y := pc_y + pc_x;", true)});
    test::TempDir app;
    test::ScopedEnv local("LOCALAPPDATA", app.path().c_str());
    LogicEngine engine;
    testing::TwinEngines twins(engine);
    for (int load = 0; load < 2; ++load) {
        const auto messages = twins.load(routines);
        ASSERT_TRUE(messages.empty()) << messages.front();
        // The third scan meets the fault.
        for (int k = 0; k < 3; ++k) twins.tick();
        EXPECT_EQ(twins.native().machine_code_routines(), 1u);
        EXPECT_GE(twins.native().machine_code_pieces(), 8u);
    }
    EXPECT_EQ(twins.native().machine_code_reused(), 1u);
    EXPECT_EQ(twins.native().machine_code_compiled(), 0u);
    // The fault in a later piece was met, in every engine alike.
    EXPECT_NE(testing::runtime_error(twins.walked()).find("ivision by zero"), std::string::npos)
        << testing::runtime_error(twins.walked());
}

// A plan let go once its last code is made keeps no storage of what it held: the tree and the
// tables the lowering looked things up in are most of a load's memory while code is being made.
TEST(MachineCodeTier, AShedPlanHoldsNoStorageOfItsTreeOrTables) {
    std::string source;
    for (int k = 0; k < 200; ++k) source += "x := x + " + std::to_string(k) + "; IF x > 5 THEN y := x; END_IF;\n";
    NativePlan plan;
    plan.body = parse_routine_tree(source).body;
    ASSERT_EQ(plan.body.size(), 400u);
    for (const Stmt& s : plan.body) {
        plan.stmt_slots[&s] = 1;
        plan.target_kinds[&s] = 2;
        plan.sites[&s] = 3;
        plan.opaque[&s] = false;
    }
    for (int k = 0; k < 400; ++k) {
        const auto* key = reinterpret_cast<const VarRef*>(static_cast<std::uintptr_t>(k + 1) * 64);
        plan.ref_slots[key] = k;
        plan.ref_kinds[key] = 3;
        plan.paths[key] = NativePlan::Path{};
        plan.interpreted.insert(reinterpret_cast<const Expr*>(key));
    }
    plan.shed();
    EXPECT_EQ(plan.body.capacity(), 0u);
    const auto empty_buckets = [](const auto& map) { return std::remove_cvref_t<decltype(map)>().bucket_count(); };
    EXPECT_EQ(plan.stmt_slots.bucket_count(), empty_buckets(plan.stmt_slots));
    EXPECT_EQ(plan.target_kinds.bucket_count(), empty_buckets(plan.target_kinds));
    EXPECT_EQ(plan.sites.bucket_count(), empty_buckets(plan.sites));
    EXPECT_EQ(plan.opaque.bucket_count(), empty_buckets(plan.opaque));
    EXPECT_EQ(plan.ref_slots.bucket_count(), empty_buckets(plan.ref_slots));
    EXPECT_EQ(plan.ref_kinds.bucket_count(), empty_buckets(plan.ref_kinds));
    EXPECT_EQ(plan.paths.bucket_count(), empty_buckets(plan.paths));
    EXPECT_EQ(plan.interpreted.bucket_count(), empty_buckets(plan.interpreted));
}

// Quick code that gave way to optimized code is not kept: once a load runs its optimized code, a
// load of the same routines that wants quick code makes it again (each code's values match the
// interpreter's).
TEST(MachineCodeTier, QuickCodeThatGaveWayIsNotKept) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    test::TempDir app;
    test::ScopedEnv local("LOCALAPPDATA", app.path().c_str());
    const Json project = Json::array(
        {testing::routine("Main",
                          "VAR gave_n : DINT; gave_a : ARRAY[1..3] OF DINT; END_VAR\n"
                          "gave_n := gave_n + 1;\ngave_a[gave_n MOD 3 + 1] := gave_n;\nCALL Side;",
                          true),
         testing::routine("Side", "VAR gave_s : DINT; END_VAR\ngave_s := gave_s + 3;")});
    LogicEngine optimized;
    optimized.set_machine_code(true);
    ASSERT_TRUE(optimized.load(project, Json::array()).empty());
    ASSERT_TRUE(optimized.wait_machine_code(std::chrono::seconds(60)));
    testing::TagStore tags;
    for (int k = 0; k < 3; ++k) tags.tick(optimized);
    ASSERT_EQ(optimized.machine_code_routines(), 2u);
    EXPECT_EQ(optimized.machine_code_compiled(), 4u);
    EXPECT_EQ(optimized.snapshot().at("gave_s").as_int(), 9);
    // The optimized code stays: a load that wants it takes it.
    LogicEngine again;
    again.set_machine_code(true);
    ASSERT_TRUE(again.load(project, Json::array()).empty());
    ASSERT_TRUE(again.wait_machine_code(std::chrono::seconds(60)));
    EXPECT_EQ(again.machine_code_reused(), 2u);
    LogicEngine quick;
    quick.set_machine_code(true);
    quick.set_machine_code_optimized(false);
    ASSERT_TRUE(quick.load(project, Json::array()).empty());
    ASSERT_TRUE(quick.wait_machine_code(std::chrono::seconds(60)));
    EXPECT_EQ(quick.machine_code_reused(), 0u);
    EXPECT_EQ(quick.machine_code_stored() + quick.machine_code_compiled(), 2u);
    for (int k = 0; k < 2; ++k) tags.tick(quick);
    EXPECT_EQ(quick.machine_code_routines(), 2u);
    EXPECT_EQ(quick.snapshot().at("gave_s").as_int(), 6);
    EXPECT_EQ(quick.snapshot().at("gave_a").as_array().elements[2].as_int(), 2);
}

// A text literal is the load's own, read from the frame's table: a routine that differs only in
// its literals is lowered alike, so its code is taken over, and gives the new load's texts.
TEST(MachineCodeTier, CodeTakenOverGivesEachLoadItsOwnTexts) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    const auto project = [](const std::string& word) {
        return main_only("VAR lit_s : STRING; lit_n : DINT; lit_b : BOOL; END_VAR\nlit_n := lit_n + 1;\nlit_s := CONCAT('" +
                         word + "', INT_TO_STRING(lit_n));\nlit_b := lit_s > '" + word + "0';");
    };
    LogicEngine engine;
    engine.set_machine_code(true);
    testing::TagStore tags;
    for (const char* word : {"one", "two"}) {
        ASSERT_TRUE(engine.load(project(word), Json::array()).empty());
        ASSERT_TRUE(engine.wait_machine_code(std::chrono::seconds(60)));
        tags.tick(engine);
        tags.tick(engine);
        ASSERT_EQ(engine.machine_code_routines(), 1u);
        EXPECT_EQ(engine.snapshot().at("lit_s").as_text(), std::string(word) + "2");
        EXPECT_TRUE(engine.snapshot().at("lit_b").as_bool());
    }
    EXPECT_GT(engine.machine_code_reused(), 0u);
}

// A text's reference count as the engine's variable (or its element) holds it; 0 for no text.
std::uint32_t text_count(LogicEngine& e, const char* name, int element = -1) {
    const StValue& v = e.scope()->get(std::string_view(name));
    const StValue& text = element < 0 ? v : v.as_array().elements[static_cast<std::size_t>(element)];
    return text.is_text() ? text.text_data().ref_count() : 0u;
}

// The interpreter and the machine code, each loaded with `routines`, the code ready.
void load_both(LogicEngine& interpreted, LogicEngine& machine, const Json& routines, const Json& fbs) {
    interpreted.set_machine_code(false);
    machine.set_machine_code(true);
    ASSERT_TRUE(interpreted.load(routines, Json::array(), fbs).empty());
    ASSERT_TRUE(machine.load(routines, Json::array(), fbs).empty());
    ASSERT_TRUE(machine.wait_machine_code(std::chrono::seconds(60)));
}

// The code keeps the reference counts of texts right: a text it reads is borrowed, one a library
// function returned is released once consumed, moved into its target, or released where the
// statement gives way. DELETE with a negative length hands back its own argument, so each of
// those texts is the variable's: scan by scan every count is the interpreter's and none grows.
// Block inputs take them too: a user block's in place, a standard block's and (once the variable
// holds another block) a user block's call by the engine's block.
TEST(MachineCodeTier, TextsKeepTheirReferenceCounts) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    const Json routines = main_only(
        "VAR s : STRING := 'ab'; t : STRING; names : ARRAY[1..2] OF STRING; n : DINT; x : DINT; b : BOOL; k : Keep; "
        "o : Keep; tm : TON; END_VAR\n"
        "n := n + 1;\n"
        "k(P := DELETE(s, 1, -1)); tm(IN := DELETE(s, 1, -1), PT := 5); o(P := DELETE(s, 1, -1));\n"
        "IF n = 2 THEN o := tm; END_IF;\n"
        "t := DELETE(s, 1, -1);\n"
        "x := LEN(DELETE(s, 1, -1)) + LEN(s);\n"
        "b := DELETE(s, 1, -1) = DELETE(t, 1, -1);\n"
        "names[1] := DELETE(t, 1, -1);\n"
        "names[2] := s;\n"
        "t := CONCAT(DELETE(s, 1, -1), names[n]);\n"
        "x := STRING_TO_INT(DELETE(s, 1, -1));\n"
        "s := s;");
    const Json fbs = Json::array(
        {testing::fb("Keep", "FUNCTION_BLOCK Keep\nVAR_INPUT P : STRING; END_VAR VAR_OUTPUT L : DINT; END_VAR\nL := LEN(P);\n"
                             "END_FUNCTION_BLOCK")});
    LogicEngine interpreted, machine;
    load_both(interpreted, machine, routines, fbs);
    if (HasFatalFailure()) return;
    testing::TagStore it, mt;
    std::uint32_t settled = 0;
    for (int scan = 1; scan <= 6; ++scan) {
        it.tick(interpreted);
        mt.tick(machine);
        EXPECT_EQ(machine.last_scan_faults(), interpreted.last_scan_faults()) << "scan " << scan;
        for (const auto& [name, element] : {std::pair{"s", -1}, {"t", -1}, {"names", 0}, {"names", 1}})
            EXPECT_EQ(text_count(machine, name, element), text_count(interpreted, name, element)) << name << element << " scan " << scan;
        // From the third scan on names[n] is out of bounds: every scan alike.
        if (scan == 3) settled = text_count(machine, "s", -1);
    }
    EXPECT_EQ(machine.machine_code_routines(), 1u);
    EXPECT_GT(settled, 1u);
    EXPECT_EQ(text_count(machine, "s", -1), settled);
}

// In a loop pass whose statements the code runs without giving way between them, a text read
// there makes its kind known; a number stored over it afterwards must still release it.
TEST(MachineCodeTier, NumbersStoredOverTextsInALoopReleaseThem) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    const Json routines = main_only(
        "VAR t : STRING; u : STRING; names : ARRAY[1..2] OF STRING; v : STRING; i : DINT; n : DINT; END_VAR\n"
        "t := CONCAT('ab', 'c'); u := CONCAT('de', 'f'); names[1] := t; names[2] := t; v := u;\n"
        "FOR i := 1 TO 2 DO\n"
        "  n := n + LEN(names[i]) + LEN(v);\n"
        "  v := n;\n"
        "END_FOR;");
    LogicEngine interpreted, machine;
    load_both(interpreted, machine, routines, Json::array());
    if (HasFatalFailure()) return;
    testing::TagStore it, mt;
    for (int scan = 1; scan <= 3; ++scan) {
        it.tick(interpreted);
        mt.tick(machine);
        EXPECT_EQ(machine.last_scan_faults(), interpreted.last_scan_faults()) << "scan " << scan;
        for (const char* name : {"t", "u"})
            EXPECT_EQ(text_count(machine, name), text_count(interpreted, name)) << name << " scan " << scan;
        EXPECT_EQ(machine.snapshot().at("n").as_int(), interpreted.snapshot().at("n").as_int()) << "scan " << scan;
    }
    EXPECT_EQ(machine.machine_code_routines(), 1u);
}

}  // namespace
}  // namespace velquor::logic
