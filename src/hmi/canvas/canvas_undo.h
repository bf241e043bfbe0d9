#pragma once
// Helpers of the canvas's records and undo history.
#include "core/json.h"
#include "core/records_equal.h"

namespace velquor {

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
