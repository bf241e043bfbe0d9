// The steps of a sequence across the three projects: a step the brief renamed is matched by its
// number and place, no merged sequence holds two steps of one number, and a merged sequence that
// carries the project's edits gets its routine from its merged steps.
#include <algorithm>
#include <set>

#include "core/device_tags.h"
#include "builder/brief/core.h"
#include "builder/brief/seqbuild.h"
#include "builder/brief/update.h"
#include "logic/model/sequence_step_tags.h"

namespace velquor::brief {

namespace {

// Keeps the steps of a sequence consistent when an old build, a new build and the user's project
// are merged. _renamed_steps finds the steps the brief renamed, and _apply_step_renames carries
// those names into a document before the merge. After the merge, _one_step_per_number gives
// colliding steps free numbers, and _regenerate_sequence_routines then writes the linked routines
// from the resulting steps. The last two also edit the caller's conflict list, so their order
// matters. Sequences are matched by sequence_id throughout, not by name.
Json* list_of(Json& p, const char* key) {
    if (!p.is_object()) return nullptr;
    const auto it = p.find(key);
    return it == p.end() || !it->is_array() ? nullptr : &*it;
}

// The cast lets both versions share one lookup. Nothing is written, and the result is const again.
const Json* list_of(const Json& p, const char* key) { return list_of(const_cast<Json&>(p), key); }

Json* sequence_with(Json& p, const Json& id) {
    Json* list = list_of(p, "sequences");
    if (list == nullptr) return nullptr;
    // contains() comes before the [] access because on a document that can be written, [] would
    // add the missing key. Callers that pass a const document with its const cast away rely on
    // nothing being changed here.
    for (Json& s : *list)
        if (s.is_object() && s.contains("sequence_id") && py_equal(s["sequence_id"], id)) return &s;
    return nullptr;
}

std::string text_of(const Json& item, const char* key) {
    const Json* v = item.is_object() ? find_key(item, key) : nullptr;
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::set<std::string> step_names(const Json& seq) {
    std::set<std::string> out;
    // A step without a text name adds an empty string to the set, so callers that look for real
    // names have to rule out empty ones first.
    if (const Json* steps = list_of(seq, "steps"))
        for (const Json& st : *steps) out.insert(text_of(st, "name"));
    return out;
}

// The tags a step of the sequence owns: its six settings tags and its flag.
std::vector<std::string> step_tags(const std::string& seq, const std::string& step) {
    std::vector<std::string> out;
    for (const Json& e : logic::step_tag_entries(seq, step)) out.push_back(e.at("name").get<std::string>());
    out.push_back(seq + "_STEP." + step);
    return out;
}

// The two lists are paired by position, so `to` must be at least as long as `from`.
void rename_tags(Json& p, const std::vector<std::string>& from, const std::vector<std::string>& to) {
    Json* tags = list_of(p, "tags");
    if (tags == nullptr) return;
    for (Json& t : *tags) {
        if (!t.is_object()) continue;
        // The name is read once before the loop, so a tag that was just renamed is not matched
        // again under its new name by a later pair.
        const std::string name = text_of(t, "name");
        for (std::size_t i = 0; i < from.size(); ++i)
            if (name == from[i]) t["name"] = to[i];
    }
}

}  // namespace

// A rename needs the same place in the list, the same step number, an old name gone from the new
// build and a new name unknown to the old one. With 10 Fill, 20 Mix becoming 10 Fill, 20 Blend,
// step 20 was renamed from Mix to Blend.
std::vector<StepRename> _renamed_steps(const Json& base, const Json& mine) {
    std::vector<StepRename> out;
    const Json* seqs = list_of(mine, "sequences");
    if (seqs == nullptr) return out;
    for (const Json& ms : *seqs) {
        if (!ms.is_object() || !ms.contains("sequence_id")) continue;
        const Json* bs = sequence_with(const_cast<Json&>(base), ms["sequence_id"]);
        const Json* msteps = list_of(ms, "steps");
        const Json* bsteps = bs ? list_of(*bs, "steps") : nullptr;
        if (msteps == nullptr || bsteps == nullptr) continue;
        const std::set<std::string> mine_names = step_names(ms), base_names = step_names(*bs);
        for (std::size_t i = 0; i < bsteps->size() && i < msteps->size(); ++i) {
            const Json& b = (*bsteps)[i];
            const Json& m = (*msteps)[i];
            const std::string nb = text_of(b, "name"), nm = text_of(m, "name");
            // Two steps that swap names are not renames, since both names still exist on the other
            // side.
            if (nb.empty() || nm.empty() || mine_names.contains(nb) || base_names.contains(nm)) continue;
            // A step inserted in the middle shifts those after it. Their numbers then usually
            // differ at the same place, and they are not taken for renamed ones.
            if (!b.contains("step_number") || !m.contains("step_number") || !py_equal(b["step_number"], m["step_number"]))
                continue;
            out.push_back(StepRename{ms["sequence_id"], m["step_number"], nb, nm, text_of(ms, "name")});
        }
    }
    return out;
}

void _apply_step_renames(Json& p, const std::vector<StepRename>& renames) {
    for (const StepRename& r : renames) {
        Json* s = sequence_with(p, r.sequence_id);
        Json* steps = s ? list_of(*s, "steps") : nullptr;
        if (steps == nullptr) continue;
        for (Json& st : *steps)
            if (text_of(st, "name") == r.from && st.contains("step_number") && py_equal(st["step_number"], r.step_number))
                st["name"] = r.to;
        // The old tag names use the sequence name of this document and the new ones that of the
        // new build. For a sequence called Batch in both, the flag Batch_STEP.Mix becomes
        // Batch_STEP.Blend.
        rename_tags(p, step_tags(text_of(*s, "name"), r.from), step_tags(r.sequence, r.to));
    }
}

void _one_step_per_number(Json& merged, const Json& mine, std::vector<std::string>& conflicts) {
    Json* seqs = list_of(merged, "sequences");
    if (seqs == nullptr) return;
    for (Json& s : *seqs) {
        Json* steps = list_of(s, "steps");
        if (steps == nullptr || !s.contains("sequence_id")) continue;
        const Json* ms = sequence_with(const_cast<Json&>(mine), s["sequence_id"]);
        const std::set<std::string> brief_steps = ms ? step_names(*ms) : std::set<std::string>();
        // All numbers in use are gathered before a step moves, so a step cannot be given the
        // number of one that comes later in the list.
        std::set<std::int64_t> numbers;
        for (const Json& st : *steps)
            if (const auto n = st.is_object() && st.contains("step_number") ? id_value(st["step_number"]) : std::nullopt)
                numbers.insert(*n);
        std::set<std::int64_t> seen;
        // The brief's steps keep their numbers; a step of the project's own that meets one moves.
        for (const bool brief_pass : {true, false})
            for (Json& st : *steps) {
                if (!st.is_object() || brief_steps.contains(text_of(st, "name")) != brief_pass) continue;
                const auto n = st.contains("step_number") ? id_value(st["step_number"]) : std::nullopt;
                // A step without an integer number can neither collide nor move.
                if (!n) continue;
                if (seen.insert(*n).second) continue;
                // If the brief and the project both have a step 20 and there is also a step 21,
                // the project's step 20 becomes 22. The new number is recorded at once, so the
                // next step to move finds another one.
                std::int64_t free = *n + 1;
                while (numbers.contains(free)) ++free;
                numbers.insert(free);
                seen.insert(free);
                st["step_number"] = free;
                conflicts.push_back(".sequences[(" + py_repr(s["sequence_id"]) + ",)].step " + std::to_string(*n) + " '" +
                                    text_of(st, "name") + "' of the project beside the brief's step of that number -- " +
                                    "kept as step " + std::to_string(free) + "; check what leads to it");
            }
    }
}

std::vector<std::string> _regenerate_sequence_routines(Json& merged, const Json& mine, std::vector<std::string>& conflicts) {
    std::vector<std::string> changes;
    Json* seqs = list_of(merged, "sequences");
    Json* routines = list_of(merged, "logic_routines");
    if (seqs == nullptr || routines == nullptr) return changes;
    // The names the generator may refer to, with their data types: a tag without a type counts as
    // BOOL, and each device adds its Connected flag.
    Json known = Json::object();
    if (const Json* tags = list_of(merged, "tags"))
        for (const Json& t : *tags)
            if (t.is_object() && t.contains("name") && t["name"].is_string())
                known[t["name"].get<std::string>()] = t.contains("data_type") ? t["data_type"] : Json("BOOL");
    if (const Json* devices = list_of(merged, "device_io_modules"))
        for (const Json& d : *devices)
            if (d.is_object()) known[sanitize_device_prefix(text_of(d, "name")) + ".Connected"] = "BOOL";
    for (Json& s : *seqs) {
        if (!s.is_object() || !s.contains("sequence_id") || !s.contains("linked_routine_id")) continue;
        const Json* auto_sync = find_key(s, "auto_sync");
        // A sequence whose auto_sync is missing, false or not a boolean keeps its routine,
        // whatever happened to its steps.
        if (auto_sync == nullptr || !auto_sync->is_boolean() || !auto_sync->get<bool>()) continue;
        const Json* ms = sequence_with(const_cast<Json&>(mine), s["sequence_id"]);
        // When the merged sequence equals the brief's after normalising, it carries no edits of
        // the project, so its routine is not written again.
        if (ms == nullptr || py_equal(_norm(s), _norm(*ms))) continue;
        Json* routine = nullptr;
        for (Json& r : *routines)
            if (r.is_object() && r.contains("routine_id") && py_equal(r["routine_id"], s["linked_routine_id"])) routine = &r;
        if (routine == nullptr) continue;
        seqgen::GeneratedRoutine gen;
        try {
            // The result goes into `gen` first, so a failure leaves the routine and its conflicts
            // untouched.
            gen = sequence_routine(s, known);
        } catch (const std::exception&) {
            continue;  // the kept routine stands; the compile check reports what does not work
        }
        (*routine)["source"] = std::move(gen.source);
        (*routine)["var_bindings"] = std::move(gen.var_bindings);
        const std::string prefix = ".logic_routines[(" + py_repr((*routine)["routine_id"]) + ",)]";
        // The new text replaces the version that was kept, so its conflicts no longer hold. The
        // closing bracket in the prefix keeps routine 1 from also matching routine 12.
        std::erase_if(conflicts, [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
        changes.push_back("sequence " + text_of(s, "name") + ": its routine generated again from its merged steps");
    }
    return changes;
}

}  // namespace velquor::brief
