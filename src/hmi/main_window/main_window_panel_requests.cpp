// MainWindow: the slots that the recipe panels reach by signature and the IO Diagnosis window by
// member pointer. The recipe requests go on to the data services; a forced I/O write is put on
// record before it takes the operator-write path.
#include <QPushButton>

#include "core/error_log.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/run_prompter.h"
#include "session/access/security.h"
#include "session/data/data_services.h"

namespace velquor {

namespace {

Logger& io_diag_log() { return get_logger("io_diagnosis"); }

std::string user_text(const std::optional<std::string>& user) {
    return user && !user->empty() ? *user : std::string("(nobody logged in)");
}

}  // namespace

void MainWindow::_on_recipe_save_requested(const QString& profile_name, const QString& uid) {
    _data.services->on_recipe_save_requested(to_std(profile_name), to_std(uid));
}

void MainWindow::_on_recipe_load_requested(const QString& profile_name, const QString& uid) {
    _data.services->on_recipe_load_requested(to_std(profile_name), to_std(uid));
}

void MainWindow::_on_recipe_edit_requested(const QString& profile_name, bool read_only) {
    const Json* recipe = _data.services->recipe_by_name(to_std(profile_name));
    if (recipe) _data.open_recipe_editor_for(*recipe, read_only);
}

void MainWindow::_on_io_diagnosis_write(const QString& tag_name, const Json& value) {
    if (is_security_enabled() && !get_current_user().value_or("").size()) {
        const std::optional<LoginResult> login = _mode.prompter->login(_project.security);
        if (!login || login->username.empty()) return;
        set_current_session(login->username, login->group);
        _scan.push_system_tags();
        if (_shell.btn_user && _shell.btn_user->isVisible()) {
            _shell.btn_user->setText(to_qstring("\xF0\x9F\x91\xA4 " + login->username + " (" + login->group + ")"));
            _mode.reposition_user_badge();
        }
    }
    const std::string tag = to_std(tag_name);
    const auto old = _tag_value_cache.find(tag);
    // Any logged-in user may force any I/O: each forced write is on record.
    io_diag_log().warning("Forced write by {}: {} from {} to {}", user_text(get_current_user()), tag,
                          old == _tag_value_cache.end() ? std::string("(no value)") : message_text(old->second),
                          message_text(value));
    _on_widget_write(tag_name, value);
}

void MainWindow::_on_io_diag_watch_changed(const QStringList& tags) {
    Json list = Json::array();
    for (const QString& t : tags) list.push_back(to_std(t));
    _project.io_diag_watch = std::move(list);
    _mark_unsaved();
}

}  // namespace velquor
