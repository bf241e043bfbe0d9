#pragma once
// The screens' settings table and the bundle files of one screen or one master template: the
// Screen Settings dialog, applied to every screen together on OK, and the export and import of a
// screen or master with the project tags its widgets use and the project's zone grid
// (screen_files.cpp). GUI thread only.
#include <cstdint>
#include <functional>

#include <QObject>

#include "core/json.h"

class QDialog;

namespace velquor {

class MainWindow;

class ScreenFiles : public QObject {
public:
    explicit ScreenFiles(MainWindow& w);

    void on_screen_settings();
    // Runs the Screen Settings dialog modally (exec when unset; a seam for tests).
    std::function<int(QDialog&)> screen_settings_runner;

    // The smallest id from 1 up that no screen uses (a screen without an id counts as 0).
    static std::int64_t next_screen_id(const Json& screens);
    void export_screen(int idx);
    void import_screen();
    void export_master(const Json& master_id);
    void import_master();

private:
    MainWindow& _w;
};

}  // namespace velquor
