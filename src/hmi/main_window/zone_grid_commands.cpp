// The project-wide zone grid. The View menu's toggle and "Configure Grid…", the
// toolbar's column and row boxes, and the record (`_grid_settings`) that every screen is laid out
// on. The record and the controls exchange 100 % sizes with the canvas (apply_grid): sizes at a
// zoom below 1 would pass the canvas's minimum zone size and come back larger.
#include <algorithm>
#include <cmath>

#include <QAction>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>

#include "core/py_number.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "hmi/canvas/grid_dialog.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/zone_grid_commands.h"
#include "hmi/qt_text.h"
#include "hmi/tools/unsaved_work.h"
#include "hmi/widgets/display_support.h"
#include "session/project/project_document.h"

namespace velquor {

namespace {

int grid_int(const Json& grid, const char* key, int fallback) {
    const auto it = grid.find(key);
    if (it == grid.end() || !it->is_number()) return fallback;
    // The canvas clamps to its own limits; this only keeps the conversion to int defined.
    const double v = it->get<double>();
    if (!std::isfinite(v)) return fallback;
    return static_cast<int>(std::clamp(v, -1e6, 1e6));
}

double grid_real(const Json& grid, const char* key, double fallback) {
    const auto it = grid.find(key);
    if (it == grid.end() || !it->is_number()) return fallback;
    const double v = it->get<double>();
    return std::isfinite(v) ? v : fallback;
}

int logical_size(double size) { return static_cast<int>(py_round(size)); }

// The keys an imported item's grid is compared by; the panel model name is shown, never compared.
constexpr const char* GRID_KEYS[] = {"zone_cols", "zone_rows", "zone_w", "zone_h", "auto_display_sizing", "manual_scale"};

// Python's == over one key of two grid maps: 20 equals 20.0, true equals 1, absent equals absent.
bool grid_key_equal(const Json& a, const Json& b, const char* key) {
    const auto ia = a.find(key), ib = b.find(key);
    if (ia == a.end() || ib == b.end()) return (ia == a.end()) == (ib == b.end());
    return values_equal(*ia, *ib);
}

std::string model_text(const Json& grid) {
    const std::string name = json_text(grid, "hmi_model_name");
    return name.empty() ? "(no model)" : name;
}

std::string grid_field_text(const Json& grid, const char* key) {
    const auto it = grid.find(key);
    return it == grid.end() ? std::string("None") : value_to_text(*it);
}

}  // namespace

ZoneGridCommands::ZoneGridCommands(OpenProject& open, StudioShell& shell, ZoneGridWindow& window)
    : _open(open), _project(open.project()), _shell(shell), _window(window) {}

void ZoneGridCommands::wire() {
    _shell.controls.act_grid_toggle->setEnabled(true);
    connect(_shell.controls.act_grid_toggle, &QAction::toggled, this, &ZoneGridCommands::on_toggle);
    _shell.controls.act_grid_cfg->setEnabled(true);
    connect(_shell.controls.act_grid_cfg, &QAction::triggered, this, &ZoneGridCommands::on_configure);
    _shell.controls.spin_cols->setEnabled(true);
    _shell.controls.spin_rows->setEnabled(true);
    connect(_shell.controls.spin_cols, &QSpinBox::valueChanged, this, &ZoneGridCommands::on_cols_changed);
    connect(_shell.controls.spin_rows, &QSpinBox::valueChanged, this, &ZoneGridCommands::on_rows_changed);
}

void ZoneGridCommands::on_toggle(bool checked) {
    _shell.panes.canvas->show_zones = checked;
    _shell.panes.canvas->update();
}

void ZoneGridCommands::on_cols_changed(int v) {
    _shell.panes.canvas->apply_grid(v, _shell.panes.canvas->zone_rows, logical_size(_shell.panes.canvas->_logical_zone_w),
                        logical_size(_shell.panes.canvas->_logical_zone_h), _shell.panes.canvas->auto_display_sizing,
                        static_cast<double>(_shell.panes.canvas->manual_scale));
    sync_from_canvas();
    _window.update_grid_label();
    // The grid is saved with the project: without this, closing would drop the change unasked.
    _open.mark_unsaved();
}

void ZoneGridCommands::on_rows_changed(int v) {
    _shell.panes.canvas->apply_grid(_shell.panes.canvas->zone_cols, v, logical_size(_shell.panes.canvas->_logical_zone_w),
                        logical_size(_shell.panes.canvas->_logical_zone_h), _shell.panes.canvas->auto_display_sizing,
                        static_cast<double>(_shell.panes.canvas->manual_scale));
    sync_from_canvas();
    _window.update_grid_label();
    _open.mark_unsaved();
}

void ZoneGridCommands::sync_from_canvas() { _project.grid_settings = canvas_grid_record(); }

Json ZoneGridCommands::canvas_grid_record() const {
    const auto it = _project.grid_settings.is_object() ? _project.grid_settings.find("hmi_model_name") : _project.grid_settings.end();
    const Json model = it != _project.grid_settings.end() && it->is_string() ? *it : Json("");
    return Json{{"zone_cols", _shell.panes.canvas->zone_cols},
                {"zone_rows", _shell.panes.canvas->zone_rows},
                {"zone_w", logical_size(_shell.panes.canvas->_logical_zone_w)},
                {"zone_h", logical_size(_shell.panes.canvas->_logical_zone_h)},
                {"auto_display_sizing", _shell.panes.canvas->auto_display_sizing},
                {"manual_scale", _shell.panes.canvas->manual_scale.to_json()},
                {"hmi_model_name", model}};
}

void ZoneGridCommands::apply() {
    const Json& g = _project.grid_settings.is_object() ? _project.grid_settings : Json::object();
    const auto sizing = g.find("auto_display_sizing");
    _shell.panes.canvas->apply_grid(grid_int(g, "zone_cols", DEFAULT_COLS), grid_int(g, "zone_rows", DEFAULT_ROWS),
                        grid_int(g, "zone_w", DEFAULT_ZONE_W), grid_int(g, "zone_h", DEFAULT_ZONE_H),
                        sizing != g.end() && sizing->is_boolean() ? sizing->get<bool>() : false,
                        grid_real(g, "manual_scale", 1.0));
}

void ZoneGridCommands::on_configure() {
    const auto it = _project.grid_settings.is_object() ? _project.grid_settings.find("hmi_model_name") : _project.grid_settings.end();
    const std::string model = it != _project.grid_settings.end() && it->is_string() ? it->get<std::string>() : std::string();
    const auto report = [this](const std::string& error) {
        _shell.show_status(to_qstring("Panel models unavailable (" + error + ") \u2014 only Custom is offered."),
                                 8000);
    };
    // What an OK that changed nothing writes: the grid the canvas shows, which the stored record
    // may hold with other key orders or number forms, or without some keys.
    const Json stored = _project.grid_settings;
    const Json unchanged = canvas_grid_record();
    GridDialog dlg(*_shell.panes.canvas, &_shell.window, model);
    if (dlg.store_error) report(*dlg.store_error);
    dlg.on_store_error = report;
    const auto apply = [&] {
        const GridDialog::Values v = dlg.values();
        _shell.panes.canvas->apply_grid(v.cols, v.rows, v.zone_w, v.zone_h, v.auto_display_sizing, v.manual_scale);
        sync_from_canvas();
        _project.grid_settings["hmi_model_name"] = v.hmi_model_name;
        _shell.controls.act_grid_toggle->setChecked(v.show_zones);
        // Nothing changed (the zones' visibility is no setting of the project): the record stays
        // as stored.
        if (_project.grid_settings == unchanged) _project.grid_settings = stored;
        else _open.mark_unsaved();
        {
            const QSignalBlocker bc(_shell.controls.spin_cols), br(_shell.controls.spin_rows);
            _shell.controls.spin_cols->setValue(v.cols);
            _shell.controls.spin_rows->setValue(v.rows);
        }
        _window.update_grid_label();
    };
    // Typed settings are the user's work: every close of the project and a signal apply them as OK.
    const FormDraft* draft = new FormDraft(&dlg, apply);
    const int result = dialog_runner ? dialog_runner(dlg) : dlg.exec();
    if (result == QDialog::Accepted && !draft->applied()) apply();
}

void ZoneGridCommands::maybe_adopt_bundle_grid(const Json& grid_settings, const std::string& dialog_title) {
    if (!grid_settings.is_object() || grid_settings.empty()) return;
    const Json& project = _project.grid_settings.is_object() ? _project.grid_settings : Json::object();
    bool differs = false;
    for (const char* key : GRID_KEYS) differs = differs || !grid_key_equal(grid_settings, project, key);
    if (!differs) return;
    // A grid without a readable size cannot be applied: nothing is asked.
    for (const char* key : {"zone_cols", "zone_rows", "zone_w", "zone_h"}) {
        const auto it = grid_settings.find(key);
        if (it == grid_settings.end() || !it->is_number() || !std::isfinite(it->get<double>())) return;
    }
    const std::string text = "This was designed on a " + grid_field_text(grid_settings, "zone_cols") + "x" +
                             grid_field_text(grid_settings, "zone_rows") + " zone grid (" + model_text(grid_settings) +
                             "), but this project currently uses " + grid_field_text(project, "zone_cols") + "x" +
                             grid_field_text(project, "zone_rows") + " (" + model_text(project) +
                             "). Apply the imported grid to this project? This affects every screen.";
    if (!_shell.prompts.ask_yes_no(&_shell.window, QMessageBox::Question, to_qstring(dialog_title), to_qstring(text), QString(), QString()))
        return;
    const auto sizing = grid_settings.find("auto_display_sizing");
    _shell.panes.canvas->apply_grid(grid_int(grid_settings, "zone_cols", DEFAULT_COLS), grid_int(grid_settings, "zone_rows", DEFAULT_ROWS),
                        grid_int(grid_settings, "zone_w", DEFAULT_ZONE_W), grid_int(grid_settings, "zone_h", DEFAULT_ZONE_H),
                        sizing != grid_settings.end() && is_truthy(*sizing), grid_real(grid_settings, "manual_scale", 1.0));
    sync_from_canvas();
    _project.grid_settings["hmi_model_name"] = json_text(grid_settings, "hmi_model_name");
    _window.sync_spinners();
    _window.update_grid_label();
}

}  // namespace velquor
