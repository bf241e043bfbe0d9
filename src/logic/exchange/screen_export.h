#pragma once
// The project's screens as the read-only web viewer draws them: plain maps converted from the
// stored screen, master and widget records, without building a canvas or needing a display.
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/json.h"

namespace velquor {

// A screen record that cannot be exported (no id, a grid value that is no number).
class ScreenExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The project's master templates by `master_id`; a later master with the same id wins. Ids are
// compared as stored, so the id 1 and the text "1" stay apart. Holds pointers into `masters`.
class MasterIndex {
public:
    explicit MasterIndex(const Json& masters);
    // The master record the screen's `master_id` names; nullptr when it has none or names none.
    const Json* master_of(const Json& screen) const;

private:
    std::unordered_map<std::string, const Json*> _by_id;
};

// Widget types a read-only page can draw; every other type is left out of the export.
const std::set<std::string>& supported_export_widget_types();

// Screen id text to exported screen, in the order of `screens`; screens restricted to user groups
// are left out. `masters` may be null. The result shares nothing with the arguments, so it can be
// handed to another thread. Throws ScreenExportError for a screen without `screen_id`.
Json export_project(const Json& screens, const Json& masters = Json());

// One screen's canvas map, with its master's widgets on top (`master_canvas` may be null or
// empty): canvas_width, canvas_height, background_color, widgets.
Json export_screen(const Json& canvas, const Json& master_canvas = Json());

// A widget record without its access keys, or null when the viewer must not show it.
Json export_widget(const Json& widget);

}  // namespace velquor
