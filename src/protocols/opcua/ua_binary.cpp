/*
 * Encodes and decodes OPC UA's built-in types, the leaves that the field-by-field templates reach
 * when they walk a structure. An encoder method appends to the caller's buffer, and the decoder
 * method of the same name must take the same bytes in the same order, so the two halves change
 * together. Optional parts are announced by a mask or form byte in front of them, which is why
 * encoders settle all flags before writing anything else. The decoder moves one cursor forward and
 * shares a memory budget and a depth counter across nested values; either running out raises
 * UaError and ends the decode.
 */
#include "protocols/opcua/ua_binary.h"

#include <limits>

namespace velquor::protocols::opcua {

namespace {
// Memory a decoded element may take per encoded byte before the input counts as hostile: the
// largest element (a DataValue) is about a hundred bytes and encodes in one at the least.
constexpr long long kBudgetPerInputByte = 64;
// A scalar inside a Variant is one heap element: its size plus the allocator's overhead.
constexpr long long kHeapElementOverhead = 16;
// Added to the per-byte allowance, not a minimum: a 10-byte input may claim 640 + 1048576 bytes of
// elements.
constexpr long long kBudgetFloor = 1 << 20;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Encoder

void Encoder::string(std::string_view s) {
    // The length travels as a signed Int32, so a larger size would turn negative on the wire,
    // where -1 means null.
    if (s.size() > 0x7FFFFFFFu) throw UaError(status::BadEncodingLimitsExceeded, "string too long to encode");
    raw(static_cast<std::int32_t>(s.size()));
    _out.append(s.data(), s.size());
}

void Encoder::guid(const Guid& g) {
    raw(g.data1);
    raw(g.data2);
    raw(g.data3);
    _out.append(reinterpret_cast<const char*>(g.data4.data()), g.data4.size());
}

// Picks the shortest form that holds the id. Numeric 85 in namespace 0 takes two bytes (00 55),
// 1000 in namespace 1 takes four (01 01 E8 03), and 70000 takes seven. The caller's flags share
// the form byte, so they may only use the top two bits.
void Encoder::node_id(const NodeId& id, std::uint8_t flags) {
    const std::uint16_t ns = id.namespace_index;
    switch (id.id_type()) {
    case IdType::Numeric: {
        const std::uint32_t v = id.numeric();
        // This form carries no namespace at all, so it is limited to namespace 0.
        if (ns == 0 && v <= 0xFF) {
            u8(0x00 | flags);
            u8(static_cast<std::uint8_t>(v));
        } else if (ns <= 0xFF && v <= 0xFFFF) {
            u8(0x01 | flags);
            u8(static_cast<std::uint8_t>(ns));
            raw(static_cast<std::uint16_t>(v));
        } else {
            u8(0x02 | flags);
            raw(ns);
            raw(v);
        }
        break;
    }
    case IdType::String:
        u8(0x03 | flags);
        raw(ns);
        string(id.string());
        break;
    case IdType::Guid:
        u8(0x04 | flags);
        raw(ns);
        guid(std::get<Guid>(id.identifier));
        break;
    case IdType::Opaque:
        u8(0x05 | flags);
        raw(ns);
        string(std::get<ByteString>(id.identifier).data);
        break;
    }
}

// The flags sit in the node id's first byte, so they must be known before it is written. The parts
// they announce follow the id, the URI before the server index.
void Encoder::expanded_node_id(const ExpandedNodeId& id) {
    std::uint8_t flags = 0;
    if (!id.namespace_uri.empty()) flags |= 0x80;
    if (id.server_index != 0) flags |= 0x40;
    node_id(id.node_id, flags);
    if (flags & 0x80) string(id.namespace_uri);
    if (flags & 0x40) raw(id.server_index);
}

void Encoder::localized_text(const LocalizedText& t) {
    const std::uint8_t mask = (t.locale.empty() ? 0 : 0x01) | (t.text.empty() ? 0 : 0x02);
    u8(mask);
    if (mask & 0x01) string(t.locale);
    if (mask & 0x02) string(t.text);
}

void Encoder::extension_object(const ExtensionObject& e) {
    node_id(e.type_id);
    u8(static_cast<std::uint8_t>(e.encoding));
    if (e.encoding != ExtensionObject::Encoding::None) string(e.body);
}

// The low six bits of the mask hold the type number, 0x80 marks an array and 0x40 its dimensions.
// A 2 by 3 matrix of type 6 starts with C6, then comes the count 6, the six elements, and last the
// dimension array (2, 2, 3).
void Encoder::variant(const Variant& v) {
    if (v.is_null()) {
        u8(0);
        return;
    }
    std::uint8_t mask = static_cast<std::uint8_t>(v.type());
    if (v.is_array()) mask |= 0x80;
    if (v.is_array() && !v.dimensions().empty()) mask |= 0x40;
    u8(mask);
    std::visit(
        [&](const auto& values) {
            using V = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<V, std::vector<std::string>>) {
                // A String value "" is a value, not the null String.
                if (v.is_array()) raw(static_cast<std::int32_t>(values.size()));
                for (const auto& e : values) string(e);
            } else if constexpr (!std::is_same_v<V, std::monostate>) {
                // A scalar is stored as a vector of one element, so it is written without a count.
                // The cast names the element type outright, whatever the vector's index operator
                // returns.
                if (v.is_array()) write(values);
                else element(static_cast<const typename V::value_type&>(values[0]));
            }
        },
        v.storage());
    if (mask & 0x40) write(v.dimensions());
}

void Encoder::data_value(const DataValue& v) {
    std::uint8_t mask = 0;
    if (!v.value.is_null()) mask |= 0x01;
    if (v.status.value != 0) mask |= 0x02;
    if (!v.source_timestamp.is_null()) mask |= 0x04;
    if (!v.server_timestamp.is_null()) mask |= 0x08;
    if (v.source_picoseconds) mask |= 0x10;
    if (v.server_picoseconds) mask |= 0x20;
    u8(mask);
    if (mask & 0x01) variant(v.value);
    if (mask & 0x02) raw(v.status.value);
    if (mask & 0x04) raw(v.source_timestamp.ticks);
    // The wire order is not the bit order here: the source picoseconds (0x10) come before the
    // server time stamp (0x08). The decoder reads them in the same sequence.
    if (mask & 0x10) raw(v.source_picoseconds);
    if (mask & 0x08) raw(v.server_timestamp.ticks);
    if (mask & 0x20) raw(v.server_picoseconds);
}

void Encoder::diagnostic_info(const DiagnosticInfo& d) {
    std::uint8_t mask = 0;
    if (d.symbolic_id) mask |= 0x01;
    if (d.namespace_uri) mask |= 0x02;
    if (d.localized_text) mask |= 0x04;
    if (d.locale) mask |= 0x08;
    if (d.additional_info) mask |= 0x10;
    if (d.inner_status_code) mask |= 0x20;
    if (d.inner) mask |= 0x40;
    u8(mask);
    if (d.symbolic_id) raw(*d.symbolic_id);
    if (d.namespace_uri) raw(*d.namespace_uri);
    // Locale (0x08) goes ahead of localized text (0x04), again unlike the order of their bits.
    if (d.locale) raw(*d.locale);
    if (d.localized_text) raw(*d.localized_text);
    if (d.additional_info) string(*d.additional_info);
    if (d.inner_status_code) raw(d.inner_status_code->value);
    if (d.inner) diagnostic_info(*d.inner);
}

// ---------------------------------------------------------------------------------------------
// Decoder

Decoder::Decoder(std::string_view data, const DecodeLimits& limits)
    : _p(data.data()), _end(data.data() + data.size()), _limits(limits),
      _budget(static_cast<long long>(data.size()) * kBudgetPerInputByte + kBudgetFloor) {}

// Counts one level for each Variant, DataValue or DiagnosticInfo being decoded. When a constructor
// throws, its destructor doesn't run, so the increment has to be undone here before raising the
// error. With a limit of 32, the 33rd nested value is refused.
Decoder::DepthGuard::DepthGuard(Decoder& d) : _d(d) {
    if (++_d._depth > _d._limits.max_depth) {
        --_d._depth;
        _d.limit("values nested deeper than " + std::to_string(_d._limits.max_depth));
    }
}

// For input that is malformed or cut short; limit() is for input that may be well formed but
// exceeds a configured bound.
void Decoder::fail(const std::string& what) const { throw UaError(status::BadDecodingError, what); }
void Decoder::limit(const std::string& what) const { throw UaError(status::BadEncodingLimitsExceeded, what); }

std::uint8_t Decoder::u8() {
    need(1);
    return static_cast<std::uint8_t>(*_p++);
}

// Runs before the caller reserves memory, so a forged count can't cause a large allocation. 1000
// Int32 elements need 4000 remaining bytes and take 4000 from the budget. The budget is never
// given back, so it bounds the sum over all arrays of the input.
std::size_t Decoder::array_count(std::size_t min_size, std::size_t element_size) {
    const std::int32_t n = raw<std::int32_t>();
    if (n == -1) return 0;  // a null array
    if (n < 0) fail("array length " + std::to_string(n));
    const auto count = static_cast<std::size_t>(n);
    if (count > _limits.max_array_length)
        limit("array of " + std::to_string(count) + " elements, the limit is " + std::to_string(_limits.max_array_length));
    if (count * min_size > remaining())
        fail("array of " + std::to_string(count) + " elements in " + std::to_string(remaining()) + " bytes");
    _budget -= static_cast<long long>(count * element_size);
    if (_budget < 0) limit("message decodes into too much memory");
    return count;
}

// Null and zero-length strings both come back empty. The text is not charged to the budget, since
// the copy can't be longer than the bytes left in the input.
std::string Decoder::string(const char* what) {
    const std::int32_t n = raw<std::int32_t>();
    if (n == -1) return {};
    if (n < 0) fail(std::string(what) + " length " + std::to_string(n));
    const auto len = static_cast<std::size_t>(n);
    if (len > _limits.max_string_length)
        limit(std::string(what) + " of " + std::to_string(len) + " bytes, the limit is " +
              std::to_string(_limits.max_string_length));
    if (len > remaining()) fail(std::string(what) + " of " + std::to_string(len) + " bytes, " + std::to_string(remaining()) + " left");
    std::string s(_p, len);
    _p += len;
    return s;
}

Guid Decoder::guid() {
    // Covers the final eight bytes too, which are copied without a check of their own.
    need(16);
    Guid g;
    g.data1 = raw<std::uint32_t>();
    g.data2 = raw<std::uint16_t>();
    g.data3 = raw<std::uint16_t>();
    std::memcpy(g.data4.data(), _p, 8);
    _p += 8;
    return g;
}

namespace {
// Expects the form with the two flag bits already removed or refused by the caller.
NodeId read_node_id_body(Decoder& d, std::uint8_t form) {
    switch (form) {
    case 0x00: return NodeId(0, std::uint32_t{d.u8()});
    case 0x01: {
        const std::uint8_t ns = d.u8();
        return NodeId(ns, std::uint32_t{d.raw<std::uint16_t>()});
    }
    case 0x02: {
        // The namespace is read in its own statement because C++ does not fix the order in which
        // arguments are evaluated; two reads inside one call could swap the fields.
        const auto ns = d.raw<std::uint16_t>();
        return NodeId(ns, d.raw<std::uint32_t>());
    }
    case 0x03: {
        const auto ns = d.raw<std::uint16_t>();
        return NodeId(ns, d.string());
    }
    case 0x04: {
        const auto ns = d.raw<std::uint16_t>();
        return NodeId(ns, d.guid());
    }
    case 0x05: {
        const auto ns = d.raw<std::uint16_t>();
        return NodeId(ns, ByteString{d.string("ByteString")});
    }
    default: d.fail("node id encoding " + std::to_string(form));
    }
}
}  // namespace

NodeId Decoder::node_id() {
    const std::uint8_t form = u8();
    // These bits announce a URI or server index after the id, which a plain node id has no place
    // for.
    if (form & 0xC0) fail("expanded node id flags in a node id");
    return read_node_id_body(*this, form);
}

ExpandedNodeId Decoder::expanded_node_id() {
    const std::uint8_t form = u8();
    ExpandedNodeId e;
    e.node_id = read_node_id_body(*this, form & 0x3F);
    if (form & 0x80) e.namespace_uri = string();
    if (form & 0x40) e.server_index = raw<std::uint32_t>();
    return e;
}

LocalizedText Decoder::localized_text() {
    const std::uint8_t mask = u8();
    if (mask & ~0x03) fail("localized text mask " + std::to_string(mask));
    LocalizedText t;
    if (mask & 0x01) t.locale = string();
    if (mask & 0x02) t.text = string();
    return t;
}

ExtensionObject Decoder::extension_object() {
    ExtensionObject e;
    e.type_id = node_id();
    const std::uint8_t enc = u8();
    if (enc > 2) fail("extension object encoding " + std::to_string(enc));
    e.encoding = static_cast<ExtensionObject::Encoding>(enc);
    // The body stays undecoded bytes. decode_extension() later opens it with a new Decoder, which
    // has its own budget and depth count.
    if (enc != 0) e.body = string(enc == 1 ? "ByteString" : "XmlElement");
    return e;
}

Variant Decoder::variant() {
    DepthGuard guard(*this);
    const std::uint8_t mask = u8();
    const int type = mask & 0x3F;
    const bool array = mask & 0x80;
    const bool dims = mask & 0x40;
    if (type > kLastBuiltinType) fail("variant type " + std::to_string(type));
    if (type == 0) {
        if (mask != 0) fail("null variant with flags");
        return {};
    }
    if (dims && !array) fail("dimensions on a scalar variant");
    if (type == static_cast<int>(VariantType::Variant) && !array) fail("a variant inside a variant must be an array");
    // Selects the vector type that matches the type number, so the visit below reads elements of
    // the right type.
    Variant v = Variant::empty_array(static_cast<VariantType>(type));
    std::visit(
        [&](auto& values) {
            using V = std::decay_t<decltype(values)>;
            if constexpr (!std::is_same_v<V, std::monostate>) {
                if (array) {
                    read(values);
                } else {
                    // Scalars don't pass through array_count(), so they are charged here: a Double
                    // costs 8 + 16 bytes. Otherwise an array of many small Variants would allocate
                    // uncounted memory.
                    _budget -= static_cast<long long>(sizeof(typename V::value_type)) + kHeapElementOverhead;
                    if (_budget < 0) limit("message decodes into too much memory");
                    // Decoded into a local first, since a vector of bool can't hand out a
                    // reference to a real bool.
                    typename V::value_type e{};
                    element(e);
                    values.push_back(std::move(e));
                }
            }
        },
        v.storage());
    std::vector<std::int32_t> dimensions;
    if (dims) {
        read(dimensions);
        if (dimensions.size() > _limits.max_array_dimensions)
            limit("matrix of " + std::to_string(dimensions.size()) + " dimensions, the limit is " +
                  std::to_string(_limits.max_array_dimensions));
        // The dimensions must account for every element, and none may be negative.
        unsigned long long product = 1;
        for (std::int32_t d : dimensions) {
            if (d < 0) fail("negative array dimension");
            if (static_cast<std::size_t>(d) > _limits.max_array_length) limit("array dimension beyond the array limit");
            product *= static_cast<unsigned long long>(d);
            // Checked after every factor: the product so far fits 32 bits and a dimension fits 31,
            // so the 64-bit multiplication can't wrap.
            if (product > 0xFFFFFFFFull) fail("array dimensions overflow");
        }
        // An empty dimension list needs its own test, because the starting product of 1 would
        // match a one-element array. Dimensions 0 and 5 are accepted for an array without
        // elements.
        if (dimensions.empty() || product != v.length()) fail("array dimensions do not match the element count");
    }
    v.set_array(array, std::move(dimensions));
    return v;
}

DataValue Decoder::data_value() {
    DepthGuard guard(*this);
    const std::uint8_t mask = u8();
    // An unknown bit could stand for a field of unknown length, after which the rest could not be
    // located.
    if (mask & ~0x3F) fail("data value mask " + std::to_string(mask));
    DataValue v;
    if (mask & 0x01) v.value = variant();
    if (mask & 0x02) v.status.value = raw<std::uint32_t>();
    if (mask & 0x04) v.source_timestamp.ticks = raw<std::int64_t>();
    if (mask & 0x10) v.source_picoseconds = raw<std::uint16_t>();
    if (mask & 0x08) v.server_timestamp.ticks = raw<std::int64_t>();
    if (mask & 0x20) v.server_picoseconds = raw<std::uint16_t>();
    return v;
}

DiagnosticInfo Decoder::diagnostic_info() {
    DepthGuard guard(*this);
    const std::uint8_t mask = u8();
    if (mask & 0x80) fail("diagnostic info mask " + std::to_string(mask));
    DiagnosticInfo d;
    if (mask & 0x01) d.symbolic_id = raw<std::int32_t>();
    if (mask & 0x02) d.namespace_uri = raw<std::int32_t>();
    if (mask & 0x08) d.locale = raw<std::int32_t>();
    if (mask & 0x04) d.localized_text = raw<std::int32_t>();
    if (mask & 0x10) d.additional_info = string();
    if (mask & 0x20) d.inner_status_code = StatusCode(raw<std::uint32_t>());
    // The guard of this level is still held during the recursion, so a long chain of inner infos
    // reaches the depth limit instead of exhausting the stack.
    if (mask & 0x40) d.inner = std::make_shared<DiagnosticInfo>(diagnostic_info());
    return d;
}

}  // namespace velquor::protocols::opcua
