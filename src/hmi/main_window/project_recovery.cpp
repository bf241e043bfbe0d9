// Unsaved work kept when the studio is ended from outside, and the next start's offer to open it.
// A recovery file is a project document like any other, with two keys more that the loader does
// not know: "recovery_of", the project file the work belongs to (empty for an untitled project),
// and "recovery_of_stamp", what that file held when the studio last read or wrote it, so that a
// save of the recovered work over a file changed since still asks first.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include <QMessageBox>
#include <QPushButton>

#include "core/app_paths.h"
#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/records_equal.h"
#include "core/safe_file.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/main_window/project_files.h"
#include "hmi/qt_text.h"
#include "session/project/project_document.h"

namespace fs = std::filesystem;

namespace velquor {

namespace {

constexpr std::string_view RECOVERY_SUFFIX = "_recovery.hmi";
constexpr const char* RECOVERY_OF = "recovery_of";
constexpr const char* RECOVERY_OF_STAMP = "recovery_of_stamp";

Logger& recovery_log() { return get_logger("recovery"); }

// Work of untitled projects, and of projects whose folder cannot be written, is kept here.
fs::path untitled_recovery_dir() { return app_data_dir() / "Recovery"; }

// A recovery file this user wrote: a plain file under its own name (no link), owned by this user.
bool own_plain_file(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// The recovery document a file holds, or nothing when it is not one or not this user's.
std::optional<Json> recovery_document(const fs::path& file) {
    if (!own_plain_file(file)) return std::nullopt;
    try {
        Json doc = read_json_file(file);
        if (doc.is_object() && doc.contains(RECOVERY_OF) && doc[RECOVERY_OF].is_string()) return doc;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string normal_path(const std::string& path) { return fs::absolute(fs::path(path)).lexically_normal().string(); }

// The screen keys Screen Settings' OK writes whether or not anything was changed, filled in at
// the value a screen without them reads as (everyone may view it, no master, a white background):
// a record without them and one with them hold the same work.
Json with_screen_defaults(Json doc) {
    if (!doc.is_object() || !doc.contains("screens") || !doc["screens"].is_array()) return doc;
    for (Json& s : doc["screens"]) {
        if (!s.is_object()) continue;
        if (!s.contains("allowed_groups")) s["allowed_groups"] = Json::array();
        if (!s.contains("master_id")) s["master_id"] = nullptr;
        if (!s.contains("canvas")) s["canvas"] = Json::object();
        Json& canvas = s["canvas"];
        if (canvas.is_object() && !canvas.contains("background_color")) canvas["background_color"] = "#ffffff";
    }
    return doc;
}

// Whether the work in `doc` is exactly what the project file holds now (key order aside): a copy
// of it is no lost work, and offering it would ask the user to recover what nothing lost. Only a
// plain file is read: the end on a signal must not wait on a pipe planted under the project's name.
bool same_as_project_file(const Json& doc, const std::string& project) {
    if (project.empty()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(project, ec))) return false;
    try {
        Json work = doc;
        work.erase(RECOVERY_OF);
        work.erase(RECOVERY_OF_STAMP);
        return records_equal(with_screen_defaults(read_json_file(project)), with_screen_defaults(std::move(work)));
    } catch (const std::exception&) {
        return false;
    }
}

// The project file's permissions for the copy of its work (the file may hold a password); owner
// read and write always, and owner-only while there is no project file.
fs::perms recovery_mode(const std::string& project) {
    constexpr fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    std::error_code ec;
    const fs::file_status st = project.empty() ? fs::file_status() : fs::status(project, ec);
    if (ec || !fs::is_regular_file(st)) return rw;
    constexpr fs::perms read_write_bits = rw | fs::perms::group_read | fs::perms::group_write |
                                          fs::perms::others_read | fs::perms::others_write;
    return (st.permissions() & read_write_bits) | rw;
}

// Written as the program's other side files are: never through a link under its name, never
// into a special file or a folder, replaced whole; readable by its owner alone until it has the
// project file's mode. Throws FileWriteError or std::filesystem::filesystem_error. The studio is
// ending on a signal: the file is in place at once, and its way to the disk is not waited for
// (a busy disk would hold the end for seconds; a shutdown syncs the disks before power goes).
void write_recovery_file(const fs::path& file, const Json& doc, fs::perms mode) {
    refuse_link_under_own_name(file);
    FileReplacement replacement(file, std::nullopt, true);
    replacement.write(json_dumps(doc, DumpOptions::project_file()));
    replacement.commit(false);
    fs::permissions(file, mode, fs::perm_options::replace);
}

// A name in the per-user folder that nothing holds yet: the work of one ended studio, kept
// beside whatever other work waits there.
fs::path fresh_recovery_path(const std::string& project) {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string stem = project.empty() ? std::string("Untitled") : fs::path(project).stem().string();
    const std::string base = stem + "-" + stamp + "-" + std::to_string(::getpid());
    for (int n = 1;; ++n) {
        const fs::path candidate =
            untitled_recovery_dir() / (base + (n > 1 ? "-" + std::to_string(n) : std::string()) + std::string(RECOVERY_SUFFIX));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
}

std::string local_time_text(fs::file_time_type when) {
    const auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        when - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    const std::time_t t = std::chrono::system_clock::to_time_t(sys);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

fs::path ProjectFiles::recovery_path_for_open_project() const {
    if (_open.file_path() && !_open.file_path()->empty()) {
        const fs::path side(_data.side_file_path(RECOVERY_SUFFIX));
        // A project folder that cannot take the file sends the work to the per-user Recovery
        // folder, where the user is told to look, not to the data folder's side files.
        const fs::path folder = fs::path(*_open.file_path()).parent_path();
        if (side.parent_path() == (folder.empty() ? fs::path(".") : folder)) return side;
        return fresh_recovery_path(*_open.file_path());
    }
    // One file per ended studio: two untitled projects ended at once keep both.
    return fresh_recovery_path("");
}

std::optional<fs::path> ProjectFiles::write_recovery() {
    if (_modes.runtime_mode || !_open.unsaved()) return std::nullopt;
    _window.store_canvas_into_project();
    Json doc = project_to_document(_project);
    const std::string origin = _open.file_path().value_or("");
    doc[RECOVERY_OF] = origin.empty() ? std::string() : normal_path(origin);
    if (_disk_stamp && !origin.empty())
        doc[RECOVERY_OF_STAMP] = Json{{"size", _disk_stamp->size}, {"mtime_ns", _disk_stamp->mtime_ns},
                                      {"content_sha1", _disk_stamp->content_sha1}};
    if (same_as_project_file(doc, origin)) {
        recovery_log().info("Nothing of {} to keep: the unsaved project is what its file holds", origin);
        return std::nullopt;
    }
    const fs::perms mode = recovery_mode(origin);
    // The file of the work already kept for this studio is written again. Any other file under
    // the project's recovery name is work kept before (Keep for Later, another studio) or not
    // this studio's to replace: the new work then goes to a name of its own, and both are offered.
    fs::path file = recovery_file ? *recovery_file : recovery_path_for_open_project();
    std::error_code ec;
    const bool taken = !recovery_file && fs::exists(fs::symlink_status(file, ec));
    std::string why_elsewhere = taken ? "work kept before is there" : "";
    if (!taken) {
        try {
            fs::create_directories(file.parent_path());
            write_recovery_file(file, doc, mode);
        } catch (const std::exception& e) {
            why_elsewhere = e.what();
        }
    }
    if (!why_elsewhere.empty()) {
        // The per-user folder takes the work when the project's folder cannot.
        const fs::path beside = file;
        file = fresh_recovery_path(origin);
        fs::create_directories(file.parent_path());
        write_recovery_file(file, doc, mode);
        recovery_log().warning("The unsaved work could not go to {} ({}): kept in {}", beside.string(), why_elsewhere,
                               file.string());
    }
    recovery_log().warning("Unsaved work of {} kept in {}", origin.empty() ? std::string("an untitled project") : origin,
                           file.string());
    // The work kept before, when this one was recovered too, is in the new file now.
    if (recovery_file && *recovery_file != file) drop_recovery_file();
    recovery_file = file;
    return file;
}

std::vector<fs::path> ProjectFiles::recovery_files(const std::vector<std::string>& projects) const {
    std::vector<fs::path> found;
    // Another user's file, a link or anything but a plain file is never offered (recovery_document
    // reads only this user's plain files); `doc` is the file's content where it was read already.
    const auto add = [&found](const fs::path& p, std::optional<Json> doc = std::nullopt) {
        const fs::path normal = fs::absolute(p).lexically_normal();
        if (std::find(found.begin(), found.end(), normal) != found.end()) return;
        if (!doc) doc = recovery_document(normal);
        if (doc) found.push_back(normal);
    };
    std::vector<fs::path> folders;
    try {
        folders = {untitled_recovery_dir(), _data.side_files().fallback_dir};
    } catch (const fs::filesystem_error& e) {
        recovery_log().warning("No per-user folder to look for kept work in: {}", e.what());
    }
    for (const fs::path& folder : folders) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().ends_with(RECOVERY_SUFFIX)) add(it->path());
    }
    for (const std::string& project : projects) {
        if (project.empty()) continue;
        try {
            // The file beside a project is offered for that project only: one that names another
            // would have its content saved over a file it does not belong to.
            const fs::path beside(run_side_file_path(project, RECOVERY_SUFFIX, _data.side_files().fallback_dir));
            std::optional<Json> doc = recovery_document(beside);
            if (!doc) continue;
            if ((*doc)[RECOVERY_OF].get<std::string>() != normal_path(project)) {
                recovery_log().warning("{} is not offered: it holds work of {}, not of {}", beside.string(),
                                       (*doc)[RECOVERY_OF].get<std::string>(), project);
                continue;
            }
            add(beside, std::move(doc));
        } catch (const fs::filesystem_error&) {
        }
    }
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        std::error_code ea, eb;
        return fs::last_write_time(a, ea) > fs::last_write_time(b, eb);
    });
    return found;
}

void ProjectFiles::offer_recovery_of(const std::string& path) {
    if (_modes.runtime_mode || _open.file_path() != std::optional<std::string>(path)) return;
    offer_recovery({path}, path);
}

void ProjectFiles::offer_recovery_at_start(const std::optional<std::string>& asked_for) {
    std::vector<std::string> projects = load_recent_projects();
    if (!asked_for || asked_for->empty()) return offer_recovery(projects);
    // The project asked for is the one that opens: another's kept work never takes its place, and
    // waits for its own project to be opened.
    projects.insert(projects.begin(), *asked_for);
    offer_recovery(projects, *asked_for);
}

void ProjectFiles::offer_recovery(const std::vector<std::string>& projects, const std::optional<std::string>& only_of) {
    const std::optional<std::string> wanted = only_of ? std::optional<std::string>(normal_path(*only_of)) : std::nullopt;
    for (const fs::path& file : recovery_files(projects)) {
        const std::optional<Json> doc = recovery_document(file);
        if (!doc) continue;
        const std::string origin = (*doc)[RECOVERY_OF].get<std::string>();
        if (wanted && origin != *wanted) continue;
        std::error_code ec;
        // Work the project file holds already is no lost work: the copy goes unasked.
        if (same_as_project_file(*doc, origin)) {
            recovery_log().info("{} is not offered: {} holds the same", file.string(), origin);
            fs::remove(file, ec);
            continue;
        }
        const QString text =
            QStringLiteral("The studio was ended on ") + to_qstring(local_time_text(fs::last_write_time(file, ec))) +
            QStringLiteral(" with unsaved changes to ") +
            (origin.empty() ? QStringLiteral("a project that was never saved") : to_qstring(origin)) +
            QStringLiteral(".\nThey were kept in\n") + to_qstring(file.string()) +
            QStringLiteral("\n\nOpen: open the kept work; the project file itself changes only when you save.\n"
                           "Discard: delete the kept work.\nKeep for Later: ask again at the next start.");
        QMessageBox box(QMessageBox::Question, QStringLiteral("Recover Unsaved Work"), text, QMessageBox::NoButton,
                        &_shell.window);
        QAbstractButton* open = box.addButton(QStringLiteral("Open"), QMessageBox::AcceptRole);
        QAbstractButton* discard = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
        QAbstractButton* later = box.addButton(QStringLiteral("Keep for Later"), QMessageBox::RejectRole);
        box.setDefaultButton(qobject_cast<QPushButton*>(open));
        box.setEscapeButton(later);
        box.exec();
        if (box.clickedButton() == discard) {
            fs::remove(file, ec);
            continue;
        }
        if (box.clickedButton() != open) continue;
        try {
            open_recovery(file);
        } catch (const std::exception& e) {
            _shell.prompts.message(&_shell.window, QMessageBox::Critical, QStringLiteral("Error"),
                                   QStringLiteral("Failed to load: ") + to_qstring(e.what()));
            continue;
        }
        // One project is open at a time: the rest wait for the next start.
        return;
    }
}

void ProjectFiles::open_recovery(const fs::path& file) {
    std::optional<Json> doc = recovery_document(file);
    if (!doc) throw ProjectLoadError("The file " + file.string() + " holds no kept work.");
    const std::string origin = (*doc)[RECOVERY_OF].get<std::string>();
    std::optional<FileStamp> stamp;
    if (const auto it = doc->find(RECOVERY_OF_STAMP); it != doc->end() && it->is_object()) {
        FileStamp s;
        s.size = it->value("size", std::uintmax_t{0});
        s.mtime_ns = it->value("mtime_ns", std::int64_t{0});
        s.content_sha1 = it->value("content_sha1", std::string());
        stamp = s;
    }
    doc->erase(RECOVERY_OF);
    doc->erase(RECOVERY_OF_STAMP);
    const std::optional<std::string> path = origin.empty() ? std::nullopt : std::optional<std::string>(origin);
    load_document(std::move(*doc), path, std::move(stamp));
    _window.set_file_path(path);
    _window.set_title_for(path);
    // The kept work is not in the project file yet: the title says so, and closing saves it.
    _open.mark_unsaved();
    recovery_file = file;
    recovery_log().info("Kept work opened from {}", file.string());
}

void ProjectFiles::drop_recovery_file() {
    if (!recovery_file) return;
    std::error_code ec;
    // Only the file the studio wrote: whatever was planted under its name meanwhile stays.
    if (own_plain_file(*recovery_file)) fs::remove(*recovery_file, ec);
    recovery_file.reset();
}

}  // namespace velquor
