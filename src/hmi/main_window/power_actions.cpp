// The Run-mode power button, its menu and the device shutdown and reboot.
#include "hmi/main_window/power_actions.h"

#include <QTimer>

#include "core/error_log.h"
#include "core/tag_value.h"
#include "hmi/main_window/shutdown_menu_button.h"
#include "hmi/run_mode/logic_scan.h"
#include "hmi/run_mode/retained_values.h"
#include "hmi/run_mode/run_mode_switch.h"
#include "hmi/run_mode/run_session.h"
#include "session/access/power_command.h"

namespace velquor {

namespace {

// One word per element, the program first. join_words puts them together only for the error
// message; the list itself is what gets run.
const std::vector<std::string> SHUTDOWN_LINUX{"sudo", "shutdown", "-h", "now"};
const std::vector<std::string> SHUTDOWN_WINDOWS{"shutdown", "/s", "/t", "0"};
const std::vector<std::string> REBOOT_LINUX{"sudo", "reboot"};
const std::vector<std::string> REBOOT_WINDOWS{"shutdown", "/r", "/t", "0"};

std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Text counts only when it spells 1, true or on in any letter case, so "On" fires while "0",
// "false" and "yes" do not. Other types go by is_truthy.
bool shutdown_value_true(const Json& v) {
    if (v.is_string()) {
        const std::string s = lower_ascii(v.get<std::string>());
        return s == "1" || s == "true" || s == "on";
    }
    return is_truthy(v);
}

}  // namespace

// _run refers to the owner's pointer, not to a session, so the null checks below see whether a
// session exists at that moment.
PowerActions::PowerActions(StudioShell& shell, const WindowMode& modes, RunModeSwitch& mode, LogicScan& scan,
                           RetainedValues& retained, std::unique_ptr<RunSession>& run)
    : _shell(shell), _modes(modes), _mode(mode), _scan(scan), _retained(retained), _run(run) {}

// Keeps the button 10 pixels from the bottom right corner: a 40 by 40 button in a 1280 by 800
// window goes to 1230, 750. No layout does this, so it must be called again after a resize.
void PowerActions::reposition_button() {
    QWidget* button = _shell.controls.shutdown_menu_btn;
    if (!button) return;
    button->move(_shell.window.width() - button->width() - 10, _shell.window.height() - button->height() - 10);
    button->raise();
}

// The choice comes back as the entry's text, so a label and its comparison below must change
// together.
void PowerActions::on_menu() {
    std::vector<std::string> items{"Minimize", _modes.runtime_mode ? "Exit Runtime" : "Exit Run Mode"};
    if (_modes.runtime_mode) items.insert(items.end(), {"", "Reboot Device", "Shutdown Device"});
    const QPoint at = _shell.controls.shutdown_menu_btn ? _shell.controls.shutdown_menu_btn->mapToGlobal(QPoint(0, 0)) : QPoint();
    const std::optional<std::string> chosen = _mode.prompter->power_menu(items, at.x(), at.y());
    if (!chosen) return;
    if (*chosen == "Minimize") _shell.window.showMinimized();
    else if (*chosen == "Exit Runtime" || *chosen == "Exit Run Mode") _mode.perform_escape_exit();
    else if (*chosen == "Reboot Device" && _modes.runtime_mode)
        confirm_and_run("Reboot Device", "Reboot this device now?", REBOOT_LINUX, REBOOT_WINDOWS);
    else if (*chosen == "Shutdown Device" && _modes.runtime_mode)
        confirm_and_run("Shutdown Device", "Shut down this device now?", SHUTDOWN_LINUX, SHUTDOWN_WINDOWS);
}

// The order matters: the scan stops first, so no cycle follows the SHUTDOWN routine, and the
// retained values are flushed after the routine, so that its changes can be included. If the
// command fails, nothing here starts the scan again.
void PowerActions::confirm_and_run(const std::string& title, const std::string& message,
                                               const std::vector<std::string>& linux_cmd,
                                               const std::vector<std::string>& windows_cmd) {
    if (!_mode.prompter->confirm(title, message)) return;
    halt_logic();
    if (_scan.engine) _scan.run_shutdown_routine();
    _retained.flush_all();
    if (const auto error = run_command(linux_cmd, windows_cmd)) {
#ifdef _WIN32
        const std::string words = join_words(windows_cmd);
#else
        const std::string words = join_words(linux_cmd);
#endif
        _mode.prompter->critical(title, "Could not run '" + words + "':\n" + *error +
                                           "\n\nThe SHUTDOWN routine has already run and the Logic scan is stopped. "
                                           "Restart the Runtime to resume.");
    }
}

// Returns the error text, or nothing on success. A set command_runner replaces the real command,
// and an exception becomes error text.
std::optional<std::string> PowerActions::run_command(const std::vector<std::string>& linux_cmd,
                                                         const std::vector<std::string>& windows_cmd) {
#ifdef _WIN32
    const std::vector<std::string>& argv = windows_cmd;
#else
    const std::vector<std::string>& argv = linux_cmd;
    (void)windows_cmd;
#endif
    try {
        return command_runner ? command_runner(argv) : start_power_command(argv);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void PowerActions::halt_logic() {
    // A scan after SHUTDOWN would undo the safe state SHUTDOWN has just set.
    if (!_run) return;
    _run->power_action_halted = true;
    _run->logic_timer->stop();
}

// Fires once per session, since the flag stays set. A write ignored outside the runtime does not
// use it up.
void PowerActions::handle_shutdown_tag_write(const Json& value) {
    if (!_run || !shutdown_value_true(value) || _run->shutdown_tag_fired || !_modes.runtime_mode) return;
    _run->shutdown_tag_fired = true;
    halt_logic();
    // Waits for the event loop, so the write that led here finishes first; the scan is already
    // halted by then.
    QTimer::singleShot(0, this, [this] { run_shutdown_tag_action(); });
}

// Asks for no confirmation, and a failure goes to the log, not to a dialog.
void PowerActions::run_shutdown_tag_action() {
    if (_scan.engine) _scan.run_shutdown_routine();
    _retained.flush_all();
    if (const auto error = run_command(SHUTDOWN_LINUX, SHUTDOWN_WINDOWS))
        get_logger("power").critical("_Shutdown_Device: could not run shutdown command: {}", *error);
}

}  // namespace velquor
