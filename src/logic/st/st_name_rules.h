#pragma once
// Naming rules shared by every generator that writes Structured Text over project tags (sequence,
// alarm, analog scaling, ladder): literal tests, identifiers made from free-form names, the local
// name of each referenced tag, indirect access to array tag groups through CASE dispatches, and
// the rewriting of user-written Structured Text onto those local names. Headless and stateless
// apart from the scratch allocator; any thread may call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/py_regex.h"

namespace velquor::seqgen {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// A set of exact names (letter case counts), looked up without copying.
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// A map from name to value that keeps insertion order, with hashed lookup (project tag lists run
// to tens of thousands of names). Assigning to an existing key keeps its place.
template <class V>
class OrderedNameMap {
public:
    using value_type = std::pair<std::string, V>;

    const V* find(std::string_view key) const {
        const auto it = _index.find(key);
        return it == _index.end() ? nullptr : &_items[it->second].second;
    }
    bool contains(std::string_view key) const { return _index.find(key) != _index.end(); }
    // Throws std::out_of_range with the key between single quotes, as a failed lookup reads.
    const V& at(std::string_view key) const {
        if (const V* v = find(key)) return *v;
        throw std::out_of_range("'" + std::string(key) + "'");
    }
    void set(std::string key, V value) {
        const auto it = _index.find(key);
        if (it != _index.end()) {
            _items[it->second].second = std::move(value);
            return;
        }
        _index.emplace(key, _items.size());
        _items.emplace_back(std::move(key), std::move(value));
    }
    V& get_or_add(std::string_view key) {
        const auto it = _index.find(key);
        if (it != _index.end()) return _items[it->second].second;
        _index.emplace(std::string(key), _items.size());
        return _items.emplace_back(std::string(key), V{}).second;
    }
    void reserve(std::size_t n) {
        _items.reserve(n);
        _index.reserve(n);
    }
    std::size_t size() const noexcept { return _items.size(); }
    bool empty() const noexcept { return _items.empty(); }
    auto begin() const noexcept { return _items.begin(); }
    auto end() const noexcept { return _items.end(); }
    auto begin() noexcept { return _items.begin(); }
    auto end() noexcept { return _items.end(); }

private:
    std::vector<value_type> _items;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> _index;
};

// Referenced tag name -> local identifier of one routine, in the order of the referenced tags.
using LocalNameMap = OrderedNameMap<std::string>;
// Array group base -> its element indices, ascending. An index is kept as its decimal digits
// without leading zeros ("0" for zero): element numbers are not limited to 64 bits.
using ArrayGroups = OrderedNameMap<std::vector<std::string>>;
// Project tag name -> data type text, in tag-list order.
using KnownTags = OrderedNameMap<std::string>;

// The words that are never tag names (keywords, data types, the built-in timer, counter and edge
// blocks and their member names), upper case.
extern const std::set<std::string, std::less<>> ST_RESERVED;
// True when the part of `name` before its first "." is reserved in any letter case (ton, Q, IN.x).
bool is_st_reserved(std::string_view name);
// A tag name with an optional literal element index ("Dev1:Motor.Run", "Arr[3]"); searched
// left to right over free-form text by the alarm, designer and ladder tag lists.
const PyRegex& IDENT_RE();

// ---- Literals and identifiers ---------------------------------------------------------------

// The token, trimmed, is empty, TRUE, FALSE, a decimal number, a T# time or a quoted text.
bool _is_literal(std::string_view text);
// An identifier for the sequence prefix and step labels: "Seq" for an empty name, every foreign
// character (one per code point) replaced by "_", "S_" in front of a leading digit.
std::string _sanitize_name(std::string_view name);
// The identifier characters of a tag name: "." -> "__", a trailing "[N]" -> "_N", any other
// foreign character -> "_". May be empty or begin with a digit.
std::string _sanitize_tag_name(std::string_view name);
// (base, index tag name) of an indirect array reference "Base[IndexTag]", or nothing.
std::optional<std::pair<std::string, std::string>> _indirect_ref(std::string_view name);
// Seconds (a number, numeric text, null or absent) to whole milliseconds, half to even, never
// below 0. Throws std::invalid_argument for a text that is no number and std::out_of_range,
// naming the value, for a time that is not finite or does not fit 64-bit milliseconds.
std::int64_t _ms(const Json& secs);
std::int64_t _ms(double secs);
// The trimmed description, else the name, else "Step <step_number>"; a name of blanks only counts
// as empty. Throws std::invalid_argument when that last form is needed and the step has no number.
std::string _step_desc_text(const Json& step);
// Text for a "(* *)" comment, or a "//" line when `block` is false: every line break (CR, LF and
// the other separators str.splitlines() knows) becomes one blank and, in a block comment, "*)"
// becomes "* ", so that a name or comment from a bundle, a brief or an AI rung cannot turn the
// rest of its line into code; a character that hides or reorders text (a right-to-left override)
// becomes its escape, as visible_name writes it.
std::string comment_text(std::string_view text, bool block = true);
// A tag name for such a comment: as every view shows it (visible_name: a backslash doubled, a
// line break, a tab and any character that hides or reorders text written as its escape), so
// that no two names read alike there either, then made safe as comment_text makes it.
std::string tag_comment_text(std::string_view tag);
// The body of an ST string literal whose value is the text on one line: CR and LF each become one
// blank and each single quote is doubled.
std::string _esc_st_string(std::string_view text);

// ---- Local names ----------------------------------------------------------------------------

// The local identifier of every referenced tag, in order: the sanitized name, "T_" in front when
// it does not begin with a letter or "_" or when it begins with `scratch_prefix` (the scratch
// variables' "<prefix>_Idx_") or when it is a reserved word, then "_2", "_3", ... while it is
// taken by an earlier tag or by one
// of `internal_names` (the routine's own variables). Names compare exactly.
LocalNameMap _build_local_name_map(const std::vector<std::string>& referenced_tags,
                                   const NameSet& internal_names = {}, std::string_view scratch_prefix = {});
// A literal unchanged; otherwise the token's local name when the map has one for exactly this
// text, else the token unchanged (keywords, functions, the routine's own variables).
std::string _local(std::string_view name, const LocalNameMap& local_map);

// Hands out the scratch variables of indirect reads, one per read, and records their types.
class TempAllocator {
public:
    explicit TempAllocator(std::string prefix) : _prefix(std::move(prefix)) {}
    // "<prefix>_Idx_<sanitized base>_<n>" with n counting from 1 for the whole allocator.
    std::string new_name(std::string_view base, std::string_view dtype);
    const std::string& prefix() const noexcept { return _prefix; }
    // The prefix every scratch name of this allocator begins with.
    std::string scratch_prefix() const { return _prefix + "_Idx_"; }

    // (scratch name, declared type) in order of allocation.
    std::vector<std::pair<std::string, std::string>> decls;

private:
    std::string _prefix;
    std::int64_t _counter = 0;
};

// Preamble lines of a rendered value: dispatches that must run before the statement using it.
using Lines = std::vector<std::string>;
// A rendered value or expression with its preamble.
using Rendered = std::pair<std::string, Lines>;

// The element type of a group: the known type of its lowest element, "BOOL" when unknown.
std::string _array_elem_type(std::string_view base, const ArrayGroups& array_groups, const KnownTags& known_tags);
// "CASE <index_local> OF", one "    <i>: <temp_var> := <element>;" per element, "    ELSE",
// "        <temp_var> := <type default>;", "END_CASE;". An element without a local name throws
// std::out_of_range naming it.
Lines _array_read_case(std::string_view base, std::string_view index_local, const ArrayGroups& array_groups,
                       const KnownTags& known_tags, const LocalNameMap& local_map, std::string_view temp_var);
// "CASE <index_local> OF", one "    <i>: <element> := <value_local>;" per element, "END_CASE;".
Lines _array_write_case(std::string_view base, std::string_view index_local, const ArrayGroups& array_groups,
                        const LocalNameMap& local_map, std::string_view value_local);
// An indirect reference into a group becomes a scratch variable filled by a read dispatch (the
// preamble); any other operand is its local name, trimmed, with no preamble.
Rendered _resolve_read(std::string_view raw, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                       const KnownTags& known_tags, TempAllocator& temp_alloc);

// ---- Free-form Structured Text --------------------------------------------------------------

// The replacement of one token match (of RAW_TOKEN_RE or RAW_MASTER_RE's read alternatives):
// a group reference becomes a scratch variable (its dispatch appended to `preamble`), a plain
// token that is no reserved word its local name, anything else stays as written.
std::string _tok_repl(const PyMatch& m, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                      const KnownTags& known_tags, TempAllocator& temp_alloc, Lines& preamble);
// User-written ST with every referenced tag replaced by its local name, group reads by scratch
// variables and "Group[Idx] := rhs;" by a write dispatch. Text the patterns do not recognise is
// copied unchanged; nothing is refused. Throws RegexLimitError for a text too complex to scan.
Rendered _substitute_raw(std::string_view raw_st, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                         const KnownTags& known_tags, TempAllocator& temp_alloc);

// The tag names a free-form ST expression refers to, left to right and as written, each an
// IDENT_RE path: the insides of strings and comments, numbers, typed literals (T#5s, 16#FF,
// DT#...), paths led by a keyword or a type, and called names (ABS(x)) are passed over, so that
// none of them is declared as a tag. A name may occur more than once.
std::vector<std::string> raw_st_tag_refs(std::string_view raw_st);

// Free-form statements ending in a ";": one is put right after the last character of code when it
// is not a ";" already, so that a trailing comment cannot swallow it; nothing when the text holds
// no code at all (blanks and comments only), where a ";" would be an empty statement.
std::optional<std::string> terminated_statements(std::string_view text);

// A free-form condition in parentheses, as generators put it into a larger expression. When the
// text ends a line in a "//" comment (outside strings and block comments), the closing
// parenthesis goes on a line of its own, so the comment cannot swallow what follows.
std::string raw_condition(std::string_view expr);

// Rethrows a pattern's step limit as RegexLimitError saying which text was too complex to scan.
[[noreturn]] void throw_scan_limit(std::string_view text);

// ---- Record fields --------------------------------------------------------------------------

// ASCII letters, digits and "_": the characters of an ST identifier.
constexpr bool is_ident_char(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The text under `key` of a row or step: "" when absent or null; std::invalid_argument naming
// the key when it holds anything but text.
std::string field_text(const Json& record, const char* key);
// `record` itself; std::invalid_argument naming `what` when it is no map.
const Json& require_map(const Json& record, const char* what);

}  // namespace velquor::seqgen
