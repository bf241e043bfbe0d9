#pragma once
// Helpers of the canvas's records and undo history.
#include "core/json.h"

namespace velquor {

// Equality of two records as values: maps have the same keys with equal values whatever their
// order, lists are equal element by element, numbers by value (100 equals 100.0, exactly: an
// integer never equals a real it cannot be), texts, booleans and null by value. A boolean is not
// a number here.
bool records_equal(const Json& a, const Json& b);

// Sets a flag for the life of the guard, also when the scope is left by an exception.
class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : _flag(flag) { _flag = true; }
    ~FlagGuard() { _flag = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& _flag;
};

}  // namespace velquor
