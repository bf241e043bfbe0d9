#pragma once
// Readers for the operator input widgets' own record keys; their value rules are in core, as the
// project builders use them too. The readers check a key before anything is applied, so a bad
// record leaves the widget unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/input_values.h"
#include "core/json.h"

namespace velquor::input_values {

// Own record keys: nullopt when missing, WidgetRecordError naming the key when of the wrong kind.
std::optional<std::string> read_text(const Json& d, const char* key);
std::optional<bool> read_bool(const Json& d, const char* key);
std::optional<std::int64_t> read_int(const Json& d, const char* key, std::int64_t lo, std::int64_t hi);
// Any scalar (null, boolean, number or text): a value the widget writes as stored.
std::optional<Json> read_scalar(const Json& d, const char* key);
// A list of maps whose "label" and "value" are scalars when present (items, positions).
std::optional<std::vector<Json>> read_item_list(const Json& d, const char* key);

// The text of an item key, "" when missing; a non-text scalar by its text form.
std::string item_text(const Json& item, const char* key);

}  // namespace velquor::input_values
