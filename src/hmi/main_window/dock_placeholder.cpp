/*
 * Stacks two centred labels in a vertical layout, the bold title above a note that wraps to the
 * pane's width; both are children of the page, so Qt deletes them with it.
 */
#include "hmi/main_window/dock_placeholder.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velquor {

DockPlaceholder::DockPlaceholder(const QString& title, const QString& note, QWidget* parent)
    : QWidget(parent), _title(title) {
    setObjectName(QStringLiteral("dock_placeholder"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 24, 16, 16);
    layout->setSpacing(6);
    auto* heading = new QLabel(title, this);
    heading->setAlignment(Qt::AlignHCenter);
    heading->setStyleSheet(QStringLiteral("color:#5577aa; font-weight:bold; font-size:9pt; background:transparent; border:none;"));
    auto* text = new QLabel(note, this);
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color:#8a96b0; font-size:8pt; background:transparent; border:none;"));
    layout->addWidget(heading);
    layout->addWidget(text);
    // Takes up the spare height, so the two labels stay together at the top of a tall pane.
    layout->addStretch(1);
}

}  // namespace velquor
