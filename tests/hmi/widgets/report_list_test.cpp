// ReportListWidget: the PDFs of a real project folder whose files have set modification times,
// newest first, opened through the desktop's URL handler; its Run/Edit behaviour and look.
#include <gtest/gtest.h>

#include <utime.h>

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

#include "hmi/qt_text.h"
#include "hmi/widgets/panel_hosts.h"
#include "hmi/widgets/report_list_widget.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"
#include "hmi/url_catcher.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;

// A parent window that also answers as ProjectFileHost. A test picks the folder to be listed by
// setting file, and resets it for the case of no project file.
class ProjectWindow : public QWidget, public ProjectFileHost {
public:
    std::optional<std::string> file;
    const std::optional<std::string>& current_file() const override { return file; }
};

// Sets access and modification time to the same whole second, so the order by age does not depend
// on how fast the files were written. A failed ASSERT returns from this helper only; the calling
// test runs on.
void set_mtime(const fs::path& p, long seconds) {
    const struct utimbuf times{seconds, seconds};
    ASSERT_EQ(::utime(p.c_str(), &times), 0) << p;
}

// Reads column 0 from the top, so the result has the order on screen. Every row must have an item
// there, since it is used unchecked.
std::vector<std::string> names(const QTableWidget* t) {
    std::vector<std::string> out;
    for (int r = 0; r < t->rowCount(); ++r) out.push_back(to_std(t->item(r, 0)->text()));
    return out;
}

// The window is the list's parent and deletes it, hence the raw pointer. Member order matters: the
// window must exist before the list is built on it, and the folder, declared first, outlives both.
struct ReportFixture {
    TempDir dir;
    ProjectWindow window;
    ReportListWidget* list = new ReportListWidget(&window);
    const long base = 1767225600;  // 2026-01-01 00:00:00 UTC

    ReportFixture() {
        window.file = (dir / "plant.hmi").string();
        write_file(dir / "plant.hmi", "{}");
        // The names probe the filter: B.PDF must be found despite its capitals, while old.pdf.bak
        // has another ending and sub/y.pdf lies a level too deep. Only a.pdf and B.PDF are
        // expected in the list.
        for (const char* n : {"a.pdf", "B.PDF", "notes.txt", "old.pdf.bak", "sub/y.pdf"}) write_file(dir / n, "x");
        set_mtime(dir / "a.pdf", base);
        set_mtime(dir / "B.PDF", base + 10);
        window.show();
    }
};

TEST(ReportListFolder, PdfsNewestFirstAndOpenHandsAFileUrl) {
    ReportFixture f;
    UrlCatcher catcher;
    f.list->set_edit_mode(false);
    EXPECT_EQ(names(f.list->_table), (std::vector<std::string>{"B.PDF", "a.pdf"}));
    EXPECT_FALSE(f.list->_table->isHidden());
    EXPECT_TRUE(f.list->_lbl_empty->isHidden());

    // Row 1 is the older file, so opening it shows that the button follows the current row and not
    // the top one.
    f.list->_table->setCurrentCell(1, 0);
    f.list->_btn_open->click();
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(to_qstring((f.dir / "a.pdf").string())));
    EXPECT_EQ(catcher.opened[0].scheme(), "file");
    // The index is in the second column of row 0 while the current row is still 1: the handler
    // must go by the row of the index it is given.
    f.list->_on_row_double_clicked(f.list->_table->model()->index(0, 1));
    ASSERT_EQ(catcher.opened.size(), 2u);
    EXPECT_TRUE(catcher.opened[1].toLocalFile().endsWith("/B.PDF"));

    // A newer report arrives: the current row number stays, so Open takes what moved onto it.
    write_file(f.dir / "new.pdf", "x");
    set_mtime(f.dir / "new.pdf", f.base + 20);
    // A folder whose name ends in .pdf is listed as well. Its time is set below a.pdf's, which
    // puts it last.
    fs::create_directory(f.dir / "x.pdf");
    set_mtime(f.dir / "x.pdf", f.base - 10);
    f.list->_btn_refresh->click();
    EXPECT_EQ(names(f.list->_table), (std::vector<std::string>{"new.pdf", "B.PDF", "a.pdf", "x.pdf"}));
    EXPECT_EQ(f.list->_table->currentRow(), 1);
    f.list->_btn_open->click();
    EXPECT_TRUE(catcher.opened.back().toLocalFile().endsWith("/B.PDF"));

    // A box too low for the header and a row shows no sliver of the list, the caption and the
    // buttons keep theirs; the list comes back with the room.
    f.list->resize(105, 70);
    EXPECT_TRUE(f.list->_table->isHidden());
    EXPECT_TRUE(f.list->_lbl_empty->isHidden()) << "reports were found: no empty note";
    EXPECT_FALSE(f.list->_btn_open->isHidden());
    f.list->resize(105, 160);
    EXPECT_FALSE(f.list->_table->isHidden());
    EXPECT_EQ(f.list->_table->rowCount(), 4);
}

TEST(ReportListFolder, ModifiedIsLocalTimeAndEqualTimesKeepTheListingOrder) {
    ReportFixture f;
    for (const char* n : {"t1.pdf", "t2.pdf", "t3.pdf"}) {
        write_file(f.dir / n, "x");
        // One shared time, later than B.PDF's base + 10, ties these three and puts them in the
        // first three rows.
        set_mtime(f.dir / n, f.base + 100);
    }
    f.list->set_edit_mode(false);
    std::vector<std::string> listed;
    // The order of a directory_iterator is unspecified, so the expected order is read from the
    // folder itself. No other name in it begins with "t".
    for (const auto& e : fs::directory_iterator(f.dir.path()))
        if (e.path().filename().string().rfind("t", 0) == 0) listed.push_back(e.path().filename().string());
    const std::vector<std::string> shown = names(f.list->_table);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 3), listed);

    // Python works out the local time on its own, so the check holds in any time zone. a.pdf is
    // the oldest and therefore in the last row, and print ends its line, hence the "\n" added to
    // the cell's text.
    write_file(f.dir / "when.py",
               "import os, sys, time\n"
               "print(time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(os.path.getmtime(sys.argv[1]))))\n");
    const std::string expected = run_python_script((f.dir / "when.py").string(), {(f.dir / "a.pdf").string()});
    const int last = f.list->_table->rowCount() - 1;
    EXPECT_EQ(to_std(f.list->_table->item(last, 1)->text()) + "\n", expected);
}

// Covers three ways to have no folder: no project file, a project file in a folder that was never
// created, and a parent that is no ProjectFileHost.
TEST(ReportListFolder, NoFolderShowsTheEmptyText) {
    ReportFixture f;
    f.window.file.reset();
    f.list->set_edit_mode(false);
    EXPECT_TRUE(f.list->_table->isHidden());
    EXPECT_FALSE(f.list->_lbl_empty->isHidden());
    EXPECT_EQ(f.list->_lbl_empty->text(), "No reports found yet.");

    f.window.file = (f.dir / "gone" / "p.hmi").string();
    f.list->_refresh_list();
    EXPECT_TRUE(f.list->_files.empty());

    QWidget plain;
    auto* orphan = new ReportListWidget(&plain);
    EXPECT_EQ(orphan->_project_folder(), "");
    orphan->_btn_open->click();  // no row: nothing happens
}

TEST(ReportListModes, RunModeRefreshesOnATimerAndEditModeOnlySelects) {
    ReportFixture f;
    UrlCatcher catcher;
    EXPECT_EQ(f.list->_table->rowCount(), 0);  // built in Edit mode: not listed yet
    EXPECT_FALSE(f.list->_refresh_timer.isActive());
    f.list->set_edit_mode(false);
    EXPECT_TRUE(f.list->_refresh_timer.isActive());
    EXPECT_EQ(f.list->_refresh_timer.interval(), 3000);
    // With a row selected, Open has a file to hand over, so the empty catcher at the end is due to
    // Edit mode and not to a missing selection.
    f.list->_table->setCurrentCell(0, 0);

    f.list->set_edit_mode(true);
    EXPECT_FALSE(f.list->_refresh_timer.isActive());
    // A refresh would now find a third report, so the count of 2 below proves that none took
    // place.
    write_file(f.dir / "later.pdf", "x");
    int selected = 0;
    QObject::connect(f.list, &HMIWidget::selected_changed, [&selected](HMIWidget*) { ++selected; });
    // Mouse events are sent instead of calling click(), because click() would bypass the event
    // handling that turns a press into a selection. The two clicks select once each; the
    // double-click handler, called directly, adds nothing.
    QTest::mouseClick(f.list->_btn_refresh, Qt::LeftButton);
    QTest::mouseClick(f.list->_btn_open, Qt::LeftButton);
    f.list->_on_row_double_clicked(f.list->_table->model()->index(0, 0));
    EXPECT_EQ(selected, 2);
    EXPECT_EQ(f.list->_table->rowCount(), 2);  // the last list stays, unrefreshed
    EXPECT_TRUE(catcher.opened.empty());
}

TEST(ReportListLook, CaptionFollowsTheLabelAndTextColour) {
    ReportListWidget w;
    EXPECT_EQ(w.size(), QSize(300, 220));
    EXPECT_EQ(w._lbl_title->text(), "Reports");
    EXPECT_TRUE(w._lbl_title->font().bold());
    EXPECT_EQ(w._table->font().pointSize(), 9);
    Json d = w.to_dict();
    EXPECT_EQ(d["type"], "ReportListWidget");
    d["label"] = "Batch reports";
    d["text_color"] = "#123456";
    w.from_dict(d);
    EXPECT_EQ(w._lbl_title->text(), "Batch reports");
    EXPECT_EQ(w._lbl_title->styleSheet(), "color:#123456;");
    // The note for an empty list keeps its own colour; text_color reaches only the caption.
    EXPECT_EQ(w._lbl_empty->styleSheet(), "color:#8899bb;");
}

}  // namespace
}  // namespace velquor::test
