// The area searches and renames, and the project-wide entry points that combine them.
#include <array>
#include <set>
#include <tuple>
#include <unordered_set>

#include "core/device_tags.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "logic/model/sql_cell_access_tags.h"
#include "logic/model/tag_cross_reference.h"
#include "logic/model/tag_cross_reference_walk.h"

namespace velquor {

using namespace tag_walk;

namespace {

// The static null lives for the whole run, so a reference to it stays valid after the call. That
// lets section hand out a const reference even when there is no list behind it.
const Json& none() {
    static const Json null;
    return null;
}
// Turns an absent section (null pointer) into a JSON null, so find_all_references can call every
// area search the same way; a search that gets null finds nothing.
const Json& section(const Json* list) { return list ? *list : none(); }

// For names and type words that are shown or compared as text. Ids don't go through here: they are
// copied as stored, so a numeric id stays a number in the jump target.
std::string text(const Json& map, const char* key) { return value_to_text(json_member(map, key)); }

// Exact, case-sensitive match of one field. A field that merely contains the name, such as
// Motor.Speed for Motor, does not match; free Structured Text goes through _token_in_text instead.
bool equals(const Json& map, const char* key, std::string_view name) { return is_text(member(map, key), name); }

// The ids are added in the order given, which is the order ReferenceTarget promises. They are
// copied, so a row stays valid after the project changes or a record is removed.
ReferenceTarget target(const char* kind, std::initializer_list<std::pair<const char*, Json>> ids) {
    ReferenceTarget t{kind};
    for (const auto& [key, value] : ids) t.ids[key] = value;
    return t;
}

// The braces fill CrossReferenceRow by position, so this order must follow the order of its
// fields.
CrossReferenceRow row(const char* category, std::string location, std::string detail, ReferenceTarget where,
                      bool destructive) {
    return {category, std::move(location), std::move(detail), std::move(where), destructive};
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

// A widget of type Lamp labelled Run with the hits a and b reads: Lamp "Run" (a, b). All slots of
// one widget share this one text, which is why a widget gives one row however many slots name the
// tag.
std::string widget_detail(const WidgetReference& ref) {
    return ref.widget_type + " \"" + ref.label + "\" (" + join(ref.hits, ", ") + ")";
}

// One row per referencing widget of a canvas.
void canvas_rows(CrossReferenceRows& out, const Json& canvas, std::string_view tag, const char* category,
                 const std::string& location, const char* kind, const char* id_key, const Json& id) {
    // The container's id goes in first under the key its area uses (screen_id, dialog_id and so
    // on), then the widget's own id. Whether the row is destructive is decided by the widget scan,
    // not by the area.
    for (const WidgetReference& ref : _scan_canvas_widgets(canvas, tag))
        out.push_back(row(category, location, widget_detail(ref), target(kind, {{id_key, id}, {"widget_id", ref.widget_id}}),
                          ref.destructive));
}

// Lets the searches, which hold a reference, use each_map, which takes a pointer because the
// nested lists it also serves may be absent.
template <class F>
void each_record(const Json& list, F&& f) {
    each_map(&list, f);
}

// ---- The rename walks, for Json (commit) and const Json (count only) ----------------------------

template <class J>
int screens_walk(J& screens, std::string_view o, std::string_view n) {
    // Serves master templates as well as screens, since both keep their widgets under "canvas".
    // With a const J, canvas_rename only counts; with a plain Json it writes. The same holds for
    // the other walks below.
    int changed = 0;
    each_map(&screens, [&](J& s) {
        if (J* canvas = member(s, "canvas")) changed += canvas_rename(*canvas, o, n);
    });
    return changed;
}

// A dialog has one tag outside its canvas, auto_open_tag, and it counts together with the widget
// slots under the Dialog category.
template <class J>
int dialogs_walk(J& dialogs, std::string_view o, std::string_view n) {
    int changed = 0;
    each_map(&dialogs, [&](J& d) {
        changed += rename_field(d, "auto_open_tag", o, n);
        if (J* canvas = member(d, "canvas")) changed += canvas_rename(*canvas, o, n);
    });
    return changed;
}

// For lists whose entries are tag names themselves. Each matching entry counts, so renaming A in
// ["A", "B", "A"] gives 2. The pointer may be null, as it is for a record that lacks the list.
template <class J>
int list_entries_walk(J* list, std::string_view o, std::string_view n) {
    if (!list || !list->is_array()) return 0;
    int changed = 0;
    for (J& entry : *list) changed += rename_value(entry, o, n);
    return changed;
}

// Counts values, not terms: a term that compares the tag with itself has it in tag1 and tag2 and
// adds 2, while the sequence search reports one row for that term.
template <class J>
int terms_walk(J* terms, std::string_view o, std::string_view n) {
    int changed = 0;
    each_map(terms, [&](J& t) { changed += rename_field(t, "tag1", o, n) + rename_field(t, "tag2", o, n); });
    return changed;
}

// A raw ST text that names the tag counts one however many times it names it.
template <class J>
int raw_text_walk(J& map, const char* key, std::string_view o, std::string_view n) {
    // Only a string can hold Structured Text, so a missing field or one of another kind counts
    // nothing and is left as it is.
    J* value = member(map, key);
    if (!value || !value->is_string()) return 0;
    const std::string& raw = value->template get_ref<const std::string&>();
    if (raw.empty() || !_token_in_text(raw, o)) return 0;
    // `raw` refers to the string inside *value. _replace_token builds its result as a separate
    // string before the assignment overwrites that storage, so the reference is not read after it
    // changes. The const version skips the write but still returns 1, which keeps a preview equal
    // to the commit.
    if constexpr (!std::is_const_v<J>) *value = _replace_token(raw, o, n);
    return 1;
}

// The record key of each action list with the label its rows show. The rename and the search both
// loop over this table, so a list added here is covered by both.
constexpr std::array<std::pair<const char*, const char*>, 3> ACTION_LISTS{
    {{"on_activate", "ON ACTIVATE"}, {"while_active", "WHILE ON"}, {"on_deactivate", "ON DEACTIVATE"}}};

// The first two transitions of a step, as (position from 1, transition).
template <class J, class F>
void first_transitions(J& step, F&& f) {
    // Shared by the rename and the search so that both stop at the same transition; entries after
    // the second are visited by neither.
    J* transitions = member(step, "transitions");
    if (!transitions || !transitions->is_array()) return;
    // The position passed on is the slot in the list, not a count of valid entries: if the first
    // entry is no map, the second is still reported as T2.
    for (std::size_t k = 0; k < 2 && k < transitions->size(); ++k)
        if ((*transitions)[k].is_object()) f(static_cast<int>(k + 1), (*transitions)[k]);
}

// Adds up everything in a sequence that can name a tag: condition terms, the step's own tag
// fields, action operands, raw Structured Text and the watch list. Only the raw text matches by
// token; the rest must equal the name as a whole.
template <class J>
int sequences_walk(J& sequences, std::string_view o, std::string_view n) {
    int changed = 0;
    each_map(&sequences, [&](J& seq) {
        changed += terms_walk(member(seq, "start_condition"), o, n);
        each_map(member(seq, "steps"), [&](J& step) {
            changed += rename_field(step, "time_tag", o, n) + rename_field(step, "timeout_tag", o, n);
            first_transitions(step, [&](int, J& t) { changed += terms_walk(member(t, "terms"), o, n); });
            changed += terms_walk(member(step, "time_hold"), o, n);
            // An action can count up to three: one for each operand and one for its raw text.
            for (const auto& [list, label] : ACTION_LISTS)
                each_map(member(step, list), [&](J& action) {
                    changed += rename_field(action, "tag1", o, n) + rename_field(action, "tag2", o, n);
                    changed += raw_text_walk(action, "raw_st", o, n);
                });
        });
        changed += list_entries_walk(member(seq, "watch_tags"), o, n);
    });
    return changed;
}

// var_bindings maps a variable of the routine to a tag name. The loop runs over the values, so the
// variable names stay and the source, which uses them, needs no change.
template <class J>
int routines_walk(J& routines, std::string_view o, std::string_view n) {
    int changed = 0;
    each_map(&routines, [&](J& r) {
        J* bindings = member(r, "var_bindings");
        // Leaves only this routine: the return belongs to the lambda, and the walk goes on with
        // the next record.
        if (!bindings || !bindings->is_object()) return;
        for (J& tag : *bindings) changed += rename_value(tag, o, n);
    });
    return changed;
}

// Walks a rung's condition tree. Contacts and compares are the leaves that hold tags; series and
// parallel only hold further nodes. For a series of a contact on M and a parallel branch with a
// compare of M against M, the result is 1 + 2 = 3. A node of another type counts 0, and its
// children are not visited.
template <class J>
int condition_walk(J* node, std::string_view o, std::string_view n) {
    if (!node || !node->is_object()) return 0;
    const std::string type = text(*node, "type");
    if (type == "contact") return rename_field(*node, "tag", o, n);
    if (type == "compare") return rename_field(*node, "tag1", o, n) + rename_field(*node, "tag2", o, n);
    int changed = 0;
    // The list is walked by reference and each item is passed by address, so a commit changes the
    // tree itself and not a copy of the branch.
    if (type == "series" || type == "parallel")
        if (J* items = member(*node, "items"); items && items->is_array())
            for (J& item : *items) changed += condition_walk(&item, o, n);
    return changed;
}

// A rung names tags in its condition and in its outputs. A coil holds a tag directly, a counter is
// followed into its reset condition by the same tree walk as the rung, and a raw output is
// searched as free text.
template <class J>
int ladders_walk(J& ladders, std::string_view o, std::string_view n) {
    int changed = 0;
    each_map(&ladders, [&](J& ladder) {
        each_map(member(ladder, "rungs"), [&](J& rung) {
            changed += condition_walk(member(rung, "condition"), o, n);
            each_map(member(rung, "outputs"), [&](J& out) {
                const std::string type = text(out, "type");
                if (type == "coil") changed += rename_field(out, "tag", o, n);
                else if (type == "counter") changed += condition_walk(member(out, "reset_condition"), o, n);
                else if (type == "raw_st") changed += raw_text_walk(out, "text", o, n);
            });
        });
    });
    return changed;
}

// Renames a key, not a value, for maps keyed by tag name. Renaming A to C in {"A": 1, "B": 2}
// leaves {"B": 2, "C": 1}; renaming A to B leaves {"B": 1}, so a caller that wants B's own value
// kept must remove A first, as replace_all_references does.
template <class J>
bool dict_key_walk(J* d, std::string_view o, std::string_view n) {
    // The test for an empty name is made here because _rename_dict_key passes its names on without
    // one.
    if (!d || !d->is_object() || o.empty()) return false;
    const auto it = d->find(o);
    if (it == d->end()) return false;
    if constexpr (!std::is_const_v<J>) {
        // The value has to be moved out before the erase, which destroys the entry and invalidates
        // the iterator. Inserting the new key comes last, since that can move the other entries
        // too.
        Json value = std::move(*it);
        d->erase(it);
        (*d)[std::string(n)] = std::move(value);
    }
    return true;
}

// The recipe fields that hold one tag name each. find_recipe_references has its own table of the
// same keys with labels; a key must be in both, or a reference would be found but not renamed, or
// renamed without ever being listed.
constexpr std::array<const char*, 7> RECIPE_FIELDS{"save_trigger_tag", "load_trigger_tag", "edit_trigger_tag",
                                                   "unique_tag",       "db_file_tag",      "write_ack_tag",
                                                   "read_ack_tag"};
// The same pairing applies here, with the table in find_data_logging_references.
constexpr std::array<const char*, 12> LOG_FIELDS{
    "log_trigger_tag", "retrieve_trigger_tag", "get_data_trigger_tag", "unique_tag",
    "write_ack_tag",   "read_ack_tag",         "db_file_tag",          "cell_id_tag",
    "cell_column_tag", "cell_value_tag",       "cell_read_trigger_tag", "cell_write_trigger_tag"};

// A tag that is in the recipe's list, is its save trigger and has a description counts 3: one list
// entry, one field and one map key.
template <class J>
int recipes_walk(J& recipes, std::string_view o, std::string_view n) {
    int changed = 0;
    each_map(&recipes, [&](J& r) {
        changed += list_entries_walk(member(r, "tags"), o, n);
        for (const char* key : RECIPE_FIELDS) changed += rename_field(r, key, o, n);
        changed += dict_key_walk(member(r, "tag_descriptions"), o, n) ? 1 : 0;
    });
    return changed;
}

// Works like the recipe walk, with a second map keyed by tag name, tag_decimals. Each map can add
// at most 1, because a key occurs once in a map.
template <class J>
int data_logs_walk(J& configs, std::string_view o, std::string_view n) {
    int changed = 0;
    each_map(&configs, [&](J& c) {
        changed += list_entries_walk(member(c, "tags"), o, n);
        for (const char* key : LOG_FIELDS) changed += rename_field(c, key, o, n);
        changed += dict_key_walk(member(c, "tag_descriptions"), o, n) ? 1 : 0;
        changed += dict_key_walk(member(c, "tag_decimals"), o, n) ? 1 : 0;
    });
    return changed;
}

// Renames only an end that is the full name. An end that names a whole UDT instance, such as
// Tank1, stays as it is when Tank1.Level is renamed, although the search lists it for that tag.
template <class J>
int transfers_walk(J& transfers, std::string_view o, std::string_view n) {
    int changed = 0;
    each_map(&transfers, [&](J& t) {
        for (const char* key : {"tag_a", "tag_b", "trigger_tag"}) changed += rename_field(t, key, o, n);
    });
    return changed;
}

// The fields of these entries are known to sql_cell_access, so the work is passed on. Its counting
// function takes a const entry and no new name; the two must visit the same fields, or a preview
// would differ from the commit.
template <class J>
int sql_walk(J& entries, std::string_view o, std::string_view n) {
    int changed = 0;
    each_map(&entries, [&](J& e) {
        if constexpr (std::is_const_v<J>) changed += sql_cell_access::count_rename_tag(e, o);
        else changed += sql_cell_access::rename_tag(e, o, n);
    });
    return changed;
}

// The report's own two tags and the widgets on its canvas are counted in the one Report category.
template <class J>
int reports_walk(J& reports, std::string_view o, std::string_view n) {
    int changed = 0;
    each_map(&reports, [&](J& r) {
        changed += rename_field(r, "name_tag", o, n) + rename_field(r, "trigger_tag", o, n);
        if (J* canvas = member(r, "canvas")) changed += canvas_rename(*canvas, o, n);
    });
    return changed;
}

// Changes the pointer a bit tag keeps to the tag it is taken from, not the name of any tag record.
// A null list counts 0, which replace_all_references relies on.
template <class J>
int bit_dependents_walk(J* tags, std::string_view o, std::string_view n) {
    int changed = 0;
    each_map(tags, [&](J& t) { changed += rename_field(t, "bit_of_tag", o, n); });
    return changed;
}

// The cascade over the sections of a view: J* pointers change the project, const J* count only.
template <class J, class Nav>
RenameCounts cascade(J* const (&sections)[13], Nav& screen_nav_tag, std::string_view o, std::string_view n) {
    // J and Nav are deduced separately, but both come from the same view, so a const view gives a
    // count and a plain view a commit. The indices below are positions in
    // ProjectReferenceView::SECTIONS; changing that order means changing them here as well.
    RenameCounts counts;
    // This is where an empty new name is refused. The single area renames test the old name only,
    // so code that calls them directly must make sure the new name is not empty.
    if (o.empty() || n.empty()) return counts;
    // An absent section is skipped, and its count stays 0. The walks are wrapped in lambdas
    // because the bare name of a function template has no type that `auto&&` could deduce.
    const auto step = [&](RenameCounts::Category c, J* list, auto&& walk) {
        if (list) counts.record(c, walk(*list, o, n));
    };
    using C = RenameCounts;
    step(C::Screen, sections[0], [](J& l, auto a, auto b) { return screens_walk(l, a, b); });
    step(C::Dialog, sections[1], [](J& l, auto a, auto b) { return dialogs_walk(l, a, b); });
    // Masters go through the screen walk but are recorded in a category of their own.
    step(C::MasterTemplate, sections[2], [](J& l, auto a, auto b) { return screens_walk(l, a, b); });
    step(C::Sequence, sections[3], [](J& l, auto a, auto b) { return sequences_walk(l, a, b); });
    step(C::LogicRoutine, sections[4], [](J& l, auto a, auto b) { return routines_walk(l, a, b); });
    step(C::LadderRoutine, sections[5], [](J& l, auto a, auto b) { return ladders_walk(l, a, b); });
    step(C::Recipe, sections[6], [](J& l, auto a, auto b) { return recipes_walk(l, a, b); });
    step(C::DataLogging, sections[7], [](J& l, auto a, auto b) { return data_logs_walk(l, a, b); });
    step(C::DataTransfer, sections[8], [](J& l, auto a, auto b) { return transfers_walk(l, a, b); });
    step(C::SqlCellAccess, sections[9], [](J& l, auto a, auto b) { return sql_walk(l, a, b); });
    step(C::Report, sections[10], [](J& l, auto a, auto b) { return reports_walk(l, a, b); });
    // The last three bypass `step`: the navigation tag is a single value and no section, and the
    // other two walks accept a null pointer themselves.
    counts.record(C::ScreenNavigationTag, rename_value(screen_nav_tag, o, n));
    // The watch list is section 12 and the tag list section 11; they are taken in the order of the
    // categories, not of the sections.
    counts.record(C::IoDiagnosisWatchList, list_entries_walk(sections[12], o, n));
    counts.record(C::BitOfTagDependents, bit_dependents_walk(sections[11], o, n));
    return counts;
}

// Copies the section pointers into the array cascade expects. A const view still holds plain Json
// pointers, so it is the choice of `const Json*` for J, not the constness of the view, that keeps
// a count from writing to the sections.
template <class J>
void sections_of(const ProjectReferenceView& view, J* (&out)[13]) {
    for (std::size_t i = 0; i < ProjectReferenceView::SECTIONS.size(); ++i)
        out[i] = view.*(ProjectReferenceView::SECTIONS[i].second);
}

}  // namespace

// ---- Screens, dialogs, masters -------------------------------------------------------------------

CrossReferenceRows find_screen_references(const Json& screens, std::string_view tag_name) {
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    each_record(screens, [&](const Json& s) {
        canvas_rows(out, json_member(s, "canvas"), tag_name, "Screen", text(s, "name"), "screen_widget", "screen_id",
                    json_member(s, "screen_id"));
    });
    return out;
}

int rename_screen_references(Json& screens, std::string_view old_name, std::string_view new_name) {
    // Without this test an empty old name could match tag fields that are set to empty text, and
    // the rename would fill them in. The other area renames test it for the same reason.
    return old_name.empty() ? 0 : screens_walk(screens, old_name, new_name);
}

CrossReferenceRows find_dialog_references(const Json& dialogs, std::string_view tag_name) {
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    each_record(dialogs, [&](const Json& d) {
        const std::string location = text(d, "name");
        // The dialog's own tag uses the same jump kind as its widgets. A null widget_id marks the
        // dialog itself as the goal, and the key is still present so both kinds of row have the
        // same shape.
        if (equals(d, "auto_open_tag", tag_name))
            out.push_back(row("Dialog", location, "Auto-Open Tag",
                              target("dialog_widget", {{"dialog_id", json_member(d, "dialog_id")}, {"widget_id", nullptr}}),
                              false));
        canvas_rows(out, json_member(d, "canvas"), tag_name, "Dialog", location, "dialog_widget", "dialog_id",
                    json_member(d, "dialog_id"));
    });
    return out;
}

int rename_dialog_references(Json& dialogs, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : dialogs_walk(dialogs, old_name, new_name);
}

CrossReferenceRows find_master_references(const Json& masters, std::string_view tag_name) {
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    each_record(masters, [&](const Json& m) {
        // The fallback applies only when the key is missing; a master whose name is stored as
        // empty text is shown with that.
        const std::string location = m.contains("name") ? text(m, "name") : "Master";
        canvas_rows(out, json_member(m, "canvas"), tag_name, "Master Template", location, "master_widget", "master_id",
                    json_member(m, "master_id"));
    });
    return out;
}

int rename_master_references(Json& masters, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : screens_walk(masters, old_name, new_name);
}

// ---- Sequences -----------------------------------------------------------------------------------

CrossReferenceRows find_sequence_references(const Json& sequences, std::string_view tag_name) {
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    each_record(sequences, [&](const Json& seq) {
        const std::string location = text(seq, "name");
        const Json& id = json_member(seq, "sequence_id");
        // References that belong to no step, the start condition and the watch window, pass null
        // as step_number. `id` refers into the sequence record, which outlives the lambda.
        const auto add = [&](std::string detail, const Json& step_number, bool destructive) {
            out.push_back(row("Sequence", location, std::move(detail),
                              target("sequence", {{"sequence_id", id}, {"step_number", step_number}}), destructive));
        };
        // Either operand is enough, and a term that has the tag in both still gives one row.
        const auto term_names = [&](const Json& term) {
            return equals(term, "tag1", tag_name) || equals(term, "tag2", tag_name);
        };
        each_map(&json_member(seq, "start_condition"), [&](const Json& term) {
            if (term_names(term)) add("Start Condition", nullptr, false);
        });
        each_map(&json_member(seq, "steps"), [&](const Json& step) {
            // The number shown is the one stored in the step, not its place in the list, so the
            // row text and the jump target agree with each other.
            const Json& number = json_member(step, "step_number");
            const std::string prefix = "Step " + value_to_text(number) + ": ";
            if (equals(step, "time_tag", tag_name)) add(prefix + "Time Tag", number, false);
            if (equals(step, "timeout_tag", tag_name)) add(prefix + "TimeOut Tag", number, false);
            // The second transition of step 30 reads "Step 30: Transition T2 condition". Each
            // matching term adds its own row, so two terms in one transition give two rows with
            // the same text.
            first_transitions(step, [&](int k, const Json& t) {
                each_map(&json_member(t, "terms"), [&](const Json& term) {
                    if (term_names(term)) add(prefix + "Transition T" + std::to_string(k) + " condition", number, false);
                });
            });
            for (const auto& [list, label] : ACTION_LISTS)
                each_map(&json_member(step, list), [&](const Json& action) {
                    // The first operand is taken as the one the action writes, the second as one
                    // it reads. When both name the tag, the `else` leaves a single row, the
                    // destructive one.
                    if (equals(action, "tag1", tag_name)) add(prefix + label, number, true);
                    else if (equals(action, "tag2", tag_name)) add(prefix + label, number, false);
                    // Tested apart from the operands, so an action that names the tag in a field
                    // and in its raw text gives two rows. The raw row is destructive only if some
                    // line of the text assigns the name.
                    const Json& raw = json_member(action, "raw_st");
                    if (raw.is_string() && _token_in_text(raw.get_ref<const std::string&>(), tag_name))
                        add(prefix + label + " (Raw ST)", number, _writes_tag(raw.get_ref<const std::string&>(), tag_name));
                });
        });
        const Json& watch = json_member(seq, "watch_tags");
        if (watch.is_array())
            for (const Json& entry : watch)
                if (is_text(&entry, tag_name)) {
                    add("Watch Window", nullptr, false);
                    // One row is enough for the watch window, even if the list holds the name
                    // twice; the rename still counts both entries.
                    break;
                }
    });
    return out;
}

int rename_sequence_references(Json& sequences, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : sequences_walk(sequences, old_name, new_name);
}

int _rename_term_list(Json& terms, std::string_view old_name, std::string_view new_name) {
    // terms_walk takes a pointer because elsewhere the list may be absent; here it always gets
    // one.
    return old_name.empty() ? 0 : terms_walk(&terms, old_name, new_name);
}

// ---- Routines and ladders ------------------------------------------------------------------------

CrossReferenceRows find_routine_references(const Json& routines, std::string_view tag_name) {
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    each_record(routines, [&](const Json& r) {
        const Json& bindings = json_member(r, "var_bindings");
        if (!bindings.is_object()) return;
        // The source names variables, not tags, so the search has two stages: first the variables
        // bound to this tag, then the lines that use them. Several variables may be bound to one
        // tag.
        std::vector<std::string> vars;
        for (const auto& [var, tag] : bindings.items())
            if (is_text(&tag, tag_name)) vars.push_back(var);
        // With no variable bound to the tag, the source is not even split.
        if (vars.empty()) return;
        const std::string source = value_to_text(json_member(r, "source"));
        // The lines are views into `source`, so that string has to be a named local that lives as
        // long as they do.
        const std::vector<std::string_view> lines = py_split(source, "\n");
        const std::string location = text(r, "name");
        const Json& id = json_member(r, "routine_id");
        // Rows come variable by variable, then by line, and a line that uses two bound variables
        // appears twice. A binding whose variable never occurs in the source gives no row, though
        // a rename changes and counts it.
        for (const std::string& var : vars)
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (!_token_in_text(lines[i], var)) continue;
                const int line = static_cast<int>(i + 1);
                out.push_back(row("Logic Routine", location,
                                  "line " + std::to_string(line) + ": " + std::string(py_strip(lines[i])) +
                                      "  (var: " + var + ")",
                                  target("routine", {{"routine_id", id}, {"line", line}}), _writes_tag(lines[i], var)));
            }
    });
    return out;
}

int rename_routine_references(Json& routines, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : routines_walk(routines, old_name, new_name);
}

// The search's counterpart of condition_walk, with the same node types and the same order. It
// gives one label per leaf, so a compare with the tag on both sides is one hit here but two
// changes in a rename. A new node type must be added to both functions.
std::vector<std::string> _condition_hits(const Json& node, std::string_view tag_name) {
    std::vector<std::string> hits;
    if (!node.is_object() || tag_name.empty()) return hits;
    const std::string type = text(node, "type");
    if (type == "contact") {
        if (equals(node, "tag", tag_name)) hits.emplace_back("contact");
    } else if (type == "compare") {
        if (equals(node, "tag1", tag_name) || equals(node, "tag2", tag_name)) hits.emplace_back("compare");
    } else if (type == "series" || type == "parallel") {
        const Json& items = json_member(node, "items");
        if (items.is_array())
            for (const Json& item : items)
                for (std::string& h : _condition_hits(item, tag_name)) hits.push_back(std::move(h));
    }
    return hits;
}

int _rename_condition(Json& node, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : condition_walk(&node, old_name, new_name);
}

CrossReferenceRows find_ladder_references(const Json& ladder_routines, std::string_view tag_name) {
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    each_record(ladder_routines, [&](const Json& ladder) {
        const Json& rungs = json_member(ladder, "rungs");
        if (!rungs.is_array()) return;
        // The index is needed for the rung number in the row. It counts every entry of the list,
        // so one that is no map is skipped but still takes up a number.
        for (std::size_t i = 0; i < rungs.size(); ++i) {
            const Json& rung = rungs[i];
            if (!rung.is_object()) continue;
            // All hits of a rung are gathered in one row: first those of the condition, then those
            // of the outputs in their order.
            std::vector<std::string> hits = _condition_hits(json_member(rung, "condition"), tag_name);
            bool destructive = false;
            each_map(&json_member(rung, "outputs"), [&](const Json& output) {
                const std::string type = text(output, "type");
                // A coil writes its tag, so this makes the whole rung's row destructive, even if
                // the condition only reads the tag.
                if (type == "coil" && equals(output, "tag", tag_name)) {
                    hits.emplace_back("coil");
                    destructive = true;
                } else if (type == "counter") {
                    // The hits of a reset condition are reads, so they add labels but leave
                    // `destructive` alone.
                    for (std::string& h : _condition_hits(json_member(output, "reset_condition"), tag_name))
                        hits.push_back(std::move(h));
                } else if (type == "raw_st") {
                    const std::string raw = text(output, "text");
                    // The return leaves only this output; the remaining outputs of the rung are
                    // still looked at.
                    if (!_token_in_text(raw, tag_name)) return;
                    hits.emplace_back("raw ST action");
                    // Keeps a true set by an earlier output; a plain assignment would let a later
                    // text that only reads the tag clear it.
                    destructive = destructive || _writes_tag(raw, tag_name);
                }
            });
            if (hits.empty()) continue;
            // A third rung with the tag in a contact and a coil reads "rung 3: contact, coil". The
            // target holds only the ladder's id, so the rung number is found in the text alone.
            out.push_back(row("Ladder Routine", text(ladder, "name"),
                              "rung " + std::to_string(i + 1) + ": " + join(hits, ", "),
                              target("ladder", {{"ladder_id", json_member(ladder, "ladder_id")}}), destructive));
        }
    });
    return out;
}

int rename_ladder_references(Json& ladder_routines, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : ladders_walk(ladder_routines, old_name, new_name);
}

// ---- Recipes, data logs, transfers, SQL, reports -------------------------------------------------

namespace {

// Stops at the first match: a tag listed twice gives one row, while a rename counts each entry.
bool list_names(const Json& map, const char* key, std::string_view name) {
    const Json& list = json_member(map, key);
    if (!list.is_array()) return false;
    for (const Json& entry : list)
        if (is_text(&entry, name)) return true;
    return false;
}

// These maps have tag names as their keys, so a key counts as a reference whatever its value is. A
// field that is missing or no map has none.
bool has_key(const Json& map, const char* key, std::string_view name) {
    const Json& d = json_member(map, key);
    return d.is_object() && d.contains(name);
}

}  // namespace

CrossReferenceRows find_recipe_references(const Json& recipes, std::string_view tag_name) {
    // The order of this table is the order of the rows, after the one for the tag list. Its keys
    // must stay the same set as RECIPE_FIELDS.
    static constexpr std::array<std::pair<const char*, const char*>, 7> fields{{
        {"save_trigger_tag", "Save Trigger"},
        {"load_trigger_tag", "Load Trigger"},
        {"edit_trigger_tag", "Edit Trigger"},
        {"db_file_tag", "Database File Tag"},
        {"unique_tag", "Unique Tag"},
        {"write_ack_tag", "Write ACK"},
        {"read_ack_tag", "Read ACK"},
    }};
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    each_record(recipes, [&](const Json& r) {
        const std::string location = text(r, "name");
        const auto add = [&](const char* detail, bool destructive) {
            out.push_back(row("Recipe", location, detail, target("recipe", {{"recipe_id", json_member(r, "recipe_id")}}),
                              destructive));
        };
        // Membership in the recipe's tag list is the one recipe reference marked destructive; the
        // fields and the description are not.
        if (list_names(r, "tags", tag_name)) add("Recipe Tag", true);
        for (const auto& [key, detail] : fields)
            if (equals(r, key, tag_name)) add(detail, false);
        if (has_key(r, "tag_descriptions", tag_name)) add("Tag Descriptions", false);
    });
    return out;
}

int rename_recipe_references(Json& recipes, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : recipes_walk(recipes, old_name, new_name);
}

CrossReferenceRows find_data_logging_references(const Json& configs, std::string_view tag_name) {
    static constexpr std::array<std::pair<const char*, const char*>, 12> fields{{
        {"log_trigger_tag", "Log Trigger"},
        {"retrieve_trigger_tag", "Retrieve Trigger"},
        {"get_data_trigger_tag", "Get Data Trigger"},
        {"write_ack_tag", "Write ACK"},
        {"read_ack_tag", "Read ACK"},
        {"db_file_tag", "Database File Tag"},
        {"cell_id_tag", "Cell Row ID"},
        {"cell_column_tag", "Cell Column"},
        {"cell_value_tag", "Cell Value"},
        {"cell_read_trigger_tag", "Read Cell Trigger"},
        {"cell_write_trigger_tag", "Write Cell Trigger"},
        {"unique_tag", "Unique Tag"},
    }};
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    each_record(configs, [&](const Json& c) {
        const std::string location = text(c, "name");
        // Takes no destructive argument, because every data logging row is marked as not
        // destructive.
        const auto add = [&](const char* detail) {
            out.push_back(row("Data Logging", location, detail,
                              target("data_logging", {{"data_log_id", json_member(c, "data_log_id")}}), false));
        };
        if (list_names(c, "tags", tag_name)) add("Logged Tag");
        for (const auto& [key, detail] : fields)
            if (equals(c, key, tag_name)) add(detail);
        if (has_key(c, "tag_descriptions", tag_name)) add("Tag Descriptions");
        if (has_key(c, "tag_decimals", tag_name)) add("Tag Decimals");
    });
    return out;
}

int rename_data_logging_references(Json& configs, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : data_logs_walk(configs, old_name, new_name);
}

CrossReferenceRows find_data_transfer_references(const Json& transfers, std::string_view tag_name, const Json& tags) {
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    // The names that are tags in their own right, gathered once before the transfers are looked
    // at. They decide below whether an end names a tag or a whole UDT instance.
    std::unordered_set<std::string> known;
    each_record(tags, [&](const Json& t) {
        if (const Json& name = json_member(t, "name"); name.is_string()) known.insert(name.get<std::string>());
    });
    each_record(transfers, [&](const Json& t) {
        const Json& dir = json_member(t, "direction");
        // A transfer without a stored direction is treated as "A to B".
        const std::string direction = dir.is_null() ? "A to B" : value_to_text(dir);
        const bool both = direction == "Bidirectional";
        // The written end is the one the data flows to: for "A to B" only Tag B is destructive,
        // for "B to A" only Tag A, and for "Bidirectional" both. The trigger is never marked as
        // written.
        const std::array<std::tuple<const char*, const char*, bool>, 3> ends{{
            {"tag_a", "Tag A", both || direction == "B to A"},
            {"tag_b", "Tag B", both || direction == "A to B"},
            {"trigger_tag", "Trigger Tag", false},
        }};
        for (const auto& [key, label, writes] : ends) {
            const std::string value = text(t, key);
            // For the tag Tank1.Level, an end holding Tank1 matches as an element: it is shorter,
            // no tag has that name, the first five characters agree and the next is ".". Tank
            // fails, because the next character is "1". If a tag named Tank1 exists, the end means
            // that tag and not the instance. The size test must come first, since it keeps
            // tag_name[value.size()] within the name.
            const bool element = std::string_view(key) != "trigger_tag" && !value.empty() &&
                                 value.size() < tag_name.size() && !known.contains(value) &&
                                 tag_name.substr(0, value.size()) == value &&
                                 (tag_name[value.size()] == '.' || tag_name[value.size()] == '[');
            // An exact match is accepted for all three ends, the trigger included; only the first
            // two can match as an element.
            if (value != tag_name && !element) continue;
            out.push_back(row("Data Transfer", text(t, "name"), element ? std::string(label) + " (UDT element)" : label,
                              target("data_transfer", {{"transfer_id", json_member(t, "transfer_id")}}), writes));
        }
    });
    return out;
}

int rename_data_transfer_references(Json& transfers, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : transfers_walk(transfers, old_name, new_name);
}

CrossReferenceRows find_sql_cell_access_references(const Json& entries, std::string_view tag_name) {
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    each_record(entries, [&](const Json& e) {
        // The label and whether the tag is written come with each TagRef, so an entry that uses
        // the tag in two roles gives two rows.
        for (const sql_cell_access::TagRef& ref : sql_cell_access::tag_refs(e))
            if (ref.tag == tag_name)
                out.push_back(row("SQL Cell Access", text(e, "name"), ref.label,
                                  target("sql_cell_access", {{"cell_id", json_member(e, "cell_id")}}), ref.written_by_us));
    });
    return out;
}

int rename_sql_cell_access_references(Json& entries, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : sql_walk(entries, old_name, new_name);
}

CrossReferenceRows find_report_references(const Json& reports, std::string_view tag_name) {
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    each_record(reports, [&](const Json& r) {
        const std::string location = text(r, "name");
        const Json& id = json_member(r, "report_id");
        // As with dialogs, a null widget_id points to the report itself; the rows of its canvas
        // use the same kind with a real widget id.
        for (const auto& [key, detail] : {std::pair{"name_tag", "Name Tag"}, std::pair{"trigger_tag", "Trigger Tag"}})
            if (equals(r, key, tag_name))
                out.push_back(row("Report", location, detail, target("report", {{"report_id", id}, {"widget_id", nullptr}}),
                                  false));
        canvas_rows(out, json_member(r, "canvas"), tag_name, "Report", location, "report", "report_id", id);
    });
    return out;
}

int rename_report_references(Json& reports, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : reports_walk(reports, old_name, new_name);
}

bool _rename_dict_key(Json& d, std::string_view old_name, std::string_view new_name) {
    return dict_key_walk(&d, old_name, new_name);
}

void _dedupe_in_place(Json& list) {
    if (!list.is_array()) return;
    // The set holds a copy of each entry, made by the insert before the entry is moved into
    // `kept`. In the other order the test would see an entry that had already been moved from.
    // ["A", "B", "A"] becomes ["A", "B"].
    std::set<Json> seen;
    Json kept = Json::array();
    for (Json& entry : list)
        if (seen.insert(entry).second) kept.push_back(std::move(entry));
    list.swap(kept);
}

int rename_screen_nav_tag(ProjectReferenceView& project, std::string_view old_name, std::string_view new_name) {
    // Writes to the view's own copy of the value, so the project's setting changes only once the
    // caller takes it over from there.
    return old_name.empty() ? 0 : rename_value(project.screen_nav_tag, old_name, new_name);
}

int rename_io_diag_watch(ProjectReferenceView& project, std::string_view old_name, std::string_view new_name) {
    // An absent watch list is a null pointer here, which the walk counts as 0.
    return old_name.empty() ? 0 : list_entries_walk(project.io_diag_watch, old_name, new_name);
}

int rename_bit_of_tag_dependents(Json& tags, std::string_view old_name, std::string_view new_name) {
    return old_name.empty() ? 0 : bit_dependents_walk(&tags, old_name, new_name);
}

// ---- Project-wide --------------------------------------------------------------------------------

CrossReferenceRows find_all_references(const ProjectReferenceView& p, std::string_view tag_name) {
    CrossReferenceRows out;
    if (tag_name.empty()) return out;
    // Takes the rows by value, so they can be moved into the result without copying their texts
    // and ids.
    const auto append = [&](CrossReferenceRows rows) {
        for (CrossReferenceRow& r : rows) out.push_back(std::move(r));
    };
    // The order of these calls is the order of the list the user gets. The navigation tag, the IO
    // watch list and the bit-of-tag pointers have no search here; they appear only in the counts
    // of a rename.
    append(find_screen_references(section(p.screens), tag_name));
    append(find_dialog_references(section(p.dialogs), tag_name));
    append(find_master_references(section(p.masters), tag_name));
    append(find_sequence_references(section(p.sequences), tag_name));
    append(find_routine_references(section(p.logic_routines), tag_name));
    append(find_ladder_references(section(p.ladder_routines), tag_name));
    append(find_recipe_references(section(p.recipes), tag_name));
    append(find_data_logging_references(section(p.data_logging_configs), tag_name));
    // The only search that needs a second section: the tag list tells it which transfer ends are
    // tags themselves.
    append(find_data_transfer_references(section(p.data_transfers), tag_name, section(p.tags)));
    append(find_sql_cell_access_references(section(p.sql_cell_access), tag_name));
    append(find_report_references(section(p.reports), tag_name));
    return out;
}

RenameCounts rename_all_references(ProjectReferenceView& project, std::string_view old_name,
                                   std::string_view new_name) {
    // Plain Json pointers select the writing version of every walk; count_rename_impact differs
    // only in the const here and so visits the same places.
    Json* sections[13];
    sections_of(project, sections);
    return cascade(sections, project.screen_nav_tag, old_name, new_name);
}

RenameCounts count_rename_impact(const ProjectReferenceView& project, std::string_view old_name,
                                 std::string_view new_name) {
    const Json* sections[13];
    sections_of(project, sections);
    return cascade(sections, project.screen_nav_tag, old_name, new_name);
}

RenameCounts preview_rename_impact(const ProjectReferenceView& project, std::string_view old_name,
                                   std::string_view new_name) {
    // The copy's view points at the copy's own sections, so the real rename can run on it in full
    // and the result is dropped on return, apart from the counts.
    ProjectReferenceCopy copy(project);
    return rename_all_references(copy.view, old_name, new_name);
}

RenameCounts replace_all_references(ProjectReferenceView& project, std::string_view old_name,
                                    std::string_view new_name) {
    // Equal names must stop here and not merely for speed: `protect` would find the "old" and the
    // "new" key in the same entry and erase it.
    if (old_name.empty() || new_name.empty() || old_name == new_name) return {};
    // The new name's own descriptions and decimals win over the old name's.
    const auto protect = [&](Json* list, std::initializer_list<const char*> keys) {
        each_map(list, [&](Json& record) {
            for (const char* key : keys)
                if (Json* d = member(record, key); d && d->is_object() && d->contains(old_name) && d->contains(new_name))
                    d->erase(std::string(old_name));
        });
    };
    // Must run before the rename, which would overwrite the new name's value. Replacing A by B in
    // {"A": "x", "B": "y"} drops A first, leaving {"B": "y"}; the rename then finds no A in that
    // map and counts nothing for it.
    protect(project.recipes, {"tag_descriptions"});
    protect(project.data_logging_configs, {"tag_descriptions", "tag_decimals"});

    // The old tag stays defined, so its bit tags keep deriving their address from it.
    ProjectReferenceView view = project;
    // The view is a shallow copy: its pointers lead to the same sections, so the rename below
    // changes the project, while clearing this one pointer hides the tag list from the rename
    // alone and leaves the project's view intact.
    view.tags = nullptr;
    RenameCounts counts = rename_all_references(view, old_name, new_name);
    // The navigation tag is held by value, so the rename changed it only in the local view and it
    // has to be carried back.
    project.screen_nav_tag = view.screen_nav_tag;

    // Replacing A by B in a list that already had both leaves B twice, so the lists are cleaned
    // after the rename. The counts were taken before this and include the entries dropped here.
    // The cleaning covers every record, so repeats that were there earlier go too.
    each_map(project.recipes, [](Json& r) {
        if (Json* tags = member(r, "tags")) _dedupe_in_place(*tags);
    });
    each_map(project.data_logging_configs, [](Json& c) {
        if (Json* tags = member(c, "tags")) _dedupe_in_place(*tags);
    });
    each_map(project.sequences, [](Json& s) {
        if (Json* watch = member(s, "watch_tags")) _dedupe_in_place(*watch);
    });
    // The list itself is the section here, not a field of a record, so it needs its own null test.
    if (project.io_diag_watch) _dedupe_in_place(*project.io_diag_watch);
    return counts;
}

RenameCounts preview_replace_impact(const ProjectReferenceView& project, std::string_view old_name,
                                    std::string_view new_name) {
    // Here the copy also takes up the erased map entries and the de-duplication, neither of which
    // may reach the project in a preview.
    ProjectReferenceCopy copy(project);
    return replace_all_references(copy.view, old_name, new_name);
}

// ---- Device renames ------------------------------------------------------------------------------

DeviceTagRenames rename_device_tags(const Json& tags, const Json& device_id, std::string_view old_name,
                                    std::string_view new_name) {
    // The two forms use different spellings of the device: the ":" form has the name as written,
    // the "." form the sanitized prefix. Including the separator keeps PLC1 from matching a tag of
    // PLC10.
    const std::string old_colon = std::string(old_name) + ":";
    const std::string old_dot = sanitize_device_prefix(old_name) + ".";
    const std::string new_colon = std::string(new_name) + ":";
    const std::string new_dot = sanitize_device_prefix(new_name) + ".";
    // Holds the names of all tags, whatever their device, and must be complete before the second
    // pass, since a clash can be with a tag further down the list.
    std::unordered_set<std::string> taken;
    each_record(tags, [&](const Json& t) {
        if (const Json& name = json_member(t, "name"); name.is_string()) taken.insert(name.get<std::string>());
    });
    DeviceTagRenames out;
    // New names already given out in this call. They catch two tags that would end up with the
    // same name although no existing tag has it yet.
    std::unordered_set<std::string> proposed;
    each_record(tags, [&](const Json& t) {
        const auto id = t.find("device_id");
        // A tag without a device is skipped even when the id passed in is null; a plain comparison
        // would then treat every unassigned tag as one of this device's.
        if (id == t.end() || id->is_null() || *id != device_id) return;
        const std::string name = text(t, "name");
        std::string renamed;
        // Renaming PLC1 to PLC2 turns PLC1:Motor into PLC2:Motor. Only the start of the name is
        // exchanged, so the same text further on stays.
        if (py_startswith(name, old_colon)) renamed = new_colon + name.substr(old_colon.size());
        else if (py_startswith(name, old_dot)) renamed = new_dot + name.substr(old_dot.size());
        else {
            out.needs_review.push_back(name);
            return;
        }
        // Another tag of that name already exists: renaming would merge its references into it.
        if (renamed != name && (taken.contains(renamed) || !proposed.insert(renamed).second)) {
            // A tag whose name does not change, as when both device names give the same prefix, is
            // not a clash: its own name is in `taken`, and without the first test it would land
            // here. The test against `taken` also ignores that the other tag may itself be renamed
            // in this call, so such a pair is left for review.
            out.needs_review.push_back(name);
            return;
        }
        // `name` is copied into the pair and `renamed` is moved, which is possible because
        // `proposed` got its own copy. An unchanged name is entered too, mapped to itself.
        out.mapping.emplace_back(name, std::move(renamed));
    });
    return out;
}

}  // namespace velquor
