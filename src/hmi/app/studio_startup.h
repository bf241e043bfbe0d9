#pragma once
// The studio's start-up sequence, from the command line to the event loop.
#include <optional>
#include <string>
#include <vector>

#include <QApplication>

namespace velquor {

class MainWindow;

// A QApplication whose event dispatch hands every escaping exception to the failure hook, so a
// failing slot, timer or event handler is reported and the event loop goes on.
class StudioApplication : public QApplication {
    Q_OBJECT
public:
    StudioApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

struct CommandLine {
    bool run_mode = false;                    // "--run", honoured only in a developer build
    std::optional<std::string> project_path;  // the first argument not beginning with "--"
    bool demo = false;                        // "--demo": the user's copy of the demo, when no project is named
};

// `args` are the arguments after the program's name.
CommandLine parse_command_line(const std::vector<std::string>& args, bool distributed_build);

// The fixed light palette of the whole application; the disabled colour group dims its texts
// to C_DISABLED_FG.
void apply_studio_palette(QApplication& app);

// Opens the project named on the command line into the window: load, path, title, recent list,
// and the "Project Format Warning" or "Error" box; `unattended` (the runtime) shows no box, the
// log (and for a failure stderr) says it instead. Whether the project was loaded. Never throws.
bool open_command_line_project(MainWindow& window, const std::string& path, bool run_mode, bool unattended = false);

// Hands the connection dialogs the tag workbook reader (the Excel imports stay disabled until
// it is installed); the other installed readers are kept.
void install_tag_file_readers();

// Steps 3 to 20 of start-up; returns the event loop's exit status.
int run_studio(int argc, char** argv);
// The unattended runtime: the project named on the command line, opened into Run mode with
// its devices connected, never behind a box; exit status 2 without a project, 1 when it cannot
// be loaded.
int run_runtime(int argc, char** argv);

// The entry's last step after run_studio or run_runtime: returns `status`, or ends the process
// with it at once when the end on a signal let a machine-code compile go on (the libraries'
// static destructors would run under it; every file is written by then).
int end_of_process(int status);

}  // namespace velquor
