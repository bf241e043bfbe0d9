/*
 * Lists the PLC type keys with their display labels and builds the driver that belongs to a key; a
 * new type has to be added to both lists and to the factory's chain.
 */
#include "label_engine/plc/plc_types.h"

#include "label_engine/label_errors.h"

namespace velquor::label {

const std::vector<std::string>& PLC_TYPES() {
    // Built once, on the first call, so the returned reference stays valid after it.
    static const std::vector<std::string> types = {"allen_bradley", "siemens", "mitsubishi", "hmi"};
    return types;
}

const std::vector<std::pair<std::string, std::string>>& PLC_TYPE_LABELS() {
    static const std::vector<std::pair<std::string, std::string>> labels = {
        {"allen_bradley", "Allen Bradley (EtherNet/IP)"},
        {"siemens", "Siemens S7 (Snap7)"},
        {"mitsubishi", "Mitsubishi MELSEC"},
        {"hmi", "HMI project tags"},
    };
    return labels;
}

std::unique_ptr<PLCDriver> create_driver(const std::string& plc_type, const Json& settings) {
    // Settings that are not a map count as an empty one, so the driver constructors can look up
    // names in them.
    const Json s = settings.is_object() ? settings : Json::object();
    if (plc_type == "allen_bradley") return std::make_unique<AllenBradleyDriver>(s);
    if (plc_type == "siemens") return std::make_unique<SiemensDriver>(s);
    if (plc_type == "mitsubishi") return std::make_unique<MitsubishiDriver>(s);
    if (plc_type == "hmi") return std::make_unique<hmi::HmiTagDriver>(s);
    throw InvalidArgumentError("Unknown PLC type: " + plc_type);
}

}  // namespace velquor::label
