#include "snap7_exact_reads.h"

#include "snap7_flag.h"

namespace {
Snap7Flag<int> exact_reads(1);
}

void Cli_SetExactReads(int on) { exact_reads = on ? 1 : 0; }

int Cli_ExactReads(void) { return exact_reads; }
