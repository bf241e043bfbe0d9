#pragma once
// The popup design the popup benchmarks open: 100 widgets of five kinds on a 10 x 10 lattice,
// each bound to its own tag "Line1.Tag{i}".
#include <string>

#include "core/json.h"

namespace velquor::bench {

inline Json popup_widgets_100() {
    Json widgets = Json::array();
    const char* types[] = {"PushButton", "NumericDisplay", "ToggleSwitchWidget", "StaticLabel", "Indicator"};
    for (int i = 0; i < 100; ++i)
        widgets.push_back(Json{{"type", types[i % 5]},
                               {"x", 40 + (i % 10) * 70},
                               {"y", 30 + (i / 10) * 45},
                               {"w", 64},
                               {"h", 40},
                               {"tag_name", "Line1.Tag" + std::to_string(i)}});
    return widgets;
}

}  // namespace velquor::bench
