#pragma once
// Counts the paint events of the widgets it watches, in all and per widget.
#include <map>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace velquor::test {

class PaintCounter : public QObject {
public:
    int paints = 0;
    std::map<QObject*, int> paints_of;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            ++paints_of[watched];
        }
        return false;
    }
};

// Shows the widget and watches its paints from here on; its first paint is done before counting.
inline void watch_paints(QWidget& widget, PaintCounter& counter) {
    widget.show();
    QApplication::processEvents();
    widget.installEventFilter(&counter);
}

// The paint events a shown widget gets for what `act` does, once the pending ones are done.
template <class F> int paints_from(QWidget* w, F act) {
    QApplication::processEvents();
    PaintCounter counter;
    w->installEventFilter(&counter);
    act();
    QApplication::processEvents();
    w->removeEventFilter(&counter);
    return counter.paints;
}

}  // namespace velquor::test
