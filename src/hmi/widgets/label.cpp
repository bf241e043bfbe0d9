#include "hmi/widgets/label.h"

#include <cmath>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include "core/tag_value.h"
#include "hmi/widgets/panel_hosts.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/numeric_keypad.h"  // the paste cleaners
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"
#include "hmi/widgets/window_hosts.h"
#include "hmi/widgets/touch_entry_seam.h"

namespace velquor {
namespace {

Qt::Alignment h_align(const std::string& name) {
    if (name == "Left") return Qt::AlignLeft;
    if (name == "Right") return Qt::AlignRight;
    return Qt::AlignHCenter;
}

Qt::Alignment v_align(const std::string& name) {
    if (name == "Top") return Qt::AlignTop;
    if (name == "Bottom") return Qt::AlignBottom;
    return Qt::AlignVCenter;
}

// The first entry of `entries` whose "value" matches `value`, giving its `field` (when it is a
// text) or `fallback`; `fallback` when none matches.
std::string first_match(const Json& entries, const Json& value, const char* field, const std::string& fallback) {
    for (const Json& entry : entries) {
        if (!entry.is_object()) continue;
        const auto target = entry.find("value");
        if (target == entry.end() || !value_matches(value, *target)) continue;
        const auto it = entry.find(field);
        return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
    }
    return fallback;
}

// The smallest size a label's text shrinks to: below it a caption is no longer read at a glance.
constexpr int kSmallestSize = 6;

// The room a label's text page has inside a box of the given size.
QSize text_room(const QSize& box) { return QSize(std::max(10, box.width() - 8), std::max(10, box.height() - 4)); }

// The most characters the room can show at the smallest size: no more than one per pixel of a
// line, and no more lines than the smallest font's line spacing leaves room for.
qsizetype shown_at_most(const QFont& smallest, const QSize& room) {
    const QFontMetrics fm(smallest);
    return static_cast<qsizetype>(room.width()) * (room.height() / std::max(1, fm.lineSpacing()) + 1);
}

// The part of `text` that is measured and elided: all of it when the room could show it whole,
// else one character more than the room shows at the smallest size (so it is known not to fit).
// A caption of a megabyte then costs what its room shows, not a layout of the whole text at
// every size tried.
QString measured_part(const QString& text, const QFont& smallest, const QSize& room) {
    const qsizetype most = shown_at_most(smallest, room);
    return text.size() > most + 1 ? text.left(most + 1) : text;
}

bool fits(const QFontMetrics& fm, const QString& text, const QSize& room) {
    // A word wider than the room stands out of its line rather than wrapping.
    const QRect needs = fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text);
    return needs.width() <= room.width() && needs.height() <= room.height();
}

// `text` when it fits the room in `font`; else the lines that the room holds, broken at words,
// the last one ending in an ellipsis, so that the operator sees that something is missing. A word
// too long for a line is cut with an ellipsis, never broken: a number split over two lines would
// read as two numbers.
QString whole_or_elided(const QString& text, const QFont& font, const QSize& room) {
    const QFontMetrics fm(font);
    if (text.isEmpty() || fits(fm, text, room)) return text;
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    // Lines a pixel narrower than the room, so that the word wrap of the drawing keeps them.
    const int line_w = std::max(1, room.width() - 1);
    for (int rows = std::max(1, (room.height() + fm.leading()) / std::max(1, fm.lineSpacing())); rows >= 1; --rows) {
        QTextLayout layout(flat, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(line_w);
            if (static_cast<int>(lines.size()) + 1 == rows) {
                const QString rest = text.mid(line.textStart()).simplified();
                lines << fm.elidedText(rest + QChar(0x2026), Qt::ElideRight, line_w);
                break;
            }
            lines << fm.elidedText(text.mid(line.textStart(), line.textLength()).trimmed(), Qt::ElideRight, line_w);
        }
        layout.endLayout();
        const QString shown = lines.join(QLatin1Char('\n'));
        if (rows == 1 || fits(fm, shown, room)) return shown;
    }
    return QString();
}

}  // namespace

std::string format_value_for_edit(const Json& value) {
    if (value.is_null()) return std::string();
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (std::isfinite(v) && v == std::trunc(v)) return truncated_integer_text(v);
    }
    return value_to_text(value);
}

StaticLabel::StaticLabel(QWidget* parent) : ControlsOnDemandWidget(parent) {
    widget_label = "Label";
    set_font_size(12);
    _logical_font_size = 12.0;
    resize(120, 40);
    _text = to_qstring(widget_label);
    _label_stack = [this] { return _made().stack; };
    _label = [this] { return _made().label; };
    _edit_label = [this] {
        auto* edit = new QLineEdit(to_qstring(widget_label), _label_stack);
        edit->setAlignment(h_align(text_align_h) | Qt::AlignVCenter);
        edit->setFont(_make_font());
        _label_stack->addWidget(edit);
        connect(edit, &QLineEdit::editingFinished, this, &StaticLabel::_commit_label_edit);
        edit->installEventFilter(this);
        return edit;
    };

    _apply_alignment();
    _update_fonts();
    _apply_frame();
}

const StaticLabel::Controls& StaticLabel::_made() {
    _ensure_controls();
    return *_controls;
}

void StaticLabel::_make_controls() {
    Controls c{};
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    c.stack = new QStackedWidget(this);
    c.stack->setStyleSheet(QStringLiteral("background:transparent; border:none;"));
    // Its text is the fitted one, set by the fit below: never the whole of a long caption.
    c.label = new QLabel(c.stack);
    c.label->setWordWrap(true);
    c.label->setTextFormat(Qt::PlainText);
    // Presses and double-clicks reach the label widget itself (selection, caption editing).
    c.label->setAttribute(Qt::WA_TransparentForMouseEvents);
    c.stack->addWidget(c.label);
    layout->addWidget(c.stack);
    _controls = c;
    _apply_alignment();
    _update_fonts();
}

void StaticLabel::_set_text(const QString& text) {
    // What is shown follows at the next fit, which may cut it (every caller fits next).
    if (!_controls && text != _text) update();
    _text = text;
}

void StaticLabel::_paint_text(QPainter& p) const {
    if (_shown.isEmpty()) return;
    // Where the text page lies, drawn as a plain-text, word-wrapped label draws itself.
    const QRect area = contentsRect().adjusted(4, 2, -4, -2);
    p.setFont(_make_font(_fit_size));
    const QColor colour(to_qstring(text_color));
    p.setPen(colour.isValid() ? colour : palette().color(QPalette::WindowText));
    const int flags = static_cast<int>(h_align(text_align_h) | v_align(text_align_v)) | Qt::TextWordWrap |
                      Qt::TextForceLeftToRight;
    p.drawText(area, flags, _shown);
}

std::string StaticLabel::_matched_message() const {
    if (message_tag.empty() || !_message_tag_value) return message_default;
    return first_match(message_map, *_message_tag_value, "message", message_default);
}

std::string StaticLabel::_matched_frame_color() const {
    if (color_tag.empty() || !_color_tag_value) return color_default;
    return first_match(color_map, *_color_tag_value, "color", color_default);
}

std::string StaticLabel::_display_text() const {
    if (message_enabled) return _matched_message();
    if (!tag_name.empty() && _tag_value) return format_value_for_edit(*_tag_value);
    return widget_label;
}

void StaticLabel::refresh_labels() {
    _set_text(to_qstring(_display_text()));
    _update_fonts();
}

void StaticLabel::_apply_alignment() {
    const Qt::Alignment h = h_align(text_align_h);
    if (_controls)
        _controls->label->setAlignment(h | v_align(text_align_v));
    else
        update();
    if (QLineEdit* edit = _edit_label.made()) edit->setAlignment(h | Qt::AlignVCenter);
}

void StaticLabel::_apply_frame() {
    // Without a frame the label needs no sheet of its own (which would cost every label several
    // KB of rule caches): its text page and label carry their own looks, and the rename field
    // lies on the page.
    _show_through_container_sheets(!show_frame);
    if (show_frame)
        set_style_sheet_if_changed(this, QStringLiteral("background:") + to_qstring(_matched_frame_color()) +
                      QStringLiteral("; border:1px solid #b0bcd4; border-radius:3px;"));
    else
        set_style_sheet_if_changed(this, QString());
}

int StaticLabel::_autofit_font_size() const {
    const QSize room = text_room(size());
    QString text = _text;
    if (text.isEmpty()) text = to_qstring(widget_label);
    if (text.isEmpty()) return font_size();
    const QFont smallest = _make_font(kSmallestSize);
    text = measured_part(text, smallest, room);
    if (text.size() > shown_at_most(smallest, room)) return kSmallestSize;  // fits at no size
    // The starting font carries the largest size tried, so labels of other sizes fit apart.
    return shared_font_fit('L', text, room.width(), room.height(), _make_font(), [&] {
        // The largest size at which the whole text fits, wrapped at its words; the smallest
        // readable size when none does (the text is then elided there).
        for (int size = font_size(); size > kSmallestSize; --size)
            if (fits(QFontMetrics(_make_font(size)), text, room)) return size;
        return kSmallestSize;
    });
}

void StaticLabel::_update_fonts() {
    const int fit = _autofit_font_size();
    const QSize room = text_room(size());
    const QString shown = whole_or_elided(measured_part(_text, _make_font(kSmallestSize), room), _make_font(fit), room);
    if (!_controls) {
        if (fit != _fit_size || shown != _shown) update();
        _fit_size = fit;
        _shown = shown;
        return;
    }
    _fit_size = fit;
    _shown = shown;
    _controls->label->setFont(_make_font(fit));
    if (_controls->label->text() != shown) _controls->label->setText(shown);
    set_style_sheet_if_changed(_controls->label, QStringLiteral("background:transparent; border:none; color:") +
                                                     to_qstring(text_color) + QStringLiteral(";"));
    if (QLineEdit* edit = _edit_label.made()) edit->setFont(_make_font());
}

std::set<std::string> StaticLabel::all_tags() const {
    std::set<std::string> tags = HMIWidget::all_tags();
    if (!message_tag.empty()) tags.insert(message_tag);
    return tags;
}

void StaticLabel::receive_tag(const std::string& name, const Json& value) {
    if (name == tag_name) {
        _tag_value = value;
        // Not while the caption is being edited.
        if (!message_enabled && (!_controls || _controls->stack->currentWidget() == _controls->label)) {
            _set_text(to_qstring(_display_text()));
            _update_fonts();
        }
    }
    if (!color_tag.empty() && name == color_tag && (!_color_tag_value || !values_equal(*_color_tag_value, value))) {
        _color_tag_value = value;
        _apply_frame();
    }
    if (!message_tag.empty() && name == message_tag &&
        (!_message_tag_value || !values_equal(*_message_tag_value, value))) {
        _message_tag_value = value;
        if (message_enabled) {
            _set_text(to_qstring(_matched_message()));
            _update_fonts();
        }
    }
}

void StaticLabel::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    if (!value && write_enabled && !tag_name.empty()) setCursor(Qt::PointingHandCursor);
}

void StaticLabel::paintEvent(QPaintEvent* event) {
    HMIWidget::paintEvent(event);
    const bool badge = write_enabled && edit_mode();
    if (!badge && !_controls_pending()) return;
    QPainter p(this);
    if (badge) draw_edit_badge(p, width());
    // The text lies over the badge, as the text page would.
    if (_controls_pending()) _paint_text(p);
}

void StaticLabel::mousePressEvent(QMouseEvent* event) {
    HMIWidget::mousePressEvent(event);
    if (!edit_mode() && event->button() == Qt::LeftButton && write_enabled && !tag_name.empty())
        _open_value_keyboard();
}

void StaticLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && edit_mode() && !_handle_at(event->position().toPoint())) {
        _start_label_edit();
        return;
    }
    HMIWidget::mouseDoubleClickEvent(event);
}

void StaticLabel::_start_label_edit() {
    _edit_label->setText(to_qstring(widget_label));
    _label_stack->setCurrentWidget(_edit_label);
    _edit_label->setFocus();
    _edit_label->selectAll();
}

void StaticLabel::_commit_label_edit() {
    if (!_edit_label.made() || _label_stack->currentWidget() != _edit_label.made()) return;
    _label_stack->setCurrentWidget(_label);
    const std::string text = to_std(_edit_label->text());
    if (text == widget_label) return;
    widget_label = text;
    refresh_labels();
    if (CanvasHost* host = canvas_host()) host->save_snapshot();
    if (auto* project = window_host<ProjectChangeHost>(window())) project->mark_unsaved();
}

void StaticLabel::_cancel_label_edit() {
    if (!_edit_label.made()) return;
    const bool blocked = _edit_label->blockSignals(true);
    _label_stack->setCurrentWidget(_label);
    _edit_label->blockSignals(blocked);
}

bool StaticLabel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != nullptr && watched == _edit_label.made() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        _cancel_label_edit();
        return true;
    }
    return HMIWidget::eventFilter(watched, event);
}

void StaticLabel::_open_value_keyboard(const QString& initial) {
    TextEntryRequest request;
    request.title = widget_label.empty() ? QStringLiteral("Enter Value") : to_qstring(widget_label);
    request.current = to_qstring(_tag_value ? format_value_for_edit(*_tag_value) : std::string());
    request.initial = initial;
    // The entry runs its own event loop; the screen may be closed (and this widget deleted) meanwhile.
    const QPointer<StaticLabel> alive(this);
    const std::optional<QString> text = ask_text(this, request);
    if (!text || !alive) return;
    emit write_tag(to_qstring(tag_name), Json(to_std(*text)));
}

bool StaticLabel::_keyboard_writable() const { return write_enabled && !tag_name.empty(); }

void StaticLabel::_open_keyboard_entry(const QString& initial) { _open_value_keyboard(initial); }

QString StaticLabel::_keyboard_copy_text() const {
    return to_qstring(_tag_value ? format_value_for_edit(*_tag_value) : std::string());
}

QString StaticLabel::_keyboard_paste_text(const QString& text) const { return clean_text_paste(text); }

Json StaticLabel::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["show_frame"] = show_frame;
    d["color_tag"] = color_tag;
    d["color_default"] = color_default;
    d["color_map"] = color_map;
    d["message_enabled"] = message_enabled;
    d["message_tag"] = message_tag;
    d["message_default"] = message_default;
    d["message_map"] = message_map;
    d["write_enabled"] = write_enabled;
    d["text_align_h"] = text_align_h;
    d["text_align_v"] = text_align_v;
    return d;
}

void StaticLabel::from_dict(const Json& d) {
    namespace rk = record_keys;
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    const auto r_frame = rk::flag(d, "show_frame");
    const auto r_color_tag = rk::text(d, "color_tag");
    const auto r_color_default = rk::text(d, "color_default");
    const auto r_color_map = rk::list_of_maps(d, "color_map");
    const auto r_msg_enabled = rk::flag(d, "message_enabled");
    const auto r_msg_tag = rk::text(d, "message_tag");
    const auto r_msg_default = rk::text(d, "message_default");
    const auto r_msg_map = rk::list_of_maps(d, "message_map");
    const auto r_write = rk::flag(d, "write_enabled");
    const auto r_align_h = rk::text(d, "text_align_h");
    const auto r_align_v = rk::text(d, "text_align_v");

    HMIWidget::from_dict(d);
    show_frame = r_frame.value_or(false);
    color_tag = r_color_tag.value_or("");
    color_default = r_color_default.value_or("#ffffff");
    color_map = r_color_map.value_or(Json::array());
    message_enabled = r_msg_enabled.value_or(false);
    message_tag = r_msg_tag.value_or("");
    message_default = r_msg_default.value_or("");
    message_map = r_msg_map.value_or(Json::array());
    write_enabled = r_write.value_or(false);
    text_align_h = r_align_h.value_or("Center");
    text_align_v = r_align_v.value_or("Middle");
    _apply_alignment();
    _update_fonts();
    refresh_labels();
    _apply_frame();
}

}  // namespace velquor
