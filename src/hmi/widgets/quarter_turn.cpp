/*
 * Tells quarter turns from other angles and swaps a frame's sides when a rotation change crosses
 * between the two. The setter and the size lookup share one angle test, so the frame and its
 * design size change together.
 */
#include "hmi/widgets/quarter_turn.h"

#include <cmath>

#include "core/py_number.h"
#include "hmi/widgets/base.h"

namespace velquor {

bool is_quarter_turn(double rotation) {
    if (!std::isfinite(rotation)) return false;
    // 449.6 rounds to 450, which modulo 360 is 90: a quarter turn.
    const double r = py_mod(py_round(rotation), 360.0);
    return r == 90.0 || r == 270.0;
}

std::pair<double, double> quarter_turn_dims(const QWidget& widget, double rotation) {
    if (is_quarter_turn(rotation)) return {widget.height(), widget.width()};
    return {widget.width(), widget.height()};
}

void set_quarter_turn_rotation(HMIWidget& w, double new_rotation) {
    const bool old_perp = is_quarter_turn(w.rotation);
    const bool new_perp = is_quarter_turn(new_rotation);
    w.rotation = new_rotation;
    if (old_perp != new_perp) {
        const double cx = w.x() + w.width() / 2.0;
        const double cy = w.y() + w.height() / 2.0;
        const int new_w = w.height();
        const int new_h = w.width();
        const int font = w.font_size();
        // A 100 x 40 frame at (10, 20) has its centre at (60, 40), so it becomes 40 x 100 at (40,
        // -10).
        w.setGeometry(static_cast<int>(py_round(cx - new_w / 2.0)), static_cast<int>(py_round(cy - new_h / 2.0)),
                      new_w, new_h);
        w.set_font_size(font);
    }
    w.update();
}

}  // namespace velquor
