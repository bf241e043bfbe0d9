#pragma once
// The document type of everything the system saves: insertion order kept, integers stay integers,
// unknown keys survive a load and save. Read and write files only through json_codec.h.
#include <nlohmann/json.hpp>

namespace velquor {

using Json = nlohmann::ordered_json;

}  // namespace velquor
