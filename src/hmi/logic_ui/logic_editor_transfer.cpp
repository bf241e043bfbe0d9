// The Logic Editor's Export… and Import… of single routines as bundle files.
#include <QMessageBox>

#include "core/json_codec.h"
#include "hmi/app/file_to_write.h"
#include "core/version.h"
#include "logic/exchange/routine_bundle.h"
#include "logic/st/routine_calls.h"
#include "logic/st/st_parse_error.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {


// Accepts ASCII letters, digits and underscore, with a digit allowed anywhere but at the start:
// "_1a" and "Pump2" pass, "1a", "Pump 2" and a name with an accented letter do not. The ranges are
// spelled out because QChar::isLetter() would also let letters of other scripts through.
bool is_identifier(const QString& s) {
    if (s.isEmpty()) return false;
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        const bool letter = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            c == QLatin1Char('_');
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

const QString EXPORT_TITLE = QStringLiteral("Export Routine");
const QString IMPORT_TITLE = QStringLiteral("Import Routine");

}  // namespace

// Runs in the order selection, open-editor check, file question, write, and each early return
// leaves the project as it was. Nothing here sets `changed`, since an export only reads the lists.
void LogicEditorDialog::_export_routine() {
    const auto row = _selected_row();
    if (!row) {
        prompts.message(this, QMessageBox::Information, EXPORT_TITLE, QStringLiteral("Select exactly one routine to export."));
        return;
    }
    // A copy, so the name and the record stay the ones read here while the prompts below are on
    // screen.
    const Json routine = _routines[static_cast<std::size_t>(*row)];
    const std::string name = json_text(routine, "name");
    const Json key = routine.contains("routine_id") ? routine["routine_id"] : Json();
    // An open editor may hold text that is not yet in the record, so its routine is not exported.
    // The QPointer turns null once the dialog is destroyed, so a leftover entry with the same key
    // does not block the export.
    for (const auto& [k, editor] : _open_routine_editors) {
        if (k == key && editor) {
            prompts.message(this, QMessageBox::Information, EXPORT_TITLE,
                            QStringLiteral("\"") + shown_name(name) +
                                QStringLiteral("\" is open in a Routine Editor -- Save && Close it first so the export "
                                               "includes your latest changes."));
            return;
        }
    }
    const QString ext = QString::fromLatin1(FILE_EXTENSION);
    // A routine named "Pump" is offered as "Pump" plus the extension, and one without a name as
    // "Routine" plus the extension.
    const QString path = ask_file_to_write(
        prompts, this, EXPORT_TITLE, to_qstring(name.empty() ? "Routine" : name) + ext, ext, [&](const QString& start, QFileDialog::Options options) {
            return prompts.save_file(this, EXPORT_TITLE, start,
                                     QStringLiteral("Logic Routine Export (*") + ext + QStringLiteral(")"), options);
        });
    // An empty path means no file was chosen, so nothing is written and no message appears.
    if (path.isEmpty()) return;
    Json bundle;
    try {
        // The call takes the target path along with the data, so write errors surface here too.
        // The bundle it returns serves just the summary at the end.
        bundle = export_routine(routine, _project_tags(), std::filesystem::path(to_std(path)), _udt_defs,
                                _function_blocks, _devices(), DEVTOOL_VERSION);
    } catch (const logic::ParseError& e) {
        // This handler stands before the general one so that the message can give the line and
        // send the user to the editor instead of reporting a file error.
        prompts.message(this, QMessageBox::Critical, EXPORT_TITLE,
                        QStringLiteral("The routine has a syntax error (line %1): ").arg(e.line()) +
                            to_qstring(e.message()) +
                            QStringLiteral("\n\nFix it (Edit\u2026 \u2192 Validate) before exporting."));
        return;
    } catch (const std::exception& e) {
        prompts.message(this, QMessageBox::Critical, EXPORT_TITLE,
                        QStringLiteral("Could not write file:\n") + to_qstring(e.what()));
        return;
    }
    prompts.message(this, QMessageBox::Information, EXPORT_TITLE, to_qstring(export_summary(name, bundle)));
}

// Works in two halves. Up to the confirmation it loads, plans and asks, and every return there
// leaves the project's lists alone; from apply_import on it changes them and no longer stops. A
// new check or question belongs in the first half.
void LogicEditorDialog::_import_routine() {
    const QString ext = QString::fromLatin1(FILE_EXTENSION);
    const QString path = prompts.open_file(this, IMPORT_TITLE,
                                           QStringLiteral("Logic Routine Export (*") + ext +
                                               QStringLiteral(");;All Files (*)"));
    if (path.isEmpty()) return;
    Json bundle;
    try {
        bundle = load_bundle(std::filesystem::path(to_std(path)));
    } catch (const BundleError& e) {
        prompts.message(this, QMessageBox::Critical, IMPORT_TITLE, to_qstring(e.what()));
        return;
    }
    const RoutineImportPlan plan =
        plan_import(bundle, _project_tags(), _udt_defs, _function_blocks, _devices(), _routines);
    const std::string file_name = json_text(bundle["routine"], "name");
    std::string name = file_name;
    if (plan.name_taken) {
        // Asked just when the plan found the file's name in use; otherwise that name is taken as
        // it stands. The field starts with a free name, so accepting it unchanged is enough.
        const auto answer = prompts.get_text(
            this, IMPORT_TITLE,
            QStringLiteral("A routine named \"") + shown_name(file_name) +
                QStringLiteral("\" already exists. Enter a name for the imported routine:"),
            shown_name(unique_routine_name(file_name, _routines)));
        if (!answer) return;
        // Blanks around the typed name are dropped before both checks, so " Pump2 " is judged and
        // stored as "Pump2".
        const QString chosen = answer->trimmed();
        if (!is_identifier(chosen)) {
            prompts.message(this, QMessageBox::Critical, IMPORT_TITLE,
                            QStringLiteral("\"") + shown_name(to_std(chosen)) +
                                QStringLiteral("\" is not a valid routine name (letters, digits and _ only, not "
                                               "starting with a digit)."));
            return;
        }
        // The user may have typed another name that is in use, or put the first one back, so the
        // list is searched again.
        for (const Json& r : _routines) {
            if (json_text(r, "name") == to_std(chosen)) {
                prompts.message(this, QMessageBox::Critical, IMPORT_TITLE,
                                QStringLiteral("A routine named \"") + shown_name(to_std(chosen)) + QStringLiteral("\" already exists."));
                return;
            }
        }
        name = to_std(chosen);
    }
    // Built after the name is settled, so the confirmation shows the name the routine will get and
    // not the one in the file.
    const auto [summary, warnings] = import_plan_text(name, plan);
    QStringList warning_texts;
    for (const std::string& w : warnings) warning_texts << to_qstring(w);
    const bool has_warnings = !warnings.empty();
    if (!prompts.ask_yes_no(this, has_warnings ? QMessageBox::Warning : QMessageBox::Question, IMPORT_TITLE,
                            to_qstring(summary) + QStringLiteral("\n\nImport now?"),
                            has_warnings ? QStringLiteral("%1 warning(s) -- click Show Details\u2026.").arg(warnings.size())
                                         : QString(),
                            has_warnings ? warning_texts.join(QStringLiteral("\n\n")) : QString()))
        return;
    // From here the project changes: the routine goes in under the confirmed name, and tags are
    // made through the add_tags hook. `created` holds the tags that were really made, which can be
    // fewer than planned.
    const auto [routine, created] =
        apply_import(bundle, plan, _routines, _udt_defs, _function_blocks, _ctx.hooks.add_tags, name);
    const std::string new_name = json_text(routine, "name");
    // Comes after apply_import because the CALL uses the name of the routine as it was stored. The
    // result tells whether a line was added, and the closing message mentions it only then.
    const bool call_added = add_call_to_main(_routines, new_name);
    changed = true;
    _refresh();
    QString text = QStringLiteral("Imported routine \"") + to_qstring(new_name) +
                   QStringLiteral("\" -- %1 new tag(s) created.").arg(created.size());
    // With 5 tags planned and 3 created this reports 2. The comparison also keeps the unsigned
    // subtraction from wrapping around.
    if (plan.new_tags.size() > created.size())
        text += QStringLiteral("\n\n%1 tag(s) could not be created.").arg(plan.new_tags.size() - created.size());
    if (call_added)
        text += QStringLiteral("\n\nA \"CALL ") + to_qstring(new_name) + QStringLiteral(";\" line was added to the Main routine.");
    if (has_warnings) text += QStringLiteral("\n\nWarnings:\n\n") + warning_texts.join(QStringLiteral("\n\n"));
    prompts.message(this, QMessageBox::Information, IMPORT_TITLE, text);
}

}  // namespace velquor
