// Writing ST routines into the workspace's copy: the name and house rules, the binding of the
// interface variables to tags, the CALL from Main and the whole-logic compile. A refusal at any
// step leaves the routine list (Main included) exactly as it was.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_arrays.h"
#include "builder/brief/core.h"
#include "logic/st/st_ast.h"
#include "logic/st/st_parser.h"

namespace velquor::ai_builder {

namespace {

const char* const OUTPUTS_MESSAGE =
    "Don't write OUTPUTS.* in ST: the Output_Program ladder owns them. Set SEQ_OUT.<output> for AUTO; "
    "MAN_CMD.<output> is the manual side.";

bool is_output_tag(std::string_view tag) { return tag.substr(0, 8) == "OUTPUTS."; }

// The variable a binding path starts from: "Ops[3].Name" -> "Ops", "STATUS.Ready" -> "STATUS".
std::string_view path_root(std::string_view path) { return path.substr(0, path.find_first_of(".[")); }

// Every variable a routine's statements store into, at any depth: assignment targets, FOR
// counters and called block instances (a block call writes the instance's outputs).
void collect_written(const std::vector<logic::Stmt>& body, std::set<std::string>& out) {
    for (const logic::Stmt& stmt : body) {
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, logic::Assign>) {
                    out.insert(s.target.name);
                } else if constexpr (std::is_same_v<T, logic::IfStmt>) {
                    for (const logic::ConditionBlock& b : s.branches) collect_written(b.body, out);
                    collect_written(s.else_body, out);
                } else if constexpr (std::is_same_v<T, logic::CaseStmt>) {
                    for (const logic::CaseBranch& b : s.branches) collect_written(b.body, out);
                    collect_written(s.else_body, out);
                } else if constexpr (std::is_same_v<T, logic::ForStmt>) {
                    out.insert(s.var_name);
                    collect_written(s.body, out);
                } else if constexpr (std::is_same_v<T, logic::WhileStmt> || std::is_same_v<T, logic::RepeatStmt>) {
                    collect_written(s.body, out);
                } else if constexpr (std::is_same_v<T, logic::FbCallStmt>) {
                    out.insert(s.instance_name);
                }
            },
            stmt);
    }
}

}  // namespace

std::vector<std::string> Workspace::_routine_names(const Json& project) noexcept {
    std::vector<std::string> names;
    try {
        const auto routines = project.find("logic_routines");
        if (!project.is_object() || routines == project.end() || !routines->is_array()) return names;
        for (const Json& r : *routines) {
            const auto name = r.is_object() ? r.find("name") : r.end();
            if (r.is_object() && name != r.end() && name->is_string()) names.push_back(name->get<std::string>());
        }
    } catch (...) {
        names.clear();
    }
    return names;
}

Json Workspace::write_routine(const Json& name_in, const Json& source_in, const Json& call_before_in,
                              const Json& bindings) {
    const std::string name = text_of(name_in, "name");
    // A source of null is no empty routine: the model left it out, and storing "" would empty a
    // routine that drives the plant.
    if (!source_in.is_string()) throw BadInputError(std::string("source must be text, not ") + source_in.type_name());
    const std::string source = text_of(source_in, "source");
    const std::string call_before = text_of(call_before_in, "call_before");
    if (!bindings.is_null() && !bindings.is_object())
        throw BadInputError("bindings must be a map from variable name to tag name or pattern");

    // 1., 2. Name and the routines the studio owns.
    if (!is_identifier(name)) throw ToolError("Routine name must be an identifier.");
    // Main calls the routine by name, and a keyword there is no name: the whole logic would stop
    // compiling for a reason the model could not see.
    if (std::all_of(name.begin(), name.end(), seqgen::is_ident_char) && !is_st_identifier(name))
        throw ToolError("Routine name " + name + " is an ST keyword (in any letter case), which Main cannot CALL; "
                        "pick another name (e.g. " + name + "_Logic).");
    if (name == "Main" ||
        std::find(PROTECTED_ROUTINES.begin(), PROTECTED_ROUTINES.end(), name) != PROTECTED_ROUTINES.end()) {
        throw ToolError(name +
                        " is generated/managed by the Dev Tool -- write your own routine instead (drive SEQ_OUT.* "
                        "for outputs in AUTO).");
    }

    // A sequence's routine is the sequence's: rewritten in place it would go with the sequence
    // when that is deleted, and the Sequence Designer would overwrite it.
    if (const Json* seqs = find(p, "sequences"); seqs && seqs->is_array()) {
        for (const Json& r : need(p, "logic_routines")) {
            if (text_of(need(r, "name"), "name") != name) continue;
            const Json& rid = need(r, "routine_id");
            for (const Json& s : *seqs) {
                const Json* linked = find(s, "linked_routine_id");
                if (!linked || linked->is_null() || *linked != rid) continue;
                const std::string owner = optional_text(s, "name");
                // Where the brief keeps the sequences in the Designer, deleting is no way out.
                throw ToolError(name + " is the routine of Sequence Designer sequence " + owner +
                                ": change it with set_sequence" +
                                (sequences_in_designer() ? std::string(".")
                                                         : ", or delete_sequence " + owner +
                                                               " first and then write your own routine."));
            }
        }
    }

    // 3. Parse.
    logic::RoutineAst ast;
    try {
        ast = logic::parse_routine(source);
    } catch (const logic::ParseError& e) {
        throw ToolError("ST syntax error at line " + std::to_string(e.line()) + ", column " +
                        std::to_string(e.column()) + ": " + e.message());
    }

    // 4. Direct output writes: the line-start rule on the text, and every store into the OUTPUTS
    // group wherever it stands in the statements (inside a one-line IF too).
    static const PyRegex OUTPUT_LINE(R"((?m)^\s*OUTPUTS\.\w+\s*:=)");
    std::set<std::string> written;
    collect_written(ast.body, written);
    if (OUTPUT_LINE.search(source) || written.count("OUTPUTS")) throw ToolError(OUTPUTS_MESSAGE);

    // Arrays of any block, locals included, within the size the worker and the engine can take.
    for (const auto* block : {&ast.var_input, &ast.var_output, &ast.var_inout, &ast.var_local})
        for (const logic::VarDecl& d : *block) refuse_large_array(d.name, d.type_spec);

    // 5. Gather. A new routine needs Main for its CALL: without one nothing is changed.
    const std::size_t main_index = _main();
    const GroupMap groups = _groups();
    const TagIndex tags = _tags();
    const Json& routines = need(p, "logic_routines");
    std::optional<std::size_t> existing;
    for (std::size_t i = 0; i < routines.size(); ++i) {
        if (text_of(need(routines[i], "name"), "name") == name) {
            existing = i;
            break;
        }
    }
    Json previous = Json::object();
    if (existing) {
        const Json* prev = find(routines[*existing], "var_bindings");
        if (prev && prev->is_object()) previous = *prev;
    }
    NameMap aliases;
    for (const auto& entry : _device_prefixes()) {
        aliases.set(entry.first + "_Connected", entry.first + ".Connected");
        aliases.set(entry.first + "_Reconnect", entry.first + ".Reconnect");
    }

    // 6. Bind: inputs, then outputs, then in-outs, each in declaration order.
    Json map = Json::object();
    std::vector<std::string> unbound;
    std::set<std::string> writes_back;  // VAR_OUTPUT and VAR_IN_OUT variables
    const auto given = [&](const std::string& var) -> const Json* {
        return bindings.is_object() ? find(bindings, var) : nullptr;
    };
    const auto bind_block = [&](const std::vector<logic::VarDecl>& block, bool output) {
        for (const logic::VarDecl& d : block) {
            const std::string& v = d.name;
            if (output) writes_back.insert(v);
            if (const auto* array = std::get_if<logic::ArrayType>(&d.type_spec)) {
                const Json* entry = given(v);
                const std::string pattern = entry ? text_of(*entry, "bindings." + v) : std::string();
                if (!pattern.empty()) {
                    const Json elements = _array_bindings(v, *array, pattern, groups);
                    for (const auto& pair : elements.items()) map[pair.key()] = pair.value();
                    continue;
                }
                const std::string element = v + "[";
                bool carried = false;
                for (const auto& pair : previous.items()) {
                    if (pair.key().compare(0, element.size(), element) != 0) continue;
                    map[pair.key()] = pair.value();
                    carried = true;
                }
                if (!carried) {
                    unbound.push_back(v + " (array: give bindings {'" + v +
                                      "': 'Group_*'} for an ARRAY OF <UDT> over numbered groups, or 'Group.Member_*' "
                                      "for an ARRAY OF <scalar>)");
                }
                continue;
            }
            if (const Json* entry = given(v)) {
                const std::string tag = text_of(*entry, "bindings." + v);
                if (!_tag_exists(tag)) throw ToolError("Binding " + v + " -> " + tag + ": no such tag.");
                map[v] = tag;
            } else if (const auto* members = groups.find(v)) {
                for (const auto& member : *members) map[v + "." + member.first] = v + "." + member.first;
            } else if (tags.contains(v) || v.compare(0, 1, "_") == 0) {
                map[v] = v;
            } else if (const std::string* alias = aliases.find(v)) {
                map[v] = *alias;
            } else if (const Json* prev = find(previous, v); prev && _tag_exists(text_of(*prev, "var_bindings"))) {
                map[v] = *prev;
            } else {
                unbound.push_back(v);
            }
        }
    };
    bind_block(ast.var_input, false);
    bind_block(ast.var_output, true);
    bind_block(ast.var_inout, true);

    // Outputs through bindings. The routines share one scope, where a path bound twice takes the
    // last tag and a variable is of the kind its first declaration gives it, so: no OUTPUTS.* tag
    // on a variable that is written back, nor on a path another routine binds to another tag, and
    // no store into a variable that any routine binds to one.
    std::set<std::string> output_roots;
    std::set<std::string> elsewhere;  // path + "\0" + tag of the other routines' bindings
    std::set<std::string> bound_elsewhere;
    for (std::size_t i = 0; i < routines.size(); ++i) {
        if (existing && i == *existing) continue;
        const Json* other = find(routines[i], "var_bindings");
        if (!other || !other->is_object()) continue;
        for (const auto& pair : other->items()) {
            if (!pair.value().is_string()) continue;
            const std::string& tag = pair.value().get_ref<const std::string&>();
            if (is_output_tag(tag)) output_roots.emplace(path_root(pair.key()));
            bound_elsewhere.insert(pair.key());
            elsewhere.insert(pair.key() + '\0' + tag);
        }
    }
    for (const auto& pair : map.items()) {
        if (!pair.value().is_string() || !is_output_tag(pair.value().get_ref<const std::string&>())) continue;
        const std::string root(path_root(pair.key()));
        if (writes_back.count(root)) throw ToolError(OUTPUTS_MESSAGE);
        if (bound_elsewhere.count(pair.key()) &&
            !elsewhere.count(pair.key() + '\0' + pair.value().get_ref<const std::string&>()))
            throw ToolError(OUTPUTS_MESSAGE);
        output_roots.insert(root);
    }
    for (const std::string& root : written)
        if (output_roots.count(root)) throw ToolError(OUTPUTS_MESSAGE);

    // 7. Unbound variables.
    if (!unbound.empty()) {
        throw ToolError("These VAR_INPUT/OUTPUT/IN_OUT variables match no tag or tag group: " + py_join(", ", unbound) +
                        ". Name them after a tag group (e.g. STATUS : STATUS_UDT), add the tags first (add_tags), pass "
                        "'bindings', or make them local VAR. Device status: <Device>_Connected binds to "
                        "<Device>.Connected automatically.");
    }

    // 8., 9. Store, place the CALL and compile; any failure puts the list back whole.
    const std::size_t binding_count = map.size();
    Json saved = routines;
    const std::size_t change_count = changes.size();
    try {
        Json& list = p["logic_routines"];
        if (existing) {
            Json& rec = list[*existing];
            rec["source"] = source;
            rec["var_bindings"] = std::move(map);
        } else {
            std::int64_t highest = 0;
            for (const Json& r : list) highest = std::max(highest, int_of(need(r, "routine_id"), "routine_id"));
            list.push_back(brief::routine(highest + 1, name, source, map));
            _add_call(name, call_before);
        }
        const std::vector<std::string> errors = compile_errors();
        if (!errors.empty()) {
            const std::vector<std::string> first(errors.begin(),
                                                 errors.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(8, errors.size())));
            throw ToolError("The logic does not compile with this routine (not saved): " + py_join(" | ", first));
        }
        // 10. Record. Replacing a routine the project came with (an importer's interlocks, say)
        // is called out on its own line for the user who saves the run.
        if (existing) {
            changes.push_back("updated routine " + name);
            if (std::find(_routines_at_start.begin(), _routines_at_start.end(), name) != _routines_at_start.end())
                changes.push_back("replaced pre-existing routine " + name);
        } else {
            changes.push_back("added routine " + name);
        }
    } catch (...) {
        p["logic_routines"] = std::move(saved);
        changes.resize(change_count);
        throw;
    }

    // 11.
    static const PyRegex CALLS(R"(CALL\s+(\w+))");
    const std::string main_source = optional_text(p["logic_routines"][main_index], "source");
    Json calls = Json::array();
    for (std::string& called : CALLS.findall(main_source)) calls.push_back(std::move(called));
    return Json{{"saved", name}, {"bindings", binding_count}, {"main_calls", std::move(calls)}};
}

}  // namespace velquor::ai_builder
