#include "hmi/widgets/widgets.h"

#include <algorithm>
#include <stdexcept>

#include "hmi/widgets/unregistered_widget.h"
// Charts.
#include "hmi/widgets/bar_chart.h"
#include "hmi/widgets/stored_xy_chart.h"
#include "hmi/widgets/xy_chart.h"
// Operator input widgets.
#include "hmi/widgets/combo_box.h"
#include "hmi/widgets/datetime_entry.h"
#include "hmi/widgets/dual_axis_trend.h"
#include "hmi/widgets/push_button.h"
#include "hmi/widgets/rotary_switch.h"
#include "hmi/widgets/slider_widget.h"
#include "hmi/widgets/toggle_switch.h"
// Tables.
#include "hmi/widgets/grid_view.h"
// Operator panels.
#include "hmi/widgets/alarm_banner.h"
#include "hmi/widgets/recipe_widget.h"
#include "hmi/widgets/report_list_widget.h"
// Value display widgets.
#include "hmi/widgets/gauge.h"
#include "hmi/widgets/indicator.h"
#include "hmi/widgets/label.h"
#include "hmi/widgets/multi_state_lamp.h"
#include "hmi/widgets/numeric_display.h"
#include "hmi/widgets/trend.h"
// Static graphics.
#include "hmi/widgets/image_widget.h"
#include "hmi/widgets/pid_symbol.h"
#include "hmi/widgets/ruler_widget.h"
#include "hmi/widgets/shape.h"
// Animated process equipment.
#include "hmi/widgets/conveyor_widget.h"
#include "hmi/widgets/motor_widget.h"
#include "hmi/widgets/piston_widget.h"
#include "hmi/widgets/pipe_widget.h"
#include "hmi/widgets/scale_widget.h"
#include "hmi/widgets/tank_widget.h"
#include "hmi/widgets/valve_widget.h"
// Camera and video.
#include "hmi/vision/camera_widget.h"
// Digital twins.
#include "hmi/twins/digital_twin.h"
#include "hmi/twins/leak_test_twin.h"
#include "hmi/twins/twin_charts.h"

namespace velquor {

const std::array<const char*, 35> WIDGET_TYPE_NAMES{
    "NumericDisplay",   "DateTimeEntryWidget",  "Gauge",                "Indicator",          "PushButton",
    "StaticLabel",      "TrendChart",           "DualAxisTrendChart",   "BarChartWidget",     "XYChartWidget",
    "StoredXYChartWidget", "RecipeWidget",      "ReportListWidget",     "ShapeWidget",        "GridView",
    "ComboBoxWidget",   "ImageWidget",          "CameraWidget",         "TankWidget",         "ValveWidget",
    "MotorWidget",      "PipeWidget",           "ConveyorWidget",       "PistonWidget",       "ScaleWidget",
    "RulerWidget",      "ToggleSwitchWidget",   "SliderWidget",         "MultiStateLampWidget", "AlarmBannerWidget",
    "RotarySwitchWidget", "PIDSymbolWidget",    "DigitalTwinWidget",    "LeakTestTwinWidget", "TwinChartsWidget",
};

namespace {

// Position of a name in the fixed order; names outside it sort after all of them.
std::size_t order_of(std::string_view name) {
    const auto it = std::find_if(WIDGET_TYPE_NAMES.begin(), WIDGET_TYPE_NAMES.end(),
                                 [name](const char* n) { return name == n; });
    return static_cast<std::size_t>(it - WIDGET_TYPE_NAMES.begin());
}

}  // namespace

const WidgetType* WidgetRegistry::find(std::string_view name) const {
    const auto it = std::find_if(_types.begin(), _types.end(), [name](const WidgetType& t) { return t.name == name; });
    return it == _types.end() ? nullptr : &*it;
}

std::unique_ptr<HMIWidget> WidgetRegistry::create(std::string_view name) const {
    const WidgetType* type = find(name);
    return type ? type->create() : nullptr;
}

std::vector<std::string> WidgetRegistry::keys() const {
    std::vector<std::string> out;
    out.reserve(_types.size());
    for (const WidgetType& t : _types) out.push_back(t.name);
    return out;
}

void WidgetRegistry::add(WidgetType type) {
    if (type.name.empty()) throw std::invalid_argument("a widget type needs a name");
    if (!type.create) throw std::invalid_argument("widget type " + type.name + " has no constructor");
    if (contains(type.name)) throw std::invalid_argument("widget type " + type.name + " is registered already");
    const std::size_t rank = order_of(type.name);
    const auto pos = std::find_if(_types.begin(), _types.end(),
                                  [rank](const WidgetType& t) { return order_of(t.name) > rank; });
    _types.insert(pos, std::move(type));
}

namespace {

WidgetRegistry build_registry() {
    WidgetRegistry registry;
    // Each widget family adds its classes here as it is built (keys() keeps the fixed order).
    // Operator input widgets.
    registry.add_class<PushButton>("PushButton");
    registry.add_class<ToggleSwitchWidget>("ToggleSwitchWidget");
    registry.add_class<SliderWidget>("SliderWidget");
    registry.add_class<RotarySwitchWidget>("RotarySwitchWidget");
    registry.add_class<ComboBoxWidget>("ComboBoxWidget");
    registry.add_class<DateTimeEntryWidget>("DateTimeEntryWidget");
    // Value display widgets.
    registry.add_class<NumericDisplay>("NumericDisplay");
    registry.add_class<Gauge>("Gauge");
    registry.add_class<Indicator>("Indicator");
    registry.add_class<StaticLabel>("StaticLabel");
    registry.add_class<MultiStateLampWidget>("MultiStateLampWidget");
    // Charts.
    registry.add_class<TrendChart>("TrendChart");
    registry.add_class<DualAxisTrendChart>("DualAxisTrendChart");
    registry.add_class<BarChartWidget>("BarChartWidget");
    registry.add_class<XYChartWidget>("XYChartWidget");
    registry.add_class<StoredXYChartWidget>("StoredXYChartWidget");
    // Tables.
    registry.add_class<GridView>("GridView");
    // Operator panels.
    registry.add_class<AlarmBannerWidget>("AlarmBannerWidget");
    registry.add_class<RecipeWidget>("RecipeWidget");
    registry.add_class<ReportListWidget>("ReportListWidget");
    // Static graphics.
    registry.add_class<ImageWidget>("ImageWidget");
    registry.add_class<PIDSymbolWidget>("PIDSymbolWidget");
    registry.add_class<RulerWidget>("RulerWidget");
    registry.add_class<ShapeWidget>("ShapeWidget");
    // Animated process equipment.
    registry.add_class<TankWidget>("TankWidget");
    registry.add_class<ValveWidget>("ValveWidget");
    registry.add_class<MotorWidget>("MotorWidget");
    registry.add_class<PipeWidget>("PipeWidget");
    registry.add_class<ConveyorWidget>("ConveyorWidget");
    registry.add_class<PistonWidget>("PistonWidget");
    registry.add_class<ScaleWidget>("ScaleWidget");
    // Camera and video.
    registry.add(CameraWidget::widget_type());
    // Digital twins.
    registry.add_class<DigitalTwinWidget>("DigitalTwinWidget");
    registry.add_class<LeakTestTwinWidget>("LeakTestTwinWidget");
    registry.add_class<TwinChartsWidget>("TwinChartsWidget");
    return registry;
}

}  // namespace

WidgetRegistry& WIDGET_REGISTRY() {
    static WidgetRegistry registry = build_registry();
    return registry;
}

std::string record_type(const Json& record) {
    if (!record.is_object()) return std::string();
    const auto it = record.find("type");
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::unique_ptr<HMIWidget> new_widget_for_record(const Json& record, QWidget* parent) {
    if (const WidgetType* type = WIDGET_REGISTRY().find(record_type(record))) {
        if (type->create_in) return type->create_in(parent);
        std::unique_ptr<HMIWidget> w = type->create();
        if (parent) w->setParent(parent);
        return w;
    }
    return std::make_unique<UnregisteredWidget>(parent);
}

}  // namespace velquor
