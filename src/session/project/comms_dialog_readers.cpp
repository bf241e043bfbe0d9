/*
 * Keeps the one process-wide set of tag-file readers and turns the core L5X parser's result into
 * the rows and notes the connection dialog takes. The getter and the setter work on the same
 * static object, so a set installed later replaces what the getter's earlier references show.
 */
#include "session/project/comms_dialog_readers.h"

#include "core/l5x_parser.h"

namespace velquor {

namespace {
// The static is built on the first call, so code that installs readers during start-up finds it
// ready whatever the order in which source files are initialised. Its construction is thread-safe
// by the language, but reads and assignments afterwards take no lock.
MainTagFileReaders& installed_readers() {
    static MainTagFileReaders readers;
    return readers;
}
}  // namespace

// The reference stays valid until static destruction and shows the set installed last. A member
// may be an empty std::function, and calling one throws std::bad_function_call, so test the member
// first.
const MainTagFileReaders& main_tag_file_readers() { return installed_readers(); }

// Replaces both members at once. To install one reader and keep the other, copy the current set,
// change the one member and pass the copy; a set with one member filled empties the other.
void set_main_tag_file_readers(MainTagFileReaders readers) { installed_readers() = std::move(readers); }

// Nothing is caught here, so an exception from the parser reaches the caller as it was thrown.
L5xRead read_l5x_rows(const std::filesystem::path& path) {
    L5XTagDB db = parse_l5x_full(path);
    L5xRead read;
    // The parser's result is local and is dropped on return, so its strings are moved out instead
    // of copied; the loop variable must stay a non-const reference for that. Rows keep the order
    // of the parser's list.
    for (L5XTag& t : db.all)
        read.rows.push_back(L5xTagRow{std::move(t.name), std::move(t.data_type), std::move(t.dimensions), std::move(t.description)});
    read.notes = std::move(db.notes);
    return read;
}

}  // namespace velquor
