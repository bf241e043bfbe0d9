/*
 * Holds the built-in help texts of the widget types and finds the one for a given class name. A
 * lookup compares the name with the keys of a constant table and returns the title and body of the
 * entry it finds, or the class name itself with a general text when there is none. Callers
 * therefore get something to show for any name and need no error path. Nothing ties the texts to
 * the widgets' code, so a change in a widget's settings or behaviour has to be carried over here
 * by hand.
 */
#include "session/project/help_content.h"

#include <algorithm>

namespace velquor {
namespace {

// Stands in for the body of a class without an entry in the table. It speaks of properties common
// to all widgets and of no particular one, because it is shown unchanged for whatever name was
// asked for. The menu path and the key it mentions are plain text and have to be kept in step with
// the real ones by hand.
constexpr const char* GENERIC_BODY =
    "No specific help is available yet for this widget type. See the general Help guide (Help \u2192 Help\u2026 or F1) "
    "for the properties every widget shares \u2014 Tag/Min/Max, Font, Rotation, Visibility, and Authorization \u2014 and "
    "the common right-click actions (Copy/Paste/Align/Order/Delete).";

}  // namespace

// An entry is key, title, body. The key must equal the class name exactly: some end in "Widget",
// others, such as "Gauge", do not. The size is part of the type: too small fails to compile, too
// large leaves a blank entry for the lookup to compare. Adjacent literals join with nothing
// between them, so the space at a line's end separates words and "\n" ends a paragraph or list
// item. The asterisks and leading hyphens belong to the text. Some bodies name other entries by
// title, "Twin Charts" for one, so renaming a title means searching the bodies too.
const std::array<WidgetHelpEntry, 35> WIDGET_HELP{{
    {"NumericDisplay", "Numeric Display",
     "Shows the live value of one numeric tag as a large centred number, with an optional units line under it.\n"
     "\n"
     "- **Units / Decimals** \u2014 the engineering units shown under the value and the number of decimals it is "
     "formatted with.\n"
     "- **Write** \u2014 lets the operator enter a new value in Run mode: pressing the display (or focusing it and "
     "typing) opens the numeric keypad, and the confirmed value is limited to Min..Max and written to Tag.\n"
     "- **Background** \u2014 switches the background off, or colours it from a Color Tag matched against a list of "
     "value ranges, each with its own colour and an optional blink.\n"
     "\n"
     "Min and Max also bound the keypad: a value outside the range is clamped before it is written. With Write "
     "off the display only shows values and cannot be focused in Run mode."},
    {"DateTimeEntryWidget", "Date/Time Entry",
     "Shows a DATE_TIME tag as a date and time and lets the operator pick a new one on the touch date/time picker.\n"
     "\n"
     "- **Mode** \u2014 Date and Time, Date only or Time only: what is shown and what the picker offers.\n"
     "- **Date / Time format** \u2014 how the date and the time are written on the widget.\n"
     "- **Write** \u2014 in Run mode a press (or a key while the widget has keyboard focus) opens the picker; the "
     "confirmed value is written to Tag.\n"
     "- **Earliest / Latest** \u2014 optional limits, typed as dates; the picker keeps the value between them.\n"
     "\n"
     "The value is the DATE_TIME integer (milliseconds since 1970-01-01 00:00:00 local time). Bound to the system "
     "tag _Now, the widget is a clock."},
    {"Gauge", "Gauge",
     "A dial that shows one numeric tag between Min and Max: a 240-degree arc with a coloured value arc, a needle, "
     "the reading in figures and the two range ends at the sides.\n"
     "\n"
     "- **Units** \u2014 text shown under the centre of the dial.\n"
     "- **Color Zones** \u2014 value ranges with their own colour; the value arc takes the colour of the zone the "
     "reading lies in.\n"
     "\n"
     "The gauge only displays: it never writes its tag. The caption (Label) stands across the top."},
    {"RulerWidget", "Ruler",
     "A graduated linear scale like a measuring tape. Without a Tag it is a static reference scale; with a Tag a "
     "triangular pointer slides along the scale to the tag's live value.\n"
     "\n"
     "- **Orientation** \u2014 Horizontal (left to right, pointer above, labels below) or Vertical (bottom to top, "
     "pointer on the left, labels on the right).\n"
     "- **Min/Max Value, Major Step, Minor Per Major** \u2014 the range of the scale, the distance between numbered "
     "major ticks, and how many parts each major interval is divided into by minor ticks.\n"
     "- **Line / Pointer color** \u2014 colours of the scale and of the pointer.\n"
     "\n"
     "Rotation turns the whole drawing; at 90 and 270 degrees the frame swaps its width and height so the ruler "
     "keeps its long side."},
    {"Indicator", "Indicator",
     "Boolean indicator light (ON/OFF): a shaded lamp at the right of the widget with the caption to its left, lit "
     "while Tag is true.\n"
     "\n"
     "- **ON color / OFF color** \u2014 the lamp's colour for a true and for a false value.\n"
     "- **Lamp Shape** \u2014 circle, rounded rectangle or triangle.\n"
     "- **Lamp Size (ratio)** \u2014 the lamp's size as a fraction of the widget's height.\n"
     "\n"
     "The indicator only displays; use a Toggle Switch or a Push Button to write a boolean."},
    {"StaticLabel", "Label",
     "A text annotation. It shows, in this order of priority, one of several messages chosen by a message tag, the "
     "live value of Tag, or its static caption.\n"
     "\n"
     "- **Frame** \u2014 draws a framed background box, in a fixed colour or in a colour chosen by the value of a "
     "Frame Color Tag.\n"
     "- **Multiple Messages** \u2014 a list of values and texts; the text whose value matches the message tag is "
     "shown.\n"
     "- **Write** \u2014 lets the operator press the label (or type on a focused label) in Run mode to enter a new "
     "text on the on-screen keyboard; the text is written to Tag.\n"
     "- **Horizontal / Vertical Align** \u2014 where the text sits inside the widget.\n"
     "\n"
     "In Edit mode a double-click edits the caption in place."},
    {"TrendChart", "Trend Chart",
     "A scrolling strip chart: each curve plots one tag over a sliding time window. In Run mode the studio samples "
     "every trend chart's tags in the background, also while another screen is shown, so the history is there when "
     "the screen comes back.\n"
     "\n"
     "- **Time Span** \u2014 the width of the visible window, in seconds.\n"
     "- **Curves** \u2014 the tags plotted, each with its own colour.\n"
     "- **Y Min/Max** \u2014 the fixed range of the value axis.\n"
     "- **Y Auto** \u2014 scales the value axis to all the samples kept instead, so the scale stays put while "
     "you look back.\n"
     "\n"
     "Drag or scroll the chart in Run mode to look back into the history; a double-click returns to the live "
     "edge."},
    {"DualAxisTrendChart", "Dual-Axis Trend",
     "A scrolling strip chart with two independently scaled value axes, so traces of very different ranges can "
     "share one chart. The chart samples its own tags once per sample interval while in Run mode.\n"
     "\n"
     "- **Axis: Left or Right** \u2014 the axis each curve is scaled against.\n"
     "- **Min/Max/Label** \u2014 the range and the caption of each axis.\n"
     "\n"
     "Its samples live only in the widget and are not saved; unlike the **Trend Chart** it has no history to pan "
     "into and no automatic scaling."},
    {"BarChartWidget", "Bar Chart",
     "A live comparison chart: each bar tracks the current value of its own tag, and all bars share one value axis "
     "so they can be compared directly.\n"
     "\n"
     "- **Orientation** \u2014 bars standing vertically or lying horizontally.\n"
     "- **Value Min/Max** \u2014 the range of the shared value axis.\n"
     "- **Bars** \u2014 the list of bars, each with its tag, caption and colour.\n"
     "\n"
     "The bar chart keeps no history; use a **Trend Chart** for values over time."},
    {"XYChartWidget", "X-Y Chart",
     "Plots one tag's value against another's, for example pressure against flow. At every tick of its own timer in "
     "Run mode it records the latest values of both tags as one point.\n"
     "\n"
     "- **X Tag / Y Tag** \u2014 the tags of the horizontal and the vertical axis.\n"
     "\n"
     "The points live only in the widget and are lost when its screen is closed; the **Stored X-Y Chart** keeps "
     "sampling in the background instead."},
    {"StoredXYChartWidget", "Stored X-Y Chart",
     "Plots one or two Y tags against an X tag in sampling order. The studio samples every stored X-Y chart in the "
     "background while in Run mode, so the trace keeps growing while another screen is shown.\n"
     "\n"
     "- **X Tag / Y Tag** \u2014 the tags of the horizontal and the left vertical axis.\n"
     "- **Optional Y2 Tag** \u2014 a second Y series against a right axis of its own, for a tag of a very different "
     "range; leave it empty for a single-axis chart.\n"
     "\n"
     "The points are not saved with the project: the record holds the configuration only."},
    {"ShapeWidget", "Shape",
     "Decorates a screen with one figure: a rectangle, ellipse, line or triangle, or a shaded cube, sphere, "
     "cylinder, cone or pyramid.\n"
     "\n"
     "- **Type** \u2014 the figure.\n"
     "- **Direction** \u2014 for a line: Horizontal, Vertical or one of the two diagonals.\n"
     "- **Fill color + alpha** \u2014 the fill and its opacity.\n"
     "- **Border color + alpha** \u2014 the outline and its opacity.\n"
     "- **Border width** \u2014 the outline's thickness in pixels.\n"
     "\n"
     "A shape shows no live value; Visibility can still show or hide it by a tag in Run mode."},
    {"ImageWidget", "Image",
     "Shows a picture stored inside the project file, optionally switched by the value of a tag.\n"
     "\n"
     "- **Default image** \u2014 the picture shown when no tag-driven image applies; double-click the widget in Edit "
     "mode to choose one.\n"
     "- **Scale Mode** \u2014 Fit, Fill, Stretch or Center: how the picture fits the widget.\n"
     "- **Tag** \u2014 the tag whose value picks the picture.\n"
     "- **Tag-Driven Images** \u2014 states, each a trigger value with its own picture; the first state whose value "
     "matches the tag and that has a picture is shown.\n"
     "\n"
     "The image files are copied into the project, so no picture files need to travel with it."},
    {"CameraWidget", "Camera / Video",
     "Shows live video with optional vision jobs and their overlays. In Edit mode it draws a placeholder naming its "
     "source; the camera opens only in Run mode.\n"
     "\n"
     "- **Source (Network Camera, USB Camera, Video File)** \u2014 where the frames come from: a stream address, a "
     "local USB camera, or a video file played in a loop.\n"
     "- **Scale Mode** \u2014 Fit keeps the whole frame, Fill covers the widget and cuts the overflow, Stretch scales "
     "both axes.\n"
     "- **OCR engine path** \u2014 the Tesseract program that text reading runs; empty uses the engine built into "
     "the studio. Once a camera has used a path, that program serves the text reading of every camera until the "
     "studio is restarted, also where the field is empty.\n"
     "- **Process every N frames** \u2014 in Continuous mode the vision jobs run on every N-th frame of a USB "
     "camera, on the same thread that draws the screens. Text reading is the costly job: reading a whole 640 \u00d7 "
     "480 frame took about 17 ms on a development PC, an OCR region of 300 \u00d7 80 about 5 ms, so with text "
     "reading an interval of 3 at 30 frames/s spends about a sixth of every second on it. Set an OCR region, or "
     "a larger interval, to keep the screens responsive.\n"
     "\n"
     "A USB camera with a keep-running tag that is true keeps capturing while its screen is not shown."},
    {"PushButton", "Push Button",
     "A button the operator presses in Run mode. One widget covers five modes:\n"
     "\n"
     "- **Momentary** \u2014 writes Write Value to Tag while held, and 0 when released.\n"
     "- **Toggle** \u2014 each click flips ON/OFF and writes Write Value (ON) or 0 (OFF).\n"
     "- **Go to Screen** \u2014 shows the chosen screen.\n"
     "- **Open Dialog** \u2014 opens the chosen popup dialog.\n"
     "- **Close Dialog** \u2014 closes the popup dialog the button sits in.\n"
     "- **Button Color Tag** \u2014 a feedback tag that drives the ON/OFF look instead of Tag.\n"
     "- **ON label** \u2014 the caption shown while the button is ON.\n"
     "- **Shape** \u2014 Rectangle, Square or Round.\n"
     "- **3D style** \u2014 a raised look with gradients and a bevelled border instead of a flat face.\n"
     "\n"
     "In Edit mode the button never writes; it is moved and resized like any other widget."},
    {"GridView", "Grid View",
     "A table of up to 20 \u00d7 20 independently configured cells, each bound to tags of its own. Neighbouring cells "
     "can be merged, and row and column sizes adjusted.\n"
     "\n"
     "- **Type** \u2014 what a cell shows: a number, a lamp, a bar, a text or a push button.\n"
     "- **Access** \u2014 whether the operator may write through the cell in Run mode.\n"
     "\n"
     "Click a cell in Edit mode to select it and edit its settings; right-click for the merge and unmerge "
     "entries."},
    {"ComboBoxWidget", "Combo Box",
     "A drop-down list of items, each with a label and a value. Choosing an item in Run mode writes its value to "
     "Tag; a new value of Tag selects the matching item, so the list always shows what the PLC holds.\n"
     "\n"
     "- **Items** \u2014 the saved list of labels and values.\n"
     "- **Text tag** \u2014 an optional STRING tag that receives the chosen item's label and selects the item whose "
     "label it holds.\n"
     "- **Allow adding items at run time** \u2014 adds + and \u2212 buttons with which the operator adds items and "
     "removes the ones added that way.\n"
     "\n"
     "Items added at run time are kept in the project's combo items database beside the project file."},
    {"ToggleSwitchWidget", "Toggle Switch",
     "An animated on/off slide switch bound to a boolean tag; clicking it in Run mode writes Write Value (or 0) to "
     "Tag, and the knob glides to reflect the new state.\n"
     "\n"
     "- **ON color / OFF color** \u2014 the knob/track blends between these as it slides.\n"
     "- **Write Value** \u2014 the value written for the ON position."},
    {"SliderWidget", "Slider / Setpoint",
     "A setpoint slider for one analog tag, with its caption above and the current value below.\n"
     "\n"
     "- **Units / Decimals** \u2014 the units and decimals of the readout.\n"
     "- **Min/Max** \u2014 the range the slider covers.\n"
     "- **Bar Thickness** \u2014 the thickness of the slider's groove.\n"
     "- **Orientation** \u2014 horizontal or vertical.\n"
     "\n"
     "The readout follows the handle while it is dragged; the value is written to Tag once, when the handle is "
     "released."},
    {"MultiStateLampWidget", "Multi-State Lamp",
     "Shows one tag as a column of stacked lamps, like a traffic light, with the caption under it.\n"
     "\n"
     "- **States** \u2014 the lamps, each with its colour and a list of conditions (a value, steady or blinking); a "
     "lamp lights while the tag's value matches any of its conditions.\n"
     "\n"
     "Several lamps may be lit at once, and one lamp may answer several values."},
    {"RotarySwitchWidget", "Rotary Switch",
     "A selector knob with labelled positions (by default OFF, HAND and AUTO) over a 270-degree arc.\n"
     "\n"
     "- **States** \u2014 the positions, each with its label and the value written for it.\n"
     "- **Knob color / Pointer color** \u2014 colours of the knob and of its pointer.\n"
     "\n"
     "In Run mode a click turns the switch to the position nearest to the clicked point and writes that position's "
     "value to Tag; the knob moves when the value comes back from the tag."},
    {"AlarmBannerWidget", "Alarm Banner",
     "Watches a list of alarms: an alarm is active while its tag's value matches its condition.\n"
     "\n"
     "- **Display Mode: Popup** \u2014 the widget is a warning icon that flashes while an alarm is active; clicking "
     "it in Run mode opens the alarm list.\n"
     "- **Display Mode: Fixed** \u2014 the widget is the alarm list itself, with an Export PDF\u2026 button above "
     "the log.\n"
     "- **Alarms** \u2014 each alarm's tag, condition, message, priority and group.\n"
     "- **Max Log Entries** \u2014 how many occurrences the log keeps; the oldest are dropped first.\n"
     "\n"
     "Every activation adds a new log entry, also for a repeat of the same alarm; clearing marks the entry "
     "cleared and keeps it. The log is saved with the project."},
    {"RecipeWidget", "Recipe",
     "The operator's control for saving and loading recipes in Run mode.\n"
     "\n"
     "- **Database** \u2014 the recipe profile to work with.\n"
     "- **Recipe** \u2014 the recipe id; choose a saved one or type a new id to save under it.\n"
     "- **Load / Save / Edit** \u2014 load the recipe's values into the tags, save the tags' values as the recipe, or "
     "edit the recipe table.\n"
     "- **Edit Allowed Groups** \u2014 the user groups that may change the recipe table through Edit; others see it "
     "read-only. Empty means everyone.\n"
     "\n"
     "The Recipe box stays in step with the profile's Recipe ID Tag in both directions."},
    {"ReportListWidget", "Report List",
     "Lists the PDF reports in the folder of the open project file, most recently modified first; choosing one "
     "opens it in the system's PDF viewer.\n"
     "\n"
     "In Run mode the list refreshes at once and then every few seconds. It lists files, not report definitions, "
     "so every PDF in that folder shows up."},
    {"TankWidget", "Tank / Level",
     "A vessel filled from the bottom in proportion to Tag between Min and Max, with the value written in the "
     "middle and the caption above.\n"
     "\n"
     "- **Units / Decimals** \u2014 the units and decimals of the value shown.\n"
     "- **Fill Color** \u2014 the colour of the liquid.\n"
     "- **Tank Shape** \u2014 Rectangle, Cylinder, Dome Top, Conical Bottom or Horizontal Cylinder.\n"
     "\n"
     "In Run mode the level glides to a new value instead of jumping; in Edit mode it shows the last value at "
     "once."},
    {"ValveWidget", "Valve",
     "A two-position process valve driven by a feedback tag: 0 shows Closed, 1 Open, any other value Moving (which "
     "pulses in Run mode).\n"
     "\n"
     "- **Shape** \u2014 Bowtie or Electric Actuator.\n"
     "- **Open / Closed / Moving colors** \u2014 the colour of each state.\n"
     "- **Write Mode** \u2014 none (display only), toggle (a click writes the opposite state) or momentary (press "
     "writes 1, release writes 0).\n"
     "- **Write Tag** \u2014 a separate command tag; when blank the valve writes its feedback tag.\n"
     "\n"
     "On a real plant the limit switch and the solenoid are different addresses: bind Tag to the feedback and Write "
     "Tag to the command."},
    {"MotorWidget", "Motor / Pump",
     "A motor or pump whose Tag is its state: 0 Stopped, 1 Running, 2 Fault.\n"
     "\n"
     "- **Shape** \u2014 Circular (a status disc with a rotor) or Pump Skid (a motor-driven pump assembly).\n"
     "- **Stopped / Running / Fault colors** \u2014 the colour of each state.\n"
     "\n"
     "In Run mode the rotor or fan turns while the state is Running."},
    {"PipeWidget", "Pipe / Flow",
     "A straight pipe segment between equipment symbols. While Tag is true the pipe takes its flowing colour and "
     "white dashes move along it in Run mode.\n"
     "\n"
     "- **Direction** \u2014 Horizontal or Vertical.\n"
     "- **Pipe Width** \u2014 the thickness of the pipe in pixels.\n"
     "- **Idle / Flowing colors** \u2014 the colour without and with flow.\n"
     "\n"
     "For pipes between P&ID symbols, use the canvas's Connect Pipe tool instead."},
    {"ConveyorWidget", "Conveyor Belt",
     "A conveyor belt between two rollers. While Tag is true the belt takes its running colour and chevrons slide "
     "along it in Run mode.\n"
     "\n"
     "- **Direction** \u2014 Horizontal or Vertical.\n"
     "- **Belt Width** \u2014 the thickness of the belt in pixels.\n"
     "- **Idle / Running / Chevron colors** \u2014 the belt's colour when idle and when running, and the colour of "
     "the chevrons."},
    {"PistonWidget", "Piston",
     "A pneumatic or hydraulic cylinder whose rod glides to the commanded end and stops there.\n"
     "\n"
     "- **Direction** \u2014 Horizontal or Vertical layout.\n"
     "- **Move Speed** \u2014 the fraction of the remaining stroke covered per animation step.\n"
     "- **Barrel / Rod / Running colors** \u2014 colours of the barrel, the rod and the moving rod.\n"
     "- **Forward Tag / Reverse Tag** \u2014 two separate command bits, as on a double-solenoid valve: true on "
     "Forward extends, true on Reverse retracts.\n"
     "\n"
     "Tag alone also commands the piston: true extends, false retracts. Whichever tag last delivers a command wins."},
    {"ScaleWidget", "Scale",
     "A platform weighing scale with a digital readout of Tag and a load bar.\n"
     "\n"
     "- **Units / Decimals** \u2014 the units and decimals of the readout.\n"
     "- **Capacity** \u2014 the rated capacity; the load bar is scaled against it, and at or above it the scale is "
     "overloaded.\n"
     "- **Platform / Load / Overload colors** \u2014 colours of the platform, the load bar and the overload look.\n"
     "\n"
     "In Run mode an overloaded scale blinks."},
    {"PIDSymbolWidget", "P&ID Symbol",
     "One ISA-5.1 style Piping and Instrumentation Diagram symbol with its equipment or instrument tag as caption, "
     "for process flow schematics. It shows no live data.\n"
     "\n"
     "- **Symbol Type** \u2014 pumps, valves, regulators, vessels, fittings and instrument bubbles.\n"
     "- **Line color, Fill color, Line width** \u2014 the drawing's colours and line thickness.\n"
     "\n"
     "P&ID symbols are the only widgets the Connect Pipe tool joins: click one symbol, then another, to draw a "
     "pipe between them."},
    {"DigitalTwinWidget", "Digital Twin (Pump Health)",
     "A pump-health digital twin for a vacuum pump. For every completed evacuation cycle of the chamber it shows "
     "one health index fused from three signals \u2014 the pump-down time constant tau fitted from the chamber "
     "pressure, the drive current and the pump temperature \u2014 with a status colour, a strip of recent indices "
     "and either an alarm text or a cycles-to-service forecast.\n"
     "\n"
     "- **Pressure / Evacuation Active** \u2014 the chamber pressure tag and the tag that is on while the chamber "
     "is evacuated. Both are required: one on-to-off edge of Evacuation Active is one pump-down cycle, and its "
     "pressure samples give tau.\n"
     "- **Current / Temperature** \u2014 the drive current (averaged over the cycle) and the pump temperature (taken "
     "at the end of the cycle).\n"
     "- **Include in health index** \u2014 whether the current or the temperature feeds the fused index and the "
     "alarm; an excluded signal is still sampled, stored and written to its output tag.\n"
     "- **P Ultimate Tag** \u2014 an optional tag for the ultimate pressure the pump reaches, used by the tau fit; "
     "without it the fixed P Ultimate value is used.\n"
     "- **Output Tags** \u2014 optional tags that receive each cycle's tau, current, temperature, their z-scores and "
     "the fused index; a value that a cycle does not have is skipped, not written as 0.\n"
     "- **Baseline Activated** \u2014 while this tag is on, completed cycles count toward the baseline (the mean and "
     "spread of healthy cycles); while it is off, cycles are tracked and shown but do not change the baseline. "
     "Empty means always on.\n"
     "- **Alarm \u03c3 / Forecast Target \u03c3** \u2014 the fused index, in standard deviations from the baseline, at "
     "which the twin alarms, and the level the forecast projects toward.\n"
     "- **Storage** \u2014 the twin's own history database, kept apart from the data logs.\n"
     "- **Reset Baseline** \u2014 the user groups allowed to use the \u21ba icon in Run mode, which starts a fresh "
     "baseline window after a confirmation.\n"
     "\n"
     "The widget computes nothing itself: in Run mode the studio samples the bound tags in the background, also "
     "while the twin's screen is not shown, finalises each cycle and stores the result; the widget only shows the "
     "latest one. Until enough baseline cycles have been collected the disc stays grey and the text counts the "
     "cycles so far.\n"
     "\n"
     "The status colour follows the fused index: green below half of Alarm \u03c3, amber from half of it, red at or "
     "above it. An alarm names the signals that drove it and a short diagnosis.\n"
     "\n"
     "Resetting the baseline keeps the past cycles in the history; they are only left out of the new baseline and "
     "forecast. Use it after maintenance that changes the pump's normal behaviour, such as a service or a "
     "replaced pump.\n"
     "\n"
     "Vacuum-decay leak testing of parts is a separate widget type, the **Leak Test Twin**. To chart a twin's "
     "stored history and its pump-down curves, place a **Twin Charts** widget and point it at this twin."},
    {"LeakTestTwinWidget", "Leak Test Twin",
     "A digital twin for vacuum-decay leak testing of parts held in a chamber. The chamber is evacuated, the part "
     "is pressurised, and during the hold the machine watches the chamber pressure rise and the part pressure drop. "
     "The twin shows a PASS / FAIL badge, the last chamber and part leak rates and the last pump-down z-tau.\n"
     "\n"
     "- **Pressure / Evacuation Active** \u2014 the chamber pressure tag and the tag that is on while the chamber "
     "is evacuated. Both are required; the pump-down phase of each cycle is fitted to a time constant tau.\n"
     "- **Hold Active / Part Pressure / Cycle Type** \u2014 the tag that is on during the hold (one on-to-off edge "
     "is one leak measurement), the optional part-side pressure, and the tag that tells a Test Cycle (0 or false) "
     "from a Calibration Cycle (1 or true). Without a Cycle Type tag every cycle is a Test Cycle.\n"
     "- **P Ultimate Tag** \u2014 an optional tag for the ultimate pressure used by the tau fit; without it the "
     "fixed P Ultimate value is used.\n"
     "- **Baseline Activated** \u2014 while this tag is on, completed OK cycles count toward the baseline; empty "
     "means always on. The pump-down has a baseline gate of its own.\n"
     "- **Leak Test Calibration** \u2014 the certified leak rate of the calibration standard and the reject limit, "
     "in the units you measure leak rate in. A Calibration Cycle run with the standard sets the transfer factor "
     "that turns every later measurement into a calibrated leak rate; a Test Cycle fails when its chamber or part "
     "estimate is above the reject limit (a value equal to the limit passes).\n"
     "- **Output Tags** \u2014 optional tags for the pass/fail result, the leak-rate estimates and z-tau; pass/fail "
     "is written only at the end of a Test Cycle that has a calibrated estimate.\n"
     "- **Storage** \u2014 the twin's own history database, kept apart from the data logs.\n"
     "- **Reset Baseline** \u2014 the user groups allowed to use the \u21ba icon in Run mode, which starts a fresh "
     "baseline window after a confirmation.\n"
     "\n"
     "The widget computes nothing itself: in Run mode the studio samples the bound tags in the background, also "
     "while the twin's screen is not shown, finalises pump-down, test and calibration cycles and stores them; the "
     "widget only shows the latest result. Until a Calibration Cycle has been run there is no calibrated estimate "
     "and the badge stays grey.\n"
     "\n"
     "A part that leaks badly also fights the pump during evacuation, so a high z-tau is a diagnostic for major "
     "leaks even before the hold.\n"
     "\n"
     "To chart the stored cycles and the pump-down and hold curves against their baseline band, place a **Twin "
     "Charts** widget and point it at this twin."},
    {"TwinChartsWidget", "Twin Charts",
     "Shows the stored history of one twin widget placed elsewhere in the project, a pump-health twin or a leak-test "
     "twin. It binds no tags and computes nothing; in Run mode it reads the twin's history database once a second.\n"
     "\n"
     "- **Source** \u2014 the twin widget whose history is shown; the chart set follows the source's type.\n"
     "- **Trend History** \u2014 one panel per tracked value, plotted per cycle.\n"
     "- **Curve Overlay** \u2014 one panel per machine phase, with the phase's baseline band, the latest calibration "
     "curve and the latest test curve.\n"
     "\n"
     "The charts show the stored history whether or not the source twin's screen is shown."},
}};

// Scans the table from the start and compares whole keys, case included: "Gauge" finds its entry,
// while "gauge" and an empty name get the general text. The first match wins, so a second entry
// with the same key would never be reached. The order of the entries has no other effect on the
// result, and with 35 of them a linear search needs no index beside the table that would have to
// be kept in step.
WidgetHelp widget_help(std::string_view class_name) {
    const auto it = std::find_if(WIDGET_HELP.begin(), WIDGET_HELP.end(),
                                 [class_name](const WidgetHelpEntry& e) { return class_name == e.key; });
    // The iterator must be tested before it is used, as end() refers to no entry. The title falls
    // back to the class name as passed in, which tells the reader which type lacks a text. It is
    // built into a string explicitly because a string_view does not convert to one by itself.
    if (it == WIDGET_HELP.end()) return WidgetHelp{std::string(class_name), GENERIC_BODY};
    return WidgetHelp{it->title, it->body};
}

}  // namespace velquor
