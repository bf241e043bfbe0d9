/*
 * Builds the dialog that turns one live camera frame into a named program of regions to compare.
 * The base class supplies the live picture in _frame, and a capture sets _frozen, which holds that
 * frame still as the master. Rectangles dragged on the canvas are then converted to frame pixels
 * and collected in _regions, from which both the list and the drawn outlines are rebuilt after a
 * change. Going back to live drops the master and its regions together. Saving checks the input,
 * encodes the held frame, and leaves the finished record in result_program before the dialog is
 * accepted.
 */
#include "hmi/vision/teach_dialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <set>

#include "hmi/qt_text.h"
#include "vision_api/vision_module.h"

namespace velquor {

namespace {

const char* const kGroupStyle =
    "QGroupBox{color:#2563ab; border:1px solid #c8d0e0; margin-top:6px; border-radius:4px;} "
    "QGroupBox::title{subcontrol-origin:margin; left:6px;}";

// The field is created without a parent. The form layout it is added to hands it to its group box,
// which then deletes it.
QLineEdit* edit(const QString& text = {}, const QString& placeholder = {}) {
    auto* e = new QLineEdit(text);
    e->setPlaceholderText(placeholder);
    e->setStyleSheet(teach_edit_style());
    return e;
}

// Blanks at both ends are dropped, so a field holding nothing but spaces counts as empty in the
// name checks.
std::string trimmed(const QLineEdit* e) { return e->text().trimmed().toStdString(); }

// Counts on from the number of regions, not from the names in use: with two regions the suggestion
// is "Region 3".
QString region_default_name(std::size_t count) { return QStringLiteral("Region %1").arg(count + 1); }

}  // namespace

// Suggests the lowest free number: with "Program 1" and "Program 3" stored, the result is "Program
// 2". Entries that are not objects or have no text name are passed over, and a value that is not
// an array, such as the null used without a camera, gives "Program 1".
QString first_unused_program_name(const Json& programs) {
    std::set<std::string> used;
    if (programs.is_array())
        for (const Json& p : programs)
            if (p.is_object() && p.contains("name") && p["name"].is_string()) used.insert(p["name"].get<std::string>());
    // The loop needs no upper bound: n used names can block at most n numbers, so a free one turns
    // up by the try after that.
    for (long long k = 1;; ++k) {
        const QString name = QStringLiteral("Program %1").arg(k);
        if (!used.count(name.toStdString())) return name;
    }
}

TeachDialog::TeachDialog(TeachCameraSource* camera, QWidget* parent) : LiveFrameDialog(camera, parent) {
    setWindowTitle(QStringLiteral("Teach Program"));
    resize(760, 620);
    auto* root = new QHBoxLayout(this);

    auto* left = new QVBoxLayout;
    _canvas = new ROICanvas(this);
    left->addWidget(_canvas, 1);
    auto* hint = new QLabel(QStringLiteral(
        "1) Frame the part, click Capture Master.  2) Drag a rectangle, configure it, click Add Region.  Repeat for "
        "more regions.  3) Name the program, click Save Program.\nRecapturing the master (Back to Live -> Capture "
        "Master again) clears any regions added this session -- start over once you have a good shot."));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#6680aa; font-size:9pt;"));
    left->addWidget(hint);
    auto* cap_row = new QHBoxLayout;
    _btn_capture = new QPushButton(QStringLiteral("Capture Master"));
    _btn_live = new QPushButton(QStringLiteral("Back to Live"));
    // The two buttons mirror _frozen: one is enabled while the other is not. Code that changes the
    // flag has to switch both.
    _btn_live->setEnabled(false);
    cap_row->addWidget(_btn_capture);
    cap_row->addWidget(_btn_live);
    left->addLayout(cap_row);
    root->addLayout(left, 2);

    auto* right = new QVBoxLayout;
    auto* region_box = new QGroupBox(QStringLiteral("New Region"));
    region_box->setStyleSheet(QString::fromLatin1(kGroupStyle));
    auto* rf = new QFormLayout(region_box);
    _e_name = edit(QStringLiteral("Region 1"));
    rf->addRow(QStringLiteral("Name:"), _e_name);
    _cb_detect = new QComboBox;
    _cb_detect->addItems({QStringLiteral("Color"), QStringLiteral("Shape")});
    _cb_detect->setToolTip(QStringLiteral(
        "Color: does the region's average color still match the master.\nShape: does the region still structurally "
        "look like the master (catches a missing/misaligned/wrong part)."));
    rf->addRow(QStringLiteral("Compare by:"), _cb_detect);
    _s_tolerance = new QSpinBox;
    _s_tolerance->setRange(0, 100);
    _s_tolerance->setValue(20);
    _s_tolerance->setStyleSheet(teach_edit_style());
    rf->addRow(QStringLiteral("Color tolerance (%):"), _s_tolerance);
    _s_threshold = new QDoubleSpinBox;
    // The threshold is held and stored in percent, so the default is 60.0 and not 0.6.
    _s_threshold->setRange(0, 100);
    _s_threshold->setDecimals(2);
    _s_threshold->setValue(60.0);
    _s_threshold->setSingleStep(1);
    _s_threshold->setStyleSheet(teach_edit_style());
    rf->addRow(QStringLiteral("Match ≥ (%):"), _s_threshold);
    _s_search_margin = new QSpinBox;
    _s_search_margin->setRange(0, 500);
    _s_search_margin->setValue(0);
    _s_search_margin->setStyleSheet(teach_edit_style());
    _s_search_margin->setToolTip(QStringLiteral(
        "Shape mode only. Camera fixed, but the OBJECT can land anywhere within this many pixels of where you drew "
        "the region (e.g. a part that stops somewhere within a zone on a conveyor, not always precisely aligned) -- 0 "
        "keeps the default exact-position comparison, which scores a genuinely-present-but-shifted object low.\n\n"
        "Keep this SMALLER than the distance to any other similar-looking feature nearby (e.g. a neighboring "
        "icon/badge in a row) -- if the search window can reach one, it can lock onto the wrong one and report a "
        "confidently high score, since matching is purely visual similarity, not identification. If two features "
        "are too similar to tell apart even up close, draw the region tighter around just what's actually different "
        "between them, not their shared background/border."));
    rf->addRow(QStringLiteral("Position tolerance (px):"), _s_search_margin);
    _e_score_tag = edit({}, QStringLiteral("(optional)"));
    rf->addRow(QStringLiteral("Score tag:"), _e_score_tag);
    _e_match_tag = edit({}, QStringLiteral("(optional)"));
    rf->addRow(QStringLiteral("Match tag:"), _e_match_tag);
    auto* btn_add = new QPushButton(QStringLiteral("Add Region"));
    btn_add->setStyleSheet(teach_accent_button(10));
    // The empty label fills the name column, which keeps the button lined up with the fields above
    // it.
    rf->addRow(new QLabel, btn_add);
    right->addWidget(region_box);

    right->addWidget(new QLabel(QStringLiteral("Regions added this session:")));
    _list_regions = new QListWidget;
    right->addWidget(_list_regions, 1);
    auto* btn_remove = new QPushButton(QStringLiteral("Remove Selected"));
    right->addWidget(btn_remove);

    auto* prog_box = new QGroupBox(QStringLiteral("Program"));
    prog_box->setStyleSheet(QString::fromLatin1(kGroupStyle));
    auto* pf = new QFormLayout(prog_box);
    // A dialog opened without a camera has no programs to look through and starts with "Program
    // 1".
    _e_prog_name = edit(first_unused_program_name(camera ? camera->teach_program_list() : Json()));
    _e_prog_name->setToolTip(QStringLiteral("Saving under an EXISTING program's name replaces it."));
    pf->addRow(QStringLiteral("Program name:"), _e_prog_name);
    _e_result_tag = edit({}, QStringLiteral("(optional) BOOL -- AND of every region's match"));
    pf->addRow(QStringLiteral("Result tag:"), _e_result_tag);
    _e_prog_score_tag = edit({}, QStringLiteral("(optional) REAL -- average of every region's score"));
    pf->addRow(QStringLiteral("Score tag:"), _e_prog_score_tag);
    right->addWidget(prog_box);

    auto* end_row = new QHBoxLayout;
    end_row->addStretch(1);
    auto* btn_save = new QPushButton(QStringLiteral("Save Program"));
    btn_save->setStyleSheet(teach_accent_button(14));
    auto* btn_cancel = new QPushButton(QStringLiteral("Cancel"));
    end_row->addWidget(btn_save);
    end_row->addWidget(btn_cancel);
    right->addLayout(end_row);
    root->addLayout(right, 1);

    connect(_btn_capture, &QPushButton::clicked, this, &TeachDialog::_on_capture);
    connect(_btn_live, &QPushButton::clicked, this, &TeachDialog::_on_back_to_live);
    connect(btn_add, &QPushButton::clicked, this, &TeachDialog::_on_add_region);
    connect(btn_remove, &QPushButton::clicked, this, &TeachDialog::_on_remove_region);
    connect(btn_save, &QPushButton::clicked, this, &TeachDialog::_on_save);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last because the canvas it is given, and the buttons tied to the frozen state, must
    // exist before live frames arrive.
    start_live(_canvas);
}

// While frozen, _frame must not change: the region crops, their average colors and the encoded
// master are all taken from it. A new frame slipping in would leave regions measured on one
// picture and saved with another.
void TeachDialog::_pull_live_frame() {
    if (_frozen) return;
    LiveFrameDialog::_pull_live_frame();
}

// Nothing is copied here. The frame last pulled becomes the master simply because pulling stops,
// so an empty one has to be refused first.
void TeachDialog::_on_capture() {
    if (_frame.empty()) {
        warn(QStringLiteral("No live frame yet -- wait a moment and try again."), QMessageBox::Information);
        return;
    }
    _frozen = true;
    _btn_capture->setEnabled(false);
    _btn_live->setEnabled(true);
}

void TeachDialog::_on_back_to_live() {
    _frozen = false;
    _btn_capture->setEnabled(true);
    _btn_live->setEnabled(false);
    _canvas->clear_drag();
    // The regions hold positions and colors measured on the master being given up, so they go with
    // it. They are emptied before the refresh, which reads them to clear the list and the
    // outlines.
    _regions = Json::array();
    _refresh_region_list();
}

void TeachDialog::_on_add_region() {
    if (!_frozen || _frame.empty()) {
        warn(QStringLiteral("Click Capture Master first."));
        return;
    }
    const std::optional<QRect> r = _canvas->region_rect();
    // The limit of 4 applies to the rectangle on the canvas, before scaling, so a plain click or a
    // tiny slip of the mouse is not taken for a region.
    if (!r || r->width() < 4 || r->height() < 4) {
        warn(QStringLiteral("Drag a rectangle on the image first."));
        return;
    }
    const double s = scale_or_one();
    // Regions are stored in pixels of the frame, independent of the size it is shown at.
    // _refresh_region_list converts them back for drawing.
    const int x = to_frame_px(r->x(), s), y = to_frame_px(r->y(), s);
    const int w = to_frame_px(r->width(), s), h = to_frame_px(r->height(), s);
    // The crop serves twice: an empty one shows that the rectangle covers no usable picture, and a
    // good one supplies the average color below.
    const vision::Frame crop = vision::vision_module().crop_frame(_frame, x, y, w, h);
    if (crop.empty() || w <= 0 || h <= 0) {
        warn(QStringLiteral("That region is empty -- try again."));
        return;
    }
    std::string name = trimmed(_e_name);
    if (name.empty()) name = region_default_name(_regions.size()).toStdString();
    // Refused as every entry of a name refuses one that would show as another; the field keeps
    // what was typed, so that it can be mended.
    try {
        check_name_characters("Region", name);
    } catch (const NameCharacterError& e) {
        warn(QString::fromUtf8(e.what()));
        return;
    }
    const vision::Bgr bgr = vision::vision_module().average_color_bgr(crop);
    // _refresh_region_list reads name, x, y, w, h, detect and match_threshold back without
    // checking, so these keys must be present with these types. A missing search_margin is
    // tolerated there.
    Json region = Json::object();
    region["name"] = name;
    region["x"] = x;
    region["y"] = y;
    region["w"] = w;
    region["h"] = h;
    region["detect"] = _cb_detect->currentText().toStdString();
    // Stored in blue, green, red order, and for "Shape" regions as well, as are the color
    // tolerance and the search margin for "Color" ones.
    region["color_bgr"] = Json::array({bgr[0], bgr[1], bgr[2]});
    region["tolerance"] = _s_tolerance->value();
    region["match_threshold"] = _s_threshold->value();
    region["score_tag"] = trimmed(_e_score_tag);
    region["match_tag"] = trimmed(_e_match_tag);
    region["search_margin"] = _s_search_margin->value();
    _regions.push_back(std::move(region));
    _canvas->clear_drag();
    // Runs after the region is appended, so the first one added makes the next suggestion "Region
    // 2".
    _e_name->setText(region_default_name(_regions.size()));
    // The margin suits one particular region and returns to exact position, while compare mode,
    // tolerance and threshold stay as set for the next one.
    _s_search_margin->setValue(0);
    _refresh_region_list();
}

void TeachDialog::_on_remove_region() {
    const int row = _list_regions->currentRow();
    // The list is rebuilt in the order of _regions, so a row number is also the index there. With
    // nothing selected the row is -1.
    if (row < 0 || row >= static_cast<int>(_regions.size())) return;
    _regions.erase(_regions.begin() + row);
    _refresh_region_list();
}

// Rebuilds the list and the canvas outlines from _regions in one pass, so that the two cannot
// drift apart. Call it after each change to _regions.
void TeachDialog::_refresh_region_list() {
    _list_regions->clear();
    const double s = scale_or_one();
    std::vector<std::pair<QString, QRect>> committed;
    for (const Json& r : _regions) {
        // Drawn on the master and listed as every stored name shows: a backslash doubled.
        const QString name = shown_name(r["name"].get<std::string>());
        const int x = r["x"].get<int>(), y = r["y"].get<int>(), w = r["w"].get<int>(), h = r["h"].get<int>();
        QString item = QStringLiteral("%1: %2×%3px, %4, ≥%5%")
                           .arg(name)
                           .arg(w)
                           .arg(h)
                           .arg(QString::fromStdString(r["detect"].get<std::string>()),
                                whole_percent(r["match_threshold"].get<double>()));
        // Zero, or no such key, means exact position and adds nothing to the line; a margin of 15
        // adds ", ±15px".
        const int margin = r.value("search_margin", 0);
        if (margin != 0) item += QStringLiteral(", ±%1px").arg(margin);
        _list_regions->addItem(item);
        committed.emplace_back(name, QRect(to_shown_px(x, s), to_shown_px(y, s), to_shown_px(w, s), to_shown_px(h, s)));
    }
    // Hands over the whole set, which is empty once the last region is removed.
    _canvas->set_committed_regions(std::move(committed));
}

// Each check that fails returns with the dialog open and the master, regions and fields untouched,
// so the user can correct one thing and save again.
void TeachDialog::_on_save() {
    if (!_frozen || _frame.empty()) {
        warn(QStringLiteral("Click Capture Master first."));
        return;
    }
    if (_regions.empty()) {
        warn(QStringLiteral("Add at least one region first."));
        return;
    }
    const std::string name = trimmed(_e_prog_name);
    if (name.empty()) {
        warn(QStringLiteral("Enter a program name."));
        return;
    }
    // Refused as every entry of a name refuses one that would show as another; the field keeps
    // what was typed, so that it can be mended.
    try {
        check_name_characters("Program", name);
    } catch (const NameCharacterError& e) {
        warn(QString::fromUtf8(e.what()));
        return;
    }
    // Saving under a taken name replaces that program's master and regions: ask first.
    const Json programs = _camera_widget ? _camera_widget->teach_program_list() : Json();
    if (programs.is_array())
        for (const Json& p : programs)
            if (p.is_object() && p.value("name", Json("")) == Json(name)) {
                const QString q = QStringLiteral("A program named \"%1\" already exists. Replace its master and regions?")
                                      .arg(shown_name(name));
                if (!teach_question_box()(this, windowTitle(), q)) return;
                // One question is enough, even if the stored list holds the same name twice.
                break;
            }
    // The frame is still the captured one because pulling has been off since the capture. If
    // encoding fails, the dialog stays open with its regions kept.
    const std::optional<std::string> master = encode_image_text(_frame);
    if (!master) {
        warn(QStringLiteral("Couldn't encode the master image -- try again."));
        return;
    }
    Json program = Json::object();
    program["name"] = name;
    program["master_image"] = *master;
    program["regions"] = _regions;
    program["result_tag"] = trimmed(_e_result_tag);
    program["score_tag"] = trimmed(_e_prog_score_tag);
    // Filled before accept(), which closes the dialog and announces the result, so whoever reacts
    // to that finds the program complete. Cancelling does not pass through here.
    result_program = std::move(program);
    accept();
}

}  // namespace velquor
