#pragma once
// The Run-mode popup windows over the screens: opened by push buttons, by another popup or by
// their auto-open tag's value, at most one per dialog id, closed on every mode switch and
// project change. GUI thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"

namespace velquor {

class CanvasScreens;
class DeviceIOManager;
class DialogPopup;
class LogicScan;
class MainConnection;
class RunModeState;
class TagIO;
struct DialogValueTarget;
struct ProjectState;

class RunPopups : public QObject {
public:
    RunPopups(ProjectState& project, StudioShell& shell, CanvasScreens& screens, RunModeState& run_mode, TagIO& tag_io,
              LogicScan& scan, MainConnection& conn, DeviceIOManager& device_io);

    // The open window of that popup, or nullptr.
    DialogPopup* find(std::int64_t dialog_id) const;
    // Opens (or raises) the popup window of that dialog id; a missing or unreadable record is
    // named in the status bar instead.
    void open(std::int64_t dialog_id);
    void close_all();
    // Run mode only: opens the popups whose auto-open value the tag's new value matches and
    // closes the ones it no longer matches.
    void check_auto_open(const std::string& tag_name, const Json& value);
    void invalidate_auto_open_index() { _auto_open_index.reset(); }

    // Open popup windows in opening order, at most one per dialog id; an entry goes when its
    // window finishes.
    std::vector<std::pair<std::int64_t, QPointer<DialogPopup>>> open_popups;

private:
    // The popups watching each auto-open tag, in list order, their values read once; rebuilt when
    // the popup list may have changed.
    struct AutoOpenRule {
        std::optional<int> dialog_id;  // none: the record's id cannot be read
        std::shared_ptr<const DialogValueTarget> target;
    };
    using AutoOpenIndex = std::unordered_map<std::string, std::vector<AutoOpenRule>>;
    std::shared_ptr<const AutoOpenIndex> _auto_open_index;
    std::size_t _auto_open_index_size = 0;
    // Records that were refused, each named in the log once.
    std::set<std::string> _problems_logged;

    ProjectState& _project;
    StudioShell& _shell;
    CanvasScreens& _screens;
    RunModeState& _run_mode;
    TagIO& _tag_io;
    LogicScan& _scan;
    MainConnection& _conn;
    DeviceIOManager& _device_io;
};

}  // namespace velquor
