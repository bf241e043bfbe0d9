/*
 * Draws one step's card from its record and turns mouse input on it into a stored position and
 * signals. The record is looked up through step() whenever it is needed, and an empty object takes
 * its place when the step is gone. Texts, size and position come from the rules helpers, while
 * colours follow the selection flag and the live mode. A press, its moves and the release share
 * _drag_offset, and the canvas is asked first at each stage so that a pan wins over a drag.
 */
#include <algorithm>

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_canvas.h"
#include "logic/model/sequence_canvas_rules.h"

namespace velquor {

namespace {

namespace rules = sequence_canvas;

constexpr const char* C_CARD_BG = "#ffffff";
constexpr const char* C_CARD_BORDER = "#c8d0e0";
constexpr const char* C_CARD_SELECTED = "#2563ab";
constexpr const char* C_CARD_ACTIVE = "#1a8a4a";
constexpr const char* C_CARD_TIMEOUT = "#cc2222";

void set_point_size(QLabel* label, double pt) {
    QFont f = label->font();
    f.setPointSizeF(pt);
    label->setFont(f);
}

}  // namespace

// The order matters: styles and fonts need the labels to exist, and refresh fits the name to the
// size and font that apply_zoom has set.
StepCardWidget::StepCardWidget(const JsonRef& step, SequenceCanvas* canvas, bool read_only_, double zoom)
    : QFrame(canvas), read_only(read_only_), _canvas(canvas), _step(step), _zoom(zoom) {
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(6, 4, 6, 4);
    _layout->setSpacing(1);
    _lbl_num = new QLabel(this);
    _lbl_name = new QLabel(this);
    _lbl_desc = new QLabel(this);
    _lbl_desc->setWordWrap(true);
    _lbl_time = new QLabel(this);
    for (QLabel* l : {_lbl_num, _lbl_name, _lbl_desc, _lbl_time}) _layout->addWidget(l);
    _apply_label_styles();
    apply_zoom(zoom);
    refresh();
}

// The pointer leads into the live list, so use it at once and resolve again after any edit or
// signal.
Json* StepCardWidget::step() const {
    if (!_canvas) return nullptr;
    Json* steps = _canvas->steps();
    return steps ? _step.resolve(*steps) : nullptr;
}

void StepCardWidget::apply_zoom(double z) {
    _zoom = z;
    const rules::Point size = rules::card_size(z);
    setFixedSize(size.x, size.y);
    static const Json none = Json::object();
    const Json* s = step();
    const Json& record = s ? *s : none;
    // The position is worked out from the stored coordinates, not from the present one, so
    // repeated zooming adds up no rounding errors.
    move(rules::screen_from_stored(rules::stored_coordinate(record, "canvas_x"), z),
         rules::screen_from_stored(rules::stored_coordinate(record, "canvas_y"), z));
    set_point_size(_lbl_num, rules::card_title_point_size(z));
    set_point_size(_lbl_name, rules::card_title_point_size(z));
    set_point_size(_lbl_desc, rules::card_detail_point_size(z));
    set_point_size(_lbl_time, rules::card_detail_point_size(z));
    // The name is fitted to the card at this size (refresh runs after the first zoom).
    if (!_lbl_name->text().isEmpty()) refresh();
}

void StepCardWidget::refresh() {
    static const Json none = Json::object();
    const Json* s = step();
    const Json& record = s ? *s : none;
    _lbl_num->setText(to_qstring(rules::card_number_text(record)));
    // A card has a fixed size: a name wider than it ends in an ellipsis, whole in its tooltip
    // (the label's own size hint adds a few pixels to the text's).
    const QString name = shown_name(rules::card_name_text(record));
    // Applies any pending layout now, so that the label width read next belongs to the current
    // card size.
    _layout->activate();
    int room = _lbl_name->contentsRect().width();
    // With no label width yet, the card's inner width less the margins serves: 150 pixels less 6
    // and 6 leaves 138, and the text gets 134.
    if (room <= 0) room = contentsRect().width() - _layout->contentsMargins().left() - _layout->contentsMargins().right();
    _lbl_name->setText(_lbl_name->fontMetrics().elidedText(name, Qt::ElideRight, std::max(room - 4, 0)));
    _lbl_name->setToolTip(_lbl_name->text() == name ? QString() : name);
    _lbl_desc->setText(to_qstring(rules::card_description_text(record)));
    _set_badge(rules::card_badge_text(record));
    setStyleSheet(_style());
}

void StepCardWidget::update_time_badge(std::optional<double> time_val, std::optional<double> timeout_val) {
    static const Json none = Json::object();
    const Json* s = step();
    update_time_badge(s ? *s : none, time_val, timeout_val);
}

void StepCardWidget::update_time_badge(const Json& step, std::optional<double> time_val,
                                       std::optional<double> timeout_val) {
    _set_badge(rules::card_badge_text(step, time_val, timeout_val));
}

// _badge starts without a value, so the first call sets the label even for an empty text.
void StepCardWidget::_set_badge(const std::string& text) {
    // The live view rewrites badges at the scan rate; an unchanged text is not set again.
    if (_badge && text == *_badge) return;
    _badge = text;
    _lbl_time->setText(to_qstring(text));
}

// During a live highlight the flag is kept but not shown; the selection border appears once the
// mode is plain again.
void StepCardWidget::set_selected(bool selected) {
    _is_selected = selected;
    setStyleSheet(_style());
}

void StepCardWidget::set_live_highlight(const QString& mode) {
    if (mode == _live_mode) return;
    _live_mode = mode;
    _apply_label_styles();
    setStyleSheet(_style());
}

QString StepCardWidget::_style() const {
    const char* bg = C_CARD_BG;
    const char* border = C_CARD_BORDER;
    int width = 1;
    // The live modes outrank selection: a selected card that is active gets the 3 pixel active
    // border, not the 2 pixel selected one.
    if (_live_mode == "timeout") {
        bg = border = C_CARD_TIMEOUT;
        width = 3;
    } else if (_live_mode == "active") {
        bg = border = C_CARD_ACTIVE;
        width = 3;
    } else if (_is_selected) {
        border = C_CARD_SELECTED;
        width = 2;
    }
    // The type selector keeps the border and background off the child labels, which an unqualified
    // rule would style too.
    return QStringLiteral("%1 { background:%2; border:%3px solid %4; border-radius:6px; }")
        .arg(style_type_selector(*this), QLatin1String(bg), QString::number(width), QLatin1String(border));
}

void StepCardWidget::_apply_label_styles() {
    if (_live_mode == "active" || _live_mode == "timeout") {
        const QString color = _live_mode == "active" ? "#0d2b1a" : "#ffffff";
        _lbl_num->setStyleSheet("font-weight:bold; color:" + color + ";");
        _lbl_name->setStyleSheet("font-weight:bold; color:" + color + ";");
        _lbl_desc->setStyleSheet("color:" + color + ";");
        _lbl_time->setStyleSheet("color:" + color + ";");
        return;
    }
    _lbl_num->setStyleSheet("font-weight:bold; color:#2563ab;");
    _lbl_name->setStyleSheet("font-weight:bold;");
    _lbl_desc->setStyleSheet("color:#6680aa;");
    _lbl_time->setStyleSheet("color:#444444;");
}

void StepCardWidget::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || (_canvas && _canvas->_pan_press(*event))) return;
    // Set before the signal, because the card may no longer exist afterwards. A read-only card
    // still reports its selection but never gets an offset, so it cannot be dragged.
    if (!read_only) _drag_offset = event->position().toPoint();
    // A slot may rebuild the cards: this card is then detached and must touch nothing more.
    const QPointer<StepCardWidget> self(this);
    emit card_selected(_step);
    if (!self || !_canvas) return;
    raise();
    _canvas->setFocus(Qt::MouseFocusReason);
}

void StepCardWidget::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if ((_canvas && _canvas->_pan_follow(*event)) || read_only || !_drag_offset ||
        !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = SequenceCanvas::_drag_position(*this, event->position().toPoint(), *_drag_offset);
    // Taken before the move, which changes x() and y(). This is the distance really covered: a
    // card at x 10 that the edge stops at 0 reports -10.
    const int dx = at.x() - x();
    const int dy = at.y() - y();
    move(at);
    const double z = _canvas && _canvas->_zoom != 0 ? _canvas->_zoom : 1.0;
    // The record is written before dragged_by goes out, so a slot already finds the new place
    // there.
    if (Json* s = step(); s && s->is_object()) {
        (*s)["canvas_x"] = rules::stored_from_screen(at.x(), z);
        (*s)["canvas_y"] = rules::stored_from_screen(at.y(), z);
    }
    if (dx != 0 || dy != 0) emit dragged_by(dx, dy);
}

void StepCardWidget::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!(_canvas && _canvas->_pan_release())) _drag_offset.reset();
}

// Qt sends this in place of the second press, so a double click neither selects again nor starts a
// drag.
void StepCardWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (!read_only && event->button() == Qt::LeftButton && !(_canvas && _canvas->_pan_mode))
        emit card_double_clicked(_step);
}

void StepCardWidget::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    emit context_requested(_step, event->globalPos());
}

}  // namespace velquor
