// The project's ST routines as SCL FUNCTION_BLOCKs: one VAR section for every local, routine
// calls through static instances, tag bindings through the data block, the body passes.
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "logic/st/st_parser.h"
#include "logic/st/st_runtime.h"
#include "logic/exchange/tia_portal_export.h"

namespace velquor::tia_portal {
namespace {

const NameRenames& no_renames() {
    static const NameRenames none;
    return none;
}

std::string block_text(std::string_view block, const DeclPairs& decls, std::string_view body) {
    std::string text = "FUNCTION_BLOCK \"" + std::string(block) + "\"\nVERSION : 0.1\n\nVAR\n";
    for (const auto& [name, type] : decls) text += "   " + name + " : " + type + ";\n";
    text += "END_VAR\n\nBEGIN\n";
    try {
        text += py_strip(body);
    } catch (const Utf8Error&) {  // a source exported as written need not be text
        text += strip_ascii(body);
    }
    text += "\nEND_FUNCTION_BLOCK";
    return text;
}

class RoutineBuilder {
public:
    RoutineBuilder(const Json& routine, std::string_view prefix, const UdtMap& udts,
                   const std::vector<FlatTag>& flat_tags, const Json& function_blocks, const NameSet& exported_names,
                   std::string_view db_name, const NameRenames& renames, const BlockNames* block_names)
        : _name(json_text(routine, "name")),
          _source(json_text(routine, "source")),
          _bindings(json_member(routine, "var_bindings")),
          _prefix(prefix),
          _udts(udts),
          _flat_tags(flat_tags),
          _function_blocks(function_blocks),
          _exported_names(exported_names),
          _db_name(db_name),
          _renames(renames),
          _block_names(block_names),
          _subject("Routine '" + _name + "'") {}

    SclBlockResult build() {
        SclBlockResult r;
        try {
            convert(r);
        } catch (const std::exception& e) {
            // Text that the passes cannot read: the routine goes out as written, and the user is told.
            r = SclBlockResult{};
            _warnings.push_back(_subject + ": couldn't be converted for TIA Portal (" + std::string(e.what()) +
                                ") -- exported as written; fix it in Velquor Studio and re-export.");
            _internal_decls.clear();
            _body = _source;
        }
        r.warnings = std::move(_warnings);
        r.name = block_name(r.warnings);
        if (_internal_decls.empty()) _internal_decls.emplace_back("_Unused", "Bool");
        r.text = block_text(r.name, _internal_decls, _body);
        return r;
    }

private:
    // The block name, with a line for a routine name that is no legal identifier.
    std::string block_name(std::vector<std::string>& line) const {
        if (_is_valid_scl_identifier(_name)) return _block_name(_name);
        const std::string block = _project_block_name(_name);
        line.push_back("Routine name '" + _name + "' isn't a legal SCL identifier -- exported as block '" + block +
                       "' instead.");
        return block;
    }

    // The block exported for a call target: the same rule as the callee's own export.
    std::string target_block(const std::string& target) const {
        if (_block_names)
            if (const auto it = _block_names->find(target); it != _block_names->end()) return it->second;
        return _project_block_name(target);
    }

    bool exported(const std::string& target) const {
        return _exported_names.contains(target_block(target)) || _exported_names.contains(target);
    }

    // Everything but the block name and the text; the warnings stay in _warnings.
    void convert(SclBlockResult& r) {
        std::optional<logic::RoutineAst> parsed;
        logic::install_initializer_check();
        try {
            parsed = logic::parse_routine(_source);
        } catch (const std::exception& e) {
            _warnings.push_back(_subject + ": Velquor Studio's own ST parser rejects this source (" + std::string(e.what()) +
                                ") -- this line will also fail to compile in TIA Portal. Exported as-is; fix it in "
                                "Velquor Studio and re-export.");
        }

        studio5000::StrippedSource stripped = studio5000::_strip_var_blocks(_source);
        _body = std::move(stripped.body);
        _decls = std::move(stripped.decls);

        r.called_routines = studio5000::_CALL_RE().findall(_body);
        _body = studio5000::_CALL_RE().sub([this](const PyMatch& m) { return replace_call(m); }, _body);
        const std::set<std::string> targets(r.called_routines.begin(), r.called_routines.end());
        for (const std::string& target : targets)
            if (!exported(target))
                _warnings.push_back(_subject + ": 'call " + target +
                                    ";' targets a routine that is not among the exported blocks -- check whether "
                                    "it's disabled or was renamed in Velquor Studio. Left as a comment in the exported "
                                    "source; nothing calls it.");

        NameSet fb_type_names;
        if (_function_blocks.is_array())
            for (const Json& fb : _function_blocks) fb_type_names.insert(json_text(fb, "name"));
        declare_undeclared_instances();

        RewiredBindings rewired = _rewire_tag_bindings(_body, _bindings, _prefix, _udts, _flat_tags, _renames, _db_name,
                                                       _subject, _warnings);
        _body = std::move(rewired.body);

        const auto initials =
            parsed ? studio5000::declared_initial_values(*parsed) : studio5000::OrderedMap<studio5000::DeclaredValue>{};
        for (const auto& [local, type] : _decls) {
            if (rewired.resolved.contains(local)) continue;
            if (fb_type_names.contains(type)) _depends_on.insert(_project_block_name(type));
            std::string text = _scl_type(type, _warnings, _subject, &fb_type_names);
            if (const auto* init = initials.find(local); init && !_seen.contains(local)) {
                if (const auto literal = _scl_initial_text(init->type, init->value)) {
                    text += " := " + *literal;
                } else {
                    _warnings.push_back(_subject + ": initial value of '" + local +
                                        "' isn't exported -- set it in TIA Portal by hand.");
                }
            }
            add_internal(local, text);
        }
        for (const auto& [local, target] : rewired.orphaned) {
            std::string fallback = "DINT";
            for (const auto& [decl, type] : _decls)
                if (decl == local) {
                    fallback = type;
                    break;
                }
            add_internal(local, _scl_type(fallback, _warnings, _subject, &fb_type_names));
        }
        for (const auto& [instance, block] : _call_instances) add_internal(instance, "\"" + block + "\"");

        NameSet finals;
        for (const auto& [final_name, type] : _internal_decls) finals.insert(final_name);
        _body = _prefix_block_locals(_body, finals);

        OperandTypes types = std::move(rewired.types);
        types.add_locals(_internal_decls);
        _body = _run_body_passes(_body, _internal_decls, types, _subject, _warnings);
        r.depends_on.assign(_depends_on.begin(), _depends_on.end());
    }

    std::string replace_call(const PyMatch& m) {
        const std::string target = m.str(1);
        if (!exported(target)) return "// call " + target + "; -- NOT exported, see Velquor Studio export warnings";
        const std::string instance = target + "_Inst";
        const std::string block = target_block(target);
        _call_instances.emplace_back(instance, block);
        _depends_on.insert(block);
        return instance + "();";
    }

    // Instances the routine calls without declaring them: typed with the project's only function
    // block when their arguments fit it, else named in a warning and left undeclared.
    void declare_undeclared_instances() {
        if (!_function_blocks.is_array() || _function_blocks.empty()) return;
        NameSet declared;
        for (const auto& [name, type] : _decls) declared.insert(name);
        if (_bindings.is_object())
            for (const auto& [local, target] : _bindings.items()) declared.insert(local);
        const std::vector<std::string> instances = studio5000::find_undeclared_fb_instances(_source, declared);
        if (instances.empty()) return;

        const std::string sole = _function_blocks.size() == 1 ? json_text(_function_blocks[0], "name") : std::string();
        NameSet params;
        if (!sole.empty()) {
            try {
                const logic::FunctionBlockAst fb = logic::parse_function_block(json_text(_function_blocks[0], "source"));
                for (const auto* list : {&fb.var_input, &fb.var_output})
                    for (const logic::VarDecl& d : *list) params.insert(d.name);
            } catch (const std::exception&) {
                params.clear();
            }
        }
        static const PyRegex arg_re(R"(([A-Za-z_][A-Za-z0-9_]*)\s*:=)");
        for (const std::string& instance : instances) {
            if (sole.empty()) {
                _warnings.push_back(_subject + ": instance '" + instance +
                                    "' is called but never declared, and the project has " +
                                    std::to_string(_function_blocks.size()) +
                                    " function block definitions -- cannot infer its type. Declare it explicitly in "
                                    "Velquor Studio and re-export.");
                continue;
            }
            bool matches = true;
            if (!params.empty()) {
                const PyRegex call_re("\\b" + py_re_escape(instance) + R"(\s*\(([^)]*)\))");
                if (const auto call = call_re.search(_source)) {
                    const std::vector<std::string> args = arg_re.findall(call->str(1));
                    bool shared = false;
                    for (const std::string& a : args) shared = shared || params.contains(a);
                    matches = args.empty() || shared;
                }
            }
            if (matches) {
                _decls.emplace_back(instance, sole);
                _warnings.push_back(_subject + ": instance '" + instance +
                                    "' is called but never declared in the source -- auto-declared as a '" +
                                    _project_block_name(sole) + "' instance for export. Verify in Velquor Studio.");
            } else {
                _warnings.push_back(_subject + ": instance '" + instance +
                                    "' is called but never declared, and its call arguments don't match '" + sole +
                                    "' (the project's only function block) at all -- almost certainly a different, "
                                    "undeclared type (a built-in TIMER/COUNTER the original author forgot to "
                                    "declare?), not that one. NOT auto-declared -- declare '" +
                                    instance + "' explicitly in Velquor Studio with its real type and re-export.");
            }
        }
    }

    void add_internal(const std::string& local, const std::string& scl_type_text) {
        if (!_seen.insert(local).second) return;
        std::string final_name = local;
        if (!_is_valid_scl_identifier(local) || _is_scl_reserved(local)) {
            final_name = _make_scl_safe_name(local, _taken);
            _warnings.push_back(_subject + ": local name '" + local +
                                "' isn't a legal/available SCL identifier (reserved word or invalid character) -- "
                                "renamed to '" + final_name + "' throughout this routine.");
            _body = _replace_block_words(_body, {{local, final_name}});
        }
        _taken.insert(final_name);
        _internal_decls.emplace_back(std::move(final_name), scl_type_text);
    }

    const std::string _name;
    const std::string _source;
    const Json& _bindings;
    std::string_view _prefix;
    const UdtMap& _udts;
    const std::vector<FlatTag>& _flat_tags;
    const Json& _function_blocks;
    const NameSet& _exported_names;
    std::string_view _db_name;
    const NameRenames& _renames;
    const BlockNames* _block_names;
    const std::string _subject;

    std::vector<std::string> _warnings;
    std::string _body;
    std::vector<studio5000::Declaration> _decls;
    std::set<std::string> _depends_on;
    std::vector<std::pair<std::string, std::string>> _call_instances;
    NameSet _seen;
    NameSet _taken;
    DeclPairs _internal_decls;
};

}  // namespace

SclBlockResult build_scl_routine(const Json& routine, std::string_view prefix, const UdtMap& udts,
                                 const std::vector<FlatTag>& flat_tags, const Json& function_blocks,
                                 const NameSet& exported_names, std::string_view db_name,
                                 const NameRenames* renames, const BlockNames* block_names) {
    return RoutineBuilder(routine, prefix, udts, flat_tags, function_blocks, exported_names, db_name,
                          renames ? *renames : no_renames(), block_names)
        .build();
}

}  // namespace velquor::tia_portal
