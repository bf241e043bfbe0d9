/*
 * Turns tag files from several PLC families into one TagFileImport: a JSON array of tags plus
 * report lines for the user. Each import function hands the path to a parser and reshapes what
 * comes back, counting the skipped rows where the parser lists them. No exception is caught here,
 * so callers have to handle a failed import.
 */
#include "hmi/connections/tag_file_import.h"

#include <stdexcept>

#include <QTextDocument>

#include "core/l5x_parser.h"
#include "comms/drivers/mitsubishi_driver.h"
#include "comms/drivers/mitsubishi_tag_parser.h"
#include "comms/drivers/s7_tag_parser.h"
#include "session/project/comms_dialog_readers.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// A reader that returned something other than a list gives no rows.
Json list_or_empty(Json value) { return value.is_array() ? std::move(value) : Json::array(); }

}  // namespace

// The name doubles as the address: a tag "Speed" gets plc_address "Speed".
Json l5x_imported_tag(const std::string& name, const std::string& data_type, const std::string& description) {
    return Json{{"name", name}, {"data_type", data_type}, {"description", description}, {"plc_address", name}};
}

// Parser notes go into the report but aren't counted in skipped, which this function leaves at its
// default.
TagFileImport import_l5x_file(const std::filesystem::path& path) {
    TagFileImport out;
    const L5XTagDB db = parse_l5x_full(path);
    for (const L5XTag& t : db.all) out.tags.push_back(l5x_imported_tag(t.name, t.data_type, t.description));
    for (const std::string& note : db.notes) out.report.push_back(to_qstring(note));
    return out;
}

TagFileImport import_tag_workbook(const std::filesystem::path& path, const Json& udt_defs) {
    // The reader is looked up at run time and can be unset; the test turns that case into a
    // readable message.
    const auto& reader = main_tag_file_readers().tags_workbook;
    if (!reader) throw std::runtime_error("The tag workbook reader is not available in this version.");
    TagWorkbookImport read = reader(path, udt_defs);
    TagFileImport out;
    // Only the two JSON lists are moved out of the result; skipped, notes and cells are still read
    // below.
    out.tags = list_or_empty(std::move(read.entries));
    out.new_udt_defs = list_or_empty(std::move(read.new_udt_defs));
    out.skipped = read.skipped.size();
    std::vector<std::string> cells;
    for (const logic::CellNote& c : read.cells) cells.push_back(c.text());
    out.report = workbook_report_lines(read.skipped, read.notes, cells);
    return out;
}

// Skipped rows come first, then notes, then cells, each in the order received; row 3 with reason
// "no name" becomes "Row 3: no name".
std::vector<QString> workbook_report_lines(const std::vector<std::pair<std::int64_t, std::string>>& skipped,
                                           const std::vector<std::string>& notes, const std::vector<std::string>& cells) {
    std::vector<QString> lines;
    for (const auto& [row, reason] : skipped) lines.push_back(QStringLiteral("Row %1: ").arg(row) + to_qstring(reason));
    for (const std::string& note : notes) lines.push_back(to_qstring(note));
    for (const std::string& cell : cells) lines.push_back(to_qstring(cell));
    return lines;
}

// The count alone decides: a report with two notes and no skipped row is titled "Excel Import
// Notes".
QString workbook_report_title(std::size_t skipped) {
    return skipped != 0 ? QStringLiteral("Some Rows Skipped") : QStringLiteral("Excel Import Notes");
}

TagFileImport import_s7_csv(const std::filesystem::path& path) {
    const S7CsvReport report = parse_s7_csv_report(path);
    TagFileImport out;
    out.tags = list_or_empty(expand_s7_tags(report.tags));
    out.skipped = report.skipped.size();
    for (const SkippedRow& row : report.skipped)
        out.report.push_back(QStringLiteral("Line %1: ").arg(row.line) + to_qstring(row.reason));
    return out;
}

// The series matters for CSV alone, where its table entry supplies the xy_octal flag for the
// parser; with xml set it is never looked at.
TagFileImport import_melsec_file(const std::filesystem::path& path, bool xml, std::string_view series) {
    MelsecLabelImport result;
    if (xml) {
        result = parse_gxworks3_xml(path);
    } else {
        // An old series name is replaced by its current one, and a name without a legacy entry
        // stays. The loop compares with series, not current, so a replacement isn't itself
        // replaced again.
        std::string_view current = series;
        for (const auto& [legacy, now] : MitsubishiDriver::LEGACY_SERIES)
            if (legacy == series) current = now;
        const MitsubishiDriver::Series* found = nullptr;
        for (const auto& s : MitsubishiDriver::SERIES)
            if (s.name == current) found = &s;
        // Without a table entry there is no flag to pass on, so the import ends before the file is
        // parsed.
        if (!found) throw std::runtime_error("PLC series '" + std::string(series) + "' is not supported");
        result = parse_melsec_csv(path, found->xy_octal);
    }
    TagFileImport out;
    out.tags = list_or_empty(std::move(result.tags));
    out.skipped = result.skipped.size();
    out.plc_type = std::move(result.plc_type);
    for (const MelsecSkipped& s : result.skipped)
        out.report.push_back(to_qstring(s.location_text()) + QStringLiteral(": ") + to_qstring(s.reason));
    return out;
}

// Qt renders a tooltip as markup when the text looks like it, so "<b>x</b>" would show as a bold
// x. Such text is escaped and wrapped to appear literally, with pre-wrap keeping its spaces and
// line breaks; other text is returned unchanged.
QString plain_tooltip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace velquor
