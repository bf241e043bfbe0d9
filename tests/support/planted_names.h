#pragma once
// Things someone may plant under a name the program fixes (a probe, a log, a lock, a database, a
// discovery file) before the program writes it: a link to a file, a link to a folder, a link to
// nowhere, a named pipe and a read-only file. check_planted_name plants each in turn in a fresh
// folder, runs the action in a child under a time limit (a pipe opened for writing would block
// for ever) and reports, one line per fault, what the action did to the planted thing or the
// file it points at. A refusal (a thrown error) is fine; writing through is not.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/bounded_run.h"
#include "support/temp_dir.h"

namespace velquor::test {

inline const std::string PLANTED_PRECIOUS = "precious data";

// `name` is relative to the folder the action receives; `act` throws or returns what it likes.
inline std::vector<std::string> check_planted_name(const std::filesystem::path& name,
                                                   const std::function<void(const std::filesystem::path& dir)>& act,
                                                   int seconds = 5) {
    namespace fs = std::filesystem;
    std::vector<std::string> faults;
    const std::vector<std::string> kinds = {"link to a file", "link to a folder", "dangling link", "named pipe",
                                            "read-only file"};
    for (const std::string& kind : kinds) {
        TempDir root;
        const fs::path dir = root / "work";
        const fs::path outside = root / "outside";
        fs::create_directories(dir);
        fs::create_directories(outside);
        const fs::path planted = dir / name;
        fs::create_directories(planted.parent_path());
        if (kind == "link to a file") {
            write_file(outside / "precious.txt", PLANTED_PRECIOUS);
            fs::create_symlink(outside / "precious.txt", planted);
        } else if (kind == "link to a folder") {
            fs::create_symlink(outside, planted);
        } else if (kind == "dangling link") {
            fs::create_symlink(outside / "never.txt", planted);
        } else if (kind == "named pipe") {
            ::mkfifo(planted.c_str(), 0644);
        } else {
            write_file(planted, PLANTED_PRECIOUS);
            fs::permissions(planted, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        struct stat before {};
        ::lstat(planted.c_str(), &before);
        const BoundedResult r = run_bounded(
            [&] {
                act(dir);
                return std::string("done");
            },
            256, seconds);
        const std::string where = name.string() + " as a " + kind + ": ";
        if (!r.finished) faults.push_back(where + "did not finish (" + r.failure + ")");
        struct stat after {};
        if (::lstat(planted.c_str(), &after) != 0 || after.st_ino != before.st_ino ||
            (after.st_mode & S_IFMT) != (before.st_mode & S_IFMT))
            faults.push_back(where + "the planted entry was removed or replaced");
        std::vector<std::string> outside_names;
        for (const auto& e : fs::directory_iterator(outside)) outside_names.push_back(e.path().filename().string());
        if (kind == "link to a file") {
            if (read_file(outside / "precious.txt") != PLANTED_PRECIOUS)
                faults.push_back(where + "the linked file was written");
            if (outside_names.size() != 1) faults.push_back(where + "files were made beside the linked file");
        } else if (!outside_names.empty()) {
            faults.push_back(where + "the link was written through (" + outside_names.front() + ")");
        }
        if (kind == "read-only file" && read_file(planted) != PLANTED_PRECIOUS)
            faults.push_back(where + "the read-only file was written");
    }
    return faults;
}

}  // namespace velquor::test
