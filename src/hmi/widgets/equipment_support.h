#pragma once
// Pieces the animated process equipment widgets share: their animation timer, the caption strip,
// the clamp by Python's min/max operand order and the readout of stored record values.
#include <string>

#include "core/json.h"

class QFont;
class QObject;
class QPainter;
class QRectF;
class QTimer;

namespace velquor {

// A repeating timer of `interval_ms`, child of `owner` (so it ends with the widget), not started.
QTimer* make_animation_timer(QObject* owner, int interval_ms);
// Starts the timer when it should run and is stopped, stops it when it should not and runs; a
// running timer is never restarted, so its phase goes on.
void run_timer_while(QTimer& timer, bool should_run);

// Height of the caption strip: max(font size + 8, 20) pixels.
inline int caption_strip_height(int font_size) { return font_size + 8 > 20 ? font_size + 8 : 20; }

// A caption centred in `box`, in the font and the colour text given.
void draw_caption(QPainter& painter, const QFont& font, const std::string& colour, const std::string& caption,
                  const QRectF& box);

// Python's max(lo, min(hi, v)): each keeps its first operand unless the other compares strictly
// smaller (greater), so NaN lands on hi and an inverted range pins every value to lo.
inline double py_clamp(double v, double lo, double hi) {
    const double inner = v < hi ? v : hi;
    return inner > lo ? inner : lo;
}

// A stored text key as text; `fallback` when the value is not text.
std::string stored_string(const Json& value, const char* fallback);
// Whether the stored value is exactly the text.
bool stored_is(const Json& value, const char* text);
// Digits after the point of a readout: a stored number truncated toward zero and held to the
// 0..17 that fixed-point notation can use (a negative, fractional or huge value from a record
// cannot break the readout); `fallback` for a value that is not a finite number.
long long stored_decimals(const Json& value, long long fallback);

}  // namespace velquor
