// The ladder editor's tables: the palette and its kinds, the drag texts the drop targets read,
// and the fresh maps a dropped instruction becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmi/ladder/ladder_constants.h"
#include "logic/st/stdlib_motion.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;

TEST(LadderTables, PaletteItemsInOrder) {
    const std::vector<std::pair<std::string, std::string>> expected{
        {"XIC", "Contact \u2014 Normally Open"},
        {"XIO", "Contact \u2014 Normally Closed"},
        {"OSR", "Contact \u2014 Rising Edge (One Shot)"},
        {"OSF", "Contact \u2014 Falling Edge (One Shot)"},
        {"COMPARE", "Compare"},
        {"FBBIT", "Function Block Bit"},
        {"BRANCH", "Parallel Branch"},
        {"OTE", "Coil \u2014 Output Energize"},
        {"OTL", "Coil \u2014 Latch"},
        {"OTU", "Coil \u2014 Unlatch"},
        {"TIMER", "Timer (TON/TOF/TP)"},
        {"COUNTER", "Counter (CTU/CTD)"},
        {"MOTION", "Motion Instruction (MC_Power/MC_Home/MC_Move.../MC_Stop)"},
        {"RAWST", "Raw ST Action"},
    };
    ASSERT_EQ(PALETTE_ITEMS.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(PALETTE_ITEMS[i].kind, expected[i].first) << i;
        EXPECT_EQ(PALETTE_ITEMS[i].tooltip, expected[i].second) << i;
        // Every item goes somewhere, and to exactly one kind of target (a branch also to a group).
        EXPECT_NE(kind_in(PALETTE_CONDITION_KINDS, PALETTE_ITEMS[i].kind), kind_in(PALETTE_OUTPUT_KINDS, PALETTE_ITEMS[i].kind))
            << expected[i].first;
    }
    // Boxes for the instructions without an IEC symbol.
    EXPECT_EQ(box_glyph_text("COMPARE"), "A=B");
    EXPECT_EQ(box_glyph_text("FBBIT"), ".Q");
    EXPECT_EQ(box_glyph_text("TIMER"), "TON");
    EXPECT_EQ(box_glyph_text("COUNTER"), "CTU");
    EXPECT_EQ(box_glyph_text("MOTION"), "MC");
    EXPECT_EQ(box_glyph_text("RAWST"), "ST");
    EXPECT_EQ(box_glyph_text("XIC"), "");
}

TEST(LadderTables, DragTexts) {
    struct Row {
        std::string text;
        bool condition_row, output_column;
    };
    // A palette text goes to the target whose kinds hold its kind, exactly as written.
    const Row rows[] = {
        {"ladder_element:BRANCH", true, false}, {"ladder_element:OTE", false, true},
        {"ladder_element:COMPARE", true, false}, {"ladder_element:RAWST", false, true},
        {"ladder_element:xic", false, false},   {"ladder_element:", false, false},
        {"XIC", false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(kind_in(PALETTE_CONDITION_KINDS, palette_kind_of(r.text)), r.condition_row) << r.text;
        EXPECT_EQ(kind_in(PALETTE_OUTPUT_KINDS, palette_kind_of(r.text)), r.output_column) << r.text;
    }
    EXPECT_EQ(palette_kind_of("XIC"), "") << "no prefix is the empty kind";
    EXPECT_EQ(move_zone_of("ladder_move_element:condition"), "condition");
    EXPECT_EQ(move_zone_of("ladder_move_element:outputs"), "outputs");
    EXPECT_EQ(move_zone_of("ladder_move_element:"), "");
    EXPECT_FALSE(move_zone_of("ladder_element:XIC").has_value());
    EXPECT_EQ(std::string(RUNG_MIME_PREFIX) + std::to_string(9), "ladder_rung:9");
}

TEST(LadderTables, OpsAndTypes) {
    // The contact dialog stores the op at the position of the chosen label.
    ASSERT_EQ(CONTACT_OPS.size(), CONTACT_OP_LABELS.size());
    for (std::size_t i = 0; i < CONTACT_OPS.size(); ++i) EXPECT_TRUE(CONTACT_OP_LABELS[i].starts_with(CONTACT_OPS[i]));
    EXPECT_EQ(CONTACT_OPS[2], "OSR");
    EXPECT_EQ(edge_letter("OSR"), "P");
    EXPECT_EQ(edge_letter("OSF"), "N");
    EXPECT_EQ(edge_letter("XIC"), "");
    // The standard library's own list, not a copy.
    EXPECT_EQ(&MOTION_FB_TYPES, &logic::MOTION_FB_TYPES);
    EXPECT_EQ(MOTION_FB_TYPES[0], "MC_Power");
}

TEST(LadderTables, NewElementMaps) {
    const std::pair<const char*, const char*> conditions[] = {
        {"XIC", R"({"type":"contact","op":"XIC","tag":""})"},
        {"OSF", R"({"type":"contact","op":"OSF","tag":"","instance":""})"},
        {"COMPARE", R"({"type":"compare","opr":"=","tag1":"","tag2":""})"},
        {"FBBIT", R"({"type":"fb_bit","instance":"","field":"Q"})"},
        {"BRANCH", R"({"type":"parallel","items":[{"type":"series","items":[]},{"type":"series","items":[]}]})"},
        {"OTE", "null"},
    };
    // dump() keeps the key order, which is part of the stored record.
    for (const auto& [kind, json] : conditions) EXPECT_EQ(new_condition_element(kind).dump(), Json::parse(json).dump()) << kind;
    const std::pair<const char*, const char*> outputs[] = {
        {"OTL", R"({"type":"coil","op":"OTL","tag":""})"},
        {"TIMER", R"({"type":"timer","fb_type":"TON","instance":"","preset_ms":0})"},
        {"COUNTER", R"({"type":"counter","fb_type":"CTU","instance":"","preset":0,"reset_condition":null})"},
        {"MOTION",
         R"({"type":"motion","fb_type":"MC_Power","instance":"","axis_name":"","axis_tags":{},"position":"","velocity":"","acceleration":"","deceleration":""})"},
        {"RAWST", R"({"type":"raw_st","text":""})"},
        {"XIC", "null"},
    };
    for (const auto& [kind, json] : outputs) EXPECT_EQ(new_output_element(kind).dump(), Json::parse(json).dump()) << kind;
    // Each drop gets maps of its own.
    Json a = new_condition_element("BRANCH");
    a["items"][0]["items"].push_back(1);
    EXPECT_TRUE(new_condition_element("BRANCH")["items"][0]["items"].empty());
}

}  // namespace
