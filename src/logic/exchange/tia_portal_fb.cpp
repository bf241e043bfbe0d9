// The project's function blocks as SCL FUNCTION_BLOCKs: interface sections regenerated with SCL
// types, the body copied as written with "#" before the block's own variables.
#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "logic/st/st_parser.h"
#include "logic/exchange/studio5000_st_support.h"
#include "logic/exchange/tia_portal_export.h"

namespace velquor::tia_portal {
namespace {

std::string text_of(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key)) return {};
    const Json& v = record.at(key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// A block without VAR sections has its "FUNCTION_BLOCK <name>" header at the start of the body
// text; it must not be copied into the generated block's statements.
std::string_view without_header(std::string_view body) {
    std::size_t i = 0;
    while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
    constexpr std::string_view kw = "FUNCTION_BLOCK";
    if (body.size() - i <= kw.size() || upper_ascii(body.substr(i, kw.size())) != kw ||
        !std::isspace(static_cast<unsigned char>(body[i + kw.size()])))
        return body;
    i += kw.size();
    while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
    while (i < body.size() && studio5000::st_detail::is_name_char(body[i])) ++i;
    return body.substr(i);
}

}  // namespace

std::string _project_block_name(std::string_view name) {
    if (_is_valid_scl_identifier(name)) return _block_name(name);
    return _block_name(_make_scl_safe_name(name, {}));
}

SclBlockResult build_scl_function_block(const Json& fb_def, const NameSet& fb_type_names) {
    const std::string name = text_of(fb_def, "name");
    const std::string source = text_of(fb_def, "source");
    SclBlockResult result;
    std::vector<std::string>& warnings = result.warnings;

    logic::FunctionBlockAst fb;
    bool parsed = true;
    try {
        fb = logic::parse_function_block(source);
    } catch (const std::exception& e) {
        parsed = false;
        warnings.push_back("Function block '" + name + "': failed to parse (" + e.what() +
                           ") -- exported as an empty shell; fix the source in Velquor Studio and re-export.");
        fb = logic::FunctionBlockAst{name, {}, {}, {}, {}};
    }
    const auto initials = parsed ? studio5000::declared_initial_values(source, true)
                                 : studio5000::OrderedMap<studio5000::DeclaredValue>{};

    NameSet locals;
    for (const auto* list : {&fb.var_input, &fb.var_output, &fb.var_local})
        for (const logic::VarDecl& d : *list) locals.insert(d.name);
    const std::string raw_body = studio5000::_fb_body_text(source);
    const std::string body = _prefix_block_locals(parsed ? without_header(raw_body) : raw_body, locals);

    std::string block = _block_name(name);
    if (!_is_valid_scl_identifier(name)) {
        block = _project_block_name(name);
        warnings.push_back("Function block name '" + name + "' isn't a legal SCL identifier -- exported as block '" +
                           block + "' instead.");
    }
    result.name = block;

    const std::string context = "Function block " + py_repr_str(name);
    std::string text = "FUNCTION_BLOCK \"" + block + "\"\nVERSION : 0.1\n\n";
    DeclPairs decl_types;  // for the body passes: timers and operand types
    const auto section = [&](const char* kind, const std::vector<logic::VarDecl>& decls) {
        if (decls.empty()) return;
        text += kind;
        text += '\n';
        for (const logic::VarDecl& d : decls) {
            std::string type;
            // Another project block is declared by its block name and must stand before this one.
            const auto* named = std::get_if<logic::NamedType>(&d.type_spec);
            if (named && fb_type_names.contains(named->name)) {
                const std::string other = _project_block_name(named->name);
                type = "\"" + other + "\"";
                if (other != block) result.depends_on.push_back(other);
            } else {
                type = _scl_type_spec(&d.type_spec, warnings, context);
            }
            decl_types.emplace_back(d.name, type);
            if (const auto* init = initials.find(d.name))
                if (const auto literal = _scl_initial_text(init->type, init->value)) type += " := " + *literal;
            text += "   " + d.name + " : " + type + ";\n";
        }
        text += "END_VAR\n\n";
    };
    section("VAR_INPUT", fb.var_input);
    section("VAR_OUTPUT", fb.var_output);
    section("VAR", fb.var_local);

    // A body that did not parse keeps its text as written, for TIA Portal to point at.
    std::string final_body = body;
    if (parsed) {
        OperandTypes types;
        types.add_locals(decl_types);
        final_body = _run_body_passes(body, decl_types, types, context, warnings);
    }
    text += "BEGIN\n";
    text += strip_ascii(final_body);
    text += "\nEND_FUNCTION_BLOCK";
    result.text = std::move(text);
    return result;
}

}  // namespace velquor::tia_portal
