// SCL types and literals, the PLC data type of a UDT group and the global tag data block.
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/py_number.h"
#include "core/tag_value.h"
#include "logic/exchange/tia_portal_export.h"
#include "logic/exchange/tia_portal_warnings.h"

namespace velquor::tia_portal {

const std::map<std::string, std::string, std::less<>>& _SCL_TYPE_MAP() {
    static const std::map<std::string, std::string, std::less<>> map{
        {"BOOL", "Bool"},   {"SINT", "SInt"},     {"INT", "Int"},       {"DINT", "DInt"},   {"LINT", "LInt"},
        {"USINT", "USInt"}, {"UINT", "UInt"},     {"UDINT", "UDInt"},   {"ULINT", "ULInt"}, {"REAL", "Real"},
        {"LREAL", "LReal"}, {"STRING", "String"}, {"TIME", "Time"},     {"TON", "TON"},     {"TOF", "TOF"},
        {"TP", "TP"},       {"CTU", "CTU"},       {"CTD", "CTD"},       {"CTUD", "CTUD"},   {"R_TRIG", "R_TRIG"},
        {"F_TRIG", "F_TRIG"}};
    return map;
}

const NameSet& _SCL_INT_TYPES() {
    static const NameSet types{"DINT", "INT", "LINT", "SINT", "UDINT", "UINT", "ULINT", "USINT"};
    return types;
}

std::string _scl_type(std::string_view data_type, std::vector<std::string>& warnings, std::string_view context,
                      const NameSet* fb_type_names) {
    // The block's name as its own export gives it, so an illegal project name still matches.
    if (fb_type_names && fb_type_names->contains(data_type)) return "\"" + _project_block_name(data_type) + "\"";
    const auto& map = _SCL_TYPE_MAP();
    if (const auto it = map.find(upper_ascii(data_type)); it != map.end()) return it->second;
    warnings.push_back(warn::unknown_type(context, data_type));
    return data_type.empty() ? std::string("DInt") : std::string(data_type);
}

std::string _scl_type_spec(const logic::TypeSpec* type_spec, std::vector<std::string>& warnings,
                           std::string_view context) {
    if (!type_spec) return "DInt";
    return std::visit(
        [&](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, logic::ScalarType>) {
                return _scl_type(t.name, warnings, context);
            } else if constexpr (std::is_same_v<T, logic::NamedType>) {
                const auto& map = _SCL_TYPE_MAP();
                if (const auto it = map.find(upper_ascii(t.name)); it != map.end()) return it->second;
                return "\"" + t.name + "\"";
            } else {
                return "Array[" + std::to_string(t.lower) + ".." + std::to_string(t.upper) + "] of " +
                       _scl_type_spec(&t.element_type.get(), warnings, context);
            }
        },
        *type_spec);
}

std::optional<std::string> _scl_value_literal(std::string_view data_type, std::string_view raw) {
    const std::string type = upper_ascii(data_type);
    const std::string_view text = strip_ascii(raw);
    if (type == "BOOL") {
        // The runtime's reading of a BOOL text, so the exported default matches what the panel shows.
        if (text.empty()) return "FALSE";
        const auto value = coerce_tag_value("BOOL", text);
        return value && value->is_boolean() && value->get<bool>() ? "TRUE" : "FALSE";
    }
    if (type == "REAL" || type == "LREAL") {
        if (text.empty()) return "0.0";
        if (text.find_first_of(".eE") != std::string_view::npos) return std::string(text);
        return std::string(text) + ".0";
    }
    if (_SCL_INT_TYPES().contains(type)) {
        const auto value = float_from_text(text);
        if (!value || !std::isfinite(*value)) return "0";
        return py_int_text(*value);
    }
    return std::nullopt;
}

std::string _scl_real_text(double value) {
    std::string text = py_float_repr(value);
    const auto e = text.find('e');
    if (e == std::string::npos) return text;  // plain digits (with ".0"), inf, -inf or nan
    std::string mantissa = text.substr(0, e);
    if (mantissa.find('.') == std::string::npos) mantissa += ".0";
    return mantissa + "E" + text.substr(e + 1);
}

// $$ and $' as the compiler reads them, and control characters as their $ escapes: written raw,
// a line feed would become CR LF in the file and change the value.
std::string _scl_string_literal(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "'";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '$': out += "$$"; break;
            case '\'': out += "$'"; break;
            case '\n': out += "$L"; break;
            case '\r': out += "$R"; break;
            case '\t': out += "$T"; break;
            case '\f': out += "$P"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    out += '$';
                    out += HEX[u >> 4];
                    out += HEX[u & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += "'";
    return out;
}

namespace {

std::string int_text(const Json& value) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? py_int_text(d) : std::string("0");
    }
    return std::to_string(value_to_int(value).value_or(0));
}

}  // namespace

std::optional<std::string> _scl_initial_text(std::string_view kind, const Json& value) {
    if (kind == "BOOL") return is_truthy(value) ? "TRUE" : "FALSE";
    if (kind == "INT" || kind == "DINT") return int_text(value);
    if (kind == "REAL" || kind == "LREAL") {
        if (value.is_number()) return _scl_real_text(value.get<double>());
        return _scl_real_text(float_from_text(value_to_text(value)).value_or(0.0));
    }
    if (kind == "TIME") return "T#" + int_text(value) + "MS";
    if (kind == "STRING") return _scl_string_literal(value.is_string() ? value.get<std::string>() : value_to_text(value));
    return std::nullopt;
}

namespace {

std::string decl_text(std::int64_t dimension, const std::string& type_text) {
    if (dimension == 0) return type_text;
    return "Array[0.." + std::to_string(dimension - 1) + "] of " + type_text;
}

}  // namespace

std::string build_type_block(std::string_view group_name, const std::vector<UdtMember>& members,
                             std::vector<std::string>& warnings) {
    const std::string group(group_name);
    std::string out = "TYPE \"" + group + "_Type\"\nVERSION : 0.1\n   STRUCT\n";
    for (const UdtMember& m : members) {
        const std::string type_text = _scl_type(m.data_type, warnings, "UDT '" + group + "." + m.name + "'");
        std::string init;
        if (!m.initial_value.empty() && m.dimension == 0) {
            if (const auto literal = _scl_value_literal(m.data_type, m.initial_value))
                init = " := " + *literal;
            else if (upper_ascii(m.data_type) == "STRING")
                warnings.push_back(warn::string_initial_dropped(group, m.name, m.initial_value));
        }
        out += "      " + m.name + " : " + decl_text(m.dimension, type_text) + init + ";\n";
    }
    out += "   END_STRUCT;\n\nEND_TYPE";
    return out;
}

std::string build_hmi_tags_db(const UdtMap& udts, const std::vector<FlatTag>& flat_tags, std::string_view db_name,
                              std::vector<std::string>& warnings) {
    std::string out = "DATA_BLOCK \"" + std::string(db_name) + "\"\nVERSION : 0.1\nNON_RETAIN\nSTRUCT\n";
    for (const auto& [group, members] : udts) out += "   " + group + " : \"" + group + "_Type\";\n";
    for (const FlatTag& tag : flat_tags) {
        const std::string type_text = _scl_type(tag.data_type, warnings, "Tag '" + tag.name + "'");
        out += "   " + tag.name + " : " + decl_text(tag.dimension, type_text) + ";\n";
    }
    out += "END_STRUCT;\n\nBEGIN\n\nEND_DATA_BLOCK";
    return out;
}

}  // namespace velquor::tia_portal
