/*
 * Finds characters that would make a name look like another one, and turns names into an escaped
 * form a person can see and edit, and back. One test, hides(), decides both what the checks refuse
 * and what the visible forms escape, so a character named in a refusal also shows as an escape in
 * the quoted name. The visible form of a name can be reversed: name_from_shown undoes
 * visible_name, and name_from_edit uses the pair to carry untouched hidden characters through an
 * edit. The rest are fixed lists of the places where names are entered, with a title for each.
 * Nothing here changes shared state, so calls may come in any order.
 */
#include "core/name_characters.h"

#include <cstdio>
#include <iterator>

#include <utf8proc.h>

#include "core/shown_text.h"
#include "core/utf8.h"

namespace velquor {
namespace {

// Default_Ignorable_Code_Point: characters a renderer draws as nothing, format or not (variation
// selectors, the combining grapheme joiner, the Hangul fillers, tag characters), ranges in order.
struct CodeRange {
    // Both bounds belong to the range; a single character has first equal to last.
    char32_t first, last;
};
// The ranges must stay ascending and must not overlap, because default_ignorable stops at the
// first range that starts past the character.
constexpr CodeRange DEFAULT_IGNORABLE[] = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F}, {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// Walks the table only as far as needed: U+0300 lies past the first range and before 0x034F, where
// the second starts, so the answer is false after two steps.
bool default_ignorable(char32_t cp) {
    for (const CodeRange& r : DEFAULT_IGNORABLE) {
        if (cp < r.first) return false;
        if (cp <= r.last) return true;
    }
    return false;
}

// The table is needed beside the categories: the Hangul filler U+3164 counts as a letter and
// U+FE0F as a combining mark, so the switch alone would let both pass. Space separators (Zs), the
// ordinary space among them, are not hidden.
bool hides(char32_t cp) {
    if (default_ignorable(cp)) return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
    }
}

// Gives null for a character without an entry, and hidden_character_in then falls back to a
// selector number or a general description. The variation selectors at U+FE00 and U+E0100 are left
// to variation_selector_name, which computes their names.
const char* name_of(char32_t cp) {
    switch (cp) {
    case 0x00AD: return "SOFT HYPHEN";
    case 0x061C: return "ARABIC LETTER MARK";
    case 0x180E: return "MONGOLIAN VOWEL SEPARATOR";
    case 0x200B: return "ZERO WIDTH SPACE";
    case 0x200C: return "ZERO WIDTH NON-JOINER";
    case 0x200D: return "ZERO WIDTH JOINER";
    case 0x200E: return "LEFT-TO-RIGHT MARK";
    case 0x200F: return "RIGHT-TO-LEFT MARK";
    case 0x2028: return "LINE SEPARATOR";
    case 0x2029: return "PARAGRAPH SEPARATOR";
    case 0x202A: return "LEFT-TO-RIGHT EMBEDDING";
    case 0x202B: return "RIGHT-TO-LEFT EMBEDDING";
    case 0x202C: return "POP DIRECTIONAL FORMATTING";
    case 0x202D: return "LEFT-TO-RIGHT OVERRIDE";
    case 0x202E: return "RIGHT-TO-LEFT OVERRIDE";
    case 0x2060: return "WORD JOINER";
    case 0x2061: return "FUNCTION APPLICATION";
    case 0x2062: return "INVISIBLE TIMES";
    case 0x2063: return "INVISIBLE SEPARATOR";
    case 0x2064: return "INVISIBLE PLUS";
    case 0x2066: return "LEFT-TO-RIGHT ISOLATE";
    case 0x2067: return "RIGHT-TO-LEFT ISOLATE";
    case 0x2068: return "FIRST STRONG ISOLATE";
    case 0x2069: return "POP DIRECTIONAL ISOLATE";
    case 0xFEFF: return "ZERO WIDTH NO-BREAK SPACE";
    case 0x0009: return "CHARACTER TABULATION";
    case 0x000A: return "LINE FEED";
    case 0x000D: return "CARRIAGE RETURN";
    case 0x0000: return "NULL";
    case 0x001B: return "ESCAPE";
    case 0x007F: return "DELETE";
    case 0x034F: return "COMBINING GRAPHEME JOINER";
    case 0x115F: return "HANGUL CHOSEONG FILLER";
    case 0x1160: return "HANGUL JUNGSEONG FILLER";
    case 0x17B4: return "KHMER VOWEL INHERENT AQ";
    case 0x17B5: return "KHMER VOWEL INHERENT AA";
    case 0x180B: return "MONGOLIAN FREE VARIATION SELECTOR ONE";
    case 0x180C: return "MONGOLIAN FREE VARIATION SELECTOR TWO";
    case 0x180D: return "MONGOLIAN FREE VARIATION SELECTOR THREE";
    case 0x180F: return "MONGOLIAN FREE VARIATION SELECTOR FOUR";
    case 0x3164: return "HANGUL FILLER";
    case 0xFFA0: return "HALFWIDTH HANGUL FILLER";
    default: return nullptr;
    }
}

// "VARIATION SELECTOR-16" for U+FE0F, "VARIATION SELECTOR-17" for U+E0100; empty for any other.
std::string variation_selector_name(char32_t cp) {
    unsigned n = 0;
    if (cp >= 0xFE00 && cp <= 0xFE0F) n = static_cast<unsigned>(cp - 0xFE00) + 1;
    else if (cp >= 0xE0100 && cp <= 0xE01EF) n = static_cast<unsigned>(cp - 0xE0100) + 17;
    // Zero can mean "no selector" because the numbering starts at 1; the last one, U+E01EF, gives
    // 239 + 17 = 256.
    return n ? "VARIATION SELECTOR-" + std::to_string(n) : std::string();
}

// Pads to at least four upper-case digits and grows beyond that: U+00AD, U+1D173. Even eight
// digits with the prefix and the closing zero take 11 of the 16 bytes.
std::string code_point(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

std::string escape(char32_t cp) {
    char buf[16];
    if (cp > 0xFFFF) std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    else std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    return buf;
}

}  // namespace

// Built once, on the first call, and handed out by reference. The list is kept by hand: a new
// entry needs a line here and a title in tag_name_entry_title.
const std::vector<TagNameEntry>& tag_name_entries() {
    static const std::vector<TagNameEntry> all = {TagNameEntry::add_tag,      TagNameEntry::edit_tag,
                                                  TagNameEntry::rename_instance,
                                                  TagNameEntry::new_tag_prompt, TagNameEntry::panel_add_tags,
                                                  TagNameEntry::excel_import,
                                                  TagNameEntry::ai_builder,   TagNameEntry::brief_builder,
                                                  TagNameEntry::device_tags,  TagNameEntry::l5x_routine,
                                                  TagNameEntry::routine_bundle, TagNameEntry::main_plc_import,
                                                  TagNameEntry::paste_tags};
    return all;
}

// The switch has no default, so a compiler with switch warnings on can point out an entry without
// a title.
const char* tag_name_entry_title(TagNameEntry entry) {
    switch (entry) {
    case TagNameEntry::add_tag: return "Add Tag";
    case TagNameEntry::edit_tag: return "Edit Tag";
    case TagNameEntry::rename_instance: return "Rename UDT Instance";
    case TagNameEntry::new_tag_prompt: return "New Tag prompt";
    case TagNameEntry::panel_add_tags: return "tags added through the tag panel";
    case TagNameEntry::excel_import: return "tags workbook import";
    case TagNameEntry::ai_builder: return "AI project builder";
    case TagNameEntry::brief_builder: return "machine brief";
    case TagNameEntry::device_tags: return "device tags";
    case TagNameEntry::l5x_routine: return "L5X ladder routine import";
    case TagNameEntry::routine_bundle: return "routine export file";
    case TagNameEntry::main_plc_import: return "main PLC tag import";
    case TagNameEntry::paste_tags: return "Paste";
    }
    // Reached only by a value that matches no case; callers get an empty text, not null.
    return "";
}

// Reports only the first hidden character, as its code point and a description: "Pump" followed by
// U+200B gives "U+200B ZERO WIDTH SPACE". Text without one, empty text included, gives nullopt.
std::optional<std::string> hidden_character_in(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Printable ASCII, nearly every name's every byte, needs no look-up.
        if (text[i] >= 0x20 && text[i] < 0x7F) {
            ++i;
            continue;
        }
        // Bytes from 0x80 up get here whether char is signed or not: they are either negative or
        // above 0x7E, so one half of the test above fails. Control characters and DEL come here
        // too.
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(text, i, cp);
        // A byte that does not decode is stepped over singly, so the loop always advances and
        // picks up again at the next character that does decode.
        if (n == 0) {
            ++i;
            continue;
        }
        if (hides(cp)) {
            // The most exact description wins: the name, then the selector number, then the
            // category. U+0001 ends as a control character; U+FFF0, which is unassigned and hidden
            // only through the table, gets the last wording.
            const char* name = name_of(cp);
            const std::string selector = variation_selector_name(cp);
            const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
            return code_point(cp) + " " +
                   (name ? std::string(name)
                    : !selector.empty()                   ? selector
                    : category == UTF8PROC_CATEGORY_CC    ? std::string("(a control character)")
                    : category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_ZL ||
                              category == UTF8PROC_CATEGORY_ZP
                        ? std::string("(an invisible format character)")
                        : std::string("(an invisible character)"));
        }
        i += n;
    }
    return std::nullopt;
}

void check_tag_name_characters(std::string_view name) { check_name_characters("Tag", name); }

void check_name_characters(std::string_view kind, std::string_view name) {
    if (const auto c = hidden_character_in(name))
        throw NameCharacterError(std::string(kind) + " name \"" + visible_name(name) + "\" holds " + *c +
                                 ", which would show it as another name");
}

// Kept by hand like tag_name_entries: a new entry belongs both here and in name_entry_title.
const std::vector<NameEntry>& name_entries() {
    static const std::vector<NameEntry> all = {
        NameEntry::routine_editor, NameEntry::ladder_routine, NameEntry::new_sequence,   NameEntry::explorer_item,
        NameEntry::import_name,    NameEntry::sequence_import, NameEntry::add_group,      NameEntry::add_user,       NameEntry::rename_user,
        NameEntry::sql_connection, NameEntry::device_rename,  NameEntry::device_name, NameEntry::panel_model,    NameEntry::master_template,
        NameEntry::rename_screen,  NameEntry::screen_settings, NameEntry::ladder_designer, NameEntry::auto_output,
        NameEntry::recipe_name,    NameEntry::data_log_name,  NameEntry::report_name,
        NameEntry::dialog_name,    NameEntry::byte_row_name,  NameEntry::data_type_name, NameEntry::function_block_name,
        NameEntry::teach_program, NameEntry::teach_new_program, NameEntry::sequence_step, NameEntry::transfer_name,
        NameEntry::auto_alarms, NameEntry::analog_scaling, NameEntry::auto_data_log, NameEntry::auto_settings_screen,
        NameEntry::step_popup, NameEntry::teach_region};
    return all;
}

const char* name_entry_title(NameEntry entry) {
    switch (entry) {
    case NameEntry::routine_editor: return "routine editor's Name";
    case NameEntry::ladder_routine: return "New Ladder Routine";
    case NameEntry::new_sequence: return "New Sequence";
    case NameEntry::explorer_item: return "project explorer's new item";
    case NameEntry::import_name: return "imported item's name";
    case NameEntry::sequence_import: return "Sequence Manager's Import";
    case NameEntry::add_group: return "Add Group";
    case NameEntry::add_user: return "Add User";
    case NameEntry::rename_user: return "Username cell";
    case NameEntry::sql_connection: return "Add SQL Connection";
    case NameEntry::device_rename: return "Rename Device";
    case NameEntry::device_name: return "Data Exchange's Name field";
    case NameEntry::panel_model: return "panel model Save";
    case NameEntry::master_template: return "New Master Template";
    case NameEntry::rename_screen: return "Rename Screen";
    case NameEntry::screen_settings: return "Screen Settings' Name cell";
    case NameEntry::ladder_designer: return "Ladder Designer's Name field";
    case NameEntry::auto_output: return "Auto Output's Routine Name";
    case NameEntry::recipe_name: return "recipe Name cell";
    case NameEntry::data_log_name: return "data log Name cell";
    case NameEntry::report_name: return "report Name cell";
    case NameEntry::dialog_name: return "dialog Name cell";
    case NameEntry::byte_row_name: return "Data Exchange byte row's Name";
    case NameEntry::data_type_name: return "Data Type's declared name";
    case NameEntry::function_block_name: return "Function Block's declared name";
    case NameEntry::teach_program: return "camera Teach section's Rename Program";
    case NameEntry::teach_new_program: return "Teach dialog's Program name";
    case NameEntry::sequence_step: return "Sequence Designer's step Name field";
    case NameEntry::transfer_name: return "Data Transfers' Name cell";
    case NameEntry::auto_alarms: return "Auto Alarms' Routine Name";
    case NameEntry::analog_scaling: return "Auto Analog Scaling's Routine Name";
    case NameEntry::auto_data_log: return "Auto Data Logging's Data Log Name";
    case NameEntry::auto_settings_screen: return "Auto Settings Screen's Screen Name";
    case NameEntry::step_popup: return "step popup's Name field";
    case NameEntry::teach_region: return "Teach dialog's region Name";
    }
    return "";
}

// Escapes line breaks and tabs too, unlike visible_text. Each character is converted without
// regard to its neighbours, and name_from_edit relies on that when it measures the shown form one
// character at a time.
std::string visible_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(name, i, cp);
        // Undecodable bytes are copied as they are, so the way back through name_from_shown
        // returns them unchanged.
        if (n == 0) {
            out += name[i++];
            continue;
        }
        // A backslash shows doubled, so that a name that holds the text "\u202e" never shows as
        // the name that holds the character.
        if (cp == U'\\') out += "\\\\";
        else if (hides(cp)) out += escape(cp);
        else out.append(name.substr(i, n));
        i += n;
    }
    return out;
}

// For whole messages, not names: line feeds and tabs stay, and a backslash is not doubled, so a
// path in a message reads normally. The result therefore cannot be turned back with
// name_from_shown.
std::string visible_text(std::string_view text) {
    // Most messages hold nothing to escape: printable ASCII, line breaks and tabs.
    bool plain = true;
    // One byte of 0x80 or more is enough to take the slow path, even if its character turns out to
    // be visible; the loop below then copies that character unchanged.
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || (b < 0x20 && c != '\n' && c != '\t') || b == 0x7f) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(text, i, cp);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        if (cp != U'\n' && cp != U'\t' && hides(cp)) out += escape(cp);
        else out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string name_from_shown(std::string_view shown) {
    // Reads exactly `digits` hex digits of either case, and gives nullopt if the text ends early
    // or holds another character. Eight digits fill 32 bits exactly, so the value cannot overflow.
    const auto hex = [&](std::size_t from, std::size_t digits) -> std::optional<char32_t> {
        if (from + digits > shown.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t k = from; k < from + digits; ++k) {
            const char c = shown[k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        // No surrogate and nothing past the last code point: such a text is kept as typed.
        if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return std::nullopt;
        return static_cast<char32_t>(v);
    };
    std::string out;
    out.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size();) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (shown[i] != '\\' || i + 1 >= shown.size()) {
            out += shown[i++];
            continue;
        }
        const char next = shown[i + 1];
        if (next == '\\') {
            out += '\\';
            i += 2;
            continue;
        }
        const std::size_t digits = next == 'u' ? 4 : next == 'U' ? 8 : 0;
        if (const auto cp = digits ? hex(i + 2, digits) : std::nullopt) {
            append_utf8(out, *cp);
            i += 2 + digits;
            continue;
        }
        out += shown[i++];
    }
    return out;
}

std::string name_from_edit(std::string_view edited, std::string_view stored) {
    const std::string shown = visible_name(stored);
    if (edited == shown) return std::string(stored);
    // Where each shown character or escape ends in the shown text: a run left as shown is cut
    // only there, so that a half-edited escape counts as typed.
    std::vector<std::size_t> ends;
    // For "A", U+200B, "B" the ends are 1, 7 and 8, because the escape takes six bytes.
    for (std::size_t i = 0, at = 0; i < stored.size();) {
        char32_t cp = 0;
        std::size_t n = utf8_sequence(stored, i, cp);
        // Matches visible_name, which copies an undecodable byte on its own.
        if (n == 0) n = 1;
        at += visible_name(stored.substr(i, n)).size();
        ends.push_back(at);
        i += n;
    }
    std::size_t same = 0;
    while (same < shown.size() && same < edited.size() && shown[same] == edited[same]) ++same;
    std::size_t head = 0;
    for (const std::size_t end : ends) {
        if (end > same) break;
        head = end;
    }
    // Counted only in what the head leaves of both texts, so the two runs cannot overlap. With
    // "aa" edited to "a", the head takes the one letter and nothing remains for the tail.
    std::size_t same_tail = 0;
    while (same_tail < shown.size() - head && same_tail < edited.size() - head &&
           shown[shown.size() - 1 - same_tail] == edited[edited.size() - 1 - same_tail])
        ++same_tail;
    // Grows backwards by whole shown characters while they lie within the common end and do not
    // reach into the head.
    std::size_t tail = 0;
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
        // The start of the shown character that ends here is the end of the one before it.
        const std::size_t start = std::next(end) == ends.rend() ? 0 : *std::next(end);
        if (start < head || shown.size() - start > same_tail) break;
        tail = shown.size() - start;
    }
    std::string out = name_from_shown(std::string_view(shown).substr(0, head));
    // The length cannot wrap below zero, because the tail is never longer than what the edited
    // text holds after the head.
    out.append(edited.substr(head, edited.size() - head - tail));
    out += name_from_shown(std::string_view(shown).substr(shown.size() - tail));
    return out;
}

// Keeps order, count and duplicates, so an index into the result is also an index into `names`.
std::vector<std::string> visible_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& n : names) out.push_back(visible_name(n));
    return out;
}

}  // namespace velquor
