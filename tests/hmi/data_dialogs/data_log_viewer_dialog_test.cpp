// The data-log viewer over real log files: counts, the display limit, filters that follow their
// columns, copy, and exports that python3's csv module reads back.
#include "hmi/data_dialogs/data_log_viewer_dialog.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/json.h"
#include "logic/stores/data_logger.h"
#include "core/name_characters.h"
#include "hmi/qt_text.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

using test::TempDir;

// Runs `script` from a file, so its quotes never meet the shell.
std::string run_python(const std::string& script, const std::vector<std::string>& args) {
    // The script file lies in this scratch directory, which stays in scope past pclose, so python
    // can still open it while it runs.
    const TempDir scratch;
    test::write_file(scratch / "peer.py", script);
    // Single quotes keep a path with spaces or shell characters as one word, which also means that
    // no argument may itself contain a single quote.
    std::string cmd = std::string("'") + VELQUOR_PYTHON + "' '" + (scratch / "peer.py").string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    // The pipe is read to its end before pclose. A child with more output than the pipe can hold
    // would otherwise block on its write and never exit.
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for python and returns its exit status. A failing script marks the test failed
    // but does not stop it, so the caller still receives whatever was printed.
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// A log of `rows` rows (row i: Temp i % 20 for the rows with i % 5 < 4, else 100 + i; Batch
// "B<i>"), written by python3 in one transaction, then opened by the store.
std::string make_log(const TempDir& dir, int rows, const std::string& name = "log.db") {
    const std::string db = (dir / name).string();
    // The column names and the autoincrement id are spelled out here by hand, so the table has to
    // stay in step with the columns passed to open_database below. CREATE TABLE fails if the file
    // already holds the table, so every call in one directory needs its own file name.
    run_python("import sqlite3,sys\n"
               "c=sqlite3.connect(sys.argv[1])\n"
               "c.execute('CREATE TABLE log_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, logged_at TEXT NOT NULL, "
               "Temp TEXT, Batch TEXT)')\n"
               "n=int(sys.argv[2])\n"
               "c.executemany('INSERT INTO log_entries (logged_at,Temp,Batch) VALUES (?,?,?)',"
               "[('2026-09-01 %02d:%02d:%02d.000'%(i//3600%24,i//60%60,i%60),str(i%20) if i%5<4 else str(100+i),"
               "'B%d'%i) for i in range(n)])\n"
               "c.commit()\n",
               {db, std::to_string(rows)});
    // The viewer shows rows only for a log the store has open; the refresh test below closes the
    // log and gets "0 rows".
    data_logger::open_database(db, {"Temp", "Batch"});
    return db;
}

// A viewer on one log with its message box and save dialog replaced by lambdas. These capture
// this, so a Viewer must stay where it was built. The dialog is declared last and is therefore
// destroyed first, while the members its lambdas use still exist.
struct Viewer {
    Json configs;
    std::vector<std::pair<QString, QString>> boxes;
    QString save_to;
    std::unique_ptr<DataLogViewerDialog> dialog;

    Viewer(const std::string& db, Json descriptions = Json::object()) {
        // The id 4 here has to equal the id passed to the dialog on the next line, since that is
        // what ties the viewer to this configuration and its tag descriptions.
        configs = Json::array({Json{{"data_log_id", 4}, {"name", "Line"}, {"tag_descriptions", descriptions}}});
        dialog = std::make_unique<DataLogViewerDialog>(configs, 4, db);
        dialog->prompts.message = [this](QWidget*, QMessageBox::Icon, const QString& t, const QString& x) {
            boxes.emplace_back(t, x);
        };
        // An empty save_to is what a cancelled save dialog would return, so a test that expects a
        // file must set it first.
        dialog->save_file = [this](QWidget*, const QString&, const QString&, const QString&, bool, QFileDialog::Options) { return save_to; };
    }
    // Filter boxes are indexed like the table columns: 0 is the time, 1 is Temp and 2 is Batch.
    // Look the box up again after a refresh, because the column set can change.
    QLineEdit* box(int col) { return dialog->_header->editors()[static_cast<std::size_t>(col)]; }
};

class DataLogViewer : public ::testing::Test {
protected:
    // TearDown runs after the test's own Viewer is gone and before _dir is destroyed, so the
    // databases are closed while their files still exist.
    void TearDown() override { data_logger::close_database(); }
    TempDir _dir;
};

// The expected counts follow from make_log. Temp 6 occurs once in every 20 rows, so 1500 rows give
// 75. Of the values 10 to 19, rows ending in 14 and 19 carry 100 + i instead, which leaves 8 in
// 20, or 1200 of 3000. The limit of 1000 cuts only the rows shown, not the count.
TEST_F(DataLogViewer, CountLineAndDisplayLimit) {
    struct Case {
        int rows;
        const char* filter;  // on Temp
        const char* line;
        int shown;
    };
    int n = 0;
    for (const Case& c : {Case{250, "", "250 rows", 250},
                          Case{1500, "", "1500 rows — showing latest 1000", 1000},
                          Case{1500, "=6", "75 of 1500 rows match", 75},
                          Case{3000, ">=10 & <20", "1200 of 3000 rows match — showing latest 1000", 1000}}) {
        SCOPED_TRACE(c.line);
        const std::string db = make_log(_dir, c.rows, "log" + std::to_string(n++) + ".db");
        Viewer v(db);
        v.box(1)->setText(c.filter);
        // Applied directly, so the test does not have to wait for the filter timer.
        v.dialog->_apply_filter();
        EXPECT_EQ(v.dialog->_lbl_count->text().toStdString(), c.line);
        EXPECT_EQ(v.dialog->_table->rowCount(), c.shown);
        EXPECT_EQ(v.dialog->_btn_export->text(), *c.filter ? "Export Filtered CSV…" : "Export CSV…");
        // Newest first: the top row is the last one logged.
        EXPECT_EQ(v.dialog->_table->item(0, 2)->text().toStdString().substr(0, 1), "B");
    }
}

// An export into a folder whose name holds a right-to-left override ("Pump<RLO>lmth.exe" draws as
// another name): the box that names the file written shows it escaped.
TEST_F(DataLogViewer, TheExportBoxShowsAFolderWithHiddenCharactersEscaped) {
    const std::string db = make_log(_dir, 3);
    Viewer v(db);
    const std::filesystem::path folder = _dir / ("Pump\xe2\x80\xae" "lmth.exe");
    std::filesystem::create_directories(folder);
    // The name has no extension; the export adds ".csv", as the box text and the file check below
    // expect.
    v.save_to = QString::fromStdString((folder / "out").string());
    v.dialog->_export_csv();
    ASSERT_FALSE(v.boxes.empty());
    EXPECT_EQ(v.boxes.back().first, "Export Complete");
    EXPECT_EQ(to_std(v.boxes.back().second), "3 rows exported to:\n" + visible_name((folder / "out.csv").string()));
    // Only the text in the box is escaped. The file on disk is found under the real folder name.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "out.csv"));
}

TEST_F(DataLogViewer, FilteredExportRightAfterTypingWritesEveryMatchNewestFirst) {
    const std::string db = make_log(_dir, 3000);
    Viewer v(db, Json{{"Temp", "Oven °C"}});
    EXPECT_EQ(v.dialog->_table->horizontalHeaderItem(1)->text(), "Oven °C");
    v.box(1)->setText(">=10 & <20");  // still inside the filter delay
    // The export below must take in the typed filter although the timer has not fired; otherwise
    // it would write all 3000 rows.
    EXPECT_TRUE(v.dialog->_filter_timer->isActive());
    v.save_to = QString::fromStdString((_dir / "out").string());
    v.dialog->_export_csv();
    ASSERT_FALSE(v.boxes.empty());
    EXPECT_EQ(v.boxes.back().first, "Export Complete");
    // All 1200 matches are written, beyond the 1000 the table displays.
    EXPECT_EQ(v.boxes.back().second, "1200 rows exported to:\n" + v.save_to + ".csv");
    // The raw bytes are checked for CRLF line ends apart from the parsing, since a csv reader
    // accepts either kind. Splitting at the line feed leaves an empty last piece, which [:-1]
    // drops.
    const std::string out = run_python(
        "import csv,sys,json\n"
        "raw=open(sys.argv[1],'rb').read()\n"
        "lines=raw.split(b'\\n')[:-1]\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
        "print(json.dumps({'header':rows[0],'n':len(rows)-1,'first':rows[1][2],'last':rows[-1][2],"
        "'crlf':all(l.endswith(b'\\r') for l in lines),'ok':all(10<=float(r[1])<20 for r in rows[1:])}))\n",
        {v.save_to.toStdString() + ".csv"});
    const Json got = Json::parse(out);
    EXPECT_EQ(got["header"], Json::array({"Logged At", "Oven °C", "Batch"}));
    EXPECT_EQ(got["n"], 1200);
    // Row 2999 is the newest but has 2999 % 5 = 4, so its Temp is 3099 and it fails the filter.
    // Row 2998 has Temp 18 and comes first.
    EXPECT_EQ(got["first"], "B2998");  // the newest match
    EXPECT_EQ(got["last"], "B10");
    EXPECT_EQ(got["crlf"], true);
    EXPECT_EQ(got["ok"], true);
}

TEST_F(DataLogViewer, ExportFailuresAndEmptyResultsLeaveTheViewerAsItWas) {
    const std::string db = make_log(_dir, 20);
    Viewer v(db);
    v.box(2)->setText("=nothing");
    v.dialog->_apply_filter();
    v.dialog->_export_csv();
    EXPECT_EQ(v.boxes.back(), std::make_pair(QString("Export"), QString("No rows match the current filters.")));
    v.dialog->_clear_filters();
    EXPECT_EQ(v.dialog->_lbl_count->text(), "20 rows");
    // The parent directory does not exist, so the file cannot be created there.
    v.save_to = QString::fromStdString((_dir / "no such dir" / "x.csv").string());
    QPushButton* export_btn = v.dialog->_btn_export;
    export_btn->click();  // through the button's handler, which reports the failure
    ASSERT_FALSE(v.boxes.empty());
    EXPECT_EQ(v.boxes.back().first, "Data Log Viewer");
    EXPECT_FALSE(v.boxes.back().second.isEmpty());
    EXPECT_EQ(v.dialog->_table->rowCount(), 20);
}

TEST_F(DataLogViewer, FiltersFollowTheirColumnByNameAndSurviveRefresh) {
    const std::string db = make_log(_dir, 30);
    Viewer v(db);
    v.box(2)->setText("B2");
    v.dialog->_apply_filter();
    EXPECT_EQ(v.dialog->_lbl_count->text(), "11 of 30 rows match");  // B2, B20..B29
    data_logger::close_database(db);
    data_logger::open_database(db, {"Alpha", "Temp", "Batch"});  // adds Alpha at the end
    // Temp is left out, so the new row stores no value for it. Its Batch "B2b" contains "B2" and
    // raises the matches from 11 to 12.
    data_logger::log_values(db, Json{{"Alpha", "x"}, {"Batch", "B2b"}});
    v.dialog->refresh();
    ASSERT_EQ(v.dialog->_cols, (std::vector<std::string>{"logged_at", "Temp", "Batch", "Alpha"}));
    EXPECT_EQ(v.box(2)->text(), "B2");
    EXPECT_EQ(v.box(3)->text(), "");
    EXPECT_EQ(v.dialog->_lbl_count->text(), "12 of 31 rows match");
    // Row 0 is the new "B2b" row, so row 1 is B29, logged before Alpha existed.
    EXPECT_EQ(v.dialog->_table->item(1, 3)->text(), "");  // a null reads empty

    data_logger::close_database(db);
    v.dialog->refresh();  // the log is no longer open
    EXPECT_EQ(v.dialog->_cols, std::vector<std::string>{"logged_at"});
    EXPECT_EQ(v.dialog->_lbl_count->text(), "0 rows");
}

TEST_F(DataLogViewer, CopyJoinsSelectedCellsAsTabSeparatedLines) {
    const std::string db = make_log(_dir, 5);
    Viewer v(db);
    QTableWidget* t = v.dialog->_table;
    QApplication::clipboard()->setText("untouched");
    v.dialog->_copy_selection();
    EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
    // The Select flag adds a cell to the selection without clearing the earlier one, giving two
    // cells in different rows and columns.
    t->setCurrentCell(0, 2, QItemSelectionModel::Select);
    t->setCurrentCell(2, 1, QItemSelectionModel::Select);
    v.dialog->_copy_selection();
    // The copy spans columns 1 to 2, the outermost selected ones, and leaves unselected cells
    // empty. Row 1 has no selected cell and yields no line.
    EXPECT_EQ(QApplication::clipboard()->text(), "\tB4\n" + t->item(2, 1)->text() + "\t");
}

TEST_F(DataLogViewer, KeyboardOptionTypesFilterBoxesOnTheOnScreenKeyboard) {
    const std::string db = make_log(_dir, 5);
    Viewer v(db, Json{{"Batch", "Lot"}});
    QString asked;
    v.dialog->keyboard_text = [&](QWidget*, const QString& title, const QString&) {
        asked = title;
        return std::make_pair(QString("B3"), true);
    };
    v.dialog->show();
    QApplication::processEvents();
    QTest::mouseClick(v.box(2), Qt::LeftButton);
    EXPECT_TRUE(asked.isEmpty());  // option off: typed directly
    v.dialog->findChild<QCheckBox*>()->setChecked(true);
    QTest::mouseClick(v.box(2), Qt::LeftButton);
    EXPECT_EQ(asked, "Filter: Lot");
    EXPECT_EQ(v.box(2)->text(), "B3");
    // The keyboard only sets the box text, so the wait lets the filter timer fire by itself.
    QTest::qWait(260);
    EXPECT_EQ(v.dialog->_lbl_count->text(), "1 of 5 rows match");
}

}  // namespace
}  // namespace velquor
