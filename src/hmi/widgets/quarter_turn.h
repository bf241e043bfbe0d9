#pragma once
// Quarter turns of widgets drawn in a design size (the ruler, the piston): at 90 and 270 degrees
// the frame itself is exchanged to a tight fit, so the design size is the frame's with width and
// height swapped.
#include <utility>

class QWidget;

namespace velquor {

class HMIWidget;

// Whether the angle, rounded half to even and taken modulo 360 (floor modulo, so -90 is 270),
// is 90 or 270. Not-finite angles are not quarter turns.
bool is_quarter_turn(double rotation);
// The design size (width, height): the frame's, exchanged at quarter turns.
std::pair<double, double> quarter_turn_dims(const QWidget& widget, double rotation);
// Sets the widget's rotation; moving between a quarter turn and any other angle exchanges the
// frame's width and height about its centre (halves rounded to even), keeping the font size that
// the base's resize handling would otherwise scale. Repaints in every case.
void set_quarter_turn_rotation(HMIWidget& widget, double new_rotation);

}  // namespace velquor
