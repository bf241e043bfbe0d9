/*
 * Splits a Structured Text body into tokens with line numbers, then tests patterns over
 * neighbouring tokens instead of building a syntax tree. Both checks start from the same
 * tokenizer, so comments, literal contents and letter case are already settled when a pattern
 * looks at a token. One check covers block balance, constant conditions and call shapes; the other
 * looks names up in a list the caller gives. An empty result means that no check found anything.
 */
#pragma once
// A small Logix-ST lint for rewritten routine bodies: a tokenizer (comments and string literals
// skipped) and the shape checks Studio 5000 is strict about. Returns one line per problem.
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::test {

// A string literal is stored as a lone quote mark, so its contents cannot be taken for a keyword.
// Lines count from 1.
struct LintToken {
    std::string text;  // identifiers upper-cased
    int line;
};

// Each branch moves i forward, so the loop also ends on malformed input. The comment tests come
// before the operator branch, which would otherwise split the opening mark into "(" and "*".
inline std::vector<LintToken> logix_tokens(std::string_view s) {
    std::vector<LintToken> out;
    int line = 1;
    std::size_t i = 0;
    const auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (s.compare(i, 2, "(*") == 0) {
            // The search starts after the opening mark, so "(*)" does not close itself. A comment
            // that is never closed runs to the end of the text.
            const std::size_t e = s.find("*)", i + 2);
            // Line breaks inside the comment are added up here because i jumps over them;
            // otherwise later tokens would report too small a line.
            for (std::size_t k = i; k < (e == std::string_view::npos ? s.size() : e); ++k) line += s[k] == '\n';
            i = e == std::string_view::npos ? s.size() : e + 2;
        } else if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (c == '\'') {
            // A "$" escapes the character after it, so in 'a$'b' the middle quote does not end the
            // literal. After a trailing "$" e can pass the end of the text, which just ends the
            // outer loop.
            std::size_t e = i + 1;
            while (e < s.size() && s[e] != '\'') e += s[e] == '$' ? 2 : 1;
            out.push_back({"'", line});
            i = e + 1;
        } else if (ident(c)) {
            // A "#" after the first character stays in the word, so T#5s becomes the single token
            // T#5S.
            std::size_t e = i;
            while (e < s.size() && (ident(s[e]) || s[e] == '#')) ++e;
            std::string w(s.substr(i, e - i));
            for (char& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            out.push_back({w, line});
            i = e;
        } else {
            static const char* two[] = {":=", "<>", "<=", ">=", "**", ".."};
            bool matched = false;
            for (const char* t : two) {
                if (s.compare(i, 2, t) == 0) {
                    out.push_back({t, line});
                    i += 2;
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                out.push_back({std::string(1, c), line});
                ++i;
            }
        }
    }
    return out;
}

inline std::vector<std::string> logix_st_lint(std::string_view body) {
    const std::vector<LintToken> t = logix_tokens(body);
    std::vector<std::string> problems;
    // Past the last token this returns an empty string, so the patterns may look ahead to k + 3
    // without a bounds test.
    const auto at = [&](std::size_t k) -> const std::string& {
        static const std::string none;
        return k < t.size() ? t[k].text : none;
    };
    const auto where = [&](std::size_t k) { return " (line " + std::to_string(t[k].line) + ")"; };
    int if_depth = 0;
    int case_depth = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        const std::string& w = t[k].text;
        if (w == "IF") ++if_depth;
        if (w == "END_IF" && --if_depth < 0) problems.push_back("END_IF without IF" + where(k));
        if (w == "CASE") ++case_depth;
        if (w == "END_CASE" && --case_depth < 0) problems.push_back("END_CASE without CASE" + where(k));
        if (w == "IF" || w == "ELSIF" || w == "WHILE") {
            // The condition up to THEN or DO, parentheses around it dropped.
            std::size_t b = k + 1, e = b;
            while (e < t.size() && at(e) != "THEN" && at(e) != "DO") ++e;
            while (e - b >= 3 && at(b) == "(" && at(e - 1) == ")") ++b, --e;
            // IF ((TRUE)) THEN shrinks from five tokens to three to one and is reported. For (a)
            // AND (b) the outer marks are dropped though they are not a pair, but five tokens
            // remain, so nothing is reported.
            if (e - b == 1 && (at(b) == "TRUE" || at(b) == "FALSE"))
                problems.push_back("literal " + at(b) + " as the condition of " + w + where(k));
        }
        // Both orders are matched, so (TRUE) AND (TRUE) gives two problems, one at the first "("
        // and one at AND.
        if ((w == "AND" && at(k + 1) == "(" && at(k + 2) == "TRUE" && at(k + 3) == ")") ||
            (w == "(" && at(k + 1) == "TRUE" && at(k + 2) == ")" && at(k + 3) == "AND"))
            problems.push_back("AND (TRUE) fragment" + where(k));
        if ((w == "OR" && at(k + 1) == "(" && at(k + 2) == "FALSE" && at(k + 3) == ")") ||
            (w == "(" && at(k + 1) == "FALSE" && at(k + 2) == ")" && at(k + 3) == "OR"))
            problems.push_back("OR (FALSE) fragment" + where(k));
        const bool is_name = !w.empty() && (std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_');
        if (is_name && at(k + 1) == "(" && !at(k + 2).empty() &&
            (std::isalpha(static_cast<unsigned char>(at(k + 2)[0])) || at(k + 2)[0] == '_') && at(k + 3) == ":=")
            problems.push_back("keyword call " + w + "(" + at(k + 2) + " :=" + where(k));
        // Statement-form string instructions: operand count at the top level of the call.
        const bool statement_start = k == 0 || at(k - 1) == ";" || at(k - 1) == "THEN" || at(k - 1) == "ELSE" ||
                                     at(k - 1) == "DO";
        if (statement_start && at(k + 1) == "(" && (w == "CONCAT" || w == "DELETE" || w == "RTOS" || w == "JSR" || w == "COP" ||
                                                   w == "SCL")) {
            int depth = 0;
            // Starts at 1 because commas separate operands: CONCAT(a, MID(b, 1, 2), c) has two
            // commas at depth 1 and gives 3. An empty pair of parentheses also counts as 1.
            std::size_t operands = 1;
            std::size_t e = k + 1;
            for (; e < t.size(); ++e) {
                if (at(e) == "(") ++depth;
                else if (at(e) == ")" && --depth == 0) break;
                else if (at(e) == "," && depth == 1) ++operands;
            }
            const std::size_t want = w == "CONCAT" ? 3 : w == "DELETE" ? 4 : w == "COP" ? 3 : w == "SCL" ? 1 : 2;
            if (operands != want)
                problems.push_back(w + " with " + std::to_string(operands) + " operands" + where(k));
        }
    }
    if (if_depth > 0) problems.push_back("IF without END_IF");
    if (case_depth > 0) problems.push_back("CASE without END_CASE");
    return problems;
}

// Every identifier the body names (members after "." aside) must be declared: one of `declared`
// (tags, add-on instructions; compared in upper case, as Studio 5000 does), a keyword or an
// instruction. Declared names must be legal: at most 40 characters, no "__".
inline std::vector<std::string> logix_undeclared(std::string_view body, const std::vector<std::string>& declared) {
    // Tokens arrive in upper case, so entries here must be upper case too. An instruction not
    // listed has to come in through declared.
    static const char* known[] = {
        "IF", "THEN", "ELSIF", "ELSE", "END_IF", "CASE", "OF", "END_CASE", "FOR", "TO", "BY", "DO", "END_FOR",
        "WHILE", "END_WHILE", "REPEAT", "UNTIL", "END_REPEAT", "EXIT", "RETURN", "AND", "OR", "XOR", "NOT", "MOD",
        "TRUE", "FALSE",
        "JSR", "COP", "SCL", "CONCAT", "DELETE", "RTOS", "ABS", "SQRT", "LIMIT", "MIN", "MAX", "TRUNC"};
    std::vector<std::string> upper;
    std::vector<std::string> problems;
    for (std::string d : declared) {
        // Tested before upper-casing, so the message keeps the caller's spelling. Forty characters
        // pass, 41 do not.
        if (d.size() > 40 || d.find("__") != std::string::npos) problems.push_back("illegal declared name " + d);
        for (char& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        upper.push_back(d);
    }
    const std::vector<LintToken> t = logix_tokens(body);
    for (std::size_t k = 0; k < t.size(); ++k) {
        const std::string& w = t[k].text;
        if (w.empty() || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) continue;
        if (w.find('#') != std::string::npos) continue;  // a typed literal
        // In Motor.Drive.On just Motor is looked up, as the other two follow a ".".
        if (k > 0 && t[k - 1].text == ".") continue;      // a member
        bool ok = false;
        for (const char* kw : known) ok = ok || w == kw;
        for (const auto& d : upper) ok = ok || w == d;
        if (!ok) problems.push_back("undeclared " + w + " (line " + std::to_string(t[k].line) + ")");
    }
    return problems;
}

}  // namespace velquor::test
