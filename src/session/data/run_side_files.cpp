/*
 * Decides where the files that belong to a project are kept, and holds the lock file that marks a
 * store as in use. A file goes beside the project when that folder can be written, else into a
 * shared fallback folder, where the project's stem and a hash of its path keep projects apart.
 * Names given by a tag or a setting are first resolved to a path, and tag_file_allowed then tests
 * that resolved path against the permitted folders. Writability is tested again on each call, so
 * the same name can resolve elsewhere once the folder's permissions change. The lock is an flock
 * held for the life of the SideStoreLock object.
 */
#include "session/data/run_side_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "core/file_trust.h"
#include "core/py_text.h"
#include "core/safe_file.h"
#include "core/utf8.h"

namespace velquor {

namespace fs = std::filesystem;

namespace {

// Both separators count on every platform, so a path typed with backslashes splits the same way on
// Linux. A backslash can therefore not be part of a file name here.
bool is_sep(char c) { return c == '/' || c == '\\'; }

#ifdef _WIN32
constexpr char NATIVE_SEP = '\\';
#else
constexpr char NATIVE_SEP = '/';
#endif

std::string native_seps(std::string_view p) {
    std::string out(p);
    for (char& c : out)
        if (is_sep(c)) c = NATIVE_SEP;
    return out;
}

// "C:" of "C:\x", "" otherwise.
std::string drive_of(std::string_view p) {
    // Only an ASCII letter followed by a colon is a drive, so "1:" and ":x" give "".
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
        return std::string(p.substr(0, 2));
    return {};
}

// Gives one form for comparing paths. weakly_canonical resolves links in the part that exists and
// keeps the rest, so a file not yet created can be compared too. Errors do not throw: the result
// falls back to the absolute path, or to the path as given, tidied by its text alone.
fs::path canonical_of(std::string_view p) {
    std::error_code ec;
    fs::path path(native_seps(p));
    fs::path abs = fs::absolute(path, ec);
    if (ec) abs = path;
    fs::path canon = fs::weakly_canonical(abs, ec);
    return (ec ? abs : canon).lexically_normal();
}

#ifdef _WIN32
std::string folded(const fs::path& p) { return py_lower(native_seps(p.string())); }
#endif

}  // namespace

bool folder_writable(const fs::path& dir) {
    return can_create_files_in(dir);
}

std::string run_side_file_path(const std::optional<std::string>& project_path, std::string_view suffix,
                               const fs::path& fallback_dir) {
    // Without a saved project there is no folder to write beside, and "" tells the caller so.
    if (!project_path || project_path->empty()) return {};
    const fs::path project(*project_path);
    // Only the last extension is dropped: "plant.v2.abc" with the suffix "_log.db" gives
    // "plant.v2_log.db".
    const std::string base = project.stem().string();
    // A bare file name has an empty parent, which stands for the working folder.
    const fs::path folder = project.parent_path().empty() ? fs::path(".") : project.parent_path();
    if (folder_writable(folder)) return (folder / (base + std::string(suffix))).string();
    return run_side_fallback_path(*project_path, suffix, fallback_dir);
}

namespace {

// The project's stem and a hash of its whole path: what keeps two projects' files apart in the
// one fallback folder.
std::string project_fallback_stem(const std::string& project_path) {
    const fs::path project(project_path);
    const std::string base = project.stem().string();
    std::error_code ec;
    // Made absolute and tidied so that "a/../line.abc" and "line.abc" hash alike. Links are not
    // resolved, so a project reached through a link gets a stem of its own.
    const std::string absolute = fs::absolute(project, ec).lexically_normal().string();
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    // fs::absolute gives an empty path on an error; the text as given is hashed then. Any change
    // to the hash or its input gives existing projects new names, and their fallback files are no
    // longer found.
    for (unsigned char c : absolute.empty() ? project_path : absolute) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Eight hex digits and the closing null. The two halves of the 64-bit hash are XORed into 32
    // bits, so that both take part in the tag.
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(h ^ (h >> 32)));
    return base + "_" + tag;
}

}  // namespace

std::string run_side_fallback_path(const std::string& project_path, std::string_view suffix, const fs::path& fallback_dir) {
    // Throws when the folder cannot be made, so a returned path always has an existing folder.
    fs::create_directories(fallback_dir);
    return (fallback_dir / (project_fallback_stem(project_path) + std::string(suffix))).string();
}

// The natural folder is returned as it is, but the fallback is created first, and a failure to
// create it throws.
fs::path writable_db_dir(const fs::path& natural, const fs::path& fallback) {
    if (folder_writable(natural)) return natural;
    fs::create_directories(fallback);
    return fallback;
}

// Keeps letters, digits, space, "_" and "-" and turns every other character into one "_", dots and
// separators included, so the result is a single name without an extension: "Pump/1: A" gives
// "Pump_1_ A". The default is used only when nothing but blanks is left; "///" gives "___".
std::string sanitize_side_file_name(std::string_view name, std::string_view default_name) {
    std::string out;
    out.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(name, pos, cp);
        if (n == 0) {  // a stray byte is no letter either
            out += '_';
            ++pos;
            continue;
        }
        // Tested per code point but copied as its original bytes, so accented and non-Latin
        // letters survive unchanged.
        if (cp == U' ' || cp == U'_' || cp == U'-' || py_char_isalnum(cp)) out.append(name.substr(pos, n));
        else out += '_';
        pos += n;
    }
    const std::string_view trimmed = py_strip(out);
    return trimmed.empty() ? std::string(default_name) : std::string(trimmed);
}

// A drive path and a double-separator path count as absolute on every platform. "C:x" does not,
// since it lacks the separator after the colon.
bool side_path_is_absolute(std::string_view p) {
    if (p.size() >= 3 && !drive_of(p).empty() && is_sep(p[2])) return true;
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) return true;
#ifndef _WIN32
    if (!p.empty() && p[0] == '/') return true;
#endif
    return false;
}

std::string side_path_join(std::string_view folder, std::string_view name) {
    if (side_path_is_absolute(name)) return native_seps(name);
    // A name that starts with one separator is rooted: it replaces the folder and keeps only its
    // drive, so "C:\proj" and "\logs\a.db" give "C:\logs\a.db".
    if (!name.empty() && is_sep(name[0])) return native_seps(drive_of(folder) + std::string(name));
    std::string out(folder);
    // No separator is put after a bare "C:", because "C:x" (relative to that drive's current
    // folder) and "C:\x" are different places.
    if (!out.empty() && !is_sep(out.back()) && !(out.size() == 2 && out[1] == ':')) out += NATIVE_SEP;
    out += name;
    return native_seps(out);
}

std::string db_file_tag_file_name(std::string_view text) {
    // The length is passed because a plain "\0" literal would make an empty view. Text that is
    // only padding stays empty and gets no extension.
    std::string name(py_strip(py_strip(text), std::string_view("\0", 1)));
    if (name.empty()) return name;
    std::size_t start = name.size();
    while (start > 0 && !is_sep(name[start - 1])) --start;
    // Leading dots of the last component do not start an extension: ".config" becomes
    // ".config.db". A dot in a folder name does not count either, so "data.d/log" becomes
    // "data.d/log.db", while "log.txt" stays as it is.
    std::size_t first = start;
    while (first < name.size() && name[first] == '.') ++first;
    const std::size_t dot = name.rfind('.');
    const bool has_ext = first < name.size() && dot != std::string::npos && dot >= first;
    if (!has_ext) name += ".db";
    return name;
}

bool same_side_file(std::string_view a, std::string_view b) {
#ifdef _WIN32
    // Here letter case is ignored and links are not resolved; the other branch resolves links and
    // compares case exactly.
    std::error_code ec;
    return folded(fs::absolute(native_seps(a), ec).lexically_normal()) ==
           folded(fs::absolute(native_seps(b), ec).lexically_normal());
#else
    return canonical_of(a) == canonical_of(b);
#endif
}

// Compares whole path components, not text, so "/data/proj2" is not inside "/data/proj". The
// folder itself counts as inside. Links are resolved first, so a link in the folder that leads
// elsewhere is judged by its target.
bool side_path_inside(std::string_view path, const fs::path& folder) {
    if (folder.empty()) return false;
    const fs::path p = canonical_of(path), f = canonical_of(folder.string());
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
        // The path ran out before the folder did, so it lies above the folder.
        if (pi == p.end()) return false;
#ifdef _WIN32
        if (py_lower(fi->string()) != py_lower(pi->string())) return false;
#else
        if (*fi != *pi) return false;
#endif
    }
    return true;
}

fs::path SideFiles::project_folder() const {
    if (!saved()) return {};
    const fs::path parent = fs::path(native_seps(*project_path)).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Not a plain getter: it probes the project's folder, and may create the fallback folder or throw.
fs::path SideFiles::data_dir() const {
    if (!saved()) return {};
    return writable_db_dir(project_folder(), fallback_dir);
}

std::string SideFiles::resolve_file_name(std::string_view name) const {
    // An absolute name is returned untouched, even its separators. So is a relative name in an
    // unsaved project, which is then relative to the working folder.
    if (side_path_is_absolute(name)) return std::string(name);
    if (!saved()) return std::string(name);
    // A name that climbs with ".." names a place beside the project's own folder: joined to the
    // fallback folder (a project folder nobody can write) it would land where no one chose.
    const fs::path native(native_seps(name));
    // Only a whole ".." component counts as climbing; "a..b" is an ordinary name.
    const bool climbs = std::any_of(native.begin(), native.end(), [](const fs::path& part) { return part == ".."; });
    if (climbs) return side_path_join(project_folder().string(), name);
    const fs::path dir = data_dir();
    // data_dir returns the project folder itself when it can be written, so equality means that
    // the fallback is not in use.
    if (dir == project_folder()) return side_path_join(dir.string(), name);
    // The project's folder cannot be written: its named files go to a folder of this project's
    // own in the fallback folder, so that two projects naming "log.db" never share one file. A
    // name this project's own side files carry there (its stem and hash) stays in the fallback
    // folder. A file of that name in the fallback folder itself is left as it is: nothing tells
    // which project wrote it.
    const fs::path own = own_fallback_folder();
    // For a project "line" with the hash 1a2b3c4d the prefix is "line_1a2b3c4d_". A bare name that
    // begins with it was formed by run_side_fallback_path's rule, and moving it into the own
    // folder would miss that file.
    const std::string own_prefix = own.filename().string() + "_";
    if (native.has_filename() && native.parent_path().empty() && native.string().rfind(own_prefix, 0) == 0)
        return side_path_join(dir.string(), name);
    const std::string mine = side_path_join(own.string(), name);
    std::error_code ec;
    // A name may hold subfolders, so the parent of the joined path is created, not just the own
    // folder. An error is ignored and the path is returned all the same.
    fs::create_directories(fs::path(native_seps(mine)).parent_path(), ec);
    return mine;
}

// Only names the folder; it is created when resolve_file_name needs it.
fs::path SideFiles::own_fallback_folder() const {
    if (!saved()) return {};
    return fallback_dir / project_fallback_stem(*project_path);
}

std::string SideFiles::db_path(std::string_view override_path, std::string_view item_name,
                               std::string_view default_name, std::string_view suffix) const {
    // A filled-in override wins over the derived name, and works in an unsaved project too. A
    // blank one counts as not set.
    const std::string_view over = py_strip(override_path);
    if (!over.empty()) return resolve_file_name(over);
    if (!saved()) return {};
    // The suffix is added after the cleaning, which would turn its dot into "_". Project "line",
    // item "Trend 1" and suffix ".db" give "line_Trend 1.db".
    return run_side_file_path(project_path,
                              "_" + sanitize_side_file_name(item_name, default_name) + std::string(suffix),
                              fallback_dir);
}

// Shortens a path to its bare file name when it lies directly in the data folder, or in the
// project's own fallback folder while the fallback is in use. A file in a subfolder or elsewhere
// keeps its full path.
std::string SideFiles::db_file_tag_value(std::string_view path) const {
    if (!saved()) return std::string(path);
    const fs::path dir = data_dir();
    const std::string native = native_seps(path);
    const fs::path p(native);
    const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
#ifdef _WIN32
    const bool same = folded(folder.lexically_normal()) == folded(dir.lexically_normal()) ||
                      (dir != project_folder() && folded(folder.lexically_normal()) == folded(own_fallback_folder().lexically_normal()));
#else
    const bool same = canonical_of(folder.string()) == canonical_of(dir.string()) ||
                      (dir != project_folder() && canonical_of(folder.string()) == canonical_of(own_fallback_folder().string()));
#endif
    return same ? p.filename().string() : std::string(path);
}

// Expects a path that has been through resolve_file_name. Each test below can only grant; a path
// that none of them grants is refused.
bool SideFiles::tag_file_allowed(std::string_view resolved, std::string_view configured) const {
#ifndef _WIN32
    if (!drive_of(resolved).empty()) return false;  // would be a file literally named "C:\..." here
#endif
    if (saved()) {
        // Both folders are asked because they differ when the project's folder cannot be written,
        // and a climbing name is still joined to the project folder.
        if (side_path_inside(resolved, data_dir()) || side_path_inside(resolved, project_folder())) return true;
    } else if (!side_path_is_absolute(resolved) && side_path_inside(resolved, fs::path("."))) {
        return true;  // an unsaved project's files are relative to the working folder
    }
    if (side_path_inside(resolved, fallback_dir)) return true;
    // The folder of the configured file is permitted with all below it: "/var/logs/a.db" also
    // admits "/var/logs/sub/b.db".
    if (!configured.empty()) {
        const fs::path folder = fs::path(native_seps(configured)).parent_path();
        if (side_path_inside(resolved, folder.empty() ? fs::path(".") : folder)) return true;
    }
    return false;
}

SideStoreLock::SideStoreLock(const std::filesystem::path& lock_file, const std::filesystem::path& fallback_file) {
    _refused = side_file_refusal(lock_file);
    if (_refused.empty()) {
        take(lock_file);
        // The fallback is tried only after a refusal. When the lock is held elsewhere the
        // constructor must stop here: locking a second file would let two holders use one store.
        if (_refused.empty()) return;
    }
    log_side_file_refusal(side_file_label(SideFile::StoreLock), lock_file.string(), _refused);
    _problem = lock_file.string() + " is refused (" + _refused + ")";
    if (fallback_file.empty()) return;
    // From here on the fallback decides the outcome, so the first file's problem no longer stands.
    _problem.clear();
    if (const std::string why = side_file_refusal(fallback_file); !why.empty()) {
        log_side_file_refusal(side_file_label(SideFile::StoreLock), fallback_file.string(), why);
        _problem = fallback_file.string() + " is refused (" + why + ")";
        return;
    }
    const std::string refused = _refused;
    take(fallback_file);
    if (_refused != refused) {
        log_side_file_refusal(side_file_label(SideFile::StoreLock), fallback_file.string(), _refused);
        _problem = fallback_file.string() + " is refused (" + _refused + ")";
        _refused = refused;
    }
}

void SideStoreLock::take(const std::filesystem::path& lock_file) {
    // Set before anything can fail, so it names the last file tried, not necessarily one that is
    // locked.
    _file = lock_file;
    std::error_code ec;
    // An error here is not reported by itself; opening the file then fails and sets the problem
    // text.
    if (lock_file.has_parent_path()) fs::create_directories(lock_file.parent_path(), ec);
    // A file made here is 0644 (a umask only takes bits away); one another user made in the
    // meantime is theirs, and refused.
    const int fd = open_fixed_name(lock_file.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        _problem = lock_file.string() + ": " + std::strerror(errno);
        return;
    }
    struct stat st {};
    // Looks at the open descriptor and not at the path, so the file judged is the very one that
    // gets locked.
    if (::fstat(fd, &st) != 0 || writable_by_others(st.st_mode, st.st_uid)) {
        _refused = ::fstat(fd, &st) != 0 ? "cannot be looked at" : writable_by_others(st.st_mode, st.st_uid);
        ::close(fd);
        return;
    }
    // LOCK_NB makes this return at once instead of waiting. An flock belongs to the open file
    // description, so a second SideStoreLock on the same file in this process is turned away as
    // well.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        _fd = fd;
        return;
    }
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    // A lock held elsewhere is an ordinary outcome and leaves the problem text alone; only other
    // errors fill it.
    if (err == EWOULDBLOCK) _elsewhere = true;
    else _problem = lock_file.string() + ": " + std::strerror(err);
}

// The file stays on disk. Removing it would let another process lock a new file of that name while
// someone still holds the old one.
SideStoreLock::~SideStoreLock() {
    if (_fd >= 0) ::close(_fd);  // the lock goes with the descriptor
}

}  // namespace velquor
