// Vornel, the label printing program: serves its HTTP API and the label designer page on
// 127.0.0.1 and shows the page in a web-view window, or in the default browser when the program
// was built without Qt WebEngine (the lifetime watchdog then ends the process with the last page).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#ifdef VELQUOR_HAVE_WEBENGINE
#include <QCloseEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "backend/api.h"
#include "backend/http_server.h"
#include "backend/launcher.h"
#include "backend/lifetime.h"
#include "core/app_paths.h"
#include "core/error_log.h"

namespace {

#ifndef VELQUOR_HAVE_WEBENGINE
volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }
#endif

#ifdef VELQUOR_HAVE_WEBENGINE
// What the page says on its console when its own question at the window's close was answered so
// that the window may go.
constexpr const char* CLOSE_ANSWERED = "vornel: the window may close";
// How long the page has to answer before the window goes without it (a page that never loaded,
// or one that hangs, must not keep the window).
constexpr int PAGE_ANSWER_MS = 3000;

class DesignerPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    std::function<void()> on_close_answered;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
        if (message == QLatin1String(CLOSE_ANSWERED) && on_close_answered) on_close_answered();
    }
};

// The designer's window. Its close asks the page first, with the page's own question about a
// label that is not saved (as New and Open ask it); it closes once that is answered Discard, or
// at once when nothing is unsaved or the page cannot be asked.
class DesignerWindow : public QWebEngineView {
public:
    DesignerWindow() {
        _page = new DesignerPage(this);
        _page->on_close_answered = [this] { close_now(); };
        setPage(_page);
        connect(_page, &QWebEnginePage::windowCloseRequested, this, [this] { close_now(); });
    }
    // Out of the page's own call, on the window's next turn: the web engine must not have its
    // view hidden while it is still delivering the page's message.
    void close_now() {
        _may_close = true;
        QTimer::singleShot(0, this, [this] { close(); });
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (_may_close) {
            QWebEngineView::closeEvent(event);
            return;
        }
        event->ignore();
        const int attempt = ++_attempt;
        QPointer<DesignerWindow> self(this);
        _page->runJavaScript(
            QStringLiteral("window.vornel && window.vornel.requestClose ? (window.vornel.requestClose(), true) : false"),
            [self, attempt](const QVariant& asked) {
                if (!self) return;
                if (!asked.toBool()) self->close_now();
                else if (attempt == self->_attempt) self->_answered_at = attempt;
            });
        QTimer::singleShot(PAGE_ANSWER_MS, this, [this, attempt] {
            // The page never took the question: the window goes as it did before it could ask.
            if (_answered_at < attempt && attempt == _attempt) close_now();
        });
    }

private:
    DesignerPage* _page = nullptr;
    bool _may_close = false;
    int _attempt = 0;
    int _answered_at = 0;
};

#ifndef _WIN32
// A service manager's stop (SIGTERM), Ctrl+C and the session's end (SIGHUP): the page hands its
// unsaved label to the program, which keeps it for the next start, and the process ends.
int g_signal_fd = -1;

void on_ending_signal(int sig) {
    // The second signal ends the program at once, as it would have without this handler.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &dfl, nullptr);
    const char byte = static_cast<char>(sig);
    if (g_signal_fd < 0 || ::write(g_signal_fd, &byte, 1) != 1) ::raise(sig);
}

void end_on_signals(DesignerWindow& window) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, fd = fds[0]] {
        char byte = 0;
        while (::read(fd, &byte, 1) > 0) {
        }
        velquor::root_logger().info("Ending on signal {}", static_cast<int>(byte));
        // The page answers once the draft is with the program; one that cannot answer holds the
        // end back no longer than this.
        QTimer::singleShot(PAGE_ANSWER_MS, [] { velquor::backend::end_process_now(); });
        window.page()->runJavaScript(
            QStringLiteral("window.vornel && window.vornel.flushDraft ? window.vornel.flushDraft() : false"),
            [](const QVariant& kept) {
                if (!kept.toBool()) velquor::root_logger().info("No unsaved label to keep");
                velquor::backend::end_process_now();
            });
    });
    g_signal_fd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
}
#endif

void prepare_web_engine() {
#ifndef _WIN32
    // Chromium refuses to run its sandbox as root.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    // The embedded browser talks to this program only: no update checks or other background calls.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --disable-background-networking --disable-component-update";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace velquor;
    using namespace velquor::backend;
    const long long start_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::filesystem::path dir = program_dir();
    try {
        // Vornel keeps no hang watchdog: only its own log decides where it logs.
        static constexpr LogFile VORNEL_LOG_FILES[] = {LogFile::ErrorLog};
        std::string elsewhere;
        const std::filesystem::path log_dir = resolve_log_dir(dir, VORNEL_LOG_FILES, &elsewhere);
        setup_logging(log_dir, "Vornel");
        if (!elsewhere.empty()) {
            root_logger().warning("Logging to {}: {}", log_dir.string(), elsewhere);
            std::fprintf(stderr, "Logging to %s: %s\n", log_dir.string().c_str(), elsewhere.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vornel: no error log: %s\n", e.what());
    }

    std::unique_ptr<VornelApi> api;
    try {
        api = std::make_unique<VornelApi>(
            ApiOptions{dir / "frontend", dir / "Projects", dir, executable_path(), new_api_token(), ""});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vornel: %s\n", e.what());
        root_logger().error("Vornel cannot start: {}", e.what());
        return 1;
    }

    std::uint16_t port = pick_port();
    std::unique_ptr<HttpServer> server;
    for (const std::uint16_t candidate : {port, std::uint16_t(0)}) {
        try {
            server = std::make_unique<HttpServer>(HOST, candidate, *api);
            break;
        } catch (const std::exception& e) {  // taken since the probe: any free port will do
            root_logger().error("Vornel cannot listen on {}:{}: {}", HOST, candidate, e.what());
        }
    }
    if (server) {
        port = server->port();
        api->set_port(port);
        server->start();
    }
    const std::string url = ui_url(port, start_seconds, api->token());
    wait_for_server(HOST, port);

#ifdef VELQUOR_HAVE_WEBENGINE
    prepare_web_engine();
    QApplication app(argc, argv);
    DesignerWindow view;
#ifndef _WIN32
    end_on_signals(view);
#endif
    view.setWindowTitle("Vornel");
    view.resize(1500, 900);
    view.setMinimumSize(1150, 700);
    view.load(QUrl(QString::fromStdString(url)));
    view.show();
    app.exec();
    // Closing the window ends everything at once: watches, monitors and requests in progress too.
    end_process_now();
#else
    std::printf("Qt WebEngine not installed — opening in browser: %s\n", url.c_str());
    std::fflush(stdout);
    BrowserLifetimeWatchdog watchdog(api->lifetime());
    QApplication app(argc, argv);
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    std::signal(SIGINT, on_interrupt);
    while (!interrupted) std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
#endif
}
