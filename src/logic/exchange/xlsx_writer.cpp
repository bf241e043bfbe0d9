#include "logic/exchange/xlsx_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <xlsxwriter.h>

namespace velquor::logic {

namespace {

std::string cell_name(int row, int col) {
    std::string letters;
    for (int c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Text that reads as an escape ("_x0041_") gets its underscore escaped ("_x005F_x0041_"), as
// Excel writes it; libxlsxwriter escapes control characters but not this, so Excel and the
// reader would otherwise turn the literal text into the character it names.
std::string escape_literal_escapes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) && is_hex(text[i + 3]) &&
            is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_')
            out += "_x005F";
        out += text[i];
    }
    return out;
}

}  // namespace

XlsxStyle workbook_header_style() {
    XlsxStyle s;
    s.bold = true;
    s.font_colour = 0xFFFFFF;
    s.solid_fill = 0x1E3A5F;
    return s;
}

XlsxWriter::XlsxWriter(std::filesystem::path path) : _path(std::move(path)) {
    // The checks of the safe writer run before anything is built: a link is followed, a device
    // or pipe in the workbook's place is refused and left untouched. A refusal is the failure
    // of save(), where every failure to write the file is reported.
    try {
        _file = std::make_unique<FileReplacement>(_path, _path.parent_path() / ("." + _path.filename().string() + ".part"));
    } catch (const FileWriteError& e) {
        _refusal = e.what();
    }
    errno = 0;
    // Without a temporary file the workbook is built and never written.
    _book = workbook_new(_file ? _file->temp().c_str() : _path.c_str());
    if (!_book) fail("creating the workbook", LXW_ERROR_MEMORY_MALLOC_FAILED, errno);
}

XlsxWriter::~XlsxWriter() {
    if (_book) lxw_workbook_free(_book);
}

void XlsxWriter::fail(std::string_view what, int error, int saved_errno) {
    std::string msg = "Could not write " + _path.string() + " (" + std::string(what) + "): " +
                      lxw_strerror(static_cast<lxw_error>(error));
    if (saved_errno) msg += std::string(" (") + std::strerror(saved_errno) + ")";
    throw XlsxError(msg);
}

void XlsxWriter::check(int error, std::string_view what) {
    // Building the workbook touches no file, so errno would only be stale here.
    if (error != LXW_NO_ERROR) fail(what, error, 0);
}

lxw_format* XlsxWriter::format(const XlsxStyle* style) {
    if (!style) return nullptr;
    const auto it = _formats.find(*style);
    if (it != _formats.end()) return it->second;
    lxw_format* f = workbook_add_format(_book);
    if (!f) fail("adding a cell format", LXW_ERROR_MEMORY_MALLOC_FAILED, errno);
    if (style->bold) format_set_bold(f);
    if (style->font_size > 0) format_set_font_size(f, style->font_size);
    if (style->font_colour) format_set_font_color(f, *style->font_colour);
    if (style->solid_fill) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_fg_color(f, *style->solid_fill);
        format_set_bg_color(f, *style->solid_fill);
    }
    if (style->centre) {
        format_set_align(f, LXW_ALIGN_CENTER);
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    }
    if (style->wrap) format_set_text_wrap(f);
    if (style->top) format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
    if (!style->number_format.empty()) format_set_num_format(f, style->number_format.c_str());
    _formats.emplace(*style, f);
    return f;
}

XlsxSheetWriter XlsxWriter::add_sheet(const std::string& title) {
    // Checked first: workbook_add_worksheet reports a bad name only by returning null.
    const lxw_error name_error = workbook_validate_sheet_name(_book, title.c_str());
    if (name_error != LXW_NO_ERROR) fail("adding the sheet " + title, name_error, 0);
    lxw_worksheet* ws = workbook_add_worksheet(_book, title.c_str());
    if (!ws) fail("adding the sheet " + title, LXW_ERROR_MEMORY_MALLOC_FAILED, errno);
    return XlsxSheetWriter(*this, ws);
}

void XlsxWriter::save() {
    if (!_book) throw XlsxError("The workbook " + _path.string() + " was already saved");
    if (!_refusal.empty()) {
        lxw_workbook_free(_book);
        _book = nullptr;
        throw XlsxError(_refusal);
    }
    errno = 0;
    const lxw_error error = workbook_close(_book);  // frees the workbook whatever the result
    const int saved = errno;
    _book = nullptr;
    if (error != LXW_NO_ERROR) {
        _file.reset();  // removes the partial file
        fail("saving", error, saved);
    }
    try {
        _file->commit();
    } catch (const FileWriteError& e) {
        throw XlsxError(e.what());
    }
}

void XlsxSheetWriter::write_string(int row, int col, std::string_view text, const XlsxStyle* style) {
    const std::string s = text.find("_x") == std::string_view::npos ? std::string(text) : escape_literal_escapes(text);
    _owner->check(worksheet_write_string(_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), s.c_str(),
                                         _owner->format(style)),
                  "cell " + cell_name(row, col));
}

void XlsxSheetWriter::write_number(int row, int col, double value, const XlsxStyle* style) {
    _owner->check(worksheet_write_number(_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value,
                                         _owner->format(style)),
                  "cell " + cell_name(row, col));
}

void XlsxSheetWriter::write_formula(int row, int col, const std::string& formula, double cached) {
    _owner->check(worksheet_write_formula_num(_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                              formula.c_str(), nullptr, cached),
                  "cell " + cell_name(row, col));
}

void XlsxSheetWriter::write_blank(int row, int col, const XlsxStyle& style) {
    _owner->check(worksheet_write_blank(_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                        _owner->format(&style)),
                  "cell " + cell_name(row, col));
}

void XlsxSheetWriter::set_column_width(int col, double width) {
    _owner->check(worksheet_set_column(_sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, nullptr),
                  "column width");
}

void XlsxSheetWriter::set_row_height(int row, double height) {
    _owner->check(worksheet_set_row(_sheet, static_cast<lxw_row_t>(row), height, nullptr), "row height");
}

void XlsxSheetWriter::freeze_panes(int row, int col) {
    worksheet_freeze_panes(_sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col));
}

void XlsxSheetWriter::validate(int first_row, int col, int last_row, lxw_data_validation& dv,
                               const std::string& error_title, const std::string& error_message) {
    dv.ignore_blank = LXW_VALIDATION_ON;
    // An empty title or message leaves Excel's own in the error box.
    if (!error_title.empty()) dv.error_title = const_cast<char*>(error_title.c_str());
    if (!error_message.empty()) dv.error_message = const_cast<char*>(error_message.c_str());
    _owner->check(worksheet_data_validation_range(_sheet, static_cast<lxw_row_t>(first_row), static_cast<lxw_col_t>(col),
                                                  static_cast<lxw_row_t>(last_row), static_cast<lxw_col_t>(col), &dv),
                  "the validation of " + cell_name(first_row, col));
}

void XlsxSheetWriter::list_validation(int first_row, int col, int last_row, const std::vector<std::string>& items,
                                      const std::string& error_title, const std::string& error_message) {
    std::vector<char*> list;
    for (const std::string& s : items) list.push_back(const_cast<char*>(s.c_str()));
    list.push_back(nullptr);
    lxw_data_validation dv{};
    dv.validate = LXW_VALIDATION_TYPE_LIST;
    dv.value_list = list.data();
    validate(first_row, col, last_row, dv, error_title, error_message);
}

void XlsxSheetWriter::whole_number_validation(int first_row, int col, int last_row, double minimum,
                                              const std::string& error_title, const std::string& error_message) {
    lxw_data_validation dv{};
    dv.validate = LXW_VALIDATION_TYPE_INTEGER;
    dv.criteria = LXW_VALIDATION_CRITERIA_GREATER_THAN_OR_EQUAL_TO;
    dv.value_number = minimum;
    validate(first_row, col, last_row, dv, error_title, error_message);
}

void XlsxSheetWriter::activate() { worksheet_activate(_sheet); }

}  // namespace velquor::logic
