// The ST tokeniser: the traps of the dialect (1..10, T#, DT#, signs, keyword case), positions
// counted in code points, and lexical errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/st/st_lexer.h"
#include "logic/st/st_parse_error.h"

namespace {

using velquor::logic::ParseError;
using velquor::logic::StLexer;
using velquor::logic::Tok;
using velquor::logic::Token;

struct Lexed {
    Token token;
    int column;
};

std::vector<Lexed> lex_with_columns(std::string_view source) {
    StLexer lexer(source);
    std::vector<Lexed> tokens;
    for (Token t = lexer.next(); t.kind != Tok::End; t = lexer.next()) tokens.push_back({t, lexer.column_of(t)});
    return tokens;
}

std::vector<Token> lex(std::string_view source) {
    std::vector<Token> tokens;
    for (const auto& lexed : lex_with_columns(source)) tokens.push_back(lexed.token);
    return tokens;
}

// Tokens as "text" separated by blanks, with a kind letter for literal kinds:
// N name, I integer, R real, S string, T duration, D date-and-time; keywords and symbols bare.
std::string kinds(std::string_view source) {
    std::string out;
    for (const Token& t : lex(source)) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case Tok::Name: out += "N:"; break;
            case Tok::IntLit: out += "I:"; break;
            case Tok::RealLit: out += "R:"; break;
            case Tok::StringLit: out += "S:"; break;
            case Tok::TimeLit: out += "T:"; break;
            case Tok::DtLit: out += "D:"; break;
            default:
                if (t.kind >= Tok::KwIf) out += "K:";
                break;
        }
        out += t.text;
    }
    return out;
}

struct LexCase {
    const char* source;
    const char* tokens;
};

TEST(StLexer, Traps) {
    const LexCase cases[] = {
        // A range is never a real: the point needs a digit after it.
        {"ARRAY[1..10]", "K:ARRAY [ I:1 .. I:10 ]"},
        {"[-5..-1]", "[ - I:5 .. - I:1 ]"},
        {"1.5..2", "R:1.5 .. I:2"},
        {"1.", "I:1 ."},
        {".5", ". I:5"},
        // Signs are never part of a number token, so x-1 is a subtraction.
        {"x-1", "N:x - I:1"},
        {"X - -10.0", "N:X - - R:10.0"},
        {"EXPT(10,-E)", "N:EXPT ( I:10 , - N:E )"},
        // Exponents, also straight after the digits.
        {"4.85E-08 1e-05 1E5 2e+3", "R:4.85E-08 R:1e-05 R:1E5 R:2e+3"},
        {"1e x 1E+ y", "I:1 N:e N:x I:1 N:E + N:y"},
        {"007", "I:007"},
        // Durations: MS before M, any case, parts in any order.
        {"T#5MS T#5M t#5s T#1h30M T#30M1H", "T:T#5MS T:T#5M T:t#5s T:T#1h30M T:T#30M1H"},
        {"T_On T1 t", "N:T_On N:T1 N:t"},
        {"T#5S;", "T:T#5S ;"},
        // Date and time literals: the longest date-and-time shape after the prefix.
        {"DT#2026-10-25-14:30:00", "D:DT#2026-10-25-14:30:00"},
        {"dt#2024-3-5-14:7", "D:dt#2024-3-5-14:7"},
        {"DATE_AND_TIME#2024-03-05-14:07:09.25", "D:DATE_AND_TIME#2024-03-05-14:07:09.25"},
        {"DT#2026-10-25-14:30:00-5", "D:DT#2026-10-25-14:30:00 - I:5"},
        {"DT#2026-10-25 x", "D:DT#2026-10-25 N:x"},
        {"DT#x", "D:DT# N:x"},
        {"DT DTx", "K:DT N:DTx"},
        // Keywords in any case, never identifiers; identifiers keep their case.
        {"end_if End_If END_IF iF", "K:end_if K:End_If K:END_IF K:iF"},
        {"IF_ _if END_IFX myVar", "N:IF_ N:_if N:END_IFX N:myVar"},
        {"date_time Date_And_Time SINT", "K:date_time K:Date_And_Time N:SINT"},
        // Operators.
        {"a<=b<>c>=d<e>f=g:=h:i", "N:a <= N:b <> N:c >= N:d < N:e > N:f = N:g := N:h : N:i"},
        // Comments and strings hide what they hold.
        {"a (* IF b THEN (* c *) d", "N:a N:d"},
        {"a // END_IF (*\nb", "N:a N:b"},
        {"'(* x *)' '//' ''", "S:'(* x *)' S:'//' S:''"},
        {"'It''s' '''' '''a'''", "S:'It''s' S:'''' S:'''a'''"},
        {"'a$Nb'", "S:'a$Nb'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(kinds(c.source), c.tokens);
    }
}

// Lines count at line feeds, columns in code points from the start of the line.
TEST(StLexer, TokenPositions) {
    const auto tokens = lex_with_columns(
        "a\n\tb  c\r\n(* \xc3\xa9\xc3\xa9\n *) d // \xe2\x82\xac\n'\xc3\xa9\n\xc3\xa9' e  f\n'\xc3\xa9\xc3\xa9' g");
    struct Expect {
        const char* text;
        int line;
        int column;
    };
    const Expect expected[] = {
        {"a", 1, 1},  // first token
        {"b", 2, 2},  // a tab is one character
        {"c", 2, 5},
        {"d", 4, 5},  // after a block comment over two lines (CR is a blank)
        {"'\xc3\xa9\n\xc3\xa9'", 5, 1},  // a string over two lines starts where its quote is
        {"e", 6, 4},  // columns after the string count its second line's characters
        {"f", 6, 7},
        {"'\xc3\xa9\xc3\xa9'", 7, 1},
        {"g", 7, 6},  // two-byte characters count once
    };
    ASSERT_EQ(tokens.size(), std::size(expected));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tokens[i].token.text, expected[i].text);
        EXPECT_EQ(tokens[i].token.line, expected[i].line);
        EXPECT_EQ(tokens[i].column, expected[i].column);
    }
}

struct LexErrorCase {
    std::string source;
    int line;
    int column;
    const char* message;
};

TEST(StLexer, Errors) {
    const LexErrorCase cases[] = {
        {"x := 1 $ 2;", 1, 8, "Unexpected character '$'"},
        {"x := \"a\";", 1, 6, "Unexpected character '\"'"},
        {"a # b", 1, 3, "Unexpected character '#'"},
        {"TIME#5s", 1, 5, "Unexpected character '#'"},
        {"\xc3\xa9\xc3\xa9 \xc3\xa9", 1, 1, "Unexpected character '\xc3\xa9' (U+00E9)"},
        {"ab \xc2\xa0", 1, 4, "Unexpected character '\xc2\xa0' (U+00A0)"},
        // A character that shows as nothing, or as a reversal, is quoted as its escape.
        {"\xef\xbb\xbfx := 1;", 1, 1, "Unexpected character '\\ufeff' (U+FEFF)"},
        {"x := \xe2\x80\xae" "1;", 1, 6, "Unexpected character '\\u202e' (U+202E)"},
        {std::string("x\n  \x01", 5), 2, 3, "Unexpected character U+0001"},
        {std::string("a\0b", 3), 1, 2, "Unexpected character U+0000"},
        {"x := 'abc\n\ndef", 1, 6, "Unterminated string literal"},
        {"a\n  (* never\nclosed", 2, 3, "Unterminated comment"},
        {"(*)", 1, 1, "Unterminated comment"},
        // Invalid UTF-8 is reported wherever it stands, comments and strings included.
        {"x := 1; \xff", 1, 9, "Invalid UTF-8 byte 0xFF"},
        {"// \xc3\xa9 \xc3(", 1, 6, "Invalid UTF-8 byte 0xC3"},
        {"'\xc3\xa9\n \xed\xa0\x80'", 2, 2, "Invalid UTF-8 byte 0xED"},     // a surrogate
        {"(* \xc0\xaf *)", 1, 4, "Invalid UTF-8 byte 0xC0"},               // overlong
        {"(* \xf4\x90\x80\x80 *)", 1, 4, "Invalid UTF-8 byte 0xF4"},       // above U+10FFFF
        {"'\xe2\x82'", 1, 2, "Invalid UTF-8 byte 0xE2"},                   // cut short
        {"\x80", 1, 1, "Invalid UTF-8 byte 0x80"},
        // Durations: digits followed by units, nothing else.
        {"x := T#5X;", 1, 6, "Invalid duration literal 'T#5X'"},
        {"T#1.5S", 1, 1, "Invalid duration literal 'T#1.5S'"},
        {"T#1H_30M", 1, 1, "Invalid duration literal 'T#1H_30M'"},
        {"T#5", 1, 1, "Invalid duration literal 'T#5'"},
        {"T#S", 1, 1, "Invalid duration literal 'T#S'"},
        {"  t#", 1, 3, "Invalid duration literal 't#'"},
        {"T#-5s", 1, 1, "Invalid duration literal 'T#'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        try {
            lex(c.source);
            ADD_FAILURE() << "no error";
        } catch (const ParseError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(StLexer, EndOfInputRepeats) {
    StLexer lexer("x");
    EXPECT_EQ(lexer.next().kind, Tok::Name);
    const Token end = lexer.next();
    EXPECT_EQ(end.kind, Tok::End);
    EXPECT_EQ(lexer.next().kind, Tok::End);
}

}  // namespace
