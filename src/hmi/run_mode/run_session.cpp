#include "hmi/run_mode/run_session.h"

#include <QTimer>

namespace velquor {

RunSession::RunSession(QObject* window)
    : QObject(window),
      xy_chart_timer(new QTimer(this)),
      trend_timer(new QTimer(this)),
      logic_timer(new QTimer(this)),
      device_io_watchdog_timer(new QTimer(this)) {}

// The timers are children: they stop and go with the session.
RunSession::~RunSession() = default;

void RunSession::stop_timers() {
    for (QTimer* t : {xy_chart_timer, trend_timer, logic_timer, device_io_watchdog_timer}) t->stop();
}

}  // namespace velquor
