// Studio 5000 names, escaping, the export timestamp and the local-module template.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "logic/exchange/studio5000_export.h"
#include "studio5000_support.h"

using namespace velquor::studio5000;
using velquor::test::parses_as_xml;

// The length limit is 40, so `forty` passes and `forty + "b"`, at 41, fails. One leading
// underscore is accepted, but a trailing or doubled one is not. "TON" passes because this check
// looks at form alone; reserved words are a separate check.
TEST(Studio5000Names, IdentifierRule) {
    const std::string forty(40, 'a');
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"", false},        {"A", true},       {"_A", true},     {"Motor_1", true},   {forty, true},
        {forty + "b", false}, {"1A", false},   {"A.B", false},   {"A-B", false},      {"A:B", false},
        {"A B", false},     {"A_", false},     {"_", false},     {"A__B", false},     {"__A", false},
        {"Motor\n", false}, {"TON", true},     {"Motör", false}, {"A\tB", false},
    };
    for (const auto& c : cases) EXPECT_EQ(_is_valid_studio_identifier(c.name), c.valid) << "[" << c.name << "]";
}

TEST(Studio5000Names, ReservedWords) {
    EXPECT_EQ(_STUDIO_RESERVED_WORDS().size(), 116u);
    for (const char* w : {"TON", "ton", "Ton", "q", "r", "end_var", "Real_To_String", "axis_ref"})
        EXPECT_TRUE(_is_reserved_word(w)) << w;
    // Matching ignores case but takes the whole string: no trimming of " TON", no prefix match on
    // "TON1", and an empty name is not reserved.
    for (const char* w : {"TON1", "Timer_1", "", " TON", "Count"}) EXPECT_FALSE(_is_reserved_word(w)) << w;
    // Every reserved word is also a well-formed identifier, so the identifier check alone would
    // let all of them through.
    for (const auto& w : _STUDIO_RESERVED_WORDS()) EXPECT_TRUE(_is_valid_studio_identifier(w)) << w;
}

TEST(Studio5000Names, EscapeAndCdata) {
    EXPECT_EQ(_xml_escape("a<b&c>d"), "a&lt;b&amp;c&gt;d");
    EXPECT_EQ(_xml_escape(""), "");
    // Existing entities are not recognised, so escaping must happen exactly once; a second pass
    // would change the text.
    EXPECT_EQ(_xml_escape("&lt;"), "&amp;lt;");
    EXPECT_EQ(_xml_escape("say \"hi\""), "say \"hi\"");
    EXPECT_EQ(_xml_attr_escape("say \"hi\" & <go>"), "say &quot;hi&quot; &amp; &lt;go&gt;");

    EXPECT_EQ(_cdata("abc"), "<![CDATA[abc]]>");
    // A CDATA section cannot contain its own terminator, so the text is cut between "]]" and ">".
    // The first section holds "a]]" and the second holds ">b".
    EXPECT_EQ(_cdata("a]]>b"), "<![CDATA[a]]]]><![CDATA[>b]]>");
    // Two terminators give three sections, holding "]]", ">x]]" and ">".
    EXPECT_EQ(_cdata("]]>x]]>"), "<![CDATA[]]]]><![CDATA[>x]]]]><![CDATA[>]]>");
    EXPECT_EQ(_cdata(""), "<![CDATA[]]>");
    EXPECT_EQ(_cdata("<&\"\n"), "<![CDATA[<&\"\n]]>");

    // Each CDATA form reads back as the text it was made from.
    for (const std::string text : {"a]]>b", "]]>]]>", "x]]", "]>", "]]]>>"}) {
        pugi::xml_document doc;
        const std::string xml = "<L>" + _cdata(text) + "</L>";
        ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
        std::string back;
        // Split text is parsed as several sibling nodes, so their values have to be joined before
        // comparing.
        for (const auto& piece : doc.child("L").children()) back += piece.value();
        EXPECT_EQ(back, text);
    }
}

TEST(Studio5000Names, AttributeWithQuoteParses) {
    // An unescaped quote in the name would end the attribute early, which is why the attribute
    // form also escapes quotes.
    const std::string element = "<Routine Name=\"" + _xml_attr_escape("Fill \"A\" & <B>") + "\" Type=\"ST\"/>";
    ASSERT_TRUE(parses_as_xml(element));
    pugi::xml_document doc;
    doc.load_string(element.c_str());
    EXPECT_EQ(std::string(doc.child("Routine").attribute("Name").value()), "Fill \"A\" & <B>");
}

TEST(Studio5000Names, ControlCharactersAreDroppedWithOneWarning) {
    std::vector<std::string> warnings;
    // The literal is split after \x01 because a hex escape would otherwise swallow the following
    // "b". Tab, newline and carriage return stay; \x01 and \x1f go, and the two removals share one
    // warning that quotes the cleaned text.
    EXPECT_EQ(_xml_escape(std::string("a\x01" "b\tc\nd\re\x1f", 10), &warnings), "ab\tc\nd\re");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("'ab\tc\nd\re'"), std::string::npos) << warnings[0];

    warnings.clear();
    // The explicit length of 4 keeps the embedded NUL, which would otherwise end the string after
    // "x".
    const std::string wrapped = _cdata(std::string("x\0y\x0b", 4), &warnings);
    EXPECT_EQ(wrapped, "<![CDATA[xy]]>");
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(parses_as_xml("<L>" + wrapped + "</L>"));

    warnings.clear();
    EXPECT_EQ(_xml_attr_escape("plain", &warnings), "plain");
    EXPECT_TRUE(warnings.empty());
    // Without a list the text is still made safe.
    EXPECT_EQ(_cdata("\x02"), "<![CDATA[]]>");
}

TEST(Studio5000Names, TimestampUsesEnglishNamesAndTheClockSeam) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    // Months in std::tm count from 0 and weekdays from Sunday as 0, so 2 means March here and
    // Tuesday below.
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_wday = 2;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;
    EXPECT_EQ(format_export_time(t), "Tue Mar 05 09:07:03 2024");
    set_export_clock([t] { return t; });
    EXPECT_EQ(_now_str(), "Tue Mar 05 09:07:03 2024");
    // The clock is shared state that outlives this test, so the fixed one must be removed or later
    // callers of _now_str() would still get it.
    set_export_clock({});
    const std::string now = _now_str();
    // The layout has a fixed width: 3+1+3+1+2+1+8+1+4 = 24, which relies on zero-padded day and
    // time.
    EXPECT_EQ(now.size(), 24u) << now;
    EXPECT_NE(now, "Tue Mar 05 09:07:03 2024");
}

TEST(Studio5000Names, LocalModuleTemplate) {
    const std::string xml = build_local_module_xml("1769-L18ER-BB1B", 34, 12);
    ASSERT_FALSE(xml.empty());
    // With no newline after the closing tag, 95 newlines mean 96 lines.
    EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 95);
    EXPECT_EQ(xml.find('\r'), std::string::npos);
    EXPECT_EQ(xml.rfind("<Modules>", 0), 0u);
    EXPECT_TRUE(xml.ends_with("</Modules>"));
    ASSERT_TRUE(parses_as_xml(xml));

    pugi::xml_document doc;
    doc.load_string(xml.c_str());
    const auto modules = doc.child("Modules");
    const auto discrete = modules.find_child_by_attribute("Module", "Name", "Discrete_IO");
    ASSERT_TRUE(discrete);
    // This module carries minor 11, not the 12 passed to the call.
    EXPECT_STREQ(discrete.attribute("Minor").value(), "11");
    const auto config = discrete.child("Communications").child("ConfigTag");
    std::string l5k = config.find_child_by_attribute("Data", "Format", "L5K").text().get();
    // Line breaks and tabs are stripped so that the prefix and suffix checks do not depend on how
    // the list is wrapped.
    l5k.erase(std::remove_if(l5k.begin(), l5k.end(), [](char c) { return c == '\n' || c == '\t'; }), l5k.end());
    // Commas separate the values, so 40 commas make 41 values.
    EXPECT_EQ(std::count(l5k.begin(), l5k.end(), ',') + 1, 41);
    EXPECT_TRUE(l5k.starts_with("[84,113,1,1000")) << l5k;
    EXPECT_TRUE(l5k.ends_with(",1000,0,0,0,0,0,0]")) << l5k;
    const auto members = config.find_child_by_attribute("Data", "Format", "Decorated").child("Structure");
    EXPECT_EQ(std::distance(members.children("DataValueMember").begin(), members.children("DataValueMember").end()), 38);
    EXPECT_STREQ(members.first_child().attribute("Name").value(), "Pt00FilterOffOn");

    // Each case changes one part of the accepted combination: minor, major, letter case or catalog
    // number. Any mismatch yields an empty string, so callers must test for that.
    for (const auto& [type, major, minor] : std::vector<std::tuple<std::string, int, int>>{
             {"1769-L18ER-BB1B", 34, 11}, {"1769-L18ER-BB1B", 35, 12}, {"1769-l18er-bb1b", 34, 12}, {"1756-L83E", 34, 12}})
        EXPECT_EQ(build_local_module_xml(type, major, minor), "") << type << major << minor;
}
