#pragma once
// A widget built from child controls (lists, combo boxes, buttons) that makes them only when
// they are first needed: in Run mode when the pointer enters the widget or a press reaches it,
// and whenever its own code or a caller reaches a control. Until then the widget paints a picture
// of them where they would lie, drawn once from a parentless copy of the widget and shared by
// every widget that looks the same, so a screen of many such widgets costs neither their memory
// nor their styling.
#include <functional>
#include <memory>

#include <QPointer>
#include <QString>

#include "hmi/widgets/base.h"
#include "hmi/widgets/on_demand.h"

namespace velquor {

class ControlsOnDemandWidget : public HMIWidget {
    Q_OBJECT

public:
    using HMIWidget::HMIWidget;

    // True while the controls are not made yet.
    virtual bool _controls_pending() const = 0;
    // Makes them when they are pending: shown and placed on a shown widget, with the lock overlay
    // and the focus ring kept above them.
    void _ensure_controls();

protected:
    // Makes the controls and brings them up to the widget's state (called only while pending).
    virtual void _make_controls() = 0;
    // What the picture depends on besides the record (which holds the size, fonts and texts):
    // the widget's live state, such as the entry shown.
    virtual QString _controls_look_state() const { return QString(); }
    // A parentless widget of the same class with the same record and live state; its controls
    // are drawn as the picture. It stays in Edit mode (leaving it would start the class's Run-mode
    // work), so a class whose controls look different in Run mode sets that look on it itself.
    virtual std::unique_ptr<ControlsOnDemandWidget> _controls_prototype() const { return nullptr; }
    // Whether the pointer entering the widget or a press on it in Run mode makes the controls
    // (they answer the pointer); false for controls that only show something.
    virtual bool _pointer_makes_controls() const { return true; }
    // Paints the shared picture of the pending controls (nothing without a prototype).
    void _paint_controls_picture(QPainter& p) const;
    // Paints the background and border that `sheet` would give this widget, from a picture shared
    // by every widget of the same size and sheet, so a waiting widget need not carry (and parse)
    // a style sheet of its own.
    void _paint_sheet_box(QPainter& p, const QString& sheet) const;

    bool event(QEvent* ev) override;
    // The class's painting, then the base's, then the pending controls' picture: the controls lie
    // over everything the widget paints itself, as child widgets do.
    void paintEvent(QPaintEvent* event) override;

private:
    // Places `copy` as a never-shown sibling of this widget, of its size and enabled state.
    void _stand_in(QWidget& copy) const;
    // Paints the picture `draw` makes for `look` at this size, drawn once and kept in the shared
    // pixmap cache; `draw` returns false when it has nothing to draw.
    void _paint_shared(QPainter& p, const QString& look, const std::function<bool(QPainter&)>& draw) const;
    bool _hand_press_to_controls(QEvent* ev);
    // The control a Run-mode press was handed to when it made the controls: the moves and the
    // release of that press follow it there (the press itself grabbed this widget).
    QPointer<QWidget> _press_target;
};

}  // namespace velquor
