#include "core/tag_value_kind.h"

#include <cstdint>
#include <string>

#include "core/tag_value.h"

namespace velquor {

TagValueKind tag_value_kind(std::string_view data_type) {
    const std::string type = upper_ascii(data_type);
    if (type == "BOOL") return TagValueKind::Boolean;
    if (type == "SINT" || type == "INT" || type == "DINT" || type == "TIME" || type == "DATE_TIME")
        return TagValueKind::Integer;
    if (type == "REAL" || type == "LREAL") return TagValueKind::Real;
    if (type == "STRING") return TagValueKind::Text;
    return TagValueKind::Any;
}

namespace {

std::optional<Json> scalar_in_kind(TagValueKind kind, std::string_view data_type, const Json& value) {
    if (value.is_null() || value.is_object() || value.is_array() || value.is_binary()) return std::nullopt;
    switch (kind) {
    case TagValueKind::Any: return value;
    case TagValueKind::Boolean:
        if (value.is_boolean()) return value;
        if (value.is_number_float()) return Json(!(value.get<double>() == 0.0));  // NaN is true, as in text
        if (value.is_number()) return Json(value_to_int(value).value_or(1) != 0);
        return coerce_tag_value("BOOL", value.get_ref<const std::string&>());
    case TagValueKind::Integer:
        if (value.is_string()) return coerce_tag_value(data_type, value.get_ref<const std::string&>());
        if (const auto i = value_to_int(value)) return Json(*i);
        return std::nullopt;
    case TagValueKind::Real:
        if (value.is_boolean()) return Json(value.get<bool>() ? 1.0 : 0.0);
        if (value.is_number_unsigned()) return Json(static_cast<double>(value.get<std::uint64_t>()));
        if (value.is_number_integer()) return Json(static_cast<double>(value.get<std::int64_t>()));
        if (value.is_number_float()) return value;
        return coerce_tag_value("REAL", value.get_ref<const std::string&>());
    case TagValueKind::Text:
        if (value.is_string()) return value;
        if (value.is_number_integer() && value.get<std::int64_t>() == 0) return Json("");
        return Json(value_to_text(value));
    }
    return std::nullopt;
}

}  // namespace

std::optional<Json> value_in_tag_kind(std::string_view data_type, const Json& value) {
    const TagValueKind kind = tag_value_kind(data_type);
    if (kind == TagValueKind::Any) return value.is_null() ? std::nullopt : std::optional<Json>(value);
    if (!value.is_array()) return scalar_in_kind(kind, data_type, value);
    Json out = Json::array();
    for (const Json& element : value) {
        std::optional<Json> converted = scalar_in_kind(kind, data_type, element);
        if (!converted) return std::nullopt;
        out.push_back(std::move(*converted));
    }
    return out;
}

}  // namespace velquor
