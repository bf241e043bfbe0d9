// Python's case mappings of UTF-8 text: str.lower(), str.upper(), str.casefold() and
// str.title(), with Unicode's special casing and the final sigma, as CPython 3.11 maps them.
#include "core/py_text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <utf8proc.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velquor {

namespace {

// Unicode's unconditional special casing: the characters whose upper case is more than one
// character, with their upper and title case (Python's str.upper() and str.title()).
struct SpecialCase {
    char32_t cp;
    const char* upper;
    const char* title;
};
constexpr SpecialCase SPECIAL_CASES[] = {
    {0xDF, "\u0053\u0053", "\u0053\u0073"},
    {0x149, "\u02BC\u004E", "\u02BC\u004E"},
    {0x1F0, "\u004A\u030C", "\u004A\u030C"},
    {0x390, "\u0399\u0308\u0301", "\u0399\u0308\u0301"},
    {0x3B0, "\u03A5\u0308\u0301", "\u03A5\u0308\u0301"},
    {0x587, "\u0535\u0552", "\u0535\u0582"},
    {0x1E96, "\u0048\u0331", "\u0048\u0331"},
    {0x1E97, "\u0054\u0308", "\u0054\u0308"},
    {0x1E98, "\u0057\u030A", "\u0057\u030A"},
    {0x1E99, "\u0059\u030A", "\u0059\u030A"},
    {0x1E9A, "\u0041\u02BE", "\u0041\u02BE"},
    {0x1F50, "\u03A5\u0313", "\u03A5\u0313"},
    {0x1F52, "\u03A5\u0313\u0300", "\u03A5\u0313\u0300"},
    {0x1F54, "\u03A5\u0313\u0301", "\u03A5\u0313\u0301"},
    {0x1F56, "\u03A5\u0313\u0342", "\u03A5\u0313\u0342"},
    {0x1F80, "\u1F08\u0399", "\u1F88"},
    {0x1F81, "\u1F09\u0399", "\u1F89"},
    {0x1F82, "\u1F0A\u0399", "\u1F8A"},
    {0x1F83, "\u1F0B\u0399", "\u1F8B"},
    {0x1F84, "\u1F0C\u0399", "\u1F8C"},
    {0x1F85, "\u1F0D\u0399", "\u1F8D"},
    {0x1F86, "\u1F0E\u0399", "\u1F8E"},
    {0x1F87, "\u1F0F\u0399", "\u1F8F"},
    {0x1F88, "\u1F08\u0399", "\u1F88"},
    {0x1F89, "\u1F09\u0399", "\u1F89"},
    {0x1F8A, "\u1F0A\u0399", "\u1F8A"},
    {0x1F8B, "\u1F0B\u0399", "\u1F8B"},
    {0x1F8C, "\u1F0C\u0399", "\u1F8C"},
    {0x1F8D, "\u1F0D\u0399", "\u1F8D"},
    {0x1F8E, "\u1F0E\u0399", "\u1F8E"},
    {0x1F8F, "\u1F0F\u0399", "\u1F8F"},
    {0x1F90, "\u1F28\u0399", "\u1F98"},
    {0x1F91, "\u1F29\u0399", "\u1F99"},
    {0x1F92, "\u1F2A\u0399", "\u1F9A"},
    {0x1F93, "\u1F2B\u0399", "\u1F9B"},
    {0x1F94, "\u1F2C\u0399", "\u1F9C"},
    {0x1F95, "\u1F2D\u0399", "\u1F9D"},
    {0x1F96, "\u1F2E\u0399", "\u1F9E"},
    {0x1F97, "\u1F2F\u0399", "\u1F9F"},
    {0x1F98, "\u1F28\u0399", "\u1F98"},
    {0x1F99, "\u1F29\u0399", "\u1F99"},
    {0x1F9A, "\u1F2A\u0399", "\u1F9A"},
    {0x1F9B, "\u1F2B\u0399", "\u1F9B"},
    {0x1F9C, "\u1F2C\u0399", "\u1F9C"},
    {0x1F9D, "\u1F2D\u0399", "\u1F9D"},
    {0x1F9E, "\u1F2E\u0399", "\u1F9E"},
    {0x1F9F, "\u1F2F\u0399", "\u1F9F"},
    {0x1FA0, "\u1F68\u0399", "\u1FA8"},
    {0x1FA1, "\u1F69\u0399", "\u1FA9"},
    {0x1FA2, "\u1F6A\u0399", "\u1FAA"},
    {0x1FA3, "\u1F6B\u0399", "\u1FAB"},
    {0x1FA4, "\u1F6C\u0399", "\u1FAC"},
    {0x1FA5, "\u1F6D\u0399", "\u1FAD"},
    {0x1FA6, "\u1F6E\u0399", "\u1FAE"},
    {0x1FA7, "\u1F6F\u0399", "\u1FAF"},
    {0x1FA8, "\u1F68\u0399", "\u1FA8"},
    {0x1FA9, "\u1F69\u0399", "\u1FA9"},
    {0x1FAA, "\u1F6A\u0399", "\u1FAA"},
    {0x1FAB, "\u1F6B\u0399", "\u1FAB"},
    {0x1FAC, "\u1F6C\u0399", "\u1FAC"},
    {0x1FAD, "\u1F6D\u0399", "\u1FAD"},
    {0x1FAE, "\u1F6E\u0399", "\u1FAE"},
    {0x1FAF, "\u1F6F\u0399", "\u1FAF"},
    {0x1FB2, "\u1FBA\u0399", "\u1FBA\u0345"},
    {0x1FB3, "\u0391\u0399", "\u1FBC"},
    {0x1FB4, "\u0386\u0399", "\u0386\u0345"},
    {0x1FB6, "\u0391\u0342", "\u0391\u0342"},
    {0x1FB7, "\u0391\u0342\u0399", "\u0391\u0342\u0345"},
    {0x1FBC, "\u0391\u0399", "\u1FBC"},
    {0x1FC2, "\u1FCA\u0399", "\u1FCA\u0345"},
    {0x1FC3, "\u0397\u0399", "\u1FCC"},
    {0x1FC4, "\u0389\u0399", "\u0389\u0345"},
    {0x1FC6, "\u0397\u0342", "\u0397\u0342"},
    {0x1FC7, "\u0397\u0342\u0399", "\u0397\u0342\u0345"},
    {0x1FCC, "\u0397\u0399", "\u1FCC"},
    {0x1FD2, "\u0399\u0308\u0300", "\u0399\u0308\u0300"},
    {0x1FD3, "\u0399\u0308\u0301", "\u0399\u0308\u0301"},
    {0x1FD6, "\u0399\u0342", "\u0399\u0342"},
    {0x1FD7, "\u0399\u0308\u0342", "\u0399\u0308\u0342"},
    {0x1FE2, "\u03A5\u0308\u0300", "\u03A5\u0308\u0300"},
    {0x1FE3, "\u03A5\u0308\u0301", "\u03A5\u0308\u0301"},
    {0x1FE4, "\u03A1\u0313", "\u03A1\u0313"},
    {0x1FE6, "\u03A5\u0342", "\u03A5\u0342"},
    {0x1FE7, "\u03A5\u0308\u0342", "\u03A5\u0308\u0342"},
    {0x1FF2, "\u1FFA\u0399", "\u1FFA\u0345"},
    {0x1FF3, "\u03A9\u0399", "\u1FFC"},
    {0x1FF4, "\u038F\u0399", "\u038F\u0345"},
    {0x1FF6, "\u03A9\u0342", "\u03A9\u0342"},
    {0x1FF7, "\u03A9\u0342\u0399", "\u03A9\u0342\u0345"},
    {0x1FFC, "\u03A9\u0399", "\u1FFC"},
    {0xFB00, "\u0046\u0046", "\u0046\u0066"},
    {0xFB01, "\u0046\u0049", "\u0046\u0069"},
    {0xFB02, "\u0046\u004C", "\u0046\u006C"},
    {0xFB03, "\u0046\u0046\u0049", "\u0046\u0066\u0069"},
    {0xFB04, "\u0046\u0046\u004C", "\u0046\u0066\u006C"},
    {0xFB05, "\u0053\u0054", "\u0053\u0074"},
    {0xFB06, "\u0053\u0054", "\u0053\u0074"},
    {0xFB13, "\u0544\u0546", "\u0544\u0576"},
    {0xFB14, "\u0544\u0535", "\u0544\u0565"},
    {0xFB15, "\u0544\u053B", "\u0544\u056B"},
    {0xFB16, "\u054E\u0546", "\u054E\u0576"},
    {0xFB17, "\u0544\u053D", "\u0544\u056D"}
};

const SpecialCase* special_case(char32_t cp) noexcept {
    if (cp < 0xDF) return nullptr;
    const auto* end = std::end(SPECIAL_CASES);
    const auto* it = std::lower_bound(std::begin(SPECIAL_CASES), end, cp,
                                      [](const SpecialCase& s, char32_t c) { return s.cp < c; });
    return it != end && it->cp == cp ? it : nullptr;
}

char32_t simple_lower(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}
char32_t simple_upper(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
}
char32_t simple_title(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(cp)));
}

// Python's _PyUnicode_IsCased and _PyUnicode_IsCaseIgnorable, from categories and mappings.
bool is_cased(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    const auto c = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    if (c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT) return true;
    return simple_lower(cp) != cp || simple_upper(cp) != cp;
}
bool is_case_ignorable(char32_t cp) noexcept {
    if (cp == '\'' || cp == '.' || cp == ':' || cp == '^' || cp == '`' || cp == 0xB7 || cp == 0x2019) return true;
    if (cp < 0x80) return false;
    const auto c = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_ME || c == UTF8PROC_CATEGORY_CF ||
           c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_SK;
}

// Writes `cp` as UTF-8 at `w` and returns its length.
[[gnu::always_inline]] inline std::size_t put_utf8(char* w, char32_t cp) noexcept {
    if (cp < 0x80) {
        w[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        w[0] = static_cast<char>(0xC0 | (cp >> 6));
        w[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        w[0] = static_cast<char>(0xE0 | (cp >> 12));
        w[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        w[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    w[0] = static_cast<char>(0xF0 | (cp >> 18));
    w[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    w[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    w[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// A character that a mapping does not take to one character: its mapping is written apart.
constexpr char32_t NOT_SIMPLE = 0xFFFFFFFF;

// The last mappings of one call, by the low bits of the code point: text repeats its letters,
// and the check costs less than utf8proc's look-up. Only code points from 0x80 are entered.
class CaseCache {
public:
    template <class Map> char32_t get(char32_t cp, Map map) {
        const std::size_t i = cp & 63;
        if (_from[i] != cp) {
            _from[i] = cp;
            _to[i] = map(cp);
        }
        return _to[i];
    }

private:
    char32_t _from[64] = {};
    char32_t _to[64] = {};
};

// A case mapping of every code point below 0x10000, as the difference to the character it maps
// to, in blocks of 128 code points; blocks that are alike (most are all zero) are stored once.
// FULL marks a character whose mapping is not one character.
class CaseTable {
public:
    static constexpr std::int32_t FULL = INT32_MIN;

    template <class Simple> explicit CaseTable(Simple simple) {
        std::int32_t block[128];
        for (std::size_t hi = 0; hi < std::size(_block); ++hi) {
            for (std::size_t k = 0; k < 128; ++k) {
                const auto cp = static_cast<char32_t>(hi * 128 + k);
                const char32_t to = cp >= 0xD800 && cp <= 0xDFFF ? cp : simple(cp);
                block[k] = to == NOT_SIMPLE ? FULL : static_cast<std::int32_t>(to) - static_cast<std::int32_t>(cp);
            }
            std::size_t id = 0;
            while (id * 128 < _deltas.size() && !std::equal(block, block + 128, _deltas.begin() + id * 128)) ++id;
            if (id * 128 == _deltas.size()) _deltas.insert(_deltas.end(), block, block + 128);
            _block[hi] = static_cast<std::uint16_t>(id);
        }
        // The two-byte characters' mappings ready to store: the bytes, and the count in the
        // top byte (0: the full mapping).
        for (char32_t cp = 0x80; cp < 0x800; ++cp) {
            const std::int32_t d = delta(cp);
            if (d == FULL) continue;
            char bytes[4] = {};
            const std::size_t n = put_utf8(bytes, static_cast<char32_t>(static_cast<std::int32_t>(cp) + d));
            std::uint32_t word = 0;
            std::memcpy(&word, bytes, 3);
            _two_byte[cp - 0x80] = word | static_cast<std::uint32_t>(n) << 24;
        }
        // The three-byte lead bytes all of whose 4096 characters stay as they are (E0 and ED,
        // whose second bytes are limited, are left to the full decoding).
        for (unsigned lead = 0xE1; lead <= 0xEF; ++lead) {
            if (lead == 0xED) continue;
            bool same = true;
            for (char32_t cp = (lead & 0x0F) << 12; same && cp < ((lead & 0x0F) + 1u) << 12; ++cp) same = delta(cp) == 0;
            _three_byte_same[lead & 0x0F] = same;
        }
        // The run of such lead bytes around the ideographs' (E4): the blocks tell them by a
        // compare, not a look-up. None (0 to 0, no lead byte) where E4 is not among them. The
        // blocks do not look at a run lead's second byte, so the run never takes E0 (overlong
        // forms) or ED (surrogates), whose second byte decides whether they are well-formed.
        if (three_byte_same(0xE4)) {
            _run_first = _run_last = 0xE4;
            while (_run_first > 0xE1 && three_byte_same(_run_first - 1u)) --_run_first;
            while (_run_last < 0xEC && three_byte_same(_run_last + 1u)) ++_run_last;
        }
        // The first two bytes of every sequence of two bytes or more, by the low six bits of
        // each: the two bytes that take their place where the character maps to one of its own
        // length that differs from it at most in those two bytes, else 0 (a malformed start
        // too: C0, C1, F5 to FF, overlong forms, surrogates).
        for (unsigned b0 = 0xC2; b0 <= 0xDF; ++b0) {
            for (unsigned b1 = 0x80; b1 <= 0xBF; ++b1) {
                const std::uint32_t word = two_byte((char32_t(b0 & 0x1F) << 6) | (b1 & 0x3F));
                if (word >> 24 == 2) _pair[pair_index(b0, b1)] = static_cast<std::uint16_t>(word);
            }
        }
        for (unsigned b0 = 0xE0; b0 <= 0xEF; ++b0) {
            for (unsigned b1 = 0x80; b1 <= 0xBF; ++b1) {
                const char32_t first = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6);
                if (first < 0x800 || (first >= 0xD800 && first <= 0xDFFF)) continue;
                bool same = true;
                for (char32_t cp = first; same && cp < first + 64; ++cp) same = delta(cp) == 0;
                if (same) _pair[pair_index(b0, b1)] = static_cast<std::uint16_t>(b0 | b1 << 8);
            }
        }
        // Of the four-byte characters, those from U+1F000 (emoji, pictographs): the others are
        // rare, and asking `simple` about each would cost every program that maps case a
        // millisecond more than they would save.
        bool same = true;
        for (char32_t cp = 0x1F000; same && cp < 0x20000; ++cp) same = simple(cp) == cp;
        if (same) _pair[pair_index(0xF0, 0x9F)] = static_cast<std::uint16_t>(0xF0 | 0x9F << 8);
    }
    // A two-byte character the blocks map to `to` though it is not simple: the caller
    // corrects it where its neighbours make it another of the same length.
    void pair_maps(char32_t cp, char32_t to) noexcept {
        char b[4] = {};
        put_utf8(b, to);
        _pair[pair_index(0xC0 | (cp >> 6), 0x80 | (cp & 0x3F))] =
            static_cast<std::uint16_t>(static_cast<unsigned char>(b[0]) | static_cast<unsigned char>(b[1]) << 8);
    }
    // The low six bits of each byte where they stand in the little-endian word of both.
    static std::size_t pair_index(unsigned b0, unsigned b1) noexcept { return (b0 & 0x3F) | (b1 & 0x3F) << 8; }
    // The two bytes that replace a sequence's first two, or 0: see the constructor. `p` points
    // at the first.
    std::uint16_t pair(const unsigned char* p) const noexcept {
        std::uint16_t word;
        std::memcpy(&word, p, 2);
        return _pair[word & 0x3F3F];
    }
    bool three_byte_same(unsigned lead) const noexcept { return _three_byte_same[lead & 0x0F]; }
    // The first and last lead byte of the run of them around E4 that three_byte_same.
    unsigned char run_first() const noexcept { return _run_first; }
    unsigned char run_last() const noexcept { return _run_last; }
    std::int32_t delta(char32_t cp) const noexcept { return _deltas[std::size_t{_block[cp >> 7]} * 128 + (cp & 127)]; }
    // For U+0080 to U+07FF: the little-endian bytes of the mapping, their count in the top byte.
    std::uint32_t two_byte(char32_t cp) const noexcept { return _two_byte[cp - 0x80]; }

private:
    std::uint16_t _block[0x10000 / 128];
    std::vector<std::int32_t> _deltas;
    std::uint32_t _two_byte[0x800 - 0x80] = {};
    bool _three_byte_same[16] = {};
    std::uint16_t _pair[0x3F3F + 1] = {};
    unsigned char _run_first = 0, _run_last = 0;
};

// utf8_sequence for a byte from 0x80, with the two- and three-byte sequences of most text
// decoded here.
[[gnu::always_inline]] inline std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& cp) noexcept {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    const std::size_t left = s.size() - pos;
    const unsigned c0 = b[0];
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        if (left < 2 || (b[1] & 0xC0) != 0x80) return 0;
        cp = (char32_t(c0 & 0x1F) << 6) | (b[1] & 0x3F);
        return 2;
    }
    if ((c0 & 0xF0) == 0xE0 && left >= 3 && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80) {
        cp = (char32_t(c0 & 0x0F) << 12) | (char32_t(b[1] & 0x3F) << 6) | (b[2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if ((c0 & 0xF8) == 0xF0 && left >= 4 && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80 && (b[3] & 0xC0) == 0x80) {
        cp = (char32_t(c0 & 0x07) << 18) | (char32_t(b[1] & 0x3F) << 12) | (char32_t(b[2] & 0x3F) << 6) | (b[3] & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return utf8_sequence(s, pos, cp);
}

// is_cased and is_case_ignorable of every code point below 0x10000, two bits each: the
// final sigma asks both of its neighbours, and utf8proc's look-up costs more than the sigma.
class CaseClasses {
public:
    CaseClasses() {
        for (char32_t cp = 0; cp < 0x10000; ++cp) {
            if (is_cased(cp)) _cased[cp >> 6] |= std::uint64_t{1} << (cp & 63);
            if (is_case_ignorable(cp)) _ignorable[cp >> 6] |= std::uint64_t{1} << (cp & 63);
        }
    }
    bool cased(char32_t cp) const noexcept { return cp < 0x10000 ? (_cased[cp >> 6] >> (cp & 63)) & 1 : is_cased(cp); }
    bool ignorable(char32_t cp) const noexcept {
        return cp < 0x10000 ? (_ignorable[cp >> 6] >> (cp & 63)) & 1 : is_case_ignorable(cp);
    }

private:
    std::uint64_t _cased[0x10000 / 64] = {};
    std::uint64_t _ignorable[0x10000 / 64] = {};
};

const CaseClasses& case_classes() {
    static const CaseClasses classes;
    return classes;
}

bool sigma_is_final(std::string_view s, std::size_t b, std::size_t e);

// sigma_is_final where the characters next to the sigma are ASCII or of two bytes and not
// case-ignorable, as they are in most text: they alone decide.
[[gnu::always_inline]] inline bool sigma_is_final_quick(std::string_view s, std::size_t b, std::size_t e) {
    const CaseClasses& classes = case_classes();
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    // The character at `p`, or 0x110000 where it is neither kind.
    const auto near = [&](std::size_t p) -> char32_t {
        const unsigned c0 = bytes[p];
        if (c0 < 0x80) return c0;
        if (c0 >= 0xC2 && c0 <= 0xDF && p + 1 < s.size() && (bytes[p + 1] & 0xC0) == 0x80)
            return (char32_t(c0 & 0x1F) << 6) | (bytes[p + 1] & 0x3F);
        return 0x110000;
    };
    if (b == 0) return false;
    // The text before the sigma is well-formed: a byte from 0x80 ends a character there.
    const char32_t before = bytes[b - 1] < 0x80 ? bytes[b - 1] : b >= 2 ? near(b - 2) : 0x110000;
    if (before == 0x110000 || classes.ignorable(before)) return sigma_is_final(s, b, e);
    if (!classes.cased(before)) return false;
    if (e == s.size()) return true;
    const char32_t after = near(e);
    if (after == 0x110000 || classes.ignorable(after)) return sigma_is_final(s, b, e);
    return !classes.cased(after);
}

// A whole case mapping: 32 bytes at a time where a block holds only ASCII, whose letters
// First..Last are flipped, and characters that keep their length and all but their first two
// bytes (CaseTable::pair); elsewhere ASCII sixteen bytes at a time, every other character by
// `simple` (its table for the code points below 0x10000), and those that map to several
// characters (or whose mapping looks at their neighbours) by `full(w, s, b, e, cp)`, which
// writes at most 32 bytes at `w` and returns how many, `cp` standing at bytes [b, e). Each
// character is checked before it is mapped. With FinalSigma, the blocks take a capital sigma
// as σ and make it ς where it is final.
// The output is written through a local pointer into a buffer sized for the input, with room
// for one more block or character always past `end`; it grows only when mappings longer than
// their characters have used up the slack.
template <char First, char Last, bool FinalSigma, class Simple, class Full>
std::string map_case(std::string_view s, const CaseTable& table, Simple simple, Full full) {
    constexpr std::size_t SLACK = 64;
    std::string out;
    out.resize(s.size() + SLACK);
    char* w = out.data();
    char* end = w + s.size();
    const auto grow = [&] {
        const auto used = static_cast<std::size_t>(w - out.data());
        out.resize(out.size() + out.size() / 2 + SLACK);
        w = out.data() + used;
        end = out.data() + out.size() - SLACK;
    };
    CaseCache cache;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t size = s.size();
    std::size_t pos = 0;
    // One character at `pos`, of any length.
    const auto one = [&]() __attribute__((always_inline)) {
        const std::size_t start = pos;
        const unsigned c0 = bytes[pos];
        if (c0 < 0x80) {
            *w++ = static_cast<char>(c0 >= unsigned(First) && c0 <= unsigned(Last) ? c0 ^ 0x20 : c0);
            ++pos;
            return;
        }
        if (c0 >= 0xC2 && c0 <= 0xDF && pos + 1 < size && (bytes[pos + 1] & 0xC0) == 0x80) {
            const char32_t cp = (char32_t(c0 & 0x1F) << 6) | (bytes[pos + 1] & 0x3F);
            const std::uint32_t word = table.two_byte(cp);
            pos += 2;
            if (word != 0) [[likely]] {
                std::memcpy(w, &word, 4);
                w += word >> 24;
            } else {
                w += full(w, s, start, pos, cp);
            }
            return;
        }
        if ((c0 & 0xF0) == 0xE0 && table.three_byte_same(c0) && pos + 2 < size && (bytes[pos + 1] & 0xC0) == 0x80 &&
            (bytes[pos + 2] & 0xC0) == 0x80) {
            // Ideographs and kana, for one: copied as they are.
            w[0] = static_cast<char>(c0);
            w[1] = static_cast<char>(bytes[pos + 1]);
            w[2] = static_cast<char>(bytes[pos + 2]);
            w += 3;
            pos += 3;
            return;
        }
        char32_t cp = 0;
        const std::size_t n = decode_utf8(s, pos, cp);
        if (n == 0) throw Utf8Error(pos);
        pos += n;
        std::int32_t d;
        if (cp < 0x10000) [[likely]] {
            d = table.delta(cp);
        } else {
            const char32_t to = cache.get(cp, simple);
            d = to == NOT_SIMPLE ? CaseTable::FULL : static_cast<std::int32_t>(to) - static_cast<std::int32_t>(cp);
        }
        if (d == CaseTable::FULL) [[unlikely]] {
            w += full(w, s, start, pos, cp);
            return;
        }
        // Most characters map to one of their own length (an unchanged one, d == 0, too):
        // then where the next one goes does not wait for the look-up.
        const auto m = static_cast<char32_t>(static_cast<std::int32_t>(cp) + d);
        const std::size_t m_len = 1 + std::size_t{m >= 0x80} + std::size_t{m >= 0x800} + std::size_t{m >= 0x10000};
        if (m_len == n) [[likely]] {
            put_utf8(w, m);
            w += n;
        } else {
            w += put_utf8(w, m);
        }
    };
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(First - 1), above = _mm_set1_epi8(Last + 1), bit = _mm_set1_epi8(0x20);
    const auto flip = [&](__m128i v) {
        // Bytes from 0x80 compare as negative, below the range, and are kept as they are.
        return _mm_xor_si128(v, _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above)), bit));
    };
    const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)); };
    const __m128i run_first = _mm_set1_epi8(static_cast<char>(table.run_first())),
                  run_span = _mm_set1_epi8(static_cast<char>(table.run_last() - table.run_first()));
    // The byte mask of two vectors.
    const auto mask = [](__m128i lo, __m128i hi) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) | static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16;
    };
    // The lead bytes of three-byte characters that stay as they are, told without a look-up.
    const auto in_run = [&](__m128i v) {
        const __m128i off = _mm_sub_epi8(v, run_first);
        return _mm_cmpeq_epi8(_mm_min_epu8(off, run_span), off);
    };
    // The blocks (two vectors each) keep their place in locals: stores through `w` could
    // change anything that the lambdas' references reach, which would then be read again
    // after each. A block's output has its length, so each block starts 32 bytes after the one
    // before (where the next block starts waits for nothing), and its last character may run
    // into the next: `carry` marks its continuation bytes there and `back` counts from the
    // block's start back to where it starts. The next block's first vector is stored, its
    // ASCII mapped, before this block's characters are written, which may reach into it. A
    // block is taken where 64 bytes are left: its look-ups read as far as its byte 49.
    char* o = w;
    std::size_t at = pos;
    std::uint64_t carry = 0;
    std::size_t back = 0;
    const auto store = [](char* to, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); };
    if (at + 64 <= size) store(o, flip(load(at)));
    while (at + 64 <= size) {
        if (o > end) [[unlikely]] {
            w = o;
            grow();
            o = w;
        }
        const __m128i v0 = load(at), v1 = load(at + 16);
        store(o + 16, flip(v1));
        store(o + 32, flip(load(at + 32)));
        const std::uint32_t high = mask(v0, v1);
        if ((high | carry) == 0) {
            o += 32;
            at += 32;
            continue;
        }
        // A byte's bits 6, 5 and 4, moved to the top (from 16-bit lanes: what crosses into the
        // byte above lands in its bit 0): lead bytes are 11xxxxxx, from E0 111xxxxx, from F0
        // 1111xxxx.
        const std::uint32_t bit6 = mask(_mm_slli_epi16(v0, 1), _mm_slli_epi16(v1, 1));
        const std::uint32_t bit5 = mask(_mm_slli_epi16(v0, 2), _mm_slli_epi16(v1, 2));
        const std::uint32_t bit4 = mask(_mm_slli_epi16(v0, 3), _mm_slli_epi16(v1, 3));
        const std::uint64_t lead = high & bit6, three = lead & bit5, four = three & bit4;
        const std::uint32_t same = static_cast<std::uint32_t>(lead) & mask(in_run(v0), in_run(v1));
        // Where continuation bytes must stand: one after each lead byte, two after those from
        // E0, three after those from F0.
        const std::uint64_t follow = lead << 1 | three << 2 | four << 3;
        if (((follow | carry) & 0xFFFFFFFF) == (high & ~lead)) {
            const unsigned char* in = bytes + at;
            std::uint32_t other = 0;
            // The first four characters without a branch on their count, which changes from
            // block to block: the look-ups past the last read and write bytes 48 and 49 (of the
            // next block's second vector, stored after them), and count for nothing.
            constexpr std::uint64_t NONE = std::uint64_t{1} << 48;
            std::uint64_t m = (lead & ~same) | NONE;
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const auto i = static_cast<std::size_t>(__builtin_ctzll(m));
                m &= m - 1;
                const std::uint16_t to = table.pair(in + i);
                other |= (to == 0) & (i < 32);
                std::memcpy(o + i, &to, 2);
                m |= NONE;
            }
            for (m &= ~NONE; m != 0; m &= m - 1) {
                const auto i = static_cast<std::size_t>(__builtin_ctzll(m));
                const std::uint16_t to = table.pair(in + i);
                other |= to == 0;
                std::memcpy(o + i, &to, 2);
            }
            if (other == 0) [[likely]] {
                if constexpr (FinalSigma) {
                    const __m128i ce = _mm_set1_epi8(char(0xCE)), a3 = _mm_set1_epi8(char(0xA3));
                    const std::uint32_t sigma =
                        mask(_mm_cmpeq_epi8(v0, ce), _mm_cmpeq_epi8(v1, ce)) &
                        mask(_mm_cmpeq_epi8(load(at + 1), a3), _mm_cmpeq_epi8(load(at + 17), a3));
                    for (std::uint32_t m = sigma; m != 0; m &= m - 1) {
                        const auto i = static_cast<std::size_t>(__builtin_ctz(m));
                        if (sigma_is_final_quick(s, at + i, at + i + 2)) o[i + 1] = static_cast<char>(0x82);
                    }
                }
                carry = follow >> 32;
                back = carry != 0 ? static_cast<std::size_t>(__builtin_clzll(lead) - 31) : 0;
                o += 32;
                at += 32;
                continue;
            }
        }
        // A character here is not of the blocks' kinds, or malformed: one at a time, from the
        // start of the first that reaches into this block.
        w = o - back;
        pos = at - back;
        for (const std::size_t stop = at + 32; pos < stop;) {
            if (w > end) [[unlikely]]
                grow();
            one();
        }
        o = w;
        at = pos;
        carry = 0;
        back = 0;
        if (at + 64 <= size) store(o, flip(load(at)));
    }
    // The characters from the last block's last on.
    w = o - back;
    pos = at - back;
#endif
    // The rest (a short text is all rest): ASCII sixteen bytes at a time, up to a character
    // from 0x80.
    while (pos < size) {
        if (w > end) [[unlikely]]
            grow();
#if defined(__SSE2__)
        if (pos + 16 <= size) {
            const __m128i v = load(pos);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), flip(v));
            const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
            const auto ascii = high == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(high));
            w += ascii;
            pos += ascii;
            if (high == 0) continue;
        }
#endif
        one();
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}


// Whether the capital sigma at bytes [b, e) of the well-formed text `s` is final (ς): after a
// cased letter and not before one, case-ignorable characters skipped.
bool sigma_is_final(std::string_view s, std::size_t b, std::size_t e) {
    const CaseClasses& classes = case_classes();
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    bool before = false;
    for (std::size_t p = b; p > 0;) {
        --p;
        char32_t c = bytes[p];
        if (c >= 0x80) {
            while (p > 0 && (bytes[p] & 0xC0) == 0x80) --p;
            decode_utf8(s, p, c);
        }
        if (!classes.ignorable(c)) {
            before = classes.cased(c);
            break;
        }
    }
    // Not after a cased letter: what follows does not matter. (A malformed character there
    // throws when the mapping reaches it, at the same offset.)
    if (!before) return false;
    for (std::size_t p = e; p < s.size();) {
        char32_t c = bytes[p];
        const std::size_t n = c < 0x80 ? 1 : decode_utf8(s, p, c);
        if (n == 0) throw Utf8Error(p);
        p += n;
        if (!classes.ignorable(c)) return !classes.cased(c);
    }
    return true;
}

// The full lower case of one character: İ becomes i and a combining dot, and a capital sigma
// may be final. `cp` stands at bytes [b, e) of the well-formed text `s`.
void lower_into(std::string& out, std::string_view s, std::size_t b, std::size_t e, char32_t cp) {
    if (cp == 0x130) out += "i\u0307";
    else if (cp == 0x3A3) append_utf8(out, sigma_is_final(s, b, e) ? 0x3C2 : 0x3C3);
    else append_utf8(out, simple_lower(cp));
}

char32_t lower_simple(char32_t cp) noexcept { return cp == 0x130 || cp == 0x3A3 ? NOT_SIMPLE : simple_lower(cp); }
char32_t upper_simple(char32_t cp) noexcept { return special_case(cp) ? NOT_SIMPLE : simple_upper(cp); }
char32_t casefold_simple(char32_t cp) noexcept {
    utf8proc_int32_t buf[8];
    int boundclass = 0;
    const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), buf, 8, UTF8PROC_CASEFOLD, &boundclass);
    if (n <= 0 || n > 8) return cp;
    return n == 1 ? static_cast<char32_t>(buf[0]) : NOT_SIMPLE;
}

const CaseTable& lower_table() {
    static const CaseTable table = [] {
        CaseTable t(lower_simple);
        t.pair_maps(0x3A3, 0x3C3);  // σ, or ς where final
        return t;
    }();
    return table;
}
const CaseTable& upper_table() {
    static const CaseTable table(upper_simple);
    return table;
}
const CaseTable& casefold_table() {
    static const CaseTable table(casefold_simple);
    return table;
}

}  // namespace

std::string py_lower(std::string_view s) {
    // The final sigma looks back only over text already checked.
    return map_case<'A', 'Z', true>(s, lower_table(), lower_simple,
                              [](char* w, std::string_view text, std::size_t b, std::size_t e, char32_t cp) {
                                  if (cp == 0x130) return put_utf8(w, 'i') + put_utf8(w + 1, 0x307);
                                  return put_utf8(w, sigma_is_final(text, b, e) ? 0x3C2 : 0x3C3);
                              });
}

std::string py_upper(std::string_view s) {
    return map_case<'a', 'z', false>(s, upper_table(), upper_simple,
                              [](char* w, std::string_view, std::size_t, std::size_t, char32_t cp) {
                                  const std::string_view up = special_case(cp)->upper;
                                  std::memcpy(w, up.data(), up.size());
                                  return up.size();
                              });
}

std::string py_casefold(std::string_view s) {
    // ASCII folds to its lower case.
    return map_case<'A', 'Z', false>(s, casefold_table(), casefold_simple,
                              [](char* w, std::string_view, std::size_t, std::size_t, char32_t cp) {
                                  utf8proc_int32_t buf[8];
                                  int boundclass = 0;
                                  const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), buf, 8,
                                                                         UTF8PROC_CASEFOLD, &boundclass);
                                  std::size_t written = 0;
                                  for (utf8proc_ssize_t k = 0; k < n; ++k)
                                      written += put_utf8(w + written, static_cast<char32_t>(buf[k]));
                                  return written;
                              });
}

std::string py_title(std::string_view s) {
    check_utf8(s);
    std::string out;
    out.reserve(s.size());
    bool previous_cased = false;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t cp = next_utf8(s, pos);
        if (previous_cased) lower_into(out, s, start, pos, cp);
        else if (const SpecialCase* sc = special_case(cp)) out += sc->title;
        else append_utf8(out, simple_title(cp));
        previous_cased = is_cased(cp);
    }
    return out;
}

}  // namespace velquor
