#include "hmi/app/desktop_open.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include <QDesktopServices>
#include <QProcess>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/process_spawn.h"
#endif

#include "hmi/qt_text.h"

namespace velquor {
namespace {

#ifndef _WIN32
// An end within this time with an error is the program failing to show the file; a later one is
// the user's business.
constexpr auto kStartWindow = std::chrono::seconds(15);
constexpr int kPollMs = 100;
constexpr int kSlowPollMs = 2000;

// The last non-empty line of what the program wrote.
QString last_words(int fd) {
    std::string out;
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    const std::size_t nl = out.find_last_of('\n');
    return to_qstring(nl == std::string::npos ? out : out.substr(nl + 1));
}

// Waits for `pid` without blocking: polled on the GUI thread until it has ended (and is reaped).
struct Watch {
    pid_t pid = 0;
    int output = -1;
    std::chrono::steady_clock::time_point started;
    QPointer<QObject> context;
    StartFailed failed;
};

void poll(std::shared_ptr<Watch> w) {
    int status = 0;
    const pid_t done = ::waitpid(w->pid, &status, WNOHANG);
    const bool early = std::chrono::steady_clock::now() - w->started < kStartWindow;
    if (done == 0) {
        QTimer::singleShot(early ? kPollMs : kSlowPollMs, [w] { poll(w); });
        return;
    }
    const bool error = done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    const QString said = w->output >= 0 ? last_words(w->output) : QString();
    if (w->output >= 0) ::close(w->output);
    if (!error || !early || !w->context || !w->failed) return;
    QString what = said;
    if (what.isEmpty())
        what = WIFEXITED(status) ? QStringLiteral("it ended with exit code %1").arg(WEXITSTATUS(status))
                                 : QStringLiteral("it ended on a signal");
    w->failed(what);
}

// Watches the child `pid` (its output in `output`, or -1) from the GUI thread.
void watch(pid_t pid, int output, QObject* context, StartFailed failed) {
    auto w = std::make_shared<Watch>();
    w->pid = pid;
    w->output = output;
    w->started = std::chrono::steady_clock::now();
    w->context = context;
    w->failed = std::move(failed);
    QTimer::singleShot(kPollMs, [w] { poll(w); });
}
#endif

}  // namespace

void start_watched(const std::vector<std::string>& args, QObject* context, StartFailed failed) {
#ifdef _WIN32
    (void)context;
    (void)failed;
    QStringList rest;
    for (std::size_t i = 1; i < args.size(); ++i) rest << to_qstring(args[i]);
    if (!QProcess::startDetached(to_qstring(args.front()), rest)) throw std::runtime_error("cannot start " + args.front());
#else
    ChildSetup setup;
    setup.close_other_fds = true;
    setup.search_path = true;
    watch(spawn_process(args, setup), -1, context, std::move(failed));
#endif
}

void open_with_desktop(const QString& path, QObject* context, StartFailed failed) {
#ifdef _WIN32
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)) && failed) failed(QStringLiteral("no program opened it"));
    (void)context;
#else
    // Qt's own opener reports success as soon as xdg-open runs, also when it then finds no
    // program; xdg-open's last words say why. Its output goes to a file of its own, unlinked at
    // once, so that they can be read.
    char name[] = "/tmp/velquor-open-XXXXXX";
    const int output = ::mkostemp(name, O_CLOEXEC);
    if (output >= 0) ::unlink(name);
    ChildSetup setup;
    setup.close_other_fds = true;
    setup.search_path = true;
    setup.stdin_null = true;
    setup.output_fd = output;
    pid_t pid = 0;
    try {
        pid = spawn_process({"xdg-open", to_std(path)}, setup);
    } catch (const std::exception& e) {
        if (output >= 0) ::close(output);
        if (failed) failed(to_qstring(e.what()));
        return;
    }
    watch(pid, output, context, std::move(failed));
#endif
}

}  // namespace velquor
