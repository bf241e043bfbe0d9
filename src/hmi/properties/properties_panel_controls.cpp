// PropertiesPanel: the sections of the ruler, the toggle switch, the slider, the date/time entry
// (with its checked limits) and the multi-state lamp (lamp panels and their conditions).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
#include <QVBoxLayout>

#include "core/datetime_value.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/whole_text.h"
#include "hmi/widgets/datetime_entry.h"
#include "hmi/widgets/multi_state_lamp.h"
#include "hmi/widgets/ruler_widget.h"
#include "hmi/widgets/slider_widget.h"
#include "hmi/widgets/toggle_switch.h"

namespace velquor {

namespace {

using E = EditForm;

// Each row repeats the group title and label that build_ruler_section passes to its Binder,
// together with how that row's edit is run. A label renamed in one place has to be renamed in the
// other. The two color rows differ from the rest because their buttons do not go through the
// Binder.
const std::vector<SectionRow> RULER_ROWS = {
    {"Ruler", "Orientation:", nullptr, E::SetInApply},   {"Ruler", "Min:", nullptr, E::SetInApply},
    {"Ruler", "Max:", nullptr, E::SetInApply},           {"Ruler", "Major step:", nullptr, E::SetInApply},
    {"Ruler", "Minor/major:", nullptr, E::SetInApply},   {"Ruler", "Line color:", nullptr, E::SetThenApply},
    {"Ruler", "Pointer color:", nullptr, E::SetThenApply},
};

const std::vector<SectionRow> TOGGLE_ROWS = {
    {"Toggle Switch", "Write value (ON):", nullptr, E::SetInApply},
    {"Toggle Switch", "ON color:", nullptr, E::SetThenApply},
    {"Toggle Switch", "OFF color:", nullptr, E::SetThenApply},
};

const std::vector<SectionRow> SLIDER_ROWS = {
    {"Setpoint", "Units:", nullptr, E::SetInApply},
    {"Setpoint", "Decimals:", nullptr, E::SetInApply},
    {"Setpoint", "Bar thickness:", nullptr, E::SetInApply},
    {"Setpoint", "Orientation:", nullptr, E::SetInApply},
};

// The two check boxes have no label in front of them, so their rows leave the label empty and are
// told apart by the text on the box, "Enable write" and "Background". The builder passes the same
// pair to b.check.
const std::vector<SectionRow> DATETIME_ROWS = {
    {"Date / Time", "Mode:", nullptr, E::SetInApply},
    {"Date / Time", "Date format:", nullptr, E::SetInApply},
    {"Date / Time", "Time format:", nullptr, E::SetInApply},
    {"Date / Time", "", "Enable write", E::SetInApply},
    {"Date / Time", "Earliest:", nullptr, E::SetInApply},
    {"Date / Time", "Latest:", nullptr, E::SetInApply},
    {"Date / Time", "", "Background", E::SetInApply},
    {"Date / Time", "Background color:", nullptr, E::SetThenApply},
};

// One row is enough here: the controls inside the lamp panels come and go with the list, and
// LampList::change names SetInApply itself instead of taking it from a table.
const std::vector<SectionRow> LAMP_ROWS = {
    {"Lamp States", "", "+ Add Lamp", E::SetInApply},
};

const char* const RULER_HINT =
    "Leave Tag (above) blank for a plain static ruler. Set it to show a pointer sliding along the scale between "
    "Min/Max.";
const char* const TOGGLE_VALUE_TIP = "Value written to Tag when switched ON (0 when switched OFF).";
const char* const SLIDER_ORIENTATION_TIP = "\"Rotates\" the slider between lying flat and standing up.";
const char* const CONTROL_MODE_TIP =
    "Date only writes midnight of the picked day; Time only keeps\n"
    "the tag's current date and changes just the time of day.";
const char* const DT_WRITE_TIP =
    "When enabled, a click in Run mode opens the date/time picker\n"
    "and Enter writes the picked value to Tag.";
const char* const LIMIT_TIP =
    "Optional. Type a date like 01/01/2020 or 2030-12-31 23:59;\n"
    "blank = no limit.";
const char* const DT_HINT = "Bind to a DATE_TIME tag (or _Now to show the clock).";
const char* const ITALIC_HINT_SS = "color:#6680aa; font-size:8pt; font-style:italic;";

// Takes the first text of each pair, in array order. These keys fill the format combos, and the
// chosen key itself is what the combo's handler stores in the widget; the pattern beside it is
// dropped here.
template <std::size_t N>
std::vector<QString> keys_of(const std::array<std::pair<std::string_view, std::string_view>, N>& items) {
    std::vector<QString> out;
    // A string_view need not end in a zero byte, so the length is passed along; without it
    // fromUtf8 would read on until it met one.
    for (const auto& [key, pattern] : items) out.push_back(QString::fromUtf8(key.data(), static_cast<int>(key.size())));
    return out;
}

// ---- Ruler -----------------------------------------------------------------------------------

void build_ruler_section(PropertiesPanel& p, QFormLayout* form, RulerWidget* w) {
    // The Binder is a local and is gone when the build returns. Handlers written by hand in this
    // file therefore copy what they need from it, such as b.w or an EditForm, and never refer to
    // b.
    const Binder b{p, RULER_ROWS, w};
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("Ruler", f);
    QComboBox* orientation = plain_choice(choice_texts(RULER_ORIENTATIONS), w->orientation);
    // The handler changes the x it is given and captures no widget, so the connection holds no raw
    // pointer that could outlive w.
    b.choice(orientation, "Ruler", "Orientation:", [](HMIWidget* x, const std::string& s) {
        widget_as<RulerWidget>(x).orientation = s;
        x->update();
    });
    f->addRow(QStringLiteral("Orientation:"), orientation);
    // Captures by reference, which is fine because it is called only during this build. It returns
    // the box already filled, so the caller binds it afterwards and showing the stored value does
    // not count as an edit.
    auto number_row = [&](const char* label, Json RulerWidget::*attr, double mn, double mx) {
        QDoubleSpinBox* spin = p._dspin(shown_number(w->*attr, mn, mx), mn, mx);
        f->addRow(QString::fromUtf8(label), spin);
        return spin;
    };
    QDoubleSpinBox* mn = number_row("Min:", &RulerWidget::min_value, -1000000.0, 1000000.0);
    b.number(mn, "Ruler", "Min:", [](HMIWidget* x, double v) {
        widget_as<RulerWidget>(x).min_value = v;
        x->update();
    });
    QDoubleSpinBox* mx = number_row("Max:", &RulerWidget::max_value, -1000000.0, 1000000.0);
    b.number(mx, "Ruler", "Max:", [](HMIWidget* x, double v) {
        widget_as<RulerWidget>(x).max_value = v;
        x->update();
    });
    // Four decimals, so the smallest step reads 0.0001 and the box can never hold 0 (a step of 0
    // would leave the tick loop without an end).
    QDoubleSpinBox* step = p._dspin(0.0, 0.0001, 1000000.0);
    step->setDecimals(4);
    // Has to follow setDecimals: QDoubleSpinBox rounds a value to the decimals it has at that
    // moment, so a stored step of 0.0025 set while the box had two decimals would be shown as 0.
    step->setValue(shown_number(w->major_step, 0.0001, 1000000.0));
    step->setSingleStep(1.0);
    step->setToolTip(QStringLiteral("Spacing between numbered major ticks."));
    f->addRow(QStringLiteral("Major step:"), step);
    b.number(step, "Ruler", "Major step:", [](HMIWidget* x, double v) {
        // Written as a negated test so that NaN is refused along with zero and negative steps:
        // every comparison with NaN is false, where v <= 0.0 would let it through.
        if (!(v > 0.0)) return;
        widget_as<RulerWidget>(x).major_step = v;
        x->update();
    });
    // Rounded to the nearest whole number, where a bare cast would cut off the fraction: 4.6 shows
    // as 5, not 4. This affects only the box; the widget keeps its stored value until the box is
    // changed.
    QSpinBox* minor = p._ispin(static_cast<int>(std::lround(shown_number(w->minor_per_major, 1, 50))), 1, 50);
    minor->setToolTip(QStringLiteral("Minor ticks per major interval (10 = ruler-style mm-under-cm subdivisions)."));
    f->addRow(QStringLiteral("Minor/major:"), minor);
    b.integer(minor, "Ruler", "Minor/major:", [](HMIWidget* x, int v) {
        widget_as<RulerWidget>(x).minor_per_major = v;
        x->update();
    });
    f->addRow(QStringLiteral("Line color:"), repaint_color_button(p, w, "line_color"));
    f->addRow(QStringLiteral("Pointer color:"), repaint_color_button(p, w, "pointer_color"));
    f->addRow(p._hint_label(QString::fromUtf8(RULER_HINT)));
    form->addRow(box);
}

// ---- Toggle switch and slider ----------------------------------------------------------------

void build_toggle_section(PropertiesPanel& p, QFormLayout* form, ToggleSwitchWidget* w) {
    const Binder b{p, TOGGLE_ROWS, w};
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("Toggle Switch", f);
    QLineEdit* value = p._styled_edit(w->write_value);
    value->setToolTip(QString::fromUtf8(TOGGLE_VALUE_TIP));
    take_whole_texts(value);
    // Kept as the text typed: "1" stays a text, not the number 1.
    const EditForm edit_form = b.form("Toggle Switch", "Write value (ON):");
    // The field's text goes through _refused_tag_text first, with the stored value at hand, and a
    // refused text ends the handler before any widget is touched. The guard is tested before that
    // call because the stored value is read through it.
    QObject::connect(value, &QLineEdit::editingFinished, &p, [&p, edit_form, guard = b.w, value] {
        if (!guard || p._refused_tag_text(value, QStringLiteral("Write value (ON)"),
                                          widget_as<ToggleSwitchWidget>(guard.data()).write_value))
            return;
        // Copied out of the field before the edit runs, so the change carries its own text and
        // does not read the line edit again.
        const std::string t = to_std(value->text());
        run_row_edit(p, edit_form, guard, [t](HMIWidget* x) { widget_as<ToggleSwitchWidget>(x).write_value = t; });
    });
    f->addRow(QStringLiteral("Write value (ON):"), value);
    f->addRow(QStringLiteral("ON color:"), repaint_color_button(p, w, "color_on"));
    f->addRow(QStringLiteral("OFF color:"), repaint_color_button(p, w, "color_off"));
    form->addRow(box);
}

void build_slider_section(PropertiesPanel& p, QFormLayout* form, SliderWidget* w) {
    const Binder b{p, SLIDER_ROWS, w};
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("Setpoint", f);
    QLineEdit* units = p._styled_edit(Json(w->units));
    b.text(units, "Setpoint", "Units:", [](HMIWidget* x, const std::string& s) { widget_as<SliderWidget>(x).units = s; });
    f->addRow(QStringLiteral("Units:"), units);
    // The clamp is for display only: a stored 9 shows as 6, and the widget still holds 9 until the
    // box is changed. Bar thickness below works the same way, with 2 to 40.
    QSpinBox* decimals = p._ispin(std::clamp(w->decimals, 0, 6), 0, 6);
    b.integer(decimals, "Setpoint", "Decimals:", [](HMIWidget* x, int v) { widget_as<SliderWidget>(x).decimals = v; });
    f->addRow(QStringLiteral("Decimals:"), decimals);
    QSpinBox* thickness = p._ispin(std::clamp(w->bar_thickness, 2, 40), 2, 40);
    // The value is stored before _apply_slider_style is called. That call takes no argument, so in
    // the other order it could only work with the old thickness. Orientation below keeps the same
    // order with _apply_orientation.
    b.integer(thickness, "Setpoint", "Bar thickness:", [](HMIWidget* x, int v) {
        widget_as<SliderWidget>(x).bar_thickness = v;
        widget_as<SliderWidget>(x)._apply_slider_style();
    });
    f->addRow(QStringLiteral("Bar thickness:"), thickness);
    QComboBox* orientation = plain_choice({QStringLiteral("Horizontal"), QStringLiteral("Vertical")}, Json(w->orientation));
    orientation->setToolTip(QString::fromUtf8(SLIDER_ORIENTATION_TIP));
    b.choice(orientation, "Setpoint", "Orientation:", [](HMIWidget* x, const std::string& s) {
        widget_as<SliderWidget>(x).orientation = s;
        widget_as<SliderWidget>(x)._apply_orientation();
    });
    f->addRow(QStringLiteral("Orientation:"), orientation);
    form->addRow(box);
}

// ---- Date/time entry -------------------------------------------------------------------------

// A limit is empty (no limit) or a text the date/time reader takes, with its calendar checks
// and day-first reading.
bool valid_limit(const std::string& trimmed) {
    // Expects text already trimmed. Only a truly empty string counts as "no limit"; a string of
    // spaces would go on to the reader instead, which is why limit_edit trims first.
    return trimmed.empty() || datetime_value::parse(Json(trimmed)).has_value();
}

void build_datetime_entry_section(PropertiesPanel& p, QFormLayout* form, DateTimeEntryWidget* w) {
    const Binder b{p, DATETIME_ROWS, w};
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("Date / Time", f);
    // One helper serves the three text choices: attr is a pointer to the member the row edits. The
    // handler captures attr by value, since it runs long after this lambda and its parameters are
    // gone, and it refreshes the labels only once the new text is stored.
    auto combo = [&](const std::vector<QString>& items, const std::string& current, const char* label,
                     std::string DateTimeEntryWidget::*attr) {
        QComboBox* cb = plain_choice(items, Json(current));
        b.choice(cb, "Date / Time", label, [attr](HMIWidget* x, const std::string& s) {
            widget_as<DateTimeEntryWidget>(x).*attr = s;
            widget_as<DateTimeEntryWidget>(x).refresh_labels();
        });
        f->addRow(QString::fromUtf8(label), cb);
        return cb;
    };
    combo(choice_texts(datetime_value::MODES), w->mode, "Mode:", &DateTimeEntryWidget::mode)
        ->setToolTip(QString::fromUtf8(CONTROL_MODE_TIP));
    combo(keys_of(datetime_value::DATE_FORMATS), w->date_format, "Date format:", &DateTimeEntryWidget::date_format);
    combo(keys_of(datetime_value::TIME_FORMATS), w->time_format, "Time format:", &DateTimeEntryWidget::time_format);

    QCheckBox* write = check_box("Enable write", w->write_enabled);
    write->setToolTip(QString::fromUtf8(DT_WRITE_TIP));
    b.check(write, "Date / Time", "", "Enable write", [](HMIWidget* x, bool on) {
        widget_as<DateTimeEntryWidget>(x).write_enabled = on;
        x->update();
    });
    f->addRow(QString(), write);

    // Builds one limit row; attr selects min_text or max_text. The EditForm is looked up now and
    // copied into the handler, because b does not live until the first edit.
    auto limit_edit = [&](const char* label, std::string DateTimeEntryWidget::*attr) {
        QLineEdit* edit = p._styled_edit(Json(w->*attr));
        edit->setPlaceholderText(QStringLiteral("no limit"));
        edit->setToolTip(QString::fromUtf8(LIMIT_TIP));
        const EditForm ef = b.form("Date / Time", label);
        // A text the reader refuses gets a red border and is stored on no widget.
        QObject::connect(edit, &QLineEdit::editingFinished, &p, [pp = &p, ef, guard = b.w, edit, attr] {
            // The trimmed text is both checked and stored, so " 2030-12-31 " is kept as
            // "2030-12-31" and a field of spaces clears the limit. The field itself goes on
            // showing what was typed.
            const std::string trimmed = to_std(edit->text().trimmed());
            const bool ok = valid_limit(trimmed);
            // The whole style sheet is set again each time, not added to, so the next accepted
            // text also removes the red border.
            edit->setStyleSheet(QString::fromUtf8(EDIT_SS) + (ok ? QString() : QString::fromUtf8(BAD_ENTRY_SS)));
            // After a refusal the field shows the refused text while the widget still has its last
            // accepted limit. The two agree again once an accepted text is entered.
            if (!ok) return;
            run_row_edit(*pp, ef, guard, [attr, trimmed](HMIWidget* x) { widget_as<DateTimeEntryWidget>(x).*attr = trimmed; });
        });
        f->addRow(QString::fromUtf8(label), edit);
    };
    limit_edit("Earliest:", &DateTimeEntryWidget::min_text);
    limit_edit("Latest:", &DateTimeEntryWidget::max_text);

    QCheckBox* background = check_box("Background", w->background_enabled);
    b.check(background, "Date / Time", "", "Background", [](HMIWidget* x, bool on) {
        widget_as<DateTimeEntryWidget>(x).background_enabled = on;
        widget_as<DateTimeEntryWidget>(x)._apply_bg_color();
    });
    f->addRow(QString(), background);
    // The callback holds the guarded pointer because the button may still be there when the widget
    // is gone. It calls _apply_bg_color, as the Background check box does, so both controls reach
    // the screen by the same route.
    f->addRow(QStringLiteral("Background color:"), p._color_button(w, "bg_color", [guard = b.w] {
                  if (guard) widget_as<DateTimeEntryWidget>(guard)._apply_bg_color();
              }));
    QLabel* hint = p._hint_label(QString::fromUtf8(DT_HINT));
    hint->setStyleSheet(QString::fromUtf8(ITALIC_HINT_SS));
    f->addRow(hint);
    form->addRow(box);
}

// ---- Multi-state lamp ------------------------------------------------------------------------

const char* const ADD_LAMP_TIP = "Add a whole new lamp, with its own color and one starting trigger value.";
const char* const REMOVE_LAMP_TIP = "Remove this lamp entirely (and every trigger value it has).";
const char* const ADD_STATE_TIP =
    "Add another trigger value to THIS lamp only -- no new lamp is\n"
    "created. Use this for a lamp that should also light up (steady\n"
    "or blinking) for a second/third value.";
const char* const ADD_STATE_SS =
    "background:#e2ecff; color:#2563ab; border:1px solid #c8d0e0; border-radius:3px; padding:2px 6px; "
    "font-size:8pt;";
const char* const LAMP_BLINK_TIP =
    "Flash on/off while matched (e.g. an alarm/fault state)\n"
    "instead of staying steady lit.";
const char* const LAMP_TITLE_SS = "font-size:9pt; font-weight:bold; color:#2d3f5c;";
// Height in pixels that the widget gains with each added lamp and gives back with each removed
// one. Both places must use the same value, or adding and then removing a lamp would leave the
// widget at another height.
constexpr int LAMP_PITCH = 50;

QString lamp_swatch_ss(const std::string& color) { return list_swatch_ss(to_qstring(color)); }

// The lamp panels of one section build. Every add and remove lists them again and moves the
// generation; a control of an earlier generation acts on nothing.
struct LampList {
    PropertiesPanel* p = nullptr;
    // Cleared by Qt when the widget is deleted, so refresh and the color handler test it before
    // they reach the lamps.
    QPointer<HMIWidget> w;
    QPointer<QWidget> container;
    // Shared counter that tells current controls from old ones. Each panel copies its value when
    // built, and change compares that copy with the value at the time of the edit.
    ListGenerationPtr gen = std::make_shared<ListGeneration>();

    // The cast is unchecked: w is only ever set from a MultiStateLampWidget. It gives null once
    // the widget is gone, so test w before using the result.
    MultiStateLampWidget* lamp_widget() const { return static_cast<MultiStateLampWidget*>(w.data()); }

    // Static and given the shared pointer, not just this, because the panels need it to make their
    // weak references.
    static void refresh(const std::shared_ptr<LampList>& self) {
        if (!self->container) return;
        // Moved before the old rows are cleared, so a signal they send while going away is already
        // out of date. Otherwise, with lamp 1 of 0, 1, 2 just removed, a late edit from its old
        // panel would land on the former lamp 2, which now has index 1.
        ++self->gen->value;
        clear_rows(self->container->layout());
        if (!self->w) return;
        const std::size_t n = self->lamp_widget()->lamps.size();
        for (std::size_t i = 0; i < n; ++i) self->container->layout()->addWidget(panel(self, static_cast<int>(i)));
    }

    // Runs a change of the shown lamp widget through the edit path while `gen` is current.
    static void change(const std::weak_ptr<LampList>& weak, std::uint64_t gen,
                       const std::function<void(MultiStateLampWidget&)>& f, bool relist) {
        // The lock keeps the list alive through the edit and the relist. From here on s is used
        // and not weak, since weak may live in the handler of the very control that a relist
        // clears away.
        auto s = weak.lock();
        if (!s || s->gen->value != gen) return;
        run_row_edit(*s->p, E::SetInApply, s->w, [f](HMIWidget* x) { f(widget_as<MultiStateLampWidget>(x)); });
        // Relisting is for edits that change the number of lamps or conditions, and it comes after
        // the edit so that the new count is read. Color, trigger and blink edits pass false, which
        // leaves the field or box being used in place.
        if (relist) refresh(s);
    }

    static QWidget* panel(const std::shared_ptr<LampList>& self, int li) {
        // These references hold only while the panel is built, as a later add or remove can move
        // the vector's contents. The handlers below therefore capture indexes and the generation,
        // never a Lamp.
        const MultiStateLampWidget& mw = *self->lamp_widget();
        const Lamp& lamp = mw.lamps[static_cast<std::size_t>(li)];
        const std::uint64_t gen = self->gen->value;
        std::weak_ptr<LampList> weak = self;
        const auto idx = static_cast<std::size_t>(li);

        // Each control is made inside its final parent: moving a built panel in would style all it
        // holds once more (the cost of a rebuild is mostly styling).
        QVBoxLayout* v = nullptr;
        QWidget* frame = list_row_frame(v, self->container);

        QHBoxLayout* head = nullptr;
        QWidget* head_line = row_line(head, 4, frame);
        v->addWidget(head_line);
        auto* swatch = new QPushButton(head_line);
        swatch->setFixedSize(20, 20);
        swatch->setStyleSheet(lamp_swatch_ss(lamp.color));
        head->addWidget(swatch);
        // Shown counting from 1, so index 0 is "Lamp 1". After a removal the relist numbers the
        // remaining lamps without a gap.
        auto* title = new QLabel(QStringLiteral("Lamp %1").arg(li + 1), head_line);
        title->setStyleSheet(QString::fromUtf8(LAMP_TITLE_SS));
        head->addWidget(title, 1);
        auto* remove = new QPushButton(QString::fromUtf8("\u00d7"), head_line);
        remove->setFixedWidth(22);
        remove->setStyleSheet(QString::fromUtf8(REMOVE_BUTTON_SS));
        remove->setToolTip(QString::fromUtf8(REMOVE_LAMP_TIP));
        // The last lamp cannot be removed. The state is set once per build, so it is the relist
        // after each add or remove that turns the button on at two lamps and off again at one.
        remove->setEnabled(mw.lamps.size() > 1);
        head->addWidget(remove);

        QObject::connect(swatch, &QPushButton::clicked, swatch, [weak, gen, idx, swatch] {
            auto s = weak.lock();
            if (!s || s->gen->value != gen || !s->w) return;
            const auto& lamps = s->lamp_widget()->lamps;
            if (idx >= lamps.size()) return;
            const QColor picked = s->p->_get_color(to_qstring(lamps[idx].color));
            // An invalid color means that none was picked, and the lamp stays as it is.
            if (!picked.isValid()) return;
            const std::string name = to_std(picked.name());
            // The generation and the index are checked again here, because the list may have
            // changed while the color was being picked.
            change(weak, gen, [idx, name](MultiStateLampWidget& m) {
                if (idx < m.lamps.size()) m.lamps[idx].color = name;
                m.update();
            }, false);
            // No relist follows a color change, so the swatch is restyled by hand.
            swatch->setStyleSheet(lamp_swatch_ss(name));
        });
        QObject::connect(remove, &QPushButton::clicked, remove, [weak, gen, li] {
            change(weak, gen, [li](MultiStateLampWidget& m) {
                const std::size_t before = m.lamps.size();
                m.remove_lamp(li);
                // The height shrinks only if a lamp really went. At 120 pixels with a minimum of
                // 90 the widget becomes 90 high, since 120 - 50 = 70 is below the minimum; at 200
                // it becomes 150.
                if (m.lamps.size() < before)
                    m.resize(m.width(), std::max(m.minimumHeight(), m.height() - LAMP_PITCH));
            }, true);
        });

        for (std::size_t ci = 0; ci < lamp.conditions.size(); ++ci)
            v->addWidget(condition_row(self, li, static_cast<int>(ci), frame));

        auto* add_state = new QPushButton(QStringLiteral("+ Add State"), frame);
        add_state->setToolTip(QString::fromUtf8(ADD_STATE_TIP));
        add_state->setStyleSheet(QString::fromUtf8(ADD_STATE_SS));
        v->addWidget(add_state);
        // Relists so that the new row appears and the remove buttons of this lamp's conditions are
        // enabled. The widget keeps its size, as height is given per lamp and not per condition.
        QObject::connect(add_state, &QPushButton::clicked, add_state, [weak, gen, li] {
            change(weak, gen, [li](MultiStateLampWidget& m) { m.add_condition(li); }, true);
        });
        return frame;
    }

    static QWidget* condition_row(const std::shared_ptr<LampList>& self, int li, int ci, QWidget* frame) {
        const Lamp& lamp = self->lamp_widget()->lamps[static_cast<std::size_t>(li)];
        const LampCondition& c = lamp.conditions[static_cast<std::size_t>(ci)];
        const std::uint64_t gen = self->gen->value;
        std::weak_ptr<LampList> weak = self;
        const auto l = static_cast<std::size_t>(li), k = static_cast<std::size_t>(ci);

        auto* row = new QWidget(frame);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(20, 0, 0, 0);
        h->setSpacing(4);
        auto* trigger = new QLineEdit(value_text(c.trigger), row);
        trigger->setStyleSheet(QString::fromUtf8(EDIT_SS));
        trigger->setPlaceholderText(QStringLiteral("trigger value"));
        h->addWidget(trigger, 1);
        auto* blink = new WrappingCheckBox(QStringLiteral("Blink"), row);
        // A boolean is taken as it is, null and 0 count as off, and everything else as on, even a
        // text such as "0", because JSON values of different kinds never compare equal. Null needs
        // its own test for the same reason: null != 0 is true and would tick the box.
        blink->setChecked(c.blink.is_boolean() ? c.blink.get<bool>() : (!c.blink.is_null() && c.blink != 0));
        blink->setToolTip(QString::fromUtf8(LAMP_BLINK_TIP));
        h->addWidget(blink);
        auto* remove = new QPushButton(QString::fromUtf8("\u00d7"), row);
        remove->setFixedWidth(22);
        remove->setStyleSheet(QString::fromUtf8(REMOVE_BUTTON_SS));
        // A lamp keeps at least one condition, by the same rule as the last lamp of the list.
        remove->setEnabled(lamp.conditions.size() > 1);
        h->addWidget(remove);

        // The condition a row edits, looked up again at each edit.
        auto cond = [l, k](MultiStateLampWidget& m) -> LampCondition* {
            // The lamp index is tested first, so lamps[l] is read only when it exists. A null
            // result means that m has no such condition, and the callers then change nothing.
            if (l >= m.lamps.size() || k >= m.lamps[l].conditions.size()) return nullptr;
            return &m.lamps[l].conditions[k];
        };
        QObject::connect(trigger, &QLineEdit::editingFinished, trigger, [weak, gen, trigger, cond] {
            // The text is passed on exactly as typed, neither trimmed nor turned into a number.
            const std::string text = to_std(trigger->text());
            change(weak, gen, [cond, text](MultiStateLampWidget& m) {
                if (LampCondition* x = cond(m)) x->trigger = text;
                m.update();
            }, false);
        });
        QObject::connect(blink, &QCheckBox::toggled, blink, [weak, gen, cond](bool on) {
            change(weak, gen, [cond, on](MultiStateLampWidget& m) {
                // The flag is stored before _sync_blink_timer runs, as that call is told nothing
                // about what changed and has only the widget's own state to go by.
                if (LampCondition* x = cond(m)) x->blink = on;
                m._sync_blink_timer();
            }, false);
        });
        QObject::connect(remove, &QPushButton::clicked, remove, [weak, gen, li, ci] {
            change(weak, gen, [li, ci](MultiStateLampWidget& m) { m.remove_condition(li, ci); }, true);
        });
        return row;
    }
};

void build_multi_state_lamp_section(PropertiesPanel& p, QFormLayout* form, MultiStateLampWidget* w) {
    QVBoxLayout* gv = nullptr;
    QGroupBox* box = section_list_group("Lamp States", gv);
    // In the form before its panels: they are made inside the panel and styled once.
    form->addRow(box);
    gv->setSpacing(6);
    auto list = std::make_shared<LampList>();
    list->p = &p;
    list->w = w;
    auto* container = new QWidget;
    auto* v = new QVBoxLayout(container);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    list->container = container;
    gv->addWidget(container);
    // Needs w and the container with its layout in place: without a container refresh returns at
    // once, and without w it lists nothing. This first call also moves the generation, so the
    // first panels already carry a value of their own.
    LampList::refresh(list);

    QPushButton* add = styled_button("+ Add Lamp", ADD_BUTTON_SS);
    add->setToolTip(QString::fromUtf8(ADD_LAMP_TIP));
    gv->addWidget(add);
    // The button keeps the list for the life of the form; the panels refer to it weakly.
    QObject::connect(add, &QPushButton::clicked, add, [list] {
        // Passes the generation as it is at the click, not one saved at build time. This button
        // sits outside the container and outlasts every relist, so a saved value would be out of
        // date after the first one.
        LampList::change(list, list->gen->value, [](MultiStateLampWidget& m) {
            m.add_lamp();
            // Height grows by one pitch, from 120 to 170 for example. Where the Geometry group has
            // been built for this widget, its follower sees the resize and updates the "H:" box.
            m.resize(m.width(), m.height() + LAMP_PITCH);
        }, true);
    });
}

}  // namespace

// Returns a pointer to a table that lives as long as the program, or null for a class without a
// section here, so test the result. The tables are vectors filled during start-up and must not be
// asked for by another static initializer.
const std::vector<SectionRow>* control_section_rows(std::string_view class_name) {
    if (class_name == "RulerWidget") return &RULER_ROWS;
    if (class_name == "ToggleSwitchWidget") return &TOGGLE_ROWS;
    if (class_name == "SliderWidget") return &SLIDER_ROWS;
    if (class_name == "DateTimeEntryWidget") return &DATETIME_ROWS;
    if (class_name == "MultiStateLampWidget") return &LAMP_ROWS;
    return nullptr;
}

// The names must match those in control_section_rows, or a section would be built without its rows
// being found. Assigning through the index replaces an entry already there under the same name and
// leaves the others alone. The builder wrapper gives functions that take different widget classes
// the one type the map holds.
void add_control_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders) {
    builders["RulerWidget"] = builder<RulerWidget>(build_ruler_section);
    builders["ToggleSwitchWidget"] = builder<ToggleSwitchWidget>(build_toggle_section);
    builders["SliderWidget"] = builder<SliderWidget>(build_slider_section);
    builders["DateTimeEntryWidget"] = builder<DateTimeEntryWidget>(build_datetime_entry_section);
    builders["MultiStateLampWidget"] = builder<MultiStateLampWidget>(build_multi_state_lamp_section);
}

}  // namespace velquor
