// PropertiesPanel: the sections of the chart widgets: the trend chart, the dual-axis trend, the
// bar chart, the live X-Y chart and the stored X-Y chart.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/bar_chart.h"
#include "hmi/widgets/dual_axis_trend.h"
#include "hmi/widgets/stored_xy_chart.h"
#include "hmi/widgets/trend.h"
#include "hmi/widgets/xy_chart.h"

namespace velquor {

namespace {

using E = EditForm;
using Write = std::function<void(HMIWidget*)>;

// ---- Row tables ------------------------------------------------------------------------------

const std::vector<SectionRow> TREND_ROWS = {
    {"X Axis", "Time span:", nullptr, E::SetThenApply},
    {"X Axis", "Interval (ms):", nullptr, E::SetThenApply},
    {"X Axis", "History \u00d7:", nullptr, E::SetThenApply},
    {"X Axis", "Label:", nullptr, E::SetInApply},
    {"X Axis", "Show:", "Grid", E::SetInApply},
    {"X Axis", "Show:", "Labels", E::SetInApply},
    {"Y Axis", "", "Auto scale", E::SetInApply},
    {"Y Axis", "Min:", nullptr, E::SetInApply},
    {"Y Axis", "Max:", nullptr, E::SetInApply},
    {"Y Axis", "Label:", nullptr, E::SetInApply},
    {"Y Axis", "Show:", "Grid", E::SetInApply},
    {"Y Axis", "Show:", "Labels", E::SetInApply},
    {"Curves", "", "Show legend", E::SetInApply},
    {"Curves", "", "Background:", E::SetThenApply},
    {"Curves", "", "+ Add Curve", E::SetThenApply},
    {"Curves", "", "Clear Data", E::Direct},
};

// Compared with TREND_ROWS there is no history, auto scale or clear row, and the right axis has no
// "Show:" entries. The texts are repeated as arguments of the Binder calls in
// build_dual_axis_trend_sections and its helpers, so a caption changed here has to be changed
// there too.
const std::vector<SectionRow> DUAL_ROWS = {
    {"X Axis", "Time span:", nullptr, E::SetThenApply},
    {"X Axis", "Interval (ms):", nullptr, E::SetThenApply},
    {"X Axis", "Label:", nullptr, E::SetInApply},
    {"X Axis", "Show:", "Grid", E::SetInApply},
    {"X Axis", "Show:", "Labels", E::SetInApply},
    {"Y Axis (Left)", "Min:", nullptr, E::SetInApply},
    {"Y Axis (Left)", "Max:", nullptr, E::SetInApply},
    {"Y Axis (Left)", "Label:", nullptr, E::SetInApply},
    {"Y Axis (Left)", "Show:", "Grid", E::SetInApply},
    {"Y Axis (Left)", "Show:", "Labels", E::SetInApply},
    {"Y Axis (Right)", "Min:", nullptr, E::SetInApply},
    {"Y Axis (Right)", "Max:", nullptr, E::SetInApply},
    {"Y Axis (Right)", "Label:", nullptr, E::SetInApply},
    {"Curves", "", "Show legend", E::SetInApply},
    {"Curves", "", "Background:", E::SetThenApply},
    {"Curves", "", "+ Add Curve", E::SetThenApply},
};

// The edits inside a single bar's row have no entry here, since their number varies with the
// chart. SeriesList makes and announces those edits itself; only the button that adds a bar is
// listed.
const std::vector<SectionRow> BAR_ROWS = {
    {"Value Axis", "Orientation:", nullptr, E::SetInApply},
    {"Value Axis", "Min:", nullptr, E::SetInApply},
    {"Value Axis", "Max:", nullptr, E::SetInApply},
    {"Value Axis", "Show:", "Grid", E::SetInApply},
    {"Value Axis", "Show:", "Values", E::SetInApply},
    {"Bars", "", "+ Add Bar", E::SetThenApply},
};

// The "Show:" entry has no item text because this group has a single box under that caption, where
// the strip charts have two to tell apart. The interval is SetThenApply here but SetInApply in
// STORED_XY_ROWS.
const std::vector<SectionRow> XY_ROWS = {
    {"X Axis", "Tag:", nullptr, E::SetInApply},
    {"X Axis", "Min:", nullptr, E::SetInApply},
    {"X Axis", "Max:", nullptr, E::SetInApply},
    {"X Axis", "Label:", nullptr, E::SetInApply},
    {"Y Axis", "Tag:", nullptr, E::SetInApply},
    {"Y Axis", "Min:", nullptr, E::SetInApply},
    {"Y Axis", "Max:", nullptr, E::SetInApply},
    {"Y Axis", "Label:", nullptr, E::SetInApply},
    {"Trace", "Interval (ms):", nullptr, E::SetThenApply},
    {"Trace", "Max points:", nullptr, E::SetInApply},
    {"Trace", "Point color:", nullptr, E::SetThenApply},
    {"Trace", "Background:", nullptr, E::SetThenApply},
    {"Trace", "", "Connect with lines", E::SetInApply},
    {"Trace", "Show:", nullptr, E::SetInApply},
    {"Trace", "", "Clear Points", E::Direct},
};

// Each trace's point color is listed with its own Y axis instead of under "Trace", which is why
// build_stored_xy_chart_sections adds those two rows itself and passes false for point_color to
// xy_trace_tail.
const std::vector<SectionRow> STORED_XY_ROWS = {
    {"X Axis", "Tag:", nullptr, E::SetInApply},
    {"X Axis", "Min:", nullptr, E::SetInApply},
    {"X Axis", "Max:", nullptr, E::SetInApply},
    {"X Axis", "Label:", nullptr, E::SetInApply},
    {"Y Axis", "Tag:", nullptr, E::SetInApply},
    {"Y Axis", "Min:", nullptr, E::SetInApply},
    {"Y Axis", "Max:", nullptr, E::SetInApply},
    {"Y Axis", "Label:", nullptr, E::SetInApply},
    {"Y Axis", "Point color:", nullptr, E::SetThenApply},
    {"Y2 Axis (optional)", "Tag:", nullptr, E::SetInApply},
    {"Y2 Axis (optional)", "Min:", nullptr, E::SetInApply},
    {"Y2 Axis (optional)", "Max:", nullptr, E::SetInApply},
    {"Y2 Axis (optional)", "Label:", nullptr, E::SetInApply},
    {"Y2 Axis (optional)", "Point color:", nullptr, E::SetThenApply},
    {"Trace", "Interval (ms):", nullptr, E::SetInApply},
    {"Trace", "Max points:", nullptr, E::SetInApply},
    {"Trace", "Background:", nullptr, E::SetThenApply},
    {"Trace", "", "Connect with lines", E::SetInApply},
    {"Trace", "Show:", nullptr, E::SetInApply},
    {"Trace", "", "Clear Points", E::Direct},
};

// The sampling described here runs outside the chart, so the interval handler in
// build_trend_sections starts no timer, unlike the one of the dual-axis chart.
const char* const TREND_INTERVAL_TIP =
    "How often the background sampler records a new point for each\n"
    "curve, using each tag's latest known value -- independent of\n"
    "whether the tag's value actually changed, and keeps running\n"
    "even while a different screen is on-screen. Also affects how\n"
    "Time span above translates into the number of samples kept.";
const char* const TREND_HISTORY_TIP =
    "How much extra history (as a multiple of Time span) to keep in\n"
    "the background, so the chart can be dragged/scrolled back to\n"
    "see data that's scrolled off screen. 2x keeps twice what's\n"
    "visible at once. Higher values use more memory per curve.";
const char* const TREND_CLEAR_TIP =
    "Clears every curve's accumulated history from the background\n"
    "store (see widgets/trend) -- not just this instance's view.";
// This chart advances on a timer of its own, so its interval handler has to restart that timer as
// well as store the number.
const char* const DUAL_INTERVAL_TIP =
    "How often the curve advances by one point, using each tag's\n"
    "latest known value \u2014 independent of whether the tag's value\n"
    "actually changed.";
const char* const XY_INTERVAL_TIP =
    "How often a new (X, Y) point is recorded, using each tag's\n"
    "latest known value.";
const char* const STORED_XY_INTERVAL_TIP =
    "How often the background sampler records a new (X, Y) point for\n"
    "this chart, using each tag's latest known value -- keeps running\n"
    "even while a different screen is on-screen.";
const char* const Y2_HINT =
    "Leave blank for a single Y axis. Set a tag to plot a second trace against its own "
    "independently-scaled axis.";
const char* const SPAN_HINT_SS = "color:#8a97ad; font-size:8pt;";

// A change of one typed widget, as the edit path takes it.
template <class W, class F> Write on(F f) {
    // The cast is unchecked: W must be the class of the widget the section was built for. Nothing
    // at run time notices a setter made for another chart class.
    return [f](HMIWidget* x) { f(*static_cast<W*>(x)); };
}

// A caption, the colour button for `attr`, then a stretch.
QWidget* caption_color_line(PropertiesPanel& p, HMIWidget* w, const char* caption, const char* attr) {
    // row_line sets h through its reference parameter and returns the widget that holds the
    // layout, so h can be used only after that call. The same pattern serves section_group,
    // section_list_group and list_row_frame.
    QHBoxLayout* h = nullptr;
    QWidget* line = row_line(h);
    h->addWidget(new QLabel(QString::fromUtf8(caption)));
    // The callback may run after the widget has been deleted, so it holds a QPointer, which turns
    // null by itself, and repaints only a chart that still exists.
    h->addWidget(p._color_button(w, attr, [guard = QPointer<HMIWidget>(w)] {
        if (guard) guard->update();
    }));
    h->addStretch();
    return line;
}

// ---- Time span with its unit -----------------------------------------------------------------

// "sec"/"min" and the seconds one shown unit stands for.
double unit_seconds(const QString& unit) { return unit == QLatin1String("min") ? 60.0 : 1.0; }

// The "Time span:" line of a strip chart: the span in the unit chosen from the stored span, and
// the unit. A unit switch only changes what the box shows; the stored span changes only when the
// converted number had to be held within the box's range.
template <class Chart>
QWidget* time_span_line(PropertiesPanel& p, Chart* chart, EditForm form, QLabel* hint,
                        std::function<QString(const Chart&)> hint_text) {
    const double span = chart->time_span_sec;
    // Minutes are chosen only for whole minutes from 60 s up. A span of 120 s gives a remainder of
    // 0 and shows as 2 min; 90 s leaves 30 and stays 90 sec; 45 s is below the limit and stays 45
    // sec.
    const bool minutes = span >= 60.0 && std::fmod(span, 60.0) == 0.0;
    const QString unit = minutes ? QStringLiteral("min") : QStringLiteral("sec");
    // The range 1 to 3600 applies to the number in the shown unit, not to seconds. The same box
    // therefore reaches 3600 s in "sec" and 3600 min in "min", and a unit switch may have to
    // clamp.
    QDoubleSpinBox* s_span = p._dspin(minutes ? span / 60.0 : span, 1.0, 3600.0);
    s_span->setSingleStep(1.0);
    s_span->setDecimals(2);
    s_span->setMaximumWidth(65);
    auto* cb_unit = new QComboBox;
    cb_unit->setStyleSheet(QString::fromUtf8(EDIT_SS));
    cb_unit->addItems({QStringLiteral("sec"), QStringLiteral("min")});
    // The unit is selected before the signals are connected below, so filling the box doesn't
    // count as an edit.
    cb_unit->setCurrentText(unit);
    cb_unit->setMaximumWidth(55);

    QHBoxLayout* h = nullptr;
    QWidget* line = row_line(h);
    h->addWidget(s_span);
    h->addWidget(cb_unit);

    // The chart and the hint label can each be destroyed before the other, so each gets its own
    // guard and is tested separately.
    QPointer<HMIWidget> guard(chart);
    QPointer<QLabel> hint_guard(hint);
    // The unit handler needs the previous unit on its next call. A captured plain value would be
    // const inside the lambda, so the value sits behind a shared pointer the handler can write
    // through.
    auto prev_unit = std::make_shared<QString>(unit);
    // Both signal handlers end here, always with seconds, whatever the unit shown. The hint is
    // written after set_time_span because hint_text reads the chart, and so shows the numbers that
    // follow from the new span.
    auto set_span = [pp = &p, form, guard, hint_guard, hint_text](double seconds) {
        run_row_edit(*pp, form, guard, on<Chart>([seconds, hint_guard, hint_text](Chart& c) {
                         c.set_time_span(seconds);
                         if (hint_guard) hint_guard->setText(hint_text(c));
                     }));
    };
    // The unit is read when the signal arrives, not when the row is built, so typing 5 gives 5 s
    // or 300 s depending on the current choice in the unit box.
    QObject::connect(s_span, &QDoubleSpinBox::valueChanged, &p, [s_span, cb_unit, set_span](double) {
        set_span(s_span->value() * unit_seconds(cb_unit->currentText()));
    });
    QObject::connect(cb_unit, &QComboBox::currentTextChanged, &p,
                     [guard, s_span, prev_unit, set_span](const QString& new_unit) {
                         // This product is used as it stands only if the unit did not really
                         // change or the chart is gone; otherwise it is replaced below.
                         double seconds = s_span->value() * unit_seconds(new_unit);
                         if (new_unit != *prev_unit && guard) {
                             // The conversion starts from the chart's span, not from the box,
                             // which rounds to two decimals. A span of 100 s shows as 1.67 min;
                             // going back from the shown number would give 100.2 s, while the
                             // stored span still gives 100.
                             const double stored = static_cast<const Chart*>(guard.data())->time_span_sec;
                             const double converted = stored / unit_seconds(new_unit);
                             // A converted number may fall outside the box. 30 s is 0.5 min and is
                             // held at 1; 7200 s, shown as 120 min, becomes 3600 when switched to
                             // "sec".
                             const double shown = std::clamp(converted, 1.0, 3600.0);
                             // With signals on, setValue would run the valueChanged handler, which
                             // would store the rounded number times the new unit: 100.2 s instead
                             // of 100 s in the example above. It would also make one unit switch
                             // into two edits.
                             const bool blocked = s_span->blockSignals(true);
                             s_span->setValue(shown);
                             // Puts back the earlier blocking state instead of plain false, so a
                             // block set by someone else stays in force.
                             s_span->blockSignals(blocked);
                             // When nothing was clamped, the stored seconds are passed on exactly,
                             // free of rounding. When clamped, the span follows the box: 30 s
                             // switched to "min" shows 1 and becomes 60 s.
                             seconds = shown == converted ? stored : shown * unit_seconds(new_unit);
                         }
                         *prev_unit = new_unit;
                         // Runs even when the seconds are unchanged, so a unit switch goes through
                         // the edit path in any case.
                         set_span(seconds);
                     });
    return line;
}

QLabel* span_hint(PropertiesPanel& p, const QString& text) {
    QLabel* hint = p._hint_label(text);
    // setStyleSheet replaces the label's whole own style sheet, so a style set on it by
    // _hint_label does not remain beside this one.
    hint->setStyleSheet(QString::fromUtf8(SPAN_HINT_SS));
    return hint;
}

QSpinBox* interval_spin(PropertiesPanel& p, long long value, const char* tip) {
    // Only the shown number is clamped: a chart stored with 10 ms shows 50 and keeps 10 until the
    // box is edited. The clamp is done in long long before the cast, so a huge value ends at 60000
    // instead of wrapping in int.
    QSpinBox* spin = p._ispin(static_cast<int>(std::clamp<long long>(value, 50, 60000)), 50, 60000);
    spin->setSingleStep(50);
    spin->setMaximumWidth(70);
    spin->setToolTip(QString::fromUtf8(tip));
    return spin;
}

// ---- Series lists (curves and bars) ----------------------------------------------------------

struct SeriesRowLook {
    // Kept as a bare pointer and read again at every rebuild of the rows, so the text must outlive
    // the list. The callers pass string literals.
    const char* label_placeholder;
    bool visible_box;  // "Vis"
    // This flag and visible_box count only for entry types that have the matching member; for
    // others the code in row() is dropped at compile time.
    bool axis_box;     // the Left/Right chooser of a dual-axis curve
};

// The rows of a chart's series list in `box`, rebuilt after every addition and removal. Every
// row edit is made on the entry first and then announced, so it stays on the shown chart.
template <class Chart, class Item> class SeriesList {
public:
    using ListOf = std::vector<Item>& (*)(Chart&);
    using Remove = void (*)(Chart&, long long);

    // Builds an empty container only. The rows need a shared_ptr to the list, which does not exist
    // while the constructor runs, so the caller has to call refresh once after make_shared.
    SeriesList(PropertiesPanel& p, Chart* chart, ListOf list, Remove remove, SeriesRowLook look)
        : _p(p), _guard(chart), _list(list), _remove(remove), _look(look), _gen(std::make_shared<ListGeneration>()) {
        // Created without a parent. The caller places container() in a layout, and from then on
        // Qt's parent widget owns and deletes it.
        _container = new QWidget;
        auto* v = new QVBoxLayout(_container);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(4);
    }

    QWidget* container() const { return _container; }

    // Static, with the shared_ptr as its argument, so that row() can take weak references from it.
    // It has to be called after each change in the number or order of entries, because rows find
    // their entry by index.
    static void refresh(const std::shared_ptr<SeriesList>& self) {
        // The container goes with the panel's widgets, while a handler may still hold the list;
        // then there is nowhere to put rows.
        if (!self->_container) return;
        // The count is raised before the old rows are cleared. A field that loses focus while
        // being torn down may still send editingFinished, and its handler must already find its
        // generation out of date, or it would write to whichever entry now has its index.
        ++self->_gen->value;
        QLayout* v = self->_container->layout();
        clear_rows(v);
        // With the chart gone the list is left empty, instead of showing rows that edit nothing.
        if (!self->_guard) return;
        Chart* chart = static_cast<Chart*>(self->_guard.data());
        const std::size_t n = self->_list(*chart).size();
        for (std::size_t i = 0; i < n; ++i) v->addWidget(self->row(self, static_cast<int>(i)));
    }

    // The entry a row built in generation `gen` at `idx` edits, or nullptr.
    Item* entry(std::uint64_t gen, int idx) const {
        // The index alone is not enough. After entry 0 of three is removed, index 1 means the
        // former entry 2, so a row from before the removal would edit the wrong curve; its old
        // generation stops it.
        if (!_guard || _gen->value != gen) return nullptr;
        auto& items = _list(*static_cast<Chart*>(_guard.data()));
        // The pointer leads into the chart's vector, and adding or removing an entry can make it
        // dangle. Use it at once and look it up again after anything that may run other code, such
        // as a dialog.
        return idx >= 0 && static_cast<std::size_t>(idx) < items.size() ? &items[static_cast<std::size_t>(idx)] : nullptr;
    }
    // Weaker than entry(): it is also true when the chart is gone, so a caller that touches the
    // chart must test the guard itself.
    bool current(std::uint64_t gen) const { return _gen->value == gen; }

private:
    QWidget* row(const std::shared_ptr<SeriesList>& self, int idx) {
        // refresh has just tested the guard and is the only caller, so the chart exists and idx is
        // in range.
        Chart* chart = static_cast<Chart*>(_guard.data());
        // This reference serves only to fill the widgets. The handlers capture gen and idx
        // instead, because a reference into the vector would not survive the next addition.
        const Item& c = _list(*chart)[static_cast<std::size_t>(idx)];
        const std::uint64_t gen = _gen->value;
        // Rows hold the list weakly. What keeps it alive is the copy in the handler of the add
        // button; once that button is destroyed, lock() fails and the rows' handlers do nothing.
        std::weak_ptr<SeriesList> weak = self;
        PropertiesPanel* pp = &_p;
        QPointer<HMIWidget> guard = _guard;
        // Each handler makes its change on the entry and announces it; once the rows were built
        // again, an old row's late signal changes nothing.
        auto change = [weak, gen, idx, pp, guard](const std::function<void(Item&)>& f) {
            // The locked pointer keeps the list alive until the handler returns, even if the
            // change causes the panel's widgets to be replaced meanwhile.
            auto s = weak.lock();
            if (!s || !s->current(gen)) return;
            if (Item* it = s->entry(gen, idx)) f(*it);
            // The function passed is empty because the entry has been changed already; the call
            // only announces the edit. It is made even when entry() found nothing to change.
            pp->_apply_to(guard, [](HMIWidget*) {});
        };

        QVBoxLayout* v = nullptr;
        QWidget* frame = list_row_frame(v);

        QHBoxLayout* top = nullptr;
        v->addWidget(row_line(top, 3));
        auto* swatch = new QPushButton;
        swatch->setFixedSize(20, 20);
        swatch->setStyleSheet(list_swatch_ss(to_qstring(c.color)));
        top->addWidget(swatch);
        auto* tag = new QLineEdit;
        // The tag field is filled with show_stored_name and read with name_shown_in, unlike the
        // label field with its plain text. Keep the two together: reading the field with text()
        // would bypass that pair.
        show_stored_name(*tag, c.tag_name);
        tag->setStyleSheet(QString::fromUtf8(EDIT_SS));
        tag->setPlaceholderText(QStringLiteral("tag name"));
        top->addWidget(tag, 1);
        auto* browse = new QPushButton(QString::fromUtf8("\u2026"));
        browse->setFixedWidth(22);
        browse->setStyleSheet(QString::fromUtf8(BROWSE_SS));
        top->addWidget(browse);
        auto* remove = new QPushButton(QString::fromUtf8("\u00d7"));
        remove->setFixedWidth(22);
        remove->setStyleSheet(QString::fromUtf8(REMOVE_BUTTON_SS));
        // The last entry can't be removed from the panel. The state needs no updating elsewhere,
        // since every addition or removal builds the rows again: with two entries both buttons are
        // enabled, and after one removal the remaining one is disabled.
        remove->setEnabled(_list(*chart).size() > 1);
        top->addWidget(remove);

        QHBoxLayout* bottom = nullptr;
        v->addWidget(row_line(bottom, 4));
        auto* caption = new QLabel(QStringLiteral("Label:"));
        caption->setStyleSheet(QString::fromUtf8(ROW_CAPTION_SS));
        bottom->addWidget(caption);
        auto* label = new QLineEdit(to_qstring(c.label));
        label->setStyleSheet(QString::fromUtf8(EDIT_SS));
        label->setPlaceholderText(QString::fromUtf8(_look.label_placeholder));
        bottom->addWidget(label, 1);

        // The entry is looked up twice: here to start the dialog with its color, and again inside
        // change, because the list may have been altered while the dialog was open.
        QObject::connect(swatch, &QPushButton::clicked, pp, [weak, gen, idx, pp, change, swatch] {
            auto s = weak.lock();
            const Item* it = s ? s->entry(gen, idx) : nullptr;
            if (!it) return;
            const QColor picked = pp->_get_color(to_qstring(it->color));
            // An invalid color means that the dialog was cancelled; the entry is left alone and
            // nothing is announced.
            if (!picked.isValid()) return;
            // QColor::name() gives the form #rrggbb, so an alpha part of the picked color is not
            // stored.
            const std::string name = to_std(picked.name());
            change([name](Item& e) { e.color = name; });
            swatch->setStyleSheet(list_swatch_ss(to_qstring(name)));
        });
        // Written when Enter is pressed or the field loses focus, not on each keystroke, so
        // half-typed tag names never reach the chart.
        QObject::connect(tag, &QLineEdit::editingFinished, pp, [change, tag] {
            const std::string t = name_shown_in(*tag);
            change([t](Item& e) { e.tag_name = t; });
        });
        QObject::connect(browse, &QPushButton::clicked, pp, [pp, change, tag] {
            // A pick finishes the field's editing (which writes it); a cancelled browse writes the
            // field's text again as well.
            pp->_open_tag_browser(tag);
            const std::string t = name_shown_in(*tag);
            change([t](Item& e) { e.tag_name = t; });
        });
        // Does not go through change, because it alters the list and not one entry. The generation
        // test makes a second click on an outdated row harmless to its neighbours, which have
        // moved down by one index.
        QObject::connect(remove, &QPushButton::clicked, pp, [weak, gen, idx, pp, guard] {
            auto s = weak.lock();
            if (!s || !s->current(gen)) return;
            if (guard) s->_remove(*static_cast<Chart*>(guard.data()), idx);
            // The rows are rebuilt after the removal, so they are numbered from the shortened
            // list, and before the announcement, so the panel and the chart agree when it is made.
            refresh(s);
            pp->_apply_to(guard, [](HMIWidget*) {});
        });
        QObject::connect(label, &QLineEdit::editingFinished, pp, [change, label] {
            const std::string t = to_std(label->text());
            change([t](Item& e) { e.label = t; });
        });
        // For an entry type without an axis member, c.axis would not compile, so the block is
        // discarded for it. For types that have one, the look still decides at run time whether
        // the chooser appears.
        if constexpr (requires(Item& i) { i.axis; }) {
            if (_look.axis_box) {
                auto* axis = new QComboBox;
                axis->setStyleSheet(QString::fromUtf8(EDIT_SS));
                axis->setFixedWidth(58);
                for (const char* side : DualAxisTrendChart::AXIS_SIDES) axis->addItem(QString::fromUtf8(side));
                // Set before the connection, so showing the stored side makes no edit. The box is
                // not editable, so a text that matches no item leaves the first side selected.
                axis->setCurrentText(to_qstring(c.axis));
                bottom->addWidget(axis);
                QObject::connect(axis, &QComboBox::currentTextChanged, pp, [change](const QString& side) {
                    const std::string t = to_std(side);
                    change([t](Item& e) { e.axis = t; });
                });
            }
        }
        // The same two-step choice as for the axis: the member must exist for the block to
        // compile, and the look must ask for the box.
        if constexpr (requires(Item& i) { i.visible; }) {
            if (_look.visible_box) {
                auto* vis = check_box("Vis", c.visible);
                bottom->addWidget(vis);
                QObject::connect(vis, &QCheckBox::toggled, pp,
                                 [change](bool on) { change([on](Item& e) { e.visible = on; }); });
            }
        }
        return frame;
    }

    PropertiesPanel& _p;
    // Held as the base class and cast back to Chart where needed. The constructor takes a Chart*,
    // which is what makes those casts valid.
    QPointer<HMIWidget> _guard;
    // A function that finds the vector, not a reference to it, so the list never reaches into a
    // chart that has been deleted: the guard is tested before it is called.
    ListOf _list;
    Remove _remove;
    SeriesRowLook _look;
    // Rows compare the number they were built with to this one; refresh is the only place that
    // raises it.
    ListGenerationPtr _gen;
    // Qt owns the container, so this pointer must turn null by itself when the panel's widgets are
    // deleted.
    QPointer<QWidget> _container;
};

// The list group's "+ Add" button: `add` appends an entry, the rows are rebuilt, then announced.
template <class Chart, class Item>
QPushButton* add_series_button(PropertiesPanel& p, const char* text, const std::shared_ptr<SeriesList<Chart, Item>>& list,
                               HMIWidget* chart, void (*add)(Chart&)) {
    QPushButton* b = styled_button(text, ADD_BUTTON_SS);
    // The handler captures the list strongly, and this is the reference that keeps it alive after
    // the build function returns. Made weak, it would let the list die at once, and neither this
    // button nor the rows would work.
    QObject::connect(b, &QPushButton::clicked, &p, [pp = &p, list, guard = QPointer<HMIWidget>(chart), add] {
        if (guard) add(*static_cast<Chart*>(guard.data()));
        // The new entry must be in the chart before the rows are rebuilt. The rebuild also enables
        // the remove button of a row that was alone until now.
        SeriesList<Chart, Item>::refresh(list);
        pp->_apply_to(guard, [](HMIWidget*) {});
    });
    return b;
}

// ---- Strip charts (trend and dual-axis trend) ------------------------------------------------

// An axis's "Label:" and "Show:" rows (X, or the left Y axis).
template <class C> void strip_axis_tail(const Binder& b, QFormLayout* f, C* w, const char* group, bool y) {
    // The flag y chooses the fields twice: here for the shown values, and again inside each
    // setter, where the choice is captured by value. Both must name the same field, or a row would
    // show one axis and edit the other.
    QLineEdit* title = b.p._styled_edit(Json(y ? w->y_label : w->x_label));
    f->addRow(QStringLiteral("Label:"), title);
    b.text(title, group, "Label:", [y](HMIWidget* x, const std::string& t) {
        (y ? static_cast<C*>(x)->y_label : static_cast<C*>(x)->x_label) = t;
    });
    QCheckBox* grid = check_box("Grid", y ? w->show_y_grid : w->show_x_grid);
    QCheckBox* labels = check_box("Labels", y ? w->show_y_labels : w->show_x_labels);
    f->addRow(QStringLiteral("Show:"), check_line({grid, labels}));
    // Two boxes share the caption "Show:", so the item text is what tells this row from the next
    // one in the table.
    b.check(grid, group, "Show:", "Grid", [y](HMIWidget* x, bool on) {
        (y ? static_cast<C*>(x)->show_y_grid : static_cast<C*>(x)->show_x_grid) = on;
    });
    b.check(labels, group, "Show:", "Labels", [y](HMIWidget* x, bool on) {
        (y ? static_cast<C*>(x)->show_y_labels : static_cast<C*>(x)->show_x_labels) = on;
    });
}

// The "Min:" and "Max:" rows of the left Y axis.
template <class C> void strip_y_range(const Binder& b, QFormLayout* f, C* w, const char* group) {
    QDoubleSpinBox* mn = b.p._dspin(w->y_min);
    // The dual-axis chart uses these rows for its left axis under another group name, which is why
    // the group is an argument while the captions are fixed.
    f->addRow(QStringLiteral("Min:"), mn);
    b.number(mn, group, "Min:", [](HMIWidget* x, double v) { static_cast<C*>(x)->y_min = v; });
    QDoubleSpinBox* mx = b.p._dspin(w->y_max);
    f->addRow(QStringLiteral("Max:"), mx);
    b.number(mx, group, "Max:", [](HMIWidget* x, double v) { static_cast<C*>(x)->y_max = v; });
}

// The "Curves" group: the legend switch, the background, the curve rows and "+ Add Curve".
// Returns its layout for what a chart adds below.
template <class C, class Curve>
QGroupBox* strip_curves_group(const Binder& b, C* w, SeriesRowLook look, QVBoxLayout*& cv) {
    // cv is set by section_list_group and passed out by reference, so a caller can append below
    // the add button; the trend chart puts "Clear Data" there.
    PropertiesPanel& p = b.p;
    QGroupBox* box = section_list_group("Curves", cv);
    QCheckBox* legend = check_box("Show legend", w->show_legend);
    cv->addWidget(check_line({legend}));
    b.check(legend, "Curves", "", "Show legend", [](HMIWidget* x, bool on) { static_cast<C*>(x)->show_legend = on; });
    cv->addWidget(caption_color_line(p, w, "Background:", "bg_color"));
    using List = SeriesList<C, Curve>;
    // Both lambdas become plain function pointers, so they can't capture anything and get the
    // chart as an argument on each call.
    auto list = std::make_shared<List>(
        p, w, [](C& c) -> std::vector<Curve>& { return c.curves; }, [](C& c, long long i) { c.remove_curve(i); }, look);
    cv->addWidget(list->container());
    // The first rows are made here, since the constructor leaves the container empty. Without this
    // call the curves would show only after one was added.
    List::refresh(list);
    cv->addWidget(add_series_button<C, Curve>(p, "+ Add Curve", list, w, [](C& c) { c.add_curve(); }));
    return box;
}

// ---- Trend chart -----------------------------------------------------------------------------

QString trend_hint(const TrendChart& c) { return PropertiesPanel::_trend_hint_text(c); }

void build_trend_sections(PropertiesPanel& p, QFormLayout* form, TrendChart* w) {
    using C = TrendChart;
    const Binder b{p, TREND_ROWS, w};

    QFormLayout* xf = nullptr;
    QGroupBox* xbox = section_group("X Axis", xf);
    // The hint is created before the rows that rewrite it, because time_span_line needs the
    // pointer, but it is added to the form further down, under the history row.
    QLabel* hint = span_hint(p, trend_hint(*w));
    // This row isn't bound by one of the Binder's setters, because two widgets edit the one span.
    // It asks for the row's form and runs the edit itself.
    xf->addRow(QStringLiteral("Time span:"), time_span_line<C>(p, w, b.form("X Axis", "Time span:"), hint, trend_hint));
    QSpinBox* interval = interval_spin(p, w->sample_interval_ms, TREND_INTERVAL_TIP);
    xf->addRow(QStringLiteral("Interval (ms):"), interval);
    QDoubleSpinBox* hist = p._dspin(w->history_multiplier, 1.0, 10.0);
    hist->setSingleStep(0.5);
    hist->setDecimals(1);
    hist->setMaximumWidth(65);
    hist->setToolTip(QString::fromUtf8(TREND_HISTORY_TIP));
    xf->addRow(QString::fromUtf8("History \u00d7:"), hist);
    xf->addRow(QString(), hint);
    QPointer<QLabel> hint_guard(hint);
    b.integer(interval, "X Axis", "Interval (ms):", [hint_guard](HMIWidget* x, int v) {
        auto& c = *static_cast<C*>(x);
        c.sample_interval_ms = v;
        // The same span is set again after the new interval is stored, because the number of
        // samples it covers depends on the interval. Done in the other order, the chart would stay
        // set up for the old interval.
        c.set_time_span(c.time_span_sec);
        if (hint_guard) hint_guard->setText(trend_hint(c));
    });
    b.number(hist, "X Axis", "History \u00d7:", [hint_guard](HMIWidget* x, double v) {
        auto& c = *static_cast<C*>(x);
        // Goes through the chart's setter, not the field, and only then rewrites the hint, whose
        // "retained" number comes from the chart.
        c.set_history_multiplier(v);
        if (hint_guard) hint_guard->setText(trend_hint(c));
    });
    strip_axis_tail<C>(b, xf, w, "X Axis", false);
    form->addRow(xbox);

    QFormLayout* yf = nullptr;
    QGroupBox* ybox = section_group("Y Axis", yf);
    QCheckBox* autos = check_box("Auto scale", w->y_auto);
    yf->addRow(autos);
    b.check(autos, "Y Axis", "", "Auto scale", [](HMIWidget* x, bool on) { static_cast<C*>(x)->y_auto = on; });
    strip_y_range<C>(b, yf, w, "Y Axis");
    strip_axis_tail<C>(b, yf, w, "Y Axis", true);
    form->addRow(ybox);

    QVBoxLayout* cv = nullptr;
    QGroupBox* cbox = strip_curves_group<C, TrendCurve>(b, w, SeriesRowLook{"legend text", true, false}, cv);
    QPushButton* clear = styled_button("Clear Data", CLEAR_BUTTON_SS);
    clear->setToolTip(QString::fromUtf8(TREND_CLEAR_TIP));
    cv->addWidget(clear);
    // The form is given directly, without a lookup in the table, so it has to agree with the
    // "Clear Data" entry of TREND_ROWS.
    QObject::connect(clear, &QPushButton::clicked, &p, [pp = &p, guard = QPointer<HMIWidget>(w)] {
        run_row_edit(*pp, E::Direct, guard, [](HMIWidget* x) { static_cast<C*>(x)->clear_curves(); });
    });
    form->addRow(cbox);
}

// ---- Dual-axis trend -------------------------------------------------------------------------

QString dual_hint(const DualAxisTrendChart& c) {
    // With 120 samples and an interval of 500 ms this reads "≈ 120 samples @ 500 ms". It has no
    // retained part, as this chart has no history row.
    return QString::fromUtf8("\u2248 ") + QString::number(c.x_samples) + QStringLiteral(" samples @ ") +
           QString::number(c.sample_interval_ms) + QStringLiteral(" ms");
}

void build_dual_axis_trend_sections(PropertiesPanel& p, QFormLayout* form, DualAxisTrendChart* w) {
    using C = DualAxisTrendChart;
    const Binder b{p, DUAL_ROWS, w};

    QFormLayout* xf = nullptr;
    QGroupBox* xbox = section_group("X Axis", xf);
    QLabel* hint = span_hint(p, dual_hint(*w));
    xf->addRow(QStringLiteral("Time span:"), time_span_line<C>(p, w, b.form("X Axis", "Time span:"), hint, dual_hint));
    QSpinBox* interval = interval_spin(p, w->sample_interval_ms, DUAL_INTERVAL_TIP);
    xf->addRow(QStringLiteral("Interval (ms):"), interval);
    xf->addRow(QString(), hint);
    b.integer(interval, "X Axis", "Interval (ms):", [hint_guard = QPointer<QLabel>(hint)](HMIWidget* x, int v) {
        auto& c = *static_cast<C*>(x);
        c.sample_interval_ms = v;
        // As in the trend chart, the span is applied again so that the sample count follows the
        // new interval; the hint below reads that count and must come last.
        c.set_time_span(c.time_span_sec);
        // start() on a running QTimer restarts it with the new period. In edit mode, or without a
        // timer, the interval is only stored.
        if (!c.edit_mode() && c._sample_timer) c._sample_timer->start(c._timer_interval());
        if (hint_guard) hint_guard->setText(dual_hint(c));
    });
    strip_axis_tail<C>(b, xf, w, "X Axis", false);
    form->addRow(xbox);

    QFormLayout* lf = nullptr;
    QGroupBox* lbox = section_group("Y Axis (Left)", lf);
    strip_y_range<C>(b, lf, w, "Y Axis (Left)");
    strip_axis_tail<C>(b, lf, w, "Y Axis (Left)", true);
    form->addRow(lbox);

    // The right axis has no "Show:" row.
    QFormLayout* rf = nullptr;
    QGroupBox* rbox = section_group("Y Axis (Right)", rf);
    QDoubleSpinBox* y2min = p._dspin(w->y2_min);
    rf->addRow(QStringLiteral("Min:"), y2min);
    b.number(y2min, "Y Axis (Right)", "Min:", [](HMIWidget* x, double v) { static_cast<C*>(x)->y2_min = v; });
    QDoubleSpinBox* y2max = p._dspin(w->y2_max);
    rf->addRow(QStringLiteral("Max:"), y2max);
    b.number(y2max, "Y Axis (Right)", "Max:", [](HMIWidget* x, double v) { static_cast<C*>(x)->y2_max = v; });
    QLineEdit* y2l = p._styled_edit(Json(w->y2_label));
    rf->addRow(QStringLiteral("Label:"), y2l);
    b.text(y2l, "Y Axis (Right)", "Label:", [](HMIWidget* x, const std::string& t) { static_cast<C*>(x)->y2_label = t; });
    form->addRow(rbox);

    QVBoxLayout* cv = nullptr;
    // The third value turns on the Left/Right chooser in each curve row, which assigns a curve to
    // one of the two axes set up above.
    form->addRow(strip_curves_group<C, DualAxisCurve>(b, w, SeriesRowLook{"legend text", true, true}, cv));
}

// ---- Bar chart -------------------------------------------------------------------------------

void build_bar_chart_sections(PropertiesPanel& p, QFormLayout* form, BarChartWidget* w) {
    using C = BarChartWidget;
    const Binder b{p, BAR_ROWS, w};

    QFormLayout* vf = nullptr;
    QGroupBox* vbox = section_group("Value Axis", vf);
    auto* orient = new QComboBox;
    orient->setStyleSheet(QString::fromUtf8(EDIT_SS));
    for (const char* o : C::BAR_ORIENTATIONS) orient->addItem(QString::fromUtf8(o));
    orient->setCurrentText(to_qstring(w->orientation));  // an unknown text leaves the first item
    vf->addRow(QStringLiteral("Orientation:"), orient);
    const EditForm of = b.form("Value Axis", "Orientation:");
    // Connected after the stored orientation is selected, so opening the panel makes no edit. The
    // setter asks for the repaint itself, and the form comes from the table through b.form.
    QObject::connect(orient, &QComboBox::currentTextChanged, &p, [pp = &p, of, guard = QPointer<HMIWidget>(w)](const QString& t) {
        const std::string o = to_std(t);
        run_row_edit(*pp, of, guard, [o](HMIWidget* x) {
            static_cast<C*>(x)->orientation = o;
            x->update();
        });
    });
    QDoubleSpinBox* vmin = p._dspin(w->value_min);
    vf->addRow(QStringLiteral("Min:"), vmin);
    b.number(vmin, "Value Axis", "Min:", [](HMIWidget* x, double v) { static_cast<C*>(x)->value_min = v; });
    QDoubleSpinBox* vmax = p._dspin(w->value_max);
    vf->addRow(QStringLiteral("Max:"), vmax);
    b.number(vmax, "Value Axis", "Max:", [](HMIWidget* x, double v) { static_cast<C*>(x)->value_max = v; });
    QCheckBox* grid = check_box("Grid", w->show_grid);
    QCheckBox* values = check_box("Values", w->show_values);
    vf->addRow(QStringLiteral("Show:"), check_line({grid, values}));
    b.check(grid, "Value Axis", "Show:", "Grid", [](HMIWidget* x, bool on) { static_cast<C*>(x)->show_grid = on; });
    b.check(values, "Value Axis", "Show:", "Values", [](HMIWidget* x, bool on) { static_cast<C*>(x)->show_values = on; });
    form->addRow(vbox);

    QVBoxLayout* bv = nullptr;
    QGroupBox* bbox = section_list_group("Bars", bv);
    using List = SeriesList<C, BarItem>;
    // Both flags are off, so a bar's row has only its color, tag, label and remove button.
    auto list = std::make_shared<List>(
        p, w, [](C& c) -> std::vector<BarItem>& { return c.bars; }, [](C& c, long long i) { c.remove_bar(i); },
        SeriesRowLook{"bar label", false, false});
    bv->addWidget(list->container());
    List::refresh(list);
    bv->addWidget(add_series_button<C, BarItem>(p, "+ Add Bar", list, w, [](C& c) { c.add_bar(); }));
    form->addRow(bbox);
}

// ---- X-Y charts ------------------------------------------------------------------------------

// The rows both X-Y charts share for one axis: its tag, range and title.
template <class C>
void xy_axis_rows(PropertiesPanel& p, const Binder& b, QFormLayout* f, C* w, const char* group, bool y) {
    // b.tag is given the form and adds its own row, so there is no addRow call here as there is
    // for the other fields.
    b.tag(f, group, y ? w->y_tag_name : w->x_tag_name, [y](HMIWidget* x, const std::string& t) {
        (y ? static_cast<C*>(x)->y_tag_name : static_cast<C*>(x)->x_tag_name) = t;
    });
    QDoubleSpinBox* mn = p._dspin(y ? w->y_min : w->x_min);
    f->addRow(QStringLiteral("Min:"), mn);
    b.number(mn, group, "Min:", [y](HMIWidget* x, double v) { (y ? static_cast<C*>(x)->y_min : static_cast<C*>(x)->x_min) = v; });
    QDoubleSpinBox* mx = p._dspin(y ? w->y_max : w->x_max);
    f->addRow(QStringLiteral("Max:"), mx);
    b.number(mx, group, "Max:", [y](HMIWidget* x, double v) { (y ? static_cast<C*>(x)->y_max : static_cast<C*>(x)->x_max) = v; });
    QLineEdit* title = p._styled_edit(Json(y ? w->y_label : w->x_label));
    f->addRow(QStringLiteral("Label:"), title);
    b.text(title, group, "Label:", [y](HMIWidget* x, const std::string& t) {
        (y ? static_cast<C*>(x)->y_label : static_cast<C*>(x)->x_label) = t;
    });
}

// The "Trace" rows both X-Y charts share after their interval: the maximum, the background, the
// switches and "Clear Points".
template <class C> void xy_trace_tail(PropertiesPanel& p, const Binder& b, QFormLayout* f, C* w, bool point_color) {
    // The shown number is held between 2 and XY_MAX_POINTS, in long long before the narrowing
    // cast. A stored 1 shows as 2, and the chart keeps its own value until the box is edited.
    QSpinBox* maxp = p._ispin(static_cast<int>(std::clamp<long long>(w->max_points, 2, XY_MAX_POINTS)), 2, XY_MAX_POINTS);
    f->addRow(QStringLiteral("Max points:"), maxp);
    b.integer(maxp, "Trace", "Max points:", [](HMIWidget* x, int v) {
        // Uses the setter and not the field, then asks for a repaint so the trace on screen
        // follows the new maximum.
        static_cast<C*>(x)->set_max_points(v);
        x->update();
    });
    // True for the live chart, which has one trace. The stored chart passes false and puts a color
    // row under each Y axis, so adding it here as well would show the first color twice.
    if (point_color) f->addRow(QStringLiteral("Point color:"), repaint_color_button(p, w, "point_color"));
    f->addRow(QStringLiteral("Background:"), repaint_color_button(p, w, "bg_color"));
    QCheckBox* lines = check_box("Connect with lines", w->show_lines);
    f->addRow(check_line({lines}));
    b.check(lines, "Trace", "", "Connect with lines", [](HMIWidget* x, bool on) { static_cast<C*>(x)->show_lines = on; });
    QCheckBox* grid = check_box("Grid", w->show_grid);
    f->addRow(QStringLiteral("Show:"), grid);
    // The empty item text stands for the table entry with no item: "Show:" has just one box in
    // this group.
    b.check(grid, "Trace", "Show:", "", [](HMIWidget* x, bool on) { static_cast<C*>(x)->show_grid = on; });
    QPushButton* clear = styled_button("Clear Points", CLEAR_BUTTON_SS);
    f->addRow(clear);
    QObject::connect(clear, &QPushButton::clicked, &p, [pp = &p, guard = QPointer<HMIWidget>(w)] {
        // Clearing changes the gathered points and not a setting, so it runs with the form Direct,
        // the same one its table entry gives.
        run_row_edit(*pp, E::Direct, guard, [](HMIWidget* x) {
            static_cast<C*>(x)->clear_points();
            x->update();
        });
    });
}

void build_xy_chart_sections(PropertiesPanel& p, QFormLayout* form, XYChartWidget* w) {
    using C = XYChartWidget;
    const Binder b{p, XY_ROWS, w};
    QFormLayout* xf = nullptr;
    QGroupBox* xbox = section_group("X Axis", xf);
    xy_axis_rows<C>(p, b, xf, w, "X Axis", false);
    form->addRow(xbox);
    QFormLayout* yf = nullptr;
    QGroupBox* ybox = section_group("Y Axis", yf);
    xy_axis_rows<C>(p, b, yf, w, "Y Axis", true);
    form->addRow(ybox);

    QFormLayout* tf = nullptr;
    QGroupBox* tbox = section_group("Trace", tf);
    QSpinBox* interval = interval_spin(p, w->sample_interval_ms, XY_INTERVAL_TIP);
    tf->addRow(QStringLiteral("Interval (ms):"), interval);
    b.integer(interval, "Trace", "Interval (ms):", [](HMIWidget* x, int v) {
        auto& c = *static_cast<C*>(x);
        c.sample_interval_ms = v;
        // The next point comes one whole new period after the edit.
        if (!c.edit_mode() && c._sample_timer) c._sample_timer->start(sample_timer_interval(v));
    });
    xy_trace_tail<C>(p, b, tf, w, true);
    form->addRow(tbox);
}

void build_stored_xy_chart_sections(PropertiesPanel& p, QFormLayout* form, StoredXYChartWidget* w) {
    using C = StoredXYChartWidget;
    const Binder b{p, STORED_XY_ROWS, w};
    QFormLayout* xf = nullptr;
    QGroupBox* xbox = section_group("X Axis", xf);
    xy_axis_rows<C>(p, b, xf, w, "X Axis", false);
    form->addRow(xbox);
    QFormLayout* yf = nullptr;
    QGroupBox* ybox = section_group("Y Axis", yf);
    xy_axis_rows<C>(p, b, yf, w, "Y Axis", true);
    // Added after the shared axis rows, so it stands last in the group, in the same place as in
    // STORED_XY_ROWS.
    yf->addRow(QStringLiteral("Point color:"), repaint_color_button(p, w, "point_color"));
    form->addRow(ybox);

    // One constant serves as the group's title and as the group name in the bindings, so the two
    // can't drift apart. It must still equal the text used in STORED_XY_ROWS.
    const char* y2 = "Y2 Axis (optional)";
    QFormLayout* y2f = nullptr;
    QGroupBox* y2box = section_group(y2, y2f);
    // According to the hint below, a blank tag means a single Y axis, so this edit can make a
    // whole trace appear or vanish; the setter asks for a repaint itself.
    b.tag(y2f, y2, w->y2_tag_name, [](HMIWidget* x, const std::string& t) {
        static_cast<C*>(x)->y2_tag_name = t;
        x->update();
    });
    y2f->addRow(p._hint_label(QString::fromUtf8(Y2_HINT)));
    QDoubleSpinBox* mn = p._dspin(w->y2_min);
    y2f->addRow(QStringLiteral("Min:"), mn);
    b.number(mn, y2, "Min:", [](HMIWidget* x, double v) { static_cast<C*>(x)->y2_min = v; });
    QDoubleSpinBox* mx = p._dspin(w->y2_max);
    y2f->addRow(QStringLiteral("Max:"), mx);
    b.number(mx, y2, "Max:", [](HMIWidget* x, double v) { static_cast<C*>(x)->y2_max = v; });
    QLineEdit* title = p._styled_edit(Json(w->y2_label));
    y2f->addRow(QStringLiteral("Label:"), title);
    b.text(title, y2, "Label:", [](HMIWidget* x, const std::string& t) { static_cast<C*>(x)->y2_label = t; });
    y2f->addRow(QStringLiteral("Point color:"), repaint_color_button(p, w, "point_color2"));
    form->addRow(y2box);

    QFormLayout* tf = nullptr;
    QGroupBox* tbox = section_group("Trace", tf);
    // Only the main window's sampler reads the interval; no timer of the chart depends on it.
    QSpinBox* interval = interval_spin(p, w->sample_interval_ms, STORED_XY_INTERVAL_TIP);
    tf->addRow(QStringLiteral("Interval (ms):"), interval);
    b.integer(interval, "Trace", "Interval (ms):", [](HMIWidget* x, int v) { static_cast<C*>(x)->sample_interval_ms = v; });
    // False because both point colors already have their rows in the axis groups above.
    xy_trace_tail<C>(p, b, tf, w, false);
    form->addRow(tbox);
}

}  // namespace

QString PropertiesPanel::_trend_hint_text(const TrendChart& w) {
    // With 120 samples shown, 240 retained and an interval of 500 ms the text is "≈ 120 shown /
    // 240 retained @ 500 ms". It reads the chart as it stands, so the handlers call it after their
    // change.
    return QString::fromUtf8("\u2248 ") + QString::number(w.x_samples) + QStringLiteral(" shown / ") +
           QString::number(w.history_samples()) + QStringLiteral(" retained @ ") +
           QString::number(w.sample_interval_ms) + QStringLiteral(" ms");
}

// The result points to a table that lives as long as the program, so the caller must not delete
// it. A class name that is not one of the five, including one in different letter case, gives
// nullptr, which the caller has to expect.
const std::vector<SectionRow>* chart_section_rows(std::string_view class_name) {
    if (class_name == "TrendChart") return &TREND_ROWS;
    if (class_name == "DualAxisTrendChart") return &DUAL_ROWS;
    if (class_name == "BarChartWidget") return &BAR_ROWS;
    if (class_name == "XYChartWidget") return &XY_ROWS;
    if (class_name == "StoredXYChartWidget") return &STORED_XY_ROWS;
    return nullptr;
}

// The keys must be spelled as in chart_section_rows, since one function supplies a chart's row
// table and the other its builder. A new chart type needs an entry in both. Assigning through []
// replaces a builder already stored under the same name.
void add_chart_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders) {
    builders["TrendChart"] = builder<TrendChart>(build_trend_sections);
    builders["DualAxisTrendChart"] = builder<DualAxisTrendChart>(build_dual_axis_trend_sections);
    builders["BarChartWidget"] = builder<BarChartWidget>(build_bar_chart_sections);
    builders["XYChartWidget"] = builder<XYChartWidget>(build_xy_chart_sections);
    builders["StoredXYChartWidget"] = builder<StoredXYChartWidget>(build_stored_xy_chart_sections);
}

}  // namespace velquor
