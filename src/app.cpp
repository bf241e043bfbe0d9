// Vornel, the label printing program: serves its HTTP API and the label designer page on
// 127.0.0.1 and shows the page in a web-view window, or in the default browser when the program
// was built without Qt WebEngine (the lifetime watchdog then ends the process with the last page).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#ifdef VELQUOR_HAVE_WEBENGINE
#include <QWebEngineView>
#endif

#ifndef _WIN32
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
        std::string elsewhere;
        const std::filesystem::path log_dir = resolve_log_dir(dir, &elsewhere);
        setup_logging(log_dir, "Vornel");
        if (!elsewhere.empty()) {
            root_logger().warning("Logging to {}: {}", log_dir.string(), elsewhere);
            std::fprintf(stderr, "vornel: logging to %s: %s\n", log_dir.string().c_str(), elsewhere.c_str());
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
    QWebEngineView view;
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
