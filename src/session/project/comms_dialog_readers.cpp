#include "session/project/comms_dialog_readers.h"

#include "core/l5x_parser.h"

namespace velquor {

namespace {
MainTagFileReaders& installed_readers() {
    static MainTagFileReaders readers;
    return readers;
}
}  // namespace

const MainTagFileReaders& main_tag_file_readers() { return installed_readers(); }

void set_main_tag_file_readers(MainTagFileReaders readers) { installed_readers() = std::move(readers); }

std::vector<L5xTagRow> read_l5x_rows(const std::filesystem::path& path) {
    std::vector<L5xTagRow> rows;
    for (L5XTag& t : parse_l5x(path))
        rows.push_back(L5xTagRow{std::move(t.name), std::move(t.data_type), std::move(t.dimensions), std::move(t.description)});
    return rows;
}

}  // namespace velquor
