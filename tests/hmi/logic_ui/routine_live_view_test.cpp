// The routine live view on its own: header and title, the bindings read once in code-point
// order, values from the live hook on the view's own timer (and none after it finished), the word
// to tag rule behind its menus, the cross-reference entries and goto_line's single highlight.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hmi/logic_ui/routine_live_view_dialog.h"
#include "hmi/logic_ui/st_highlighter.h"
#include "hmi/qt_text.h"
#include "logic_editor_test_support.h"
#include "hmi/tags/cross_reference_view.h"

namespace velquor::test {
namespace {

std::vector<std::string> texts(const QMenu* menu) {
    std::vector<std::string> out;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator()) out.push_back(to_std(a->text()));
    return out;
}

bool has_entry(const QMenu* menu, const std::string& text) {
    for (const std::string& t : texts(menu))
        if (t == text) return true;
    return false;
}

bool offers_cross_reference(const QMenu* menu) {
    for (const std::string& t : texts(menu))
        if (t.starts_with("Cross Reference")) return true;
    return false;
}

// The viewport point of a character of the source (0-based line and column).
QPoint at_char(QPlainTextEdit* editor, int line, int column) {
    QTextCursor c(editor->document()->findBlockByNumber(line));
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, column);
    return editor->cursorRect(c).center();
}

// A routine record, the live values by tag and a count of the live reads.
struct RoutineLiveView : ::testing::Test {
    Json routine{{"routine_id", 1},
                 {"name", "Fill"},
                 {"is_main", true},
                 {"enabled", false},
                 {"source", "VAR_INPUT Valve : TankValve; Run : BOOL; END_VAR\nIF Run THEN\n  Valve.Open := TRUE;\nEND_IF;\n"},
                 {"var_bindings", {{"Valve", "Tank1_Valve"}, {"Run", "Pump_Run"}}}};
    std::map<std::string, Json> values;
    int reads = 0;
    Json tags = Json::array({{{"name", "Tank1_Valve"}}, {{"name", "Spare_Tag"}}, {{"name", "Pump_Run"}}});
    std::vector<std::pair<std::string, Json>> shown;  // what the cross-reference viewer was asked

    WindowHooks hooks(bool references = true) {
        WindowHooks h;
        h.live_tag_value = [this](const std::string& tag) {
            ++reads;
            const auto it = values.find(tag);
            return it == values.end() ? Json() : it->second;
        };
        h.tag_source = [this] { return tags; };
        if (references) h.find_tag_references = [](const std::string& tag) { return Json::array({{{"location", tag}}}); };
        return h;
    }
    std::unique_ptr<RoutineLiveViewDialog> open(WindowHooks h) {
        return std::make_unique<RoutineLiveViewDialog>([this] { return &routine; }, std::move(h));
    }
    void SetUp() override {
        set_cross_reference_viewer([this](const std::string& tag, const Json& rows, const CrossReferenceJump&, QWidget*) {
            shown.emplace_back(tag, rows);
        });
    }
    void TearDown() override { set_cross_reference_viewer(nullptr); }
};

TEST_F(RoutineLiveView, HeaderTitleAndSourceShowTheRoutineReadOnly) {
    struct Case {
        Json is_main, enabled;
        const char* header;
    };
    const Case cases[] = {
        {true, false, "Fill  [Main, Disabled]"}, {true, true, "Fill  [Main]"},      {false, false, "Fill  [Disabled]"},
        {false, true, "Fill"},                   {Json(), Json(), "Fill"},           {1, 0, "Fill  [Main, Disabled]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        routine.erase("is_main");
        routine.erase("enabled");
        if (!c.is_main.is_null()) routine["is_main"] = c.is_main;
        if (!c.enabled.is_null()) routine["enabled"] = c.enabled;
        auto view = open(hooks());
        EXPECT_EQ(to_std(view->_header->text()), c.header);
    }
    auto view = open(hooks());
    EXPECT_EQ(to_std(view->windowTitle()), "Logic Routine (Live) \u2014 Fill");
    EXPECT_TRUE(view->_editor->isReadOnly());
    EXPECT_EQ(to_std(view->_editor->toPlainText()), routine["source"].get<std::string>());
    EXPECT_EQ(view->_highlighter->document(), view->_editor->document());
    EXPECT_EQ(view->_table->editTriggers(), QAbstractItemView::NoEditTriggers);

    Json bare = Json::object();
    RoutineLiveViewDialog nameless([&bare] { return &bare; }, WindowHooks{});
    EXPECT_EQ(to_std(nameless.windowTitle()), "Logic Routine (Live) \u2014 ");
    EXPECT_EQ(nameless._table->rowCount(), 0);
}

TEST_F(RoutineLiveView, BindingsAreSortedByCodePointAndReadOnce) {
    routine["var_bindings"] = {{"b_Run", "T1"}, {"a_x", "T2"}, {"A_Speed", "T3"}, {"Motor_Run", "T4"}, {"Motor.Speed", "T5"}};
    auto view = open(hooks());
    EXPECT_EQ(column(view->_table, 0), (std::vector<std::string>{"A_Speed", "Motor.Speed", "Motor_Run", "a_x", "b_Run"}));
    EXPECT_EQ(column(view->_table, 1), (std::vector<std::string>{"T3", "T5", "T4", "T2", "T1"}));
    // A binding changed in the routine's editor reaches a view opened afterwards only.
    routine["var_bindings"]["zz"] = "T9";
    QTest::qWait(RoutineLiveViewDialog::REFRESH_MS + 100);
    EXPECT_EQ(view->_table->rowCount(), 5);
    EXPECT_EQ(open(hooks())->_table->rowCount(), 6);
}

TEST_F(RoutineLiveView, OddBindingsShowTheirRowsWithAnEmptyTag) {
    for (const Json& bindings : {Json(), Json::array({1}), Json("x")}) {
        SCOPED_TRACE(bindings.dump());
        routine["var_bindings"] = bindings;
        EXPECT_EQ(open(hooks())->_table->rowCount(), 0);
    }
    routine.erase("var_bindings");
    EXPECT_EQ(open(hooks())->_table->rowCount(), 0);
    routine["var_bindings"] = {{"n", 5}, {"o", {{"t", "x"}}}, {"s", "Tag_S"}};
    auto view = open(hooks());
    EXPECT_EQ(column(view->_table, 1), (std::vector<std::string>{"", "", "Tag_S"}));
    EXPECT_EQ(column(view->_table, 2), (std::vector<std::string>{"None", "None", "None"}));
}

TEST_F(RoutineLiveView, ValuesFollowTheLiveHookOnTheViewsOwnTimer) {
    values = {{"Tank1_Valve", Json{{"Open", true}, {"Pos", 12.5}}}};
    auto view = open(hooks());
    // Filled before it is first shown: one read per row.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(column(view->_table, 0), (std::vector<std::string>{"Run", "Valve"}));
    EXPECT_EQ(column(view->_table, 2), (std::vector<std::string>{"None", "{Open=TRUE, Pos=12.5}"}));
    EXPECT_EQ(view->_timer->interval(), 500);

    values["Pump_Run"] = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->_table->item(0, 2)->text() == "FALSE"; }, 2000));
    EXPECT_GE(reads, 4);

    // Finished: no more reads, even before the owner frees the window.
    view->reject();
    const int at_finish = reads;
    QTest::qWait(RoutineLiveViewDialog::REFRESH_MS * 2 + 100);
    EXPECT_EQ(reads, at_finish);

    // Without the hook the Value column stays empty.
    WindowHooks none = hooks();
    none.live_tag_value = nullptr;
    auto silent = open(none);
    EXPECT_EQ(column(silent->_table, 2), (std::vector<std::string>{"", ""}));
}

TEST_F(RoutineLiveView, WordsResolveToTagsByBindingMemberPathOrExactTagName) {
    routine["var_bindings"]["Valve.Open"] = "V_Open_Direct";
    auto view = open(hooks());
    // The rule reads the routine's bindings as they are now.
    routine["var_bindings"]["Late"] = "Late_Tag";
    struct Case {
        const char* word;
        const char* tag;
    };
    const Case cases[] = {
        {"Run", "Pump_Run"},                    // bound
        {"Valve.Open", "V_Open_Direct"},        // its own binding wins
        {"Valve.Pos", "Tank1_Valve.Pos"},       // member of a bound structure
        {"Valve.A.B", "Tank1_Valve.A.B"},
        {"Valve.", ""},                         // no member after the dot
        {"Spare_Tag", "Spare_Tag"},             // a project tag written directly
        {"spare_tag", ""},                      // letter case counts
        {"Local1", ""},                         // neither bound nor a tag
        {"", ""},
        {"Late", "Late_Tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(view->_tag_for_word(c.word), c.tag);
    }
    WindowHooks no_tags = hooks();
    no_tags.tag_source = nullptr;
    EXPECT_EQ(open(no_tags)->_tag_for_word("Spare_Tag"), "");
}

TEST_F(RoutineLiveView, MenusOfferTheCrossReferenceOfTheTagUnderThePointer) {
    auto view = open(hooks());
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // "Valve.Open" on line 3: the member of the bound Valve.
    std::unique_ptr<QMenu> menu(view->_make_editor_menu(at_char(view->_editor, 2, 4)));
    EXPECT_TRUE(has_entry(menu.get(), "Cross Reference 'Tank1_Valve.Open'\u2026"));
    EXPECT_GT(texts(menu.get()).size(), 1u) << "the editor's own entries stay";
    for (QAction* a : menu->actions())
        if (a->text().startsWith("Cross Reference")) a->trigger();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Tank1_Valve.Open");
    EXPECT_EQ(shown[0].second, Json::array({{{"location", "Tank1_Valve.Open"}}}));

    // Blank space past a line's end: the standard entries only.
    menu.reset(view->_make_editor_menu(at_char(view->_editor, 3, 0) + QPoint(400, 0)));
    EXPECT_FALSE(menu->actions().isEmpty());
    EXPECT_FALSE(offers_cross_reference(menu.get()));
    // A word that is neither bound nor a tag's name: no entry.
    menu.reset(view->_make_editor_menu(at_char(view->_editor, 0, 2)));
    EXPECT_FALSE(offers_cross_reference(menu.get()));

    // The table: the row's tag as bound; nothing below the last row.
    const QRect row1 = view->_table->visualItemRect(view->_table->item(1, 0));
    menu.reset(view->_make_table_menu(row1.center()));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(texts(menu.get()), std::vector<std::string>{"Cross Reference 'Tank1_Valve'\u2026"});
    EXPECT_EQ(view->_make_table_menu(QPoint(row1.center().x(), row1.bottom() + 200)), nullptr);
}

TEST_F(RoutineLiveView, WithoutTheSearchOrTheWindowNoCrossReferenceIsOffered) {
    routine["var_bindings"]["Blank"] = "";
    const auto check = [&](RoutineLiveViewDialog& view) {
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        // "Run" on line 2 is bound, so only the missing search or window keeps the entry out.
        std::unique_ptr<QMenu> menu(view._make_editor_menu(at_char(view._editor, 1, 4)));
        EXPECT_FALSE(menu->actions().isEmpty());
        EXPECT_FALSE(offers_cross_reference(menu.get()));
        EXPECT_EQ(view._make_table_menu(view._table->visualItemRect(view._table->item(1, 0)).center()), nullptr);
    };
    {
        auto view = open(hooks(false));
        check(*view);
    }
    set_cross_reference_viewer(nullptr);
    {
        auto view = open(hooks());
        check(*view);
        view->_open_cross_reference("Pump_Run");
    }
    EXPECT_TRUE(shown.empty());
    // With both present the same word offers it; a row whose tag is empty opens no menu.
    SetUp();
    auto view = open(hooks());
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    std::unique_ptr<QMenu> menu(view->_make_editor_menu(at_char(view->_editor, 1, 4)));
    EXPECT_TRUE(has_entry(menu.get(), "Cross Reference 'Pump_Run'\u2026"));
    EXPECT_EQ(view->_make_table_menu(view->_table->visualItemRect(view->_table->item(0, 0)).center()), nullptr);
}

TEST_F(RoutineLiveView, GotoLineMovesTheOneHighlight) {
    auto view = open(hooks());
    const auto highlighted = [&] {
        const auto sel = view->_editor->extraSelections();
        return sel.size() == 1 ? sel[0].cursor.blockNumber() : -1;
    };
    for (int line : {1, 0, -5}) {
        SCOPED_TRACE(line);
        view->goto_line(3);
        view->goto_line(line);
        EXPECT_EQ(view->_editor->textCursor().blockNumber(), 0);
        EXPECT_EQ(view->_editor->textCursor().positionInBlock(), 0);
        EXPECT_EQ(highlighted(), 0);
    }
    view->goto_line(4);
    EXPECT_EQ(highlighted(), 3);
    EXPECT_EQ(view->_editor->textCursor().blockNumber(), 3);
    view->goto_line(99);
    EXPECT_EQ(highlighted(), 3) << "a line past the end changes nothing";
    EXPECT_EQ(view->_editor->textCursor().blockNumber(), 3);
    EXPECT_EQ(view->_editor->toPlainText().toStdString(), routine["source"].get<std::string>()) << "text untouched";
}

}  // namespace
}  // namespace velquor::test
