// Which tags a generated routine writes that the project lacks: what every routine generator's
// apply refuses or makes before it installs the routine.
#include <gtest/gtest.h>

#include "core/name_characters.h"
#include "logic/codegen/analog_scale_codegen.h"
#include "logic/codegen/auto_alarm_codegen.h"
#include "logic/codegen/generated_routine.h"
#include "logic/codegen/io_mapping_codegen.h"

namespace velquor {
namespace {

Json tag_list(std::initializer_list<const char*> names) {
    Json out = Json::array();
    for (const char* n : names) out.push_back(Json{{"name", n}, {"data_type", "BOOL"}});
    return out;
}

// Each routine generator against a project holding only what it reads: the tags it writes are
// named, each once and in binding order, and with them all present nothing is.
TEST(MissingWrittenTags, EveryRoutineGeneratorNamesTheTagsItWritesThatDoNotExist) {
    struct Case {
        const char* generator;
        codegen::GeneratedRoutine routine;
        Json read_tags;
        std::vector<std::string> written;
    };
    const Json alarm_cond = Json::array({Json{{"type", "BOOL Tag"}, {"value", "Door"}, {"onoff", "ON"}}});
    const Json alarms = Json{{"target_tag", "Auto_Cycle.Alarm_ID"},
                             {"alarms", Json::array({Json{{"id", 501}, {"message", "Door open"}, {"conditions", alarm_cond}},
                                                     Json{{"id", 502}, {"message", "Door shut"}, {"conditions", alarm_cond}}})}};
    const Json scale = Json{{"name", "Analog"},
                            {"inputs", Json::array({Json{{"raw_tag", "AI_Raw"}, {"raw_min", 0}, {"raw_max", 27648},
                                                         {"eu_min", 0}, {"eu_max", 100}, {"scaled_tag", "Tank_Level"}}})}};
    const Json mappings = Json::array({Json{{"raw_tag", "RIO.DI.Bit0"}, {"bridge_tag", "INPUTS.Start"}, {"direction", "Read"}},
                                       Json{{"raw_tag", "RIO.DO.Bit2"}, {"bridge_tag", "OUTPUTS.Lamp"}, {"direction", "Write"}}});
    const Case cases[] = {
        {"Auto Alarms", auto_alarm_codegen::generate_st(alarms), tag_list({"Door"}), {"Auto_Cycle.Alarm_ID"}},
        {"Analog scaling", analog_scale_codegen::generate_st(scale), tag_list({"AI_Raw"}), {"Tank_Level"}},
        {"IO_Mapping", io_mapping_codegen::generate_st(mappings), tag_list({"RIO.DI.Bit0", "OUTPUTS.Lamp"}),
         {"INPUTS.Start", "RIO.DO.Bit2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generator);
        EXPECT_EQ(codegen::missing_written_tags(c.routine, c.read_tags), c.written) << c.routine.source;
        Json all = c.read_tags;
        for (const std::string& t : c.written) all.push_back(Json{{"name", t}});
        EXPECT_TRUE(codegen::missing_written_tags(c.routine, all).empty());
    }
    EXPECT_EQ(codegen::missing_tags_message({"A.B"}),
              "the tag A.B it writes does not exist in this project. Add it in the Tag List, or choose an existing "
              "tag, then generate again.");
    // A name the box quotes shows as every view shows it: a line separator would split it into
    // two names, an override would reverse the rest of the box.
    const std::string message = codegen::missing_tags_message({"An\xe2\x80\xa8Raw_Scaled", "live\xe2\x80\xae" "eman", "B\\x"});
    EXPECT_FALSE(hidden_character_in(message)) << visible_name(message);
    EXPECT_NE(message.find("the tags An\\u2028Raw_Scaled, live\\u202eeman, B\\\\x it writes"), std::string::npos) << message;
}

// A local that is only read, or that appears in a comment or as part of a longer name, is no
// write; "x :=" with blanks or a tab before ":=" is.
TEST(MissingWrittenTags, OnlyAnAssignmentCountsAsAWrite) {
    codegen::GeneratedRoutine r;
    r.source = "VAR_IN_OUT a : BOOL; b : BOOL; c : INT; d : INT; e : INT; END_VAR\n"
               "(* a := 1 *) // e := 1\nIF b THEN c\t:= 1; END_IF; dd := 2; x.d := 3; s := 'a := 2';\ne  := 4;\n";
    r.var_bindings = Json{{"a", "TagA"}, {"b", "TagB"}, {"c", "TagC"}, {"d", "TagD"}, {"e", "TagE"}};
    EXPECT_EQ(codegen::missing_written_tags(r, Json::array()), (std::vector<std::string>{"TagC", "TagE"}));
}

}  // namespace
}  // namespace velquor
