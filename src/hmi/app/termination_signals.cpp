#include "hmi/app/termination_signals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "core/error_log.h"
#include "core/thread_stacks.h"
#include "logic/st/st_runtime.h"

namespace velquor {

namespace {

// A service manager's stop, Ctrl+C, and the end of the terminal or desktop session.
constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_requested{false};

void on_termination(int sig) {
    // A scan in progress (a loop faulting on every pass) would hold the orderly end back, and so
    // would a stack dump under way (the hang watchdog's, or one on the GUI thread itself).
    logic::request_scan_stop();
    end_stack_dumps_with_process();
    const int fd = g_wake_fd.load();
    // The second signal ends the program at once, as it would have without this handler.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (const int s : ENDING_SIGNALS) ::sigaction(s, &dfl, nullptr);
    if (fd < 0) {
        ::raise(sig);
        return;
    }
    const char byte = static_cast<char>(sig);
    (void)!::write(fd, &byte, 1);
}

}  // namespace

void install_orderly_termination(QObject* context, std::function<void()> on_signal) {
    if (g_wake_fd.load() >= 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [fd = fds[0], on_signal] {
        char byte = 0;
        while (::read(fd, &byte, 1) > 0) {
        }
        root_logger().info("Ending on signal {}", static_cast<int>(byte));
        g_requested.store(true);
        // The end waits for no machine code: a compile on a busy core could hold it for seconds.
        logic::end_native_compiles_with_process();
        // The scan that was running has stopped; the orderly end's own routines run whole.
        logic::clear_scan_stop();
        try {
            on_signal();
        } catch (const std::exception& e) {
            root_logger().error("The orderly end failed: {}", e.what());
        }
    });
    g_wake_fd.store(fds[1]);
    struct sigaction sa {};
    sa.sa_handler = on_termination;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int s : ENDING_SIGNALS) ::sigaction(s, &sa, nullptr);
}

bool termination_requested() { return g_requested.load(); }

void end_event_loops() {
    // exit() ends every loop on the stack (a box's too) and makes any later one return at once;
    // quit() then closes the windows in order, so a question a window's close asks returns at
    // once as well and never keeps the studio waiting.
    QCoreApplication::exit(0);
    QCoreApplication::quit();
}

}  // namespace velquor
