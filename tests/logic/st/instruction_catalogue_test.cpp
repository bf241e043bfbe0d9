// The instruction catalogue: its checks against the standard library, the derived insertion
// templates, the help fragments and the entries of project function blocks.
#include <gtest/gtest.h>

#include "logic/st/instruction_catalogue.h"

namespace velquor::logic {
namespace {

// Checks the instruction catalogue from two sides: the shared catalogue is read and compared with
// fixed counts and texts, and build_catalogue is run on damaged copies of the built-in tables to
// see which mismatch it reports. The label, tooltip and help helpers are then compared with exact
// strings, so a change of wording or spacing fails here. The last test feeds project_fb_entry
// stored block sources and looks at the entry it derives, or at its absence. The tests share
// nothing they change, so their order does not matter.
TEST(InstructionCatalogue, ShippedTablesMatchTheStandardLibrary) {
    const InstructionCatalogue& c = instruction_catalogue();
    ASSERT_EQ(c.groups.size(), 12u);
    std::map<std::string, int> kinds;
    std::size_t items = 0;
    for (const auto& g : c.groups) {
        kinds[g.kind] += static_cast<int>(g.items.size());
        items += g.items.size();
    }
    EXPECT_EQ(items, 68u);
    // The kinds add up to the item total, 17 + 47 + 4 = 68, and the 47 functions are matched by
    // the 47 return types below. A new instruction therefore changes several of these numbers
    // together.
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"fb", 17}, {"func", 47}, {"stmt", 4}}));
    EXPECT_EQ(c.insert_templates.size(), 68u);
    EXPECT_EQ(c.help_text.size(), 68u);
    EXPECT_EQ(c.func_return_types.size(), 47u);
}

TEST(InstructionCatalogue, EveryCheckNamesItsTable) {
    const LibraryNames lib = stdlib_library_names();
    struct Case {
        std::function<void(CatalogueTables&, LibraryNames&)> break_it;
        const char* message;
    };
    // Some changes put more than one table out of step: a library function UPPER is absent from
    // the palette and from the return types too. The palette's message is the one expected, so
    // build_catalogue has to check the palette before the return types and the help entries.
    const std::vector<Case> cases{
        {[](CatalogueTables&, LibraryNames& l) { l.functions.insert("UPPER"); },
         "ST function palette is out of sync with hmi.logic.stdlib.STRING_FUNCS/MATH_FUNCS"},
        {[](CatalogueTables&, LibraryNames& l) { l.functions.erase("DT_DAY"); },
         "ST function palette is out of sync with hmi.logic.stdlib.STRING_FUNCS/MATH_FUNCS"},
        {[](CatalogueTables& t, LibraryNames&) { t.groups[5].items.pop_back(); },
         "ST function palette is out of sync with hmi.logic.stdlib.FB_TYPES"},
        {[](CatalogueTables& t, LibraryNames&) { t.func_return_types.erase("LEN"); },
         "_FUNC_RETURN_TYPES is out of sync with hmi.logic.stdlib.STRING_FUNCS/MATH_FUNCS"},
        {[](CatalogueTables& t, LibraryNames&) { t.fb_arg_values["XYZ"] = "a"; },
         "_FB_ARG_VALUES is out of sync with hmi.logic.stdlib.FB_TYPES"},
        {[](CatalogueTables& t, LibraryNames&) { t.statement_templates.erase("WHILE"); },
         "ST statement palette is out of sync with _STATEMENT_TEMPLATES"},
        {[](CatalogueTables& t, LibraryNames&) { t.help_entries.erase("TON"); },
         "ST instruction Help content is out of sync with RAW_ST_FUNCTION_GROUPS"},
        {[](CatalogueTables& t, LibraryNames&) { t.help_entries["EXTRA"] = {}; },
         "ST instruction Help content is out of sync with RAW_ST_FUNCTION_GROUPS"},
    };
    for (const Case& c : cases) {
        // Both arguments are copied afresh for each case, so one case's damage cannot reach the
        // next and each message has a single cause.
        CatalogueTables t = builtin_catalogue_tables();
        LibraryNames l = lib;
        c.break_it(t, l);
        try {
            build_catalogue(t, l);
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const CatalogueMismatch& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(InstructionCatalogue, TemplatesLabelsAndTooltips) {
    const InstructionCatalogue& c = instruction_catalogue();
    // The second value is the part to be selected after insertion. For a function it is the
    // assignment target, named after the return type (STRING, DT); for a block it is the instance
    // name Inst.
    EXPECT_EQ(c.insert_templates.at("DELETE"), (InsertTemplate{"STRING := DELETE(s, start, length);", "STRING"}));
    EXPECT_EQ(c.insert_templates.at("NOW"), (InsertTemplate{"DT := NOW();", "DT"}));
    EXPECT_EQ(c.insert_templates.at("TON"), (InsertTemplate{"Inst(IN := Cond, PT := T#1000MS);", "Inst"}));
    EXPECT_EQ(c.insert_templates.at("IF").insert_text, "IF Cond THEN\n    \nELSIF Cond THEN\n    \nELSE\n    \nEND_IF;");
    const PaletteItem del{"DELETE", "s, start, length"};
    EXPECT_EQ(palette_label("func", del), "  DELETE(s, start, length)");
    EXPECT_EQ(palette_tooltip("func", del, c.insert_templates.at("DELETE"), c),
              "DELETE(s, start, length) -> STRING\nDouble-click or drag to insert a complete statement with dummy "
              "arguments, \"STRING\" selected:\n\nSTRING := DELETE(s, start, length);");
    // A statement's label is its signature alone after the two-space indent, whereas a function's
    // label puts the name before the bracketed arguments.
    EXPECT_EQ(palette_label("stmt", {"IF", "IF ... THEN ... ELSIF ... ELSE ... END_IF"}),
              "  IF ... THEN ... ELSIF ... ELSE ... END_IF");
}

TEST(InstructionCatalogue, HelpFragmentsKeepExamplesPreformatted) {
    const InstructionCatalogue& c = instruction_catalogue();
    for (const auto& [name, html] : c.help_text) EXPECT_NE(html.find(">Example:</div>"), std::string::npos) << name;
    const std::string& ton = c.help_text.at("TON");
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // the fragment begins with this heading.
    EXPECT_EQ(ton.rfind("<div style='font-family:Consolas,monospace;font-size:10.5pt;color:#1550c0;font-weight:bold'>"
                        "TON_Instance(IN := bool, PT := time)</div>",
                        0),
              0u);
    EXPECT_NE(ton.find("VAR\n    MyTimer : TON;\nEND_VAR\n"), std::string::npos);
    EXPECT_EQ(help_html("S", "D", "E"),
              "<div style='font-family:Consolas,monospace;font-size:10.5pt;color:#1550c0;font-weight:bold'>S</div><div "
              "style='margin-top:10px'>D</div><div style='margin-top:10px;font-weight:bold'>Example:</div><pre "
              "style='background:#f0f2f7;color:#1e2d4a;padding:8px;border-radius:4px;font-family:Consolas,monospace'>E"
              "</pre>");
    // Syntax and example texts go in unescaped, so they must hold no mark-up characters.
    for (const auto& [name, e] : builtin_catalogue_tables().help_entries) {
        // find_first_of looks for either character, not for the pair, so a single < or & in a text
        // is enough to fail.
        EXPECT_EQ(e.syntax.find_first_of("<&"), std::string::npos) << name;
        EXPECT_EQ(e.example.find_first_of("<&"), std::string::npos) << name;
    }
}

TEST(InstructionCatalogue, ProjectBlockEntriesComeFromTheParsedSource) {
    const InstructionCatalogue& c = instruction_catalogue();
    // The stored name differs from the one declared in the source on purpose: the entry must be
    // called Decl, not Stored.
    const Json fb{{"name", "Stored"},
                  {"source", "FUNCTION_BLOCK Decl\nVAR_INPUT Start : BOOL; Delay : TIME; Arr : ARRAY[1..2] OF INT; "
                             "S : STRING; END_VAR\nVAR_OUTPUT Done : BOOL; Count : INT; END_VAR\nEND_FUNCTION_BLOCK"}};
    const auto e = project_fb_entry(fb, c);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "Decl");
    EXPECT_EQ(e->label, "  Decl(Start:=, Delay:=, Arr:=, S:=)");
    // The dummy argument follows the input's type: Cond for BOOL, a zero time for TIME, an empty
    // text for STRING and Value for the array. Outputs are not arguments, so they are listed in a
    // comment line after the call.
    EXPECT_EQ(e->tpl.insert_text, "Inst(Start := Cond, Delay := T#0MS, Arr := Value, S := '');\n// read output(s) via "
                                  "<instance>.<name>: Done, Count");
    EXPECT_EQ(e->tpl.placeholder, "Inst");

    const auto bare = project_fb_entry(Json{{"source", "FUNCTION_BLOCK Empty\nEND_FUNCTION_BLOCK"}}, c);
    // Without a stored name the declared one still serves, and without outputs the comment line is
    // left out as well.
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->label, "  Empty()");
    EXPECT_EQ(bare->tpl.insert_text, "Inst();");
    // A record with no source gives no entry even if it has a name; nor does a block with a
    // VAR_IN_OUT parameter.
    EXPECT_FALSE(project_fb_entry(Json{{"name", "x"}}, c));
    EXPECT_FALSE(project_fb_entry(
        Json{{"source", "FUNCTION_BLOCK B\nVAR_IN_OUT x : INT; END_VAR\nEND_FUNCTION_BLOCK"}}, c));
}

}  // namespace
}  // namespace velquor::logic
