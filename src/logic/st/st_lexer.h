#pragma once
// Tokeniser of Structured Text. Hand-written rather than generated so that it keeps no global
// state (parses run on several threads) and counts columns in code points of the UTF-8 source.
//
// Lexical rules: blanks, tabs and line breaks separate tokens; "//" comments run to the end of the
// line, "(*" comments to the first "*)" (no nesting); identifiers are ASCII letters, digits and
// underscores, not starting with a digit; keywords match in any letter case and are never
// identifiers. Lines count at line feeds; a column counts code points from the start of its line.
#include <cstdint>
#include <string>
#include <string_view>

namespace velquor::logic {

enum class Tok : std::uint8_t {
    End,
    Name,
    IntLit,    // decimal digits
    RealLit,   // digits with a fraction and/or an exponent: 100.0, 4.85E-08, 1e-05
    StringLit, // '...' where '' stands for one quote, no other escapes; the text includes the quotes
    TimeLit,   // T#1H30M; the text includes the prefix
    DtLit,     // DT#2026-10-25-14:30:00 (or DATE_AND_TIME#...); the text includes the prefix
    // Comparison operators.
    Eq, Ne, Lt, Gt, Le, Ge,
    // Punctuation.
    Assign, Semi, Colon, Comma, LParen, RParen, LBracket, RBracket, Dot, DotDot, Plus, Minus, Star,
    Slash,
    // Keywords.
    KwIf, KwThen, KwElsif, KwElse, KwEndIf, KwCase, KwOf, KwEndCase, KwFor, KwTo, KwBy, KwDo,
    KwEndFor, KwWhile, KwEndWhile, KwRepeat, KwUntil, KwEndRepeat, KwVar, KwVarInput, KwVarOutput,
    KwVarInOut, KwEndVar, KwType, KwStruct, KwEndStruct, KwEndType, KwFunctionBlock,
    KwEndFunctionBlock, KwArray, KwCall, KwReturn, KwExit, KwTrue, KwFalse, KwAnd, KwOr, KwXor,
    KwNot, KwMod, KwBool, KwInt, KwDint, KwReal, KwLreal, KwString, KwTime, KwDt, KwDateAndTime,
    KwDateTime,
};

struct Token {
    Tok kind = Tok::End;
    std::string_view text;  // a view into the source; empty at its end for Tok::End
    int line = 1;
};

class StLexer {
public:
    explicit StLexer(std::string_view source);

    // The next token; Tok::End (at the end of the text) once the source is used up. Throws
    // ParseError for a character no token can begin with, invalid UTF-8, an unterminated string
    // literal or comment and a malformed duration literal.
    Token next();

    // Column (1-based, in code points) of a position in the source, counted from the start of
    // its line. Columns are only needed for errors, so they are worked out on demand.
    int column_of(const char* p) const;
    int column_of(const Token& token) const { return column_of(token.text.data()); }

private:
    void skip_space_and_comments();
    void skip_block_comment();
    void skip_line_comment();
    Token lex_word(const char* start);
    Token lex_number(const char* start);
    Token lex_string(const char* start);
    Token lex_time(const char* start);
    Token lex_date_time(const char* start);
    [[noreturn]] void fail_at(const char* where, const char* message_prefix) const;
    [[noreturn]] void fail_character(const char* where) const;
    [[noreturn]] void fail(int line, const char* where, std::string message) const;

    // Checks one UTF-8 sequence at p (p < _end, *p >= 0x80) and returns its length.
    std::size_t utf8_length(const char* p) const;

    const char* _begin;
    const char* _p;
    const char* _end;
    int _line = 1;
};

}  // namespace velquor::logic
