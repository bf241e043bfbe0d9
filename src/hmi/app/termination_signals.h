#pragma once
// SIGTERM, SIGINT and SIGHUP end the studio and the runtime in order instead of at once: the handler
// only writes a byte to a pipe, and the GUI thread, woken by it, runs the given end (the bridge's
// discovery file removed, the event loop left) as it would on a close.
#include <functional>

#include <QObject>

namespace velquor {

// Installs the handlers once per process; `on_signal` runs on the GUI thread, once per signal.
// An orderly end that a second signal interrupts is left to the default action (the program
// ends at once).
void install_orderly_termination(QObject* context, std::function<void()> on_signal);

// Set once a signal has asked for the end (before `on_signal` runs): a start-up that was inside a
// message box when it came must not go on into the event loop.
bool termination_requested();

// The end a signal asks for, whatever event loop runs: the main one, a message box's of the
// start-up (before the main loop, where quitting does nothing) or one opened later (it returns
// at once).
void end_event_loops();

}  // namespace velquor
