#pragma once
// The worker threads of the studio's two build commands. Each runs its builder calls in order,
// stops at the first error and emits exactly one of its two signals.
#include <QString>
#include <QThread>
#include <string>

#include "deploy/runtime_builder.h"

namespace velquor {

class BuildRuntimeThread : public QThread {
    Q_OBJECT
public:
    BuildRuntimeThread(std::string root_dir, bool build_windows, bool build_linux, deploy::BuildSettings settings);

signals:
    // A target that was not built is an empty text.
    void finished_ok(const QString& win_dist, const QString& win_installer, const QString& linux_dist);
    void finished_err(const QString& message);

protected:
    void run() override;

private:
    std::string _root_dir;
    bool _build_windows;
    bool _build_linux;
    deploy::BuildSettings _settings;
};

class BuildDevToolThread : public QThread {
    Q_OBJECT
public:
    BuildDevToolThread(std::string root_dir, deploy::BuildSettings settings);

signals:
    void finished_ok(const QString& dist_dir, const QString& installer);
    void finished_err(const QString& message);

protected:
    void run() override;

private:
    std::string _root_dir;
    deploy::BuildSettings _settings;
};

}  // namespace velquor
