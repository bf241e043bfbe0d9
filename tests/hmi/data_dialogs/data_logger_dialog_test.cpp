// The data-log configuration dialog and its tag table over a live record, with the tag browser,
// the file dialog and the message boxes answered by the tests.
#include "hmi/data_dialogs/data_logger_dialog.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include "core/json.h"
#include "hmi/qt_text.h"
#include "session/project/project_document.h"

namespace velquor {
namespace {

// Scripted answers for the dialog's pickers and message boxes, with a record of what was asked.
// The lambdas hold this, so a Harness is declared before the dialog it is attached to and outlives
// it. Attach before any action that would open a picker or a box.
struct Harness {
    std::deque<std::optional<QStringList>> picks;  // answers of the browser, in order
    std::vector<DataLoggerConfigDialog::TagPick> asked;
    std::vector<std::pair<QString, QString>> boxes;  // title, text
    QString saved_path;
    QString proposed;

    void attach(DataLoggerConfigDialog& d) {
        d.pick_tags = [this](const Json&, const DataLoggerConfigDialog::TagPick& p) -> std::optional<QStringList> {
            asked.push_back(p);
            // With no answers left the browser counts as cancelled, so a test that queues too few
            // sees an unchanged record rather than a crash.
            if (picks.empty()) return std::nullopt;
            auto answer = picks.front();
            picks.pop_front();
            return answer;
        };
        d.prompts.message = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            boxes.emplace_back(title, text);
        };
        d.prompts.save_file = [this](QWidget*, const QString&, const QString& start, const QString&, QFileDialog::Options) {
            // The start path is kept even when saved_path is empty, which stands for a cancelled
            // dialog, so a test can check the proposal alone.
            proposed = start;
            return saved_path;
        };
    }
};

// Starts from the defaults of a new configuration, so all keys are present and a test sets only
// what it is about. The dialog edits this record in place, which is why the tests declare it
// before the dialog.
Json record_with_tags(const std::vector<std::string>& tags) {
    Json r = new_data_log_config(Json::array());
    for (const auto& t : tags) r["tags"].push_back(t);
    return r;
}

// at() throws when "tags" is missing, where operator[] on a mutable record would quietly add a
// null.
std::vector<std::string> tags_of(const Json& r) { return r.at("tags").get<std::vector<std::string>>(); }

// Reads column 0 of the table as displayed. Comparing it with tags_of shows whether the table was
// rebuilt to match the record.
std::vector<std::string> shown_tags(DataLoggerConfigDialog& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d._table->rowCount(); ++i) out.push_back(d._table->item(i, 0)->text().toStdString());
    return out;
}

// Columns 1 to 3 hold widgets rather than items. Fetch them again after anything that rebuilds the
// table, since a pointer kept from before may no longer be valid.
QLineEdit* description_cell(DataLoggerConfigDialog& d, int row) {
    return qobject_cast<QLineEdit*>(d._table->cellWidget(row, 1));
}
QSpinBox* decimals_cell(DataLoggerConfigDialog& d, int row) {
    return qobject_cast<QSpinBox*>(d._table->cellWidget(row, 2));
}
QCheckBox* unique_cell(DataLoggerConfigDialog& d, int row) {
    // The check box sits inside a container widget, so the cell widget itself cannot be cast to
    // it.
    return d._table->cellWidget(row, 3)->findChild<QCheckBox*>();
}
QLineEdit* field(DataLoggerConfigDialog& d, const std::string& key) {
    for (auto& [k, e] : d._fields)
        if (k == key) return e;
    // An unknown key gives null, so the caller asserts on the result before using it.
    return nullptr;
}

// Goes through the selection model because several separate rows have to be selected together. The
// Rows flag widens the index in column 0 to the whole row.
void select_rows(DataLoggerConfigDialog& d, const std::vector<int>& rows) {
    d._table->clearSelection();
    for (int r : rows)
        d._table->selectionModel()->select(d._table->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// ---------------------------------------------------------------------------------------------

TEST(DataLoggerConfig, OpeningCompletesMissingKeysAndLeavesACompleteRecordAlone) {
    Json complete = record_with_tags({"A"});
    complete["tag_descriptions"]["A"] = "Alpha";
    const Json before = complete;
    { DataLoggerConfigDialog d(complete); }
    EXPECT_EQ(complete, before);

    Json partial = {{"data_log_id", 3}, {"name", "Old"}, {"tags", {"T1"}}, {"log_trigger_tag", "Go"}};
    DataLoggerConfigDialog d(partial);
    for (const char* key : {"cell_id_tag", "cell_column_tag", "cell_value_tag", "cell_read_trigger_tag",
                            "cell_write_trigger_tag", "unique_tag", "db_path"})
        EXPECT_EQ(partial.at(key), "") << key;
    EXPECT_EQ(partial.at("log_trigger_tag"), "Go");
    EXPECT_EQ(partial.at("name"), "Old");
    EXPECT_EQ(partial.at("enabled"), false);
    EXPECT_EQ(shown_tags(d), std::vector<std::string>{"T1"});
}

TEST(DataLoggerConfig, FieldsWriteTheRecordAndTheBrowserFillsThem) {
    Json r = record_with_tags({});
    Harness h;
    DataLoggerConfigDialog d(r);
    h.attach(d);
    QLineEdit* log = field(d, "log_trigger_tag");
    ASSERT_NE(log, nullptr);
    log->setText("  Start_Log  ");
    // The record gets the trimmed name while the field keeps the spaces as typed, which is why the
    // browser below is handed the untrimmed text as its current value.
    EXPECT_EQ(r.at("log_trigger_tag"), "Start_Log");

    // Two answers for two clicks: the first picks "Other", the second cancels and must leave both
    // field and record alone.
    h.picks = {QStringList{"Other"}, std::nullopt};
    // The browse button shares a parent with its field, so the search starts there and cannot
    // reach the button of another field.
    log->parentWidget()->findChild<QPushButton*>()->click();
    EXPECT_EQ(h.asked.back().current, "  Start_Log  ");
    EXPECT_EQ(log->text(), "Other");
    EXPECT_EQ(r.at("log_trigger_tag"), "Other");
    log->parentWidget()->findChild<QPushButton*>()->click();  // cancelled
    EXPECT_EQ(r.at("log_trigger_tag"), "Other");
    log->clear();
    // Clearing a field stores an empty string and keeps the key in the record.
    EXPECT_EQ(r.at("log_trigger_tag"), "");

    d._cb_enabled->setChecked(true);
    EXPECT_EQ(r.at("enabled"), true);
    d._cb_enabled->setChecked(false);
    EXPECT_EQ(r.at("enabled"), false);
}

TEST(DataLoggerConfig, TheBrowseButtonsAreDrawnAsButtonsNotBlackSquares) {
    Json r = record_with_tags({});
    DataLoggerConfigDialog d(r);
    d.show();
    QApplication::processEvents();
    int seen = 0;
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
        // The ellipsis label is what tells the browse buttons from the dialog's other buttons.
        if (b->text() != QString::fromUtf8("\u2026")) continue;
        ++seen;
        const QImage image = b->grab().toImage();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 60 ? 1 : 0;
        // The three dots are dark; a button face is not.
        EXPECT_LT(dark, image.width() * image.height() / 4) << "a browse button renders mostly black";
    }
    // Guards against a loop that matched no button and so checked nothing, for example after the
    // label changed.
    EXPECT_GE(seen, 2);
}

TEST(DataLoggerConfig, DatabaseBrowseProposesDatalogDbAndStoresTheChoice) {
    Json r = record_with_tags({});
    Harness h;
    DataLoggerConfigDialog d(r);
    h.attach(d);
    // saved_path is still empty here, so the record must keep its empty path although a default
    // name was proposed.
    d._browse_db_path();  // cancelled
    EXPECT_EQ(h.proposed, "datalog.db");
    EXPECT_EQ(r.at("db_path"), "");
    h.saved_path = "/tmp/line 1/batch.db";
    d._browse_db_path();
    EXPECT_EQ(r.at("db_path"), "/tmp/line 1/batch.db");
    EXPECT_EQ(d._e_db->text(), "/tmp/line 1/batch.db");
    d._browse_db_path();
    // Once a path is stored, it replaces the default name as the proposal.
    EXPECT_EQ(h.proposed, "/tmp/line 1/batch.db");
}

// A database path holding a right-to-left override ("Pump<RLO>lmth.exe" draws as another name):
// the field shows it escaped, untouched it keeps naming the stored path, a browse proposes that path
// and a chosen one of the same kind shows escaped and is stored as chosen.
TEST(DataLoggerConfig, ADatabasePathWithHiddenCharactersShowsEscapedAndIsStoredAsIs) {
    const std::string stored = "/data/Pump\xe2\x80\xae" "lmth.exe/log.db";
    // The literal is split after \xae because a hex escape takes in all hex digits that follow,
    // and the f and d of "fdp" would become part of it.
    const std::string chosen = "/data/Line\xe2\x80\xae" "fdp.exe/batch.db";
    Json r = record_with_tags({});
    r["db_path"] = stored;
    Harness h;
    DataLoggerConfigDialog d(r);
    h.attach(d);
    EXPECT_EQ(d._e_db->text(), shown_name(stored));
    // U+202E is the character that the bytes e2 80 ae encode; it must not reach the field, where
    // it would reorder the text.
    EXPECT_FALSE(d._e_db->text().contains(QChar(0x202E)));
    // Filling the field with the escaped form must not count as an edit, or the escaped text would
    // overwrite the real path.
    EXPECT_EQ(r.at("db_path"), stored);
    d._browse_db_path();  // cancelled
    EXPECT_EQ(to_std(h.proposed), stored);
    EXPECT_EQ(r.at("db_path"), stored);
    h.saved_path = to_qstring(chosen);
    d._browse_db_path();
    EXPECT_EQ(d._e_db->text(), shown_name(chosen));
    EXPECT_EQ(r.at("db_path"), chosen);
    // A path typed over it is taken as typed.
    d._e_db->setText(QStringLiteral(" /data/line2.db "));
    EXPECT_EQ(r.at("db_path"), "/data/line2.db");
}

TEST(DataLoggerConfig, SizeFollowsTheScreenAndTheTagTableTakesAddedHeight) {
    Json r = record_with_tags({});
    DataLoggerConfigDialog d(r);
    // 92 % of the screen's free area, within 1220 x 900 and never below the minimum.
    const QRect avail = d.screen()->availableGeometry();
    // On a free area of 1920 x 1080, 92 % is 1766 x 993 and the upper limits give 1220 x 900. On
    // 800 x 600 the result is 736 x 552, and on 600 x 400 the minimum of 640 x 460 applies. The
    // cast drops fractions, so the dialog has to truncate in the same way.
    const QSize expected(std::max(640, std::min(1220, static_cast<int>(0.92 * avail.width()))),
                         std::max(460, std::min(900, static_cast<int>(0.92 * avail.height()))));
    EXPECT_EQ(d.size(), expected);
    EXPECT_EQ(d.minimumSize(), QSize(640, 460));
    d.show();
    QApplication::processEvents();
    // Heights are read only after the dialog is shown and its events are processed, because the
    // splitter has no settled sizes before that.
    const int top_before = d._split_main->sizes()[0];
    const int tags_before = d._tags_section->height();
    d.resize(d.width(), d.height() + 150);
    QApplication::processEvents();
    // The 150 added pixels must leave the upper pane exactly as high as it was.
    EXPECT_EQ(d._split_main->sizes()[0], top_before);
    EXPECT_GT(d._tags_section->height(), tags_before);
    EXPECT_FALSE(d._split_main->childrenCollapsible());
    EXPECT_FALSE(d._split_top->childrenCollapsible());
}

// ---------------------------------------------------------------------------------------------

TEST(DataLogTagTable, DescriptionsAndDecimalsEditTheRecordWithoutARebuild) {
    Json r = record_with_tags({"A", "B"});
    DataLoggerConfigDialog d(r);
    QLineEdit* desc = description_cell(d, 1);
    desc->setText("  Oven temp  ");
    EXPECT_EQ(r["tag_descriptions"].at("B"), "Oven temp");
    EXPECT_EQ(description_cell(d, 1), desc);  // same widget, so focus and cursor stay
    // A description of spaces only trims to nothing, and its key is removed rather than stored
    // empty.
    desc->setText("   ");
    EXPECT_FALSE(r["tag_descriptions"].contains("B"));

    // Zero decimals is a real setting and is stored. Only -1, shown as "Full", means no setting
    // and removes the key.
    decimals_cell(d, 0)->setValue(0);
    EXPECT_EQ(r["tag_decimals"].at("A"), 0);
    decimals_cell(d, 0)->setValue(-1);
    EXPECT_FALSE(r["tag_decimals"].contains("A"));
    EXPECT_EQ(decimals_cell(d, 0)->text(), "Full");
}

TEST(DataLogTagTable, UniqueIsExclusiveAfterTheNextEventLoopTurn) {
    Json r = record_with_tags({"A", "B"});
    r["unique_tag"] = "A";
    DataLoggerConfigDialog d(r);
    EXPECT_TRUE(unique_cell(d, 0)->isChecked());
    unique_cell(d, 1)->setChecked(true);
    // The record changes at once, while the old check mark stays until the table is rebuilt from
    // the event loop. Code that reads the check boxes in between sees two marks, so the record is
    // the one to consult.
    EXPECT_EQ(r.at("unique_tag"), "B");
    EXPECT_TRUE(unique_cell(d, 0)->isChecked());  // not yet rebuilt
    QApplication::processEvents();
    EXPECT_FALSE(unique_cell(d, 0)->isChecked());
    EXPECT_TRUE(unique_cell(d, 1)->isChecked());
    unique_cell(d, 1)->setChecked(false);
    // Clearing the mark needs no event loop turn, since no other row has to change.
    EXPECT_EQ(r.at("unique_tag"), "");
}

TEST(DataLogTagTable, AddAppendsNewNamesAndListsTheSkippedOnes) {
    Json r = record_with_tags({"A"});
    Harness h;
    DataLoggerConfigDialog d(r);
    h.attach(d);
    // One answer for each _add_tag call below: a mix of new and listed names, a listed name alone,
    // and two reserved names with one new.
    h.picks = {QStringList{"C", "A", "B"}, QStringList{"A"}, QStringList{"ID", "Logged_At", "D"}};
    d._add_tag();
    EXPECT_TRUE(h.asked.back().multi_select);
    // New names keep the order in which they were picked, so C comes before B, and the listed A is
    // skipped without holding back the others.
    EXPECT_EQ(tags_of(r), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(shown_tags(d), tags_of(r));
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0], std::make_pair(QString("Already Added"), QString("Already in the log list (skipped):\nA")));
    d._add_tag();
    EXPECT_EQ(tags_of(r).size(), 3u);
    // Nothing was added, but the skipped name is still reported.
    EXPECT_EQ(h.boxes.size(), 2u);
    // Reserved column names in any letter case are refused, the rest go in.
    d._add_tag();
    EXPECT_EQ(tags_of(r), (std::vector<std::string>{"A", "C", "B", "D"}));
    // The two reserved names bring one box each, which takes the count from 2 to 4.
    ASSERT_EQ(h.boxes.size(), 4u);
    EXPECT_EQ(h.boxes[2].first, "Cannot Log Tag");
    EXPECT_TRUE(h.boxes[3].second.contains("Logged_At"));
}

TEST(DataLogTagTable, ReplaceMovesDescriptionDecimalsAndUniqueMark) {
    Json r = record_with_tags({"A", "B"});
    r["tag_descriptions"]["A"] = "Alpha";
    r["tag_decimals"]["A"] = 2;
    r["unique_tag"] = "A";
    Harness h;
    DataLoggerConfigDialog d(r);
    h.attach(d);
    // One answer for each double click on the name column. The click on column 1 must not use one
    // up, or the later steps would get the wrong names.
    h.picks = {QStringList{"A"}, QStringList{"B"}, QStringList{"N"}};
    d._on_tag_cell_double_clicked(0, 1);  // not the name column
    EXPECT_TRUE(h.asked.empty());
    d._on_tag_cell_double_clicked(0, 0);  // by itself: nothing
    EXPECT_EQ(h.asked.back().title, QString("Replace \"A\" With…"));
    EXPECT_EQ(h.asked.back().current, "A");
    d._on_tag_cell_double_clicked(0, 0);  // by a listed name
    // A refused replacement leaves the list as it was, so the tag cannot take over the row of
    // another.
    EXPECT_EQ(h.boxes.back().second, "\"B\" is already in the log list.");
    EXPECT_EQ(tags_of(r), (std::vector<std::string>{"A", "B"}));
    d._on_tag_cell_double_clicked(0, 0);
    EXPECT_EQ(tags_of(r), (std::vector<std::string>{"N", "B"}));
    // The whole object is compared, so an entry left behind under the old name A would fail as
    // well.
    EXPECT_EQ(r["tag_descriptions"], (Json{{"N", "Alpha"}}));
    EXPECT_EQ(r["tag_decimals"], (Json{{"N", 2}}));
    EXPECT_EQ(r.at("unique_tag"), "N");
    EXPECT_TRUE(unique_cell(d, 0)->isChecked());
    EXPECT_EQ(description_cell(d, 0)->text(), "Alpha");
}

TEST(DataLogTagTable, ContextMenuInsertsAboveBelowAndAppends) {
    Json r = record_with_tags({});
    Harness h;
    DataLoggerConfigDialog d(r);
    h.attach(d);
    d.show();
    std::vector<std::pair<QString, bool>> entries;
    QString choose;
    // Stands in for the menu: it notes the entries with their enabled state and returns the text
    // of the chosen one. choose is captured by reference, so setting it between calls selects the
    // next action.
    d.run_menu = [&](QMenu& menu, const QPoint&) {
        entries.clear();
        for (QAction* a : menu.actions())
            if (!a->isSeparator()) entries.emplace_back(a->text(), a->isEnabled());
        return choose;
    };
    choose = "Insert Row";
    h.picks = {QStringList{"M"}, QStringList{"T"}, QStringList{"U"}};
    // The table is still empty, so the point hits no row. Above and Below are disabled, and the
    // plain "Insert Row" entry appears to add the first tag.
    d._show_row_context_menu(QPoint(5, 5));
    EXPECT_EQ(entries, (std::vector<std::pair<QString, bool>>{{"Insert Row Above", false},
                                                              {"Insert Row Below", false},
                                                              {"Insert Row", true},
                                                              {"Duplicate", true},
                                                              {"Delete", true}}));
    EXPECT_EQ(tags_of(r), std::vector<std::string>{"M"});
    // The point stays good for the later calls because it marks the place of row 0, whichever tag
    // is there. The first insert puts T there, so "Below" then adds U between T and M.
    const QPoint on_row0 = d._table->visualRect(d._table->model()->index(0, 0)).center();
    choose = "Insert Row Above";
    d._show_row_context_menu(on_row0);
    // Over a row, the plain "Insert Row" entry is gone and the other four remain.
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_EQ(tags_of(r), (std::vector<std::string>{"T", "M"}));
    choose = "Insert Row Below";
    d._show_row_context_menu(on_row0);
    EXPECT_EQ(tags_of(r), (std::vector<std::string>{"T", "U", "M"}));
    h.picks = {QStringList{"Top"}, QStringList{"End"}};
    // Positions outside the list are clamped: -5 inserts at the front and 99 at the end.
    d._insert_tag_at(-5);
    d._insert_tag_at(99);
    EXPECT_EQ(tags_of(r), (std::vector<std::string>{"Top", "T", "U", "M", "End"}));
}

TEST(DataLogTagTable, DuplicateAppendsCopiesWithoutTheUniqueMark) {
    Json r = record_with_tags({"A", "B", "C"});
    r["tag_descriptions"]["A"] = "Alpha";
    r["tag_decimals"]["A"] = 1;
    r["unique_tag"] = "A";
    Harness h;
    DataLoggerConfigDialog d(r);
    h.attach(d);
    // With no selection the user gets a message and no browser opens, so the answers queued below
    // stay in step.
    d._duplicate_tag();
    EXPECT_EQ(h.boxes.back(), std::make_pair(QString("Duplicate Tag"), QString("Select one or more tags first.")));

    select_rows(d, {0, 2});
    // Rows 0 and 2 are A and C. Cancelling the name for A must skip only that copy.
    h.picks = {std::nullopt, QStringList{"C2"}};  // the first cancelled, the second still asked
    d._duplicate_tag();
    EXPECT_EQ(tags_of(r), (std::vector<std::string>{"A", "B", "C", "C2"}));

    select_rows(d, {0, 1});
    // Both copies are offered the name X. The copy of A takes it, so the copy of B finds it listed
    // and is refused, which shows that names are checked again after each addition.
    h.picks = {QStringList{"X"}, QStringList{"X"}};
    d._duplicate_tag();
    // The last two requests belong to this call, so the one before the last is the question for A.
    EXPECT_EQ(h.asked[h.asked.size() - 2].title, QString("Duplicate \"A\" As…"));
    EXPECT_EQ(tags_of(r), (std::vector<std::string>{"A", "B", "C", "C2", "X"}));
    EXPECT_EQ(h.boxes.back().second, "\"X\" is already in the log list.");
    EXPECT_EQ(r["tag_descriptions"].at("X"), "Alpha");
    EXPECT_EQ(r["tag_decimals"].at("X"), 1);
    // Only one tag can be unique, so the mark stays with A while the description and decimals are
    // copied.
    EXPECT_EQ(r.at("unique_tag"), "A");
    EXPECT_FALSE(unique_cell(d, 4)->isChecked());
}

TEST(DataLogTagTable, DeleteRemovesRowsWithTheirSettings) {
    Json r = record_with_tags({"A", "B", "C", "D", "E"});
    r["tag_descriptions"]["B"] = "Bee";
    r["tag_decimals"]["D"] = 3;
    r["unique_tag"] = "D";
    DataLoggerConfigDialog d(r);
    d._delete_tag();  // nothing selected
    EXPECT_EQ(tags_of(r).size(), 5u);
    // Two rows that are not adjacent: if row 1 were removed first and index 3 then used unchanged,
    // E would go instead of D.
    select_rows(d, {1, 3});
    d._delete_tag();
    EXPECT_EQ(tags_of(r), (std::vector<std::string>{"A", "C", "E"}));
    EXPECT_EQ(shown_tags(d), tags_of(r));
    EXPECT_TRUE(r["tag_descriptions"].empty());
    EXPECT_TRUE(r["tag_decimals"].empty());
    // D carried the unique mark, and leaving its name in the record would point at a tag that is
    // no longer logged.
    EXPECT_EQ(r.at("unique_tag"), "");
}

// A drop handed to the table as the drag would deliver it: every row dragged above and below every
// other row, and each tag must keep its description, decimals and Unique mark.
TEST(DataLogTagTable, DraggingAnyRowKeepsEveryTagWithItsSettings) {
    const std::vector<std::string> names{"A", "B", "C", "D"};
    for (int from = 0; from < 4; ++from) {
        for (int onto = 0; onto < 4; ++onto) {
            for (bool upper : {true, false}) {
                // Each of the 32 combinations starts with a fresh record and dialog, so one failed
                // move cannot upset the next.
                Json r = record_with_tags(names);
                for (int i = 0; i < 4; ++i) {
                    r["tag_descriptions"][names[static_cast<std::size_t>(i)]] = "desc " + std::to_string(i);
                    // Every tag gets a different description and number, so settings that stayed
                    // with the row instead of the tag show up at once.
                    r["tag_decimals"][names[static_cast<std::size_t>(i)]] = i;
                }
                r["unique_tag"] = "C";
                DataLoggerConfigDialog d(r);
                // The rows need real geometry, since the drop position is worked out from their
                // visible rectangles.
                d.show();
                QApplication::processEvents();
                select_rows(d, {from});
                const QRect rect = d._table->visualRect(d._table->model()->index(onto, 0));
                // Two pixels inside the top or bottom edge, so the point is within the row but
                // clearly in its upper or lower half, which decides between inserting before and
                // after it.
                const QPoint at(rect.center().x(), upper ? rect.top() + 2 : rect.bottom() - 2);
                QMimeData* mime = d._table->model()->mimeData(d._table->selectionModel()->selectedIndexes());
                QDropEvent drop(QPointF(at), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
                d._table->dropEvent(&drop);
                // mimeData hands ownership to the caller and the event only borrows the pointer,
                // so it is freed after the drop has been handled.
                delete mime;

                std::vector<std::string> expect = names;
                const int target = upper ? onto : onto + 1;
                const std::string moved = expect[static_cast<std::size_t>(from)];
                expect.erase(expect.begin() + from);
                // The target is counted with the dragged row still in the list, so it drops by one
                // when that row lay before it. Dragging A (0) to the lower half of C (2) gives
                // target 3, then index 2 after the removal: B, C, A, D. A row dropped on either
                // half of itself stays in place.
                expect.insert(expect.begin() + (target > from ? target - 1 : target), moved);
                SCOPED_TRACE(std::to_string(from) + " onto " + std::to_string(onto) + (upper ? " upper" : " lower"));
                EXPECT_EQ(tags_of(r), expect);
                // An assert, because the cell lookups below dereference widgets in four rows and
                // need the table to be complete.
                ASSERT_EQ(shown_tags(d), expect);
                for (int row = 0; row < 4; ++row) {
                    const std::string tag = expect[static_cast<std::size_t>(row)];
                    // The letter gives the tag's starting index, C being 2, so the check follows
                    // the tag to its new row and expects "desc 2" there.
                    const int i = static_cast<int>(tag[0] - 'A');
                    EXPECT_EQ(description_cell(d, row)->text().toStdString(), "desc " + std::to_string(i));
                    EXPECT_EQ(decimals_cell(d, row)->value(), i);
                    EXPECT_EQ(unique_cell(d, row)->isChecked(), tag == "C");
                }
                EXPECT_EQ(r.at("unique_tag"), "C");
            }
        }
    }
}

}  // namespace
}  // namespace velquor
