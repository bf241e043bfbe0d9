/*
 * GoogleTest finds these overloads by argument-dependent lookup when an expectation fails, so they
 * must stay in the namespace of the types they print and be visible to the tests.
 */
#pragma once
// Readable GoogleTest output for the stack's values.
#include <ostream>

#include "protocols/opcua/ua_types.h"

namespace velquor::protocols::opcua {
inline void PrintTo(const Variant& v, std::ostream* os) { *os << v.describe(); }
inline void PrintTo(const StatusCode& s, std::ostream* os) { *os << s.to_string(); }
inline void PrintTo(const NodeId& n, std::ostream* os) { *os << n.to_string(); }
inline void PrintTo(const DataValue& v, std::ostream* os) {
    *os << "{" << v.value.describe() << ", " << v.status.name() << "}";
}
}  // namespace velquor::protocols::opcua
