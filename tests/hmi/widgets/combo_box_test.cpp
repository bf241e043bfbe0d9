/*
 * Drives ComboBoxWidget from both sides: tag values enter through receive_tag(), user actions
 * through choose() and the button handlers, and the tests then check the entry shown and the
 * writes gathered by WriteLog. The plain tests cover records, matching by value and by label, Edit
 * mode, row painting and the proposed next value. The ComboRuntimeItems fixture adds a window, a
 * scripted keyboard and a temporary folder, and follows a run-time item from its two questions
 * into the list, the tag and the item store. Keyboard provider and item store are set through
 * global functions, so the fixture resets both after each test.
 */
#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QInputDialog>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "session/data/combo_items_db.h"
#include "hmi/widgets/combo_box.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "hmi/widgets/touch_input_seam.h"
#include "input_widget_test_support.h"
#include "support/modal_boxes.h"
#include "core/sqlite_db.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

using Host = Hosted<ComboBoxWidget>;

// Qt emits activated() only for a choice made by the user, so setCurrentIndex() alone would not
// look like one. The index is set first because the handler may read it from the combo.
void choose(ComboBoxWidget* w, int index) {
    w->_combo->setCurrentIndex(index);
    emit w->_combo->activated(index);
}

QString current(const ComboBoxWidget* w) { return w->_combo->currentText(); }

Json items(std::initializer_list<std::pair<const char*, const char*>> list) {
    Json out = Json::array();
    for (const auto& [label, value] : list) out.push_back(Json{{"label", label}, {"value", value}});
    return out;
}

TEST(ComboBox, NewWidgetAndRecords) {
    ComboBoxWidget w;
    EXPECT_EQ(w.size(), QSize(180, 60));
    EXPECT_EQ(w.font_size(), 9);
    EXPECT_EQ(w._lbl_name->text(), "Combo Box");
    ASSERT_EQ(w._combo->count(), 4);
    EXPECT_EQ(current(&w), "List Item 1");
    EXPECT_FALSE(w._btn_clear->isHidden());
    EXPECT_TRUE(w._btn_add->isHidden());
    EXPECT_TRUE(w._btn_remove->isHidden());

    w.text_tag_name = "Name";
    w.runtime_add_enabled = true;
    w.items = items({{"A", "1"}}).get<std::vector<Json>>();
    const Json d = w.to_dict();
    ComboBoxWidget c;
    c.from_dict(d);
    EXPECT_EQ(c.to_dict(), d);
    // Only the text tag was set; the empty main tag name is left out of the set.
    EXPECT_EQ(c.all_tags(), (std::set<std::string>{"Name"}));

    // An empty item list in the record is respected and gives an empty combo, while a record
    // without the key gets the four default items. With nothing selected there is nothing to
    // clear, so the clear button is hidden.
    ComboBoxWidget bare;
    bare.from_dict(Json{{"type", "ComboBoxWidget"}, {"items", Json::array()}});
    EXPECT_EQ(bare._lbl_name->text(), "Widget");
    EXPECT_EQ(bare._combo->count(), 0);
    EXPECT_TRUE(bare._btn_clear->isHidden());
    bare.from_dict(Json{{"type", "ComboBoxWidget"}});
    EXPECT_EQ(bare._combo->count(), 4);
    // Loading is strict about types: an item must be an object, and the number 1 does not pass for
    // true.
    EXPECT_THROW(bare.from_dict(Json{{"items", Json::array({"A"})}}), WidgetRecordError);
    EXPECT_THROW(bare.from_dict(Json{{"runtime_add_enabled", 1}}), WidgetRecordError);
}

TEST(ComboBox, ChoosingWritesTheValueThenTheLabel) {
    Host h;
    h.w->tag_name = "Recipe";
    h.w->text_tag_name = "RecipeName";
    WriteLog<ComboBoxWidget> log(h.w);
    choose(h.w, 1);
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Recipe", "1"}, {"RecipeName", "List Item 2"}}));
    // Choosing the same entry again repeats the value write but not the label write, as the label
    // has not changed: 2 + 1 = 3 writes.
    choose(h.w, 1);
    EXPECT_EQ(log.writes.size(), 3u);
    EXPECT_EQ(log.writes.back(), (Write{"Recipe", "1"}));
}

TEST(ComboBox, EchoOfTheCoercedValueIsHarmless) {
    {
        // An INT tag echoes 2: the same item stays, and the text tag is written once.
        Host h;
        h.w->tag_name = "Recipe";
        h.w->text_tag_name = "Name";
        // The map gives each tag a type, and the expected writes hold the converted values: the
        // item's text "2" shows up as the number 2 for an INT tag.
        WriteLog<ComboBoxWidget> log(h.w, {{"Recipe", "INT"}, {"Name", "STRING"}});
        choose(h.w, 2);
        EXPECT_EQ(log.writes, (std::vector<Write>{{"Recipe", 2}, {"Name", "List Item 3"}}));
        EXPECT_EQ(current(h.w), "List Item 3");
    }
    {
        // A REAL tag echoes 2.0, whose text matches no item but whose number does: it stays.
        Host h;
        h.w->tag_name = "Recipe";
        WriteLog<ComboBoxWidget> log(h.w, {{"Recipe", "REAL"}});
        choose(h.w, 2);
        EXPECT_EQ(log.writes, (std::vector<Write>{{"Recipe", 2.0}}));
        EXPECT_EQ(current(h.w), "List Item 3");
    }
}

// A value that matches no entry shows none, not the first entry; the next matching value selects
// its entry again, also after the list is built anew in Run mode.
TEST(ComboBox, AValueMatchingNoEntryShowsNone) {
    Host h;
    h.w->tag_name = "Recipe";
    WriteLog<ComboBoxWidget> log(h.w);
    h.w->receive_tag("Recipe", 1);
    EXPECT_EQ(current(h.w), "List Item 2");
    // Near misses are included: -1 is a value here and not Qt's index for no selection, and 1.5
    // must not be cut down to the item with value 1.
    for (const Json& unknown : {Json(7), Json("S7"), Json(-1), Json(1.5)}) {
        SCOPED_TRACE(unknown.dump());
        h.w->receive_tag("Recipe", unknown);
        EXPECT_EQ(h.w->_combo->currentIndex(), -1);
        EXPECT_TRUE(h.w->_combo->currentText().isEmpty());
        EXPECT_TRUE(h.w->_btn_clear->isHidden());
    }
    h.w->refresh_labels();  // a rebuild keeps showing none
    EXPECT_EQ(h.w->_combo->currentIndex(), -1);
    h.w->receive_tag("Recipe", 3);
    EXPECT_EQ(current(h.w), "List Item 4");
    // Goes through an unknown value first, then checks that 0 is treated as a real value and
    // selects the first item.
    h.w->receive_tag("Recipe", 9);
    h.w->receive_tag("Recipe", 0);
    EXPECT_EQ(current(h.w), "List Item 1");
    EXPECT_TRUE(log.writes.empty()) << "showing a value writes nothing";
}

TEST(ComboBox, MainTagSelectsByTextFormAndFiltersRepeats) {
    Host h;
    h.w->tag_name = "Recipe";
    WriteLog<ComboBoxWidget> log(h.w);
    h.w->receive_tag("Recipe", 2);
    EXPECT_EQ(current(h.w), "List Item 3");
    h.w->_on_clear_clicked();
    EXPECT_EQ(h.w->_combo->currentIndex(), -1);
    EXPECT_TRUE(h.w->_btn_clear->isHidden());
    h.w->receive_tag("Recipe", 2);  // a repeat does not bring the item back
    EXPECT_EQ(h.w->_combo->currentIndex(), -1);
    // The repeat filter tells 2.0 from 2, so this value gets through and is then matched by
    // number. For the same reason the plain 2 that follows is new again.
    h.w->receive_tag("Recipe", 2.0);  // no item has the text 2.0, but the item of that number
    EXPECT_EQ(current(h.w), "List Item 3");
    h.w->receive_tag("Recipe", 2);
    EXPECT_EQ(current(h.w), "List Item 3");
    EXPECT_TRUE(log.writes.empty());
    // A mode switch forgets the last value and rebuilds onto the remembered entry.
    h.w->set_edit_mode(true);
    h.w->set_edit_mode(false);
    // After a clear there is no entry to return to, so the next mode switch lands on the first
    // item. The 2 seen before the switch then counts as new and selects its item again.
    h.w->_on_clear_clicked();
    h.w->set_edit_mode(true);
    h.w->set_edit_mode(false);
    EXPECT_EQ(current(h.w), "List Item 1");
    h.w->receive_tag("Recipe", 2);
    EXPECT_EQ(current(h.w), "List Item 3");
}

TEST(ComboBox, TextTagSelectsByLabelTrimmedAndWritesTheValue) {
    Host h;
    h.w->tag_name = "Recipe";
    h.w->text_tag_name = "Name";
    WriteLog<ComboBoxWidget> log(h.w, {{"Recipe", "INT"}});
    // The trailing blanks are ignored for the match. The label selects the item at index 3, and
    // its value goes to the main tag.
    h.w->receive_tag("Name", "List Item 4   ");
    EXPECT_EQ(current(h.w), "List Item 4");
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Recipe", 3}}));
    // An unknown label leaves the selection alone and writes nothing, unlike an unknown value in
    // the main tag, which empties the selection.
    h.w->receive_tag("Name", "Unknown");
    h.w->receive_tag("Name", "Unknown");
    EXPECT_EQ(current(h.w), "List Item 4");
    EXPECT_EQ(log.writes.size(), 1u);
    // No value counts as the empty text.
    h.w->receive_tag("Name", Json());
    EXPECT_EQ(h.w->_text_tag_value, std::optional<std::string>(""));
}

TEST(ComboBox, OneTagForBothRunsTheLabelStepThenTheValueStep) {
    Host h;
    // Labels and values are crossed so that the two steps pick different items: for "20" the label
    // step finds the second item and the value step the first. The entry shown at the end
    // therefore tells which step ran last.
    h.w->items = items({{"10", "20"}, {"20", "10"}}).get<std::vector<Json>>();
    h.w->refresh_labels();
    h.w->tag_name = "T";
    h.w->text_tag_name = "T";
    WriteLog<ComboBoxWidget> log(h.w);
    h.w->receive_tag("T", "20");
    // The label step picks "20" (value "10") and writes 10; the value step then picks value "20".
    EXPECT_EQ(log.writes.front(), (Write{"T", "10"}));
    EXPECT_EQ(current(h.w), "10");
}

TEST(ComboBox, DuplicateValuesSelectTheFirst) {
    Host h;
    h.w->tag_name = "T";
    h.w->items = items({{"A", "1"}, {"B", "1"}}).get<std::vector<Json>>();
    // Rebuilds the combo from the new items before a value is matched against them. With equal
    // values, list order decides.
    h.w->refresh_labels();
    h.w->receive_tag("T", "1");
    EXPECT_EQ(current(h.w), "A");
}

TEST(ComboBox, EditModeHandsPressesToTheDesigner) {
    Host h(/*edit=*/true);
    h.w->tag_name = "T";
    h.w->runtime_add_enabled = true;
    h.w->refresh_labels();
    WriteLog<ComboBoxWidget> log(h.w);
    // Each child lies over the widget and would otherwise keep the press to itself. A new spy for
    // each child makes the expected count exactly one.
    for (QWidget* child : std::vector<QWidget*>{h.w->_combo, h.w->_box, h.w->_btn_arrow, h.w->_btn_add}) {
        QSignalSpy selected(h.w, &HMIWidget::selected_changed);
        QTest::mouseClick(child, Qt::LeftButton, {}, QPoint(3, 3));
        EXPECT_EQ(selected.count(), 1);
    }
    EXPECT_FALSE(h.w->_combo->view()->isVisible());
    EXPECT_FALSE(h.w->_btn_add->isHidden());
    EXPECT_TRUE(h.w->_btn_remove->isEnabled());
    // In Edit mode the combo can still change its index, but no tag is written, and the clear
    // handler does nothing, so index 2 stays.
    choose(h.w, 2);
    h.w->_on_clear_clicked();
    EXPECT_TRUE(log.writes.empty());
    EXPECT_EQ(h.w->_combo->currentIndex(), 2);
}

TEST(ComboBox, RowPainterMarksTheSelectedRow) {
    ComboItemDelegate delegate;
    ComboBoxWidget w;
    QStyleOptionViewItem opt;
    opt.rect = QRect(0, 0, 100, 30);
    opt.state = QStyle::State_Selected;
    QImage img(100, 30, QImage::Format_ARGB32);
    img.fill(Qt::black);
    {
        // The painter sits in its own block so that it has finished before the pixels are read and
        // before the next painter opens on the same image.
        QPainter p(&img);
        delegate.paint(&p, opt, w._combo->model()->index(0, 0));
    }
    // x = 1 samples the accent strip at the left edge, x = 90 the row's background to the right of
    // the text.
    EXPECT_EQ(QColor(img.pixel(1, 15)).name(), "#d6249f");
    EXPECT_EQ(QColor(img.pixel(90, 2)).name(), "#4a55c9");
    opt.state = QStyle::State_MouseOver;
    {
        QPainter p(&img);
        delegate.paint(&p, opt, w._combo->model()->index(0, 0));
    }
    // The image is not wiped between the two paints, so this also shows that a hovered row covers
    // the strip left by the selected one.
    EXPECT_EQ(QColor(img.pixel(1, 15)).name(), "#eef1fb");
    EXPECT_GE(delegate.sizeHint(opt, w._combo->model()->index(0, 0)).height(), 30);
}

TEST(ComboBox, NextDefaultValue) {
    ComboBoxWidget w;
    struct Case {
        std::vector<const char*> values;
        const char* proposal;
    };
    // When all values are whole numbers the proposal is the highest plus one, with blanks around
    // them ignored: {-5, -2} gives -1. Otherwise it is the number of items, so {0, 1, A} gives 3
    // and not 2. The largest 64-bit value cannot be raised by one and also falls back to the
    // count, here 1.
    for (const Case& c : std::vector<Case>{{{"0", "1", "2", "3"}, "4"}, {{}, "0"},         {{"-5", "-2"}, "-1"},
                                           {{" 7 "}, "8"},               {{"0", "1", "A"}, "3"}, {{"2", ""}, "2"},
                                           {{"9223372036854775807"}, "1"}}) {
        w.items.clear();
        for (const char* v : c.values) w.items.push_back(Json{{"label", "x"}, {"value", v}});
        EXPECT_EQ(w._next_default_value(), c.proposal);
    }
}

// Answers the next modal message box with the given button and remembers its text.
struct AnswerBoxes {
    // A modal box blocks the code that opens it, so the answer has to come from a timer, which
    // keeps firing inside the box's own event loop. Create this object before the call that opens
    // the box.
    explicit AnswerBoxes(QMessageBox::StandardButton answer) {
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            seen.push_back(box->windowTitle() + "|" + box->text());
            if (QAbstractButton* b = box->button(answer)) b->click();
        });
        timer.start(10);
    }
    QTimer timer;
    QStringList seen;
};

// Answers the keyboard's questions from a script and records them as "title|current|initial".
struct Answer {
    QString text;
    bool accepted;
};
class ScriptedKeyboard : public TouchEntryProvider {
public:
    std::vector<Answer> answers;
    QStringList asked;
    std::optional<double> get_value(QWidget*, const NumericEntryRequest&) override { return std::nullopt; }
    std::optional<QString> get_text(QWidget*, const TextEntryRequest& r) override {
        // The question is noted before any answer is looked up, so cancelled questions are
        // recorded too.
        asked.push_back(r.title + "|" + r.current + "|" + r.initial);
        // An exhausted script acts as a cancel. An answer with accepted set to false is also a
        // cancel, but it is used up.
        if (answers.empty()) return std::nullopt;
        const Answer a = answers.front();
        answers.erase(answers.begin());
        return a.accepted ? std::optional<QString>(a.text) : std::nullopt;
    }
};

class ComboRuntimeItems : public ::testing::Test {
protected:
    // The widget starts in Edit mode, so a test can choose the item store first and then switch to
    // Run mode, which is when stored items are loaded. The statusBar() call creates the bar on
    // which the widget's messages are checked.
    void SetUp() override {
        set_touch_entry_provider(&keyboard);
        window.resize(600, 400);
        canvas = new TestCanvas;
        window.setCentralWidget(canvas);
        window.statusBar();
        w = canvas->add(new ComboBoxWidget, true);
        w->tag_name = "Part";
        w->runtime_add_enabled = true;
        window.show();
    }
    // Runs before the members are destroyed: the provider pointer must not outlive the keyboard,
    // and the store is closed while its folder still exists.
    void TearDown() override {
        set_touch_entry_provider(nullptr);
        combo_items_db::close();
    }

    ScriptedKeyboard keyboard;
    // Short names for the keyboard's own lists; they must be declared after it because they bind
    // to its members.
    std::vector<Answer>& answers = keyboard.answers;
    QStringList& asked = keyboard.asked;
    TempDir dir;
    QMainWindow window;
    // Owned by the window, which takes over its central widget; these pointers must not be deleted
    // here.
    TestCanvas* canvas = nullptr;
    ComboBoxWidget* w = nullptr;
};

TEST_F(ComboRuntimeItems, AddedItemsAreStoredSelectedWrittenAndReloaded) {
    combo_items_db::set_active_db((dir / "p_combo_items.db").string());
    w->set_edit_mode(false);
    EXPECT_FALSE(w->_btn_remove->isEnabled());
    WriteLog<ComboBoxWidget> log(w);
    // Both answers carry blanks that must be trimmed before use. The second question proposes 4,
    // one more than the highest saved value, 3.
    answers = {{"  Gasket 7 ", true}, {" 77 ", true}};
    w->_on_add_clicked();
    EXPECT_EQ(asked, (QStringList{"New Item Text||", "Value for \"Gasket 7\"|4|4"}));
    EXPECT_EQ(current(w), "Gasket 7");
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Part", "77"}}));
    EXPECT_TRUE(w->_btn_remove->isEnabled());
    EXPECT_EQ(combo_items_db::load_items(w->widget_id), (std::vector<Json>{Json{{"label", "Gasket 7"}, {"value", "77"}}}));
    EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());

    // Edit mode shows only the four items saved with the widget. Back in Run mode the fifth
    // returns from the store.
    w->set_edit_mode(true);
    EXPECT_EQ(w->_combo->count(), 4);
    w->set_edit_mode(false);
    ASSERT_EQ(w->_combo->count(), 5);
    EXPECT_EQ(w->_combo->itemText(4), "Gasket 7");

    // Removal asks first; No keeps it, Yes drops it from list and store without writing.
    w->_combo->setCurrentIndex(4);
    {
        // Has to exist before the click handler runs, as that call does not return until the
        // question is answered.
        AnswerBoxes no(QMessageBox::No);
        w->_on_remove_clicked();
        EXPECT_EQ(no.seen, (QStringList{"Remove Item|Remove item \"Gasket 7\"?"}));
    }
    EXPECT_EQ(w->_combo->count(), 5);
    {
        AnswerBoxes yes(QMessageBox::Yes);
        w->_on_remove_clicked();
    }
    EXPECT_EQ(w->_combo->count(), 4);
    // The selection falls back to the first entry, yet the tag keeps its value: the only write is
    // still the one from adding.
    EXPECT_EQ(current(w), "List Item 1");
    EXPECT_TRUE(combo_items_db::load_items(w->widget_id).empty());
    EXPECT_EQ(log.writes.size(), 1u);
}

TEST_F(ComboRuntimeItems, DuplicateCancelledAndSavedItemRemovalAreRefused) {
    w->set_edit_mode(false);
    WriteLog<ComboBoxWidget> log(w);
    {
        ModalBoxes boxes;
        // The value "2" already belongs to the third saved item, so the new item is refused with a
        // message even though its label is free.
        answers = {{"New", true}, {"2", true}};
        w->_on_add_clicked();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, "Add Item");
        EXPECT_EQ(boxes.seen[0].text, "Value \"2\" is already used by another item.");
    }
    // Three ways to end without an item: cancelling the first question, a label of blanks only,
    // and an empty value. None of them changes the list or writes a tag.
    answers = {{"New", false}};
    w->_on_add_clicked();
    answers = {{"   ", true}};
    w->_on_add_clicked();
    answers = {{"New", true}, {"", true}};
    w->_on_add_clicked();
    EXPECT_EQ(w->_combo->count(), 4);
    EXPECT_TRUE(log.writes.empty());
    // A saved item is never removed.
    w->_on_remove_clicked();
    EXPECT_EQ(w->_combo->count(), 4);
    // Nothing happens in Edit mode even when invoked.
    w->set_edit_mode(true);
    // Forgets the earlier questions, so that an empty list proves the handler asked nothing.
    asked.clear();
    w->_on_add_clicked();
    EXPECT_TRUE(asked.isEmpty());
}

// No store is opened in this test, so the item is added, selected and written as usual, but the
// status bar warns that it will not be kept.
TEST_F(ComboRuntimeItems, WithoutAStoreTheItemLastsThisSessionAndSaysSo) {
    w->set_edit_mode(false);
    WriteLog<ComboBoxWidget> log(w);
    answers = {{"Temp", true}, {"T1", true}};
    w->_on_add_clicked();
    EXPECT_EQ(current(w), "Temp");
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Part", "T1"}}));
    EXPECT_EQ(window.statusBar()->currentMessage(),
              "Combo Box item added for this session only -- save the project to keep run-time items");
    // A trip through Edit mode rebuilds the list from the saved items, and with no store to read
    // from the added item is gone: 4 entries, not 5.
    w->set_edit_mode(true);
    w->set_edit_mode(false);
    EXPECT_EQ(w->_combo->count(), 4);
}

TEST_F(ComboRuntimeItems, AStoreThatFailsOnInsertLeavesTheListAlone) {
    const std::filesystem::path path = dir / "p_combo_items.db";
    combo_items_db::set_active_db(path.string());
    {
        // A second connection removes the table behind the open store, so the failure comes only
        // when the new item is inserted. The block closes this connection before the widget goes
        // on.
        SqliteDatabase raw(path);
        raw.exec("DROP TABLE combo_items");
    }
    w->set_edit_mode(false);
    ModalBoxes boxes;
    answers = {{"X", true}, {"X1", true}};
    w->_on_add_clicked();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "Combo Box");
    // The list must grow only after the insert has succeeded; otherwise it would show an item that
    // was never stored.
    EXPECT_EQ(w->_combo->count(), 4);
}

TEST_F(ComboRuntimeItems, WithoutTheKeyboardAPlainDialogAsks) {
    set_touch_entry_provider(nullptr);
    w->set_edit_mode(false);
    WriteLog<ComboBoxWidget> log(w);
    QString asked_title;
    // Armed before the handler is called, because the dialog blocks until it is closed; the timer
    // fires inside the dialog's event loop. Rejecting it counts as a cancel, so no item is added.
    // If no such dialog is open by then, asked_title stays empty and the check on it fails.
    QTimer::singleShot(50, [&] {
        if (auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            asked_title = d->windowTitle();
            d->reject();
        }
    });
    w->_on_add_clicked();
    EXPECT_EQ(asked_title, "New Item Text");
    EXPECT_EQ(w->_combo->count(), 4);
    EXPECT_TRUE(log.writes.empty());
}

}  // namespace
}  // namespace velquor::test
