// Reading the ladder routine record with its defaults.
#include "hmi/logic/ladder_record.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/py_number.h"
#include "core/py_text.h"

namespace velquor::laddergen {

namespace {

// Both limits are held in 64 bits, so wider input can be compared with them before it is narrowed.
constexpr std::int64_t DINT_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t DINT_MAX = std::numeric_limits<std::int32_t>::max();

struct FieldDefault {
    std::string_view type;
    std::string_view key;
    std::string_view value;
};

// These apply when the key is missing or null. An empty text is a value of its own and is not
// replaced.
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
std::string shown(const Json& v) {
    return v.is_string() ? py_repr_str(v.get<std::string>()) : v.dump();
}

}  // namespace

// An op that has no edge block gives an empty view.
std::string_view edge_fb_type(std::string_view op) {
    for (const auto& [edge_op, fb_type] : EDGE_FB_TYPES)
        if (edge_op == op) return fb_type;
    return {};
}

// The reference points into the node, or to a shared null when the key is missing or the node is
// no object. Callers can thus test for null alone, but must keep the node alive.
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

// The unsigned test has to come before the integer one, because the library reports unsigned
// numbers as integers too and values above the signed range would be misread. A coil without "op"
// gives "OTE"; an array or object throws.
std::string text_field(const Json& record, const char* key, std::string_view type) {
    const Json& v = member(record, key);
    if (v.is_null()) return std::string(field_default(type, key));
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return py_int_str(v.get<std::int64_t>());
    if (v.is_number_float()) return py_float_repr(v.get<double>());
    throw std::invalid_argument(std::string("'") + key + "' must be text, not " + v.dump());
}

std::string text_field(const Json& node, const char* key) {
    return text_field(node, key, node_type(node));
}

// A missing preset is 0 and a negative one is raised to 0, while one above the DINT maximum throws
// instead of being cut: 2147483647 passes, 2147483648 does not. Texts, booleans and NaN are
// refused.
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
    if (v.is_number_float() && !std::isnan(v.get<double>())) {
        // Rounding comes before the limit check, so the limit applies to the value that is
        // returned.
        const double ms = py_round(v.get<double>());
        if (ms > double(DINT_MAX)) throw too_long();
        return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
    }
    throw std::invalid_argument("preset " + shown(v) + " is not a number of milliseconds");
}

// Unlike the timer preset, a negative count is kept down to the DINT minimum, a text is parsed,
// and a fraction is cut toward zero: 7.9 gives 7 and -7.9 gives -7.
std::int64_t counter_preset(const Json& counter) {
    const Json& v = member(counter, "preset");
    if (v.is_null()) return 0;
    std::int64_t pv = 0;
    bool fits = true;
    try {
        if (v.is_number_unsigned()) {
            // The size is checked before the cast, as a large unsigned value could turn negative.
            // The 0 is only a filler; with fits false the function throws below and shows the
            // original value.
            fits = v.get<std::uint64_t>() <= std::uint64_t(DINT_MAX);
            pv = fits ? static_cast<std::int64_t>(v.get<std::uint64_t>()) : 0;
        } else if (v.is_number_integer()) {
            pv = v.get<std::int64_t>();
        } else if (v.is_number_float()) {
            const double x = v.get<double>();
            // Caught by the handler below, which replaces the short text with the full message.
            if (std::isnan(x)) throw std::invalid_argument("NaN");
            fits = std::trunc(x) >= double(DINT_MIN) && std::trunc(x) <= double(DINT_MAX);
            pv = fits ? static_cast<std::int64_t>(std::trunc(x)) : 0;
        } else if (v.is_string()) {
            pv = py_int(v.get<std::string>());
        } else {
            throw std::invalid_argument("not a number");
        }
    } catch (const std::overflow_error&) {
        // A number too large to parse is reported as out of range, not as malformed.
        fits = false;
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("preset " + shown(v) + " is not a whole number");
    }
    if (!fits || pv < DINT_MIN || pv > DINT_MAX)
        throw std::invalid_argument("preset " + shown(v) + " is outside the DINT range (" + std::to_string(DINT_MIN) +
                                    " to " + std::to_string(DINT_MAX) + ")");
    return pv;
}

}  // namespace velquor::laddergen
