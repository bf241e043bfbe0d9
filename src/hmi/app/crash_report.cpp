/*
 * Turns a failure that nothing caught into a text report and delivers it to the log, a message box
 * and standard error. Once the hook is installed, std::terminate enters on_terminate, which builds
 * a FailureReport, passes it to _excepthook and then ends the process. The stack in the report
 * comes from the recorded throw site if one is found, otherwise from the current thread.
 */
#include "hmi/app/crash_report.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <vector>

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "core/error_log.h"
#include "core/thread_stacks.h"
#include "hmi/qt_text.h"
#include "hmi/app/throw_sites.h"

namespace velquor {
namespace {

std::string format_frames(void* const* frames, int count, int skip) {
    // Outermost first, as tracebacks read. Return addresses point after the call: look the
    // caller's line up one byte earlier.
    std::string out = "Traceback (most recent call last):\n";
    std::vector<std::string> lines;
    std::vector<std::uintptr_t> pcs;
    for (int i = skip; i < count; ++i) {
        const auto addr = reinterpret_cast<std::uintptr_t>(frames[i]);
        pcs.push_back(i == 0 ? addr : addr - 1);
    }
    for (const CodePlace& place : code_places(pcs)) {
        // The filter applies only until the first frame is kept; a matching name further out stays
        // in the report.
        std::string name = place.function;
        // The throw recorder's own frames say nothing about the failure.
        if (lines.empty() && (name.find("__cxa_throw") != std::string::npos ||
                              name.find("record_throw") != std::string::npos))
            continue;
        if (name.empty()) name = "??";
        if (!place.file.empty())
            lines.push_back("  File \"" + place.file + "\", line " + std::to_string(place.line) + ", in " + name + "\n");
        else
            lines.push_back("  " + name + "\n");
    }
    // The frames arrive innermost first, so they are appended in reverse.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += *it;
    return out;
}

std::string demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : name;
    std::free(d);
    return out;
}

std::atomic<bool> g_box_open{false};

void write_stderr(const std::string& text) {
    const std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        // write may take only part of the text, so the loop goes on from what is done; an error or
        // a zero result gives up.
        const ssize_t n = ::write(2, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void on_terminate() {
    static std::atomic<bool> once{false};
    if (!once.exchange(true)) {
        // There is no current exception when std::terminate was called directly, so that case
        // reports the stack of the call itself.
        if (std::exception_ptr current = std::current_exception()) _excepthook(describe_exception(current));
        else _excepthook(FailureReport{"terminate", "std::terminate called", format_current_stack(1) + "terminate"});
    }
    // A terminate handler must not return. _Exit ends the process without running static
    // destructors or atexit handlers.
    std::_Exit(1);
}

}  // namespace

std::string format_current_stack(int skip) {
    std::array<void*, 64> frames{};
    const int n = backtrace(frames.data(), static_cast<int>(frames.size()));
    // The extra 1 drops this function's own frame, so a skip of 0 starts at the caller. Stacks
    // deeper than 64 frames lose their outermost calls.
    return format_frames(frames.data(), n, skip + 1);
}

FailureReport describe_exception(const std::exception_ptr& error) {
    FailureReport r;
    r.kind = "unknown exception";
    const void* object = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (const std::type_info* t = abi::__cxa_current_exception_type()) r.kind = demangle(t->name());
        r.message = e.what();
        // With multiple inheritance the std::exception part can lie at an offset inside the
        // object, while the lookup below goes by the address of the whole object.
        object = dynamic_cast<const void*>(&e);  // the thrown object itself
    } catch (...) {
        if (const std::type_info* t = abi::__cxa_current_exception_type()) r.kind = demangle(t->name());
    }
    if (const ThrowSite* site = find_throw_site(object)) r.report = format_frames(site->frames, site->depth, 0);
    else r.report = format_current_stack(1);
    // "std::runtime_error" with "disk full" ends the report as "std::runtime_error: disk full"; an
    // empty message leaves the kind alone.
    r.report += r.kind + (r.message.empty() ? "" : ": " + r.message);
    return r;
}

void _excepthook(const FailureReport& failure) noexcept {
    try {
        // Logging has its own try, so a logger that throws does not keep the box from opening.
        get_logger("crash").critical("Unhandled exception:\n{}", failure.report);
    } catch (...) {
    }
    bool shown = false;
    try {
        QCoreApplication* app = QCoreApplication::instance();
        const bool gui_thread = app && qobject_cast<QApplication*>(app) && QThread::currentThread() == app->thread();
        // One box at a time: a failure that repeats while the box runs its own event loop (a
        // timer failing on every tick) is logged and printed, not stacked into further boxes.
        if (gui_thread && !g_box_open.exchange(true)) {
            // Only the call that set the flag creates this guard, which clears it even if the box
            // throws.
            struct Reset {
                ~Reset() { g_box_open = false; }
            } reset;
            QMessageBox box;
            box.setWindowTitle("Unhandled Error");
            box.setIcon(QMessageBox::Critical);
            box.setText(to_qstring(failure.message));
            box.setDetailedText(to_qstring(failure.report));
            box.exec();
            shown = true;
        } else if (gui_thread) {
            shown = true;  // the open box already tells the user
        }
    } catch (...) {
        shown = false;
    }
    if (!shown) write_stderr(failure.report);
    write_stderr(failure.report);
}

void install_excepthook() { std::set_terminate(on_terminate); }

}  // namespace velquor

