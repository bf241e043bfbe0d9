// PropertiesPanel: the camera widget's section: where the picture comes from (network camera, USB
// camera or an embedded clip), how it is scaled and what keeps it running, then the vision jobs
// (colour detection, object counting, distance measurement, OCR, barcodes) with the processing
// timing, and last the taught programs. Nothing here opens a device: the widget uses these
// settings once Run mode starts.
//
// Two kinds of change: the value rows set their key inside the edit, so the other selected
// cameras follow; the switches that show or hide rows (source, job enables, method, mode) and the
// Clear buttons write first and stay on the shown camera.
#include "hmi/properties/camera_section.h"

#include <memory>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <fmt/format.h>

#include "core/tag_value.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/vision/camera_widget.h"
#include "vision_api/shape_kinds.h"

namespace velquor {

namespace {

using Member = Json CameraWidget::*;

const char* const FEED_HINT = "The feed only opens in Run mode (F5) -- nothing is connected to while editing.";
const char* const URL_PLACEHOLDER = "rtsp://user:password@camera-host:554/stream  or  http://camera-host/video.mjpg";
const char* const USB_HINT = "0 is usually the first/built-in camera.";
const char* const NO_VIDEO = "No video selected";
const char* const KEEP_RUNNING_HINT =
    "BOOL tag, optional. While its live value is True, switching away from this widget's screen keeps the camera "
    "(and Vision Processing, if enabled) running in the background instead of stopping it -- picks back up "
    "instantly, no reconnect, when you return. Blank = today's behavior: stops the moment its screen isn't "
    "showing.";
const char* const VISION_HINT =
    "USB Camera only -- runs on each Run-mode frame and writes results to the tags below (blank = don't write).";
const char* const SHAPE_TIP =
    "Classifies each detected blob by its geometric form (vertex count + circularity) and keeps only the ones "
    "matching this shape -- \"Any\" counts every blob regardless of shape.";
const char* const COUNT_REGION_HINT =
    "Set by dragging on the live feed -- click \"\U0001F536 Count Region\u2026\" on the widget itself in Run mode. "
    "Leave unset to count across the whole frame.";
const char* const SYMBOL_HINT =
    "Set by dragging tightly around the symbol/icon/logo on the live feed -- click \"\U0001F537 Teach Symbol\u2026\" "
    "on the widget itself in Run mode.";
const char* const SYMBOL_MATCH_TIP =
    "Minimum match % (normalized cross-correlation) for a position to count as an instance of the taught symbol.";
const char* const DISTANCE_TIP =
    "Measures the real-world distance between two INDEPENDENTLY taught reference features (Symbol A, Symbol B) -- "
    "e.g. two marks on a part -- not two instances of the same Object Counting symbol.";
const char* const DISTANCE_SYMBOLS_HINT =
    "Set by dragging tightly around each reference feature on the live feed -- click \"\U0001F537 Teach Symbol "
    "A\u2026\" / \"Teach Symbol B\u2026\" on the widget itself in Run mode.";
const char* const DISTANCE_MATCH_TIP =
    "Minimum match % (normalized cross-correlation) for either symbol's single BEST match anywhere in the frame to "
    "count as \"found\" this frame.";
const char* const CALIBRATION_HINT =
    "Set by clicking two points a known distance apart on the live feed -- click \"\U0001F4CF Calibrate "
    "Distance\u2026\" on the widget itself in Run mode.";
const char* const OCR_HINT =
    "Requires Tesseract-OCR installed separately (not bundled) -- see the on-widget overlay for a clear error if "
    "it's missing.";
const char* const TESSERACT_PLACEHOLDER = "blank = use PATH, e.g. C:\\Program Files\\Tesseract-OCR\\tesseract.exe";
const char* const OCR_REGION_HINT =
    "Set by dragging on the live feed -- click \"\U0001F50D OCR Region\u2026\" on the widget itself in Run mode. "
    "Strongly recommended over leaving it unset (whole frame): Tesseract almost never finds text reliably in a "
    "normal busy camera scene.";
const char* const BARCODE_HINT =
    "Barcode reading uses the ZBar library: nothing more to install on Windows; a Linux panel PC needs its system "
    "package (sudo apt install libzbar0). Multiple codes in frame are all detected -- Data/Type tags reflect only "
    "the first, and clear to blank once no code is in frame.";
const char* const INTERVAL_TIP =
    "Process every Nth frame instead of every frame -- keeps CPU cost down (especially on a Raspberry Pi) without "
    "slowing the live picture itself.";
const char* const TRIGGER_HINT =
    "Captures and analyzes exactly one frame on each OFF->ON transition of this tag -- e.g. a PLC \"part in "
    "position\" sensor -- instead of continuously analyzing whatever's in view.";

CameraWidget& cam(HMIWidget* x) { return *static_cast<CameraWidget*>(x); }

QString text_value(const Json& v) { return to_qstring(camera::text_of(v)); }

// What one build of the section shares with its handlers. The controls are guarded: a handler of
// a control being discarded may still run after the form went.
struct CameraForm {
    PropertiesPanel* p = nullptr;
    QPointer<CameraWidget> w;
    QPointer<QGroupBox> ctx;  // the context of every handler: they go with the section's form
    QPointer<QFormLayout> gf, gf_vis;

    // Written first: the change stays on the shown camera.
    void set_then_refresh(Member m, const Json& value, const std::function<void()>& between = {}) const {
        if (!w) return;
        w.data()->*m = value;
        if (between) between();
        p->_apply_to(w, [](HMIWidget* x) { x->update(); });
    }
    // Set inside the edit: the other selected cameras follow.
    void set_in_edit(Member m, const Json& value) const {
        p->_apply_to(w, [m, value](HMIWidget* x) { cam(x).*m = value; });
    }

    QWidget* tag_row(QFormLayout* f, const char* label, Member m) const {
        QLineEdit* e = p->_tag_row(
            f, QString::fromUtf8(label), text_value(w.data()->*m),
            [self = *this, m](const QString& t) { self.set_in_edit(m, to_std(t)); }, p->_browse());
        return e->parentWidget();
    }
    QSpinBox* int_row(QFormLayout* f, const char* label, Member m, int mn, int mx) const {
        QSpinBox* s = p->_ispin(shown_int(w.data()->*m, mn, mx), mn, mx);
        QObject::connect(s, &QSpinBox::valueChanged, ctx, [self = *this, m](int v) { self.set_in_edit(m, v); });
        f->addRow(QString::fromUtf8(label), s);
        return s;
    }
    QDoubleSpinBox* real_row(QFormLayout* f, const char* label, Member m, double mn, double mx) const {
        QDoubleSpinBox* s = p->_dspin(shown_number(w.data()->*m, mn, mx), mn, mx);
        QObject::connect(s, &QDoubleSpinBox::valueChanged, ctx,
                         [self = *this, m](double v) { self.set_in_edit(m, v); });
        f->addRow(QString::fromUtf8(label), s);
        return s;
    }
    QLineEdit* text_row(QFormLayout* f, const char* label, Member m, const char* placeholder) const {
        QLineEdit* e = p->_styled_edit(Json(camera::text_of(w.data()->*m)));
        e->setPlaceholderText(QString::fromUtf8(placeholder));
        QObject::connect(e, &QLineEdit::editingFinished, ctx,
                         [self = *this, m, e] { self.set_in_edit(m, to_std(e->text())); });
        f->addRow(QString::fromUtf8(label), e);
        return e;
    }
    QLabel* hint_row(QFormLayout* f, const char* text, const char* label = "") const {
        QLabel* l = p->_hint_label(QString::fromUtf8(text));
        f->addRow(QString::fromUtf8(label), l);
        return l;
    }
    // A job's enable box: spans its row and stays visible; it writes first and shows its rows.
    QCheckBox* enable_row(QFormLayout* f, const char* text, Member m, std::function<void(bool)> show) const {
        QCheckBox* box = check_box(text, is_truthy(w.data()->*m));
        f->addRow(box);
        QObject::connect(box, &QCheckBox::toggled, ctx, [self = *this, m, show](bool on) {
            self.set_then_refresh(m, on, [&] { show(on); });
        });
        return box;
    }
    // A region picked in Run mode: its status and a Clear that zeroes it on the shown camera.
    QWidget* region_row(QFormLayout* f, const char* label, Member x, Member y, Member rw, Member rh) const {
        QHBoxLayout* h = nullptr;
        QWidget* row = row_line(h, 4);
        CameraWidget* c = w.data();
        auto* status = new QLabel(region_status_text(c->*x, c->*y, c->*rw, c->*rh));
        status->setStyleSheet(QString::fromUtf8(FILE_NAME_SS));
        status->setWordWrap(true);
        status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QPushButton* clear = styled_button("Clear", RED_ACTION_SS);
        h->addWidget(status, 1);
        h->addWidget(clear);
        f->addRow(QString::fromUtf8(label), row);
        QObject::connect(clear, &QPushButton::clicked, ctx,
                         [self = *this, x, y, rw, rh, status = QPointer<QLabel>(status)] {
                             CameraWidget* c = self.w.data();
                             if (!c) return;
                             for (Member m : {x, y, rw, rh}) c->*m = 0;
                             if (status) status->setText(region_status_text(c->*x, c->*y, c->*rw, c->*rh));
                             self.p->_apply_to(c, [](HMIWidget*) {});
                         });
        return row;
    }
};

// ---- Camera / Video --------------------------------------------------------------------------

QComboBox* build_source_group(const CameraForm& cf, QFormLayout* form) {
    CameraWidget* w = cf.w.data();
    QFormLayout* gf = cf.gf;
    // In the form before its rows: a row joins a group already in the panel and is styled once.
    form->addRow(cf.ctx.data());
    cf.hint_row(gf, FEED_HINT);
    QComboBox* cb_source = plain_choice(choice_texts(camera::SOURCE_TYPES), w->source_type);
    gf->addRow(QStringLiteral("Source:"), cb_source);

    QHBoxLayout* h = nullptr;
    QWidget* row_net = row_line(h);
    QLineEdit* e_url = cf.p->_styled_edit(Json(camera::text_of(w->network_url)));
    e_url->setPlaceholderText(QString::fromUtf8(URL_PLACEHOLDER));
    h->addWidget(e_url);
    gf->addRow(QStringLiteral("URL:"), row_net);
    QObject::connect(e_url, &QLineEdit::editingFinished, cf.ctx,
                     [cf, e_url] { cf.set_then_refresh(&CameraWidget::network_url, to_std(e_url->text())); });

    QWidget* row_usb = row_line(h);
    QSpinBox* usb = cf.p->_ispin(shown_int(w->usb_index, 0, 15), 0, 15);
    h->addWidget(usb);
    h->addWidget(cf.p->_hint_label(QString::fromUtf8(USB_HINT)), 1);
    gf->addRow(QStringLiteral("Device #:"), row_usb);
    QObject::connect(usb, &QSpinBox::valueChanged, cf.ctx,
                     [cf](int v) { cf.set_then_refresh(&CameraWidget::usb_index, v); });

    const FileLine video = file_line(*cf.p, camera::text_of(w->video_name), NO_VIDEO);
    QWidget* row_file = video.row;
    gf->addRow(QStringLiteral("File:"), row_file);
    const QPointer<QLabel> file_guard(video.name);
    QObject::connect(video.browse, &QPushButton::clicked, cf.ctx, [cf, file_guard] {
        if (!cf.w) return;
        cf.w->browse_video();
        // The file dialog and the size warning ran loops of their own.
        if (!cf.w) return;
        if (file_guard) file_guard->setText(file_line_text(camera::text_of(cf.w->video_name), NO_VIDEO));
        cf.p->_apply_to(cf.w, [](HMIWidget*) {});
    });
    QObject::connect(video.clear, &QPushButton::clicked, cf.ctx, [cf, file_guard] {
        if (!cf.w) return;
        cf.w->clear_video();
        if (file_guard) file_guard->setText(QString::fromUtf8(NO_VIDEO));
        cf.p->_apply_to(cf.w, [](HMIWidget*) {});
    });

    QComboBox* scale = plain_choice(choice_texts(camera::SCALE_MODES), w->scale_mode);
    QObject::connect(scale, &QComboBox::currentTextChanged, cf.ctx, [cf](const QString& t) {
        const std::string s = to_std(t);
        cf.p->_apply_to(cf.w, [s](HMIWidget* x) {
            cam(x).scale_mode = s;
            x->update();
        });
    });
    gf->addRow(QStringLiteral("Scale mode:"), scale);

    QWidget* row_keep_running_tag = cf.tag_row(gf, "Keep running (tag):", &CameraWidget::keep_running_tag);
    QLabel* row_keep_running_hint = cf.hint_row(gf, KEEP_RUNNING_HINT);

    const FormRows usb_rows = {row_usb, row_keep_running_tag, row_keep_running_hint};
    auto update_source_rows = [cf, row_net = QPointer<QWidget>(row_net), row_file = QPointer<QWidget>(row_file),
                               usb_rows] {
        if (!cf.w || !cf.gf) return;
        const std::string source = camera::text_of(cf.w->source_type);
        show_form_rows(cf.gf, {row_net}, source == "Network Camera");
        show_form_rows(cf.gf, {row_file}, source == "Video File");
        show_form_rows(cf.gf, usb_rows, source == "USB Camera");
    };
    update_source_rows();
    QObject::connect(cb_source, &QComboBox::currentTextChanged, cf.ctx, [cf, update_source_rows](const QString& t) {
        cf.set_then_refresh(&CameraWidget::source_type, to_std(t), update_source_rows);
    });
    return cb_source;
}

// ---- Vision Processing: the five jobs --------------------------------------------------------

// The show functions of the jobs, called once all of them are built.
using ShowFns = std::vector<std::pair<std::function<void(bool)>, Member>>;

void build_color_rows(const CameraForm& cf, ShowFns& shows) {
    QFormLayout* f = cf.gf_vis;
    auto rows = std::make_shared<FormRows>();
    auto show = [cf, rows](bool v) { show_form_rows(cf.gf_vis, *rows, v); };
    cf.enable_row(f, "Enable Color Detection", &CameraWidget::vision_color_enabled, show);
    QPushButton* target = repaint_color_button(*cf.p, cf.w, "color_target");
    f->addRow(QStringLiteral("Target color:"), target);
    rows->push_back(target);
    rows->push_back(cf.int_row(f, "Tolerance (%):", &CameraWidget::color_tolerance, 0, 100));
    rows->push_back(cf.real_row(f, "Match \u2265 (%):", &CameraWidget::color_match_threshold, 0, 100));
    rows->push_back(cf.tag_row(f, "Coverage tag:", &CameraWidget::color_coverage_tag));
    rows->push_back(cf.tag_row(f, "Match tag:", &CameraWidget::color_match_tag));
    rows->push_back(cf.tag_row(f, "Color name tag:", &CameraWidget::color_name_tag));
    shows.emplace_back(show, &CameraWidget::vision_color_enabled);
}

void build_count_rows(const CameraForm& cf, ShowFns& shows) {
    QFormLayout* f = cf.gf_vis;
    CameraWidget* w = cf.w.data();
    auto rows = std::make_shared<FormRows>();
    auto filtered = std::make_shared<std::vector<std::pair<QPointer<QWidget>, std::vector<std::string>>>>();
    // The method filter reads the stored method; the other counting rows keep their visibility.
    auto update_method_rows = [cf, filtered] {
        if (!cf.w) return;
        const std::string method = camera::text_of(cf.w->count_source);
        for (const auto& [row, methods] : *filtered) {
            const bool on = std::find(methods.begin(), methods.end(), method) != methods.end();
            show_form_rows(cf.gf_vis, {row}, on);
        }
    };
    auto show = [cf, rows, update_method_rows](bool v) {
        show_form_rows(cf.gf_vis, *rows, v);
        if (v) update_method_rows();
    };
    cf.enable_row(f, "Enable Object Counting", &CameraWidget::vision_count_enabled, show);

    QComboBox* detect = plain_choice(choice_texts(camera::COUNT_SOURCES), w->count_source);
    f->addRow(QStringLiteral("Detect by:"), detect);
    QObject::connect(detect, &QComboBox::currentTextChanged, cf.ctx, [cf, update_method_rows](const QString& t) {
        cf.set_then_refresh(&CameraWidget::count_source, to_std(t), update_method_rows);
    });

    std::vector<QString> shapes = {QStringLiteral("Any")};
    for (const QString& s : choice_texts(vision::SHAPE_KINDS)) shapes.push_back(s);
    QComboBox* cb_shape = plain_choice(shapes, w->count_shape);
    cb_shape->setToolTip(QString::fromUtf8(SHAPE_TIP));
    f->addRow(QStringLiteral("Shape:"), cb_shape);
    QObject::connect(cb_shape, &QComboBox::currentTextChanged, cf.ctx,
                     [cf](const QString& t) { cf.set_then_refresh(&CameraWidget::count_shape, to_std(t)); });

    QCheckBox* cb_invert = check_box("Invert (light objects on dark background)", is_truthy(w->count_invert));
    f->addRow(cb_invert);
    QObject::connect(cb_invert, &QCheckBox::toggled, cf.ctx,
                     [cf](bool on) { cf.set_in_edit(&CameraWidget::count_invert, on); });

    QSpinBox* area = cf.int_row(f, "Min. area (px\u00b2):", &CameraWidget::count_min_area, 1, 500000);
    QWidget* count_tag = cf.tag_row(f, "Count tag:", &CameraWidget::count_tag);
    QWidget* region = cf.region_row(f, "Region:", &CameraWidget::count_roi_x, &CameraWidget::count_roi_y,
                                    &CameraWidget::count_roi_w, &CameraWidget::count_roi_h);
    QLabel* region_hint = cf.hint_row(f, COUNT_REGION_HINT);
    QLabel* symbol = cf.p->_hint_label(taught_status_text(w->count_symbol_image));
    f->addRow(QStringLiteral("Symbol:"), symbol);
    QLabel* symbol_hint = cf.hint_row(f, SYMBOL_HINT);
    QDoubleSpinBox* symbol_match =
        cf.real_row(f, "Symbol match \u2265 (%):", &CameraWidget::count_symbol_threshold, 0, 100);
    symbol_match->setToolTip(QString::fromUtf8(SYMBOL_MATCH_TIP));

    *rows = {detect, cb_shape, cb_invert, area, count_tag, region, region_hint, symbol, symbol_hint, symbol_match};
    *filtered = {{cb_shape, {"By Shape"}},
                 {cb_invert, {"By Contrast", "By Shape"}},
                 {symbol, {"By Symbol"}},
                 {symbol_hint, {"By Symbol"}},
                 {symbol_match, {"By Symbol"}}};
    shows.emplace_back(show, &CameraWidget::vision_count_enabled);
}

void build_distance_rows(const CameraForm& cf, ShowFns& shows) {
    QFormLayout* f = cf.gf_vis;
    CameraWidget* w = cf.w.data();
    auto rows = std::make_shared<FormRows>();
    auto show = [cf, rows](bool v) { show_form_rows(cf.gf_vis, *rows, v); };
    QCheckBox* enable = cf.enable_row(f, "Enable Distance Measurement", &CameraWidget::vision_distance_enabled, show);
    enable->setToolTip(QString::fromUtf8(DISTANCE_TIP));

    QLabel* a = cf.p->_hint_label(taught_status_text(w->distance_symbol_a_image));
    f->addRow(QStringLiteral("Symbol A:"), a);
    QLabel* b = cf.p->_hint_label(taught_status_text(w->distance_symbol_b_image));
    f->addRow(QStringLiteral("Symbol B:"), b);
    QLabel* symbols_hint = cf.hint_row(f, DISTANCE_SYMBOLS_HINT);
    QDoubleSpinBox* match = cf.real_row(f, "Match \u2265 (%):", &CameraWidget::distance_symbol_threshold, 0, 100);
    match->setToolTip(QString::fromUtf8(DISTANCE_MATCH_TIP));
    QLabel* calibration = cf.p->_hint_label(calibration_status_text(w->distance_mm_per_px));
    f->addRow(QStringLiteral("Calibration:"), calibration);
    QLabel* calibration_hint = cf.hint_row(f, CALIBRATION_HINT);
    QPushButton* clear = styled_button("Clear Calibration", RED_ACTION_SS);
    f->addRow(QString(), clear);
    QObject::connect(clear, &QPushButton::clicked, cf.ctx, [cf, calibration = QPointer<QLabel>(calibration)] {
        if (!cf.w) return;
        cf.w->distance_mm_per_px = 0.0;
        if (calibration) calibration->setText(calibration_status_text(cf.w->distance_mm_per_px));
        cf.p->_apply_to(cf.w, [](HMIWidget*) {});
    });
    QWidget* tag = cf.tag_row(f, "Distance tag:", &CameraWidget::distance_tag);
    *rows = {a, b, symbols_hint, match, calibration, calibration_hint, clear, tag};
    shows.emplace_back(show, &CameraWidget::vision_distance_enabled);
}

void build_ocr_rows(const CameraForm& cf, ShowFns& shows) {
    QFormLayout* f = cf.gf_vis;
    CameraWidget* w = cf.w.data();
    auto rows = std::make_shared<FormRows>();
    auto show = [cf, rows](bool v) { show_form_rows(cf.gf_vis, *rows, v); };
    cf.enable_row(f, "Enable OCR (Text/Number Reading)", &CameraWidget::vision_ocr_enabled, show);
    QLabel* hint = cf.hint_row(f, OCR_HINT);

    // Editable: a language the list does not offer is typed, stored and shown as it is.
    auto* lang = new QComboBox;
    lang->setStyleSheet(QString::fromUtf8(EDIT_SS));
    lang->setEditable(true);
    for (const QString& l : choice_texts(camera::OCR_LANGUAGES)) lang->addItem(l);
    lang->setCurrentText(text_value(w->ocr_language));
    f->addRow(QStringLiteral("Language:"), lang);
    QObject::connect(lang, &QComboBox::currentTextChanged, cf.ctx,
                     [cf](const QString& t) { cf.set_in_edit(&CameraWidget::ocr_language, to_std(t)); });

    QLineEdit* whitelist = cf.text_row(f, "Allowed chars:", &CameraWidget::ocr_whitelist, "blank = any character");
    QSpinBox* confidence = cf.int_row(f, "Min. confidence (%):", &CameraWidget::ocr_min_confidence, 0, 100);
    QWidget* text_tag = cf.tag_row(f, "Text tag:", &CameraWidget::ocr_text_tag);
    QLineEdit* match_text =
        cf.text_row(f, "Match text contains:", &CameraWidget::ocr_match_text, "blank = don't check");
    QWidget* match_tag = cf.tag_row(f, "Match tag:", &CameraWidget::ocr_match_tag);
    // Stored as text only: the camera takes it as a hint where the language data lives.
    QLineEdit* path = cf.text_row(f, "Tesseract path:", &CameraWidget::ocr_tesseract_path, TESSERACT_PLACEHOLDER);
    QWidget* region = cf.region_row(f, "Region:", &CameraWidget::ocr_roi_x, &CameraWidget::ocr_roi_y,
                                    &CameraWidget::ocr_roi_w, &CameraWidget::ocr_roi_h);
    QLabel* region_hint = cf.hint_row(f, OCR_REGION_HINT);
    *rows = {hint, lang, whitelist, confidence, text_tag, match_text, match_tag, path, region, region_hint};
    shows.emplace_back(show, &CameraWidget::vision_ocr_enabled);
}

void build_barcode_rows(const CameraForm& cf, ShowFns& shows) {
    QFormLayout* f = cf.gf_vis;
    auto rows = std::make_shared<FormRows>();
    auto show = [cf, rows](bool v) { show_form_rows(cf.gf_vis, *rows, v); };
    cf.enable_row(f, "Enable Barcode / QR Code Reading", &CameraWidget::vision_barcode_enabled, show);
    QLabel* hint = cf.hint_row(f, BARCODE_HINT);
    QWidget* data = cf.tag_row(f, "Data tag:", &CameraWidget::barcode_data_tag);
    QWidget* type = cf.tag_row(f, "Type tag:", &CameraWidget::barcode_type_tag);
    QWidget* count = cf.tag_row(f, "Count tag:", &CameraWidget::barcode_count_tag);
    *rows = {hint, data, type, count};
    shows.emplace_back(show, &CameraWidget::vision_barcode_enabled);
}

// The processing timing that closes the group: every N-th frame, or one frame per trigger rise.
void build_timing_rows(const CameraForm& cf) {
    QFormLayout* f = cf.gf_vis;
    CameraWidget* w = cf.w.data();
    QComboBox* mode = plain_choice(choice_texts(camera::TRIGGER_MODES), w->vision_trigger_mode);
    f->addRow(QStringLiteral("Process:"), mode);
    QSpinBox* interval = cf.int_row(f, "Process every N frames:", &CameraWidget::vision_interval_frames, 1, 30);
    interval->setToolTip(QString::fromUtf8(INTERVAL_TIP));
    QWidget* trigger_tag = cf.tag_row(f, "Trigger tag:", &CameraWidget::vision_trigger_tag);
    QLabel* trigger_hint = cf.hint_row(f, TRIGGER_HINT);
    auto update_mode_rows = [cf, interval = QPointer<QWidget>(interval),
                             trigger_rows = FormRows{trigger_tag, trigger_hint}] {
        if (!cf.w) return;
        const bool on_trigger = camera::text_of(cf.w->vision_trigger_mode) == "On Trigger Tag";
        show_form_rows(cf.gf_vis, {interval}, !on_trigger);
        show_form_rows(cf.gf_vis, trigger_rows, on_trigger);
    };
    update_mode_rows();
    QObject::connect(mode, &QComboBox::currentTextChanged, cf.ctx, [cf, update_mode_rows](const QString& t) {
        cf.set_then_refresh(&CameraWidget::vision_trigger_mode, to_std(t), update_mode_rows);
    });
}

bool is_usb(const Json& source) { return camera::text_of(source) == "USB Camera"; }

void build_camera_section(PropertiesPanel& p, QFormLayout* form, CameraWidget* w) {
    CameraForm cf;
    cf.p = &p;
    cf.w = w;
    QFormLayout* gf = nullptr;
    cf.ctx = section_group("Camera / Video", gf);
    cf.gf = gf;
    QComboBox* cb_source = build_source_group(cf, form);

    QFormLayout* gf_vis = nullptr;
    QGroupBox* grp_vis = section_group("Vision Processing", gf_vis);
    form->addRow(grp_vis);
    cf.gf_vis = gf_vis;
    cf.hint_row(gf_vis, VISION_HINT);
    ShowFns shows;
    build_color_rows(cf, shows);
    build_count_rows(cf, shows);
    build_distance_rows(cf, shows);
    build_ocr_rows(cf, shows);
    build_barcode_rows(cf, shows);
    for (const auto& [show, flag] : shows) show(is_truthy(w->*flag));
    build_timing_rows(cf);
    // Hidden before the form has a window: showing a parentless group would open it on its own.
    if (!is_usb(w->source_type)) grp_vis->hide();
    QObject::connect(cb_source, &QComboBox::currentTextChanged, grp_vis,
                     [grp_vis](const QString& t) { grp_vis->setVisible(is_usb(Json(to_std(t)))); });

    build_teach_section(p, form, w, cb_source);
}

}  // namespace

void show_form_rows(QFormLayout* form, const FormRows& rows, bool visible) {
    if (!form) return;
    for (const QPointer<QWidget>& r : rows)
        if (r) form->setRowVisible(r.data(), visible);
}

QString region_status_text(const Json& x, const Json& y, const Json& w, const Json& h) {
    const long long rw = camera::int_of(w, 0), rh = camera::int_of(h, 0);
    if (rw <= 0 || rh <= 0) return QStringLiteral("Whole frame (unset)");
    return to_qstring(fmt::format("{}\u00d7{}px at ({}, {})", rw, rh, camera::int_of(x, 0), camera::int_of(y, 0)));
}

QString taught_status_text(const Json& image) {
    return camera::text_of(image).empty() ? QStringLiteral("Not taught yet") : QStringLiteral("Taught");
}

QString calibration_status_text(const Json& mm_per_px) {
    const double v = camera::real_of(mm_per_px, 0.0);
    // Not "> 0" on a NaN: an unreadable calibration counts as none.
    if (!(v > 0.0)) return QStringLiteral("Not calibrated yet");
    return to_qstring(fmt::format("Calibrated: {:.5f} mm/px", v));
}

void add_camera_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders) {
    builders["CameraWidget"] = builder<CameraWidget>(build_camera_section);
}

}  // namespace velquor
