#pragma once
// Regular expressions with the meaning of Python's re module, run by PCRE2.
//
// A pattern is read by Python 3.11's grammar (named groups (?P<name>...), (?P=name), \Z, the
// Python meaning of $, scoped flags, possessive repeats and atomic groups), refused where Python
// refuses it with Python's message and position, and translated to PCRE2. Text patterns are
// Unicode by default (\w, \d, \s, \b and letter case over all of Unicode); ASCII is a flag.
// Compiled patterns are cached by pattern and flags and may be used from several threads.
// Positions that the API reports (start, end, span, RegexError::pos) count code points, as
// Python's do; subjects, patterns and templates must be UTF-8 (Utf8Error otherwise).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf8.h"

namespace velquor {

// Python's flag values, to be or-ed together.
namespace re_flags {
constexpr unsigned IGNORECASE = 2;
constexpr unsigned LOCALE = 4;  // refused, as for a Python text pattern
constexpr unsigned MULTILINE = 8;
constexpr unsigned DOTALL = 16;
constexpr unsigned UNICODE = 32;
constexpr unsigned VERBOSE = 64;
constexpr unsigned ASCII = 256;
}  // namespace re_flags

// re.error: a pattern or template that Python refuses. what() is Python's str(error):
// "nothing to repeat at position 0", with "(line L, column C)" for a pattern of several lines.
class RegexError : public std::runtime_error {
public:
    RegexError(std::string msg, std::optional<std::size_t> pos, std::string_view pattern);
    const std::string& msg() const noexcept { return _msg; }
    std::optional<std::size_t> pos() const noexcept { return _pos; }

private:
    std::string _msg;
    std::optional<std::size_t> _pos;
};

// A match that ran past the limits (a pattern that backtracks catastrophically on this text).
class RegexLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bounds on one match attempt: steps of the matcher and depth of its backtracking.
struct RegexLimits {
    std::uint32_t match_limit = 10'000'000;
    std::uint32_t depth_limit = 1'000'000;
    // For patterns typed by a user (filters, find and replace): fail fast, keep the GUI alive.
    static RegexLimits user() { return {1'000'000, 100'000}; }
};

struct CompiledRegex;

class PyMatch {
public:
    // Groups are numbered from 0 (the whole match); an out-of-range number or an unknown name
    // throws std::out_of_range("no such group"). A group that did not take part is nullopt.
    std::optional<std::string_view> group(std::size_t i = 0) const;
    std::optional<std::string_view> group(std::string_view name) const;
    // The group's text, "" when it did not take part (Python's m.group(i) or "").
    std::string str(std::size_t i = 0) const;
    std::string str(std::string_view name) const;
    std::size_t group_count() const noexcept;  // m.re.groups
    // Code point positions in the subject; -1 for a group that did not take part.
    std::int64_t start(std::size_t i = 0) const;
    std::int64_t end(std::size_t i = 0) const;
    std::pair<std::int64_t, std::int64_t> span(std::size_t i = 0) const { return {start(i), end(i)}; }
    std::int64_t start(std::string_view name) const;
    std::int64_t end(std::string_view name) const;
    // Byte offsets in the subject (npos for a group that did not take part).
    std::size_t byte_start(std::size_t i = 0) const;
    std::size_t byte_end(std::size_t i = 0) const;
    // groups() and groupdict(): every group from 1, and the named ones in group order.
    std::vector<std::optional<std::string>> groups() const;
    std::vector<std::pair<std::string, std::optional<std::string>>> groupdict() const;
    // m.lastindex (0 when no group matched) and m.lastgroup ("" when that group has no name).
    std::size_t lastindex() const noexcept;
    std::string lastgroup() const;
    // m.expand(template): the template with \1, \g<1>, \g<name> and escapes filled in; an
    // unknown group name throws std::out_of_range.
    std::string expand(std::string_view tmpl) const;
    std::string_view subject() const noexcept { return _subject; }

private:
    friend class PyRegex;
    PyMatch(std::shared_ptr<const CompiledRegex> re, std::string_view subject, std::vector<std::size_t> offsets,
            std::size_t lastindex)
        : _re(std::move(re)), _subject(subject), _offsets(std::move(offsets)), _lastindex(lastindex) {}
    std::size_t index_of(std::string_view name) const;
    void check(std::size_t i) const;

    std::shared_ptr<const CompiledRegex> _re;
    std::string_view _subject;  // the caller's text: it must outlive the match
    std::vector<std::size_t> _offsets;  // begin, end per group, in bytes
    std::size_t _lastindex;
};

class PyRegex {
public:
    // re.compile(pattern, flags). Throws RegexError for a pattern Python refuses, and where
    // Python raises another error its stand-in: std::invalid_argument for LOCALE or ASCII with
    // UNICODE (ValueError), std::overflow_error for a repeat count of 2**32 - 1 or more
    // (OverflowError).
    explicit PyRegex(std::string_view pattern, unsigned flags = 0, RegexLimits limits = {});

    std::size_t groups() const noexcept;
    // Group names with their numbers, in group order (pattern.groupindex).
    const std::vector<std::pair<std::string, std::size_t>>& groupindex() const noexcept;
    const std::string& pattern() const noexcept;
    unsigned flags() const noexcept;

    // The match refers to `text`, which must outlive it.
    std::optional<PyMatch> match(std::string_view text) const;
    std::optional<PyMatch> search(std::string_view text) const;
    std::optional<PyMatch> fullmatch(std::string_view text) const;
    std::vector<PyMatch> finditer(std::string_view text) const;
    // findall for a pattern with no group (the matches) or one group (that group's text);
    // a pattern with more groups throws std::logic_error: use findall_groups.
    std::vector<std::string> findall(std::string_view text) const;
    // findall's tuples: every group from 1 per match ("" for a group that did not take part).
    std::vector<std::vector<std::string>> findall_groups(std::string_view text) const;

    // sub and subn: count 0 replaces every match. `repl` is a template (\1, \g<1>, \g<name>,
    // \n and the other escapes), or a callable given each match. A template naming an unknown
    // group throws std::out_of_range (Python's IndexError), also where nothing matches.
    std::string sub(std::string_view repl, std::string_view text, std::size_t count = 0) const;
    std::string sub(const std::function<std::string(const PyMatch&)>& repl, std::string_view text,
                    std::size_t count = 0) const;
    std::pair<std::string, std::size_t> subn(std::string_view repl, std::string_view text, std::size_t count = 0) const;
    std::pair<std::string, std::size_t> subn(const std::function<std::string(const PyMatch&)>& repl,
                                             std::string_view text, std::size_t count = 0) const;
    // split: the pieces between matches, each followed by the groups of its match (nullopt for
    // a group that did not take part). maxsplit 0 means no limit.
    std::vector<std::optional<std::string>> split(std::string_view text, std::size_t maxsplit = 0) const;

    // The PCRE2 pattern this one was translated to (for diagnostics).
    const std::string& translated() const noexcept;

private:
    std::optional<PyMatch> first(std::string_view text, std::uint32_t options) const;
    bool exec(std::string_view text, std::size_t start, std::uint32_t options, std::vector<std::size_t>& offsets,
              std::size_t& lastindex, void* match_data) const;
    template <class Each>
    void each_match(std::string_view text, std::size_t limit, Each&& each) const;
    std::pair<std::string, std::size_t> subn_impl(std::string_view text, std::size_t count,
                                                  const std::function<void(std::string&, const PyMatch&)>& put) const;

    std::shared_ptr<const CompiledRegex> _re;
    RegexLimits _limits;
};

// re.escape(text): every character that has a meaning in a pattern escaped with a backslash.
std::string py_re_escape(std::string_view text);

}  // namespace velquor
