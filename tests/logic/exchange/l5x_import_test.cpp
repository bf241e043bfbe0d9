// The L5X ladder routine import: routine listing and lookup, presets from the tags' PRE members,
// rung conversion with its placeholders and warnings, the tag list, and an imported routine
// generated, parsed and run in the logic engine.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/json_codec.h"
#include "logic/exchange/l5x_import.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/st/logic_engine.h"
#include "logic/st/stdlib_clock.h"
#include "logic/codegen/ladder_codegen_support.h"
#include "logic/logic_test_support.h"
#include "support/bounded_run.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using namespace velquor::l5ximport;
using Names = std::vector<std::string>;

const std::string PLANT = std::string(VELQUOR_SOURCE_DIR) + "/tests/logic/data/l5x/plant.L5X";

// --- Small exports written for one test --------------------------------------------------------

std::string rung_elements(const Names& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i)
        out += "<Rung Number=\"" + std::to_string(i) + "\" Type=\"N\">\n<Text>\n<![CDATA[" + texts[i] +
               "]]>\n</Text>\n</Rung>\n";
    return out;
}

std::string rll_routine(const std::string& name, const Names& rungs, const std::string& type = "RLL") {
    return "<Routine Name=\"" + name + "\" Type=\"" + type + "\">\n<RLLContent>\n" + rung_elements(rungs) +
           "</RLLContent>\n</Routine>\n";
}

std::string program(const std::string& name, const std::string& routines, const std::string& tags = "") {
    return "<Program Name=\"" + name + "\">\n<Tags>\n" + tags + "</Tags>\n<Routines>\n" + routines +
           "</Routines>\n</Program>\n";
}

std::string export_of(const std::string& controller_tags, const std::string& programs) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<RSLogix5000Content SchemaRevision=\"1.0\" TargetType=\"Controller\">\n"
           "<Controller Use=\"Target\" Name=\"Line\">\n<Tags>\n" +
           controller_tags + "</Tags>\n<Programs>\n" + programs + "</Programs>\n</Controller>\n</RSLogix5000Content>\n";
}

// A TIMER tag whose decorated data holds `members` ("<DataValueMember .../>" elements).
std::string timer_tag(const std::string& name, const std::string& members) {
    return "<Tag Name=\"" + name + "\" TagType=\"Base\" DataType=\"TIMER\">\n<Data Format=\"Decorated\">\n"
           "<Structure DataType=\"TIMER\">\n" + members + "</Structure>\n</Data>\n</Tag>\n";
}

std::string pre(const std::string& value) {
    return "<DataValueMember Name=\"PRE\" DataType=\"DINT\" Radix=\"Decimal\" Value=\"" + value + "\"/>\n";
}

class L5xImport : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& text, const std::string& name = "export.L5X") {
        const auto path = dir / name;
        test::write_file(path, text);
        return path;
    }
    // The rungs of the one ladder routine P/R holding `rungs`, with the warnings.
    RllImport import_rungs(const Names& rungs, const std::string& controller_tags = "") {
        return import_rll_routine(write(export_of(controller_tags, program("P", rll_routine("R", rungs)))), "P/R");
    }
    test::TempDir dir;
};

std::string import_error(const std::filesystem::path& path, const std::string& routine) {
    try {
        import_rll_routine(path, routine);
    } catch (const L5XImportError& e) {
        return e.what();
    }
    return "no error";
}

// --- The plant fixture ---------------------------------------------------------------------------

TEST_F(L5xImport, PlantFixtureMatchesItsGoldenImport) {
    const Json golden = read_json_file(std::string(VELQUOR_SOURCE_DIR) + "/tests/logic/data/l5x/plant_p1_import.json");
    const RllImport imported = import_rll_routine(PLANT, "P1/MainRoutine");
    EXPECT_EQ(imported.routine.dump(2), golden["routine"].dump(2));
    EXPECT_EQ(Json(imported.warnings).dump(1), golden["warnings"].dump(1));

    // Every tag of the file, in all scopes, with its controller type and its name as address.
    Json tags = Json::array();
    for (const Json& tag : imported.tags) {
        EXPECT_EQ(tag["plc_address"], tag["name"]);
        EXPECT_EQ(tag["description"], "");
        tags.push_back(Json::array({tag["name"], tag["data_type"]}));
    }
    EXPECT_EQ(tags.dump(), golden["tags"].dump());
}

TEST_F(L5xImport, ListsAndFindsTheRoutinesOfEachProgram) {
    EXPECT_EQ(list_rll_routines(PLANT), (Names{"P1/MainRoutine", "P2/MainRoutine"}));
    // Each identifier finds its own program's routine; a bare name the first in the file.
    EXPECT_EQ(import_rll_routine(PLANT, "P2/MainRoutine").routine["rungs"][0]["comment"], "Run delay");
    EXPECT_EQ(import_rll_routine(PLANT, "MainRoutine").routine["rungs"].size(), 5u);
    EXPECT_EQ(import_error(PLANT, "P9/MainRoutine"),
              "RLL routine \"P9/MainRoutine\" not found in \"" + PLANT + "\".");
    EXPECT_EQ(import_error(PLANT, "P1/Calc"), "RLL routine \"P1/Calc\" not found in \"" + PLANT + "\".");
}

TEST_F(L5xImport, ImportedRoutineGeneratesAndRuns) {
    const RllImport imported = import_rll_routine(PLANT, "P2/MainRoutine");
    EXPECT_TRUE(imported.warnings.empty()) << imported.warnings.front();
    const Json& ladder = imported.routine;
    const std::string source = ladder_test::generated(ladder);

    logic::VirtualClock clock;
    logic::LogicEngine engine;
    const auto messages = engine.load(
        Json::array({logic::testing::routine("Main", source, true, laddergen::build_var_bindings(ladder))}),
        Json::array());
    ASSERT_TRUE(messages.empty()) << messages.front() << "\n" << source;
    std::map<std::string, Json> values{{"Start", true}, {"Manual", false}, {"Stop", false}, {"Lamp", false},
                                       {"Motor", false}};
    const auto scan = [&](int ms) {
        clock.advance_us(ms * 1000);
        engine.tick([&](const std::string& tag) { return values.count(tag) ? values[tag] : Json(); },
                    [&](const std::string& tag, const Json& value) { values[tag] = value; });
        ASSERT_TRUE(engine.last_scan_faults().empty()) << engine.last_scan_faults().front();
    };
    scan(50);
    EXPECT_EQ(values["Motor"], true);
    EXPECT_EQ(values["Lamp"], false);
    // T2's preset of 100 ms, from its PRE member, runs from the first scan.
    scan(90);
    EXPECT_EQ(values["Lamp"], false);
    scan(20);
    EXPECT_EQ(values["Lamp"], true);
    values["Stop"] = true;
    scan(50);
    EXPECT_EQ(values["Motor"], false);
}

// --- Routine lookup ------------------------------------------------------------------------------

TEST_F(L5xImport, RoutineListingRules) {
    const std::string a = rll_routine("A", {"OTE(X)"});
    const struct {
        std::string doc;
        Names listed;
    } cases[] = {
        // A routine on its own, and ladder routines outside any program, by their bare names.
        {"<?xml version=\"1.0\"?>\n" + rll_routine("Solo", {"OTE(X)"}), {"Solo"}},
        {"<Root><Routine Name=\"Loose\" Type=\"RLL\"/>" + a + "</Root>", {"Loose", "A"}},
        // Once a program holds a ladder routine, only programs' routines count.
        {"<Root><Routine Name=\"Loose\" Type=\"RLL\"/>" + program("P", a) + "</Root>", {"P/A"}},
        {export_of("", program("P", rll_routine("S", {}, "ST") + rll_routine("L", {}, "rll") +
                                        "<Routine Name=\"N\"/>")),
         {}},
        {export_of("", program("", a)), {"/A"}},
        {export_of("", program("P", a) + program("Q", a + rll_routine("A", {}, "FBD"))), {"P/A", "Q/A"}},
    };
    for (const auto& c : cases) {
        const auto path = write(c.doc);
        EXPECT_EQ(list_rll_routines(path), c.listed) << c.doc;
        for (const std::string& name : c.listed)
            EXPECT_NO_THROW(import_rll_routine(path, name)) << name << " in " << c.doc;
    }

    // "P/Sub/Main" names the routine "Sub/Main" of program P, and never falls back to a bare name.
    const auto path = write(export_of("", program("P", rll_routine("Sub/Main", {"OTE(Y)"})) + program("Q", a)));
    EXPECT_EQ(import_rll_routine(path, "P/Sub/Main").routine["name"], "Main");
    EXPECT_EQ(import_error(path, "Z/A"), "RLL routine \"Z/A\" not found in \"" + path.string() + "\".");
}

// --- Presets -------------------------------------------------------------------------------------

TEST(L5xImportPresets, NumberTexts) {
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"1000", 1000},  {"1000.0", 1000}, {"2.9", 2}, {"-2.9", -2}, {"1e3", 1000}, {" +7 ", 7}, {"2.5e3", 2500},
        {".5", 0},       {"-0.5", 0},      {"abc", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt},
        {"-inf", std::nullopt}, {"nan", std::nullopt}, {"1e400", std::nullopt}, {"+-1", std::nullopt},
        {"0x10", std::nullopt}, {"12abc", std::nullopt}, {"?", std::nullopt},
        {"1e30", std::numeric_limits<std::int64_t>::max()}, {"-1e30", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(_preset_number(c.text), c.value) << c.text;
}

TEST_F(L5xImport, PresetsFromTagDataAndRungText) {
    const std::string tags =
        timer_tag("Pre", pre("5000")) + timer_tag("Zero", pre("0")) + timer_tag("NoValue", "<DataValueMember Name=\"PRE\"/>\n") +
        timer_tag("Bad", pre("abc")) + timer_tag("NoData", "") + timer_tag("Big", pre("1e12")) +
        timer_tag("Low", pre("-5e9")) + timer_tag("Legacy", pre("5000")) +
        // The first PRE in document order counts, at whatever depth.
        timer_tag("Deep", "<StructureMember Name=\"X\"><DataValueMember Name=\"PRE\" Value=\"7\"/></StructureMember>\n" +
                              pre("8")) +
        timer_tag("Twice", pre("1")) + timer_tag("NotUsed", pre("9"));
    const std::string later_tags = timer_tag("Twice", pre("2"));
    const std::string doc = export_of(
        tags, program("P", rll_routine("R", {"TON(Pre,?,?)", "TON(Zero)", "TON(NoValue)", "TON(Bad,?,?)", "TOF(NoData)",
                                              "TP(Big)", "CTD(Low)", "TON(Legacy,1000,0)", "CTU(Old,1000,0)",
                                              "TON(Deep)", "TON(Twice)"}),
                      later_tags));
    const RllImport imported = import_rll_routine(write(doc), "P/R");
    std::vector<std::int64_t> presets;
    for (const Json& rung : imported.routine["rungs"]) {
        const Json& out = rung["outputs"][0];
        presets.push_back(out.contains("preset_ms") ? out["preset_ms"].get<std::int64_t>() : out["preset"].get<std::int64_t>());
    }
    EXPECT_EQ(presets, (std::vector<std::int64_t>{5000, 0, 0, 0, 0, 2147483647, -2147483648LL, 5000, 1000, 7, 2}));
    EXPECT_EQ(imported.warnings,
              (Names{"Rung 4: TON(Bad) -- no Preset found (checked the tag database's PRE member and the legacy "
                     "3-argument RLL form) -- imported with Preset=0, set it by hand.",
                     "Rung 5: TOF(NoData) -- no Preset found (checked the tag database's PRE member and the legacy "
                     "3-argument RLL form) -- imported with Preset=0, set it by hand.",
                     "Rung 6: TP(Big) -- Preset 1000000000000 is outside the DINT range -- imported as 2147483647.",
                     "Rung 7: CTD(Low) -- Preset -5000000000 is outside the DINT range -- imported as -2147483648."}));
}

// --- Rung conversion -----------------------------------------------------------------------------

TEST_F(L5xImport, ConversionVocabulary) {
    const RllImport imported = import_rungs({
        "TON(T1,?,?)",
        "XIC(T1.DN)XIC(T1.acc)XIC(T1.TT)XIO(T1.DN)XIC(Motor.Run)XIC()OTE(Word)",
        "XIC(Word.5)XIO(Word.5)GRT(Level)EQU(Level,80,9)LEQ(A,B)xic(A)OTE(B)",
        "MC_MoveAbsolute(Move1,Axis1,Go)",
        "XIC(Move1.done)XIC(Move1.Velocity)XIC(C2.ACC)XIC(C2.dn)XIC(C2.PRE)NEQ(A,B)OTE(X)",
        "TON(C2,100,0)",
        "CTU(C2,5,0)",
        "XIC(A)[TON(T3,1000,0),XIC(B)OTE(C)]",
        "XIC(T3.DN)XIC(T4.DN)OTE(D)",
        "TON(T4,1,0",
        "[XIC(A),XIO(B)XIC(C),]OSF( Edge )[OTE(E),OTL(F)]",
        "MOV( A , B )OTU(G)",
    });
    const Json& rungs = imported.routine["rungs"];
    const auto condition = [&](std::size_t i) { return rungs[i]["condition"]["items"].dump(); };
    const auto outputs = [&](std::size_t i) { return rungs[i]["outputs"].dump(); };

    EXPECT_EQ(condition(1), R"j([{"type":"fb_bit","instance":"T1","field":"Q"},)j"
                            R"j({"type":"fb_bit","instance":"T1","field":"ET"},)j"
                            R"j({"type":"raw","text":"XIC(T1.TT)"},{"type":"raw","text":"XIO(T1.DN)"},)j"
                            R"j({"type":"contact","op":"XIC","tag":"Motor.Run","instance":""},)j"
                            R"j({"type":"contact","op":"XIC","tag":"","instance":""}])j");
    EXPECT_EQ(condition(2), R"j([{"type":"raw","text":"XIC(Word.5)"},{"type":"raw","text":"XIO(Word.5)"},)j"
                            R"j({"type":"compare","opr":">","tag1":"Level","tag2":""},)j"
                            R"j({"type":"compare","opr":"=","tag1":"Level","tag2":"80"},)j"
                            R"j({"type":"compare","opr":"<=","tag1":"A","tag2":"B"},)j"
                            R"j({"type":"raw","text":"xic(A)"}])j");
    EXPECT_EQ(outputs(3), R"j([{"type":"motion","fb_type":"MC_MoveAbsolute","instance":"Move1","axis_name":"Axis1",)j"
                          R"j("axis_tags":{},"position":"","velocity":"","acceleration":"","deceleration":""}])j");
    // C2 is named by a TON and then a CTU: the last one makes it a counter for every read.
    EXPECT_EQ(condition(4), R"j([{"type":"fb_bit","instance":"Move1","field":"Done"},)j"
                            R"j({"type":"raw","text":"XIC(Move1.Velocity)"},)j"
                            R"j({"type":"fb_bit","instance":"C2","field":"CV"},{"type":"fb_bit","instance":"C2","field":"Q"},)j"
                            R"j({"type":"raw","text":"XIC(C2.PRE)"},{"type":"compare","opr":"<>","tag1":"A","tag2":"B"}])j");
    // An instance named only outside a trailing output run, or only in a rung that does not
    // parse, is no instance.
    EXPECT_EQ(condition(7), R"j([{"type":"contact","op":"XIC","tag":"A","instance":""},{"type":"parallel","items":[)j"
                            R"j({"type":"series","items":[{"type":"raw","text":"TON(T3,1000,0)"}]},)j"
                            R"j({"type":"series","items":[{"type":"contact","op":"XIC","tag":"B","instance":""},)j"
                            R"j({"type":"raw","text":"OTE(C)"}]}]}])j");
    EXPECT_EQ(condition(8), R"j([{"type":"contact","op":"XIC","tag":"T3.DN","instance":""},)j"
                            R"j({"type":"contact","op":"XIC","tag":"T4.DN","instance":""}])j");
    EXPECT_EQ(outputs(9), R"j([{"type":"raw_st","text":"TON(T4,1,0"}])j");
    EXPECT_EQ(condition(10), R"j([{"type":"parallel","items":[)j"
                             R"j({"type":"series","items":[{"type":"contact","op":"XIC","tag":"A","instance":""}]},)j"
                             R"j({"type":"series","items":[{"type":"contact","op":"XIO","tag":"B","instance":""},)j"
                             R"j({"type":"contact","op":"XIC","tag":"C","instance":""}]},)j"
                             R"j({"type":"series","items":[]}]},)j"
                             R"j({"type":"contact","op":"OSF","tag":"","instance":"Edge"}])j");
    EXPECT_EQ(outputs(10), R"j([{"type":"coil","op":"OTE","tag":"E"},{"type":"coil","op":"OTL","tag":"F"}])j");
    EXPECT_EQ(condition(11), R"j([{"type":"raw","text":"MOV(A,B)"}])j");
    EXPECT_EQ(outputs(11), R"j([{"type":"coil","op":"OTU","tag":"G"}])j");

    const std::string no_preset = " -- no Preset found (checked the tag database's PRE member and the legacy 3-argument "
                                  "RLL form) -- imported with Preset=0, set it by hand.";
    const std::string raw_tail = "' has no direct Ladder Designer equivalent -- imported as a Raw ST condition term; "
                                 "rebuild by hand if this needs to be a real contact/compare.";
    const std::string negated = " -- a negated read of this routine's own FB instance -- has no Ladder Designer fb_bit "
                                "equivalent (fb_bit is a plain, un-negated read) -- imported as a Raw ST condition "
                                "term instead.";
    const auto unmapped = [](const std::string& n, const std::string& tag, const std::string& type) {
        return "Rung " + n + ": XIC(" + tag + ") reads '" + tag +
               "', not one of this engine's own supported read fields for a " + type +
               " -- imported as a Raw ST condition term instead; rebuild by hand if this field is needed.";
    };
    const std::string no_outputs = ": no recognizable output instruction found at the end of this rung -- imported "
                                   "with an empty outputs list; add the intended coil/timer/counter output by hand.";
    EXPECT_EQ(imported.warnings,
              (Names{
                  "Rung 1: TON(T1)" + no_preset,
                  unmapped("2", "T1.TT", "TON"),
                  "Rung 2: XIO(T1.DN)" + negated,
                  unmapped("3", "Word.5", "OTE"),
                  "Rung 3: XIO(Word.5)" + negated,
                  "Rung 3: condition instruction 'xic(A)" + raw_tail,
                  "Rung 4: motion instruction MC_MoveAbsolute(Move1) imported with instance/axis only -- "
                  "position/velocity/acceleration/deceleration and the axis's own member tags aren't recoverable "
                  "from RLL text -- re-enter them by hand.",
                  unmapped("5", "Move1.Velocity", "MC_MoveAbsolute"),
                  unmapped("5", "C2.PRE", "CTU"),
                  "Rung 8: condition instruction 'TON(T3,1000,0)" + raw_tail,
                  "Rung 8: condition instruction 'OTE(C)" + raw_tail,
                  "Rung 8" + no_outputs,
                  "Rung 10: could not parse this rung's logic (unterminated '(' for instruction 'TON') -- imported "
                  "with an empty condition and the original text as a Raw ST output placeholder; rebuild by hand.",
                  "Rung 11: OSF(Edge) imported with no CLK tag -- Studio 5000's own OSF instruction has only the "
                  "storage-bit argument ('Edge'), not a separate CLK-source tag -- set this contact's tag by hand in "
                  "Ladder Designer.",
                  "Rung 12: condition instruction 'MOV(A,B)" + raw_tail,
              }));
}

TEST_F(L5xImport, RungsTextsAndComments) {
    const std::string rungs =
        "<Rung Number=\"7\"><Comment>\n  Start\r\n\tand motor  \n</Comment><Text><![CDATA[XIC(A)OTE(B);]]></Text></Rung>\n"
        "<Rung><Comment>   </Comment></Rung>\n"
        "<Rung><Comment><Line>inside a child</Line></Comment><Text></Text></Rung>\n"
        "<Rung><Text>  ;  </Text></Rung>\n"
        // The text is character data and CDATA up to the first child element.
        "<Rung><Text>XIC(<![CDATA[A)]]>OTE(C)<Note>ignored</Note>XIO(D)</Text></Rung>\n"
        "<Rung><Text>XIC(A)</Text><Text>OTE(Second)</Text></Rung>\n";
    const std::string doc = export_of("", program("P", "<Routine Name=\"R\" Type=\"RLL\"><RLLContent>" + rungs +
                                                           "</RLLContent><RLLContent><Rung><Text>OTE(Z)</Text></Rung>"
                                                           "</RLLContent></Routine>"));
    const RllImport imported = import_rll_routine(write(doc), "P/R");
    const Json& list = imported.routine["rungs"];
    ASSERT_EQ(list.size(), 7u);
    Names comments;
    for (const Json& rung : list) comments.push_back(rung["comment"]);
    EXPECT_EQ(comments, (Names{"Start and motor", "", "", "", "", "", ""}));
    EXPECT_EQ(list[4]["outputs"].dump(), R"j([{"type":"coil","op":"OTE","tag":"C"}])j");
    EXPECT_EQ(list[5]["outputs"], Json::array());
    EXPECT_EQ(list[6]["outputs"].dump(), R"j([{"type":"coil","op":"OTE","tag":"Z"}])j");
    for (const int empty : {1, 2, 3}) {
        EXPECT_EQ(list[empty]["condition"].dump(), R"j({"type":"series","items":[]})j");
        EXPECT_EQ(list[empty]["outputs"], Json::array());
    }
    const std::string tail = ": no recognizable output instruction found at the end of this rung -- imported with an "
                             "empty outputs list; add the intended coil/timer/counter output by hand.";
    EXPECT_EQ(imported.warnings, (Names{"Rung 2" + tail, "Rung 3" + tail, "Rung 4" + tail, "Rung 6" + tail}));

    // A routine without rungs imports as an empty routine without warnings.
    const auto empty = import_rll_routine(write(export_of("", program("P", "<Routine Name=\"E\" Type=\"RLL\"/>"))), "P/E");
    EXPECT_EQ(empty.routine["rungs"], Json::array());
    EXPECT_TRUE(empty.warnings.empty());
}

TEST(L5xImportComments, Sanitized) {
    EXPECT_EQ(_sanitize_comment(""), "");
    EXPECT_EQ(_sanitize_comment(" \t\r\n\u00a0\u2028 "), "");
    EXPECT_EQ(_sanitize_comment("\n  Start\r\n\tand\u3000motor \u0085 now  \n"), "Start and motor now");
    // A zero-width space is no white space.
    EXPECT_EQ(_sanitize_comment("a\u200bb"), "a\u200bb");
}

TEST_F(L5xImport, DeepBranchNestBecomesOnePlaceholderRung) {
    const std::string nest = std::string(300, '[') + "XIC(A)" + std::string(300, ']') + "OTE(B);";
    const RllImport imported = import_rungs({nest, "XIC(C)OTE(D)"});
    const Json& rungs = imported.routine["rungs"];
    ASSERT_EQ(rungs.size(), 2u);
    EXPECT_EQ(rungs[0]["condition"].dump(), R"j({"type":"series","items":[]})j");
    EXPECT_EQ(rungs[0]["outputs"], Json::array({Json{{"type", "raw_st"}, {"text", nest}}}));
    EXPECT_EQ(rungs[1]["outputs"].dump(), R"j([{"type":"coil","op":"OTE","tag":"D"}])j");
    EXPECT_EQ(imported.warnings,
              Names{"Rung 1: could not parse this rung's logic (branches nested more than 256 levels deep) -- "
                    "imported with an empty condition and the original text as a Raw ST output placeholder; rebuild "
                    "by hand."});
}

// --- Bad input -----------------------------------------------------------------------------------

TEST_F(L5xImport, UnreadableAndMalformedFiles) {
    const auto missing = dir / "missing.L5X";
    const struct {
        std::filesystem::path path;
        std::string prefix, detail;
    } cases[] = {
        {missing, "Could not read file: ", "No such file or directory"},
        {dir.path(), "Could not read file: ", "folder"},
        {write("not xml at all\n", "notes.txt"), "Invalid L5X file: ", "offset"},
        {write("", "empty.L5X"), "Invalid L5X file: ", "No document element"},
        {write("<RSLogix5000Content><Controller></RSLogix5000Content>", "cut.L5X"), "Invalid L5X file: ",
         "offset 34"},
    };
    for (const auto& c : cases) {
        for (const bool listing : {true, false}) {
            try {
                if (listing) list_rll_routines(c.path);
                else import_rll_routine(c.path, "P/R");
                ADD_FAILURE() << "no error for " << c.path;
            } catch (const L5XImportError& e) {
                const std::string message = e.what();
                EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
                EXPECT_NE(message.find(c.detail), std::string::npos) << message;
            }
        }
    }
}

TEST_F(L5xImport, EntitiesOfADocumentTypeAreNotExpanded) {
    const auto secret = write("top secret", "secret.txt");
    const std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret.string() +
                            "\"><!ENTITY y \"OTE(Y)\">]>\n<Routine Name=\"R\" Type=\"RLL\"><RLLContent>"
                            "<Rung><Text>XIC(A)&x;&y;</Text></Rung></RLLContent></Routine>";
    const RllImport imported = import_rll_routine(write(doc), "R");
    EXPECT_EQ(imported.routine["rungs"][0].dump().find("secret"), std::string::npos);
    EXPECT_EQ(imported.routine["rungs"][0].dump().find("OTE(Y)"), std::string::npos);
}

TEST_F(L5xImport, UnreadableTagListCostsOnlyTheTags) {
    // A tag name that is no UTF-8 makes the tag-list reader refuse the file.
    const RllImport imported = import_rungs({"XIC(A)OTE(B)"}, "<Tag Name=\"Bad\xff\" DataType=\"BOOL\"/>\n");
    EXPECT_EQ(imported.tags, Json::array());
    EXPECT_EQ(imported.routine["rungs"][0]["outputs"].dump(), R"j([{"type":"coil","op":"OTE","tag":"B"}])j");
    ASSERT_EQ(imported.warnings.size(), 1u);
    EXPECT_EQ(imported.warnings[0].rfind("Could not read this file's tag list (", 0), 0u) << imported.warnings[0];
    EXPECT_NE(imported.warnings[0].find(") -- routine imported with no tags; add its referenced tags by hand."),
              std::string::npos);
}

TEST_F(L5xImport, TextThatIsNoUtf8IsRepaired) {
    const RllImport imported = import_rungs({"XIC(A\xff)OTE(B)"});
    EXPECT_EQ(imported.routine["rungs"][0]["condition"]["items"][0]["tag"], "A\uFFFD");
    EXPECT_NO_THROW((void)imported.routine.dump());
}

// Exports of a few KB that spell a million entries, imported under a memory and a time limit: an
// array of a million BOOLs stays one tag, and user types nested six deep that would multiply into
// a million members cost only the tag list.
TEST_F(L5xImport, ExportsThatSpellAMillionEntriesAreImportedWithinBounds) {
    std::string types;
    for (int level = 0; level < 6; ++level) {
        types += "<DataType Name=\"T" + std::to_string(level) + "\" Class=\"User\"><Members>";
        for (int m = 0; m < 10; ++m)
            types += "<Member Name=\"M" + std::to_string(m) + "\" DataType=\"" +
                     (level < 5 ? "T" + std::to_string(level + 1) : std::string("BOOL")) + "\"/>";
        types += "</Members></DataType>\n";
    }
    const auto doc = [&](const std::string& tags) {
        return "<?xml version=\"1.0\"?>\n<RSLogix5000Content><Controller Name=\"Line\"><DataTypes>\n" + types +
               "</DataTypes>\n<Tags>\n" + tags + "</Tags>\n<Programs>\n" +
               program("P", rll_routine("R", {"XIC(Bits[3])OTE(Out)"})) + "</Programs>\n</Controller></RSLogix5000Content>\n";
    };
    struct Case {
        std::filesystem::path file;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {write(doc("<Tag Name=\"Bits\" DataType=\"BOOL\" Dimensions=\"1000000\"/>\n<Tag Name=\"Out\" DataType=\"BOOL\"/>\n"),
               "array.L5X"),
         "Bits BOOL, Out BOOL, 1 rung"},
        {write(doc("<Tag Name=\"Outer\" DataType=\"T0\"/>\n"), "nested.L5X"),
         "1 rung, Could not read this file's tag list (Invalid L5X file: tag \"Outer\" (line 11) of type \"T0\" would "
         "bring the file's tags to 1000000 entries, about "},
    };
    for (const Case& c : cases) {
        ASSERT_LT(std::filesystem::file_size(c.file), 4096u) << c.file;
        const test::BoundedResult r = test::run_bounded(
            [&] {
                const RllImport imported = import_rll_routine(c.file, "P/R");
                std::string out;
                for (const Json& tag : imported.tags)
                    out += tag["name"].get<std::string>() + " " + tag["data_type"].get<std::string>() + ", ";
                out += std::to_string(imported.routine["rungs"].size()) + " rung";
                for (const std::string& w : imported.warnings) out += ", " + w;
                return out;
            },
            512, 5);
        ASSERT_TRUE(r.finished) << c.file << ": " << r.failure;
        EXPECT_EQ(r.text.substr(0, c.expected.size()), c.expected) << c.file << ": " << r.text;
    }
}

}  // namespace
