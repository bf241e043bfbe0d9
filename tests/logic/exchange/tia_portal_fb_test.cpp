// The project's function blocks as FUNCTION_BLOCKs, the ladder and main-routine lines, and their
// place in the exported file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/exchange/tia_portal_export.h"
#include "support/temp_dir.h"
#include "tia_portal_lint.h"

namespace {

using namespace velquor;
using namespace velquor::tia_portal;
using velquor::test::TempDir;

Json fb(const std::string& name, const std::string& source) { return Json{{"name", name}, {"source", source}}; }

TEST(TiaPortalBlocks, FunctionBlockSectionsAndPrefixedBody) {
    const auto r = build_scl_function_block(fb("Motor",
                                               "FUNCTION_BLOCK Motor\n"
                                               "VAR_INPUT Start : BOOL; END_VAR\n"
                                               "VAR_OUTPUT Running : BOOL; END_VAR\n"
                                               "VAR Count : INT := 5; END_VAR\n"
                                               "  Running := Start;\n  Count := Count + 1;\n\n"
                                               "END_FUNCTION_BLOCK\n"));
    EXPECT_EQ(r.name, "FB_Motor");
    EXPECT_EQ(r.text,
              "FUNCTION_BLOCK \"FB_Motor\"\nVERSION : 0.1\n\n"
              "VAR_INPUT\n   Start : Bool;\nEND_VAR\n\n"
              "VAR_OUTPUT\n   Running : Bool;\nEND_VAR\n\n"
              "VAR\n   Count : Int := 5;\nEND_VAR\n\n"
              "BEGIN\n#Running := #Start;\n  #Count := #Count + 1;\nEND_FUNCTION_BLOCK");
    EXPECT_EQ(r.warnings, std::vector<std::string>{});
    EXPECT_TRUE(r.depends_on.empty());
}

TEST(TiaPortalBlocks, FunctionBlockNames) {
    struct Case {
        const char* name;
        const char* block;
        const char* warning;  // "" for none
    };
    const std::vector<Case> cases{
        {"FB_Valve", "FB_Valve", ""},
        {"Valve", "FB_Valve", ""},
        {"Date", "FB_Date", ""},
        {"Valve__2", "FB_Valve_2",
         "Function block name 'Valve__2' isn't a legal SCL identifier -- exported as block 'FB_Valve_2' instead."},
        {"", "FB_Tag", "Function block name '' isn't a legal SCL identifier -- exported as block 'FB_Tag' instead."},
    };
    for (const Case& c : cases) {
        const auto r = build_scl_function_block(fb(c.name, "FUNCTION_BLOCK X\nEND_FUNCTION_BLOCK"));
        EXPECT_EQ(r.name, c.block) << c.name;
        EXPECT_EQ(r.text.rfind("FUNCTION_BLOCK \"" + std::string(c.block) + "\"\n", 0), 0u) << c.name;
        const std::vector<std::string> want = *c.warning ? std::vector<std::string>{c.warning}
                                                         : std::vector<std::string>{};
        EXPECT_EQ(r.warnings, want) << c.name;
    }
    // The block a caller names and the block exported agree for an illegal name.
    EXPECT_EQ(_project_block_name("Fill__Tank"), "FB_Fill_Tank");
}

TEST(TiaPortalBlocks, FunctionBlockSectionsLeftOutWhenEmpty) {
    const auto inputs = build_scl_function_block(
        fb("A", "FUNCTION_BLOCK A\nVAR_INPUT X : DINT; END_VAR\nEND_FUNCTION_BLOCK"));
    EXPECT_EQ(inputs.text,
              "FUNCTION_BLOCK \"FB_A\"\nVERSION : 0.1\n\nVAR_INPUT\n   X : DInt;\nEND_VAR\n\nBEGIN\n\n"
              "END_FUNCTION_BLOCK");
    const auto bare = build_scl_function_block(fb("B", "FUNCTION_BLOCK B\nEND_FUNCTION_BLOCK"));
    EXPECT_EQ(bare.text, "FUNCTION_BLOCK \"FB_B\"\nVERSION : 0.1\n\nBEGIN\n\nEND_FUNCTION_BLOCK");
    // Without VAR sections the statements still start after the header, not with it.
    const auto flat = build_scl_function_block(fb("C", "FUNCTION_BLOCK C\n  x := 1;\nEND_FUNCTION_BLOCK"));
    EXPECT_EQ(flat.text, "FUNCTION_BLOCK \"FB_C\"\nVERSION : 0.1\n\nBEGIN\nx := 1;\nEND_FUNCTION_BLOCK");
}

TEST(TiaPortalBlocks, FunctionBlockThatDoesNotParseIsAnEmptyShell) {
    const auto broken = build_scl_function_block(
        fb("Bad", "FUNCTION_BLOCK Bad\nVAR X : INT END_VAR\n  X := X + ;\nEND_FUNCTION_BLOCK"));
    ASSERT_EQ(broken.warnings.size(), 1u);
    EXPECT_EQ(broken.warnings[0].rfind("Function block 'Bad': failed to parse (line ", 0), 0u) << broken.warnings[0];
    EXPECT_TRUE(broken.warnings[0].ends_with(
        ") -- exported as an empty shell; fix the source in Velquor Studio and re-export."));
    EXPECT_EQ(broken.text, "FUNCTION_BLOCK \"FB_Bad\"\nVERSION : 0.1\n\nBEGIN\nX := X + ;\nEND_FUNCTION_BLOCK");

    const auto empty = build_scl_function_block(Json{{"name", "E"}});
    ASSERT_EQ(empty.warnings.size(), 1u);
    EXPECT_EQ(empty.warnings[0].rfind("Function block 'E': failed to parse (", 0), 0u);
    EXPECT_EQ(empty.text, "FUNCTION_BLOCK \"FB_E\"\nVERSION : 0.1\n\nBEGIN\n\nEND_FUNCTION_BLOCK");
}

TEST(TiaPortalBlocks, HashPrefixing) {
    struct Case {
        const char* body;
        const char* want;
    };
    // Locals: Start, Valve1, T1. Formal parameters inside a call keep their names; members after
    // "." and other spellings stay; timer reads and TIME literals are left as written.
    const std::vector<Case> cases{
        {"Valve1(Start := Start);", "#Valve1(Start := #Start);"},
        {"Valve1(Start:=Start AND NOT Stop);", "#Valve1(Start:=#Start AND NOT Stop);"},
        {"Start := (Start OR Valve1.Start);", "#Start := (#Start OR #Valve1.Start);"},
        {"START := Starter;", "START := Starter;"},
        {"T1(IN := Start, PT := T#500MS); X := T1.ET;", "#T1(IN := #Start, PT := T#500MS); X := #T1.ET;"},
        {"IF (Start) THEN Start := FALSE; END_IF;", "IF (#Start) THEN #Start := FALSE; END_IF;"},
    };
    const NameSet locals{"Start", "Valve1", "T1"};
    for (const Case& c : cases) EXPECT_EQ(_prefix_block_locals(c.body, locals), c.want) << c.body;
    EXPECT_EQ(_prefix_block_locals("Start := 1;", {}), "Start := 1;");
}

TEST(TiaPortalBlocks, FunctionBlockInitialValuesAndInstanceTypes) {
    const auto r = build_scl_function_block(
        fb("Line",
           "FUNCTION_BLOCK Line\n"
           "VAR Delay : TIME := T#2S; Stamp : DT := DT#2024-01-02-03:04:05; M1 : Motor; Other : Outside; END_VAR\n"
           "M1(Start := TRUE);\nEND_FUNCTION_BLOCK"),
        NameSet{"Motor", "Line"});
    EXPECT_NE(r.text.find("   Delay : Time := T#2000MS;\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("   Stamp : DT;\n"), std::string::npos) << r.text;
    // An instance of a project block names that block, which must come first in the file.
    EXPECT_NE(r.text.find("   M1 : \"FB_Motor\";\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("   Other : \"Outside\";\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("BEGIN\n#M1(Start := TRUE);\nEND"), std::string::npos) << r.text;
    EXPECT_EQ(r.depends_on, std::vector<std::string>{"FB_Motor"});
}

TEST(TiaPortalBlocks, FunctionBlockBodiesGetTheBodyPasses) {
    const auto r = build_scl_function_block(fb("Tank",
                                               "FUNCTION_BLOCK Tank\n"
                                               "VAR_INPUT Raw : INT; END_VAR\n"
                                               "VAR_OUTPUT Level : REAL; END_VAR\n"
                                               "VAR T1 : TON; Msg : STRING; END_VAR\n"
                                               "Level := SCALE(Raw, 0, 27648, 0, 100);\n"
                                               "T1(IN := TRUE, PT := T#500MS);\n"
                                               "IF T1.ET > T#100MS THEN Msg := CONCAT(Msg, 'x'); END_IF;\n"
                                               "END_FUNCTION_BLOCK"));
    EXPECT_NE(r.text.find("BEGIN\n"
                          "#Level := ((INT_TO_LREAL(#Raw) - 0) * (100.0 - 0) / (27648.0 - 0) + 0);\n"
                          "#T1(IN := TRUE, PT := T#500MS);\n"
                          "IF TIME_TO_DINT(#T1.ET) > 100 THEN #Msg := CONCAT(IN1 := #Msg, IN2 := 'x'); END_IF;\n"
                          "END_FUNCTION_BLOCK"),
              std::string::npos)
        << r.text;
    ASSERT_EQ(r.warnings.size(), 4u) << testing::PrintToString(r.warnings);
    EXPECT_EQ(r.warnings[0].rfind("Function block 'Tank': 1 timer '.ET' read(s) wrapped", 0), 0u);
    EXPECT_EQ(r.warnings[1].rfind("Function block 'Tank': 1 SCALE(...) call(s) expanded", 0), 0u);
    EXPECT_EQ(r.warnings[2].rfind("Function block 'Tank': 1 CONCAT(...) call(s) rewritten", 0), 0u);
    EXPECT_EQ(r.warnings[3].rfind("Function block 'Tank': 1 'T#<n>MS' TIME literal(s)", 0), 0u);
}

TEST(TiaPortalExport, FunctionBlocksFollowTheDataBlockInDependencyOrder) {
    TempDir dir;
    const Json project{
        {"tags", Json::array({Json{{"name", "PLC:Run"}, {"data_type", "BOOL"}}})},
        {"ladder_routines", Json::array({Json{{"name", "Conveyor"}, {"linked_routine_id", "r1"}},
                                         Json{{"name", ""}}, Json{{"name", "O'Neil"}}})},
        {"logic_function_blocks",
         Json::array({fb("Line", "FUNCTION_BLOCK Line\nVAR M : Motor; END_VAR\nM(Start := TRUE);\nEND_FUNCTION_BLOCK"),
                      fb("Motor", "FUNCTION_BLOCK Motor\nVAR_INPUT Start : BOOL; END_VAR\nEND_FUNCTION_BLOCK"),
                      fb("Bad", "FUNCTION_BLOCK Bad\nVAR X : INT END_VAR\nEND_FUNCTION_BLOCK")})},
    };
    const ExportResult r = export_project(project, dir.path().string(), "Plant");
    const std::string bytes = test::read_file(r.path);
    EXPECT_EQ(test::scl::file_byte_problems(bytes), std::vector<std::string>{});
    const std::string text = test::scl::file_text(bytes);
    const auto db = text.find("END_DATA_BLOCK");
    const auto motor = text.find("FUNCTION_BLOCK \"FB_Motor\"");
    const auto line = text.find("FUNCTION_BLOCK \"FB_Line\"");
    const auto bad = text.find("FUNCTION_BLOCK \"FB_Bad\"");
    ASSERT_NE(line, std::string::npos);
    EXPECT_LT(db, motor);
    EXPECT_LT(motor, bad);  // the blocks without dependencies keep the project's order
    EXPECT_LT(bad, line);
    EXPECT_TRUE(text.ends_with("END_FUNCTION_BLOCK\n"));

    ASSERT_EQ(r.warnings.size(), 2u) << r.warnings.size();
    EXPECT_EQ(r.warnings[0],
              "Ladder Designer routine(s) ('Conveyor', '?', \"O'Neil\") were NOT exported -- TIA Portal has no "
              "plain-text/XML import path for LAD networks (unlike Studio 5000's L5X RLL schema). Convert the logic "
              "to an ST routine in Velquor Studio if it needs to be included, or hand-build it directly in TIA.");
    EXPECT_EQ(r.warnings[1].rfind("Function block 'Bad': failed to parse", 0), 0u);
}

TEST(TiaPortalExport, MainRoutineLine) {
    const std::string main_line =
        "'FB_Main' was Velquor Studio's is_main routine -- after importing, give it a static instance that actually runs "
        "every scan (drag the block into OB1 \"Main\"/Program cycle execution, which creates its own instance DB, "
        "or declare 'MainInst : \"FB_Main\";' in another block's VAR section and call '#MainInst();'). This export "
        "has no way to wire that step itself.";
    const std::string no_main =
        "No routine marked is_main -- none of the exported blocks is flagged as the one to run every scan; pick the "
        "right one and instantiate/call it from OB1 by hand.";
    struct Case {
        const char* what;
        bool routines;
        bool main;
        std::vector<std::string> want;
    };
    for (const Case& c : std::vector<Case>{{"main", true, true, {main_line}},
                                           {"none marked", true, false, {no_main}},
                                           {"no routines", false, false, {}}}) {
        LogicBlocks blocks;
        blocks.function_blocks.push_back({"FB_Motor", "fb", {}, {}, {}});
        if (c.routines) blocks.routines.push_back({"FB_Main", "main", {}, {"FB_Motor"}, {}});
        if (c.main) blocks.main_block = "FB_Main";
        std::vector<std::string> warnings;
        const auto ordered = finish_logic_blocks(blocks, warnings);
        EXPECT_EQ(warnings, c.want) << c.what;
        ASSERT_EQ(ordered.size(), c.routines ? 2u : 1u) << c.what;
        EXPECT_EQ(ordered[0].name, "FB_Motor") << c.what;
    }
}

}  // namespace
