/*
 * Checks the word lists, declaration patterns and cursor lookup that serve text in the ST
 * language, along with a few style strings. The functions are called without any shared set-up, so
 * each test stands alone and their order doesn't matter. Most expectations are exact sizes, lists
 * or strings, so a word or member added to the vocabulary must be matched by a change here.
 */
#include <gtest/gtest.h>

#include "logic/st/st_vocabulary.h"

namespace velquor::st_vocab {
namespace {

TEST(StVocabulary, WordListsHaveTheirSizesAndOrder) {
    const auto& names = instruction_names();
    ASSERT_EQ(names.size(), 64u);
    EXPECT_EQ(names.front(), "ABS");
    EXPECT_EQ(names.back(), "TRUNC");
    // Gives the index of a name; one that isn't in the list gets the list's size.
    auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(pos("MAX"), pos("MC_Home"));
    EXPECT_LT(pos("MC_Home"), pos("MID"));
    EXPECT_LT(pos("FIND"), pos("F_TRIG"));
    EXPECT_EQ(non_tag_words().size(), 114u);
    // The set holds upper-case words and its count() is exact, so MC_Power is not found in it
    // directly. is_non_tag_word ignores case, which makes it the one to use on words as the user
    // typed them.
    EXPECT_TRUE(non_tag_words().count("MC_POWER"));
    EXPECT_FALSE(non_tag_words().count("MC_Power"));
    EXPECT_TRUE(is_non_tag_word("mc_power"));
    EXPECT_TRUE(is_non_tag_word("end_if"));
    EXPECT_FALSE(is_non_tag_word("Motor1"));
}

TEST(StVocabulary, BuiltinMembersAreTheOutputsOfAFreshInstance) {
    ASSERT_EQ(builtin_fb_members().size(), 17u);
    EXPECT_EQ(builtin_fb_members().front().first, "TON");
    EXPECT_EQ(*builtin_fb_member_list("TON"), (std::vector<std::string>{"ET", "Q"}));
    EXPECT_EQ(*builtin_fb_member_list("PID"), (std::vector<std::string>{"Error", "OUT"}));
    EXPECT_EQ(*builtin_fb_member_list("MC_MoveVelocity"),
              (std::vector<std::string>{"Active", "Busy", "CommandAborted", "Done", "Error", "ErrorID", "InVelocity"}));
    EXPECT_EQ(*builtin_fb_member_list("SQL_WRITE"),
              (std::vector<std::string>{"Buffered", "Busy", "Done", "Error", "ErrorID", "ErrorMsg", "Pending",
                                        "RowsAffected"}));
    // An unknown type gives a null pointer and not an empty list, so check the result before
    // following it.
    EXPECT_EQ(builtin_fb_member_list("Debounce"), nullptr);
}

// names and typed are kept apart because a declaration can have a name without a type: "x : = 5"
// yields x but no pair.
struct DeclCase {
    const char* text;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> typed;
};

TEST(StVocabulary, DeclarationPatterns) {
    // A colon directly followed by = is an assignment and no match. Each line gives at most its
    // first declaration, so b is missed in "a : INT; b : BOOL;", and a list such as "b, c" gives
    // none. Line breaks may stand on either side of the colon. TRUE matches like a name;
    // is_decl_non_var is what tells it apart.
    const DeclCase cases[] = {
        {"x := 5;", {}, {}},
        {"Motor1 : BOOL;", {"Motor1"}, {{"Motor1", "BOOL"}}},
        {"  Inputs.Sensor_1 : BOOL", {"Inputs.Sensor_1"}, {{"Inputs.Sensor_1", "BOOL"}}},
        {"x : = 5", {"x"}, {}},
        {"Timer1:TON:=x", {"Timer1"}, {{"Timer1", "TON"}}},
        {"Arr : ARRAY[1..10] OF INT;", {"Arr"}, {{"Arr", "ARRAY"}}},
        {"TRUE: x := 1;", {"TRUE"}, {{"TRUE", "x"}}},
        {"1: x := 2;", {}, {}},
        {"b, c : BOOL;", {}, {}},
        {"a : INT; b : BOOL;", {"a"}, {{"a", "INT"}}},
        {"Motor\n: BOOL;", {"Motor"}, {{"Motor", "BOOL"}}},
        {"Motor :\nBOOL;", {"Motor"}, {{"Motor", "BOOL"}}},
        {"VAR\n  a : INT;\n  b : TON;\nEND_VAR", {"a", "b"}, {{"a", "INT"}, {"b", "TON"}}},
    };
    for (const DeclCase& c : cases) {
        EXPECT_EQ(var_decl_names(c.text), c.names) << c.text;
        std::vector<std::pair<std::string, std::string>> typed;
        // The type is followed without a check, which relies on var_decl_types leaving out matches
        // that have none.
        for (const DeclMatch& m : var_decl_types(c.text)) typed.emplace_back(m.name, *m.type);
        EXPECT_EQ(typed, c.typed) << c.text;
    }
    EXPECT_TRUE(is_decl_non_var("true"));
    EXPECT_TRUE(is_decl_non_var("FALSE"));
    EXPECT_FALSE(is_decl_non_var("x"));
}

TEST(StVocabulary, IdentifierAtTheCursor) {
    // The identifier must touch the end of the text, so a trailing blank gives no result. Dots
    // belong to it, even a last one with nothing after it. A digit can't begin it, so "9b" gives
    // only b and "12" gives nothing.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"y := Inst1.Co", "Inst1.Co"}, {"a + 9b", "b"}, {"x.", "x."}, {"a ", std::nullopt},
        {"", std::nullopt},            {"12", std::nullopt}, {"_t", "_t"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ident_at_end(text), expected) << text;
}

TEST(StVocabulary, StyleForms) {
    EXPECT_EQ(dialog_style(), "background:#f0f2f7; color:#1e2d4a;");
    EXPECT_EQ(primary_button_style(),
              "QPushButton{background:#2563ab;color:white;padding:5px 16px;border-radius:4px;}");
    EXPECT_EQ(status_style(false), "color:#cc2222; font-weight:bold;");
}

}  // namespace
}  // namespace velquor::st_vocab
