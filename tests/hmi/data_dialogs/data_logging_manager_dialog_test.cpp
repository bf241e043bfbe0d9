// The data-logging manager over a live list: ids, rename, delete order, and the factories.
#include "hmi/data_dialogs/data_logging_manager_dialog.h"

#include <string>
#include <vector>

#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "core/json.h"

namespace velquor {
namespace {

// Each record carries only an id and a name, so the tests also show that the dialog opens records
// lacking the other keys. Ids {2, 3} give "Log 2" and "Log 3", which stay distinct from the "Data
// Log N" names that Add makes.
Json logs_with_ids(const std::vector<int>& ids) {
    Json list = Json::array();
    for (int id : ids) list.push_back(Json{{"data_log_id", id}, {"name", "Log " + std::to_string(id)}});
    return list;
}

std::vector<int> ids_of(const Json& list) {
    std::vector<int> ids;
    for (const Json& r : list) ids.push_back(r.at("data_log_id").get<int>());
    return ids;
}

// Stands in for the message boxes, which would otherwise block the test. Both lambdas hold `this`,
// so the object must stay alive and in place for as long as the dialog may prompt.
struct Messages {
    std::vector<QString> titles;
    int questions = 0;
    bool answer = true;
    void attach(DataLoggingManagerDialog& d) {
        d.prompts.message = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString&) {
            titles.push_back(title);
        };
        d.prompts.ask_yes_no = [this](QWidget*, QMessageBox::Icon, const QString&, const QString&, const QString&,
                                      const QString&) {
            ++questions;
            return answer;
        };
    }
};

// Select without a clearing flag adds to the selection, so repeated calls build up a selection
// over several rows.
void select_cell(QTableWidget* t, int row, int col) {
    t->setCurrentCell(row, col, QItemSelectionModel::Select);
}

TEST(DataLoggingManager, AddTakesTheLowestFreeIdAndAppendsAFullRecord) {
    struct Case {
        std::vector<int> before;
        int new_id;
    };
    // The id fills the first gap: {1, 2, 4} gives 3, not 5, and {2, 3} gives 1. The record still
    // goes to the end, so the list need not be in id order.
    for (const Case& c : {Case{{}, 1}, Case{{1, 2, 4}, 3}, Case{{2, 3}, 1}}) {
        Json list = logs_with_ids(c.before);
        DataLoggingManagerDialog d(list);
        EXPECT_FALSE(d.changed);
        d._add();
        ASSERT_EQ(list.size(), c.before.size() + 1);
        const Json& added = list.back();
        EXPECT_EQ(added.at("data_log_id"), c.new_id);
        EXPECT_EQ(added.at("name"), "Data Log " + std::to_string(c.new_id));
        EXPECT_EQ(added.at("enabled"), false);
        EXPECT_TRUE(added.at("tags").is_array());
        EXPECT_TRUE(added.at("tag_decimals").is_object());
        EXPECT_EQ(added.at("cell_write_trigger_tag"), "");
        EXPECT_TRUE(d.changed);
        EXPECT_EQ(d._table->rowCount(), static_cast<int>(list.size()));
        EXPECT_EQ(d._table->item(d._table->rowCount() - 1, 0)->text(), QString::number(c.new_id));
    }
}

TEST(DataLoggingManager, RenameStoresTheTrimmedNameAndIdCellsAreReadOnly) {
    Json list = logs_with_ids({1, 2});
    DataLoggingManagerDialog d(list);
    EXPECT_FALSE(d.changed);  // filling the table is no rename
    d._table->item(1, 1)->setText("  Oven line  ");
    EXPECT_EQ(list[1].at("name"), "Oven line");
    EXPECT_TRUE(d.changed);
    // An empty name is accepted and stored as it is.
    d._table->item(0, 1)->setText("");
    EXPECT_EQ(list[0].at("name"), "");
    EXPECT_FALSE(d._table->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(d._table->item(0, 1)->flags() & Qt::ItemIsEditable);
}

TEST(DataLoggingManager, DeleteAsksAndRemovesTheSelectedRowsKeepingIds) {
    Json list = logs_with_ids({1, 2, 3, 4});
    DataLoggingManagerDialog d(list);
    Messages m;
    m.attach(d);
    d._delete();  // nothing selected: no question
    EXPECT_EQ(m.questions, 0);

    // The two cells lie in different columns: one selected cell is enough to mark its row for
    // deletion.
    select_cell(d._table, 0, 0);
    select_cell(d._table, 2, 1);
    m.answer = false;
    d._delete();
    EXPECT_EQ(m.questions, 1);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_FALSE(d.changed);

    // The refused question left the selection alone, so the second call works on the same two
    // rows.
    m.answer = true;
    d._delete();
    // Rows 0 and 2 must go by their original positions. Removing row 0 first and then index 2 of
    // the shortened list would leave {2, 3}.
    EXPECT_EQ(ids_of(list), (std::vector<int>{2, 4}));
    EXPECT_TRUE(d.changed);
    EXPECT_EQ(d._table->rowCount(), 2);
    EXPECT_EQ(d._table->item(1, 0)->text(), "4");
    EXPECT_TRUE(m.titles.empty());
}

TEST(DataLoggingManager, ConfigureAndViewHandTheLiveRecordToTheirFactories) {
    // The ids differ from the row numbers, so a row index passed off as an id would show.
    Json list = logs_with_ids({5, 7});
    std::vector<int> configured, viewed;
    DataLoggingManagerDialog d(
        list, {},
        [&](Json& r) {
            configured.push_back(r.at("data_log_id").get<int>());
            r["name"] = "Edited";
        },
        [&](Json& r) { viewed.push_back(r.at("data_log_id").get<int>()); });
    Messages m;
    m.attach(d);

    // With no row selected, each action reports under its own title and calls no factory.
    d._configure();
    d._view_data();
    EXPECT_EQ(m.titles, (std::vector<QString>{"Configure Data Log", "View Data Log"}));

    select_cell(d._table, 1, 0);
    select_cell(d._table, 1, 1);  // both cells of one row are one row
    d._view_data();
    EXPECT_EQ(viewed, std::vector<int>{7});
    // Viewing does not mark a change, although its factory also receives a mutable record.
    EXPECT_FALSE(d.changed);

    // The factory renames the record through its reference, and the table must show the new name
    // afterwards.
    d._configure();
    EXPECT_EQ(configured, std::vector<int>{7});
    EXPECT_EQ(list[1].at("name"), "Edited");
    EXPECT_EQ(d._table->item(1, 1)->text(), "Edited");
    EXPECT_TRUE(d.changed);

    // Configure wants exactly one row: with rows 0 and 1 selected it shows the message again and
    // the factory count stays at 1.
    select_cell(d._table, 0, 0);  // two rows now
    d._configure();
    EXPECT_EQ(m.titles.back(), "Configure Data Log");
    EXPECT_EQ(configured.size(), 1u);
}

TEST(DataLoggingManager, EscapeAfterAddKeepsTheRecord) {
    Json list = Json::array();
    DataLoggingManagerDialog d(list);
    d.show();
    d._add();
    // Escape rejects the dialog, but Add has already written to the caller's list, so rejecting
    // rolls nothing back and `changed` stays set.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(d.changed);
}

}  // namespace
}  // namespace velquor
