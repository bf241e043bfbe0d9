// The File menu's PLC tool exports: the saved project file handed to an exporter, and its outcome.
#include <filesystem>
#include <QAction>
#include <QFileDialog>
#include <QMessageBox>

#include "core/json_codec.h"
#include "hmi/logic/studio5000_export.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace fs = std::filesystem;

// Enables the Studio 5000 export action and runs the export when it is triggered. The handler
// saves the project if needed, reads the saved file back as JSON, asks for a folder and passes all
// three to the exporter. A failed read or export ends in an error box, and a cancelled choice ends
// quietly; otherwise the result is shown with its path and any warnings.
void MainWindow::_wire_plc_exports() {
    if (_act_export_studio5000) {
        _act_export_studio5000->setEnabled(true);
        connect(_act_export_studio5000, &QAction::triggered, this, &MainWindow::_on_export_studio5000);
    }
}

void MainWindow::_on_export_studio5000() {
    // A project that has never been saved has no path yet, so _on_save also runs for an unchanged
    // one. The path is tested again afterwards, because the save may end without giving one.
    if (_unsaved || !_current_file_path || _current_file_path->empty()) _on_save();
    if (!_current_file_path || _current_file_path->empty()) return;
    // The export works from the file as saved, not from the window's state.
    const fs::path project_file(*_current_file_path);
    Json project;
    try {
        project = read_json_file(project_file);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to read the saved project:\n") + to_qstring(e.what()));
        return;
    }
    // The exported project takes the file's name without folder or extension, so /jobs/Mixer.json
    // gives "Mixer", and the folder dialog is pointed at /jobs/Studio5000_Export.
    const std::string project_name = project_file.stem().string();
    const fs::path start = project_file.parent_path() / "Studio5000_Export";
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Export to Studio 5000 -- choose a folder"), to_qstring(start.string()));
    if (folder.isEmpty()) return;

    studio5000::ExportResult result;
    try {
        studio5000::ExportParams params;
        params.project_name = project_name;
        result = studio5000::export_project(project, to_std(folder), params);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Studio 5000 export failed:\n") + to_qstring(e.what()));
        return;
    }
    const QString exported = QStringLiteral("Exported to:\n") + to_qstring(result.path);
    if (result.warnings.empty()) {
        QMessageBox::information(this, QStringLiteral("Studio 5000 Export Complete"), exported);
        return;
    }
    QString text = exported + QStringLiteral("\n\n") + QString::number(result.warnings.size()) +
                   QStringLiteral(" warning(s) -- review before importing into Studio 5000:\n\n");
    for (std::size_t i = 0; i < result.warnings.size(); ++i) {
        // The line break goes before each item but the first, so the list does not end with an
        // empty line.
        if (i) text += QLatin1Char('\n');
        text += QStringLiteral("\u2022 ") + to_qstring(result.warnings[i]);
    }
    QMessageBox::warning(this, QStringLiteral("Studio 5000 Export -- Completed with Warnings"), text);
}

}  // namespace velquor
