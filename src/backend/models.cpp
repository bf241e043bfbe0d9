/*
 * Describes each request body as a table of fields and checks JSON against such a table.
 * validate_model walks the fields and hands each present value to check_value, which goes by the
 * field's kind and calls validate_model again for nested models. Problems are collected in one
 * shared errors array instead of stopping at the first, and a level has failed when that array
 * grew while it ran. A body that passed can then go through without_null_fields. The tables are
 * built during static initialization, so static initializers in other source files must not rely
 * on them.
 */
#include "backend/models.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace velquor::backend {

namespace {

// A missing key is a problem, and so is an explicit null, because the field is not nullable and
// null fits none of the kinds.
Field req(std::string name, FieldKind kind, const Model* model = nullptr) {
    return Field{std::move(name), kind, true, false, nullptr, model};
}
// Only a missing key takes the default; an explicit null is still checked and refused. The default
// itself is never checked, so it must already fit the kind.
Field opt(std::string name, FieldKind kind, Json def, const Model* model = nullptr) {
    return Field{std::move(name), kind, false, false, std::move(def), model};
}
// A missing key and an explicit null both end as null in the checked body, so later code cannot
// tell them apart.
Field nullable(std::string name, FieldKind kind, const Model* model = nullptr) {
    return Field{std::move(name), kind, false, true, nullptr, model};
}

// Works on a copy, so sibling fields and list items each extend the same parent path. The key is a
// field name or a list index.
Json at(const Json& loc, const Json& key) {
    Json l = loc;
    l.push_back(key);
    return l;
}

void problem(Json& errors, const char* type, const Json& loc, const char* msg) {
    errors.push_back(Json{{"type", type}, {"loc", loc}, {"msg", msg}});
}

// A decimal integer text with optional surrounding blanks and sign, as lax model checks take it.
bool parse_integer_text(const std::string& s, std::int64_t& out) {
    // The range [i, n) shrinks from both ends to leave out the blanks; " -42 " leaves "-42". `out`
    // is written only on success.
    std::size_t i = 0, n = s.size();
    while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    while (n > i && std::isspace(static_cast<unsigned char>(s[n - 1]))) --n;
    if (i == n) return false;
    bool neg = false;
    // Takes one sign at most, so "+-5" fails at the digit test; a sign with nothing after it fails
    // on the next line.
    if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
    if (i == n) return false;
    std::uint64_t v = 0;
    for (; i < n; ++i) {
        if (s[i] == '_' ) return false;
        if (s[i] < '0' || s[i] > '9') return false;
        const std::uint64_t d = static_cast<std::uint64_t>(s[i] - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. With v =
        // 1844674407370955161 a further digit 5 still fits 64 bits and a 6 is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    // The negative side reaches one further: 9223372036854775808 passes only with a minus sign.
    const std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    if (v > limit) return false;
    // Negating while still unsigned avoids signed overflow for the lowest value, whose magnitude
    // has no positive int64 counterpart.
    out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return true;
}

Json check_value(const Field& f, const Json& v, const Json& loc, Json& errors);

// Accepts integers, whole floats and integer text, and gives all of them back as signed 64-bit, so
// handlers meet one number type: 3.0 and "3" both become 3. Booleans, null, lists and objects fall
// through to the last problem.
Json check_integer(const Json& v, const Json& loc, Json& errors) {
    // is_number_integer is true for unsigned values too, so those are kept out here and get their
    // own range check below.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v;
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Json(static_cast<std::int64_t>(v.get<std::uint64_t>()));
        problem(errors, "int_type", loc, "Input should be a valid integer");
        return nullptr;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Must come before the whole-number test, which an infinity would pass because it equals
        // its own truncation.
        if (!std::isfinite(d)) {
            problem(errors, "finite_number", loc, "Input should be a finite number");
            return nullptr;
        }
        if (d != std::trunc(d)) {
            problem(errors, "int_from_float", loc, "Input should be a valid integer, got a number with a fractional part");
            return nullptr;
        }
        // The bounds are -2^63 and 2^63 as doubles. The lower one is itself a valid int64, the
        // upper one is one too many, hence < and >=; converting a double outside the range would
        // be undefined.
        if (d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
            problem(errors, "int_type", loc, "Input should be a valid integer");
            return nullptr;
        }
        return Json(static_cast<std::int64_t>(d));
    }
    if (v.is_string()) {
        std::int64_t out = 0;
        if (parse_integer_text(v.get<std::string>(), out)) return Json(out);
        problem(errors, "int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer");
        return nullptr;
    }
    problem(errors, "int_type", loc, "Input should be a valid integer");
    return nullptr;
}

// Checks every item even after one has failed, so all bad items are reported together. For ["a",
// 5] as a StringList at ["tags"], the problem gets the path ["tags", 1] and the whole list becomes
// null.
Json check_list(const Json& v, const Json& loc, Json& errors, const std::function<Json(const Json&, const Json&)>& item) {
    if (!v.is_array()) {
        problem(errors, "list_type", loc, "Input should be a valid list");
        return nullptr;
    }
    Json out = Json::array();
    const std::size_t before = errors.size();
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(item(v[i], at(loc, static_cast<std::int64_t>(i))));
    // Counts problems instead of looking for nulls in the result; entries left by earlier fields
    // do not matter, as only growth since `before` counts.
    return errors.size() == before ? out : Json(nullptr);
}

// Returns the value in checked form, or null after adding at least one problem. Object and
// ObjectList fields must have their model set, since it is dereferenced without a test. Maps are
// returned whole, with nothing inside them examined.
Json check_value(const Field& f, const Json& v, const Json& loc, Json& errors) {
    switch (f.kind) {
        case FieldKind::String:
            if (v.is_string()) return v;
            problem(errors, "string_type", loc, "Input should be a valid string");
            return nullptr;
        case FieldKind::Integer:
            return check_integer(v, loc, errors);
        case FieldKind::Map:
            if (v.is_object()) return v;
            problem(errors, "dict_type", loc, "Input should be a valid dictionary");
            return nullptr;
        case FieldKind::MapList:
            return check_list(v, loc, errors, [&](const Json& e, const Json& l) -> Json {
                if (e.is_object()) return e;
                problem(errors, "dict_type", l, "Input should be a valid dictionary");
                return nullptr;
            });
        case FieldKind::StringList:
            return check_list(v, loc, errors, [&](const Json& e, const Json& l) -> Json {
                if (e.is_string()) return e;
                problem(errors, "string_type", l, "Input should be a valid string");
                return nullptr;
            });
        case FieldKind::Object:
            return validate_model(*f.model, v, loc, errors);
        case FieldKind::ObjectList:
            return check_list(v, loc, errors,
                              [&](const Json& e, const Json& l) { return validate_model(*f.model, e, l, errors); });
    }
    return nullptr;
}

}  // namespace

// Only types are checked here: mode may be any text and port any 64-bit integer. Other tables hold
// this model's address, which stays valid because the tables have static storage.
const Model ConnectionModel{"ConnectionModel",
                            {req("mode", FieldKind::String), nullable("host", FieldKind::String),
                             nullable("port", FieldKind::Integer), nullable("printer_name", FieldKind::String)}};

const Model GenerateRequest{"GenerateRequest", {req("printer_type", FieldKind::String), req("spec", FieldKind::Map)}};

const Model PrintRequest{"PrintRequest",
                         {req("printer_type", FieldKind::String), req("spec", FieldKind::Map),
                          req("connection", FieldKind::Object, &ConnectionModel)}};

const Model BatchPrintRequest{"BatchPrintRequest",
                              {req("printer_type", FieldKind::String), req("spec", FieldKind::Map),
                               req("connection", FieldKind::Object, &ConnectionModel),
                               req("rows", FieldKind::MapList)}};

const Model PlcConnectionModel{"PlcConnectionModel",
                               {req("plc_type", FieldKind::String), req("host", FieldKind::String),
                                nullable("port", FieldKind::Integer), nullable("rack", FieldKind::Integer),
                                nullable("slot", FieldKind::Integer), nullable("plc_series", FieldKind::String)}};

// A tag without data_type comes out with "int", so readers of a checked body always find the key.
const Model TagModel{"TagModel",
                     {req("name", FieldKind::String), req("address", FieldKind::String),
                      opt("data_type", FieldKind::String, "int")}};

const Model PlcReadTagsRequest{"PlcReadTagsRequest",
                               {req("plc", FieldKind::Object, &PlcConnectionModel),
                                req("tags", FieldKind::ObjectList, &TagModel)}};

const Model WatchStartRequest{"WatchStartRequest",
                              {req("plc", FieldKind::Object, &PlcConnectionModel),
                               req("trigger", FieldKind::Object, &TagModel),
                               req("tags", FieldKind::ObjectList, &TagModel), req("printer_type", FieldKind::String),
                               req("spec", FieldKind::Map), req("connection", FieldKind::Object, &ConnectionModel),
                               opt("poll_ms", FieldKind::Integer, 300),
                               opt("string_tags", FieldKind::StringList, Json::array())}};

const Model WatchStopRequest{"WatchStopRequest", {req("watch_id", FieldKind::String)}};

const Model WriteLinesRequest{"WriteLinesRequest",
                              {req("plc", FieldKind::Object, &PlcConnectionModel),
                               req("addresses", FieldKind::StringList), req("commands", FieldKind::String)}};

const Model MonitorStartRequest{"MonitorStartRequest",
                                {req("plc", FieldKind::Object, &PlcConnectionModel),
                                 req("tags", FieldKind::ObjectList, &TagModel),
                                 opt("poll_ms", FieldKind::Integer, 1000)}};

const Model MonitorStopRequest{"MonitorStopRequest", {req("monitor_id", FieldKind::String)}};

// Unlike in WatchStartRequest, tags may be missing here and then become an empty list; the trigger
// is still required.
const Model ProjectPlcModel{"ProjectPlcModel",
                            {req("connection", FieldKind::Object, &PlcConnectionModel),
                             req("trigger", FieldKind::Object, &TagModel),
                             opt("tags", FieldKind::ObjectList, Json::array(), &TagModel),
                             opt("poll_ms", FieldKind::Integer, 300),
                             opt("string_tags", FieldKind::StringList, Json::array())}};

const Model ProjectSaveRequest{"ProjectSaveRequest",
                               {req("printer_type", FieldKind::String), req("spec", FieldKind::Map),
                                nullable("connection", FieldKind::Object, &ConnectionModel),
                                nullable("plc", FieldKind::Object, &ProjectPlcModel)}};

// The deepest nesting of the tables: a trigger without a name is reported at project, plc,
// trigger, name, after whatever path the caller passed in.
const Model HmiLabelSendRequest{"HmiLabelSendRequest",
                                {req("name", FieldKind::String),
                                 req("project", FieldKind::Object, &ProjectSaveRequest)}};

// Success always gives an object, so null from here means failure. `errors` may already hold
// entries from elsewhere.
Json validate_model(const Model& model, const Json& input, const Json& loc, Json& errors) {
    if (!input.is_object()) {
        problem(errors, "model_attributes_type", loc, "Input should be a valid dictionary or object to extract fields from");
        return nullptr;
    }
    Json out = Json::object();
    const std::size_t before = errors.size();
    // Walking the model's fields, not the input's keys, is what drops undeclared keys.
    for (const Field& f : model.fields) {
        const Json l = at(loc, f.name);
        const auto it = input.find(f.name);
        if (it == input.end()) {
            if (f.required) problem(errors, "missing", l, "Field required");
            else out[f.name] = f.default_value;  // a copy: list defaults are new for every request
            continue;
        }
        // Has to precede check_value, which would report null as a wrong type.
        if (it->is_null() && f.nullable) {
            out[f.name] = nullptr;
            continue;
        }
        out[f.name] = check_value(f, *it, l, errors);
    }
    return errors.size() == before ? out : Json(nullptr);
}

// Meant for a body that validate_model returned; a value that is no object, such as the null of a
// failed check, comes back unchanged. A connection with mode "x" and its three other fields null
// shrinks to the mode alone, while empty lists stay.
Json without_null_fields(const Model& model, const Json& checked) {
    if (!checked.is_object()) return checked;
    Json out = Json::object();
    for (const Field& f : model.fields) {
        const auto it = checked.find(f.name);
        if (it == checked.end() || it->is_null()) continue;
        if (f.kind == FieldKind::Object) {
            out[f.name] = without_null_fields(*f.model, *it);
        } else if (f.kind == FieldKind::ObjectList && it->is_array()) {
            Json list = Json::array();
            for (const Json& e : *it) list.push_back(without_null_fields(*f.model, e));
            out[f.name] = std::move(list);
        } else {
            // Maps and plain lists are copied whole, which is why nulls inside them survive.
            out[f.name] = *it;
        }
    }
    return out;
}

}  // namespace velquor::backend
