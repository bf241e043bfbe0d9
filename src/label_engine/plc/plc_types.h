#pragma once
// The label engine's driver types and the factory that makes a driver from a type key and its
// named connection settings.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "label_engine/plc/allen_bradley.h"
#include "label_engine/plc/base.h"
#include "label_engine/plc/hmi.h"
#include "label_engine/plc/mitsubishi.h"
#include "label_engine/plc/siemens.h"

namespace velquor::label {

// The type keys in their order: "allen_bradley", "siemens", "mitsubishi", "hmi".
const std::vector<std::string>& PLC_TYPES();
// The same keys, in the same order, with the label shown to a user.
const std::vector<std::pair<std::string, std::string>>& PLC_TYPE_LABELS();

// A new, unconnected driver. `settings` is a map of named settings (host, port, rack, slot,
// plc_series, ...); settings the type does not use are ignored. InvalidArgumentError
// "Unknown PLC type: <plc_type>" for a key that is not one of PLC_TYPES (compared exactly), and
// for a missing `host` where the type needs one.
std::unique_ptr<PLCDriver> create_driver(const std::string& plc_type, const Json& settings = Json::object());

}  // namespace velquor::label
