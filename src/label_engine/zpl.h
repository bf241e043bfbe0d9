#pragma once
// ZPL II command stream of one label spec.
#include <string>

#include "core/json.h"

namespace velquor::label {

// The whole label format, each command line ended by "\n". SpecError on a missing required field
// or a value that breaks its convention; nothing partial is returned.
std::string generate_zpl(const Json& spec);

}  // namespace velquor::label
