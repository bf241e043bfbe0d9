#pragma once
// A message as the user reads it, on a screen or in a terminal.
#include <string>
#include <string_view>

namespace velquor {

// `text` with each character that would make a part of it show as another text (a right-to-left
// override, a zero-width space, a control character) written as its escape ("\u202e"), as
// visible_name writes a name. Line breaks and tabs are kept and backslashes are left single, so a
// message built from names already shown escaped comes back unchanged.
std::string visible_text(std::string_view text);

}  // namespace velquor
