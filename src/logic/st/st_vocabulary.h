#pragma once
// The words, colours and declaration patterns shared by every ST editor of the studio. Built
// once on first use and read-only afterwards (GUI thread).
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquor::st_vocab {

inline constexpr const char* C_ACCENT = "#2563ab";
inline constexpr const char* C_PANEL_BG = "#f0f2f7";
inline constexpr const char* C_ERROR = "#cc2222";
inline constexpr const char* C_OK = "#1a8a4a";
inline constexpr const char* C_ERROR_LINE_BG = "#ffd2d2";
inline constexpr const char* C_FOUND_LINE_BG = "#fff2b2";

// The style-sheet forms of the Logic Editor family.
std::string dialog_style();                     // "background:<panel>; color:#1e2d4a;"
std::string primary_button_style();             // the accent "Save && Close" button
std::string status_style(bool ok);              // bold status after Validate

extern const std::array<std::string_view, 40> KEYWORDS;
extern const std::array<std::string_view, 10> TYPES;

// Every callable name of the standard library (functions and built-in blocks), sorted by code
// unit, case as the library writes them.
const std::vector<std::string>& instruction_names();
// The upper-case forms of KEYWORDS, TYPES and the instruction names.
const std::set<std::string>& non_tag_words();
// True when the upper-case form of `word` is reserved.
bool is_non_tag_word(std::string_view word);
// Built-in block type -> its public member names, sorted, in the library's block order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& builtin_fb_members();
// The members of one built-in block type, or nullptr.
const std::vector<std::string>* builtin_fb_member_list(std::string_view type_name);

// One declaration line found in a text: the declared name (a dotted path is allowed) and, when a
// type name follows the colon, that name.
struct DeclMatch {
    std::string name;
    std::optional<std::string> type;
};

// Every line that starts, after white space, with "name :" (not ":="), as the declaration
// pattern finds them; white space may span lines. Names spelled TRUE or FALSE in any case are
// kept here; drop them with is_decl_non_var.
std::vector<std::string> var_decl_names(std::string_view text);
// The same lines that also name a type after the colon, with that type.
std::vector<DeclMatch> var_decl_types(std::string_view text);
// TRUE and FALSE (any case) can look like declarations (CASE labels) but never are.
bool is_decl_non_var(std::string_view name);
// The identifier (dots included) that ends exactly at the end of `text`, or nothing.
std::optional<std::string> ident_at_end(std::string_view text);

}  // namespace velquor::st_vocab
