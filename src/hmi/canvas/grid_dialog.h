#pragma once
// GridDialog ("Zone Grid Settings"): the project's zone grid (columns, rows, zone size), the
// Run-mode scale, and a panel model or typed device resolution from which the column and row
// counts are fitted. It reads the canvas for its first values and never changes it; the caller
// applies `values()` of an accepted dialog.
//
// Zone sizes are shown and returned at 100 % (the sizes the project stores), whatever the
// canvas's zoom: a zoomed-out canvas would otherwise pass sizes below the canvas's minimum back
// and grow every zone.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

namespace velquor {

class Canvas;

// The device-resolution fit: counts are the rounded quotients (an exact half to the even
// neighbour), at least 1 and at most the spin boxes' limits.
struct GridFit {
    int cols = 1;
    int rows = 1;
    std::string text;  // "Exact fit: …" or "Nearest fit: …"
};
GridFit fit_grid_to_device(int device_w, int device_h, int zone_w, int zone_h);

class GridDialog : public QDialog {
    Q_OBJECT
public:
    struct Values {
        int cols = 0;
        int rows = 0;
        int zone_w = 0;  // 100 %
        int zone_h = 0;
        bool auto_display_sizing = false;
        double manual_scale = 1.0;
        std::string hmi_model_name;
        bool show_zones = false;
    };

    GridDialog(const Canvas& canvas, QWidget* parent = nullptr, const std::string& current_model_name = {});

    Values values() const;

    // Panel models as last read from the store.
    std::vector<Json> _models;
    QComboBox* _model_combo = nullptr;
    QSpinBox* _cols = nullptr;
    QSpinBox* _rows = nullptr;
    QSpinBox* _zone_w = nullptr;
    QSpinBox* _zone_h = nullptr;
    QCheckBox* _show_zones = nullptr;
    QSpinBox* _device_w = nullptr;
    QSpinBox* _device_h = nullptr;
    QLabel* _lbl_fit_result = nullptr;
    QCheckBox* _auto_size = nullptr;
    QDoubleSpinBox* _manual_scale = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();
    // The last failure of the panel-model store; the list then holds only the Custom entry.
    std::optional<std::string> store_error;
    // Told of each store failure after construction (the window shows it in its status bar).
    std::function<void(const std::string&)> on_store_error;

    void _reload_model_combo(const std::string& prefer_name = {});
    void _on_manage_models();
    void _on_model_selected(int index);
    void _recalc_from_device();

private:
    void _store_failed(const std::string& what);
};

}  // namespace velquor
