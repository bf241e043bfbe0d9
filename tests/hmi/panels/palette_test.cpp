// The widget palette: its catalogue, its rows, drags onto the canvas and the action rows.
#include <map>
#include <set>

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "hmi/canvas/canvas.h"
#include "hmi/panels/palette.h"
#include "hmi/qt_text.h"
#include "panels_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// These tests check the palette from its static catalogue through its list rows to the drags and
// signals the rows produce. Rows are found by the class name stored under Qt::UserRole, and mouse
// events go straight to a list's viewport, where the palette's event filter tracks a press, the
// moves after it and the release. Whether a widget row is enabled depends on the global widget
// registry, which is read when a palette is built and again on refresh; the scoped helpers that
// change the registry therefore come before the palette in most tests. The last test carries a
// drag's payload on to a canvas and checks the widget it creates.
QListWidgetItem* row_of(Palette& p, const QString& class_name, QListWidget** list_out = nullptr) {
    for (QListWidget* list : p._lists)
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == class_name) {
                if (list_out) *list_out = list;
                return list->item(i);
            }
    return nullptr;
}

// Keeps catalogue order and repeats, so a type listed twice stays visible to the multiset
// comparisons. Action rows are left out because they name no widget type.
std::vector<std::string> catalogue_classes() {
    std::vector<std::string> out;
    for (const PaletteCategory& c : PALETTE_CATEGORIES)
        for (const PaletteEntry& e : c.entries)
            if (!is_palette_action(e.class_name)) out.push_back(e.class_name);
    return out;
}

// Press on the row, then one move by (dx, dy) from the press point.
std::vector<SeenDrag> press_and_move(Palette& p, const QString& class_name, int dx, int dy) {
    QListWidget* list = nullptr;
    QListWidgetItem* item = row_of(p, class_name, &list);
    // A fatal assertion cannot be used in a function that returns a value, so a missing row is
    // reported here and the function then returns no drags.
    EXPECT_NE(item, nullptr) << to_std(class_name);
    if (!item) return {};
    // visualItemRect is in viewport coordinates, which is why the events below go to the viewport
    // and not to the list.
    const QPoint start = list->visualItemRect(item).center();
    send_mouse(list->viewport(), QEvent::MouseButtonPress, start);
    // Only the move runs inside the collector. No release is sent, so a caller that goes on using
    // the same palette has to send one itself.
    return drags_during([&] { send_mouse(list->viewport(), QEvent::MouseMove, start + QPoint(dx, dy)); });
}

}  // namespace

// The category sizes add up to 37 rows; without the two action rows 35 remain, and these must
// match the registry's type names one for one. A new widget type needs both a catalogue entry and
// a new count here.
TEST(PaletteCatalogue, CategoriesInOrderWithEveryRegistryTypeOnce) {
    const std::vector<std::pair<std::string, std::size_t>> expected{
        {"Display", 14}, {"Controls", 11}, {"Process", 7}, {"P&ID Symbols", 2}, {"Analytics", 3}};
    // Fatal, because the loop below indexes both sequences with the same counter.
    ASSERT_EQ(PALETTE_CATEGORIES.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(PALETTE_CATEGORIES[i].name, expected[i].first);
        EXPECT_EQ(PALETTE_CATEGORIES[i].entries.size(), expected[i].second) << expected[i].first;
    }
    // The action rows end their categories.
    EXPECT_STREQ(PALETTE_CATEGORIES[0].entries.back().class_name, ACTION_OPEN_DIALOGS);
    EXPECT_STREQ(PALETTE_CATEGORIES[3].entries.back().class_name, ACTION_CONNECT_PIPE);
    EXPECT_STREQ(ACTION_OPEN_DIALOGS, "__open_dialogs__");
    EXPECT_STREQ(ACTION_CONNECT_PIPE, "__connect_pipe__");

    std::multiset<std::string> classes;
    for (const std::string& c : catalogue_classes()) classes.insert(c);
    // A multiset and not a set: a type that appears in two categories would otherwise go
    // unnoticed.
    const std::multiset<std::string> registry(WIDGET_TYPE_NAMES.begin(), WIDGET_TYPE_NAMES.end());
    EXPECT_EQ(classes, registry);
}

TEST(PaletteCatalogue, EntriesKeepTheirTextsAndIcons) {
    // A sample across the categories, the tricky code points included.
    const std::map<std::string, std::pair<std::string, std::string>> sample{
        {"NumericDisplay", {"Numeric Display", "\U0001F522"}},
        {"StaticLabel", {"Label", "\U0001F524"}},
        {"ImageWidget", {"Image", "\U0001F5BC\uFE0F"}},
        {"GridView", {"Grid View", "\u229E"}},
        {"ValveWidget", {"Valve", "\u23DA"}},
        {"PIDSymbolWidget", {"P&ID Symbol", "\U0001F3ED"}},
        {"DigitalTwinWidget", {"Digital Twin (Pump Health)", "\U0001F9EC"}},
        {ACTION_OPEN_DIALOGS, {"Dialogs\u2026", "\U0001F5D4"}},
    };
    // Counts the sample entries met in the catalogue. Without it, an entry that was renamed or
    // removed would just be skipped and the test would still pass.
    std::size_t found = 0;
    for (const PaletteCategory& c : PALETTE_CATEGORIES)
        for (const PaletteEntry& e : c.entries)
            if (auto it = sample.find(e.class_name); it != sample.end()) {
                ++found;
                EXPECT_EQ(e.display_name, it->second.first);
                EXPECT_EQ(e.icon, it->second.second) << e.class_name;
            }
    EXPECT_EQ(found, sample.size());
}

// A name the catalogue does not know comes back unchanged, the empty one included, so callers get
// a text to show without checking first.
TEST(PaletteCatalogue, DisplayNameFallsBackToTheClassName) {
    EXPECT_EQ(widget_display_name("RulerWidget"), "Ruler");
    EXPECT_EQ(widget_display_name("DualAxisTrendChart"), "Dual-Axis Trend");
    EXPECT_EQ(widget_display_name("SomethingElse"), "SomethingElse");
    EXPECT_EQ(widget_display_name(""), "");
}

TEST(Palette, RowsShowIconAndNameAndCarryTheClassName) {
    Palette p;
    ASSERT_EQ(p._lists.size(), 5u);
    std::size_t i = 0;
    for (const PaletteCategory& c : PALETTE_CATEGORIES) {
        // Lists are taken in step with the categories: list n holds the rows of category n, and
        // other tests rely on that when they index _lists directly.
        QListWidget* list = p._lists[i++];
        ASSERT_EQ(static_cast<std::size_t>(list->count()), c.entries.size());
        for (std::size_t r = 0; r < c.entries.size(); ++r) {
            const QListWidgetItem* item = list->item(static_cast<int>(r));
            // The row's text is two spaces, the icon, two more spaces and the name. That text is
            // for display only; drags and lookups use the class name in the item's data.
            EXPECT_EQ(item->text(), QStringLiteral("  ") + QString::fromUtf8(c.entries[r].icon) + QStringLiteral("  ") +
                                        QString::fromUtf8(c.entries[r].display_name));
            EXPECT_EQ(item->data(Qt::UserRole).toString(), QString::fromUtf8(c.entries[r].class_name));
        }
        // Every row shows without the list scrolling: height = tallest row x rows + 2.
        int h = 0;
        for (int r = 0; r < list->count(); ++r) h = std::max(h, list->sizeHintForRow(r));
        // Equal minimum and maximum pin the height. Fourteen rows of 20 pixels, for example, would
        // give 14 * 20 + 2 = 282.
        EXPECT_EQ(list->maximumHeight(), h * list->count() + 2);
        EXPECT_EQ(list->minimumHeight(), h * list->count() + 2);
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    }
    // Headers read top to bottom in catalogue order.
    QStringList headers;
    for (CategoryHeader* h : p.findChildren<CategoryHeader*>()) headers << h->text();
    EXPECT_EQ(headers, (QStringList{"  Display", "  Controls", "  Process", "  P&ID Symbols", "  Analytics"}));
}

TEST(Palette, ActionRowsAreBoldAccentWithTooltipsWidgetRowsPlain) {
    Palette p;
    QSignalSpy opens(&p, &Palette::open_dialogs_requested);  // someone handles "Dialogs…"
    // The row looks for a receiver only when the palette is built or refreshed, so connecting the
    // spy alone would leave "Dialogs…" greyed and without its accent colour.
    p.refresh();
    QListWidgetItem* dialogs = row_of(p, ACTION_OPEN_DIALOGS);
    QListWidgetItem* pipe = row_of(p, ACTION_CONNECT_PIPE);
    QListWidgetItem* gauge = row_of(p, "Gauge");
    ASSERT_TRUE(dialogs && pipe && gauge);
    // The palette keeps a pointer to this row for switching its look later; it has to be the very
    // item that sits in the list.
    EXPECT_EQ(p._connect_pipe_item, pipe);
    for (QListWidgetItem* a : {dialogs, pipe}) {
        EXPECT_TRUE(a->font().bold());
        EXPECT_EQ(a->foreground().color(), QColor("#2563ab"));
    }
    EXPECT_EQ(dialogs->toolTip(), "Manage popup Dialog windows (click to open)");
    EXPECT_TRUE(pipe->toolTip().startsWith("Click to arm the pipe tool"));
    EXPECT_FALSE(gauge->font().bold());
    EXPECT_TRUE(gauge->toolTip().isEmpty());
}

TEST(Palette, WidgetRowIsEnabledExactlyWhenItsTypeIsRegistered) {
    const std::vector<std::string> all = catalogue_classes();
    // A withdrawn catalogue type stands in for a family that has not landed yet.
    const std::string pending = all.back();
    // Declared before the palette so that its rows are built from the reduced registry.
    ScopedWidgetTypeWithdrawn withdrawn(pending);

    Palette p;
    for (const std::string& c : all)
        EXPECT_EQ(row_of(p, to_qstring(c))->flags().testFlag(Qt::ItemIsEnabled), WIDGET_REGISTRY().contains(c)) << c;
    // Connect Pipe does not depend on the registry, so it is enabled whichever types are
    // registered.
    EXPECT_TRUE(row_of(p, ACTION_CONNECT_PIPE)->flags().testFlag(Qt::ItemIsEnabled));

    // Puts a probe widget under the withdrawn name. Scopes end in reverse order, so this one first
    // restores the registry without the type and the outer one then restores the full registry.
    ScopedWidgetTypes landed({pending});
    EXPECT_FALSE(row_of(p, to_qstring(pending))->flags().testFlag(Qt::ItemIsEnabled));  // until refresh
    p.refresh();
    EXPECT_TRUE(row_of(p, to_qstring(pending))->flags().testFlag(Qt::ItemIsEnabled));
    // A palette built after the type was registered needs no refresh.
    Palette later;
    EXPECT_TRUE(row_of(later, to_qstring(pending))->flags().testFlag(Qt::ItemIsEnabled));
}

TEST(Palette, DialogsRowIsEnabledOnlyWhenSomeoneOpensTheManager) {
    Palette p;
    QListWidgetItem* dialogs = row_of(p, ACTION_OPEN_DIALOGS);
    EXPECT_FALSE(dialogs->flags().testFlag(Qt::ItemIsEnabled));
    EXPECT_NE(dialogs->foreground().color(), QColor("#2563ab"));  // reads as unavailable
    QSignalSpy spy(&p, &Palette::open_dialogs_requested);  // a receiver
    // The item pointer taken before the refresh is used again after it: refresh updates the rows
    // in place and does not rebuild them.
    p.refresh();
    EXPECT_TRUE(dialogs->flags().testFlag(Qt::ItemIsEnabled));
    EXPECT_EQ(dialogs->foreground().color(), QColor("#2563ab"));
}

// The distance is the sum of both offsets without their signs, and it must exceed 6. (3, 3) and
// (6, 0) give exactly 6 and start nothing; (4, 3) and (-4, -3) give 7 and do, although their
// straight-line length is only 5.
TEST(Palette, DragStartsOnlyPastSixPixelsAndCarriesTheClassName) {
    // Registers whatever catalogue types are absent, since a disabled row would start no drag at
    // any distance.
    ScopedWidgetTypes types(catalogue_classes());
    Palette p;
    p.resize(240, 900);
    struct Case {
        const char* cls;
        int dx, dy;
        bool drags;
    };
    const Case cases[] = {
        {"NumericDisplay", 3, 3, false}, {"NumericDisplay", 4, 3, true}, {"StaticLabel", 0, 7, true},
        {"RulerWidget", -4, -3, true},   {"TankWidget", 6, 0, false},
    };
    for (const Case& c : cases) {
        const std::vector<SeenDrag> seen = press_and_move(p, c.cls, c.dx, c.dy);
        ASSERT_EQ(seen.size(), c.drags ? 1u : 0u) << c.cls << " " << c.dx << "," << c.dy;
        if (c.drags) {
            EXPECT_EQ(seen[0].text, QString::fromUtf8(c.cls));
            EXPECT_EQ(seen[0].formats, QStringList{"text/plain"});
            EXPECT_EQ(seen[0].actions, Qt::DropActions(Qt::CopyAction));
            QListWidget* list = nullptr;
            row_of(p, c.cls, &list);
            // The list is the drag's parent, which is also how the collector finds it: it searches
            // the children of the top-level widgets.
            EXPECT_EQ(seen[0].parent, list);
        }
        QListWidget* list = nullptr;
        row_of(p, c.cls, &list);
        // A press whose move was too short is still armed. Releasing it keeps one case from
        // feeding the next.
        send_mouse(list->viewport(), QEvent::MouseButtonRelease, QPoint(1, 1));
    }
}

// Presses every row in turn, action rows included. The 10 pixel move is past the threshold, so a
// row that yields nothing does so because of what it is.
TEST(Palette, EveryRegisteredTypeDragsFromExactlyOneRowAndActionsDragNothing) {
    ScopedWidgetTypes types(catalogue_classes());
    Palette p;
    p.resize(240, 900);
    std::multiset<std::string> dragged;
    for (QListWidget* list : p._lists) {
        for (int i = 0; i < list->count(); ++i) {
            const QPoint start = list->visualItemRect(list->item(i)).center();
            send_mouse(list->viewport(), QEvent::MouseButtonPress, start);
            // The move may end over the next row, but the drag belongs to the row that was
            // pressed.
            for (const SeenDrag& d : drags_during([&] { send_mouse(list->viewport(), QEvent::MouseMove, start + QPoint(0, 10)); }))
                dragged.insert(to_std(d.text));
            send_mouse(list->viewport(), QEvent::MouseButtonRelease, start);
        }
    }
    EXPECT_EQ(dragged, std::multiset<std::string>(WIDGET_TYPE_NAMES.begin(), WIDGET_TYPE_NAMES.end()));
}

// The row stays in the list and can be found, but a press on it followed by a 20 pixel move has to
// end without a drag.
TEST(Palette, UnregisteredTypeRowDragsNothing) {
    const std::string pending = catalogue_classes().back();
    ScopedWidgetTypeWithdrawn withdrawn(pending);
    Palette p;
    p.resize(240, 900);
    EXPECT_TRUE(press_and_move(p, to_qstring(pending), 0, 20).empty());
}

// The dragged row is looked up at the press position, not at the position of the move that crosses
// the threshold. Otherwise a fast movement would drag a neighbour of the row the user took.
TEST(Palette, OnePressYieldsOneDragAndTheRowUnderThePressIsDragged) {
    ScopedWidgetTypes types(catalogue_classes());
    Palette p;
    p.resize(240, 900);
    QListWidget* list = nullptr;
    QListWidgetItem* first = row_of(p, "NumericDisplay", &list);
    const QPoint start = list->visualItemRect(first).center();
    send_mouse(list->viewport(), QEvent::MouseButtonPress, start);
    // Far enough to be over the third row: the drag still carries the pressed row.
    const QPoint over_third = list->visualItemRect(list->item(2)).center();
    auto seen = drags_during([&] { send_mouse(list->viewport(), QEvent::MouseMove, over_third); });
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "NumericDisplay");
    // The press was used up by that drag.
    seen = drags_during([&] { send_mouse(list->viewport(), QEvent::MouseMove, over_third + QPoint(0, 10)); });
    EXPECT_TRUE(seen.empty());
}

// Qt reports the second press of a double click as MouseButtonDblClick and not as
// MouseButtonPress. The release before it has cleared the first press, so the 15 pixel move finds
// no start point.
TEST(Palette, SecondPressOfADoubleClickStartsNoDrag) {
    ScopedWidgetTypes types(catalogue_classes());
    Palette p;
    p.resize(240, 900);
    QListWidget* list = nullptr;
    QListWidgetItem* item = row_of(p, "Gauge", &list);
    const QPoint at = list->visualItemRect(item).center();
    send_mouse(list->viewport(), QEvent::MouseButtonPress, at);
    send_mouse(list->viewport(), QEvent::MouseButtonRelease, at);
    send_mouse(list->viewport(), QEvent::MouseButtonDblClick, at);
    EXPECT_TRUE(drags_during([&] { send_mouse(list->viewport(), QEvent::MouseMove, at + QPoint(0, 15)); }).empty());
}

// The move is past the threshold, so the palette gets as far as looking at the row, finds an
// action and drops the start point.
TEST(Palette, ActionRowDragsNothingAndUsesUpThePress) {
    Palette p;
    p.resize(240, 900);
    QListWidget* list = nullptr;
    QListWidgetItem* pipe = row_of(p, ACTION_CONNECT_PIPE, &list);
    const QPoint start = list->visualItemRect(pipe).center();
    send_mouse(list->viewport(), QEvent::MouseButtonPress, start);
    EXPECT_TRUE(drags_during([&] { send_mouse(list->viewport(), QEvent::MouseMove, start + QPoint(10, 0)); }).empty());
    EXPECT_FALSE(p._drag_start.has_value());
    // Only the start point is cleared here; the list stays recorded until the release.
    EXPECT_EQ(p._drag_list, list);
}

// Differs from a press on an action row: with no item under the press, the move returns early and
// leaves the start point as it was. Only the release then clears both the point and the list.
TEST(Palette, PressBelowTheLastRowStaysRecordedUntilRelease) {
    ScopedWidgetTypes types(catalogue_classes());
    Palette p;
    p.resize(240, 900);
    QListWidget* list = p._lists[4];
    // The list is exactly as tall as its rows plus 2: the bottom pixel row holds no item.
    const QPoint empty_spot(5, list->viewport()->height() - 1);
    // Guards the test's premise; if the spot held a row, the checks below would be about something
    // else.
    ASSERT_EQ(list->itemAt(empty_spot), nullptr);
    send_mouse(list->viewport(), QEvent::MouseButtonPress, empty_spot);
    EXPECT_TRUE(drags_during([&] { send_mouse(list->viewport(), QEvent::MouseMove, empty_spot + QPoint(20, 0)); }).empty());
    EXPECT_EQ(p._drag_start, empty_spot);
    send_mouse(list->viewport(), QEvent::MouseButtonRelease, empty_spot);
    EXPECT_FALSE(p._drag_start.has_value());
    EXPECT_EQ(p._drag_list, nullptr);
}

// Positions are local to each viewport, so the move would measure as 20 pixels from the press and
// pass the threshold. What stops the drag is that the press was recorded for a different list.
TEST(Palette, MoveInAnotherListThanThePressStartsNothing) {
    ScopedWidgetTypes types(catalogue_classes());
    Palette p;
    p.resize(240, 900);
    QListWidget* display = p._lists[0];
    QListWidget* controls = p._lists[1];
    const QPoint start = display->visualItemRect(display->item(0)).center();
    send_mouse(display->viewport(), QEvent::MouseButtonPress, start);
    EXPECT_TRUE(drags_during([&] { send_mouse(controls->viewport(), QEvent::MouseMove, start + QPoint(0, 20)); }).empty());
}

TEST(Palette, ClicksOnActionRowsEmitOnceWidgetRowsNothing) {
    ScopedWidgetTypes types(catalogue_classes());
    Palette p;
    QSignalSpy dialogs(&p, &Palette::open_dialogs_requested);
    QSignalSpy pipe(&p, &Palette::connect_pipe_toggled);
    p.refresh();  // the Dialogs row now has a receiver
    p.show();
    // These clicks go through a shown window, unlike the events sent directly to a viewport in the
    // other tests.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p));
    auto click = [&](const char* cls) {
        QListWidget* list = nullptr;
        QListWidgetItem* item = row_of(p, cls, &list);
        // Scrolls first, because the rectangle used for the click is relative to what the viewport
        // shows at that moment.
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    };
    click(ACTION_OPEN_DIALOGS);
    click("Gauge");
    click(ACTION_CONNECT_PIPE);
    click(ACTION_CONNECT_PIPE);
    EXPECT_EQ(dialogs.count(), 1);
    // Each click on Connect Pipe emits, the second like the first: the palette reports the click
    // and leaves it to the receiver to decide whether the tool is on.
    EXPECT_EQ(pipe.count(), 2);
    // Clicking does not change the Connect Pipe look; only set_connect_pipe_active does.
    EXPECT_EQ(p._connect_pipe_item->background().style(), Qt::NoBrush);
}

// Active and inactive swap the two colours and keep the bold font. Switching off sets a white
// background explicitly, so the row does not return to the NoBrush state of a new palette.
TEST(Palette, ConnectPipeLookFollowsTheToolState) {
    Palette p;
    QListWidgetItem* pipe = p._connect_pipe_item;
    ASSERT_NE(pipe, nullptr);
    p.set_connect_pipe_active(true);
    EXPECT_EQ(pipe->background().color(), QColor("#2563ab"));
    EXPECT_EQ(pipe->foreground().color(), QColor("#ffffff"));
    EXPECT_TRUE(pipe->font().bold());
    p.set_connect_pipe_active(false);
    EXPECT_EQ(pipe->background().color(), QColor("#ffffff"));
    EXPECT_EQ(pipe->foreground().color(), QColor("#2563ab"));
    EXPECT_TRUE(pipe->font().bold());
}

// The filter watches the same events the list needs. If it swallowed them, clicking a row would no
// longer select it; row 1 is used so that a default of row 0 cannot pass for a handled press.
TEST(Palette, EventFilterConsumesNothing) {
    ScopedWidgetTypes types(catalogue_classes());
    Palette p;
    p.resize(240, 900);
    QListWidget* list = p._lists[0];
    const QPoint pos = list->visualItemRect(list->item(1)).center();
    send_mouse(list->viewport(), QEvent::MouseButtonPress, pos);
    send_mouse(list->viewport(), QEvent::MouseButtonRelease, pos);
    // The list still handled the press: its row is selected.
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_TRUE(list->item(1)->isSelected());
}

// A drag from the palette dropped on a canvas creates that type's widget at the drop point.
TEST(PaletteDrop, DraggedRowBecomesAWidgetAtTheDropPoint) {
    // Prefers a catalogue type that is not registered, so a probe widget stands in for it. When
    // all are registered the first one is used, and ScopedWidgetTypes then leaves its real entry
    // alone.
    std::string type;
    for (const std::string& c : catalogue_classes())
        if (!WIDGET_REGISTRY().contains(c)) {
            type = c;
            break;
        }
    if (type.empty()) type = catalogue_classes().front();
    ScopedWidgetTypes types({type});

    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* palette = new Palette;
    auto* canvas = new Canvas;
    canvas->setAcceptDrops(true);
    // Adding them to the layout makes the host their parent, so the palette and the canvas are
    // deleted with it.
    layout->addWidget(palette);
    layout->addWidget(canvas);
    host.resize(1100, 800);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    QListWidget* list = nullptr;
    QListWidgetItem* item = row_of(*palette, to_qstring(type), &list);
    ASSERT_NE(item, nullptr);
    list->scrollToItem(item);
    const QPoint start = list->visualItemRect(item).center();
    const QPoint drop(203, 148);
    send_mouse(list->viewport(), QEvent::MouseButtonPress, start);
    const auto seen = drags_during([&] { send_mouse(list->viewport(), QEvent::MouseMove, start + QPoint(0, 12)); });
    ASSERT_EQ(seen.size(), 1u);
    // The payload is the copy made by the collector, because Qt may already have freed the drag
    // and its own data.
    EXPECT_TRUE(drop_on(canvas, seen[0].payload.get(), drop));
    ASSERT_EQ(canvas->_widgets.size(), 1u);
    HMIWidget* w = canvas->_widgets.front();
    // Compared with a fresh instance from the same registry entry, since a probe need not report
    // the name it was registered under.
    EXPECT_EQ(w->type_name(), WIDGET_REGISTRY().create(type)->type_name());
    // The expected point comes from the canvas's own snapping, so this checks that a drop is
    // snapped, not which point the snapping picks.
    EXPECT_EQ(w->pos(), Canvas::_snap(drop));
    EXPECT_EQ(canvas->_selected(), w);
}
