/*
 * Works out recent-project entries as plain list and string operations, and builds the start
 * scripts and the bridge discovery file. Adding a path first normalises it, then drops entries of
 * equal identity, so both list functions share one notion of sameness. Each script text puts the
 * paths through the quoting helper of its own shell. Only the discovery functions read, write or
 * delete files.
 */
#include "session/project/recent_projects.h"

#include <algorithm>
#include <cstring>

#include "core/json_codec.h"
#include "core/name_characters.h"
#include "core/safe_file.h"

namespace fs = std::filesystem;

namespace velquor {

// Normalising is purely lexical: the file need not exist and symbolic links are not followed. When
// no absolute form can be had, the path as given is normalised instead.
std::string recent_entry_form(const std::string& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec) abs = fs::path(path);
    return abs.lexically_normal().string();
}

std::string recent_identity(const std::string& path) {
#ifdef _WIN32
    std::string key = path;
    std::replace(key.begin(), key.end(), '/', '\\');
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 may be as plain char.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
#else
    return path;
#endif
}

std::vector<std::string> recent_list_with(const std::vector<std::string>& list, const std::string& path) {
    const std::string entry = recent_entry_form(path);
    std::vector<std::string> out{entry};
    for (const std::string& p : recent_list_without(list, entry)) out.push_back(p);
    // Cutting after the insert drops the oldest entry: ten others plus a new path make eleven, and
    // the last one goes.
    if (out.size() > static_cast<std::size_t>(_RECENT_MAX)) out.resize(_RECENT_MAX);
    return out;
}

// Stored entries are compared as they stand, not made absolute, so `path` must already have the
// form they were stored in.
std::vector<std::string> recent_list_without(const std::vector<std::string>& list, const std::string& path) {
    const std::string key = recent_identity(path);
    std::vector<std::string> out;
    for (const std::string& p : list)
        if (recent_identity(p) != key) out.push_back(p);
    return out;
}

std::string recent_menu_text(int number, const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    // Escaped as every stored name is shown: a right-to-left override in a file name must not
    // draw it as another.
    const std::string name = visible_name(cut == std::string::npos ? path : path.substr(cut + 1));
    std::string shown;
    for (char c : name) {
        // Number 3 with "A&B.hmi" gives "&3  A&&B.hmi".
        if (c == '&') shown += '&';
        shown += c;
    }
    return (number <= 9 ? "&" : "") + std::to_string(number) + "  " + shown;
}

namespace {
std::string double_percent(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}
}  // namespace

std::string runtime_start_file_text(const std::string& studio, const std::string& project_path) {
    // `start` takes its first quoted argument as the window title, so the empty pair keeps the
    // studio path from being read as one.
    return "@echo off\r\nstart \"\" \"" + double_percent(studio) + "\" \"" + double_percent(project_path) +
           "\" --run\r\n";
}

fs::path runtime_start_file_default(const fs::path& project_path) {
    return project_path.parent_path() / (project_path.stem().string() + "_Run.bat");
}

namespace {
std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Closes the quote, adds an escaped one and reopens: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}
}  // namespace

std::string runtime_start_script_text(const std::string& studio, const std::string& project_path) {
    return "#!/bin/sh\nexec " + shell_quoted(studio) + " " + shell_quoted(project_path) + " --run\n";
}

fs::path runtime_start_script_default(const fs::path& project_path) {
    return project_path.parent_path() / (project_path.stem().string() + "_Run.sh");
}

void write_bridge_discovery_file(const fs::path& path, const Json& info) {
    const std::string text = json_dumps(info, DumpOptions{std::nullopt, false, std::nullopt, std::nullopt});
    // Owner-only from the first byte: a chmod after writing would leave a window in which
    // another user could read the token.
    try {
        write_own_file_safely(path, text, std::nullopt, true);
    } catch (const FileWriteError& e) {
        throw JsonFileError(e.what());
    }
}

bool remove_bridge_discovery_file(const fs::path& path, const std::string& url) {
    try {
        const Json info = read_json_file(path);
        // A missing "url" reads as null, which equals no string, so the file stays.
        if (!info.is_object() || info.value("url", Json()) != url) return false;
        std::error_code ec;
        return fs::remove(path, ec);
    } catch (...) {
        return false;
    }
}

}  // namespace velquor
