#pragma once
// The words every ST editor shares: keywords, type names, the standard library's callable names,
// the member names of the built-in blocks, the palette of the editor dialogs and the light
// declaration scan that completion and instance colouring run on every keystroke. Built once on
// first use from the standard library's own tables and read-only afterwards; Qt-free.
#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::logic {

inline constexpr std::string_view C_ACCENT = "#2563ab";
inline constexpr std::string_view C_PANEL_BG = "#f0f2f7";
inline constexpr std::string_view C_ERROR = "#cc2222";
inline constexpr std::string_view C_OK = "#1a8a4a";
inline constexpr std::string_view C_ERROR_LINE_BG = "#ffd2d2";
inline constexpr std::string_view C_FOUND_LINE_BG = "#fff2b2";

extern const std::array<std::string_view, 40> ST_KEYWORDS;
extern const std::array<std::string_view, 10> ST_TYPES;

// Every function and block name of the standard library, sorted by character code.
const std::vector<std::string>& instruction_names();
// Upper-case forms of every keyword, type and instruction name.
const std::set<std::string>& non_tag_words();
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

// TRUE and FALSE (any case) look like declarations in CASE labels and are never variables.
bool is_decl_non_var(std::string_view name);

}  // namespace velquor::logic
