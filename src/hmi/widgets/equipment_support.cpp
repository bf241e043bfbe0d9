/*
 * Gives the equipment widgets their timer control, caption drawing and tolerant reading of stored
 * record values, where a value of the wrong type yields a fallback or false instead of an
 * exception.
 */
#include "hmi/widgets/equipment_support.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QTimer>

#include "hmi/qt_text.h"

#include "hmi/widgets/stored_values.h"

namespace velquor {

QTimer* make_animation_timer(QObject* owner, int interval_ms) {
    auto* timer = new QTimer(owner);
    timer->setInterval(interval_ms);
    timer->setSingleShot(false);
    return timer;
}

void run_timer_while(QTimer& timer, bool should_run) {
    if (should_run && !timer.isActive())
        timer.start();
    else if (!should_run && timer.isActive())
        timer.stop();
}

// Leaves its font and pen set on the painter, so later drawing must choose its own.
void draw_caption(QPainter& p, const QFont& font, const std::string& colour, const std::string& caption,
                  const QRectF& box) {
    p.setFont(font);
    p.setPen(QColor(to_qstring(colour)));
    p.drawText(box, Qt::AlignCenter, to_qstring(caption));
}

std::string stored_string(const Json& value, const char* fallback) {
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

bool stored_is(const Json& value, const char* text) {
    // The type test must come first, as get_ref throws on a value that is not a string.
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

long long stored_decimals(const Json& value, long long fallback) {
    const double d = stored_number(value, static_cast<double>(fallback));
    // Clamping before the cast keeps huge values in range: 2.9 gives 2, -3 gives 0 and 40 gives
    // 17. The fallback is held to the same limits.
    return static_cast<long long>(std::clamp(std::trunc(d), 0.0, 17.0));
}

}  // namespace velquor
