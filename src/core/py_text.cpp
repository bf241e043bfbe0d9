/*
 * Gives UTF-8 byte strings the behaviour of Python's str methods: classifying, stripping,
 * splitting, searching, padding, slicing and repr. Functions that rely on well-formed text first
 * call check_utf8, which picks a vector or scalar validator by CPU and text length and throws
 * Utf8Error with the byte offset of the first fault; the helpers behind them can then work on
 * bytes. Indexes and widths at the interface count code points, so utf8_count and offset_of
 * convert between those and byte offsets. Stripping and splitting return views into the caller's
 * text, which must outlive them, while functions that build new text return strings. Character
 * classes come from utf8proc's general categories, adjusted by small range tables.
 */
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
            // The copy through memcpy allows any alignment, and the size test before it keeps the
            // read inside the text. The mask looks at the top bit of each byte, so the byte order
            // of the machine does not matter.
            std::uint64_t w;
            std::memcpy(&w, s.data() + pos, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                pos += 8;
                continue;
            }
        }
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(s, pos, cp);
        // A length of 0 means no well-formed sequence starts here, so pos is the offset of the
        // fault itself and not of a later byte.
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
// Each bit is one kind of error, and a pair is malformed where the three table entries share a
// bit. C0 80 gives OVERLONG_2 in all three. C3 A9 gives nothing: its lead allows TOO_SHORT or
// OVERLONG_2, but A9 rules out the first and the low nibble 3 the second.
constexpr std::uint8_t TOO_SHORT = 1 << 0;   // a lead byte, then no continuation byte
constexpr std::uint8_t TOO_LONG = 1 << 1;    // ASCII, then a continuation byte
constexpr std::uint8_t OVERLONG_3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t TOO_LARGE = 1 << 3;   // F4 90.. and F5..FF
constexpr std::uint8_t SURROGATE = 1 << 4;   // ED A0..BF
constexpr std::uint8_t OVERLONG_2 = 1 << 5;  // C0, C1
// Shares its bit with OVERLONG_4, as both concern a second byte 80..8F. The low nibble of the lead
// keeps valid pairs out: entry 4 has TOO_LARGE alone, so F4 80 passes while F5 80 does not.
constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;
constexpr std::uint8_t OVERLONG_4 = 1 << 6;  // F0 80..8F
constexpr std::uint8_t TWO_CONTS = 1 << 7;   // two continuation bytes (valid in a sequence)
// These errors depend on the two high nibbles alone, so every entry of BYTE_1_LOW must hold them;
// an entry without them would clear the error in the AND.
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
    // An aligned load, which is why the tables are declared with alignas(16).
    const auto load = [](const std::uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i byte_1_high_table = load(BYTE_1_HIGH), byte_1_low_table = load(BYTE_1_LOW),
                  byte_2_high_table = load(BYTE_2_HIGH);
    // The upper half of the table, still aligned to 16. After a saturating subtraction a byte
    // stays non-zero only if it is at least F0 in the third place from the end, E0 in the second
    // or C0 in the last: a lead byte whose sequence cannot finish in this block.
    const __m128i incomplete_max = _mm_load_si128(reinterpret_cast<const __m128i*>(INCOMPLETE_MAX + 16));
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    // Errors only accumulate, so they can be tested late. A zero prev acts as NUL bytes before the
    // text, so a continuation byte at the very start is caught as TOO_LONG.
    __m128i error = _mm_setzero_si128(), prev = _mm_setzero_si128(), prev_incomplete = _mm_setzero_si128();
// prev1, prev2 and prev3 hold, for each byte, the one, two and three places before it, reaching
// into the block before. The 16-bit shift drags in bits of the neighbouring byte, hence the nibble
// mask. must23 has bit 80 where a third or fourth byte is due, and TWO_CONTS is the same bit, so
// the XOR fails both a missing and a surplus continuation. In E2 82 AC, at AC, E2 less 60 leaves
// 82, bit 80 is due, the pair 82 AC supplies it, and the result is 0.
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
    // The accumulated error is tested once per 1024 bytes, after the block at offset 1008 of each
    // KiB, which keeps the branch out of the other blocks.
    for (; pos + 16 <= size; pos += 16) {
        VELQUOR_UTF8_BLOCK(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos)));
        // Ends early on the first fault in a long text; the scalar pass then finds it.
        if ((pos & 1023) == 1008 && _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) != 0xFFFF)
            return false;
    }
    if (pos < size) {
        // Zero padding counts as ASCII, so it adds no error of its own, and a sequence cut off by
        // the end of the text meets a NUL and is reported as too short.
        alignas(16) char tail[16] = {};
        std::memcpy(tail, data + pos, size - pos);
        VELQUOR_UTF8_BLOCK(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
#undef VELQUOR_UTF8_BLOCK
    }
    // When the size is a multiple of 16 no block follows the last one, so a sequence cut off there
    // shows only in prev_incomplete.
    error = _mm_or_si128(error, prev_incomplete);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

// The same, thirty-two bytes at a time; the byte before a block's upper half is the last of
// its lower half.
__attribute__((target("avx2"))) bool utf8_valid_avx2(const char* data, std::size_t size) noexcept {
    using namespace utf8_check;
    // The 256-bit shuffle looks up within each 128-bit half separately, so both halves need their
    // own copy of the sixteen entries.
    const __m256i byte_1_high_table = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(BYTE_1_HIGH)));
    const __m256i byte_1_low_table = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(BYTE_1_LOW)));
    const __m256i byte_2_high_table = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(BYTE_2_HIGH)));
    const __m256i incomplete_max = _mm256_load_si256(reinterpret_cast<const __m256i*>(INCOMPLETE_MAX));
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    __m256i error = _mm256_setzero_si256(), prev = _mm256_setzero_si256(), prev_incomplete = _mm256_setzero_si256();
// The same test as in the narrower version. The byte align also works within each half, so
// `before` is first built from the upper half of prev and the lower half of in; aligning against
// prev directly would give the upper half of the block the wrong neighbours.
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
        // The last block of each KiB starts at offset 992, since 992 + 32 = 1024.
        if ((pos & 1023) == 992 && !_mm256_testz_si256(error, error)) return false;
    }
    if (pos < size) {
        // Padded with zeros for the same reason as the sixteen-byte tail.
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
    // Detected on the first call and then kept; the language makes this initialisation
    // thread-safe.
    static const int level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return 2;
        return __builtin_cpu_supports("ssse3") ? 1 : 0;
    }();
    return level;
}
#endif

// Only says whether there is a fault, not where. An empty text is valid on each route.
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

// Throws Utf8Error with the byte offset in `s`. Call it on the caller's whole text before cutting
// it up, or the offset will count from the start of the piece.
void check_utf8(std::string_view s) {
    // The fast check answers for well-formed text; the slow one finds where the fault is.
    if (utf8_valid(s)) return;
    // The second pass costs time only for text the first one rejected, and the exception depends
    // on what it finds.
    if (const std::size_t at = utf8_first_fault(s); at != std::string_view::npos) throw Utf8Error(at);
}

// Counts the bytes that are not continuation bytes, which equals the number of code points only in
// well-formed text; it checks nothing itself. The four bytes 61 E2 82 AC give 2.
std::size_t utf8_count(std::string_view s) noexcept {
    std::size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Malformed input does not throw here: well-formed sequences are copied and faults become U+FFFD.
// The result can be longer than the input, as one bad byte turns into three.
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
        // need is the number of continuation bytes the lead asks for, and lo..hi the range of the
        // second byte, narrowed for E0, ED, F0 and F4. E2 82 41 gives one U+FFFD and then 'A'. E0
        // 80 gives two, as 80 is below A0 and so is not part of the start.
        const unsigned char c0 = b(pos);
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c0 >= 0xC2 && c0 <= 0xDF) need = 1;
        else if (c0 >= 0xE0 && c0 <= 0xEF) need = 2, lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
        else if (c0 >= 0xF0 && c0 <= 0xF4) need = 3, lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
        // Begins at 1, so pos moves on even when the byte starts nothing, and the outer loop ends.
        std::size_t taken = 1;
        while (taken <= need && pos + taken < s.size()) {
            const unsigned char c = b(pos + taken);
            if (c < lo || c > hi) break;
            // Only the second byte has a narrowed range; those after it may be any continuation
            // byte.
            lo = 0x80, hi = 0xBF;
            ++taken;
        }
        out += "\xEF\xBF\xBD";
        pos += taken;
    }
    return out;
}

// Each byte is the code point of the same number, so every input is accepted and 80..FF take two
// bytes: E9 becomes C3 A9. The cast to unsigned char stops such a byte from turning negative where
// char is signed.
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

// Both ends are included, so a single character is written with lo equal to hi.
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
// Two punctuation marks and some non-decimal numbers, whose categories xid_continue would
// otherwise refuse. They may follow a first character but not be one.
constexpr Range OTHER_ID_CONTINUE[] = {{0xB7, 0xB7}, {0x387, 0x387}, {0x1369, 0x1371}, {0x19DA, 0x19DA}};
// Letters whose NFKC form is no identifier: in the categories but not in XID_Start/Continue.
constexpr Range NOT_XID[] = {{0x37A, 0x37A},   {0xE33, 0xE33},   {0xEB3, 0xEB3},   {0x2E2F, 0x2E2F},
                             {0xFC5E, 0xFC63}, {0xFDFA, 0xFDFB}, {0xFE70, 0xFE70}, {0xFE72, 0xFE72},
                             {0xFE74, 0xFE74}, {0xFE76, 0xFE76}, {0xFE78, 0xFE78}, {0xFE7A, 0xFE7A},
                             {0xFE7C, 0xFE7C}, {0xFE7E, 0xFE7E}};
// Start characters only in the middle of an identifier (the half-width sound marks).
constexpr Range CONTINUE_NOT_START[] = {{0xFF9E, 0xFF9F}};

// The exclusions are tested before the category because those characters are letters by category
// and would pass. The underscore is not a start here; py_isidentifier admits it separately.
bool xid_start(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    if (in_ranges(NOT_XID, cp) || in_ranges(CONTINUE_NOT_START, cp)) return false;
    if (in_ranges(OTHER_ID_START, cp)) return true;
    const auto c = category(cp);
    return is_letter_category(c) || c == UTF8PROC_CATEGORY_NL;
}

// Wider than xid_start by marks, decimal digits and connector punctuation. A character in NOT_XID
// stays refused in this position too, so that test comes first.
bool xid_continue(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '_';
    if (in_ranges(NOT_XID, cp)) return false;
    if (in_ranges(OTHER_ID_START, cp) || in_ranges(OTHER_ID_CONTINUE, cp) || in_ranges(CONTINUE_NOT_START, cp))
        return true;
    const auto c = category(cp);
    return is_letter_category(c) || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_MN ||
           c == UTF8PROC_CATEGORY_MC || c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_PC;
}


// One element per code point, which makes indexing direct at four bytes each. The byte count is an
// upper bound for the reserve.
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
    // Steps over one lead byte and then its continuation bytes per index, so the cost grows with
    // the index and the text must be well formed. In "aéb" index 2 gives byte 3, because é takes
    // two bytes.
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
    // With a length of 5, -2 becomes 3 and -9 becomes 0. A start of 7 stays 7, so it lies beyond
    // any end and find_in returns -1 even for an empty substring.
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
    // Each step decodes one character with a scratch offset and commits it only if the character
    // is stripped, so b and e stay on character boundaries. The right side stops at b, so a text
    // stripped away entirely gives an empty view.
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

// `chars` is a set of characters, not a prefix or suffix, and their order has no effect. An empty
// set strips nothing, unlike the overloads without it, which strip white space.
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
    // The check comes before any cut, so its offset refers to the whole text.
    check_utf8(s);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t b = 0, e = s.size();
    if (left)
        while (b < e && is_ascii_py_space(p[b])) ++b;
    if (right)
        while (e > b && is_ascii_py_space(p[e - 1])) --e;
    // Testing b == e first keeps p[b] and p[e - 1] inside the text. An ASCII byte left at an end
    // is known not to be white space, so that end is finished. With a blank and then U+3000 in
    // front, the loop removes the blank, and the byte E3 sends the rest to strip_by.
    if (b == e || ((!left || p[b] < 0x80) && (!right || p[e - 1] < 0x80))) return s.substr(b, e - b);
    return strip_by(s.substr(b, e - b), left, right, is_py_whitespace);
}

// left_cols and right_cols count copies of the fill character, which may take up to four bytes, so
// the reserve multiplies by its encoded size.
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


}  // namespace

bool py_char_isalpha(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    return is_letter_category(category(cp));
}
bool py_char_isdecimal(char32_t cp) noexcept {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    return category(cp) == UTF8PROC_CATEGORY_ND;
}
// Returns -1 for a character that is no decimal digit.
int py_char_decimal_value(char32_t cp) noexcept {
    if (cp < 0x80) return cp >= '0' && cp <= '9' ? static_cast<int>(cp - '0') : -1;
    if (!py_char_isdecimal(cp)) return -1;
    // Decimal digits come in contiguous runs of whole sets 0 to 9.
    char32_t first = cp;
    while (first > 0 && category(first - 1) == UTF8PROC_CATEGORY_ND) --first;
    // Several sets can adjoin, hence the remainder. The run from U+1D7CE holds five sets: U+1D7D9
    // is 11 places in, and 11 % 10 gives its value 1.
    return static_cast<int>((cp - first) % 10);
}
// Wider than isdecimal: superscript two (U+00B2) is a digit here but not a decimal, and
// py_char_decimal_value gives -1 for it.
bool py_char_isdigit(char32_t cp) noexcept { return py_char_isdecimal(cp) || in_ranges(OTHER_DIGITS, cp); }
// Also takes letter numbers and other numbers, so U+00BD (one half) is alphanumeric although it is
// not a digit.
bool py_char_isalnum(char32_t cp) noexcept {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9');
    const auto c = category(cp);
    return is_letter_category(c) || c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}
// The ASCII blank is the one printable space; every other space separator, such as U+00A0, is not
// printable. append_py_repr_char relies on this to decide what to escape.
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

// The result points into `s`, so a temporary string passed here must outlive its use.
std::string_view py_strip(std::string_view s) { return strip_space(s, true, true); }
std::string_view py_lstrip(std::string_view s) { return strip_space(s, true, false); }
std::string_view py_rstrip(std::string_view s) { return strip_space(s, false, true); }
std::string_view py_strip(std::string_view s, std::string_view chars) { return strip_chars(s, chars, true, true); }
std::string_view py_lstrip(std::string_view s, std::string_view chars) { return strip_chars(s, chars, true, false); }
std::string_view py_rstrip(std::string_view s, std::string_view chars) { return strip_chars(s, chars, false, true); }

// Splits at runs of white space, so no part is empty, and a blank or empty text gives an empty
// list. A negative maxsplit means no limit.
std::vector<std::string_view> py_split(std::string_view s, int maxsplit) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    // Leaves the offset after the character in `next`, so the loops below can move on without
    // decoding it twice.
    const auto space_at = [&](std::size_t p, std::size_t& next) {
        next = p;
        return is_py_whitespace(next_utf8(s, next));
    };
    std::size_t next = 0;
    while (pos < s.size()) {
        // Skip the run of white space before the next word.
        while (pos < s.size() && space_at(pos, next)) pos = next;
        // White space at the end of the text leads here; going on would add an empty part.
        if (pos >= s.size()) break;
        // Tested after the skip, so the rest begins at a word. " a b c " with maxsplit 1 gives "a"
        // and "b c ". The rest has not been decoded by the loops, hence its own check.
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

// Unlike the split at white space, this keeps empty parts: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty part. A byte search is enough because in UTF-8 a well-formed
// separator can match only at character boundaries.
std::vector<std::string_view> py_split(std::string_view s, std::string_view sep, int maxsplit) {
    if (sep.empty()) throw std::invalid_argument("empty separator");
    check_utf8(s);
    check_utf8(sep);
    std::vector<std::string_view> out;
    // Counting costs an extra pass, so it is done only for a one-byte separator without a limit,
    // where the count is exactly the number of parts.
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
    // With maxsplit 0 the loop does not run and the whole text becomes the single part.
    while (maxsplit < 0 || static_cast<int>(out.size()) < maxsplit) {
        const std::size_t hit = sep.size() == 1 ? s.find(sep[0], pos) : s.find(sep, pos);
        if (hit == std::string_view::npos) break;
        out.emplace_back(s.substr(pos, hit - pos));
        pos = hit + sep.size();
    }
    // Added even when it is empty, so a separator at the very end gives a last empty part.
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
    // Reads up to two bytes past pos without a bounds test, which holds only because the caller
    // has validated the text.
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
        // Any other control character, such as TAB, is passed over and the line goes on.
        return after;
    } else if (c == '\r' && after < s.size() && b[after] == '\n') {
        ++after;
    }
    // `start` is shared with the caller: it marks where the current line began and moves past the
    // break once the line is reported.
    line(start, pos, after);
    start = after;
    return after;
}

// Calls line(b, e, after) for each line of the well-formed text `s`.
template <class Line>
void for_each_line(std::string_view s, Line line) {
    // The vector loop only finds candidates; at_break_candidate decides and reports for both
    // loops, so their results agree. Lines come in text order and `line` is called as they are
    // found.
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t start = 0, pos = 0;
#if defined(__SSE2__)
    // The line breaks of a block of sixteen bytes, found with the one or two bytes after each
    // byte, one after another; the LF of a CR LF is passed over.
    const auto set = [](int c) { return _mm_set1_epi8(static_cast<char>(c)); };
    const __m128i three = set(3), two = set(2), c2 = set(0xC2), e2 = set(0xE2), x80 = set(0x80), x85 = set(0x85),
                  xa8 = set(0xA8), xa9 = set(0xA9);
    // SSE2 has no unsigned byte comparison, so v <= limit is written as min(v, limit) == v. After
    // the wrapping subtraction one test covers a range: 0A..0D become 0..3, while 09 becomes FF
    // and fails.
    const auto at_most = [](__m128i v, __m128i limit) { return _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v); };
    std::size_t block = 0;
    // The load at block + 2 reads up to block + 18, so this bound keeps it inside the text and
    // leaves the end to the scalar loop.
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
        // One bit per byte: ctz takes the lowest, and mask & (mask - 1) clears it, so hits are
        // handled from left to right.
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1) {
            const std::size_t at = block + static_cast<std::size_t>(__builtin_ctz(mask));
            // After CR LF, pos stands behind the LF, whose own hit is then skipped. As pos
            // outlives the block, this also works when the CR ends one block and the LF starts the
            // next.
            if (at >= pos) pos = at_break_candidate(s, at, start, line);
        }
    }
    // pos may be behind the last block (no break near its end) or ahead of it (a break reaching
    // past it), and the larger one is right. It may fall inside a character, which is harmless:
    // the loop below steps over continuation bytes.
    pos = std::max(pos, block);
#endif
    for (; pos < s.size();) {
        if (b[pos] < 0x20 || b[pos] == 0xC2 || b[pos] == 0xE2) pos = at_break_candidate(s, pos, start, line);
        else ++pos;
    }
    // The last line without a break. A text that ends in a break adds nothing more, so "a\n" is
    // one line and an empty text none.
    if (start < s.size()) line(start, s.size(), s.size());
}

}  // namespace

// "a\r\nb" gives "a" and "b", or "a\r\n" and "b" with keepends. The parts are views into `s`.
std::vector<std::string_view> py_splitlines(std::string_view s, bool keepends) {
    check_utf8(s);
    std::vector<std::string_view> out;
    for_each_line(s, [&](std::size_t b, std::size_t e, std::size_t after) {
        out.emplace_back(s.substr(b, (keepends ? after : e) - b));
    });
    return out;
}


namespace {

// False for an empty text, as in Python. The decoding stands to the left of && so that it still
// runs, and still moves pos, once ok is false.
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

// Tests the form alone: a keyword such as "class" passes. The check of the whole text comes first,
// so a fault after the first refused character still throws.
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

// substr cuts at the end of the text, so a prefix longer than `s` compares unequal. An empty
// prefix matches.
bool py_startswith(std::string_view s, std::string_view prefix) {
    check_utf8(s);
    check_utf8(prefix);
    return s.substr(0, prefix.size()) == prefix;
}

bool py_endswith(std::string_view s, std::string_view suffix) {
    check_utf8(s);
    check_utf8(suffix);
    // The size test must come first: without it the unsigned subtraction would wrap and substr
    // would throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A single pass over the input, so the ampersand of an added entity is not escaped again. Working
// by bytes is enough because the escaped characters are ASCII and no byte of a longer sequence
// equals them.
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
    // An empty `old` matches before each character and at the end: "ab" with "-" gives "-a-b-",
    // and with count 2 "-a-b". It needs its own loop, since the search below would find it at the
    // same place for ever.
    if (old.empty()) {
        std::size_t pos = 0;
        std::int64_t done = 0;
        while (count < 0 || done < count) {
            out += repl;
            ++done;
            if (pos >= s.size()) return out;
            const std::size_t start = pos;
            // Moves by a whole character, so the replacement does not land inside a sequence.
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
        // The search goes on behind the match in the original text, so matches do not overlap and
        // inserted text is not searched: replacing "aa" by "b" in "aaa" gives "ba".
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
    // Also covers a start beyond the end of the text, which adjust_index leaves unclamped, so the
    // offsets below are taken only for indexes within the text.
    if (bi > ei) return -1;
    const std::size_t bb = offset_of(s, static_cast<std::size_t>(bi)), eb = offset_of(s, static_cast<std::size_t>(ei));
    const std::string_view window = s.substr(bb, eb - bb);
    const std::size_t hit = reverse ? window.rfind(sub) : window.find(sub);
    if (hit == std::string_view::npos) return -1;
    // The hit is a byte offset in the window; counting the code points before it and adding the
    // start gives Python's index. For "a" in "éa" the hit is byte 2 and the result 1.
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

// The width includes the sign, and the zeros go between the sign and the rest: "-42" to width 5
// gives "-0042". A text already wide enough comes back unchanged.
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
    // The extra column goes left only when both the margin and the width are odd. Two characters
    // in width 5 have a margin of 3, split 2 and 1; one character in width 4 also has 3, split 1
    // and 2.
    const auto marg = static_cast<std::size_t>(width - n);
    // CPython's pad(): the odd column goes left when the width is odd.
    const std::size_t left = marg / 2 + (marg & static_cast<std::size_t>(width) & 1);
    return pad(s, width, left, marg - left, fill);
}

// The width counts code points, not bytes or display columns, so a wide or combining character
// counts as one.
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

// Checks every part and adds up the sizes before it builds anything, so a malformed part throws
// early and the text is allocated once. The total is one separator too many, which only reserves a
// little more. No parts give an empty text.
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
        // The default skips the adjustment, which matters for a negative step: its default stop of
        // -1 means "before the first character", while a stop of -1 from the caller means the last
        // one.
        if (!v) return dflt;
        std::int64_t i = *v;
        if (i < 0) {
            i += len;
            // Still negative after adding the length, so the index lies before the text: backwards
            // that is the place before the first character, forwards the first one.
            if (i < 0) i = step < 0 ? -1 : 0;
        } else if (i >= len) {
            i = step < 0 ? len - 1 : len;
        }
        return i;
    };
    // With these limits the loops below stay within the text. For "abcde" and step -1 without
    // bounds, b is 4 and e is -1, so the indexes run from 4 down to 0.
    const std::int64_t b = adjust(start, step < 0 ? len - 1 : 0);
    const std::int64_t e = adjust(stop, step < 0 ? -1 : len);
    // The common slice is cut out of the bytes without decoding the text. The second offset is
    // counted from bb, so the part before the slice is walked only once.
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
    // Writes the lower `digits` nibbles from the highest down, with leading zeros.
    const auto hex = [&out](char32_t v, int digits) {
        for (int k = digits - 1; k >= 0; --k) out.push_back(HEX[(v >> (4 * k)) & 0xF]);
    };
    // Comes before the test for printable characters, because the quote and the backslash are
    // printable and would be copied bare. The other kind of quote needs no escape.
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
    // Double quotes are used only when they save an escape: the text has a single quote and no
    // double one. With both present, single quotes enclose it and the inner ones are escaped.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out;
    out.reserve(s.size() + 2);
    out += quote;
    std::size_t pos = 0;
    while (pos < s.size()) append_py_repr_char(out, next_utf8(s, pos), quote);
    out += quote;
    return out;
}

// Gives the form of a Python list, such as ['a', 'b'], or [] without items. Each item chooses its
// own quotes.
std::string py_repr_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += py_repr_str(items[i]);
    }
    return out + "]";
}

}  // namespace velquor
