/*
 * Reads single keys out of a widget record and checks their kind and range. Each reader goes
 * through find, gives nullopt for a missing key so that the caller can choose a default, and
 * throws for a value it cannot accept. item_text works on the entries that read_item_list has let
 * through and never throws for a missing key.
 */
#include "hmi/widgets/input_values.h"

#include <string_view>

#include "core/tag_value.h"
#include "hmi/widgets/base.h"

namespace velquor::input_values {

namespace {

[[noreturn]] void wrong_kind(const char* key, std::string_view expected, const Json& v) {
    throw WidgetRecordError("widget record key \"" + std::string(key) + "\" must be " + std::string(expected) +
                            ", not " + std::string(v.type_name()));
}

const Json* find(const Json& d, const char* key) {
    if (!d.is_object()) return nullptr;  // the base reader reports a record that is not a map
    const auto it = d.find(key);
    // The pointer leads into d itself, so it is valid only while d exists unchanged.
    return it == d.end() ? nullptr : &*it;
}

bool is_scalar(const Json& v) { return v.is_null() || v.is_boolean() || v.is_number() || v.is_string(); }

}  // namespace

std::optional<std::string> read_text(const Json& d, const char* key) {
    const Json* v = find(d, key);
    if (!v) return std::nullopt;
    // A key that is present but null is not treated as missing: it is refused here like any other
    // non-text value.
    if (!v->is_string()) wrong_kind(key, "text", *v);
    return v->get<std::string>();
}

std::optional<bool> read_bool(const Json& d, const char* key) {
    const Json* v = find(d, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) wrong_kind(key, "true or false", *v);
    return v->get<bool>();
}

std::optional<std::int64_t> read_int(const Json& d, const char* key, std::int64_t lo, std::int64_t hi) {
    const Json* v = find(d, key);
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) wrong_kind(key, "a whole number", *v);
    // A large unsigned number would wrap when converted to a signed one. With a range of -10 to
    // 100, 18446744073709551615 would turn into -1 and pass; as hi + 1 it becomes 101 and fails
    // the check below.
    const std::int64_t n = v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(hi)
                               ? hi + 1
                               : v->get<std::int64_t>();
    if (n < lo || n > hi)
        throw WidgetRecordError("widget record key \"" + std::string(key) + "\" must lie between " +
                                std::to_string(lo) + " and " + std::to_string(hi));
    return n;
}

std::optional<Json> read_scalar(const Json& d, const char* key) {
    const Json* v = find(d, key);
    if (!v) return std::nullopt;
    if (!is_scalar(*v)) wrong_kind(key, "a number or a text", *v);
    return *v;
}

std::optional<std::vector<Json>> read_item_list(const Json& d, const char* key) {
    const Json* v = find(d, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) wrong_kind(key, "a list of maps", *v);
    std::vector<Json> out;
    for (const Json& e : *v) {
        if (!e.is_object()) wrong_kind(key, "a list of maps", *v);
        for (const char* k : {"label", "value"}) {
            const auto it = e.find(k);
            // A missing label or value is accepted, since item_text later reads it as empty text.
            // Only a list or map in its place is refused.
            if (it != e.end() && !is_scalar(*it)) wrong_kind(key, "a list of label and value maps", *v);
        }
        // The entry is copied whole, so keys other than label and value are kept.
        out.push_back(e);
    }
    return out;
}

std::string item_text(const Json& item, const char* key) {
    if (!item.is_object()) return std::string();
    const auto it = item.find(key);
    if (it == item.end()) return std::string();
    // Text is returned as it is, without passing through text_form, which handles only the other
    // kinds.
    return it->is_string() ? it->get<std::string>() : text_form(*it);
}

}  // namespace velquor::input_values
