#include "logic/codegen/ladder_live_eval.h"

#include <exception>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/model/ladder_record.h"
#include "logic/st/st_name_rules.h"
#include "logic/st/st_value.h"

namespace velquor::ladder {

namespace {

using laddergen::member;

// A name field as the generator reads it (a number as Python's str() writes it), so the
// identifier looked up is the one the generated routine declared. `fallback` when absent; a
// null, list or map reads as the empty text.
std::string name_field(const Json& node, const char* key, const char* fallback) {
    const auto it = node.find(key);
    if (it == node.end()) return fallback;
    const Json& v = *it;
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number() || v.is_boolean()) return value_to_text(v);
    return {};
}

// The output `field` of the snapshot entry `instance`; false for no snapshot, no entry, an
// entry that is no block instance, or a block without that field.
const logic::FbInstance* instance_of(const logic::EngineSnapshot* snapshot, const std::string& instance) {
    if (!snapshot || snapshot->empty()) return nullptr;
    const logic::StValue* entry = snapshot->find(laddergen::_sanitize_instance_name(instance));
    return entry && entry->is_fb() ? &entry->as_fb() : nullptr;
}

bool member_on(const logic::FbInstance& fb, std::string_view field) {
    const auto index = fb.find_member(field);
    return index && logic::truthy(fb.member(*index));
}

bool instance_field(const logic::EngineSnapshot* snapshot, const std::string& instance, const std::string& field) {
    const logic::FbInstance* fb = instance_of(snapshot, instance);
    return fb && member_on(*fb, field);
}

struct Evaluator {
    const LiveTagValue& live_tag_value;
    const logic::EngineSnapshot* snapshot;
    bool too_deep = false;

    Json tag_value(const std::string& tag) const { return live_tag_value ? live_tag_value(tag) : Json(); }

    bool eval(const Json& node, int depth) {
        if (depth > laddergen::MAX_CONDITION_DEPTH) {
            too_deep = true;
            return false;
        }
        if (node.is_null()) return true;
        // Not a node at all: the generator renders it TRUE and the rung tree skips it.
        if (!node.is_object()) return true;
        const Json& type_value = member(node, "type");
        if (!type_value.is_string()) return false;
        const std::string& type = type_value.get_ref<const std::string&>();
        if (type == "contact") {
            const std::string op = name_field(node, "op", "XIC");
            if (op == "OSR" || op == "OSF") return instance_field(snapshot, name_field(node, "instance", ""), "Q");
            const Json& tag = member(node, "tag");
            const bool on = is_truthy(tag_value(tag.is_string() ? tag.get<std::string>() : std::string()));
            // Only the editors' ops come here normally; any other op shows as normally closed.
            return op == "XIC" ? on : !on;
        }
        if (type == "compare") {
            const Json empty = "";
            const auto t1 = node.find("tag1");
            const auto t2 = node.find("tag2");
            const Json a = _resolve_value(t1 != node.end() ? *t1 : empty, live_tag_value);
            const Json b = _resolve_value(t2 != node.end() ? *t2 : empty, live_tag_value);
            return _apply_opr(a, b, name_field(node, "opr", "="));
        }
        if (type == "fb_bit") return instance_field(snapshot, name_field(node, "instance", ""), name_field(node, "field", "Q"));
        if (type == "raw") return false;
        if (type == "series" || type == "parallel") {
            const Json& items = member(node, "items");
            if (!items.is_array() || items.empty()) return true;
            const bool series = type == "series";
            bool all = true, any = false;
            // Every item is evaluated, as the generated routine evaluates every term.
            for (const Json& item : items) {
                const bool on = eval(item, depth + 1);
                all = all && on;
                any = any || on;
            }
            return series ? all : any;
        }
        return false;
    }
};

}  // namespace

Json _resolve_value(const Json& token, const LiveTagValue& live_tag_value) {
    if (token.is_number() || token.is_boolean()) return token;
    const std::string text = token.is_string() ? utf8_decode_replacing(token.get_ref<const std::string&>()) : "";
    const std::string trimmed(py_strip(text));
    if (!seqgen::_is_literal(trimmed)) return live_tag_value ? live_tag_value(trimmed) : Json();
    const std::string upper = py_upper(trimmed);
    if (upper == "TRUE") return true;
    if (upper == "FALSE") return false;
    if (const auto number = py_float_from_text(trimmed)) return *number;
    return std::string(py_strip(trimmed, "'"));
}

bool _apply_opr(const Json& a, const Json& b, std::string_view opr) {
    try {
        const logic::StValue x = logic::from_json(a);
        const logic::StValue y = logic::from_json(b);
        if (opr == "=") return logic::py_eq(x, y);
        if (opr == "<>") return !logic::py_eq(x, y);
        const bool orderable = (x.is_number() && y.is_number()) || (x.is_text() && y.is_text());
        if (!orderable) return false;
        if (opr == "<") return logic::py_lt(x, y);
        if (opr == ">") return logic::py_gt(x, y);
        if (opr == "<=") return logic::py_le(x, y);
        if (opr == ">=") return logic::py_ge(x, y);
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool _eval_condition(const Json& node, const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot) {
    try {
        Evaluator e{live_tag_value, snapshot};
        const bool on = e.eval(node, 1);
        return on && !e.too_deep;
    } catch (const std::exception&) {
        // The tag hook failed: shown as not energised, like any value that cannot be read.
        return false;
    }
}

bool _output_live(const Json& out, const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot) {
    if (!out.is_object()) return false;
    try {
        const std::string type = name_field(out, "type", "");
        if (type == "coil") {
            const Json& tag = member(out, "tag");
            return live_tag_value && is_truthy(live_tag_value(tag.is_string() ? tag.get<std::string>() : std::string()));
        }
        if (type == "timer" || type == "counter") return instance_field(snapshot, name_field(out, "instance", ""), "Q");
        if (type == "motion") {
            // MC_Power reports Status and has no Busy; every other motion block has Busy.
            const logic::FbInstance* fb = instance_of(snapshot, name_field(out, "instance", ""));
            if (!fb) return false;
            return fb->has_member("Busy") ? member_on(*fb, "Busy") : member_on(*fb, "Status");
        }
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace velquor::ladder
