/*
 * Box centres keep half pixels, so x 0 with w 5 centres on 2.5; distances run straight from centre
 * to centre.
 */
#include "vision_api/vision_types.h"

#include <cmath>

namespace velquor::vision {

std::pair<double, double> box_center(const Box& box) { return {box.x + box.w / 2.0, box.y + box.h / 2.0}; }

double distance_between_boxes_px(const Box& box_a, const Box& box_b) {
    const auto [ax, ay] = box_center(box_a);
    const auto [bx, by] = box_center(box_b);
    return std::hypot(bx - ax, by - ay);
}

}  // namespace velquor::vision
