#pragma once
// Points the per-user settings store at a folder of the test's own and empties it, so a preference
// set by one test never reaches another or the machine's real settings.
#include <filesystem>

#include <QCoreApplication>
#include <QSettings>
#include <QString>

namespace velquor::test {

class SettingsInFolder {
public:
    explicit SettingsInFolder(const std::filesystem::path& dir) {
        QCoreApplication::setOrganizationName("DravoTest");
        QCoreApplication::setApplicationName("DravoTest");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.string()));
        QSettings().clear();
    }
    ~SettingsInFolder() { QSettings().clear(); }
    SettingsInFolder(const SettingsInFolder&) = delete;
    SettingsInFolder& operator=(const SettingsInFolder&) = delete;
};

}  // namespace velquor::test
