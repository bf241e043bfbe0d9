// IO Diagnosis's Watch Window: pinning, removing and clearing, the force prompts by data type,
// and the CSV export as python3's csv module reads it.
#include <filesystem>
#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "io_diagnosis_fixture.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Adds stubs for the message box and the save dialog, so an export test can read the boxes that
// would have opened and choose the path itself. TempDir gives each test its own folder to inspect.
struct IoDiagnosisWatch : IoDiagnosisFixture {
    TempDir dir;
    std::vector<std::pair<QString, QString>> boxes;  // title, text
    int file_dialogs = 0;
    QString save_answer;

    // Tests that may export need this instead of plain open, which leaves these two prompts at the
    // dialog's own.
    IODiagnosisDialog& open_watch(const Json& values = Json::object(), const Json& watch = Json::array(),
                                  const Json& tags = io_sample_tags()) {
        open(values, watch, tags);
        dlg->prompts.message = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            boxes.emplace_back(title, text);
        };
        // The expectations run at each save prompt, so every test that gets this far also checks
        // the caption, the filter and the lack of a suggested name.
        dlg->prompts.save_file = [this](QWidget*, const QString& caption, const QString& name, const QString& filter,
                                        QFileDialog::Options) {
            ++file_dialogs;
            EXPECT_EQ(caption, "Export Watch List");
            EXPECT_TRUE(name.isEmpty());
            EXPECT_EQ(filter, "CSV Files (*.csv)");
            return save_answer;
        };
        return *dlg;
    }
    // The names the spy's emissions carried, one list per emission.
    static std::vector<std::vector<std::string>> emitted(const QSignalSpy& spy) {
        // A spy holds one argument list per emission, and the first argument of watch_list_changed
        // is the list of names.
        std::vector<std::vector<std::string>> out;
        for (const auto& args : spy) out.push_back(texts(args[0]));
        return out;
    }
    // Binary mode keeps each \r\n as it was written; the exact comparisons of the CSV depend on
    // that.
    static std::string read_bytes(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(IoDiagnosisWatch, PinningTakesListedTagsOnceAndReportsEachChange) {
    open_watch();
    QSignalSpy changed(dlg.get(), &IODiagnosisWindow::watch_list_changed);
    // Six calls give three emissions: the second Valve is already pinned, and neither the empty
    // name nor Ghost has a record. Each emission carries the whole list so far, so a listener can
    // store it without merging.
    for (const char* name : {"Valve", "Valve", "", "Ghost", "Speed", "Recipe"}) dlg->add_watch(name);
    EXPECT_EQ(watch_names(), (Names{"Valve", "Speed", "Recipe"}));
    EXPECT_EQ(emitted(changed), (std::vector<Names>{{"Valve"}, {"Valve", "Speed"}, {"Valve", "Speed", "Recipe"}}));
    EXPECT_EQ(dlg->_watch_row_by_name.at("Recipe"), 2);
    // The name sits in the cell's user data as well as in its text.
    EXPECT_EQ(watch_cell(2, 0)->data(Qt::UserRole).toString(), "Recipe");
}

TEST_F(IoDiagnosisWatch, RemovingRebuildsTheRowsInPinOrderAndReportsOnce) {
    open_watch(Json::object(), Json::array({"Valve", "Speed", "Recipe", "Level"}));
    QSignalSpy changed(dlg.get(), &IODiagnosisWindow::watch_list_changed);

    dlg->_remove_watch_selected();
    dlg->_remove_watch_rows({});
    EXPECT_EQ(changed.size(), 0) << "nothing selected, nothing removed";

    // Taking out index 1 moves Recipe from 2 to 1 and Level from 3 to 2. The map from name to row
    // has to follow, or a later update would land in the wrong row.
    dlg->_remove_watch_rows({1});
    EXPECT_EQ(watch_names(), (Names{"Valve", "Recipe", "Level"}));
    EXPECT_EQ(dlg->_watch_row_by_name, (std::unordered_map<std::string, int>{{"Valve", 0}, {"Recipe", 1}, {"Level", 2}}));

    // Cells of rows 0 and 2, several in each: those two rows go, in one change.
    auto* sel = dlg->_watch_table->selectionModel();
    // Four selected cells cover only two distinct rows, so the rows have to be made unique first.
    // The indexes also refer to the list before the change: once row 0 is gone only two rows are
    // left, and index 2 would point past the end.
    for (const auto& [r, c] : std::vector<std::pair<int, int>>{{0, 0}, {0, 2}, {2, 1}, {2, 2}})
        sel->select(dlg->_watch_table->model()->index(r, c), QItemSelectionModel::Select);
    dlg->_remove_watch_selected();
    EXPECT_EQ(watch_names(), Names{"Recipe"});
    EXPECT_EQ(dlg->_watch, Names{"Recipe"});
    EXPECT_EQ(emitted(changed), (std::vector<Names>{{"Valve", "Recipe", "Level"}, {"Recipe"}}));

    dlg->_clear_watch();
    dlg->_clear_watch();
    EXPECT_EQ(dlg->_watch_table->rowCount(), 0);
    EXPECT_TRUE(dlg->_watch_row_by_name.empty());
    EXPECT_EQ(emitted(changed).back(), Names{});
    EXPECT_EQ(changed.size(), 3) << "clearing an empty list reports nothing";
}

TEST_F(IoDiagnosisWatch, TheRowMenuForcesRemovesTheRowUnderThePointerAndCrossReferences) {
    open_watch(Json::object(), Json::array({"Valve", "Speed", "Started"}));
    dlg->show();
    // The menu finds its row from a position in the table, so the window is shown first to have it
    // laid out. The position is worked out at each call because rows move when one is removed.
    const auto pos_of = [&](int row) { return dlg->_watch_table->visualItemRect(watch_cell(row, 2)).center(); };
    dlg->datetime_picker = nullptr;
    // The picker is emptied in both places, the dialog and the shared touch_input, to get the
    // disabled entry. touch_input outlives this test, so the saved picker is put back before the
    // first ASSERT, which could return early.
    const TouchInput::DateTimePicker registered = touch_input().datetime_picker;
    touch_input().datetime_picker = nullptr;

    dlg->_watch_context_menu(pos_of(2));
    EXPECT_EQ(offered, (std::vector<std::pair<QString, bool>>{
                           {QString::fromUtf8("Force Value\u2026"), false},  // no date/time picker yet
                           {"Remove from Watch", true},
                           {QString::fromUtf8("Cross Reference 'Started'\u2026"), false}}));
    touch_input().datetime_picker = registered;

    QSignalSpy writes(dlg.get(), &IODiagnosisWindow::write_requested);
    keypad_answer = 12.5;
    choose = QString::fromUtf8("Force Value\u2026");
    // The prompt runs inside the menu call, so the write is already recorded when it returns.
    dlg->_watch_context_menu(pos_of(1));
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0][0].toString(), "Speed");

    dlg->_watch_table->selectRow(0);
    choose = "Remove from Watch";
    dlg->_watch_context_menu(pos_of(1));
    EXPECT_EQ(watch_names(), (Names{"Valve", "Started"})) << "the row under the pointer, not the selection";
}

TEST_F(IoDiagnosisWatch, TheForcePromptSuitsTheDataTypeAndEmitsItsAnswer) {
    // current and decimals are what the keypad request has to carry for the given value. Text that
    // reads as a number is used, so "12" starts the keypad at 12.0, while "abc" and an unknown
    // value start it at 0.0.
    struct Case {
        const char* tag;
        Json value;  // the known value before the prompt
        double current;
        long long decimals;
    };
    const std::vector<Case> cases{
        {"Motor_1", Json(), 0.0, 0}, {"B,1", "12", 12.0, 0},
        {"Small", 3, 3.0, 3},        {"Speed", 2.25, 2.25, 3},    {"Level", "abc", 0.0, 3},
    };
    Json values = Json::object();
    Json watch = Json::array();
    for (const Case& c : cases) {
        // A null value is left out of the map, which makes Motor_1 a tag with no known value
        // instead of a known null.
        if (!c.value.is_null()) values[c.tag] = c.value;
        watch.push_back(c.tag);
    }
    open_watch(values, watch);
    QSignalSpy writes(dlg.get(), &IODiagnosisWindow::write_requested);
    keypad_answer = 1.0;
    for (const Case& c : cases) dlg->_prompt_force_value(c.tag);
    // One request and one write per case, in the same order, let a single index pair them in the
    // loop below. These are ASSERTs because the loop would otherwise read past the end.
    ASSERT_EQ(keypad_asks.size(), cases.size());
    ASSERT_EQ(writes.size(), static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const NumericEntryRequest& r = keypad_asks[i];
        EXPECT_EQ(to_std(r.title), std::string("Force Value \u2014 ") + cases[i].tag);
        EXPECT_EQ(r.current, cases[i].current) << cases[i].tag;
        EXPECT_EQ(r.decimals, cases[i].decimals) << cases[i].tag;
        EXPECT_EQ(r.minimum, -1e9);
        EXPECT_EQ(r.maximum, 1e9);
        EXPECT_EQ(writes[static_cast<int>(i)][0].toString(), cases[i].tag);
        const Json sent = writes[static_cast<int>(i)][1].value<Json>();
        EXPECT_TRUE(sent.is_number_float()) << "a number as the keypad gave it, never true: " << sent.dump();
        EXPECT_EQ(sent, Json(1.0));
    }

    // With the answer null the hook still records the request but returns a cancel, so keypad_asks
    // grows while writes does not.
    keypad_answer.reset();
    dlg->_prompt_force_value("Speed");
    EXPECT_EQ(writes.size(), static_cast<int>(cases.size())) << "a cancelled keypad emits nothing";

    // A pinned name whose record has left the list still gets the keypad, with three decimals.
    dlg->set_tags(Json::array());
    keypad_answer = 7.0;
    dlg->_prompt_force_value("Valve");
    EXPECT_EQ(keypad_asks.back().decimals, 3);
    EXPECT_EQ(writes.back()[1].value<Json>(), Json(7.0));
}

TEST_F(IoDiagnosisWatch, ABoolIsForcedTrueOrFalseAndWrittenAsABool) {
    open_watch(Json{{"Valve", true}}, Json::array({"Valve"}));
    QSignalSpy writes(dlg.get(), &IODiagnosisWindow::write_requested);
    std::vector<std::optional<bool>> shown;
    // The stub captures answer by reference, so changing it between prompts changes the reply:
    // false, then true, then null for a cancel.
    std::optional<bool> answer = false;
    dlg->bool_choice = [&](QWidget*, const QString& title, std::optional<bool> current) {
        EXPECT_EQ(title, QString::fromUtf8("Force Value \u2014 Valve"));
        shown.push_back(current);
        return answer;
    };
    dlg->_prompt_force_value("Valve");
    dlg->update_tag("Valve", 0);  // a driver that reports BOOLs as numbers
    answer = true;
    dlg->_prompt_force_value("Valve");
    // A null value means unknown, not false: the prompt gets nullopt as its current state, the
    // third entry of shown.
    dlg->update_tag("Valve", Json());
    answer.reset();
    dlg->_prompt_force_value("Valve");
    EXPECT_EQ(shown, (std::vector<std::optional<bool>>{true, false, std::nullopt}));
    ASSERT_EQ(writes.size(), 2) << "a cancelled choice emits nothing";
    EXPECT_EQ(writes[0][1].value<Json>(), Json(false));
    EXPECT_EQ(writes[1][1].value<Json>(), Json(true));
    EXPECT_TRUE(keypad_asks.empty()) << "no numeric keypad for a BOOL";

    // The real box: TRUE and FALSE buttons, the opposite of the shown value first.
    dlg->bool_choice = nullptr;
    QString default_button;
    QTimer pick;
    pick.setInterval(10);
    // The real box blocks in an event loop of its own, so only something that runs inside that
    // loop, such as this timer, can answer it. It looks every 10 ms until the box is up, and stops
    // before the click so that no later tick acts again.
    QObject::connect(&pick, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        pick.stop();
        default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "FALSE") b->click();
    });
    pick.start();
    // The last known value was null. Setting it to true makes FALSE the expected default button,
    // the opposite of what is shown.
    dlg->update_tag("Valve", true);
    dlg->_prompt_force_value("Valve");
    EXPECT_EQ(default_button, "FALSE");
    ASSERT_EQ(writes.size(), 3);
    EXPECT_EQ(writes[2][1].value<Json>(), Json(false));
}

TEST_F(IoDiagnosisWatch, TextAndDateTimeTagsAskThroughTheirOwnPrompts) {
    open_watch(Json{{"Recipe", "Bread"}, {"Started", 5000}}, Json::array({"Recipe", "Started"}));
    QSignalSpy writes(dlg.get(), &IODiagnosisWindow::write_requested);
    // keyboard_answer is still null here, so the hook reports a cancel. That is why two asks below
    // go with only one write.
    dlg->_prompt_force_value("Recipe");  // cancelled
    keyboard_answer = "";
    dlg->_prompt_force_value("Recipe");
    ASSERT_EQ(keyboard_asks.size(), 2u);
    EXPECT_EQ(keyboard_asks[0].first, QString::fromUtf8("Force Value \u2014 Recipe"));
    EXPECT_EQ(keyboard_asks[0].second, "Bread");
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0][1].value<Json>(), Json("")) << "an empty text is a value";

    std::vector<std::optional<std::int64_t>> picker_current;
    DateTimeEntryResult answer{std::int64_t{86400000}, true};
    dlg->datetime_picker = [&](QWidget*, const QString& title, std::optional<std::int64_t> current,
                               const std::string& mode, const std::string&, const std::string&,
                               std::optional<std::int64_t> min, std::optional<std::int64_t> max, const QString&) {
        EXPECT_EQ(title, QString::fromUtf8("Force Value \u2014 Started"));
        EXPECT_EQ(mode, "Date & Time");
        // Neither bound is set, so the caller puts no limit on a forced date.
        EXPECT_FALSE(min || max);
        picker_current.push_back(current);
        return answer;
    };
    dlg->_on_watch_double_clicked(1, 0);
    dlg->_on_watch_double_clicked(1, 2);
    EXPECT_TRUE(picker_current.empty()) << "only the Value column opens the prompt";
    dlg->_on_watch_double_clicked(1, 1);
    // The picker's cancel is the false flag. The prompt still opens with 5000, because a force
    // only emits a request and does not change the value the dialog knows.
    answer = {std::nullopt, false};
    dlg->_on_watch_double_clicked(1, 1);
    EXPECT_EQ(picker_current, (std::vector<std::optional<std::int64_t>>{5000, 5000}));
    ASSERT_EQ(writes.size(), 2);
    // The picker's number is passed on unchanged. Index 0 is the Recipe write from above, and the
    // cancelled prompt adds none.
    EXPECT_EQ(writes[1][1].value<Json>(), Json(86400000));
    EXPECT_TRUE(keypad_asks.empty());
}

TEST_F(IoDiagnosisWatch, AForceIsKeyedByTheNameReadBeforeThePrompt) {
    open_watch(Json::object(), Json::array({"Motor_1", "Speed"}));
    QSignalSpy writes(dlg.get(), &IODiagnosisWindow::write_requested);
    // While the keypad is open, values arrive and the first row goes away.
    dlg->keypad = [this](QWidget*, const NumericEntryRequest&) -> std::optional<double> {
        dlg->update_tag("Speed", 4.0);
        dlg->_remove_watch_rows({0});
        return 9.0;
    };
    // Row 0 is Motor_1 at the double click. When the keypad answers, that row is gone and Speed
    // has moved up into row 0, so a name looked up after the prompt would send 9.0 to Speed.
    dlg->_on_watch_double_clicked(0, 1);
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(writes[0][0].toString(), "Motor_1");
    EXPECT_EQ(watch_names(), Names{"Speed"});
    // The 4.0 arrived while Speed was still in row 1. Rebuilding the rows has to carry the value
    // along, or the cell would be blank until the next update.
    EXPECT_EQ(to_std(watch_cell(0, 1)->text()), "4");
}

TEST_F(IoDiagnosisWatch, TheCsvExportIsExactAndReadsBackAsFourRecords) {
    const Json tags = Json::array({{{"name", "A"}, {"data_type", "INT"}},
                                   {{"name", "B,1"}, {"data_type", "REAL"}},
                                   {{"name", "C"}, {"data_type", "INT"}}});
    // C is known but null. It keeps the dash in the table, while the file gets two empty fields
    // for it, since the dash is only for display.
    open_watch(Json{{"C", Json()}}, Json::array(), tags);
    for (const char* n : {"A", "B,1", "C"}) dlg->add_watch(n);
    // Each update stamps its row from the fixture's wall clock, hence 07:05:09 in the file for A
    // and B,1. C gets no update and so no time.
    dlg->update_tag("A", 1);
    dlg->update_tag("B,1", 2.5);
    EXPECT_EQ(to_std(watch_cell(2, 2)->text()), "\u2014");
    save_answer = to_qstring((dir / "watch.csv").string());
    dlg->_export_watch_csv();
    EXPECT_TRUE(boxes.empty());
    // Every record ends in \r\n, the last one too. Only B,1 is quoted, because its comma would
    // otherwise split the name into two fields.
    const std::string expected = "Name,Value,Updated\r\nA,1,07:05:09\r\n\"B,1\",2.5,07:05:09\r\nC,,\r\n";
    EXPECT_EQ(read_bytes(dir / "watch.csv"), expected);

    const std::string script = "import csv,sys\n"
                               "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                               "    rows = list(csv.reader(f))\n"
                               "print(len(rows), rows[2][0], repr(rows[3]))\n";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python opens it.
    std::ofstream(dir / "read.py") << script;
    // The header and three tags make four records. rows[2] is B,1 with its quotes taken off again,
    // and rows[3] still has three fields although two are empty.
    EXPECT_EQ(run_python_script((dir / "read.py").string(), {(dir / "watch.csv").string()}),
              "4 B,1 ['C', '', '']\n");
}

TEST_F(IoDiagnosisWatch, NamesOutsideAsciiAreWrittenAsUtf8WithoutAMark) {
    const std::string name = "Temp\u00e9rature_\u6e29\u5ea6";
    open_watch(Json::object(), Json::array({name}), Json::array({{{"name", name}, {"data_type", "STRING"}}}));
    dlg->update_tag(name, "\"hot\"");
    save_answer = to_qstring((dir / "u.csv").string());
    dlg->_export_watch_csv();
    // A quote inside a field is doubled and the field is then quoted as a whole, so the two quotes
    // around hot become six. The comparison starts at the first byte, so a byte order mark before
    // Name would fail it.
    EXPECT_EQ(read_bytes(dir / "u.csv"), "Name,Value,Updated\r\n" + name + ",\"\"\"hot\"\"\",07:05:09\r\n");
}

TEST_F(IoDiagnosisWatch, AnEmptyListOrACancelWritesNothingAndAFailureWarnsAndLeavesNoFile) {
    open_watch();
    // Emptiness is checked before a path is asked for, so the message appears and file_dialogs
    // stays at 0.
    dlg->_export_watch_csv();
    EXPECT_EQ(boxes, (std::vector<std::pair<QString, QString>>{{"Export CSV", "The Watch Window is empty."}}));
    EXPECT_EQ(file_dialogs, 0);

    dlg->add_watch("Valve");
    // Cleared so that the next check sees only boxes from the cancelled export.
    boxes.clear();
    dlg->_export_watch_csv();  // cancelled
    EXPECT_EQ(file_dialogs, 1);
    EXPECT_TRUE(boxes.empty());
    // A cancel must not create even an empty file, so the folder has to be as bare as at the
    // start.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // A folder in the way of the file: a warning with the reason, and nothing left beside it.
    std::filesystem::create_directory(dir / "taken.csv");
    save_answer = to_qstring((dir / "taken.csv").string());
    dlg->_export_watch_csv();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Export CSV");
    EXPECT_TRUE(boxes[0].second.contains("taken.csv")) << to_std(boxes[0].second);
    // The folder taken.csv itself is the one entry allowed. A partly written file under another
    // name would raise the count to 2.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file stays behind";

    // A missing folder fails before any byte is written.
    save_answer = to_qstring((dir / "missing" / "w.csv").string());
    // boxes was not cleared after the last failure, so a size of 2 means exactly one more warning.
    // The export must not create the missing folder either.
    dlg->_export_watch_csv();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}
