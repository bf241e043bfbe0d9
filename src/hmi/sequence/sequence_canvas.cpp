#include "hmi/sequence/sequence_canvas.h"

#include <algorithm>

#include <QGuiApplication>
#include <QTimer>

#include "logic/model/sequence_canvas_rules.h"

namespace velquor {

namespace {

namespace rules = sequence_canvas;

}  // namespace

SequenceCanvas::SequenceCanvas(Json& sequences, const JsonRef& sequence, QWidget* parent, bool read_only_)
    : QWidget(parent), read_only(read_only_), _list(&sequences), _sequence(sequence) {
    _construct();
}

SequenceCanvas::SequenceCanvas(Json record, QWidget* parent, bool read_only_)
    : QWidget(parent), read_only(read_only_), _own(Json::array({std::move(record)})), _list(&_own),
      _sequence(JsonRef::of(_own[0])) {
    _construct();
}

SequenceCanvas::~SequenceCanvas() {
    // Children outlive nothing of the record, but their pointers back to the canvas are dropped
    // first so no event during teardown reaches a half-destroyed canvas.
    for (StepCardWidget* c : all_cards()) c->_detach();
    for (const auto& [key, handle] : _waypoints)
        if (handle) handle->_detach();
}

void SequenceCanvas::_construct() {
    _modifiers = [] { return QGuiApplication::keyboardModifiers(); };
    // Scoped to the canvas itself: unscoped, the background would also fill every card's labels.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(style_type_selector(*this) + " { background:#eef1f6; }");
    setFocusPolicy(Qt::StrongFocus);
    resize(MIN_CANVAS_W, MIN_CANVAS_H);
    _blink_timer = new QTimer(this);
    _blink_timer->setInterval(BLINK_MS);
    connect(_blink_timer, &QTimer::timeout, this, &SequenceCanvas::_on_blink_tick);
    _blink_timer->start();
    _rebuild_cards();
}

Json* SequenceCanvas::sequence() const {
    Json* s = _list ? _sequence.resolve(*_list) : nullptr;
    return s && s->is_object() ? s : nullptr;
}

void SequenceCanvas::set_sequence(Json& sequences, const JsonRef& sequence) {
    _list = &sequences;
    _sequence = sequence;
}

Json* SequenceCanvas::steps() const {
    Json* s = sequence();
    if (!s) return nullptr;
    const auto it = s->find("steps");
    return it != s->end() && it->is_array() ? &*it : nullptr;
}

Json* SequenceCanvas::step_by_number(std::int64_t number) const {
    Json* list = steps();
    if (!list) return nullptr;
    for (Json& s : *list) {
        const std::optional<std::int64_t> n = rules::step_number_of(s);
        if (n && *n == number) return &s;
    }
    return nullptr;
}

Qt::KeyboardModifiers SequenceCanvas::_current_modifiers() const {
    return _modifiers ? _modifiers() : Qt::KeyboardModifiers();
}

std::vector<StepCardWidget*> SequenceCanvas::all_cards() const {
    std::vector<StepCardWidget*> out;
    out.reserve(_cards.size() + _unnumbered_cards.size());
    for (const auto& [n, c] : _cards)
        if (c) out.push_back(c);
    for (const auto& c : _unnumbered_cards)
        if (c) out.push_back(c);
    return out;
}

void SequenceCanvas::_drop_card(StepCardWidget* card) {
    if (!card) return;
    card->_detach();
    card->disconnect(this);
    card->setParent(nullptr);
    card->deleteLater();
}

void SequenceCanvas::_update_canvas_size() {
    int right = 0;
    int bottom = 0;
    const auto fit = [&](const QWidget* w) {
        const QRect g = w->geometry();
        right = std::max(right, g.right());
        bottom = std::max(bottom, g.bottom());
    };
    for (StepCardWidget* c : all_cards()) fit(c);
    for (const auto& [key, handle] : _waypoints)
        if (handle) fit(handle);
    const QSize wanted(std::max(MIN_CANVAS_W, right + CANVAS_MARGIN), std::max(MIN_CANVAS_H, bottom + CANVAS_MARGIN));
    if (wanted != size()) resize(wanted);
}

void SequenceCanvas::_add_card(const Json& step) {
    auto* card = new StepCardWidget(JsonRef::of(step, "step_number"), this, read_only, _zoom);
    connect(card, &StepCardWidget::card_selected, this, &SequenceCanvas::_on_card_selected);
    connect(card, &StepCardWidget::card_double_clicked, this, &SequenceCanvas::step_double_clicked);
    connect(card, &StepCardWidget::context_requested, this, &SequenceCanvas::step_context_requested);
    connect(card, &StepCardWidget::dragged_by, this, [this, card](int dx, int dy) { _on_card_dragged(card, dx, dy); });
    if (_pan_mode) card->setCursor(Qt::OpenHandCursor);
    card->show();
    // A step without a usable number, or with one another card has, is shown but is no
    // connector end and cannot be selected by number.
    const std::optional<std::int64_t> n = rules::step_number_of(step);
    if (n && !_cards.contains(*n)) {
        _cards.insert(*n, card);
    } else {
        _unnumbered_cards.emplace_back(card);
    }
    _update_canvas_size();
}

void SequenceCanvas::_rebuild_cards() {
    for (StepCardWidget* c : all_cards()) _drop_card(c);
    _cards.clear();
    _unnumbered_cards.clear();
    for (const auto& [key, handle] : _waypoints) _drop_handle(handle);
    _waypoints.clear();
    if (const Json* list = steps())
        for (const Json& s : *list)
            if (s.is_object()) _add_card(s);
    _update_canvas_size();
    _sync_waypoints();
    update();
}

void SequenceCanvas::_on_card_dragged(StepCardWidget* source_card, int dx, int dy) {
    const Json* source = source_card ? source_card->step() : nullptr;
    const std::optional<std::int64_t> n = source ? rules::step_number_of(*source) : std::nullopt;
    const bool in_group = n && _selected_steps.size() > 1 &&
                          std::find(_selected_steps.begin(), _selected_steps.end(), *n) != _selected_steps.end();
    if (in_group) {
        const double z = _zoom != 0 ? _zoom : 1.0;
        for (const std::int64_t other : _selected_steps) {
            StepCardWidget* c = _cards.value(other);
            if (other == *n || !c) continue;
            const QPoint at(std::max(0, c->x() + dx), std::max(0, c->y() + dy));
            c->move(at);
            if (Json* s = c->step(); s && s->is_object()) {
                (*s)["canvas_x"] = rules::stored_from_screen(at.x(), z);
                (*s)["canvas_y"] = rules::stored_from_screen(at.y(), z);
            }
        }
    }
    _update_canvas_size();
    _sync_waypoints();
    update();
    emit layout_edited();
}

void SequenceCanvas::_on_card_selected(const JsonRef& step) {
    const Json* list = steps();
    const Json* record = list ? step.resolve(*list) : nullptr;
    const std::optional<std::int64_t> n = record ? rules::step_number_of(*record) : std::nullopt;
    if (n) {
        const auto at = std::find(_selected_steps.begin(), _selected_steps.end(), *n);
        if (read_only) {
            _selected_steps = {*n};
        } else {
            if (_selected_waypoint) {
                _selected_waypoint.reset();
                _apply_waypoint_selection_visuals();
            }
            if (_current_modifiers() & Qt::ControlModifier) {
                if (at != _selected_steps.end()) {
                    _selected_steps.erase(at);
                } else {
                    _selected_steps.push_back(*n);
                }
            } else if (!(at != _selected_steps.end() && _selected_steps.size() > 1)) {
                _selected_steps = {*n};
            }
        }
    }
    _apply_selection_visuals();
    _emit_selection();
    update();
}

void SequenceCanvas::_apply_selection_visuals() {
    for (const auto& [n, c] : _cards)
        if (c) c->set_selected(std::find(_selected_steps.begin(), _selected_steps.end(), n) != _selected_steps.end());
}

void SequenceCanvas::_emit_selection() {
    // A lone selected number whose step is gone reports an empty selection.
    const Json* s = _selected_steps.size() == 1 ? step_by_number(_selected_steps.front()) : nullptr;
    emit step_selected(s ? JsonRef::of(*s, "step_number") : JsonRef());
}

void SequenceCanvas::select_quietly(std::int64_t step_number) {
    _selected_steps = {step_number};
    _apply_selection_visuals();
}

void SequenceCanvas::deselect() {
    _selected_steps.clear();
    _selected_waypoint.reset();
    _apply_selection_visuals();
    _apply_waypoint_selection_visuals();
    _emit_selection();
    update();
}

std::int64_t SequenceCanvas::_next_step_number() const {
    static const Json none = Json::array();
    const Json* list = steps();
    return rules::next_step_number(list ? *list : none);
}

JsonRef SequenceCanvas::add_step() {
    Json* record = sequence();
    if (!record) return {};
    Json& list = (*record)["steps"];
    if (list.is_null()) list = Json::array();
    // A steps value of another kind is data from the file; it is not replaced.
    if (!list.is_array()) return {};
    const std::int64_t n = rules::next_step_number(list);
    list.push_back(rules::new_step_record(n, list.size()));
    const JsonRef added = JsonRef::of(list.back(), "step_number");
    _add_card(list.back());
    _sync_waypoints();
    _on_card_selected(added);
    return added;
}

std::vector<std::int64_t> SequenceCanvas::delete_step(std::int64_t step_number) {
    Json* record = sequence();
    if (!record) return {};
    // Cards of the deleted records go before their records are freed: a freed address may be
    // handed to a new record, which a stale handle would then find.
    std::vector<StepCardWidget*> doomed;
    if (StepCardWidget* c = _cards.take(step_number)) doomed.push_back(c);
    std::vector<QPointer<StepCardWidget>> kept;
    for (const auto& c : _unnumbered_cards) {
        const Json* s = c ? c->step() : nullptr;
        const std::optional<std::int64_t> n = s ? rules::step_number_of(*s) : std::nullopt;
        if (c && n && *n == step_number) {
            doomed.push_back(c);
        } else if (c) {
            kept.push_back(c);
        }
    }
    _unnumbered_cards = std::move(kept);
    for (StepCardWidget* c : doomed) _drop_card(c);
    const std::vector<std::int64_t> cleared = rules::delete_step_from(*record, step_number);
    const auto at = std::find(_selected_steps.begin(), _selected_steps.end(), step_number);
    if (at != _selected_steps.end()) {
        _selected_steps.erase(at);
        _apply_selection_visuals();
        _emit_selection();
    }
    _sync_waypoints();
    _update_canvas_size();
    update();
    return cleared;
}

void SequenceCanvas::refresh_card(std::int64_t step_number) {
    if (StepCardWidget* c = _cards.value(step_number)) c->refresh();
    _sync_waypoints();
    _update_canvas_size();
    update();
}

std::optional<std::vector<std::int64_t>> SequenceCanvas::renumber_step(std::int64_t old_number,
                                                                      std::int64_t new_number) {
    Json* record = sequence();
    if (!record) return std::nullopt;
    std::optional<std::vector<std::int64_t>> updated = rules::renumber_step_in(*record, old_number, new_number);
    if (!updated) return std::nullopt;
    if (StepCardWidget* c = _cards.take(old_number)) {
        _cards.insert(new_number, c);
        c->refresh();
    }
    std::replace(_selected_steps.begin(), _selected_steps.end(), old_number, new_number);
    std::vector<ConnectorKey> moved;
    for (const auto& [key, handle] : _waypoints)
        if (key.step == old_number) moved.push_back(key);
    for (const ConnectorKey& key : moved) {
        WaypointHandle* h = _waypoints.take(key);
        const ConnectorKey renamed{new_number, key.kind};
        if (h) {
            h->_set_key(renamed);
            _waypoints.insert(renamed, h);
        }
        if (_selected_waypoint && *_selected_waypoint == key) _selected_waypoint = renamed;
    }
    _sync_waypoints();
    _update_canvas_size();
    update();
    return updated;
}

void SequenceCanvas::set_live_state(std::optional<std::int64_t> active_step, bool timeout_active) {
    const bool step_changed = active_step != _live_active_step;
    const bool timeout_changed = timeout_active != _live_timeout;
    if (step_changed) {
        if (_live_active_step)
            if (StepCardWidget* old = _cards.value(*_live_active_step)) old->set_live_highlight(QString());
        _live_active_step = active_step;
        _blink_on = false;
    }
    _live_timeout = timeout_active;
    StepCardWidget* c = active_step ? _cards.value(*active_step) : nullptr;
    if (!c) return;
    if (!timeout_active) {
        c->set_live_highlight(QStringLiteral("active"));
    } else if (step_changed || timeout_changed) {
        c->set_live_highlight(QStringLiteral("timeout"));
        _blink_on = true;
    }
}

void SequenceCanvas::_on_blink_tick() {
    if (!_live_timeout || !_live_active_step) return;
    StepCardWidget* c = _cards.value(*_live_active_step);
    if (!c) return;
    _blink_on = !_blink_on;
    c->set_live_highlight(_blink_on ? QStringLiteral("timeout") : QStringLiteral("active"));
}

void SequenceCanvas::update_live_time_badges(const LiveValueHook& live_tag_value) {
    if (!live_tag_value) return;
    const Json* list = steps();
    if (!list) return;
    for (const Json& s : *list) {
        const std::string time_tag = json_text(s, "time_tag");
        const std::string timeout_tag = json_text(s, "timeout_tag");
        if (time_tag.empty() && timeout_tag.empty()) continue;
        const std::optional<std::int64_t> n = rules::step_number_of(s);
        StepCardWidget* c = n ? _cards.value(*n) : nullptr;
        if (!c) continue;
        const std::optional<double> time =
            time_tag.empty() ? std::nullopt : rules::coerce_live_seconds(live_tag_value(time_tag));
        const std::optional<double> timeout =
            timeout_tag.empty() ? std::nullopt : rules::coerce_live_seconds(live_tag_value(timeout_tag));
        c->update_time_badge(s, time, timeout);
    }
}

}  // namespace velquor
