#include "hmi/app/file_dialog_fit.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPointer>
#include <QTreeView>

#include <algorithm>

namespace velquor {

namespace {

// Every column as wide as its widest shown text and its title; the name column keeps the rest of
// the view, so nothing is pushed out of sight for a short list.
void fit_columns(QTreeView* view) {
    QHeaderView* h = view->header();
    if (!h || h->count() == 0) return;
    for (int c = 0; c < h->count() - 1; ++c) {
        if (h->isSectionHidden(c)) continue;
        const QAbstractItemView* base = view;  // the measure is public on the view's base
        const int needs = std::max(base->sizeHintForColumn(c), h->sectionSizeHint(c));
        if (h->sectionSize(c) < needs) h->resizeSection(c, needs);
    }
    // The last column as wide as its title and texts too. When the view has the room for it, the
    // name column gives back what it holds beyond its own widest name rather than push the last
    // title past the view's edge.
    const int last = h->count() - 1;
    if (last < 1 || h->isSectionHidden(last)) return;
    const QAbstractItemView* base = view;
    const int last_needs = std::max(base->sizeHintForColumn(last), h->sectionSizeHint(last));
    int others = 0;
    for (int c = 0; c < last; ++c)
        if (!h->isSectionHidden(c)) others += h->sectionSize(c);
    const int over = others + last_needs - view->viewport()->width();
    if (over > 0 && !h->isSectionHidden(0)) {
        const int name_needs = std::max(base->sizeHintForColumn(0), h->sectionSizeHint(0));
        if (h->sectionSize(0) - over >= name_needs) h->resizeSection(0, h->sectionSize(0) - over);
    }
    if (h->sectionSize(last) < last_needs) h->resizeSection(last, last_needs);
}

class FileDialogFit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A narrower list gives its last column the room the name column can spare.
        if (event->type() == QEvent::Resize) {
            if (auto* view = qobject_cast<QTreeView*>(watched); view && view->property("velquor_columns_fit").toBool())
                QMetaObject::invokeMethod(
                    view, [view = QPointer<QTreeView>(view)] { if (view) fit_columns(view); }, Qt::QueuedConnection);
            return false;
        }
        if (event->type() != QEvent::Show) return false;
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        if (!dialog || dialog->property("velquor_columns_fit").toBool()) return false;
        dialog->setProperty("velquor_columns_fit", true);
        auto* view = dialog->findChild<QTreeView*>();
        auto* model = dialog->findChild<QFileSystemModel*>();
        if (!view || !model) return false;
        view->setProperty("velquor_columns_fit", true);
        // Entries arrive from the model's own thread, folder by folder; the rows are sorted
        // and laid out after the signal, so the fit waits for the event loop.
        QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [view = QPointer<QTreeView>(view)] {
            QMetaObject::invokeMethod(
                view, [view] { if (view) fit_columns(view); }, Qt::QueuedConnection);
        });
        fit_columns(view);
        return false;
    }
};

}  // namespace

void install_file_dialog_fit() {
    static FileDialogFit* fit = nullptr;
    if (fit || !qApp) return;
    fit = new FileDialogFit(qApp);
    qApp->installEventFilter(fit);
}

}  // namespace velquor
