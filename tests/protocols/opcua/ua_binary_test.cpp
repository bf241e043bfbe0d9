/*
 * Checks the OPC UA binary codec, the text forms of node ids, status codes, times and GUIDs, and
 * the mapping between Variant and JSON, with no server involved. Expected images are written as
 * spaced hex text that hex() turns into bytes, and decode_status() turns a thrown UaError into a
 * status code, so refusals compare like values. The tests go from fixed images to round trips,
 * then to cut, malformed and oversized input, and end with the text and JSON conversions. They
 * share no state, so their order does not matter.
 */
#include "protocols/opcua/ua_binary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocols/opcua/ua_json_value.h"
#include "protocols/opcua/ua_print.h"
#include "protocols/opcua/ua_services.h"

using namespace velquor::protocols::opcua;
using velquor::Json;

namespace {

// Characters that are not hex digits are skipped, so spaces may group the bytes freely. hi keeps
// the first digit of a pair, with -1 for none pending: in "4B" the 4 waits, then B gives 4 * 16 +
// 11 = 75. A byte is added only when its second digit arrives.
std::string hex(std::string_view h) {
    std::string out;
    int hi = -1;
    for (char c : h) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else continue;
        if (hi < 0) hi = d;
        else {
            out.push_back(static_cast<char>(hi * 16 + d));
            hi = -1;
        }
    }
    return out;
}

// Only UaError becomes a status: another exception type leaves this helper and fails the test.
// Good means that decode_fn returned; what it decoded is dropped.
StatusCode decode_status(std::string_view bytes, auto&& decode_fn) {
    try {
        decode_fn(bytes);
    } catch (const UaError& e) {
        return e.code();
    }
    return status::Good;
}

}  // namespace

// Byte images from the binary mapping's own examples.
TEST(UaBinary, EncodesTheReferenceExamples) {
    EXPECT_EQ(encode(true), hex("01"));
    // 1000000000 is 0x3B9ACA00, written with the lowest byte first.
    EXPECT_EQ(encode(std::int32_t{1000000000}), hex("00 CA 9A 3B"));
    // -6.5 is -1.625 * 2^2: the sign bit, exponent 127 + 2 = 129 and fraction .625 make
    // 0xC0D00000, again lowest byte first.
    EXPECT_EQ(encode(-6.5f), hex("00 00 D0 C0"));
    // The literal is split after \xB4 because B is a hex digit too and would be read as part of
    // the escape. The length 6 counts UTF-8 bytes: three for the first character and three for
    // "Boy".
    EXPECT_EQ(encode(std::string("\xE6\xB0\xB4" "Boy")), hex("06 00 00 00 E6 B0 B4 42 6F 79"));
    // The first three groups of the text are numbers and come out byte-swapped; the last eight
    // bytes keep their text order.
    EXPECT_EQ(encode(*Guid::parse("C496578A-0DFE-4B8F-870A-745238C6AEAE")),
              hex("8A 57 96 C4 FE 0D 8F 4B 87 0A 74 52 38 C6 AE AE"));
    // Numeric ids take the shortest form that fits. Namespace 0 with 72 needs two bytes; 1025
    // (0x0401) in namespace 5 needs four; namespace 300 (0x012C), further down, does not fit the
    // one-byte namespace of the four-byte form and gets the full form 02.
    EXPECT_EQ(encode(NodeId(0, 72u)), hex("00 48"));
    EXPECT_EQ(encode(NodeId(5, 1025u)), hex("01 05 01 04"));
    EXPECT_EQ(encode(NodeId(1, "Hot\xE6\xB0\xB4")), hex("03 01 00 06 00 00 00 48 6F 74 E6 B0 B4"));
    EXPECT_EQ(encode(NodeId(0, *Guid::parse("72962B91-FA75-4ae6-8D28-B404DC7DAF63"))),
              hex("04 00 00 91 2B 96 72 75 FA E6 4A 8D 28 B4 04 DC 7D AF 63"));
    EXPECT_EQ(encode(NodeId(300, 5u)), hex("02 2C 01 05 00 00 00"));
    // An array of two Int32 and a one-dimension matrix flag.
    EXPECT_EQ(encode(Variant::array(std::vector<std::int32_t>{1, 2})), hex("86 02 00 00 00 01 00 00 00 02 00 00 00"));
    // C3 is the array bit 0x80, the dimensions bit 0x40 and type 3. The elements come first, then
    // the number of dimensions (2), then 1 and 2.
    EXPECT_EQ(encode(Variant::array(std::vector<std::uint8_t>{7, 8}, {1, 2})),
              hex("C3 02 00 00 00 07 08 02 00 00 00 01 00 00 00 02 00 00 00"));
    ExpandedNodeId e(NodeId(0, 5u));
    e.namespace_uri = "u";
    e.server_index = 2;
    // C0 adds the flags for a namespace URI (0x80) and a server index (0x40) to the two-byte form
    // 00. The URI and the index follow after the id 05.
    EXPECT_EQ(encode(e), hex("C0 05 01 00 00 00 75 02 00 00 00"));
    // The leading mask says which parts follow: 1 for the locale, 2 for the text. Without a
    // locale, as in the next check, the mask is 02 and no empty string is written for it.
    EXPECT_EQ(encode(LocalizedText("en", "Hi")), hex("03 02 00 00 00 65 6E 02 00 00 00 48 69"));
    EXPECT_EQ(encode(LocalizedText("Hi")), hex("02 02 00 00 00 48 69"));
    DataValue dv(Variant(std::int16_t{3}));
    dv.status = status::BadTypeMismatch;
    dv.source_timestamp.ticks = 1;
    dv.source_picoseconds = 2;
    // The mask 17 is value 01 + status 02 + source timestamp 04 + source picoseconds 10, all hex.
    // Fields left unset, such as the server timestamp, take no bytes.
    EXPECT_EQ(encode(dv), hex("17 04 03 00 00 00 74 80 01 00 00 00 00 00 00 00 02 00"));
}

TEST(UaBinary, EveryBuiltinTypeRoundTripsAsScalarAndArray) {
    ExtensionObject ext;
    ext.type_id = NodeId(0, 811u);
    ext.encoding = ExtensionObject::Encoding::Binary;
    // The explicit length keeps the leading zero byte, at which a plain literal would end.
    ext.body = std::string("\x00\x01\x02", 3);
    DiagnosticInfo diag;
    diag.symbolic_id = 3;
    diag.locale = 4;
    diag.additional_info = "more";
    diag.inner_status_code = status::BadTimeout;
    // An inner entry makes the decoder call itself for this type.
    diag.inner = std::make_shared<DiagnosticInfo>();
    diag.inner->localized_text = 9;
    DataValue dv(Variant(std::string("x")));
    dv.server_timestamp = DateTime::from_unix_ms(1700000000000);
    dv.server_picoseconds = 7;
    ExpandedNodeId expanded(NodeId(3, "name"));
    expanded.namespace_uri = "urn:ns";
    // The integer scalars sit at the ends of their ranges, so a wrong width or sign shows up. The
    // arrays add a matrix, an empty array, an array of Variants that holds an array itself, and
    // DataValues with and without fields.
    const std::vector<Variant> cases = {
        Variant(),
        Variant(false),
        Variant(std::int8_t{-128}),
        Variant(std::uint8_t{255}),
        Variant(std::int16_t{-32768}),
        Variant(std::uint16_t{65535}),
        Variant(std::int32_t{-2147483647 - 1}),
        Variant(std::uint32_t{4294967295u}),
        Variant(std::numeric_limits<std::int64_t>::min()),
        Variant(std::numeric_limits<std::uint64_t>::max()),
        Variant(3.25f),
        Variant(-1e300),
        Variant(std::string("text with \0 inside", 18)),
        Variant(DateTime::from_unix_ms(-5)),
        Variant(Guid::random()),
        Variant(ByteString{std::string("\xFF\x00", 2)}),
        Variant(XmlElement{"<a/>"}),
        Variant(NodeId(7, ByteString{"opaque"})),
        Variant(expanded),
        Variant(status::BadNodeIdUnknown),
        Variant(QualifiedName(2, "Tags")),
        Variant(LocalizedText("de", "Behälter")),
        Variant(ext),
        Variant(dv),
        Variant(diag),
        Variant::array(std::vector<bool>{true, false, true}),
        Variant::array(std::vector<double>{1, 2, 3, 4, 5, 6}, {2, 3}),
        Variant::array(std::vector<std::string>{"a", "", "c"}),
        Variant::array(std::vector<Variant>{Variant(1), Variant("two"), Variant::array(std::vector<float>{3})}),
        Variant::array(std::vector<DataValue>{dv, DataValue()}),
        Variant::array(std::vector<NodeId>{}),
    };
    for (const Variant& v : cases) {
        SCOPED_TRACE(v.describe());
        const std::string bytes = encode(v);
        Decoder d(bytes);
        EXPECT_EQ(d.variant(), v);
        // Bytes left over would be taken for the next field in a larger message, and comparing the
        // values alone would not show them.
        EXPECT_EQ(d.remaining(), 0u);
    }
}

TEST(UaBinary, StructuresRoundTripThroughTheirFieldTables) {
    ReadRequest req;
    req.request_header.authentication_token = NodeId(0, ByteString{"tok"});
    req.request_header.request_handle = 42;
    req.request_header.timeout_hint = 2000;
    req.max_age = 0;
    req.timestamps_to_return = TimestampsToReturn::Neither;
    for (std::uint32_t i = 0; i < 3; ++i) req.nodes_to_read.push_back({NodeId(2, "n" + std::to_string(i)), 13, "", {}});
    std::string bytes;
    encode_message_body(bytes, req);
    Decoder d(bytes);
    // The message body starts with the type id, so it has to be read before the structure itself.
    EXPECT_EQ(d.node_id(), NodeId(0, 631u));
    const auto back = d.read<ReadRequest>();
    EXPECT_EQ(back.request_header.request_handle, 42u);
    EXPECT_EQ(back.request_header.authentication_token, req.request_header.authentication_token);
    EXPECT_EQ(back.timestamps_to_return, TimestampsToReturn::Neither);
    ASSERT_EQ(back.nodes_to_read.size(), 3u);
    EXPECT_EQ(back.nodes_to_read[2].node_id, NodeId(2, "n2"));
    // Encoding the decoded request again compares the fields that the checks above leave out, such
    // as timeout_hint.
    EXPECT_EQ(encode(back), bytes.substr(4));  // the type id 631 takes four bytes (four-byte form)

    DataChangeNotification n;
    n.monitored_items.push_back({7, DataValue(Variant(1.5))});
    const ExtensionObject ext = encode_extension(n);
    EXPECT_EQ(ext.type_id, NodeId(0, 811u));
    const auto decoded = decode_extension<DataChangeNotification>(ext);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->monitored_items[0].client_handle, 7u);
    EXPECT_EQ(decoded->monitored_items[0].value.value, Variant(1.5));
    // Asking for a type other than the one named by type_id gives an empty result, not an
    // exception.
    EXPECT_FALSE(decode_extension<StatusChangeNotification>(ext).has_value());
}

// Every prefix of a valid message is refused with a status, never read past its end.
TEST(UaBinary, EveryTruncationIsADecodingError) {
    WriteRequest w;
    WriteValue wv;
    wv.node_id = NodeId(2, "Tags.Motor");
    wv.value = DataValue(Variant::array(std::vector<std::string>{"a", "bc"}, {2}));
    wv.value.source_timestamp = DateTime::now();
    // Two equal elements behind a count of 2 let some cuts fall exactly between them, where the
    // first is complete and only the count tells that more is due.
    w.nodes_to_write = {wv, wv};
    const std::string bytes = encode(w);
    // n starts at 0, so empty input is covered, and stops one byte short of the full message,
    // which has to decode further down.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const StatusCode s = decode_status(std::string_view(bytes).substr(0, n),
                                           [](std::string_view b) { decode<WriteRequest>(b); });
        EXPECT_EQ(s, status::BadDecodingError) << "prefix of " << n << " bytes";
    }
    EXPECT_NO_THROW(decode<WriteRequest>(bytes));
}

// The shape cases, traced: 46 asks for dimensions without the array bit; 18 is a Variant directly
// inside a Variant; C3 has two elements but dimensions 1 x 3 = 3. CE has no elements and
// dimensions 234881025 x 0: the product matches, yet the size of the first dimension is refused.
TEST(UaBinary, HostileLengthsAndShapesAreRefused) {
    // what goes into the failure message, since the bytes alone do not tell which rule a case
    // breaks.
    struct Case {
        const char* what;
        std::string bytes;
        StatusCode expected;
    };
    // The length cases, traced: 0C FF FF 00 00 announces a string of 65535 bytes with one byte
    // left, and FE FF FF FF is length -2, while only -1 stands for null. 86 FF FF 0F 00 counts
    // 1048575 elements with four bytes left. 81 FF FF FF 7F counts 2147483647 with nothing left,
    // but reports the limit: the count is held against the limit before the input.
    const Case cases[] = {
        {"string longer than the input", hex("0C FF FF 00 00 41"), status::BadDecodingError},
        {"negative string length", hex("0C FE FF FF FF"), status::BadDecodingError},
        {"array count beyond the input", hex("86 FF FF 0F 00 01 00 00 00"), status::BadDecodingError},
        {"array count beyond the limit", hex("81 FF FF FF 7F"), status::BadEncodingLimitsExceeded},
        {"unknown built-in type", hex("1A"), status::BadDecodingError},
        {"scalar variant of type Variant", hex("18 06 01 00 00 00"), status::BadDecodingError},
        {"dimensions on a scalar", hex("46 01 00 00 00"), status::BadDecodingError},
        {"dimensions that do not match", hex("C3 02 00 00 00 07 08 01 00 00 00 03 00 00 00"), status::BadDecodingError},
        {"negative dimension", hex("C3 00 00 00 00 02 00 00 00 FF FF FF FF 00 00 00 00"), status::BadDecodingError},
        {"empty matrix with a huge dimension", hex("CE 00 00 00 00 02 00 00 00 01 00 00 0E 00 00 00 00"),
         status::BadEncodingLimitsExceeded},
        {"unknown node id form", hex("11 07"), status::BadDecodingError},
        {"data value with unknown bits", hex("17 C0"), status::BadDecodingError},
        {"localized text with unknown bits", hex("15 04"), status::BadDecodingError},
        {"extension object encoding 3", hex("16 00 00 03"), status::BadDecodingError},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_status(c.bytes, [](std::string_view b) { decode<Variant>(b); }), c.expected) << c.what;
    }
}

TEST(UaBinary, NestingAndMemoryAreBounded) {
    // Variant arrays of one Variant, each holding the next: refused past the depth limit.
    std::string deep;
    // 98 is the array bit plus type Variant, followed by a count of 1. The closing 00 is a null
    // Variant, so the input is well formed and only its depth of 200 can be the reason for
    // refusal.
    for (int i = 0; i < 200; ++i) deep += hex("98 01 00 00 00");
    deep += hex("00");
    EXPECT_EQ(decode_status(deep, [](std::string_view b) { decode<Variant>(b); }), status::BadEncodingLimitsExceeded);
    // 40 is the mask bit for an inner DiagnosticInfo and nothing else, so each byte opens one more
    // level.
    std::string nested_diag(300, '\x40');
    // Appending a char adds the zero byte that ends the nesting; appending it as a string literal
    // would add nothing.
    nested_diag += '\x00';
    EXPECT_EQ(decode_status(nested_diag, [](std::string_view b) { decode<DiagnosticInfo>(b); }),
              status::BadEncodingLimitsExceeded);
    // Four million empty DataValues fit in four megabytes but would take hundreds decoded.
    DecodeLimits limits;
    // Set to the very count used below, so the array length passes and the refusal has to come
    // from the bound on decoded size.
    limits.max_array_length = 1u << 22;
    // 97 is an array of DataValue and 00 00 40 00 is 4194304, the same as 1 << 22. Each zero byte
    // after it is an empty mask, a complete DataValue.
    std::string wide = hex("97 00 00 40 00") + std::string(1u << 22, '\0');
    EXPECT_EQ(decode_status(wide, [&](std::string_view b) { decode<Variant>(b, limits); }),
              status::BadEncodingLimitsExceeded);
    // The same shape at a size that real messages have decodes.
    std::string fine = hex("98 E8 03 00 00") + std::string(1000, '\0');
    EXPECT_EQ(decode<Variant>(fine).length(), 1000u);
}

// A one-element matrix whose dimensions are all 1: legal in shape, and refused past the limit
// whatever the count, so nothing that walks the dimensions runs deep.
TEST(UaBinary, MatrixDimensionsAreBounded) {
    // The product of the dimensions stays 1 however many there are, so it fits the single element
    // and the shape check cannot be what refuses it.
    auto matrix = [](std::size_t dims) {
        return Variant::array(std::vector<bool>{true}, std::vector<std::int32_t>(dims, 1));
    };
    EXPECT_EQ(decode<Variant>(encode(matrix(kMaxArrayDimensions))), matrix(kMaxArrayDimensions));
    // The first count past the limit checks the boundary itself, the large one that the check
    // comes before work that grows with the count. Encoding sits outside decode_status: it has to
    // accept both.
    for (std::size_t dims : {kMaxArrayDimensions + 1, std::size_t{50000}}) {
        const std::string bytes = encode(matrix(dims));
        EXPECT_EQ(decode_status(bytes, [](std::string_view b) { decode<Variant>(b); }), status::BadEncodingLimitsExceeded)
            << dims;
    }
}

TEST(UaNodeIdText, ParsesEveryKeyAndRefusesTheRest) {
    struct Good {
        const char* text;
        NodeId id;
    };
    // Spaces around keys and numbers are ignored, but s= takes the rest of the text as it is, with
    // spaces and semicolons. The namespace defaults to 0 and may follow the identifier. b= takes
    // hex after 0x and base64 otherwise: AQI= gives the bytes 01 02.
    const Good goods[] = {
        {"ns=2;i=1001", NodeId(2, 1001u)},
        {"ns=2;s=MyTag", NodeId(2, "MyTag")},
        {"i=85", NodeId(0, 85u)},
        {" ns = 2 ; i = 7 ", NodeId(2, 7u)},
        {"ns=2;s=a;b=c d", NodeId(2, "a;b=c d")},
        {"ns=2;s= padded ", NodeId(2, " padded ")},
        {"s=", NodeId(0, "")},
        {"i=5;ns=3", NodeId(3, 5u)},
        {"ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", NodeId(1, *Guid::parse("72962b91-fa75-4ae6-8d28-b404dc7daf63"))},
        {"ns=4;b=0x01ff", NodeId(4, ByteString{std::string("\x01\xff", 2)})},
        {"ns=4;b=AQI=", NodeId(4, ByteString{std::string("\x01\x02", 2)})},
        {"ns=65535;i=4294967295", NodeId(65535, 4294967295u)},
    };
    for (const Good& g : goods) {
        SCOPED_TRACE(g.text);
        EXPECT_EQ(parse_node_id(g.text), g.id);
    }
    // Among these, 65536 is one past a 16-bit namespace, 4294967296 one past a 32-bit id, and
    // 0x123 has half a byte too many. Repeated or competing identifiers are refused, and so is a
    // namespace given both by index and by URI.
    const char* bads[] = {"ns=2",        "",           "ns=2;",        "ns=x;i=1",     "i=abc",       "i=-1",
                          "ns=65536;i=1", "i=4294967296", "g=not-a-guid", "b=0x123",    "b=0xzz",      "b=@@@@",
                          "foo",         "q=1",        "i=1;i=2",      "i=1;s=x",      "ns=1;nsu=u;i=1"};
    for (const char* b : bads) {
        SCOPED_TRACE(b);
        try {
            // The expanded parser knows nsu, so the last text is refused for its combination of
            // keys and not for an unknown one.
            parse_expanded_node_id(b);
            // Records the failure without leaving the test, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "accepted";
        } catch (const UaError& e) {
            EXPECT_EQ(e.code(), status::BadNodeIdInvalid);
            EXPECT_NE(std::string(e.what()).find("BadNodeIdInvalid"), std::string::npos);
        }
    }
    const ExpandedNodeId e = parse_expanded_node_id("srv=1;nsu=urn:velquor;s=X");
    EXPECT_EQ(e.server_index, 1u);
    EXPECT_EQ(e.namespace_uri, "urn:velquor");
    // The namespace index stays 0: the parser has no table to look the URI up in and hands it on
    // in namespace_uri.
    EXPECT_EQ(e.node_id, NodeId(0, "X"));
    // A plain node id has room for an index only, so a URI is refused and not dropped.
    EXPECT_THROW(parse_node_id("nsu=urn:velquor;i=1"), UaError);
}

TEST(UaNodeIdText, StandardFormsReadBack) {
    // Chosen for what could break the text: a semicolon inside a string id and a zero byte in an
    // opaque one.
    const NodeId ids[] = {NodeId(0, 85u), NodeId(2, "Tank;1 level"), NodeId(1, Guid::random()),
                          NodeId(3, ByteString{std::string("\x00\x10\xff", 3)})};
    for (const NodeId& id : ids) EXPECT_EQ(parse_node_id(id.to_string()), id) << id.to_string();
    // Pins the exact text, since a round trip also passes with a wrong form that both directions
    // share. Namespace 0 is left out.
    EXPECT_EQ(NodeId(2, "A").to_string(), "ns=2;s=A");
    EXPECT_EQ(NodeId(0, 85u).to_string(), "i=85");
}

TEST(UaStatus, ErrorsNameTheCodeAndItsText) {
    const UaError e(status::BadTypeMismatch, "writing ns=2;s=A");
    EXPECT_STREQ(e.what(),
                 "BadTypeMismatch (0x80740000): The value supplied for the attribute is not of the same type as the "
                 "attribute's value. writing ns=2;s=A");
    // The name is looked up by the upper 16 bits; 0x0400 lies in the lower half.
    EXPECT_EQ(StatusCode(0x80740000u | 0x0400).name(), "BadTypeMismatch");  // info bits ignored
    // A code without a known name falls back to its severity, taken from the top two bits: 10 is
    // Bad, 01 is Uncertain.
    EXPECT_EQ(StatusCode(0x80FF0000u).to_string(), "Bad (0x80FF0000)");
    EXPECT_TRUE(StatusCode(0x40920000u).is_uncertain());
}

TEST(UaJsonValue, PlainValuesMapBothWays) {
    EXPECT_EQ(variant_from_json(Json(true)), Variant(true));
    EXPECT_EQ(variant_from_json(Json(5)), Variant(std::int64_t{5}));
    EXPECT_EQ(variant_from_json(Json(2.5)), Variant(2.5));
    EXPECT_EQ(variant_from_json(Json("x")), Variant(std::string("x")));
    // JSON integers become Int64; this one does not fit and becomes UInt64.
    EXPECT_EQ(variant_from_json(Json(std::numeric_limits<std::uint64_t>::max())),
              Variant(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(variant_from_json(Json::binary({1, 2})), Variant(ByteString{"\x01\x02"}));
    EXPECT_EQ(variant_from_json(Json::array({1, 2})), Variant::array(std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(variant_from_json(Json()).is_null());
    // Refused are an object, an array with no element to take a type from, mixed element types,
    // and an array within an array.
    for (const Json& bad : {Json::object(), Json::array(), Json::array({1, "a"}), Json::array({Json::array({1})})})
        EXPECT_THROW(variant_from_json(bad), UaError) << bad.dump();

    EXPECT_EQ(variant_to_json(Variant(std::uint16_t{7})), Json(7));
    EXPECT_EQ(variant_to_json(Variant(1.5f)), Json(1.5));
    EXPECT_EQ(variant_to_json(Variant(false)), Json(false));
    // Only the text survives, so the locale is lost on the way to JSON.
    EXPECT_EQ(variant_to_json(Variant(LocalizedText("en", "Hi"))), Json("Hi"));
    EXPECT_EQ(variant_to_json(Variant(DateTime::from_unix_ms(1000))), Json("1970-01-01T00:00:01.000Z"));
    // The flat elements are cut into rows with the last dimension running fastest.
    EXPECT_EQ(variant_to_json(Variant::array(std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}, {2, 3})),
              Json::parse("[[1,2,3],[4,5,6]]"));
    EXPECT_TRUE(variant_to_json(Variant()).is_null());
    // No element exists, so the answer is one empty array and not a million empty rows.
    EXPECT_EQ(variant_to_json(Variant::array(std::vector<std::int32_t>{}, {1000000, 0})), Json::array());
}

// Values built without the decoder's limits are converted within the same bounds: no input
// takes the conversion deep enough to end the program.
TEST(UaJsonValue, DeepValuesAreRefusedNotFollowed) {
    auto matrix = [](std::size_t dims) {
        return Variant::array(std::vector<double>{1.5}, std::vector<std::int32_t>(dims, 1));
    };
    Json nested = 1.5;
    // One level of nesting for each dimension gives the JSON expected right at the limit.
    for (std::size_t i = 0; i < kMaxArrayDimensions; ++i) nested = Json::array({nested});
    EXPECT_EQ(variant_to_json(matrix(kMaxArrayDimensions)), nested);
    auto status_of = [](const Variant& v) {
        try {
            variant_to_json(v);
        } catch (const UaError& e) {
            return e.code();
        }
        return StatusCode(status::Good);
    };
    EXPECT_EQ(status_of(matrix(50000)), status::BadEncodingLimitsExceeded);
    Variant deep(std::int32_t{7});
    // Each level is an ordinary one-element array, so here the nesting of Variants must be
    // counted; a check of the dimensions alone would let it through.
    for (int i = 0; i < 40; ++i) deep = Variant::array(std::vector<Variant>{deep});
    EXPECT_EQ(status_of(deep), status::BadEncodingLimitsExceeded);
}

TEST(UaTypes, DateTimeAndGuidTexts) {
    EXPECT_EQ(DateTime::from_unix_ms(0).ticks, DateTime::kUnixEpochTicks);
    EXPECT_EQ(DateTime::from_unix_ms(-1).to_unix_ms(), -1);
    // One tick is 100 ns, and a division that cuts towards zero would give 0 here.
    EXPECT_EQ(DateTime{DateTime::kUnixEpochTicks - 1}.to_unix_ms(), -1);  // floors towards the past
    EXPECT_EQ(DateTime::from_unix_ms(1714564800123).to_iso(), "2024-05-01T12:00:00.123Z");
    // Any 64-bit count from a peer has a text: the ends of the range stand for what lies beyond.
    EXPECT_EQ(DateTime{std::numeric_limits<std::int64_t>::min()}.to_iso(), "1601-01-01T00:00:00.000Z");
    EXPECT_EQ(DateTime{std::numeric_limits<std::int64_t>::max()}.to_iso(), "9999-12-31T23:59:59.999Z");
    EXPECT_EQ(DateTime{1}.to_iso(), "1601-01-01T00:00:00.000Z");
    const Guid g = Guid::random();
    EXPECT_EQ(Guid::parse(g.to_string()), g);
    // The last group is one digit short.
    EXPECT_FALSE(Guid::parse("72962B91-FA75-4AE6-8D28-B404DC7DAF6"));
    EXPECT_EQ(base64_decode(base64_encode("any bytes\x01")), "any bytes\x01");
    // Padding may only stand at the end.
    EXPECT_FALSE(base64_decode("AQ=A"));
}
