#pragma once
// Call stacks of every thread of the running process, for the hang and on-demand dumps.
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace velquor {

// The current call stack of every thread of the process, one block per thread in the order the
// system lists them. Each block opens with a line naming the thread (thread id, its name, and
// "current thread" for the caller), then one line per frame, innermost first:
//   Thread 4242 "velquor-studio" (main thread):
//     #0  0x00007f3a1c2e4a7d in __GI___libc_read from /lib/x86_64-linux-gnu/libc.so.6
//     #1  0x000055d1c3a0b2f1 in velquor::Foo::bar() at src/hmi/foo.cpp:42
// Frames with debug information show "at FILE:LINE", the others "from MODULE".
//
// The other threads need not cooperate: on Linux each one is interrupted by a real-time signal
// (capture_signal() below) whose handler records its raw frame addresses; symbols are looked up
// afterwards, outside signal context. A thread that does not answer within half a second, or
// that blocks the signal, gets a block that says so. Callers are serialised; two threads may
// call at the same time. Interrupted system calls are restarted (SA_RESTART); the few that
// never restart (poll, nanosleep) return EINTR as with any signal.
// On platforms without this mechanism every call returns a single line saying so.
//
// A dump never holds the program's end: once `cut` is requested, or the process has begun to end
// (end_stack_dumps_with_process), it stops where it is. Threads not yet asked get
// "(no stack: the program is ending)", the frames already taken are named from the exported
// symbols (no debug information), and a last paragraph says the dump was cut short.
std::string capture_all_thread_stacks(std::stop_token cut = {});

// Tells every stack dump under way, and every later one, that the process is ending (see above).
// Async-signal-safe: a termination signal's handler calls it, so that a dump on the GUI thread is
// cut as well as one on another thread.
void end_stack_dumps_with_process() noexcept;

// Arms the on-demand dump: from now on SIGUSR1 makes the process write
// capture_all_thread_stacks() to its standard error and carry on. The handler only wakes a
// dumper thread, which does the work; that thread is stopped and joined at process exit.
// Calling it again changes nothing. Where SIGUSR1 does not exist it does nothing.
void register_sigusr1();

// For a signal handler: the calling thread's frame addresses from the frame the signal interrupted
// outwards, at most `limit`, into `pcs`; the first is the interrupted instruction itself, the rest
// are return addresses. Async-signal-safe, no heap. Returns the count (0 where unsupported).
std::size_t signal_frames(std::uintptr_t* pcs, std::size_t limit);

// "function at FILE:LINE", or "function from MODULE" without debug information, for an address of
// this process's code.
std::string describe_code_address(std::uintptr_t pc);

// Where each address of this process's code lies: its function (demangled, "" when unknown), and
// its source file and line where debug information has them (else "" and 0) or else its module.
// They are looked up in a child process that ends with the lookup: the debug information read to
// find them (a hundred MB and more for this program) would otherwise stay in this process for
// good, a dump at a hang lifting a panel's memory for the rest of its run. A child that has not
// answered within CODE_LOOKUP_TIMEOUT (or cannot be made) is ended, and the addresses it left get
// their function and module from the exported symbols; so does a lookup that `cut` or the
// process's end (end_stack_dumps_with_process) reaches: its child is ended at once.
struct CodePlace {
    std::string function;
    std::string file;
    std::size_t line = 0;
    std::string module;
};
std::vector<CodePlace> code_places(const std::vector<std::uintptr_t>& pcs, std::stop_token cut = {});
inline constexpr int CODE_LOOKUP_TIMEOUT_MS = 30000;
// A place as describe_code_address() tells it.
std::string describe_code_place(const CodePlace& p);

// The signal used to interrupt the other threads (Linux): SIGRTMAX - 2, or 0 elsewhere.
int capture_signal();

}  // namespace velquor
