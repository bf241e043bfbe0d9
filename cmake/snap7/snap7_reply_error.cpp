#include "snap7_reply_error.h"

namespace {
// A read runs on the thread that asks for it, so each thread has its own.
thread_local int last_reply_error = 0;
}

void Cli_ClearReplyError(void) { last_reply_error = 0; }

int Cli_LastReplyError(void) { return last_reply_error; }

void Cli_NoteReplyError(int code) { last_reply_error = code; }
