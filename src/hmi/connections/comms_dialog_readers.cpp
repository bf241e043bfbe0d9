/*
 * Holds one program-wide set of readers, default-constructed on first use and replaced whole by
 * the setter.
 */
#include "hmi/connections/comms_dialog_readers.h"

namespace velquor {

namespace {
MainTagFileReaders& installed() {
    static MainTagFileReaders readers;
    return readers;
}
}  // namespace

const MainTagFileReaders& main_tag_file_readers() { return installed(); }

// Assigns in place, so references handed out earlier see the new readers.
void set_main_tag_file_readers(MainTagFileReaders readers) { installed() = std::move(readers); }

}  // namespace velquor
