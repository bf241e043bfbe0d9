/*
 * Checks how a type name becomes a widget, and what happens when the name is unknown. The registry
 * creates objects by exact name and lists its keys in a fixed order; new_widget_for_record picks
 * the class from a record's "type" and falls back to UnregisteredWidget. That placeholder must
 * carry foreign data through load and save unharmed. The last test takes one widget through
 * creation, mouse editing, copy, paste and recording. The global registry is shared between tests,
 * so those that need ProbeWidget register it first.
 */
#include <set>

#include <QImage>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "session/project/help_content.h"
#include "hmi/widgets/unregistered_widget.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

TEST(WidgetRegistry, TypeNamesAndHelpTableHaveTheSame35Keys) {
    // A set drops repeats, so a name listed twice would bring the count below 35.
    const std::set<std::string> names(WIDGET_TYPE_NAMES.begin(), WIDGET_TYPE_NAMES.end());
    EXPECT_EQ(names.size(), 35u);
    std::set<std::string> help_keys;
    for (const WidgetHelpEntry& e : WIDGET_HELP) help_keys.insert(e.key);
    EXPECT_EQ(help_keys, names);
    EXPECT_STREQ(WIDGET_TYPE_NAMES.front(), "NumericDisplay");
    // The set comparison ignores order, so these three positions pin the sequence of the list
    // itself.
    EXPECT_STREQ(WIDGET_TYPE_NAMES[14], "GridView");
    EXPECT_STREQ(WIDGET_TYPE_NAMES.back(), "TwinChartsWidget");
}

TEST(WidgetRegistry, EveryRegisteredClassWritesItsOwnKeyAsType) {
    // Several tests call this in one process, and the registry refuses a name it already holds, so
    // the helper has to tolerate repeated calls.
    register_probe_widget();
    for (const std::string& key : WIDGET_REGISTRY().keys()) {
        const std::unique_ptr<HMIWidget> w = WIDGET_REGISTRY().create(key);
        ASSERT_NE(w, nullptr) << key;
        // A saved record finds its class again through "type". A class writing another name would
        // come back as a different type or as a placeholder.
        EXPECT_EQ(w->to_dict()["type"], key);
    }
}

TEST(WidgetRegistry, LookupIsExactAndAbsentForOtherNames) {
    register_probe_widget();
    ASSERT_NE(WIDGET_REGISTRY().find("ProbeWidget"), nullptr);
    // The temporary unique_ptr lives until the end of the full expression, so the cast sees a live
    // object that is then destroyed.
    EXPECT_NE(dynamic_cast<ProbeWidget*>(WIDGET_REGISTRY().create("ProbeWidget").get()), nullptr);
    // Wrong case, the base class, an empty name and a trailing space: each yields null rather than
    // a near match or an exception.
    for (const char* name : {"probewidget", "HMIWidget", "", "ProbeWidget "}) {
        EXPECT_EQ(WIDGET_REGISTRY().find(name), nullptr) << name;
        EXPECT_EQ(WIDGET_REGISTRY().create(name), nullptr) << name;
    }
    // Bad registrations throw, unlike failed lookups: a name already taken, an empty name, and a
    // type with no constructor function.
    EXPECT_THROW(WIDGET_REGISTRY().add_class<ProbeWidget>("ProbeWidget"), std::invalid_argument);
    EXPECT_THROW(WIDGET_REGISTRY().add_class<ProbeWidget>(""), std::invalid_argument);
    EXPECT_THROW(WIDGET_REGISTRY().add(WidgetType{"NoConstructor", {}, {}}), std::invalid_argument);
}

TEST(WidgetRegistry, KeysKeepTheFixedOrderWhateverTheRegistrationOrder) {
    WidgetRegistry r;
    r.add_class<ProbeWidget>("Zeta");
    r.add_class<ProbeWidget>("TwinChartsWidget");
    r.add_class<ProbeWidget>("Gauge");
    r.add_class<ProbeWidget>("NumericDisplay");
    r.add_class<ProbeWidget>("Alpha");
    // Names from the fixed list come first, in that list's order; the others follow in the order
    // they were added, so Zeta stays ahead of Alpha.
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"NumericDisplay", "Gauge", "TwinChartsWidget", "Zeta", "Alpha"}));
    EXPECT_EQ(r.size(), 5u);
}

TEST(WidgetRegistry, RecordsOfUnknownTypesLoadAsPlaceholders) {
    register_probe_widget();
    EXPECT_NE(dynamic_cast<ProbeWidget*>(new_widget_for_record(Json{{"type", "ProbeWidget"}}).get()), nullptr);
    // A missing "type" and one that is not a string are handled like an unknown name, so one odd
    // record does not stop a load.
    for (const Json& record : {Json{{"type", "FutureGaugeWidget"}}, Json{{"type", "probewidget"}}, Json::object(),
                               Json{{"type", 5}}}) {
        const std::unique_ptr<HMIWidget> w = new_widget_for_record(record);
        EXPECT_NE(dynamic_cast<UnregisteredWidget*>(w.get()), nullptr) << json_dumps(record);
    }
    UnregisteredWidget w;
    // The placeholder is tolerant of content, not of shape: a record that is not an object is
    // still an error.
    EXPECT_THROW(w.from_dict(Json::array()), WidgetRecordError);
}

// A record written by a newer studio: a type this one does not know, keys of its own, and a base
// key holding a kind of value this studio does not read.
const char* const kFutureRecord = R"({
  "type": "FutureGaugeWidget",
  "widget_id": "0badc0de0badc0de0badc0de0badc0de",
  "group_id": "",
  "x": 40,
  "y": 100.86956521739131,
  "w": 200,
  "h": 150.0,
  "tag_name": "Pressure",
  "tag_min": 0,
  "tag_max": 10.5,
  "label": {
    "en": "Pressure",
    "de": "Druck \u00fc"
  },
  "font_family": "Tahoma",
  "font_size": 12,
  "font_bold": false,
  "font_italic": false,
  "text_color": "#1e2d4a",
  "visibility_enabled": true,
  "visibility_tag": "",
  "visibility_invert": false,
  "rotation": 0.0,
  "allowed_groups": [],
  "auth_mode": "Hidden",
  "needle_style": "arrow",
  "zones": [
    {
      "from": 0,
      "to": 7.5,
      "color": "#22a855",
      "blink": false
    }
  ],
  "scale": 1e-05,
  "limit": NaN
})";

TEST(UnregisteredWidget, SurvivesLoadAndSaveByteForByte) {
    const Json record = json_loads(kFutureRecord);
    const std::unique_ptr<HMIWidget> w = new_widget_for_record(record);
    w->from_dict(record);
    EXPECT_EQ(w->type_name(), "FutureGaugeWidget");
    // The widget sits on whole pixels, so y = 100.8695... becomes 101 here, although the record's
    // own value must survive.
    EXPECT_EQ(w->geometry(), QRect(40, 101, 200, 150));
    EXPECT_EQ(w->tag_name, "Pressure");
    EXPECT_EQ(w->widget_label, "Widget");  // a label this studio cannot read is kept, not applied

    // The screen record writes the widget's map with its logical geometry, which the canvas
    // takes from the entry as it stands.
    Json saved = w->to_dict();
    // RecordNumber keeps both the fraction of y and the real form of 150.0. Assigning to a key
    // that exists leaves its place in the map unchanged.
    for (const char* key : {"x", "y", "w", "h"}) saved[key] = RecordNumber::from_json(record[key], key).to_json();
    // Compared as text because NaN is unequal to itself, so comparing the maps could not succeed.
    // Text also shows key order and forms such as 1e-05.
    EXPECT_EQ(json_dumps(saved, DumpOptions::project_file()), kFutureRecord);
}

TEST(UnregisteredWidget, WritesBackWhatWasChangedOnTheCanvas) {
    const Json record = json_loads(kFutureRecord);
    UnregisteredWidget w;
    w.from_dict(record);
    w.move(60, 70);
    w.group_id = "feedfacefeedfacefeedfacefeedface";
    w.visibility_enabled = false;
    const Json out = w.to_dict();
    EXPECT_EQ(out["x"], 60);
    EXPECT_EQ(out["y"], 70);
    EXPECT_EQ(out["group_id"], "feedfacefeedfacefeedfacefeedface");
    EXPECT_EQ(out["visibility_enabled"], false);
    // The label could not be read as a string, and the widget shows its default instead. That
    // default must not overwrite the stored value.
    EXPECT_EQ(out["label"], record["label"]);
    EXPECT_EQ(out["zones"], record["zones"]);
    // Keys stay where they were.
    std::vector<std::string> in_keys, out_keys;
    for (const auto& [k, v] : record.items()) in_keys.push_back(k);
    for (const auto& [k, v] : out.items()) out_keys.push_back(k);
    EXPECT_EQ(out_keys, in_keys);

    // A sparse record gains no base keys it did not have, except a changed geometry.
    UnregisteredWidget sparse;
    // The record gives no position or size, so the base defaults of 0, 0, 120 and 80 apply and are
    // written after the existing keys. Other base fields still at their defaults are not added.
    sparse.from_dict(Json{{"type", "X"}, {"custom", 1}});
    EXPECT_EQ(sparse.to_dict(), (Json{{"type", "X"}, {"custom", 1}, {"x", 0}, {"y", 0}, {"w", 120}, {"h", 80}}));
}

TEST(UnregisteredWidget, DrawsADashedFrameNamingItsType) {
    TestCanvas canvas;
    auto* w = new UnregisteredWidget;
    w->from_dict(Json{{"type", "FutureGaugeWidget"}});
    canvas.add(w);
    QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb grey = qRgb(0x94, 0xa3, 0xb8);
    int frame = 0;
    // Counts grey pixels along the top row. A solid line would fill the full width, and a missing
    // frame would give none.
    for (int x = 0; x < img.width(); ++x) frame += img.pixel(x, 0) == grey;
    EXPECT_GT(frame, 20);
    EXPECT_LT(frame, img.width());  // dashed
    int text = 0;
    // Looks only in the middle of the widget, away from the frame. One pixel of the exact text
    // colour is enough, since smoothed glyph edges blend with the background.
    for (int y = 20; y < 60; ++y)
        for (int x = 10; x < 110; ++x) text += img.pixel(x, y) == qRgb(0x64, 0x74, 0x8b) ? 1 : 0;
    EXPECT_GT(text, 0);
    w->set_selected(true);
    img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(img.pixel(0, 40), qRgb(0x25, 0x63, 0xab));
}

// The whole life of a widget of a registered type, as the designer uses it.
TEST(WidgetRegistry, CreatedByNameDrawnSelectedDraggedResizedCopiedPastedAndRecorded) {
    register_probe_widget();
    // The clipboards outlive a single test, so they are emptied here and again at the end to keep
    // the tests independent.
    reset_clipboards();
    TestCanvas canvas;
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    std::unique_ptr<HMIWidget> made = WIDGET_REGISTRY().create("ProbeWidget");
    ASSERT_NE(made, nullptr);
    HMIWidget* w = canvas.add(made.release());
    w->move(40, 40);

    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(50, 30));
    EXPECT_TRUE(w->selected());
    EXPECT_EQ(canvas.selection, (std::vector<HMIWidget*>{w}));
    // The pointer moves by (10, 15) from the press point, which takes the widget from (40, 40) to
    // (50, 55).
    QTest::mouseMove(w, QPoint(60, 45));
    // Mouse positions are relative to the widget. It has moved along with the pointer, so the same
    // screen point is (50, 30) again.
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(50, 30));
    EXPECT_EQ(w->pos(), QPoint(50, 55));

    // This point lies on the bottom-right handle of the 120 x 80 widget, so the drag resizes: 20
    // pixels each way gives 140 x 100. The top-left corner stays put, so the release uses the same
    // coordinates as the move.
    QTest::mousePress(w, Qt::LeftButton, {}, QPoint(117, 77));
    QTest::mouseMove(w, QPoint(137, 97));
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(137, 97));
    EXPECT_EQ(w->size(), QSize(140, 100));
    // One snapshot for the move and one for the resize.
    EXPECT_EQ(canvas.snapshots, 2);

    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(img.pixel(0, 50), qRgb(0x25, 0x63, 0xab));

    w->_ctx_copy();
    canvas.paste_clipboard();
    ASSERT_EQ(canvas.widgets.size(), 2u);
    HMIWidget* copy = canvas.widgets[1];
    // The copy keeps the size and lands 20 pixels right of and below the source: 50 + 20 and 55 +
    // 20.
    EXPECT_EQ(copy->geometry(), QRect(70, 75, 140, 100));
    EXPECT_EQ(copy->type_name(), "ProbeWidget");

    const Json record = w->to_dict();
    // Going through text makes this match a real save and load. The first call chooses the class;
    // the from_dict call after it applies the values.
    const std::unique_ptr<HMIWidget> loaded = new_widget_for_record(json_loads(json_dumps(record)));
    loaded->from_dict(json_loads(json_dumps(record)));
    EXPECT_EQ(loaded->to_dict(), record);
    reset_clipboards();
}

}  // namespace
}  // namespace velquor::test
