// The Studio 5000 ST text utilities: VAR blocks, top-level commas, safe names, digit values, and
// every pattern of the rewriting passes against python3's re on tables and seeded random texts.
#include <gtest/gtest.h>

#include "logic/exchange/studio5000_export.h"
#include "logix_st_lint.h"
#include "studio5000_support.h"

namespace velquor::studio5000 {
namespace {

using test::logix_st_lint;

TEST(Studio5000St, StripVarBlocksTakesOutBlocksAndKeepsTheirDeclarations) {
    struct Case {
        const char* source;
        const char* body;
        std::vector<Declaration> decls;
    };
    const Case cases[] = {
        {"X := 1;\n", "X := 1;\n", {}},
        {"VAR\nEND_VAR\nX := 1;", "\nX := 1;", {}},
        {"A;\nVAR\n  x, y : INT := 5;\n  s : STRING[20];\n  arr : ARRAY[0..9] OF INT;\n  a : INT; b : BOOL;\n"
         "  (* note *)\n\n  d AT %IX0.0 : BOOL;\n  g.m : INT;\nEND_VAR\nB;",
         "A;\n\nB;",
         {{"x", "INT"}, {"y", "INT"}, {"s", "STRING"}, {"arr", "ARRAY"}, {"a", "INT"}}},
        // No END_VAR line after the header: no block, nothing collected.
        {"VAR\n x : INT;\nY := 1;", "VAR\n x : INT;\nY := 1;", {}},
        // END_VAR; closes nothing: the block runs on to the next END_VAR line.
        {"VAR\n a : INT;\nEND_VAR;\n b : BOOL;\nEND_VAR\nZ;", "\nZ;", {{"a", "INT"}, {"b", "BOOL"}}},
        // A second header before END_VAR belongs to the same block.
        {"VAR\n a : INT;\nVAR_INPUT\n b : BOOL;\nEND_VAR", "", {{"a", "INT"}, {"b", "BOOL"}}},
        {"A;\r\nVAR_OUTPUT\r\n x : INT;\r\nEND_VAR\r\nB;", "A;\r\n\r\nB;", {{"x", "INT"}}},
        {"  VAR  \n\tq : REAL;\n  END_VAR  \nQ;", "\nQ;", {{"q", "REAL"}}},
        {"var\n a : INT;\nend_var\nVAR CONSTANT\n b : INT;\nEND_VAR\n",
         "var\n a : INT;\nend_var\nVAR CONSTANT\n b : INT;\nEND_VAR\n",
         {}},
        {"P;\nVAR_IN_OUT\n io : DINT;\nEND_VAR\nVAR\n t : TON;\nEND_VAR\nR;", "P;\n\n\nR;", {{"io", "DINT"}, {"t", "TON"}}},
    };
    for (const Case& c : cases) {
        const StrippedSource got = _strip_var_blocks(c.source);
        EXPECT_EQ(got.body, c.body) << c.source;
        EXPECT_EQ(got.decls, c.decls) << c.source;
    }
    // Bytes that are no UTF-8 never throw: the source is kept as the body.
    const std::string broken = "VAR\n x\xff : INT;\nEND_VAR\nA;";
    EXPECT_EQ(_strip_var_blocks(broken).body, broken);
}

TEST(Studio5000St, SplitTopLevelCommasCountsOnlyParentheses) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {""}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"P := F(A,B), Q := 1", {"P := F(A,B)", " Q := 1"}},
        {"a[1,2],b", {"a[1", "2]", "b"}},
        {"f(a)),b,c", {"f(a)),b,c"}},
        {"'x,y',z", {"'x", "y'", "z"}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(_split_top_level_commas(in), want) << in;
}

TEST(Studio5000St, SafeNamesAreLegalAndCollideWithNothing) {
    const std::string long45 = "A23456789B23456789C23456789D23456789E2345678";
    ASSERT_EQ(long45.size(), 44u);
    const std::string name45 = long45 + "9";
    struct Case {
        std::string name;
        NameSet taken;
        std::string want;
    };
    NameSet ten_taken{name45.substr(0, 40)};
    for (int n = 1; n <= 9; ++n) ten_taken.insert(name45.substr(0, 38) + "_" + std::to_string(n));
    const Case cases[] = {
        {"", {}, "Tag"},
        {"___", {}, "Tag"},
        {"", {"Tag"}, "Tag_1"},
        {"Group__Member_", {}, "Group_Member"},
        {"9Lives", {}, "N9Lives"},
        {"_9", {}, "N9"},
        {name45, {}, name45.substr(0, 40)},
        {name45, {name45.substr(0, 40)}, name45.substr(0, 38) + "_1"},
        {name45, {name45.substr(0, 40), name45.substr(0, 38) + "_1"}, name45.substr(0, 38) + "_2"},
        {name45, ten_taken, name45.substr(0, 37) + "_10"},
        {"TIMER", {}, "TIMER_1"},
        {"timer", {}, "timer_1"},
        {"ABC", {"abc"}, "ABC"},
        // Cut at 40 characters, then the trailing underscore of the cut goes too.
        {std::string(39, 'x') + "_yz", {}, std::string(39, 'x')},
        // Blanks, punctuation and letters outside ASCII become underscores, so the name is legal.
        {std::string(38, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9", {}, std::string(38, 'a')},
        {"Gr\xc3\xb6\xc3\x9f" "e", {}, "Gr_e"},
        {"3 Phase Pump", {}, "N3_Phase_Pump"},
        {"Ladder <One> & \"two\"", {}, "Ladder_One_two"},
        {"T 1", {"T_1"}, "T_1_1"},
        {"Raw(*1*)", {}, "Raw_1"},
    };
    for (const Case& c : cases) {
        const std::string got = _make_studio_safe_name(c.name, c.taken);
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_FALSE(_needs_studio_rename(got)) << c.name;
    }
}

TEST(Studio5000St, DigitValuesNeverThrow) {
    EXPECT_EQ(decimal_digits_value("0"), 0u);
    EXPECT_EQ(decimal_digits_value("000500"), 500u);
    EXPECT_EQ(decimal_digits_value("\xd9\xa3\xd9\xa4"), 34u);  // Arabic-Indic digits
    EXPECT_EQ(decimal_digits_value("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(decimal_digits_value("18446744073709551616"), std::nullopt);
    EXPECT_EQ(decimal_digits_value("99999999999999999999"), std::nullopt);
    EXPECT_EQ(decimal_digits_value(""), std::nullopt);
    EXPECT_EQ(decimal_digits_value("1a"), std::nullopt);
    EXPECT_EQ(decimal_digits_value("\xc2\xb2"), std::nullopt);  // a superscript is no decimal digit
    EXPECT_EQ(decimal_digits_value("1\xff"), std::nullopt);
}

// Every pass pattern, and the patterns the passes build from names, against python3.
TEST(Studio5000St, PassPatternsMatchLikePython) {
    const std::vector<const PyRegex*> patterns = {
        &_TIMER_CALL_RE(),   &_DECL_LINE_RE(),    &_FB_CALL_ARG_RE(),          &_IF_LITERAL_COND_RE(),
        &_END_IF_RE(),       &_BARE_ELSE_RE(),    &_AND_TRUE_RE(),             &_OR_FALSE_RE(),
        &_AND_FALSE_OR_TRUE_RE(), &_BOOL_LITERAL_COMPARE_RE(), &_STRING_FUNC_NAMES_RE(), &_STRING_FUNC_ASSIGN_RE(),
    };
    const PyRegex q_read("\\b" + py_re_escape("T\xc3\xa4" "1") + "\\.Q\\b");
    const PyRegex fb_call("^(?P<inst>" + py_re_escape("M1") + "|" + py_re_escape("M.x") +
                          R"()\s*\((?P<args>[^;]*)\)\s*;$)");
    const std::vector<std::string> alphabet = {
        "T1", "T\xc3\xa4" "1", "(IN:=", ",", " ", "\t", "\n", "PT:=", "T#500MS", "T#\xd9\xa5MS", ");", ")", "(",
        "AND", " (TRUE)", "(FALSE)", "OR", "=", "<>", "0", "1", "IF", " THEN", "END_IF;", "ELSE", "CONCAT", ":=",
        ";", "\xce\xa9", "\xe2\x80\xa8", "_", ".Q", ".ET", "[2]", "M1", "M.x", "x", "\xd9\xa3", "DELETE", "VAR"};
    std::vector<Json> cases;
    const auto add = [&](const PyRegex& re, const std::string& text) {
        for (const bool scan : {false, true}) {
            Json c = test::regex_case(re.pattern(), re, text, scan);
            c["source"] = re.pattern();
            cases.push_back(std::move(c));
        }
    };
    const std::vector<std::string> fixed = {
        "    T1(IN:=Start, PT:=T#500MS);", "X(IN:=a, b,  PT:=Tag);", "IF (TRUE) THEN", "  IF (FALSE) THEN \t",
        "END_IF;\n",  "Ready\n    AND (TRUE)", "(TRUE) AND\nB",  "( Run_Ok<>1 )", "X := CONCAT(A, B);\n",
        "Rec.Txt[2] := DELETE(S, 3, 2);", "x, y : INT := 5;", "T\xc3\xa4" "1.Q T\xc3\xa4" "1.QX aT\xc3\xa4" "1.Q",
        "M1(Start := a, Speed := F(1,2));", "M.x ( A := 1 ) ;\n"};
    std::vector<const PyRegex*> all = patterns;
    all.push_back(&q_read);
    all.push_back(&fb_call);
    for (const PyRegex* re : all) {
        for (const auto& t : fixed) add(*re, t);
        for (const auto& t : test::random_texts(7, 60, alphabet, 14)) add(*re, t);
    }
    const Json summary = test::python_oracle("--regex", cases);
    EXPECT_EQ(summary["compared"], cases.size());
    EXPECT_EQ(summary["differences"], 0) << summary["first"].dump(1);
}

TEST(Studio5000St, LintFindsEveryShapeItChecks) {
    struct Case {
        const char* body;
        const char* problem;  // a piece of the first problem, or "" for a clean body
    };
    const Case cases[] = {
        {"IF (TRUE) THEN\n  X := 1;\nEND_IF;", "literal TRUE"},
        {"IF ((FALSE)) THEN X := 1; END_IF;", "literal FALSE"},
        {"WHILE TRUE DO X := 1; END_WHILE;", "literal TRUE"},
        {"Y := A AND (TRUE);", "AND (TRUE)"},
        {"Y := (FALSE) OR A;", "OR (FALSE)"},
        {"M1(Start := a);", "keyword call M1(START"},
        {"IF a THEN\n X := 1;\n", "IF without END_IF"},
        {"END_IF;", "END_IF without IF"},
        {"CASE s OF 1: X := 1;", "CASE without END_CASE"},
        {"CONCAT(A,B);", "CONCAT with 2"},
        {"DELETE(S,1,2,F(a,b),X);", "DELETE with 5"},
        {"RTOS(V,X);", ""},
        {"IF (a) AND b THEN\n CONCAT(A,F(B,C),X);\nEND_IF; (* IF (TRUE) THEN *) S := 'M1(P := 1)';", ""},
    };
    for (const Case& c : cases) {
        const auto problems = logix_st_lint(c.body);
        if (*c.problem == 0) {
            EXPECT_TRUE(problems.empty()) << c.body << ": " << problems.front();
        } else {
            ASSERT_FALSE(problems.empty()) << c.body;
            EXPECT_NE(problems.front().find(c.problem), std::string::npos) << c.body << ": " << problems.front();
        }
    }
}

}  // namespace
}  // namespace velquor::studio5000
