// The whole TIA Portal export with logic: golden SCL files of fixture projects, which routines
// are exported, duplicate block names, the SCL lint over function blocks, and the exported
// bodies read back by the ST parser.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "logic/st/st_parser.h"
#include "logic/exchange/tia_portal_export.h"
#include "support/temp_dir.h"
#include "tia_portal_lint.h"

namespace {

using namespace velquor;
using namespace velquor::tia_portal;
using velquor::test::TempDir;

const std::string kTiaDir = VELQUOR_SOURCE_DIR "/tests/logic/exchange/tia_portal/";

struct Fixture {
    const char* name;
    std::vector<std::string> lint;  // what the export leaves for the user to fix
};

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all{
        {"tia_demo", {}},
        // Blocks that instantiate each other cannot both come first.
        {"tia_names", {"line 88: type \"FB_Pong\" used before its declaration"}},
        // A call with the wrong argument count stays; the routine the parser rejects keeps its
        // open parenthesis.
        {"tia_broken", {"line 42: EXPT( is not an SCL function", "line 55: '(' is never closed"}},
    };
    return all;
}

ExportResult export_fixture(const std::string& name, const TempDir& dir) {
    return export_project(read_json_file(kTiaDir + name + ".hmi"), dir.path().string(), name);
}

// The text between "BEGIN" and "END_FUNCTION_BLOCK" of every function block, by block name.
std::vector<std::pair<std::string, std::string>> block_bodies(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string head = "FUNCTION_BLOCK \"";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const std::size_t name_end = text.find('"', at + head.size());
        const std::size_t begin = text.find("\nBEGIN\n", at) + 7;
        const std::size_t end = text.find("\nEND_FUNCTION_BLOCK", begin);
        out.emplace_back(text.substr(at + head.size(), name_end - at - head.size()), text.substr(begin, end - begin));
    }
    return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Compares with the golden files; VELQUOR_UPDATE_GOLDEN=1 writes them instead (review the diff).
TEST(TiaPortalExport, FixtureProjectsMatchTheirGoldenFiles) {
    for (const Fixture& f : fixtures()) {
        TempDir dir;
        const ExportResult r = export_fixture(f.name, dir);
        EXPECT_EQ(r.path, (dir.path() / (std::string(f.name) + ".scl")).string());
        const std::string bytes = test::read_file(r.path);
        const std::string warnings = Json(r.warnings).dump(2) + "\n";
        const std::string scl_file = kTiaDir + f.name + ".scl";
        const std::string warnings_file = kTiaDir + f.name + ".warnings.json";
        if (std::getenv("VELQUOR_UPDATE_GOLDEN")) {
            test::write_file(scl_file, bytes);
            test::write_file(warnings_file, warnings);
        }
        EXPECT_EQ(bytes, test::read_file(scl_file)) << f.name;
        EXPECT_EQ(warnings, test::read_file(warnings_file)) << f.name;
        EXPECT_EQ(test::scl::file_byte_problems(bytes), std::vector<std::string>{}) << f.name;
        EXPECT_TRUE(bytes.ends_with("END_FUNCTION_BLOCK\r\n")) << f.name;
        EXPECT_EQ(test::scl::lint(test::scl::file_text(bytes)), f.lint) << f.name;
        // Exporting again gives the same file.
        const ExportResult again = export_fixture(f.name, dir);
        EXPECT_EQ(test::read_file(again.path), bytes) << f.name;
        EXPECT_EQ(again.warnings, r.warnings) << f.name;
    }
}

TEST(TiaPortalExport, DemoProjectRescalesInLRealAndNamesItsMainBlock) {
    TempDir dir;
    const ExportResult r = export_fixture("tia_demo", dir);
    const std::string text = test::scl::file_text(test::read_file(r.path));
    // INT operands: the rescale runs in LReal; an argument that is no single operand keeps its
    // brackets.
    EXPECT_NE(text.find("\"HMI_Tags\".Tank.Level := ((INT_TO_LREAL(\"HMI_Tags\".Tank.Raw) - 0) * (100.0 - 0) / "
                        "(27648.0 - 0) + 0);"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("#Gain := ((REAL_TO_LREAL(\"HMI_Tags\".Tank.Level) - (#Offset + 1)) * (1.0 - 0.0) / "
                        "(INT_TO_LREAL(\"HMI_Tags\".Tank.Span) - (#Offset + 1)) + 0.0);"),
              std::string::npos)
        << text;
    // Main calls the other blocks, so it comes last; the ladder's ST twin and the disabled
    // routine are not exported.
    const auto blocks = block_bodies(text);
    std::vector<std::string> order;
    for (const auto& [name, body] : blocks) order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"FB_Motor", "FB_Scaling", "FB_Alarms", "FB_Main"}));

    std::size_t ladder = r.warnings.size(), main = r.warnings.size();
    for (std::size_t i = 0; i < r.warnings.size(); ++i) {
        if (r.warnings[i].rfind("Ladder Designer routine(s) ('Conveyor') were NOT exported", 0) == 0) ladder = i;
        if (r.warnings[i].rfind("'FB_Main' was Velquor Studio's is_main routine", 0) == 0) main = i;
    }
    EXPECT_LT(ladder, main);
    EXPECT_EQ(main, r.warnings.size() - 1);
}

TEST(TiaPortalExport, WhichRoutinesAreExported) {
    const auto routine = [](const char* id, const char* name, Json extra) {
        Json r{{"routine_id", id}, {"name", name}, {"source", "x := 1;"}};
        r.update(extra);
        return r;
    };
    struct Case {
        const char* what;
        Json routines;
        std::vector<std::string> blocks;
        std::string main;  // "" when none is remembered
    };
    const std::vector<Case> cases{
        {"the later main wins; disabled and ladder-linked routines stay out",
         Json::array({routine("r1", "A", {{"is_main", true}}), routine("r2", "B", {{"enabled", false}, {"is_main", true}}),
                      routine("r3", "C", {{"is_main", true}}), routine("r4", "D", {{"enabled", true}, {"is_main", true}})}),
         {"FB_A", "FB_D"}, "FB_D"},
        {"a main that is not exported is no main",
         Json::array({routine("r1", "A", Json::object()), routine("r2", "B", {{"enabled", false}, {"is_main", true}})}), {"FB_A"},
         ""},
    };
    for (const Case& c : cases) {
        const Json project{{"ladder_routines", Json::array({Json{{"name", "Conv"}, {"linked_routine_id", "r3"}}})},
                           {"logic_routines", c.routines}};
        const std::string prefix;
        const UdtMap udts;
        const std::vector<FlatTag> flat;
        const NameRenames renames;
        std::vector<std::string> warnings;
        LogicBlocks blocks = build_logic_blocks({project, prefix, udts, flat, renames, "HMI_Tags"}, warnings);
        std::vector<std::string> names;
        for (const auto& b : blocks.routines) names.push_back(b.name);
        EXPECT_EQ(names, c.blocks) << c.what;
        EXPECT_EQ(blocks.main_block.value_or(""), c.main) << c.what;
    }

    // A call of a routine that is not exported is left as a comment.
    const Json project{{"logic_routines", Json::array({routine("r1", "A", {{"source", "call B;\ncall C;"}}),
                                                       routine("r2", "B", {{"enabled", false}}),
                                                       routine("r3", "C", Json::object())})}};
    const std::string prefix;
    const UdtMap udts;
    const std::vector<FlatTag> flat;
    const NameRenames renames;
    std::vector<std::string> warnings;
    const LogicBlocks blocks = build_logic_blocks({project, prefix, udts, flat, renames, "HMI_Tags"}, warnings);
    ASSERT_EQ(blocks.routines.size(), 2u);
    EXPECT_NE(blocks.routines[0].text.find("// call B; -- NOT exported"), std::string::npos);
    EXPECT_NE(blocks.routines[0].text.find("#C_Inst();"), std::string::npos);
    EXPECT_EQ(blocks.routines[0].depends_on, std::vector<std::string>{"FB_C"});
}

TEST(TiaPortalExport, AFunctionBlockAndARoutineOfOneNameBothReachTheFile) {
    const Json project{
        {"logic_function_blocks",
         Json::array({Json{{"name", "Mixer"}, {"source", "FUNCTION_BLOCK Mixer\nEND_FUNCTION_BLOCK"}}})},
        {"logic_routines", Json::array({Json{{"name", "Line"}, {"source", "VAR\n  M : Mixer;\nEND_VAR\ncall Mixer;"}},
                                        Json{{"name", "Mixer"}, {"source", "x := 1;"}}})}};
    TempDir dir;
    const ExportResult r = export_project(project, dir.path().string(), "P");
    const std::string text = test::scl::file_text(test::read_file(r.path));
    std::vector<std::string> order;
    for (const auto& [name, body] : block_bodies(text)) order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"FB_Mixer", "FB_Mixer_1", "FB_Line"}));
    // The instance names the function block, the call the routine's renamed block.
    EXPECT_NE(text.find("   M : \"FB_Mixer\";\n   Mixer_Inst : \"FB_Mixer_1\";\n"), std::string::npos) << text;
    EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(),
                        "Routine 'Mixer': its block name 'FB_Mixer' is already used by another exported block -- "
                        "exported as block 'FB_Mixer_1' instead."),
              r.warnings.end())
        << testing::PrintToString(r.warnings);
    EXPECT_EQ(test::scl::lint(text), std::vector<std::string>{});
}

// The exported bodies, with the "#" and data block prefixes taken off, are still the project's
// own ST: the conversion changed names and forms, not the statements. "**" and the keyword form
// of CONCAT and DELETE are the SCL spellings the project's grammar does not have.
TEST(TiaPortalExport, ExportedBodiesParseAsProjectST) {
    for (const char* name : {"tia_demo", "tia_names"}) {
        TempDir dir;
        const std::string text = test::scl::file_text(test::read_file(export_fixture(name, dir).path));
        for (const auto& [block, body] : block_bodies(text)) {
            std::string st = replace_all(replace_all(body, "\"HMI_Tags\".", ""), "#", "");
            st = replace_all(st, " ** ", " * ");
            for (const auto& [keyword, positional] :
                 std::vector<std::pair<std::string, std::string>>{{"CONCAT(IN1 := ", "CONCAT("}, {", IN2 := ", ", "},
                                                                  {"DELETE(IN := ", "DELETE("}, {", L := ", ", "},
                                                                  {", P := ", ", "}})
                st = replace_all(st, keyword, positional);
            try {
                logic::parse_routine(st);
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << " " << block << ": " << e.what() << "\n" << st;
            }
        }
    }
}

TEST(TiaPortalExport, LintFindsFaultsInFunctionBlocks) {
    const std::string head =
        "TYPE \"Tank_Type\"\nVERSION : 0.1\n   STRUCT\n      Level : Real;\n   END_STRUCT;\n\nEND_TYPE\n\n"
        "DATA_BLOCK \"HMI_Tags\"\nVERSION : 0.1\nNON_RETAIN\nSTRUCT\n   Tank : \"Tank_Type\";\n"
        "   Alarms : Array[0..7] of Bool;\n   T : TON;\nEND_STRUCT;\n\nBEGIN\n\nEND_DATA_BLOCK\n\n";
    const auto fb = [](const std::string& vars, const std::string& body) {
        return "FUNCTION_BLOCK \"FB_X\"\nVERSION : 0.1\n\nVAR\n" + vars + "END_VAR\n\nBEGIN\n" + body +
               "\nEND_FUNCTION_BLOCK\n";
    };
    const std::string x = "   x : Int;\n   Go : Bool;\n   T1 : TON;\n";
    struct Case {
        std::string text;
        std::string problem;  // "" for a clean text
    };
    const std::vector<Case> cases{
        {fb(x, "#x := TIME_TO_DINT(#T1.ET);\nIF #Go THEN\n  #T1(IN := #Go, PT := T#5MS);\nEND_IF;\n"
               "\"HMI_Tags\".Alarms[#x] := \"HMI_Tags\".T.Q;\n"
               "\"HMI_Tags\".Tank.Level := CONCAT(IN1 := 'a', IN2 := 'b');"),
         ""},
        {fb(x, "#y := 1;"), "line 32: #y is not declared in this block"},
        {fb(x, "#T1(#Go := TRUE);"), "line 32: '#' before the formal parameter Go"},
        {fb(x, "\"HMI_Tags\".Tank.Nope := 1;"), "line 32: \"HMI_Tags\".Tank.Nope does not resolve"},
        {fb(x, "\"HMI_Tags\".Tank[1].Level := 1;"), "line 32: \"HMI_Tags\".Tank[...] indexes something that is no array"},
        {fb(x, "\"HMI_Tags\".Alarms.Level := 1;"), "line 32: \"HMI_Tags\".Alarms.Level does not resolve"},
        {fb(x, "IF #Go THEN\n  #x := 1;"), "line 32: IF is never closed"},
        {fb(x, "#x := 1;\nEND_CASE;"), "line 33: END_CASE without its CASE"},
        {fb(x, "#x := EXPT(#x, 2);"), "line 32: EXPT( is not an SCL function"},
        {fb(x, "#x := SCALE(#x, 0, 1, 0, 1);"), "line 32: SCALE( is not an SCL function"},
        {fb(x, "#x := DELETE(#x, 1, 2);"), "line 32: positional DELETE("},
        {fb(x, "#x := (1 + 2;"), "line 32: '(' is never closed"},
        {fb(x, "#x := 1 + 2);"), "line 32: ')' without its '('"},
        {fb(x, "\"Later\".x := 1;"), "line 32: \"Later\" used before its declaration"},
        {fb("   m : \"FB_Later\";\n", ""), "line 26: type \"FB_Later\" used before its declaration"},
        {fb("   Date : Int;\n", ""), "line 26: illegal declared name 'Date'"},
        {"FUNCTION \"F\" : Int\nVERSION : 0.1\nVAR_INPUT\n   a : Int;\nEND_VAR\n\nBEGIN\n#a := 1;\nEND_FUNCTION\n\n"
         "ORGANIZATION_BLOCK \"Main\"\nVERSION : 0.1\nVAR_TEMP\n   t : Int;\nEND_VAR\n\nBEGIN\n#t := 1;\n"
         "END_ORGANIZATION_BLOCK\n",
         ""},
        {"FUNCTION \"F\"\nVERSION : 0.1\nBEGIN\nEND_FUNCTION\n", "line 23: expected ':', found 'VERSION'"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> want = c.problem.empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{c.problem};
        EXPECT_EQ(test::scl::lint(head + c.text), want) << c.text;
    }
}

}  // namespace
