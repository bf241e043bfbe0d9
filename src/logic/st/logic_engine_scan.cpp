// The logic engine's scan: input refresh, one routine run, variables bound to one tag brought
// into agreement before each CALL and after the body, and change-only write-back.
#include <cmath>
#include <unordered_map>

#include "logic/st/logic_engine.h"

#include "core/tag_value.h"
#include "logic/st/st_native.h"
#include "logic/st/stdlib_clock.h"
#include "logic/st/stdlib_string_funcs.h"

namespace velquor::logic {

namespace {

// A step of a binding path that the value at hand cannot take. Reported, never passed on.
class PathStepError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string step_text(const PathStep& step) {
    if (const auto* i = std::get_if<std::int64_t>(&step)) return "[" + std::to_string(*i) + "]";
    return "'" + std::get<std::string>(step) + "'";
}

// The member `name` of `s`, looked for first where it was found last: a binding into a group of
// thousands of tags would otherwise compare names all along the group on every access.
StValue* member_of(StructValue& s, const std::string& name, std::uint32_t& hint) {
    const std::size_t n = s.size();
    if (hint < n && s.name_at(hint) == name) return &s.value_at(hint);
    for (std::size_t i = 0; i < n; ++i)
        if (s.name_at(i) == name) {
            hint = static_cast<std::uint32_t>(i);
            return &s.value_at(i);
        }
    return nullptr;
}

// The element of `container` that `step` names.
StValue* step_into(StValue& container, const PathStep& step, bool for_store_last, std::uint32_t& hint) {
    if (container.is_struct()) {
        const auto* member = std::get_if<std::string>(&step);
        if (!member) throw PathStepError("index " + step_text(step) + " applied to a structure");
        StValue* p = member_of(container.as_struct(), *member, hint);
        if (!p && !for_store_last) throw PathStepError("no member " + step_text(step));
        return p;
    }
    if (container.is_array()) {
        const auto* index = std::get_if<std::int64_t>(&step);
        if (!index) throw PathStepError("member " + step_text(step) + " applied to an array");
        ArrayValue& a = container.as_array();
        std::int64_t pos = 0;
        if (__builtin_sub_overflow(*index, a.lower, &pos) || pos < 0 || static_cast<std::uint64_t>(pos) >= a.elements.size())
            throw PathStepError("index " + step_text(step) + " is outside the array");
        return &a.elements[static_cast<std::size_t>(pos)];
    }
    throw PathStepError(step_text(step) + " applied to a value of type " + std::string(type_name(container)));
}

}  // namespace

std::string join_faults(const std::vector<std::string>& faults) {
    std::string joined;
    for (std::size_t i = 0; i < faults.size(); ++i) joined += (i ? "; " : "") + faults[i];
    return joined;
}

bool same_output_value(const StValue* previous, const StValue& current) {
    if (!previous) return current.is_none();
    const StValue& a = *previous;
    const StValue& b = current;
    if ((a.is_real() || b.is_real()) && a.is_number() && b.is_number()) {
        const double x = a.is_real() ? a.as_real() : static_cast<double>(a.as_int());
        const double y = b.is_real() ? b.as_real() : static_cast<double>(b.as_int());
        if (x == y) return true;
        const double tolerance = std::max(1e-06 * std::max(std::fabs(x), std::fabs(y)), 1e-12);
        return std::fabs(x - y) <= tolerance;
    }
    return py_eq(a, b);
}

StValue LogicEngine::get_path(const Binding& b) const {
    StValue* cur = &_scope->get_mut(b.root);
    for (std::size_t k = 1; k < b.steps.size(); ++k) cur = step_into(*cur, b.steps[k], false, b.member_hints[k]);
    return *cur;
}

void LogicEngine::set_path(const Binding& b, StValue value) {
    if (b.steps.size() == 1) {
        _scope->set(b.root, std::move(value));
        return;
    }
    StValue* cur = &_scope->get_mut(b.root);
    for (std::size_t k = 1; k + 1 < b.steps.size(); ++k) cur = step_into(*cur, b.steps[k], false, b.member_hints[k]);
    const PathStep& last = b.steps.back();
    std::uint32_t& hint = b.member_hints.back();
    if (cur->is_struct()) {
        if (const auto* member = std::get_if<std::string>(&last)) {
            if (StValue* p = member_of(cur->as_struct(), *member, hint)) {
                *p = std::move(value);
            } else {
                cur->as_struct().set(*member, std::move(value));  // an absent member is added
            }
            return;
        }
    }
    *step_into(*cur, last, false, hint) = std::move(value);
}

const StValue* LogicEngine::previous_value(int input_index, int output_index) const {
    if (input_index >= 0 && _scan_start[static_cast<std::size_t>(input_index)])
        return &*_scan_start[static_cast<std::size_t>(input_index)];
    if (output_index >= 0 && _output_cache[static_cast<std::size_t>(output_index)])
        return &*_output_cache[static_cast<std::size_t>(output_index)];
    return nullptr;
}

bool LogicEngine::written_in_pass(std::size_t input_index) const {
    const Binding& b = _inputs[input_index];
    const std::uint64_t pass = _scope->pass();
    for (int site : b.sure_sites)
        if (_scope->store_site_pass(site) == pass) return true;
    bool perhaps = b.shared;
    for (int site : b.perhaps_sites) perhaps = perhaps || _scope->store_site_pass(site) == pass;
    if (!perhaps) return false;
    // The store may have gone to another element, and a sharer may have left the value alone:
    // only a change of the value counts.
    const std::optional<StValue>& before = _pass_start[input_index];
    try {
        return !before || !same_output_value(&*before, get_path(b));
    } catch (const PathStepError&) {
        return true;
    }
}

void LogicEngine::sync_aliases() {
    for (const auto& group : _alias_groups) {
        std::optional<StValue> changed;
        for (const AliasMember& m : group) {
            StValue current;
            try {
                current = get_path(*m.binding);
            } catch (const PathStepError&) {
                continue;
            }
            // Without a value to compare with, an output counts as changed; an input or in-out
            // only when a routine wrote it, not for the initial value it still holds.
            const StValue* previous = previous_value(m.input_index, m.output_index);
            if (previous ? !same_output_value(previous, current)
                         : m.input_index < 0 || written(static_cast<std::size_t>(m.input_index)))
                changed = current;
        }
        if (!changed) continue;
        for (const AliasMember& m : group) {
            try {
                set_path(*m.binding, *changed);
            } catch (const PathStepError&) {
            }
        }
    }
}

void LogicEngine::agree_aliases_at_start() {
    _alias_pending.clear();
    for (std::size_t g = 0; g < _alias_groups.size(); ++g) {
        const std::vector<AliasMember>& group = _alias_groups[g];
        for (std::size_t m = 0; m < group.size(); ++m) {
            if (group[m].output_index < 0) continue;
            try {
                _alias_seen[g][m] = get_path(*group[m].binding);
            } catch (const PathStepError&) {
                _alias_seen[g][m].reset();
            }
        }
    }
}

void LogicEngine::agree_alias_group(std::size_t g, bool lone_change_only) {
    if (_alias_checked[g] == _alias_stamp) return;
    _alias_checked[g] = _alias_stamp;
    const std::vector<AliasMember>& group = _alias_groups[g];
    std::vector<std::optional<StValue>>& seen = _alias_seen[g];
    // A member written back to the tag that differs from what the group last agreed on was
    // stored into since; when several were, the last one decides, as in the one-shot runs. A
    // store into an input-only variable is the routine's own: it never reaches the tag, so it
    // reaches no alias either (generated routines store into two inputs of one tag to tell
    // whether the tag has a value yet).
    std::optional<StValue> changed;
    int changes = 0;
    for (std::size_t m = 0; m < group.size(); ++m) {
        if (group[m].output_index < 0) continue;
        try {
            StValue current = get_path(*group[m].binding);
            if (!seen[m]) {
                seen[m] = std::move(current);
            } else if (!same_output_value(&*seen[m], current)) {
                changed = std::move(current);
                ++changes;
            }
        } catch (const PathStepError&) {
        }
    }
    if (!changed || (lone_change_only && changes > 1)) return;
    for (std::size_t m = 0; m < group.size(); ++m) {
        try {
            set_path(*group[m].binding, *changed);
            seen[m] = *changed;
        } catch (const PathStepError&) {
        }
    }
}

const std::vector<std::size_t>* LogicEngine::alias_groups_of(const std::string& routine) const {
    const auto it = _alias_groups_of_routine.find(routine);
    return it == _alias_groups_of_routine.end() ? nullptr : &it->second;
}

void LogicEngine::agree_alias_groups(const std::vector<std::size_t>* groups, bool lone_change_only) {
    if (groups)
        for (const std::size_t g : *groups) agree_alias_group(g, lone_change_only);
}

void LogicEngine::agree_aliases_after_body() {
    ++_alias_stamp;
    for (const std::vector<std::size_t>* groups : _alias_pending) agree_alias_groups(groups, true);
    _alias_pending.clear();
    agree_alias_groups(alias_groups_of(_cyclic.routine), true);
}

void LogicEngine::agree_aliases_before(const std::string& target) {
    ++_alias_stamp;
    // Since the last agreement: the routine called then, and the routines running then or now.
    for (const std::vector<std::size_t>* groups : _alias_pending) agree_alias_groups(groups, false);
    _alias_pending.clear();
    for (const std::string* running : _call_table.routine_stack) {
        const std::vector<std::size_t>* groups = alias_groups_of(*running);
        agree_alias_groups(groups, false);
        if (groups) _alias_pending.push_back(groups);
    }
    if (const std::vector<std::size_t>* groups = alias_groups_of(target)) _alias_pending.push_back(groups);
}

LogicEngine::RoleRun LogicEngine::role_run(const std::string& role) const {
    RoleRun run;
    const auto name = _body_names.find(role);
    if (name != _body_names.end()) run.routine = name->second;
    const auto sets = _roles.find(role);
    if (sets != _roles.end()) run.sets = &sets->second;
    return run;
}

bool LogicEngine::write_output(std::size_t i, const StValue& value, const TagWriter& write_tag,
                               std::vector<std::string>& faults) {
    const Binding& b = _outputs[i];
    // A text's size is known without the copy that a refused write would not need.
    std::optional<Json> json;
    std::size_t bytes = 0;
    if (value.is_text()) {
        bytes = value.as_text().size();
    } else if (value.kind() >= StValue::Kind::Array) {
        json = to_json(value);
        bytes = text_bytes(*json);
    }
    // An array tag's element ("TA[3]") is held as the element and again in the array's list.
    const bool in_list = b.tag.size() > 2 && b.tag.back() == ']' && b.tag.find('[') != std::string::npos;
    const auto held = static_cast<std::int64_t>((in_list ? LIST_TEXT_COPIES : TAG_TEXT_COPIES) * bytes);
    std::int64_t& counted = _output_text_held[i];
    if (held > counted) {
        std::string why;
        if (failed(total_room_told(static_cast<std::size_t>(held - counted), &why))) {
            faults.push_back("write-back '" + b.path + "' -> '" + b.tag + "': " + why);
            return false;
        }
    }
    // The tag's copies count in the total where the tag's value is kept (the runtime's cache of
    // tag values), from whichever writer; here only the room they take is asked for.
    counted = held;
    write_tag(b.tag, json ? *json : to_json(value));
    return true;
}

void LogicEngine::release_output_texts() noexcept { _output_text_held.assign(_output_text_held.size(), 0); }

std::vector<std::string> LogicEngine::execute(const CompiledBody& body, const std::string& routine_name, const RoleSets* sets,
                                              const TagReader& read_tag, const TagWriter& write_tag, bool force_write) {
    // Machine code compiled since the last pass takes over here, between two passes.
    if (_native) _native->install();
    _scope->begin_pass();
    if (!_scan_start.empty() || !_inputs.empty()) _scan_start.assign(_inputs.size(), std::nullopt);
    for (std::size_t k = 0; k < _inputs.size(); ++k) {
        const Binding& b = _inputs[k];
        const Json value = read_tag(b.tag);
        if (value.is_null()) continue;
        StValue v = from_json(value);
        set_path(b, v);
        _scan_start[k] = std::move(v);
    }
    for (std::size_t k = 0; k < _inputs.size(); ++k) {
        const Binding& b = _inputs[k];
        _pass_start[k].reset();
        if (!b.shared && b.perhaps_sites.empty()) continue;
        try {
            _pass_start[k] = get_path(b);
        } catch (const PathStepError&) {
        }
    }

    std::vector<std::string> faults;
    {
        struct ClearHook {
            CallTable& calls;
            ~ClearHook() { calls.before_call = nullptr; }
        } clear{_call_table};
        // Variables bound to one tag agree inside the pass, so a routine sees what a routine
        // before it in the same pass wrote to the tag.
        const bool agree = !force_write && !_alias_groups.empty();
        if (force_write) _call_table.before_call = [this](const std::string&) { sync_aliases(); };
        if (agree) {
            agree_aliases_at_start();
            _call_table.before_call = [this](const std::string& target) { agree_aliases_before(target); };
        }
        faults = execute_routine(body, *_scope, _call_table, routine_name);
        if (agree) agree_aliases_after_body();
    }
    if (force_write) sync_aliases();
    // Kept until the in-out's write-back, which may come in a pass of another role.
    for (std::size_t k = 0; k < _inputs.size(); ++k)
        if (_inputs[k].output_index >= 0 && !_written[k]) _written[k] = written_in_pass(k) ? 1 : 0;

    if (sets) {
        // A value that an alias took over in the cyclic pass is not written to its tag again.
        std::unordered_map<int, StValue> alias_written;
        auto already_written = [&](std::size_t i, const StValue& current) {
            if (force_write || _output_alias_group.empty() || _output_alias_group[i] < 0) return false;
            const auto [it, fresh] = alias_written.try_emplace(_output_alias_group[i], current);
            if (fresh) return false;
            if (same_output_value(&it->second, current)) return true;
            it->second = current;
            return false;
        };
        for (std::size_t i = 0; i < _outputs.size(); ++i) {
            if (!sets->outputs[i]) continue;
            const Binding& b = _outputs[i];
            StValue current;
            try {
                current = get_path(b);
            } catch (const PathStepError& e) {
                faults.push_back("write-back '" + b.path + "' -> '" + b.tag + "': " + e.what());
                continue;
            }
            const bool forced = force_write && sets->forced[i];
            // An in-out is the routine's to write only once it stored into it: its tag may be a
            // device register that the project only reads, and neither the variable's initial
            // value nor the value just read may go back to it unasked.
            if (b.input_index < 0) {
                // A refused write leaves what the tag is known to hold: the next pass tries again.
                if ((forced || !same_output_value(previous_value(-1, static_cast<int>(i)), current)) &&
                    !already_written(i, current) && !write_output(i, current, write_tag, faults))
                    continue;
                _output_cache[i] = std::move(current);
                continue;
            }
            const auto k = static_cast<std::size_t>(b.input_index);
            bool write =
                _written[k] && (forced || !same_output_value(previous_value(b.input_index, static_cast<int>(i)), current));
            if (write && !already_written(i, current)) write = write_output(i, current, write_tag, faults);
            _written[k] = 0;
            // What the tag is known to hold: what was just written or read. Unwritten and unread,
            // it holds what it held, which is not the variable's value.
            if (write) {
                _output_cache[i] = std::move(current);
            } else if (_scan_start[k]) {
                _output_cache[i] = _scan_start[k];
            }
        }
    }
    return faults;
}

void LogicEngine::tick(const TagReader& read_tag, const TagWriter& write_tag) {
    if (!_scope || !_main_body) return;
    const WorkTimer timer;
    // Only a load replaces the body, and a load replaces the scope the pass runs in as well: no
    // pass survives one, so the body needs no reference of its own.
    _last_scan_faults = execute(*_main_body, _cyclic.routine, _cyclic.sets, read_tag, write_tag, false);
    _last_scan_ms = timer.elapsed_ns() * 1e-6;  // a product: no division's wait
}

std::vector<std::string> LogicEngine::run_once(const std::shared_ptr<const CompiledBody>& body, const std::string& role,
                                               const TagReader& read_tag, const TagWriter& write_tag) {
    if (!_scope || !body) return {};
    const std::shared_ptr<const CompiledBody> keep = body;
    const RoleRun run = role_run(role);
    std::vector<std::string> faults = execute(*keep, run.routine, run.sets, read_tag, write_tag, true);
    const std::string key = "_" + role;
    if (faults.empty()) {
        _compile_errors.erase(key);
    } else {
        _compile_errors[key] = join_faults(faults);
    }
    return faults;
}

std::vector<std::string> LogicEngine::run_startup(const TagReader& read_tag, const TagWriter& write_tag) {
    return run_once(_startup_body, "startup", read_tag, write_tag);
}

std::vector<std::string> LogicEngine::run_shutdown(const TagReader& read_tag, const TagWriter& write_tag) {
    return run_once(_shutdown_body, "shutdown", read_tag, write_tag);
}

}  // namespace velquor::logic
