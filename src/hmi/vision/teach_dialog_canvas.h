#pragma once
// The pieces every teach dialog shares: the camera they mirror, the two canvases the user marks
// the picture on, the live display that polls the camera, and the message-box seam.
//
// Canvas coordinates are pixmap-local (origin at the shown picture's top-left corner); a dialog
// turns them into frame pixels by dividing by its display scale.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPoint>
#include <QRect>

#include "vision_api/frame.h"

#include "core/json.h"

class QColor;
class QPainter;
class QTimer;

namespace velquor {

// What the teach dialogs read of the camera. None of it is ever written by a dialog.
class TeachCameraSource {
public:
    virtual ~TeachCameraSource() = default;
    // The frame most recently read from the USB camera; empty for none. A published frame is
    // never written again, so a dialog may keep it as a still.
    virtual vision::Frame teach_last_frame() const = 0;
    // The taught programs, a list (anything else counts as none).
    virtual Json teach_program_list() const = 0;
    // The decoded master of program `index`, empty when out of range, missing or undecodable.
    virtual vision::Frame _get_teach_master_frame(long long index) = 0;
};

// Warnings and questions of the teach dialogs. Tests replace these to answer without a modal loop.
using TeachMessageFn = std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                          const QString& text)>;
using TeachQuestionFn = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
TeachMessageFn& teach_message_box();
TeachQuestionFn& teach_question_box();

// JPEG (the encoder's default quality) as base64 without line breaks; none when encoding fails or
// the image module is not available.
std::optional<std::string> encode_image_text(const vision::Frame& image);
// A pixmap-local length or coordinate in frame pixels: divided by the scale (0 counts as 1) and
// truncated toward zero.
int to_frame_px(int shown, double scale);
// A frame coordinate on the canvas: multiplied and truncated toward zero.
int to_shown_px(int frame, double scale);
// A percentage with no decimals, halves to even.
QString whole_percent(double value);

// A region's outline (2 px, solid) and its name just above its top edge, in `colour`.
void draw_named_region(QPainter& p, const QRect& r, const QString& name, const QColor& colour);

// A label that centres an already-scaled picture and maps label points to pixmap-local ones.
class FrameCanvas : public QLabel {
    Q_OBJECT
public:
    explicit FrameCanvas(QWidget* parent = nullptr);
    void set_frame_pixmap(const QPixmap& pixmap);
    QPoint _to_pixmap_coords(QPoint label_pos) const { return label_pos - _pixmap_offset; }
    QPoint _pixmap_offset{0, 0};

protected:
    bool has_picture() const;
};

// One dragged rectangle, plus the regions already added in the dialog, drawn with their names.
class ROICanvas : public FrameCanvas {
    Q_OBJECT
public:
    explicit ROICanvas(QWidget* parent = nullptr);
    std::optional<QRect> region_rect() const { return _rect; }
    void clear_drag();
    void set_initial_rect(std::optional<QRect> rect);
    void set_committed_regions(std::vector<std::pair<QString, QRect>> regions);

    std::optional<QRect> _rect;
    std::optional<QPoint> _drag_start;
    std::vector<std::pair<QString, QRect>> _committed;

protected:
    void mousePressEvent(QMouseEvent* ev) override;
    void mouseMoveEvent(QMouseEvent* ev) override;
    void mouseReleaseEvent(QMouseEvent* ev) override;
    void paintEvent(QPaintEvent* ev) override;
};

// Two clicked points joined by a line; a third click starts a new pair.
class TwoPointCanvas : public FrameCanvas {
    Q_OBJECT
public:
    explicit TwoPointCanvas(QWidget* parent = nullptr);
    std::optional<std::pair<QPoint, QPoint>> points() const;
    void clear_points();

    std::optional<QPoint> _point_a, _point_b;

protected:
    void mousePressEvent(QMouseEvent* ev) override;
    void paintEvent(QPaintEvent* ev) override;
};

// A dialog that mirrors the camera's last frame on its canvas every 150 ms until it ends.
class LiveFrameDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int _LIVE_POLL_MS = 150;

    TeachCameraSource* _camera_widget;
    vision::Frame _frame;  // the last mirrored frame (shared, never written); empty before the first
    double _display_scale = 1.0;
    QTimer* _live_timer = nullptr;

    // Scales the frame into the canvas and records the scale; a conversion error propagates
    // before anything changed.
    void _show_frame(const vision::Frame& frame);
    virtual void _pull_live_frame();
    void done(int r) override;

protected:
    LiveFrameDialog(TeachCameraSource* camera, QWidget* parent);
    // Called last by each dialog's constructor, once its canvas is in place.
    void start_live(FrameCanvas* canvas);
    void closeEvent(QCloseEvent* ev) override;
    void warn(const QString& text, QMessageBox::Icon icon = QMessageBox::Warning);
    double scale_or_one() const { return _display_scale == 0.0 ? 1.0 : _display_scale; }

    FrameCanvas* _live_canvas = nullptr;
};

// Styles beside the shared palette.
QString teach_edit_style();
QString teach_accent_button(int horizontal_px);

}  // namespace velquor
