// Sequence Designer sequences written by the builder: the brief's own sequence compiler builds
// them, the copy gets their tags (step numbers never retained), step UDTs, routine, Main call and
// the shared Seq_Outputs routine, and the real engine must compile the result or nothing stays.
// Deleting follows the brief's say on who owns the sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json_codec.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_fixture.h"
#include "builder/ai/workspace_plant_fixture.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::ToolError;

// Drives set_sequence, delete_sequence and write_routine on a Workspace over the sequence project,
// then reads the outcome from its project document, change list and compile errors. Step rows come
// from a small builder, and most tests share the two-step Fill list. A successful call has to
// leave the sequence record, its routine, its tags, their types and the calls in Main agreeing
// with each other, so the tests look at several of these after one call. Refused calls are
// compared with a full copy of the document taken beforehand.
Json step(const char* name, const char* actions = "", const char* transition = "", const Json& time_s = Json(),
          const Json& timeout_s = Json(), const char* on_timeout = "") {
    Json s{{"name", name}, {"actions", actions}, {"transition", transition}, {"on_timeout", on_timeout}};
    // A null time means "not given": the key is left out altogether, so the builder sees the same
    // row as when a caller never mentions a time.
    if (!time_s.is_null()) s["time_s"] = time_s;
    if (!timeout_s.is_null()) s["timeout_s"] = timeout_s;
    return s;
}

// Trims blanks at both ends, and only blanks, to predict the name quoted in a refusal. For " Pump
// 1 " the first other character is at 1 and the last at 6, so six characters from 1 remain: "Pump
// 1". A string of blanks alone gives an empty one.
std::string py_strip_copy(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The builder numbers steps in tens, so these become 10 Fill and 20 Drain. Fill has an output and
// a transition; Drain has neither and only a time of 3, which later shows up as a setting tag's
// initial value.
const Json FILL_STEPS = Json::array({step("Fill", "OUTPUTS.Pump", "INPUTS.Go"), step("Drain", "", "", 3)});

class WorkspaceSequences : public ::testing::Test {
protected:
    // The refusal's text; the copy is byte for byte as it was, without even an empty list.
    std::string refusal(const std::function<void()>& call) {
        // Both copies must be taken before the call, since the call works on ws directly.
        const Json before = ws.p;
        const auto changes = ws.changes;
        try {
            call();
        } catch (const ToolError& e) {
            // Comparing the written text instead of the values also catches a changed key order or
            // an empty list left behind.
            EXPECT_EQ(json_dumps(ws.p), json_dumps(before)) << e.what();
            EXPECT_EQ(ws.changes, changes);
            return e.what();
        }
        // Reached only when nothing was thrown. The failure is recorded and an empty text
        // returned, so the caller's own comparison normally fails as well.
        ADD_FAILURE() << "not refused";
        return {};
    }
    // The reference points into ws.p. A later set_sequence or delete_sequence may add or remove
    // routines and move it, so tests that compare across such a call take a copy. A name without a
    // routine throws ToolError.
    const Json& routine(const std::string& name) { return ws.p["logic_routines"][ws._routine(name)]; }
    std::string main_source() { return routine("Main")["source"].get<std::string>(); }
    // The looked-up position is used without a check, so the tag must exist.
    const Json& tag(const std::string& name) { return ws.p["tags"][*ws._tags().find(name)]; }
    // Names come in stored order, which lets callers skip the definitions the project starts with.
    std::vector<std::string> udt_names() {
        std::vector<std::string> out;
        for (const Json& d : ws.p["logic_udt_defs"]) out.push_back(d["name"]);
        return out;
    }

    ai_builder::Workspace ws{sequence_project()};
};

TEST_F(WorkspaceSequences, FillBecomesASequenceWithItsTypesRoutineAndSeqOutputs) {
    const Json r = ws.set_sequence("Fill", FILL_STEPS);
    // The text is compared, so the order of the keys counts too. Drain requests no output and
    // therefore has no entry in outputs_on.
    EXPECT_EQ(json_dumps(r), R"({"sequence": "Fill", "steps": ["10 Fill", "20 Drain"], )"
                             R"("outputs_on": {"10 Fill": ["Pump"]}, "notes": []})");
    EXPECT_EQ(ws.changes, std::vector<std::string>{"created Sequence Designer sequence Fill (2 steps)"});
    EXPECT_TRUE(ws.compile_errors().empty());
    // The saved project text is the one python3 writes of the same document.
    EXPECT_EQ(ws.result_json(), python_dumps(ws.result_json(), "indent=1, ensure_ascii=True"));

    // The four step types, numbered on from the largest id present.
    const std::vector<std::string> udts = udt_names();
    // The project starts with seven definitions, so whatever follows index 6 was added by the
    // call. The names are sorted because the order of creation is not what is being checked here.
    std::vector<std::string> added(udts.begin() + 7, udts.end());
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::string>{"Fill_STEP_DINT_UDT", "Fill_STEP_REAL_UDT", "Fill_STEP_UDT",
                                               "SEQ_STATUS_UDT"}));
    // Ids run on from 7: the definition at index 7 has id 8 and the one at index 10 has id 11.
    for (std::size_t k = 7; k < udts.size(); ++k) EXPECT_EQ(ws.p["logic_udt_defs"][k]["udt_id"], k + 1);

    // The routine and Seq_Outputs take the next ids and are called in front of Alarms.
    EXPECT_EQ(main_source(), "CALL Permissives;\nCALL Fill;\nCALL Seq_Outputs;\nCALL Alarms;\nCALL Output_Program;\n");
    // The project's four routines hold the ids up to 4, so the sequence's routine gets 5 and the
    // shared one 6.
    EXPECT_EQ(routine("Fill")["routine_id"], 5);
    EXPECT_EQ(routine("Seq_Outputs")["routine_id"], 6);
    EXPECT_EQ(ws.p["sequences"][0]["linked_routine_id"], 5);
    EXPECT_EQ(ws.p["sequences"][0]["sequence_id"], 1);
    // Only requested outputs get an assignment. Pump is set from the flag of step Fill; Lamp and
    // Horn have no line because no step lists them.
    EXPECT_EQ(routine("Seq_Outputs")["source"],
              "VAR_INPUT\n    Fill_STEP : Fill_STEP_UDT;\nEND_VAR\nVAR_IN_OUT\n    SEQ_OUT : SEQ_OUT_UDT;\nEND_VAR\n\n"
              "// AUTO output requests from the sequences' step actions: ON while a step that\n"
              "// lists the output is active (Output_Program passes SEQ_OUT in AUTO).\n"
              "SEQ_OUT.Pump := Fill_STEP.Fill;\n");
    // The bindings cover every member of both types, including Drain, Lamp and Horn, which the
    // generated code does not use.
    EXPECT_EQ(json_dumps(routine("Seq_Outputs")["var_bindings"]),
              R"({"Fill_STEP.Fill": "Fill_STEP.Fill", "Fill_STEP.Drain": "Fill_STEP.Drain", "SEQ_OUT.Lamp": "SEQ_OUT.Lamp", )"
              R"("SEQ_OUT.Pump": "SEQ_OUT.Pump", "SEQ_OUT.Horn": "SEQ_OUT.Horn"})");

    // Created tags carry the retentive flag either way; a step number is never retained.
    const struct {
        const char* name;
        bool retentive;
        const char* type;
        const char* initial;
    } tags[] = {
        {"Fill.Step", false, "SEQ_STATUS_UDT", ""},
        {"Fill.Desc", false, "SEQ_STATUS_UDT", ""},
        {"Fill.Alarm_ID", false, "SEQ_STATUS_UDT", ""},
        {"Fill_STEP.Fill", false, "Fill_STEP_UDT", ""},
        {"Fill_Settings_Min.Fill", true, "Fill_STEP_REAL_UDT", "0"},
        {"Fill_Report_Values.Drain", true, "Fill_STEP_REAL_UDT", "0"},
        {"Fill_Settings_Time.Drain", true, "Fill_STEP_DINT_UDT", "3"},
        {"Fill_Settings_Time_Max.Fill", true, "Fill_STEP_DINT_UDT", "0"},
    };
    // Settings and report values are retentive, while status and step flags are not. Times become
    // initial values as text: Drain's 3 turns into "3", and Fill, which has no timeout, gets "0"
    // in Fill_Settings_Time_Max.
    for (const auto& t : tags) {
        const Json& rec = tag(t.name);
        // ASSERT ends the test if the flag is absent, so the comparison after it never reads a
        // missing key.
        ASSERT_TRUE(rec.contains("retentive")) << t.name;
        EXPECT_EQ(rec["retentive"], t.retentive) << t.name;
        EXPECT_EQ(rec["udt_type"], t.type) << t.name;
        EXPECT_EQ(rec["initial_value"], t.initial) << t.name;
        EXPECT_EQ(rec["plc_address"], t.name);
    }
    std::vector<std::string> keys;
    for (const auto& [k, v] : tag("Fill.Step").items()) keys.push_back(k);
    // Key order is part of the saved text, with the three UDT keys after the common ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "data_type", "description", "plc_address", "array_dim",
                                              "initial_value", "retentive", "udt_type", "udt_instance",
                                              "udt_base_address"}));
}

TEST_F(WorkspaceSequences, ReplacingKeepsIdPlaceAndRoutineAndRefreshesTheDelays) {
    // A sequence with id 3 already stands first, so Fill must become id 4 at index 1.
    ws.p["sequences"] = Json::array({Json{{"sequence_id", 3}, {"name", "Other"}, {"steps", Json::array()}}});
    ws.set_sequence("Fill", FILL_STEPS);
    // Last is put behind Fill so that a replacement done by removing and appending would show as a
    // changed position.
    ws.p["sequences"].push_back(Json{{"sequence_id", 9}, {"name", "Last"}, {"steps", Json::array()}});
    EXPECT_EQ(ws.p["sequences"][1]["sequence_id"], 4);
    const std::string main_before = main_source();
    const std::size_t udts_before = ws.p["logic_udt_defs"].size();

    // Another spelling of the same identifier finds it; the delay of Drain changes.
    const Json r = ws.set_sequence("fill", Json::array({step("Fill", "OUTPUTS.Pump", "INPUTS.Go"), step("Drain", "", "", 8)}));
    // The stored spelling wins: the call said fill, and the result still says Fill.
    EXPECT_EQ(r["sequence"], "Fill");
    EXPECT_EQ(ws.changes.back(), "replaced Sequence Designer sequence Fill (2 steps)");
    ASSERT_EQ(ws.p["sequences"].size(), 3u);
    EXPECT_EQ(ws.p["sequences"][1]["name"], "Fill");
    EXPECT_EQ(ws.p["sequences"][1]["sequence_id"], 4);
    EXPECT_EQ(ws.p["sequences"][1]["linked_routine_id"], 5);
    EXPECT_EQ(main_source(), main_before);
    // The tag already exists from the first call with "3", so the replacement has to refresh its
    // initial value and not just add missing tags.
    EXPECT_EQ(tag("Fill_Settings_Time.Drain")["initial_value"], "8");
    EXPECT_EQ(ws.p["logic_udt_defs"].size(), udts_before);
    // Exactly one routine named Fill may remain; a second would mean the replacement built a new
    // one beside the old.
    EXPECT_EQ(std::count_if(ws.p["logic_routines"].begin(), ws.p["logic_routines"].end(),
                            [](const Json& rt) { return rt["name"] == "Fill"; }),
              1);

    // A step added: its groups are synced again and their types list it, under the same ids.
    const Json fill_step_udt = ws.p["logic_udt_defs"][*ws._udt_def("Fill_STEP_UDT")];
    // The definition was copied before this call because rebuilding the types may move or rewrite
    // the entry it came from.
    ws.set_sequence("Fill", Json::array({step("Fill", "OUTPUTS.Pump", "INPUTS.Go"), step("Drain", "", "", 8),
                                         step("Rest")}));
    const Json& now = ws.p["logic_udt_defs"][*ws._udt_def("Fill_STEP_UDT")];
    EXPECT_EQ(now["udt_id"], fill_step_udt["udt_id"]);
    // The new step shows up as a BOOL member, so the existing definition was rewritten in place
    // under its old id.
    EXPECT_NE(now["source"].get<std::string>().find("Rest : BOOL;"), std::string::npos) << now["source"];
    EXPECT_TRUE(ws.compile_errors().empty());
}

TEST_F(WorkspaceSequences, ARoutineDeletedOrNeverLinkedIsMadeAgain) {
    // Three links that lead to no routine: 0, no link key at all, and 42, an id no routine in this
    // project has.
    for (const Json& link : {Json(0), Json(), Json(42)}) {
        ai_builder::Workspace fresh{sequence_project()};
        Json rec{{"sequence_id", 2}, {"name", "Fill"}, {"steps", Json::array()}};
        if (!link.is_null()) rec["linked_routine_id"] = link;
        fresh.p["sequences"] = Json::array({rec});
        fresh.set_sequence("Fill", FILL_STEPS);
        EXPECT_EQ(fresh.changes.back(), "replaced Sequence Designer sequence Fill (2 steps)");
        EXPECT_EQ(fresh.p["sequences"][0]["sequence_id"], 2);
        // The routine is numbered like any new one, giving 5 after the project's four; a dangling
        // 42 is not taken over as its id.
        EXPECT_EQ(fresh.p["sequences"][0]["linked_routine_id"], 5) << link;
        EXPECT_EQ(fresh.p["logic_routines"][fresh._routine("Fill")]["routine_id"], 5);
    }
}

TEST_F(WorkspaceSequences, NewIdsFollowTheLargestPresent) {
    ws.p["sequences"] = Json::array({Json{{"sequence_id", 1}, {"name", "A"}}, Json{{"sequence_id", 5}, {"name", "B"}}});
    // With ids 1 and 5 present the next is 6, although the list has only two entries. The bare
    // records also show that steps and a link may be missing from other sequences.
    ws.set_sequence("Fill", FILL_STEPS);
    EXPECT_EQ(ws.p["sequences"][2]["sequence_id"], 6);
}

// Names that sanitise to one routine name never replace each other without a word: only the
// identifier itself or the very name given before does, in any letter case (as ST reads names).
TEST_F(WorkspaceSequences, NamesThatBecomeTheSameIdentifierAreRefusedNotReplaced) {
    // Builds the expected refusal from the name as given and the identifier it turns into, which
    // is also the name of the sequence already there.
    const auto taken = [](const std::string& given, const std::string& sname) {
        return "Sequence name '" + given + "' becomes " + sname + ", the name of sequence " + sname +
               " that is already there: to replace that one, call it " + sname +
               "; for a new sequence choose a name of other letters or digits.";
    };
    // The rows share one workspace and depend on their order. "Pump 1" creates Pump_1 and is
    // remembered as its given name; "Pump-1" makes the same identifier from another name and is
    // refused; "Pump 1" again is then allowed to replace it. Moving a row changes the outcomes of
    // those after it.
    const struct {
        const char* given;
        const char* sname;
        const char* outcome;  // "created", "replaced" or "refused"
    } rows[] = {
        {"Pump 1", "Pump_1", "created"},
        {"Pump-1", "Pump_1", "refused"},
        {"Pump\u200b1", "Pump_1", "refused"},
        {"Pump 1", "Pump_1", "replaced"},   // the name it was made from
        {" Pump 1 ", "Pump_1", "replaced"},  // blanks around it are no other name
        {"Pump_1", "Pump_1", "replaced"},   // the identifier itself
        {"pump 1", "Pump_1", "replaced"},   // in another letter case
        {"pump_1", "Pump_1", "replaced"},
        {"\u6cf5", "Item", "created"},       // a pump, in Chinese
        {"\u9600", "Item", "refused"},       // a valve
        {"\u6cf5", "Item", "replaced"},
        {"Item", "Item", "replaced"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.given);
        // The project has no sequences key until the first one is stored, so a missing list counts
        // as 0.
        const std::size_t count = ws.p.contains("sequences") ? ws.p["sequences"].size() : 0;
        if (std::string(r.outcome) == "refused") {
            EXPECT_EQ(refusal([&] { ws.set_sequence(r.given, FILL_STEPS); }), taken(py_strip_copy(r.given), r.sname));
            continue;
        }
        const Json out = ws.set_sequence(r.given, FILL_STEPS);
        EXPECT_EQ(out["sequence"], r.sname);
        EXPECT_EQ(ws.changes.back(), std::string(r.outcome) + " Sequence Designer sequence " + r.sname + " (2 steps)");
        // Creating adds one record and replacing adds none.
        EXPECT_EQ(ws.p["sequences"].size(), count + (std::string(r.outcome) == "created" ? 1 : 0));
    }
    // Twelve rows leave two sequences, Pump_1 and Item.
    EXPECT_EQ(ws.p["sequences"].size(), 2u);
    EXPECT_TRUE(ws.compile_errors().empty());
    // A workspace that did not make Pump_1 replaces it only under its identifier.
    ai_builder::Workspace later{ws.p};
    // The given names are remembered by the workspace and not in the project document, so one
    // opened from a copy of ws.p knows just the identifier. There "Pump 1" is refused and "pump_1"
    // still replaces.
    const std::string before = json_dumps(later.p);
    EXPECT_THROW(later.set_sequence("Pump 1", FILL_STEPS), ToolError);
    EXPECT_EQ(json_dumps(later.p), before);
    EXPECT_EQ(later.set_sequence("pump_1", FILL_STEPS)["sequence"], "Pump_1");
}

TEST_F(WorkspaceSequences, RefusalsLeaveTheCopyAsItWas) {
    const std::string ask = "steps: give at least one step {name, actions, transition, time_s, timeout_s, on_timeout}.";
    // Four wrong shapes: an empty list, a single step not wrapped in a list, a plain string and
    // null. The parentheses in Json(step("Fill")) matter, because braces could wrap the object in
    // an array and make it a valid list.
    for (const Json& steps : {Json::array(), Json(step("Fill")), Json("Fill"), Json()})
        EXPECT_EQ(refusal([&] { ws.set_sequence("Fill", steps); }), ask) << steps;
    // A name of blanks alone counts as no name.
    EXPECT_EQ(refusal([&] { ws.set_sequence(" ", FILL_STEPS); }), "name: give the sequence a name.");

    // A word that is no tag: the build's own to-do line, and no list is added.
    const std::string todo = refusal([&] { ws.set_sequence("Fill", Json::array({step("Fill", "", "Nope_Level")})); });
    EXPECT_TRUE(todo.starts_with("Not built -- write these with known tag names: Sequence Fill step 10 'Fill'")) << todo;
    // The failed build must not leave an empty sequences list in a project that had none.
    EXPECT_FALSE(ws.p.contains("sequences"));
    // A list of null stays null until a sequence lands in it.
    ws.p["sequences"] = nullptr;
    refusal([&] { ws.set_sequence("Fill", Json::array({step("Fill", "", "Nope_Level")})); });
    // Removes the null again, so the cases below start from a project without the key.
    ws.p.erase("sequences");

    // SEQ_OUT.Pump exists for the build (its output does) but not in SEQ_OUT's type: the engine
    // refuses the routine, and every list is put back.
    ws.p["logic_udt_defs"][1]["source"] = "TYPE SEQ_OUT_UDT :\nSTRUCT\n    Lamp : BOOL;\nEND_STRUCT\nEND_TYPE";
    // This refusal comes at the last stage, after tags, types, routines and calls were already
    // written, so refusal() is checking here that they were all undone.
    const std::string compile = refusal([&] { ws.set_sequence("Fill", FILL_STEPS); });
    EXPECT_TRUE(compile.starts_with("The generated logic does not compile (nothing saved): ")) << compile;
    EXPECT_LE(std::count(compile.begin(), compile.end(), '|'), 3) << compile;

    // SEQ_OUT that is no UDT instance: refused with the reason, nothing kept.
    for (Json& t : ws.p["tags"])
        if (t["name"].get<std::string>().starts_with("SEQ_OUT.")) t.erase("udt_type");
    // SEQ_OUT's type still lacks Pump from the case above, yet this message comes instead of a
    // compile error, so the instance check runs before the compile.
    EXPECT_EQ(refusal([&] { ws.set_sequence("Fill", FILL_STEPS); }),
              "Seq_Outputs needs SEQ_OUT as a UDT instance of tags (SEQ_OUT.<member>); add its tags first (add_tags).");
}

TEST_F(WorkspaceSequences, ReadyExpressionOnlyWhereItIsComputed) {
    // The brief's start conditions replace a STATUS.Ready term only while Permissives exists.
    const Json brief{{"control", {{"start_conditions", "INPUTS.Stop"}}}};
    // Builds a workspace with or without the Permissives routine and returns the start condition
    // as text, so the searches below do not depend on how the condition is structured.
    const auto start_of = [&](bool with_permissives) {
        Json p = sequence_project();
        if (!with_permissives) {
            // Index 1 is Permissives and index 0 is Main. Main's text has to lose the call as
            // well, or it would call a routine that is gone.
            p["logic_routines"].erase(1);
            p["logic_routines"][0]["source"] = "CALL Alarms;\nCALL Output_Program;\n";
        }
        ai_builder::Workspace w(p, brief);
        w.set_sequence("Fill", FILL_STEPS);
        return json_dumps(w.p["sequences"][0]["start_condition"]);
    };
    EXPECT_EQ(start_of(false).find("INPUTS.Stop"), std::string::npos);
    EXPECT_NE(start_of(false).find("STATUS.Ready"), std::string::npos);
    // With Permissives present the brief's own condition appears and the STATUS.Ready term is
    // gone; without it the opposite holds.
    EXPECT_NE(start_of(true).find("INPUTS.Stop"), std::string::npos) << start_of(true);
    EXPECT_EQ(start_of(true).find("STATUS.Ready"), std::string::npos);
    // No control section, or empty conditions: the default start condition.
    for (const Json& b : {Json(), Json{{"control", {{"start_conditions", ""}}}}, Json{{"control", {{"start_conditions", false}}}}}) {
        ai_builder::Workspace w(sequence_project(), b);
        w.set_sequence("Fill", FILL_STEPS);
        // A false in place of text is treated like an empty condition, and so is a brief without a
        // control section.
        EXPECT_NE(json_dumps(w.p["sequences"][0]["start_condition"]).find("STATUS.Ready"), std::string::npos);
    }
}

TEST_F(WorkspaceSequences, WarningsNameOtherWritersOfOwnedOutputsThenUnmirroredTimeouts) {
    // Manual binds Lamp, Pump and Horn but writes only the last two. The test Pump = 1 inside the
    // IF is a read, and Horn is written twice, so the note must name Horn and Pump once each and
    // leave Lamp out.
    ws.p["logic_routines"].push_back(plant_routine(
        5, "Manual",
        "VAR_IN_OUT\n    SEQ_OUT : SEQ_OUT_UDT;\nEND_VAR\n"
        "  SEQ_OUT.Pump := FALSE;\n\tSEQ_OUT.Horn := FALSE;\nIF SEQ_OUT.Pump = 1 THEN SEQ_OUT.Horn := TRUE; END_IF;\n",
        Json{{"SEQ_OUT.Lamp", "SEQ_OUT.Lamp"}, {"SEQ_OUT.Pump", "SEQ_OUT.Pump"}, {"SEQ_OUT.Horn", "SEQ_OUT.Horn"}}));
    ws._add_call("Manual", "Alarms");
    // Fill requests all three outputs, which makes each existing writer a conflict, and its
    // timeout of 5 brings the timeout note.
    const Json steps = Json::array({step("Fill", "OUTPUTS.Pump, OUTPUTS.Horn, OUTPUTS.Lamp", "INPUTS.Go", Json(), 5),
                                    step("Drain")});
    const Json r = ws.set_sequence("Fill", steps);
    // Writers are listed routine by routine, with the members of one routine in alphabetical
    // order, and the timeout note comes last.
    EXPECT_EQ(r["notes"], Json::array({
                              "Routine Permissives also writes SEQ_OUT.Lamp -- Seq_Outputs owns them now; remove those lines.",
                              "Routine Manual also writes SEQ_OUT.Horn, SEQ_OUT.Pump -- Seq_Outputs owns them now; remove "
                              "those lines.",
                              "Step timeouts set Fill.Alarm_ID (step number); no ALARMS tag mirrors it yet -- raise one "
                              "from Fill.Alarm_ID <> 0 in your routine if the operator must see it.",
                          }));

    // A mirroring alarm tag silences the timeout warning; an unrequested member warns of nothing.
    ai_builder::Workspace quiet{sequence_project()};
    quiet.p["tags"].push_back(plant_tag("ALARMS.Fill_Step_Timeout", "BOOL", "", "ALARMS_UDT"));
    // The type is widened along with the new tag so that ALARMS_UDT declares the member the tag
    // stands for.
    quiet.p["logic_udt_defs"][3]["source"] =
        "TYPE ALARMS_UDT :\nSTRUCT\n    Door_Open : BOOL;\n    E_Stop : BOOL;\n    Fill_Step_Timeout : BOOL;\nEND_STRUCT\nEND_TYPE";
    // Permissives still writes Lamp here, but this sequence asks only for Pump, so there is no
    // conflict to report.
    EXPECT_EQ(quiet.set_sequence("Fill", Json::array({step("Fill", "OUTPUTS.Pump", "INPUTS.Go", Json(), 5), step("Drain")}))["notes"],
              Json::array());
}

TEST_F(WorkspaceSequences, ASecondSequenceSharesSeqOutputs) {
    ws.set_sequence("Fill", FILL_STEPS);
    // A copy, because the next call rewrites this routine.
    const Json seq_outputs = routine("Seq_Outputs");
    const std::string main_before = main_source();
    ws.set_sequence("Agitate", Json::array({step("Mix", "OUTPUTS.Pump, OUTPUTS.Horn", "INPUTS.Go"), step("Stop_Mix")}));
    const Json& now = routine("Seq_Outputs");
    // The shared routine is regenerated under its old id and not added a second time.
    EXPECT_EQ(now["routine_id"], seq_outputs["routine_id"]);
    const std::string src = now["source"];
    EXPECT_TRUE(src.starts_with("VAR_INPUT\n    Agitate_STEP : Agitate_STEP_UDT;\n    Fill_STEP : Fill_STEP_UDT;\nEND_VAR\n"))
        << src;
    // Each output gets a single assignment that joins the steps of all sequences with OR. Separate
    // assignments would let the last one switch off what an earlier one had switched on. Sequences
    // appear here in stored order, while the declarations above are sorted by name.
    EXPECT_NE(src.find("SEQ_OUT.Pump := Fill_STEP.Fill OR Agitate_STEP.Mix;\nSEQ_OUT.Horn := Agitate_STEP.Mix;\n"),
              std::string::npos)
        << src;
    // The new routine goes in front of Seq_Outputs, whose own call stays where it was.
    EXPECT_EQ(main_source(),
              "CALL Permissives;\nCALL Fill;\nCALL Agitate;\nCALL Seq_Outputs;\nCALL Alarms;\nCALL Output_Program;\n");
    EXPECT_TRUE(ws.compile_errors().empty());
    // The status type is shared: the Agitate instance uses the same SEQ_STATUS_UDT that was made
    // for Fill.
    EXPECT_EQ(*ws._udt_types().find("Agitate"), "SEQ_STATUS_UDT");
}

TEST_F(WorkspaceSequences, WithoutOutputRequestsNoSeqOutputsIsMade) {
    ws.set_sequence("Wait", Json::array({step("Idle_Wait", "", "INPUTS.Go"), step("Done")}));
    // Looking up a routine that does not exist throws, which serves here as proof that none was
    // made.
    EXPECT_THROW(ws._routine("Seq_Outputs"), ToolError);
    EXPECT_EQ(main_source(), "CALL Permissives;\nCALL Wait;\nCALL Alarms;\nCALL Output_Program;\n");
    // Without requests the result still carries outputs_on, as an empty object. The call also
    // replaces the two-step sequence with a one-step one.
    EXPECT_EQ(ws.set_sequence("Wait", Json::array({step("Idle_Wait", "", "INPUTS.Go")}))["outputs_on"], Json::object());
}

TEST_F(WorkspaceSequences, StepTypesFollowTheGroupRules) {
    // Every group given a tag first; one group carries a type already, and a device tag's type counts.
    const std::vector<std::string> groups{"Fill",
                                          "Fill_STEP",
                                          "Fill_Settings_Min",
                                          "Fill_Settings_Max",
                                          "Fill_Report_Values",
                                          "Fill_Report_Status",
                                          "Fill_Settings_Time",
                                          "Fill_Settings_Time_Max",
                                          "Typed",
                                          "Dev"};
    for (const std::string& g : groups) ws.p["tags"].push_back(plant_tag(g + ".A", "DINT"));
    // Typed.A has no type of its own and must take KEEP_UDT from this neighbour.
    ws.p["tags"].push_back(plant_tag("Typed.B", "DINT", "", "KEEP_UDT"));
    Json dev = plant_tag("Dev.X", "BOOL", "", "DEV_UDT");
    dev["device_id"] = "dev_1";
    ws.p["tags"].push_back(dev);
    ws.p["tags"].back()["plc_address"] = "%IX0";
    // A stale address, planted to show that the sync sets plc_address back to the tag's name.
    ws.p["tags"][*ws._tags().find("Fill.A")]["plc_address"] = "OLD";
    ws._sync_sequence_udts("Fill", groups);

    // Matches groups by position. The three value groups share the REAL type, and the status and
    // two time groups share the DINT type.
    const char* expected[] = {"SEQ_STATUS_UDT",     "Fill_STEP_UDT",      "Fill_STEP_REAL_UDT", "Fill_STEP_REAL_UDT",
                              "Fill_STEP_REAL_UDT", "Fill_STEP_DINT_UDT", "Fill_STEP_DINT_UDT", "Fill_STEP_DINT_UDT",
                              "KEEP_UDT",           "DEV_UDT"};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Json& t = tag(groups[i] + ".A");
        EXPECT_EQ(t["udt_type"], expected[i]) << groups[i];
        EXPECT_EQ(t["udt_instance"], groups[i]);
        EXPECT_EQ(t["plc_address"], groups[i] + ".A");
    }
    // The device tag itself is not stamped, but it is a member of the type it names.
    EXPECT_EQ(tag("Dev.X")["plc_address"], "%IX0");
    EXPECT_EQ(tag("Dev.X")["udt_instance"], "Dev");
    const Json& dev_def = ws.p["logic_udt_defs"][*ws._udt_def("DEV_UDT")];
    // The member list is made from the group's tags in list order: A from the plain tag, X from
    // the device tag.
    EXPECT_EQ(dev_def["source"], "TYPE DEV_UDT :\nSTRUCT\n    A : DINT;\n    X : BOOL;\nEND_STRUCT\nEND_TYPE");
    // One definition per type, numbered on from the largest id (7).
    const std::vector<std::string> names = udt_names();
    EXPECT_EQ(std::vector<std::string>(names.begin() + 7, names.end()),
              (std::vector<std::string>{"SEQ_STATUS_UDT", "Fill_STEP_UDT", "Fill_STEP_REAL_UDT", "Fill_STEP_DINT_UDT",
                                        "KEEP_UDT", "DEV_UDT"}));
    // Ten groups need six different types, so the ids run from 8 to 13.
    EXPECT_EQ(ws.p["logic_udt_defs"].back()["udt_id"], 13);

    const std::string before = json_dumps(ws.p);
    // An empty group list is a valid call that changes nothing.
    ws._sync_sequence_udts("Fill", {});
    EXPECT_EQ(json_dumps(ws.p), before);
}

TEST_F(WorkspaceSequences, WhoOwnsTheSequences) {
    // The decision rests on how the build_in text begins, in any letter case. Words after
    // "Sequence Designer" do not matter, but a leading blank does, since the text is not trimmed
    // first.
    const struct {
        Json brief;
        bool designer;
    } cases[] = {
        {Json(), false},
        {Json{{"sequences", Json::object()}}, false},
        {Json{{"sequences", {{"build_in", ""}}}}, false},
        {Json{{"sequences", {{"build_in", "Sequence Designer"}}}}, true},
        {Json{{"sequences", {{"build_in", "SEQUENCE DESIGNER (Dev Tool)"}}}}, true},
        {Json{{"sequences", {{"build_in", " Sequence Designer"}}}}, false},
        {Json{{"sequences", {{"build_in", "ST routines"}}}}, false},
    };
    for (const auto& c : cases) {
        ai_builder::Workspace w(sequence_project(), c.brief);
        EXPECT_EQ(w.sequences_in_designer(), c.designer) << c.brief;
        // Only the cases that leave the sequences to the designer refuse deletion, so the others
        // stop here.
        if (!c.designer) continue;
        // The refusal comes before the lookup: an unknown name gets it too.
        const std::string before = w.result_json();
        try {
            w.delete_sequence("Nope");
            ADD_FAILURE() << "deleted";
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The brief says sequences are built in the Sequence Designer: keep it and change it with "
                      "set_sequence (steps, conditions and actions in tag-name syntax).");
        }
        EXPECT_EQ(w.result_json(), before);
    }
}

TEST_F(WorkspaceSequences, DeletingTakesTheRecordItsRoutineAndItsCalls) {
    ws.set_sequence("Fill_Tank", FILL_STEPS);
    // A second sequence is stored so that the deletion can be seen to leave its record and its
    // call alone, and so that Seq_Outputs still has work to do.
    ws.set_sequence("Rinse", Json::array({step("Spray", "OUTPUTS.Horn", "INPUTS.Go")}));
    // An indented second call of the name goes too.
    Json& main = ws.p["logic_routines"][0];
    main["source"] = main["source"].get<std::string>() + "  CALL Fill_Tank;\n";
    // Copied so that it can be compared after the deletion, which removes a routine from the same
    // list.
    const Json seq_outputs = routine("Seq_Outputs");
    const std::size_t changes_before = ws.changes.size();

    // The name exactly as stored: no identifier form is made of it.
    EXPECT_EQ(refusal([&] { ws.delete_sequence("fill tank"); }), "No sequence fill tank.");

    EXPECT_EQ(ws.delete_sequence("Fill_Tank"), "Removed sequence Fill_Tank and its routine.");
    EXPECT_EQ(ws.changes.size(), changes_before + 1);
    EXPECT_EQ(ws.changes.back(), "removed Sequence Designer sequence Fill_Tank");
    ASSERT_EQ(ws.p["sequences"].size(), 1u);
    EXPECT_EQ(ws.p["sequences"][0]["name"], "Rinse");
    EXPECT_THROW(ws._routine("Fill_Tank"), ToolError);
    // Both calls of Fill_Tank are gone, the one placed by set_sequence and the one appended at the
    // end, and the other calls keep their order.
    EXPECT_EQ(main_source(), "CALL Permissives;\nCALL Rinse;\nCALL Seq_Outputs;\nCALL Alarms;\nCALL Output_Program;\n");
    // Seq_Outputs still reads the removed sequence's flags, whose tags stay.
    EXPECT_EQ(routine("Seq_Outputs"), seq_outputs);
    // Seq_Outputs still takes Fill_Tank_STEP as an input, so removing these tags would leave it
    // referring to nothing and the compile check below would fail.
    EXPECT_TRUE(ws._tags().contains("Fill_Tank_STEP.Fill"));
    EXPECT_TRUE(ws.compile_errors().empty());
}

TEST_F(WorkspaceSequences, ADeletedNameIsMatchedLiterally) {
    // A Sequence Designer name may hold pattern characters; they match only themselves.
    ws.p["sequences"] = Json::array({Json{{"sequence_id", 1}, {"name", "F.ll"}}});
    // Read as a pattern, F.ll would also match Fill, so a routine and a call of that name are set
    // out as bait.
    ws.p["logic_routines"].push_back(plant_routine(5, "Fill", "", Json::object()));
    ws._add_call("Fill");
    const std::string main_before = main_source();
    EXPECT_EQ(ws.delete_sequence("F.ll"), "Removed sequence F.ll and its routine.");
    EXPECT_EQ(main_source(), main_before);
    // The project's four routines and the added Fill are all still there.
    EXPECT_EQ(ws.p["logic_routines"].size(), 5u);
    // The list stays as an empty array when its last sequence goes.
    EXPECT_EQ(ws.p["sequences"], Json::array());
}

TEST_F(WorkspaceSequences, ASequenceNeedsARoutineNameNoOtherRoutineHas) {
    // Main calls routines by name: a sequence named after one would run in that routine's place.
    ws.set_sequence("Fill", FILL_STEPS);
    // The first four names are reserved for generated routines and are refused even when absent:
    // this project has no IO_Mapping. Main exists as well and still gets the reserved message, so
    // that check comes before the one for a routine of the same name.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"Output_Program", "Sequence name Output_Program is the name of a routine the studio generates: give the "
                           "sequence another name."},
        {"IO_Mapping", "Sequence name IO_Mapping is the name of a routine the studio generates: give the sequence "
                       "another name."},
        {"Seq_Outputs", "Sequence name Seq_Outputs is the name of a routine the studio generates: give the sequence "
                        "another name."},
        {"Main", "Sequence name Main is the name of a routine the studio generates: give the sequence another name."},
        {"Permissives", "Sequence name Permissives is taken by routine Permissives (a sequence's routine has the "
                        "sequence's name): give the sequence another name."},
        {"Alarms", "Sequence name Alarms is taken by routine Alarms (a sequence's routine has the sequence's name): "
                   "give the sequence another name."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { ws.set_sequence(c.name, FILL_STEPS); }), c.message) << c.name;

    // Replacing a sequence keeps its own routine; a routine of the name that is not the
    // sequence's own is still refused.
    EXPECT_EQ(ws.set_sequence("Fill", FILL_STEPS)["sequence"], "Fill");
    // With the link pointing at 99 the routine Fill no longer counts as the sequence's own. It is
    // therefore treated as somebody else's and kept, where a missing routine would simply have
    // been made again.
    ws.p["sequences"][0]["linked_routine_id"] = 99;
    EXPECT_EQ(refusal([&] { ws.set_sequence("Fill", FILL_STEPS); }),
              "Sequence name Fill is taken by routine Fill (a sequence's routine has the sequence's name): give the "
              "sequence another name.");
}

TEST_F(WorkspaceSequences, ASequencesRoutineIsReplacedOnlyAfterTheSequenceIsDeleted) {
    ws.set_sequence("Fill", FILL_STEPS);
    const char* own = "VAR_INPUT\n    INPUTS : INPUTS_UDT;\nEND_VAR\nVAR_IN_OUT\n    SEQ_OUT : SEQ_OUT_UDT;\nEND_VAR\n"
                      "SEQ_OUT.Pump := INPUTS.Go;\n";
    // The message offers both ways on, since this workspace has no brief that forbids deleting.
    EXPECT_EQ(refusal([&] { ws.write_routine("Fill", own); }),
              "Fill is the routine of Sequence Designer sequence Fill: change it with set_sequence, or delete_sequence "
              "Fill first and then write your own routine.");
    {
        // The same project under a brief that gives sequences to the designer. Deleting would be
        // refused there, so the message must not suggest it. The try block is written out because
        // refusal() watches ws and not this workspace.
        ai_builder::Workspace designer(ws.p, Json{{"sequences", {{"build_in", "Sequence Designer"}}}});
        try {
            designer.write_routine("Fill", own);
            ADD_FAILURE() << "written";
        } catch (const ToolError& e) {
            EXPECT_STREQ(e.what(), "Fill is the routine of Sequence Designer sequence Fill: change it with set_sequence.");
        }
    }
    ws.delete_sequence("Fill");
    ws.write_routine("Fill", own);
    // A copy of the routine as written, kept to show that the refused sequence below did not touch
    // it.
    const Json mine = routine("Fill");
    // Deleting had removed the call, so its presence shows that write_routine put one into Main
    // again.
    EXPECT_NE(main_source().find("CALL Fill;"), std::string::npos);
    EXPECT_TRUE(ws.compile_errors().empty());
    // A later sequence of the name is refused rather than taking the agent's routine.
    EXPECT_EQ(refusal([&] { ws.set_sequence("Fill", FILL_STEPS); }),
              "Sequence name Fill is taken by routine Fill (a sequence's routine has the sequence's name): give the "
              "sequence another name.");
    EXPECT_EQ(routine("Fill"), mine);
}

TEST_F(WorkspaceSequences, DeletingTakesEveryCallOfItsRoutineWhereverItStands) {
    ws.set_sequence("Fill", FILL_STEPS);
    Json& main = ws.p["logic_routines"][0];
    // Places the call in every position that matters: alone on a line inside an IF, sharing a line
    // with another call, as the body of a CASE branch, and inside a comment.
    main["source"] = "IF STATUS.Auto_Mode THEN\n    CALL Fill;\nEND_IF;\n"
                     "IF STATUS.Man_Mode THEN CALL Fill; CALL Alarms; END_IF;\n"
                     "CASE 1 OF\n    1: CALL Fill;\nEND_CASE;\n"
                     "// CALL Fill; stays in the comment\n"
                     "CALL Permissives;\nCALL Seq_Outputs;\nCALL Alarms;\nCALL Output_Program;\n";
    // The text has to compile before the deletion, so that an error afterwards can only come from
    // what the deletion did.
    ASSERT_TRUE(ws.compile_errors().empty());
    ws.delete_sequence("Fill");
    // A call alone on its line takes the line with it. Where other code shares the line only the
    // call is cut, which leaves two blanks before CALL Alarms and an empty branch after "1: ". The
    // comment is left whole.
    EXPECT_EQ(main_source(), "IF STATUS.Auto_Mode THEN\nEND_IF;\n"
                             "IF STATUS.Man_Mode THEN  CALL Alarms; END_IF;\n"
                             "CASE 1 OF\n    1: \nEND_CASE;\n"
                             "// CALL Fill; stays in the comment\n"
                             "CALL Permissives;\nCALL Seq_Outputs;\nCALL Alarms;\nCALL Output_Program;\n");
    // The emptied IF body and CASE branch must still be accepted by the compiler.
    EXPECT_TRUE(ws.compile_errors().empty());
}

TEST_F(WorkspaceSequences, DeletingASequenceLeavesARoutineOfItsNameThatIsNotItsOwn) {
    // A sequence the Designer linked to no routine, next to a routine of the same name.
    ws.p["sequences"] = Json::array({Json{{"sequence_id", 1}, {"name", "Fill"}, {"linked_routine_id", Json()}}});
    // The name matches but the null link claims nothing. Ownership goes by linked_routine_id, so
    // both this routine and its call have to survive.
    ws.p["logic_routines"].push_back(plant_routine(5, "Fill", "", Json::object()));
    ws._add_call("Fill");
    const std::string main_before = main_source();
    EXPECT_EQ(ws.delete_sequence("Fill"), "Removed sequence Fill and its routine.");
    EXPECT_EQ(main_source(), main_before);
    // The id shows that it is the same routine and not one made anew under the name.
    EXPECT_EQ(routine("Fill")["routine_id"], 5);
}

}  // namespace
}  // namespace velquor::ai_builder_test
