/*
 * Looks up one key of a widget record and checks its kind before handing out the value. The
 * readers leave the record unchanged and report a wrong kind through wrong_kind(), which always
 * throws.
 */
#include "hmi/widgets/record_keys.h"

#include <cmath>

namespace velquor::record_keys {

void wrong_kind(const char* key, const char* expected, const Json& v) {
    throw WidgetRecordError("widget record key \"" + std::string(key) + "\" must be " + expected + ", not " +
                            std::string(v.type_name()));
}

std::optional<std::string> text(const Json& d, const char* key) {
    const auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    // A key that holds null is present, so it is refused here and not treated as missing.
    if (!it->is_string()) wrong_kind(key, "text", *it);
    return it->get<std::string>();
}

std::optional<bool> flag(const Json& d, const char* key) {
    const auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (!it->is_boolean()) wrong_kind(key, "true or false", *it);
    return it->get<bool>();
}

std::optional<RecordNumber> number(const Json& d, const char* key) {
    const auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    return RecordNumber::from_json(*it, key);
}

std::optional<long long> whole(const Json& d, const char* key) {
    const auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    // is_number_integer() is also true for unsigned values; they are left to the next test, which
    // refuses those above INT64_MAX.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<long long>(it->get<std::uint64_t>());
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // 2.5 is refused, as are infinities; below 9.0e15 a double still holds every whole number
        // exactly.
        if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15) return static_cast<long long>(v);
    }
    // Does not return, so no value is needed after it.
    wrong_kind(key, "a whole number", *it);
}

std::optional<Json> list_of_maps(const Json& d, const char* key) {
    const auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (!it->is_array()) wrong_kind(key, "a list of maps", *it);
    // An empty list passes.
    for (const Json& e : *it)
        if (!e.is_object()) wrong_kind(key, "a list of maps", *it);
    return *it;
}

}  // namespace velquor::record_keys
