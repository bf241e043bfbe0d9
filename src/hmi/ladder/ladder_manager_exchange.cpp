// The routine list's exchange with other projects and with Studio 5000: Export… and Import… of
// one routine as a ".hmiladder" bundle with its tags, and Import from L5X… of one RLL routine.
// Imports add a new routine under a free name and the next free id, and add only the tags the
// project lacks; they never replace a routine or a tag.
#include <QInputDialog>

#include <filesystem>
#include <set>

#include "core/py_text.h"
#include "hmi/app/file_to_write.h"
#include "hmi/ladder/ladder_manager_dialog.h"
#include "logic/exchange/l5x_import.h"
#include "logic/exchange/ladder_bundle.h"
#include "logic/st/routine_calls.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

const QString LADDER_BUNDLE_FILTER = QStringLiteral("HMI Ladder Bundle (*.hmiladder)");
const QString BUNDLE_EXT = QStringLiteral(".hmiladder");
const QString L5X_TITLE = QStringLiteral("Import from L5X");
// The summary lists this many warnings and counts the rest.
constexpr std::size_t SHOWN_WARNINGS = 20;

QString bundle_quoted(const std::string& text) { return QStringLiteral("\"") + shown_name(text) + QStringLiteral("\""); }

}  // namespace

std::optional<LadderManagerDialog::Placed> LadderManagerDialog::_place_imported(Json record, const Json& tags,
                                                                                const QString& title) {
    std::string proposed = json_text(record, "name");
    if (proposed.empty()) proposed = "Ladder";
    std::set<std::string> taken;
    if (_ladder_routines.is_array())
        for (const Json& r : _ladder_routines) taken.insert(json_text(r, "name"));
    std::optional<std::string> name = prompt_import_name(prompts, this, title, "routine", taken, proposed);
    if (!name) return std::nullopt;
    if (!_ladder_routines.is_array()) _ladder_routines = Json::array();
    record["name"] = *name;
    record["ladder_id"] = smallest_free_id(_ladder_routines, "ladder_id");
    Placed placed{*name, {}};
    // The tags first: the routine arrives with every tag it can already find.
    if (tags.is_array() && !tags.empty() && _hooks.add_tags) placed.created = _hooks.add_tags(tags);
    _ladder_routines.push_back(std::move(record));
    changed = true;
    _refresh();
    return placed;
}

void LadderManagerDialog::_export() {
    const QString title = QStringLiteral("Export Ladder Routine");
    const std::optional<int> row = _selected_row();
    if (!row) {
        prompts.message(this, QMessageBox::Information, title, QStringLiteral("Select exactly one routine to export."));
        return;
    }
    const Json& rec = _ladder_routines[static_cast<std::size_t>(*row)];
    const std::string name = json_text(rec, "name");
    const QString path = ask_file_to_write(prompts, this, title, to_qstring(name.empty() ? "Ladder" : name) + BUNDLE_EXT,
                                           BUNDLE_EXT, [&](const QString& start, QFileDialog::Options options) {
                                               return prompts.save_file(this, title, start, LADDER_BUNDLE_FILTER, options);
                                           });
    if (path.isEmpty()) return;
    const Json tags = _hooks.tag_source ? _hooks.tag_source() : Json::array();
    TaggedItemExport written;
    try {
        written = ladder_bundle::export_routine(rec, tags, std::filesystem::path(to_std(path)));
    } catch (const std::exception& e) {
        prompts.message(this, QMessageBox::Critical, title,
                        QStringLiteral("Could not write file:\n") + QString::fromUtf8(e.what()));
        return;
    }
    prompts.message(this, QMessageBox::Information, title,
                    to_qstring(tagged_export_summary("routine", name, written.included_names.size(),
                                                     written.missing_names)));
}

void LadderManagerDialog::_import() {
    const QString title = QStringLiteral("Import Ladder Routine");
    const QString path = prompts.open_file(this, title, LADDER_BUNDLE_FILTER);
    if (path.isEmpty()) return;
    TaggedItemImport bundle;
    try {
        bundle = ladder_bundle::import_routine(std::filesystem::path(to_std(path)));
    } catch (const BundleError& e) {
        prompts.message(this, QMessageBox::Critical, title, QString::fromUtf8(e.what()));
        return;
    }
    const std::optional<Placed> placed = _place_imported(std::move(bundle.item), bundle.tags, title);
    if (!placed) return;
    const std::set<std::string> made(placed->created.begin(), placed->created.end());
    std::vector<std::string> kept;
    // An entry without a name (a file edited by hand) was never a tag; it is not listed.
    if (bundle.tags.is_array())
        for (const Json& t : bundle.tags) {
            const std::string n = json_text(t, "name");
            if (!n.empty() && !made.count(n)) kept.push_back(n);
        }
    QString text = QStringLiteral("Imported routine ") + bundle_quoted(placed->name) + QStringLiteral(" -- ") +
                   QString::number(placed->created.size()) + QStringLiteral(" new tag(s) created.");
    if (!kept.empty())
        text += QStringLiteral("\n\nNote -- these tag(s) already existed in this project and were left unchanged:\n") +
                to_qstring(py_join(", ", visible_names(kept)));
    prompts.message(this, QMessageBox::Information, title, text);
}

void LadderManagerDialog::_import_l5x() {
    const QString path = prompts.open_file(this, QStringLiteral("Import Ladder Routine from L5X"),
                                           QStringLiteral("Studio 5000 Export (*.L5X *.l5x);;All Files (*)"));
    if (path.isEmpty()) return;
    const std::filesystem::path file(to_std(path));
    l5ximport::RllImport imported;
    try {
        const std::vector<std::string> entries = l5ximport::list_rll_routines(file);
        if (entries.empty()) {
            prompts.message(this, QMessageBox::Critical, L5X_TITLE,
                            QStringLiteral("\"") + path + QStringLiteral("\" has no RLL (ladder) routine to import."));
            return;
        }
        std::string entry = entries.front();
        if (entries.size() > 1) {
            QStringList items;
            for (const std::string& e : entries) items << to_qstring(e);
            QInputDialog choice(this);
            choice.setWindowTitle(L5X_TITLE);
            choice.setLabelText(QStringLiteral("This file has more than one ladder routine -- pick one to import:"));
            choice.setComboBoxItems(items);
            choice.setComboBoxEditable(false);
            choice.setTextValue(items.front());
            if (prompts.run_modal(&choice) != QDialog::Accepted) return;
            entry = to_std(choice.textValue());
        }
        imported = l5ximport::import_rll_routine(file, entry);
    } catch (const l5ximport::L5XImportError& e) {
        prompts.message(this, QMessageBox::Critical, L5X_TITLE, QString::fromUtf8(e.what()));
        return;
    }
    const Json& rungs = json_member(imported.routine, "rungs");
    const std::size_t rung_count = rungs.is_array() ? rungs.size() : 0;
    // Every tag the file declares goes in, used by this routine or not.
    const std::optional<Placed> placed = _place_imported(std::move(imported.routine), imported.tags, L5X_TITLE);
    if (!placed) return;
    QString text = QStringLiteral("Imported routine ") + bundle_quoted(placed->name) + QStringLiteral(" (") +
                   QString::number(rung_count) + QStringLiteral(" rung(s)) -- ") +
                   QString::number(placed->created.size()) + QStringLiteral(" new tag(s) created.");
    const std::vector<std::string>& warnings = imported.warnings;
    if (!warnings.empty()) {
        text += QStringLiteral("\n\nWarnings -- review these rungs by hand in Ladder Designer:");
        for (std::size_t i = 0; i < warnings.size() && i < SHOWN_WARNINGS; ++i)
            text += QStringLiteral("\n\u2022 ") + to_qstring(warnings[i]);
        if (warnings.size() > SHOWN_WARNINGS)
            text += QStringLiteral("\n\u2026 and ") + QString::number(warnings.size() - SHOWN_WARNINGS) +
                    QStringLiteral(" more.");
    }
    prompts.message(this, QMessageBox::Information, L5X_TITLE, text);
}

}  // namespace velquor
