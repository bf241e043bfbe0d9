#pragma once
// Code that throws and catches its own failures by the million (a scan whose statements fault on
// every pass) marks where it runs: the crash hook, which notes where every throw came from for a
// failure report, skips the throws made there, each of which would otherwise cost a stack walk.
namespace velquor {

class CaughtThrows {
public:
    CaughtThrows() noexcept { ++_depth; }
    ~CaughtThrows() { --_depth; }
    CaughtThrows(const CaughtThrows&) = delete;
    CaughtThrows& operator=(const CaughtThrows&) = delete;
    // Whether this thread runs inside one.
    static bool active() noexcept { return _depth > 0; }

private:
    static inline thread_local int _depth = 0;
};

}  // namespace velquor
