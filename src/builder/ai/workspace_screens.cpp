// Screens on the workspace's copy: a new screen with its navigation tab, the picture of one, and
// the widgets the model places, rows of like widgets expanded first. Every widget is checked
// before the first one lands; doubtful placements land with a warning.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/outside_file.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"
#include "builder/ai/workspace.h"
#include "builder/brief/core.h"
#include "builder/brief/core_widgets.h"

namespace velquor::ai_builder {

namespace {

// Counted after repeats are expanded, so the copies count too. The error text in _expand_repeats
// spells the number out and must change with it.
constexpr std::size_t MAX_WIDGETS_PER_CALL = 800;
// Limit for one repeat entry. A larger count is cut down to it rather than refused: a count of 500
// places 200 widgets.
constexpr std::int64_t MAX_COPIES = 200;
// A row number never has more digits than this, so a larger fill only wastes memory.
constexpr std::int64_t MAX_DIGITS = 20;
// Only a file above this size brings a warning, and the image is embedded either way. 3145728
// bytes are 3072 KB in the unit the warning prints.
constexpr std::uintmax_t EMBED_WARN_BYTES = 3145728;
// Space on the canvas between the right edge of the last navigation tab and a newly added one.
constexpr int TAB_GAP = 10;

// Python's str() of a value, None included.
std::string py_str(const Json& v) { return v.is_null() ? std::string("None") : value_to_text(v); }

// Python's float() of a number or a text, refused unless finite: a NaN passes every bounds test
// and an infinity has no place on a canvas.
double finite_of(const Json& v, const std::string& what) {
    // Booleans count as 1 and 0, as they do for Python's float(). Null, lists and maps are refused
    // in the last branch.
    double d = 0;
    if (v.is_boolean()) {
        d = v.get<bool>() ? 1 : 0;
    } else if (v.is_number()) {
        d = v.get<double>();
    } else if (v.is_string()) {
        // Stays empty both for text that is no number and for text that raises Utf8Error, so both
        // take the same refusal below.
        std::optional<double> parsed;
        try {
            parsed = py_float_from_text(v.get_ref<const std::string&>());
        } catch (const Utf8Error&) {
        }
        if (!parsed) throw BadInputError(what + ": could not convert string to float: " + py_repr_str(v.get_ref<const std::string&>()));
        d = *parsed;
    } else {
        throw BadInputError(what + " must be a number, not " + std::string(v.type_name()));
    }
    // Tested once after the branches, so a text that parses to infinity is refused just like a
    // number.
    if (!std::isfinite(d)) throw BadInputError(what + " must be a finite number, not " + py_float_repr(d));
    return d;
}

// An absent key reads as 0: a widget without x sits at the left edge, while one without w or h
// fails the size check in set_screen_widgets. A key that is present has to pass finite_of.
double finite_key(const Json& map, std::string_view key, const std::string& what) {
    const Json* v = find(map, key);
    return v ? finite_of(*v, what) : 0.0;
}

// A map value that Python reads with `x or {}`: absent and falsy values are an empty map.
Json map_or_empty(const Json* v, const std::string& what) {
    // The result is a copy, so callers may erase and add keys without changing the map they were
    // given. A truthy value of another kind, such as a filled list, is refused.
    if (!v || !is_truthy(*v)) return Json::object();
    if (!v->is_object()) throw BadInputError(what + " must be a map");
    return *v;
}

// The product of two grid numbers as Python writes it: whole numbers stay whole.
std::string grid_extent(const Json& grid, const char* count, const char* size) {
    const Json& a = need(grid, count);
    const Json& b = need(grid, size);
    if (!a.is_number() || !b.is_number()) throw BadInputError(std::string("screen_grid ") + count + " and " + size + " must be numbers");
    // 4 and 320 give "1280", while 4 and 320.5 go through double and give "1282.0". The text is
    // meant for messages; bounds are tested with screen_grid_product.
    if (a.is_number_integer() && b.is_number_integer()) return std::to_string(a.get<std::int64_t>() * b.get<std::int64_t>());
    return py_float_repr(a.get<double>() * b.get<double>());
}

// Does not check the types itself. Call grid_extent on the same pair first, since that is where
// non-numbers are refused with a readable error.
double screen_grid_product(const Json& grid, const char* count, const char* size) {
    return need(grid, count).get<double>() * need(grid, size).get<double>();
}

// For number 7 with two digits, "P{nn}" becomes "P07" and "P{n}" becomes "P7".
std::string substitute(std::string text, const std::string& padded, const std::string& plain) {
    text = py_replace(text, "{nn}", padded);
    return py_replace(text, "{n}", plain);
}

// Judges by the path's ending alone, not by the content. The path is lowered first, so an
// upper-case ending matches its lower-case entry.
bool has_image_ending(const std::string& path) {
    const std::string lower = py_lower(path);
    for (std::string_view ext : Workspace::_IMAGE_EXT)
        if (py_endswith(lower, ext)) return true;
    return false;
}

}  // namespace

// Returns a new flat list in the given order, with the copies of a widget standing where the
// widget stood. With x 10 and repeat {count 3, dx 120, start 5}, the copies sit at x 10, 130 and
// 250 and carry the numbers 05, 06 and 07.
Json Workspace::_expand_repeats(const Json& widgets) {
    if (!widgets.is_array()) throw BadInputError("widgets must be a list of widget maps");
    Json out = Json::array();
    for (const Json& w : widgets) {
        if (!w.is_object()) throw BadInputError("a widget must be a map");
        const Json* rep = find(w, "repeat");
        // A falsy repeat (null, false, an empty map) means one plain widget, passed on unchanged.
        // Its {n} and {nn} marks are not replaced, because substitution happens only for copies.
        if (!rep || !is_truthy(*rep)) {
            out.push_back(w);
            continue;
        }
        if (!rep->is_object()) throw BadInputError("repeat must be a map {count, dx, dy, start, digits}");
        // Only an absent key takes the fallback; a key that is present must convert through
        // int_of, and the error names it.
        const auto int_key = [&](const char* key, std::int64_t fallback) {
            const Json* v = find(*rep, key);
            return v ? int_of(*v, std::string("repeat ") + key) : fallback;
        };
        // A count under one would drop the widget without a word (and in replace mode leave the
        // screen empty).
        const std::int64_t asked = int_key("count", 1);
        if (asked < 1) throw BadInputError("repeat count must be a whole number of at least 1, not " + std::to_string(asked));
        const std::int64_t count = std::min(asked, MAX_COPIES);
        const std::int64_t start = int_key("start", 1);
        const std::int64_t digits = int_key("digits", 2);
        if (digits < 0 || digits > MAX_DIGITS)
            throw BadInputError("repeat digits must be a whole number from 0 to " + std::to_string(MAX_DIGITS));
        // The numbers run up to start + count - 1. Comparing against the maximum minus count keeps
        // the test itself, and start + k in the loop, from overflowing a signed integer.
        if (count > 0 && start > std::numeric_limits<std::int64_t>::max() - count)
            throw BadInputError("repeat start: number out of range");
        // Read and checked once before the copies are made. The copies receive these doubles, so a
        // whole x of 10 becomes 10.0 in them.
        const double x = finite_key(w, "x", "x");
        const double y = finite_key(w, "y", "y");
        const double dx = finite_key(*rep, "dx", "repeat dx");
        const double dy = finite_key(*rep, "dy", "repeat dy");
        const Json props = map_or_empty(find(w, "props"), "props");
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t n = start + k;
            const std::string plain = std::to_string(n);
            // The digits are a minimum width: with two digits 7 becomes "07", and 100 stays "100".
            const std::string padded = py_zfill(plain, digits);
            // Each copy starts from the widget's other keys without repeat; x, y and props are
            // then overwritten with the values of this copy.
            Json c = Json::object();
            for (const auto& [key, value] : w.items())
                if (key != "repeat") c[key] = value;
            c["x"] = x + static_cast<double>(k) * dx;
            c["y"] = y + static_cast<double>(k) * dy;
            // Only texts directly in props are substituted. Marks inside a nested list or map, or
            // in a key, stay as written.
            Json cp = Json::object();
            for (const auto& [key, value] : props.items())
                cp[key] = value.is_string() ? Json(substitute(value.get<std::string>(), padded, plain)) : value;
            c["props"] = std::move(cp);
            out.push_back(std::move(c));
        }
    }
    // Limits the sum over all entries: five widgets of 200 copies each make 1000 and are refused,
    // although each repeat alone is allowed.
    if (out.size() > MAX_WIDGETS_PER_CALL) throw ToolError("More than 800 widgets in one call.");
    return out;
}

// Works in two phases: the loop checks each widget and collects finished records in a local list,
// then the canvas is changed in one go. A throw inside the loop therefore leaves the screen's
// widgets as they were, and new checks belong in the loop, ahead of the write.
Json Workspace::set_screen_widgets(const Json& screen_in, const Json& widgets, const Json& mode_in) {
    const std::string screen_name = text_of(screen_in, "screen");
    if (!mode_in.is_string()) throw BadInputError("mode must be text");
    const std::string mode = mode_in.get<std::string>();
    // 1.-4.
    const std::size_t si = _screen(screen_name);
    // The change log and the result use the name as the project stores it, not as the call spelled
    // it.
    const std::string stored = text_of(need(p["screens"][si], "name"), "name");
    const Json& grid = need(p, "screen_grid");
    const std::string sw_text = grid_extent(grid, "zone_cols", "zone_w");
    const std::string sh_text = grid_extent(grid, "zone_rows", "zone_h");
    const double sw = screen_grid_product(grid, "zone_cols", "zone_w");
    const double sh = screen_grid_product(grid, "zone_rows", "zone_h");
    const Json list = _expand_repeats(widgets);

    // One name set per call: a tag scan per property would cost a pass over every tag.
    std::optional<std::unordered_set<std::string>> names;
    // The set is filled at the first name that is not implicit, so a call without such names never
    // reads the tag list. It holds for the whole call because the loop adds no tags.
    const auto tag_known = [&](const std::string& name) {
        if (is_implicit_tag(name)) return true;
        if (!names) {
            names.emplace();
            for (const Json& t : need(p, "tags")) names->insert(text_of(need(t, "name"), "name"));
        }
        return names->count(name) != 0;
    };
    // Caches the property map per widget type, so a row of 200 like widgets costs one
    // widget_properties lookup.
    std::unordered_map<std::string, Json> allowed_of;

    Json out = Json::array();
    Json warnings = Json::array();
    for (std::size_t idx = 0; idx < list.size(); ++idx) {
        const Json& spec = list[idx];
        // Numbers in messages count from 0 over the expanded list. If the first entry repeats
        // three times, the second entry is reported as widget 3.
        const std::string i = std::to_string(idx);
        // 5.1
        const Json* type_v = find(spec, "type");
        const std::string t = type_v ? py_str(*type_v) : std::string("None");
        if (!type_v || !type_v->is_string() || !brief::has_widget_defaults(t))
            throw ToolError("widget " + i + ": unknown type " + t + ".");
        // 5.2
        Json props = map_or_empty(find(spec, "props"), "props");
        // 5.3
        if (const Json* att = find(props, "image_attachment")) {
            if (t != "ImageWidget")
                throw ToolError("widget " + i + " (" + t + "): image_attachment is for ImageWidget only.");
            // Copied before the erase, which destroys the value att points to. The key must go
            // because it is an instruction to this method and not a property to store; the image
            // data and name take its place.
            const std::string wanted = py_str(*att);
            props.erase("image_attachment");
            const auto [entry, path] = _attachment(Json(wanted));
            const std::string entry_name = py_str(json_member(entry, "name"));
            if (!has_image_ending(path)) throw ToolError("widget " + i + ": " + entry_name + " is not an image.");
            const std::filesystem::path file(path);
            std::string data;
            // Both error kinds are turned into a ToolError that carries the widget number and the
            // attachment's name, so the caller can tell which placement failed.
            try {
                data = brief::image_data(file.parent_path(), file.filename().string());
            } catch (const OutsideFileError& e) {
                throw ToolError("widget " + i + ": " + entry_name + ": " + e.what());
            } catch (const brief::BriefError& e) {
                throw ToolError("widget " + i + ": " + entry_name + ": " + e.what());
            }
            props["image_data"] = std::move(data);
            props["image_name"] = entry_name;
            // Only a default: a scale_mode given with the widget wins.
            if (!props.contains("scale_mode")) props["scale_mode"] = "Fit";
            // With an error code the size lookup does not throw. The image is already loaded at
            // this point, so a failed lookup merely skips the warning.
            std::error_code ec;
            const std::uintmax_t size = std::filesystem::file_size(file, ec);
            if (!ec && size > EMBED_WARN_BYTES)
                warnings.push_back("widget " + i + ": " + entry_name + " is " + std::to_string(size / 1024) +
                                   " KB and is embedded in the project file -- a smaller image keeps the project light.");
        }
        // 5.4
        auto allowed = allowed_of.find(t);
        if (allowed == allowed_of.end()) allowed = allowed_of.emplace(t, widget_properties(t)).first;
        // Gathers every unknown name so that one error lists them all. Running after the image
        // step, it also covers the image keys set there.
        std::vector<std::string> unknown;
        for (const auto& [key, value] : props.items())
            if (!allowed->second.contains(key)) unknown.push_back(key);
        if (!unknown.empty())
            throw ToolError("widget " + i + " (" + t + "): unknown properties " + py_repr_list(unknown) +
                            ". Use widget_properties('" + t + "').");
        // 5.5
        for (std::string_view k : TAG_PROPS) {
            // An absent or falsy value, such as null or empty text, means that no tag is bound and
            // needs no lookup.
            const Json* v = find(props, k);
            if (!v || !is_truthy(*v)) continue;
            const std::string value = text_of(*v, k);
            if (!tag_known(value))
                throw ToolError("widget " + i + " (" + t + "): " + std::string(k) + " '" + value +
                                "' is not a tag. Add it first (add_tags).");
        }
        // 5.6-5.8
        const double x = finite_key(spec, "x", "widget " + i + " x");
        const double y = finite_key(spec, "y", "widget " + i + " y");
        const double w = finite_key(spec, "w", "widget " + i + " w");
        const double h = finite_key(spec, "h", "widget " + i + " h");
        if (w <= 0 || h <= 0) throw ToolError("widget " + i + ": w and h must be > 0.");
        // The right and bottom edges have one unit of tolerance, the left and top edges none. On a
        // screen 1280 wide, x 1000 with w 281 passes and w 282 brings a warning. The widget is
        // still placed.
        if (x < 0 || y < 0 || x + w > sw + 1 || y + h > sh + 1) {
            const Json* label = find(props, "label");
            warnings.push_back("widget " + i + " (" + t + " '" + (label ? value_to_text(*label) : std::string()) +
                               "') is outside the " + sw_text + "x" + sh_text + " screen.");
        }
        // 5.9
        out.push_back(brief::W(t, x, y, w, h, props));
    }

    // 6.-8. Nothing lands before every widget has passed.
    const std::size_t added = out.size();
    Json& canvas = p["screens"][si]["canvas"];
    // Only the exact text "replace" discards the present widgets; any other mode text appends.
    if (mode == "replace") {
        canvas["widgets"] = std::move(out);
    } else {
        Json& now = canvas["widgets"];
        // Indexing a missing key creates it as null, so a canvas without a widget list starts one
        // here. A value that is neither null nor a list is refused before the first record is
        // moved in.
        if (now.is_null()) now = Json::array();
        if (!now.is_array()) throw BadInputError("the screen's widgets must be a list");
        for (Json& rec : out) now.push_back(std::move(rec));
    }
    changes.push_back("screen " + stored + ": " + mode + " " + std::to_string(added) + " widgets");
    Json result = Json::object();
    result["screen"] = stored;
    // The total on the screen after the change, which in append mode includes the widgets that
    // were there before.
    result["widgets_now"] = canvas["widgets"].size();
    result["warnings"] = std::move(warnings);
    return result;
}

// Checks the name, the access list, the screens and the first master, then builds the screen
// record and its tab as local values. The project is appended to only at the end, so a refusal on
// the way adds neither a screen nor a tab.
std::string Workspace::add_screen(const Json& name_in, const Json& access_in) {
    const std::string name = text_of(name_in, "name");
    // Stripping serves this test only; spaces around a name that is not blank are kept.
    if (py_strip(name).empty()) throw BadInputError("name must not be empty or blank");
    // Both the stored name and the form compared with the existing screens, so "Pump" is refused
    // where "PUMP" exists.
    const std::string upper = py_upper(name);
    Json access = Json::array();
    if (is_truthy(access_in)) {
        if (!access_in.is_array()) throw BadInputError("access must be a list of security group names");
        for (const Json& g : access_in) access.push_back(text_of(g, "access"));
    }
    // 1.
    const Json& screens = need(p, "screens");
    if (!screens.is_array()) throw BadInputError("screens must be a list");
    for (const Json& s : screens)
        if (py_upper(text_of(need(s, "name"), "name")) == upper) throw ToolError("Screen " + name + " exists.");
    // The new screen copies the first one's canvas and its tab goes to the first master: both are
    // checked before anything is appended, and the screen names the master it is drawn with.
    if (screens.empty()) throw ToolError("The project has no screen whose canvas a new screen could copy.");
    const Json* masters = find(p, "masters");
    if (!masters || !masters->is_array() || masters->empty())
        throw ToolError("The project has no master template for the new screen's navigation tab.");
    const Json& master = (*masters)[0];
    const Json* master_id = find(master, "master_id");
    if (!master_id || !master_id->is_number_integer())
        throw ToolError("The first master template has no master_id for the new screen to use.");
    const Json* master_canvas = find(master, "canvas");
    const Json* tabs_list = master_canvas ? find(*master_canvas, "widgets") : nullptr;
    if (!tabs_list || !tabs_list->is_array())
        throw ToolError("The first master template has no widget list for the new screen's navigation tab.");

    // 2., 3.
    std::int64_t top = 0;
    // One above the highest id, not the number of screens: ids 1, 2 and 7 give 8, so gaps are not
    // refilled and no present id is taken twice.
    for (const Json& s : screens) top = std::max(top, int_of(need(s, "screen_id"), "screen_id"));
    const std::int64_t id = top + 1;
    // A copy, so emptying its widget list leaves the first screen alone while the other canvas
    // settings carry over.
    Json canvas = need(screens[0], "canvas");
    if (!canvas.is_object()) throw BadInputError("a screen's canvas must be a map");
    canvas["widgets"] = Json::array();
    Json record = Json::object();
    record["screen_id"] = id;
    record["name"] = upper;
    record["allowed_groups"] = access;
    record["master_id"] = *master_id;
    record["canvas"] = std::move(canvas);

    // 4., 5. The new tab follows the right-most template tab; only x decides, the first of equals.
    const Json* last = nullptr;
    double last_x = 0;
    for (const Json& wdg : *tabs_list) {
        if (!wdg.is_object() || json_member(wdg, "type") != "PushButton" || json_member(wdg, "button_mode") != "screen")
            continue;
        // Converted only for buttons that passed the filter; a tab whose x is missing or not a
        // number refuses the whole call.
        const double x = finite_of(need(wdg, "x"), "tab x");
        if (!last || x > last_x) {
            last = &wdg;
            last_x = x;
        }
    }
    std::optional<Json> tab;
    if (last) {
        // Copies the whole tab so that its look carries over, then overwrites what belongs to the
        // new screen. The widget id keeps the first 24 characters of the old one and adds the
        // screen id filled to eight digits, as 00000008 for 8.
        tab = *last;
        const Json& lx = need(*last, "x");
        const Json& lw = need(*last, "w");
        Json new_x;
        // Whole numbers stay whole: x 100 and w 90 give 200. If either is a fraction or a text,
        // the sum is a double.
        if (lx.is_number_integer() && lw.is_number_integer())
            new_x = lx.get<std::int64_t>() + lw.get<std::int64_t>() + TAB_GAP;
        else
            new_x = finite_of(lx, "tab x") + finite_of(lw, "tab w") + TAB_GAP;
        (*tab)["widget_id"] = py_slice(text_of(json_member(*last, "widget_id"), "widget_id"), 0, 24) +
                              py_zfill(std::to_string(id), 8);
        (*tab)["x"] = std::move(new_x);
        (*tab)["label"] = upper;
        (*tab)["target_screen_id"] = id;
        (*tab)["allowed_groups"] = access;
        (*tab)["auth_mode"] = access.empty() ? "Hidden" : "Disabled";
    }

    // Both appends come after the last read through screens and last, because growing a list can
    // move its elements and leave such pointers dangling. The record and the tab are separate
    // values by now.
    p["screens"].push_back(std::move(record));
    if (tab) p["masters"][0]["canvas"]["widgets"].push_back(std::move(*tab));
    // 6., 7.
    changes.push_back("added screen " + upper);
    return "Screen " + upper + " added (id " + std::to_string(id) + ") with a navigation tab.";
}

std::string Workspace::render_screen(const Json& screen_in) const {
    const std::string screen = text_of(screen_in, "screen");
    // Called for its check alone, the index is not used. It runs first, so a bad screen name is
    // reported even where no renderer is set.
    _screen(screen);
    if (!renderer) throw ToolError("Screen rendering is not available here.");
    return renderer(p, screen);
}

}  // namespace velquor::ai_builder
