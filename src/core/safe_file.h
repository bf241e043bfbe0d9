#pragma once
// Writing a file the user named (a project, an export, a side file): the content goes to a
// temporary sibling first and is renamed over the path only once it is whole and on disk, so a
// failed or interrupted write leaves the earlier file as it was.
//
// What the path names is checked before anything is written. A symbolic link is followed and
// the file it names is replaced (the link stays a link). A path that exists and is no regular
// file (a device, a named pipe, a socket, a folder) is refused and left untouched: renaming over
// a device node would replace the node itself. A read-only file is refused, as writing it in
// place would be. A replaced file keeps its permissions.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

// what() is "Cannot write <path>: <reason>".
class FileWriteError : public std::runtime_error {
public:
    FileWriteError(const std::filesystem::path& path, std::string reason)
        : std::runtime_error("Cannot write " + path.string() + ": " + reason), _reason(std::move(reason)) {}
    // Why, without the path: "it is a named pipe, not a file", "Permission denied".
    const std::string& reason() const { return _reason; }

private:
    std::string _reason;
};

// One replacement: made before the content is written (the checks run here), then committed.
// A replacement that is not committed removes its temporary file.
class FileReplacement {
public:
    // `tmp_name` names the temporary file where a format fixes its name (a unique sibling of the
    // target otherwise; through a link it goes beside the file the link names). An `owner_only`
    // file (a secret) is made readable by its owner alone from its first byte, and stays so when
    // it replaces a file. A file of a name the program fixes (`own_name`) is this program's own:
    // made 0644 whatever the umask, and no group or others' write bit of the file it replaces
    // is kept. Throws FileWriteError.
    explicit FileReplacement(const std::filesystem::path& path,
                             const std::optional<std::filesystem::path>& tmp_name = std::nullopt,
                             bool owner_only = false, bool own_name = false);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Where the new content goes: an empty file made for this replacement, beside the target.
    const std::filesystem::path& temp() const { return _temp; }
    // Writes the whole content into the temporary file. Throws FileWriteError.
    void write(std::string_view bytes) const;
    // The file that will be replaced: the path itself, or the file its link names.
    const std::filesystem::path& target() const { return _target; }
    // Flushes the temporary file to disk and renames it over the target. Throws FileWriteError
    // (the temporary file removed, the target untouched). Without `wait_for_disk` the write-out
    // is started and not waited for: readers see the whole new file at once, and the kernel puts
    // it on the disk shortly after (what an end that must not wait on a busy disk needs).
    void commit(bool wait_for_disk = true);

private:
    [[noreturn]] void fail(int err);
    std::filesystem::path _path, _target, _temp;
    bool _set_mode = false;
    unsigned _mode = 0;
    bool _done = false;
};

// Removes what a replacement of `path` killed half-way left beside the file: a plain file named
// "<name>.tmp-<pid>-<n>" (the temporary name FileReplacement makes) whose process is gone. A file
// of a live process (this one included), a link or anything else under such a name stays.
// Returns the names removed.
std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& path);

// The text with a carriage return before every line feed: Windows line ends.
std::string crlf_line_ends(std::string_view text);

// Refuses (FileWriteError) a symbolic link under a name the program fixes: the check of
// write_own_file_safely, for a writer that makes its replacements itself.
void refuse_link_under_own_name(const std::filesystem::path& path);

// As write_file_safely, for a file whose name the program fixes (a discovery file, a file beside
// a project or in the data folder): a symbolic link under that name is refused and left as it
// is, never followed to the file it names.
void write_own_file_safely(const std::filesystem::path& path, std::string_view bytes,
                           const std::optional<std::filesystem::path>& tmp_name = std::nullopt, bool owner_only = false);

// Whether new files can be made in the folder `dir`: a probe file of a name no other file has
// (".velquor_write_test-<pid>-<n>") is created exclusively, never through a link and never
// waiting on a special file, then removed. Whatever already sits in the folder, a planted
// ".velquor_write_test" among it, is neither opened nor removed.
bool can_create_files_in(const std::filesystem::path& dir);

// Opens a file of a fixed name that the program writes in place (a log, a lock, a crash record):
// `flags` as for open(2) (O_WRONLY | O_APPEND | O_CREAT, say). The name is never followed as a
// link (ELOOP), the open never waits on a named pipe, and a name held by anything but a plain
// file is refused (EISDIR for a folder, ENXIO for anything else), as is a file with a second
// hard link (EMLINK) or one that nobody may write (EACCES, for root as well): a name planted there cannot redirect the write to another file. O_TRUNC
// is applied only once the file has passed. Returns the descriptor (blocking, close-on-exec) or
// -1 with errno set. Safe in a signal handler.
int open_fixed_name(const char* path, int flags, unsigned mode = 0644) noexcept;

// The whole file at once through a FileReplacement.
void write_file_safely(const std::filesystem::path& path, std::string_view bytes,
                       const std::optional<std::filesystem::path>& tmp_name = std::nullopt, bool owner_only = false);

}  // namespace velquor
