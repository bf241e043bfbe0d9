#pragma once
// The Run-mode power button's menu (Minimize, Exit, and on a deployed runtime Reboot and Shutdown
// Device) and the _Shutdown_Device tag. A power action first stops the logic scan for good, runs
// SHUTDOWN and saves the retained values, then starts a fixed argument vector without a shell.
// GUI thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/main_window/window_mode.h"

namespace velquor {

class LogicScan;
class RetainedValues;
class RunModeSwitch;
class RunSession;

class PowerActions : public QObject {
public:
    // `run`: the window's Run session, present only in Run mode.
    PowerActions(StudioShell& shell, const WindowMode& modes, RunModeSwitch& mode, LogicScan& scan, RetainedValues& retained,
                 std::unique_ptr<RunSession>& run);

    // The button sits 10 px from the bottom-right corner.
    void reposition_button();
    void on_menu();
    void confirm_and_run(const std::string& title, const std::string& message, const std::vector<std::string>& linux_cmd,
                         const std::vector<std::string>& windows_cmd);
    // The error that kept the command from running, or nothing.
    std::optional<std::string> run_command(const std::vector<std::string>& linux_cmd,
                                           const std::vector<std::string>& windows_cmd);
    // No scan may follow: it would undo the safe state SHUTDOWN has just set.
    void halt_logic();
    // A true write to the Shutdown tag in a deployed runtime, once per Run session.
    void handle_shutdown_tag_write(const Json& value);
    void run_shutdown_tag_action();

    // Starts the command and returns the error that kept it from running (a seam for tests;
    // unset: the real start).
    std::function<std::optional<std::string>(const std::vector<std::string>&)> command_runner;

private:
    StudioShell& _shell;
    const WindowMode& _modes;
    RunModeSwitch& _mode;
    LogicScan& _scan;
    RetainedValues& _retained;
    std::unique_ptr<RunSession>& _run;
};

}  // namespace velquor
