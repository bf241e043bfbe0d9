#include "core/fatal_signal.h"

#if defined(__linux__)

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "core/error_log.h"
#include "core/safe_file.h"
#include "core/thread_stacks.h"

namespace velquor {
namespace {

struct FatalSignal {
    int number;
    const char* name;
    const char* meaning;
};
constexpr FatalSignal FATAL_SIGNALS[] = {
    {SIGABRT, "SIGABRT", "Aborted"},
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGFPE, "SIGFPE", "Floating point exception"},
    {SIGILL, "SIGILL", "Illegal instruction"},
};
constexpr std::size_t MAX_RECORD_FRAMES = 64;
constexpr std::size_t ALT_STACK_BYTES = 256 * 1024;
constexpr const char* RECORD_MARK = " CRITICAL [velquor.crash] Fatal signal ";
// The log rotates at 2 MiB; the record is appended without rotating, so a little more is read.
constexpr std::streamoff MAX_LOG_READ = 4 * 1024 * 1024;

// Everything the handler reads is set up beforehand; it only formats into its own buffer.
char g_log_path[4096];
char g_exe_path[4096];
std::atomic<int> g_fallback_fd{-1};
long g_utc_offset_s = 0;
std::atomic<bool> g_handling{false};
struct sigaction g_previous[std::size(FATAL_SIGNALS)];

struct Line {
    char data[1024];
    std::size_t len = 0;
    void text(const char* s) {
        while (*s && len < sizeof data) data[len++] = *s++;
    }
    void number(unsigned long long v, int width = 0) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 && n < 24);
        for (int i = n; i < width; ++i) text("0");
        while (n > 0 && len < sizeof data) data[len++] = digits[--n];
    }
    void hex(std::uintptr_t v, int width) {
        static const char* const xdigits = "0123456789abcdef";
        char digits[2 * sizeof v];
        int n = 0;
        do {
            digits[n++] = xdigits[v & 0xf];
            v >>= 4;
        } while (v != 0 && n < static_cast<int>(sizeof digits));
        text("0x");
        for (int i = n; i < width; ++i) text("0");
        while (n > 0 && len < sizeof data) data[len++] = digits[--n];
    }
};

void write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

// The log's own timestamp, "YYYY-MM-DD HH:MM:SS,mmm" in local time, from the offset taken at
// installation (localtime is not safe here).
void timestamp(Line& line) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long long local = static_cast<long long>(ts.tv_sec) + g_utc_offset_s;
    long long days = local / 86400;
    long long secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    line.number(static_cast<unsigned long long>(y), 4);
    line.text("-");
    line.number(static_cast<unsigned long long>(m), 2);
    line.text("-");
    line.number(static_cast<unsigned long long>(d), 2);
    line.text(" ");
    line.number(static_cast<unsigned long long>(secs / 3600), 2);
    line.text(":");
    line.number(static_cast<unsigned long long>(secs / 60 % 60), 2);
    line.text(":");
    line.number(static_cast<unsigned long long>(secs % 60), 2);
    line.text(",");
    line.number(static_cast<unsigned long long>(ts.tv_nsec / 1000000), 3);
}

// open_fixed_name, and a file of anyone but this user, or one group or others can write, is not
// written to: the name may have been taken by another user's file as the log rotated.
int open_own_log(const char* path) {
    const int fd = open_fixed_name(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void write_record(int sig) {
    // Where the log writes now (it follows rotations and moves); else the file by its name.
    int fd = current_log_descriptor();
    bool own_fd = false;
    if (fd < 0) {
        fd = open_own_log(g_log_path);
        own_fd = fd >= 0;
    }
    if (!own_fd && fd < 0) fd = g_fallback_fd.load();
    if (fd < 0) return;

    const FatalSignal* which = nullptr;
    for (const FatalSignal& f : FATAL_SIGNALS)
        if (f.number == sig) which = &f;
    Line head;
    timestamp(head);
    head.text(RECORD_MARK);
    head.text(which ? which->name : "?");
    head.text(" (");
    head.text(which ? which->meaning : "?");
    head.text("), thread ");
    head.number(static_cast<unsigned long long>(::syscall(SYS_gettid)));
    head.text("\n");
    write_all(fd, head.data, head.len);

    std::uintptr_t pcs[MAX_RECORD_FRAMES];
    const std::size_t count = signal_frames(pcs, MAX_RECORD_FRAMES);
    for (std::size_t i = 0; i < count; ++i) {
        Line line;
        line.text("  #");
        line.number(i);
        line.text(i < 10 ? "  " : " ");
        line.hex(pcs[i], 16);
        line.text(" ");
        // A return address may be the first byte after its module: look up the call itself.
        dl_find_object found{};
        const std::uintptr_t lookup = i == 0 ? pcs[i] : pcs[i] - 1;
        if (_dl_find_object(reinterpret_cast<void*>(lookup), &found) == 0 && found.dlfo_link_map) {
            const char* module = found.dlfo_link_map->l_name;
            line.text(module && *module ? module : g_exe_path);
            line.text("+");
            line.hex(pcs[i] - static_cast<std::uintptr_t>(found.dlfo_link_map->l_addr), 1);
        } else {
            line.text("??");
        }
        line.text("\n");
        write_all(fd, line.data, line.len);
    }
    if (own_fd) ::close(fd);
}

extern "C" void on_fatal_signal(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    // One record per process: a second fault while recording ends the process as it would have.
    if (!g_handling.exchange(true)) write_record(sig);
    for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i)
        if (FATAL_SIGNALS[i].number == sig) ::sigaction(sig, &g_previous[i], nullptr);
    errno = saved_errno;
    // A fault returns to the faulting instruction, which now meets the previous action; a signal
    // that was sent (kill, raise, abort) is sent again, to be delivered when this handler returns.
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void copy_path(char* out, std::size_t size, const std::string& path) {
    const std::size_t n = std::min(path.size(), size - 1);
    std::memcpy(out, path.data(), n);
    out[n] = '\0';
}

// Read before the log is set up, so under the log's own rule: a pipe there would hold the start
// for ever, and a file another user owns or can write could tell of a crash that never was.
std::string read_tail(const std::filesystem::path& path) {
    const int fd = open_fixed_name(path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return {};
    }
    const off_t size = st.st_size;
    const off_t start = size > MAX_LOG_READ ? size - static_cast<off_t>(MAX_LOG_READ) : 0;
    std::string text(static_cast<std::size_t>(size - start), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, start + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

struct LoadedModule {
    std::string path;
    std::uintptr_t bias;
};

struct ModuleList {
    std::vector<LoadedModule> modules;
    std::string exe;
};

int add_module(dl_phdr_info* info, std::size_t, void* data) {
    auto* list = static_cast<ModuleList*>(data);
    const char* name = info->dlpi_name;
    // The program itself has no name in the loader's list.
    list->modules.push_back({name && *name ? std::string(name) : list->exe, static_cast<std::uintptr_t>(info->dlpi_addr)});
    return 0;
}

std::vector<LoadedModule> loaded_modules() {
    ModuleList list;
    std::error_code ec;
    list.exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    dl_iterate_phdr(&add_module, &list);
    return list.modules;
}

}  // namespace

void install_fatal_signal_log(const std::filesystem::path& log_file) {
    copy_path(g_log_path, sizeof g_log_path, log_file.string());
    std::error_code ec;
    copy_path(g_exe_path, sizeof g_exe_path, std::filesystem::read_symlink("/proc/self/exe", ec).string());
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    g_utc_offset_s = local.tm_gmtoff;
    const int fd = open_own_log(g_log_path);
    const int old = g_fallback_fd.exchange(fd);
    if (old >= 0) ::close(old);
    // Loads the unwinder's and the loader's lazily bound parts now rather than in the handler.
    std::uintptr_t warm[4];
    (void)signal_frames(warm, 4);
    dl_find_object found{};
    (void)_dl_find_object(reinterpret_cast<void*>(&install_fatal_signal_log), &found);

    static bool installed = false;
    if (installed) return;
    installed = true;
    static std::vector<char> alt_stack(ALT_STACK_BYTES);
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    ::sigaltstack(&ss, nullptr);
    for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
        struct sigaction sa{};
        sa.sa_sigaction = &on_fatal_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(FATAL_SIGNALS[i].number, &sa, &g_previous[i]);
    }
}

std::optional<std::string> previous_fatal_signal_report(const std::filesystem::path& log_file) {
    const std::string text = read_tail(log_file);
    const std::size_t banner = text.rfind(" starting ===\n");
    const std::size_t mark = text.rfind(RECORD_MARK);
    if (mark == std::string::npos || (banner != std::string::npos && mark < banner)) return std::nullopt;
    const std::size_t head_end = text.find('\n', mark);
    std::string report = text.substr(mark + std::strlen(RECORD_MARK), head_end - mark - std::strlen(RECORD_MARK));
    report += "\n";

    // Frames of modules this process also has are looked up here; the others stay as recorded.
    const std::vector<LoadedModule> modules = loaded_modules();
    std::istringstream lines(head_end == std::string::npos ? std::string() : text.substr(head_end + 1));
    std::string line;
    std::size_t index = 0;
    // Each frame line, and the address of the frames looked up (all of them at once, below).
    struct Frame {
        std::string line;
        std::size_t space = 0;
        std::optional<std::size_t> place;
    };
    std::vector<Frame> frames;
    std::vector<std::uintptr_t> pcs;
    while (std::getline(lines, line) && line.rfind("  #", 0) == 0) {
        const std::size_t space = line.find(' ', line.find("0x"));
        const std::size_t plus = line.rfind("+0x");
        Frame frame{line, space, std::nullopt};
        if (space != std::string::npos && plus != std::string::npos && plus > space) {
            const std::string module = line.substr(space + 1, plus - space - 1);
            char* end = nullptr;
            const std::uintptr_t offset = std::strtoull(line.c_str() + plus + 3, &end, 16);
            for (const LoadedModule& m : modules) {
                if (end == nullptr || *end != '\0') break;  // not a frame this process wrote
                if (m.path != module) continue;
                // The first frame is the interrupted instruction, the others return addresses.
                const std::uintptr_t pc = m.bias + offset;
                frame.place = pcs.size();
                pcs.push_back(index == 0 ? pc : pc - 1);
                break;
            }
        }
        frames.push_back(std::move(frame));
        ++index;
    }
    const std::vector<CodePlace> places = code_places(pcs);
    for (const Frame& f : frames) {
        std::string resolved;
        if (f.place) {
            resolved = describe_code_place(places[*f.place]);
        }
        // "  #0  0x... in f() at file:line": the recorded index and address, then what they are now.
        report += resolved.empty() ? f.line + "\n" : f.line.substr(0, f.space) + " in " + resolved + "\n";
    }
    return report;
}

}  // namespace velquor

#else  // no POSIX signals

namespace velquor {
void install_fatal_signal_log(const std::filesystem::path&) {}
std::optional<std::string> previous_fatal_signal_report(const std::filesystem::path&) { return std::nullopt; }
}  // namespace velquor

#endif
