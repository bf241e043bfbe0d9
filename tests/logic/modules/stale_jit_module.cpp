// A machine-code module of another build, which the engine must not use: built with
// VELQUOR_TEST_NO_INTERFACE it is one from before modules said what they were built against,
// else one that says another interface. Its compiler ends the process if it is ever called.
#include <cstdint>
#include <cstdlib>

#ifndef VELQUOR_TEST_NO_INTERFACE
extern "C" __attribute__((visibility("default"))) std::uint64_t velquor_st_jit_interface() { return 1; }
#endif

extern "C" __attribute__((visibility("default"))) void* velquor_st_jit_compiler(const void*, void*) { std::abort(); }
