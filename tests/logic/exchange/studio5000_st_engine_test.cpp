// The rewritten ST is still project ST: run before and after the Studio 5000 passes in our own
// engine on the virtual clock, the routines must do the same.
#include <gtest/gtest.h>

#include "logic/st/logic_simulation.h"
#include "logic/exchange/studio5000_export.h"
#include "logic/logic_test_support.h"
#include "logix_st_lint.h"

namespace velquor::studio5000 {
namespace {

using logic::LogicEngine;
using logic::LogicSimulation;
using logic::testing::routine;
using logic::testing::TagStore;
using logic::testing::var;

// The timer pass applied to a routine source: TON declarations become their DINT accumulators
// (and BOOL done tags where the pass asks for them), the body is rewritten.
std::string with_accumulators(const std::string& source, std::int64_t scan_ms, std::vector<std::string>& warnings) {
    const StrippedSource stripped = _strip_var_blocks(source);
    NameSet timers;
    for (const auto& [name, type] : stripped.decls)
        if (type == "TON") timers.insert(name);
    std::vector<std::string> done;
    const std::string body = _rockwellize_timers(stripped.body, timers, scan_ms, "Main", warnings, &done);
    std::string vars = "VAR\n";
    for (const auto& [name, type] : stripped.decls)
        vars += "    " + (type == "TON" ? name + "ACC : DINT" : name + " : " + type) + ";\n";
    for (const auto& d : done) vars += "    " + d + " : BOOL;\n";
    return vars + "END_VAR\n" + body;
}

std::vector<std::vector<bool>> run_scans(const std::string& source, const std::vector<std::string>& names, int scans,
                                         std::int64_t scan_ms) {
    LogicEngine engine;
    const auto messages = engine.load(Json::array({routine("Main", source, true)}), Json::array());
    EXPECT_TRUE(messages.empty()) << messages.front() << "\n" << source;
    TagStore tags;
    LogicSimulation sim(engine, tags.reader(), tags.writer());
    std::vector<std::vector<bool>> out(names.size());
    for (int k = 0; k < scans; ++k) {
        sim.scan(scan_ms);
        for (std::size_t i = 0; i < names.size(); ++i) out[i].push_back(var(engine, names[i]) == "True");
    }
    return out;
}

const char* TIMER_ROUTINE =
    "VAR\n"
    "    T1 : TON;\n"
    "    T0 : TON;\n"
    "    T9 : TON;\n"
    "    Start : BOOL;\n"
    "    QA : BOOL;\n"
    "    QB : BOOL;\n"
    "    ZA : BOOL;\n"
    "    ZB : BOOL;\n"
    "    NC : BOOL;\n"
    "    n : INT;\n"
    "END_VAR\n"
    "n := n + 1;\n"
    "Start := (n MOD 37) < 25;\n"
    "QA := T1.Q;\n"  // read above the call: the previous scan's Q
    "ZA := T0.Q;\n"
    "T1(IN:=Start, PT:=T#150MS);\n"
    "T0(IN:=Start, PT:=T#0MS);\n"
    "QB := T1.Q;\n"
    "ZB := T0.Q;\n"
    "NC := T9.Q;\n";

TEST(Studio5000St, TimerRoutineKeepsItsQScanByScan) {
    std::vector<std::string> warnings;
    const std::string rewritten = with_accumulators(TIMER_ROUTINE, 10, warnings);
    EXPECT_TRUE(test::logix_st_lint(rewritten).empty()) << rewritten;
    const std::vector<std::string> names{"QA", "QB", "ZA", "ZB", "NC"};
    const auto before = run_scans(TIMER_ROUTINE, names, 201, 10);  // one more, to compare the last
    const auto after = run_scans(rewritten, names, 200, 10);
    for (std::size_t i = 0; i < names.size(); ++i) {
        int rises = 0;
        for (std::size_t k = 0; k < after[i].size(); ++k) {
            rises += k > 0 && before[i][k] && !before[i][k - 1];
            // The accumulator counts the scan that starts it, so it may be done one scan early.
            const bool same = after[i][k] == before[i][k] || after[i][k] == before[i][k + 1];
            EXPECT_TRUE(same) << names[i] << " at scan " << k;
        }
        if (names[i] != "NC") {
            EXPECT_GE(rises, 4) << names[i];
        }
    }
    // A timer with a preset of 0 is done exactly while its input is on, never while it is off.
    EXPECT_EQ(after[3], std::vector<bool>(before[3].begin(), before[3].end() - 1));
    for (const bool q : after[4]) EXPECT_FALSE(q);
}

// Runs a Main routine once per combination of the inputs A, B and C and returns every Y output.
std::vector<std::string> outputs_for_all_inputs(const std::string& decls, const std::string& body, int outputs) {
    std::vector<std::string> out;
    for (int bits = 0; bits < 8; ++bits) {
        const auto lit = [&](int b) { return (bits >> b) & 1 ? std::string("TRUE") : std::string("FALSE"); };
        const std::string source =
            decls + "A := " + lit(0) + "; B := " + lit(1) + "; C := " + lit(2) + ";\n" + body;
        LogicEngine engine;
        logic::testing::run_main(engine, source);
        for (int y = 1; y <= outputs; ++y) out.push_back(var(engine, "Y" + std::to_string(y)));
    }
    return out;
}

TEST(Studio5000St, BooleanSimplificationsKeepWhatTheRoutineComputes) {
    const std::string decls =
        "VAR\n    A : BOOL;\n    B : BOOL;\n    C : BOOL;\n    Y1 : BOOL;\n    Y2 : BOOL;\n    Y3 : BOOL;\n"
        "    Y4 : BOOL;\n    Y5 : BOOL;\n    Y6 : BOOL;\n    Y7 : BOOL;\n    Y8 : BOOL;\nEND_VAR\n";
    const std::string body =
        "Y1 := A OR (FALSE) AND B;\n"
        "Y2 := (TRUE) AND B OR C;\n"
        "Y3 := A AND (TRUE) OR B AND (TRUE);\n"
        "IF (TRUE) THEN\n"
        "    Y4 := A;\n"
        "ELSIF B THEN\n"
        "    Y4 := C;\n"
        "END_IF;\n"
        "IF (FALSE) THEN\n"
        "    Y5 := A;\n"
        "ELSE\n"
        "    IF A THEN\n"
        "        Y5 := B;\n"
        "    END_IF;\n"
        "    Y6 := C;\n"
        "END_IF;\n"
        "Y7 := (A = 1) AND (B <> 1) OR (C = 0);\n"
        "IF (B OR (FALSE)) AND (TRUE) THEN\n"
        "    Y8 := NOT C AND (TRUE);\n"
        "END_IF;\n";
    std::vector<std::string> warnings;
    std::string converted = _simplify_literal_bool_ifs(body, "Main", warnings);
    converted = _simplify_bool_identities(converted, "Main", warnings);
    converted = _simplify_bool_literal_comparisons(converted, {"A", "B", "C"}, "Main", warnings);
    EXPECT_EQ(converted.find("(A = 1)"), std::string::npos) << converted;
    EXPECT_EQ(converted.find("IF (FALSE)"), std::string::npos) << converted;
    EXPECT_NE(converted.find("A OR (FALSE) AND B"), std::string::npos) << converted;
    EXPECT_EQ(outputs_for_all_inputs(decls, converted, 8), outputs_for_all_inputs(decls, body, 8)) << converted;
}

}  // namespace
}  // namespace velquor::studio5000
