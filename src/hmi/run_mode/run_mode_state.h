#pragma once
// Whether the window is in Run mode, the prompter every Run-mode question goes through, and the
// place of the Run-mode comms overlay. The Run switch answers them. GUI thread only.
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

protected:
    ~RunModeState() = default;
};

}  // namespace velquor
