/*
 * Runs GX Works3 label XML and CSV tag tables through parse_gxworks3_xml and parse_melsec_csv and
 * checks the tags they yield. A label or row that cannot be used ends up in the result's skipped
 * list with a reason while the rest is still imported; a file that cannot be read as a whole
 * throws TagImportError. The helpers flatten a result into ordered pairs, or an exception into its
 * text, so that lists and messages are compared whole. Tests that need input of their own write it
 * to a TempDir and share nothing but the constant sample path, so they can run in any order.
 */
#include "comms/drivers/mitsubishi_tag_parser.h"

#include <gtest/gtest.h>

#include "support/plc_exports.h"
#include "support/temp_dir.h"

using namespace velquor;
using velquor::test::TempDir;
using velquor::test::utf16;
using velquor::test::write_file;

namespace {

const std::filesystem::path SAMPLE =
    std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests/comms/samples/gxworks3_global_labels_fx5.xml";

// name -> plc_address of every imported tag, in order.
std::vector<std::pair<std::string, std::string>> addresses(const MelsecLabelImport& r) {
    // A vector of pairs, not a map, so a tag that is reordered or delivered twice makes the
    // comparison fail.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : r.tags) out.emplace_back(t["name"].get<std::string>(), t["plc_address"].get<std::string>());
    return out;
}

// Pairs where an entry was skipped with why. The location is a variant, so location_text() gives
// one form for both sources: the label's name for XML ("?" when it has none), the row number for
// CSV.
std::vector<std::pair<std::string, std::string>> skips(const MelsecLabelImport& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : r.skipped) out.emplace_back(s.location_text(), s.reason);
    return out;
}

// The text returned declares UTF-16 but is not yet encoded so. Callers pass it through utf16(), or
// change the declaration, before writing it; written as it stands, it is refused for the mismatch.
std::string labels(const std::string& variables, const std::string& plc_type = "R04CPU") {
    return velquor::test::gx_works3_labels(plc_type, variables, "UTF-16");
}

// Catches TagImportError alone: an exception of another type escapes and fails the test. When
// nothing is thrown, the placeholder text differs from every expected message, so the comparison
// fails visibly.
std::string import_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const TagImportError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(MitsubishiTagImport, GxWorks3ExportOfAnFx5) {
    const MelsecLabelImport r = parse_gxworks3_xml(SAMPLE);
    EXPECT_EQ(r.plc_type, "FX5U");
    // X numbers count in octal on an FX5, so element 8 of Lamps is X10 and element 9 is X11.
    // Elements advance by their size in words: a REAL takes two (D300, D302, D304), and STRING[10]
    // takes six (D0, D6, D12), five for the characters and one more. The index in the name follows
    // the declared lower bound, hence Temp starts at 1.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"StartButton", "X7"},
        {"Lamps[0]", "X0"}, {"Lamps[1]", "X1"}, {"Lamps[2]", "X2"}, {"Lamps[3]", "X3"}, {"Lamps[4]", "X4"},
        {"Lamps[5]", "X5"}, {"Lamps[6]", "X6"}, {"Lamps[7]", "X7"}, {"Lamps[8]", "X10"}, {"Lamps[9]", "X11"},
        {"Speed", "D100"},
        {"Total", "D200:DINT"},
        {"Temp[1]", "D300:REAL"}, {"Temp[2]", "D302:REAL"}, {"Temp[3]", "D304:REAL"},
        {"Recipe", "D400:STRING[20]"},
        {"Names[0]", "D0:STRING[10]"}, {"Names[1]", "D6:STRING[10]"}, {"Names[2]", "D12:STRING[10]"},
        {"Flag", "D700.3"},
        {"Caf\xC3\xA9", "D800"},
        {"Counter", "D900:DINT"},
    };
    EXPECT_EQ(addresses(r), expected);
    EXPECT_EQ(r.tags[0], Json({{"name", "StartButton"}, {"data_type", "BOOL"}, {"description", "Start push button"},
                               {"plc_address", "X7"}, {"array_dim", 1}}));
    // Each element carries the length of the whole array, here the 10 of Lamps; a plain tag has 1.
    EXPECT_EQ(r.tags[1]["array_dim"], 10);
    EXPECT_EQ(r.tags[11]["data_type"], "INT");
    EXPECT_EQ(r.tags[12]["data_type"], "DINT");
    // The string's length is not part of data_type; it is found only in the address, as in
    // D400:STRING[20].
    EXPECT_EQ(r.tags[16]["data_type"], "STRING");
    EXPECT_EQ(r.tags[21]["description"], "Temp\xC3\xA9rature sortie");
    const std::vector<std::pair<std::string, std::string>> skipped = {
        {"Unassigned", "no device assigned in GX Works3 (set the label's Assign (Device/Label) column, e.g. D100)"},
        {"Station", "structures / FB instances are not supported"},
        {"BadX", "'X8': X device numbers are octal"},
        {"Wide", "data type 'WSTRING' not supported (use BOOL/INT/WORD/DINT/DWORD/REAL/LREAL/STRING)"},
        {"Grid", "only 1-dimensional arrays of elementary types are supported"},
        {"?", "missing name or type"},
    };
    EXPECT_EQ(skips(r), skipped);

    // Forced hexadecimal numbering on the same file.
    const MelsecLabelImport hex = parse_gxworks3_xml(SAMPLE, false);
    // Passing false overrides the numbering that the PLC type would select, but the type read from
    // the file is still reported.
    EXPECT_EQ(hex.plc_type, "FX5U");
    // The same Lamps[9] that was X11 in octal: X0 plus 9 is X9 when the digits are hexadecimal.
    EXPECT_EQ(hex.tags[10]["plc_address"], "X9");
    EXPECT_EQ(skips(hex).size(), 5u);  // X8 is a fine hexadecimal number
}

TEST(MitsubishiTagImport, LabelTypesAndDevicesThatDoNotFit) {
    TempDir dir;
    const auto path = dir / "labels.xml";
    // One label per rule, each named by a letter so that the two lists below can be matched
    // against it. G, whose lower bound 3 lies above its upper bound 1, has no elements and appears
    // in neither list.
    write_file(path, utf16(labels(
        "<variable name=\"A\" address=\"D100\"><type><BOOL/></type></variable>"
        "<variable name=\"B\" address=\"M0\"><type><INT/></type></variable>"
        "<variable name=\"C\" address=\"D100.3\"><type><WORD/></type></variable>"
        "<variable name=\"D\" address=\"D10\"><type><string length=\"300\"/></type></variable>"
        "<variable name=\"E\" address=\"D20\"><type><string/></type></variable>"
        "<variable name=\"F\" address=\"D30\"><type><array><dimension lower=\"2\" upper=\"2\"/><baseType><TIME/></baseType></array></type></variable>"
        "<variable name=\"G\" address=\"D40\"><type><array><dimension lower=\"3\" upper=\"1\"/><baseType><INT/></baseType></array></type></variable>"
        "<variable name=\"H\" address=\"%IX1.5\"><type><BOOL/></type></variable>"
        "<variable name=\"I\" address=\"gv:8c00\"><type><BOOL/></type></variable>"
        "<variable name=\"J\" address=\"D1\"><type><LWORD/></type></variable>"
        "<variable name=\"K\" address=\"D2\"><type><SINT/></type></variable>"
        "<variable name=\"L\" address=\"D100.3\"><type><array><dimension upper=\"2\"/><baseType><BOOL/></baseType></array></type></variable>"
        "<variable name=\"M\" address=\"D50\"><type><array><dimension upper=\"99999999\"/><baseType><INT/></baseType></array></type></variable>"), false));
    const MelsecLabelImport r = parse_gxworks3_xml(path);
    EXPECT_EQ(r.plc_type, "R04CPU");
    // C is a WORD, so the bit suffix of D100.3 is dropped. E gives no length and gets 32. F is a
    // TIME, read as DINT. L has no lower bound and starts at 0; its elements keep bit 3 and step
    // through the words D100, D101 and D102.
    EXPECT_EQ(addresses(r), (std::vector<std::pair<std::string, std::string>>{{"C", "D100"},
                                                                            {"E", "D20:STRING[32]"},
                                                                            {"F", "D30:DINT"},
                                                                            {"L[0]", "D100.3"},
                                                                            {"L[1]", "D101.3"},
                                                                            {"L[2]", "D102.3"}}));
    EXPECT_EQ(r.tags[2]["array_dim"], 1);  // equal bounds: one plain tag
    EXPECT_EQ(skips(r), (std::vector<std::pair<std::string, std::string>>{
                            {"A", "BOOL label on word device 'D100' -- use a bit device (M, X, Y\u2026) or D100.0"},
                            {"B", "INT label on bit device 'M0' is not supported -- use a word device (D, W, R\u2026)"},
                            {"D", "STRING length 300 out of range (1-255)"},
                            {"H", "no device assigned in GX Works3 (set the label's Assign (Device/Label) column, e.g. D100)"},
                            {"I", "no device assigned in GX Works3 (set the label's Assign (Device/Label) column, e.g. D100)"},
                            {"J", "data type 'LWORD' not supported (use BOOL/INT/WORD/DINT/DWORD/REAL/LREAL/STRING)"},
                            {"K", "data type 'SINT' not supported (use BOOL/INT/WORD/DINT/DWORD/REAL/LREAL/STRING)"},
                            {"M", "array of 100000000 elements is too large (at most 65536)"}}));
}

TEST(MitsubishiTagImport, Utf16BigEndianAndUtf8ReadAlike) {
    TempDir dir;
    // The address names only the place, D300; the REAL suffix comes from the label's type.
    const std::string doc = labels("<variable name=\"V\" address=\"%MD0.300\"><type><REAL/></type></variable>");
    write_file(dir / "be.xml", utf16(doc, true));
    std::string utf8_doc = doc;
    // Keeps the declaration in step with the bytes, since a UTF-8 file that declares UTF-16 is
    // refused. Both names are six characters long or fewer, and replace() would throw if the
    // declaration were not found.
    utf8_doc.replace(utf8_doc.find("UTF-16"), 6, "UTF-8");
    write_file(dir / "u8.xml", utf8_doc);
    for (const char* name : {"be.xml", "u8.xml"}) {
        const auto r = parse_gxworks3_xml(dir / name);
        EXPECT_EQ(addresses(r), (std::vector<std::pair<std::string, std::string>>{{"V", "D300:REAL"}})) << name;
    }
}

TEST(MitsubishiTagImport, XmlThatIsNotALabelExportIsRefused) {
    TempDir dir;
    // The PLCopen namespace is right here, but there is no globalVars element in it.
    write_file(dir / "plain.xml", "<project xmlns=\"http://www.plcopen.org/xml/tc6_0201\"><types/></project>");
    EXPECT_EQ(import_error([&] { parse_gxworks3_xml(dir / "plain.xml"); }),
              "Not a GX Works3 global label export (no <globalVars> found).");
    // A globalVars of another namespace is not the PLCopen one.
    write_file(dir / "other.xml", "<project><instances><globalVars/></instances></project>");
    EXPECT_EQ(import_error([&] { parse_gxworks3_xml(dir / "other.xml"); }),
              "Not a GX Works3 global label export (no <globalVars> found).");
    write_file(dir / "empty.xml", utf16(labels(""), false));
    // An export without labels is still a valid export: it yields an empty list, not an error.
    EXPECT_TRUE(parse_gxworks3_xml(dir / "empty.xml").tags.empty());

    write_file(dir / "broken.xml", "<?xml version=\"1.0\"?>\n<project>\n<globalVars>\n</project>\n");
    EXPECT_EQ(import_error([&] { parse_gxworks3_xml(dir / "broken.xml"); }).rfind("The XML file is not well-formed: line 4: ", 0),
              0u);
    // Entities are never expanded: a document type is refused outright.
    const std::string body = labels("").substr(labels("").find('\n') + 1);
    write_file(dir / "dtd.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE project [<!ENTITY big \"xxxxxxxx\">]>\n" + body);
    EXPECT_EQ(import_error([&] { parse_gxworks3_xml(dir / "dtd.xml"); }),
              "The XML file has a document type declaration (line 2); label exports have none, and it is not read");
    write_file(dir / "bound.xml", utf16(labels("\n<variable name=\"A\" address=\"D0\"><type><array>\n<dimension lower=\"x\" "
                                               "upper=\"2\"/><baseType><INT/></baseType></array></type></variable>"),
                                        false));
    write_file(dir / "liar.xml", labels(""));
    EXPECT_EQ(import_error([&] { parse_gxworks3_xml(dir / "liar.xml"); }),
              "The XML file declares the encoding 'utf-16' (line 1) but its bytes are not UTF-16");
    EXPECT_EQ(import_error([&] { parse_gxworks3_xml(dir / "bound.xml"); }),
              "Label 'A' (line 7): array bound lower=\"x\" is not an integer: invalid literal for int() with base 10: 'x'");
    // The content is plain ASCII, so the refusal rests on the declared name alone, which the
    // message gives in lower case.
    write_file(dir / "latin1.xml", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><project/>");
    EXPECT_EQ(import_error([&] { parse_gxworks3_xml(dir / "latin1.xml"); }),
              "The XML file declares the encoding 'shift_jis' (line 1); only UTF-8 and UTF-16 files are read");
    EXPECT_EQ(import_error([&] { parse_gxworks3_xml(dir / "missing.xml"); }).rfind("Cannot open '", 0), 0u);
}

TEST(MitsubishiTagImport, IecAddresses) {
    // With two numbers the first must be 0 and the second is the device number, so %MW0.100 is
    // D100; a single number is the device number itself, so %MW100 is D100 too. Letter case does
    // not matter.
    const std::pair<const char*, const char*> cases[] = {{"%IX0.5", "X5"},   {"%QX0.7", "Y7"},   {"%MX0.20", "M20"},
                                                         {"%MW0.100", "D100"}, {"%MW100", "D100"}, {"%MD0.300", "D300"},
                                                         {"%IX0", "X0"},     {"%ix0.5", "X5"}};
    for (const auto& [iec, device] : cases) EXPECT_EQ(_iec_to_device(iec), std::optional<std::string>(device)) << iec;
    // In turn: a first number other than 0, a byte size, no number, a plain device name, and one
    // number too many.
    for (const char* bad : {"%IX1.5", "%MB10", "%IW", "D100", "%QX0.7.1"}) EXPECT_FALSE(_iec_to_device(bad)) << bad;
    EXPECT_TRUE(is_fx5("fx5u"));
    EXPECT_FALSE(is_fx5(""));
    EXPECT_FALSE(is_fx5("R04CPU"));
}

TEST(MitsubishiTagImport, CsvTables) {
    TempDir dir;
    const auto path = dir / "tags.csv";
    // Starts with a UTF-8 byte order mark, which must not become part of the first column's name.
    // Semicolons separate the fields, where later tables use commas and tabs with no argument to
    // say so.
    write_file(path,
               "\xEF\xBB\xBFLabel Name;Data Type;Assign (Device/Label);Comment;Array Dim\r\n"
               "Speed;WORD;%MW0.100;Line speed;\r\n"
               "Name;STRING;D100:STRING[10];Keeps its length;\r\n"
               "Code;STRING(20);D200:STRING[10];The type's length first;\r\n"
               "Short;STRING(0);D300;Default length;\r\n"
               ";;;;\r\n"
               ";INT;D1;no name;\r\n"
               "Lamps;BOOL;X0;;4\r\n"
               "Too;STRING;D100:STRING[300];;\r\n"
               "Bad;INT;D1;;abc\r\n"
               "Neg;INT;D2;;-3\r\n");
    const MelsecLabelImport r = parse_melsec_csv(path, true);
    EXPECT_EQ(r.plc_type, "");
    // A length in the type beats one in the address, so Code gets 20, not 10; Name has none in its
    // type and keeps the address's 10; a length of 0 falls back to 32. An array size of abc or -3
    // counts as no array, giving one tag without an index.
    EXPECT_EQ(addresses(r), (std::vector<std::pair<std::string, std::string>>{
                                {"Speed", "D100"},
                                {"Name", "D100:STRING[10]"},
                                {"Code", "D200:STRING[20]"},
                                {"Short", "D300:STRING[32]"},
                                {"Lamps[0]", "X0"},
                                {"Lamps[1]", "X1"},
                                {"Lamps[2]", "X2"},
                                {"Lamps[3]", "X3"},
                                {"Bad", "D1"},
                                {"Neg", "D2"}}));
    EXPECT_EQ(r.tags[0]["description"], "Line speed");
    // Rows are numbered as lines of the file with the header as 1. The blank row 6 is passed over
    // without an entry but still counted, so the nameless row is 7.
    EXPECT_EQ(skips(r), (std::vector<std::pair<std::string, std::string>>{
                            {"7", "missing Name"}, {"9", "'D100:STRING[300]': STRING length must be 1-255"}}));
    EXPECT_EQ(std::get<std::int64_t>(r.skipped[0].location), 7);

    write_file(path, "Name,Type\nA,INT\n");
    // Type is accepted for Data Type, so address is the one column named as missing.
    EXPECT_EQ(import_error([&] { parse_melsec_csv(path); }),
              "CSV must have Name, Data Type and Address columns. Missing: address");
    write_file(path, "");
    EXPECT_EQ(import_error([&] { parse_melsec_csv(path); }), "File is empty.");
    // The first column of a key wins; a Length column is the element count.
    write_file(path, "Name\tTag\tType\tDevice\tLength\nFirst\tSecond\tDINT\tD10\t2\n");
    // Both Name and Tag can supply the name, and First comes from the earlier column. A DINT takes
    // two words, so the second element is at D12.
    EXPECT_EQ(addresses(parse_melsec_csv(path)),
              (std::vector<std::pair<std::string, std::string>>{{"First[0]", "D10:DINT"}, {"First[1]", "D12:DINT"}}));
}
