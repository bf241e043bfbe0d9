#include "backend/projects.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include <utf8proc.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/json_codec.h"
#include "core/json_too_large.h"
#include "core/outside_file.h"
#include "core/py_text.h"
#include "core/safe_file.h"
#include "label_engine/plc_watch.h"
#include "label_engine/spec_values.h"

namespace velquor::backend {

namespace fs = std::filesystem;

namespace {

std::vector<utf8proc_int32_t> decode(const std::string& s) {
    std::vector<utf8proc_int32_t> out;
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {  // a byte that is no UTF-8: dropped like any other disallowed character
            ++p;
            --left;
            continue;
        }
        out.push_back(cp);
        p += n;
        left -= n;
    }
    return out;
}

std::string encode(const std::vector<utf8proc_int32_t>& cps) {
    std::string out;
    for (const auto cp : cps) {
        utf8proc_uint8_t buf[4];
        const auto n = utf8proc_encode_char(cp, buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

bool is_space(utf8proc_int32_t c) { return is_py_whitespace(static_cast<char32_t>(c)); }
bool is_alnum(utf8proc_int32_t c) { return py_char_isalnum(static_cast<char32_t>(c)); }

void strip(std::vector<utf8proc_int32_t>& cps) {
    auto b = std::find_if_not(cps.begin(), cps.end(), is_space);
    cps.erase(cps.begin(), b);
    while (!cps.empty() && is_space(cps.back())) cps.pop_back();
}

bool is_ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool reserved_on_windows(const std::string& name) {
    std::string up;
    for (char c : name) up += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
    if (up.size() >= 4 && (up.compare(0, 3, "COM") == 0 || up.compare(0, 3, "LPT") == 0)) {
        const std::string rest = up.substr(3);
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
        // Windows reserves the superscript digits one to three as well.
        if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
    }
    return false;
}

// The reading form: UTF-8 JSON text; a byte-order mark makes it invalid. Whatever sits in the
// folder under a project's name (a named pipe, a link to a device) is read without blocking and
// only up to the cap; OutsideFileError otherwise.
Json read_project_file(const fs::path& p) { return json_loads(read_outside_file(p, MAX_PROJECT_FILE_BYTES)); }

// What a save leaves beside the file while it writes: the file's name, "." and 12 hexadecimal
// digits, ".tmp" (save_temp_name).
bool is_save_temp_file(const std::string& name) {
    constexpr std::size_t tail = 1 + 12 + 4;
    if (name.size() <= tail || name.compare(name.size() - 4, 4, ".tmp") != 0 || name[name.size() - tail] != '.')
        return false;
    const std::string stem = name.substr(0, name.size() - tail);
    const bool ours = (stem.size() > 5 && stem.compare(stem.size() - 5, 5, ".json") == 0) ||
                      (stem.size() > 8 && stem.compare(stem.size() - 8, 8, "_Run.bat") == 0);
    return ours && std::all_of(name.end() - 16, name.end() - 4, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The name a project was first saved under, when that differs from its file name; empty when the
// file records none or cannot be read.
constexpr const char* GIVEN_NAME_KEY = "given_name";

std::string given_name_of(const fs::path& p) {
    try {
        const Json old = read_project_file(p);
        const Json given = old.is_object() ? label::field_or(old, GIVEN_NAME_KEY, nullptr) : Json();
        return given.is_string() ? given.get<std::string>() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// The temporary name a save writes `path` under: the name, "." and 12 hexadecimal digits, ".tmp".
fs::path save_temp_name(const fs::path& path) {
    std::string suffix = label::new_job_id();
    suffix.erase(std::remove(suffix.begin(), suffix.end(), '-'), suffix.end());
    fs::path tmp = path;
    tmp += "." + suffix.substr(0, 12) + ".tmp";
    return tmp;
}

// A file of a save, made beside its name under a temporary one and renamed over it once whole,
// so a reader never sees half a file. The names are the store's own: a link planted under one is
// refused and never followed, and a device, a pipe or a read-only file in its place is refused
// and left as it is.
const fs::path& own_name(const fs::path& path) {
    refuse_link_under_own_name(path);
    return path;
}

struct SaveFile {
    explicit SaveFile(const fs::path& path) : replacement(own_name(path), save_temp_name(path)) {}
    FileReplacement replacement;
};

fs::path utf8_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// "a JSON array" and the like, for the message about a file that is no project.
std::string json_kind(const Json& v) {
    if (v.is_array()) return "a JSON array";
    if (v.is_string()) return "a JSON text";
    if (v.is_number()) return "a JSON number";
    if (v.is_boolean()) return "a JSON boolean";
    return "JSON null";
}

std::string path_text(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace

std::string sanitize_name(const std::string& name) {
    auto cps = decode(name);
    strip(cps);
    std::vector<utf8proc_int32_t> kept;
    for (const auto c : cps)
        if (is_alnum(c) || c == ' ' || c == '_' || c == '-') kept.push_back(c);
    strip(kept);
    if (kept.empty()) throw ProjectError(NAME_RULE_TEXT);
    std::string out = encode(kept);
    if (reserved_on_windows(out))
        throw ProjectError("Project name '" + out + "' is a device name that Windows reserves; choose another name");
    return out;
}

std::string utc_seconds_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return buf;
}

ProjectStore::ProjectStore(fs::path projects_dir, fs::path program_dir, fs::path executable)
    : _dir(fs::absolute(projects_dir)), _program_dir(std::move(program_dir)), _executable(std::move(executable)) {
    remove_stale_temp_files();
}

void ProjectStore::remove_stale_temp_files() const {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_save_temp_file(path_text(it->path().filename()))) continue;
        std::error_code item_ec;
        // A save in progress (of another copy of the program) is younger than that.
        const auto written = fs::last_write_time(it->path(), item_ec);
        if (item_ec || now - written < STALE_TEMP_AGE || !it->is_regular_file(item_ec)) continue;
        fs::remove(it->path(), item_ec);
    }
}

void ProjectStore::ensure_dir() const { fs::create_directories(_dir); }

void ProjectStore::ensure_dir_for_save() const {
    // The folder's name is the program's own: a save never goes through a link planted under it.
    std::error_code ec;
    if (fs::symlink_status(_dir, ec).type() == fs::file_type::symlink)
        throw FileWriteError(_dir, "it is a symbolic link, which the Projects folder never is; nothing was saved");
    ensure_dir();
}

fs::path ProjectStore::path_for(const std::string& name) const {
    return _dir / utf8_path(sanitize_name(name) + ".json");
}

fs::path ProjectStore::run_bat_path_for(const std::string& name) const {
    return _dir / utf8_path(sanitize_name(name) + "_Run.bat");
}

fs::path ProjectStore::windowless_runtime_path() const {
    const fs::path beside = fs::absolute(_program_dir / WINDOWLESS_RUNTIME_NAME);
    std::error_code ec;
    if (fs::is_regular_file(beside, ec)) return beside;
    return fs::absolute(_executable);
}

std::string ProjectStore::run_bat_text(const std::string& sanitized_name) const {
    fs::path runtime = windowless_runtime_path();
    runtime.make_preferred();
    return "@echo off\r\ncd /d \"%~dp0..\"\r\n\"" + path_text(runtime) + "\" " + LABEL_RUNNER_ENTRY + " \"" +
           sanitized_name + "\"\r\n";
}

Json ProjectStore::list_projects() const {
    ensure_dir();
    struct Entry {
        Json json;
        std::string key;
    };
    std::vector<Entry> entries;
    for (const auto& de : fs::directory_iterator(_dir)) {
        const std::string fname = path_text(de.path().filename());
        if (fname.size() < 5 || fname.compare(fname.size() - 5, 5, ".json") != 0) continue;
        Json data;
        try {
            data = read_project_file(de.path());
        } catch (const std::exception&) {
            continue;  // unreadable or not JSON: not a project
        }
        if (!data.is_object()) continue;
        const Json plc = label::field_or(data, "plc", nullptr);
        const Json created = label::field_or(data, "created", nullptr);
        const Json modified = label::field_or(data, "last_modified", nullptr);
        Json e = Json::object();
        e["name"] = fname.substr(0, fname.size() - 5);
        e["has_plc"] = label::truth(plc);
        e["created"] = created;
        e["last_modified"] = modified;
        // Stamps sort in time order as text; a missing, empty or non-text stamp sorts last.
        entries.push_back({std::move(e), modified.is_string() ? modified.get<std::string>() : std::string()});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key > b.key; });
    Json out = Json::array();
    for (auto& e : entries) out.push_back(std::move(e.json));
    return out;
}

Json ProjectStore::load_project(const std::string& name) const {
    const fs::path p = path_for(name);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) throw ProjectError("Project '" + name + "' not found");
    Json data;
    try {
        data = read_project_file(p);
    } catch (const JsonTooLargeError& e) {
        throw ProjectFileError("Project '" + name + "' is too large to open: " + e.reason());
    } catch (const JsonParseError& e) {
        throw ProjectFileError("Project '" + name + "' is damaged: its file is not valid JSON (" + e.what() + ")");
    } catch (const OutsideFileError& e) {
        throw ProjectFileError("Project '" + name + "' cannot be read: " + e.reason());
    }
    if (!data.is_object())
        throw ProjectFileError("Project '" + name + "' is damaged: its file holds " + json_kind(data) +
                               " instead of a project object");
    return data;
}

Json ProjectStore::save_project(const std::string& name, const Json& data) {
    std::lock_guard lock(_write_lock);
    ensure_dir_for_save();
    const std::string n = sanitize_name(name);
    // The temporary file of a save adds to the name, and the file system takes 255 bytes at most.
    if (n.size() > MAX_PROJECT_NAME_BYTES)
        throw ProjectError("Project name is too long (" + std::to_string(n.size()) + " characters); use at most " +
                           std::to_string(MAX_PROJECT_NAME_BYTES));
    const fs::path p = _dir / utf8_path(n + ".json");
    std::error_code ec;
    const bool exists = fs::is_regular_file(p, ec);
    // A name that folds onto an existing file is that project only when the project was first
    // saved under it; its own file name always is.
    const std::string given(py_strip(name));
    const std::string first_given = exists ? given_name_of(p) : std::string();
    if (exists && given != n && given != first_given)
        throw ProjectError("Project name '" + name + "' would be stored as '" + n +
                           "', which is the file of another project; choose another name");
    if (!is_ascii(n))
        throw ProjectError("Project name '" + n +
                           "' has characters outside ASCII, which its launcher file cannot hold; use ASCII letters "
                           "and digits");
    const std::string launcher = run_bat_text(n);
    if (!is_ascii(launcher))
        throw ProjectError("The program folder " + path_text(windowless_runtime_path()) +
                           " has characters outside ASCII, which a project's launcher file cannot hold");

    const std::string now = utc_seconds_stamp();
    Json created = nullptr;
    if (exists) {
        try {
            const Json old = read_project_file(p);
            if (old.is_object()) created = label::field_or(old, "created", nullptr);
        } catch (const std::exception&) {
            // an unreadable or broken file is replaced like a new project
        }
    }
    Json out = data.is_object() ? data : Json::object();
    out["created"] = label::truth(created) ? created : Json(now);
    out["last_modified"] = now;
    out.erase(GIVEN_NAME_KEY);
    if (!first_given.empty()) out[GIVEN_NAME_KEY] = first_given;
    else if (given != n) out[GIVEN_NAME_KEY] = given;
    // Both names are checked before either file is written: a save refused over one of them
    // writes nothing, and the answer says what was written.
    const fs::path bat = _dir / utf8_path(n + "_Run.bat");
    const fs::path* at = &p;
    std::optional<SaveFile> project_file, launcher_file;
    try {
        project_file.emplace(p);
        at = &bat;
        launcher_file.emplace(bat);
        at = &p;
        // The ASCII writing form escapes every line break inside strings, so each "\n" is structural.
        project_file->replacement.write(crlf_line_ends(json_dumps(out, DumpOptions::project_file())));
        at = &bat;
        launcher_file->replacement.write(launcher);
        at = &p;
        project_file->replacement.commit();
    } catch (const FileWriteError& e) {
        throw FileWriteError(*at, e.reason() + "; nothing was saved");
    }
    try {
        launcher_file->replacement.commit();
    } catch (const FileWriteError& e) {
        throw FileWriteError(bat, e.reason() + "; the project file " + path_text(p) + " was saved without it");
    }
    return out;
}

void ProjectStore::delete_project(const std::string& name) {
    std::lock_guard lock(_write_lock);
    const fs::path p = path_for(name);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) throw ProjectError("Project '" + name + "' not found");
    fs::remove(p);
    const fs::path bat = run_bat_path_for(name);
    if (fs::is_regular_file(bat, ec)) fs::remove(bat);
}

// Not ending in ".json": the draft is never listed or opened as a project of its own.
fs::path ProjectStore::draft_path() const { return _dir / ".unsaved_label.draft"; }

void ProjectStore::keep_draft(const Json& draft) {
    std::lock_guard lock(_write_lock);
    ensure_dir_for_save();
    const fs::path p = draft_path();
    SaveFile file(p);
    file.replacement.write(json_dumps(draft, DumpOptions::project_file()));
    file.replacement.commit();
}

Json ProjectStore::kept_draft() const {
    const fs::path p = draft_path();
    std::error_code ec;
    // Only a plain file: a link or anything else planted under the name is never followed.
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return nullptr;
    try {
        Json d = read_project_file(p);
        return d.is_object() ? d : Json(nullptr);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void ProjectStore::drop_draft() {
    std::lock_guard lock(_write_lock);
    const fs::path p = draft_path();
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(p, ec))) fs::remove(p, ec);
}

}  // namespace velquor::backend
