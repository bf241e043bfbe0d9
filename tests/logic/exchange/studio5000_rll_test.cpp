// Ladder routines as RLL rungs.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "logic/exchange/studio5000_export.h"
#include "studio5000_support.h"

using namespace velquor;
using namespace velquor::studio5000;
using velquor::test::parses_as_xml;

namespace {

// The operation defaults to XIC, the normally open contact, so only tests of other kinds have to
// name one.
Json rll_contact(const char* tag, const char* op = "XIC") { return {{"type", "contact"}, {"op", op}, {"tag", tag}}; }
Json rll_coil(const char* tag) { return {{"type", "coil"}, {"op", "OTE"}, {"tag", tag}}; }
Json raw(const char* text) { return {{"type", "raw"}, {"text", text}}; }

// The rung texts of a content element, read back.
std::vector<std::string> rll_rung_texts(const std::string& content) {
    // pugixml returns null handles for absent elements, so content without an RLLContent element
    // gives an empty list and a rung without Text gives an empty string; neither throws.
    pugi::xml_document doc;
    doc.load_string(content.c_str());
    std::vector<std::string> out;
    for (const auto& rung : doc.child("RLLContent").children("Rung")) out.push_back(rung.child("Text").text().get());
    return out;
}

// Stops at the parenthesis because the quoted term that follows differs per case.
const char* const kTooComplex = "Ladder: a condition's Raw ST term (";

}  // namespace

TEST(Studio5000Rll, RawTermsTable) {
    const char* const left_out = "Ladder: a condition's Raw ST term on ";
    struct Case {
        const char* term;
        const char* rung;
        const char* warning;  // how the one warning begins; none for no warning
    };
    // The table covers two routes with slightly different output. A lone comparison keeps its
    // operand text, so "A = TRUE" gives EQU(A,TRUE); a compound term goes through the expression
    // parser, which writes TRUE as 1, so "(A = TRUE) AND B" gives EQU(A,1)XIC(B). For
    // "PLC1:Tank.Level<-5" the prefix is dropped and "<-" is split into less-than and a negative
    // number. The long name has 43 characters, above the 40 a Logix tag name may have, and
    // PLC2:Max keeps its colon because only the given prefix is removed.
    const Case cases[] = {
        {"not Start", "XIO(Start)", nullptr},
        {"Level >= 10.5", "GEQ(Level,10.5)", nullptr},
        {"PLC1:Tank.Level<-5", "LES(Tank.Level,-5)", nullptr},
        {"A = TRUE", "EQU(A,TRUE)", nullptr},
        {"Arr[i] > 0", "GRT(Arr[i],0)", nullptr},
        {"TRUE", "XIC(TRUE)", nullptr},
        {"(A = TRUE) AND B", "EQU(A,1)XIC(B)", nullptr},
        {"A AND (NOT B)", "XIC(A)XIO(B)", nullptr},
        {"(A OR B) AND C", "[XIC(A),XIC(B)]XIC(C)", nullptr},
        {"Arr[i + 1] > 0", "EQU(1,0)", kTooComplex},
        {"A XOR B", "EQU(1,0)", kTooComplex},
        {"NOT (A OR B)", "EQU(1,0)", kTooComplex},
        {"", "EQU(1,0)", kTooComplex},
        // A trailing line comment ends where the term does.
        {"Tank1_Level > 80.0 // high", "GRT(Tank1_Level,80.0)", nullptr},
        {"A AND B // both", "XIC(A)XIC(B)", nullptr},
        // Names no rung text can hold, by every path: the term stays off with a warning.
        {"Pressure_Setpoint_For_The_Second_Stage_Pump > 5", "EQU(1,0)", left_out},
        {"Level > PLC2:Max", "EQU(1,0)", left_out},
        {"NOT Double__Underscore", "EQU(1,0)", left_out},
        {"Trailing_", "EQU(1,0)", left_out},
        {"A AND Trailing_", "EQU(1,0)", kTooComplex},
        {"(Trailing_ = TRUE) OR B", "EQU(1,0)", kTooComplex},
    };
    for (const auto& c : cases) {
        // A fresh list per case, so the size check below counts just the warnings of this one
        // term.
        std::vector<std::string> warnings;
        EXPECT_EQ(_render_rll_condition(raw(c.term), "PLC1", warnings), c.rung) << c.term;
        // ASSERT and not EXPECT, because the next check reads the first element.
        ASSERT_EQ(warnings.size(), c.warning ? 1u : 0u) << c.term;
        if (c.warning) {
            EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
        }
    }
    std::vector<std::string> warnings;
    // A term of blanks is trimmed before it is quoted, hence the empty quotes in the expected
    // message.
    _render_rll_condition(raw("  "), "", warnings);
    EXPECT_TRUE(warnings.at(0).starts_with("Ladder: a condition's Raw ST term ('') is too complex")) << warnings[0];
    warnings.clear();
    // The quoting follows Python's repr: a text that holds an apostrophe is put in double quotes.
    _render_rll_condition(raw("it's + 1"), "", warnings);
    EXPECT_TRUE(warnings.at(0).starts_with("Ladder: a condition's Raw ST term (\"it's + 1\")")) << warnings[0];
}

TEST(Studio5000Rll, ParsedExpressions) {
    // Series is written by concatenation and parallel by brackets with commas. AND binds tighter
    // than OR, so "A AND B OR C AND D" becomes two series branches, and OR groups from the left,
    // so "A OR B OR C" nests the first pair. Numbers in a parsed term are rewritten in Python's
    // float form: 1.50 becomes 1.5, 1E3 becomes 1000.0 and 1E-5 becomes 1e-05. A null expectation
    // marks a term with no rung form: arithmetic, a function call or a fractional index.
    const std::pair<const char*, const char*> cases[] = {
        {"A AND B OR C AND D", "[XIC(A)XIC(B),XIC(C)XIC(D)]"},
        {"A OR B OR C", "[[XIC(A),XIC(B)],XIC(C)]"},
        {"M.Run AND X[2].Y", "XIC(M.Run)XIC(X[2].Y)"},
        {"A.B >= 1.50 AND C < 1E3", "GEQ(A.B,1.5)LES(C,1000.0)"},
        {"Q <> 1E-5", "NEQ(Q,1e-05)"},
        {"A = 1 + 2", nullptr},
        {"ABS(A) > 1", nullptr},
        {"A[1.5] > 0", nullptr},
    };
    for (const auto& [term, want] : cases) {
        // The helper adds no warning itself; an empty optional tells its caller that the term has
        // no rung form.
        const auto got = _raw_condition_to_rll(term, "PLC1");
        if (want) {
            // The wrapped string makes this compare characters; the bare expectation is only a
            // pointer.
            EXPECT_EQ(got, std::string(want)) << term;
        } else {
            EXPECT_EQ(got, std::nullopt) << term;
        }
    }
}

TEST(Studio5000Rll, ConditionNodes) {
    // One list for the whole test: it has to stay empty through the valid nodes, so the two
    // warnings checked at the end come from the two bad nodes.
    std::vector<std::string> w;
    EXPECT_EQ(_render_rll_condition({{"type", "series"}, {"items", {rll_contact("A"), {{"type", "parallel"}, {"items", {rll_contact("B"), rll_contact("C", "XIO")}}}}}}, "", w),
              "XIC(A)[XIC(B),XIO(C)]");
    // An empty series adds nothing to the rung, which leaves it unconditional, whereas a parallel
    // without items still writes its brackets.
    EXPECT_EQ(_render_rll_condition({{"type", "series"}, {"items", Json::array()}}, "", w), "");
    EXPECT_EQ(_render_rll_condition({{"type", "parallel"}}, "", w), "[]");
    EXPECT_EQ(_render_rll_condition({{"type", "parallel"}, {"items", {rll_contact("B")}}}, "", w), "[XIC(B)]");
    // An edge contact reads its one-shot's output bit; the one-shot stands at the rung's start.
    EXPECT_EQ(_render_rll_condition({{"type", "contact"}, {"op", "OSR"}, {"tag", "PLC1:Start"}}, "PLC1", w), "XIC(OS_Start_Q)");
    // A given instance name replaces the one built from the tag, and "_Q" is appended in both
    // cases.
    EXPECT_EQ(_render_rll_condition({{"type", "contact"}, {"op", "OSR"}, {"tag", "A"}, {"instance", "Edge1"}}, "", w), "XIC(Edge1_Q)");
    // A contact without an op is read as XIC.
    EXPECT_EQ(_render_rll_condition({{"type", "contact"}, {"tag", "PLC1:Run"}}, "PLC1", w), "XIC(Run)");
    // Unlike a contact's tag, a block instance keeps its prefix here even though it equals the
    // prefix passed in.
    EXPECT_EQ(_render_rll_condition({{"type", "fb_bit"}, {"instance", "PLC1:T1"}, {"field", "DN"}}, "PLC1", w), "XIC(PLC1:T1.DN)");
    // Without a field the bit defaults to Q.
    EXPECT_EQ(_render_rll_condition({{"type", "fb_bit"}, {"instance", "T1"}}, "", w), "XIC(T1.Q)");
    EXPECT_EQ(_render_rll_condition({{"type", "compare"}, {"opr", "<>"}, {"tag1", "PLC1:A"}, {"tag2", "5"}}, "PLC1", w), "NEQ(A,5)");
    EXPECT_EQ(_render_rll_condition({{"type", "compare"}, {"opr", "=="}, {"tag1", "A"}, {"tag2", "B"}}, "", w), "EQU(A,B)");
    // A null condition means no condition, not an unknown one, so it gives empty text and no
    // warning.
    EXPECT_EQ(_render_rll_condition(Json(), "", w), "");
    EXPECT_TRUE(w.empty());

    // A coil is a valid node, but only as an output; in a condition it counts as unrecognized and
    // turns the rung off.
    EXPECT_EQ(_render_rll_condition({{"type", "coil"}}, "", w), "EQU(1,0)");
    EXPECT_EQ(_render_rll_condition({{"tag", "A"}}, "", w), "EQU(1,0)");
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "Ladder: unrecognized condition node type 'coil' -- rendered as EQU(1,0) (always FALSE) so this "
                    "rung's output stays OFF instead of silently running with this condition missing.");
    // A node without a type is reported as 'None'.
    EXPECT_TRUE(w[1].starts_with("Ladder: unrecognized condition node type 'None'"));
}

TEST(Studio5000Rll, OperandsNoRungCanHoldAreRenderedFailSafe) {
    // Tags Studio 5000 cannot name are left out of the export: a rung element on one stays off
    // (or does nothing) instead of writing text that breaks the rung or names nothing.
    const Json edge = {{"type", "contact"}, {"op", "OSR"}, {"tag", "T\xc3\xbcr"}, {"instance", ""}};
    // The right operand holds the comment-closing characters; the left one is valid, so one bad
    // side is enough to replace the whole compare.
    const Json compare = {{"type", "compare"}, {"opr", ">"}, {"tag1", "PLC1:Level"}, {"tag2", "Note*)"}};
    // The rungs differ in where the bad name stands: in a series, in both branches of a parallel,
    // in a compare, and nowhere. The second rung matters most: an XIO on a missing tag must also
    // become EQU(1,0), since a normally closed contact that was simply dropped would let the
    // output run. Its coil on Aux:Horn keeps the colon because the stripped prefix is PLC1, so it
    // becomes NOP().
    const Json ladder = {
        {"name", "L"},
        {"rungs",
         {{{"condition", {{"type", "series"}, {"items", {rll_contact("PLC1:Raw(*1*)"), rll_contact("Start")}}}},
           {"outputs", {rll_coil("PLC1:Lamp")}}},
          {{"condition", {{"type", "parallel"}, {"items", {edge, rll_contact("", "XIO")}}}}, {"outputs", {rll_coil("Aux:Horn")}}},
          {{"condition", compare}, {"outputs", {rll_coil("PLC1:Lamp")}}},
          // What rung text holds: members, bit numbers, literal and tag indexes, numbers.
          {{"condition",
            {{"type", "series"},
             {"items",
              {rll_contact("Valve[2].Open"), rll_contact("Word.5"), rll_contact("Arr[i]"),
               {{"type", "compare"}, {"opr", "<"}, {"tag1", "Motor.Speed"}, {"tag2", -2.5}}}}}},
           {"outputs", {rll_coil("Grid[1,2]")}}}}}};
    const RllRoutine r = build_rll_routine(ladder, "PLC1");
    EXPECT_EQ(rll_rung_texts(r.content),
              (std::vector<std::string>{"EQU(1,0)XIC(Start)OTE(Lamp);", "[EQU(1,0),EQU(1,0)]NOP();", "EQU(1,0)OTE(Lamp);",
                                        "XIC(Valve[2].Open)XIC(Word.5)XIC(Arr[i])LES(Motor.Speed,-2.5)OTE(Grid[1,2]);"}));
    // The edge contact that stays off writes no one-shot, so it declares no storage.
    EXPECT_TRUE(r.instance_tags.entries().empty());
    // Within a rung the condition's warnings come before those of its outputs, which puts the coil
    // fourth, between the second rung's contacts and the third rung's compare. The shorter entries
    // check just the beginning.
    const std::vector<std::string> want{
        "Ladder: a contact on 'Raw(*1*)' -- not a tag name Studio 5000 accepts, so the export holds no such tag -- "
        "rendered as EQU(1,0) (always FALSE) so this rung's output stays OFF instead of silently running with this "
        "condition missing. Rename the tag in Velquor Studio's tag list.",
        "Ladder: a contact on 'T\xc3\xbcr' -- not a tag name",
        "Ladder: a contact on '' -- not a tag name",
        "Ladder: a coil on 'Aux:Horn' -- not a tag name Studio 5000 accepts, so the export holds no such tag -- exported "
        "as NOP(). Rename the tag in Velquor Studio's tag list.",
        "Ladder: a compare on 'Note*)' -- not a tag name",
    };
    // The sizes must agree before the loop uses one index for both lists.
    ASSERT_EQ(r.warnings.size(), want.size()) << r.content;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(r.warnings[i].starts_with(want[i])) << r.warnings[i];
}

TEST(Studio5000Rll, OneShotsOfOneRungRunOnce) {
    // Two contacts on one one-shot (the same storage) in one rung, and a third of its own.
    const Json edge = {{"type", "contact"}, {"op", "OSR"}, {"tag", "F"}, {"instance", "F_os"}};
    // The falling edge on the same tag has its own storage name, so it gets its own instruction
    // and output bit.
    const Json fall = {{"type", "contact"}, {"op", "OSF"}, {"tag", "F"}, {"instance", "F_fall"}};
    const Json ladder = {
        {"name", "L"},
        {"rungs",
         {{{"condition",
            {{"type", "parallel"}, {"items", {edge, {{"type", "series"}, {"items", {rll_contact("A"), edge, fall}}}}}}},
           {"outputs", {rll_coil("Lamp")}}},
          {{"condition", edge}, {"outputs", {rll_coil("Horn")}}}}}};
    const RllRoutine r = build_rll_routine(ladder, "");
    // Each one-shot is written once, ahead of the condition, and contacts on it then read its _Q
    // bit. Run twice in a rung, the second OSR would find the storage bit already set by the first
    // and clear the output. The XIO(F) branch closes the group when F is off, so the group never
    // blocks what follows it. The second rung reads F_os too and therefore starts with an OSR of
    // its own.
    EXPECT_EQ(rll_rung_texts(r.content),
              (std::vector<std::string>{
                  "[XIC(F)OSR(F_os,F_os_Q),XIO(F)][XIC(F)OSF(F_fall,F_fall_Q),XIO(F)][XIC(F_os_Q),XIC(A)XIC(F_os_Q)XIC(F_fall_Q)]OTE(Lamp);",
                  "[XIC(F)OSR(F_os,F_os_Q),XIO(F)]XIC(F_os_Q)OTE(Horn);"}));
    std::vector<std::string> declared;
    for (const auto& [name, tag] : r.instance_tags) declared.push_back(name + ":" + tag.type);
    // Storage bit first, then output bit, in the order of first use. F_os is used in both rungs
    // but declared once.
    EXPECT_EQ(declared, (std::vector<std::string>{"F_os:BOOL", "F_os_Q:BOOL", "F_fall:BOOL", "F_fall_Q:BOOL"}));
    EXPECT_TRUE(r.warnings.empty());
}

TEST(Studio5000Rll, OneShotsWithoutANameGetAStorageEach) {
    // Unnamed edge contacts on one tag, in one rung and in the next: each gets its own storage,
    // clear of the names the program already declares and of this routine's own instances.
    const Json unnamed = {{"type", "contact"}, {"op", "OSR"}, {"tag", "PLC1:Start"}};
    // The timer's name OS_Start_2 is what the generated names have to step around. It stands in an
    // output, after the contacts that need names, so the names this routine uses must be known
    // before the first one is generated.
    const Json ladder = {
        {"name", "L"},
        {"rungs",
         {{{"condition", {{"type", "series"}, {"items", {unnamed, unnamed}}}},
           {"outputs", {{{"type", "timer"}, {"instance", "OS_Start_2"}, {"preset_ms", 100}}}}},
          {{"condition", unnamed}, {"outputs", {rll_coil("Lamp")}}}}}};
    // The set works both ways: it blocks names already in use and receives the ones this routine
    // adds, so routines converted one after another against the same set stay distinct.
    NameSet program{"OS_Start", "Other"};
    const RllRoutine r = build_rll_routine(ladder, "PLC1", &program);
    // OS_Start is taken by the program, so the first contact gets _1; _2 belongs to the timer, so
    // the second gets _3, and the contact in the next rung gets _4.
    EXPECT_EQ(rll_rung_texts(r.content),
              (std::vector<std::string>{
                  "[XIC(Start)OSR(OS_Start_1,OS_Start_1_Q),XIO(Start)][XIC(Start)OSR(OS_Start_3,OS_Start_3_Q),XIO(Start)]"
                  "XIC(OS_Start_1_Q)XIC(OS_Start_3_Q)TON(OS_Start_2);",
                  "[XIC(Start)OSR(OS_Start_4,OS_Start_4_Q),XIO(Start)]XIC(OS_Start_4_Q)OTE(Lamp);"}));
    // The output bits are entered as well as the storage names, and so is the timer's own
    // instance.
    EXPECT_EQ(program, (NameSet{"OS_Start", "OS_Start_1", "OS_Start_1_Q", "OS_Start_2", "OS_Start_3", "OS_Start_3_Q",
                                "OS_Start_4", "OS_Start_4_Q", "Other"}));
    EXPECT_TRUE(r.warnings.empty());
    // Without the program's names the first keeps the plain name.
    EXPECT_EQ(rll_rung_texts(build_rll_routine(ladder, "PLC1").content)[1],
              "[XIC(Start)OSR(OS_Start_3,OS_Start_3_Q),XIO(Start)]XIC(OS_Start_3_Q)OTE(Lamp);");
}

TEST(Studio5000Rll, OutputsAndInstanceTags) {
    std::vector<std::string> w;
    // Collects the tags the instructions need. Coils add none, as they work on tags that exist
    // already.
    InstanceTagMap tags;
    // T1 is used twice on purpose, first as a timer without fb_type, which defaults to TON, and at
    // the end as a TOF with another preset.
    const Json outputs = {rll_coil("PLC1:Lamp"),
                          {{"type", "coil"}, {"op", "OTL"}, {"tag", "Latch"}},
                          {{"type", "timer"}, {"instance", "T1"}, {"preset_ms", 500}},
                          {{"type", "counter"}, {"fb_type", "CTD"}, {"instance", "C1"}, {"preset", 3}, {"acc_tag", "Acc"}},
                          {{"type", "motion"}, {"fb_type", "MC_MoveAbsolute"}, {"instance", "Mv"}, {"axis_name", "Ax1"}},
                          {{"type", "raw_st"}, {"text", "x := 1;"}},
                          {{"type", "jump"}},
                          {{"type", "timer"}, {"fb_type", "TOF"}, {"instance", "T1"}, {"preset_ms", 900}}};
    EXPECT_EQ(_render_rll_outputs(outputs, "PLC1", w, tags),
              (std::vector<std::string>{"OTE(Lamp)", "OTL(Latch)", "TON(T1)", "CTD(C1)", "MC_MoveAbsolute(Mv,Ax1)", "NOP()",
                                        "NOP()", "TOF(T1)"}));
    // The later use of T1 replaces type and preset (TOF, 900) but keeps the position of the first,
    // so T1 stays ahead of C1. The counter's acc_tag leaves no trace, and a motion instruction
    // carries a null preset.
    const std::vector<std::pair<std::string, InstanceTag>> want{
        {"T1", {"TOF", 900}}, {"C1", {"CTD", 3}}, {"Mv", {"MOTION_INSTRUCTION", Json()}}};
    EXPECT_EQ(tags.entries(), want);
    // In output order: motion, raw_st, jump. The motion instruction is still written, while the
    // other two become NOP() so that the rung keeps a valid output.
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], "Ladder: motion instruction 'MC_MoveAbsolute(Mv)' exported verbatim -- verify axis config and "
                    "position/velocity/accel/decel tags by hand in Studio 5000; this exporter does not build "
                    "AXIS_CIP_DRIVE tags or the motion group.");
    EXPECT_EQ(w[1], "Ladder: a rung's raw_st output ('x := 1;') has no RLL equivalent -- exported as NOP(); move this "
                    "logic into an ST routine by hand.");
    EXPECT_EQ(w[2], "Ladder: unrecognized output type 'jump' -- exported as NOP().");
}

TEST(Studio5000Rll, RoutineContentAndElement) {
    // A routine without a rungs key still gives a complete element, with an empty line where the
    // rungs would stand.
    const RllRoutine empty = build_rll_routine({{"name", "L"}}, "");
    EXPECT_EQ(empty.content, "<RLLContent>\n\n</RLLContent>");
    EXPECT_TRUE(empty.instance_tags.empty());
    EXPECT_TRUE(empty.warnings.empty());

    // Each rung tries one irregular input: a comment with the prefix in running text, a comment of
    // blanks without a condition, an unknown condition with a textless raw_st, an empty object,
    // and a term with the CDATA terminator in it.
    const Json routine = {
        {"name", "Main"},
        {"rungs",
         {{{"comment", "Start PLC1:Motor and PLC1:Pump"}, {"condition", rll_contact("PLC1:A")}, {"outputs", {rll_coil("B"), rll_coil("C")}}},
          {{"outputs", {rll_coil("Lamp")}}, {"comment", "   "}},
          {{"condition", {{"type", "bogus"}}}, {"outputs", {{{"type", "raw_st"}}}}},
          Json::object(),
          {{"condition", raw("x ]]> y")}}}}};
    const RllRoutine r = build_rll_routine(routine, "PLC1");
    // The empty object still becomes a rung holding just the semicolon, so the numbering follows
    // the input list. The blank comment is kept as it is.
    EXPECT_EQ(r.content,
              "<RLLContent>\n"
              "<Rung Number=\"0\" Type=\"N\"><Comment><![CDATA[Start Motor and Pump]]></Comment><Text><![CDATA[XIC(A)OTE(B)OTE(C);]]></Text></Rung>\n"
              "<Rung Number=\"1\" Type=\"N\"><Comment><![CDATA[   ]]></Comment><Text><![CDATA[OTE(Lamp);]]></Text></Rung>\n"
              "<Rung Number=\"2\" Type=\"N\"><Text><![CDATA[EQU(1,0)NOP();]]></Text></Rung>\n"
              "<Rung Number=\"3\" Type=\"N\"><Text><![CDATA[;]]></Text></Rung>\n"
              "<Rung Number=\"4\" Type=\"N\"><Text><![CDATA[EQU(1,0);]]></Text></Rung>\n"
              "</RLLContent>");
    ASSERT_EQ(r.warnings.size(), 3u);
    EXPECT_TRUE(r.warnings[0].starts_with("Ladder: unrecognized condition node type 'bogus'"));
    EXPECT_TRUE(r.warnings[1].starts_with("Ladder: a rung's raw_st output ('')"));
    EXPECT_TRUE(r.warnings[2].starts_with(kTooComplex));
    // Parsing confirms that nothing from the term with the CDATA terminator reached the markup
    // unescaped.
    ASSERT_TRUE(parses_as_xml(r.content));
    EXPECT_EQ(rll_rung_texts(r.content)[0], "XIC(A)OTE(B)OTE(C);");

    const RllRoutine plain = build_rll_routine({{"rungs", {{{"comment", "PLC1:Keep"}, {"condition", rll_contact("A")}}}}}, "");
    // With an empty prefix nothing is stripped, so the comment keeps "PLC1:".
    EXPECT_NE(plain.content.find("<![CDATA[PLC1:Keep]]>"), std::string::npos);
    EXPECT_NE(plain.content.find("<![CDATA[XIC(A);]]>"), std::string::npos);

    // The name goes into an attribute and needs its quotes escaped, while the content is inserted
    // as the finished markup it already is. Without the third argument no Use attribute is
    // written, as the last check shows.
    const std::string element = build_rll_routine_xml("Main \"L\"", r.content, "Target");
    EXPECT_TRUE(element.starts_with("<Routine Use=\"Target\" Name=\"Main &quot;L&quot;\" Type=\"RLL\">\n<RLLContent>\n"));
    EXPECT_TRUE(element.ends_with("</RLLContent>\n</Routine>"));
    EXPECT_TRUE(parses_as_xml(element));
    EXPECT_EQ(build_rll_routine_xml("M", empty.content), "<Routine Name=\"M\" Type=\"RLL\">\n<RLLContent>\n\n</RLLContent>\n</Routine>");
}

TEST(Studio5000Rll, RawPatternsAgreeWithPythonRe) {
    // Besides the tokens of the patterns this holds a no-break space and an Arabic digit, which
    // Python's \s and \d accept in str patterns; an ASCII-only class would differ there.
    const std::vector<std::string> alphabet{"A", "b", "_", "1", ".", "[", "]", ":", " ", "\t", "\n", "-", "<", ">", "=",
                                            "NOT", "not", "\u00a0", "\u0663"};
    struct Pattern {
        const char* name;
        const PyRegex& re;
        std::vector<std::string> table;
    };
    const Pattern patterns[] = {
        {"_RAW_BARE_TAG_RE", _RAW_BARE_TAG_RE(), {"TRUE", " PLC1:A.B[2] ", "1A", "A B", "A\n", "\u00a0A"}},
        {"_RAW_NOT_TAG_RE", _RAW_NOT_TAG_RE(), {"not Start", "NOT  A", "NOTA", "Not A B", "NOT\nA"}},
        {"_RAW_COMPARE_RE", _RAW_COMPARE_RE(), {"Level >= 10.5", "PLC1:Tank.Level<-5", "A = TRUE", "A<>B", "A<=>B",
                                                "A == B", "-1.5>X", "A>\u0663"}},
    };
    std::vector<Json> cases;
    // The seed rises per pattern, so each one sees different texts and a failure can be repeated.
    unsigned seed = 101;
    for (const auto& p : patterns) {
        for (const auto& t : p.table) cases.push_back(test::regex_case(p.name, p.re, t, false));
        for (const auto& t : test::random_texts(seed++, 400, alphabet, 8)) cases.push_back(test::regex_case(p.name, p.re, t, false));
    }
    const Json summary = test::python_oracle("--regex", cases);
    // Confirms that the oracle judged the whole batch, which a difference count of zero alone
    // would not show.
    EXPECT_EQ(summary["compared"], cases.size());
    EXPECT_EQ(summary["differences"], 0) << summary.dump(2);
}
