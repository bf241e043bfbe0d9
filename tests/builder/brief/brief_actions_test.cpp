// The step action language: items, ON/OFF, assignments, writability, all-or-nothing results and
// the Sequence Designer rows.
#include <gtest/gtest.h>

#include "brief_expr_fixture.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using brief_test::language_context;

// Feeds step texts to parse_actions with one shared language context and compares the whole
// result: status, resolved text, actions, problems, unknown words and refs. The helper action
// builds an expected action record, in which actuator and side stay null unless the text named an
// actuator. The first tests are tables run through one loop, so a new case is one more row. Later
// tests cover the order of the refs, the turning of actions into designer rows by to_action_rows,
// and invalid or very long texts. A text yields actions when all its items are accepted, and
// otherwise an empty list.
Json action(const char* tag, const char* value, const Json& actuator = Json(), const Json& side = Json()) {
    return Json{{"tag", tag}, {"value", value}, {"actuator", actuator}, {"side", side}};
}

// The rows show the three statuses: structured when all items are accepted, invalid when there are
// problems, and plain_text when a word is unknown. In "Pump_Run, Foo" the good first item does not
// save the text.
TEST(BriefActions, ExampleTable) {
    const struct {
        const char* text;
        const char* status;
        const char* resolved;
        Json actions;
        std::vector<std::string> problems;
        std::vector<std::string> unknown;
    } cases[] = {
        {"Pump_Run", "structured", "OUTPUTS.Pump_Run", Json::array({action("OUTPUTS.Pump_Run", "TRUE")}), {}, {}},
        {"pump_run off", "structured", "OUTPUTS.Pump_Run := FALSE", Json::array({action("OUTPUTS.Pump_Run", "FALSE")}),
         {}, {}},
        {"Clamp.A; Speed_SP = 50", "structured", "OUTPUTS.Clamp_Close, OUTPUTS_ANALOG.Speed_SP := 50",
         Json::array({action("OUTPUTS.Clamp_Close", "TRUE", "Clamp", "A"), action("OUTPUTS_ANALOG.Speed_SP", "50")}),
         {}, {}},
        {"Speed_SP", "invalid", "", Json::array(),
         {"OUTPUTS_ANALOG.Speed_SP is REAL: give it a value, e.g. OUTPUTS_ANALOG.Speed_SP := 0"}, {}},
        {"Part_Present", "invalid", "", Json::array(), {"INPUTS.Part_Present is an input; a step can't switch it"}, {}},
        {"Pump_Run, Foo", "plain_text", "", Json::array(), {}, {"Foo"}},
    };
    for (const auto& c : cases) {
        const auto r = parse_actions(c.text, language_context());
        // A text may give no result at all, so this has to hold before r is dereferenced.
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->kind, "actions");
        EXPECT_EQ(r->text, c.text);
        EXPECT_EQ(r->status(), c.status) << c.text;
        EXPECT_EQ(r->resolved, c.resolved) << c.text;
        // Values are kept as text, "50" and not the number 50. Switching on is stored as TRUE,
        // though the resolved text shows the bare tag. Clamp.A is stored as its output tag,
        // together with the actuator and the side it came from.
        EXPECT_EQ(r->actions.dump(), c.actions.dump()) << c.text;
        EXPECT_EQ(r->problems, c.problems) << c.text;
        EXPECT_EQ(r->unknown, c.unknown) << c.text;
        EXPECT_EQ(r->terms, Json::array());
    }
}

TEST(BriefActions, ItemsAndShapes) {
    const struct {
        const char* text;
        const char* resolved;  // "" when the text is refused
        std::vector<std::string> problems;
        // The default lets a row without unknown words leave this field out.
        std::vector<std::string> unknown = {};
    } cases[] = {
        {"Pump_Run,,Clamp_Close", "OUTPUTS.Pump_Run, OUTPUTS.Clamp_Close", {}},
        {"Pump_Run\n\nClamp_Close", "OUTPUTS.Pump_Run, OUTPUTS.Clamp_Close", {}},
        {" Pump_Run \r\n\t Clamp_Close ;", "OUTPUTS.Pump_Run, OUTPUTS.Clamp_Close", {}},
        {"Pump_Run on; Clamp_Close On; Clamp_Open ON", "OUTPUTS.Pump_Run, OUTPUTS.Clamp_Close, OUTPUTS.Clamp_Open", {}},
        {"Pump_Run := true", "OUTPUTS.Pump_Run := TRUE", {}},
        {"Pump_Run := False", "OUTPUTS.Pump_Run := FALSE", {}},
        {"Speed_SP := -2.5", "OUTPUTS_ANALOG.Speed_SP := -2.5", {}},
        {"Speed_SP = 2.50", "OUTPUTS_ANALOG.Speed_SP := 2.50", {}},
        {"Speed_SP OFF", "OUTPUTS_ANALOG.Speed_SP := FALSE", {}},  // no type check on assignments
        {"Speed_SP := L", "OUTPUTS_ANALOG.Speed_SP := L", {}},
        {"Pump_Run := Clamp.A", "OUTPUTS.Pump_Run := INPUTS.Clamp_Closed", {}},
        {"Pump_Run ON extra", "", {}, {"ON", "extra"}},
        {"Pump_Run :=", "", {"\"Pump_Run :=\" is not a tag or Tag := value"}},
        {"Pump_Run == 1", "", {"\"Pump_Run == 1\" is not a tag or Tag := value"}},
        {"Pump_Run < 1", "", {"\"Pump_Run < 1\" is not a tag or Tag := value"}},
        {"5 := Pump_Run", "", {"\"5 := Pump_Run\" is not a tag or Tag := value"}},
        {"TRUE", "", {"\"TRUE\" is not a tag or Tag := value"}},
        {"not Pump_Run", "", {"\"not Pump_Run\" is not a tag or Tag := value"}},
        {"Speed_SP := 1e3", "", {"\"Speed_SP := 1e3\": write one value after :="}},
        {"Speed_SP := 1 2", "", {"\"Speed_SP := 1 2\": write one value after :="}},
        {"Speed_SP := (1)", "", {"\"Speed_SP := (1)\": write one value after :="}},
        {"Speed_SP := +", "", {"\"Speed_SP := +\": write one value after :="}},
        {"Pump_Run := and", "", {"\"Pump_Run := and\": write one value after :="}},
        {"Pump_Run := NOT", "", {"\"Pump_Run := NOT\": write one value after :="}},
        {"Pump_Run := Y; Clamp_Close := Y", "", {}, {"Y"}},
        {"Pump_Run, Nope; Clamp_Close := nope", "", {}, {"Nope", "nope"}},
        {"Main_Cycle.Step := 20", "", {"Main_Cycle.Step is read-only; a step can't switch it"}},
        {"main_cycle_step.clamp_part", "", {"Main_Cycle_STEP.Clamp_Part is read-only; a step can't switch it"}},
        {"L", "", {"L is INT: give it a value, e.g. L := 0"}},
        {"Gate.A", "", {"Gate.A: Output A 'Gate coil K3' of actuator Gate is not a valid I/O tag"}},
        {"Pump := 1", "", {"Pump is in more than one I/O group. Write it with its group, e.g. INPUTS.Pump"}},
        {"Pump_Run := Clamp.B", "", {"Clamp.B: actuator Clamp has no Feedback B"}},
        // Every fault of the text is reported, not only the first.
        {"Part_Present; L; Pump_Run := 1 2; Pump_Run",
         "",
         {"INPUTS.Part_Present is an input; a step can't switch it", "L is INT: give it a value, e.g. L := 0",
          "\"Pump_Run := 1 2\": write one value after :="}},
        {"Gate.A; Gate.A", "",
         {"Gate.A: Output A 'Gate coil K3' of actuator Gate is not a valid I/O tag",
          "Gate.A: Output A 'Gate coil K3' of actuator Gate is not a valid I/O tag"}},
    };
    for (const auto& c : cases) {
        const auto r = parse_actions(c.text, language_context());
        ASSERT_TRUE(r) << c.text;
        // An actuator side means different tags by position: Clamp.A as a target drives
        // OUTPUTS.Clamp_Close, but after := it reads INPUTS.Clamp_Closed.
        EXPECT_EQ(r->resolved, c.resolved) << c.text;
        // Problems are listed per item, so Gate.A written twice is reported twice.
        EXPECT_EQ(r->problems, c.problems) << c.text;
        // Unknown words are listed once per spelling: Y used twice gives one entry, while Nope and
        // nope give two.
        EXPECT_EQ(r->unknown, c.unknown) << c.text;
        // The first character tells whether the expected text is empty, so a row with "" also
        // demands that the result is not ok.
        EXPECT_EQ(r->ok, *c.resolved != '\0') << c.text;
        if (!r->ok) {
            EXPECT_EQ(r->actions, Json::array()) << c.text;
        }
    }
}

TEST(BriefActions, TextsWithoutItemsGiveNoResult) {
    // Blank items are skipped, and the wide space U+2003 counts as blank too. A text made up of
    // these gives no result, which differs from a refused text with its list of problems.
    for (const char* text : {"", ";", ", ;", " \n ,\r\n; ", "\u2003"})
        EXPECT_FALSE(parse_actions(text, language_context())) << text;
}

TEST(BriefActions, ActionsAndRefs) {
    const auto r = parse_actions("Clamp.ret; Pump_Run := clamp.on; Speed_SP := L; Pump_Run", language_context());
    ASSERT_TRUE(r && r->ok);
    // Pump_Run is the target of two items and both are kept, in the order of the text.
    EXPECT_EQ(r->actions.dump(),
              Json::array({action("OUTPUTS.Clamp_Open", "TRUE", "Clamp", "B"),
                           action("OUTPUTS.Pump_Run", "INPUTS.Clamp_Closed"), action("OUTPUTS_ANALOG.Speed_SP", "L"),
                           action("OUTPUTS.Pump_Run", "TRUE")})
                  .dump());
    // A source comes before its target.
    EXPECT_EQ(r->refs, (std::vector<std::string>{"OUTPUTS.Clamp_Open", "INPUTS.Clamp_Closed", "OUTPUTS.Pump_Run", "L",
                                                 "OUTPUTS_ANALOG.Speed_SP"}));
    // A refused text keeps the refs of the items it accepted.
    const auto bad = parse_actions("Pump_Run; Part_Present", language_context());
    EXPECT_EQ(bad->refs, std::vector<std::string>{"OUTPUTS.Pump_Run"});
    EXPECT_EQ(bad->actions, Json::array());
}

TEST(BriefActions, ActionRows) {
    const Json actions = Json::array({action("OUTPUTS.Pump_Run", "TRUE"), action("OUTPUTS.Clamp_Close", "FALSE"),
                                      action("OUTPUTS_ANALOG.Speed_SP", "-2.5"), action("X", "true"),
                                      action("Y", "INPUTS.A")});
    // Just the exact texts TRUE and FALSE become 1 and 0; the lower-case true, numbers and tag
    // names pass through unchanged.
    EXPECT_EQ(to_action_rows(actions).dump(), Json::parse(R"j([
        {"tag1":"OUTPUTS.Pump_Run","opr":"=","tag2":"1"},{"tag1":"OUTPUTS.Clamp_Close","opr":"=","tag2":"0"},
        {"tag1":"OUTPUTS_ANALOG.Speed_SP","opr":"=","tag2":"-2.5"},{"tag1":"X","opr":"=","tag2":"true"},
        {"tag1":"Y","opr":"=","tag2":"INPUTS.A"}])j").dump());
    // Cuts the eight characters of "OUTPUTS." and puts SEQ_OUT. in front, so it suits tags of that
    // group alone. For the one-letter tag X substr would throw, which is why just the first action
    // is passed below.
    const auto seq_out = [](const Json& a) { return "SEQ_OUT." + a["tag"].get<std::string>().substr(8); };
    EXPECT_EQ(to_action_rows(Json::array({actions[0]}), seq_out),
              Json::parse(R"j([{"tag1":"SEQ_OUT.Pump_Run","opr":"=","tag2":"1"}])j"));
    EXPECT_EQ(to_action_rows(Json::array()), Json::array());
}

TEST(BriefActions, HostileTexts) {
    // The two bytes can not occur in valid UTF-8. The text is refused as a whole, and the good
    // item before them gives no action.
    const auto bad = parse_actions("Pump_Run; \xc0\xaf", language_context());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->problems, std::vector<std::string>{"the text is not valid UTF-8"});
    EXPECT_EQ(bad->actions, Json::array());
    // Many items and separators stay linear; each unknown word is listed once.
    std::string text;
    // The number repeats after 1000, so 100000 items hold w0 to w999 a hundred times each, and the
    // list must shrink to 1000 words. The extra separators add blank items to be skipped.
    for (int i = 0; i < 100'000; ++i) text += "Pump_Run := w" + std::to_string(i % 1000) + ";;,\n";
    const auto many = parse_actions(text, language_context());
    ASSERT_TRUE(many);
    EXPECT_EQ(many->unknown.size(), 1000u);
    EXPECT_EQ(many->status(), "plain_text");
}

}  // namespace
