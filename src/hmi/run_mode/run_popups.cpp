// The Run-mode popup windows: opening, raising and closing them, and their auto-open rules.
#include <climits>

#include <QMetaMethod>
#include <QStatusBar>

#include "core/error_log.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "hmi/canvas/dialog_manager.h"
#include "hmi/canvas/dialog_popup.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/logic_scan.h"
#include "hmi/run_mode/run_mode_state.h"
#include "hmi/run_mode/run_popups.h"
#include "hmi/widgets/display_support.h"
#include "session/project/project_document.h"

namespace velquor {

namespace {

Logger& run_popups_log() { return get_logger("popups"); }

// The handler slot of a popup's request, when the window has it yet.
void connect_if_handled(QObject* popup, const char* signal, QObject* window, const char* slot) {
    const QMetaObject* pm = popup->metaObject();
    const QMetaObject* wm = window->metaObject();
    const int si = pm->indexOfSignal(QMetaObject::normalizedSignature(signal).constData());
    const int hi = wm->indexOfSlot(QMetaObject::normalizedSignature(slot).constData());
    if (si >= 0 && hi >= 0) QObject::connect(popup, pm->method(si), window, wm->method(hi));
}

}  // namespace

RunPopups::RunPopups(ProjectState& project, StudioShell& shell, CanvasScreens& screens, RunModeState& run_mode,
                     TagIO& tag_io, LogicScan& scan, MainConnection& conn, DeviceIOManager& device_io)
    : _project(project), _shell(shell), _screens(screens), _run_mode(run_mode), _tag_io(tag_io), _scan(scan),
      _conn(conn), _device_io(device_io) {}

DialogPopup* RunPopups::find(std::int64_t dialog_id) const {
    for (const auto& [id, popup] : open_popups)
        if (id == dialog_id && popup) return popup;
    return nullptr;
}

void RunPopups::open(std::int64_t dialog_id) {
    const std::int64_t id = dialog_id;
    if (DialogPopup* shown = find(id)) {
        shown->raise();
        shown->activateWindow();
        return;
    }
    const Json* found = _screens.find_dialog(Json(id));
    if (!found) {
        _shell.show_status(to_qstring("No Dialog with ID " + std::to_string(id) +
                                            " found \u2014 check the button's Target Dialog in Properties."),
                                 5000);
        return;
    }
    // A record that cannot be read is refused rather than shown half-built; the auto-open rule
    // asks again with every value of its tag, so the log names it once.
    const std::vector<std::string> problems = dialog_record_problems(*found);
    if (!problems.empty()) {
        const std::string text = py_join(", ", problems);
        if (_problems_logged.insert(std::to_string(id) + ":" + text).second)
            run_popups_log().error("Dialog {} cannot be opened: {} unreadable", id, text);
        _shell.show_status(to_qstring("Dialog " + std::to_string(id) + " cannot be opened: " + text +
                                            " \u2014 fix it in Project \u2192 Dialogs\u2026"),
                                 5000);
        return;
    }
    auto* popup = new DialogPopup(*found, &_shell.window);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    connect(popup, &DialogPopup::write_tag_requested, &_shell.window,
            [this](const QString& tag, const Json& value) { _tag_io.on_widget_write(tag, value); });
    connect(popup, &DialogPopup::navigate_screen_requested, &_shell.window,
            [this](int screen_id) { _screens.switch_to_screen_by_id(screen_id); });
    connect(popup, &DialogPopup::open_dialog_requested, &_shell.window, [this](int dialog_id) { open(dialog_id); });
    connect_if_handled(popup, "recipe_save_requested(QString,QString)", &_shell.window, "_on_recipe_save_requested(QString,QString)");
    connect_if_handled(popup, "recipe_load_requested(QString,QString)", &_shell.window, "_on_recipe_load_requested(QString,QString)");
    connect_if_handled(popup, "recipe_edit_requested(QString,bool)", &_shell.window, "_on_recipe_edit_requested(QString,bool)");
    connect(popup, &QDialog::finished, this, [this, id, popup] {
        std::erase_if(open_popups, [&](const auto& entry) { return entry.first == id && (!entry.second || entry.second == popup); });
    });
    open_popups.emplace_back(id, popup);
    // The same condition as a screen switch: Data Exchange devices feed popup widgets too.
    if (_conn.driver || _device_io.any_connected()) {
        const std::set<std::string> tags = popup->canvas->all_tags();
        _tag_io.router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()), false);
    }
    _scan.push_system_tags();
    // A handler of the pushed values may have closed it already.
    if (find(id) != popup) return;
    _screens.push_cached_tag_values(popup->canvas);
    popup->show();
}

void RunPopups::close_all() {
    const auto open = open_popups;
    for (const auto& [id, popup] : open)
        if (popup) popup->close();
    open_popups.clear();
    // Every mode switch and project change passes here: the popup list is read afresh after it.
    invalidate_auto_open_index();
}

void RunPopups::check_auto_open(const std::string& tag_name, const Json& value) {
    // Popup windows belong to Run mode: in Edit mode a live tag would pop them over the designer.
    if (!_run_mode.is_run_mode()) return;
    if (!_auto_open_index || _auto_open_index_size != _project.dialogs.size()) {
        auto index = std::make_shared<AutoOpenIndex>();
        if (_project.dialogs.is_array())
            for (const Json& d : _project.dialogs) {
                const std::string tag = json_text(d, "auto_open_tag");
                if (tag.empty()) continue;
                AutoOpenRule rule;
                const auto id = value_to_int(json_member(d, "dialog_id"));
                if (id && *id >= INT_MIN && *id <= INT_MAX) rule.dialog_id = static_cast<int>(*id);
                rule.target = std::make_shared<const DialogValueTarget>(json_text(d, "auto_open_value"));
                (*index)[tag].push_back(std::move(rule));
            }
        _auto_open_index = std::move(index);
        _auto_open_index_size = _project.dialogs.is_array() ? _project.dialogs.size() : 0;
    }
    // Held here: opening a popup delivers values, which may rebuild the index meanwhile.
    const std::shared_ptr<const AutoOpenIndex> index = _auto_open_index;
    const auto it = index->find(tag_name);
    if (it == index->end()) return;
    for (const AutoOpenRule& rule : it->second) {
        if (!rule.dialog_id) {
            if (_problems_logged.insert("auto-open:" + tag_name).second)
                run_popups_log().error("a Dialog watching tag \"{}\" has no readable dialog_id; it never opens", tag_name);
            _shell.show_status(to_qstring("A Dialog watching tag \"" + visible_name(tag_name) +
                                                "\" has no readable ID and cannot be opened."),
                                     5000);
            continue;
        }
        const bool match = rule.target->matches(value);
        DialogPopup* shown = find(*rule.dialog_id);
        if (match && !shown) open(*rule.dialog_id);
        else if (!match && shown) shown->close();
    }
}

}  // namespace velquor
