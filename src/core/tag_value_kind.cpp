/*
 * Turns Json values into the one kind a tag's data type fixes, under two sets of rules.
 * value_in_tag_kind is lenient: it truncates reals, counts booleans as numbers and does not check
 * the type's own range. tag_list_element is strict and says why it refuses; tag_list_value applies
 * it to a whole list, and tag_word_value to a 16-bit word once tag_word_in_type has given the word
 * its sign. tag_word_write_refusal sends a number through that same word reading before a write,
 * to see whether it would come back unchanged. Nothing is kept between calls.
 */
#include "core/tag_value_kind.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "core/address_utils.h"
#include "core/datetime_value.h"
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

// Null, maps, lists and binary are turned away first, so what is neither boolean nor number in the
// cases below must be a text. The get_ref calls rely on this: they throw for a value that holds no
// string.
std::optional<Json> scalar_in_kind(TagValueKind kind, std::string_view data_type, const Json& value) {
    if (value.is_null() || value.is_object() || value.is_array() || value.is_binary()) return std::nullopt;
    switch (kind) {
    case TagValueKind::Any: return value;
    case TagValueKind::Boolean:
        if (value.is_boolean()) return value;
        if (value.is_number_float()) return Json(!(value.get<double>() == 0.0));  // NaN is true, as in text
        // value_to_int gives nothing for an unsigned number above the signed 64-bit range; such a
        // number is not 0, so the fallback 1 makes it true.
        if (value.is_number()) return Json(value_to_int(value).value_or(1) != 0);
        return coerce_tag_value("BOOL", value.get_ref<const std::string&>());
    case TagValueKind::Integer:
        if (value.is_string()) return coerce_tag_value(data_type, value.get_ref<const std::string&>());
        // Only the 64-bit range counts here: 70000 for an INT stays 70000, which tag_list_element
        // would refuse. 2.9 becomes 2 and true becomes 1.
        if (const auto i = value_to_int(value)) return Json(*i);
        return std::nullopt;
    case TagValueKind::Real:
        if (value.is_boolean()) return Json(value.get<bool>() ? 1.0 : 0.0);
        // Unsigned is asked first because is_number_integer is true for unsigned numbers too, and
        // one above INT64_MAX read as signed would turn negative.
        if (value.is_number_unsigned()) return Json(static_cast<double>(value.get<std::uint64_t>()));
        if (value.is_number_integer()) return Json(static_cast<double>(value.get<std::int64_t>()));
        if (value.is_number_float()) return value;
        return coerce_tag_value("REAL", value.get_ref<const std::string&>());
    case TagValueKind::Text:
        if (value.is_string()) return value;
        // Integer 0 alone becomes the empty text: a real 0.0 gives "0.0" and false gives "False".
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
    // One element that does not convert rejects the whole list, so a list that is returned has as
    // many elements as the one that came in. An empty list stays an empty list.
    for (const Json& element : value) {
        std::optional<Json> converted = scalar_in_kind(kind, data_type, element);
        if (!converted) return std::nullopt;
        out.push_back(std::move(*converted));
    }
    return out;
}

namespace {

// Takes no "+", no white space and at most 19 digits, the length of the largest signed 64-bit
// number. A text that passes can still be too large: 9999999999999999999 has 19 digits, and
// int_from_text then refuses it.
bool plain_whole_text(std::string_view t) {
    if (!t.empty() && t[0] == '-') t.remove_prefix(1);
    if (t.empty() || t.size() > 19) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// Results are built through these two so that a value is present exactly when the fault is None;
// list_taken tests the value alone.
ElementValue fault(ElementFault kind, std::string why) { return {std::nullopt, kind, std::move(why)}; }
ElementValue taken(Json v) { return {std::move(v), ElementFault::None, {}}; }

}  // namespace

ElementValue tag_list_element(std::string_view data_type, const Json& v) {
    std::string type = upper_ascii(data_type);
    const TagValueKind kind = tag_value_kind(type);
    if (v.is_null()) return fault(ElementFault::NoValue, "has no value");
    if (v.is_object() || v.is_array() || v.is_binary())
        return fault(ElementFault::NotOfType, kind == TagValueKind::Any ? "is no single value" : "is no " + type);
    const std::string no = "is no " + type;
    switch (kind) {
    case TagValueKind::Any: return taken(v);
    case TagValueKind::Text:
        if (v.is_string()) return taken(v);
        // The untyped sources' 0 for a text never written, as for a single STRING.
        if (v.is_number_integer() && v.get<std::int64_t>() == 0) return taken(Json(""));
        return taken(Json(value_to_text(v)));
    case TagValueKind::Boolean: {
        if (v.is_boolean()) return taken(v);
        if (v.is_number()) {
            const double d = v.is_number_float() ? v.get<double>()
                             : v.is_number_unsigned() ? static_cast<double>(v.get<std::uint64_t>())
                                                      : static_cast<double>(v.get<std::int64_t>());
            // Stricter than value_in_tag_kind, where any number but 0 is true: 1.0 passes here,
            // while 2, 0.5 and NaN are refused.
            if (d == 0.0 || d == 1.0) return taken(Json(d == 1.0));
            return fault(ElementFault::NotOfType, no + " (a BOOL is 0 or 1)");
        }
        // The text is not trimmed, and "yes" or "on", which coerce_tag_value takes, are refused.
        const std::string t = lower_ascii(v.get_ref<const std::string&>());
        if (t == "true" || t == "1") return taken(Json(true));
        if (t == "false" || t == "0") return taken(Json(false));
        return fault(ElementFault::NotOfType, no);
    }
    case TagValueKind::Integer: {
        std::optional<std::int64_t> n;
        if (v.is_boolean()) return fault(ElementFault::NotOfType, no);
        if (v.is_number_unsigned()) {
            const std::uint64_t u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return fault(ElementFault::OutOfRange, "is outside the range of " + type);
            n = static_cast<std::int64_t>(u);
        } else if (v.is_number_integer()) {
            n = v.get<std::int64_t>();
        } else if (v.is_number_float()) {
            const double d = v.get<double>();
            // Comes before the fraction test so that NaN and the infinities are reported as out of
            // range; NaN differs from its own trunc and would be called a fraction.
            if (!std::isfinite(d)) return fault(ElementFault::OutOfRange, "is outside the range of " + type);
            if (std::trunc(d) != d) return fault(ElementFault::NotOfType, no + " (not a whole number)");
            // The literal is 2 to the 63rd as a double. The lower limit itself fits in 64 bits but
            // the upper one does not, hence "<" against ">=". Without this test the cast below
            // would be undefined for larger values.
            if (d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
                return fault(ElementFault::OutOfRange, "is outside the range of " + type);
            n = static_cast<std::int64_t>(d);
        } else {
            const std::string& t = v.get_ref<const std::string&>();
            // Digits are tried before dates, so for DATE_TIME a text such as "86400000" is a count
            // of milliseconds; other texts go to the date parser, and one it throws on or gives
            // nothing for is not of the type.
            if (plain_whole_text(t)) {
                n = int_from_text(t);
                if (!n) return fault(ElementFault::OutOfRange, "is outside the range of " + type);
            } else if (type == "DATE_TIME") {
                try {
                    if (const auto ms = datetime_value::parse_text(t)) return taken(Json(*ms));
                } catch (const std::exception&) {
                }
                return fault(ElementFault::NotOfType, no);
            } else {
                return fault(ElementFault::NotOfType, no);
            }
        }
        if (type == "TIME") type = "DINT";  // milliseconds in 32 bits
        // The range is looked up under the changed name, but the message takes data_type again, so
        // a user still reads TIME and not DINT. Where type_range gives none, any signed 64-bit
        // number passes.
        if (const auto range = type_range(type);
            range && (static_cast<double>(*n) < range->minimum || static_cast<double>(*n) > range->maximum))
            return fault(ElementFault::OutOfRange, "is outside the range of " + std::string(upper_ascii(data_type)));
        return taken(Json(*n));
    }
    case TagValueKind::Real: {
        double d = 0.0;
        if (v.is_boolean()) return fault(ElementFault::NotOfType, no);
        if (v.is_number_unsigned()) d = static_cast<double>(v.get<std::uint64_t>());
        else if (v.is_number_integer()) d = static_cast<double>(v.get<std::int64_t>());
        else if (v.is_number_float()) d = v.get<double>();
        else {
            const std::string& t = v.get_ref<const std::string&>();
            // float_from_text alone would also take "nan", "inf", underscores and outer white
            // space, so the plain form is asked for first. "1e400" has that form, becomes infinity
            // and is refused below as out of range.
            const std::optional<double> f = plain_decimal_text(t) ? float_from_text(t) : std::nullopt;
            if (!f) return fault(ElementFault::NotOfType, no);
            d = *f;
        }
        const auto range = type_range(type);
        if (!std::isfinite(d) || (range && (d < range->minimum || d > range->maximum)))
            return fault(ElementFault::OutOfRange, "is outside the range of " + type);
        return taken(Json(d));
    }
    }
    return fault(ElementFault::NotOfType, no);
}

namespace {

// Calls take on the elements in order and stops at the first refusal, putting index and value
// before its reason: "abc" third in an INT list gives "element 2 (abc) is no INT". The length must
// match exactly, so a short list is never padded.
template <typename Take>
ListValue list_taken(const Json& list, std::size_t size, Take take) {
    if (!list.is_array()) return {std::nullopt, ElementFault::NotOfType, "a single value is no list for an array"};
    if (list.size() != size)
        return {std::nullopt, ElementFault::NotOfType, "the list has " + std::to_string(list.size()) + " values, the array " + std::to_string(size)};
    Json out = Json::array();
    for (std::size_t i = 0; i < list.size(); ++i) {
        ElementValue e = take(list[i]);
        if (!e.value) {
            std::string shown = value_to_text(list[i]);
            // The 37 bytes kept and the three dots make 40, so a very long text cannot swell the
            // message.
            if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
            return {std::nullopt, e.fault, "element " + std::to_string(i) + " (" + shown + ") " + e.why};
        }
        out.push_back(std::move(*e.value));
    }
    return {std::move(out), ElementFault::None, {}};
}

}  // namespace

ListValue tag_list_value(std::string_view data_type, const Json& list, std::size_t size) {
    return list_taken(list, size, [&](const Json& e) { return tag_list_element(data_type, e); });
}

Json tag_word_in_type(std::string_view data_type, const Json& word) {
    if (!word.is_number_integer()) return word;
    const std::string type = upper_ascii(data_type);
    if (type == "BOOL") return Json(word.get<std::int64_t>() != 0);
    if (type != "SINT" && type != "INT") return word;
    const std::int64_t w = word.get<std::int64_t>();
    // Words below 32768 mean the same with or without a sign, and numbers that are negative or
    // above 65535 are no unsigned word, so both stay. 32768 becomes -32768. A SINT's 255 stays 255
    // and is refused later by the range check.
    if (w < 32768 || w > 65535) return word;
    return Json(w - 65536);
}

// The word must be read in its type before the strict check: an INT's 65535 would otherwise be out
// of range instead of -1, and a BOOL's 5 would be refused instead of true.
ElementValue tag_word_value(std::string_view data_type, const Json& word) {
    return tag_list_element(data_type, tag_word_in_type(data_type, word));
}

std::optional<std::string> tag_word_write_refusal(std::string_view data_type, const Json& value) {
    const TagValueKind kind = tag_value_kind(data_type);
    if (kind != TagValueKind::Integer && kind != TagValueKind::Real) return std::nullopt;
    std::int64_t n = 0;
    if (value.is_number_integer()) {
        n = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // Tested before the fraction, so a real no word can carry, such as 70000.5, is left to the
        // driver; it also keeps the casts below within 64 bits.
        if (!std::isfinite(d) || d < -32768.0 || d > 65535.0) return std::nullopt;
        // The register takes the whole part only: 1.5 would go as 1 and read back as 1.
        if (std::trunc(d) != d)
            return "value " + value_to_text(value) + " would go to its register as " +
                   value_to_text(Json(static_cast<std::int64_t>(std::trunc(d)))) + ": a register holds a whole number";
        n = static_cast<std::int64_t>(d);
    } else {
        return std::nullopt;
    }
    if (n < -32768 || n > 65535) return std::nullopt;
    // The mask keeps the low 16 bits, as the register would: -1 goes out as 65535, which an INT
    // reads as -1 and a DINT as 65535. An INT of 40000 comes back as -25536 and is refused.
    const ElementValue back = tag_word_value(data_type, Json(n & 0xFFFF));
    // REAL and LREAL come back as a real and are compared as doubles. A word the type cannot read,
    // such as 200 for a SINT, has no value, counts as different and is shown as "no value".
    const bool same = back.value && (back.value->is_number_float() ? back.value->get<double>() == static_cast<double>(n)
                                                                   : value_to_int(*back.value) == n);
    if (same) return std::nullopt;
    const std::string type = upper_ascii(data_type);
    const char* holds = type == "SINT" ? "-128..127" : type == "INT" ? "-32768..32767" : "0..65535";
    return "value " + value_to_text(value) + " would read back from its register as " +
           (back.value ? value_to_text(*back.value) : std::string("no value")) + ": a " + type + " in one register holds " +
           holds;
}

}  // namespace velquor
