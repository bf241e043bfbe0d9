/*
 * Converts OPC UA built-in types to and from text, and supplies their comparison, hashing and
 * base64 helpers. Node id text goes through parse_expanded_node_id, which parse_node_id narrows to
 * local ids; the to_string methods write the same key=value form. DateTime counts 100 ns ticks and
 * converts through Unix milliseconds, clamping what does not fit. Variant::describe calls
 * element_text for the elements, and that calls describe again for nested variants and data
 * values. Bad node id text throws UaError, while the Guid and base64 parsers return nullopt.
 */
#include "protocols/opcua/ua_types.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>

namespace velquor::protocols::opcua {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Decimal digits only, within `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
    // 20 digits are enough for the largest 64-bit value, so longer text is refused even if it is
    // only leading zeros.
    if (s.empty() || s.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests v * 10 + d against max without computing it, so nothing wraps. With max 65535,
        // "65536" reaches v = 6553 and d = 6; (65535 - 6) / 10 is 6552, so it is refused, while a
        // last digit of 5 gives 6553 and passes. Needs max to be at least 9, or max - d would
        // wrap.
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Guid

std::optional<Guid> Guid::parse(std::string_view t) {
    // The length test comes first because the dash tests index up to t[23]. Braces or surrounding
    // blanks change the length and are refused.
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
    // Reads count hex digits, upper or lower case, starting at from. The largest count used is 8,
    // so the value fits the 32-bit field it is cast to.
    auto hex = [&](std::size_t from, std::size_t count, std::uint64_t& out) {
        out = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            const int d = hex_digit(t[i]);
            if (d < 0) return false;
            out = out * 16 + static_cast<std::uint64_t>(d);
        }
        return true;
    };
    Guid g;
    std::uint64_t v = 0;
    if (!hex(0, 8, v)) return std::nullopt;
    g.data1 = static_cast<std::uint32_t>(v);
    if (!hex(9, 4, v)) return std::nullopt;
    g.data2 = static_cast<std::uint16_t>(v);
    if (!hex(14, 4, v)) return std::nullopt;
    g.data3 = static_cast<std::uint16_t>(v);
    // Offsets of the eight data4 bytes in the text. The step from 21 to 24 skips the dash at 23.
    const std::size_t pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!hex(pos[i], 2, v)) return std::nullopt;
        g.data4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    }
    return g;
}

Guid Guid::random() {
    std::random_device rd;
    Guid g;
    g.data1 = rd();
    const std::uint32_t a = rd();
    g.data2 = static_cast<std::uint16_t>(a);
    // Twelve random bits stay and the top hex digit becomes 4: an upper half of 0xBEEF gives
    // 0x4EEF.
    g.data3 = static_cast<std::uint16_t>((a >> 16 & 0x0FFF) | 0x4000);  // version 4
    const std::uint32_t b = rd(), c = rd();
    for (int i = 0; i < 4; ++i) {
        g.data4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b >> (8 * i));
        g.data4[static_cast<std::size_t>(i + 4)] = static_cast<std::uint8_t>(c >> (8 * i));
    }
    // Must follow the loop, which fills data4[0] with random bits. The top two bits become 10, so
    // 0xFF turns into 0xBF and the first digit of this group is 8, 9, a or b.
    g.data4[0] = static_cast<std::uint8_t>((g.data4[0] & 0x3F) | 0x80);  // variant 1
    return g;
}

std::string Guid::to_string() const {
    char buf[40];
    // The text is 36 characters plus the terminator, within the 40 bytes. The dash after data4[1]
    // matches the offsets Guid::parse reads, so the result parses back to the same value.
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(data1),
                  static_cast<unsigned>(data2), static_cast<unsigned>(data3), data4[0], data4[1], data4[2], data4[3],
                  data4[4], data4[5], data4[6], data4[7]);
    return buf;
}

// ---------------------------------------------------------------------------------------------
// DateTime

DateTime DateTime::now() {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    // The system clock counts from 1970 while ticks count from the earlier epoch, so the distance
    // between them is added after the division to 100 ns units.
    return DateTime{since_epoch / 100 + kUnixEpochTicks};
}

std::int64_t DateTime::to_unix_ms() const {
    // A peer may send any 64-bit count: divide first (the epoch is a whole number of
    // milliseconds), flooring so times before 1970 round towards the past.
    std::int64_t q = ticks / 10000;
    // Division truncates towards zero, so a negative remainder needs one step down: ticks = -1
    // gives q = 0 and then -1. A positive count is already rounded down.
    if (ticks % 10000 < 0) --q;
    return q - kUnixEpochTicks / 10000;
}

DateTime DateTime::from_unix_ms(std::int64_t ms) {
    // These bounds keep the multiplication and the addition below inside 64 bits. Times beyond
    // them are clamped to the nearest bound, not reported, so such a value does not convert back
    // to the same ms.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min() / 10000 + 1;
    constexpr std::int64_t highest = (std::numeric_limits<std::int64_t>::max() - kUnixEpochTicks) / 10000;
    return DateTime{std::clamp(ms, lowest, highest) * 10000 + kUnixEpochTicks};
}

std::string DateTime::to_iso() const {
    // Zero ticks means no time is set and gives an empty string, not the 1601 date. A count of
    // 10000 is one millisecond later and prints in full.
    if (ticks == 0) return {};
    using namespace std::chrono;
    // Outside 1601-01-01 .. 9999-12-31 the binary mapping's minimum and maximum stand.
    constexpr std::int64_t min_ms = -11644473600000;
    constexpr std::int64_t max_ms = 253402300799999;
    // The clamp also keeps the year to four digits, which the fixed format relies on.
    const std::int64_t ms = std::clamp(to_unix_ms(), min_ms, max_ms);
    const sys_time<milliseconds> tp{milliseconds{ms}};
    // Flooring, not truncating, keeps the time of day non-negative before 1970: -1 ms becomes
    // 1969-12-31 and 23:59:59.999.
    const auto day = floor<days>(tp);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> hms{tp - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
    return buf;
}

// ---------------------------------------------------------------------------------------------
// NodeId

bool NodeId::is_null() const {
    // An id in another namespace is not null, even with a zero or empty identifier: "ns=1;i=0" is
    // not null, "i=0" is.
    if (namespace_index != 0) return false;
    switch (id_type()) {
    case IdType::Numeric: return numeric() == 0;
    case IdType::String: return string().empty();
    case IdType::Guid: return std::get<Guid>(identifier) == Guid{};
    case IdType::Opaque: return std::get<ByteString>(identifier).data.empty();
    }
    return false;
}

namespace {
// Writes the identifier without its namespace, so NodeId and ExpandedNodeId can each put their own
// prefix in front. Opaque bytes come out as base64, not in the 0x form the parser also reads.
std::string identifier_text(const NodeId& id) {
    switch (id.id_type()) {
    case IdType::Numeric: return "i=" + std::to_string(id.numeric());
    case IdType::String: return "s=" + id.string();
    case IdType::Guid: return "g=" + std::get<Guid>(id.identifier).to_string();
    case IdType::Opaque: return "b=" + base64_encode(std::get<ByteString>(id.identifier).data);
    }
    return {};
}
}  // namespace

std::string NodeId::to_string() const {
    std::string out;
    // Namespace 0 is left out, which the parser takes as the default: "i=85" and "ns=2;i=85".
    if (namespace_index != 0) out = "ns=" + std::to_string(namespace_index) + ";";
    return out + identifier_text(*this);
}

std::string ExpandedNodeId::to_string() const {
    std::string out;
    if (server_index != 0) out = "svr=" + std::to_string(server_index) + ";";
    // The URI takes the place of the index, so a namespace_index set on node_id does not appear in
    // the text. Writing both would give text the parser refuses.
    if (!namespace_uri.empty()) return out + "nsu=" + namespace_uri + ";" + identifier_text(node_id);
    return out + node_id.to_string();
}

// Reads key=value parts separated by ";" in any order, except that "s" ends the text. Each value
// is kept in an optional until the end, so a repeated key can be told from a first one, and
// conflicts are judged once everything is read. A part without "=" throws, which covers empty text
// and a trailing ";" as in "i=5;".
ExpandedNodeId parse_expanded_node_id(std::string_view text) {
    auto fail = [&](const std::string& why) {
        return UaError(status::BadNodeIdInvalid, "\"" + std::string(text) + "\": " + why);
    };
    std::optional<std::uint16_t> ns;
    std::optional<std::string> nsu;
    std::optional<std::uint32_t> srv;
    std::optional<NodeId> id;
    std::size_t pos = 0;
    while (true) {
        const std::size_t semi = text.find(';', pos);
        std::string_view part = text.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) throw fail("part \"" + std::string(part) + "\" has no \"=\"");
        const std::string_view key = trim_blanks(part.substr(0, eq));
        auto once = [&](bool already) {
            if (already) throw fail("key \"" + std::string(key) + "\" given twice");
        };
        if (key == "s") {
            once(id.has_value());
            // A string identifier runs to the end of the text, ";" included.
            id = NodeId(0, std::string(text.substr(pos + eq + 1)));
            break;
        }
        const std::string_view value = part.substr(eq + 1);
        // Numbers may have blanks around them, while GUID, base64 and URI values are taken exactly
        // as written.
        if (key == "ns") {
            once(ns.has_value());
            const auto v = parse_unsigned(trim_blanks(value), 65535);
            if (!v) throw fail("namespace index \"" + std::string(value) + "\" is not a number from 0 to 65535");
            ns = static_cast<std::uint16_t>(*v);
        } else if (key == "i") {
            once(id.has_value());
            const auto v = parse_unsigned(trim_blanks(value), 0xFFFFFFFFu);
            if (!v) throw fail("numeric identifier \"" + std::string(value) + "\" is not a number from 0 to 4294967295");
            id = NodeId(0, static_cast<std::uint32_t>(*v));
        } else if (key == "g") {
            once(id.has_value());
            const auto g = Guid::parse(value);
            if (!g) throw fail("\"" + std::string(value) + "\" is not a GUID");
            id = NodeId(0, *g);
        } else if (key == "b") {
            once(id.has_value());
            std::string bytes;
            // The 0x prefix is tested before base64 is tried, since "0", "x" and "X" are base64
            // characters as well. "b=0x4D61" gives the two bytes 4D 61, the same as "b=TWE=".
            if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
                const std::string_view hex = value.substr(2);
                if (hex.size() % 2 != 0) throw fail("hexadecimal identifier has an odd number of digits");
                for (std::size_t i = 0; i < hex.size(); i += 2) {
                    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
                    if (hi < 0 || lo < 0) throw fail("\"" + std::string(value) + "\" is not hexadecimal");
                    bytes.push_back(static_cast<char>(hi * 16 + lo));
                }
            } else {
                auto decoded = base64_decode(value);
                if (!decoded) throw fail("\"" + std::string(value) + "\" is neither 0x-hexadecimal nor base64");
                bytes = std::move(*decoded);
            }
            id = NodeId(0, ByteString{std::move(bytes)});
        } else if (key == "nsu") {
            once(nsu.has_value());
            if (value.empty()) throw fail("empty namespace URI");
            // The URI ends at the next ";", unlike a string identifier.
            nsu = std::string(value);
        } else if (key == "srv" || key == "svr") {
            once(srv.has_value());
            const auto v = parse_unsigned(trim_blanks(value), 0xFFFFFFFFu);
            if (!v) throw fail("server index \"" + std::string(value) + "\" is not a number");
            srv = static_cast<std::uint32_t>(*v);
        } else {
            throw fail("unknown key \"" + std::string(key) + "\"");
        }
        if (semi == std::string_view::npos) break;
        pos = semi + 1;
    }
    if (!id) throw fail("no identifier (i=, s=, g= or b=)");
    if (ns && nsu) throw fail("both ns and nsu given");
    ExpandedNodeId out;
    out.node_id = std::move(*id);
    // The ids above are built with namespace 0 and the index is set only here, because "i=85;ns=2"
    // is as valid as "ns=2;i=85".
    out.node_id.namespace_index = ns.value_or(0);
    out.namespace_uri = nsu.value_or(std::string{});
    out.server_index = srv.value_or(0);
    return out;
}

NodeId parse_node_id(std::string_view text) {
    ExpandedNodeId e = parse_expanded_node_id(text);
    if (!e.is_local())
        throw UaError(status::BadNodeIdInvalid, "\"" + std::string(text) + "\": nsu and srv need an expanded node id");
    // The move is written out because a member of a local variable is not moved from implicitly on
    // return.
    return std::move(e.node_id);
}

// ---------------------------------------------------------------------------------------------
// Variant

std::string_view to_string(VariantType type) {
    // Indexed by the enum's numeric value, so the order must follow VariantType. A number past the
    // end gives "Unknown".
    static constexpr std::string_view names[] = {
        "Null", "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64",
        "UInt64", "Float", "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId",
        "ExpandedNodeId", "StatusCode", "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue",
        "Variant", "DiagnosticInfo"};
    const auto i = static_cast<std::size_t>(type);
    return i < std::size(names) ? names[i] : std::string_view("Unknown");
}

// Turns a run-time type into the storage alternative with the same number, through one case for
// each of 1 to 25. This holds only while the order of the _storage alternatives matches the
// VariantType numbers. Null and unknown numbers return a null Variant that is not marked as an
// array.
Variant Variant::empty_array(VariantType type) {
    Variant v;
    switch (static_cast<int>(type)) {
#define VELQUOR_UA_EMPTY(i) \
    case i: v._storage.emplace<i>(); break;
        VELQUOR_UA_EMPTY(1) VELQUOR_UA_EMPTY(2) VELQUOR_UA_EMPTY(3) VELQUOR_UA_EMPTY(4) VELQUOR_UA_EMPTY(5)
        VELQUOR_UA_EMPTY(6) VELQUOR_UA_EMPTY(7) VELQUOR_UA_EMPTY(8) VELQUOR_UA_EMPTY(9) VELQUOR_UA_EMPTY(10)
        VELQUOR_UA_EMPTY(11) VELQUOR_UA_EMPTY(12) VELQUOR_UA_EMPTY(13) VELQUOR_UA_EMPTY(14) VELQUOR_UA_EMPTY(15)
        VELQUOR_UA_EMPTY(16) VELQUOR_UA_EMPTY(17) VELQUOR_UA_EMPTY(18) VELQUOR_UA_EMPTY(19) VELQUOR_UA_EMPTY(20)
        VELQUOR_UA_EMPTY(21) VELQUOR_UA_EMPTY(22) VELQUOR_UA_EMPTY(23) VELQUOR_UA_EMPTY(24) VELQUOR_UA_EMPTY(25)
#undef VELQUOR_UA_EMPTY
    default: return v;
    }
    // Needed even though there are no elements: describe reads values[0] when _array is false,
    // which an empty container does not have.
    v._array = true;
    return v;
}

std::size_t Variant::length() const {
    // A scalar is kept in a container as well, so it counts its single element; null gives 0, as
    // an empty array does. The length alone therefore tells neither pair apart.
    return std::visit(
        [](const auto& values) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) return 0;
            else return values.size();
        },
        _storage);
}

void Variant::throw_mismatch(VariantType wanted) const {
    // Names both sides, for example "expected Int32, got an array of Double".
    throw UaError(status::BadTypeMismatch, "expected " + std::string(opcua::to_string(wanted)) + ", got " +
                                               (_array ? "an array of " : "") + std::string(opcua::to_string(type())));
}

namespace {

std::string element_text(bool v) { return v ? "true" : "false"; }
template <class T>
    requires std::is_integral_v<T>
std::string element_text(T v) {
    // 8-bit integers print as numbers, where a stream would write them as characters. bool does
    // not land here, since its non-template overload is preferred.
    return std::to_string(v);
}
std::string element_text(double v) {
    std::ostringstream out;
    // 17 significant digits are enough to tell any two doubles apart, at the price of longer text:
    // 0.1 prints as 0.10000000000000001.
    out.precision(17);
    out << v;
    return out.str();
}
std::string element_text(float v) { return element_text(static_cast<double>(v)); }
std::string element_text(const std::string& v) { return "\"" + v + "\""; }
std::string element_text(const DateTime& v) { return v.to_iso(); }
std::string element_text(const Guid& v) { return v.to_string(); }
std::string element_text(const ByteString& v) { return "0x" + [&] {
        std::string h;
        char b[4];
        // Going through unsigned char keeps a byte such as 0xFF at two digits. A negative value
        // would be sign-extended and print as ffffffff, cut short by the 4-byte buffer.
        for (unsigned char c : v.data) {
            std::snprintf(b, sizeof b, "%02x", c);
            h += b;
        }
        return h;
    }();
}
std::string element_text(const XmlElement& v) { return v.xml; }
std::string element_text(const NodeId& v) { return v.to_string(); }
std::string element_text(const ExpandedNodeId& v) { return v.to_string(); }
std::string element_text(const StatusCode& v) { return std::string(v.name()); }
std::string element_text(const QualifiedName& v) { return std::to_string(v.namespace_index) + ":" + v.name; }
std::string element_text(const LocalizedText& v) { return v.locale.empty() ? v.text : v.locale + ":" + v.text; }
std::string element_text(const ExtensionObject& v) {
    return "{" + v.type_id.to_string() + ", " + std::to_string(v.body.size()) + " bytes}";
}
// Calls describe on the value it holds, so nested values are written out recursively; only the
// value and status appear, not the timestamps.
std::string element_text(const DataValue& v) { return "{" + v.value.describe() + ", " + std::string(v.status.name()) + "}"; }
std::string element_text(const Variant& v) { return "{" + v.describe() + "}"; }
std::string element_text(const DiagnosticInfo&) { return "{diagnostics}"; }

}  // namespace

std::string Variant::describe() const {
    return std::visit(
        [this](const auto& values) -> std::string {
            using V = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return "Null";
            } else {
                std::string out(opcua::to_string(type()));
                // The cast passes element_text a value of the container's element type, and that
                // type selects the overload. A scalar prints like "Int32 5".
                if (!_array) return out + " " + element_text(static_cast<typename V::value_type>(values[0]));
                out += "[" + std::to_string(values.size()) + "] {";
                // At most 16 elements are written, but the count in brackets is the full one: 20
                // integers give "Int32[20] {", sixteen values, then ", ...}".
                for (std::size_t i = 0; i < values.size() && i < 16; ++i) {
                    if (i) out += ", ";
                    out += element_text(static_cast<typename V::value_type>(values[i]));
                }
                if (values.size() > 16) out += ", ...";
                return out + "}";
            }
        },
        _storage);
}

bool operator==(const Variant& a, const Variant& b) {
    // The array flag takes part, so the scalar 5 differs from a one-element array holding 5.
    // Dimensions count too, so equal elements in another shape are not equal.
    return a._array == b._array && a._dimensions == b._dimensions && a._storage == b._storage;
}

bool operator==(const DataValue& a, const DataValue& b) {
    return a.value == b.value && a.status == b.status && a.source_timestamp == b.source_timestamp &&
           a.source_picoseconds == b.source_picoseconds && a.server_timestamp == b.server_timestamp &&
           a.server_picoseconds == b.server_picoseconds;
}

bool operator==(const DiagnosticInfo& a, const DiagnosticInfo& b) {
    if (a.symbolic_id != b.symbolic_id || a.namespace_uri != b.namespace_uri || a.locale != b.locale ||
        a.localized_text != b.localized_text || a.additional_info != b.additional_info ||
        a.inner_status_code != b.inner_status_code)
        return false;
    // Compares the nested infos by content, not by pointer. If either is absent, the two are equal
    // only when both are; past this line both can be dereferenced, and the recursion ends at the
    // first level without an inner one.
    if (!a.inner || !b.inner) return !a.inner && !b.inner;
    return *a.inner == *b.inner;
}

// ---------------------------------------------------------------------------------------------
// base64

std::string base64_encode(std::string_view bytes) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, padding
    // included.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap for inputs shorter than two bytes. The
    // loop leaves 0, 1 or 2 bytes for the branches below.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==" and
    // "Ma" becomes "TWE=". The missing bytes count as zero bits.
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Padding is required and line breaks or blanks are not skipped. Empty text passes and yields
    // an empty string, which differs from nullopt.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // "=" is accepted only as the third or fourth character of the last group. Elsewhere
            // it falls through to value, which returns -1, and the text is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return std::nullopt;  // data after padding
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        const unsigned n = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out += static_cast<char>(n >> 16 & 0xFF);
        // Each "=" takes away one output byte: "TQ==" has pad 2 and yields just "M".
        if (pad < 2) out += static_cast<char>(n >> 8 & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace velquor::protocols::opcua

std::size_t std::hash<velquor::protocols::opcua::NodeId>::operator()(
    const velquor::protocols::opcua::NodeId& id) const noexcept {
    using namespace velquor::protocols::opcua;
    // Multiplying spreads the small namespace numbers over the whole word, so that the XOR with a
    // small numeric identifier does not make neighbouring pairs such as (1, 2) and (2, 1) collide.
    std::size_t h = std::hash<std::uint32_t>{}(id.namespace_index) * 0x9E3779B97F4A7C15ull;
    switch (id.id_type()) {
    case IdType::Numeric: h ^= std::hash<std::uint32_t>{}(id.numeric()); break;
    case IdType::String: h ^= std::hash<std::string>{}(id.string()); break;
    case IdType::Guid: {
        const Guid& g = std::get<Guid>(id.identifier);
        // data4 is not hashed, so GUIDs that differ only there share a hash and are told apart by
        // equality.
        h ^= std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(g.data1) << 32 | g.data2 << 16 | g.data3);
        break;
    }
    // The + 1 gives an opaque identifier another hash than a string identifier with the same bytes
    // in the same namespace.
    case IdType::Opaque: h ^= std::hash<std::string>{}(std::get<ByteString>(id.identifier).data) + 1; break;
    }
    return h;
}
