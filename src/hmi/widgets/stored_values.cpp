#include "hmi/widgets/stored_values.h"

#include <cmath>

#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

Json stored_key(const Json& d, const char* key, const Json& fallback) {
    if (!d.is_object()) return fallback;
    const auto it = d.find(key);
    return it == d.end() ? fallback : *it;
}

double stored_number(const Json& value, double fallback) {
    const auto n = value_as_number(value);
    return n && std::isfinite(*n) ? *n : fallback;
}

QColor stored_color(const Json& value, const char* fallback) {
    if (!value.is_string()) return QColor(QString::fromUtf8(fallback));
    return QColor(to_qstring(value.get_ref<const std::string&>()));
}

std::string stored_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value_to_text(value);
}

}  // namespace velquor
