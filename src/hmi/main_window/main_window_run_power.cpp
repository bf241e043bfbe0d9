// MainWindow: the Run-mode power button, its menu and the device shutdown and reboot.
#include <QTimer>

#include "core/error_log.h"
#include "core/tag_value.h"
#include "hmi/main_window/main_window.h"
#include "hmi/run_mode/power_command.h"

namespace velquor {

namespace {

// One word per element, with the program first. "now" and "/t 0" ask for the action without a
// delay.
const std::vector<std::string> SHUTDOWN_LINUX{"sudo", "shutdown", "-h", "now"};
const std::vector<std::string> SHUTDOWN_WINDOWS{"shutdown", "/s", "/t", "0"};
const std::vector<std::string> REBOOT_LINUX{"sudo", "reboot"};
const std::vector<std::string> REBOOT_WINDOWS{"shutdown", "/r", "/t", "0"};

// Used for the error text only; the command itself is started from the list. {"shutdown", "/s"}
// gives "shutdown /s".
std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Text is judged by its content: "ON" and "1" count as true, while "0", "false" and "yes" do not.
// Other types go by is_truthy.
bool shutdown_value_true(const Json& v) {
    if (v.is_string()) {
        const std::string s = lower_ascii(v.get<std::string>());
        return s == "1" || s == "true" || s == "on";
    }
    return is_truthy(v);
}

}  // namespace

void MainWindow::_reposition_shutdown_menu_btn() {
    if (!_shell.shutdown_menu_btn) return;
    _shell.shutdown_menu_btn->move(width() - _shell.shutdown_menu_btn->width() - 10, height() - _shell.shutdown_menu_btn->height() - 10);
    _shell.shutdown_menu_btn->raise();
}

// The choice comes back as the label itself, so a changed label has to be changed in the
// comparisons too. The device entries are offered only in a runtime window, and that condition is
// tested again on the choice.
void MainWindow::_on_shutdown_menu() {
    std::vector<std::string> items{"Minimize", _runtime_mode ? "Exit Runtime" : "Exit Run Mode"};
    if (_runtime_mode) items.insert(items.end(), {"", "Reboot Device", "Shutdown Device"});
    const QPoint at = _shell.shutdown_menu_btn ? _shell.shutdown_menu_btn->mapToGlobal(QPoint(0, 0)) : QPoint();
    const std::optional<std::string> chosen = _run_prompter->power_menu(items, at.x(), at.y());
    if (!chosen) return;
    if (*chosen == "Minimize") showMinimized();
    else if (*chosen == "Exit Runtime" || *chosen == "Exit Run Mode") _perform_escape_exit();
    else if (*chosen == "Reboot Device" && _runtime_mode)
        _confirm_and_run_power_action("Reboot Device", "Reboot this device now?", REBOOT_LINUX, REBOOT_WINDOWS);
    else if (*chosen == "Shutdown Device" && _runtime_mode)
        _confirm_and_run_power_action("Shutdown Device", "Shut down this device now?", SHUTDOWN_LINUX, SHUTDOWN_WINDOWS);
}

void MainWindow::_confirm_and_run_power_action(const std::string& title, const std::string& message,
                                               const std::vector<std::string>& linux_cmd,
                                               const std::vector<std::string>& windows_cmd) {
    // Asked before anything is stopped, so declining leaves the logic running.
    if (!_run_prompter->confirm(title, message)) return;
    _halt_logic_for_power_action();
    // The scan is halted by now. The retained values are flushed after the routine, so that they
    // include what it set, and before the command, which may end the process.
    if (_logic_engine) _run_logic_shutdown_routine();
    _flush_soft_plc_retention();
    if (const auto error = _run_power_action(linux_cmd, windows_cmd)) {
#ifdef _WIN32
        const std::string words = join_words(windows_cmd);
#else
        const std::string words = join_words(linux_cmd);
#endif
        _run_prompter->critical(title, "Could not run '" + words + "':\n" + *error +
                                           "\n\nThe SHUTDOWN routine has already run and the Logic scan is stopped. "
                                           "Restart the Runtime to resume.");
    }
}

// Returns nullopt on success and the error text otherwise. Exceptions are turned into text as
// well, so both callers have one kind of failure to handle. A runner that has been set takes the
// place of start_power_command.
std::optional<std::string> MainWindow::_run_power_action(const std::vector<std::string>& linux_cmd,
                                                         const std::vector<std::string>& windows_cmd) {
#ifdef _WIN32
    const std::vector<std::string>& argv = windows_cmd;
#else
    const std::vector<std::string>& argv = linux_cmd;
    (void)windows_cmd;
#endif
    try {
        return _power_command_runner ? _power_command_runner(argv) : start_power_command(argv);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void MainWindow::_halt_logic_for_power_action() {
    // A scan after SHUTDOWN would undo the safe state SHUTDOWN has just set.
    if (!_run) return;
    // The flag and the timer belong to the session, so a later Run entry gets new ones.
    _run->power_action_halted = true;
    _run->logic_timer->stop();
}

void MainWindow::_handle_shutdown_tag_write(const Json& value) {
    // Acts once per session: after a first write of 1, further writes are ignored, even if a 0
    // came in between. Outside a runtime window the tag has no effect here.
    if (!_run || !shutdown_value_true(value) || _run->shutdown_tag_fired || !_runtime_mode) return;
    _run->shutdown_tag_fired = true;
    _halt_logic_for_power_action();
    // The scan stops at once, but the routine and the command wait for the event loop, so they do
    // not run inside the write that asked for them.
    QTimer::singleShot(0, this, [this] { _run_shutdown_tag_power_action(); });
}

// Unlike the menu's path it asks nothing and opens no box; a failure goes to the log.
void MainWindow::_run_shutdown_tag_power_action() {
    if (_logic_engine) _run_logic_shutdown_routine();
    _flush_soft_plc_retention();
    if (const auto error = _run_power_action(SHUTDOWN_LINUX, SHUTDOWN_WINDOWS))
        get_logger("power").critical("_Shutdown_Device: could not run shutdown command: {}", *error);
}

}  // namespace velquor
