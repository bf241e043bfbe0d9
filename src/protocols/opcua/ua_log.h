#pragma once

#include "core/error_log.h"

namespace velquor::protocols::opcua {

// The log area of the OPC UA client and server.
inline Logger& opcua_log() { return get_logger("protocols.opcua"); }

}  // namespace velquor::protocols::opcua
