#pragma once
// No window opens larger than its screen's available area (the desktop less its panels), nor
// reaching past it: each top-level window is made to fit, its title bar and frame included, when
// it is shown. A display scaled up (QT_SCALE_FACTOR) makes a window's default size larger in
// pixels than a small screen holds; its scroll areas and layouts take up the difference.
class QWidget;
class QRect;

namespace velquor {

// `window` (a top-level widget) shrunk to fit `available` with `frame` (the window manager's
// title bar and borders: left, top, right, bottom) around it, and moved inside it. Its minimum
// size gives way where it is larger than the room. Nothing changes for a window that fits.
void fit_window_to(QWidget& window, const QRect& available, int frame_left, int frame_top, int frame_right,
                   int frame_bottom);
// The same on the screen the window is on, with the frame its window manager draws (or that of
// another framed window of the application while this one has none yet).
void fit_window_to_screen(QWidget& window);

// Fits every window the application shows from now on; calling it again does nothing.
void install_window_fit();

}  // namespace velquor
