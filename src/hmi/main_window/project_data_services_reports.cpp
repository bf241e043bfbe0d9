// Reports exported to PDF when their trigger tag rises or on demand from the report list, and
// the report list itself.
#include "hmi/main_window/project_data_services.h"

#include <QAction>
#include <QFileInfo>
#include <QStatusBar>

#include "core/tag_value.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/tag_io.h"
#include "session/data/run_stores.h"
#include "session/project/project_document.h"
#include "hmi/qt_text.h"
#include "session/data/data_services.h"
#include "hmi/data_dialogs/report_generator.h"
#include "hmi/data_dialogs/report_manager_dialog.h"
#include "session/data/trigger_state.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

namespace {

// Long enough to be read after closing the report list that Export Now was pressed in.
constexpr int REPORT_STATUS_MS = 10000;

// Letters and numerals of any script, space, "_" and "-" stay; everything else becomes "_".
std::string safe_file_base(const std::string& name) {
    const QString in = to_qstring(name);
    QString out;
    for (const char32_t c : in.toUcs4()) {
        if (QChar::isLetterOrNumber(c) || c == U' ' || c == U'_' || c == U'-') out.append(QString::fromUcs4(&c, 1));
        else out.append(QLatin1Char('_'));
    }
    while (out.startsWith(QLatin1Char(' '))) out.remove(0, 1);
    while (out.endsWith(QLatin1Char(' '))) out.chop(1);
    return out.isEmpty() ? std::string("Report") : to_std(out);
}

}  // namespace

void ProjectDataServices::init_reports() {
    _tag_io.router->set_consumer(TagConsumer::Reports,
                                 [this](const std::string& name, const Json& value) { check_report_triggers(name, value); });
    _shell.controls.act_reports->setEnabled(true);
    connect(_shell.controls.act_reports, &QAction::triggered, this, [this] { on_manage_reports(); });
}

void ProjectDataServices::check_report_triggers(const std::string& tag_name, const Json& value) {
    if (tag_name.empty() || !_project.reports.is_array() || _project.reports.empty()) return;
    const bool on = trigger_state(value);
    // An export may run the event loop; it works on its own copy of the list.
    const Json reports = _project.reports;
    for (const Json& report : reports) {
        if (!report.is_object() || record_text(report, "trigger_tag") != tag_name) continue;
        const std::string id = record_id(report, "report_id");
        const bool was = report_trigger_prev.contains(id) && report_trigger_prev[id] == Json(true);
        report_trigger_prev[id] = on;
        if (on && !was) export_report(report);
    }
}

std::string ProjectDataServices::resolve_report_pdf_path(const Json& report) const {
    if (!_open.file_path() || _open.file_path()->empty()) return {};
    std::string base = record_text(report, "name");  // empty or absent: "Report" below
    const std::string& name_tag = record_text(report, "name_tag");
    if (!name_tag.empty()) {
        const auto it = _tag_io.tag_values().find(name_tag);
        if (it != _tag_io.tag_values().end() && !it->second.is_null()) base = value_to_text(it->second);
    }
    const QString folder = QFileInfo(to_qstring(*_open.file_path())).absolutePath();
    return to_std(folder + QLatin1Char('/') + to_qstring(safe_file_base(base)) + QStringLiteral(".pdf"));
}

void ProjectDataServices::export_report(const Json& report) {
    // A report designed in place exports what the designer shows, unsaved changes included.
    if (_screens.canvas_content().popup_design() && _screens.canvas_content().editing_popup_kind == "report") _screens.flush_dialog_edit();
    Json current = report;
    if (_screens.canvas_content().popup_design() && _screens.canvas_content().editing_popup_kind == "report" && _project.reports.is_array())
        for (const Json& r : _project.reports)
            if (r.is_object() && record_id(r, "report_id") == record_id(report, "report_id")) current = r;
    const std::string path = resolve_report_pdf_path(current);
    if (path.empty()) {
        _shell.show_status(QStringLiteral("Report export skipped: save the project first"), 4000);
        return;
    }
    try {
        velquor::export_report(current, _tag_io.tag_values(), path, &_stores.xy, &_stores.trend);
        // The whole path: the file lies beside the project, which the user may not have in mind.
        _shell.show_status(QStringLiteral("Report exported: ") + to_qstring(path), REPORT_STATUS_MS);
    } catch (const std::exception& e) {
        _shell.show_status(QStringLiteral("Report export failed: ") + to_qstring(e.what()), REPORT_STATUS_MS);
    }
}

void ProjectDataServices::on_manage_reports() {
    _screens.exit_dialog_edit();
    ReportManagerDialog dlg(_project.reports, [this] { return _hooks.all_browsable_tags(); },
                            [this](Json& report) { export_report(report); }, &_shell.window);
    // A signal while it is open finds its edits, made in place, reported.
    new InPlaceEdits(&dlg, [&dlg] { return dlg.changed; });
    dlg.exec();
    if (dlg.changed) _open.mark_unsaved();
    if (!dlg.design_report_id.is_null()) _screens.enter_dialog_edit(dlg.design_report_id, "report");
}

}  // namespace velquor
