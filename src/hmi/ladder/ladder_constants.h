#pragma once
// The ladder canvas's shared tables: colours, pixel sizes, the element kinds and op lists, the
// palette, the tag-token pattern and the drag-and-drop texts. Every widget, painter, dialog and
// drop target of the ladder editor reads them from here, so a change shows everywhere at once.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json.h"
// The block library names a member slots(), which Qt's keyword macro would rewrite.
#pragma push_macro("slots")
#undef slots
#include "logic/st/stdlib_motion.h"
#pragma pop_macro("slots")

namespace velquor::ladder {

// ---- Colours ("#rrggbb") --------------------------------------------------------------------

inline constexpr const char* C_ACCENT = "#2563ab";         // power rail at rest, rung number
inline constexpr const char* C_ELEM_BORDER = "#9aacc9";    // boxed element border
inline constexpr const char* C_ELEM_SELECTED = "#2563ab";  // selection border and outline
inline constexpr const char* C_ELEM_BG = "#ffffff";        // boxed condition background
inline constexpr const char* C_OUTPUT_BG = "#eef2f9";      // boxed output background
inline constexpr const char* C_LIVE_ON = "#16a34a";        // energised wires, rails and glyphs
inline constexpr const char* C_LIVE_FILL = "#c9f2d6";      // energised box and glyph fill
inline constexpr const char* C_SYMBOL = "#8a939e";         // idle wires and glyphs
inline constexpr const char* C_PALETTE_INK = "#4a5f7a";    // palette icons
inline constexpr const char* C_CANVAS_BG = "#ffffff";      // canvas and unselected rung
inline constexpr const char* C_RUNG_SELECTED_BG = "#e5edf9";  // selected rung
inline constexpr const char* C_CANVAS_INK = "#1e2d4a";        // text on the canvas
inline constexpr const char* C_COMMENT_INK = "#4a5f7a";       // a rung's comment

// ---- Dimensions (logical pixels) ------------------------------------------------------------

inline constexpr int LINE_W = 1;       // idle wire pen
inline constexpr int LIVE_LINE_W = 2;  // energised wire pen
inline constexpr int RAIL_W = 2;       // left power rail bar
// Height of a contact or coil symbol. Every element draws the rung wire SYMBOL_H / 2 above its
// own bottom edge, so the wires of neighbours of any height meet.
inline constexpr int SYMBOL_H = 22;
inline constexpr int BOX_STUB_W = 6;       // wire stub left and right of a boxed condition
inline constexpr int LABEL_W = 60;         // tag label above a symbol
inline constexpr int LEAF_GAP = 4;         // margin left and right of a symbol element
inline constexpr int WRAP_ROW_GAP = 10;    // between the rows of a wrapped rung
inline constexpr int PALETTE_ICON_W = 40;  // also the least width of an empty drop target
inline constexpr int PALETTE_ICON_H = 26;

// ---- Ops and types --------------------------------------------------------------------------

// Parallel lists: the contact dialog shows the label and stores the op at the same position.
inline constexpr std::array<std::string_view, 4> CONTACT_OPS{"XIC", "XIO", "OSR", "OSF"};
inline constexpr std::array<std::string_view, 4> CONTACT_OP_LABELS{
    "XIC (Normally Open)", "XIO (Normally Closed)", "OSR (Rising Edge / One Shot)", "OSF (Falling Edge / One Shot)"};

// The letter between an edge contact's bars; empty for every other op.
constexpr std::string_view edge_letter(std::string_view op) {
    return op == "OSR" ? "P" : op == "OSF" ? "N" : "";
}

inline constexpr std::array<std::string_view, 6> COMPARISON_OPRS{"=", "<>", "<", ">", "<=", ">="};
inline constexpr std::array<std::string_view, 3> TIMER_TYPES{"TON", "TOF", "TP"};
inline constexpr std::array<std::string_view, 2> COUNTER_TYPES{"CTU", "CTD"};
inline constexpr std::array<std::string_view, 11> FB_FIELDS{"Q",     "ET",      "CV",     "Done",
                                                            "Busy",  "Active",  "Error",  "ErrorID",
                                                            "Status", "InVelocity", "CommandAborted"};
// The standard library's own list: a block type added there reaches the dialogs and drops.
inline constexpr const auto& MOTION_FB_TYPES = logic::MOTION_FB_TYPES;

// ---- Palette --------------------------------------------------------------------------------

struct PaletteItem {
    std::string_view kind;
    std::string_view tooltip;
};

inline constexpr std::array<PaletteItem, 14> PALETTE_ITEMS{{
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
}};

inline constexpr std::array<std::string_view, 4> PALETTE_CONTACT_KINDS{"XIC", "XIO", "OSR", "OSF"};
inline constexpr std::array<std::string_view, 3> PALETTE_COIL_KINDS{"OTE", "OTL", "OTU"};
// The kinds a condition row takes: the contacts and three more.
inline constexpr std::array<std::string_view, 7> PALETTE_CONDITION_KINDS{
    PALETTE_CONTACT_KINDS[0], PALETTE_CONTACT_KINDS[1], PALETTE_CONTACT_KINDS[2], PALETTE_CONTACT_KINDS[3],
    "COMPARE", "FBBIT", "BRANCH"};
// The kinds an outputs column takes: the coils and four more.
inline constexpr std::array<std::string_view, 7> PALETTE_OUTPUT_KINDS{
    PALETTE_COIL_KINDS[0], PALETTE_COIL_KINDS[1], PALETTE_COIL_KINDS[2], "TIMER", "COUNTER", "MOTION", "RAWST"};

// Kinds compare exactly, letter case included.
template <std::size_t N>
constexpr bool kind_in(const std::array<std::string_view, N>& kinds, std::string_view kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The text of a kind drawn as a labelled box; empty for the kinds with an IEC glyph.
constexpr std::string_view box_glyph_text(std::string_view kind) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 6> table{{{"COMPARE", "A=B"},
                                                                                  {"FBBIT", ".Q"},
                                                                                  {"TIMER", "TON"},
                                                                                  {"COUNTER", "CTU"},
                                                                                  {"MOTION", "MC"},
                                                                                  {"RAWST", "ST"}}};
    for (const auto& [k, text] : table)
        if (k == kind) return text;
    return {};
}

// ---- New element maps -----------------------------------------------------------------------

// A new empty series node: a branch leg, or a rung's condition.
inline Json new_series() { return Json{{"type", "series"}, {"items", Json::array()}}; }

// The fresh map a palette kind becomes on a condition row ("BRANCH" a parallel node of two empty
// legs); null for a kind the row does not take.
inline Json new_condition_element(std::string_view kind) {
    if (kind == "XIC" || kind == "XIO") return Json{{"type", "contact"}, {"op", kind}, {"tag", ""}};
    if (kind == "OSR" || kind == "OSF") return Json{{"type", "contact"}, {"op", kind}, {"tag", ""}, {"instance", ""}};
    if (kind == "COMPARE") return Json{{"type", "compare"}, {"opr", "="}, {"tag1", ""}, {"tag2", ""}};
    if (kind == "FBBIT") return Json{{"type", "fb_bit"}, {"instance", ""}, {"field", "Q"}};
    if (kind == "BRANCH") return Json{{"type", "parallel"}, {"items", Json::array({new_series(), new_series()})}};
    return Json();
}

// The fresh map a palette kind becomes in an outputs column; null for a kind it does not take.
inline Json new_output_element(std::string_view kind) {
    if (kind_in(PALETTE_COIL_KINDS, kind)) return Json{{"type", "coil"}, {"op", kind}, {"tag", ""}};
    if (kind == "TIMER") return Json{{"type", "timer"}, {"fb_type", "TON"}, {"instance", ""}, {"preset_ms", 0}};
    if (kind == "COUNTER")
        return Json{{"type", "counter"}, {"fb_type", "CTU"}, {"instance", ""}, {"preset", 0}, {"reset_condition", nullptr}};
    if (kind == "MOTION")
        return Json{{"type", "motion"},     {"fb_type", MOTION_FB_TYPES[0]}, {"instance", ""},
                    {"axis_name", ""},      {"axis_tags", Json::object()},   {"position", ""},
                    {"velocity", ""},       {"acceleration", ""},            {"deceleration", ""}};
    if (kind == "RAWST") return Json{{"type", "raw_st"}, {"text", ""}};
    return Json();
}

// ---- Tag scanning ---------------------------------------------------------------------------

// A tag reference inside an element's text: an identifier with an optional subscript, then any
// number of ".member" parts of the same form.
inline constexpr std::string_view TAG_TOKEN_PATTERN =
    R"([A-Za-z_][A-Za-z0-9_]*(?:\[[^\]]*\])?(?:\.[A-Za-z_][A-Za-z0-9_]*(?:\[[^\]]*\])?)*)";
// Keys whose texts are vocabulary (types, ops, fields), never tags.
inline constexpr std::array<std::string_view, 5> NON_TAG_KEYS{"type", "op", "opr", "field", "fb_type"};

// ---- Drag and drop texts --------------------------------------------------------------------

inline constexpr std::string_view MIME_PREFIX = "ladder_element:";               // + palette kind, copy
inline constexpr std::string_view ELEMENT_MOVE_PREFIX = "ladder_move_element:";  // + zone, move
inline constexpr std::string_view RUNG_MIME_PREFIX = "ladder_rung:";             // + rung index, move

// The zone of an element move text ("condition", "outputs" or anything that follows the
// prefix); nullopt for a text that is no move.
constexpr std::optional<std::string_view> move_zone_of(std::string_view text) {
    if (!text.starts_with(ELEMENT_MOVE_PREFIX)) return std::nullopt;
    return text.substr(ELEMENT_MOVE_PREFIX.size());
}

// The palette kind of a drag text: what follows the prefix, or the empty kind without it.
constexpr std::string_view palette_kind_of(std::string_view text) {
    return text.starts_with(MIME_PREFIX) ? text.substr(MIME_PREFIX.size()) : std::string_view{};
}

}  // namespace velquor::ladder
