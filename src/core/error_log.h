#pragma once
// The studio's error log: one rotating "error.log" (2 MiB a file, backups error.log.1 to .3) in the
// log folder, one line per record:
//   2025-11-03 08:15:02,481 INFO     [velquor] === DEVTOOL_VERSION 1.20.517 starting ===
// Loggers are named "velquor.<area>" and may be taken at any time from any thread; records logged
// before setup_logging go nowhere, and the same logger writes to the file once it has run.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace spdlog {
class logger;
}

namespace velquor {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

class Logger {
public:
    explicit Logger(std::string name);
    const std::string& name() const { return _name; }

    // Writes `message` verbatim (no format substitution). Never throws.
    void log(LogLevel level, std::string_view message) noexcept;
    bool enabled(LogLevel level) const noexcept { return level >= LogLevel::Info; }

    template <typename... Args> void debug(fmt::format_string<Args...> f, Args&&... a) {
        write_formatted(LogLevel::Debug, f, std::forward<Args>(a)...);
    }
    template <typename... Args> void info(fmt::format_string<Args...> f, Args&&... a) {
        write_formatted(LogLevel::Info, f, std::forward<Args>(a)...);
    }
    template <typename... Args> void warning(fmt::format_string<Args...> f, Args&&... a) {
        write_formatted(LogLevel::Warning, f, std::forward<Args>(a)...);
    }
    template <typename... Args> void error(fmt::format_string<Args...> f, Args&&... a) {
        write_formatted(LogLevel::Error, f, std::forward<Args>(a)...);
    }
    template <typename... Args> void critical(fmt::format_string<Args...> f, Args&&... a) {
        write_formatted(LogLevel::Critical, f, std::forward<Args>(a)...);
    }
    // ERROR, with the description of the exception being handled on the following line(s).
    template <typename... Args> void exception(fmt::format_string<Args...> f, Args&&... a) {
        if (!enabled(LogLevel::Error)) return;
        log_exception(format_noexcept(f, std::forward<Args>(a)...));
    }

private:
    template <typename... Args> void write_formatted(LogLevel level, fmt::format_string<Args...> f, Args&&... a) {
        if (!enabled(level)) return;
        log(level, format_noexcept(f, std::forward<Args>(a)...));
    }
    template <typename... Args> static std::string format_noexcept(fmt::format_string<Args...> f, Args&&... a) {
        try {
            return fmt::format(f, std::forward<Args>(a)...);
        } catch (...) {
            const fmt::string_view s = f;
            return std::string(s.data(), s.size());
        }
    }
    void log_exception(std::string message) noexcept;

    std::string _name;
    std::shared_ptr<spdlog::logger> _impl;
};

// "velquor." + name; the same object for the same name, for the life of the process.
Logger& get_logger(std::string_view name);
// The root logger "velquor" itself (the start banner and a few areas write to it).
Logger& root_logger();

// Every file the program logs into in its log folder, each under the same trust rule. A log
// file of a new kind adds a value here.
enum class LogFile {
    ErrorLog,    // "error.log", the log itself
    FreezeDump,  // "freeze_dump.log", the hang watchdog's
};
inline constexpr LogFile LOG_FILES[] = {LogFile::ErrorLog, LogFile::FreezeDump};
// "error.log", "freeze_dump.log".
const char* log_file_name(LogFile file);
// "the log", "the hang watchdog's log": as the line that refuses one names it.
const char* log_file_role(LogFile file);

// Why the log file `path` must not be written to; empty when it may be (a free name passes when
// its folder does). The rule of every side file (side_file_refusal), and a file of anyone but this
// user (root's too, when this is not root) is "owned by another user".
std::string log_file_refusal(const std::filesystem::path& path);

// Opens the log file `path` for appending: made anew only when the name is free (O_EXCL, so a
// file put there in between is never taken for a new one), else what holds the name, never
// followed as a link, looked at by its descriptor and refused as log_file_refusal refuses it.
// Returns the descriptor, or -1 with errno set and, when a file found there was refused,
// `refusal` set to why.
int open_log_file(const std::filesystem::path& path, std::string* refusal = nullptr) noexcept;

// The program folder when it is writable (probed with a file of its own unique name) and each of
// `files` in it can be used as a log file (log_file_refusal, then opened as open_log_file opens
// it), else the per-machine data folder; then `elsewhere`, when given, is set to why.
// Throws std::filesystem::filesystem_error when that cannot be created either.
std::filesystem::path resolve_log_dir(const std::filesystem::path& app_dir, std::string* elsewhere = nullptr);
std::filesystem::path resolve_log_dir(const std::filesystem::path& app_dir, std::span<const LogFile> files,
                                      std::string* elsewhere);

// The descriptor of the file the configured log writes to now, or -1 (before set-up, or between
// a rotation's close and open). Async-signal-safe: the fatal-signal record goes where the log goes.
int current_log_descriptor() noexcept;

// Attaches "error.log" in log_dir and writes "=== <version_label> starting ===" at INFO. Later
// calls change nothing. Throws std::system_error when the file cannot be opened (nothing is then
// configured, so a later call tries again).
Logger& setup_logging(const std::filesystem::path& log_dir, std::string_view version_label);

// Whether setup_logging has attached the file.
bool logging_configured();

// Text of the exception being handled ("std::runtime_error: message"); empty when there is none.
std::string describe_current_exception();

// Every log file has the bound of error.log: rotated before a record would bring it to this many
// bytes, into this many backups (name.1 newest ... name.3 oldest).
inline constexpr std::size_t LOG_FILE_MAX_BYTES = 2097152;
inline constexpr int LOG_FILE_BACKUPS = 3;

// A log file that cannot be opened. what() is "cannot open log file <path> (<why>): <error>";
// reason() says it as the one line a start that ends on it prints: "<path> cannot be used as
// <role> (<why>)".
class LogFileError : public std::system_error {
public:
    LogFileError(int err, const std::string& what, std::string reason, bool refused)
        : std::system_error(err, std::generic_category(), what), _reason(std::move(reason)), _refused(refused) {}
    const std::string& reason() const { return _reason; }
    // Something is at the name that a log file is never written to (not a missing folder).
    bool refused() const { return _refused; }

private:
    std::string _reason;
    bool _refused;
};

// The rotating file behind every log file, usable on its own. Each write appends one record and
// flushes it; when the file is not empty and the record would bring it to max_bytes or more, the
// file is first rotated (name.1 newest ... name.N oldest). Several programs may write one file
// (the studio, Vornel and the runtime of one install share the log folder): each record is
// written under an advisory lock on the file, with the size taken from the file now at the name,
// and a writer whose file another rotated away opens the name again, under the same rule; so no
// file passes the bound and no record is split or lands in a backup.
// A backup name that holds anything but a plain file of this user's is passed over and left as
// it is. When no backup can take the file, it is kept as it is (its history is never lost to
// names someone else took) and the log goes on in `elsewhere` (a folder of this user's: the data
// folder), which take_move_note() then tells once; with no such folder, or once there, it starts
// again empty, so that it never outgrows max_bytes by more than one record. A file another user
// owns or can write is not opened. When one holds the log's own name (planted at a start, or as
// the name was freed by a rotation), the log goes on in `elsewhere` the same way, with the note
// "Logging to <folder>: <file> cannot be used as the log (<why>)" (for another kind of log file:
// "<Role> goes to <file>: …"); the program's log is never lost to it. Throws LogFileError when
// no file can take it.
class RotatingLogFile {
public:
    RotatingLogFile(std::filesystem::path path, std::size_t max_bytes, int backup_count,
                    std::filesystem::path elsewhere = {}, LogFile kind = LogFile::ErrorLog);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    // `record` without its line end. Returns false when the record could not be written.
    bool write(std::string_view record) noexcept;
    // `text` as it is, as one record (the hang watchdog's entries end with their own line end).
    bool append(std::string_view text) noexcept;
    std::filesystem::path path() const;
    // "Logging to <folder>: <file> cannot be rotated (…)" once the log has moved, else empty.
    std::string take_move_note();
    // Makes the note of a move a line of the log: `format` turns it into one, which is then the
    // first line of the file the log moved to, before the record that moved it.
    void set_note_format(std::function<std::string(const std::string&)> format);
    // Rotates now when fewer than `bytes` are left before the bound: the first lines of a start
    // (where the log is and why, the banner) are then never cut off by a rotation right after.
    void make_room(std::size_t bytes) noexcept;
    // Makes current_log_descriptor() follow this file.
    void publish_descriptor();
    // Called between a rotation's rename and the creation of the new file, the moment another
    // program could put a file of its own under the freed name.
    void set_name_freed_hook(std::function<void()> hook);

private:
    bool open() noexcept;
    bool lock_current() noexcept;
    bool rotate() noexcept;
    bool move_elsewhere(const std::string& why_note) noexcept;
    void close_file() noexcept;
    std::string cannot_use(const std::filesystem::path& file, const std::string& why) const;

    mutable std::mutex _mutex;
    std::filesystem::path _path;
    std::size_t _max_bytes;
    int _backup_count;
    std::filesystem::path _elsewhere;
    LogFile _kind;
    std::string _move_note;
    int _fd = -1;
    std::string _refusal;  // why the last open refused what it found
    std::function<std::string(const std::string&)> _note_format;
    bool _note_unwritten = false;
    bool _publish = false;
    std::function<void()> _name_freed_hook;
    static constexpr int LOCK_PATIENCE_MS = 2000;
    int _lock_patience_ms = LOCK_PATIENCE_MS;
};

// A log file the program appends to now and then (the hang watchdog's): a RotatingLogFile of the
// same bound, opened at the first append (a folder that is not there yet is tried again at the
// next). When what holds its name is refused, the entries go to the file of the same name in
// `elsewhere`; when that is refused too, to the fallback (the error log) when one is set, else
// nowhere. take_move_note() tells each once: "<Role> goes to <file>: <planted> cannot be used as
// <role> (<why>)", or "<Role> is not written: …".
class AppendedLogFile {
public:
    AppendedLogFile(LogFile kind, std::filesystem::path path, std::filesystem::path elsewhere);
    ~AppendedLogFile();
    bool append(std::string_view text) noexcept;
    std::filesystem::path path() const;
    std::string take_move_note();
    // Where entries go when no file of this log's own can take them: `where` names it in the note,
    // `write` takes one entry.
    void set_fallback(std::function<std::filesystem::path()> where, std::function<bool(std::string_view)> write);

private:
    mutable std::mutex _mutex;
    LogFile _kind;
    std::filesystem::path _path;
    std::filesystem::path _elsewhere;
    std::string _move_note;
    std::unique_ptr<RotatingLogFile> _file;
    std::string _refused;  // why no file of its own can take the entries
    std::function<std::filesystem::path()> _fallback_where;
    std::function<bool(std::string_view)> _fallback;
};

// The file the configured error log writes to now (it moves when its name is taken); empty before
// set-up.
std::filesystem::path configured_log_path();

}  // namespace velquor
