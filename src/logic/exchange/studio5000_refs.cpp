// Function-block instances a routine calls without declaring them, and whether alias targets
// resolve among the exported tags.
#include <type_traits>

#include "logic/exchange/studio5000_export.h"

#include "core/py_number.h"
#include "core/tag_value.h"
#include "logic/st/st_parser.h"

namespace velquor::studio5000 {

const PyRegex& _FB_CALL_FALLBACK_RE() {
    static const PyRegex re(R"(\b([A-Za-z_][A-Za-z0-9_]*)\s*\(\s*[A-Za-z_][A-Za-z0-9_]*\s*:=)");
    return re;
}

const PyRegex& _CALL_RE() {
    static const PyRegex re(R"(\bcall[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*;)", re_flags::IGNORECASE);
    return re;
}

const PyRegex& _ALIAS_TARGET_RE() {
    static const PyRegex re(R"(^([A-Za-z_][A-Za-z0-9_]*)(?:\.([A-Za-z_][A-Za-z0-9_]*))?(?:\[(\d+)\])?$)");
    return re;
}

const PyRegex& _LOCAL_IO_ALIAS_RE() {
    static const PyRegex re(R"(^Local:\d+:[IOC]\b)");
    return re;
}

void _walk_stmts_for_fb_calls(const std::vector<logic::Stmt>* stmts, std::vector<std::string>& out) {
    if (!stmts) return;
    for (const auto& stmt : *stmts) {
        std::visit(
            [&out](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, logic::FbCallStmt>) {
                    out.push_back(s.instance_name);
                } else if constexpr (std::is_same_v<T, logic::IfStmt> || std::is_same_v<T, logic::CaseStmt>) {
                    for (const auto& b : s.branches) _walk_stmts_for_fb_calls(&b.body, out);
                    _walk_stmts_for_fb_calls(&s.else_body, out);
                } else if constexpr (std::is_same_v<T, logic::ForStmt> || std::is_same_v<T, logic::WhileStmt> ||
                                     std::is_same_v<T, logic::RepeatStmt>) {
                    _walk_stmts_for_fb_calls(&s.body, out);
                }
            },
            stmt);
    }
}

std::vector<std::string> _fb_calls_via_regex(std::string_view routine_source) {
    return _FB_CALL_FALLBACK_RE().findall(routine_source);
}

std::vector<std::string> find_undeclared_fb_instances(std::string_view routine_source, const NameSet& declared_names) {
    std::vector<std::string> calls;
    try {
        const logic::RoutineAst ast = logic::parse_routine(routine_source);
        _walk_stmts_for_fb_calls(&ast.body, calls);
    } catch (const std::exception&) {
        calls = _fb_calls_via_regex(routine_source);
    }
    std::vector<std::string> out;
    NameSet kept;
    for (auto& name : calls)
        if (!declared_names.contains(name) && kept.insert(name).second) out.push_back(std::move(name));
    return out;
}

bool _alias_target_exists(std::string_view target, const UdtMap& udts, const std::vector<FlatTag>& flat_tags) {
    if (_LOCAL_IO_ALIAS_RE().match(target)) return true;
    const auto m = _ALIAS_TARGET_RE().match(target);
    // Python's $ also accepts one final line feed; a tag path never holds one.
    if (!m || target.ends_with('\n')) return false;
    const std::string name = lower_ascii(m->str(1));
    const auto member = m->group(2);
    if (!member) {
        for (const auto& flat : flat_tags)
            if (lower_ascii(flat.name) == name) return true;
        return false;
    }
    const std::vector<UdtMember>* members = nullptr;
    for (const auto& [udt, list] : udts)
        if (lower_ascii(udt) == name) {
            members = &list;
            break;
        }
    if (!members) return false;
    const std::string wanted = lower_ascii(*member);
    std::optional<std::int64_t> dimension;
    for (const auto& mem : *members)  // the later of two spellings wins, as in a table by name
        if (lower_ascii(mem.name) == wanted) dimension = mem.dimension;
    if (!dimension) return false;
    const auto index = m->group(3);
    if (!index) return true;
    try {
        return py_int(*index) < *dimension;
    } catch (const std::exception&) {
        return false;  // too large for any index
    }
}

}  // namespace velquor::studio5000
