// The Run-mode widget services over a small host: the walk and its cache, the chart samplers on
// a fake clock, the alarm banner evaluation with its shared log and the polling gates.
#include "session/data/widget_services.h"

#include <gtest/gtest.h>

#include "fake_services_host.h"

using namespace velquor;
using velquor::test::FakeHost;

namespace {

// Extras are laid over the two base keys, so an extra named "type" or "widget_id" would replace
// the argument given for it.
Json rec(const std::string& type, const std::string& id, Json extra = Json::object()) {
    Json r = {{"type", type}, {"widget_id", id}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// Wraps the widgets as canvas.widgets, the shape in which screens, masters, popups and reports
// store them. Without an id_key no id is written. The id is a Json so that tests can use both
// numbers (1, 2) and text ("a") for master ids.
Json holder(Json widgets, const char* id_key = nullptr, Json id = nullptr) {
    Json h = {{"canvas", {{"widgets", std::move(widgets)}}}};
    if (id_key) h[id_key] = std::move(id);
    return h;
}

// Reduces a walk to its widget ids in walk order, so one comparison covers both content and order.
// A record without an id shows up as an empty string instead of vanishing.
std::vector<std::string> ids(const Json& walk) {
    std::vector<std::string> out;
    for (const Json& r : walk) out.push_back(r.value("widget_id", ""));
    return out;
}

// The fixture behind all the suites below, which are aliases of it. The service keeps working
// against the host, so the host is declared first: it is built before the service and destroyed
// after it.
struct Services : ::testing::Test {
    FakeHost host;
    RuntimeWidgetServices s{host};
    // Stores the value before running the check, because an evaluation reads the tags of a
    // banner's rows from the host's held values. Tests that write host.values directly rely on
    // this: the next set() of any tag picks those values up.
    void set(const std::string& tag, Json v) {
        host.values[tag] = v;
        s.check_alarm_banner_transitions(tag, v);
    }
    // Gives the log the service itself writes to, creating it when the id has none yet. The
    // reference stays good through later evaluations, as the log object for an id is kept rather
    // than replaced.
    AlarmLog& log(const std::string& wid) { return *log_for(host.logs, wid); }
};

}  // namespace

// ---- The walk ------------------------------------------------------------------------------------

using WidgetWalk = Services;

// The expected order is screens, masters, popups, reports. Within it the shown screen and the
// shown master are represented by their live widgets, in the place of their saved ones.
TEST_F(WidgetWalk, WalksScreensMastersPopupsAndReportsInOrderAndServesTheCache) {
    host.screens = Json::array({holder(Json::array({rec("X", "s1")})), holder(Json::array({rec("X", "saved-s2")}))});
    host.current = 1;
    host.live = Json::array({rec("X", "live-s2")});
    host.masters = Json::array({holder(Json::array({rec("X", "m1")}), "master_id", 1),
                                holder(Json::array({rec("X", "saved-m2")}), "master_id", 2)});
    host.live_master_id = 2;
    host.live_master = Json::array({rec("X", "live-m2")});
    host.dialogs = Json::array({holder(Json::array({rec("X", "d1")}))});
    host.reports = Json::array({holder(Json::array({rec("X", "r1")}))});

    EXPECT_EQ(ids(s.iter_all_widget_dicts()),
              (std::vector<std::string>{"s1", "live-s2", "m1", "live-m2", "d1", "r1"}));
    // One serialisation for the live screen and one for the live master; the other records come
    // from the stored project.
    EXPECT_EQ(host.serialisations, 2);
    const std::uint64_t gen = s.walk_generation();

    // A cached walk serialises nothing and ignores canvas changes until it is dropped.
    host.live = Json::array({rec("X", "changed")});
    EXPECT_EQ(ids(s.iter_all_widget_dicts())[1], "live-s2");
    EXPECT_EQ(host.serialisations, 2);
    EXPECT_EQ(s.walk_generation(), gen);
    // The records are the walk's own: changing the project's list leaves them.
    host.dialogs[0]["canvas"]["widgets"][0]["widget_id"] = "edited";
    EXPECT_EQ(ids(s.iter_all_widget_dicts())[4], "d1");

    // Dropping the cache lets both earlier edits through at once, the one on the live canvas and
    // the one in the stored popup, and the rebuild raises the generation.
    host.cache.reset();
    EXPECT_EQ(ids(s.iter_all_widget_dicts())[1], "changed");
    EXPECT_EQ(ids(s.iter_all_widget_dicts())[4], "edited");
    EXPECT_GT(s.walk_generation(), gen);
}

// Live widgets replace saved ones only when they belong to the holder. While a popup is designed
// in place the canvas holds the popup's widgets, so the screen must come from its saved record or
// those widgets would be taken for the screen's.
TEST_F(WidgetWalk, SavedRecordsStandInForAnEmptyOverlayAndAPopupDesignedInPlace) {
    host.screens = Json::array({holder(Json::array({rec("X", "saved-s1")}))});
    host.designing = true;
    host.live = Json::array({rec("X", "the popup being designed")});
    host.masters = Json::array({holder(Json::array({rec("X", "m1")}), "master_id", "a")});
    host.live_master_id = "a";  // shown, but its overlay holds nothing
    // A null canvas, a missing canvas and a canvas without widgets each add nothing, and the walk
    // goes on to the popup between them.
    host.dialogs = Json::array({Json{{"canvas", nullptr}}, Json::object(), holder(Json::array({rec("X", "d")})),
                                Json{{"canvas", Json::object()}}});
    EXPECT_EQ(ids(s.iter_all_widget_dicts()), (std::vector<std::string>{"saved-s1", "m1", "d"}));
}

TEST_F(WidgetWalk, AnEmptyProjectCachesAnEmptyWalk) {
    host.screens = Json::array({Json::object()});
    EXPECT_TRUE(s.iter_all_widget_dicts().empty());
    // An empty result is still stored as an array, which keeps "walked and found nothing" apart
    // from "not walked yet". Without that, an empty project would be walked again on each call.
    ASSERT_TRUE(host.cache.has_value());
    EXPECT_TRUE(host.cache->is_array());
    const int calls = host.serialisations;
    s.iter_all_widget_dicts();
    EXPECT_EQ(host.serialisations, calls);
}

// ---- Samplers ------------------------------------------------------------------------------------

using XyTrendSampler = Services;

namespace {

// Moves the clock to an absolute time and runs one sampler once. Ticks that a jump passes over are
// not made up for, so a test chooses exactly which ticks exist.
void tick_to(Services& t, double now, bool trend) {
    t.host.now = now;
    if (trend) t.s.on_trend_tick();
    else t.s.on_xy_chart_tick();
}

}  // namespace

TEST_F(XyTrendSampler, MaxSamplesFollowsTheTrendChartsHistoryRule) {
    struct Case {
        Json x_samples, multiplier;
        // What the scan reports for the chart. The buffer itself stops at 1000, so the two numbers
        // part for 1500 samples.
        long long max_samples;
        std::size_t capacity;
    };
    // The history is x_samples times the multiplier, limited to 1000 but not less than x_samples:
    // 300 × 5 = 1500 gives 1000, 200 × 0.5 = 100 gives 200, and 1500 stays 1500. Halves do not
    // round up: 5 × 2.5 = 12.5 gives 12 and 7 × 1.5 = 10.5 gives 10.
    const Case cases[] = {{300, 5, 1000, 1000}, {200, 0.5, 200, 200}, {5, 2.5, 12, 12},
                          {1500, 2, 1500, 1000},  {7, 1.5, 10, 10},    {nullptr, nullptr, 400, 400}};
    Json widgets = Json::array();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Json r = rec("TrendChart", "t" + std::to_string(i), {{"curves", Json::array({{{"tag_name", "A"}}})}});
        // A null case leaves the key out of the record, which exercises the defaults (400 in the
        // last case) and not a stored null.
        if (!cases[i].x_samples.is_null()) r["x_samples"] = cases[i].x_samples;
        if (!cases[i].multiplier.is_null()) r["history_multiplier"] = cases[i].multiplier;
        widgets.push_back(r);
    }
    host.screens = Json::array({holder(widgets)});
    host.live = widgets;
    // The tag needs a number, since a curve's buffer is made only with its first sample and the
    // loop below looks into that buffer.
    host.values["A"] = 1.0;
    tick_to(*this, 10.0, true);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = "t" + std::to_string(i);
        ASSERT_NE(s.scan_trend_charts().find(id), nullptr);
        EXPECT_EQ(s.scan_trend_charts().find(id)->max_samples, cases[i].max_samples) << id;
        EXPECT_EQ(host.trend.at(id).buffer("A")->capacity(), cases[i].capacity) << id;
    }
}

TEST_F(XyTrendSampler, XyChartsSampleWhenDueAndSkipWhatDoesNotConvert) {
    host.live = Json::array({
        rec("StoredXYChartWidget", "blank-x", {{"y_tag_name", "Y"}}),
        rec("StoredXYChartWidget", "xy", {{"x_tag_name", "X"}, {"y_tag_name", "Y"}, {"y2_tag_name", "Y2"},
                                          {"sample_interval_ms", 250}}),
        rec("StoredXYChartWidget", "no-y", {{"x_tag_name", "X"}, {"y_tag_name", "NEVER"}}),
    });
    host.screens = Json::array({Json::object()});
    EXPECT_EQ(s.scan_stored_xy_charts().size(), 3u);  // the blank-X chart is scanned all the same
    // Y converts although it is text with blanks around the number. Y2 does not convert, but it is
    // optional: the sample is kept with an empty y2, while a failing X or Y drops the whole
    // sample.
    host.values = {{"X", 1}, {"Y", " 2.5 "}, {"Y2", "not a number"}};
    tick_to(*this, 1.0, false);
    ASSERT_EQ(host.xy.at("xy").size(), 1u);
    EXPECT_EQ(host.xy.at("xy")[0].x, 1.0);
    EXPECT_EQ(host.xy.at("xy")[0].y1, 2.5);
    EXPECT_FALSE(host.xy.at("xy")[0].y2.has_value());
    EXPECT_EQ(host.xy.count("blank-x"), 0u);
    // A chart with a blank X tag is passed over before its time is noted, unlike "no-y", which
    // gets as far as reading its tags.
    EXPECT_EQ(s._xy_chart_last_sample.count("blank-x"), 0u);
    EXPECT_EQ(host.xy.count("no-y"), 0u);
    EXPECT_EQ(s._xy_chart_last_sample.at("no-y"), 1.0);  // recorded before reading

    // A boolean counts as a number here: true is sampled as 1.0.
    host.values["Y2"] = true;
    tick_to(*this, 1.1, false);
    tick_to(*this, 1.2, false);
    EXPECT_EQ(host.xy.at("xy").size(), 1u) << "250 ms not yet gone";
    // The last sample was at 1.0, so 1.2 is only 200 ms on and 1.3 is the first tick at which 250
    // ms have passed.
    tick_to(*this, 1.3, false);
    ASSERT_EQ(host.xy.at("xy").size(), 2u);
    EXPECT_EQ(host.xy.at("xy").newest().y2, std::optional<double>(1.0));
    // This chart sets no interval of its own. At 1.3 it is not due yet, 300 ms after its attempt
    // at 1.0, but at 1.5 it is, 500 ms after.
    EXPECT_EQ(s._xy_chart_last_sample.at("no-y"), 1.0);
    tick_to(*this, 1.5, false);
    EXPECT_EQ(s._xy_chart_last_sample.at("no-y"), 1.5) << "advances every interval without a sample";

    host.values["X"] = "text";
    // The chart is long due, 700 ms after its sample at 1.3, so the unchanged size comes from the
    // X text and not from the interval.
    tick_to(*this, 2.0, false);
    EXPECT_EQ(host.xy.at("xy").size(), 2u);
}

TEST_F(XyTrendSampler, XyQueueCapacityIsHeldAndResizedOnlyWhenItChanges) {
    struct Case {
        long long max_points;
        std::size_t capacity;
    };
    // Capacity is held between 2 and 1000: 1 and -3 become 2, and 5000 becomes 1000. Each case has
    // its own host, so the queue is created at that capacity and not resized to it.
    for (const Case c : {Case{1, 2}, Case{5000, 1000}, Case{-3, 2}, Case{200, 200}}) {
        FakeHost h;
        RuntimeWidgetServices sv(h);
        h.live = Json::array({rec("StoredXYChartWidget", "c", {{"x_tag_name", "X"}, {"y_tag_name", "Y"},
                                                              {"max_points", c.max_points}})});
        h.screens = Json::array({Json::object()});
        h.values = {{"X", 1}, {"Y", 2}};
        h.now = 5;
        sv.on_xy_chart_tick();
        EXPECT_EQ(h.xy.at("c").capacity(), c.capacity) << c.max_points;
    }

    // An interval of 0 makes the chart due on each tick, so the 200 ticks below fill the queue
    // exactly, with X running from 0 to 199.
    host.live = Json::array({rec("StoredXYChartWidget", "c", {{"x_tag_name", "X"}, {"y_tag_name", "Y"},
                                                             {"max_points", 200}, {"sample_interval_ms", 0}})});
    host.screens = Json::array({Json::object()});
    for (int i = 0; i < 200; ++i) {
        host.values = {{"X", i}, {"Y", i}};
        tick_to(*this, 1.0 + 0.1 * i, false);
    }
    ASSERT_EQ(host.xy.at("c").size(), 200u);
    const XyChartEntry* before = &host.xy.at("c");
    host.live[0]["max_points"] = 50;
    // The service reads max_points from the cached walk, so the edit has no effect until the cache
    // is dropped.
    host.cache.reset();
    tick_to(*this, 100.0, false);
    const XyChartEntry& q = host.xy.at("c");
    EXPECT_EQ(&q, before) << "the queue stays in the store";
    EXPECT_EQ(q.capacity(), 50u);
    EXPECT_EQ(q.size(), 50u);
    // The resize leaves 150 to 199. The tick then appends X = 199 once more, as the tag still
    // holds it, and that pushes out 150.
    EXPECT_EQ(q[0].x, 151.0);  // the newest 50 kept, then the new sample dropped the oldest
    EXPECT_EQ(q.newest().x, 199.0);
    // The count of appended samples runs over the queue's whole life, 200 + 1, and is not cut back
    // by the resize.
    EXPECT_EQ(q.appended(), 201u);
}

TEST_F(XyTrendSampler, TrendChartsSampleTheirCurvesAndCountSamplingsThatAppended) {
    host.live = Json::array({
        rec("TrendChart", "t", {{"curves", Json::array({{{"tag_name", "A"}}, {{"tag_name", ""}}, {{"tag_name", "C"}}})},
                                {"sample_interval_ms", 250}}),
        rec("TrendChart", "blank", {{"curves", Json::array({{{"tag_name", ""}}})}}),
        rec("TrendChart", "dup", {{"curves", Json::array({{{"tag_name", "A"}}})}, {"sample_interval_ms", 100000}}),
        rec("TrendChart", "dup", {{"curves", Json::array({{{"tag_name", "C"}}})}, {"sample_interval_ms", 0}}),
    });
    host.screens = Json::array({Json::object()});
    // A chart whose curves all have blank tags is left out of the scan, while "t" merely loses its
    // blank curve.
    EXPECT_EQ(s.scan_trend_charts().find("blank"), nullptr);
    EXPECT_EQ(s.scan_trend_charts().find("t")->curve_tags, (std::vector<std::string>{"A", "C"}));
    // Of two records with the same id the later one wins as a whole: its curve C and its interval
    // of 0 replace curve A and the 100 s interval.
    EXPECT_EQ(s.scan_trend_charts().find("dup")->curve_tags, (std::vector<std::string>{"C"}));

    tick_to(*this, 1.0, true);  // due, no values yet: an empty map without "_seq"
    ASSERT_EQ(host.trend.count("t"), 1u);
    EXPECT_TRUE(host.trend.at("t").buffers.empty());
    EXPECT_FALSE(host.trend.at("t").seq.has_value());

    host.values = {{"A", 1}, {"C", "x"}};
    // The empty tick at 1.0 still counted as a sampling time. That is why the first sample comes
    // at 1.3 and not at 1.1, when the values are already there.
    for (int i = 1; i <= 9; ++i) tick_to(*this, 1.0 + 0.1 * i, true);  // ticks at 1.1 .. 1.9
    // 250 ms on 100 ms ticks: samples at 1.3, 1.6, 1.9.
    EXPECT_EQ(host.trend.at("t").seq, std::optional<std::int64_t>(3));
    EXPECT_EQ(host.trend.at("t").buffer("A")->size(), 3u);
    EXPECT_EQ(host.trend.at("t").buffer("C"), nullptr) << "a text that is no number is not sampled";
    // Curve A belonged only to the replaced "dup" record, so it is not sampled although the tag
    // has a value.
    EXPECT_EQ(host.trend.at("dup").buffers.count("A"), 0u);
    EXPECT_EQ(host.trend.count("blank"), 0u);

    host.values["C"] = 4;
    tick_to(*this, 3.0, true);
    // Chart "dup" was due on each earlier tick, but C held text until now, so this is its first
    // sample.
    EXPECT_EQ(host.trend.at("dup").buffer("C")->size(), 1u);
    // The chart's clear action drops its map: the next sampling starts again at 1.
    host.trend.erase("t");
    tick_to(*this, 4.0, true);
    EXPECT_EQ(host.trend.at("t").seq, std::optional<std::int64_t>(1));
}

// Each broken record fails alone: curves given as text, a sample count that is no number, a
// numeric tag name and an entry that is no map. The charts listed after them must still be scanned
// and sampled.
TEST_F(XyTrendSampler, BrokenRecordsAreSkippedAndTheOthersStillSample) {
    host.live = Json::array({
        rec("TrendChart", "bad1", {{"curves", "A"}}),
        rec("TrendChart", "bad2", {{"curves", Json::array({{{"tag_name", "A"}}})}, {"x_samples", "many"}}),
        rec("StoredXYChartWidget", "bad3", {{"x_tag_name", 5}, {"y_tag_name", "Y"}}),
        Json("not a map"),
        rec("TrendChart", "good", {{"curves", Json::array({{{"tag_name", "A"}}})}}),
        rec("StoredXYChartWidget", "good", {{"x_tag_name", "A"}, {"y_tag_name", "A"}}),
    });
    host.screens = Json::array({Json::object()});
    host.values = {{"A", 3}};
    // The trend chart and the XY chart share the id "good". Their samples live in separate stores,
    // so both get one at the same moment.
    tick_to(*this, 1.0, true);
    tick_to(*this, 1.0, false);
    EXPECT_EQ(s.scan_trend_charts().size(), 1u);
    EXPECT_EQ(s.scan_stored_xy_charts().size(), 1u);
    EXPECT_EQ(host.trend.at("good").seq, std::optional<std::int64_t>(1));
    EXPECT_EQ(host.xy.at("good").size(), 1u);
    EXPECT_EQ(host.live[0]["curves"], "A") << "nothing in the project is rewritten";
}

// ---- Alarm banners -------------------------------------------------------------------------------

using AlarmBannerEval = Services;

namespace {

// A null priority leaves the key out of the row, so most tests run with a row that names none.
Json row(const std::string& tag, const std::string& condition, const std::string& message, Json priority = nullptr) {
    Json r = {{"tag", tag}, {"condition", condition}, {"message", message}, {"group", "G"}};
    if (!priority.is_null()) r["priority"] = priority;
    return r;
}

// Rows are taken as any Json, so a test can pass something that is no list. Extras are laid over
// the alarms key in the same way as in rec().
Json banner(const std::string& id, Json rows, Json extra = Json::object()) {
    return rec("AlarmBannerWidget", id, [&] {
        Json e = {{"alarms", std::move(rows)}};
        for (auto& [k, v] : extra.items()) e[k] = v;
        return e;
    }());
}

}  // namespace

TEST_F(AlarmBannerEval, EdgesAppendAndClearOccurrencesInTheSharedLog) {
    // The banner sits in a popup and not on the shown screen: evaluation covers the whole walk,
    // whether or not a banner is visible.
    host.dialogs = Json::array({holder(Json::array({banner("b", Json::array({row("T", "1", "Hot", "Critical")}))}))});
    const AlarmLogPtr shown = log_for(host.logs, "b");  // a banner on screen holds the same list
    set("T", 1);
    ASSERT_EQ(shown->size(), 1u);
    // Holding the entry itself shows that clearing changes it in place: "first" turns inactive
    // through this pointer, and the later rise adds a second entry without touching it.
    const AlarmLogEntryPtr first = shown->entries()[0];
    EXPECT_TRUE(first->active);
    EXPECT_FALSE(first->ack);
    EXPECT_EQ(first->message, "Hot");
    // The row's "Critical" is logged as "High", whereas "Low" is kept as it is in the edited-rows
    // test below.
    EXPECT_EQ(first->priority, "High");
    EXPECT_EQ(first->group, "G");
    EXPECT_EQ(first->occurred_at.size(), 19u);
    set("T", 0);
    EXPECT_FALSE(first->active);
    set("T", 1.0);
    // The value 1.0 matches the condition "1", and as the alarm had cleared in between, this is a
    // new occurrence.
    ASSERT_EQ(shown->size(), 2u);
    EXPECT_EQ(shown->entries()[0], first);
    EXPECT_TRUE(shown->entries()[1]->active);
    EXPECT_EQ(host.logs.at("b"), shown) << "the log is never replaced";
}

TEST_F(AlarmBannerEval, ConditionsFollowTheMatchRule) {
    struct Case {
        Json value;  // null: no value yet
        std::string condition;
        bool active;
    };
    // Text must match exactly, case included, or both sides must read as equal numbers. True
    // therefore matches "True" as text and "1" or "1.0" as a number, but not "true"; " 5 " matches
    // "5.0". A missing value matches "None" and is not taken for 0, and 5 does not match an empty
    // condition.
    const Case cases[] = {
        {true, "true", false}, {true, "1", true},     {true, "True", true}, {true, "1.0", true},
        {nullptr, "None", true}, {nullptr, "0", false}, {"RUN", "RUN", true}, {"run", "RUN", false},
        {5, "", false},          {" 5 ", "5.0", true},  {2, "1", false},
    };
    for (const Case& c : cases) {
        FakeHost h;
        RuntimeWidgetServices sv(h);
        h.live = Json::array({banner("b", Json::array({row("T", c.condition, "m")}))});
        h.screens = Json::array({Json::object()});
        // Null means the tag is absent from the host, so the evaluation finds no value at all.
        if (!c.value.is_null()) h.values["T"] = c.value;
        sv.check_alarm_banner_transitions("T", c.value);
        EXPECT_EQ(log_for(h.logs, "b")->size(), c.active ? 1u : 0u) << c.value << " vs " << c.condition;
    }
    // A row without a tag never becomes active.
    host.live = Json::array({banner("b", Json::array({row("", "None", "m")}))});
    host.screens = Json::array({Json::object()});
    set("X", 1);
    EXPECT_TRUE(log("b").empty());
}

TEST_F(AlarmBannerEval, ActiveMessageIsTheNewestOpenOccurrenceWrittenOncePerChange) {
    host.live = Json::array({banner("b", Json::array({row("A", "1", "msg A"), row("B", "1", "msg B")}),
                                    {{"active_message_out_tag", "MSG"}})});
    host.screens = Json::array({Json::object()});
    set("X", 0);  // first evaluation writes even the empty message
    // X is watched by no row, yet the banner was evaluated: the check looks at banners on a change
    // of any tag.
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes.back(), (std::pair<std::string, Json>{"MSG", ""}));
    set("B", 1);
    set("A", 1);  // A rose later than B
    EXPECT_EQ(host.writes.back().second, "msg A");
    set("A", 0);
    // B's occurrence stayed open beneath A's, so the message falls back to it and becomes empty
    // only once B clears too.
    EXPECT_EQ(host.writes.back().second, "msg B");
    set("B", 0);
    EXPECT_EQ(host.writes.back().second, "");
    const std::size_t n = host.writes.size();
    set("B", 0);
    EXPECT_EQ(host.writes.size(), n) << "the same text is not written again";

    // Both rising in one evaluation share the time; the last in row order wins.
    host.values["A"] = 1;
    // The check below is told about A alone. B's rise is found through its held value, which puts
    // both rises into one evaluation.
    host.values["B"] = 1;
    set("A", 1);
    const AlarmLog& l = log("b");
    // Two entries are needed before size() - 2 is used, because the unsigned subtraction would
    // wrap around.
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l.entries()[l.size() - 1]->occurred_at, l.entries()[l.size() - 2]->occurred_at);
    EXPECT_EQ(host.writes.back().second, "msg B");
}

TEST_F(AlarmBannerEval, CapIsHeldInTheBannersLimitsAndTrimsTheOldest) {
    struct Case {
        Json stored;
        int cap;
    };
    // The cap is held between 10 and 5000. Text that reads as a number is accepted, so "50" gives
    // 50; a fraction is cut off, so 25.9 gives 25; a missing or unreadable cap becomes 200.
    for (const Case& c : {Case{0, 10}, Case{-7, 10}, Case{"many", 200}, Case{99999, 5000}, Case{"50", 50},
                          Case{nullptr, 200}, Case{25.9, 25}}) {
        FakeHost h;
        RuntimeWidgetServices sv(h);
        Json b = banner("b", Json::array());
        if (!c.stored.is_null()) b["max_log_entries"] = c.stored;
        h.live = Json::array({b});
        h.screens = Json::array({Json::object()});
        EXPECT_EQ(sv.scan_alarm_banners()->find("b")->max_log_entries, c.cap) << c.stored;
    }

    host.live = Json::array({banner("b", Json::array({row("T", "1", "m")}), {{"max_log_entries", 10}})});
    host.screens = Json::array({Json::object()});
    // Eleven separate occurrences against a cap of 10: the last one pushes out the first.
    for (int i = 0; i < 11; ++i) {
        set("T", 1);
        set("T", 0);
    }
    EXPECT_EQ(log("b").size(), 10u);

    // A log of 50 is trimmed to the newest 10 before new edges are recorded.
    AlarmLog& big = log("b2");
    // Filled directly and not through the service, so the log can exceed the cap before its banner
    // exists, with messages "0" to "49".
    for (int i = 0; i < 50; ++i) {
        auto e = std::make_shared<AlarmLogEntry>();
        e->message = std::to_string(i);
        big.append(e);
    }
    host.live.push_back(banner("b2", Json::array({row("U", "1", "new")}), {{"max_log_entries", 10}}));
    host.cache.reset();
    set("U", 1);
    ASSERT_EQ(big.size(), 10u);
    // The trim leaves 40 to 49; recording "new" then drops 40 to stay at ten entries.
    EXPECT_EQ(big.entries()[0]->message, "41");
    EXPECT_EQ(big.entries()[9]->message, "new");
}

TEST_F(AlarmBannerEval, EditedRowsCarryTheirStateByTagAndCondition) {
    // Two rows share tag D and condition "1", so the key alone cannot tell them apart; equal keys
    // are paired in row order.
    Json rows = Json::array({row("A", "1", "a"), row("D", "1", "d1"), row("D", "1", "d2"), row("R", "1", "r")});
    host.live = Json::array({banner("b", rows)});
    host.screens = Json::array({Json::object()});
    host.values = {{"A", 1}, {"D", 1}, {"R", 1}};
    set("A", 1);
    AlarmLog& l = log("b");
    ASSERT_EQ(l.size(), 4u);
    // One evaluation raised all four rows and logged them in row order, so index 0 belongs to A
    // and index 3 to R.
    const auto entry_a = l.entries()[0];
    const auto entry_r = l.entries()[3];

    // Message edited, a row inserted before the two D rows, R removed, A's condition changed later.
    rows = Json::array({row("A", "1", "a edited", "Low"), row("N", "1", "new"), row("D", "1", "d1"), row("D", "1", "d2")});
    host.live = Json::array({banner("b", rows)});
    host.cache.reset();
    set("Z", 0);  // any tag
    EXPECT_TRUE(entry_a->active);
    // An entry keeps the message it had when it rose; editing the row does not rewrite the log.
    EXPECT_EQ(entry_a->message, "a");
    EXPECT_FALSE(entry_r->active) << "a removed row's occurrence is closed";
    EXPECT_EQ(l.size(), 4u) << "no new occurrence for the kept rows; N has no value";
    EXPECT_TRUE(l.entries()[1]->active);
    EXPECT_TRUE(l.entries()[2]->active);

    // Both "1" and "1.0" match the held value, but the key uses the condition as written. The old
    // occurrence is closed and, since A is still 1, a new one opens in the same evaluation with
    // the edited message and priority.
    rows[0]["condition"] = "1.0";
    host.live = Json::array({banner("b", rows)});
    host.cache.reset();
    set("Z", 0);
    EXPECT_FALSE(entry_a->active) << "a re-keyed row starts over";
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l.entries()[4]->message, "a edited");
    EXPECT_EQ(l.entries()[4]->priority, "Low");
}

TEST_F(AlarmBannerEval, LoadedOpenOccurrencesCloseAtTheFirstEvaluationAndEditModeRecordsNothing) {
    AlarmLog& l = log("b");
    // An open entry that no row has state for, as a log loaded from storage would contain.
    auto stale = std::make_shared<AlarmLogEntry>();
    stale->active = true;
    l.append(stale);
    host.live = Json::array({banner("b", Json::array({row("T", "1", "m")}))});
    host.screens = Json::array({Json::object()});

    host.run = false;
    set("T", 1);
    // In Edit mode the check does nothing either way: the stale entry is not closed and T's rise
    // is not logged.
    EXPECT_TRUE(stale->active);
    EXPECT_EQ(l.size(), 1u);

    host.run = true;
    set("T", 1);
    // The first evaluation in Run closes what was left open and then logs T's own occurrence, so
    // the stale entry is not taken over as the current alarm.
    EXPECT_FALSE(stale->active);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(l.entries()[1]->active);

    // Run exit and entry keep the state: a held alarm continues without a new occurrence.
    host.run = false;
    set("T", 1);
    host.run = true;
    set("T", 1);
    EXPECT_EQ(l.size(), 2u);
    // A new project forgets the state, not the log.
    s.reset_alarm_state();
    set("T", 1);
    // With the row state gone, the next evaluation counts as a first one, and the held T = 1 is
    // logged again after the two entries already there.
    EXPECT_EQ(l.size(), 3u);
}

// A banner built after its tag got its value (the runtime's first screen, built at Run entry)
// makes its entry from the values held, once; in Edit mode it records nothing.
TEST_F(AlarmBannerEval, ABannerThatJoinsTheWalkLaterMakesItsEntriesFromTheHeldValues) {
    host.screens = Json::array({Json::object()});
    host.run = true;
    set("T", 1);  // no banner yet
    host.live = Json::array({banner("b", Json::array({row("T", "1", "Hot")}))});
    host.cache.reset();
    host.run = false;
    // The call in Edit mode must not mark the banner as evaluated. If it did, the call in Run
    // below would pass it over and the held alarm would go unlogged.
    s.evaluate_new_alarm_banners();
    EXPECT_EQ(log("b").size(), 0u);
    host.run = true;
    s.evaluate_new_alarm_banners();
    ASSERT_EQ(log("b").size(), 1u);
    EXPECT_TRUE(log("b").entries()[0]->active);
    EXPECT_EQ(log("b").entries()[0]->message, "Hot");
    s.evaluate_new_alarm_banners();
    EXPECT_EQ(log("b").size(), 1u) << "a banner with state is left to its values";
}

TEST_F(AlarmBannerEval, TheActiveMessageWriteReentersTheCheckWithCompleteState) {
    // Row 2 watches the active message tag itself.
    host.live = Json::array({banner("b", Json::array({row("T", "1", "Motor hot"), row("MSG", "Motor hot", "Motor hot")}),
                                    {{"active_message_out_tag", "MSG"}})});
    host.screens = Json::array({Json::object()});
    // Feeds each write back into the check, so a second evaluation runs inside the first. The
    // banner's row states and the memo of the last text must therefore be stored before the write
    // goes out.
    host.tail = [this](const std::string& name, const Json& v) { s.check_alarm_banner_transitions(name, v); };
    set("T", 1);
    // The write's nested pass evaluated the banner against the written text (row 2 rose) and,
    // finding the memo already holding it, wrote nothing more.
    EXPECT_EQ(host.writes, (std::vector<std::pair<std::string, Json>>{{"MSG", "Motor hot"}}));
    // Both rows carry the same message, so the second rise leaves the active message unchanged and
    // the nesting ends by itself.
    EXPECT_EQ(log("b").size(), 2u);
    EXPECT_TRUE(log("b").entries()[1]->active);
}

TEST_F(AlarmBannerEval, AnActiveMessageThatFlipsItsOwnRowStopsNesting) {
    // "Motor hot" raises the echo row, whose "echo" clears it again, and so on.
    host.live = Json::array({banner("b", Json::array({row("T", "1", "Motor hot"), row("MSG", "Motor hot", "echo")}),
                                    {{"active_message_out_tag", "MSG"}})});
    host.screens = Json::array({Json::object()});
    host.tail = [this](const std::string& name, const Json& v) { s.check_alarm_banner_transitions(name, v); };
    set("T", 1);
    // More than two writes show that the loop really ran: "Motor hot" raises the echo row, "echo"
    // is written, the row clears, "Motor hot" is written again. The upper bound shows that the
    // nesting is cut off, without fixing the depth.
    EXPECT_GT(host.writes.size(), 2u);
    EXPECT_LT(host.writes.size(), 40u);
    set("T", 0);  // the service still answers afterwards
    EXPECT_FALSE(log("b").entries()[0]->active);
}

TEST_F(AlarmBannerEval, ABrokenBannerIsSkippedAndTheOthersStillRun) {
    host.live = Json::array({
        banner("bad", "not a list"),
        rec("AlarmBannerWidget", "bad2", {{"alarms", Json::array()}, {"active_message_out_tag", 3}}),
        banner("good", Json::array({Json("row that is no map"), row("T", "1", "m")})),
    });
    host.screens = Json::array({Json::object()});
    set("T", 1);
    // A broken alarms list or a numeric message tag drops the whole banner, while a row that is no
    // map costs "good" only that row.
    EXPECT_EQ(s.scan_alarm_banners()->size(), 1u);
    EXPECT_EQ(log("good").size(), 1u);
    // Counted in the map directly, because log("bad") would itself create the log.
    EXPECT_EQ(host.logs.count("bad"), 0u);
}

// ---- Polling gates -------------------------------------------------------------------------------

TEST(PollEnableGate, EveryValueAppliesItsPlainTruthToEachGatedDevice) {
    FakeHost host;
    RuntimeWidgetServices s{host};
    host.modules = Json::array({
        Json{{"device_id", "a"}, {"poll_enable_tag", "G"}},
        Json{{"device_id", "b"}, {"poll_enable_tag", "G"}, {"enabled", false}},
        Json{{"device_id", "c"}, {"poll_enable_tag", ""}},
        Json{{"device_id", "d"}},
        Json{{"device_id", "e"}, {"poll_enable_tag", "H"}},
        Json{{"device_id", "e"}, {"poll_enable_tag", "G2"}},
    });
    const auto gates = s.scan_poll_enable_gates();
    // Devices a, b and e have a gate; b has one although it is disabled, while the blank and the
    // missing tag give none. Device e is listed twice and the later record's tag wins.
    ASSERT_EQ(gates.size(), 3u);
    EXPECT_EQ(*gates.find("e"), "G2");

    struct Case {
        Json value;
        bool paused;
    };
    // Truth goes by type: "0" is a non-empty text and so counts as true and polls, while an empty
    // text, null and both zeros pause.
    for (const Case& c : {Case{false, true}, Case{true, false}, Case{0, true}, Case{2.5, false}, Case{"0", false},
                          Case{"", true}, Case{nullptr, true}, Case{0.0, true}}) {
        // Pauses are reported for each value and not only on a change: null follows the empty
        // text, both pause, and the second is still reported.
        host.pauses.clear();
        host.run = !host.run;  // Edit mode too
        s.check_device_poll_enable_transitions("G", c.value);
        EXPECT_EQ(host.pauses, (std::vector<std::pair<std::string, bool>>{{"a", c.paused}, {"b", c.paused}}))
            << c.value;
    }
    host.pauses.clear();
    // Nothing may react here: H was device e's gate only in its replaced record, and a blank tag
    // must not match device c's blank gate.
    s.check_device_poll_enable_transitions("H", false);
    s.check_device_poll_enable_transitions("", false);
    EXPECT_TRUE(host.pauses.empty());
}
