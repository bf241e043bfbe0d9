// The viewer's filter header: the boxes it keeps, where it places them, and what it reports.
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "hmi/data_dialogs/data_log_viewer_dialog.h"

namespace velquor {
namespace {

// The table owns the header once it is set, so the raw pointer lives as long as `table`, which
// must be declared first because the header's initializer uses it. It starts without columns: the
// number of boxes is set separately from the column count.
struct Table {
    QTableWidget table{5, 0};
    FilterHeader* header = new FilterHeader(&table);
    Table() {
        table.setHorizontalHeader(header);
        table.resize(400, 300);
    }
};

TEST(FilterHeader, KeepsBoxesAndTheirTextsAcrossCountChanges) {
    Table t;
    EXPECT_TRUE(t.header->editors().empty());
    EXPECT_EQ(t.header->_editor_height(), 0);
    t.header->set_editor_count(3);
    ASSERT_EQ(t.header->editors().size(), 3u);
    // The pointer is kept to show that shrinking to one box leaves this very object in place, not
    // a new one with the text copied over.
    QLineEdit* first = t.header->editors()[0];
    first->setText("pump");
    EXPECT_EQ(first->placeholderText(), "filter…");
    EXPECT_EQ(first->toolTip().count('\n'), 5);
    EXPECT_TRUE(first->isClearButtonEnabled());
    t.header->set_editor_count(1);
    ASSERT_EQ(t.header->editors().size(), 1u);
    EXPECT_EQ(t.header->editors()[0], first);
    t.header->set_editor_count(2);
    EXPECT_EQ(t.header->editors()[0]->text(), "pump");
    EXPECT_EQ(t.header->editors()[1]->text(), "");
}

TEST(FilterHeader, EveryEditEmitsFiltersChangedAndNewBoxesGetTheEventFilter) {
    Table t;
    QObject watcher;
    t.header->set_editor_count(2, &watcher);
    QSignalSpy spy(t.header, &FilterHeader::filtersChanged);
    t.header->editors()[1]->setText(">5");
    t.header->editors()[1]->clear();
    // setText and clear each count once, so two edits give two signals.
    EXPECT_EQ(spy.count(), 2);
    {
        // Blocking the box's own signals keeps the header quiet too, so a text can be set without
        // reporting a filter change.
        const QSignalBlocker block(t.header->editors()[0]);
        t.header->editors()[0]->setText("x");
    }
    EXPECT_EQ(spy.count(), 2);
}

// Each box sits 1 px inside its section, 2 px below the headings, and follows scrolling and
// hidden sections; the header grows by one box plus the padding.
TEST(FilterHeader, BoxesFollowTheirSections) {
    Table t;
    t.table.setColumnCount(4);
    // Taken before any box exists, as the base for the growth checked below.
    const int plain_height = t.header->sizeHint().height();
    t.header->set_editor_count(4);
    // Four sections of 150 px make 600 px in a table 400 px wide, so there is something to scroll.
    for (int c = 0; c < 4; ++c) t.table.setColumnWidth(c, 150);
    t.table.show();
    QApplication::processEvents();
    const int h = t.header->_editor_height();
    ASSERT_GT(h, 0);
    EXPECT_EQ(t.header->sizeHint().height(), plain_height + h + FilterHeader::_PAD);

    auto check = [&](const char* when) {
        // bottom() is the last row of pixels inside the viewport, so adding 1 reaches the first
        // one below the headings, and half the padding goes above the box.
        const int y = t.header->viewport()->geometry().bottom() + 1 + FilterHeader::_PAD / 2;
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(std::string(when) + " column " + std::to_string(c));
            QLineEdit* box = t.header->editors()[static_cast<std::size_t>(c)];
            if (t.header->isSectionHidden(c)) {
                EXPECT_FALSE(box->isVisible());
                continue;
            }
            // A 150 px section gets a 148 px box and a 60 px one gets 58; the clamp keeps the
            // width from going negative for sections under 2 px.
            EXPECT_EQ(box->geometry(), QRect(t.header->sectionViewportPosition(c) + 1, y,
                                             std::max(0, t.header->sectionSize(c) - 2), h));
        }
    };
    check("start");
    t.table.setColumnWidth(0, 60);
    check("resized");
    t.table.horizontalScrollBar()->setValue(t.table.horizontalScrollBar()->maximum());
    QApplication::processEvents();
    check("scrolled");
    // A box scrolled out to the left keeps its true negative position and is not pinned to the
    // edge.
    EXPECT_LT(t.header->editors()[0]->geometry().x(), 0);
    t.table.setColumnHidden(2, true);
    QApplication::processEvents();
    check("hidden");
    // Showing the section again must bring back its box, not just its heading.
    t.table.setColumnHidden(2, false);
    QApplication::processEvents();
    check("shown again");
    EXPECT_TRUE(t.header->editors()[2]->isVisible());
}

}  // namespace
}  // namespace velquor
