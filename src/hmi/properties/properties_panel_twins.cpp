// PropertiesPanel: the sections of the digital twins: the pump-health twin, the leak-test twin
// (each with the rows that choose who may reset its baseline) and the twin charts viewer with its
// source-twin picker.
#include <cmath>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

#include "core/py_number.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/twins/digital_twin.h"
#include "hmi/twins/leak_test_twin.h"
#include "hmi/twins/twin_charts.h"

namespace velquor {

namespace {

using E = EditForm;

// The section titles do double duty: each is the caption of its group box and the group name under
// which that box's rows stand in the tables below. The builders hand the same constant to both
// uses, so changing a title in one place keeps box and table in step.
const char* const GENERAL = "General";
const char* const TAGS = "Tags";
const char* const BASELINE = "Baseline / Thresholds";
const char* const OUTPUTS = "Output Tags (optional)";
const char* const STORAGE = "Storage";
const char* const CALIBRATION = "Leak Test Calibration";
const char* const SOURCE = "Source";

// A check box row has an empty label in the tables and is told apart by this text instead, so the
// builder has to pass the very same constant as box text and as row text.
const char* const INCLUDE_CURRENT = "Include Current in health index";
const char* const INCLUDE_TEMP = "Include Temperature in health index";

// (key, label) of the pump-health twin's output tag rows, in form order.
const std::pair<const char*, const char*> PUMP_OUTPUTS[] = {
    {"tau_out_tag", "Tau:"},         {"current_out_tag", "Current:"},     {"temp_out_tag", "Temperature:"},
    {"z_tau_out_tag", "Z-Tau:"},     {"z_current_out_tag", "Z-Current:"}, {"z_temp_out_tag", "Z-Temp:"},
    {"fused_z_out_tag", "Fused Index:"}};
// The leak-test twin's output rows after "Pass/Fail:" and its hint.
const std::pair<const char*, const char*> LEAK_OUTPUTS[] = {
    {"tau_out_tag", "Z-Tau:"}, {"leak_chamber_out_tag", "Chamber Leak:"}, {"leak_part_out_tag", "Part Leak:"}};

// Every row writes one attribute inside the edit, so each reaches the other selected twins.
const std::vector<SectionRow> DIGITAL_TWIN_ROWS = {
    {GENERAL, "Label:", nullptr, E::SetInApply},
    {TAGS, "Pressure:", nullptr, E::SetInApply},
    {TAGS, "Current:", nullptr, E::SetInApply},
    {TAGS, "", INCLUDE_CURRENT, E::SetInApply},
    {TAGS, "Temperature:", nullptr, E::SetInApply},
    {TAGS, "", INCLUDE_TEMP, E::SetInApply},
    {TAGS, "Evacuation Active:", nullptr, E::SetInApply},
    {BASELINE, "P Ultimate:", nullptr, E::SetInApply},
    {BASELINE, "P Ultimate Tag:", nullptr, E::SetInApply},
    {BASELINE, "Baseline Activated:", nullptr, E::SetInApply},
    {BASELINE, "Alarm \u03c3:", nullptr, E::SetInApply},
    {BASELINE, "Forecast Target \u03c3:", nullptr, E::SetInApply},
    {OUTPUTS, "Tau:", nullptr, E::SetInApply},
    {OUTPUTS, "Current:", nullptr, E::SetInApply},
    {OUTPUTS, "Temperature:", nullptr, E::SetInApply},
    {OUTPUTS, "Z-Tau:", nullptr, E::SetInApply},
    {OUTPUTS, "Z-Current:", nullptr, E::SetInApply},
    {OUTPUTS, "Z-Temp:", nullptr, E::SetInApply},
    {OUTPUTS, "Fused Index:", nullptr, E::SetInApply},
    {STORAGE, "DB Path:", nullptr, E::SetInApply},
};

// Rows stand in the order the form builds them. The labels repeat those passed by the leak-test
// builder, so a renamed or added row has to change in both places. The check boxes for the reset
// groups have no entry here, because their edits go through _apply_to and not through a Binder.
const std::vector<SectionRow> LEAK_TEST_TWIN_ROWS = {
    {GENERAL, "Label:", nullptr, E::SetInApply},
    {TAGS, "Pressure:", nullptr, E::SetInApply},
    {TAGS, "Evacuation Active:", nullptr, E::SetInApply},
    {TAGS, "Pump-down Pressure (optional):", nullptr, E::SetInApply},
    {TAGS, "Hold Active:", nullptr, E::SetInApply},
    {TAGS, "Part Pressure:", nullptr, E::SetInApply},
    {TAGS, "Cycle Type:", nullptr, E::SetInApply},
    {BASELINE, "P Ultimate:", nullptr, E::SetInApply},
    {BASELINE, "P Ultimate Tag:", nullptr, E::SetInApply},
    {BASELINE, "Baseline Activated:", nullptr, E::SetInApply},
    {BASELINE, "Pump-down Baseline Activated:", nullptr, E::SetInApply},
    {CALIBRATION, "Std Leak Rate:", nullptr, E::SetInApply},
    {CALIBRATION, "Reject Limit:", nullptr, E::SetInApply},
    {OUTPUTS, "Pass/Fail:", nullptr, E::SetInApply},
    {OUTPUTS, "Z-Tau:", nullptr, E::SetInApply},
    {OUTPUTS, "Chamber Leak:", nullptr, E::SetInApply},
    {OUTPUTS, "Part Leak:", nullptr, E::SetInApply},
    {STORAGE, "DB Path:", nullptr, E::SetInApply},
};

// The twin picker is bound by hand from its entry here, while the label row shares the helper the
// two twin sections use.
const std::vector<SectionRow> TWIN_CHARTS_ROWS = {
    {GENERAL, "Label:", nullptr, E::SetInApply},
    {SOURCE, "Twin:", nullptr, E::SetInApply},
};

const char* const RESET_ICON_HINT =
    "In Run mode, a small \u21ba icon appears in the widget's top-right corner \u2014 click it to reset the "
    "baseline after a known external change without losing history.";
const char* const RESET_GROUPS_HINT =
    "Restrict who can click \u21ba \u2014 separate from this widget's own General Authorization, so viewing stays "
    "open to everyone even when reset itself is locked down. None checked = anyone can reset (default).";

const char* const PUMP_TAGS_HINT =
    "Pressure + Evacuation Active are required (one completed pump-\n"
    "down cycle = one rising-to-falling edge of Evacuation Active).\n"
    "Current / Temperature are optional \u2014 a cycle missing one still\n"
    "gets a fused index from whichever signals it has.";
const char* const INCLUDE_CURRENT_TIP =
    "Uncheck to keep logging/showing Current (e.g. in Twin Charts)\n"
    "without it feeding the z-score fusion, fused index, or alarm\n"
    "-- e.g. while its sensor is known to be unreliable.";
const char* const INCLUDE_TEMP_TIP =
    "Uncheck to keep logging/showing Temperature without it feeding\n"
    "the z-score fusion, fused index, or alarm.";
const char* const P_ULTIMATE_TIP =
    "Best vacuum the pump reaches \u2014 used to fit the pump-down curve.\n"
    "Static fallback, used only when P Ultimate Tag below is blank.";
const char* const P_ULTIMATE_TAG_HINT =
    "Optional \u2014 if bound, this tag's live value overrides the static P Ultimate above each cycle, for a "
    "recipe/job-adjustable vacuum target.";
const char* const PUMP_BASELINE_HINT =
    "While high, a completed cycle counts toward the baseline (mean/std for tau, current, temperature). While low, "
    "the cycle is still tracked/shown normally, just excluded from what defines the baseline. No cycle-count limit "
    "\u2014 keeps updating for as long as this stays high. Blank = always active.";
const char* const ALARM_SIGMA_TIP = "Fused health index (\u03c3) at/above which the widget shows an alarm.";
const char* const FORECAST_SIGMA_TIP = "Fused index level the cycles-to-service forecast projects toward.";
const char* const PUMP_OUTPUTS_HINT =
    "Writes each cycle's computed value to a real tag, so PLC ladder/\n"
    "ST logic can react to it directly. Leave blank to not write that\n"
    "one. A value that's None this cycle (no baseline yet, or that\n"
    "signal disabled above) is skipped, not written as 0.";
const char* const STORAGE_HINT =
    "Cycle history is kept in its own database, separate from any\n"
    "Auto Cycle datalog \u2014 auto-named from the project file plus this\n"
    "widget's Label unless overridden below.";

const char* const LEAK_TAGS_HINT =
    "Pressure + Evacuation Active are required (pump-down phase -- tau fit here is a major-leak diagnostic, not a "
    "wear index).";
const char* const PUMPDOWN_PRESSURE_HINT =
    "If bound, the pump-down curve/tau fit samples this tag instead of Pressure above (Evacuation Active still gates "
    "the sampling window). Lets pump-down read off a separate gauge from Pressure, which stays in use for the "
    "hold-phase chamber leak reading below. Blank = reuse Pressure, same as before.";
const char* const HOLD_HINT =
    "Hold/measurement phase (required for leak tracking) -- tracked independently of Evacuation Active. One "
    "rising-to-falling edge of Hold Active = one leak measurement.";
const char* const CYCLE_TYPE_HINT =
    "0 / False = Test Cycle \u00b7 1 / True = Calibration Cycle. Keeps the OK-part baseline and the "
    "calibration-standard reference separate.";
const char* const LEAK_BASELINE_HINT =
    "While high, a completed Test Cycle counts toward the chamber-rise/part-drop leak curve baselines. While low, "
    "the cycle is still tracked/shown normally, just excluded from what defines the baseline. No cycle-count limit "
    "\u2014 keeps updating for as long as this stays high. Blank = always active. A Calibration Cycle never counts "
    "regardless of this tag.";
const char* const PUMPDOWN_BASELINE_HINT =
    "Same gating, but for the pump-down tau baseline and pumpdown curve specifically \u2014 independent of Baseline "
    "Activated above, so the pump-down reference can be paused/resumed without touching the leak-rate baselines. "
    "Blank = always active.";
const char* const TWIN_CALIBRATION_HINT =
    "Run a Calibration Cycle (Std Test Leak) periodically to establish the transfer factor -- Test Cycles then "
    "convert their measured rate into a calibrated leak-rate estimate using whichever calibration is currently on "
    "file.";
const char* const STD_LEAK_TIP =
    "The calibration standard's certified leak rate, from its own\n"
    "calibration certificate -- whatever units you measure leak\n"
    "rate in (e.g. mbar\u00b7L/s, sccm).";
const char* const REJECT_LIMIT_TIP =
    "Pass/fail threshold, same units as Std Leak Rate above. A part\n"
    "fails if EITHER the chamber-rise or the part-pressure-drop\n"
    "calibrated leak-rate estimate exceeds this.";
const char* const LEAK_OUTPUTS_HINT =
    "Writes each cycle's computed value to a real tag. Leave blank to not write that one. A value that's None this "
    "cycle (no calibration yet) is skipped, not written as 0.";
const char* const PASS_FAIL_HINT =
    "Written once per Test Cycle only (never Calibration), at the end of the hold phase. True = pass, False = fail. "
    "Skipped entirely if no calibration has been run yet.";

const char* const SOURCE_HINT =
    "Which Digital Twin / Leak Test Twin widget's charts to show here. The panel layout is picked automatically "
    "from that widget's own type.";

constexpr int SPIN_MAX_WIDTH = 70;
// P Ultimate may be negative, while the two leak rates below start at zero. The limits serve both
// the shown value and the entry check of the box.
constexpr double P_ULTIMATE_MIN = -1000000.0;
constexpr double P_ULTIMATE_MAX = 1000000.0;
constexpr double LEAK_RATE_MIN = 0.0;
constexpr double LEAK_RATE_MAX = 1000000000.0;

// The cast is unchecked, so x must really be a TwinWidgetBase. The charts viewer therefore has its
// own cast in its picker's edit and never comes through here.
TwinWidgetBase& twin(HMIWidget* x) { return *static_cast<TwinWidgetBase*>(x); }
// A stored field, read without adding it.
const Json& stored(const TwinWidgetBase* w, const char* key) { return w->field(key); }

// What a row shows of a stored value. Records keep values as found: a value of another kind
// shows the row's default, and stays stored until its row is edited.
QString shown_text(const Json& v) { return v.is_string() ? to_qstring(v.get<std::string>()) : QString(); }
// Only a real boolean counts: a stored 1 or "true" shows the fallback.
bool shown_flag(const Json& v, bool fallback) { return v.is_boolean() ? v.get<bool>() : fallback; }
// The kind is tested before the value is read, so text never reaches get<double>. An alarm_sigma
// stored as the text "3" shows its fallback 2.5, and so does one that is not finite; the range is
// applied to whichever of the two was picked.
double shown_real(const Json& v, double fallback, double mn, double mx) {
    return shown_number(v.is_number() && std::isfinite(v.get<double>()) ? v : Json(fallback), mn, mx);
}

// A number box for magnitudes far below the hundredths of the panel's usual boxes (leak rates of
// 1e-7): it keeps the value as given, shows it in its shortest form ("2.5e-07") and takes plain
// and exponent forms. A text that is no number in range gets the red frame and is never stored;
// the value is only taken when the entry ends (Enter, focus-out or a step), so a half-typed
// mantissa ("0" on the way to "0.0001") is never stored either.
class ScientificSpinBox : public QDoubleSpinBox {
public:
    // The order of the calls matters. Range and value are rounded to the decimals in force when
    // they are set, so with Qt's default of two decimals a value of 2.5e-07 would already have
    // become 0. The value is also set before the signals are connected, so filling the box does
    // not run _mark.
    ScientificSpinBox(double val, double mn, double mx) {
        setDecimals(323);  // the most Qt keeps: no rounding of any finite double in range
        setRange(mn, mx);
        setValue(val);
        setKeyboardTracking(false);
        setStyleSheet(QString::fromUtf8(EDIT_SS));
        // With keyboard tracking off, valueChanged stays silent during typing, so the text itself
        // has to drive the red frame from one keystroke to the next.
        connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) { _mark(text); });
        // The box puts its value back into the field with the field's signals blocked.
        connect(this, &QAbstractSpinBox::editingFinished, this, [this] { _mark(lineEdit()->text()); });
        // A step by arrow key or wheel ends no entry and rewrites the field silently too, so the
        // frame left by a bad text has to be cleared from here.
        connect(this, &QDoubleSpinBox::valueChanged, this, [this] { _mark(lineEdit()->text()); });
    }

    // The base class would print fixed notation with all 323 decimals. The text made here must be
    // one that number_in reads back, since the box parses its own field again when an entry ends.
    QString textFromValue(double value) const override { return to_qstring(py_float_repr(value)); }
    // A text that is no finite number yields the current value, so nothing changes. The range is
    // not looked at here; that is the task of validate.
    double valueFromText(const QString& text) const override { return number_in(text).value_or(value()); }
    // Intermediate lets the user go on typing but is not taken as a value; Invalid makes the field
    // refuse the keystroke. For a leak rate with range 0 to 1e9, "2.5e-7" is Acceptable, "-3" is a
    // number below the minimum and so Intermediate, and "abc" is Invalid.
    QValidator::State validate(QString& text, int&) const override {
        if (const auto v = number_in(text))
            return *v >= minimum() && *v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
        // On the way to a number: "", "-", "2.", "2.5e", "2.5E-".
        static const QRegularExpression partial(QStringLiteral("^\\s*[+-]?\\d*\\.?\\d*([eE][+-]?\\d*)?\\s*$"));
        // An overflowing entry lands here as well: "1e999" has no finite value but matches the
        // pattern, so it stays Intermediate and can still be corrected, while "inf" does not match
        // and is refused.
        return partial.match(text).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
    }

private:
    // The one parser behind validate and valueFromText, so both agree on what counts as a number.
    // Empty, unreadable and non-finite texts all come back as nullopt.
    static std::optional<double> number_in(const QString& text) {
        std::optional<double> v;
        try {
            v = py_float_from_text(to_std(text));
        } catch (const std::exception&) {
            return std::nullopt;  // not UTF-8
        }
        // Infinity and NaN are dropped here, before the range test: NaN would fail each
        // comparison, and neither may reach the record.
        if (!v || !std::isfinite(*v)) return std::nullopt;
        return v;
    }
    // Sets the frame from the result of validate, which wants a text and a cursor position it may
    // change; hence the local copies. The style sheet is only replaced when the verdict flips, as
    // restyling the widget on each keystroke would be wasted work.
    void _mark(const QString& text) {
        QString t = text;
        int pos = 0;
        const bool ok = validate(t, pos) == QValidator::Acceptable;
        if (ok == _ok) return;
        _ok = ok;
        setStyleSheet(QString::fromUtf8(EDIT_SS) + (ok ? QString() : QString::fromUtf8(BAD_ENTRY_SS)));
    }
    // Matches the plain style set in the constructor. If it started as false, the first good text
    // would restyle the box for nothing.
    bool _ok = true;
};

// Returns the box it was given, so that the call can be nested in the one that binds it. A null
// tip leaves the box without a tooltip.
QDoubleSpinBox* narrow(QDoubleSpinBox* spin, const char* tip) {
    spin->setMaximumWidth(SPIN_MAX_WIDTH);
    if (tip) spin->setToolTip(QString::fromUtf8(tip));
    return spin;
}

// The rows both twin sections build alike, bound to record fields of the shown twin.
struct TwinRows {
    // The struct is filled by position, so the order of these three fields is the order in the
    // builders' braces. It lives only while a section is being built: the edit lambdas below
    // capture the field key and nothing of the struct, since they run long after it is gone.
    PropertiesPanel& p;
    const Binder b;
    TwinWidgetBase* w;

    void hint(QFormLayout* f, const char* text) const { f->addRow(p._hint_label(QString::fromUtf8(text))); }

    // The row shows the value of w, the twin the panel was built for, but the edit writes to x,
    // whichever twin it is applied to. The lambda keeps key as a bare pointer, so key must point
    // to text that lives as long as the program, as the literals and the output tables do.
    void tag(QFormLayout* f, const char* group, const char* label, const char* key) const {
        b.tag_as(f, group, label, to_std(shown_text(stored(w, key))),
                 [key](HMIWidget* x, const std::string& s) { twin(x).field(key) = s; });
    }

    // The fallback only decides what is shown for a missing or non-boolean field; the field itself
    // is written on a toggle. The row label is passed empty because the box carries its own text,
    // matching the table entry.
    void flag(QFormLayout* f, const char* group, const char* text, const char* key, bool fallback,
              const char* tip) const {
        QCheckBox* box = check_box(text, shown_flag(stored(w, key), fallback));
        box->setToolTip(QString::fromUtf8(tip));
        b.check(box, group, "", text, [key](HMIWidget* x, bool on) { twin(x).field(key) = on; });
        f->addRow(box);
    }

    // The box must arrive with its value already set. It is bound here, so setting the value
    // afterwards would look like an edit by the user.
    void number(QFormLayout* f, const char* group, const char* label, QDoubleSpinBox* spin, const char* key) const {
        b.number(spin, group, label, [key](HMIWidget* x, double v) { twin(x).field(key) = v; });
        f->addRow(QString::fromUtf8(label), spin);
    }

    // A box of the panel's usual two decimals.
    void decimal(QFormLayout* f, const char* group, const char* label, const char* key, double fallback, double mn,
                 double mx, const char* tip) const {
        number(f, group, label, narrow(p._dspin(shown_real(stored(w, key), fallback, mn, mx), mn, mx), tip), key);
    }

    // For fields whose values may be tiny: a reject limit of 2.5e-07 would read 0.00 in a box of
    // two decimals, and the next edit could only store hundredths.
    void scientific(QFormLayout* f, const char* group, const char* label, const char* key, double fallback, double mn,
                    double mx, const char* tip) const {
        number(f, group, label, narrow(new ScientificSpinBox(shown_real(stored(w, key), fallback, mn, mx), mn, mx), tip),
               key);
    }

    // section_group hands back two things: the box as its result and, through f, the layout inside
    // it. Rows go into f, the box into the outer form.
    void general(QFormLayout* form) const {
        QFormLayout* f = nullptr;
        QGroupBox* box = section_group(GENERAL, f);
        label_row(p, b, f, w->widget_label);
        form->addRow(box);
    }

    void storage(QFormLayout* form) const {
        QFormLayout* f = nullptr;
        QGroupBox* box = section_group(STORAGE, f);
        hint(f, STORAGE_HINT);
        // A blank path shows the placeholder "(auto)", which is not text of the field: left blank,
        // the row holds an empty string. A path stored as something other than text also shows as
        // blank.
        QLineEdit* path = p._styled_edit(Json(to_std(shown_text(w->db_path))));
        path->setPlaceholderText(QStringLiteral("(auto)"));
        // The path is a member of the twin and not reached through field(key), so this row cannot
        // use the shared tag helper.
        b.text(path, STORAGE, "DB Path:", [](HMIWidget* x, const std::string& s) { twin(x).db_path = s; });
        f->addRow(QStringLiteral("DB Path:"), path);
        form->addRow(box);
    }

    // Static, with panel and binder passed in, because the twin charts section needs this row too
    // but its widget is no TwinWidgetBase and so cannot fill a TwinRows. The edit needs no cast,
    // as the label belongs to HMIWidget.
    static void label_row(PropertiesPanel& p, const Binder& b, QFormLayout* f, const std::string& label) {
        QLineEdit* edit = p._styled_edit(Json(label));
        b.text(edit, GENERAL, "Label:", [](HMIWidget* x, const std::string& s) { x->widget_label = s; });
        f->addRow(QStringLiteral("Label:"), edit);
    }
};

// The item text of a twin row: its label (its id when it has no label entry) and its type.
QString twin_item_text(const Json& row) {
    const auto text_of = [&row](const char* key) {
        const auto it = row.find(key);
        return it == row.end() ? QString() : value_text(*it);
    };
    // Only an absent label falls back to the id; an empty one is shown as it is. A row with label
    // "Pump A" and type "T" gives "Pump A (T)", and without a type entry the brackets stay empty.
    const QString label = row.contains("label") ? text_of("label") : text_of("widget_id");
    return label + QStringLiteral(" (") + text_of("type") + QStringLiteral(")");
}

// The id goes through value_text, so one that is not stored as text still yields a string to
// compare and store. A row without an id yields the empty string, which the picker must tell apart
// from a real match.
std::string twin_item_id(const Json& row) {
    const auto it = row.find("widget_id");
    return it == row.end() ? std::string() : to_std(value_text(*it));
}

}  // namespace

// ---- Baseline reset rows ---------------------------------------------------------------------

void PropertiesPanel::_build_twin_reset_auth_rows(QFormLayout* gf, TwinWidgetBase* w) {
    // These rows are shared by both twin sections and sit inside their baseline box. They take the
    // panel's own layout gf, as the choice of groups is a list of names and not a record field
    // behind a Binder.
    gf->addRow(_hint_label(QString::fromUtf8(RESET_ICON_HINT)));
    gf->addRow(_hint_label(QString::fromUtf8(RESET_GROUPS_HINT)));
    // The toggle reads the twin's list as it is then, so several toggles in a row add up.
    auto on_reset_group_toggle = [this, guard = QPointer<HMIWidget>(w)](const std::string& name, bool checked) {
        // The twin is held by a QPointer, which turns null when the widget is deleted, so a toggle
        // after that does not work on a dangling address. The name is copied into the edit rather
        // than referenced, since the argument belongs to the caller.
        _apply_to(guard, [name, checked](HMIWidget* x) {
            twin(x).reset_baseline_groups = toggled_names(twin(x).reset_baseline_groups, name, checked);
        });
    };
    // The ticks shown come from the list of w as it is now; from then on the callback above does
    // the writing.
    group_choice_rows(gf, project_group_names(*this), w->reset_baseline_groups, this, on_reset_group_toggle);
}

// ---- Pump-health twin ------------------------------------------------------------------------

void PropertiesPanel::_build_digital_twin_sections(QFormLayout* form, DigitalTwinWidget* w) {
    // The row table given to the Binder must be the one of this class: each group and label passed
    // below is meant to have its entry there.
    const TwinRows r{*this, Binder{*this, DIGITAL_TWIN_ROWS, w}, w};
    r.general(form);

    // One layout pointer serves all boxes. Each section_group call points it at the new box, so a
    // row has to be added before the next such call: the evacuation row placed after the baseline
    // box is made would show up in that box.
    QFormLayout* f = nullptr;
    QGroupBox* tags = section_group(TAGS, f);
    r.hint(f, PUMP_TAGS_HINT);
    r.tag(f, TAGS, "Pressure:", "pressure_tag");
    r.tag(f, TAGS, "Current:", "current_tag");
    // A twin with no current_enabled field shows the box ticked, so its Current reads as included
    // until someone unticks it; the temperature flag works alike.
    r.flag(f, TAGS, INCLUDE_CURRENT, "current_enabled", true, INCLUDE_CURRENT_TIP);
    r.tag(f, TAGS, "Temperature:", "temp_tag");
    r.flag(f, TAGS, INCLUDE_TEMP, "temp_enabled", true, INCLUDE_TEMP_TIP);
    r.tag(f, TAGS, "Evacuation Active:", "evac_tag");
    form->addRow(tags);

    QGroupBox* baseline = section_group(BASELINE, f);
    // P Ultimate takes the scientific box because a good vacuum can be far below 0.01 in the unit
    // in use. Without a usable stored number the box shows 5.0.
    r.scientific(f, BASELINE, "P Ultimate:", "p_ultimate", 5.0, P_ULTIMATE_MIN, P_ULTIMATE_MAX, P_ULTIMATE_TIP);
    r.tag(f, BASELINE, "P Ultimate Tag:", "p_ultimate_tag");
    r.hint(f, P_ULTIMATE_TAG_HINT);
    r.tag(f, BASELINE, "Baseline Activated:", "baseline_activated_tag");
    r.hint(f, PUMP_BASELINE_HINT);
    // Two decimals are enough for both sigma levels, and the lower bound of 0.1 keeps zero and
    // negative levels from being entered.
    r.decimal(f, BASELINE, "Alarm \u03c3:", "alarm_sigma", 2.5, 0.1, 20.0, ALARM_SIGMA_TIP);
    r.decimal(f, BASELINE, "Forecast Target \u03c3:", "forecast_target_sigma", 6.0, 0.1, 20.0, FORECAST_SIGMA_TIP);
    _build_twin_reset_auth_rows(f, w);
    form->addRow(baseline);

    QGroupBox* outputs = section_group(OUTPUTS, f);
    r.hint(f, PUMP_OUTPUTS_HINT);
    // The labels "Current:" and "Temperature:" also occur among the input tags. The group passed
    // along is what keeps an output row from being taken for the input row of the same name.
    for (const auto& [key, label] : PUMP_OUTPUTS) r.tag(f, OUTPUTS, label, key);
    form->addRow(outputs);

    r.storage(form);
}

// ---- Leak-test twin --------------------------------------------------------------------------

void PropertiesPanel::_build_leak_test_twin_sections(QFormLayout* form, LeakTestTwinWidget* w) {
    // Follows the same pattern as the pump-health builder, with its own row table and one more box
    // for the calibration.
    const TwinRows r{*this, Binder{*this, LEAK_TEST_TWIN_ROWS, w}, w};
    r.general(form);

    QFormLayout* f = nullptr;
    QGroupBox* tags = section_group(TAGS, f);
    r.hint(f, LEAK_TAGS_HINT);
    r.tag(f, TAGS, "Pressure:", "pressure_tag");
    r.tag(f, TAGS, "Evacuation Active:", "evac_tag");
    // This tag and the part pressure and cycle type tags are plain tag rows: a blank one is stored
    // as an empty string like any other.
    r.tag(f, TAGS, "Pump-down Pressure (optional):", "pumpdown_pressure_tag");
    r.hint(f, PUMPDOWN_PRESSURE_HINT);
    r.hint(f, HOLD_HINT);
    r.tag(f, TAGS, "Hold Active:", "hold_tag");
    r.tag(f, TAGS, "Part Pressure:", "part_pressure_tag");
    r.tag(f, TAGS, "Cycle Type:", "cycle_type_tag");
    r.hint(f, CYCLE_TYPE_HINT);
    form->addRow(tags);

    QGroupBox* baseline = section_group(BASELINE, f);
    r.scientific(f, BASELINE, "P Ultimate:", "p_ultimate", 5.0, P_ULTIMATE_MIN, P_ULTIMATE_MAX, P_ULTIMATE_TIP);
    r.tag(f, BASELINE, "P Ultimate Tag:", "p_ultimate_tag");
    r.tag(f, BASELINE, "Baseline Activated:", "baseline_activated_tag");
    r.hint(f, LEAK_BASELINE_HINT);
    // Bound to a field of its own, so the pump-down baseline can be gated apart from the one above
    // it.
    r.tag(f, BASELINE, "Pump-down Baseline Activated:", "pumpdown_baseline_activated_tag");
    r.hint(f, PUMPDOWN_BASELINE_HINT);
    _build_twin_reset_auth_rows(f, w);
    form->addRow(baseline);

    QGroupBox* calibration = section_group(CALIBRATION, f);
    r.hint(f, TWIN_CALIBRATION_HINT);
    // Both calibration values show 1.0 while no usable number is stored. That is only what the box
    // displays: the record stays as it was until the row is edited.
    r.scientific(f, CALIBRATION, "Std Leak Rate:", "calibration_std_leak_rate", 1.0, LEAK_RATE_MIN, LEAK_RATE_MAX,
                 STD_LEAK_TIP);
    r.scientific(f, CALIBRATION, "Reject Limit:", "reject_limit", 1.0, LEAK_RATE_MIN, LEAK_RATE_MAX,
                 REJECT_LIMIT_TIP);
    form->addRow(calibration);

    QGroupBox* outputs = section_group(OUTPUTS, f);
    r.hint(f, LEAK_OUTPUTS_HINT);
    r.tag(f, OUTPUTS, "Pass/Fail:", "pass_fail_out_tag");
    r.hint(f, PASS_FAIL_HINT);
    // The keys are shared with the pump-health twin where they coincide, but not the labels:
    // tau_out_tag is "Tau:" there and "Z-Tau:" here, so each twin needs its own table.
    for (const auto& [key, label] : LEAK_OUTPUTS) r.tag(f, OUTPUTS, label, key);
    form->addRow(outputs);

    r.storage(form);
}

// ---- Twin charts -----------------------------------------------------------------------------

void PropertiesPanel::_build_twin_charts_sections(QFormLayout* form, TwinChartsWidget* w) {
    // The viewer has no record fields to bind through TwinRows, so a bare Binder does: it serves
    // the label row and supplies the edit form for the picker.
    const Binder b{*this, TWIN_CHARTS_ROWS, w};
    QFormLayout* f = nullptr;
    QGroupBox* general = section_group(GENERAL, f);
    TwinRows::label_row(*this, b, f, w->widget_label);
    form->addRow(general);

    QGroupBox* source = section_group(SOURCE, f);
    f->addRow(_hint_label(QString::fromUtf8(SOURCE_HINT)));
    auto* picker = new QComboBox;
    picker->setStyleSheet(QString::fromUtf8(EDIT_SS));
    // This entry must come first. Index 0 means "(none)" in the rest of the method, and its empty
    // item data is what clears the source when it is picked.
    picker->addItem(QStringLiteral("(none)"), QString());
    // The supplier of the twin list may not be set, and what it returns is not taken on trust:
    // anything but an array counts as an empty list, which leaves "(none)" and, if there is a
    // saved source, its missing entry.
    Json rows = _twin_source ? _twin_source() : Json::array();
    if (!rows.is_array()) rows = Json::array();
    int current = 0;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        const std::string id = twin_item_id(row);
        // The text is for the eye only; the id travels as item data, and that is what an edit
        // stores. Two twins with the same label therefore remain distinct choices.
        picker->addItem(twin_item_text(row), to_qstring(id));
        // A later twin of the same id wins; a row without an id never stands for "(none)".
        if (!id.empty() && id == w->source_widget_id) current = picker->count() - 1;
    }
    // A match always has an index of at least 1, so 0 here proves that the saved id was not found.
    // With twins "a" and "b" listed and "c" saved, the items are "(none)", "a", "b" and "(missing:
    // c)", and index 3 becomes current.
    if (!w->source_widget_id.empty() && current == 0) {
        // The saved twin is gone: show its id rather than falling back to none, and keep it.
        picker->addItem(QStringLiteral("(missing: ") + to_qstring(w->source_widget_id) + QStringLiteral(")"),
                        to_qstring(w->source_widget_id));
        current = picker->count() - 1;
    }
    // Has to stay before the connect below: adding items and choosing the current one both change
    // the index, and with the slot in place, opening the panel would count as an edit of the
    // source.
    picker->setCurrentIndex(current);
    const EditForm ef = b.form(SOURCE, "Twin:");
    // The slot outlives b, so it copies the edit form and the guarded widget out of it. The raw
    // picker pointer is fine to hold, because the picker itself sends the signal.
    connect(picker, &QComboBox::currentIndexChanged, this, [this, ef, guard = b.w, picker](int index) {
        const std::string id = to_std(picker->itemData(index).toString());
        // The id is read from the picker before the edit and copied into it, so the edit does not
        // depend on the combo box. The cast relies on the edit reaching only twin charts widgets.
        run_row_edit(*this, ef, guard, [id](HMIWidget* x) { static_cast<TwinChartsWidget*>(x)->source_widget_id = id; });
    });
    f->addRow(QStringLiteral("Twin:"), picker);
    form->addRow(source);
}

// ---- Registration ----------------------------------------------------------------------------

const std::vector<SectionRow>* twin_section_rows(std::string_view class_name) {
    // The names here have to match the keys in add_twin_sections. The tables live as long as the
    // program, so the caller may keep the pointer; any other class name gets null.
    if (class_name == "DigitalTwinWidget") return &DIGITAL_TWIN_ROWS;
    if (class_name == "LeakTestTwinWidget") return &LEAK_TEST_TWIN_ROWS;
    if (class_name == "TwinChartsWidget") return &TWIN_CHARTS_ROWS;
    return nullptr;
}

void add_twin_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders) {
    // The builders capture nothing and receive the panel on each call, so one map can serve any
    // panel. An entry already present under the name is replaced. The checked cast means a widget
    // of another type adds no rows instead of being misread.
    builders["DigitalTwinWidget"] = [](PropertiesPanel& p, QFormLayout* form, HMIWidget* w) {
        if (auto* t = qobject_cast<DigitalTwinWidget*>(w)) p._build_digital_twin_sections(form, t);
    };
    builders["LeakTestTwinWidget"] = [](PropertiesPanel& p, QFormLayout* form, HMIWidget* w) {
        if (auto* t = qobject_cast<LeakTestTwinWidget*>(w)) p._build_leak_test_twin_sections(form, t);
    };
    builders["TwinChartsWidget"] = [](PropertiesPanel& p, QFormLayout* form, HMIWidget* w) {
        if (auto* t = qobject_cast<TwinChartsWidget*>(w)) p._build_twin_charts_sections(form, t);
    };
}

}  // namespace velquor
