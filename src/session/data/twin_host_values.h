#pragma once
// What the twin widgets and the twin charts widget need of the window that runs the twins, and the
// reads of a twin's record values they share. GUI thread only.
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "session/data/widget_services.h"

namespace velquor {

class TwinHost {
public:
    virtual ~TwinHost() = default;
    // The twin's latest result (a map), or nullptr while the engine has none for it.
    virtual const Json* twin_entry(const std::string& widget_id) const = 0;
    // False when the twin has no open history database (the host has said why).
    virtual bool reset_twin_baseline(const std::string& widget_id, const std::string& label) = 0;
    // Widget id to saved record of every complete twin of the project.
    virtual std::shared_ptr<const ScanMap<Json>> scan_digital_twins() = 0;
    // The history database opened for the twin at Run entry; "" for none.
    virtual std::string twin_resolved_path(const std::string& widget_id) const = 0;
};

// A record value read as a number: a number as it is, a text parsed as a decimal number, anything
// else (and a text that does not parse) `fallback`.
double twin_number(const Json& value, double fallback);
// The entry's value under `key`, or nullptr.
const Json* twin_member(const Json& entry, const char* key);
// Absent for null and for anything that is not a number.
std::optional<double> twin_optional_number(const Json* value);

}  // namespace velquor
