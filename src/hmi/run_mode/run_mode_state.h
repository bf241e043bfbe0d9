#pragma once
// Whether the window is in Run mode, the prompter every Run-mode question goes through, and the
// place and notices of the Run-mode comms overlay. The Run switch answers them. GUI thread only.
#include <string>

namespace velquor {

class RunPrompter;

class RunModeState {
public:
    // A deployed runtime is always in Run mode; the studio is while its Run action is checked.
    virtual bool is_run_mode() const = 0;
    // Message boxes and logins of Run mode; made once the window is built, so tests answer them.
    virtual RunPrompter& run_prompter() = 0;
    // The comms overlay sits left of the user badge: placed again after its text changed.
    virtual void reposition_comms_overlay() = 0;
    // A warning line on the overlay, since Run mode has no status bar. `for_ms` 0: the line stays,
    // under any others like it, until the tag servers stop (a server that failed); else it takes
    // the place of the passing line there (a write that did not take) and goes after `for_ms`.
    virtual void show_run_notice(const std::string& text, int for_ms) = 0;

protected:
    ~RunModeState() = default;
};

}  // namespace velquor
