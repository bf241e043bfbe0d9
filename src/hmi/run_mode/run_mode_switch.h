#pragma once
// The switch between Edit and Run mode. Run entry asks for the login when the project wants one,
// makes the window's Run session (`_run`) and starts the services, stores and timers of Run mode
// before it shows the run view; leaving stops them again in a fixed order and gives the designer's
// view back. Also full screen, the Escape way out, the places of the Run-mode overlays, and the
// prompter every Run-mode question goes through. GUI thread only: the session's timers fire there.
#include <memory>
#include <optional>

#include <QObject>

#include "hmi/run_mode/run_mode_state.h"
#include "hmi/run_mode/run_prompter.h"

namespace velquor {

class MainWindow;

class RunModeSwitch : public QObject, public RunModeState {
public:
    static constexpr int XY_CHART_TICK_MS = 100;
    static constexpr int DEVICE_IO_WATCHDOG_MS = 3000;

    explicit RunModeSwitch(MainWindow& w);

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
    void reposition_comms_overlay();

private:
    void apply_run_view(bool run);
    void set_mode_label(bool run);

    MainWindow& _w;
};

}  // namespace velquor
