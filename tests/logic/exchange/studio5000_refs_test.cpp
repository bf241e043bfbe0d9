// Function-block instance discovery, alias targets and the export's patterns against python3's re.
#include <gtest/gtest.h>

#include "logic/exchange/studio5000_export.h"
#include "studio5000_support.h"

using namespace velquor;
using namespace velquor::studio5000;

namespace {

// Calls sit at different depths: T1 in an IF and again in a FOR nested in a WHILE, T2 in the ELSE
// of a CASE. Neither is declared. The text parses, so the syntax tree serves it, and T1's second
// call shows that a repeated instance is reported once.
const char* const kNestedCalls =
    "VAR x : INT; END_VAR\n"
    "IF x > 0 THEN\n  T1(IN := TRUE, PT := T#1S);\nEND_IF;\n"
    "CASE x OF\n  1: x := 2;\nELSE\n  T2(IN := FALSE);\nEND_CASE;\n"
    "WHILE x < 3 DO\n  FOR x := 0 TO 2 DO\n    T1(IN := TRUE);\n  END_FOR;\n  x := x + 1;\nEND_WHILE;\n";

}  // namespace

TEST(Studio5000Aoi, UndeclaredInstancesFromTheSyntaxTree) {
    EXPECT_EQ(find_undeclared_fb_instances(kNestedCalls, {}), (std::vector<std::string>{"T1", "T2"}));
    // Names passed as already known are compared with case: "t1" does not hide T1, while "T1" on
    // the next line does.
    EXPECT_EQ(find_undeclared_fb_instances(kNestedCalls, {"t1"}), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_EQ(find_undeclared_fb_instances(kNestedCalls, {"T1"}), (std::vector<std::string>{"T2"}));
    // A call in a comment of a routine that parses is no call.
    EXPECT_TRUE(find_undeclared_fb_instances("(* Old(IN := 1); *)\nx := 1;", {}).empty());
}

TEST(Studio5000Aoi, UndeclaredInstancesFallBackToThePattern) {
    // "x := ;" does not parse, which forces the pattern path. That path cannot tell comments from
    // code, so Gone is reported; NoArgs() and LIMIT(1, 2) are not, because a match needs a named
    // argument with ":=".
    const char* broken = "x := ;\n(* Gone(IN := 1); *)\nT3(IN := TRUE);\nNoArgs();\nLIMIT(1, 2);\nT3 ( PT:=5);\n";
    EXPECT_EQ(find_undeclared_fb_instances(broken, {}), (std::vector<std::string>{"Gone", "T3"}));
    // The bare pattern helper keeps both T3 calls; removing the repeat is left to
    // find_undeclared_fb_instances.
    EXPECT_EQ(_fb_calls_via_regex(broken), (std::vector<std::string>{"Gone", "T3", "T3"}));
}

TEST(Studio5000Aoi, AliasTargets) {
    UdtMap udts;
    udts["MOTOR1"] = {{"speed", "REAL", 0, ""}, {"Hist", "DINT", 10, ""}};
    // Two members that differ only in case: v is a scalar and V has 4 elements. "Dup.v[3]" below
    // is expected to exist, so V's dimension has to be the one that counts.
    udts["Dup"] = {{"v", "DINT", 0, ""}, {"V", "DINT", 4, ""}};
    const std::vector<FlatTag> flats{{"Levels", "DINT", 0, ""}, {"Pump", "BOOL", 5, ""}};
    struct Case {
        const char* target;
        bool want;
    };
    // Group and member names match without case, but "Local" must be spelled exactly. A member
    // index is checked against its dimension: Hist has 10 elements, so [9] exists and [10] does
    // not, and a 23-digit index has to fail instead of wrapping. A flat tag's index is not
    // checked, so Levels[99] passes although Levels is no array.
    const Case cases[] = {
        {"Local:1:I.Data.3", true}, {"Local:2:O", true},      {"local:1:I.Data", false}, {"Local:1:X.Data", false},
        {"Local:1:Ix", false},      {"Motor1.Speed", true},   {"Motor1.Speed[0]", false}, {"motor1.HIST[9]", true},
        {"Motor1.Hist[10]", false}, {"Motor1.Hist[09]", true}, {"Motor1.Hist", true},     {"Motor1.Hist[99999999999999999999999]", false},
        {"Motor1.Nope", false},     {"LEVELS", true},         {"Levels[99]", true},      {"Pump[1]", true},
        {"Motor1", false},          {"A.B.C", false},         {"A[1].B", false},         {"A[1][2]", false},
        {"Lev els", false},         {"", false},              {"Levels\n", false},       {"Dup.v[3]", true},
        {"Nowhere.x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(_alias_target_exists(c.target, udts, flats), c.want) << c.target;
    EXPECT_TRUE(_alias_target_exists("Local:1:C", {}, {}));
}

TEST(Studio5000Aoi, CallPattern) {
    const auto m = _CALL_RE().search("x := 1;\n  CALL Sub1;");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(1), "Sub1");
    EXPECT_EQ(_CALL_RE().findall("call  Sub_2 ;call\tX;"), (std::vector<std::string>{"Sub_2", "X"}));
    // The misses pin the limits: a semicolon is required, CALL must start a word, name and keyword
    // share a line, and arguments are not accepted.
    for (const char* miss : {"call Sub1", "recall Sub1;", "call\nSub1;", "call Sub1(1);"})
        EXPECT_FALSE(_CALL_RE().search(miss)) << miss;
    // The match includes the semicolon, so the replacement has to supply its own.
    EXPECT_EQ(_CALL_RE().sub("JSR(\\1,0);", "a; Call S; b;"), "a; JSR(S,0); b;");
}

TEST(Studio5000Aoi, PatternsAgreeWithPythonRe) {
    struct Pattern {
        const char* name;
        const PyRegex& re;
        // Set for the two patterns that pick calls out of a longer text.
        bool scan;
        std::vector<std::string> alphabet;
        std::vector<std::string> table;
    };
    // The accented letter and the Arabic digit show whether a character class is Unicode-aware or
    // ASCII-only; the newline shows how an end anchor treats a trailing line break.
    const std::vector<std::string> ident{"A", "b", "_", "1", "9", ".", ":", " ", "\n", "é", "٣"};
    const Pattern patterns[] = {
        {"_VALID_IDENTIFIER_RE", _VALID_IDENTIFIER_RE(), false, ident, {"A", "_A", "1A", "A\n", "A.B", "Motör", ""}},
        {"_ARRAY_ELEMENT_RE", _ARRAY_ELEMENT_RE(), false, {"A", ".", "[", "]", "1", "0", "٣", "\n", " "},
         {"Levels[3]", "A[1][2]", "A[]", "[1]", "A[1]\n", "A[x]", "A[1]b", "A[٣]"}},
        {"_TMS_LITERAL_RE", _TMS_LITERAL_RE(), false, {"T", "#", "M", "S", "1", "0", "t", "s", "\n", " "},
         {"T#2500MS", "T#0MS", "T#5MS\n", " T#5MS", "T#2S", "t#5ms", "T#MS"}},
        {"_FB_CALL_FALLBACK_RE", _FB_CALL_FALLBACK_RE(), true, {"T1", "x", "(", ")", ":=", " ", "\n", ",", "é", "5", "_"},
         {"T1(IN := 1)", "a(b:=c) d ( e :=", "LIMIT(1, 2)", "é(x:=1)", "1a(b:=2)", "_(_:="}},
        {"_CALL_RE", _CALL_RE(), true, {"call", "CALL", "Call", " ", "\t", "\n", "Sub", "1", ";", "re", "ſ"},
         {"CALL Sub1;", "call  Sub_2 ;", "call Sub1", "recall Sub1;", "caLL x;call y;", "ſcall X;"}},
        {"_ALIAS_TARGET_RE", _ALIAS_TARGET_RE(), false, {"A", "b", ".", "[", "]", "1", "0", "_", " ", "\n", "٣"},
         {"Motor1.Speed[0]", "A", "A.B.C", "A[1].B", "A[01]", "A.B\n", "A[٣]"}},
        {"_LOCAL_IO_ALIAS_RE", _LOCAL_IO_ALIAS_RE(), false, {"Local", ":", "1", "I", "O", "C", "X", ".", "_", "a", "é"},
         {"Local:1:I.Data", "Local:2:O", "Local:1:Ix", "Local:1:I_", "local:1:I", "Local:1:Ié", "Local::I"}},
    };
    std::vector<Json> cases;
    // A fixed start, raised by one per pattern, keeps the texts repeatable while each pattern gets
    // its own sequence.
    unsigned seed = 7;
    for (const auto& p : patterns) {
        for (const auto& t : p.table) cases.push_back(test::regex_case(p.name, p.re, t, p.scan));
        for (const auto& t : test::random_texts(seed++, 300, p.alphabet)) cases.push_back(test::regex_case(p.name, p.re, t, p.scan));
    }
    const Json summary = test::python_oracle("--regex", cases);
    // Without the count, an oracle that skipped cases could still report zero differences.
    EXPECT_EQ(summary["compared"], cases.size());
    EXPECT_EQ(summary["differences"], 0) << summary.dump(2);
}
