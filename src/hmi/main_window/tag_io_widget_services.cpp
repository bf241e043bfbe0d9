// Tag I/O: the Run-mode widget services (widget walk, chart samplers, alarm banners, polling
// gates). The rules live in RuntimeWidgetServices; the window is its host and TagIO holds it.
#include <QTimer>

#include "hmi/canvas/canvas.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/run_mode/logic_scan.h"
#include "session/data/run_stores.h"
#include "session/project/project_document.h"
#include "session/data/camera_keep_running.h"
#include "session/data/widget_services.h"
#include "hmi/widgets/window_hosts.h"
#include "hmi/widgets/base.h"

namespace velquor {

// Also what a camera that leaves its screen goes on reading its tag values from.
class TagIO::WidgetHost : public WidgetServicesHost, public CameraWindowHost {
public:
    explicit WidgetHost(TagIO& io) : _io(io) {}

    WidgetServicesHost* camera_tag_host() override { return this; }

    const Json& walk_screens() const override { return _io._project.screens; }
    int walk_current_screen() const override { return _io._screens.canvas_content().current_screen; }
    bool walk_designing_popup() const override { return !_io._screens.canvas_content().editing_dialog_id.is_null(); }
    Json walk_live_screen_widgets() override {
        // A canvas that holds no screen stands for none (the runtime's, until its Run entry
        // builds the screen): the current screen's saved widgets stand for it, so its banners
        // are evaluated from the first value on.
        const CanvasContent& content = _io._screens.canvas_content();
        if (content.canvas_screen_id.is_null()) {
            const Json& screens = _io._project.screens;
            if (!screens.is_array() || content.current_screen < 0 ||
                static_cast<std::size_t>(content.current_screen) >= screens.size())
                return Json::array();
            const Json& widgets = json_member(json_member(screens[content.current_screen], "canvas"), "widgets");
            return widgets.is_array() ? widgets : Json::array();
        }
        if (!_io._shell.panes.canvas) return Json::array();
        Json d = _io._shell.panes.canvas->to_dict();
        const auto it = d.find("widgets");
        return it == d.end() ? Json::array() : std::move(*it);
    }
    const Json& walk_masters() const override { return _io._project.masters; }
    const Json& walk_live_master_id() const override { return _io._screens.canvas_content().live_master_id; }
    Json walk_live_master_widgets() override {
        Json out = Json::array();
        if (_io._shell.panes.canvas)
            for (const HMIWidget* widget : _io._shell.panes.canvas->_master_widgets) out.push_back(widget->to_dict());
        return out;
    }
    const Json& walk_dialogs() const override { return _io._project.dialogs; }
    const Json& walk_reports() const override { return _io._project.reports; }
    std::optional<Json>& walk_cache() override { return _io._all_widget_dicts_cache; }

    const std::unordered_map<std::string, Json>& tag_values() const override { return _io._tag_values; }
    void logic_write_tag(const std::string& name, const Json& value) override { _io.router->logic_write_tag(name, value); }
    bool run_mode() const override { return _io._shell.panes.canvas && !_io._shell.panes.canvas->edit_mode(); }
    const Json& device_modules() const override { return _io._project.device_io_modules; }
    void set_polling_paused(const std::string& device_id, bool paused) override {
        _io._device_io.set_polling_paused(device_id, paused);
    }
    double monotonic_now() const override { return _io._scan.monotonic_now(); }

    XyChartStore& xy_store() override { return _io._stores.xy; }
    TrendStore& trend_entries() override { return _io._stores.trend; }
    AlarmLogStore& alarm_logs() override { return _io._project.alarm_log_store; }

private:
    TagIO& _io;
};

void TagIO::init_widget_services() {
    widget_services_host = std::make_unique<WidgetHost>(*this);
    widget_services = std::make_unique<RuntimeWidgetServices>(*widget_services_host);
    WindowHosts::of(&_shell.window).add<CameraWindowHost>(static_cast<WidgetHost*>(widget_services_host.get()));

    TagRouter& r = *router;
    r.set_consumer(TagConsumer::AlarmBanners, [this](const std::string& name, const Json& value) {
        widget_services->check_alarm_banner_transitions(name, value);
    });
    r.set_consumer(TagConsumer::DevicePollEnable, [this](const std::string& name, const Json& value) {
        widget_services->check_device_poll_enable_transitions(name, value);
    });
    r.set_source(TagSource::XyCharts, [this] {
        std::vector<std::string> out;
        for (const auto& [wid, e] : widget_services->scan_stored_xy_charts())
            for (const std::string* t : {&e.x_tag_name, &e.y_tag_name, &e.y2_tag_name})
                if (t->find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(*t);
        return out;
    });
    r.set_source(TagSource::TrendCharts, [this] {
        std::vector<std::string> out;
        for (const auto& [wid, e] : widget_services->scan_trend_charts())
            out.insert(out.end(), e.curve_tags.begin(), e.curve_tags.end());
        return out;
    });
    r.set_source(TagSource::AlarmBanners, [this] {
        std::vector<std::string> out;
        for (const auto& [wid, c] : *widget_services->scan_alarm_banners())
            for (const AlarmKey& k : c.keys)
                if (!k.first.empty()) out.push_back(k.first);
        return out;
    });
    r.set_source(TagSource::PollEnableGates, [this] {
        std::vector<std::string> out;
        for (const auto& [device, tag] : widget_services->scan_poll_enable_gates()) out.push_back(tag);
        return out;
    });
}

}  // namespace velquor
