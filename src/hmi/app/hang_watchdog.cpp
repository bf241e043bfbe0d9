#include "hmi/app/hang_watchdog.h"

#include "core/app_paths.h"
#include "core/datetime_value.h"
#include "core/error_log.h"
#include "core/safe_file.h"
#include "core/thread_name.h"
#include "core/thread_stacks.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velquor {

struct HangWatcher::State {
    // Steady-clock reading of the latest heartbeat; written on the GUI thread, read by the watcher.
    std::atomic<std::int64_t> last_ns{0};
};

namespace {

std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Fixed with one decimal whatever the process locale (QApplication sets the C locale from the
// environment, so printf could write a comma).
std::string one_decimal(double seconds) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

// Diagnostics must never disturb the program, so every failure (missing folder, no permission,
// full disk) is swallowed; a dump file that cannot be used is told in the error log, once.
void append_text(AppendedLogFile& file, const std::string& text) noexcept {
    file.append(text);
    try {
        if (const std::string note = file.take_move_note(); !note.empty()) {
            // Said on both, as where the error log goes is: whoever looks for the hangs finds them.
            root_logger().warning("{}", note);
            std::fprintf(stderr, "%s\n", note.c_str());
        }
    } catch (...) {
    }
}

void check_timings(const HangWatchdogTimings& t) {
    if (t.heartbeat_ms <= 0) throw std::invalid_argument("hang watchdog: the heartbeat interval must be positive");
    if (!(t.threshold_s >= 0.0) || !std::isfinite(t.threshold_s))
        throw std::invalid_argument("hang watchdog: the hang threshold must be a finite number of seconds >= 0");
    if (!(t.check_period_s > 0.0) || !std::isfinite(t.check_period_s))
        throw std::invalid_argument("hang watchdog: the check period must be a finite number of seconds > 0");
}

}  // namespace

HangWatcher::HangWatcher(QObject* parent, std::shared_ptr<State> state, std::string log_path,
                         std::shared_ptr<AppendedLogFile> file, HangWatchdogTimings timings)
    : QObject(parent), _state(std::move(state)), _log_path(std::move(log_path)), _file(std::move(file)),
      _timings(timings) {
    _thread = std::jthread([this](std::stop_token stop) {
        set_thread_name("hang-watch");
        watch(std::move(stop));
    });
}

HangWatcher::~HangWatcher() { stop(); }

void HangWatcher::stop() {
    if (!_thread.joinable()) return;
    _thread.request_stop();  // wakes the sleep below through its stop callback
    _thread.join();
}

void HangWatcher::watch(std::stop_token stop) {
    try {
        const std::chrono::duration<double> period(_timings.check_period_s);
        bool dumped = false;  // latch of the current hang episode
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(_sleep_mutex);
                _sleep.wait_for(lock, stop, period, [] { return false; });
            }
            if (stop.stop_requested()) return;
            const double silence =
                static_cast<double>(monotonic_ns() - _state->last_ns.load(std::memory_order_acquire)) / 1e9;
            if (silence <= _timings.threshold_s) {
                dumped = false;
                continue;
            }
            if (dumped) continue;
            dumped = true;  // set first: a failed write still counts as this episode's dump
            // The header goes first: a dump that takes long (or never ends) still shows the hang.
            append_text(*_file, "\n=== Hang detected " + datetime_value::local_stamp_now() +
                                    " -- main thread unresponsive for " + one_decimal(silence) + "s ===\n");
            std::string stacks;
            try {
                // The program's end stops this thread: the dump is cut then, never waited for.
                stacks = capture_all_thread_stacks(stop);
            } catch (const std::exception& e) {
                stacks = std::string("(thread stacks could not be captured: ") + e.what() + ")\n";
            }
            append_text(*_file, stacks);
        }
    } catch (...) {
        // Nothing the watcher does may take the program down; it simply stops watching.
    }
}

QTimer* start_hang_watchdog(QApplication& app, const std::string& log_path, const std::string& version_label,
                            const HangWatchdogTimings& timings) {
    check_timings(timings);
    auto file = std::make_shared<AppendedLogFile>(LogFile::FreezeDump, log_path, app_data_dir(false));
    // With no dump file of its own to take them, the hang entries go into the error log.
    file->set_fallback([] { return logging_configured() ? configured_log_path() : std::filesystem::path(); },
                       [](std::string_view entry) {
                           while (!entry.empty() && entry.front() == '\n') entry.remove_prefix(1);
                           while (!entry.empty() && entry.back() == '\n') entry.remove_suffix(1);
                           root_logger().log(LogLevel::Warning, entry);
                           return true;
                       });
    append_text(*file,
                "\n--- Hang watchdog started " + datetime_value::local_stamp_now() + " (" + version_label + ") ---\n");

    auto state = std::make_shared<HangWatcher::State>();
    state->last_ns.store(monotonic_ns());

    auto* timer = new QTimer(&app);
    timer->setInterval(timings.heartbeat_ms);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [state] { state->last_ns.store(monotonic_ns(), std::memory_order_release); });
    timer->start();

    auto* watcher = new HangWatcher(&app, std::move(state), log_path, std::move(file), timings);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, watcher, &HangWatcher::stop);
    return timer;
}

QTimer* start_hang_watchdog(QApplication& app, const std::string& log_path, const std::string& version_label) {
    return start_hang_watchdog(app, log_path, version_label, HangWatchdogTimings{});
}

}  // namespace velquor
