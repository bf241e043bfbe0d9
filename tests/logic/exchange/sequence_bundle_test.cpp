// The sequence bundle: which tags a sequence takes along, the file it writes and reads, and the
// renaming of an imported copy away from the exporting sequence's own tags.
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "logic/exchange/sequence_bundle.h"
#include "support/json_peer.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::test;
using sequence_bundle::rename_sequence_tags;

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Condition rows, whole sequences and project tags built here go through the three jobs of a
// sequence bundle: collecting the referenced names, writing and reading the file, and renaming.
// Collecting is tested in layers, from the sequence's own references over the step tags and
// routine bindings to the array elements, and the export test then relies on the resulting order
// and count. Renaming has a fixture of its own, with names that look owned beside names that are,
// and tables for single names and raw text.
Json term(const std::string& tag1, const std::string& tag2 = "", const std::string& raw = "") {
    Json row{{"tag1", tag1}, {"opr", "="}, {"tag2", tag2}};
    // A plain row has no raw_st key at all. The row with three blanks does get one, which is how
    // the sample below makes a raw row that says nothing.
    if (!raw.empty()) row["raw_st"] = raw;
    return row;
}

// Gives the six names that belong to one step, such as Fill_Settings_Min.Open, in the order in
// which the collected lists are expected to hold them.
Names step_tags(const std::string& seq, const std::string& step) {
    Names out;
    for (const char* g : {"_Settings_Min", "_Settings_Max", "_Report_Values", "_Report_Status", "_Settings_Time",
                          "_Settings_Time_Max"})
        out.push_back(seq + g + "." + step);
    return out;
}

// The rows mix tag names with values that only look like names: TRUE, false, -2.5, t#5s and a
// quoted text. A row with raw text is read from that text and not from its tag fields, so Valve,
// Ignored and Also_Ignored must not turn up. The second step has an empty name and the number 3.
Json sample_sequence() {
    return Json{
        {"sequence_id", 7},
        {"name", "Fill"},
        {"start_condition", Json::array({term(" Start_PB ", "TRUE"), term("Tp.Value", "false"), term("Timer1.Q", "-2.5")})},
        {"steps",
         Json::array(
             {Json{{"name", "Open"},
                   {"step_number", 1},
                   {"time_tag", "Fill_Settings_Time.Open"},
                   {"timeout_tag", ""},
                   {"transitions", Json::array({Json{{"terms", Json::array({term("Level", "t#5s"), term("Level", "'abc'")})},
                                                     {"target", 2}}})},
                   {"on_activate", Json::array({term("Valve", "1", "Valve_Open := Arr[Idx] AND NOT Motor.Run;")})},
                   {"while_active", Json::array({term("Ignored", "Also_Ignored", "   ")})},
                   {"on_deactivate", Json::array({term("Gone[Idx2]")})}},
              Json{{"name", ""}, {"step_number", 3}, {"on_activate", Json::array({term("", "", "Wait := T#5S;")})}}})},
        {"step_overrides", Json::array({Json{{"trigger", Json::array({term("EStop")})}, {"target", 0}}})},
        {"watch_tags", Json::array({"Level", "System.Now"})},
        {"linked_routine_id", 4}};
}

// Without an address the tag uses its own name as the address. The rename test depends on telling
// these tags from ones with a real address such as HR:100.
Json sequence_tag(const std::string& name, const std::string& address = "") {
    return Json{{"name", name}, {"data_type", "DINT"}, {"plc_address", address.empty() ? name : address}};
}

// The project tags of the fixture: the step tags of step Open, three array elements out of
// order, the built-in clock and a few ordinary tags; Motor.Run and Gone[...] do not exist.
Json project_tags() {
    Json tags = Json::array();
    // The step tags of Open take the first six places, and other tests count on that when they use
    // tags[0].
    for (const std::string& n : step_tags("Fill", "Open")) tags.push_back(sequence_tag(n));
    for (const char* n : {"Start_PB", "Timer1.Q", "Level", "Valve_Open", "Arr[2]", "Arr[0]", "Arr[10]", "Idx", "EStop",
                          "Active_Step", "T"})
        tags.push_back(sequence_tag(n));
    // The clock is in the project's table, yet it is expected among the missing names and not in
    // the bundle.
    tags.push_back(Json{{"name", "System.Now"}, {"data_type", "STRING"}, {"plc_address", ""}});
    return tags;
}

std::vector<std::string> names_of(const Json& tags) {
    Names out;
    for (const Json& t : tags) out.push_back(t["name"]);
    return out;
}

}  // namespace

// Names come in the order of the walk: start condition, then each step with its time tag,
// transitions and actions, then overrides and watch tags. Blanks around " Start_PB " are trimmed.
// The same time value behaves differently by place: t#5s in a tag field is a literal, while T#5S
// in raw text yields the names T and S.
TEST(SequenceBundle, OwnReferencesFollowTheRowRules) {
    EXPECT_EQ(sequence_bundle::_base_referenced_names(sample_sequence()),
              (Names{"Start_PB", "Timer1.Q", "Fill_Settings_Time.Open", "Level", "Valve_Open", "Arr[Idx]", "Motor.Run",
                     "Gone[Idx2]", "Wait", "T", "S", "EStop", "System.Now"}))
        << "literals, TP.Value, the raw rows' own fields and the blank raw row are left out";
    // A sequence without steps and conditions refers to nothing, and missing keys are no error.
    EXPECT_TRUE(sequence_bundle::referenced_tag_names(Json{{"name", "Empty"}, {"watch_tags", Json::array()}}).empty());
}

TEST(SequenceBundle, AssociationPutsStepTagsFirstThenRoutineBindings) {
    // The bound tags are the values of this map. Three of the four add nothing: one is empty,
    // Level is already referenced, and the last is a step tag. That leaves Active_Step.
    const Json routine{{"var_bindings", {{"ActiveStep", "Active_Step"}, {"Spare", ""}, {"Again", "Level"},
                                         {"Time", "Fill_Settings_Min.Open"}}}};
    Names want = step_tags("Fill", "Open");
    // A step with an empty name is called by its number, so number 3 gives Step3.
    const Names step3 = step_tags("Fill", "Step3");
    want.insert(want.end(), step3.begin(), step3.end());
    for (const char* n : {"Start_PB", "Timer1.Q", "Level", "Valve_Open", "Arr[Idx]", "Motor.Run", "Gone[Idx2]", "Wait",
                          "T", "S", "EStop", "System.Now", "Active_Step"})
        want.push_back(n);
    // Fill_Settings_Time.Open is also referenced as a time tag, but it keeps its earlier place
    // among the step tags and is not repeated.
    EXPECT_EQ(sequence_bundle::referenced_tag_names(sample_sequence(), routine), want);
}

TEST(SequenceBundle, IndirectReferencesBringTheirIndexAndEveryElement) {
    // The given names stay in front, and each indirect reference then adds its index and the
    // elements that exist. Idx is added once for both spellings. Elements are sorted by number, so
    // 10 comes after 2, and Arr[01] is read as element 1. Gone has no elements and still brings
    // its index X, while Other[1] is not referred to and stays out.
    EXPECT_EQ(sequence_bundle::_expand_indirect_refs({"A", "Arr[Idx]", "Arr[ Idx ]", "Gone[X]"},
                                                     {"Arr[2]", "Arr[0]", "Arr[10]", "Arr[01]", "Other[1]"}),
              (Names{"A", "Arr[Idx]", "Arr[ Idx ]", "Gone[X]", "Idx", "Arr[0]", "Arr[1]", "Arr[2]", "Arr[10]", "X"}));

    const Json tags = project_tags();
    const TagResolution r = sequence_bundle::resolve_sequence_tags(sample_sequence(), tags);
    // Six step tags and ten others make sixteen. The elements come out as 0, 2, 10 although the
    // project holds them as 2, 0, 10.
    Names included = step_tags("Fill", "Open");
    for (const char* n : {"Start_PB", "Timer1.Q", "Level", "Valve_Open", "T", "EStop", "Idx", "Arr[0]", "Arr[2]", "Arr[10]"})
        included.push_back(n);
    EXPECT_EQ(r.included_names(), included);
    // The step tags of Step3 are expected by the naming rule but were never created in this
    // project, so they are reported like any other missing name.
    Names missing = step_tags("Fill", "Step3");
    for (const char* n : {"Motor.Run", "Gone[Idx2]", "Wait", "S", "System.Now", "Idx2"}) missing.push_back(n);
    EXPECT_EQ(r.missing, missing) << "Arr[Idx] has elements and is not missing; Gone[Idx2] has none";
    // The result points into tags, so that list has to outlive it and stay unchanged while the
    // result is in use.
    EXPECT_EQ(r.included.front(), &tags[0]) << "the project's own records, not copies";
}

TEST(SequenceBundle, ExportWritesTheRecordAsHeldAndImportClearsItsIds) {
    TempDir dir;
    const fs::path file = dir / "fill.hmiseq";
    Json tags = project_tags();
    tags.push_back(sequence_tag("Level", "HR:7"));  // the later of two names wins
    // A character outside ASCII puts the escapes into the byte comparison with python3.
    tags[0]["description"] = "Min \u00B0C";
    const TaggedItemExport r = sequence_bundle::export_sequence(sample_sequence(), tags, file);
    // Still sixteen: the second Level record replaces the first one and does not add an entry.
    EXPECT_EQ(r.included_names.size(), 16u);
    EXPECT_EQ(r.missing_names.back(), "Idx2");
    const std::string text = read_text(file);
    EXPECT_EQ(text, run_python_script(JSON_PEER, {"dump", file.string()}));
    const Json doc = read_json_file(file);
    EXPECT_EQ(doc["sequence"], sample_sequence()) << "ids included";
    EXPECT_EQ(names_of(doc["tags"]), r.included_names);
    // Index 8 is Level: six step tags, Start_PB and Timer1.Q come before it. Its address is that
    // of the record appended last.
    EXPECT_EQ(doc["tags"][8]["plc_address"], "HR:7");

    const TaggedItemImport in = sequence_bundle::import_sequence(file);
    // Apart from the two ids, the imported record must equal what was exported, down to the blanks
    // in " Start_PB ".
    Json want = sample_sequence();
    want["sequence_id"] = nullptr;
    want["linked_routine_id"] = nullptr;
    EXPECT_EQ(in.item, want);
    EXPECT_EQ(in.tags, doc["tags"]);

    // Both ids are present after an import even when the file had neither.
    write_text(file, R"({"format": "hmi_sequence_bundle", "version": 0, "sequence": {"name": "S"}, "tags": []})");
    // The ids are added as null keys, so code behind the import can read them without asking
    // whether they exist.
    EXPECT_EQ(sequence_bundle::import_sequence(file).item,
              (Json{{"name", "S"}, {"sequence_id", nullptr}, {"linked_routine_id", nullptr}}));
}

namespace {

// The name is stored with blanks around it, so ownership has to be judged by the trimmed "Press".
// Owned names appear plain, behind a device prefix, with an index and inside raw text. Beside them
// stand near misses such as Press2, X.Press, Press_Abort and the lower-case press_Settings_Time.
Json rename_fixture() {
    return Json{
        {"sequence_id", 3},
        {"name", " Press "},
        {"start_condition", Json::array({term("Press_Settings_Time.Step1", "5"), term("Arr[Press]", "Press_Abort")})},
        {"steps",
         Json::array({Json{{"name", "Step1"},
                           {"time_tag", "Press_Settings_Time.Step1"},
                           {"timeout_tag", "Dev1:Press_Report_Status.Open"},
                           {"transitions", Json::array({Json{{"terms", Json::array({term("Press_Report_Values[Idx]", "1")})}}})},
                           {"on_activate", Json::array({term("Press", "1", "Press2 := Press;\nPress:=1;")})},
                           {"while_active", Json::array({term("", "", "IF Press_Settings_Time.Step1 > 5 THEN X.Press := 1; END_IF;")})},
                           {"on_deactivate", Json::array({term("INPUTS.Cycle_Start_PB", "Press.Test_ID")})}}})},
        {"step_overrides", Json::array({Json{{"trigger", Json::array({term("Press_settings_TIME.Step1")})}}})},
        {"watch_tags", Json::array({"Press_Settings_Time_Max.Step1", "press_Settings_Time.Step1", 5})}};
}

// The records cover the fields that may repeat a name: an address equal to the name, the parent of
// a bit, and the instance and base address of a structure member. HR:100 is a real address and
// must survive.
Json rename_tags() {
    return Json::array({sequence_tag("Press_Settings_Time.Step1"), sequence_tag("Press_Settings_Time_Max.Step1"),
                        sequence_tag("Press_Report_Values.Step1", "HR:100"), sequence_tag("Press"), sequence_tag("Press_Abort"),
                        sequence_tag("INPUTS.Cycle_Start_PB"),
                        Json{{"name", "Press.Bit0"}, {"plc_address", "Press.Bit0"}, {"bit_of_tag", "Press"}},
                        Json{{"name", "Press.Test_ID"}, {"plc_address", "Press.Test_ID"}, {"udt_type", "TestRec"},
                             {"udt_instance", "Press"}, {"udt_base_address", "Press"}}});
}

}  // namespace

TEST(SequenceBundle, RenameMovesEveryOwnedNameAndReferenceAndNothingElse) {
    const Json seq = rename_fixture();
    const Json tags = rename_tags();
    // The renamed sequence, the tags and the list of changed names come back as new values, so the
    // caller can still drop the result.
    const auto r = rename_sequence_tags(seq, tags, "Stamp");
    EXPECT_EQ(seq, rename_fixture()) << "the caller's records stay as they were";
    EXPECT_EQ(tags, rename_tags());

    EXPECT_EQ(r.sequence["name"], "Stamp");
    // Renaming leaves the id alone. Clearing it belongs to the import.
    EXPECT_EQ(r.sequence["sequence_id"], 3);
    const Json& sc = r.sequence["start_condition"];
    EXPECT_EQ(sc[0]["tag1"], "Stamp_Settings_Time.Step1");
    EXPECT_EQ(sc[1]["tag1"], "Arr[Stamp]") << "the index of an indirect reference is a name too";
    // Starting with "Press_" is not enough to be owned: _Abort is not one of the endings a
    // sequence gives its tags.
    EXPECT_EQ(sc[1]["tag2"], "Press_Abort");
    const Json& step = r.sequence["steps"][0];
    EXPECT_EQ(step["time_tag"], "Stamp_Settings_Time.Step1");
    // The device prefix Dev1: is set aside for the check and put back in front of the new name.
    EXPECT_EQ(step["timeout_tag"], "Dev1:Stamp_Report_Status.Open");
    EXPECT_EQ(step["transitions"][0]["terms"][0]["tag1"], "Stamp_Report_Values[Idx]");
    // Names in raw text are replaced as whole tokens, so Press2 stays, and Press directly before
    // := is found even without a blank.
    EXPECT_EQ(step["on_activate"][0]["raw_st"], "Press2 := Stamp;\nStamp:=1;");
    EXPECT_EQ(step["on_activate"][0]["tag1"], "Stamp") << "a raw row's own fields are renamed too";
    // In X.Press the word is a member of X and not the sequence's own tag.
    EXPECT_EQ(step["while_active"][0]["raw_st"], "IF Stamp_Settings_Time.Step1 > 5 THEN X.Press := 1; END_IF;");
    EXPECT_EQ(step["on_deactivate"][0]["tag1"], "INPUTS.Cycle_Start_PB");
    EXPECT_EQ(step["on_deactivate"][0]["tag2"], "Stamp.Test_ID");
    // The ending is recognised in any letter case and kept as it was spelled, while the sequence
    // name itself must match exactly.
    EXPECT_EQ(r.sequence["step_overrides"][0]["trigger"][0]["tag1"], "Stamp_settings_TIME.Step1");
    EXPECT_EQ(r.sequence["watch_tags"], Json::array({"Stamp_Settings_Time_Max.Step1", "press_Settings_Time.Step1", 5}));

    EXPECT_EQ(names_of(r.tags), (Names{"Stamp_Settings_Time.Step1", "Stamp_Settings_Time_Max.Step1",
                                       "Stamp_Report_Values.Step1", "Stamp", "Press_Abort", "INPUTS.Cycle_Start_PB",
                                       "Stamp.Bit0", "Stamp.Test_ID"}));
    EXPECT_EQ(r.tags[0]["plc_address"], "Stamp_Settings_Time.Step1") << "an address that was the name follows it";
    EXPECT_EQ(r.tags[2]["plc_address"], "HR:100");
    EXPECT_EQ(r.tags[6]["bit_of_tag"], "Stamp");
    EXPECT_EQ(r.tags[7]["udt_instance"], "Stamp") << "the member belongs to the renamed instance";
    EXPECT_EQ(r.tags[7]["udt_base_address"], "Stamp");
    EXPECT_EQ(r.tags[7]["udt_type"], "TestRec");

    // The order is that of first appearance, first through the sequence and then through the tags,
    // which add two names not seen before. Press_Settings_Time.Step1 is used several times and
    // listed once.
    const std::vector<std::pair<std::string, std::string>> mapping = {
        {"Press_Settings_Time.Step1", "Stamp_Settings_Time.Step1"},
        {"Dev1:Press_Report_Status.Open", "Dev1:Stamp_Report_Status.Open"},
        {"Press_Report_Values[Idx]", "Stamp_Report_Values[Idx]"},
        {"Press", "Stamp"},
        {"Press.Test_ID", "Stamp.Test_ID"},
        {"Press_settings_TIME.Step1", "Stamp_settings_TIME.Step1"},
        {"Press_Settings_Time_Max.Step1", "Stamp_Settings_Time_Max.Step1"},
        {"Press_Report_Values.Step1", "Stamp_Report_Values.Step1"},
        {"Press.Bit0", "Stamp.Bit0"},
    };
    EXPECT_EQ(r.mapping, mapping) << "raw ST and array indices add nothing";
}

TEST(SequenceBundle, RenameOwnsWholeNamesAndTokensOnly) {
    // Both tables list names that must change beside names that must not, and an unchanged name is
    // simply given twice.
    struct Case {
        std::string before, after;
    };
    // Whole names (tags, tag1, watch entries).
    const std::vector<Case> names = {
        {"Press", "Stamp"}, {"Press.Test_ID", "Stamp.Test_ID"}, {"Press[3]", "Stamp[3]"},
        {"Press_Settings_Time", "Stamp_Settings_Time"}, {"Press_report_status.Open", "Stamp_report_status.Open"},
        {"Dev1:Press_Settings_Min.Fill", "Dev1:Stamp_Settings_Min.Fill"}, {"press", "press"}, {"Press2", "Press2"},
        {"Press_Abort", "Press_Abort"}, {"Press_Settings_Time_Maximum", "Press_Settings_Time_Maximum"},
        {"Press_Bits.Man_Mode", "Press_Bits.Man_Mode"}, {"My_Press", "My_Press"}, {"Other.Press", "Other.Press"},
        {"Dev 1:Press", "Dev 1:Press"}, {"A:B:Press", "A:B:Press"}, {"Press:", "Press:"}};
    // Watch entries are plain strings, which lets one call try the whole table, with results at
    // the same positions as the inputs.
    Json watch = Json::array();
    for (const Case& c : names) watch.push_back(c.before);
    const Json renamed = rename_sequence_tags(Json{{"name", "Press"}, {"watch_tags", watch}}, Json(), "Stamp").sequence;
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(renamed["watch_tags"][i], names[i].after) << names[i].before;

    // Tokens of raw ST.
    const std::vector<Case> raw = {
        {"Press := 1;", "Stamp := 1;"},
        {"Press:=1;", "Stamp:=1;"},
        {"Press_Settings_Time.Step1:=5;", "Stamp_Settings_Time.Step1:=5;"},
        {"Press2 := Press;", "Press2 := Stamp;"},
        {"My_Press_X := X.Press + Press_X;", "My_Press_X := X.Press + Press_X;"},
        {"Arr[Press] := (Press_Report_Values[2]);", "Arr[Stamp] := (Stamp_Report_Values[2]);"},
        {"Dev1:Press.Run OR A:B:Press OR Dev1:Pressure", "Dev1:Stamp.Run OR A:B:Press OR Dev1:Pressure"},
        {"x := Press: y", "x := Press: y"},
        {"Press", "Stamp"},
        {"PressPress := _Press;", "PressPress := _Press;"},
    };
    // Each text gets a sequence of its own with a single raw row. The colon is the delicate part:
    // in Press:=1; it begins an assignment and the name changes, while in "Press: y" and A:B:Press
    // the name is left alone.
    for (const Case& c : raw) {
        const Json seq{{"name", "Press"}, {"start_condition", Json::array({term("", "", c.before)})}};
        EXPECT_EQ(rename_sequence_tags(seq, Json(), "Stamp").sequence["start_condition"][0]["raw_st"], c.after) << c.before;
    }
}

TEST(SequenceBundle, RenameWithoutAChangeOfNameChangesNothingElse) {
    const Json tags = rename_tags();
    Json seq = rename_fixture();
    // The stored blanks are removed first. Otherwise the name itself would differ and the
    // comparison with the unchanged sequence could not hold.
    seq["name"] = "Press";
    auto same = rename_sequence_tags(seq, tags, "Press");
    EXPECT_EQ(same.sequence, seq);
    EXPECT_EQ(same.tags, tags);
    // An empty mapping tells the caller that no name changed.
    EXPECT_TRUE(same.mapping.empty());

    auto upper = rename_sequence_tags(seq, tags, "PRESS");
    EXPECT_EQ(upper.tags[0]["name"], "PRESS_Settings_Time.Step1") << "letter case makes it a real rename";
    EXPECT_FALSE(upper.mapping.empty());

    // A blank name owns no tags, as there is no prefix to look for. The new name is set, and
    // references and tags stay as they are.
    seq["name"] = "  ";
    auto blank = rename_sequence_tags(seq, tags, "New");
    Json want = seq;
    want["name"] = "New";
    EXPECT_EQ(blank.sequence, want);
    EXPECT_EQ(blank.tags, tags);
    EXPECT_TRUE(blank.mapping.empty());
    // Null in place of a tag list is accepted and comes back as an empty list, so the result can
    // be walked like any other.
    EXPECT_EQ(rename_sequence_tags(seq, Json(), "New").tags, Json::array());
}
