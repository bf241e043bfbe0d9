#pragma once
// Reading xlsx workbooks (Office Open XML spreadsheets) as plain values: one sheet's cells are
// read into memory and the archive is closed before the caller sees a row. Cells decode the way
// openpyxl's read-only, data-only mode decodes them, so workbooks written by Excel, by openpyxl
// and by libxlsxwriter read alike: a formula gives its cached result, a number is an integer or
// a float by its stored text, and a number styled as a date is a date. The workbook is outside
// input: parts are bounded in size, the sheet and its shared strings are scanned as they inflate
// (never held as text or as a tree), what the cells keep is bounded by the workbook's size, a DTD
// is refused, and every fault is an XlsxError.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velquor::logic {

// Any failure to read or write a workbook; what() is a sentence for the user.
class XlsxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one error of the workbook importers; what() is the message shown to the user.
class WorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A date and time, or only a time of day, or (from an ISO date cell) only a date.
struct XlsxDateTime {
    int year = 1900, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, microsecond = 0;
    bool time_only = false;
    bool date_only = false;
    bool operator==(const XlsxDateTime&) const = default;
};

// A number styled with an elapsed-time format ("[h]:mm:ss").
struct XlsxDuration {
    std::int64_t microseconds = 0;
    bool operator==(const XlsxDuration&) const = default;
};

// An empty cell is std::monostate. Error cells ("#N/A") are their text.
using XlsxValue = std::variant<std::monostate, std::string, std::int64_t, double, bool, XlsxDateTime, XlsxDuration>;

// One sheet row: as wide as its last cell element, holding only the cells that carry a value,
// so a single cell far to the right costs one entry, not a row of empty ones. Reading a column
// past the last value, or between values, gives an empty cell.
class XlsxRow {
public:
    using Cell = std::pair<std::size_t, XlsxValue>;  // 0-based column, value (never empty)

    XlsxRow() = default;
    // A dense row: one value per column, empty ones included (tests and small tables).
    XlsxRow(std::initializer_list<XlsxValue> values);

    std::size_t size() const { return _width; }
    bool empty() const { return _width == 0; }
    const XlsxValue& operator[](std::size_t column) const;
    // The cells that carry a value, left to right.
    const std::vector<Cell>& cells() const { return _cells; }

    // Grows the row to `width` columns (never shrinks it).
    void widen(std::size_t width) { _width = std::max(_width, width); }
    // Sets the cell at `column` (widening the row); an empty value clears it.
    void set(std::size_t column, XlsxValue value);

    bool operator==(const XlsxRow&) const = default;

private:
    std::size_t _width = 0;
    std::vector<Cell> _cells;
};

struct XlsxSheet {
    std::vector<std::string> sheet_titles;  // every worksheet, in workbook order
    std::size_t active = 0;                 // index of the sheet that was active when saved
    bool date1904 = false;
    std::string title;                      // the sheet that was read
    // Row 1 first, up to the last row that has a cell element; a missing row is empty. A row is
    // as long as its last cell element (a styled empty cell counts).
    std::vector<XlsxRow> rows;
    // Cells holding a formula saved without its result (as openpyxl and other tools that do not
    // calculate write them): they read as empty. (row number, 0-based column), in sheet order.
    std::vector<std::pair<std::int64_t, std::size_t>> formulas_without_result;
};

// The largest part (uncompressed) and the largest file read. A part read whole (the workbook,
// its relationships, the styles) may take at most 64 MB and 20 bytes for each byte of the file,
// and so may everything the sheet's cells keep.
inline constexpr std::uint64_t XLSX_MAX_PART_BYTES = 256ull * 1024 * 1024;

// A cell an import did not take as written, and what it did instead, for the import's result.
struct CellNote {
    std::string sheet;
    std::string cell;    // "D7"
    std::string action;  // what was found and what was done
    // "<sheet>!<cell>: <action>"
    std::string text() const { return sheet + "!" + cell + ": " + action; }
    bool operator==(const CellNote&) const = default;
};
using CellNotes = std::vector<CellNote>;

// Collects the notes of one sheet's import; without a list to fill it only answers questions.
class SheetNotes {
public:
    SheetNotes(const XlsxSheet& sheet, CellNotes* out);
    void add(std::int64_t row_no, std::size_t column, std::string action);
    // Notes every formula saved without its result in row 1 or in one of `columns` (they read as
    // empty), in sheet order.
    void formulas_without_result(const std::vector<std::size_t>& columns);

private:
    const XlsxSheet& _sheet;
    CellNotes* _out;
};

// "File is empty.", and when the workbook holds other sheets, which ones: a workbook edited by
// another tool may have been saved with an empty sheet active.
[[noreturn]] void _refuse_empty_sheet(const XlsxSheet& sheet);

// Reads the sheet titled `title`, or the active sheet when no title is given. A title the
// workbook lacks is an error, unless `or_active` asks for the active sheet instead.
XlsxSheet read_xlsx_sheet(const std::filesystem::path& path, const std::optional<std::string>& title = std::nullopt,
                          bool or_active = false);

// read_xlsx_sheet for an importer: any failure is a WorkbookError
// "Could not open workbook: " followed by the reader's own text.
XlsxSheet open_workbook_sheet(const std::filesystem::path& path, const std::optional<std::string>& title = std::nullopt,
                              bool or_active = false);

// Python's str() of the value as openpyxl hands it over: texts unchanged, integers in decimal,
// floats as repr ("4.0", "1e-05"), booleans "True"/"False", a date and time
// "YYYY-MM-DD HH:MM:SS[.ffffff]", a date "YYYY-MM-DD", a time "HH:MM:SS[.ffffff]", a duration "[-]D day[s], H:MM:SS".
// An empty cell gives the empty text.
std::string xlsx_value_str(const XlsxValue& value);

// Excel's "_xHHHH_" escapes in stored text, undone ("_x000D_" is a carriage return, "_x005F_"
// a literal underscore); an escape that names a lone surrogate stays as written.
std::string xlsx_unescape(std::string_view text);

// The reference of a cell: its row number and 0-based column (7, 1 -> "B7").
std::string xlsx_cell_ref(std::int64_t row, std::size_t column);

// A cell reference's column ("B7" -> 2); 0 when the reference has no valid column.
int xlsx_column_number(std::string_view ref);

}  // namespace velquor::logic
