#include "hmi/widgets/base.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QUuid>
#include <QVBoxLayout>

#include "core/error_log.h"
#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "session/access/security.h"
#include "hmi/widgets/clipboard.h"
#include "hmi/widgets/input_values.h"
#include "hmi/widgets/momentary_release.h"
#include "session/project/help_content.h"

namespace velquor {

const char* const HMIWidget::MENU_SS =
    "QMenu { background: #ffffff; border: 1px solid #c8d0e0; border-radius: 6px; padding: 4px 0px;"
    " color: #1e2d4a; font-size: 10pt; }"
    "QMenu::item { padding: 6px 28px 6px 16px; background: transparent; }"
    "QMenu::item:selected { background: #dce8f8; color: #2563ab; border-radius: 3px; }"
    "QMenu::item:disabled { color: #a0aabb; }"
    "QMenu::separator { height: 1px; background: #e2e8f0; margin: 3px 8px; }";

std::optional<Json> HMIWidget::_clipboard;

// ---------------------------------------------------------------------------------------------
// RecordNumber

RecordNumber RecordNumber::integer(std::int64_t value) {
    RecordNumber n(static_cast<double>(value));
    n._integer = value;
    return n;
}

RecordNumber RecordNumber::from_json(const Json& j, std::string_view key) {
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return integer(static_cast<std::int64_t>(u));
        return RecordNumber(static_cast<double>(u));
    }
    if (j.is_number_integer()) return integer(j.get<std::int64_t>());
    if (j.is_number_float()) return RecordNumber(j.get<double>());
    throw WidgetRecordError("widget record key \"" + std::string(key) + "\" must be a number, not " +
                            std::string(j.type_name()));
}

Json RecordNumber::to_json() const {
    if (_integer) return Json(*_integer);
    return Json(_value);
}

// ---------------------------------------------------------------------------------------------
// Reading the base keys

namespace {

// Qt's limit for widget coordinates and sizes; a record beyond it cannot describe a widget.
constexpr double kMaxPixels = 16777215.0;

[[noreturn]] void wrong_kind(std::string_view key, std::string_view expected, const Json& v) {
    throw WidgetRecordError("widget record key \"" + std::string(key) + "\" must be " + std::string(expected) +
                            ", not " + std::string(v.type_name()));
}

// The same readers as the input widgets' own keys.
using input_values::read_bool;
using input_values::read_text;

std::optional<RecordNumber> read_number(const Json& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    return RecordNumber::from_json(*it, key);
}

// A coordinate, size or font size, rounded to whole pixels (half to even).
std::optional<int> read_pixels(const Json& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (!it->is_number()) wrong_kind(key, "a number", *it);
    const double v = it->get<double>();
    if (!std::isfinite(v) || std::fabs(v) > kMaxPixels)
        throw WidgetRecordError("widget record key \"" + std::string(key) + "\" is out of range");
    return static_cast<int>(py_round(v));
}

std::optional<std::vector<std::string>> read_text_list(const Json& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (!it->is_array()) wrong_kind(key, "a list of texts", *it);
    std::vector<std::string> out;
    out.reserve(it->size());
    for (const Json& e : *it) {
        if (!e.is_string()) wrong_kind(key, "a list of texts", *it);
        out.push_back(e.get<std::string>());
    }
    return out;
}

// The base keys of one record, read and checked before any of them is applied.
struct BaseRecord {
    std::optional<std::string> widget_id, group_id;
    std::optional<int> x, y, w, h;
    std::optional<std::string> tag_name;
    std::optional<RecordNumber> tag_min, tag_max;
    std::optional<std::string> label;
    std::optional<bool> visibility_enabled;
    std::optional<std::string> visibility_tag;
    std::optional<bool> visibility_invert;
    std::optional<RecordNumber> rotation;
    std::optional<std::vector<std::string>> allowed_groups;
    std::optional<std::string> auth_mode;
    std::optional<std::string> font_family;
    std::optional<int> font_size;
    std::optional<bool> font_bold, font_italic;
    std::optional<std::string> text_color;
};

BaseRecord parse_base_record(const Json& d) {
    if (!d.is_object()) throw WidgetRecordError("a widget record must be a map, not " + std::string(d.type_name()));
    BaseRecord r;
    r.widget_id = read_text(d, "widget_id");
    r.group_id = read_text(d, "group_id");
    r.x = read_pixels(d, "x");
    r.y = read_pixels(d, "y");
    r.w = read_pixels(d, "w");
    r.h = read_pixels(d, "h");
    r.tag_name = read_text(d, "tag_name");
    r.tag_min = read_number(d, "tag_min");
    r.tag_max = read_number(d, "tag_max");
    r.label = read_text(d, "label");
    r.visibility_enabled = read_bool(d, "visibility_enabled");
    r.visibility_tag = read_text(d, "visibility_tag");
    r.visibility_invert = read_bool(d, "visibility_invert");
    r.rotation = read_number(d, "rotation");
    r.allowed_groups = read_text_list(d, "allowed_groups");
    r.auth_mode = read_text(d, "auth_mode");
    r.font_family = read_text(d, "font_family");
    r.font_size = read_pixels(d, "font_size");
    r.font_bold = read_bool(d, "font_bold");
    r.font_italic = read_bool(d, "font_italic");
    r.text_color = read_text(d, "text_color");
    return r;
}

std::string new_widget_id() {
    return to_std(QUuid::createUuid().toString(QUuid::Id128));
}

// Python's str.isprintable for one code point: everything but the Other and Separator
// categories, the ASCII space excepted.
bool printable(char32_t c) {
    if (c == U' ') return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

bool all_printable(const QString& text) {
    const QList<uint> cps = text.toUcs4();
    return std::all_of(cps.begin(), cps.end(), [](uint c) { return printable(static_cast<char32_t>(c)); });
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::optional<std::string> base_record_problem(const Json& d) {
    try {
        parse_base_record(d);
        return std::nullopt;
    } catch (const WidgetRecordError& e) {
        return std::string(e.what());
    }
}

bool visibility_value_truth(const Json& value) {
    if (value.is_string()) {
        // Only ASCII letters can lower-case to these words, so an ASCII fold is exact here.
        const std::string t = ascii_lower(value.get<std::string>());
        return t == "1" || t == "true" || t == "on";
    }
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
    if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;  // NaN is true, as in Python
    if (value.is_null()) return false;
    if (value.is_array() || value.is_object() || value.is_binary()) return !value.empty();
    return false;
}

// ---------------------------------------------------------------------------------------------
// Core

HMIWidget::HMIWidget(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    widget_id = new_widget_id();
    set_font_size(10);
    _logical_font_size = 10.0;
    setMinimumSize(10, 10);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(120, 80);
    setMouseTracking(true);

    // The lock overlay is made on first use: a styled child per widget would cost every screen
    // load a style-sheet parse per widget.
}

HMIWidget::~HMIWidget() = default;

MomentaryRelease& HMIWidget::_press_writes() {
    if (!_press_path) _press_path = std::make_unique<MomentaryRelease>();
    return *_press_path;
}

bool HMIWidget::_press_active() const { return _press_path && _press_path->held(); }

void HMIWidget::_end_press_writes() {
    _interrupt_press();
    if (_press_path) _press_path->interrupt();
}

std::string HMIWidget::type_name() const {
    std::string name = metaObject()->className();
    const auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

CanvasHost* HMIWidget::canvas_host() const { return dynamic_cast<CanvasHost*>(parentWidget()); }

void HMIWidget::update() { update(rect()); }

void HMIWidget::update(const QRect& rect) {
    // Qt drops the repaint of a hidden widget too.
    if (!isVisible() || !updatesEnabled() || rect.isEmpty()) return;
    // A surface's own repaint would leave out an opaque widget's area (Qt subtracts opaque
    // children from their parent's region), so such a widget asks Qt itself.
    const bool opaque = testAttribute(Qt::WA_OpaquePaintEvent) || autoFillBackground();
    if (!opaque) {
        if (CanvasHost* host = canvas_host(); host && host->host_schedule_repaint(this, rect)) return;
    }
    QFrame::update(rect);
}

double HMIWidget::_parent_zoom() const {
    const CanvasHost* host = canvas_host();
    if (!host) return 1.0;
    const double z = host->host_zoom();
    return z == 0.0 ? 1.0 : z;
}

bool HMIWidget::_logical_follows_geometry() const {
    if (!parentWidget()) return false;
    const CanvasHost* host = canvas_host();
    return !(host && host->host_zooming());
}

void HMIWidget::set_selected(bool value) {
    _selected = value;
    update();
}

void HMIWidget::set_edit_mode(bool value) {
    // The owed release goes out while the widget is still in Run mode.
    if (value) _end_press_writes();
    _edit_mode = value;
    setCursor(value ? Qt::SizeAllCursor : Qt::ArrowCursor);
    _apply_runtime_visibility();
    _sync_keyboard_focus();
    update();
}

void HMIWidget::set_font_size(int value) {
    _font_size = value;
    if (_logical_follows_geometry()) _logical_font_size = static_cast<double>(value) / _parent_zoom();
}

QFont HMIWidget::_make_font(std::optional<int> size, std::optional<bool> bold, std::optional<bool> italic,
                            std::optional<std::string> family) const {
    // QFont refuses point sizes below 1 with a warning; such a size can only come from a record.
    QFont f(to_qstring(family.value_or(font_family)), std::max(1, size.value_or(_font_size)));
    f.setBold(bold.value_or(font_bold));
    f.setItalic(italic.value_or(font_italic));
    return f;
}

void HMIWidget::_apply_rotation(QPainter& painter, std::optional<double> eff_w, std::optional<double> eff_h) const {
    const double angle = rotation;
    if (angle == 0.0) return;
    const double w = eff_w.value_or(width());
    const double h = eff_h.value_or(height());
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(angle);
    painter.translate(-w / 2.0, -h / 2.0);
}

// ---------------------------------------------------------------------------------------------
// Record

Json HMIWidget::to_dict() const {
    Json d = Json::object();
    d["type"] = type_name();
    d["widget_id"] = widget_id;
    d["group_id"] = group_id;
    d["x"] = x();
    d["y"] = y();
    d["w"] = width();
    d["h"] = height();
    d["tag_name"] = single_tag();
    d["tag_min"] = tag_min.to_json();
    d["tag_max"] = tag_max.to_json();
    d["label"] = widget_label;
    d["font_family"] = font_family;
    d["font_size"] = _font_size;
    d["font_bold"] = font_bold;
    d["font_italic"] = font_italic;
    d["text_color"] = text_color;
    d["visibility_enabled"] = visibility_enabled;
    d["visibility_tag"] = visibility_tag;
    d["visibility_invert"] = visibility_invert;
    d["rotation"] = rotation.to_json();
    d["allowed_groups"] = allowed_groups;
    d["auth_mode"] = auth_mode;
    return d;
}

void HMIWidget::from_dict(const Json& d) {
    const BaseRecord r = parse_base_record(d);
    if (r.widget_id && !r.widget_id->empty()) widget_id = *r.widget_id;
    group_id = r.group_id.value_or("");
    move(r.x.value_or(0), r.y.value_or(0));
    resize(r.w.value_or(120), r.h.value_or(80));
    set_single_tag(r.tag_name.value_or(""));
    tag_min = r.tag_min.value_or(RecordNumber(0.0));
    tag_max = r.tag_max.value_or(RecordNumber(100.0));
    widget_label = r.label.value_or("Widget");
    visibility_enabled = r.visibility_enabled.value_or(true);
    visibility_tag = r.visibility_tag.value_or("");
    visibility_invert = r.visibility_invert.value_or(false);
    rotation = r.rotation.value_or(RecordNumber(0.0));
    allowed_groups = r.allowed_groups.value_or(std::vector<std::string>{});
    auth_mode = r.auth_mode.value_or("Hidden");
    if (r.font_family) font_family = *r.font_family;
    if (r.font_size) set_font_size(*r.font_size);
    if (r.font_bold) font_bold = *r.font_bold;
    if (r.font_italic) font_italic = *r.font_italic;
    if (r.text_color) text_color = *r.text_color;
    _update_fonts();
}

std::set<std::string> HMIWidget::all_tags() const {
    std::set<std::string> tags;
    if (const std::string tag = single_tag(); !tag.empty()) tags.insert(tag);
    const std::string color = _color_tag();
    if (!color.empty()) tags.insert(color);
    return tags;
}

void HMIWidget::receive_tag(const std::string& /*name*/, const Json& value) { set_value(value); }

void HMIWidget::set_value(const Json& /*value*/) {}

// ---------------------------------------------------------------------------------------------
// Run-mode visibility and authorization

void HMIWidget::set_visibility_tag_value(const Json& value) {
    bool visible = visibility_value_truth(value);
    if (visibility_invert) visible = !visible;
    _tag_visible_value = visible;
    _apply_runtime_visibility();
}

void HMIWidget::_apply_runtime_visibility() {
    if (const CanvasHost* host = canvas_host(); host && host->host_master_edit_mode()) {
        if (host->host_on_screen_layer(this)) {
            hide();
            return;
        }
    }
    if (_edit_mode) {
        show();
        setEnabled(true);
        if (_overlay) _overlay->hide();
        return;
    }
    const bool denied = !allowed_groups.empty() && !is_authorized(allowed_groups);
    bool hidden_mode = auth_mode == AUTH_MODES[0];
    const bool read_only = auth_mode == AUTH_MODES[1];
    if (denied && !hidden_mode && !read_only) {
        // An unknown mode (a typo in a hand-edited project) must not unlock a protected control.
        if (_warned_auth_mode != auth_mode) {
            _warned_auth_mode = auth_mode;
            get_logger("widgets").warning(
                "widget {} (\"{}\") has the unknown auth_mode \"{}\"; it is hidden from unauthorised users",
                widget_id, widget_label, auth_mode);
        }
        hidden_mode = true;
    }
    if (!visibility_enabled || (denied && hidden_mode)) {
        hide();
        return;
    }
    setVisible(visibility_tag.empty() || _tag_visible_value);
    setEnabled(!(denied && read_only));
    _update_auth_overlay();
}

void HMIWidget::_update_auth_overlay() {
    if (!_edit_mode && !isEnabled()) {
        if (!_overlay) {
            _overlay = new QFrame(this);
            _overlay->setStyleSheet(QStringLiteral("background-color: rgba(120,120,120,90); border: none;"));
            // The lock overlay stands between the pointer and the widget.
            _overlay->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        }
        _overlay->setGeometry(rect());
        _overlay->show();
        _overlay->raise();
    } else if (_overlay) {
        _overlay->hide();
    }
}

// ---------------------------------------------------------------------------------------------
// Painting

void HMIWidget::paintEvent(QPaintEvent* event) {
    // The frame is the only thing the base paints, and a container sheet's border the only frame
    // a widget with no frame shape can get.
    if (!_through_container_sheets) QFrame::paintEvent(event);
    if (!_selection_shown()) return;
    QPainter p(this);
    _paint_selection(p);
}

bool HMIWidget::_selection_shown() const { return _edit_mode && _selected && _selection_frame_visible(); }

void HMIWidget::_paint_selection(QPainter& p) const {
    if (!_selection_shown()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0x25, 0x63, 0xab), 2, Qt::SolidLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(1, 1, width() - 2, height() - 2);
    if (_show_handles) {
        p.setPen(QPen(QColor(0x25, 0x63, 0xab), 1));
        p.setBrush(QColor(0xff, 0xff, 0xff));
        for (const auto& [key, r] : _handles()) p.drawRect(r);
    }
    p.restore();
}

// ---------------------------------------------------------------------------------------------
// Geometry, mouse

namespace {

// The on-screen pixels a logical value gives at this zoom.
int zoomed_pixels(double logical, double zoom) { return static_cast<int>(py_round(logical * zoom)); }

}  // namespace

void HMIWidget::moveEvent(QMoveEvent* event) {
    // A move to the very place the logical position gives (the position a loader or a zoom step
    // set, delivered when the widget is first shown) keeps the logical values exact, so a record
    // loaded into a canvas that is not shown yet still saves as it was read.
    if (_logical_follows_geometry()) {
        const double zoom = _parent_zoom();
        if (zoomed_pixels(_logical_x, zoom) != x() || zoomed_pixels(_logical_y, zoom) != y()) {
            _logical_x = x() / zoom;
            _logical_y = y() / zoom;
        }
    }
    QFrame::moveEvent(event);
}

void HMIWidget::resizeEvent(QResizeEvent* event) {
    const CanvasHost* host = canvas_host();
    const bool zooming = parentWidget() && host && host->host_zooming();
    const QSize old_size = event->oldSize();
    if (!zooming && old_size.isValid() && old_size.height() > 10 && old_size.height() != event->size().height()) {
        const double ratio = static_cast<double>(event->size().height()) / old_size.height();
        const double scaled = py_round(_font_size * ratio);
        set_font_size(static_cast<int>(std::clamp(scaled, 1.0, 96.0)));
    }
    _update_fonts();
    if (_overlay) _overlay->setGeometry(rect());
    if (parentWidget() && !zooming) {
        const double zoom = _parent_zoom();
        const auto shown_as = [zoom](double logical, int lo, int hi) {
            return std::clamp(std::max(1, zoomed_pixels(logical, zoom)), lo, hi);
        };
        if (shown_as(_logical_w, minimumWidth(), maximumWidth()) != width() ||
            shown_as(_logical_h, minimumHeight(), maximumHeight()) != height()) {
            _logical_w = width() / zoom;
            _logical_h = height() / zoom;
        }
    }
    QFrame::resizeEvent(event);
}

std::vector<std::pair<std::string, QRect>> HMIWidget::_handles() const {
    const int w = width();
    const int h = height();
    if (w < MIN_HANDLE_SIZE || h < MIN_HANDLE_SIZE) return {};
    const int s = HANDLE_SIZE;
    const int hs = s / 2;
    return {
        {"tl", QRect(0, 0, s, s)},
        {"tr", QRect(w - s, 0, s, s)},
        {"bl", QRect(0, h - s, s, s)},
        {"br", QRect(w - s, h - s, s, s)},
        {"tc", QRect(w / 2 - hs, 0, s, s)},
        {"bc", QRect(w / 2 - hs, h - s, s, s)},
        {"lc", QRect(0, h / 2 - hs, s, s)},
        {"rc", QRect(w - s, h / 2 - hs, s, s)},
    };
}

std::optional<std::string> HMIWidget::_handle_at(const QPoint& pos) const {
    for (const auto& [key, r] : _handles())
        if (r.adjusted(-3, -3, 3, 3).contains(pos)) return key;
    return std::nullopt;
}

QCursor HMIWidget::_resize_cursor(const std::string& handle) {
    if (handle == "tl" || handle == "br") return QCursor(Qt::SizeFDiagCursor);
    if (handle == "tr" || handle == "bl") return QCursor(Qt::SizeBDiagCursor);
    if (handle == "tc" || handle == "bc") return QCursor(Qt::SizeVerCursor);
    if (handle == "lc" || handle == "rc") return QCursor(Qt::SizeHorCursor);
    return QCursor(Qt::SizeAllCursor);
}

// The handlers never hand events to the frame's default handling, so no press, move or release
// on a widget reaches the canvas beneath it.
void HMIWidget::mousePressEvent(QMouseEvent* event) {
    CanvasHost* host = canvas_host();
    if (!_edit_mode && (focusPolicy() & Qt::ClickFocus) != 0) {
        setFocus(Qt::MouseFocusReason);
    } else if (QWidget* parent = parentWidget()) {
        parent->setFocus(Qt::MouseFocusReason);
    }
    if (_edit_mode && event->button() == Qt::LeftButton && host && host->host_connect_mode()) {
        host->_connect_press(this);
        return;
    }
    if (!_edit_mode) return;
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        const std::optional<std::string> handle = _show_handles ? _handle_at(pos) : std::nullopt;
        if (handle) {
            _resize_handle = handle;
            _dragging = false;
            _resize_start_rect = geometry();
            _resize_start_mouse = mapToParent(pos);
        } else {
            _resize_handle.reset();
            _dragging = true;
            _drag_offset = pos;
        }
        set_selected(true);
        emit selected_changed(this);
    } else if (event->button() == Qt::RightButton) {
        _show_context_menu(event->globalPosition().toPoint());
    }
}

void HMIWidget::mouseMoveEvent(QMouseEvent* event) {
    CanvasHost* host = canvas_host();
    const QPoint pos = event->position().toPoint();
    if (_edit_mode && host && host->host_connect_mode()) {
        if (host->host_connect_drag_active()) host->_connect_move(mapToParent(pos));
        return;
    }
    if (!_edit_mode) return;
    if (event->buttons().testFlag(Qt::LeftButton)) {
        if (_resize_handle) {
            _do_resize(mapToParent(pos));
        } else if (_dragging) {
            const QPoint old = this->pos();
            QPoint target = mapToParent(pos) - _drag_offset;
            target.setX(std::max(0, target.x()));
            target.setY(std::max(0, target.y()));
            move(target);
            const int dx = target.x() - old.x();
            const int dy = target.y() - old.y();
            if (dx != 0 || dy != 0) emit drag_moved(dx, dy);
        }
        return;
    }
    const std::optional<std::string> handle = (_selected && _show_handles) ? _handle_at(pos) : std::nullopt;
    setCursor(handle ? _resize_cursor(*handle) : QCursor(Qt::SizeAllCursor));
}

void HMIWidget::mouseReleaseEvent(QMouseEvent* event) {
    CanvasHost* host = canvas_host();
    if (_edit_mode && event->button() == Qt::LeftButton && host && host->host_connect_mode()) {
        host->_connect_release(mapToParent(event->position().toPoint()));
        return;
    }
    const bool changed = _resize_handle.has_value() || _dragging;
    _resize_handle.reset();
    _resize_start_rect.reset();
    _resize_start_mouse.reset();
    _dragging = false;
    if (changed && host) host->save_snapshot();
}

void HMIWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (_edit_mode && event->button() == Qt::LeftButton && !_handle_at(event->position().toPoint()))
        emit tag_browse_requested();
}

void HMIWidget::_do_resize(const QPoint& parent_pos) {
    if (!_resize_handle || !_resize_start_rect || !_resize_start_mouse) return;
    const int dx = parent_pos.x() - _resize_start_mouse->x();
    const int dy = parent_pos.y() - _resize_start_mouse->y();
    QRect r = *_resize_start_rect;
    const int mw = minimumWidth();
    const int mh = minimumHeight();
    const std::string& h = *_resize_handle;
    const auto has = [&h](char c) { return h.find(c) != std::string::npos; };
    if (has('r')) r.setRight(std::max(r.left() + mw, r.right() + dx));
    if (has('b')) r.setBottom(std::max(r.top() + mh, r.bottom() + dy));
    if (has('l')) r.setLeft(std::min(r.right() - mw, r.left() + dx));
    if (has('t')) r.setTop(std::min(r.bottom() - mh, r.top() + dy));
    setGeometry(r);
}

// ---------------------------------------------------------------------------------------------
// Keyboard and focus

void HMIWidget::_open_keyboard_entry(const QString& /*initial*/) {}

bool HMIWidget::_run_mode_clipboard_key(QKeyEvent* event) const {
    if (_edit_mode || !_keyboard_writable()) return false;
    return event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Paste);
}

bool HMIWidget::_forward_edit_mouse(QEvent* event) {
    if (!_edit_mode) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: mousePressEvent(static_cast<QMouseEvent*>(event)); return true;
    case QEvent::MouseMove: mouseMoveEvent(static_cast<QMouseEvent*>(event)); return true;
    case QEvent::MouseButtonRelease: mouseReleaseEvent(static_cast<QMouseEvent*>(event)); return true;
    default: return false;
    }
}

bool HMIWidget::event(QEvent* ev) {
    switch (ev->type()) {
    case QEvent::Hide:
    case QEvent::UngrabMouse: _end_press_writes(); break;
    case QEvent::EnabledChange:
        if (!isEnabled()) _end_press_writes();
        break;
    case QEvent::MouseButtonDblClick:
        // The second tap of a quick pair on a widget that writes on a press is a press.
        if (!_edit_mode && _press_path && static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton) {
            mousePressEvent(static_cast<QMouseEvent*>(ev));
            return true;
        }
        break;
    default: break;
    }
    if (ev->type() == QEvent::ShortcutOverride && _run_mode_clipboard_key(static_cast<QKeyEvent*>(ev))) {
        // Claimed here, the key arrives at keyPressEvent instead of a window shortcut.
        ev->accept();
        return true;
    }
    const bool handled = QFrame::event(ev);
    // A container's sheet styles this widget when it is polished and again when the sheet
    // changes: its background would be painted before the widget's own picture.
    if (_through_container_sheets && (ev->type() == QEvent::Polish || ev->type() == QEvent::StyleChange))
        setAttribute(Qt::WA_StyledBackground, false);
    return handled;
}

void HMIWidget::_sync_keyboard_focus() {
    const bool wants = !_edit_mode && _keyboard_writable();
    setFocusPolicy(wants ? Qt::StrongFocus : Qt::NoFocus);
    if (!wants) {
        if (_ring) _ring->hide();
        if (hasFocus()) clearFocus();
    }
}

void HMIWidget::keyPressEvent(QKeyEvent* event) {
    if (_run_mode_clipboard_key(event)) {
        event->accept();
        QClipboard* cb = QApplication::clipboard();
        if (event->matches(QKeySequence::Copy)) {
            cb->setText(_keyboard_copy_text());
        } else {
            _open_keyboard_entry(_keyboard_paste_text(cb->text()));
        }
        return;
    }
    if (!_edit_mode && _keyboard_writable()) {
        const int key = event->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_F2) {
            event->accept();
            _open_keyboard_entry(QString());
            return;
        }
        const QString text = event->text();
        const bool ctrl_or_alt = event->modifiers().testAnyFlags(Qt::ControlModifier | Qt::AltModifier);
        if (!text.isEmpty() && all_printable(text) && !ctrl_or_alt) {
            event->accept();
            _open_keyboard_entry(text);
            return;
        }
    }
    QFrame::keyPressEvent(event);
}

void HMIWidget::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    if (_edit_mode) return;
    if (!_ring) {
        _ring = new QWidget(this);
        _ring->setAttribute(Qt::WA_TransparentForMouseEvents);
        _ring->setAttribute(Qt::WA_StyledBackground);
        _ring->setStyleSheet(QStringLiteral("background:transparent; border:3px solid #f59e0b; border-radius:4px;"));
    }
    _ring->setGeometry(rect());
    _ring->raise();
    _ring->show();
}

void HMIWidget::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    if (_ring) _ring->hide();
}

// ---------------------------------------------------------------------------------------------
// Context menu

bool HMIWidget::_add_context_actions(QMenu* /*menu*/) { return false; }

std::vector<HMIWidget*> HMIWidget::_context_targets() const {
    const CanvasHost* host = canvas_host();
    std::vector<HMIWidget*> selection = host ? host->host_selected_widgets() : std::vector<HMIWidget*>{};
    if (std::find(selection.begin(), selection.end(), this) != selection.end()) return selection;
    return {const_cast<HMIWidget*>(this)};
}

QMenu* HMIWidget::_build_context_menu() {
    CanvasHost* host = canvas_host();
    const std::size_t selection_size = host ? host->host_selected_widgets().size() : 0;

    auto* menu = new QMenu(this);
    menu->setStyleSheet(QString::fromUtf8(MENU_SS));

    connect(menu->addAction(QStringLiteral("Properties")), &QAction::triggered, this,
            [this] { emit selected_changed(this); });
    menu->addSeparator();
    if (_add_context_actions(menu)) menu->addSeparator();

    connect(menu->addAction(QStringLiteral("Copy\tCtrl+C")), &QAction::triggered, this, [this] { _ctx_copy(); });
    QAction* paste = menu->addAction(QStringLiteral("Paste\tCtrl+V"));
    paste->setEnabled(clipboard_has_widgets());
    connect(paste, &QAction::triggered, this, [this] { _ctx_paste(); });

    if (selection_size >= 2 && host) {
        menu->addSeparator();
        QMenu* align = menu->addMenu(QStringLiteral("Align Selection"));
        align->setStyleSheet(QString::fromUtf8(MENU_SS));
        const auto add_align = [this, align](const char* text, const char* direction) {
            QAction* a = align->addAction(QString::fromUtf8(text));
            const std::string dir = direction;
            connect(a, &QAction::triggered, this, [this, dir] {
                if (CanvasHost* h = canvas_host()) h->align_widgets(dir);
            });
            return a;
        };
        add_align("Align Left", "left");
        add_align("Align Right", "right");
        add_align("Align Top", "top");
        add_align("Align Bottom", "bottom");
        align->addSeparator();
        add_align("Center Horizontally", "center_h");
        add_align("Center Vertically", "center_v");
        align->addSeparator();
        add_align("Equidistance Horizontally", "space_h")->setEnabled(selection_size >= 3);
        add_align("Equidistance Vertically", "space_v")->setEnabled(selection_size >= 3);
    }

    if (host) {
        const std::vector<HMIWidget*> targets = _context_targets();
        const auto [can_group, can_ungroup] = host->group_state(targets);
        if (can_group || can_ungroup) {
            menu->addSeparator();
            if (can_group)
                connect(menu->addAction(QStringLiteral("Group\tCtrl+G")), &QAction::triggered, this, [this, targets] {
                    if (CanvasHost* h = canvas_host()) h->group_widgets(targets);
                });
            if (can_ungroup)
                connect(menu->addAction(QStringLiteral("Ungroup\tCtrl+Shift+G")), &QAction::triggered, this,
                        [this, targets] {
                            if (CanvasHost* h = canvas_host()) h->ungroup_widgets(targets);
                        });
        }
    }

    if (host) {
        menu->addSeparator();
        QMenu* order = menu->addMenu(QStringLiteral("Order"));
        order->setStyleSheet(QString::fromUtf8(MENU_SS));
        const auto add_order = [this, order](const char* text, const char* action) {
            const std::string act = action;
            connect(order->addAction(QString::fromUtf8(text)), &QAction::triggered, this,
                    [this, act] { _ctx_reorder(act); });
        };
        add_order("Bring to Front", "front");
        add_order("Bring Forward", "forward");
        add_order("Send Backward", "backward");
        add_order("Send to Back", "back");
    }

    menu->addSeparator();
    connect(menu->addAction(QString::fromUtf8("Help\u2026")), &QAction::triggered, this, [this] { _show_widget_help(); });
    menu->addSeparator();
    if (selection_size >= 2) {
        connect(menu->addAction(QStringLiteral("Delete Selected")), &QAction::triggered, this,
                [this] { _request_delete_all(); });
    } else {
        connect(menu->addAction(_delete_action_label()), &QAction::triggered, this, [this] { _request_delete(); });
    }
    return menu;
}

void HMIWidget::_show_context_menu(const QPoint& global_pos) {
    QPointer<QMenu> menu = _build_context_menu();
    menu->exec(global_pos);
    delete menu.data();
}

void HMIWidget::_ctx_copy() {
    Json records = Json::array();
    for (HMIWidget* w : _context_targets()) records.push_back(w->to_dict());
    write_clipboard(records);
}

void HMIWidget::_ctx_paste() {
    if (CanvasHost* host = canvas_host()) host->paste_clipboard();
}

void HMIWidget::_ctx_reorder(const std::string& action) {
    CanvasHost* host = canvas_host();
    if (!host) return;
    host->reorder_widgets(_context_targets(), action);
}

void HMIWidget::_request_delete() {
    if (CanvasHost* host = canvas_host()) host->remove_widget(this);
}

void HMIWidget::_request_delete_all() {
    CanvasHost* host = canvas_host();
    if (!host) return;
    const std::vector<HMIWidget*> selection = host->host_selected_widgets();
    for (HMIWidget* w : selection) host->remove_widget(w);
}

// ---------------------------------------------------------------------------------------------
// Help

QDialog* HMIWidget::_build_help_dialog() {
    const WidgetHelp help = widget_help(type_name());
    const QString title = to_qstring(help.title);
    auto* dlg = new QDialog(window());
    dlg->setWindowTitle(QString::fromUtf8("Help \u2014 ") + title);
    dlg->resize(560, 520);
    dlg->setStyleSheet(QStringLiteral("background:#f0f2f7;"));
    auto* layout = new QVBoxLayout(dlg);
    auto* browser = new QTextBrowser(dlg);
    browser->setOpenExternalLinks(true);
    browser->setStyleSheet(
        QStringLiteral("background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; padding:8px;"));
    browser->setMarkdown(QStringLiteral("# ") + title + QStringLiteral("\n\n") + to_qstring(help.body));
    layout->addWidget(browser, 1);
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), dlg);
    close->setStyleSheet(
        QStringLiteral("QPushButton{background:#2563ab;color:white;padding:4px 14px;border-radius:4px;}"));
    connect(close, &QPushButton::clicked, dlg, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
    return dlg;
}

void HMIWidget::_show_widget_help() {
    QPointer<QDialog> dlg = _build_help_dialog();
    dlg->exec();
    delete dlg.data();
}

}  // namespace velquor
