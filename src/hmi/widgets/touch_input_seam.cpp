/*
 * Holds the one TouchInput all callers share, built on first use.
 */
#include "hmi/widgets/touch_input_seam.h"

namespace velquor {

TouchInput& touch_input() {
    static TouchInput entry_points;
    return entry_points;
}

}  // namespace velquor
