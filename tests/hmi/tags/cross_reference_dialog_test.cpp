// The Cross Reference window (rows, counts, Go To), the context-menu entries that open it, and
// Replace Tag over the real reference engine: the delayed preview, the blockers, the question,
// the apply and the refill.
#include <QAbstractItemView>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "logic/model/tag_cross_reference.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/tag_picker.h"
#include "hmi/main_window/main_window_test_support.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/tags/cross_reference_dialog.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {
namespace {

// The single ellipsis character. Button and menu texts are compared exactly, so three dots would
// not match.
const QString kEll = QString::fromUtf8("\u2026");

// Builds a reference in the JSON form the window reads. The target is the opaque value a jump
// hands back, so tests can tell from it which row was used.
Json row(const std::string& category, const std::string& location, const std::string& detail, Json target,
         bool destructive = false) {
    return Json{{"category", category}, {"location", location}, {"detail", detail}, {"target", std::move(target)},
                {"destructive", destructive}};
}

// Each row has a different target, so a recorded jump identifies its row. Only the second row is
// marked destructive.
Json three_rows() {
    return Json::array({row("Screen", "Main", "Speed display", Json{{"kind", "screen_widget"}, {"screen_id", "s1"}}),
                        row("Screen", "Main", "Start button", Json{{"kind", "screen_widget"}, {"screen_id", "s2"}}, true),
                        row("Logic Routine", "Pumps", "line 3", Json{{"kind", "routine"}, {"routine_id", "r1"}})});
}

// Searches nested children too and compares the whole text. The nullptr for no match is also how a
// test proves that a button is absent.
QPushButton* xref_button(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Every Cross Reference window ends with the test that opened it. The tag picker remembers its
// filter per user, so the settings are the test's own.
struct DialogFixture : test::IsolatedSettings {
    // A window may delete itself on close or be deleted by a test. The guarded pointer then turns
    // null, and deleting null in TearDown does nothing.
    std::vector<QPointer<CrossReferenceDialog>> opened;
    // Tests open windows through here so that TearDown can destroy them; a window opened any other
    // way must be added to the list by hand or have a parent that destroys it.
    CrossReferenceDialog* open(const std::string& tag, const Json& rows, CrossReferenceJump jump = {}) {
        CrossReferenceDialog* d = show_cross_reference(tag, rows, std::move(jump));
        opened.emplace_back(d);
        return d;
    }
    void SetUp() override {
        IsolatedSettings::SetUp();
        // The replace support is shared by the whole process and decides whether a new window gets
        // its Replace button, so each test starts without it.
        set_replace_support(std::nullopt);
    }
    void TearDown() override {
        // The windows go first, while the settings and hooks they were opened with are still in
        // place.
        for (auto& d : opened) delete d.data();
        set_replace_support(std::nullopt);
        IsolatedSettings::TearDown();
    }
};

using CrossReferenceDialogTest = DialogFixture;

TEST_F(CrossReferenceDialogTest, CountLineSelectionAndGoToFollowTheRows) {
    struct Case {
        int rows;
        QString text;
    };
    const Case cases[] = {
        {0, QString::fromUtf8("No references found \u2014 this tag isn't used anywhere yet.")},
        {1, "1 reference found."},
        {2, "2 references found."},
        {3, "3 references found."},
    };
    // Each count gets a window of its own; the earlier ones stay open until TearDown, so the cases
    // also show that windows keep separate rows.
    for (const Case& c : cases) {
        Json rows = Json::array();
        for (int i = 0; i < c.rows; ++i) rows.push_back(three_rows()[static_cast<std::size_t>(i)]);
        CrossReferenceDialog* d = open("T", rows);
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(d->_count_lbl->text(), c.text);
        EXPECT_EQ(d->_table->rowCount(), c.rows);
        // Filling selects the first row, so Go To works without a click. With no rows the current
        // row is -1 and nothing is selected.
        EXPECT_EQ(d->_table->currentRow(), c.rows > 0 ? 0 : -1);
        EXPECT_EQ(d->_table->selectionModel()->selectedRows().size(), c.rows > 0 ? 1 : 0);
        EXPECT_EQ(d->_btn_goto->isEnabled(), c.rows > 0);
    }
}

TEST_F(CrossReferenceDialogTest, ShowOpensANonModalWindowAndGoToJumpsWhileItStaysOpen) {
    std::vector<Json> jumps;
    // The callback records into a local vector by reference; the vector outlives the calls because
    // the window is closed before the test ends.
    CrossReferenceDialog* d = open("T", three_rows(), [&](const Json& target) { jumps.push_back(target); });
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    EXPECT_TRUE(d->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Cross Reference \u2014 T"));
    EXPECT_EQ(d->_count_lbl->text(), "3 references found.");

    // No row was picked by the test, so this jump goes to the row selected on opening, row 0.
    xref_button(d, "Go To")->click();
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0], three_rows()[0]["target"]);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->_table->currentRow(), 0);
    EXPECT_EQ(d->_count_lbl->text(), "3 references found.");

    // A double-click jumps to the row it hits.
    QTableWidgetItem* last = d->_table->item(2, 1);
    // The item's rectangle is in viewport coordinates, so the mouse events below must go to the
    // viewport and not to the table.
    const QPoint at = d->_table->visualItemRect(last).center();
    // A real double-click begins with a plain click, which moves the selection from row 0 to row
    // 2. That click alone must not jump: the count rises by one for the pair, from 1 to 2.
    QTest::mouseClick(d->_table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(d->_table->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(jumps.size(), 2u);
    EXPECT_EQ(jumps[1], three_rows()[2]["target"]);
    EXPECT_TRUE(d->isVisible());

    // Every call opens its own window.
    CrossReferenceDialog* again = open("T", three_rows());
    EXPECT_NE(again, d);
    EXPECT_TRUE(d->isVisible() && again->isVisible());

    // Close destroys the window.
    QPointer<CrossReferenceDialog> gone(d);
    xref_button(d, "Close")->click();
    // Closing only posts a deferred delete, and no event loop is running here to carry it out.
    // Without this call the window would still exist at the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

TEST_F(CrossReferenceDialogTest, CellsShowTextsAndTheWriteFlag) {
    const std::string long_detail(400, 'x');
    // Row 0 is complete and writes. Row 1 lacks location, detail and target and has the number 0
    // as its flag; row 2 has no keys at all. Missing keys must give empty cells, and both flags
    // must read as N.
    Json rows = Json::array({row("Screen", "Main", long_detail, Json{{"kind", "screen_widget"}}, true),
                             Json{{"category", "Recipe"}, {"destructive", 0}}, Json::object()});
    CrossReferenceDialog* d = open("T", rows);
    QTableWidget* t = d->_table;
    ASSERT_EQ(t->columnCount(), 4);
    EXPECT_EQ(t->horizontalHeaderItem(3)->text(), "Destructive");
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The full text must be reachable from the tooltip, since 400 characters may not fit the
    // column.
    EXPECT_EQ(t->item(0, 2)->toolTip(), QString::fromStdString(long_detail));

    QTableWidgetItem* writes = t->item(0, 3);
    EXPECT_EQ(writes->text(), "Y");
    EXPECT_EQ(writes->textAlignment(), Qt::AlignCenter);
    EXPECT_TRUE(writes->font().bold());
    // Colour and bold mark only the writing row; the loop below checks that the reading rows are
    // not bold.
    EXPECT_EQ(writes->foreground().color(), QColor("#cc2222"));
    EXPECT_EQ(writes->toolTip(), "Writes to this tag.");

    for (int r : {1, 2}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(t->item(r, 3)->text(), "N");
        EXPECT_FALSE(t->item(r, 3)->font().bold());
        EXPECT_EQ(t->item(r, 3)->toolTip(), "Reads this tag's value only.");
        EXPECT_EQ(t->item(r, 1)->text(), "");
    }
    EXPECT_EQ(t->item(1, 0)->text(), "Recipe");
}

TEST_F(CrossReferenceDialogTest, GoToDoesNothingWithoutATargetOrAJump) {
    int jumps = 0;
    // Three kinds of target: JSON null, an empty object and a usable one. The first two count as
    // no target.
    Json rows = Json::array({row("Screen", "Main", "no target", Json()),
                             row("Screen", "Main", "empty target", Json::object()),
                             row("Screen", "Main", "ok", Json{{"kind", "screen_widget"}})});
    CrossReferenceDialog* d = open("T", rows, [&](const Json&) { ++jumps; });
    for (int r : {0, 1}) {
        d->_table->selectRow(r);
        // The button follows the selection and not the target, so it stays enabled on rows that
        // lead nowhere; the click itself has to do nothing.
        EXPECT_TRUE(d->_btn_goto->isEnabled());
        d->_btn_goto->click();
    }
    EXPECT_EQ(jumps, 0);
    d->_table->selectRow(2);
    d->_btn_goto->click();
    EXPECT_EQ(jumps, 1);

    // Without a jump the button stays and does nothing.
    CrossReferenceDialog* bare = open("T", rows);
    // Row 2 has a usable target, so the empty jump function is the only thing that can stop the
    // call. Calling an empty std::function would throw.
    bare->_table->selectRow(2);
    EXPECT_TRUE(bare->_btn_goto->isEnabled());
    bare->_btn_goto->click();
    EXPECT_TRUE(bare->isVisible());
}

TEST_F(CrossReferenceDialogTest, RefillReplacesTheRows) {
    Json five = Json::array();
    for (int i = 0; i < 5; ++i) five.push_back(row("Screen", "S" + std::to_string(i), "", Json{{"kind", "screen_widget"}}));
    CrossReferenceDialog* d = open("T", five);
    // Selects an index that the next fill, with two rows, no longer has. The selection must return
    // to row 0 and not keep the old index.
    d->_table->selectRow(4);
    d->_populate(Json::array({row("Recipe", "R1", "", Json{{"kind", "recipe"}}), row("Report", "P1", "", Json())}));
    EXPECT_EQ(d->_table->rowCount(), 2);
    EXPECT_EQ(d->_table->currentRow(), 0);
    EXPECT_EQ(d->_table->item(1, 1)->text(), "P1");
    EXPECT_EQ(d->_count_lbl->text(), "2 references found.");
    // An empty refill must also take Go To away again, after the earlier fills had enabled it.
    d->_populate(Json::array());
    EXPECT_EQ(d->_table->rowCount(), 0);
    EXPECT_FALSE(d->_btn_goto->isEnabled());
}

TEST_F(CrossReferenceDialogTest, ReplaceButtonOnlyWhenSupportWasInstalledAtBuild) {
    // The order matters: this window is built before the support exists and the next one after it.
    // Installing support later does not add a button to a window that is already open.
    CrossReferenceDialog* before = open("T", Json::array());
    // Hooks that are all empty are enough for the button to appear, because only the presence of
    // support is asked about at build time.
    set_replace_support(ReplaceSupport{});
    CrossReferenceDialog* after = open("T", Json::array());
    EXPECT_EQ(before->_btn_replace, nullptr);
    EXPECT_EQ(xref_button(before, "Replace Tag" + kEll), nullptr);
    ASSERT_NE(after->_btn_replace, nullptr);
    EXPECT_EQ(after->_btn_replace->text(), "Replace Tag" + kEll);
    EXPECT_TRUE(after->_btn_replace->isEnabled());
    EXPECT_FALSE(after->_btn_goto->isEnabled());
}

TEST_F(CrossReferenceDialogTest, EngineRowsOpenAsTheyAre) {
    // A row as the engine gives it, with the kind and the ids held apart. The window flattens them
    // into a single target object, which is what the jump receives.
    CrossReferenceRow r;
    r.category = "Screen";
    r.location = "Main";
    r.target.kind = "screen_widget";
    r.target.ids = Json{{"screen_id", "s1"}, {"widget_id", "w1"}};
    r.destructive = true;
    Json got;
    CrossReferenceDialog* d = show_cross_reference("T", CrossReferenceRows{r}, [&](const Json& t) { got = t; });
    // This overload is called directly and not through open(), so the window is registered here
    // for TearDown to destroy.
    opened.emplace_back(d);
    EXPECT_EQ(d->_table->item(0, 3)->text(), "Y");
    d->_go_to();
    EXPECT_EQ(got, (Json{{"kind", "screen_widget"}, {"screen_id", "s1"}, {"widget_id", "w1"}}));
}

TEST_F(CrossReferenceDialogTest, TheRoutineEditorsEntryOpensThisWindow) {
    // The routine editor's cross-reference entry, with a finder the test supplies.
    Json routines = Json::array({Json{{"routine_id", 1}, {"name", "Pumps"}, {"source", "x := Motor;"},
                                      {"var_bindings", Json::object()}}});
    // Declared before the hooks and the editor, which refer to these vectors, so they are
    // destroyed last.
    std::vector<std::string> asked;
    std::vector<Json> jumps;
    RoutineEditorHooks hooks;
    hooks.find_tag_references = [&](const std::string& tag) {
        asked.push_back(tag);
        return three_rows();
    };
    hooks.jump_to_tag_reference = [&](const Json& t) { jumps.push_back(t); };
    // Without this object the editor would have no window to show; it joins the finder's rows to
    // the Cross Reference dialog.
    hooks.cross_reference = std::make_shared<DialogCrossReference>();
    LogicRoutineEditorDialog editor(routine_by_id(routines, Json(1)), Json::array(), std::move(hooks));
    editor.open_cross_reference("Motor");
    EXPECT_EQ(asked, std::vector<std::string>{"Motor"});
    // The window is found as a child of the editor, so the editor destroys it and it needs no
    // entry in opened.
    auto windows = editor.findChildren<CrossReferenceDialog*>();
    ASSERT_EQ(windows.size(), 1);
    CrossReferenceDialog* d = windows[0];
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->tag_name(), "Motor");
    EXPECT_EQ(d->_count_lbl->text(), "3 references found.");
    d->_go_to();
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0], three_rows()[0]["target"]);
}

TEST_F(CrossReferenceDialogTest, TheMainWindowInstallsThisWindowForTheTagPanel) {
    // Cleared first, so that the viewer found below can only have come from building the main
    // window.
    set_cross_reference_viewer(nullptr);
    MainWindow w;
    ASSERT_TRUE(cross_reference_viewer());
    std::vector<Json> jumps;
    // The panel's finder and jump are replaced by the test's own, so no project has to be loaded
    // into the main window.
    TagBrowserPanel* panel = w._tag_panel();
    panel->set_cross_reference_finder([](const std::string&) { return three_rows(); },
                                      [&](const Json& t) { jumps.push_back(t); });
    panel->_open_cross_reference("Motor");
    auto windows = panel->findChildren<CrossReferenceDialog*>();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows[0]->windowTitle(), QString::fromUtf8("Cross Reference \u2014 Motor"));
    // Row 1 and not the preselected row 0, so the jump shows that the selection is followed.
    windows[0]->_table->selectRow(1);
    windows[0]->_go_to();
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0], three_rows()[1]["target"]);
    // The viewer is global and would otherwise stay installed for the tests that run after this
    // one.
    set_cross_reference_viewer(nullptr);
}

// ---- Context-menu entries ---------------------------------------------------------------------------

struct MenuEntry {
    // Separators are stored as "---", so a menu can be compared as a plain list of texts.
    QString text;
    QStringList submenu;
};

// Flattens a menu one level deep: each action with its own text, plus the texts of its submenu if
// it has one.
std::vector<MenuEntry> entries_of(QMenu& m) {
    std::vector<MenuEntry> out;
    for (QAction* a : m.actions()) {
        MenuEntry e{a->isSeparator() ? "---" : a->text(), {}};
        if (a->menu())
            for (QAction* s : a->menu()->actions()) e.submenu << s->text();
        out.push_back(e);
    }
    return out;
}

TEST(CrossReferenceActions, OneEntryPerDistinctTagAndASubmenuPastOne) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool menu_has_entries;
        std::vector<QString> texts;  // the menu's actions after building
        QStringList submenu;         // of the last action
    };
    // For {"A", "", "A", "B"} the blank and the second A are dropped. A and B remain, which is
    // more than one, so they go into a submenu whose entries are the bare names. A separator comes
    // first only if the menu had entries before.
    const Case cases[] = {
        {"one name on an empty menu", {"A"}, false, {"Cross Reference 'A'" + kEll}, {}},
        {"one name after entries", {"A"}, true, {"Copy", "---", "Cross Reference 'A'" + kEll}, {}},
        {"a repeated name", {"A", "A"}, false, {"Cross Reference 'A'" + kEll}, {}},
        {"repeats and blanks", {"A", "", "A", "B"}, true, {"Copy", "---", "Cross Reference"}, {"A" + kEll, "B" + kEll}},
        {"order kept", {"Z", "M", "A"}, false, {"Cross Reference"}, {"Z" + kEll, "M" + kEll, "A" + kEll}},
        {"no names", {}, true, {"Copy"}, {}},
        {"only blanks", {"", ""}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMenu menu;
        if (c.menu_has_entries) menu.addAction("Copy");
        // The callback is not empty, since an empty one would add nothing at all; what it does is
        // irrelevant here.
        add_cross_reference_actions(&menu, c.names, [](const std::string&) {});
        const auto got = entries_of(menu);
        std::vector<QString> texts;
        for (const auto& e : got) texts.push_back(e.text);
        EXPECT_EQ(texts, c.texts);
        // The case with only blanks leaves the menu empty, and back() on an empty vector is
        // undefined.
        if (!got.empty()) {
            EXPECT_EQ(got.back().submenu, c.submenu);
        }
    }
}

TEST(CrossReferenceActions, TriggeringAnEntryOpensItsTag) {
    std::vector<std::string> opened;
    auto open_fn = [&](const std::string& n) { opened.push_back(n); };
    QMenu single;
    add_cross_reference_actions(&single, {"A"}, open_fn);
    // With a single name the entry itself is the last action and triggers directly; with two names
    // the last action only holds the submenu.
    single.actions().back()->trigger();
    QMenu several;
    add_cross_reference_actions(&several, {"A", "B"}, open_fn);
    // Index 1 is B, so the callback must be given the name of the entry triggered and not the
    // first of the list.
    several.actions().back()->menu()->actions().at(1)->trigger();
    EXPECT_EQ(opened, (std::vector<std::string>{"A", "B"}));

    // Without an operation to call, nothing is added.
    QMenu untouched;
    untouched.addAction("Copy");
    // The nullptr becomes an empty std::function. Not even the separator may be added, so the
    // count stays at the one entry.
    add_cross_reference_actions(&untouched, {"A", "B"}, nullptr);
    EXPECT_EQ(untouched.actions().size(), 1);
}

// ---- Replace Tag ------------------------------------------------------------------------------------

// A small project whose hooks run the real reference engine, with a Run-mode switch as blocker.
struct FixtureProject {
    // Motor is used three times, by two widgets and one routine binding, which gives the counts
    // Screen 2 and Logic Routine 1 in the tests below. Speed is used once and Pump nowhere. Pump
    // is listed twice, to test duplicates, and its type differs from Motor's only in letter case.
    Json project = Json::parse(R"({
      "screens": [{"screen_id": "s1", "name": "Main", "canvas": {"widgets": [
        {"type": "NumericDisplay", "widget_id": "w1", "label": "Speed", "tag_name": "Motor"},
        {"type": "IndicatorWidget", "widget_id": "w2", "label": "Running", "tag_name": "Motor"},
        {"type": "IndicatorWidget", "widget_id": "w3", "label": "Other", "tag_name": "Speed"}]}}],
      "logic_routines": [{"routine_id": "r1", "name": "Pumps", "source": "run := NOT run;\n",
                          "var_bindings": {"run": "Motor"}}],
      "tags": [{"name": "Motor", "data_type": "BOOL"}, {"name": "Pump", "data_type": "bool"},
               {"name": "Speed", "data_type": "INT"}, {"name": "Pump", "data_type": "bool"}]
    })");
    bool run_mode = false;
    // The old and new name of every preview, in call order, so tests can check both how often it
    // ran and with what text.
    std::vector<std::pair<std::string, std::string>> previews;
    int applies = 0;
    // Counts only calls through the find hook. Tests that call find_rows() directly to fill a
    // window leave it at 0, so it tells whether a refill took place.
    int finds = 0;

    Json find_rows(const std::string& tag) { return rows_to_json(find_all_references(project_reference_view(project), tag)); }

    // The hooks hold this pointer and read the members when called. A test can therefore switch
    // run_mode after installing them, and this object must outlive each use of them.
    ReplaceSupport support() {
        ReplaceSupport s;
        s.tags = [this] { return project["tags"]; };
        s.preview = [this](const std::string& o, const std::string& n) {
            previews.emplace_back(o, n);
            return preview_replace_impact(project_reference_view(project), o, n);
        };
        s.blockers = [this] {
            return run_mode ? std::vector<std::string>{"Switch to Edit mode first."} : std::vector<std::string>{};
        };
        s.apply = [this](const std::string& o, const std::string& n) {
            ++applies;
            // The view works on the project itself, so replacing through it changes project; tests
            // compare it with a copy taken before.
            ProjectReferenceView v = project_reference_view(project);
            return replace_all_references(v, o, n);
        };
        s.find = [this](const std::string& tag) {
            ++finds;
            return find_rows(tag);
        };
        return s;
    }
};

// The boxes answered by script: no nested event loop, nothing waits for a user.
struct ScriptedReplacePrompts {
    std::vector<QString> informed;
    std::vector<QString> asked;
    bool answer_yes = true;
    std::function<void()> while_asking;
    std::function<void(QDialog*)> on_modal;  // acts on the dialog; its result is returned
    int modal_runs = 0;

    // The closures read the script when a box is due, not when they are made. SetUp can therefore
    // install them before a test has filled in its answers.
    ReplacePrompts prompts() {
        ReplacePrompts p;
        p.inform = [this](QWidget* parent, const QString& title, const QString& text) {
            EXPECT_NE(parent, nullptr);
            EXPECT_EQ(title, "Replace Tag");
            informed.push_back(text);
        };
        p.ask = [this](QWidget*, const QString& title, const QString& text) {
            EXPECT_EQ(title, "Replace Tag");
            asked.push_back(text);
            // Runs while the question counts as open, so a test can change the project's state or
            // destroy the window before the answer arrives.
            if (while_asking) while_asking();
            return answer_yes;
        };
        p.run_modal = [this](QDialog* d) {
            ++modal_runs;
            // Shown without exec(), so the call returns as soon as the script has run. If the
            // script neither accepts nor rejects, the result stays 0, which is the same as a
            // rejected dialog.
            d->show();
            if (on_modal) on_modal(d);
            return d->result();
        };
        return p;
    }
};

// Adds the project and the scripted boxes to the window fixture. The support itself is not
// installed here, because some tests build the Replace dialog alone and others change hooks first.
struct ReplaceFixture : DialogFixture {
    FixtureProject fx;
    ScriptedReplacePrompts boxes;
    void SetUp() override {
        DialogFixture::SetUp();
        set_replace_prompts(boxes.prompts());
    }
    void TearDown() override {
        // Destroys the windows before the standard prompts return, so no window is left that could
        // still reach the scripted boxes.
        DialogFixture::TearDown();
        set_replace_prompts(ReplacePrompts::standard());
    }
    // For tests that build the Replace dialog without a Cross Reference window and so bypass the
    // global support.
    std::shared_ptr<const ReplaceSupport> support() { return std::make_shared<const ReplaceSupport>(fx.support()); }
};

// Types into the field and waits out the preview's pause.
void type_and_wait(ReplaceTagDialog& d, const QString& text) {
    QTest::keyClicks(d._edit, text);
    // The condition is checked between runs of the event loop, so once the timer is seen idle its
    // handler has already finished. A failed ASSERT leaves only this helper; the caller goes on
    // and fails at its own checks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d._preview_timer->isActive(); }, 3000));
}

using ReplaceTagDialogTest = ReplaceFixture;

TEST_F(ReplaceTagDialogTest, OpensWithThePromptAndTheOldTagsType) {
    ReplaceTagDialog d("Motor", support());
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Replace Tag \u2014 Motor"));
    EXPECT_EQ(d._info->text(), "Type or browse for the tag that should be used instead.");
    EXPECT_FALSE(d._btn_ok->isEnabled());
    EXPECT_TRUE(fx.previews.empty());
    QStringList labels;
    // The labels are compared by text, so their place in the layout does not matter.
    for (QLabel* l : d.findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains("<b>Motor</b>&nbsp;&nbsp;(BOOL)"));
    EXPECT_TRUE(labels.contains("'Motor' itself stays in the Tag list (now unused) -- delete it from the Tags tab "
                                "afterwards if you no longer need it."));

    // Ghost is not in the tag list, so there is no type to show and the label carries the name
    // alone.
    ReplaceTagDialog unknown("Ghost", support());
    labels.clear();
    for (QLabel* l : unknown.findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains("<b>Ghost</b>"));
}

TEST_F(ReplaceTagDialogTest, PreviewRunsOnceAfterThePauseAndListsTheCounts) {
    ReplaceTagDialog d("Motor", support());
    d.show();
    // Three keys arrive within the pause: the timer runs, but nothing has been previewed yet.
    QTest::keyClicks(d._edit, "Pum");
    EXPECT_FALSE(d._btn_ok->isEnabled());
    EXPECT_TRUE(d._preview_timer->isActive());
    EXPECT_TRUE(fx.previews.empty());
    // The fourth key restarts the pause. The one preview that follows has the full name Pump, and
    // none was made for Pum.
    QTest::keyClicks(d._edit, "p");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d._preview_timer->isActive(); }, 3000));
    ASSERT_EQ(fx.previews.size(), 1u);
    EXPECT_EQ(fx.previews[0], (std::pair<std::string, std::string>{"Motor", "Pump"}));
    EXPECT_EQ(d._info->text(), "<b>3</b> reference(s) will change:<br>"
                               "&nbsp;&nbsp;\u2022 Screen: 2<br>&nbsp;&nbsp;\u2022 Logic Routine: 1");
    EXPECT_TRUE(d._btn_ok->isEnabled());

    // The next keystroke takes the button away again until its own preview.
    QTest::keyClick(d._edit, Qt::Key_Backspace);
    EXPECT_FALSE(d._btn_ok->isEnabled());
}

TEST_F(ReplaceTagDialogTest, PreviewStatesAndWarnings) {
    const QString warn = "<span style='color:#b26a00;'>";
    struct Case {
        const char* old_name;
        QString typed;
        QString info;
        bool enabled;
    };
    // Warnings leave the button enabled, while the same tag, a blank field or zero references
    // disable it. From Motor to Speed there are 3 references and a change from BOOL to INT, so it
    // warns but may proceed. Types are shown as the tag list spells them, hence the small bool of
    // Pump. Typed names are escaped, because the text is rich text.
    const Case cases[] = {
        {"Motor", "Motor", "That's the same tag.", false},
        {"Motor", "   ", "Type or browse for the tag that should be used instead.", false},
        // Another letter case is another tag; its type is the same ignoring case.
        {"Motor", "motor",
         "<b>3</b> reference(s) will change:<br>&nbsp;&nbsp;\u2022 Screen: 2<br>&nbsp;&nbsp;\u2022 Logic Routine: 1<br>" +
             warn + "\u26a0 'motor' is not an existing tag.</span>",
         true},
        {"Motor", "  Pump  ",
         "<b>3</b> reference(s) will change:<br>&nbsp;&nbsp;\u2022 Screen: 2<br>&nbsp;&nbsp;\u2022 Logic Routine: 1",
         true},
        {"Motor", "Speed",
         "<b>3</b> reference(s) will change:<br>&nbsp;&nbsp;\u2022 Screen: 2<br>&nbsp;&nbsp;\u2022 Logic Routine: 1<br>" +
             warn + "\u26a0 Data type differs: BOOL \u2192 INT.</span>",
         true},
        {"Speed", "Pump",
         "<b>1</b> reference(s) will change:<br>&nbsp;&nbsp;\u2022 Screen: 1<br>" + warn +
             "\u26a0 Data type differs: INT \u2192 bool.</span>",
         true},
        {"Pump", "Motor", "Nothing to replace \u2014 no references found.", false},
        // An old tag outside the list never warns about types.
        {"Ghost", "Speed", "Nothing to replace \u2014 no references found.", false},
        {"Motor", "<New>",
         "<b>3</b> reference(s) will change:<br>&nbsp;&nbsp;\u2022 Screen: 2<br>&nbsp;&nbsp;\u2022 Logic Routine: 1<br>" +
             warn + "\u26a0 '&lt;New&gt;' is not an existing tag.</span>",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // A new dialog for each case, so no text or pending preview carries over from the one
        // before.
        ReplaceTagDialog d(c.old_name, support());
        d.show();
        type_and_wait(d, c.typed);
        EXPECT_EQ(d._info->text(), c.info);
        EXPECT_EQ(d._btn_ok->isEnabled(), c.enabled);
    }
    // The typed name reaches the hook without its surrounding spaces.
    bool trimmed = false;
    for (const auto& p : fx.previews) trimmed = trimmed || p.second == "Pump";
    EXPECT_TRUE(trimmed);
}

TEST_F(ReplaceTagDialogTest, CompleterMatchesAnywhereInAnyCase) {
    ReplaceTagDialog d("Motor", support());
    QCompleter* c = d._edit->completer();
    ASSERT_NE(c, nullptr);
    // UMP is upper case and lies inside Pump, so neither a prefix match nor an exact-case match
    // would find it.
    c->setCompletionPrefix("UMP");
    ASSERT_EQ(c->completionCount(), 1);  // the twice-listed Pump once
    EXPECT_EQ(c->currentCompletion(), "Pump");
    // Of Motor, Pump and Speed only the last contains an e.
    c->setCompletionPrefix("e");
    QStringList hits;
    // setCurrentRow() returns false past the last match, which ends the loop.
    for (int i = 0; c->setCurrentRow(i); ++i) hits << c->currentCompletion();
    EXPECT_EQ(hits, (QStringList{"Speed"}));
}

TEST_F(ReplaceTagDialogTest, BrowsePicksTheTagIntoTheField) {
    ReplaceTagDialog d("Motor", support());
    d.show();
    QString offered;
    // The Browse button opens its picker through the scripted run_modal, so this code acts as the
    // user inside it.
    boxes.on_modal = [&](QDialog* dlg) {
        auto* picker = qobject_cast<TagBrowserDialog*>(dlg);
        ASSERT_NE(picker, nullptr);
        // Here a tag is only chosen, so the picker is opened without its button for new tags.
        EXPECT_EQ(picker->_new_btn, nullptr);
        offered = QString::number(picker->_list->count());
        picker->_select_by_name("Speed");
        picker->_accept_selection();
    };
    d._btn_browse->click();
    // The picker shows the tag list as it is, with Pump twice, while the completer above shows it
    // once.
    EXPECT_EQ(offered, "4");
    EXPECT_EQ(d._edit->text(), "Speed");
    EXPECT_FALSE(d._btn_ok->isEnabled());  // until the preview has run
    // Setting the text from the picker starts the same pause as typing, so Replace becomes
    // available only after its own preview.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d._preview_timer->isActive(); }, 3000));
    EXPECT_TRUE(d._btn_ok->isEnabled());

    // A cancelled pick leaves the field alone.
    boxes.on_modal = [](QDialog* dlg) { dlg->reject(); };
    d._btn_browse->click();
    EXPECT_EQ(d._edit->text(), "Speed");
}

// The Replace Tag dialog's answer: type `name`, wait for the preview, press Replace.
std::function<void(QDialog*)> replace_with(const QString& name) {
    // The name is copied into the function, because it runs later, when the dialog is opened. Any
    // other dialog ends the script at the null check.
    return [name](QDialog* dlg) {
        auto* d = qobject_cast<ReplaceTagDialog*>(dlg);
        ASSERT_NE(d, nullptr);
        type_and_wait(*d, name);
        ASSERT_TRUE(d->_btn_ok->isEnabled());
        // The click accepts the dialog, so run_modal returns an accepted result and the flow goes
        // on to the question.
        d->_btn_ok->click();
    };
}

TEST_F(ReplaceTagDialogTest, ReplaceAppliesAsTheEngineDoesAndRefillsTheList) {
    set_replace_support(fx.support());
    CrossReferenceDialog* d = open("Motor", fx.find_rows("Motor"));
    ASSERT_EQ(d->_table->rowCount(), 3);
    // The engine runs directly on a copy to get the expected project. The window must lead to
    // exactly this and add no changes of its own.
    Json expected = fx.project;
    ProjectReferenceView ev = project_reference_view(expected);
    replace_all_references(ev, "Motor", "Pump");

    boxes.on_modal = replace_with("Pump");
    d->_btn_replace->click();
    EXPECT_EQ(boxes.modal_runs, 1);
    ASSERT_EQ(boxes.asked.size(), 1u);
    // The counts match the preview: 2 screens and 1 routine make the 3 places.
    EXPECT_EQ(boxes.asked[0], QString::fromUtf8("Replace 'Motor' with 'Pump' in 3 place(s)?\n\n"
                                                "\u2022 Screen: 2\n\u2022 Logic Routine: 1\n\n"
                                                "This can't be undone with Ctrl+Z (reload the project without "
                                                "saving to revert)."));
    EXPECT_TRUE(boxes.informed.empty());
    EXPECT_EQ(fx.applies, 1);
    EXPECT_EQ(fx.project, expected);
    EXPECT_EQ(fx.project["logic_routines"][0]["var_bindings"]["run"], "Pump");

    EXPECT_TRUE(d->isVisible());
    // The window keeps showing the old tag after the replace. Its list is searched again for
    // Motor, and no row is left.
    EXPECT_EQ(d->tag_name(), "Motor");
    EXPECT_EQ(d->_table->rowCount(), 0);
    EXPECT_FALSE(d->_btn_goto->isEnabled());
    EXPECT_EQ(d->_count_lbl->text(), "Replaced 3 reference(s) with 'Pump'. 'Motor' is no longer used anywhere.");
    // The tag itself stays defined.
    EXPECT_EQ(fx.project["tags"][0]["name"], "Motor");
}

TEST_F(ReplaceTagDialogTest, CountLineTellsWhatRemains) {
    ReplaceSupport s = fx.support();
    // The engine would find nothing after the replace, so this hook stands in for it and returns
    // two rows. That reaches the other wording of the count line.
    s.find = [](const std::string&) {
        Json rows = three_rows();
        rows.erase(rows.begin());
        return rows;
    };
    set_replace_support(s);
    CrossReferenceDialog* d = open("Motor", fx.find_rows("Motor"));
    // Speed has another data type than Motor, which only warns, so the replace still goes through.
    boxes.on_modal = replace_with("Speed");
    d->_replace_tag();
    EXPECT_EQ(d->_table->rowCount(), 2);
    EXPECT_EQ(d->_table->currentRow(), 0);
    // The 3 comes from the apply's counts and the 2 from the rows found afterwards; the two
    // numbers are independent.
    EXPECT_EQ(d->_count_lbl->text(), "Replaced 3 reference(s) with 'Speed'. 2 reference(s) still remain.");
}

TEST_F(ReplaceTagDialogTest, BlockersStopTheFlowBeforeTheDialogAndBeforeTheApply) {
    set_replace_support(fx.support());
    CrossReferenceDialog* d = open("Motor", fx.find_rows("Motor"));
    const Json before = fx.project;
    // The same text is expected at both points where the blockers are asked.
    const QString blocked = QString::fromUtf8("Replace Tag can't run right now:\n\n\u2022 Switch to Edit mode first.");

    // In Run mode the dialog never opens.
    fx.run_mode = true;
    d->_replace_tag();
    EXPECT_EQ(boxes.informed, std::vector<QString>{blocked});
    EXPECT_EQ(boxes.modal_runs, 0);

    // Run mode entered while the question is open: asked again, nothing applied.
    fx.run_mode = false;
    boxes.on_modal = replace_with("Pump");
    // Flips the mode after the first blocker check has passed and before Yes is returned. Only a
    // second check, made after the answer, can stop the apply here.
    boxes.while_asking = [&] { fx.run_mode = true; };
    d->_replace_tag();
    EXPECT_EQ(boxes.modal_runs, 1);
    EXPECT_EQ(boxes.asked.size(), 1u);
    // One entry from the attempt in Run mode and one from after the question.
    EXPECT_EQ(boxes.informed, (std::vector<QString>{blocked, blocked}));
    EXPECT_EQ(fx.applies, 0);
    EXPECT_EQ(fx.project, before);
    EXPECT_EQ(d->_count_lbl->text(), "3 references found.");

    // Several lines each get their bullet, the header too.
    ReplaceSupport s = fx.support();
    // Replaces the whole blocker hook, so run_mode, which is still true, no longer plays a part.
    s.blockers = [] {
        return std::vector<std::string>{"Close these open editor windows first (they would save the old tag back):",
                                        "   Routine Editor"};
    };
    set_replace_support(s);
    // The window was opened under the earlier support yet shows the new texts, so the hooks are
    // looked up when the flow runs and not when the window is built.
    d->_replace_tag();
    // Leading spaces are kept after the bullet, which leaves the editor's name indented under its
    // header.
    EXPECT_EQ(boxes.informed.back(),
              QString::fromUtf8("Replace Tag can't run right now:\n\n\u2022 Close these open editor windows first (they "
                                "would save the old tag back):\n\u2022    Routine Editor"));
}

TEST_F(ReplaceTagDialogTest, NoOrCancelChangesNothing) {
    set_replace_support(fx.support());
    CrossReferenceDialog* d = open("Motor", fx.find_rows("Motor"));
    const Json before = fx.project;

    // Cancelling the Replace dialog must end the flow before the question, so asked stays empty.
    boxes.on_modal = [](QDialog* dlg) { dlg->reject(); };
    d->_replace_tag();
    EXPECT_TRUE(boxes.asked.empty());

    boxes.on_modal = replace_with("Pump");
    // Now the dialog is accepted and the question is answered with No, which must stop the flow
    // before the apply.
    boxes.answer_yes = false;
    d->_replace_tag();
    EXPECT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(fx.applies, 0);
    // No refill takes place either; the count line keeps the text it had when the window opened.
    EXPECT_EQ(fx.finds, 0);
    EXPECT_EQ(fx.project, before);
    EXPECT_EQ(d->_count_lbl->text(), "3 references found.");
}

TEST_F(ReplaceTagDialogTest, AWindowDestroyedByAHookIsNotTouchedAgain) {
    ReplaceSupport s = fx.support();
    QPointer<CrossReferenceDialog> d;
    // The window is deleted while its own _replace_tag() is still running. The hook holds d by
    // reference, because d gets its value only after the support is installed.
    s.apply = [&](const std::string&, const std::string&) {
        delete d.data();  // the project was rebuilt and its windows with it
        // Reports one change, so the flow gets a successful result and still must not refill or
        // write the count line of the deleted window.
        RenameCounts c;
        c.record(RenameCounts::Screen, 1);
        return c;
    };
    set_replace_support(s);
    d = open("Motor", fx.find_rows("Motor"));
    boxes.on_modal = replace_with("Pump");
    d->_replace_tag();
    EXPECT_TRUE(d.isNull());
    // The find hook serves only the refill, so 0 shows that the flow stopped after the apply.
    EXPECT_EQ(fx.finds, 0);

    // The same when the window goes while the question is open.
    set_replace_support(fx.support());
    // A new window under the unchanged hooks; the script that picks Pump is still set from above.
    d = open("Motor", fx.find_rows("Motor"));
    // The window dies inside the question, and the scripted answer is still Yes. The flow must
    // notice that the window is gone before it applies.
    boxes.while_asking = [&] { delete d.data(); };
    d->_replace_tag();
    EXPECT_TRUE(d.isNull());
    // The apply hook counts again here, since the support was installed anew without the replaced
    // one.
    EXPECT_EQ(fx.applies, 0);
}

}  // namespace
}  // namespace velquor
