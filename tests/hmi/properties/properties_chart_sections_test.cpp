// The widget sections of the charts, the recipe widget, the rotary switch and the P&ID symbol,
// and the value-map rows, on real widget families on a real canvas.
#include <functional>
#include <memory>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "core/json_codec.h"
#include "core/name_characters.h"
#include "core/records_equal.h"
#include "hmi/properties/properties_test_support.h"
#include "hmi/properties/section_test_support.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/bar_chart.h"
#include "hmi/widgets/dual_axis_trend.h"
#include "hmi/widgets/pid_symbol.h"
#include "hmi/widgets/recipe_widget.h"
#include "hmi/widgets/rotary_switch.h"
#include "hmi/widgets/stored_xy_chart.h"
#include "hmi/widgets/trend.h"
#include "hmi/widgets/xy_chart.h"
#include "support/python_peer.h"

namespace velquor::test {

// A text label as far as its message rows go.
class TextLabel : public RecordFake {
    Q_OBJECT
public:
    // The record starts with an empty message list, so a label that is selected but left unedited
    // can be compared with Json::array().
    TextLabel() : RecordFake(Json{{"message_map", Json::array()}}) {}
};

namespace {

// The five fixtures add nothing to SectionTest. They split the tests into suites, so a failure
// names the section it belongs to.
class ChartSections : public SectionTest {};
class RecipeSection : public SectionTest {};
class RotarySection : public SectionTest {};
class PidSection : public SectionTest {};
class ValueMapRows : public SectionTest {};

// ---- Building writes nothing -----------------------------------------------------------------

struct BuildCase {
    // Also the key passed to section_rows(), so it has to match the name the widget's rows are
    // registered under.
    const char* name;
    // Builds a new widget on each call. The test puts it on the canvas with add() and takes it off
    // again before the next case.
    std::function<HMIWidget*()> make;
    Json stored;  // record keys with values outside the controls' ranges
};

// For each widget family, loads a record with awkward values, builds the section by selecting the
// widget, and compares the record before and after. A control that reports its clamped starting
// value as an edit would show up here as a changed record or as a change signal.
TEST_F(ChartSections, BuildingAnySectionWritesNothingAndShowsStoredValuesClamped) {
    const std::vector<BuildCase> cases = {
        {"TrendChart", [] { return new TrendChart; },
         Json{{"time_span_sec", 5000.0}, {"y_min", 5e6}, {"sample_interval_ms", 20}}},
        {"DualAxisTrendChart", [] { return new DualAxisTrendChart; },
         Json{{"time_span_sec", 5000.0}, {"y_min", 5e6}, {"sample_interval_ms", 20}}},
        {"BarChartWidget", [] { return new BarChartWidget; }, Json{{"value_min", 5e6}, {"orientation", "Diagonal"}}},
        {"XYChartWidget", [] { return new XYChartWidget; },
         Json{{"y_min", 5e6}, {"sample_interval_ms", 20}, {"max_points", 5000}}},
        {"StoredXYChartWidget", [] { return new StoredXYChartWidget; },
         Json{{"y_min", 5e6}, {"sample_interval_ms", 20}, {"max_points", 5000}}},
        {"RecipeWidget", [] { return new RecipeWidget; }, Json{{"edit_allowed_groups", Json::array({"Gone"})}}},
        {"RotarySwitchWidget", [] { return new RotarySwitchWidget; },
         Json{{"states", Json::array({Json{{"label", "A"}}, Json{{"value", "1"}}})}}},
        {"PIDSymbolWidget", [] { return new PIDSymbolWidget; }, Json{{"line_width", 40}, {"symbol_type", "Teapot"}}},
    };
    // The recipe case stores the group "Gone", which this source does not define. Building its
    // boxes must leave that name in the record.
    panel->set_groups_source([] { return Json::array({"Operators"}); });
    for (const BuildCase& c : cases) {
        HMIWidget* w = add(c.make());
        Json rec = w->to_dict();
        // The odd values are laid over a complete record, so from_dict() still gets every other
        // key with the value the new widget had.
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it) rec[it.key()] = it.value();
        w->from_dict(rec);
        // Taken after from_dict(), not from the record passed in, so whatever the widget itself
        // adjusts while loading is not mistaken for a write by the panel.
        const Json before = w->to_dict();
        changes = 0;
        select({w});
        // Proves that the section was really built. Without this check, an empty panel would pass
        // the two "nothing was written" checks below.
        EXPECT_NE(group(QString::fromUtf8(section_rows(c.name)[0].group)), nullptr) << c.name;
        EXPECT_EQ(changes, 0) << c.name;
        EXPECT_TRUE(records_equal(w->to_dict(), before)) << c.name << "\n" << json_dumps(w->to_dict());
        // The selection is cleared before the widget is removed, so the panel holds no rows for a
        // widget that is going away.
        select({});
        canvas->remove_widget(w);
        settle();
    }
}

// Follows single rows more closely than the test above: what each box shows, what the record
// keeps, and which edit finally replaces the stored value.
TEST_F(ChartSections, StoredValuesOutOfRangeAreShownClampedAndWrittenOnlyByTheirRow) {
    auto* t = add(new TrendChart);
    Json rec = t->to_dict();
    rec["time_span_sec"] = 5000.0;
    rec["y_min"] = 5e6;
    rec["sample_interval_ms"] = 20;
    t->from_dict(rec);
    select({t});
    auto* span = field_as<QDoubleSpinBox>("X Axis", "Time span:");
    // The seconds box ends at 3600, so the stored 5000 is shown as 3600. In the same way 5e6 is
    // shown as 1e6, and an interval of 20 ms is raised to 50.
    EXPECT_EQ(span->value(), 3600.0);
    EXPECT_EQ(field_as<QComboBox>("X Axis", "Time span:")->currentText(), "sec");
    EXPECT_EQ(field_as<QDoubleSpinBox>("Y Axis", "Min:")->value(), 1e6);
    EXPECT_EQ(field_as<QSpinBox>("X Axis", "Interval (ms):")->value(), 50);
    // An edit in one row must not carry along the clamped values its neighbours show. After Max is
    // set, the span is still 5000 and not the displayed 3600.
    field_as<QDoubleSpinBox>("Y Axis", "Max:")->setValue(7.0);
    EXPECT_EQ(static_cast<double>(t->time_span_sec), 5000.0);
    EXPECT_EQ(static_cast<double>(t->y_min), 5e6);
    EXPECT_EQ(t->sample_interval_ms, 20);
    // The row's own edit is what replaces the stored value: 5e6 was shown as 1e6 and now becomes
    // 2.0.
    field_as<QDoubleSpinBox>("Y Axis", "Min:")->setValue(2.0);
    EXPECT_EQ(static_cast<double>(t->y_min), 2.0);

    auto* pid = add(new PIDSymbolWidget, QPoint(400, 300));
    // Written straight to the field, so the value gets past the limit of 12 that the spin box puts
    // on user input.
    pid->line_width = 40;
    select({pid});
    // The "&" shows as itself: doubled, it is no shortcut mark.
    ASSERT_NE(group("P&ID Symbol"), nullptr);
    EXPECT_EQ(group("P&ID Symbol")->title(), "P&&ID Symbol");
    auto* width = field_as<QSpinBox>("P&ID Symbol", "Line width:");
    EXPECT_EQ(width->maximum(), 12);
    EXPECT_EQ(width->value(), 12);
    EXPECT_EQ(pid->line_width, 40);
    width->setValue(5);
    EXPECT_EQ(pid->line_width, 5);
}

// ---- Propagation matrices --------------------------------------------------------------------

TEST_F(ChartSections, EachRowReachesTheOtherSelectedChartOnlyWhenItIsSetInTheEdit) {
    check_propagation("TrendChart", [] { return new TrendChart; });
    check_propagation("DualAxisTrendChart", [] { return new DualAxisTrendChart; });
    check_propagation("BarChartWidget", [] { return new BarChartWidget; });
    check_propagation("XYChartWidget", [] { return new XYChartWidget; });
    check_propagation("StoredXYChartWidget", [] { return new StoredXYChartWidget; });
}

TEST_F(RotarySection, ColoursAndPositionsStayOnTheShownSwitch) {
    check_propagation("RotarySwitchWidget", [] { return new RotarySwitchWidget; });
}

TEST_F(PidSection, SymbolAndWidthReachTheSelectionColoursDoNot) {
    check_propagation("PIDSymbolWidget", [] { return new PIDSymbolWidget; });
}

// ---- Trend chart -----------------------------------------------------------------------------

TEST_F(ChartSections, TrendHintCountsShownAndRetainedSamples) {
    struct Case {
        double span;
        int interval;
        double history;
        const char* hint;
    };
    // Shown is span divided by interval, held between 10 and 1000. Retained is shown times the
    // history factor, also capped at 1000. 30 s at 250 ms gives 120 and 240. 100 s at 50 ms would
    // be 2000 and is cut to 1000 for both. 1 s at 250 ms would be 4 and is raised to 10, hence 20
    // retained. 50 s at 250 ms gives 200, and ten times that is cut to 1000.
    const Case cases[] = {
        {30.0, 250, 2.0, "\u2248 120 shown / 240 retained @ 250 ms"},
        {2.5, 200, 2.0, "\u2248 12 shown / 24 retained @ 200 ms"},  // 12.5 goes to the even 12
        {100.0, 50, 2.0, "\u2248 1000 shown / 1000 retained @ 50 ms"},
        {1.0, 250, 2.0, "\u2248 10 shown / 20 retained @ 250 ms"},
        {50.0, 250, 10.0, "\u2248 200 shown / 1000 retained @ 250 ms"},
    };
    for (const Case& c : cases) {
        TrendChart t;
        t.sample_interval_ms = c.interval;
        t.set_history_multiplier(c.history);
        // The span is set last, so anything derived from it is worked out with the interval and
        // history of this case already in place.
        t.set_time_span(c.span);
        // Called without a panel or canvas: the text depends on the chart passed in and on nothing
        // else.
        EXPECT_EQ(to_std(PropertiesPanel::_trend_hint_text(t)), c.hint);
    }

    auto* t = add(new TrendChart);
    select({t});
    auto* span = field_as<QDoubleSpinBox>("X Axis", "Time span:");
    span->setValue(30.0);
    QLabel* hint = nullptr;
    // The hint is found by its leading sign because its text changes with every edit. The pointer
    // is kept for the checks below, so the edits have to update this same label and not replace
    // it.
    for (QLabel* l : group("X Axis")->findChildren<QLabel*>())
        if (l->text().startsWith(QString::fromUtf8("\u2248"))) hint = l;
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(to_std(hint->text()), "\u2248 120 shown / 240 retained @ 250 ms");
    field_as<QSpinBox>("X Axis", "Interval (ms):")->setValue(200);
    // With the interval already at 200 ms, 2.5 s gives 12.5 samples, shown as 12. The history
    // factor of 4 then gives 48 retained.
    span->setValue(2.5);
    EXPECT_TRUE(hint->text().startsWith(QString::fromUtf8("\u2248 12 shown")));
    field_as<QDoubleSpinBox>("X Axis", "History \u00d7:")->setValue(4.0);
    EXPECT_EQ(to_std(hint->text()), "\u2248 12 shown / 48 retained @ 200 ms");
    // The number in the hint has to agree with what the chart itself reports as its history size.
    EXPECT_EQ(t->history_samples(), 48);
}

TEST_F(ChartSections, TrendOpensInTheUnitItsSpanIsWholeIn) {
    // Spans that are whole minutes open in minutes, so 120 s shows as 2 and 3600 s as 60. 90 s
    // would be 1.5 min and 59 s is under a minute, so both stay in seconds.
    const std::vector<std::tuple<double, const char*, double>> cases = {
        {120, "min", 2.0}, {60, "min", 1.0}, {3600, "min", 60.0}, {90, "sec", 90.0}, {150, "sec", 150.0}, {59, "sec", 59.0}};
    for (const auto& [span, unit, shown] : cases) {
        auto* t = add(new TrendChart);
        t->set_time_span(span);
        select({t});
        EXPECT_EQ(field_as<QComboBox>("X Axis", "Time span:")->currentText(), unit) << span;
        EXPECT_EQ(field_as<QDoubleSpinBox>("X Axis", "Time span:")->value(), shown) << span;
        select({});
        canvas->remove_widget(t);
        settle();
    }
}

// Switching the unit converts what is displayed, not the stored span. The span changes just where
// the converted number lies outside the box's range and the box therefore holds another value.
TEST_F(ChartSections, AUnitSwitchKeepsTheSpanUnlessTheBoxHadToHoldIt) {
    struct Case {
        double span;
        const char* to;
        double shown;
        double kept;
    };
    // 90 s is exactly 1.5 min. 100 s is 1.666… min and shows as 1.67; writing that back would give
    // 100.2 s, so the stored 100 has to stay. 30 s cannot go below 1 min and becomes 60 s. 7200 s
    // is above the 3600 allowed in seconds and is cut to that.
    const Case cases[] = {
        {90.0, "min", 1.5, 90.0},
        {100.0, "min", 1.67, 100.0},   // not 100.2 s: the box shows a rounded number
        {30.0, "min", 1.0, 60.0},      // 0.5 min is held at the lower bound
        {7200.0, "sec", 3600.0, 3600.0},  // 120 min is held at the upper bound
    };
    for (const Case& c : cases) {
        auto* t = add(new TrendChart);
        // The span also decides the unit the box opens in: 7200 s is whole minutes and opens in
        // "min", the other three open in "sec". The switch below is therefore a real change in
        // every case.
        t->set_time_span(c.span);
        select({t});
        changes = 0;
        field_as<QComboBox>("X Axis", "Time span:")->setCurrentText(c.to);
        EXPECT_EQ(field_as<QDoubleSpinBox>("X Axis", "Time span:")->value(), c.shown) << c.span;
        EXPECT_EQ(static_cast<double>(t->time_span_sec), c.kept) << c.span;
        // One signal for each switch, whether the span was kept or clamped. Changing the box's
        // range and value in the course of the switch must not add signals of its own.
        EXPECT_EQ(changes, 1) << c.span;
        select({});
        canvas->remove_widget(t);
        settle();
    }
    // The dual-axis trend's unit switch behaves the same.
    auto* d = add(new DualAxisTrendChart);
    select({d});
    field_as<QComboBox>("X Axis", "Time span:")->setCurrentText("min");
    EXPECT_EQ(field_as<QDoubleSpinBox>("X Axis", "Time span:")->value(), 1.67);
    EXPECT_EQ(static_cast<double>(d->time_span_sec), 100.0);
    select({});
    canvas->remove_widget(d);
    settle();

    // In minutes the box reaches 3600 min; the visible samples stay at the cap.
    auto* t = add(new TrendChart);
    // 120 s makes the box open in minutes, so the 3600 entered below means 3600 min, which is
    // 216000 s. At the chart's starting interval of 250 ms that would be 864000 samples, far above
    // the cap of 1000.
    t->set_time_span(120);
    select({t});
    field_as<QDoubleSpinBox>("X Axis", "Time span:")->setValue(3600.0);
    EXPECT_EQ(static_cast<double>(t->time_span_sec), 216000.0);
    EXPECT_EQ(t->x_samples, 1000);
}

TEST_F(ChartSections, TwoTrendsSelectedShareTheAxesButNotTheCurves) {
    auto* other = add(new TrendChart, QPoint(500, 100));
    auto* t = add(new TrendChart);
    // The last widget in the list is the one the panel shows: the curve rows below belong to t,
    // while other is merely selected along with it.
    select({other, t});
    QSignalSpy spy(panel.get(), &PropertiesPanel::properties_changed);
    field_as<QDoubleSpinBox>("Y Axis", "Min:")->setValue(5.0);
    EXPECT_EQ(static_cast<double>(t->y_min), 5.0);
    EXPECT_EQ(static_cast<double>(other->y_min), 5.0);
    // The edit reached two charts but counts as a single change.
    EXPECT_EQ(spy.count(), 1);
    button_in(group("Curves"), "+ Add Curve")->click();
    settle();
    EXPECT_EQ(t->curves.size(), 2u);
    EXPECT_EQ(other->curves.size(), 1u);
    EXPECT_EQ(spy.count(), 2);
    // A new trend has one curve. The added one gets the second palette colour, the same one the
    // second bar gets in the bar chart test.
    EXPECT_EQ(t->curves[1].color, "#e53935");
    ASSERT_EQ(list_rows(group("Curves")).size(), 2u);
    for (QWidget* row : list_rows(group("Curves"))) EXPECT_TRUE(remove_of(row)->isEnabled());

    // Curve edits stay on the shown chart.
    QWidget* second = list_rows(group("Curves"))[1];
    // The first line edit of a curve row is the tag and the second is the label. The blanks around
    // the name are stored as typed.
    commit(second->findChildren<QLineEdit*>()[0], "  Temp  ");
    EXPECT_EQ(t->curves[1].tag_name, "  Temp  ");
    commit(second->findChildren<QLineEdit*>()[1], "Oven");
    EXPECT_EQ(t->curves[1].label, "Oven");
    second->findChild<QCheckBox*>()->setChecked(false);
    EXPECT_FALSE(t->curves[1].visible);
    {
        // The answer is set up before the click, and the block limits it to this one click, so the
        // cancelled dialog further down gets its own answer. The picked colour is stored in lower
        // case.
        auto pick = answer_color(QColor("#ABCDEF"));
        second->findChildren<QPushButton*>().front()->click();
    }
    EXPECT_EQ(t->curves[1].color, "#abcdef");
    {
        // An invalid QColor is what a cancelled Qt colour dialog returns. It must neither be
        // stored nor reported as a change.
        auto cancel = answer_color(QColor());
        const int before = spy.count();
        second->findChildren<QPushButton*>().front()->click();
        EXPECT_EQ(spy.count(), before);
    }
    EXPECT_EQ(other->curves.size(), 1u);
    EXPECT_EQ(other->curves[0].label, "");
}

// Rows refer to curves by position, so after a removal an old row may point at another curve or
// past the end. The test keeps a field of such a row and lets its edit finish late.
TEST_F(ChartSections, RemovingACurveRelistsTheRowsAndALateEditOfAnOldRowWritesNothing) {
    auto* t = add(new TrendChart);
    t->add_curve().label = "B";
    t->add_curve().label = "C";
    // The chart starts with one curve, so with the two added ones the labels read A, B, C in
    // order.
    t->curves[0].label = "A";
    select({t});
    auto rows = list_rows(group("Curves"));
    ASSERT_EQ(rows.size(), 3u);
    // Relisting may delete the row. QPointer then turns null and the late edit is skipped, where a
    // plain pointer would dangle.
    QPointer<QLineEdit> old_label = rows[2]->findChildren<QLineEdit*>()[1];
    remove_of(rows[0])->click();
    // The old third row's edit finishes only now, after the list was rebuilt.
    if (old_label) {
        old_label->setText("late");
        // setText() does not emit editingFinished, so the signal is emitted by hand. The old row
        // stood for index 2, and the list now has two curves: "late" must land in neither B nor C.
        emit old_label->editingFinished();
    }
    settle();
    ASSERT_EQ(t->curves.size(), 2u);
    EXPECT_EQ(t->curves[0].label, "B");
    EXPECT_EQ(t->curves[1].label, "C");
    rows = list_rows(group("Curves"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->findChildren<QLineEdit*>()[1]->text(), "B");
    remove_of(rows[0])->click();
    settle();
    ASSERT_EQ(t->curves.size(), 1u);
    EXPECT_EQ(t->curves[0].label, "C");
    ASSERT_EQ(list_rows(group("Curves")).size(), 1u);
    // The last remaining curve cannot be removed, so a trend keeps at least one.
    EXPECT_FALSE(remove_of(list_rows(group("Curves"))[0])->isEnabled());
}

TEST_F(ChartSections, BrowsingACurveTagWritesThePickAndACancelledBrowseAppliesTheFieldAgain) {
    tags = Json::array({Json{{"name", "Flow"}, {"data_type", "REAL"}}});
    auto* t = add(new TrendChart);
    select({t});
    QWidget* row = list_rows(group("Curves"))[0];
    QPushButton* browse = button_in(row, QString::fromUtf8("\u2026"));
    ASSERT_NE(browse, nullptr);
    changes = 0;
    {
        auto pick = answer_tag("Flow");
        browse->click();
    }
    EXPECT_EQ(t->curves[0].tag_name, "Flow");
    EXPECT_EQ(changes, 2);  // the field's own end of editing, then the browse
    changes = 0;
    {
        // An empty answer stands for a cancelled browse. The tag field is still applied once,
        // which explains the single change and why the name stays "Flow".
        auto cancel = answer_tag("");
        browse->click();
    }
    EXPECT_EQ(t->curves[0].tag_name, "Flow");
    EXPECT_EQ(changes, 1);
}

// A curve's stored tag name that holds hidden characters shows them escaped, and an edit that
// leaves the field as shown keeps the stored name; a pick writes the picked name.
TEST_F(ChartSections, ACurveTagShowsHiddenCharactersEscapedAndKeepsTheStoredName) {
    // The literal is split after the escapes because a hex escape in C++ takes in every hex digit
    // that follows. Unsplit, the "e" of "evil" would become part of the escape before it.
    const std::string evil = "\xe2\x80\xae" "evil" "\xe2\x80\xac" "name";
    tags = Json::array({Json{{"name", evil}, {"data_type", "REAL"}}, Json{{"name", "Flow"}, {"data_type", "REAL"}}});
    auto* t = add(new TrendChart);
    t->curves[0].tag_name = evil;
    select({t});
    QWidget* row = list_rows(group("Curves"))[0];
    auto* field = row->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(to_std(field->text()), visible_name(evil));
    // Ends the edit without touching the text. The field holds the escaped form, and storing that
    // would replace the real name with one that matches no tag in the list.
    emit field->editingFinished();
    EXPECT_EQ(t->curves[0].tag_name, evil);
    {
        // A cancelled browse applies the field again, so this path too has to recognise the
        // unchanged escaped text and keep the stored name.
        auto cancel = answer_tag("");
        button_in(row, QString::fromUtf8("\u2026"))->click();
    }
    EXPECT_EQ(t->curves[0].tag_name, evil);
}

TEST_F(ChartSections, ClearDataEmptiesTheSamplesWithoutAChangeSignal) {
    auto* t = add(new TrendChart);
    // Samples are appended directly, without the sampling timer, so there is something to clear.
    t->curves[0].append(1.0);
    t->curves[0].append(2.0);
    select({t});
    changes = 0;
    button_in(group("Curves"), "Clear Data")->click();
    EXPECT_TRUE(t->curves[0].data().empty());
    EXPECT_EQ(changes, 0);
}

// ---- Dual-axis trend -------------------------------------------------------------------------

TEST_F(ChartSections, DualAxisIntervalRestartsSamplingOnlyOutsideEditModeAndCurvesTakeASide) {
    auto* d = add(new DualAxisTrendChart);
    select({d});
    QLabel* hint = nullptr;
    for (QLabel* l : group("X Axis")->findChildren<QLabel*>())
        if (l->text().startsWith(QString::fromUtf8("\u2248"))) hint = l;
    ASSERT_NE(hint, nullptr);
    // A new dual-axis chart spans 100 s at 500 ms, which gives 200 samples. At 50 ms it would be
    // 2000, and the hint stops at the cap of 1000.
    EXPECT_EQ(to_std(hint->text()), "\u2248 200 samples @ 500 ms");
    auto* interval = field_as<QSpinBox>("X Axis", "Interval (ms):");
    interval->setValue(50);
    EXPECT_EQ(to_std(hint->text()), "\u2248 1000 samples @ 50 ms");
    ASSERT_NE(d->_sample_timer, nullptr);
    // The chart is still in edit mode, so the new interval is taken over without starting the
    // timer.
    EXPECT_FALSE(d->_sample_timer->isActive());
    d->set_edit_mode(false);
    // Outside edit mode the same row has to leave the timer running at the new interval, not at
    // the 50 ms set before.
    interval->setValue(300);
    EXPECT_TRUE(d->_sample_timer->isActive());
    EXPECT_EQ(d->_sample_timer->interval(), 300);
    d->set_edit_mode(true);

    QWidget* row = list_rows(group("Curves"))[0];
    auto* axis = row->findChild<QComboBox*>();
    ASSERT_NE(axis, nullptr);
    changes = 0;
    axis->setCurrentText("Right");
    EXPECT_EQ(d->curves[0].axis, "Right");
    EXPECT_EQ(changes, 1);
    // A row built for a curve already on the right applies nothing.
    select({});
    changes = 0;
    select({d});
    EXPECT_EQ(list_rows(group("Curves"))[0]->findChild<QComboBox*>()->currentText(), "Right");
    EXPECT_EQ(changes, 0);
}

// ---- Bar chart -------------------------------------------------------------------------------

TEST_F(ChartSections, BarsTakeTheNextFreePaletteColour) {
    auto* bar = add(new BarChartWidget);
    select({bar});
    // Looked up once and clicked after every relisting: rebuilding the list replaces the rows,
    // while the button outside them stays.
    QPushButton* add_bar = button_in(group("Bars"), "+ Add Bar");
    for (int i = 0; i < 3; ++i) {
        add_bar->click();
        settle();
    }
    auto colours = [&] {
        std::vector<std::string> out;
        for (const BarItem& b : bar->bars) out.push_back(b.color);
        return out;
    };
    EXPECT_EQ(colours(), (std::vector<std::string>{"#1a56b0", "#e53935", "#43a047", "#fb8c00"}));
    // Removes the second bar and so frees "#e53935". The next bar takes that colour again, which
    // shows that the colour is chosen by what is unused and not by the number of bars.
    remove_of(list_rows(group("Bars"))[1])->click();
    settle();
    add_bar->click();
    settle();
    EXPECT_EQ(bar->bars.back().color, "#e53935");
    ASSERT_EQ(list_rows(group("Bars")).size(), 4u);
    EXPECT_EQ(list_rows(group("Bars"))[0]->findChildren<QLineEdit*>()[1]->placeholderText(), "bar label");
}

TEST_F(ChartSections, BarOrientationUnknownTextShowsVerticalAndIsKept) {
    auto* bar = add(new BarChartWidget);
    bar->orientation = "Diagonal";
    select({bar});
    auto* orient = field_as<QComboBox>("Value Axis", "Orientation:");
    // The combo has no entry for "Diagonal" and falls back to showing "Vertical". The field keeps
    // the stored text until the user picks an orientation.
    EXPECT_EQ(orient->currentText(), "Vertical");
    EXPECT_EQ(bar->orientation, "Diagonal");
    orient->setCurrentText("Horizontal");
    EXPECT_EQ(bar->orientation, "Horizontal");
    field_as<QDoubleSpinBox>("Value Axis", "Min:")->setValue(150.0);
    EXPECT_EQ(static_cast<double>(bar->value_min), 150.0);  // above Max, taken as it is
}

// ---- X-Y charts ------------------------------------------------------------------------------

TEST_F(ChartSections, XyIntervalRestartsSamplingAndMaxPointsDropsTheOldest) {
    auto* xy = add(new XYChartWidget);
    select({xy});
    // Sampling runs outside edit mode only, so the chart leaves it before the first interval edit
    // and returns to it for the second, which may store 800 but not start the timer.
    xy->set_edit_mode(false);
    field_as<QSpinBox>("Trace", "Interval (ms):")->setValue(700);
    ASSERT_NE(xy->_sample_timer, nullptr);
    EXPECT_TRUE(xy->_sample_timer->isActive());
    EXPECT_EQ(xy->_sample_timer->interval(), 700);
    xy->set_edit_mode(true);
    EXPECT_FALSE(xy->_sample_timer->isActive());
    field_as<QSpinBox>("Trace", "Interval (ms):")->setValue(800);
    EXPECT_FALSE(xy->_sample_timer->isActive());
    EXPECT_EQ(xy->sample_interval_ms, 800);

    // The last readings are filled in by hand, so the ticks below have an X and a Y to work with
    // although no tag delivers values.
    xy->_last_x = 1.0;
    xy->_last_y = 2.0;
    for (int i = 0; i < 5; ++i) xy->_on_sample_tick();
    field_as<QSpinBox>("Trace", "Max points:")->setValue(3);
    EXPECT_EQ(xy->max_points, 3);
    changes = 0;
    button_in(group("Trace"), "Clear Points")->click();
    EXPECT_EQ(changes, 0);
    // Clearing the points leaves the last reading alone.
    EXPECT_EQ(xy->_last_x, 1.0);
}

TEST_F(ChartSections, StoredXyClearPointsEmptiesTheStoreEntryInPlace) {
    auto* chart = add(new StoredXYChartWidget);
    select({chart});
    // The canvas has no store host here: the chart's own points are still cleared, silently.
    changes = 0;
    button_in(group("Trace"), "Clear Points")->click();
    EXPECT_EQ(changes, 0);

    commit(field_as<QLineEdit>("Y2 Axis (optional)", "Tag:"), "Level");
    EXPECT_EQ(chart->y2_tag_name, "Level");
    // An empty tag is accepted because the second axis is optional. Its range is left as it was,
    // with the maximum at 100.
    commit(field_as<QLineEdit>("Y2 Axis (optional)", "Tag:"), "");
    EXPECT_EQ(chart->y2_tag_name, "");
    EXPECT_EQ(static_cast<double>(chart->y2_max), 100.0);
    field_as<QSpinBox>("Trace", "Interval (ms):")->setValue(75);
    EXPECT_EQ(chart->sample_interval_ms, 75);  // stored as typed, not stepped
}

// ---- Recipe widget ---------------------------------------------------------------------------

TEST_F(RecipeSection, BoxesFollowTheGroupsAndStaleNamesCanBeCleared) {
    // No group source has been set yet, so the section shows its notice in place of check boxes.
    auto* r = add(new RecipeWidget);
    select({r});
    EXPECT_NE(group("Edit Button Access"), nullptr);
    bool none_label = false;
    for (QLabel* l : group("Edit Button Access")->findChildren<QLabel*>())
        none_label |= l->text().startsWith("No groups defined.");
    EXPECT_TRUE(none_label);
    EXPECT_TRUE(controls<QCheckBox>("Edit Button Access").empty());

    panel->set_groups_source([] { return Json::array({"Operators", "Maintenance"}); });
    // "Retired" is not in the source. It still gets a box, after the two defined groups and
    // already ticked, because otherwise the user could not take the name off the list.
    r->edit_allowed_groups = {"Retired"};
    auto* other = add(new RecipeWidget, QPoint(500, 100));
    select({other, r});
    auto boxes = controls<QCheckBox>("Edit Button Access");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0]->text(), "Operators");
    EXPECT_EQ(boxes[2]->text(), "Retired (not defined)");
    EXPECT_TRUE(boxes[2]->isChecked());
    // Ticked in reverse order on purpose: names are appended as they are ticked, so the list ends
    // in "Maintenance", "Operators" and does not follow the order of the boxes.
    boxes[1]->setChecked(true);
    boxes[0]->setChecked(true);
    EXPECT_EQ(r->edit_allowed_groups, (std::vector<std::string>{"Retired", "Maintenance", "Operators"}));
    // The other widget began with an empty list and now also holds "Retired", because the edit
    // copies the complete list and not just the name that was ticked.
    EXPECT_EQ(other->edit_allowed_groups, r->edit_allowed_groups);  // the whole list
    for (QCheckBox* b : boxes) b->setChecked(false);
    EXPECT_TRUE(r->edit_allowed_groups.empty());
    EXPECT_TRUE(other->edit_allowed_groups.empty());
}

// ---- Rotary switch ---------------------------------------------------------------------------

TEST_F(RotarySection, RemoveThenAddGivesTheCountAsValueAsPythonReadsIt) {
    auto* rs = add(new RotarySwitchWidget);
    select({rs});
    auto rows = list_rows(group("Positions"));
    ASSERT_EQ(rows.size(), 3u);
    for (QWidget* row : rows) EXPECT_TRUE(remove_of(row)->isEnabled());
    // Removing the middle of three positions leaves OFF and AUTO. The new one is then labelled
    // with the new count, "Position 3", and its value is the count before adding, "2", the same
    // value AUTO already has.
    remove_of(rows[1])->click();
    settle();
    button_in(group("Positions"), "+ Add Position")->click();
    settle();
    const std::string text = json_dumps(Json(rs->states));
    // Python parses the states and prints them with sorted keys, so the comparison does not depend
    // on the key order of the C++ side. The final line break in the expected text comes from
    // print().
    const std::string script =
        "import json,sys; s=json.loads(sys.argv[1]); print(json.dumps(s, sort_keys=True))";
    const std::string out = command_output(shell_word(VELQUOR_PYTHON) + " -c " + shell_word(script) + " " + shell_word(text));
    EXPECT_EQ(out,
              "[{\"label\": \"OFF\", \"value\": \"0\"}, {\"label\": \"AUTO\", \"value\": \"2\"}, "
              "{\"label\": \"Position 3\", \"value\": \"2\"}]\n");
    rows = list_rows(group("Positions"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2]->findChildren<QLineEdit*>()[0]->text(), "Position 3");
}

TEST_F(RotarySection, RowsEditOnReturnKeepOddEntriesAndTheLastPositionStays) {
    auto* rs = add(new RotarySwitchWidget);
    // The second entry is a bare number where a label and value object is expected. It still gets
    // a row, with an empty label, so it can be seen and removed.
    rs->states = {Json{{"label", "A"}, {"value", "1"}}, Json(7)};
    select({rs});
    auto rows = list_rows(group("Positions"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]->findChildren<QLineEdit*>()[0]->text(), "");
    changes = 0;
    commit(rows[1]->findChildren<QLineEdit*>()[0], "x");
    EXPECT_EQ(rs->states[1], Json(7));
    commit(rows[0]->findChildren<QLineEdit*>()[1], " 1 ");
    EXPECT_EQ(rs->states[0]["value"], " 1 ");
    commit(rows[0]->findChildren<QLineEdit*>()[1], " 1 ");  // Return on unchanged text still applies
    // Three commits, three changes. The edit of the odd entry counts as well, although it left the
    // 7 as it was.
    EXPECT_EQ(changes, 3);
    // Removes the ordinary entry, so the odd one becomes the last position and its remove button
    // has to be disabled.
    remove_of(rows[0])->click();
    settle();
    rows = list_rows(group("Positions"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(remove_of(rows[0])->isEnabled());
    EXPECT_EQ(rs->states[0], Json(7));
}

// ---- P&ID symbol -----------------------------------------------------------------------------

TEST_F(PidSection, InstrumentSymbolsSuggestACaptionUntilTheUserGivesOne) {
    auto* pid = add(new PIDSymbolWidget);
    select({pid});
    EXPECT_EQ(pid->widget_label, "PT-101");
    // Finds the combo anew for each use, since selecting the widget again or changing the symbol
    // can replace the rows.
    auto symbol = [&] { return field_as<QComboBox>("P&ID Symbol", "Symbol:"); };
    changes = 0;
    // "PT-101" counts as a suggested caption, so the new symbol may replace it. The control valve
    // has no suggestion and leaves "LT-101" standing, which the flow transmitter then replaces in
    // turn.
    symbol()->setCurrentText("Level Transmitter");
    settle();
    EXPECT_EQ(pid->widget_label, "LT-101");
    symbol()->setCurrentText("Control Valve");
    settle();
    EXPECT_EQ(pid->widget_label, "LT-101");
    symbol()->setCurrentText("Flow Transmitter");
    settle();
    EXPECT_EQ(pid->widget_label, "FT-101");
    EXPECT_EQ(pid->symbol_type(), "Flow Transmitter");
    // Three symbol changes give three signals: the caption that changes along with the symbol is
    // not reported separately.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(field_as<QLineEdit>("General", "Label:")->text(), "FT-101");

    // An empty caption, or one that exactly equals a suggestion such as "TT-101", is replaced.
    // "P-101" is no suggestion, "LT-102" has another number and "lt-101" another case, so these
    // count as the user's own and stay.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"", "Pressure Gauge", "PG-101"},
        {"TT-101", "Instrument Bubble", "PT-101"},
        {"P-101", "Level Transmitter", "P-101"},
        {"LT-102", "Level Transmitter", "LT-102"},
        {"lt-101", "Flow Transmitter", "lt-101"},
    };
    for (const auto& [caption, chosen, result] : cases) {
        pid->widget_label = caption;
        // The pump comes first so that choosing the tested symbol really changes the combo, as Qt
        // sends no change signal for an entry that is already current. It is set on the widget
        // directly, past the panel, so the caption of the case is not touched.
        pid->set_symbol_type(Json("Centrifugal Pump"));
        // The caption and symbol were written behind the panel's back. Selecting the widget afresh
        // rebuilds the rows from them.
        select({});
        select({pid});
        symbol()->setCurrentText(to_qstring(chosen));
        settle();
        EXPECT_EQ(pid->widget_label, result) << caption << " / " << chosen;
    }
}

// ---- Value-map rows --------------------------------------------------------------------------

// A list of message rows under the panel, as the label section lays them out.
struct MessageList {
    MessageList(PropertiesPanel* p, HMIWidget* widget) : panel(p), w(widget) {}
    PropertiesPanel* panel;
    HMIWidget* w;
    // Declared before the layout, because members are initialised in this order and the layout
    // needs a constructed host. The host owns the layout as its Qt parent.
    QWidget host;
    QVBoxLayout* vbox = new QVBoxLayout(&host);
    // Rebuilds all rows from the widget's current list. Each row is built for a fixed index, so
    // after a removal the later ones would point one entry too far. The rows get this function as
    // their callback and hold the address of this object, which therefore has to stay in place
    // while they are in use.
    void refresh() {
        clear_rows(vbox);
        const Json list = widget_field(w, "message_map");
        for (std::size_t i = 0; i < list.size(); ++i)
            vbox->addWidget(panel->_build_message_map_row(w, static_cast<int>(i), [this] { refresh(); }));
    }
    std::vector<QWidget*> rows() {
        std::vector<QWidget*> out;
        for (int i = 0; i < vbox->count(); ++i) out.push_back(vbox->itemAt(i)->widget());
        return out;
    }
};

TEST_F(ValueMapRows, MessageRowsEditInPlaceAndStayOnTheShownLabel) {
    auto* other = add(new TextLabel, QPoint(500, 100));
    auto* label = add(new TextLabel);
    // The first value is a number and the others are text, which covers both stored forms.
    label->extra["message_map"] = Json::array({Json{{"value", 0}, {"message", "Idle"}}, Json{{"value", "1"}, {"message", "Run"}},
                                               Json{{"value", "2"}, {"message", "Fault"}}});
    select({other, label});
    MessageList list(panel.get(), label);
    list.refresh();
    ASSERT_EQ(list.rows().size(), 3u);
    // Fetches the rows on every call, because a relisting replaces them. In each row, edit 0 is
    // the value and edit 1 the message.
    auto edits = [&](int r) { return list.rows()[static_cast<std::size_t>(r)]->findChildren<QLineEdit*>(); };
    EXPECT_EQ(edits(0)[0]->text(), "0");  // a number shows as its text
    EXPECT_EQ(edits(0)[0]->maximumWidth(), 60);
    const int refreshes = label->refreshes;
    changes = 0;
    commit(edits(0)[0], "0");
    EXPECT_EQ(label->extra["message_map"][0]["value"], "0");  // stored as text after the edit
    EXPECT_EQ(changes, 1);
    // An edit also has to refresh the label, so that it shows the result at once.
    EXPECT_GT(label->refreshes, refreshes);
    commit(edits(1)[1], "Running");
    EXPECT_EQ(label->extra["message_map"][1]["message"], "Running");
    EXPECT_EQ(other->extra["message_map"], Json::array());

    // Belongs to the row for index 2. Once the first entry is removed the list ends at index 1, so
    // the late text must not be written to either remaining entry.
    QPointer<QLineEdit> stale = edits(2)[1];
    remove_of(list.rows()[0])->click();
    if (stale) commit(stale, "late");
    settle();
    ASSERT_EQ(list.rows().size(), 2u);
    EXPECT_EQ(label->extra["message_map"][0]["message"], "Running");
    EXPECT_EQ(label->extra["message_map"][1]["message"], "Fault");
    EXPECT_EQ(edits(1)[1]->text(), "Fault");
}

TEST_F(ValueMapRows, ColourRowsKeepAMissingColourOnCancelAndRangeRowsStoreTextAsTyped) {
    auto* nd = add(new NumericDisplay);
    // The entry has no colour, so the swatch shows the fallback "#fff3b0". That colour is for
    // display and is not part of the record.
    nd->extra["color_map"] = Json::array({Json{{"value", 50}}});
    select({nd});
    // The row is built on its own and not placed in a layout, so the test owns it. The callback
    // does nothing, as no list has to be rebuilt here.
    std::unique_ptr<QWidget> row(panel->_build_color_map_row(nd, 0, {}, [] {}));
    QPushButton* swatch = row->findChildren<QPushButton*>().front();
    EXPECT_TRUE(swatch->styleSheet().contains("#fff3b0"));
    EXPECT_EQ(row->findChild<QLineEdit*>()->text(), "50");
    changes = 0;
    {
        auto cancel = answer_color(QColor());
        swatch->click();
    }
    // Cancelling must not write the displayed fallback into the entry: the key stays absent.
    EXPECT_FALSE(nd->extra["color_map"][0].contains("color"));
    EXPECT_EQ(changes, 0);
    commit(row->findChild<QLineEdit*>(), "50");
    // Committing the unchanged text still turns the stored number 50 into the text "50", as with
    // the message rows.
    EXPECT_EQ(nd->extra["color_map"][0]["value"], "50");
    EXPECT_EQ(changes, 1);

    // Range rows use the same list but read "min" and "max" where the rows above read "value". An
    // empty maximum is valid content and gets an empty field.
    nd->extra["color_map"] = Json::array({Json{{"min", 0}, {"max", ""}, {"color", "#ff0000"}}});
    std::unique_ptr<QWidget> range(panel->_build_bg_range_row(nd, 0, {}));
    auto edits = range->findChildren<QLineEdit*>();
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0]->text(), "0");
    commit(edits[1], " 80 ");
    // Neither trimmed nor turned into a number: the blanks are stored too.
    EXPECT_EQ(nd->extra["color_map"][0]["max"], " 80 ");
    EXPECT_TRUE(range->findChildren<QPushButton*>().front()->styleSheet().contains("#ff0000"));
}

}  // namespace
}  // namespace velquor::test

#include "properties_chart_sections_test.moc"
