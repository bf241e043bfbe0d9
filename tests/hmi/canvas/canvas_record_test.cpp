// The screen record and the master record: round trips at any zoom, defaults, entries that cannot
// be loaded, grid values out of bounds, the load guard, files and the reattach hook.

#include <QApplication>
#include <QLabel>
#include <QScrollArea>

#include <algorithm>

#include "canvas_test_support.h"
#include "core/json_codec.h"
#include "hmi/paint_counter.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

namespace velquor::test {
namespace {

// A screen as another studio could have saved it: widget types this studio does not know, with
// keys of their own, integer and real geometry, a pipe to a widget that is not there and a key of
// the record this canvas does not use.
Json sample_screen() {
    return json_loads(R"({
  "zone_cols": 24,
  "zone_rows": 12,
  "zone_w": 40,
  "zone_h": 30,
  "auto_display_sizing": true,
  "manual_scale": 1.5,
  "background_color": "#102030",
  "widgets": [
    {"type": "FutureNumericDisplay", "widget_id": "aaaa", "group_id": "g1", "x": 100, "y": 60, "w": 120, "h": 40,
     "tag_name": "Tank.Level", "font_size": 12, "decimals": 2, "units": "m\u00b3"},
    {"type": "FutureGauge", "widget_id": "bbbb", "group_id": "g1", "x": 100.86956521739131, "y": 200.5,
     "w": 80.25, "h": 80, "needle": {"color": "#ff0000", "width": 3}},
    {"type": "FutureWidget", "widget_id": "cccc", "x": 400, "y": 300, "w": 50, "h": 50, "font_size": 9,
     "rotation": "ninety"}
  ],
  "connections": [
    {"from_id": "aaaa", "to_id": "gone", "color": "#123456", "width": 6, "dash": [4, 2]}
  ],
  "layer_notes": "kept"
})");
}

class CanvasRecord : public CanvasTest {};

TEST_F(CanvasRecord, LoadAndSaveGiveTheRecordBackAtAnyZoom) {
    const Json record = sample_screen();
    for (double zoom : {1.0, 1.15, 1.25, 2.0, 0.25}) {
        canvas._set_zoom(zoom);
        canvas.load_dict(record);
        EXPECT_EQ(json_dumps(canvas.to_dict(), DumpOptions::project_file()),
                  json_dumps(record, DumpOptions::project_file()))
            << "zoom " << zoom;
    }
}

TEST_F(CanvasRecord, RecordLoadedBeforeTheCanvasIsShownSavesUnchanged) {
    // The studio loads the project named on its command line before its window is shown; the
    // widgets then get their geometry events only when the canvas appears.
    Canvas hidden;
    hidden._set_zoom(1.15);
    const Json record = sample_screen();
    hidden.load_dict(record);
    hidden.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden));
    QApplication::processEvents();
    EXPECT_EQ(json_dumps(hidden.to_dict()), json_dumps(record));
}

TEST_F(CanvasRecord, WidgetsAreBuiltAtTheCurrentZoomAndKeepTheirLogicalValues) {
    Json record = Json::object();
    Json w1 = widget_record("ProbeWidget", 10, 20, 100, 50);
    w1["font_size"] = 2;
    Json w2 = Json::object();
    w2["type"] = "ProbeWidget";  // no geometry at all
    record["widgets"] = Json::array({w1, w2});

    canvas._set_zoom(1.25);
    canvas.load_dict(record);
    ASSERT_EQ(canvas._widgets.size(), 2u);
    HMIWidget* a = canvas._widgets[0];
    EXPECT_EQ(a->pos(), QPoint(12, 25));  // 12.5 goes to 12, 25.0 stays
    EXPECT_EQ(a->size(), QSize(125, 62));  // 62.5 goes to 62
    EXPECT_EQ(a->font_size(), 2);          // 2.5 goes to 2
    HMIWidget* b = canvas._widgets[1];
    EXPECT_EQ(b->size(), QSize(150, 100));

    canvas._set_zoom(0.25);
    canvas.load_dict(record);
    EXPECT_EQ(canvas._widgets[0]->font_size(), 1);  // never below 1
    const Json out = canvas.to_dict();
    EXPECT_EQ(out["widgets"][0]["x"], 10);
    EXPECT_EQ(out["widgets"][0]["font_size"], 2);
    EXPECT_EQ(out["widgets"][1]["w"], 120);
    EXPECT_EQ(out["widgets"][1]["h"], 80);
    EXPECT_TRUE(out["widgets"][1]["w"].is_number_integer());
}

TEST_F(CanvasRecord, EmptyMapLoadsTheDefaultScreen) {
    canvas.set_grid(3, 3, 50, 50);
    canvas.background_color = "#000000";
    add(100, 100);
    canvas.load_dict(Json::object());
    EXPECT_TRUE(canvas._widgets.empty());
    const Json out = canvas.to_dict();
    EXPECT_EQ(json_dumps(out), "{\"zone_cols\": 21, \"zone_rows\": 17, \"zone_w\": 35, \"zone_h\": 25, "
                               "\"auto_display_sizing\": false, \"manual_scale\": 1.0, \"background_color\": "
                               "\"#ffffff\", \"widgets\": [], \"connections\": []}");
}

TEST_F(CanvasRecord, EntriesThatCannotBeLoadedAreLeftOutWithALogLine) {
    LogCapture log;
    Json record = Json::object();
    Json strict = widget_record("ProbeStrict", 10, 10);
    strict["boom"] = 1;
    Json bad_kind = widget_record("ProbeWidget", 10, 10);
    bad_kind["font_bold"] = "yes";
    record["widgets"] = Json::array({widget_record("ProbeWidget", 1, 2), "not a widget", widget_record("Gauge", "left", 5),
                                     strict, bad_kind, widget_record("ProbeWidget", 3, 4)});
    canvas.load_dict(record);
    ASSERT_EQ(canvas._widgets.size(), 2u);
    EXPECT_EQ(canvas._widgets[0]->pos(), QPoint(1, 2));
    EXPECT_EQ(canvas._widgets[1]->pos(), QPoint(3, 4));
    EXPECT_EQ(log.count("velquor.canvas", "WARNING", "left out"), 4);
    EXPECT_EQ(log.count("velquor.canvas", "WARNING", "widget 3 (ProbeStrict) left out"), 1);
}

TEST_F(CanvasRecord, UnreadableRecordChangesNothing) {
    HMIWidget* kept = add(100, 100);
    canvas._connections.push_back(Json{{"from_id", "x"}, {"to_id", "y"}});
    const Json before = canvas.to_dict();
    Json bad_widgets = Json::object();
    bad_widgets["widgets"] = Json::object();
    Json bad_pipes = Json::object();
    bad_pipes["widgets"] = Json::array();
    bad_pipes["connections"] = "none";
    for (const Json& bad : {Json::array(), Json("text"), bad_widgets, bad_pipes})
        EXPECT_THROW(canvas.load_dict(bad), CanvasRecordError);
    EXPECT_THROW(canvas.load_master(Json(3)), CanvasRecordError);
    ASSERT_EQ(canvas._widgets.size(), 1u);
    EXPECT_EQ(canvas._widgets[0], kept);
    EXPECT_TRUE(records_equal(canvas.to_dict(), before));
}

TEST_F(CanvasRecord, VeryLargeRecordIsOfferedFirstAndARefusalChangesNothing) {
    HMIWidget* kept = add(100, 100);
    const Json before = canvas.to_dict();
    std::vector<std::size_t> asked;
    canvas.confirm_large_load = [&asked](std::size_t widgets, std::size_t) {
        asked.push_back(widgets);
        return false;
    };
    Json big = Json::object();
    big["widgets"] = Json::array();
    for (std::size_t i = 0; i <= Canvas::LARGE_SCREEN_WIDGETS; ++i) big["widgets"].push_back(Json{{"type", "ProbeWidget"}});
    EXPECT_THROW(canvas.load_dict(big), CanvasRecordError);
    EXPECT_EQ(asked, std::vector<std::size_t>{Canvas::LARGE_SCREEN_WIDGETS + 1});
    ASSERT_EQ(canvas._widgets.size(), 1u);
    EXPECT_EQ(canvas._widgets[0], kept);
    EXPECT_TRUE(records_equal(canvas.to_dict(), before));
    EXPECT_FALSE(canvas.loading());
}

// A record whose widgets would take more than a screen's budget to build is offered with what it
// would take, before anything is built; with nobody to ask it is refused, naming the cost, and the
// canvas keeps what it had. Within the budget nobody is asked.
TEST_F(CanvasRecord, ARecordPastTheBuildBudgetIsOfferedWithItsCostOrRefused) {
    HMIWidget* kept = add(100, 100);
    const Json before = canvas.to_dict();
    const std::string caption(40000, 'x');
    Json costly = Json::object();
    costly["widgets"] = Json::array();
    for (int i = 0; i < 1500; ++i) costly["widgets"].push_back(Json{{"type", "ProbeWidget"}, {"widget_label", caption}});
    const std::size_t cost = Canvas::record_build_bytes(costly["widgets"]);
    EXPECT_GT(cost, Canvas::SCREEN_BUILD_BUDGET);
    EXPECT_GE(cost, 1500 * (Canvas::WIDGET_BUILD_BYTES + caption.size()));
    std::vector<std::pair<std::size_t, std::size_t>> asked;
    canvas.confirm_large_load = [&asked](std::size_t widgets, std::size_t bytes) {
        asked.emplace_back(widgets, bytes);
        return false;
    };
    EXPECT_THROW(canvas.load_dict(costly), CanvasRecordError);
    EXPECT_EQ(asked, (std::vector<std::pair<std::size_t, std::size_t>>{{1500, cost}}));
    canvas.confirm_large_load = nullptr;
    try {
        canvas.load_dict(costly);
        FAIL() << "a record past the budget was built with nobody to ask";
    } catch (const CanvasRecordError& e) {
        EXPECT_EQ(std::string(e.what()), "Screen record of 1500 widgets not loaded: about " +
                                             std::to_string((cost + (1u << 19)) >> 20) +
                                             " MB to build, more than the 160 MB a screen is given");
    }
    ASSERT_EQ(canvas._widgets.size(), 1u);
    EXPECT_EQ(canvas._widgets[0], kept);
    EXPECT_TRUE(records_equal(canvas.to_dict(), before));
    // The same widgets with short captions are within the budget: built without a question.
    canvas.confirm_large_load = [&asked](std::size_t widgets, std::size_t bytes) {
        asked.emplace_back(widgets, bytes);
        return false;
    };
    for (Json& w : costly["widgets"]) w["widget_label"] = "x";
    canvas.load_dict(costly);
    EXPECT_EQ(canvas._widgets.size(), 1500u);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(CanvasRecord, RecordLoadedInBatchesKeepsItsOrderAndTheCanvasFocus) {
    // The canvas as a screen of a window, holding the keyboard focus.
    QWidget window;
    auto* screen = new Canvas(&window);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    screen->setFocus();
    const bool focused = screen->hasFocus();
    bool asked = false;
    screen->confirm_large_load = [&asked](std::size_t, std::size_t) { return asked = true; };
    Json record = Json::object();
    record["widgets"] = Json::array();
    const std::size_t count = 2 * Canvas::LOAD_BATCH + 1;
    for (std::size_t i = 0; i < count; ++i)
        record["widgets"].push_back(widget_record("ProbeWidget", static_cast<int>(i % 30) * 10, 30, 20, 20));
    screen->load_dict(record);
    screen->load_dict(record);  // the second load tears the first layer down
    EXPECT_FALSE(asked);
    ASSERT_EQ(screen->_widgets.size(), count);
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(screen->hasFocus(), focused);
    const Json back = screen->to_dict();
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(back["widgets"][i]["x"], static_cast<int>(i % 30) * 10);
        EXPECT_TRUE(screen->_widgets[i]->isVisible());
        EXPECT_EQ(screen->_widgets[i]->parentWidget(), screen);
    }
    // Stacking follows the record: each widget lies above the ones before it.
    const QObjectList children = screen->children();
    EXPECT_LT(children.indexOf(screen->_widgets.front()), children.indexOf(screen->_widgets.back()));
}

TEST_F(CanvasRecord, GridValuesAreClampedToSaneBounds) {
    LogCapture log;
    Json record = Json::object();
    record["zone_cols"] = -4;
    record["zone_rows"] = "many";
    record["zone_w"] = 0;
    record["zone_h"] = 1e9;
    record["manual_scale"] = nullptr;
    canvas.load_dict(record);
    EXPECT_EQ(canvas.zone_cols, 1);
    EXPECT_EQ(canvas.zone_rows, DEFAULT_ROWS);
    EXPECT_EQ(canvas.zone_w, 1);
    EXPECT_EQ(canvas.zone_h, MAX_ZONE_SIZE);
    EXPECT_DOUBLE_EQ(canvas.manual_scale, 1.0);
    EXPECT_GE(log.count("velquor.canvas", "WARNING", "Screen record:"), 4);
    // A mouse move over the grid must find a zone, not divide by zero.
    QTest::mouseMove(&canvas, QPoint(45, 30));
    EXPECT_EQ(canvas._zone_at(QPoint(40, 26)), (Canvas::ZoneCell{0, 0}));

    // Small zones written by another studio are taken as they are (not raised to 30 x 20).
    Json small = Json::object();
    small["zone_w"] = 12;
    small["zone_h"] = 8;
    canvas.load_dict(small);
    EXPECT_EQ(canvas.to_dict()["zone_w"], 12);
    EXPECT_EQ(canvas.zone_h, 8);
}

TEST_F(CanvasRecord, LoadingEmitsNothingAndRecordsNoSnapshot) {
    Json record = Json::object();
    Json widgets = Json::array();
    for (int i = 0; i < 20; ++i) widgets.push_back(widget_record("ProbeWidget", 10 * i, 40));
    record["widgets"] = widgets;
    canvas.save_snapshot();
    QSignalSpy modified(&canvas, &Canvas::modified);
    QSignalSpy selected(&canvas, &Canvas::widget_selected);
    canvas.load_dict(record);
    EXPECT_EQ(canvas._widgets.size(), 20u);
    EXPECT_EQ(modified.count(), 0);
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(canvas._undo_stack.size(), 1u);
}

TEST_F(CanvasRecord, LoadReplacesOnlyTheScreenLayer) {
    Json master = Json::object();
    master["widgets"] = Json::array({widget_record("ProbeWidget", 0, 0)});
    canvas.load_master(master);
    HMIWidget* header = canvas._master_widgets.at(0);
    add(50, 50);
    canvas.set_master_edit_mode(true);

    Json record = Json::object();
    record["widgets"] = Json::array({widget_record("ProbeWidget", 5, 5)});
    canvas.load_dict(record);
    ASSERT_EQ(canvas._widgets.size(), 1u);
    EXPECT_EQ(canvas._master_widgets, std::vector<HMIWidget*>{header});
    EXPECT_FALSE(canvas._widgets[0]->edit_mode());  // screen widgets are not edited meanwhile
    EXPECT_FALSE(canvas._widgets[0]->isVisible());
    EXPECT_TRUE(header->edit_mode());
}

TEST_F(CanvasRecord, IdsAreMadeUniqueAgainstBothLayers) {
    Json master = Json::object();
    master["widgets"] = Json::array({widget_record("ProbeWidget", 0, 0)});
    master["widgets"][0]["widget_id"] = "shared";
    canvas.load_master(master);
    Json record = Json::object();
    Json a = widget_record("ProbeWidget", 1, 1);
    a["widget_id"] = "shared";
    Json b = widget_record("ProbeWidget", 2, 2);
    b["widget_id"] = "twin";
    Json c = b;
    record["widgets"] = Json::array({a, b, c});
    canvas.load_dict(record);
    EXPECT_EQ(canvas._master_widgets[0]->widget_id, "shared");
    EXPECT_NE(canvas._widgets[0]->widget_id, "shared");
    EXPECT_EQ(canvas._widgets[1]->widget_id, "twin");
    EXPECT_NE(canvas._widgets[2]->widget_id, "twin");
    EXPECT_EQ(canvas._widgets[2]->widget_id.size(), 32u);

    // A master with the id of a screen widget keeps it (master ids are taken as stored).
    canvas.clear_master();
    Json again = Json::object();
    again["widgets"] = Json::array({a});
    canvas.load_dict(again);
    EXPECT_EQ(canvas._widgets[0]->widget_id, "shared");
    canvas.load_master(master);
    EXPECT_EQ(canvas._master_widgets[0]->widget_id, "shared");
    EXPECT_EQ(canvas._widgets[0]->widget_id, "shared");
}

TEST_F(CanvasRecord, LoadKeepsTheToolArmedButForgetsItsAnchor) {
    auto* symbol = add<ProbePidSymbol>(100, 100);
    canvas.set_connect_mode(true);
    canvas._connect_press(symbol);
    ASSERT_TRUE(canvas._connect_from);
    canvas.load_dict(Json::object());
    EXPECT_TRUE(canvas._connect_mode);
    EXPECT_FALSE(canvas._connect_from);
    EXPECT_FALSE(canvas._connect_drag_active);
    EXPECT_EQ(canvas._selected_connection, nullptr);
}

TEST_F(CanvasRecord, MasterLayerRoundTripsAtAZoomAndStacksAboveTheScreen) {
    Json master = Json::object();
    Json header = widget_record("FutureHeader", 0, 0, 775, 40);
    header["font_size"] = 14;
    header["logo"] = "plant.png";
    master["widgets"] = Json::array({header, widget_record("FutureButton", 700.5, 5, 60, 30)});
    master["zone_cols"] = 99;  // a full screen record's other keys are not read
    canvas.load_dict(sample_screen());
    canvas._set_zoom(1.15);
    canvas.load_master(master);
    Json expected = Json::object();
    expected["widgets"] = master["widgets"];
    EXPECT_EQ(json_dumps(canvas.save_master()), json_dumps(expected));
    EXPECT_EQ(canvas.zone_cols, 24);

    // Master widgets come after (above) every screen widget among the canvas's children.
    const QObjectList kids = canvas.children();
    const auto index_of = [&kids](HMIWidget* w) { return kids.indexOf(w); };
    for (HMIWidget* s : canvas._widgets)
        for (HMIWidget* m : canvas._master_widgets) EXPECT_LT(index_of(s), index_of(m));

    // Not editable while the screen is edited; no `modified` from any of the three operations.
    QSignalSpy modified(&canvas, &Canvas::modified);
    EXPECT_FALSE(canvas._master_widgets[0]->edit_mode());
    canvas.clear_master();
    EXPECT_TRUE(canvas._master_widgets.empty());
    EXPECT_EQ(canvas.save_master(), Json({{"widgets", Json::array()}}));
    canvas.load_master(Json::object());
    EXPECT_TRUE(canvas._master_widgets.empty());
    EXPECT_EQ(modified.count(), 0);
}

TEST_F(CanvasRecord, FilesHoldTheRecordAsIndentedJson) {
    TempDir dir;
    canvas.load_dict(sample_screen());
    const std::string path = (dir / "screen.json").string();
    canvas.save_to_file(path);
    EXPECT_EQ(read_file(path), json_dumps(sample_screen(), DumpOptions::project_file()));

    Canvas other;
    QSignalSpy modified(&other, &Canvas::modified);
    other.load_from_file(path);
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(json_dumps(other.to_dict()), json_dumps(sample_screen()));

    // Failures reach the caller; nothing is loaded and nothing is emitted.
    write_file(dir / "bad.json", "{\"widgets\": [");
    EXPECT_THROW(other.load_from_file((dir / "bad.json").string()), JsonParseError);
    EXPECT_THROW(other.load_from_file((dir / "missing.json").string()), JsonFileError);
    EXPECT_THROW(canvas.save_to_file((dir / "screen.json" / "below_a_file.json").string()), JsonFileError);
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(other._widgets.size(), 3u);
}

TEST_F(CanvasRecord, ReattachHookHandsBackTheLiveInstance) {
    auto* keeper = add<ProbeKeeper>(100, 100);
    keeper->widget_id = "cam1";
    keeper->keep = true;
    Json record = canvas.to_dict();
    record["widgets"][0]["group_id"] = "g7";

    canvas.load_dict(record);  // the teardown detaches it, the hook hands it back
    ASSERT_EQ(canvas._widgets.size(), 1u);
    EXPECT_EQ(canvas._widgets[0], keeper);
    EXPECT_EQ(keeper->group_id, "g7");
    EXPECT_EQ(keeper->parentWidget(), &canvas);

    // Without a detached instance the type is built from the record as usual.
    canvas.load_dict(record);
    ASSERT_EQ(canvas._widgets.size(), 1u);
    EXPECT_NE(canvas._widgets[0], keeper);
    EXPECT_EQ(canvas._widgets[0]->widget_id, "cam1");
}

// Counts the paint events of the widgets it watches.
TEST(CanvasInWindow, LoadedWidgetsArePaintedAndOtherWindowsKeepTheirRepaints) {
    register_canvas_probes();
    QScrollArea area;
    auto* canvas = new Canvas;
    area.setWidget(canvas);
    area.resize(800, 600);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));

    // Another window whose label becomes visible just before the load: its repaint is pending.
    QWidget other;
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QApplication::processEvents();
    auto* label = new QLabel(QStringLiteral("late"), &other);
    PaintCounter counter;
    label->installEventFilter(&counter);
    label->show();

    Json record = Json::object();
    record["widgets"] = Json::array({widget_record("ProbeWidget", 10, 10), widget_record("ProbeWidget", 200, 80),
                                     widget_record("ProbeWidget", 400, 300)});
    canvas->load_dict(record);
    ASSERT_EQ(canvas->_widgets.size(), 3u);
    for (HMIWidget* w : canvas->_widgets) w->installEventFilter(&counter);
    // Until every widget has painted: the paints come later on a busy machine, not fewer.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return counter.paints_of[label] >= 1 &&
               std::all_of(canvas->_widgets.begin(), canvas->_widgets.end(), [&](HMIWidget* w) { return counter.paints_of[w] >= 1; });
    }, 10000));
    for (HMIWidget* w : canvas->_widgets) EXPECT_GE(counter.paints_of[w], 1) << w->x();
    EXPECT_GE(counter.paints_of[label], 1);
}

}  // namespace
}  // namespace velquor::test
