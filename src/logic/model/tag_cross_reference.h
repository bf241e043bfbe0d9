#pragma once
// Where the project names a tag, and carrying a tag rename or replace into every such place.
//
// Plain functions over the project's own maps and lists (no GUI, no state): a search reads the
// lists and returns reference rows with jump targets; a rename changes the lists in place and
// returns how many values it changed per area. Every area has one walk that serves its rename
// and a count-only dry run of it, so what a preview counts and what a commit changes are the
// same code.
//
// Tag names held in a field of their own match by exact, case-sensitive equality. Inside free
// Structured Text a name matches as a whole token: the characters right before and after it
// must not be name characters (ASCII letters and digits, "_", "." and ":"), so Motor is neither
// found in Motor2, in Motor.Speed nor in Dev1:Motor, while those full names are. A ":" that
// begins ":=" ends a name, so Motor:=1 assigns Motor.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velquor {

// ---- Free-text tokens ----------------------------------------------------------------------------

// The token boundaries: no name character right before `pos`, and none right after `end`
// (a ":" that begins ":=" ends the name). Every rule that finds names in free ST uses them.
bool _token_starts_at(std::string_view text, std::size_t pos) noexcept;
bool _token_ends_at(std::string_view text, std::size_t end) noexcept;
// True when `name` occurs in `text` as a whole token; false for an empty text or name.
bool _token_in_text(std::string_view text, std::string_view name);
// The text with every whole-token occurrence of old_name, judged on the original text and taken
// left to right without overlap, replaced by new_name exactly as written.
std::string _replace_token(std::string_view text, std::string_view old_name, std::string_view new_name);
// True when some line of the text (split at "\n") assigns the name: the whole token followed by
// optional white space and ":=". An indexed or member assignment (Arr[3] :=, Tank.Level :=) does
// not assign the name itself.
bool _writes_tag(std::string_view text, std::string_view name);

// ---- Widget tag slots ----------------------------------------------------------------------------

// The top-level tag fields of a widget record, in the order they are visited.
extern const std::vector<const char*> _WIDGET_TAG_FIELDS;
// The fields of _WIDGET_TAG_FIELDS whose tag the widget always writes.
extern const std::vector<const char*> _WIDGET_WRITE_TAG_FIELDS;
// The widget types that write the tag of their `tag_name`.
extern const std::vector<const char*> _WRITE_CAPABLE_WIDGET_TYPES;

struct WidgetTagHit {
    std::string label;
    bool destructive = false;
    bool operator==(const WidgetTagHit&) const = default;
};

// One hit for each slot of the widget record whose value equals the tag exactly, in slot order:
// top-level fields, then curves, bars, alarms, teach programs (each program's own slots before
// its regions) and grid cells row by row. Non-map entries of the nested lists are skipped.
std::vector<WidgetTagHit> _widget_tag_hits(const Json& wd, std::string_view tag_name);
// Sets every slot equal to old_name to new_name; returns how many it changed. No key is created.
int _widget_tag_rename(Json& wd, std::string_view old_name, std::string_view new_name);
// The distinct tag names one widget record names, trimmed, in slot order (empty ones skipped).
std::vector<std::string> _widget_tag_names(const Json& wd);

// One widget's summary in a canvas scan.
struct WidgetReference {
    Json widget_id;  // as stored; null when absent
    std::string widget_type;
    std::string label;
    std::vector<std::string> hits;
    bool destructive = false;
    // {"widget_id", "widget_type", "label", "hits", "destructive"} in that order.
    Json to_json() const;
    bool operator==(const WidgetReference&) const = default;
};

// One WidgetReference per widget of the canvas's "widgets" list that names the tag, in order.
std::vector<WidgetReference> _scan_canvas_widgets(const Json& canvas, std::string_view tag_name);
// The widget rename over every widget of the canvas; the sum of their counts.
int _rename_canvas_widgets(Json& canvas, std::string_view old_name, std::string_view new_name);
// The distinct tag names the canvas's widgets name, in first-seen order over the whole canvas.
// Only the canvas's own "widgets" list is read; an absent canvas names nothing.
std::vector<std::string> referenced_tag_names_in_canvas(const Json& canvas);

// ---- Reference rows ------------------------------------------------------------------------------

// Where a jump to a reference goes: a kind ("screen_widget", "dialog_widget", "master_widget",
// "sequence", "routine", "ladder", "recipe", "data_logging", "data_transfer", "sql_cell_access",
// "report") and the raw ids of the item, as stored (null when absent).
struct ReferenceTarget {
    std::string kind;
    Json ids = Json::object();  // e.g. {"screen_id": ..., "widget_id": ...}, in that order
    const Json& id(const char* key) const { return json_member(ids, key); }
    // {"kind": ..., then the ids in order}.
    Json to_json() const;
    bool operator==(const ReferenceTarget&) const = default;
};

struct CrossReferenceRow {
    std::string category;
    std::string location;
    std::string detail;
    ReferenceTarget target;
    bool destructive = false;
    // {"category", "location", "detail", "target", "destructive"} in that order.
    Json to_json() const;
    bool operator==(const CrossReferenceRow&) const = default;
};
using CrossReferenceRows = std::vector<CrossReferenceRow>;
// The rows as the list of maps the reference windows and editors' hooks pass around.
Json rows_to_json(const CrossReferenceRows& rows);

// How many references a rename or replace changed (or would change), per category, in the
// order of the cascade; a category with nothing changed is absent.
class RenameCounts {
public:
    static constexpr std::array<const char*, 14> CATEGORIES = {
        "Screen",         "Dialog",          "Master Template",       "Sequence",
        "Logic Routine",  "Ladder Routine",  "Recipe",                "Data Logging",
        "Data Transfer",  "SQL Cell Access", "Report",                "Screen Navigation Tag",
        "IO Diagnosis Watch List", "Bit-of-Tag Dependents"};
    enum Category {
        Screen, Dialog, MasterTemplate, Sequence, LogicRoutine, LadderRoutine, Recipe, DataLogging,
        DataTransfer, SqlCellAccess, Report, ScreenNavigationTag, IoDiagnosisWatchList, BitOfTagDependents
    };

    void record(Category category, int count) { _counts[category] += count; }
    // The count of a category text; 0 when it is absent or no category.
    int operator[](std::string_view category) const;
    int total() const;
    bool empty() const { return total() == 0; }
    // (category, count) of every category with a count, in cascade order.
    std::vector<std::pair<std::string, int>> entries() const;
    // {category: count, ...} in cascade order.
    Json to_json() const;
    // Adds another result category by category (the impact of several renames).
    RenameCounts& operator+=(const RenameCounts& other);
    bool operator==(const RenameCounts&) const = default;

private:
    std::array<int, 14> _counts{};
};

// ---- The project -------------------------------------------------------------------------------

// The open project's live sections the search and rename walk. A null pointer is an absent
// section; a section of the wrong kind is skipped. `screen_nav_tag` is a plain value: a rename
// that changes it changes it here, and the caller copies it back into its own setting.
struct ProjectReferenceView {
    Json* screens = nullptr;
    Json* dialogs = nullptr;
    Json* masters = nullptr;
    Json* sequences = nullptr;
    Json* logic_routines = nullptr;
    Json* ladder_routines = nullptr;
    Json* recipes = nullptr;
    Json* data_logging_configs = nullptr;
    Json* data_transfers = nullptr;
    Json* sql_cell_access = nullptr;
    Json* reports = nullptr;
    Json* tags = nullptr;
    Json* io_diag_watch = nullptr;
    Json screen_nav_tag;  // text, or null when the project has none

    // The project keys of the sections, paired with their members.
    static const std::array<std::pair<const char*, Json* ProjectReferenceView::*>, 13> SECTIONS;
};

// A view over the sections of a project map keyed by the names of SECTIONS (plus
// "screen_nav_tag", copied); a key the map lacks stays absent. The map must outlive the view.
ProjectReferenceView project_reference_view(Json& project);

// A deep copy of everything a view reaches, and a view over that copy.
struct ProjectReferenceCopy {
    explicit ProjectReferenceCopy(const ProjectReferenceView& source);
    ProjectReferenceCopy(const ProjectReferenceCopy&) = delete;
    ProjectReferenceCopy& operator=(const ProjectReferenceCopy&) = delete;
    ProjectReferenceView view;

private:
    std::array<Json, 13> _sections;
};

// ---- Area searches and renames -------------------------------------------------------------------
// A search takes the section's list (null or no list: nothing), a rename changes the records in
// place and returns how many values it changed. An empty tag name finds and renames nothing.

CrossReferenceRows find_screen_references(const Json& screens, std::string_view tag_name);
int rename_screen_references(Json& screens, std::string_view old_name, std::string_view new_name);
CrossReferenceRows find_dialog_references(const Json& dialogs, std::string_view tag_name);
int rename_dialog_references(Json& dialogs, std::string_view old_name, std::string_view new_name);
CrossReferenceRows find_master_references(const Json& masters, std::string_view tag_name);
int rename_master_references(Json& masters, std::string_view old_name, std::string_view new_name);
CrossReferenceRows find_sequence_references(const Json& sequences, std::string_view tag_name);
int rename_sequence_references(Json& sequences, std::string_view old_name, std::string_view new_name);
// The tag1 and tag2 of every term of a condition list.
int _rename_term_list(Json& terms, std::string_view old_name, std::string_view new_name);
CrossReferenceRows find_routine_references(const Json& routines, std::string_view tag_name);
// Only the tag names bound in var_bindings change; the source names variables, not tags.
int rename_routine_references(Json& routines, std::string_view old_name, std::string_view new_name);
// The hit labels ("contact", "compare") of a rung condition tree, depth first.
std::vector<std::string> _condition_hits(const Json& node, std::string_view tag_name);
int _rename_condition(Json& node, std::string_view old_name, std::string_view new_name);
CrossReferenceRows find_ladder_references(const Json& ladder_routines, std::string_view tag_name);
int rename_ladder_references(Json& ladder_routines, std::string_view old_name, std::string_view new_name);
CrossReferenceRows find_recipe_references(const Json& recipes, std::string_view tag_name);
int rename_recipe_references(Json& recipes, std::string_view old_name, std::string_view new_name);
CrossReferenceRows find_data_logging_references(const Json& configs, std::string_view tag_name);
int rename_data_logging_references(Json& configs, std::string_view old_name, std::string_view new_name);
// `tags` (the tag list) tells a transfer end that names a whole UDT instance from a tag.
CrossReferenceRows find_data_transfer_references(const Json& transfers, std::string_view tag_name,
                                                 const Json& tags);
int rename_data_transfer_references(Json& transfers, std::string_view old_name, std::string_view new_name);
CrossReferenceRows find_sql_cell_access_references(const Json& entries, std::string_view tag_name);
int rename_sql_cell_access_references(Json& entries, std::string_view old_name, std::string_view new_name);
CrossReferenceRows find_report_references(const Json& reports, std::string_view tag_name);
int rename_report_references(Json& reports, std::string_view old_name, std::string_view new_name);

// Moves the entry of old_name to new_name (overwriting new_name's value in its place, or
// appending it); false when old_name is no key. References into `d` do not survive it.
bool _rename_dict_key(Json& d, std::string_view old_name, std::string_view new_name);
// Removes repeated entries of a list in place, keeping first-seen order; anything else is left.
void _dedupe_in_place(Json& list);

int rename_screen_nav_tag(ProjectReferenceView& project, std::string_view old_name, std::string_view new_name);
int rename_io_diag_watch(ProjectReferenceView& project, std::string_view old_name, std::string_view new_name);
int rename_bit_of_tag_dependents(Json& tags, std::string_view old_name, std::string_view new_name);

// ---- Project-wide --------------------------------------------------------------------------------

// Every reference to the tag, area after area: screens, dialogs, masters, sequences, routines,
// ladders, recipes, data logs, transfers, SQL cell access, reports.
CrossReferenceRows find_all_references(const ProjectReferenceView& project, std::string_view tag_name);
// Carries a rename into every area, the screen navigation tag, the IO Diagnosis watch list and
// the bit-of-tag dependents. The tag records' own names are the caller's. Nothing happens for an
// empty old or new name.
RenameCounts rename_all_references(ProjectReferenceView& project, std::string_view old_name,
                                   std::string_view new_name);
// The rename on a deep copy: the counts a commit would give; the project is untouched.
RenameCounts preview_rename_impact(const ProjectReferenceView& project, std::string_view old_name,
                                   std::string_view new_name);
// The same counts as preview_rename_impact, taken by the rename's own walk without changing or
// copying anything (for many names at once, as a device rename has).
RenameCounts count_rename_impact(const ProjectReferenceView& project, std::string_view old_name,
                                 std::string_view new_name);
// Points every reference to old_name at new_name. The tag list and the bit-of-tag pointers stay;
// in maps keyed by tag name an entry new_name already has wins; the name lists are de-duplicated
// afterwards. Empty or equal names change nothing.
RenameCounts replace_all_references(ProjectReferenceView& project, std::string_view old_name,
                                    std::string_view new_name);
RenameCounts preview_replace_impact(const ProjectReferenceView& project, std::string_view old_name,
                                    std::string_view new_name);

// ---- Device renames ------------------------------------------------------------------------------

struct DeviceTagRenames {
    std::vector<std::pair<std::string, std::string>> mapping;  // old tag name -> new, tag-list order
    std::vector<std::string> needs_review;                     // tag-list order
    bool operator==(const DeviceTagRenames&) const = default;
};

// The new names of the tags whose device_id equals the device's, for its rename from old_name to
// new_name: "old:rest" becomes "new:rest", else "P(old).rest" becomes "P(new).rest" with P the
// device tag prefix (sanitize_device_prefix). A tag of the device that fits neither form, or whose new name another tag
// already has (a rename must never merge two tags), goes to needs_review. Changes nothing.
DeviceTagRenames rename_device_tags(const Json& tags, const Json& device_id, std::string_view old_name,
                                    std::string_view new_name);

}  // namespace velquor
