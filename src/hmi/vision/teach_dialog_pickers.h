#pragma once
// The small live pickers: one rectangle for text reading or counting, a symbol template cut from
// the live frame, and millimetres per pixel from two clicked points. Each returns its result in
// one attribute, set only right before it accepts.
#include <optional>
#include <string>

#include "hmi/vision/teach_dialog_canvas.h"
#include "vision_api/vision_module.h"

class QDoubleSpinBox;

namespace velquor {

// The behaviour both rectangle pickers share; only their title and hint differ.
class RegionPickerDialog : public LiveFrameDialog {
    Q_OBJECT
public:
    // None after Clear then OK (the whole frame); none as well after Cancel, which only exec()'s
    // answer tells apart.
    std::optional<vision::Box> result_rect;

    void _pull_live_frame() override;
    void _on_clear();
    void _on_accept();

    ROICanvas* _canvas = nullptr;
    std::optional<vision::Box> _initial_rect;
    bool _cleared = false;

protected:
    RegionPickerDialog(TeachCameraSource* camera, std::optional<vision::Box> initial_rect, QWidget* parent,
                       const QString& title, const QString& hint);
};

class OCRRegionDialog : public RegionPickerDialog {
    Q_OBJECT
public:
    explicit OCRRegionDialog(TeachCameraSource* camera, std::optional<vision::Box> initial_rect = std::nullopt,
                             QWidget* parent = nullptr);
};

class CountRegionDialog : public RegionPickerDialog {
    Q_OBJECT
public:
    explicit CountRegionDialog(TeachCameraSource* camera, std::optional<vision::Box> initial_rect = std::nullopt,
                               QWidget* parent = nullptr);
};

class SymbolTemplateDialog : public LiveFrameDialog {
    Q_OBJECT
public:
    static QString default_hint();
    explicit SymbolTemplateDialog(TeachCameraSource* camera, QWidget* parent = nullptr,
                                  const QString& title = QStringLiteral("Teach Symbol"),
                                  const QString& hint = default_hint());

    std::optional<std::string> result_symbol_b64;  // JPEG as base64 text
    void _on_accept();
    ROICanvas* _canvas = nullptr;
};

class DistanceCalibrationDialog : public LiveFrameDialog {
    Q_OBJECT
public:
    explicit DistanceCalibrationDialog(TeachCameraSource* camera, QWidget* parent = nullptr);

    std::optional<double> result_mm_per_px;
    void _on_clear();
    void _on_accept();
    TwoPointCanvas* _canvas = nullptr;
    QDoubleSpinBox* _s_mm = nullptr;
};

}  // namespace velquor
