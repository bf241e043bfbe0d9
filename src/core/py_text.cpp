#include "core/py_text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include <utf8proc.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velquor {

namespace {

// The offset of the first malformed sequence, or npos.
std::size_t utf8_first_fault(std::string_view s) noexcept {
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Eight ASCII bytes at a time: most text is ASCII.
        if (pos + 8 <= s.size()) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + pos, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                pos += 8;
                continue;
            }
        }
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(s, pos, cp);
        if (n == 0) return pos;
        pos += n;
    }
    return std::string_view::npos;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELQUOR_UTF8_SSSE3 1
// The look-up tables of Keiser and Lemire's validator: the high and low nibble of each byte
// and the high nibble of the byte after it select the errors that pair can have, and where the
// three agree the pair is malformed; the lengths of three- and four-byte sequences are checked
// apart.
namespace utf8_check {
constexpr std::uint8_t TOO_SHORT = 1 << 0;   // a lead byte, then no continuation byte
constexpr std::uint8_t TOO_LONG = 1 << 1;    // ASCII, then a continuation byte
constexpr std::uint8_t OVERLONG_3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t TOO_LARGE = 1 << 3;   // F4 90.. and F5..FF
constexpr std::uint8_t SURROGATE = 1 << 4;   // ED A0..BF
constexpr std::uint8_t OVERLONG_2 = 1 << 5;  // C0, C1
constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;
constexpr std::uint8_t OVERLONG_4 = 1 << 6;  // F0 80..8F
constexpr std::uint8_t TWO_CONTS = 1 << 7;   // two continuation bytes (valid in a sequence)
constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;
constexpr std::uint8_t LARGE = CARRY | TOO_LARGE | TOO_LARGE_1000;
constexpr std::uint8_t CONT = TOO_LONG | OVERLONG_2 | TWO_CONTS;
alignas(16) constexpr std::uint8_t BYTE_1_HIGH[16] = {
    TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS, TWO_CONTS, TWO_CONTS,
    TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT, TOO_SHORT | OVERLONG_3 | SURROGATE,
    TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4};
alignas(16) constexpr std::uint8_t BYTE_1_LOW[16] = {
    CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE, LARGE, LARGE,
    LARGE, LARGE, LARGE, LARGE, LARGE, LARGE, LARGE | SURROGATE, LARGE, LARGE};
alignas(16) constexpr std::uint8_t BYTE_2_HIGH[16] = {
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
    CONT | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4, CONT | OVERLONG_3 | TOO_LARGE, CONT | SURROGATE | TOO_LARGE,
    CONT | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT};
// A block whose last three bytes start a sequence that runs past it.
alignas(32) constexpr std::uint8_t INCOMPLETE_MAX[32] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};
}  // namespace utf8_check

// Whether the whole text is well-formed UTF-8, sixteen bytes at a time.
__attribute__((target("ssse3"))) bool utf8_valid_ssse3(const char* data, std::size_t size) noexcept {
    using namespace utf8_check;
    const auto load = [](const std::uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i byte_1_high_table = load(BYTE_1_HIGH), byte_1_low_table = load(BYTE_1_LOW),
                  byte_2_high_table = load(BYTE_2_HIGH);
    const __m128i incomplete_max = _mm_load_si128(reinterpret_cast<const __m128i*>(INCOMPLETE_MAX + 16));
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    __m128i error = _mm_setzero_si128(), prev = _mm_setzero_si128(), prev_incomplete = _mm_setzero_si128();
#define VELQUOR_UTF8_BLOCK(load)                                                                                    \
    do {                                                                                                            \
        const __m128i in = (load);                                                                                  \
        if (_mm_movemask_epi8(in) == 0) {                                                                           \
            /* ASCII: only a sequence cut by the end of the block before is wrong. */                               \
            error = _mm_or_si128(error, prev_incomplete);                                                           \
        } else {                                                                                                    \
            const __m128i prev1 = _mm_alignr_epi8(in, prev, 15);                                                    \
            const __m128i b1h =                                                                                     \
                _mm_shuffle_epi8(byte_1_high_table, _mm_and_si128(_mm_srli_epi16(prev1, 4), low_nibble));           \
            const __m128i b1l = _mm_shuffle_epi8(byte_1_low_table, _mm_and_si128(prev1, low_nibble));               \
            const __m128i b2h = _mm_shuffle_epi8(byte_2_high_table, _mm_and_si128(_mm_srli_epi16(in, 4), low_nibble)); \
            const __m128i special = _mm_and_si128(_mm_and_si128(b1h, b1l), b2h);                                    \
            const __m128i prev2 = _mm_alignr_epi8(in, prev, 14), prev3 = _mm_alignr_epi8(in, prev, 13);             \
            const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(char(0xE0 - 0x80)));                           \
            const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(char(0xF0 - 0x80)));                          \
            const __m128i must23 = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(char(0x80)));           \
            error = _mm_or_si128(error, _mm_xor_si128(must23, special));                                            \
        }                                                                                                           \
        prev_incomplete = _mm_subs_epu8(in, incomplete_max);                                                        \
        prev = in;                                                                                                  \
    } while (false)
    std::size_t pos = 0;
    for (; pos + 16 <= size; pos += 16) {
        VELQUOR_UTF8_BLOCK(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos)));
        // Ends early on the first fault in a long text; the scalar pass then finds it.
        if ((pos & 1023) == 1008 && _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) != 0xFFFF)
            return false;
    }
    if (pos < size) {
        alignas(16) char tail[16] = {};
        std::memcpy(tail, data + pos, size - pos);
        VELQUOR_UTF8_BLOCK(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
#undef VELQUOR_UTF8_BLOCK
    }
    error = _mm_or_si128(error, prev_incomplete);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

// The same, thirty-two bytes at a time; the byte before a block's upper half is the last of
// its lower half.
__attribute__((target("avx2"))) bool utf8_valid_avx2(const char* data, std::size_t size) noexcept {
    using namespace utf8_check;
    const __m256i byte_1_high_table = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(BYTE_1_HIGH)));
    const __m256i byte_1_low_table = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(BYTE_1_LOW)));
    const __m256i byte_2_high_table = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(BYTE_2_HIGH)));
    const __m256i incomplete_max = _mm256_load_si256(reinterpret_cast<const __m256i*>(INCOMPLETE_MAX));
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    __m256i error = _mm256_setzero_si256(), prev = _mm256_setzero_si256(), prev_incomplete = _mm256_setzero_si256();
#define VELQUOR_UTF8_BLOCK(load)                                                                                    \
    do {                                                                                                            \
        const __m256i in = (load);                                                                                  \
        if (_mm256_movemask_epi8(in) == 0) {                                                                        \
            error = _mm256_or_si256(error, prev_incomplete);                                                        \
        } else {                                                                                                    \
            const __m256i before = _mm256_permute2x128_si256(prev, in, 0x21);                                       \
            const __m256i prev1 = _mm256_alignr_epi8(in, before, 15);                                               \
            const __m256i b1h = _mm256_shuffle_epi8(byte_1_high_table,                                              \
                                                    _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble));     \
            const __m256i b1l = _mm256_shuffle_epi8(byte_1_low_table, _mm256_and_si256(prev1, low_nibble));         \
            const __m256i b2h =                                                                                     \
                _mm256_shuffle_epi8(byte_2_high_table, _mm256_and_si256(_mm256_srli_epi16(in, 4), low_nibble));     \
            const __m256i special = _mm256_and_si256(_mm256_and_si256(b1h, b1l), b2h);                              \
            const __m256i prev2 = _mm256_alignr_epi8(in, before, 14), prev3 = _mm256_alignr_epi8(in, before, 13);   \
            const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));                     \
            const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));                    \
            const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));  \
            error = _mm256_or_si256(error, _mm256_xor_si256(must23, special));                                      \
        }                                                                                                           \
        prev_incomplete = _mm256_subs_epu8(in, incomplete_max);                                                     \
        prev = in;                                                                                                  \
    } while (false)
    std::size_t pos = 0;
    for (; pos + 32 <= size; pos += 32) {
        VELQUOR_UTF8_BLOCK(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos)));
        if ((pos & 1023) == 992 && !_mm256_testz_si256(error, error)) return false;
    }
    if (pos < size) {
        alignas(32) char tail[32] = {};
        std::memcpy(tail, data + pos, size - pos);
        VELQUOR_UTF8_BLOCK(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
#undef VELQUOR_UTF8_BLOCK
    }
    error = _mm256_or_si256(error, prev_incomplete);
    return _mm256_testz_si256(error, error) != 0;
}

// 2: AVX2, 1: SSSE3, 0: neither.
int simd_level() noexcept {
    static const int level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return 2;
        return __builtin_cpu_supports("ssse3") ? 1 : 0;
    }();
    return level;
}
#endif

bool utf8_valid(std::string_view s) noexcept {
#ifdef VELQUOR_UTF8_SSSE3
    const int level = simd_level();
    // Short texts (a line, a name) take the narrower blocks: less padding.
    if (level == 2 && s.size() >= 64) return utf8_valid_avx2(s.data(), s.size());
    if (level >= 1) return utf8_valid_ssse3(s.data(), s.size());
#endif
    return utf8_first_fault(s) == std::string_view::npos;
}

}  // namespace

void check_utf8(std::string_view s) {
    // The fast check answers for well-formed text; the slow one finds where the fault is.
    if (utf8_valid(s)) return;
    if (const std::size_t at = utf8_first_fault(s); at != std::string_view::npos) throw Utf8Error(at);
}

std::size_t utf8_count(std::string_view s) noexcept {
    std::size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string utf8_decode_replacing(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t cp = 0;
        if (const std::size_t n = utf8_sequence(s, pos, cp)) {
            out.append(s.substr(pos, n));
            pos += n;
            continue;
        }
        // The longest start of a well-formed sequence here is replaced as one; a byte that
        // starts none is replaced alone.
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
        const unsigned char c0 = b(pos);
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c0 >= 0xC2 && c0 <= 0xDF) need = 1;
        else if (c0 >= 0xE0 && c0 <= 0xEF) need = 2, lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
        else if (c0 >= 0xF0 && c0 <= 0xF4) need = 3, lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
        std::size_t taken = 1;
        while (taken <= need && pos + taken < s.size()) {
            const unsigned char c = b(pos + taken);
            if (c < lo || c > hi) break;
            lo = 0x80, hi = 0xBF;
            ++taken;
        }
        out += "\xEF\xBF\xBD";
        pos += taken;
    }
    return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

namespace {

utf8proc_category_t category(char32_t cp) noexcept {
    return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

bool is_letter_category(utf8proc_category_t c) noexcept {
    return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT ||
           c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_LO;
}

struct Range {
    char32_t lo, hi;
};

template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t cp) noexcept {
    for (const Range& r : ranges)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

// Numeric_Type=Digit: digits that are not decimal digits (Unicode 14, as Python 3.11 has them).
constexpr Range OTHER_DIGITS[] = {
    {0xB2, 0xB3},       {0xB9, 0xB9},       {0x1369, 0x1371},   {0x19DA, 0x19DA},   {0x2070, 0x2070},
    {0x2074, 0x2079},   {0x2080, 0x2089},   {0x2460, 0x2468},   {0x2474, 0x247C},   {0x2488, 0x2490},
    {0x24EA, 0x24EA},   {0x24F5, 0x24FD},   {0x24FF, 0x24FF},   {0x2776, 0x277E},   {0x2780, 0x2788},
    {0x278A, 0x2792},   {0x10A40, 0x10A43}, {0x10E60, 0x10E68}, {0x11052, 0x1105A}, {0x1F100, 0x1F10A}};

// Where XID_Start and XID_Continue differ from the general categories they are made of.
constexpr Range OTHER_ID_START[] = {{0x1885, 0x1886}, {0x2118, 0x2118}, {0x212E, 0x212E}};
constexpr Range OTHER_ID_CONTINUE[] = {{0xB7, 0xB7}, {0x387, 0x387}, {0x1369, 0x1371}, {0x19DA, 0x19DA}};
// Letters whose NFKC form is no identifier: in the categories but not in XID_Start/Continue.
constexpr Range NOT_XID[] = {{0x37A, 0x37A},   {0xE33, 0xE33},   {0xEB3, 0xEB3},   {0x2E2F, 0x2E2F},
                             {0xFC5E, 0xFC63}, {0xFDFA, 0xFDFB}, {0xFE70, 0xFE70}, {0xFE72, 0xFE72},
                             {0xFE74, 0xFE74}, {0xFE76, 0xFE76}, {0xFE78, 0xFE78}, {0xFE7A, 0xFE7A},
                             {0xFE7C, 0xFE7C}, {0xFE7E, 0xFE7E}};
// Start characters only in the middle of an identifier (the half-width sound marks).
constexpr Range CONTINUE_NOT_START[] = {{0xFF9E, 0xFF9F}};

bool xid_start(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    if (in_ranges(NOT_XID, cp) || in_ranges(CONTINUE_NOT_START, cp)) return false;
    if (in_ranges(OTHER_ID_START, cp)) return true;
    const auto c = category(cp);
    return is_letter_category(c) || c == UTF8PROC_CATEGORY_NL;
}

bool xid_continue(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '_';
    if (in_ranges(NOT_XID, cp)) return false;
    if (in_ranges(OTHER_ID_START, cp) || in_ranges(OTHER_ID_CONTINUE, cp) || in_ranges(CONTINUE_NOT_START, cp))
        return true;
    const auto c = category(cp);
    return is_letter_category(c) || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_MN ||
           c == UTF8PROC_CATEGORY_MC || c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_PC;
}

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
    const auto c = category(cp);
    if (c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT) return true;
    return simple_lower(cp) != cp || simple_upper(cp) != cp;
}
bool is_case_ignorable(char32_t cp) noexcept {
    if (cp == '\'' || cp == '.' || cp == ':' || cp == '^' || cp == '`' || cp == 0xB7 || cp == 0x2019) return true;
    if (cp < 0x80) return false;
    const auto c = category(cp);
    return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_ME || c == UTF8PROC_CATEGORY_CF ||
           c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_SK;
}

std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) out.push_back(next_utf8(s, pos));
    return out;
}

std::string encode(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (const char32_t cp : cps) append_utf8(out, cp);
    return out;
}

// Byte offset of code point `index` (clamped to the end).
std::size_t offset_of(std::string_view s, std::size_t index) noexcept {
    std::size_t pos = 0;
    while (index > 0 && pos < s.size()) {
        ++pos;
        while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
        --index;
    }
    return pos;
}

// CPython's ADJUST_INDICES for find: negative counts from the end; only the end is clamped
// to the length, so a start beyond the end finds nothing.
std::int64_t adjust_index(std::optional<std::int64_t> v, std::size_t n, std::size_t dflt, bool clamp_high) noexcept {
    if (!v) return static_cast<std::int64_t>(dflt);
    std::int64_t i = *v;
    const auto len = static_cast<std::int64_t>(n);
    if (i < 0) i = std::max<std::int64_t>(0, i + len);
    else if (clamp_high && i > len) i = len;
    return i;
}

// Strips the characters that pass `is_stripped` from the ends of `s`, which the caller has
// checked as UTF-8 (so that an error's offset counts from the start of the caller's text).
template <class Pred>
std::string_view strip_by(std::string_view s, bool left, bool right, Pred is_stripped) {
    std::size_t b = 0, e = s.size();
    if (left) {
        while (b < e) {
            std::size_t p = b;
            if (!is_stripped(next_utf8(s, p))) break;
            b = p;
        }
    }
    if (right) {
        while (e > b) {
            std::size_t p = e;
            if (!is_stripped(prev_utf8(s, p))) break;
            e = p;
        }
    }
    return s.substr(b, e - b);
}

std::string_view strip_chars(std::string_view s, std::string_view chars, bool left, bool right) {
    check_utf8(s);
    const std::u32string set = decode(chars);
    return strip_by(s, left, right, [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}

// Python's white space among the ASCII bytes: TAB to CR, FS to US, and the blank.
constexpr bool is_ascii_py_space(unsigned char c) noexcept {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

// White space stripped from the chosen ends: ASCII white space byte by byte, and only where a
// byte from 0x80 stands at an end does the character there need decoding.
std::string_view strip_space(std::string_view s, bool left, bool right) {
    check_utf8(s);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t b = 0, e = s.size();
    if (left)
        while (b < e && is_ascii_py_space(p[b])) ++b;
    if (right)
        while (e > b && is_ascii_py_space(p[e - 1])) --e;
    if (b == e || ((!left || p[b] < 0x80) && (!right || p[e - 1] < 0x80))) return s.substr(b, e - b);
    return strip_by(s.substr(b, e - b), left, right, is_py_whitespace);
}

std::string pad(std::string_view s, std::int64_t width, std::size_t left_cols, std::size_t right_cols, char32_t fill) {
    (void)width;
    std::string f;
    append_utf8(f, fill);
    std::string out;
    out.reserve(s.size() + (left_cols + right_cols) * f.size());
    for (std::size_t i = 0; i < left_cols; ++i) out += f;
    out += s;
    for (std::size_t i = 0; i < right_cols; ++i) out += f;
    return out;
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

bool py_char_isalpha(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    return is_letter_category(category(cp));
}
bool py_char_isdecimal(char32_t cp) noexcept {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    return category(cp) == UTF8PROC_CATEGORY_ND;
}
int py_char_decimal_value(char32_t cp) noexcept {
    if (cp < 0x80) return cp >= '0' && cp <= '9' ? static_cast<int>(cp - '0') : -1;
    if (!py_char_isdecimal(cp)) return -1;
    // Decimal digits come in contiguous runs of whole sets 0 to 9.
    char32_t first = cp;
    while (first > 0 && category(first - 1) == UTF8PROC_CATEGORY_ND) --first;
    return static_cast<int>((cp - first) % 10);
}
bool py_char_isdigit(char32_t cp) noexcept { return py_char_isdecimal(cp) || in_ranges(OTHER_DIGITS, cp); }
bool py_char_isalnum(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9');
    const auto c = category(cp);
    return is_letter_category(c) || c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}
bool py_char_isprintable(char32_t cp) noexcept {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    switch (category(cp)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS: return false;
    default: return true;
    }
}

std::string_view py_strip(std::string_view s) { return strip_space(s, true, true); }
std::string_view py_lstrip(std::string_view s) { return strip_space(s, true, false); }
std::string_view py_rstrip(std::string_view s) { return strip_space(s, false, true); }
std::string_view py_strip(std::string_view s, std::string_view chars) { return strip_chars(s, chars, true, true); }
std::string_view py_lstrip(std::string_view s, std::string_view chars) { return strip_chars(s, chars, true, false); }
std::string_view py_rstrip(std::string_view s, std::string_view chars) { return strip_chars(s, chars, false, true); }

std::vector<std::string_view> py_split(std::string_view s, int maxsplit) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    const auto space_at = [&](std::size_t p, std::size_t& next) {
        next = p;
        return is_py_whitespace(next_utf8(s, next));
    };
    std::size_t next = 0;
    while (pos < s.size()) {
        // Skip the run of white space before the next word.
        while (pos < s.size() && space_at(pos, next)) pos = next;
        if (pos >= s.size()) break;
        if (maxsplit >= 0 && static_cast<int>(out.size()) >= maxsplit) {
            // The rest, with its trailing white space, is the last part.
            check_utf8(s.substr(pos));
            out.emplace_back(s.substr(pos));
            return out;
        }
        const std::size_t start = pos;
        while (pos < s.size() && !space_at(pos, next)) pos = next;
        out.emplace_back(s.substr(start, pos - start));
    }
    return out;
}

std::vector<std::string_view> py_split(std::string_view s, std::string_view sep, int maxsplit) {
    if (sep.empty()) throw std::invalid_argument("empty separator");
    check_utf8(s);
    check_utf8(sep);
    std::vector<std::string_view> out;
    if (sep.size() == 1 && maxsplit < 0) {
        // The list sized once: growing it would move every part made so far, again and again.
        std::size_t parts = 1;
        const char* p = s.data();
        const char* const end = p + s.size();
        while ((p = static_cast<const char*>(std::memchr(p, sep[0], static_cast<std::size_t>(end - p)))) != nullptr) {
            ++parts;
            ++p;
        }
        out.reserve(parts);
    }
    std::size_t pos = 0;
    while (maxsplit < 0 || static_cast<int>(out.size()) < maxsplit) {
        const std::size_t hit = sep.size() == 1 ? s.find(sep[0], pos) : s.find(sep, pos);
        if (hit == std::string_view::npos) break;
        out.emplace_back(s.substr(pos, hit - pos));
        pos = hit + sep.size();
    }
    out.emplace_back(s.substr(pos));
    return out;
}

namespace {

// At `pos` of the well-formed text `s` stands a byte that may start a line break: a control
// character, or the lead byte of NEL (C2 85) or of U+2028 and U+2029 (E2 80 A8, E2 80 A9).
// When it does, calls line(b, e, after) for the line it ends: its text at [b, e) and the start
// of the next line, `after`. Returns where to look on.
template <class Line>
std::size_t at_break_candidate(std::string_view s, std::size_t pos, std::size_t& start, Line& line) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char c = b[pos];
    std::size_t after = pos + 1;
    // Every C2 and E2 is a lead byte with its continuation bytes after it.
    if (c == 0xC2) {
        if (b[pos + 1] != 0x85) return pos + 2;
        after = pos + 2;
    } else if (c == 0xE2) {
        if (b[pos + 1] != 0x80 || (b[pos + 2] != 0xA8 && b[pos + 2] != 0xA9)) return pos + 3;
        after = pos + 3;
    } else if (!is_py_line_break(c)) {
        return after;
    } else if (c == '\r' && after < s.size() && b[after] == '\n') {
        ++after;
    }
    line(start, pos, after);
    start = after;
    return after;
}

// Calls line(b, e, after) for each line of the well-formed text `s`.
template <class Line>
void for_each_line(std::string_view s, Line line) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t start = 0, pos = 0;
#if defined(__SSE2__)
    // The line breaks of a block of sixteen bytes, found with the one or two bytes after each
    // byte, one after another; the LF of a CR LF is passed over.
    const auto set = [](int c) { return _mm_set1_epi8(static_cast<char>(c)); };
    const __m128i three = set(3), two = set(2), c2 = set(0xC2), e2 = set(0xE2), x80 = set(0x80), x85 = set(0x85),
                  xa8 = set(0xA8), xa9 = set(0xA9);
    const auto at_most = [](__m128i v, __m128i limit) { return _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v); };
    std::size_t block = 0;
    for (; block + 18 <= s.size(); block += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + block));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + block + 1));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + block + 2));
        // LF VT FF CR, FS GS RS, NEL, U+2028 and U+2029.
        const __m128i control = _mm_or_si128(at_most(_mm_sub_epi8(v, set(0x0A)), three),
                                             at_most(_mm_sub_epi8(v, set(0x1C)), two));
        const __m128i nel = _mm_and_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v1, x85));
        const __m128i separator = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(v, e2), _mm_cmpeq_epi8(v1, x80)),
                                                _mm_or_si128(_mm_cmpeq_epi8(v2, xa8), _mm_cmpeq_epi8(v2, xa9)));
        const __m128i hit = _mm_or_si128(control, _mm_or_si128(nel, separator));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1) {
            const std::size_t at = block + static_cast<std::size_t>(__builtin_ctz(mask));
            if (at >= pos) pos = at_break_candidate(s, at, start, line);
        }
    }
    pos = std::max(pos, block);
#endif
    for (; pos < s.size();) {
        if (b[pos] < 0x20 || b[pos] == 0xC2 || b[pos] == 0xE2) pos = at_break_candidate(s, pos, start, line);
        else ++pos;
    }
    if (start < s.size()) line(start, s.size(), s.size());
}

}  // namespace

std::vector<std::string_view> py_splitlines(std::string_view s, bool keepends) {
    check_utf8(s);
    std::vector<std::string_view> out;
    for_each_line(s, [&](std::size_t b, std::size_t e, std::size_t after) {
        out.emplace_back(s.substr(b, (keepends ? after : e) - b));
    });
    return out;
}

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

namespace {

template <class Pred>
bool all_of_text(std::string_view s, Pred pred) {
    if (s.empty()) return false;
    bool ok = true;
    std::size_t pos = 0;
    while (pos < s.size()) ok = pred(next_utf8(s, pos)) && ok;  // read to the end: bad UTF-8 throws
    return ok;
}

}  // namespace

bool py_isdigit(std::string_view s) { return all_of_text(s, py_char_isdigit); }
bool py_isdecimal(std::string_view s) { return all_of_text(s, py_char_isdecimal); }
bool py_isalnum(std::string_view s) { return all_of_text(s, py_char_isalnum); }
bool py_isalpha(std::string_view s) { return all_of_text(s, py_char_isalpha); }
bool py_isspace(std::string_view s) { return all_of_text(s, is_py_whitespace); }

bool py_isidentifier(std::string_view s) {
    if (s.empty()) return false;
    check_utf8(s);
    std::size_t pos = 0;
    const char32_t first = next_utf8(s, pos);
    if (first != '_' && !xid_start(first)) return false;
    while (pos < s.size())
        if (!xid_continue(next_utf8(s, pos))) return false;
    return true;
}

bool py_startswith(std::string_view s, std::string_view prefix) {
    check_utf8(s);
    check_utf8(prefix);
    return s.substr(0, prefix.size()) == prefix;
}

bool py_endswith(std::string_view s, std::string_view suffix) {
    check_utf8(s);
    check_utf8(suffix);
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string html_escape(std::string_view s, bool quote) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += quote ? "&quot;" : "\""; break;
        case '\'': out += quote ? "&#x27;" : "'"; break;
        default: out += c;
        }
    }
    return out;
}

std::string py_replace(std::string_view s, std::string_view old, std::string_view repl, std::int64_t count) {
    check_utf8(s);
    check_utf8(old);
    check_utf8(repl);
    std::string out;
    out.reserve(s.size());
    if (old.empty()) {
        std::size_t pos = 0;
        std::int64_t done = 0;
        while (count < 0 || done < count) {
            out += repl;
            ++done;
            if (pos >= s.size()) return out;
            const std::size_t start = pos;
            next_utf8(s, pos);
            out += s.substr(start, pos - start);
        }
        out += s.substr(pos);
        return out;
    }
    std::size_t pos = 0;
    std::int64_t done = 0;
    while (count < 0 || done < count) {
        const std::size_t hit = s.find(old, pos);
        if (hit == std::string_view::npos) break;
        out += s.substr(pos, hit - pos);
        out += repl;
        pos = hit + old.size();
        ++done;
    }
    out += s.substr(pos);
    return out;
}

namespace {

// str.find (reverse false) and str.rfind over the window [start, end) in code points.
std::int64_t find_in(std::string_view s, std::string_view sub, std::optional<std::int64_t> start,
                     std::optional<std::int64_t> end, bool reverse) {
    check_utf8(s);
    check_utf8(sub);
    const std::size_t n = utf8_count(s);
    const std::int64_t bi = adjust_index(start, n, 0, false), ei = adjust_index(end, n, n, true);
    if (bi > ei) return -1;
    const std::size_t bb = offset_of(s, static_cast<std::size_t>(bi)), eb = offset_of(s, static_cast<std::size_t>(ei));
    const std::string_view window = s.substr(bb, eb - bb);
    const std::size_t hit = reverse ? window.rfind(sub) : window.find(sub);
    if (hit == std::string_view::npos) return -1;
    return bi + static_cast<std::int64_t>(utf8_count(window.substr(0, hit)));
}

}  // namespace

std::int64_t py_find(std::string_view s, std::string_view sub, std::optional<std::int64_t> start,
                     std::optional<std::int64_t> end) {
    return find_in(s, sub, start, end, false);
}

std::int64_t py_rfind(std::string_view s, std::string_view sub, std::optional<std::int64_t> start,
                      std::optional<std::int64_t> end) {
    return find_in(s, sub, start, end, true);
}

std::string py_zfill(std::string_view s, std::int64_t width) {
    check_utf8(s);
    const auto n = static_cast<std::int64_t>(utf8_count(s));
    if (width <= n) return std::string(s);
    const auto zeros = static_cast<std::size_t>(width - n);
    std::string out;
    std::string_view rest = s;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        out += rest[0];
        rest.remove_prefix(1);
    }
    out.append(zeros, '0');
    out += rest;
    return out;
}

std::string py_center(std::string_view s, std::int64_t width, char32_t fill) {
    check_utf8(s);
    const auto n = static_cast<std::int64_t>(utf8_count(s));
    if (width <= n) return std::string(s);
    const auto marg = static_cast<std::size_t>(width - n);
    // CPython's pad(): the odd column goes left when the width is odd.
    const std::size_t left = marg / 2 + (marg & static_cast<std::size_t>(width) & 1);
    return pad(s, width, left, marg - left, fill);
}

std::string py_ljust(std::string_view s, std::int64_t width, char32_t fill) {
    check_utf8(s);
    const auto n = static_cast<std::int64_t>(utf8_count(s));
    if (width <= n) return std::string(s);
    return pad(s, width, 0, static_cast<std::size_t>(width - n), fill);
}

std::string py_rjust(std::string_view s, std::int64_t width, char32_t fill) {
    check_utf8(s);
    const auto n = static_cast<std::int64_t>(utf8_count(s));
    if (width <= n) return std::string(s);
    return pad(s, width, static_cast<std::size_t>(width - n), 0, fill);
}

namespace {

template <class Parts>
std::string join_parts(std::string_view sep, const Parts& parts) {
    check_utf8(sep);
    std::size_t total = 0;
    for (const auto& p : parts) {
        check_utf8(p);
        total += p.size() + sep.size();
    }
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string py_join(std::string_view sep, const std::vector<std::string>& parts) { return join_parts(sep, parts); }
std::string py_join(std::string_view sep, const std::vector<std::string_view>& parts) { return join_parts(sep, parts); }

std::size_t py_len(std::string_view s) {
    check_utf8(s);
    return utf8_count(s);
}

std::string py_slice(std::string_view s, std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                     std::int64_t step) {
    if (step == 0) throw std::invalid_argument("slice step cannot be zero");
    check_utf8(s);
    const auto len = static_cast<std::int64_t>(utf8_count(s));
    // PySlice_AdjustIndices.
    const auto adjust = [&](std::optional<std::int64_t> v, std::int64_t dflt) {
        if (!v) return dflt;
        std::int64_t i = *v;
        if (i < 0) {
            i += len;
            if (i < 0) i = step < 0 ? -1 : 0;
        } else if (i >= len) {
            i = step < 0 ? len - 1 : len;
        }
        return i;
    };
    const std::int64_t b = adjust(start, step < 0 ? len - 1 : 0);
    const std::int64_t e = adjust(stop, step < 0 ? -1 : len);
    if (step == 1) {
        if (e <= b) return {};
        const std::size_t bb = offset_of(s, static_cast<std::size_t>(b));
        const std::size_t eb = bb + offset_of(s.substr(bb), static_cast<std::size_t>(e - b));
        return std::string(s.substr(bb, eb - bb));
    }
    const std::u32string cps = decode(s);
    std::u32string out;
    if (step > 0) {
        for (std::int64_t i = b; i < e; i += step) out.push_back(cps[static_cast<std::size_t>(i)]);
    } else {
        for (std::int64_t i = b; i > e; i += step) out.push_back(cps[static_cast<std::size_t>(i)]);
    }
    return encode(out);
}

void append_py_repr_char(std::string& out, char32_t cp, char quote) {
    static constexpr char HEX[] = "0123456789abcdef";
    const auto hex = [&out](char32_t v, int digits) {
        for (int k = digits - 1; k >= 0; --k) out.push_back(HEX[(v >> (4 * k)) & 0xF]);
    };
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
        out += '\\';
        out += static_cast<char>(cp);
    } else if (cp == '\t') {
        out += "\\t";
    } else if (cp == '\n') {
        out += "\\n";
    } else if (cp == '\r') {
        out += "\\r";
    } else if (py_char_isprintable(cp)) {
        append_utf8(out, cp);
    } else if (cp <= 0xFF) {
        out += "\\x";
        hex(cp, 2);
    } else if (cp <= 0xFFFF) {
        out += "\\u";
        hex(cp, 4);
    } else {
        out += "\\U";
        hex(cp, 8);
    }
}

std::string py_repr_str(std::string_view s) {
    check_utf8(s);
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out;
    out.reserve(s.size() + 2);
    out += quote;
    std::size_t pos = 0;
    while (pos < s.size()) append_py_repr_char(out, next_utf8(s, pos), quote);
    out += quote;
    return out;
}

std::string py_repr_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += py_repr_str(items[i]);
    }
    return out + "]";
}

}  // namespace velquor
