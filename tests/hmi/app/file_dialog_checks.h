#pragma once
// What the toolkit's own file dialogs show wrong in their detail list, read from the X11 screen:
// columns cut, outside the list's view, and the name column's title cut beside its sort mark.
#include <QComboBox>
#include <QStyleOptionHeader>

#include "hmi/app/screen_text_checks.h"

namespace velquor::test::screen_texts {

// Waits until the file dialog's list shows `rows` entries of its folder; false when it does not.
inline bool file_list_shows(QTreeView* view, int rows) {
    QElapsedTimer waited;
    waited.start();
    while (view->model()->rowCount(view->rootIndex()) != rows && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(200);
    return view->model()->rowCount(view->rootIndex()) == rows;
}

// The name column's title as the screen shows it: read only in the part of its section that the
// sort mark leaves free, so a title the mark covers, or that the label's room cuts short before
// the mark, reads cut ("Nam" beside the mark reads as a whole word to a reader of the section).
inline std::vector<std::string> name_title_unread(QFileDialog& d, QHeaderView* h) {
    const int left = h->sectionViewportPosition(0);
    if (h->isSectionHidden(0) || left < 0) return {};  // scrolled out of the view
    QStyleOptionHeader opt;
    opt.initFrom(h);
    opt.state |= QStyle::State_Horizontal;
    opt.orientation = Qt::Horizontal;
    opt.section = 0;
    opt.rect = QRect(left, 0, h->sectionSize(0), h->viewport()->height());
    if (h->isSortIndicatorShown() && h->sortIndicatorSection() == 0)
        opt.sortIndicator = h->sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                           : QStyleOptionHeader::SortUp;
    QRect room = opt.rect;
    if (opt.sortIndicator != QStyleOptionHeader::None)
        room.setRight(h->style()->subElementRect(QStyle::SE_HeaderArrow, &opt, h).left() - 1);
    const QString title = h->model()->headerData(0, Qt::Horizontal).toString();
    return on_screen_faults(&d, [&d, h, &title, room] {
        std::vector<std::string> seen;
        const QImage shot = d.screen()->grabWindow(d.winId(), 0, 0, d.width(), d.height()).toImage();
        const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
        const cv::Mat screen_grey(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.bits()),
                                  std::size_t(grey.bytesPerLine()));
        // A highlighted column's title is drawn bold.
        QFont bold = h->font();
        bold.setBold(true);
        const ShownText t{h->viewport(), title, QRect(h->viewport()->mapTo(&d, room.topLeft()), room.size()),
                          {h->font(), bold}};
        for (std::string& f : text_unread(screen_grey, double(grey.width()) / d.width(), t)) seen.push_back(std::move(f));
        return seen;
    });
}

// What a file dialog's list shows wrong: a column beside the name narrower than its title or its
// widest text (a stretched last one included), and the name column's title not whole beside its
// sort mark; when the dialog is wide enough for them all (`room_for_all`), also a column outside
// the view, a sideways scroll bar, and each title, size, type and date that does not read whole
// from the X11 screen.
inline std::vector<std::string> file_columns_faults(QFileDialog& d, QTreeView* view, bool room_for_all = true) {
    std::vector<std::string> out;
    const std::string at = " (the dialog " + std::to_string(d.width()) + " px wide)";
    QHeaderView* h = view->header();
    const QAbstractItemView* base = view;
    for (int i = 0; i < h->count(); ++i) {
        if (h->isSectionHidden(i)) continue;
        const std::string title = to_std(h->model()->headerData(i, Qt::Horizontal).toString());
        const int left = h->sectionViewportPosition(i), right = left + h->sectionSize(i);
        if (room_for_all && (left < 0 || right > h->viewport()->width()))
            out.push_back("'" + title + "' lies from " + std::to_string(left) + " to " + std::to_string(right) +
                          ", outside the view's " + std::to_string(h->viewport()->width()) + " px" + at);
        const int needs = std::max(base->sizeHintForColumn(i), h->sectionSizeHint(i));
        if (i > 0 && h->sectionSize(i) < needs)
            out.push_back("'" + title + "' is " + std::to_string(h->sectionSize(i)) + " px wide for the " +
                          std::to_string(needs) + " its title and texts need" + at);
    }
    for (const std::string& f : name_title_unread(d, h))
        out.push_back("the name column's title (" + std::to_string(h->sectionSize(0)) + " px): " + f + at);
    if (!room_for_all) return out;
    if (view->horizontalScrollBar()->isVisible()) out.push_back("the list scrolls sideways" + at);
    const std::vector<std::string> on_screen = on_screen_faults(&d, [&d, view, h] {
        std::vector<std::string> seen = headers_cut_on_screen(&d);
        std::vector<ShownText> texts;
        for (const ShownText& t : texts_drawn(&d))
            if (t.owner == h->viewport()) texts.push_back(t);
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r)
            for (int c = 1; c < h->count(); ++c) {
                const QModelIndex cell = view->model()->index(r, c, root);
                const QRect area = view->visualRect(cell);
                if (h->isSectionHidden(c) || area.isEmpty()) continue;
                texts.push_back({view->viewport(), cell.data().toString(),
                                 QRect(view->viewport()->mapTo(&d, area.topLeft()), area.size()), {view->font()}});
            }
        const QImage shot = d.screen()->grabWindow(d.winId(), 0, 0, d.width(), d.height()).toImage();
        const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
        const cv::Mat screen_grey(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.bits()),
                                  std::size_t(grey.bytesPerLine()));
        for (const ShownText& t : texts)
            for (std::string& f : text_unread(screen_grey, double(grey.width()) / d.width(), t)) seen.push_back(std::move(f));
        return seen;
    });
    for (const std::string& f : on_screen) out.push_back(f + at);
    return out;
}

// The dialog narrowed by hand from its opening width down to 440 screen pixels, 17 at a time, then
// given its width back: at every width the name column's title reads whole beside its sort mark
// and Size, Type and Date keep their room; where the list does not scroll sideways, every column
// also lies in the view and reads whole (`full`; without it only the first two are looked at).
// Below the columns' room the list may scroll sideways, but cuts neither them nor the title.
inline std::vector<std::string> narrowed_file_dialog_faults(QFileDialog& d, QTreeView* view, bool full = true) {
    std::vector<std::string> out;
    const double ratio = d.devicePixelRatioF();
    const int opened = d.width();
    for (int screen_px = int(std::lround(opened * ratio)) - 17; screen_px >= 440; screen_px -= 17) {
        d.resize(int(std::lround(screen_px / ratio)), d.height());
        QTest::qWait(300);
        const bool scrolls = view->horizontalScrollBar()->isVisible();
        for (std::string& f : file_columns_faults(d, view, full && !scrolls)) out.push_back(std::move(f));
        // The file type box cuts its text without an ellipsis when it is given less than it needs.
        if (auto* types = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            types && types->isVisible() && types->width() < types->sizeHint().width())
            out.push_back("the file type box '" + types->currentText().toStdString() + "' is " +
                          std::to_string(types->width()) + " px, its text needs " +
                          std::to_string(types->sizeHint().width()) + ", at " + std::to_string(screen_px) +
                          " screen px");
    }
    d.resize(opened, d.height());
    QTest::qWait(300);
    return out;
}

}  // namespace velquor::test::screen_texts
