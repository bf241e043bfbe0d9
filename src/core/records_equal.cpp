// Value equality of saved records, whatever the key order of their maps.
#include "core/records_equal.h"

#include <cmath>
#include <cstdint>

namespace velquor {

namespace {

bool numbers_equal(const Json& a, const Json& b) {
    const bool a_real = a.is_number_float();
    const bool b_real = b.is_number_float();
    if (a_real && b_real) return a.get<double>() == b.get<double>();
    if (a_real || b_real) {
        const double d = a_real ? a.get<double>() : b.get<double>();
        const Json& i = a_real ? b : a;
        if (!std::isfinite(d) || d != std::trunc(d)) return false;
        if (i.is_number_unsigned()) {
            return d >= 0.0 && d < 18446744073709551616.0 &&
                   static_cast<std::uint64_t>(d) == i.get<std::uint64_t>();
        }
        return d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
               static_cast<std::int64_t>(d) == i.get<std::int64_t>();
    }
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // One or both signed: an unsigned value is never below 0, and one above int64 only equals
    // another unsigned value (handled above).
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
        const Json& u = a.is_number_unsigned() ? a : b;
        const Json& s = a.is_number_unsigned() ? b : a;
        const std::int64_t sv = s.get<std::int64_t>();
        return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
}

}  // namespace

bool records_equal(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) return numbers_equal(a, b);
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Records written by the same code keep one key order: walk both together while the keys
        // match, and look keys up only from the first difference on.
        auto ia = a.begin();
        auto ib = b.begin();
        for (; ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key()) break;
            if (!records_equal(ia.value(), ib.value())) return false;
        }
        for (; ia != a.end(); ++ia) {
            const auto found = b.find(ia.key());
            if (found == b.end() || !records_equal(ia.value(), *found)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!records_equal(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

}  // namespace velquor
