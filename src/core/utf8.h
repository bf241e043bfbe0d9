#pragma once
// UTF-8 helpers shared below the GUI.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velquor {

// Appends the code point as (generalized) UTF-8: lone surrogates are written as their 3-byte
// form, which the JSON codec relies on to keep "\ud800" through a load and a save.
inline void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Text that is not well-formed UTF-8 (a stray byte, an overlong form, a surrogate, a value
// beyond U+10FFFF, a cut sequence), handed to a helper that reads it as Python text.
class Utf8Error : public std::invalid_argument {
public:
    Utf8Error(std::size_t byte_offset)
        : std::invalid_argument("invalid UTF-8 at byte " + std::to_string(byte_offset)), _byte(byte_offset) {}
    std::size_t byte_offset() const noexcept { return _byte; }

private:
    std::size_t _byte;
};

// The length of the well-formed sequence at `pos` (1 to 4) with its code point in `cp`, or 0
// when the bytes there are no well-formed UTF-8. `pos` must be below the size.
inline std::size_t utf8_sequence(std::string_view s, std::size_t pos, char32_t& cp) noexcept {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c0 = b(pos);
    if (c0 < 0x80) {
        cp = c0;
        return 1;
    }
    const std::size_t left = s.size() - pos;
    const auto cont = [&](std::size_t i) { return (b(pos + i) & 0xC0) == 0x80; };
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        if (left < 2 || !cont(1)) return 0;
        cp = (char32_t(c0 & 0x1F) << 6) | (b(pos + 1) & 0x3F);
        return 2;
    }
    if (c0 >= 0xE0 && c0 <= 0xEF) {
        if (left < 3 || !cont(1) || !cont(2)) return 0;
        cp = (char32_t(c0 & 0x0F) << 12) | (char32_t(b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
        if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        cp = (char32_t(c0 & 0x07) << 18) | (char32_t(b(pos + 1) & 0x3F) << 12) | (char32_t(b(pos + 2) & 0x3F) << 6) |
             (b(pos + 3) & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

// The code point at `pos`, advancing `pos` past it; throws Utf8Error for a malformed sequence.
inline char32_t next_utf8(std::string_view s, std::size_t& pos) {
    char32_t cp = 0;
    const std::size_t n = utf8_sequence(s, pos, cp);
    if (n == 0) throw Utf8Error(pos);
    pos += n;
    return cp;
}

// The code point that ends just before `pos` (well-formed text), moving `pos` to its start.
inline char32_t prev_utf8(std::string_view s, std::size_t& pos) noexcept {
    std::size_t p = pos - 1;
    while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    char32_t cp = 0;
    utf8_sequence(s, p, cp);
    pos = p;
    return cp;
}

// Throws Utf8Error at the first malformed sequence.
void check_utf8(std::string_view s);

// Code points in well-formed text (continuation bytes are not counted).
std::size_t utf8_count(std::string_view s) noexcept;

// Bytes read as UTF-8 the way Python's decode("utf-8", "replace") reads them: each maximal
// part of a malformed sequence becomes one U+FFFD.
std::string utf8_decode_replacing(std::string_view bytes);

// ISO 8859-1 bytes as UTF-8: each byte is the code point of its value.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace velquor
