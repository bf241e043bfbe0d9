#include "core/error_log.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <cxxabi.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include "core/app_paths.h"
#include "core/file_trust.h"
#include "core/safe_file.h"
#include "core/shown_text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace fs = std::filesystem;

namespace velquor {
namespace {

constexpr const char* LOGGER_NAME = "velquor";
constexpr std::size_t MAX_BYTES = LOG_FILE_MAX_BYTES;
constexpr int BACKUP_COUNT = LOG_FILE_BACKUPS;
// What a start writes before it settles (banner, where the log is, a previous crash's record).
constexpr std::size_t START_ROOM_BYTES = 64 * 1024;

// Python logging's level names, upper case and padded to 8 (spdlog's own names are lower case).
class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        static constexpr std::string_view names[] = {"DEBUG", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "NOTSET"};
        const auto n = names[static_cast<int>(msg.level)];
        dest.append(n.data(), n.data() + n.size());
        for (std::size_t i = n.size(); i < 8; ++i) dest.push_back(' ');
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

class RotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit RotatingSink(std::unique_ptr<RotatingLogFile> file) : _file(std::move(file)) {
        auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, std::string());
        f->add_flag<LevelNameFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e %* [%n] %v");
        set_formatter_(std::move(f));
        // A move's note is the root logger's warning, the first line of the file moved to.
        _file->set_note_format([this](const std::string& note) {
            // Stamped as the record it comes before, so that the file's times never go back.
            spdlog::details::log_msg told(_record_time, spdlog::source_loc{}, LOGGER_NAME, spdlog::level::warn, note);
            spdlog::memory_buf_t line;
            formatter_->format(told, line);
            return std::string(line.data(), line.size());
        });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        _record_time = msg.time;
        const bool written = _file->write(std::string_view(buf.data(), buf.size()));
        // Said on the terminal too: whoever looks for the log there finds its place.
        if (const std::string note = _file->take_move_note(); !note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
        // With no file left to take it, a record still reaches the terminal rather than nothing.
        if (!written) {
            std::fwrite(buf.data(), 1, buf.size(), stderr);
            std::fputc('\n', stderr);
        }
    }
    void flush_() override {}
    void set_pattern_(const std::string&) override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter> f) override { formatter_ = std::move(f); }

private:
    std::unique_ptr<RotatingLogFile> _file;
    spdlog::log_clock::time_point _record_time;
};

struct LogState {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    bool configured = false;
    // Every logger writes into this one sink; the file joins it at set-up.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    RotatingLogFile* file = nullptr;  // the sink's, once set up
};

LogState& state() {
    static LogState* s = new LogState;  // never destroyed: threads may log during exit
    return *s;
}

Logger& logger_named(std::string_view full_name) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.loggers.find(full_name);
    if (it == s.loggers.end())
        it = s.loggers.emplace(std::string(full_name), std::make_unique<Logger>(std::string(full_name))).first;
    return *it->second;
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Critical: return spdlog::level::critical;
    }
    return spdlog::level::info;
}

}  // namespace

Logger::Logger(std::string name)
    : _name(std::move(name)), _impl(std::make_shared<spdlog::logger>(_name, state().sink)) {
    _impl->set_level(spdlog::level::trace);  // filtering is ours: the root's INFO
    _impl->flush_on(spdlog::level::off);
}

namespace {
// The longest message a log line carries (a stack trace fits many times over).
constexpr std::size_t MAX_LOGGED_MESSAGE_BYTES = 64 * 1024;
}  // namespace

void Logger::log(LogLevel level, std::string_view message) noexcept {
    if (!enabled(level)) return;
    try {
        // A path or a name with a right-to-left override would draw as another one in a terminal
        // or a viewer: its hidden characters are written escaped, as the windows show them.
        std::string shown = visible_text(message);
        // A message that carries a whole value of a megabyte would make the log that long: the
        // rest is left out and its size stated.
        if (shown.size() > MAX_LOGGED_MESSAGE_BYTES) {
            const std::size_t all = shown.size();
            std::size_t cut = MAX_LOGGED_MESSAGE_BYTES;
            while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
            shown.resize(cut);
            shown += "... (a message of " + std::to_string(all) + " bytes, cut)";
        }
        _impl->log(to_spdlog(level), spdlog::string_view_t(shown.data(), shown.size()));
    } catch (...) {
        // a record that cannot be written is lost; the caller goes on
    }
}

void Logger::log_exception(std::string message) noexcept {
    try {
        const std::string description = describe_current_exception();
        if (!description.empty()) message += "\n" + description;
    } catch (...) {
    }
    log(LogLevel::Error, message);
}

Logger& get_logger(std::string_view name) {
    std::string full(LOGGER_NAME);
    full += '.';
    full += name;
    return logger_named(full);
}

Logger& root_logger() { return logger_named(LOGGER_NAME); }

std::string describe_current_exception() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return {};
    std::string kind = "unknown exception";
    if (const std::type_info* t = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
        kind = status == 0 && demangled ? demangled : t->name();
        std::free(demangled);
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return kind + ": " + e.what();
    } catch (...) {
        return kind;
    }
}

const char* log_file_name(LogFile file) {
    switch (file) {
    case LogFile::ErrorLog: return "error.log";
    case LogFile::FreezeDump: return "freeze_dump.log";
    }
    return "error.log";
}

const char* log_file_role(LogFile file) {
    switch (file) {
    case LogFile::ErrorLog: return "the log";
    case LogFile::FreezeDump: return "the hang watchdog's log";
    }
    return "the log";
}

std::string log_file_refusal(const fs::path& path) {
    if (std::string why = side_file_refusal(path); !why.empty()) return why;
    // Told before any open is tried: root's log is not this user's either, and "Permission
    // denied" would not say why.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid()) return "owned by another user";
    return {};
}

int open_log_file(const fs::path& path, std::string* refusal) noexcept {
    // A free name is made by this call, so it is this user's; one taken in between is opened
    // without O_CREAT and judged by what was opened.
    int fd = open_fixed_name(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) fd = open_fixed_name(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) {
        const int err = errno;
        if (refusal) {
            try {
                *refusal = log_file_refusal(path);
            } catch (...) {
            }
        }
        errno = err;
        return -1;
    }
    struct stat st {};
    const char* why = nullptr;
    if (::fstat(fd, &st) != 0) why = "cannot be looked at";
    else if (const char* others = writable_by_others(st.st_mode, st.st_uid)) why = others;
    else if (st.st_uid != ::geteuid()) why = "owned by another user";
    if (why) {
        ::close(fd);
        if (refusal) {
            try {
                *refusal = why;
            } catch (...) {
            }
        }
        errno = EPERM;
        return -1;
    }
    if (refusal) refusal->clear();
    return fd;
}

fs::path resolve_log_dir(const fs::path& app_dir, std::string* elsewhere) {
    return resolve_log_dir(app_dir, LOG_FILES, elsewhere);
}

fs::path resolve_log_dir(const fs::path& app_dir, std::span<const LogFile> files, std::string* elsewhere) {
    if (!is_writable_dir(app_dir)) {
        if (elsewhere) *elsewhere = "the program folder " + app_dir.string() + " is not writable";
        return app_data_dir(true);
    }
    // The rule of every side file: a log file another user owns or can write, or one in a folder
    // where someone else may put another in its place, is not written to. The log files lie
    // together: one refused sends them all to the data folder.
    // Files this check made, kept open until the folder is chosen: when it is not, the empty ones
    // are taken away again, so that no empty log is left beside the program.
    std::vector<std::pair<fs::path, int>> made;
    const auto forget_made = [&made](bool remove) {
        for (const auto& [file, fd] : made) {
            struct stat held {}, named {};
            if (remove && ::fstat(fd, &held) == 0 && held.st_size == 0 && ::lstat(file.c_str(), &named) == 0 &&
                named.st_dev == held.st_dev && named.st_ino == held.st_ino)
                ::unlink(file.c_str());
            ::close(fd);
        }
        made.clear();
    };
    for (const LogFile kind : files) {
        const fs::path file = app_dir / log_file_name(kind);
        std::string why = log_file_refusal(file);
        if (why.empty()) {
            // Opened as the log itself will be: a name planted there is never written through,
            // and the program still starts, logging to its data folder.
            struct stat before {};
            const bool was_free = ::lstat(file.c_str(), &before) != 0 && errno == ENOENT;
            const int fd = open_log_file(file, &why);
            if (fd >= 0) {
                if (was_free) made.emplace_back(file, fd);
                else ::close(fd);
                continue;
            }
            if (why.empty()) why = std::strerror(errno);
        }
        forget_made(true);
        if (elsewhere) *elsewhere = file.string() + " cannot be used as " + log_file_role(kind) + " (" + why + ")";
        return app_data_dir(true);
    }
    forget_made(false);
    return app_dir;
}

namespace {
std::atomic<int> g_log_fd{-1};
}  // namespace

int current_log_descriptor() noexcept { return g_log_fd.load(std::memory_order_acquire); }

bool logging_configured() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.configured;
}

Logger& setup_logging(const fs::path& log_dir, std::string_view version_label) {
    LogState& s = state();
    Logger& root = root_logger();
    {
        std::lock_guard lock(s.mutex);
        if (s.configured) return root;
        auto file = std::make_unique<RotatingLogFile>(log_dir / log_file_name(LogFile::ErrorLog), MAX_BYTES, BACKUP_COUNT,
                                                      app_data_dir(false));
        // A start's first lines say where the log is and why: a rotation right after them, one
        // that starts the file again empty above all, would cut them off.
        file->make_room(START_ROOM_BYTES);
        file->publish_descriptor();
        s.file = file.get();
        s.sink->add_sink(std::make_shared<RotatingSink>(std::move(file)));
        s.configured = true;
    }
    root.info("=== {} starting ===", version_label);
    return root;
}

std::string RotatingLogFile::cannot_use(const fs::path& file, const std::string& why) const {
    return file.string() + " cannot be used as " + log_file_role(_kind) + " (" + why + ")";
}

RotatingLogFile::RotatingLogFile(fs::path path, std::size_t max_bytes, int backup_count, fs::path elsewhere, LogFile kind)
    : _path(std::move(path)), _max_bytes(max_bytes), _backup_count(backup_count), _elsewhere(std::move(elsewhere)),
      _kind(kind) {
    if (open()) return;
    int err = errno;
    // Put there since the log folder was chosen: the log goes where it would have gone then.
    if (!_refusal.empty()) {
        const fs::path planted = _path;
        if (move_elsewhere(cannot_use(planted, _refusal))) return;
        err = errno;
        _refusal = log_file_refusal(planted);
    }
    const bool refused = !_refusal.empty();
    throw LogFileError(err,
                       "cannot open log file " + _path.string() + (refused ? " (" + _refusal + ")" : std::string()),
                       cannot_use(_path, refused ? _refusal : std::string(std::strerror(err))), refused);
}

RotatingLogFile::~RotatingLogFile() { close_file(); }

void RotatingLogFile::close_file() noexcept {
    if (_fd < 0) return;
    if (_publish) g_log_fd.store(-1, std::memory_order_release);
    ::close(_fd);
    _fd = -1;
}

bool RotatingLogFile::open() noexcept {
    // A log file has a fixed name in a folder others may write to: no link or pipe is followed,
    // and a file another user owns or can write (put there before the log's folder was checked,
    // or as a rotation freed the name) is not written to.
    try {
        _refusal.clear();
    } catch (...) {
    }
    const int fd = open_log_file(_path, &_refusal);
    if (fd < 0) return false;
    _fd = fd;
    if (_publish) g_log_fd.store(fd, std::memory_order_release);
    return true;
}

namespace {

// The other writers hold the lock for one record at a time. One that is stopped in the middle of
// it (a debugger, SIGSTOP) must not stop this program's logging, and with it the thread that logs
// (a scan): after a while the record is written without the lock, and while that writer holds
// it, the next records wait only briefly. A file system without locks has one writer, as before.
bool wait_for_lock(int fd, int max_wait_ms) noexcept {
    for (int waited_us = 0; waited_us < max_wait_ms * 1000;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        const int step = waited_us < 10000 ? 100 : 2000;
        ::usleep(static_cast<useconds_t>(step));
        waited_us += step;
    }
    return false;
}

}  // namespace

// Holds the advisory lock on the file now at the log's name, opening the name again when another
// program rotated the file this one holds away (or it was removed); a name now refused sends the
// log elsewhere, as at the start.
bool RotatingLogFile::lock_current() noexcept {
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (_fd < 0 && !open()) {
            if (_refusal.empty()) return false;
            const int err = errno;
            std::string why;
            try {
                why = cannot_use(_path, _refusal);
            } catch (...) {
            }
            if (!move_elsewhere(why)) {
                errno = err;
                return false;
            }
        }
        // Not had in time: written all the same, a record is never held back for ever.
        const bool locked = wait_for_lock(_fd, _lock_patience_ms);
        _lock_patience_ms = locked ? LOCK_PATIENCE_MS : 20;
        struct stat held {}, named {};
        if (::fstat(_fd, &held) == 0 && ::lstat(_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return true;
        if (locked) ::flock(_fd, LOCK_UN);
        close_file();
    }
    return false;
}

// The log goes on in the folder of this user's it was given, where no one else can take its
// names, with `why` as the note; false (and the path as it was) when there is no such folder, the
// log is there already, or it cannot be opened there either.
bool RotatingLogFile::move_elsewhere(const std::string& why) noexcept {
    try {
        if (_elsewhere.empty() || _path.parent_path().lexically_normal() == _elsewhere.lexically_normal()) return false;
        const fs::path old = _path;
        std::error_code ec;
        fs::create_directories(_elsewhere, ec);
        close_file();
        _path = _elsewhere / old.filename();
        if (!open()) {
            const int err = errno;
            _path = old;
            errno = err;
            return false;
        }
        switch (_kind) {
        case LogFile::ErrorLog: _move_note = "Logging to " + _elsewhere.string() + ": " + why; break;
        case LogFile::FreezeDump: {
            std::string role = log_file_role(_kind);
            role[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(role[0])));
            _move_note = role + " goes to " + _path.string() + ": " + why;
            break;
        }
        }
        _note_unwritten = true;
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// A backup name the log may rotate into: free, or a plain file of this user's own that no one
// else can write, in a folder no one else can put another file in. A file of another user's
// (root's too, when this is not root) is never replaced or removed.
bool backup_name_usable(const fs::path& name) {
    if (!side_file_refusal(name).empty()) return false;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT;
    return st.st_uid == ::geteuid();
}

// The size of the file behind `fd` now, whoever wrote it.
std::size_t size_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

bool write_all(int fd, std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Called holding the lock on the file at the name: no other writer rotates it meanwhile.
bool RotatingLogFile::rotate() noexcept {
    std::error_code ec;
    const auto backup = [this](int n) { return fs::path(_path.string() + "." + std::to_string(n)); };
    // Only backup names that are free or hold a plain file of this user's take part. Anything
    // else planted at one (a folder, a link, a pipe, another user's file) is left as it is and
    // passed over: the chain is shorter, but rotation never stops at it.
    std::vector<fs::path> slots;
    for (int i = 1; i <= _backup_count; ++i)
        if (backup_name_usable(backup(i))) slots.push_back(backup(i));
    bool rotated = false;
    if (!slots.empty()) {
        fs::remove(slots.back(), ec);
        for (std::size_t i = slots.size() - 1; i >= 1; --i)
            if (fs::exists(fs::symlink_status(slots[i - 1], ec))) fs::rename(slots[i - 1], slots[i], ec);
        ec.clear();
        fs::rename(_path, slots.front(), ec);
        rotated = !ec;
    }
    if (rotated) {
        // Closing gives up the lock: a writer waiting on the old file finds it renamed, and opens
        // the name again.
        close_file();
        if (_name_freed_hook) {
            try {
                _name_freed_hook();
            } catch (...) {
            }
        }
        if (open()) return true;
        // Someone else's file took the freed name: never written to, and the log is not lost
        // to it either.
        std::string why;
        try {
            why = cannot_use(_path, _refusal.empty() ? std::string(std::strerror(errno)) : _refusal);
        } catch (...) {
        }
        return move_elsewhere(why);
    }
    // No backup can take the file: it is kept, with its history, and the log goes on in a folder
    // of this user's, where no one else can take the backup names.
    if (slots.empty()) {
        const fs::path old = _path;
        try {
            if (move_elsewhere(old.string() + " cannot be rotated (no backup name " + old.filename().string() +
                               ".1 to ." + std::to_string(_backup_count) + " can take it); it is kept as it is"))
                return true;
        } catch (...) {
        }
        if (_fd < 0) return false;
    }
    // Nowhere else to go: it starts again, so that the log never outgrows its bound.
    return ::ftruncate(_fd, 0) == 0;
}

void RotatingLogFile::make_room(std::size_t bytes) noexcept {
    std::lock_guard lock(_mutex);
    if (!lock_current()) return;
    const std::size_t size = size_of(_fd);
    if (size > 0 && _max_bytes > 0 && size + bytes >= _max_bytes) rotate();
    if (_fd >= 0) ::flock(_fd, LOCK_UN);
}

void RotatingLogFile::set_note_format(std::function<std::string(const std::string&)> format) {
    std::lock_guard lock(_mutex);
    _note_format = std::move(format);
}

void RotatingLogFile::publish_descriptor() {
    std::lock_guard lock(_mutex);
    _publish = true;
    g_log_fd.store(_fd, std::memory_order_release);
}

void RotatingLogFile::set_name_freed_hook(std::function<void()> hook) {
    std::lock_guard lock(_mutex);
    _name_freed_hook = std::move(hook);
}

fs::path RotatingLogFile::path() const {
    std::lock_guard lock(_mutex);
    return _path;
}

std::string RotatingLogFile::take_move_note() {
    std::lock_guard lock(_mutex);
    return std::exchange(_move_note, std::string());
}

bool RotatingLogFile::write(std::string_view record) noexcept {
    try {
        std::string line;
        line.reserve(record.size() + 1);
        line.append(record);
        line.push_back('\n');
        return append(line);
    } catch (...) {
        return false;
    }
}

bool RotatingLogFile::append(std::string_view text) noexcept {
    std::lock_guard lock(_mutex);
    try {
        if (!lock_current()) return false;
        // Where the log went and why comes first in the file it went to, in the same write.
        const auto with_note = [&] {
            std::string out;
            if (_note_unwritten && _note_format) out = _note_format(_move_note) + "\n";
            out.append(text);
            return out;
        };
        std::string bytes = with_note();
        // A second rotation only in the folder the first moved the log to (a file filled there by
        // an earlier run); the fresh file a rotation made takes the record whole.
        for (int round = 0; round < 2; ++round) {
            const std::size_t size = size_of(_fd);
            if (size == 0 || _max_bytes == 0 || size + bytes.size() < _max_bytes) break;
            const fs::path before = _path;
            const bool note_before = _note_unwritten;
            rotate();
            if (!lock_current()) return false;
            if (_note_unwritten != note_before) bytes = with_note();
            if (round == 0 && _path == before) break;
        }
        const bool ok = write_all(_fd, bytes);
        if (ok) _note_unwritten = false;
        ::flock(_fd, LOCK_UN);
        return ok;
    } catch (...) {
        if (_fd >= 0) ::flock(_fd, LOCK_UN);
        return false;
    }
}

AppendedLogFile::AppendedLogFile(LogFile kind, fs::path path, fs::path elsewhere)
    : _kind(kind), _path(std::move(path)), _elsewhere(std::move(elsewhere)) {}

AppendedLogFile::~AppendedLogFile() = default;

fs::path AppendedLogFile::path() const {
    std::lock_guard lock(_mutex);
    return _file ? _file->path() : _path;
}

std::string AppendedLogFile::take_move_note() {
    std::lock_guard lock(_mutex);
    if (_file && _move_note.empty()) return _file->take_move_note();
    return std::exchange(_move_note, std::string());
}

void AppendedLogFile::set_fallback(std::function<fs::path()> where, std::function<bool(std::string_view)> write) {
    std::lock_guard lock(_mutex);
    _fallback_where = std::move(where);
    _fallback = std::move(write);
}

bool AppendedLogFile::append(std::string_view text) noexcept {
    std::lock_guard lock(_mutex);
    try {
        if (!_file && _refused.empty()) {
            try {
                _file = std::make_unique<RotatingLogFile>(_path, LOG_FILE_MAX_BYTES, LOG_FILE_BACKUPS, _elsewhere, _kind);
            } catch (const LogFileError& e) {
                // A folder not there yet is tried again next time; a name no file of its own can
                // take is told once, and the entries go to the fallback, or nowhere.
                if (!e.refused()) return false;
                _refused = e.reason();
                std::string role = log_file_role(_kind);
                role[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(role[0])));
                const fs::path where = _fallback_where ? _fallback_where() : fs::path();
                _move_note = where.empty() || !_fallback ? role + " is not written: " + _refused
                                                         : role + " goes to " + where.string() + ": " + _refused;
            }
        }
        if (_file) return _file->append(text);
        return _fallback && !(_fallback_where ? _fallback_where() : fs::path()).empty() && _fallback(text);
    } catch (...) {
        return false;
    }
}

fs::path configured_log_path() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.file ? s.file->path() : fs::path();
}

}  // namespace velquor
