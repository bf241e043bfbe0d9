// Planning an update: the three projects, their merge and what it means for the user.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "core/file_trust.h"
#include "core/json_codec.h"
#include "core/py_text.h"
#include "builder/brief/builder.h"
#include "builder/brief/core.h"
#include "builder/brief/update.h"
#include "logic/st/logic_engine.h"

namespace velquor::brief {

namespace fs = std::filesystem;

namespace {

// Works out what moving a project to a new brief revision would do and returns it as an
// UpdatePlan. plan_update reads the project (theirs), builds the old brief (base) and the new one
// (mine), aligns their ids and merges the three. Later passes then correct the merged document in
// a fixed order and add to one shared list of conflict paths. At the end that list becomes
// readable text and to-do entries, beside the compile errors, the warnings and the notes of the
// revisions in between. The small helpers above it read revisions, file names and lists out of
// loosely typed JSON.
const Json& list_or_empty(const Json& p, const char* key) {
    static const Json none = Json::array();
    const Json* v = find_key(p, key);
    return v == nullptr || is_absent(v) ? none : *v;
}

std::string plan_plain_text(const Json& v) { return v.is_string() ? v.get<std::string>() : py_repr(v); }

// A revision: absent or false-like reads 0, a number or a text of decimal digits its value.
std::int64_t revision_of(const Json& doc, const char* key) {
    const Json* v = find_key(doc, key);
    if (is_absent(v)) return 0;
    if (v->is_boolean()) return 1;
    if (const auto id = id_value(*v)) return *id;
    // The fraction is cut off toward zero, so 2.9 reads as revision 2.
    if (v->is_number_float()) return static_cast<std::int64_t>(v->get<double>());
    if (v->is_string()) {
        const std::string t(py_strip(v->get_ref<const std::string&>()));
        std::size_t used = 0;
        try {
            const long long n = std::stoll(t, &used, 10);
            // The whole text must be used up: " 12 " is stripped and reads 12, while "12a" stops
            // after two characters and is refused. An empty text or one out of range makes stoll
            // throw, which ends in the same BriefValueError below.
            if (used == t.size() && !t.empty()) return n;
        } catch (const std::exception&) {
        }
    }
    throw BriefValueError("invalid revision: " + py_repr(*v));
}

std::string padded(std::int64_t rev) {
    char buf[32];
    // Three digits are a minimum width, not a limit: 7 gives "007" and 1234 stays "1234".
    std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(rev));
    return buf;
}

std::string revision_file(const std::string& folder, std::int64_t rev) {
    return (fs::path(folder) / "history" / ("brief_rev_" + padded(rev) + ".json")).string();
}

std::string build_base_path(const std::string& project_path) {
    fs::path p(project_path);
    // The last extension is dropped before the new ending is added, so "line.json" leads to
    // "line.build_base.json" in the same folder.
    p.replace_extension();
    return p.string() + ".build_base.json";
}

std::vector<std::string> texts(const Json& list) {
    std::vector<std::string> out;
    if (list.is_array())
        for (const Json& t : list) out.push_back(plan_plain_text(t));
    return out;
}

// The result points into `doc`, so it holds only as long as that document is neither changed nor
// destroyed. With several matches the first one wins.
const Json* item_where(const Json& doc, std::string_view collection, std::string_view key, const Json& value) {
    for (const Json& item : list_or_empty(doc, std::string(collection).c_str()))
        if (item.is_object())
            if (const Json* v = find_key(item, std::string(key).c_str()); v && *v == value) return &item;
    return nullptr;
}

// A generated item the user renamed keeps its id under another name, so the merge takes the
// brief's item of the old name as one the project deleted and drops the brief's changes to it:
// each such change is reported. `base_raw` is the base build before its ids were aligned.
void renamed_items(const Json& base_raw, const Json& base, const Json& theirs, const Json& mine,
                   std::vector<std::string>& conflicts) {
    for (const IdCollection& row : ID_COLLECTIONS)
        for (const Json& item : list_or_empty(base_raw, std::string(row.collection).c_str())) {
            if (!item.is_object()) continue;
            const Json* id = find_key(item, std::string(row.id_key).c_str());
            const Json* name = find_key(item, std::string(row.name_key).c_str());
            if (!id || !name) continue;
            const Json* own = item_where(theirs, row.collection, row.id_key, *id);
            // An example: the old build had id 7 as "Pump" and the project has id 7 as "Pump_A".
            // If the project has no other item called "Pump", this is a rename, and the brief's
            // changes to "Pump" are reported.
            if (!own || json_member(*own, std::string(row.name_key).c_str()) == *name) continue;
            if (item_where(theirs, row.collection, row.name_key, *name)) continue;  // replaced, not renamed
            const Json* before = item_where(base, row.collection, row.name_key, *name);
            const Json* now = item_where(mine, row.collection, row.name_key, *name);
            // Nothing is reported when the new brief no longer has the item or left it as it was,
            // since no change is lost then.
            if (!now || (before && py_equal(*before, *now, true))) continue;
            const Json* now_id = find_key(*now, std::string(row.id_key).c_str());
            // The text has the shape that conflict_re splits, so _readable_conflict can name the
            // item and show the part after the bracket in parentheses.
            conflicts.push_back("." + std::string(row.collection) + "[(" + py_repr(now_id ? *now_id : Json()) +
                                ",)].renamed to " + py_repr(json_member(*own, std::string(row.name_key).c_str())) +
                                " in the project -- the brief's changes to it are left out");
        }
}

void duplicate_ids(const Json& merged, UpdatePlan& plan) {
    for (const IdCollection& row : ID_COLLECTIONS) {
        std::vector<Json> seen, dups;
        for (const Json& item : list_or_empty(merged, std::string(row.collection).c_str())) {
            if (!item.is_object()) continue;
            const Json* id = find_key(item, row.id_key);
            // An item without an id counts under null, so two such items are reported as a
            // duplicate as well.
            const Json value = id ? *id : Json();
            bool again = false;
            for (const Json& s : seen) again = again || py_equal(s, value);
            if (!again) {
                seen.push_back(value);
                continue;
            }
            bool listed = false;
            for (const Json& d : dups) listed = listed || py_equal(d, value);
            // An id goes into the list once however often it repeats: 3, 3, 3 gives a single 3.
            if (!listed) dups.push_back(value);
        }
        if (dups.empty()) continue;
        // Integers ascending first, then the rest in the order met.
        std::stable_sort(dups.begin(), dups.end(), [](const Json& a, const Json& b) {
            const auto x = id_value(a), y = id_value(b);
            if (x && y) return *x < *y;
            return x.has_value() && !y.has_value();
        });
        std::string list;
        for (const Json& d : dups) list += (list.empty() ? "" : ", ") + py_repr(d);
        plan.warnings.push_back(std::string(row.collection) + ": duplicate " + std::string(row.id_key) + " [" + list +
                                "] after the merge -- check them in the Dev Tool.");
    }
}

// An exception from the engine becomes one more message in the result, so a project that cannot be
// checked still gets a plan, with the reason among its compile errors.
std::vector<std::string> compile_check(const Json& merged) {
    try {
        logic::LogicEngine engine;
        // A check that runs no scan has no use for machine code, whose compile costs far more.
        engine.set_machine_code(false);
        return engine.load(list_or_empty(merged, "logic_routines"), list_or_empty(merged, "logic_udt_defs"),
                           list_or_empty(merged, "logic_function_blocks"));
    } catch (const std::exception& e) {
        return {std::string("logic check failed: ") + e.what()};
    }
}

std::vector<std::string> usernames(const Json& p) {
    std::vector<std::string> out;
    const Json* sec = find_key(p, "security");
    if (sec == nullptr) return out;
    const Json* users = find_key(*sec, "users");
    if (users == nullptr || !users->is_array()) return out;
    for (const Json& u : *users)
        if (const Json* name = find_key(u, "username")) out.push_back(plan_plain_text(*name));
    return out;
}

}  // namespace

// Walks both documents side by side and puts the project's value back under every volatile key
// that both have. Such a value is replaced whole, without going into it. A key missing from the
// project keeps what the merge gave it.
void _keep_volatile(Json& merged, const Json& theirs) {
    if (merged.is_object() && theirs.is_object()) {
        for (auto it = merged.begin(); it != merged.end(); ++it) {
            const auto own = theirs.find(it.key());
            if (own == theirs.end()) continue;
            if (is_volatile_key(it.key()))
                it.value() = *own;
            else
                _keep_volatile(it.value(), *own);
        }
        return;
    }
    if (!merged.is_array() || !theirs.is_array()) return;
    const auto a = _keyed(merged);
    const auto b = _keyed(theirs);
    if (!a || !b) return;  // items without a match key cannot be paired safely
    std::map<std::pair<std::string, std::size_t>, const Json*> own;
    // The key is stored as its JSON text, which can be ordered in a map. The occurrence number
    // tells items with the same key apart, so the second of two equal keys is paired with the
    // second one of the project.
    for (const KeyedItem& t : *b) own.emplace(std::make_pair(t.item_key.dump(), t.occurrence), t.item);
    for (const KeyedItem& m : *a) {
        const auto found = own.find(std::make_pair(m.item_key.dump(), m.occurrence));
        // The cast is needed because KeyedItem holds a const pointer, while the item to change
        // belongs to `merged`, which this function may write.
        if (found != own.end()) _keep_volatile(const_cast<Json&>(*m.item), *found->second);
    }
}

Json _load(const std::string& path) { return read_json_file(path, ByteOrderMark::refuse); }

// A file that cannot be read or parsed gives no value here. Other exceptions still reach the
// caller.
std::optional<Json> _load_or_none(const std::string& path) {
    try {
        return _load(path);
    } catch (const JsonFileError&) {
    } catch (const JsonParseError&) {
    }
    return std::nullopt;
}

Json applied_info(const std::string& project_path) {
    const fs::path file = fs::path(project_path).parent_path() / "brief_applied.json";
    // A refused or unreadable record counts as an empty one. Its revision then reads 0 and it
    // names no folder, so plan_update depends on the folder passed in and on the stored build
    // base.
    if (!refused_side_file(SideFile::BriefRecord, file).empty()) return Json::object();
    auto v = _load_or_none(file.string());
    return v ? std::move(*v) : Json::object();
}

// Unlike the record, a refused build base stops the update with an error, because a merge against
// the wrong base would give wrong results. A missing file gives no value, and a damaged one lets
// the error of _load through.
std::optional<Json> stored_build_base(const std::string& project_path) {
    const std::string file = build_base_path(project_path);
    if (const std::string why = refused_side_file(SideFile::BuildBase, file); !why.empty())
        throw UpdateError("The project's build base " + file + " is refused (" + why + "): it is not read.");
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    return _load(file);
}

UpdatePlan plan_update(const std::string& project_path, const std::string& brief_dir) {
    const Json record = applied_info(project_path);
    std::string folder = brief_dir;
    // The folder given by the caller wins over the one named in the record.
    if (folder.empty())
        if (const Json* named = find_key(record, "brief_folder"); !is_absent(named)) folder = plan_plain_text(*named);
    std::error_code ec;
    if (folder.empty() || !fs::exists(fs::path(folder) / "brief.json", ec))
        throw UpdateError(
            "The project's brief folder was not found (brief_applied.json next to the project names it). "
            "Choose the <Project>_Brief folder with brief.json.");
    Json brief = load_brief(folder);
    UpdatePlan plan(project_path, folder, revision_of(record, "revision"), revision_of(brief, "revision"));
    // This return comes before the project is read, so an up-to-date plan carries just its paths
    // and revisions.
    if (plan.up_to_date()) return plan;

    const Json theirs = _load(project_path);
    Json base;
    Json base_report{{"todo", Json::array()}};
    const std::string old_file = revision_file(folder, plan.old_revision);
    // Both builds come from the same builder code here, so their differences come from the brief.
    // Revision 4 is looked for as history/brief_rev_004.json. Revision 0 means none is recorded
    // and goes straight to the stored base.
    if (plan.old_revision != 0 && fs::exists(old_file, ec)) {
        BuildResult old = build_project(_load(old_file), folder);
        base = std::move(old.project);
        base_report = std::move(old.report);
    } else {
        const std::string name = "history/brief_rev_" + padded(plan.old_revision) + ".json";
        std::optional<Json> stored = stored_build_base(project_path);
        if (!stored)
            throw UpdateError("Revision " + std::to_string(plan.old_revision) + " of the brief (" + name +
                              ") and the project's build_base.json are both missing -- nothing to compare against.");
        base = std::move(*stored);
        plan.warnings.push_back(name +
                                " is missing: compared against the stored build_base.json, so changes in the importer "
                                "itself may show up as brief changes.");
    }
    BuildResult now = build_project(brief, folder);
    Json& mine = now.project;
    // Both copies must be taken before _align_ids: new_build goes into the plan with the ids the
    // builder gave it, and renamed_items needs the old build's own ids to recognise items in the
    // project.
    Json new_build = mine;
    const Json base_raw = base;
    _align_ids(theirs, {&base, &mine});

    std::vector<std::string> conflicts;
    // A step the brief renamed is the same step under a new name; the project is copied only then.
    const std::vector<StepRename> renames = _renamed_steps(base, mine);
    // Base and project get the new step names before the merge. Otherwise the merge would see one
    // step removed and an unrelated one added, and the user's edits to the step would not follow
    // it to its new name.
    _apply_step_renames(base, renames);
    std::optional<Json> theirs_renamed;
    if (!renames.empty()) {
        theirs_renamed = theirs;
        _apply_step_renames(*theirs_renamed, renames);
    }
    Json merged = three_way_merge(base, theirs_renamed ? *theirs_renamed : theirs, mine, "", &conflicts);
    // The merge pairs items by key and can leave a step of the project beside a brief's step of
    // the same number, so this has to follow it.
    _one_step_per_number(merged, mine, conflicts);
    _keep_volatile(merged, theirs);
    plan.project_changes = _summary(base, mine);
    for (std::string& line : _merge_main_calls(base, theirs, mine, merged, conflicts))
        plan.project_changes.push_back(std::move(line));
    _routines_whole(merged, theirs, conflicts);
    _regenerate_alarm_lists(merged, theirs, conflicts, plan);
    renamed_items(base_raw, base, theirs, mine, conflicts);
    // This runs once the steps have their final numbers, since the routine is written from them.
    // It must also come before the conflicts are put into words, because it removes those of the
    // routines it replaces.
    for (std::string& line : _regenerate_sequence_routines(merged, mine, conflicts))
        plan.project_changes.push_back(std::move(line));
    // A kept item whose routine the merge dropped (a sequence the brief removed but the user
    // edited) would point at nothing: each such link is reported.
    {
        std::unordered_set<std::int64_t> routine_ids;
        for (const Json& r : list_or_empty(merged, "logic_routines"))
            if (const Json* id = r.is_object() ? find_key(r, "routine_id") : nullptr)
                if (const auto v = id_value(*id)) routine_ids.insert(*v);
        for (const auto& [collection, id_key] : {std::pair<const char*, const char*>{"sequences", "sequence_id"},
                                                 {"ladder_routines", "ladder_id"}})
            for (const Json& item : list_or_empty(merged, collection)) {
                if (!item.is_object()) continue;
                const Json* link = find_key(item, "linked_routine_id");
                const Json* own = find_key(item, id_key);
                // A link that is not an integer is passed over. Sequence 5 linked to 12 with no
                // routine 12 left gives ".sequences[(5,)].its routine 12 is gone".
                const auto target = link ? id_value(*link) : std::nullopt;
                if (!target || !own || routine_ids.contains(*target)) continue;
                conflicts.push_back(std::string(".") + collection + "[(" + py_repr(*own) + ",)].its routine " +
                                    std::to_string(*target) + " is gone -- generate it again in its designer");
            }
    }
    for (const std::string& c : conflicts) {
        // The new build serves as the second place to look for a name when the merge has left the
        // item out. Equal texts are kept once, in the order they were met.
        std::string text = _readable_conflict(c, merged, &mine);
        if (std::find(plan.conflicts.begin(), plan.conflicts.end(), text) == plan.conflicts.end())
            plan.conflicts.push_back(std::move(text));
    }
    duplicate_ids(merged, plan);
    // The check comes after the last change to `merged`, so its messages describe the document
    // that goes into the plan.
    plan.compile_errors = compile_check(merged);

    const std::vector<std::string> old_todo = texts(list_or_empty(base_report, "todo"));
    // To-do texts are compared word for word with those of the old build, so an entry whose
    // wording changed counts as new.
    for (std::string& t : texts(list_or_empty(now.report, "todo")))
        if (std::find(old_todo.begin(), old_todo.end(), t) == old_todo.end()) plan.new_todo.push_back(std::move(t));
    // A user the update adds got a temporary password that nobody has seen.
    const std::vector<std::string> own_users = usernames(theirs);
    for (const std::string& user : usernames(merged))
        if (std::find(own_users.begin(), own_users.end(), user) == own_users.end())
            plan.new_todo.push_back("Brief revision " + std::to_string(plan.new_revision) + " added the user " + user +
                                    ": an administrator sets its password (its temporary password is shown nowhere).");
    static const PyRegex routine_re(R"(^routine (\w+))");
    for (const std::string& text : plan.conflicts) {
        std::string delta;
        // The delta is taken between the two brief builds, not against the project, because the
        // user has to carry over just what the brief changed.
        if (const auto m = routine_re.match(text)) delta = _routine_delta(base, mine, m->str(1));
        plan.new_todo.push_back("Brief revision " + std::to_string(plan.new_revision) + ": " + text +
                                " was changed in the brief AND in the project -- the project's version was kept; apply "
                                "the brief's change by hand (or with the AI Project Builder)" +
                                (delta.empty() ? std::string(".") : ". The brief's version " + delta));
    }

    // The history files that exist, not every number in between: a revision may be a date or
    // any large number, and counting up to it would never end.
    std::vector<std::int64_t> between;
    // When the brief has gone back to a lower revision the list stays empty and the plan shows no
    // revision notes.
    if (plan.new_revision > plan.old_revision) {
        // With the error code given, a missing history folder yields an empty iteration instead of
        // an exception, and the new revision is still added below.
        for (const auto& entry : fs::directory_iterator(fs::path(folder) / "history", ec)) {
            const std::string file = entry.path().filename().string();
            const std::string head = "brief_rev_", tail = ".json";
            // The comparison includes equality so that at least one character is left between head
            // and tail: "brief_rev_.json" is passed over.
            if (file.size() <= head.size() + tail.size() || !file.starts_with(head) || !file.ends_with(tail)) continue;
            const std::string digits = file.substr(head.size(), file.size() - head.size() - tail.size());
            // Any number of 18 digits fits into 64 bits, so the stoll below cannot overflow.
            if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            // "brief_rev_7.json" and "brief_rev_007.json" both read as 7. Comparing the name with
            // the padded form keeps one revision from being listed twice.
            const std::int64_t r = std::stoll(digits);
            // Only the name this revision's file is written under.
            if (r > plan.old_revision && r < plan.new_revision && file == "brief_rev_" + padded(r) + tail)
                between.push_back(r);
        }
        std::sort(between.begin(), between.end());
        between.push_back(plan.new_revision);
    }
    for (const std::int64_t r : between) {
        std::optional<Json> doc;
        // The new revision comes from brief.json, which is already loaded, and the others from the
        // history. A history file that cannot be read is left out without stopping the plan.
        if (r == plan.new_revision)
            doc = brief;
        else
            doc = _load_or_none(revision_file(folder, r));
        if (!doc || is_absent(&*doc)) continue;
        BriefRevisionChange change;
        change.revision = r;
        const Json* note = find_key(*doc, "revision_note");
        change.revision_note = is_absent(note) ? std::string() : plan_plain_text(*note);
        const Json* lines = find_key(*doc, "changes_text");
        if (!is_absent(lines)) change.changes_text = texts(*lines);
        plan.brief_changes.push_back(std::move(change));
    }

    // The documents are moved into the plan last, because the passes above still read them.
    plan.merged = std::move(merged);
    plan.new_build = std::move(new_build);
    plan.applied = std::move(now.applied);
    return plan;
}

}  // namespace velquor::brief
