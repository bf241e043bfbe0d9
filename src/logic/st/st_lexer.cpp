/*
 * Turns Structured Text source into tokens, one per call of next(), which skips blanks and
 * comments and then picks a scanning routine by the first character. Words, numbers and strings
 * are scanned with a local pointer, and _p moves once the end is known. Token texts are views into
 * the source, which must outlive them. _line goes up wherever a line feed is consumed, including
 * inside block comments and strings, while columns are worked out from a source pointer only when
 * asked for. Errors end in fail(), which throws ParseError.
 */
#include "logic/st/st_lexer.h"

#include <array>
#include <cstdio>
#include <string>

#include "core/name_characters.h"
#include "logic/st/st_parse_error.h"

namespace velquor::logic {

namespace {

// Character classes of the ASCII range, one table look-up per character in the hot loops.
enum : std::uint8_t { DIGIT = 1, LETTER = 2, UNDERSCORE = 4, BLANK = 8, WORD = DIGIT | LETTER | UNDERSCORE };

// Entries not set here stay 0, so bytes from 0x80 up belong to no class. The line feed is left out
// of BLANK on purpose: it has to reach the branch that counts lines.
constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> classes{};
    for (int c = '0'; c <= '9'; ++c) classes[c] = DIGIT;
    for (int c = 'a'; c <= 'z'; ++c) classes[c] = LETTER;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] = LETTER;
    classes['_'] = UNDERSCORE;
    for (char c : {' ', '\t', '\r', '\f', '\v'}) classes[static_cast<unsigned char>(c)] = BLANK;
    return classes;
}

constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed. cls may
// combine several bits, and one match is enough.
bool has(char c, std::uint8_t cls) { return (CLASSES[static_cast<unsigned char>(c)] & cls) != 0; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only a is folded, so upper_b must already be in upper case: "Dt" matches "DT", but "DT" does not
// match "dt".
bool iequals(std::string_view a, std::string_view upper_b) {
    if (a.size() != upper_b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper_b[i]) return false;
    return true;
}

struct Keyword {
    std::string_view text;
    Tok kind;
};

// Texts must be in upper case, because iequals folds only the word from the source. The order of
// rows does not matter to the look-up, which goes through KEYWORD_INDEX.
constexpr std::array<Keyword, 50> KEYWORDS = {{
    {"AND", Tok::KwAnd},
    {"ARRAY", Tok::KwArray},
    {"BOOL", Tok::KwBool},
    {"BY", Tok::KwBy},
    {"CALL", Tok::KwCall},
    {"CASE", Tok::KwCase},
    {"DATE_AND_TIME", Tok::KwDateAndTime},
    {"DATE_TIME", Tok::KwDateTime},
    {"DINT", Tok::KwDint},
    {"DO", Tok::KwDo},
    {"DT", Tok::KwDt},
    {"ELSE", Tok::KwElse},
    {"ELSIF", Tok::KwElsif},
    {"END_CASE", Tok::KwEndCase},
    {"END_FOR", Tok::KwEndFor},
    {"END_FUNCTION_BLOCK", Tok::KwEndFunctionBlock},
    {"END_IF", Tok::KwEndIf},
    {"END_REPEAT", Tok::KwEndRepeat},
    {"END_STRUCT", Tok::KwEndStruct},
    {"END_TYPE", Tok::KwEndType},
    {"END_VAR", Tok::KwEndVar},
    {"END_WHILE", Tok::KwEndWhile},
    {"EXIT", Tok::KwExit},
    {"FALSE", Tok::KwFalse},
    {"FOR", Tok::KwFor},
    {"FUNCTION_BLOCK", Tok::KwFunctionBlock},
    {"IF", Tok::KwIf},
    {"INT", Tok::KwInt},
    {"LREAL", Tok::KwLreal},
    {"MOD", Tok::KwMod},
    {"NOT", Tok::KwNot},
    {"OF", Tok::KwOf},
    {"OR", Tok::KwOr},
    {"REAL", Tok::KwReal},
    {"REPEAT", Tok::KwRepeat},
    {"RETURN", Tok::KwReturn},
    {"STRING", Tok::KwString},
    {"STRUCT", Tok::KwStruct},
    {"THEN", Tok::KwThen},
    {"TIME", Tok::KwTime},
    {"TO", Tok::KwTo},
    {"TRUE", Tok::KwTrue},
    {"TYPE", Tok::KwType},
    {"UNTIL", Tok::KwUntil},
    {"VAR", Tok::KwVar},
    {"VAR_INPUT", Tok::KwVarInput},
    {"VAR_IN_OUT", Tok::KwVarInOut},
    {"VAR_OUTPUT", Tok::KwVarOutput},
    {"WHILE", Tok::KwWhile},
    {"XOR", Tok::KwXor},
}};

// A keyword longer than this would never enter the index and would be read as a name, so the limit
// must grow with the table.
constexpr std::size_t MAX_KEYWORD_LENGTH = 18;  // END_FUNCTION_BLOCK

// Keywords grouped by length and first letter, so that a word is compared with at most a few
// candidates of its own length (most identifiers meet none at all).
struct KeywordIndex {
    // For length L and first letter C: the range [first, last) of KEYWORDS.
    std::array<std::array<std::uint8_t, 26>, MAX_KEYWORD_LENGTH + 1> first{};
    std::array<std::array<std::uint8_t, 26>, MAX_KEYWORD_LENGTH + 1> last{};
    // Positions in KEYWORDS, sorted by length and then by first letter. The ranges in first and
    // last are slices of this array, not of KEYWORDS itself.
    std::array<std::uint8_t, KEYWORDS.size()> order{};
};

// n counts the slots filled so far, so each pair of length and letter gets one unbroken slice,
// empty when first equals last. No keyword has length 1; at length 2, BY takes slot 0, and DO and
// DT take slots 1 and 2, which makes the slice for D [1, 3).
constexpr KeywordIndex make_keyword_index() {
    KeywordIndex index;
    std::size_t n = 0;
    for (std::size_t length = 1; length <= MAX_KEYWORD_LENGTH; ++length) {
        for (int letter = 0; letter < 26; ++letter) {
            index.first[length][letter] = static_cast<std::uint8_t>(n);
            for (std::size_t k = 0; k < KEYWORDS.size(); ++k)
                if (KEYWORDS[k].text.size() == length && KEYWORDS[k].text[0] == 'A' + letter)
                    index.order[n++] = static_cast<std::uint8_t>(k);
            index.last[length][letter] = static_cast<std::uint8_t>(n);
        }
    }
    return index;
}

constexpr KeywordIndex KEYWORD_INDEX = make_keyword_index();

// The word must not be empty, since its first character is read; lex_word passes at least one. For
// "dt" the slice holds DO and DT, and the second comparison gives KwDt.
Tok keyword_kind(std::string_view word) {
    // Longer words would index past the end of the tables.
    if (word.size() > MAX_KEYWORD_LENGTH) return Tok::Name;
    const char first = upper(word[0]);
    // A word may start with an underscore, which has no column in the index.
    if (first < 'A' || first > 'Z') return Tok::Name;
    const auto letter = static_cast<std::size_t>(first - 'A');
    const std::size_t begin = KEYWORD_INDEX.first[word.size()][letter];
    const std::size_t end = KEYWORD_INDEX.last[word.size()][letter];
    for (std::size_t i = begin; i < end; ++i) {
        const Keyword& keyword = KEYWORDS[KEYWORD_INDEX.order[i]];
        if (iequals(word, keyword.text)) return keyword.kind;
    }
    return Tok::Name;
}

// Pads to four digits and uses more when needed: 0xA0 gives U+00A0, 0x1F600 gives U+1F600.
std::string hex_code(std::uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// Does no checking: n must be the length utf8_length returned for the same position. The bytes E2
// 82 AC give 0x2000 | 0x80 | 0x2C = 0x20AC.
std::uint32_t decode(const char* p, std::size_t n) {
    const auto b = [p](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
    switch (n) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

}  // namespace

// Keeps pointers and copies nothing, so the text must stay alive as long as the lexer and its
// tokens are used.
StLexer::StLexer(std::string_view source)
    : _begin(source.data()), _p(source.data()), _end(source.data() + source.size()) {}

// p must lie within the source or at its end, since the walk goes back from there to the last line
// feed.
int StLexer::column_of(const char* p) const {
    const char* line_start = p;
    while (line_start > _begin && line_start[-1] != '\n') --line_start;
    int column = 1;
    // Continuation bytes have the form 10xxxxxx and add 0, other bytes add 1. In 'é'; the
    // semicolon is at byte offset 4 but in column 4, because é takes two bytes.
    for (const char* q = line_start; q < p; ++q) column += (static_cast<unsigned char>(*q) & 0xC0) != 0x80;
    return column;
}

// The line is a parameter because _line may have moved on inside a token or comment that spans
// lines. It must be the line that holds where, as the column is taken from where.
void StLexer::fail(int line, const char* where, std::string message) const {
    throw ParseError(line, column_of(where), std::move(message));
}

// Appends the byte at where in hex, so where must be before _end. _line fits here because the
// scans count each line feed before they go on to later bytes.
void StLexer::fail_at(const char* where, const char* message_prefix) const {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(*where)));
    fail(_line, where, std::string(message_prefix) + buf);
}

// The first byte fixes the length and the range of the second byte; later bytes need only be
// continuation bytes. Errors point at the first byte of the sequence, even when a later one is
// wrong.
std::size_t StLexer::utf8_length(const char* p) const {
    const auto c = static_cast<unsigned char>(p[0]);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so all of
    // these fall through to the error.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;       // no overlong forms
        else if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        else if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        fail_at(p, "Invalid UTF-8 byte ");
    }
    // Must come before p[1] is read: a sequence may be cut off by the end of the source.
    if (static_cast<std::size_t>(_end - p) < n) fail_at(p, "Invalid UTF-8 byte ");
    const auto second = static_cast<unsigned char>(p[1]);
    if (second < lo || second > hi) fail_at(p, "Invalid UTF-8 byte ");
    for (std::size_t i = 2; i < n; ++i)
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) fail_at(p, "Invalid UTF-8 byte ");
    return n;
}

// Shows a printable ASCII character in quotes, a control character only as its code, such as
// U+0007, and anything beyond ASCII as both.
void StLexer::fail_character(const char* where) const {
    const auto c = static_cast<unsigned char>(*where);
    std::string shown;
    if (c >= 0x80) {
        const std::size_t n = utf8_length(where);  // reports invalid UTF-8 itself
        // Escaped where the character would show the message as another (an override, a line break).
        shown = "'" + visible_name(std::string_view(where, n)) + "' (" + hex_code(decode(where, n)) + ")";
    } else if (c < 0x20 || c == 0x7F) {
        shown = hex_code(c);
    } else {
        shown = std::string("'") + static_cast<char>(c) + "'";
    }
    fail(_line, where, "Unexpected character " + shown);
}

// Stops at the line feed without consuming it, so that skip_space_and_comments counts the line.
// The end of the source also ends the comment, without an error.
void StLexer::skip_line_comment() {
    const char* q = _p + 2;
    while (q < _end) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == '\n') break;
        // Stepping by whole sequences also checks the UTF-8 inside comments.
        q += c < 0x80 ? 1 : utf8_length(q);
    }
    _p = q;
}

void StLexer::skip_block_comment() {
    const int line = _line;
    const char* start = _p;
    // Starts after both opening characters, so the star in "(*)" cannot serve as part of the
    // closing mark.
    const char* q = _p + 2;
    while (q < _end) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == '*' && q + 1 < _end && q[1] == ')') {
            _p = q + 2;
            return;
        }
        if (c == '\n') ++_line;
        q += c < 0x80 ? 1 : utf8_length(q);
    }
    // Reports where the comment opened; by now _line may be at the last line of the source.
    fail(line, start, "Unterminated comment");
}

// Loops because blanks, line feeds and comments can follow each other in any order. A lone '/' or
// '(' is left for next() to return as a token.
void StLexer::skip_space_and_comments() {
    while (_p < _end) {
        const char c = *_p;
        if (has(c, BLANK)) {
            ++_p;
        } else if (c == '\n') {
            ++_line;
            ++_p;
        } else if (c == '/' && _p + 1 < _end && _p[1] == '/') {
            skip_line_comment();
        } else if (c == '(' && _p + 1 < _end && _p[1] == '*') {
            skip_block_comment();
        } else {
            return;
        }
    }
}

Token StLexer::next() {
    skip_space_and_comments();
    // _p stays at the end, so further calls return End again. The empty text still points at _end,
    // which lets column_of work on this token.
    if (_p >= _end) return Token{Tok::End, std::string_view(_end, 0), _line};
    const char* s = _p;
    const char c = *s;
    if (has(c, LETTER | UNDERSCORE)) return lex_word(s);
    if (has(c, DIGIT)) return lex_number(s);

    // At the end of the source '\0' stands in for the next character, so no two-character operator
    // matches.
    const char n = s + 1 < _end ? s[1] : '\0';
    Tok kind = Tok::End;
    std::size_t length = 1;
    switch (c) {
        case '\'': return lex_string(s);
        case ':':
            if (n == '=') kind = Tok::Assign, length = 2;
            else kind = Tok::Colon;
            break;
        case '<':
            if (n == '=') kind = Tok::Le, length = 2;
            else if (n == '>') kind = Tok::Ne, length = 2;
            else kind = Tok::Lt;
            break;
        case '>':
            if (n == '=') kind = Tok::Ge, length = 2;
            else kind = Tok::Gt;
            break;
        // A point never begins a number: ".5" gives Dot and then the integer 5.
        case '.':
            if (n == '.') kind = Tok::DotDot, length = 2;
            else kind = Tok::Dot;
            break;
        case '=': kind = Tok::Eq; break;
        case ';': kind = Tok::Semi; break;
        case ',': kind = Tok::Comma; break;
        case '(': kind = Tok::LParen; break;
        case ')': kind = Tok::RParen; break;
        case '[': kind = Tok::LBracket; break;
        case ']': kind = Tok::RBracket; break;
        // Signs are never part of a number: "-5" gives Minus and then IntLit.
        case '+': kind = Tok::Plus; break;
        case '-': kind = Tok::Minus; break;
        case '*': kind = Tok::Star; break;
        case '/': kind = Tok::Slash; break;
        // Does not return, so kind is set to a real token below.
        default: fail_character(s);
    }
    _p = s + length;
    return Token{kind, std::string_view(s, length), _line};
}

Token StLexer::lex_word(const char* s) {
    const char* q = s + 1;
    while (q < _end && has(*q, WORD)) ++q;
    const std::string_view word(s, static_cast<std::size_t>(q - s));
    // Tested before the keyword look-up, because DT and DATE_AND_TIME are also keywords when no
    // '#' follows. After other words the '#' is left for the next call, which rejects it.
    if (q < _end && *q == '#') {
        if (iequals(word, "T")) return lex_time(s);
        if (iequals(word, "DT") || iequals(word, "DATE_AND_TIME")) return lex_date_time(s);
    }
    _p = q;
    return Token{keyword_kind(word), word, _line};
}

Token StLexer::lex_number(const char* s) {
    // Gives false at the end of the source, so callers may pass a position just past the last
    // character.
    const auto digit_at = [this](const char* p) { return p < _end && has(*p, DIGIT); };
    const char* q = s;
    while (digit_at(q)) ++q;
    bool real = false;
    // A point belongs to the number only with a digit after it, so 1..10 stays 1, "..", 10.
    if (q < _end && *q == '.' && digit_at(q + 1)) {
        real = true;
        q += 1;
        while (digit_at(q)) ++q;
    }
    if (q < _end && (*q == 'e' || *q == 'E')) {
        // Looks ahead with r and moves q only once a digit is found. "1e5" is a real, while "2e+"
        // gives the integer 2, the name e and a Plus.
        const char* r = q + 1;
        if (r < _end && (*r == '+' || *r == '-')) ++r;
        if (digit_at(r)) {
            real = true;
            q = r;
            while (digit_at(q)) ++q;
        }
    }
    _p = q;
    return Token{real ? Tok::RealLit : Tok::IntLit, std::string_view(s, static_cast<std::size_t>(q - s)), _line};
}

// The token carries the line of its opening quote, though the literal may contain line feeds;
// _line moves on for the tokens after it. The text keeps its doubled quotes, as in 'it''s'.
Token StLexer::lex_string(const char* s) {
    const int line = _line;
    const char* q = s + 1;
    while (q < _end) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == '\'') {
            // A doubled quote stands for one quote and the literal goes on.
            if (q + 1 < _end && q[1] == '\'') {
                q += 2;
                continue;
            }
            _p = q + 1;
            return Token{Tok::StringLit, std::string_view(s, static_cast<std::size_t>(_p - s)), line};
        }
        if (c == '\n') ++_line;
        q += c < 0x80 ? 1 : utf8_length(q);
    }
    fail(line, s, "Unterminated string literal");
}

// T#1H30M is checked as 1 with H, then 30 with M, and passes when r reaches q. Units may come in
// any order and may repeat.
Token StLexer::lex_time(const char* s) {
    // The literal runs over the word characters (and points) after "T#"; it must consist of
    // duration parts, digits followed by a unit D, H, M, S or MS.
    const char* body = s + 2;
    const char* q = body;
    while (q < _end && (has(*q, WORD) || *q == '.')) ++q;
    _p = q;
    const std::string_view text(s, static_cast<std::size_t>(q - s));
    // Refuses a prefix with nothing after it.
    bool valid = q > body;
    const char* r = body;
    while (valid && r < q) {
        const char* digits = r;
        while (r < q && has(*r, DIGIT)) ++r;
        // A part needs both digits and a unit, so T#H and T#5 are refused.
        if (r == digits || r == q) {
            valid = false;
            break;
        }
        const char u = upper(*r);
        // MS must be tried before M; otherwise 5MS would be read as 5M followed by an S without
        // digits, and refused.
        if (u == 'M' && r + 1 < q && upper(r[1]) == 'S') r += 2;
        else if (u == 'D' || u == 'H' || u == 'M' || u == 'S') r += 1;
        else valid = false;
    }
    if (!valid) fail(_line, s, "Invalid duration literal '" + std::string(text) + "'");
    return Token{Tok::TimeLit, text, _line};
}

Token StLexer::lex_date_time(const char* s) {
    // Takes the longest prefix of Y-M-D[-H:M[:S[.F]]] (digit runs of any length) after the '#';
    // whether the fields make a valid date is decided when the literal is converted.
    const auto digits = [this](const char* p) {
        while (p < _end && has(*p, DIGIT)) ++p;
        return p;
    };
    // Returns the end of the digits that follow sep, or nullptr when sep or the digits are
    // missing, so that an optional field can be tried without moving end.
    const auto field_after = [&](const char* p, char sep) -> const char* {
        if (p >= _end || *p != sep) return nullptr;
        const char* e = digits(p + 1);
        return e > p + 1 ? e : nullptr;
    };
    // Needs no bounds check, because lex_word has already seen the '#' after the prefix.
    const char* hash = s;
    while (*hash != '#') ++hash;
    const char* end = digits(hash + 1);
    if (end > hash + 1) {
        const char* month = field_after(end, '-');
        const char* day = month ? field_after(month, '-') : nullptr;
        // end moves only when month and day are both there: DT#2026-10 gives the literal DT#2026,
        // then Minus and 10. Likewise an hour counts only with its minute.
        if (day) {
            end = day;
            const char* hour = field_after(end, '-');
            const char* minute = hour ? field_after(hour, ':') : nullptr;
            if (minute) {
                end = minute;
                if (const char* second = field_after(end, ':')) {
                    end = second;
                    if (const char* fraction = field_after(end, '.')) end = fraction;
                }
            }
        }
    }
    _p = end;
    return Token{Tok::DtLit, std::string_view(s, static_cast<std::size_t>(end - s)), _line};
}

}  // namespace velquor::logic
