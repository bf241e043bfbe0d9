// DataType, Tag and Data elements of the L5X document, and the initial values they carry.
#include <cmath>
#include <stdexcept>

#include "logic/exchange/studio5000_export.h"

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"
#include "logic/st/st_parser.h"
#include "logic/st/st_runtime.h"

namespace velquor::studio5000 {

const TextTable& _RADIX_MAP() {
    static const TextTable t{{"BOOL", "Decimal"}, {"SINT", "Decimal"},  {"INT", "Decimal"},  {"DINT", "Decimal"},
                             {"LINT", "Decimal"}, {"USINT", "Decimal"}, {"UINT", "Decimal"}, {"UDINT", "Decimal"},
                             {"ULINT", "Decimal"}, {"REAL", "Float"},   {"LREAL", "Float"}};
    return t;
}

const TextTable& _DEFAULT_VALUE_LITERAL() {
    static const TextTable t{{"BOOL", "0"}, {"SINT", "0"},  {"INT", "0"},  {"DINT", "0"},     {"LINT", "0"},    {"USINT", "0"},
                             {"UINT", "0"}, {"UDINT", "0"}, {"ULINT", "0"}, {"REAL", "0.0"}, {"LREAL", "0.0"}};
    return t;
}

const TextTable& _SCALAR_INITIAL_RADIX() {
    static const TextTable t{{"BOOL", "Decimal"}, {"SINT", "Decimal"}, {"INT", "Decimal"},
                             {"DINT", "Decimal"}, {"REAL", "Float"},   {"LREAL", "Float"}};
    return t;
}

const TextTable& _FB_INSTANCE_DATA_TYPES() {
    static const TextTable t{{"TON", "TIMER"}, {"TOF", "TIMER"}, {"TP", "TIMER"}, {"CTU", "COUNTER"}, {"CTD", "COUNTER"}};
    return t;
}

const std::set<std::string, std::less<>>& _PRESET_MEMBER_FB_TYPES() {
    static const std::set<std::string, std::less<>> s{"TON", "TOF", "TP", "CTU", "CTD"};
    return s;
}

const PyRegex& _TMS_LITERAL_RE() {
    static const PyRegex re(R"(^T#(\d+)MS$)");
    return re;
}

namespace {

const std::string* table_entry(const TextTable& table, std::string_view key) {
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}


// Bounds of the whole-number types; long double holds both ends of the 64-bit ranges exactly.
struct IntRange {
    long double lo, hi;
};
const IntRange* int_range(std::string_view upper_type) {
    static const std::map<std::string, IntRange, std::less<>> ranges{
        {"BOOL", {0, 1}},
        {"SINT", {-128, 127}},
        {"INT", {-32768, 32767}},
        {"DINT", {-2147483648.0L, 2147483647.0L}},
        {"LINT", {-9223372036854775808.0L, 9223372036854775807.0L}},
        {"USINT", {0, 255}},
        {"UINT", {0, 65535}},
        {"UDINT", {0, 4294967295.0L}},
        {"ULINT", {0, 18446744073709551615.0L}},
    };
    const auto it = ranges.find(upper_type);
    return it == ranges.end() ? nullptr : &it->second;
}

std::string subject_lead(std::string_view subject) {
    return subject.empty() ? std::string("Initial value '") : std::string(subject) + ": initial value '";
}

void warn_not_number(std::vector<std::string>* warnings, std::string_view subject, std::string_view raw,
                     std::string_view type, std::string_view literal) {
    if (warnings)
        warnings->push_back(subject_lead(subject) + std::string(raw) + "' isn't a valid " + std::string(type) +
                            " value -- exported as " + std::string(literal) + ".");
}

// A truncated whole number in decimal, clamped to the type's range with a warning.
std::string integer_literal(long double t, std::string_view type, std::string_view raw, std::string_view subject,
                            std::vector<std::string>* warnings) {
    const IntRange& r = *int_range(type);
    const bool below = t < r.lo, above = t > r.hi;
    if (below) t = r.lo;
    if (above) t = r.hi;
    const std::string text = t < 0 ? std::to_string(static_cast<std::int64_t>(t)) : std::to_string(static_cast<std::uint64_t>(t));
    if ((below || above) && warnings)
        warnings->push_back(subject_lead(subject) + std::string(raw) + "' is outside the " + std::string(type) +
                            " range -- clamped to " + text + ".");
    return text;
}

bool plain_decimal_text(std::string_view s) {
    return s.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
}

}  // namespace

std::string _member_xml(const UdtMember& m, std::vector<std::string>* warnings) {
    std::string out;
    out.reserve(128);
    out += "<Member";
    append_attr(out, "Name", _xml_attr_escape(m.name, warnings));
    append_attr(out, "DataType", _xml_attr_escape(m.data_type, warnings));
    append_attr(out, "Dimension", std::to_string(m.dimension));
    if (const auto* radix = table_entry(_RADIX_MAP(), upper_ascii(m.data_type))) append_attr(out, "Radix", *radix);
    append_attr(out, "Hidden", "false");
    append_attr(out, "ExternalAccess", "Read/Write");
    out += "/>";
    return out;
}

std::string build_datatype_xml(std::string_view name, const std::vector<UdtMember>& members,
                               std::vector<std::string>* warnings) {
    std::string out;
    out.reserve(64 + members.size() * 110);
    out += "<DataType";
    append_attr(out, "Name", _xml_attr_escape(name, warnings));
    append_attr(out, "Family", "NoFamily");
    append_attr(out, "Class", "User");
    out += ">\n<Members>\n";
    for (const auto& m : members) {
        out += _member_xml(m, warnings);
        out += '\n';
    }
    out += "</Members>\n</DataType>";
    return out;
}

std::optional<std::string> _value_literal(std::string_view data_type, std::string_view raw,
                                          std::vector<std::string>* warnings, std::string_view subject) {
    const std::string type = upper_ascii(data_type);
    const std::string* fallback = table_entry(_DEFAULT_VALUE_LITERAL(), type);
    if (!fallback) return std::nullopt;
    const std::string text(py_strip(utf8_decode_replacing(raw)));
    if (text.empty()) return *fallback;
    if (type == "REAL" || type == "LREAL") {
        const std::optional<double> d = float_from_text(text);
        if (!d || !std::isfinite(*d)) {
            warn_not_number(warnings, subject, text, type, *fallback);
            return *fallback;
        }
        if (!plain_decimal_text(text)) return py_float_repr(*d);
        if (text.find_first_of(".eE") == std::string::npos) return text + ".0";
        return text;
    }
    if (type == "BOOL") {
        const std::optional<Json> b = coerce_tag_value("BOOL", text);
        return b && b->is_boolean() && b->get<bool>() ? "1" : "0";
    }
    const std::optional<double> d = float_from_text(text);
    if (!d || std::isnan(*d)) {
        warn_not_number(warnings, subject, text, type, *fallback);
        return *fallback;
    }
    return integer_literal(std::trunc(static_cast<long double>(*d)), type, text, subject, warnings);
}

std::string build_udt_initial_data_xml(std::string_view udt_name, const std::vector<UdtMember>& members,
                                       std::vector<std::string>* warnings) {
    const bool any = std::any_of(members.begin(), members.end(), [](const UdtMember& m) { return !m.initial_value.empty(); });
    if (!any) return {};
    std::string lines;
    for (const auto& m : members) {
        if (m.dimension != 0) continue;
        const std::string subject = "UDT '" + std::string(udt_name) + "' member '" + m.name + "'";
        const auto literal = _value_literal(m.data_type, m.initial_value, warnings, subject);
        if (!literal) continue;
        lines += "<DataValueMember";
        append_attr(lines, "Name", _xml_attr_escape(m.name, warnings));
        append_attr(lines, "DataType", _xml_attr_escape(m.data_type, warnings));
        append_attr(lines, "Radix", *table_entry(_RADIX_MAP(), upper_ascii(m.data_type)));
        append_attr(lines, "Value", _xml_attr_escape(*literal, warnings));
        lines += "/>\n";
    }
    if (lines.empty()) return {};
    std::string out = "<Data Format=\"Decorated\">\n<Structure";
    append_attr(out, "DataType", _xml_attr_escape(udt_name, warnings));
    out += ">\n";
    out += lines;
    out += "</Structure>\n</Data>";
    return out;
}

namespace {

void tag_start(std::string& out, std::string_view use, std::string_view name, std::vector<std::string>* warnings) {
    out += "<Tag";
    if (!use.empty()) append_attr(out, "Use", use);
    append_attr(out, "Name", _xml_attr_escape(name, warnings));
}

// A Base tag's start tag up to its last attribute; `data_type` is written as given.
void base_tag_start(std::string& out, std::string_view use, std::string_view name, std::string_view data_type,
                    std::vector<std::string>* warnings) {
    tag_start(out, use, name, warnings);
    append_attr(out, "TagType", "Base");
    append_attr(out, "DataType", data_type);
    append_attr(out, "Constant", "false");
    append_attr(out, "ExternalAccess", "Read/Write");
}

}  // namespace

std::string build_base_tag_xml(std::string_view name, std::string_view data_type, std::int64_t dimension,
                               std::string_view description, std::string_view data_xml, std::string_view use,
                               std::vector<std::string>* warnings) {
    std::string out;
    out.reserve(160 + description.size() + data_xml.size());
    tag_start(out, use, name, warnings);
    append_attr(out, "TagType", "Base");
    append_attr(out, "DataType", _xml_attr_escape(data_type, warnings));
    if (dimension != 0) append_attr(out, "Dimensions", std::to_string(dimension));
    append_attr(out, "Constant", "false");
    append_attr(out, "ExternalAccess", "Read/Write");
    out += '>';
    if (!description.empty()) {
        out += "<Description>";
        out += _cdata(description, warnings);
        out += "</Description>";
    }
    out += data_xml;
    out += "</Tag>";
    return out;
}

std::string build_alias_tag_xml(std::string_view local_name, std::string_view real_tag, std::string_view use,
                                std::vector<std::string>* warnings) {
    std::string out;
    out.reserve(120);
    tag_start(out, use, local_name, warnings);
    append_attr(out, "TagType", "Alias");
    append_attr(out, "AliasFor", _xml_attr_escape(real_tag, warnings));
    append_attr(out, "ExternalAccess", "Read/Write");
    out += "/>";
    return out;
}

std::string build_instance_tag_xml(std::string_view name, std::string_view data_type, const Json& preset,
                                   std::string_view use, std::vector<std::string>* warnings) {
    const std::string* mapped = table_entry(_FB_INSTANCE_DATA_TYPES(), data_type);
    const std::string tag_type = mapped ? *mapped : std::string(data_type);
    std::string out;
    out.reserve(200);
    base_tag_start(out, use, name, _xml_attr_escape(tag_type, warnings), warnings);

    std::optional<std::string> pre;
    if (_PRESET_MEMBER_FB_TYPES().contains(data_type) && !preset.is_null() && is_truthy(preset)) {
        const std::string subject = "Instance '" + std::string(name) + "' preset";
        std::optional<long double> value;
        if (preset.is_number_float()) {
            if (!std::isnan(preset.get<double>())) value = std::trunc(static_cast<long double>(preset.get<double>()));
        } else if (preset.is_number_unsigned()) {
            value = static_cast<long double>(preset.get<std::uint64_t>());
        } else if (const auto i = value_to_int(preset)) {
            value = static_cast<long double>(*i);
        }
        if (value) {
            pre = integer_literal(*value, "DINT", value_to_text(preset), subject, warnings);
        } else if (warnings) {
            warnings->push_back("Instance '" + std::string(name) + "': preset '" + value_to_text(preset) +
                                "' isn't a whole number -- the instance is exported without a preset.");
        }
    }
    if (!pre) {
        out += "/>";
        return out;
    }
    out += ">\n<Data Format=\"Decorated\">\n<Structure";
    append_attr(out, "DataType", _xml_attr_escape(tag_type, warnings));
    out += ">\n<DataValueMember Name=\"PRE\" DataType=\"DINT\"";
    append_attr(out, "Value", *pre);
    out += "/>\n</Structure>\n</Data>\n</Tag>";
    return out;
}

std::string _str_to_l5k(std::string_view text) {
    std::string body;
    body.reserve(_STRING_MAX_LEN * 3);
    std::size_t kept = 0;
    std::size_t pos = 0;
    while (pos < text.size() && kept < _STRING_MAX_LEN) {
        char32_t cp = 0;
        std::size_t n = utf8_sequence(text, pos, cp);
        if (n == 0) {  // a stray byte counts as the character of its value
            cp = static_cast<unsigned char>(text[pos]);
            n = 1;
        }
        pos += n;
        ++kept;
        if (cp == '$') {
            body += "$$";
        } else if (cp == '\'') {
            body += "$27";
        } else if (cp < 32 || cp > 126) {
            static constexpr char hex[] = "0123456789ABCDEF";
            std::string digits;
            for (char32_t v = cp; v != 0; v >>= 4) digits.insert(digits.begin(), hex[v & 0xF]);
            while (digits.size() < 2) digits.insert(digits.begin(), '0');
            body += '$';
            body += digits;
        } else {
            body += static_cast<char>(cp);
        }
    }
    for (std::size_t i = kept; i < _STRING_MAX_LEN; ++i) body += "$00";
    return "[" + std::to_string(kept) + ",'" + body + "']";
}

std::string build_scalar_tag_xml(std::string_view name, std::string_view data_type, const Json& value,
                                 std::string_view use, std::vector<std::string>* warnings) {
    const std::string* radix = table_entry(_SCALAR_INITIAL_RADIX(), data_type);
    if (!radix) throw std::invalid_argument("no scalar initial value for data type " + std::string(data_type));
    if (!value.is_boolean() && !value.is_number())
        throw std::invalid_argument("scalar initial value is no number: " + value.dump());
    const std::string subject = "Tag '" + std::string(name) + "'";
    std::string text;
    if (*radix == "Float") {
        const double d = value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
        if (std::isfinite(d)) {
            text = py_float_repr(d);
        } else {
            text = "0.0";
            warn_not_number(warnings, subject, py_float_repr(d), data_type, text);
        }
    } else if (value.is_boolean()) {
        text = value.get<bool>() ? "1" : "0";
    } else if (value.is_number_float() && std::isnan(value.get<double>())) {
        text = "0";
        warn_not_number(warnings, subject, "nan", data_type, text);
    } else {
        const long double t = value.is_number_float()          ? std::trunc(static_cast<long double>(value.get<double>()))
                              : value.is_number_unsigned()     ? static_cast<long double>(value.get<std::uint64_t>())
                                                               : static_cast<long double>(value.get<std::int64_t>());
        text = integer_literal(t, data_type, value_to_text(value), subject, warnings);
    }
    std::string out;
    out.reserve(220);
    base_tag_start(out, use, name, data_type, warnings);
    out += "><Data Format=\"Decorated\"><DataValue";
    append_attr(out, "DataType", data_type);
    append_attr(out, "Radix", *radix);
    append_attr(out, "Value", text);
    out += "/></Data></Tag>";
    return out;
}

std::string build_string_tag_xml(std::string_view name, std::string_view initial_text, std::string_view use,
                                 std::vector<std::string>* warnings) {
    std::string out;
    out.reserve(400);
    base_tag_start(out, use, name, "STRING", warnings);
    out += "><Data Format=\"L5K\">";
    out += _xml_escape(_str_to_l5k(initial_text), warnings);
    out += "</Data></Tag>";
    return out;
}

namespace {

Json declared_json(const logic::StValue& v) {
    if (v.is_bool()) return v.as_bool();
    if (v.is_int()) return v.as_int();
    if (v.is_real()) return v.as_real();
    if (v.is_text()) return v.as_text();
    return Json();
}

OrderedMap<DeclaredValue> collect_initials(std::initializer_list<const std::vector<logic::VarDecl>*> lists) {
    OrderedMap<DeclaredValue> out;
    const logic::TypeRegistry registry;
    for (const auto* list : lists)
        for (const auto& decl : *list) {
            const auto* scalar = std::get_if<logic::ScalarType>(&decl.type_spec);
            if (!decl.init || !scalar) continue;
            out.insert_or_assign(decl.name, DeclaredValue{scalar->name, declared_json(logic::initial_value(decl, registry))});
        }
    return out;
}

}  // namespace

OrderedMap<DeclaredValue> declared_initial_values(std::string_view source, bool function_block) {
    logic::install_initializer_check();
    if (function_block) {
        logic::FunctionBlockAst fb;
        try {
            fb = logic::parse_function_block(source);
        } catch (const std::exception&) {
            return {};
        }
        return collect_initials({&fb.var_input, &fb.var_output, &fb.var_local});
    }
    logic::RoutineAst r;
    try {
        r = logic::parse_routine(source);
    } catch (const std::exception&) {
        return {};
    }
    return declared_initial_values(r);
}

OrderedMap<DeclaredValue> declared_initial_values(const logic::RoutineAst& routine) {
    return collect_initials({&routine.var_input, &routine.var_output, &routine.var_local, &routine.var_inout});
}

std::string _pt_expr_to_plain(std::string_view pt_raw) {
    if (const auto m = _TMS_LITERAL_RE().match(pt_raw)) return m->str(1);
    return std::string(pt_raw);
}

}  // namespace velquor::studio5000
