#pragma once
// What the studio generates around a sequence's chosen steps: an operator settings screen of
// Grid Views over each step's limits and time presets, a recipe profile over the same tags, and a
// data log of each step's report value. Plain records in, plain records out; no GUI, no state.
//
// A step is identified by its display name (step_display_name). Its tags are the ones the
// sequence designer creates for it and the generated routine reads: the step's stored
// "time_tag" and "timeout_tag" when set, otherwise the names of sequence_tag_names_for.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velquor::logic {

// Space between neighbouring Grid Views, in zone cells, down a column and between columns.
inline constexpr double GAP_ZONES = 0.5;
inline constexpr std::string_view SCREEN_BACKGROUND_COLOR = "#1b2842";

// Display names of the chosen steps in placement order; nullopt chooses every step in stored
// order. A name without a step is skipped; of steps sharing a name only the first can be chosen.
using StepChoice = std::optional<std::vector<std::string>>;

// The sequence's "name" without surrounding white space ("" when absent or no text).
std::string settings_sequence_name(const Json& sequence);
// The chosen steps, in choice order (repeats included).
std::vector<const Json*> selected_steps(const Json& sequence, const StepChoice& names);

struct StepSettingsTags {
    std::string min, max, time, time_max, report_value;
};
// The step's settings and report-value tags for the sequence named `seq_name`.
StepSettingsTags step_settings_tags(std::string_view seq_name, const Json& step);

// ---- Settings screen ------------------------------------------------------------------------

// Sizes in zone cells and logical pixels (zoom 1.0); zone numbers are 0-based (A1 is 0, 0).
struct SettingsScreenLayout {
    std::array<int, 3> col_spans{2, 2, 1};
    int rows_span = 2;
    int zone_w = 35;
    int zone_h = 25;
    int bottom_end_zone_row = 16;  // the last zone row a Grid View may occupy
    int row_header_w = 40;
    int col_header_h = 26;
    int font_size = 6;
    int start_zone_col = 0;
    int start_zone_row = 0;
};

// {"widgets": one Grid View per chosen step, "connections": [], "background_color"}: ready to be
// stored as a new screen's canvas. Grid Views fill a column top-down, then the next column.
// Throws std::invalid_argument when the column spans add up to 0 and there is a step to place.
Json build_settings_screen(const Json& sequence, const SettingsScreenLayout& layout, const StepChoice& names = {});
// The Grid View of one step with its top-left corner on the (possibly fractional) zone.
Json build_step_widget(std::string_view seq_name, const Json& step, double zone_col, double zone_row,
                       const SettingsScreenLayout& layout);
// Two rows of three cells: a label, then the writable Min and Max (row 1) or Time and Time_Max.
Json step_grid_cells(const StepSettingsTags& tags);
// {"name", "data_type"} of the four settings tags of each chosen step, repeats included.
Json sequence_settings_tag_entries(const Json& sequence, const StepChoice& names = {});

// ---- Settings recipe ------------------------------------------------------------------------

// (tag, column description) of the settings tags of the chosen steps, in screen order.
std::vector<std::pair<std::string, std::string>> recipe_columns(const Json& sequence, const StepChoice& names = {});
// {"name", "data_type", "description"} of the recipe id tag and the save, load and edit triggers.
Json recipe_control_tag_entries(const Json& sequence);
// Makes sure `recipes` holds the profile "Recipe_<sequence>" with every chosen column, adding
// what is missing and never removing a column or a user's trigger. Returns the profile's index
// in `recipes`, or nullopt (and changes nothing) when the sequence name is blank.
std::optional<std::size_t> apply_settings_recipe(const Json& sequence, const StepChoice& names, Json& recipes);

// ---- Settings data log ----------------------------------------------------------------------

// (report-value tag, step display name) of each chosen step, repeats included.
std::vector<std::pair<std::string, std::string>> data_log_columns(const Json& sequence, const StepChoice& names = {});
// {"name", "data_type": "REAL"} of each column.
Json data_log_tag_entries(const Json& sequence, const StepChoice& names = {});
// {"name", "data_type": "BOOL"} of the log, report and get-data trigger tags.
Json data_log_control_tag_entries(const Json& sequence);
// Makes sure `configs` holds a data log named `log_name` (trimmed; "DataLog_<sequence>" when
// blank) with a column per chosen step, adding what is missing and never removing a column or a
// user's trigger. Returns its index in `configs`, or nullopt (and changes nothing) when the
// sequence name is blank.
std::optional<std::size_t> apply_settings_data_logging(const Json& sequence, const StepChoice& names,
                                                       std::string_view log_name, Json& configs);

}  // namespace velquor::logic
