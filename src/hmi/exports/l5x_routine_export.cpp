#include "hmi/exports/l5x_routine_export.h"

#include <QDir>

#include "core/py_text.h"
#include "hmi/qt_text.h"

namespace velquor {

void run_routine_l5x_export(const LogicPrompts& prompts, QWidget* parent, const RoutineL5xExporter& exporter,
                            const RoutineL5xRequest& request) {
    const QString title = QStringLiteral("Export to L5X");
    const QString folder = prompts.choose_folder(parent, request.folder_caption, QString());
    if (folder.isEmpty()) return;
    // Replacing an earlier export is the user's call, not a side effect of picking the folder.
    const QString target = QDir(folder).filePath(to_qstring(request.project_name) + QStringLiteral(".L5X"));
    if (!may_replace_file(prompts, parent, title, target)) return;
    RoutineL5xExport result;
    try {
        result = exporter(request.build_project(), to_std(folder), request.project_name);
    } catch (const std::exception& e) {
        prompts.message(parent, QMessageBox::Critical, title, QStringLiteral("Export failed:\n") + QString::fromUtf8(e.what()));
        return;
    }
    std::vector<std::string> warnings = result.warnings;
    if (!request.missing.empty())
        warnings.push_back(std::to_string(request.missing.size()) + " tag(s) referenced by this " + request.owner +
                           " weren't found in the project's tag list (skipped): " + py_join(", ", request.missing));
    if (warnings.empty()) {
        prompts.message(parent, QMessageBox::Information, QStringLiteral("Export to L5X Complete"),
                        QStringLiteral("Exported to:\n") + to_qstring(result.path));
        return;
    }
    QString text = QStringLiteral("Exported to:\n") + to_qstring(result.path) + QStringLiteral("\n\n") +
                   QString::number(warnings.size()) +
                   QStringLiteral(" warning(s) -- review before importing into Studio 5000:\n");
    for (const std::string& w : warnings) text += QStringLiteral("\n\u2022 ") + to_qstring(w);
    prompts.message(parent, QMessageBox::Warning, QStringLiteral("Export to L5X -- Completed with Warnings"), text);
}

}  // namespace velquor
