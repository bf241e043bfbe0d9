#include "logic/st/st_editor_model.h"

#include <algorithm>
#include <array>

#include "core/tag_value.h"
#include "logic/st/st_editor_vocabulary.h"
#include "logic/st/st_parser.h"

namespace velquor::logic {

namespace {


const Json* first_named(const Json* list, std::string_view name) {
    if (!list || !list->is_array()) return nullptr;
    for (const Json& rec : *list)
        if (rec.is_object() && json_text(rec, "name") == name) return &rec;
    return nullptr;
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

std::string trim_text(std::string_view s) { return std::string(strip_ascii(s)); }

// ---- Completion and colouring ---------------------------------------------------------------------

std::vector<std::string> declared_var_names(std::string_view source) {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    for (std::string& name : scan_decl_names(source)) {
        if (is_decl_non_var(name)) continue;
        if (seen.insert(name).second) out.push_back(std::move(name));
    }
    return out;
}

std::vector<std::string> resolve_type_members(std::string_view type_name, const Json* udt_defs,
                                              const Json* function_blocks) {
    const auto& builtin = builtin_fb_members();
    if (auto it = builtin.find(std::string(type_name)); it != builtin.end()) return it->second;
    if (const Json* fb = first_named(function_blocks, type_name)) {
        try {
            const FunctionBlockAst ast = parse_function_block(json_text(*fb, "source"));
            std::vector<std::string> out;
            for (const auto& d : ast.var_output) out.push_back(d.name);
            for (const auto& d : ast.var_local) out.push_back(d.name);
            for (const auto& d : ast.var_input) out.push_back(d.name);
            return out;
        } catch (const ParseError&) {
            return {};
        }
    }
    if (const Json* udt = first_named(udt_defs, type_name)) {
        try {
            const UdtDecl decl = parse_udt(json_text(*udt, "source"));
            std::vector<std::string> out;
            for (const auto& m : decl.members) out.push_back(m.name);
            return out;
        } catch (const ParseError&) {
            return {};
        }
    }
    return {};
}

std::vector<std::string> declared_var_names_with_members(std::string_view source, const Json* udt_defs,
                                                         const Json* function_blocks) {
    std::vector<std::string> names = declared_var_names(source);
    std::map<std::string, std::vector<std::string>, std::less<>> members_of;  // one parse per type
    for (const DeclMatch& m : scan_decl_types(source)) {
        if (m.name.find('.') != std::string::npos || is_decl_non_var(m.name)) continue;
        auto it = members_of.find(m.type);
        if (it == members_of.end())
            it = members_of.emplace(m.type, resolve_type_members(m.type, udt_defs, function_blocks)).first;
        for (const std::string& member : it->second) names.push_back(m.name + "." + member);
    }
    return names;
}

std::set<std::string> fb_instance_names(std::string_view document, const Json* function_blocks) {
    return fb_instance_names(scan_decl_types(document), function_blocks);
}

std::set<std::string> fb_instance_names(const std::vector<DeclMatch>& decls, const Json* function_blocks) {
    std::set<std::string, std::less<>> project;
    if (function_blocks && function_blocks->is_array())
        for (const Json& fb : *function_blocks)
            if (fb.is_object() && fb.contains("name") && fb["name"].is_string())
                project.insert(fb["name"].get<std::string>());
    const auto& builtin = builtin_fb_members();
    std::set<std::string> out;
    for (const DeclMatch& m : decls) {
        if (m.name.find('.') != std::string::npos) continue;
        if (builtin.contains(m.type) || project.contains(m.type)) out.insert(m.name);
    }
    return out;
}

bool looks_like_new_tag_name(std::string_view word) {
    return !word.empty() && !non_tag_words().contains(upper_ascii(word));
}

// ---- Bindable leaves --------------------------------------------------------------------------------

namespace {

// Data types being expanded on the current path: a type that contains itself stops there
// instead of recursing without end.
void expand(const std::string& path, const TypeSpec& type, const UdtRegistry& udts, std::vector<BindableLeaf>& out,
            std::vector<std::string_view>& active) {
    if (const auto* s = std::get_if<ScalarType>(&type)) {
        out.push_back({path, s->name == "DT" ? std::string("DATE_TIME") : s->name});
    } else if (const auto* a = std::get_if<ArrayType>(&type)) {
        if (a->upper < a->lower) return;
        for (std::int64_t i = a->lower;; ++i) {  // stops at upper without stepping past it
            expand(path + "[" + std::to_string(i) + "]", *a->element_type, udts, out, active);
            if (i == a->upper) break;
        }
    } else if (const auto* n = std::get_if<NamedType>(&type)) {
        auto it = udts.find(n->name);
        if (it == udts.end()) return;
        if (std::find(active.begin(), active.end(), std::string_view(n->name)) != active.end()) return;
        active.push_back(it->first);
        for (const VarDecl& m : it->second.members) expand(path + "." + m.name, m.type_spec, udts, out, active);
        active.pop_back();
    }
}

}  // namespace

void expand_bindable(const std::string& path, const TypeSpec& type, const UdtRegistry& udts,
                     std::vector<BindableLeaf>& out) {
    std::vector<std::string_view> active;
    expand(path, type, udts, out, active);
}

std::vector<BindableLeaf> leaf_bindable_paths(const std::vector<VarDecl>& decls, const UdtRegistry& udts,
                                              const std::string& prefix) {
    std::vector<BindableLeaf> out;
    for (const VarDecl& d : decls) expand_bindable(prefix + d.name, d.type_spec, udts, out);
    return out;
}

std::vector<BindableLeaf> routine_bindable_rows(const RoutineAst& ast, const UdtRegistry& udts) {
    std::vector<BindableLeaf> rows;
    for (const auto* group : {&ast.var_input, &ast.var_output, &ast.var_inout})
        for (const VarDecl& d : *group) expand_bindable(d.name, d.type_spec, udts, rows);
    return rows;
}

// ---- Tag creation and the headless sync -------------------------------------------------------------

std::string device_tag_name(std::string_view device_name, std::string_view path) {
    if (device_name.empty()) return std::string(path);
    std::string out(device_name);
    out += ':';
    out += path;
    return out;
}

namespace {
bool has_value(const Json& v) { return !v.is_null() && !(v.is_string() && v.get<std::string>().empty()); }
}  // namespace

Json new_tag_entries(const std::vector<BindableLeaf>& leaves, const Json& device_id, std::string_view device_name) {
    Json entries = Json::array();
    for (const BindableLeaf& leaf : leaves) {
        Json e = Json::object();
        e["name"] = device_tag_name(device_name, leaf.path);
        e["data_type"] = leaf.type_label;
        if (has_value(device_id)) e["device_id"] = device_id;
        entries.push_back(std::move(e));
    }
    return entries;
}

namespace {

// Maps compared by content, key order ignored.
bool same_map(const Json& a, const Json& b) {
    if (!a.is_object() || !b.is_object()) return false;
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
        auto jt = b.find(it.key());
        if (jt == b.end() || *jt != it.value()) return false;
    }
    return true;
}

}  // namespace

SyncResult sync_routine_bindings(Json& routine, const std::string& source, const Json& var_bindings,
                                 const Json& udt_defs, const AddTagsFn& add_tags, const Json& device_id,
                                 std::string_view device_name) {
    const RoutineAst ast = parse_routine(source);  // a ParseError leaves everything untouched
    const std::vector<BindableLeaf> leaves = leaf_bindable_paths(ast.var_inout, parse_udt_registry(udt_defs));
    std::set<std::string, std::less<>> declared;
    for (const auto& l : leaves) declared.insert(l.path);

    Json existing = Json::object();
    if (auto it = routine.find("var_bindings"); it != routine.end() && it->is_object()) existing = *it;
    Json merged = var_bindings.is_object() ? var_bindings : Json::object();
    for (auto it = existing.begin(); it != existing.end(); ++it)
        if (!merged.contains(it.key()) && declared.contains(it.key())) merged[it.key()] = it.value();

    SyncResult result;
    if (add_tags) {
        std::vector<BindableLeaf> unbound;
        for (const auto& l : leaves) {
            auto it = merged.find(l.path);
            if (it == merged.end() || (it->is_string() && it->get<std::string>().empty()) || it->is_null())
                unbound.push_back(l);
        }
        if (!unbound.empty()) {
            const std::vector<std::string> added = add_tags(new_tag_entries(unbound, device_id, device_name));
            const std::set<std::string, std::less<>> made(added.begin(), added.end());
            for (const auto& l : unbound) {
                std::string name = device_tag_name(device_name, l.path);
                if (made.contains(name)) {
                    merged[l.path] = std::move(name);
                    ++result.filled;
                }
            }
        }
    }

    auto src = routine.find("source");
    const bool source_differs = src == routine.end() || !src->is_string() || src->get<std::string>() != source;
    auto vb = routine.find("var_bindings");
    const bool bindings_differ = vb == routine.end() || !same_map(*vb, merged);
    result.changed = source_differs || bindings_differ;
    if (result.changed) {
        routine["source"] = source;
        routine["var_bindings"] = std::move(merged);
    }
    return result;
}

// ---- Name matching ----------------------------------------------------------------------------------

std::string normalize_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

namespace {

constexpr int alphabet_index(char c) { return c >= 'a' && c <= 'z' ? c - 'a' : (c >= '0' && c <= '9' ? 26 + (c - '0') : -1); }

// The path's side of the gestalt measure, prepared once and matched against many tags: where each
// character occurs, without the characters too frequent to anchor a block in long paths.
class PreparedPath {
public:
    explicit PreparedPath(std::string_view b) : _b(b) {
        const std::size_t n = b.size();
        std::array<std::size_t, 36> counts{};
        for (char c : b)
            if (int k = alphabet_index(c); k >= 0) ++counts[static_cast<std::size_t>(k)];
        _counts = counts;
        for (std::size_t j = 0; j < n; ++j) {
            const int k = alphabet_index(b[j]);
            if (k >= 0) _b2j[static_cast<std::size_t>(k)].push_back(static_cast<int>(j));
        }
        if (n >= 200) {
            const std::size_t limit = n / 100 + 1;
            for (std::size_t k = 0; k < 36; ++k)
                if (_b2j[k].size() > limit) _b2j[k].clear();
        }
        _j2len.assign(n + 1, 0);
        _new_j2len.assign(n + 1, 0);
    }

    std::size_t size() const { return _b.size(); }
    const std::array<std::size_t, 36>& counts() const { return _counts; }

    double ratio(std::string_view a) {
        const std::size_t t = a.size() + _b.size();
        if (t == 0) return 1.0;
        return 2.0 * static_cast<double>(matches(a)) / static_cast<double>(t);
    }

private:
    struct Block {
        std::size_t i, j, k;
    };

    Block longest(std::string_view a, std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
        std::size_t besti = alo, bestj = blo, bestk = 0;
        // j2len[j + 1]: length of the match ending at a[i - 1], b[j]; reset only where written.
        std::vector<int> touched, new_touched;
        for (std::size_t i = alo; i < ahi; ++i) {
            const int ck = alphabet_index(a[i]);
            new_touched.clear();
            if (ck >= 0) {
                for (int jj : _b2j[static_cast<std::size_t>(ck)]) {
                    const auto j = static_cast<std::size_t>(jj);
                    if (j < blo) continue;
                    if (j >= bhi) break;
                    const int k = _j2len[j] + 1;  // _j2len[j] is the length ending at j - 1
                    _new_j2len[j + 1] = k;
                    new_touched.push_back(jj + 1);
                    if (static_cast<std::size_t>(k) > bestk) {
                        besti = i - static_cast<std::size_t>(k) + 1;
                        bestj = j - static_cast<std::size_t>(k) + 1;
                        bestk = static_cast<std::size_t>(k);
                    }
                }
            }
            for (int t : touched) _j2len[static_cast<std::size_t>(t)] = 0;
            for (int t : new_touched) {
                _j2len[static_cast<std::size_t>(t)] = _new_j2len[static_cast<std::size_t>(t)];
                _new_j2len[static_cast<std::size_t>(t)] = 0;
            }
            std::swap(touched, new_touched);
        }
        for (int t : touched) _j2len[static_cast<std::size_t>(t)] = 0;
        // A block may grow over characters that could not anchor one.
        while (besti > alo && bestj > blo && a[besti - 1] == _b[bestj - 1]) {
            --besti;
            --bestj;
            ++bestk;
        }
        while (besti + bestk < ahi && bestj + bestk < bhi && a[besti + bestk] == _b[bestj + bestk]) ++bestk;
        return {besti, bestj, bestk};
    }

    std::size_t matches(std::string_view a) {
        std::size_t total = 0;
        std::vector<std::array<std::size_t, 4>> queue{{0, a.size(), 0, _b.size()}};
        while (!queue.empty()) {
            const auto [alo, ahi, blo, bhi] = queue.back();
            queue.pop_back();
            const Block m = longest(a, alo, ahi, blo, bhi);
            if (m.k == 0) continue;
            total += m.k;
            if (alo < m.i && blo < m.j) queue.push_back({alo, m.i, blo, m.j});
            if (m.i + m.k < ahi && m.j + m.k < bhi) queue.push_back({m.i + m.k, ahi, m.j + m.k, bhi});
        }
        return total;
    }

    std::string_view _b;
    std::array<std::vector<int>, 36> _b2j;
    std::array<std::size_t, 36> _counts{};
    std::vector<int> _j2len, _new_j2len;
};

}  // namespace

double similarity_ratio(std::string_view tag, std::string_view path) {
    PreparedPath p(path);
    return p.ratio(tag);
}

FuzzyMatch best_fuzzy_match(std::string_view path, const std::vector<std::string>& tag_names,
                            const std::vector<std::string>* norm_tags) {
    std::vector<std::string> own;
    if (!norm_tags) {
        own.reserve(tag_names.size());
        for (const auto& t : tag_names) own.push_back(normalize_name(t));
        norm_tags = &own;
    }
    const std::string b = normalize_name(path);
    PreparedPath prepared(b);
    std::optional<std::size_t> best;
    double best_score = 0.0;
    const std::size_t n = std::min(tag_names.size(), norm_tags->size());
    for (std::size_t k = 0; k < n; ++k) {
        const std::string& a = (*norm_tags)[k];
        const std::size_t t = a.size() + b.size();
        if (t > 0) {
            const double length_bound = 2.0 * static_cast<double>(std::min(a.size(), b.size())) / static_cast<double>(t);
            if (length_bound < FUZZY_THRESHOLD || length_bound <= best_score) continue;
            std::array<std::size_t, 36> ca{};
            for (char c : a)
                if (int i = alphabet_index(c); i >= 0) ++ca[static_cast<std::size_t>(i)];
            std::size_t common = 0;
            for (std::size_t i = 0; i < 36; ++i) common += std::min(ca[i], prepared.counts()[i]);
            const double count_bound = 2.0 * static_cast<double>(common) / static_cast<double>(t);
            if (count_bound < FUZZY_THRESHOLD || count_bound <= best_score) continue;
        }
        const double score = prepared.ratio(a);
        if (score > best_score) {
            best_score = score;
            best = k;
        }
    }
    if (best && best_score >= FUZZY_THRESHOLD) return {tag_names[*best], best_score};
    return {};
}

std::vector<std::string> tag_names_of(const Json& tags) {
    std::vector<std::string> out;
    if (!tags.is_array()) return out;
    for (const Json& t : tags) {
        std::string name = t.is_object() ? json_text(t, "name") : std::string();
        if (!name.empty()) out.push_back(std::move(name));
    }
    return out;
}

bool has_tag_named(const Json& tags, std::string_view name) {
    if (!tags.is_array()) return false;
    for (const Json& t : tags)
        if (t.is_object() && t.contains("name") && t["name"].is_string() && t["name"].get<std::string>() == name)
            return true;
    return false;
}

AutoBindPlan plan_exact_binds(const std::vector<BindableLeaf>& rows, const std::vector<std::string>& row_tags,
                              const std::vector<std::string>& tag_names, const std::vector<std::string>& norm_tags) {
    std::map<std::string_view, const std::string*> exact;
    for (std::size_t k = 0; k < tag_names.size() && k < norm_tags.size(); ++k)
        exact.emplace(norm_tags[k], &tag_names[k]);  // first tag of each normalized form wins
    AutoBindPlan plan;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < row_tags.size() && !trim_text(row_tags[i]).empty()) continue;
        auto it = exact.find(normalize_name(rows[i].path));
        if (it != exact.end()) plan.exact.emplace_back(i, *it->second);
        else plan.unmatched.push_back(i);
    }
    return plan;
}

std::string tag_for_word(std::string_view word, const std::map<std::string, std::string, std::less<>>& bindings,
                         const Json& tags) {
    if (word.empty()) return {};
    if (auto it = bindings.find(word); it != bindings.end()) return it->second;
    if (const std::size_t dot = word.find('.'); dot != std::string_view::npos && dot + 1 < word.size()) {
        if (auto it = bindings.find(word.substr(0, dot)); it != bindings.end())
            return it->second + "." + std::string(word.substr(dot + 1));
    }
    if (has_tag_named(tags, word)) return std::string(word);
    return {};
}

std::string not_bindable_message(std::string_view path, const std::vector<BindableLeaf>& rows) {
    std::string list;
    for (const auto& r : rows) {
        if (!list.empty()) list += ", ";
        list += r.path;
    }
    return "'" + std::string(path) + "' is not a bindable variable in the current routine. Bindable variables: " +
           (rows.empty() ? std::string("(none)") : list);
}

}  // namespace velquor::logic
