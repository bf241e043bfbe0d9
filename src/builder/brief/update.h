#pragma once
// The brief revision update: a project made from a machine brief takes the brief's newest
// revision. Planning rebuilds the last applied revision (base) and the new one (mine), aligns
// their ids to the project as the user has it (theirs), merges the three and collects what
// changed; applying writes the result after a backup. Building reads the widget defaults from the
// table the studio fills at start-up.
#include <array>
#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/py_regex.h"

namespace velquor::brief {

// An update that cannot be planned or applied; what() is a sentence for the user.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One brief revision that the update brings in: its number, note and change lines.
struct BriefRevisionChange {
    std::int64_t revision = 0;
    std::string revision_note;
    std::vector<std::string> changes_text;
};

struct UpdatePlan {
    std::string project_path;
    std::string brief_dir;
    std::int64_t old_revision = 0;
    std::int64_t new_revision = 0;
    std::optional<Json> merged;
    std::optional<Json> new_build;
    std::optional<Json> applied;
    std::vector<BriefRevisionChange> brief_changes;
    std::vector<std::string> project_changes;
    std::vector<std::string> conflicts;
    std::vector<std::string> new_todo;
    std::vector<std::string> compile_errors;
    std::vector<std::string> warnings;

    UpdatePlan(std::string project_path_, std::string brief_dir_, std::int64_t old_revision_,
               std::int64_t new_revision_)
        : project_path(std::move(project_path_)),
          brief_dir(std::move(brief_dir_)),
          old_revision(old_revision_),
          new_revision(new_revision_) {}
    // Nothing newer than what was last applied (an older brief counts too).
    bool up_to_date() const { return new_revision <= old_revision; }
};

// Collections whose items are matched by name across project versions and told apart by an id.
struct IdCollection {
    std::string_view collection, id_key, name_key;
};
inline constexpr std::array<IdCollection, 11> ID_COLLECTIONS{{
    {"logic_routines", "routine_id", "name"},
    {"ladder_routines", "ladder_id", "name"},
    {"sequences", "sequence_id", "name"},
    {"screens", "screen_id", "name"},
    {"masters", "master_id", "name"},
    {"dialogs", "dialog_id", "name"},
    {"recipes", "recipe_id", "name"},
    {"logic_udt_defs", "udt_id", "name"},
    {"data_logging_configs", "data_log_id", "name"},
    {"reports", "report_id", "name"},
    {"data_transfers", "transfer_id", "name"},
}};

// The kinds of item the change summary counts, with the word for one item.
struct SummaryKind {
    std::string_view collection, label;
};
inline constexpr std::array<SummaryKind, 7> SUMMARY{{
    {"tags", "tag"},
    {"logic_routines", "routine"},
    {"sequences", "sequence"},
    {"screens", "screen"},
    {"device_io_modules", "device"},
    {"recipes", "recipe"},
    {"ladder_routines", "ladder"},
}};

// Keys at any depth that hold the id of an item of another collection.
struct RefKey {
    std::string_view key, collection;
};
inline constexpr std::array<RefKey, 3> REFS{{
    {"linked_routine_id", "logic_routines"},
    {"target_screen_id", "screens"},
    {"target_dialog_id", "dialogs"},
}};

// One CALL statement alone on its line; multi-line mode, so lines end at LF only.
const PyRegex& _CALL_RE();

// An id: a JSON integer (no bool, no 5.0, no text of digits).
std::optional<std::int64_t> id_value(const Json& v);

// Old id to new id per collection, for one build.
using IdMaps = std::vector<std::pair<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>>>;

// Gives every item of each build the id of its namesake in theirs (fresh ids above theirs'
// highest for names theirs lacks, one per name across all builds) and makes the builds'
// references follow. theirs is only read.
void _align_ids(const Json& theirs, const std::vector<Json*>& builds);
// Rewrites the REFS keys under `node` through `maps` (the build's old ids).
void _remap_refs(Json& node, const IdMaps& maps);

// The first routine of the project flagged is_main, or nullptr.
const Json* _main(const Json& p);
Json* _main(Json& p);
// Merges Main's CALL list name by name into the merged project's Main and returns the change
// lines ("Main: CALL X added" / "... removed"). A project Main with anything but comments, blank
// lines and one-line calls keeps its text; the Main text conflict then stays (or is added when
// the brief's calls would change it) so that the user merges by hand.
std::vector<std::string> _merge_main_calls(const Json& base, const Json& theirs, const Json& mine, Json& merged,
                                           std::vector<std::string>& conflicts);

// A step the new revision renamed: the same number at the same place in its sequence, the old
// name gone from the new build and the new one absent from the old.
struct StepRename {
    Json sequence_id;
    Json step_number;
    std::string from, to;
    std::string sequence;  // the sequence's name in the new build
};
std::vector<StepRename> _renamed_steps(const Json& base, const Json& mine);
// Gives such steps of a project (base, or a copy of theirs) their new names, and their tags too,
// so the merge takes the brief's rename together with the project's edits of the step.
void _apply_step_renames(Json& p, const std::vector<StepRename>& renames);
// A step of the project's own that shares its number with one of the new build's in a merged
// sequence moves to the next free number; each move is a conflict.
void _one_step_per_number(Json& merged, const Json& mine, std::vector<std::string>& conflicts);
// A merged sequence (auto_sync) whose steps carry the project's edits gets its routine generated
// from them again, the conflicts of that routine settled; the change lines.
std::vector<std::string> _regenerate_sequence_routines(Json& merged, const Json& mine,
                                                       std::vector<std::string>& conflicts);
// Routines whose code conflicted are taken whole from theirs (source, bindings and generator
// settings belong together); each keeps one conflict, its source conflict.
void _routines_whole(Json& merged, const Json& theirs, std::vector<std::string>& conflicts);
// Rebuilds the alarm routine and the alarm banners' lists from the merged ALARMS.* tags, starting
// from the project's own alarm numbering, and drops the conflicts that this settles. A refused
// rebuild adds one warning to the plan and changes nothing.
void _regenerate_alarm_lists(Json& merged, const Json& theirs, std::vector<std::string>& conflicts,
                             UpdatePlan& plan);

// Items of one collection by name (device_id when the name reads as absent), first position, last
// item. Pointers into `p`.
std::vector<std::pair<Json, const Json*>> _names(const Json& p, std::string_view coll);
// What the new brief revision changes against the last one, in short lines.
std::vector<std::string> _summary(const Json& base, const Json& mine);

// One conflict path in words: "routine Alarms", "tag ALARMS.X (initial_value)", "version".
std::string _readable_conflict(const std::string& path, const Json& merged, const Json* fallback = nullptr);
// What the new revision changes in one routine's text: "adds: ...; removes: ...", or "".
std::string _routine_delta(const Json& base, const Json& mine, const std::string& name);

// Where the merge took the brief's build for an item that the project holds, the values that
// every build draws afresh (password hashes and salts, widget ids) are the project's again: an
// untouched user keeps the password it has, and an untouched widget its Run-mode history.
void _keep_volatile(Json& merged, const Json& theirs);

// Computes the update of the project at `project_path` to the newest revision in `brief_dir`
// (empty: the folder that brief_applied.json names). Reads files, writes none.
UpdatePlan plan_update(const std::string& project_path, const std::string& brief_dir = {});

// The JSON document of a file (a byte-order mark is bad JSON); JsonFileError or JsonParseError.
Json _load(const std::string& path);
// The same, nullopt when the file is missing or not JSON.
std::optional<Json> _load_or_none(const std::string& path);
// The brief marker beside the project, an empty map when it is missing, not JSON or refused
// (another user's, or one that others can write: logged).
Json applied_info(const std::string& project_path);
// The project's stored build base (build_base_path), nullopt when it is missing; UpdateError
// with the reason when it is refused, JsonFileError or JsonParseError when it cannot be read.
std::optional<Json> stored_build_base(const std::string& project_path);

using UpdateClock = std::function<std::chrono::system_clock::time_point()>;
// Writes the plan: backup of the project file, the project, the build base, brief_applied.json,
// the to-do list and a notes entry, in this order. Returns the backup's path. A failed write
// names the backup in its message.
std::string apply_update(const UpdatePlan& plan, const UpdateClock& clock = {});

}  // namespace velquor::brief
