#pragma once
// The ST editors' view of the shared vocabulary (st_vocabulary.h): keywords, type names, the
// standard library's callable names, the built-in blocks' members, the editor palette and the light
// declaration scan that completion and instance colouring run on every keystroke. Qt-free.
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "logic/st/st_vocabulary.h"

namespace velquor::logic {

inline constexpr std::string_view C_ACCENT = st_vocab::C_ACCENT;
inline constexpr std::string_view C_PANEL_BG = st_vocab::C_PANEL_BG;
inline constexpr std::string_view C_ERROR = st_vocab::C_ERROR;
inline constexpr std::string_view C_OK = st_vocab::C_OK;
// Status text of a routine that parses but names what a scan will not find.
inline constexpr std::string_view C_WARNING = "#a85d00";
inline constexpr std::string_view C_ERROR_LINE_BG = st_vocab::C_ERROR_LINE_BG;
inline constexpr std::string_view C_FOUND_LINE_BG = st_vocab::C_FOUND_LINE_BG;

inline const std::array<std::string_view, 40>& ST_KEYWORDS = st_vocab::KEYWORDS;
inline const std::array<std::string_view, 10>& ST_TYPES = st_vocab::TYPES;

// Every function and block name of the standard library, sorted by character code; the upper-case
// forms of every keyword, type and instruction name; TRUE and FALSE (any case), which look like
// declarations in CASE labels and are never variables.
using st_vocab::instruction_names;
using st_vocab::is_decl_non_var;
using st_vocab::non_tag_words;

// Built-in block type -> its public (output) member names, sorted; from fresh runtime instances.
const std::map<std::string, std::vector<std::string>>& builtin_fb_members();

// One declaration-shaped line found by the scan: "Name : Type" at a line start, where ":" is not
// the start of ":=". type is empty when no identifier follows the colon.
struct DeclMatch {
    std::string name;
    std::string type;
};
// Declaration-shaped lines with a name, whatever follows the colon (": = 5" included).
std::vector<std::string> scan_decl_names(std::string_view source);
// Declaration-shaped lines whose colon is followed by a type identifier.
std::vector<DeclMatch> scan_decl_types(std::string_view source);

}  // namespace velquor::logic
