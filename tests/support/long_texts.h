#pragma once
// Texts long enough to show what a view or a reply does with a megabyte.
#include <string>

namespace velquor::test {

// A reply of 1 MB: words in lines, one line far wider than any view, and a stretch with no place
// to break it.
inline std::string megabyte_text() {
    std::string t;
    for (int i = 0; t.size() < 600000; ++i) t += "Line " + std::to_string(i) + ": the pump starts when the tank is low.\n";
    for (int i = 0; i < 10000; ++i) t += "one wide line ";
    t += "\n" + std::string(250000, 'x') + "\n";
    while (t.size() < (1u << 20)) t += "Done. ";
    return t;
}

}  // namespace velquor::test
