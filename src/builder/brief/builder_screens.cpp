// The screens of a built project: the alarm banner rows and the header master with one tab per
// screen item, then the screen loop that picks each item's kind and closes it with its record,
// with the alarm, operation and placeholder kinds. The manual and settings kinds have files of
// their own.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/outside_file.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "builder/brief/builder.h"
#include "builder/brief/core_widgets.h"
#include "core/input_values.h"

namespace velquor::brief {

namespace fs = std::filesystem;

namespace {

// A step's timeout in seconds is set when it is a number other than zero (null and "" are none).
bool has_timeout(const Json& step) {
    // A missing key gives a null pointer, which is tested before it is used. A number held as
    // text, such as "30", is no timeout here, while a negative number is one.
    const Json* t = find_key(step, "timeout_secs");
    return t && t->is_number() && t->get<double>() != 0.0;
}

}  // namespace

// ---- Access and building blocks ------------------------------------------------------------------

Json listed_screen_items(const Json& brief) {
    // Entries that are not maps or have a blank name are dropped here, before anything is
    // numbered. Tabs and screens are both numbered by position in the resulting list, so filtering
    // in only one of those loops would make tabs open the wrong screens.
    Json items = Json::array();
    for (const Json& item : list_key(map_key(brief, "screens"), "items"))
        if (item.is_object() && !py_strip(text_key(item, "name")).empty()) items.push_back(item);
    // The result is never empty: with no usable item, the three default screens stand in, holding
    // a name and nothing else.
    if (items.empty())
        for (const char* n : {"AUTO", "MAN", "ALARMS"}) items.push_back(Json{{"name", n}});
    return items;
}

// Turns the brief's access wording into a list of group names. The text is matched without letter
// case and by its beginning, so words after the group name do no harm. Missing text, a blank,
// anything starting with "all" and an empty group list all give an empty array.
Json screen_access(const Json& text, const std::vector<std::string>& groups) {
    Json out = Json::array();
    if (!text.is_string() || groups.empty()) return out;
    const std::string t = py_lower(py_strip(text.get_ref<const std::string&>()));
    if (t.empty() || t.starts_with("all")) return out;
    // The order of `groups` matters twice: the first group whose name begins the text wins, and
    // the groups listed before it are let in with it.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!t.starts_with(py_lower(groups[i]))) continue;
        if (t.find("only") != std::string::npos) {
            out.push_back(groups[i]);
        } else {
            // With groups A, B, C the text "B" matches at i = 1 and gives [A, B], while "b only"
            // gives [B].
            for (std::size_t j = 0; j <= i; ++j) out.push_back(groups[j]);
        }
        return out;
    }
    return out;
}

// Both the tab button in header_master and the screen record in screen_loop get their groups
// through this call, so a tab and the screen it opens carry the same list.
Json ProjectBuilder::access(const Json& text) const { return screen_access(text, S.groups); }

// The height of 28 fits the 36 pixels that screen_loop leaves between S.top and the first content
// row, with 8 to spare.
Json ProjectBuilder::heading(double x, double y, double w, const std::string& text) const {
    return W(
        "StaticLabel", x, y, w, 28,
        Json{{"label", text}, {"font_size", 11}, {"font_bold", true}, {"text_color", NAVY}, {"text_align_h", "Left"}});
}

// Three buttons 140 wide at a step of 150, so the group takes 440 pixels from x. operation_screen
// counts on that width: from x = 16 the group ends at 456, before START at 480.
Json ProjectBuilder::mode_buttons(double x, double y) const {
    return Json::array({W("PushButton", x, y, 140, 50,
                          Json{{"label", "AUTO"},
                               {"tag_name", "HMI_CMD.Auto_Mode"},
                               {"button_mode", "momentary"},
                               {"color_off", GREEN},
                               {"color_on", GREEN},
                               {"color_tag", "STATUS.Auto_Mode"},
                               {"font_bold", true}}),
                        W("PushButton", x + 150, y, 140, 50,
                          Json{{"label", "MANUAL"},
                               {"tag_name", "HMI_CMD.Man_Mode"},
                               {"button_mode", "momentary"},
                               {"color_off", AMBER},
                               {"color_on", AMBER},
                               {"color_tag", "STATUS.Man_Mode"},
                               {"font_bold", true}}),
                        W("PushButton", x + 300, y, 140, 50,
                          Json{{"label", "RESET"},
                               {"tag_name", "HMI_CMD.Reset"},
                               {"button_mode", "momentary"},
                               {"color_off", "#475569"},
                               {"font_bold", true}})});
}

// ---- Header master --------------------------------------------------------------------------------

void ProjectBuilder::header_master() {
    // The security stage lists the screen items; a build without it takes them from the brief.
    if (S.scr_items.empty()) S.scr_items = listed_screen_items(S.brief);

    // These two heights fix the area left to every screen. Tabs on top: they start at 68, S.top is
    // 64 + 4 + 48 + 8 = 124 and S.bottom is S.SH - 8. Tabs at the bottom: they start at S.SH - 48,
    // S.top is 76 and S.bottom is S.SH - 60. The screen methods read S.top and S.bottom, so
    // header_master has to run before screen_loop. The header and tab widgets below repeat 64 and
    // 48 as plain numbers and must change along with them.
    const std::int64_t head_h = 64, tab_h = 48;
    const Json& screens_map = map_key(S.brief, "screens");
    // The word may stand anywhere in the text, in any letter case; other wording puts the tabs
    // under the header.
    const bool nav_bottom = py_lower(text_key(screens_map, "navigation")).find("bottom") != std::string::npos;
    const std::int64_t ty = nav_bottom ? S.SH - tab_h : head_h + 4;
    S.top = head_h + 4 + (nav_bottom ? 0 : tab_h) + 8;
    S.bottom = S.SH - (nav_bottom ? tab_h + 4 : 0) - 8;

    // Alarm banner rows: the alarm bits, then every step that can time out.
    S.alarm_entries = Json::array();
    // The popup banner in the header and the fixed list of alarm_screen both take this array, so a
    // row added here shows up in both.
    for (const AlarmDef& a : S.alarm_defs)
        S.alarm_entries.push_back(Json{{"tag", "ALARMS." + a.member},
                                       {"condition", "1"},
                                       {"message", a.message},
                                       {"priority", a.priority},
                                       {"group", ""}});
    // All rows of one sequence watch the same tag and are told apart by their condition, the step
    // number as text. Step 20 "Heat" of sequence Fill gives tag "Fill.Alarm_ID", condition "20"
    // and the message "Fill: step 20 Heat timed out".
    for (const Json& seq : S.sequences) {
        const std::string sname = text_key(seq, "name");
        for (const Json& st : list_key(seq, "steps")) {
            if (!has_timeout(st)) continue;
            const std::string num = input_values::text_form(json_member(st, "step_number"));
            S.alarm_entries.push_back(
                Json{{"tag", sname + ".Alarm_ID"},
                     {"condition", num},
                     {"message", sname + ": step " + num + " " +
                                     input_values::text_form(json_member(st, "description")) + " timed out"},
                     {"priority", "Med"},
                     {"group", sname}});
        }
    }

    // The logo: the first attachment named like one, read only from inside the brief folder.
    Json logo_kw = Json::object();
    // The first entry that has both "logo" in its name and a saved path settles the matter: each
    // way on from there leaves the loop, so a later logo is not tried when this one is refused or
    // missing. Entries after it are not checked for being maps either.
    for (const Json& f : list_key(map_key(S.brief, "attachments"), "files")) {
        if (!f.is_object()) throw BriefTypeError("an attachment entry must be a map");
        const std::string fname = text_key(f, "name");
        const std::string saved = text_key(f, "saved_path");
        if (py_lower(fname).find("logo") == std::string::npos || saved.empty()) continue;
        // Without a brief folder there is nothing to resolve the path against, so the header goes
        // without a picture and no to-do is written.
        if (S.brief_dir.empty()) break;
        // Shared by the two refusals below, a path that attachment_path does not accept and a file
        // that read_outside_file turns down, so both leave the same to-do.
        const auto refused = [&] {
            todo("Logo " + fname + ": '" + saved + "' is not a file inside the brief folder of at most " +
                 size_text(LOGO_MAX_BYTES) + " -- the header shows no picture; set the logo in the Dev Tool.");
        };
        const auto path = attachment_path(S.brief_dir, saved);
        if (!path) {
            refused();
            break;
        }
        // The overload with an error code does not throw: a failed lookup returns false and counts
        // as a missing file.
        std::error_code ec;
        if (!fs::exists(*path, ec)) break;  // a missing file gives no picture
        try {
            logo_kw =
                Json{{"image_data", base64_text(read_outside_file(*path, LOGO_MAX_BYTES))}, {"image_name", fname}};
        } catch (const OutsideFileError& e) {
            // A file that is there but cannot be read ends the build step with the original
            // exception; the other kinds only cost the picture and leave a to-do.
            if (e.kind() == OutsideFileError::Kind::Unreadable) throw;
            refused();
        }
        break;
    }

    // Title and subtitle.
    const std::string project_name = text_key(S.P, "project_name");
    const std::string customer = text_key(S.P, "customer");
    std::string title;
    // The first text that is not blank wins, in this order, and is stored stripped.
    for (const std::string& t : {text_key(S.P, "machine_name"), project_name, S.name}) {
        title = std::string(py_strip(t));
        if (!title.empty()) break;
    }
    std::string subtitle = project_name;
    // The parentheses matter: without them the customer would belong to the second branch only and
    // vanish when there is no project name. With both set the subtitle reads "project · customer",
    // with one it is that one alone.
    if (!customer.empty()) subtitle += (subtitle.empty() ? "" : " \u00b7 ") + customer;

    const double SW = static_cast<double>(S.SW);
    // Floor division keeps the middle on a whole pixel: a width of 1025 gives 512.
    const double half = static_cast<double>(py_floordiv(S.SW, 2));
    Json& m = S.master;
    // Starting from a fresh array means a second call replaces the header instead of adding to it.
    m = Json::array();
    m.push_back(W("ShapeWidget", 0, 0, SW, 64,
                  Json{{"fill_color", "#ffffff"}, {"border_color", "#ffffff"}, {"border_width", 0}}));
    m.push_back(W("ShapeWidget", 0, 64, SW, 4,
                  Json{{"fill_color", S.accent}, {"border_color", S.accent}, {"border_width", 0}}));
    Json logo_props{{"label", "Logo"}, {"scale_mode", "Fit"}};
    // With no picture this adds nothing, and the image widget is still placed, with its label
    // only.
    for (const auto& [k, v] : logo_kw.items()) logo_props[k] = v;
    m.push_back(W("ImageWidget", 12, 6, 110, 52, logo_props));
    // Starting at 132 with a width of half - 140, title and subtitle end 8 pixels before the mode
    // label at half.
    m.push_back(W(
        "StaticLabel", 132, 4, half - 140, 30,
        Json{
            {"label", title}, {"font_size", 16}, {"font_bold", true}, {"text_color", NAVY}, {"text_align_h", "Left"}}));
    m.push_back(W("StaticLabel", 132, 34, half - 140, 26,
                  Json{{"label", subtitle}, {"font_size", 10}, {"text_color", "#475569"}, {"text_align_h", "Left"}}));
    // Text and colour both follow STATUS.Mode_No through two separate maps, so a new mode number
    // needs an entry in each.
    m.push_back(W("StaticLabel", half, 12, 120, 40,
                  Json{{"label", ""},
                       {"message_enabled", true},
                       {"message_tag", "STATUS.Mode_No"},
                       {"message_map", Json::array({Json{{"value", "1"}, {"message", "MANUAL"}},
                                                    Json{{"value", "2"}, {"message", "AUTO"}}})},
                       {"show_frame", true},
                       {"color_tag", "STATUS.Mode_No"},
                       {"color_map",
                        Json::array({Json{{"value", "1"}, {"color", AMBER}}, Json{{"value", "2"}, {"color", GREEN}}})},
                       {"font_size", 13},
                       {"font_bold", true},
                       {"text_color", "#ffffff"},
                       {"text_align_h", "Center"}}));
    // Date and user sit between the mode label and the alarm button, narrower on a narrow panel.
    const double info_x = std::max(SW - 360, half + 128), info_w = SW - 150 - info_x;
    m.push_back(W("StaticLabel", info_x, 6, info_w, 26,
                  Json{{"label", ""},
                       {"tag_name", "_Date_Time_Str"},
                       {"font_size", 10},
                       {"text_color", NAVY},
                       {"text_align_h", "Right"}}));
    m.push_back(W("StaticLabel", info_x, 34, info_w, 26,
                  Json{{"label", ""},
                       {"tag_name", "System.CurrentUser"},
                       {"font_size", 10},
                       {"text_color", BLUE},
                       {"text_align_h", "Right"}}));
    // The alarm rows are copied into the widget here, so S.alarm_entries has to be complete by
    // this point.
    m.push_back(W("AlarmBannerWidget", SW - 140, 8, 128, 50,
                  Json{{"label", "Alarms"}, {"display_mode", "Popup"}, {"alarms", S.alarm_entries}}));

    // Tab bar: tab i opens screen i.
    m.push_back(W("ShapeWidget", 0, static_cast<double>(ty), SW, 48,
                  Json{{"fill_color", "#e8eef4"}, {"border_color", BORDER}, {"border_width", 1}}));
    // An empty list was refilled at the top of this method; the lower bound of 1 still guards the
    // division on the next line.
    const std::int64_t n = std::max<std::int64_t>(1, static_cast<std::int64_t>(S.scr_items.size()));
    // The 24 is a margin of 12 on either side. At a width of 1280, eight tabs get 1256 / 8 = 157
    // each, while seven would get 179 and are held to 160. Each button is drawn 10 narrower than
    // its share, which makes the gap.
    const std::int64_t bw = std::min<std::int64_t>(160, py_floordiv(S.SW - 24, n));
    std::int64_t i = 0;
    for (const Json& s : S.scr_items) {
        // Raised before use, so the target numbers start at 1 and equal the screen_id that
        // screen_loop counts over the same list.
        ++i;
        const Json g = access(json_member(s, "access"));
        m.push_back(W("PushButton", static_cast<double>(12 + (i - 1) * bw), static_cast<double>(ty + 6),
                      static_cast<double>(bw - 10), 36,
                      Json{{"label", py_upper(py_strip(text_key(s, "name")))},
                           {"button_mode", "screen"},
                           {"target_screen_id", i},
                           {"color_off", NAVY},
                           {"color_on", S.accent},
                           {"font_bold", true},
                           {"font_size", 10},
                           {"style_3d", false},
                           {"allowed_groups", g},
                           {"auth_mode", g.empty() ? "Hidden" : "Disabled"}}));
    }
}

// ---- The screen loop ------------------------------------------------------------------------------

void ProjectBuilder::screen_loop() {
    // Relies on header_master having set S.scr_items, S.top, S.bottom and S.alarm_entries.
    S.screens = Json::array();
    std::int64_t i = 0;
    for (const Json& s : S.scr_items) {
        ++i;
        // The name keeps its letter case for the to-do texts; the upper-case form is what the
        // kinds are matched on and what the record stores.
        const std::string nm(py_strip(text_key(s, "name")));
        const std::string up = py_upper(nm);
        const std::string purpose = text_key(s, "purpose");
        Json ws = Json::array();
        // The heading must stay the first widget, since alarm_screen shortens it through
        // ws.front().
        ws.push_back(heading(16, static_cast<double>(S.top), static_cast<double>(S.SW - 32),
                             purpose.empty() ? up : up + "  \u2014  " + purpose));
        const std::int64_t y0 = S.top + 36;
        // The order of the tests decides. A purpose that mentions "manual" wins over the name,
        // even for a screen called ALARMS. A SETTINGS screen with neither sequences nor recipe
        // tags falls through to the placeholder, unless it is the first item: the first screen
        // gets the operator controls when no earlier test takes it.
        if (up == "MAN" || up == "MANUAL" || py_lower(purpose).find("manual") != std::string::npos)
            manual_screen(ws, nm, y0);
        else if (up.starts_with("ALARM"))
            alarm_screen(ws, y0);
        else if (up.starts_with("SETTING") && (!S.sequences.empty() || !S.recipe_tags.empty()))
            settings_screen(ws, y0);
        else if (up == "AUTO" || up == "MAIN" || up == "HOME" || up == "OVERVIEW" || i == 1)
            operation_screen(ws, s, nm, y0);
        else
            placeholder_screen(ws, s, nm, y0);
        // Built with room for every key: a regrowth would copy the canvas with all its widgets.
        S.screens.push_back(object_of("screen_id", i, "name", up, "canvas", canvas(std::move(ws), S.grid, BG),
                                      "allowed_groups", access(json_member(s, "access")), "master_id", 1));
    }
}

// The new width puts the heading's right edge at S.SW - 212, 16 pixels before the button.
void ProjectBuilder::alarm_screen(Json& ws, std::int64_t y0) const {
    // The heading ends before RESET.
    ws.front()["w"] = static_cast<double>(S.SW - 228);
    // From S.top - 4 with a height of 40 the button ends at S.top + 36, which is y0, exactly where
    // the alarm list begins.
    ws.push_back(W("PushButton", static_cast<double>(S.SW - 196), static_cast<double>(S.top - 4), 180, 40,
                   Json{{"label", "RESET"},
                        {"tag_name", "HMI_CMD.Reset"},
                        {"button_mode", "momentary"},
                        {"color_off", "#475569"},
                        {"font_bold", true}}));
    ws.push_back(W("AlarmBannerWidget", 16, static_cast<double>(y0), static_cast<double>(S.SW - 32),
                   static_cast<double>(S.bottom - y0),
                   Json{{"label", "Alarm list"}, {"display_mode", "Fixed"}, {"alarms", S.alarm_entries}}));
}

void ProjectBuilder::operation_screen(Json& ws, const Json& item, const std::string& nm, std::int64_t y0) {
    // AUTO, MANUAL, RESET, START, STOP and the alarm lamp on one row where the panel is wide
    // enough, else START, STOP and the lamp on a row above the mode buttons.
    const double row = static_cast<double>(S.bottom - 60);
    // The single row ends with the lamp at 480 + 370 + 200 = 1050, and 16 of margin make 1066.
    // Moving or widening a control in the row changes this limit.
    const bool one_row = S.SW >= 1066;
    const double run_x = one_row ? 480 : 16, run_y = one_row ? row : row - 60;
    // The loop keeps the returned temporary array alive, so its buttons can be moved out rather
    // than copied.
    for (Json& b : mode_buttons(16, row)) ws.push_back(std::move(b));
    ws.push_back(W("PushButton", run_x, run_y, 170, 50,
                   Json{{"label", "START"},
                        {"tag_name", "HMI_CMD.Start"},
                        {"button_mode", "momentary"},
                        {"color_off", GREEN},
                        {"style_3d", true},
                        {"font_bold", true}}));
    ws.push_back(W("PushButton", run_x + 180, run_y, 170, 50,
                   Json{{"label", "STOP"},
                        {"tag_name", "HMI_CMD.Stop"},
                        {"button_mode", "momentary"},
                        {"color_off", RED},
                        {"style_3d", true},
                        {"font_bold", true}}));
    ws.push_back(W("Indicator", run_x + 370, run_y + 8, 200, 34,
                   Json{{"label", "Alarm"}, {"tag_name", "STATUS.Any_Alarm"}, {"color_on", RED}}));
    // One row per sequence above the controls, closer together when many must fit.
    const double room = run_y - 8 - static_cast<double>(y0);
    // The empty case avoids a division by zero. With 400 pixels of room, five sequences would get
    // 80 each and are held to 60, while ten get 40.
    const double pitch = S.sequences.empty() ? 60.0 : std::min(60.0, std::floor(room / static_cast<double>(S.sequences.size())));
    // Leaves 6 pixels between rows: a pitch of 60 gives 46 because of the cap, a pitch of 40 gives
    // 34. The lower bound keeps the height positive when the rows are packed very tightly.
    const double rh = std::max(1.0, std::min(46.0, pitch - 6.0));
    std::int64_t k = 0;
    for (const Json& sq : S.sequences) {
        const double y = static_cast<double>(y0) + static_cast<double>(k) * pitch;
        const std::string sname = text_key(sq, "name");
        ws.push_back(W("StaticLabel", 16, y, 90, rh,
                       Json{{"label", ""},
                            {"tag_name", sname + ".Step"},
                            {"show_frame", true},
                            {"font_size", 16},
                            {"font_bold", true},
                            {"text_color", "#ffffff"},
                            {"color_default", NAVY},
                            {"text_align_h", "Center"}}));
        // The step box ends at 106, so the description starts 6 pixels after it and runs to 16
        // before the right edge.
        ws.push_back(W("StaticLabel", 112, y, static_cast<double>(S.SW - 128), rh,
                       Json{{"label", ""},
                            {"tag_name", sname + ".Desc"},
                            {"show_frame", true},
                            {"font_size", 13},
                            {"font_bold", true},
                            {"text_align_h", "Left"}}));
        ++k;
    }
    // The to-do is written for every operation screen, because the process view itself is not
    // generated; the brief's content is quoted when there is some.
    const std::string content = text_key(item, "content");
    todo("Screen " + nm + ": standard operator controls placed -- design the process view" +
         (content.empty() ? "" : " (brief: " + content + ")") + ".");
}

// Takes the items no other kind accepts. The note on the screen is fixed text bound to no tag: it
// shows the purpose, or the name when there is none, with the content on a second line.
void ProjectBuilder::placeholder_screen(Json& ws, const Json& item, const std::string& nm, std::int64_t y0) {
    const std::string purpose = text_key(item, "purpose");
    const std::string content = text_key(item, "content");
    std::string note = "To design: " + (purpose.empty() ? nm : purpose);
    if (!content.empty()) note += "\nContent: " + content;
    ws.push_back(W("StaticLabel", 16, static_cast<double>(y0), static_cast<double>(S.SW - 32), 120,
                   Json{{"show_frame", true},
                        {"color_default", "#fff7ed"},
                        {"label", note},
                        {"font_size", 10},
                        {"text_align_h", "Left"}}));
    todo("Screen " + nm + ": placeholder only -- design it" +
         (purpose.empty() ? "" : " (brief: " + purpose + "; " + content + ")") + ".");
}

}  // namespace velquor::brief
