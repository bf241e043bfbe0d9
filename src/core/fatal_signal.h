#pragma once
// A process that dies on a fatal signal (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL) leaves one
// record in its error log before it ends:
//   2026-12-29 20:40:01,123 CRITICAL [velquor.crash] Fatal signal SIGSEGV (Segmentation fault), thread 4242
//     #0  0x000055d1c3a0b2f1 /opt/velquor/velquor-studio+0x1a2f1
//     #1  0x00007f3a1c2e4a7d /lib/x86_64-linux-gnu/libc.so.6+0x29d90
// The handler is async-signal-safe: it formats into static buffers and writes with write(2), so
// frames carry module and offset only. The next start turns them into function names and lines
// (previous_fatal_signal_report), as the process has the same modules again.
#include <filesystem>
#include <optional>
#include <string>

namespace velquor {

// Installs the handler for the fatal signals, writing where the configured error log writes now
// (current_log_descriptor: rotations and moves are followed), else to `log_file`, opened anew by
// the handler and not written to when another user owns it or others can write it (a
// descriptor opened here is the last fallback).
// The main thread gets an alternate signal stack, so a stack overflow there is recorded too.
// Afterwards the signal takes its previous course (default action, or a sanitizer's handler).
// Calling it again moves the record to the new file. Does nothing where signals are not POSIX.
void install_fatal_signal_log(const std::filesystem::path& log_file);

// The fatal-signal record written to `log_file` after its last start banner, if any, with each
// frame of a module this process also has looked up to its function and line. Call before this
// process writes its own start banner.
std::optional<std::string> previous_fatal_signal_report(const std::filesystem::path& log_file);

}  // namespace velquor
