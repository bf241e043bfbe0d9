#pragma once
// Helpers the value display widgets share: the live-value helpers (display_support_values.h), the
// fitted font sizes, and the Edit-mode badge of writable widgets.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "session/tags/display_support_values.h"

class QFont;
class QPainter;
class QString;
class QWidget;

namespace velquor {

// What a widget that shows one number shows while it has none (its tag has no value, its device
// is down, or the tag gives no number: a whole array, a text that is not one): never a number it
// was not given. The web viewer and the date and time display show the same.
inline constexpr const char* NO_VALUE_TEXT = "--";

// The widget types whose face shows one number of their tag (the text of it, and for some a
// level or a needle): each shows NO_VALUE_TEXT while it has none.
inline constexpr std::array<const char*, 5> ONE_NUMBER_WIDGET_TYPES = {"NumericDisplay", "Gauge", "TankWidget",
                                                                       "ScaleWidget", "SliderWidget"};
bool shows_one_number(std::string_view widget_type);

// The other widget types that show one value of their tag (and, for the controls among them,
// write one): a state, a position, an item, a date. Bound to an array whole they have no value
// to show. The one-number types are of them too (shows_one_value).
inline constexpr std::array<const char*, 16> OTHER_ONE_VALUE_WIDGET_TYPES = {
    "DateTimeEntryWidget", "RotarySwitchWidget", "ComboBoxWidget", "MultiStateLampWidget", "Indicator", "PushButton",
    "ToggleSwitchWidget",  "ValveWidget",        "MotorWidget",    "PipeWidget",           "ConveyorWidget",
    "PistonWidget",        "ShapeWidget",        "PIDSymbolWidget", "RulerWidget",         "TrendChart"};
bool shows_one_value(std::string_view widget_type);

// Why the tag named `tag_name` (as the tag list `tags` has it) gives a widget of `widget_type`
// no value to show, for the designer to read beside the binding: an array bound whole, and for a
// widget that shows a number a text tag. nullopt when it gives one, or the widget shows no single
// value, or the tag is unknown.
std::optional<std::string> one_value_binding_problem(std::string_view widget_type, const Json& tags,
                                                     const std::string& tag_name);

// Sets the style sheet only when it differs: every set re-polishes the widget and its children,
// which costs far more than the comparison.
void set_style_sheet_if_changed(QWidget* widget, const QString& style);

// A font size fitted to a text in a box, remembered across widgets: the widgets of one screen
// mostly share their box, font and text, and each fit measures the text at many sizes. `rule`
// names the fitting rule (one per widget family), `font` is the widget's font as the rule starts
// from; `measure` is asked only when no widget has fitted this text in this box before.
int shared_font_fit(char rule, const QString& text, int avail_w, int avail_h, const QFont& font,
                    const std::function<int()>& measure);

// The pencil badge that marks a writable widget in Edit mode, centred 12 px in from the top-right
// corner of a widget `width` pixels wide.
void draw_edit_badge(QPainter& painter, int width);

}  // namespace velquor
