/*
 * Reads numbers and members from loosely typed twin records, where a value of the wrong type gives
 * a fallback or nothing instead of an error.
 */
#include "session/data/twin_host_values.h"

#include <exception>

#include "core/py_number.h"

namespace velquor {

double twin_number(const Json& value, double fallback) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        try {
            if (const auto v = py_float_from_text(value.get_ref<const std::string&>())) return *v;
        } catch (const std::exception&) {
            // text that is not UTF-8 reads as no number
        }
    }
    return fallback;
}

// A key that holds null still gives a pointer, which twin_optional_number then reads as absent.
const Json* twin_member(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    return it == entry.end() ? nullptr : &*it;
}

std::optional<double> twin_optional_number(const Json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

}  // namespace velquor
