// The alarm banner's alarm list window (acknowledge, delete, its size and lifetime), the log
// table both tables share, and the PDF report checked with poppler's tools.
#include <gtest/gtest.h>

#include <cstdio>

#include <QDialog>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableWidget>

#include "alarm_banner_test_support.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/alarm_banner.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;

// Drives AlarmBannerWidget through its members and the buttons of its list window, then compares
// the log, the tables and the saved report. ListFixture and PdfFixture put a banner under a
// top-level widget and let BannerPrompts answer its boxes, so no test waits for a user. The log
// runs from oldest to newest and the tables the other way, so with n entries table row r stands
// for log index n - 1 - r. The PDF text and page size come from pdftotext and pdfinfo, run through
// a shell, which have to be installed.
std::string command_output(const std::string& cmd) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::string();
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

// A banner in a window with a store, in Run mode, its log holding entries E0..E<n-1>.
struct ListFixture {
    StoreWindow window;
    // The window is the Qt parent and deletes the banner; this pointer owns nothing.
    AlarmBannerWidget* banner = new AlarmBannerWidget(&window);
    AlarmLogPtr log;
    BannerPrompts answers;

    explicit ListFixture(int n) {
        // The id is also the key for the store lookup below, so the two texts have to stay equal.
        banner->widget_id = "b";
        // install() captures the address of answers, so the fixture has to stay where it was
        // built.
        answers.install(*banner);
        window.show();
        banner->set_edit_mode(false);
        log = window.store["b"];
        fill_log(*log, n);
    }
    // Asks the banner anew on each call, because a test may close the list window and open it
    // again.
    QTableWidget* table() const { return banner->_list_table(); }
    // Replaces the selection by these table rows, not log indexes. With 5 entries, {0, 2} picks E4
    // and E2.
    void select_rows(std::initializer_list<int> rows) {
        QTableWidget* t = table();
        t->clearSelection();
        for (int r : rows)
            t->selectionModel()->select(t->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : log->entries()) out.push_back(e->message);
        return out;
    }
    // Needs an open list window. The text has to match exactly; null when no button has it.
    QPushButton* button(const QString& text) const {
        for (QPushButton* b : banner->_list_dialog->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
};

TEST(AlarmListWindow, SizeTitleAndASecondClick) {
    // The heights fit 140 + 32 per entry, held between 260 and 600: 5 entries give 300, 14 give
    // 588, and 15 would give 620 but stop at 600.
    const std::pair<std::size_t, int> heights[] = {{0, 260}, {1, 260}, {5, 300}, {14, 588}, {15, 600}, {400, 600}};
    for (const auto& [n, h] : heights) EXPECT_EQ(alarm_list_height(n), h) << n;

    ListFixture f(5);
    // With an empty label the window title falls back to "Alarms", checked below.
    f.banner->widget_label = "";
    f.banner->_open_alarm_list();
    QDialog* dialog = f.banner->_list_dialog;
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->size(), QSize(760, 300));
    EXPECT_EQ(dialog->windowTitle(), "Alarms");
    // The window must not block: the test goes on working on the log and the banner while it stays
    // open.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(f.table()->rowCount(), 5);
    EXPECT_EQ(f.table()->item(0, 1)->text(), "E4");

    // Makes 25 entries, enough for the 600 limit, so an unwanted resize on the second click would
    // show.
    fill_log(*f.log, 20);
    f.banner->_open_alarm_list();
    EXPECT_EQ(f.banner->_list_dialog, dialog);
    EXPECT_EQ(dialog->size(), QSize(760, 300));  // an open window is not resized

    f.button("Close")->click();
    // The banner's pointer is empty as soon as the click returns. From here the local dialog
    // pointer must not be used.
    EXPECT_FALSE(f.banner->_list_dialog);
    f.banner->_open_alarm_list();
    EXPECT_NE(f.banner->_list_dialog, nullptr);
    // A newly opened window takes its height from the present log: 25 entries reach the limit of
    // 600.
    EXPECT_EQ(f.banner->_list_dialog->size(), QSize(760, 600));
}

TEST(AlarmListWindow, AcknowledgeMarksTheSelectedOccurrences) {
    ListFixture f(5);
    // Fixed mode gives the banner its own table, so the test can see that one press updates both
    // tables.
    f.banner->set_display_mode("Fixed");
    f.banner->_open_alarm_list();
    f.select_rows({0, 2});
    f.button("Acknowledge")->click();
    std::vector<bool> acked;
    for (const auto& e : f.log->entries()) acked.push_back(e->ack);
    // Rows 0 and 2 of 5 are log indexes 4 and 2, hence the two true values at those places.
    EXPECT_EQ(acked, (std::vector<bool>{false, false, true, false, true}));
    EXPECT_EQ(f.table()->item(0, 5)->text(), "Yes");
    EXPECT_EQ(f.table()->item(1, 5)->text(), "No");
    EXPECT_EQ(f.banner->_fixed_table->item(2, 5)->text(), "Yes");
    EXPECT_TRUE(f.log->entries()[4]->active);  // acknowledging leaves the state alone

    // Nothing selected: no entry changes, and the operator is told why.
    f.table()->clearSelection();
    f.button("Acknowledge")->click();
    EXPECT_FALSE(f.log->entries()[0]->ack);
    // One box in the whole test, so the first press, which had a selection, showed none.
    ASSERT_EQ(f.answers.messages.size(), 1u);
    EXPECT_EQ(f.answers.messages[0].title, "Acknowledge");
    EXPECT_EQ(f.answers.messages[0].text, "Select the alarm occurrence(s) to acknowledge first.");
}

TEST(AlarmListWindow, DeleteRemovesTheSelectedOccurrencesAfterAYes) {
    ListFixture f(5);
    f.banner->_open_alarm_list();
    f.button("Delete")->click();
    EXPECT_TRUE(f.answers.questions.empty());  // nothing selected: no question

    f.select_rows({1, 3});
    // Refusing must leave the log alone and also keep the selection, since the next press relies
    // on it without selecting again.
    f.answers.yes = false;
    f.button("Delete")->click();
    ASSERT_EQ(f.answers.questions.size(), 1u);
    EXPECT_EQ(f.answers.questions[0], "Delete Alarm|Delete the selected alarm occurrence(s) from the log?");
    EXPECT_EQ(f.log->size(), 5u);

    f.answers.yes = true;
    f.button("Delete")->click();
    // Rows 1 and 3 of 5 are log indexes 3 and 1, so E3 and E1 go and the others keep their order.
    EXPECT_EQ(f.messages(), (std::vector<std::string>{"E0", "E2", "E4"}));
    // Deleting edits the log in place; the store still hands out the same object, so other holders
    // of it see the change.
    EXPECT_EQ(f.window.store["b"], f.log);
    EXPECT_EQ(f.table()->rowCount(), 3);
}

TEST(AlarmListWindow, ANewOccurrenceBeforeThePressNeverShiftsTheChoice) {
    ListFixture f(3);
    f.banner->_open_alarm_list();
    f.select_rows({0});  // E2, the newest the operator saw
    // Keeps the entry itself, as its row and its distance from the end change when others arrive.
    const AlarmLogEntryPtr chosen = f.log->entries()[2];

    // The window evaluates after the banner refilled: the table has not seen this entry yet.
    f.log->append(log_entry("NEW"));
    // The table still has three rows. Counting from the log's new size would turn row 0 into index
    // 4 - 1 - 0 = 3, which is NEW; the press has to act on the entry the row was filled from.
    f.button("Acknowledge")->click();
    EXPECT_TRUE(chosen->ack);
    EXPECT_FALSE(f.log->entries()[3]->ack);

    // The refill moved E2 to row 1; the selection went with it.
    ASSERT_EQ(f.table()->rowCount(), 4);
    EXPECT_EQ(f.table()->item(1, 1)->text(), "E2");
    EXPECT_TRUE(f.table()->selectionModel()->isRowSelected(1, QModelIndex()));
    EXPECT_FALSE(f.table()->selectionModel()->isRowSelected(0, QModelIndex()));

    // An occurrence arriving while the question is open is not what gets deleted.
    f.answers.during_question = [&f] { f.log->append(log_entry("LATER")); };
    f.button("Delete")->click();
    // E2 alone is gone, although by now two newer entries stand behind it in the log.
    EXPECT_EQ(f.messages(), (std::vector<std::string>{"E0", "E1", "NEW", "LATER"}));
}

TEST(AlarmListWindow, AReceivedValueRefillsTheOpenWindow) {
    ListFixture f(1);
    f.banner->_open_alarm_list();
    f.log->append(log_entry("B"));
    // Appending to the log does not touch the open table by itself; the refill comes with the
    // received value.
    EXPECT_EQ(f.table()->rowCount(), 1);
    f.banner->receive_tag("T", Json(1));
    EXPECT_EQ(f.table()->rowCount(), 2);
    EXPECT_EQ(f.table()->item(0, 1)->text(), "B");
}

TEST(AlarmLogTable, RowsNewestFirstWithPriorityColours) {
    // This banner has no window and so no store around it; the test works on its own _alarm_log.
    AlarmBannerWidget w;
    w._alarm_log->append(log_entry("old", false, "High"));
    auto acked = log_entry("high", true, "High");
    acked->ack = true;
    w._alarm_log->append(acked);
    w._alarm_log->append(log_entry("crit", true, "Critical"));
    // An empty priority is listed as "Med", and "Critical" further up as "High"; the expected rows
    // below hold the shown words.
    auto none = log_entry("none", true, "");
    w._alarm_log->append(none);
    w._alarm_log->append(log_entry("low", true, "Low"));
    QTableWidget table(0, 6);
    w._populate_alarm_table(&table);
    ASSERT_EQ(table.rowCount(), 5);
    // The priority sets the colours while an alarm is active, acknowledged or not: rows 2 and 3
    // look alike. A cleared one turns white, grey and not bold even at High, as in row 4.
    const struct {
        int row;
        const char *message, *priority, *status, *ack, *bg, *fg;
        bool bold;
    } rows[] = {
        {0, "low", "Low", "ACTIVE", "No", "#f5d90a", "#1e2d4a", true},
        {1, "none", "Med", "ACTIVE", "No", "#f5921b", "#1e2d4a", true},
        {2, "crit", "High", "ACTIVE", "No", "#e53935", "#ffffff", true},
        {3, "high", "High", "ACTIVE", "Yes", "#e53935", "#ffffff", true},
        {4, "old", "High", "Cleared", "No", "#ffffff", "#8899bb", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(table.item(r.row, 1)->text(), r.message);
        EXPECT_EQ(table.item(r.row, 0)->text(), "2026-01-02 03:04:05");
        EXPECT_EQ(table.item(r.row, 2)->text(), r.priority) << r.row;
        EXPECT_EQ(table.item(r.row, 4)->text(), r.status);
        EXPECT_EQ(table.item(r.row, 5)->text(), r.ack);
        for (int c = 0; c < 6; ++c) {
            EXPECT_EQ(table.item(r.row, c)->background().color(), QColor(r.bg)) << r.row << "," << c;
            EXPECT_EQ(table.item(r.row, c)->foreground().color(), QColor(r.fg)) << r.row << "," << c;
            EXPECT_EQ(table.item(r.row, c)->font().bold(), r.bold) << r.row << "," << c;
        }
    }

    // Unchanged log: no refill. Any change: a full one.
    QTableWidgetItem* before = table.item(0, 1);
    w._populate_alarm_table(&table);
    EXPECT_EQ(table.item(0, 1), before);
    // The entry count stays at 5, so a refill that looked at the size alone would miss this
    // change.
    w._alarm_log->set_active(*w._alarm_log->entries().back(), false);
    w._populate_alarm_table(&table);
    EXPECT_EQ(table.item(0, 4)->text(), "Cleared");
    EXPECT_FALSE(table.item(0, 1)->font().bold());

    // Entries are named by pointer. The whole list is built before remove() runs, so the indexes
    // still fit.
    w._alarm_log->remove({w._alarm_log->entries()[0].get(), w._alarm_log->entries()[1].get(),
                          w._alarm_log->entries()[2].get(), w._alarm_log->entries()[3].get(),
                          w._alarm_log->entries()[4].get()});
    w._populate_alarm_table(&table);
    EXPECT_EQ(table.rowCount(), 0);
}

// A banner under a plain widget without a store, plus a temporary folder for the reports. The top
// widget deletes the banner.
struct PdfFixture {
    TempDir dir;
    QWidget top;
    AlarmBannerWidget* banner = new AlarmBannerWidget(&top);
    BannerPrompts answers;
    PdfFixture() { answers.install(*banner); }
    // The quotes keep a path with spaces in one piece for the shell, so the path itself must hold
    // no single quote. The final dash sends the text to standard output.
    std::string text_of(const fs::path& pdf) const { return command_output("pdftotext '" + pdf.string() + "' -"); }
};

// A report saved into a folder whose name holds a right-to-left override ("Pump<RLO>lmth.exe" draws
// as another name): the box that names the file written shows it escaped.
TEST(AlarmLogReport, TheSavedBoxShowsAFolderWithHiddenCharactersEscaped) {
    PdfFixture f;
    f.banner->_alarm_log->append(log_entry("Pump overload", false, "High"));
    const fs::path folder = f.dir / ("Pump\xe2\x80\xae" "lmth.exe");
    fs::create_directories(folder);
    // Given without an extension; the export adds ".pdf", as the checks below expect.
    f.answers.save_answer = QString::fromStdString((folder / "report").string());
    f.banner->_export_pdf();
    ASSERT_EQ(f.answers.messages.size(), 1u);
    EXPECT_EQ(f.answers.messages[0].title, "Export Complete");
    // The expected text is built with visible_name() too, so this proves that the box applies it,
    // not what the escaped form looks like.
    EXPECT_EQ(to_std(f.answers.messages[0].text), "Alarm report saved to:\n" + visible_name((folder / "report.pdf").string()));
    // The escaping is for display: the file lies in the folder with the unchanged name.
    EXPECT_TRUE(fs::exists(folder / "report.pdf"));
}

TEST(AlarmLogReport, ExportWritesALandscapeReportNewestFirst) {
    PdfFixture f;
    f.banner->widget_label = "Line 1 & <A>";
    f.banner->_alarm_log->append(log_entry("Pump overload", false, "High"));
    f.banner->_alarm_log->append(log_entry("Tank level low", true, "Low"));
    f.banner->_alarm_log->append(log_entry("Door open", true, "Critical"));
    f.answers.save_answer = QString::fromStdString((f.dir / "report").string());
    f.banner->_export_pdf();

    ASSERT_EQ(f.answers.save_requests.size(), 1u);
    // In the suggested file name the spaces become underscores, while "&", "<" and ">" stay.
    EXPECT_EQ(f.answers.save_requests[0], "Export Alarm Report|Line_1_&_<A>_Report.pdf|PDF Files (*.pdf)");
    const fs::path pdf = f.dir / "report.pdf";
    ASSERT_TRUE(fs::exists(pdf));
    ASSERT_EQ(f.answers.messages.size(), 1u);
    EXPECT_EQ(f.answers.messages[0].title, "Export Complete");
    EXPECT_EQ(f.answers.messages[0].text, "Alarm report saved to:\n" + QString::fromStdString(pdf.string()));

    const std::string text = f.text_of(pdf);
    // The label is escaped in the HTML, so finding it here in plain form shows that it is escaped
    // once and not twice.
    EXPECT_NE(text.find("Alarm Report \u2014 Line 1 & <A>"), std::string::npos) << text;
    EXPECT_NE(text.find("Generated: "), std::string::npos);
    const std::size_t door = text.find("Door open");
    const std::size_t tank = text.find("Tank level low");
    const std::size_t pump = text.find("Pump overload");
    // npos is the largest size_t, so a missing "Door open" or "Tank level low" fails the
    // comparisons below by itself. A missing "Pump overload" would pass them and needs this check.
    ASSERT_NE(pump, std::string::npos) << text;
    EXPECT_LT(door, tank);
    EXPECT_LT(tank, pump);
    EXPECT_NE(text.find("Cleared"), std::string::npos);

    const std::string info = command_output("pdfinfo '" + pdf.string() + "'");
    const std::size_t at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info;
    double width = 0, height = 0;
    // A blank in the sscanf format matches any run of blanks, so the column padding in pdfinfo's
    // output does not matter.
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &width, &height), 2) << info;
    EXPECT_GT(width, height);
}

TEST(AlarmLogReport, EmptyLogUpperCaseExtensionAndCancel) {
    PdfFixture f;
    f.banner->widget_label = "";
    // An extension in capitals counts as present, so no second ".pdf" may follow.
    f.answers.save_answer = QString::fromStdString((f.dir / "Empty.PDF").string());
    f.banner->_export_pdf();
    EXPECT_EQ(f.answers.save_requests[0], "Export Alarm Report|Alarms_Report.pdf|PDF Files (*.pdf)");
    ASSERT_TRUE(fs::exists(f.dir / "Empty.PDF"));
    EXPECT_FALSE(fs::exists(f.dir / "Empty.PDF.pdf"));
    const std::string text = f.text_of(f.dir / "Empty.PDF");
    EXPECT_NE(text.find("Alarm Report \u2014 Alarms"), std::string::npos) << text;
    EXPECT_NE(text.find("No alarm occurrences recorded."), std::string::npos) << text;
    // The placeholder row is one cell across all six columns.
    EXPECT_NE(f.banner->_build_alarm_report_html().find("colspan=\"6\""), std::string::npos);

    // An empty name is what a cancelled QFileDialog returns. The one message counted below is from
    // the first export.
    f.answers.save_answer.clear();
    f.banner->_export_pdf();
    EXPECT_EQ(f.answers.messages.size(), 1u);  // a cancelled dialog shows nothing
}

TEST(AlarmLogReport, AnUnwritablePathShowsExportFailed) {
    PdfFixture f;
    // A plain file stands where a folder is needed, so the write fails whatever rights the test's
    // user has.
    write_file(f.dir / "plain", "not a folder");
    f.answers.save_answer = QString::fromStdString((f.dir / "plain" / "x.pdf").string());
    f.banner->_export_pdf();
    ASSERT_EQ(f.answers.messages.size(), 1u);
    EXPECT_EQ(f.answers.messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(f.answers.messages[0].title, "Export Failed");
    // Only the start is compared, so the reason that follows may differ between systems.
    EXPECT_TRUE(f.answers.messages[0].text.startsWith("Could not save the PDF:\n")) << f.answers.messages[0].text.toStdString();
}

TEST(AlarmLogReport, TheReportEscapesEveryText) {
    AlarmBannerWidget w;
    // Holds the five characters HTML escapes: ampersand, both angle brackets, double and single
    // quote.
    w.widget_label = "A&B <\"x\"> 'y'";
    auto e = log_entry("<b>bold</b>", true, "High");
    e->group = "G&1";
    w._alarm_log->append(e);
    const std::string html = w._build_alarm_report_html();
    EXPECT_NE(html.find("Alarm Report \u2014 A&amp;B &lt;&quot;x&quot;&gt; &#x27;y&#x27;</h2>"), std::string::npos);
    EXPECT_NE(html.find("<td>&lt;b&gt;bold&lt;/b&gt;</td>"), std::string::npos);
    EXPECT_NE(html.find("<td>G&amp;1</td>"), std::string::npos);
    EXPECT_NE(html.find("<tr style=\"background:#e53935; color:#ffffff;\">"), std::string::npos);
    // The message brought the only "<b>", so this also requires that the report uses no such tag
    // itself.
    EXPECT_EQ(html.find("<b>"), std::string::npos);
}

}  // namespace
}  // namespace velquor::test
