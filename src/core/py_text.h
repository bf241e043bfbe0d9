#pragma once
// Python's str methods on UTF-8 text. Positions, lengths and widths count code points, as
// Python's do. Every function reads its text as UTF-8 and throws Utf8Error when it is not.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace velquor {

// Python's white space (str.isspace, str.split(), str.strip(), \s of a text pattern): the ASCII
// blanks and line breaks, U+001C to U+001F, NEL, the no-break space, the Unicode space
// separators and U+2028, U+2029.
constexpr bool is_py_whitespace(char32_t cp) noexcept {
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
    if (cp < 0x85) return false;
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}
// The line boundaries of str.splitlines(): LF, CR (CR LF counts as one), VT, FF, FS, GS, RS,
// NEL, U+2028 and U+2029.
constexpr bool is_py_line_break(char32_t cp) noexcept {
    return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D || cp == 0x1E ||
           cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

// Character classes of one code point, as str.isalpha() etc. of a one-character text.
bool py_char_isalpha(char32_t cp) noexcept;    // letters: Lu, Ll, Lt, Lm, Lo
bool py_char_isdecimal(char32_t cp) noexcept;  // Nd
// The value 0 to 9 of a decimal digit of any script, -1 for other characters.
int py_char_decimal_value(char32_t cp) noexcept;
bool py_char_isdigit(char32_t cp) noexcept;    // Nd and the other digits (superscripts, circled)
bool py_char_isalnum(char32_t cp) noexcept;    // letters and numbers (\w without "_")
bool py_char_isprintable(char32_t cp) noexcept;

// str.strip(), lstrip(), rstrip(): white space, or every character of `chars`.
std::string_view py_strip(std::string_view s);
std::string_view py_lstrip(std::string_view s);
std::string_view py_rstrip(std::string_view s);
std::string_view py_strip(std::string_view s, std::string_view chars);
std::string_view py_lstrip(std::string_view s, std::string_view chars);
std::string_view py_rstrip(std::string_view s, std::string_view chars);

// str.split() on runs of white space (no empty parts), and str.split(sep) on every occurrence
// of sep (empty parts kept). maxsplit < 0 means no limit. An empty sep throws
// std::invalid_argument("empty separator") as Python raises ValueError.
// str.splitlines(): LF, CR, CR LF and the other line boundaries below.
// The parts are views into `s`, which must outlive them: a text of many parts would otherwise
// cost an allocation per part. A temporary std::string is refused at compile time, since its
// parts would dangle: keep it in a variable first.
std::vector<std::string_view> py_split(std::string_view s, int maxsplit = -1);
std::vector<std::string_view> py_split(std::string_view s, std::string_view sep, int maxsplit = -1);
std::vector<std::string_view> py_splitlines(std::string_view s, bool keepends = false);
std::vector<std::string_view> py_split(std::string&& s, int maxsplit = -1) = delete;
std::vector<std::string_view> py_split(std::string&& s, std::string_view sep, int maxsplit = -1) = delete;
std::vector<std::string_view> py_splitlines(std::string&& s, bool keepends = false) = delete;
inline std::vector<std::string_view> py_split(const char* s, int maxsplit = -1) {
    return py_split(std::string_view(s), maxsplit);
}
inline std::vector<std::string_view> py_split(const char* s, std::string_view sep, int maxsplit = -1) {
    return py_split(std::string_view(s), sep, maxsplit);
}
inline std::vector<std::string_view> py_splitlines(const char* s, bool keepends = false) {
    return py_splitlines(std::string_view(s), keepends);
}
// The parts as texts of their own, for a caller that keeps or changes them.
inline std::vector<std::string> owned_texts(const std::vector<std::string_view>& parts) {
    return {parts.begin(), parts.end()};
}

// Case: full mappings (str.upper() of "ß" is "SS"; lower() of a final capital sigma is "ς").
std::string py_lower(std::string_view s);
std::string py_upper(std::string_view s);
std::string py_casefold(std::string_view s);
std::string py_title(std::string_view s);

// True when the text is not empty and every character is of the class.
bool py_isdigit(std::string_view s);
bool py_isdecimal(std::string_view s);
bool py_isalnum(std::string_view s);
bool py_isalpha(std::string_view s);
bool py_isspace(std::string_view s);
// A Python identifier: XID_Start or "_", then XID_Continue characters.
bool py_isidentifier(std::string_view s);

bool py_startswith(std::string_view s, std::string_view prefix);
bool py_endswith(std::string_view s, std::string_view suffix);
// str.replace(old, new, count): count < 0 replaces all; an empty `old` inserts `repl` before
// every character and at the end.
std::string py_replace(std::string_view s, std::string_view old, std::string_view repl, std::int64_t count = -1);
// html.escape: "&", "<" and ">" as entities, with `quote` the double quote and the apostrophe too.
std::string html_escape(std::string_view s, bool quote = true);
// str.find / str.rfind with Python's start and end (negative counts from the end, clamped);
// the code point index of the match, or -1.
std::int64_t py_find(std::string_view s, std::string_view sub, std::optional<std::int64_t> start = std::nullopt,
                     std::optional<std::int64_t> end = std::nullopt);
std::int64_t py_rfind(std::string_view s, std::string_view sub, std::optional<std::int64_t> start = std::nullopt,
                      std::optional<std::int64_t> end = std::nullopt);

// Padding to `width` code points. zfill keeps a leading sign in front of the zeros.
std::string py_zfill(std::string_view s, std::int64_t width);
std::string py_center(std::string_view s, std::int64_t width, char32_t fill = U' ');
std::string py_ljust(std::string_view s, std::int64_t width, char32_t fill = U' ');
std::string py_rjust(std::string_view s, std::int64_t width, char32_t fill = U' ');

std::string py_join(std::string_view sep, const std::vector<std::string>& parts);
std::string py_join(std::string_view sep, const std::vector<std::string_view>& parts);

// len(s) and s[start:stop:step] by code points, with Python's clamping of out-of-range and
// negative bounds. A zero step throws std::invalid_argument("slice step cannot be zero").
std::size_t py_len(std::string_view s);
std::string py_slice(std::string_view s, std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                     std::int64_t step = 1);

// repr(s): single quotes unless the text holds a single quote and no double quote; \\, the
// quote, \t, \n, \r escaped; other characters that are not printable (control, format,
// separator other than the blank, surrogate, private use, unassigned) as \xhh, \uhhhh or
// \Uhhhhhhhh.
std::string py_repr_str(std::string_view s);
// repr() of a list of texts: "['a', \"it's\"]".
std::string py_repr_list(const std::vector<std::string>& items);
// One code point as repr() writes it inside a text quoted with `quote`.
void append_py_repr_char(std::string& out, char32_t cp, char quote);

}  // namespace velquor
