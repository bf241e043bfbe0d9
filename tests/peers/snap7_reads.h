#pragma once
// The snap7 client as it reads without the read-length mend (cmake/snap7.cmake), for as long as
// an object of this class lives: a reply's data is copied in whatever length the reply claims.
// What a caller then sees shows its own checks of a reply's length, which the mend otherwise
// masks.
#include "snap7_exact_reads.h"

namespace velquor::test {

class Snap7WithoutExactReads {
public:
    Snap7WithoutExactReads() { Cli_SetExactReads(0); }
    ~Snap7WithoutExactReads() { Cli_SetExactReads(1); }
    Snap7WithoutExactReads(const Snap7WithoutExactReads&) = delete;
    Snap7WithoutExactReads& operator=(const Snap7WithoutExactReads&) = delete;
};

}  // namespace velquor::test
