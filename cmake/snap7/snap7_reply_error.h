#pragma once
// A third addition to the snap7 client: what the CPU answered when a data read or write came back
// with an error of its own (cmake/snap7.cmake records it). snap7 took no notice of the header's error
// class and folded most of a data item's return codes into one "function refused"; a caller that
// must tell a refused address from a CPU that cannot serve it now needs the CPU's own code.
//
// For the calling thread's last read or write: 0 when none came, the header's error class and code as
// (class << 8) | code when the whole request was refused (class 0x81 and up), else the data
// item's return code (below 0x100, never 0xFF).
extern "C" {
void Cli_ClearReplyError(void);
int Cli_LastReplyError(void);
void Cli_NoteReplyError(int code);
}
