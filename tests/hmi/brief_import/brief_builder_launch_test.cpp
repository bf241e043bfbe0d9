// The brief page launcher: the browser table read through a given environment, the PATH search,
// the page's places and file URL, and the browser really started (a recording "msedge" script).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include <QDesktopServices>
#include <QTest>
#include <QObject>
#include <QUrl>

#include "core/process_spawn.h"
#include "hmi/brief_import/brief_builder_launch.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "hmi/url_catcher.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::UrlCatcher;

// Runs the test in `dir`, so relative paths land there.
class ScopedCwd {
public:
    // The old folder is stored in the initializer list, before the body moves the process. The
    // tests declare this object after their TempDir, so it is destroyed first and the process has
    // left the folder by the time the TempDir goes. The current folder belongs to the whole
    // process, not to one thread.
    explicit ScopedCwd(const fs::path& dir) : _old(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(_old); }

private:
    fs::path _old;
};

// The default text is an empty shell script, enough for a search that looks at files without
// running them. The permissions replace those the file was written with; the execute bits are what
// separates this from a plain test::write_file.
void make_program(const fs::path& p, const std::string& text = "#!/bin/sh\n") {
    test::write_file(p, text);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A newline at the end adds no empty last line, so "a\nb\n" gives two entries, while an empty line
// in the middle is kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

// Where each of the six candidates lands under the program folders of the environment below.
const std::vector<fs::path> CANDIDATE_PLACES = {
    fs::path("pf86") / "Microsoft" / "Edge" / "Application" / "msedge.exe",
    fs::path("pf") / "Microsoft" / "Edge" / "Application" / "msedge.exe",
    fs::path("local") / "Microsoft" / "Edge" / "Application" / "msedge.exe",
    fs::path("pf") / "Google" / "Chrome" / "Application" / "chrome.exe",
    fs::path("pf86") / "Google" / "Chrome" / "Application" / "chrome.exe",
    fs::path("local") / "Google" / "Chrome" / "Application" / "chrome.exe",
};

// Each case builds its own installation in a new folder and passes the environment in as a value,
// so browsers installed on the test machine cannot change the result.
TEST(BriefBuilderLaunch, BrowserTableOrderAndSkips) {
    struct Case {
        const char* what;
        bool x86_set;
        std::set<int> files;    // candidates (1-based) installed as files
        std::set<int> folders;  // candidates with a folder in the file's place
        bool literal_x86;       // files at the unexpanded "%ProgramFiles(x86)%" paths
        int expected;           // 0: none
    };
    // In the second case candidates 1, 2 and 5 exist as files, but 1 and 5 hang on the unset
    // variable, so 2 is expected. In the third case 1 and 5 drop out the same way and 6 is left.
    const std::vector<Case> cases = {
        {"all six installed: Edge in the 32-bit program folder", true, {1, 2, 3, 4, 5, 6}, {}, false, 1},
        {"ProgramFiles(x86) unset skips 1, even with a file at the literal name", false, {1, 2, 5}, {}, true, 2},
        {"ProgramFiles(x86) unset skips 5 too", false, {1, 5, 6}, {}, true, 6},
        {"Edge per user before Chrome per machine", true, {3, 4}, {}, false, 3},
        {"Chrome in both program folders: the 64-bit one", true, {4, 5}, {}, false, 4},
        {"a folder in a candidate's place is skipped", true, {2}, {1}, false, 2},
        {"only folders: nothing", true, {}, {1, 3, 6}, false, 0},
        {"nothing installed", true, {}, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // Moving into the folder gives the literal "%ProgramFiles(x86)%" files their effect: a
        // search that used the unexpanded text as a relative path would find them here.
        ScopedCwd cwd(tmp.path());
        // Candidates are numbered from 1 so that 0 can stand for no browser, hence the minus one.
        for (int i : c.files) make_program(tmp.path() / CANDIDATE_PLACES[i - 1]);
        for (int i : c.folders) fs::create_directories(tmp.path() / CANDIDATE_PLACES[i - 1]);
        if (c.literal_x86) {
            // Both ways the unexpanded text could be read as a relative path here.
            make_program(tmp / "%ProgramFiles(x86)%" / "Microsoft" / "Edge" / "Application" / "msedge.exe");
            make_program(tmp / "%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe");
            make_program(tmp / "%ProgramFiles(x86)%" / "Google" / "Chrome" / "Application" / "chrome.exe");
        }
        // Names in other cases than the table's: Windows compares them without regard to case.
        Environment env{{"PROGRAMFILES", (tmp / "pf").string()},
                        {"localappdata", (tmp / "local").string()},
                        {"PATH", ""}};
        // When the case leaves it out, the variable is absent from the environment, not empty.
        if (c.x86_set) env["programfiles(X86)"] = (tmp / "pf86").string();
        const std::string found = find_browser(env);
        if (c.expected == 0) EXPECT_EQ(found, "");
        else EXPECT_EQ(found, (tmp.path() / CANDIDATE_PLACES[c.expected - 1]).string());
    }
}

// The search goes by name first and by folder second: msedge is looked for in every PATH folder
// before chrome is, and chrome before chromium.
TEST(BriefBuilderLaunch, ProgramSearchPath) {
    struct Case {
        const char* what;
        std::vector<std::string> programs;  // "dir/name": executable; "dir/name!": not executable; "dir/name/": folder
        std::string path;                   // folders as "a:b", relative to the test folder
        bool candidate2;                    // Edge installed in the 64-bit program folder
        std::string expected;               // "dir/name", or empty
    };
    // In the first case folder a comes first and holds chrome, yet b/msedge wins because its name
    // ranks higher. The case with the ":" path puts msedge in the current folder itself, which an
    // empty entry would reach under the usual shell reading.
    const std::vector<Case> cases = {
        {"msedge in a later folder before chrome in an earlier one", {"a/chrome", "b/msedge"}, "a:b", false, "b/msedge"},
        {"folders in PATH order", {"a/msedge", "b/msedge"}, "b:a", false, "b/msedge"},
        {"a file that is not executable, or a folder, is passed over", {"a/msedge!", "b/msedge/", "c/msedge"},
         "a:b:c", false, "c/msedge"},
        {"chrome before chromium", {"a/chromium", "b/chrome"}, "a:b", false, "b/chrome"},
        {"chromium last", {"a/chromium"}, "a", false, "a/chromium"},
        {"an installed candidate before PATH", {"a/msedge"}, "a", true, "candidate"},
        {"an empty PATH entry is not the current folder", {"msedge"}, ":", false, ""},
        {"nothing on PATH", {"a/firefox"}, "a", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        ScopedCwd cwd(tmp.path());
        for (std::string p : c.programs) {
            // The last character of each entry chooses what is made: a slash a folder, an
            // exclamation mark a file without execute permission, anything else a program. The
            // mark is cut off the file's name.
            if (p.back() == '/') fs::create_directories(tmp / p);
            else if (p.back() == '!') test::write_file(tmp / p.substr(0, p.size() - 1), "#!/bin/sh\n");
            else make_program(tmp / p);
        }
        std::string path;
        // Rewrites the short folder names as absolute paths. The bound is "less or equal" so that
        // an empty last entry still gets its turn: ":" is read as two empty parts and comes out as
        // ":" again.
        for (std::size_t start = 0; start <= c.path.size();) {
            // find gives npos for the last part, and the minimum turns that into the end of the
            // text.
            const std::size_t end = std::min(c.path.find(':', start), c.path.size());
            const std::string dir = c.path.substr(start, end - start);
            path += (start ? ":" : "") + (dir.empty() ? "" : (tmp / dir).string());
            start = end + 1;
        }
        Environment env{{"PATH", path}};
        // ProgramFiles is set just for this case, where Edge is installed and msedge is on PATH as
        // well. The installed one must win.
        if (c.candidate2) {
            env["ProgramFiles"] = (tmp / "pf").string();
            make_program(tmp.path() / CANDIDATE_PLACES[1]);
        }
        const std::string expected = c.expected.empty()       ? ""
                                     : c.expected == "candidate" ? (tmp.path() / CANDIDATE_PLACES[1]).string()
                                                                 : (tmp / c.expected).string();
        EXPECT_EQ(find_browser(env), expected);
    }
}

TEST(BriefBuilderLaunch, PagePathBesideTheProgramOrInTheDevelopmentTree) {
    // The link names the running program's own file, so the expected folder does not depend on
    // where the test is started from.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(page_path(true), (exe.parent_path() / "Project_Brief_Builder.html").string());
    const fs::path root = VELQUOR_SOURCE_DIR;
    // The page itself may be absent from the tree, so the root is proved by a source folder that
    // has to be there.
    ASSERT_TRUE(fs::is_directory(root / "src" / "hmi" / "brief_import")) << "the root holds the studio's sources";
    EXPECT_EQ(page_path(false), root.string() + "/tools/Project_Brief/Project_Brief_Builder.html");
    EXPECT_TRUE(fs::path(page_path(false)).is_absolute());
    // This test program is a development build.
    EXPECT_EQ(page_path(), page_path(static_cast<bool>(VELQUOR_DISTRIBUTED_BUILD)));
    EXPECT_EQ(page_path(), page_path(false));
}

// The URL must be the same whichever way the file is named: through a link, relative to the
// current folder, or with dot segments.
TEST(BriefBuilderLaunch, FileUrlIsAbsoluteCanonicalAndEncoded) {
    TempDir tmp;
    // The temporary folder may itself lie behind a symbolic link. The expected URL is built on the
    // resolved path, as file_url resolves links too.
    const fs::path real = fs::canonical(tmp.path());
    // The name holds the characters that need encoding: a two-byte UTF-8 letter that becomes
    // %C3%A9, blanks, a # that would otherwise start a fragment, and a % that would otherwise
    // start an escape.
    test::write_file(real / "real dir" / "Pag\xc3\xa9 #1 100%.html", "<html></html>");
    fs::create_directory_symlink(real / "real dir", real / "link");
    const std::string expected = "file://" + real.string() + "/real%20dir/Pag%C3%A9%20%231%20100%25.html";
    EXPECT_EQ(file_url((real / "link" / "Pag\xc3\xa9 #1 100%.html").string()), expected);
    ScopedCwd cwd(real / "link");
    EXPECT_EQ(file_url("Pag\xc3\xa9 #1 100%.html"), expected) << "relative to the current folder";
    // The process entered the folder through the link but stands in "real dir". Its parent is
    // therefore the temporary folder, and the path goes back in through the link.
    EXPECT_EQ(file_url("../link/./Pag\xc3\xa9 #1 100%.html"), expected);
}

// A browser is on PATH and the desktop handler is caught, so both ways of opening a page are open.
// The zero count and the empty list at the end show that the page is checked before either is
// tried.
TEST(BriefBuilderLaunch, MissingPageRaisesWithItsPathBeforeAnything) {
    TempDir tmp;
    make_program(tmp / "bin" / "msedge");
    ScopedEnv path("PATH", (tmp / "bin").string().c_str());
    UrlCatcher catcher;
    int started = 0;
    const Popen popen = [&](const std::vector<std::string>&, bool) { ++started; };
    // A folder with the page's name exists but is no page, so it must raise the same error as a
    // path with nothing there.
    fs::create_directories(tmp / "folder" / PAGE);
    for (const fs::path& page : {tmp / "none" / PAGE, tmp / "folder" / PAGE}) {
        SCOPED_TRACE(page.string());
        try {
            _open_page(page.string(), popen);
            ADD_FAILURE() << "no error";
        } catch (const PageNotFoundError& e) {
            // The error text is the bare path, with no words around it.
            EXPECT_EQ(std::string(e.what()), page.string());
        }
    }
    // The tree ships no page, so the command itself reports the computed place.
    if (!fs::exists(page_path())) {
        try {
            open_builder(popen);
            ADD_FAILURE() << "no error";
        } catch (const PageNotFoundError& e) {
            EXPECT_EQ(std::string(e.what()), page_path());
        }
    }
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(catcher.opened.empty());
}

// With no browser to start, the page goes to the desktop's default handler, and the caller learns
// this from how being "default".
TEST(BriefBuilderLaunch, NoBrowserHandsThePageToTheDesktop) {
    TempDir tmp;
    test::write_file(tmp / "pages" / PAGE, "<html></html>");
    fs::create_directory_symlink(tmp / "pages", tmp / "link");
    ScopedEnv path("PATH", "");
    ScopedEnv pf("ProgramFiles", nullptr), pf86("ProgramFiles(x86)", nullptr);
    // The rest of the test means nothing if a browser is still found, so this stops it early.
    ASSERT_EQ(find_browser(), "");
    UrlCatcher catcher;
    int started = 0;
    // The page is reached through a link to show that this route passes the path on as given,
    // where the browser route puts a resolved URL on the command line.
    const std::string page = (tmp / "link" / PAGE).string();
    const BuilderOpened r = _open_page(page, [&](const std::vector<std::string>&, bool) { ++started; });
    EXPECT_EQ(r.how, "default");
    EXPECT_EQ(r.page, page);
    EXPECT_EQ(started, 0);
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QString::fromStdString(page))) << "the path as given, unresolved";
}

// A stand-in browser: records its arguments, its parent, where its standard input and output
// lead, and the descriptors that a program it runs inherits.
void make_recording_browser(const fs::path& program, const fs::path& out) {
    // The tools are called by full path because the caller's PATH holds just the browser's folder.
    // Descriptors 0 and 1 are read through $$, the script's own process: inside $( ) the
    // substitution's own output is a pipe, and /proc/self would show that. The args file starts
    // with $0, so it has one line more than the count. "done" is written last, so a test that sees
    // it can read the other files complete. The output path stands in single quotes and must not
    // contain one.
    make_program(program, "#!/bin/sh\n"
                          "out='" + out.string() + "'\n"
                          "in=$(/bin/readlink /proc/$$/fd/0)\n"
                          "stdout=$(/bin/readlink /proc/$$/fd/1)\n"
                          "printf '%s\\n' \"$in\" \"$stdout\" > \"$out/std\"\n"
                          "printf '%s\\n' \"$0\" \"$@\" > \"$out/args\"\n"
                          "echo \"$#\" > \"$out/count\"\n"
                          "echo \"$PPID\" > \"$out/ppid\"\n"
                          "/bin/ls -l /proc/self/fd > \"$out/fds\" 2>&1\n"
                          ": > \"$out/done\"\n");
}

TEST(BriefBuilderLaunch, StartsTheBrowserWithThreeArgumentsAndNoStudioFiles) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    const fs::path page = root / "Brief Pag\xc3\xa9s" / PAGE;
    test::write_file(page, "<html></html>");
    const fs::path out = root / "out";
    fs::create_directories(out);
    const fs::path browser = root / "bin" / "msedge";
    make_recording_browser(browser, out);
    ScopedEnv path("PATH", (root / "bin").string().c_str());
    // Unset, so that an installed candidate cannot win over the recording browser on PATH.
    ScopedEnv pf("ProgramFiles", nullptr), pf86("ProgramFiles(x86)", nullptr);
    // A descriptor opened without close-on-exec, as a library might leave one.
    const fs::path held = root / "held-by-the-studio.txt";
    test::write_file(held, "x");
    // Without O_CLOEXEC the descriptor stays open across an exec, so it reaches the child unless
    // the start closes it.
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    const BuilderOpened r = _open_page(page.string());
    EXPECT_EQ(r.how, "app");
    EXPECT_EQ(r.page, page.string());
    // The browser runs on its own after _open_page returns, so its files are waited for.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(out / "done"); }, std::chrono::seconds(10)));
    // The script counts two arguments; the third of the test's name is the program itself, listed
    // first in args.
    EXPECT_EQ(test::read_file(out / "count"), "2\n");
    EXPECT_EQ(lines_of(test::read_file(out / "args")),
              (std::vector<std::string>{browser.string(),
                                        "--app=file://" + root.string() + "/Brief%20Pag%C3%A9s/Project_Brief_Builder.html",
                                        "--window-size=1400,900"}));
    const std::string fds = test::read_file(out / "fds");
    // The listing gives each descriptor's target, so the held file's path would appear here if it
    // had been inherited.
    EXPECT_EQ(fds.find(held.string()), std::string::npos) << fds;
    // Standard input and output are the studio's own.
    EXPECT_EQ(lines_of(test::read_file(out / "std")),
              (std::vector<std::string>{fs::read_symlink("/proc/self/fd/0").string(),
                                        fs::read_symlink("/proc/self/fd/1").string()}));
    // The studio's child for its first seconds, so that an end with an error is told.
    EXPECT_EQ(std::stoi(test::read_file(out / "ppid")), static_cast<int>(::getpid()));

    // The same start keeping descriptors shows the listing would name the held file.
    fs::remove(out / "done");
    ChildSetup keep;
    spawn_detached({browser.string()}, keep);
    // "done" from the first run was removed above, so this wait can be met by the second run
    // alone. Finding the held file now proves that its absence before was not a blind spot of the
    // listing.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(out / "done"); }, std::chrono::seconds(10)));
    EXPECT_NE(test::read_file(out / "fds").find(held.string()), std::string::npos);
    ::close(fd);
}

// A browser that was found but cannot be started is an error for the caller and does not lead to
// the desktop fallback.
TEST(BriefBuilderLaunch, ABrowserThatFailsToStartReportsItsError) {
    TempDir tmp;
    test::write_file(tmp / PAGE, "<html></html>");
    // Found (a regular file in a candidate's place) but no program the system can run.
    test::write_file(tmp / "pf" / "Microsoft" / "Edge" / "Application" / "msedge.exe", "not a program");
    // PATH keeps the machine's value. That does not matter here, because an installed candidate is
    // taken before PATH is searched.
    ScopedEnv pf("ProgramFiles", (tmp / "pf").string().c_str());
    UrlCatcher catcher;
    EXPECT_THROW(_open_page((tmp / PAGE).string()), std::system_error);
    EXPECT_TRUE(catcher.opened.empty()) << "the default browser is not tried";
}

// A browser that starts and ends at once with an error (Chromium refuses to run as root without
// its sandbox switch): how it ended reaches the caller, who tells the operator.
TEST(BriefBuilderLaunch, ABrowserThatEndsAtOnceWithAnErrorIsTold) {
    if (::geteuid() != 0) GTEST_SKIP() << "the failure met here is a browser started as root";
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
    TempDir tmp;
    test::write_file(tmp / PAGE, "<html></html>");
    ScopedEnv path("PATH", "/usr/bin:/bin");
    // All three program folder variables are unset, so the search has to go on to PATH.
    ScopedEnv pf("ProgramFiles", nullptr), pf86("ProgramFiles(x86)", nullptr), local("LocalAppData", nullptr);
    QObject context;
    std::string told;
    // The empty second argument leaves the real start in place. The call already reports "app"
    // because the browser did start; its early end is told afterwards through the callback.
    const BuilderOpened r = _open_page((tmp / PAGE).string(), {}, [&](const std::string& what) { told = what; }, &context);
    EXPECT_EQ(r.how, "app");
    // qWaitFor keeps the Qt event loop running while it waits, so a report delivered through that
    // loop can arrive. A plain sleep would block it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 20000)) << "the failure was not told";
    EXPECT_NE(told.find("exit code"), std::string::npos) << told;
}

// One HTTP request line received on 127.0.0.1, or empty when none comes in time.
class RequestCatcher {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back. If any
    // step fails _port stays 0, which the test checks before it goes on. SOCK_CLOEXEC keeps the
    // socket out of the browser that is started later.
    RequestCatcher() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(_fd, 4) == 0 &&
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            _port = ntohs(addr.sin_port);
    }
    ~RequestCatcher() { ::close(_fd); }
    int port() const { return _port; }
    // timeout_ms covers the wait for a connection; after that each further piece of data may take
    // up to 5 seconds. The connection is closed without an answer, since the request line is all
    // that is needed.
    std::string first_line(int timeout_ms) {
        pollfd p{_fd, POLLIN, 0};
        // A result other than 1 means a timeout or an error, and both give an empty line.
        if (::poll(&p, 1, timeout_ms) != 1) return {};
        const int c = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return {};
        std::string text;
        char buf[2048];
        pollfd q{c, POLLIN, 0};
        // A request may arrive in pieces, so reading goes on until the first line end, a silence
        // or a closed connection.
        while (text.find("\r\n") == std::string::npos && ::poll(&q, 1, 5000) == 1) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(c);
        // If no line end came, find gives npos and whatever was received is returned.
        return text.substr(0, text.find("\r\n"));
    }

private:
    int _fd = -1;
    int _port = 0;
};

// Checks the whole way with a real browser: the page itself reports the address it was loaded
// from, and that must equal the URL on the command line.
TEST(BriefBuilderLaunch, ChromiumLoadsThePageFromItsAppUrl) {
    const fs::path chromium = "/usr/bin/chromium";
    if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    RequestCatcher catcher;
    ASSERT_GT(catcher.port(), 0);
    // The page reports the address it was loaded from to this test.
    const fs::path page = root / "Brief Pages" / PAGE;
    // The port has to be known before the page is written, so the catcher is set up first. An
    // image request needs no cross-origin permission from a file page. encodeURIComponent turns
    // the %20 in the address into %2520, so one decoding below restores %20 and not a blank.
    test::write_file(page, "<html><script>new Image().src = 'http://127.0.0.1:" + std::to_string(catcher.port()) +
                               "/loaded?href=' + encodeURIComponent(location.href);</script></html>");
    fs::create_directories(root / "bin");
    // The link puts chromium, and no other browser, in the one folder that PATH names.
    fs::create_symlink(chromium, root / "bin" / "chromium");
    ScopedEnv path("PATH", (root / "bin").string().c_str());
    ScopedEnv pf("ProgramFiles", nullptr), pf86("ProgramFiles(x86)", nullptr);
    std::unique_ptr<test::ChildProcess> browser;
    std::vector<std::string> given;
    // Keeps the arguments as the launcher made them for the checks below, then starts the browser
    // with extra switches so it can run without a display. The program and its two own arguments
    // are passed through unchanged.
    const Popen popen = [&](const std::vector<std::string>& args, bool close_fds) {
        EXPECT_TRUE(close_fds);
        given = args;
        // Headless, as root, with a profile and a home of its own and no traffic of its own.
        browser = std::make_unique<test::ChildProcess>(
            args[0],
            std::vector<std::string>{args[1], args[2], "--headless=new", "--no-sandbox",
                                     "--user-data-dir=" + (root / "profile").string(), "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update", "--disable-sync"},
            std::vector<std::string>{"HOME=" + root.string()}, root / "chromium.log");
    };
    const BuilderOpened r = _open_page(page.string(), popen);
    EXPECT_EQ(r.how, "app");
    ASSERT_TRUE(browser && browser->started());
    ASSERT_EQ(given.size(), 3u);
    // The program is the PATH entry itself, not the file that the link leads to.
    EXPECT_EQ(given[0], (root / "bin" / "chromium").string());
    // The long limit allows for a slow first start with an empty profile. If nothing arrives, the
    // browser's log is printed.
    const std::string request = catcher.first_line(60000);
    ASSERT_FALSE(request.empty()) << test::read_file(root / "chromium.log");
    const std::string href_mark = "/loaded?href=";
    const std::size_t at = request.find(href_mark);
    ASSERT_NE(at, std::string::npos) << request;
    // The request line reads "GET /loaded?href=... HTTP/1.1". The value runs from the end of the
    // mark to the next blank, and it holds no blank itself because it is encoded.
    const std::string encoded = request.substr(at + href_mark.size(), request.find(' ', at) - at - href_mark.size());
    const std::string href = QUrl::fromPercentEncoding(QByteArray::fromStdString(encoded)).toStdString();
    // The first check ties the loaded address to the argument given; the second pins its exact
    // text, so a mistake shared by both would still show.
    EXPECT_EQ("--app=" + href, given[1]);
    EXPECT_EQ(href, "file://" + root.string() + "/Brief%20Pages/Project_Brief_Builder.html");
}

}  // namespace
