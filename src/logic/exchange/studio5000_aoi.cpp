// Function blocks as add-on instruction definitions, and ST routines as Routine elements.
#include "logic/exchange/studio5000_export.h"

#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"
#include "logic/st/st_parser.h"

namespace velquor::studio5000 {

namespace {


// One Line element per line of `text` (str.splitlines breaks), at least one.
void append_st_lines(std::string& out, std::string_view text, std::vector<std::string>* warnings) {
    std::string decoded;  // the text with undecodable bytes replaced, when it has any
    std::vector<std::string_view> lines;
    try {
        lines = py_splitlines(text);
    } catch (const Utf8Error&) {
        decoded = utf8_decode_replacing(text);
        lines = py_splitlines(decoded);
    }
    if (lines.empty()) lines.emplace_back();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += "<Line";
        append_attr(out, "Number", std::to_string(i));
        out += '>';
        out += _cdata(lines[i], warnings);
        out += "</Line>";
    }
}

const std::string* radix_of(std::string_view data_type) {
    const auto it = _RADIX_MAP().find(upper_ascii(data_type));
    return it == _RADIX_MAP().end() ? nullptr : &it->second;
}

}  // namespace

std::string _fb_body_text(std::string_view source) {
    const std::size_t last_end_var = source.rfind("END_VAR");
    const std::size_t start = last_end_var == std::string_view::npos ? 0 : last_end_var + 7;
    const std::size_t stop_at = source.find("END_FUNCTION_BLOCK");
    const std::size_t stop = stop_at == std::string_view::npos ? source.size() : stop_at;
    if (stop <= start) return {};
    std::string_view body = source.substr(start, stop - start);
    while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
    while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    return std::string(body);
}

std::pair<std::string, std::int64_t> _type_spec_to_studio(const logic::TypeSpec& type_spec) {
    if (const auto* scalar = std::get_if<logic::ScalarType>(&type_spec))
        return {scalar->name == "TIME" ? "DINT" : scalar->name, 0};
    if (const auto* named = std::get_if<logic::NamedType>(&type_spec)) {
        const auto it = _FB_INSTANCE_DATA_TYPES().find(named->name);
        return {it == _FB_INSTANCE_DATA_TYPES().end() ? named->name : it->second, 0};
    }
    if (const auto* array = std::get_if<logic::ArrayType>(&type_spec))
        return {_type_spec_to_studio(*array->element_type).first, array->upper - array->lower + 1};
    return {"DINT", 0};
}

namespace {

std::string declared_element(std::string_view element, const logic::VarDecl& decl, std::string_view usage,
                             std::vector<std::string>* warnings) {
    const auto [data_type, count] = _type_spec_to_studio(decl.type_spec);
    std::string out;
    out.reserve(140);
    out += '<';
    out += element;
    append_attr(out, "Name", _xml_attr_escape(decl.name, warnings));
    append_attr(out, "DataType", _xml_attr_escape(data_type, warnings));
    if (count != 0) append_attr(out, "Dimension", std::to_string(count));
    if (const auto* radix = radix_of(data_type)) append_attr(out, "Radix", *radix);
    if (!usage.empty()) {
        append_attr(out, "Usage", usage);
        append_attr(out, "Required", "true");
        append_attr(out, "Visible", "true");
    } else {
        append_attr(out, "ExternalAccess", "Read/Write");
    }
    out += "/>";
    return out;
}

}  // namespace

std::string _aoi_param_xml(const logic::VarDecl& decl, std::string_view usage, std::vector<std::string>* warnings) {
    return declared_element("Parameter", decl, usage, warnings);
}

std::string _aoi_local_tag_xml(const logic::VarDecl& decl, std::vector<std::string>* warnings) {
    return declared_element("LocalTag", decl, {}, warnings);
}

AoiResult build_aoi(const Json& function_block) {
    AoiResult result{json_text(function_block, "name"), {}, {}};
    const std::string source = json_text(function_block, "source");
    auto& warnings = result.warnings;
    logic::FunctionBlockAst fb;
    try {
        fb = logic::parse_function_block(source);
    } catch (const std::exception& e) {
        warnings.push_back("Function block '" + result.name + "': failed to parse (" + e.what() +
                           ") -- exported as an empty AOI shell; fix the source in Velquor Studio and re-export.");
        fb = logic::FunctionBlockAst{};
    }
    std::string initialised;
    for (const auto* list : {&fb.var_input, &fb.var_output, &fb.var_local})
        for (const auto& decl : *list)
            if (decl.init) initialised += (initialised.empty() ? "" : ", ") + decl.name;
    if (!initialised.empty())
        warnings.push_back("Function block '" + result.name + "': initial values on " + initialised +
                           " aren't exported to the AOI -- set them as the AOI parameter/local tag defaults in Studio 5000.");

    std::string& out = result.xml;
    out.reserve(1024 + source.size() * 2);
    out += "<AddOnInstructionDefinition";
    append_attr(out, "Name", _xml_attr_escape(result.name, &warnings));
    append_attr(out, "Revision", "1.0");
    append_attr(out, "ExecutePrescan", "false");
    append_attr(out, "ExecutePostscan", "false");
    append_attr(out, "ExecuteEnableInFalse", "false");
    append_attr(out, "SoftwareRevision", std::to_string(_DEFAULT_MAJOR_REV) + ".00");
    out += ">\n<Parameters>\n";
    out += "<Parameter Name=\"EnableIn\" DataType=\"BOOL\" Radix=\"Decimal\" Usage=\"Input\" Required=\"false\" Visible=\"false\"/>\n";
    out += "<Parameter Name=\"EnableOut\" DataType=\"BOOL\" Radix=\"Decimal\" Usage=\"Output\" Required=\"false\" Visible=\"false\"/>\n";
    for (const auto& decl : fb.var_input) out += _aoi_param_xml(decl, "Input", &warnings) + "\n";
    for (const auto& decl : fb.var_output) out += _aoi_param_xml(decl, "Output", &warnings) + "\n";
    out += "</Parameters>\n<LocalTags>\n";
    for (std::size_t i = 0; i < fb.var_local.size(); ++i) {
        if (i) out += '\n';
        out += _aoi_local_tag_xml(fb.var_local[i], &warnings);
    }
    out += "\n</LocalTags>\n<Routines><Routine Name=\"Logic\" Type=\"ST\"><STContent>\n";
    append_st_lines(out, _fb_body_text(source), &warnings);
    out += "\n</STContent></Routine></Routines>\n</AddOnInstructionDefinition>";

    return result;
}

std::string build_st_routine_xml(std::string_view name, std::string_view body, std::string_view use,
                                 std::vector<std::string>* warnings) {
    std::string out;
    out.reserve(96 + body.size() * 2);
    out += "<Routine";
    if (!use.empty()) append_attr(out, "Use", use);
    append_attr(out, "Name", _xml_attr_escape(name, warnings));
    append_attr(out, "Type", "ST");
    out += ">\n<STContent>\n";
    append_st_lines(out, body, warnings);
    out += "\n</STContent>\n</Routine>";
    return out;
}

}  // namespace velquor::studio5000
