#pragma once
// The OPC UA binary encoding. Built-in types have their own rules (ua_binary.cpp); every
// structure is written and read field by field from its table of fields:
//
//   struct ReadValueId {
//       NodeId node_id; std::uint32_t attribute_id = 13; std::string index_range; QualifiedName data_encoding;
//       VELQUOR_UA_FIELDS(ReadValueId, node_id, attribute_id, index_range, data_encoding)
//   };
//
// Enumerations travel as Int32, std::vector<T> as an array (Int32 count, -1 read as empty).
// The decoder checks every length and count against the bytes that remain and against its
// limits, bounds the memory a message may make it allocate and the nesting depth, and raises
// UaError (BadDecodingError or BadEncodingLimitsExceeded) for anything it cannot read.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocols/opcua/ua_types.h"

static_assert(std::endian::native == std::endian::little, "the encoder copies little-endian values as they are");

namespace velquor::protocols::opcua {

namespace detail {
template <class S, class M> struct Field {
    std::string_view name;
    M S::*member;
};
template <class S, class M> constexpr Field<S, M> field(std::string_view name, M S::*member) { return {name, member}; }
}  // namespace detail

#define VELQUOR_UA_FIELD_1(m) ::velquor::protocols::opcua::detail::field(#m, &Self::m)
#define VELQUOR_UA_FIELD_EXPAND(...) __VA_ARGS__
#define VELQUOR_UA_FOR_EACH_1(f, a) f(a)
#define VELQUOR_UA_FOR_EACH_2(f, a, ...) f(a), VELQUOR_UA_FOR_EACH_1(f, __VA_ARGS__)
#define VELQUOR_UA_FOR_EACH_3(f, a, ...) f(a), VELQUOR_UA_FOR_EACH_2(f, __VA_ARGS__)
#define VELQUOR_UA_FOR_EACH_4(f, a, ...) f(a), VELQUOR_UA_FOR_EACH_3(f, __VA_ARGS__)
#define VELQUOR_UA_FOR_EACH_5(f, a, ...) f(a), VELQUOR_UA_FOR_EACH_4(f, __VA_ARGS__)
#define VELQUOR_UA_FOR_EACH_6(f, a, ...) f(a), VELQUOR_UA_FOR_EACH_5(f, __VA_ARGS__)
#define VELQUOR_UA_FOR_EACH_7(f, a, ...) f(a), VELQUOR_UA_FOR_EACH_6(f, __VA_ARGS__)
#define VELQUOR_UA_FOR_EACH_8(f, a, ...) f(a), VELQUOR_UA_FOR_EACH_7(f, __VA_ARGS__)
#define VELQUOR_UA_FOR_EACH_9(f, a, ...) f(a), VELQUOR_UA_FOR_EACH_8(f, __VA_ARGS__)
#define VELQUOR_UA_FOR_EACH_10(f, a, ...) f(a), VELQUOR_UA_FOR_EACH_9(f, __VA_ARGS__)
#define VELQUOR_UA_FOR_EACH_11(f, a, ...) f(a), VELQUOR_UA_FOR_EACH_10(f, __VA_ARGS__)
#define VELQUOR_UA_FOR_EACH_12(f, a, ...) f(a), VELQUOR_UA_FOR_EACH_11(f, __VA_ARGS__)
#define VELQUOR_UA_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, N, ...) N
#define VELQUOR_UA_FOR_EACH(f, ...)                                                                          \
    VELQUOR_UA_PICK(__VA_ARGS__, VELQUOR_UA_FOR_EACH_12, VELQUOR_UA_FOR_EACH_11, VELQUOR_UA_FOR_EACH_10,   \
                    VELQUOR_UA_FOR_EACH_9, VELQUOR_UA_FOR_EACH_8, VELQUOR_UA_FOR_EACH_7, VELQUOR_UA_FOR_EACH_6, \
                    VELQUOR_UA_FOR_EACH_5, VELQUOR_UA_FOR_EACH_4, VELQUOR_UA_FOR_EACH_3, VELQUOR_UA_FOR_EACH_2, \
                    VELQUOR_UA_FOR_EACH_1)(f, __VA_ARGS__)

// The table of a structure's fields, in their order on the wire.
#define VELQUOR_UA_FIELDS(Type, ...)                                           \
    static constexpr std::string_view type_name = #Type;                       \
    static constexpr auto fields() {                                           \
        using Self = Type;                                                     \
        return std::make_tuple(VELQUOR_UA_FOR_EACH(VELQUOR_UA_FIELD_1, __VA_ARGS__)); \
    }

template <class T>
concept UaStructure = requires { T::fields(); };
// A structure with a binary encoding node (requests, responses, extension object bodies).
template <class T>
concept UaEncodable = UaStructure<T> && requires { T::encoding_id; };

// The most dimensions a matrix may have: far beyond any real one, and small enough that code
// walking a matrix dimension by dimension stays shallow.
inline constexpr std::size_t kMaxArrayDimensions = 32;

struct DecodeLimits {
    std::size_t max_string_length = 16u << 20;  // String, ByteString, XmlElement, in bytes
    std::size_t max_array_length = 1u << 20;
    int max_depth = 32;  // Variants, DataValues and DiagnosticInfos inside each other
    std::size_t max_array_dimensions = kMaxArrayDimensions;  // of one matrix
};

class Encoder {
public:
    explicit Encoder(std::string& out) : _out(out) {}

    template <class T> void write(const T& v);

    void u8(std::uint8_t v) { _out.push_back(static_cast<char>(v)); }
    template <class T> void raw(T v) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        _out.append(b, sizeof(T));
    }
    void string(std::string_view s);
    // An empty ByteString travels as the null ByteString (length -1): peers read a zero-length
    // certificate or nonce as one that is present.
    void byte_string(std::string_view s) {
        if (s.empty()) raw(std::int32_t{-1});
        else string(s);
    }
    void node_id(const NodeId& id, std::uint8_t flags = 0);
    void expanded_node_id(const ExpandedNodeId& id);
    void guid(const Guid& g);
    void localized_text(const LocalizedText& t);
    void extension_object(const ExtensionObject& e);
    void variant(const Variant& v);
    void data_value(const DataValue& v);
    void diagnostic_info(const DiagnosticInfo& d);
    std::string& buffer() { return _out; }

private:
    template <class T> void element(const T& v);
    std::string& _out;
};

class Decoder {
public:
    Decoder(std::string_view data, const DecodeLimits& limits = {});

    template <class T> void read(T& v);
    template <class T> T read() {
        T v{};
        read(v);
        return v;
    }

    std::uint8_t u8();
    template <class T> T raw() {
        need(sizeof(T));
        T v;
        std::memcpy(&v, _p, sizeof(T));
        _p += sizeof(T);
        return v;
    }
    std::string string(const char* what = "String");
    NodeId node_id();
    ExpandedNodeId expanded_node_id();
    Guid guid();
    LocalizedText localized_text();
    ExtensionObject extension_object();
    Variant variant();
    DataValue data_value();
    DiagnosticInfo diagnostic_info();

    std::size_t remaining() const { return static_cast<std::size_t>(_end - _p); }
    std::string_view rest() const { return {_p, remaining()}; }
    void skip(std::size_t n) {
        need(n);
        _p += n;
    }
    const DecodeLimits& limits() const { return _limits; }
    // An array count, checked against the limits, the bytes left (each element takes at least
    // `min_size` of them) and the allocation budget for elements of `element_size` bytes.
    std::size_t array_count(std::size_t min_size, std::size_t element_size);
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void limit(const std::string& what) const;

private:
    void need(std::size_t n) const {
        if (n > remaining()) fail("needs " + std::to_string(n) + " bytes, " + std::to_string(remaining()) + " left");
    }
    template <class T> void element(T& v);
    struct DepthGuard {
        explicit DepthGuard(Decoder& d);
        ~DepthGuard() { --_d._depth; }
        Decoder& _d;
    };

    const char* _p;
    const char* _end;
    DecodeLimits _limits;
    long long _budget;  // bytes of elements this input may still make us allocate
    int _depth = 0;
};

// ---------------------------------------------------------------------------------------------

namespace detail {
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {
    using element = T;
};
// The fewest bytes one encoded element takes, for the count checks.
template <class T> constexpr std::size_t min_encoded_size() {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t>) return 1;
    else if constexpr (std::is_arithmetic_v<T>) return sizeof(T);
    else if constexpr (std::is_enum_v<T>) return 4;
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, ByteString> || std::is_same_v<T, XmlElement>) return 4;
    else if constexpr (std::is_same_v<T, DateTime>) return 8;
    else if constexpr (std::is_same_v<T, Guid>) return 16;
    else if constexpr (std::is_same_v<T, StatusCode>) return 4;
    else if constexpr (std::is_same_v<T, NodeId> || std::is_same_v<T, ExpandedNodeId>) return 2;
    else if constexpr (std::is_same_v<T, QualifiedName>) return 6;
    else if constexpr (std::is_same_v<T, ExtensionObject>) return 3;
    else return 1;
}
}  // namespace detail

template <class T> void Encoder::write(const T& v) {
    if constexpr (detail::is_vector<T>::value) {
        if (v.size() > 0x7FFFFFFFu) throw UaError(status::BadEncodingLimitsExceeded, "array too long to encode");
        raw(static_cast<std::int32_t>(v.size()));
        for (const auto& e : v) element(static_cast<const typename T::value_type&>(e));
    } else {
        element(v);
    }
}

template <class T> void Encoder::element(const T& v) {
    if constexpr (std::is_same_v<T, bool>) u8(v ? 1 : 0);
    else if constexpr (std::is_enum_v<T>) raw(static_cast<std::int32_t>(v));
    else if constexpr (std::is_arithmetic_v<T>) raw(v);
    else if constexpr (std::is_same_v<T, std::string>) {
        // An unset String field is the null String: peers read "" as given (an empty IndexRange
        // selects nothing). Variant values keep their empty strings (see variant()).
        if (v.empty()) raw(std::int32_t{-1});
        else string(v);
    } else if constexpr (std::is_same_v<T, ByteString>) byte_string(v.data);
    else if constexpr (std::is_same_v<T, XmlElement>) string(v.xml);
    else if constexpr (std::is_same_v<T, DateTime>) raw(v.ticks);
    else if constexpr (std::is_same_v<T, Guid>) guid(v);
    else if constexpr (std::is_same_v<T, NodeId>) node_id(v);
    else if constexpr (std::is_same_v<T, ExpandedNodeId>) expanded_node_id(v);
    else if constexpr (std::is_same_v<T, StatusCode>) raw(v.value);
    else if constexpr (std::is_same_v<T, QualifiedName>) {
        raw(v.namespace_index);
        string(v.name);
    } else if constexpr (std::is_same_v<T, LocalizedText>) localized_text(v);
    else if constexpr (std::is_same_v<T, ExtensionObject>) extension_object(v);
    else if constexpr (std::is_same_v<T, Variant>) variant(v);
    else if constexpr (std::is_same_v<T, DataValue>) data_value(v);
    else if constexpr (std::is_same_v<T, DiagnosticInfo>) diagnostic_info(v);
    else if constexpr (detail::is_vector<T>::value) write(v);
    else if constexpr (UaStructure<T>) {
        std::apply([&](const auto&... f) { (write(v.*(f.member)), ...); }, T::fields());
    } else static_assert(sizeof(T) == 0, "no binary encoding for this type");
}

template <class T> void Decoder::read(T& v) {
    if constexpr (detail::is_vector<T>::value) {
        using E = typename T::value_type;
        const std::size_t n = array_count(detail::min_encoded_size<E>(), sizeof(E));
        v.clear();
        v.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            E e{};
            element(e);
            v.push_back(std::move(e));
        }
    } else {
        element(v);
    }
}

template <class T> void Decoder::element(T& v) {
    if constexpr (std::is_same_v<T, bool>) v = u8() != 0;
    else if constexpr (std::is_enum_v<T>) v = static_cast<T>(raw<std::int32_t>());
    else if constexpr (std::is_arithmetic_v<T>) v = raw<T>();
    else if constexpr (std::is_same_v<T, std::string>) v = string();
    else if constexpr (std::is_same_v<T, ByteString>) v.data = string("ByteString");
    else if constexpr (std::is_same_v<T, XmlElement>) v.xml = string("XmlElement");
    else if constexpr (std::is_same_v<T, DateTime>) v.ticks = raw<std::int64_t>();
    else if constexpr (std::is_same_v<T, Guid>) v = guid();
    else if constexpr (std::is_same_v<T, NodeId>) v = node_id();
    else if constexpr (std::is_same_v<T, ExpandedNodeId>) v = expanded_node_id();
    else if constexpr (std::is_same_v<T, StatusCode>) v.value = raw<std::uint32_t>();
    else if constexpr (std::is_same_v<T, QualifiedName>) {
        v.namespace_index = raw<std::uint16_t>();
        v.name = string();
    } else if constexpr (std::is_same_v<T, LocalizedText>) v = localized_text();
    else if constexpr (std::is_same_v<T, ExtensionObject>) v = extension_object();
    else if constexpr (std::is_same_v<T, Variant>) v = variant();
    else if constexpr (std::is_same_v<T, DataValue>) v = data_value();
    else if constexpr (std::is_same_v<T, DiagnosticInfo>) v = diagnostic_info();
    else if constexpr (detail::is_vector<T>::value) read(v);
    else if constexpr (UaStructure<T>) {
        std::apply([&](const auto&... f) { (read(v.*(f.member)), ...); }, T::fields());
    } else static_assert(sizeof(T) == 0, "no binary decoding for this type");
}

// ---------------------------------------------------------------------------------------------
// Whole values

template <class T> std::string encode(const T& v) {
    std::string out;
    Encoder(out).write(v);
    return out;
}

// Reads one T from the front of `data`; bytes after it are left alone.
template <class T> T decode(std::string_view data, const DecodeLimits& limits = {}) {
    Decoder d(data, limits);
    return d.read<T>();
}

// A message body: the id of the type's encoding node, then the structure.
template <UaEncodable T> void encode_message_body(std::string& out, const T& v) {
    Encoder e(out);
    e.node_id(NodeId(0, T::encoding_id));
    e.write(v);
}

template <UaEncodable T> ExtensionObject encode_extension(const T& v) {
    ExtensionObject e;
    e.type_id = NodeId(0, T::encoding_id);
    e.encoding = ExtensionObject::Encoding::Binary;
    Encoder(e.body).write(v);
    return e;
}

// The structure inside an extension object, or nullopt when it holds another type (or none).
// A body that does not decode raises UaError.
template <UaEncodable T>
std::optional<T> decode_extension(const ExtensionObject& e, const DecodeLimits& limits = {}) {
    if (e.encoding != ExtensionObject::Encoding::Binary || e.type_id != NodeId(0, T::encoding_id)) return std::nullopt;
    return decode<T>(e.body, limits);
}

}  // namespace velquor::protocols::opcua
