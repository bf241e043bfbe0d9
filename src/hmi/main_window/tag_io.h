#pragma once
// The routing of tag values between the canvas, the popups, the drivers, the soft PLC, the OPC UA
// server, the label bridge and the Run-mode services. The routing decisions live in TagRouter;
// this object makes it over the open project, feeds it the tags each service polls, keeps the
// tag-value cache, connects the canvas widgets' write requests to the window's slots, and holds the
// Run-mode widget, twin and camera services the router fans values out to.
// GUI thread only: the router's driver-thread callbacks only hand their values to `Reports`, which
// the window turns into its signals, queued to the GUI thread (tag values through a bounded inbox,
// TagValueInbox); other threads read the values through `PublishedState`.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <QObject>
#include <QString>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/widgets/momentary_release.h"
#include "session/data/camera_keep_running.h"
#include "session/data/twin_services.h"
#include "session/data/widget_services.h"
#include "session/tags/tag_router.h"
#include "session/tags/tag_value_inbox.h"

namespace velquor {

class CanvasScreens;
class DeviceIOManager;
class LabelPrinting;
class LogicScan;
class MainConnection;
class OpenProject;
class ProjectDataServices;
class PublishedState;
class RunModeState;
class RunPopups;
class RunStores;
struct ProjectState;

class TagIO : public QObject, public DeviceReadBackHost {
public:
    // What the router hands on from drivers' and the soft PLC's threads: the window emits them as
    // its signals, which reach on_tag_value_emitted and the soft PLC's slot.
    struct Reports {
        std::function<void(const QString& tag_name, const Json& value)> tag_value_received;
        std::function<void(const QString& tag_name, const QString& address)> soft_plc_tag_changed;
    };

    // `tag_values`: the window's tag-value cache, `published` what other threads read of it;
    // `all_widget_dicts_cache`: every widget record of the project, built by its first user.
    // How long the status bar and the Run-mode overlay say that a write did not take.
    static constexpr int WRITE_NOT_TAKEN_MS = 8000;

    TagIO(OpenProject& open, StudioShell& shell, RunModeState& run_mode, CanvasScreens& screens,
          std::unordered_map<std::string, Json>& tag_values,
          PublishedState& published, std::optional<Json>& all_widget_dicts_cache, MainConnection& conn,
          DeviceIOManager& device_io, RunPopups& popups, ProjectDataServices& data, LabelPrinting& labels, LogicScan& scan,
          RunStores& stores, Reports reports);

    // Makes the router and the services (once, from the constructor of the window).
    void init();
    // What a control's tap asks of the router (momentary_release.h).
    std::uint64_t write_mark() const override { return router ? router->write_mark() : 0; }
    std::optional<bool> device_read_back(const std::string& tag, std::uint64_t mark) const override {
        return router ? router->device_read_back(tag, mark) : std::nullopt;
    }
    std::optional<Json> write_on_its_way(const std::string& tag) const override {
        return router ? router->write_on_its_way(tag) : std::nullopt;
    }
    // What receives the values the window's `_tag_value_received` carries, on the thread that
    // emitted them (connected directly): handled at once on the GUI thread, else queued through the
    // inbox, which it holds. Made on the GUI thread after init.
    std::function<void(const QString& tag_name, const Json& value)> value_receiver();

    // Services that land later fill these hooks; until then they are empty.
    std::function<void(const std::string&)> invalidate_logic_output_hook;
    std::function<void(const std::string&)> note_internal_write_hook;
    std::function<bool(const std::string&, const Json&)> device_reconnect_write_hook;
    std::function<void(const Json&)> shutdown_tag_write_hook;
    std::unique_ptr<TagRouterHost> router_host;
    std::unique_ptr<TagRouter> router;
    // Values emitted on other threads wait here for the GUI thread's _on_tag_received.
    std::shared_ptr<TagValueInbox> value_inbox;

    // ---- The tag-value cache ------------------------------------------------------------------
    // The GUI thread's latest value of each tag.
    const std::unordered_map<std::string, Json>& tag_values() const;
    // A new cache entry, published for other threads at once.
    void set_cached_tag_value(const std::string& name, const Json& value);
    // Publishes the project's tag list for other threads (after any change to it).
    void publish_available_tags();

    // ---- What the window's value slots do -----------------------------------------------------
    // A value from a driver, a device or the soft PLC.
    void on_tag_received(const QString& tag_name, const Json& value);
    // A write a widget asks for.
    void on_widget_write(const QString& tag, const Json& value);

    std::optional<Json> coerce_tag_value(const std::string& data_type, const std::string& raw) const;
    // The tags the OPC UA server exposes, from its settings.
    Json opcua_exposed_tag_set = Json::array();
    // Re-reads the OPC UA server's exposed tags from `opcua_exposed_tag_set`.
    void sync_opcua_exposed_tags();
    // The main canvas's widgets (screen and master layers) wired to the window's handlers, by
    // class name and by signature: write_tag(QString, velquor::Json) to _on_widget_write, a push
    // button's navigate_screen(int) and open_dialog_requested(int) to the slots
    // _switch_to_screen_by_id(int) and _open_dialog_by_id(int), and the recipe widget's requests.
    // A signal or a handler slot that does not exist yet is left out. Connecting twice wires once.
    void connect_write_signals();
    void disconnect_write_signals();
    // The tag panel changed the project's tag list.
    void on_tag_list_changed();

    // ---- Run-mode widget services (tag_io_widget_services.cpp) --------------------------------
    // The walk, the samplers, the banners and the gates; the state they keep lives in the service.
    std::unique_ptr<WidgetServicesHost> widget_services_host;
    std::unique_ptr<RuntimeWidgetServices> widget_services;

    // ---- Digital twins and camera keep-running (tag_io_twins.cpp) ------------------------------
    // The capture state, the twins' open databases and the detached cameras live in the services.
    std::unique_ptr<TwinServicesHost> twin_services_host;
    std::unique_ptr<RuntimeTwinServices> twin_services;
    std::unique_ptr<CameraKeepRunningService> camera_keep_running;

protected:
    // One turn of the value inbox.
    void customEvent(QEvent* event) override;

private:
    // Connects the sampling timers and registers the services with the router (from init).
    void init_widget_services();
    // Connects the twin tick after the trend sampler and registers the camera check (from init).
    void init_twin_services();

    // What the router, the widget services and the twins ask of the window's state.
    class RouterHost;
    class WidgetHost;
    class TwinCameraHost;

    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    RunModeState& _run_mode;
    CanvasScreens& _screens;
    std::unordered_map<std::string, Json>& _tag_values;
    PublishedState& _published;
    std::optional<Json>& _all_widget_dicts_cache;
    MainConnection& _conn;
    DeviceIOManager& _device_io;
    RunPopups& _popups;
    ProjectDataServices& _data;
    LabelPrinting& _labels;
    LogicScan& _scan;
    RunStores& _stores;
    const Reports _reports;
};

}  // namespace velquor
