/*
 * Builds the small picker dialogs and turns a mark on the live picture into a result in frame
 * terms. Each picture is set up with add_picture, followed by the dialog's own rows, and
 * start_live comes last because it may deliver the first frame at once. Apart from the whole-frame
 * answer, OK checks the mark, converts it with the current display scale, stores the result and
 * accepts; a refused mark gives a warning and leaves the dialog open. The timer and the buttons
 * share one event loop, so frame and scale cannot change between the check and the result.
 */
#include "hmi/vision/teach_dialog_pickers.h"

#include <cmath>

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velquor {

namespace {

// The dialog's window and the top of its layout: the canvas taking all spare height, then the hint.
template <class Canvas>
Canvas* add_picture(QDialog* dlg, const QString& title, int height, const QString& hint) {
    // The template argument names the canvas to create, so the caller gets a pointer of that exact
    // type. This installs the dialog's layout, so it runs once per dialog and before
    // add_button_row.
    dlg->setWindowTitle(title);
    dlg->resize(640, height);
    auto* lay = new QVBoxLayout(dlg);
    auto* canvas = new Canvas(dlg);
    lay->addWidget(canvas, 1);
    // Created without a parent; adding it to the dialog's layout makes the dialog its owner.
    auto* l = new QLabel(hint);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color:#6680aa; font-size:9pt;"));
    lay->addWidget(l);
    return canvas;
}

// The row under the picture: an optional left button, a stretch, OK and Cancel (which rejects).
template <class D>
void add_button_row(D* dlg, void (D::*on_ok)(), const QString& left_text = {},
                    void (D::*on_left)() = nullptr) {
    auto* row = new QHBoxLayout;
    // A null on_left means no extra button, as in the symbol picker, and left_text then goes
    // unused.
    if (on_left) {
        auto* left = new QPushButton(left_text);
        row->addWidget(left);
        QObject::connect(left, &QPushButton::clicked, dlg, on_left);
    }
    row->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setStyleSheet(teach_accent_button(14));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    row->addWidget(ok);
    row->addWidget(cancel);
    // The cast relies on add_picture having installed a QVBoxLayout. The row lands below whatever
    // was added before it.
    static_cast<QVBoxLayout*>(dlg->layout())->addLayout(row);
    // The handlers take no argument, so Qt drops the checked flag that clicked carries.
    QObject::connect(ok, &QPushButton::clicked, dlg, on_ok);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
}

}  // namespace

// ---- rectangle pickers ------------------------------------------------------------------------

RegionPickerDialog::RegionPickerDialog(TeachCameraSource* camera, std::optional<vision::Box> initial_rect,
                                       QWidget* parent, const QString& title, const QString& hint)
    : LiveFrameDialog(camera, parent), _initial_rect(initial_rect) {
    _canvas = add_picture<ROICanvas>(this, title, 560, hint);
    add_button_row(this, &RegionPickerDialog::_on_accept, QStringLiteral("Clear (use whole frame)"),
                   &RegionPickerDialog::_on_clear);
    // Has to follow add_picture, since it can run _pull_live_frame at once and that needs _canvas.
    // _initial_rect is already set by the initializer list, so a frame available now shows the
    // stored region too.
    start_live(_canvas);
}

void RegionPickerDialog::_pull_live_frame() {
    // Read before the base call, which fills _frame; afterwards the first frame could not be told
    // from later ones.
    const bool first = _frame.empty();
    LiveFrameDialog::_pull_live_frame();
    // If the camera had nothing to give, _frame is still empty and the next tick counts as the
    // first again.
    if (!first || _frame.empty() || !_initial_rect) return;
    // The stored region shows once, on the first frame; later frames never touch the rectangle.
    const double s = scale_or_one();
    const vision::Box& b = *_initial_rect;
    // The stored box is in frame pixels: at scale 0.5 a box at 200, 100 of size 80 x 60 is drawn
    // at 100, 50 with size 40 x 30.
    _canvas->set_initial_rect(QRect(to_shown_px(b.x, s), to_shown_px(b.y, s), to_shown_px(b.w, s), to_shown_px(b.h, s)));
}

void RegionPickerDialog::_on_clear() {
    _cleared = true;
    _canvas->clear_drag();
}

void RegionPickerDialog::_on_accept() {
    if (_cleared) {
        result_rect.reset();
        accept();
        return;
    }
    const std::optional<QRect> r = _canvas->region_rect();
    const double s = scale_or_one();
    const auto too_small = QStringLiteral("Drag a rectangle on the image first (or Clear for the whole frame).");
    // The 4 px limit is in shown pixels and catches plain clicks, which leave a 1 x 1 rectangle.
    if (!r || r->width() < 4 || r->height() < 4 || _frame.empty()) {
        warn(too_small);
        return;
    }
    // Position and size are truncated separately. At scale 0.5 a shown rectangle at 50, 40 of size
    // 30 x 20 becomes 100, 80 and 60 x 40; at scale 5 a width of 4 becomes 0.8 and then 0.
    const vision::Box box{to_frame_px(r->x(), s), to_frame_px(r->y(), s), to_frame_px(r->width(), s),
                          to_frame_px(r->height(), s)};
    // On a picture enlarged more than 4x a small rectangle comes out 0 frame pixels wide, which
    // the camera would read as "no region" and use the whole frame.
    if (box.w <= 0 || box.h <= 0) {
        warn(too_small);
        return;
    }
    result_rect = box;
    accept();
}

// Supplies the title and hint; the base constructor does the rest, including starting the live
// picture.
OCRRegionDialog::OCRRegionDialog(TeachCameraSource* camera, std::optional<vision::Box> initial_rect, QWidget* parent)
    : RegionPickerDialog(camera, initial_rect, parent, QStringLiteral("Select OCR Region"),
                         QStringLiteral("Drag a rectangle around just the text/label -- OCR only reads inside it. "
                                        "Tesseract can't reliably find text on its own in a busy scene (a face, a "
                                        "background, ...); cropping tightly to the label is what actually makes it "
                                        "work.")) {}

CountRegionDialog::CountRegionDialog(TeachCameraSource* camera, std::optional<vision::Box> initial_rect,
                                     QWidget* parent)
    : RegionPickerDialog(camera, initial_rect, parent, QStringLiteral("Select Count Region"),
                         QStringLiteral("Drag a rectangle around just the area to count objects in -- Object "
                                        "Counting only looks inside it. Clear to go back to counting across the "
                                        "whole frame.")) {}

// ---- symbol template --------------------------------------------------------------------------

QString SymbolTemplateDialog::default_hint() {
    return QStringLiteral(
        "Drag a rectangle tightly around just the symbol/icon/logo to count -- Object Counting will look for however "
        "many times THIS exact crop appears anywhere in the (region-cropped, if set) frame.");
}

SymbolTemplateDialog::SymbolTemplateDialog(TeachCameraSource* camera, QWidget* parent, const QString& title,
                                           const QString& hint)
    : LiveFrameDialog(camera, parent) {
    _canvas = add_picture<ROICanvas>(this, title, 560, hint);
    // No left button here: a template needs a rectangle, so there is no whole-frame choice to
    // offer.
    add_button_row(this, &SymbolTemplateDialog::_on_accept);
    start_live(_canvas);
}

void SymbolTemplateDialog::_on_accept() {
    const std::optional<QRect> r = _canvas->region_rect();
    if (!r || r->width() < 4 || r->height() < 4 || _frame.empty()) {
        warn(QStringLiteral("Drag a rectangle around the symbol first."));
        return;
    }
    const double s = scale_or_one();
    const int w = to_frame_px(r->width(), s), h = to_frame_px(r->height(), s);
    // Cuts from the full-resolution frame, not from the scaled picture. It is the frame mirrored
    // last, which the timer may have replaced since the drag ended.
    const vision::Frame crop =
        vision::vision_module().crop_frame(_frame, to_frame_px(r->x(), s), to_frame_px(r->y(), s), w, h);
    // Width or height can be 0 even though the shown rectangle passed the 4 px test: 6 px at scale
    // 8 is 0.75 and truncates to 0.
    if (crop.empty() || w <= 0 || h <= 0) {
        warn(QStringLiteral("That region is empty -- try again."));
        return;
    }
    const std::optional<std::string> text = encode_image_text(crop);
    // Covers a failed encode as well as a missing image module. The rectangle is kept, so OK can
    // be pressed again.
    if (!text) {
        warn(QStringLiteral("Couldn't encode the symbol image -- try again."));
        return;
    }
    result_symbol_b64 = *text;
    accept();
}

// ---- distance calibration ---------------------------------------------------------------------

DistanceCalibrationDialog::DistanceCalibrationDialog(TeachCameraSource* camera, QWidget* parent)
    : LiveFrameDialog(camera, parent) {
    _canvas = add_picture<TwoPointCanvas>(this, QStringLiteral("Calibrate Distance"), 600, QStringLiteral(
        "Click two points a KNOWN real-world distance apart -- e.g. both ends of a ruler laid in frame, two reference "
        "marks, or calipers held against the part -- then enter that real-world distance below. This sets the "
        "mm-per-pixel factor used to convert the pixel gap between Symbol A and Symbol B into a real-world "
        "distance."));
    auto* mm_row = new QHBoxLayout;
    mm_row->addWidget(new QLabel(QStringLiteral("Real-world distance (mm):")));
    _s_mm = new QDoubleSpinBox;
    // Set before the range, because the spin box rounds its limits to the current decimals; with
    // the default of two, the minimum of 0.001 would become 0.
    _s_mm->setDecimals(3);
    _s_mm->setRange(0.001, 1000000.0);
    _s_mm->setValue(10.0);
    _s_mm->setStyleSheet(teach_edit_style());
    mm_row->addWidget(_s_mm, 1);
    // Added before the buttons so that the distance field sits between the hint and the button
    // row.
    static_cast<QVBoxLayout*>(layout())->addLayout(mm_row);
    add_button_row(this, &DistanceCalibrationDialog::_on_accept, QStringLiteral("Clear Points"),
                   &DistanceCalibrationDialog::_on_clear);
    start_live(_canvas);
}

void DistanceCalibrationDialog::_on_clear() { _canvas->clear_points(); }

void DistanceCalibrationDialog::_on_accept() {
    const auto pts = _canvas->points();
    // points() gives nothing until both clicks are made, so a single point is refused here as
    // well.
    if (!pts || _frame.empty()) {
        warn(QStringLiteral("Click two points on the image first (a known distance apart)."));
        return;
    }
    const double s = scale_or_one();
    // Divides in doubles instead of using to_frame_px, so no fraction is lost before the distance
    // is taken.
    const double dx = pts->second.x() / s - pts->first.x() / s;
    const double dy = pts->second.y() / s - pts->first.y() / s;
    const double d = std::sqrt(dx * dx + dy * dy);
    // The limit is one frame pixel. It also keeps two clicks on the same spot, a distance of 0,
    // from reaching the division below.
    if (d < 1.0) {
        warn(QStringLiteral("Those two points are too close together -- click two points further apart."));
        return;
    }
    // Points 100 px apart on screen at scale 0.5 are 200 frame pixels apart; with 10 mm entered
    // that gives 0.05 mm per pixel. The field's minimum keeps the factor above zero.
    result_mm_per_px = _s_mm->value() / d;
    accept();
}

}  // namespace velquor
