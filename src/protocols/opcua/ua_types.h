#pragma once
// The OPC UA built-in types as plain values: NodeId and its text form, Guid, DateTime, the
// string-like types, Variant (scalars and arrays of every built-in type), DataValue and
// DiagnosticInfo. The binary encoding lives in ua_binary.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "protocols/opcua/ua_status.h"

namespace velquor::protocols::opcua {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    // "72962b91-fa75-4ae6-8d28-b404dc7daf63" (either case); nullopt for anything else.
    static std::optional<Guid> parse(std::string_view text);
    static Guid random();
    std::string to_string() const;  // lower case
    friend bool operator==(const Guid&, const Guid&) = default;
};

struct ByteString {
    std::string data;
    friend bool operator==(const ByteString&, const ByteString&) = default;
};

struct XmlElement {
    std::string xml;
    friend bool operator==(const XmlElement&, const XmlElement&) = default;
};

// 100-nanosecond intervals since 1601-01-01 00:00 UTC. 0 is the encoding of "no time".
struct DateTime {
    std::int64_t ticks = 0;

    static constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
    static DateTime now();
    static DateTime from_unix_ms(std::int64_t ms);  // saturates at the ends of the 64-bit range
    std::int64_t to_unix_ms() const;
    bool is_null() const { return ticks == 0; }
    // "2024-05-01T12:00:00.123Z"; "" for no time.
    std::string to_iso() const;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

enum class IdType : std::uint8_t { Numeric = 0, String = 1, Guid = 2, Opaque = 3 };

struct NodeId {
    std::uint16_t namespace_index = 0;
    std::variant<std::uint32_t, std::string, Guid, ByteString> identifier{std::uint32_t{0}};

    NodeId() = default;
    NodeId(std::uint16_t ns, std::uint32_t id) : namespace_index(ns), identifier(id) {}
    NodeId(std::uint16_t ns, std::string id) : namespace_index(ns), identifier(std::move(id)) {}
    NodeId(std::uint16_t ns, const char* id) : namespace_index(ns), identifier(std::string(id)) {}
    NodeId(std::uint16_t ns, Guid id) : namespace_index(ns), identifier(id) {}
    NodeId(std::uint16_t ns, ByteString id) : namespace_index(ns), identifier(std::move(id)) {}
    // A namespace-0 numeric id, the usual form for the standard nodes.
    static NodeId ns0(std::uint32_t id) { return NodeId(0, id); }

    IdType id_type() const { return static_cast<IdType>(identifier.index()); }
    bool is_null() const;
    // Identifiers of a given kind; only valid when id_type() matches.
    std::uint32_t numeric() const { return std::get<std::uint32_t>(identifier); }
    const std::string& string() const { return std::get<std::string>(identifier); }

    // The standard text form: "i=85", "ns=2;s=Tank 1", "ns=1;g=...", "ns=3;b=<base64>".
    std::string to_string() const;
    friend bool operator==(const NodeId&, const NodeId&) = default;
};

struct ExpandedNodeId {
    NodeId node_id;
    std::string namespace_uri;  // replaces the namespace index when not empty
    std::uint32_t server_index = 0;

    ExpandedNodeId() = default;
    ExpandedNodeId(NodeId id) : node_id(std::move(id)) {}  // NOLINT: every NodeId is one
    bool is_local() const { return namespace_uri.empty() && server_index == 0; }
    std::string to_string() const;
    friend bool operator==(const ExpandedNodeId&, const ExpandedNodeId&) = default;
};

// Text forms of node ids, keys split at ";" and at the first "=" of each part:
//   ns=<index>  i=<number>  s=<text: the rest of the text, ";" included>  g=<guid>
//   b=<"0x" hex digits, or base64>  nsu=<namespace URI>  srv=<server index> (also "svr")
// Blanks around keys and around the numbers of ns, i, srv and svr are ignored. Anything else
// (no identifier, a part without "=", an unknown key, a value that does not convert) raises
// UaError BadNodeIdInvalid naming the fault.
ExpandedNodeId parse_expanded_node_id(std::string_view text);
// The same without nsu and srv.
NodeId parse_node_id(std::string_view text);

struct QualifiedName {
    std::uint16_t namespace_index = 0;
    std::string name;
    QualifiedName() = default;
    QualifiedName(std::uint16_t ns, std::string n) : namespace_index(ns), name(std::move(n)) {}
    friend bool operator==(const QualifiedName&, const QualifiedName&) = default;
};

struct LocalizedText {
    std::string locale;
    std::string text;
    LocalizedText() = default;
    LocalizedText(std::string t) : text(std::move(t)) {}  // NOLINT: text without a locale
    LocalizedText(const char* t) : text(t) {}              // NOLINT
    LocalizedText(std::string l, std::string t) : locale(std::move(l)), text(std::move(t)) {}
    friend bool operator==(const LocalizedText&, const LocalizedText&) = default;
};

// A structure carried in its encoded form: decoded on demand by the caller that knows the type
// (ua_binary.h: encode_extension, decode_extension).
struct ExtensionObject {
    enum class Encoding : std::uint8_t { None = 0, Binary = 1, Xml = 2 };
    NodeId type_id;  // the id of the structure's encoding node
    Encoding encoding = Encoding::None;
    std::string body;
    bool is_empty() const { return encoding == Encoding::None && type_id.is_null(); }
    friend bool operator==(const ExtensionObject&, const ExtensionObject&) = default;
};

// The built-in type ids; a Variant's type is one of them.
enum class VariantType : std::uint8_t {
    Null = 0, Boolean = 1, SByte = 2, Byte = 3, Int16 = 4, UInt16 = 5, Int32 = 6, UInt32 = 7, Int64 = 8,
    UInt64 = 9, Float = 10, Double = 11, String = 12, DateTime = 13, Guid = 14, ByteString = 15,
    XmlElement = 16, NodeId = 17, ExpandedNodeId = 18, StatusCode = 19, QualifiedName = 20,
    LocalizedText = 21, ExtensionObject = 22, DataValue = 23, Variant = 24, DiagnosticInfo = 25
};
inline constexpr int kLastBuiltinType = 25;
std::string_view to_string(VariantType type);

struct DataValue;
struct DiagnosticInfo;
class Variant;

namespace detail {
// Alternative i holds the values of built-in type i (0: no value).
using VariantStorage = std::variant<
    std::monostate, std::vector<bool>, std::vector<std::int8_t>, std::vector<std::uint8_t>,
    std::vector<std::int16_t>, std::vector<std::uint16_t>, std::vector<std::int32_t>,
    std::vector<std::uint32_t>, std::vector<std::int64_t>, std::vector<std::uint64_t>, std::vector<float>,
    std::vector<double>, std::vector<std::string>, std::vector<DateTime>, std::vector<Guid>,
    std::vector<ByteString>, std::vector<XmlElement>, std::vector<NodeId>, std::vector<ExpandedNodeId>,
    std::vector<StatusCode>, std::vector<QualifiedName>, std::vector<LocalizedText>,
    std::vector<ExtensionObject>, std::vector<DataValue>, std::vector<Variant>, std::vector<DiagnosticInfo>>;

template <class T, class V> struct storage_index;
template <class T, class... Ts> struct storage_index<T, std::variant<Ts...>> {
    static constexpr std::size_t value = [] {
        constexpr bool hits[] = {std::is_same_v<std::vector<T>, Ts>...};
        for (std::size_t i = 0; i < sizeof...(Ts); ++i)
            if (hits[i]) return i;
        return sizeof...(Ts);
    }();
};
}  // namespace detail

// T is the C++ type of one built-in type (bool, std::int8_t ... std::string, NodeId ...).
template <class T>
inline constexpr bool is_builtin_v = detail::storage_index<T, detail::VariantStorage>::value <= kLastBuiltinType &&
                                     detail::storage_index<T, detail::VariantStorage>::value > 0;
template <class T>
inline constexpr VariantType builtin_type_v =
    static_cast<VariantType>(detail::storage_index<T, detail::VariantStorage>::value);

class Variant {
public:
    // Special members are defaulted below, where DataValue and DiagnosticInfo are complete.
    Variant();
    ~Variant();
    Variant(const Variant&);
    Variant(Variant&&) noexcept;
    Variant& operator=(const Variant&);
    Variant& operator=(Variant&&) noexcept;
    // A scalar of exactly this type (no conversions: 5 is Int32, std::int64_t{5} is Int64).
    // A Variant holds another Variant only as an array element.
    template <class T>
        requires(is_builtin_v<T> && !std::is_same_v<T, Variant>)
    Variant(T value) {  // NOLINT: a value of a built-in type is a Variant
        // Moved in: vector(1, value) would copy it (a long text once more).
        auto& one = _storage.emplace<std::vector<T>>();
        one.reserve(1);
        one.push_back(std::move(value));
    }
    Variant(const char* text);  // NOLINT: defined below, once every element type is complete
    // An array; `dimensions` only for a matrix (their product must be the element count).
    template <class T>
    static Variant array(std::vector<T> values, std::vector<std::int32_t> dimensions = {}) {
        static_assert(is_builtin_v<T>);
        Variant v;
        v._storage.emplace<std::vector<T>>(std::move(values));
        v._array = true;
        v._dimensions = std::move(dimensions);
        return v;
    }
    // An empty array of a type chosen at run time.
    static Variant empty_array(VariantType type);

    VariantType type() const { return static_cast<VariantType>(_storage.index()); }
    bool is_null() const { return _storage.index() == 0; }
    bool is_array() const { return _array; }
    bool is_scalar() const { return !_array && !is_null(); }
    std::size_t length() const;  // elements (1 for a scalar, 0 for null)
    const std::vector<std::int32_t>& dimensions() const { return _dimensions; }

    template <class T> bool holds() const { return std::holds_alternative<std::vector<T>>(_storage); }
    // The scalar value; UaError BadTypeMismatch when the Variant holds anything else.
    template <class T> T get() const {
        if (_array || !holds<T>()) throw_mismatch(builtin_type_v<T>);
        return std::get<std::vector<T>>(_storage)[0];
    }
    // The values of a scalar (one) or an array of T; BadTypeMismatch for another type.
    template <class T> const std::vector<T>& values() const {
        if (!holds<T>()) throw_mismatch(builtin_type_v<T>);
        return std::get<std::vector<T>>(_storage);
    }
    const detail::VariantStorage& storage() const { return _storage; }
    detail::VariantStorage& storage() { return _storage; }
    void set_array(bool array, std::vector<std::int32_t> dimensions = {}) {
        _array = array;
        _dimensions = std::move(dimensions);
    }

    // A short human-readable form for logs and test output: "Int32 5", "Double[3] {1, 2, 3}".
    std::string describe() const;
    friend bool operator==(const Variant& a, const Variant& b);

private:
    [[noreturn]] void throw_mismatch(VariantType wanted) const;
    detail::VariantStorage _storage;
    bool _array = false;
    std::vector<std::int32_t> _dimensions;
};

// Absent parts are the defaults: a null value, status Good, no time stamps.
struct DataValue {
    Variant value;
    StatusCode status;
    DateTime source_timestamp;
    std::uint16_t source_picoseconds = 0;
    DateTime server_timestamp;
    std::uint16_t server_picoseconds = 0;

    DataValue() = default;
    explicit DataValue(Variant v) : value(std::move(v)) {}
    friend bool operator==(const DataValue& a, const DataValue& b);
};

struct DiagnosticInfo {
    std::optional<std::int32_t> symbolic_id;
    std::optional<std::int32_t> namespace_uri;
    std::optional<std::int32_t> locale;
    std::optional<std::int32_t> localized_text;
    std::optional<std::string> additional_info;
    std::optional<StatusCode> inner_status_code;
    std::shared_ptr<DiagnosticInfo> inner;  // owned; compared by content
    friend bool operator==(const DiagnosticInfo& a, const DiagnosticInfo& b);
};

inline Variant::Variant() = default;
inline Variant::~Variant() = default;
inline Variant::Variant(const Variant&) = default;
inline Variant::Variant(Variant&&) noexcept = default;
inline Variant& Variant::operator=(const Variant&) = default;
inline Variant& Variant::operator=(Variant&&) noexcept = default;
inline Variant::Variant(const char* text) : Variant(std::string(text)) {}

std::string base64_encode(std::string_view bytes);
// Strict: padding required, no blanks; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velquor::protocols::opcua

template <> struct std::hash<velquor::protocols::opcua::NodeId> {
    std::size_t operator()(const velquor::protocols::opcua::NodeId& id) const noexcept;
};
