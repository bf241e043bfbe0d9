#pragma once
// Additions to the snap7 client, built into the snap7 library (they need the library's own
// headers): a way to end, from another thread, a call that waits for a PLC that does not answer,
// and a way to tell, before a request is sent, that the PLC has closed the link.
#include <stdint.h>

extern "C" {
// `client` is a client's S7Object. Its wait for an answer gives up within a millisecond, as if
// the connection had been reset, and so does a connect that has not sent its request yet. The
// client stays usable for disconnect and destroy. Safe while another thread is inside a call of
// that client, not while it is being destroyed. snap7 clears the flag this sets when a new wait
// begins, so a caller that must be sure repeats it until the call has returned.
void Cli_AbortWait(uintptr_t client);

// 1 when the client's connection is open on this end but the PLC has closed or reset its side
// (a request sent now could not be read); 0 otherwise. Does not wait, and reads nothing.
int Cli_PeerClosed(uintptr_t client);

// How the PLC ended the connection under the client's last wait for it: 1 closed, 2 reset, 0
// not ended there (snap7 tells both ends as "Connection reset by peer").
int Cli_PeerEnd(uintptr_t client);

// 1 when the PLC ended the client's open connection with a reset rather than a close; 0
// otherwise (still open, closed, or no socket left to tell by). Does not wait, and reads nothing.
int Cli_PeerReset(uintptr_t client);

// Drops the bytes the client's connection has received and nobody read, and any that come
// within `quiet_ms` of the last one; the count dropped. A reply sent twice leaves its copy there,
// to be taken for the next request's reply.
int Cli_DiscardInput(uintptr_t client, int quiet_ms);
}
