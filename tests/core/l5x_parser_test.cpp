// The L5X tag reader on small exports written from the Studio 5000 format: a plant export with a
// byte-order mark and CR LF line ends against its checked-in golden list, a chain of user types
// deeper than expansion goes, a Latin-1 export, and files that are no XML or cannot be read.
#include "core/l5x_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/outside_file.h"
#include "support/bounded_run.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

const std::filesystem::path DATA = std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests/comms/data";

std::string bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<L5XTag> tags_of(const nlohmann::json& list) {
    std::vector<L5XTag> out;
    for (const auto& t : list) out.push_back(L5XTag{t["name"], t["data_type"], "", t["dimensions"]});
    return out;
}

std::vector<std::string> names(const std::vector<L5XTag>& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) out.push_back(t.name);
    return out;
}

}  // namespace

TEST(L5xParser, PlantExportGivesItsGoldenListAndCategories) {
    const auto golden = nlohmann::json::parse(bytes_of(DATA / "plant.L5X.golden.json"));
    const L5XTagDB db = parse_l5x_full(DATA / "plant.L5X");
    EXPECT_EQ(names(db.all), names(tags_of(golden["all"])));
    EXPECT_EQ(db.all, tags_of(golden["all"]));
    EXPECT_EQ(db.inputs, tags_of(golden["inputs"]));
    EXPECT_EQ(db.outputs, tags_of(golden["outputs"]));
    EXPECT_EQ(db.analog, tags_of(golden["analog"]));
    EXPECT_EQ(db.internal, tags_of(golden["internal"]));
    EXPECT_EQ(parse_l5x(DATA / "plant.L5X"), db.all);
}

TEST(L5xParser, WithoutByteOrderMarkOrCrLineEndsTheExportReadsTheSame) {
    std::string text = bytes_of(DATA / "plant.L5X");
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    text.erase(0, 3);
    std::string lf;
    for (char c : text)
        if (c != '\r') lf += c;
    test::TempDir dir;
    const auto path = dir.path() / "plain.L5X";
    std::ofstream(path, std::ios::binary) << lf;
    EXPECT_EQ(parse_l5x(path), parse_l5x(DATA / "plant.L5X"));
}

TEST(L5xParser, ExpansionStopsNineMemberLevelsBelowTheTag) {
    const auto tags = parse_l5x(DATA / "deep_udt.L5X");
    std::string nine = "Deep";
    for (int i = 0; i < 9; ++i) nine += ".m";
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0], (L5XTag{nine, "L9", "", ""})) << "the ninth level is a leaf named by its type";
    EXPECT_EQ(tags[1], (L5XTag{"Shallow.m.m.leaf", "DINT", "", ""}));
}

TEST(L5xParser, TheDeclaredEncodingIsHonoured) {
    const auto tags = parse_l5x(DATA / "latin1.L5X");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].name, "Caf\xC3\xA9");
}

TEST(L5xParser, MalformedXmlIsAnInvalidL5XWithItsLineAndColumn) {
    struct Case {
        std::string text;
        std::string starts, position;
    };
    const std::vector<Case> cases = {
        {"<Controller>\r\n<Tags>\r\n  </Controller>", "Invalid L5X file: ", ": line 3, column "},
        {"\xEF\xBB\xBF<A>\n<B x=\"1></B>", "Invalid L5X file: ", ": line 2, column "},
        {"not xml at all", "Invalid L5X file: ", ": line 1, column "},
        {"", "Invalid L5X file: ", ": line 1, column 1"},
    };
    for (const Case& c : cases) {
        try {
            parse_l5x_text(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const InvalidL5XError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(c.starts, 0), 0u) << what;
            EXPECT_NE(what.find(c.position), std::string::npos) << what;
        }
    }
    // The name of the closing tag that does not match stands on line 3, after two blanks and "</".
    try {
        parse_l5x_text("<Controller>\r\n<Tags>\r\n  </Controller>");
    } catch (const InvalidL5XError& e) {
        EXPECT_NE(std::string(e.what()).find("line 3, column 5"), std::string::npos) << e.what();
    }
}

TEST(L5xParser, AFileThatCannotBeReadKeepsItsOwnErrorKind) {
    test::TempDir dir;
    const auto missing = dir.path() / "missing.L5X";
    EXPECT_THROW(parse_l5x(missing), OutsideFileError);
    EXPECT_THROW(parse_l5x(dir.path()), OutsideFileError) << "a folder";
    const auto big = dir.path() / "big.L5X";
    std::ofstream(big) << "<a/>";
    std::filesystem::resize_file(big, MAX_IMPORT_FILE_BYTES + 1);
    try {
        parse_l5x(big);
        ADD_FAILURE() << "read a file over the cap";
    } catch (const OutsideFileError& e) {
        EXPECT_EQ(e.kind(), OutsideFileError::Kind::TooLarge);
    }
}

TEST(L5xParser, ADocumentTypeAndItsEntitiesAreNeverFollowed) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE RSLogix5000Content [\n"
        "  <!ENTITY inner \"Expanded\">\n"
        "  <!ENTITY outer SYSTEM \"file:///etc/hostname\">\n"
        "]>\n"
        "<RSLogix5000Content><Controller><Tags>\n"
        "<Tag Name=\"&inner;\" DataType=\"DINT\"/>\n"
        "<Tag Name=\"A&amp;B\" DataType=\"&outer;\"/>\n"
        "</Tags></Controller></RSLogix5000Content>\n";
    const auto tags = parse_l5x_text(text).all;
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "&inner;");
    EXPECT_EQ(tags[0].data_type, "DINT");
    EXPECT_EQ(tags[1].name, "A&B") << "XML's own entities still read";
    EXPECT_EQ(tags[1].data_type, "&outer;");
    // The import says that a reference was taken as a name; a name of XML's own entities is no note.
    EXPECT_EQ(parse_l5x_text(text).notes,
              std::vector<std::string>{"Tag \"&inner;\" (line 7): its name holds an entity reference, which is not "
                                       "expanded; the name is taken as written"});
}

// Two types that hold each other nest without end: expansion stops at its depth and the import
// says so, once per tag; a tag of a shallow type gets no note. Past the most notes, one line
// counts the rest.
TEST(L5xParser, ATypeNestingCutAtTheDepthLimitIsNoted) {
    std::string text =
        "<?xml version=\"1.0\"?>\n<RSLogix5000Content><Controller><DataTypes>\n"
        "<DataType Name=\"A\"><Members><Member Name=\"b\" DataType=\"B\"/></Members></DataType>\n"
        "<DataType Name=\"B\"><Members><Member Name=\"a\" DataType=\"A\"/><Member Name=\"v\" DataType=\"DINT\"/></Members></DataType>\n"
        "<DataType Name=\"Flat\"><Members><Member Name=\"v\" DataType=\"DINT\"/></Members></DataType>\n"
        "</DataTypes><Tags>\n<Tag Name=\"Loop\" DataType=\"A\"/>\n<Tag Name=\"Plain\" DataType=\"Flat\"/>\n";
    const std::string end = "</Tags></Controller></RSLogix5000Content>\n";
    const L5XTagDB db = parse_l5x_text(text + end);
    std::string deepest = "Loop";
    for (int i = 0; i <= L5X_MAX_EXPANSION_DEPTH; ++i) deepest += i % 2 == 0 ? ".b" : ".a";
    const std::vector<std::string> all = names(db.all);
    EXPECT_NE(std::find(all.begin(), all.end(), deepest), all.end()) << "cut where expansion stops";
    ASSERT_EQ(db.notes.size(), 1u);
    EXPECT_EQ(db.notes[0], "Tag \"Loop\" (line 7) of type \"A\": type \"B\" holds itself (directly or through another "
                           "type), so its members are expanded 8 levels deep; below that each member is one entry of its type");
    for (std::size_t i = 0; i < L5X_MAX_NOTES + 5; ++i) text += "<Tag Name=\"L" + std::to_string(i) + "\" DataType=\"B\"/>\n";
    const auto many = parse_l5x_text(text + end).notes;
    ASSERT_EQ(many.size(), L5X_MAX_NOTES + 1);
    EXPECT_EQ(many.back(), "... and 6 more notes");
}

// Each note says what happened: a chain of distinct types deeper than the limit holds no cycle, and
// an entity reference in a member's name is noted as one in a tag's name is.
TEST(L5xParser, NotesTellADeepChainFromACycleAndNoteEntityReferencesInMemberNames) {
    std::string chain = "<?xml version=\"1.0\"?>\n<RSLogix5000Content><Controller><DataTypes>\n";
    for (int i = 0; i < 40; ++i)
        chain += "<DataType Name=\"T" + std::to_string(i) + "\"><Members><Member Name=\"m\" DataType=\"" +
                 (i < 39 ? "T" + std::to_string(i + 1) : std::string("DINT")) + "\"/></Members></DataType>\n";
    chain += "</DataTypes><Tags>\n<Tag Name=\"Deep\" DataType=\"T0\"/>\n</Tags></Controller></RSLogix5000Content>\n";
    EXPECT_EQ(parse_l5x_text(chain).notes,
              std::vector<std::string>{"Tag \"Deep\" (line 44) of type \"T0\": its types nest deeper than the 8 levels the "
                                       "import expands (no type holds itself); below that depth each member is one "
                                       "entry of its type"});

    const std::string member =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE RSLogix5000Content [ <!ENTITY j \"J\"> ]>\n"
        "<RSLogix5000Content><Controller><DataTypes>\n"
        "<DataType Name=\"U\"><Members><Member Name=\"&j;\" DataType=\"DINT\"/><Member Name=\"a&amp;b\" "
        "DataType=\"DINT\"/></Members></DataType>\n"
        "</DataTypes><Tags>\n<Tag Name=\"t\" DataType=\"U\"/>\n<Tag Name=\"&k;\" DataType=\"U\"/>\n"
        "</Tags></Controller></RSLogix5000Content>\n";
    const L5XTagDB db = parse_l5x_text(member);
    EXPECT_EQ(names(db.all), (std::vector<std::string>{"&k;.&j;", "&k;.a&b", "t.&j;", "t.a&b"}));
    EXPECT_EQ(db.notes,
              (std::vector<std::string>{
                  "Tag \"t\" (line 6): its member \"t.&j;\" holds an entity reference in its name, which is not "
                  "expanded; the name is taken as written",
                  "Tag \"&k;\" (line 7): its name holds an entity reference, which is not expanded; the name is "
                  "taken as written",
                  "Tag \"&k;\" (line 7): its member \"&k;.&j;\" holds an entity reference in its name, which is not "
                  "expanded; the name is taken as written"}));
}

TEST(L5xParser, AWellFormedFileWithoutTagsGivesEmptyLists) {
    const L5XTagDB db = parse_l5x_text("<RSLogix5000Content><Controller><DataTypes/></Controller></RSLogix5000Content>");
    EXPECT_TRUE(db.all.empty());
    EXPECT_TRUE(db.internal.empty());
}

}  // namespace velquor

namespace velquor {
namespace {

// `levels` user types of `width` members each, every one holding the next; one tag of the outer.
// Member names are "M<n>", padded with "x" to `name_length` characters when that is longer.
std::string nested_types(int levels, int width, std::size_t name_length = 0) {
    std::string xml = "<RSLogix5000Content><Controller><DataTypes>\n";
    for (int l = 0; l < levels; ++l) {
        xml += "<DataType Name=\"T" + std::to_string(l) + "\"><Members>";
        for (int m = 0; m < width; ++m)
            xml += "<Member Name=\"M" + std::to_string(m) + std::string(name_length > 8 ? name_length - 8 : 0, 'x') +
                   "\" DataType=\"" +
                   (l + 1 < levels ? "T" + std::to_string(l + 1) : std::string("DINT")) + "\"/>";
        xml += "</Members></DataType>\n";
    }
    xml += "</DataTypes><Tags>\n<Tag Name=\"Small\" DataType=\"T" + std::to_string(levels - 1) + "\"/>\n";
    xml += "<Tag Name=\"Outer\" DataType=\"T0\"/>\n</Tags></Controller></RSLogix5000Content>";
    return xml;
}

}  // namespace

TEST(L5xParser, ATagThatExpandsPastTheCapIsRefusedByNameAndCountWithinBounds) {
    // Seven nested types of ten members: ten million entries from one tag of a 3 KB file.
    const std::string xml = nested_types(7, 10);
    ASSERT_LT(xml.size(), 4096u);
    const test::BoundedResult r = test::run_bounded([&] {
        parse_l5x_text(xml);
        return std::string("accepted");
    });
    ASSERT_TRUE(r.finished) << r.failure;
    EXPECT_EQ(r.text, "threw: Invalid L5X file: tag \"Outer\" (line 11) of type \"T0\" would bring the file's tags to "
                      "more than 1000000 entries; at most 1000000 are read");
    // Fewer entries with long member names would take gigabytes of names.
    const std::string long_names = nested_types(3, 60, 300);
    ASSERT_LT(long_names.size(), 100u * 1024);
    const test::BoundedResult names = test::run_bounded([&] {
        parse_l5x_text(long_names);
        return std::string("accepted");
    });
    ASSERT_TRUE(names.finished) << names.failure;
    EXPECT_EQ(names.text, "threw: Invalid L5X file: tag \"Outer\" (line 7) of type \"T0\" would bring the file's tags to "
                          "names of more than 64 MB; at most 64 MB are read");
    // Just under the count cap a file of a few KB would still take hundreds of MB: what it may
    // take is bound to its size.
    const std::string just_under = nested_types(3, 99);
    ASSERT_LT(just_under.size(), 16u * 1024);
    const test::BoundedResult under = test::run_bounded(
        [&] {
            parse_l5x_text(just_under);
            return std::string("accepted");
        },
        512, 5);
    ASSERT_TRUE(under.finished) << under.failure;
    EXPECT_EQ(under.text.rfind("threw: Invalid L5X file: tag \"Outer\" (line 7) of type \"T0\" would bring the file's tags "
                               "to 970398 entries, about ", 0), 0u) << under.text;
    // Below the caps the same shape expands in full.
    const L5XTagDB db = parse_l5x_text(nested_types(3, 10));
    EXPECT_EQ(db.all.size(), 1000u + 10u);
    EXPECT_EQ(db.all.front().name, "Outer.M0.M0.M0");
}

TEST(L5xParser, ANameThatIsNoUtf8NamesItsElementAndLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<C>\n<Tags>\n<Tag Name=\"Pump\xFF\" DataType=\"DINT\"/></Tags></C>", "the Name of the Tag element on line 3"},
        {"<C>\n<Tags>\n\n<Tag Name=\"Pump\" DataType=\"D\xC3\"/></Tags></C>", "the DataType of the Tag element on line 4"},
        {"<C><DataType Name=\"U\">\n<Members><Member Name=\"\xE9t\"/></Members></DataType></C>",
         "the Name of the Member element on line 2"},
    };
    for (const auto& [xml, place] : cases) {
        try {
            parse_l5x_text(xml);
            ADD_FAILURE() << "accepted: " << xml;
        } catch (const InvalidL5XError& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid L5X file: " + place + " is not valid UTF-8 text");
        }
    }
}

}  // namespace velquor
