#include "label_engine/plc/base.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"

namespace velquor::label {
namespace {

std::string strip(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}

}  // namespace

bool PLCDriver::ping() {
    if (connected) return true;
    return connect();
}

double to_real(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string s = strip(value.get<std::string>());
        const bool hex = s.find_first_of("xXpP") != std::string::npos;
        if (!s.empty() && !hex) {
            char* end = nullptr;
            errno = 0;
            const double d = std::strtod(s.c_str(), &end);
            if (end == s.c_str() + s.size()) return d;
        }
        throw ValueError("could not convert string to float: '" + value.get<std::string>() + "'");
    }
    throw ValueError("could not convert " + literal_form(value) + " to a real number");
}

std::int64_t to_integer(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer() || value.is_number_unsigned()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw ValueError("integer " + text_form(value) + " is too large");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw ValueError("cannot convert " + text_form(value) + " to integer");
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (value.is_string()) {
        const std::string s = strip(value.get<std::string>());
        std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
        bool ok = i < s.size() && s.size() - i <= 18;
        for (std::size_t k = i; ok && k < s.size(); ++k) ok = s[k] >= '0' && s[k] <= '9';
        if (ok) return std::stoll(s);
        throw ValueError("invalid literal for int() with base 10: '" + value.get<std::string>() + "'");
    }
    throw ValueError("cannot convert " + literal_form(value) + " to integer");
}

std::string setting_text(const Json& settings, const char* key, const std::optional<std::string>& fallback) {
    const Json* v = find_field(settings, key);
    if (!v) {
        if (fallback) return *fallback;
        throw InvalidArgumentError(std::string("missing required setting '") + key + "'");
    }
    if (v->is_null()) return fallback.value_or("");
    if (!v->is_string()) throw InvalidArgumentError(std::string("setting '") + key + "' must be text");
    return v->get<std::string>();
}

int setting_int(const Json& settings, const char* key, int fallback) {
    const Json* v = find_field(settings, key);
    if (!v || v->is_null()) return fallback;
    try {
        const std::int64_t n = to_integer(*v);
        if (n < INT32_MIN || n > INT32_MAX) throw ValueError("out of range");
        return static_cast<int>(n);
    } catch (const ValueError&) {
        throw InvalidArgumentError(std::string("setting '") + key + "' must be a whole number, not " + literal_form(*v));
    }
}

}  // namespace velquor::label
