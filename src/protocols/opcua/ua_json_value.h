#pragma once
// Plain values of Variants, for callers that move values without knowing OPC UA types.
//
// To Json: Boolean a boolean; every integer type an integer; Float and Double a real; String,
// XmlElement and LocalizedText their text; DateTime ISO 8601 UTC text; Guid, NodeId and
// ExpandedNodeId their text form; QualifiedName "ns:name"; StatusCode its 32-bit value;
// ByteString a Json binary; a DataValue or Variant element its own plain value; an
// ExtensionObject {"type_id": text, "body": binary}; an array a list (a matrix nested lists);
// null and DiagnosticInfo null. A matrix of more than kMaxArrayDimensions dimensions, or values
// nested more than 32 deep, raise UaError BadEncodingLimitsExceeded.
//
// From Json: a boolean is Boolean, an integer Int64 (an unsigned above the Int64 range UInt64),
// a real Double, a text String, a binary ByteString, null the null Variant, and a list an array
// whose elements all map to the type of its first element. An object, an empty list, nested
// lists or a list of mixed kinds have no variant type: UaError BadTypeMismatch.
#include "core/json.h"
#include "protocols/opcua/ua_types.h"

namespace velquor::protocols::opcua {

Json variant_to_json(const Variant& value);
Variant variant_from_json(const Json& value);

}  // namespace velquor::protocols::opcua
