// One ST routine as an SCL FUNCTION_BLOCK: routine calls through instances, undeclared function
// block instances, locals, tag bindings, names, and sources the parser or the passes reject.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/exchange/tia_portal_export.h"

namespace {

using namespace velquor;
using namespace velquor::tia_portal;

const Json MOTOR = Json{{"name", "Motor"},
                        {"source",
                         "FUNCTION_BLOCK Motor\nVAR_INPUT Start : BOOL; Stop : BOOL; END_VAR\n"
                         "VAR_OUTPUT Running : BOOL; END_VAR\nRunning := Start AND NOT Stop;\nEND_FUNCTION_BLOCK"}};

struct Project {
    Json tags = Json::array();
    Json function_blocks = Json::array();
    NameSet exported;
};

SclBlockResult convert(const std::string& name, const std::string& source, const Project& p = {},
                       const Json& bindings = Json::object()) {
    std::vector<std::string> ignored;
    const auto inferred = studio5000::infer_udts(p.tags, "PLC1", ignored);
    const auto names = _sanitize_project_names(inferred.udts, inferred.flat_tags, ignored);
    const Json routine{{"name", name}, {"source", source}, {"var_bindings", bindings}};
    return build_scl_routine(routine, "PLC1", inferred.udts, inferred.flat_tags, p.function_blocks, p.exported,
                             "HMI_Tags", &names.renames);
}

std::string block(const std::string& name, const std::string& vars, const std::string& body) {
    return "FUNCTION_BLOCK \"" + name + "\"\nVERSION : 0.1\n\nVAR\n" + vars + "END_VAR\n\nBEGIN\n" + body +
           "\nEND_FUNCTION_BLOCK";
}

TEST(TiaPortalRoutine, EmptyRoutineGetsThePlaceholderVariable) {
    const SclBlockResult r = convert("R", "\n  \n");
    EXPECT_EQ(r.name, "FB_R");
    EXPECT_EQ(r.text, block("FB_R", "   _Unused : Bool;\n", ""));
    EXPECT_TRUE(r.depends_on.empty());
    EXPECT_TRUE(r.called_routines.empty());
    EXPECT_EQ(r.warnings, std::vector<std::string>{});
}

TEST(TiaPortalRoutine, RoutineCallsGoThroughOneStaticInstancePerTarget) {
    Project p;
    p.exported = {"Pump", "FB_Motor", "Fill__Tank"};
    const SclBlockResult r = convert("Main",
                                     "CALL  Pump ;\n"
                                     "call\tPump;\n"
                                     "// call Pump;\n"
                                     "call Old;\ncall Old;\n"
                                     "call Motor;\n"
                                     "call Fill__Tank;\n",
                                     p);
    EXPECT_EQ(r.text, block("FB_Main",
                            "   Pump_Inst : \"FB_Pump\";\n"
                            "   Motor_Inst : \"FB_Motor\";\n"
                            "   Fill_Tank_Inst : \"FB_Fill_Tank\";\n",
                            "#Pump_Inst();\n#Pump_Inst();\n// #Pump_Inst();\n"
                            "// call Old; -- NOT exported, see Velquor Studio export warnings\n"
                            "// call Old; -- NOT exported, see Velquor Studio export warnings\n"
                            "#Motor_Inst();\n#Fill_Tank_Inst();"));
    EXPECT_EQ(r.called_routines,
              (std::vector<std::string>{"Pump", "Pump", "Pump", "Old", "Old", "Motor", "Fill__Tank"}));
    // The callee with an illegal name is named as its own export names it.
    EXPECT_EQ(r.depends_on, (std::vector<std::string>{"FB_Fill_Tank", "FB_Motor", "FB_Pump"}));
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{
                  "Routine 'Main': 'call Old;' targets a routine that is not among the exported blocks -- check "
                  "whether it's disabled or was renamed in Velquor Studio. Left as a comment in the exported source; nothing "
                  "calls it.",
                  "Routine 'Main': local name 'Fill__Tank_Inst' isn't a legal/available SCL identifier (reserved word "
                  "or invalid character) -- renamed to 'Fill_Tank_Inst' throughout this routine."}));

    // A renamed callee block (another block took its name) is called by its final name.
    const Json routine{{"name", "Main"}, {"source", "call Mixer;"}};
    const BlockNames renamed{{"Mixer", "FB_Mixer_1"}};
    const SclBlockResult c = build_scl_routine(routine, "", {}, {}, Json::array(), {"Mixer", "FB_Mixer"}, "HMI_Tags",
                                               nullptr, &renamed);
    EXPECT_EQ(c.depends_on, std::vector<std::string>{"FB_Mixer_1"});
    EXPECT_NE(c.text.find("   Mixer_Inst : \"FB_Mixer_1\";\n"), std::string::npos) << c.text;
}

TEST(TiaPortalRoutine, UndeclaredFunctionBlockInstances) {
    const Json valve = Json{{"name", "Valve"}, {"source", "FUNCTION_BLOCK Valve\nEND_FUNCTION_BLOCK"}};
    const std::string declared =
        "Routine 'R': instance 'M1' is called but never declared in the source -- auto-declared as a 'FB_Motor' "
        "instance for export. Verify in Velquor Studio.";
    struct Case {
        const char* what;
        std::string source;
        Json fbs;
        bool declares;
        std::string warning;  // "" for none
    };
    const std::vector<Case> cases{
        {"arguments fit", "M1(Start := TRUE);", Json::array({MOTOR}), true, declared},
        {"arguments of a timer", "M1(IN := TRUE, PT := T#5MS);", Json::array({MOTOR}), false,
         "Routine 'R': instance 'M1' is called but never declared, and its call arguments don't match 'Motor' (the "
         "project's only function block) at all -- almost certainly a different, undeclared type (a built-in "
         "TIMER/COUNTER the original author forgot to declare?), not that one. NOT auto-declared -- declare 'M1' "
         "explicitly in Velquor Studio with its real type and re-export."},
        // The first "M1(" of the source, a comment's included, decides.
        {"first occurrence without arguments", "// M1()\nM1(IN := TRUE);", Json::array({MOTOR}), true, declared},
        {"two definitions", "M1(Start := TRUE);", Json::array({MOTOR, valve}), false,
         "Routine 'R': instance 'M1' is called but never declared, and the project has 2 function block definitions "
         "-- cannot infer its type. Declare it explicitly in Velquor Studio and re-export."},
        {"no definitions", "M1(Start := TRUE);", Json::array(), false, ""},
    };
    for (const Case& c : cases) {
        Project p;
        p.function_blocks = c.fbs;
        const SclBlockResult r = convert("R", c.source, p);
        EXPECT_EQ(r.text.find("   M1 : \"FB_Motor\";\n") != std::string::npos, c.declares) << c.what << r.text;
        EXPECT_EQ(r.depends_on, c.declares ? std::vector<std::string>{"FB_Motor"} : std::vector<std::string>{})
            << c.what;
        // An undeclared instance keeps its name without "#".
        EXPECT_NE(r.text.find(c.declares ? "#M1(" : "\nM1("), std::string::npos) << c.what << r.text;
        const std::vector<std::string> want = c.warning.empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{c.warning};
        EXPECT_EQ(r.warnings, want) << c.what;
    }
}

TEST(TiaPortalRoutine, LocalsDeclaredOnceWithLegalNamesAndPrefixed) {
    const SclBlockResult r = convert("R",
                                     "VAR\n"
                                     "  Valve : BOOL;\n"
                                     "  Valve_Open : BOOL;\n"
                                     "  Count : INT := 5;\n"
                                     "  PT : INT;\n"
                                     "  T1 : TON;\n"
                                     "  Stamp : DT := DT#2024-01-02-03:04:05;\n"
                                     "  a__b : INT;\n"
                                     "END_VAR\n"
                                     "VAR\n"
                                     "  Count : DINT;\n"
                                     "END_VAR\n"
                                     "T1(IN := Valve, PT := T#500MS);\n"
                                     "Valve_Open := Valve AND NOT X.Valve;\n"
                                     "Count := Count + PT + a__b;\n"
                                     "IF T1.ET >= T#900MS THEN Valve := FALSE; END_IF;\n");
    EXPECT_EQ(r.text, block("FB_R",
                            "   Valve : Bool;\n   Valve_Open : Bool;\n   Count : Int := 5;\n   PT_1 : Int;\n"
                            "   T1 : TON;\n   Stamp : DT;\n   a_b : Int;\n",
                            // The timer's own PT parameter is no local, renamed or not.
                            "#T1(IN := #Valve, PT := T#500MS);\n"
                            "#Valve_Open := #Valve AND NOT X.Valve;\n"
                            "#Count := #Count + #PT_1 + #a_b;\n"
                            "IF TIME_TO_DINT(#T1.ET) >= 900 THEN #Valve := FALSE; END_IF;"));
    const std::string rename = "' isn't a legal/available SCL identifier (reserved word or invalid character) -- ";
    ASSERT_EQ(r.warnings.size(), 6u) << testing::PrintToString(r.warnings);
    EXPECT_EQ(r.warnings[0], "Routine 'R': local name 'PT" + rename + "renamed to 'PT_1' throughout this routine.");
    EXPECT_EQ(r.warnings[1].rfind("Routine 'R': type 'DT' has no known TIA Portal SCL equivalent", 0), 0u);
    EXPECT_EQ(r.warnings[2], "Routine 'R': initial value of 'Stamp' isn't exported -- set it in TIA Portal by hand.");
    EXPECT_EQ(r.warnings[3], "Routine 'R': local name 'a__b" + rename + "renamed to 'a_b' throughout this routine.");
    EXPECT_EQ(r.warnings[4].rfind("Routine 'R': 1 timer '.ET' read(s) wrapped", 0), 0u);
    EXPECT_EQ(r.warnings[5].rfind("Routine 'R': 1 'T#<n>MS' TIME literal(s)", 0), 0u);
}

TEST(TiaPortalRoutine, TagBindingsAndOrphanedLocals) {
    Project p;
    p.tags = Json::array({Json{{"name", "PLC1:Tank.Level"}, {"data_type", "REAL"}},
                          Json{{"name", "PLC1:Tank.Raw"}, {"data_type", "INT"}}});
    const SclBlockResult r = convert("Scale",
                                     "VAR\n  Level : REAL;\n  Lost : BOOL;\n  Start : BOOL;\nEND_VAR\n"
                                     "Level := SCALE(Raw, 0, 27648, 0, 100);\n"
                                     "Ghost := Ghost + 1;\n"
                                     "Lost := NOT Lost;\n"
                                     "Valve1(Start := Start);\n",
                                     p,
                                     Json::parse(R"({"Level": "PLC1:Tank.Level", "Raw": "PLC1:Tank.Raw",
                                                     "Ghost": "PLC1:Nope", "Lost": "PLC1:Nope2"})"));
    // A resolved binding is not declared although the source declares it; an orphaned one is,
    // with its declared type or DINT.
    EXPECT_EQ(r.text, block("FB_Scale", "   Lost : Bool;\n   Start : Bool;\n   Ghost : DInt;\n",
                            "\"HMI_Tags\".Tank.Level := ((INT_TO_LREAL(\"HMI_Tags\".Tank.Raw) - 0) * (100.0 - 0) / "
                            "(27648.0 - 0) + 0);\n"
                            "#Ghost := #Ghost + 1;\n"
                            "#Lost := NOT #Lost;\n"
                            "Valve1(Start := #Start);"));
    ASSERT_EQ(r.warnings.size(), 3u) << testing::PrintToString(r.warnings);
    EXPECT_EQ(r.warnings[0].rfind("Routine 'Scale': tag binding 'Ghost' -> 'PLC1:Nope' doesn't resolve", 0), 0u);
    EXPECT_EQ(r.warnings[1].rfind("Routine 'Scale': tag binding 'Lost' -> 'PLC1:Nope2' doesn't resolve", 0), 0u);
    EXPECT_EQ(r.warnings[2].rfind("Routine 'Scale': 1 SCALE(...) call(s) expanded", 0), 0u);
}

TEST(TiaPortalRoutine, BlockNames) {
    struct Case {
        const char* name;
        const char* block;
        const char* warning;  // "" for none
    };
    const std::vector<Case> cases{
        {"Pump", "FB_Pump", ""},
        {"FB_Pump", "FB_Pump", ""},
        {"Fill Tank", "FB_Fill_Tank",
         "Routine name 'Fill Tank' isn't a legal SCL identifier -- exported as block 'FB_Fill_Tank' instead."},
    };
    for (const Case& c : cases) {
        // The name line comes after the body's own lines.
        const SclBlockResult r = convert(c.name, "x := T#5MS;");
        EXPECT_EQ(r.name, c.block) << c.name;
        EXPECT_EQ(r.text.rfind("FUNCTION_BLOCK \"" + std::string(c.block) + "\"\n", 0), 0u) << c.name;
        ASSERT_EQ(r.warnings.size(), *c.warning ? 2u : 1u) << c.name;
        if (*c.warning) {
            EXPECT_EQ(r.warnings[1], c.warning);
        }
    }
}

TEST(TiaPortalRoutine, SourcesThatDoNotParseAreConvertedAsText) {
    const SclBlockResult r = convert("Bad", "VAR\n  x : INT;\nEND_VAR\nx := ;\ncall Gone;\n");
    ASSERT_EQ(r.warnings.size(), 2u) << testing::PrintToString(r.warnings);
    EXPECT_EQ(r.warnings[0].rfind("Routine 'Bad': Velquor Studio's own ST parser rejects this source (line ", 0), 0u)
        << r.warnings[0];
    EXPECT_TRUE(r.warnings[0].ends_with(") -- this line will also fail to compile in TIA Portal. Exported as-is; fix "
                                        "it in Velquor Studio and re-export."));
    EXPECT_EQ(r.warnings[1].rfind("Routine 'Bad': 'call Gone;' targets a routine", 0), 0u);
    EXPECT_EQ(r.text, block("FB_Bad", "   x : Int;\n",
                            "#x := ;\n// call Gone; -- NOT exported, see Velquor Studio export warnings"));

    // Bytes that are no text at all: exported as written with one line, nothing thrown.
    const SclBlockResult raw = convert("Raw", "x := 1; \xff\n");
    ASSERT_FALSE(raw.warnings.empty());
    EXPECT_EQ(raw.warnings.back().rfind("Routine 'Raw': couldn't be converted for TIA Portal (", 0), 0u)
        << raw.warnings.back();
    EXPECT_EQ(raw.text, block("FB_Raw", "   _Unused : Bool;\n", "x := 1; \xff"));
}

}  // namespace
