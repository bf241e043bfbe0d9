#pragma once
// Tools > Build Runtime… and Build Development Tool… of the main window: the target prompt, the
// build threads behind a busy dialog and the offer to show the result's folder. GUI thread; a
// build thread reports back through its queued signals.
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include <QObject>
#include <QString>

#include "hmi/main_window/studio_shell.h"

class QProgressDialog;

namespace velquor {

class BuildDevToolThread;
class BuildRuntimeThread;
namespace deploy {
struct BuildSettings;
}

class BuildJobs : public QObject {
public:
    // `root_dir`: the studio's own folder, read when a build starts.
    BuildJobs(StudioShell& shell, const std::filesystem::path& root_dir);
    ~BuildJobs() override;

    // Connects and enables the two commands (developer build only; once, from the constructor).
    void wire();
    // A build cannot be interrupted: the window waits for a running one when it closes.
    void end_threads();

    void on_build_runtime();
    // (Windows, Linux/Pi); both false when cancelled.
    std::pair<bool, bool> prompt_targets();
    void on_runtime_done(QProgressDialog* progress, const QString& win_dist, const QString& win_installer,
                         const QString& linux_dist);
    void on_runtime_failed(QProgressDialog* progress, const QString& message);
    void on_build_devtool();
    void on_devtool_done(QProgressDialog* progress, const QString& dist_dir, const QString& installer);
    void on_devtool_failed(QProgressDialog* progress, const QString& message);
    void offer_folder(const QString& title, const QString& text, const QString& folder);

    // What the builds run with: this machine's Windows compiler and the studio's own build tree.
    std::shared_ptr<deploy::BuildSettings> settings;
    // Shows a folder in the desktop's file manager; false when that failed.
    std::function<bool(const QString&)> open_folder;
    BuildRuntimeThread* runtime_thread = nullptr;
    BuildDevToolThread* devtool_thread = nullptr;

private:
    StudioShell& _shell;
    const std::filesystem::path& _root_dir;
};

}  // namespace velquor
