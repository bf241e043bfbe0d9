// The File menu's PLC tool exports: the saved project file handed to an exporter, and its outcome.
// Each works from the project file as saved, read back from disk, so the exported logic is exactly
// what the file holds.
#include "hmi/main_window/studio_commands.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>

#include "core/json_codec.h"
#include "logic/exchange/studio5000_export.h"
#include "logic/exchange/tia_portal_export.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_files.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace fs = std::filesystem;

namespace {

using Exporter = std::function<studio5000::ExportResult(const Json& project, const std::string& folder,
                                                        const std::string& project_name)>;

// Save first, read the saved file back, ask for the folder (below the project's, named
// `folder_name`), run the exporter and report its outcome in the tool's words.
void run_plc_export(StudioCommands& commands, QWidget* parent, const QString& tool, const char* folder_name,
                    const Exporter& exporter) {
    // Comes first because everything after it uses the file: its content, its folder for the
    // dialog and its name for the export.
    const std::optional<fs::path> saved = commands.saved_project_file();
    if (!saved) return;
    const fs::path& project_file = *saved;
    Json project;
    try {
        // Read before the folder is asked for, so an unreadable file is reported before the user
        // has chosen anything.
        project = read_json_file(project_file);
    } catch (const std::exception& e) {
        QMessageBox::critical(parent, QStringLiteral("Error"),
                              QStringLiteral("Failed to read the saved project:\n") + to_qstring(e.what()));
        return;
    }
    // Starts at a folder beside the project file, such as Studio5000_Export; nothing here creates
    // it, and the user may pick another.
    const QString folder = QFileDialog::getExistingDirectory(
        parent, QStringLiteral("Export to ") + tool + QStringLiteral(" -- choose a folder"),
        to_qstring((project_file.parent_path() / folder_name).string()));
    // Cancelling the dialog gives an empty string, and the command ends without a message.
    if (folder.isEmpty()) return;

    studio5000::ExportResult result;
    try {
        // The stem drops only the last extension: Line1.json exports as "Line1", Line1.v2.json as
        // "Line1.v2".
        result = exporter(project, to_std(folder), project_file.stem().string());
    } catch (const std::exception& e) {
        // An exporter reports failure by throwing; caught here, so that it does not leave the Qt
        // slot that started the export.
        QMessageBox::critical(parent, QStringLiteral("Error"),
                              tool + QStringLiteral(" export failed:\n") + to_qstring(e.what()));
        return;
    }
    const QString exported = QStringLiteral("Exported to:\n") + to_qstring(result.path);
    if (result.warnings.empty()) {
        QMessageBox::information(parent, tool + QStringLiteral(" Export Complete"), exported);
        return;
    }
    // Warnings do not make the export a failure: the text still opens with the result's path, then
    // gives their number and the full list.
    QString text = exported + QStringLiteral("\n\n") + QString::number(result.warnings.size()) +
                   QStringLiteral(" warning(s) -- review before importing into ") + tool + QStringLiteral(":\n\n");
    for (std::size_t i = 0; i < result.warnings.size(); ++i) {
        // The break goes before each entry but the first, so 3 warnings get 2 breaks and the text
        // ends without an empty line.
        if (i) text += QLatin1Char('\n');
        text += QStringLiteral("\u2022 ") + to_qstring(result.warnings[i]);
    }
    QMessageBox::warning(parent, tool + QStringLiteral(" Export -- Completed with Warnings"), text);
}

}  // namespace

// A project without a path goes through on_save even when it has no unsaved changes, since the
// save is what can give it a file.
std::optional<fs::path> StudioCommands::saved_project_file() {
    if (_open.unsaved() || !_open.file_path() || _open.file_path()->empty()) _files.on_save();
    // Tested again because the save may have been abandoned; without a path there is no file to
    // export.
    if (!_open.file_path() || _open.file_path()->empty()) return std::nullopt;
    return fs::path(*_open.file_path());
}

void StudioCommands::wire_plc_exports() {
    // The entry may be absent from the shell, and connecting a null action would fail.
    if (_shell.controls.act_export_studio5000) {
        _shell.controls.act_export_studio5000->setEnabled(true);
        connect(_shell.controls.act_export_studio5000, &QAction::triggered, this, [this] { on_export_studio5000(); });
    }
}

void StudioCommands::on_export_studio5000() {
    run_plc_export(*this, &_shell.window, QStringLiteral("Studio 5000"), "Studio5000_Export",
                   [](const Json& project, const std::string& folder, const std::string& name) {
                       // This exporter takes the name inside its parameters; the other parameters
                       // keep their defaults.
                       studio5000::ExportParams params;
                       params.project_name = name;
                       return studio5000::export_project(project, folder, params);
                   });
}

void StudioCommands::on_export_tia_portal() {
    run_plc_export(*this, &_shell.window, QStringLiteral("TIA Portal"), "TIA_Portal_Export",
                   [](const Json& project, const std::string& folder, const std::string& name) {
                       // The result has to convert to studio5000::ExportResult, the one type
                       // run_plc_export reports from, so both tools share the same messages.
                       return tia_portal::export_project(project, folder, name);
                   });
}

}  // namespace velquor
