// The tag context of a brief: which names it holds, what each word finds (full names in any
// case, aliases, actuator sides), which source wins a name, and the actuator cells.
#include <gtest/gtest.h>

#include "brief_expr_fixture.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using brief_test::language_context;

struct Expect {
    const char* word;
    const char* name;  // nullptr: the word names nothing
    const char* type;
    const char* io;
    bool writable;
};

TEST(BriefContext, WordsOfTheFixtureBrief) {
    const TagContext& ctx = language_context();
    const Expect cases[] = {
        // I/O points by full name in any case, by bare member and by I/O-list name.
        {"INPUTS.Start_PB", "INPUTS.Start_PB", "BOOL", "DI", false},
        {"inputs.start_pb", "INPUTS.Start_PB", "BOOL", "DI", false},
        {"INPUTS.START_PB", "INPUTS.Start_PB", "BOOL", "DI", false},
        {"start_pb", "INPUTS.Start_PB", "BOOL", "DI", false},
        {"Clamp_RS_Up", "INPUTS.Clamp_RS_Up", "BOOL", "DI", false},
        {"b", "INPUTS.B", "BOOL", "DI", false},
        {"B", "INPUTS.B", "BOOL", "DI", false},
        {"pump_run", "OUTPUTS.Pump_Run", "BOOL", "DO", true},
        {"Speed_SP", "OUTPUTS_ANALOG.Speed_SP", "REAL", "AO", true},
        {"tank_level", "INPUTS_ANALOG.Tank_Level", "REAL", "AI", false},
        {"RIO_2_Pump", "OUTPUTS.RIO_2_Pump", "BOOL", "DO", true},
        // An I/O-list name with a blank is no alias; a spare row has no aliases.
        {"Start PB", nullptr, "", "", false},
        {"Spare_3", nullptr, "", "", false},
        {"RIO_1_Spare_3", nullptr, "", "", false},
        {"INPUTS.RIO_1_Spare_3", "INPUTS.RIO_1_Spare_3", "BOOL", "DI", false},
        // Standard tags, sequences, recipe parameters, alarms and the brief's own tags.
        {"hmi_cmd.start", "HMI_CMD.Start", "BOOL", "", true},
        {"STATUS.Mode_No", "STATUS.Mode_No", "DINT", "", true},
        {"Main_Cycle.Step", "Main_Cycle.Step", "DINT", "", false},
        {"main_cycle_step.clamp_part", "Main_Cycle_STEP.Clamp_Part", "BOOL", "", false},
        {"Sequence_2_STEP.Idle", "Sequence_2_STEP.Idle", "BOOL", "", false},
        {"RECIPE.Fill_Time", "RECIPE.Fill_Time", "REAL", "", true},
        {"ALARMS.Door_Open_Too_Long", "ALARMS.Door_Open_Too_Long", "BOOL", "", true},
        {"ALARMS.Pump_Overload", "ALARMS.Pump_Overload", "BOOL", "", true},
        {"batch_count", "Batch_Count", "DINT", "", true},
        {"L", "L", "INT", "", true},
        // Actuator sides: every side word, in any case; there is no word for "off".
        {"Clamp.A", "Clamp.A", "BOOL", "", true},
        {"clamp.ext", "Clamp.A", "BOOL", "", true},
        {"CLAMP.Extend", "Clamp.A", "BOOL", "", true},
        {"Clamp.extended", "Clamp.A", "BOOL", "", true},
        {"Clamp.fwd", "Clamp.A", "BOOL", "", true},
        {"Clamp.forward", "Clamp.A", "BOOL", "", true},
        {"Clamp.on", "Clamp.A", "BOOL", "", true},
        {"Clamp.b", "Clamp.B", "BOOL", "", true},
        {"Clamp.ret", "Clamp.B", "BOOL", "", true},
        {"Clamp.Retract", "Clamp.B", "BOOL", "", true},
        {"Clamp.retracted", "Clamp.B", "BOOL", "", true},
        {"Clamp.rev", "Clamp.B", "BOOL", "", true},
        {"Clamp.reverse", "Clamp.B", "BOOL", "", true},
        {"Clamp.off", nullptr, "", "", false},
        {"Clamp.A1", nullptr, "", "", false},
        {"clamp_cyl_1.extend", "Clamp_cyl_1.A", "BOOL", "", true},
        // An actuator whose side B cells are blank has no side B.
        {"Pump.A", "Pump.A", "BOOL", "", true},
        {"Pump.B", nullptr, "", "", false},
        {"Gate.ret", nullptr, "", "", false},
        {"Nothing", nullptr, "", "", false},
    };
    for (const auto& c : cases) {
        const auto found = ctx.lookup(c.word);
        EXPECT_FALSE(found.problem) << c.word;
        if (!c.name) {
            EXPECT_EQ(found.entry, nullptr) << c.word;
            continue;
        }
        ASSERT_NE(found.entry, nullptr) << c.word;
        EXPECT_EQ(found.entry->name, c.name) << c.word;
        EXPECT_EQ(found.entry->type, c.type) << c.word;
        EXPECT_EQ(found.entry->io, c.io) << c.word;
        EXPECT_EQ(found.entry->writable, c.writable) << c.word;
    }
    // The third alarm has no message: its trigger names it.
    EXPECT_NE(ctx.lookup("ALARMS." + member("Tank level > 90", "Title_Snake", 32)).entry, nullptr);
}

TEST(BriefContext, AmbiguousAliases) {
    const TagContext& ctx = language_context();
    // "Door" is a member under INPUTS and under OUTPUTS; "Pump" is the I/O-list name of two outputs.
    for (const char* word : {"Door", "door", "Pump"}) {
        const std::string w = word;
        const std::string problem = w + " is in more than one I/O group. Write it with its group, e.g. INPUTS." + w;
        const auto found = ctx.lookup(word);
        EXPECT_EQ(found.entry, nullptr) << word;
        EXPECT_EQ(found.problem, problem) << word;
        EXPECT_EQ(ctx.io_tag(word, 'I'), std::make_pair(std::string(), std::optional<std::string>(problem)));
    }
    EXPECT_EQ(ctx.lookup("INPUTS.Door").entry->name, "INPUTS.Door");
    EXPECT_EQ(ctx.lookup("outputs.door").entry->name, "OUTPUTS.Door");
    // The I/O-list name "Part_Present" and the member it gives are one alias of one point.
    ASSERT_NE(ctx.lookup("part_present").entry, nullptr);
    EXPECT_EQ(ctx.lookup("part_present").entry->name, "INPUTS.Part_Present");
}

TEST(BriefContext, ActuatorSidesAndCells) {
    const TagContext& ctx = language_context();
    const Entry* a = ctx.lookup("Clamp.A").entry;
    ASSERT_NE(a, nullptr);
    Entry clamp_a{"Clamp.A", "BOOL"};
    clamp_a.actuator = "Clamp";
    clamp_a.side = "A";
    clamp_a.out = "OUTPUTS.Clamp_Close";
    clamp_a.fb = "INPUTS.Clamp_Closed";
    clamp_a.out_text = "Clamp_Close";
    clamp_a.fb_text = "Clamp_Closed";
    EXPECT_EQ(*a, clamp_a);
    const Entry* b = ctx.lookup("Clamp.B").entry;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->out, "OUTPUTS.Clamp_Open");
    EXPECT_EQ(b->fb, "");
    // Cells that name no valid point leave the tag empty and keep the text.
    const Entry* gate = ctx.lookup("Gate.A").entry;
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->out, "");
    EXPECT_EQ(gate->out_text, "Gate coil K3");
    EXPECT_EQ(gate->fb, "");
    const Entry* cyl = ctx.lookup("Clamp_cyl_1.A").entry;
    ASSERT_NE(cyl, nullptr);
    EXPECT_EQ(cyl->out_text, "Clamp extend");
    EXPECT_EQ(cyl->out, "");
    EXPECT_EQ(ctx.lookup("Pump.A").entry->out, "");  // "Pump" is ambiguous
    // A side A exists even when both of its cells are blank.
    const TagContext bare = build_context(Json{{"actuators", {{"items", Json::array({Json{{"name", "Lift"}}})}}}});
    EXPECT_NE(bare.lookup("Lift.A").entry, nullptr);
    EXPECT_EQ(bare.lookup("Lift.B").entry, nullptr);
}

TEST(BriefContext, IoCells) {
    const TagContext& ctx = language_context();
    using R = std::pair<std::string, std::optional<std::string>>;
    const struct {
        const char* cell;
        char dir;
        R expected;
    } cases[] = {
        {"Clamp_Close", 'O', {"OUTPUTS.Clamp_Close", std::nullopt}},
        {"  outputs.clamp_close ", 'O', {"OUTPUTS.Clamp_Close", std::nullopt}},
        {"a", 'I', {"INPUTS.A", std::nullopt}},
        {"Clamp_Close", 'I', {"", "OUTPUTS.Clamp_Close is an output; expected an input"}},
        {"Part_Present", 'O', {"", "INPUTS.Part_Present is an input; expected an output"}},
        {"STATUS.Ready", 'I', {"", "STATUS.Ready is not in the I/O list"}},
        {"Clamp.A", 'O', {"", "Clamp.A is not in the I/O list"}},
        {" K3 coil (main) ", 'O', {"", "K3 coil (main) is not in the I/O list"}},
        {"Clamp extend", 'O', {"", "Clamp extend is not in the I/O list"}},
        {"", 'O', {"", std::nullopt}},
        {" \t", 'I', {"", std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(ctx.io_tag(c.cell, c.dir), c.expected) << c.cell;
}

TEST(BriefContext, EarlierSourcesWinAName) {
    const Json brief = {
        {"tags",
         {{"tags", Json::array({Json{{"name", "STATUS.Ready"}, {"data_type", "REAL"}},
                                Json{{"name", " Start_PB "}, {"data_type", "DINT"}},
                                Json{{"name", "  "}, {"data_type", "DINT"}}, Json{{"name", "Plain"}}})}}},
        {"io", {{"io_list", Json::array({Json{{"kind", "DI"}, {"tag", "Start PB"}}})}}},
        {"sequences", {{"items", Json::array({Json{{"name", "HMI CMD"}}})}}}};
    const TagContext ctx = build_context(
        brief, Json{{"INPUTS.START_PB", "DINT"}, {"Extra.Tag", ""}, {"plain", "REAL"}, {"Other.Tag", "TIME"}});
    EXPECT_EQ(ctx.lookup("STATUS.Ready").entry->type, "BOOL");        // a standard tag before a brief tag
    EXPECT_EQ(ctx.lookup("INPUTS.Start_PB").entry->type, "BOOL");     // an I/O point before an extra tag
    EXPECT_EQ(ctx.lookup("INPUTS.Start_PB").entry->name, "INPUTS.Start_PB");
    EXPECT_EQ(ctx.lookup("Start_PB").entry->name, "Start_PB");          // a full name before an alias
    EXPECT_EQ(ctx.lookup("Start_PB").entry->type, "DINT");
    EXPECT_EQ(ctx.lookup("Extra.Tag").entry->type, "BOOL");
    EXPECT_EQ(ctx.lookup("Plain").entry->type, "BOOL");  // the brief's tag before an extra one
    EXPECT_EQ(ctx.lookup("other.tag").entry->type, "TIME");
    EXPECT_TRUE(ctx.lookup("Other.Tag").entry->writable);
    EXPECT_EQ(ctx.lookup("HMI_CMD.Step").entry->type, "DINT");
    EXPECT_EQ(ctx.by.count(""), 0u);
}

TEST(BriefContext, SourcesOfNames) {
    // Alarms: repeated names get "_2" once more each time; the trigger stands in for a missing
    // message; an alarm with neither adds nothing.
    const Json alarms = Json::array({Json{{"message", "Low air"}}, Json{{"message", "low  air"}},
                                     Json{{"message", " low air "}}, Json{{"trigger", " Air_Low "}},
                                     Json{{"message", ""}, {"trigger", ""}}, Json{{"priority", "High"}}});
    const TagContext a = build_context(Json{{"alarms", {{"items", alarms}}}});
    const std::string m = member("Low air", "Title_Snake", 32);
    for (const std::string& name : {m, m + "_2", m + "_2_2", std::string("Air_Low")})
        EXPECT_NE(a.lookup("ALARMS." + name).entry, nullptr) << name;
    EXPECT_EQ(a.by.size(), 10u + 4u);  // the standard tags and four alarms

    // I/O kinds in any case and with blanks count; another kind is skipped without shifting
    // the pairing of rows and points.
    const Json rows = Json::array({Json{{"kind", " di "}, {"tag", "x"}}, Json{{"kind", "DX"}, {"tag", "y"}},
                                   Json{{"kind", "do"}, {"tag", "z"}}, Json{{"kind", "DI"}, {"tag", "Spare 3"}},
                                   Json{{"kind", "DI"}, {"tag", "spare_12"}}, Json{{"kind", "DI"}, {"tag", "SPARE3"}},
                                   Json{{"kind", "DI"}, {"tag", "spare"}}});
    const TagContext io = build_context(Json{{"io", {{"io_list", rows}}}});
    EXPECT_EQ(io.lookup("x").entry->name, "INPUTS.x");
    EXPECT_EQ(io.lookup("z").entry->name, "OUTPUTS.z");
    EXPECT_EQ(io.lookup("y").entry, nullptr);
    for (const char* spare : {"Spare_3", "spare_12", "SPARE3", "Device_Spare_3", "Device_Spare_12"})
        EXPECT_EQ(io.lookup(spare).entry, nullptr) << spare;
    EXPECT_NE(io.lookup("INPUTS.Device_Spare_12").entry, nullptr);
    EXPECT_EQ(io.lookup("spare").entry->name, "INPUTS.spare");  // no digits: no spare row

    // A step without a name has no flag; the sequence's step number is a read-only DINT.
    const Json seq = {{"name", "Fill"},
                      {"steps", Json::array({Json{{"name", "open valve"}}, Json{{"name", "  "}}, Json::object()})}};
    const TagContext s = build_context(Json{{"sequences", {{"items", Json::array({seq})}}}});
    EXPECT_EQ(s.by.size(), 10u + 2u);
    EXPECT_FALSE(s.lookup("Fill.Step").entry->writable);
    EXPECT_EQ(s.lookup("Fill_STEP.Open_Valve").entry->type, "BOOL");

    // Recipe parameters when the section is enabled, or lists parameters while disabled.
    const Json params = Json::array({Json{{"name", "Fill time"}}, Json{{"name", "Count"}, {"data_type", "DINT"}},
                                     Json{{"name", " "}}});
    const struct {
        Json recipes;
        std::size_t entries;
    } recipes[] = {{Json{{"enabled", true}, {"params", params}}, 2},
                   {Json{{"enabled", false}, {"params", params}}, 2},
                   {Json{{"enabled", true}}, 0},
                   {Json{{"enabled", false}, {"params", Json::array()}}, 0}};
    for (const auto& r : recipes) {
        const TagContext c = build_context(Json{{"recipes", r.recipes}, {"tags", {{"case_style", "UPPER"}}}});
        EXPECT_EQ(c.by.size(), 10u + r.entries) << r.recipes.dump();
        if (r.entries) {
            EXPECT_EQ(c.lookup("recipe.count").entry->type, "DINT");
            EXPECT_EQ(c.lookup("RECIPE.FILL_TIME").entry->type, "REAL");
        }
    }
    EXPECT_EQ(build_context(Json::object()).by.size(), 10u);
}

}  // namespace
