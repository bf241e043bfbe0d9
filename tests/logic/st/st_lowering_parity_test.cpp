// The compiled lowering against the tree walker: projects of the engine, block and library
// suites run both ways side by side, and after every pass the two hold the same variables
// (block state included), report the same faults with the same lines, and read and write the
// same tags. The interpreter's own tables go through the same comparison in run_main.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <limits>
#include <map>
#include <tuple>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <typeinfo>
#include <variant>

#include <dlfcn.h>
#include <string>
#include <vector>

#include "alloc_tail.h"
#include "logic/logic_test_support.h"
#include "logic/st/library_call_forms.h"
#include "logic/st/stdlib_test_support.h"
#include "logic/st/st_native.h"
#include "logic/st/st_parser.h"
#include "logic/st/stdlib_blocks.h"
#include "logic/st/stdlib_math_funcs.h"
#include "logic/st/stdlib_motion.h"
#include "logic/st/stdlib_pid.h"
#include "logic/st/stdlib_sql.h"
#include "logic/st/stdlib_string_funcs.h"

namespace velquor::logic {
namespace {

using testing::TwinEngines;

const char* PUMP =
    "FUNCTION_BLOCK Pump\n"
    "VAR_INPUT Start : BOOL; Speed : INT; END_VAR\n"
    "VAR_OUTPUT Running : BOOL; Out1 : INT; END_VAR\n"
    "VAR Count : INT; T : TON; END_VAR\n"
    "Count := Count + 1;\n"
    "Running := Start;\n"
    "Out1 := Speed * 2;\n"
    "T(IN := Start, PT := T#30ms);\n"
    "IF Speed = 99 THEN Out1 := 1 / 0; END_IF;\n"
    "IF Speed = 98 THEN WHILE TRUE DO Count := Count + 1; END_WHILE; END_IF;\n"
    "END_FUNCTION_BLOCK";

const char* OTHER =
    "FUNCTION_BLOCK Other\n"
    "VAR_INPUT Speed : INT; END_VAR\n"
    "VAR_OUTPUT Extra : INT; Out1 : INT; END_VAR\n"
    "Out1 := Speed + 1000; Extra := Speed;\n"
    "END_FUNCTION_BLOCK";

struct Project {
    const char* name;
    std::vector<Json> routines;
    std::vector<std::pair<const char*, Json>> tags;  // starting tag values
    int scans = 4;
    std::int64_t step_ms = 10;  // the block clock moves this much before every scan
    bool one_shots = false;     // STARTUP before the scans and SHUTDOWN after them
    // The routines (by name) that must run as machine code; the others stay interpreted.
    std::vector<const char*> machine_code = {"Main"};
    // Tag values set before each scan, in turn (after the starting ones).
    std::vector<std::vector<std::pair<const char*, Json>>> scan_tags = {};
    // The user block bodies that must run as machine code (-1: not counted).
    int blocks = -1;
    // The least number of pieces the code of each engine (the quick code alone, and the quick and
    // the optimized code) must have been made of, so that the project exercises them.
    std::size_t pieces = 0;
};

Json main_routine(const std::string& source, Json bindings = Json::object()) {
    return testing::routine("Main", source, true, std::move(bindings));
}

// ---- The numeric library on every place a value comes from ---------------------------------------

// Every value in turn into X, by the call's Kind, and from X into the body's own places, an array
// and a structure into two more; then, by the call's Which, one numeric function over one of them.
const char* const BLOCK_PLACES[] = {"X", "la[1]", "lu.M", "lu.S.Q", "lt.ET", "lk[1]", "lks.S.Q"};

std::string library_block() {
    const std::vector<std::string> values = testing::library_values("lsrc_");
    const std::vector<std::string> compounds = testing::library_compounds("lsrc_");
    std::string s =
        "FUNCTION_BLOCK LibBox\n"
        "VAR_INPUT Kind : DINT; Which : DINT; END_VAR\n"
        "VAR_OUTPUT X : LREAL; R : LREAL; END_VAR\n"
        "VAR la : ARRAY[0..1] OF LREAL; lu : LibRec; lt : TON; lk : ARRAY[0..1] OF LREAL; lks : LibRec; "
        "lsrc_t : TON; lsrc_b : Other; lsrc_a : ARRAY[0..1] OF LREAL; lsrc_p : Pt; END_VAR\n"
        "CASE Kind OF\n";
    for (std::size_t k = 0; k < values.size(); ++k) s += std::to_string(k) + ": X := " + values[k] + ";\n";
    s += "END_CASE;\nla[1] := X; lu.M := X; lu.S.Q := X; lt.ET := X; lk[1] := " + compounds[0] + "; lks.S.Q := " + compounds[1] +
         ";\nCASE Which OF\n";
    int which = 0;
    for (const char* place : BLOCK_PLACES)
        for (const std::string& call : testing::library_calls(place)) s += std::to_string(which++) + ": R := " + call + ";\n";
    return s + "END_CASE;\nEND_FUNCTION_BLOCK";
}

// The places of Main, their roots named with `prefix`: a plain variable, elements (by a constant
// and by a variable index), a nested element, members, nested members, members of elements, a
// user block's member and a standard block's.
std::vector<std::string> main_places(const std::string& prefix) {
    std::vector<std::string> out;
    for (const char* place : {"v", "a[1]", "a[k1]", "aa[1][0]", "u.M", "u.S.Q", "ar[1].M", "ar[1].S.Q", "P.X", "t.ET"})
        out.push_back(prefix + place);
    return out;
}
std::string main_place_declarations(const std::string& p) {
    return p + "v : LREAL; " + p + "a : ARRAY[0..2] OF LREAL; " + p + "aa : ARRAY[0..1] OF ARRAY[0..1] OF LREAL; " + p +
           "u : LibRec; " + p + "ar : ARRAY[0..1] OF LibRec; " + p + "P : LibBox; " + p + "t : TON; ";
}

// Main gives one set of its places every value in turn, a scan each, and two more sets an array
// and a structure; then it calls every numeric function over each place into a result of its own,
// and over each place in a condition, FOR bounds, a CASE selector, a block's inputs, an element's
// store and calls within calls. The user block's body calls every function over each of its own
// places, one a call. Side does it over an in-out array's element and an input's element
// and member bound to tags that hold a value of another kind each scan, and over the in-out's
// other elements, which it gives every value itself; Boot, the STARTUP routine, over places of
// its own that hold a value of another kind each.
Project library_project() {
    const std::vector<std::string> values = testing::library_values("src_");
    const std::vector<std::string> compounds = testing::library_compounds("src_");
    const std::string kinds = std::to_string(values.size());
    const std::size_t calls_per_place = testing::library_calls("X").size();
    const std::size_t cases = std::size(BLOCK_PLACES) * calls_per_place;
    std::string decl = "VAR n : DINT; x : LREAL; c : DINT; k : DINT; k1 : DINT := 1; tq : TON; Q : LibBox; qr : ARRAY[0.." +
                       std::to_string(cases - 1) + "] OF LREAL; src_t : TON; src_b : Other; src_a : ARRAY[0..1] OF LREAL; " +
                       "src_p : Pt; ";
    std::string body = "n := n + 1;\nCASE (n - 1) MOD " + kinds + " OF\n";
    for (std::size_t k = 0; k < values.size(); ++k) body += std::to_string(k) + ": x := " + values[k] + ";\n";
    body += "END_CASE;\n";
    std::vector<std::string> places;
    const std::pair<const char*, std::string> sets[] = {{"", "x"}, {"ka_", compounds[0]}, {"ks_", compounds[1]}};
    for (const auto& [prefix, value] : sets) {
        decl += main_place_declarations(prefix);
        for (const std::string& place : main_places(prefix)) {
            body += place + " := " + value + ";\n";
            places.push_back(place);
        }
    }
    for (std::size_t j = 0; j < places.size(); ++j) {
        const std::string& p = places[j];
        const std::vector<std::string> calls = testing::library_calls(p);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::string r = "r" + std::to_string(j) + "_" + std::to_string(i);
            decl += r + " : LREAL; ";
            body += r + " := " + calls[i] + ";\n";
        }
        body += "IF SQRT(" + p + ") > 1.0 THEN c := c + 1; END_IF;\n";
        body += "FOR k := 0 TO TRUNC(" + p + ") MOD 3 DO c := c + 1; END_FOR;\n";
        body += "CASE TRUNC(ABS(" + p + ")) OF 4: c := c + 10; ELSE c := c + 100; END_CASE;\n";
        body += "WHILE LOG(" + p + ") > 400.0 DO c := c + 1; EXIT; END_WHILE;\n";
        body += "REPEAT c := c + 1; UNTIL ASIN(" + p + ") < 2.0 END_REPEAT;\n";
        body += "tq(IN := LN(" + p + ") > 0.5, PT := TRUNC(" + p + "));\n";
        body += "a[2] := EXP(" + p + ") + COS(" + p + ");\n";
        body += "c := c + TRUNC(ATAN2(SQRT(" + p + "), EXPT(" + p + ", 2)) * 1000) + MIN(ABS(" + p + "), 2);\n";
    }
    body += "FOR k := 0 TO " + std::to_string(cases - 1) + " DO Q(Kind := (n - 1) MOD " + kinds +
            ", Which := k); qr[k] := Q.R; END_FOR;\n";
    body += "CALL Side;";
    Json main = main_routine(decl + "END_VAR\n" + body);

    const std::vector<std::string> side_values = testing::library_values("ssrc_");
    const std::vector<std::string> side_compounds = testing::library_compounds("ssrc_");
    std::string side =
        "VAR_IN_OUT Lv : ARRAY[0..2] OF LREAL; END_VAR VAR_INPUT Bv : ARRAY[0..2] OF LREAL; Bs : LibRec; END_VAR "
        "VAR sn : DINT; ssrc_t : TON; ssrc_b : Other; ssrc_a : ARRAY[0..1] OF LREAL; ssrc_p : Pt; ";
    std::string side_body = "sn := sn + 1;\nCASE (sn - 1) MOD " + std::to_string(side_values.size()) + " OF\n";
    for (std::size_t k = 0; k < side_values.size(); ++k) side_body += std::to_string(k) + ": Lv[0] := " + side_values[k] + ";\n";
    side_body += "END_CASE;\nLv[2] := " + side_compounds[0] + "; Bv[2] := " + side_compounds[1] + ";\n";
    const char* const bound[] = {"Lv[1]", "Bv[1]", "Bs.S.Q", "Lv[0]", "Lv[2]", "Bv[2]"};
    for (std::size_t j = 0; j < std::size(bound); ++j) {
        const std::vector<std::string> calls = testing::library_calls(bound[j]);
        const std::string r = "sr" + std::to_string(j);
        side += r + " : ARRAY[0.." + std::to_string(calls.size() - 1) + "] OF LREAL; ";
        for (std::size_t i = 0; i < calls.size(); ++i) side_body += r + "[" + std::to_string(i) + "] := " + calls[i] + ";\n";
    }
    Json side_routine =
        testing::routine("Side", side + "END_VAR\n" + side_body, false, Json{{"Lv[1]", "TLv"}, {"Bv[1]", "TBv"}, {"Bs.S.Q", "TBs"}});

    std::string boot = "VAR ba : ARRAY[0..7] OF LREAL; bu : LibRec; bt : TON; bo : Other; bsa : ARRAY[0..1] OF LREAL; bp : Pt; ";
    std::string boot_body =
        "ba[0] := 'abc'; ba[1] := '16'; ba[2] := TRUE; ba[3] := bt._running_since; ba[4] := bt; ba[5] := bo; ba[6] := bp; "
        "ba[7] := bsa;\nbu.M := ' 4 '; bu.S.Q := bo;\n";
    int booted = 0;
    for (const char* place : {"ba[0]", "ba[1]", "ba[2]", "ba[3]", "ba[4]", "ba[5]", "ba[6]", "ba[7]", "bu.M", "bu.S.Q"})
        for (const std::string& call : testing::library_calls(place)) {
            const std::string r = "br" + std::to_string(booted++);
            boot += r + " : LREAL; ";
            boot_body += r + " := " + call + ";\n";
        }
    Json boot_routine = testing::routine("Boot", boot + "END_VAR\n" + boot_body, false, Json::object(), "startup");

    // What a tag can hold: numbers, number texts and other texts, truth values, nothing (which
    // leaves the variable as it is), an object (a structure) and an array.
    const Json held[] = {Json(4),    Json(2.25), Json(-1.5),  Json("16"),       Json(" 2.5e1 "),         Json("abc"), Json(""),
                         Json(true), Json(false), Json(), Json(9223372036854775807LL), Json{{"M", 1.5}}, Json::array({1, 2})};
    std::vector<std::vector<std::pair<const char*, Json>>> tags;
    for (const Json& h : held) tags.push_back({{"TLv", h}, {"TBv", h}, {"TBs", h}});

    Project p{"MachineCodeLibraryOnEveryPlace", {main, side_routine, boot_routine}, {}, static_cast<int>(values.size() + 2)};
    p.one_shots = true;
    p.machine_code = {"Main", "Side", "Boot"};
    p.scan_tags = std::move(tags);
    p.blocks = 2;  // LibBox and Other
    return p;
}

// Every function the machine code works out by its form (as the library lists them: of one real
// and of two), over REAL, DINT and BOOL variables that hold the values at the edges of the
// functions' domains in turn (a number of another kind among them): assigned, in a condition and
// in a loop, whose copies without slow blocks meet the failures first.
Project real_form_project() {
    const char* const reals[] = {"-1.5", "-1.0", "-0.0", "0.0", "2.2E-308 / 4.0", "0.5", "1.0", "1.5", "4",
                                 "1.0E308 * 10.0", "-1.0E308 * 10.0", "1.0E308 * 10.0 - 1.0E308 * 10.0", "1.0E300"};
    const char* const ints[] = {"-2", "-1", "0", "1", "2", "(-9223372036854775807 - 1)", "9223372036854775807"};
    // Exponents and second arguments: its period is the integers', so each pairs with every real.
    const char* const others[] = {"-2.0", "-0.5", "0.0", "0.5", "2.0", "1.0E308 * 10.0", "-1.0E308 * 10.0"};
    std::string decl = "VAR n : DINT; k : DINT; c : DINT; x : LREAL; y : LREAL; i : DINT; b : BOOL; ";
    std::string body = "n := n + 1;\nCASE n MOD " + std::to_string(std::size(reals)) + " OF\n";
    for (std::size_t v = 0; v < std::size(reals); ++v) body += std::to_string(v) + ": x := " + reals[v] + ";\n";
    body += "END_CASE;\nCASE n MOD " + std::to_string(std::size(ints)) + " OF\n";
    for (std::size_t v = 0; v < std::size(ints); ++v)
        body += std::to_string(v) + ": i := " + ints[v] + "; y := " + others[v] + ";\n";
    body += "END_CASE;\nb := n MOD 2 = 0;\n";
    int forms = 0;
    const auto calls = [&](const std::string& call) {
        const std::string r = "r" + std::to_string(forms);
        decl += r + " : LREAL; " + r + "l : LREAL; ";
        body += r + " := " + call + ";\n";
        body += "IF " + call + " > 0.5 THEN c := c + 1; END_IF;\n";
        body += "FOR k := 1 TO 3 DO " + r + "l := " + r + "l * 0.5 + " + call + "; END_FOR;\n";
        ++forms;
    };
    int of_one = 0, of_two = 0;
    for (const FunctionEntry& e : MATH_FUNCS) {
        const std::string name(e.name);
        if (real_form(e.told)) {
            ++of_one;
            for (const char* place : {"x", "i", "b"}) calls(name + "(" + place + ")");
        }
        if (real_pair_form(e.told)) {
            ++of_two;
            for (const char* pair : {"x, y", "x, i", "i, x", "b, y", "y, b", "x, 0.5", "i, i"}) calls(name + "(" + pair + ")");
        }
    }
    EXPECT_GT(of_one, 0);
    EXPECT_GT(of_two, 0);
    return Project{"MachineCodeFunctionsOfRealsAtTheirEdges", {main_routine(decl + "END_VAR\n" + body)}, {},
                   static_cast<int>(std::size(reals) * std::size(ints))};
}

// A real MOD by a constant (a power of two, worked out without the library, and others) of the
// values at the edges of the remainder: signed zeros, a subnormal, halves, values past 2^52 and
// 2^53, the largest, infinities and NaN, and integers at their edges. Assigned, in a condition and
// in a loop whose body calls nothing else; each divisor also as a variable. A remainder off by one
// rounding, or one past its range (a large value by 0.5), differs from the library's.
Project real_remainders_project() {
    const char* const reals[] = {"-0.0", "0.0", "2.2E-308 / 4.0", "-2.2E-308 / 4.0", "0.1", "-0.75", "1.5", "-2.0", "3.0",
                                 "7.75", "-1000000.25", "4503599627370495.5", "-4503599627370495.5",
                                 "9007199254740992.0 + 2.0", "1.0E300", "-1.0E300", "1.7976931348623157E308",
                                 "1.0E308 * 10.0", "-1.0E308 * 10.0", "1.0E308 * 10.0 - 1.0E308 * 10.0"};
    const char* const ints[] = {"7", "-7", "0", "9007199254740993", "(-9223372036854775807 - 1)", "9223372036854775807"};
    const char* const divisors[] = {"1.0", "2", "2.0", "-2.0", "4.0", "0.5", "0.25", "1024.0", "4503599627370496.0",
                                    "9007199254740992.0", "8.98846567431158E307", "3.0", "0.1", "-6.5"};
    std::string decl = "VAR n : DINT; k : DINT; c : DINT; x : LREAL; i : DINT; d : LREAL; ";
    std::string body = "n := n + 1;\nCASE n MOD " + std::to_string(std::size(reals)) + " OF\n";
    for (std::size_t v = 0; v < std::size(reals); ++v) body += std::to_string(v) + ": x := " + reals[v] + ";\n";
    body += "END_CASE;\nCASE n MOD " + std::to_string(std::size(ints)) + " OF\n";
    for (std::size_t v = 0; v < std::size(ints); ++v) body += std::to_string(v) + ": i := " + ints[v] + ";\n";
    body += "END_CASE;\n";
    for (std::size_t k = 0; k < std::size(divisors); ++k) {
        const std::string r = "r" + std::to_string(k), dk = divisors[k];
        decl += r + " : LREAL; " + r + "i : LREAL; " + r + "l : LREAL; " + r + "v : LREAL; ";
        body += r + " := x MOD " + dk + "; " + r + "i := i MOD " + dk + ";\n";
        body += "IF x MOD " + dk + " > 0.5 THEN c := c + 1; END_IF;\n";
        body += "FOR k := 1 TO 3 DO " + r + "l := " + r + "l * 0.5 + (x * k) MOD " + dk + "; END_FOR;\n";
        body += "d := " + dk + "; " + r + "v := x MOD d;\n";
    }
    return Project{"MachineCodeRealRemaindersAtTheirEdges", {main_routine(decl + "END_VAR\n" + body)}, {},
                   static_cast<int>(std::size(reals) * 3)};
}

// Comparisons of integer expressions used as values (assigned, a block's inputs, an operand of AND
// and of a function), every operator over left operands of every step the integer programs know
// (a remainder by a small constant and by a variable, a sum, a difference, a product, two steps, a
// member read and an element), against a constant and a variable. Their operands hold, a scan
// each and from a pass on, each in another phase, integers at the edges (a product past 64 bits,
// a negative remainder), then a real, a truth value, a text; and integers again. Every answer is
// summed every pass.
Project comparison_values_project() {
    const char* const lefts[] = {"k MOD 3", "k MOD m", "k + 5", "k - m", "k * 3", "(k MOD 7) + m", "(k MOD 7) + 1",
                                 "(k * m) MOD 5",
                                 "t.ET + 1", "a[1] MOD 4", "m - k * 2"};
    const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    const char* const rights[] = {"0", "w", "2"};
    const char* const held[] = {"i", "-i - 7", "4611686018427387904 + i", "i + 0.5", "TRUE", "'7'", "i * 1000"};
    std::string decl = "VAR n : DINT; i : DINT; k : DINT; m : DINT; w : DINT; s : DINT; q : BOOL; t : TON; a : ARRAY[0..2] OF DINT; "
                       "c : CTU; r : R_TRIG; ";
    std::string body = "n := n + 1;\nt(IN := TRUE, PT := T#1s);\nFOR i := 0 TO 5 DO\n  k := i; m := 3 - i; a[1] := i - 2; w := i MOD 3;\n"
                       "  IF i >= n MOD 3 THEN\n    CASE n MOD " + std::to_string(std::size(held)) + " OF\n";
    for (std::size_t v = 0; v < std::size(held); ++v)
        body += "      " + std::to_string(v) + ": k := " + held[v] + "; m := " + held[(v + 3) % std::size(held)] +
                "; a[1] := " + held[(v + 5) % std::size(held)] +
                "; w := " + held[(v + 1) % std::size(held)] + ";\n";
    body += "    END_CASE;\n  END_IF;\n";
    int made = 0;
    for (const char* left : lefts)
        for (const char* op : ops)
            for (const char* right : rights) {
                const std::string cmp = std::string("(") + left + ") " + op + " " + right;
                switch (made++ % 4) {
                case 0: body += "  q := " + cmp + ";\n"; break;
                case 1: body += "  q := q AND " + cmp + ";\n"; break;
                case 2: body += "  c(CU := " + cmp + ", R := " + cmp + " AND q, PV := 5); q := c.Q;\n"; break;
                default: body += "  r(CLK := " + cmp + "); q := r.Q OR BOOL_TO_INT(" + cmp + ") > 0;\n"; break;
                }
                body += "  IF q THEN s := s + 1; END_IF;\n";
            }
    body += "END_FOR;";
    return Project{"ComparisonsOfIntegerExpressionsAsValuesWhoseKindsChange", {main_routine(decl + "END_VAR\n" + body)}, {},
                   static_cast<int>(std::size(held) * 3)};
}

// ---- Texts ------------------------------------------------------------------------------------------

// A user block whose body handles texts in machine code of its own: its inputs, its STRING
// members, the library's text functions, and a fault that ends its run (a body has no fault list).
const char* NAMER =
    "FUNCTION_BLOCK Namer\n"
    "VAR_INPUT Prefix : STRING; K : DINT; END_VAR\n"
    "VAR_OUTPUT Name : STRING; Size : DINT; END_VAR\n"
    "VAR tmp : STRING; END_VAR\n"
    "tmp := CONCAT(Prefix, INT_TO_STRING(K));\n"
    "IF K = 7 THEN tmp := MID(K, 1, 1); END_IF;\n"
    "Name := tmp;\n"
    "Size := LEN(Name);\n"
    "IF Name > 'ab3' THEN Size := FIND(Name, '3') + 100; END_IF;\n"
    "END_FUNCTION_BLOCK";

// Texts the code reads (literals, variables, elements, structure and block members), hands the
// library's text and date functions, compares and assigns, into every kind of target; the
// library's faults, results of another kind, a statement that gives way while the code owns a
// text, and variables that come to hold another kind of value (a number, a structure, an array).
Project text_project() {
    std::string decl =
        "VAR n : DINT; s : STRING := 'ab'; t : STRING; u : STRING; m : STRING := 'm'; q : STRING; x : DINT; r : REAL; "
        "b : BOOL; c : DINT; d : DT; names : ARRAY[1..3] OF STRING; rec : Label; recs : ARRAY[0..1] OF Label; nm : Namer; "
        "t1 : TON; p : Pt; arr : ARRAY[1..2] OF DINT; k : DINT; lines : STRING; v : DINT; w : DINT; y : DINT; nm2 : Namer; "
        "nm3 : Namer; t2 : TON; END_VAR\n";
    std::string body =
        "n := n + 1;\n"
        "s := CONCAT(s, INT_TO_STRING(n));\n"
        "t := s;\n"
        "u := 'lit';\n"
        "q := CONCAT(s, 'q');\n"
        "x := LEN(s) + FIND(s, '2') * 10 + LEN(m);\n"
        "names[n MOD 3 + 1] := LEFT(s, n);\n"
        "names[1] := t;\n"
        "rec.Tag := MID(s, 2, 3); rec.N := LEN(rec.Tag);\n"
        "recs[n MOD 2].Tag := CONCAT(rec.Tag, names[2]);\n"
        "b := s > t; b := b OR (s = t) AND (u <> 'lit') OR (u < 'm') OR (names[1] >= rec.Tag) OR (u <= s) OR (m = u);\n"
        "IF s = 'ab1' THEN c := c + 1; ELSIF rec.Tag > 'b' THEN c := c + 2; END_IF;\n"
        "IF m < 'n' THEN c := c + 5; END_IF;\n"
        "WHILE LEN(u) < 6 DO u := CONCAT(u, '+'); END_WHILE;\n"
        "REPEAT u := DELETE(u, 1, 1); UNTIL LEN(u) <= 4 END_REPEAT;\n"
        "CASE LEN(t) OF 3: c := c + 10; 4: c := c + 20; ELSE c := c + 30; END_CASE;\n"
        "FOR k := 1 TO LEN(names[1]) DO c := c + 1; END_FOR;\n"
        "r := STRING_TO_REAL(REAL_TO_STRING(r + 0.25)) + STRING_TO_INT(INT_TO_STRING(n));\n"
        "lines := CONCAT(CONCAT('ID: ', DINT_TO_STRING(n)), CONCAT(' TEMP: ', REAL_TO_STRING_FIX(r, 1)));\n"
        "t := LINE_VALUE(lines, 'TEMP:', 1);\n"
        "u := CONCAT(REAL_TO_STRING_SCI(r, 2), BOOL_TO_STRING(b));\n"
        "t := RIGHT(s, 2);\n"
        "d := STRING_TO_DT(DT_TO_STRING(DT#2024-01-02-03:04:05));\n"
        "y := DT_YEAR(d) + DT_MONTH(STRING_TO_DT(DT_TO_STRING(d)));\n"
        "nm(Prefix := LEFT(s, 2), K := n);\n"
        "nm2(K := n + 1, Prefix := u); nm3(Prefix := CONCAT(s, 'x'), K := n); t2(IN := CONCAT(u, ''), PT := 5);\n"
        "v := nm.Size; t := nm.Name; lines := CONCAT(nm.Name, recs[0].Tag);\n"
        "x := x + arr[LEN(names[2])] + LEN(arr) + LEN(rec) + LEN(names); lines := CONCAT(s, arr);\n"
        "w := STRING_TO_INT(CONCAT('1', s));\n"
        "t := MID(x, 1, 1);\n"
        "t := CONCAT(DELETE(s, 1, -1), names[n - 1]);\n"
        "t := CONCAT('a', 'b', 'c');\n"
        "IF FIND(x, 'a') > 0 THEN c := 0; END_IF;\n"
        "w := MID(arr, 1, 1);\n"
        "t1.Q := 'on';\n"
        "fresh := 'q';\n"
        "y := CONCAT('x', 'y');\n"
        "IF n = 3 THEN m := 5; names[2] := arr; END_IF;\n"
        "IF n = 5 THEN q := p; nm3 := t2; nm2.Prefix := arr; END_IF;\n"
        "IF n = 6 THEN p := 'x'; rec := CONCAT('y', s); arr[1] := 'z'; names[2] := 'two'; m := 'm2'; END_IF;";
    Project p{"TextsInMachineCode", {main_routine(decl + body)}, {}, 9};
    p.blocks = 1;  // Namer
    return p;
}

// CONCATs nested in CONCATs and in LEFT, as messages are built: texts, numbers, truth values,
// arrays and a structure at every depth, ASCII and not, LEFT's length of every kind, and a fault
// in each part of a nest (an argument, an inner call, the window, a call the nest cannot take).
Project nested_joins_project() {
    const std::string decl =
        "VAR n : DINT; s : STRING := 'ab'; u : STRING := 'caf\u00e9'; m : STRING; m2 : STRING; m3 : STRING; "
        "m4 : STRING; m5 : STRING; m6 : STRING; m7 : STRING; e : STRING; k : DINT; r : REAL := 2.5; b : BOOL; "
        "arr : ARRAY[1..2] OF DINT; p : Pt; nm : Namer; names : ARRAY[1..2] OF STRING; END_VAR\n";
    const std::string body =
        "n := n + 1; b := n MOD 2 = 0; names[1 + n MOD 2] := CONCAT(s, DINT_TO_STRING(n));\n"
        "m := CONCAT(CONCAT('Tank ', s), CONCAT(' level ', DINT_TO_STRING(n * 7)));\n"
        "m2 := CONCAT(CONCAT(CONCAT(s, u), CONCAT(u, s)), CONCAT(n, CONCAT(r, b)));\n"
        "m3 := CONCAT(CONCAT(arr, s), CONCAT(names[1], CONCAT(p, arr)));\n"
        "m4 := LEFT(CONCAT(CONCAT(m, u), s), n * 3 - 8);\n"
        "m5 := LEFT(CONCAT(u, CONCAT(m, names[2])), n);\n"
        "m6 := LEFT(CONCAT(s, CONCAT(n, s)), 2.5);\n"
        "m7 := LEFT(CONCAT(CONCAT(s, s), s), b);\n"
        "nm(Prefix := CONCAT(CONCAT(s, '-'), m7), K := n); e := CONCAT(CONCAT(nm.Name, ''), CONCAT('', ''));\n"
        "k := LEN(CONCAT(CONCAT(m, m), m)) + LEN(LEFT(CONCAT(m, ''), 4)) + LEN(e);\n"
        "IF n = 3 THEN m := LEFT(CONCAT(CONCAT(s, s), s), 'x'); END_IF;\n"
        "IF n = 4 THEN m := CONCAT(CONCAT(s, STRING_TO_INT('bad')), s); END_IF;\n"
        "IF n = 5 THEN m := CONCAT(CONCAT(s, s, s), s); END_IF;\n"
        "IF n = 6 THEN m := CONCAT(s, CONCAT(MID(n, 1, 1), s)); END_IF;\n"
        "IF n = 7 THEN m := LEFT(CONCAT(CONCAT(s, 'x'), CONCAT(u, s)), STRING_TO_REAL('q')); END_IF;\n"
        "IF n = 8 THEN s := arr; END_IF;\n"
        "IF n = 10 THEN s := CONCAT(CONCAT(u, u), 'z'); arr := s; END_IF;";
    Project p{"NestedJoins", {main_routine(decl + body)}, {}, 12};
    p.blocks = 1;  // Namer
    return p;
}

const Json UDTS = Json::array({testing::udt("Pt", "TYPE Pt : STRUCT X : INT; Y : REAL; END_STRUCT END_TYPE"),
                               testing::udt("Tp", "TYPE Tp : STRUCT Y : REAL; X : INT; END_STRUCT END_TYPE"),
                               testing::udt("Line", "TYPE Line : STRUCT A : Pt; B : Pt; T : TON; END_STRUCT END_TYPE"),
                               testing::udt("LibIn", "TYPE LibIn : STRUCT Q : LREAL; END_STRUCT END_TYPE"),
                               testing::udt("Lp", "TYPE Lp : STRUCT SP : LREAL; PV : LREAL; Out : LREAL; Mode : DINT; END_STRUCT END_TYPE"),
                               testing::udt("LpI", "TYPE LpI : STRUCT SP : DINT; PV : DINT; Out : DINT; Mode : LREAL; END_STRUCT END_TYPE"),
                               testing::udt("LibRec", "TYPE LibRec : STRUCT M : LREAL; S : LibIn; END_STRUCT END_TYPE"),
                               testing::udt("Bank", "TYPE Bank : STRUCT V : ARRAY[1..3] OF DINT; P : Pt; On : BOOL; "
                                                    "Pumps : ARRAY[0..1] OF Pump; END_STRUCT END_TYPE"),
                               testing::udt("Label", "TYPE Label : STRUCT Tag : STRING; N : DINT; END_STRUCT END_TYPE"),
                               // Of the same kinds as Pair, but for PairT: only the names and
                               // their order tell them apart.
                               testing::udt("Pair", "TYPE Pair : STRUCT A : DINT; B : DINT; END_STRUCT END_TYPE"),
                               testing::udt("Riap", "TYPE Riap : STRUCT B : DINT; A : DINT; END_STRUCT END_TYPE"),
                               testing::udt("PairW", "TYPE PairW : STRUCT W : DINT; A : DINT; B : DINT; END_STRUCT END_TYPE"),
                               testing::udt("PairB", "TYPE PairB : STRUCT B : DINT; END_STRUCT END_TYPE"),
                               testing::udt("PairT", "TYPE PairT : STRUCT A : STRING; B : DINT; END_STRUCT END_TYPE")});
const char* PAIR_SUM =
    "FUNCTION_BLOCK PairSum\n"
    "VAR_INPUT S : Pair; END_VAR\n"
    "VAR_OUTPUT Out : DINT; END_VAR\n"
    "Out := S.A * 10 + S.B;\n"
    "S.B := S.B + 1;\n"
    "END_FUNCTION_BLOCK";

// A user block whose body is made in pieces: a fault in a later piece leaves the body (a block's
// body runs without a fault list), as does a RETURN in another; its state goes on across pieces.
std::string long_block() {
    std::string s = "FUNCTION_BLOCK LongBox\nVAR_INPUT In : DINT; END_VAR\nVAR_OUTPUT Out : DINT; END_VAR\n"
                    "VAR acc : DINT; a : ARRAY[0..9] OF DINT; END_VAR\n";
    for (int k = 0; k < 900; ++k) {
        const std::string e = std::to_string(k % 10);
        s += k % 2 ? "a[" + e + "] := a[" + e + "] MOD 1000 + acc MOD 13 + " + std::to_string(k) + ";\n"
                   : "acc := acc MOD 100000 + In MOD 7 + a[" + e + "] MOD 5 + " + std::to_string(k) + ";\n";
        if (k == 760) s += "IF In = 6 THEN acc := acc / (In - 6); END_IF;\n";
        if (k == 820) s += "IF In MOD 5 = 2 THEN RETURN; END_IF;\n";
    }
    return s + "Out := acc MOD 1000 + a[3];\nEND_FUNCTION_BLOCK";
}

// `count` statements over x, y, i and the elements of pa that read and write what the ones before
// them wrote; `tag` makes each run's constants its own.
std::string statements(int count, int tag) {
    std::string s;
    for (int k = 0; k < count; ++k) {
        const std::string e = std::to_string((k + tag) % 20 + 1);
        const std::string c = std::to_string(k * 3 + tag);
        switch (k % 4) {
        case 0: s += "x := x MOD 1000000 + " + c + " - n;\n"; break;
        case 1: s += "pa[" + e + "].X := pa[" + e + "].X MOD 1000 + x MOD 7 + i;\n"; break;
        case 2: s += "y := y * 0.5 + pa[" + e + "].Y + " + c + ".25;\n"; break;
        default: s += "pa[i].Y := pa[i].Y * 0.5 + x MOD 11;\n"; break;
        }
    }
    return s;
}

// Long bodies nested in IF, FOR, CASE and WHILE, whose rests are made in pieces of their own once
// the function lowering them has grown: RETURN, EXIT and faults in later pieces, the FOR's
// counter read there, the index of a kept element changed and the element replaced by a
// structure with its members in another order there, and a user block whose body is made in
// pieces.
std::string nested_long_bodies() {
    return "VAR pa : ARRAY[1..20] OF Pt; tp : Tp; n : DINT; x : DINT; y : REAL; i : DINT := 1; j : DINT; "
           "sel : DINT; big : LongBox; z : LREAL; END_VAR\n"
           "n := n + 1; j := 0;\n"
           "y := pa[i].Y + pa[3].Y;\n"
           "IF n MOD 2 = 1 OR n > 4 THEN\n" +
           statements(100, 0) + "IF n > 0 THEN\n" + statements(500, 13) + "IF n = 3 THEN x := x / (n - 3); END_IF;\n" +
           statements(60, 1) + "IF n = 6 THEN tp.Y := 7.5; tp.X := 4; pa[3] := tp; i := 2; END_IF;\n" + statements(60, 2) +
           "IF n = 5 THEN RETURN; END_IF;\n" + statements(40, 3) +
           "END_IF;\n"
           // What the function found before the pieces serves it no more after them.
           "z := pa[i].Y + pa[i].X * 1000; y := y + pa[3].Y;\n"
           "END_IF;\n"
           "FOR i := 1 TO 3 DO\n" +
           statements(500, 4) + "IF i = 2 AND n MOD 3 = 0 THEN EXIT; END_IF;\n" + statements(40, 5) +
           "IF i = 3 AND n = 7 THEN RETURN; END_IF;\n" + statements(20, 6) +
           "END_FOR;\n"
           "sel := n MOD 3; i := 1;\n"
           "CASE sel OF\n0:\n" +
           statements(30, 7) + "1:\n" + statements(450, 8) + "x := x / (sel - 1);\n" + statements(40, 9) + "ELSE\n" +
           statements(30, 10) +
           "END_CASE;\n"
           "WHILE j < 3 DO\n" +
           statements(450, 11) + "j := j + 1;\nIF j = n MOD 4 THEN EXIT; END_IF;\n" + statements(30, 12) + "END_WHILE;\n"
           "big(In := n);\n"
           "y := y + pa[3].Y + pa[20].X + x MOD 100 + big.Out;";
}

// Writes members of the structure it is handed (the caller's own element) with other kinds.
const char* const NUDGE =
    "FUNCTION_BLOCK Nudge\n"
    "VAR_INPUT p : Lp; k : DINT; END_VAR\n"
    "CASE k OF 3: p.Out := 7; p.SP := 2; 5: p.PV := 'text'; 6: p.PV := 1.0; p.Mode := TRUE; 8: p.Mode := 1; END_CASE;\n"
    "END_FUNCTION_BLOCK";

const Json FBS = Json::array({testing::fb("Pump", PUMP), testing::fb("Other", OTHER), testing::fb("LibBox", library_block()),
                              testing::fb("Namer", NAMER), testing::fb("LongBox", long_block()),
                              testing::fb("PairSum", PAIR_SUM), testing::fb("Nudge", NUDGE)});

// A routine of 700 statements and more, whose code is made in pieces: 64-bit constants near
// each other all through it (made where used, not hoisted and rebased), paths over more
// elements than the code keeps found, a fault and a RETURN in pieces after the first, and a
// block whose state the later pieces read.
std::string long_routine() {
    std::string s = "VAR pa : ARRAY[1..20] OF Pt; l : Line; t : TON; n : DINT; x : DINT; y : REAL; END_VAR\n"
                    "n := n + 1;\n";
    for (int k = 0; k < 700; ++k) {
        const std::string i = std::to_string(k % 20 + 1);
        const std::string big = std::to_string(9000000000000LL + k * 8);
        switch (k % 5) {
        case 0: s += "x := x MOD 1000000 + " + big + " - n;\n"; break;
        case 1: s += "pa[" + i + "].X := pa[" + i + "].X + n + x MOD 3;\n"; break;
        case 2: s += "pa[" + i + "].Y := pa[" + i + "].Y + l.A.Y * 0.5 + t.ET;\n"; break;
        case 3: s += "l.B.X := pa[" + i + "].X MOD 1000 + (x - " + big + ") MOD 7;\n"; break;
        default: s += "t(IN := n MOD 2 = 0, PT := T#20ms); l.A.Y := l.A.Y + 0.25;\n"; break;
        }
        if (k == 300) s += "IF n = 3 THEN x := x / (n - 3); END_IF;\n";
        if (k == 450) s += "IF n MOD 4 = 2 THEN RETURN; END_IF;\n";
        if (k == 600) s += "IF n = 5 THEN pa[3] := l.A; END_IF;\n";
    }
    return s + "y := y + pa[3].Y + pa[20].X + x MOD 100;";
}

// Both operands of a binary operator fault: every lowering evaluates left to right and reports
// the left one's fault, whether each side is a plain element or an expression over one, in
// every condition and in assignments.
Project both_operands_fault() {
    std::string decl = "VAR a : ARRAY[1..3] OF DINT; d : ARRAY[1..3] OF DINT; x : ARRAY[1..3] OF LREAL; y : ARRAY[1..3] OF LREAL; "
                       "c : DINT; k : DINT; n : DINT; r : DINT; b : BOOL; ";
    std::string body = "n := n + 1; c := 3 + n; k := -n;\n";
    // Integers, reals, and one of each.
    const char* const sides[][2] = {{"d[c]", "a[k]"},         {"d[c]", "(a[k] + 1)"},   {"(d[c] * 2)", "a[k]"},
                                    {"(d[c] - 1)", "(a[k] MOD 5)"}, {"x[c]", "(y[k] * 2.5)"}, {"(x[c] + 0.5)", "y[k]"},
                                    {"d[c]", "(y[k] - 1.0)"}, {"x[c]", "(a[k] + 1)"}};
    for (const char* op : {"<", "+", "-", "*", "MOD", ">=", "="}) {
        const bool compare = std::string(op) == "<" || std::string(op) == ">=" || std::string(op) == "=";
        for (const auto& side : sides) {
            const std::string e = std::string(side[0]) + " " + op + " " + side[1];
            const std::string cond = compare ? e : "(" + e + ") > 0";
            if (!compare) body += "r := " + e + ";\n";
            body += "b := " + cond + ";\n";
            body += "IF " + cond + " THEN r := 1; END_IF;\n";
            body += "IF n < 0 THEN r := 2; ELSIF " + cond + " THEN r := 3; END_IF;\n";
            body += "WHILE " + cond + " DO r := 4; EXIT; END_WHILE;\n";
            body += "REPEAT r := r + 1; UNTIL " + cond + " END_REPEAT;\n";
        }
    }
    return {"BothOperandsFaultLeftFirst", {main_routine(decl + "END_VAR\n" + body)}, {}, 3};
}

// A short routine of many variables, most of which the code reaches from bases that move on
// with the statements: each of several variables is read from one base, stored from another and
// read again from the first, the statements between reaching far enough to move the base on, in
// a loop and outside it. Whatever the optimizer takes as told apart must be apart, or the value
// read before the store serves after it.
Project far_slots_stored_and_read_again() {
    constexpr int VARS = 40;
    std::string s = "VAR i : DINT; n : DINT; x : REAL; ";
    for (int k = 0; k < VARS; ++k) s += "v" + std::to_string(k) + " : DINT; ";
    s += "END_VAR\nn := n + 1;\n";
    const auto v = [](int k) { return "v" + std::to_string(k); };
    const auto rounds = [&](const std::string& step, std::initializer_list<int> places) {
        std::string out;
        for (int x : places) {
            const std::string far = v((x + 15) % VARS), other = v((x + 23) % VARS);
            out += v(1) + " := (" + v(x - 6) + " + " + v(x) + " + " + step + ") MOD 9973;\n";
            out += "x := x + " + far + " * 0.5;\n";
            out += v(x) + " := (" + v(x - 5) + " * 3 + " + v(1) + " + " + step + ") MOD 9973;\n";
            out += "x := x - " + other + " * 0.25;\n";
            out += v(1) + " := (" + v(x - 6) + " + " + v(x) + " * 7 + " + v(1) + ") MOD 9973;\n";
        }
        return out;
    };
    s += rounds("n", {12, 36});
    s += "FOR i := 1 TO 3 DO\n" + rounds("i", {14, 22, 30}) + "  x := x + " + v(0) + " * 0.5;\nEND_FOR;\n";
    return {"FarSlotsStoredAndReadAgain", {main_routine(s)}, {}, 4};
}

// Loops whose pass is a CASE of one variable alone, as a state machine's is, whose passes after the
// first go from each branch's end straight to the next pass's branch: the selector steps through
// its labels (two in one branch) and past them (ELSE); the loop's own counter selects and a branch
// stores it; a CASE of TRUE and FALSE; branches that move an element's index, store a text into a
// variable another branch reads, or read and store members of a structure and of an element of
// structures. Each pass must take the branch its starting value picks, as the tree walker does,
// and where a branch left what the pass started from changed, the next pass must find it all
// again. Beside them, loops whose selector comes to hold a real, a truth value and a text, whose
// branch faults, EXITs or RETURNs (the passes of those are checked each time).
Project state_machine_loops() {
    return {"StateMachineLoopsOfOneCase",
            {main_routine("VAR n : DINT; i : DINT; c : DINT; st : DINT; r : DINT; x : DINT; d : DINT; lvl : REAL; b : BOOL; "
                          "hits : ARRAY[0..7] OF DINT; ph : DINT; k : DINT; w : DINT; a : ARRAY[1..4] OF DINT; q : DINT; pt : Pt; "
                          "pa : ARRAY[1..3] OF Pt; j : DINT; END_VAR\n"
                          "n := n + 1; d := n MOD 3;\n"
                          "IF k = 0 THEN k := 1; END_IF; IF j = 0 THEN j := 1; END_IF;\n"
                          "FOR i := 1 TO 40 DO\n"
                          "  CASE st OF\n"
                          "    0: st := 1; hits[0] := hits[0] + 1;\n"
                          "    1: lvl := lvl + 1.5; IF lvl > 6.0 THEN st := 2; END_IF;\n"
                          "    2: IF i MOD 4 = 0 THEN st := 3; END_IF; x := x + i;\n"
                          "    3: lvl := lvl - 2.0; IF lvl <= 0.0 THEN st := 7; END_IF;\n"
                          "    4, 5: st := st + 1;\n"
                          "    6: st := 10 + n MOD 3;\n"
                          "    10: st := 0; hits[6] := hits[6] + 2;\n"
                          "  ELSE\n"
                          "    IF st = 7 THEN st := 4; ELSE st := 0; END_IF;\n"
                          "  END_CASE;\n"
                          "END_FOR;\n"
                          "IF n MOD 4 = 0 THEN w := 0; END_IF;\n"
                          "FOR i := 1 TO 12 DO\n"
                          "  CASE ph OF\n"
                          "    0: a[k] := a[k] + i + w; ph := 1;\n"
                          "    1: a[k] := a[k] * 2 - 1; IF i MOD 3 = n MOD 3 THEN k := k MOD 4 + 1; END_IF; ph := 0;\n"
                          "       IF i = 8 AND n MOD 4 = 2 THEN w := 'txt'; ELSE w := w + 1; END_IF;\n"
                          "  END_CASE;\n"
                          "END_FOR;\n"
                          "IF n MOD 5 = 0 THEN b := TRUE; END_IF;\n"
                          "FOR i := 1 TO 6 DO\n"
                          "  CASE r OF\n"
                          "    0: r := 1; x := x + 100 / d;\n"
                          "    1: IF n MOD 4 = 1 THEN r := 2.5; ELSIF n MOD 4 = 2 THEN r := 3.0; ELSE r := TRUE; END_IF;\n"
                          "    3: r := 'late';\n"
                          "    10: EXIT;\n"
                          "  ELSE\n"
                          "    r := 10 * (n MOD 2);\n"
                          "  END_CASE;\n"
                          "END_FOR;\n"
                          "IF r = 'late' THEN r := 0; END_IF;\n"
                          "FOR i := 1 TO 9 DO\n"
                          "  CASE q OF\n"
                          "    0: pt.X := pt.X + i; pa[j].Y := pa[j].Y + 0.5; q := 1;\n"
                          "    1: pt.Y := pt.Y * 0.5 + pa[j].X; IF i = n MOD 9 THEN j := j MOD 3 + 1; END_IF; q := 2;\n"
                          "    2: pa[j].X := pa[j].X - 1; IF n MOD 5 = 2 AND i = 6 THEN pt.Y := 'gone'; END_IF; q := 0;\n"
                          "  END_CASE;\n"
                          "END_FOR;\n"
                          "FOR c := 0 TO 9 DO\n"
                          "  CASE c OF\n"
                          "    0, 2, 4: hits[1] := hits[1] + c;\n"
                          "    3: hits[2] := hits[2] + 1; IF n MOD 4 = 0 THEN c := 8; END_IF;\n"
                          "    9: hits[3] := hits[3] - 1;\n"
                          "  ELSE\n"
                          "    hits[4] := hits[4] + 1;\n"
                          "  END_CASE;\n"
                          "END_FOR;\n"
                          "FOR i := 1 TO 7 DO\n"
                          "  CASE b OF\n"
                          "    TRUE: b := FALSE; hits[5] := hits[5] + i;\n"
                          "    FALSE: b := i MOD 3 <> 0; IF n MOD 5 = 4 AND i = 6 THEN b := 'text'; END_IF;\n"
                          "  END_CASE;\n"
                          "END_FOR;\n"
                          "FOR i := 1 TO 5 DO\n"
                          "  CASE c OF\n"
                          "    10: c := 11; x := x + 3;\n"
                          "    11: IF n MOD 7 = 6 THEN RETURN; END_IF; c := 12;\n"
                          "    12: c := 10; x := x - 1;\n"
                          "  ELSE\n"
                          "    c := 10;\n"
                          "  END_CASE;\n"
                          "END_FOR;\n"
                          "hits[6] := hits[6] + 1;")},
            {},
            14};
}

// A loop that faults on every pass, far past the scan's fault list: divisions and remainders by
// nought in assignments to variables and elements (one past the end, which the value's fault
// comes before), nested in other operators, in a condition and in a library call's argument,
// beside a text's own fault and a statement that still runs; a CALLed routine's faults carry its
// name. The third scan divides by two. The tree walker throws each fault; the others give it back.
Project fault_flood() {
    return {"FaultFloodPastTheList",
            {main_routine("VAR i : DINT; d : DINT; x : DINT; z : LREAL; a : ARRAY[1..3] OF DINT; s : STRING; "
                          "n : DINT; q : BOOL; r : DINT; END_VAR\n"
                          "n := n + 1; IF n = 3 THEN d := 2; END_IF;\n"
                          "CALL Sub;\n"
                          "FOR i := 1 TO 40 DO\n"
                          "x := x / d;\n"
                          "x := x + 7 MOD d;\n"
                          "a[1] := (x + i) / (d * 2);\n"
                          "a[i + 5] := 1 / d;\n"
                          "z := z + 1.5 / (d * 1.0);\n"
                          "IF x / d > 0 THEN r := r + 1; END_IF;\n"
                          "q := (x MOD d) = 0;\n"
                          "x := s / d;\n"
                          "x := ABS(x / d);\n"
                          "r := r + 1;\n"
                          "END_FOR;"),
             testing::routine("Sub", "VAR k : DINT; e : DINT; END_VAR\nFOR k := 1 TO 5 DO e := k / e; e := e MOD 0; END_FOR;",
                              false)},
            {},
            3,
            10,
            false,
            {"Main", "Sub"}};
}

// An index expression written at several accesses is found once while none of its variables is
// stored: found again after a store to one of them (j), after a slow block between the accesses
// (a member that came to hold a REAL), and after a block call; an index that faults (MOD by
// nought, past the end) faults in every lowering alike.
const char* const INDEX_EXPRESSIONS =
    "VAR c : ARRAY[1..10] OF Pt; a : ARRAY[0..20] OF DINT; t : TON; i : DINT; j : DINT; n : DINT; z : DINT; s : DINT;\n"
    "  y : REAL; END_VAR\n"
    "n := n + 1; z := n MOD 3;\n"
    "FOR i := 1 TO 8 DO\n"
    "  c[(i * 7) MOD 10 + 1].X := c[(i * 7) MOD 10 + 1].X + i;\n"
    "  c[(i * 7) MOD 10 + 1].Y := c[(i * 7) MOD 10 + 1].Y + c[(i * 7) MOD 10 + 1].X * 0.5;\n"
    "  IF n = 2 AND i = 3 THEN c[(i * 7) MOD 10 + 1].X := c[(i * 7) MOD 10 + 1].X + 0.25; END_IF;\n"
    "  y := y + c[(i * 7) MOD 10 + 1].X + c[(i * 7) MOD 10 + 1].Y;\n"
    "  j := i;\n"
    "  a[(i + j) MOD 20] := a[(i + j) MOD 20] + 1;\n"
    "  j := j + 1;\n"
    "  a[(i + j) MOD 20] := a[(i + j) MOD 20] + 10;\n"
    "  t(IN := n MOD 2 = 0, PT := T#20ms);\n"
    "  s := s + a[(i + j) MOD 20] + a[-i + 10] + a[i * 2 - i] + a[20 / i] + t.ET;\n"
    "END_FOR;\n"
    "i := 4;\n"
    "a[(i * 5) MOD 21] := a[(i * 5) MOD 21] + 1; i := i + 1; a[(i * 5) MOD 21] := a[(i * 5) MOD 21] + 100;\n"
    "IF n = 4 THEN s := s + a[(n MOD 4) * 7 + 21]; END_IF;\n"
    "a[n MOD z] := a[n MOD z] + 1;";

// ---- Element kinds changed by each kind of writer -------------------------------------------------

// A PID over elements of LREAL members, with the members of some elements changed to another
// kind between scans or within one by a single kind of writer each, faults included, and put
// back later: code that trusts a member's kind past a store of any one of them differs.
const char* const KIND_PID =
    "s := 0.0;\n"
    "FOR i := 1 TO 6 DO\n"
    "  e := lp[i].SP - lp[i].PV;\n"
    "  CASE lp[i].Mode OF\n"
    "    0: lp[i].Out := 0.0;\n"
    "    1: IF e > 1.0 THEN lp[i].Out := e * 0.5; ELSIF e < -1.0 THEN lp[i].Out := -0.5; ELSE lp[i].Out := e; END_IF;\n"
    "  ELSE lp[i].Out := lp[i].SP;\n"
    "  END_CASE;\n"
    "  lp[i].PV := lp[i].PV + (lp[i].Out - lp[i].PV) * 0.1;\n"
    "  s := s + lp[i].Out;\n"
    "  @\n"
    "END_FOR;";

std::vector<Project> element_kind_writers() {
    struct Writer {
        const char* name;
        const char* before;  // after the elements are set up, before the loop
        const char* in_loop;  // at the end of each pass
        Json bindings;
        std::vector<std::vector<std::pair<const char*, Json>>> scan_tags;
    };
    const std::vector<Writer> writers = {
        {"ElementKindsChangedByTheRoutine",
         "CASE n OF 2: lp[2].SP := 4; 4: lp[5].Mode := 1.0; lp[1].Out := 0; 7: lp[3].SP := 'x'; 8: lp[3].SP := 3.0; "
         "lp[2].SP := 4.0; lp[5].Mode := 1; END_CASE;",
         "",
         Json::object(),
         {}},
        {"ElementKindsChangedWithinAPass", "", "IF i = 2 AND n > 2 THEN lp[5].SP := n; lp[6].PV := 2; lp[4].Mode := TRUE; END_IF;",
         Json::object(), {}},
        // What devices, the server's clients and retained tags all reach the program by.
        {"ElementKindsChangedByAnInputBinding", "", "", Json{{"lp[6].PV", "TPv"}, {"lp[3].Mode", "TMode"}},
         {{{"TPv", Json(1.5)}, {"TMode", Json(0)}},
          {{"TPv", Json(2)}, {"TMode", Json(1.0)}},
          {{"TPv", Json("txt")}, {"TMode", Json(true)}},
          {{"TPv", Json(true)}, {"TMode", Json(1)}},
          {{"TPv", Json(2.25)}, {"TMode", Json("1")}},
          {{"TPv", Json(3)}, {"TMode", Json(2)}},
          {{"TPv", Json(-1e300)}, {"TMode", Json(1)}},
          {{"TPv", Json(0.25)}, {"TMode", Json(1)}}}},
        // The block is handed the element itself and writes its members.
        {"ElementKindsChangedByABlockThroughItsInput", "nd(p := lp[4], k := n);", "", Json::object(), {}},
        {"ElementKindsChangedByAWholeElement",
         "other.SP := 5; other.Mode := 2.0; IF n = 3 THEN lp[1] := other; END_IF; IF n = 6 THEN lp[1] := keep; END_IF;",
         "", Json::object(), {}},
    };
    std::vector<Project> out;
    for (const Writer& w : writers) {
        std::string body = KIND_PID;
        body.replace(body.find('@'), 1, w.in_loop);
        const std::string source =
            "VAR_INPUT lp : ARRAY[1..6] OF Lp; END_VAR\n"
            "VAR i : DINT; n : DINT; e : LREAL; s : LREAL; nd : Nudge; other : LpI; keep : Lp; END_VAR\n"
            "n := n + 1;\n"
            "IF n = 1 THEN FOR i := 1 TO 6 DO lp[i].SP := i * 1.5; lp[i].Mode := i MOD 3; END_FOR; END_IF;\n" +
            std::string(w.before) + "\n" + body;
        Project p{w.name, {main_routine(source, w.bindings)}, {}, 9};
        p.scan_tags = w.scan_tags;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<Project> projects() {
    return {
        [] {
            Project p{"LongRoutineInPieces", {main_routine(long_routine())}, {}, 8};
            p.pieces = 2;
            return p;
        }(),
        [] {
            Project p{"NestedLongBodiesInPieces", {main_routine(nested_long_bodies())}, {}, 8};
            p.blocks = 1;
            p.pieces = 8;
            return p;
        }(),
        text_project(),
        nested_joins_project(),
        {"IndexExpressionsFoundOnceWhileTheirVariablesStay", {main_routine(INDEX_EXPRESSIONS)}, {}, 7},
        // A variable against a real literal by every comparison, and a real constant times a
        // variable or a member as a term of a sum (a member not there too), the value holding a
        // real (-0.0 at 0.0 too), an integer (one past 2^53 too), a truth value and a text; and
        // runs of integer assignments whose variables hold reals for some passes and integers
        // for others, one reading an element past the bounds, one bound to a tag, one alone in
        // a branch: code that trusts a kind past the pass it met it in differs.
        {"RealLiteralComparesAndIntegerRunsWhoseKindsChange",
         {main_routine("VAR_OUTPUT a : DINT; END_VAR\n"
                       "VAR n : DINT; i : DINT; k : DINT; v : REAL; z : REAL; b : DINT; c : DINT; w : LREAL; q : BOOL; "
                       "arr : ARRAY[0..3] OF DINT; hits : ARRAY[0..13] OF DINT; p : Pt; ln : Line; pm : Pump; END_VAR\n"
                       "n := n + 1;\n"
                       "FOR i := 1 TO 48 DO\n"
                       "  k := i MOD 6;\n"
                       "  IF i MOD 7 < 3 THEN v := i MOD 21; ELSE v := (i MOD 21) * 0.5; END_IF;\n"
                       "  IF i = 40 THEN v := TRUE; END_IF;\n"
                       "  IF i = 41 THEN v := 9007199254740993; END_IF;\n"
                       "  IF i MOD 5 = 0 THEN arr[i MOD 4] := i * 0.25; ELSE arr[i MOD 4] := i; END_IF;\n"
                       "  IF v = 5.0 THEN hits[0] := hits[0] + 1; END_IF;\n"
                       "  IF v <> 5.0 THEN hits[1] := hits[1] + 1; END_IF;\n"
                       "  IF v < 5.0 THEN hits[2] := hits[2] + 1; END_IF;\n"
                       "  IF v > 5.0 THEN hits[3] := hits[3] + 1; END_IF;\n"
                       "  IF v <= 5.0 THEN hits[4] := hits[4] + 1; END_IF;\n"
                       "  IF v >= 5.0 THEN hits[5] := hits[5] + 1; END_IF;\n"
                       "  IF v > 9007199254740992.0 THEN hits[6] := hits[6] + 1; END_IF;\n"
                       "  WHILE v > 100.5 DO v := v - 50.0; hits[7] := hits[7] + 1; END_WHILE;\n"
                       "  z := (i MOD 3 - 1) * 0.0;\n"
                       "  IF z = 0.0 THEN hits[8] := hits[8] + 1; ELSIF z < 0.0 THEN hits[9] := hits[9] + 1; END_IF;\n"
                       "  a := v + 1; b := a - 2; c := b; w := w + a + b + c;\n"
                       "  w := w + 0.5 * v - v * 0.25 + 1.5 * z - 2.0 * a;\n"
                       "  p.Y := v; ln.A.Y := i * 0.5; pm(Start := i > 20, Speed := i);\n"
                       "  w := w + p.Y * 0.5 - 0.25 * ln.A.Y + pm.Out1 * 1.5 - 2.0 * ln.T.ET + p.X * 0.5;\n"
                       "  b := arr[k] + a; c := b * 2; w := w + c;\n"
                       "  IF i MOD 2 = 0 THEN c := v; END_IF;\n"
                       "  IF c >= 3.0 THEN hits[10] := hits[10] + c; END_IF;\n"
                       "END_FOR;\n"
                       "IF n = 3 THEN\n"
                       "  v := 'text'; q := v > 1.5; hits[11] := 1; w := w + 0.5 * v; w := v * 2.0 - w;\n"
                       "END_IF;\n"
                       "IF n = 4 THEN\n"
                       "  v := 2.5; q := v < 2.5; hits[12] := 2; w := w + p.Nope * 0.5; w := 0.5 * ln.Nope.Y + w;\n"
                       "END_IF;",
                       Json{{"a", "TA"}})},
         {},
         5},
        // OR, AND and XOR chains of block outputs, structure members, plain variables and
        // literals, in assignments, conditions and a block's input, while the operands' kinds
        // change from scan to scan: a member set to an integer, a text, a real; a structure
        // member holding a truth value; a variable holding an integer or a text; an instance
        // replaced by a number, then its members not there. A chain that trusts a truth value
        // it does not see, or drops an operand's fault, differs.
        {"BoolChainsOfMembersWhoseKindsChange",
         {main_routine("VAR k : INT; t1 : TON; c1 : CTU; p : Pump; s : Pt; ln : Line; a : BOOL; b : BOOL; q : BOOL; "
                       "r : BOOL; x : BOOL; n : INT; m : INT; c2 : CTU; hits : ARRAY[0..3] OF INT; END_VAR\n"
                       "k := k + 1;\n"
                       "t1(IN := k > 1, PT := T#15ms);\n"
                       "c1(CU := k MOD 2 = 0, R := FALSE, PV := 2);\n"
                       "p(Start := k > 2, Speed := k);\n"
                       "a := k MOD 3 = 0; b := TRUE;\n"
                       "CASE k OF\n"
                       "  3: c1.Q := 5;\n"
                       "  4: c1.Q := 'text';\n"
                       "  5: s.X := TRUE; a := 2;\n"
                       "  6: c1.Q := 2.5; a := 'on';\n"
                       "  7: p.Running := 0;\n"
                       "  8: t1 := 7;\n"
                       "END_CASE;\n"
                       "q := t1.Q OR c1.Q OR p.Running;\n"
                       "r := t1.Q AND c1.Q AND p.T.Q AND TRUE;\n"
                       "x := a XOR t1.Q XOR c1.Q XOR FALSE;\n"
                       "n := c1.Q OR s.X OR b;\n"
                       "m := s.X AND a AND ln.T.Q;\n"
                       "IF t1.Q OR c1.Q OR p.Running THEN hits[0] := hits[0] + 1; END_IF;\n"
                       "IF b AND p.Running AND c1.Q THEN hits[1] := hits[1] + 1; ELSIF a XOR b THEN hits[2] := hits[2] + 1; END_IF;\n"
                       "c2(CU := t1.Q OR c1.Q OR a, R := c2.Q AND b, PV := 3);\n"
                       "IF p.Nope OR b THEN hits[3] := hits[3] + 1; END_IF;\n"
                       "q := b OR c1.Q OR u.Q;")},
         {},
         10},
        // The truth of values whose kind the code learns only as it runs, in every place that
        // tests one: a counter's and an edge's previous input (a block's member), a condition on
        // a variable that holds a real in one pass and an integer or a truth value in the next,
        // its NOT and an OR of it. The reals at the edge of true: 0.0 and -0.0 (false), the
        // least subnormal and -0.5 (true); integers 0, -1 and the 64-bit extremes. A test that
        // takes a real's bits for its truth calls -0.0 true, one that drops the sign bit of an
        // integer calls the least one false.
        {"TruthOfValuesWhoseKindIsSeenOnlyAsTheCodeRuns",
         {main_routine("VAR k : INT; i : INT; v : REAL; n : REAL; q : BOOL; c1 : CTU; c2 : CTD; r1 : R_TRIG; "
                       "f1 : F_TRIG; t1 : TP; hits : ARRAY[0..5] OF INT; END_VAR\n"
                       "k := k + 1;\n"
                       "FOR i := 0 TO 11 DO\n"
                       "  CASE (k * 5 + i) MOD 12 OF\n"
                       "    0: v := 0.0;\n"
                       "    1: v := -0.0;\n"
                       "    2: v := 0.0 * -1.0;\n"
                       "    3: v := 1.0E-300 * 1.0E-23;\n"
                       "    4: v := -0.5;\n"
                       "    5: v := 0;\n"
                       "    6: v := -1;\n"
                       "    7: v := 9223372036854775807;\n"
                       "    8: v := -9223372036854775807 - 1;\n"
                       "    9: v := TRUE;\n"
                       "    10: v := FALSE;\n"
                       "  ELSE v := 2.5;\n"
                       "  END_CASE;\n"
                       "  c1(CU := v, R := c1.CV > 1000, PV := 5);\n"
                       "  c2(CD := v, LD := c2.CV < -1000, PV := 5);\n"
                       "  r1(CLK := v); f1(CLK := v); t1(IN := v, PT := T#15ms);\n"
                       "  IF v THEN hits[0] := hits[0] + 1; END_IF;\n"
                       "  IF NOT v THEN hits[1] := hits[1] + 1; END_IF;\n"
                       "  q := v OR FALSE;\n"
                       "  IF q THEN hits[2] := hits[2] + 1; END_IF;\n"
                       "  IF r1.Q THEN hits[3] := hits[3] + 1; END_IF;\n"
                       "  IF f1.Q THEN hits[4] := hits[4] + 1; END_IF;\n"
                       "  IF t1.Q THEN hits[5] := hits[5] + 1; END_IF;\n"
                       "  n := v;\n"
                       "END_FOR;")},
         {},
         12},
        // Chains of plain variables that hold integers first (a word's XOR, which gives up its
        // truth answer for good), then truth values, a text and truth values again: the values
        // after the change are the expression's own, in assignments and a condition.
        {"IntegerChainsThatTurnToTruthValues",
         {main_routine("VAR k : INT; a : DINT; b : DINT; w : DINT; x : BOOL; y : BOOL; n : INT; END_VAR\n"
                       "k := k + 1;\n"
                       "IF k <= 2 THEN a := k * 5; b := k + 3;\n"
                       "ELSIF k = 3 THEN a := TRUE; b := FALSE;\n"
                       "ELSIF k = 4 THEN a := FALSE; b := 'x';\n"
                       "ELSE a := TRUE; b := TRUE; END_IF;\n"
                       "w := a XOR b; x := a OR b; y := a AND b AND TRUE;\n"
                       "IF a AND b THEN n := n + 10; ELSIF a OR b THEN n := n + 1; END_IF;")},
         {},
         6},
        // Chains with NOTs and parenthesised groups of the other operators over plain variables,
        // block outputs and literals (six variables at most are answered from a table, a
        // seventh keeps the nodes), in assignments, conditions and a block's inputs: every
        // truth of three variables in a scan's passes, then, a scan each, a variable holding an
        // integer, a text or a real for the rest of its pass, a member set to an integer, the
        // instance replaced by a number. A table that drops a NOT or a group, or a truth
        // answered from a value that is no truth value, differs.
        {"BoolChainsWithNotsAndGroupsWhoseKindsChange",
         {main_routine("VAR k : INT; i : INT; t1 : TON; p : Pump; a : BOOL; b : BOOL; c : BOOL; d : BOOL; e : BOOL; "
                       "f : BOOL; g : BOOL; q : BOOL; r : BOOL; x : BOOL; y : BOOL; z : BOOL; w : BOOL; n : DINT; c2 : CTU; "
                       "hits : ARRAY[0..3] OF INT; END_VAR\n"
                       "k := k + 1;\n"
                       "t1(IN := k MOD 3 <> 0, PT := T#15ms);\n"
                       "p(Start := k MOD 4 < 2, Speed := k);\n"
                       "FOR i := 0 TO 15 DO\n"
                       "  a := i MOD 2 = 1; b := i MOD 4 >= 2; c := i MOD 8 >= 4; d := i >= 8;\n"
                       "  e := (i + k) MOD 3 = 0; f := k MOD 2 = 0; g := NOT f;\n"
                       "  IF i MOD 5 = k MOD 5 THEN\n"
                       "    CASE k OF\n"
                       "      3: a := 3;\n"
                       "      4: b := 'x';\n"
                       "      5: c := 2.5;\n"
                       "      6: p.Running := 0;\n"
                       "      7: t1 := 7;\n"
                       "      8: d := -1; e := 0;\n"
                       "    END_CASE;\n"
                       "  END_IF;\n"
                       "  q := a OR (b AND c);\n"
                       "  r := a AND NOT b XOR (c OR NOT d);\n"
                       "  x := NOT (a AND b) OR c AND NOT t1.Q;\n"
                       "  y := (a OR b) AND (c OR d) AND (e XOR f);\n"
                       "  z := (a OR b) AND (c OR d) AND (e XOR f) OR g;\n"
                       "  w := p.Running AND NOT (a XOR TRUE) OR FALSE;\n"
                       "  IF a AND NOT b THEN hits[0] := hits[0] + 1; END_IF;\n"
                       "  IF NOT a AND (b OR c) THEN hits[1] := hits[1] + 1;\n"
                       "  ELSIF (a XOR d) AND NOT (e OR f) THEN hits[2] := hits[2] + 1; END_IF;\n"
                       "  IF t1.Q AND NOT p.Running OR (a AND b AND c) THEN hits[3] := hits[3] + 1; END_IF;\n"
                       "  c2(CU := a AND NOT c2.Q OR b, R := NOT (c OR d), PV := 40);\n"
                       "  IF q THEN n := n + 1; END_IF; IF r THEN n := n + 2; END_IF; IF x THEN n := n + 4; END_IF;\n"
                       "  IF y THEN n := n + 8; END_IF; IF z THEN n := n + 16; END_IF; IF w THEN n := n + 32; END_IF;\n"
                       "  n := n + c2.CV;\n"
                       "END_FOR;")},
         {},
         10},
        {"MemberReadsOfBlocks",
         {main_routine("VAR t1 : TON; c : CTU; P : Pump; q : BOOL; et : INT; cv : INT; o : INT; r : BOOL; n : INT; END_VAR\n"
                       "t1(IN := TRUE, PT := T#25ms);\n"
                       "q := t1.Q; et := t1.ET;\n"
                       "c(CU := NOT c.Q AND q, R := FALSE, PV := 3);\n"
                       "cv := c.CV + t1.ET;\n"
                       "P(Start := TRUE, Speed := cv);\n"
                       "o := P.Out1 + P.T.ET; r := P.T.Q; n := P.Count;")},
         {},
         6},
        {"MemberFaults",
         {main_routine("VAR t1 : TON; x : INT; s : Pt; a : ARRAY[0..2] OF INT; END_VAR\n"
                       "x := t1.Nope;\n"
                       "x := x.Q;\n"
                       "t1.Nope := 1;\n"
                       "x := s.Z;\n"
                       "x := a.Q;\n"
                       "x := t1[0];\n"
                       "x := u.Q;\n"
                       "t1.Q := 5; x := t1.Q;")},
         {}},
        // A counter's inputs read from its own members, through its own variable and through a
        // second variable holding the same instance: the block sees the values from before the
        // call, as from any other instance or structure.
        {"BlockInputsReadFromTheCalledInstance",
         {main_routine("VAR c1 : CTU; c2 : CTU; c3 : CTU; k : INT; s : Pt; q : BOOL; END_VAR\n"
                       "k := k + 1;\n"
                       "IF k = 1 THEN c2 := c1; END_IF;\n"
                       "c1(CU := k MOD 2 = 0, R := k MOD 9 = 0, PV := c1.CV);\n"
                       "c2(CU := c2.Q OR k MOD 3 = 0, R := k MOD 7 = 0, PV := c1.CV);\n"
                       "s.X := k MOD 4;\n"
                       "c3(CU := c1.Q, R := c2.Q AND c3.Q, PV := s.X);\n"
                       "q := c3.Q OR c1.CV > c3.CV;")},
         {},
         24},
        // A variable holds whatever was stored last: an instance of another type, a number.
        {"InstanceReplacedByAnotherValue",
         {main_routine("VAR t1 : TON; c : CTU; p : Pump; o : Other; k : INT; x : INT; y : INT; END_VAR\n"
                       "k := k + 1;\n"
                       "t1(IN := TRUE, PT := T#20ms);\n"
                       "x := t1.ET;\n"
                       "p(Start := TRUE, Speed := k);\n"
                       "y := p.Out1;\n"
                       "IF k = 2 THEN t1 := c; p := o; END_IF;\n"
                       "IF k = 4 THEN t1 := 7; END_IF;")},
         {},
         6},
        {"BuiltinBlockInputs",
         {main_routine("VAR t1 : TON; t2 : TP; c : CTD; e : R_TRIG; f : F_TRIG; q : BOOL; n : INT; END_VAR\n"
                       "n := n + 1;\n"
                       "t1(IN := TRUE, PT := T#15ms, IN := FALSE);\n"
                       "t1(PT := T#15ms);\n"
                       "t1(IN := TRUE, PT := T#15ms, Q := TRUE);\n"
                       "t1(PT := T#15ms, IN := n > 1);\n"
                       "t2(IN := n MOD 3 = 0, PT := n * 5);\n"
                       "c(CD := n MOD 2 = 0, LD := n = 1, PV := 5);\n"
                       "c(CD := TRUE, LOAD := TRUE, PV := 5);\n"
                       "e(CLK := n MOD 2 = 0); f(CLK := e.Q);\n"
                       "t1(IN := 'x', PT := 'y');\n"
                       "q := t1.Q OR t2.Q OR e.Q OR f.Q;")},
         {},
         6},
        {"UserBlockInputs",
         {main_routine("VAR P : Pump; o : INT; END_VAR\n"
                       "P(Speed := 5);\n"
                       "P(Start := TRUE, Speed := 1, X := 1, B := 2);\n"
                       "P(Speed := 2, Start := TRUE);\n"
                       "o := P.Out1;\n"
                       "P(Start := TRUE, Speed := 99);\n"
                       "P(Start := TRUE, Speed := 98);\n"
                       "o := o + P.Out1;")},
         {},
         2},
        {"ConstantExpressions",
         {main_routine("VAR a : DINT; b : REAL; c : BOOL; d : DINT; s : STRING; t : DINT; END_VAR\n"
                       "a := 2 + 3 * 4 - 10 MOD 4;\n"
                       "b := 1 / 4 + 2.5 * 2;\n"
                       "c := NOT (3 > 2) OR (1 = 1.0) AND TRUE XOR FALSE;\n"
                       "d := 1 / 0;\n"
                       "d := 5 MOD 0;\n"
                       "d := 9223372036854775807 + 1;\n"
                       "d := -(-9223372036854775807 - 1);\n"
                       "s := 'a' + 'b';\n"
                       "s := CONCAT('a', 'b', INT_TO_STRING(2 * 21));\n"
                       "t := T#1s + T#250ms - 50;\n"
                       "d := ABS(-7) + MAX(2, 9) + LIMIT(0, 15, 10);\n"
                       "d := 'x' AND 1;\n"
                       "a := a + 1;")},
         {},
         2},
        {"ArithmeticOverValues",
         {main_routine("VAR i : DINT; r : REAL; x : DINT; y : REAL; z : DINT; s : STRING := 'ab'; b : BOOL; w : DINT; m : DINT; "
                       "e : DINT; END_VAR\n"
                       "i := i + 1;\n"
                       "m := (m - i * 5) MOD 3 - i * 4 + m MOD (i - 3);\n"
                       "e := e + b + 9223372036854775000 * (i - 4);\n"
                       "r := r + 0.5;\n"
                       "x := (x + i) MOD 7 - i * 3;\n"
                       "y := (r * 2 + i) / (i - 3);\n"
                       "z := i MOD (i - 2);\n"
                       "w := (w + 1) * 2147483647 * 2147483647;\n"
                       "x := x + s;\n"
                       "b := (i > 2) AND (r < 2.0) OR i = 4;\n"
                       "x := -x + (i XOR 5) + (TRUE + i);\n"
                       "x := x + r;")},
         {},
         5,
         10,
         false,
         {"Main"}},
        // An integer beside a truth value under each logic operator, from variables and constants.
        {"LogicOfIntegersWithTruthValues",
         {main_routine("VAR i : DINT; a : DINT; b : BOOL; c : DINT; d : DINT; e : DINT; END_VAR\n"
                       "i := i + 1;\n"
                       "b := (i MOD 2) = 0;\n"
                       "a := (i * 5) AND b;\n"
                       "c := (c OR b) XOR (i AND 6);\n"
                       "d := (i XOR NOT b) + (TRUE AND 3) + (b OR 8);\n"
                       "e := e + ((a OR c) AND NOT (d > 4));")},
         {},
         5},
        // Runs of integer assignments, each of which falls back to the plain statement by itself:
        // a fault in the middle of a run, operands that are no integer, undeclared names, targets
        // that hold a structure, an array, a text or an instance, member and element reads, and
        // remainders of negative and wide dividends by small and large divisors; then conditions
        // that compare integers, and others that fall back or fault.
        {"IntegerAssignmentRuns",
         {main_routine("VAR i : DINT; a : DINT; b : DINT; c : DINT; r : REAL; s : STRING := 'x'; p : Pt; "
                       "arr : ARRAY[1..3] OF DINT; t1 : TON; P1 : Pump; w : DINT := 4294967290; k : DINT; END_VAR\n"
                       "i := i + 1;\n"
                       "a := (a + i * 7) MOD 1000;\n"
                       "b := (b - i * 9223372036854775807) MOD 13;\n"
                       "c := c + a MOD (i - 2) + b;\n"
                       "a := a + r;\n"
                       "r := r * 2 + i;\n"
                       "c := c + s MOD 3;\n"
                       "k := undeclared + 1;\n"
                       "undeclared2 := i + 1;\n"
                       "p := p + 1;\n"
                       "arr := i * 2;\n"
                       "s := i + 1;\n"
                       "arr[i] := arr[1] + arr[i] * 2;\n"
                       "c := arr[i] + arr[i + 1] * 3 + p.X;\n"
                       "t1(IN := TRUE, PT := T#20ms);\n"
                       "P1(Start := i > 1, Speed := i);\n"
                       "k := t1.ET * 2 + P1.Out1 MOD 7 - T#5ms + P1.Nope;\n"
                       "k := t1.ET * 2 + P1.Out1 MOD 7 - T#5ms;\n"
                       "w := (w + i) MOD 7 + (w * 3 + i) MOD 4294967295 + (0 - w - i) MOD 9;\n"
                       "IF r > i THEN k := k + 1; ELSIF P1.Out1 MOD 3 = 1 THEN k := k - 1; ELSIF i * 2 >= 6 THEN k := k + 10; END_IF;\n"
                       "IF P1.Nope > 1 THEN k := 0; END_IF;\n"
                       "IF t1 = 5 OR t1 <> 5 THEN k := k + 100; END_IF;\n"
                       "WHILE undeclared3 < 2 DO k := k + 1; END_WHILE;\n"
                       "REPEAT k := k + 1; UNTIL k MOD 4 = 0 END_REPEAT;\n"
                       "WHILE k - 2 * i > 0 DO k := k - 3; END_WHILE;\n"
                       "IF i = 3 THEN t1 := 5; P1 := 'gone'; END_IF;")},
         {},
         5},
        // Stores and block calls outside loops that give way one after another, in branches and
        // past faults, each going on at its own next statement; inside a loop each keeps its own way.
        {"StoresGivingWayOneAfterAnother",
         {main_routine("VAR i : DINT; a : DINT; b : DINT; c : LREAL; s : STRING := 'x'; arr : ARRAY[1..3] OF DINT; "
                       "m : DINT; t1 : TON; c1 : CTU; END_VAR\n"
                       "i := i + 1;\n"
                       "a := a + i * 4611686018427387904;\n"
                       "b := b + 1;\n"
                       "IF i MOD 2 = 0 THEN c := c + s MOD 3; b := b + 10; ELSE a := a + c; b := b + 100; END_IF;\n"
                       "CASE i OF 1: arr[i] := arr[i] + s; 2: a := 1000 / (i - 2); ELSE b := b * 2 + i * 9223372036854775807; "
                       "END_CASE;\n"
                       "arr[i MOD 3 + 1] := arr[1] + i * 9223372036854775807;\n"
                       "c := c + b;\n"
                       "FOR m := 1 TO 3 DO arr[m] := arr[m] + a * 9223372036854775807; b := b + m; END_FOR;\n"
                       "a := a + undeclared;\n"
                       "b := b - 1;\n"
                       "t1(IN := i > 2, PT := T#20ms);\n"
                       "IF i = 3 THEN t1(IN := TRUE, PT := 'soon'); c1(CU := TRUE, R := FALSE, PV := 'many'); END_IF;\n"
                       "c1(CU := t1.Q, R := i = 5, PV := 2);\n"
                       "b := b + t1.ET + c1.CV;\n"
                       "IF i = 4 THEN RETURN; END_IF;\n"
                       "a := b / (i - 5);\n"
                       "c := c + 0.5;\n" +
                       // Long enough a routine for its stores to share their slow call.
                       [] {
                           std::string more;
                           for (int k = 0; k < 64; ++k) more += "IF i = " + std::to_string(k % 7) + " THEN b := b + 1; END_IF;\n";
                           return more;
                       }())},
         {},
         6},
        // Remainders by constant divisors (ones, powers of two, and others whose reciprocal takes
        // a correction) of the dividends at the ends of the range, around multiples and zero.
        {"RemaindersByConstantDivisors",
         {main_routine("VAR i : DINT; x : DINT; m1 : DINT; m2 : DINT; m3 : DINT; m4 : DINT; m5 : DINT; m6 : DINT; "
                       "m7 : DINT; m8 : DINT; m9 : DINT; m10 : DINT; m11 : DINT; END_VAR\n"
                       "i := i + 1;\n"
                       "CASE i OF 1: x := -9223372036854775807 - 1; 2: x := -9223372036854775807; "
                       "3: x := -9223372036854775000; 4: x := -2000; 5: x := -1001; 6: x := -1000; 7: x := -999; "
                       "8: x := -100; 9: x := -7; 10: x := -1; 11: x := 0; 12: x := 1; 13: x := 6; 14: x := 7; "
                       "15: x := 999; 16: x := 1000; 17: x := 4294967295; 18: x := 9223372036854775000; "
                       "19: x := 9223372036854775807; 20: x := -4294967295 * 3; END_CASE;\n"
                       "m1 := x MOD 1; m2 := x MOD 2; m3 := x MOD 1024; m4 := x MOD 3; m5 := x MOD 7; m6 := x MOD 100;\n"
                       "m7 := x MOD 1000; m8 := x MOD 6700417; m9 := x MOD 4294967295; m10 := x MOD 9223372036854775807;\n"
                       "m11 := (x + 1) MOD 25 + (x - 1) MOD 1000000007;")},
         {},
         20},
        // Runs of assignments over many variables, far apart and near, at the top and in
        // branches, loops and cases, with faults and variables that change kind in the middle
        // of a run, and a run again after each nested one.
        {"AssignmentRunsOverManyVariables",
         {main_routine("VAR i : DINT; r : REAL; a1 : DINT; a2 : DINT; a3 : DINT; a4 : DINT; a5 : DINT; a6 : DINT; a7 : DINT; a8 : DINT; a9 : DINT; a10 : DINT; a11 : DINT; a12 : DINT; a13 : DINT; a14 : DINT; a15 : DINT; a16 : DINT; a17 : DINT; a18 : DINT; a19 : DINT; a20 : DINT; a21 : DINT; a22 : DINT; a23 : DINT; a24 : DINT; a25 : DINT; a26 : DINT; a27 : DINT; a28 : DINT; a29 : DINT; a30 : DINT; a31 : DINT; a32 : DINT; a33 : DINT; a34 : DINT; a35 : DINT; a36 : DINT; a37 : DINT; a38 : DINT; a39 : DINT; a40 : DINT; END_VAR\n"
                       "i := i + 1;\n"
                       "a1 := a1 + i; a12 := a12 + a1; a25 := a25 + a12 * 2; a40 := a40 + a25; a2 := a40 - a1;\n"
                       "IF i MOD 2 = 0 THEN a30 := a30 + 1; a31 := a30 * 3; a5 := a31 + a39; a39 := a5 MOD 7;\n"
                       "ELSE a33 := a33 - 1; a34 := a33 + a2; a8 := a34 / (i - 3); a9 := a8 + 1; END_IF;\n"
                       "a20 := a20 + a30 + a33; a21 := a20 + a39;\n"
                       "FOR a10 := 1 TO 3 DO a11 := a11 + a10; a36 := a36 + a11; a3 := a36 - a40; END_FOR;\n"
                       "a22 := a22 + a36; a4 := a22 + a11;\n"
                       "CASE i OF 2: a37 := a37 + 5; a38 := a37 * a37; 3: a26 := r; a27 := a26 + 1; a28 := a27 * 2; "
                       "ELSE a29 := a29 + 9; a6 := a29 - a38; END_CASE;\n"
                       "WHILE a7 < i * 2 DO a7 := a7 + 1; a35 := a35 + a7; END_WHILE;\n"
                       "IF i = 4 THEN a24 := 'text'; END_IF;\n"
                       "a23 := a23 + a24; a24 := a24 + 1; a13 := a13 + a40 + a1;")},
         {},
         6},
        // Conditions that compare a plain variable with an integer or time literal, by every
        // operator, over variables that hold an integer, a real, a truth value, a time, a text,
        // an instance or nothing, and that change kind between scans; in IF, WHILE and REPEAT.
        {"ConditionsOnAVariableAndALiteral",
         {main_routine("VAR i : DINT; r : REAL := 1.5; f : BOOL := TRUE; s : STRING := 'ab'; t : TIME := T#20ms; "
                       "t1 : TON; k : DINT; v : DINT; END_VAR\n"
                       "i := i + 1;\n"
                       "IF i = 2 THEN k := k + 1; END_IF; IF i <> 2 THEN k := k + 2; END_IF;\n"
                       "IF i < 3 THEN k := k + 4; END_IF; IF i > 3 THEN k := k + 8; END_IF;\n"
                       "IF i <= 3 THEN k := k + 16; END_IF; IF i >= 3 THEN k := k + 32; END_IF;\n"
                       "IF r > 1 THEN k := k + 64; END_IF; IF f = 1 THEN k := k + 128; END_IF;\n"
                       "IF t >= T#20ms THEN k := k + 256; ELSIF t < 0 THEN k := k - 1; END_IF;\n"
                       "IF s > 1 THEN k := k + 512; END_IF;\n"
                       "IF undeclared > 1 THEN k := 0; END_IF;\n"
                       "IF t1 = 5 THEN k := 0; END_IF;\n"
                       "v := 0; WHILE v < i DO v := v + 1; END_WHILE;\n"
                       "REPEAT v := v - 2; UNTIL v <= 0 END_REPEAT;\n"
                       "IF i = 3 THEN r := 7; f := 2; s := 5; t := 1; END_IF;\n"
                       "IF i = 5 THEN i := 'x'; END_IF;")},
         {},
         7},
        // Integers computed by a run go straight into a variable that holds a truth value, an
        // integer, a real or a text; a structure, an array, an instance and an undeclared name
        // take the plain assignment, with its fault where it has one, and a target that changes
        // kind between scans changes path with it.
        {"IntegerStoresByTargetKind",
         {main_routine("VAR i : DINT; b : BOOL := TRUE; r : REAL := 1.5; s : STRING := 'x'; t1 : TON; p : Pt; "
                       "arr : ARRAY[1..2] OF DINT; k : DINT; END_VAR\n"
                       "i := i + 1;\n"
                       "b := i * 2;\n"
                       "r := r + i;\n"
                       "k := k + i;\n"
                       "r := i + 3;\n"
                       "s := i - 1;\n"
                       "t1 := i + 5;\n"
                       "p := i + 1;\n"
                       "arr := k + 1;\n"
                       "fresh := i + 2;\n"
                       "k := fresh + b + i;\n"
                       "IF i = 2 THEN t1 := TRUE; s := 'again'; r := 0.25; END_IF;\n"
                       "k := t1 + k;")},
         {},
         4},
        // Whole statements worked out in one step: a constant or a variable alone, one operator
        // over variables and constants, and one operator more over a variable or a constant.
        // Each gives way to the plain assignment, with its fault and line, on operands that are no
        // integer or not declared, on leaving 64 bits in either step, on divisors of zero or
        // below, and on targets that change kind between scans; remainders of negative dividends
        // follow the same rules; bound outputs stored this way are written to their tags.
        {"WholeIntegerStatements",
         {testing::routine("Main",
                           "VAR_INPUT Set : DINT; END_VAR VAR_OUTPUT Out1 : DINT; Out2 : DINT; END_VAR VAR i : DINT; "
                           "n : DINT := -7; big : DINT := 9223372036854775800; r : REAL := 2.5; h : REAL := 0.0; "
                           "s : STRING := 'q'; f : BOOL := TRUE; p : Pt; "
                           "c1 : DINT; c2 : DINT; c3 : DINT; c4 : DINT; c5 : DINT; c6 : DINT; c7 : DINT; "
                           "o1 : DINT; o2 : DINT; o3 : DINT; o4 : DINT; o5 : DINT; o6 : DINT; o7 : DINT; "
                           "k1 : DINT; k2 : DINT; k3 : DINT; k4 : DINT; k5 : DINT; k6 : DINT; k7 : DINT; "
                           "l1 : DINT; l2 : DINT; l3 : DINT; l4 : DINT; l5 : DINT; l6 : DINT; "
                           "t1 : DINT; t2 : DINT; t3 : DINT; t4 : DINT; t5 : DINT; "
                           "t6 : DINT; t7 : DINT; t8 : DINT; t9 : DINT; t10 : DINT; "
                           "q1 : DINT; q2 : DINT; q3 : DINT; q4 : DINT; q5 : DINT; v : DINT; m : DINT; w : DINT; END_VAR\n"
                           "i := i + 1; w := i - 3;\n"
                           "c1 := 42; c2 := -9223372036854775807; c3 := T#1s; c4 := i; c5 := r; c6 := s; c7 := f;\n"
                           "c1 := undeclared1; undeclared2 := 5; undeclared3 := i + 1;\n"
                           "o1 := o1 + i; o2 := n MOD i; o3 := i MOD w; o4 := i * r; o5 := i + f; o6 := s + i; o7 := h * i;\n"
                           "k1 := big + 100; k2 := big * 2; k3 := n MOD 0; k4 := n MOD -3; k5 := n MOD 5; k6 := big MOD 1000; k7 := r + 1;\n"
                           "l1 := 10 - i; l2 := 100 MOD w; l3 := -5; l4 := 9223372036854775807 + i; l5 := 7 MOD r; l6 := 3 * h;\n"
                           "t1 := (t1 + 3) MOD 1000; t2 := (big + i) * 2; t3 := (big + 10) - 1; t4 := (i - 3) MOD w; t5 := (10 - i) * r;\n"
                           "t6 := (i * 2) MOD 0; t7 := (n * 3) MOD 7; t8 := (big - i) MOD n; t9 := (i + 1) * h; t10 := (h + i) MOD 3;\n"
                           "q1 := (i + w) * i; q2 := (n MOD 4) + w; q3 := (s + 1) MOD 3; q4 := (i + 1) MOD f;\n"
                           "q5 := undeclared4 * 2 + 1; undeclared5 := (i + 1) MOD 3;\n"
                           "Out1 := (Out1 + Set) MOD 5; Out2 := Set * i;\n"
                           "v := 1;\n"
                           "IF i = 2 THEN v := p; m := 'text'; END_IF;\n"
                           "IF i = 4 THEN m := TRUE; END_IF;\n"
                           "v := v + 1; m := (m + 1) MOD 3;",
                           true, Json{{"Set", "TSet"}, {"Out1", "TOut1"}, {"Out2", "TOut2"}})},
         {{"TSet", Json(3)}},
         5},
        // User block calls bound to the block's input slots: inputs that would store an instance
        // inside itself, directly or through another instance, are refused; another instance as
        // an input is kept; a failing body, calls whose arguments fault (an undeclared variable
        // read in place in its turn), and a variable given another instance of the same type.
        {"UserBlockCallsByReference",
         {main_routine("VAR P : Pump; Q : Pump; n : INT; o : INT; END_VAR\n"
                       "n := n + 1;\n"
                       "P(Start := n > 1, Speed := n);\n"
                       "P(Start := TRUE, Speed := P);\n"
                       "Q(Start := P, Speed := n);\n"
                       "P(Start := TRUE, Speed := Q);\n"
                       "P(Start := TRUE, Speed := 1 / 0);\n"
                       "Q(Start := nothere, Speed := 1 / 0);\n"
                       "Q(Speed := 1 / 0, Start := nothere);\n"
                       "IF n = 3 THEN P(Start := FALSE, Speed := 99); END_IF;\n"
                       "IF n = 2 THEN P := Q; END_IF;\n"
                       "o := P.Out1 + Q.Count;")},
         {},
         4},
        // Function arguments: more than fit inline, a fault in a later argument after texts were
        // made for the earlier ones, an unknown function whose arguments fault first; block
        // inputs read in place (constants and plain variables) beside computed ones, an
        // undeclared one failing in its turn, and truth inputs that are no truth value.
        {"FunctionAndBlockArguments",
         {main_routine("VAR x : REAL; s : STRING; n : DINT; t1 : TON; t2 : TON; p : Pt; END_VAR\n"
                       "n := n + 1;\n"
                       "s := CONCAT('a', 'b', 'c', 'd', 'e', 'f', INT_TO_STRING(n));\n"
                       "s := CONCAT(s, INT_TO_STRING(n), LEFT('abc', 1 / 0));\n"
                       "x := LIMIT(0.0, 'q' + 1, 5.0);\n"
                       "x := NOSUCH(1 / 0);\n"
                       "x := NOSUCH(CONCAT('a', 'b'));\n"
                       "x := LIMIT(0.0, x + 0.5 * n, 3.0);\n"
                       "t1(IN := x, PT := T#15ms);\n"
                       "t2(IN := s, PT := n);\n"
                       "t2(IN := nothere, PT := 1 / 0);\n"
                       "t2(IN := 1 / 0, PT := nothere);\n"
                       "t2(PT := nothere, IN := TRUE);\n"
                       "t2(IN := t2, PT := n);\n"
                       "IF n = 2 THEN s := ''; x := 0.0; END_IF;\n"
                       "t1(IN := p, PT := T#15ms);")},
         {},
         4},
        {"StructuresArraysAndLoops",
         {main_routine("VAR p : Pt; l : Line; arr : ARRAY[1..4] OF INT; ts : ARRAY[0..1] OF TON; i : INT; k : INT; "
                       "sum : REAL; q : BOOL; END_VAR\n"
                       "k := k + 1;\n"
                       "p.X := p.X + k; p.Y := p.Y + 0.25;\n"
                       "l.A := p; l.B.X := l.A.X * 2;\n"
                       "q := l.T.Q OR l.A.X > 3;\n"
                       "FOR i := 1 TO 4 DO arr[i] := arr[i] + i * k; END_FOR;\n"
                       "q := q AND ts[1].Q;\n"
                       "sum := 0; i := 0;\n"
                       "WHILE i < 4 DO i := i + 1; sum := sum + arr[i]; IF sum > 20 THEN EXIT; END_IF; END_WHILE;\n"
                       "REPEAT i := i - 1; UNTIL i <= 0 END_REPEAT;\n"
                       "CASE k OF 1: sum := sum + 100; 2, 3: sum := sum - 1; ELSE sum := -sum; END_CASE;\n"
                       "arr[k + 3] := 1;\n"
                       "p := 5;")},
         {},
         4},
        // Every element and member form the code finds in place, and each way it gives way: an
        // index out of bounds (above, below, on a read and a store), an index of another kind
        // (a real, a truth value, a text), an element or member that came to hold another kind
        // of value, a scalar stored over a structure, a member of an instance of another type.
        {"ElementsAndMembersInPlace",
         {main_routine("VAR pa : ARRAY[1..3] OF Pt; l : Line; b : Bank; m : ARRAY[0..1] OF ARRAY[1..2] OF LREAL; "
                       "ts : ARRAY[0..1] OF TON; ps : ARRAY[1..2] OF Pump; bs : ARRAY[1..2] OF Bank; "
                       "arr : ARRAY[-1..2] OF DINT; n : DINT; i : DINT; x : LREAL; y : DINT; q : BOOL; END_VAR\n"
                       "n := n + 1;\n"
                       "FOR i := 1 TO 3 DO pa[i].X := pa[i].X + i * n; pa[i].Y := pa[i].Y + pa[i].X * 0.5; END_FOR;\n"
                       "l.A.X := pa[2].X; l.B.Y := l.A.X + pa[3].Y; x := l.B.Y - l.A.X;\n"
                       "b.V[n MOD 3 + 1] := b.V[n MOD 3 + 1] + n; b.P.X := b.V[1] + b.V[2]; b.On := b.P.X > 4;\n"
                       "m[n MOD 2][2] := m[n MOD 2][2] + 0.25; m[1][1] := m[0][2] * 2.0;\n"
                       "ts[n MOD 2].ET := n * 2; ts[0].PT := 5; ts[1].Q := n MOD 3 = 0;\n"
                       "q := ts[0].Q OR ts[1].Q AND l.T.Q; y := ts[0].ET + ts[1].ET;\n"
                       "ps[1].Out1 := n; ps[2].Speed := n * 3; y := y + ps[1].Out1 + ps[2].Speed + ps[1].T.ET;\n"
                       "bs[2].Pumps[1].Count := bs[2].Pumps[1].Count + 10; bs[2].Pumps[1].Out1 := bs[2].Pumps[1].Count * 2;\n"
                       "bs[1].V[2] := bs[2].Pumps[1].Out1; q := q OR bs[1].On;\n"
                       "FOR i := -1 TO 2 DO arr[i] := arr[i] + i; END_FOR;\n"
                       "IF n = 2 THEN y := arr[n + 1]; END_IF;\n"
                       "IF n = 3 THEN arr[n - 5] := 7; END_IF;\n"
                       "IF n = 4 THEN y := arr[1.7] + arr[TRUE]; arr[0.2] := 9; END_IF;\n"
                       "IF n = 5 THEN y := arr['one']; END_IF;\n"
                       "IF n = 6 THEN pa[1].X := 'text'; b.V[2] := 2.5; END_IF;\n"
                       "IF n >= 6 THEN x := pa[1].X + 1; y := b.V[2] + 1; END_IF;\n"
                       "IF n = 7 THEN l.A := 3; END_IF;\n"
                       "IF n = 8 THEN ps[1] := ts[0]; y := ps[1].Out1; ps[1].Speed := 4; END_IF;\n"
                       "IF n = 9 THEN pa[4].X := 1; END_IF;\n"
                       "IF n = 10 THEN x := pa[0].Y; END_IF;\n"
                       "y := y + arr[2] + pa[1].X;")},
         {},
         11},
        // What the optimized code found of a path serves the statements after it: found again
        // after a statement's slow block replaced the element, the structure or the whole array
        // (or faulted), after the index variable changed, after a member came to hold a text,
        // and in each branch of IF and CASE and in loops.
        {"ElementsFoundOnceAcrossStatements",
         {main_routine("VAR pa : ARRAY[1..3] OF Pt; pb : ARRAY[1..3] OF Pt; p : Pt; l : Line; n : DINT; i : DINT; "
                       "j : DINT; x : DINT; y : REAL; END_VAR\n"
                       "n := n + 1;\n"
                       "i := n MOD 3 + 1;\n"
                       "pa[i].X := pa[i].X + n;\n"
                       "pa[i].Y := pa[i].Y + pa[i].X * 0.5;\n"
                       "p.X := n * 10; p.Y := p.X + 0.25;\n"
                       "pa[i] := p;\n"
                       "pa[i].X := pa[i].X + 1;\n"
                       "x := pa[i].X;\n"
                       "i := i MOD 3 + 1;\n"
                       "pa[i].Y := pa[i].Y + 2.5;\n"
                       "y := pa[i].Y + pa[1].Y + pa[3].X;\n"
                       "pa[i].X := x / (n - 4);\n"
                       "pa[i].Y := pa[i].Y * 2.0;\n"
                       "IF n = 5 THEN pa[i].X := 'text'; END_IF;\n"
                       "x := pa[i].X + 1;\n"
                       "IF n = 6 THEN pa[i].X := 6; END_IF;\n"
                       "pb := pa;\n"
                       "pb[i].X := pb[i].X + pa[i].X;\n"
                       "l.A := p;\n"
                       "l.A.X := l.A.X + 1;\n"
                       "y := l.A.Y + l.B.Y + pb[i].Y;\n"
                       "CASE pa[i].X MOD 3 OF 0: pa[i].Y := 0.0; pa[i].X := pa[i].X + 2; 1: pa[i].X := pa[i].X + 100; "
                       "ELSE pa[i] := pb[1]; pa[i].Y := pa[i].Y + 1.5; END_CASE;\n"
                       "IF pa[i].Y > 10.0 THEN pa[i].Y := pa[i].Y - 10.0; ELSIF pa[i].X > 50 THEN pa[i].X := 0; "
                       "ELSE pa := pb; pa[i].Y := pa[i].Y + 0.5; END_IF;\n"
                       "pa[i].Y := pa[i].Y + 1.0;\n"
                       "j := 0; WHILE j < 2 DO pa[j + 1].X := pa[j + 1].X + j; j := j + 1; END_WHILE;\n"
                       "FOR j := 1 TO 3 DO pa[j].Y := pa[j].Y + 0.5; pa[j] := p; pa[j].X := pa[j].X + j; END_FOR;\n"
                       "x := x + pa[1].X + pa[2].X + pa[3].X;")},
         {},
         8},
        // What every branch of an IF or a CASE kept serves the statements after END_IF and
        // END_CASE: found again where a branch stored the index variable, replaced the element
        // (with a structure whose members lie in another order) or put a text in its member, or
        // where a condition's slow block ran or faulted.
        {"ElementsKeptPastBranches",
         {main_routine("VAR pa : ARRAY[1..3] OF Pt; tp : Tp; n : DINT; i : DINT; x : DINT; y : REAL; s : STRING; END_VAR\n"
                       "n := n + 1;\n"
                       "i := n MOD 3 + 1;\n"
                       "s := 'a';\n"
                       "pa[i].X := pa[i].X + n;\n"
                       "IF n MOD 2 = 0 THEN i := i MOD 3 + 1; pa[i].Y := pa[i].Y + 1.0; ELSE pa[i].Y := pa[i].Y + 0.5; END_IF;\n"
                       "pa[i].X := pa[i].X + 10;\n"
                       "IF n = 3 THEN tp.Y := 7.5; tp.X := 4; pa[i] := tp; ELSIF n = 4 THEN pa[i].X := 'text'; "
                       "ELSE pa[i].Y := pa[i].Y * 2.0; END_IF;\n"
                       "x := pa[i].X + 1; y := pa[i].Y;\n"
                       "IF s = 'a' AND pa[i].X / (n - 5) > 0 THEN pa[i].Y := 1.0; END_IF;\n"
                       "pa[i].X := pa[i].X + 1;\n"
                       "CASE pa[i].X MOD 4 OF 0: pa[i].Y := 0.5; 1: i := 1; pa[i].X := pa[i].X + 3; 2: tp.X := 9; pa[i] := tp; "
                       "ELSE pa[i].Y := pa[i].Y + 1.0; END_CASE;\n"
                       "pa[i].X := pa[i].X + 2; y := y + pa[i].Y;\n"
                       "x := x + pa[1].X + pa[2].X + pa[3].X;")},
         {},
         9},
        // Structures of other layouts reached through the same code: an element replaced between
        // scans by a structure with its members in another order, with a member added before them,
        // with one missing, of another type with the same names (a text where the type has an
        // integer); a member made a text; and the same elements handed to a block's input, whose
        // code reads and stores their members.
        {"StructuresOfOtherLayouts",
         {main_routine("VAR pa : ARRAY[1..5] OF Pair; ra : Riap; wa : PairW; ba : PairB; ta : PairT; ok : Pair; "
                       "f : PairSum; n : DINT; i : DINT; x : DINT; y : DINT; END_VAR\n"
                       "n := n + 1;\n"
                       "ra.A := 10; ra.B := 20; wa.W := 30; wa.A := 40; wa.B := 50; ba.B := 60; ta.A := 'text'; ta.B := 70;\n"
                       "CASE n OF 2: pa[1] := ra; 3: pa[2] := wa; 4: pa[5] := ba; 5: pa[5] := ok; pa[4] := ta; "
                       "6: pa[4] := ok; pa[3].A := 'late'; 7: pa[3] := ok; END_CASE;\n"
                       "FOR i := 1 TO 5 DO\n"
                       "  y := y + pa[i].B;\n"
                       "  pa[i].B := pa[i].B + i;\n"
                       "END_FOR;\n"
                       "FOR i := 1 TO 5 DO\n"
                       "  x := x + pa[i].A;\n"
                       "  pa[i].A := pa[i].A + 1;\n"
                       "  f(S := pa[i]);\n"
                       "  y := y + f.Out;\n"
                       "END_FOR;")},
         {},
         9},
        // A FOR body of assignments, IF and CASE, whose passes give way at every place: an
        // assignment, an IF's and an ELSIF's condition, a CASE's selector, statements in their
        // branches, a fault in the middle of a pass, EXIT and RETURN; each pass goes on from
        // the statement that gave way, and the next pass is the code's own again.
        {"PassesThatGiveWayMidway",
         {main_routine("VAR pa : ARRAY[1..6] OF Pair; tp : Riap; n : DINT; i : DINT; x : DINT; y : DINT; z : LREAL; END_VAR\n"
                       "n := n + 1;\n"
                       "IF n = 3 THEN tp.A := 2; tp.B := 7; pa[4] := tp; END_IF;\n"
                       "IF n = 5 THEN pa[2].B := 'text'; END_IF;\n"
                       "IF n = 6 THEN pa[2].B := 1; END_IF;\n"
                       "FOR i := 1 TO 6 DO\n"
                       "  x := x + 1;\n"
                       "  pa[i].A := pa[i].A + i;\n"
                       "  IF pa[i].B > 2 THEN y := y + pa[i].B; ELSIF pa[i].A > 40 THEN y := y - 1;\n"
                       "  ELSE y := y + 100 / (i - 3); pa[i].B := pa[i].B + 1; END_IF;\n"
                       "  CASE pa[i].A MOD 4 OF 0: z := z + 0.5; pa[i].B := pa[i].B + 1; 1: x := x * 2; "
                       "IF x > 100000 THEN x := x / (n - 4); END_IF; ELSE z := z - 1.0; END_CASE;\n"
                       "  IF n = 7 AND i = 5 THEN EXIT; END_IF;\n"
                       "  IF n = 8 AND i = 4 THEN RETURN; END_IF;\n"
                       "  x := x + pa[i].A;\n"
                       "END_FOR;\n"
                       "y := y + 1;")},
         {},
         9},
        // What a pass knows of kinds, each scan starting from integers: a member stored with
        // another kind, through its own index and through another that names the same element, a variable stored
        // with another kind in one branch of an IF and not in the first, a variable stored with
        // a kind other than its declared one; each read later in the same pass.
        {"KindsKnownThroughAPass",
         {main_routine("VAR pa : ARRAY[1..4] OF Pair; n : DINT; i : DINT; j : DINT; x : DINT; y : DINT; r : LREAL; END_VAR\n"
                       "n := n + 1; x := 0; y := 0; pa[2].A := 1; pa[3].A := 1;\n"
                       "FOR i := 1 TO 4 DO\n"
                       "  j := i MOD 2 + 2;\n"
                       "  x := pa[i].A + x;\n"
                       "  IF n = 2 THEN pa[j].A := 2.5; ELSIF n = 6 THEN pa[j].A := TRUE; END_IF;\n"
                       "  y := y + pa[i].A;\n"
                       "  IF n = 7 THEN pa[i].A := 0.5; END_IF;\n"
                       "  pa[i].B := pa[i].A * 2;\n"
                       "  IF n <> 3 AND n <> 4 THEN x := x + 1; ELSIF n = 3 THEN x := 1.5; ELSE x := TRUE; END_IF;\n"
                       "  y := y + x;\n"
                       "  IF n = 5 THEN pa[i].A := 7; y := 0.5; END_IF;\n"
                       "  r := r + pa[i].B + y;\n"
                       "END_FOR;")},
         {},
         8},
        // A FOR counter that its own body stores last, as another kind and as an integer, and
        // passes that give way (one whose node stores the counter): each next pass stores the
        // counter over what the last one left.
        {"CounterStoredInItsLoop",
         {main_routine("VAR n : DINT; i : DINT; x : LREAL; k : DINT; r : DINT; END_VAR\n"
                       "n := n + 1; r := 1.5;\n"
                       "FOR i := 1 TO 6 DO\n"
                       "  x := x + i * 2;\n"
                       "  IF n = 2 AND i = 2 THEN i := 2.5; ELSIF n = 3 AND i = 3 THEN i := TRUE; "
                       "ELSIF n = 4 AND i = 4 THEN i := i + 1; ELSIF n = 5 AND i = 1 THEN k := k / 0; "
                       "ELSIF n = 6 AND i = 5 THEN i := r + 0.5; END_IF;\n"
                       "END_FOR;\n"
                       "k := k + i;")},
         {},
         7},
        // Passes after the first that start from what the pass before left known: a variable
        // read in some passes only, of another kind at the loop's start (and made so by a pass
        // midway); an element found last by an index that a later pass moves on; the array
        // replaced by a pass's slow block and between scans; an index out of
        // bounds, one near the 64-bit limit, EXIT and RETURN in later passes. Loops of literal
        // bounds: a step down, a counter whose next step passes the 64-bit range, and a loop
        // past its cap.
        {"LaterPassesStartFromTheLast",
         {main_routine("VAR pa : ARRAY[1..8] OF Pair; pb : ARRAY[1..8] OF Pair; n : DINT; i : DINT; k : DINT; g : DINT; "
                       "x : DINT; y : DINT; z : LREAL; big : DINT; lo : DINT; END_VAR\n"
                       "n := n + 1; pb[3].A := n * 100; lo := -9223372036854775807; lo := lo - 1;\n"
                       "IF n = 3 OR n = 6 THEN g := 1.5; ELSIF n = 4 OR n = 7 THEN g := 2; ELSIF n = 5 THEN pa := pb; END_IF;\n"
                       "FOR i := 1 TO 8 DO\n"
                       "  x := x + pa[i].A;\n"
                       "  CASE i MOD 3 OF 0: y := y + g; 1: pa[i].B := pa[i].B + x; ELSE z := z + 0.5; END_CASE;\n"
                       "END_FOR;\n"
                       "FOR i := 1 TO 8 DO\n"
                       "  k := i MOD 8 + 1;\n"
                       "  IF n = 9 THEN k := i + 4; END_IF;\n"
                       "  x := x + pa[i].A;\n"
                       "  CASE i MOD 2 OF 0: y := y + g; ELSE pa[i].B := pa[i].B + x; END_CASE;\n"
                       "  IF n = 6 AND i = 3 THEN g := 0.25; ELSIF n = 5 AND i = 3 THEN pa := pb; END_IF;\n"
                       "  IF n = 4 AND i = 5 THEN x := x + pa[lo].A; END_IF;\n"
                       "  IF n = 7 AND i = 6 THEN EXIT; END_IF;\n"
                       "  IF n = 8 AND i = 5 THEN RETURN; END_IF;\n"
                       "  pa[k].A := pa[k].A + i;\n"
                       "END_FOR;\n"
                       "k := n MOD 8 + 1;\n"
                       "FOR i := 1 TO 6 DO\n"
                       "  x := x + pa[k].A;\n"
                       "  IF i MOD 2 = 0 THEN k := k MOD 8 + 1; END_IF;\n"
                       "  pa[k].B := pa[k].B + i;\n"
                       "END_FOR;\n"
                       "FOR i := 10 TO 1 BY -3 DO y := y + i; END_FOR;\n"
                       "FOR big := 9223372036854775805 TO 9223372036854775807 DO y := y + 1; END_FOR;\n"
                       "IF n = 2 THEN FOR k := 1 TO 100000 DO y := y + 1; END_FOR; END_IF;\n"
                       "IF n = 3 THEN FOR k := 1 TO 100001 DO y := y + 1; END_FOR; END_IF;\n"
                       "y := y + k;")},
         {},
         10},
        // A CASE over an integer whose value comes from a tag of any kind: a real matches a label
        // where it is integral (-0.0 the label 0), else none; one beyond 64 bits or next to a
        // label no real holds exactly matches none; a truth value counts 1 or 0; a text none.
        {"CaseOverSelectorsOfAnyKind",
         {main_routine("VAR_INPUT Sel : DINT; END_VAR VAR x : DINT; n : DINT; END_VAR\n"
                       "n := n + 1;\n"
                       "CASE Sel OF 0: x := x + 1; 1: x := x + 10; 2, 3: x := x + 100; -5: x := x + 1000; "
                       "9007199254740993: x := x + 5; 9007199254740992: x := x + 7; ELSE x := x - 1; END_CASE;\n"
                       "CASE Sel + 0 OF 2: x := x * 2; 0: x := x * 3; END_CASE;\n"
                       "CASE n MOD 3 OF 1: x := x + 20; END_CASE;",
                       Json{{"Sel", "TSel"}})},
         {},
         13,
         10,
         false,
         {"Main"},
         {{{"TSel", Json(2)}},
          {{"TSel", Json(2.0)}},
          {{"TSel", Json(2.5)}},
          {{"TSel", Json(-0.0)}},
          {{"TSel", Json(1e19)}},
          {{"TSel", Json(-1e19)}},
          {{"TSel", Json(-5.0)}},
          {{"TSel", Json("text")}},
          {{"TSel", Json(true)}},
          {{"TSel", Json(false)}},
          {{"TSel", Json(9007199254740992.0)}},
          {{"TSel", Json(3.0000001)}},
          {{"TSel", Json(3)}}}},
        {"CallsBindingsAndRoles",
         {testing::routine("Main",
                           "VAR_INPUT Set : INT; Go : BOOL; END_VAR VAR_OUTPUT Out1 : INT; Flag : BOOL; END_VAR "
                           "VAR_IN_OUT R : INT; END_VAR VAR t : TON; n : INT; END_VAR\n"
                           "n := n + 1;\n"
                           "t(IN := Go, PT := T#20ms);\n"
                           "Flag := t.Q;\n"
                           "IF n MOD 2 = 0 THEN R := R + Set; END_IF;\n"
                           "CALL Side;\n"
                           "Out1 := Set * 2 + seen;",
                           true, Json{{"Set", "TSet"}, {"Go", "TGo"}, {"Out1", "TOut"}, {"Flag", "TFlag"}, {"R", "TR"}}),
          testing::routine("Side", "VAR seen : INT; END_VAR\nseen := seen + 1;\nIF seen = 3 THEN seen := seen / 0; END_IF;\n"
                                   "CALL Missing;"),
          testing::routine("Boot", "VAR_OUTPUT P : INT := 9; END_VAR VAR seed : INT; END_VAR\nseed := 41;\nCALL Side;", false, Json{{"P", "TP"}},
                           "startup"),
          testing::routine("Stop", "VAR_OUTPUT X : INT; END_VAR\nX := seed + 1;", false, Json{{"X", "TX"}}, "shutdown")},
         {{"TSet", Json(4)}, {"TGo", Json(true)}, {"TR", Json(1)}},
         5,
         10,
         true,
         {"Main", "Side", "Boot", "Stop"}},
        {"StandardFunctions",
         {main_routine("VAR x : REAL; n : DINT; s : STRING; d : DT; b : BOOL; END_VAR\n"
                       "n := n + 1;\n"
                       "x := LIMIT(0.0, x * 0.5 + n / 4, 1000.0) + SQRT(n) + SIN(0.5) * EXPT(2, n);\n"
                       "s := CONCAT(LEFT('abcdef', n), INT_TO_STRING(n), REAL_TO_STRING(x));\n"
                       "n := n + LEN(s) - LEN(s);\n"
                       "x := x + SQRT(-1);\n"
                       "x := NOSUCH(1, 2);\n"
                       "b := SEL(n > 2, FALSE, TRUE);\n"
                       "d := DT#2024-01-02-03:04:05;")},
         {},
         3},
        // Machine code: every scalar operator over truth values, integers and reals, with the
        // faults (64-bit overflow, division by zero, operands of the wrong kind, unknown names)
        // and the values the interpreter leaves; texts and an undeclared name read in place, a
        // target that holds a structure, and variables that change kind between scans.
        {"MachineCodeOperators",
         {main_routine("VAR i : DINT; r : REAL := 1.5; b : BOOL := TRUE; t : TIME := T#20ms; big : DINT := 9223372036854775800; "
                       "n : DINT := -7; x : DINT; y : REAL; z : BOOL; q : LREAL; nan : LREAL; s : STRING := 'ab'; p : Pt; "
                       "huge : DINT := 9007199254740993; m1 : DINT := -1; a1 : DINT; a2 : DINT; a3 : REAL; a4 : REAL; "
                       "c1 : BOOL; c2 : BOOL; c3 : BOOL; c4 : BOOL; c5 : BOOL; c6 : BOOL; END_VAR\n"
                       "i := i + 1;\n"
                       "x := big + i * 3;\n"
                       "y := r * i / (i - 2);\n"
                       "a1 := n MOD (i - 3); a2 := (0 - big - 8) MOD m1; a3 := r MOD (i - 1.5); a4 := -7.5 MOD 2.0;\n"
                       "a3 := a3 + 7.5 MOD -2.0 + 0.0 MOD -3.0 + 4 MOD 2.5;\n"
                       "x := -(n - 9223372036854775801);\n"
                       "x := (0 - big - 8) * m1;\n"
                       "z := (i > r) AND NOT b OR (t >= 20) XOR (x <> i);\n"
                       "x := b + b + i - -b; a2 := i AND 6 OR b XOR 3; c1 := b AND (i > 2);\n"
                       "x := r AND 1;\n"
                       "q := 1e308 * 10.0; nan := q - q; c2 := nan = nan; c3 := nan <> nan; c4 := NOT nan;\n"
                       "c5 := huge = 9007199254740992.0; c6 := huge > 9007199254740992.0 OR huge - 1 = 9007199254740992.0;\n"
                       "y := i / 4 + 6 / 3 + 1 / 0.0;\n"
                       "x := s + 1;\n"
                       "c1 := s = 1 OR s <> s OR NOT s;\n"
                       "x := undeclared + 1;\n"
                       "undeclared2 := i;\n"
                       "p := i;\n"
                       "IF i = 2 THEN b := i; r := s; END_IF;\n"
                       "IF i = 4 THEN b := FALSE; r := 0.25; END_IF;\n"
                       "x := x + r;")},
         {},
         5,
         10,
         false,
         {"Main"}},
        // Machine code: every loop and branch with its limits and faults, EXIT and RETURN.
        {"MachineCodeStatements",
         {main_routine("VAR i : DINT; k : DINT; j : DINT; r : REAL; f : BOOL; s : STRING := 'x'; p : Pt; c : DINT; w : DINT; "
                       "e : DINT; END_VAR\n"
                       "i := i + 1;\n"
                       "FOR k := 1 TO 3 DO c := c + k; END_FOR;\n"
                       "FOR k := 3 TO 1 DO c := c + 100; END_FOR;\n"
                       "FOR k := 3 TO 1 BY -1 DO c := c * 2; IF c > 50 THEN EXIT; END_IF; END_FOR;\n"
                       "FOR j := 1.9 TO 3.9 DO c := c + j; END_FOR;\n"
                       "FOR j := 1 TO 5 BY i - 2 DO c := c + 1; END_FOR;\n"
                       "FOR j := 9223372036854775806 TO 9223372036854775807 DO e := e + 1; END_FOR;\n"
                       "FOR j := 1 TO 3 DO k := 10; c := c + 1 / (j - 2); END_FOR;\n"
                       "FOR j := s TO 3 DO c := c + 1; END_FOR;\n"
                       "FOR fresh := 1 TO 2 DO c := c + fresh; END_FOR;\n"
                       "FOR s := 1 TO 2 DO c := c + s; END_FOR; s := r;\n"
                       "w := 0; WHILE w < i DO w := w + 1; IF w = 2 THEN EXIT; END_IF; END_WHILE;\n"
                       "WHILE s > 1 DO w := w + 1; END_WHILE;\n"
                       "WHILE w < 3 DO w := w + 1; FOR k := 1 TO 10 DO IF k = 2 THEN EXIT; END_IF; e := e + 1; END_FOR; END_WHILE;\n"
                       "REPEAT w := w - 1; UNTIL w <= 0 END_REPEAT;\n"
                       "REPEAT w := w + 1; IF w > 5 THEN EXIT; END_IF; UNTIL undeclared END_REPEAT;\n"
                       "CASE i OF 1: r := r + 1; 2, 3: r := r - 0.5; ELSE r := -r; END_CASE;\n"
                       "CASE r OF 1: c := c + 1000; 0: c := c + 2000; ELSE c := c - 1; END_CASE;\n"
                       "CASE s OF 1: c := 0; ELSE c := c + 7; END_CASE;\n"
                       "CASE f OF TRUE: c := c + 3; FALSE: c := c - 3; END_CASE;\n"
                       "CASE 1 / (i - 3) OF 1: c := 0; END_CASE;\n"
                       "IF r > i THEN c := c + 1; ELSIF undeclared > 1 THEN c := 0; ELSE c := c - 1; END_IF;\n"
                       "IF s THEN c := c + 11; END_IF; IF p THEN c := c + 13; END_IF;\n"
                       "p := i;\n"
                       "f := NOT f;\n"
                       "IF i = 3 THEN RETURN; END_IF;\n"
                       "c := c + 1;")},
         {},
         5,
         10,
         false,
         {"Main"}},
        {"MachineCodeLoopLimits",
         {main_routine("VAR i : DINT; k : DINT; x : DINT; y : DINT; END_VAR\n"
                       "FOR k := 1 TO 100001 DO x := x + 1; END_FOR;\n"
                       "FOR k := 1 TO 100000 DO y := y + 1; END_FOR;\n"
                       "WHILE TRUE DO x := x + 1; END_WHILE;\n"
                       "REPEAT y := y + 1; UNTIL FALSE END_REPEAT;\n"
                       "i := 0; REPEAT i := i + 1; UNTIL i = 100001 END_REPEAT;\n"
                       "FOR i := 1 TO 30 DO FOR k := 1 TO 100000 DO y := y + 1; END_FOR; END_FOR;\n"
                       "x := x + 1;")},
         {},
         2,
         10,
         false,
         {"Main"}},
        // FOR bounds and steps of variables, each scan at another edge: the first index less one
        // and the last plus one, no pass, a counter whose step passes the 64-bit range up and
        // down, a count at the loop's cap and one past it, a wide step over a long span, a real
        // bound, the run's cap met by an inner loop, EXIT, RETURN, a body that stores into its
        // counter and bounds, and a body that calls (whose passes are counted pass by pass).
        {"VariableBoundsAtEveryLimit",
         {main_routine("VAR a : ARRAY[1..4] OF DINT; n : DINT; i : DINT; k : DINT; lo : DINT; hi : DINT; st : DINT := 1; "
                       "x : DINT; y : DINT; r : LREAL := 1.5; s : STRING; p : DINT; z : DINT; END_VAR\n"
                       "n := n + 1; st := 1; lo := 1; hi := 4; z := 0;\n"
                       "CASE n OF 2: lo := 0; 3: hi := 5; 4: lo := 4; hi := 1; 5: lo := 9223372036854775805; "
                       "hi := 9223372036854775807; 6: lo := -9223372036854775806; hi := -9223372036854775807 - 1; st := -1; "
                       "7: hi := 100000; 8: hi := 100001; 9: hi := 900000000; st := 9000; 10: st := 0; "
                       "11: lo := 9223372036854775800; hi := 9223372036854775807; st := 3; 12: hi := 99999; p := 1; "
                       "13: hi := 99999; p := 2; 15, 17: hi := 99999; p := 1; 16, 18: hi := 99999; p := 2; END_CASE;\n"
                       // The run's passes: all of them in scan 12, one more than all in scan 13, at
                       // the inner loop's last pass.
                       "IF n = 12 OR n = 13 THEN FOR i := 1 TO p DO y := y + 1; END_FOR;\n"
                       // (the last pass of all gives way: a kind changes)
                       "  FOR k := 1 TO 20 DO FOR i := 1 TO hi DO IF k = 20 AND i = hi THEN z := 0.5; END_IF; y := y + z; END_FOR; "
                       "END_FOR; END_IF;\n"
                       // The same, after p passes of a loop left by EXIT, and of one in a routine
                       // left by RETURN.
                       "IF n = 15 OR n = 16 THEN FOR i := 1 TO hi DO IF i > p THEN EXIT; END_IF; y := y + 1; END_FOR;\n"
                       "  FOR k := 1 TO 20 DO FOR i := 1 TO hi DO y := y + 1; END_FOR; END_FOR; END_IF;\n"
                       "IF n = 17 OR n = 18 THEN CALL Counted;\n"
                       "  FOR k := 1 TO 20 DO FOR i := 1 TO hi DO y := y + 1; END_FOR; END_FOR; END_IF;\n"
                       "IF hi < 9 THEN FOR i := lo TO hi DO a[i] := a[i] + i * n; x := x + a[i]; END_FOR;\n"
                       "  FOR i := hi TO lo BY -st DO y := y + a[i]; END_FOR; END_IF;\n"
                       "FOR i := hi TO lo BY -st DO y := y + i; END_FOR;\n"
                       "IF n >= 5 THEN FOR i := lo TO hi BY st DO y := y + 1; END_FOR; x := x + i; END_IF;\n"
                       "FOR i := lo TO hi DO IF i = 3 THEN EXIT; END_IF; y := y + i; END_FOR;\n"
                       "FOR i := lo TO hi DO i := i + 10; hi := hi - 1; y := y + i; END_FOR;\n"
                       "FOR i := r TO hi DO y := y + i; END_FOR;\n"
                       "IF hi < 9 THEN FOR i := lo TO hi DO s := CONCAT(s, 'x'); y := y + LEN(s) + a[i]; END_FOR; s := ''; END_IF;\n"
                       "FOR i := lo TO hi DO IF n = 14 AND i = 2 THEN RETURN; END_IF; y := y + 1; END_FOR;\n"
                       "x := x + y + i;"),
          testing::routine("Counted", "FOR i := 1 TO hi DO IF i > p THEN RETURN; END_IF; y := y + 1; END_FOR;\ny := y + 1000;")},
         {},
         18,
         10,
         false,
         {"Main", "Counted"}},
        // Machine code CALLed from interpreted Main: EXIT outside a loop of the called routine
        // ends Main's loop, RETURN ends the called routine, faults carry its name; an in-out
        // written only in some passes is written back only then.
        {"MachineCodeCalledRoutines",
         {testing::routine("Main",
                           "VAR_INPUT Set : DINT; END_VAR VAR k : DINT; n : DINT; END_VAR\n"
                           "FOR k := 1 TO 5 DO CALL Side; n := n + 1; END_FOR;\n"
                           "CALL Side;",
                           true, Json{{"Set", "TSet"}}),
          testing::routine("Side",
                           "VAR_IN_OUT R : DINT; END_VAR VAR_OUTPUT Out1 : DINT; END_VAR VAR m : DINT; z : REAL; END_VAR\n"
                           "m := m + 1;\n"
                           "IF m MOD 4 = 1 THEN R := R + Set; END_IF;\n"
                           "Out1 := m * 2;\n"
                           "IF m MOD 3 = 0 THEN EXIT; END_IF;\n"
                           "IF m MOD 2 = 0 THEN RETURN; END_IF;\n"
                           "z := z + 1 / (m - 5);",
                           false, Json{{"R", "TR"}, {"Out1", "TOut"}})},
         {{"TSet", Json(4)}, {"TR", Json(1)}},
         4,
         10,
         false,
         {"Main", "Side"}},
        // Machine code calling blocks with inputs it works out, reading and writing their
        // members, elements (out of bounds at both ends) and structure members, and numeric
        // library functions; faults in an input, in a block's own body and in the library.
        {"MachineCodeBlocksMembersAndElements",
         {main_routine("VAR t1 : TON; t2 : TOF; t3 : TP; c : CTU; d : CTD; e : R_TRIG; f : F_TRIG; P : Pump; "
                       "arr : ARRAY[1..3] OF DINT; p : Pt; n : DINT; x : DINT; y : REAL; q : BOOL; END_VAR\n"
                       "n := n + 1;\n"
                       "t1(IN := n > 1, PT := T#20ms); t2(IN := n < 3, PT := 15); t3(IN := n MOD 2 = 1, PT := T#25ms);\n"
                       "c(CU := NOT c.Q AND n MOD 2 = 0, R := n = 5, PV := 2); d(CD := TRUE, LD := n = 1, PV := n + 1);\n"
                       "e(CLK := t1.Q); f(CLK := t2.Q);\n"
                       "P(Start := e.Q OR f.Q, Speed := n * 10);\n"
                       "x := t1.ET + t2.ET + t3.ET + c.CV * 100 + d.CV + P.Out1;\n"
                       "q := t3.Q XOR c.Q OR d.Q;\n"
                       "arr[n] := x;\n"
                       "x := x + arr[n - 1];\n"
                       "p.X := p.X + arr[1]; p.Y := p.Y * 0.5 + y;\n"
                       "y := LIMIT(0.0, y + 1.5 * n, 4.0) + ABS(-n) + MAX(n, 3);\n"
                       "y := y + SQRT(n - 3);\n"
                       "t1.Q := n = 4;\n"
                       "c.CV := c.CV + 1 / (n - 3);\n"
                       "t2(IN := 1 / (n - 2), PT := 15);\n"
                       "IF n = 4 THEN P(Start := TRUE, Speed := 99); END_IF;\n"
                       "IF t1.Q AND arr[2] >= 0 THEN x := x + 1; END_IF;\n"
                       "WHILE arr[n] < 0 DO x := 0; END_WHILE;")},
         {},
         6,
         10,
         false,
         {"Main"}},
        // Standard blocks called and read in place, on state they never store themselves: a
        // text or a real in a member, a running start so far back the elapsed time leaves 64
        // bits, a count at the limit, a text preset, and variables that come to hold an
        // instance of another type (a standard block's and a user block's).
        {"MachineCodeBlockStateInPlace",
         {main_routine("VAR t1 : TON; t2 : TOF; t3 : TP; c : CTU; d : CTD; e : R_TRIG; P : Pump; Q : Other; "
                       "n : DINT; x : DINT; y : REAL; END_VAR\n"
                       "n := n + 1;\n"
                       "IF n = 2 THEN t1.Q := 'on'; t2.Q := ''; t3.ET := 'late'; e._prev := 'x'; END_IF;\n"
                       "IF n = 3 THEN c.CV := 2.5; d.CV := 9223372036854775807; t1._running_since := -9223372036854775000; "
                       "END_IF;\n"
                       "IF n = 4 THEN c.CV := 9223372036854775807; d.CV := -9223372036854775807 - 1; t3._running_since := 1.5; "
                       "END_IF;\n"
                       "IF n = 5 THEN t1 := t2; P := Q; END_IF;\n"
                       "IF n = 6 THEN t2.Q := 2.5; t3 := c; END_IF;\n"
                       "t1(IN := n > 1, PT := T#20ms); t2(IN := n MOD 3 = 0, PT := 15); t3(IN := n MOD 2 = 1, PT := n * 5);\n"
                       "c(CU := n MOD 2 = 0, R := n = 7, PV := 2); d(CD := TRUE, LD := n = 1, PV := 3);\n"
                       "e(CLK := n MOD 3 = 1);\n"
                       "IF n MOD 3 = 0 THEN P(Speed := n * 0.5, Start := n); ELSE P(Start := TRUE, Speed := n); END_IF;\n"
                       "IF n = 7 THEN t3(IN := TRUE, PT := 'soon'); c(CU := TRUE, R := FALSE, PV := 'many'); END_IF;\n"
                       "x := t1.ET + t2.ET + c.CV + d.CV + P.Out1;\n"
                       "y := t3.ET + 0.5;\n"
                       "IF t1.Q THEN x := x + 1; END_IF; IF e.Q OR t2.Q THEN x := x + 2; END_IF;")},
         {},
         8,
         10,
         false,
         {"Main"}},
        library_project(),
        real_form_project(),
        real_remainders_project(),
        comparison_values_project(),
        both_operands_fault(),
        fault_flood(),
        far_slots_stored_and_read_again(),
        state_machine_loops(),
    };
}

void PrintTo(const Project& p, std::ostream* os) { *os << p.name; }

class LoweringParity : public ::testing::TestWithParam<Project> {};

TEST_P(LoweringParity, CompiledMatchesTreeWalkedScanByScan) {
    const Project& p = GetParam();
    testing::ManualClock clock;
    LogicEngine engine;
    TwinEngines twins(engine);
    Json routines = Json::array();
    for (const Json& r : p.routines) routines.push_back(r);
    const auto messages = twins.load(routines, UDTS, FBS);
    ASSERT_TRUE(messages.empty()) << messages.front();
    // The tier takes on exactly the routines the table names.
    ASSERT_EQ(twins.native().machine_code_planned(), p.machine_code.size());
    for (const auto& [tag, value] : p.tags) twins.set_tag(tag, value);
    if (p.one_shots) twins.startup();
    for (int i = 0; i < p.scans; ++i) {
        if (!p.scan_tags.empty()) {
            for (const auto& [tag, value] : p.scan_tags[static_cast<std::size_t>(i) % p.scan_tags.size()]) twins.set_tag(tag, value);
        }
        clock.advance_ms(p.step_ms);
        twins.tick();
    }
    if (p.one_shots) twins.shutdown();
    for (LogicEngine* e : {&twins.native(), &twins.quick()}) {
        EXPECT_EQ(e->machine_code_routines(), p.machine_code.size());
        if (p.blocks >= 0) {
            EXPECT_EQ(e->machine_code_blocks(), static_cast<std::size_t>(p.blocks));
        }
        EXPECT_GE(e->machine_code_pieces(), p.pieces);
    }
}

INSTANTIATE_TEST_SUITE_P(Projects, LoweringParity, ::testing::ValuesIn(projects()),
                         [](const ::testing::TestParamInfo<Project>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(ElementKindWriters, LoweringParity, ::testing::ValuesIn(element_kind_writers()),
                         [](const ::testing::TestParamInfo<Project>& info) { return std::string(info.param.name); });

// ---- A division by nought in every place one can sit ----------------------------------------------

// A throw made on this thread, or an exception thrown again (rethrown, or out of an
// exception_ptr), counted: each starts an unwinding, and a fault the nodes give back takes none.
thread_local std::size_t t_throws = 0;

// Where a division sits: the statement that holds it (its kind among Stmt's) and the expression
// that holds it directly (its kind among Expr's; none where the statement does), in Main's loop
// or in the body of the block Faulty that the loop calls (`in_block`).
struct FaultPlace {
    const char* name;
    std::size_t stmt;
    std::optional<std::size_t> host;
    const char* statement;
    bool in_block = false;
    // A routine that Main's loop CALLs, whose statement (the first line) calls Faulty: the
    // fault is then recorded there.
    bool from_routine = false;
};

template <class T>
std::size_t stmt_kind() {
    return Stmt(std::in_place_type<T>).index();
}
template <class T>
std::size_t expr_kind() {
    return Expr(std::in_place_type<T>).index();
}

// Each faults on every pass while z is 0, and runs without a fault while it is 2.
std::vector<FaultPlace> fault_places() {
    const auto none = std::nullopt;
    return {
        {"AssignmentValue", stmt_kind<Assign>(), none, "x := 100 / z;"},
        {"ElementStoreValue", stmt_kind<Assign>(), none, "a[1] := 7 MOD z;"},
        {"ElementStoreIndex", stmt_kind<Assign>(), expr_kind<VarRef>(), "a[7 MOD z] := i;"},
        {"ElementReadIndex", stmt_kind<Assign>(), expr_kind<VarRef>(), "r := r + a[6 MOD z + 1];"},
        {"NestedElementIndex", stmt_kind<Assign>(), expr_kind<VarRef>(), "r := a[a[6 MOD z] + 1];"},
        {"MemberOfElementIndex", stmt_kind<Assign>(), expr_kind<VarRef>(), "ps[7 MOD z].X := i;"},
        {"Negated", stmt_kind<Assign>(), expr_kind<UnaryOp>(), "x := -(100 / z);"},
        {"NotOfComparison", stmt_kind<Assign>(), expr_kind<BinOp>(), "q := NOT (100 / z > 1);"},
        {"FunctionArgument", stmt_kind<Assign>(), expr_kind<FuncCall>(), "x := ABS(100 / z);"},
        {"LibraryCallMiddleArgument", stmt_kind<Assign>(), expr_kind<FuncCall>(), "x := LIMIT(0, 100 / z, 40);"},
        {"CallWithinCall", stmt_kind<Assign>(), expr_kind<FuncCall>(), "x := MAX(1, ABS(100 / z));"},
        {"TextFunctionArgument", stmt_kind<Assign>(), expr_kind<FuncCall>(), "s := REAL_TO_STRING(100 / z);"},
        {"IfCondition", stmt_kind<IfStmt>(), expr_kind<BinOp>(), "IF 100 / z > 1 THEN r := r + 1; END_IF;"},
        {"ElsifCondition", stmt_kind<IfStmt>(), expr_kind<BinOp>(), "IF q THEN r := 0; ELSIF 100 / z > 1 THEN r := r + 2; END_IF;"},
        {"ConditionOfAnd", stmt_kind<IfStmt>(), expr_kind<BinOp>(), "IF i > 0 AND 100 / z > 1 THEN r := r + 1; END_IF;"},
        {"WhileCondition", stmt_kind<WhileStmt>(), expr_kind<BinOp>(), "WHILE 100 / z > 60 DO r := r + 1; END_WHILE;"},
        {"RepeatCondition", stmt_kind<RepeatStmt>(), expr_kind<BinOp>(), "REPEAT r := r + 1; UNTIL 100 / z > 1 END_REPEAT;"},
        {"CaseSelector", stmt_kind<CaseStmt>(), none, "CASE 7 MOD z OF 1: r := r + 1; ELSE r := r - 1; END_CASE;"},
        {"ForStart", stmt_kind<ForStmt>(), none, "FOR k := 100 / z TO 51 DO r := r + k; END_FOR;"},
        {"ForStop", stmt_kind<ForStmt>(), none, "FOR k := 1 TO 4 / z DO r := r + k; END_FOR;"},
        {"ForStep", stmt_kind<ForStmt>(), none, "FOR k := 1 TO 3 BY 4 / z DO r := r + k; END_FOR;"},
        {"UserBlockInput", stmt_kind<FbCallStmt>(), none, "B(Speed := 100 / z);"},
        {"UserBlockInputsInAnotherOrder", stmt_kind<FbCallStmt>(), none, "P(Speed := 100 / z, Start := TRUE);"},
        {"StandardBlockInput", stmt_kind<FbCallStmt>(), none, "t(IN := q, PT := 100 MOD z);"},
        {"StandardBlockSomeInputsByName", stmt_kind<FbCallStmt>(), none, "pid(PV := 100 / z, SP := 1.0, Kp := 0.5);"},
        {"StandardBlockInputElementIndex", stmt_kind<FbCallStmt>(), none, "t(IN := q, PT := a[7 MOD z]);"},
        // In a block's body, which has no fault list: the body ends at the fault, and the call
        // statement records it with its own line.
        {"BlockBodyAssignment", stmt_kind<Assign>(), none, "x := 100 / z;", true},
        {"BlockBodyElementStoreMod", stmt_kind<Assign>(), none, "a[1] := 7 MOD z;", true},
        {"BlockBodyElementIndex", stmt_kind<Assign>(), expr_kind<VarRef>(), "a[7 MOD z] := n;", true},
        {"BlockBodyNegated", stmt_kind<Assign>(), expr_kind<UnaryOp>(), "x := -(100 / z);", true},
        {"BlockBodyFunctionArgument", stmt_kind<Assign>(), expr_kind<FuncCall>(), "x := ABS(100 MOD z);", true},
        {"BlockBodyIfCondition", stmt_kind<IfStmt>(), expr_kind<BinOp>(), "IF 100 / z > 1 THEN r := r + 1; END_IF;", true},
        {"BlockBodyWhileCondition", stmt_kind<WhileStmt>(), expr_kind<BinOp>(), "WHILE 100 / z > 60 DO r := r + 1; END_WHILE;", true},
        {"BlockBodyRepeatCondition", stmt_kind<RepeatStmt>(), expr_kind<BinOp>(), "REPEAT r := r + 1; UNTIL 7 MOD z > 0 END_REPEAT;",
         true},
        {"BlockBodyCaseSelector", stmt_kind<CaseStmt>(), none, "CASE 7 MOD z OF 1: r := r + 1; ELSE r := r - 1; END_CASE;", true},
        {"BlockBodyForBound", stmt_kind<ForStmt>(), none, "FOR k := 1 TO 4 / z DO r := r + k; END_FOR;", true},
        {"BlockBodyInsideItsFor", stmt_kind<ForStmt>(), none, "FOR k := 1 TO 3 DO r := r + k; x := k MOD z; END_FOR;", true},
        {"BlockBodyBlockInput", stmt_kind<FbCallStmt>(), none, "B(Speed := 100 / z);", true},
        {"BlockBodyNestedBlockBody", stmt_kind<FbCallStmt>(), none, "D(z := z);", true},
        {"BlockBodyNestedBlockInsideIf", stmt_kind<IfStmt>(), none, "IF n > 0 THEN D(z := z); END_IF;", true},
        {"BlockBodyFromCalledRoutine", stmt_kind<Assign>(), none, "x := 100 / z;", true, true},
    };
}

// The statements that hold no expression: a CALL takes no inputs.
bool holds_no_expression(std::size_t stmt) {
    return stmt == stmt_kind<CallStmt>() || stmt == stmt_kind<ReturnStmt>() || stmt == stmt_kind<ExitStmt>();
}
// The expressions that hold none: the literals.
bool holds_no_operand(std::size_t expr) {
    return expr == expr_kind<NumberLit>() || expr == expr_kind<StringLit>() || expr == expr_kind<BoolLit>() ||
           expr == expr_kind<TimeLit>();
}

// A loop of 150 passes dividing by nought at the place on every pass, past the scan's list of
// faults, then a statement that still runs; every third scan divides by two. A place in a block's
// body is a call of Faulty in the loop (from a CALLed routine's first line where the row says).
Json fault_place_routines(const FaultPlace& place) {
    const std::string call = place.from_routine ? "CALL Side;" : place.in_block ? "F(z := z);" : place.statement;
    Json main = main_routine(std::string("VAR i : DINT; k : DINT; n : DINT; z : DINT; r : DINT; x : LREAL; q : BOOL; s : STRING; "
                                         "a : ARRAY[0..3] OF DINT; ps : ARRAY[0..1] OF Pt; B : Other; P : Pump; t : TON; pid : PID; "
                                         "F : Faulty; after : DINT; END_VAR\n"
                                         "n := n + 1; IF n MOD 3 = 0 THEN z := 2; ELSE z := 0; END_IF;\n"
                                         "FOR i := 1 TO 150 DO\n") +
                             call + "\nafter := after + 1;\nEND_FOR;");
    Json out = Json::array({main});
    if (place.from_routine) out.push_back(testing::routine("Side", "F(z := z);", false));
    return out;
}

// The blocks of the fault places: the parity suite's, Divider, and Faulty, whose body holds the
// place's statement where it is in a block (its rest after it, which the fault skips).
Json fault_place_blocks(const FaultPlace& place) {
    Json fbs = FBS;
    fbs.push_back(testing::fb("Divider", "FUNCTION_BLOCK Divider\nVAR_INPUT z : DINT; END_VAR VAR_OUTPUT y : DINT; c : DINT; END_VAR\n"
                                         "c := c + 1;\ny := 100 / z;\nc := c + 10;\nEND_FUNCTION_BLOCK"));
    fbs.push_back(testing::fb("Faulty", std::string("FUNCTION_BLOCK Faulty\nVAR_INPUT z : DINT; END_VAR\n"
                                                    "VAR_OUTPUT r : DINT; x : LREAL; END_VAR\n"
                                                    "VAR k : DINT; n : DINT; a : ARRAY[0..3] OF DINT; B : Other; D : Divider; END_VAR\n"
                                                    "n := n + 1;\n") +
                                            (place.in_block ? place.statement : "x := x + 1;") +
                                            "\nr := r + 1;\nEND_FUNCTION_BLOCK"));
    return fbs;
}

void PrintTo(const FaultPlace& p, std::ostream* os) { *os << p.name; }

class FaultPlaces : public ::testing::TestWithParam<FaultPlace> {};

// Every tier records the fault as the tree walker throws it, with the same line and text, and
// keeps the same values, past the list's cap; then, in a scan of the same faults, the tree walker
// throws each (the count counts) and the other tiers throw none.
TEST_P(FaultPlaces, EveryTierGivesTheFaultBackAsTheTreeWalkerThrowsIt) {
    const FaultPlace& place = GetParam();
    testing::ManualClock clock;
    LogicEngine engine;
    TwinEngines twins(engine);
    const auto messages = twins.load(fault_place_routines(place), UDTS, fault_place_blocks(place));
    ASSERT_TRUE(messages.empty()) << messages.front();
    const std::size_t routines = place.from_routine ? 2 : 1;
    ASSERT_EQ(twins.native().machine_code_planned(), routines);
    const std::string where = place.from_routine ? "[Side] line 1: Division by zero" : "[Main] line 4: Division by zero";
    for (int scan = 0; scan < 4; ++scan) {
        clock.advance_ms(10);
        twins.tick();
        const std::vector<std::string>& faults = twins.walked().last_scan_faults();
        if (scan == 2) {
            EXPECT_TRUE(faults.empty()) << faults.front();
        } else {
            ASSERT_EQ(faults.size(), MAX_RUN_FAULTS + 1);
            EXPECT_EQ(faults.front().rfind(where, 0), 0u) << faults.front();
            EXPECT_EQ(faults.back(), "and " + std::to_string(150 - MAX_RUN_FAULTS) + " more faults not listed");
        }
    }
    for (LogicEngine* e : {&twins.native(), &twins.quick()}) {
        EXPECT_EQ(e->machine_code_routines(), routines);
        // The body of the block that faults runs as machine code of its own.
        if (place.in_block) {
            EXPECT_GE(e->machine_code_blocks(), 1u);
        }
    }
    clock.advance_ms(10);
    const auto throws_in_a_scan = [](testing::TagStore& tags, LogicEngine& e) {
        const std::size_t before = t_throws;
        tags.tick(e);
        EXPECT_EQ(e.last_scan_faults().size(), MAX_RUN_FAULTS + 1);
        return t_throws - before;
    };
    EXPECT_GE(throws_in_a_scan(twins.walked_tags, twins.walked()), 150u);
    EXPECT_EQ(throws_in_a_scan(twins.compiled_tags, twins.compiled()), 0u) << "interpreted";
    EXPECT_EQ(throws_in_a_scan(twins.native_tags, twins.native()), 0u) << "machine code";
    EXPECT_EQ(throws_in_a_scan(twins.quick_tags, twins.quick()), 0u) << "quick machine code";
}

INSTANTIATE_TEST_SUITE_P(Places, FaultPlaces, ::testing::ValuesIn(fault_places()),
                         [](const ::testing::TestParamInfo<FaultPlace>& info) { return std::string(info.param.name); });

// The table holds a row for every kind of statement that holds an expression, and for every kind
// of expression that holds an operand, both in a routine and in a block's body: a kind added
// later without its rows fails here.
TEST(FaultPlaceTable, EveryStatementAndExpressionThatHoldsADivisionHasARow) {
    const std::vector<FaultPlace> places = fault_places();
    for (const bool in_block : {false, true}) {
        const char* where = in_block ? " in a block's body" : " in a routine";
        const auto has = [&](auto matches) {
            return std::any_of(places.begin(), places.end(), [&](const FaultPlace& p) { return p.in_block == in_block && matches(p); });
        };
        for (std::size_t k = 0; k < std::variant_size_v<Stmt>; ++k)
            EXPECT_NE(has([&](const FaultPlace& p) { return p.stmt == k; }), holds_no_expression(k)) << "statement kind " << k << where;
        for (std::size_t k = 0; k < std::variant_size_v<Expr>; ++k)
            EXPECT_NE(has([&](const FaultPlace& p) { return p.host == k; }), holds_no_operand(k)) << "expression kind " << k << where;
    }
}

// ---- Every kind of fault in every place ---------------------------------------------------------

// One statement of each kind of fault, over variables every place declares, and its text. `own`:
// the fault carries its statement's line (a FOR step of 0, a call of no instance or of no
// routine, a built-in block's failed update), which wins over a calling statement's. `type`: a
// type failure, which a user block's call names with the instance.
struct KindedFault {
    const char* name;
    GivenBackFault kind;
    const char* statement;
    const char* message;
    bool own = false;
    bool type = false;
    // Beside the variables every place declares, in the routines' declarations (a block whose
    // declaration fails is no block); a block's body does not know them.
    const char* declares = "";
    const char* load = "";  // what the load says of them, when anything
};

// The rows whose fault is an expression's (an assignment's value or a condition), that
// expression given as a block call's input: to a variable that holds no instance, to a name
// nothing declares, and to an instance of a type the library lacks, none of which evaluates its
// input; and to a timer, which fails as the expression does.
std::vector<KindedFault> as_block_inputs(const std::vector<KindedFault>& rows) {
    static std::deque<std::string> texts;  // the rows' texts, for as long as the rows live
    const auto text = [](std::string s) { return texts.emplace_back(std::move(s)).c_str(); };
    std::vector<KindedFault> made;
    for (const KindedFault& r : rows) {
        const std::string statement = r.statement;
        std::string e;
        if (statement.rfind("IF ", 0) == 0) {
            e = statement.substr(3, statement.find(" THEN") - 3);
        } else if (const std::size_t at = statement.find(" := "); at != std::string::npos && statement.back() == ';' &&
                                                                  statement.find(';') == statement.size() - 1 &&
                                                                  statement.find_first_of("[.(") > at) {
            e = statement.substr(at + 4, statement.size() - at - 5);
        }
        if (e.empty()) continue;
        const std::string name = r.name;
        made.push_back({text(name + "GivenToNoInstance"), GivenBackFault::not_an_instance, text("x(IN := " + e + ");"),
                        "'x' is not a function block instance", true});
        made.push_back({text(name + "GivenToAnUndeclaredName"), GivenBackFault::unknown_variable, text("qq(IN := " + e + ");"),
                        "Unknown variable 'qq'"});
        made.push_back({text(name + "GivenToAnInstanceOfATypeTheLibraryLacks"), GivenBackFault::unknown_variable,
                        text("cud(CU := TRUE, PV := " + e + ");"), "Unknown variable 'cud'", false, false, "cud : CTUD; ",
                        "Unknown type 'CTUD'"});
        made.push_back({text(name + "GivenToATimer"), r.kind, text("tm(IN := TRUE, PT := " + e + ");"), r.message, r.own, r.type});
    }
    return made;
}

std::vector<KindedFault> kinded_faults() {
    std::vector<KindedFault> rows{
        {"Division", GivenBackFault::division_by_zero, "x := 100 / z;", "Division by zero"},
        {"Remainder", GivenBackFault::mod_by_zero, "x := 7 MOD z;", "Division by zero (MOD)"},
        {"ElementPastTheEnd", GivenBackFault::index_out_of_bounds, "x := arr[z + 20];", "Array index 20 out of bounds on 'arr'"},
        {"Function", GivenBackFault::function_failure, "r := SQRT(-1.0 - z);", "SQRT(): math domain error"},
        {"TextFunction", GivenBackFault::function_failure, "sv := REAL_TO_STRING_FIX(1.0E20 + z, 15);",
         "REAL_TO_STRING_FIX(): the result would need more than 28 significant digits"},
        {"TextIndex", GivenBackFault::index_not_whole, "x := arr[t];", "invalid literal for int() with base 10: 'abc'"},
        {"Overflow", GivenBackFault::integer_overflow, "x := b + 1 + z;", "integer result out of the 64-bit range"},
        {"TextArithmetic", GivenBackFault::text_arithmetic, "sv := sv + 'a';",
         "STRING operands require CONCAT(), not arithmetic operators"},
        {"StructureOperand", GivenBackFault::operand_kind, "x := x + ps[0];",
         "unsupported operand type(s) for +: 'int' and 'StructValue'", false, true},
        {"StructureNegated", GivenBackFault::operand_kind, "x := -ps[0];", "bad operand type for unary -: 'StructValue'", false,
         true},
        {"TextBelowNumber", GivenBackFault::operand_kind, "IF t > z THEN x := 1; END_IF;",
         "'>' not supported between instances of 'str' and 'int'", false, true},
        {"LogicOperand", GivenBackFault::operand_kind, "x := r AND z;", "AND requires BOOL or INT operands"},
        {"UnknownVariable", GivenBackFault::unknown_variable, "x := qq + z;", "Unknown variable 'qq'"},
        {"ForStepZero", GivenBackFault::for_step_zero, "FOR i := 1 TO 2 BY z DO x := x + 1; END_FOR;", "FOR step cannot be 0", true},
        {"WrongKindStored", GivenBackFault::wrong_kind_stored, "ps[0] := z;",
         "Cannot assign 0 to a structure (UDT) -- assign its members individually or copy another variable of the same type"},
        {"StoredInsideItself", GivenBackFault::stored_inside_itself, "arr[0] := arr;",
         "Cannot store a value inside itself -- the value contains the structure, array or instance it would be stored in"},
        {"NotAnInstance", GivenBackFault::not_an_instance, "x(IN := TRUE);", "'x' is not a function block instance", true},
        {"UnknownRoutine", GivenBackFault::unknown_routine, "CALL Nowhere;", "Unknown routine 'Nowhere'", true},
        // Met after a library call of the same evaluation, where the machine code records them from
        // the values it has instead of evaluating the statement again.
        {"OverflowAfterACall", GivenBackFault::integer_overflow, "x := LEN(t) + b + z;", "integer result out of the 64-bit range"},
        {"ElementPastTheEndAfterACall", GivenBackFault::index_out_of_bounds, "x := arr[LEN(t) + z + 20];",
         "Array index 23 out of bounds on 'arr'"},
        {"LogicOperandAfterACall", GivenBackFault::operand_kind, "x := LEN(t) AND r;", "AND requires BOOL or INT operands"},
        {"BlockFailure", GivenBackFault::block_failure, "tm(IN := TRUE, PT := t);",
         "tm(): '<' not supported between instances of 'int' and 'str'", true},
    };
    const std::vector<KindedFault> inputs = as_block_inputs(rows);
    rows.insert(rows.end(), inputs.begin(), inputs.end());
    return rows;
}

void PrintTo(const KindedFault& f, std::ostream* os) { *os << f.name; }

class FaultKindPlaces : public ::testing::TestWithParam<KindedFault> {};

// The fault in Main, in a CALLed routine, in STARTUP and SHUTDOWN, in a block's body and in the
// body of a block called by another block's body, each block called as a variable and as an
// element of an array of blocks: the same text with the same line from the tree walker, the
// interpreter and both machine codes. Out of a block's body a fault is recorded with the call's
// line unless it carries its own; a type failure is the instance's (an element is an instance of
// its own: "bks[2](): "), with the line of the call that met it.
TEST_P(FaultKindPlaces, EveryTierRecordsItWithTheSameTextAndLine) {
    const KindedFault& row = GetParam();
    // Each place starts its line with a statement the machine code makes, so that it takes the body on.
    const std::string stmt = std::string("w := w + 1; ") + row.statement;
    const std::string vars = "w : DINT; x : DINT; i : DINT; r : REAL; sv : STRING; t : STRING := 'abc'; arr : ARRAY[0..3] OF DINT; "
                             "b : DINT := 9223372036854775807; ps : ARRAY[0..1] OF Pt; tm : TON; ";
    const Json blocks = Json::array(
        {testing::fb("Blk", std::string("FUNCTION_BLOCK Blk\nVAR_INPUT z : DINT; END_VAR\nVAR ") + vars + "END_VAR\n" +
                                stmt + "\nEND_FUNCTION_BLOCK"),
         testing::fb("Outer", "FUNCTION_BLOCK Outer\nVAR_INPUT z : DINT; END_VAR\nVAR inner : Blk; n : DINT; END_VAR\n"
                              "n := n + 1;\ninner(z := z);\nEND_FUNCTION_BLOCK"),
         testing::fb("OuterOfElements", "FUNCTION_BLOCK OuterOfElements\nVAR_INPUT z : DINT; END_VAR\n"
                                        "VAR inners : ARRAY[0..1] OF Blk; n : DINT; END_VAR\n"
                                        "n := n + 1;\ninners[n - n + 1](z := z);\nEND_FUNCTION_BLOCK")});
    const std::string decls =
        "VAR z : DINT; k : DINT := 2; bk : Blk; ob : Outer; bks : ARRAY[1..3] OF Blk; obs : ARRAY[1..2] OF OuterOfElements; " + vars +
        row.declares + "END_VAR\n";
    const std::string msg = row.message;
    struct Place {
        const char* where;
        std::string main, side, startup, shutdown;
        std::string expected;
    };
    const std::string in_block = row.own ? "[Main] line 4: " + msg : row.type ? "[Main] line 2: bk(): " + msg : "[Main] line 2: " + msg;
    const std::string nested =
        row.own ? "[Main] line 4: " + msg : row.type ? "[Main] line 5: inner(): " + msg : "[Main] line 2: " + msg;
    const std::string in_element =
        row.own ? "[Main] line 4: " + msg : row.type ? "[Main] line 2: bks[2](): " + msg : "[Main] line 2: " + msg;
    const std::string nested_element =
        row.own ? "[Main] line 4: " + msg : row.type ? "[Main] line 5: inners[1](): " + msg : "[Main] line 2: " + msg;
    const Place places[] = {
        {"Main", decls + stmt, "", "", "", "[Main] line 2: " + msg},
        {"a CALLed routine", decls + "w := w + 1; CALL Side;", stmt, "", "", "[Side] line 1: " + msg},
        {"STARTUP", decls + "w := w + 1;", "", stmt, "", "[STARTUP] line 1: " + msg},
        {"SHUTDOWN", decls + "w := w + 1;", "", "", stmt, "[SHUTDOWN] line 1: " + msg},
        {"a block's body", decls + "w := w + 1; bk(z := z);", "", "", "", in_block},
        {"a nested block's body", decls + "w := w + 1; ob(z := z);", "", "", "", nested},
        {"an array element's body", decls + "w := w + 1; bks[k](z := z);", "", "", "", in_element},
        {"a nested array element's body", decls + "w := w + 1; obs[k - 1](z := z);", "", "", "", nested_element},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.where);
        testing::ManualClock clock;
        LogicEngine engine;
        TwinEngines twins(engine);
        Json routines = Json::array({main_routine(place.main)});
        if (!place.side.empty()) routines.push_back(testing::routine("Side", place.side));
        routines.push_back(testing::routine("STARTUP", place.startup.empty() ? "x := 0;" : place.startup, false, Json::object(), "startup"));
        routines.push_back(testing::routine("SHUTDOWN", place.shutdown.empty() ? "x := 0;" : place.shutdown, false, Json::object(), "shutdown"));
        const auto messages = twins.load(routines, UDTS, blocks);
        if (*row.load) {
            ASSERT_FALSE(messages.empty());
            for (const std::string& m : messages) EXPECT_NE(m.find(row.load), std::string::npos) << m;
        } else {
            ASSERT_TRUE(messages.empty()) << messages.front();
        }
        clock.advance_ms(10);
        const auto engines = {std::pair{&twins.walked(), &twins.walked_tags}, std::pair{&twins.compiled(), &twins.compiled_tags},
                              std::pair{&twins.native(), &twins.native_tags}, std::pair{&twins.quick(), &twins.quick_tags}};
        const char* const tiers[] = {"tree walker", "interpreted", "machine code", "quick machine code"};
        std::size_t k = 0;
        for (const auto& [e, tags] : engines) {
            SCOPED_TRACE(tiers[k++]);
            std::vector<std::string> faults;
            if (!place.startup.empty()) faults = e->run_startup(tags->reader(), tags->writer());
            else if (!place.shutdown.empty()) faults = e->run_shutdown(tags->reader(), tags->writer());
            else {
                tags->tick(*e);
                faults = e->last_scan_faults();
            }
            ASSERT_EQ(faults.size(), 1u);
            EXPECT_EQ(faults.front(), place.expected);
        }
        // Both machine codes ran every routine of the place, and the bodies of the blocks.
        for (LogicEngine* e : {&twins.native(), &twins.quick()}) {
            EXPECT_EQ(e->machine_code_routines(), e->machine_code_planned());
            EXPECT_GE(e->machine_code_planned(), place.side.empty() ? 3u : 4u);
            EXPECT_EQ(e->machine_code_blocks(), 3u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultKindPlaces, ::testing::ValuesIn(kinded_faults()),
                         [](const ::testing::TestParamInfo<KindedFault>& info) { return std::string(info.param.name); });

// Every kind of fault the statements give back has a row.
TEST(FaultKindPlaceTable, EveryKindGivenBackHasARow) {
    const std::vector<KindedFault> rows = kinded_faults();
    for (const GivenBackFault kind : given_back_faults())
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [kind](const KindedFault& r) { return r.kind == kind; }))
            << "no row for the kind numbered " << static_cast<int>(kind);
}

// ---- Every kind of fault given back, in a flood ----------------------------------------------------

// A statement that faults on every pass of a nested loop over a table, as users write one, with
// the kind it gives back and its first fault's text.
struct FloodedFault {
    const char* name;
    GivenBackFault kind;
    const char* statement;
    const char* first;
    const char* declares = "";      // beside the fixture's variables
    const char* load_message = "";  // what the load says of them, when anything
    const char* block = "";         // a block Stepper's body, beside the fixture's blocks
};

// A motion block called without an input it must give, one row per block and per such input, from
// the blocks' own input lists: the call gives every other input, Axis a structure, and its failure
// is the block's Error, which the row's statement turns into a fault of its own.
const std::vector<FloodedFault>& motion_calls_leaving_out_an_input() {
    static std::deque<std::string> texts;  // the rows' texts, for as long as the rows live
    static const std::vector<FloodedFault> rows = [] {
        const auto text = [](std::string s) { return texts.emplace_back(std::move(s)).c_str(); };
        std::vector<FloodedFault> made;
        for (const MotionFbInputs& block : MOTION_FB_INPUTS) {
            for (std::size_t left_out = 0; left_out < block.required; ++left_out) {
                std::string call = "mb(";
                for (std::size_t k = 0; k < block.inputs.size(); ++k) {
                    if (k == left_out) continue;
                    const std::string_view input = block.inputs[k];
                    if (call.back() != '(') call += ", ";
                    call += std::string(input) + " := " +
                            (input == "Axis" ? "ps[1]" : input == "Enable" || input == "Execute" ? "TRUE" : "10.0");
                }
                call += "); IF mb.Error AND mb.ErrorID = -1 THEN x := x / z; END_IF;";
                std::string name(block.type.substr(block.type.find('_') + 1));
                made.push_back({text(name + "Without" + std::string(block.inputs[left_out])), GivenBackFault::block_failure,
                                text(call), "[Main] line 5: Division by zero",
                                text("mb : " + std::string(block.type) + "; ")});
            }
        }
        return made;
    }();
    return rows;
}

std::vector<FloodedFault> flooded_faults() {
    std::vector<FloodedFault> rows{
        {"Division", GivenBackFault::division_by_zero, "x := x + 100 / z;", "[Main] line 5: Division by zero"},
        {"Remainder", GivenBackFault::mod_by_zero, "x := x + 7 MOD z;", "[Main] line 5: Division by zero (MOD)"},
        {"ElementRead", GivenBackFault::index_out_of_bounds, "x := x + arr[z + 20];",
         "[Main] line 5: Array index 20 out of bounds on 'arr'"},
        {"ElementReadByVariable", GivenBackFault::index_out_of_bounds, "x := x + arr[k];",
         "[Main] line 5: Array index 20 out of bounds on 'arr'"},
        {"ElementStore", GivenBackFault::index_out_of_bounds, "arr[z + 20] := j;",
         "[Main] line 5: Array index 20 out of bounds on 'arr'"},
        {"ElementInCondition", GivenBackFault::index_out_of_bounds, "IF arr[z + 20] > 0 THEN x := x + 1; END_IF;",
         "[Main] line 5: Array index 20 out of bounds on 'arr'"},
        {"ElementMember", GivenBackFault::index_out_of_bounds, "x := x + ps[z + 20].X;",
         "[Main] line 5: Array index 20 out of bounds on 'ps'"},
        {"Conversion", GivenBackFault::function_failure, "x := x + STRING_TO_DINT(MID(sv, 5, z - 3));",
         "[Main] line 5: STRING_TO_DINT(): could not convert string to float: ''"},
        {"MathFunction", GivenBackFault::function_failure, "r := r + SQRT(-1.0 - z);", "[Main] line 5: SQRT(): math domain error"},
        // Another bad text on every pass: no failure is the one before it.
        {"ConversionOfAnotherTextEachPass", GivenBackFault::function_failure,
         "x := x + STRING_TO_DINT(MID(t, 1, (j MOD 10) + 1));",
         "[Main] line 5: STRING_TO_DINT(): could not convert string to float: 'ab'"},
        {"MathFunctionOfAnotherValueEachPass", GivenBackFault::function_failure, "r := r + LN(-j);",
         "[Main] line 5: LN(): math domain error"},
        {"TextIndex", GivenBackFault::index_not_whole, "x := x + arr[sv];",
         "[Main] line 5: invalid literal for int() with base 10: ''"},
        {"TextIndexStored", GivenBackFault::index_not_whole, "arr[t] := j;",
         "[Main] line 5: invalid literal for int() with base 10: 'abcdefghij'"},
        {"TextForBound", GivenBackFault::index_not_whole, "FOR k := 1 TO sv DO x := x + 1; END_FOR;",
         "[Main] line 5: invalid literal for int() with base 10: ''"},
        {"ForStepZero", GivenBackFault::for_step_zero, "FOR k := 1 TO 2 BY z DO x := x + 1; END_FOR;",
         "[Main] line 5: FOR step cannot be 0"},
        {"Overflow", GivenBackFault::integer_overflow, "x := b + j;", "[Main] line 5: integer result out of the 64-bit range"},
        {"OverflowInAProduct", GivenBackFault::integer_overflow, "x := k * k * k * k * k * k * k * k * k * k * k * k * k * k * k;",
         "[Main] line 5: integer result out of the 64-bit range"},
        {"OverflowNegated", GivenBackFault::integer_overflow, "x := -(-b - 1);",
         "[Main] line 5: integer result out of the 64-bit range"},
        {"TextArithmetic", GivenBackFault::text_arithmetic, "sv := sv + 'a';",
         "[Main] line 5: STRING operands require CONCAT(), not arithmetic operators"},
        {"StructureOperand", GivenBackFault::operand_kind, "x := x + ps[0];",
         "[Main] line 5: unsupported operand type(s) for +: 'int' and 'StructValue'"},
        {"UnorderedComparison", GivenBackFault::operand_kind, "IF sv > j THEN x := x + 1; END_IF;",
         "[Main] line 5: '>' not supported between instances of 'str' and 'int'"},
        {"LogicOperand", GivenBackFault::operand_kind, "x := r AND j;", "[Main] line 5: AND requires BOOL or INT operands"},
        // A declaration the load refuses leaves its variable unknown to every statement.
        {"UnknownVariable", GivenBackFault::unknown_variable, "x := q + j;", "[Main] line 5: Unknown variable 'q'", "q : LINT; ",
         "variable 'q': Unknown type 'LINT'"},
        // ... wherever it is read or stored.
        {"UnknownVariableRead", GivenBackFault::unknown_variable, "x := q;", "[Main] line 5: Unknown variable 'q'", "q : LINT; ",
         "variable 'q': Unknown type 'LINT'"},
        {"UnknownVariableNegated", GivenBackFault::unknown_variable, "x := -q;", "[Main] line 5: Unknown variable 'q'",
         "q : LINT; ", "variable 'q': Unknown type 'LINT'"},
        {"UnknownVariableAsArgument", GivenBackFault::unknown_variable, "r := SQRT(q);", "[Main] line 5: Unknown variable 'q'",
         "q : LINT; ", "variable 'q': Unknown type 'LINT'"},
        {"UnknownVariableAsBase", GivenBackFault::unknown_variable, "r := EXPT(q, 2 + (j MOD 3));",
         "[Main] line 5: Unknown variable 'q'", "q : LINT; ", "variable 'q': Unknown type 'LINT'"},
        {"UnknownVariableAsIndex", GivenBackFault::unknown_variable, "x := arr[q];", "[Main] line 5: Unknown variable 'q'",
         "q : LINT; ", "variable 'q': Unknown type 'LINT'"},
        {"UnknownVariableCompared", GivenBackFault::unknown_variable, "IF q = j THEN x := x + 1; END_IF;",
         "[Main] line 5: Unknown variable 'q'", "q : LINT; ", "variable 'q': Unknown type 'LINT'"},
        {"UnknownVariableNot", GivenBackFault::unknown_variable, "IF NOT q THEN x := x + 1; END_IF;",
         "[Main] line 5: Unknown variable 'q'", "q : LINT; ", "variable 'q': Unknown type 'LINT'"},
        {"UnknownVariableSelector", GivenBackFault::unknown_variable, "CASE q OF 1: x := x + 1; END_CASE;",
         "[Main] line 5: Unknown variable 'q'", "q : LINT; ", "variable 'q': Unknown type 'LINT'"},
        {"UnknownVariableMember", GivenBackFault::unknown_variable, "x := q.X;", "[Main] line 5: Unknown variable 'q'",
         "q : LINT; ", "variable 'q': Unknown type 'LINT'"},
        {"UnknownVariableStored", GivenBackFault::unknown_variable, "q := j;", "[Main] line 5: Unknown variable 'q'",
         "q : LINT; ", "variable 'q': Unknown type 'LINT'"},
        {"UnknownVariableAsInput", GivenBackFault::unknown_variable, "pp(Start := q, Speed := j);",
         "[Main] line 5: Unknown variable 'q'", "q : LINT; pp : Pump; ", "variable 'q': Unknown type 'LINT'"},
        {"UnknownInstance", GivenBackFault::unknown_variable, "q(Start := TRUE, Speed := j);",
         "[Main] line 5: Unknown variable 'q'", "q : LINT; ", "variable 'q': Unknown type 'LINT'"},
        // Library functions that fail on another value each pass: a result past the reals, an
        // argument of a kind the function takes none of, a text that is no date.
        {"PowerPastTheReals", GivenBackFault::function_failure, "r := EXPT(10.0, 400 + j);",
         "[Main] line 5: EXPT(): Numerical result out of range"},
        {"ExponentialPastTheReals", GivenBackFault::function_failure, "r := EXP(1000.0 + j);",
         "[Main] line 5: EXP(): math range error"},
        {"FindOfANumber", GivenBackFault::function_failure, "x := FIND(t, j);", "[Main] line 5: FIND(): must be str, not int"},
        {"LengthOfANumber", GivenBackFault::function_failure, "x := LEN(j);",
         "[Main] line 5: LEN(): object of type 'int' has no len()"},
        {"TextOfANumber", GivenBackFault::function_failure, "sv := MID(j, 1, 1);",
         "[Main] line 5: MID(): 'int' object is not subscriptable"},
        {"DateOfAnotherTextEachPass", GivenBackFault::function_failure, "x := STRING_TO_DT(MID(t, 1, (j MOD 10) + 1));",
         "[Main] line 5: STRING_TO_DT(): 'ab' is not a date/time"},
        {"DateOfAnotherFieldEachPass", GivenBackFault::function_failure, "x := MAKE_DT(2024, 12 + j, 1);",
         "[Main] line 5: MAKE_DT(): month must be in 1..12"},
        {"WrongKindInAStructure", GivenBackFault::wrong_kind_stored, "ps[0] := j;",
         "[Main] line 5: Cannot assign 1 to a structure (UDT) -- assign its members individually or copy another variable "
         "of the same type"},
        {"WrongKindInAnArray", GivenBackFault::wrong_kind_stored, "arr := j;",
         "[Main] line 5: Cannot assign 1 to an array -- assign its members individually or copy another variable of the "
         "same type"},
        {"StoredInsideItself", GivenBackFault::stored_inside_itself, "arr[0] := arr;",
         "[Main] line 5: Cannot store a value inside itself -- the value contains the structure, array or instance it "
         "would be stored in"},
        {"NotAnInstance", GivenBackFault::not_an_instance, "x(Start := TRUE, Speed := j);",
         "[Main] line 5: 'x' is not a function block instance"},
        {"UnknownRoutine", GivenBackFault::unknown_routine, "CALL Nowhere;", "[Main] line 5: Unknown routine 'Nowhere'"},
        // Every other library function, failing as users meet it.
        {"AbsOfAText", GivenBackFault::function_failure, "x := x + ABS(t);", 
         "[Main] line 5: ABS(): bad operand type for abs(): 'str'"},
        {"LogOfANegative", GivenBackFault::function_failure, "r := r + LOG(-1.0 - z);", 
         "[Main] line 5: LOG(): math domain error"},
        {"MinOfThree", GivenBackFault::function_failure, "x := MIN(t, j, 3);", 
         "[Main] line 5: MIN(): expected 2 arguments, got 3"},
        {"MaxOfThree", GivenBackFault::function_failure, "x := MAX(t, j, 3);", 
         "[Main] line 5: MAX(): expected 2 arguments, got 3"},
        {"LimitOfAText", GivenBackFault::function_failure, "x := LIMIT(0, t, j);", 
         "[Main] line 5: LIMIT(): '<' not supported between instances of 'str' and 'int'"},
        {"ScaleOfAText", GivenBackFault::function_failure, "r := SCALE(t, 0.0, 10.0, 0.0, 100.0);", 
         "[Main] line 5: SCALE(): could not convert string to float: 'abcdefghij'"},
        {"TruncOfAText", GivenBackFault::function_failure, "x := TRUNC(t);", 
         "[Main] line 5: TRUNC(): invalid literal for int() with base 10: 'abcdefghij'"},
        {"SinOfAText", GivenBackFault::function_failure, "r := SIN(t);", 
         "[Main] line 5: SIN(): could not convert string to float: 'abcdefghij'"},
        {"CosOfInfinity", GivenBackFault::function_failure, "r := COS(1.0E308 * (10.0 + j));", 
         "[Main] line 5: COS(): math domain error"},
        {"TanOfAText", GivenBackFault::function_failure, "r := TAN(t);", 
         "[Main] line 5: TAN(): could not convert string to float: 'abcdefghij'"},
        {"AsinPastOne", GivenBackFault::function_failure, "r := ASIN(1.5 + j);", 
         "[Main] line 5: ASIN(): math domain error"},
        {"AcosPastOne", GivenBackFault::function_failure, "r := ACOS(-1.5 - j);", 
         "[Main] line 5: ACOS(): math domain error"},
        {"AtanOfAText", GivenBackFault::function_failure, "r := ATAN(t);", 
         "[Main] line 5: ATAN(): could not convert string to float: 'abcdefghij'"},
        {"Atan2OfAText", GivenBackFault::function_failure, "r := ATAN2(t, j);", 
         "[Main] line 5: ATAN2(): could not convert string to float: 'abcdefghij'"},
        {"NowWithAnArgument", GivenBackFault::function_failure, "x := NOW(j);", 
         "[Main] line 5: NOW(): expected no arguments, got 1"},
        {"DateTextOfAText", GivenBackFault::function_failure, "sv := DT_TO_STRING(t, j);", 
         "[Main] line 5: DT_TO_STRING(): expected 1 argument, got 2"},
        {"YearOfAText", GivenBackFault::function_failure, "x := DT_YEAR(t);", 
         "[Main] line 5: DT_YEAR(): cannot convert abcdefghij to a DATE_TIME value"},
        {"MonthPastTheDates", GivenBackFault::function_failure, "x := DT_MONTH(b - j);", 
         "[Main] line 5: DT_MONTH(): DATE_TIME value 9223372036854775806 is out of range"},
        {"DayPastTheDates", GivenBackFault::function_failure, "x := DT_DAY(b - j);", 
         "[Main] line 5: DT_DAY(): DATE_TIME value 9223372036854775806 is out of range"},
        {"HourPastTheDates", GivenBackFault::function_failure, "x := DT_HOUR(b - j);", 
         "[Main] line 5: DT_HOUR(): DATE_TIME value 9223372036854775806 is out of range"},
        {"MinutePastTheDates", GivenBackFault::function_failure, "x := DT_MINUTE(b - j);", 
         "[Main] line 5: DT_MINUTE(): DATE_TIME value 9223372036854775806 is out of range"},
        {"SecondPastTheDates", GivenBackFault::function_failure, "x := DT_SECOND(b - j);", 
         "[Main] line 5: DT_SECOND(): DATE_TIME value 9223372036854775806 is out of range"},
        {"WeekdayPastTheDates", GivenBackFault::function_failure, "x := DT_WEEKDAY(b - j);", 
         "[Main] line 5: DT_WEEKDAY(): DATE_TIME value 9223372036854775806 is out of range"},
        {"ConcatOfNothing", GivenBackFault::function_failure, "sv := CONCAT();", 
         "[Main] line 5: CONCAT(): expected 2 arguments, got 0"},
        {"LeftOfANumber", GivenBackFault::function_failure, "sv := LEFT(j, 1);", 
         "[Main] line 5: LEFT(): 'int' object is not subscriptable"},
        {"RightOfANumber", GivenBackFault::function_failure, "sv := RIGHT(j, 1);", 
         "[Main] line 5: RIGHT(): 'int' object is not subscriptable"},
        {"DeleteOfANumber", GivenBackFault::function_failure, "sv := DELETE(j, 1, 1);", 
         "[Main] line 5: DELETE(): 'int' object is not subscriptable"},
        {"LineValueOfATextWord", GivenBackFault::function_failure, "sv := LINE_VALUE(t, 'a', t);",
         "[Main] line 5: LINE_VALUE(): invalid literal for int() with base 10: 'abcdefghij'"},
        {"ShortTextOfAText", GivenBackFault::function_failure, "sv := SINT_TO_STRING(t);", 
         "[Main] line 5: SINT_TO_STRING(): invalid literal for int() with base 10: 'abcdefghij'"},
        {"IntTextOfAText", GivenBackFault::function_failure, "sv := INT_TO_STRING(t);", 
         "[Main] line 5: INT_TO_STRING(): invalid literal for int() with base 10: 'abcdefghij'"},
        {"DintTextOfAText", GivenBackFault::function_failure, "sv := DINT_TO_STRING(t);", 
         "[Main] line 5: DINT_TO_STRING(): invalid literal for int() with base 10: 'abcdefghij'"},
        {"RealTextOfAText", GivenBackFault::function_failure, "sv := REAL_TO_STRING(t);", 
         "[Main] line 5: REAL_TO_STRING(): could not convert string to float: 'abcdefghij'"},
        {"FixedTextPastItsDigits", GivenBackFault::function_failure, "sv := REAL_TO_STRING_FIX(1.0E20 + j, 15);",
         "[Main] line 5: REAL_TO_STRING_FIX(): the result would need more than 28 significant digits"},
        {"ScientificTextOfAText", GivenBackFault::function_failure, "sv := REAL_TO_STRING_SCI(t, 2);", 
         "[Main] line 5: REAL_TO_STRING_SCI(): could not convert string to float: 'abcdefghij'"},
        {"BoolTextOfNothing", GivenBackFault::function_failure, "sv := BOOL_TO_STRING();", 
         "[Main] line 5: BOOL_TO_STRING(): expected 1 argument, got 0"},
        {"IntOfAText", GivenBackFault::function_failure, "x := x + STRING_TO_INT(MID(t, 1, (j MOD 10) + 1));", 
         "[Main] line 5: STRING_TO_INT(): could not convert string to float: 'ab'"},
        {"RealOfAText", GivenBackFault::function_failure, "r := r + STRING_TO_REAL(MID(t, 1, (j MOD 10) + 1));", 
         "[Main] line 5: STRING_TO_REAL(): could not convert string to float: 'ab'"},
        // A motion block never faults: its failure (here no axis) is its Error, which the row's
        // statement turns into a fault of its own.
        {"PowerOfNoAxis", GivenBackFault::block_failure, "mp(Axis := j, Enable := TRUE); IF mp.Error AND mp.ErrorID = -1 THEN x := x / z; END_IF;",
         "[Main] line 5: Division by zero", "mp : MC_Power; "},
        {"ResetOfNoAxis", GivenBackFault::block_failure, "mr(Axis := j, Execute := TRUE); IF mr.Error AND mr.ErrorID = -1 THEN x := x / z; END_IF;",
         "[Main] line 5: Division by zero", "mr : MC_Reset; "},
        {"HomeOfNoAxis", GivenBackFault::block_failure, "mh(Axis := j, Execute := TRUE); IF mh.Error AND mh.ErrorID = -1 THEN x := x / z; END_IF;",
         "[Main] line 5: Division by zero", "mh : MC_Home; "},
        {"AbsoluteMoveOfNoAxis", GivenBackFault::block_failure, "ma(Axis := j, Execute := TRUE, Position := 10.0); IF ma.Error AND ma.ErrorID = -1 THEN x := x / z; END_IF;",
         "[Main] line 5: Division by zero", "ma : MC_MoveAbsolute; "},
        {"RelativeMoveOfNoAxis", GivenBackFault::block_failure, "mm(Axis := j, Execute := TRUE, Position := 10.0); IF mm.Error AND mm.ErrorID = -1 THEN x := x / z; END_IF;",
         "[Main] line 5: Division by zero", "mm : MC_MoveRelative; "},
        {"VelocityOfNoAxis", GivenBackFault::block_failure, "mv(Axis := j, Execute := TRUE, Velocity := 10.0); IF mv.Error AND mv.ErrorID = -1 THEN x := x / z; END_IF;",
         "[Main] line 5: Division by zero", "mv : MC_MoveVelocity; "},
        {"StopOfNoAxis", GivenBackFault::block_failure, "mq(Axis := j, Execute := TRUE); IF mq.Error AND mq.ErrorID = -1 THEN x := x / z; END_IF;",
         "[Main] line 5: Division by zero", "mq : MC_Stop; "},
        // A built-in block's update that fails on every call: an input of a wrong kind, a missing
        // input, an unknown one.
        {"TimerWithATextPreset", GivenBackFault::block_failure, "tm(IN := TRUE, PT := t);",
         "[Main] line 5: tm(): '<' not supported between instances of 'int' and 'str'", "tm : TON; "},
        {"OffDelayWithATextPreset", GivenBackFault::block_failure, "tf.Q := TRUE; tf(IN := FALSE, PT := t);",
         "[Main] line 5: tf(): '<' not supported between instances of 'int' and 'str'", "tf : TOF; "},
        {"PulseWithATextPreset", GivenBackFault::block_failure, "tp(IN := TRUE, PT := t);",
         "[Main] line 5: tp(): '<' not supported between instances of 'int' and 'str'", "tp : TP; "},
        {"CounterWithATextPreset", GivenBackFault::block_failure, "cu(CU := TRUE, R := FALSE, PV := t);",
         "[Main] line 5: cu(): '>=' not supported between instances of 'int' and 'str'", "cu : CTU; "},
        {"CounterWithoutItsReset", GivenBackFault::block_failure, "cu(CU := TRUE, PV := j);",
         "[Main] line 5: cu(): update() missing 1 required positional argument: 'R'", "cu : CTU; "},
        {"DownCounterLoadedWithAText", GivenBackFault::block_failure, "cd(CD := FALSE, LD := TRUE, PV := t);",
         "[Main] line 5: cd(): '<=' not supported between instances of 'str' and 'int'", "cd : CTD; "},
        {"RisingEdgeWithAnUnknownInput", GivenBackFault::block_failure, "rt(CLK := TRUE, X := j);",
         "[Main] line 5: rt(): update() got an unexpected keyword argument 'X'", "rt : R_TRIG; "},
        {"FallingEdgeWithAnUnknownInput", GivenBackFault::block_failure, "ft(X := j);",
         "[Main] line 5: ft(): update() got an unexpected keyword argument 'X'", "ft : F_TRIG; "},
        {"PidWithATextMeasurement", GivenBackFault::block_failure, "pd(PV := t, SP := 1.0, Kp := 1.0);",
         "[Main] line 5: could not convert string to float: 'abcdefghij'", "pd : PID; "},
        {"PidWithoutItsGain", GivenBackFault::block_failure, "pd(PV := j, SP := 1.0);",
         "[Main] line 5: pd(): update() missing 1 required positional argument: 'Kp'", "pd : PID; "},
        {"SqlReadWithoutItsQuery", GivenBackFault::block_failure, "sr(Execute := FALSE, Conn := t);",
         "[Main] line 5: sr(): update() missing 1 required positional argument: 'Query'", "sr : SQL_READ; "},
        {"SqlWriteWithAnUnknownInput", GivenBackFault::block_failure, "sw(Execute := FALSE, Conn := t, Query := t, X := j);",
         "[Main] line 5: sw(): update() got an unexpected keyword argument 'X'", "sw : SQL_WRITE; "},
        // In a block's body, whose first fault ends it.
        {"TextForBoundInABlock", GivenBackFault::index_not_whole, "st(Stride := 1, Upto := sv);",
         "[Main] line 5: invalid literal for int() with base 10: ''", "st : Stepper; ", "",
         "FOR k := 1 TO Upto DO n := n + 1; END_FOR;"},
        {"ForStepZeroInABlock", GivenBackFault::for_step_zero, "st(Stride := z, Upto := '2');",
         "[Main] line 4: FOR step cannot be 0", "st : Stepper; ", "", "FOR k := 1 TO 2 BY Stride DO n := n + 1; END_FOR;"},
        {"NotAnInstanceInABlock", GivenBackFault::not_an_instance, "st(Stride := 1, Upto := '2');",
         "[Main] line 4: 'n' is not a function block instance", "st : Stepper; ", "", "n(IN := TRUE);"},
        {"UnknownRoutineInABlock", GivenBackFault::unknown_routine, "st(Stride := 1, Upto := '2');",
         "[Main] line 4: Unknown routine 'Nowhere'", "st : Stepper; ", "", "CALL Nowhere;"},
    };
    const std::vector<FloodedFault>& motion = motion_calls_leaving_out_an_input();
    rows.insert(rows.end(), motion.begin(), motion.end());
    return rows;
}

void PrintTo(const FloodedFault& f, std::ostream* os) { *os << f.name; }

class FaultFlood : public ::testing::TestWithParam<FloodedFault> {};

// The first scan makes one pass of the outer loop, in every tier beside the tree walker; the
// second makes 1000, 1,990,000 faults: each tier counts every one past the list, with the same
// first text, and none of them starts an unwinding.
TEST_P(FaultFlood, EveryTierCountsTwoMillionFaultsWithoutAThrow) {
    const FloodedFault& row = GetParam();
    testing::ManualClock clock;
    LogicEngine engine;
    TwinEngines twins(engine);
    const Json main = main_routine(std::string("VAR i : DINT; j : DINT; k : DINT := 20; n : DINT; lim : DINT; x : DINT; "
                                               "z : DINT; r : REAL; sv : STRING; arr : ARRAY[0..9] OF DINT; "
                                               "b : DINT := 9223372036854775807; t : STRING := 'abcdefghij'; "
                                               "ps : ARRAY[0..1] OF Pt; ") + row.declares + "END_VAR\n"
                                               "n := n + 1; IF n = 1 THEN lim := 1; ELSE lim := 1000; END_IF;\n"
                                               "FOR i := 1 TO lim DO\n"
                                               "FOR j := 1 TO 1990 DO\n" +
                                   row.statement + "\nEND_FOR;\nEND_FOR;");
    Json blocks = FBS;
    if (*row.block)
        blocks.push_back(testing::fb("Stepper", std::string("FUNCTION_BLOCK Stepper\nVAR_INPUT Stride : DINT; Upto : STRING; END_VAR\n"
                                                            "VAR k : DINT; n : DINT; END_VAR\n") +
                                                    row.block + "\nEND_FUNCTION_BLOCK"));
    const auto messages = twins.load(Json::array({main}), UDTS, blocks);
    if (*row.load_message) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages.front().find(row.load_message), std::string::npos) << messages.front();
    } else {
        ASSERT_TRUE(messages.empty()) << messages.front();
    }
    ASSERT_EQ(twins.native().machine_code_planned(), 1u);
    clock.advance_ms(10);
    twins.tick();
    const std::vector<std::string>& few = twins.walked().last_scan_faults();
    ASSERT_EQ(few.size(), MAX_RUN_FAULTS + 1);
    EXPECT_EQ(few.front(), row.first);
    EXPECT_EQ(twins.native().machine_code_routines(), 1u);
    clock.advance_ms(10);
    const std::string rest = "and " + std::to_string(1990000 - MAX_RUN_FAULTS) + " more faults not listed";
    for (const auto& [tags, e, tier] : {std::tuple{&twins.compiled_tags, &twins.compiled(), "interpreted"},
                                        std::tuple{&twins.native_tags, &twins.native(), "machine code"}}) {
        const std::size_t before = t_throws;
        tags->tick(*e);
        EXPECT_EQ(t_throws - before, 0u) << tier;
        const std::vector<std::string>& faults = e->last_scan_faults();
        ASSERT_EQ(faults.size(), MAX_RUN_FAULTS + 1) << tier;
        EXPECT_EQ(faults.front(), row.first) << tier;
        EXPECT_EQ(faults.back(), rest) << tier;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultFlood, ::testing::ValuesIn(flooded_faults()),
                         [](const ::testing::TestParamInfo<FloodedFault>& info) { return std::string(info.param.name); });

// Every kind of fault the statements give back has a flood of its own.
TEST(FaultFloodTable, EveryKindGivenBackHasARow) {
    const std::vector<FloodedFault> rows = flooded_faults();
    for (const GivenBackFault kind : given_back_faults())
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [kind](const FloodedFault& r) { return r.kind == kind; }))
            << "no flood for the kind numbered " << static_cast<int>(kind);
}

// Every built-in block type's failing call has a flood of its own; the motion blocks answer a
// failure in their Error and ErrorID outputs instead, and never fault (their rows fault on it).
TEST(FaultFloodTable, EveryBuiltInBlockHasARow) {
    const std::vector<FloodedFault> rows = flooded_faults();
    for (const FbTypeEntry& e : FB_TYPES) {
        const std::string declared = " : " + std::string(e.name) + "; ";
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const FloodedFault& r) {
            return r.kind == GivenBackFault::block_failure && std::string(r.declares).find(declared) != std::string::npos;
        })) << "no flood for a failing " << e.name;
    }
}

// Every library function has a flood of its failure, in every table the engine calls.
TEST(FaultFloodTable, EveryLibraryFunctionHasARow) {
    const std::vector<FloodedFault> rows = flooded_faults();
    std::vector<std::string_view> names;
    for (const FunctionEntry& e : STRING_FUNCS) names.push_back(e.name);
    for (const FunctionEntry& e : MATH_FUNCS) names.push_back(e.name);
    for (const FunctionEntry& e : DATETIME_FUNCS) names.push_back(e.name);
    for (const std::string_view name : names) {
        const std::string called = std::string(name) + "(";
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const FloodedFault& r) {
            return r.kind == GivenBackFault::function_failure && std::string(r.first).find("] line 5: " + called) != std::string::npos &&
                   std::string(r.statement).find(called) != std::string::npos;
        })) << "no flood for a failing " << name;
    }
}

// ---- A failing call is made once ----------------------------------------------------------------

// The flood table's failing library calls and motion block calls (a row for every function and
// every motion block, as the tables above require).
std::vector<FloodedFault> failing_calls() {
    std::vector<FloodedFault> rows;
    for (const FloodedFault& r : flooded_faults())
        if (r.kind == GivenBackFault::function_failure ||
            (r.kind == GivenBackFault::block_failure && std::string(r.declares).find(" : MC_") != std::string::npos))
            rows.push_back(r);
    return rows;
}

class FailingCallOnce : public ::testing::TestWithParam<FloodedFault> {};

// The failing statement runs four times a scan (once alone, three times in a loop): every tier
// makes the failing call four times, never again to report it, on the first scan and on the next.
// The failure is told, not thrown: a motion block's in every tier, a function's in every tier that
// gives faults back (the tree walker throws what it meets).
TEST_P(FailingCallOnce, EveryTierMakesAFailingCallOnceAPass) {
    const FloodedFault& row = GetParam();
    const bool motion = row.kind == GivenBackFault::block_failure;
    testing::ManualClock clock;
    LogicEngine engine;
    TwinEngines twins(engine);
    const Json main = main_routine(std::string("VAR i : DINT; j : DINT; k : DINT := 20; n : DINT; lim : DINT; x : DINT; "
                                               "z : DINT; r : REAL; sv : STRING; arr : ARRAY[0..9] OF DINT; "
                                               "b : DINT := 9223372036854775807; t : STRING := 'abcdefghij'; "
                                               "ps : ARRAY[0..1] OF Pt; ") + row.declares + "END_VAR\n"
                                               "j := 1;\n" + row.statement + "\n"
                                               "FOR j := 1 TO 3 DO\n" + row.statement + "\nEND_FOR;");
    const auto messages = twins.load(Json::array({main}), UDTS, FBS);
    ASSERT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(twins.native().machine_code_planned(), 1u);
    for (int scan = 1; scan <= 2; ++scan) {
        clock.advance_ms(10);
        for (const auto& [tags, e, tier] : {std::tuple{&twins.walked_tags, &twins.walked(), "tree walker"},
                                            std::tuple{&twins.compiled_tags, &twins.compiled(), "interpreted"},
                                            std::tuple{&twins.native_tags, &twins.native(), "machine code"},
                                            std::tuple{&twins.quick_tags, &twins.quick(), "quick machine code"}}) {
            const std::uint64_t before = library_failures_counted(), thrown = library_failures_thrown();
            tags->tick(*e);
            EXPECT_EQ(library_failures_counted() - before, 4u) << tier << ", scan " << scan;
            if (motion || e != &twins.walked()) {
                EXPECT_EQ(library_failures_thrown() - thrown, 0u) << tier << ", scan " << scan;
            }
            ASSERT_FALSE(e->last_scan_faults().empty()) << tier;
            EXPECT_EQ(e->last_scan_faults().front(), std::string(row.first).replace(12, 1, "3")) << tier;
        }
        EXPECT_EQ(twins.native().machine_code_routines(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingCallOnce, ::testing::ValuesIn(failing_calls()),
                         [](const ::testing::TestParamInfo<FloodedFault>& info) { return std::string(info.param.name); });

// A user block whose body fails after counting its own calls: each call runs the body once in
// every tier, whatever way the body fails (given back, or thrown by a library call).
TEST(FailingCallOnce, AUserBlockWhoseBodyFailsRunsItOnceACall) {
    struct Row {
        const char* name;
        const char* failing;  // the body's failing statement
    };
    for (const Row& row : {Row{"DivisionByZero", "q := q / Zero;"}, Row{"FailingFunction", "q := q + STRING_TO_INT(Word);"},
                           Row{"FailingTextFunction", "w := REAL_TO_STRING_FIX(1.0E20 + q, 15);"},
                           Row{"FailingMotionBlock", "mb(Axis := q, Enable := TRUE); IF mb.Error THEN q := q / Zero; END_IF;"}}) {
        SCOPED_TRACE(row.name);
        testing::ManualClock clock;
        LogicEngine engine;
        TwinEngines twins(engine);
        const Json main = main_routine("VAR j : DINT; seen : DINT; cb : Counted; END_VAR\n"
                                       "cb(Zero := 0, Word := 'x1');\n"
                                       "FOR j := 1 TO 3 DO cb(Zero := 0, Word := 'x2'); END_FOR;\n"
                                       "seen := cb.calls;");
        Json blocks = FBS;
        blocks.push_back(testing::fb("Counted", std::string("FUNCTION_BLOCK Counted\nVAR_INPUT Zero : DINT; Word : STRING; END_VAR\n"
                                                            "VAR calls : DINT; q : DINT; w : STRING; mb : MC_Power; END_VAR\n"
                                                            "calls := calls + 1;\n") +
                                                row.failing + "\nEND_FUNCTION_BLOCK"));
        const auto messages = twins.load(Json::array({main}), UDTS, blocks);
        ASSERT_TRUE(messages.empty()) << messages.front();
        for (int scan = 1; scan <= 2; ++scan) {
            clock.advance_ms(10);
            for (const auto& [tags, e, tier] : {std::tuple{&twins.walked_tags, &twins.walked(), "tree walker"},
                                                std::tuple{&twins.compiled_tags, &twins.compiled(), "interpreted"},
                                                std::tuple{&twins.native_tags, &twins.native(), "machine code"},
                                                std::tuple{&twins.quick_tags, &twins.quick(), "quick machine code"}}) {
                tags->tick(*e);
                ASSERT_EQ(e->last_scan_faults().size(), 4u) << tier;
                EXPECT_EQ(e->snapshot().at("seen").as_int(), 4 * scan) << tier;
            }
        }
    }
}

// ---- A failing statement's operands are evaluated once -------------------------------------------

// The counts below are the tests' own operator new's: a memory checker that replaces it counts
// nothing.
#define SKIP_WITHOUT_OUR_OPERATOR_NEW()                                                            \
    do {                                                                                           \
        const long probe = testing::allocations_made();                                            \
        std::vector<char>* v = new std::vector<char>(64);                                          \
        delete v;                                                                                  \
        if (testing::allocations_made() == probe) GTEST_SKIP() << "operator new is not ours here"; \
    } while (false)

// `statement` with each of the words `j`, `z` and `t` read through an expression that allocates once
// where it is evaluated (a text past the short ones) and gives the same value: what the tests'
// own operator new counts, as ST sees none of it.
std::string counted_reads(const std::string& statement) {
    std::string out;
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    bool quoted = false;
    for (std::size_t i = 0; i < statement.size(); ++i) {
        const char c = statement[i];
        if (c == '\'') quoted = !quoted;
        const bool alone = !quoted && (i == 0 || !word(statement[i - 1])) && (i + 1 == statement.size() || !word(statement[i + 1]));
        if (alone && (c == 'j' || c == 'z')) out += std::string("(") + c + " + 0 * LEN(CONCAT(pad, pad)))";
        else if (alone && c == 't') out += "RIGHT(CONCAT(pad, t), 10)";
        else out += c;
    }
    return out;
}

// Allocations a pass of `statement` makes in each tier, the pass run kk times a scan and kk
// grown by 100 a scan: the difference of two scans past the listed faults, a hundred passes.
struct PassCounts {
    long walked = 0, interpreted = 0, native = 0, quick = 0;
    // Each tier's variables and faults after its last scan, in that order.
    std::string outcome[4];
};

// A value as repr writes it (its kind too), an instance by its members, internal ones and
// nested instances' too.
void outcome_into(std::string& out, const StValue& value) {
    if (!value.is_fb()) {
        out += repr(value);
        return;
    }
    const FbInstance& fb = value.as_fb();
    out += std::string(fb.type_name()) + "{";
    for (std::size_t k = 0; k < fb.member_count(); ++k) {
        out += std::string(fb.member_name(k)) + "=";
        outcome_into(out, fb.member(k));
        out += k + 1 < fb.member_count() ? ", " : "";
    }
    out += "}";
}

// A tier's variables (block instances by their members) and the faults of its last scan.
std::string outcome_of(const LogicEngine& e) {
    std::string out;
    for (const auto& [name, value] : e.snapshot()) {
        out += name + "=";
        outcome_into(out, value);
        out += "; ";
    }
    for (const std::string& fault : e.last_scan_faults()) out += "\n" + fault;
    return out;
}
// `load_message`: what the load says of the declarations, when anything.
PassCounts allocations_a_pass(const std::string& declares, const std::string& statement, const std::string& load_message = "") {
    testing::ManualClock clock;
    LogicEngine engine;
    TwinEngines twins(engine);
    const Json main = main_routine(std::string("VAR i : DINT; j : DINT; k : DINT := 20; n : DINT; kk : DINT; x : DINT; y : DINT; "
                                               "z : DINT; r : REAL; s : STRING; sv : STRING; pp : DINT; "
                                               "b : DINT := 9223372036854775807; t : STRING := 'abcdefghij'; "
                                               "t2 : STRING := '3.0'; pad : STRING := '012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789'; "
                                               "arr : ARRAY[0..9] OF DINT; ps : ARRAY[0..1] OF Pt; ") +
                                   declares + "END_VAR\n"
                                   "kk := kk + 100;\n"
                                   "FOR j := 1 TO kk DO\n" + statement + "\nEND_FOR;");
    const auto messages = twins.load(Json::array({main}), UDTS, FBS);
    if (load_message.empty()) {
        EXPECT_TRUE(messages.empty()) << messages.front();
    } else {
        EXPECT_EQ(messages, std::vector<std::string>{load_message});
    }
    EXPECT_EQ(twins.native().machine_code_planned(), 1u);
    PassCounts counts;
    const std::tuple<testing::TagStore*, LogicEngine*, long*> tiers[] = {
        {&twins.walked_tags, &twins.walked(), &counts.walked},
        {&twins.compiled_tags, &twins.compiled(), &counts.interpreted},
        {&twins.native_tags, &twins.native(), &counts.native},
        {&twins.quick_tags, &twins.quick(), &counts.quick}};
    long scans[4][3] = {};
    for (int scan = 0; scan < 3; ++scan) {
        clock.advance_ms(10);  // each tier's scan at the same reading: a timer's state the same in all
        for (std::size_t k = 0; k < 4; ++k) {
            const auto& [tags, e, count] = tiers[k];
            const long before = testing::allocations_made();
            tags->tick(*e);
            scans[k][scan] = testing::allocations_made() - before;
        }
    }
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& [tags, e, count] = tiers[k];
        counts.outcome[k] = outcome_of(*e);
        *count = scans[k][2] - scans[k][1];
        if (k != 0) {
            EXPECT_EQ((*count) % 100, 0) << "not the same every pass: " << *count;
        }
        *count /= 100;
    }
    EXPECT_EQ(twins.native().machine_code_routines(), 1u);
    EXPECT_EQ(twins.quick().machine_code_routines(), 1u);
    return counts;
}

// Every library function the engine lists, failing in its flood row's statement with its
// arguments read through counted expressions: each tier evaluates them once a pass, as the
// interpreter does, never again to record the failure.
TEST(FailingCallOnce, EveryLibraryFunctionsArgumentsAreEvaluatedOnceAPass) {
    SKIP_WITHOUT_OUR_OPERATOR_NEW();
    std::vector<std::string_view> names;
    for (const FunctionEntry& e : STRING_FUNCS) names.push_back(e.name);
    for (const FunctionEntry& e : MATH_FUNCS) names.push_back(e.name);
    for (const FunctionEntry& e : DATETIME_FUNCS) names.push_back(e.name);
    const std::vector<FloodedFault> rows = flooded_faults();
    for (const std::string_view name : names) {
        const std::string called = std::string(name) + "(";
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const FloodedFault& r) {
            return r.kind == GivenBackFault::function_failure && std::string(r.first).find("] line 5: " + called) != std::string::npos;
        });
        ASSERT_NE(row, rows.end()) << "no failing call of " << name;
        const std::string statement = counted_reads(row->statement);
        if (statement == row->statement) continue;  // no argument to evaluate (CONCAT())
        SCOPED_TRACE(std::string(name) + ": " + statement);
        const PassCounts c = allocations_a_pass(row->declares, statement);
        EXPECT_GE(c.interpreted, 1) << "the counted expressions are not seen";
        EXPECT_EQ(c.native, c.interpreted);
        EXPECT_EQ(c.quick, c.interpreted);
    }
}

// The forms the machine code makes of a call, failing and beside a twin that succeeds, in each
// place a call is evaluated, and the operators whose divisor is zero: each tier evaluates the
// argument (STRING_TO_REAL over a counted text) once a pass.
TEST(FailingCallOnce, ACallsArgumentIsEvaluatedOnceAPassInEveryForm) {
    SKIP_WITHOUT_OUR_OPERATOR_NEW();
    const std::string u = "STRING_TO_REAL(RIGHT(CONCAT(pad, t2), 3))";
    const auto with_u = [&](std::string text) {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, u);
        return text;
    };
    struct Row {
        const char* name;
        const char* failing;
        const char* succeeding;
    };
    for (const Row& row : {
             Row{"TextOfAReal", "s := REAL_TO_STRING_FIX(@ * 1.0E25, 9);", "s := REAL_TO_STRING_FIX(@, 9);"},
             Row{"RealForm", "r := SQRT(-@);", "r := SQRT(@);"},
             Row{"RealFormLn", "r := LN(-@);", "r := LN(@);"},
             Row{"RealFormAsin", "r := ASIN(@ + 5.0);", "r := ASIN(@ - 3.0);"},
             Row{"RealPairForm", "r := EXPT(-@, 0.5);", "r := EXPT(@, 0.5);"},
             Row{"TextFunction", "s := MID(pp, 1, TRUNC(@));", "s := MID(t, 1, TRUNC(@));"},
             Row{"TextArgument", "x := STRING_TO_DINT(CONCAT('x', REAL_TO_STRING(@)));",
                 "x := STRING_TO_DINT(REAL_TO_STRING(@));"},
             Row{"NumberOfAText", "x := LEN(@);", "x := LEN(REAL_TO_STRING(@));"},
             Row{"Condition", "IF SQRT(-@) > 1.0 THEN x := 1; END_IF;", "IF SQRT(@) > 1.0 THEN x := 1; END_IF;"},
             Row{"Selector", "CASE TRUNC(SQRT(-@)) OF 1: x := 1; END_CASE;", "CASE TRUNC(SQRT(@)) OF 1: x := 1; END_CASE;"},
             Row{"ElementStore", "arr[1] := TRUNC(SQRT(-@));", "arr[1] := TRUNC(SQRT(@));"},
             Row{"Division", "y := TRUNC(@) / (z - z);", "r := TRUNC(@) / (z - z + 1);"},
             // x comes to hold the quotient, a REAL, in the first pass, though declared DINT.
             Row{"DivisionIntoAnInteger", "x := TRUNC(@) / (x - x);", "x := TRUNC(@) / (x - x + 1);"},
             Row{"DivisionOfReals", "r := @ / (z - z);", "r := @ / (z - z + 2);"},
             Row{"Remainder", "y := TRUNC(@) MOD (z - z);", "y := TRUNC(@) MOD (z - z + 2);"},
             Row{"DivisionInACondition", "IF TRUNC(@) / z > 1.0 THEN x := 1; END_IF;",
                 "IF TRUNC(@) / (z + 1) > 1.0 THEN x := 1; END_IF;"},
         }) {
        for (const auto& [way, statement] : {std::pair{"failing", row.failing}, std::pair{"succeeding", row.succeeding}}) {
            SCOPED_TRACE(std::string(row.name) + " " + way);
            const PassCounts c = allocations_a_pass("", with_u(statement));
            EXPECT_GE(c.interpreted, 1) << "the counted text is not seen";
            EXPECT_EQ(c.native, c.interpreted);
            EXPECT_EQ(c.quick, c.interpreted);
        }
    }
}

// Every place the machine code refuses a value after a library call of the same evaluation (an
// operator it does not work out, a variable, element or member of another kind than declared, a
// target of another kind), each after a call over a counted text: every tier makes the call once
// a pass, as the interpreter does, and ends with the tree walker's variables (their kinds too),
// fault texts and lines. The lowering settles each by the interpreter's own rule from the values
// it has (an operator), or checks before the call what no call changes (a variable's kind), or
// takes what is held (an element or member, whose place may depend on the call).
TEST(FailingCallOnce, ACallIsMadeOnceWhereTheCodeRefusesAfterIt) {
    SKIP_WITHOUT_OUR_OPERATOR_NEW();
    const std::string u = "STRING_TO_REAL(RIGHT(CONCAT(pad, t2), 3))";  // 3.0, counted
    struct Row {
        const char* name;
        const char* declares;
        const char* statements;
    };
    const char* const wide = "big : DINT := 9007199254740990; q : BOOL; rk : REAL; ";
    for (const Row& row : {
             // binop: + - * past 64 bits, the left operand known to be an integer or read after the call
             Row{"SumPast64Bits", "", "x := TRUNC(@) + b;"},
             Row{"SumPast64BitsOfAKnownInteger", "", "x := b + TRUNC(@);"},
             Row{"DifferencePast64Bits", "", "x := -b - TRUNC(@) - 3;"},
             Row{"ProductPast64Bits", "", "x := TRUNC(@) * b;"},
             Row{"SumPast64BitsInACondition", "", "IF TRUNC(@) + b > 0 THEN x := 1; END_IF;"},
             Row{"SumPast64BitsInAnElsif", "", "IF j < 0 THEN x := 2; ELSIF b + TRUNC(@) > 0 THEN x := 1; END_IF;"},
             Row{"SumPast64BitsIntoAnElement", "", "arr[2] := TRUNC(@) + b;"},
             Row{"SumPast64BitsIntoABlockInput", "pm : Pump; ", "pm(Start := TRUE, Speed := TRUNC(@) + b);"},
             // expr: NEG of the most negative integer
             Row{"NegationPast64Bits", "", "x := -(TRUNC(@) - 4 - b);"},
             // binop: / of integers past 2^53, divided exactly
             Row{"QuotientPast2To53", wide, "r := (TRUNC(@) + big) / 3;"},
             Row{"QuotientPast2To53InACondition", wide, "IF (big + TRUNC(@)) / 3 = 3002399751580331.0 THEN x := 1; END_IF;"},
             // binop: an integer past 2^53 compared with a real, exactly
             Row{"ComparisonPast2To53", wide, "q := TRUNC(@) + big > 9007199254740992.0;"},
             Row{"ComparisonPast2To53OfAReal", wide, "q := @ * 3002399751580330.0 < TRUNC(@) + big;"},
             // call_function's picks: MIN, MAX and LIMIT compare as the comparisons do
             Row{"MaxPast2To53", wide, "r := MAX(TRUNC(@) + big, 1.5);"},
             Row{"LimitPast2To53", wide, "r := LIMIT(0.5, TRUNC(@) + big, 9007199254740992.0);"},
             // binop: AND, OR and XOR refuse a real
             Row{"AndOfAReal", "", "x := 1 AND @;"},
             Row{"XorOfAReal", "", "x := TRUNC(@) XOR @;"},
             // step_address: an index past the array's bounds or no integer, after the call or of it
             Row{"IndexPastTheBounds", "", "x := arr[TRUNC(@) + 20];"},
             Row{"IndexBelowTheBounds", "", "x := b + arr[TRUNC(@) - 10];"},
             Row{"IndexOfAReal", "", "x := arr[@] + 1;"},
             Row{"IndexOfARealPastEveryInteger", "", "x := arr[@ * 1.0E19];"},
             Row{"IndexOfAText", "", "x := arr[RIGHT(CONCAT(pad, t2), 1)];"},
             Row{"IndexInsideAnIndex", "", "x := arr[arr[TRUNC(@)] + 20];"},
             Row{"MemberOfAnElementPastTheBounds", "", "y := TRUNC(@) + ps[k].X;"},
             Row{"InputElementPastTheBounds", "END_VAR VAR_INPUT vi : ARRAY[0..3] OF DINT; ", "y := TRUNC(@) + vi[k + 20];"},
             Row{"InOutElementPastTheBounds", "END_VAR VAR_IN_OUT vo : ARRAY[0..3] OF DINT; ", "y := TRUNC(@) + vo[k + 20];"},
             Row{"StoreIndexedByTheCallPastTheBounds", "", "arr[TRUNC(@) + 20] := 1;"},
             Row{"StoreOfTheCallPastTheBounds", "", "arr[k + 20] := TRUNC(@);"},
             // bound: a FOR bound of a real, converted as the loop converts it
             Row{"ForBoundOfAReal", "", "FOR i := 1 TO @ DO x := x + i; END_FOR;"},
             Row{"ForBoundOfARealPastEveryInteger", "", "FOR i := 1 TO @ * 1.0E19 DO x := x + i; END_FOR;"},
             Row{"ForBoundOfAText", "", "FOR i := 1 TO RIGHT(CONCAT(pad, t2), 1) DO x := x + i; END_FOR;"},
             // read_slot: a variable of another kind than declared, read after the call
             Row{"RealVariableHoldingAnInteger", wide, "rk := TRUNC(@); r := @ + rk;"},
             Row{"IntegerVariableHoldingAReal", "", "x := TRUNC(@) / 2; y := TRUNC(@) + x;"},
             Row{"IntegerVariableHoldingAText", "", "x := CONCAT(t, ''); y := TRUNC(@) + x;"},
             Row{"TextVariableHoldingANumber", "", "sv := TRUNC(@); s := CONCAT(RIGHT(CONCAT(pad, t2), 1), sv);"},
             // scalar_at: an element or a member of another kind than declared, read after the call
             Row{"ElementHoldingAReal", "", "arr[2] := TRUNC(@) / 2; y := TRUNC(@) + arr[2];"},
             Row{"ElementIndexedByTheCallHoldingAReal", "", "arr[3] := TRUNC(@) / 2; y := arr[TRUNC(@)] + 1;"},
             Row{"MemberHoldingAReal", "", "ps[1].X := TRUNC(@) / 2; y := TRUNC(@) + ps[1].X;"},
             Row{"RealMemberHoldingAnInteger", "", "ps[1].Y := TRUNC(@); r := @ + ps[1].Y;"},
             // member_read: a block's member (an INT output given a REAL by the body)
             Row{"BlockMemberHoldingAReal", "pm : Pump; ", "pm(Start := TRUE, Speed := @ / 2.0); y := TRUNC(@) + pm.Out1;"},
             // assign and store_ref: a target of another kind than declared, for a value of the
             // declared kind and for one whose kind the call tells
             Row{"RealTargetHoldingAnInteger", wide, "rk := TRUNC(@); rk := @ / 2.0;"},
             Row{"TargetHoldingAReal", "", "x := TRUNC(@) / 2; x := TRUNC(@) + 1;"},
             Row{"TextTargetHoldingAnArray", "", "sv := arr; sv := CONCAT(pad, t);"},
             Row{"RealElementTargetHoldingAnInteger", "ra : ARRAY[0..3] OF REAL; ", "ra[1] := TRUNC(@); ra[1] := @ / 2.0;"},
             Row{"ElementTargetHoldingAReal", "", "arr[3] := TRUNC(@) / 2; arr[3] := TRUNC(@) + 1;"},
         }) {
        std::string statements = row.statements;
        for (std::size_t at; (at = statements.find('@')) != std::string::npos;) statements.replace(at, 1, u);
        SCOPED_TRACE(std::string(row.name) + ": " + row.statements);
        const PassCounts c = allocations_a_pass(row.declares, statements);
        EXPECT_GE(c.interpreted, 1) << "the counted text is not seen";
        EXPECT_EQ(c.native, c.interpreted);
        EXPECT_EQ(c.quick, c.interpreted);
        for (int tier = 1; tier < 4; ++tier) EXPECT_EQ(c.outcome[tier], c.outcome[0]) << "tier " << tier;
    }
}

// Every operator the machine code can refuse after a call (each that its helper works out, as the
// engine lists them) refused after a counted call: made once a pass in every tier, with the tree
// walker's variables and faults. An operator added to the list without a row here fails.
TEST(FailingCallOnce, EveryOperatorRefusedAfterACallMakesTheCallOnce) {
    SKIP_WITHOUT_OUR_OPERATOR_NEW();
    const std::string u = "STRING_TO_REAL(RIGHT(CONCAT(pad, t2), 3))";  // 3.0, counted
    const char* const wide = "big : DINT := 9007199254740990; q : BOOL; ";
    // An integer past 2^53 against the real nearest to it: equal as doubles, not as numbers.
    const std::map<NativeOperator, const char*> rows{
        {NativeOperator::Add, "x := TRUNC(@) + b;"},
        {NativeOperator::Sub, "x := -b - TRUNC(@);"},
        {NativeOperator::Mul, "x := TRUNC(@) * b;"},
        {NativeOperator::Div, "r := (TRUNC(@) + big) / 3;"},
        {NativeOperator::Eq, "q := TRUNC(@) + big = 9007199254740992.0;"},
        {NativeOperator::Ne, "q := TRUNC(@) + big <> 9007199254740992.0;"},
        {NativeOperator::Lt, "q := 9007199254740992.0 < TRUNC(@) + big;"},
        {NativeOperator::Gt, "q := TRUNC(@) + big > 9007199254740992.0;"},
        {NativeOperator::Le, "q := TRUNC(@) + big <= 9007199254740992.0;"},
        {NativeOperator::Ge, "q := 9007199254740992.0 >= TRUNC(@) + big;"},
        {NativeOperator::And, "x := 1 AND @;"},
        {NativeOperator::Or, "x := TRUNC(@) OR @;"},
        {NativeOperator::Xor, "x := TRUNC(@) XOR @;"},
        {NativeOperator::Neg, "x := -(TRUNC(@) - 4 - b);"},
    };
    for (int op = 0; op <= static_cast<int>(NativeOperator::Neg); ++op) {
        const auto row = rows.find(static_cast<NativeOperator>(op));
        ASSERT_NE(row, rows.end()) << "no row for the operator numbered " << op;
        std::string statement = row->second;
        for (std::size_t at; (at = statement.find('@')) != std::string::npos;) statement.replace(at, 1, u);
        SCOPED_TRACE(row->second);
        const PassCounts c = allocations_a_pass(wide, statement);
        EXPECT_GE(c.interpreted, 1) << "the counted text is not seen";
        EXPECT_EQ(c.native, c.interpreted);
        EXPECT_EQ(c.quick, c.interpreted);
        for (int tier = 1; tier < 4; ++tier) EXPECT_EQ(c.outcome[tier], c.outcome[0]) << "tier " << tier;
    }
}

// ---- A block's inputs are evaluated once ----------------------------------------------------------

// Every input of a built-in block, as the block lists them: in its order where it binds them so,
// else by the list it takes them by name from. Empty for a block none of these lists.
std::vector<std::string_view> inputs_of(const FbTypeEntry& type) {
    const std::span<const std::string_view> ordered = type.make()->ordered_inputs();
    if (!ordered.empty()) return {ordered.begin(), ordered.end()};
    for (const MotionFbInputs& m : MOTION_FB_INPUTS)
        if (m.type == type.name) return {m.inputs.begin(), m.inputs.end()};
    if (type.name == PID::TYPE) return {PID::INPUTS.begin(), PID::INPUTS.end()};
    if (type.name == SQL_READ::TYPE) return {SQL_READ::INPUTS.begin(), SQL_READ::INPUTS.end()};
    if (type.name == SQL_WRITE::TYPE) return {SQL_WRITE::INPUTS.begin(), SQL_WRITE::INPUTS.end()};
    return {};
}

// What an input is given: the counted call (`@`) in an expression of the input's kind, or a
// plain value of that kind. A truth stays TRUE: a block that makes a text at an edge (an SQL
// block's error) would make the passes' counts differ.
std::string input_value(std::string_view input, bool counted) {
    static const std::set<std::string_view> truths{"IN", "CU", "R", "CD", "LD", "CLK", "Enable", "Execute", "Auto", "Reset"};
    if (truths.count(input)) return counted ? "@ > 1.0" : "j > 0";
    if (input == "Conn" || input == "Query") return counted ? "RIGHT(CONCAT(pad, t2), 3)" : "t";
    if (input == "Axis" || input == "Dest") return counted ? "TRUNC(@)" : "x";
    if (input == "PT" || input == "PV") return counted ? "TRUNC(@) * j" : "j";
    return counted ? "@ * j" : "j";
}

struct BlockInputCall {
    std::string name;
    std::string statement;  // over `blk`
};

// The calls of a block whose input `k` is the counted one: with the inputs that come first beside
// it (a call the block takes), with the first of those left out (one a block that needs every
// input refuses), and with an input no block has. At most four inputs: the machine code makes the
// call itself.
std::vector<BlockInputCall> input_calls(std::span<const std::string_view> inputs) {
    std::vector<BlockInputCall> calls;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        std::vector<std::string_view> others;
        for (std::size_t o = 0; o < inputs.size() && others.size() < 3; ++o)
            if (o != k) others.push_back(inputs[o]);
        const auto call = [&](std::span<const std::string_view> with, const char* extra) {
            std::string text = "blk(" + std::string(inputs[k]) + " := " + input_value(inputs[k], true);
            for (const std::string_view o : with) text += ", " + std::string(o) + " := " + input_value(o, false);
            return text + extra + ");";
        };
        const std::string named(inputs[k]);
        calls.push_back({named, call(others, "")});
        if (!others.empty()) calls.push_back({named + " without " + std::string(others[0]), call(std::span(others).subspan(1), "")});
        const std::size_t room = std::min<std::size_t>(others.size(), 2);
        calls.push_back({named + " with an unknown input", call(std::span(others).first(room), ", Nope := j")});
    }
    return calls;
}

// Every input of the block given a counted call, in every way a call names them: each tier
// evaluates it as often as the interpreter does, once a pass, whether the block takes the call, refuses it
// (an input missing or unknown) or takes its inputs by name, and ends with the tree walker's
// outputs, state and faults.
void expect_each_input_evaluated_once(const std::string& type, std::span<const std::string_view> inputs) {
    const std::string u = "STRING_TO_REAL(RIGHT(CONCAT(pad, t2), 3))";  // 3.0, counted
    for (const BlockInputCall& c : input_calls(inputs)) {
        std::string statement = c.statement;
        for (std::size_t at; (at = statement.find('@')) != std::string::npos;) statement.replace(at, 1, u);
        SCOPED_TRACE(type + ", " + c.name + ": " + statement);
        const PassCounts n = allocations_a_pass("blk : " + type + "; ", statement);
        EXPECT_GE(n.interpreted, 1) << "the counted text is not seen";
        EXPECT_EQ(n.native, n.interpreted);
        EXPECT_EQ(n.quick, n.interpreted);
        for (int tier = 1; tier < 4; ++tier) EXPECT_EQ(n.outcome[tier], n.outcome[0]) << "tier " << tier;
    }
}

// Every block type of the registry, by its name.
std::vector<std::string> registry_names() {
    std::vector<std::string> names;
    for (const FbTypeEntry& e : FB_TYPES) names.emplace_back(e.name);
    return names;
}

class BlockInputsOnce : public ::testing::TestWithParam<std::string> {};

TEST_P(BlockInputsOnce, EveryInputOfTheBlockIsEvaluatedOnceAPassInEveryTier) {
    SKIP_WITHOUT_OUR_OPERATOR_NEW();
    const FbTypeEntry* type = find_fb_type(GetParam());
    ASSERT_NE(type, nullptr);
    const std::vector<std::string_view> inputs = inputs_of(*type);
    ASSERT_FALSE(inputs.empty()) << "no input list for " << GetParam();
    expect_each_input_evaluated_once(GetParam(), inputs);
}

INSTANTIATE_TEST_SUITE_P(Registry, BlockInputsOnce, ::testing::ValuesIn(registry_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A user block's inputs, the same ways (an input missing or unknown refused by the block).
TEST(BlockInputsOnce, EveryInputOfAUserBlockIsEvaluatedOnceAPassInEveryTier) {
    SKIP_WITHOUT_OUR_OPERATOR_NEW();
    const std::string_view pump[] = {"Start", "Speed"};
    expect_each_input_evaluated_once("Pump", pump);
}

// A call of a variable that holds no instance faults before it evaluates an input: the interpreter
// evaluates none, and no tier evaluates one, whatever the input would have done (here a counted
// call that overflows after it) and whether the load knew the variable's type.
TEST(BlockInputsOnce, ACallOfNoInstanceEvaluatesNoInput) {
    SKIP_WITHOUT_OUR_OPERATOR_NEW();
    const std::string u = "STRING_TO_REAL(RIGHT(CONCAT(pad, t2), 3))";  // 3.0, counted
    struct Row {
        const char* name;
        const char* declares;
        const char* statement;
        const char* load_message = "";
    };
    for (const Row& row : {
             Row{"AnInstanceOfATypeTheLibraryLacks", "cud : CTUD; ", "cud(CU := TRUE, PV := TRUNC(@) + b);",
                 "variable 'cud': Unknown type 'CTUD'"},
             Row{"AnInstanceOfAnUnknownBlock", "nb : NoBlock; ", "nb(IN := @ > 1.0);", "variable 'nb': Unknown type 'NoBlock'"},
             Row{"AnUndeclaredName", "", "nosuch(CU := TRUE, PV := TRUNC(@));"},
             Row{"AnInteger", "", "x(CU := TRUE, PV := TRUNC(@) + b);"},
             Row{"AnIntegerGivenADivisionByZero", "", "x(CU := TRUE, PV := TRUNC(@) / (j - j));"},
             Row{"AnIntegerWithAllACountersInputs", "", "x(CU := @ > 1.0, R := FALSE, PV := 3);"},
             Row{"ACounterVariableGivenANumber", "ct : CTU; ", "ct := 5; ct(CU := TRUE, R := FALSE, PV := TRUNC(@));"},
             Row{"AUserBlockVariableGivenANumber", "pm : Pump; ", "pm := 5; pm(Start := TRUE, Speed := TRUNC(@) + b);"},
         }) {
        std::string statement = row.statement;
        for (std::size_t at; (at = statement.find('@')) != std::string::npos;) statement.replace(at, 1, u);
        SCOPED_TRACE(std::string(row.name) + ": " + statement);
        const PassCounts c = allocations_a_pass(row.declares, statement, row.load_message);
        EXPECT_EQ(c.interpreted, 0) << "the interpreter evaluated an input";
        EXPECT_EQ(c.native, c.interpreted);
        EXPECT_EQ(c.quick, c.interpreted);
        for (int tier = 1; tier < 4; ++tier) EXPECT_EQ(c.outcome[tier], c.outcome[0]) << "tier " << tier;
    }
}

// ---- Arrays of block instances -------------------------------------------------------------------

// Each element of an array of blocks is an instance of its own, called as ons[k](...): built-in
// and user blocks, in Main and inside a block's body, and each way such a call fails (an index
// out of bounds or of another kind, an element that is no instance, a failure inside the
// element's block), in every tier alike, scan by scan, with the outputs and faults they must
// have.
TEST(ArraysOfBlockInstances, EachElementIsCalledAsAnInstanceOfItsOwn) {
    testing::ManualClock clock;
    LogicEngine engine;
    TwinEngines twins(engine);
    const Json main = main_routine(
        "VAR ons : ARRAY[1..3] OF TON; cs : ARRAY[0..1] OF CTU; ps : ARRAY[1..2] OF Pump; gs : ARRAY[1..2] OF Gang; "
        "arr : ARRAY[1..2] OF INT; k : DINT; n : DINT; q : BOOL; et : DINT; c : DINT; y : DINT; g : DINT; END_VAR\n"
        "n := n + 1;\n"
        "FOR k := 1 TO 3 DO ons[k](IN := n >= k, PT := T#20ms); END_FOR;\n"
        "q := ons[1].Q AND NOT ons[3].Q; et := ons[1].ET * 10000 + ons[2].ET * 100 + ons[3].ET;\n"
        "cs[n MOD 2](CU := n MOD 4 < 2, R := n = 6, PV := 3); c := cs[0].CV * 10 + cs[1].CV;\n"
        "ps[n MOD 2 + 1](Start := TRUE, Speed := n); y := ps[1].Out1 * 100 + ps[2].Out1;\n"
        "gs[2](Which := n MOD 3 + 1); g := gs[2].Total * 100 + gs[1].Total;\n"
        "IF n = 2 THEN ons[k + 1](IN := TRUE, PT := T#2s); END_IF;\n"
        "IF n = 3 THEN ons[n - 3](IN := TRUE, PT := T#2s); END_IF;\n"
        "IF n = 4 THEN arr[1](IN := TRUE); END_IF;\n"
        "IF n = 5 THEN ons['one'](IN := TRUE, PT := T#2s); END_IF;\n"
        "IF n = 6 THEN ps[2](Start := TRUE, Speed := 99); END_IF;\n"
        "IF n = 7 THEN ons[2](IN := TRUE, PT := 'soon'); END_IF;\n"
        "IF n = 8 THEN gs[1](Which := 5); END_IF;\n"
        "IF n = 9 THEN nothere[1](IN := TRUE); END_IF;");
    Json blocks = FBS;
    blocks.push_back(testing::fb("Gang", "FUNCTION_BLOCK Gang\nVAR_INPUT Which : DINT; END_VAR\n"
                                         "VAR_OUTPUT Total : DINT; END_VAR\n"
                                         "VAR cs : ARRAY[1..3] OF CTU; i : DINT; END_VAR\n"
                                         "cs[Which](CU := TRUE, R := FALSE, PV := 100); cs[Which](CU := FALSE, R := FALSE, PV := 100);\n"
                                         "Total := 0; FOR i := 1 TO 3 DO Total := Total + cs[i].CV * i; END_FOR;\n"
                                         "END_FUNCTION_BLOCK"));
    const auto messages = twins.load(Json::array({main}), UDTS, blocks);
    ASSERT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(twins.native().machine_code_planned(), 1u);
    struct Scan {
        const char* q;
        std::int64_t et, c, y, g;
        const char* fault;  // the scan's only fault, or ""
    };
    // The timers start one scan apart (10 ms each), so each holds its own elapsed time; each
    // counter counts its own edges; each pump and each gang keeps what its own calls left (a
    // body's stores before its fault included). A fault in an element's body is recorded at the
    // call's line, as for any instance.
    const Scan expected[] = {
        {"FALSE", 0, 1, 2, 200, ""},
        {"FALSE", 100000, 1, 402, 500, "[Main] line 8: Array index 4 out of bounds on 'ons'"},
        {"TRUE", 201000, 1, 406, 600, "[Main] line 9: Array index 0 out of bounds on 'ons'"},
        {"TRUE", 202010, 11, 806, 800, "[Main] line 10: 'arr' is not a function block instance"},
        {"FALSE", 202020, 12, 810, 1100, "[Main] line 11: invalid literal for int() with base 10: 'one'"},
        {"FALSE", 202020, 2, 1210, 1200, "[Main] line 12: Division by zero"},
        {"FALSE", 202020, 2, 1214, 1400, "[Main] line 13: ons[2](): '<' not supported between instances of 'int' and 'str'"},
        {"FALSE", 202020, 12, 1614, 1700, "[Main] line 14: Array index 5 out of bounds on 'cs'"},
        {"FALSE", 202020, 13, 1618, 1800, "[Main] line 15: Unknown variable 'nothere'"},
    };
    for (const Scan& want : expected) {
        clock.advance_ms(10);
        twins.tick();
        const EngineSnapshot snap = engine.snapshot();
        const std::int64_t n = snap.at("n").as_int();
        SCOPED_TRACE("scan " + std::to_string(n));
        EXPECT_EQ(snap.at("q").as_bool() ? "TRUE" : "FALSE", std::string(want.q));
        EXPECT_EQ(snap.at("et").as_int(), want.et);
        EXPECT_EQ(snap.at("c").as_int(), want.c);
        EXPECT_EQ(snap.at("y").as_int(), want.y);
        EXPECT_EQ(snap.at("g").as_int(), want.g);
        const std::vector<std::string>& faults = engine.last_scan_faults();
        if (*want.fault) {
            ASSERT_EQ(faults.size(), 1u);
            EXPECT_EQ(faults.front(), want.fault);
        } else {
            EXPECT_TRUE(faults.empty()) << faults.front();
        }
    }
    for (LogicEngine* e : {&twins.native(), &twins.quick()}) EXPECT_EQ(e->machine_code_routines(), 1u);
}

// A call of an element is a call statement: ons[k](...) parses as a call of the element, with
// its index expressions kept; the plain form keeps no steps, and a member is still no call.
TEST(ArraysOfBlockInstances, AnElementCallParsesAsACallOfThatElement) {
    const auto body = [](const std::string& text) { return parse_routine("VAR x : INT; END_VAR\n" + text).body; };
    const std::vector<Stmt> calls = body("ons[k + 1](IN := TRUE, PT := T#2s);\nm[1][j](IN := FALSE);\nt(IN := x);");
    ASSERT_EQ(calls.size(), 3u);
    const auto& first = std::get<FbCallStmt>(calls[0]);
    EXPECT_EQ(first.instance_name, "ons");
    ASSERT_EQ(first.trailers.size(), 1u);
    EXPECT_EQ(std::get<IndexTrailer>(first.trailers[0]).index_expr.get(),
              Expr(BinOp{"+", Expr{VarRef{"k", {}}}, Expr{NumberLit{std::int64_t{1}}}}));
    EXPECT_EQ(first.args.size(), 2u);
    EXPECT_EQ(first.line, 2);
    const auto& second = std::get<FbCallStmt>(calls[1]);
    EXPECT_EQ(second.instance_name, "m");
    ASSERT_EQ(second.trailers.size(), 2u);
    EXPECT_EQ(std::get<IndexTrailer>(second.trailers[1]).index_expr.get(), Expr(VarRef{"j", {}}));
    EXPECT_TRUE(std::get<FbCallStmt>(calls[2]).trailers.empty());
    EXPECT_NE(to_string(first), to_string(FbCallStmt{"ons", first.args, 2}));
    for (const char* member : {"ps[1].T(IN := FALSE);", "a.b[1](IN := TRUE);"}) {
        try {
            body(member);
            ADD_FAILURE() << member << " parsed";
        } catch (const ParseError& e) {
            EXPECT_EQ(e.message(), "Unexpected token '('") << member;
        }
    }
}

// ---- Every library function's failures, told ------------------------------------------------------

// Arguments of every kind, at the edges of the functions' domains and past the reals' range.
std::vector<StValue> library_arguments() {
    std::vector<StValue> v = {StValue(),
                              StValue(true),
                              StValue(std::int64_t{0}),
                              StValue(std::int64_t{4}),
                              StValue(std::int64_t{-1}),
                              StValue(std::int64_t{13}),
                              StValue(std::int64_t{400}),
                              StValue(std::numeric_limits<std::int64_t>::min()),
                              StValue(std::numeric_limits<std::int64_t>::max()),
                              StValue(2.25),
                              StValue(-1.5),
                              StValue(1000.0),
                              StValue(1e300),
                              StValue(std::numeric_limits<double>::infinity()),
                              StValue(std::numeric_limits<double>::quiet_NaN()),
                              StValue("16"),
                              StValue("abc"),
                              StValue(""),
                              StValue("2024-02-30"),
                              StValue(make_array({StValue(std::int64_t{1})})),
                              StValue(make_struct({{"X", StValue(std::int64_t{1})}})),
                              StValue(FB_TYPES[0].make())};
    return v;
}

// Every function of the three tables tells its failure on any arguments, of a wrong count or
// kind, or whose result overflows or has no value, without a throw, and throws exactly what it
// tells: a function added later without its telling form fails here.
TEST(LibraryFunctions, EveryOneTellsEveryFailureWithoutAThrow) {
    const std::vector<StValue> values = library_arguments();
    std::vector<const FunctionEntry*> entries;
    for (const FunctionEntry& e : STRING_FUNCS) entries.push_back(&e);
    for (const FunctionEntry& e : MATH_FUNCS) entries.push_back(&e);
    for (const FunctionEntry& e : DATETIME_FUNCS) entries.push_back(&e);
    for (const FunctionEntry* e : entries) {
        ASSERT_NE(e->told, nullptr) << e->name << " has no telling form";
        std::size_t failures = 0;
        // Every count up to one past the most any function takes; each value in each place, the
        // other places holding small integers (and, in turn, the same value).
        for (std::size_t n = 0; n <= 8; ++n) {
            for (const StValue& v : values) {
                for (std::size_t at = 0; at < std::max<std::size_t>(n, 1); ++at) {
                    for (const bool same : {false, true}) {
                        std::vector<StValue> args;
                        for (std::size_t i = 0; i < n; ++i) args.push_back(i == at || same ? v : StValue(std::int64_t(i + 1)));
                        std::string why;
                        StValue told_out, quiet_out;
                        const std::size_t before = t_throws;
                        ThrownAs told = ThrownAs::nothing, quiet = ThrownAs::nothing;
                        try {
                            told = e->told(args, told_out, &why);
                            quiet = e->told(args, quiet_out, nullptr);
                        } catch (const std::exception& x) {
                            ADD_FAILURE() << e->name << " threw " << x.what() << " on " << n << " arguments, " << repr(v) << " at " << at;
                            continue;
                        }
                        EXPECT_EQ(t_throws, before) << e->name << " on " << repr(v);
                        EXPECT_EQ(told, quiet) << e->name << " on " << repr(v);
                        if (failed(told)) {
                            ++failures;
                            EXPECT_FALSE(why.empty()) << e->name << " on " << repr(v);
                        }
                        // The throwing form throws what is told, of the same kind.
                        try {
                            const StValue r = e->fn(args);
                            EXPECT_FALSE(failed(told)) << e->name << " on " << repr(v);
                            EXPECT_EQ(r.kind(), told_out.kind()) << e->name << " on " << repr(v);
                            // The clock moves on between the two calls.
                            if (e->name != "NOW") {
                                EXPECT_EQ(repr(r), repr(told_out)) << e->name << " on " << repr(v);
                            }
                        } catch (const StTypeError& x) {
                            EXPECT_EQ(told, ThrownAs::type_error) << e->name << " on " << repr(v);
                            EXPECT_EQ(x.what(), why) << e->name;
                        } catch (const StValueError& x) {
                            EXPECT_EQ(told, ThrownAs::value_error) << e->name << " on " << repr(v);
                            EXPECT_EQ(x.what(), why) << e->name;
                        }
                        if (n == 0) break;
                    }
                    if (n == 0) break;
                }
            }
        }
        // One past the most arguments a function takes is told at least.
        EXPECT_GT(failures, 0u) << e->name;
    }
}

// ---- Every form of array element at the edges of its bounds ----------------------------------------

// The first index less one, the first, the last and the last plus one, read and stored, in
// assignments, conditions and loops. Past an array's end the test's operator new leaves a
// plausible value (alloc_tail.h), so code that lets one index too many through reads or stores it
// without a fault, and the tiers differ.
namespace bounds {
const Json UDTS = Json::array({testing::udt("Pt", "TYPE Pt : STRUCT X : DINT; Y : DINT; END_STRUCT END_TYPE")});
const Json FBS = Json::array({testing::fb("Cell", "FUNCTION_BLOCK Cell\n"
                                                  "VAR_INPUT In1 : DINT; END_VAR VAR_OUTPUT Out1 : DINT; END_VAR\n"
                                                  "VAR Count : DINT; END_VAR\n"
                                                  "Count := Count + 1; Out1 := In1 + Count;\n"
                                                  "END_FUNCTION_BLOCK")});

// k walks the first index less one, the first, the last and the last plus one of [1..3], one a
// scan; j the same over [-1..1].
const char* const MAIN =
    "VAR_IN_OUT io : ARRAY[1..3] OF DINT; END_VAR\n"
    "VAR_INPUT bd : ARRAY[1..3] OF DINT; END_VAR\n"
    "VAR a : ARRAY[1..3] OF DINT; aa : ARRAY[1..3] OF ARRAY[-1..1] OF DINT; sa : ARRAY[1..3] OF Pt; "
    "fa : ARRAY[1..3] OF Cell; ta : ARRAY[1..3] OF TON; n : DINT; k : DINT; j : DINT; i : DINT; r : DINT; s : DINT; END_VAR\n"
    "n := n + 1;\n"
    "CASE n MOD 4 OF 1: k := 0; 2: k := 1; 3: k := 3; ELSE k := 4; END_CASE;\n"
    "j := k - 2;\n"
    // constant
    "r := a[0]; r := r + a[1]; r := r + a[3]; r := r + a[4];\n"
    "a[0] := n; a[1] := n + 1; a[3] := n + 3; a[4] := n;\n"
    // variable
    "r := a[k]; s := s + r;\n"
    "a[k] := n * 10;\n"
    // expression
    "r := a[k * 2 - k]; s := s + r;\n"
    "a[k * 2 - k] := n * 100;\n"
    "a[(k * 7) MOD 5 + 1 - 2] := n;\n"
    // nested, each level past its bounds and both
    "r := aa[2][j]; s := s + r; r := aa[k][0]; s := s + r; r := aa[k][j]; s := s + r;\n"
    "aa[2][j] := n; aa[k][0] := n + 1; aa[k][j] := n + 2;\n"
    // in-out and bound
    "r := io[k]; s := s + r; io[k] := n + 5;\n"
    "r := bd[k]; s := s + r; bd[k] := n + 6;\n"
    // of structures
    "r := sa[k].X; s := s + r; sa[k].Y := n; sa[k].X := sa[k].X + 1;\n"
    // of instances
    "r := fa[k].Out1; s := s + r; fa[k].In1 := n; fa[k].Out1 := fa[k].In1 + 1;\n"
    "r := ta[k].ET; s := s + r; ta[k].PT := n;\n"
    // in conditions and expressions of both operands
    "IF a[k] > 0 THEN s := s + 1; END_IF;\n"
    "IF sa[k].X >= 0 AND aa[k][j] = 0 THEN s := s + 2; END_IF;\n"
    "s := s + a[k] * 2 + io[k] MOD 7;\n"
    "WHILE a[k] < 0 DO s := s - 1; a[1] := 0; END_WHILE;\n"
    // in loops, whose kept places the index leaves
    "FOR i := 0 TO 4 DO s := s + a[i]; a[i] := i; END_FOR;\n"
    "FOR i := 1 TO 3 DO s := s + a[k] + sa[i].X; sa[k].X := i; END_FOR;\n"
    "FOR i := -2 TO 2 DO aa[2][i] := aa[2][i] + i; END_FOR;\n"
    // the counter stored in the body, then an index by it past the end
    "FOR i := 1 TO 3 DO s := s + a[i]; i := i + k; s := s + a[i]; a[i] := s MOD 100; END_FOR;";

void run_edges(const unsigned char* tail) {
    testing::ManualClock clock;
    LogicEngine engine;
    TwinEngines twins(engine);
    const testing::AllocTail guard(tail);
    const auto messages =
        twins.load(Json::array({testing::routine("Main", MAIN, true, Json{{"io[1]", "TIo"}, {"io[3]", "TIo3"}, {"bd[3]", "TBd"}})}),
                   UDTS, FBS);
    ASSERT_TRUE(messages.empty()) << messages.front();
    ASSERT_EQ(twins.native().machine_code_planned(), 1u);
    twins.set_tag("TIo", Json(7));
    twins.set_tag("TBd", Json(9));
    for (int scan = 0; scan < 8; ++scan) {
        clock.advance_ms(3);
        twins.tick();
    }
    for (LogicEngine* e : {&twins.native(), &twins.quick()}) EXPECT_EQ(e->machine_code_routines(), 1u);
    // Each of the four indexes faulted or not as it should, in the reference too.
    const std::string faults = testing::runtime_error(twins.walked());
    EXPECT_NE(faults.find("Array index 4 out of bounds on 'a'"), std::string::npos) << faults;
}

// The bytes of a live value: what the test's operator new leaves past an allocation's end.
template <class V>
void bytes_of(const V& v, unsigned char (&out)[16]) {
    static_assert(sizeof(V) == 16);
    std::memcpy(out, static_cast<const void*>(&v), 16);
}

TEST(LoweringBounds, EveryArrayFormAtAndPastItsBoundsInEveryLowering) {
    // Past the end, an integer: a scalar element read one too far gives a number.
    const StValue number(4242);
    unsigned char tail[16];
    bytes_of(number, tail);
    {
        const testing::AllocTail probe(tail);
        auto* elements = static_cast<unsigned char*>(::operator new(48));
        asm volatile("" : "+r"(elements));  // the compiler knows not what lies past the 48 bytes
        const bool ours = std::memcmp(elements + 48, tail, 16) == 0;
        ::operator delete(elements);
        if (!ours) GTEST_SKIP() << "operator new is not ours here (a memory checker replaced it)";
    }
    run_edges(tail);
}

TEST(LoweringBounds, ArraysOfStructuresPastTheirEnd) {
    // Past the end, a live structure of the elements' type: a member read one element too far
    // gives its value.
    // Interpreted only: a compile thread of its own would allocate while the guard below sets
    // the bytes every allocation copies.
    LogicEngine holder;
    holder.set_machine_code(false);
    ASSERT_TRUE(holder.load(Json::array({testing::routine("Main", "VAR p : Pt; END_VAR p.X := 5;", true)}), UDTS).empty());
    testing::TagStore tags;
    tags.tick(holder);
    const EngineSnapshot snap = holder.snapshot();
    const StValue* p = snap.find("p");
    ASSERT_TRUE(p && p->is_struct());
    unsigned char tail[16];
    bytes_of(*p, tail);
    run_edges(tail);
}

}  // namespace bounds

// The comparison itself can fail: two engines that run different programs are told apart.
TEST(LoweringParityCheck, ADifferenceIsReported) {
    LogicEngine a, b;
    a.load(Json::array({main_routine("VAR x : INT; t : TON; END_VAR x := x + 1; t(IN := TRUE, PT := 5);")}), Json::array());
    b.load(Json::array({main_routine("VAR x : INT; t : TON; END_VAR x := x + 2; t(IN := TRUE, PT := 5);")}), Json::array());
    testing::TagStore ta, tb;
    ta.tick(a);
    tb.tick(b);
    EXPECT_NE(testing::scan_state(a), testing::scan_state(b));
    // Block state is part of it, not only the instance's type.
    EXPECT_NE(testing::scan_state(a).find("<TON>{Q: "), std::string::npos);
}

}  // namespace
}  // namespace velquor::logic

// Every C++ throw of this program passes here first (this interposes the C++ runtime's own), to be
// counted.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destructor)(void*)) {
    using RealThrow = void (*)(void*, void*, void (*)(void*));
    static const RealThrow real = reinterpret_cast<RealThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    ++velquor::logic::t_throws;
    real(object, type, destructor);
    __builtin_unreachable();
}

// And so does every exception thrown again: by `throw;` ...
extern "C" [[noreturn]] void __cxa_rethrow() {
    using RealRethrow = void (*)();
    static const RealRethrow real = reinterpret_cast<RealRethrow>(dlsym(RTLD_NEXT, "__cxa_rethrow"));
    ++velquor::logic::t_throws;
    real();
    __builtin_unreachable();
}

// ... and out of an exception_ptr, which unwinds as a throw does without passing __cxa_throw.
namespace std {
[[noreturn]] void rethrow_exception(exception_ptr fault) {
    using RealRethrow = void (*)(exception_ptr);
    static const RealRethrow real =
        reinterpret_cast<RealRethrow>(dlsym(RTLD_NEXT, "_ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE"));
    ++velquor::logic::t_throws;
    real(std::move(fault));
    __builtin_unreachable();
}
}  // namespace std
