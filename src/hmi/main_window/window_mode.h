#pragma once
// How the window runs: as the studio or as a deployed runtime, whether Run mode is on, and the
// Simulate I/O Devices choice. The window owns it; the Run switch sets `run_mode_active`. GUI
// thread only.
namespace velquor {

struct WindowMode {
    // The window acts as a deployed runtime (opens into Run mode, never autosaves).
    bool runtime_mode = false;
    // From the end of Run entry until Run mode is left.
    bool run_mode_active = false;
    // The Simulate I/O Devices choice as stored.
    bool sim_devices_pref = false;
    // The choice in effect: never in runtime mode.
    bool sim_devices() const { return sim_devices_pref && !runtime_mode; }
};

}  // namespace velquor
