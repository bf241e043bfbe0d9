#pragma once
// The main of a benchmark that makes widget records: the records take their defaults from
// widgets, which need the application object, and the defaults are read on this (the GUI)
// thread before anything is timed, as the studio does at start-up.
#include <QApplication>

#include <functional>

#include "bench_timing.h"
#include "hmi/brief_import/core_widgets.h"

namespace velquor::bench {

inline int run_with_widget_defaults(int argc, char** argv, const std::function<void()>& figures) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    brief::load_widget_defaults();
    return run_then_print(argc, argv, figures);
}

}  // namespace velquor::bench
