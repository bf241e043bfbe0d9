#pragma once
// Standard icons recoloured for the dark toolbar.
#include <QIcon>
#include <QString>
#include <QStyle>

namespace velquor {

// The standard icon at size x size pixels, every painted pixel recoloured to `color` with its
// alpha kept (Qt's dark-stroked icons are unreadable on the dark toolbar otherwise).
QIcon _tinted_icon(QStyle* style, QStyle::StandardPixmap pixmap, const QString& color = QStringLiteral("#c8d8f0"),
                   int size = 20);

}  // namespace velquor
