// Reading the ladder routine record with its defaults.
#include "logic/model/ladder_record.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/py_number.h"
#include "core/py_text.h"

namespace velquor::laddergen {

namespace {

// Both limits are held in 64 bits, so a preset read as a 64-bit integer is compared before
// anything narrows it. They work out to -2147483648 and 2147483647.
constexpr std::int64_t DINT_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t DINT_MAX = std::numeric_limits<std::int32_t>::max();

struct FieldDefault {
    std::string_view type;
    std::string_view key;
    std::string_view value;
};

// A type and key pair with no row here has no default, and field_default then gives an empty text:
// a contact without "op" reads as XIC, one without "tag" as "".
constexpr std::array<FieldDefault, 7> DEFAULTS{{
    {"contact", "op", "XIC"},
    {"compare", "opr", "="},
    {"fb_bit", "field", "Q"},
    {"coil", "op", "OTE"},
    {"timer", "fb_type", "TON"},
    {"counter", "fb_type", "CTU"},
    {"motion", "fb_type", "MC_Power"},
}};

// The value as the user would read it back in a message: a text quoted, anything else as JSON.
std::string record_shown(const Json& v) {
    return v.is_string() ? py_repr_str(v.get<std::string>()) : v.dump();
}

// The keys of each node type that hold text (a scalar reads as its text, see text_field).
struct NodeKeys {
    std::string_view type;
    // Slots a row leaves out are null pointers, which text_keys_problem skips. The size is that of
    // the longest row, motion, so a longer row needs a larger array.
    std::array<const char*, 7> text_keys;
};

// A type must have a row here to be accepted at all, even with no text keys: series and parallel
// are listed empty because condition_problem walks their "items" itself.
constexpr std::array<NodeKeys, 6> CONDITION_KEYS{{
    {"series", {}},
    {"parallel", {}},
    {"contact", {"op", "tag", "instance"}},
    {"compare", {"opr", "tag1", "tag2"}},
    {"fb_bit", {"instance", "field"}},
    {"raw", {"text"}},
}};

constexpr std::array<NodeKeys, 5> OUTPUT_KEYS{{
    {"coil", {"op", "tag"}},
    {"timer", {"fb_type", "instance"}},
    {"counter", {"fb_type", "instance", "acc_tag"}},
    {"raw_st", {"text"}},
    {"motion", {"fb_type", "instance", "axis_name", "position", "velocity", "acceleration", "deceleration"}},
}};

// Null stands for both a missing or non-text type and an unknown one; node_problem tells them
// apart for the message.
template <std::size_t N>
const NodeKeys* keys_of(const std::array<NodeKeys, N>& table, const Json& node) {
    const Json& type = member(node, "type");
    if (!type.is_string()) return nullptr;
    for (const NodeKeys& k : table)
        if (k.type == type.get_ref<const std::string&>()) return &k;
    return nullptr;
}

// Null counts as a scalar, so an absent key passes the check and is later filled by text_field
// with its default.
bool is_scalar(const Json& v) { return !v.is_array() && !v.is_object() && !v.is_binary(); }

// The first text key of the node holding a list or map.
std::string text_keys_problem(const Json& node, const NodeKeys& keys, const std::string& where) {
    for (const char* key : keys.text_keys)
        if (key && !is_scalar(member(node, key))) return where + ": \"" + key + "\" is not text";
    return {};
}

// Called once keys_of has found no row, so the last return needs no test: the type is a text, but
// not one in the table.
std::string node_problem(const Json& node, const std::string& where, const char* kind) {
    if (!node.is_object()) return where + " is not a map";
    const Json& type = member(node, "type");
    if (!type.is_string()) return where + " has no \"type\"";
    return where + " has the type " + record_shown(type) + ", which is no " + kind + " element";
}

std::string condition_problem(const Json& node, const std::string& where, int depth) {
    // Tested before the node is looked at, which bounds the recursion. The outermost node has
    // depth 0, so a node at exactly MAX_CONDITION_DEPTH still passes.
    if (depth > MAX_CONDITION_DEPTH)
        return where + " is nested deeper than " + std::to_string(MAX_CONDITION_DEPTH) + " levels";
    const NodeKeys* keys = keys_of(CONDITION_KEYS, node);
    if (!keys) return node_problem(node, where, "condition");
    if (keys->type == "series" || keys->type == "parallel") {
        const Json& items = member(node, "items");
        // A group without items is accepted as an empty one.
        if (items.is_null()) return {};
        if (!items.is_array()) return where + ": \"items\" is not a list";
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The place grows with each level and counts from 1, giving for example "Rung 2
            // condition item 1 item 3".
            std::string p = condition_problem(items[i], where + " item " + std::to_string(i + 1), depth + 1);
            if (!p.empty()) return p;
        }
        return {};
    }
    return text_keys_problem(node, *keys, where);
}

std::string output_problem(const Json& node, const std::string& where) {
    const NodeKeys* keys = keys_of(OUTPUT_KEYS, node);
    if (!keys) return node_problem(node, where, "output");
    std::string p = text_keys_problem(node, *keys, where);
    if (!p.empty()) return p;
    // Gives the problem text, or an empty one when the value will do. With text_too a preset such
    // as "10" passes, since counter_preset can parse it; timer_preset_ms takes no text, so the
    // timer asks without it. Booleans are refused either way.
    const auto number_or_null = [&](const char* key, bool text_too) {
        const Json& v = member(node, key);
        if (v.is_null() || v.is_number() || (text_too && v.is_string())) return std::string();
        return where + ": \"" + key + "\" is not a number";
    };
    if (keys->type == "timer") return number_or_null("preset_ms", false);
    if (keys->type == "counter") {
        p = number_or_null("preset", true);
        const Json& reset = member(node, "reset_condition");
        // The reset condition is a tree of its own, so its depth starts again at 0.
        if (p.empty() && !reset.is_null()) p = condition_problem(reset, where + " reset condition", 0);
        return p;
    }
    if (keys->type == "motion") {
        const Json& axis = member(node, "axis_tags");
        if (axis.is_null()) return {};
        if (!axis.is_object()) return where + ": \"axis_tags\" is not a map";
        for (const auto& [m, tag] : axis.items())
            if (!is_scalar(tag)) return where + ": the tag of axis member " + py_repr_str(m) + " is not text";
    }
    return {};
}

}  // namespace

// Gives the first problem in list order, or an empty text when there is none. Only the shape is
// checked, not the range: a timer preset of 3000000000 passes here and throws later in
// timer_preset_ms.
std::string rung_list_problem(const Json& rungs) {
    if (!rungs.is_array()) return "the rung list is not a list";
    for (std::size_t r = 0; r < rungs.size(); ++r) {
        const Json& rung = rungs[r];
        const std::string where = "Rung " + std::to_string(r + 1);
        if (!rung.is_object()) return where + " is not a map";
        if (!is_scalar(member(rung, "comment"))) return where + ": \"comment\" is not text";
        const Json& condition = member(rung, "condition");
        if (!condition.is_null()) {
            std::string p = condition_problem(condition, where + " condition", 0);
            if (!p.empty()) return p;
        }
        const Json& outputs = member(rung, "outputs");
        if (outputs.is_null()) continue;
        if (!outputs.is_array()) return where + ": \"outputs\" is not a list";
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            std::string p = output_problem(outputs[o], where + " output " + std::to_string(o + 1));
            if (!p.empty()) return p;
        }
    }
    return {};
}

// An op without an entry in the table gives an empty view.
std::string_view edge_fb_type(std::string_view op) {
    for (const auto& [edge_op, fb_type] : EDGE_FB_TYPES)
        if (edge_op == op) return fb_type;
    return {};
}

// An absent key, an explicit null and a node that is no map all read as the same shared null, so
// callers need one test. Otherwise the reference points into the node and must not outlive it.
const Json& member(const Json& node, std::string_view key) {
    static const Json none;
    if (!node.is_object()) return none;
    for (const auto& [k, v] : node.get_ref<const Json::object_t&>())
        if (k == key) return v;
    return none;
}

std::string node_type(const Json& node) {
    const Json& v = member(node, "type");
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::string_view field_default(std::string_view type, std::string_view key) {
    for (const auto& d : DEFAULTS)
        if (d.type == type && d.key == key) return d.value;
    return {};
}

// Only null takes the default; an empty text that is present stays empty. Lists, maps and binary
// values throw.
std::string text_field(const Json& record, const char* key, std::string_view type) {
    const Json& v = member(record, key);
    if (v.is_null()) return std::string(field_default(type, key));
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values, and one above the signed 64-bit range would come out wrong.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return py_int_str(v.get<std::int64_t>());
    if (v.is_number_float()) return py_float_repr(v.get<double>());
    throw std::invalid_argument(std::string("'") + key + "' must be text, not " + v.dump());
}

std::string text_field(const Json& node, const char* key) {
    return text_field(node, key, node_type(node));
}

// Absent and negative presets become 0, while one above the DINT maximum throws rather than being
// cut down to it.
std::int64_t timer_preset_ms(const Json& timer) {
    const Json& v = member(timer, "preset_ms");
    const auto too_long = [&] {
        return std::invalid_argument("preset " + v.dump() + " ms is above the longest timer preset (" +
                                     std::to_string(DINT_MAX) + " ms)");
    };
    if (v.is_null()) return 0;
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::uint64_t(DINT_MAX)) throw too_long();
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) {
        const std::int64_t ms = v.get<std::int64_t>();
        if (ms > DINT_MAX) throw too_long();
        return ms < 0 ? 0 : ms;
    }
    // NaN is kept out because it compares false with both bounds and would reach the cast, which
    // is undefined for it. It falls through to the throw below, as texts and booleans do.
    if (v.is_number_float() && !std::isnan(v.get<double>())) {
        const double ms = py_round(v.get<double>());
        if (ms > double(DINT_MAX)) throw too_long();
        return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
    }
    throw std::invalid_argument("preset " + record_shown(v) + " is not a number of milliseconds");
}

// Unlike the timer preset, negatives are kept and fractions are cut toward zero: 3.9 gives 3 and
// -3.9 gives -3.
std::int64_t counter_preset(const Json& counter) {
    const Json& v = member(counter, "preset");
    if (v.is_null()) return 0;
    std::int64_t pv = 0;
    bool fits = true;
    // The exceptions thrown inside only pick the message: an overflow_error ends in the range
    // message below, an invalid_argument in the "not a whole number" one.
    try {
        if (v.is_number_unsigned()) {
            fits = v.get<std::uint64_t>() <= std::uint64_t(DINT_MAX);
            pv = fits ? static_cast<std::int64_t>(v.get<std::uint64_t>()) : 0;
        } else if (v.is_number_integer()) {
            pv = v.get<std::int64_t>();
        } else if (v.is_number_float()) {
            const double x = v.get<double>();
            if (std::isnan(x)) throw std::invalid_argument("NaN");
            // Cutting comes before comparing, so 2147483647.9 still fits. The cast runs only when
            // the value fits, as it is undefined otherwise.
            fits = std::trunc(x) >= double(DINT_MIN) && std::trunc(x) <= double(DINT_MAX);
            pv = fits ? static_cast<std::int64_t>(std::trunc(x)) : 0;
        } else if (v.is_string()) {
            pv = py_int(v.get<std::string>());
        } else {
            throw std::invalid_argument("not a number");
        }
    } catch (const std::overflow_error&) {
        fits = false;
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("preset " + record_shown(v) + " is not a whole number");
    }
    // Both tests are needed: the unsigned and float branches report through fits and leave pv at
    // 0, while the signed and text branches set only pv.
    if (!fits || pv < DINT_MIN || pv > DINT_MAX)
        throw std::invalid_argument("preset " + record_shown(v) + " is outside the DINT range (" + std::to_string(DINT_MIN) +
                                    " to " + std::to_string(DINT_MAX) + ")");
    return pv;
}

}  // namespace velquor::laddergen
