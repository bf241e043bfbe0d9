#pragma once
// Reading the widget families' own record keys. Each reader returns nullopt for a missing key and
// throws WidgetRecordError naming the key when its value is of the wrong kind, so a family can
// check its whole record before it applies any of it.
#include <optional>
#include <string>

#include "core/json.h"
#include "hmi/widgets/base.h"

namespace velquor::record_keys {

std::optional<std::string> text(const Json& d, const char* key);
std::optional<bool> flag(const Json& d, const char* key);
std::optional<RecordNumber> number(const Json& d, const char* key);
// A whole number; an integral float (2.0) is accepted as the integer it holds.
std::optional<long long> whole(const Json& d, const char* key);
// A list whose every element is a map.
std::optional<Json> list_of_maps(const Json& d, const char* key);

[[noreturn]] void wrong_kind(const char* key, const char* expected, const Json& v);

}  // namespace velquor::record_keys
