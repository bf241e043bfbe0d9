// SCL type names, value literals and declaration initializers, and the PLC data type blocks.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/exchange/tia_portal_export.h"
#include "support/python_peer.h"
#include "tia_portal_lint.h"

namespace {

using namespace velquor;
using namespace velquor::tia_portal;

TEST(TiaPortalTypes, TypeNames) {
    struct Case {
        std::string type;
        std::string scl;
        bool warned;
    };
    const std::vector<Case> cases{{"Real", "Real", false}, {"bool", "Bool", false}, {"tof", "TOF", false},
                                  {"udint", "UDInt", false}, {"Word", "Word", true}, {"DT", "DT", true},
                                  {"", "DInt", true}};
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_EQ(_scl_type(c.type, warnings, "Tag 'X'"), c.scl) << c.type;
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.type;
    }
    std::vector<std::string> warnings;
    _scl_type("Word", warnings, "UDT 'Pump.Mode'");
    _scl_type("", warnings, "Tag 'Y'");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "UDT 'Pump.Mode': type 'Word' has no known TIA Portal SCL equivalent -- passed through "
                            "as-is. TIA Portal will report the exact rejecting line if this guess is wrong.",
                            "Tag 'Y': type '' has no known TIA Portal SCL equivalent -- passed through as-is. TIA "
                            "Portal will report the exact rejecting line if this guess is wrong."}));

    const NameSet fbs{"Mixer", "FB_Pump"};
    warnings.clear();
    EXPECT_EQ(_scl_type("Mixer", warnings, "c", &fbs), "\"FB_Mixer\"");
    EXPECT_EQ(_scl_type("FB_Pump", warnings, "c", &fbs), "\"FB_Pump\"");
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(_scl_type("mixer", warnings, "c", &fbs), "mixer");
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(TiaPortalTypes, TypeSpecTexts) {
    using namespace velquor::logic;
    std::vector<std::string> warnings;
    const TypeSpec int_spec = ScalarType{"INT"};
    const TypeSpec dt_spec = ScalarType{"DT"};
    const TypeSpec rtrig = NamedType{"r_trig"};
    const TypeSpec motor = NamedType{"Motor"};
    TypeSpec ints = ArrayType{1, 10, Box<TypeSpec>(ScalarType{"INT"})};
    TypeSpec motors = ArrayType{0, 3, Box<TypeSpec>(NamedType{"Motor"})};
    TypeSpec nested = ArrayType{0, 1, Box<TypeSpec>(ArrayType{2, 5, Box<TypeSpec>(ScalarType{"BOOL"})})};
    EXPECT_EQ(_scl_type_spec(&int_spec, warnings, "c"), "Int");
    EXPECT_EQ(_scl_type_spec(&rtrig, warnings, "c"), "R_TRIG");
    EXPECT_EQ(_scl_type_spec(&motor, warnings, "c"), "\"Motor\"");
    EXPECT_EQ(_scl_type_spec(&ints, warnings, "c"), "Array[1..10] of Int");
    EXPECT_EQ(_scl_type_spec(&motors, warnings, "c"), "Array[0..3] of \"Motor\"");
    EXPECT_EQ(_scl_type_spec(&nested, warnings, "c"), "Array[0..1] of Array[2..5] of Bool");
    EXPECT_EQ(_scl_type_spec(nullptr, warnings, "c"), "DInt");
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(_scl_type_spec(&dt_spec, warnings, "c"), "DT");
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(TiaPortalTypes, ValueLiterals) {
    struct Case {
        std::string type;
        std::string raw;
        std::optional<std::string> literal;
    };
    const std::vector<Case> cases{
        // BOOL reads as the runtime reads a tag text: yes and on are true.
        {"BOOL", "", "FALSE"}, {"BOOL", "0", "FALSE"}, {"BOOL", "0.0", "FALSE"}, {"BOOL", "-0", "FALSE"},
        {"BOOL", "1", "TRUE"}, {"BOOL", "2.5", "TRUE"}, {"BOOL", " 1 ", "TRUE"}, {"bool", "true", "TRUE"},
        {"BOOL", "True", "TRUE"}, {"BOOL", "yes", "TRUE"}, {"BOOL", "on", "TRUE"}, {"BOOL", "off", "FALSE"},
        {"BOOL", "abc", "FALSE"}, {"BOOL", "nan", "TRUE"},
        {"REAL", "", "0.0"}, {"REAL", "5", "5.0"}, {"REAL", "-5", "-5.0"}, {"LREAL", "5.25", "5.25"},
        {"REAL", "1e3", "1e3"}, {"REAL", "1E3", "1E3"}, {"REAL", "abc", "abc.0"}, {"real", " 7 ", "7.0"},
        {"DINT", "", "0"}, {"INT", "12", "12"}, {"INT", "12.9", "12"}, {"INT", "-12.9", "-12"},
        {"DINT", "1e3", "1000"}, {"INT", "0x10", "0"}, {"INT", "abc", "0"}, {"INT", "inf", "0"},
        {"INT", "1e400", "0"}, {"INT", "nan", "0"}, {"SINT", "300", "300"}, {"LINT", "1_000", "1000"},
        {"ULINT", "1e20", "100000000000000000000"}, {"INT", "-0.5", "0"},
        {"STRING", "abc", std::nullopt}, {"TIME", "5000", std::nullopt}, {"DT", "1", std::nullopt},
        {"TON", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(_scl_value_literal(c.type, c.raw), c.literal) << c.type << " " << c.raw;
}

TEST(TiaPortalTypes, IntegerLiteralsMatchPythonIntOfFloat) {
    const std::vector<std::string> texts{"12.9",  "-12.9", "1e3",   "1e20",  "-1e20", "9007199254740993",
                                         "1e300", "2.5e-3", "-0.0",  "123456789.987654321", "1_5.5",
                                         "9.99e17", "0x10",  "inf",   "nan",   " 42 "};
    std::string script = "import sys\nfor t in sys.argv[1:]:\n    try:\n        f = float(t)\n"
                         "        print(int(f) if f == f and abs(f) != float('inf') else 0)\n"
                         "    except ValueError:\n        print(0)\n";
    std::string cmd = test::shell_word(VELQUOR_PYTHON) + " -c " + test::shell_word(script);
    for (const auto& t : texts) cmd += " " + test::shell_word(t);
    const std::string out = test::command_output(cmd);
    ASSERT_FALSE(out.empty()) << "python3 did not run";
    std::istringstream lines(out);
    for (const auto& t : texts) {
        std::string want;
        std::getline(lines, want);
        EXPECT_EQ(_scl_value_literal("DINT", t), want) << t;
    }
}

TEST(TiaPortalTypes, InitializerTexts) {
    struct Case {
        std::string kind;
        Json value;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases{
        {"BOOL", true, "TRUE"},       {"BOOL", false, "FALSE"},      {"INT", 5, "5"},
        {"DINT", 7.9, "7"},           {"REAL", 4.0, "4.0"},          {"REAL", 0.1, "0.1"},
        {"LREAL", 1e16, "1.0E+16"},   {"REAL", 2.5e-4, "0.00025"},   {"REAL", 1e-5, "1.0E-05"},
        {"REAL", 1e15, "1000000000000000.0"}, {"REAL", 0.0001, "0.0001"}, {"REAL", 62.5, "62.5"},
        {"REAL", 1.5e-7, "1.5E-07"},  {"REAL", 1.25e20, "1.25E+20"}, {"REAL", 1e100, "1.0E+100"},
        {"REAL", -0.0, "-0.0"},       {"REAL", 3, "3.0"},
        {"REAL", std::numeric_limits<double>::infinity(), "inf"},
        {"TIME", 2000, "T#2000MS"},   {"STRING", "it's $5", "'it$'s $$5'"},
        // Control characters as $ escapes: a raw line feed would turn into CR LF in the file.
        {"STRING", "a\nb\rc\td\x01", "'a$Lb$Rc$Td$01'"},
        {"DT", 0, std::nullopt},      {"SINT", 1, std::nullopt},     {"bool", true, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(_scl_initial_text(c.kind, c.value), c.text) << c.kind << " " << c.value;
}

TEST(TiaPortalTypes, RealTextsReadBackAsTheSameDouble) {
    // python3 reads every text back and prints the repr of what it read: the digits must be the
    // shortest that give the same double.
    const std::vector<double> values{0.1, 1.0 / 3, 2.0 / 3 * 1e20, 123456.789e-12, 5e-324, 1.7976931348623157e308,
                                     -4.5e15, 9.999999999999999e15, 1e16, 12345678901234567.0};
    std::string cmd = test::shell_word(VELQUOR_PYTHON) + " -c " + test::shell_word("import sys\nfor t in sys.argv[1:]: print(repr(float(t)))");
    for (const double v : values) cmd += " " + test::shell_word(_scl_real_text(v));
    const std::string out = test::command_output(cmd);
    ASSERT_FALSE(out.empty()) << "python3 refused a text";
    std::istringstream lines(out);
    for (const double v : values) {
        std::string back;
        std::getline(lines, back);
        EXPECT_EQ(std::strtod(back.c_str(), nullptr), v) << _scl_real_text(v);
        std::string ours = _scl_real_text(v);
        for (char& c : ours) c = c == 'E' ? 'e' : c;
        // The same digits as Python's own shortest text, only spelled with ".0E" and "E".
        const auto strip = [](std::string s) {
            const auto e = s.find('e');
            if (e != std::string::npos && e >= 2 && s.substr(e - 2, 2) == ".0") s.erase(e - 2, 2);
            return s;
        };
        EXPECT_EQ(strip(ours), strip(back)) << v;
    }
}

TEST(TiaPortalTypes, TypeBlock) {
    std::vector<std::string> warnings;
    const std::vector<UdtMember> members{{"Run", "BOOL", 0, "1"},     {"Speeds", "REAL", 4, ""},
                                         {"Label", "STRING", 0, " abc"}, {"Delay", "TIME", 0, "5000"},
                                         {"Mode", "WORD", 0, "3"},     {"Count", "int", 0, "7.5"}};
    const std::string block = build_type_block("Pump", members, warnings);
    EXPECT_EQ(block,
              "TYPE \"Pump_Type\"\n"
              "VERSION : 0.1\n"
              "   STRUCT\n"
              "      Run : Bool := TRUE;\n"
              "      Speeds : Array[0..3] of Real;\n"
              "      Label : String;\n"
              "      Delay : Time;\n"
              "      Mode : WORD;\n"
              "      Count : Int := 7;\n"
              "   END_STRUCT;\n"
              "\n"
              "END_TYPE");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "UDT 'Pump.Label': a STRING initial value (' abc') was NOT carried over -- TIA Portal's SCL "
              "string-literal escaping hasn't been verified against a real import yet. Set it by hand in TIA after "
              "import.");
    EXPECT_EQ(warnings[1].rfind("UDT 'Pump.Mode': type 'WORD'", 0), 0u);
    EXPECT_EQ(test::scl::lint(block), std::vector<std::string>{});
}

TEST(TiaPortalTypes, LintCatchesBrokenBlocks) {
    // The checker itself must refuse what the compiler would.
    EXPECT_FALSE(test::scl::lint("DATA_BLOCK \"D\"\nVERSION : 0.1\nSTRUCT\n   m : \"X_Type\";\nEND_STRUCT;\nBEGIN\n"
                                 "END_DATA_BLOCK").empty());
    EXPECT_FALSE(test::scl::lint("TYPE \"A_Type\"\nVERSION : 0.1\n   STRUCT\n      Date : Int;\n   END_STRUCT;\n"
                                 "END_TYPE").empty());
    EXPECT_FALSE(test::scl::lint("TYPE \"A_Type\"\nVERSION : 0.1\n   STRUCT\n      a__b : Int\n   END_STRUCT;\n"
                                 "END_TYPE").empty());
    EXPECT_FALSE(test::scl::lint("TYPE \"A_Type\"\nVERSION : 0.1\n   STRUCT\n      s : String := 'a\nb';\n"
                                 "   END_STRUCT;\nEND_TYPE").empty());
}

}  // namespace
