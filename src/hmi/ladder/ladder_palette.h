#pragma once
// The instruction palette: one draggable icon per element kind. A drag carries the kind as
// plain text; the rung the icon is dropped on makes the element.
#include <optional>
#include <string>

#include <QIcon>
#include <QPoint>
#include <QToolButton>
#include <QWidget>

namespace velquor::ladder {

// The icon of an element kind, drawn with the rung's own glyphs in the palette ink; blank for a
// kind the palette does not know.
QIcon _make_element_icon(const std::string& kind);

// One palette icon: a left press moved more than DRAG_THRESHOLD pixels (Manhattan) starts a
// copy drag of "ladder_element:" and the kind. A plain click does nothing.
class PaletteIconButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int DRAG_THRESHOLD = 6;
    PaletteIconButton(const std::string& kind, const QString& tooltip, QWidget* parent = nullptr);
    const std::string& kind() const noexcept { return _kind; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::string _kind;
    std::optional<QPoint> _drag_start;
};

// The row of the fourteen icons, packed to the left.
class LadderPalette : public QWidget {
    Q_OBJECT
public:
    explicit LadderPalette(QWidget* parent = nullptr);
};

}  // namespace velquor::ladder
