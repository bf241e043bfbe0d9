// The tag imports of the Data Exchange dialog's import pages and the EDS pre-fill of the
// EtherNet/IP page. They fill only the editor's working state: the record takes it at the next
// flush, and the project only through the import request.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "comms/eds_parser.h"
#include "comms/drivers/mitsubishi_tag_parser.h"
#include "hmi/connections/comms_dialog.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/tag_file_import.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// Shared by the S7 and the Mitsubishi CSV pickers. The second entry lets the user choose an export
// saved under another extension.
const QString IO_CSV_FILTER = QStringLiteral("CSV Files (*.csv);;All Files (*)");

std::filesystem::path import_fs_path(const QString& path) { return std::filesystem::path(to_std(path)); }

// One line of the question that _browse_eds puts to the user. An input assembly with instance 100,
// size 32 and name Status reads "Input: Instance 100, Size 32 bytes (Status)."; a missing one
// tells the user to type the values.
QString role_line(const QString& label, const std::optional<EDSAssembly>& assembly) {
    if (!assembly) return label + QStringLiteral(": not found in this EDS -- enter manually.");
    // The name is appended after both arg() calls. Were it part of the pattern, a "%1" inside a
    // vendor's text would be taken for a placeholder.
    return label + QStringLiteral(": Instance %1, Size %2 bytes (").arg(assembly->instance).arg(assembly->size) +
           to_qstring(assembly->name) + QStringLiteral(").");
}

// Fills the two boxes of one assembly role. When the EDS has no such assembly, both boxes keep
// what they held, so values typed by hand survive the import.
void set_assembly(QSpinBox* instance, QSpinBox* size, const std::optional<EDSAssembly>& assembly) {
    if (!assembly) return;
    // A value beyond a spin box's range shows as its bound.
    auto clamped = [](QSpinBox* box, std::int64_t v) {
        // The bounds are applied in 64 bits before the cast to int, so a huge value cannot wrap
        // round into a plausible small one. In a box that ends at 65535, 70000 becomes 65535.
        return static_cast<int>(std::clamp<std::int64_t>(v, box->minimum(), box->maximum()));
    };
    instance->setValue(clamped(instance, assembly->instance));
    size->setValue(clamped(size, assembly->size));
}

// What `read` returns, or nothing after a warning box titled `title` with the reader's own text.
template <class Read>
auto read_or_warn(DeviceIODialog* dialog, const QString& title, Read read) -> std::optional<decltype(read())> {
    // The empty result lets each caller return before it touches the page. What is caught is
    // std::exception and its descendants; anything else passes on to the caller.
    try {
        return read();
    } catch (const std::exception& e) {
        dialog->prompts.message(dialog, QMessageBox::Warning, title, to_qstring(e.what()));
        return std::nullopt;
    }
}

}  // namespace

void DeviceIODialog::_browse_ab_l5x() {
    const QString path = prompts.open_file_in(this, QStringLiteral("Open L5X Project File"), QString(),
                                              QStringLiteral("Studio 5000 Export (*.L5X *.l5x);;All Files (*)"));
    if (path.isEmpty()) return;
    // The field takes the path before the file is read, so it names the chosen file even when the
    // parse then stops with a warning. _import_mits does it the other way round.
    show_stored_name(*_ab_import_path, to_std(path));
    _parse_ab_l5x(path);
}

void DeviceIODialog::_parse_ab_l5x(const QString& path) {
    std::optional<TagFileImport> read =
        read_or_warn(this, QStringLiteral("L5X Parse Error"), [&] { return import_l5x_file(import_fs_path(path)); });
    // Everything below replaces page state, so a file that could not be read has to leave here:
    // the tags, the proposed types and the preview of the last good import remain.
    if (!read) return;
    _ab_imported_tags = std::move(read->tags);
    // An L5X export carries no UDT definitions: an earlier workbook's proposal goes with its tags.
    _ab_new_udt_defs = Json::array();
    // The preview is drawn from the new tags before the notes appear. The notes do not undo the
    // import: what was read stays on the page whatever they say.
    _refresh_ab_tag_preview();
    if (!read->report.empty())
        prompts.message(this, QMessageBox::Warning, QStringLiteral("L5X Import Notes"), detail_message(read->report));
}

void DeviceIODialog::_browse_ab_excel() {
    const QString path = prompts.open_file_in(this, QStringLiteral("Open Tag Excel File"), _options.project_dir,
                                              QStringLiteral("Excel Files (*.xlsx);;All Files (*)"));
    if (path.isEmpty()) return;
    show_stored_name(*_ab_import_path, to_std(path));
    _parse_ab_excel(path);
}

void DeviceIODialog::_parse_ab_excel(const QString& path) {
    // Only the project's own types: a new import replaces the proposal of an earlier one.
    std::optional<TagFileImport> read = read_or_warn(this, QStringLiteral("Excel Parse Error"), [&] {
        // The project's type definitions go in by themselves, without _ab_new_udt_defs, so types
        // proposed by an earlier workbook cannot influence how this one is read.
        return import_tag_workbook(import_fs_path(path), _options.udt_defs);
    });
    if (!read) return;
    _ab_imported_tags = std::move(read->tags);
    // Tags and proposed types come from the same read and are replaced together. Changing one
    // without the other would pair tags with types of another workbook.
    _ab_new_udt_defs = std::move(read->new_udt_defs);
    _refresh_ab_tag_preview();
    // A report can exist with no row skipped, so its text decides whether a box appears, while the
    // skipped count goes into choosing the title.
    if (!read->report.empty())
        prompts.message(this, QMessageBox::Warning, workbook_report_title(read->skipped), detail_message(read->report));
}

void DeviceIODialog::_browse_s7_csv() {
    const QString path = prompts.open_file_in(this, QStringLiteral("Open Tag CSV File"), QString(), IO_CSV_FILTER);
    if (path.isEmpty()) return;
    show_stored_name(*_s7_csv_path, to_std(path));
    _parse_s7_csv(path);
}

void DeviceIODialog::_parse_s7_csv(const QString& path) {
    std::optional<TagFileImport> read =
        read_or_warn(this, QStringLiteral("CSV Parse Error"), [&] { return import_s7_csv(import_fs_path(path)); });
    if (!read) return;
    _s7_imported_tags = std::move(read->tags);
    _refresh_s7_tag_preview();
    // Here the skipped count decides, not the report text: an import that dropped no row finishes
    // without a box.
    if (read->skipped != 0)
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Some Rows Skipped"), detail_message(read->report));
}

void DeviceIODialog::_browse_mits_xml() {
    const QString path =
        prompts.open_file_in(this, QStringLiteral("Open GX Works3 Global Label Export"), _options.project_dir,
                             QStringLiteral("GX Works3 Label XML (*.xml);;All Files (*)"));
    if (path.isEmpty()) return;
    // The flag picks the reader: true for the label XML, false for the CSV of _browse_mits_csv.
    // The file's extension is not looked at, so the button pressed decides.
    _import_mits(path, true);
}

void DeviceIODialog::_browse_mits_csv() {
    const QString path = prompts.open_file_in(this, QStringLiteral("Open Tag CSV File"), _options.project_dir, IO_CSV_FILTER);
    if (path.isEmpty()) return;
    _import_mits(path, false);
}

// Common end of both Mitsubishi pickers. The file is read first, and the series, path, tags and
// preview change after that has succeeded.
void DeviceIODialog::_import_mits(const QString& path, bool xml) {
    // A refusal leaves the page its file, its tags and its preview.
    std::optional<TagFileImport> read = read_or_warn(this, QStringLiteral("Import Error"), [&] {
        // The reader gets the series shown in the box at this moment, so the series chosen before
        // an import matters to it. The box may change further down, but by then the tags have been
        // read.
        return import_melsec_file(import_fs_path(path), xml, to_std(_mits_series->currentText()));
    });
    if (!read) return;
    // The device's series follows an FX5 project's own file.
    if (xml && is_fx5(read->plc_type)) _mits_series->setCurrentText(QStringLiteral("iQ-F / FX5 (3E)"));
    show_stored_name(*_mits_import_path, to_std(path));
    _mits_imported_tags = std::move(read->tags);
    // The preview is given the skipped count as well, so the page can still account for dropped
    // labels after the warning box is closed.
    _refresh_mits_tag_preview(static_cast<int>(read->skipped));
    if (read->skipped != 0)
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Some Labels Skipped"), detail_message(read->report));
}

// Reads an EDS file, shows what was found and asks before it fills anything. Until the user
// agrees, the page is unchanged, so cancelling the picker, a parse error and a "no" all leave it
// as it was.
void DeviceIODialog::_browse_eds() {
    const QString path =
        prompts.open_file_in(this, QStringLiteral("Open EDS File"), QString(), QStringLiteral("EDS Files (*.eds);;All Files (*)"));
    if (path.isEmpty()) return;
    const std::optional<EDSDevice> parsed =
        read_or_warn(this, QStringLiteral("EDS Parse Error"), [&] { return parse_eds(import_fs_path(path)); });
    if (!parsed) return;
    const EDSDevice& eds = *parsed;
    QString summary = to_qstring(eds.vendor_name) + QStringLiteral("  ") + to_qstring(eds.product_name) + '\n';
    summary += QStringLiteral("Catalog ") + to_qstring(eds.catalog) +
               QStringLiteral("   Rev %1.%2\n").arg(eds.major_rev).arg(eds.minor_rev);
    const QString connection = to_qstring(eds.connection_name).trimmed();
    if (!eds.connection_name.empty()) summary += QStringLiteral("Connection: ") + connection + '\n';
    // The three roles are listed even when an assembly is missing, so the user sees before
    // agreeing which boxes will not be filled.
    summary += '\n' + role_line(QStringLiteral("Input"), eds.input_assembly) + '\n' +
               role_line(QStringLiteral("Output"), eds.output_assembly) + '\n' +
               role_line(QStringLiteral("Configuration"), eds.config_assembly);
    summary += QStringLiteral(
        "\n\nOnly Assembly Instance/Size are pre-filled -- Process/Configuration Byte rows (per-bit field names) still "
        "need to be added by hand, same as today.\n\nApply these values?");
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Import EDS"), summary, QString(), QString()))
        return;
    // The roles are independent. An EDS with input and output but no configuration assembly fills
    // four boxes and leaves the two configuration boxes alone.
    set_assembly(_ei_out_instance, _ei_out_size, eds.output_assembly);
    set_assembly(_ei_in_instance, _ei_in_size, eds.input_assembly);
    set_assembly(_ei_cfg_instance, _ei_cfg_size, eds.config_assembly);
    _eds_info_label->setText(QStringLiteral("Imported: ") + to_qstring(eds.vendor_name) + ' ' +
                             to_qstring(eds.product_name) + QStringLiteral(" (Catalog ") + to_qstring(eds.catalog) +
                             QStringLiteral(", Rev %1.%2)").arg(eds.major_rev).arg(eds.minor_rev));
}

}  // namespace velquor
