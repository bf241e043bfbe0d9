#include "hmi/widgets/display_support.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QWidget>

#include "core/tag_value.h"

namespace velquor {

namespace {

std::optional<double> read_number(const Json& value, bool digit_groups) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) return value.get<double>();
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (!digit_groups && text.find('_') != std::string::npos) return std::nullopt;
        return float_from_text(text);
    }
    return std::nullopt;
}

}  // namespace

// Python's float() takes digit groups ("1_000"); the numbers of the display rules have none.
std::optional<double> value_as_number(const Json& value) { return read_number(value, false); }

std::optional<double> value_as_float(const Json& value) { return read_number(value, true); }

bool value_matches(const Json& value, const Json& target) {
    if (target.is_null()) return false;
    if (target.is_string() && target.get_ref<const std::string&>().empty()) return false;
    const std::optional<double> v = value_as_number(value);
    const std::optional<double> t = value_as_number(target);
    if (v && t) return *v == *t;
    return value_to_text(value) == value_to_text(target);
}

bool values_equal(const Json& a, const Json& b) {
    const bool a_num = a.is_number() || a.is_boolean();
    const bool b_num = b.is_number() || b.is_boolean();
    if (a_num && b_num) {
        if (a.is_number_integer() && b.is_number_integer() && !a.is_number_unsigned() && !b.is_number_unsigned())
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        return *value_as_number(a) == *value_as_number(b);
    }
    if (a_num || b_num) return false;
    return a == b;
}

namespace {

constexpr long long kMaxDecimals = 17;

std::string non_finite_text(double value, bool upper) {
    if (std::isnan(value)) return upper ? "NAN" : "nan";
    if (value > 0) return upper ? "INF" : "inf";
    return upper ? "-INF" : "-inf";
}

std::string format_with(double value, long long decimals, std::chars_format fmt) {
    const int digits = static_cast<int>(std::clamp(decimals, 0LL, kMaxDecimals));
    // 309 integer digits, a sign, a point and 17 decimals at the most.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, fmt, digits);
    return std::string(buf, res.ptr);
}

}  // namespace

std::string format_fixed(double value, long long decimals) {
    if (!std::isfinite(value)) return non_finite_text(value, false);
    return format_with(value, decimals, std::chars_format::fixed);
}

std::string format_scientific(double value, long long decimals) {
    if (!std::isfinite(value)) return non_finite_text(value, true);
    std::string s = format_with(value, decimals, std::chars_format::scientific);
    std::replace(s.begin(), s.end(), 'e', 'E');
    return s;
}

std::string truncated_integer_text(double value) {
    if (!std::isfinite(value)) return non_finite_text(value, false);
    // Adding 0.0 turns a truncated -0.0 into 0, as int() has no negative zero.
    return format_with(std::trunc(value) + 0.0, 0, std::chars_format::fixed);
}

void set_style_sheet_if_changed(QWidget* widget, const QString& style) {
    if (widget->styleSheet() != style) widget->setStyleSheet(style);
}

void draw_edit_badge(QPainter& p, int width) {
    const double cx = width - 12.0;
    const double cy = 12.0;
    const QColor blue(0x25, 0x63, 0xab);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(blue, 1));
    p.setBrush(QColor(0xdc, 0xe8, 0xf8));
    p.drawEllipse(QPointF(cx, cy), 8.0, 8.0);
    QPen shaft(blue, 1.4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(shaft);
    p.drawLine(QPointF(cx - 3.2, cy + 3.2), QPointF(cx + 2, cy - 2));
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawPolygon(QPolygonF({QPointF(cx + 1.2, cy - 2.8), QPointF(cx + 3.6, cy - 4.6), QPointF(cx + 2.8, cy - 1.2)}));
    p.restore();
}

}  // namespace velquor
