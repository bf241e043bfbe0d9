/*
 * Turns the text of one ladder rung into a tree by recursive descent, and sorts the tree's top
 * level into a condition and its outputs. _parse_rung_text validates, trims and decodes the text,
 * then RungParser walks it by code point index: each parsing method takes a start index and
 * returns its result with the index just past what it read. Series and branches call each other,
 * so nesting in the text becomes recursion. Malformed text ends in an RllParseError, with no
 * partial tree.
 */
#include "logic/exchange/rll_parser.h"

#include <algorithm>

#include "core/py_text.h"
#include "core/utf8.h"

namespace velquor::l5ximport {

namespace {

std::string utf8_of(const std::u32string& text, std::size_t from, std::size_t to) {
    std::string out;
    out.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) append_utf8(out, static_cast<std::uint32_t>(text[i]));
    return out;
}

bool is_layout_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }

bool is_mnemonic_char(char32_t c) { return c == U'_' || py_char_isalnum(c); }

// Recursive descent over the code points of one normalised rung text.
class RungParser {
public:
    RungParser(std::string_view utf8, std::u32string text) : _utf8(utf8), _text(std::move(text)) {}

    RllSeries top() {
        auto [series, at] = series_at(0);
        // A series also stops at "]" or ",", so a stray one at the top level leaves the index
        // short of the end: "XIC(A)]" stops at 6 of 7.
        if (at != _text.size())
            throw RllParseError("unexpected trailing content at position " + std::to_string(at) + ": " +
                                py_repr_str(utf8_of(_text, at, _text.size())));
        // A structured binding is not moved from implicitly; without std::move the tree would be
        // copied.
        return std::move(series);
    }

private:
    std::size_t skip_ws(std::size_t i) const {
        while (i < _text.size() && is_layout_space(_text[i])) ++i;
        return i;
    }

    std::pair<RllSeries, std::size_t> series_at(std::size_t i) {
        RllSeries series;
        i = skip_ws(i);
        // Stops in front of "]" or "," without consuming it, so branch_at can tell another
        // alternative from the end. The second alternative of "[XIC(A),]" comes back as an empty
        // series.
        while (i < _text.size() && _text[i] != U']' && _text[i] != U',') {
            if (_text[i] == U'[') {
                auto [alts, next] = branch_at(i);
                series.push_back(RllNode::branch(std::move(alts)));
                i = next;
            } else {
                auto [node, next] = instr_at(i);
                series.push_back(std::move(node));
                i = next;
            }
            i = skip_ws(i);
        }
        return {std::move(series), i};
    }

    std::pair<std::vector<RllSeries>, std::size_t> branch_at(std::size_t i) {
        // Counts the levels open at this moment and goes down at the closing bracket, so branches
        // side by side do not add up. Level 256 still parses and level 257 throws.
        if (++_depth > MAX_BRANCH_DEPTH)
            throw RllParseError("branches nested more than " + std::to_string(MAX_BRANCH_DEPTH) + " levels deep");
        std::vector<RllSeries> alts;
        i = skip_ws(i + 1);
        for (;;) {
            auto [series, at] = series_at(i);
            alts.push_back(std::move(series));
            if (at >= _text.size()) throw RllParseError("unterminated '[' branch");
            if (_text[at] == U',') {
                i = skip_ws(at + 1);
                continue;
            }
            --_depth;
            return {std::move(alts), at + 1};
        }
    }

    std::pair<RllNode, std::size_t> instr_at(std::size_t i) {
        std::size_t end = i;
        while (end < _text.size() && is_mnemonic_char(_text[end])) ++end;
        if (end == i)
            throw RllParseError("expected an instruction name at position " + std::to_string(i) + " in " +
                                py_repr_str(_utf8));
        std::string name = utf8_of(_text, i, end);
        const std::size_t open = skip_ws(end);
        if (open >= _text.size() || _text[open] != U'(')
            throw RllParseError("expected '(' after " + py_repr_str(name) + " at position " + std::to_string(open));
        std::size_t at = open + 1;
        int depth = 1;
        // Only parentheses count here: a ")" inside an operand's square brackets still closes.
        for (; at < _text.size() && depth > 0; ++at) {
            if (_text[at] == U'(') ++depth;
            else if (_text[at] == U')') --depth;
        }
        if (depth != 0) throw RllParseError("unterminated '(' for instruction " + py_repr_str(name));
        // The loop leaves at one past the closing parenthesis: "XIC(A)" has open 3 and at 6, so
        // the operand text is index 4 alone.
        const std::string inner = utf8_of(_text, open + 1, at - 1);
        std::vector<std::string> args;
        const std::string_view operands = py_strip(inner);
        // Splitting an empty text would give one empty operand, so "NOP()" is kept apart and gets
        // none. An empty operand between commas stays: "TON(T1,,5)" gives "T1", "" and "5".
        if (!operands.empty()) {
            args = _split_top_level_commas(operands);
            for (std::string& arg : args) arg = std::string(py_strip(arg));
        }
        return {RllNode::instr(std::move(name), std::move(args)), at};
    }

    std::string_view _utf8;
    std::u32string _text;
    int _depth = 0;
};

}  // namespace

RllNode RllNode::instr(std::string name, std::vector<std::string> args) {
    RllNode node;
    node.name = std::move(name);
    node.args = std::move(args);
    return node;
}

RllNode RllNode::branch(std::vector<RllSeries> alts) {
    RllNode node;
    node.kind = Kind::Branch;
    node.alts = std::move(alts);
    return node;
}

bool is_output_instr(std::string_view name) {
    const auto in = [name](const auto& set) { return std::find(set.begin(), set.end(), name) != set.end(); };
    return in(COIL_INSTR) || in(TIMER_INSTR) || in(COUNTER_INSTR) || in(MOTION_INSTR);
}

RllSeries _parse_rung_text(std::string_view text) {
    try {
        // Checked before decoding, so the loop below meets only valid sequences and a bad text
        // surfaces as an RllParseError like a syntax error.
        check_utf8(text);
    } catch (const Utf8Error&) {
        throw RllParseError("the rung text is not valid UTF-8");
    }
    std::string_view normalised = py_strip(text);
    if (!normalised.empty() && normalised.back() == ';') normalised.remove_suffix(1);
    if (normalised.empty()) return {};
    std::u32string code_points;
    code_points.reserve(normalised.size());
    for (std::size_t pos = 0; pos < normalised.size();) code_points.push_back(next_utf8(normalised, pos));
    return RungParser(normalised, std::move(code_points)).top();
}

bool _is_output_leaf(const RllNode& item) { return item.is_instr() && is_output_instr(item.name); }

bool _branch_is_pure_output(const std::vector<RllSeries>& alts) {
    // all_of holds for an empty list, so that case is excluded first. An empty alternative fails
    // the size test, which keeps the whole branch in the condition.
    return !alts.empty() && std::all_of(alts.begin(), alts.end(), [](const RllSeries& alt) {
        return alt.size() == 1 && _is_output_leaf(alt.front());
    });
}

// Takes items off the end until one is neither an output nor a branch of outputs, so an output
// standing before a condition stays in the condition. Outputs are gathered back to front and
// reversed once: XIC(A)[OTE(B),OTE(C)]OTE(D) gathers D, C, B and returns B, C, D.
std::pair<RllSeries, RllSeries> _split_condition_and_outputs(const RllSeries& top_items) {
    RllSeries condition = top_items;
    RllSeries outputs;
    while (!condition.empty()) {
        const RllNode& last = condition.back();
        if (_is_output_leaf(last)) {
            outputs.push_back(std::move(condition.back()));
        } else if (!last.is_instr() && _branch_is_pure_output(last.alts)) {
            for (auto alt = last.alts.rbegin(); alt != last.alts.rend(); ++alt) outputs.push_back(alt->front());
        } else {
            break;
        }
        condition.pop_back();
    }
    std::reverse(outputs.begin(), outputs.end());
    return {std::move(condition), std::move(outputs)};
}

std::vector<std::string> _split_top_level_commas(std::string_view s) {
    // Only ASCII brackets and commas matter, so bytes serve as well as code points.
    std::vector<std::string> pieces;
    std::string current;
    int depth = 0;
    for (const char c : s) {
        // Both kinds of bracket share one counter, so "A[1,2],MAX(B,C)" gives the two pieces
        // "A[1,2]" and "MAX(B,C)".
        if (c == '(' || c == '[') ++depth;
        else if (c == ')' || c == ']') --depth;
        if (c == ',' && depth == 0) {
            pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    pieces.push_back(std::move(current));
    return pieces;
}

}  // namespace velquor::l5ximport
