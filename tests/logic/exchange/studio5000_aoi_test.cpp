// Function blocks as add-on instructions, and ST Routine elements.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "logic/st/st_parser.h"
#include "logic/exchange/studio5000_export.h"
#include "studio5000_support.h"

using namespace velquor;
using namespace velquor::studio5000;
using velquor::test::parses_as_xml;

namespace {

const char* const kPulse =
    "FUNCTION_BLOCK PulseGen\n"
    "VAR_INPUT\n  Enable : BOOL;\n  PT : TIME;\nEND_VAR\n"
    "VAR_OUTPUT\n  Q : BOOL;\nEND_VAR\n"
    "VAR\n  OscOn : TON;\n  Count : ARRAY[0..9] OF DINT;\nEND_VAR\n"
    "OscOn(IN := Enable, PT := PT);\n"
    "Q := OscOn.Q;\n"
    "END_FUNCTION_BLOCK\n";

// The Logic routine's lines, read back.
std::vector<std::string> logic_lines(const std::string& xml) {
    pugi::xml_document doc;
    doc.load_string(xml.c_str());
    std::vector<std::string> lines;
    int n = 0;
    for (const auto& line : doc.first_child().child("Routines").child("Routine").child("STContent").children("Line")) {
        EXPECT_EQ(line.attribute("Number").as_int(), n++);
        std::string text;
        for (const auto& piece : line.children()) text += piece.value();
        lines.push_back(text);
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

}  // namespace

TEST(Studio5000Aoi, PulseBlockLayout) {
    const AoiResult r = build_aoi({{"name", "Pulse"}, {"source", kPulse}});
    EXPECT_EQ(r.name, "Pulse");
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.xml,
              "<AddOnInstructionDefinition Name=\"Pulse\" Revision=\"1.0\" ExecutePrescan=\"false\" ExecutePostscan=\"false\" "
              "ExecuteEnableInFalse=\"false\" SoftwareRevision=\"34.00\">\n"
              "<Parameters>\n"
              "<Parameter Name=\"EnableIn\" DataType=\"BOOL\" Radix=\"Decimal\" Usage=\"Input\" Required=\"false\" Visible=\"false\"/>\n"
              "<Parameter Name=\"EnableOut\" DataType=\"BOOL\" Radix=\"Decimal\" Usage=\"Output\" Required=\"false\" Visible=\"false\"/>\n"
              "<Parameter Name=\"Enable\" DataType=\"BOOL\" Radix=\"Decimal\" Usage=\"Input\" Required=\"true\" Visible=\"true\"/>\n"
              "<Parameter Name=\"PT\" DataType=\"DINT\" Radix=\"Decimal\" Usage=\"Input\" Required=\"true\" Visible=\"true\"/>\n"
              "<Parameter Name=\"Q\" DataType=\"BOOL\" Radix=\"Decimal\" Usage=\"Output\" Required=\"true\" Visible=\"true\"/>\n"
              "</Parameters>\n"
              "<LocalTags>\n"
              "<LocalTag Name=\"OscOn\" DataType=\"TIMER\" ExternalAccess=\"Read/Write\"/>\n"
              "<LocalTag Name=\"Count\" DataType=\"DINT\" Dimension=\"10\" Radix=\"Decimal\" ExternalAccess=\"Read/Write\"/>\n"
              "</LocalTags>\n"
              "<Routines><Routine Name=\"Logic\" Type=\"ST\"><STContent>\n"
              "<Line Number=\"0\"><![CDATA[OscOn(IN := Enable, PT := PT);]]></Line>\n"
              "<Line Number=\"1\"><![CDATA[Q := OscOn.Q;]]></Line>\n"
              "</STContent></Routine></Routines>\n"
              "</AddOnInstructionDefinition>");
    ASSERT_TRUE(parses_as_xml(r.xml));
    EXPECT_NO_THROW(logic::parse_routine(joined(logic_lines(r.xml))));
}

TEST(Studio5000Aoi, InitialValuesAreNamedInOneWarning) {
    std::string source = kPulse;
    source.replace(source.find("Count : ARRAY[0..9] OF DINT;"), 28, "Count : DINT := 4;");
    source.replace(source.find("Enable : BOOL;"), 14, "Enable : BOOL := TRUE;");
    const AoiResult r = build_aoi({{"name", "Pulse"}, {"source", source}});
    EXPECT_EQ(r.warnings, std::vector<std::string>{"Function block 'Pulse': initial values on Enable, Count aren't exported "
                                                   "to the AOI -- set them as the AOI parameter/local tag defaults in Studio 5000."});
    EXPECT_TRUE(parses_as_xml(r.xml));
}

TEST(Studio5000Aoi, TypeMapping) {
    const auto fb = logic::parse_function_block(
        "FUNCTION_BLOCK T\nVAR\n  a : ARRAY[1..5] OF INT;\n  b : ARRAY[0..2] OF TON;\n  c : sint;\n  d : ton;\n"
        "  e : CTD;\n  f : R_TRIG;\n  g : STRING;\n  h : LREAL;\nEND_VAR\nEND_FUNCTION_BLOCK");
    const std::vector<std::pair<std::string, std::int64_t>> want{{"INT", 5},   {"TIMER", 3},   {"sint", 0},   {"ton", 0},
                                                                  {"COUNTER", 0}, {"R_TRIG", 0}, {"STRING", 0}, {"LREAL", 0}};
    ASSERT_EQ(fb.var_local.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(_type_spec_to_studio(fb.var_local[i].type_spec), want[i]) << i;
    EXPECT_EQ(_aoi_local_tag_xml(fb.var_local[2]),
              "<LocalTag Name=\"c\" DataType=\"sint\" Radix=\"Decimal\" ExternalAccess=\"Read/Write\"/>");
    EXPECT_EQ(_aoi_local_tag_xml(fb.var_local[3]), "<LocalTag Name=\"d\" DataType=\"ton\" ExternalAccess=\"Read/Write\"/>");
    EXPECT_EQ(_aoi_param_xml(fb.var_local[0], "Output"),
              "<Parameter Name=\"a\" DataType=\"INT\" Dimension=\"5\" Radix=\"Decimal\" Usage=\"Output\" Required=\"true\" Visible=\"true\"/>");
}

TEST(Studio5000Aoi, UnparsableSourceGivesTheShell) {
    const char* source = "FUNCTION_BLOCK B\nVAR_IN_OUT x : INT; END_VAR\nx := 1;\nEND_FUNCTION_BLOCK";
    const AoiResult r = build_aoi({{"name", "B"}, {"source", source}});
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_TRUE(r.warnings[0].starts_with("Function block 'B': failed to parse (line ")) << r.warnings[0];
    EXPECT_TRUE(r.warnings[0].ends_with(") -- exported as an empty AOI shell; fix the source in Velquor Studio and re-export."));
    EXPECT_NE(r.xml.find("Visible=\"false\"/>\n</Parameters>\n<LocalTags>\n\n</LocalTags>"), std::string::npos) << r.xml;
    EXPECT_EQ(logic_lines(r.xml), std::vector<std::string>{"x := 1;"});
    ASSERT_TRUE(parses_as_xml(r.xml));

    const AoiResult nameless = build_aoi(Json::object());
    EXPECT_TRUE(nameless.warnings.at(0).starts_with("Function block '': failed to parse"));
    EXPECT_NE(nameless.xml.find("<AddOnInstructionDefinition Name=\"\""), std::string::npos);
    EXPECT_EQ(logic_lines(nameless.xml), std::vector<std::string>{""});
    EXPECT_TRUE(parses_as_xml(nameless.xml));
}

TEST(Studio5000Aoi, BodyText) {
    struct Case {
        std::string source;
        std::string body;
    };
    const Case cases[] = {
        {"FUNCTION_BLOCK A\nx := 1;\nEND_FUNCTION_BLOCK", "FUNCTION_BLOCK A\nx := 1;"},
        {"VAR a:INT; END_VAR\n(* END_VAR *)\ny := 2;\nEND_FUNCTION_BLOCK", " *)\ny := 2;"},
        {"VAR a:INT; END_VAR\r\n  x := 1;\r\nEND_FUNCTION_BLOCK", "\r\n  x := 1;\r"},
        {"VAR a:INT; END_VARIANT\n\nx;\n\n", "IANT\n\nx;"},
        {"END_FUNCTION_BLOCK x END_VAR", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(_fb_body_text(c.source), c.body) << c.source;

    const AoiResult crlf = build_aoi({{"name", "C"}, {"source", "FUNCTION_BLOCK C\r\nVAR a : INT; END_VAR\r\na := 1;\r\n\r\nEND_FUNCTION_BLOCK"}});
    EXPECT_EQ(logic_lines(crlf.xml), (std::vector<std::string>{"", "a := 1;", ""}));
    const AoiResult empty = build_aoi({{"name", "E"}, {"source", "FUNCTION_BLOCK E\nVAR a : INT; END_VAR\nEND_FUNCTION_BLOCK"}});
    EXPECT_NE(empty.xml.find("<STContent>\n<Line Number=\"0\"><![CDATA[]]></Line>\n</STContent>"), std::string::npos);
    const AoiResult cdata = build_aoi({{"name", "R"}, {"source", "FUNCTION_BLOCK R\nVAR s : STRING; END_VAR\ns := ']]>';\nEND_FUNCTION_BLOCK"}});
    EXPECT_EQ(logic_lines(cdata.xml), std::vector<std::string>{"s := ']]>';"});
    EXPECT_NO_THROW(logic::parse_routine(joined(logic_lines(cdata.xml))));
    const AoiResult renamed = build_aoi({{"name", "Fancy \"One\""}, {"source", kPulse}});
    EXPECT_NE(renamed.xml.find("Name=\"Fancy &quot;One&quot;\""), std::string::npos);
    EXPECT_TRUE(parses_as_xml(renamed.xml));
}

TEST(Studio5000Aoi, StRoutineElement) {
    EXPECT_EQ(build_st_routine_xml("Main", ""),
              "<Routine Name=\"Main\" Type=\"ST\">\n<STContent>\n<Line Number=\"0\"><![CDATA[]]></Line>\n</STContent>\n</Routine>");
    const std::string three = build_st_routine_xml("R&D <1>", "a := 1;\n\n  (* c *) b := 2;\n", "Target");
    EXPECT_EQ(three, "<Routine Use=\"Target\" Name=\"R&amp;D &lt;1&gt;\" Type=\"ST\">\n<STContent>\n"
                     "<Line Number=\"0\"><![CDATA[a := 1;]]></Line>\n<Line Number=\"1\"><![CDATA[]]></Line>\n"
                     "<Line Number=\"2\"><![CDATA[  (* c *) b := 2;]]></Line>\n</STContent>\n</Routine>");
    EXPECT_TRUE(parses_as_xml(three));
    EXPECT_EQ(build_st_routine_xml("M", "a;\r\nb;\rc;\x0b" "d;\xe2\x80\xa8" "e;"),
              build_st_routine_xml("M", "a;\nb;\nc;\nd;\ne;"));
    const std::string quoted = build_st_routine_xml("Say \"x\"", "x := '<&>';");
    EXPECT_NE(quoted.find("Name=\"Say &quot;x&quot;\""), std::string::npos);
    EXPECT_NE(quoted.find("<![CDATA[x := '<&>';]]>"), std::string::npos);
    EXPECT_TRUE(parses_as_xml(quoted));
}

TEST(Studio5000Aoi, PythonXmlReadsTheBuildersOutput) {
    std::vector<std::string> warnings;
    const std::vector<UdtMember> members{{"Speed", "REAL", 0, "2"}, {"Run", "BOOL", 0, "TRUE"}, {"Hist", "DINT", 5, ""}};
    const RllRoutine rll = build_rll_routine(
        {{"rungs", {{{"comment", "c ]]> \"q\" & <x>"}, {"condition", {{"type", "raw"}, {"text", "A AND (NOT B)"}}},
                     {"outputs", {{{"type", "timer"}, {"instance", "T1"}, {"preset_ms", 5}}}}}}}},
        "");
    const std::vector<std::string> sample{
        build_datatype_xml("Motor \"1\"", members),
        build_base_tag_xml("Motor1", "Motor1", 0, "d <&> ]]>", build_udt_initial_data_xml("Motor1", members)),
        build_alias_tag_xml("A\"", "B&\"C", "Target"),
        build_instance_tag_xml("T1", "TON", 2000, "Target"),
        build_string_tag_xml("S", "It's 5$ & <ok> \"q\""),
        build_scalar_tag_xml("X", "LREAL", 1e-05),
        build_aoi({{"name", "P&\"Q"}, {"source", kPulse}}).xml,
        build_st_routine_xml("R\"1", "a := ']]>';\r\nb := \"<&>\";", "Target"),
        build_rll_routine_xml("L\"", rll.content),
        build_local_module_xml(_DEFAULT_PROCESSOR_TYPE, _DEFAULT_MAJOR_REV, _DEFAULT_MINOR_REV),
        _cdata(std::string("ctl\x01\x1f", 5), &warnings),
    };
    std::vector<Json> cases;
    for (const auto& xml : sample) {
        EXPECT_TRUE(parses_as_xml(xml));
        cases.push_back({{"text", xml}});
    }
    const Json summary = test::python_oracle("--xml", cases);
    EXPECT_EQ(summary["compared"], cases.size());
    EXPECT_EQ(summary["differences"], 0) << summary.dump(2);
}
