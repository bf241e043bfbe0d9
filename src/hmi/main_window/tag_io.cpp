// Tag I/O routing: TagRouter gets the window's state and is connected to the canvas, the
// popups, the driver signals and the widgets' write requests.
#include "hmi/main_window/tag_io.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaMethod>
#include <QMetaObject>
#include <QThread>

#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "hmi/canvas/dialog_popup.h"
#include "comms/base_driver.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/label_printing.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/main_window/published_state.h"
#include "hmi/run_mode/run_mode_state.h"
#include "hmi/run_mode/run_popups.h"
#include "session/project/project_document.h"
#include "hmi/data_dialogs/report_generator.h"
#include "session/sql/sql_cell_access.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/widget_wiring.h"

namespace velquor {

// What the tag router asks of the window's screens, popups and services.
class TagIO::RouterHost : public TagRouterHost {
public:
    explicit RouterHost(TagIO& io) : _io(io) {}

    void tag_cached(const std::string& name, const Json& value) override { _io.set_cached_tag_value(name, value); }
    void tag_write_on_its_way(const std::string& name, const Json& device_value) override {
        _io._published.hold_tag_value(name, device_value);
    }
    void tag_write_settled(const std::string& name) override {
        const auto it = _io._tag_values.find(name);
        _io._published.release_tag_value(name, it == _io._tag_values.end() ? Json() : it->second);
    }

    void update_screens(const std::string& name, const Json& value) override {
        if (_io._shell.panes.canvas) _io._shell.panes.canvas->update_tag(name, value);
        // A handler may open or close popups: walk a copy.
        const auto dialogs = _io._popups.open_popups;
        for (const auto& [id, popup] : dialogs)
            if (popup) popup->canvas->update_tag(name, value);
    }

    void invalidate_tag_indexes() override {
        if (_io._shell.panes.canvas) _io._shell.panes.canvas->invalidate_tag_index();
        for (const auto& [id, popup] : _io._popups.open_popups)
            if (popup) popup->canvas->invalidate_tag_index();
    }

    void switch_to_screen_by_id(std::int64_t screen_id) override { _io._screens.navigate_from_tag(screen_id); }

    void invalidate_logic_output(const std::string& name) override {
        if (_io.invalidate_logic_output_hook) _io.invalidate_logic_output_hook(name);
    }
    void note_internal_write(const std::string& name) override {
        if (_io.note_internal_write_hook) _io.note_internal_write_hook(name);
    }
    bool handle_device_reconnect_write(const std::string& name, const Json& value) override {
        return _io.device_reconnect_write_hook && _io.device_reconnect_write_hook(name, value);
    }
    void handle_shutdown_tag_write(const Json& value) override {
        if (_io.shutdown_tag_write_hook) _io.shutdown_tag_write_hook(value);
    }
    void write_not_taken(const std::string&, const std::string& text) override {
        _io._shell.show_status(to_qstring(text), WRITE_NOT_TAKEN_MS);
        _io._run_mode.show_run_notice(text, WRITE_NOT_TAKEN_MS);
    }

private:
    TagIO& _io;
};

namespace {

// Asks for one turn of the tag value inbox.
QEvent::Type tag_value_turn_event() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// The non-empty text fields of the record.
void add_text_fields(std::vector<std::string>& out, const Json& record, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto it = record.find(key);
        if (it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            out.push_back(it->get<std::string>());
    }
}

void add_text_list(std::vector<std::string>& out, const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_array()) return;
    for (const Json& t : *it)
        if (t.is_string()) out.push_back(t.get<std::string>());
}

bool enabled(const Json& record) {
    const auto it = record.find("enabled");
    return it != record.end() && is_truthy(*it);
}

// The tags named by the enabled records of a project list.
std::vector<std::string> list_tags(const Json& list, bool only_enabled, const char* list_key,
                                   std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& record : list) {
        if (!record.is_object() || (only_enabled && !enabled(record))) continue;
        if (list_key) add_text_list(out, record, list_key);
        add_text_fields(out, record, keys);
    }
    return out;
}

std::vector<HMIWidget*> main_canvas_widgets(const Canvas* canvas) {
    std::vector<HMIWidget*> ws;
    if (!canvas) return ws;
    ws = canvas->_widgets;
    ws.insert(ws.end(), canvas->_master_widgets.begin(), canvas->_master_widgets.end());
    return ws;
}

}  // namespace

TagIO::TagIO(OpenProject& open, StudioShell& shell, RunModeState& run_mode, CanvasScreens& screens,
             std::unordered_map<std::string, Json>& tag_values,
             PublishedState& published, std::optional<Json>& all_widget_dicts_cache, MainConnection& conn,
             DeviceIOManager& device_io, RunPopups& popups, ProjectDataServices& data, LabelPrinting& labels,
             LogicScan& scan, RunStores& stores, Reports reports)
    : _open(open), _project(open.project()), _shell(shell), _run_mode(run_mode), _screens(screens), _tag_values(tag_values),
      _published(published), _all_widget_dicts_cache(all_widget_dicts_cache), _conn(conn), _device_io(device_io),
      _popups(popups), _data(data), _labels(labels), _scan(scan), _stores(stores), _reports(std::move(reports)) {}

void TagIO::init() {
    qRegisterMetaType<Json>("velquor::Json");
    router_host = std::make_unique<RouterHost>(*this);
    router = std::make_unique<TagRouter>(
        TagRouter::Links{_project.tags, _project.device_io_modules, _tag_values, _conn.driver,
                         _conn.plc_initial_read_driver, _device_io, _project.screen_nav_tag},
        *router_host,
        // Driver threads: only hand the value on; Qt queues it to the GUI thread.
        [this](const std::string& name, const Json& value) { _reports.tag_value_received(to_qstring(name), value); },
        [this](const std::string& name, const std::string& address) {
            _reports.soft_plc_tag_changed(to_qstring(name), to_qstring(address));
        },
        // Writer threads: the report goes to the GUI thread; none is delivered once the window goes.
        [this](const TagWriteResult& result) {
            QMetaObject::invokeMethod(
                &_shell.window,
                [this, result] {
                    if (router) router->on_write_result(result);
                },
                Qt::QueuedConnection);
        });

    TagRouter& r = *router;
    r.set_consumer(TagConsumer::TagPanel,
                   [this](const std::string& name, const Json& value) { _shell.panes.tag_panel()->update_value(name, value); });
    r.set_consumer(TagConsumer::DialogAutoOpen,
                   [this](const std::string& name, const Json& value) { _popups.check_auto_open(name, value); });
    r.set_source(TagSource::DataLogs, [this] {
        return list_tags(_project.data_logging_configs, true, "tags",
                         {"log_trigger_tag", "retrieve_trigger_tag", "get_data_trigger_tag", "db_file_tag",
                          "cell_id_tag", "cell_column_tag", "cell_value_tag", "cell_read_trigger_tag",
                          "cell_write_trigger_tag"});
    });
    r.set_source(TagSource::Recipes, [this] {
        return list_tags(_project.recipes, true, "tags",
                         {"save_trigger_tag", "load_trigger_tag", "edit_trigger_tag", "db_file_tag", "unique_tag"});
    });
    r.set_source(TagSource::Reports, [this] {
        std::vector<std::string> out = list_tags(_project.reports, false, nullptr, {"trigger_tag", "name_tag"});
        if (_project.reports.is_array())
            for (const Json& report : _project.reports)
                if (report.is_object())
                    for (const std::string& t : report_tags(report)) out.push_back(t);
        return out;
    });
    r.set_source(TagSource::SqlCellAccess, [this] {
        std::vector<std::string> out = list_tags(_project.sql_cell_access, true, nullptr,
                                                 {"row_id_tag", "column_tag", "value_tag", "read_trigger_tag", "write_trigger_tag"});
        if (_project.sql_cell_access.is_array())
            for (const Json& e : _project.sql_cell_access)
                if (e.is_object() && enabled(e) && sql_cell_access::is_row_mode(e))
                    for (const auto& [column, tag] : sql_cell_access::row_mappings(e, "write")) out.push_back(tag);
        return out;
    });
    r.set_source(TagSource::DataTransfers, [this] {
        std::vector<std::string> out = list_tags(_project.data_transfers, true, nullptr, {"tag_a", "tag_b"});
        if (_project.data_transfers.is_array()) {
            for (const Json& t : _project.data_transfers) {
                if (!t.is_object() || !enabled(t)) continue;
                if (t.value("trigger_mode", Json()) == Json("Tag Trigger")) add_text_fields(out, t, {"trigger_tag"});
                // A structure side polls every element it moves.
                for (const auto& [a, b] : *_data.transfers->pairs(t)) {
                    out.push_back(a);
                    out.push_back(b);
                }
            }
        }
        return out;
    });
    r.set_source(TagSource::OpcUaServer, [this] {
        std::vector<std::string> out;
        if (opcua_exposed_tag_set.is_array())
            for (const Json& t : opcua_exposed_tag_set) {
                if (!t.is_string()) continue;
                const std::string name = t.get<std::string>();
                out.push_back(name);
                // The logic fills an array of the runtime's own element by element: each element
                // is heard too, and the server's node gets the whole list. A device's array is
                // read whole.
                const Json* record = router->find_tag(name);
                if (!record || !record->is_object() || !json_text(*record, "device_id").empty()) continue;
                if (!is_truthy(record->value("internal", Json(false))) && !json_text(*record, "plc_address").empty()) continue;
                const std::int64_t size = value_to_int(record->value("array_dim", Json(1))).value_or(1);
                for (std::int64_t i = 0; size > 1 && size <= 65536 && i < size; ++i)
                    out.push_back(name + "[" + std::to_string(i) + "]");
            }
        return out;
    });
    // Every auto-open tag is polled even when no widget shows it, and so is every open popup's.
    r.set_source(TagSource::PopupDialogs, [this] {
        std::vector<std::string> out = list_tags(_project.dialogs, false, nullptr, {"auto_open_tag"});
        for (const auto& [id, popup] : _popups.open_popups)
            if (popup)
                for (const std::string& t : popup->canvas->all_tags()) out.push_back(t);
        return out;
    });
    r.set_source(TagSource::ScreenNavigation, [this] {
        const std::string& nav = _project.screen_nav_tag;
        return nav.empty() ? std::vector<std::string>() : std::vector<std::string>{nav};
    });
    init_widget_services();
    init_twin_services();
    _data.init();
    r.set_source(TagSource::LabelEngine, [this] {
        std::vector<std::string> out;
        if (_labels.extra_tags.is_array())
            for (const Json& t : _labels.extra_tags)
                if (t.is_string()) out.push_back(t.get<std::string>());
        return out;
    });
    sync_opcua_exposed_tags();

    // A value emitted on the GUI thread is handled at once; one from another thread waits in the
    // inbox, which posts one turn per value like a queued signal and bounds what waits.
    value_inbox = std::make_shared<TagValueInbox>(
        [this] { QCoreApplication::postEvent(this, new QEvent(tag_value_turn_event())); });
}

std::function<void(const QString&, const Json&)> TagIO::value_receiver() {
    return [this, inbox = value_inbox, gui = QThread::currentThread()](const QString& name, const Json& value) {
        if (QThread::currentThread() == gui) on_tag_received(name, value);
        else inbox->push(to_std(name), value);
    };
}

void TagIO::customEvent(QEvent* event) {
    if (event->type() != tag_value_turn_event()) {
        QObject::customEvent(event);
        return;
    }
    if (auto v = value_inbox->take()) on_tag_received(to_qstring(v->name), v->value);
}

void TagIO::sync_opcua_exposed_tags() {
    router->opcua_exposed.clear();
    if (!opcua_exposed_tag_set.is_array()) return;
    for (const Json& t : opcua_exposed_tag_set)
        if (t.is_string()) router->opcua_exposed.insert(t.get<std::string>());
}

std::optional<Json> TagIO::coerce_tag_value(const std::string& data_type, const std::string& raw) const {
    return velquor::coerce_tag_value(data_type, raw);
}

void TagIO::connect_write_signals() {
    disconnect_write_signals();
    for (HMIWidget* w : main_canvas_widgets(_shell.panes.canvas)) {
        for (const WidgetWire& row : WIDGET_WIRING) {
            if (!row.window_slot || !is_instance_of(w, row.widget_class)) continue;
            const auto [signal, handler] = wire_methods(w, row.signal, &_shell.window, row.window_slot);
            if (signal.isValid() && handler.isValid()) connect(w, signal, &_shell.window, handler);
        }
    }
}

void TagIO::disconnect_write_signals() {
    for (HMIWidget* w : main_canvas_widgets(_shell.panes.canvas)) {
        for (const WidgetWire& row : WIDGET_WIRING) {
            if (!row.window_slot || !is_instance_of(w, row.widget_class)) continue;
            const auto [signal, handler] = wire_methods(w, row.signal, &_shell.window, row.window_slot);
            // A widget never wired has nothing to take down.
            if (signal.isValid() && handler.isValid()) disconnect(w, signal, &_shell.window, handler);
        }
    }
}

void TagIO::publish_available_tags() {
    ++_data.available_tags_generation;
    _published.set_available_tags(_project.tags);
}

void TagIO::on_tag_list_changed() {
    // Edits change the list in place, so the bit index is rebuilt on every change: a bit tag
    // added in the panel reads as its bit from the next value on.
    router->invalidate_bit_index();
    _data.transfers->invalidate_pairs();
    publish_available_tags();
    _open.mark_unsaved();
}

const std::unordered_map<std::string, Json>& TagIO::tag_values() const { return _tag_values; }

void TagIO::set_cached_tag_value(const std::string& name, const Json& value) {
    _tag_values[name] = value;
    _published.set_tag_value(name, value);
}

void TagIO::on_tag_received(const QString& tag_name, const Json& value) { router->on_tag_received(to_std(tag_name), value); }

void TagIO::on_widget_write(const QString& tag, const Json& value) { router->on_widget_write(to_std(tag), value); }

}  // namespace velquor
