// Tag I/O: the digital twins' capture and analysis and the cameras' keep-running tags in Run
// mode. The rules live in RuntimeTwinServices and CameraKeepRunningService; the window is their
// host and TagIO holds them.
#include <QStatusBar>
#include <QTimer>

#include "hmi/canvas/canvas.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/main_window/tag_io.h"
#include "session/data/run_stores.h"
#include "hmi/qt_text.h"
#include "session/data/camera_keep_running.h"
#include "session/data/twin_services.h"
#include "hmi/vision/camera_widget.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/window_hosts.h"

namespace velquor {

class TagIO::TwinCameraHost : public TwinServicesHost, public CameraServicesHost {
public:
    explicit TwinCameraHost(TagIO& io) : _io(io) {}

    Json& twin_store() override { return _io._stores.twins; }
    SideFiles side_files() const override { return _io._data.side_files(); }
    void status_message(const std::string& text, int ms) override { _io._shell.show_status(to_qstring(text), ms); }

    KeepRunningCamera* camera_on_screen(const std::string& widget_id) override {
        if (!_io._shell.panes.canvas) return nullptr;
        return dynamic_cast<KeepRunningCamera*>(_io._shell.panes.canvas->_find_widget_by_id(widget_id));
    }
    void widget_write(const std::string& tag, const Json& value) override {
        _io.on_widget_write(to_qstring(tag), value);
    }

private:
    TagIO& _io;
};

void TagIO::init_twin_services() {
    auto host = std::make_unique<TwinCameraHost>(*this);
    twin_services = std::make_unique<RuntimeTwinServices>(*widget_services_host, *host, *widget_services);
    camera_keep_running = std::make_unique<CameraKeepRunningService>(*widget_services_host, *host, *widget_services);
    register_keep_running_camera_class([] { return std::make_unique<CameraWidget>(); });
    twin_services_host = std::move(host);
    WindowHosts::of(&_shell.window).add<TwinHost>(twin_services.get());

    TagRouter& r = *router;
    r.set_consumer(TagConsumer::CameraKeepRunning, [this](const std::string& name, const Json& value) {
        camera_keep_running->check_camera_keep_running_transitions(name, value);
    });
    r.set_source(TagSource::CameraKeepRunning, [this] {
        std::vector<std::string> out;
        for (const auto& [wid, cfg] : *camera_keep_running->scan_camera_keep_running()) out.push_back(cfg.keep_running_tag);
        return out;
    });
}

}  // namespace velquor
