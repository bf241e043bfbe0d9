#include "hmi/canvas/grid_dialog.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/error_log.h"
#include "core/py_number.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "session/data/hmi_model_db.h"
#include "hmi/canvas/hmi_model_manager_dialog.h"
#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

constexpr int MAX_COLS = 52;
constexpr int MAX_ROWS = 100;
constexpr int MIN_ZONE_W = 30, MAX_ZONE_W = 800;
constexpr int MIN_ZONE_H = 20, MAX_ZONE_H = 600;
constexpr int MAX_DEVICE = 8000;
const char* const SPIN_STYLE =
    "QSpinBox { background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; padding:3px; }";
const char* const DEVICE_TIP =
    "Enter your target screen's resolution to auto-calculate Columns/Rows above from the current Column/Row size.\n"
    "Leave at 0 to set Columns/Rows manually instead.";

QSpinBox* spin(QWidget* parent, int value, int minimum, int maximum, int step = 1) {
    auto* s = new QSpinBox(parent);
    s->setRange(minimum, maximum);
    s->setValue(value);
    s->setSingleStep(step);
    s->setStyleSheet(QString::fromUtf8(SPIN_STYLE) + look::spin_buttons());
    return s;
}

int logical(double size) { return static_cast<int>(std::clamp<std::int64_t>(py_round_to_int(size), 0, 1000000)); }

std::optional<std::int64_t> id_of(const Json& model) {
    const auto it = model.find("id");
    return it == model.end() ? std::nullopt : value_to_int(*it);
}

std::string grid_text_of(const Json& model, const char* key) {
    const auto it = model.find(key);
    return it == model.end() || it->is_null() ? std::string() : value_to_text(*it);
}

}  // namespace

GridFit fit_grid_to_device(int device_w, int device_h, int zone_w, int zone_h) {
    GridFit fit;
    const auto count = [](int device, int zone, int limit) {
        const double q = zone > 0 ? static_cast<double>(device) / zone : 1.0;
        return static_cast<int>(std::clamp<double>(py_round(q), 1.0, limit));
    };
    fit.cols = count(device_w, zone_w, MAX_COLS);
    fit.rows = count(device_h, zone_h, MAX_ROWS);
    const long long aw = static_cast<long long>(fit.cols) * zone_w;
    const long long ah = static_cast<long long>(fit.rows) * zone_h;
    const std::string actual = std::to_string(aw) + "\u00D7" + std::to_string(ah) + "px";
    if (aw == device_w && ah == device_h)
        fit.text = "Exact fit: " + actual;
    else
        fit.text = "Nearest fit: " + actual + " (target was " + std::to_string(device_w) + "\u00D7" +
                   std::to_string(device_h) + "px \u2014 adjust Column/Row width to close the gap)";
    return fit;
}

GridDialog::GridDialog(const Canvas& canvas, QWidget* parent, const std::string& current_model_name)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Zone Grid Settings"));
    setMinimumWidth(320);
    setStyleSheet(look::panel_style());
    auto* layout = new QVBoxLayout(this);

    auto* model_row = new QHBoxLayout;
    _model_combo = new QComboBox(this);
    _model_combo->setStyleSheet(
        QStringLiteral("QComboBox { background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; padding:3px; }"));
    auto* manage = new QPushButton(QString::fromUtf8("Manage Models\u2026"), this);
    connect(manage, &QPushButton::clicked, this, &GridDialog::_on_manage_models);
    model_row->addWidget(_model_combo, 1);
    model_row->addWidget(manage);
    layout->addLayout(model_row);

    auto* grid_form = new QFormLayout;
    grid_form->setSpacing(8);
    _cols = spin(this, canvas.zone_cols, 1, MAX_COLS);
    _rows = spin(this, canvas.zone_rows, 1, MAX_ROWS);
    _zone_w = spin(this, logical(canvas._logical_zone_w), MIN_ZONE_W, MAX_ZONE_W, 10);
    _zone_h = spin(this, logical(canvas._logical_zone_h), MIN_ZONE_H, MAX_ZONE_H, 10);
    grid_form->addRow(QStringLiteral("Columns:"), _cols);
    grid_form->addRow(QStringLiteral("Rows:"), _rows);
    grid_form->addRow(QStringLiteral("Column width (px):"), _zone_w);
    grid_form->addRow(QStringLiteral("Row height (px):"), _zone_h);
    layout->addLayout(grid_form);

    _show_zones = new QCheckBox(QStringLiteral("Show Zone Grid (Edit mode)"), this);
    _show_zones->setChecked(canvas.show_zones);
    _show_zones->setToolTip(
        QStringLiteral("Shows/hides the column/row grid lines while editing. Purely a\nvisual aid -- never shown in "
                       "Run mode, regardless of this."));
    layout->addWidget(_show_zones);

    auto* device_form = new QFormLayout;
    device_form->setSpacing(8);
    _device_w = spin(this, 0, 0, MAX_DEVICE, 10);
    _device_h = spin(this, 0, 0, MAX_DEVICE, 10);
    _device_w->setToolTip(QString::fromUtf8(DEVICE_TIP));
    _device_h->setToolTip(QString::fromUtf8(DEVICE_TIP));
    device_form->addRow(QStringLiteral("Device width (px):"), _device_w);
    device_form->addRow(QStringLiteral("Device height (px):"), _device_h);
    layout->addLayout(device_form);

    _lbl_fit_result = new QLabel(this);
    _lbl_fit_result->setWordWrap(true);
    _lbl_fit_result->setStyleSheet(QStringLiteral("color:#5a6b8c; font-size:8pt;"));
    layout->addWidget(_lbl_fit_result);

    _auto_size = new QCheckBox(QStringLiteral("Scale screen at launch (Run mode)"), this);
    _auto_size->setChecked(canvas.auto_display_sizing);
    _auto_size->setToolTip(
        QStringLiteral("When running, scale this screen by the fixed Scale value below\ninstead of always showing it "
                       "at the exact size configured above.\nA fixed manual value is used rather than an "
                       "auto-computed fit,\nso the size is identical and predictable on every launch."));
    layout->addWidget(_auto_size);

    auto* scale_form = new QFormLayout;
    scale_form->setSpacing(8);
    _manual_scale = new QDoubleSpinBox(this);
    _manual_scale->setRange(0.1, 5.0);
    _manual_scale->setSingleStep(0.05);
    _manual_scale->setDecimals(2);
    const double scale = static_cast<double>(canvas.manual_scale);
    _manual_scale->setValue(std::isfinite(scale) && scale != 0.0 ? scale : 1.0);
    _manual_scale->setStyleSheet(
        QStringLiteral("QDoubleSpinBox { background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; padding:3px; }") +
        look::spin_buttons());
    _manual_scale->setToolTip(
        QStringLiteral("1.00 = exact configured size. E.g. 1.50 shows the screen at\n150% of that size on launch. "
                       "Only applied when the checkbox\nabove is on."));
    scale_form->addRow(QStringLiteral("Scale value:"), _manual_scale);
    layout->addLayout(scale_form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setStyleSheet(look::ok_box_buttons());
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    _reload_model_combo(current_model_name);
    connect(_model_combo, &QComboBox::currentIndexChanged, this, &GridDialog::_on_model_selected);
    for (QSpinBox* s : {_device_w, _device_h, _zone_w, _zone_h})
        connect(s, &QSpinBox::valueChanged, this, &GridDialog::_recalc_from_device);
}

void GridDialog::_store_failed(const std::string& what) {
    store_error = what;
    get_logger("screens").error("panel models could not be read: {}", what);
    if (on_store_error) on_store_error(what);
}

void GridDialog::_reload_model_combo(const std::string& prefer_name) {
    std::optional<std::int64_t> remembered;
    const bool had_entries = _model_combo->count() > 0;
    if (had_entries) {
        const QVariant data = _model_combo->currentData();
        if (data.isValid()) remembered = data.toLongLong();
    }
    const QSignalBlocker block(_model_combo);
    _model_combo->clear();
    _model_combo->addItem(QString::fromUtf8("\u2014 Custom (enter below) \u2014"));
    try {
        _models = hmi_model_db::list_models();
    } catch (const hmi_model_db::DatabaseError& e) {
        // Without the store only typed resolutions are offered.
        _models.clear();
        _store_failed(e.what());
    }
    int select = 0;
    for (std::size_t i = 0; i < _models.size(); ++i) {
        const Json& m = _models[i];
        const auto id = id_of(m);
        _model_combo->addItem(shown_name(grid_text_of(m, "name")) +
                                  to_qstring(" (" + grid_text_of(m, "width") + " x " + grid_text_of(m, "height") + ")"),
                              id ? QVariant::fromValue<qlonglong>(*id) : QVariant());
        const int entry = static_cast<int>(i) + 1;
        if (select != 0) continue;
        if (had_entries ? (remembered && id == remembered)
                        : (!prefer_name.empty() && grid_text_of(m, "name") == prefer_name))
            select = entry;
    }
    _model_combo->setCurrentIndex(select);
}

void GridDialog::_on_manage_models() {
    try {
        HMIModelManagerDialog manager(this, false);
        prompts.run_modal(&manager);
    } catch (const hmi_model_db::DatabaseError& e) {
        _store_failed(e.what());
    }
    _reload_model_combo();
}

void GridDialog::_on_model_selected(int index) {
    const QVariant data = _model_combo->itemData(index);
    if (!data.isValid()) return;
    const std::int64_t id = data.toLongLong();
    for (const Json& m : _models) {
        if (id_of(m) != id) continue;
        const auto px = [&m](const char* key) {
            const auto it = m.find(key);
            const auto v = it == m.end() ? std::nullopt : value_to_int(*it);
            return static_cast<int>(std::clamp<std::int64_t>(v.value_or(0), 0, MAX_DEVICE));
        };
        _device_w->setValue(px("width"));
        _device_h->setValue(px("height"));
        return;
    }
}

void GridDialog::_recalc_from_device() {
    const int dw = _device_w->value(), dh = _device_h->value();
    if (dw <= 0 || dh <= 0) {
        _lbl_fit_result->clear();
        return;
    }
    const GridFit fit = fit_grid_to_device(dw, dh, _zone_w->value(), _zone_h->value());
    {
        const QSignalBlocker bc(_cols), br(_rows);
        _cols->setValue(fit.cols);
        _rows->setValue(fit.rows);
    }
    _lbl_fit_result->setText(to_qstring(fit.text));
}

GridDialog::Values GridDialog::values() const {
    Values v;
    v.cols = _cols->value();
    v.rows = _rows->value();
    v.zone_w = _zone_w->value();
    v.zone_h = _zone_h->value();
    v.auto_display_sizing = _auto_size->isChecked();
    v.manual_scale = _manual_scale->value();
    const QVariant data = _model_combo->currentData();
    if (data.isValid()) {
        const std::int64_t id = data.toLongLong();
        for (const Json& m : _models)
            if (id_of(m) == id) v.hmi_model_name = grid_text_of(m, "name");
    }
    v.show_zones = _show_zones->isChecked();
    return v;
}

}  // namespace velquor
