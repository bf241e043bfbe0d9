#pragma once
// Opens the brief editor page in a browser window of its own: Edge or Chrome in application mode
// (the page saves brief folders through the File System Access API, which those browsers have),
// else the desktop's default browser. Keeps no state; every call opens another window.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QObject;

namespace velquor::brief {

inline constexpr const char* PAGE = "Project_Brief_Builder.html";

// The installed browsers, Edge before Chrome; Edge's 32-bit program folder first, Chrome's 64-bit
// one first. Written the Windows way, with %VAR% references.
inline constexpr std::array<const char*, 6> _BROWSERS = {
    "%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe",
    "%ProgramFiles%\\Microsoft\\Edge\\Application\\msedge.exe",
    "%LocalAppData%\\Microsoft\\Edge\\Application\\msedge.exe",
    "%ProgramFiles%\\Google\\Chrome\\Application\\chrome.exe",
    "%ProgramFiles(x86)%\\Google\\Chrome\\Application\\chrome.exe",
    "%LocalAppData%\\Google\\Chrome\\Application\\chrome.exe",
};

// The page is missing, or a folder stands in its place; what() is the page path and nothing else.
class PageNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Environment variables by name, as the browser search reads them.
using Environment = std::map<std::string, std::string>;
// This process's environment.
Environment process_environment();

// Starts a program from its argument vector (the program first); with close_fds the program
// inherits no open descriptor of the studio beyond standard input, output and error.
using Popen = std::function<void(const std::vector<std::string>& args, bool close_fds)>;

// How the page was opened: `how` is "app" (Edge or Chrome in application mode) or "default" (the
// desktop's default browser); `page` is page_path() unchanged.
struct BuilderOpened {
    std::string how;
    std::string page;
};

// Beside the executable in the built program (compiled), else in tools/Project_Brief/ of the
// development tree; absent means whichever this program is. Whether the file exists is not tested.
std::string page_path(std::optional<bool> compiled = {});

// The first candidate of _BROWSERS that names a regular file once its variables are expanded
// (names without regard to case; a candidate with an unset variable is skipped), else "msedge",
// "chrome" (and "chromium" outside Windows) on the PATH of `env`; empty when none is found.
std::string find_browser(const Environment& env);
std::string find_browser();

// The file URL of `path` made absolute and canonical (symbolic links followed), percent-encoded.
std::string file_url(const std::string& path);

// What failed when the browser ended at once with an error after its start (a browser that
// refuses to run as root, no program for the page): the browser's own words, on the GUI thread.
using BrowserFailed = std::function<void(const std::string& what)>;

// Starts the page in Edge or Chrome in application mode without waiting for it, or hands it to
// the desktop's default browser when neither is found. Throws PageNotFoundError before anything
// is sought or started; a browser that fails to start throws popen's error unchanged. An empty
// popen starts the browser with no shell and watches its first seconds: an end with an error
// reaches `failed` (dropped when `context` goes first).
BuilderOpened open_builder(const Popen& popen = {}, const BrowserFailed& failed = {}, QObject* context = nullptr);
// open_builder for the page at `page` in place of page_path().
BuilderOpened _open_page(const std::string& page, const Popen& popen = {}, const BrowserFailed& failed = {},
                         QObject* context = nullptr);

}  // namespace velquor::brief
