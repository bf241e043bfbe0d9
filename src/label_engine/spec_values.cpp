/*
 * Reads fields from loosely typed JSON and converts them to numbers or text, following Python's
 * conventions. The optional and required lookups share one search and differ only in how they
 * treat a missing key. The converters take the field's name along with its value, so that a
 * refusal is a SpecError naming the field and showing the value.
 */
#include "label_engine/spec_values.h"

#include <exception>
#include <limits>

#include "core/json_codec.h"
#include "core/py_number.h"
#include "core/tag_value.h"
#include "label_engine/label_errors.h"

namespace velquor::label {
namespace {

SpecError bad_value(std::string_view what, const Json& value) {
    return SpecError("Invalid value for '" + std::string(what) + "': " + literal_form(value));
}

}  // namespace

// A map that is not an object counts as having no fields. A key holding null still yields a
// pointer, which points into the map and must not outlive it.
const Json* find_field(const Json& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// The fallback covers only a missing key; a stored null is returned as null.
Json field_or(const Json& map, std::string_view key, const Json& fallback) {
    const Json* v = find_field(map, key);
    return v ? *v : fallback;
}

// The reference points into the map, so do not pass a temporary and keep the result.
const Json& required_field(const Json& map, std::string_view key) {
    const Json* v = find_field(map, key);
    if (!v) throw SpecError("Missing field '" + std::string(key) + "'");
    return *v;
}

std::int64_t whole_number(const Json& value, std::string_view what) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Must come before the signed test, which also accepts unsigned values: 9223372036854775808
    // would pass there and turn negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw bad_value(what, value);
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // int() of a real or a text, as Python reads them: leading zeros, Unicode white space and
    // digits, underscores between digits.
    if (value.is_number_float() || value.is_string()) {
        try {
            // A real loses its fraction, so 9100.9 gives 9100.
            return value.is_string() ? py_int(value.get_ref<const std::string&>()) : py_int(value.get<double>());
        } catch (const std::exception&) {
            throw bad_value(what, value);
        }
    }
    throw bad_value(what, value);
}

// Stricter than whole_number about text: "5" is refused here, though it converts there.
double number_value(const Json& value, std::string_view what) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    throw bad_value(what, value);
}

const std::string& text_value(const Json& value, std::string_view what) {
    if (!value.is_string()) throw SpecError("'" + std::string(what) + "' must be text, not " + literal_form(value));
    return value.get_ref<const std::string&>();
}

bool truth(const Json& value) { return is_truthy(value); }

std::string text_form(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return py_float_repr(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    default: {
        DumpOptions opts;
        // Keeps non-ASCII characters of arrays and objects as they are instead of escaping them.
        opts.ensure_ascii = false;
        return json_dumps(value, opts);
    }
    }
}

// The quotes let an error message tell the text '9100' from the number 9100.
std::string literal_form(const Json& value) {
    if (value.is_string()) return "'" + value.get<std::string>() + "'";
    return text_form(value);
}

}  // namespace velquor::label
