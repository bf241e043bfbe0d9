/*
 * Turns stored screen records into the plain maps the viewer draws. export_project indexes the
 * masters, skips restricted screens, and passes each remaining canvas with its master's canvas to
 * export_screen, which computes the size and gathers the widgets that export_widget lets through.
 * Restricted screens and widgets are dropped silently, while a missing screen id or a grid value
 * that is no number throws and ends the whole export. The inputs are only read, and the values
 * that go out are copies.
 */
#include "logic/exchange/screen_export.h"

#include <cstdint>

#include "logic/model/canvas_headers.h"

namespace velquor {

namespace {

// The viewer has no login, so access keys mean nothing there and are never passed on.
const char* const STRIPPED_KEYS[] = {"allowed_groups", "auth_mode"};

// Null, absent or empty groups mean unrestricted. Any other value hides the record, even a plain
// number or text, because empty() is false for those.
bool restricted_to_groups(const Json& record) {
    const Json& groups = json_member(record, "allowed_groups");
    return !groups.is_null() && !groups.empty();
}

// An absent key counts as 0, but a key stored as null is no number and throws. The result refers
// into `canvas` or to the static zero, so it must not outlive the canvas.
const Json& grid_value(const Json& canvas, const char* key) {
    static const Json zero = 0;
    if (!canvas.is_object() || !canvas.contains(key)) return zero;
    const Json& v = canvas.at(key);
    if (!v.is_number()) throw ScreenExportError(std::string("Screen canvas value '") + key + "' is not a number: " + v.dump());
    return v;
}

// header + count * size, whole when all three are whole.
Json strip_plus(int header, const Json& count, const Json& size) {
    // With header 40, count 10 and size 80 this gives the integer 840; a size of 80.5 takes the
    // other branch and gives 845.0. The product is formed in 64 bits.
    if (count.is_number_integer() && size.is_number_integer())
        return Json(static_cast<std::int64_t>(header) + count.get<std::int64_t>() * size.get<std::int64_t>());
    return Json(header + count.get<double>() * size.get<double>());
}

// Text ids go out without quotes, which dump() would add. The number 7 and the text "7" therefore
// become the same key.
std::string id_text(const Json& id) {
    if (id.is_string()) return id.get<std::string>();
    return id.dump();
}

void append_widgets(Json& out, const Json& canvas) {
    const Json& widgets = json_member(canvas, "widgets");
    if (!widgets.is_array()) return;
    for (const Json& w : widgets) {
        Json exported = export_widget(w);
        if (!exported.is_null()) out.push_back(std::move(exported));
    }
}

}  // namespace

const std::set<std::string>& supported_export_widget_types() {
    static const std::set<std::string> types = {
        "NumericDisplay", "StaticLabel", "Indicator",  "Gauge",       "DateTimeEntryWidget", "TrendChart",
        "GridView",       "TankWidget",  "ValveWidget", "MotorWidget", "PipeWidget",          "PistonWidget"};
    return types;
}

// A null result means "leave it out", and append_widgets tests for it. Since the type must be a
// text member, the widget is known to be a map before its fields are read below.
Json export_widget(const Json& widget) {
    const Json& type = json_member(widget, "type");
    if (!type.is_string() || !supported_export_widget_types().count(type.get<std::string>())) return Json();
    if (restricted_to_groups(widget)) return Json();
    // Built key by key rather than copied and erased: erasing from an ordered map shifts the rest.
    Json out = Json::object();
    // Appending to the underlying vector skips the search for an existing key. That is sound
    // because the keys come from another map, where each occurs once, and it keeps their order.
    auto& fields = out.get_ref<Json::object_t&>();
    for (const auto& [key, value] : widget.get_ref<const Json::object_t&>()) {
        if (key != STRIPPED_KEYS[0] && key != STRIPPED_KEYS[1]) fields.emplace_back(key, value);
    }
    return out;
}

Json export_screen(const Json& canvas, const Json& master_canvas) {
    Json widgets = Json::array();
    append_widgets(widgets, canvas);
    // Master widgets are appended after the screen's own, which puts them on top. Size and
    // background come from the screen's canvas alone.
    if (master_canvas.is_object() && !master_canvas.empty()) append_widgets(widgets, master_canvas);
    Json out = Json::object();
    out["canvas_width"] = strip_plus(ROW_HEADER_W, grid_value(canvas, "zone_cols"), grid_value(canvas, "zone_w"));
    out["canvas_height"] = strip_plus(COL_HEADER_H, grid_value(canvas, "zone_rows"), grid_value(canvas, "zone_h"));
    out["background_color"] =
        canvas.is_object() && canvas.contains("background_color") ? canvas.at("background_color") : Json("#ffffff");
    out["widgets"] = std::move(widgets);
    return out;
}

MasterIndex::MasterIndex(const Json& masters) {
    if (!masters.is_array()) return;
    for (const Json& m : masters)
        if (m.is_object() && m.contains("master_id")) _by_id[m.at("master_id").dump()] = &m;
}

const Json* MasterIndex::master_of(const Json& screen) const {
    const Json& master_id = json_member(screen, "master_id");
    // A master stored with a null id is indexed under "null"; returning early keeps screens
    // without a master from matching it.
    if (master_id.is_null()) return nullptr;
    const auto it = _by_id.find(master_id.dump());
    return it == _by_id.end() ? nullptr : it->second;
}

Json export_project(const Json& screens, const Json& masters) {
    const MasterIndex index(masters);
    Json result = Json::object();
    if (!screens.is_array()) return result;
    for (const Json& screen : screens) {
        // This test comes before the id check, so a restricted screen without an id is skipped
        // instead of stopping the export.
        if (restricted_to_groups(screen)) continue;
        if (!screen.is_object() || !screen.contains("screen_id"))
            throw ScreenExportError("A screen has no 'screen_id'; the screens cannot be exported");
        const std::string key = id_text(screen.at("screen_id"));
        const Json* master = index.master_of(screen);
        // A static null gives the reference below something lasting to bind to when there is no
        // master, and lets the other case refer to the master's canvas without copying it.
        static const Json no_master;
        const Json& master_canvas = master ? json_member(*master, "canvas") : no_master;
        // A missing or null canvas reads as an empty one; json_member gives null for both.
        Json exported = export_screen(json_member(screen, "canvas"), master_canvas);
        const Json& name = json_member(screen, "name");
        // Only a null, absent or empty name is replaced, so screen 7 becomes "Screen 7"; a name of
        // another type passes through as stored.
        const bool has_name = !name.is_null() && !(name.is_string() && name.get<std::string>().empty());
        exported["name"] = has_name ? name : Json("Screen " + key);
        result[key] = std::move(exported);
    }
    return result;
}

}  // namespace velquor
