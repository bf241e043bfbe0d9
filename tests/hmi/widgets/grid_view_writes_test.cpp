// GridView writes in Run mode: button cells (toggle and momentary) pressed with the mouse, the
// release a momentary press owes whatever ends it, the keypad and keyboard of writable cells, and
// one grid writing through the real main window to the simulator.
#include <functional>
#include <string>

#include "../main_window/main_window_test_support.h"
#include "grid_test_support.h"
#include "comms/base_driver.h"
#include "value_display_test_support.h"

namespace velquor::test {
namespace {

using Writes = std::vector<std::pair<std::string, Json>>;

struct GridViewWrites : GridOnCanvas {
    void SetUp() override {
        GridOnCanvas::SetUp();
        host.watch(grid);
        canvas.set_edit_mode(false);
        ASSERT_FALSE(grid->edit_mode());
    }
    void click(QPoint p) {
        press(p);
        release(p);
    }
    WriteHost host;
};

// Every write is a real number, as the signal's contract asks of button and keypad writes.
void expect_reals(const Writes& writes) {
    for (const auto& [tag, value] : writes) EXPECT_TRUE(value.is_number_float()) << tag << " " << value.dump();
}

TEST_F(GridViewWrites, ButtonCells) {
    struct Case {
        const char* what;
        std::string mode;
        std::string tag;
        std::optional<Json> reported;  // the tag's value before the first press
        bool echo;
        std::function<void(GridViewWrites&)> gesture;
        Writes expected;
    };
    const auto press_and_release_outside = [](GridViewWrites& t) {
        t.press(QPoint(60, 50));
        t.release(QPoint(-50, -50));
    };
    const auto two_clicks = [](GridViewWrites& t) {
        t.click(QPoint(60, 50));
        t.click(QPoint(60, 50));
    };
    const auto one_click = [](GridViewWrites& t) { t.click(QPoint(60, 50)); };
    const Case cases[] = {
        {"momentary, released outside the widget", "Momentary", "T", {}, false, press_and_release_outside,
         {{"T", 1.0}, {"T", 0.0}}},
        {"any other text writes momentarily and is released", "momentary", "T", {}, false,
         press_and_release_outside, {{"T", 1.0}, {"T", 0.0}}},
        {"an empty mode is momentary too", "", "T", {}, false, one_click, {{"T", 1.0}, {"T", 0.0}}},
        {"toggle flips on each press, echoed or not", "Toggle", "T", {}, true, two_clicks, {{"T", 1.0}, {"T", 0.0}}},
        {"toggle before the echo", "Toggle", "T", {}, false, two_clicks, {{"T", 1.0}, {"T", 0.0}}},
        {"toggle from a reported 5", "Toggle", "T", Json(5), false, one_click, {{"T", 0.0}}},
        {"toggle from a reported text", "Toggle", "T", Json("abc"), false, one_click, {{"T", 1.0}}},
        {"no tag, no write", "Momentary", "", {}, false, one_click, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case a Run session of its own: a toggle counts its own recent press over the tag's.
        grid->set_edit_mode(true);
        grid->set_edit_mode(false);
        grid->cell(0, 0) = GridCell{.cell_type = "Button", .tag_name = c.tag, .write_mode = c.mode};
        if (c.reported) grid->receive_tag(c.tag, *c.reported);
        host.writes.clear();
        host.echo = c.echo;
        c.gesture(*this);
        EXPECT_EQ(host.writes, c.expected);
        expect_reals(host.writes);
        EXPECT_FALSE(grid->_pressed_cell);
        // The cell shows what it wrote last.
        if (!c.expected.empty()) {
            EXPECT_EQ(grid->cell(0, 0)._value, c.expected.back().second.get<double>());
        }
    }
}

TEST_F(GridViewWrites, PressesThatWriteNothing) {
    grid->cell(0, 0) = GridCell{.cell_type = "Button", .tag_name = "T", .write_mode = "Toggle"};
    grid->cell(0, 1) = GridCell{.cell_type = "Value", .tag_name = "V", .access = "Read"};
    grid->cell(0, 2) = GridCell{.cell_type = "Value", .access = "Write"};
    ScriptedEntry entry;
    // The title band, the right button, a read-only and an unbound cell.
    click(QPoint(60, 10));
    press(QPoint(60, 50), {}, Qt::RightButton);
    release(QPoint(60, 50), Qt::RightButton);
    click(QPoint(180, 50));
    click(QPoint(300, 50));
    EXPECT_TRUE(host.writes.empty());
    EXPECT_TRUE(entry.number_requests.empty());
    EXPECT_TRUE(entry.text_requests.empty());
    // The second press of a fast double click is a press: it toggles back.
    click(QPoint(60, 50));
    QTest::mouseDClick(grid, Qt::LeftButton, {}, QPoint(60, 50));
    release(QPoint(60, 50));
    EXPECT_EQ(host.writes, (Writes{{"T", 1.0}, {"T", 0.0}}));
}

TEST_F(GridViewWrites, AnInterruptedMomentaryPressIsReleasedOnce) {
    struct Case {
        const char* what;
        std::function<void(GridViewWrites&)> interrupt;
    };
    const Case cases[] = {
        {"hidden by its visibility tag",
         [](GridViewWrites& t) {
             t.grid->visibility_tag = "Show";
             t.canvas.invalidate_tag_index();
             t.canvas.update_tag("Show", Json(false));
             ASSERT_TRUE(t.grid->isHidden());
         }},
        {"disabled by authorization", [](GridViewWrites& t) { t.grid->setEnabled(false); }},
        {"mouse grab lost",
         [](GridViewWrites& t) {
             QEvent ungrab(QEvent::UngrabMouse);
             QApplication::sendEvent(t.grid, &ungrab);
         }},
        {"Run mode left", [](GridViewWrites& t) { t.canvas.set_edit_mode(true); }},
        {"the popup closed", [](GridViewWrites& t) { t.canvas.hide(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grid->cell(1, 0) = GridCell{.cell_type = "Button", .tag_name = "T"};
        host.writes.clear();
        press(QPoint(60, 120));
        c.interrupt(*this);
        EXPECT_EQ(host.writes, (Writes{{"T", 1.0}, {"T", 0.0}}));
        EXPECT_EQ(grid->cell(1, 0)._value, 0.0);
        // The release that may still come owes nothing more.
        release(QPoint(60, 120));
        EXPECT_EQ(host.writes.size(), 2u);
        // Back to a shown, enabled grid in Run mode.
        grid->visibility_tag.clear();
        grid->setEnabled(true);
        canvas.show();
        canvas.set_edit_mode(false);
        grid->show();
    }

    // A toggle press owes nothing.
    grid->cell(1, 0).write_mode = "Toggle";
    host.writes.clear();
    press(QPoint(60, 120));
    grid->setEnabled(false);
    release(QPoint(60, 120));
    EXPECT_EQ(host.writes, (Writes{{"T", 1.0}}));
}

TEST(GridViewWritesLifetime, DestroyingAPressedGridReleasesOnce) {
    auto* g = new GridView;
    g->set_edit_mode(false);
    g->cell(0, 0) = GridCell{.cell_type = "Button", .tag_name = "T"};
    WriteHost host;
    host.watch(g);
    g->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(g));
    QTest::mousePress(g, Qt::LeftButton, {}, QPoint(60, 50));
    // Destroyed while still shown: only the destructor can still write the release.
    delete g;
    EXPECT_EQ(host.writes, (Writes{{"T", 1.0}, {"T", 0.0}}));
    // QTest remembers the held button; let it go for the tests that follow.
    QWidget other;
    QTest::mouseRelease(&other, Qt::LeftButton, {}, QPoint(1, 1));
}

TEST_F(GridViewWrites, ValueCellsWriteTheClampedEntry) {
    ScriptedEntry entry;
    GridCell& cell = grid->cell(0, 0);
    cell = GridCell{.cell_type = "Value", .tag_name = "SP", .label = "Setpoint", .unit = "bar", .decimals = 2,
                    .access = "Write"};
    struct Case {
        std::optional<double> entered;
        std::optional<double> written;
    };
    const Case cases[] = {{150.0, 100.0}, {-5.0, 0.0}, {42.5, 42.5}, {std::nullopt, std::nullopt}};
    double shown = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered ? std::to_string(*c.entered) : "cancelled");
        host.writes.clear();
        entry.number_requests.clear();
        entry.numbers = {c.entered};
        click(QPoint(60, 50));
        ASSERT_EQ(entry.number_requests.size(), 1u);
        const NumericEntryRequest& r = entry.number_requests[0];
        EXPECT_EQ(r.title, "Setpoint");
        EXPECT_EQ(r.current, shown) << "the keypad starts from the cell's value";
        EXPECT_EQ(r.decimals, 2);
        EXPECT_EQ(r.minimum, 0.0);
        EXPECT_EQ(r.maximum, 100.0);
        EXPECT_EQ(r.units, "bar");
        EXPECT_EQ(entry.parents.back(), grid);
        if (c.written) {
            EXPECT_EQ(host.writes, (Writes{{"SP", *c.written}}));
            expect_reals(host.writes);
            shown = *c.written;
        } else {
            EXPECT_TRUE(host.writes.empty());
        }
        EXPECT_EQ(grid->cell(0, 0)._value, shown);
    }

    // A range upside down gives its minimum; an empty label titles the keypad with the tag.
    cell.label.clear();
    cell.value_min = 10.0;
    cell.value_max = 5.0;
    host.writes.clear();
    entry.numbers = {7.0};
    click(QPoint(60, 50));
    EXPECT_EQ(entry.number_requests.back().title, "SP");
    EXPECT_EQ(host.writes, (Writes{{"SP", 10.0}}));
}

TEST_F(GridViewWrites, OtherWritableCellsOpenTheKeyboard) {
    ScriptedEntry entry;
    grid->cell(0, 0) = GridCell{.cell_type = "Text", .tag_name = "R1", .label = "Recipe name", .access = "Write"};
    grid->cell(0, 1) = GridCell{.cell_type = "Indicator", .tag_name = "R2", .access = "Write"};
    grid->cell(0, 2) = GridCell{.cell_type = "Bar", .tag_name = "R3", .access = "Write"};
    grid->cell(0, 1)._value = 3.0;
    // The third entry finds no answer queued: the operator cancels it.
    entry.texts.emplace_back(QStringLiteral("Batch 7"));
    entry.texts.emplace_back(QString());
    click(QPoint(60, 50));
    click(QPoint(180, 50));
    click(QPoint(300, 50));
    ASSERT_EQ(entry.text_requests.size(), 3u);
    // The keyboard starts from the caption, not from the tag's value.
    EXPECT_EQ(entry.text_requests[0].title, "Recipe name");
    EXPECT_EQ(entry.text_requests[0].current, "Recipe name");
    EXPECT_EQ(entry.text_requests[1].title, "R2");
    EXPECT_EQ(entry.text_requests[1].current, "");
    EXPECT_EQ(host.writes, (Writes{{"R1", Json("Batch 7")}, {"R2", Json("")}}));
    EXPECT_EQ(grid->cell(0, 1)._value, 3.0) << "a text write leaves the number alone";
    EXPECT_TRUE(entry.number_requests.empty());
}

TEST(GridViewWritesEntry, AGridDeletedDuringItsEntryWritesNothing) {
    ClosingEntry entry;
    for (const char* type : {"Value", "Text"}) {
        SCOPED_TRACE(type);
        int writes = 0;
        auto* g = new GridView;
        g->set_edit_mode(false);
        g->cell(0, 0) = GridCell{.cell_type = type, .tag_name = "T", .access = "Write"};
        QObject::connect(g, &GridView::cell_write_request, [&writes](const QString&, const Json&) { ++writes; });
        g->_pressed_cell = CellPos{0, 0};
        g->_handle_write_click(0, 0);
        EXPECT_EQ(writes, 0);
    }
}

struct GridViewWritesMainWindow : IsolatedSettings {};

TEST_F(GridViewWritesMainWindow, MomentaryCellDrivesTheSimulatedTag) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w._project.tags = Json::array({Json{{"name", "Horn"}, {"data_type", "INT"}}});
    w._conn.connect_simulation_mode();
    ASSERT_NE(w._conn.driver, nullptr);
    auto* g = new GridView;
    w._canvas->add_widget(g, QPoint(100, 100));
    g->cell(0, 0) = GridCell{.cell_type = "Button", .tag_name = "Horn"};
    w._canvas->set_edit_mode(false);
    w._tag_io.connect_write_signals();

    QTest::mousePress(g, Qt::LeftButton, {}, QPoint(60, 50));
    // Converted to the tag's type on its way to the device.
    EXPECT_EQ(w._conn.driver->read_tag("Horn"), Json(1));
    ASSERT_TRUE(w._conn.driver->read_tag("Horn"));
    EXPECT_TRUE(w._conn.driver->read_tag("Horn")->is_number_integer());
    EXPECT_EQ(w._tag_value_cache.at("Horn"), Json(1));
    QTest::mouseRelease(g, Qt::LeftButton, {}, QPoint(-50, -50));
    EXPECT_EQ(w._conn.driver->read_tag("Horn"), Json(0));
    w._canvas->set_edit_mode(true);
}

}  // namespace
}  // namespace velquor::test
