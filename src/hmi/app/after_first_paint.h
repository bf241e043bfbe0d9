#pragma once
// Start-up work the first window does not show waits until that window is on the screen: it runs
// once, on the GUI thread, right after the window's first exposure has been painted, or after
// `fallback_ms` when the window is never shown.
#include <functional>

class QWidget;

namespace velquor {

void run_after_first_paint(QWidget* window, std::function<void()> work, int fallback_ms = 2000);

}  // namespace velquor
