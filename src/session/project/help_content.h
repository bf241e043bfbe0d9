#pragma once
// The per-type help pages of the widget context menu's "Help…" entry: a fixed table keyed by
// widget type name (the keys of WIDGET_REGISTRY), each a title and a Markdown body.
#include <array>
#include <string>
#include <string_view>

namespace velquor {

struct WidgetHelpEntry {
    const char* key;
    const char* title;
    const char* body;
};

struct WidgetHelp {
    std::string title;
    std::string body;
};

extern const std::array<WidgetHelpEntry, 35> WIDGET_HELP;

// The entry of class_name; any other name gets itself as the title and the generic body.
WidgetHelp widget_help(std::string_view class_name);

}  // namespace velquor
