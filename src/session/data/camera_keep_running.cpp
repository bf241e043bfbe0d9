/*
 * Starts and stops cameras in Run mode as their keep-running tags update, and owns those that run
 * off-screen. A tag update goes through the scan of tagged cameras to each one whose tag matches,
 * which is looked up on the shown screen first and in the detached registry second. If it is in
 * neither place and is wanted, a new one is built by the registered factory and put in the
 * registry. The registry and the factory are process-wide, while the scan and the record of logged
 * failures belong to the service.
 */
#include "session/data/camera_keep_running.h"

#include <utility>

#include "core/error_log.h"
#include "session/data/trigger_state.h"
#include "session/data/widget_record_keys.h"

namespace velquor {

namespace {

using namespace widget_records;

Logger& log() { return get_logger("runtime"); }

KeepRunningCameraFactory& camera_factory() {
    // Built on first use, so a camera class can register during static initialisation, whatever
    // the order of the source files.
    static KeepRunningCameraFactory factory;
    return factory;
}

}  // namespace

// ---- The registry ------------------------------------------------------------------------------

KeepRunningCamera* DetachedCameraSessions::find(const std::string& widget_id) const {
    const auto it = _sessions.find(widget_id);
    return it == _sessions.end() ? nullptr : it->second.get();
}

void DetachedCameraSessions::add(const std::string& widget_id, std::unique_ptr<KeepRunningCamera> camera) {
    // Storing over an existing id destroys the camera held there. The cold start gets here only
    // after `find` returned null for the id.
    _sessions[widget_id] = std::move(camera);
}

std::unique_ptr<KeepRunningCamera> DetachedCameraSessions::take(const std::string& widget_id) {
    const auto it = _sessions.find(widget_id);
    if (it == _sessions.end()) return nullptr;
    std::unique_ptr<KeepRunningCamera> out = std::move(it->second);
    _sessions.erase(it);
    return out;
}

std::vector<std::string> DetachedCameraSessions::ids() const {
    std::vector<std::string> out;
    for (const auto& [id, camera] : _sessions) out.push_back(id);
    return out;
}

DetachedCameraSessions& DETACHED_SESSIONS() {
    static DetachedCameraSessions sessions;
    return sessions;
}

void register_keep_running_camera_class(KeepRunningCameraFactory factory) { camera_factory() = std::move(factory); }

void release_all_detached_sessions() {
    DetachedCameraSessions& sessions = DETACHED_SESSIONS();
    // Over a snapshot: a camera's stop may touch the registry.
    for (const std::string& id : sessions.ids()) {
        // Taken out before the stop, so code run by the stop no longer finds this id. The camera
        // is destroyed at the end of the loop pass, also when the stop threw a standard exception.
        std::unique_ptr<KeepRunningCamera> camera = sessions.take(id);
        // Null when the stop of an earlier camera already removed this one.
        if (!camera) continue;
        root_logger().info("CameraWidget: {} force-released (Run mode exiting)", id);
        try {
            camera->_stop_capture();
        } catch (const std::exception& e) {
            log().error("CameraWidget: {} failed to stop: {}", id, e.what());
        }
    }
}

// ---- The service -------------------------------------------------------------------------------

std::shared_ptr<const ScanMap<CameraKeepRunningConfig>> CameraKeepRunningService::scan_camera_keep_running() {
    const Json& walk = _walk.iter_all_widget_dicts();
    // The scan is reused while the walk generation is the one it was built at. A newer generation
    // gets a fresh map instead of a change to the old one, which a running check may still be
    // looping over.
    if (_scan && _scan_at == _walk.walk_generation()) return _scan;
    auto scan = std::make_shared<ScanMap<CameraKeepRunningConfig>>();
    for (std::size_t i = 0; i < walk.size(); ++i) {
        try {
            const auto wid = widget_of_type(walk[i], "CameraWidget");
            if (!wid) continue;
            std::string tag = text_key(walk[i], "keep_running_tag");
            if (tag.empty()) continue;
            scan->put(*wid, CameraKeepRunningConfig{walk[i], std::move(tag)});
        } catch (const BadRecord& e) {
            // The key joins the record's position and the error text, so a bad record is reported
            // once and not at each rescan, while a different error at that position is still
            // logged.
            if (_logged.insert("#" + std::to_string(i) + '\n' + e.what).second)
                log().warning("Camera #{} has no keep-running tag: {}", i, e.what);
        }
    }
    _scan = std::move(scan);
    _scan_at = _walk.walk_generation();
    return _scan;
}

void CameraKeepRunningService::check_camera_keep_running_transitions(const std::string& tag_name, const Json& value) {
    if (tag_name.empty() || !_host.run_mode()) return;
    const bool wanted = plain_truth(value);
    // This copy of the shared pointer keeps the map alive if applying a camera leads to a rescan
    // that replaces `_scan`.
    const auto scan = scan_camera_keep_running();
    // One camera's failure is logged and leaves the others, and the rest of the tail, running.
    for (const auto& [wid, cfg] : *scan)
        if (cfg.keep_running_tag == tag_name)
            guarded([&] { apply_camera_keep_running(wid, cfg, wanted); }, log(), "Camera", wid, _logged);
}

// Works from the camera's current state, not from a change of the tag, so repeated equal updates
// do nothing more. Any status but "idle" counts as running: a camera in "error" is left alone by a
// true value, and needs a false one to become idle before true starts it again.
void CameraKeepRunningService::apply_camera_keep_running(const std::string& widget_id,
                                                         const CameraKeepRunningConfig& cfg, bool wanted) {
    KeepRunningCamera* camera = _cameras.camera_on_screen(widget_id);
    const bool attached = camera != nullptr;
    if (!camera) camera = DETACHED_SESSIONS().find(widget_id);
    if (camera) {
        const bool idle = camera->_status == "idle";
        if (wanted && idle) {
            camera->_keep_running_tag_value = true;
            camera->_start_capture();
        } else if (!wanted && !idle) {
            // On the screen it stays there, idle; off-screen it goes.
            if (attached) camera->_stop_capture();
            else camera->_release_detached_session();
        }
        return;
    }
    // A camera that exists nowhere is already stopped, so none is built for a false value.
    if (!wanted) return;
    const KeepRunningCameraFactory& factory = camera_factory();
    if (!factory) {
        log().debug("CameraWidget: {} not cold-started: no camera class is available", widget_id);
        return;
    }
    root_logger().info("CameraWidget: {} cold-starting off-screen (keep_running_tag activated)", widget_id);
    std::unique_ptr<KeepRunningCamera> fresh = factory();
    // The record is read before the fields below are set, so nothing it configures can override
    // them.
    fresh->from_dict(cfg.dict);
    // Directly, not through the camera's mode switch, which would itself start or stop it.
    fresh->_edit_mode = false;
    fresh->_keep_running_tag_value = true;
    // The camera keeps this host pointer, and its write callback captures the service, so both
    // must outlive it.
    fresh->_stashed_main_window = &_host;
    // Its vision outputs reach their tags as an on-screen camera's do.
    fresh->connect_write_tag([this](const std::string& tag, const Json& v) { _cameras.widget_write(tag, v); });
    // Fetched before the move below, which leaves `fresh` null.
    KeepRunningCamera* started = fresh.get();
    // Registered before it starts, so a failed start can still be released.
    DETACHED_SESSIONS().add(widget_id, std::move(fresh));
    started->_start_capture();
}

}  // namespace velquor
