#pragma once
// ViewMasterDialog: a saved teach program's master image with its regions outlined and named,
// and one summary line per region. Read-only; no live camera involved.
#include <optional>
#include <utility>
#include <vector>

#include <QDialog>
#include <QRect>
#include <QString>

#include "core/json.h"

class QComboBox;
class QLabel;

namespace velquor {

class TeachCameraSource;

// The summary under the picture: one line per region, or "No regions in this program.".
QString teach_regions_summary(const Json& regions);

class ViewMasterDialog : public QDialog {
    Q_OBJECT
public:
    explicit ViewMasterDialog(TeachCameraSource* camera_widget, QWidget* parent = nullptr,
                              std::optional<long long> initial_program_index = std::nullopt);

    void _show_program(int index);

    TeachCameraSource* _camera_widget;
    QComboBox* _cb_program = nullptr;
    QLabel* _image_label = nullptr;
    QLabel* _lbl_regions = nullptr;
    // The regions drawn on the shown master: each name as drawn, and its outline.
    std::vector<std::pair<QString, QRect>> _marks;
};

}  // namespace velquor
