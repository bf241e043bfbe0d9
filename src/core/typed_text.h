#pragma once
// The size limit of a text typed into a one-line field of the properties panel, for texts that
// reach a widget by another way (the AI tools): a caption of megabytes would stall every paint
// and every click on it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velquor {

// The panel's line fields take 32767 UTF-16 units (Qt's QLineEdit limit), so a text is counted
// in those units too.
inline constexpr std::size_t TYPED_TEXT_MAX_UNITS = 32767;

// UTF-16 units of well-formed UTF-8 text: a four-byte sequence takes two units, every other code
// point one.
inline std::size_t utf16_units(std::string_view text) noexcept {
    std::size_t units = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

// "<what> is N characters long; a text holds at most 32767" when `text` is over the limit.
inline std::optional<std::string> typed_text_problem(std::string_view what, std::string_view text) {
    // Bytes bound the units from above: most texts are decided without a count.
    if (text.size() <= TYPED_TEXT_MAX_UNITS) return std::nullopt;
    const std::size_t units = utf16_units(text);
    if (units <= TYPED_TEXT_MAX_UNITS) return std::nullopt;
    return std::string(what) + " is " + std::to_string(units) + " characters long; a text holds at most " +
           std::to_string(TYPED_TEXT_MAX_UNITS) + ", as in the properties panel";
}

}  // namespace velquor
