#pragma once
// Writing xlsx workbooks through libxlsxwriter. The workbook is built in memory and written by
// save(), through a temporary file beside the target that replaces it only when complete (core's
// safe writer), so a failure at any step leaves no file and an existing file untouched. Every libxlsxwriter error is
// an XlsxError, including the ones it otherwise reports only by leaving a cell out (a text over
// 32,767 characters). Numbers are stored with 16 significant digits (libxlsxwriter's "%.16G"),
// so a double that needs 17 (0.1 + 0.2) reads back as its 16-digit neighbour.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/safe_file.h"
#include "logic/exchange/xlsx_reader.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;
struct lxw_data_validation;

namespace velquor::logic {

// A cell style; unset members keep the default. Colours are 0xRRGGBB.
struct XlsxStyle {
    bool bold = false;
    double font_size = 0;
    std::optional<std::uint32_t> font_colour;
    std::optional<std::uint32_t> solid_fill;  // start and end colour alike
    bool centre = false;                      // horizontally and vertically
    bool wrap = false;
    bool top = false;                         // aligned to the top
    std::string number_format;                // "@" for text
    auto key() const { return std::tie(bold, font_size, font_colour, solid_fill, centre, wrap, top, number_format); }
    bool operator<(const XlsxStyle& o) const { return key() < o.key(); }
};

// The studio's workbook header cells: bold white text on a solid dark blue (1E3A5F).
XlsxStyle workbook_header_style();

class XlsxWriter;

// One sheet of an XlsxWriter; rows and columns count from 0. Valid while its writer lives.
class XlsxSheetWriter {
public:
    void write_string(int row, int col, std::string_view text, const XlsxStyle* style = nullptr);
    void write_number(int row, int col, double value, const XlsxStyle* style = nullptr);
    // A formula with the result stored beside it.
    void write_formula(int row, int col, const std::string& formula, double cached);
    // An empty cell that carries a style (a text number format, for instance).
    void write_blank(int row, int col, const XlsxStyle& style);
    void set_column_width(int col, double width);
    void set_row_height(int row, double height);
    // Rows above `row` and columns left of `col` stay in view.
    void freeze_panes(int row, int col);
    // A drop-down of the texts over the range; blanks allowed; an invalid entry is refused with
    // the error box's title and message (Excel's own when empty).
    void list_validation(int first_row, int col, int last_row, const std::vector<std::string>& items,
                         const std::string& error_title, const std::string& error_message);
    // A whole number of at least `minimum` over the range; blanks allowed.
    void whole_number_validation(int first_row, int col, int last_row, double minimum, const std::string& error_title,
                                 const std::string& error_message);
    void activate();

private:
    friend class XlsxWriter;
    XlsxSheetWriter(XlsxWriter& owner, lxw_worksheet* sheet) : _owner(&owner), _sheet(sheet) {}
    void validate(int first_row, int col, int last_row, lxw_data_validation& dv, const std::string& error_title,
                  const std::string& error_message);
    XlsxWriter* _owner;
    lxw_worksheet* _sheet;
};

class XlsxWriter {
public:
    // Checks the path as core's safe writer does (a link is followed; a device, a pipe, a folder
    // or a read-only file is refused, as an XlsxError of save()) and makes the empty temporary
    // file; the content is written only by save().
    explicit XlsxWriter(std::filesystem::path path);
    ~XlsxWriter();  // frees an unsaved workbook without writing it
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    XlsxSheetWriter add_sheet(const std::string& title);
    // Writes the file; afterwards the writer is spent.
    void save();

private:
    friend class XlsxSheetWriter;
    lxw_format* format(const XlsxStyle* style);
    // Throws XlsxError for a non-zero libxlsxwriter result, naming what was being done.
    void check(int error, std::string_view what);
    [[noreturn]] void fail(std::string_view what, int error, int saved_errno);

    std::filesystem::path _path;
    std::unique_ptr<FileReplacement> _file;  // the workbook is built in its temporary file
    std::string _refusal;                    // why the path may not be written, when it may not
    lxw_workbook* _book = nullptr;
    std::map<XlsxStyle, lxw_format*> _formats;
};

}  // namespace velquor::logic
