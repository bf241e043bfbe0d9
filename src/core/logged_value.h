#pragma once
// A tag value as a log line names it: a text of a megabyte would make one line of a megabyte,
// and a few of them would fill the log.
#include <string>

#include "core/json.h"
#include "core/tag_value.h"

namespace velquor {

// The most of a value's text a log line carries; a longer one is cut with its size stated.
inline constexpr std::size_t LOGGED_VALUE_BYTES = 200;

// The value's text (value_to_text), or its first LOGGED_VALUE_BYTES bytes, cut where no UTF-8
// character is split, followed by "... (N bytes in all)".
inline std::string logged_value(const Json& value) {
    std::string text = value_to_text(value);
    if (text.size() <= LOGGED_VALUE_BYTES) return text;
    const std::size_t all = text.size();
    std::size_t cut = LOGGED_VALUE_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "... (" + std::to_string(all) + " bytes in all)";
}

}  // namespace velquor
