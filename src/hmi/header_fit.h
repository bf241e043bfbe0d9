#pragma once
// Header sections that show their whole title: a table's columns otherwise start at the style's
// default width, and a stretching column gets only what the others leave, however narrow.
#include <QAbstractItemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>

#include <algorithm>

namespace velquor::look {

// The width a section needs for its title: the text and the style's margins on both sides.
inline int header_title_width(const QHeaderView& header, int section) {
    if (!header.model()) return 0;
    const QString text = header.model()->headerData(section, header.orientation(), Qt::DisplayRole).toString();
    if (text.isEmpty()) return 0;
    return header.fontMetrics().horizontalAdvance(text) +
           2 * header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header) + 2;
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

}  // namespace velquor::look
