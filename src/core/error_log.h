#pragma once
// The studio's error log: one rotating "error.log" (2 MiB a file, backups error.log.1 to .3) in the
// log folder, one line per record:
//   2025-11-03 08:15:02,481 INFO     [velquor] === DEVTOOL_VERSION 1.20.517 starting ===
// Loggers are named "velquor.<area>" and may be taken at any time from any thread; records logged
// before setup_logging go nowhere, and the same logger writes to the file once it has run.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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

// The program folder when it is writable (probed with a file of its own unique name) and its
// "error.log" can be opened as the log (no link, folder, pipe or hard-linked file planted under
// that name), else the per-machine data folder; then `elsewhere`, when given, is set to why.
// Throws std::filesystem::filesystem_error when that cannot be created either.
std::filesystem::path resolve_log_dir(const std::filesystem::path& app_dir, std::string* elsewhere = nullptr);

// Attaches "error.log" in log_dir and writes "=== <version_label> starting ===" at INFO. Later
// calls change nothing. Throws std::system_error when the file cannot be opened (nothing is then
// configured, so a later call tries again).
Logger& setup_logging(const std::filesystem::path& log_dir, std::string_view version_label);

// Whether setup_logging has attached the file.
bool logging_configured();

// Text of the exception being handled ("std::runtime_error: message"); empty when there is none.
std::string describe_current_exception();

// The rotating file behind the log, usable on its own. Each write appends one record and a line
// end and flushes it; when the file is not empty and the record would bring it to max_bytes or
// more, the file is first rotated (name.1 newest ... name.N oldest). A backup name that holds
// anything but a plain file of this user's is passed over and left as it is. When no backup can
// take the file, it is kept as it is (its history is never lost to names someone else took) and
// the log goes on in `elsewhere` (a folder of this user's: the data folder), which
// take_move_note() then tells once; with no such folder, or once there, it starts again empty, so
// that it never outgrows max_bytes by more than one record. A file another user owns or can write
// is not opened.
class RotatingLogFile {
public:
    RotatingLogFile(std::filesystem::path path, std::size_t max_bytes, int backup_count,
                    std::filesystem::path elsewhere = {});
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    // `record` without its line end. Returns false when the record could not be written.
    bool write(std::string_view record) noexcept;
    const std::filesystem::path& path() const { return _path; }
    // "Logging to <folder>: <file> cannot be rotated (…)" once the log has moved, else empty.
    std::string take_move_note();

private:
    bool open() noexcept;
    bool rotate() noexcept;

    std::mutex _mutex;
    std::filesystem::path _path;
    std::size_t _max_bytes;
    int _backup_count;
    std::filesystem::path _elsewhere;
    std::string _move_note;
    std::FILE* _file = nullptr;
    std::size_t _size = 0;
    std::string _refusal;  // why the last open refused what it found
};

}  // namespace velquor
