#pragma once
// The System Data values that need no device: clock fields and the free-running flashers.
// Qt-free so the arithmetic is tested on its own.
#include <cstdint>

#include "core/json.h"

namespace velquor {

// _Year (two digits) to _Now, in push order, from a local wall-clock DATE_TIME in milliseconds.
Json compute_clock_fields(std::int64_t local_ms);
// The eight 50 % flashers from the UTC wall clock in seconds: true while floor(t * f * 2) is even.
Json compute_flashers(double t);

}  // namespace velquor
