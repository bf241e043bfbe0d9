/*
 * Shows a tag's date or time as the largest text that fits, and lets the operator pick a new one
 * in Run mode. Values and settings are turned into _text, which _layout_beside breaks and sizes
 * for the room left. Until the label is made, paintEvent draws the box and that text itself;
 * afterwards the style sheet and the label show them, so both ways must use the same margins,
 * colours and size. A press or keyboard entry goes through _start_edit, which emits write_tag and
 * leaves the shown value alone.
 */
#include "hmi/widgets/datetime_entry.h"

#include <algorithm>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "core/datetime_value.h"
#include "core/error_log.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/run_mode/numeric_keypad.h"  // the paste cleaners
#include "hmi/widgets/input_values.h"
#include "hmi/widgets/touch_input_seam.h"

namespace velquor {

DateTimeEntryWidget::DateTimeEntryWidget(QWidget* parent) : ControlsOnDemandWidget(parent) {
    widget_label = "Date / Time";
    font_bold = true;
    text_color = "#1a56b0";
    // Reaching through _lbl_value makes the label, so the methods below test _label_made first;
    // otherwise a plain refresh would create it. The lookup takes the first direct QLabel child,
    // so another one added earlier would be found instead.
    _lbl_value = [this] {
        _ensure_controls();
        return findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    };
    resize(200, 50);
    refresh_labels();
    _apply_bg_color();
}

void DateTimeEntryWidget::_make_controls() {
    setStyleSheet(_box_style());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    auto* label = new QLabel(_text, this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    // Set before _update_fonts, which would otherwise take the branch for a painted text and leave
    // the new label without its font, colour and badge margin.
    _label_made = true;
    _update_fonts();
}

QString DateTimeEntryWidget::_label_style() const {
    return QStringLiteral("background:transparent; border:none; color:") +
           (_value ? to_qstring(text_color) : QStringLiteral("#8899bb")) + QStringLiteral(";");
}

// Shows the formats themselves as the hint. A mode that is neither "Time" nor "Date" gets both,
// joined by a space.
QString DateTimeEntryWidget::_placeholder_text() const {
    QStringList parts;
    if (mode != "Time") parts << to_qstring(date_format);
    if (mode != "Date") parts << to_qstring(time_format);
    return parts.join(u' ');
}

QString DateTimeEntryWidget::_format_value() const {
    const Json v = _value ? Json(*_value) : Json();
    const std::string text = datetime_value::format_value(v, mode, date_format, time_format);
    return text.empty() ? _placeholder_text() : to_qstring(text);
}

namespace {

// The calendar badge of Edit mode: 22 px wide at the top-right corner, its lowest row 21 px down.
constexpr int kBadgeWidth = 22;
constexpr int kBadgeBottom = 21;

}  // namespace

// Returns the text as broken into lines and its font size, with `room` px kept free for the badge.
// A 200 by 50 entry offers 184 by 40 px, or 162 by 40 beside the badge. The floor of 10 keeps the
// space positive on a tiny widget.
std::pair<QString, int> DateTimeEntryWidget::_layout_beside(int room) const {
    const QString text = _text.isEmpty() ? _format_value() : _text;
    const int avail_w = std::max(10, width() - 16 - room);
    const int avail_h = std::max(10, height() - 10);
    // On one line, or the date over the time when one line is too wide even at the smallest size.
    QString laid_out = text;
    // Only the first space can become a line break; later ones stay in the second line.
    const qsizetype space = text.indexOf(u' ');
    if (space >= 0 && QFontMetrics(_make_font(8)).horizontalAdvance(text) > avail_w)
        laid_out = text.left(space) + u'\n' + text.mid(space + 1);
    const int size = shared_font_fit('D', laid_out, avail_w, avail_h, _make_font(8), [&] {
        int best = 8;
        // Stops at the first size that does not fit, so the largest before it wins. Size 8 is kept
        // even when the text overflows.
        for (int s = 8; s < 200; ++s) {
            const QRect needs = QFontMetrics(_make_font(s)).boundingRect(QRect(0, 0, 100000, 100000), 0, laid_out);
            if (needs.width() <= avail_w && needs.height() <= avail_h)
                best = s;
            else
                break;
        }
        return best;
    });
    return {laid_out, size};
}

int DateTimeEntryWidget::_badge_room() const {
    if (!edit_mode() || !write_enabled) return 0;
    // Text laid out below the badge's rows, as on a tall entry, needs no room kept beside it.
    const auto [text, size] = _layout_beside(0);
    // The text is centred, so its top lies at half the height less half the block. At height 100 a
    // 40 px block starts at 30, below the badge, and needs no room; at height 50 a 30 px block
    // starts at 10 and gives up 22 px.
    const double block = QFontMetricsF(_make_font(size)).boundingRect(QRectF(0, 0, 1e5, 1e5), 0, text).height();
    return height() / 2.0 - block / 2.0 > kBadgeBottom ? 0 : kBadgeWidth;
}

QString DateTimeEntryWidget::_laid_out_text() const { return _layout_beside(_badge_room()).first; }

int DateTimeEntryWidget::_autofit_value_size() const { return _layout_beside(_badge_room()).second; }

void DateTimeEntryWidget::_update_fonts() {
    const int fit = _autofit_value_size();
    // Without a label the new size is just remembered for paintEvent, with a repaint when it
    // differs.
    if (!_label_made) {
        if (fit != _fit_size) update();
        _fit_size = fit;
        return;
    }
    _fit_size = fit;
    // The label keeps clear of the badge, as the picture of it does.
    if (QLayout* box = layout()) box->setContentsMargins(6, 4, 6 + _badge_room(), 4);
    // The line break depends on the room too, so a resize can change the text as well as its size.
    const QString laid_out = _laid_out_text();
    if (_lbl_value->text() != laid_out) _lbl_value->setText(laid_out);
    _lbl_value->setFont(_make_font(fit));
    set_style_sheet_if_changed(_lbl_value, _label_style());
}

namespace {
// The sheet's text colour, which the label would inherit.
constexpr const char* kSheetText = "#1e2d4a";
}  // namespace

// Serves both as the widget's own sheet and as the source of the painted box, which keeps the two
// looks equal.
QString DateTimeEntryWidget::_box_style() const {
    if (background_enabled)
        return QStringLiteral("background:") + to_qstring(bg_color) + QStringLiteral("; color:") + kSheetText +
               QStringLiteral("; border:1px solid #b0bcd4; border-radius:4px;");
    return QStringLiteral("background:transparent; border:none; color:") + kSheetText + u';';
}

void DateTimeEntryWidget::_apply_bg_color() {
    if (_label_made)
        set_style_sheet_if_changed(this, _box_style());
    else
        update();
}

void DateTimeEntryWidget::refresh_labels() {
    // The text comes first because the fit below measures _text.
    _text = _format_value();
    if (_label_made) _lbl_value->setText(_laid_out_text());
    _update_fonts();
    _apply_bg_color();
}

void DateTimeEntryWidget::set_value(const Json& value) {
    // A value that is no date (none, a flag, a text that is not one, a whole array) shows the
    // placeholder, as before any value came: never the last date kept as the tag's.
    const std::optional<std::int64_t> parsed =
        value.is_null() || value.is_boolean() ? std::nullopt : datetime_value::parse(value);
    const bool had_value = _value.has_value();
    _value = parsed;
    // Length and presence are noted before they are overwritten. A clock going from 12:00:01 to
    // 12:00:02 keeps both and skips the refit.
    const qsizetype old_len = _text.size();
    _text = _format_value();
    if (_label_made) _lbl_value->setText(_laid_out_text());
    // The placeholder and a value are styled apart.
    if (_text.size() != old_len || had_value != _value.has_value()) _update_fonts();
    update();
}

// An empty limit text leaves that side open, and so does one that does not parse.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> DateTimeEntryWidget::limits() const {
    const auto one = [](const std::string& t) {
        return t.empty() ? std::nullopt : datetime_value::parse(Json(t));
    };
    return {one(min_text), one(max_text)};
}

void DateTimeEntryWidget::_start_edit(const QString& initial) {
    const TouchInput::DateTimePicker& picker = touch_input().datetime_picker;
    if (!picker) {
        get_logger("widgets").warning("Date/Time Entry {}: the date/time picker is not available; nothing written",
                                      widget_id);
        return;
    }
    const auto [earliest, latest] = limits();
    const QString title = widget_label.empty() ? QStringLiteral("Enter Date / Time") : to_qstring(widget_label);
    const DateTimeEntryResult r =
        picker(this, title, _value, mode, date_format, time_format, earliest, latest, initial);
    if (!r.accepted) return;
    // A picker that confirms no value has nothing to write.
    if (!r.value) return;
    // Writes the number, not the formatted text. _value stays as it is until set_value brings a
    // new one.
    emit write_tag(to_qstring(tag_name), Json(*r.value));
}

bool DateTimeEntryWidget::_keyboard_writable() const { return write_enabled && !tag_name.empty(); }

void DateTimeEntryWidget::_open_keyboard_entry(const QString& initial) { _start_edit(initial); }

// Unlike _format_value, this does not put the placeholder in place of an empty text, so the format
// hint is not copied as if it were a value.
QString DateTimeEntryWidget::_keyboard_copy_text() const {
    const Json v = _value ? Json(*_value) : Json();
    return to_qstring(datetime_value::format_value(v, mode, date_format, time_format));
}

QString DateTimeEntryWidget::_keyboard_paste_text(const QString& text) const { return clean_text_paste(text); }

void DateTimeEntryWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    // The hand cursor appears under the same conditions that let a press open the picker.
    if (!value && write_enabled && !tag_name.empty()) setCursor(Qt::PointingHandCursor);
    _apply_bg_color();
    // The badge comes and goes with Edit mode, and the text's room with it.
    _update_fonts();
}

// The live value is not part of the record, which holds settings alone.
Json DateTimeEntryWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["mode"] = mode;
    d["date_format"] = date_format;
    d["time_format"] = time_format;
    d["write_enabled"] = write_enabled;
    d["min_text"] = min_text;
    d["max_text"] = max_text;
    d["background_enabled"] = background_enabled;
    d["bg_color"] = bg_color;
    return d;
}

void DateTimeEntryWidget::from_dict(const Json& d) {
    using namespace input_values;
    // All eight keys are read before the widget changes; a missing one takes its default below.
    // The current value is kept, and refresh_labels shows it in the new formats.
    const auto m = read_text(d, "mode");
    const auto df = read_text(d, "date_format");
    const auto tf = read_text(d, "time_format");
    const auto we = read_bool(d, "write_enabled");
    const auto mn = read_text(d, "min_text");
    const auto mx = read_text(d, "max_text");
    const auto be = read_bool(d, "background_enabled");
    const auto bg = read_text(d, "bg_color");
    HMIWidget::from_dict(d);
    mode = m.value_or("Date & Time");
    date_format = df.value_or(std::string(datetime_value::DEFAULT_DATE_FORMAT));
    time_format = tf.value_or(std::string(datetime_value::DEFAULT_TIME_FORMAT));
    write_enabled = we.value_or(true);
    min_text = mn.value_or("");
    max_text = mx.value_or("");
    background_enabled = be.value_or(true);
    bg_color = bg.value_or("#f8faff");
    refresh_labels();
}

void DateTimeEntryWidget::resizeEvent(QResizeEvent* event) {
    HMIWidget::resizeEvent(event);
    _update_fonts();
}

void DateTimeEntryWidget::mousePressEvent(QMouseEvent* event) {
    HMIWidget::mousePressEvent(event);
    if (!edit_mode() && write_enabled && !tag_name.empty() && event->button() == Qt::LeftButton) _start_edit();
}

void DateTimeEntryWidget::paintEvent(QPaintEvent* event) {
    // The box has to be painted first, under whatever the base draws, and its painter closed
    // before the base runs.
    if (!_label_made && background_enabled) {
        QPainter box(this);
        _paint_sheet_box(box, _box_style());
    }
    // Calls HMIWidget directly, passing over the shared picture of the controls; the text drawn
    // below takes its place.
    HMIWidget::paintEvent(event);
    QPainter p(this);
    if (edit_mode() && write_enabled) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        // With radius 8 around a centre 12 px from the top and right edges, the disc and its pen
        // stay within the 22 px kept for the badge.
        const double cx = width() - 12;
        const double cy = 12;
        p.setPen(QPen(QColor("#2563ab"), 1));
        p.setBrush(QColor("#dce8f8"));
        p.drawEllipse(QPointF(cx, cy), 8, 8);
        QPen pen(QColor("#2563ab"));
        pen.setWidthF(1.2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(cx - 4, cy - 3, 8, 7));
        p.setBrush(QColor("#2563ab"));
        p.drawRect(QRectF(cx - 4, cy - 3, 8, 2));
        p.restore();
    }
    if (!_label_made && !_text.isEmpty()) {
        // Where the label lies, over the badge, drawn as a plain one-line label draws itself.
        p.setFont(_make_font(_fit_size));
        const QColor colour(_value ? to_qstring(text_color) : QStringLiteral("#8899bb"));
        // An unreadable colour falls back to the sheet's, as the label would inherit it.
        p.setPen(colour.isValid() ? colour : QColor(kSheetText));
        // Inside the sheet's border, as the label's layout lies.
        const int border = background_enabled ? 1 : 0;
        // The insets repeat the label layout's margins plus the border. With a box and no badge, a
        // width of 200 leaves 186 px, enough for the 184 the fit allows.
        p.drawText(contentsRect().adjusted(6 + border, 4 + border, -6 - border - _badge_room(), -4 - border),
                   Qt::AlignCenter | Qt::TextForceLeftToRight, _laid_out_text());
    }
}

}  // namespace velquor
