/*
 * Shows one saved teach program at a time: its master picture scaled to the label, the region
 * outlines painted on it, and a text line per region below. The constructor fills the program box
 * once, and _show_program then fetches the list again on each call, so a box position doubles as
 * an index into that fresh list. _marks keeps what was last drawn, in label picture pixels rather
 * than master pixels.
 */
#include "hmi/vision/teach_dialog_viewer.h"

#include <algorithm>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "hmi/qt_text.h"
#include "hmi/vision/camera_widget.h"
#include "hmi/vision/teach_dialog_canvas.h"

namespace velquor {

namespace {

// A null camera or a reply that is not an array becomes an empty array, so callers can loop and
// take the size without checks of their own.
Json program_list(TeachCameraSource* camera) {
    Json list = camera ? camera->teach_program_list() : Json();
    return list.is_array() ? list : Json::array();
}

// A key's value as shown: a text as it is, anything else as written in the record.
QString text_key(const Json& region, const char* key, const QString& missing = {}) {
    // The fallback serves an absent key only: a key that holds null shows as "null", and a width
    // of 120 shows as "120".
    if (!region.is_object() || !region.contains(key)) return missing;
    const Json& v = region[key];
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
}

Json regions_of(const Json& program) {
    if (!program.is_object() || !program.contains("regions") || !program["regions"].is_array()) return Json::array();
    return program["regions"];
}

// A region's name as the summary and the master show it: a name that would show as another
// shows escaped, as the Program list shows the program's.
QString region_name(const Json& region) {
    if (!region.is_object() || !region.contains("name")) return {};
    const Json& v = region["name"];
    return v.is_string() ? shown_name(v.get<std::string>()) : QString::fromStdString(v.dump());
}

}  // namespace

// A region that is not an object still gets a line, with an empty name, "?" for both sizes and a
// threshold of 0.
QString teach_regions_summary(const Json& regions) {
    QStringList lines;
    for (const Json& r : regions) {
        const double threshold = r.is_object() && r.contains("match_threshold") && r["match_threshold"].is_number()
                                     ? r["match_threshold"].get<double>()
                                     : 0.0;
        // The texts go into one arg() call, which fills the places in a single pass, so a region
        // name that itself contains "%2" is not filled in again.
        lines << QStringLiteral("%1: %2, %3×%4px, ≥%5%")
                     .arg(region_name(r), text_key(r, "detect"), text_key(r, "w", QStringLiteral("?")), text_key(r, "h", QStringLiteral("?")),
                          whole_percent(threshold));
    }
    return lines.isEmpty() ? QStringLiteral("No regions in this program.") : lines.join(QLatin1Char('\n'));
}

ViewMasterDialog::ViewMasterDialog(TeachCameraSource* camera_widget, QWidget* parent,
                                   std::optional<long long> initial_program_index)
    : QDialog(parent), _camera_widget(camera_widget) {
    setWindowTitle(QStringLiteral("View Master Image"));
    setStyleSheet(QStringLiteral("background:#f0f2f7; color:#1e2d4a;"));
    resize(640, 560);
    auto* lay = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Program:")));
    _cb_program = new QComboBox;
    _cb_program->setStyleSheet(teach_edit_style());
    row->addWidget(_cb_program, 1);
    lay->addLayout(row);
    _image_label = new QLabel;
    _image_label->setAlignment(Qt::AlignCenter);
    _image_label->setMinimumSize(480, 360);
    _image_label->setStyleSheet(QStringLiteral("background:#101418; border:1px solid #444;"));
    lay->addWidget(_image_label, 1);
    _lbl_regions = new QLabel;
    _lbl_regions->setWordWrap(true);
    _lbl_regions->setStyleSheet(QStringLiteral("color:#1e2d4a; font-size:9pt;"));
    lay->addWidget(_lbl_regions);
    auto* close = new QPushButton(QStringLiteral("Close"));
    lay->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    const Json programs = program_list(_camera_widget);
    for (const Json& p : programs) {
        const bool named = p.is_object() && p.contains("name");
        // As the Teach section lists them: a name that would show as another shows escaped.
        _cb_program->addItem(named ? shown_name(to_std(text_key(p, "name"))) : QStringLiteral("(unnamed)"));
    }
    // Connected after the box is filled, since adding the first item already changes the current
    // index and would draw a picture too early.
    connect(_cb_program, &QComboBox::currentIndexChanged, this, &ViewMasterDialog::_show_program);
    if (programs.empty()) {
        _image_label->setText(QStringLiteral("No programs taught yet."));
        return;
    }
    const long long count = static_cast<long long>(programs.size());
    // The list has at least one entry here, so the range is valid: with 3 programs a request for 7
    // gives 2, and -1 gives 0.
    const long long index = std::max(0LL, std::min(initial_program_index.value_or(0), count - 1));
    _cb_program->setCurrentIndex(static_cast<int>(index));
    // The first item is current already, so setCurrentIndex(0) sends no signal; this direct call
    // draws the picture in that case.
    _show_program(_cb_program->currentIndex());
}

void ViewMasterDialog::_show_program(int index) {
    const Json programs = program_list(_camera_widget);
    // Covers -1 from an empty box and a list that has shrunk since the box was filled. A null
    // camera gives an empty list, so it also returns here, before the pointer is used below.
    if (index < 0 || index >= static_cast<int>(programs.size())) return;
    const vision::Frame frame = _camera_widget->_get_teach_master_frame(index);
    if (frame.empty()) {
        _marks.clear();
        _image_label->setText(QStringLiteral("Couldn't decode this program's master image."));
        _lbl_regions->setText(QString());
        return;
    }
    const QPixmap full = QPixmap::fromImage(camera::frame_to_qimage(frame));
    QPixmap shown = full.scaled(_image_label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The aspect ratio is kept, so one factor serves both axes: a master 1280 wide shown 640 wide
    // gives 0.5, and a box at x 200 is drawn at 100. The zero check avoids a division by zero.
    const double s = full.width() == 0 ? 1.0 : static_cast<double>(shown.width()) / full.width();
    const Json regions = regions_of(programs[static_cast<std::size_t>(index)]);
    _marks.clear();
    {
        // The inner block ends the painter before the label takes the pixmap; a pixmap should not
        // be handed on while it is being painted.
        QPainter p(&shown);
        const QColor amber(QStringLiteral("#f0a020"));
        for (const Json& r : regions) {
            // A region without its box cannot be placed; it still gets its summary line.
            if (!r.is_object()) continue;
            bool whole = true;
            for (const char* k : {"x", "y", "w", "h"}) whole = whole && r.contains(k) && r[k].is_number();
            if (!whole) continue;
            // The casts cut toward zero: x 101 at a factor of 0.5 lands on 50.
            const QRect rect(static_cast<int>(r["x"].get<double>() * s), static_cast<int>(r["y"].get<double>() * s),
                             static_cast<int>(r["w"].get<double>() * s), static_cast<int>(r["h"].get<double>() * s));
            _marks.emplace_back(region_name(r), rect);
            draw_named_region(p, rect, _marks.back().first, amber);
        }
    }
    _image_label->setPixmap(shown);
    _lbl_regions->setText(teach_regions_summary(regions));
}

}  // namespace velquor
