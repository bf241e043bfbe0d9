#pragma once
// Where recent C++ throws on this thread came from, so a failure report names the throwing code
// rather than the event dispatch that caught it.
#include <cstddef>

namespace velquor {

struct ThrowSite {
    static constexpr int MAX_FRAMES = 64;
    const void* object = nullptr;  // the thrown object
    int depth = 0;
    void* frames[MAX_FRAMES] = {};
};

// The site of the throw of `object` (its most-derived address) among the last few on this
// thread; nullptr when it is not remembered.
const ThrowSite* find_throw_site(const void* object);

}  // namespace velquor
