// The global tag data block and the export's file: warnings, block order and the file's bytes.
#include <filesystem>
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

Json tag(const std::string& name, const std::string& type = "BOOL", const Json& extra = Json::object()) {
    Json t = {{"name", name}, {"data_type", type}};
    for (const auto& [k, v] : extra.items()) t[k] = v;
    return t;
}

// The file's text without its byte-order mark and with LF line ends, after checking its bytes
// and running the lint over it.
std::string checked_file(const std::string& path) {
    const std::string bytes = test::read_file(path);
    EXPECT_EQ(test::scl::file_byte_problems(bytes), std::vector<std::string>{}) << path;
    std::string text;
    for (std::size_t i = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
    EXPECT_EQ(test::scl::lint(text), std::vector<std::string>{}) << text;
    return text;
}

TEST(TiaPortalTagDb, DataBlockLines) {
    std::vector<std::string> warnings;
    UdtMap udts;
    udts["Pump"].push_back({"Run", "BOOL", 0, ""});
    udts["Valve"].push_back({"Open", "BOOL", 0, ""});
    const std::vector<FlatTag> flat{{"Level", "REAL", 0, "tank level"}, {"Alarms", "BOOL", 8, ""}};
    EXPECT_EQ(build_hmi_tags_db(udts, flat, "HMI_Tags", warnings),
              "DATA_BLOCK \"HMI_Tags\"\n"
              "VERSION : 0.1\n"
              "NON_RETAIN\n"
              "STRUCT\n"
              "   Pump : \"Pump_Type\";\n"
              "   Valve : \"Valve_Type\";\n"
              "   Level : Real;\n"
              "   Alarms : Array[0..7] of Bool;\n"
              "END_STRUCT;\n"
              "\n"
              "BEGIN\n"
              "\n"
              "END_DATA_BLOCK");
    EXPECT_TRUE(warnings.empty());

    const std::string empty = build_hmi_tags_db({}, {}, "Plant DB", warnings);
    EXPECT_NE(empty.find("STRUCT\nEND_STRUCT;"), std::string::npos);
    EXPECT_EQ(empty.rfind("DATA_BLOCK \"Plant DB\"\n", 0), 0u);
    EXPECT_EQ(empty.find("Plant DB", empty.find("Plant DB") + 1), std::string::npos);

    build_hmi_tags_db({}, {{"Mode", "WORD", 0, ""}}, "HMI_Tags", warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Tag 'Mode': type 'WORD' has no known", 0), 0u);
}

TEST(TiaPortalTagDb, ProjectWithoutTagsGivesTheEmptyDataBlock) {
    TempDir dir;
    for (const Json& project : {Json::object(), Json{{"tags", Json::array()}}, Json{{"tags", "not a list"}},
                                Json{{"tags", nullptr}}}) {
        const ExportResult r = export_project(project, (dir / "out").string(), "Plant");
        EXPECT_EQ(r.path, (dir / "out" / "Plant.scl").string());
        EXPECT_EQ(r.warnings, std::vector<std::string>{
                                  "No device-prefixed tag ('Name:Rest') found in this project -- nothing exported."});
        EXPECT_EQ(checked_file(r.path),
                  "DATA_BLOCK \"HMI_Tags\"\nVERSION : 0.1\nNON_RETAIN\nSTRUCT\nEND_STRUCT;\n\nBEGIN\n\n"
                  "END_DATA_BLOCK\n");
    }
}

TEST(TiaPortalTagDb, SimulatorTagsAreExcluded) {
    TempDir dir;
    Json tags = Json::array();
    for (int i = 0; i < 300; ++i) tags.push_back(tag("sim:T" + std::to_string(i)));
    const ExportResult r = export_project(Json{{"tags", tags}}, dir.path().string());
    EXPECT_EQ(r.path, (dir / "HMI_Export.scl").string());
    EXPECT_EQ(r.warnings, (std::vector<std::string>{
                              "No device-prefixed tag ('Name:Rest') found in this project -- nothing exported.",
                              "300 tag(s) outside the unprefixed namespace were excluded from the export."}));
    EXPECT_EQ(checked_file(r.path).find("T0"), std::string::npos);
}

TEST(TiaPortalTagDb, PrefixChoiceAndExcludedCount) {
    TempDir dir;
    const Json project{{"tags", {tag("PLC1:A"), tag("PLC1:B"), tag("PLC2:C"), tag("Loose"), tag("sim:S")}}};
    ExportResult r = export_project(project, dir.path().string());
    EXPECT_EQ(r.warnings, std::vector<std::string>{
                              "3 tag(s) outside the 'PLC1:' namespace were excluded from the export."});
    std::string text = checked_file(r.path);
    EXPECT_NE(text.find("   A : Bool;\n   B : Bool;\n"), std::string::npos);

    r = export_project(project, dir.path().string(), "Loose", std::string());
    EXPECT_EQ(r.warnings, std::vector<std::string>{
                              "4 tag(s) outside the unprefixed namespace were excluded from the export."});
    text = checked_file(r.path);
    EXPECT_NE(text.find("   Loose : Bool;\n"), std::string::npos);
    EXPECT_EQ(text.find("   A : Bool;"), std::string::npos);

    r = export_project(Json{{"tags", {tag("PLC1:A")}}}, dir.path().string(), "Only");
    EXPECT_TRUE(r.warnings.empty());
}

TEST(TiaPortalTagDb, RenamedGroupsAndMembersInTypesAndDataBlock) {
    TempDir dir;
    const Json project{{"tags",
                        {tag("PLC:Date.Hour", "INT", {{"initial_value", "7"}}), tag("PLC:Date.Minute", "INT", {{"array_dim", 3}}), tag("PLC:Date_1", "REAL"), tag("PLC:Motor.Run"),
                         tag("PLC:Motor.In", "BOOL", {{"initial_value", "on"}}), tag("PLC:Level", "REAL"),
                         tag("PLC:FB1", "DINT"), tag("PLC:Alarms", "BOOL", {{"array_dim", "4"}})}}};
    const ExportResult r = export_project(project, (dir / "a" / "b").string(), "Plant", std::nullopt, "Tags");
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{
                  "UDT group 'Date' isn't a legal/available SCL identifier (reserved word or invalid character) -- "
                  "renamed to 'Date_2' throughout the export.",
                  "UDT 'Motor' member 'In' isn't a legal/available SCL identifier -- renamed to 'In_1' throughout "
                  "the export.",
                  "Tag 'FB1' isn't a legal/available SCL identifier -- renamed to 'FB1_1' throughout the export."}));
    EXPECT_EQ(checked_file(r.path),
              "TYPE \"Date_2_Type\"\nVERSION : 0.1\n   STRUCT\n      Hour : Int := 7;\n"
              "      Minute : Array[0..2] of Int;\n   END_STRUCT;\n\nEND_TYPE\n\n"
              "TYPE \"Motor_Type\"\nVERSION : 0.1\n   STRUCT\n      Run : Bool;\n      In_1 : Bool := TRUE;\n"
              "   END_STRUCT;\n\nEND_TYPE\n\n"
              "DATA_BLOCK \"Tags\"\nVERSION : 0.1\nNON_RETAIN\nSTRUCT\n   Date_2 : \"Date_2_Type\";\n"
              "   Motor : \"Motor_Type\";\n   Date_1 : Real;\n   Level : Real;\n   FB1_1 : DInt;\n"
              "   Alarms : Array[0..3] of Bool;\nEND_STRUCT;\n\nBEGIN\n\nEND_DATA_BLOCK\n");
}

TEST(TiaPortalTagDb, ReplacesAnExistingFileWhole) {
    TempDir dir;
    test::write_file(dir / "Plant.scl", std::string(100000, 'x'));
    const ExportResult r = export_project(Json{{"tags", {tag("P:A")}}}, dir.path().string(), "Plant");
    const std::string text = checked_file(r.path);
    EXPECT_EQ(text.find('x'), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "Plant.scl");  // no temporary file left behind
}

TEST(TiaPortalTagDb, AnUnwritableFolderRaisesAndCreatesNothing) {
    TempDir dir;
    test::write_file(dir / "plain", "a regular file");
    EXPECT_ANY_THROW(export_project(Json{{"tags", {tag("P:A")}}}, (dir / "plain" / "out").string(), "Plant"));
    EXPECT_FALSE(std::filesystem::exists(dir / "plain" / "out"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(test::read_file(dir / "plain"), "a regular file");
}

TEST(TiaPortalTagDb, FileBytes) {
    // CR LF for every LF; a carriage return already in a text stays.
    EXPECT_EQ(scl_file_bytes("a\nb\r\nc\n"), "\xEF\xBB\xBF" "a\r\nb\r\r\nc\r\n");
    EXPECT_EQ(scl_file_bytes(""), "\xEF\xBB\xBF");
}

}  // namespace
