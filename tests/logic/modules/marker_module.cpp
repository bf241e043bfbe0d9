// A module that leaves a mark the moment it is opened: its constructor appends a line to the
// file that VELQUOR_TEST_MODULE_MARKER names. It is no module of any loader's interface, so a
// loader that opens it refuses it afterwards; one that refuses it first leaves no mark.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void leave_mark() {
    const char* path = std::getenv("VELQUOR_TEST_MODULE_MARKER");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fputs("opened\n", f);
        std::fclose(f);
    }
}

}  // namespace
