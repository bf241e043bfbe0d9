/*
 * Converts between Variants and plain Json values, in two independent directions. variant_to_json
 * starts convert at depth 0, which visits the stored values and calls element for single ones and
 * nest for matrices; a Variant or DataValue element leads back into convert one level deeper.
 * variant_from_json sorts a value with kind_of and builds a scalar, or an array through array_of.
 * The way back does not restore the first type: an Int16 returns as Int64 and a DateTime as
 * String. Failures are raised as UaError, and no state is kept between calls.
 */
#include "protocols/opcua/ua_json_value.h"

#include <algorithm>
#include <limits>

#include "protocols/opcua/ua_binary.h"

namespace velquor::protocols::opcua {

namespace {

Json element_json(bool v) { return v; }
template <class T>
    requires std::is_integral_v<T>
Json element_json(T v) {
    return v;
}
Json element_json(float v) { return static_cast<double>(v); }
Json element_json(double v) { return v; }
Json element_json(const std::string& v) { return v; }
Json element_json(const DateTime& v) { return v.to_iso(); }
Json element_json(const Guid& v) { return v.to_string(); }
Json element_json(const ByteString& v) { return Json::binary(std::vector<std::uint8_t>(v.data.begin(), v.data.end())); }
Json element_json(const XmlElement& v) { return v.xml; }
Json element_json(const NodeId& v) { return v.to_string(); }
Json element_json(const ExpandedNodeId& v) { return v.to_string(); }
// Yields the bare number, so in Json a status code looks the same as a UInt32 of that value.
Json element_json(const StatusCode& v) { return v.value; }
Json element_json(const QualifiedName& v) { return std::to_string(v.namespace_index) + ":" + v.name; }
Json element_json(const LocalizedText& v) { return v.text; }
Json element_json(const ExtensionObject& v) {
    // The body stays undecoded. The type id goes with it because the bytes alone do not tell a
    // caller which structure they hold.
    Json o = Json::object();
    o["type_id"] = v.type_id.to_string();
    o["body"] = Json::binary(std::vector<std::uint8_t>(v.body.begin(), v.body.end()));
    return o;
}
Json element_json(const DiagnosticInfo&) { return nullptr; }

// Values nested inside each other (a Variant array of Variants ...) and the dimensions of one
// matrix are bounded as the decoder bounds them, so a value built elsewhere cannot take the
// conversion deeper either.
constexpr int kMaxNesting = 32;

Json convert(const Variant& value, int depth);

// Variant and DataValue go back through convert with depth + 1, which is what lets the nesting
// limit stop a deep chain. Of a DataValue just the value is carried over.
template <class E> Json element(const E& v, int depth) {
    if constexpr (std::is_same_v<E, Variant>) return convert(v, depth + 1);
    else if constexpr (std::is_same_v<E, DataValue>) return convert(v.value, depth + 1);
    else return element_json(v);
}

// Elements [next, next + count of the dimensions from `dim` on) as nested lists.
template <class V>
Json nest(const V& values, const std::vector<std::int32_t>& dims, std::size_t dim, std::size_t& next, int depth) {
    // The reference `next` is shared by the whole recursion, so each innermost list goes on where
    // the one before stopped. With dims {2, 3} and six values the result is [[v0, v1, v2], [v3,
    // v4, v5]]. The caller passes at least two dimensions and starts at 0, and recursion ends at
    // the last one, so dims[dim] stays in range.
    Json out = Json::array();
    // A negative dimension counts as 0; cast directly to size_t it would become a huge count.
    const auto n = static_cast<std::size_t>(std::max(dims[dim], 0));
    // Stops when the values run out: dims {3, 2} with four values give two rows, not three.
    for (std::size_t i = 0; i < n && next < values.size(); ++i) {
        if (dim + 1 == dims.size()) out.push_back(element(static_cast<typename V::value_type>(values[next++]), depth));
        else out.push_back(nest(values, dims, dim + 1, next, depth));
    }
    return out;
}

Json convert(const Variant& value, int depth) {
    // The outermost value has depth 0, so depth 32 still converts and depth 33 raises the error.
    if (depth > kMaxNesting)
        throw UaError(status::BadEncodingLimitsExceeded, "values nested deeper than " + std::to_string(kMaxNesting));
    return std::visit(
        [&](const auto& values) -> Json {
            using V = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return nullptr;
            } else {
                // A scalar is stored as the first entry of its container, so is_array and not the
                // number of entries decides the shape: an array of one element becomes a list of
                // one.
                if (!value.is_array()) return element(static_cast<typename V::value_type>(values[0]), depth);
                const auto& dims = value.dimensions();
                if (dims.size() > kMaxArrayDimensions)
                    throw UaError(status::BadEncodingLimitsExceeded,
                                  "matrix of " + std::to_string(dims.size()) + " dimensions, the limit is " +
                                      std::to_string(kMaxArrayDimensions));
                // Nested lists only for a matrix with elements: its shape then accounts for each one.
                if (dims.size() > 1 && !values.empty()) {
                    std::size_t next = 0;
                    return nest(values, dims, 0, next, depth);
                }
                // Reached by plain arrays and also by a matrix without elements, which becomes []
                // whatever its dimensions.
                Json out = Json::array();
                for (std::size_t i = 0; i < values.size(); ++i)
                    out.push_back(element(static_cast<typename V::value_type>(values[i]), depth));
                return out;
            }
        },
        value.storage());
}

enum class Kind { Boolean, Int64, UInt64, Double, String, Binary };

Kind kind_of(const Json& v) {
    switch (v.type()) {
    case Json::value_t::boolean: return Kind::Boolean;
    case Json::value_t::number_integer: return Kind::Int64;
    case Json::value_t::number_unsigned:
        // A positive number may be stored as unsigned even when it is small. Sorting by size makes
        // 5 and -5 both Int64, so [5, -5] is one kind, while 9223372036854775808 is UInt64.
        return v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? Kind::UInt64
                   : Kind::Int64;
    case Json::value_t::number_float: return Kind::Double;
    case Json::value_t::string: return Kind::String;
    case Json::value_t::binary: return Kind::Binary;
    case Json::value_t::array: throw UaError(status::BadTypeMismatch, "a list inside a list has no variant type");
    case Json::value_t::object: throw UaError(status::BadTypeMismatch, "a map has no variant type");
    default: throw UaError(status::BadTypeMismatch, "null inside a list has no variant type");
    }
}

template <class T> Variant array_of(const Json& list, Kind kind) {
    std::vector<T> values;
    values.reserve(list.size());
    for (const Json& e : list) {
        const Kind k = kind_of(e);
        // Kinds are not widened to fit: [1, 2.5] is Int64 followed by Double and is refused.
        if (k != kind) throw UaError(status::BadTypeMismatch, "a list of mixed kinds has no variant type");
        if constexpr (std::is_same_v<T, ByteString>) {
            const auto& b = e.get_binary();
            values.push_back(ByteString{std::string(b.begin(), b.end())});
        } else {
            values.push_back(e.get<T>());
        }
    }
    return Variant::array(std::move(values));
}

}  // namespace

Json variant_to_json(const Variant& value) { return convert(value, 0); }

Variant variant_from_json(const Json& value) {
    if (value.is_null()) return {};
    if (!value.is_array()) {
        // A map is refused inside kind_of. A new Kind needs a case in this switch and in the one
        // for lists.
        switch (kind_of(value)) {
        case Kind::Boolean: return Variant(value.get<bool>());
        case Kind::Int64: return Variant(value.get<std::int64_t>());
        case Kind::UInt64: return Variant(value.get<std::uint64_t>());
        case Kind::Double: return Variant(value.get<double>());
        case Kind::String: return Variant(value.get<std::string>());
        case Kind::Binary: {
            const auto& b = value.get_binary();
            return Variant(ByteString{std::string(b.begin(), b.end())});
        }
        }
    }
    // Has to come before front(), which needs an element; an empty list also gives nothing to take
    // a type from.
    if (value.empty()) throw UaError(status::BadTypeMismatch, "an empty list has no variant type");
    const Kind kind = kind_of(value.front());
    switch (kind) {
    case Kind::Boolean: return array_of<bool>(value, kind);
    case Kind::Int64: return array_of<std::int64_t>(value, kind);
    case Kind::UInt64: return array_of<std::uint64_t>(value, kind);
    case Kind::Double: return array_of<double>(value, kind);
    case Kind::String: return array_of<std::string>(value, kind);
    case Kind::Binary: return array_of<ByteString>(value, kind);
    }
    return {};
}

}  // namespace velquor::protocols::opcua
