#pragma once
// Header sections that show their whole title: a table's columns otherwise start at the style's
// default width, and a stretching column gets only what the others leave, however narrow.
#include <QAbstractItemModel>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <cmath>

namespace velquor::look {

// The width a section needs for its title: the text and the style's margins on both sides.
inline int header_title_width(const QHeaderView& header, int section) {
    if (!header.model()) return 0;
    const QString text = header.model()->headerData(section, header.orientation(), Qt::DisplayRole).toString();
    if (text.isEmpty()) return 0;
    // A header that highlights the sections of the selection draws their titles in bold: the
    // title needs that room once its column is selected.
    QFont font = header.font();
    if (header.highlightSections()) font.setBold(true);
    // The text's advance at its fractional width, and room for the pixels a scaled display's
    // glyphs take past it: at 125% a title measured to the pixel touches the section's edge.
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) +
           2 * header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header) + 4;
}

// Widens every narrower section to its title; stretching sections keep at least the widest
// stretching title. Call once the titles are set.
inline void keep_header_titles_whole(QHeaderView* header) {
    if (!header) return;
    int stretch_min = 0;
    for (int i = 0; i < header->count(); ++i) {
        const int needs = header_title_width(*header, i);
        const QHeaderView::ResizeMode mode = header->sectionResizeMode(i);
        if (mode == QHeaderView::Stretch) stretch_min = std::max(stretch_min, needs);
        else if (mode != QHeaderView::ResizeToContents && header->sectionSize(i) < needs) header->resizeSection(i, needs);
    }
    if (stretch_min > header->minimumSectionSize()) header->setMinimumSectionSize(stretch_min);
}

// Once a table's rows are in: every column at least as wide as its widest text and its title,
// and the table at least as wide as all of them (up to `max_width`), so a stretching column is
// not squeezed by the others. Columns `from_column` on are left to what remains.
inline void keep_columns_whole(QTableView* table, int max_width = 1200, int from_column = -1) {
    if (!table) return;
    QHeaderView* h = table->horizontalHeader();
    int total = 0;
    for (int c = 0; c < h->count(); ++c) {
        if (h->isSectionHidden(c)) continue;
        if (from_column >= 0 && c >= from_column) {
            // Left to what remains, yet with room for its whole title.
            total += std::max(h->sectionSize(c), header_title_width(*h, c));
            continue;
        }
        // Public on the view's base, the table's own measure.
        const int needs = std::max(static_cast<const QAbstractItemView*>(table)->sizeHintForColumn(c),
                                   header_title_width(*h, c));
        const QHeaderView::ResizeMode mode = h->sectionResizeMode(c);
        if (mode != QHeaderView::Stretch && mode != QHeaderView::ResizeToContents && h->sectionSize(c) < needs)
            h->resizeSection(c, needs);
        total += mode == QHeaderView::Stretch ? needs : std::max(h->sectionSize(c), needs);
    }
    if (!table->verticalHeader()->isHidden()) total += table->verticalHeader()->sizeHint().width();
    total += 2 * table->frameWidth() + table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
    table->setMinimumWidth(std::max(table->minimumWidth(), std::min(total, max_width)));
}

// The same once a text came after the rows were filled (a live value) and is wider than its
// column at `at`. Columns only grow, so a changing value does not make them jitter. True when the
// columns were widened.
inline bool keep_cell_whole(QTableView* table, const QModelIndex& at, int max_width = 1200, int from_column = -1) {
    if (!table || !at.isValid() || table->horizontalHeader()->sectionSize(at.column()) >= table->sizeHintForIndex(at).width())
        return false;
    keep_columns_whole(table, max_width, from_column);
    return true;
}

}  // namespace velquor::look
