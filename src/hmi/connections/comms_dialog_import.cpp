// The tag imports of the connection pages: a file chosen by the user, read by the matching reader,
// the page's list replaced whole, its preview redrawn and what the reader skipped reported.
#include <exception>
#include <filesystem>
#include <optional>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "comms/drivers/mitsubishi_tag_parser.h"
#include "hmi/connections/comms_dialog.h"
#include "session/project/comms_dialog_readers.h"
#include "hmi/connections/tag_file_import.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// Runs each import as two steps: a browse method gets a path from prompts.open_file, and a parse
// method hands it to a reader and stores the result in the dialog's tag lists. A read goes into a
// local first, and an exception ends in a warning box and an early return, so a failed import
// leaves the earlier tags and preview as they were. Once the read succeeds, the page's list is
// replaced, then its preview and count, and the report box comes last, when the page already shows
// the new state. The Excel pages share one workbook path, and the project's _udt_defs is passed
// into it.
const QString COMMS_EXCEL_FILTER = QStringLiteral("Excel Files (*.xlsx);;All Files (*)");
const QString CSV_FILTER = QStringLiteral("CSV Files (*.csv);;All Files (*)");

std::filesystem::path fs_path(const QString& path) { return std::filesystem::path(to_std(path)); }

// Gives an empty string for a missing key or a value that is not a string, so a preview row can be
// built from an incomplete tag without a throw.
QString import_text_of(const Json& tag, const char* key) {
    const auto it = tag.find(key);
    return it != tag.end() && it->is_string() ? to_qstring(it->get<std::string>()) : QString();
}

// Zero counts as a failed import here: the label takes the caller's `none` text in the failure
// style. Any other count gets the shared count phrase in the success style.
void show_count(QLabel* label, qsizetype n, const QString& none) {
    if (n != 0) {
        label->setText(tag_count_phrase(n));
        label->setStyleSheet(CommsDialog::STYLE_SUCCESS);
    } else {
        label->setText(none);
        label->setStyleSheet(CommsDialog::STYLE_FAILURE);
    }
}

}  // namespace

void CommsDialog::_browse_l5x() {
    const QString path = prompts.open_file(this, QStringLiteral("Open L5X Project File"),
                                           QStringLiteral("Studio 5000 Export (*.L5X *.l5x);;All Files (*)"));
    // An empty path means the user cancelled, so the path field and the earlier import stay
    // untouched.
    if (path.isEmpty()) return;
    show_stored_name(*_ab_import_path, to_std(path));
    _parse_l5x(path);
}

// Takes the path apart from the file box, so an import can be run without opening one. The page's
// path field is the caller's to set.
void CommsDialog::_parse_l5x(const QString& path) {
    L5xRead read;
    try {
        const auto& reader = main_tag_file_readers().l5x;
        // The throw sits inside the try on purpose: an absent reader then reaches the user through
        // the same box as a file that cannot be parsed.
        if (!reader) throw std::runtime_error("The L5X reader is not available in this version.");
        read = reader(fs_path(path));
    } catch (const std::exception& e) {
        prompts.warning(this, QStringLiteral("L5X Parse Error"), to_qstring(e.what()));
        return;
    }
    const std::vector<L5xTagRow>& rows = read.rows;
    // Cleared only after the read has succeeded. Tags and preview rows are then filled in the same
    // loop, so they keep the same order and number.
    _imported_tags = Json::array();
    _ab_tag_list->clear();
    for (const L5xTagRow& row : rows) {
        // The symbol is the tag's own name; an array's size shows only in the preview.
        _imported_tags.push_back(l5x_imported_tag(row.name, row.data_type, row.description));
        QString line = to_qstring(row.name);
        // A row named Buf with dimensions 10 and type DINT shows as "Buf[10]  (DINT)", while the
        // stored tag keeps the plain name Buf.
        if (!row.dimensions.empty()) line += '[' + to_qstring(row.dimensions) + ']';
        line += QStringLiteral("  (") + to_qstring(row.data_type) + ')';
        // Passing the list to the constructor appends the item and gives the list ownership, so a
        // later clear() deletes it.
        auto* item = new QListWidgetItem(line, _ab_tag_list);
        item->setToolTip(to_qstring(row.description.empty() ? row.name : row.description));
    }
    show_count(_ab_tag_count, static_cast<qsizetype>(rows.size()), QStringLiteral("No tags found in file."));
    // Notes do not depend on the tag count: a file that yields no tags can still explain itself
    // here.
    if (!read.notes.empty()) {
        std::vector<QString> lines;
        for (const std::string& note : read.notes) lines.push_back(to_qstring(note));
        prompts.warning(this, QStringLiteral("L5X Import Notes"), detail_message(lines));
    }
}

void CommsDialog::_browse_ab_excel() {
    const QString path = prompts.open_file(this, QStringLiteral("Open Tag Excel File"), COMMS_EXCEL_FILTER);
    if (path.isEmpty()) return;
    show_stored_name(*_ab_import_path, to_std(path));
    _parse_ab_excel(path);
}

namespace {

// The workbook's import, or nothing after the "Excel Parse Error" box.
std::optional<TagFileImport> read_workbook_or_warn(QWidget* parent, const CommsDialogPrompts& prompts,
                                                   const QString& path, const Json& udt_defs) {
    try {
        return import_tag_workbook(fs_path(path), udt_defs);
    } catch (const std::exception& e) {
        prompts.warning(parent, QStringLiteral("Excel Parse Error"), to_qstring(e.what()));
        return std::nullopt;
    }
}

// Stays silent on an empty report. The title is chosen from the number of skipped rows, so a
// report that holds only notes can be told apart from one with losses.
void report_workbook(QWidget* parent, const CommsDialogPrompts& prompts, const TagFileImport& read) {
    if (!read.report.empty())
        prompts.warning(parent, workbook_report_title(read.skipped), detail_message(read.report));
}

}  // namespace

// Replaces the AB page's tags and its new UDT definitions together, since both come from the same
// workbook. The definitions are kept apart from _udt_defs, which is only read here.
void CommsDialog::_parse_ab_excel(const QString& path) {
    std::optional<TagFileImport> read = read_workbook_or_warn(this, prompts, path, _udt_defs);
    if (!read) return;
    _imported_tags = std::move(read->tags);
    _ab_new_udt_defs = std::move(read->new_udt_defs);
    _ab_tag_list->clear();
    for (const Json& tag : _imported_tags) {
        const QString name = import_text_of(tag, "name");
        auto* item = new QListWidgetItem(name + QStringLiteral("  (") + import_text_of(tag, "data_type") + ')', _ab_tag_list);
        item->setToolTip(name);
    }
    show_count(_ab_tag_count, static_cast<qsizetype>(_imported_tags.size()), QStringLiteral("No tags found in file."));
    // Still valid after the moves above: they emptied the tags and definitions of `read`, while
    // its report and skipped count were left in place.
    report_workbook(this, prompts, *read);
}

// Builds the lines from raw skipped rows and notes, for a caller that has these rather than a
// finished TagFileImport. Nothing to report means no box.
void CommsDialog::_report_excel_import(const std::vector<std::pair<std::int64_t, std::string>>& skipped,
                                       const std::vector<std::string>& notes) {
    const std::vector<QString> lines = workbook_report_lines(skipped, notes);
    if (lines.empty()) return;
    prompts.warning(this, workbook_report_title(skipped.size()), detail_message(lines));
}

void CommsDialog::_browse_s7_csv() {
    const QString path = prompts.open_file(this, QStringLiteral("Open Tag CSV File"), CSV_FILTER);
    if (path.isEmpty()) return;
    show_stored_name(*_s7_csv_path, to_std(path));
    _parse_s7_csv(path);
}

// Shows the PLC address beside each tag, unlike the Excel previews, so that a wrong data block or
// offset can be spotted before connecting.
void CommsDialog::_parse_s7_csv(const QString& path) {
    TagFileImport read;
    try {
        read = import_s7_csv(fs_path(path));
    } catch (const std::exception& e) {
        prompts.warning(this, QStringLiteral("CSV Parse Error"), to_qstring(e.what()));
        return;
    }
    _s7_imported_tags = std::move(read.tags);
    _s7_tag_list->clear();
    for (const Json& tag : _s7_imported_tags) {
        const QString name = import_text_of(tag, "name");
        const QString description = import_text_of(tag, "description");
        auto* item = new QListWidgetItem(name + QStringLiteral("  (") + import_text_of(tag, "data_type") +
                                             QStringLiteral(")  \u2192  ") + import_text_of(tag, "plc_address"),
                                         _s7_tag_list);
        item->setToolTip(description.isEmpty() ? name : description);
    }
    const auto n = static_cast<qsizetype>(_s7_imported_tags.size());
    const auto k = static_cast<qsizetype>(read.skipped);
    // With no tags the label gives only the failure text; the skipped rows are then told by the
    // box below.
    if (n == 0) {
        show_count(_s7_tag_count, 0, QStringLiteral("No valid tags found in file."));
    } else {
        QString text = tag_count_phrase(n);
        // One skipped row adds "  (1 row skipped)" to the count, two add "  (2 rows skipped)", and
        // none adds nothing.
        if (k != 0)
            text += QStringLiteral("  (%1 row%2 skipped)").arg(k).arg(k == 1 ? QString() : QStringLiteral("s"));
        _s7_tag_count->setText(text);
        _s7_tag_count->setStyleSheet(STYLE_SUCCESS);
    }
    if (k != 0) prompts.warning(this, QStringLiteral("Some Rows Skipped"), detail_message(read.report));
}

void CommsDialog::_browse_mits_xml() {
    const QString path = prompts.open_file(this, QStringLiteral("Open GX Works3 Global Label Export"),
                                           QStringLiteral("GX Works3 Label XML (*.xml);;All Files (*)"));
    if (path.isEmpty()) return;
    _import_mits(path, true);
}

void CommsDialog::_browse_mits_csv() {
    const QString path = prompts.open_file(this, QStringLiteral("Open Tag CSV File"), CSV_FILTER);
    if (path.isEmpty()) return;
    _import_mits(path, false);
}

// Serves both file kinds, with `xml` choosing the format. The series shown in the combo is passed
// along and must be read before the code below changes it.
void CommsDialog::_import_mits(const QString& path, bool xml) {
    TagFileImport read;
    try {
        // The file's own PLC type decides the X/Y numbering, and an FX5 file picks its series.
        read = import_melsec_file(fs_path(path), xml, to_std(_mits_series->currentText()));
    } catch (const std::exception& e) {
        prompts.warning(this, QStringLiteral("Import Error"), to_qstring(e.what()));
        return;
    }
    if (xml && is_fx5(read.plc_type)) {
        // findText gives -1 when the driver's table has no entry of exactly this name; the user's
        // choice then stays. A CSV import leaves the combo alone.
        const int i = _mits_series->findText(QStringLiteral("iQ-F / FX5 (3E)"), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (i >= 0) _mits_series->setCurrentIndex(i);
    }
    // Set only after a successful read, so the field keeps naming the file whose tags are loaded
    // when a later import fails.
    show_stored_name(*_mits_import_path, to_std(path));
    _mits_imported_tags = std::move(read.tags);
    // The skipped count is passed in because it is not kept in the dialog, and the tag list alone
    // cannot tell it.
    _refresh_mits_tag_preview(static_cast<qsizetype>(read.skipped));
    if (read.skipped != 0) prompts.warning(this, QStringLiteral("Some Labels Skipped"), detail_message(read.report));
}

void CommsDialog::_browse_soft_plc_excel() {
    const QString path = prompts.open_file(this, QStringLiteral("Open Tag Excel File"), COMMS_EXCEL_FILTER);
    if (path.isEmpty()) return;
    show_stored_name(*_soft_plc_xlsx_path, to_std(path));
    _parse_soft_plc_excel(path);
}

void CommsDialog::_parse_soft_plc_excel(const QString& path) {
    std::optional<TagFileImport> read = read_workbook_or_warn(this, prompts, path, _udt_defs);
    if (!read) return;
    _soft_plc_imported_tags = std::move(read->tags);
    _soft_plc_new_udt_defs = std::move(read->new_udt_defs);
    // Must follow the assignment of the tag list, because the preview is drawn from that member
    // and not from `read`.
    _refresh_soft_plc_tag_preview();
    report_workbook(this, prompts, *read);
}

}  // namespace velquor
