// Applying an update: backup first, then the project and its brief side files.
#ifdef _WIN32
#include <sys/types.h>
#include <sys/stat.h>
#include <sys/utime.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "core/file_trust.h"
#include "core/json_codec.h"
#include "core/safe_file.h"
#include "core/version.h"
#include "builder/brief/builder.h"
#include "builder/brief/update.h"
#include "logic/model/project_todo.h"

namespace velquor::brief {

namespace fs = std::filesystem;

namespace {

std::string local_time(std::chrono::system_clock::time_point t, const char* format) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// The copy keeps the file's times, so the backup sorts and reads as the project it was.
void backup_copy(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw JsonFileError("Cannot copy " + from + " to " + to + ": " + ec.message());
#ifdef _WIN32
    // The paths are UTF-8; the wide forms reach every file name.
    const auto wide = [](const std::string& p) {
        return fs::path(std::u8string(reinterpret_cast<const char8_t*>(p.data()), p.size())).wstring();
    };
    struct _stat64 st {};
    if (::_wstat64(wide(from).c_str(), &st) != 0)
        throw JsonFileError("Cannot read the file times of " + from + ": " + std::strerror(errno));
    struct __utimbuf64 times {st.st_atime, st.st_mtime};
    if (::_wutime64(wide(to).c_str(), &times) != 0)
        throw JsonFileError("Cannot set the file times of " + to + ": " + std::strerror(errno));
#else
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) throw JsonFileError("Cannot read the file times of " + from + ": " + std::strerror(errno));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
        throw JsonFileError("Cannot set the file times of " + to + ": " + std::strerror(errno));
#endif
}

void write_json(const std::string& path, const Json& value, int indent) {
    replace_file_text(path, platform_text(json_dumps(value, DumpOptions{indent, true, std::nullopt, std::nullopt})));
}

// A side file of a name the update fixes: a link planted under it is refused, not followed.
void write_side_json(const std::string& path, const Json& value, int indent) {
    replace_own_file_text(path, platform_text(json_dumps(value, DumpOptions{indent, true, std::nullopt, std::nullopt})));
}

std::string notes_entry(const UpdatePlan& plan, const std::string& when) {
    std::string t = "\n## Updated to brief revision " + std::to_string(plan.new_revision) + " (" + when + ")\n\n";
    if (plan.project_changes.empty()) t += "- (no project changes)\n";
    for (const std::string& line : plan.project_changes) t += "- " + line + "\n";
    if (!plan.conflicts.empty()) {
        t += "\nKept the project's version (changed in both):\n\n";
        for (const std::string& line : plan.conflicts) t += "- " + line + "\n";
    }
    return t;
}

#ifdef _WIN32
class NotesFile {
public:
    explicit NotesFile(fs::path path) : _path(std::move(path)) {}
    void append(const std::string& text) {
        std::ofstream out(_path, std::ios::app);  // text mode: the platform's line ends
        if (out) out << text;
        if (out) out.flush();
        if (!out) throw JsonFileError("Cannot append to " + _path.string() + ": " + std::strerror(errno));
    }

private:
    fs::path _path;
};
#else
// PROJECT_NOTES.md is a name the update fixes beside the project: opened before anything else is
// written, never through a link, never waiting on a pipe, and a read-only or hard-linked file is
// refused. The entry goes in whole or not at all.
class NotesFile {
public:
    explicit NotesFile(fs::path path) : _path(std::move(path)) {
        _fd = open_fixed_name(_path.c_str(), O_WRONLY | O_APPEND);
        if (_fd < 0 && errno != ENOENT) fail(errno);
    }
    ~NotesFile() {
        if (_fd >= 0) ::close(_fd);
    }
    NotesFile(const NotesFile&) = delete;
    NotesFile& operator=(const NotesFile&) = delete;

    void append(const std::string& text) {
        bool made = false;
        if (_fd < 0) {
            _fd = open_fixed_name(_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0644);
            if (_fd < 0) fail(errno);
            made = true;
        }
        struct stat st {};
        if (::fstat(_fd, &st) != 0) fail(errno);
        const std::string bytes = platform_text(text);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(_fd, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                const int err = put < 0 ? errno : EIO;
                // Half an entry would read as the whole one: the file goes back to where it ended,
                // or, made just now, goes again.
                if (made) {
                    ::unlink(_path.c_str());
                } else if (::ftruncate(_fd, st.st_size) != 0) {
                    // The write's own error is the one to report.
                }
                fail(err);
            }
            done += static_cast<std::size_t>(put);
        }
        if (::fsync(_fd) != 0) fail(errno);
    }

private:
    [[noreturn]] void fail(int err) const {
        throw JsonFileError("Cannot append to " + _path.string() + ": " + std::strerror(err));
    }
    fs::path _path;
    int _fd = -1;
};
#endif

}  // namespace

std::string apply_update(const UpdatePlan& plan, const UpdateClock& clock) {
    if (plan.up_to_date() || !plan.merged) throw UpdateError("Nothing to apply.");
    const auto now = [&] { return clock ? clock() : std::chrono::system_clock::now(); };
    const std::string& path = plan.project_path;
    const fs::path folder = fs::path(path).parent_path();
    fs::path base(path);
    base.replace_extension();
    const fs::path base_file = base.string() + ".build_base.json", applied_file = folder / "brief_applied.json",
                   notes_file = folder / "PROJECT_NOTES.md";
    // The side files are checked before anything is written: a link under one of their names
    // leaves the project as it was.
    for (const fs::path* side : {&base_file, &applied_file, &notes_file}) {
        std::error_code ec;
        if (fs::symlink_status(*side, ec).type() == fs::file_type::symlink)
            throw JsonFileError(FileWriteError(*side, "it is a symbolic link, which a file of this name never is").what());
    }
    // Nor is one of another user, or one that others can write, replaced or appended to. Each
    // refused one is logged, so that the log names all that stand in the way.
    const fs::path todo_file = project_todo::todo_path(path);
    const std::pair<SideFile, const fs::path*> kinds[] = {{SideFile::BuildBase, &base_file},
                                                          {SideFile::BriefRecord, &applied_file},
                                                          {SideFile::ProjectNotes, &notes_file},
                                                          {SideFile::ToDoList, &todo_file}};
    // A name that holds something other than a file is left to the write, which refuses it in turn.
    std::string refused;
    for (const auto& [kind, side] : kinds) {
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(*side, ec).type();
        if (type != fs::file_type::regular && type != fs::file_type::not_found) continue;
        if (const std::string why = refused_side_file(kind, *side); !why.empty() && refused.empty())
            refused = "Cannot write " + side->string() + ": it is refused (" + why + ")";
    }
    if (!refused.empty()) throw JsonFileError(refused);
    const std::string backup =
        path + ".bak_update_rev" + std::to_string(plan.old_revision) + "_" + local_time(now(), "%Y%m%d_%H%M%S");
    NotesFile notes(notes_file);
    backup_copy(path, backup);

    try {
        Json project = *plan.merged;
        project["saved_by_devtool_version"] = DEVTOOL_VERSION;
        write_json(path, project, 2);

        write_side_json(base_file.string(), plan.new_build ? *plan.new_build : Json(), 1);

        Json applied = plan.applied ? *plan.applied : Json::object();
        applied["built_by"] =
            "Dev Tool: File > Update Project from Brief (from revision " + std::to_string(plan.old_revision) + ")";
        write_side_json(applied_file.string(), applied, 1);

        Json items = project_todo::load(path).value_or(Json::array());
        if (!items.is_array()) items = Json::array();
        std::set<std::string> known;
        for (const Json& item : items)
            if (item.is_object() && item.contains("text") && item["text"].is_string())
                known.insert(item["text"].get<std::string>());
        const std::string source = "update rev " + std::to_string(plan.new_revision);
        for (const std::string& text : plan.new_todo)
            if (known.count(text) == 0) items.push_back(project_todo::_item(text, false, "", source, ""));
        project_todo::save(path, items);

        notes.append(notes_entry(plan, local_time(now(), "%Y-%m-%d %H:%M")));
    } catch (const JsonFileError& e) {
        throw JsonFileError(std::string(e.what()) + " -- the project as it was before the update is in " + backup);
    }
    return backup;
}

}  // namespace velquor::brief
