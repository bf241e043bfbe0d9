#pragma once
// The sequence workbook: one step sequence on one sheet "Sequence", a typed row per item (the
// sequence, each start-condition term, each step, each transition term, each action), written
// with drop-down checks and read back from the same layout, typed by hand or not. Plain
// functions on paths and SequenceRecord maps; nothing here touches a project. Runs on the
// caller's thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "logic/exchange/xlsx_reader.h"

namespace velquor::logic {

namespace sequence_excel {

inline constexpr std::string_view SHEET_TITLE = "Sequence";
inline constexpr std::array<std::string_view, 19> COLUMNS{
    "Row_Type", "Step_Number", "Step_Name", "Description", "Time_Secs", "TimeOut_Secs", "TimeOut_Next_Step",
    "Canvas_X", "Canvas_Y",    "Seq_No",    "ACTN",        "JOIN",      "TAG_1",        "OPR",
    "TAG_2",    "RAW_ST",      "Target_Step", "Time_Tag",  "TimeOut_Tag"};
inline constexpr std::array<std::string_view, 8> ROW_TYPES{"SEQUENCE",    "START_COND",   "STEP",
                                                           "TRANSITION1", "TRANSITION2",  "ON_ACTIVATE",
                                                           "WHILE_ACTIVE", "ON_DEACTIVATE"};
inline constexpr std::array<std::string_view, 3> CONDITION_ROW_TYPES{"START_COND", "TRANSITION1", "TRANSITION2"};
inline constexpr std::array<std::string_view, 3> ACTION_ROW_TYPES{"ON_ACTIVATE", "WHILE_ACTIVE", "ON_DEACTIVATE"};
inline constexpr std::array<std::string_view, 2> JOIN_VALUES{"AND", "OR"};
inline constexpr std::array<std::string_view, 6> CONDITION_OPRS{"<", "=", ">", "<>", "<=", ">="};

// The column number of a title, counted from 1; 0 for a title that is no column.
constexpr int col_idx(std::string_view title) {
    for (std::size_t i = 0; i < COLUMNS.size(); ++i)
        if (COLUMNS[i] == title) return static_cast<int>(i) + 1;
    return 0;
}

// A cell as text, as Python's str() gives it (5 -> "5", 5.0 -> "5.0", True -> "True"),
// trimmed; an empty cell gives the empty text.
std::string _str(const XlsxValue& value);

enum class NumCast { Real, Whole };
// A number cell or a number typed as text: a real taken as it is, or a whole number (a number
// cut toward zero, a text only when it reads as a whole number). Empty, blank or unreadable
// cells give `fallback`.
Json _num(const XlsxValue& value, NumCast cast = NumCast::Real, const Json& fallback = 0);
// A step reference: the value read as a finite real and cut toward zero ("12.9" -> 12); null
// when the cell is empty or does not read as a number.
Json _int_or_none(const XlsxValue& value);

}  // namespace sequence_excel

// Writes the SequenceRecord `sequence` (only read) to `path`, replacing any file there; a
// failure leaves no new file. Throws XlsxError, also for a step without a step_number.
void export_sequence_to_excel(const Json& sequence, const std::filesystem::path& path);

// Reads a sequence workbook into a SequenceRecord map of sequence_id (null), name,
// start_condition and steps. Throws WorkbookError with a message naming the sheet row or the
// step at fault; the file is never changed. Cells not taken as written (a formula without its
// stored result, a text or fraction in a number column, a second STEP row of one step, a step
// made without a STEP row, a target that names no step) go to `notes` when it is given.
Json import_sequence_from_excel(const std::filesystem::path& path, CellNotes* notes = nullptr);

}  // namespace velquor::logic
