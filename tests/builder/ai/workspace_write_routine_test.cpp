// Writing routines: binding by name, the CALL from Main, the whole-logic compile, the order of
// the refusals, and that a refused call leaves every routine (Main included) byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "builder/ai/workspace_fixture.h"
#include "builder/brief/core.h"
#include "logic/st/logic_engine.h"
#include "logic/st/st_parser.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::BadInputError;
using ai_builder::ToolError;

// Drives Workspace::write_routine through a fixture whose workspace holds Main, Output_Program and
// a few extra tags, then reads the routine records and the change list back. Accepted calls are
// judged by the saved record, its bindings and the CALL lines in Main. Refused calls mostly go
// through expect_refusal, which checks the message and compares the state before and after. Two
// tests also load the refused routine straight into a LogicEngine and run one tick, to show the
// output it would have driven. The cases compare whole message texts, so a new wording in the
// builder has to be repeated in these constants.
const std::string OUTPUTS_REFUSAL =
    "Don't write OUTPUTS.* in ST: the Output_Program ladder owns them. Set SEQ_OUT.<output> for AUTO; "
    "MAN_CMD.<output> is the manual side.";
const std::string RESERVED_TAIL =
    " is generated/managed by the Dev Tool -- write your own routine instead (drive SEQ_OUT.* for outputs in AUTO).";
const std::string UNBOUND_HEAD = "These VAR_INPUT/OUTPUT/IN_OUT variables match no tag or tag group: ";
const std::string UNBOUND_TAIL =
    ". Name them after a tag group (e.g. STATUS : STATUS_UDT), add the tags first (add_tags), pass 'bindings', or "
    "make them local VAR. Device status: <Device>_Connected binds to <Device>.Connected automatically.";
const std::string COMPILE_HEAD = "The logic does not compile with this routine (not saved): ";
// The name goes in twice, in the letter case it was given: IF yields the suggestion IF_Logic,
// end_while yields end_while_Logic.
std::string KEYWORD(const std::string& name) {
    return "Routine name " + name + " is an ST keyword (in any letter case), which Main cannot CALL; pick another name (e.g. " +
           name + "_Logic).";
}

// A routine that is accepted as it stands: Auto_Mode binds to the tag of the same name and x stays
// local, so it makes one binding and needs none passed in.
const std::string SIMPLE = "VAR_INPUT\n    Auto_Mode : BOOL;\nEND_VAR\nVAR\n    x : BOOL;\nEND_VAR\nx := Auto_Mode;\n";

// Covers all routine records in one text, so two equal texts mean that sources, bindings, ids and
// the order of the routines are unchanged.
std::string routine_text(const Workspace& ws) { return json_dumps(ws.p.at("logic_routines")); }

// Returns a reference into ws.p, not a copy. A later write_routine may extend or rewrite that
// array, so take what is needed from the record before the next write. An unknown name throws,
// which fails the test at once.
const Json& routine_named(const Workspace& ws, const std::string& name) {
    for (const Json& r : ws.p.at("logic_routines"))
        if (r.at("name") == name) return r;
    throw std::runtime_error("no routine " + name);
}

// The fixture with a few tags of its own: a plain DINT, a Valve group and OUTPUTS.Pump.
void add_fixture_tags(Workspace& ws) {
    ws.add_tags(Json::array({Json{{"name", "Cycle_Count"}, {"data_type", "DINT"}},
                             Json{{"name", "Valve.Open"}}, Json{{"name", "Valve.Pos"}, {"data_type", "REAL"}}}));
    // This tag goes into the list directly, past add_tags, so the OUTPUTS type has to be rebuilt
    // by hand for OUTPUTS_UDT to gain the member Pump. OutputsCanBeReadThroughInputs counts that
    // member among its bindings.
    ws.p["tags"].push_back(Json{{"name", "OUTPUTS.Pump"}, {"data_type", "BOOL"}, {"description", "Pump"}});
    ws._rebuild_udt("OUTPUTS");
    // Drops the entries made by the set-up, so that the tests can compare the change list from
    // empty.
    ws.changes.clear();
}

// Gives each test a workspace with the extra tags in place and one helper for refused calls. A
// test that builds its own Workspace has to call add_fixture_tags itself.
class WorkspaceWriteRoutine : public WorkspaceTest {
protected:
    void SetUp() override { add_fixture_tags(ws); }

    // The call must be refused with `message` (or a message that begins with it), leaving the
    // routines and the change list as they were.
    void expect_refusal(const std::string& name, const std::string& source, const Json& bindings,
                        const std::string& message, bool prefix = false) {
        // This and the next line take copies before the call; a reference would follow the very
        // change it is meant to detect.
        const std::string before = routine_text(ws);
        const auto changes = ws.changes;
        try {
            ws.write_routine(name, source, "Output_Program", bindings);
            // Records the failure without leaving the function, so the state checks below still
            // run for a call that was wrongly accepted. An exception that is no ToolError is not
            // caught here and fails the test.
            ADD_FAILURE() << "accepted: " << name << "\n" << source;
        } catch (const ToolError& e) {
            // A prefix is enough where the rest of the message is the engine's own wording, as
            // after COMPILE_HEAD.
            if (prefix)
                EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << source;
            else
                EXPECT_EQ(e.what(), message) << source;
        }
        EXPECT_EQ(routine_text(ws), before) << source;
        EXPECT_EQ(ws.changes, changes);
    }
};

TEST_F(WorkspaceWriteRoutine, ANewRoutineIsBoundByNameCalledBeforeOutputProgramAndCompiled) {
    const std::string source =
        "VAR_INPUT\n    INPUTS : INPUTS_UDT;\n    Auto_Mode : BOOL;\n    Press_1_Connected : BOOL;\n"
        "    _Pulse : BOOL;\nEND_VAR\n"
        "VAR_OUTPUT\n    Count : DINT;\nEND_VAR\n"
        "VAR_IN_OUT\n    Valve : Valve_UDT;\nEND_VAR\n"
        "VAR\n    n : INT;\nEND_VAR\n"
        "Valve.Open := INPUTS.Start AND Auto_Mode AND Press_1_Connected;\nIF _Pulse THEN Count := Count + 1; END_IF;\n";
    // Eight bindings result: two members of INPUTS, Auto_Mode, Press_1_Connected, _Pulse, Count
    // and two members of Valve. The entry for n adds nothing, because n is a plain VAR and stays
    // local; its target X is not looked up either.
    const Json result = ws.write_routine("Mixer", source, "Output_Program", Json{{"Count", "Cycle_Count"}, {"n", "X"}});
    EXPECT_EQ(tool_text(result), R"({"saved": "Mixer", "bindings": 8, "main_calls": ["Mixer", "Output_Program"]})");
    // The expected bindings stand in the order of declaration. A group variable is spread into one
    // entry per member, and the record keeps no entry for the group name itself.
    EXPECT_EQ(json_dumps(routine_named(ws, "Mixer")),
              json_dumps(Json{{"routine_id", 3},
                              {"name", "Mixer"},
                              {"is_main", false},
                              {"enabled", true},
                              {"source", source},
                              {"var_bindings",
                               {{"INPUTS.Start", "INPUTS.Start"},
                                {"INPUTS.Stop", "INPUTS.Stop"},
                                {"Auto_Mode", "Auto_Mode"},
                                {"Press_1_Connected", "Press_1.Connected"},
                                {"_Pulse", "_Pulse"},
                                {"Count", "Cycle_Count"},
                                {"Valve.Open", "Valve.Open"},
                                {"Valve.Pos", "Valve.Pos"}}}}));
    EXPECT_EQ(routine_named(ws, "Main")["source"], "CALL Mixer;\nCALL Output_Program;\n");
    // The CALL added to Main gets no entry of its own.
    EXPECT_EQ(ws.changes, (std::vector<std::string>{"added routine Mixer"}));
    EXPECT_EQ(ws.compile_errors(), std::vector<std::string>{});

    // Another new routine with no call_before goes to the end; one whose call_before Main does
    // not call goes there too; rewriting one never moves its CALL.
    ws.write_routine("Last", SIMPLE, "");
    ws.write_routine("Later", SIMPLE, "NotCalled");
    ws.write_routine("Mixer", source, "Later", Json{{"Count", "Cycle_Count"}});
    EXPECT_EQ(routine_named(ws, "Main")["source"], "CALL Mixer;\nCALL Output_Program;\nCALL Last;\nCALL Later;\n");
    // Ids run on from the two fixture routines: Mixer got 3, so the second routine added after it
    // gets 5.
    EXPECT_EQ(routine_named(ws, "Later")["routine_id"], 5);
}

// Several cases hold more than one fault, and the expected message belongs to the check that must
// come first. Main with bad_syntax is refused for its name, Mixer with the same text for its
// syntax, and a binding to the missing tag Nope is reported before the unbound Foo. Moving a check
// in write_routine changes which of these messages appears.
TEST_F(WorkspaceWriteRoutine, RefusalsComeInTheirOrderAndChangeNothing) {
    // Asks the parser itself for the error, so the expected line and column follow the parser and
    // are not written out here. For a text that parses it returns "parsed", which the assertion
    // below rules out for bad_syntax.
    const auto syntax = [](const std::string& source) {
        try {
            logic::parse_routine(source);
        } catch (const logic::ParseError& e) {
            return "ST syntax error at line " + std::to_string(e.line()) + ", column " + std::to_string(e.column()) +
                   ": " + e.message();
        }
        return std::string("parsed");
    };
    // The fourth line lacks an expression and the fifth writes an output, so this text could be
    // refused on either ground.
    const std::string bad_syntax = "VAR\n    x : BOOL;\nEND_VAR\nx := ;\nOUTPUTS.Motor := TRUE;\n";
    ASSERT_NE(syntax(bad_syntax), "parsed");
    const struct {
        std::string name, source;
        Json bindings;
        std::string message;
        // Stays false for a message that is compared whole; the unknown type NO_SUCH_UDT is the
        // one case that sets it.
        bool prefix = false;
    } cases[] = {
        {"", SIMPLE, Json(), "Routine name must be an identifier."},
        {"1Mixer", SIMPLE, Json(), "Routine name must be an identifier."},
        {"Mix er", SIMPLE, Json(), "Routine name must be an identifier."},
        // Main could not CALL it: the reason, not the engine's complaint about Main.
        {"IF", SIMPLE, Json(), KEYWORD("IF")},
        {"end_while", SIMPLE, Json(), KEYWORD("end_while")},
        {"Var", SIMPLE, Json(), KEYWORD("Var")},
        {"Main", bad_syntax, Json(), "Main" + RESERVED_TAIL},
        {"SHUTDOWN", SIMPLE, Json(), "SHUTDOWN" + RESERVED_TAIL},
        {"Output_Program", SIMPLE, Json(), "Output_Program" + RESERVED_TAIL},
        {"IO_Mapping", SIMPLE, Json(), "IO_Mapping" + RESERVED_TAIL},
        {"Auto_Alarms", SIMPLE, Json(), "Auto_Alarms" + RESERVED_TAIL},
        // The syntax error before the output write of the same text.
        {"Mixer", bad_syntax, Json(), syntax(bad_syntax)},
        // Output writes, at the start of a line or anywhere in the statements.
        {"Mixer", "VAR\n    x : BOOL;\nEND_VAR\n   OUTPUTS.Motor:=TRUE;\n", Json(), OUTPUTS_REFUSAL},
        {"Mixer", "VAR_INPUT\n    Auto_Mode : BOOL;\nEND_VAR\nIF Auto_Mode THEN OUTPUTS.Pump := TRUE; END_IF;\n", Json(),
         OUTPUTS_REFUSAL},
        {"Mixer",
         "VAR_INPUT\n    Auto_Mode : BOOL;\nEND_VAR\nVAR_IN_OUT\n    OUTPUTS : OUTPUTS_UDT;\nEND_VAR\n"
         "IF Auto_Mode THEN OUTPUTS.Motor := TRUE; END_IF;\n",
         Json(), OUTPUTS_REFUSAL},
        {"Mixer", "VAR\n    i : INT;\nEND_VAR\nFOR i := 1 TO 2 DO\n  WHILE FALSE DO OUTPUTS.Pump := TRUE; END_WHILE;\nEND_FOR;\n",
         Json{{"Nope", "Nope"}}, OUTPUTS_REFUSAL},
        // ... and through a binding: written, or on a variable that is written back.
        {"Mixer", "VAR_INPUT\n    O : BOOL;\nEND_VAR\nO := TRUE;\n", Json{{"O", "OUTPUTS.Pump"}}, OUTPUTS_REFUSAL},
        {"Mixer", "VAR_OUTPUT\n    O : BOOL;\nEND_VAR\nVAR\n    x : BOOL;\nEND_VAR\nx := TRUE;\n",
         Json{{"O", "OUTPUTS.Pump"}}, OUTPUTS_REFUSAL},
        {"Mixer", "VAR_IN_OUT\n    OUTPUTS : OUTPUTS_UDT;\nEND_VAR\nVAR\n    x : BOOL;\nEND_VAR\nx := OUTPUTS.Motor;\n",
         Json(), OUTPUTS_REFUSAL},
        // Explicit bindings to missing tags end the call where they are met.
        {"Mixer", "VAR_INPUT\n    Speed : BOOL;\n    Foo : BOOL;\nEND_VAR\n", Json{{"Speed", "Nope"}},
         "Binding Speed -> Nope: no such tag."},
        {"Mixer", "VAR_INPUT\n    Foo : BOOL;\nEND_VAR\nVAR_OUTPUT\n    Speed : BOOL;\nEND_VAR\n", Json{{"Speed", "Nope"}},
         "Binding Speed -> Nope: no such tag."},
        {"Mixer", "VAR_INPUT\n    Ops : ARRAY[5..1] OF INT;\n    Foo : BOOL;\nEND_VAR\n", Json{{"Ops", "Op_01"}},
         "Binding for array Ops must be a pattern with * for the index, e.g. 'Group_*' or 'Group.Member_*'."},
        {"Mixer", "VAR_INPUT\n    Foo : BOOL;\n    Ops : ARRAY[1..2] OF INT;\nEND_VAR\nVAR_IN_OUT\n    Bar : BOOL;\nEND_VAR\n",
         Json(),
         UNBOUND_HEAD +
             "Foo, Ops (array: give bindings {'Ops': 'Group_*'} for an ARRAY OF <UDT> over numbered groups, or "
             "'Group.Member_*' for an ARRAY OF <scalar>), Bar" +
             UNBOUND_TAIL},
        {"Mixer", "VAR\n    Big : ARRAY[1..2000000000] OF INT;\nEND_VAR\n", Json(),
         "Array Big[1..2000000000] is too large: at most 100000 elements in all. Declare a smaller array."},
        {"Mixer", "VAR\n    v : NO_SUCH_UDT;\nEND_VAR\nq := 1;\n", Json(), COMPILE_HEAD + "variable 'v'", true},
        // The routines share one scope: a name declared elsewhere with another type.
        {"Mixer", "VAR\n    INPUTS : BOOL;\nEND_VAR\n", Json(),
         COMPILE_HEAD + "'Mixer': variable 'INPUTS' redeclared with a different type"},
    };
    // All cases share one workspace. That works because a refusal leaves no trace, which the
    // helper confirms after each call, so no case depends on the ones before it.
    for (const auto& c : cases) expect_refusal(c.name, c.source, c.bindings, c.message, c.prefix);
    // "main" is no reserved name.
    EXPECT_EQ(ws.write_routine("main", SIMPLE)["saved"], "main");
}

TEST_F(WorkspaceWriteRoutine, OutputsCanBeReadThroughInputs) {
    const std::string source =
        "VAR_INPUT\n    OUTPUTS : OUTPUTS_UDT;\n    Pump_Fb : BOOL;\nEND_VAR\nVAR_OUTPUT\n    Count : DINT;\nEND_VAR\n"
        "IF OUTPUTS.Motor AND Pump_Fb THEN Count := Count + 1; END_IF;\n";
    const Json result =
        ws.write_routine("Runtime_Count", source, "Output_Program", Json{{"Pump_Fb", "OUTPUTS.Pump"}, {"Count", "Cycle_Count"}});
    // The group variable gives OUTPUTS.Motor and OUTPUTS.Pump, and Pump_Fb and Count add one each.
    // Binding Pump_Fb to an output tag is accepted because it is an input that the routine does
    // not assign.
    EXPECT_EQ(result["bindings"], 4);
    EXPECT_EQ(routine_named(ws, "Runtime_Count")["var_bindings"]["Pump_Fb"], "OUTPUTS.Pump");
}

TEST_F(WorkspaceWriteRoutine, AStoreIntoAVariableAnotherRoutineBindsToOutputsIsRefused) {
    // The routines share one scope: a local named like another routine's output variable is
    // that variable, and writing it drives the output.
    ws.p["logic_routines"].push_back(Json{{"routine_id", 9},
                                          {"name", "Imported"},
                                          {"is_main", false},
                                          {"enabled", true},
                                          {"source", "VAR_OUTPUT\n    Pump_Out : BOOL;\nEND_VAR\n"},
                                          {"var_bindings", {{"Pump_Out", "OUTPUTS.Pump"}}}});
    // Nothing in this text mentions OUTPUTS, and the store sits inside an IF. The refusal
    // therefore needs both the bindings of the other routines and a walk through nested
    // statements.
    const std::string source = "VAR\n    Pump_Out : BOOL;\nEND_VAR\nIF TRUE THEN Pump_Out := TRUE; END_IF;\n";
    expect_refusal("Mixer", source, Json(), OUTPUTS_REFUSAL);

    // What the engine would do with it: the scan drives the pump.
    Json routines = ws.p["logic_routines"];
    // The refused routine is added to a copy of the list, so the workspace itself stays as it was.
    routines.push_back(brief::routine(10, "Mixer", source, Json::object()));
    // Main calls Mixer but not Imported, so the value true can come from nothing but the store in
    // Mixer, which reaches the pump through Imported's binding.
    routines[0]["source"] = "CALL Mixer;\nCALL Output_Program;\n";
    logic::LogicEngine engine;
    ASSERT_EQ(engine.load(routines, ws.p["logic_udt_defs"]), std::vector<std::string>{});
    std::map<std::string, Json> writes;
    // The reader answers false for every tag and the writer collects what the scan sends out, so a
    // true in the map was produced by the routines.
    engine.tick([](const std::string&) { return Json(false); },
                [&](const std::string& tag, const Json& value) { writes[tag] = value; });
    // If the tag had not been written, the lookup would insert a null value, which does not equal
    // true, so a missing write fails here as well.
    EXPECT_EQ(writes["OUTPUTS.Pump"], true);
}

TEST_F(WorkspaceWriteRoutine, AnInputMayNotRetargetAPathAnotherRoutineWrites) {
    // Imported writes its output Lamp; the same path bound again to OUTPUTS.Pump would take over
    // the write-back, so Imported would drive the pump.
    ws.p["logic_routines"].push_back(Json{{"routine_id", 9},
                                          {"name", "Imported"},
                                          {"is_main", false},
                                          {"enabled", true},
                                          {"source", "VAR_OUTPUT\n    Lamp : BOOL;\nEND_VAR\nLamp := TRUE;\n"},
                                          {"var_bindings", {{"Lamp", "Auto_Mode"}}}});
    // Imported has to be called from Main, or its assignment to Lamp would not run in the scan
    // below.
    ws.p["logic_routines"][0]["source"] = "CALL Imported;\nCALL Output_Program;\n";
    // Mixer merely reads Lamp. What makes it unacceptable is the binding, which shares its path
    // with an output variable of Imported.
    const std::string source = "VAR_INPUT\n    Lamp : BOOL;\nEND_VAR\nVAR\n    x : BOOL;\nEND_VAR\nx := Lamp;\n";
    expect_refusal("Mixer", source, Json{{"Lamp", "OUTPUTS.Pump"}}, OUTPUTS_REFUSAL);

    Json routines = ws.p["logic_routines"];
    routines.push_back(brief::routine(10, "Mixer", source, Json{{"Lamp", "OUTPUTS.Pump"}}));
    logic::LogicEngine engine;
    ASSERT_EQ(engine.load(routines, ws.p["logic_udt_defs"]), std::vector<std::string>{});
    std::map<std::string, Json> writes;
    engine.tick([](const std::string&) { return Json(false); },
                [&](const std::string& tag, const Json& value) { writes[tag] = value; });
    EXPECT_EQ(writes["OUTPUTS.Pump"], true);

    // The same path to the same output tag changes nothing and may be read.
    ws.p["logic_routines"].back()["var_bindings"]["Lamp"] = "OUTPUTS.Pump";
    ws.p["logic_routines"].back()["source"] = "VAR_OUTPUT\n    Lamp : BOOL;\nEND_VAR\n";
    EXPECT_EQ(ws.write_routine("Mixer", source, "Output_Program", Json{{"Lamp", "OUTPUTS.Pump"}})["bindings"], 1);
}

TEST_F(WorkspaceWriteRoutine, BindingRulesInTheirOrder) {
    // Valve : Valve_UDT must still be spread over Valve.Open and Valve.Pos, although a tag now
    // carries the bare name.
    ws.p["tags"].push_back(Json{{"name", "Valve"}, {"data_type", "BOOL"}});  // a tag named like a group
    const std::string source =
        "VAR_INPUT\n    A : BOOL;\n    B : BOOL;\n    C : BOOL;\n    D : BOOL;\n    E : BOOL;\n"
        "    Valve : Valve_UDT;\n    _Tick : BOOL;\n    Cycle_Count : DINT;\n    Press_1_Reconnect : BOOL;\nEND_VAR\n";
    // An explicit binding goes before a tag of the variable's own name, so Cycle_Count ends up on
    // Auto_Mode. The empty target of E is stored as it is and not reported as unbound. Unused
    // names no declared variable, so it is dropped and its missing tag Nope causes no refusal.
    ws.write_routine("Rules", source, "Output_Program",
                     Json{{"A", "System.Clock"}, {"B", "_Heartbeat"}, {"C", "Other.Connected"}, {"D", "Ghost.Reconnect"},
                          {"E", ""}, {"Cycle_Count", "Auto_Mode"}, {"Unused", "Nope"}});
    // Valve, _Tick and Press_1_Reconnect had no explicit entry and were bound by name, the last
    // one to Press_1.Reconnect in the same way as a _Connected variable.
    EXPECT_EQ(json_dumps(routine_named(ws, "Rules")["var_bindings"]),
              json_dumps(Json{{"A", "System.Clock"},
                              {"B", "_Heartbeat"},
                              {"C", "Other.Connected"},
                              {"D", "Ghost.Reconnect"},
                              {"E", ""},
                              {"Valve.Open", "Valve.Open"},
                              {"Valve.Pos", "Valve.Pos"},
                              {"_Tick", "_Tick"},
                              {"Cycle_Count", "Auto_Mode"},
                              {"Press_1_Reconnect", "Press_1.Reconnect"}}));
}

TEST_F(WorkspaceWriteRoutine, AReplacedRoutineKeepsPreviousBindingsWhileTheirTagsExist) {
    const std::string v1 = "VAR_INPUT\n    Speed : DINT;\n    Auto_Mode : BOOL;\nEND_VAR\n";
    ws.write_routine("Mixer", v1, "Output_Program", Json{{"Speed", "Cycle_Count"}});
    // Speed keeps Cycle_Count; Auto_Mode is no longer declared and its binding goes.
    const std::string v2 = "VAR_INPUT\n    Speed : DINT;\nEND_VAR\nVAR\n    x : DINT;\nEND_VAR\nx := Speed;\n";
    // No bindings are passed and no tag is called Speed, so the one binding can come from the
    // earlier record alone.
    EXPECT_EQ(ws.write_routine("Mixer", v2)["bindings"], 1);
    EXPECT_EQ(json_dumps(routine_named(ws, "Mixer")["var_bindings"]), R"({"Speed": "Cycle_Count"})");
    // Written in this run, so no "pre-existing" line.
    EXPECT_EQ(ws.changes, (std::vector<std::string>{"added routine Mixer", "updated routine Mixer"}));

    auto& tags = ws.p["tags"];
    // The size is read again on each pass, so the index stays in range after the erase has
    // shortened the list.
    for (std::size_t i = 0; i < tags.size(); ++i)
        if (tags[i]["name"] == "Cycle_Count") tags.erase(i);
    // A remembered binding whose tag is gone counts as no binding at all: the message is the one
    // for unbound variables, not the "no such tag" given for an explicit binding.
    expect_refusal("Mixer", v2, Json(), UNBOUND_HEAD + "Speed" + UNBOUND_TAIL);
}

TEST_F(WorkspaceWriteRoutine, ReplacingARoutineOfTheProjectIsCalledOutAndKeepsItsRole) {
    Json project = caller;
    // The record has to be in the project before the Workspace is built from it; that is what
    // makes the routine pre-existing and adds the second change entry below. The role and the note
    // stand for keys that write_routine does not set.
    project["logic_routines"].push_back(Json{{"routine_id", 7},
                                             {"name", "STARTUP"},
                                             {"is_main", false},
                                             {"enabled", true},
                                             {"source", "VAR\n    x : BOOL;\nEND_VAR\n"},
                                             {"var_bindings", Json::object()},
                                             {"system_role", "startup"},
                                             {"note", "kept"}});
    Workspace own{project};
    add_fixture_tags(own);
    own.write_routine("STARTUP", SIMPLE);
    const Json& rec = routine_named(own, "STARTUP");
    // Source and bindings are replaced, while the id, the role and the extra note survive.
    EXPECT_EQ(json_dumps(rec), json_dumps(Json{{"routine_id", 7},
                                               {"name", "STARTUP"},
                                               {"is_main", false},
                                               {"enabled", true},
                                               {"source", SIMPLE},
                                               {"var_bindings", {{"Auto_Mode", "Auto_Mode"}}},
                                               {"system_role", "startup"},
                                               {"note", "kept"}}));
    EXPECT_EQ(own.changes, (std::vector<std::string>{"updated routine STARTUP", "replaced pre-existing routine STARTUP"}));
    // Main is not touched when a routine is replaced.
    EXPECT_EQ(routine_named(own, "Main")["source"], "CALL Output_Program;\n");

    // A STARTUP that does not exist yet is a routine like any other, called from Main.
    ws.write_routine("STARTUP", SIMPLE);
    EXPECT_FALSE(routine_named(ws, "STARTUP").contains("system_role"));
    // No call_before was passed, yet the CALL stands ahead of Output_Program, so that is the
    // default place. An empty text, as used for Last above, puts the CALL at the end instead.
    EXPECT_EQ(routine_named(ws, "Main")["source"], "CALL STARTUP;\nCALL Output_Program;\n");
}

TEST_F(WorkspaceWriteRoutine, ACompileFailureLeavesTheRoutinesAndMainAsTheyWere) {
    // Main already calls a routine that does not exist: the failed write keeps that line.
    ws.p["logic_routines"][0]["source"] = "CALL Output_Program;\n  CALL Mixer;\n";
    const std::string bad = "VAR\n    v : NO_SUCH_UDT;\nEND_VAR\nq := 1;\n";
    expect_refusal("Mixer", bad, Json(), COMPILE_HEAD, true);

    ws.write_routine("Mixer", SIMPLE);
    // Main has a CALL for Mixer already, so none is added. The old one keeps its indentation and
    // its place after Output_Program, even though the default would put a new CALL before it.
    EXPECT_EQ(routine_named(ws, "Main")["source"], "CALL Output_Program;\n  CALL Mixer;\n");
    // The same bad text now meets a routine that exists, so the failed write has to bring back the
    // earlier source and not just drop a new record.
    expect_refusal("Mixer", bad, Json(), COMPILE_HEAD + "variable 'v'", true);
    EXPECT_EQ(routine_named(ws, "Mixer")["source"], SIMPLE);
    EXPECT_EQ(ws.changes, (std::vector<std::string>{"added routine Mixer"}));

    // An error anywhere in the logic blocks every write.
    const Json output_program = ws.p["logic_routines"][1];
    ws.p["logic_routines"][1]["source"] = "x := ;";
    // The text of Other is fine; the error names Output_Program, the routine that really fails to
    // compile.
    expect_refusal("Other", SIMPLE, Json(), COMPILE_HEAD + "'Output_Program'", true);
    ws.p["logic_routines"][1] = output_program;

    // A disabled routine is left out of the compile: only the checks before it judge its text.
    ws.p["logic_routines"].push_back(Json{{"routine_id", 20}, {"name", "Spare"}, {"is_main", false},
                                          {"enabled", false}, {"source", ""}, {"var_bindings", Json::object()}});
    // The same declaration is refused for Mixer above. It passes here because the rewritten record
    // stays disabled.
    EXPECT_EQ(ws.write_routine("Spare", "VAR\n    v : NO_SUCH_UDT;\nEND_VAR\n")["saved"], "Spare");
}

TEST_F(WorkspaceWriteRoutine, AProjectWithoutMainIsRefusedBeforeAnyChange) {
    // Permissives exists already, so the checks below cover a rewrite as well as a new routine. A
    // rewrite would add no CALL, yet it is refused too when no routine is marked Main.
    ws.p["logic_routines"].push_back(Json{{"routine_id", 3}, {"name", "Permissives"}, {"is_main", false},
                                          {"enabled", true}, {"source", SIMPLE}, {"var_bindings", Json::object()}});
    ws.p["logic_routines"][0]["is_main"] = false;
    expect_refusal("Mixer", SIMPLE, Json(), "No routine is marked Main (is_main).");
    expect_refusal("Permissives", SIMPLE, Json(), "No routine is marked Main (is_main).");
    // An empty list gets the same message as a list in which no routine is marked.
    ws.p["logic_routines"] = Json::array();
    expect_refusal("Mixer", SIMPLE, Json(), "No routine is marked Main (is_main).");
}

TEST_F(WorkspaceWriteRoutine, WronglyTypedInputIsBadInput) {
    const std::string before = routine_text(ws);
    EXPECT_THROW(ws.write_routine(5, SIMPLE), BadInputError);
    EXPECT_THROW(ws.write_routine("Mixer", Json::array({SIMPLE})), BadInputError);
    EXPECT_THROW(ws.write_routine("Mixer", SIMPLE, Json::object()), BadInputError);
    EXPECT_THROW(ws.write_routine("Mixer", SIMPLE, "Output_Program", Json::array({"Auto_Mode"})), BadInputError);
    // The bindings object has the right kind here, but its value is a number and not a tag name,
    // so the values are checked as well.
    EXPECT_THROW(ws.write_routine("Mixer", SIMPLE, "Output_Program", Json{{"Auto_Mode", 1}}), BadInputError);
    EXPECT_EQ(routine_text(ws), before);
    EXPECT_TRUE(ws.changes.empty());
}

// A source of null, or of any kind but text, never empties a routine that exists.
TEST_F(WorkspaceWriteRoutine, ASourceThatIsNoTextChangesNoRoutine) {
    // Mixer exists and Fresh does not, so the loop below takes each wrong kind through both the
    // rewrite and the new routine.
    ws.write_routine("Mixer", SIMPLE);
    const std::string before = routine_text(ws);
    const auto changes = ws.changes;
    for (const Json& source : {Json(), Json(0), Json(false), Json::array(), Json::object()}) {
        for (const char* name : {"Mixer", "Fresh"}) {
            try {
                ws.write_routine(name, source);
                ADD_FAILURE() << "accepted " << source;
            } catch (const BadInputError& e) {
                // The message ends with the JSON kind of the value: a null source gives "source
                // must be text, not null".
                EXPECT_EQ(std::string(e.what()), std::string("source must be text, not ") + source.type_name());
            }
        }
    }
    EXPECT_EQ(routine_text(ws), before);
    EXPECT_EQ(ws.changes, changes);
    EXPECT_EQ(routine_named(ws, "Mixer")["source"], SIMPLE);
}

TEST_F(WorkspaceWriteRoutine, AnArrayOfATableOfGroupsBindsEveryMember) {
    ws.add_tag_table(Json{{"layout", "groups"},
                          {"group_prefix", "Auto_Sequence_Op"},
                          {"count", 50},
                          {"members", Json::array({Json{{"name", "Name"}, {"data_type", "STRING"}},
                                                   Json{{"name", "Op_Time"}, {"data_type", "DINT"}}})}});
    const std::string source =
        "VAR_IN_OUT\n    Ops : ARRAY[1..50] OF AUTO_SEQUENCE_OP_UDT;\nEND_VAR\nVAR\n    i : INT;\nEND_VAR\n"
        "FOR i := 1 TO 50 DO\n    Ops[i].Op_Time := Ops[i].Op_Time + 1;\nEND_FOR;\n";
    // The * in the pattern stands for the index, written as wide as in the tag names: element 3
    // goes to Auto_Sequence_Op_03. With 50 elements of two members each, this makes 100 bindings.
    const Json result = ws.write_routine("Ops_Timer", source, "Output_Program", Json{{"Ops", "Auto_Sequence_Op_*"}});
    EXPECT_EQ(result["bindings"], 100);
    EXPECT_EQ(ws.compile_errors(), std::vector<std::string>{});
    const Json& bindings = routine_named(ws, "Ops_Timer")["var_bindings"];
    EXPECT_EQ(bindings["Ops[3].Name"], "Auto_Sequence_Op_03.Name");
    EXPECT_EQ(bindings["Ops[50].Op_Time"], "Auto_Sequence_Op_50.Op_Time");

    // Rewritten without the pattern, the element bindings stay.
    const std::string before = json_dumps(bindings);
    EXPECT_EQ(ws.write_routine("Ops_Timer", source)["bindings"], 100);
    EXPECT_EQ(json_dumps(routine_named(ws, "Ops_Timer")["var_bindings"]), before);
}

}  // namespace
}  // namespace velquor::ai_builder_test
