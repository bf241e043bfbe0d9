// Tools > Build Runtime… and Build Development Tool…, run on worker threads behind a busy
// dialog, with the results or the builder's error in a message box.
#include "hmi/main_window/build_jobs.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QUrl>
#include <QVBoxLayout>

#include "hmi/deploy/build_threads.h"
#include "hmi/main_window/shell_controls.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

QProgressDialog* busy_dialog(QWidget* parent, const QString& label, const QString& title) {
    // A range of 0 to 0 makes the bar a moving busy indicator, as the builds report no progress
    // figure.
    auto* progress = new QProgressDialog(label, QString(), 0, 0, parent);
    progress->setWindowTitle(title);
    // Blocks input to the parent window, so a build command cannot be chosen again while its
    // thread field is in use.
    progress->setWindowModality(Qt::WindowModal);
    progress->setCancelButton(nullptr);
    // Zero replaces Qt's default delay of four seconds before a progress dialog appears.
    progress->setMinimumDuration(0);
    progress->show();
    return progress;
}

void close_busy_dialog(QProgressDialog* progress) {
    if (!progress) return;
    progress->close();
    progress->deleteLater();
}

// The object goes only once its thread has returned from run.
template <typename Thread> void release_thread(Thread*& field) {
    // The caller's field is emptied first, so a second call finds null and does nothing. wait
    // blocks the calling thread until run has returned; after a finished signal that is short,
    // while from end_threads it can last for the rest of the build.
    Thread* thread = field;
    field = nullptr;
    if (!thread) return;
    thread->wait();
    thread->deleteLater();
}

}  // namespace

// Both arguments are kept by reference, so the shell and the path must outlive this object.
BuildJobs::BuildJobs(StudioShell& shell, const std::filesystem::path& root_dir)
    : _shell(shell), _root_dir(root_dir) {}

// Waiting for a running build is the work of end_threads, not of the destructor.
BuildJobs::~BuildJobs() = default;

void BuildJobs::wire() {
    // Filled in before the actions are enabled, because on_build_runtime dereferences the
    // settings.
    settings = std::make_shared<deploy::BuildSettings>(deploy::default_build_settings());
    open_folder = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    // Either action may be absent from the shell, and each is wired independently. Passing this as
    // the context object ends the connection when this object is destroyed.
    if (_shell.controls.act_build_runtime) {
        connect(_shell.controls.act_build_runtime, &QAction::triggered, this, [this] { on_build_runtime(); });
        _shell.controls.act_build_runtime->setEnabled(true);
    }
    if (_shell.controls.act_build_devtool) {
        connect(_shell.controls.act_build_devtool, &QAction::triggered, this, [this] { on_build_devtool(); });
        _shell.controls.act_build_devtool->setEnabled(true);
    }
}

void BuildJobs::end_threads() {
    // A build cannot be interrupted; the window waits for it rather than leave it running.
    release_thread(runtime_thread);
    release_thread(devtool_thread);
}

std::pair<bool, bool> BuildJobs::prompt_targets() {
    QDialog dialog(&_shell.window);
    dialog.setObjectName(QStringLiteral("build_targets"));
    dialog.setWindowTitle(QStringLiteral("Build Runtime"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Choose which Runtime build(s) to produce:")));
    // A null environment means this machine cannot compile for Windows. It decides the label, the
    // tick, the enabled state and the position of the Windows box.
    const bool can_build_windows = settings && settings->environment != nullptr;
    auto* windows = new QCheckBox(
        can_build_windows
            ? to_qstring("Windows \u2014 compiled with " + deploy::windows_compiler_name() +
                         " (30-45 min first build, protects source)")
            : QString::fromUtf8("Windows \u2014 needs a Windows PC with the Visual Studio C++ build tools and Qt "
                                "for Windows; not available on this system"));
    auto* linux_box = new QCheckBox(
        QString::fromUtf8("Linux / Pi (EDATEC HMI) \u2014 plain source copy (seconds, source not protected)"));
    // An unavailable Windows box is both unticked and disabled, so it cannot come back as true. On
    // such a system, pressing OK with nothing changed returns {false, true}.
    windows->setChecked(can_build_windows);
    windows->setEnabled(can_build_windows);
    linux_box->setChecked(true);
    // What this system can build comes first.
    if (can_build_windows) layout->addWidget(windows);
    layout->addWidget(linux_box);
    // Exactly one of the two tests adds the Windows box, so in either case the layout gives it to
    // the dialog, which destroys it on return.
    if (!can_build_windows) layout->addWidget(windows);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Cancelling gives the same pair as pressing OK with both boxes cleared, and on_build_runtime
    // starts nothing for either.
    if (dialog.exec() != QDialog::Accepted) return {false, false};
    return {windows->isChecked(), linux_box->isChecked()};
}

void BuildJobs::on_build_runtime() {
    const auto [build_windows, build_linux] = prompt_targets();
    if (!build_windows && !build_linux) return;
    // One dialog covers both targets. When both are chosen it carries the Windows text, since that
    // build is the one that takes long.
    QProgressDialog* progress =
        busy_dialog(&_shell.window,
                    build_windows ? QString::fromUtf8("Building Windows Runtime + installer (this will take a while)\u2026")
                                  : QString::fromUtf8("Building Linux/Pi Runtime\u2026"),
                    QStringLiteral("Build Runtime"));
    auto* thread = new BuildRuntimeThread(_root_dir.string(), build_windows, build_linux, *settings);
    // Stored before the thread starts, so end_threads can find and wait for it from its first
    // moment.
    runtime_thread = thread;
    // Connected before start, so an early result is not lost. The receiver lives on the GUI
    // thread, so the handler runs there and may touch widgets. The lambda carries the progress
    // pointer, which lets the handler close the dialog belonging to this build.
    connect(thread, &BuildRuntimeThread::finished_ok, this,
            [this, progress](const QString& win_dist, const QString& win_installer, const QString& linux_dist) {
                on_runtime_done(progress, win_dist, win_installer, linux_dist);
            });
    connect(thread, &BuildRuntimeThread::finished_err, this,
            [this, progress](const QString& message) { on_runtime_failed(progress, message); });
    thread->start();
}

// Any answer but Yes ends here. An open_folder that is empty counts as a failure to open, so the
// user still gets the path to look up by hand.
void BuildJobs::offer_folder(const QString& title, const QString& text, const QString& folder) {
    if (QMessageBox::information(&_shell.window, title, text, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
    if (!open_folder || !open_folder(folder))
        QMessageBox::warning(&_shell.window, QStringLiteral("Couldn't open Explorer"),
                             QStringLiteral("The folder could not be opened: ") + shown_name(to_std(folder)));
}

void BuildJobs::on_runtime_done(QProgressDialog* progress, const QString& win_dist,
                                        const QString& win_installer, const QString& linux_dist) {
    (void)win_dist;  // the Windows folder itself is not shown: the installer is what is handed out
    // The busy dialog and the thread go before any message box. A message box runs its own event
    // loop, and by then runtime_thread is null and the modal dialog no longer blocks the window.
    close_busy_dialog(progress);
    release_thread(runtime_thread);
    QStringList blocks;
    // An empty path means that target has no result to show, so its block is left out. With both
    // present, the two blocks are separated by a blank line.
    if (!win_installer.isEmpty())
        blocks << QStringLiteral("Windows installer ready at:\n") + shown_name(to_std(win_installer)) +
                      QStringLiteral("\n(this is what to send a customer)");
    if (!linux_dist.isEmpty()) blocks << QStringLiteral("Linux/Pi build ready at:\n") + shown_name(to_std(linux_dist));
    const QString text = blocks.join(QStringLiteral("\n\n")) +
                         QStringLiteral("\n\nTo update an already-deployed PC, run the installer again (it upgrades in "
                                        "place) or copy the Linux/Pi folder over the old one.\n\nOpen the build folder now?");
    // The installer is a file, so the folder holding it is opened: /out/setup.exe gives /out. The
    // Linux/Pi result is a folder already and is used as it is, but only when there is no
    // installer.
    offer_folder(QStringLiteral("Runtime Built"), text,
                        win_installer.isEmpty() ? linux_dist : QFileInfo(win_installer).absolutePath());
}

void BuildJobs::on_runtime_failed(QProgressDialog* progress, const QString& message) {
    // Same order as on success: dialog closed and thread released before the error box starts its
    // event loop.
    close_busy_dialog(progress);
    release_thread(runtime_thread);
    QMessageBox::critical(&_shell.window, QStringLiteral("Build Failed"), message);
}

void BuildJobs::on_build_devtool() {
    // Covers settings that were never filled in as well as a machine without a Windows compiler.
    // The command stays enabled there and explains itself instead of starting a build.
    if (!settings || !settings->environment) {
        QMessageBox::information(
            &_shell.window, QStringLiteral("Build Development Tool"),
            QStringLiteral("The Development Tool installer is built on Windows only: it needs the Visual Studio C++ "
                           "build tools and Qt for Windows, which this system does not have.\n\nOn this system, "
                           "Build Runtime makes the Linux / Pi Runtime."));
        return;
    }
    const QString question =
        to_qstring("This compiles the Development Tool with " + deploy::windows_compiler_name() +
                   ", which takes 30-45 minutes the first time (faster on later rebuilds). It needs the Visual Studio "
                   "C++ build tools and Qt for Windows installed on this PC; nothing is downloaded during the "
                   "build.\n\nStart the build now?");
    // Closing the box counts as No, so a long build starts only on an explicit Yes.
    if (QMessageBox::question(&_shell.window, QStringLiteral("Build Development Tool"), question) != QMessageBox::Yes) return;
    QProgressDialog* progress =
        busy_dialog(&_shell.window, QString::fromUtf8("Building Development Tool + installer (this will take a while)\u2026"),
                    QStringLiteral("Build Development Tool"));
    auto* thread = new BuildDevToolThread(_root_dir.string(), *settings);
    // The same sequence as for the runtime build: store the thread, connect both outcomes, then
    // start. Exactly this field is released by the two devtool handlers.
    devtool_thread = thread;
    connect(thread, &BuildDevToolThread::finished_ok, this,
            [this, progress](const QString& dist_dir, const QString& installer) {
                on_devtool_done(progress, dist_dir, installer);
            });
    connect(thread, &BuildDevToolThread::finished_err, this,
            [this, progress](const QString& message) { on_devtool_failed(progress, message); });
    thread->start();
}

void BuildJobs::on_devtool_done(QProgressDialog* progress, const QString& dist_dir, const QString& installer) {
    (void)dist_dir;
    // Cleared away before offer_folder, which blocks in a message box until the user answers.
    close_busy_dialog(progress);
    release_thread(devtool_thread);
    offer_folder(QStringLiteral("Development Tool Built"),
                        QStringLiteral("Installer ready at:\n") + shown_name(to_std(installer)) +
                            QStringLiteral("\n\nSend that to the integrator.\n\nOpen the build folder now?"),
                        QFileInfo(installer).absolutePath());
}

void BuildJobs::on_devtool_failed(QProgressDialog* progress, const QString& message) {
    close_busy_dialog(progress);
    release_thread(devtool_thread);
    // The builder's message is shown unchanged.
    QMessageBox::critical(&_shell.window, QStringLiteral("Build Failed"), message);
}

}  // namespace velquor
