#include "hmi/app/dialog_look.h"

#include <QFont>
#include <QFontMetrics>
#include <QWidget>
#include <QtGlobal>

// Outside any namespace, as the resource's initialiser is; the library is static, so its
// resources are registered by hand.
static void init_spin_arrows() { Q_INIT_RESOURCE(spin_arrows); }

namespace velquor::look {

QString spin_arrows(SpinArrows arrows) {
    static const bool registered = (init_spin_arrows(), true);
    (void)registered;
    const QString shade = arrows == SpinArrows::dark ? QStringLiteral("dark") : QStringLiteral("light");
    return QStringLiteral(
               "QAbstractSpinBox::up-arrow { image:url(:/velquor/spin_up_%1.png); width:9px; height:5px; }"
               "QAbstractSpinBox::down-arrow { image:url(:/velquor/spin_down_%1.png); width:9px; height:5px; }")
        .arg(shade);
}

QString spin_buttons(SpinArrows arrows, const char* button, int width_px) {
    // Inside the box's border, so the border (and its focus colour) still frames the buttons.
    return QStringLiteral(
               "QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { subcontrol-origin:padding; width:%2px; "
               "background:%1; border:none; }"
               "QAbstractSpinBox::up-button { subcontrol-position:top right; }"
               "QAbstractSpinBox::down-button { subcontrol-position:bottom right; }")
               .arg(QLatin1String(button), QString::number(width_px)) +
           spin_arrows(arrows);
}

int title_bar_width(const QWidget& window, const QString& title) {
    // Window managers draw titles in a bold face, with the window's icon before them and three
    // buttons after; a narrower window shows the title cut in its middle.
    QFont bold = window.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    return metrics.horizontalAdvance(title) + 6 * metrics.height() + 48;
}

}  // namespace velquor::look
