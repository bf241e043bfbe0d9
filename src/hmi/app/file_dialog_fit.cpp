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

// Every column but the last as wide as its widest shown text and its title; the name column
// keeps the rest of the view, so nothing is pushed out of sight for a short list.
void fit_columns(QTreeView* view) {
    QHeaderView* h = view->header();
    if (!h || h->count() == 0) return;
    for (int c = 0; c < h->count() - 1; ++c) {
        if (h->isSectionHidden(c)) continue;
        const QAbstractItemView* base = view;  // the measure is public on the view's base
        const int needs = std::max(base->sizeHintForColumn(c), h->sectionSizeHint(c));
        if (h->sectionSize(c) < needs) h->resizeSection(c, needs);
    }
}

class FileDialogFit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        if (!dialog || dialog->property("velquor_columns_fit").toBool()) return false;
        dialog->setProperty("velquor_columns_fit", true);
        auto* view = dialog->findChild<QTreeView*>();
        auto* model = dialog->findChild<QFileSystemModel*>();
        if (!view || !model) return false;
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
