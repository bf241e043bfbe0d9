#pragma once
// Which tags the widget records of a canvas name: the slot walk over a widget record's tag
// fields and nested lists, and the names a whole canvas uses (what a screen or master bundle
// carries along). Plain functions over records; no GUI.
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor {

// The top-level tag fields of a widget record, in the order they are visited.
extern const std::vector<const char*> _WIDGET_TAG_FIELDS;

// The distinct tag names one widget record names, trimmed, in slot order (empty ones skipped).
std::vector<std::string> _widget_tag_names(const Json& wd);

// The distinct tag names the canvas's widgets name, in first-seen order over the whole canvas.
// Only the canvas's own "widgets" list is read; an absent canvas names nothing.
std::vector<std::string> referenced_tag_names_in_canvas(const Json& canvas);

}  // namespace velquor
