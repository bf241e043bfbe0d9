/*
 * Holds the default liveness check and the conversions that drivers apply to loosely typed JSON
 * input. to_real and to_integer report bad values as ValueError, while the setting readers report
 * InvalidArgumentError, so a wrong configuration and a wrong tag value stay distinguishable.
 * setting_int builds on to_integer and therefore accepts the same forms, within 32 bits.
 */
#include "label_engine/plc/base.h"

#include <cmath>
#include <stdexcept>

#include "core/py_number.h"

#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"

namespace velquor::label {
bool PLCDriver::ping() {
    if (connected) return true;
    return connect();
}

double to_real(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        if (const auto d = py_float_from_text(s)) return *d;
        throw ValueError("could not convert string to float: '" + s + "'");
    }
    throw ValueError("could not convert " + literal_form(value) + " to a real number");
}

std::int64_t to_integer(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer() || value.is_number_unsigned()) {
        // Checked before the signed read, where 9223372036854775808 (one above INT64_MAX) would no
        // longer fit.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw ValueError("integer " + text_form(value) + " is too large");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The limit lies just below 2^63 (about 9.223e18), so the cast below stays defined; NaN
        // and infinities fail here too. A real of -2.7 passes and becomes -2.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw ValueError("cannot convert " + text_form(value) + " to integer");
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        try {
            return py_int(s);
        } catch (const std::overflow_error&) {
            throw ValueError("integer " + s + " is too large");
        } catch (const std::invalid_argument&) {
            throw ValueError("invalid literal for int() with base 10: '" + s + "'");
        }
    }
    throw ValueError("cannot convert " + literal_form(value) + " to integer");
}

std::string setting_text(const Json& settings, const char* key, const std::optional<std::string>& fallback) {
    const Json* v = find_field(settings, key);
    if (!v) {
        if (fallback) return *fallback;
        throw InvalidArgumentError(std::string("missing required setting '") + key + "'");
    }
    // A key that is present but null does not count as missing: it yields the fallback, or empty
    // text when the setting is required.
    if (v->is_null()) return fallback.value_or("");
    if (!v->is_string()) throw InvalidArgumentError(std::string("setting '") + key + "' must be text");
    return v->get<std::string>();
}

int setting_int(const Json& settings, const char* key, int fallback) {
    const Json* v = find_field(settings, key);
    if (!v || v->is_null()) return fallback;
    try {
        const std::int64_t n = to_integer(*v);
        // Thrown into the handler below, so 3000000000 gives the same InvalidArgumentError as a
        // text that is no number. A real such as 2.9 is accepted as 2.
        if (n < INT32_MIN || n > INT32_MAX) throw ValueError("out of range");
        return static_cast<int>(n);
    } catch (const ValueError&) {
        throw InvalidArgumentError(std::string("setting '") + key + "' must be a whole number, not " + literal_form(*v));
    }
}

}  // namespace velquor::label
