// The project folder of a build: the project file, its build base, the applied-brief record, the
// notes for people and the to-do list. Each file goes through a temporary sibling, so a failed
// write never leaves a half-written file under its own name.
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/json_codec.h"
#include "core/safe_file.h"
#include "builder/brief/builder.h"
#include "core/input_values.h"
#include "logic/model/project_todo.h"

namespace velquor::brief {

namespace fs = std::filesystem;

namespace {

std::string entry_text(const Json& v) { return v.is_string() ? v.get<std::string>() : input_values::text_form(v); }

}  // namespace

std::string platform_text(std::string text) {
#ifdef _WIN32
    return crlf_line_ends(text);
#else
    return text;
#endif
}

namespace {

void write_text(const fs::path& path, const std::string& text) { replace_file_text(path, platform_text(text)); }
// A side file the program reads back: never writable by group or others, whatever the umask.
void write_side_text(const fs::path& path, const std::string& text) { replace_own_file_text(path, platform_text(text)); }

}  // namespace

std::string notes_markdown(const Json& brief, const Json& report) {
    const Json& p = map_key(brief, "project");
    // An absent value reads as the empty text; a brief without a revision says so.
    const auto value = [](const Json& map, const char* key, const char* none) {
        const Json* v = find_key(map, key);
        return v && !v->is_null() ? entry_text(*v) : std::string(none);
    };
    std::string t = "# " + value(p, "project_name", "") + " \u2014 " + value(p, "machine_name", "") + "\n\n";
    t += "Created from brief revision " + value(brief, "revision", "(none)") +
         " by File \u203a New Project from Brief (rule-based import).\n\n";
    t += "## Created\n\n";
    for (const Json& line : list_key(report, "created")) t += "- " + entry_text(line) + "\n";
    const Json& users = list_key(report, "users");
    if (!users.empty()) {
        // Names and groups only: the temporary passwords are shown once, in the import preview.
        t += "\n## Users (temporary passwords: change them)\n\n";
        for (const Json& u : users) {
            const std::string user = u.is_array() && !u.empty() ? entry_text(u[0]) : entry_text(u);
            const std::string group = u.is_array() && u.size() > 1 ? entry_text(u[1]) : std::string();
            t += "- " + user + " (" + group + ")\n";
        }
    }
    t += "\n## Still to do\n\n";
    for (const Json& line : list_key(report, "todo")) t += "- [ ] " + entry_text(line) + "\n";
    return t;
}

std::string project_file_path(const std::string& out_dir, const std::string& name) {
    return (fs::path(out_dir) / (name + ".hmi")).string();
}

namespace {

struct FolderFiles {
    fs::path project, base, applied, notes, todo;
};

FolderFiles folder_files(const std::string& out_dir, const std::string& name) {
    const fs::path dir(out_dir);
    const fs::path project = project_file_path(out_dir, name);
    return FolderFiles{project, dir / (name + ".build_base.json"), dir / "brief_applied.json", dir / "PROJECT_NOTES.md",
                       fs::path(project_todo::todo_path(project.string()))};
}

bool taken(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::string project_folder_problem(const std::string& out_dir, const std::string& name) {
    const FolderFiles f = folder_files(out_dir, name);
    if (taken(f.project)) return f.project.string() + " already exists";
    for (const fs::path* shared : {&f.applied, &f.notes})
        if (taken(*shared))
            return "The folder " + (out_dir.empty() ? std::string(".") : out_dir) + " already holds another project's " +
                   shared->filename().string() + " -- choose a folder of its own for this project.";
    for (const fs::path* own : {&f.base, &f.todo})
        if (taken(*own)) return own->string() + " already exists";
    return {};
}

std::string write_project(const Json& project, const Json& report, const Json& applied, const Json& brief,
                          const std::string& out_dir, const std::string& name) {
    const fs::path dir(out_dir);
    const FolderFiles f = folder_files(out_dir, name);
    std::error_code ec;
    // Every target is checked before the first write.
    if (const std::string problem = project_folder_problem(out_dir, name); !problem.empty())
        throw FileExistsError(problem);

    const DumpOptions layout{1, true, std::nullopt, std::nullopt};
    const std::string project_text = json_dumps(project, layout);
    // Everything is made before the first file is written, so bad content writes nothing.
    const std::string applied_text = json_dumps(applied, layout);
    const std::string notes = notes_markdown(brief, report);
    const Json items = project_todo::from_import(list_key(report, "todo"));

    // The folders this call makes, deepest first, so that a failure can take them back.
    std::vector<fs::path> made_dirs;
    if (!out_dir.empty()) {
        for (fs::path p = fs::absolute(dir, ec); !ec && !p.empty() && !taken(p); p = p.parent_path()) {
            made_dirs.push_back(p);
            if (p == p.parent_path()) break;
        }
        fs::create_directories(dir, ec);
        if (ec) throw BriefError("Cannot create the folder " + out_dir + ": " + ec.message());
        if (!fs::is_directory(dir, ec))
            throw BriefError("Cannot create the folder " + out_dir + ": it is not a folder");
        // A folder others can write makes the project's side files refused, so the folders made
        // here are left writable by their owner alone, whatever the umask.
        for (const fs::path& made : made_dirs)
            fs::permissions(made, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
    }
    std::vector<fs::path> written;
    try {
        for (const auto& [path, text] : {std::pair<const fs::path*, const std::string*>{&f.project, &project_text},
                                         {&f.base, &project_text},
                                         {&f.applied, &applied_text},
                                         {&f.notes, &notes}}) {
            written.push_back(*path);
            if (path == &f.project) write_text(*path, *text);
            else write_side_text(*path, *text);
        }
        written.push_back(f.todo);
        if (const fs::path tmp(f.todo.string() + ".tmp"); !taken(tmp)) written.push_back(tmp);
        project_todo::save(f.project.string(), items);
    } catch (...) {
        // Only what this call made goes: every target was free when it began.
        for (const fs::path& p : written) {
            if (fs::symlink_status(p, ec).type() == fs::file_type::regular) fs::remove(p, ec);
        }
        for (const fs::path& d : made_dirs) fs::remove(d, ec);  // only while empty
        throw;
    }
    return f.project.string();
}

}  // namespace velquor::brief
