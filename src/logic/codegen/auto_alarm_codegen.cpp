// Auto Alarms: validation, tag collection, the IF chain, and the banner seeds.
#include "logic/codegen/auto_alarm_codegen.h"

#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/py_number.h"
#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "logic/model/sequence_record.h"

namespace velquor::auto_alarm_codegen {

namespace {

using codegen::ValidationError;

const Json& list_of(const Json& record, const char* key) {
    static const Json empty = Json::array();
    const Json& v = json_member(record, key);
    return v.is_array() ? v : empty;
}

std::string text_of(const Json& v) {
    if (v.is_null()) return {};
    return v.is_string() ? v.get<std::string>() : value_to_text(v);
}

std::string trimmed(const Json& record, const char* key) { return std::string(py_strip(text_of(json_member(record, key)))); }

// An alarm ID as a whole number: integers unchanged, reals cut toward zero, booleans 0 or 1,
// texts holding a signed decimal integer. Nothing for anything else or beyond 64 bits.
std::optional<std::int64_t> whole_id(const Json& id) {
    if (id.is_number_float()) {
        const double d = id.get<double>();
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (id.is_number() || id.is_boolean() || id.is_string()) return value_to_int(id);
    return std::nullopt;
}

bool missing_id(const Json& id) { return id.is_null() || py_strip(text_of(id)).empty(); }

// The stored value as a literal: a text quoted, anything else as printed.
std::string literal_of(const Json& v) { return v.is_string() ? py_repr_str(v.get_ref<const std::string&>()) : value_to_text(v); }

bool is_raw_row(const Json& row) {
    const Json& type = json_member(row, "type");
    return type.is_string() && type.get_ref<const std::string&>() == "Raw ST";
}

struct Alarm {
    std::int64_t id = 0;
    std::string message;  // trimmed, line breaks as blanks
    const Json* conditions = nullptr;
};

std::vector<Alarm> validated_alarms(const Json& config) {
    const Json& alarms = list_of(config, "alarms");
    if (alarms.empty()) throw ValidationError("Add at least one alarm before generating ST.");
    std::vector<Alarm> out;
    out.reserve(alarms.size());
    std::unordered_map<std::int64_t, bool> used;
    used.reserve(alarms.size());
    std::size_t n = 0;
    for (const auto& alarm : alarms) {
        const std::string num = std::to_string(++n);
        const Json& id = json_member(alarm, "id");
        if (missing_id(id)) throw ValidationError("Alarm #" + num + " needs an ID before generating ST.");
        const auto whole = whole_id(id);
        if (!whole)
            throw ValidationError("Alarm #" + num + "'s ID (" + literal_of(id) + ") must be a whole number.");
        if (!used.emplace(*whole, true).second)
            throw ValidationError("Alarm ID " + std::to_string(*whole) +
                                  " is used by more than one alarm \u2014 IDs must be unique.");
        Alarm a;
        a.id = *whole;
        a.message = trimmed(alarm, "message");
        if (a.message.empty()) throw ValidationError("Alarm #" + num + " needs a Message before generating ST.");
        for (char& c : a.message) {
            if (c == '\r' || c == '\n') c = ' ';
        }
        a.conditions = &list_of(alarm, "conditions");
        if (a.conditions->empty())
            throw ValidationError("Alarm #" + num + " needs at least one condition row before generating ST.");
        std::size_t row_number = 0;
        for (const auto& row : *a.conditions) {
            ++row_number;
            if (const std::string problem = condition_row_problem(row); !problem.empty())
                throw ValidationError("Alarm #" + num + "'s condition row " + std::to_string(row_number) + " " + problem);
        }
        out.push_back(std::move(a));
    }
    return out;
}

// Tags in order of first reference, the Target Tag first.
class TagCollector {
public:
    void add(std::string_view candidate) {
        const std::string_view name = py_strip(candidate);
        if (name.empty() || seqgen::_is_literal(name) || seqgen::is_st_reserved(name)) return;
        if (_seen.insert(std::string(name)).second) tags.emplace_back(name);
    }
    std::vector<std::string> tags;

private:
    seqgen::NameSet _seen;
};

std::string condition_expr(const Json& row, const seqgen::LocalNameMap& locals) {
    const std::string value = text_of(json_member(row, "value"));
    if (is_raw_row(row)) {
        seqgen::TempAllocator no_groups("");
        std::string body;
        try {
            body = py_strip(seqgen::_substitute_raw(value.empty() ? std::string("TRUE") : value, locals, {}, {},
                                                    no_groups)
                                .first);
        } catch (const RegexLimitError& e) {
            throw ValidationError(e.what());
        }
        if (body.empty()) body = "TRUE";
        return seqgen::raw_condition(body);
    }
    const Json& onoff = json_member(row, "onoff");
    const bool off = onoff.is_string() && onoff.get_ref<const std::string&>() == "OFF";
    // Collected trimmed, so looked up trimmed: " Tank.Level" must meet its local name.
    return (off ? "(NOT " : "(") + seqgen::_local(py_strip(value), locals) + ")";
}

void append_alarm_expr(std::string& out, const Json& rows, const seqgen::LocalNameMap& locals) {
    bool first = true;
    for (const auto& row : rows) {
        if (!first) out += upper_ascii(trimmed(row, "join")) == "OR" ? " OR " : " AND ";
        first = false;
        out += condition_expr(row, locals);
    }
}

}  // namespace

std::string condition_row_problem(const Json& row) {
    if (is_raw_row(row)) return {};
    // Such a value gets no local name and would be written into the IF as it is.
    const std::string value = trimmed(row, "value");
    if (value.empty()) return "names no tag -- choose a project tag.";
    if (!seqgen::_is_literal(value) && seqgen::is_st_reserved(value))
        return "names " + value +
               ", whose first part is a reserved word, not a tag name -- choose a project tag or use a Raw ST row.";
    return {};
}

codegen::GeneratedRoutine generate_st(const Json& config, const seqgen::KnownTags& known_tags,
                                      const seqgen::NameSet& taken_locals) {
    const std::vector<Alarm> alarms = validated_alarms(config);
    const std::string target = trimmed(config, "target_tag");
    if (target.empty()) throw ValidationError("Set a Target Tag before generating ST.");
    // Such a name gets no local name, so no routine could write the alarm number into it.
    if (seqgen::_is_literal(target) || seqgen::is_st_reserved(target))
        throw ValidationError("The Target Tag " + target +
                              " is a literal or a reserved word, not a tag name -- choose a project tag.");

    TagCollector collector;
    collector.add(target);
    for (const auto& alarm : alarms) {
        for (const auto& row : *alarm.conditions) {
            if (is_raw_row(row)) {
                for (const auto& ref : seqgen::raw_st_tag_refs(text_of(json_member(row, "value")))) collector.add(ref);
            } else {
                collector.add(text_of(json_member(row, "value")));
            }
        }
    }
    const seqgen::LocalNameMap locals = seqgen::_build_local_name_map(collector.tags, taken_locals);
    std::vector<std::string> types;
    types.reserve(collector.tags.size());
    for (const auto& tag : collector.tags)
        types.push_back(codegen::declared_type(tag, known_tags, tag == target ? DEFAULT_TARGET_TYPE : "BOOL"));
    const std::string& target_local = locals.at(target);

    codegen::GeneratedRoutine result;
    std::string& out = result.source;
    out.reserve(256 + collector.tags.size() * 64 + alarms.size() * 160);
    out += "// Auto-generated by the Auto Alarms dialog.\n"
           "// Regenerating will overwrite this routine's source.\n";
    codegen::append_var_block(out, locals, types);
    bool first = true;
    for (const auto& alarm : alarms) {
        const std::string id = std::to_string(alarm.id);
        out += first ? "IF " : "ELSIF ";
        first = false;
        append_alarm_expr(out, *alarm.conditions, locals);
        out += " THEN  // Alarm ";
        out += id;
        out += ": ";
        out += seqgen::comment_text(alarm.message, false);
        out += "\n    ";
        out += target_local;
        out += " := ";
        out += id;
        out += ";\n";
    }
    out += "ELSE\n    ";
    out += target_local;
    out += " := 0;\nEND_IF;\n\n";
    result.var_bindings = codegen::bindings_of(locals);
    return result;
}

Json default_alarm_entries(const Json& config) {
    Json out = Json::array();
    const std::string target = trimmed(config, "target_tag");
    if (target.empty()) return out;
    for (const auto& alarm : list_of(config, "alarms")) {
        const std::string message = trimmed(alarm, "message");
        const Json& id = json_member(alarm, "id");
        if (message.empty() || id.is_null()) continue;
        const auto whole = whole_id(id);
        if (!whole) continue;
        out.push_back(Json{{"tag", target},
                           {"condition", std::to_string(*whole)},
                           {"message", message},
                           {"priority", "Med"},
                           {"group", ""}});
    }
    return out;
}

Json step_timeout_alarm_entries(const Json& sequences, const Json& logic_routines) {
    Json out = Json::array();
    const logic::RoutinesById by_id = logic::routines_by_id(logic_routines);
    if (!sequences.is_array()) return out;
    for (const auto& seq : sequences) {
        const Json* routine = logic::linked_routine(by_id, seq);
        if (!routine) continue;
        const std::string seq_name = text_of(json_member(seq, "name"));
        const std::string var = seqgen::_sanitize_name(seq_name.empty() ? std::string("Seq") : seq_name) + "_Alarm_ID";
        const std::string tag(py_strip(text_of(json_member(json_member(*routine, "var_bindings"), var.c_str()))));
        if (tag.empty()) continue;
        for (const auto& step : list_of(seq, "steps")) {
            if (json_member(step, "timeout_next_step").is_null()) continue;
            std::int64_t ms = 0;
            try {
                ms = seqgen::_ms(json_member(step, "timeout_secs"));
            } catch (const std::exception&) {
                ms = 0;  // a time that is no number counts as none; the TimeOut tag may still give one
            }
            if (ms <= 0 && trimmed(step, "timeout_tag").empty()) continue;
            const Json& number = json_member(step, "step_number");
            if (number.is_null()) continue;
            const std::string number_text = text_of(number);
            const std::string step_name = trimmed(step, "name");
            out.push_back(Json{{"tag", tag},
                               {"condition", number_text},
                               {"message", "Alarm " + (step_name.empty() ? "Step_" + number_text : step_name)},
                               {"priority", "Med"},
                               {"group", seq_name}});
        }
    }
    return out;
}

}  // namespace velquor::auto_alarm_codegen
