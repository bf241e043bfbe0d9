// The external compile: driver pre-flight, the one-compile lock, stale generated sources, the
// logged compiler run and the move to the result folder.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "core/process_spawn.h"
#include "core/py_text.h"
#include "core/safe_file.h"
#include "core/utf8.h"
#include "deploy/runtime_builder.h"
#include "deploy/runtime_builder_spawn.h"

// Runs external programs and turns the result of a Windows compile into a finished folder.
// _external_compile drives the sequence: it checks the driver libraries, takes the lock in dist,
// clears stale sources, runs the compiler and then renames its output. The logged run reads the
// child's output through one pipe, splits it into lines, and passes them to the log, the echo
// stream and a short memory of last lines for the error text. The Linux/Pi build uses the same
// logged run and the waiting form of the lock, and its smaller commands use the spawn and wait
// helpers directly.
extern char** environ;

namespace fs = std::filesystem;

namespace velquor::deploy {

const std::vector<std::pair<std::string, std::string>> DRIVER_PACKAGES = {
    {"logix", "Allen-Bradley"},
    {"cip", "EtherNet/IP"},
    {"snap7", "Siemens"},
    {"mc_protocol", "Mitsubishi"},
    {"freetds", "SQL Server (SQL_READ/SQL_WRITE)"},
};

namespace {

constexpr std::size_t LAST_LINES = 25;
// The command-line build scripts' extension, named in the refusal.
constexpr const char* BUILD_SCRIPT_EXT = ".sh";

// Must directly follow the failed call, since any later system call may overwrite errno.
[[noreturn]] void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

// ---- Child processes ---------------------------------------------------------------------------

SpawnedChild spawn_child(const std::vector<std::string>& cmd, const fs::path& cwd, const std::vector<std::string>* env,
                         int output_fd, bool search_path) {
    ChildSetup setup;
    setup.cwd = cwd;
    setup.env = env;
    setup.stdin_null = true;
    setup.output_fd = output_fd;
    setup.search_path = search_path;
    return SpawnedChild{spawn_process(cmd, setup)};
}

// Returns the exit code, or the negated signal number for a killed child, so zero means success
// and nothing else. It also reaps the child, so it may be called once per child.
int wait_child(SpawnedChild child) {
    int status = 0;
    // A signal delivered to this process can interrupt the wait; that is no failure, and the wait
    // is simply repeated.
    while (::waitpid(child.pid, &status, 0) < 0)
        if (errno != EINTR) throw_errno("waitpid");
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    return env;
}

// Meant for messages: arguments are joined with spaces and not quoted, so one that contains a
// space can't be told from two.
std::string join_command(const std::vector<std::string>& cmd) {
    std::string text;
    for (const std::string& a : cmd) text += (text.empty() ? "" : " ") + a;
    return text;
}

// ---- Pre-flight ----------------------------------------------------------------------------------

void _check_driver_packages(const BuildEnvironment& env) {
    // All missing libraries are collected before throwing, so one message names them together, for
    // example "snap7 (Siemens), mc_protocol (Mitsubishi)".
    std::vector<std::string> missing;
    for (const auto& [id, family] : DRIVER_PACKAGES)
        if (!env.has_library(id)) missing.push_back(id + " (" + family + ")");
    if (missing.empty()) return;
    throw BuildError("Driver package(s) not installed in the build " + env.name() + " (" + env.executable() +
                     "): " + py_join(", ", missing) +
                     ".\n\nThe compiled Runtime would ship without them. Install with:\n\"" + env.executable() +
                     "\" " + env.install_command());
}

// ---- The lock ----------------------------------------------------------------------------------

namespace {

int open_lock_file(const fs::path& path) {
    // A write lock needs a descriptor open for writing. The file is created when absent and not
    // truncated; its content plays no part in the locking.
    const int fd = open_fixed_name(path.c_str(), O_RDWR | O_APPEND | O_CREAT);
    if (fd < 0) throw_errno("cannot open " + path.string());
    return fd;
}

// An open-file-description lock belongs to this handle: a second handle is refused even in this
// process, and the kernel drops it with the last descriptor of a dead holder.
bool lock_first_byte(int fd, bool wait) {
    // The braces zero the structure, which matters: the kernel refuses an open-file-description
    // lock whose l_pid is not 0. The locked byte need not exist, so an empty file will do.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    // When waiting, only an interruption by a signal is retried. Without waiting, the first
    // failure returns false, whatever its cause. errno is left as it was for the caller.
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0)
        if (!wait || errno != EINTR) return false;
    return true;
}

}  // namespace

ExternalBuildLock ExternalBuildLock::waiting(const fs::path& file) {
    const int fd = open_lock_file(file);
    if (!lock_first_byte(fd, true)) {
        // Saved before close(), which may change errno.
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "cannot lock " + file.string());
    }
    return ExternalBuildLock(fd);
}

ExternalBuildLock::ExternalBuildLock(const fs::path& out_dir, const std::string& compiler_name) {
    _fd = open_lock_file(out_dir / LOCK_FILE_NAME);
    // A constructor that throws gets no destructor call, so the descriptor has to be closed by
    // hand on refusal.
    if (!lock_first_byte(_fd, false)) {
        ::close(_fd);
        _fd = -1;
        throw BuildError("Another " + compiler_name +
                         " build is already running (from another Dev Tool window, or a build_*" + BUILD_SCRIPT_EXT +
                         " script). Wait for it to finish, then try again.");
    }
}

ExternalBuildLock::~ExternalBuildLock() {
    // A moved-from lock holds -1 and must not release what its new owner now holds.
    if (_fd < 0) return;
    // Closing alone would free the lock only with the last descriptor of this open file, so it is
    // released explicitly first. The lock file stays on disk: if it were deleted, a newcomer could
    // create and lock a second file under the same name while someone still held the old one.
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    ::fcntl(_fd, F_OFD_SETLK, &fl);
    ::close(_fd);
}

// ---- Stale sources -------------------------------------------------------------------------------

void _remove_stale_generated_sources(const fs::path& build_dir) {
    // Before the first compile there is no such folder, and nothing to remove.
    if (!fs::is_directory(build_dir)) return;
    // Names are gathered first and removed afterwards, because the standard leaves open whether an
    // iterator sees changes made to the folder during the walk.
    std::vector<fs::path> stale;
    for (const fs::directory_entry& e : fs::directory_iterator(build_dir)) {
        const std::string name = e.path().filename().string();
        // The length test comes first because size() - 2 would wrap around for a one-letter name.
        // "main.c" matches; "main.cpp" and a folder named "x.c" stay.
        if (name.size() >= 2 && name.compare(name.size() - 2, 2, ".c") == 0 && !e.is_directory()) stale.push_back(e.path());
    }
    for (const fs::path& p : stale) fs::remove(p);
}

// ---- The logged run ------------------------------------------------------------------------------

namespace {

// Owns both ends of a pipe. A closed end is marked -1, so each end can be closed early and the
// destructor will not close it twice.
class PipeFd {
public:
    // Close-on-exec keeps the pipe's own descriptors from leaking into unrelated children, where a
    // stray write end would hold back the end of the output.
    PipeFd() {
        if (::pipe2(_fds, O_CLOEXEC) != 0) throw_errno("pipe");
    }
    ~PipeFd() {
        close_write();
        close_read();
    }
    void close_read() {
        if (_fds[0] >= 0) ::close(_fds[0]);
        _fds[0] = -1;
    }
    int read_end() const { return _fds[0]; }
    int write_end() const { return _fds[1]; }
    void close_write() {
        if (_fds[1] >= 0) ::close(_fds[1]);
        _fds[1] = -1;
    }

private:
    int _fds[2] = {-1, -1};
};

// Splits a byte stream into lines at "\n", "\r\n" or a lone "\r", as text mode reads them.
class LineSplitter {
public:
    // Calls on_line as soon as a line ends. _after_cr outlives the call, so a "\r\n" split between
    // two reads still counts as one ending: "a\r" reports "a", and the "\n" that opens the next
    // block is dropped. An unfinished line waits in _partial.
    template <typename Fn> void feed(const char* data, std::size_t n, Fn&& on_line) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (_after_cr) {
                _after_cr = false;
                if (c == '\n') continue;
            }
            if (c == '\n' || c == '\r') {
                on_line(_partial, true);
                _partial.clear();
                _after_cr = c == '\r';
            } else {
                _partial.push_back(c);
            }
        }
    }
    // Reports a last line that had no ending, with false, so that the log does not gain a newline
    // the program never wrote.
    template <typename Fn> void finish(Fn&& on_line) {
        if (!_partial.empty()) on_line(_partial, false);
        _partial.clear();
    }

private:
    std::string _partial;
    bool _after_cr = false;
};

}  // namespace

namespace {

// Plain ASCII is already valid UTF-8, so such lines can skip the decoding.
bool is_ascii(const std::string& s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void write_all(int fd, const std::string& text) {
    // write() may accept only part of the text, so the loop continues from what was taken. A
    // result of 0 counts as an error, which keeps the loop from spinning without progress.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw_errno("cannot write the build log");
        done += static_cast<std::size_t>(n);
    }
}

// The last lines of the output, trailing white space removed; empty lines count.
class LastLines {
public:
    void add(std::string_view line) {
        _lines[_next % LAST_LINES].assign(py_rstrip(line));
        ++_next;
    }
    std::string joined() const {
        std::string text;
        const std::size_t first = _next > LAST_LINES ? _next - LAST_LINES : 0;
        for (std::size_t i = first; i < _next; ++i) text += (i > first ? "\n" : "") + _lines[i % LAST_LINES];
        return text;
    }

private:
    std::string _lines[LAST_LINES];
    std::size_t _next = 0;
};

}  // namespace

void _run_external_compiler_logged(const std::string& compiler_name, const std::vector<std::string>& cmd,
                                   const fs::path& cwd, const std::vector<std::string>& env, const fs::path& log_path,
                                   std::ostream* echo) {
    // Opened before the child starts, so an unwritable log stops the run early. Each run
    // overwrites the log of the previous one.
    const int log = open_fixed_name(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (log < 0) throw_errno("cannot open " + log_path.string());
    struct CloseLog {
        int fd;
        ~CloseLog() { ::close(fd); }
    } close_log{log};

    PipeFd pipe;
    const SpawnedChild child = spawn_child(cmd, cwd, &env, pipe.write_end(), false);
    // The child has its own copy of the write end. If this one stayed open, read() would never
    // report the end of the output and the loop below would hang.
    pipe.close_write();

    LastLines last;
    LineSplitter splitter;
    std::string written;  // the lines of one read, written to the log at once
    const auto on_line = [&](const std::string& raw, bool ended) {
        // Remembers where this line begins in the batch, so that the last-lines memory receives
        // the same decoded text as the log, before the newline is added.
        const std::size_t start = written.size();
        written += is_ascii(raw) ? raw : utf8_decode_replacing(raw);
        last.add(std::string_view(written).substr(start));
        if (ended) written += '\n';
    };
    // Every line read reaches the log before the next read, so a log cut short by a kill holds
    // all output up to that moment.
    const auto flush = [&] {
        if (written.empty()) return;
        write_all(log, written);
        // The echo follows the log write, so text that appears on the stream has already been
        // written to the log.
        if (echo) *echo << written << std::flush;
        written.clear();
    };
    char buf[65536];
    try {
        for (;;) {
            // Returns 0 once every process holding the write end has closed it, including any
            // helpers the compiler started that inherited it.
            const ssize_t n = ::read(pipe.read_end(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            splitter.feed(buf, static_cast<std::size_t>(n), on_line);
            flush();
        }
        splitter.finish(on_line);
        flush();
    } catch (...) {
        // Nobody reads any more: the compiler ends on its next write instead of blocking.
        pipe.close_read();
        // Reaps the child before the exception goes on, so no zombie process is left.
        wait_child(child);
        throw;
    }
    const int status = wait_child(child);
    if (status == 0) return;
    throw BuildError(compiler_name + " failed (exit status " + std::to_string(status) + "). Last output:\n\n" +
                     last.joined() + "\n\nFull log: " + log_path.string());
}

std::vector<std::string> _compiler_environment(const BuildEnvironment& env, const fs::path& root_dir) {
    const std::string var = env.search_path_variable();
    const std::string prefix = var + "=";
    std::vector<std::string> out;
    std::string previous;
    for (std::string& entry : current_environment()) {
        // The comparison includes the "=", so a variable whose name merely begins with the same
        // letters is kept. The matching entry is left out of the list, because its value is merged
        // into the new one below.
        if (entry.compare(0, prefix.size(), prefix) == 0) previous = entry.substr(prefix.size());
        else out.push_back(std::move(entry));
    }
    fs::path root = fs::absolute(root_dir).lexically_normal();
    if (!root.has_filename()) root = root.parent_path();  // "a/b/" names the folder b
    // With the root "/work/studio/" the value is "/work". Without the step above, parent_path()
    // would only drop the trailing slash and give "/work/studio". An earlier value is appended
    // after a semicolon, the list separator on Windows, so the project's neighbours are searched
    // first.
    std::string value = root.parent_path().string();
    if (!previous.empty()) value += ";" + previous;
    out.push_back(prefix + value);
    return out;
}

// ---- The compile ----------------------------------------------------------------------------------

std::string _external_compile(const fs::path& root_dir, const fs::path& entry_script, const std::string& output_filename,
                              const std::string& product_name, const std::string& version,
                              const BuildSettings& settings) {
    if (!settings.environment)
        throw BuildError("The Windows build runs on Windows only: it needs " + windows_compiler_name() +
                         " with the Windows toolchain and Qt's windeployqt, which this system does not have.");
    const BuildEnvironment& env = *settings.environment;
    // Runs before any folder, lock or log is touched, so a missing library costs no compile time.
    _check_driver_packages(env);
    require_file(entry_script, "the program's entry is missing");
    const fs::path out_dir = root_dir / "dist";
    fs::create_directories(out_dir);
    const std::vector<std::string> child_env = _compiler_environment(env, root_dir);
    // The compiler names its output after the entry file, not the product: "run_runtime.cpp" leads
    // to run_runtime.build, run_runtime.dist and run_runtime.exe.
    const std::string stem = entry_script.stem().string();
    {
        // The lock belongs to dist as a whole, so runtime and studio compiles exclude each other.
        // It must come before the clean-up, which could otherwise delete sources that a running
        // compile still needs.
        ExternalBuildLock lock(out_dir, env.name());
        _remove_stale_generated_sources(out_dir / (stem + ".build"));
        const CompileRequest request{root_dir, entry_script, COMPANY_NAME, product_name, version,
                                     fs::path("branding") / "velquor.ico", out_dir};
        _run_external_compiler_logged(env.name(), env.compiler_command(request), root_dir, child_env,
                                      out_dir / (stem + "_external_build.log"), settings.out);
    }
    const fs::path compiled = out_dir / (stem + ".dist");
    // "Velquor_Studio.exe" gives dist/Velquor_Studio_Windows, whatever the entry file is called.
    const fs::path result = out_dir / (fs::path(output_filename).stem().string() + "_Windows");
    // Only a finished compile replaces the previous result.
    if (fs::exists(result)) fs::remove_all(result);
    // The old result had to go first, as a rename cannot replace a folder with content. A failed
    // compile has thrown by now and leaves that result untouched.
    fs::rename(compiled, result);
    // Gives the program its public name, for example main.exe becomes Velquor_Studio.exe.
    if (stem + ".exe" != output_filename) fs::rename(result / (stem + ".exe"), result / output_filename);
    copy_file_with_times(root_dir / "branding" / "velquor.ico", result / "velquor.ico");
    return result.string();
}

}  // namespace velquor::deploy
