// The term rows and ST text of structured conditions: simple rows, NOT inversion, XOR and
// bracketed groups as raw ST, and joins in written order.
#include <gtest/gtest.h>

#include "brief_expr_fixture.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using brief_test::language_context;

// A, B and C are the inputs INPUTS.A, INPUTS.B and INPUTS.C; L is an INT tag.
struct TermCase {
    // Condition as written in a brief; names may be in any letter case.
    const char* text;
    // Expected ST text, with names replaced by tags and == and != turned into = and <>. Brackets
    // stay as written, and NOT before a comparison or another NOT gains a pair.
    const char* resolved;
    // Expected rows as JSON. Every row after the first starts with the join that links it to the
    // row before.
    const char* terms;  // JSON
};

TEST(BriefTerms, RowsOfConditions) {
    // A bare tag becomes a row "= 1" and NOT tag a row "= 0". What does not fit tag, operator, tag
    // goes in as raw_st: a lone constant, a bracketed group, or NOT before a bracket. A XOR
    // outside inner brackets makes the whole condition one raw row, as in A AND B XOR C. Brackets
    // around the whole condition are dropped from the rows only, so ((A AND B)) still gives two
    // plain rows.
    const TermCase cases[] = {
        {"A AND B", "INPUTS.A AND INPUTS.B",
         R"j([{"tag1":"INPUTS.A","opr":"=","tag2":"1"},{"join":"AND","tag1":"INPUTS.B","opr":"=","tag2":"1"}])j"},
        {"NOT A OR L > 5", "NOT INPUTS.A OR L > 5",
         R"j([{"tag1":"INPUTS.A","opr":"=","tag2":"0"},{"join":"OR","tag1":"L","opr":">","tag2":"5"}])j"},
        {"A OR B AND C", "INPUTS.A OR INPUTS.B AND INPUTS.C",
         R"j([{"tag1":"INPUTS.A","opr":"=","tag2":"1"},{"join":"OR","tag1":"INPUTS.B","opr":"=","tag2":"1"},
             {"join":"AND","tag1":"INPUTS.C","opr":"=","tag2":"1"}])j"},
        {"L == 5", "L = 5", R"j([{"tag1":"L","opr":"=","tag2":"5"}])j"},
        {"L != 5", "L <> 5", R"j([{"tag1":"L","opr":"<>","tag2":"5"}])j"},
        {"5 < L", "5 < L", R"j([{"tag1":"5","opr":"<","tag2":"L"}])j"},
        {"A = TRUE", "INPUTS.A = TRUE", R"j([{"tag1":"INPUTS.A","opr":"=","tag2":"TRUE"}])j"},
        {"A = B", "INPUTS.A = INPUTS.B", R"j([{"tag1":"INPUTS.A","opr":"=","tag2":"INPUTS.B"}])j"},
        {"TRUE", "TRUE", R"j([{"raw_st":"TRUE"}])j"},
        {"NOT TRUE", "NOT TRUE", R"j([{"raw_st":"NOT TRUE"}])j"},
        {"A AND FALSE", "INPUTS.A AND FALSE",
         R"j([{"tag1":"INPUTS.A","opr":"=","tag2":"1"},{"join":"AND","raw_st":"FALSE"}])j"},
        {"A XOR B", "INPUTS.A XOR INPUTS.B", R"j([{"raw_st":"INPUTS.A XOR INPUTS.B"}])j"},
        {"A AND B XOR C", "INPUTS.A AND INPUTS.B XOR INPUTS.C",
         R"j([{"raw_st":"INPUTS.A AND INPUTS.B XOR INPUTS.C"}])j"},
        {"(A XOR B)", "(INPUTS.A XOR INPUTS.B)", R"j([{"raw_st":"INPUTS.A XOR INPUTS.B"}])j"},
        {"(A XOR B) AND C", "(INPUTS.A XOR INPUTS.B) AND INPUTS.C",
         R"j([{"raw_st":"(INPUTS.A XOR INPUTS.B)"},{"join":"AND","tag1":"INPUTS.C","opr":"=","tag2":"1"}])j"},
        {"((A AND B))", "((INPUTS.A AND INPUTS.B))",
         R"j([{"tag1":"INPUTS.A","opr":"=","tag2":"1"},{"join":"AND","tag1":"INPUTS.B","opr":"=","tag2":"1"}])j"},
        {"(A AND B) OR C", "(INPUTS.A AND INPUTS.B) OR INPUTS.C",
         R"j([{"raw_st":"(INPUTS.A AND INPUTS.B)"},{"join":"OR","tag1":"INPUTS.C","opr":"=","tag2":"1"}])j"},
        {"A AND (B OR C)", "INPUTS.A AND (INPUTS.B OR INPUTS.C)",
         R"j([{"tag1":"INPUTS.A","opr":"=","tag2":"1"},{"join":"AND","raw_st":"(INPUTS.B OR INPUTS.C)"}])j"},
        {"NOT (A AND B)", "NOT (INPUTS.A AND INPUTS.B)", R"j([{"raw_st":"NOT (INPUTS.A AND INPUTS.B)"}])j"},
        {"NOT NOT A", "NOT (NOT INPUTS.A)", R"j([{"raw_st":"NOT (NOT INPUTS.A)"}])j"},
        {"NOT (A)", "NOT (INPUTS.A)", R"j([{"raw_st":"NOT (INPUTS.A)"}])j"},
        {"a or (b xor c)", "INPUTS.A OR (INPUTS.B XOR INPUTS.C)",
         R"j([{"tag1":"INPUTS.A","opr":"=","tag2":"1"},{"join":"OR","raw_st":"(INPUTS.B XOR INPUTS.C)"}])j"},
        {"clamp.ext and not Clamp.A", "INPUTS.Clamp_Closed AND NOT INPUTS.Clamp_Closed",
         R"j([{"tag1":"INPUTS.Clamp_Closed","opr":"=","tag2":"1"},
             {"join":"AND","tag1":"INPUTS.Clamp_Closed","opr":"=","tag2":"0"}])j"},
    };
    for (const auto& c : cases) {
        // Lookup ignores case: "a" finds INPUTS.A, and both clamp.ext and Clamp.A lead to
        // INPUTS.Clamp_Closed.
        const auto r = parse_condition(c.text, language_context());
        // This has to be an ASSERT, because the lines below dereference r. A failure here also
        // ends the test before the remaining cases.
        ASSERT_TRUE(r && r->ok) << c.text;
        EXPECT_EQ(r->resolved, c.resolved) << c.text;
        EXPECT_EQ(r->terms.dump(), Json::parse(c.terms).dump()) << c.text;  // key order counts
    }
}

// NOT covers the whole comparison that follows it, not just L, so it can be folded into the
// operator of a single row.
TEST(BriefTerms, NotInvertsComparisons) {
    // Each pair must be an exact complement, equality included: the opposite of < is >=, not >.
    const std::pair<const char*, const char*> cases[] = {{"=", "<>"}, {"<>", "="}, {"<", ">="},
                                                         {">=", "<"}, {">", "<="}, {"<=", ">"}};
    for (const auto& [op, inverse] : cases) {
        const std::string text = std::string("NOT L ") + op + " 5";
        const auto r = parse_condition(text, language_context());
        ASSERT_TRUE(r && r->ok) << text;
        // Text and row differ on purpose: for "NOT L < 5" the text is "NOT (L < 5)", while the row
        // says L >= 5 and needs no raw ST.
        EXPECT_EQ(r->resolved, std::string("NOT (L ") + op + " 5)");
        EXPECT_EQ(r->terms, Json::array({Json{{"tag1", "L"}, {"opr", inverse}, {"tag2", "5"}}})) << text;
    }
}

}  // namespace
