// The instruction palette: icons painted with the rung glyphs, and the copy drag of a kind.
#include "hmi/ladder/ladder_palette.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/ladder/ladder_glyphs.h"
#include "hmi/qt_text.h"

namespace velquor::ladder {

// The kind is tested against contacts, coils, the branch and then the boxes, and the first match
// draws. With no match the pixmap stays transparent.
QIcon _make_element_icon(const std::string& kind) {
    QPixmap pixmap(PALETTE_ICON_W, PALETTE_ICON_H);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor ink(C_PALETTE_INK);
    const QString op = to_qstring(kind);
    if (kind_in(PALETTE_CONTACT_KINDS, kind)) _draw_contact_glyph(p, PALETTE_ICON_W, PALETTE_ICON_H, op, ink);
    else if (kind_in(PALETTE_COIL_KINDS, kind)) _draw_coil_glyph(p, PALETTE_ICON_W, PALETTE_ICON_H, op, ink);
    else if (kind == "BRANCH") _draw_branch_glyph(p, PALETTE_ICON_W, PALETTE_ICON_H, ink);
    else if (const std::string_view text = box_glyph_text(kind); !text.empty())
        _draw_box_glyph(p, PALETTE_ICON_W, PALETTE_ICON_H, to_qstring(text), ink);
    // Painting must end before the pixmap is handed to the icon, since a pixmap should not be
    // copied while a painter is active on it.
    p.end();
    return QIcon(pixmap);
}

PaletteIconButton::PaletteIconButton(const std::string& kind, const QString& tooltip, QWidget* parent)
    : QToolButton(parent), _kind(kind) {
    setIcon(_make_element_icon(kind));
    setIconSize(QSize(PALETTE_ICON_W, PALETTE_ICON_H));
    setToolTip(tooltip);
    // The 8 extra pixels leave a margin of 4 on each side of the icon.
    setFixedSize(PALETTE_ICON_W + 8, PALETTE_ICON_H + 8);
    setAutoRaise(true);
    setCursor(Qt::OpenHandCursor);
}

void PaletteIconButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _drag_start = event->position().toPoint();
    QToolButton::mousePressEvent(event);
}

void PaletteIconButton::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes: a move by (4, 2) gives 6 and is still a click, (4, 3)
    // gives 7 and starts the drag.
    if (!_drag_start || (event->position().toPoint() - *_drag_start).manhattanLength() <= DRAG_THRESHOLD) {
        QToolButton::mouseMoveEvent(event);
        return;
    }
    // Cleared before the drag runs, so further moves from the same press cannot start a second
    // one.
    _drag_start.reset();
    run_text_drag(*this, std::string(MIME_PREFIX) + _kind, icon().pixmap(iconSize()), Qt::CopyAction);
}

void PaletteIconButton::mouseReleaseEvent(QMouseEvent* event) {
    _drag_start.reset();
    QToolButton::mouseReleaseEvent(event);
}

LadderPalette::LadderPalette(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    // The buttons are made without a parent; adding them to the layout of this widget makes the
    // palette their owner.
    for (const PaletteItem& item : PALETTE_ITEMS)
        row->addWidget(new PaletteIconButton(std::string(item.kind), to_qstring(item.tooltip)));
    row->addStretch(1);
}

}  // namespace velquor::ladder
