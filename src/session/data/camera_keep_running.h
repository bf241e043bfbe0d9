#pragma once
// Cameras that a tag keeps running wherever they sit: in Run mode a camera's keep-running tag
// starts it, also off-screen, and stops it, on every update of the tag in both directions. The
// service talks to cameras through KeepRunningCamera, which the camera widget implements, and
// finds those running without a screen in the camera module's registry of detached sessions.
// GUI thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "session/data/widget_services.h"

namespace velquor {

// What the keep-running service needs of a camera widget.
class KeepRunningCamera {
public:
    virtual ~KeepRunningCamera() = default;

    // "idle" while not capturing; "connecting", "live", "error" or "missing_dependency" otherwise.
    std::string _status = "idle";
    // The camera's own copy of its keep-running tag's truth.
    bool _keep_running_tag_value = false;
    // Where a camera without a screen reads live tag values; null while it sits on a screen.
    WidgetServicesHost* _stashed_main_window = nullptr;
    bool _edit_mode = true;

    // Configures the camera from its saved record.
    virtual void from_dict(const Json& record) = 0;
    virtual void _start_capture() = 0;
    virtual void _stop_capture() = 0;
    // Takes itself out of the detached sessions, stops and disposes of itself.
    virtual void _release_detached_session() = 0;
    // Where its vision jobs' tag writes (its write_tag) go.
    virtual void connect_write_tag(std::function<void(const std::string&, const Json&)> write) = 0;
};

// The window a camera sits on, as a camera that leaves its screen sees it: where it goes on
// reading its tag values while it runs without one.
class CameraWindowHost {
public:
    virtual ~CameraWindowHost() = default;
    virtual WidgetServicesHost* camera_tag_host() = 0;
};

// The camera module's registry of instances that run without a screen: widget id to the one
// instance it owns. Process-wide, like the cameras it holds.
class DetachedCameraSessions {
public:
    KeepRunningCamera* find(const std::string& widget_id) const;
    void add(const std::string& widget_id, std::unique_ptr<KeepRunningCamera> camera);
    // Takes the instance out (a screen reattaching it, or its release); null when none.
    std::unique_ptr<KeepRunningCamera> take(const std::string& widget_id);
    std::vector<std::string> ids() const;
    bool empty() const { return _sessions.empty(); }

private:
    std::map<std::string, std::unique_ptr<KeepRunningCamera>> _sessions;
};

DetachedCameraSessions& DETACHED_SESSIONS();

// The camera class a cold start builds; none registered: nothing can be started cold.
using KeepRunningCameraFactory = std::function<std::unique_ptr<KeepRunningCamera>()>;
void register_keep_running_camera_class(KeepRunningCameraFactory factory);

// Run exit: every detached camera is stopped and disposed of, and the registry empties.
void release_all_detached_sessions();

// What the service needs of the window beyond the widget services' host.
class CameraServicesHost {
public:
    virtual ~CameraServicesHost() = default;
    // The camera of the shown screen with that widget id; null when none.
    virtual KeepRunningCamera* camera_on_screen(const std::string& widget_id) = 0;
    // The widget-write path a camera's vision outputs take.
    virtual void widget_write(const std::string& tag, const Json& value) = 0;
};

struct CameraKeepRunningConfig {
    Json dict;  // the camera's record as walked
    std::string keep_running_tag;
};

class CameraKeepRunningService {
public:
    CameraKeepRunningService(WidgetServicesHost& host, CameraServicesHost& cameras, RuntimeWidgetServices& walk)
        : _host(host), _cameras(cameras), _walk(walk) {}

    // Widget id to configuration of every camera with a keep-running tag; a later record with
    // the same id wins. Shared so that a check survives a nested rebuild of the walk.
    std::shared_ptr<const ScanMap<CameraKeepRunningConfig>> scan_camera_keep_running();
    void check_camera_keep_running_transitions(const std::string& tag_name, const Json& value);
    void apply_camera_keep_running(const std::string& widget_id, const CameraKeepRunningConfig& cfg, bool wanted);

private:
    WidgetServicesHost& _host;
    CameraServicesHost& _cameras;
    RuntimeWidgetServices& _walk;
    std::optional<std::uint64_t> _scan_at;
    std::shared_ptr<const ScanMap<CameraKeepRunningConfig>> _scan;
    std::set<std::string> _logged;
};

}  // namespace velquor
