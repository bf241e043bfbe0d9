// Tag I/O: the digital twins' capture and analysis and the cameras' keep-running tags in Run
// mode. The rules live in RuntimeTwinServices and CameraKeepRunningService; the window is their
// host and TagIO holds them.
#include <QStatusBar>
#include <QTimer>

#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "session/data/camera_keep_running.h"
#include "session/data/twin_services.h"
#include "hmi/vision/camera_widget.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/window_hosts.h"

namespace velquor {

namespace {

class MainWindowTwinHost : public TwinServicesHost, public CameraServicesHost {
public:
    explicit MainWindowTwinHost(MainWindow& w) : _w(w) {}

    Json& twin_store() override { return _w._stores.twins; }
    SideFiles side_files() const override { return _w._data.side_files(); }
    void status_message(const std::string& text, int ms) override { _w.statusBar()->showMessage(to_qstring(text), ms); }

    KeepRunningCamera* camera_on_screen(const std::string& widget_id) override {
        if (!_w._canvas) return nullptr;
        return dynamic_cast<KeepRunningCamera*>(_w._canvas->_find_widget_by_id(widget_id));
    }
    void widget_write(const std::string& tag, const Json& value) override {
        _w._on_widget_write(to_qstring(tag), value);
    }

private:
    MainWindow& _w;
};

}  // namespace

void TagIO::init_twin_services() {
    auto host = std::make_unique<MainWindowTwinHost>(_w);
    twin_services = std::make_unique<RuntimeTwinServices>(*widget_services_host, *host, *widget_services);
    camera_keep_running = std::make_unique<CameraKeepRunningService>(*widget_services_host, *host, *widget_services);
    register_keep_running_camera_class([] { return std::make_unique<CameraWidget>(); });
    twin_services_host = std::move(host);
    WindowHosts::of(&_w).add<TwinHost>(twin_services.get());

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
