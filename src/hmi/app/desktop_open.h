#pragma once
// Starting another program for the user (a PDF viewer, a browser) so that its failure is told.
// Such a start returns before the program has come up; a program that cannot show the file
// (xdg-open finding no viewer, a browser that refuses to run as root) ends at once with an
// error, which reaches `failed` on the GUI thread with the program's own last words. A program
// that keeps running, or ends without an error, has done its job. GUI thread only.
#include <functional>
#include <string>
#include <vector>

#include <QString>

class QObject;

namespace velquor {

using StartFailed = std::function<void(const QString& what)>;

// Opens the file at `path` with the desktop's program for it (xdg-open outside Windows).
// `failed` is dropped when `context` goes first.
void open_with_desktop(const QString& path, QObject* context, StartFailed failed);

// Starts the program of `args` (the program first, no shell, the studio's standard streams and no
// other descriptor of it) as a child that is watched, and reaped, without waiting for it: an end
// with an error in its first seconds is a failure ("it ended with exit code 1"). Throws as the
// program's start does when it cannot be started at all.
void start_watched(const std::vector<std::string>& args, QObject* context, StartFailed failed);

}  // namespace velquor
