#pragma once
// Paths that a writer must not destroy, made in a test's own folder: a symbolic link to a file
// (the file is replaced, the link stays), a named pipe, a folder, a socket, a read-only file and,
// when the test may make one, a copy of the null device node (never the machine's own /dev/null).
// check_safe_writer runs a writer against each and reports what went wrong, one line per fault.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velquor::test {

struct OddTarget {
    std::string label;
    std::filesystem::path path;
    std::string refusal;  // a part of the message expected; empty when the write must succeed
};

inline std::vector<OddTarget> make_odd_targets(const std::filesystem::path& dir, const std::string& ext) {
    namespace fs = std::filesystem;
    std::vector<OddTarget> out;
    write_file(dir / ("linked" + ext), "old");
    fs::create_symlink("linked" + ext, dir / ("link" + ext));
    out.push_back({"link", dir / ("link" + ext), ""});
    ::mkfifo((dir / ("fifo" + ext)).c_str(), 0644);
    out.push_back({"named pipe", dir / ("fifo" + ext), "it is a named pipe, not a file"});
    fs::create_directories(dir / ("folder" + ext));
    out.push_back({"folder", dir / ("folder" + ext), "it is a folder"});
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = (dir / ("sock" + ext)).string();
    if (sock.size() < sizeof addr.sun_path) {
        std::strcpy(addr.sun_path, sock.c_str());
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            out.push_back({"socket", dir / ("sock" + ext), "it is a socket, not a file"});
    }
    ::close(s);
    // A link into the folder's own device node: the writer must not follow it into a rename.
    if (::mknod((dir / ("null" + ext)).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        fs::create_symlink("null" + ext, dir / ("to-null" + ext));
        out.push_back({"link to a device", dir / ("to-null" + ext), "it is a device, not a file"});
    }
    write_file(dir / ("readonly" + ext), "old");
    fs::permissions(dir / ("readonly" + ext), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    out.push_back({"read-only file", dir / ("readonly" + ext), "read-only"});
    return out;
}

// `write` writes to the path and throws on failure; `content_ok` judges the written file.
inline std::vector<std::string> check_safe_writer(const std::filesystem::path& dir, const std::string& ext,
                                                  const std::function<void(const std::filesystem::path&)>& write,
                                                  const std::function<bool(const std::filesystem::path&)>& content_ok) {
    namespace fs = std::filesystem;
    std::vector<std::string> faults;
    for (const OddTarget& t : make_odd_targets(dir, ext)) {
        struct stat before {};
        ::lstat(t.path.c_str(), &before);
        std::string error;
        try {
            write(t.path);
        } catch (const std::exception& e) {
            error = e.what();
        }
        struct stat after {};
        ::lstat(t.path.c_str(), &after);
        if (before.st_ino != after.st_ino || (before.st_mode & S_IFMT) != (after.st_mode & S_IFMT))
            faults.push_back(t.label + ": the path itself was replaced");
        if (t.refusal.empty()) {
            if (!error.empty()) faults.push_back(t.label + ": refused: " + error);
            else if (!content_ok(fs::canonical(t.path))) faults.push_back(t.label + ": the linked file was not written");
        } else if (error.find(t.refusal) == std::string::npos) {
            faults.push_back(t.label + ": expected a refusal naming '" + t.refusal + "', got '" + error + "'");
        }
    }
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp") != std::string::npos ||
            entry.path().filename().string().ends_with(".part"))
            faults.push_back("a temporary file was left: " + entry.path().filename().string());
    // The device node copy is the test's own; it goes with the folder.
    return faults;
}

}  // namespace velquor::test
