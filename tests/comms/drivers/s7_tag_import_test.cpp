/*
 * Feeds CSV text through a temporary file into the S7 tag importer and checks the tags it accepts,
 * the rows it skips and the errors that end an import. A row that cannot be used lands in the
 * report with its line and reason, while a fault of the whole file throws TagImportError. Accepted
 * tags then go through expand_s7_tags, which turns them into JSON with one entry per array
 * element. The fixture's helpers write to one path, so a report must stay valid after the next
 * text has replaced the file.
 */
#include "comms/drivers/s7_tag_parser.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

using namespace velquor;
using velquor::test::TempDir;
using velquor::test::write_file;

namespace {

class S7TagImport : public ::testing::Test {
protected:
    S7CsvReport parse(const std::string& text) {
        write_file(path, text);
        return parse_s7_csv_report(path);
    }
    // Returns a text no import error uses when parsing succeeds, so a comparison fails visibly.
    // Exceptions other than TagImportError pass through and fail the test.
    std::string error_of(const std::string& text) {
        try {
            parse(text);
        } catch (const TagImportError& e) {
            return e.what();
        }
        return "(no error)";
    }
    // Must stay above path, whose initializer uses it: members are initialized in the order they
    // are declared.
    TempDir dir;
    std::filesystem::path path = dir / "tags.csv";
};

std::vector<std::string> imported_addresses(const Json& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) out.push_back(t["name"].get<std::string>() + "@" + t["plc_address"].get<std::string>());
    return out;
}

}  // namespace

// The description holds a comma, so only the comma file has to quote it, and the other two must
// not be split there.
TEST_F(S7TagImport, DelimitersAndHeaderAliasesReadAlike) {
    const S7CsvReport comma = parse(
        "Name,Data Type,Address,Description,Array Dim\n"
        "Speed,real,DB1.0.REAL,\"Line speed, m/s\",1\n"
        "Run,BOOL,DB2.4.BOOL.3,,\n");
    const S7CsvReport semicolon = parse(
        "Tag Name;Type;PLC Address;Comment;Count\n"
        "Speed;real;DB1.0.REAL;Line speed, m/s;1\n"
        "Run;BOOL;DB2.4.BOOL.3;;\n");
    // The file starts with a UTF-8 byte order mark. Left in place, it would become part of
    // "Symbol" and the name column would not be found. There is no count column either, so
    // array_dim falls back to 1.
    const S7CsvReport tab = parse(
        "\xEF\xBB\xBFSymbol\tDataType\tLogical Address\tComment\n"
        "Speed\tREAL\tDB1.0.REAL\tLine speed, m/s\n"
        "Run\tbool\tDB2.4.BOOL.3\t\n");
    for (const S7CsvReport* r : {&comma, &semicolon, &tab}) {
        ASSERT_EQ(r->tags.size(), 2u);
        EXPECT_EQ(r->tags[0].name, "Speed");
        EXPECT_EQ(r->tags[0].data_type, "REAL");
        EXPECT_EQ(r->tags[0].description, "Line speed, m/s");
        EXPECT_EQ(r->tags[1].address, "DB2.4.BOOL.3");
        EXPECT_EQ(r->tags[1].array_dim, 1);
        EXPECT_TRUE(r->skipped.empty());
    }
    // A tag with a count of 1 keeps its plain name, without an [0].
    EXPECT_EQ(expand_s7_tags(comma.tags),
              Json::array({{{"name", "Speed"}, {"data_type", "REAL"}, {"description", "Line speed, m/s"},
                            {"plc_address", "DB1.0.REAL"}, {"array_dim", 1}},
                           {{"name", "Run"}, {"data_type", "BOOL"}, {"description", ""},
                            {"plc_address", "DB2.4.BOOL.3"}, {"array_dim", 1}}}));
    // Symbol after Name: the later column of a key wins.
    const S7CsvReport later = parse("Name,Symbol,Data Type,Address\nx,Motor,INT,DB1.2.INT\n");
    EXPECT_EQ(later.tags.at(0).name, "Motor");
}

TEST_F(S7TagImport, RowsThatCannotBeServedAreSkippedWithTheirLine) {
    const S7CsvReport r = parse(
        "Name,Data Type,Address,Array Dim\n"
        ",INT,DB1.0.INT,\n"
        "W,WORD,DB1.0.INT,\n"
        "E,,DB1.0.INT,\n"
        "\n"
        "M,BOOL,M0.0,\n"
        "Lower,real,db1.0.real,0\n"
        "Bit,REAL,DB1.0.REAL.5,-3\n"
        "X,INT,DB1.0.X,2.5\n"
        "Abc,INT,DB1.2.INT,abc\n"
        "Huge,INT,DB1.2.INT,100000\n");
    std::vector<std::pair<std::int64_t, std::string>> skipped;
    for (const auto& s : r.skipped) skipped.emplace_back(s.line, s.reason);
    EXPECT_EQ(skipped, (std::vector<std::pair<std::int64_t, std::string>>{
                           {2, "missing Name"},
                           {3, "unknown Data Type 'WORD'"},
                           {4, "unknown Data Type ''"},
                           {6, "Address 'M0.0' is not DB<n>.<offset>.TYPE format"},
                           {11, "Array Dim 100000 is too large (at most 65536 elements)"}}));
    // Lower, Bit, X and Abc remain. Their counts 0, -3, 2.5 and abc all fall back to 1, while
    // 100000 drops its row. The address check does not compare its type with the Data Type column,
    // so DB1.0.X passes.
    ASSERT_EQ(r.tags.size(), 4u);
    EXPECT_EQ(r.tags[0].address, "db1.0.real");  // kept as written
    for (const auto& t : r.tags) EXPECT_EQ(t.array_dim, 1) << t.name;
}

// Element i lies at offset + i * size: REAL steps by 4 (0, 4, 8) and INT by 2 (10, 12). BOOL steps
// by a whole byte and keeps its bit, so 4.3 is followed by 5.3. Element 0 keeps the address as
// written; later ones are rebuilt in upper case.
TEST_F(S7TagImport, ArraysStepByTheirElementSize) {
    const S7CsvReport r = parse(
        "Name,Data Type,Address,Array Dim\n"
        "Speed,REAL,DB1.0.REAL,3\n"
        "Flags,BOOL,DB2.4.BOOL.3,3\n"
        "Count,INT,db1.10.int,2\n"
        "Wide,LREAL,DB3.0.LREAL,3\n"
        "Big,DINT,DB4.100.DINT,2\n");
    const Json tags = expand_s7_tags(r.tags);
    EXPECT_EQ(imported_addresses(tags),
              (std::vector<std::string>{"Speed[0]@DB1.0.REAL", "Speed[1]@DB1.4.REAL", "Speed[2]@DB1.8.REAL",
                                        "Flags[0]@DB2.4.BOOL.3", "Flags[1]@DB2.5.BOOL.3", "Flags[2]@DB2.6.BOOL.3",
                                        "Count[0]@db1.10.int", "Count[1]@db1.12.INT",
                                        // an LREAL is 8 bytes: elements must not overlap
                                        "Wide[0]@DB3.0.LREAL", "Wide[1]@DB3.8.LREAL", "Wide[2]@DB3.16.LREAL",
                                        "Big[0]@DB4.100.DINT", "Big[1]@DB4.104.DINT"}));
    // The first element carries the count of the whole array; index 6 is Count[0].
    EXPECT_EQ(tags[0]["array_dim"], 3);
    EXPECT_EQ(tags[6]["array_dim"], 2);
}

TEST_F(S7TagImport, FileLevelErrors) {
    EXPECT_EQ(error_of(""), "File is empty.");
    EXPECT_EQ(error_of("\xEF\xBB\xBF"), "File is empty.");
    EXPECT_EQ(error_of("Name,Data_Type,Address\nA,INT,DB1.0.INT\n"),
              "CSV must have Name, Data Type, and Address columns (header aliases like 'Tag Name', 'Type', 'PLC "
              "Address' are accepted). Missing: data_type");
    EXPECT_EQ(error_of("\nName,Data Type,Address\n").substr(0, 40), "CSV must have Name, Data Type, and Addre");
    EXPECT_NE(error_of("\nName,Data Type,Address\n").find("Missing: name, data_type, address"), std::string::npos);
    EXPECT_EQ(error_of("Name,Data Type,Address\nOk,INT,DB1.0.INT\nCaf\xE9,INT,DB1.2.INT\n"),
              "The file is not UTF-8 text: line 3 has the byte 0xE9 that does not decode (save the file as UTF-8)");
    // A header without rows is no error, just an empty report.
    const S7CsvReport none = parse("Name,Data Type,Address\n");
    EXPECT_TRUE(none.tags.empty());
    EXPECT_TRUE(none.skipped.empty());
}

TEST_F(S7TagImport, ImportFilesAreBounded) {
    {
        std::ofstream out(path, std::ios::binary);
        out << "Name,Data Type,Address\n";
    }
    // Grows the file to one byte past the limit without writing the data. The stream was closed by
    // its block before this, so its buffered header cannot land later.
    std::filesystem::resize_file(path, MAX_IMPORT_FILE_BYTES + 1);
    try {
        parse_s7_csv_report(path);
        FAIL() << "a file past the limit was read";
    } catch (const TagImportError& e) {
        EXPECT_STREQ(e.what(), "'tags.csv' is too large to import (more than 32 MB)");
    }
}
