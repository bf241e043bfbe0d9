// A live USB camera whose keep-running tag is true survives the screen it sits on: when the
// screen goes it leaves the canvas with its open device and timers, waits in the registry of
// detached sessions, reads its input tags from the window's value cache on every tick, and is
// handed back to the canvas when its screen is shown again.
#include <memory>

#include "core/error_log.h"
#include "core/py_text.h"
#include "session/data/trigger_state.h"
#include "hmi/vision/camera_widget.h"
#include "hmi/widgets/window_hosts.h"

namespace velquor {

using camera::text_of;

bool CameraWidget::on_screen_teardown() {
    if (text_of(source_type) != "USB Camera") return false;
    if (_camera_edit_mode()) return false;
    if (_status != "live") return false;
    if (text_of(keep_running_tag).empty()) return false;
    // The pushed value, not the cache: a value the widget never received does not detach it.
    if (!_keep_running_tag_value) return false;
    if (!_usb_cap) return false;
    _detach_for_background_survival();
    return true;
}

void CameraWidget::_detach_for_background_survival() {
    root_logger().info("CameraWidget: {} detaching to keep running off-screen (keep_running_tag={})", widget_id,
                       py_repr_str(text_of(keep_running_tag)));
    QWidget* top = window();
    _stashed_window = top;
    _stash_guarded = true;
    auto* host = window_host<CameraWindowHost>(top);
    _stashed_main_window = host ? host->camera_tag_host() : nullptr;
    // Hidden and parentless; its timers are its own children, so capture goes on.
    setParent(nullptr);
    DETACHED_SESSIONS().add(widget_id, std::unique_ptr<KeepRunningCamera>(this));
}

CameraWidget* CameraWidget::reattach(const std::string& widget_id) {
    if (!dynamic_cast<CameraWidget*>(DETACHED_SESSIONS().find(widget_id))) return nullptr;
    auto* camera = dynamic_cast<CameraWidget*>(DETACHED_SESSIONS().take(widget_id).release());
    root_logger().info("CameraWidget: {} reattaching to its still-running session", widget_id);
    // The canvas connects these again as it adds the widget; whoever connected them before
    // would otherwise be told twice.
    disconnect(camera, &HMIWidget::selected_changed, nullptr, nullptr);
    disconnect(camera, &HMIWidget::drag_moved, nullptr, nullptr);
    // A cold start wired its outputs itself; on a screen the window wires them.
    disconnect(camera, &CameraWidget::write_tag, camera, nullptr);
    camera->_stashed_window = nullptr;
    camera->_stash_guarded = false;
    camera->_stashed_main_window = nullptr;
    return camera;
}

WidgetServicesHost* CameraWidget::_stashed_host() const {
    if (_stash_guarded && !_stashed_window) return nullptr;
    return _stashed_main_window;
}

bool CameraWidget::_poll_detached_tags() {
    const WidgetServicesHost* host = _stashed_host();
    const auto* values = host ? &host->tag_values() : nullptr;
    const auto cached = [&](const std::string& tag) -> const Json* {
        const auto it = values->find(tag);
        return it == values->end() ? nullptr : &it->second;
    };
    const Json* keep = values ? cached(text_of(keep_running_tag)) : nullptr;
    if (!keep || !plain_truth(*keep)) {
        _release_detached_session();
        return false;
    }
    if (const std::string tag = text_of(teach_program_select_tag); !tag.empty()) {
        if (const Json* v = cached(tag))
            if (const auto index = camera::select_index(*v)) _teach_selected_program_index = *index;
    }
    const std::string trigger = text_of(vision_trigger_tag);
    if (text_of(vision_trigger_mode) == "On Trigger Tag" && !trigger.empty()) {
        const Json* v = cached(trigger);
        const bool now = v && plain_truth(*v);
        const bool rising = now && !_trigger_prev_state;
        _trigger_prev_state = now;
        if (rising) _run_vision(_last_usb_frame, true);
    }
    return true;
}

}  // namespace velquor
