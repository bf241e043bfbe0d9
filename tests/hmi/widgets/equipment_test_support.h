#pragma once
// Small helpers of the process equipment tests: the cases of the state-tag truth rule, mouse
// events sent straight to a widget, and tick counting.
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include "core/json.h"

namespace velquor::test {

// The on/off rule of the pipe, conveyor and piston tags: value and whether it is on.
inline std::vector<std::pair<Json, bool>> state_tag_truth_cases() {
    return {
        {"1", true},    {"true", true},  {"TRUE", true},  {"On", true},   {" on", false}, {"yes", false},
        {"2", false},   {"0", false},    {"", false},     {"1.0", false}, {1, true},      {-1, true},
        {0.5, true},    {2, true},       {true, true},    {0, false},     {0.0, false},   {false, false},
        {Json(), false}, {Json::array({1}), true}, {Json::array(), false},
    };
}

// A mouse event of `type` with `button`, delivered to the widget at once.
inline void send_mouse(QWidget& w, QEvent::Type type, Qt::MouseButton button, QPoint pos = QPoint(10, 10)) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(pos), QPointF(w.mapToGlobal(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// Calls `tick` until the timer stops, at most `limit` times; the number of ticks it took, or -1.
inline int ticks_until_stopped(const QTimer& timer, const std::function<void()>& tick, int limit = 100000) {
    for (int n = 1; n <= limit; ++n) {
        tick();
        if (!timer.isActive()) return n;
    }
    return -1;
}

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

}  // namespace velquor::test
