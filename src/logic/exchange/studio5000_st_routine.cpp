// One ST routine converted for Studio 5000: declarations and bindings sorted into alias and local
// tags, the rewriting passes run in their fixed order, illegal names renamed, CASE dispatches
// over array-element aliases collapsed, and confirmed bindings replaced by their tags.
#include <algorithm>

#include "logic/exchange/studio5000_export.h"

#include "core/py_text.h"
#include "logic/st/st_parse_error.h"
#include "logic/st/st_parser.h"
#include "logic/st/st_runtime.h"
#include "logic/exchange/studio5000_st_support.h"
#include "logic/exchange/studio5000_st_warnings.h"

namespace velquor::studio5000 {

using st_detail::PASS_LIMITS;
using st_warnings::fill_warning;

const PyRegex& _TIME_LITERAL_RE() {
    static const PyRegex re(R"(T#(\d+)MS)", 0, PASS_LIMITS);
    return re;
}

// ---- Indirect array dispatch -------------------------------------------------------------------

const PyRegex& _CASE_HEADER_RE() {
    static const PyRegex re(R"(^(?P<indent>[ \t]*)CASE[ \t]+(?P<sel>[A-Za-z_][A-Za-z0-9_]*)[ \t]+OF[ \t]*$)", 0,
                            PASS_LIMITS);
    return re;
}
const PyRegex& _CASE_BRANCH_LABEL_RE() {
    static const PyRegex re(R"(^[ \t]*(?P<n>\d+):[ \t]*(?P<rest>.*)$)", 0, PASS_LIMITS);
    return re;
}
const PyRegex& _CASE_END_RE() {
    static const PyRegex re(R"(^[ \t]*END_CASE;[ \t]*$)", 0, PASS_LIMITS);
    return re;
}
const PyRegex& _ARRAY_ALIAS_TARGET_RE() {
    static const PyRegex re(R"(^(?P<base>[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)?)\[(?P<idx>\d+)\]$)", 0,
                            PASS_LIMITS);
    return re;
}
const PyRegex& _SIMPLE_ASSIGN_STMT_RE() {
    static const PyRegex re(R"(^(?P<dest>[A-Za-z_][A-Za-z0-9_]*)\s*:=\s*(?P<rhs>.+);$)", 0, PASS_LIMITS);
    return re;
}
const PyRegex& _COP_CALL_STMT_RE() {
    static const PyRegex re(R"(^COP\((?P<src>[A-Za-z_][A-Za-z0-9_]*),(?P<dst>[A-Za-z_][A-Za-z0-9_]*),1\);$)", 0,
                            PASS_LIMITS);
    return re;
}

namespace {

bool is_blank(std::string_view line) { return py_strip(line).empty(); }

bool whole_word_in(std::string_view text, const std::string& name) {
    if (text.find(name) == std::string_view::npos) return false;
    return PyRegex("\\b" + py_re_escape(name) + "\\b", 0, PASS_LIMITS).search(text).has_value();
}

// The element count of an array base: "Group.Member" among the UDTs, a plain name among the
// flat tags; nullopt when the export declares no such array.
std::optional<std::int64_t> array_dimension(const std::string& base, const UdtMap& udts,
                                            const std::vector<FlatTag>& flat_tags) {
    const std::size_t dot = base.find('.');
    if (dot != std::string::npos) {
        const auto* members = udts.find(base.substr(0, dot));
        if (!members) return std::nullopt;
        const std::string member = base.substr(dot + 1);
        for (const UdtMember& m : *members)
            if (m.name == member) return m.dimension;
        return std::nullopt;
    }
    for (const FlatTag& t : flat_tags)
        if (t.name == base) return t.dimension;
    return std::nullopt;
}

struct Collapsed {
    std::vector<std::string> lines;
    std::vector<std::string> locals;
};

// The collapsed form of the block whose header is line i and whose END_CASE is line `end`.
std::optional<Collapsed> collapse_block(const std::vector<std::string>& lines, std::size_t i, std::size_t& end,
                                        const std::map<std::string, std::string, std::less<>>& alias_map,
                                        const UdtMap& udts, const std::vector<FlatTag>& flat_tags) {
    const auto header = _CASE_HEADER_RE().match(lines[i]);
    if (!header) return std::nullopt;
    std::map<std::uint64_t, std::string> branches;
    bool ok = true;
    std::size_t j = i + 1;
    while (j < lines.size() && !_CASE_END_RE().match(lines[j])) {
        if (is_blank(lines[j])) {
            ++j;
            continue;
        }
        const auto label = _CASE_BRANCH_LABEL_RE().match(lines[j]);
        if (!label) {
            ok = false;
            ++j;
            continue;
        }
        const auto n = decimal_digits_value(label->str("n"));
        std::string stmt(py_strip(label->str("rest")));
        if (stmt.empty()) {
            ++j;
            if (j < lines.size() && !_CASE_END_RE().match(lines[j])) {
                stmt = std::string(py_strip(lines[j]));
            } else {
                ok = false;
                continue;
            }
        }
        if (!n || branches.contains(*n)) ok = false;
        if (n) branches[*n] = stmt;
        ++j;
    }
    if (j == lines.size() || !ok || branches.empty()) return std::nullopt;
    end = j;
    const std::size_t count = branches.size();
    std::uint64_t expected = 0;
    for (const auto& [label, stmt] : branches)
        if (label != expected++) return std::nullopt;

    std::string base_name, direction, rhs_common;
    Collapsed out;
    for (const auto& [label, stmt] : branches) {
        std::string local, rhs, form;
        if (const auto a = _SIMPLE_ASSIGN_STMT_RE().match(stmt)) {
            local = a->str("dest");
            rhs = a->str("rhs");
            form = "assign";
        } else if (const auto c = _COP_CALL_STMT_RE().match(stmt)) {
            local = c->str("dst");
            rhs = c->str("src");
            form = "cop";
        } else {
            return std::nullopt;
        }
        const auto it = alias_map.find(local);
        const std::string target = it == alias_map.end() ? std::string() : it->second;
        const auto t = _ARRAY_ALIAS_TARGET_RE().match(target);
        if (!t || decimal_digits_value(t->str("idx")) != label) return std::nullopt;
        if (label == 0) {
            base_name = t->str("base");
            direction = form;
            rhs_common = rhs;
        } else if (t->str("base") != base_name || form != direction || rhs != rhs_common) {
            return std::nullopt;
        }
        out.locals.push_back(local);
    }
    const auto dim = array_dimension(base_name, udts, flat_tags);
    if (!dim || *dim < 0 || static_cast<std::uint64_t>(*dim) != count) return std::nullopt;

    const std::string indent = header->str("indent");
    const std::string sel = header->str("sel");
    const std::string element = base_name + "[" + sel + "]";
    const std::string stmt =
        direction == "assign" ? element + " := " + rhs_common + ";" : "COP(" + rhs_common + "," + element + ",1);";
    // The CASE did nothing for a selector outside the array; an index out of range would fault
    // the controller.
    out.lines = {indent + "IF (" + sel + " >= 0) AND (" + sel + " <= " + std::to_string(count - 1) + ") THEN",
                 indent + "    " + stmt, indent + "END_IF;"};
    return out;
}

std::pair<std::string, NameSet> collapse_indirect_array_dispatch(std::string_view body, const NamePairs& alias_tags,
                                                                 const UdtMap& udts,
                                                                 const std::vector<FlatTag>& flat_tags,
                                                                 std::string_view routine_name,
                                                                 std::vector<std::string>& warnings) {
    std::map<std::string, std::string, std::less<>> alias_map;
    for (const auto& [local, target] : alias_tags) alias_map[local] = target;
    const std::vector<std::string> lines = st_detail::split_lines(body);
    std::vector<std::string> out;
    NameSet absorbed;
    std::size_t collapsed = 0;
    std::size_t i = 0;
    while (i < lines.size()) {
        std::size_t end = 0;
        const bool header = lines[i].find("CASE") != std::string::npos;
        const auto block = header ? collapse_block(lines, i, end, alias_map, udts, flat_tags) : std::nullopt;
        if (!block) {
            out.push_back(lines[i++]);
            continue;
        }
        out.insert(out.end(), block->lines.begin(), block->lines.end());
        absorbed.insert(block->locals.begin(), block->locals.end());
        ++collapsed;
        i = end + 1;
    }
    std::string new_body = st_detail::join_lf(out);
    NameSet still_needed;
    for (const std::string& name : absorbed)
        if (whole_word_in(new_body, name)) still_needed.insert(name);
    if (collapsed > 0)
        warnings.push_back(fill_warning(st_warnings::ARRAY_DISPATCH,
                                        {{"routine", routine_name},
                                         {"n", std::to_string(collapsed)},
                                         {"removed", std::to_string(absorbed.size() - still_needed.size())}}));
    NameSet keep = still_needed;
    for (const auto& [local, target] : alias_map)
        if (!absorbed.contains(local)) keep.insert(local);
    return {std::move(new_body), std::move(keep)};
}

}  // namespace

std::pair<std::string, NameSet> _collapse_indirect_array_dispatch(std::string_view body, const NamePairs& alias_tags,
                                                                  const UdtMap& udts,
                                                                  const std::vector<FlatTag>& flat_tags,
                                                                  std::string_view routine_name,
                                                                  std::vector<std::string>& warnings) {
    // Should the pass give up, every alias stays needed.
    NameSet keep;
    for (const auto& [local, target] : alias_tags) keep.insert(local);
    std::string out = st_detail::guarded_pass(
        body, routine_name, warnings,
        [&] {
            auto r = collapse_indirect_array_dispatch(body, alias_tags, udts, flat_tags, routine_name, warnings);
            keep = std::move(r.second);
            return std::move(r.first);
        },
        keep);
    return {std::move(out), std::move(keep)};
}

// ---- The conversion ------------------------------------------------------------------------------

namespace {

std::string text_member(const Json& map, const char* key) {
    const Json& v = json_member(map, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Every whole-word occurrence of `from` replaced by `to`, inserted literally.
std::string replace_word(const std::string& body, const std::string& from, const std::string& to) {
    if (body.find(from) == std::string::npos) return body;
    const PyRegex re("\\b" + py_re_escape(from) + "\\b", 0, PASS_LIMITS);
    return re.sub([&to](const PyMatch&) { return to; }, body);
}

template <class V>
void move_key(OrderedMap<V>& map, const std::string& from, const std::string& to) {
    V* v = map.find(from);
    if (!v) return;
    V value = std::move(*v);
    map.erase(from);
    map[to] = std::move(value);
}

void rename_in(NameSet& set, const std::string& from, const std::string& to) {
    if (set.erase(from)) set.insert(to);
}


}  // namespace

namespace {

StRoutineResult convert_routine(const Json& routine, std::string_view prefix, std::int64_t scan_ms,
                                const std::optional<UdtMap>& udts, const std::vector<FlatTag>& flat_tags,
                                const Json& function_blocks) {
    // 1. What the routine record holds.
    StRoutineResult r;
    r.name = text_member(routine, "name");
    const std::string source = text_member(routine, "source");
    const Json& bindings = json_member(routine, "var_bindings");
    std::vector<std::string>& warnings = r.warnings;
    const std::string& name = r.name;

    // 2, 3. Bindings and the targets the export confirms.
    NameSet bound_names;
    if (bindings.is_object()) {
        for (const auto& [local, real] : bindings.items()) {
            r.alias_tags.emplace_back(local, strip_prefix(real.is_string() ? real.get<std::string>() : "", prefix));
            bound_names.insert(local);
        }
    }
    NameSet resolvable_locals;
    if (udts)
        for (const auto& [local, target] : r.alias_tags)
            if (_alias_target_exists(target, *udts, flat_tags)) resolvable_locals.insert(local);

    // 4. The parser only says whether the routine is valid (and, in step 8, what its declarations
    // initialise); a rejected routine is converted all the same.
    std::optional<logic::RoutineAst> parsed;
    logic::install_initializer_check();
    try {
        parsed = logic::parse_routine(source);
    } catch (const std::exception& e) {
        warnings.push_back(fill_warning(st_warnings::PARSE_REJECTED, {{"routine", name}, {"error", e.what()}}));
    }

    // 5, 6, 7. Declarations, name sets and local tags.
    StrippedSource stripped = _strip_var_blocks(source);
    std::string body = std::move(stripped.body);
    NameSet string_names, bool_names, seen_local, timer_names;
    for (const auto& [decl, type] : stripped.decls) {
        if (type == "STRING") string_names.insert(decl);
        if (type == "BOOL") bool_names.insert(decl);
        if (bound_names.contains(decl)) r.alias_declared_types[decl] = type;
    }
    // A timer with a call the timer pass cannot rewrite stays a TON as a whole, so every call in
    // the file names a declared tag.
    NameSet declared_timers;
    for (const auto& [decl, type] : stripped.decls)
        if (type == "TON" && !bound_names.contains(decl)) declared_timers.insert(decl);
    const NameSet kept_timers = _timers_with_unrewritten_calls(body, declared_timers);
    if (!kept_timers.empty()) {
        std::string names;
        for (const std::string& t : kept_timers) names += (names.empty() ? "" : ", ") + t;
        warnings.push_back(fill_warning(st_warnings::TIMERS_KEPT, {{"routine", name}, {"names", names}}));
    }
    for (const auto& [decl, type] : stripped.decls) {
        if (bound_names.contains(decl) || seen_local.contains(decl)) continue;
        seen_local.insert(decl);
        if (type == "TON" && !kept_timers.contains(decl)) {
            timer_names.insert(decl);
            r.local_tags.emplace_back(decl + "ACC", "DINT");
        } else {
            r.local_tags.emplace_back(decl, type);
        }
    }

    // 8. Declaration initial values of local tags.
    OrderedMap<std::string> decl_string_initials;
    const OrderedMap<DeclaredValue> initials = parsed ? declared_initial_values(*parsed) : OrderedMap<DeclaredValue>{};
    for (const auto& [decl, value] : initials) {
        if (!seen_local.contains(decl)) continue;
        if (value.type == "STRING") {
            decl_string_initials[decl] = value.value.is_string() ? value.value.get<std::string>() : std::string();
        } else if (_SCALAR_INITIAL_RADIX().contains(value.type)) {
            r.scalar_initial_values[decl] = value;
        } else {
            warnings.push_back(
                fill_warning(st_warnings::INITIAL_NOT_EXPORTED, {{"routine", name}, {"name", decl}, {"type", value.type}}));
        }
    }

    // 9. Timers; a timer with a preset of 0 also needs its done tag, declared beside its accumulator.
    if (!timer_names.empty()) {
        std::vector<std::string> done_tags;
        body = _rockwellize_timers(body, timer_names, scan_ms, name, warnings, &done_tags);
        for (const std::string& dn : done_tags) {
            const std::string acc = dn.substr(0, dn.size() - 2) + "ACC";
            auto at = std::find_if(r.local_tags.begin(), r.local_tags.end(), [&](const auto& p) { return p.first == acc; });
            r.local_tags.insert(at == r.local_tags.end() ? at : at + 1, {dn, "BOOL"});
        }
    }

    // 10. Function-block calls.
    NameSet fb_type_names;
    if (function_blocks.is_array())
        for (const Json& fb : function_blocks) fb_type_names.insert(text_member(fb, "name"));
    std::map<std::string, std::string, std::less<>> fb_instances;
    for (const auto& [decl, type] : stripped.decls)
        if (fb_type_names.contains(type)) fb_instances[decl] = type;
    const Json no_blocks = Json::array();
    if (!fb_instances.empty())
        body = _rockwellize_fb_calls(body, fb_instances, function_blocks.is_array() ? function_blocks : no_blocks, name,
                                     warnings);

    // 11, 12. Literal conditions and identities.
    body = _simplify_literal_bool_ifs(body, name, warnings);
    body = _simplify_bool_identities(body, name, warnings);

    // 13. TIME literals the timer pass left behind.
    body = st_detail::guarded_pass(body, name, warnings, [&] {
        const auto [out, count] = _TIME_LITERAL_RE().subn([](const PyMatch& m) { return m.str(1); }, body);
        if (count > 0)
            warnings.push_back(fill_warning(st_warnings::TIME_LITERALS, {{"routine", name}, {"n", std::to_string(count)}}));
        return out;
    });

    // 14, 15, 16. String functions, SCALE and literal operands.
    body = _rockwellize_string_funcs(body, name, warnings);
    NameSet taken_so_far;
    for (const auto& [local, target] : r.alias_tags) taken_so_far.insert(local);
    for (const auto& [tag, type] : r.local_tags) taken_so_far.insert(tag);
    auto [scaled, scale_tags] = _rockwellize_scale(body, name, taken_so_far, warnings);
    body = std::move(scaled);
    r.local_tags.insert(r.local_tags.end(), scale_tags.begin(), scale_tags.end());
    for (const auto& [tag, type] : scale_tags) taken_so_far.insert(tag);
    StringLiteralTags literals;
    body = _hoist_string_literal_args(body, name, taken_so_far, warnings, literals);
    r.local_tags.insert(r.local_tags.end(), literals.new_tags.begin(), literals.new_tags.end());
    const std::size_t hoisted_tags = literals.new_tags.size();

    // 17. Prefixed tag names written straight into the source.
    if (!prefix.empty()) {
        body = st_detail::guarded_pass(body, name, warnings, [&] {
            const PyRegex re("\\b" + py_re_escape(prefix) + R"(:([A-Za-z_][A-Za-z0-9_.\[\]]*))", 0, PASS_LIMITS);
            const auto [out, count] = re.subn([](const PyMatch& m) { return m.str(1); }, body);
            if (count > 0)
                warnings.push_back(fill_warning(st_warnings::PREFIX_REFERENCES,
                                                {{"routine", name}, {"n", std::to_string(count)}, {"prefix", prefix}}));
            return out;
        });
    }

    // 18. Routine calls.
    body = st_detail::guarded_pass(
        body, name, warnings,
        [&] {
            return _CALL_RE().sub(
                [&](const PyMatch& m) {
                    r.called_routines.push_back(m.str(1));
                    return "JSR(" + m.str(1) + ",0);";
                },
                body);
        },
        r.called_routines);

    // 19, 20, 21. Names Studio 5000 would refuse, renamed everywhere they are kept.
    NameSet taken;
    for (const auto& [local, target] : r.alias_tags) taken.insert(local);
    for (const auto& [tag, type] : r.local_tags) taken.insert(tag);
    const auto rename = [&](const std::string& old_name) {
        const std::string new_name = _make_studio_safe_name(old_name, taken);
        warnings.push_back(fill_warning(st_warnings::RENAMED_LOCAL, {{"routine", name}, {"old", old_name}, {"new", new_name}}));
        body = st_detail::guarded_pass(body, name, warnings, [&] { return replace_word(body, old_name, new_name); });
        taken.insert(new_name);
        return new_name;
    };
    for (auto& [local, target] : r.alias_tags) {
        if (resolvable_locals.contains(local) || !_needs_studio_rename(local)) continue;
        const std::string old_name = local;
        local = rename(old_name);
        rename_in(string_names, old_name, local);
        rename_in(bool_names, old_name, local);
        move_key(r.alias_declared_types, old_name, local);
    }
    for (auto& [tag, type] : r.local_tags) {
        if (!_needs_studio_rename(tag)) continue;
        const std::string old_name = tag;
        tag = rename(old_name);
        move_key(r.scalar_initial_values, old_name, tag);
        move_key(decl_string_initials, old_name, tag);
        move_key(literals.initial_values, old_name, tag);
        rename_in(string_names, old_name, tag);
        rename_in(bool_names, old_name, tag);
    }

    // 22, 23, 24. BOOL comparisons, literal assignments and copies, the STRING initial texts.
    body = _simplify_bool_literal_comparisons(body, bool_names, name, warnings);
    body = _rockwellize_string_literals(body, string_names, name, warnings, taken, literals);
    r.local_tags.insert(r.local_tags.end(), literals.new_tags.begin() + static_cast<std::ptrdiff_t>(hoisted_tags),
                        literals.new_tags.end());
    for (const auto& [tag, text] : literals.initial_values) r.string_initial_values[tag] = text;
    for (const auto& [tag, text] : decl_string_initials) r.string_initial_values[tag] = text;

    // 25. CASE dispatches over array-element aliases.
    if (udts) {
        auto [collapsed, still_needed] = _collapse_indirect_array_dispatch(body, r.alias_tags, *udts, flat_tags, name, warnings);
        body = std::move(collapsed);
        std::erase_if(r.alias_tags, [&](const auto& p) { return !still_needed.contains(p.first); });
    }

    // 26. Confirmed bindings name their tags directly (not after a ".": a member is no local).
    if (udts && !r.alias_tags.empty()) {
        std::map<std::string, std::string, std::less<>> subst;
        std::string alternatives;
        for (const auto& [local, target] : r.alias_tags) {
            if (!_alias_target_exists(target, *udts, flat_tags)) continue;
            if (!alternatives.empty()) alternatives += '|';
            alternatives += py_re_escape(local);
            subst.emplace(local, target);
        }
        if (!subst.empty()) {
            body = st_detail::guarded_pass(body, name, warnings, [&] {
                const PyRegex combined("(?<!\\.)\\b(" + alternatives + ")\\b", 0, PASS_LIMITS);
                return combined.sub([&](const PyMatch& m) { return subst.find(m.str(1))->second; }, body);
            });
            std::erase_if(r.alias_tags, [&](const auto& p) { return subst.contains(p.first); });
            for (const auto& [local, target] : subst) r.alias_declared_types.erase(local);
        }
    }

    // 27.
    r.body = std::move(body);
    return r;
}

}  // namespace

StRoutineResult build_st_routine(const Json& routine, std::string_view prefix, std::int64_t scan_ms,
                                 const std::optional<UdtMap>& udts, const std::vector<FlatTag>& flat_tags,
                                 const Json& function_blocks) {
    try {
        return convert_routine(routine, prefix, scan_ms, udts, flat_tags, function_blocks);
    } catch (const std::exception& e) {
        // Text no step can read (bytes that are no UTF-8 in a name): the routine goes out as
        // written, and the user is told.
        StRoutineResult r;
        r.name = text_member(routine, "name");
        r.body = text_member(routine, "source");
        r.warnings.push_back(fill_warning(st_warnings::NOT_CONVERTED, {{"routine", r.name}, {"error", e.what()}}));
        return r;
    }
}

}  // namespace velquor::studio5000
