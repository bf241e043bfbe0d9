#pragma once
// Runs a piece of code in a forked child under a memory and a time limit, for readers fed with
// hostile files: a reader that grows without bound fails with bad_alloc instead of taking the
// machine, and one that never returns is killed. The child hands back one line of text.
//
// The time limit is the child's CPU time: on a busy machine a reader that needs one second of
// work may take many seconds of wall time, and the limit only has to tell a reader that never
// returns from one that does. A child that waits without working (on a pipe, a lock) is killed
// after a wall-clock deadline well beyond that.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velquor::test {

struct BoundedResult {
    bool finished = false;  // the code returned (or threw) within the limits
    std::string text;       // what it returned, or "threw: " and the exception's text
    std::string failure;    // why it did not finish: "out of time", "out of memory", a signal
};

// Code built with AddressSanitizer or ThreadSanitizer runs several times slower; the time limit
// only has to tell a reader that never returns from one that does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int BOUNDED_RUN_SLOWDOWN = 4;
#else
inline constexpr int BOUNDED_RUN_SLOWDOWN = 1;
#endif

// The child's address space may grow by `memory_mb` above what the process maps already.
inline BoundedResult run_bounded(const std::function<std::string()>& code, std::size_t memory_mb = 256,
                                 int seconds = 5) {
    seconds *= BOUNDED_RUN_SLOWDOWN;
    const int wall_seconds = 10 * seconds + 30;
    long pages = 0;
    {
        std::ifstream statm("/proc/self/statm");
        statm >> pages;
    }
    const rlim_t base = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    int fds[2];
    if (::pipe(fds) != 0) return {false, "", "no pipe"};
    const pid_t pid = ::fork();
    if (pid < 0) return {false, "", "no fork"};
    if (pid == 0) {
        ::close(fds[0]);
        const rlimit as{base + memory_mb * 1024 * 1024, base + memory_mb * 1024 * 1024};
        ::setrlimit(RLIMIT_AS, &as);
        // SIGXCPU at the soft limit ends the child; the hard limit a second later kills one that
        // handles it.
        const rlimit cpu{static_cast<rlim_t>(seconds), static_cast<rlim_t>(seconds) + 1};
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::alarm(static_cast<unsigned>(wall_seconds) + 1);
        std::string out;
        int code_rc = 0;
        try {
            out = code();
        } catch (const std::bad_alloc&) {
            out = "out of memory";
            code_rc = 3;
        } catch (const std::exception& e) {
            out = std::string("threw: ") + e.what();
        }
        std::size_t at = 0;
        while (at < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
        ::_exit(code_rc);
    }
    ::close(fds[1]);
    BoundedResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wall_seconds);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.failure = "out of time";
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0) continue;
        if (r == 0) {
            result.failure = "out of time";
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        result.text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!result.failure.empty()) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (result.failure.empty()) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) result.finished = true;
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) result.failure = "out of memory";
        else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGALRM ||
                                         WTERMSIG(status) == SIGKILL))
            result.failure = "out of time";
        else if (WIFSIGNALED(status)) result.failure = "killed by signal " + std::to_string(WTERMSIG(status));
        else result.failure = "exit " + std::to_string(WEXITSTATUS(status));
    }
    return result;
}

}  // namespace velquor::test
