/*
 * Translates a Python regular expression into a PCRE2 pattern, and splits a Python replacement
 * template into literal text and group references. For a pattern, the text is decoded to code
 * points, a Tokenizer hands out characters and escapes, and parse_sub and parse call each other to
 * build a tree of Nodes while State gathers flags, group numbers, names and widths. The tree is
 * emitted after the look-behind and group checks, because the Emitter reads the finished State; it
 * runs twice so that references can name groups written later. Failures travel as ParseError with
 * a code point position and leave the public functions as RegexError, while argument, overflow and
 * unknown-name errors pass through as standard exceptions.
 */
#include "core/py_regex_translate.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

#include "core/py_number.h"
#include "core/py_text.h"

namespace velquor {

namespace {

// ---- The parsed pattern (Python's sre_parse intermediate form) --------------------------------

constexpr std::uint64_t MAXREPEAT = 4294967295ULL;  // _sre.MAXREPEAT: "no upper bound"
// Limits State::groups(), which counts group 0 too. It is also the first number that a conditional
// group or a template reference by number may not use.
constexpr std::size_t MAXGROUPS = 2147483647;
// The largest count PCRE2 accepts in a quantifier. emit_repeat refuses larger finite counts, while
// MAXREPEAT is written as an open end instead.
constexpr std::uint64_t PCRE2_MAX_REPEAT = 65535;
// Longer than any pattern PCRE2 compiles (64K code units, an escape of up to 10 characters each).
constexpr std::size_t MAX_TRANSLATED = 1'000'000;

enum class Cat { Digit, NotDigit, Space, NotSpace, Word, NotWord };
enum class At { Beginning, BeginningString, End, EndString, Boundary, NonBoundary };
enum class Op { Literal, NotLiteral, Any, In, Branch, Subpattern, Repeat, Atomic, Assert, GroupRef, GroupRefExists, At };
enum class RepeatKind { Greedy, Lazy, Possessive };

// Lit stores its code point in both lo and hi, so emit_set can read literals and ranges alike as
// the interval lo to hi. A Category leaves both at 0 and uses cat.
struct SetItem {
    enum Kind { Lit, Range, Category } kind;
    char32_t lo = 0, hi = 0;
    Cat cat = Cat::Digit;
    // The kind takes part, so the literal a and the range a-a count as different and may both stay
    // in a set; normalize merges them when the class is written. cat counts for categories alone,
    // since the other kinds carry a placeholder there.
    bool operator==(const SetItem& o) const {
        return kind == o.kind && lo == o.lo && hi == o.hi && (kind != Category || cat == o.cat);
    }
};

// Declared ahead because Node and Seq contain each other. std::vector may be named with an
// incomplete element type, provided the type is complete before a member of the vector is used.
struct Node;
using Seq = std::vector<Node>;

// One flat record serves all the ops. A field that an op does not use must keep its default value,
// because equality compares the whole record.
struct Node {
    Op op = Op::Literal;
    char32_t ch = 0;                 // Literal, NotLiteral
    bool negate = false;             // In; Assert: negative
    std::vector<SetItem> set;        // In
    std::vector<Seq> items;          // Branch alternatives; Subpattern/Repeat/Atomic/Assert body in [0];
                                     // GroupRefExists yes in [0], no in [1] (when has_no)
    std::size_t group = 0;           // Subpattern (0: none), GroupRef, GroupRefExists
    unsigned add_flags = 0, del_flags = 0;  // Subpattern
    std::uint64_t min = 0, max = 0;  // Repeat
    RepeatKind kind = RepeatKind::Greedy;
    bool behind = false;             // Assert
    bool has_no = false;             // GroupRefExists
    At at = At::Beginning;           // At

    // Recurses through items, so whole subtrees are compared. parse_sub relies on this to find the
    // common prefix of alternatives, but asks only about nodes without items.
    bool operator==(const Node& o) const {
        return op == o.op && ch == o.ch && negate == o.negate && set == o.set && items == o.items &&
               group == o.group && add_flags == o.add_flags && del_flags == o.del_flags && min == o.min &&
               max == o.max && kind == o.kind && behind == o.behind && has_no == o.has_no && at == o.at;
    }
};

// These exclude one another: parse_flags refuses to combine them in one group or to turn them off,
// and emit_node clears the whole set before a scoped one takes effect.
constexpr unsigned TYPE_FLAGS = re_flags::ASCII | re_flags::LOCALE | re_flags::UNICODE;
constexpr unsigned TEMPLATE_FLAG = 1;  // SRE_FLAG_TEMPLATE: refused as a scoped flag
constexpr unsigned DEBUG_FLAG = 128;
// Flags that a scoped group such as (?t:...) may neither turn on nor off. DEBUG_FLAG has no letter
// in flag_of, so within a pattern it is the template flag that meets this check.
constexpr unsigned GLOBAL_FLAGS = DEBUG_FLAG | TEMPLATE_FLAG;

// The result 0 means that the character is no flag letter, and callers use it as that test. Every
// letter listed must therefore map to a value other than 0.
unsigned flag_of(char32_t c) {
    switch (c) {
    case 'i': return re_flags::IGNORECASE;
    case 'L': return re_flags::LOCALE;
    case 'm': return re_flags::MULTILINE;
    case 's': return re_flags::DOTALL;
    case 'x': return re_flags::VERBOSE;
    case 'a': return re_flags::ASCII;
    case 't': return TEMPLATE_FLAG;
    case 'u': return re_flags::UNICODE;
    default: return 0;
    }
}

bool is_digit_cp(char32_t c) { return c >= '0' && c <= '9'; }
bool is_oct(char32_t c) { return c >= '0' && c <= '7'; }
bool is_hex(char32_t c) { return is_digit_cp(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string to_utf8(std::u32string_view s) {
    std::string out;
    for (const char32_t c : s) append_utf8(out, c);
    return out;
}

// Python's %r of a text.
std::string repr(std::u32string_view s) { return py_repr_str(to_utf8(s)); }

// pos counts code points from the start of the pattern, not bytes, and is empty where the place is
// unknown. parse catches the ones from State::opengroup to add a position; translate and
// parse_template turn the rest into RegexError.
struct ParseError {
    std::string msg;
    std::optional<std::size_t> pos;
};

// Python's Tokenizer over the pattern's code points: `next` is one character, or a backslash
// and the character after it.
class Tokenizer {
public:
    // The first token is loaded at once, so a pattern that consists of a lone backslash throws
    // here. A Tokenizer must therefore be constructed inside the try block that handles
    // ParseError.
    explicit Tokenizer(std::u32string s) : _s(std::move(s)) { advance(); }

    const std::u32string& string() const { return _s; }
    bool at_end() const { return !_has_next; }
    // Empty at the end of the pattern. The reference is to the lookahead itself, so its text
    // changes with the next advance and has to be copied before that.
    const std::u32string& peek() const { return _next; }
    // An escape is a token of two characters, so an escaped parenthesis or bar does not match here
    // and cannot close a group or split a branch.
    bool next_is(char32_t c) const { return _has_next && _next.size() == 1 && _next[0] == c; }
    bool next_in(bool (*pred)(char32_t)) const { return _has_next && _next.size() == 1 && pred(_next[0]); }

    bool match(char32_t c) {
        if (next_is(c)) {
            advance();
            return true;
        }
        return false;
    }
    // nullopt at the end of the pattern.
    std::optional<std::u32string> get() {
        if (!_has_next) return std::nullopt;
        // Copied first, because advance overwrites the lookahead.
        std::u32string t = _next;
        advance();
        return t;
    }
    // Takes at most n tokens and may return fewer, even none. Callers that need an exact number of
    // digits have to check the length themselves.
    std::u32string getwhile(int n, bool (*pred)(char32_t)) {
        std::u32string r;
        for (int i = 0; i < n; ++i) {
            if (!next_in(pred)) break;
            r += _next;
            advance();
        }
        return r;
    }
    // Returns the text before the terminator and consumes the terminator too. Escape pairs are
    // taken whole, so a terminator behind a backslash becomes part of the result. The name
    // argument serves only the error messages.
    std::u32string getuntil(char32_t terminator, const std::string& name) {
        std::u32string result;
        while (true) {
            // The end flag and the token are saved before advance replaces both; otherwise the
            // last character would be taken for the end of the pattern.
            const bool end = !_has_next;
            const std::u32string c = _next;
            advance();
            if (end) {
                if (result.empty()) throw error("missing " + name);
                throw error("missing " + to_utf8(std::u32string(1, terminator)) + ", unterminated name", result.size());
            }
            if (c.size() == 1 && c[0] == terminator) {
                // The terminator is already consumed, so an offset of 1 points back at it: for
                // (?P<> the position is 4, that of the closing bracket.
                if (result.empty()) throw error("missing " + name, 1);
                break;
            }
            result += c;
        }
        return result;
    }
    // _index already lies past the loaded token, whose length is therefore taken off. In a\d, once
    // the a is taken, _index is 3 and the token is 2 long, which gives 1.
    std::size_t tell() const { return _index - (_has_next ? _next.size() : 0); }
    // Moves back to reread text, as parse does when a brace turns out not to be a quantifier. The
    // index must be the start of a token, not the second half of an escape.
    void seek(std::size_t index) {
        _index = index;
        advance();
    }
    // The offset counts characters back from the lookahead, so it must not exceed tell(): both are
    // unsigned and the difference would wrap. Callers pass the length of what they have just
    // consumed.
    ParseError error(const std::string& msg, std::size_t offset = 0) const { return {msg, tell() - offset}; }
    // The offset is the number of characters consumed after the name, 1 for its terminator, so
    // that the position falls on the first character of the name.
    void checkgroupname(const std::u32string& name, std::size_t offset) const {
        if (!py_isidentifier(to_utf8(name))) throw error("bad character in group name " + repr(name), name.size() + offset);
    }

private:
    // Loads the token at _index into the lookahead. Since this happens one token early, a trailing
    // backslash is reported while the token before it is being taken: for the two characters a and
    // backslash, the get that takes a throws with position 1.
    void advance() {
        if (_index >= _s.size()) {
            _has_next = false;
            _next.clear();
            return;
        }
        std::size_t index = _index;
        std::u32string c(1, _s[index]);
        if (c[0] == '\\') {
            ++index;
            if (index >= _s.size()) throw ParseError{"bad escape (end of pattern)", _s.size() - 1};
            c += _s[index];
        }
        _index = index + 1;
        _next = c;
        _has_next = true;
    }

    std::u32string _s;
    // Index just past the token held in _next; tell() gives the start of that token.
    std::size_t _index = 0;
    std::u32string _next;
    bool _has_next = false;
};

// Shortest and longest match length in characters. Out of getwidth, lo is at most MAXREPEAT - 1
// and hi at most MAXREPEAT, which stands for no upper bound.
struct Width {
    std::uint64_t lo, hi;
};

// What the parser learns besides the tree. It must be complete before an Emitter or
// check_lookbehinds uses it, as both compute widths from groupwidths.
struct State {
    // Starts as the caller's flags and gains those of a global group such as (?i) during parsing.
    // Scoped flags stay in their Node instead.
    unsigned flags = 0;
    // A name is added when its group closes, so inner groups come before the outer one; translate
    // sorts its result by number for that reason.
    std::vector<std::u32string> names_in_order;
    std::map<std::u32string, std::size_t> groupdict;
    // The index is the group number. An entry without a value marks a group that is still open,
    // and group 0 keeps that state throughout, so checkgroup refuses it.
    std::vector<std::optional<Width>> groupwidths{std::nullopt};  // group 0
    // The value of groups() when the outermost look-behind began, or empty outside look-behinds. A
    // group numbered at or above it was opened inside that look-behind.
    std::optional<std::size_t> lookbehindgroups;
    // Conditional group numbers with the position of their first use, in the order of use:
    // a missing one is reported in that order.
    std::vector<std::pair<std::size_t, std::size_t>> grouprefpos;

    std::size_t groups() const { return groupwidths.size(); }
    // Numbers are handed out at the opening parenthesis, from 1 upwards, because entry 0 already
    // exists. The group stays open until parse stores its width. Errors here carry no position, as
    // no Tokenizer is at hand; parse supplies it.
    std::size_t opengroup(const std::optional<std::u32string>& name) {
        const std::size_t gid = groups();
        groupwidths.emplace_back(std::nullopt);
        if (groups() > MAXGROUPS) throw ParseError{"too many groups", std::nullopt};
        if (name) {
            auto it = groupdict.find(*name);
            if (it != groupdict.end())
                throw ParseError{"redefinition of group name " + repr(*name) + " as group " + std::to_string(gid) +
                                     "; was group " + std::to_string(it->second),
                                 std::nullopt};
            groupdict[*name] = gid;
        }
        return gid;
    }
    // True once the group exists and has closed. A reference inside the group itself gets false.
    bool checkgroup(std::size_t gid) const { return gid < groups() && groupwidths[gid].has_value(); }
    // Does nothing outside a look-behind. In (a)(?<=(b)\2) the limit is 2 when the look-behind
    // starts, so \2 is refused there while \1 would pass. A number with no group yet fails the
    // first check.
    void checklookbehindgroup(std::size_t gid, const Tokenizer& source) const {
        if (lookbehindgroups) {
            if (!checkgroup(gid)) throw source.error("cannot refer to an open group");
            if (gid >= *lookbehindgroups)
                throw source.error("cannot refer to group defined in the same lookbehind subpattern");
        }
    }
};

// Declared ahead because node_width and getwidth call each other, one for a node and the other for
// a sequence.
Width getwidth(const Seq& seq, const State& state);

Width node_width(const Node& n, const State& state) {
    switch (n.op) {
    case Op::Branch: {
        // Starts from the largest minimum that getwidth can return, so the first alternative sets
        // the real value. For alternatives of widths 1 and 3 the result is {1, 3}.
        std::uint64_t i = MAXREPEAT - 1, j = 0;
        for (const Seq& alt : n.items) {
            const Width w = getwidth(alt, state);
            i = std::min(i, w.lo);
            j = std::max(j, w.hi);
        }
        return {i, j};
    }
    case Op::Atomic:
    case Op::Subpattern: return getwidth(n.items[0], state);
    case Op::Repeat: {
        const Width w = getwidth(n.items[0], state);
        // Saturates at four times MAXREPEAT and tests by division, so the product cannot wrap. A
        // body of width 0 gives 0 even for an unbounded repeat, and effective_max relies on that
        // to recognise bodies that match nothing but the empty text.
        const auto mul = [](std::uint64_t a, std::uint64_t b) {
            if (a != 0 && b > (MAXREPEAT * 4) / a) return MAXREPEAT * 4;
            return a * b;
        };
        return {mul(w.lo, n.min), mul(w.hi, n.max)};
    }
    case Op::Literal:
    case Op::NotLiteral:
    case Op::Any:
    case Op::In: return {1, 1};
    case Op::GroupRef: {
        // parse refuses references to open groups, so the width was stored before this node was
        // made. The shortest and longest text of the group bound what the reference can match.
        const auto& w = state.groupwidths[n.group];
        return w ? *w : Width{0, 0};
    }
    case Op::GroupRefExists: {
        Width w = getwidth(n.items[0], state);
        if (n.has_no) {
            const Width no = getwidth(n.items[1], state);
            w.lo = std::min(w.lo, no.lo);
            w.hi = std::max(w.hi, no.hi);
        } else {
            // Without a second branch the condition may fail and match empty, whatever the first
            // branch needs.
            w.lo = 0;
        }
        return w;
    }
    case Op::Assert:
    case Op::At: return {0, 0};
    }
    return {0, 0};
}

// Adds up the widths of the nodes in turn: a{2,5}b has {2, 5} plus {1, 1}, hence {3, 6}. An empty
// sequence has width {0, 0}.
Width getwidth(const Seq& seq, const State& state) {
    std::uint64_t lo = 0, hi = 0;
    for (const Node& n : seq) {
        const Width w = node_width(n, state);
        lo = std::min(lo + w.lo, MAXREPEAT * 4);
        hi = std::min(hi + w.hi, MAXREPEAT * 4);
    }
    // The two caps differ on purpose of the comparison in check_lookbehinds: with no upper bound
    // hi becomes MAXREPEAT while lo stays at least one below it, so an unbounded body is not
    // mistaken for one of fixed width.
    return {std::min(lo, MAXREPEAT - 1), std::min(hi, MAXREPEAT)};
}

// int(name) of a group reference that is no identifier: decimal digits of any script, a sign,
// white space; nullopt where int() raises, the largest number where it would not fit.
std::optional<std::int64_t> group_number(const std::u32string& name) {
    try {
        return py_int(to_utf8(name));
    } catch (const std::overflow_error&) {
        return std::numeric_limits<std::int64_t>::max();
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

Node literal(char32_t c) {
    Node n;
    n.op = Op::Literal;
    n.ch = c;
    return n;
}

// A category outside brackets becomes a set of one item, so \d and [\d] give equal nodes.
// class_escape depends on this shape when it takes the first item of the set.
Node category_node(Cat c) {
    Node n;
    n.op = Op::In;
    n.set.push_back({SetItem::Category, 0, 0, c});
    return n;
}

Node at_node(At a) {
    Node n;
    n.op = Op::At;
    n.at = a;
    return n;
}

// Yields positions as well as sets. class_escape keeps the sets alone, so \A inside brackets goes
// on to be a bad escape.
std::optional<Node> category_escape(char32_t c) {
    switch (c) {
    case 'A': return at_node(At::BeginningString);
    case 'b': return at_node(At::Boundary);
    case 'B': return at_node(At::NonBoundary);
    case 'd': return category_node(Cat::Digit);
    case 'D': return category_node(Cat::NotDigit);
    case 's': return category_node(Cat::Space);
    case 'S': return category_node(Cat::NotSpace);
    case 'w': return category_node(Cat::Word);
    case 'W': return category_node(Cat::NotWord);
    case 'Z': return at_node(At::EndString);
    default: return std::nullopt;
    }
}

// Maps b to backspace, which is right in a class and in a template. In an expression \b is a word
// boundary, so escape_in_expression must ask category_escape first.
std::optional<char32_t> simple_escape(char32_t c) {
    switch (c) {
    case 'a': return 0x07;
    case 'b': return 0x08;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    case 'v': return 0x0B;
    case '\\': return '\\';
    default: return std::nullopt;
    }
}

// Expects hexadecimal digits only, and eight of them fill the 32 bits. Setting bit 0x20 turns a
// capital letter into a small one: F becomes f, and f - a + 10 is 15.
std::uint32_t parse_hex(std::u32string_view s) {
    std::uint32_t v = 0;
    for (const char32_t c : s) v = v * 16 + static_cast<std::uint32_t>(is_digit_cp(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    return v;
}

// Expects octal digits without the backslash, which callers cut off. They pass at most three
// digits, so the value stays below 512.
std::uint32_t parse_oct(std::u32string_view s) {
    std::uint32_t v = 0;
    for (const char32_t c : s) v = v * 8 + static_cast<std::uint32_t>(c - '0');
    return v;
}

// The escapes shared by classes and the expression: \x, \u, \U and \N{...}; nullopt when the
// escape is none of these.
std::optional<char32_t> unicode_escape(Tokenizer& source, std::u32string& escape) {
    // The digits taken are appended to the caller's escape, so that messages quote the whole of
    // it. When nullopt is returned, neither the escape nor the source has changed, and the caller
    // can try other readings.
    const char32_t c = escape[1];
    const auto exact = [&](int n) {
        escape += source.getwhile(n, is_hex);
        // The 2 accounts for the backslash and the letter: \x4 has length 3 where 4 is needed, and
        // is refused.
        if (escape.size() != static_cast<std::size_t>(n) + 2)
            throw source.error("incomplete escape " + to_utf8(escape), escape.size());
        return parse_hex(std::u32string_view(escape).substr(2));
    };
    if (c == 'x') return exact(2);
    if (c == 'u') return exact(4);
    if (c == 'U') {
        const std::uint32_t v = exact(8);
        // Eight digits can exceed the last code point; the two- and four-digit forms cannot.
        if (v > 0x10FFFF) throw source.error("bad escape " + to_utf8(escape), escape.size());
        return v;
    }
    if (c == 'N') {
        if (!source.match('{')) throw source.error("missing {");
        // The name is read to its brace first, so an empty or unterminated name gets its own
        // message before the lookup fails.
        const std::u32string charname = source.getuntil('}', "character name");
        const std::string name = to_utf8(charname);
        // utf8proc has no character names; only Python's unicodedata could look them up.
        throw source.error("undefined character name " + repr(charname), charname.size() + 4);
    }
    return std::nullopt;
}

// _class_escape: returns a set item (a literal or a category).
SetItem class_escape(Tokenizer& source, std::u32string escape) {
    // The order decides the meaning: simple escapes come first, which makes \b a backspace here,
    // and category_escape may add only sets, because a position has no place in a class.
    if (auto lit = simple_escape(escape[1])) return {SetItem::Lit, *lit, *lit, Cat::Digit};
    if (auto cat = category_escape(escape[1]); cat && cat->op == Op::In) return cat->set[0];
    if (auto u = unicode_escape(source, escape)) return {SetItem::Lit, *u, *u, Cat::Digit};
    const char32_t c = escape[1];
    if (is_oct(c)) {
        // The first digit is already part of the escape, so two more make the limit of three.
        escape += source.getwhile(2, is_oct);
        const std::uint32_t v = parse_oct(std::u32string_view(escape).substr(1));
        if (v > 0377)
            throw source.error("octal escape value " + to_utf8(escape) + " outside of range 0-0o377", escape.size());
        return {SetItem::Lit, v, v, Cat::Digit};
    }
    // An ASCII letter with no meaning is an error, while punctuation such as \- or \] stands for
    // itself. The digits 8 and 9, which are not octal, go on to the final throw.
    if (!is_digit_cp(c) && escape.size() == 2) {
        if (is_ascii_letter(c)) throw source.error("bad escape " + to_utf8(escape), escape.size());
        return {SetItem::Lit, c, c, Cat::Digit};
    }
    throw source.error("bad escape " + to_utf8(escape), escape.size());
}

Node escape_in_expression(Tokenizer& source, std::u32string escape, State& state) {
    // Categories and positions come before simple escapes, the reverse of class_escape, so that \b
    // is a word boundary here.
    if (auto cat = category_escape(escape[1])) return *cat;
    if (auto lit = simple_escape(escape[1])) return literal(*lit);
    if (auto u = unicode_escape(source, escape)) return literal(*u);
    const char32_t c = escape[1];
    // A leading zero means octal: \012 is a newline and \0 alone is NUL. With two more digits the
    // value ends at 63, so no range check is needed.
    if (c == '0') {
        escape += source.getwhile(2, is_oct);
        return literal(parse_oct(std::u32string_view(escape).substr(1)));
    }
    if (is_digit_cp(c)) {
        // An octal escape or a group reference.
        if (source.next_in(is_digit_cp)) {
            escape += source.peek();
            source.get();
            // Three octal digits are a character, fewer are a group number. \123 is 64 + 16 + 3 =
            // 83, the letter S; \12 is group 12; in \189 the 8 is not octal, so it is group 18
            // followed by a literal 9.
            if (is_oct(escape[1]) && is_oct(escape[2]) && source.next_in(is_oct)) {
                escape += source.peek();
                source.get();
                const std::uint32_t v = parse_oct(std::u32string_view(escape).substr(1));
                if (v > 0377)
                    throw source.error("octal escape value " + to_utf8(escape) + " outside of range 0-0o377",
                                       escape.size());
                return literal(v);
            }
        }
        std::size_t group = 0;
        for (std::size_t i = 1; i < escape.size(); ++i) group = group * 10 + (escape[i] - '0');
        // Only groups opened so far are counted, so a reference to a later group is an invalid
        // one, and one to an enclosing group is refused as open.
        if (group < state.groups()) {
            if (!state.checkgroup(group)) throw source.error("cannot refer to an open group", escape.size());
            state.checklookbehindgroup(group, source);
            Node n;
            n.op = Op::GroupRef;
            n.group = group;
            return n;
        }
        throw source.error("invalid group reference " + std::to_string(group), escape.size() - 1);
    }
    if (escape.size() == 2) {
        if (is_ascii_letter(c)) throw source.error("bad escape " + to_utf8(escape), escape.size());
        return literal(c);
    }
    throw source.error("bad escape " + to_utf8(escape), escape.size());
}

// Looks at single-character tokens, so a space behind a backslash remains part of a verbose
// pattern.
bool is_verbose_space(const std::u32string& t) {
    return t.size() == 1 && (t[0] == ' ' || t[0] == '\t' || t[0] == '\n' || t[0] == '\r' || t[0] == 0x0B || t[0] == 0x0C);
}

// Both functions recurse into each other through groups. The argument first is true for the first
// alternative of the whole pattern, the one place where global flags are allowed; verbose is
// passed by value, so that a scoped change ends with its group.
Seq parse(Tokenizer& source, State& state, bool verbose, int nested, bool first = false);

// Reads alternatives until parse stops at something other than a bar, then simplifies them. It
// leaves a closing parenthesis to the caller, which checks that it is there.
Seq parse_sub(Tokenizer& source, State& state, bool verbose, int nested) {
    std::vector<Seq> items;
    while (true) {
        items.push_back(parse(source, state, verbose, nested + 1, nested == 0 && items.empty()));
        if (!source.match('|')) break;
        // A global (?x) in the first alternative has changed state.flags but not this local copy.
        // At the top level the later alternatives must pick it up.
        if (nested == 0) verbose = (state.flags & re_flags::VERBOSE) != 0;
    }
    // Without a bar there is no Branch node, and the sequence is handed up as it is.
    if (items.size() == 1) return std::move(items[0]);

    Seq subpattern;
    // A common prefix of every branch moves out of the branch. Python compares the items by
    // value only where they hold no subpattern (those compare by identity, so never equal):
    // b?b()|b? keeps its branches, whose backtracking differs from b?(?:b()|).
    while (true) {
        // Each round moves one leading node out, and an alternative that runs empty ends the loop.
        // abc|abd becomes a, b and then the choice between c and d, which the next step turns into
        // [cd].
        bool common = true;
        for (const Seq& item : items) {
            if (item.empty() || !item[0].items.empty() || !(item[0] == items[0][0])) {
                common = false;
                break;
            }
        }
        if (!common) break;
        subpattern.push_back(items[0][0]);
        for (Seq& item : items) item.erase(item.begin());
    }
    // Branches of single characters become one set.
    std::vector<SetItem> set;
    // Holds only if each alternative is exactly one literal or one set that is not negated, as
    // their union is then a plain list of items: x|[0-9] becomes [x0-9]. A negated set cannot be
    // merged this way and keeps the Branch.
    bool all_chars = true;
    for (const Seq& item : items) {
        if (item.size() != 1) {
            all_chars = false;
            break;
        }
        const Node& n = item[0];
        if (n.op == Op::Literal) {
            set.push_back({SetItem::Lit, n.ch, n.ch, Cat::Digit});
        } else if (n.op == Op::In && !n.negate) {
            set.insert(set.end(), n.set.begin(), n.set.end());
        } else {
            all_chars = false;
            break;
        }
    }
    if (all_chars) {
        Node n;
        n.op = Op::In;
        for (const SetItem& s : set)
            if (std::find(n.set.begin(), n.set.end(), s) == n.set.end()) n.set.push_back(s);
        subpattern.push_back(std::move(n));
        return subpattern;
    }
    Node branch;
    branch.op = Op::Branch;
    branch.items = std::move(items);
    subpattern.push_back(std::move(branch));
    return subpattern;
}

// _parse_flags: nullopt for global flags "(?i)", else the scoped flags to add and remove.
std::optional<std::pair<unsigned, unsigned>> parse_flags(Tokenizer& source, State& state, std::u32string ch) {
    // The argument ch is the token after (? and the caller has checked that it is a flag letter or
    // a minus. For (?i-s:x) this adds IGNORECASE, removes DOTALL and stops after the colon,
    // leaving x for the caller.
    unsigned add = 0, del = 0;
    const auto single = [](const std::optional<std::u32string>& t) { return t && t->size() == 1; };
    std::optional<std::u32string> c = ch;
    if (*c != U"-") {
        while (true) {
            const unsigned flag = flag_of((*c)[0]);
            if ((*c)[0] == 'L') throw source.error("bad inline flags: cannot use 'L' flag with a str pattern");
            add |= flag;
            // The new flag is already in add, so any other type flag there makes the two sides
            // differ: in (?au) the left side holds both, the right side u alone.
            if ((flag & TYPE_FLAGS) && (add & TYPE_FLAGS) != flag)
                throw source.error("bad inline flags: flags 'a', 'u' and 'L' are incompatible");
            c = source.get();
            if (!c) throw source.error("missing -, : or )");
            if (*c == U")" || *c == U"-" || *c == U":") break;
            if (!single(c) || !flag_of((*c)[0])) {
                const bool alpha = single(c) && py_char_isalpha((*c)[0]);
                throw source.error(alpha ? "unknown flag" : "missing -, : or )", c->size());
            }
        }
    }
    if (*c == U")") {
        // Global flags take effect in the shared state at once. Whether they were allowed at this
        // place is checked by parse after the return.
        state.flags |= add;
        return std::nullopt;
    }
    if (add & GLOBAL_FLAGS) throw source.error("bad inline flags: cannot turn on global flag", 1);
    if (*c == U"-") {
        // At least one letter has to follow the minus, so (?i-:x) is refused.
        c = source.get();
        if (!c) throw source.error("missing flag");
        if (!single(c) || !flag_of((*c)[0])) {
            const bool alpha = single(c) && py_char_isalpha((*c)[0]);
            throw source.error(alpha ? "unknown flag" : "missing flag", c->size());
        }
        while (true) {
            const unsigned flag = flag_of((*c)[0]);
            if (flag & TYPE_FLAGS) throw source.error("bad inline flags: cannot turn off flags 'a', 'u' and 'L'");
            del |= flag;
            c = source.get();
            if (!c) throw source.error("missing :");
            if (*c == U":") break;
            if (!single(c) || !flag_of((*c)[0])) {
                const bool alpha = single(c) && py_char_isalpha((*c)[0]);
                throw source.error(alpha ? "unknown flag" : "missing :", c->size());
            }
        }
    }
    if (del & GLOBAL_FLAGS) throw source.error("bad inline flags: cannot turn off global flag", 1);
    if (add & del) throw source.error("bad inline flags: flag turned on and off", 1);
    return std::make_pair(add, del);
}

// The closing bracket and brace are not in the list, so outside a set or a quantifier they stand
// for themselves.
bool is_special(char32_t c) {
    return c == '.' || c == '\\' || c == '[' || c == '{' || c == '(' || c == ')' || c == '*' || c == '+' || c == '?' ||
           c == '^' || c == '$' || c == '|';
}

std::u32string_view text_of(const std::u32string& t) { return t; }

// Called after the opening bracket was taken, and consumes everything up to the closing one.
// Appends one node: Literal or NotLiteral for a single character, In for the rest.
void parse_set(Tokenizer& source, Seq& subpattern) {
    // Position of the opening bracket, kept so that an unterminated set is reported there.
    const std::size_t here = source.tell() - 1;
    std::vector<SetItem> set;
    const bool negate = source.match('^');
    while (true) {
        auto t = source.get();
        if (!t) throw source.error("unterminated character set", source.tell() - here);
        const std::u32string this_ = *t;
        // A closing bracket ends the set only when it has an item already, so []a] holds the
        // bracket and a. The same applies after the caret of a negated set.
        if (this_ == U"]" && !set.empty()) break;
        SetItem code1;
        if (this_[0] == '\\' && this_.size() == 2) code1 = class_escape(source, this_);
        else code1 = {SetItem::Lit, this_[0], this_[0], Cat::Digit};
        if (source.match('-')) {
            auto that_t = source.get();
            if (!that_t) throw source.error("unterminated character set", source.tell() - here);
            const std::u32string that = *that_t;
            // A hyphen just before the closing bracket is literal: [a-] holds a and the hyphen.
            if (that == U"]") {
                set.push_back(code1);
                set.push_back({SetItem::Lit, '-', '-', Cat::Digit});
                break;
            }
            SetItem code2;
            if (that[0] == '\\' && that.size() == 2) code2 = class_escape(source, that);
            else code2 = {SetItem::Lit, that[0], that[0], Cat::Digit};
            const std::string msg = "bad character range " + to_utf8(text_of(this_)) + "-" + to_utf8(text_of(that));
            // Both ends of a range must be single characters. A category such as \d has no order,
            // so [\d-z] is refused, and so is a range that runs backwards; fold_closure later
            // counts on lo not exceeding hi.
            if (code1.kind != SetItem::Lit || code2.kind != SetItem::Lit)
                throw source.error(msg, this_.size() + 1 + that.size());
            if (code2.lo < code1.lo) throw source.error(msg, this_.size() + 1 + that.size());
            set.push_back({SetItem::Range, code1.lo, code2.lo, Cat::Digit});
        } else {
            set.push_back(code1);
        }
    }
    std::vector<SetItem> uniq;
    for (const SetItem& s : set)
        if (std::find(uniq.begin(), uniq.end(), s) == uniq.end()) uniq.push_back(s);
    // [a] becomes the same node as a plain a, so parse_sub can also match it in a common prefix. A
    // range of one character keeps its Range kind and stays a set.
    if (uniq.size() == 1 && uniq[0].kind == SetItem::Lit) {
        Node n = literal(uniq[0].lo);
        if (negate) n.op = Op::NotLiteral;
        subpattern.push_back(n);
        return;
    }
    Node n;
    n.op = Op::In;
    n.negate = negate;
    n.set = std::move(uniq);
    subpattern.push_back(std::move(n));
}

// Parses one alternative and stops in front of a bar or closing parenthesis without taking it. The
// callers decide by that token whether another alternative follows, the group ends or the pattern
// is unbalanced.
Seq parse(Tokenizer& source, State& state, bool verbose, int nested, bool first) {
    Seq subpattern;
    while (true) {
        if (source.at_end()) break;
        if (source.next_is('|') || source.next_is(')')) break;
        const std::u32string this_ = *source.get();

        if (verbose) {
            if (is_verbose_space(this_)) continue;
            if (this_ == U"#") {
                // The comment runs to the next newline token or the end of the pattern. A
                // backslash directly before the newline forms one token with it, so the comment
                // then goes on through the next line.
                while (true) {
                    auto t = source.get();
                    if (!t || *t == U"\n") break;
                }
                continue;
            }
        }

        if (this_[0] == '\\' && this_.size() == 2) {
            subpattern.push_back(escape_in_expression(source, this_, state));
        } else if (!is_special(this_[0])) {
            subpattern.push_back(literal(this_[0]));
        } else if (this_ == U"[") {
            parse_set(source, subpattern);
        } else if (this_ == U"*" || this_ == U"+" || this_ == U"?" || this_ == U"{") {
            // Position just after the quantifier's first character. A brace that proves to be
            // plain text is reread from here, and errors measure their offset from it.
            const std::size_t here = source.tell();
            std::uint64_t min = 0, max = MAXREPEAT;
            if (this_ == U"?") {
                max = 1;
            } else if (this_ == U"+") {
                min = 1;
            } else if (this_ == U"{") {
                if (source.next_is('}')) {
                    subpattern.push_back(literal('{'));
                    continue;
                }
                // An omitted number keeps its default: {3,} has no upper bound, {,5} starts at 0,
                // and {,} is the same as a star. Without a comma the single number serves as both
                // bounds.
                std::u32string lo, hi;
                while (source.next_in(is_digit_cp)) lo += *source.get();
                if (source.match(',')) {
                    while (source.next_in(is_digit_cp)) hi += *source.get();
                } else {
                    hi = lo;
                }
                // Not a quantifier after all, as in x{2,y}: the brace becomes a literal and
                // everything after it is read again as ordinary pattern text.
                if (!source.match('}')) {
                    subpattern.push_back(literal('{'));
                    source.seek(here);
                    continue;
                }
                // The limit is tested after each digit, so v cannot wrap however long the number
                // is. The exception is no ParseError and passes through translate unchanged.
                const auto number = [](const std::u32string& d) {
                    std::uint64_t v = 0;
                    for (const char32_t c : d) {
                        v = v * 10 + (c - '0');
                        // Python's OverflowError, not re.error.
                        if (v >= MAXREPEAT) throw std::overflow_error("the repetition number is too large");
                    }
                    return v;
                };
                if (!lo.empty()) min = number(lo);
                if (!hi.empty()) {
                    max = number(hi);
                    if (max < min) throw source.error("min repeat greater than max repeat", source.tell() - here);
                }
            }
            // A quantifier needs something before it in the same alternative, and a position such
            // as ^ or \b does not count. Look-arounds are Assert nodes and may be repeated.
            if (subpattern.empty() || subpattern.back().op == Op::At)
                throw source.error("nothing to repeat", source.tell() - here + this_.size());
            // a** ends here. The second characters of a*? and a*+ do not, because they are taken
            // below as part of the same repeat.
            if (subpattern.back().op == Op::Repeat)
                throw source.error("multiple repeat", source.tell() - here + this_.size());
            Node item = std::move(subpattern.back());
            subpattern.pop_back();
            Seq body;
            // The body of a plain (?:...) goes straight into the repeat, so (?:ab)* holds a and b.
            // It has to happen here, as the unpacking at the end of this function looks at the top
            // of the sequence and not inside a Repeat.
            if (item.op == Op::Subpattern && item.group == 0 && item.add_flags == 0 && item.del_flags == 0)
                body = std::move(item.items[0]);
            else
                body.push_back(std::move(item));
            Node rep;
            rep.op = Op::Repeat;
            rep.min = min;
            rep.max = max;
            if (source.match('?')) rep.kind = RepeatKind::Lazy;
            else if (source.match('+')) rep.kind = RepeatKind::Possessive;
            rep.items.push_back(std::move(body));
            subpattern.push_back(std::move(rep));
        } else if (this_ == U".") {
            Node n;
            n.op = Op::Any;
            subpattern.push_back(n);
        } else if (this_ == U"(") {
            // Position of the opening parenthesis, where unterminated groups and comments are
            // reported.
            const std::size_t start = source.tell() - 1;
            bool capture = true, atomic = false;
            std::optional<std::u32string> name;
            unsigned add_flags = 0, del_flags = 0;
            if (source.match('?')) {
                auto ct = source.get();
                if (!ct) throw source.error("unexpected end of pattern");
                const std::u32string ch = *ct;
                if (ch == U"P") {
                    if (source.match('<')) {
                        name = source.getuntil('>', "group name");
                        source.checkgroupname(*name, 1);
                    } else if (source.match('=')) {
                        const std::u32string ref = source.getuntil(')', "group name");
                        source.checkgroupname(ref, 1);
                        auto it = state.groupdict.find(ref);
                        if (it == state.groupdict.end())
                            throw source.error("unknown group name " + repr(ref), ref.size() + 1);
                        // The name is known from the moment its group opens, so (?P<a>x(?P=a))
                        // finds it and has to be refused for being open.
                        if (!state.checkgroup(it->second))
                            throw source.error("cannot refer to an open group", ref.size() + 1);
                        state.checklookbehindgroup(it->second, source);
                        Node n;
                        n.op = Op::GroupRef;
                        n.group = it->second;
                        subpattern.push_back(n);
                        continue;
                    } else {
                        auto c2 = source.get();
                        if (!c2) throw source.error("unexpected end of pattern");
                        throw source.error("unknown extension ?P" + to_utf8(*c2), c2->size() + 2);
                    }
                } else if (ch == U":") {
                    capture = false;
                } else if (ch == U"#") {
                    // The comment ends at the first closing parenthesis that is not escaped, and
                    // leaves no node behind. A quantifier after it therefore applies to what came
                    // before it.
                    while (true) {
                        if (source.at_end())
                            throw source.error("missing ), unterminated comment", source.tell() - start);
                        if (*source.get() == U")") break;
                    }
                    continue;
                } else if (ch == U"=" || ch == U"!" || ch == U"<") {
                    bool behind = false;
                    std::u32string kind = ch;
                    std::optional<std::size_t> saved_lookbehind = state.lookbehindgroups;
                    if (ch == U"<") {
                        auto c2 = source.get();
                        if (!c2) throw source.error("unexpected end of pattern");
                        if (*c2 != U"=" && *c2 != U"!")
                            throw source.error("unknown extension ?<" + to_utf8(*c2), c2->size() + 2);
                        kind = *c2;
                        behind = true;
                        // The outermost look-behind sets the limit and nested ones keep it, so a
                        // group opened anywhere inside cannot be referred to before the outermost
                        // one ends.
                        if (!state.lookbehindgroups) state.lookbehindgroups = state.groups();
                    }
                    Seq p = parse_sub(source, state, verbose, nested + 1);
                    // The limit is lifted by the same look-behind that set it; an inner one leaves
                    // it in force.
                    if (behind && !saved_lookbehind) state.lookbehindgroups.reset();
                    if (!source.match(')'))
                        throw source.error("missing ), unterminated subpattern", source.tell() - start);
                    Node n;
                    n.op = Op::Assert;
                    n.negate = kind == U"!";
                    n.behind = behind;
                    n.items.push_back(std::move(p));
                    subpattern.push_back(std::move(n));
                    continue;
                } else if (ch == U"(") {
                    const std::u32string condname = source.getuntil(')', "group name");
                    std::size_t condgroup = 0;
                    // A name must belong to a group opened earlier, whereas a number may point
                    // ahead. Numbers are noted in grouprefpos for translate to check once the
                    // total is known.
                    if (py_isidentifier(to_utf8(condname))) {
                        source.checkgroupname(condname, 1);
                        auto it = state.groupdict.find(condname);
                        if (it == state.groupdict.end())
                            throw source.error("unknown group name " + repr(condname), condname.size() + 1);
                        condgroup = it->second;
                    } else {
                        const std::optional<std::int64_t> v = group_number(condname);
                        if (!v || *v < 0)
                            throw source.error("bad character in group name " + repr(condname), condname.size() + 1);
                        if (*v == 0) throw source.error("bad group number", condname.size() + 1);
                        if (static_cast<std::uint64_t>(*v) >= MAXGROUPS)
                            throw source.error("invalid group reference " + std::to_string(*v), condname.size() + 1);
                        condgroup = static_cast<std::size_t>(*v);
                        const auto seen = std::find_if(state.grouprefpos.begin(), state.grouprefpos.end(),
                                                       [&](const auto& r) { return r.first == condgroup; });
                        // Keeps the first use of each number. The position is that of its first
                        // digit: in (?(1)a|b) the source stands at 5, and 5 - 1 - 1 is 3.
                        if (seen == state.grouprefpos.end())
                            state.grouprefpos.emplace_back(condgroup, source.tell() - condname.size() - 1);
                    }
                    state.checklookbehindgroup(condgroup, source);
                    // Calls parse and not parse_sub, so that a bar separates the two branches
                    // instead of starting an alternation. That is also why a second bar is an
                    // error.
                    Seq yes = parse(source, state, verbose, nested + 1);
                    Node n;
                    n.op = Op::GroupRefExists;
                    n.group = condgroup;
                    n.items.push_back(std::move(yes));
                    if (source.match('|')) {
                        n.items.push_back(parse(source, state, verbose, nested + 1));
                        n.has_no = true;
                        if (source.next_is('|')) throw source.error("conditional backref with more than two branches");
                    }
                    if (!source.match(')'))
                        throw source.error("missing ), unterminated subpattern", source.tell() - start);
                    subpattern.push_back(std::move(n));
                    continue;
                } else if (ch == U">") {
                    capture = false;
                    atomic = true;
                } else if ((ch.size() == 1 && flag_of(ch[0])) || ch == U"-") {
                    auto flags = parse_flags(source, state, ch);
                    if (!flags) {
                        // A global group must come before any node of the pattern's first
                        // alternative. Several in a row pass, as they add no node.
                        if (!first || !subpattern.empty())
                            throw source.error("global flags not at the start of the expression", source.tell() - start);
                        // Verbose mode starts with the rest of this sequence, since it changes how
                        // the following characters are read.
                        verbose = (state.flags & re_flags::VERBOSE) != 0;
                        continue;
                    }
                    add_flags = flags->first;
                    del_flags = flags->second;
                    capture = false;
                } else {
                    throw source.error("unknown extension ?" + to_utf8(ch), ch.size() + 1);
                }
            }
            std::size_t group = 0;
            if (capture) {
                try {
                    // The group is opened before its body is parsed. This numbers groups by their
                    // opening parentheses and lets a reference inside the body be recognised as
                    // one to an open group.
                    group = state.opengroup(name);
                } catch (const ParseError& e) {
                    throw source.error(e.msg, name ? name->size() + 1 : 0);
                }
            }
            // Verbose is the one scoped flag that acts while parsing. The others are stored in the
            // node and act when the Emitter writes the body.
            const bool sub_verbose = (verbose || (add_flags & re_flags::VERBOSE)) && !(del_flags & re_flags::VERBOSE);
            Seq p = parse_sub(source, state, sub_verbose, nested + 1);
            if (!source.match(')')) throw source.error("missing ), unterminated subpattern", source.tell() - start);
            if (group) {
                // Storing the width is what closes the group: from here on checkgroup accepts
                // references to it. It must follow the body and the closing parenthesis.
                state.groupwidths[group] = getwidth(p, state);
                if (name) state.names_in_order.push_back(*name);
            }
            Node n;
            n.op = atomic ? Op::Atomic : Op::Subpattern;
            n.group = group;
            n.add_flags = add_flags;
            n.del_flags = del_flags;
            n.items.push_back(std::move(p));
            subpattern.push_back(std::move(n));
        } else if (this_ == U"^") {
            subpattern.push_back(at_node(At::Beginning));
        } else if (this_ == U"$") {
            subpattern.push_back(at_node(At::End));
        }
    }
    // Unpack plain non-capturing groups.
    for (std::size_t i = subpattern.size(); i-- > 0;) {
        Node& n = subpattern[i];
        if (n.op == Op::Subpattern && n.group == 0 && n.add_flags == 0 && n.del_flags == 0) {
            // The body is moved out first, because erasing destroys the node that n refers to.
            // Going from the back keeps the lower indices valid, and the inserted nodes need no
            // second look, since the call that parsed them has unpacked them.
            Seq inner = std::move(n.items[0]);
            subpattern.erase(subpattern.begin() + static_cast<std::ptrdiff_t>(i));
            subpattern.insert(subpattern.begin() + static_cast<std::ptrdiff_t>(i), std::make_move_iterator(inner.begin()),
                              std::make_move_iterator(inner.end()));
        }
    }
    return subpattern;
}

// ---- Letter case as Python's re sees it -------------------------------------------------------

char32_t uni_lower(char32_t c) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))); }
char32_t uni_upper(char32_t c) { return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))); }
// A character counts as cased when either mapping changes it, so small and capital letters both
// do. Characters that fail this test are written without a fold.
bool uni_iscased(char32_t c) { return c != uni_lower(c) || c != uni_upper(c); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// _casefix._EXTRA_CASES: lower-case characters that share an upper case with others.
const std::multimap<char32_t, char32_t>& extra_cases() {
    // Built once, on first use. A multimap is needed because a character can have several
    // partners, such as U+0345 with two.
    static const std::multimap<char32_t, char32_t> m = [] {
        const std::pair<char32_t, char32_t> pairs[] = {
            {0x69, 0x131},   {0x73, 0x17F},   {0xB5, 0x3BC},   {0x131, 0x69},   {0x17F, 0x73},   {0x345, 0x3B9},
            {0x345, 0x1FBE}, {0x390, 0x1FD3}, {0x3B0, 0x1FE3}, {0x3B2, 0x3D0},  {0x3B5, 0x3F5},  {0x3B8, 0x3D1},
            {0x3B9, 0x345},  {0x3B9, 0x1FBE}, {0x3BA, 0x3F0},  {0x3BC, 0xB5},   {0x3C0, 0x3D6},  {0x3C1, 0x3F1},
            {0x3C2, 0x3C3},  {0x3C3, 0x3C2},  {0x3C6, 0x3D5},  {0x3C9, 0x2126}, {0x3D0, 0x3B2},  {0x3D1, 0x3B8},
            {0x3D5, 0x3C6},  {0x3D6, 0x3C0},  {0x3F0, 0x3BA},  {0x3F1, 0x3C1},  {0x3F5, 0x3B5},  {0x1E61, 0x1E9B},
            {0x1E9B, 0x1E61}, {0x1FBE, 0x345}, {0x1FBE, 0x3B9}, {0x1FD3, 0x390}, {0x1FE3, 0x3B0}, {0xFB05, 0xFB06},
            {0xFB06, 0xFB05}};
        return std::multimap<char32_t, char32_t>(std::begin(pairs), std::end(pairs));
    }();
    return m;
}

// The characters whose lower case is a given other character (A for a, K for k and KELVIN SIGN).
const std::multimap<char32_t, char32_t>& lower_preimages() {
    // Goes through all code points once, on the first Unicode fold that ignores case, and is kept
    // from then on.
    static const std::multimap<char32_t, char32_t> m = [] {
        std::multimap<char32_t, char32_t> out;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            // Jumps over the surrogates, which are not characters and have no case.
            if (c == 0xD800) c = 0xE000;
            const char32_t l = uni_lower(c);
            if (l != c) out.emplace(l, c);
        }
        return out;
    }();
    return m;
}

using Intervals = std::vector<std::pair<char32_t, char32_t>>;

// Sorts the intervals and joins those that overlap or touch: a-c and d-f become a-f. put_intervals
// gets shorter output from this, and the search in fold_closure needs sorted intervals without
// overlap.
void normalize(Intervals& v) {
    std::sort(v.begin(), v.end());
    Intervals out;
    for (const auto& r : v) {
        if (!out.empty() && r.first <= out.back().second + 1) out.back().second = std::max(out.back().second, r.second);
        else out.push_back(r);
    }
    v = std::move(out);
}

// Extends the last interval when c follows it directly, which keeps long ranges from becoming one
// entry per character. It does not sort or look further back, so normalize must run afterwards.
void add_char(Intervals& v, char32_t c) {
    if (!v.empty() && v.back().second + 1 == c) v.back().second = c;
    else v.emplace_back(c, c);
}

// Every subject character that matches the characters `chars` when letter case is ignored:
// Python compares lower(subject) with lower(pattern) and its extra cases.
Intervals fold_closure(const Intervals& chars, bool ascii) {
    // First collects the lower case of each character with its extra partners, then adds all
    // characters that lower to one of these. For s in Unicode mode that gives s and U+017F, and
    // then S, so the result holds three characters. In ASCII mode only A to Z and a to z are
    // linked.
    Intervals lowered;
    for (const auto& [lo, hi] : chars) {
        // Ends when c equals hi, so each interval must have lo no greater than hi; parse_set
        // refuses ranges that break this.
        for (char32_t c = lo;; ++c) {
            if (ascii) {
                add_char(lowered, ascii_lower(c));
            } else {
                const char32_t l = uni_lower(c);
                add_char(lowered, l);
                auto [b, e] = extra_cases().equal_range(l);
                for (auto it = b; it != e; ++it) lowered.emplace_back(it->second, it->second);
            }
            if (c == hi) break;
        }
    }
    normalize(lowered);
    Intervals out = lowered;
    if (ascii) {
        for (const auto& [lo, hi] : lowered) {
            // Cuts the interval down to a to z and shifts it by 32 to the capitals. An interval
            // from _ to c overlaps in a to c and adds A to C.
            const char32_t a = std::max<char32_t>(lo, 'a'), b = std::min<char32_t>(hi, 'z');
            if (a <= b) out.emplace_back(a - 32, b - 32);
        }
    } else {
        for (const auto& [l, upper] : lower_preimages()) {
            // Finds the first interval that starts after l. The one before it is the only
            // candidate that can hold l, as the list is sorted and free of overlaps.
            const auto it = std::upper_bound(lowered.begin(), lowered.end(), std::make_pair(l, char32_t(0x10FFFF)));
            if (it != lowered.begin() && std::prev(it)->first <= l && l <= std::prev(it)->second)
                out.emplace_back(upper, upper);
        }
    }
    normalize(out);
    return out;
}

// ---- Translation to PCRE2 ---------------------------------------------------------------------

void put_char(std::string& out, char32_t c) {
    // Anything but ASCII letters and digits is written as a hexadecimal escape, so a literal
    // cannot act as PCRE2 syntax. A hyphen becomes \x{2D}, which is plain text both inside and
    // outside a class.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        out += static_cast<char>(c);
        return;
    }
    // The longest result, \x{10FFFF}, takes 10 characters and the terminating zero.
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
    out += buf;
}

// Writes the members without brackets. Two neighbouring characters need no hyphen: a to b is
// written ab, and a to c is written a-c.
void put_intervals(std::string& out, const Intervals& v) {
    for (const auto& [lo, hi] : v) {
        put_char(out, lo);
        if (hi != lo) {
            if (hi != lo + 1) out += '-';
            put_char(out, hi);
        }
    }
}

// Python 3.11's str.isspace, listed: ranges run much faster than a property look-up in the JIT.
constexpr const char* UNI_SPACE =
    "\\x{9}-\\x{D}\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
// Class members without brackets, like the other lists here, so they can be joined with further
// members or negated as a whole.
constexpr const char* ASCII_SPACE = "\\x{9}-\\x{D}\\x{20}";
constexpr const char* ASCII_WORD = "A-Za-z0-9_";
constexpr const char* ASCII_DIGIT = "0-9";

// Writes the PCRE2 pattern. PCRE2's groups are not Python's: a repeat that PCRE2 would run
// differently gets helper groups of its own (see emit_repeat), so the emitter numbers PCRE2's
// groups as it writes them and maps each Python group to its number. A reference may name a
// later group, so the pattern is written twice: the first pass finds the numbers, the second
// writes the references with them.
class Emitter {
public:
    // `marks`: each group's closing is followed by (*MARK:<its Python number>), so that the mark
    // PCRE2 passes back names the group that closed last (Python's lastindex).
    Emitter(const State& state, std::vector<std::size_t> group_map, bool marks)
        : _state(state), _map(std::move(group_map)), _marks(marks) {
        // The first pass starts from an empty map, which is filled with zeros here. Each Python
        // group then has an entry even before its number is known, and entry 0 stays 0.
        _map.resize(state.groups(), 0);
    }

    // Besides returning text, this advances _next and fills _map. Bodies must therefore be emitted
    // in the order in which they stand in the output, or with _next adjusted as emit_repeat does.
    std::string emit(const Seq& seq, unsigned flags) {
        std::string out;
        for (const Node& n : seq) emit_node(out, n, flags);
        return out;
    }
    const std::vector<std::size_t>& group_map() const noexcept { return _map; }
    // Counts PCRE2's groups, helpers included, and so can exceed the number of Python groups.
    std::size_t captures() const noexcept { return _next; }
    // Whether the written pattern holds a construct whose matches PCRE2 10.42's start-up
    // optimisations get wrong (see Translation::no_start_optimize).
    bool start_optimize_unsafe() const noexcept { return _unsafe; }

private:
    // Appends a class's members: positive ones into `pos`, negated compound ones to `neg`.
    // PCRE2 runs with Unicode properties (UCP): its \d is Nd and its \w letters, numbers and
    // "_", which is Python's; Python's \s is written out (PCRE2's lacks U+001C to U+001F and NEL).
    static void category(Cat c, bool ascii, std::string& pos, std::vector<std::string>& neg) {
        switch (c) {
        case Cat::Digit: pos += ascii ? ASCII_DIGIT : "\\d"; break;
        case Cat::NotDigit:
            if (ascii) neg.emplace_back(ASCII_DIGIT);
            else pos += "\\D";
            break;
        case Cat::Word: pos += ascii ? ASCII_WORD : "\\w"; break;
        case Cat::NotWord:
            if (ascii) neg.emplace_back(ASCII_WORD);
            else pos += "\\W";
            break;
        case Cat::Space: pos += ascii ? ASCII_SPACE : UNI_SPACE; break;
        // Negated in both modes, because the space characters are written out as a list. \D and \W
        // have a PCRE2 form in Unicode mode and can stay among the positive members.
        case Cat::NotSpace: neg.emplace_back(ascii ? ASCII_SPACE : UNI_SPACE); break;
        }
    }

    // A class cannot hold a negated list as a member, so those become alternatives or look-aheads
    // of their own. With [\S0], pos is 0 and neg holds the space list S, which gives (?:[0]|[^S]);
    // the negated [^\S0] gives (?:(?![0])[S]).
    static void put_class(std::string& out, bool negate, const std::string& pos, const std::vector<std::string>& neg,
                          bool& unsafe) {
        if (neg.empty()) {
            if (pos.empty()) {
                out += negate ? "(?s:.)" : "(*FAIL)";
                return;
            }
            out += negate ? "[^" : "[";
            out += pos;
            out += ']';
            return;
        }
        if (!negate) {
            out += "(?:";
            bool first = true;
            if (!pos.empty()) {
                out += "[" + pos + "]";
                first = false;
            }
            for (const auto& n : neg) {
                if (!first) out += '|';
                first = false;
                out += "[^" + n + "]";
            }
            out += ')';
            return;
        }
        // Not (P or not N1 or not N2 ...): outside P and inside every N.
        if (neg.size() > 1) unsafe = true;
        out += "(?:";
        if (!pos.empty()) out += "(?![" + pos + "])";
        // All but the last list are tested by look-aheads at the same place, and the last one
        // consumes the character. The whole thus still matches exactly one character.
        for (std::size_t i = 0; i + 1 < neg.size(); ++i) out += "(?=[" + neg[i] + "])";
        out += "[" + neg.back() + "])";
    }

    void emit_set(std::string& out, const Node& n, unsigned flags) {
        const bool ascii = flags & re_flags::ASCII;
        Intervals chars;
        std::string pos;
        std::vector<std::string> neg;
        for (const SetItem& s : n.set) {
            if (s.kind == SetItem::Category) category(s.cat, ascii, pos, neg);
            else chars.emplace_back(s.lo, s.hi);
        }
        normalize(chars);
        // Letter case is resolved into explicit members, so the class follows Python's folding
        // rather than PCRE2's. Categories go in as they are.
        if (flags & re_flags::IGNORECASE) chars = fold_closure(chars, ascii);
        std::string members;
        put_intervals(members, chars);
        members += pos;
        put_class(out, n.negate, members, neg, _unsafe);
    }

    void emit_literal(std::string& out, char32_t c, bool negate, unsigned flags) {
        const bool ascii = flags & re_flags::ASCII;
        // In ASCII mode only the ASCII letters have a second case, so é is then written as a plain
        // literal even when case is ignored.
        const bool cased = ascii ? is_ascii_letter(c) : uni_iscased(c);
        if (!(flags & re_flags::IGNORECASE) || !cased) {
            if (!negate) {
                put_char(out, c);
            } else {
                out += "[^";
                put_char(out, c);
                out += ']';
            }
            return;
        }
        std::string members;
        // An a becomes [Aa], and k in Unicode mode becomes [Kk\x{212A}] with the KELVIN SIGN. A
        // negated literal uses the same members in a negated class.
        put_intervals(members, fold_closure(Intervals{{c, c}}, ascii));
        put_class(out, negate, members, {}, _unsafe);
    }

    static std::string word_class(bool ascii) { return ascii ? "[A-Za-z0-9_]" : "[\\p{Xwd}]"; }

    void emit_at(std::string& out, At at, unsigned flags) {
        const bool ascii = flags & re_flags::ASCII;
        switch (at) {
        case At::Beginning: out += (flags & re_flags::MULTILINE) ? "(?m:^)" : "\\A"; break;
        case At::BeginningString: out += "\\A"; break;
        // The letters do not carry over: PCRE2's \Z also matches before a final newline, which is
        // what Python's $ does without MULTILINE. Python's own \Z, the EndString case, has to
        // become \z.
        case At::End: out += (flags & re_flags::MULTILINE) ? "(?m:$)" : "\\Z"; break;
        case At::EndString: out += "\\z"; break;
        case At::Boundary:
            // PCRE2 runs with Unicode properties, so \b is the Unicode one.
            if (!ascii) {
                out += "\\b";
            } else {
                _unsafe = true;  // branches of width 0 with a lookahead
                const std::string w = word_class(true);
                // Spelled out as a word character on exactly one side, since \b would count
                // letters beyond ASCII as word characters.
                out += "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
            }
            break;
        case At::NonBoundary: {
            // Python's \B never matches in an empty text.
            _unsafe = true;  // branches of width 0 with a lookahead
            const std::string w = word_class(ascii);
            // The added pair of look-arounds asks for a character on at least one side, which an
            // empty text cannot offer. In the ASCII form only the alternative without word
            // characters needs it, as the other already requires one.
            if (!ascii) out += "(?:\\B(?:(?=(?s:.))|(?<=(?s:.))))";
            else out += "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + ")(?:(?=(?s:.))|(?<=(?s:.))))";
            break;
        }
        }
    }

    // The node as one unit that a quantifier can follow.
    std::string atom(const Seq& body, unsigned flags) {
        std::string inner = emit(body, flags);
        if (body.size() == 1) {
            const Op op = body[0].op;
            // These are written as one unit and can take a quantifier directly. With marks on, a
            // capturing group is followed by its (*MARK), and a quantifier would land behind that,
            // so the pair has to be wrapped.
            const bool single = op == Op::Any || op == Op::In || op == Op::NotLiteral || op == Op::Literal ||
                                (op == Op::Subpattern && body[0].group != 0 && !_marks) || op == Op::Atomic ||
                                op == Op::GroupRef;
            if (single) return inner;
        }
        return "(?:" + inner + ")";
    }

    void emit_node(std::string& out, const Node& n, unsigned flags) {
        switch (n.op) {
        case Op::Literal: emit_literal(out, n.ch, false, flags); break;
        case Op::NotLiteral: emit_literal(out, n.ch, true, flags); break;
        case Op::Any: out += (flags & re_flags::DOTALL) ? "(?s:.)" : "."; break;
        case Op::In: emit_set(out, n, flags); break;
        case Op::Branch: {
            for (const Seq& alt : n.items)
                if (getwidth(alt, _state).lo == 0) _unsafe = true;
            out += "(?:";
            for (std::size_t i = 0; i < n.items.size(); ++i) {
                if (i) out += '|';
                out += emit(n.items[i], flags);
            }
            out += ')';
            break;
        }
        case Op::Subpattern: {
            // Scoped flags hold for this body only, because f is a copy. A type flag replaces the
            // current one: (?a:\w) in a Unicode pattern drops UNICODE before adding ASCII.
            unsigned f = flags;
            if (n.add_flags & TYPE_FLAGS) f &= ~TYPE_FLAGS;
            f = (f | n.add_flags) & ~n.del_flags;
            if (!n.group) {
                out += "(?:" + emit(n.items[0], f) + ")";
                break;
            }
            // The number is taken before the body is written, as PCRE2 counts groups by their
            // opening parentheses and the body may open more, helpers included.
            _map[n.group] = ++_next;
            out += "(" + emit(n.items[0], f) + ")";
            if (_marks) out += "(*MARK:" + std::to_string(n.group) + ")";
            break;
        }
        case Op::Atomic:
            _unsafe = true;
            out += "(?>" + emit(n.items[0], flags) + ")";
            break;
        case Op::Assert:
            if (!n.behind && !n.negate) _unsafe = true;
            out += n.behind ? (n.negate ? "(?<!" : "(?<=") : (n.negate ? "(?!" : "(?=");
            out += emit(n.items[0], flags);
            out += ')';
            break;
        case Op::GroupRef: {
            // The braces keep a digit that follows from being read as part of the number. The
            // number comes from the map, because helper groups shift PCRE2's numbering away from
            // Python's.
            const std::string ref = "\\g{" + std::to_string(_map[n.group]) + "}";
            // The text of the group is known only while matching, so the case cannot be spelled
            // out here and is left to PCRE2's own option.
            out += (flags & re_flags::IGNORECASE) ? "(?i:" + ref + ")" : ref;
            break;
        }
        case Op::GroupRefExists:
            _unsafe = true;
            // The condition may name a group that comes later. In the first pass its entry is
            // still 0; that text is discarded, and the second pass writes the real number.
            out += "(?(" + std::to_string(_map[n.group]) + ")" + emit(n.items[0], flags);
            if (n.has_no) out += "|" + emit(n.items[1], flags);
            out += ')';
            break;
        case Op::At: emit_at(out, n.at, flags); break;
        case Op::Repeat: emit_repeat(out, n, flags); break;
        }
    }

    // Uses the shortest form, with MAXREPEAT as the open end. Other equal bounds give a single
    // number, so (1, 1) becomes {1}.
    static std::string bounds(std::uint64_t min, std::uint64_t max) {
        if (min == 0 && max == MAXREPEAT) return "*";
        if (min == 1 && max == MAXREPEAT) return "+";
        if (min == 0 && max == 1) return "?";
        if (max == MAXREPEAT) return "{" + std::to_string(min) + ",}";
        if (min == max) return "{" + std::to_string(min) + "}";
        return "{" + std::to_string(min) + "," + std::to_string(max) + "}";
    }

    // Python's repeat always tries the first iteration past its minimum, and a further one only
    // when the previous one consumed something. PCRE2 has that rule for the iterations of an
    // unbounded repeat, but it stops after an empty mandatory iteration too, and a bounded
    // repeat goes on to its maximum. So a repeat whose body can match empty gets helper groups,
    // and a bounded one callouts (repeat_callout in py_regex.cpp) that refuse the iteration
    // after an empty one:
    //   minimum 0:  (E)(?:(?C{a,E,H})(body)){0,max}
    //   minimum m:  (?:body){m}(E)LOOP  when the body has no groups, else
    //               (E)(?:(?|(?C{m,E})()()(?:body){m}(Z)|(?C{o,Z})(E2)LOOP)){2}
    // where LOOP is (?:(?C{a,E,H})(body)){0,max-m}, or (?:(body))* without a maximum. "E closed
    // last" means that no iteration has run yet; H holds the previous iteration. The two passes
    // of {2} run the mandatory block first and the optional loop second, and the branch reset
    // gives the body's groups the same numbers in both.
    void emit_repeat(std::string& out, const Node& n, unsigned flags) {
        const Seq& body = n.items[0];
        if (n.max == 0) {
            // An atom repeated {0} is left out (PCRE2's start-up checks lost matches after one:
            // x{0}(?=1)1 on "1"); its groups stay defined and never take part.
            const std::size_t before = _next;
            // The body is emitted even though it cannot run, because its Python groups need PCRE2
            // numbers. Comparing _next before and after tells whether it opened any.
            const std::string inner = emit(body, flags);
            if (_next != before) {
                _unsafe = true;
                out += "(?(DEFINE)" + inner + ")";
            }
            return;
        }
        const std::uint64_t min = n.min, max = effective_max(n);
        // Tested on the reduced maximum: (?:){0,100000} is cut to one iteration and passes,
        // whereas a{70000} is refused.
        if (min > PCRE2_MAX_REPEAT || (max != MAXREPEAT && max > PCRE2_MAX_REPEAT))
            throw ParseError{"repetition counts above 65535 are not supported", std::nullopt};
        const std::string kind = n.kind == RepeatKind::Lazy ? "?" : "";
        const bool unbounded = max == MAXREPEAT;
        if (n.kind == RepeatKind::Possessive) _unsafe = true;
        if (!has_helpers(n)) {
            // The common case, where both engines agree: a{2,5}? comes out as it went in.
            out += atom(body, flags) + bounds(min, max) + kind;
            if (n.kind == RepeatKind::Possessive) out += '+';
            return;
        }
        _unsafe = true;  // empty iterations, branches that match empty, callouts
        const auto num = [](std::size_t g) { return std::to_string(g); };
        // The optional iterations, after the group `entry` closed.
        const auto optional_loop = [&](std::size_t entry) {
            // H is numbered before the body is emitted, because its parenthesis opens first. The
            // entry group must already be written at that point.
            const std::size_t held = ++_next;
            if (unbounded) return "(?:(" + emit(body, flags) + "))*" + kind;
            return "(?:(?C{a," + num(entry) + "," + num(held) + "})(" + emit(body, flags) + "))" +
                   bounds(0, max - min) + kind;
        };
        std::string r;
        // For (?:a?){0,3} at the start of a pattern, E is group 1 and H group 2, and the result is
        // ()(?:(?C{a,1,2})(a?)){0,3}. With a minimum of 1 the same body gives (?:a?){1}, then the
        // empty group and the loop with {0,2}.
        if (min == 0 || !opens_groups(body)) {
            // Without groups in the body the mandatory iterations may simply come first.
            if (min) r = atom(body, flags) + bounds(min, min);
            const std::size_t entry = ++_next;
            r += "()" + optional_loop(entry);
        } else {
            const std::size_t entry = ++_next;
            r = "()";
            // Both branches must give the body the same numbers. For (a?)+ at the start of a
            // pattern, E is 1, the mandatory branch skips 2 and 3, its a? group is 4 and Z is 5.
            // Numbering then returns to 1, so E2 is 2, H is 3 and the a? group is 4 again.
            const std::size_t base = _next;
            _next += 2;  // the optional branch's E2 and H
            const std::string mandatory_body = emit(body, flags);
            const std::size_t mandatory_done = ++_next;
            const std::size_t end = _next;
            // Goes back to the start of the branch reset, as PCRE2 does for each alternative. The
            // second emit of the body writes the same entries into _map as the first.
            _next = base;
            const std::size_t optional_entry = ++_next;
            const std::string loop = optional_loop(optional_entry);
            // Numbering goes on after the branch that used more groups, which is how PCRE2
            // continues behind a branch reset.
            _next = std::max(_next, end);
            r += "(?:(?|(?C{m," + num(entry) + "})()()(?:" + mandatory_body + ")" + bounds(min, min) + "()|(?C{o," +
                 num(mandatory_done) + "})()" + loop + ")){2}";
        }
        // Each nested repeat of this kind writes its body twice; stop before that runs away
        // (PCRE2 could not hold such a pattern anyway).
        if (r.size() > MAX_TRANSLATED)
            throw ParseError{"pattern not supported by the matcher: regular expression is too large", std::nullopt};
        // The result consists of several parts, so a possessive sign would bind to the last one
        // only. An atomic group covers them all.
        out += n.kind == RepeatKind::Possessive ? "(?>" + r + ")" : r;
    }

    // A body that always matches empty: the first iteration past the minimum ends the repeat.
    std::uint64_t effective_max(const Node& repeat) const {
        // A maximum beyond one extra iteration is lowered: (?=x){2,9} counts as {2,3}, and (?=x)*
        // is written as (?:(?=x))?. This also spares such repeats the helper groups.
        const bool empty_only = getwidth(repeat.items[0], _state).hi == 0;
        return empty_only && repeat.max > repeat.min + 1 ? repeat.min + 1 : repeat.max;
    }

    // Whether a repeat differs between Python and PCRE2, so that emit_repeat gives it helpers.
    // It needs a body that can match empty, and a maximum at least two past its minimum; without
    // a maximum the difference lies in the mandatory iterations and shows only in the body's
    // groups.
    bool has_helpers(const Node& repeat) const {
        // (a|b*)* needs no helpers, as it is unbounded with minimum 0. (a|b*)+ needs them, since
        // it has a mandatory iteration and a group in its body, and (?:a?){0,3} needs them because
        // its maximum is three past its minimum.
        if (repeat.max == 0 || getwidth(repeat.items[0], _state).lo > 0) return false;
        const std::uint64_t max = effective_max(repeat);
        if (max == MAXREPEAT) return repeat.min > 0 && opens_groups(repeat.items[0]);
        return max - repeat.min >= 2;
    }

    // Whether writing `seq` opens PCRE2 groups: Python's, or the helpers of a repeat inside.
    bool opens_groups(const Seq& seq) const {
        // Calls has_helpers for inner repeats, which calls back here for their bodies. The
        // recursion ends because each step goes deeper into the tree.
        for (const Node& n : seq) {
            if ((n.op == Op::Subpattern && n.group) || (n.op == Op::Repeat && has_helpers(n))) return true;
            for (const Seq& s : n.items)
                if (opens_groups(s)) return true;
        }
        return false;
    }

    // Held by reference, so the State must outlive the Emitter and stay unchanged between the two
    // passes; otherwise the numbers would not agree.
    const State& _state;
    std::vector<std::size_t> _map;  // Python group -> PCRE2 group
    bool _marks;
    // The number of the group opened last, so a new group takes ++_next. emit_repeat moves it back
    // and forth around a branch reset.
    std::size_t _next = 0;  // PCRE2 groups opened so far
    bool _unsafe = false;
};

// The compiler's checks that come after parsing: look-behinds of fixed width.
void check_lookbehinds(const Seq& seq, const State& state) {
    // Goes through the whole tree, so look-behinds inside groups and repeats are found too.
    // (?<=ab|cd) has width {2, 2} and passes; (?<=a|bc) has {1, 2} and is refused.
    for (const Node& n : seq) {
        if (n.op == Op::Assert && n.behind) {
            const Width w = getwidth(n.items[0], state);
            if (w.lo != w.hi) throw ParseError{"look-behind requires fixed-width pattern", std::nullopt};
        }
        for (const Seq& s : n.items) check_lookbehinds(s, state);
    }
}

std::u32string decode_all(std::string_view s) {
    // One element per code point, so that indices into the result are the positions Python
    // reports.
    std::u32string out;
    std::size_t pos = 0;
    while (pos < s.size()) out.push_back(next_utf8(s, pos));
    return out;
}


}  // namespace

// ---- Errors -----------------------------------------------------------------------------------

namespace {

std::string error_text(const std::string& msg, std::optional<std::size_t> pos, std::string_view pattern) {
    if (!pos) return msg;
    std::string out = msg + " at position " + std::to_string(*pos);
    // Line and column when the pattern has several lines.
    if (pattern.find('\n') != std::string_view::npos) {
        std::size_t line = 1, col = 1, cp = 0, byte = 0;
        while (byte < pattern.size() && cp < *pos) {
            char32_t c = 0;
            const std::size_t n = utf8_sequence(pattern, byte, c);
            // A sequence length of 0 still moves on by one byte, so the loop cannot stall.
            byte += n ? n : 1;
            ++cp;
            if (c == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        out += " (line " + std::to_string(line) + ", column " + std::to_string(col) + ")";
    }
    return out;
}

}  // namespace

// The base class is initialised before the members, so error_text has read msg by the time it is
// moved into _msg.
RegexError::RegexError(std::string msg, std::optional<std::size_t> pos, std::string_view pattern)
    : std::runtime_error(error_text(msg, pos, pattern)), _msg(std::move(msg)), _pos(pos) {}


namespace py_regex_detail {

// The flag conflicts are thrown as std::invalid_argument, which the handler below does not catch;
// syntax errors become RegexError. The tree lives only inside this call, and the result holds text
// and numbers.
Translation translate(std::string_view pattern, unsigned flags) {
    if (flags & re_flags::LOCALE) throw std::invalid_argument("cannot use LOCALE flag with a str pattern");
    if ((flags & re_flags::ASCII) && (flags & re_flags::UNICODE))
        throw std::invalid_argument("ASCII and UNICODE flags are incompatible");
    Translation out;
    State state;
    try {
        Tokenizer source(decode_all(pattern));
        state.flags = flags;
        Seq p = parse_sub(source, state, flags & re_flags::VERBOSE, 0);
        // Checked again after parsing, because a global group such as (?a) may clash with the
        // UNICODE flag of the caller, which parse_flags does not compare.
        if ((state.flags & re_flags::ASCII) && (state.flags & re_flags::UNICODE))
            throw std::invalid_argument("ASCII and UNICODE flags are incompatible");
        if (state.flags & re_flags::LOCALE) throw std::invalid_argument("cannot use LOCALE flag with a str pattern");
        // Unicode is the default for a text pattern. It is set before emission, and the flags
        // returned show it.
        if (!(state.flags & re_flags::ASCII)) state.flags |= re_flags::UNICODE;
        // Parsing at the top level stops at a closing parenthesis that no group has claimed, so
        // anything left over means one too many.
        if (!source.at_end()) throw source.error("unbalanced parenthesis");
        // Conditions may name a group that opens later, so this can be decided only now that all
        // groups are counted.
        for (const auto& [g, pos] : state.grouprefpos)
            if (g >= state.groups()) throw ParseError{"invalid group reference " + std::to_string(g), pos};
        check_lookbehinds(p, state);
        const bool marks = state.groups() > 2;  // with one group, lastindex is whether it took part
        // The first pass is run for its group map; its text may contain zeros for later groups and
        // is dropped.
        Emitter numbering(state, {}, marks);
        (void)numbering.emit(p, state.flags);
        // Starts with the complete map. Both passes make the same choices from the same tree and
        // State, so the numbers assigned again here match those already used in references.
        Emitter writer(state, numbering.group_map(), marks);
        out.pcre2 = writer.emit(p, state.flags);
        out.group_map = writer.group_map();
        out.captures = writer.captures();
        out.marks = marks;
        out.no_start_optimize = writer.start_optimize_unsafe();
    } catch (const ParseError& e) {
        throw RegexError(e.msg, e.pos, pattern);
    }
    out.flags = state.flags;
    out.groups = state.groups() - 1;
    for (const auto& name : state.names_in_order) out.groupindex.emplace_back(to_utf8(name), state.groupdict.at(name));
    // Names were collected as their groups closed: in (?P<a>(?P<b>x)) b comes first. Sorting puts
    // them in the order of their numbers.
    std::sort(out.groupindex.begin(), out.groupindex.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
}

// Returns text and group references in the order of the template: a\1b gives the text a, group 1
// and the text b. An empty template gives no pieces.
std::vector<TemplatePiece> parse_template(std::string_view tmpl, std::size_t groups,
                                         const std::vector<std::pair<std::string, std::size_t>>& groupindex) {
    const auto group_of = [&](const std::string& name) -> std::optional<std::size_t> {
        for (const auto& [n, i] : groupindex)
            if (n == name) return i;
        return std::nullopt;
    };
    std::vector<TemplatePiece> out;
    std::string literal;
    const auto flush = [&] {
        if (!literal.empty()) out.push_back({std::move(literal), 0, false});
        // A string that was moved from is valid but its content is unspecified, so it is emptied
        // before more text is added.
        literal.clear();
    };
    try {
        Tokenizer s(decode_all(tmpl));
        const auto addgroup = [&](std::size_t index, std::size_t offset) {
            // Group 0 is accepted and means the whole match, as in \g<0>. The number is checked
            // before the pending text is flushed, which keeps the pieces in order.
            if (index > groups) throw s.error("invalid group reference " + std::to_string(index), offset);
            flush();
            out.push_back({{}, index, true});
        };
        while (true) {
            auto t = s.get();
            if (!t) break;
            std::u32string this_ = *t;
            if (this_[0] == '\\' && this_.size() == 2) {
                const char32_t c = this_[1];
                if (c == 'g') {
                    if (!s.match('<')) throw s.error("missing <");
                    const std::u32string name = s.getuntil('>', "group name");
                    std::size_t index = 0;
                    if (py_isidentifier(to_utf8(name))) {
                        // An unknown name leaves as std::out_of_range, past the handler below,
                        // unlike an unknown number, which becomes a RegexError.
                        auto g = group_of(to_utf8(name));
                        // Python's IndexError, not re.error.
                        if (!g) throw std::out_of_range("unknown group name " + repr(name));
                        index = *g;
                    } else {
                        const std::optional<std::int64_t> v = group_number(name);
                        if (!v || *v < 0) throw s.error("bad character in group name " + repr(name), name.size() + 1);
                        if (static_cast<std::uint64_t>(*v) >= MAXGROUPS)
                            throw s.error("invalid group reference " + std::to_string(*v), name.size() + 1);
                        index = static_cast<std::size_t>(*v);
                    }
                    addgroup(index, name.size() + 1);
                } else if (c == '0') {
                    if (s.next_in(is_oct)) {
                        this_ += *s.get();
                        if (s.next_in(is_oct)) this_ += *s.get();
                    }
                    append_utf8(literal, parse_oct(std::u32string_view(this_).substr(1)) & 0xFF);
                } else if (is_digit_cp(c)) {
                    bool isoctal = false;
                    // The same rule as in patterns: \1 and \12 are group references, while three
                    // octal digits such as \101 are a character, 64 + 1 = 65 or A. At most two
                    // digits are taken for a group.
                    if (s.next_in(is_digit_cp)) {
                        this_ += *s.get();
                        if (is_oct(c) && is_oct(this_[2]) && s.next_in(is_oct)) {
                            this_ += *s.get();
                            isoctal = true;
                            const std::uint32_t v = parse_oct(std::u32string_view(this_).substr(1));
                            if (v > 0377)
                                throw s.error("octal escape value " + to_utf8(this_) + " outside of range 0-0o377",
                                              this_.size());
                            append_utf8(literal, v);
                        }
                    }
                    if (!isoctal) {
                        std::size_t g = 0;
                        for (std::size_t i = 1; i < this_.size(); ++i) g = g * 10 + (this_[i] - '0');
                        addgroup(g, this_.size() - 1);
                    }
                } else if (auto e = simple_escape(c)) {
                    append_utf8(literal, *e);
                } else {
                    // Other escapes keep their backslash, so \. adds both characters to the text.
                    // This differs from a pattern, where the backslash is dropped.
                    if (is_ascii_letter(c)) throw s.error("bad escape " + to_utf8(this_), this_.size());
                    literal += to_utf8(this_);
                }
            } else {
                literal += to_utf8(this_);
            }
        }
    } catch (const ParseError& e) {
        throw RegexError(e.msg, e.pos, tmpl);
    }
    // Text after the last group reference is still pending and becomes the final piece.
    flush();
    return out;
}

}  // namespace py_regex_detail

}  // namespace velquor
