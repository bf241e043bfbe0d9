// Tag completion in cells and text, the raw ST text editor's popup keys and "Create New Tag"
// menu, and the full-size raw ST dialog.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextBlock>
#include <memory>

#include "hmi/logic_ui/instruction_palette.h"
#include "hmi/sequence/sequence_editors.h"

namespace velquor {
namespace {

const Json TAGS = Json::parse(R"([
  {"name": "Inputs.Sensor_1", "description": "Photo eye"},
  {"name": "ABSENT"},
  {"name": "Motor_1", "description": ""},
  {"name": "Motor.Speed"},
  {"name": "Value_6"},
  {"description": "no name"},
  {"name": ""}])");

QStringList names_of(QAbstractItemModel* m) {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 0).data().toString();
    return out;
}

TEST(SequenceTagCompletion, WordBeforeTheCursor) {
    struct Case {
        QString text;
        QString word;
    };
    const std::vector<Case> cases{
        {"Inp_5 := Value_6", "Value_6"}, {"Inputs.Sensor_1", "Inputs.Sensor_1"}, {"Inputs.", "Inputs."},
        {"12ab", "ab"},                  {".x", "x"},                            {"Arr[Idx", "Idx"},
        {"Motor.Spe", "Motor.Spe"},     {"a := b;", ""},                        {"f(x) ", ""},
        {"Ström", "m"},                  {QString::fromUtf8("\U0001D4B3ab"), "ab"},
    };
    for (const Case& c : cases) {
        const auto [start, end] = ident_word_bounds(c.text, static_cast<int>(c.text.size()));
        EXPECT_EQ(end, c.text.size()) << c.text.toStdString();
        EXPECT_EQ(c.text.mid(start, end - start), c.word) << c.text.toStdString();
    }
    // Text after the cursor is never part of the word.
    EXPECT_EQ(ident_word_bounds("Motor_1", 2), std::make_pair(0, 2));
}

TEST(SequenceTagCompletion, ModelListsNamedEntriesWithTooltips) {
    Json tags = TAGS;
    tags.push_back({{"name", "ABSENT"}});
    std::unique_ptr<QStandardItemModel> m(tag_completer_model(tags));
    EXPECT_EQ(names_of(m.get()),
              (QStringList{"Inputs.Sensor_1", "ABSENT", "Motor_1", "Motor.Speed", "Value_6", "ABSENT"}));
    EXPECT_EQ(m->item(0)->toolTip(), "Photo eye");
    EXPECT_EQ(m->item(1)->toolTip(), "ABSENT");
    EXPECT_EQ(m->item(2)->toolTip(), "Motor_1");
}

TEST(SequenceTagCompletion, InlineEditorCompletesOnlyTheWord) {
    InlineTagLineEdit e(TAGS);
    e.show();
    QApplication::setActiveWindow(&e);
    QTest::keyClicks(&e, "x := s");
    EXPECT_FALSE(e.completer_()->popup()->isVisible());
    QTest::keyClicks(&e, "en");
    ASSERT_TRUE(e.completer_()->popup()->isVisible());
    EXPECT_EQ(e.completer_()->completionCount(), 2);  // Inputs.Sensor_1 and ABSENT
    QTest::keyClicks(&e, "qq");
    EXPECT_FALSE(e.completer_()->popup()->isVisible());

    e.setText("Inp_5 := Val");
    e.setCursorPosition(12);
    e._insert_completion("Value_6");
    EXPECT_EQ(e.text(), "Inp_5 := Value_6");
    EXPECT_EQ(e.cursorPosition(), 16);
    e.setText("Motor_1 + Motor_2");
    e.setCursorPosition(2);
    e._insert_completion("Motor_1");
    EXPECT_EQ(e.text(), "Motor_1tor_1 + Motor_2");
    EXPECT_EQ(e.cursorPosition(), 7);
}

TEST(SequenceTagCompletion, CellEditorsShareTheModelOfTheCurrentTags) {
    Json tags = TAGS;
    const SeqTagSource source = [&tags]() -> const Json& { return tags; };
    auto cache = std::make_shared<TagModelCache>();
    TagCompleterDelegate whole(source, true, nullptr, cache);
    TagCompleterDelegate word(source, false, nullptr, cache);
    QWidget host;
    const QStyleOptionViewItem option;
    std::unique_ptr<QWidget> a(whole.createEditor(&host, option, {}));
    std::unique_ptr<QWidget> b(word.createEditor(&host, option, {}));
    auto* line = qobject_cast<QLineEdit*>(a.get());
    ASSERT_TRUE(line && line->completer());
    EXPECT_EQ(line->completer()->filterMode(), Qt::MatchContains);
    EXPECT_EQ(line->completer()->caseSensitivity(), Qt::CaseInsensitive);
    auto* inline_edit = qobject_cast<InlineTagLineEdit*>(b.get());
    ASSERT_TRUE(inline_edit);
    EXPECT_EQ(line->completer()->model(), inline_edit->completer_()->model());
    // Whole-cell: typing "tor" offers Motor_1 and Motor.Speed.
    line->completer()->setCompletionPrefix("tor");
    EXPECT_EQ(line->completer()->completionCount(), 2);

    // A tag added meanwhile is offered by the next editor.
    tags.push_back({{"name", "New_Tag"}, {"description", "fresh"}});
    std::unique_ptr<QWidget> c(word.createEditor(&host, option, {}));
    EXPECT_TRUE(names_of(qobject_cast<InlineTagLineEdit*>(c.get())->completer_()->model()).contains("New_Tag"));

    // No named entry: the ordinary editor, without completion.
    tags = Json::parse(R"([{"description": "x"}, {"name": ""}])");
    std::unique_ptr<QWidget> d(word.createEditor(&host, option, {}));
    EXPECT_EQ(qobject_cast<InlineTagLineEdit*>(d.get()), nullptr);
    auto* plain = qobject_cast<QLineEdit*>(d.get());
    EXPECT_TRUE(!plain || !plain->completer());
}

std::unique_ptr<RawStTextEdit> make_raw(const QString& text, const Json& tags, bool with_add = true) {
    TagBrowserDialog::AddTags add;
    if (with_add) add = [](const Json& entries) { return Json::array({entries[0]["name"]}); };
    auto e = std::make_unique<RawStTextEdit>(text, tags, add);
    e->resize(500, 300);
    e->show();
    QApplication::setActiveWindow(e.get());
    return e;
}

TEST(RawStEdit, PopupKeysAndCompletionOnTheCurrentLine) {
    auto e = make_raw("", TAGS);
    QAbstractItemView* popup = e->completer()->popup();
    QTest::keyClicks(e.get(), "Mo");
    ASSERT_TRUE(popup->isVisible());
    // Nothing highlighted: Return closes the popup and inserts nothing; the next one breaks the line.
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(e->toPlainText(), "Mo");
    QTest::keyClick(e.get(), Qt::Key_Return);
    EXPECT_EQ(e->toPlainText(), "Mo\n");
    EXPECT_FALSE(popup->isVisible());

    // On the second line only that line's word up to the cursor is replaced.
    e->setPlainText("x := 1;\nMotor.Spe + y");
    QTextCursor c = e->textCursor();
    c.setPosition(e->document()->findBlockByNumber(1).position() + 9);
    e->setTextCursor(c);
    e->insert_completion("Motor.Speed");
    EXPECT_EQ(e->toPlainText(), "x := 1;\nMotor.Speed + y");
    EXPECT_EQ(e->textCursor().positionInBlock(), 11);

    // Moving with the arrow keys over a word opens the popup; Escape only closes it.
    e->setPlainText("a := Value");
    e->moveCursor(QTextCursor::End);
    QTest::keyClick(e.get(), Qt::Key_Left);
    QTest::keyClick(e.get(), Qt::Key_Left);
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(e->completer()->completionPrefix(), "Val");
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(e->toPlainText(), "a := Value");
}

// The viewport position of character `col` of the first line, just inside it.
QPoint point_at(RawStTextEdit* e, int col) {
    QTextCursor c(e->document());
    c.setPosition(col);
    return e->cursorRect(c).center() + QPoint(1, 0);
}

QString create_entry_of(QMenu* menu) {
    for (QAction* a : menu->actions())
        if (a->text().startsWith("Create New Tag")) return a->text();
    return QString();
}

TEST(RawStEdit, MenuOffersANewTagForTheWholeWordUnderTheClick) {
    auto e = make_raw("IF Inputs.Sensor_1 THEN END_IF; end_if BOOL Motor_1 motor_1", Json::parse(R"([
      {"name": "Motor_1"}])"));
    for (int col : {3, 6, 10, 17}) {
        std::unique_ptr<QMenu> menu(e->build_context_menu(point_at(e.get(), col)));
        EXPECT_EQ(create_entry_of(menu.get()), QString::fromUtf8("Create New Tag \"Inputs.Sensor_1\"…")) << col;
    }
    struct Case {
        int col;
        bool offered;
    };
    // END_IF, end_if, BOOL, a listed name, the same name in other case, a run of blanks.
    for (const Case c : std::vector<Case>{{25, false}, {33, false}, {40, false}, {46, false}, {55, true}}) {
        std::unique_ptr<QMenu> menu(e->build_context_menu(point_at(e.get(), c.col)));
        EXPECT_EQ(!create_entry_of(menu.get()).isEmpty(), c.offered) << c.col;
    }
    auto without = make_raw("Inputs.Sensor_1", Json::array(), false);
    std::unique_ptr<QMenu> menu(without->build_context_menu(point_at(without.get(), 3)));
    EXPECT_TRUE(create_entry_of(menu.get()).isEmpty());
    EXPECT_FALSE(menu->actions().isEmpty());  // the standard entries stay
}

TEST(RawStEdit, CreatedTagIsListedAndCompletedAtOnce) {
    auto e = make_raw("x := Fresh_Tag;", Json::array());
    QString initial;
    std::optional<Json> answer = Json{{"name", "Fresh_Tag"}, {"data_type", "BOOL"}, {"plc_address", ""},
                                      {"description", "made here"}};
    e->prompt_new_tag = [&](QWidget*, const TagBrowserDialog::AddTags& add, const QString& word) {
        EXPECT_TRUE(static_cast<bool>(add));
        initial = word;
        return answer;
    };
    std::unique_ptr<QMenu> menu(e->build_context_menu(point_at(e.get(), 8)));
    for (QAction* a : menu->actions())
        if (a->text().startsWith("Create New Tag")) a->trigger();
    EXPECT_EQ(initial, "Fresh_Tag");
    ASSERT_EQ(e->tags().size(), 1u);
    EXPECT_EQ(e->toPlainText(), "x := Fresh_Tag;");
    std::unique_ptr<QMenu> again(e->build_context_menu(point_at(e.get(), 8)));
    EXPECT_TRUE(create_entry_of(again.get()).isEmpty());

    e->moveCursor(QTextCursor::End);
    QTest::keyClick(e.get(), Qt::Key_Return);
    QTest::keyClicks(e.get(), "Fr");
    ASSERT_TRUE(e->completer()->popup()->isVisible());
    EXPECT_EQ(e->completer()->completionCount(), 1);

    // A cancelled form leaves the list as it was.
    answer.reset();
    e->_create_new_tag("Other");
    EXPECT_EQ(e->tags().size(), 1u);
}

TEST(RawStEdit, DialogHintsTextAndHelp) {
    Json tags = TAGS;
    RawStEditDialog cond("A > B  \n\n", [&tags]() -> const Json& { return tags; }, {}, "condition");
    EXPECT_EQ(cond.windowTitle(), "Edit Raw ST");
    EXPECT_TRUE(cond._hint->text().startsWith("ST boolean expression"));
    EXPECT_EQ(cond.text(), "A > B  \n\n");
    EXPECT_EQ(cond._editor->completer()->model()->rowCount(), 5);
    EXPECT_EQ(cond._palette->width(), 260);

    RawStEditDialog stmt("", {}, {}, "anything");
    EXPECT_EQ(stmt._hint->text(), "ST statement(s) for this row:");
    EXPECT_EQ(stmt._editor->completer()->model()->rowCount(), 0);
    QPushButton* help = nullptr;
    for (QPushButton* b : stmt.findChildren<QPushButton*>())
        if (b->text() == "Help") help = b;
    ASSERT_TRUE(help);
    help->click();
    QPointer<StHelpDialog> first = stmt._help;
    help->click();
    EXPECT_TRUE(first);
    EXPECT_EQ(stmt._help, first);
    EXPECT_EQ(stmt.findChildren<StHelpDialog*>().size(), 1);
}

}  // namespace
}  // namespace velquor
