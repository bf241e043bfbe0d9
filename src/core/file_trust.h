#pragma once
// Whether a file that the process is about to run or trust could have been written by someone
// other than this user: the rule of OpenSSH's StrictModes. A file or folder passes when it is
// owned by this user or by root and neither its group nor others may write it. A world-writable
// folder with the sticky bit (/tmp) fails too: anyone may put a name into it that is not there yet.
// On Windows nothing is checked (the rules there are ACLs, which these bits do not show).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velquor {

// nullptr when what has these mode bits and this owner can be written by this user or root only;
// else why not ("owned by another user", "group or others can write it").
const char* writable_by_others(std::uint32_t mode, std::uint32_t owner);

// nullptr when a folder with these mode bits and this owner lets no one but this user or root
// replace, rename or remove a file of this user in it: it is theirs, and whoever else may write
// it is held back by the sticky bit (/tmp). Else why not.
const char* folder_lets_others_replace(std::uint32_t mode, std::uint32_t owner);

// The same for each folder from `folder` up to and including `root` (every folder up to the root
// of the file system when `folder` does not lie within `root`). Empty when all pass; else the
// first that fails and why. A folder that cannot be looked at fails.
std::string folder_chain_refusal(const std::filesystem::path& folder, const std::filesystem::path& root);

// Why a file of a fixed name beside a project or in a data folder (a side store, a lock, a list
// the program reads back) must not be taken as this program's own: its folder lets someone else
// put another file in its place, or the name holds a link, anything but a plain file, a file
// with a second hard link, a file of another user or one that group or others can write.
// Empty when it may be used; a name that is free passes when its folder does. The reason reads
// as the refusal's log line gives it ("owned by another user").
std::string side_file_refusal(const std::filesystem::path& file);

// Every side file besides the SQLite stores that the program reads back or trusts, each named
// as its refusal names it. A side file of a new kind adds a value here.
enum class SideFile {
    ToDoList,      // <project>.todo.json
    StoreLock,     // <project>_side_stores.lock
    ProjectNotes,  // PROJECT_NOTES.md
    BriefRecord,   // brief_applied.json
    BuildBase,     // <project>.build_base.json
    AiCostLedger,  // <project>.ai_usage.json
};
inline constexpr SideFile SIDE_FILES[] = {SideFile::ToDoList,    SideFile::StoreLock, SideFile::ProjectNotes,
                                          SideFile::BriefRecord, SideFile::BuildBase, SideFile::AiCostLedger};
// "to-do file", "side-store lock file", "project notes file", "brief record", "build base file",
// "AI cost ledger".
const char* side_file_label(SideFile file);

// side_file_refusal for a side file of a known kind, with the refusal's log line when it is
// refused: a reader that gets a reason reads nothing of the file and writes nothing over it.
std::string refused_side_file(SideFile kind, const std::filesystem::path& file);

// The refusal's one log line (velquor.stores, a warning), once per file and reason:
// "The <what> <name> is refused (<why>): it is not opened and left as it is".
void log_side_file_refusal(const std::string& what, const std::string& name, const std::string& why);
// Whether `text` carries a refusal that line has told ("<name> is refused: <why>", as a store's
// error says it): a report of it need not be logged a second time.
bool carries_logged_refusal(std::string_view text);

// Why a loadable module must not be opened (empty: it may be): the folder that holds it, and the
// file itself (what it leads to when it is a link, and the folder of that) must each pass, and
// the file must be a regular one. Checked before the module is opened, so that no code of a
// module someone else could have planted runs, not even its constructors.
// Every symbolic link on the way to it (of the folders as of the file) must be this user's or
// root's, in a folder where no one else can re-point it.
std::string module_refusal(const std::filesystem::path& file);

#ifndef _WIN32
// Loads the module that module_refusal let pass, and that one only: the file is opened once,
// checked again by what was opened, and loaded from that descriptor, so that a link re-pointed
// or a file put in its place after the check is never what runs. nullptr when it is refused
// (`refusal` says why: the caller logs it) or the loader fails (`error`, the loader's words).
// The descriptor of a loaded module is kept open for the rest of the process.
void* load_checked_module(const std::filesystem::path& file, std::string& refusal, std::string& error);
#endif

}  // namespace velquor
