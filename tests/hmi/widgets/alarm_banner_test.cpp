// AlarmBannerWidget: the value-matching and priority rules, its record, its own evaluation of the
// alarms, the log shared with the window's store, the flash timer, the icon and pointer input.
#include <gtest/gtest.h>

#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "alarm_banner_test_support.h"
#include "core/json_codec.h"
#include "hmi/widgets/alarm_banner.h"
#include "hmi/widgets/widgets.h"
#include "value_display_test_support.h"

namespace velquor::test {
namespace {

using alarm_banner::_value_matches;
using alarm_banner::migrate_priority;

// Priority and group have defaults, so a test names them only where they matter. The priority is
// stored as given, which lets old or odd spellings reach the code under test.
Json alarm(const std::string& tag, const std::string& condition, const std::string& message,
           const std::string& priority = "Med", const std::string& group = "") {
    return Json{{"tag", tag}, {"condition", condition}, {"message", message}, {"priority", priority}, {"group", group}};
}

// Messages in the log's own order, oldest first.
std::vector<std::string> messages(const AlarmLog& log) {
    std::vector<std::string> out;
    for (const auto& e : log.entries()) out.push_back(e->message);
    return out;
}

TEST(AlarmBannerRules, ValueMatchesTheConditionTable) {
    struct Case {
        std::optional<Json> value;
        const char* condition;
        bool expected;
    };
    // A comparison as numbers makes true equal "1" and "01" equal "1". Otherwise the texts must
    // match exactly, including case and trailing spaces, and true is spelled "True". A condition
    // such as "> 3" is plain text, not an expression. No value does not count as 0, and an empty
    // condition does not match 1.
    const Case cases[] = {
        {Json(1), "1", true},
        {Json(1.0), "1", true},
        {Json(true), "1", true},
        {Json(false), "0", true},
        {Json(true), "True", true},
        {Json(true), "true", false},
        {Json("01"), "1", true},
        {Json(" 7 "), "7", true},
        {Json("RUN"), "RUN", true},
        {Json("run"), "RUN", false},
        {Json("Run "), "Run", false},
        {Json(5), "> 3", false},
        {std::nullopt, "0", false},
        {Json(1), "", false},
    };
    for (const Case& c : cases) {
        // A null pointer stands for a tag that has no value yet, which differs from a value of 0.
        const Json* v = c.value ? &*c.value : nullptr;
        EXPECT_EQ(_value_matches(v, c.condition), c.expected)
            << (c.value ? json_dumps(*c.value) : "no value") << " vs \"" << c.condition << "\"";
        // The banners read each row's condition once and check it against every value.
        EXPECT_EQ(_value_matches(v, alarm_banner::AlarmCondition(c.condition)), c.expected) << c.condition;
    }
}

TEST(AlarmBannerRules, ValueMatchesNumbersAsPythonReadsThemAndNoValueAsNone) {
    const Json nan = Json(std::nan(""));
    // Both sides read as numbers, and NaN equals nothing, itself included. The matching text does
    // not rescue the comparison.
    EXPECT_FALSE(_value_matches(&nan, "nan"));
    const Json one = Json(1);
    for (const char* c : {"1.0", "1e0", " +1 "}) EXPECT_TRUE(_value_matches(&one, c)) << c;
    // Underscores between digits are accepted, as Python's float() does, so "1_000" is the number
    // 1000.
    const Json grouped = Json("1_000");
    EXPECT_TRUE(_value_matches(&grouped, "1000"));
    // "5 bar" is not a number as a whole, so the leading 5 is not picked out and only the
    // identical text matches.
    const Json unit = Json("5 bar");
    EXPECT_FALSE(_value_matches(&unit, "5"));
    EXPECT_TRUE(_value_matches(&unit, "5 bar"));
    // A null pointer and a JSON null both read as the text "None", so a condition can match the
    // absence of a value.
    EXPECT_TRUE(_value_matches(nullptr, "None"));
    const Json null;
    EXPECT_TRUE(_value_matches(&null, "None"));
    // Python's float() does not accept hexadecimal, so this stays text and differs from "16".
    const Json hex = Json("0x10");
    EXPECT_FALSE(_value_matches(&hex, "16"));
}

TEST(AlarmBannerRules, PriorityMigration) {
    // Spaces around the name are trimmed, but case counts: " High " is kept as High, while "low"
    // is unknown and falls back to Med. "Critical" becomes High, and an empty or unknown name
    // becomes Med.
    const std::pair<const char*, const char*> cases[] = {
        {"Low", "Low"}, {" High ", "High"}, {"low", "Med"},     {"Medium", "Med"},
        {"Critical", "High"}, {"", "Med"},  {"Urgent", "Med"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(migrate_priority(std::string_view(in)), out) << in;
    // The cast selects the overload for a JSON value. Null there stands for a row without a
    // priority.
    EXPECT_EQ(migrate_priority(static_cast<const Json*>(nullptr)), "Med");
}

TEST(AlarmBannerRecord, NewBannerAndItsRecord) {
    AlarmBannerWidget w;
    EXPECT_EQ(w.widget_label, "Alarms");
    EXPECT_EQ(w.size(), QSize(320, 40));
    EXPECT_EQ(w.display_mode(), "Popup");
    EXPECT_EQ(*w.alarms, alarm_banner::DEFAULT_ALARMS());
    EXPECT_TRUE(w.all_tags().empty());
    EXPECT_TRUE(WIDGET_REGISTRY().contains("AlarmBannerWidget"));

    const Json d = w.to_dict();
    EXPECT_EQ(d["type"], "AlarmBannerWidget");
    std::vector<std::string> keys;
    bool after_base = false;
    // Collects from "alarms" onwards, so the order of the banner's own keys is checked while the
    // keys before them, shared with other widgets, stay free to change.
    for (const auto& [k, v] : d.items()) {
        if (k == "alarms") after_base = true;
        if (after_base) keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"alarms", "color_active", "color_idle", "display_mode", "max_log_entries",
                                              "column_widths", "config_column_widths", "active_message_out_tag"}));
    EXPECT_EQ(d["column_widths"], json_loads("[130, 220, 100, 100, 100, 100]"));
    EXPECT_EQ(d["max_log_entries"], 200);
}

TEST(AlarmBannerRecord, ReadingMigratesPrioritiesAndChecksColumnWidths) {
    AlarmBannerWidget w;
    // Held from before the read, so the test can tell a list changed in place from one replaced by
    // a new object.
    const std::shared_ptr<Json> shared = w.alarms;
    Json d = w.to_dict();
    d["alarms"] = Json::array({alarm("A", "1", "a", "Critical"), alarm("B", "1", "b", " Low "),
                               alarm("C", "1", "c", "low"), Json{{"tag", "D"}}});
    // Five widths do not fit the six columns, so the whole list is passed over and the defaults
    // stand; it is not filled up or used in part.
    d["column_widths"] = json_loads("[10, 20, 30, 40, 50]");
    // This list is taken as it comes, even with two entries, unlike column_widths.
    d["config_column_widths"] = json_loads("[7, 8]");
    d["display_mode"] = "Fixed";
    w.from_dict(d);
    EXPECT_EQ(w.alarms, shared);  // the list editors hold is changed in place
    EXPECT_EQ((*w.alarms)[0]["priority"], "High");
    EXPECT_EQ((*w.alarms)[1]["priority"], "Low");
    EXPECT_EQ((*w.alarms)[2]["priority"], "Med");
    EXPECT_EQ((*w.alarms)[3]["priority"], "Med");
    EXPECT_EQ(w.column_widths, (std::vector<int>{130, 220, 100, 100, 100, 100}));
    EXPECT_EQ(w.config_column_widths, json_loads("[7, 8]"));
    // isHidden is used because the banner is never shown here, and isVisible would be false in
    // either mode.
    EXPECT_FALSE(w._fixed_table->isHidden());
    EXPECT_FALSE(w._fixed_toolbar->isHidden());
    EXPECT_EQ(w.all_tags(), (std::set<std::string>{"A", "B", "C", "D"}));

    d["column_widths"] = json_loads("[10, 20, 30, 40, 50, 60]");
    // An unknown mode hides the fixed table, just as Popup does.
    d["display_mode"] = "Anything";
    w.from_dict(d);
    EXPECT_EQ(w.column_widths, (std::vector<int>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(w._fixed_table->columnWidth(5), 60);
    EXPECT_TRUE(w._fixed_table->isHidden());

    AlarmBannerWidget bad;
    Json broken = bad.to_dict();
    // A row that is no object makes the read throw, and the banner's alarm list must then be
    // unchanged.
    broken["alarms"] = Json::array({1});
    EXPECT_THROW(bad.from_dict(broken), WidgetRecordError);
    EXPECT_EQ(*bad.alarms, alarm_banner::DEFAULT_ALARMS());
}

// The canvas asks a banner whether it watches a tag on every value; the answer must be the one
// its tag list gives, for rows whose tag is a number, empty, null or missing too.
TEST(AlarmBannerRecord, UsesTagAgreesWithItsTagList) {
    AlarmBannerWidget w;
    *w.alarms = Json::array({alarm("T", "1", "A"), Json{{"tag", 7}, {"condition", "1"}}, alarm("", "1", "B"),
                             Json{{"tag", nullptr}}, Json{{"condition", "1"}}});
    // "7" comes from a tag stored as a number, and "t" checks that case matters. Both functions
    // must change together, or the canvas would hold back values that the banner needs.
    for (const char* name : {"T", "7", "", "None", "X", "t"})
        EXPECT_EQ(w.uses_tag(name), w.all_tags().count(name) != 0) << name;
    EXPECT_TRUE(w.uses_tag("7"));
    w.receive_tag("7", Json(1));
    // Just one entry: the numeric tag is matched by its text, and the rows with another tag or
    // none at all do not react to the value.
    EXPECT_EQ(w._alarm_log->size(), 1u);
}

TEST(AlarmBannerOwnLog, OccurrencesAreLoggedAndCleared) {
    AlarmBannerWidget w;
    *w.alarms = Json::array({alarm("T", "1", "Hot", "Critical", "G1"), alarm("U", "1", "Cold")});
    w.receive_tag("T", Json(1));
    w.receive_tag("T", Json(0));
    // Raised, cleared and raised again gives two entries. A clear only resets the active flag of
    // the open entry; it neither removes it nor adds one.
    w.receive_tag("T", Json(1));
    ASSERT_EQ(w._alarm_log->size(), 2u);
    const auto& e = w._alarm_log->entries();
    EXPECT_FALSE(e[0]->active);
    EXPECT_TRUE(e[1]->active);
    // The list was assigned directly, without from_dict, so "Critical" is also translated when the
    // entry is logged.
    EXPECT_EQ(e[1]->priority, "High");
    EXPECT_EQ(e[1]->group, "G1");
    EXPECT_FALSE(e[0]->ack || e[1]->ack);
    EXPECT_EQ(alarm_log_entry_to_json(*e[1]).begin().key(), "message");

    // Two alarms raised by one evaluation share one time text, in list order.
    AlarmBannerWidget two;
    *two.alarms = Json::array({alarm("X", "RUN", "first"), alarm("X", "RUN", "second")});
    // One value meets the condition of both rows, so a single evaluation logs two entries.
    two.receive_tag("X", Json("RUN"));
    ASSERT_EQ(two._alarm_log->size(), 2u);
    EXPECT_EQ(messages(*two._alarm_log), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(two._alarm_log->entries()[0]->occurred_at, two._alarm_log->entries()[1]->occurred_at);
    EXPECT_EQ(two._alarm_log->entries()[0]->occurred_at.size(), 19u);

    // A tag no alarm watches is kept and activates nothing.
    two.receive_tag("Other", Json(1));
    // The value is remembered even though no alarm uses the tag.
    EXPECT_EQ(two._tag_values.count("Other"), 1u);
    EXPECT_EQ(two._alarm_log->size(), 2u);
}

TEST(AlarmBannerOwnLog, CapDropsTheOldestAndAddingARowRestartsTracking) {
    AlarmBannerWidget w;
    w.set_max_log_entries(10);
    *w.alarms = Json::array({alarm("T", "1", "A")});
    // Eleven cycles against a cap of 10, so exactly one entry has to go.
    for (int i = 0; i < 11; ++i) {
        w.receive_tag("T", Json(1));
        // All entries would otherwise read "A". Renaming the first one makes it possible to see
        // that the oldest was dropped.
        if (i == 0) w._alarm_log->entries()[0]->message = "first";
        w.receive_tag("T", Json(0));
    }
    EXPECT_EQ(w._alarm_log->size(), 10u);
    EXPECT_NE(w._alarm_log->entries()[0]->message, "first");

    w.receive_tag("T", Json(1));
    const AlarmLogEntryPtr open = w._alarm_log->entries().back();
    // A change in the number of rows makes the banner forget which alarms were active. T is still
    // 1, so the next value logs "A" again as a new entry.
    w.alarms->push_back(alarm("", "1", "new row"));
    w.receive_tag("T", Json(1));
    EXPECT_EQ(w._alarm_log->entries().back()->message, "A");
    // Compares the entries by pointer, since both carry the same message.
    EXPECT_NE(w._alarm_log->entries().back(), open);
    EXPECT_TRUE(open->active);  // the earlier occurrence keeps its flag
}

TEST(AlarmBannerOwnLog, AStoredCapOfZeroOrLessStillKeepsEntries) {
    // The stored number is written back unchanged, but the log works with at least 10 entries: 15
    // cycles leave 10, not 0 and not 15.
    for (const long long stored : {0LL, -5LL}) {
        AlarmBannerWidget w;
        Json d = w.to_dict();
        d["max_log_entries"] = stored;
        d["alarms"] = Json::array({alarm("T", "1", "A")});
        w.from_dict(d);
        EXPECT_EQ(w.to_dict()["max_log_entries"], stored);  // the record keeps what was saved
        for (int i = 0; i < 15; ++i) {
            w.receive_tag("T", Json(1));
            w.receive_tag("T", Json(0));
        }
        EXPECT_EQ(w._alarm_log->size(), 10u) << stored;
    }
}

TEST(AlarmBannerSharedLog, TheStoreListIsTheOneShownAndTrimmedInPlace) {
    StoreWindow window;
    auto* w = new AlarmBannerWidget(&window);
    // The id must be set before Edit mode is left, because the store's lists are keyed by it.
    w->widget_id = "b1";
    *w->alarms = Json::array({alarm("T", "1", "A")});
    window.show();
    // Leaving Edit mode ties the banner to the store and creates the list for "b1" there.
    w->set_edit_mode(false);
    ASSERT_EQ(window.store.count("b1"), 1u);
    const AlarmLogPtr shared = window.store["b1"];
    EXPECT_EQ(w->_alarm_log, shared);

    // With a store the window evaluates: a value adds nothing here.
    w->receive_tag("T", Json(1));
    EXPECT_TRUE(shared->empty());
    // The banner still works out which alarms are active for its own display; only the logging is
    // left to the window.
    EXPECT_FALSE(w->_active_messages().empty());

    fill_log(*shared, 50);
    // Trimming 50 entries to 20 drops the oldest 30, which leaves E30 to E49. It must happen
    // within the same list object, because the window's store and other holders point to it.
    w->set_max_log_entries(20);
    EXPECT_EQ(window.store["b1"], shared);
    ASSERT_EQ(shared->size(), 20u);
    EXPECT_EQ(shared->entries().front()->message, "E30");
    EXPECT_EQ(shared->entries().back()->message, "E49");
    // The setter clamps to 10 up to 5000, unlike a cap read from a record, which is kept as
    // stored.
    w->set_max_log_entries(3);
    EXPECT_EQ(w->max_log_entries, 10);
    w->set_max_log_entries(9000);
    EXPECT_EQ(w->max_log_entries, 5000);

    // Another banner has its own list; one rebuilt from the same record shows the same one.
    auto* other = new AlarmBannerWidget(&window);
    other->widget_id = "b2";
    other->set_edit_mode(false);
    EXPECT_NE(other->_alarm_log, shared);
    auto* again = new AlarmBannerWidget(&window);
    // The record carries the id, so the rebuilt banner looks up the list of "b1".
    again->from_dict(w->to_dict());
    // The list outlives the banner because the store holds it as well.
    delete w;
    again->set_display_mode("Fixed");
    again->set_edit_mode(false);
    EXPECT_EQ(again->_alarm_log, shared);
    // The cap of 10 set in passing had already trimmed the list, and raising it to 5000 brought
    // nothing back.
    EXPECT_EQ(again->_fixed_table->rowCount(), 10);
}

TEST(AlarmBannerSharedLog, WithoutAStoreTheBannerLeavesTheStoreAlone) {
    StoreWindow window;
    QWidget elsewhere;
    // The banner sits under a plain widget instead of the window with the store, so it finds no
    // store and does its own logging.
    auto* w = new AlarmBannerWidget(&elsewhere);
    *w->alarms = Json::array({alarm("T", "1", "A")});
    w->set_edit_mode(false);
    w->receive_tag("T", Json(1));
    EXPECT_EQ(w->_alarm_log->size(), 1u);
    EXPECT_TRUE(window.store.empty());
}

TEST(AlarmBannerFlash, RunsOnlyInRunModeWhileAnAlarmIsActive) {
    QWidget top;
    auto* w = new AlarmBannerWidget(&top);
    *w->alarms = Json::array({alarm("T", "1", "A")});
    top.show();
    w->set_edit_mode(false);
    EXPECT_FALSE(w->_flash_timer.isActive());
    w->receive_tag("T", Json(1));
    EXPECT_TRUE(w->_flash_timer.isActive());
    EXPECT_EQ(w->_flash_timer.interval(), 500);
    // One tick, called by hand, turns the flag off, so flashing starts in the lit phase.
    w->_on_flash_tick();
    EXPECT_FALSE(w->_flash_on);

    w->_open_alarm_list();
    ASSERT_TRUE(w->_list_dialog);
    // Entering Edit mode stops the timer, puts the icon back to its lit phase and closes the open
    // list. If the phase were not reset, the icon could stay dark while the banner is edited.
    w->set_edit_mode(true);
    EXPECT_FALSE(w->_flash_timer.isActive());
    EXPECT_TRUE(w->_flash_on);
    EXPECT_FALSE(w->_list_dialog);
    w->set_edit_mode(false);
    // The tag values survive Edit mode, so flashing resumes without waiting for a new value.
    EXPECT_TRUE(w->_flash_timer.isActive());
    w->receive_tag("T", Json(0));
    EXPECT_FALSE(w->_flash_timer.isActive());
}

TEST(AlarmBannerIcon, SizesRoundHalfToEven) {
    const struct {
        int w, h, size;
    } sizes[] = {{320, 40, 36}, {45, 45, 41}, {25, 25, 23}, {5, 5, 6}, {35, 80, 31}, {10, 10, 8}};
    for (const auto& c : sizes) EXPECT_EQ(alarm_icon_size(c.w, c.h), c.size) << c.w << "x" << c.h;
    // The expected values are half the icon size: 41 / 2 = 20.5 goes to the even 20. They do not
    // drop below 6, so 10 gives 6 instead of 5.
    const std::pair<int, int> marks[] = {{36, 18}, {10, 6}, {6, 6}, {41, 20}};
    for (const auto& [size, pt] : marks) EXPECT_EQ(alarm_mark_point_size(size), pt) << size;
}

TEST(AlarmBannerIcon, PaintsIdleActiveAndDarkenedPhasesAndNothingWhenFixed) {
    QWidget top;
    auto* w = new AlarmBannerWidget(&top);
    w->resize(100, 100);
    *w->alarms = Json::array({alarm("T", "1", "A")});
    top.show();
    w->set_edit_mode(false);
    // Inside the triangle, left of the exclamation mark.
    const int size = alarm_icon_size(100, 100);
    // Measured from the centre (50, 50) of the 100 x 100 box, left and downwards by fractions of
    // the icon size, so the sample point moves with the icon if its size changes.
    const int x = 50 - static_cast<int>(0.4 * size / 2);
    const int y = 50 + static_cast<int>(0.6 * size / 2);
    // Takes a fresh grab on every call, so each check sees the banner as painted after the step
    // before it.
    const auto at = [&] { return pixel_at(grab_image(w), x, y).rgb(); };
    EXPECT_EQ(at(), QColor("#334155").rgb());
    w->receive_tag("T", Json(1));
    EXPECT_EQ(at(), QColor("#c53030").rgb());
    w->_on_flash_tick();
    EXPECT_EQ(at(), QColor("#c53030").darker(150).rgb());
    w->set_display_mode("Fixed");
    // The alarm is still active and in its dark phase, so both flash colours are ruled out: Fixed
    // mode must not paint the icon at all.
    EXPECT_NE(at(), QColor("#c53030").darker(150).rgb());
    EXPECT_NE(at(), QColor("#c53030").rgb());
}

// The popup banner's box is drawn as a dashed frame in Edit mode only, so it can be placed.
TEST(AlarmBannerIcon, ThePopupBoxIsFramedInEditModeOnly) {
    QWidget top;
    auto* w = new AlarmBannerWidget(&top);
    w->resize(320, 40);
    top.show();
    // Frame pixels along the top edge (the dashes leave gaps).
    const auto framed = [&] {
        const QImage img = grab_image(w);
        int n = 0;
        // Adds 1 for each of the first 60 pixels in the top row that has exactly the frame's
        // colour.
        for (int x = 0; x < 60; ++x) n += pixel_at(img, x, 0).rgb() == QColor(0xb0, 0xbc, 0xd4).rgb();
        return n;
    };
    w->set_edit_mode(true);
    EXPECT_GT(framed(), 20);
    w->set_edit_mode(false);
    EXPECT_EQ(framed(), 0);
}

TEST(AlarmBannerInput, OnlyALeftReleaseInRunModeOpensTheList) {
    QWidget top;
    auto* w = new AlarmBannerWidget(&top);
    top.show();
    w->set_edit_mode(false);
    QTest::mouseClick(w, Qt::RightButton);
    QTest::mouseClick(w, Qt::MiddleButton);
    EXPECT_FALSE(w->_list_dialog);
    QTest::mouseClick(w, Qt::LeftButton);
    ASSERT_TRUE(w->_list_dialog);
    // The list belongs to the window rather than to the banner that opened it.
    EXPECT_EQ(w->_list_dialog->parentWidget(), &top);
    // This already closes the open list, so the click that follows shows that Edit mode does not
    // open another.
    w->set_edit_mode(true);
    QTest::mouseClick(w, Qt::LeftButton);
    EXPECT_FALSE(w->_list_dialog);
}

TEST(AlarmBannerInput, EditModeTurnsClicksOnTheChildrenIntoSelection) {
    QWidget top;
    auto* w = new AlarmBannerWidget(&top);
    w->resize(400, 200);
    // Only Fixed mode shows the table and the export button that are clicked below.
    w->set_display_mode("Fixed");
    BannerPrompts answers;
    // Installed before any click, so that an export request is recorded here and can be counted.
    answers.install(*w);
    top.show();
    int selected = 0;
    QObject::connect(w, &HMIWidget::selected_changed, [&selected](HMIWidget*) { ++selected; });
    // No call has changed the mode, so these clicks also show that a new banner starts in Edit
    // mode.
    QTest::mouseClick(w->_btn_export_fixed, Qt::LeftButton);
    // A table receives mouse input through its viewport, so the click has to go there and not to
    // the table itself.
    QTest::mouseClick(w->_fixed_table->viewport(), Qt::LeftButton);
    EXPECT_EQ(selected, 2);
    EXPECT_TRUE(answers.save_requests.empty());
    EXPECT_FALSE(w->_list_dialog);

    w->set_edit_mode(false);
    // In Run mode the same click reaches the button: one save request, and the selection count
    // stays at 2.
    QTest::mouseClick(w->_btn_export_fixed, Qt::LeftButton);
    EXPECT_EQ(answers.save_requests.size(), 1u);
    EXPECT_EQ(selected, 2);
}

TEST(AlarmBannerInput, HidingClosesTheListAndAnEditorThatStillExists) {
    QWidget top;
    auto* w = new AlarmBannerWidget(&top);
    top.show();
    w->set_edit_mode(false);
    w->_open_alarm_list();
    auto* editor = new QDialog(&top);
    // The editor deletes itself on close, so the banner's pointer to it must turn null by itself
    // rather than dangle.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->show();
    w->_alarm_config_dialog = editor;
    w->hide();
    EXPECT_FALSE(w->_list_dialog);
    // Deletion on close is deferred to the event loop, which is not running here, so the pending
    // delete is carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w->_alarm_config_dialog);  // closed, and deleted on close

    // An editor already gone, and no list open: hiding again touches nothing.
    w->show();
    w->hide();
    EXPECT_FALSE(w->_list_dialog);
}

TEST(AlarmBannerInput, DraggedColumnWidthsAreKeptForTheNextWindow) {
    QWidget top;
    auto* w = new AlarmBannerWidget(&top);
    top.show();
    w->set_edit_mode(false);
    w->_open_alarm_list();
    // Resizing the header section stands in for the user's drag and must reach column_widths at
    // once, before the window closes.
    w->_list_table()->horizontalHeader()->resizeSection(1, 333);
    EXPECT_EQ(w->column_widths[1], 333);
    w->_list_dialog->close();
    EXPECT_FALSE(w->_list_dialog);
    w->_open_alarm_list();
    EXPECT_EQ(w->_list_table()->columnWidth(1), 333);
    EXPECT_EQ(w->to_dict()["column_widths"][1], 333);
    EXPECT_EQ(w->_fixed_table->columnWidth(1), 220);  // the other table is left as it was

    // With two widths left, column 4 is out of range. The report of its change from 100 to 50 is
    // ignored, and the list is not extended.
    w->column_widths.resize(2);
    w->_on_column_resized(4, 100, 50);
    EXPECT_EQ(w->column_widths, (std::vector<int>{130, 333}));
}

}  // namespace
}  // namespace velquor::test
