// The condition language: tokens, word resolution and the recursive-descent parser. Its input
// comes from briefs and from AI agents, so every fault is a problem of the result and the parse
// is bounded by the text: each step consumes a token and nesting stops at MAX_CONDITION_NESTING.
#include <memory>
#include <tuple>
#include <unordered_set>

#include "core/py_text.h"
#include "builder/brief/expr.h"
#include "builder/brief/expr_parse.h"

namespace velquor::brief {

namespace {

// Python's \w and \d of a text pattern: letters, numbers and "_"; decimal digits of any script.
// ASCII, the common case, is decided without decoding.
struct WordChar {
    static bool ascii(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    static bool other(char32_t cp) { return py_char_isalnum(cp); }
};
struct Digit {
    static bool ascii(char c) { return c >= '0' && c <= '9'; }
    static bool other(char32_t cp) { return py_char_isdecimal(cp); }
};

// The length in bytes of the run of characters of a class at `pos` (0 when there is none).
template <class Class>
std::size_t run_of(std::string_view s, std::size_t pos) {
    std::size_t end = pos;
    while (end < s.size()) {
        const char c = s[end];
        if (static_cast<unsigned char>(c) < 0x80) {
            if (!Class::ascii(c)) break;
            ++end;
            continue;
        }
        std::size_t next = end;
        if (!Class::other(next_utf8(s, next))) break;
        end = next;
    }
    return end - pos;
}

// "[" digits "]" at `pos`, or 0.
std::size_t index_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size() || s[pos] != '[') return 0;
    const std::size_t digits = run_of<Digit>(s, pos + 1);
    if (digits == 0 || pos + 1 + digits >= s.size() || s[pos + 1 + digits] != ']') return 0;
    return digits + 2;
}

// The token at `pos` (not white space): the kinds tried in their order, each as its pattern
//   paren  [()]
//   op     :=|<>|!=|<=|>=|==|=|<|>
//   num    -?\d+(?:\.\d+)?
//   word   [A-Za-z_]\w*(?:\[\d+\])?(?:\.\w+(?:\[\d+\])?)*
//   bad    \S
// reads it; no pattern backtracks past its first greedy match, so one forward scan finds it.
std::pair<TokenKind, std::size_t> token_at(std::string_view s, std::size_t pos) {
    const char c = s[pos];
    if (c == '(' || c == ')') return {TokenKind::paren, 1};
    const char d = pos + 1 < s.size() ? s[pos + 1] : '\0';
    if ((c == ':' && d == '=') || (c == '<' && d == '>') || (c == '!' && d == '=') || (c == '<' && d == '=') ||
        (c == '>' && d == '=') || (c == '=' && d == '='))
        return {TokenKind::op, 2};
    if (c == '=' || c == '<' || c == '>') return {TokenKind::op, 1};

    const std::size_t sign = c == '-' ? 1 : 0;
    if (const std::size_t digits = run_of<Digit>(s, pos + sign)) {
        std::size_t len = sign + digits;
        if (pos + len < s.size() && s[pos + len] == '.')
            if (const std::size_t frac = run_of<Digit>(s, pos + len + 1)) len += 1 + frac;
        return {TokenKind::num, len};
    }

    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
        std::size_t len = 1 + run_of<WordChar>(s, pos + 1);
        len += index_at(s, pos + len);
        while (pos + len < s.size() && s[pos + len] == '.') {
            const std::size_t part = run_of<WordChar>(s, pos + len + 1);
            if (part == 0) break;
            len += 1 + part;
            len += index_at(s, pos + len);
        }
        return {TokenKind::word, len};
    }

    std::size_t next = pos;
    next_utf8(s, next);
    return {TokenKind::bad, next - pos};
}

constexpr const char* KEYWORDS[] = {"AND", "OR", "XOR", "NOT", "TRUE", "FALSE"};

// The keyword a word is in any letter case, or nullptr.
const char* keyword_in(std::string_view word) {
    // Upper-casing never shortens a text by code points, so a longer word is no keyword.
    std::size_t points = 0;
    for (const char c : word)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++points > 5) return nullptr;
    const std::string up = py_upper(word);
    for (const char* k : KEYWORDS)
        if (up == k) return k;
    return nullptr;
}

using NodePtr = ConditionNode*;

// The nodes of one parse, in blocks that never move.
class NodeStore {
public:
    ConditionNode* make(ConditionNode::Kind kind) {
        if (_used == BLOCK) {
            _blocks.push_back(std::make_unique<ConditionNode[]>(BLOCK));
            _used = 0;
        }
        ConditionNode* n = &_blocks.back()[_used++];
        n->kind = kind;
        return n;
    }

private:
    // Blocks stay below the size at which the allocator leaves its fast per-thread caches.
    static constexpr std::size_t BLOCK = std::max<std::size_t>(1, 960 / sizeof(ConditionNode));
    std::vector<std::unique_ptr<ConditionNode[]>> _blocks;
    std::size_t _used = BLOCK;
};

// A word's resolution with its name and type left in the context's entries, which outlive the
// parse: the parser resolves each word once and copies only what it keeps.
struct Resolved {
    const std::string* name = nullptr;
    const std::string* type = nullptr;
    std::optional<std::string> problem;
};

const std::string BOOL_TYPE = "BOOL";

Resolved resolve_in(const TagContext& ctx, std::string_view word, Mode mode) {
    TagContext::Found found = ctx.lookup(word);
    if (found.problem) return {nullptr, nullptr, std::move(found.problem)};
    const Entry* e = found.entry;
    if (!e) return {};
    if (e->actuator.empty()) return {&e->name, &e->type, std::nullopt};
    const bool cond = mode == Mode::cond;
    const std::string& tag = cond ? e->fb : e->out;
    if (!tag.empty()) return {&tag, &BOOL_TYPE, std::nullopt};
    const std::string label = cond ? "Feedback" : "Output";
    const std::string& cell = cond ? e->fb_text : e->out_text;
    if (!cell.empty())
        return {nullptr, &BOOL_TYPE,
                e->name + ": " + label + " " + e->side + " '" + cell + "' of actuator " + e->actuator +
                    " is not a valid I/O tag"};
    return {nullptr, &BOOL_TYPE, e->name + ": actuator " + e->actuator + " has no " + label + " " + e->side};
}

// Each token's keyword (nullptr for none) and, for a word that is no keyword, its resolution,
// in one list, with the problem texts beside it.
struct WordInfo {
    struct Item {
        const char* keyword = nullptr;
        const std::string* name = nullptr;
        const std::string* type = nullptr;
        std::int32_t problem = -1;  // index into problems
    };
    std::vector<Item> items;
    std::vector<std::string> problems;
};

WordInfo word_info(const TagContext& ctx, const std::vector<Token>& toks, Mode mode) {
    WordInfo info;
    info.items.resize(toks.size());
    for (std::size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != TokenKind::word) continue;
        WordInfo::Item& item = info.items[i];
        item.keyword = keyword_in(toks[i].text);
        if (item.keyword) continue;
        Resolved r = resolve_in(ctx, toks[i].text, mode);
        item.name = r.name;
        item.type = r.type;
        if (r.problem) {
            item.problem = static_cast<std::int32_t>(info.problems.size());
            info.problems.push_back(std::move(*r.problem));
        }
    }
    return info;
}

// The words that name no tag and the problems met, each once, in the order of the words.
std::pair<std::vector<std::string>, std::vector<std::string>> unknown_of(const std::vector<Token>& toks,
                                                                         const WordInfo& info) {
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    OnceList words(out.first), problems(out.second);
    for (std::size_t i = 0; i < toks.size(); ++i) {
        const WordInfo::Item& item = info.items[i];
        if (toks[i].kind != TokenKind::word || item.keyword) continue;
        if (item.problem >= 0) problems.add(info.problems[static_cast<std::size_t>(item.problem)]);
        else if (!item.name) words.add(toks[i].text);
    }
    return out;
}

class ConditionParser {
public:
    ConditionParser(const std::vector<Token>& toks, const WordInfo& info, Result& r)
        : _toks(toks), _info(info.items), _r(r) {
        _refs.reserve(64);
    }

    NodePtr chain() {
        NodePtr c = _nodes.make(ConditionNode::Kind::chain);
        c->first = term();
        while (is_kw({"AND", "OR", "XOR"})) {
            const char* join = _info[_pos++].keyword;
            c->rest.emplace_back(join, term());
        }
        return c;
    }

    std::size_t cursor() const { return _pos; }

private:
    NodePtr op_node(std::string_view text, std::string_view type) {
        NodePtr n = _nodes.make(ConditionNode::Kind::op);
        n->text = text;
        n->type = type;
        return n;
    }

    const Token* peek() const { return _pos < _toks.size() ? &_toks[_pos] : nullptr; }
    bool is_kw(std::initializer_list<std::string_view> kws) const {
        if (!peek() || !_info[_pos].keyword) return false;
        for (const auto k : kws)
            if (k == _info[_pos].keyword) return true;
        return false;
    }
    void record(std::string msg) {
        if (!_abandoned) _r.problems.push_back(std::move(msg));
    }
    // One more level of NOT or bracket; past the limit the rest of the text is dropped unread,
    // so neither the stack nor the messages grow with a hostile text.
    bool enter() {
        if (++_depth <= MAX_CONDITION_NESTING) return true;
        record("nested too deeply");
        _abandoned = true;
        _pos = _toks.size();
        return false;
    }

    NodePtr term() {
        if (is_kw({"NOT"})) {
            ++_pos;
            if (!enter()) return nullptr;
            NodePtr inner = term();
            --_depth;
            if (!inner) return nullptr;
            NodePtr n = _nodes.make(ConditionNode::Kind::not_);
            n->inner = inner;
            return n;
        }
        if (peek() && peek()->text == "(") {
            ++_pos;
            if (!enter()) return nullptr;
            NodePtr c = chain();
            --_depth;
            if (peek() && peek()->text == ")") ++_pos;
            else record("a ( has no matching )");
            NodePtr n = _nodes.make(ConditionNode::Kind::paren);
            n->inner = c;
            return n;
        }
        const Token* start = peek();
        NodePtr left = operand();
        if (!left) return nullptr;
        if (const Token* t = peek(); t && t->kind == TokenKind::op && t->text != ":=") {
            ++_pos;
            std::string oper = t->text == "==" ? "=" : t->text == "!=" ? "<>" : t->text;
            NodePtr right = operand();
            if (!right) return nullptr;
            NodePtr n = _nodes.make(ConditionNode::Kind::cmp);
            n->left = left;
            n->text = std::move(oper);
            n->right = right;
            return n;
        }
        if (left->type != "BOOL" && left->type != "?") {
            const std::string kind = left->type == "NUM" ? "number" : left->type;
            record(start->text + " is a " + kind + " value: compare it, e.g. " + start->text + " > 0");
        }
        return left;
    }

    NodePtr operand() {
        const Token* t = peek();
        if (!t) {
            record("the condition ends too early");
            return nullptr;
        }
        if (t->kind == TokenKind::num) {
            ++_pos;
            return op_node(t->text, "NUM");
        }
        const WordInfo::Item& item = _info[_pos];
        const std::string_view kw = item.keyword ? item.keyword : "";
        if (t->kind == TokenKind::word && (kw == "TRUE" || kw == "FALSE")) {
            ++_pos;
            return op_node(kw, "BOOL");
        }
        if (t->kind == TokenKind::word && kw.empty()) {
            ++_pos;
            // A problem of the word was collected before the parse.
            if (!item.name) return op_node(t->text, "?");
            if (_refs.insert(*item.name).second) _r.refs.push_back(*item.name);
            return op_node(*item.name, *item.type);
        }
        record("expected a tag name at \"" + t->text + "\"");
        ++_pos;
        return nullptr;
    }

    const std::vector<Token>& _toks;
    const std::vector<WordInfo::Item>& _info;
    Result& _r;
    std::unordered_set<std::string_view> _refs;  // views of the context's names, which outlive the parse
    NodeStore _nodes;
    std::size_t _pos = 0;
    int _depth = 0;
    bool _abandoned = false;
};

}  // namespace

const char* token_kind_name(TokenKind kind) {
    switch (kind) {
    case TokenKind::paren: return "paren";
    case TokenKind::op: return "op";
    case TokenKind::num: return "num";
    case TokenKind::word: return "word";
    case TokenKind::bad: return "bad";
    }
    return "bad";
}

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    out.reserve(std::min<std::size_t>(s.size() / 6 + 1, 4096));
    std::size_t pos = 0;
    for (;;) {
        while (pos < s.size()) {
            if (s[pos] == ' ') {
                ++pos;
                continue;
            }
            std::size_t next = pos;
            if (!is_py_whitespace(next_utf8(s, next))) break;
            pos = next;
        }
        if (pos >= s.size()) break;
        const auto [kind, len] = token_at(s, pos);
        out.push_back(Token{kind, std::string(s.substr(pos, len))});
        pos += len;
    }
    return out;
}

std::string keyword_of(std::string_view word) {
    const char* k = keyword_in(word);
    return k ? k : "";
}

std::string Result::status() const {
    if (ok) return "structured";
    return unknown.empty() ? "invalid" : "plain_text";
}

Resolution _resolve(const TagContext& ctx, std::string_view word, Mode mode) {
    Resolved r = resolve_in(ctx, word, mode);
    Resolution out;
    if (r.name) out.name = *r.name;
    if (r.type) out.type = *r.type;
    out.problem = std::move(r.problem);
    return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> _unknown_words(const TagContext& ctx,
                                                                             const std::vector<Token>& toks,
                                                                             Mode mode) {
    return unknown_of(toks, word_info(ctx, toks, mode));
}

std::optional<Result> parse_condition(std::string_view text, const TagContext& ctx) {
    if (!is_utf8(text)) return invalid_text_result("condition", text);
    const std::vector<Token> toks = tokenize(text);
    if (toks.empty()) return std::nullopt;
    Result r;
    r.kind = "condition";
    r.text = std::string(text);
    const WordInfo info = word_info(ctx, toks, Mode::cond);
    std::tie(r.unknown, r.problems) = unknown_of(toks, info);
    ConditionParser parser(toks, info, r);
    const ConditionNode* tree = parser.chain();
    if (parser.cursor() < toks.size() && r.problems.empty())
        r.problems.push_back("\"" + toks[parser.cursor()].text + "\" was not expected here");
    r.ok = r.unknown.empty() && r.problems.empty();
    if (r.ok) {
        r.resolved = _render(*tree);
        r.terms = _to_terms(*tree);
    }
    return r;
}

}  // namespace velquor::brief
