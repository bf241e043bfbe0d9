#include "hmi/widgets/numeric_display.h"

#include <cmath>
#include <limits>

#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/numeric_keypad.h"  // the paste cleaners
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"
#include "hmi/widgets/touch_entry_seam.h"

namespace velquor {
namespace {

constexpr const char* kLabelStyle = "background:transparent; border:none; color:";
const QColor kBorderColour(0xb0, 0xbc, 0xd4);

// A range bound: open (nullopt inside) when missing, null or the empty text; no value at all
// (the outer nullopt) when it is something that is not a number.
std::optional<std::optional<double>> range_bound(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return std::optional<double>();
    if (it->is_string() && it->get_ref<const std::string&>().empty()) return std::optional<double>();
    const std::optional<double> v = value_as_number(*it);
    if (!v) return std::nullopt;
    return std::optional<double>(*v);
}

}  // namespace

bool color_range_matches(const Json& entry, const Json& value) {
    if (!entry.is_object()) return false;
    const std::optional<double> v = value_as_number(value);
    if (!v) return false;
    const auto lo = range_bound(entry, "min");
    const auto hi = range_bound(entry, "max");
    if (!lo || !hi) return false;
    const double low = lo->value_or(-std::numeric_limits<double>::infinity());
    const double high = hi->value_or(std::numeric_limits<double>::infinity());
    return low <= *v && *v <= high;
}

NumericDisplay::NumericDisplay(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Value";
    set_font_size(9);
    _logical_font_size = 9.0;
    font_bold = true;
    text_color = "#1a56b0";

    _blink_timer.setParent(this);
    _blink_timer.setInterval(500);
    connect(&_blink_timer, &QTimer::timeout, this, &NumericDisplay::_on_blink_tick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    _lbl_value = new QLabel(QString::fromLatin1(NO_VALUE_TEXT), this);
    _lbl_value->setAlignment(Qt::AlignCenter);
    _lbl_value->setTextFormat(Qt::PlainText);
    _lbl_units = new QLabel(QString(), this);
    _lbl_units->setAlignment(Qt::AlignCenter);
    _lbl_units->setTextFormat(Qt::PlainText);
    // The labels leave the press to the widget, so selection and dragging work on any point.
    _lbl_value->setAttribute(Qt::WA_TransparentForMouseEvents);
    _lbl_units->setAttribute(Qt::WA_TransparentForMouseEvents);
    // They never show as child widgets: the display paints them itself. A child's own repaint
    // would bypass the canvas's gathering of repaints, and Qt clips each such repaint against
    // every widget on the screen. Kept hidden, they keep their place in the layout.
    for (QLabel* label : {_lbl_value, _lbl_units}) {
        label->hide();
        QSizePolicy policy = label->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        label->setSizePolicy(policy);
    }
    layout->addWidget(_lbl_value);
    layout->addWidget(_lbl_units);

    resize(140, 90);
    refresh_labels();
    _update_fonts();
    _apply_bg_color();
}

std::string NumericDisplay::_format_value() const {
    if (!_has_value) return NO_VALUE_TEXT;
    if (notation == "scientific") return format_scientific(_value, decimals);
    return format_fixed(_value, decimals);
}

void NumericDisplay::refresh_labels() {
    _lbl_units->setText(to_qstring(units));
    _set_units_line(!units.empty());
    _lbl_value->setText(to_qstring(_format_value()));
    update();
}

bool NumericDisplay::_units_line() const { return _lbl_units->sizePolicy().retainSizeWhenHidden(); }

void NumericDisplay::_set_units_line(bool shown) {
    if (_units_line() == shown) return;
    // Without a units line the value takes the whole box, as when a shown label hides.
    QSizePolicy policy = _lbl_units->sizePolicy();
    policy.setRetainSizeWhenHidden(shown);
    _lbl_units->setSizePolicy(policy);
    // A hidden label that stops keeping its place does not tell the layout itself.
    layout()->invalidate();
}

int NumericDisplay::_autofit_value_size() const {
    const int avail_w = std::max(10, width() - 16);
    int units_h = 0;
    if (!units.empty()) units_h = QFontMetrics(_make_font()).height() + std::max(0, layout()->spacing());
    const int avail_h = std::max(10, height() - 8 - units_h - 2);
    QString text = _lbl_value->text();
    if (text.isEmpty()) text = to_qstring(_format_value());
    FitKey key{text, avail_w, avail_h, _make_font(8)};
    if (_last_fit && _last_fit->first == key) return _last_fit->second;
    const int best = shared_font_fit('N', text, avail_w, avail_h, key.font, [&] {
        int fitted = 8;
        for (int size = 8; size < 300; ++size) {
            const QFontMetrics fm(_make_font(size));
            if (fm.horizontalAdvance(text) <= avail_w && fm.height() <= avail_h)
                fitted = size;
            else
                break;
        }
        return fitted;
    });
    _last_fit.emplace(std::move(key), best);
    return best;
}

void NumericDisplay::_update_fonts() {
    // The base constructor resizes before the labels exist.
    if (!_lbl_value) return;
    // Without a background the widget keeps its style sheet, which reaches the labels: they then
    // need sheets of their own for the text colour. Otherwise the colour is the labels' palette,
    // and no style sheet is set, since a styled widget costs far more to build than a painted one.
    const QString style = background_enabled
                              ? QString()
                              : QString::fromLatin1(kLabelStyle) + to_qstring(text_color) + QStringLiteral(";");
    _lbl_units->setFont(_make_font());
    set_style_sheet_if_changed(_lbl_units, style);
    _lbl_value->setFont(_make_font(_autofit_value_size()));
    set_style_sheet_if_changed(_lbl_value, style);
    const QColor colour(to_qstring(text_color));
    for (QLabel* label : {_lbl_units, _lbl_value}) {
        if (label->palette().color(QPalette::WindowText) == colour) continue;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    update();
}

void NumericDisplay::set_value(const Json& value) {
    const std::optional<double> v = value_as_number(value);
    // No value, or none that is one number: the no-value look, never the last number kept.
    _has_value = v.has_value();
    if (v) _value = *v;
    const qsizetype old_len = _lbl_value->text().size();
    _lbl_value->setText(to_qstring(_format_value()));
    if (_lbl_value->text().size() != old_len) _update_fonts();
    update();
}

void NumericDisplay::receive_tag(const std::string& name, const Json& value) {
    if (name == tag_name) set_value(value);
    if (!color_tag.empty() && name == color_tag && (!_color_tag_value || *_color_tag_value != value)) {
        _color_tag_value = value;
        _apply_bg_color();
        _sync_blink_timer();
    }
}

const Json* NumericDisplay::_matched_entry() const {
    if (color_tag.empty() || !_color_tag_value) return nullptr;
    for (const Json& entry : color_map)
        if (color_range_matches(entry, *_color_tag_value)) return &entry;
    return nullptr;
}

void NumericDisplay::_apply_bg_color() {
    if (!background_enabled) {
        if (contentsMargins() != QMargins()) setContentsMargins(0, 0, 0, 0);
        set_style_sheet_if_changed(this, QStringLiteral("background:transparent; border:none; color:#1e2d4a;"));
        return;
    }
    const Json* entry = _matched_entry();
    const bool blinking = entry && is_truthy(entry->value("blink", Json(false)));
    std::string colour = color_default;
    if (entry && !(blinking && !_blink_on && !edit_mode())) {
        const auto it = entry->find("color");
        if (it != entry->end() && it->is_string()) colour = it->get<std::string>();
    }
    set_style_sheet_if_changed(this, QString());
    // The painted border takes its pixel from the contents, as a styled one does.
    if (contentsMargins() != QMargins(1, 1, 1, 1)) setContentsMargins(1, 1, 1, 1);
    const QColor fill(to_qstring(colour));
    if (fill != _bg_fill) {
        _bg_fill = fill;
        update();
    }
}

void NumericDisplay::_sync_blink_timer() {
    const Json* entry = _matched_entry();
    const bool wanted = entry && is_truthy(entry->value("blink", Json(false))) && !edit_mode();
    if (wanted && !_blink_timer.isActive()) {
        _blink_on = true;
        _blink_timer.start();
    } else if (!wanted && _blink_timer.isActive()) {
        _blink_timer.stop();
        _blink_on = true;
    }
}

void NumericDisplay::_on_blink_tick() {
    _blink_on = !_blink_on;
    _apply_bg_color();
}

void NumericDisplay::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    if (!value && write_enabled && !tag_name.empty()) setCursor(Qt::PointingHandCursor);
    _sync_blink_timer();
    _apply_bg_color();
}

bool NumericDisplay::_keyboard_writable() const { return write_enabled && !tag_name.empty(); }

void NumericDisplay::_open_keyboard_entry(const QString& initial) {
    const QString allowed = initial.size() > 1 ? QStringLiteral("0123456789.-+eE") : QStringLiteral("0123456789.-+");
    for (const QChar c : initial)
        if (!allowed.contains(c)) return;
    _start_edit(initial);
}

QString NumericDisplay::_keyboard_copy_text() const { return _has_value ? to_qstring(_format_value()) : QString(); }

QString NumericDisplay::_keyboard_paste_text(const QString& text) const { return clean_numeric_paste(text); }

void NumericDisplay::_start_edit(const QString& initial) {
    NumericEntryRequest request;
    request.title = widget_label.empty() ? QStringLiteral("Enter Value") : to_qstring(widget_label);
    request.current = _value;
    request.decimals = decimals;
    request.minimum = tag_min;
    request.maximum = tag_max;
    request.units = to_qstring(units);
    request.initial = initial;
    // The entry runs its own event loop; the screen may be closed (and this widget deleted) meanwhile.
    const QPointer<NumericDisplay> alive(this);
    const std::optional<double> v = ask_number(this, request);
    if (!v || !alive) return;
    emit write_tag(to_qstring(tag_name), Json(clamp_entry(*v, tag_min, tag_max)));
}

void NumericDisplay::mousePressEvent(QMouseEvent* event) {
    HMIWidget::mousePressEvent(event);
    if (!edit_mode() && write_enabled && !tag_name.empty() && event->button() == Qt::LeftButton) _start_edit();
}

void NumericDisplay::paintEvent(QPaintEvent* event) {
    if (background_enabled) {
        // The background fills the whole box, corners included; a 1px border with 4px corners
        // is drawn over it.
        QPainter p(this);
        p.fillRect(rect(), _bg_fill);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(kBorderColour, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    }
    HMIWidget::paintEvent(event);
    QPainter p(this);
    if (write_enabled && edit_mode()) draw_edit_badge(p, width());
    // The texts lie over everything the display paints, in the places the layout gives the hidden
    // labels. They are drawn as text: rendering a hidden label into this painter reaches the
    // screen on no platform, though a grab shows it.
    layout()->activate();
    for (QLabel* label : {_lbl_value, _lbl_units}) {
        if (label == _lbl_units && !_units_line()) continue;
        const QRect box = label->geometry();
        if (!event->region().intersects(box)) continue;
        p.setFont(label->font());
        p.setPen(label->palette().color(QPalette::WindowText));
        p.drawText(box, static_cast<int>(label->alignment()), label->text());
    }
}

Json NumericDisplay::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["units"] = units;
    d["decimals"] = decimals;
    d["notation"] = notation;
    d["write_enabled"] = write_enabled;
    d["background_enabled"] = background_enabled;
    d["color_tag"] = color_tag;
    d["color_default"] = color_default;
    d["color_map"] = color_map;
    return d;
}

void NumericDisplay::from_dict(const Json& d) {
    namespace rk = record_keys;
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    const auto r_units = rk::text(d, "units");
    const auto r_decimals = rk::whole(d, "decimals");
    const auto r_notation = rk::text(d, "notation");
    const auto r_write = rk::flag(d, "write_enabled");
    const auto r_background = rk::flag(d, "background_enabled");
    const auto r_color_tag = rk::text(d, "color_tag");
    const auto r_color_default = rk::text(d, "color_default");
    const auto r_color_map = rk::list_of_maps(d, "color_map");
    const auto r_on = rk::text(d, "color_on");
    const auto r_off = rk::text(d, "color_off");

    HMIWidget::from_dict(d);
    units = r_units.value_or("");
    decimals = r_decimals.value_or(2);
    notation = r_notation.value_or("fixed");
    write_enabled = r_write.value_or(false);
    background_enabled = r_background.value_or(true);
    color_tag = r_color_tag.value_or("");
    if (r_color_map) {
        color_map = *r_color_map;
        color_default = r_color_default.value_or("#f8faff");
    } else {
        // Older records had one on/off colour pair switched by the colour tag being 1.
        color_map = Json::array();
        if (!color_tag.empty()) color_map.push_back(Json{{"value", "1"}, {"color", r_on.value_or("#fff3b0")}});
        color_default = r_off.value_or("#f8faff");
    }
    for (Json& entry : color_map) {
        if (entry.contains("min") || entry.contains("max") || !entry.contains("value")) continue;
        const Json v = entry["value"];
        entry.erase("value");
        entry["min"] = v;
        entry["max"] = v;
    }
    refresh_labels();
    _update_fonts();
    _apply_bg_color();
    _sync_blink_timer();
}

}  // namespace velquor
