#include "core/py_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/py_regex_translate.h"
#include "core/py_text.h"

namespace velquor {

using py_regex_detail::TemplatePiece;

// ---- Compiled patterns and their cache --------------------------------------------------------

struct CompiledRegex {
    std::string pattern;
    unsigned flags = 0;
    std::string translated;
    pcre2_code* code = nullptr;
    bool jit = false;
    std::size_t groups = 0;
    std::vector<std::pair<std::string, std::size_t>> groupindex;
    std::vector<std::size_t> group_map;  // Python group -> PCRE2 group
    std::size_t captures = 0;            // PCRE2's groups, helpers included
    bool marks = false;

    ~CompiledRegex() {
        if (code) pcre2_code_free(code);
    }
    std::optional<std::size_t> group_of(std::string_view name) const {
        for (const auto& [n, i] : groupindex)
            if (n == name) return i;
        return std::nullopt;
    }
};

namespace {

std::shared_ptr<const CompiledRegex> compile_pattern(std::string_view pattern, unsigned flags) {
    auto c = std::make_shared<CompiledRegex>();
    c->pattern = std::string(pattern);
    py_regex_detail::Translation t = py_regex_detail::translate(pattern, flags);
    c->flags = t.flags;
    c->groups = t.groups;
    c->groupindex = std::move(t.groupindex);
    c->group_map = std::move(t.group_map);
    c->captures = t.captures;
    c->marks = t.marks;
    c->translated = std::move(t.pcre2);
    const std::string& translated = c->translated;

    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    int errcode = 0;
    PCRE2_SIZE erroffset = 0;
    // Start-up optimisations only where PCRE2 10.42 gets them right: a first character taken
    // from a leading lookahead makes it want more text than a match needs ((?=b)a?b finds
    // nothing in "b"), the JIT's skipping misses matches after an empty alternative ((?:a|)a*[ab]
    // finds nothing in "a") and invents some around an atomic group ((?>a*?x*)$ matches "a" in
    // "xa"). The translation says which patterns hold such a construct.
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_NO_UTF_CHECK;
    if (t.no_start_optimize) options |= PCRE2_NO_START_OPTIMIZE;
    c->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options, &errcode,
                            &erroffset, cc);
    pcre2_compile_context_free(cc);
    if (!c->code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(errcode, buf, sizeof buf);
        // Python takes the pattern, but the engine cannot run it (a rare construct inside a
        // look-behind, for one).
        throw RegexError(std::string("pattern not supported by the matcher: ") + reinterpret_cast<const char*>(buf),
                         std::nullopt, pattern);
    }
    c->jit = pcre2_jit_compile(c->code, PCRE2_JIT_COMPLETE) == 0;
    return c;
}

class PatternCache {
public:
    std::shared_ptr<const CompiledRegex> get(std::string_view pattern, unsigned flags) {
        std::string key = std::to_string(flags);
        key += '\0';
        key += pattern;
        {
            std::lock_guard lock(_mutex);
            auto it = _map.find(key);
            if (it != _map.end()) return it->second;
        }
        // Compile outside the lock: a slow pattern holds up no other thread.
        auto compiled = compile_pattern(pattern, flags);
        std::lock_guard lock(_mutex);
        auto [it, inserted] = _map.emplace(key, compiled);
        if (inserted) {
            _order.push_back(key);
            if (_order.size() > MAX_ENTRIES) {
                _map.erase(_order.front());
                _order.pop_front();
            }
        }
        return it->second;
    }

private:
    static constexpr std::size_t MAX_ENTRIES = 512;
    std::mutex _mutex;
    std::unordered_map<std::string, std::shared_ptr<const CompiledRegex>> _map;
    std::deque<std::string> _order;
};

PatternCache& cache() {
    static PatternCache c;
    return c;
}

// The callouts of the translated bounded repeats whose body can match empty: each refuses what
// Python's repeat would not try (py_regex_translate.cpp, emit_repeat). Their text is a letter
// and PCRE2 group numbers:
//   a,E,H  an iteration runs first (E closed last), or after an iteration H that was not empty
//   m,E    the mandatory block runs first (E closed last), and only then
//   o,Z    the optional loop runs after the mandatory block (Z closed last), and only then
int repeat_callout(pcre2_callout_block* block, void*) {
    if (!block->callout_string || block->callout_string_length == 0) return 0;
    std::uint32_t n[2] = {0, 0};
    std::size_t count = 0;
    const auto* text = reinterpret_cast<const char*>(block->callout_string);
    for (std::size_t i = 1; i < block->callout_string_length; ++i) {
        if (text[i] == ',') {
            if (++count > 2) break;
        } else if (count > 0) {
            n[count - 1] = n[count - 1] * 10 + static_cast<std::uint32_t>(text[i] - '0');
        }
    }
    const std::uint32_t last = block->capture_last;
    constexpr int PROCEED = 0, REFUSE = 1;
    switch (text[0]) {
    case 'a': {
        if (last != n[1]) return PROCEED;
        const PCRE2_SIZE* ov = block->offset_vector;
        return ov[2 * n[1]] == ov[2 * n[1] + 1] ? REFUSE : PROCEED;
    }
    case 'm':
    case 'o': return last == n[0] ? PROCEED : REFUSE;
    default: return PROCEED;
    }
}

// Per-thread matcher state: the match context with its JIT stack.
struct ThreadMatcher {
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;
    ThreadMatcher() {
        context = pcre2_match_context_create(nullptr);
        stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
        pcre2_jit_stack_assign(context, nullptr, stack);
        pcre2_set_callout(context, repeat_callout, nullptr);
    }
    ~ThreadMatcher() {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
    }
    ThreadMatcher(const ThreadMatcher&) = delete;
    ThreadMatcher& operator=(const ThreadMatcher&) = delete;
};

ThreadMatcher& thread_matcher() {
    thread_local ThreadMatcher m;
    return m;
}

// The thread's match data, grown to the largest pattern it ran. exec() copies the offsets out
// at once, so a callable replacement that runs another pattern on this thread is safe.
struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const CompiledRegex& re) {
        thread_local struct Holder {
            pcre2_match_data* data = nullptr;
            std::uint32_t pairs = 0;
            ~Holder() {
                if (data) pcre2_match_data_free(data);
            }
        } holder;
        const auto needed = static_cast<std::uint32_t>(re.captures + 1);
        if (needed > holder.pairs) {
            if (holder.data) pcre2_match_data_free(holder.data);
            holder.pairs = std::max<std::uint32_t>(needed, 16);
            holder.data = pcre2_match_data_create(holder.pairs, nullptr);
        }
        data = holder.data;
    }
};

void expand_into(std::string& out, const std::vector<TemplatePiece>& pieces, const PyMatch& m) {
    for (const auto& p : pieces) {
        if (!p.is_group) {
            out += p.literal;
        } else if (auto g = m.group(p.group)) {
            out += *g;
        }
    }
}

}  // namespace

// ---- PyMatch ----------------------------------------------------------------------------------

void PyMatch::check(std::size_t i) const {
    if (i > _re->groups) throw std::out_of_range("no such group");
}

std::size_t PyMatch::index_of(std::string_view name) const {
    if (auto g = _re->group_of(name)) return *g;
    throw std::out_of_range("no such group");
}

std::optional<std::string_view> PyMatch::group(std::size_t i) const {
    check(i);
    const std::size_t b = _offsets[2 * i], e = _offsets[2 * i + 1];
    if (b == std::string_view::npos) return std::nullopt;
    return _subject.substr(b, e - b);
}
std::optional<std::string_view> PyMatch::group(std::string_view name) const { return group(index_of(name)); }
std::string PyMatch::str(std::size_t i) const { return std::string(group(i).value_or(std::string_view())); }
std::string PyMatch::str(std::string_view name) const { return str(index_of(name)); }
std::size_t PyMatch::group_count() const noexcept { return _re->groups; }

std::size_t PyMatch::byte_start(std::size_t i) const {
    check(i);
    return _offsets[2 * i];
}
std::size_t PyMatch::byte_end(std::size_t i) const {
    check(i);
    return _offsets[2 * i + 1];
}
std::int64_t PyMatch::start(std::size_t i) const {
    const std::size_t b = byte_start(i);
    return b == std::string_view::npos ? -1 : static_cast<std::int64_t>(utf8_count(_subject.substr(0, b)));
}
std::int64_t PyMatch::end(std::size_t i) const {
    const std::size_t e = byte_end(i);
    return e == std::string_view::npos ? -1 : static_cast<std::int64_t>(utf8_count(_subject.substr(0, e)));
}
std::int64_t PyMatch::start(std::string_view name) const { return start(index_of(name)); }
std::int64_t PyMatch::end(std::string_view name) const { return end(index_of(name)); }

std::vector<std::optional<std::string>> PyMatch::groups() const {
    std::vector<std::optional<std::string>> out;
    for (std::size_t i = 1; i <= _re->groups; ++i) {
        auto g = group(i);
        out.push_back(g ? std::optional<std::string>(std::string(*g)) : std::nullopt);
    }
    return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> PyMatch::groupdict() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& [name, i] : _re->groupindex) {
        auto g = group(i);
        out.emplace_back(name, g ? std::optional<std::string>(std::string(*g)) : std::nullopt);
    }
    return out;
}

std::size_t PyMatch::lastindex() const noexcept { return _lastindex; }

std::string PyMatch::lastgroup() const {
    for (const auto& [name, i] : _re->groupindex)
        if (i == _lastindex && _lastindex != 0) return name;
    return {};
}

std::string PyMatch::expand(std::string_view tmpl) const {
    std::string out;
    expand_into(out, py_regex_detail::parse_template(tmpl, _re->groups, _re->groupindex), *this);
    return out;
}

// ---- PyRegex ----------------------------------------------------------------------------------

PyRegex::PyRegex(std::string_view pattern, unsigned flags, RegexLimits limits)
    : _re(cache().get(pattern, flags)), _limits(limits) {}

std::size_t PyRegex::groups() const noexcept { return _re->groups; }
const std::vector<std::pair<std::string, std::size_t>>& PyRegex::groupindex() const noexcept { return _re->groupindex; }
const std::string& PyRegex::pattern() const noexcept { return _re->pattern; }
unsigned PyRegex::flags() const noexcept { return _re->flags; }
const std::string& PyRegex::translated() const noexcept { return _re->translated; }

bool PyRegex::exec(std::string_view text, std::size_t start, std::uint32_t options, std::vector<std::size_t>& offsets,
                   std::size_t& lastindex, void* match_data) const {
    auto* md = static_cast<pcre2_match_data*>(match_data);
    ThreadMatcher& tm = thread_matcher();
    pcre2_set_match_limit(tm.context, _limits.match_limit);
    pcre2_set_depth_limit(tm.context, _limits.depth_limit);
    const int rc = pcre2_match(_re->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                               options | PCRE2_NO_UTF_CHECK, md, tm.context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT)
        throw RegexLimitError("regular expression " + py_repr_str(_re->pattern) +
                              " is too complex for this text: the match gave up after reaching its limit");
    if (rc < 0) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(rc, buf, sizeof buf);
        throw std::runtime_error(std::string("regular expression match failed: ") + reinterpret_cast<const char*>(buf));
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    offsets.assign(2 * (_re->groups + 1), std::string_view::npos);
    const std::size_t set = static_cast<std::size_t>(rc);  // PCRE2 groups below this may be set
    for (std::size_t i = 0; i <= _re->groups; ++i) {
        const std::size_t g = _re->group_map[i];
        if (g >= set || ov[2 * g] == PCRE2_UNSET) continue;
        offsets[2 * i] = ov[2 * g];
        offsets[2 * i + 1] = ov[2 * g + 1];
    }
    // m.lastindex, the group that closed last: the mark after it, or with one group, whether
    // that group took part.
    lastindex = 0;
    if (_re->marks) {
        if (PCRE2_SPTR mark = pcre2_get_mark(md)) {
            for (const auto* c = reinterpret_cast<const char*>(mark); *c; ++c)
                lastindex = lastindex * 10 + static_cast<std::size_t>(*c - '0');
        }
    } else if (_re->groups == 1 && offsets[2] != std::string_view::npos) {
        lastindex = 1;
    }
    return true;
}

std::optional<PyMatch> PyRegex::first(std::string_view text, std::uint32_t options) const {
    check_utf8(text);
    MatchData md(*_re);
    std::vector<std::size_t> off;
    std::size_t last = 0;
    if (!exec(text, 0, options, off, last, md.data)) return std::nullopt;
    return PyMatch(_re, text, std::move(off), last);
}

std::optional<PyMatch> PyRegex::match(std::string_view text) const { return first(text, PCRE2_ANCHORED); }
std::optional<PyMatch> PyRegex::search(std::string_view text) const { return first(text, 0); }
std::optional<PyMatch> PyRegex::fullmatch(std::string_view text) const {
    return first(text, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// Python's scanning: after a match the next one starts where it ended, and after an empty match
// the next one may not be empty at that same place.
template <class Each>
void PyRegex::each_match(std::string_view text, std::size_t limit, Each&& each) const {
    check_utf8(text);
    MatchData md(*_re);
    PyMatch m(_re, text, {}, 0);  // one match object, refilled for every match
    std::size_t pos = 0, n = 0;
    bool must_advance = false;
    while ((limit == 0 || n < limit) && pos <= text.size()) {
        if (!exec(text, pos, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0, m._offsets, m._lastindex, md.data)) break;
        const std::size_t b = m._offsets[0], e = m._offsets[1];
        ++n;
        if (!each(static_cast<const PyMatch&>(m))) break;
        must_advance = e == b;
        pos = e;
    }
}

std::vector<PyMatch> PyRegex::finditer(std::string_view text) const {
    std::vector<PyMatch> out;
    each_match(text, 0, [&](const PyMatch& m) {
        out.push_back(m);
        return true;
    });
    return out;
}

std::vector<std::string> PyRegex::findall(std::string_view text) const {
    if (_re->groups > 1)
        throw std::logic_error("findall of a pattern with " + std::to_string(_re->groups) +
                               " groups gives tuples: use findall_groups");
    std::vector<std::string> out;
    const std::size_t g = _re->groups == 1 ? 1 : 0;
    each_match(text, 0, [&](const PyMatch& m) {
        out.push_back(m.str(g));
        return true;
    });
    return out;
}

std::vector<std::vector<std::string>> PyRegex::findall_groups(std::string_view text) const {
    std::vector<std::vector<std::string>> out;
    each_match(text, 0, [&](const PyMatch& m) {
        std::vector<std::string> row;
        if (_re->groups == 0) row.push_back(m.str(0));
        for (std::size_t i = 1; i <= _re->groups; ++i) row.push_back(m.str(i));
        out.push_back(std::move(row));
        return true;
    });
    return out;
}

std::pair<std::string, std::size_t> PyRegex::subn_impl(
    std::string_view text, std::size_t count, const std::function<void(std::string&, const PyMatch&)>& put) const {
    std::string out;
    std::size_t copied = 0, n = 0;
    each_match(text, count, [&](const PyMatch& m) {
        out.append(text.substr(copied, m.byte_start(0) - copied));
        put(out, m);
        copied = m.byte_end(0);
        ++n;
        return true;
    });
    out.append(text.substr(copied));
    return {std::move(out), n};
}

std::pair<std::string, std::size_t> PyRegex::subn(std::string_view repl, std::string_view text, std::size_t count) const {
    const auto pieces = py_regex_detail::parse_template(repl, _re->groups, _re->groupindex);
    return subn_impl(text, count, [&](std::string& out, const PyMatch& m) { expand_into(out, pieces, m); });
}

std::pair<std::string, std::size_t> PyRegex::subn(const std::function<std::string(const PyMatch&)>& repl,
                                                  std::string_view text, std::size_t count) const {
    return subn_impl(text, count, [&](std::string& out, const PyMatch& m) {
        const std::string r = repl(m);
        check_utf8(r);
        out += r;
    });
}

std::string PyRegex::sub(std::string_view repl, std::string_view text, std::size_t count) const {
    return subn(repl, text, count).first;
}

std::string PyRegex::sub(const std::function<std::string(const PyMatch&)>& repl, std::string_view text,
                         std::size_t count) const {
    return subn(repl, text, count).first;
}

std::vector<std::optional<std::string>> PyRegex::split(std::string_view text, std::size_t maxsplit) const {
    std::vector<std::optional<std::string>> out;
    std::size_t last = 0;
    each_match(text, maxsplit, [&](const PyMatch& m) {
        out.emplace_back(std::string(text.substr(last, m.byte_start(0) - last)));
        for (std::size_t i = 1; i <= _re->groups; ++i) {
            auto g = m.group(i);
            out.push_back(g ? std::optional<std::string>(std::string(*g)) : std::nullopt);
        }
        last = m.byte_end(0);
        return true;
    });
    out.emplace_back(std::string(text.substr(last)));
    return out;
}

std::string py_re_escape(std::string_view text) {
    check_utf8(text);
    static constexpr std::string_view SPECIAL = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        if (SPECIAL.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace velquor
