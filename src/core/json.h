#pragma once
// The document type of everything the system saves: insertion order kept, integers stay integers,
// unknown keys survive a load and save. Read and write files only through json_codec.h.
#include <string>

#include <nlohmann/json.hpp>

namespace velquor {

using Json = nlohmann::ordered_json;

// The value under `key` of a map; a shared null for a missing key or a value that is no map.
inline const Json& json_member(const Json& map, const char* key) {
    static const Json none;
    if (!map.is_object()) return none;
    const auto it = map.find(key);
    return it == map.end() ? none : *it;
}

// The text under `key` of a map; empty when it is missing or no text.
inline std::string json_text(const Json& map, const char* key) {
    const Json& v = json_member(map, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace velquor
