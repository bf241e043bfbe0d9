#include "core/thread_stacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// ThreadSanitizer runs signal handlers itself, and only once the thread leaves the system call
// it is in: a thread blocked in read() then cannot answer, and tsan's own frames appear.
#if defined(__SANITIZE_THREAD__)
constexpr bool UNDER_TSAN = true;
#else
constexpr bool UNDER_TSAN = false;
#endif
const std::string NO_ANSWER = "  (no stack: the thread did not answer within 500 ms)\n";

pid_t this_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::set<pid_t> process_tids() {
    std::set<pid_t> tids;
    // /proc/self/task lists one folder per thread.
    if (auto* d = opendir("/proc/self/task")) {
        while (auto* e = readdir(d)) {
            const int v = std::atoi(e->d_name);
            if (v > 0) tids.insert(v);
        }
        closedir(d);
    }
    return tids;
}

// 'S' while blocked in a system call, 'R' while running.
char task_state(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(") ");
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The dump split into its thread blocks, keyed by thread id.
std::map<pid_t, std::string> blocks_by_tid(const std::string& text) {
    std::map<pid_t, std::string> blocks;
    std::istringstream in(text);
    std::string line;
    pid_t tid = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Thread ", 0) == 0) {
            tid = std::atoi(line.c_str() + 7);
            EXPECT_EQ(blocks.count(tid), 0u) << "two blocks for thread " << tid;
        }
        if (tid != 0) blocks[tid] += line + "\n";
    }
    return blocks;
}

std::string header_of(const std::string& block) { return block.substr(0, block.find('\n')); }

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// The line of the block's frame list that names `function` (empty when none does).
std::string frame_line(const std::string& block, const std::string& function) {
    std::istringstream in(block);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("  #", 0) == 0 && line.find(" in " + function) != std::string::npos) return line;
    }
    return {};
}

std::size_t frame_index(const std::string& block, const std::string& function) {
    const std::string line = frame_line(block, function);
    return line.empty() ? std::string::npos : std::strtoul(line.c_str() + 3, nullptr, 10);
}

__attribute__((noinline)) void spin_in_named_function(const std::atomic<bool>& stop, std::atomic<bool>& spinning) {
    spinning.store(true);
    while (!stop.load(std::memory_order_relaxed)) {
        asm volatile("" ::: "memory");
    }
}

constexpr int SPIN_CALL_LINE = __LINE__ + 3;
__attribute__((noinline)) void spin_caller(const std::atomic<bool>& stop, std::atomic<bool>& spinning) {
    asm volatile("" ::: "memory");
    spin_in_named_function(stop, spinning);
    asm volatile("" ::: "memory");  // no tail call: keeps this frame on the stack
}

__attribute__((noinline)) ssize_t block_in_read(int fd) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    asm volatile("" ::: "memory");
    return n;
}

// Two extra threads: one blocked in read() on a pipe, one spinning in a named function.
class ThreadStacks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(_pipe), 0);
        _reader = std::thread([this] {
            pthread_setname_np(pthread_self(), "stk-reader");
            _reader_tid = this_tid();
            _read_result = block_in_read(_pipe[0]);
        });
        _spinner = std::thread([this] {
            pthread_setname_np(pthread_self(), "stk-spinner");
            _spinner_tid = this_tid();
            spin_caller(_stop, _spinning);
        });
        ASSERT_TRUE(wait_until([this] { return _spinning.load() && _reader_tid.load() != 0; }));
        ASSERT_TRUE(wait_until([this] { return task_state(_reader_tid) == 'S'; }));
    }
    void TearDown() override {
        _stop = true;
        if (_pipe[1] >= 0) {
            [[maybe_unused]] auto n = ::write(_pipe[1], "x", 1);
        }
        if (_reader.joinable()) _reader.join();
        if (_spinner.joinable()) _spinner.join();
        ::close(_pipe[0]);
        ::close(_pipe[1]);
    }

    int _pipe[2] = {-1, -1};
    std::thread _reader, _spinner;
    std::atomic<pid_t> _reader_tid{0}, _spinner_tid{0};
    std::atomic<bool> _stop{false}, _spinning{false};
    std::atomic<ssize_t> _read_result{-2};
};

TEST_F(ThreadStacks, EveryThreadGetsABlockWithItsFrames) {
    const auto before = process_tids();
    const std::string text = velquor::capture_all_thread_stacks();
    const auto after = process_tids();
    const auto blocks = blocks_by_tid(text);

    for (pid_t tid : before) {
        if (after.count(tid)) {
            EXPECT_EQ(blocks.count(tid), 1u) << "no block for thread " << tid << "\n" << text;
        }
    }
    for (const auto& [tid, block] : blocks) EXPECT_TRUE(before.count(tid) || after.count(tid)) << tid;

    // The caller is the one current thread; gtest runs tests on the main thread.
    ASSERT_EQ(blocks.count(this_tid()), 1u) << text;
    EXPECT_EQ(count_of(text, "current thread"), 1u) << text;
    EXPECT_NE(header_of(blocks.at(this_tid())).find("(main thread, current thread):"), std::string::npos) << text;
    EXPECT_NE(blocks.at(this_tid()).find("ThreadStacks_EveryThreadGetsABlockWithItsFrames_Test::TestBody"),
              std::string::npos)
        << text;

    // The spinning thread, named from its comm, frames innermost first with file and line.
    ASSERT_EQ(blocks.count(_spinner_tid), 1u) << text;
    const std::string& spin = blocks.at(_spinner_tid);
    EXPECT_EQ(header_of(spin), "Thread " + std::to_string(_spinner_tid) + " \"stk-spinner\":");
    const std::string spin_line = frame_line(spin, "(anonymous namespace)::spin_in_named_function");
    EXPECT_NE(spin_line.find("tests/core/thread_stacks_test.cpp:"), std::string::npos) << spin;
    const std::string caller_line = frame_line(spin, "(anonymous namespace)::spin_caller");
    EXPECT_NE(caller_line.find(" at "), std::string::npos) << spin;
    EXPECT_NE(caller_line.find("tests/core/thread_stacks_test.cpp:" + std::to_string(SPIN_CALL_LINE)), std::string::npos)
        << spin;
    EXPECT_LT(frame_index(spin, "(anonymous namespace)::spin_in_named_function"),
              frame_index(spin, "(anonymous namespace)::spin_caller"))
        << spin;
    if (!UNDER_TSAN) {
        EXPECT_EQ(frame_index(spin, "(anonymous namespace)::spin_in_named_function"), 0u)
            << "the handler's own frames are not shown\n"
            << spin;
    }
    EXPECT_EQ(spin.find("on_capture_signal"), std::string::npos) << spin;

    // The thread blocked in the system call: libc's read innermost, then our function.
    ASSERT_EQ(blocks.count(_reader_tid), 1u) << text;
    const std::string& reader = blocks.at(_reader_tid);
    EXPECT_NE(header_of(reader).find("\"stk-reader\""), std::string::npos) << reader;
    if (UNDER_TSAN) {
        // The bounded wait: a block saying so, never a hang.
        EXPECT_NE(reader.find(NO_ANSWER), std::string::npos) << reader;
        return;
    }
    EXPECT_NE(frame_line(reader, "(anonymous namespace)::block_in_read").find("thread_stacks_test.cpp:"),
              std::string::npos)
        << reader;
    EXPECT_GT(frame_index(reader, "(anonymous namespace)::block_in_read"), 0u) << reader;
    EXPECT_EQ(reader.find("on_capture_signal"), std::string::npos) << reader;
}

TEST_F(ThreadStacks, InterruptedThreadsCarryOnUndisturbed) {
    for (int i = 0; i < 3; ++i) velquor::capture_all_thread_stacks();
    // The read was restarted, not failed with EINTR: it returns the byte written now.
    ASSERT_EQ(task_state(_reader_tid), 'S');
    ASSERT_EQ(::write(_pipe[1], "x", 1), 1);
    _reader.join();
    EXPECT_EQ(_read_result.load(), 1);
    // The spinner still runs and stops when asked.
    _stop = true;
    _spinner.join();
}

TEST_F(ThreadStacks, ConcurrentCallersDoNotDeadlock) {
    struct Result {
        pid_t tid = 0;
        std::vector<std::string> texts;
    };
    auto caller = [](std::promise<Result> done) {
        Result r;
        r.tid = this_tid();
        for (int i = 0; i < 5; ++i) r.texts.push_back(velquor::capture_all_thread_stacks());
        done.set_value(std::move(r));
    };
    std::promise<Result> pa, pb;
    auto fa = pa.get_future(), fb = pb.get_future();
    std::thread a(caller, std::move(pa)), b(caller, std::move(pb));
    const bool finished = fa.wait_for(30s) == std::future_status::ready && fb.wait_for(30s) == std::future_status::ready;
    if (!finished) {
        a.detach();
        b.detach();
        FAIL() << "capture_all_thread_stacks deadlocked with two callers";
    }
    a.join();
    b.join();
    const Result ra = fa.get(), rb = fb.get();
    for (const Result* r : {&ra, &rb}) {
        const pid_t other = r == &ra ? rb.tid : ra.tid;
        for (const std::string& text : r->texts) {
            const auto blocks = blocks_by_tid(text);
            ASSERT_EQ(blocks.count(r->tid), 1u) << text;
            EXPECT_NE(header_of(blocks.at(r->tid)).find("(current thread)"), std::string::npos) << text;
            EXPECT_EQ(count_of(text, "current thread"), 1u) << text;
            // The other caller (running, or waiting for its turn) answered as well.
            if (blocks.count(other)) {
                const std::string& block = blocks.at(other);
                const bool answered = block.find("  #0 ") != std::string::npos;
                const bool ended = block.find("(no stack: the thread ended before") != std::string::npos;
                // A thread on its way out (past its last capture) has every signal blocked.
                const bool exiting = block.find("(no stack: the thread blocks the capture signal)") != std::string::npos;
                EXPECT_TRUE(answered || ended || exiting || (UNDER_TSAN && block.find(NO_ANSWER) != std::string::npos))
                    << text;
            }
        }
    }
}

TEST(ThreadStacksBlocked, ThreadBlockingTheSignalIsReportedNotWaitedFor) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<pid_t> tid{0};
    std::thread t([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, velquor::capture_signal());
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        tid = this_tid();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
    });
    ASSERT_TRUE(wait_until([&] { return tid.load() != 0; }));
    const std::string text = velquor::capture_all_thread_stacks();
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    t.join();
    const auto blocks = blocks_by_tid(text);
    ASSERT_EQ(blocks.count(tid), 1u) << text;
    EXPECT_NE(blocks.at(tid).find("  (no stack: the thread blocks the capture signal)\n"), std::string::npos) << text;
    ASSERT_EQ(blocks.count(this_tid()), 1u) << text;
    EXPECT_NE(blocks.at(this_tid()).find("  #0 "), std::string::npos) << text;
}

// The forked child: arms SIGUSR1 (twice), signals itself while a thread is blocked, waits for the
// parent to see the dump, then ends normally; the dumper thread is joined at exit.
[[noreturn]] void sigusr1_child(int err_fd, int go_fd) {
    ::dup2(err_fd, STDERR_FILENO);
    velquor::register_sigusr1();
    velquor::register_sigusr1();
    int p[2];
    if (::pipe(p) != 0) std::_Exit(10);
    std::atomic<pid_t> reader_tid{0};
    std::thread reader([&] {
        reader_tid = this_tid();
        block_in_read(p[0]);
    });
    if (!wait_until([&] { return reader_tid.load() != 0 && task_state(reader_tid) == 'S'; })) std::_Exit(11);
    if (::kill(::getpid(), SIGUSR1) != 0) std::_Exit(12);
    char go = 0;
    while (::read(go_fd, &go, 1) < 0 && errno == EINTR) {
    }
    [[maybe_unused]] auto n = ::write(p[1], "x", 1);
    reader.join();
    std::exit(go == 'g' ? 0 : 13);
}

TEST(Sigusr1, WritesAllStacksToStderrAndTheProcessGoesOn) {
    int err[2], go[2];
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(err[0]);
        ::close(go[1]);
        sigusr1_child(err[1], go[0]);
    }
    ::close(err[1]);
    ::close(go[0]);

    std::string text;
    bool go_sent = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        pollfd pfd{err[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) break;
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0) break;  // the child has ended
        text.append(buf, static_cast<std::size_t>(n));
        // Once the dump has begun the child may go on: its exit waits for the dumper to finish.
        if (!go_sent && text.find("Thread ") != std::string::npos) {
            ASSERT_EQ(::write(go[1], "g", 1), 1);
            go_sent = true;
        }
    }
    ::close(err[0]);
    ::close(go[1]);

    int status = 0;
    pid_t waited = 0;
    ASSERT_TRUE(wait_until([&] { return (waited = ::waitpid(child, &status, WNOHANG)) != 0; }, 10000ms));
    if (waited <= 0) ::kill(child, SIGKILL);
    ASSERT_EQ(waited, child);
    EXPECT_TRUE(go_sent) << text;
    ASSERT_TRUE(WIFEXITED(status)) << "child did not exit normally, status " << status << "\n" << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;

    // One dump of three threads: the child's main thread, the reader and the one dumper thread
    // (plus, under tsan, its own background thread, which blocks every signal).
    const auto blocks = blocks_by_tid(text);
    std::size_t ours = 0;
    for (const auto& [tid, block] : blocks) {
        if (block.find("(no stack: the thread blocks the capture signal)") == std::string::npos) ++ours;
    }
    EXPECT_EQ(ours, 3u) << text;
    EXPECT_EQ(count_of(text, "(main thread)"), 1u) << text;
    EXPECT_EQ(count_of(text, "(current thread)"), 1u) << text;
    ASSERT_EQ(blocks.count(child), 1u) << text;
    std::size_t readers = 0;
    for (const auto& [tid, block] : blocks) {
        const std::string line = frame_line(block, "(anonymous namespace)::block_in_read(int) at ");
        if (line.find("tests/core/thread_stacks_test.cpp:") != std::string::npos) ++readers;
    }
    EXPECT_EQ(readers, UNDER_TSAN ? 0u : 1u) << text;
}

}  // namespace

namespace {

std::size_t resident_kb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

}  // namespace

// The debug information read to name the frames goes with the lookup: dumps made on threads of
// their own (each thread that read it in the process kept its own copy for good) leave the
// process's memory where it was, and their frames still carry their files and lines.
TEST(ThreadStacksMemory, DumpsLeaveNoDebugInformationBehind) {
    std::string text;
    // The first dump's own costs that stay (the signal handler, the threads' buffers).
    std::thread([&] { text = velquor::capture_all_thread_stacks(); }).join();
    const std::size_t before = resident_kb();
    for (int i = 0; i < 4; ++i) std::thread([&] { text = velquor::capture_all_thread_stacks(); }).join();
    const std::size_t after = resident_kb();
    EXPECT_NE(text.find("tests/core/thread_stacks_test.cpp:"), std::string::npos) << text;
    EXPECT_LE(after, before + 2048) << "resident kB before and after four dumps";
}
