// The sections of the process-equipment widgets on the real families on a real canvas.
#include <functional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "core/json_codec.h"
#include "core/records_equal.h"
#include "hmi/properties/properties_test_support.h"
#include "hmi/properties/section_test_support.h"
#include "hmi/widgets/conveyor_widget.h"
#include "hmi/widgets/motor_widget.h"
#include "hmi/widgets/pipe_widget.h"
#include "hmi/widgets/piston_widget.h"
#include "hmi/widgets/scale_widget.h"
#include "hmi/widgets/tank_widget.h"
#include "hmi/widgets/valve_widget.h"

namespace velquor::test {
namespace {

// The test fixtures have stand-ins of these names; these tests use the real families.
using Tank = ::velquor::TankWidget;
using Piston = ::velquor::PistonWidget;

class EquipmentSections : public SectionTest {};

// The text a control shows.
QString shown(QWidget* c) {
    if (auto* cb = qobject_cast<QComboBox*>(c)) return cb->currentText();
    if (auto* d = qobject_cast<QDoubleSpinBox*>(c)) return QString::number(d->value());
    if (auto* s = qobject_cast<QSpinBox*>(c)) return QString::number(s->value());
    if (auto* e = qobject_cast<QLineEdit*>(c)) return e->text();
    return QString();
}

// A stored value one control cannot show, what it shows instead, and the value its first own
// change stores.
struct UnshownCase {
    const char* name;
    std::function<HMIWidget*()> make;
    const char* title;
    const char* key;
    Json stored;
    const char* label;
    const char* shows;
    std::function<void(QWidget*)> change;
    Json stored_after;
};

TEST_F(EquipmentSections, BuildingWritesNothingAndAValueTheControlCannotShowStaysUntilItsRowChanges) {
    auto pick = [](const char* text) {
        return [text](QWidget* c) {
            auto* cb = qobject_cast<QComboBox*>(c);
            ASSERT_NE(cb, nullptr);
            cb->setCurrentText(QString::fromUtf8(text));
        };
    };
    auto step_down = [](QWidget* c) {
        auto* s = qobject_cast<QAbstractSpinBox*>(c);
        ASSERT_NE(s, nullptr);
        s->stepDown();
    };
    const std::vector<UnshownCase> cases = {
        {"tank", [] { return new Tank; }, "Tank", "decimals", 9, "Decimals:", "6", step_down, 5},
        {"tank shape", [] { return new Tank; }, "Tank", "tank_shape", "Sphere", "Shape:", "Rectangle",
         pick("Cylinder"), "Cylinder"},
        {"valve", [] { return new ValveWidget; }, "Valve", "write_mode", "latch", "Write mode:",
         "None (display only)", pick("Toggle"), "toggle"},
        {"motor", [] { return new MotorWidget; }, "Motor / Pump", "motor_shape", "Square", "Shape:", "Circular",
         pick("Pump Skid"), "Pump Skid"},
        {"pipe", [] { return new PipeWidget; }, "Pipe", "pipe_width", 100, "Pipe width:", "60", step_down, 59},
        {"conveyor", [] { return new ConveyorWidget; }, "Conveyor", "direction", "vertical", "Direction:",
         "Horizontal", pick("Vertical"), "Vertical"},
        {"piston", [] { return new Piston; }, "Piston", "move_speed", 5.0, "Move speed:", "0.6", step_down,
         0.58},
        {"scale", [] { return new ScaleWidget; }, "Scale", "decimals", 9, "Decimals:", "6", step_down, 5},
        {"scale capacity", [] { return new ScaleWidget; }, "Scale", "capacity", 0, "Capacity:", "0.01",
         [](QWidget* c) { qobject_cast<QDoubleSpinBox*>(c)->setValue(250.0); }, 250.0},
    };
    for (const UnshownCase& c : cases) {
        HMIWidget* w = add(c.make());
        Json rec = w->to_dict();
        rec[c.key] = c.stored;
        w->from_dict(rec);
        const Json before = w->to_dict();
        changes = 0;
        select({w});
        ASSERT_NE(group(QString::fromUtf8(c.title)), nullptr) << c.name;
        EXPECT_EQ(changes, 0) << c.name;
        EXPECT_TRUE(records_equal(w->to_dict(), before)) << c.name << "\n" << json_dumps(w->to_dict());

        QWidget* control = field(QString::fromUtf8(c.title), QString::fromUtf8(c.label));
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(shown(control), QString::fromUtf8(c.shows)) << c.name;
        c.change(control);
        EXPECT_EQ(changes, 1) << c.name;
        const Json after = w->to_dict()[c.key];
        if (c.stored_after.is_number_float()) {
            ASSERT_TRUE(after.is_number()) << c.name;
            EXPECT_NEAR(after.get<double>(), c.stored_after.get<double>(), 1e-9) << c.name;
        } else {
            EXPECT_EQ(after, c.stored_after) << c.name << ": " << json_dumps(after);
        }
        select({});
        canvas->remove_widget(w);
        settle();
    }
}

TEST_F(EquipmentSections, SettingsReachTheOtherSelectedWidgetsAndPickedColoursStayOnTheShownOne) {
    check_propagation("TankWidget", [] { return new Tank; });
    check_propagation("ValveWidget", [] { return new ValveWidget; });
    check_propagation("MotorWidget", [] { return new MotorWidget; });
    check_propagation("PipeWidget", [] { return new PipeWidget; });
    check_propagation("ConveyorWidget", [] { return new ConveyorWidget; });
    check_propagation("PistonWidget", [] { return new Piston; });
    check_propagation("ScaleWidget", [] { return new ScaleWidget; });
}

TEST_F(EquipmentSections, ThreePistonsTakeTheSpeedAndForwardTagAndKeepTheirFrames) {
    std::vector<Piston*> pistons = {add(new Piston, QPoint(40, 40)), add(new Piston, QPoint(300, 40)),
                                          add(new Piston, QPoint(40, 300), QSize(200, 60))};
    std::vector<QRect> frames;
    for (Piston* p : pistons) frames.push_back(p->geometry());
    auto* other = add(new ConveyorWidget, QPoint(600, 300));
    const Json other_before = other->to_dict();
    select({other, pistons[0], pistons[1], pistons[2]});

    auto* speed = field_as<QDoubleSpinBox>("Piston", "Move speed:");
    ASSERT_NE(speed, nullptr);
    EXPECT_DOUBLE_EQ(speed->minimum(), 0.02);
    EXPECT_DOUBLE_EQ(speed->maximum(), 0.6);
    changes = 0;
    speed->stepUp();
    EXPECT_EQ(changes, 1);
    commit(field_as<QLineEdit>("Piston", "Forward Tag:"), "  Extend_Cmd");
    for (std::size_t i = 0; i < pistons.size(); ++i) {
        EXPECT_NEAR(pistons[i]->move_speed.get<double>(), 0.17, 1e-9) << i;
        EXPECT_EQ(pistons[i]->tag_forward, "  Extend_Cmd") << i;
        EXPECT_EQ(pistons[i]->geometry(), frames[i]) << i;
    }
    EXPECT_TRUE(records_equal(other->to_dict(), other_before));

    // A tag picked in the browser is stored as the same text typed would be.
    tags = Json::array({Json{{"name", "Retract_Cmd"}, {"data_type", "BOOL"}}});
    QWidget* row = field("Piston", "Reverse Tag:");
    QPushButton* browse = button_in(row, QString::fromUtf8("\u2026"));
    ASSERT_NE(browse, nullptr);
    {
        auto answer = answer_tag("Retract_Cmd");
        browse->click();
    }
    for (Piston* p : pistons) EXPECT_EQ(p->tag_reverse, "Retract_Cmd");
    commit(field_as<QLineEdit>("Piston", "Forward Tag:"), "");
    for (Piston* p : pistons) EXPECT_EQ(p->tag_forward, "");
}

TEST_F(EquipmentSections, SpinBoxStepsAreSeparateEditsAndTextIsStoredAsTyped) {
    auto* tank = add(new Tank);
    select({tank});
    auto* decimals = field_as<QSpinBox>("Tank", "Decimals:");
    ASSERT_NE(decimals, nullptr);
    changes = 0;
    decimals->stepUp();
    EXPECT_EQ(tank->decimals, 2);
    decimals->stepUp();
    EXPECT_EQ(tank->decimals, 3);
    EXPECT_EQ(changes, 2);

    auto* units = field_as<QLineEdit>("Tank", "Units:");
    units->setText(" m3 ");
    EXPECT_EQ(tank->units, "%");  // nothing until editing finishes
    commit(units, " m3 ");
    EXPECT_EQ(tank->units, " m3 ");

    auto* scale = add(new ScaleWidget, QPoint(400, 100));
    select({scale});
    commit(field_as<QLineEdit>("Scale", "Units:"), "");
    EXPECT_EQ(scale->units, "");
    auto* capacity = field_as<QDoubleSpinBox>("Scale", "Capacity:");
    EXPECT_DOUBLE_EQ(capacity->minimum(), 0.01);  // a capacity of 0 or less is never stored
    EXPECT_DOUBLE_EQ(capacity->maximum(), 1000000.0);
    EXPECT_DOUBLE_EQ(capacity->singleStep(), 1.0);
}

TEST_F(EquipmentSections, TheValveWriteTagIsAlwaysOfferedAndStoresTheFieldText) {
    auto* valve = add(new ValveWidget);
    select({valve});
    auto* mode = field_as<QComboBox>("Valve", "Write mode:");
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(mode->count(), 3);
    mode->setCurrentText("Momentary");
    EXPECT_EQ(valve->write_mode, "momentary");
    auto* tag = field_as<QLineEdit>("Valve", "Write Tag:");
    ASSERT_NE(tag, nullptr);
    EXPECT_TRUE(tag->isEnabled());
    commit(tag, "Valve_Cmd");
    EXPECT_EQ(valve->write_tag_name, "Valve_Cmd");
    commit(tag, "");
    EXPECT_EQ(valve->write_tag_name, "");
}

}  // namespace
}  // namespace velquor::test
