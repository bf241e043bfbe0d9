// Shell-style wildcards, read exactly as Python's fnmatch translates them into a regular
// expression, ranges with a lower end above their upper end included.
#include "builder/ai/fnmatch.h"

#include <cstddef>
#include <string>

#include "core/utf8.h"

namespace velquor::ai_builder {

namespace {

using Chars = std::vector<char32_t>;
using Piece = ShellPattern::Piece;

Piece of_kind(Piece::Kind kind) {
    Piece p;
    p.kind = kind;
    return p;
}

std::size_t find_hyphen(const Chars& pat, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
        if (pat[k] == U'-') return k;
    return std::string::npos;
}

// One bracket set, pat[i, j) between "[" and "]". A "-" splits the text into chunks whose
// neighbouring ends form ranges; a range whose lower end is above its upper end is dropped
// together with both ends, and every other "-" is a literal.
Piece bracket_set(const Chars& pat, std::size_t i, std::size_t j) {
    struct Item {
        char32_t ch;
        bool range_mark;  // the "-" between two chunks
    };
    std::vector<Item> items;
    if (find_hyphen(pat, i, j) == std::string::npos) {
        for (std::size_t k = i; k < j; ++k) items.push_back({pat[k], false});
    } else {
        std::vector<Chars> chunks;
        std::size_t k = pat[i] == U'!' ? i + 2 : i + 1;
        for (;;) {
            k = find_hyphen(pat, k, j);
            if (k == std::string::npos) break;
            chunks.emplace_back(pat.begin() + static_cast<std::ptrdiff_t>(i), pat.begin() + static_cast<std::ptrdiff_t>(k));
            i = k + 1;
            k += 3;
        }
        if (i < j)
            chunks.emplace_back(pat.begin() + static_cast<std::ptrdiff_t>(i), pat.begin() + static_cast<std::ptrdiff_t>(j));
        else
            chunks.back().push_back(U'-');
        for (std::size_t c = chunks.size() - 1; c > 0; --c) {
            if (chunks[c - 1].empty() || chunks[c].empty() || chunks[c - 1].back() <= chunks[c].front()) continue;
            chunks[c - 1].pop_back();
            chunks[c - 1].insert(chunks[c - 1].end(), chunks[c].begin() + 1, chunks[c].end());
            chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(c));
        }
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            if (c) items.push_back({U'-', true});
            for (char32_t ch : chunks[c]) items.push_back({ch, false});
        }
    }
    Piece piece = of_kind(Piece::Kind::Set);
    std::size_t at = 0;
    if (!items.empty() && !items[0].range_mark && items[0].ch == U'!') {
        piece.negated = true;
        at = 1;
    }
    // As a regular expression set reads the text: "x-y" is a range only across a chunk mark.
    while (at < items.size()) {
        const char32_t lo = items[at].ch;
        if (at + 2 < items.size() && items[at + 1].range_mark) {
            const char32_t hi = items[at + 2].ch;
            if (lo <= hi) piece.ranges.emplace_back(lo, hi);
            at += 3;
        } else {
            piece.ranges.emplace_back(lo, lo);
            ++at;
        }
    }
    return piece;
}

}  // namespace

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(next_utf8(text, pos));
    return out;
}

bool ShellPattern::Piece::takes(char32_t c) const {
    bool in = false;
    for (const auto& [lo, hi] : ranges) in = in || (c >= lo && c <= hi);
    return in != negated;
}

ShellPattern::ShellPattern(std::string_view pattern) {
    const Chars pat = code_points(pattern);
    const std::size_t n = pat.size();
    for (std::size_t i = 0; i < n;) {
        const char32_t c = pat[i++];
        if (c == U'*') {
            if (_pieces.empty() || _pieces.back().kind != Piece::Kind::Any) _pieces.push_back(of_kind(Piece::Kind::Any));
            continue;
        }
        if (c == U'?') {
            _pieces.push_back(of_kind(Piece::Kind::One));
            continue;
        }
        if (c == U'[') {
            std::size_t j = i;
            if (j < n && pat[j] == U'!') ++j;
            if (j < n && pat[j] == U']') ++j;
            while (j < n && pat[j] != U']') ++j;
            if (j < n) {
                _pieces.push_back(bracket_set(pat, i, j));
                i = j + 1;
                continue;
            }
        }
        Piece literal;
        literal.ch = c;
        _pieces.push_back(std::move(literal));
    }
}

bool ShellPattern::matches(std::string_view name) const { return matches(code_points(name)); }

// Every piece but "*" takes exactly one character, so resuming from the last "*" alone finds a
// match whenever there is one.
bool ShellPattern::matches(const std::vector<char32_t>& name) const {
    std::size_t pi = 0, ni = 0, star = std::string::npos, resume = 0;
    while (ni < name.size()) {
        if (pi < _pieces.size() && _pieces[pi].kind == Piece::Kind::Any) {
            star = pi++;
            resume = ni;
            continue;
        }
        if (pi < _pieces.size()) {
            const Piece& q = _pieces[pi];
            const bool ok = q.kind == Piece::Kind::One || (q.kind == Piece::Kind::Literal && q.ch == name[ni]) ||
                            (q.kind == Piece::Kind::Set && q.takes(name[ni]));
            if (ok) {
                ++pi;
                ++ni;
                continue;
            }
        }
        if (star == std::string::npos) return false;
        pi = star + 1;
        ni = ++resume;
    }
    while (pi < _pieces.size() && _pieces[pi].kind == Piece::Kind::Any) ++pi;
    return pi == _pieces.size();
}

}  // namespace velquor::ai_builder
