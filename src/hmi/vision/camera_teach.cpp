// The buttons a live USB camera paints on its picture and the teach and region dialogs they
// open. A dialog's result lands in the camera's record, and the camera says so, so that the
// window counts the project as changed: in Run mode nothing else would keep the teaching.
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/vision/camera_widget.h"
#include "hmi/vision/teach_dialog.h"
#include "hmi/vision/teach_dialog_pickers.h"
#include "hmi/vision/teach_dialog_viewer.h"

namespace velquor {

namespace {

using camera::int_of;
using camera::text_of;

constexpr int PAD_X = 8;
constexpr int PAD_Y = 4;
// Used both as the distance from the widget's edge and as the gap between neighbouring buttons.
constexpr int MARGIN = 6;

// Measured with the painter's current font, so the label must be drawn with the same font. A label
// 80 wide and 16 high gives a button of 96 by 24.
QRect button_rect(const QPainter& painter, int left, int top, const QString& label) {
    const QFontMetrics fm = painter.fontMetrics();
    return QRect(left, top, fm.horizontalAdvance(label) + 2 * PAD_X, fm.height() + 2 * PAD_Y);
}

void draw_button(QPainter& painter, const QRect& r, const QString& label) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 20, 24, 190));
    painter.drawRoundedRect(r, 4, 4);
    painter.setPen(QColor("#f0f0f0"));
    painter.drawText(r, Qt::AlignCenter, label);
}

QString distance_symbol_label(const std::string& which) {
    return QString::fromUtf8("\U0001F537 Teach Symbol ") + to_qstring(which).toUpper() + QChar(0x2026);
}

}  // namespace

// ---- Buttons -----------------------------------------------------------------------------------

namespace {
// The one condition shared by all the painted buttons: Run mode, a USB source and a live feed.
bool live_usb(const CameraWidget& w) {
    return !w.edit_mode() && text_of(w.source_type) == "USB Camera" && w._status == "live";
}
}  // namespace

// Painting also maintains the click targets: the rectangles stored here are what mousePressEvent
// tests. They are emptied when the feed is not live, so a click cannot hit a button that is no
// longer drawn.
void CameraWidget::_draw_teach_controls(QPainter& painter, const QRect& rect) {
    if (!live_usb(*this)) {
        _teach_btn_rect.reset();
        _view_btn_rect.reset();
        return;
    }
    auto right_aligned = [&](const QString& label, int right_edge) {
        QRect r = button_rect(painter, 0, rect.top() + MARGIN, label);
        r.moveLeft(right_edge - r.width());
        draw_button(painter, r, label);
        return r;
    };
    // Placed before View, whose right edge is derived from this button's left edge.
    _teach_btn_rect = right_aligned(QString::fromUtf8("\U0001F3AF Teach\u2026"), rect.right() - MARGIN);
    if (teach_programs.is_array() && !teach_programs.empty())
        _view_btn_rect = right_aligned(QString::fromUtf8("\U0001F441 View"), _teach_btn_rect->left() - MARGIN);
    else
        _view_btn_rect.reset();
}

// Returns the button's rectangle and the top for the next one. QRect::bottom() is top + height -
// 1, so a button at 6 with height 24 ends at 29 and the next starts at 35.
std::pair<QRect, int> CameraWidget::_draw_stack_button(QPainter& painter, const QRect& rect, int top,
                                                       const QString& label) {
    const QRect r = button_rect(painter, rect.left() + MARGIN, top, label);
    draw_button(painter, r, label);
    return {r, r.bottom() + MARGIN};
}

namespace {
// One step of the top-left column: drawn and stored when shown, emptied and skipped otherwise.
int stack_step(CameraWidget& w, QPainter& painter, const QRect& rect, int top, bool shown, std::optional<QRect>& field,
               const QString& label) {
    // Handing back the same top lets the next button take the place of a hidden one, so the column
    // has no holes.
    if (!shown || !live_usb(w)) {
        field.reset();
        return top;
    }
    const auto [r, next] = w._draw_stack_button(painter, rect, top, label);
    field = r;
    return next;
}
}  // namespace

// The returned top has to be passed to the next button of the column, as paintEvent does;
// otherwise the buttons overlap.
int CameraWidget::_draw_ocr_region_button(QPainter& painter, const QRect& rect, int top) {
    return stack_step(*this, painter, rect, top, is_truthy(vision_ocr_enabled), _ocr_region_btn_rect,
                      QString::fromUtf8("\U0001F50D OCR Region\u2026"));
}

int CameraWidget::_draw_count_region_button(QPainter& painter, const QRect& rect, int top) {
    return stack_step(*this, painter, rect, top, is_truthy(vision_count_enabled), _count_region_btn_rect,
                      QString::fromUtf8("\U0001F536 Count Region\u2026"));
}

// A symbol is needed only for counting by symbol, so the other count sources leave the button out.
int CameraWidget::_draw_symbol_teach_button(QPainter& painter, const QRect& rect, int top) {
    const bool shown = is_truthy(vision_count_enabled) && text_of(count_source) == "By Symbol";
    return stack_step(*this, painter, rect, top, shown, _symbol_teach_btn_rect,
                      QString::fromUtf8("\U0001F537 Teach Symbol\u2026"));
}

// Called once for each symbol; any value other than "a" selects the rectangle of B.
int CameraWidget::_draw_distance_symbol_teach_button(QPainter& painter, const QRect& rect, int top,
                                                     const std::string& which) {
    return stack_step(*this, painter, rect, top, is_truthy(vision_distance_enabled),
                      which == "a" ? _distance_symbol_a_btn_rect : _distance_symbol_b_btn_rect,
                      distance_symbol_label(which));
}

int CameraWidget::_draw_distance_calibrate_button(QPainter& painter, const QRect& rect, int top) {
    return stack_step(*this, painter, rect, top, is_truthy(vision_distance_enabled), _distance_calibrate_btn_rect,
                      QString::fromUtf8("\U0001F4CF Calibrate Distance\u2026"));
}

// In Run mode a left click is tested against the rectangles stored by the last paint, and the
// first hit opens its dialog. Edit mode, other mouse buttons and clicks beside the buttons go to
// the base class.
void CameraWidget::mousePressEvent(QMouseEvent* event) {
    if (edit_mode() || event->button() != Qt::LeftButton) {
        HMIWidget::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    // Holds pointers to the fields rather than copies, paired with the method each button opens.
    const std::pair<const std::optional<QRect>*, void (CameraWidget::*)()> plain[] = {
        {&_teach_btn_rect, &CameraWidget::_open_teach_dialog},
        {&_view_btn_rect, &CameraWidget::_open_view_master_dialog},
        {&_ocr_region_btn_rect, &CameraWidget::_open_ocr_region_dialog},
        {&_count_region_btn_rect, &CameraWidget::_open_count_region_dialog},
        {&_symbol_teach_btn_rect, &CameraWidget::_open_symbol_teach_dialog},
    };
    for (const auto& [field, open] : plain) {
        if (*field && (*field)->contains(pos)) {
            // Accepted before the dialog opens: the dialog runs its own event loop, during which
            // the camera can be deleted, so nothing may touch the widget once the call returns.
            event->accept();
            (this->*open)();
            return;
        }
    }
    // These two stand outside the table because their method takes the symbol's letter.
    for (const char* which : {"a", "b"}) {
        const std::optional<QRect>& field = *which == 'a' ? _distance_symbol_a_btn_rect : _distance_symbol_b_btn_rect;
        if (field && field->contains(pos)) {
            event->accept();
            _open_distance_symbol_teach_dialog(which);
            return;
        }
    }
    if (_distance_calibrate_btn_rect && _distance_calibrate_btn_rect->contains(pos)) {
        event->accept();
        _open_distance_calibration_dialog();
        return;
    }
    HMIWidget::mousePressEvent(event);
}

void CameraWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // A camera never asks for the tag browser: its only double-click picks a video file.
    if (!edit_mode() || event->button() != Qt::LeftButton) return;
    if (_handle_at(event->position().toPoint())) return;
    if (text_of(source_type) == "Video File") browse_video();
}

// ---- Dialogs -----------------------------------------------------------------------------------

namespace {
// A region without a positive width and height means the whole frame, which the picker receives as
// nullopt. 0, 0, 0, 0 gives nullopt; 10, 20, 50, 30 gives that box.
std::optional<vision::Box> region_of(const Json& x, const Json& y, const Json& w, const Json& h) {
    const long long rw = int_of(w, 0), rh = int_of(h, 0);
    if (rw <= 0 || rh <= 0) return std::nullopt;
    return vision::Box{static_cast<int>(int_of(x, 0)), static_cast<int>(int_of(y, 0)), static_cast<int>(rw),
                       static_cast<int>(rh)};
}

// Runs a dialog modally; true when it was accepted and the camera is still there. Capture and
// screen changes go on meanwhile, so the camera may go first: its dialog then closes with it.
// The dialogs' parent: the camera's window, unless the camera is a window itself, whose
// children would go with it while the dialog still runs.
QWidget* dialog_parent(CameraWidget& camera) {
    // window() returns the widget itself when it has no parent, as after on_screen_teardown has
    // detached the camera.
    QWidget* top = camera.window();
    return top == &camera ? nullptr : top;
}

template <typename Dialog>
bool run_dialog(CameraWidget* camera, Dialog& dialog) {
    // Becomes null when the camera is destroyed inside exec(). After a false result the caller
    // must return without using its members, since the camera may be gone.
    const QPointer<CameraWidget> alive(camera);
    // Ends exec() with a rejection when the camera goes, so the dialog does not outlive the camera
    // it works on.
    QObject::connect(camera, &QObject::destroyed, &dialog, &QDialog::reject);
    const int answer = dialog.exec();
    return alive && answer == QDialog::Accepted;
}

// Runs a region picker on the four keys: Clear stores the whole frame (all zero).
template <typename Dialog>
bool pick_region(CameraWidget& camera, Json& x, Json& y, Json& w, Json& h) {
    // The four references are members of the camera, so they are written only after run_dialog has
    // confirmed that it still exists.
    Dialog dialog(&camera, region_of(x, y, w, h), dialog_parent(camera));
    if (!run_dialog(&camera, dialog)) return false;
    // Clear leaves no rectangle; the zero box stored instead is read back by region_of as the
    // whole frame.
    const vision::Box b = dialog.result_rect.value_or(vision::Box{});
    x = b.x;
    y = b.y;
    w = b.w;
    h = b.h;
    return true;
}
}  // namespace

// Stores the program before repainting and signalling, so whoever hears taught_setting_stored
// already finds the new record. A dialog accepted without a program changes nothing.
void CameraWidget::_open_teach_dialog() {
    TeachDialog dialog(this, dialog_parent(*this));
    if (!run_dialog(this, dialog) || !dialog.result_program) return;
    _save_teach_program(*dialog.result_program);
    update();
    emit taught_setting_stored();
}

// The answer is ignored: this method stores nothing itself, so it sends no taught_setting_stored.
void CameraWidget::_open_view_master_dialog() {
    ViewMasterDialog dialog(this, dialog_parent(*this));
    run_dialog(this, dialog);
}

void CameraWidget::_open_ocr_region_dialog() {
    if (!pick_region<OCRRegionDialog>(*this, ocr_roi_x, ocr_roi_y, ocr_roi_w, ocr_roi_h)) return;
    update();
    emit taught_setting_stored();
}

void CameraWidget::_open_count_region_dialog() {
    if (!pick_region<CountRegionDialog>(*this, count_roi_x, count_roi_y, count_roi_w, count_roi_h)) return;
    update();
    emit taught_setting_stored();
}

void CameraWidget::_open_symbol_teach_dialog() {
    SymbolTemplateDialog dialog(this, dialog_parent(*this));
    // Accepting without a picture keeps the symbol taught before.
    if (!run_dialog(this, dialog) || !dialog.result_symbol_b64 || dialog.result_symbol_b64->empty()) return;
    count_symbol_image = *dialog.result_symbol_b64;
    // The decoded picture and its key are dropped together, so the next count decodes the new
    // text.
    _count_symbol_cache = vision::Frame();
    _count_symbol_cache_hash.reset();
    update();
    emit taught_setting_stored();
}

// Teaches reference point A or B. The chosen letter decides the wording of the dialog as well as
// the image, the cache and the key that are replaced; the other symbol is left alone.
void CameraWidget::_open_distance_symbol_teach_dialog(const std::string& which) {
    const bool a = which == "a";
    const QString label = QStringLiteral("Symbol ") + to_qstring(which).toUpper();
    const QString hint = QStringLiteral("Drag a rectangle tightly around ") + label +
                         QStringLiteral(" -- Distance Measurement will look for THIS exact crop's single best match "
                                        "anywhere in each processed frame as reference point ") +
                         to_qstring(which).toUpper() + QStringLiteral(".");
    SymbolTemplateDialog dialog(this, dialog_parent(*this), QStringLiteral("Teach ") + label, hint);
    if (!run_dialog(this, dialog) || !dialog.result_symbol_b64 || dialog.result_symbol_b64->empty()) return;
    (a ? distance_symbol_a_image : distance_symbol_b_image) = *dialog.result_symbol_b64;
    (a ? _distance_symbol_a_cache : _distance_symbol_b_cache) = vision::Frame();
    (a ? _distance_symbol_a_cache_hash : _distance_symbol_b_cache_hash).reset();
    update();
    emit taught_setting_stored();
}

// The stored factor multiplies the pixel distance in _run_vision: at 0.5 mm per pixel, 120 pixels
// read as 60 mm. Until it is positive, that job reports that it is not calibrated.
void CameraWidget::_open_distance_calibration_dialog() {
    DistanceCalibrationDialog dialog(this, dialog_parent(*this));
    if (!run_dialog(this, dialog) || !dialog.result_mm_per_px) return;
    distance_mm_per_px = *dialog.result_mm_per_px;
    update();
    emit taught_setting_stored();
}

}  // namespace velquor
