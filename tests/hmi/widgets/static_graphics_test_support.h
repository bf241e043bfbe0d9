#pragma once
// Small helpers of the static graphics tests.
#include <string>
#include <vector>

#include <QTransform>

#include "core/json.h"

namespace velquor::test {

// The last n keys of a record, in their order.
inline std::vector<std::string> last_keys(const Json& d, std::size_t n) {
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    return std::vector<std::string>(keys.end() - static_cast<std::ptrdiff_t>(std::min(n, keys.size())), keys.end());
}

// The painter transform of content laid out in ew x eh, turned by `angle` degrees about the centre
// of a w x h frame.
inline QTransform turned(double w, double h, double angle, double ew, double eh) {
    QTransform t;
    t.translate(w / 2, h / 2);
    t.rotate(angle);
    t.translate(-ew / 2, -eh / 2);
    return t;
}

}  // namespace velquor::test
