// The settings screen: the recipe panel with its parameters, then the step delays and timeouts
// of the machine's first sequence, editable where the step keeps them in a settings tag.
#include <algorithm>

#include "core/py_format.h"
#include "core/py_number.h"
#include "builder/brief/builder.h"
#include "builder/brief/core_widgets.h"
#include "core/input_values.h"
#include "logic/model/sequence_step_tags.h"

namespace velquor::brief {

namespace {

// A fixed step time as the table shows it: "2.5 (fixed)", or an em dash for none.
std::string fixed_text(const Json& secs) {
    // Text, null and a zero time all show the dash, so the operator sees no limit rather than "0
    // (fixed)".
    if (!secs.is_number() || secs.get<double>() == 0.0) return "\u2014";
    // Going through double gives whole and fractional values one format: 5 and 5.0 both come out
    // as "5 (fixed)".
    return py_format_value(Json(secs.get<double>()), "g") + " (fixed)";
}

}  // namespace

// Lays out the screen from the top down with y as the running top edge: the recipe block first, if
// there is one, then the step table below it. It only appends widgets to ws and leaves the
// builder's state alone, so the recipe tags and sequences must already be in S when it runs.
void ProjectBuilder::settings_screen(Json& ws, std::int64_t y0) const {
    std::int64_t y = y0;
    if (!S.recipe_tags.empty()) {
        ws.push_back(W("RecipeWidget", 16, static_cast<double>(y), 360, 110, Json{{"label", "Recipe"}}));
        for (std::size_t k = 0; k < S.recipe_tags.size(); ++k) {
            const std::string& t = S.recipe_tags[k];
            // Parameters fill columns of six from the top. With k = 7, c is 1 and r is 1, so the
            // pair lands at x = 660, 52 pixels below the first row.
            const auto c = static_cast<std::int64_t>(k / 6), r = static_cast<std::int64_t>(k % 6);
            const double x = static_cast<double>(400 + 260 * c);
            const std::size_t dot = t.find('.');
            ws.push_back(W("StaticLabel", x, static_cast<double>(y + 52 * r), 250, 18,
                           Json{{"label", dot == std::string::npos ? t : t.substr(dot + 1)},
                                {"font_size", 8},
                                {"text_align_h", "Left"}}));
            ws.push_back(W("NumericDisplay", x, static_cast<double>(y + 52 * r + 18), 250, 32,
                           Json{{"label", ""},
                                {"tag_name", t},
                                {"write_enabled", true},
                                {"decimals", 2},
                                {"tag_min", -1000000000.0},
                                {"tag_max", 1000000000.0}}));
        }
        // The first column is the tallest, so its row count, at most six, sets the height. Two
        // parameters need 104 pixels but get 120, which clears the recipe panel of 110; six take
        // 312. Ten more separate the block from the table.
        const auto rows = static_cast<std::int64_t>(std::min<std::size_t>(S.recipe_tags.size(), 6));
        y += std::max<std::int64_t>(120, 52 * rows) + 10;
    }
    // A project without sequences ends here, which also keeps front() below from reading an empty
    // array.
    if (S.sequences.empty()) return;

    // Only the first sequence has a table here.
    const Json& sq = S.sequences.front();
    const std::string sname = text_key(sq, "name");
    const Json& steps = list_key(sq, "steps");
    ws.push_back(
        heading(16, static_cast<double>(y), static_cast<double>(S.SW - 32), sname + ": step delay / timeout (s)"));
    y += 30;
    for (std::int64_t c = 0; c < std::min<std::int64_t>(2, static_cast<std::int64_t>(steps.size())); ++c) {
        ws.push_back(W("StaticLabel", static_cast<double>(16 + 410 * c + 175), static_cast<double>(y), 110, 18,
                       Json{{"label", "Delay s"}, {"font_size", 8}, {"font_bold", true}, {"text_align_h", "Center"}}));
        ws.push_back(
            W("StaticLabel", static_cast<double>(16 + 410 * c + 290), static_cast<double>(y), 110, 18,
              Json{{"label", "Timeout s"}, {"font_size", 8}, {"font_bold", true}, {"text_align_h", "Center"}}));
    }
    y += 20;
    // Steps per column at 40 pixels each. The minimum of 1 keeps the division and remainder below
    // valid when no height is left. With 610 pixels left it is 15, so step index 17 goes to the
    // second column, third row, at x = 426.
    const std::int64_t per = std::max<std::int64_t>(1, py_floordiv(S.bottom - y, 40));
    // One value column of the table: its offset from the step's left edge, the step keys for the
    // settings tag and the fixed seconds, and the function that builds the tag name.
    struct Cell {
        std::int64_t dx;
        const char* tag_key;
        const char* secs_key;
        std::string (*tag_fn)(std::string_view, std::string_view);
    };
    // The offsets 175 and 290 repeat those of the column titles above; change them together or the
    // titles no longer stand over their values.
    const Cell cells[] = {{175, "time_tag", "time_secs", &logic::step_time_tag},
                          {290, "timeout_tag", "timeout_secs", &logic::step_timeout_tag}};
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Json& st = steps[k];
        const auto kk = static_cast<std::int64_t>(k);
        const std::int64_t x = 16 + 410 * (kk / per);
        const double row = static_cast<double>(y + 40 * (kk % per));
        ws.push_back(W("StaticLabel", static_cast<double>(x), row, 170, 34,
                       Json{{"label", input_values::text_form(json_member(st, "step_number")) + " " +
                                          input_values::text_form(json_member(st, "description"))},
                            {"font_size", 8},
                            {"text_align_h", "Left"}}));
        for (const Cell& cell : cells) {
            const double cx = static_cast<double>(x + cell.dx);
            // The step's key only decides whether the value is editable. The tag name itself is
            // built again from the sequence and step names, so delay and timeout of one step can
            // differ in kind.
            if (!json_text(st, cell.tag_key).empty()) {
                ws.push_back(W("NumericDisplay", cx, row, 110, 34,
                               Json{{"label", ""},
                                    {"tag_name", cell.tag_fn(sname, json_text(st, "name"))},
                                    {"write_enabled", true},
                                    {"decimals", 0},
                                    {"tag_min", 0},
                                    {"tag_max", 86400}}));
            } else {
                ws.push_back(W("StaticLabel", cx, row, 110, 34,
                               Json{{"font_size", 8},
                                    {"label", fixed_text(json_member(st, cell.secs_key))},
                                    {"text_align_h", "Center"},
                                    {"show_frame", true}}));
            }
        }
    }
}

}  // namespace velquor::brief
