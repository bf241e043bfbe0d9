#include "core/thread_stacks.h"

#include <csignal>

#if defined(__linux__)

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <cstdlib>
#include <locale>
#include <mutex>
#include <semaphore.h>
#include <sstream>
#include <string_view>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unwind.h>
#include <vector>

#include <boost/stacktrace/frame.hpp>

namespace velquor {
namespace {

constexpr std::size_t MAX_FRAMES = 128;
// Room for the handler's own frames and the signal trampoline, cut off before formatting.
constexpr std::size_t HANDLER_FRAMES = 16;
constexpr auto ANSWER_TIMEOUT = std::chrono::milliseconds(500);
// A handler that has started recording is given this much longer to finish.
constexpr auto FINISH_GRACE = std::chrono::milliseconds(1000);
// How long a thread that blocks the capture signal is given to unblock it.
constexpr auto BLOCKED_GRACE_STEP = std::chrono::milliseconds(10);
constexpr int BLOCKED_GRACE_STEPS = 20;
// How often a wait of the dump looks whether it has been cut.
constexpr auto CUT_CHECK = std::chrono::milliseconds(10);
constexpr char ENDING[] = "the program is ending";

// Set once the process has begun to end: every dump is cut from then on.
std::atomic<bool> g_process_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

bool cut_now(const std::stop_token& cut) {
    return g_process_ending.load(std::memory_order_acquire) || cut.stop_requested();
}

struct RawStack {
    std::uintptr_t pc[MAX_FRAMES + HANDLER_FRAMES];
    // Set where the address is the exact interrupted instruction rather than a return address.
    unsigned char exact[MAX_FRAMES + HANDLER_FRAMES];
    std::size_t count;
    bool truncated;
};

struct Collector {
    RawStack* out;
    std::size_t skip;
    std::size_t limit;
};

_Unwind_Reason_Code on_frame(_Unwind_Context* context, void* arg) {
    auto* c = static_cast<Collector*>(arg);
    int before_insn = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &before_insn);
    if (ip == 0) return _URC_END_OF_STACK;
    if (c->skip > 0) {
        --c->skip;
        return _URC_NO_REASON;
    }
    if (c->out->count == c->limit) {
        c->out->truncated = true;
        return _URC_END_OF_STACK;
    }
    c->out->pc[c->out->count] = ip;
    c->out->exact[c->out->count] = before_insn ? 1 : 0;
    ++c->out->count;
    return _URC_NO_REASON;
}

// Async-signal-safe: the unwinder reads the unwind tables through _dl_find_object (glibc 2.35
// and later) and touches no heap; the buffer is preallocated by the caller.
__attribute__((noinline)) void collect_frames(RawStack& out, std::size_t skip, std::size_t limit) {
    out.count = 0;
    out.truncated = false;
    Collector c{&out, skip + 1, limit};  // + 1: this function
    _Unwind_Backtrace(&on_frame, &c);
    asm volatile("" ::: "memory");  // keeps this frame (no tail call into the unwinder)
}

// One request to one thread. The state word packs the target's tid with the phase, so a
// handler can check "this request is for me and still open" in one atomic read. Slots are never
// freed: a handler that runs late (after its request timed out) may still read one.
enum Phase : std::uint64_t { IDLE = 0, PENDING = 1, BUSY = 2, DONE = 3 };

struct Slot {
    std::atomic<std::uint64_t> word{IDLE};
    sem_t answered;
    RawStack stack;
    Slot() { sem_init(&answered, 0, 0); }
};

std::uint64_t pack(pid_t tid, Phase phase) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(tid)) << 2) | phase;
}
Phase phase_of(std::uint64_t word) { return static_cast<Phase>(word & 3u); }

std::atomic<Slot*> g_request{nullptr};
static_assert(std::atomic<Slot*>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

extern "C" void on_capture_signal(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    Slot* slot = g_request.load(std::memory_order_acquire);
    if (slot != nullptr) {
        const pid_t me = current_tid();
        std::uint64_t expected = pack(me, PENDING);
        if (slot->word.compare_exchange_strong(expected, pack(me, BUSY), std::memory_order_acq_rel)) {
            collect_frames(slot->stack, 0, MAX_FRAMES + HANDLER_FRAMES);
            slot->word.store(pack(me, DONE), std::memory_order_release);
            sem_post(&slot->answered);
        }
    }
    errno = saved_errno;
}

std::mutex g_capture_mutex;
// Slots that may be used again; a slot whose handler never finished stays out of it for good.
std::vector<Slot*>* g_slots = nullptr;  // guarded by g_capture_mutex; never freed

int capture_signal_number() { return SIGRTMAX - 2; }

bool install_capture_handler() {
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_sigaction = &on_capture_signal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        return sigaction(capture_signal_number(), &sa, nullptr) == 0;
    }();
    return installed;
}

Slot* take_slot() {
    if (g_slots == nullptr) g_slots = new std::vector<Slot*>();
    for (Slot* s : *g_slots) {
        const Phase p = phase_of(s->word.load(std::memory_order_acquire));
        if (p == IDLE || p == DONE) {
            while (sem_trywait(&s->answered) == 0) {
            }
            s->word.store(IDLE, std::memory_order_relaxed);
            return s;
        }
    }
    g_slots->push_back(new Slot());
    return g_slots->back();
}

std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct TaskStatus {
    bool readable = false;
    bool zombie = false;
    std::uint64_t blocked = 0;
};

TaskStatus read_status(pid_t tid) {
    TaskStatus st;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        st.readable = true;
        if (line.rfind("State:", 0) == 0) {
            st.zombie = line.find('Z') != std::string::npos || line.find('X') != std::string::npos;
        } else if (line.rfind("SigBlk:", 0) == 0) {
            st.blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
        }
    }
    return st;
}

std::vector<pid_t> list_tasks() {
    std::vector<pid_t> tids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return tids;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long v = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && v > 0) tids.push_back(static_cast<pid_t>(v));
    }
    closedir(dir);
    std::sort(tids.begin(), tids.end());
    return tids;
}

std::string quoted_name(pid_t tid) {
    const std::string raw = read_first_line("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string out = "\"";
    for (unsigned char ch : raw) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20 || ch >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

struct ThreadResult {
    pid_t tid = 0;
    bool current = false;
    bool captured = false;
    std::string missing;  // why there is no stack
    RawStack stack{};
};

// Drops the handler's own frames: everything above the frame the signal interrupted. Without a
// signal frame (a sanitizer runtime that calls handlers itself) only the handler is dropped.
void cut_handler_frames(RawStack& s) {
    std::size_t first = 0;
    while (first < s.count && !s.exact[first]) ++first;
    if (first == s.count) first = s.count > 0 ? 1 : 0;
    std::size_t n = 0;
    for (std::size_t i = first; i < s.count && n < MAX_FRAMES; ++i, ++n) {
        s.pc[n] = s.pc[i];
        s.exact[n] = s.exact[i];
    }
    if (s.count - first > MAX_FRAMES) s.truncated = true;
    s.count = n;
}

timespec deadline_after(std::chrono::milliseconds d) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ns = ts.tv_nsec + std::chrono::nanoseconds(d).count();
    ts.tv_sec += static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

bool before(const timespec& a, const timespec& b) { return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec); }

// Waits for the slot to reach DONE, the deadline to pass or the dump to be cut; the word decides,
// the semaphore only wakes us (a late post from an earlier request is harmless).
bool wait_done(Slot& slot, const timespec& deadline, const std::stop_token& cut) {
    for (;;) {
        if (phase_of(slot.word.load(std::memory_order_acquire)) == DONE) return true;
        if (cut_now(cut)) return false;
        timespec until = deadline_after(CUT_CHECK);
        const bool last = !before(until, deadline);
        if (last) until = deadline;
        if (sem_clockwait(&slot.answered, CLOCK_MONOTONIC, &until) != 0 && errno == ETIMEDOUT && last) {
            return phase_of(slot.word.load(std::memory_order_acquire)) == DONE;
        }
    }
}

void capture_other(ThreadResult& r, int sig, const std::stop_token& cut) {
    TaskStatus st = read_status(r.tid);
    // Blocking every signal for a moment is common (posix_spawn, thread exit, some locks):
    // give such a thread a short grace before reporting it as blocking the capture.
    const auto blocks = [sig](const TaskStatus& t) { return (t.blocked & (std::uint64_t{1} << (sig - 1))) != 0; };
    for (int i = 0; i < BLOCKED_GRACE_STEPS && st.readable && !st.zombie && blocks(st) && !cut_now(cut); ++i) {
        std::this_thread::sleep_for(BLOCKED_GRACE_STEP);
        st = read_status(r.tid);
    }
    if (cut_now(cut)) {
        r.missing = ENDING;
        return;
    }
    if (!st.readable) {
        r.missing = "the thread ended before its stack could be read";
        return;
    }
    if (st.zombie) {
        r.missing = "the thread has ended";
        return;
    }
    if (blocks(st)) {
        r.missing = "the thread blocks the capture signal";
        return;
    }
    Slot* slot = take_slot();
    slot->word.store(pack(r.tid, PENDING), std::memory_order_release);
    g_request.store(slot, std::memory_order_release);
    if (::syscall(SYS_tgkill, getpid(), r.tid, sig) != 0) {
        const int err = errno;
        std::uint64_t expected = pack(r.tid, PENDING);
        slot->word.compare_exchange_strong(expected, IDLE);
        g_request.store(nullptr, std::memory_order_release);
        r.missing = err == ESRCH ? "the thread ended before its stack could be read"
                                 : std::string("the thread could not be signalled: ") + std::strerror(err);
        return;
    }
    bool done = wait_done(*slot, deadline_after(ANSWER_TIMEOUT), cut);
    if (!done) {
        std::uint64_t expected = pack(r.tid, PENDING);
        if (!slot->word.compare_exchange_strong(expected, IDLE, std::memory_order_acq_rel)) {
            // The handler has begun recording; let it finish, unless the end is waiting. A slot
            // left busy is not taken again until its handler has finished with it.
            done = wait_done(*slot, deadline_after(FINISH_GRACE), cut);
        }
    }
    g_request.store(nullptr, std::memory_order_release);
    if (!done) {
        r.missing = cut_now(cut) ? std::string(ENDING)
                                 : "the thread did not answer within " +
                                       std::to_string(std::chrono::milliseconds(ANSWER_TIMEOUT).count()) + " ms";
        return;
    }
    r.stack = slot->stack;
    slot->word.store(IDLE, std::memory_order_release);
    cut_handler_frames(r.stack);
    r.captured = true;
}

std::string hex_address(std::uintptr_t pc) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(pc));
    return buf;
}

// A return address points after the call: the call instruction itself is looked up.
std::uintptr_t lookup_address(const RawStack& s, std::size_t i) { return s.exact[i] ? s.pc[i] : s.pc[i] - 1; }

void format_frames(std::ostringstream& out, const RawStack& s, const std::vector<std::string>& described) {
    for (std::size_t i = 0; i < s.count; ++i)
        out << "  #" << i << (i < 10 ? "  " : " ") << hex_address(s.pc[i]) << " in " << described[i] << '\n';
    if (s.truncated) out << "  ... (deeper frames not shown)\n";
}

}  // namespace

int capture_signal() { return capture_signal_number(); }

std::size_t signal_frames(std::uintptr_t* pcs, std::size_t limit) {
    RawStack s;  // on the handler's stack: no heap, no shared buffer
    collect_frames(s, 0, MAX_FRAMES + HANDLER_FRAMES);
    cut_handler_frames(s);
    const std::size_t n = std::min(s.count, limit);
    for (std::size_t i = 0; i < n; ++i) pcs[i] = s.pc[i];
    return n;
}

namespace {

std::string module_of(std::uintptr_t pc) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_fname && *info.dli_fname) return info.dli_fname;
    return {};
}

// From the exported symbols alone: no debug information is read.
CodePlace place_from_symbols(std::uintptr_t pc) {
    CodePlace p;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(pc), &info) != 0) {
        if (info.dli_sname) {
            int status = 0;
            char* d = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            p.function = status == 0 && d ? d : info.dli_sname;
            std::free(d);
        }
        if (info.dli_fname) p.module = info.dli_fname;
    }
    return p;
}

// With the debug information: only ever called in the lookup's child.
CodePlace place_with_debug_information(std::uintptr_t pc) {
    const boost::stacktrace::frame f(reinterpret_cast<const void*>(pc));
    CodePlace p;
    p.function = f.name();
    p.file = f.source_file();
    p.line = f.source_line();
    if (p.file.empty() || p.line == 0) {
        p.file.clear();
        p.line = 0;
        p.module = module_of(pc);
    }
    return p;
}

void write_to(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// One field of a place's line: its tabs and line ends would split it.
std::string field(std::string s) {
    std::replace(s.begin(), s.end(), '\t', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// The places a child process looked up, in order: all of them, or those it told before it ended,
// ran out of time or was cut.
std::vector<CodePlace> places_from_child(const std::vector<std::uintptr_t>& pcs, const std::stop_token& cut,
                                         bool& was_cut) {
    std::vector<CodePlace> out;
    out.reserve(pcs.size());
    int fds[2];
    was_cut = !pcs.empty() && cut_now(cut);
    if (!pcs.empty() && !was_cut && ::pipe2(fds, O_CLOEXEC) == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            std::string lines;
            for (std::uintptr_t pc : pcs) {
                const CodePlace p = place_with_debug_information(pc);
                lines += field(p.function) + '\t' + field(p.file) + '\t' + std::to_string(p.line) + '\t' + field(p.module) + '\n';
            }
            write_to(fds[1], lines);
            ::_exit(0);
        }
        ::close(fds[1]);
        if (child > 0) {
            std::string got;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CODE_LOOKUP_TIMEOUT_MS);
            for (;;) {
                // The end cuts the lookup: its child is ended below, the frames named from the
                // exported symbols.
                if (cut_now(cut)) {
                    was_cut = true;
                    break;
                }
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd pfd{fds[0], POLLIN, 0};
                const int r = ::poll(&pfd, 1, static_cast<int>(std::min(left, CUT_CHECK).count()));
                if (r < 0 && errno == EINTR) continue;
                if (r == 0) continue;
                if (r < 0) break;
                char buf[65536];
                const ssize_t n = ::read(fds[0], buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            ::kill(child, SIGKILL);  // nothing when it has ended already: it is not reaped yet
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            std::istringstream in(got);
            std::string line;
            while (out.size() < pcs.size() && std::getline(in, line) && !in.eof()) {
                CodePlace p;
                std::istringstream f(line);
                std::string n;
                std::getline(f, p.function, '\t');
                std::getline(f, p.file, '\t');
                std::getline(f, n, '\t');
                std::getline(f, p.module);
                p.line = static_cast<std::size_t>(std::strtoull(n.c_str(), nullptr, 10));
                out.push_back(std::move(p));
            }
        }
        ::close(fds[0]);
    }
    return out;
}

}  // namespace

void end_stack_dumps_with_process() noexcept { g_process_ending.store(true, std::memory_order_release); }

namespace {

std::vector<CodePlace> looked_up_places(const std::vector<std::uintptr_t>& pcs, const std::stop_token& cut, bool& was_cut) {
    std::vector<CodePlace> out = places_from_child(pcs, cut, was_cut);
    for (std::size_t i = out.size(); i < pcs.size(); ++i) out.push_back(place_from_symbols(pcs[i]));
    return out;
}

}  // namespace

std::vector<CodePlace> code_places(const std::vector<std::uintptr_t>& pcs, std::stop_token cut) {
    bool was_cut = false;
    return looked_up_places(pcs, cut, was_cut);
}

std::string describe_code_place(const CodePlace& p) {
    const std::string name = p.function.empty() ? "??" : p.function;
    if (!p.file.empty() && p.line != 0) return name + " at " + p.file + ':' + std::to_string(p.line);
    if (!p.module.empty()) return name + " from " + p.module;
    return name;
}

std::string describe_code_address(std::uintptr_t pc) { return describe_code_place(code_places({pc}).at(0)); }

std::string capture_all_thread_stacks(std::stop_token cut) {
    ThreadResult own;
    own.tid = current_tid();
    own.current = true;
    // First, so the unwinder is initialised here rather than inside a signal handler.
    collect_frames(own.stack, 0, MAX_FRAMES);
    own.captured = true;

    std::vector<ThreadResult> results;
    {
        std::lock_guard<std::mutex> lock(g_capture_mutex);
        const int sig = capture_signal_number();
        const bool armed = install_capture_handler();
        for (pid_t tid : list_tasks()) {
            if (tid == own.tid) {
                results.push_back(own);
                continue;
            }
            ThreadResult r;
            r.tid = tid;
            if (cut_now(cut)) {
                r.missing = ENDING;
            } else if (armed) {
                capture_other(r, sig, cut);
            } else {
                r.missing = "the capture signal could not be installed";
            }
            results.push_back(r);
        }
    }
    if (results.empty()) results.push_back(own);  // /proc not mounted

    // Symbols are looked up here, outside the lock and outside any signal context, all at once.
    std::vector<std::uintptr_t> pcs;
    for (const ThreadResult& r : results)
        if (r.captured)
            for (std::size_t i = 0; i < r.stack.count; ++i) pcs.push_back(lookup_address(r.stack, i));
    bool cut_short = false;
    const std::vector<CodePlace> places = looked_up_places(pcs, cut, cut_short);
    for (const ThreadResult& r : results) cut_short = cut_short || r.missing == ENDING;
    std::size_t next_place = 0;
    const pid_t main_tid = getpid();
    std::ostringstream out;
    out.imbue(std::locale::classic());  // thread ids and line numbers without digit grouping
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ThreadResult& r = results[i];
        if (i > 0) out << '\n';
        out << "Thread " << r.tid << ' ' << quoted_name(r.tid);
        if (r.tid == main_tid && r.current) {
            out << " (main thread, current thread)";
        } else if (r.tid == main_tid) {
            out << " (main thread)";
        } else if (r.current) {
            out << " (current thread)";
        }
        out << ":\n";
        if (r.captured) {
            std::vector<std::string> frames;
            for (std::size_t k = 0; k < r.stack.count; ++k) frames.push_back(describe_code_place(places[next_place++]));
            format_frames(out, r.stack, frames);
        } else {
            out << "  (no stack: " << r.missing << ")\n";
        }
    }
    if (cut_short) out << "\n(dump cut short: " << ENDING << "; frames named from the exported symbols only)\n";
    return out.str();
}

}  // namespace velquor

#else  // not Linux

namespace velquor {

int capture_signal() { return 0; }

std::size_t signal_frames(std::uintptr_t*, std::size_t) { return 0; }

std::string describe_code_address(std::uintptr_t) { return "??"; }

std::vector<CodePlace> code_places(const std::vector<std::uintptr_t>& pcs, std::stop_token) {
    return std::vector<CodePlace>(pcs.size());
}

void end_stack_dumps_with_process() noexcept {}

std::string describe_code_place(const CodePlace& p) { return p.function.empty() ? "??" : p.function; }

std::string capture_all_thread_stacks(std::stop_token) {
    return "(thread stacks are not available on this platform)\n";
}

}  // namespace velquor

#endif

// ----- SIGUSR1: on-demand dump to standard error -----

#if defined(SIGUSR1)

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <fcntl.h>

namespace velquor {
namespace {

std::atomic<int> g_sigusr1_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_sigusr1(int) {
    const int saved_errno = errno;
    const int fd = g_sigusr1_fd.load(std::memory_order_acquire);
    if (fd >= 0) {
        const char wake = 'd';
        [[maybe_unused]] const ssize_t n = ::write(fd, &wake, 1);  // a full pipe already has a dump queued
    }
    errno = saved_errno;
}

void write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The dumper thread: started once, stopped and joined when the process exits.
class Sigusr1Dumper {
public:
    Sigusr1Dumper() {
        if (::pipe2(_pipe, O_CLOEXEC) != 0) return;
        ::fcntl(_pipe[1], F_SETFL, ::fcntl(_pipe[1], F_GETFL) | O_NONBLOCK);
        _owner = ::getpid();
        _thread = std::thread([this] { run(); });
        g_sigusr1_fd.store(_pipe[1], std::memory_order_release);
        struct sigaction sa {};
        sa.sa_handler = &on_sigusr1;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGUSR1, &sa, nullptr);
    }

    ~Sigusr1Dumper() {
        if (!_thread.joinable()) return;
        if (::getpid() != _owner) {
            // A forked child has a copy of this object but not the thread.
            _thread.detach();
            return;
        }
        // The handler stays installed (the default action would end the process) but no longer
        // writes; the pipe stays open so a late signal never writes into a reused descriptor.
        g_sigusr1_fd.store(-1, std::memory_order_release);
        // The process is exiting: a dump under way is cut rather than waited for.
        end_stack_dumps_with_process();
        _stopping.store(true, std::memory_order_release);
        const char quit = 'q';
        while (::write(_pipe[1], &quit, 1) < 0 && errno == EINTR) {
        }
        _thread.join();
    }

    Sigusr1Dumper(const Sigusr1Dumper&) = delete;
    Sigusr1Dumper& operator=(const Sigusr1Dumper&) = delete;

private:
    void run() {
        for (;;) {
            char c = 0;
            const ssize_t n = ::read(_pipe[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == 'q' || _stopping.load(std::memory_order_acquire)) return;
            try {
                write_all(STDERR_FILENO, capture_all_thread_stacks());
            } catch (const std::exception& e) {
                write_all(STDERR_FILENO, std::string("thread stack dump failed: ") + e.what() + "\n");
            } catch (...) {
                write_all(STDERR_FILENO, "thread stack dump failed\n");
            }
        }
    }

    int _pipe[2] = {-1, -1};
    pid_t _owner = 0;
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

}  // namespace

void register_sigusr1() {
    static Sigusr1Dumper dumper;
}

}  // namespace velquor

#else  // no SIGUSR1 (Windows)

namespace velquor {
void register_sigusr1() {}
}  // namespace velquor

#endif
