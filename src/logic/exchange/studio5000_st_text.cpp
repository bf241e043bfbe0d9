// Text utilities of the Studio 5000 ST rewriting: VAR blocks split off a source, argument lists
// split at top-level commas, Studio 5000-safe names, and the helpers every pass shares.
#include "logic/exchange/studio5000_export.h"

#include "core/py_text.h"
#include "logic/exchange/studio5000_st_support.h"
#include "logic/exchange/studio5000_st_warnings.h"

namespace velquor::studio5000 {

namespace st_detail {

// The copies own their text, so the result stays valid after the body is gone.
std::vector<std::string> split_lines(std::string_view body) {
    const std::vector<std::string_view> lines = py_splitlines(body);
    return {lines.begin(), lines.end()};
}

// No LF follows the last line. With split_lines in front, "a\r\nb\n" comes back as "a\nb": line
// ends become LF and a final one is dropped.
std::string join_lf(const std::vector<std::string>& lines) {
    std::size_t size = 0;
    for (const auto& l : lines) size += l.size() + 1;
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string_view leading_ws(std::string_view line) {
    const std::string_view rest = py_lstrip(line);
    return line.substr(0, line.size() - rest.size());
}

std::string_view trailing_ws(std::string_view line) {
    const std::string_view kept = py_rstrip(line);
    return line.substr(kept.size());
}

// Semicolons at the end are removed before the split and empty pieces are skipped, so " a := 1; ;
// b := 2;;" gives the indent " " and the statements "a := 1;" and "b := 2;".
LineStatements line_statements(std::string_view line) {
    LineStatements out{std::string(leading_ws(line)), std::string(trailing_ws(line)), {}};
    for (const std::string_view piece : py_split(py_rstrip(py_strip(line), ";"), ";")) {
        const std::string_view stripped = py_strip(piece);
        if (!stripped.empty()) out.statements.push_back(std::string(stripped) + ";");
    }
    return out;
}

// The indentation is repeated after each LF, so seven lines made from one indented SCALE statement
// all stay at the depth of the source line.
std::string lay_out_statements(const LineStatements& source, const std::vector<std::string>& lines) {
    std::string out = source.indent;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\n" + source.indent;
        out += lines[i];
    }
    return out + source.trailing;
}

std::string too_complex_warning(std::string_view routine_name) {
    return st_warnings::fill_warning(st_warnings::TOO_COMPLEX, {{"routine", routine_name}});
}

}  // namespace st_detail

namespace {

std::string_view strip_blanks(std::string_view s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The whole line must be the bare keyword, in capitals, apart from blanks and tabs around it.
bool is_block_header(std::string_view line) {
    const std::string_view word = strip_blanks(line);
    return word == "VAR" || word == "VAR_INPUT" || word == "VAR_OUTPUT" || word == "VAR_IN_OUT";
}

// One line of the source by LF or CR LF: where its text ends and where the next line starts.
struct RawLine {
    std::size_t begin;
    std::size_t text_end;
    std::size_t next;
};

// Keeps offsets instead of text so that the caller can copy the source unchanged between blocks.
// "A\r\nB" gives {0,1,3} and {3,4,5}: the CR is outside the text, and the last line's next lies
// one past the end.
std::vector<RawLine> raw_lines(std::string_view s) {
    std::vector<RawLine> out;
    std::size_t pos = 0;
    // The "<=" lets a source that ends in LF, or is empty, yield a last empty line.
    while (pos <= s.size()) {
        const std::size_t lf = s.find('\n', pos);
        if (lf == std::string_view::npos) {
            out.push_back({pos, s.size(), s.size() + 1});
            break;
        }
        const std::size_t text_end = (lf > pos && s[lf - 1] == '\r') ? lf - 1 : lf;
        out.push_back({pos, text_end, lf + 1});
        pos = lf + 1;
    }
    return out;
}

// Each name of a list gets the same type, and what follows the first word of the type is ignored:
// "A, B : STRING[20];" adds (A, STRING) and (B, STRING). Lines that do not start like a
// declaration are skipped.
void collect_declarations(std::string_view inner, std::vector<Declaration>& decls) {
    for (const std::string& line : st_detail::split_lines(inner)) {
        const auto m = _DECL_LINE_RE().match(line);
        if (!m) continue;
        const std::string names = m->str(1);
        const std::string type = m->str(2);
        for (const std::string_view piece : py_split(names, ",")) decls.emplace_back(std::string(py_strip(piece)), type);
    }
}

}  // namespace

const PyRegex& _DECL_LINE_RE() {
    static const PyRegex re(
        R"(^[ \t]*([A-Za-z_][A-Za-z0-9_]*(?:[ \t]*,[ \t]*[A-Za-z_][A-Za-z0-9_]*)*)[ \t]*:[ \t]*([A-Za-z_][A-Za-z0-9_]*))",
        0, st_detail::PASS_LIMITS);
    return re;
}

// Looks for a header line, then for the next END_VAR line, takes the declarations between them and
// leaves both lines and their content out of the body. Text outside the blocks is copied byte for
// byte, line ends included.
StrippedSource _strip_var_blocks(std::string_view source) {
    StrippedSource out;
    try {
        const std::vector<RawLine> lines = raw_lines(source);
        std::size_t copied = 0;  // the source is copied up to here
        std::size_t i = 0;
        while (i < lines.size()) {
            const RawLine& head = lines[i];
            if (!is_block_header(source.substr(head.begin, head.text_end - head.begin))) {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < lines.size() && strip_blanks(source.substr(lines[j].begin, lines[j].text_end - lines[j].begin)) !=
                                           "END_VAR")
                ++j;
            // The header stays in the body as ordinary text, and the scan goes on with the line
            // after it.
            if (j == lines.size()) {  // no END_VAR: not a block
                ++i;
                continue;
            }
            const std::size_t inner_begin = std::min(head.next, source.size());
            collect_declarations(source.substr(inner_begin, lines[j].begin - inner_begin), out.decls);
            out.body.append(source.substr(copied, head.begin - copied));
            // Copying resumes before the line end of END_VAR, so a block leaves one empty line:
            // "a\nVAR\nx : INT;\nEND_VAR\nb" becomes "a\n\nb".
            copied = lines[j].text_end;
            i = j + 1;
        }
        out.body.append(source.substr(copied));
    } catch (const std::exception&) {
        // Text that is no UTF-8 or defeats the matcher: keep the whole source as the body.
        return {std::string(source), {}};
    }
    return out;
}

// Only commas outside round parentheses cut: "a, f(b,c)" gives "a" and " f(b,c)". Pieces are not
// trimmed, and an empty text gives one empty piece.
std::vector<std::string> _split_top_level_commas(std::string_view s) {
    std::vector<std::string> pieces;
    std::string current;
    long depth = 0;
    for (const char ch : s) {
        if (ch == '(') ++depth;
        else if (ch == ')') --depth;
        if (ch == ',' && depth == 0) {
            pieces.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is emptied before the next
            // piece is collected.
            current.clear();
        } else {
            current += ch;
        }
    }
    pieces.push_back(std::move(current));
    return pieces;
}

namespace {

// Every character outside A-Z, a-z, 0-9 becomes "_" (blanks, punctuation and each byte of a
// non-ASCII letter), then runs of "_" become one and the ends lose theirs.
std::string collapse_underscores(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char raw : name) {
        const bool ascii_alnum = (raw >= 'A' && raw <= 'Z') || (raw >= 'a' && raw <= 'z') || (raw >= '0' && raw <= '9');
        const char ch = ascii_alnum ? raw : '_';
        // The test for an empty result must come before back(), which is undefined on an empty
        // string.
        if (ch != '_' || out.empty() || out.back() != '_') out += ch;
    }
    const std::size_t b = out.find_first_not_of('_');
    if (b == std::string::npos) return {};
    const std::size_t e = out.find_last_not_of('_');
    return out.substr(b, e - b + 1);
}

std::string rstrip_underscores(std::string s) {
    while (!s.empty() && s.back() == '_') s.pop_back();
    return s;
}

// The first `n` code points of a text that may hold invalid UTF-8 (then counted by bytes).
std::string first_chars(const std::string& s, std::size_t n) {
    try {
        return py_slice(s, 0, static_cast<std::int64_t>(n));
    } catch (const Utf8Error&) {
        return s.substr(0, n);
    }
}

bool starts_with_digit(const std::string& s) {
    char32_t cp = 0;
    if (s.empty() || utf8_sequence(s, 0, cp) == 0) return false;
    return py_char_isdigit(cp);
}

}  // namespace

// The name is made legal first and unique second. "2nd pump" becomes "2nd_pump" and then
// "N2nd_pump"; a name with no usable character becomes "Tag". The result is not added to taken, so
// a caller that keeps it must insert it before asking for the next one.
std::string _make_studio_safe_name(std::string_view name, const NameSet& taken) {
    std::string cleaned = collapse_underscores(name);
    if (cleaned.empty()) cleaned = "Tag";
    if (starts_with_digit(cleaned)) cleaned.insert(0, "N");
    // The cut can fall just after a "_", so the end is stripped again.
    cleaned = rstrip_underscores(first_chars(cleaned, _MAX_STUDIO_NAME_LEN));
    std::string candidate = cleaned;
    // A reserved word is treated like a used name and gets a suffix. The base is shortened by the
    // suffix and its "_", so "_1" leaves room for the maximum less two characters, and the limit
    // holds for "_10" as well.
    for (std::uint64_t n = 1; taken.contains(candidate) || _is_reserved_word(candidate); ++n) {
        const std::string suffix = std::to_string(n);
        candidate = rstrip_underscores(first_chars(cleaned, _MAX_STUDIO_NAME_LEN - 1 - suffix.size())) + "_" + suffix;
    }
    return candidate;
}

// Accepts a text only if every code point is a decimal digit, so a sign, a blank or invalid UTF-8
// gives nullopt, as does an empty text. Leading zeros are fine: "007" is 7.
std::optional<std::uint64_t> decimal_digits_value(std::string_view digits) noexcept {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t pos = 0;
    while (pos < digits.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(digits, pos, cp);
        if (n == 0) return std::nullopt;
        const int d = py_char_decimal_value(cp);
        if (d < 0) return std::nullopt;
        // Tested before the multiplication, which would wrap silently. With value
        // 1844674407370955161 a next digit 5 just reaches UINT64_MAX and passes, while 6 lowers
        // the bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(d)) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(d);
        pos += n;
    }
    return value;
}

}  // namespace velquor::studio5000
