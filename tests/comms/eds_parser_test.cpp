// The EDS reader on small data sheets written from the ODVA format (byte-order mark and CR LF,
// Latin-1 with lone CR, duplicate keys, brackets and semicolons inside quotes) against checked-in
// golden results, and the text rules it is built from.
#include "comms/eds_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "comms/tag_import_io.h"
#include "support/bounded_run.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

const std::filesystem::path DATA = std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests/comms/data";

nlohmann::json golden(const std::string& name) {
    std::ifstream in(DATA / name);
    std::ostringstream s;
    s << in.rdbuf();
    return nlohmann::json::parse(s.str());
}

nlohmann::json as_json(const std::optional<EDSAssembly>& a) {
    if (!a) return nullptr;
    return {{"instance", a->instance}, {"size", a->size}, {"name", a->name}};
}

nlohmann::json as_json(const EDSDevice& d) {
    nlohmann::json assemblies = nlohmann::json::array();
    for (const auto& a : d.assemblies) assemblies.push_back(as_json(std::optional<EDSAssembly>(a)));
    return {{"vendor_name", d.vendor_name},
            {"product_name", d.product_name},
            {"catalog", d.catalog},
            {"product_code", d.product_code},
            {"major_rev", d.major_rev},
            {"minor_rev", d.minor_rev},
            {"assemblies", assemblies},
            {"input_assembly", as_json(d.input_assembly)},
            {"output_assembly", as_json(d.output_assembly)},
            {"config_assembly", as_json(d.config_assembly)},
            {"connection_name", d.connection_name}};
}

EDSDevice parse_text(const std::string& text) { return parse_eds_bytes(text); }

}  // namespace

TEST(EdsParser, DataSheetsGiveTheirGoldenResults) {
    for (const char* name : {"io_block.eds", "drive_latin1.eds"}) {
        const EDSDevice d = parse_eds(DATA / name);
        EXPECT_EQ(as_json(d), golden(std::string(name) + ".golden.json")) << name;
    }
}

TEST(EdsParser, WithoutDeviceSectionOrWithAnEmptyOneTheFileIsRefusedWithItsText) {
    const std::string none = "Not a valid EDS file -- no [Device] section found.";
    const std::string empty = "Not a valid EDS file -- the [Device] section is empty.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", none},
        {"VendName = \"x\";", none},
        {"[File]\nDescText = \"x\";\n", none},
        {"[Device]\n$ only a comment\n  \n[Assembly]\n", empty},
        {"[ device ]", empty},
    };
    for (const auto& [t, message] : cases) {
        try {
            parse_text(t);
            ADD_FAILURE() << "accepted: " << t;
        } catch (const InvalidEdsError& e) {
            EXPECT_EQ(e.what(), message) << t;
        }
    }
    EXPECT_THROW(parse_eds(DATA / "no_device.eds"), InvalidEdsError);
    // Text but none of the keys: empty texts and zeros.
    const EDSDevice bare = parse_text("[Device]\nSomething = 1;\n");
    EXPECT_EQ(bare.vendor_name, "");
    EXPECT_EQ(bare.product_code, 0);
    EXPECT_TRUE(bare.assemblies.empty());
}

TEST(EdsParser, AFileThatCannotBeReadIsNoInvalidEds) {
    test::TempDir dir;
    EXPECT_THROW(parse_eds(dir.path() / "missing.eds"), TagImportError);
    EXPECT_THROW(parse_eds(dir.path()), TagImportError);
    const auto big = dir.path() / "big.eds";
    std::ofstream(big) << "[Device]\n";
    std::filesystem::resize_file(big, MAX_IMPORT_FILE_BYTES + 1);
    EXPECT_THROW(parse_eds(big), TagImportError);
}

TEST(EdsParser, IntegersFollowTheDecimalAndHexadecimalForms) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"0x1A", 26},  {"0X1a", 26},   {"0x_FF", 255}, {"0x1_0", 16}, {"007", 7},     {"+12", 12},   {"-4", -4},
        {"1_000", 1000}, {" 42 ", 42}, {"\xD9\xA3", 3},                                               // Arabic-Indic 3
        {"0x", -1},    {"-0x1A", -1},  {"0x__1", -1},  {"1__0", -1},  {"_1", -1},     {"1_", -1},    {"1.5", -1},
        {"1e3", -1},   {"1 2", -1},    {"\"12\"", -1}, {"0o7", -1},   {"", -1},       {"x", -1},
        {"99999999999999999999", -1},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(_as_int(text, -1), value) << text;
}

TEST(EdsParser, CommentsQuotesFieldsAndEntriesFollowTheTextRules) {
    EXPECT_EQ(_strip_comments("A = 1; $ note\nB = \"$x\"; $ \"odd\nC = 2;$"), "A = 1; \nB = \"$x\"; \nC = 2;");
    // An unbalanced quote protects every later "$".
    EXPECT_EQ(_strip_comments("A = \"open;\n$ kept\n"), "A = \"open;\n$ kept\n");

    EXPECT_EQ(_split_fields(" \"a, b\" ,2,,x "), (std::vector<std::string>{"\"a, b\"", "2", "", "x"}));
    EXPECT_EQ(_split_fields(""), (std::vector<std::string>{""}));
    EXPECT_EQ(_split_fields("a,"), (std::vector<std::string>{"a", ""}));

    EXPECT_EQ(_unquote(" \"name\" "), "name");
    EXPECT_EQ(_unquote("\" spaced \""), " spaced ");
    EXPECT_EQ(_unquote("\""), "\"");
    EXPECT_EQ(_unquote("plain"), "plain");

    const EdsMap entries = _entries("\n  Key_1 = \"a;b\";\nnot an entry\nKey2=x\n y;\n Key_1 = again; Trail = no end");
    EXPECT_EQ(entries, (EdsMap{{"Key_1", "again"}, {"Key2", "x\n y"}}))
        << "the quoted semicolon ends the first entry; a key that comes again keeps its place";

    const EdsMap sections = _split_sections("before[ One ]a[two]b[ONE]c[]d[");
    // Names are kept as written; a look-up ignores case and takes the first that matches.
    EXPECT_EQ(sections, (EdsMap{{"One", "a"}, {"two", "b"}, {"ONE", "c[]d["}}));
    EXPECT_EQ(_section(sections, "one"), "a");
    EXPECT_EQ(_split_sections("[A]1[A]2"), (EdsMap{{"A", "2"}})) << "a name again replaces the body in place";
    EXPECT_EQ(_section(sections, "three"), "");
}

TEST(EdsParser, TheChosenConnectionAndItsReferences) {
    const std::string assemblies = "[Device]\nVendName = v;\n[Assembly]\nAssem100 = \"In\", \"\", 4;\n"
                                   "Assem101 = \"Out\", \"\", 2;\nAssem102 = \"Cfg\", \"\", 8;\n";
    const auto connection = [](const std::string& key, const std::string& out, const std::string& in,
                               const std::string& cfg_size, const std::string& cfg_format, const std::string& name) {
        return key + " = 0, 0, , , " + out + ", , , " + in + ", , , " + cfg_size + ", " + cfg_format + ", " + name +
               ", \"\", \"\";\n";
    };
    struct Case {
        std::string manager;
        std::string name;
        std::optional<std::int64_t> out, in, cfg;
    };
    const std::vector<Case> cases = {
        {connection("Connection1", "Assem101", "Assem100", "", "Assem102", "\"Input Only\"") +
             connection("Connection2", "Assem101", "Assem100", "Assem102", "", "\"Exclusive Owner\""),
         "Exclusive Owner", 101, 100, 102},
        {connection("Connection1", "Assem101", "Assem100", "", "Assem102", "\"Listen Only\"") +
             connection("Connection2", "Assem101", "Assem100", "", "", "\"Input Only\""),
         "Listen Only", 101, 100, std::nullopt},
        {connection("Connection1", "\"Assem101\"", "Assem0100", "Param1", "", "\"exclusive A\"") +
             connection("Connection2", "Assem101", "Assem100", "Assem102", "", "\"EXCLUSIVE B\""),
         "exclusive A", std::nullopt, std::nullopt, std::nullopt},
        {"Connection1 = 0, 0, , , Assem101;\n", "", 101, std::nullopt, std::nullopt},
        {"connection1 = 0, 0, , , Assem101, , , Assem100, , , Assem102, , \"x\";\n", "", std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const EDSDevice d = parse_text(assemblies + "[Connection Manager]\n" + c.manager);
        EXPECT_EQ(d.connection_name, c.name) << c.manager;
        EXPECT_EQ(d.output_assembly ? std::optional(d.output_assembly->instance) : std::nullopt, c.out) << c.manager;
        EXPECT_EQ(d.input_assembly ? std::optional(d.input_assembly->instance) : std::nullopt, c.in) << c.manager;
        EXPECT_EQ(d.config_assembly ? std::optional(d.config_assembly->instance) : std::nullopt, c.cfg) << c.manager;
        EXPECT_EQ(d.assemblies.size(), 3u);
    }
}

}  // namespace velquor

namespace velquor {

// Tens of thousands of sections and keys read in linear time: a file near the import cap is
// parsed well within the time limit.
TEST(EdsParser, ManySectionsAndKeysAreReadWithinBounds) {
    std::string text = "[Device]\nVendName = \"Acme\";\n[Assembly]\n";
    for (int i = 0; i < 100000; ++i) text += "Assem" + std::to_string(i) + " = \"A\", \"\", " + std::to_string(i % 500) + ";\n";
    text += "Assem7 = \"again\", \"\", 3;\n";
    for (int i = 0; i < 100000; ++i) text += "[S" + std::to_string(i) + "]\nK = 1;\n";
    text += "[Connection Manager]\nConnection1 = 0,0,0,0,Assem5,0,0,Assem7,0,0,,,\"Exclusive Owner\";\n";
    ASSERT_GT(text.size(), 4u * 1024 * 1024);
    const test::BoundedResult r = test::run_bounded([&] {
        const EDSDevice d = parse_text(text);
        return std::to_string(d.assemblies.size()) + " " + d.input_assembly->name + " " +
               std::to_string(d.input_assembly->size) + " " + d.output_assembly->name + " " + d.connection_name;
    });
    ASSERT_TRUE(r.finished) << r.failure;
    EXPECT_EQ(r.text, "100000 again 3 A Exclusive Owner");
}

}  // namespace velquor
