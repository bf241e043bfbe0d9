// The generated routines' declarations read back from their text, and the in-out declaration of
// every variable that one routine reads and another writes.
#include "builder/brief/builder_scope.h"

#include <algorithm>
#include <set>

#include "core/py_text.h"
#include "core/tag_value.h"
#include <map>
#include "logic/st/st_parser.h"

namespace velquor::brief {

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

// The block a header line opens ("VAR_INPUT" and the like, a comment after it allowed), or "".
std::string_view block_opened(std::string_view line) {
    const std::string_view t = py_strip(line);
    for (const std::string_view b : {"VAR_INPUT", "VAR_OUTPUT", "VAR_IN_OUT", "VAR"})
        if (t.substr(0, b.size()) == b && (t.size() == b.size() || t[b.size()] == ' ' || t[b.size()] == '\t' ||
                                           t[b.size()] == '/' || t[b.size()] == '('))
            return b;
    return {};
}

bool closes_block(std::string_view line) {
    const std::string_view t = py_strip(line);
    return t.substr(0, 7) == "END_VAR" && (t.size() == 7 || t[7] == ';' || t[7] == ' ' || t[7] == '/');
}

// The number of lines the variable blocks take at the top of a routine (comments and blank lines
// before and between them included): its statements begin after them.
std::size_t header_lines(const std::vector<std::string_view>& lines) {
    std::size_t end = 0;
    bool in_block = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view t = py_strip(lines[i]);
        if (in_block) {
            if (closes_block(lines[i])) {
                in_block = false;
                end = i + 1;
            }
            continue;
        }
        if (!block_opened(lines[i]).empty()) {
            in_block = true;
            continue;
        }
        if (t.empty() || t.substr(0, 2) == "//") continue;
        break;
    }
    return end;
}

bool declares(std::string_view line, const std::string& name) {
    const std::string_view t = py_strip(line);
    if (t.substr(0, name.size()) != name) return false;
    const std::string_view rest = py_strip(t.substr(name.size()));
    return !rest.empty() && rest.front() == ':';
}

// The source with the given VAR_INPUT declaration lines (1-based) moved into VAR_IN_OUT: into the
// routine's first VAR_IN_OUT block, or a new one after its VAR_INPUT and VAR_OUTPUT blocks. A
// VAR_INPUT block left empty goes.
std::string moved_to_in_out(const std::string& source, const std::set<int>& moved) {
    const std::vector<std::string_view> lines = lines_of(source);
    const std::size_t head = header_lines(lines);
    std::vector<std::string> kept, taken;
    std::string_view block;
    std::size_t block_start = 0;
    bool block_kept_any = false;
    std::ptrdiff_t in_out_end = -1, after_io = -1;  // in `kept`: where to insert
    for (std::size_t i = 0; i < head; ++i) {
        const std::string_view line = lines[i];
        if (block.empty()) {
            block = block_opened(line);
            if (!block.empty()) {
                block_start = kept.size();
                block_kept_any = false;
            }
            kept.emplace_back(line);
            continue;
        }
        if (closes_block(line)) {
            if (block == "VAR_INPUT" && !block_kept_any) {
                kept.resize(block_start);  // its opening line (and nothing else) goes
            } else {
                if (block == "VAR_IN_OUT" && in_out_end < 0) in_out_end = static_cast<std::ptrdiff_t>(kept.size());
                kept.emplace_back(line);
                if (block == "VAR_INPUT" || block == "VAR_OUTPUT") after_io = static_cast<std::ptrdiff_t>(kept.size());
            }
            block = {};
            continue;
        }
        if (block == "VAR_INPUT" && moved.count(static_cast<int>(i + 1))) {
            taken.emplace_back(line);
            continue;
        }
        if (!py_strip(line).empty()) block_kept_any = true;
        kept.emplace_back(line);
    }
    const auto clamp = [&](std::ptrdiff_t at) { return std::min(std::max<std::ptrdiff_t>(at, 0), static_cast<std::ptrdiff_t>(kept.size())); };
    if (in_out_end >= 0) {
        kept.insert(kept.begin() + clamp(in_out_end), taken.begin(), taken.end());
    } else {
        std::vector<std::string> block_lines{"VAR_IN_OUT"};
        block_lines.insert(block_lines.end(), taken.begin(), taken.end());
        block_lines.emplace_back("END_VAR");
        kept.insert(kept.begin() + clamp(after_io), block_lines.begin(), block_lines.end());
    }
    std::string out;
    for (const std::string& l : kept) out += l + "\n";
    for (std::size_t i = head; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || source.ends_with('\n')) out += '\n';
    }
    return out;
}

}  // namespace

std::vector<Declared> declared_in(const std::string& source) {
    const std::vector<std::string_view> lines = lines_of(source);
    const std::size_t head = header_lines(lines);
    std::string header;
    for (std::size_t i = 0; i < head; ++i) {
        header += lines[i];
        header += '\n';
    }
    std::vector<Declared> out;
    logic::RoutineAst ast;
    try {
        ast = logic::parse_routine_tree(header);
    } catch (const logic::ParseError&) {
        return out;
    }
    using K = Declared::Kind;
    for (const auto& [decls, kind] : {std::pair{&ast.var_input, K::Input}, std::pair{&ast.var_output, K::Output},
                                      std::pair{&ast.var_inout, K::InOut}, std::pair{&ast.var_local, K::Local}})
        for (const logic::VarDecl& d : *decls) out.push_back(Declared{d.name, kind, d.line});
    return out;
}

std::vector<std::vector<Declared>> declared_in_each(const Json& routines) {
    std::vector<std::vector<Declared>> out;
    out.reserve(routines.size());
    for (const Json& r : routines) out.push_back(declared_in(r.value("source", std::string())));
    return out;
}

ReservedNames names_met(const Json& routines, const std::vector<std::vector<Declared>>& decls, const BriefNames& names) {
    // Lower-cased brief name -> the name itself and whether it is a group.
    std::map<std::string, std::pair<std::string, bool>> brief;
    for (const auto& [from, to] : names.flats) brief.emplace(lower_ascii(to), std::pair{to, false});
    for (const auto& [from, to] : names.groups)
        if (!names.extended.contains(to)) brief.emplace(lower_ascii(to), std::pair{to, true});
    ReservedNames met;
    if (brief.empty()) return met;
    for (std::size_t i = 0; i < decls.size() && i < routines.size(); ++i) {
        const Json& r = routines[i];
        const Json& bindings = json_member(r, "var_bindings");
        for (const Declared& d : decls[i]) {
            const auto it = brief.find(lower_ascii(d.name));
            if (it == brief.end()) continue;
            const auto& [own, group] = it->second;
            // Its own variable: declared under its very name and bound to it (a group's members
            // to the group's), nothing else.
            bool is_own = d.name == own && d.kind != Declared::Kind::Local && bindings.is_object();
            bool bound = false;
            if (is_own)
                for (const auto& [path, tag] : bindings.items()) {
                    const bool of_var = group ? path.rfind(d.name + ".", 0) == 0 || path.rfind(d.name + "[", 0) == 0
                                              : path == d.name;
                    if (!of_var) continue;
                    bound = true;
                    const std::string t = tag.is_string() ? tag.get<std::string>() : std::string();
                    if (group ? t.rfind(own + ".", 0) != 0 && t.rfind(own + "[", 0) != 0 : t != own) is_own = false;
                }
            if (is_own && bound) continue;
            met.emplace(lower_ascii(d.name), "a variable of the generated " + r.value("name", std::string()) + " routine");
        }
    }
    return met;
}

void in_out_where_written(Json& routines, const std::vector<std::vector<Declared>>& decls) {
    std::set<std::string> written;
    for (const std::vector<Declared>& ds : decls)
        for (const Declared& d : ds)
            if (d.kind == Declared::Kind::Output || d.kind == Declared::Kind::InOut) written.insert(d.name);
    for (std::size_t i = 0; i < decls.size() && i < routines.size(); ++i) {
        // A STARTUP or SHUTDOWN routine writes every output of its own in its one pass: one it
        // only reads stays an input there (they come last, after every cyclic routine).
        if (!routines[i].value("system_role", std::string()).empty()) continue;
        std::set<int> moved;
        const std::string& source = routines[i]["source"].get_ref<const std::string&>();
        const std::vector<std::string_view> lines = lines_of(source);
        for (const Declared& d : decls[i])
            if (d.kind == Declared::Kind::Input && written.count(d.name) && d.line >= 1 &&
                static_cast<std::size_t>(d.line) <= lines.size() && declares(lines[d.line - 1], d.name))
                moved.insert(d.line);
        if (!moved.empty()) routines[i]["source"] = moved_to_in_out(source, moved);
    }
}

}  // namespace velquor::brief
