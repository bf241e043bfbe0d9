#pragma once
// Record values that a widget keeps exactly as stored (whatever their JSON kind, so a foreign
// record is written back unchanged) and reads as numbers, colours or texts only when it paints,
// with its default standing in for a value of the wrong kind.
#include <string>

#include <QColor>

#include "core/json.h"

namespace velquor {

// The value of `key` in the record, or `fallback` when the key is absent.
Json stored_key(const Json& d, const char* key, const Json& fallback);
// A number, a boolean (1 or 0) or a text holding one decimal number; `fallback` for anything
// else and for infinities and NaN.
double stored_number(const Json& value, double fallback);
// A colour text as QColor reads it (a text it cannot read gives an invalid colour, as Qt draws
// it); `fallback` when the value is not text.
QColor stored_color(const Json& value, const char* fallback);
// A text as itself; any other value as its Python text form ("" for null).
std::string stored_text(const Json& value);

}  // namespace velquor
