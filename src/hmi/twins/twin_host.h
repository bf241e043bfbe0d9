#pragma once
// How the twin widgets and the twin charts widget find the window that runs the twins (the host
// itself is in twin_host_values.h). GUI thread only.
#include "session/data/twin_host_values.h"

class QWidget;

namespace velquor {

// The host above `w`: its window, else the window of that window's parent, and so on, because a
// popup dialog is a window of its own inside the main window. nullptr when none answers.
TwinHost* find_twin_host(const QWidget* w);

}  // namespace velquor
