#pragma once
// A checker for the SCL external source files the TIA Portal export writes, standing in for the
// compiler that cannot run here: it tokenizes the text (identifiers, "quoted" names, #locals,
// T# literals, numbers, 'strings', both comment forms) and checks the TYPE, DATA_BLOCK and
// FUNCTION_BLOCK / FUNCTION / ORGANIZATION_BLOCK grammar, that every quoted type or block is
// declared earlier in the file, and that every declared name is a legal, unreserved identifier.
// In block bodies: every #local is declared in the block's VAR sections, no "#" stands before a
// formal parameter inside call parentheses, every "DB".member[i] path resolves through the data
// block and its PLC data types, IF/CASE/FOR/WHILE/REPEAT close in order, and no EXPT(, SCALE(
// or positional CONCAT( / DELETE( is left. It returns the problems found, empty for a clean file.
#include <cctype>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "logic/exchange/tia_portal_export.h"

namespace velquor::test::scl {

enum class Tok { Ident, Quoted, Local, TimeLit, Number, String, Punct, End };

struct Token {
    Tok kind;
    std::string text;
    int line;
};

inline std::vector<Token> tokenize(std::string_view s, std::vector<std::string>& problems) {
    std::vector<Token> out;
    int line = 1;
    std::size_t i = 0;
    auto ident_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') { ++line; ++i; continue; }
        if (c == ' ' || c == '\t' || c == '\r') { ++i; continue; }
        if (s.substr(i, 2) == "//") { while (i < s.size() && s[i] != '\n') ++i; continue; }
        if (s.substr(i, 2) == "(*") {
            const std::size_t e = s.find("*)", i + 2);
            if (e == std::string_view::npos) { problems.push_back("unterminated comment at line " + std::to_string(line)); return out; }
            for (std::size_t k = i; k < e; ++k) line += s[k] == '\n';
            i = e + 2;
            continue;
        }
        const std::size_t start = i;
        if (c == '"') {
            const std::size_t e = s.find('"', i + 1);
            if (e == std::string_view::npos || s.substr(i, e - i).find('\n') != std::string_view::npos) {
                problems.push_back("unterminated quoted name at line " + std::to_string(line));
                return out;
            }
            out.push_back({Tok::Quoted, std::string(s.substr(i + 1, e - i - 1)), line});
            i = e + 1;
            continue;
        }
        if (c == '\'') {
            ++i;
            while (i < s.size() && s[i] != '\'') {
                if (s[i] == '\n' || s[i] == '\r') problems.push_back("raw line break inside a string at line " + std::to_string(line));
                i += s[i] == '$' ? 2 : 1;
            }
            if (i >= s.size()) { problems.push_back("unterminated string at line " + std::to_string(line)); return out; }
            ++i;
            out.push_back({Tok::String, std::string(s.substr(start, i - start)), line});
            continue;
        }
        if (c == '#') {
            ++i;
            while (i < s.size() && ident_char(s[i])) ++i;
            out.push_back({Tok::Local, std::string(s.substr(start + 1, i - start - 1)), line});
            continue;
        }
        if ((c == 'T' || c == 't') && i + 1 < s.size() && s[i + 1] == '#') {
            i += 2;
            while (i < s.size() && (ident_char(s[i]) || s[i] == '.')) ++i;
            out.push_back({Tok::TimeLit, std::string(s.substr(start, i - start)), line});
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '#' ||
                                    (s[i] == '.' && s.substr(i, 2) != "..") ||
                                    ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'E' || s[i - 1] == 'e'))))
                ++i;
            out.push_back({Tok::Number, std::string(s.substr(start, i - start)), line});
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            while (i < s.size() && ident_char(s[i])) ++i;
            out.push_back({Tok::Ident, std::string(s.substr(start, i - start)), line});
            continue;
        }
        for (std::string_view p : {":=", "..", "=>", "<>", "<=", ">="})
            if (s.substr(i, 2) == p) { i += 2; break; }
        if (i == start) ++i;
        out.push_back({Tok::Punct, std::string(s.substr(start, i - start)), line});
    }
    out.push_back({Tok::End, "", line});
    return out;
}

class Checker {
public:
    explicit Checker(std::vector<Token> toks, std::vector<std::string>& problems) : _t(std::move(toks)), _p(problems) {}

    void file() {
        while (peek().kind != Tok::End) {
            const std::string kw = upper(peek().text);
            if (kw == "TYPE") type_block();
            else if (kw == "DATA_BLOCK") data_block();
            else if (kw == "FUNCTION_BLOCK" || kw == "FUNCTION" || kw == "ORGANIZATION_BLOCK") code_block(kw);
            else { fail("a block keyword"); return; }
            // After a grammar error the tokens no longer line up; other problems leave them be.
            if (_broken) return;
        }
    }

private:
    static std::string upper(std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    const Token& peek() const { return _t[_i]; }
    Token next() { return _t[_i < _t.size() - 1 ? _i++ : _i]; }
    void fail(const std::string& wanted) {
        _broken = true;
        _p.push_back("line " + std::to_string(peek().line) + ": expected " + wanted + ", found '" + peek().text + "'");
    }
    bool keyword(std::string_view kw) {
        if (peek().kind == Tok::Ident && upper(peek().text) == kw) { next(); return true; }
        fail(std::string(kw));
        return false;
    }
    bool punct(std::string_view p) {
        if (peek().kind == Tok::Punct && peek().text == p) { next(); return true; }
        fail("'" + std::string(p) + "'");
        return false;
    }
    void declared_name(const std::string& name, int line) {
        const bool valid = !name.empty() && name.size() <= 128 && name.back() != '_' &&
                           name.find("__") == std::string::npos &&
                           (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
        if (!valid || tia_portal::_is_scl_reserved(name))
            _p.push_back("line " + std::to_string(line) + ": illegal declared name '" + name + "'");
    }
    // A declared type: its base (a quoted name, or an elementary or built-in type in upper case)
    // and how many array levels wrap it.
    struct TypeRef {
        std::string base;
        bool quoted = false;
        int dims = 0;
    };
    using Members = std::map<std::string, TypeRef>;

    TypeRef type_expr() {
        if (peek().kind == Tok::Quoted) {
            if (!_declared.contains(peek().text))
                _p.push_back("line " + std::to_string(peek().line) + ": type \"" + peek().text + "\" used before its declaration");
            return {next().text, true, 0};
        }
        if (peek().kind == Tok::Ident && upper(peek().text) == "ARRAY") {
            next();
            if (!punct("[")) return {};
            if (peek().kind != Tok::Number) { fail("a lower bound"); return {}; }
            next();
            if (!punct("..")) return {};
            if (peek().kind != Tok::Number) { fail("an upper bound"); return {}; }
            next();
            if (!punct("]") || !keyword("OF")) return {};
            TypeRef inner = type_expr();
            ++inner.dims;
            return inner;
        }
        if (peek().kind != Tok::Ident) { fail("a type"); return {}; }
        return {upper(next().text), false, 0};
    }
    void literal() {
        const Token t = next();
        if (t.kind == Tok::Punct && t.text == "-") return literal();
        if (t.kind == Tok::Number || t.kind == Tok::String || t.kind == Tok::TimeLit) return;
        if (t.kind == Tok::Ident && (upper(t.text) == "TRUE" || upper(t.text) == "FALSE")) return;
        --_i;
        fail("a literal");
    }
    // name : type [:= literal] ; ... up to `end` (END_STRUCT, then ";"; or END_VAR)
    Members members(std::string_view end = "END_STRUCT") {
        Members out;
        while (!(peek().kind == Tok::Ident && upper(peek().text) == end)) {
            if (peek().kind != Tok::Ident) { fail("a member name"); return out; }
            const Token name = next();
            declared_name(name.text, name.line);
            if (out.contains(upper(name.text)))
                _p.push_back("line " + std::to_string(name.line) + ": member '" + name.text + "' declared twice");
            if (!punct(":")) return out;
            out[upper(name.text)] = type_expr();
            if (peek().kind == Tok::Punct && peek().text == ":=") { next(); literal(); }
            if (!punct(";")) return out;
        }
        next();
        if (end == "END_STRUCT") punct(";");
        return out;
    }
    void block_header(std::string_view kw) {
        keyword(kw);
        if (peek().kind != Tok::Quoted) return fail("a quoted block name");
        _current = next().text;
        if (kw == "FUNCTION") {  // FUNCTION "F" : Int -- the return type before VERSION
            if (!punct(":")) return;
            type_expr();
        }
        if (!keyword("VERSION") || !punct(":")) return;
        if (peek().kind != Tok::Number) return fail("a version");
        next();
    }
    void type_block() {
        block_header("TYPE");
        if (_broken || !keyword("STRUCT")) return;
        _structs[_current] = members();
        keyword("END_TYPE");
        _declared.insert(_current);
    }
    void data_block() {
        block_header("DATA_BLOCK");
        if (_broken) return;
        if (peek().kind == Tok::Ident && upper(peek().text) == "NON_RETAIN") next();
        if (!keyword("STRUCT")) return;
        _structs[_current] = members();
        if (!keyword("BEGIN")) return;
        keyword("END_DATA_BLOCK");
        _declared.insert(_current);
    }

    bool at_ident(std::size_t at, std::string_view kw) const {
        return at < _t.size() && _t[at].kind == Tok::Ident && upper(_t[at].text) == kw;
    }
    bool at_punct(std::size_t at, std::string_view p) const {
        return at < _t.size() && _t[at].kind == Tok::Punct && _t[at].text == p;
    }
    void problem(int line, const std::string& what) { _p.push_back("line " + std::to_string(line) + ": " + what); }

    // FUNCTION_BLOCK, FUNCTION (with ": type") or ORGANIZATION_BLOCK: VAR sections, BEGIN, body.
    void code_block(const std::string& kw) {
        block_header(kw);
        if (_broken) return;
        std::set<std::string> locals;
        static const std::set<std::string> sections{"VAR", "VAR_INPUT", "VAR_OUTPUT", "VAR_IN_OUT", "VAR_TEMP"};
        while (peek().kind == Tok::Ident && sections.contains(upper(peek().text))) {
            next();
            for (const auto& [name, type] : members("END_VAR")) locals.insert(name);
            if (_broken) return;
        }
        if (!keyword("BEGIN")) return;
        body("END_" + kw, locals);
        _declared.insert(_current);
    }

    void body(const std::string& end, const std::set<std::string>& locals) {
        static const std::map<std::string, std::string> closers{
            {"END_IF", "IF"}, {"END_CASE", "CASE"}, {"END_FOR", "FOR"}, {"END_WHILE", "WHILE"}, {"END_REPEAT", "REPEAT"}};
        std::vector<Token> open;
        std::vector<int> parens;  // the lines of the open "("
        while (peek().kind != Tok::End && !at_ident(_i, end)) {
            const Token t = next();
            const std::size_t after = _i;  // the token after t
            if (t.kind == Tok::Punct) {
                if (t.text == "(") parens.push_back(t.line);
                if (t.text == ")" && parens.empty()) problem(t.line, "')' without its '('");
                if (t.text == ")" && !parens.empty()) parens.pop_back();
                continue;
            }
            if (t.kind == Tok::Local) {
                if (!locals.contains(upper(t.text))) problem(t.line, "#" + t.text + " is not declared in this block");
                if (!parens.empty() && (at_punct(after, ":=") || at_punct(after, "=>")))
                    problem(t.line, "'#' before the formal parameter " + t.text);
                continue;
            }
            if (t.kind == Tok::Quoted) {
                if (!_declared.contains(t.text)) problem(t.line, "\"" + t.text + "\" used before its declaration");
                else if (_structs.contains(t.text)) path(t, after);
                continue;
            }
            if (t.kind != Tok::Ident) continue;
            const std::string word = upper(t.text);
            if (word == "IF" || word == "CASE" || word == "FOR" || word == "WHILE" || word == "REPEAT") {
                open.push_back(t);
            } else if (const auto c = closers.find(word); c != closers.end()) {
                if (open.empty() || upper(open.back().text) != c->second) problem(t.line, word + " without its " + c->second);
                else open.pop_back();
            } else if ((word == "EXPT" || word == "SCALE") && at_punct(after, "(")) {
                problem(t.line, word + "( is not an SCL function");
            } else if ((word == "CONCAT" || word == "DELETE") && at_punct(after, "(") &&
                       !(after + 2 < _t.size() && _t[after + 1].kind == Tok::Ident && at_punct(after + 2, ":="))) {
                problem(t.line, "positional " + word + "(");
            }
        }
        for (const Token& o : open) problem(o.line, o.text + " is never closed");
        for (const int line : parens) problem(line, "'(' is never closed");
        keyword(end);
    }

    // A data block or type path: every member named must exist, every index needs an array.
    void path(const Token& head, std::size_t at) {
        static const std::map<std::string, std::set<std::string>> builtin{
            {"TON", {"IN", "PT", "Q", "ET"}}, {"TOF", {"IN", "PT", "Q", "ET"}}, {"TP", {"IN", "PT", "Q", "ET"}},
            {"CTU", {"CU", "R", "PV", "Q", "CV"}}, {"CTD", {"CD", "LD", "PV", "Q", "CV"}},
            {"CTUD", {"CU", "CD", "R", "LD", "PV", "QU", "QD", "CV"}}, {"R_TRIG", {"CLK", "Q"}}, {"F_TRIG", {"CLK", "Q"}}};
        TypeRef type{head.text, true, 0};
        std::string shown = "\"" + head.text + "\"";
        while (at < _t.size()) {
            if (at_punct(at, ".") && at + 1 < _t.size() && _t[at + 1].kind == Tok::Ident) {
                const std::string member = upper(_t[at + 1].text);
                shown += "." + _t[at + 1].text;
                const auto s = type.quoted ? _structs.find(type.base) : _structs.end();
                if (type.dims > 0 || (s == _structs.end() && !(builtin.contains(type.base) &&
                                                               builtin.at(type.base).contains(member)))) {
                    problem(head.line, shown + " does not resolve");
                    return;
                }
                if (s == _structs.end()) return;  // a timer or counter member: elementary
                const auto m = s->second.find(member);
                if (m == s->second.end()) {
                    problem(head.line, shown + " does not resolve");
                    return;
                }
                type = m->second;
                at += 2;
            } else if (at_punct(at, "[")) {
                if (type.dims == 0) {
                    problem(head.line, shown + "[...] indexes something that is no array");
                    return;
                }
                --type.dims;
                int depth = 0;
                do {
                    if (at_punct(at, "[")) ++depth;
                    if (at_punct(at, "]")) --depth;
                    ++at;
                } while (at < _t.size() && depth > 0);
                shown += "[...]";
            } else {
                return;
            }
        }
    }

    std::vector<Token> _t;
    std::vector<std::string>& _p;
    std::size_t _i = 0;
    std::set<std::string> _declared;
    std::map<std::string, Members> _structs;  // TYPE and DATA_BLOCK names to their members
    std::string _current;
    bool _broken = false;
};

// The problems of an SCL text (without byte-order mark, line ends either form).
inline std::vector<std::string> lint(std::string_view text) {
    std::vector<std::string> problems;
    auto toks = tokenize(text, problems);
    if (!problems.empty()) return problems;
    Checker(std::move(toks), problems).file();
    return problems;
}

// The byte rules of the file: byte-order mark, CR before every LF, exactly one empty line
// between blocks, one final CR LF. Returns the text without the mark, or a problem list.
inline std::vector<std::string> file_byte_problems(std::string_view bytes) {
    std::vector<std::string> problems;
    if (!bytes.starts_with("\xEF\xBB\xBF")) problems.push_back("no byte-order mark");
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            problems.push_back("LF without CR at byte " + std::to_string(i));
    if (!bytes.ends_with("\r\n") || bytes.ends_with("\r\n\r\n")) problems.push_back("the file does not end in one CR LF");
    if (bytes.find("\r\n\r\n\r\n") != std::string_view::npos) problems.push_back("two empty lines in a row");
    for (std::string_view end : {"END_TYPE", "END_DATA_BLOCK", "END_FUNCTION_BLOCK"}) {
        for (std::size_t at = bytes.find(end); at != std::string_view::npos; at = bytes.find(end, at + 1)) {
            const std::string_view after = bytes.substr(at + end.size());
            if (!(after == "\r\n" || after.starts_with("\r\n\r\n")) && !after.starts_with("_"))
                problems.push_back("block ending at byte " + std::to_string(at) + " is not followed by one empty line");
        }
    }
    return problems;
}

// The file's text as the export built it: without the byte-order mark and the CRs of CR LF.
inline std::string file_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
    return text;
}

}  // namespace velquor::test::scl
