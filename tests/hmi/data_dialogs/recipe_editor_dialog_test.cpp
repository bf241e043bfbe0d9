/*
 * Exercises the recipe editor dialog against a database file in a temporary directory. Rows are
 * saved through recipe_db, shown in the dialog's table, changed through its cells and slots, and
 * read back to see what was stored. A cell edit passes the checks on its tag's type, text length
 * and address, and ends either in a write or in a box with the stored value shown again. The table
 * runs newest first and `stored` oldest first, so with two rows, table row 1 is `stored()[0]`.
 * Boxes, keyboard and file choice are replaced by recording callbacks.
 */
#include "hmi/data_dialogs/recipe_editor_dialog.h"

#include <gtest/gtest.h>

#include <map>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "core/address_utils.h"
#include "core/tag_value.h"
#include "logic/stores/recipe_db.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/qt_text.h"
#include "hmi/data_dialogs/recipe_manager_dialog.h"
#include "hmi/run_mode/text_keyboard_dialog.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

// Batch is the key column and Speed has a description, so both kinds of heading occur: Speed is
// headed "Speed rpm", Batch by its own name.
Json mix_profile() {
    return {{"recipe_id", 1},
            {"name", "Mix"},
            {"unique_tag", "Batch"},
            {"tags", {"Batch", "Speed", "Flour"}},
            {"tag_descriptions", {{"Speed", "Speed rpm"}}}};
}

// Gives each test its own database with the columns Batch, Speed and Flour, unique on Batch.
// Editors attached here call back into the fixture, so they must be gone before it is; the tests
// keep them as locals.
class RecipeEditor : public ::testing::Test {
protected:
    void SetUp() override { recipe_db::open_database(db, {"Batch", "Speed", "Flour"}, "Batch"); }
    // Runs before the members are destroyed, so the database is closed while `dir` still exists.
    void TearDown() override { recipe_db::close_database(); }

    // Values read back as text: a Speed of 1 comes back as "1". An omitted Flour is stored as
    // null, which the table shows as an empty cell.
    void save(const std::string& batch, const Json& speed, const Json& flour = Json()) {
        recipe_db::save_values(db, {{"Batch", batch}, {"Speed", speed}, {"Flour", flour}}, "Batch");
    }
    std::unique_ptr<RecipeEditorDialog> make(bool read_only = false, Json profile = mix_profile()) {
        auto e = std::make_unique<RecipeEditorDialog>(profile, db, read_only);
        attach(*e);
        return e;
    }
    // Swaps the parts that would wait for a user for callbacks that record the request and answer
    // from the fixture's members. A test that builds its editor itself has to call this before any
    // action that could open a box.
    void attach(RecipeEditorDialog& e) {
        e.prompts = script.prompts();
        // The pair holds the text and whether it was accepted. With no answer queued, the current
        // text goes back with false, which is a cancel.
        e.keyboard = [this](QWidget*, const QString& title, const QString& current) {
            keyboard_calls.emplace_back(title, current);
            if (keyboard_answers.empty()) return std::make_pair(current, false);
            auto a = keyboard_answers.front();
            keyboard_answers.pop_front();
            return std::make_pair(a, true);
        };
        // An empty `save_answer`, its starting value, is a cancelled choice. The flag is recorded
        // as "kb" or "native", so a test can tell whether the on-screen keyboard option reached
        // the file dialog.
        e.save_file_name = [this](QWidget*, const QString& caption, const QString& name, const QString& filter,
                                  bool kb, QFileDialog::Options) {
            save_calls.push_back({to_std(caption), to_std(name), to_std(filter), kb ? "kb" : "native"});
            return save_answer;
        };
    }
    static std::vector<std::string> column_texts(QTableWidget* t, int col) { return test::column(t, col); }
    // Every stored row, oldest first.
    Json stored() const {
        Json out = Json::array();
        // fetch_rows gives the newest row first, hence the reversed walk. The limit is far above
        // the 500 rows the table shows, so rows beyond the table are seen too.
        const std::vector<Json> rows = recipe_db::fetch_rows(db, 1'000'000);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) out.push_back(*it);
        return out;
    }

    // Has to be declared before `db`, whose initializer asks it for the path.
    test::TempDir dir;
    std::string db = (dir.path() / "mix_recipe.db").string();
    test::ScriptedPrompts script;
    // Taken from the front, one for each accepted keyboard call.
    std::deque<QString> keyboard_answers;
    std::vector<std::pair<QString, QString>> keyboard_calls;
    std::vector<std::vector<std::string>> save_calls;
    QString save_answer;
};

TEST_F(RecipeEditor, FillShowsNewestFirstWithHeadingsTextsAndRowIds) {
    save("B1", 10, true);
    save("B2", 2.5);
    auto e = make();
    EXPECT_EQ(e->windowTitle(), QStringLiteral("Recipe Editor — Mix"));
    EXPECT_FALSE(e->isModal());
    auto* t = e->_table;
    ASSERT_EQ(t->columnCount(), 3);
    EXPECT_EQ(t->horizontalHeaderItem(0)->text(), QStringLiteral("Batch"));
    EXPECT_EQ(t->horizontalHeaderItem(1)->text(), QStringLiteral("Speed rpm"));
    EXPECT_EQ(column_texts(t, 0), (std::vector<std::string>{"B2", "B1"}));
    EXPECT_EQ(column_texts(t, 1), (std::vector<std::string>{"2.5", "10"}));
    EXPECT_EQ(column_texts(t, 2), (std::vector<std::string>{"", "True"}));  // null shows empty
    const Json rows = stored();
    // Table row 0 is B2, the newest, which is `rows[1]` in the oldest-first list. Every cell of
    // the row carries the row id, so a recipe can be identified from whichever cell was edited or
    // selected.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(t->item(0, c)->data(Qt::UserRole).toLongLong(), rows[1]["_recipe_row_id"].get<long long>());
    EXPECT_EQ(t->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
}

// An export into a folder whose name holds a right-to-left override ("Pump<RLO>lmth.exe" draws as
// another name): the box that names the file written shows it escaped.
TEST_F(RecipeEditor, TheExportBoxShowsAFolderWithHiddenCharactersEscaped) {
    save("B1", 1);
    auto e = make();
    const std::filesystem::path folder = dir.path() / ("Pump\xe2\x80\xae" "lmth.exe");
    std::filesystem::create_directories(folder);
    // The answer has no suffix, so ".csv" is added and the file becomes "all.csv". The box shows
    // the escaped path, while the file itself lies under the raw folder name, as the last check
    // confirms.
    save_answer = to_qstring((folder / "all").string());
    e->_export_csv();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].text, "Recipes exported to:\n" + visible_name((folder / "all.csv").string()));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "all.csv"));
}

TEST_F(RecipeEditor, SixHundredRowsShowFiveHundredAndExportAllAsPythonReadsThem) {
    // B599 is saved last and comes first; row 499 then holds 599 - 499, B100. B0 to B99 are not in
    // the table, yet the export must carry them, so it cannot be made from the rows shown.
    for (int i = 0; i < 600; ++i) save("B" + std::to_string(i), i);
    auto e = make();
    ASSERT_EQ(e->_table->rowCount(), 500);
    EXPECT_EQ(e->_table->item(0, 0)->text(), QStringLiteral("B599"));
    EXPECT_EQ(e->_table->item(499, 0)->text(), QStringLiteral("B100"));

    const std::string out = (dir.path() / "all").string();
    save_answer = to_qstring(out);
    e->_export_csv();
    ASSERT_EQ(save_calls.size(), 1u);
    EXPECT_EQ(save_calls[0], (std::vector<std::string>{"Export Recipes", "recipes.csv", "CSV Files (*.csv)", "native"}));
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Export Complete");
    EXPECT_EQ(script.seen[0].text, "Recipes exported to:\n" + out + ".csv");
    // Python reads the file back, so its format is judged by a reader separate from the code that
    // wrote it.
    const Json csv = Json::parse(test::run_python_script(VELQUOR_SOURCE_DIR "/tests/hmi/data_dialogs/data/recipe_csv_read.py",
                                                         {out + ".csv"}));
    // One heading row and 600 recipes.
    ASSERT_EQ(csv["rows"].size(), 601u);
    EXPECT_EQ(csv["rows"][0][1], "Speed rpm");
    // A set drops repeats, so a size of 600 proves that no recipe was exported twice in place of
    // another.
    std::set<std::string> batches;
    for (std::size_t i = 1; i < csv["rows"].size(); ++i) batches.insert(csv["rows"][i][0].get<std::string>());
    EXPECT_EQ(batches.size(), 600u);
    EXPECT_TRUE(batches.count("B0"));
    EXPECT_TRUE(csv["crlf"].get<bool>());
    EXPECT_FALSE(csv["bom"].get<bool>());
}

TEST_F(RecipeEditor, ExportKeepsAnyCsvSuffixAndCancelWritesNothing) {
    save("B1", 1);
    auto e = make();
    e->_export_csv();  // cancelled
    EXPECT_TRUE(script.seen.empty());
    // The suffix is compared without regard to case: "OUT.CSV" is kept and does not become
    // "OUT.CSV.csv".
    const std::string upper = (dir.path() / "OUT.CSV").string();
    save_answer = to_qstring(upper);
    e->_cb_kb->setChecked(true);
    e->_export_csv();
    EXPECT_EQ(save_calls.back().back(), "kb");
    EXPECT_TRUE(std::filesystem::exists(upper));
    EXPECT_FALSE(std::filesystem::exists(upper + ".csv"));

    // A folder that does not exist: the failure leaves the slot for the studio's error handler.
    save_answer = to_qstring((dir.path() / "missing" / "x.csv").string());
    EXPECT_ANY_THROW(e->_export_csv());
    EXPECT_EQ(e->_table->rowCount(), 1);
}

TEST_F(RecipeEditor, LookupTrimsTheKeyShowsOneRowOrReportsAMiss) {
    save("B1", 1);
    save("B2", 2);
    auto e = make();
    // Spaces trim to no key at all, which means showing every row, not a search that fails.
    e->_e_lookup->setText(QStringLiteral("   "));
    e->_do_lookup();
    EXPECT_EQ(e->_table->rowCount(), 2);
    EXPECT_TRUE(script.seen.empty());

    e->_e_lookup->setText(QStringLiteral(" B1 "));
    e->_do_lookup();
    ASSERT_EQ(e->_table->rowCount(), 1);
    EXPECT_EQ(e->_table->item(0, 1)->text(), QStringLiteral("1"));

    // A miss empties the table but keeps its three columns, so rows of an earlier lookup do not
    // remain beside the "Not Found" box.
    e->_e_lookup->setText(QStringLiteral("Z9"));
    e->_do_lookup();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Not Found");
    EXPECT_EQ(script.seen[0].text, "No recipe found for Batch = \"Z9\".");
    EXPECT_EQ(e->_table->rowCount(), 0);
    EXPECT_EQ(e->_table->columnCount(), 3);

    // Without a unique tag there is no column to search. The lookup box is then not created and
    // its pointer stays null, which code using it has to allow for.
    Json no_key = mix_profile();
    no_key["unique_tag"] = "";
    EXPECT_EQ(make(false, no_key)->_e_lookup, nullptr);
}

TEST_F(RecipeEditor, CellWritesStoreTheTextAndAUniqueClashReloads) {
    save("B1", 1);
    save("B2", 2);
    auto e = make();
    // Setting an item's text raises the same change signal as a finished edit, and the dialog
    // stores on it at once. Table row 1 is B1, the older recipe, hence `stored()[0]` below.
    e->_table->item(1, 1)->setText(QStringLiteral(" 7 "));
    EXPECT_EQ(stored()[0]["Speed"], " 7 ");  // untrimmed, as shown
    e->_table->item(1, 2)->setText(QString());
    EXPECT_EQ(stored()[0]["Flour"], "");  // the empty text, not null

    // Renames B2 to the key B1 already holds. The write is refused and the table reloaded; without
    // the reload the cell would go on showing a key that is not in the database.
    e->_table->item(0, 0)->setText(QStringLiteral("B1"));
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Cannot Save");
    EXPECT_EQ(script.seen[0].text, "\"B1\" is already used by another recipe in the Unique column.");
    EXPECT_EQ(e->_table->item(0, 0)->text(), QStringLiteral("B2"));  // reloaded
    EXPECT_EQ(stored()[1]["Batch"], "B2");
}

// A cell is stored only when its tag can take it, as a load would check it: one that cannot is
// refused with a box naming the cell, and the stored value is shown again.
TEST_F(RecipeEditor, ACellItsTagCannotTakeIsNotStored) {
    save("B1", "1", "0");
    struct Case {
        int column;  // 1: Speed, 2: Flour
        std::string type, text, box;  // box "" when stored
    };
    // The cases run in order on one row, each starting from what the last one left: Speed stays
    // "1" through its three refusals, becomes "120" and ends empty. 40000 is a whole number above
    // 32767 and gets the range text, while 1.9 is refused as no INT at all instead of being
    // rounded.
    const Case cases[] = {
        {2, "BOOL", "maybe", "\"maybe\" is not a BOOL value for \"Flour\"."},
        {2, "BOOL", "on", ""},
        {1, "INT", "40000", "\"40000\" is outside the INT range -32768..32767 for \"Speed\"."},
        {1, "INT", "1.9", "\"1.9\" is not an INT value for \"Speed\"."},
        {1, "INT", "", "The cell of \"Speed\" cannot be empty: its tag is an INT."},
        {1, "INT", "120", ""},
        {1, "STRING", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " \"" + c.text + "\"");
        auto e = make();
        const std::string column = c.column == 1 ? "Speed" : "Flour";
        // The tag under test gets the type of the case and the others are STRING, so a refusal can
        // come from the edited column alone.
        e->tag_data_type = [&](const std::string& tag) { return tag == column ? c.type : std::string("STRING"); };
        // Read anew in each round, because accepted cases change the row.
        const Json before = stored()[0][column];
        // The script outlasts the editor of each round, so its record is emptied before boxes are
        // counted.
        script.seen.clear();
        e->_table->item(0, c.column)->setText(QString::fromStdString(c.text));
        if (c.box.empty()) {
            EXPECT_TRUE(script.seen.empty());
            EXPECT_EQ(stored()[0][column], c.text);
            continue;
        }
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(script.seen[0].title, "Cannot Save");
        EXPECT_EQ(script.seen[0].text, c.box);
        EXPECT_EQ(stored()[0][column], before);
        EXPECT_EQ(to_std(e->_table->item(0, c.column)->text()), value_to_text(before));
    }
}

// The refusal of a cell names its tag's type after the article the type's name is read with, for
// every data type the tag list offers: "an INT", "a DINT". A type that takes any text refuses none.
TEST_F(RecipeEditor, ARefusedCellNamesItsTypeWithItsArticleForEveryType) {
    // A null article marks a type that takes any text, the empty one included. A type added to
    // TAG_DATA_TYPES without an entry here stops the test at the first ASSERT, so the two have to
    // grow together.
    static const std::map<std::string_view, const char*> named{
        {"BOOL", "a BOOL"},   {"SINT", "a SINT"},     {"INT", "an INT"},           {"DINT", "a DINT"}, {"REAL", "a REAL"},
        {"LREAL", "an LREAL"}, {"STRING", nullptr},  {"DATE_TIME", "a DATE_TIME"}, {"UDT", nullptr}};
    save("B1", "1", "0");
    for (std::string_view type : TAG_DATA_TYPES) {
        SCOPED_TRACE(std::string(type));
        ASSERT_TRUE(named.count(type)) << "no row for a type the tag list offers";
        const char* article = named.at(type);
        for (const std::string text : {"abc", ""}) {
            auto e = make();
            e->tag_data_type = [&](const std::string& tag) { return tag == "Speed" ? std::string(type) : std::string("STRING"); };
            // From a cell every type takes, so each text is a change of the cell.
            e->_table->item(0, 1)->setText(QStringLiteral("1"));
            // A type that takes any text leaves "abc" or the empty text behind, so this confirms
            // that each round really starts from "1".
            ASSERT_EQ(stored()[0]["Speed"], "1");
            script.seen.clear();
            e->_table->item(0, 1)->setText(QString::fromStdString(text));
            if (!article) {
                EXPECT_TRUE(script.seen.empty()) << text;
                EXPECT_EQ(stored()[0]["Speed"], text);
                continue;
            }
            ASSERT_EQ(script.seen.size(), 1u) << text;
            EXPECT_EQ(script.seen[0].text, text.empty()
                                               ? "The cell of \"Speed\" cannot be empty: its tag is " + std::string(article) + "."
                                               : "\"abc\" is not " + std::string(article) + " value for \"Speed\".");
        }
    }
}

// "+ Add Recipe" stores a recipe that loads as it stands: each cell holds the value its tag starts
// with, one the load takes, for every data type the tag list offers; the key stays empty, so the
// new recipe takes no other recipe's key until the engineer names it.
TEST_F(RecipeEditor, ANewRecipeHoldsCellsItsTagsTakeAndNoKey) {
    for (std::string_view type : TAG_DATA_TYPES) {
        SCOPED_TRACE(std::string(type));
        auto e = make();
        // The key column stays STRING in every round; the type under test goes to Speed and Flour.
        e->tag_data_type = [&](const std::string& tag) { return tag == "Batch" ? std::string("STRING") : std::string(type); };
        // The database lasts through the loop, so the count grows by one for each type. These rows
        // all have a null key, and nulls do not clash in a unique column, so one unnamed recipe
        // does not block the next.
        const std::size_t before = stored().size();
        e->_add_row();
        ASSERT_EQ(stored().size(), before + 1);
        const Json row = stored().back();
        EXPECT_TRUE(row["Batch"].is_null());
        for (const char* column : {"Speed", "Flour"}) {
            EXPECT_EQ(cell_fit_for_tag(type, row[column]), CellFit::Ok) << column << " = " << row[column].dump();
            // The database holds the starting value as text, so the comparison goes through
            // value_text and not the typed value.
            EXPECT_EQ(row[column], recipe_db::value_text(first_tag_value(type))) << column;
        }
        EXPECT_EQ(e->_table->rowCount(), static_cast<int>(before + 1));
        EXPECT_EQ(to_std(e->_table->item(0, 1)->text()), value_to_text(first_tag_value(type)));
    }
}

// A value of its tag's type that the tag's device address cannot hold whole is not stored either:
// the editor asks the address, as the load does.
TEST_F(RecipeEditor, ACellItsTagsAddressCannotHoldIsNotStored) {
    save("B1", "1", "0");
    auto e = make();
    // 100000 is a valid DINT, so the type check lets it pass and the refusal can come from the
    // address alone.
    e->tag_data_type = [](const std::string& tag) { return tag == "Speed" ? std::string("DINT") : std::string("STRING"); };
    std::vector<std::pair<std::string, Json>> asked;
    // Returns the reason for a refusal, or nothing when the address can hold the value. The editor
    // puts the reason in parentheses at the end of its box.
    e->tag_write_refusal = [&](const std::string& tag, const Json& value) -> std::optional<std::string> {
        asked.emplace_back(tag, value);
        if (value == Json("100000")) return std::string("value 100000 does not fit a register (-32768..65535)");
        return std::nullopt;
    };
    e->_table->item(0, 1)->setText(QStringLiteral("100000"));
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Cannot Save");
    EXPECT_EQ(script.seen[0].text,
              "\"100000\" does not fit the address of \"Speed\" (value 100000 does not fit a register (-32768..65535)).");
    EXPECT_EQ(stored()[0]["Speed"], "1");
    EXPECT_EQ(to_std(e->_table->item(0, 1)->text()), "1");
    e->_table->item(0, 1)->setText(QStringLiteral("30000"));
    EXPECT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(stored()[0]["Speed"], "30000");
    // One question for each edit, with the value still as text. Showing the stored "1" again after
    // the refusal asks nothing, so the reload does not go through the checks as if it were an
    // edit.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, Json>>{{"Speed", "100000"}, {"Speed", "30000"}}));
}

// A text typed or pasted into a cell's editor reaches the cell whole: one of the longest a tag takes is
// stored as it is, one byte more is refused with the box, never cut to what the editor would keep.
TEST_F(RecipeEditor, ACellEditorTakesATextWholeAndALongerOneIsRefused) {
    save("B1", "1", "0");
    // The limit counts bytes, not characters: 524288 of these two-byte letters make 1048576 bytes,
    // the most a tag takes, and the added x makes 1048577. A check on the number of characters
    // would let both through.
    const QString longest = QString(static_cast<qsizetype>(MAX_WRITTEN_TEXT_BYTES / 2), QChar(0xE9));  // é, 2 bytes
    for (const QString& text : {longest, longest + QStringLiteral("x")}) {
        SCOPED_TRACE(text.toUtf8().size());
        auto e = make();
        e->tag_data_type = [](const std::string&) { return std::string("STRING"); };
        script.seen.clear();
        e->show();
        e->_table->editItem(e->_table->item(0, 2));
        // The open cell editor is a child of the viewport. A QLineEdit holds 32767 characters
        // unless its maximum is raised, and setText cuts the rest without notice, so the limit has
        // to be raised for the checks to see the whole text.
        auto* edit = e->_table->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        edit->setText(text);
        // Does what Enter or leaving the cell would do: the view moves the editor's text into the
        // item, and that change starts the checks and the store.
        emit e->_table->itemDelegate()->commitData(edit);
        if (text.toUtf8().size() <= static_cast<qsizetype>(MAX_WRITTEN_TEXT_BYTES)) {
            EXPECT_TRUE(script.seen.empty());
            // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of text.
            EXPECT_TRUE(stored()[0]["Flour"] == to_std(text));
            continue;
        }
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(script.seen[0].text, "The text for \"Flour\" is 1048577 bytes long, longer than the 1048576 bytes a "
                                       "tag takes.");
        // The second round opens on the text stored by the first, so a refusal must leave exactly
        // that one in place.
        EXPECT_TRUE(stored()[0]["Flour"] == to_std(longest));
    }
}

// Every line editor a tag's text or a recipe cell is entered in takes more than the longest text a tag takes, so
// the checks behind it see the whole text: the cell editor, the touch keyboard and the plain text entry.
TEST_F(RecipeEditor, EveryEditorOfATagTextTakesMoreThanTheLongestText) {
    save("B1", "1", "0");
    // One byte for each letter, so characters and bytes agree: 1048577, one above the limit.
    const QString text = QString(static_cast<qsizetype>(MAX_WRITTEN_TEXT_BYTES) + 1, QLatin1Char('a'));
    struct Row {
        const char* editor;
        std::function<int()> kept;  // characters the editor keeps of `text`
    };
    const Row rows[] = {
        {"recipe cell",
         [&] {
             auto e = make();
             e->show();
             e->_table->editItem(e->_table->item(0, 0));
             auto* edit = e->_table->viewport()->findChild<QLineEdit*>();
             // -1 cannot equal the text's length, so a missing editor fails the comparison below
             // instead of crashing the test.
             if (!edit) return -1;
             edit->setText(text);
             return static_cast<int>(edit->text().size());
         }},
        {"touch keyboard",
         [&] {
             TextKeyboardDialog k(QStringLiteral("Text"), text);
             return static_cast<int>(k._display->text().size());
         }},
        {"plain text entry",
         [&] {
             int kept = -1;
             // plain_text_dialog blocks until its box closes, so the reading is queued first and
             // runs inside the dialog's own event loop. Capturing `kept` by reference works
             // because this function is still waiting at that point.
             QTimer::singleShot(0, [&] {
                 QWidget* box = QApplication::activeModalWidget();
                 if (!box) return;
                 if (auto* edit = box->findChild<QLineEdit*>()) kept = static_cast<int>(edit->text().size());
                 // Queued, so the box closes after this callback has returned and not in the
                 // middle of it.
                 QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
             });
             TextEntryRequest request;
             request.title = QStringLiteral("Text");
             request.current = text;
             plain_text_dialog(nullptr, request);
             return kept;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.editor);
        EXPECT_EQ(row.kept(), text.size());
    }
}

TEST_F(RecipeEditor, AddInsertsABlankRowFirstAndDeleteAsksOnce) {
    save("B1", 1);
    save("B2", 2);
    save("B3", 3);
    auto e = make();
    e->_add_row();
    ASSERT_EQ(e->_table->rowCount(), 4);
    EXPECT_EQ(column_texts(e->_table, 0).front(), "");

    e->_delete_selected();  // nothing selected: no question
    EXPECT_TRUE(script.seen.empty());
    // The table now reads blank, B3, B2, B1, so rows 1 and 3 are B3 and B1. One selected cell is
    // enough to mark a row, whatever its column, and one question covers both.
    test::select_cells(e->_table, {{1, 0}, {3, 2}});
    script.yes_no = {false};
    e->_delete_selected();
    EXPECT_EQ(stored().size(), 4u);
    // The selection survives the refused question, so the second call acts on the same two rows.
    script.yes_no = {true};
    e->_delete_selected();
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].text, "Delete the selected recipe(s)? This cannot be undone.");
    EXPECT_EQ(column_texts(e->_table, 0), (std::vector<std::string>{"", "B2"}));

    recipe_db::close_database(db);
    e->_add_row();  // database not open: nothing happens, the table stays
    EXPECT_EQ(column_texts(e->_table, 0), (std::vector<std::string>{"", "B2"}));
    EXPECT_EQ(script.seen.size(), 2u);
}

TEST(RecipeCopyName, CountsUpFromCopyWithoutCopy1) {
    struct Case {
        const char* base;
        std::set<std::string> taken;
        const char* expected;
    };
    // The first free name wins: "_Copy", then "_Copy2", "_Copy3" and so on. With just "Mix
    // 7_Copy2" taken, the plain "_Copy" is still free, so the count does not continue from the
    // highest number. An empty base counts as "Recipe".
    for (const Case& c : std::vector<Case>{
             {"Mix 7", {}, "Mix 7_Copy"},
             {"Mix 7", {"Mix 7_Copy", "Mix 7_Copy2"}, "Mix 7_Copy3"},
             {"Mix 7", {"Mix 7_Copy2"}, "Mix 7_Copy"},
             {"", {}, "Recipe_Copy"},
             {"", {"Recipe_Copy"}, "Recipe_Copy2"},
             {"mix", {"Mix_Copy", "mix_Copy "}, "mix_Copy"},  // exact, case-sensitive, untrimmed
         })
        EXPECT_EQ(copy_name(c.base, c.taken), c.expected) << c.base;
}

TEST_F(RecipeEditor, DuplicateCopiesTheShownRowUnderAGeneratedKey) {
    save("Mix 7", 5);
    save("Mix 7_Copy", 6);
    save("Mix 7_Copy2", 7);
    auto e = make();
    e->_duplicate_selected();
    EXPECT_EQ(script.seen.back().text, "Select a recipe row first.");
    // Two rows are marked, so there is no single source to copy. Neither this refusal nor the one
    // before writes anything.
    test::select_cells(e->_table, {{0, 0}, {2, 0}});
    e->_duplicate_selected();
    EXPECT_EQ(script.seen.back().text, "Select a single recipe row to duplicate.");
    EXPECT_EQ(stored().size(), 3u);

    // Row 2 is the oldest recipe, "Mix 7" with Speed 5. Its "_Copy" and "_Copy2" both exist, so
    // the key becomes "Mix 7_Copy3", and as the newest row the copy lands on top.
    test::select_cells(e->_table, {{2, 1}});
    e->_duplicate_selected();
    ASSERT_EQ(e->_table->rowCount(), 4);
    EXPECT_EQ(e->_table->item(0, 0)->text(), QStringLiteral("Mix 7_Copy3"));
    EXPECT_EQ(e->_table->item(0, 1)->text(), QStringLiteral("5"));
    EXPECT_EQ(stored()[3]["Flour"], "");  // a null shown empty is copied as the empty text

    // The profile names no key here, but the database is still unique on Batch. With no key column
    // to rename, the copy keeps its source's Batch and clashes. By then the blank row has been
    // inserted, so it must be removed again or each failed try would leave an empty recipe.
    Json no_key = mix_profile();
    no_key["unique_tag"] = "";
    auto plain = make(false, no_key);
    test::select_cells(plain->_table, {{0, 0}});
    plain->_duplicate_selected();
    EXPECT_EQ(script.seen.back().title, "Duplicate Recipe");
    EXPECT_EQ(script.seen.back().text, "Could not duplicate — the generated name is already in use. Try again.");
    EXPECT_EQ(stored().size(), 4u);  // the blank row was removed again

    // With the database closed not even the blank row can be made. This gets a box of its own,
    // whereas the add button stays silent in the same state.
    recipe_db::close_database(db);
    plain->_duplicate_selected();
    EXPECT_EQ(script.seen.back().text, "Could not create a new row.");
}

TEST_F(RecipeEditor, ReadOnlyOffersNoEditingButLooksUpAndExports) {
    save("B1", 1);
    auto e = make(true);
    EXPECT_EQ(e->windowTitle(), QStringLiteral("Recipe Editor — Mix (Read Only)"));
    // The editing widgets are not created in this mode, so code that runs in both modes has to
    // check these pointers for null.
    EXPECT_EQ(e->_cb_kb, nullptr);
    EXPECT_EQ(e->_btn_add, nullptr);
    EXPECT_EQ(e->_btn_delete, nullptr);
    EXPECT_EQ(e->_btn_duplicate, nullptr);
    std::vector<QString> texts;
    // Children are found in the order they were added, so this checks the order of the buttons as
    // well as the absence of those for editing.
    for (auto* b : e->findChildren<QPushButton*>()) texts.push_back(b->text());
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("Find"), QStringLiteral("Show All"), QStringLiteral("Refresh"),
                                           QStringLiteral("Export CSV…"), QStringLiteral("Close")}));
    EXPECT_EQ(e->_table->editTriggers(), QAbstractItemView::NoEditTriggers);
    e->_table->item(0, 1)->setText(QStringLiteral("99"));  // not connected: nothing is written
    EXPECT_EQ(stored()[0]["Speed"], "1");
    save_answer = to_qstring((dir.path() / "ro.csv").string());
    e->_export_csv();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "ro.csv"));
}

TEST_F(RecipeEditor, KeyboardModeEditsCellsAndTheLookupBoxThroughTheKeyboard) {
    save("B1", 1);
    auto e = make();
    e->_on_cell_clicked(0, 1);  // option off: no keyboard
    EXPECT_TRUE(keyboard_calls.empty());
    e->_cb_kb->setChecked(true);
    // The table's own editing is switched off in keyboard mode, or a double click would open the
    // inline editor as well as the keyboard.
    EXPECT_EQ(e->_table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(e->_lbl_hint->text(),
              QStringLiteral("Click a cell to edit it via the on-screen keyboard — changes save immediately."));

    e->_on_cell_clicked(0, 1);  // cancelled
    ASSERT_EQ(keyboard_calls.size(), 1u);
    EXPECT_EQ(keyboard_calls[0], std::make_pair(QStringLiteral("Speed rpm"), QStringLiteral("1")));
    EXPECT_EQ(stored()[0]["Speed"], "1");
    // The accepted text takes the same way as a typed one: it changes the cell, and the change is
    // stored.
    keyboard_answers = {QStringLiteral("42")};
    e->_on_cell_clicked(0, 1);
    EXPECT_EQ(stored()[0]["Speed"], "42");

    // Handed straight to the event filter. True means the press is consumed and does not reach the
    // line edit; with the option off, the same press gives false and goes through.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    keyboard_answers = {QStringLiteral("Z1")};
    EXPECT_TRUE(e->eventFilter(e->_e_lookup, &press));
    EXPECT_EQ(keyboard_calls.back().first, QStringLiteral("Look up Recipe"));
    EXPECT_EQ(e->_e_lookup->text(), QStringLiteral("Z1"));
    // B1 is the sole recipe, so a lookup of Z1 would have raised the "Not Found" box. The keyboard
    // just fills the field, and searching stays a separate step.
    EXPECT_TRUE(script.seen.empty());  // no lookup ran

    e->_cb_kb->setChecked(false);
    EXPECT_FALSE(e->eventFilter(e->_e_lookup, &press));
    EXPECT_EQ(e->_lbl_hint->text(), QStringLiteral("Double-click a cell to edit it — changes save immediately."));
}

TEST_F(RecipeEditor, AnEditorWhoseProfileIsDeletedInTheManagerClosesWithoutWriting) {
    save("B1", 1);
    // The editor's lookup and the manager share this one array, so it is declared before both. The
    // editor finds its profile in it again by id, since the manager may move or erase the entry
    // passed to the constructor.
    Json recipes = Json::array({Json{{"recipe_id", 5}, {"name", "Other"}}, mix_profile()});
    RecipeEditorDialog editor(recipes[1], db, false, nullptr, profile_lookup_in(recipes));
    attach(editor);
    std::vector<QString> status;
    editor.status_message = [&](const QString& s) { status.push_back(s); };
    editor.show();

    RecipeManagerDialog manager(recipes);
    manager.prompts = script.prompts();
    manager._add();  // the list grows: an entry's address may move, the id stays
    editor._table->item(0, 1)->setText(QStringLiteral("8"));
    EXPECT_EQ(stored()[0]["Speed"], "8");

    // Row 1 is the editor's own profile, id 1. One of the three entries goes, and two remain.
    test::select_cells(manager._table, {{1, 0}});
    script.yes_no = {true};
    manager._delete();
    ASSERT_EQ(recipes.size(), 2u);
    // The lookup no longer finds id 1, so this edit is dropped: the stored "8" stays, the editor
    // hides itself and one status message goes out.
    editor._table->item(0, 1)->setText(QStringLiteral("9"));
    EXPECT_EQ(stored()[0]["Speed"], "8");
    EXPECT_FALSE(editor.isVisible());
    ASSERT_EQ(status.size(), 1u);
    // The editor is closed but the object still exists, so late calls can reach it. Neither a
    // refresh nor an added row may touch the database, which keeps its one recipe.
    editor.refresh();
    editor._add_row();
    EXPECT_EQ(stored().size(), 1u);
}

}  // namespace
}  // namespace velquor
