// Random well-typed programs run three ways (tree-walked, interpreted, machine code), scan by
// scan: expressions over truth values, integers, times and reals with every operator, nested
// IF, CASE, FOR, WHILE and REPEAT with EXIT and RETURN, calls of the timers, counters, edges
// and a user block (whose body calls blocks of its own), their members read and written (with
// kinds and states the blocks never store themselves), array elements and structure members,
// faults included (overflow, division by zero, operands of the wrong kind, an index out of
// bounds, a fault inside the user block); the numeric library over variables, elements, members
// (nested ones too), block members and the elements of an in-out and an input bound to tags,
// which hold values of every kind (numbers, number texts and other texts, truth values, none,
// block instances, arrays and structures) stored by the routine or given by the tags, another
// each scan. Each project holds many generated routines, CALLed in turn from an interpreted Main,
// so one compile serves them all.
//
// VELQUOR_ST_RANDOM_PROGRAMS sets how many routines (default 240), VELQUOR_ST_RANDOM_SEED the
// first seed; a failure names the seed and the source of the routine set it came from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "logic/logic_test_support.h"
#include "logic/st/library_call_forms.h"
#include "logic/st/stdlib_test_support.h"

namespace velquor::logic {
namespace {

class ProgramGenerator {
public:
    ProgramGenerator(std::uint64_t seed, std::string prefix) : _rng(seed), _p(std::move(prefix)) {
        for (int k = 0; k < 4; ++k) _ints.push_back(_p + "i" + std::to_string(k));
        for (int k = 0; k < 3; ++k) _reals.push_back(_p + "r" + std::to_string(k));
        for (int k = 0; k < 3; ++k) _bools.push_back(_p + "b" + std::to_string(k));
        _times.push_back(_p + "t0");
        for (const char* m : {"tn.ET", "tf.ET", "tp.ET", "cu.CV", "cd.CV", "acc.Total", "s.X"}) _int_members.push_back(_p + m);
        for (const char* m : {"tn.Q", "tf.Q", "tp.Q", "cu.Q", "cd.Q", "re.Q", "fe.Q", "acc.Big"}) _bool_members.push_back(_p + m);
    }

    // What every routine's blocks, array and structure are made of.
    static Json udts() {
        return Json::array({testing::udt("GPt", "TYPE GPt : STRUCT X : DINT; Y : REAL; END_STRUCT END_TYPE"),
                            testing::udt("GLab", "TYPE GLab : STRUCT T : STRING; N : DINT; END_STRUCT END_TYPE"),
                            testing::udt("GNest", "TYPE GNest : STRUCT P : GPt; L : ARRAY[0..2] OF LREAL; END_STRUCT END_TYPE")});
    }
    static Json fbs() {
        return Json::array({testing::fb("GAcc",
                                        "FUNCTION_BLOCK GAcc\n"
                                        "VAR_INPUT Inc : DINT; END_VAR\n"
                                        "VAR_OUTPUT Total : DINT; Big : BOOL; END_VAR\n"
                                        "VAR k : DINT; Hold : TON; Edge : R_TRIG; END_VAR\n"
                                        "Total := Total + Inc;\n"
                                        "Big := Total > 100;\n"
                                        "Hold(IN := Big, PT := T#20ms);\n"
                                        "Edge(CLK := Hold.Q);\n"
                                        "IF Edge.Q THEN Total := Total - 50; END_IF;\n"
                                        "FOR k := 1 TO Inc MOD 4 DO Total := Total + k; END_FOR;\n"
                                        "CASE Inc MOD 5 OF 0: Big := NOT Big; 4: RETURN; END_CASE;\n"
                                        "IF Inc = -7 THEN Total := Total / (Inc + 7); END_IF;\n"
                                        "IF Total > 1000 THEN Total := Total MOD 7; END_IF;\n"
                                        "END_FUNCTION_BLOCK")});
    }

    // The tags the in-out's and the input's elements are bound to.
    std::string inout_tag() const { return "T" + _p + "io"; }
    std::string input_tag() const { return "T" + _p + "in"; }
    Json bindings() const { return Json{{_p + "io[1]", inout_tag()}, {_p + "in[1]", input_tag()}}; }

    std::string source() {
        std::string decl = "VAR_IN_OUT " + _p + "io : ARRAY[0..2] OF LREAL; END_VAR VAR_INPUT " + _p +
                           "in : ARRAY[0..2] OF LREAL; END_VAR VAR ";
        const char* int_types[] = {"INT", "DINT"};
        for (const auto& v : _ints) decl += v + " : " + int_types[pick(2)] + " := " + std::to_string(small() - 5) + "; ";
        for (const auto& v : _reals) decl += v + " : " + (pick(2) ? "REAL" : "LREAL") + " := " + real_literal() + "; ";
        for (const auto& v : _bools) decl += v + " : BOOL := " + (pick(2) ? "TRUE" : "FALSE") + "; ";
        for (const auto& v : _times) decl += v + " : TIME := T#" + std::to_string(small() * 10) + "ms; ";
        decl += _p + "k : DINT; " + _p + "w0 : DINT; " + _p + "w1 : DINT; " + _p + "w2 : DINT; ";
        decl += _p + "tn : TON; " + _p + "tf : TOF; " + _p + "tp : TP; " + _p + "cu : CTU; " + _p + "cd : CTD; " + _p +
                "re : R_TRIG; " + _p + "fe : F_TRIG; " + _p + "acc : GAcc; " + _p + "a : ARRAY[0..4] OF DINT; " + _p +
                "s : GPt; ";
        // The library's places, and the variables whose values they are given.
        decl += _p + "lv : LREAL; " + _p + "la : ARRAY[0..2] OF LREAL; " + _p + "laa : ARRAY[0..1] OF ARRAY[0..2] OF LREAL; " +
                _p + "lgn : GNest; " + _p + "lps : ARRAY[0..1] OF GPt; " + _p + "vt : TON; " + _p + "vb : GAcc; " + _p +
                "va : ARRAY[0..1] OF LREAL; " + _p + "vp : GPt; ";
        // Texts: variables, elements and a structure's member.
        decl += _p + "x0 : STRING := 'ab'; " + _p + "x1 : STRING; " + _p + "xa : ARRAY[0..2] OF STRING; " + _p + "xl : GLab; END_VAR\n";
        std::string body;
        const int count = 3 + pick(6);
        for (int k = 0; k < count; ++k) body += statement(0, false);
        return decl + body;
    }

private:
    int pick(int n) { return static_cast<int>(_rng() % static_cast<std::uint64_t>(n)); }
    int small() { return pick(10); }
    const std::string& any(const std::vector<std::string>& v) { return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))]; }

    std::string real_literal() {
        const char* reals[] = {"0.0", "1.5", "-2.25", "0.1", "3.0", "1e300", "-0.5", "7.75"};
        return reals[pick(8)];
    }
    std::string int_literal() {
        // Now and then a value near the 64-bit limit or zero, so overflow and division faults occur.
        switch (pick(24)) {
        case 0: return "9223372036854775000";
        case 1: return "2147483647";
        case 2: return "0";
        default: return std::to_string(small() - 3);
        }
    }

    // Mostly a constant that is no zero, sometimes a variable that may be one.
    std::string divisor() {
        if (pick(4)) return std::to_string(pick(2) ? 1 + small() : -1 - small());
        return any(_ints);
    }

    // A variable, now and then a block's member, a structure's or an element (whose index may
    // be out of bounds).
    std::string int_operand(int depth) {
        switch (pick(10)) {
        case 0: return any(_int_members);
        case 1: return _p + "a[" + (depth > 2 ? any(_ints) : "(" + int_expr(depth + 1) + ") MOD 6") + "]";
        case 2:
            if (depth > 2) return any(_ints);
            return pick(3) ? "LEN(" + text_expr(depth + 1) + ")" : "FIND(" + text_expr(depth + 1) + ", " + text_expr(depth + 1) + ")";
        default: return any(_ints);
        }
    }

    std::string int_expr(int depth) {
        const int r = depth > 2 ? pick(2) : pick(9);
        switch (r) {
        case 0: return int_literal();
        case 1: return int_operand(depth);
        case 2: return "(" + int_expr(depth + 1) + " + " + int_expr(depth + 1) + ")";
        case 3: return "(" + int_expr(depth + 1) + " - " + int_expr(depth + 1) + ")";
        case 4: return "(" + int_expr(depth + 1) + " * " + int_expr(depth + 1) + ")";
        case 5: return "(" + int_expr(depth + 1) + " MOD " + divisor() + ")";
        case 6: return "-" + int_expr(depth + 1);
        case 7: return pick(2) ? any(_times) + " + T#5ms" : "(" + int_expr(depth + 1) + " AND " + int_expr(depth + 1) + ")";
        default: return "(" + int_expr(depth + 1) + (pick(2) ? " XOR " : " OR ") + any(_bools) + ")";
        }
    }

    std::string real_expr(int depth) {
        const int r = depth > 2 ? pick(2) : pick(10);
        switch (r) {
        case 9: return library_call(depth);
        case 8:
            // The picking functions give one of their arguments, integer or real, as it is.
            switch (pick(3)) {
            case 0: return "MIN(" + real_expr(depth + 1) + ", " + int_expr(depth + 1) + ")";
            case 1: return "MAX(" + int_expr(depth + 1) + ", " + real_expr(depth + 1) + ")";
            default: return "LIMIT(" + real_expr(depth + 1) + ", " + real_expr(depth + 1) + ", " + int_expr(depth + 1) + ")";
            }
        case 0: return real_literal();
        case 1: return pick(6) ? any(_reals) : _p + "s.Y";
        case 2: return "(" + real_expr(depth + 1) + " + " + int_expr(depth + 1) + ")";
        case 3: return "(" + real_expr(depth + 1) + " * " + real_expr(depth + 1) + ")";
        case 4: return "(" + int_expr(depth + 1) + " / " + divisor() + ")";
        case 5: return "(" + real_expr(depth + 1) + " / " + (pick(2) ? real_expr(depth + 1) : divisor()) + ")";
        case 6: return "(" + real_expr(depth + 1) + " MOD " + (pick(4) ? "2.5" : real_expr(depth + 1)) + ")";
        default: return "-" + real_expr(depth + 1);
        }
    }

    // A place that holds a text, mostly (an element's index may be out of bounds; a variable
    // may have come to hold a number).
    std::string text_place() {
        switch (pick(5)) {
        case 0: return _p + "x0";
        case 1: return _p + "x1";
        case 2: return _p + "xl.T";
        default: return _p + "xa[" + std::string(pick(3) ? std::to_string(pick(3)) : any(_ints) + " MOD 4") + "]";
        }
    }

    std::string text_literal() {
        const char* texts[] = {"''", "'ab'", "'x1'", "'abc'", "'B'"};
        return texts[pick(5)];
    }

    // A text: a literal, a place, a call of a text function over texts and numbers.
    std::string text_expr(int depth) {
        const int r = depth > 2 ? pick(2) : pick(9);
        switch (r) {
        case 0: return text_literal();
        case 1: return text_place();
        case 2: return "CONCAT(" + text_expr(depth + 1) + ", " + (pick(2) ? text_expr(depth + 1) : int_expr(depth + 1)) + ")";
        case 3: return "LEFT(" + text_expr(depth + 1) + ", " + int_expr(depth + 1) + ")";
        case 4: return "MID(" + text_expr(depth + 1) + ", " + int_expr(depth + 1) + ", " + int_expr(depth + 1) + ")";
        case 5: return "RIGHT(" + text_expr(depth + 1) + ", " + int_expr(depth + 1) + ")";
        case 6: return "DELETE(" + text_expr(depth + 1) + ", " + int_expr(depth + 1) + ", " + int_expr(depth + 1) + ")";
        case 7: return "INT_TO_STRING(" + int_expr(depth + 1) + ")";
        default: return "REAL_TO_STRING(" + real_expr(depth + 1) + ")";
        }
    }

    std::string comparison(int depth) {
        const char* ops[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
        const std::string op = ops[pick(6)];
        if (pick(5) == 0) return "(" + text_expr(depth + 1) + op + text_expr(depth + 1) + ")";
        switch (pick(3)) {
        case 0: return "(" + int_expr(depth + 1) + op + int_expr(depth + 1) + ")";
        case 1: return "(" + real_expr(depth + 1) + op + int_expr(depth + 1) + ")";
        default: return "(" + real_expr(depth + 1) + op + real_expr(depth + 1) + ")";
        }
    }

    std::string bool_expr(int depth) {
        const int r = depth > 2 ? pick(3) : pick(7);
        switch (r) {
        case 0: return pick(2) ? "TRUE" : "FALSE";
        case 1: return pick(4) ? any(_bools) : any(_bool_members);
        case 2: return comparison(depth);
        case 3: return "NOT " + bool_expr(depth + 1);
        case 4: return "(" + bool_expr(depth + 1) + " AND " + bool_expr(depth + 1) + ")";
        case 5: return "(" + bool_expr(depth + 1) + " OR " + bool_expr(depth + 1) + ")";
        default: return "(" + bool_expr(depth + 1) + " XOR " + bool_expr(depth + 1) + ")";
        }
    }

    std::string assignment() {
        switch (pick(10)) {
        case 0:
        case 1:
        case 2: return any(_ints) + " := " + int_expr(0) + ";\n";
        case 3:
        case 4: return any(_reals) + " := " + real_expr(0) + ";\n";
        case 5:
        case 6: return any(_bools) + " := " + bool_expr(0) + ";\n";
        case 7: return any(_times) + " := " + any(_times) + " + " + int_expr(1) + ";\n";
        case 8: return any(_ints) + " := " + real_expr(1) + ";\n";  // a variable changes kind
        default: return pick(2) ? any(_ints) + " := " + any(_ints) + " + 1;\n" : text_assignment();
        }
    }

    // A text into a text's place, now and then a number (the place changes kind) or a text into
    // a number's.
    std::string text_assignment() {
        switch (pick(8)) {
        case 0: return text_place() + " := " + int_expr(1) + ";\n";
        case 1: return any(_ints) + " := " + text_expr(1) + ";\n";
        default: return text_place() + " := " + text_expr(0) + ";\n";
        }
    }

    // Mostly a time, now and then an integer expression or a real.
    std::string time_input() {
        switch (pick(6)) {
        case 0: return int_expr(1);
        case 1: return real_expr(2);
        default: return "T#" + std::to_string(10 + small() * 10) + "ms";
        }
    }

    // Where a library function's argument comes from: a variable, an element (by a constant or a
    // computed index, nested), a member (nested, of an element, holding an element), a block's
    // member, an in-out's element (one bound to a tag) and a bound input's.
    std::string library_place(bool storing) {
        switch (pick(storing ? 9 : 12)) {
        case 0: return _p + "lv";
        case 1: return _p + "la[" + std::to_string(pick(3)) + "]";
        case 2: return _p + "laa[" + std::to_string(pick(2)) + "][" + std::to_string(pick(3)) + "]";
        case 3: return _p + "lgn.P.Y";
        case 4: return _p + "lgn.L[" + std::to_string(pick(3)) + "]";
        case 5: return _p + "lps[" + std::to_string(pick(2)) + "].Y";
        case 6: return _p + "io[" + std::to_string(pick(3)) + "]";
        case 7: return _p + "in[1]";
        case 8: return _p + "la[" + any(_ints) + " MOD 3]";
        case 9: return any(_int_members);
        case 10: return any(_reals);
        default: return any(_ints);
        }
    }

    // A numeric library function, its arguments places, constants or expressions.
    std::string library_call(int depth) {
        const FunctionEntry& f = MATH_FUNCS[static_cast<std::size_t>(pick(static_cast<int>(MATH_FUNCS.size())))];
        std::string call = std::string(f.name) + "(";
        const std::size_t n = testing::library_arity(f.name);
        for (std::size_t i = 0; i < n; ++i) {
            std::string arg = library_place(false);
            if (pick(3) == 0) arg = depth > 2 ? real_literal() : real_expr(depth + 1);
            call += (i ? ", " : "") + arg;
        }
        return call + ")";
    }

    // A value of any kind stored into a library place, now and then an array or a structure
    // (after which the place takes no other kind); or a library call's result.
    std::string library_store() {
        const std::string place = library_place(true);
        if (pick(4) == 0) return place + " := " + library_call(1) + ";\n";
        const std::vector<std::string> values = testing::library_values(_p + "v");
        const std::vector<std::string> compounds = testing::library_compounds(_p + "v");
        if (pick(12) == 0) return place + " := " + compounds[static_cast<std::size_t>(pick(2))] + ";\n";
        return place + " := " + values[static_cast<std::size_t>(pick(static_cast<int>(values.size())))] + ";\n";
    }

    // A block's member given what its block would never store: another kind, or a running
    // start so far back that the elapsed time leaves 64 bits.
    std::string odd_member_store() {
        switch (pick(8)) {
        case 0: return _p + "tn.ET := " + real_expr(1) + ";\n";
        case 1: return _p + "cd.CV := " + real_expr(1) + ";\n";
        case 2: return _p + "tp.Q := " + int_expr(1) + ";\n";
        case 3: return _p + "tf.Q := " + real_expr(2) + ";\n";
        case 4: return _p + "re._prev := " + int_expr(1) + ";\n";
        case 5: return _p + "acc.Total := " + real_expr(1) + ";\n";
        case 6:
            return _p + "tn._running_since := " + (pick(2) ? "-9223372036854775000" : int_expr(1)) + "; " + _p +
                   "tn(IN := TRUE, PT := " + time_input() + ");\n";
        default:
            return _p + (pick(2) ? "tp" : "tf") + "._running_since := " + (pick(2) ? real_expr(1) : "-9223372036854775000") +
                   ";\n";
        }
    }

    // A block call, or a store into an element, a structure's member or a block's member.
    std::string block_statement() {
        switch (pick(16)) {
        case 0: return _p + "tn(IN := " + bool_expr(1) + ", PT := " + time_input() + ");\n";
        case 1: return _p + "tf(IN := " + bool_expr(1) + ", PT := " + time_input() + ");\n";
        case 2: return _p + "tp(PT := " + time_input() + ", IN := " + bool_expr(1) + ");\n";
        case 3:
            return _p + "cu(CU := " + (pick(4) ? bool_expr(1) : int_expr(1)) + ", R := " + bool_expr(2) +
                   ", PV := " + (pick(5) ? std::to_string(small()) : real_expr(2)) + ");\n";
        case 4: return _p + "cd(CD := " + bool_expr(1) + ", LD := " + bool_expr(2) + ", PV := " + int_expr(2) + ");\n";
        case 5: return _p + "re(CLK := " + bool_expr(1) + "); " + _p + "fe(CLK := " + _p + "re.Q OR " + bool_expr(2) + ");\n";
        case 6: return _p + "acc(Inc := " + (pick(6) ? int_expr(1) : real_expr(2)) + ");\n";
        case 7:
        case 8: return _p + "a[" + (pick(3) ? int_expr(1) + " MOD 6" : any(_ints)) + "] := " + int_expr(1) + ";\n";
        case 9: return _p + "s.X := " + int_expr(1) + ";\n";
        case 10: return _p + "s.Y := " + real_expr(1) + ";\n";
        case 11: return pick(2) ? _p + "cu.CV := " + int_expr(1) + ";\n" : _p + "tn.Q := " + bool_expr(1) + ";\n";
        case 12:
        case 13: return library_store();
        default: return odd_member_store();
        }
    }

    std::string statement(int depth, bool in_loop) {
        if (pick(4) == 0) return block_statement();
        const int r = depth > 1 ? 0 : pick(12);
        switch (r) {
        case 6: {
            std::string s = "IF " + bool_expr(1) + " THEN\n" + block(depth, in_loop);
            if (pick(2)) s += "ELSIF " + bool_expr(1) + " THEN\n" + block(depth, in_loop);
            if (pick(2)) s += "ELSE\n" + block(depth, in_loop);
            return s + "END_IF;\n";
        }
        case 7: {
            std::string s = "CASE " + (pick(3) ? int_expr(1) + " MOD 4" : any(_reals)) + " OF\n";
            s += "0: " + block(depth, in_loop) + "1, 2: " + block(depth, in_loop);
            if (pick(2)) s += "ELSE " + block(depth, in_loop);
            return s + "END_CASE;\n";
        }
        case 8: {
            const std::string step = pick(3) ? "" : " BY " + std::string(pick(2) ? "-1" : "2");
            return "FOR " + _p + "k := " + std::to_string(small() - 2) + " TO " + any(_ints) + " MOD 6" + step + " DO\n" +
                   block(depth, true) + "END_FOR;\n";
        }
        case 9: {
            // A counter of its own bounds the loop; the condition may end it sooner.
            const std::string w = _p + "w" + std::to_string(depth);
            return w + " := 0;\nWHILE " + w + " < 4 AND " + bool_expr(2) + " DO\n" + w + " := " + w + " + 1;\n" +
                   block(depth, true) + "END_WHILE;\n";
        }
        case 10: {
            const std::string w = _p + "w" + std::to_string(depth);
            return w + " := 0;\nREPEAT\n" + w + " := " + w + " + 1;\n" + block(depth, true) + "UNTIL " + w + " >= 3 OR " +
                   bool_expr(2) + " END_REPEAT;\n";
        }
        case 11:
            if (in_loop && pick(2)) return "IF " + bool_expr(1) + " THEN EXIT; END_IF;\n";
            return pick(6) ? assignment() : "IF " + bool_expr(1) + " THEN RETURN; END_IF;\n";
        default: return assignment();
        }
    }

    std::string block(int depth, bool in_loop) {
        std::string s;
        const int count = 1 + pick(3);
        for (int k = 0; k < count; ++k) s += statement(depth + 1, in_loop);
        return s;
    }

    std::mt19937_64 _rng;
    std::string _p;
    std::vector<std::string> _ints, _reals, _bools, _times, _int_members, _bool_members;
};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(LoweringParityRandom, GeneratedProgramsMatchScanByScan) {
    const std::uint64_t total = env_number("VELQUOR_ST_RANDOM_PROGRAMS", 240);
    const std::uint64_t first_seed = env_number("VELQUOR_ST_RANDOM_SEED", 20261231);
    constexpr std::uint64_t PER_PROJECT = 24;
    for (std::uint64_t done = 0; done < total; done += PER_PROJECT) {
        const std::uint64_t seed = first_seed + done;
        Json routines = Json::array();
        std::string calls;
        std::string sources;
        std::vector<std::string> tags;
        const std::uint64_t count = std::min(PER_PROJECT, total - done);
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::string name = "R" + std::to_string(k);
            ProgramGenerator gen(seed * 1000 + k, "g" + std::to_string(k) + "_");
            const std::string source = gen.source();
            routines.push_back(testing::routine(name, source, false, gen.bindings()));
            tags.push_back(gen.inout_tag());
            tags.push_back(gen.input_tag());
            calls += "CALL " + name + ";\n";
            sources += "---- " + name + "\n" + source;
        }
        routines.push_back(testing::routine("Main", calls, true));
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + sources);
        testing::ManualClock clock;
        LogicEngine engine;
        testing::TwinEngines twins(engine);
        const auto messages = twins.load(routines, ProgramGenerator::udts(), ProgramGenerator::fbs());
        ASSERT_TRUE(messages.empty()) << messages.front();
        // The bound elements are given a value of any kind a tag can hold, another each scan.
        const Json held[] = {Json(4),    Json(-2.5),   Json("16"),       Json(" 3 "),         Json("abc"),        Json(""),
                             Json(true), Json(false), Json(), Json(1e308), Json{{"X", 1}}, Json::array({1, 2})};
        std::mt19937_64 tag_rng(seed);
        for (int scan = 0; scan < 4; ++scan) {
            for (const std::string& tag : tags) twins.set_tag(tag, held[tag_rng() % std::size(held)]);
            clock.advance_ms(10);
            twins.tick();
        }
        // Every generated routine runs as machine code; Main (CALLs) stays interpreted. The user
        // block's body runs as machine code too.
        EXPECT_EQ(twins.native().machine_code_routines(), count);
        EXPECT_EQ(twins.native().machine_code_blocks(), 1u);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace velquor::logic
