#pragma once
// TSPL command stream (TSC printers) of one label spec.
#include <string>

#include "core/json.h"

namespace velquor::label {

// The whole print job, each line ended by CR LF. SpecError on a missing required field or a value
// that breaks its convention; nothing partial is returned. Page sizes, gap and offset must be
// numbers, and control characters inside quoted texts become blanks, so that a value filled in
// from a PLC tag or a batch row cannot add printer commands of its own.
std::string generate_tspl(const Json& spec);

}  // namespace velquor::label
