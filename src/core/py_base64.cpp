#include "core/py_base64.h"

#include <array>

namespace velquor {

namespace {

constexpr unsigned char NOT_B64 = 0xff;

constexpr std::array<unsigned char, 256> make_table() {
    std::array<unsigned char, 256> t{};
    for (auto& v : t) v = NOT_B64;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}

constexpr std::array<unsigned char, 256> TABLE = make_table();

}  // namespace

std::optional<std::string> py_b64decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    int quad_pos = 0;
    int pads = 0;
    unsigned char left = 0;
    for (const char ch : text) {
        if (ch == '=') {
            // Fill counts only after two data characters of a group; enough of it ends the data.
            if (quad_pos >= 2 && quad_pos + ++pads >= 4) return out;
            continue;
        }
        const unsigned char v = TABLE[static_cast<unsigned char>(ch)];
        if (v == NOT_B64) continue;
        pads = 0;
        switch (quad_pos) {
            case 0:
                quad_pos = 1;
                left = v;
                break;
            case 1:
                quad_pos = 2;
                out.push_back(static_cast<char>((left << 2) | (v >> 4)));
                left = v & 0x0f;
                break;
            case 2:
                quad_pos = 3;
                out.push_back(static_cast<char>((left << 4) | (v >> 2)));
                left = v & 0x03;
                break;
            default:
                quad_pos = 0;
                out.push_back(static_cast<char>((left << 6) | v));
                left = 0;
                break;
        }
    }
    if (quad_pos != 0) return std::nullopt;
    return out;
}

}  // namespace velquor
