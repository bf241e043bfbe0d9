// The condition language: tokens (against python3's re), verdicts, problems in their order,
// the ST text checked by the ST parser, and texts built to break the parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brief_expr_fixture.h"
#include "core/json_codec.h"
#include "logic/st/st_parser.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using brief_test::language_context;

// Brings tokens into the shape of the oracle's answer, one [kind, text] pair per token, so both
// sides can be compared as dumped JSON.
Json token_pairs(const std::vector<Token>& toks) {
    Json out = Json::array();
    for (const auto& t : toks) out.push_back(Json::array({token_kind_name(t.kind), t.text}));
    return out;
}

// The expected tokens come from the oracle at run time and are not written here. A new sample
// therefore needs no expected value of its own.
TEST(BriefConditions, TokensMatchPythonRe) {
    const std::vector<std::string> samples = {
        "INPUTS.Start_PB AND Arr[3] OR Recipe.Step[2].Time",
        "A.1 -5 0.25 Arr[i]",
        "A-5 A - 5 1e3 1. +5 1.5.2",
        "A<>-5 x:=1 a==b!=c<=d>=e<f>g=h",
        "a[12].b[3] a[1][2] a.[1] a..b _x1 __ a[] a[-1]",
        "cafe\u0301 = 1",                      // decomposed é: the accent is no word character
        "\u00e9t\u00e9 x\u00e9t\u00e9",        // a precomposed é cannot begin a word but continues one
        "\u0661\u0662 > A\u0663 AND x\u00b2",  // Arabic-Indic digits, a superscript two
        "\u0967\u0968.\u0969 \uff11",          // Devanagari digits with a fraction, a full-width one
        "\u2003A\u3000B\u00a0C\u0085D\x1c" "E\u200bF",  // Unicode blanks; a zero-width space is visible
        "Stra\u00dfe \u65e5\u672c.\u5de5\u5834 K\u212a \ufb01x",
        "(NOT(a)) ;, \"x\" 'y' #",
        "   ",
        "",
    };
    const Json expected = brief_test::oracle_json({"tokens", json_dumps(Json(samples))});
    // Stops the test here on a wrong count, since the loop below indexes expected by the position
    // of the sample.
    ASSERT_EQ(expected.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(token_pairs(tokenize(samples[i])).dump(), expected[i].dump()) << samples[i];
}

// Follows one small condition through each field of the result; the tests below look at single
// fields with more texts.
TEST(BriefConditions, AndNotOnTwoInputs) {
    const auto r = parse_condition("a and not b", language_context());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(), "structured");
    EXPECT_EQ(r->kind, "condition");
    // The text stays as typed, while resolved has the declared spelling, the group and upper-case
    // operators.
    EXPECT_EQ(r->text, "a and not b");
    EXPECT_EQ(r->resolved, "INPUTS.A AND NOT INPUTS.B");
    // A bare BOOL becomes a comparison with 1, and one under NOT a comparison with 0. The join
    // belongs to the later term, so the first has none.
    EXPECT_EQ(r->terms, Json::parse(R"j([{"tag1":"INPUTS.A","opr":"=","tag2":"1"},
                                       {"join":"AND","tag1":"INPUTS.B","opr":"=","tag2":"0"}])j"));
    EXPECT_EQ(r->refs, (std::vector<std::string>{"INPUTS.A", "INPUTS.B"}));
    EXPECT_TRUE(r->unknown.empty());
    EXPECT_TRUE(r->problems.empty());
}

// Blank input is neither valid nor invalid: the result is empty and must be tested before it is
// read. U+2003 and U+3000 count as blanks here too.
TEST(BriefConditions, TextsWithoutTokensGiveNoResult) {
    for (const char* text : {"", "   ", "\n\t \r\n", "\u2003\u3000"})
        EXPECT_FALSE(parse_condition(text, language_context())) << text;
}

// One row of the table below. For a text that is not structured, resolved is expected to be empty.
struct Case {
    const char* text;
    const char* status;
    const char* resolved;  // for structured results
    std::vector<std::string> problems;
    // The default lets a row leave out its last list when no word is unknown.
    std::vector<std::string> unknown = {};
};

// The status follows from the two lists: structured when both are empty, plain_text as soon as one
// word is unknown, and invalid when there are problems but no unknown words.
TEST(BriefConditions, VerdictsAndProblems) {
    // NOT takes in the whole comparison after it, so "NOT A > 5" gives NOT (INPUTS.A > 5).
    // Resolved text uses the declared spelling, problems the typed one, as with speed_sp. Reading
    // stops at the first unexpected token, but unknown words are collected from the whole text:
    // "close the lid now" complains about "the" and still lists four words. Repeats are dropped by
    // exact spelling, so foo and Foo both stay. Wrong value types do not stop the reading, so "5
    // AND L AND 7" reports three.
    const Case cases[] = {
        {"A", "structured", "INPUTS.A", {}},
        {"TRUE", "structured", "TRUE", {}},
        {"false", "structured", "FALSE", {}},
        {"fal\u017fe", "structured", "FALSE", {}},  // a long s is "S" in upper case
        {"a Or b xor NOT c", "structured", "INPUTS.A OR INPUTS.B XOR NOT INPUTS.C", {}},
        {"A == B", "structured", "INPUTS.A = INPUTS.B", {}},
        {"A != B", "structured", "INPUTS.A <> INPUTS.B", {}},
        {"A<>-5", "structured", "INPUTS.A <> -5", {}},
        {"L >= 2.5 AND Speed_SP < l", "structured", "L >= 2.5 AND OUTPUTS_ANALOG.Speed_SP < L", {}},
        {"NOT A > 5", "structured", "NOT (INPUTS.A > 5)", {}},
        {"NOT NOT A", "structured", "NOT (NOT INPUTS.A)", {}},
        {"NOT (A OR B)", "structured", "NOT (INPUTS.A OR INPUTS.B)", {}},
        {"((a))and(b)", "structured", "((INPUTS.A)) AND (INPUTS.B)", {}},
        {"clamp.ext AND Clamp.A", "structured", "INPUTS.Clamp_Closed AND INPUTS.Clamp_Closed", {}},
        {"L", "invalid", "", {"L is a INT value: compare it, e.g. L > 0"}},
        {"speed_sp", "invalid", "", {"speed_sp is a REAL value: compare it, e.g. speed_sp > 0"}},
        {"5", "invalid", "", {"5 is a number value: compare it, e.g. 5 > 0"}},
        {"A AND", "invalid", "", {"the condition ends too early"}},
        {"NOT", "invalid", "", {"the condition ends too early"}},
        {"(A", "invalid", "", {"a ( has no matching )"}},
        {"A)", "invalid", "", {"\")\" was not expected here"}},
        {"()", "invalid", "", {"expected a tag name at \")\"", "a ( has no matching )"}},
        {"A < B < C", "invalid", "", {"\"<\" was not expected here"}},
        {"A := 1", "invalid", "", {"\":=\" was not expected here"}},
        {"L := 1", "invalid", "", {"L is a INT value: compare it, e.g. L > 0"}},
        {"A = (B)", "invalid", "", {"expected a tag name at \"(\""}},
        {"(A) = B", "invalid", "", {"\"=\" was not expected here"}},
        {"A - 5", "invalid", "", {"\"-\" was not expected here"}},
        {"1.", "invalid", "", {"1 is a number value: compare it, e.g. 1 > 0"}},
        {"+5", "invalid", "", {"expected a tag name at \"+\""}},
        {"AND", "invalid", "", {"expected a tag name at \"AND\""}},
        {"A AND AND B", "invalid", "", {"expected a tag name at \"AND\""}},
        {"5 AND L AND 7", "invalid", "",
         {"5 is a number value: compare it, e.g. 5 > 0", "L is a INT value: compare it, e.g. L > 0",
          "7 is a number value: compare it, e.g. 7 > 0"}},
        {"Arr[i]", "plain_text", "", {"\"[\" was not expected here"}, {"Arr", "i"}},
        // Words that name no tag make plain text, also with faults beside them.
        {"Foo AND", "plain_text", "", {"the condition ends too early"}, {"Foo"}},
        {"1e3", "plain_text", "", {"1 is a number value: compare it, e.g. 1 > 0"}, {"e3"}},
        {"close the lid now", "plain_text", "", {"\"the\" was not expected here"}, {"close", "the", "lid", "now"}},
        {"foo AND Foo AND foo", "plain_text", "", {}, {"foo", "Foo"}},
        {"x AND (", "plain_text", "", {"the condition ends too early", "a ( has no matching )"}, {"x"}},
        // Actuator sides read their feedback; one without feedback is a problem, not an unknown word.
        {"Clamp.B", "invalid", "", {"Clamp.B: actuator Clamp has no Feedback B"}},
        {"Gate.A OR Gate.A AND (B", "invalid", "",
         {"Gate.A: Feedback A 'Gate switch' of actuator Gate is not a valid I/O tag", "a ( has no matching )"}},
        {"Pump AND pump AND Pump", "invalid", "",
         {"Pump is in more than one I/O group. Write it with its group, e.g. INPUTS.Pump",
          "pump is in more than one I/O group. Write it with its group, e.g. INPUTS.pump"}},
        {"Gate.A AND Nope", "plain_text", "",
         {"Gate.A: Feedback A 'Gate switch' of actuator Gate is not a valid I/O tag"}, {"Nope"}},
    };
    for (const auto& c : cases) {
        const auto r = parse_condition(c.text, language_context());
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->status(), c.status) << c.text;
        // The ok flag must agree with the status: true for structured, false for both other
        // verdicts.
        EXPECT_EQ(r->ok, std::string(c.status) == "structured") << c.text;
        EXPECT_EQ(r->resolved, c.resolved) << c.text;
        EXPECT_EQ(r->problems, c.problems) << c.text;
        EXPECT_EQ(r->unknown, c.unknown) << c.text;
        // A text that cannot be used has an empty array as its terms, not null and not the part
        // that was understood.
        if (!r->ok) {
            EXPECT_EQ(r->terms, Json::array()) << c.text;
        }
    }
}

// Refs are collected after names are resolved, so B and b count as one.
TEST(BriefConditions, RefsInOrderOfFirstUse) {
    const auto r = parse_condition("B AND A OR b AND L > 3 AND TRUE", language_context());
    ASSERT_TRUE(r);
    // The number 3 and the constant TRUE are operands but not tags, so they are missing from the
    // list. L is listed without a group because it resolves to its bare name.
    EXPECT_EQ(r->refs, (std::vector<std::string>{"INPUTS.B", "INPUTS.A", "L"}));
    EXPECT_TRUE(parse_condition("TRUE", language_context())->refs.empty());
    // Words that resolve are refs even when the text is not usable.
    EXPECT_EQ(parse_condition("A AND Foo", language_context())->refs, (std::vector<std::string>{"INPUTS.A"}));
}

// Feeds resolved text to the ST parser, which ties the spelling of operators, brackets and
// negative numbers to what that parser accepts.
TEST(BriefConditions, ResolvedTextIsAnStExpression) {
    const char* texts[] = {"a and not b",         "NOT L > 5 OR (A XOR B) AND C", "A = TRUE AND L <> -5",
                           "NOT NOT (A) AND B",   "((A AND B)) OR NOT (C)",       "Speed_SP >= 0.5",
                           "Clamp.A OR clamp.on", "5 < L",                        "NOT TRUE"};
    for (const char* text : texts) {
        const auto r = parse_condition(text, language_context());
        // Resolved is empty unless the condition is structured, so a failed parse has to end the
        // test before the routine is built.
        ASSERT_TRUE(r && r->ok) << text;
        // An expression is no statement by itself, so it is placed in an IF around a single
        // assignment.
        const std::string routine = "IF " + r->resolved + " THEN\n    STATUS.Ready := TRUE;\nEND_IF;\n";
        EXPECT_NO_THROW(logic::parse_routine(routine)) << r->resolved;
    }
}

// Checks both sides of the nesting limit, then depths far beyond it.
TEST(BriefConditions, NestingIsBounded) {
    const TagContext& ctx = language_context();
    // Repeats open and close depth times around inner, so depth 2 with brackets around A gives
    // "((A))". An empty close suits NOT, which has no closing part.
    const auto nested = [](int depth, const std::string& open, const std::string& inner, const std::string& close) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        s += inner;
        for (int i = 0; i < depth && !close.empty(); ++i) s += close;
        return s;
    };
    // A depth equal to MAX_CONDITION_NESTING is still accepted; the rows below show that one level
    // more is not.
    const auto at_limit = parse_condition(nested(MAX_CONDITION_NESTING, "(", "A", ")"), ctx);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status(), "structured");
    // Brackets leave no trace in the terms: the list is the same as for A alone.
    EXPECT_EQ(at_limit->terms, Json::parse(R"j([{"tag1":"INPUTS.A","opr":"=","tag2":"1"}])j"));
    // NOT counts towards the limit just as a bracket does.
    EXPECT_EQ(parse_condition(nested(MAX_CONDITION_NESTING, "NOT ", "A", ""), ctx)->status(), "structured");

    // The first row never closes its brackets, yet the missing ones are not reported beside the
    // depth. The last row stays plain text because Foo and Bar are unknown words. Its 300 levels
    // must remain above MAX_CONDITION_NESTING, or its expected problem no longer holds.
    const struct {
        std::string text;
        const char* status;
    } deep[] = {
        {nested(100000, "(", "", ""), "invalid"},
        {nested(MAX_CONDITION_NESTING + 1, "(", "A", ")"), "invalid"},
        {nested(MAX_CONDITION_NESTING + 1, "NOT ", "A", ""), "invalid"},
        {nested(50000, "NOT (", "A", ")"), "invalid"},
        {nested(300, "(", "Foo", ")") + " AND " + nested(300, "(", "Bar", ")"), "plain_text"},
    };
    for (const auto& d : deep) {
        const auto r = parse_condition(d.text, ctx);
        ASSERT_TRUE(r);
        // The longest of these texts has 300,001 characters, so failure messages show the first
        // 40.
        EXPECT_EQ(r->status(), d.status) << d.text.substr(0, 40);
        EXPECT_EQ(r->problems, std::vector<std::string>{"nested too deeply"}) << d.text.substr(0, 40);
    }
}

// Malformed or very long input must end in an ordinary result with a short list of problems.
TEST(BriefConditions, HostileTextsEndAsProblems) {
    const TagContext& ctx = language_context();
    // Bytes that are no UTF-8.
    for (const std::string& bad : {std::string("A AND \xff"), std::string("\xc3"), std::string("B \xed\xa0\x80")}) {
        // The three samples are a byte that UTF-8 never uses, a two-byte sequence cut after its
        // first byte, and an encoded surrogate. Bad bytes are the only problem reported, even
        // where readable text such as "A AND" comes before them.
        const auto r = parse_condition(bad, ctx);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status(), "invalid");
        EXPECT_EQ(r->problems, std::vector<std::string>{"the text is not valid UTF-8"});
    }
    // Long texts: one huge word, many closing brackets, a long chain, trailing blanks.
    const std::string word(1'000'000, 'w');
    const auto one_word = parse_condition(word, ctx);
    ASSERT_TRUE(one_word);
    // The word of a million characters is reported in full, not shortened.
    EXPECT_EQ(one_word->unknown, std::vector<std::string>{word});
    const auto closers = parse_condition(std::string(200'000, ')'), ctx);
    // The reading ends at the first bracket, so 200,000 of them give one problem.
    EXPECT_EQ(closers->problems, std::vector<std::string>{"expected a tag name at \")\""});
    std::string chain = "A";
    // Even values of i add a new unknown word (x0, x2, up to x49998) and odd ones add B, which is
    // known. That makes 25,000 distinct words, the count expected below; without the number they
    // would merge into one. The chain has no brackets, so it tests length and not depth.
    for (int i = 0; i < 50'000; ++i) chain += i % 2 ? " AND B" : " OR x" + std::to_string(i);
    const auto long_chain = parse_condition(chain + std::string(100'000, ' '), ctx);
    EXPECT_EQ(long_chain->status(), "plain_text");
    EXPECT_EQ(long_chain->unknown.size(), 25'000u);
    // Blanks alone give no result, however many there are.
    EXPECT_FALSE(parse_condition(std::string(100'000, ' '), ctx));
}

}  // namespace
