#pragma once
// What the AI builder workspace benchmarks share.
#include <cstdio>
#include <cstdlib>

#include "core/json.h"
#include "builder/ai/workspace.h"

namespace velquor::bench {

// The project a benchmark times, once it is known to compile: a benchmark of a failing compile
// would time the wrong thing.
inline Json compiling_project(Json p) {
    const auto errors = ai_builder::Workspace(p).compile_errors();
    if (!errors.empty()) {
        std::fprintf(stderr, "the benchmark project does not compile: %s\n", errors.front().c_str());
        std::exit(1);
    }
    return p;
}

}  // namespace velquor::bench
