// MainWindow: the PLC exports of the File menu. Each works from the project file as saved, read
// back from disk, so the exported logic is exactly what the file holds.
#include <exception>
#include <filesystem>
#include <string>

#include <QFileDialog>
#include <QMessageBox>

#include "core/json_codec.h"
#include "hmi/logic/tia_portal_export.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"

namespace velquor {
namespace fs = std::filesystem;

namespace {

// "Exported to:" with the path, and with warnings their count and one bullet line each.
QString export_report(const studio5000::ExportResult& result, const char* count_text) {
    QString text = QStringLiteral("Exported to:\n") + to_qstring(result.path);
    if (result.warnings.empty()) return text;
    text += QStringLiteral("\n\n") + QString::number(result.warnings.size()) + QString::fromUtf8(count_text);
    for (std::size_t i = 0; i < result.warnings.size(); ++i)
        text += (i ? QStringLiteral("\n") : QString()) + QStringLiteral("\u2022 ") + to_qstring(result.warnings[i]);
    return text;
}

}  // namespace

void MainWindow::_on_export_tia_portal() {
    if (_unsaved || !_current_file_path || _current_file_path->empty()) _on_save();
    if (!_current_file_path || _current_file_path->empty()) return;
    const fs::path file(*_current_file_path);
    Json project;
    try {
        project = read_json_file(file);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to read the saved project:\n") + to_qstring(e.what()));
        return;
    }
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Export to TIA Portal -- choose a folder"),
        to_qstring((file.parent_path() / "TIA_Portal_Export").string()));
    if (folder.isEmpty()) return;
    studio5000::ExportResult result;
    try {
        result = tia_portal::export_project(project, to_std(folder), file.stem().string());
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("TIA Portal export failed:\n") + to_qstring(e.what()));
        return;
    }
    if (!result.warnings.empty()) {
        QMessageBox::warning(this, QStringLiteral("TIA Portal Export -- Completed with Warnings"),
                             export_report(result, " warning(s) -- review before importing into TIA Portal:\n\n"));
    } else {
        QMessageBox::information(this, QStringLiteral("TIA Portal Export Complete"), export_report(result, ""));
    }
}

}  // namespace velquor
