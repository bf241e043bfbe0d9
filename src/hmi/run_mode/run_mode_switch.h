#pragma once
// The switch between Edit and Run mode. Run entry asks for the login when the project wants one,
// makes the window's Run session (`_run`) and starts the services, stores and timers of Run mode
// before it shows the run view; leaving stops them again in a fixed order and gives the designer's
// view back. Also full screen, the Escape way out, the places of the Run-mode overlays, and the
// prompter every Run-mode question goes through. GUI thread only: the session's timers fire there.
#include <memory>
#include <optional>

#include <QObject>
#include <QTimer>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/main_window/window_mode.h"
#include "hmi/run_mode/run_mode_state.h"
#include "hmi/run_mode/run_prompter.h"

namespace velquor {

// Whether the project's User Management asks for a login before Run (enabled, with users).
bool login_required(const Json& security);

class CanvasScreens;
class DeviceExchange;
class DeviceIOManager;
class DeviceWatchdog;
class GeneratorCommands;
class ItemWindows;
class LogicScan;
class MainConnection;
class PowerActions;
class ProjectDataServices;
class RetainedValues;
class RunPopups;
class RunSession;
class RunStores;
class TagIO;
class TagServers;
class UserAccess;
struct ProjectState;

// The window's own steps that the Run switch takes.
class RunModeWindow {
public:
    // The editing menu entries and toolbar controls follow Edit mode.
    virtual void set_editing_actions_enabled(bool enabled) = 0;
    // The right dock shares its height between the panes that show.
    virtual void sync_right_splitter() = 0;
    // Every open editor that holds work asks its own question first; false when one is
    // cancelled.
    virtual bool settle_open_editors() = 0;

protected:
    ~RunModeWindow() = default;
};

class RunModeSwitch : public QObject, public RunModeState {
public:
    static constexpr int XY_CHART_TICK_MS = 100;
    static constexpr int DEVICE_IO_WATCHDOG_MS = 3000;

    // `run`: the window's Run session, which this makes on entry and ends on leaving;
    // `all_widget_dicts_cache`: every widget record of the project, rebuilt after Run entry.
    RunModeSwitch(ProjectState& project, StudioShell& shell, WindowMode& modes, RunModeWindow& window, CanvasScreens& screens,
                  std::unique_ptr<RunSession>& run, std::optional<Json>& all_widget_dicts_cache, RunStores& stores,
                  TagIO& tag_io, LogicScan& scan, MainConnection& conn, DeviceIOManager& device_io, DeviceWatchdog& devices,
                  DeviceExchange& exchange, TagServers& tag_servers, ProjectDataServices& data, RetainedValues& retained,
                  RunPopups& popups, ItemWindows& items, GeneratorCommands& generators, PowerActions& power,
                  UserAccess& users);

    // Makes the prompter and connects full screen, the power button and the main connection (once,
    // from the window's construction).
    void init();
    // The Run action's toggle: entry when checked, leaving otherwise.
    void toggle(bool checked);
    void enter_run();
    void leave_run();
    bool is_run_mode() const override;
    RunPrompter& run_prompter() override { return *prompter; }

    // Message boxes and the login of Run entry go through this, so tests answer them.
    std::unique_ptr<RunPrompter> prompter;

    // Makes the session and connects its timers to their handlers (from Run entry; tests call it
    // to run a handler without the rest of the entry).
    void begin_session();
    // Stops its timers and lets it go; the window has no session from then on.
    void end_session();

    // The current screen when the logged-in user may see it, else the first one they may; none
    // when they may see no screen.
    std::optional<int> resolve_authorized_screen() const;
    void on_fullscreen(bool checked);
    void perform_escape_exit();
    // The user badge sits 10 px from the top-right corner; the comms overlay to its left.
    void reposition_user_badge();
    void reposition_comms_overlay() override;
    void show_run_notice(const std::string& text, int for_ms) override;

private:
    void apply_run_view(bool run);
    void set_mode_label(bool run);

    ProjectState& _project;
    StudioShell& _shell;
    WindowMode& _modes;
    RunModeWindow& _window;
    // The entry is being taken back before anything of Run began.
    bool _entry_declined = false;
    CanvasScreens& _screens;
    std::unique_ptr<RunSession>& _run;
    std::optional<Json>& _all_widget_dicts_cache;
    RunStores& _stores;
    TagIO& _tag_io;
    LogicScan& _scan;
    MainConnection& _conn;
    DeviceIOManager& _device_io;
    DeviceWatchdog& _devices;
    DeviceExchange& _exchange;
    TagServers& _tag_servers;
    ProjectDataServices& _data;
    RetainedValues& _retained;
    RunPopups& _popups;
    ItemWindows& _items;
    GeneratorCommands& _generators;
    PowerActions& _power;
    UserAccess& _users;
    // Takes the passing notice off the overlay.
    QTimer _passing_notice_timer;
};

}  // namespace velquor
