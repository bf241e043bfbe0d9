#pragma once
// One addition to the snap7 client, built into the snap7 library (it needs the library's own
// headers): a way to end, from another thread, a call that waits for a PLC that does not answer.
#include <stdint.h>

extern "C" {
// `client` is a client's S7Object. Its wait for an answer gives up within a millisecond, as if
// the connection had been reset, and so does a connect that has not sent its request yet. The
// client stays usable for disconnect and destroy. Safe while another thread is inside a call of
// that client, not while it is being destroyed. snap7 clears the flag this sets when a new wait
// begins, so a caller that must be sure repeats it until the call has returned.
void Cli_AbortWait(uintptr_t client);
}
