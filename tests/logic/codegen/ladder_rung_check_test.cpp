// The check of proposed rung lists and the canvas shape accepted ones are given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/codegen/ladder_rung_check.h"

namespace {

using namespace velquor;
using namespace velquor::laddergen;

// The project most cases run against. The names expected to be reported as absent (Nope, Ghost,
// Gone, Rst, Cnt) must stay out of it, and the ones used in accepted rungs must stay in. The
// current rungs are left unset, so nothing in the table can pass as a kept element.
RungCheckContext project() {
    RungCheckContext ctx;
    // Pump is here for the clash with an instance name. Motor1.Speed and Arr[0] stand alone so
    // that the bare Motor1 and Arr are accepted as the part of a listed name before its dot or
    // bracket, while Motor1.Spe and Start_XY, which merely resemble listed names, are refused.
    ctx.tag_names = {"Start", "Start_PB", "Stop", "Motor", "Pump", "Level", "Count", "Motor1.Speed", "Arr[0]"};
    return ctx;
}

// A valid output for cases whose subject is the condition: its op is allowed and its tag is in
// project(), so it adds no message of its own. It is kept as text because rung() splices it into a
// larger text.
const char* COIL = R"({"type": "coil", "op": "OTE", "tag": "Motor"})";

// Both arguments are JSON text. The outputs argument is what goes between the brackets of the
// list, so two outputs are passed as one string with a comma between them, and "[1]" gives the
// outputs [[1]], a list where an output object belongs. A condition of "null" becomes a JSON null.
Json rung(const std::string& condition, const std::string& outputs) {
    return Json::parse(R"({"condition": )" + condition + R"(, "outputs": [)" + outputs + "]}");
}

// One proposal and the complete list of messages it must draw. An empty list means accepted, and
// the single entry "<compile>" is a marker the loop handles apart, not a message.
struct CheckedRungCase {
    const char* name;
    Json rungs;
    // Order counts: messages follow the rungs, and within a rung those of the condition come
    // before those of the outputs.
    std::vector<std::string> errors;
};

// Compares whole lists, so a missing, extra or reordered message fails a case. One bad element
// does not end the check: a coil with both a wrong op and an absent tag gives two messages. Rungs,
// outputs and nested items are numbered from 1 in the messages.
TEST(LadderValidate, Table) {
    // A sound timer reused across cases. Placed twice, it draws a message at its second use alone.
    // Placed one rung after an fb_bit that reads it, it is still found, so instance names have to
    // be gathered from the entire list before conditions are judged. It also supplies the T1 that
    // the scan of raw text finds inside "1T1".
    const std::string timer_t1 = R"({"type": "timer", "fb_type": "TON", "instance": "T1", "preset_ms": 1000})";
    // The end of the raw text message, which follows the instance names. Those come out sorted,
    // not in text order: "T_On.Q AND Start AND C1.Q" is reported as C1, T_On.
    const std::string tail = " -- use an fb_bit condition instead (to invert it, latch/unlatch a BOOL tag)";
    // Limits worth knowing before changing a case: timer presets 0 and 1500.5 pass, while -1,
    // "1000" and true are refused; a counter takes -3 but not 5.0, which is whole yet not an
    // integer in JSON. In a series, a null item is skipped without a message but still counted, so
    // the 7 after it is item 4. An edge contact's instance shares one set of names with timers,
    // though an fb_bit can't read it.
    const std::vector<CheckedRungCase> cases = {
        {"not a list", Json("rungs"), {"'rungs' must be a non-empty list"}},
        {"empty list", Json::array(), {"'rungs' must be a non-empty list"}},
        {"clean null condition", Json::array({rung("null", COIL)}), {}},
        {"bare contact root", Json::array({rung(R"({"type": "contact", "op": "XIC", "tag": "Start"})", COIL)}), {}},
        {"rung not a map", Json::array({Json(3), rung("null", COIL)}), {"Rung 1: must be an object"}},
        {"no outputs after condition",
         Json::array({Json::parse(R"({"condition": {"type": "contact", "op": "XIC", "tag": "Nope"}})")}),
         {"Rung 1: 'Nope' is not a project tag (create it with create_tags first)", "Rung 1: needs at least one output"}},
        {"output type case", Json::array({rung("null", R"({"type": "Coil"})")}),
         {"Rung 1 output 1: unknown output type 'Coil'"}},
        {"output type missing", Json::array({rung("null", R"({"op": "OTE"})")}),
         {"Rung 1 output 1: unknown output type 'None'"}},
        {"output not a map", Json::array({rung("null", "[1]")}), {"Rung 1 output 1: must be an object"}},
        {"coil op and tag", Json::array({rung("null", R"({"type": "coil", "op": "OTX", "tag": "Ghost"})")}),
         {"Rung 1 output 1: coil op must be one of ['OTE', 'OTL', 'OTU']",
          "Rung 1 output 1: 'Ghost' is not a project tag (create it with create_tags first)"}},
        {"instance twice, clash, not identifiers",
         Json::array({rung("null", timer_t1), rung("null", timer_t1),
                      rung("null", R"({"type": "timer", "fb_type": "TON", "instance": "Pump", "preset_ms": 5})"),
                      rung("null", R"({"type": "timer", "fb_type": "TON", "instance": "1T", "preset_ms": 5})"),
                      rung("null", R"({"type": "timer", "fb_type": "TON", "instance": "T 1", "preset_ms": 5})"),
                      rung("null", R"({"type": "timer", "fb_type": "TON", "instance": "T1\n", "preset_ms": 5})")}),
         {"Rung 2 output 1: instance 'T1' is used twice",
          "Rung 3 output 1: instance 'Pump' clashes with a project tag name",
          "Rung 4 output 1: instance '1T' must be a plain identifier",
          "Rung 5 output 1: instance 'T 1' must be a plain identifier",
          "Rung 6 output 1: instance 'T1\n' must be a plain identifier"}},
        {"edge then timer of one name",
         Json::array({rung(R"({"type": "contact", "op": "OSR", "tag": "Start", "instance": "E1"})",
                           R"({"type": "timer", "fb_type": "TP", "instance": "E1", "preset_ms": 5})")}),
         {"Rung 1 output 1: instance 'E1' is used twice"}},
        {"fb_bit of a later timer", Json::array({rung(R"({"type": "fb_bit", "instance": "T1"})", COIL), rung("null", timer_t1)}), {}},
        {"fb_bit of an edge and of nothing",
         Json::array({rung(R"({"type": "fb_bit", "instance": "E1"})",
                           COIL),
                      rung(R"({"type": "contact", "op": "OSF", "tag": "Stop", "instance": "E1"})", COIL),
                      rung(R"({"type": "fb_bit", "instance": "Nobody", "field": "DN"})", COIL)}),
         {"Rung 1: fb_bit instance 'E1' isn't a timer/counter in this routine",
          "Rung 3: fb_bit instance 'Nobody' isn't a timer/counter in this routine"}},
        {"fb_bit field ACC, instance still looked up",
         Json::array({rung(R"({"type": "fb_bit", "instance": "Ghost", "field": "ACC"})", COIL)}),
         {"Rung 1: fb_bit field must be 'Q'", "Rung 1: fb_bit instance 'Ghost' isn't a timer/counter in this routine"}},
        {"raw text names instances",
         Json::array({rung(R"({"type": "raw", "text": "T_On.Q AND Start AND C1.Q"})",
                           R"({"type": "timer", "fb_type": "TON", "instance": "T_On", "preset_ms": 5}, )"
                           R"({"type": "counter", "fb_type": "CTU", "instance": "C1", "preset": 3})")}),
         {"Rung 1: raw text can't refer to instance(s) C1, T_On" + tail}},
        {"raw word scan is greedy", Json::array({rung(R"({"type": "raw", "text": "1T1 OR Start"})", timer_t1)}),
         {"Rung 1: raw text can't refer to instance(s) T1" + tail}},
        {"compare operands",
         Json::array({rung(R"({"type": "compare", "opr": ">", "tag1": "Level", "tag2": 50})", COIL),
                      rung(R"({"type": "compare", "opr": ">", "tag1": "Level", "tag2": "50"})", COIL),
                      rung(R"({"type": "compare", "opr": ">", "tag1": "Level", "tag2": " 1.5e3 "})", COIL),
                      rung(R"({"type": "compare", "opr": "=", "tag1": "", "tag2": "abc"})", COIL),
                      rung(R"({"type": "compare", "tag1": true, "tag2": "inf"})", COIL)}),
         {"Rung 4 tag1: missing tag",
          "Rung 4 tag2: 'abc' is not a project tag (create it with create_tags first)",
          "Rung 5: compare opr must be one of ['<', '<=', '<>', '=', '>', '>=']", "Rung 5 tag1: missing tag"}},
        {"tag trimmed and prefixes",
         Json::array({rung(R"({"type": "contact", "op": "XIC", "tag": "  Start_PB  "})", COIL),
                      rung(R"({"type": "contact", "op": "XIO", "tag": " Start_XY "})", COIL),
                      rung(R"({"type": "contact", "op": "XIC", "tag": "Motor1"})", R"({"type": "coil", "op": "OTL", "tag": "Arr"})"),
                      rung(R"({"type": "contact", "op": "NO", "tag": "Motor1.Spe"})", COIL)}),
         {"Rung 2: 'Start_XY' is not a project tag (create it with create_tags first)",
          "Rung 4: contact op must be one of ['OSF', 'OSR', 'XIC', 'XIO']",
          "Rung 4: 'Motor1.Spe' is not a project tag (create it with create_tags first)"}},
        {"presets",
         Json::array({rung("null", R"({"type": "timer", "fb_type": "TON", "instance": "A", "preset_ms": 0})"),
                      rung("null", R"({"type": "timer", "fb_type": "TOF", "instance": "B", "preset_ms": 1500.5})"),
                      rung("null", R"({"type": "timer", "fb_type": "TONR", "instance": "C", "preset_ms": -1})"),
                      rung("null", R"({"type": "timer", "fb_type": "TON", "instance": "D", "preset_ms": "1000"})"),
                      rung("null", R"({"type": "timer", "fb_type": "TON", "instance": "E", "preset_ms": true})"),
                      rung("null", R"({"type": "counter", "fb_type": "CTD", "instance": "F", "preset": -3})"),
                      rung("null", R"({"type": "counter", "fb_type": "CTUD", "instance": "G", "preset": 5.0, )"
                                   R"("reset_condition": {"type": "contact", "op": "XIC", "tag": "Rst"}, "acc_tag": " Cnt "})")}),
         {"Rung 3 output 1: timer fb_type must be one of ['TOF', 'TON', 'TP']",
          "Rung 3 output 1: preset_ms must be a number of milliseconds (a ladder timer can't read its preset from a tag)",
          "Rung 4 output 1: preset_ms must be a number of milliseconds (a ladder timer can't read its preset from a tag)",
          "Rung 5 output 1: preset_ms must be a number of milliseconds (a ladder timer can't read its preset from a tag)",
          "Rung 7 output 1: counter fb_type must be one of ['CTD', 'CTU']", "Rung 7 output 1: counter preset must be an integer",
          "Rung 7 output 1 reset: 'Rst' is not a project tag (create it with create_tags first)",
          "Rung 7 output 1 acc_tag: 'Cnt' is not a project tag (create it with create_tags first)"}},
        {"motion refused", Json::array({rung("null", R"({"type": "motion", "fb_type": "MC_Power", "instance": "P1", "axis_name": "X"})")}),
         {"Rung 1 output 1: motion instructions can't be added by AI Assist -- use the palette"}},
        {"one-item parallel and nested locations",
         Json::array({rung(R"({"type": "series", "items": [{"type": "contact", "op": "XIC", "tag": "Start"}, )"
                           R"({"type": "parallel", "items": [{"type": "contact", "op": "XIC", "tag": "Gone"}]}, null, 7, )"
                           R"({"type": "series"}, {"type": "or"}]})",
                           COIL)}),
         {"Rung 1 > series item 2: a parallel branch needs at least 2 items",
          "Rung 1 > series item 2 > parallel item 1: 'Gone' is not a project tag (create it with create_tags first)",
          "Rung 1 > series item 4: condition must be an object", "Rung 1 > series item 5: series needs an 'items' list",
          "Rung 1 > series item 6: unknown condition type 'or'"}},
        {"blank raw texts", Json::array({rung(R"({"type": "raw", "text": "  "})", R"({"type": "raw_st", "text": 5})")}),
         {"Rung 1: raw needs 'text'", "Rung 1 output 1: raw_st needs 'text'"}},
        {"raw_st that does not parse reaches the compile step",
         Json::array({rung("null", R"({"type": "raw_st", "text": "Motor := ;"})")}), {"<compile>"}},
    };
    // The trace gives the name of the failing case, and the context is built anew for each one, so
    // no case depends on another.
    for (const CheckedRungCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> got = validate_rungs(c.rungs, project());
        // This message carries compile detail that the table does not pin down, so its start and
        // its closing hint are checked instead of the full text.
        if (c.errors == std::vector<std::string>{"<compile>"}) {
            // An assertion that stops the test, because the next lines read the first entry and an
            // empty result would have none. It also leaves the remaining cases unrun.
            ASSERT_EQ(got.size(), 1u);
            // Searching backwards from position 0 can match at the very start only, which makes
            // this a test of the prefix.
            EXPECT_EQ(got[0].rfind("Generated ST doesn't compile: ", 0), 0u) << got[0];
            EXPECT_NE(got[0].find(" -- usually a bad raw/raw_st text"), std::string::npos);
            // Without this the marker itself would be compared with the real message below, and
            // the case would fail.
            continue;
        }
        EXPECT_EQ(got, c.errors);
    }
}

// Motion boxes and bits of their instances, refused in a new proposal, are accepted when the
// routine already holds the identical element. The match is on content: altering one field makes
// the element count as new.
TEST(LadderValidate, KeptMotionAndBlockBitsStayOnlyUnchanged) {
    const Json motion = Json::parse(R"({"type": "motion", "fb_type": "MC_Power", "instance": "Pwr", "axis_name": "X",
                                        "axis_tags": {}, "position": "", "velocity": "", "acceleration": "", "deceleration": ""})");
    // Neither its field nor its instance would pass for a new fb_bit: the field is not Q, and Pwr
    // belongs to a motion box, not to a timer or counter.
    const Json done = Json::parse(R"({"type": "fb_bit", "instance": "Pwr", "field": "Status"})");
    RungCheckContext ctx = project();
    // The box sits in rung 1 and the bit that reads it in rung 2, which gives the rung numbers in
    // the messages expected further down.
    ctx.current_rungs = Json::array({Json{{"condition", nullptr}, {"outputs", Json::array({motion})}},
                                     Json{{"condition", done}, {"outputs", Json::array({Json::parse(COIL)})}}});
    // The routine's own rungs again, with a new rung after them: accepted.
    Json proposal = ctx.current_rungs;
    proposal.push_back(rung(R"({"type": "contact", "op": "XIC", "tag": "Start"})", COIL));
    EXPECT_EQ(validate_rungs(proposal, ctx), std::vector<std::string>{});

    // A changed box or a new field is refused.
    Json changed = proposal;
    // The changes are made on a copy, so the accepted proposal remains the baseline. MC_Reset
    // differs from the current box in fb_type alone, and that is enough to lose its exemption.
    changed[0]["outputs"][0]["fb_type"] = "MC_Reset";
    changed[1]["condition"]["field"] = "Error";
    // The changed bit now gets both of the ordinary fb_bit messages, for field and for instance.
    // The untouched third rung adds none.
    EXPECT_EQ(validate_rungs(changed, ctx),
              (std::vector<std::string>{"Rung 1 output 1: motion instructions can't be added by AI Assist -- use the palette",
                                        "Rung 2: fb_bit field must be 'Q'",
                                        "Rung 2: fb_bit instance 'Pwr' isn't a timer/counter in this routine"}));
}

TEST(LadderValidate, GeneratorRefusalIsTheOnlyEntry) {
    // A tree deeper than the generator walks is refused, not overflowed.
    Json node = Json::parse(R"({"type": "contact", "op": "XIC", "tag": "Start"})");
    // Each pass wraps the previous tree in a series of one item, ending with 300 levels around one
    // contact. A series of one is valid and the contact's tag exists, so depth is the only reason
    // left to refuse it.
    for (int i = 0; i < 300; ++i) node = Json{{"type", "series"}, {"items", Json::array({node})}};
    const auto got = validate_rungs(Json::array({Json{{"condition", node}, {"outputs", Json::array({Json::parse(COIL)})}}}), project());
    // The refusal must stand alone, and the check has to stop here otherwise, since the next line
    // reads the first entry.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("nested too deeply"), std::string::npos) << got[0];
}

// This decides whether a compare operand is a literal or has to be a project tag: "50" passes
// there, while "abc" is looked up and reported.
TEST(LadderValidate, IsNumber) {
    // The strings in both lists divide as Python's float() divides them: blanks around the number,
    // a single underscore between digits, and infinity or NaN in any letter case are accepted.
    for (const char* yes : {"50", " 1.5e3 ", "-.5", "1_000", "inf", "-Infinity", "NaN", "+2E-3"})
        EXPECT_TRUE(_is_number(Json(yes))) << yes;
    // A doubled or leading underscore, a second decimal point, hexadecimal and empty text all
    // fail.
    for (const char* no : {"abc", "", "1__0", "1.2.3", "0x10", "_1"}) EXPECT_FALSE(_is_number(Json(no))) << no;
    EXPECT_TRUE(_is_number(Json(3)));
    // A JSON boolean is a type of its own and must not pass as 1, and the null below is no number
    // either.
    EXPECT_FALSE(_is_number(Json(true)));
    EXPECT_FALSE(_is_number(Json()));
}

// The shape expected: a rung's condition has a series at its root, with null turned into an empty
// one; each parallel leg is a series; a DN field becomes Q; a null or absent comment becomes empty
// text. Unknown keys are dropped from the rung itself but kept on an element, so "note" goes and
// "extra" stays.
TEST(LadderValidate, NormalizeShapesRungsAsTheCanvasBuildsThem) {
    // The seal-in recipe as an assistant sends it: bare contacts as parallel legs, DN of a timer.
    const Json seal_in = Json::parse(R"([
        {"comment": null, "note": "drop me", "condition": {"type": "parallel", "items": [
            {"type": "contact", "op": "XIC", "tag": "Start"},
            {"type": "contact", "op": "XIC", "tag": "Motor", "extra": 1}]},
         "outputs": [{"type": "coil", "op": "OTE", "tag": "Motor"}]},
        {"condition": {"type": "series", "items": [{"type": "fb_bit", "instance": "T1", "field": "DN"},
            {"type": "parallel", "items": [{"type": "series", "items": []}, {"type": "raw", "text": "Stop"}]}]},
         "outputs": [{"type": "counter", "fb_type": "CTU", "instance": "C1", "preset": 2,
                      "reset_condition": {"type": "parallel", "items": [{"type": "fb_bit", "instance": "T1", "field": "DN"},
                                                                         {"type": "contact", "op": "XIC", "tag": "Stop"}]}}]},
        {"comment": "kept", "condition": null, "outputs": []}])");
    // Taken before the call, as the reference for the last check of the test.
    const Json before = seal_in;
    Json got = normalize_rungs(seal_in);
    // Legs that already are a series, even an empty one, are not wrapped again. The root of
    // reset_condition stays a parallel, unlike the root of a rung's condition, though its legs are
    // wrapped and its DN is rewritten in the same way.
    const Json expected = Json::parse(R"([
        {"comment": "", "condition": {"type": "series", "items": [{"type": "parallel", "items": [
            {"type": "series", "items": [{"type": "contact", "op": "XIC", "tag": "Start"}]},
            {"type": "series", "items": [{"type": "contact", "op": "XIC", "tag": "Motor", "extra": 1}]}]}]},
         "outputs": [{"type": "coil", "op": "OTE", "tag": "Motor"}]},
        {"comment": "", "condition": {"type": "series", "items": [{"type": "fb_bit", "instance": "T1", "field": "Q"},
            {"type": "parallel", "items": [{"type": "series", "items": []},
                                           {"type": "series", "items": [{"type": "raw", "text": "Stop"}]}]}]},
         "outputs": [{"type": "counter", "fb_type": "CTU", "instance": "C1", "preset": 2,
                      "reset_condition": {"type": "parallel", "items": [
                          {"type": "series", "items": [{"type": "fb_bit", "instance": "T1", "field": "Q"}]},
                          {"type": "series", "items": [{"type": "contact", "op": "XIC", "tag": "Stop"}]}]}}]},
        {"comment": "kept", "condition": {"type": "series", "items": []}, "outputs": []}])");
    EXPECT_EQ(got, expected) << got.dump(1);
    // Writes deep inside the result, so a nested node still shared with the proposal would show up
    // as a change in seal_in. The comparison also catches a call that altered its input.
    got[0]["outputs"][0]["tag"] = "Changed";
    EXPECT_EQ(seal_in, before) << "the result shares nothing with the proposal";
}

}  // namespace
