#include "hmi/app/file_dialog_fit.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTreeView>

#include <algorithm>

namespace velquor {

namespace {

// Fits one dialog's detail list: every column but the name as wide as its title and its widest
// shown text, the name column the rest of the view. Long names are elided by the view and show
// whole when the dialog is widened; only when the view cannot hold the other columns beside a
// usable name column does the list scroll sideways. A width the user drags in this dialog is kept.
class ColumnFitter : public QObject {
public:
    ColumnFitter(QTreeView* view, QFileSystemModel* model) : QObject(view), _view(view) {
        QHeaderView* h = view->header();
        view->viewport()->installEventFilter(this);
        h->viewport()->installEventFilter(this);
        connect(h, &QHeaderView::sectionResized, this, [this](int logical, int, int) {
            if (!_fitting && logical == _dragged) _user_set.insert(logical);
        });
        connect(h, &QHeaderView::sectionHandleDoubleClicked, this, [this](int logical) { _user_set.insert(logical); });
        // Entries arrive from the model's own thread, folder by folder (a folder entered again is
        // read again too); the rows are sorted and laid out after the signal, so the fit waits
        // for the event loop.
        connect(model, &QFileSystemModel::directoryLoaded, this, &ColumnFitter::schedule);
        fit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!_view) return false;
        QHeaderView* h = _view->header();
        if (watched == _view->viewport()) {
            if (event->type() == QEvent::Resize) schedule();
            return false;
        }
        if (watched != h->viewport()) return false;
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            _dragged = divider_at(static_cast<QMouseEvent*>(event)->position().toPoint().x());
        } else if (event->type() == QEvent::MouseButtonRelease) {
            _dragged = -1;
            schedule();
        }
        return false;
    }

private:
    // The section whose right-hand divider lies under x in the header, as the header itself
    // finds the divider a press resizes; -1 on none.
    int divider_at(int x) const {
        QHeaderView* h = _view->header();
        const int grip = h->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, h);
        for (int i = 0; i < h->count(); ++i) {
            const int logical = h->logicalIndex(i);
            if (h->isSectionHidden(logical)) continue;
            const int edge = h->sectionViewportPosition(logical) + h->sectionSize(logical);
            if (std::abs(x - edge) <= grip) return logical;
        }
        return -1;
    }

    void schedule() {
        if (_pending) return;
        _pending = true;
        QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
    }

    void fit() {
        _pending = false;
        if (!_view || _dragged >= 0) return;
        QHeaderView* h = _view->header();
        if (!h || h->count() == 0) return;
        const QAbstractItemView* base = _view;  // the measure is public on the view's base
        _fitting = true;
        int others = 0;
        for (int c = 1; c < h->count(); ++c) {
            if (h->isSectionHidden(c)) continue;
            if (!_user_set.contains(c)) {
                const int needs = std::max(base->sizeHintForColumn(c), h->sectionSizeHint(c));
                if (h->sectionSize(c) != needs) h->resizeSection(c, needs);
            }
            others += h->sectionSize(c);
        }
        if (!h->isSectionHidden(0) && !_user_set.contains(0))
            h->resizeSection(0, std::max(_view->viewport()->width() - others, usable_name_width()));
        _fitting = false;
    }

    // The narrowest the name column gets to make room for the others: its title beside the sort
    // mark, and the icon and the first few letters of a name, enough to tell the entries apart.
    int usable_name_width() const {
        QHeaderView* h = _view->header();
        QStyle* style = h->style();
        // The room the style leaves a title in its section: the label, inside the margins and
        // beside the sort mark (kept whichever column sorts, so sorting by name cuts nothing).
        QStyleOptionHeader opt;
        opt.initFrom(h);
        opt.state |= QStyle::State_Horizontal;
        opt.orientation = Qt::Horizontal;
        opt.rect = QRect(0, 0, 1000, h->height());
        if (h->isSortIndicatorShown()) opt.sortIndicator = QStyleOptionHeader::SortDown;
        const int around_label = opt.rect.width() - style->subElementRect(QStyle::SE_HeaderLabel, &opt, h).width();
        // The file model puts a blank picture before the name's title, to line it up with the
        // names below their icons; the style draws it, and a margin, inside the label.
        const QVariant decoration = h->model()->headerData(0, Qt::Horizontal, Qt::DecorationRole);
        QIcon picture = qvariant_cast<QIcon>(decoration);
        if (picture.isNull()) picture = QIcon(qvariant_cast<QPixmap>(decoration));
        const int extent = style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, h);
        const int before_title = picture.isNull() ? 0
                                                  : picture.actualSize(QSize(extent, extent)).width() +
                                                        style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
        // A header that highlights the current column draws its title bold.
        QFont font = h->font();
        if (h->highlightSections()) font.setBold(true);
        const QString title = h->model()->headerData(0, Qt::Horizontal).toString();
        // A pixel more for the part of the last letter past its advance.
        const int title_room = around_label + before_title + QFontMetrics(font).horizontalAdvance(title) + 1;
        const int icon = _view->iconSize().isValid() ? _view->iconSize().width()
                                                     : _view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, _view);
        const int margin = 2 * (_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, _view) + 1);
        return std::max(title_room, icon + margin + 6 * _view->fontMetrics().averageCharWidth());
    }

    QPointer<QTreeView> _view;
    QSet<int> _user_set;  // sections the user resized by hand in this dialog
    int _dragged = -1;    // the section whose divider the user holds
    bool _fitting = false;
    bool _pending = false;
};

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
        new ColumnFitter(view, model);
        // The file type box draws its text cut with no ellipsis once squeezed: the dialog is
        // never narrowed below what it needs.
        if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            types->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            types->setMinimumWidth(types->sizeHint().width());
        }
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
