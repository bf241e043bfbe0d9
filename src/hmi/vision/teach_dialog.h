#pragma once
// TeachDialog: freezes one live frame as the master, records regions dragged on it and hands the
// finished program back in result_program. The caller stores it; the dialog changes nothing.
#include <optional>

#include "core/json.h"
#include "hmi/vision/teach_dialog_canvas.h"

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace velquor {

// "Program k" for the smallest k >= 1 that no program of `programs` is named.
QString first_unused_program_name(const Json& programs);

class TeachDialog : public LiveFrameDialog {
    Q_OBJECT
public:
    explicit TeachDialog(TeachCameraSource* camera, QWidget* parent = nullptr);

    std::optional<Json> result_program;

    void _pull_live_frame() override;
    void _on_capture();
    void _on_back_to_live();
    void _on_add_region();
    void _on_remove_region();
    void _on_save();
    void _refresh_region_list();

    ROICanvas* _canvas = nullptr;
    bool _frozen = false;
    Json _regions = Json::array();
    QPushButton *_btn_capture = nullptr, *_btn_live = nullptr;
    QLineEdit *_e_name = nullptr, *_e_score_tag = nullptr, *_e_match_tag = nullptr;
    QComboBox* _cb_detect = nullptr;
    QSpinBox *_s_tolerance = nullptr, *_s_search_margin = nullptr;
    QDoubleSpinBox* _s_threshold = nullptr;
    QListWidget* _list_regions = nullptr;
    QLineEdit *_e_prog_name = nullptr, *_e_result_tag = nullptr, *_e_prog_score_tag = nullptr;
};

}  // namespace velquor
