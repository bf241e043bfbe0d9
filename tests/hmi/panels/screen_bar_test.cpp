// The screen tab bar: tabs from the owner's list, the signals of every user action, the tab
// menu, renaming, the three buttons and the sideways scrolling strip.
#include <QInputDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "hmi/qt_text.h"
#include "hmi/panels/screen_bar.h"
#include "panels_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Builds the owner's list from id and name pairs. Each entry also gets a canvas, as the bar has to
// leave that out of the list it keeps.
Json screens(std::initializer_list<std::pair<int, const char*>> entries) {
    Json list = Json::array();
    for (const auto& [id, name] : entries) list.push_back(Json{{"screen_id", id}, {"name", name}, {"canvas", Json::object()}});
    return list;
}

// The tabs are not checkable, so the active one is known only by its style sheet. This looks for
// the exact text "font-weight: bold"; writing the weight differently in the bar's style would make
// all marks read false.
bool is_active(QPushButton* tab) { return tab->styleSheet().contains("font-weight: bold"); }

// One flag per tab in list order, so comparing the whole vector also catches two active tabs or
// none.
std::vector<bool> marks(const ScreenBar& bar) {
    std::vector<bool> out;
    for (QPushButton* t : bar._tab_buttons) out.push_back(is_active(t));
    return out;
}

QStringList labels(const ScreenBar& bar) {
    QStringList out;
    for (QPushButton* t : bar._tab_buttons) out << t->text();
    return out;
}

// Opens tab idx's menu and lets `act` look at it and choose.
SeenMenu open_tab_menu(ScreenBar& bar, int idx, const QString& choice) {
    // Keeps its empty lists if no menu opens, and the Run mode test relies on that.
    SeenMenu seen;
    ModalDriver<QMenu> driver([&](QMenu* m) {
        seen = describe(m);
        choose(m, choice);
    });
    // Emitted by hand on the button, with a point inside the tab. The call comes back after the
    // menu has closed, so the driver above must already be in place.
    emit bar._tab_buttons[static_cast<std::size_t>(idx)]->customContextMenuRequested(QPoint(3, 3));
    return seen;
}

// Answers the rename dialog with `text` (accepted) or cancels it (nullopt); returns what it asked.
struct SeenInput {
    QString title, label, initial;
};
// Calls _rename directly and so skips the tab menu. The driver is set up first because _rename
// does not return until the dialog is answered.
SeenInput rename_with(ScreenBar& bar, int idx, std::optional<QString> text) {
    SeenInput seen;
    ModalDriver<QInputDialog> driver([&](QInputDialog* d) {
        // Read before the new text is set, so that the initial value is the one the bar filled in.
        seen = {d->windowTitle(), d->labelText(), d->textValue()};
        if (text) {
            d->setTextValue(*text);
            d->accept();
        } else {
            d->reject();
        }
    });
    bar._rename(idx);
    return seen;
}

// A bar with receivers on every signal, so that no menu entry is greyed for want of one.
struct Fixture : ::testing::Test {
    // Declared before the spies, so it is built first and destroyed last. A spy is a real
    // connection, which is why having one per signal enables the menu entries.
    ScreenBar bar;
    QSignalSpy selected{&bar, &ScreenBar::screen_selected};
    QSignalSpy added{&bar, &ScreenBar::screen_add_requested};
    QSignalSpy deleted{&bar, &ScreenBar::screen_delete_requested};
    QSignalSpy renamed{&bar, &ScreenBar::screen_rename_requested};
    QSignalSpy exported{&bar, &ScreenBar::screen_export_requested};
    QSignalSpy imported{&bar, &ScreenBar::screen_import_requested};
    QSignalSpy master{&bar, &ScreenBar::master_requested};
    QSignalSpy dialog_exit{&bar, &ScreenBar::dialog_exit_requested};
};
using ScreenBarTest = Fixture;

}  // namespace

TEST_F(ScreenBarTest, InitialState) {
    EXPECT_TRUE(bar._tab_buttons.empty());
    EXPECT_EQ(bar._current, 0);
    EXPECT_EQ(bar.height(), 34);
    // The bar is never shown in this test, so isVisible would be false for every child. isHidden
    // tells only whether the button itself was hidden.
    EXPECT_FALSE(bar._master_btn->isHidden());
    EXPECT_FALSE(bar._add_btn->isHidden());
    EXPECT_TRUE(bar._dialog_btn->isHidden());
    EXPECT_TRUE(bar._dialog_btn->text().isEmpty());
    EXPECT_FALSE(bar._master_btn->isChecked());
    EXPECT_EQ(bar._master_btn->text(), QString::fromUtf8("\u229F Master"));
    EXPECT_EQ(bar._add_btn->text(), "+");
    EXPECT_EQ(bar._add_btn->toolTip(), "Add new screen");
    // Left to right: strip, dialog-exit, Master, add.
    ASSERT_EQ(bar._layout->count(), 4);
    EXPECT_EQ(bar._layout->itemAt(0)->widget(), bar._tabs_scroll);
    EXPECT_EQ(bar._layout->itemAt(1)->widget(), bar._dialog_btn);
    EXPECT_EQ(bar._layout->itemAt(2)->widget(), bar._master_btn);
    EXPECT_EQ(bar._layout->itemAt(3)->widget(), bar._add_btn);
}

TEST_F(ScreenBarTest, RefreshLabelsTabsByIdAndNameAndMarksTheCurrentOne) {
    // The current value is a position: 1 marks the second tab, "[3] Main", and not the one with id
    // 1.
    bar.refresh(screens({{1, "Overview"}, {3, "Main"}, {7, "Alarms"}}), 1);
    EXPECT_EQ(labels(bar), (QStringList{"[1] Overview", "[3] Main", "[7] Alarms"}));
    EXPECT_EQ(marks(bar), (std::vector<bool>{false, true, false}));
    // The stretch stays last in the strip's layout.
    EXPECT_EQ(bar._tabs_layout->count(), 4);
    // A layout item without a widget is the stretch. It has to come after the tabs to keep them
    // packed at the left, so new tabs must be inserted before it.
    EXPECT_EQ(bar._tabs_layout->itemAt(3)->widget(), nullptr);
    // A checkable tab would change its own state on a click, but the active look may change only
    // when the owner says so.
    for (QPushButton* t : bar._tab_buttons) EXPECT_FALSE(t->isCheckable());

    struct Case {
        int current;
        std::vector<bool> expected;
    };
    // -1 and 3 lie outside the three tabs and mark none, although 3 is also a screen id. The last
    // case shows that a valid index still works after them.
    for (const Case& c : {Case{-1, {false, false, false}}, Case{3, {false, false, false}}, Case{2, {false, false, true}}}) {
        // The bar's own kept list comes back in as the argument, so refresh must not lose its
        // entries while it replaces that list.
        bar.refresh(bar._screens, c.current);
        EXPECT_EQ(marks(bar), c.expected) << c.current;
    }
    bar.refresh(Json::array(), 0);
    EXPECT_TRUE(bar._tab_buttons.empty());
    // Only the stretch is left, so refresh has to take the old tabs out of the layout as well as
    // out of the vector.
    EXPECT_EQ(bar._tabs_layout->count(), 1);
}

// The bar keeps of each screen what its tabs show, never the canvas: a refresh from the kept list
// gives the same tabs, a missing id or name still reads "None" and an entry that is no object
// an empty text.
TEST_F(ScreenBarTest, TheKeptListHoldsWhatTheTabsShowAndNoCanvas) {
    Json list = screens({{1, "Overview"}, {2, "Main"}});
    list[0]["canvas"] = Json{{"widgets", Json::array({Json{{"type", "Button"}}})}};
    list.push_back(Json{{"name", "No id"}, {"canvas", Json::object()}});
    list.push_back(Json{{"screen_id", 9}});
    // Not an object, so it has neither id nor name to read. It still gets a tab, because dropping
    // it would shift the positions of the screens after it.
    list.push_back(Json("stray"));
    bar.refresh(list, 1);
    const QStringList expected{"[1] Overview", "[2] Main", "[None] No id", "[9] None", "[] "};
    EXPECT_EQ(labels(bar), expected);
    ASSERT_EQ(bar._screens.size(), 5u);
    // The object test comes first since the stray entry is kept too and is a plain string.
    for (const Json& kept : bar._screens) EXPECT_FALSE(kept.is_object() && kept.contains("canvas")) << kept.dump();
    bar.refresh(bar._screens, 0);
    EXPECT_EQ(labels(bar), expected);
    EXPECT_EQ(marks(bar), (std::vector<bool>{true, false, false, false, false}));
}

TEST_F(ScreenBarTest, TabsFollowTheListOrderAfterAReorder) {
    bar.refresh(screens({{1, "A"}, {2, "B"}, {3, "C"}}), 0);
    bar.refresh(screens({{3, "C"}, {1, "A"}, {2, "B"}}), 1);
    // After the reorder the first tab has id 3 at position 0, so the first click below separates
    // the two. The last tab would not, as its id and position are both 2.
    EXPECT_EQ(labels(bar), (QStringList{"[3] C", "[1] A", "[2] B"}));
    // Signals name the position, never the screen_id.
    bar._tab_buttons[0]->click();
    bar._tab_buttons[2]->click();
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected[0][0].toInt(), 0);
    EXPECT_EQ(selected[1][0].toInt(), 2);
}

TEST_F(ScreenBarTest, ClickEmitsTheIndexAndTheLookWaitsForTheOwner) {
    bar.refresh(screens({{1, "A"}, {2, "B"}}), 0);
    bar._tab_buttons[0]->click();  // the current tab too
    bar._tab_buttons[1]->click();
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected[0][0].toInt(), 0);
    EXPECT_EQ(selected[1][0].toInt(), 1);
    // The second tab was clicked, yet the first stays marked: a click only asks, and the mark
    // moves when the owner calls set_current or refresh.
    EXPECT_EQ(marks(bar), (std::vector<bool>{true, false}));
    // Copies the pointers, so the comparison after set_current shows that the very same buttons
    // are still in use.
    std::vector<QPushButton*> before = bar._tab_buttons;
    bar.set_current(1);
    EXPECT_EQ(bar._tab_buttons, before);  // restyled, not rebuilt
    EXPECT_EQ(marks(bar), (std::vector<bool>{false, true}));
}

TEST_F(ScreenBarTest, RefreshFromATabsOwnClickKeepsThatTabAliveUntilTheLoopRuns) {
    bar.refresh(screens({{1, "A"}, {2, "B"}}), 0);
    // A QPointer turns null once its object is destroyed, so the test can ask whether the old tab
    // still lives without touching freed memory.
    QPointer<QPushButton> old = bar._tab_buttons[1];
    // Plays an owner that refreshes at once. The tabs are then replaced while the old button is
    // still inside its own click, so deleting it on the spot would leave that click running on a
    // dead object.
    QObject::connect(&bar, &ScreenBar::screen_selected, &bar, [this](int idx) { bar.refresh(bar._screens, idx); });
    old->click();
    ASSERT_FALSE(old.isNull());
    EXPECT_NE(bar._tab_buttons[1], old.data());
    EXPECT_EQ(marks(bar), (std::vector<bool>{false, true}));
    // Runs the pending deferred deletions now, because the test has no event loop that would do
    // it. The old tab must be gone afterwards, not merely dropped from the vector.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
}

TEST_F(ScreenBarTest, TabMenuEntriesAndWhatTheyEmit) {
    bar.resize(600, 34);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.refresh(screens({{1, "A"}, {2, "B"}, {5, "C"}}), 0);
    // Lets the new tabs be laid out first; the position check below reads their geometry.
    QCoreApplication::processEvents();

    const SeenMenu menu = open_tab_menu(bar, 1, "Delete");
    EXPECT_EQ(menu.texts, (QStringList{QString::fromUtf8("Rename\u2026"), "Delete", QString::fromUtf8("Export\u2026"),
                                       QString::fromUtf8("Import\u2026")}));
    EXPECT_EQ(menu.enabled, (std::vector<bool>{true, true, true, true}));
    QPushButton* tab = bar._tab_buttons[1];
    // The menu hangs from the tab's lower left corner, whatever point inside the tab was clicked,
    // here (3, 3).
    EXPECT_EQ(menu.pos, tab->mapToGlobal(QPoint(0, tab->height())));
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted[0][0].toInt(), 1);

    open_tab_menu(bar, 2, QString::fromUtf8("Export\u2026"));  // not the current tab
    ASSERT_EQ(exported.count(), 1);
    EXPECT_EQ(exported[0][0].toInt(), 2);
    open_tab_menu(bar, 0, QString::fromUtf8("Import\u2026"));
    EXPECT_EQ(imported.count(), 1);
    open_tab_menu(bar, 0, QString());  // dismissed
    // One delete, one export and one import make 3. The dismissed menu added nothing, and no
    // choice set off a rename.
    EXPECT_EQ(deleted.count() + exported.count() + imported.count() + renamed.count(), 3);
}

TEST_F(ScreenBarTest, DeleteIsGreyedWithASingleScreen) {
    bar.refresh(screens({{1, "Only"}}), 0);
    const SeenMenu menu = open_tab_menu(bar, 0, "Delete");
    ASSERT_EQ(menu.enabled.size(), 4u);
    // Index 1 is Delete. The fixture has a receiver for it, so the grey state can come only from
    // the single screen in the list.
    EXPECT_FALSE(menu.enabled[1]);
    EXPECT_EQ(deleted.count(), 0);
}

TEST(ScreenBarMenu, EntriesWithoutAReceiverAreGreyed) {
    ScreenBar bar;
    QSignalSpy rename(&bar, &ScreenBar::screen_rename_requested);
    QSignalSpy del(&bar, &ScreenBar::screen_delete_requested);
    // Two screens, so that Delete is not greyed for being the last one and the result depends on
    // the receivers alone.
    bar.refresh(screens({{1, "A"}, {2, "B"}}), 0);
    const SeenMenu menu = open_tab_menu(bar, 0, QString::fromUtf8("Export\u2026"));
    // Rename and Delete have spies here, Export and Import have none. Each entry is judged by its
    // own signal.
    EXPECT_EQ(menu.enabled, (std::vector<bool>{true, true, false, false}));
}

TEST_F(ScreenBarTest, RenameTrimsAndRefusesBlankOrCancelled) {
    bar.refresh(screens({{1, "Overview"}, {2, "Main"}}), 0);
    const SeenInput asked = rename_with(bar, 1, QStringLiteral("  Boiler room \t"));
    EXPECT_EQ(asked.title, "Rename Screen");
    EXPECT_EQ(asked.label, "Screen name:");
    EXPECT_EQ(asked.initial, "Main");
    // Blank once trimmed, so it is refused just like the cancelled dialog that follows.
    rename_with(bar, 1, QStringLiteral("   "));
    rename_with(bar, 1, std::nullopt);
    rename_with(bar, 0, QStringLiteral("Overview"));  // unchanged still emits
    // Four dialogs were answered but only two signals went out, so the second one recorded is the
    // unchanged "Overview" and not the blank text.
    ASSERT_EQ(renamed.count(), 2);
    EXPECT_EQ(renamed[0][0].toInt(), 1);
    EXPECT_EQ(renamed[0][1].toString(), "Boiler room");
    EXPECT_EQ(renamed[1][0].toInt(), 0);
    EXPECT_EQ(renamed[1][1].toString(), "Overview");
}

TEST_F(ScreenBarTest, RenameEntryOfTheMenuOpensTheDialog) {
    bar.refresh(screens({{1, "Overview"}, {2, "Main"}}), 0);
    // Two drivers are alive together here: this one waits for the input dialog, the one in
    // open_tab_menu for the menu. It must be set up first, because choosing Rename opens the
    // dialog before open_tab_menu returns.
    ModalDriver<QInputDialog> answer([](QInputDialog* d) {
        d->setTextValue("Pumps");
        d->accept();
    });
    open_tab_menu(bar, 1, QString::fromUtf8("Rename\u2026"));
    ASSERT_EQ(renamed.count(), 1);
    EXPECT_EQ(renamed[0][0].toInt(), 1);
    EXPECT_EQ(renamed[0][1].toString(), "Pumps");
}

TEST_F(ScreenBarTest, DialogEditingUnmarksTabsAndShowsAnElidedCaption) {
    bar.refresh(screens({{1, "A"}, {2, "B"}}), 1);
    const QString name = QStringLiteral("A very long popup dialog name that will never fit in the button at all");
    bar.set_dialog_active(name, "Report");
    EXPECT_FALSE(bar._dialog_btn->isHidden());
    EXPECT_EQ(marks(bar), (std::vector<bool>{false, false}));
    const QString full = QString::fromUtf8("\u2715  Editing Report \"") + name + QString::fromUtf8("\" \u2014 Done");
    EXPECT_EQ(bar._dialog_btn->text(),
              QFontMetrics(bar._dialog_btn->font()).elidedText(full, Qt::ElideMiddle, 236));
    // Together with the next check this proves that the caption was really shortened. With a name
    // that fits, the comparison above would pass without any eliding.
    EXPECT_NE(bar._dialog_btn->text(), full);
    EXPECT_TRUE(bar._dialog_btn->text().contains(QChar(0x2026)));
    // The tooltip holds the whole name, as the button shows only its two ends.
    EXPECT_EQ(bar._dialog_btn->toolTip(), QStringLiteral("Editing Report \"") + name +
                                              QString::fromUtf8("\" \u2014 click to finish and return to the screen"));
    EXPECT_EQ(bar._dialog_btn->maximumWidth(), 260);

    // Refresh and set_current keep every tab unmarked meanwhile.
    bar.refresh(bar._screens, 0);
    bar.set_current(0);
    EXPECT_EQ(marks(bar), (std::vector<bool>{false, false}));
    bar._dialog_btn->click();
    EXPECT_EQ(dialog_exit.count(), 1);

    bar.set_dialog_active(std::nullopt);
    EXPECT_TRUE(bar._dialog_btn->isHidden());
    // Index 0 was set while the dialog was being edited and marked nothing then. The bar has to
    // remember it, so the first tab is marked now and not tab 1 from the start of the test.
    EXPECT_EQ(marks(bar), (std::vector<bool>{true, false}));

    bar.set_dialog_active(QStringLiteral("Short"));
    // Without a second argument the caption says "Dialog".
    EXPECT_EQ(bar._dialog_btn->text(), QString::fromUtf8("\u2715  Editing Dialog \"Short\" \u2014 Done"));
}

TEST_F(ScreenBarTest, MasterButtonChecksSilentlyFromTheOwnerAndFlipsOnAClick) {
    bar.set_master_active(true);
    EXPECT_TRUE(bar._master_btn->isChecked());
    // Checking the button from code must not emit the request, or the owner would be told of its
    // own change and might act on it again.
    EXPECT_EQ(master.count(), 0);
    bar._master_btn->click();
    // It was checked before, so the click turns it off by itself. The bar does not wait for the
    // owner here, unlike with the tabs.
    EXPECT_FALSE(bar._master_btn->isChecked());
    EXPECT_EQ(master.count(), 1);
    bar._add_btn->click();
    EXPECT_EQ(added.count(), 1);
}

TEST_F(ScreenBarTest, RunModeHidesAddAndMasterOnly) {
    bar.refresh(screens({{1, "A"}, {2, "B"}}), 0);
    bar.set_dialog_active(QStringLiteral("Popup"));
    bar.set_edit_mode(false);
    EXPECT_TRUE(bar._add_btn->isHidden());
    EXPECT_TRUE(bar._master_btn->isHidden());
    EXPECT_FALSE(bar._dialog_btn->isHidden());
    bar._tab_buttons[1]->click();
    // Choosing a screen still works in Run mode; only the controls that edit the project go away.
    EXPECT_EQ(selected.count(), 1);
    // The tab menu changes the project: none in Run mode.
    EXPECT_TRUE(open_tab_menu(bar, 0, QString()).texts.empty());
    bar.set_edit_mode(true);
    // The four entries are back, so the mode is looked up at each click and the existing tabs need
    // no refresh.
    EXPECT_EQ(open_tab_menu(bar, 0, QString()).texts.size(), 4);
    EXPECT_FALSE(bar._add_btn->isHidden());
    EXPECT_FALSE(bar._master_btn->isHidden());
}

TEST(TabStrip, WheelScrollsSidewaysAndNeverReachesTheParent) {
    QWidget outer;
    auto* layout = new QVBoxLayout(&outer);
    // Made without a parent; adding it to the layout hands it to the outer widget, which deletes
    // it.
    auto* bar = new ScreenBar;
    layout->addWidget(bar);
    outer.resize(300, 60);
    Json list = Json::array();
    for (int i = 1; i <= 30; ++i) list.push_back(Json{{"screen_id", i}, {"name", "Screen " + std::to_string(i)}});
    bar->refresh(list, 0);
    outer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&outer));
    QCoreApplication::processEvents();
    QScrollBar* h = bar->_tabs_scroll->horizontalScrollBar();
    // Stops here if the tabs do not overflow the strip, since the steps below need room to scroll.
    ASSERT_GT(h->maximum(), 300);
    h->setValue(0);

    auto wheel = [&](QPoint delta) {
        const QPoint at(20, 10);
        // The empty point is the pixel delta and the next argument the angle delta, so the strip
        // has to work from the angle as with an ordinary mouse wheel.
        QWheelEvent e(QPointF(at), QPointF(bar->_tabs_scroll->mapToGlobal(at)), QPoint(), delta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        // Cleared first, so an accepted event at the end means that a handler took it.
        e.ignore();
        QApplication::sendEvent(bar->_tabs_scroll->viewport(), &e);
        return e.isAccepted();
    };
    EXPECT_TRUE(wheel(QPoint(0, -120)));
    // Turning down by 120 moves the strip 120 px to the right. The sideways -240 then adds 240,
    // which gives 360.
    EXPECT_EQ(h->value(), 120);
    EXPECT_TRUE(wheel(QPoint(-240, 0)));  // horizontal only
    EXPECT_EQ(h->value(), 360);
    EXPECT_TRUE(wheel(QPoint(0, 120000)));
    EXPECT_EQ(h->value(), 0);             // held within the range
    // An event left unaccepted here would travel on to the parent, which might scroll or react in
    // its place.
    EXPECT_TRUE(wheel(QPoint(0, 120)));   // nothing left to scroll: still eaten

    // However many tabs, the strip asks for 60 px at most.
    EXPECT_EQ(bar->_tabs_scroll->minimumSizeHint().width(), 60);
    // The tabs must not set the width of the window: even with 30 of them the whole bar can shrink
    // below 300 px.
    EXPECT_LT(bar->minimumSizeHint().width(), 300);
}

TEST(TabStrip, CurrentTabIsScrolledIntoViewAfterTheCallReturns) {
    ScreenBar bar;
    bar.resize(300, 34);
    Json list = Json::array();
    for (int i = 1; i <= 30; ++i) list.push_back(Json{{"screen_id", i}, {"name", "Screen " + std::to_string(i)}});
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.refresh(list, 0);
    // Lets any scrolling left over from the refresh finish, so that the movement seen later comes
    // from set_current alone.
    QCoreApplication::processEvents();
    QScrollBar* h = bar._tabs_scroll->horizontalScrollBar();
    EXPECT_EQ(h->value(), 0);
    bar.set_current(29);
    EXPECT_EQ(h->value(), 0);  // deferred
    // Spins the event loop until the strip has moved, for two seconds at most, as the deferred
    // step runs only from there.
    QTRY_VERIFY_WITH_TIMEOUT(h->value() > 0, 2000);
    QPushButton* last = bar._tab_buttons.back();
    // The part of the strip now on view, in the same coordinates as the tabs' geometry: it starts
    // at the scroll value and is as large as the viewport. The last tab's right edge must lie in
    // it, so a tab cut off at the end fails.
    const QRect visible(QPoint(h->value(), 0), bar._tabs_scroll->viewport()->size());
    EXPECT_TRUE(visible.contains(last->geometry().topRight())) << h->value();

    // An index outside the list scrolls nothing, and -1 never counts from the end.
    h->setValue(0);
    bar.set_current(-1);
    // Gives a deferred scroll the chance to run before the check; read at once, the value would be
    // 0 even if one had been queued.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(h->value(), 0);
}
