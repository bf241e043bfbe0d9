// PropertiesPanel: the sections of the animated process equipment: the tank, the valve, the motor
// or pump, the pipe, the conveyor, the piston and the weighing scale.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/conveyor_widget.h"
#include "hmi/widgets/motor_widget.h"
#include "hmi/widgets/pipe_widget.h"
#include "hmi/widgets/piston_widget.h"
#include "hmi/widgets/scale_widget.h"
#include "hmi/widgets/tank_widget.h"
#include "hmi/widgets/valve_widget.h"

namespace velquor {

namespace {

using E = EditForm;

// Colour picks stay on the shown widget (the colour button writes before the edit's snapshot).
const std::vector<SectionRow> TANK_ROWS = {
    {"Tank", "Shape:", nullptr, E::SetInApply},
    {"Tank", "Units:", nullptr, E::SetInApply},
    {"Tank", "Decimals:", nullptr, E::SetInApply},
    {"Tank", "Fill color:", nullptr, E::SetThenApply},
};

// The rows stand in the order in which build_valve_section adds them, and the group and label
// strings are repeated there when a control is bound, so renaming a row means changing both
// places. SetInApply marks the rows whose setter is handed over as a function and runs as part of
// the edit; SetThenApply marks the colour rows, where the button has already written the value.
const std::vector<SectionRow> VALVE_ROWS = {
    {"Valve", "Shape:", nullptr, E::SetInApply},
    {"Valve", "Write mode:", nullptr, E::SetInApply},
    {"Valve", "Write Tag:", nullptr, E::SetInApply},
    {"Valve", "Open color:", nullptr, E::SetThenApply},
    {"Valve", "Closed color:", nullptr, E::SetThenApply},
    {"Valve", "Moving color:", nullptr, E::SetThenApply},
};

// The group is the full text "Motor / Pump", spaces and slash included, and the builder uses the
// same text for the box title and for binding. The class name MotorWidget appears only in the
// lookup and the registration at the end.
const std::vector<SectionRow> MOTOR_ROWS = {
    {"Motor / Pump", "Shape:", nullptr, E::SetInApply},
    {"Motor / Pump", "Stopped color:", nullptr, E::SetThenApply},
    {"Motor / Pump", "Running color:", nullptr, E::SetThenApply},
    {"Motor / Pump", "Fault color:", nullptr, E::SetThenApply},
};

const std::vector<SectionRow> PIPE_ROWS = {
    {"Pipe", "Direction:", nullptr, E::SetInApply},
    {"Pipe", "Pipe width:", nullptr, E::SetInApply},
    {"Pipe", "Idle color:", nullptr, E::SetThenApply},
    {"Pipe", "Flowing color:", nullptr, E::SetThenApply},
};

const std::vector<SectionRow> CONVEYOR_ROWS = {
    {"Conveyor", "Direction:", nullptr, E::SetInApply},
    {"Conveyor", "Belt width:", nullptr, E::SetInApply},
    {"Conveyor", "Idle color:", nullptr, E::SetThenApply},
    {"Conveyor", "Running color:", nullptr, E::SetThenApply},
    {"Conveyor", "Chevron color:", nullptr, E::SetThenApply},
};

// The two tag rows are ordinary SetInApply rows although they are bound through tag_as, since
// their setters also run inside the edit.
const std::vector<SectionRow> PISTON_ROWS = {
    {"Piston", "Direction:", nullptr, E::SetInApply},
    {"Piston", "Move speed:", nullptr, E::SetInApply},
    {"Piston", "Forward Tag:", nullptr, E::SetInApply},
    {"Piston", "Reverse Tag:", nullptr, E::SetInApply},
    {"Piston", "Barrel color:", nullptr, E::SetThenApply},
    {"Piston", "Rod color:", nullptr, E::SetThenApply},
    {"Piston", "Running color:", nullptr, E::SetThenApply},
};

const std::vector<SectionRow> SCALE_ROWS = {
    {"Scale", "Units:", nullptr, E::SetInApply},
    {"Scale", "Decimals:", nullptr, E::SetInApply},
    {"Scale", "Capacity:", nullptr, E::SetInApply},
    {"Scale", "Platform color:", nullptr, E::SetThenApply},
    {"Scale", "Load color:", nullptr, E::SetThenApply},
    {"Scale", "Overload color:", nullptr, E::SetThenApply},
};

// The text holds a non-ASCII dash, so it has to reach Qt through QString::fromUtf8. The newlines
// are part of the text and fix where the tooltip wraps.
const char* const WRITE_MODE_TIP =
    "None: display only, clicking does nothing.\n"
    "Toggle: click writes the opposite of the current state to Tag\n"
    "(or Write Tag below, if set) \u2014 for a maintained/latching command.\n"
    "Momentary: press writes 1, release writes 0 \u2014 for a valve that\n"
    "needs the signal held to keep moving.";
const char* const WRITE_TAG_HINT =
    "Optional separate command BOOL tag for open/close clicks \u2014\n"
    "matches installations where feedback (limit switch) and\n"
    "command (solenoid) are different addresses. Leave blank to\n"
    "write back to Tag itself, like before.";
const char* const MOVE_SPEED_TIP =
    "How fast the rod glides to its new commanded position (higher = faster stroke). The rod moves once per "
    "value change \u2014 value 1 extends, value 0 retracts.";
const char* const PISTON_TAGS_HINT =
    "Optional separate BOOL command tags -- Forward Tag truthy extends, Reverse Tag truthy retracts, matching a "
    "real double-solenoid cylinder. Leave both blank to keep driving the rod from Tag alone (1=extend, "
    "0=retract), like before.";
const char* const CAPACITY_TIP = "Rated capacity -- the load bar and Overload state are scaled against this.";


// Taking the array size as a template parameter lets one helper serve the shape and direction
// lists whatever their length. The current value is passed on as Json, so a stored value that is
// not a string is left for plain_choice to deal with.
template <std::size_t N> QComboBox* plain_combo(const std::array<std::string_view, N>& items, const Json& current) {
    return plain_choice(choice_texts(items), current);
}

// The row of a plain-item choice: the new text is stored, then the widget repaints.
void choice_row(const Binder& b, QFormLayout* f, const char* group, const char* label, QComboBox* cb,
                std::function<void(HMIWidget*, const std::string&)> set) {
    // The lambda copies set because it has to outlive this call: it runs later, when the user
    // picks another item. It works on the widget passed in as x and not on one captured here, so
    // the setter must do the same.
    b.choice(cb, group, label, [set](HMIWidget* x, const std::string& s) {
        set(x, s);
        // Repainting here is what lets the setters given to choice_row consist of a single
        // assignment.
        x->update();
    });
    // The label shown is the same string used for binding above, so the visible row and its table
    // entry cannot drift apart within this helper.
    f->addRow(QString::fromUtf8(label), cb);
}

// No Binder is needed, because the button works directly on w and finds the field by the name in
// attr. That name is a plain string the compiler cannot check against the widget, so renaming a
// colour field means updating the matching call by hand.
void color_row(PropertiesPanel& p, QFormLayout* f, HMIWidget* w, const char* label, const char* attr) {
    f->addRow(QString::fromUtf8(label), repaint_color_button(p, w, attr));
}

// ---- Tank, valve, motor, pipe ----------------------------------------------------------------

void build_tank_section(PropertiesPanel& p, QFormLayout* form, TankWidget* w) {
    // The binder is a local that joins the panel, the row table and the widget being shown; it is
    // gone when the function returns, while the controls it has bound stay in use.
    const Binder b{p, TANK_ROWS, w};
    QFormLayout* f = nullptr;
    // section_group creates the titled box and hands back its inner layout through f, which is why
    // f starts as null and must not be used before this call.
    QGroupBox* box = section_group("Tank", f);
    choice_row(b, f, "Tank", "Shape:", plain_combo(TANK_SHAPES, w->tank_shape),
               [](HMIWidget* x, const std::string& s) { widget_as<TankWidget>(x).tank_shape = s; });
    QLineEdit* units = p._styled_edit(w->units);
    b.text(units, "Tank", "Units:", [](HMIWidget* x, const std::string& s) { widget_as<TankWidget>(x).units = s; });
    f->addRow(QStringLiteral("Units:"), units);
    // The limits 0 and 6 are given twice, once to work out the number to show and once for the
    // spin box itself. Change both together, or the number shown may not fit the range of the box.
    QSpinBox* decimals = p._ispin(shown_int(w->decimals, 0, 6), 0, 6);
    b.integer(decimals, "Tank", "Decimals:", [](HMIWidget* x, int v) { widget_as<TankWidget>(x).decimals = v; });
    f->addRow(QStringLiteral("Decimals:"), decimals);
    color_row(p, f, w, "Fill color:", "fill_color");
    // The finished box goes into the panel's form as a single row, after its own rows are in
    // place.
    form->addRow(box);
}

// Builds the valve section. Shape, tag and colours use the shared helpers, but the write mode is
// wired by hand because its items show one text and store another, which the plain-item helper
// does not cover.
void build_valve_section(PropertiesPanel& p, QFormLayout* form, ValveWidget* w) {
    const Binder b{p, VALVE_ROWS, w};
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("Valve", f);
    f->addRow(p._hint_label(QStringLiteral("Tag value: 0=Closed, 1=Open, other=Moving")));
    choice_row(b, f, "Valve", "Shape:", plain_combo(VALVE_SHAPES, w->valve_shape),
               [](HMIWidget* x, const std::string& s) { widget_as<ValveWidget>(x).valve_shape = s; });

    auto* mode = new QComboBox;
    mode->setStyleSheet(QString::fromUtf8(EDIT_SS));
    // Each item carries its stored value as item data beside the visible text, so the wording can
    // change without touching saved values. Item order matters in one way only: the first entry is
    // what an unrecognised value is shown as.
    for (const auto& [text, value] : VALVE_WRITE_MODES) mode->addItem(QString::fromUtf8(text), QString::fromUtf8(value));
    // The type is checked before get, because reading a number or null as a string would fail.
    // Both a non-string value and a string that findData does not know end up as -1, and the next
    // line turns that into index 0. This only affects what is displayed; the widget keeps its
    // stored value until the selection changes.
    const int at = w->write_mode.is_string() ? mode->findData(to_qstring(w->write_mode.get<std::string>())) : -1;
    mode->setCurrentIndex(at >= 0 ? at : 0);
    mode->setToolTip(QString::fromUtf8(WRITE_MODE_TIP));
    const EditForm mode_form = b.form("Valve", "Write mode:");
    // The signal is connected after setCurrentIndex, so choosing the initial item does not count
    // as a user edit. The lambda copies the form and b.w because b ends with this function. With
    // the panel as context object, Qt drops the connection when the panel is destroyed, and it
    // also ends with the combo box that sends the signal, so the raw pointers pp and mode are not
    // used after that.
    QObject::connect(mode, &QComboBox::currentIndexChanged, &p, [pp = &p, mode_form, guard = b.w, mode](int index) {
        // The value is read from the item data, not from the visible text, and is copied into the
        // setter, which therefore does not depend on the combo box when it runs.
        const std::string value = to_std(mode->itemData(index).toString());
        run_row_edit(*pp, mode_form, guard, [value](HMIWidget* x) { widget_as<ValveWidget>(x).write_mode = value; });
    });
    f->addRow(QStringLiteral("Write mode:"), mode);

    // An empty entry is stored as an empty string; the hint in the following row tells the user
    // that blank means writing back to Tag itself.
    b.tag_as(f, "Valve", "Write Tag:", to_std(value_text(w->write_tag_name)),
             [](HMIWidget* x, const std::string& s) { widget_as<ValveWidget>(x).write_tag_name = s; });
    f->addRow(p._hint_label(QString::fromUtf8(WRITE_TAG_HINT)));
    color_row(p, f, w, "Open color:", "color_open");
    color_row(p, f, w, "Closed color:", "color_closed");
    color_row(p, f, w, "Moving color:", "color_moving");
    form->addRow(box);
}

void build_motor_section(PropertiesPanel& p, QFormLayout* form, MotorWidget* w) {
    const Binder b{p, MOTOR_ROWS, w};
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("Motor / Pump", f);
    f->addRow(p._hint_label(QStringLiteral("Tag value: 0=Stopped, 1=Running, 2=Fault")));
    choice_row(b, f, "Motor / Pump", "Shape:", plain_combo(MOTOR_SHAPES, w->motor_shape),
               [](HMIWidget* x, const std::string& s) { widget_as<MotorWidget>(x).motor_shape = s; });
    color_row(p, f, w, "Stopped color:", "color_stopped");
    color_row(p, f, w, "Running color:", "color_running");
    color_row(p, f, w, "Fault color:", "color_fault");
    form->addRow(box);
}

void build_pipe_section(PropertiesPanel& p, QFormLayout* form, PipeWidget* w) {
    const Binder b{p, PIPE_ROWS, w};
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("Pipe", f);
    choice_row(b, f, "Pipe", "Direction:", plain_combo(PIPE_DIRECTIONS, w->direction),
               [](HMIWidget* x, const std::string& s) { widget_as<PipeWidget>(x).direction = s; });
    // The width is limited to 2 through 60, and as with the decimals the same pair must be passed
    // to shown_int and to the spin box.
    QSpinBox* width = p._ispin(shown_int(w->pipe_width, 2, 60), 2, 60);
    b.integer(width, "Pipe", "Pipe width:", [](HMIWidget* x, int v) {
        // The binder is given the bare setter here, without the wrapper from choice_row, so the
        // setter has to ask for the repaint itself.
        widget_as<PipeWidget>(x).pipe_width = v;
        x->update();
    });
    f->addRow(QStringLiteral("Pipe width:"), width);
    color_row(p, f, w, "Idle color:", "color_idle");
    color_row(p, f, w, "Flowing color:", "color_flowing");
    form->addRow(box);
}

// ---- Conveyor, piston, scale -----------------------------------------------------------------

void build_conveyor_section(PropertiesPanel& p, QFormLayout* form, ConveyorWidget* w) {
    const Binder b{p, CONVEYOR_ROWS, w};
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("Conveyor", f);
    choice_row(b, f, "Conveyor", "Direction:", plain_combo(CONVEYOR_DIRECTIONS, w->direction),
               [](HMIWidget* x, const std::string& s) { widget_as<ConveyorWidget>(x).direction = s; });
    // Same pattern as the pipe width, but with its own range of 10 to 120.
    QSpinBox* belt = p._ispin(shown_int(w->belt_width, 10, 120), 10, 120);
    b.integer(belt, "Conveyor", "Belt width:", [](HMIWidget* x, int v) {
        widget_as<ConveyorWidget>(x).belt_width = v;
        x->update();
    });
    f->addRow(QStringLiteral("Belt width:"), belt);
    color_row(p, f, w, "Idle color:", "color_idle");
    color_row(p, f, w, "Running color:", "color_running");
    color_row(p, f, w, "Chevron color:", "color_chevron");
    form->addRow(box);
}

void build_piston_section(PropertiesPanel& p, QFormLayout* form, PistonWidget* w) {
    const Binder b{p, PISTON_ROWS, w};
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("Piston", f);
    choice_row(b, f, "Piston", "Direction:", plain_combo(PISTON_DIRECTIONS, w->direction),
               [](HMIWidget* x, const std::string& s) { widget_as<PistonWidget>(x).direction = s; });
    // The lower limit is above zero, so the box cannot be used to enter a speed at which the rod
    // would stand still.
    QDoubleSpinBox* speed = p._dspin(shown_number(w->move_speed, 0.02, 0.6), 0.02, 0.6);
    // The step equals the lower limit, so stepping up from 0.02 gives 0.04, 0.06 and so on, and
    // reaches 0.60 exactly after 29 steps. Two decimals are enough to show each of these values in
    // full.
    speed->setSingleStep(0.02);
    speed->setDecimals(2);
    speed->setToolTip(QString::fromUtf8(MOVE_SPEED_TIP));
    b.number(speed, "Piston", "Move speed:", [](HMIWidget* x, double v) { widget_as<PistonWidget>(x).move_speed = v; });
    f->addRow(QStringLiteral("Move speed:"), speed);
    // Forward and reverse are two independent fields, each with its own setter and its own edit,
    // so one can be set while the other stays blank.
    b.tag_as(f, "Piston", "Forward Tag:", to_std(value_text(w->tag_forward)),
             [](HMIWidget* x, const std::string& s) { widget_as<PistonWidget>(x).tag_forward = s; });
    b.tag_as(f, "Piston", "Reverse Tag:", to_std(value_text(w->tag_reverse)),
             [](HMIWidget* x, const std::string& s) { widget_as<PistonWidget>(x).tag_reverse = s; });
    f->addRow(p._hint_label(QString::fromUtf8(PISTON_TAGS_HINT)));
    color_row(p, f, w, "Barrel color:", "color_barrel");
    color_row(p, f, w, "Rod color:", "color_rod");
    color_row(p, f, w, "Running color:", "color_running");
    form->addRow(box);
}

void build_scale_section(PropertiesPanel& p, QFormLayout* form, ScaleWidget* w) {
    const Binder b{p, SCALE_ROWS, w};
    QFormLayout* f = nullptr;
    QGroupBox* box = section_group("Scale", f);
    QLineEdit* units = p._styled_edit(w->units);
    b.text(units, "Scale", "Units:", [](HMIWidget* x, const std::string& s) {
        widget_as<ScaleWidget>(x).units = s;
        x->update();
    });
    f->addRow(QStringLiteral("Units:"), units);
    QSpinBox* decimals = p._ispin(shown_int(w->decimals, 0, 6), 0, 6);
    b.integer(decimals, "Scale", "Decimals:", [](HMIWidget* x, int v) {
        widget_as<ScaleWidget>(x).decimals = v;
        x->update();
    });
    f->addRow(QStringLiteral("Decimals:"), decimals);
    // The load bar and the overload state are scaled against the capacity, so the range starts at
    // 0.01 and zero cannot be entered. With two decimals, 0.01 is also the smallest positive
    // number the box can show; fewer decimals would no longer fit this limit.
    QDoubleSpinBox* capacity = p._dspin(shown_number(w->capacity, 0.01, 1000000.0), 0.01, 1000000.0);
    capacity->setDecimals(2);
    // The arrows move by whole units, so 50.00 becomes 51.00; fractions such as 50.25 have to be
    // typed.
    capacity->setSingleStep(1.0);
    capacity->setMaximumWidth(100);
    capacity->setToolTip(QString::fromUtf8(CAPACITY_TIP));
    b.number(capacity, "Scale", "Capacity:", [](HMIWidget* x, double v) {
        widget_as<ScaleWidget>(x).capacity = v;
        x->update();
    });
    f->addRow(QStringLiteral("Capacity:"), capacity);
    color_row(p, f, w, "Platform color:", "color_platform");
    color_row(p, f, w, "Load color:", "color_load");
    color_row(p, f, w, "Overload color:", "color_overload");
    form->addRow(box);
}

}  // namespace

// Finds the row table for a widget class by exact, case-sensitive name. The result points to a
// constant in this file that lasts as long as the program, so the caller must not delete it. Names
// outside these seven give nullptr, which callers have to check for. A new equipment widget needs
// a table, a branch here and an entry in add_equipment_sections.
const std::vector<SectionRow>* equipment_section_rows(std::string_view class_name) {
    if (class_name == "TankWidget") return &TANK_ROWS;
    if (class_name == "ValveWidget") return &VALVE_ROWS;
    if (class_name == "MotorWidget") return &MOTOR_ROWS;
    if (class_name == "PipeWidget") return &PIPE_ROWS;
    if (class_name == "ConveyorWidget") return &CONVEYOR_ROWS;
    if (class_name == "PistonWidget") return &PISTON_ROWS;
    if (class_name == "ScaleWidget") return &SCALE_ROWS;
    return nullptr;
}

// Registers one builder per class under the same names that equipment_section_rows accepts.
// Assigning through the index operator replaces an entry already stored under that name and leaves
// the other entries in the map alone.
void add_equipment_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders) {
    // The build functions take their concrete widget type, and builder<T> wraps them into the
    // common SectionBuilder form. The type and the key string must name the same class, since the
    // compiler checks the function against the type but not the string.
    builders["TankWidget"] = builder<TankWidget>(build_tank_section);
    builders["ValveWidget"] = builder<ValveWidget>(build_valve_section);
    builders["MotorWidget"] = builder<MotorWidget>(build_motor_section);
    builders["PipeWidget"] = builder<PipeWidget>(build_pipe_section);
    builders["ConveyorWidget"] = builder<ConveyorWidget>(build_conveyor_section);
    builders["PistonWidget"] = builder<PistonWidget>(build_piston_section);
    builders["ScaleWidget"] = builder<ScaleWidget>(build_scale_section);
}

}  // namespace velquor
