/*
 * Holds pictures as base64 text and paints one of them, chosen by the last value received. The
 * text in image_data and in each state is what gets saved; _pixmap and _state_pixmaps are decoded
 * copies of it, with _state_pixmaps matched to states by index. Loading, clearing and reading a
 * record change the text first, then the decoded copy, then ask for a repaint. set_value only
 * stores the value, and the match against the triggers happens while painting. Code that edits
 * image_data directly has to call the matching reload method, or the old picture stays on screen.
 */
#include "hmi/widgets/image_widget.h"

#include <QByteArray>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/alarm_banner.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"

namespace velquor {

namespace {

bool base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// The picture file's bytes exactly as read, or false on any read error.
bool read_file_bytes(const std::string& path, QByteArray& out) {
    QFile file(to_qstring(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    out = file.readAll();
    // readAll returns whatever it got before a failure, so the error state is checked after it. On
    // false, out may hold part of the file and the callers drop it.
    return file.error() == QFileDevice::NoError;
}

}  // namespace

Json ImageState::to_dict() const {
    Json d = Json::object();
    d["trigger"] = trigger;
    d["image_data"] = image_data;
    d["image_name"] = image_name;
    return d;
}

ImageState ImageState::from_dict(const Json& d) {
    namespace rk = record_keys;
    // A state exists only as an entry of the "states" list, so the error names that key.
    if (!d.is_object()) rk::wrong_kind("states", "a list of maps", d);
    ImageState s;
    s.trigger = rk::text(d, "trigger").value_or("");
    s.image_data = rk::text(d, "image_data").value_or("");
    s.image_name = rk::text(d, "image_name").value_or("");
    return s;
}

bool image_value_matches(const Json& value, const std::string& target) {
    // The alarm conditions' rule; a value not received or null reads as Python's None.
    return alarm_banner::_value_matches(&value, target);
}

QPixmap decode_embedded_picture(const std::string& base64) {
    QPixmap pm;
    if (base64.empty()) return pm;
    // Characters outside the alphabet (line breaks a hand edit left) are skipped; a wrong length
    // or misplaced fill characters leave the picture out rather than decoding a guess.
    QByteArray clean;
    clean.reserve(static_cast<qsizetype>(base64.size()));
    for (char c : base64)
        if (base64_char(c)) clean.append(c);
    // The abort option makes a decoding error give no result at all. The decoded bytes may still
    // be no picture, in which case loadFromData fails and pm stays null.
    const auto decoded = QByteArray::fromBase64Encoding(clean, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return pm;
    // Qt's readers keep their default allocation limit: a picture whose header claims a huge
    // size is refused instead of exhausting memory.
    pm.loadFromData(*decoded);
    return pm;
}

ImageWidget::OpenFileDialog& ImageWidget::open_file_dialog() {
    // One dialog function is shared by all image widgets. It is returned by reference, so an
    // assignment through it stays in force until the next one.
    static OpenFileDialog dialog;
    return dialog;
}

ImageWidget::ImageWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Image";
    resize(160, 120);
    setAttribute(Qt::WA_TranslucentBackground, true);
    _show_through_container_sheets();
}

void ImageWidget::load_from_file(const std::string& path) {
    QByteArray bytes;
    // A failed read returns before any member changes, so the old picture and name stay. A
    // readable file that is not a picture is still stored with its name; only its pixmap is null,
    // and the widget then paints the hint.
    if (!read_file_bytes(path, bytes)) return;
    image_data = bytes.toBase64().toStdString();
    image_name = to_std(QFileInfo(to_qstring(path)).fileName());
    _reload_pixmap();
    update();
}

void ImageWidget::clear_image() {
    image_data.clear();
    image_name.clear();
    _pixmap = QPixmap();
    update();
}

void ImageWidget::_browse(const std::function<void(const std::string&)>& load) {
    const QString title = QStringLiteral("Select Image");
    const QString filter = QString::fromUtf8(IMAGE_FILTER);
    const OpenFileDialog& dialog = open_file_dialog();
    const QString path = dialog ? dialog(this, title, QString(), filter)
                                : QFileDialog::getOpenFileName(this, title, QString(), filter);
    if (path.isEmpty()) return;
    // The loader runs before the snapshot so that the recorded step contains the new picture.
    // Cancelling the dialog has already returned, so it records no step.
    load(to_std(path));
    if (CanvasHost* host = canvas_host()) host->save_snapshot();
}

void ImageWidget::browse_image() {
    _browse([this](const std::string& path) { load_from_file(path); });
}

void ImageWidget::_reload_pixmap() { _pixmap = decode_embedded_picture(image_data); }

ImageState& ImageWidget::add_state() {
    ImageState s;
    // The trigger starts as the number of states before the addition: with two states present, the
    // new one gets "2".
    s.trigger = std::to_string(states.size());
    states.push_back(std::move(s));
    // A null pixmap is added along with the state to keep both lists aligned by index. The
    // returned reference lasts only until states is next changed in size.
    _state_pixmaps.emplace_back();
    return states.back();
}

void ImageWidget::remove_state(long long index) {
    if (!_in_range(index)) return;
    states.erase(states.begin() + index);
    // The pixmap leaves with its state; otherwise later states would show their neighbour's
    // picture. The size check is needed because states is public and can be longer than the pixmap
    // list.
    if (index < static_cast<long long>(_state_pixmaps.size())) _state_pixmaps.erase(_state_pixmaps.begin() + index);
    update();
}

void ImageWidget::load_state_from_file(long long index, const std::string& path) {
    // The index is checked here, after the file dialog has closed, and not when browsing starts,
    // so it is tested against the list as it is at that moment.
    if (!_in_range(index)) return;
    QByteArray bytes;
    if (!read_file_bytes(path, bytes)) return;
    ImageState& s = states[static_cast<std::size_t>(index)];
    s.image_data = bytes.toBase64().toStdString();
    s.image_name = to_std(QFileInfo(to_qstring(path)).fileName());
    _reload_state_pixmap(index);
    update();
}

void ImageWidget::browse_state_image(long long index) {
    _browse([this, index](const std::string& path) { load_state_from_file(index, path); });
}

void ImageWidget::clear_state_image(long long index) {
    if (!_in_range(index)) return;
    ImageState& s = states[static_cast<std::size_t>(index)];
    s.image_data.clear();
    s.image_name.clear();
    // Only the pixmap is emptied and its slot stays, so later indexes do not shift. From now on a
    // match on this state no longer supplies a picture.
    if (index < static_cast<long long>(_state_pixmaps.size())) _state_pixmaps[static_cast<std::size_t>(index)] = QPixmap();
    update();
}

void ImageWidget::_reload_state_pixmap(long long index) {
    if (!_in_range(index)) return;
    const auto i = static_cast<std::size_t>(index);
    // Grows the list up to this index when it is shorter. With one pixmap and index 3 it becomes
    // four long, and slots 1 and 2 stay null until their own states are reloaded.
    if (_state_pixmaps.size() <= i) _state_pixmaps.resize(i + 1);
    _state_pixmaps[i] = decode_embedded_picture(states[i].image_data);
}

QPixmap ImageWidget::_active_pixmap() const {
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (!image_value_matches(_value, states[i].trigger)) continue;
        // A matching state without a usable picture does not end the search. If two states have
        // trigger "1" and only the second has a picture, the second is shown; if neither has one,
        // the default picture is.
        if (i < _state_pixmaps.size() && !_state_pixmaps[i].isNull()) return _state_pixmaps[i];
    }
    return _pixmap;
}

void ImageWidget::set_value(const Json& value) {
    _value = value;
    update();
}

const QPixmap& ImageWidget::_scaled(const QPixmap& pm, const QSize& size, Qt::AspectRatioMode mode) const {
    ScaledCopy& c = _scaled_copy;
    // Holds a single scaled copy and remakes it when the source, size or mode differs. Copies of a
    // QPixmap share their cacheKey, so the pixmap that _active_pixmap returns by value still hits
    // the cache on the next repaint. The returned reference is to the cached member, so the next
    // call may change what it shows.
    if (c.pixmap.isNull() || c.source_key != pm.cacheKey() || c.size != size || c.mode != mode) {
        c.pixmap = pm.scaled(size, mode, Qt::SmoothTransformation);
        c.source_key = pm.cacheKey();
        c.size = size;
        c.mode = mode;
    }
    return c.pixmap;
}

void ImageWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect r = rect();
        const QPixmap pm = _active_pixmap();
        // Offsets floor as Python's //: an overflow of 5 pixels puts the picture 3 pixels out.
        const auto offset = [](int room, int size) { return static_cast<int>(py_floordiv(std::int64_t{room} - size, 2)); };
        if (pm.isNull()) {
            p.setPen(QPen(QColor(0xa0, 0xaa, 0xbb), 1, Qt::DashLine));
            p.setBrush(Qt::NoBrush);
            // A 1 pixel outline reaches one pixel past the rectangle's width and height. At 160 by
            // 120 it runs from 1 to 158 across and 1 to 118 down, leaving a 1 pixel margin on
            // every side.
            p.drawRect(r.adjusted(1, 1, -2, -2));
            p.setPen(QPen(QColor(0x88, 0x99, 0xbb), 1));
            p.setFont(font());
            // A narrow box shows the hint on more lines.
            p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("No Image\n(double-click to browse)"));
        } else if (scale_mode == "Stretch") {
            p.drawPixmap(r, pm);
        } else if (scale_mode == "Center") {
            const int x = r.x() + offset(r.width(), pm.width());
            const int y = r.y() + offset(r.height(), pm.height());
            p.setClipRect(r);
            p.drawPixmap(x, y, pm);
        } else if (scale_mode == "Fill") {
            // The copy covers the whole widget and the excess is cut evenly. A 400 by 200 picture
            // in a 160 by 120 widget is scaled to 240 by 120 and drawn at x = -40.
            const QPixmap& s = _scaled(pm, r.size(), Qt::KeepAspectRatioByExpanding);
            const int x = r.x() + offset(r.width(), s.width());
            const int y = r.y() + offset(r.height(), s.height());
            p.setClipRect(r);
            p.drawPixmap(x, y, s);
        } else {
            // Handles "Fit" and also any unknown scale_mode, since from_dict accepts any text
            // there. The same 400 by 200 picture becomes 160 by 80 and is drawn at y = 20.
            const QPixmap& s = _scaled(pm, r.size(), Qt::KeepAspectRatio);
            p.drawPixmap(r.x() + offset(r.width(), s.width()), r.y() + offset(r.height(), s.height()), s);
        }
    }
    HMIWidget::paintEvent(event);
}

void ImageWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // Replaces the base's request for the tag browser: the double-click picks the picture.
    if (edit_mode() && event->button() == Qt::LeftButton && !_handle_at(event->position().toPoint())) browse_image();
}

Json ImageWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["image_data"] = image_data;
    d["image_name"] = image_name;
    d["scale_mode"] = scale_mode;
    Json list = Json::array();
    for (const ImageState& s : states) list.push_back(s.to_dict());
    d["states"] = std::move(list);
    return d;
}

void ImageWidget::from_dict(const Json& d) {
    namespace rk = record_keys;
    // Everything that can be refused is read into locals before the base class applies the record.
    // A new key should be read up here too, or a bad value would leave the widget half changed.
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    const auto r_data = rk::text(d, "image_data");
    const auto r_name = rk::text(d, "image_name");
    const auto r_mode = rk::text(d, "scale_mode");
    std::vector<ImageState> r_states;
    if (const auto it = d.find("states"); it != d.end()) {
        if (!it->is_array()) rk::wrong_kind("states", "a list of maps", *it);
        for (const Json& e : *it) r_states.push_back(ImageState::from_dict(e));
    }
    HMIWidget::from_dict(d);
    image_data = r_data.value_or("");
    image_name = r_name.value_or("");
    scale_mode = r_mode.value_or("Fit");
    states = std::move(r_states);
    _reload_pixmap();
    // Drops the pixmaps of the previous record and gives each new state a slot before they are
    // decoded one by one.
    _state_pixmaps.assign(states.size(), QPixmap());
    for (std::size_t i = 0; i < states.size(); ++i) _reload_state_pixmap(static_cast<long long>(i));
    update();
}

}  // namespace velquor
