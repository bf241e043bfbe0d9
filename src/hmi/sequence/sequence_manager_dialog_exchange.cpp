// The sequence list's Export… and Import… of one sequence as a bundle file with its tags.
#include <QMessageBox>
#include <filesystem>
#include <set>

#include "logic/exchange/sequence_bundle.h"
#include "hmi/app/file_to_write.h"
#include "logic/model/sequence_record.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_manager_dialog.h"

namespace velquor {

namespace {

const QString BUNDLE_FILTER = QStringLiteral("HMI Sequence Bundle (*.hmiseq)");
const QString EXT = QStringLiteral(".hmiseq");

QString joined_names(const std::vector<std::string>& names) {
    QStringList out;
    for (const std::string& n : names) out << shown_name(n);
    return out.join(QStringLiteral(", "));
}

}  // namespace

void SequenceManagerDialog::_export() {
    const QString title = QStringLiteral("Export Sequence");
    const std::optional<int> row = _selected_row();
    if (!row || *row >= static_cast<int>(_sequences.size())) {
        prompts.message(this, QMessageBox::Information, title, QStringLiteral("Select exactly one sequence to export."));
        return;
    }
    const Json& rec = _sequences[static_cast<std::size_t>(*row)];
    const QString name = to_qstring(json_text(rec, "name"));
    const QString proposed = (rec.contains("name") ? name : QStringLiteral("Sequence")) + EXT;
    const QString path = ask_file_to_write(prompts, this, title, proposed, EXT, [&](const QString& start, QFileDialog::Options options) {
        return prompts.save_file(this, title, start, BUNDLE_FILTER, options);
    });
    if (path.isEmpty()) return;
    static const Json no_tags = Json::array();
    const Json& tags = _ctx.hooks.tag_source ? _ctx.hooks.tag_source() : no_tags;
    const Json* routine = nullptr;
    const Json& linked = json_member(rec, "linked_routine_id");
    if (!linked.is_null() && _logic_routines.is_array())
        for (const Json& r : _logic_routines)
            if (json_member(r, "routine_id") == linked) {
                routine = &r;
                break;
            }
    TaggedItemExport written;
    try {
        written = sequence_bundle::export_sequence(rec, tags, std::filesystem::path(to_std(path)),
                                                   routine ? *routine : Json());
    } catch (const std::exception& e) {
        prompts.message(this, QMessageBox::Critical, title, QStringLiteral("Could not write file:\n") + QString::fromUtf8(e.what()));
        return;
    }
    prompts.message(this, QMessageBox::Information, title,
                    to_qstring(tagged_export_summary("sequence", json_text(rec, "name"), written.included_names.size(),
                                                     written.missing_names)));
}

void SequenceManagerDialog::_import() {
    const QString title = QStringLiteral("Import Sequence");
    const QString path = prompts.open_file(this, title, BUNDLE_FILTER);
    if (path.isEmpty()) return;
    TaggedItemImport bundle;
    try {
        bundle = sequence_bundle::import_sequence(std::filesystem::path(to_std(path)));
    } catch (const BundleError& e) {
        prompts.message(this, QMessageBox::Critical, title, QString::fromUtf8(e.what()));
        return;
    }
    const std::string bundle_name = bundle.item.contains("name") ? json_text(bundle.item, "name") : "Sequence";
    std::set<std::string> taken;
    for (const Json& s : _sequences) taken.insert(json_text(s, "name"));
    std::string proposed = bundle_name;
    for (int n = 2; taken.count(proposed); ++n) proposed = bundle_name + "_" + std::to_string(n);
    const QString quoted = QStringLiteral("\"") + shown_name(bundle_name) + QStringLiteral("\"");
    // Left as offered, the answer names the offered name and not its escapes.
    const auto name_in = [&](const QString& answer) {
        return answer.trimmed().isEmpty() ? proposed : field_name(answer, proposed);
    };
    // The file's own name is new to this project as well: one that would show as another is
    // refused whether it was typed or offered.
    const std::optional<QString> answer = ask_name(
        prompts, this, title,
        QStringLiteral("Name for the imported sequence (original: ") + quoted +
            QStringLiteral(").\nTags named after ") + quoted + QStringLiteral(" will be renamed to match:"),
        shown_name(proposed), "Sequence", name_in);
    if (!answer) return;
    const std::string new_name = name_in(*answer);
    if (taken.count(new_name)) {
        prompts.message(this, QMessageBox::Critical, title,
                        QStringLiteral("A sequence named \"") + shown_name(new_name) + QStringLiteral("\" already exists."));
        return;
    }
    sequence_bundle::SequenceRename renamed = sequence_bundle::rename_sequence_tags(bundle.item, bundle.tags, new_name);
    renamed.sequence["sequence_id"] = logic::next_sequence_id(_sequences);
    // The names stay data: the tag panel adds records under them and never runs or opens them.
    std::vector<std::string> created;
    if (renamed.tags.is_array() && !renamed.tags.empty() && _ctx.hooks.add_tags)
        created = _ctx.hooks.add_tags(renamed.tags);
    _sequences.push_back(std::move(renamed.sequence));
    if (_ctx.mark_changed) _ctx.mark_changed();
    _refresh();
    const std::set<std::string> made(created.begin(), created.end());
    std::vector<std::string> unchanged;
    if (renamed.tags.is_array())
        for (const Json& t : renamed.tags)
            if (!made.count(json_text(t, "name"))) unchanged.push_back(json_text(t, "name"));
    const QString new_quoted = QStringLiteral("\"") + shown_name(new_name) + QStringLiteral("\"");
    QString text = QStringLiteral("Imported sequence ") + new_quoted + QStringLiteral(" -- ") +
                   QString::number(created.size()) + QStringLiteral(" new tag(s) created.");
    if (!renamed.mapping.empty())
        text += QStringLiteral("\n") + QString::number(renamed.mapping.size()) + QStringLiteral(" tag(s) renamed from ") +
                quoted + QStringLiteral(" to ") + new_quoted + QStringLiteral(".");
    if (!unchanged.empty())
        text += QStringLiteral("\n\nNote -- these tag(s) already existed in this project and were left unchanged:\n") +
                joined_names(unchanged);
    prompts.message(this, QMessageBox::Information, title, text);
}

}  // namespace velquor
