#include "hmi/run_mode/run_session.h"

#include <QTimer>

namespace velquor {

namespace {

QTimer* repeating_timer(QObject* owner) {
    auto* t = new QTimer(owner);
    t->setSingleShot(false);
    return t;
}

}  // namespace

RunSession::RunSession(QObject* window)
    : QObject(window),
      xy_chart_timer(repeating_timer(this)),
      trend_timer(repeating_timer(this)),
      logic_timer(repeating_timer(this)),
      device_io_watchdog_timer(repeating_timer(this)) {}

// The timers are children: they stop and go with the session.
RunSession::~RunSession() = default;

}  // namespace velquor
