// Tag member names from the brief's free text in its naming style, descriptions from member
// names with the brief's abbreviations, and the device key.
#include <unordered_map>
#include <vector>

#include "core/device_tags.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"
#include "builder/brief/core.h"
#include "builder/brief/core_text.h"
#include "logic/model/udt_editor_types.h"
#include "logic/st/st_lexer.h"
#include "logic/st/st_parse_error.h"

namespace velquor::brief {

namespace {

// Plain is also the fallback: a style text that matches none of the three known prefixes, an empty
// one included, leaves the letters as they are.
enum class Style { Upper, Pascal, Title, Plain };

Style style_of(std::string_view case_style) {
    // Only the text before the first blank counts: " UPPER" has an empty first word.
    const std::string first = py_upper(case_style.substr(0, std::min(case_style.find(' '), case_style.size())));
    // Only the start of the first word is compared, so "Title_Snake" gives Title and "upper case"
    // gives Upper.
    if (py_startswith(first, "UPPER")) return Style::Upper;
    if (py_startswith(first, "PASCAL")) return Style::Pascal;
    if (py_startswith(first, "TITLE")) return Style::Title;
    return Style::Plain;
}

// Every run of white space made one "_".
std::string collapse_space(std::string_view s) {
    std::string out;
    bool in_space = false;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        const char32_t cp = next_utf8(s, pos);
        if (is_py_whitespace(cp)) {
            // The "_" is written at the first blank of a run and in_space holds back the rest, so
            // "a", three blanks and "b" give "a_b".
            if (!in_space) out += '_';
            in_space = true;
        } else {
            out.append(s.substr(start, pos - start));
            in_space = false;
        }
    }
    return out;
}

// The pieces between runs of white space and "_", each with its first character upper-cased.
std::vector<std::string> capitalised_pieces(std::string_view s) {
    std::vector<std::string> pieces;
    std::string cur;
    const auto flush = [&] {
        // Separators that follow each other, or stand at either end, leave cur empty here and make
        // no piece.
        if (cur.empty()) return;
        std::size_t pos = 0;
        // The decoded character is not used; the call only moves pos past it, so that a first
        // letter of several bytes is upper-cased whole. The rest keeps its case: "motor RUN_fb"
        // gives "Motor", "RUN" and "Fb".
        next_utf8(cur, pos);
        pieces.push_back(py_upper(std::string_view(cur).substr(0, pos)) + cur.substr(pos));
        cur.clear();
    };
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        const char32_t cp = next_utf8(s, pos);
        if (cp == U'_' || is_py_whitespace(cp)) flush();
        else cur.append(s.substr(start, pos - start));
    }
    // The last piece has no separator after it, so it would be lost without this call.
    flush();
    return pieces;
}

}  // namespace

bool is_ident_char(char32_t cp) {
    return (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') || cp == U'_';
}

std::string replace_non_ident(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t cp = next_utf8(s, pos);
        // The loop goes by code point, not by byte: a letter such as "ü", two bytes in UTF-8,
        // becomes a single "_", and "Tür" gives "T_r". The cast keeps the value because the
        // characters let through are ASCII.
        out += is_ident_char(cp) ? static_cast<char>(cp) : '_';
    }
    return out;
}

// Trims, applies the style, then makes the result fit for a tag name. "2nd pump" in Title style
// becomes "2nd_Pump" and then "_2nd_Pump". A blank text gives an empty name, which the caller has
// to deal with. Reserved words are not looked for here; that is the work of st_identifier.
std::string style_name(std::string_view text, std::string_view case_style) {
    const std::string_view t = py_strip(text);
    std::string styled;
    switch (style_of(case_style)) {
    case Style::Upper: styled = py_upper(collapse_space(t)); break;
    case Style::Pascal: styled = py_join("", capitalised_pieces(t)); break;
    case Style::Title: styled = py_join("_", capitalised_pieces(t)); break;
    case Style::Plain: styled = collapse_space(t); break;
    }
    // This has to follow the styling. Done first, it would turn each blank of a run into its own
    // "_", and letters outside ASCII would be gone before py_upper could change their case.
    std::string out = replace_non_ident(styled);
    if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
    return out;
}

// Lets the ST lexer itself decide, so the answer agrees with what it reads as a name, and refuses
// the reserved UDT words besides.
bool is_st_identifier(std::string_view name) {
    if (name.empty() || logic::is_reserved_udt_word(name)) return false;
    try {
        logic::StLexer lexer(name);
        const logic::Token first = lexer.next();
        // The whole text must be one Name token with nothing after it. The comparison of the texts
        // also refuses a name with blanks around it, which would otherwise lex as a name followed
        // by the end.
        return first.kind == logic::Tok::Name && first.text == name && lexer.next().kind == logic::Tok::End;
    } catch (const logic::ParseError&) {
        // A text the lexer cannot read is simply no identifier, so its error goes no further.
        return false;
    }
}

std::string st_identifier(std::string_view name) {
    // A valid name is returned untouched, which makes a second call on it harmless.
    if (is_st_identifier(name)) return std::string(name);
    std::string out = replace_non_ident(name);
    // Tested again on the replaced text, because a leading digit or a reserved word is still there
    // after the replacement: "2A" becomes "_2A". An empty name becomes "_".
    if (!is_st_identifier(out)) out.insert(out.begin(), '_');
    return out;
}

// Splits the name at "_" and puts the brief's word in place of each piece found in its table,
// without regard to case. With a row abbr "SPD", word "Speed / rate", the name "Pump_Spd_Max"
// gives "Pump Speed Max".
std::string describe(std::string_view name, const Json& abbrev_rows) {
    std::unordered_map<std::string, std::string> table;
    if (!is_absent(&abbrev_rows)) {
        if (!abbrev_rows.is_array()) throw BriefTypeError("'abbrev' must be a list");
        for (const Json& row : abbrev_rows) {
            if (!row.is_object()) throw BriefTypeError("an abbreviation row must be a map");
            std::string abbr = name_text(find_key(row, "abbr"));
            // A row may carry its short form under "use"; that key is read only when "abbr" gives
            // an empty text.
            if (abbr.empty()) abbr = name_text(find_key(row, "use"));
            const std::string_view a = py_strip(abbr);
            const std::string word(py_strip(name_text(find_key(row, "word"))));
            if (a.empty() || word.empty()) continue;
            // Only the text before the first "/" is kept, so a word listing alternatives gives its
            // first one; without a "/" the whole word stays. Assignment lets a later row replace
            // an earlier one for the same abbreviation.
            table[py_lower(a)] = std::string(py_strip(std::string_view(word).substr(0, word.find('/'))));
        }
    }
    std::vector<std::string> words;
    for (const std::string_view piece : py_split(name, "_")) {
        // Doubled or outer "_" give empty pieces, which would put extra blanks into the
        // description.
        if (piece.empty()) continue;
        const auto it = table.find(py_lower(piece));
        words.push_back(it == table.end() ? std::string(piece) : it->second);
    }
    return py_join(" ", words);
}

// Replaces each line break by one blank and leaves all other bytes alone. Breaks are not merged:
// two line feeds in a row give two blanks.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The length in bytes of the line break that starts at i; 0 means that there is none.
        std::size_t end = 0;
        if (c == '\r') {
            // CR LF counts as one break, so "A\r\nB" gives "A B" with a single blank.
            end = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
            end = 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            // U+0085, next line, which is the two bytes C2 85 in UTF-8.
            end = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 and U+2029, the line and paragraph separators, three bytes each.
            end = 3;
        }
        if (end == 0) {
            // Copying byte by byte does not split a character: the continuation bytes of UTF-8 lie
            // between 80 and BF and so match none of the values tested above.
            out += text[i++];
            continue;
        }
        out += ' ';
        i += end;
    }
    return out;
}

// A device's name reaches the comments of the generated routines: it is kept on one line, for
// the rows that name it as for the device itself.
std::string device_key(std::string_view name) { return one_line(py_strip(name)); }

const std::set<std::string, std::less<>>& generated_names() {
    static const std::set<std::string, std::less<>> names{
        // routines
        "IO_Mapping", "Analog_Scaling", "Modes", "Permissives", "Actuators", "Cycle_Start", "Seq_Outputs", "Alarms",
        "Auto_Alarms", "Output_Program", "Analog_Output_Scaling", "Main", "STARTUP", "SHUTDOWN",
        // tag groups and their types
        "INPUTS", "OUTPUTS", "INPUTS_ANALOG", "OUTPUTS_ANALOG", "MAN_CMD", "SEQ_OUT", "AI_RAW", "AO_RAW", "HMI_CMD",
        "STATUS", "ALARMS", "HMI", "RECIPE", "SEQ_START", "SEQ_WAIT", "INPUTS_UDT", "OUTPUTS_UDT", "SEQ_STATUS_UDT",
        "INPUTS_ANALOG_UDT", "OUTPUTS_ANALOG_UDT", "AI_RAW_UDT", "AO_RAW_UDT", "HMI_CMD_UDT", "STATUS_UDT", "ALARMS_UDT",
        "HMI_UDT", "RECIPE_UDT", "SEQ_START_UDT",
        // flat tags
        "Active_Alarm_ID", "Links_OK", "Auto_Run", "Recipe_ID", "Recipe_Save_Trigger", "Recipe_Load_Trigger", "Recipe_Edit_Trigger",
        // variables of the hand-built routines
        "Md_Auto", "Md_Man", "Al_Reset", "Al_Probing", "Al_Stopped", "Cycle_Go", "Cycle_Auto", "Cycle_Reset", "Cycle_Stopped",
        "Cycle_Halt", "Cycle_Was_Running", "Cycle_Reset_Seen", "Screen_No", "Seq_Go", "Seq_Held"};
    return names;
}

// Gives one entry for each row of the device list, in its order, and renames a device whose tag
// group would meet a generated name or an earlier device. Earlier rows win, so the order of the
// list decides who keeps a name.
std::vector<DeviceName> device_names(const Json& brief) {
    std::vector<DeviceName> out;
    const Json& io = map_key(brief, "io");
    std::unordered_map<std::string, std::string> taken;  // lower-cased prefix -> who holds it
    for (const std::string& n : generated_names()) taken.emplace(lower_ascii(n), "one the build generates");
    std::int64_t row = 0;
    for (const Json& d : list_key(io, "devices")) {
        ++row;
        // A row that is no map, or has no name, still gets an entry with empty names, so that
        // positions in the result match the rows.
        DeviceName dn;
        if (d.is_object()) dn.brief = device_key(name_text(find_key(d, "name")));
        dn.name = dn.brief;
        if (!dn.brief.empty()) {
            const std::string prefix = sanitize_device_prefix(dn.brief);
            // Prefixes are compared in lower case, so names that differ only in letter case count
            // as meeting.
            const auto by = taken.find(lower_ascii(prefix));
            if (by != taken.end()) {
                // The number is added to the brief's name each time, not to the last attempt, so
                // suffixes do not pile up. Three rows "Pump" become Pump, Pump_2 and Pump_3 where
                // those prefixes are free.
                for (std::int64_t n = 2; taken.contains(lower_ascii(sanitize_device_prefix(dn.name))); ++n)
                    dn.name = dn.brief + "_" + std::to_string(n);
                // The note must be built before the emplace below, which can rehash the table and
                // make the iterator by invalid.
                dn.note = "Device '" + dn.brief + "' (device list row " + std::to_string(row) + "): its tags' group " +
                          prefix + " meets " + by->second + " -- named " + dn.name + " instead.";
            }
            taken.emplace(lower_ascii(sanitize_device_prefix(dn.name)), "device " + dn.name + "'s tags");
        }
        out.push_back(std::move(dn));
    }
    return out;
}

// The first device with this name wins, so of two rows written alike it gives the name of the
// earlier. A name must be in the form device_key gives to match; an empty or unlisted one comes
// back unchanged.
std::string device_named(const std::vector<DeviceName>& devices, const std::string& brief_name) {
    for (const DeviceName& d : devices)
        if (!brief_name.empty() && d.brief == brief_name) return d.name;
    return brief_name;
}

}  // namespace velquor::brief
