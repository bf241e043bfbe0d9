#pragma once
// Equality of records as values, for undo, change detection and finding a record again by its
// content.
#include "core/json.h"

namespace velquor {

// Maps have the same keys with equal values whatever their order, lists are equal element by
// element, numbers by value (100 equals 100.0, exactly: an integer never equals a real it cannot
// be), texts, booleans and null by value. A boolean is not a number here.
bool records_equal(const Json& a, const Json& b);

}  // namespace velquor
