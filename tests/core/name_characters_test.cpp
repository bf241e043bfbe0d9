// Characters that show a name as another: every class is found and named, made visible as its
// escape, and names of ordinary letters of any script pass.
#include "core/name_characters.h"

#include <gtest/gtest.h>

using namespace velquor;

namespace {

// One character of each class the check covers, with the text it is named by.
struct Hidden {
    std::string text;
    std::string named;
    std::string escape;
};

const std::vector<Hidden>& every_class() {
    static const std::vector<Hidden> all = {
        {std::string(1, '\0'), "U+0000 NULL", "\\u0000"},
        {"\x07", "U+0007 (a control character)", "\\u0007"},
        {"\t", "U+0009 CHARACTER TABULATION", "\\u0009"},
        {"\n", "U+000A LINE FEED", "\\u000a"},
        {"\x1b", "U+001B ESCAPE", "\\u001b"},
        {"\x7f", "U+007F DELETE", "\\u007f"},
        {"\xc2\x85", "U+0085 (a control character)", "\\u0085"},
        {"\xc2\xad", "U+00AD SOFT HYPHEN", "\\u00ad"},
        {"\xd8\x9c", "U+061C ARABIC LETTER MARK", "\\u061c"},
        {"\xe1\xa0\x8e", "U+180E MONGOLIAN VOWEL SEPARATOR", "\\u180e"},
        {"\xe2\x80\x8b", "U+200B ZERO WIDTH SPACE", "\\u200b"},
        {"\xe2\x80\x8c", "U+200C ZERO WIDTH NON-JOINER", "\\u200c"},
        {"\xe2\x80\x8d", "U+200D ZERO WIDTH JOINER", "\\u200d"},
        {"\xe2\x80\x8e", "U+200E LEFT-TO-RIGHT MARK", "\\u200e"},
        {"\xe2\x80\x8f", "U+200F RIGHT-TO-LEFT MARK", "\\u200f"},
        {"\xe2\x80\xa8", "U+2028 LINE SEPARATOR", "\\u2028"},
        {"\xe2\x80\xa9", "U+2029 PARAGRAPH SEPARATOR", "\\u2029"},
        {"\xe2\x80\xaa", "U+202A LEFT-TO-RIGHT EMBEDDING", "\\u202a"},
        {"\xe2\x80\xab", "U+202B RIGHT-TO-LEFT EMBEDDING", "\\u202b"},
        {"\xe2\x80\xac", "U+202C POP DIRECTIONAL FORMATTING", "\\u202c"},
        {"\xe2\x80\xad", "U+202D LEFT-TO-RIGHT OVERRIDE", "\\u202d"},
        {"\xe2\x80\xae", "U+202E RIGHT-TO-LEFT OVERRIDE", "\\u202e"},
        {"\xe2\x81\xa0", "U+2060 WORD JOINER", "\\u2060"},
        {"\xe2\x81\xa3", "U+2063 INVISIBLE SEPARATOR", "\\u2063"},
        {"\xe2\x81\xa6", "U+2066 LEFT-TO-RIGHT ISOLATE", "\\u2066"},
        {"\xe2\x81\xa7", "U+2067 RIGHT-TO-LEFT ISOLATE", "\\u2067"},
        {"\xe2\x81\xa8", "U+2068 FIRST STRONG ISOLATE", "\\u2068"},
        {"\xe2\x81\xa9", "U+2069 POP DIRECTIONAL ISOLATE", "\\u2069"},
        {"\xef\xbb\xbf", "U+FEFF ZERO WIDTH NO-BREAK SPACE", "\\ufeff"},
        {"\xef\xbf\xb9", "U+FFF9 (an invisible format character)", "\\ufff9"},
        {"\xf0\x9d\x85\xb3", "U+1D173 (an invisible format character)", "\\U0001d173"},
        {"\xf3\xa0\x80\x81", "U+E0001 (an invisible format character)", "\\U000e0001"},
        // Drawn as nothing though no format character: every Default_Ignorable_Code_Point.
        {"\xcd\x8f", "U+034F COMBINING GRAPHEME JOINER", "\\u034f"},
        {"\xe1\x85\x9f", "U+115F HANGUL CHOSEONG FILLER", "\\u115f"},
        {"\xe1\x85\xa0", "U+1160 HANGUL JUNGSEONG FILLER", "\\u1160"},
        {"\xe1\x9e\xb4", "U+17B4 KHMER VOWEL INHERENT AQ", "\\u17b4"},
        {"\xe1\x9e\xb5", "U+17B5 KHMER VOWEL INHERENT AA", "\\u17b5"},
        {"\xe1\xa0\x8b", "U+180B MONGOLIAN FREE VARIATION SELECTOR ONE", "\\u180b"},
        {"\xe1\xa0\x8f", "U+180F MONGOLIAN FREE VARIATION SELECTOR FOUR", "\\u180f"},
        {"\xe2\x81\xaf", "U+206F (an invisible format character)", "\\u206f"},
        {"\xe3\x85\xa4", "U+3164 HANGUL FILLER", "\\u3164"},
        {"\xef\xb8\x80", "U+FE00 VARIATION SELECTOR-1", "\\ufe00"},
        {"\xef\xb8\x8f", "U+FE0F VARIATION SELECTOR-16", "\\ufe0f"},
        {"\xef\xbe\xa0", "U+FFA0 HALFWIDTH HANGUL FILLER", "\\uffa0"},
        {"\xef\xbf\xb0", "U+FFF0 (an invisible character)", "\\ufff0"},
        {"\xf0\x9b\xb2\xa0", "U+1BCA0 (an invisible format character)", "\\U0001bca0"},
        {"\xf3\xa0\x80\x80", "U+E0000 (an invisible character)", "\\U000e0000"},
        {"\xf3\xa0\x84\x80", "U+E0100 VARIATION SELECTOR-17", "\\U000e0100"},
        {"\xf3\xa0\x87\xaf", "U+E01EF VARIATION SELECTOR-256", "\\U000e01ef"},
        {"\xf3\xa0\xbf\xbf", "U+E0FFF (an invisible character)", "\\U000e0fff"},
    };
    return all;
}

}  // namespace

TEST(NameCharacters, EveryClassIsFoundNamedAndMadeVisible) {
    for (const Hidden& h : every_class()) {
        for (const std::string& name : {h.text + "Tank", "Tank" + h.text, "Ta" + h.text + "nk"}) {
            const auto found = hidden_character_in(name);
            ASSERT_TRUE(found.has_value()) << h.named;
            EXPECT_EQ(*found, h.named);
            try {
                check_tag_name_characters(name);
                ADD_FAILURE() << h.named << " taken";
            } catch (const NameCharacterError& e) {
                EXPECT_EQ(std::string(e.what()), "Tag name \"" + visible_name(name) + "\" holds " + h.named +
                                                     ", which would show it as another name");
            }
        }
        EXPECT_EQ(visible_name("Ta" + h.text + "nk"), "Ta" + h.escape + "nk");
    }
}

TEST(NameCharacters, TheNamesThatShowAsOthersShowAsWhatTheyHold) {
    const std::string evil = "\xe2\x80\xae" "evil" "\xe2\x80\xac" "name";  // shows as "livename"
    EXPECT_EQ(visible_name(evil), "\\u202eevil\\u202cname");
    EXPECT_EQ(*hidden_character_in(evil), "U+202E RIGHT-TO-LEFT OVERRIDE");
    const std::string bare = "\xe2\x80\x8f\xe2\x80\x8e\xe2\x81\xa6x\xe2\x81\xa9";  // shows as "x"
    EXPECT_EQ(visible_name(bare), "\\u200f\\u200e\\u2066x\\u2069");
    EXPECT_EQ(*hidden_character_in(bare), "U+200F RIGHT-TO-LEFT MARK");
    // The escape's text typed into a name shows apart from the character it spells.
    const std::string typed = "\\u202eevil\\u202cname";
    EXPECT_EQ(visible_name(typed), "\\\\u202eevil\\\\u202cname");
    EXPECT_NE(visible_name(typed), visible_name(evil));
    EXPECT_EQ(visible_name("A\\B"), "A\\\\B");
}

// What shows is read back as the name it shows: every name comes back from its shown text, and an
// edit of that text changes only what was typed.
TEST(NameCharacters, AShownNameReadsBackAsTheNameItShows) {
    for (const std::string& name : {std::string("\xe2\x80\xae" "evil" "\xe2\x80\xac" "name"), std::string("Trail\\"), std::string("\\u202e"),
                                   std::string("Tab\tLf\nCr\r"), std::string("\xf3\xa0\x80\x81" "tagchar"),
                                   std::string("Ls\xe2\x80\xa8" "Sep"), std::string("Plain"), std::string("")})
        EXPECT_EQ(name_from_shown(visible_name(name)), name) << visible_name(name);
    EXPECT_EQ(name_from_shown(visible_name("Trail\\") + "2"), "Trail\\2");
    EXPECT_EQ(name_from_shown("Rtl\\u202eevil2"), "Rtl\xe2\x80\xae" "evil2");
    // A backslash that starts no escape, or a short or impossible one, is kept as typed.
    for (const char* kept : {"A\\B", "A\\", "\\u12", "\\uZZZZ", "\\ud800", "\\U00110000"})
        EXPECT_EQ(name_from_shown(kept), kept);
}

// A field that showed a stored name and was edited: what is left as shown names the stored
// characters, what was typed is the user's own text. Typed over a shown escape or a shown doubled
// backslash, a backslash is no escape to read back.
TEST(NameCharacters, AnEditedShownNameTakesWhatWasTypedAsTyped) {
    const std::string rlo = "\xe2\x80\xae", ls = "\xe2\x80\xa8";
    const struct {
        std::string stored, edited, names;
    } cases[] = {
        // Left as shown: the stored name, whatever it holds.
        {"Log" + ls + "One", "Log\\u2028One", "Log" + ls + "One"},
        {"Dir\\x\\u0041", "Dir\\\\x\\\\u0041", "Dir\\x\\u0041"},
        // Typed over the whole of it: as typed, however it reads.
        {"Log" + ls + "One", "Dir\\x\\u0041", "Dir\\x\\u0041"},
        {"Dir\\x\\u0041", "Rq\\u202eY", "Rq\\u202eY"},
        {"Rec" + rlo + "epi", "Dir\\x\\u0041", "Dir\\x\\u0041"},
        {"Plain", "Dir\\x\\u0041", "Dir\\x\\u0041"},
        // Typed with single backslashes over the doubled ones shown: the user's own backslashes.
        {"Dir\\x\\u0041", "Dir\\x\\u0041", "Dir\\x\\u0041"},
        // An edit keeps what it left as shown: the character, the backslash.
        {"Trail\\", "Trail\\\\2", "Trail\\2"},
        {"Rtl" + rlo + "evil", "Rtl\\u202eevil2", "Rtl" + rlo + "evil2"},
        {"Rtl" + rlo + "evil", "XRtl\\u202eevil", "XRtl" + rlo + "evil"},
        {"Log" + ls + "One", "LogOne", "LogOne"},
        {"Log" + ls + "One", "Log\\u2028Two", "Log" + ls + "Two"},
        // An escape edited is text typed: it no longer shows the character.
        {"Log" + ls + "One", "Log\\u208One", "Log\\u208One"},
        {"Log" + ls + "One", "Log\\u2029One", "Log\\u2029One"},
        // A doubled backslash cut in half is one typed backslash.
        {"Trail\\", "Trail\\", "Trail\\"},
        {"", "New\\u202e", "New\\u202e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_from_edit(c.edited, c.stored), c.names) << visible_name(c.stored) << " edited to " << c.edited;
    // Every stored name reads back from its shown text.
    for (const std::string& name : {"Log" + ls + "One", std::string("Tab\tLf\n"), std::string("\xf3\xa0\x80\x81" "tagchar"),
                                    std::string("\\u202e"), std::string("")})
        EXPECT_EQ(name_from_edit(visible_name(name), name), name) << visible_name(name);
}

TEST(NameCharacters, OrdinaryNamesOfAnyScriptPass) {
    for (const std::string name : {"Line1.Temp", "Tank[3].Level", "Gr\xc3\xb6\xc3\x9f" "e", "\xe6\xb8\xa9\xe5\xba\xa6",
                                   "\xd7\x9e\xd7\xa0\xd7\x95\xd7\xa2", "\xd9\x85\xd8\xb6\xd8\xae\xd8\xa9",
                                   "Pump \xe2\x84\x96" "1", "A B", "\xf0\x9f\x9a\x80", "",
                                   // A combining mark shows on its letter; the Hangul syllable and a
                                   // character just past an ignorable range show as themselves.
                                   "Cafe\xcc\x81", "\xed\x95\x9c", "\xef\xb8\x90", "\xe1\x85\xa1"}) {
        EXPECT_FALSE(hidden_character_in(name).has_value()) << name;
        EXPECT_NO_THROW(check_tag_name_characters(name)) << name;
        EXPECT_EQ(visible_name(name), name);
    }
    // Bytes that are no UTF-8 are another check's business: kept as they are here.
    EXPECT_EQ(visible_name("a\xff" "b"), "a\xff" "b");
}
