#pragma once
// The shared look of the engineering dialogs: panel colours, hint labels and accent buttons.
#include <QString>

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
// The OK/Cancel box of every engineering dialog.
inline QString ok_box_buttons() { return accent_buttons(4, 14); }

}  // namespace velquor::look
