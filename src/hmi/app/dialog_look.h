#pragma once
// The shared look of the engineering dialogs: panel colours, hint labels and accent buttons.
#include <QString>

class QWidget;

namespace velquor::look {

// The dialog's own style: panel background and text colour.
inline QString panel_style() { return QStringLiteral("background:#f0f2f7; color:#1e2d4a;"); }
// A white entry field with the shared border.
inline QString field_style() { return QStringLiteral("background:#ffffff; border:1px solid #c8d0e0; padding:4px;"); }
inline QString hint_style() { return QStringLiteral("color:#6680aa; font-size:9pt;"); }
// Tables and lists on the panel.
inline QString list_style() { return QStringLiteral("background:#ffffff; color:#1e2d4a;"); }
// The one button that finishes a generator dialog ("Generate", "Generate && Save").
inline QString primary_button() {
    return QStringLiteral("QPushButton{background:#2563ab;color:white;font-weight:bold;padding:5px 14px;}");
}
// An accent push button (or every push button of a button box) with this padding.
inline QString accent_buttons(int vertical_px, int horizontal_px) {
    return QStringLiteral("QPushButton { background:#2563ab; color:white; padding:%1px %2px; border-radius:4px; }")
        .arg(vertical_px)
        .arg(horizontal_px);
}
// The up and down buttons of spin boxes whose box a sheet styles: once the box has a border of
// its own, the style draws the buttons as bare bars without arrows unless they are styled too.
// Dark arrows on `button`, or light ones for a dark box.
enum class SpinArrows { dark, light };
QString spin_buttons(SpinArrows arrows = SpinArrows::dark, const char* button = "#e8edf6", int width_px = 16);
// Only the arrows, for a sheet that styles the buttons itself.
QString spin_arrows(SpinArrows arrows);

// The width a window needs for a window manager's title bar to show `title` whole.
int title_bar_width(const QWidget& window, const QString& title);

// The OK/Cancel box of every engineering dialog.
inline QString ok_box_buttons() { return accent_buttons(4, 14); }

}  // namespace velquor::look
