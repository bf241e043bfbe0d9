// The rung text parser: trees of instructions and branches, its fixed error messages with their
// code point positions and repr()-quoted texts, and the condition/output split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/exchange/rll_parser.h"

namespace {

using namespace velquor::l5ximport;

// A tree written compactly: an instruction as its name and each operand in angle brackets, a
// branch as its alternatives between "|" in square brackets, series members between blanks.
std::string dump(const RllSeries& series);

// Calls the series form for each alternative, which calls back here for its members, so the other
// overload has to be declared first. Angle brackets keep empty operands visible: XIC(,) prints as
// XIC<><>, while NOP() prints as NOP.
std::string dump(const RllNode& node) {
    if (node.is_instr()) {
        std::string out = node.name;
        for (const std::string& arg : node.args) out += "<" + arg + ">";
        return out;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < node.alts.size(); ++i) out += (i ? "|" : "") + dump(node.alts[i]);
    return out + "]";
}

std::string dump(const RllSeries& series) {
    std::string out;
    for (std::size_t i = 0; i < series.size(); ++i) out += (i ? " " : "") + dump(series[i]);
    return out;
}

// The prefix keeps a successful parse apart from an error text, so one helper serves both tables.
// Another exception type passes through and fails the test.
std::string parse_error(const std::string& text) {
    try {
        const RllSeries parsed = _parse_rung_text(text);
        return "parsed: " + dump(parsed);
    } catch (const RllParseError& e) {
        return e.what();
    }
}

// Some rows fix less obvious rules. Quotes do not shield a comma, so MSG('a,b') has two operands.
// A stray "]" takes the bracket depth below zero, so F(a],b,c) stays one operand. Names keep their
// letter case and may begin with a digit.
TEST(RllParser, Trees) {
    const struct {
        std::string text, tree;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {";", ""},
        {" ; ", ""},
        {"XIC(A)OTE(B)", "XIC<A> OTE<B>"},
        {"XIC(A)OTE(B);", "XIC<A> OTE<B>"},
        // Layout white space between instructions, before "(", after "[" and after a branch's ",".
        {" \tXIC (A)\r\n[ XIC(B),\tXIC(C)]OTE(D) ;", "XIC<A> [XIC<B>|XIC<C>] OTE<D>"},
        // Other white space is trimmed at the ends of the text and around operands.
        {"\u00a0XIC( \u00a0A\u3000 )\f", "XIC<A>"},
        {"NOP()", "NOP"},
        {"NOP( )", "NOP"},
        {"XIC(,)", "XIC<><>"},
        {"XIC( A , B )", "XIC<A><B>"},
        {"MOV(Src[1,2],Dest)", "MOV<Src[1,2]><Dest>"},
        {"CPT(D,(A+B)*C)", "CPT<D><(A+B)*C>"},
        {"MSG('a,b')", "MSG<'a><b'>"},
        {"F(a],b,c)", "F<a],b,c>"},
        {"[]", "[]"},
        {"[,]", "[|]"},
        {"[XIC(A),]", "[XIC<A>|]"},
        {"[XIC(A)[XIC(B),XIC(C)],XIC(D)]", "[XIC<A> [XIC<B>|XIC<C>]|XIC<D>]"},
        {"ote(A)", "ote<A>"},
        {"1X_\u00e9\u0663(A)", "1X_\u00e9\u0663<A>"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), "parsed: " + c.tree) << c.text;
}

// One ";" at the end is dropped before parsing, so in XIC(A)OTE(B);; the first of the two, at 12,
// is refused and the quoted text is one character shorter. In the row with the umlaut the "+" is
// at 6 by code points, though the letter before it takes two bytes in UTF-8.
TEST(RllParser, ErrorMessages) {
    // Quoted forms as python3's repr() writes them; positions count code points.
    const struct {
        std::string text, message;
    } cases[] = {
        {"XIC(A);OTE(B)", "expected an instruction name at position 6 in 'XIC(A);OTE(B)'"},
        {"XIC", "expected '(' after 'XIC' at position 3"},
        {"XIC A", "expected '(' after 'XIC' at position 4"},
        {"OTE(B) XIC", "expected '(' after 'XIC' at position 10"},
        {"XIC(A", "unterminated '(' for instruction 'XIC'"},
        {"XIC(A(B)", "unterminated '(' for instruction 'XIC'"},
        {"[XIC(A)", "unterminated '[' branch"},
        {"[XIC(A),XIC(B)", "unterminated '[' branch"},
        {"XIC(A),XIC(B)", "unexpected trailing content at position 6: ',XIC(B)'"},
        {"XIC(A)]OTE(B)", "unexpected trailing content at position 6: ']OTE(B)'"},
        // Only parentheses close an instruction, so the "]" is left over.
        {"XIC(A[1)]", "unexpected trailing content at position 8: ']'"},
        {"XIC(A)OTE(B);;", "expected an instruction name at position 12 in 'XIC(A)OTE(B);'"},
        {")", "expected an instruction name at position 0 in ')'"},
        {"XIC(A)\u00a0OTE(B)", "expected an instruction name at position 6 in 'XIC(A)\\xa0OTE(B)'"},
        {"XIC(A)\fOTE(B)", "expected an instruction name at position 6 in 'XIC(A)\\x0cOTE(B)'"},
        {"XIC(A)'", "expected an instruction name at position 6 in \"XIC(A)'\""},
        {"XIC(A)\\", "expected an instruction name at position 6 in 'XIC(A)\\\\'"},
        {"XIC(\u00c4)+", "expected an instruction name at position 6 in 'XIC(\u00c4)+'"},
        {"\u0394X(A)\u200b", "expected an instruction name at position 5 in '\u0394X(A)\\u200b'"},
        {"XIC(A)\U000F0000", "expected an instruction name at position 6 in 'XIC(A)\\U000f0000'"},
        {"XIC(A)\u00e9", "expected '(' after '\u00e9' at position 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// The limit itself must parse and one more level must fail. At 200000 levels unbounded recursion
// could run out of stack, so the bound has to act during the descent.
TEST(RllParser, NestingIsBounded) {
    const auto nest = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') + "XIC(A)" +
               std::string(static_cast<std::size_t>(levels), ']') + "OTE(B)";
    };
    const RllSeries deepest = _parse_rung_text(nest(MAX_BRANCH_DEPTH));
    // The two members are the branch and OTE(B). The fatal assertion stops the test before front()
    // could be called on an empty series.
    ASSERT_EQ(deepest.size(), 2u);
    const RllNode* node = &deepest.front();
    int levels = 0;
    // Each level made by nest has one alternative with one member, so following the first of each
    // reaches XIC(A) after as many steps as there are brackets.
    for (; !node->is_instr(); node = &node->alts.front().front()) ++levels;
    EXPECT_EQ(levels, MAX_BRANCH_DEPTH);
    EXPECT_EQ(dump(*node), "XIC<A>");

    // The fixed 300 needs MAX_BRANCH_DEPTH to stay below it, and the message spells the limit as
    // 256.
    for (const int levels : {MAX_BRANCH_DEPTH + 1, 300, 200000})
        EXPECT_EQ(parse_error(nest(levels)), "branches nested more than 256 levels deep") << levels;
}

TEST(RllParser, TopLevelCommaSplit) {
    using Pieces = std::vector<std::string>;
    // Empty text gives one empty piece, not none; that NOP() has no operands is a separate rule,
    // shown in Trees.
    EXPECT_EQ(_split_top_level_commas(""), Pieces{""});
    EXPECT_EQ(_split_top_level_commas("a,,b,"), (Pieces{"a", "", "b", ""}));
    EXPECT_EQ(_split_top_level_commas("Arr[1,2],f(x,y)"), (Pieces{"Arr[1,2]", "f(x,y)"}));
    // A stray closer keeps every comma unsplit until the depth is back at 0.
    EXPECT_EQ(_split_top_level_commas("a],b,[c,d"), (Pieces{"a],b,[c", "d"}));
}

// Outputs are the run of output instructions at the right-hand end: in OTE(A)XIC(B)OTE(C) the
// first OTE stays in the condition because XIC follows it. A branch whose alternatives are single
// outputs joins them, flattened; one holding a condition, a nested branch or nothing stays whole.
// Names compare with their letter case, and MOV does not count as an output.
TEST(RllParser, ConditionAndOutputSplit) {
    const struct {
        std::string text, condition, outputs;
    } cases[] = {
        {"XIC(A)OTE(B)[OTE(C),OTE(D)]TON(T1,?,?)", "XIC<A>", "OTE<B> OTE<C> OTE<D> TON<T1><?><?>"},
        {"OTE(A)OTE(B)", "", "OTE<A> OTE<B>"},
        {"XIC(A)XIO(B)", "XIC<A> XIO<B>", ""},
        {"OTE(A)XIC(B)OTE(C)", "OTE<A> XIC<B>", "OTE<C>"},
        {"XIC(A)[OTE(B),OTE(C)]XIC(D)", "XIC<A> [OTE<B>|OTE<C>] XIC<D>", ""},
        {"XIC(A)[OTE(B),XIC(C)OTE(D)]", "XIC<A> [OTE<B>|XIC<C> OTE<D>]", ""},
        {"[OTE(A),[OTE(B),OTE(C)]]", "[OTE<A>|[OTE<B>|OTE<C>]]", ""},
        {"XIC(A)[]", "XIC<A> []", ""},
        {"XIC(A)ote(B)", "XIC<A> ote<B>", ""},
        {"XIC(A)OTL(B)OTU(C)TOF(T,1,0)TP(P,1,0)CTU(U,1,0)CTD(D,1,0)MC_Stop(S,Ax)",
         "XIC<A>", "OTL<B> OTU<C> TOF<T><1><0> TP<P><1><0> CTU<U><1><0> CTD<D><1><0> MC_Stop<S><Ax>"},
        {"XIC(A)MOV(B,C)", "XIC<A> MOV<B><C>", ""},
    };
    for (const auto& c : cases) {
        const RllSeries top = _parse_rung_text(c.text);
        const auto [condition, outputs] = _split_condition_and_outputs(top);
        EXPECT_EQ(dump(condition), c.condition) << c.text;
        EXPECT_EQ(dump(outputs), c.outputs) << c.text;
        // The comparison needs a fresh parse, since a changed top has nothing else to be held
        // against.
        EXPECT_EQ(top, _parse_rung_text(c.text)) << "the split changed its input: " << c.text;
    }
}

}  // namespace
