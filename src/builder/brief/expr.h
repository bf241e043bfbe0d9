#pragma once
// The names and languages of brief expressions: the names of sequences, steps, actuators and
// bounded members; the tag context of every name an expression may use; the condition and step
// action languages with their ST text and Sequence Designer rows; and the check of every
// expression a brief holds. Pure functions on Json and UTF-8 text, no Qt and no shared state, so
// the AI builder's worker thread may call them as the GUI thread does.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velquor::brief {

// ---- Names ------------------------------------------------------------------------------------

// style_name cut to max_len characters, "_" removed at both ends; "Item" when nothing is left.
std::string member(std::string_view text, std::string_view case_style, std::int64_t max_len = 40);
// The name trimmed, every character other than ASCII letters, digits and "_" made "_" (one each).
std::string ident(std::string_view name);
// The tag group name of sequences.items[index - 1]: its name, or "Sequence_<index>" when absent.
// A name that would not be an ST identifier (a keyword, a leading digit) gets a "_" in front;
// member() strips "_" at both ends, so a leading "_" always marks such a rename.
std::string sequence_name(const Json& seq, std::int64_t index);
// The step's tag member name (Title_Snake, 30 characters at most), ST-safe as above.
std::string step_name(std::string_view step_text);
// The actuator's tag name; empty when the row has no name.
std::string actuator_name(const Json& act);

// The names a brief's sequences and tag groups take in its project. A sequence whose routine, tag
// groups, their UDT types or its routine's variables would meet a routine, tag group, flat tag or
// variable the build makes, a device's tags or an earlier sequence's names gets "_2" (or the
// first free number) after its name; so does a tag group of the brief's tag list or UDT table
// that would meet them, unless it is one the build fills whose type is its own (STATUS, say),
// where the brief's members join it. Each rename gives a to-do line naming the row.
struct BriefNames {
    std::vector<std::string> sequences;  // of each item of sequences.items, in order
    std::vector<std::string> plain;      // sequence_name of each, before a rename
    std::vector<std::pair<std::string, std::string>> groups;  // a group as the brief writes it -> its name
    std::vector<std::pair<std::string, std::string>> flats;   // an undotted tag as the brief writes it -> its name
    std::vector<std::pair<std::string, std::string>> members;  // a dotted tag as the brief writes it -> its name
    std::set<std::string> extended;  // the groups that are the build's own, which the brief's members join
    std::vector<std::string> notes;
    // The name of a group the brief writes (trimmed), ST-safe.
    std::string group(std::string_view text) const;
    // A tag name of the brief's tag list as the project has it: its group's name, ".", the
    // member ST-safe; an undotted name ST-safe.
    std::string tag(std::string_view name) const;
};
// Names the build's own generated code was found to declare (lower-cased name -> who declares
// it), kept clear of the brief's names as the generated names are.
using ReservedNames = std::map<std::string, std::string, std::less<>>;
BriefNames brief_names(const Json& brief, const ReservedNames* reserved = nullptr);

// ---- Tag context ------------------------------------------------------------------------------

// One name an expression may use, with the tag the project builder makes for it.
struct Entry {
    explicit Entry(std::string name_, std::string type_ = "BOOL", std::string io_ = {}, bool writable_ = true)
        : name(std::move(name_)), type(std::move(type_)), io(std::move(io_)), writable(writable_) {}

    std::string name;           // the full tag name, in the case the project will have it
    std::string type = "BOOL";  // its data type
    std::string io;             // DI, DO, AI or AO for an I/O point, else empty
    bool writable = true;       // whether a step action may write it
    std::string actuator;       // an actuator side's actuator tag name (what marks a side entry)
    std::string side;           // "A" or "B" of a side entry
    std::string out;            // the output point the side's Output cell names, or empty
    std::string fb;             // the input point the side's Feedback cell names, or empty
    std::string out_text;       // the Output cell as written, trimmed
    std::string fb_text;        // the Feedback cell as written, trimmed
    bool operator==(const Entry&) const = default;
};

// The names of one brief, matched without regard to case (Python's lower()).
class TagContext {
public:
    // Lower-cased full name -> entry; the first entry under a name stays.
    std::unordered_map<std::string, Entry> by;
    // Lower-cased alias -> every (alias as written, full name) that claimed it: of tags whose
    // names differ only in letter case, the one a word writes exactly is the one it names.
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> claims;

    void add(const Entry& entry);
    // An empty alias, or one that a full name already holds in the same letter case, is not added.
    void add_alias(std::string_view alias_text, const std::string& full_name);

    // What a word names: the entry (nullptr when the word names nothing) and, for an ambiguous
    // alias only, the problem. The entry lives in `by` as long as the context.
    struct Found {
        const Entry* entry = nullptr;
        std::optional<std::string> problem;
    };
    Found lookup(std::string_view word) const;
    // The I/O point an actuator cell names, wanting direction 'O' (Output cell) or 'I' (Feedback
    // cell): its full name, or "" with the reason when there is no such point ("" and no problem
    // for a blank cell).
    std::pair<std::string, std::optional<std::string>> io_tag(std::string_view cell, char direction) const;
};

// Every name an expression of the brief may use: I/O points with their aliases, the standard
// tags, sequence and step tags, recipe parameters, alarms, the brief's own tags, `extra_tags`
// (a map of tag name -> data type, or null) and actuator sides, earlier sources winning.
TagContext build_context(const Json& brief, const Json& extra_tags = Json(), const ReservedNames* reserved = nullptr);

// ---- Tokens and word resolution ---------------------------------------------------------------

enum class TokenKind { paren, op, num, word, bad };
// "paren", "op", "num", "word" or "bad".
const char* token_kind_name(TokenKind kind);

struct Token {
    TokenKind kind;
    std::string text;
    bool operator==(const Token&) const = default;
};

// The tokens of a text; never refuses a text: every visible character is in some token. The
// text must be UTF-8 (Utf8Error otherwise; the parsers check it first).
std::vector<Token> tokenize(std::string_view s);

// AND, OR, XOR, NOT, TRUE, FALSE, in any letter case: the word in upper case, or "" for a word
// that is no keyword.
std::string keyword_of(std::string_view word);

// Conditions read an actuator side as its feedback, actions as its output.
enum class Mode { cond, act };

struct Resolution {
    std::optional<std::string> name;  // the full tag name, when the word names a tag
    std::string type = "?";           // its data type; "?" for a word that names nothing
    std::optional<std::string> problem;
};
Resolution _resolve(const TagContext& ctx, std::string_view word, Mode mode);

// The words of `toks` (keywords aside) that name no tag, each once as written, and the problems
// met resolving them, each once.
std::pair<std::vector<std::string>, std::vector<std::string>> _unknown_words(const TagContext& ctx,
                                                                             const std::vector<Token>& toks,
                                                                             Mode mode);

// ---- Conditions -------------------------------------------------------------------------------

// One node of a parsed condition. The parse owns every node of its tree (in one block store, as
// a condition has hundreds of them) and drops them when it returns.
struct ConditionNode {
    enum class Kind { op, cmp, not_, paren, chain };
    Kind kind = Kind::op;
    std::string text;  // op: the operand (full tag name, word as written, number, TRUE, FALSE); cmp: the operator
    std::string type;  // op: the data type, "NUM" for a number, "?" for a word that names nothing
    const ConditionNode* left = nullptr;   // cmp: the two operands
    const ConditionNode* right = nullptr;
    const ConditionNode* inner = nullptr;  // not: the negated term; paren: the bracketed chain
    const ConditionNode* first = nullptr;  // chain: the first term (null where it failed)
    std::vector<std::pair<std::string, const ConditionNode*>> rest;  // chain: (join, term)
};

// The outcome of parsing one condition or action text.
struct Result {
    std::string kind;  // "condition" or "actions"
    std::string text;  // as passed in
    bool ok = false;
    std::string resolved;             // the ST text of a structured condition, or the rendered actions
    Json terms = Json::array();       // TermRow maps of a structured condition
    Json actions = Json::array();     // BriefAction maps of accepted actions
    std::vector<std::string> unknown;   // words that name no tag, each once, as written
    std::vector<std::string> problems;  // why the text cannot be used
    std::vector<std::string> refs;      // full names of the tags used, each once
    // "structured", "plain_text" or "invalid".
    std::string status() const;
};

// NOT and brackets nest at most this deep; a deeper text is refused with "nested too deeply".
inline constexpr int MAX_CONDITION_NESTING = 200;

// A condition text (empty = none) read against the context; nullopt for a text without tokens.
// Never throws on any text: every fault is a problem of the result.
std::optional<Result> parse_condition(std::string_view text, const TagContext& ctx);

// ---- ST text and term rows ---------------------------------------------------------------------

// The ST text of a node of a tree without nulls.
std::string _render(const ConditionNode& n);
// The simple row {tag1, opr, tag2} of one term, or nullopt where the term needs ST text.
std::optional<Json> _simple_term(const ConditionNode& n);
// The Sequence Designer term rows of a whole condition (a chain).
Json _to_terms(const ConditionNode& tree);

// ---- Step actions -----------------------------------------------------------------------------

// An action text (items separated by runs of ",", ";" and line feeds) read against the context,
// all or nothing: `actions` holds every item, or none when any item is at fault. nullopt for a
// text without items. Never throws on any text.
std::optional<Result> parse_actions(std::string_view text, const TagContext& ctx);
// The Sequence Designer rows {tag1, "=", tag2} of the actions; `target` names the tag a row writes
// (the action's "tag" when empty). TRUE and FALSE become "1" and "0".
Json to_action_rows(const Json& actions, const std::function<std::string(const Json&)>& target = {});

// ---- Checking a brief -------------------------------------------------------------------------

// The verdict on every expression of the brief, in the brief's order: a list of maps
// {where, kind, text, status, resolved, not_recognised, problems}.
Json check_brief(const Json& brief, const Json& extra_tags = Json());

}  // namespace velquor::brief
