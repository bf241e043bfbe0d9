// DataType, Tag and Data elements and their initial values.
#include <cmath>

#include <gtest/gtest.h>

#include "core/py_number.h"
#include "logic/exchange/studio5000_export.h"
#include "studio5000_support.h"

using namespace velquor;
using namespace velquor::studio5000;
using velquor::test::parses_as_xml;

TEST(Studio5000Tags, MemberAndDataTypeElements) {
    EXPECT_EQ(_member_xml({"Speed", "REAL", 0, "1"}),
              "<Member Name=\"Speed\" DataType=\"REAL\" Dimension=\"0\" Radix=\"Float\" Hidden=\"false\" "
              "ExternalAccess=\"Read/Write\"/>");
    EXPECT_EQ(_member_xml({"Label", "STRING", 0, ""}),
              "<Member Name=\"Label\" DataType=\"STRING\" Dimension=\"0\" Hidden=\"false\" ExternalAccess=\"Read/Write\"/>");
    EXPECT_EQ(_member_xml({"Vals", "dint", 10, ""}),
              "<Member Name=\"Vals\" DataType=\"dint\" Dimension=\"10\" Radix=\"Decimal\" Hidden=\"false\" "
              "ExternalAccess=\"Read/Write\"/>");

    const std::string dt = build_datatype_xml("Motor1", {{"Speed", "REAL"}, {"Run", "BOOL"}});
    EXPECT_EQ(dt, "<DataType Name=\"Motor1\" Family=\"NoFamily\" Class=\"User\">\n<Members>\n" + _member_xml({"Speed", "REAL"}) +
                      "\n" + _member_xml({"Run", "BOOL"}) + "\n</Members>\n</DataType>");
    EXPECT_TRUE(parses_as_xml(dt));
    EXPECT_EQ(build_datatype_xml("E", {}), "<DataType Name=\"E\" Family=\"NoFamily\" Class=\"User\">\n<Members>\n</Members>\n</DataType>");
}

TEST(Studio5000Tags, ValueLiterals) {
    struct Case {
        const char* type;
        const char* raw;
        std::optional<std::string> want;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"DINT", "1.0", "1", 0},       {"REAL", " 7 ", "7.0", 0},     {"REAL", "2.5", "2.5", 0},
        {"real", "1e3", "1e3", 0},     {"LREAL", "-4", "-4.0", 0},    {"REAL", "", "0.0", 0},
        {"BOOL", "TRUE", "1", 0},      {"BOOL", "true", "1", 0},      {"BOOL", "yes", "1", 0},
        {"BOOL", "on", "1", 0},        {"BOOL", "0", "0", 0},         {"BOOL", "off", "0", 0},
        {"BOOL", "2", "1", 0},         {"STRING", "x", std::nullopt, 0}, {"INT", "", "0", 0},
        {"DINT", "40.7", "40", 0},     {"DINT", "-2.9", "-2", 0},     {"DINT", "1e3", "1000", 0},
        {"REAL", "abc", "0.0", 1},     {"REAL", "inf", "0.0", 1},     {"REAL", "1e999", "0.0", 1},
        {"REAL", "1_000", "1000.0", 0}, {"DINT", "TRUE", "0", 1},      {"DINT", "nan", "0", 1},
        {"DINT", "inf", "2147483647", 1}, {"DINT", "-1e999", "-2147483648", 1}, {"DINT", "3000000000", "2147483647", 1},
        {"LINT", "1e19", "9223372036854775807", 1}, {"LINT", "-9223372036854775808", "-9223372036854775808", 0},
        {"SINT", "200", "127", 1},     {"USINT", "-1", "0", 1},       {"ULINT", "1e30", "18446744073709551615", 1},
        {"UDT_X", "1", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_EQ(_value_literal(c.type, c.raw, &warnings, "UDT 'M' member 'X'"), c.want) << c.type << " " << c.raw;
        EXPECT_EQ(warnings.size(), c.warnings) << c.type << " " << c.raw;
        for (const auto& w : warnings) EXPECT_TRUE(w.starts_with("UDT 'M' member 'X': initial value '")) << w;
    }
    std::vector<std::string> warnings;
    EXPECT_EQ(_value_literal("REAL", "abc", &warnings), "0.0");
    EXPECT_EQ(warnings, std::vector<std::string>{"Initial value 'abc' isn't a valid REAL value -- exported as 0.0."});
}

TEST(Studio5000Tags, UdtInitialData) {
    EXPECT_EQ(build_udt_initial_data_xml("U", {{"S", "STRING"}, {"A", "DINT", 5}}), "");
    // Only scalar members with a literal are listed, every such member at least at its default.
    const std::vector<UdtMember> members{{"Name", "STRING", 0, "abc"}, {"Count", "DINT"}, {"Stale", "INT", 4, ""},
                                         {"Gain", "real", 0, "2"}, {"On", "BOOL", 0, "TRUE"}};
    std::vector<std::string> warnings;
    const std::string data = build_udt_initial_data_xml("Pump", members, &warnings);
    EXPECT_EQ(data, "<Data Format=\"Decorated\">\n<Structure DataType=\"Pump\">\n"
                    "<DataValueMember Name=\"Count\" DataType=\"DINT\" Radix=\"Decimal\" Value=\"0\"/>\n"
                    "<DataValueMember Name=\"Gain\" DataType=\"real\" Radix=\"Float\" Value=\"2.0\"/>\n"
                    "<DataValueMember Name=\"On\" DataType=\"BOOL\" Radix=\"Decimal\" Value=\"1\"/>\n"
                    "</Structure>\n</Data>");
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(parses_as_xml(build_base_tag_xml("Pump", "Pump", 0, "", data)));
    EXPECT_EQ(build_udt_initial_data_xml("U", {{"S", "STRING", 0, "abc"}}), "");

    build_udt_initial_data_xml("Pump", {{"Gain", "REAL", 0, "fast"}}, &warnings);
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "UDT 'Pump' member 'Gain': initial value 'fast' isn't a valid REAL value -- exported as 0.0."});
}

TEST(Studio5000Tags, BaseAliasAndInstanceTags) {
    EXPECT_EQ(build_base_tag_xml("Speed", "REAL"),
              "<Tag Name=\"Speed\" TagType=\"Base\" DataType=\"REAL\" Constant=\"false\" ExternalAccess=\"Read/Write\"></Tag>");
    const std::string full = build_base_tag_xml("Lv", "DINT", 10, "Tank ]]> levels", "<Data/>", "Target");
    EXPECT_EQ(full, "<Tag Use=\"Target\" Name=\"Lv\" TagType=\"Base\" DataType=\"DINT\" Dimensions=\"10\" Constant=\"false\" "
                    "ExternalAccess=\"Read/Write\"><Description><![CDATA[Tank ]]]]><![CDATA[> levels]]></Description>"
                    "<Data/></Tag>");
    EXPECT_TRUE(parses_as_xml(full));

    const std::string alias = build_alias_tag_xml("Local_A", "Motor1.Run[2]", "Target");
    EXPECT_EQ(alias, "<Tag Use=\"Target\" Name=\"Local_A\" TagType=\"Alias\" AliasFor=\"Motor1.Run[2]\" ExternalAccess=\"Read/Write\"/>");
    const std::string quoted = build_alias_tag_xml("A", "x\"y&z");
    EXPECT_NE(quoted.find("AliasFor=\"x&quot;y&amp;z\""), std::string::npos) << quoted;
    EXPECT_TRUE(parses_as_xml(quoted));

    const std::string ton = build_instance_tag_xml("T1", "TON", 2000, "Target");
    EXPECT_EQ(ton, "<Tag Use=\"Target\" Name=\"T1\" TagType=\"Base\" DataType=\"TIMER\" Constant=\"false\" "
                   "ExternalAccess=\"Read/Write\">\n<Data Format=\"Decorated\">\n<Structure DataType=\"TIMER\">\n"
                   "<DataValueMember Name=\"PRE\" DataType=\"DINT\" Value=\"2000\"/>\n</Structure>\n</Data>\n</Tag>");
    EXPECT_TRUE(parses_as_xml(ton));
    const std::string empty_tail = " TagType=\"Base\" DataType=\"TIMER\" Constant=\"false\" ExternalAccess=\"Read/Write\"/>";
    EXPECT_EQ(build_instance_tag_xml("T", "TIMER", 5), "<Tag Name=\"T\"" + empty_tail);
    EXPECT_EQ(build_instance_tag_xml("T", "TON", 0), "<Tag Name=\"T\"" + empty_tail);
    EXPECT_EQ(build_instance_tag_xml("T", "TON"), "<Tag Name=\"T\"" + empty_tail);
    EXPECT_EQ(build_instance_tag_xml("E", "R_TRIG", 3),
              "<Tag Name=\"E\" TagType=\"Base\" DataType=\"R_TRIG\" Constant=\"false\" ExternalAccess=\"Read/Write\"/>");
    EXPECT_NE(build_instance_tag_xml("C", "CTU", 7.9).find("Value=\"7\""), std::string::npos);

    std::vector<std::string> warnings;
    EXPECT_EQ(build_instance_tag_xml("T", "TON", "soon", {}, &warnings), "<Tag Name=\"T\"" + empty_tail);
    EXPECT_EQ(warnings.size(), 1u);
    warnings.clear();
    EXPECT_NE(build_instance_tag_xml("T", "TON", 1e12, {}, &warnings).find("Value=\"2147483647\""), std::string::npos);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(Studio5000Tags, StringValuesInL5k) {
    std::string fill;
    for (int i = 0; i < 82; ++i) fill += "$00";
    EXPECT_EQ(_str_to_l5k(""), "[0,'" + fill + "']");
    EXPECT_EQ(_str_to_l5k("It's 5$"), "[7,'It$27s 5$$" + fill.substr(0, 75 * 3) + "']");
    EXPECT_EQ(_str_to_l5k(std::string(100, 'x')), "[82,'" + std::string(82, 'x') + "']");
    EXPECT_EQ(_str_to_l5k("\t\xC3\xA9\xE2\x82\xAC~\x7F"), "[5,'$09$E9$20AC~$7F" + fill.substr(0, 77 * 3) + "']");

    const std::string tag = build_string_tag_xml("Door", "Door & Seal", "Target");
    EXPECT_EQ(tag, "<Tag Use=\"Target\" Name=\"Door\" TagType=\"Base\" DataType=\"STRING\" Constant=\"false\" "
                   "ExternalAccess=\"Read/Write\"><Data Format=\"L5K\">[11,'Door &amp; Seal" + fill.substr(0, 71 * 3) +
                   "']</Data></Tag>");
    EXPECT_TRUE(parses_as_xml(tag));
}

TEST(Studio5000Tags, ScalarTags) {
    struct Case {
        const char* type;
        Json value;
        const char* text;
    };
    const Case cases[] = {{"REAL", 4, "4.0"},        {"LREAL", 1e-05, "1e-05"}, {"BOOL", true, "1"},
                          {"DINT", 7.9, "7"},        {"REAL", 0.1, "0.1"},      {"LREAL", 1.5e16, "1.5e+16"},
                          {"INT", -40000, "-32768"}, {"SINT", false, "0"},      {"REAL", true, "1.0"}};
    for (const auto& c : cases) {
        const std::string xml = build_scalar_tag_xml("X", c.type, c.value);
        const std::string radix = std::string(c.type).find("REAL") != std::string::npos ? "Float" : "Decimal";
        EXPECT_EQ(xml, std::string("<Tag Name=\"X\" TagType=\"Base\" DataType=\"") + c.type +
                           "\" Constant=\"false\" ExternalAccess=\"Read/Write\"><Data Format=\"Decorated\"><DataValue DataType=\"" +
                           c.type + "\" Radix=\"" + radix + "\" Value=\"" + c.text + "\"/></Data></Tag>");
        EXPECT_TRUE(parses_as_xml(xml));
    }
    EXPECT_THROW(build_scalar_tag_xml("X", "STRING", 1), std::invalid_argument);
    EXPECT_THROW(build_scalar_tag_xml("X", "real", 1), std::invalid_argument);
    EXPECT_THROW(build_scalar_tag_xml("X", "DINT", "1"), std::invalid_argument);
    std::vector<std::string> warnings;
    EXPECT_NE(build_scalar_tag_xml("X", "REAL", INFINITY, {}, &warnings).find("Value=\"0.0\""), std::string::npos);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(Studio5000Tags, FloatTextsAgreeWithPythonRepr) {
    std::vector<Json> cases;
    std::uint64_t state = 12345;
    for (int i = 0; i < 400; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double mantissa = static_cast<double>(state >> 11) / 9007199254740992.0;
        const int exponent = static_cast<int>((state >> 3) % 48) - 24;
        const double v = (i % 2 ? -1 : 1) * mantissa * std::pow(10.0, exponent);
        const std::string xml = build_scalar_tag_xml("X", "LREAL", v);
        const auto at = xml.find("Value=\"") + 7;
        cases.push_back({{"value", v}, {"result", xml.substr(at, xml.find('"', at) - at)}});
    }
    for (const double v : {1e16, 1e-5, 0.0001, 123456789012345678.0, 5e-324, 0.5})
        cases.push_back({{"value", v}, {"result", py_float_repr(v)}});
    const Json summary = test::python_oracle("--repr", cases);
    EXPECT_EQ(summary["compared"], cases.size());
    EXPECT_EQ(summary["differences"], 0) << summary.dump();
}

TEST(Studio5000Tags, DeclaredInitialValues) {
    const auto values = declared_initial_values(
        "VAR_INPUT In1 : REAL := 4; END_VAR\n"
        "VAR\n  Delay : TIME := T#2S;\n  Name : STRING := 'x';\n  Plain : DINT;\n  Arr : ARRAY[0..3] OF INT;\n"
        "  T1 : TON;\n  Flag : BOOL := TRUE;\nEND_VAR\nIF Flag THEN Plain := 1; END_IF;\n");
    ASSERT_EQ(values.size(), 4u);
    const std::vector<std::pair<std::string, DeclaredValue>> want{{"In1", {"REAL", 4.0}},
                                                                   {"Delay", {"TIME", 2000}},
                                                                   {"Name", {"STRING", "x"}},
                                                                   {"Flag", {"BOOL", true}}};
    EXPECT_EQ(values.entries(), want);
    EXPECT_TRUE(values.find("In1")->value.is_number_float());
    EXPECT_TRUE(declared_initial_values("VAR x : INT := ; END_VAR").empty());
    EXPECT_TRUE(declared_initial_values("VAR y : INT := z; END_VAR").empty());

    const auto fb = declared_initial_values(
        "FUNCTION_BLOCK Pulse\nVAR_INPUT Enable : BOOL := 1; END_VAR\nVAR Count : DINT := 3; END_VAR\nCount := 1;\n"
        "END_FUNCTION_BLOCK",
        true);
    EXPECT_EQ(fb.entries(), (std::vector<std::pair<std::string, DeclaredValue>>{{"Enable", {"BOOL", true}}, {"Count", {"DINT", 3}}}));
    EXPECT_TRUE(declared_initial_values("FUNCTION_BLOCK B\nVAR_IN_OUT x : INT; END_VAR\nEND_FUNCTION_BLOCK", true).empty());
}

TEST(Studio5000Tags, TimerPresetLiterals) {
    const std::pair<const char*, const char*> cases[] = {
        {"T#2500MS", "2500"}, {"T#0MS", "0"}, {"T#5MS\n", "5"}, {" T#5MS", " T#5MS"},
        {"T#2S", "T#2S"},     {"t#5ms", "t#5ms"}, {"Preset", "Preset"}, {"T#MS", "T#MS"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(_pt_expr_to_plain(in), out) << in;
}
