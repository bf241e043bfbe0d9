#pragma once
// The tag-file readers the connection dialog uses that live in subsystems of their own: the
// Studio 5000 L5X reader and the TAGS_List workbook reader. Each installs itself with
// set_main_tag_file_readers(); until one does, its member stays empty and the dialog keeps the
// import buttons that need it disabled. Both report a refusal by throwing an exception whose
// what() is the text shown to the user.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/exchange/tags_excel.h"

namespace velquor {

// One tag of an L5X export, as the reader returns it.
struct L5xTagRow {
    std::string name;         // a member of a user type as its dotted path
    std::string data_type;    // the leaf type
    std::string dimensions;   // the Dimensions attribute; empty when none
    std::string description;
};

// What the L5X reader gives the dialog: its rows, and its notes on what it did not take as
// written (one line each).
struct L5xRead {
    L5xRead(std::vector<L5xTagRow> r = {}, std::vector<std::string> n = {}) : rows(std::move(r)), notes(std::move(n)) {}
    std::vector<L5xTagRow> rows;
    std::vector<std::string> notes;
};

// What the workbook reader gives for one TAGS_List sheet.
using TagWorkbookImport = logic::TagWorkbookImport;

struct MainTagFileReaders {
    std::function<L5xRead(const std::filesystem::path&)> l5x;
    // The path and the project's UdtDefRecord list, which the reader never changes.
    std::function<TagWorkbookImport(const std::filesystem::path&, const Json& udt_defs)> tags_workbook;
};

// The installed readers; both members empty until their subsystems install them.
const MainTagFileReaders& main_tag_file_readers();
// GUI thread.
void set_main_tag_file_readers(MainTagFileReaders readers);
// Core's L5X reader (parse_l5x) in the dialog's rows: the reader start-up installs as `l5x`.
L5xRead read_l5x_rows(const std::filesystem::path& path);

}  // namespace velquor
