// Writing a builder run's result into the project: the backup first, then the project file in one
// replace (from then on the result counts as saved), then the to-do file and the build log.
#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/datetime_value.h"
#include "core/json_codec.h"
#include "builder/ai/ai_usage.h"
#include "hmi/ai_builder/dialog.h"
#include "builder/ai/workspace.h"
#include "logic/model/project_todo.h"

namespace velquor::ai_builder {

namespace fs = std::filesystem;

namespace {

// Must equal the start of the change line up to and including the trailing space, because whatever
// follows it is taken as the routine's name.
const std::string REPLACED_PREFIX = "replaced pre-existing routine ";

// Writes `text` in text mode through a temporary file renamed over `path` once whole.
void write_text_whole(const std::string& path, const std::string& text) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw std::runtime_error("Cannot write " + path + ": " + file.errorString().toStdString());
    // The length is passed along, so a zero byte inside the text does not cut it short.
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    // A short write skips commit(), and a QSaveFile destroyed without a commit discards its
    // temporary file, so the file already at `path` stays whole.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("Cannot write " + path + ": " + file.errorString().toStdString());
}

}  // namespace

// Texts come back without quotes, booleans in Python's spelling and other values as JSON: "B"
// gives B, true gives True, 3 gives 3. A missing or null revision, or a brief that is no object,
// gives "None"; a caller that would rather say nothing asks brief_has_revision first.
std::string brief_revision_text(const Json& brief) {
    const auto it = brief.is_object() ? brief.find("revision") : brief.end();
    if (!brief.is_object() || it == brief.end() || it->is_null()) return "None";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
    return json_dumps(*it);
}

// Has to agree with the "None" case of brief_revision_text, or the head line and the task text
// would name a revision that the brief does not have.
bool brief_has_revision(const Json& brief) {
    const auto it = brief.is_object() ? brief.find("revision") : brief.end();
    return brief.is_object() && it != brief.end() && !it->is_null();
}

std::string save_stamp(std::chrono::system_clock::time_point when) {
    return datetime_value::local_stamp(std::chrono::system_clock::to_time_t(when), "%Y%m%d_%H%M%S");
}

// Keeps the order of first appearance and names a routine once however often it was replaced:
// lines for Main, Pump and Main again give Main, Pump.
std::vector<std::string> replaced_routines(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (const auto& line : changes)
        if (line.starts_with(REPLACED_PREFIX)) {
            const std::string name = line.substr(REPLACED_PREFIX.size());
            if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        }
    return out;
}

std::string build_log_text(const std::string& stamp, const Json& brief, const RunRecord& run, const Workspace& ws,
                           const std::vector<std::string>& log_lines) {
    std::string out = "# AI Project Builder run " + stamp;
    out += "\n\nBrief revision " + brief_revision_text(brief) + ", estimated " +
           ai_usage::fmt_credits(run.ran ? run.cost_usd : 0.0);
    // Routines the user wrote and the run overwrote are the first thing a reader must see.
    const std::vector<std::string> replaced = replaced_routines(ws.changes);
    if (!replaced.empty()) {
        out += "\n\n**Replaced pre-existing routines:** ";
        for (std::size_t i = 0; i < replaced.size(); ++i) out += (i ? ", " : "") + replaced[i];
    }
    out += "\n\n## Summary\n\n";
    // A run without a summary and no run at all both read "(none)" here; the Cost section tells
    // them apart, since it says "(not run)" only for the latter.
    out += run.ran && !run.summary.empty() ? run.summary : "(none)";
    out += "\n\n## Cost\n\n```\n";
    out += run.ran ? run.cost_breakdown : "(not run)";
    out += "\n```\n\n## Changes\n\n";
    for (const auto& change : ws.changes) out += "- " + change + "\n";
    out += "\n## To do\n\n";
    for (const Json& item : ws.todo.items()) {
        // Gives an empty text for an item that is no object, a missing key or a value that is no
        // text, so an odd item still gets its line in the log instead of raising.
        const auto text = [&](const char* key) {
            const Json* v = item.is_object() ? find(item, key) : nullptr;
            return v && v->is_string() ? v->get<std::string>() : std::string();
        };
        // Only a boolean true ticks the box; a 1 or a "yes" leaves it open. Text "Check pump",
        // done true and note "tested" become "- [x] Check pump -- tested".
        const Json* done = item.is_object() ? find(item, "done") : nullptr;
        out += std::string("- [") + (done && done->is_boolean() && done->get<bool>() ? "x" : " ") + "] " + text("text");
        const std::string note = text("note");
        if (!note.empty()) out += " -- " + note;
        out += "\n";
    }
    out += "\n## Log\n\n```\n";
    for (std::size_t i = 0; i < log_lines.size(); ++i) out += (i ? "\n" : "") + log_lines[i];
    out += "\n```\n";
    return out;
}

SaveOutcome save_builder_result(const std::string& project_path, const Json& brief, const Workspace& ws,
                                const Json& todo_before, const RunRecord& run,
                                const std::vector<std::string>& log_lines, const std::string& stamp) {
    SaveOutcome outcome;
    // A second save within the same second must not replace the first backup, which holds the
    // project as it was before any AI result.
    std::string backup = project_path + ".bak_ai_" + stamp;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone also counts as a taken
    // name. If the plain name and "_2" both exist, the loop stops at "_3".
    for (int n = 2; fs::exists(fs::symlink_status(backup, ec)); ++n)
        backup = project_path + ".bak_ai_" + stamp + "_" + std::to_string(n);
    // Without options copy_file raises when the target exists, so a backup that appears after the
    // check above is not overwritten.
    fs::copy_file(project_path, backup, fs::copy_options::none);
    // The original's time must be read now: once the project file is replaced below, its old
    // modification time is gone.
    fs::last_write_time(backup, fs::last_write_time(project_path));
    outcome.backup = backup;

    // The commit point: once the project file is replaced the result is saved.
    write_text_whole(project_path, ws.result_json());

    // The caller takes a raised error to mean that nothing was saved, so failures from here on are
    // collected as warnings. The two files have separate try blocks, so a failed to-do list does
    // not keep the build log from being written.
    try {
        project_todo::save(project_path, project_todo::merge_ai_result(todo_before, ws.todo.items()));
    } catch (const std::exception& e) {
        outcome.warnings.push_back(std::string("The to-do list was not saved: ") + e.what());
    }
    outcome.log_name = "AI_BUILD_LOG_" + stamp + ".md";
    // A bare file name has an empty parent, and joining onto an empty path yields just the log's
    // name, so the log still lands beside the project.
    const std::string folder = fs::path(project_path).parent_path().string();
    const std::string log_path = (fs::path(folder) / outcome.log_name).string();
    try {
        write_text_whole(log_path, build_log_text(stamp, brief, run, ws, log_lines));
    } catch (const std::exception& e) {
        outcome.warnings.push_back(std::string("The build log was not written: ") + e.what());
    }
    return outcome;
}

}  // namespace velquor::ai_builder
