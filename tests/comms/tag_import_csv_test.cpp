/*
 * Checks the steps that a CSV tag import builds on: splitting text into records with their line
 * numbers, finding the delimiter and quote from the text itself, and refusing bytes that are not
 * UTF-8 with a message that names the line.
 */
#include "comms/tag_import_io.h"

#include <gtest/gtest.h>

using namespace velquor;

namespace {

std::vector<std::vector<std::string>> cells(const std::vector<CsvRecord>& records) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : records) out.push_back(r.cells);
    return out;
}

}  // namespace

TEST(TagImportCsv, RecordsFollowPythonsCsvReader) {
    const std::string text = "a,\"b,1\",c\r\n\r\n\"multi\nline\",\"say \"\"hi\"\"\",x\"y\rlast,";
    const auto records = parse_csv_records(text, CsvDialect{});
    EXPECT_EQ(cells(records), (std::vector<std::vector<std::string>>{
                                  {"a", "b,1", "c"}, {}, {"multi\nline", "say \"hi\"", "x\"y"}, {"last", ""}}));
    // The physical line each record starts on.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].line, 3);
    EXPECT_EQ(records[3].line, 5);
}

TEST(TagImportCsv, DialectIsTheDelimiterTheLinesUseConsistently) {
    // The comma occurs on one line only, while each line has two semicolons.
    EXPECT_EQ(sniff_csv_dialect("Name;Type;Address\nA;INT;D1\nB;REAL;D2, a comma\n").delimiter, ';');
    EXPECT_EQ(sniff_csv_dialect("Name\tType\nA\tINT\n").delimiter, '\t');
    EXPECT_EQ(sniff_csv_dialect("Name,Type\nA,INT\n").delimiter, ',');
    // Nothing to decide from: comma and double quote.
    const CsvDialect none = sniff_csv_dialect("Name\nA\n");
    EXPECT_EQ(none.delimiter, ',');
    EXPECT_EQ(none.quote, '"');
    EXPECT_EQ(sniff_csv_dialect("'Name';'Type'\n'A';'INT'\n").quote, '\'');
    // Only the first 4096 characters count; the cut line at their end does not.
    std::string big = "Name;Type\n";
    while (big.size() < 5000) big += "Tag;INT\n";
    // Starts at character 5002 (10 + 624 * 8), beyond the part that counts.
    big += "a,b,c,d\n";
    EXPECT_EQ(sniff_csv_dialect(big).delimiter, ';');
}

TEST(TagImportCsv, Utf8ErrorsNameTheLine) {
    EXPECT_NO_THROW(require_utf8("caf\xC3\xA9\n\xE2\x82\xAC"));
    try {
        require_utf8("ok\nok\r\nbad \xC3(\n");
        FAIL();
    } catch (const TagImportError& e) {
        // C3 opens a two-byte sequence and the bracket cannot continue it, so the opening byte is
        // the one named. CRLF counts as one line end.
        EXPECT_STREQ(e.what(), "The file is not UTF-8 text: line 3 has the byte 0xC3 that does not decode (save the file as UTF-8)");
    }
    EXPECT_THROW(require_utf8("\xED\xA0\x80"), TagImportError);  // an encoded surrogate
    EXPECT_THROW(require_utf8("\xC0\xAF"), TagImportError);      // an overlong form
}
