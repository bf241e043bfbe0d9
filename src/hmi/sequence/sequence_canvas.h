#pragma once
// The step-card canvas of one step sequence: a card per step at its stored position, connectors
// derived from the steps' targets with one draggable bend-point handle each, selection, rubber
// band, step add, delete, renumber, copy and paste, keys, zoom, pan and the read-only live view.
//
// The canvas edits the sequence record in place and keeps no copy. Cards and handles address
// their records through JsonRef handles resolved against the record on every use, so nothing
// holds a reference into the record across an edit.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QWidget>

#include "core/json.h"
#include "core/json_ref.h"

class QPainter;
class QTimer;
class QVBoxLayout;

namespace velquor {

class SequenceCanvas;

// A style-sheet type selector for `o`'s class: style sheets write a namespace's "::" as "--".
inline QString style_type_selector(const QObject& o) {
    return QString::fromLatin1(o.metaObject()->className()).replace(':', '-');
}

// One connector: the source step's number and the kind "T1", "T2" or "A".
struct ConnectorKey {
    std::int64_t step = 0;
    std::string kind;
    friend bool operator==(const ConnectorKey& a, const ConnectorKey& b) { return a.step == b.step && a.kind == b.kind; }
    friend bool operator!=(const ConnectorKey& a, const ConnectorKey& b) { return !(a == b); }
};

struct ConnectorKeyHash {
    std::size_t operator()(const ConnectorKey& k) const {
        return std::hash<std::int64_t>()(k.step) * 31 + std::hash<std::string>()(k.kind);
    }
};

// A map that iterates in insertion order, backed by a vector; a key filed again goes to the end.
template <typename K, typename V, typename Hash = std::hash<K>>
class InsertionMap {
public:
    using Entry = std::pair<K, V>;
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    bool contains(const K& k) const { return _index.count(k) != 0; }
    V value(const K& k) const {
        const auto it = _index.find(k);
        return it == _index.end() ? V() : _entries[it->second].second;
    }
    // Files `v` under `k` at the end of the order, replacing an earlier entry of the key.
    void insert(const K& k, V v) {
        erase(k);
        _index.emplace(k, _entries.size());
        _entries.emplace_back(k, std::move(v));
    }
    // Takes out the entry of `k`; returns its value (a default one when there was none).
    V take(const K& k) {
        const auto it = _index.find(k);
        if (it == _index.end()) return V();
        const std::size_t at = it->second;
        V v = std::move(_entries[at].second);
        _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(at));
        _index.erase(it);
        for (auto& [key, pos] : _index)
            if (pos > at) --pos;
        return v;
    }
    void erase(const K& k) { take(k); }
    void clear() {
        _entries.clear();
        _index.clear();
    }

private:
    std::vector<Entry> _entries;
    std::unordered_map<K, std::size_t, Hash> _index;
};

// The box of one step: number, name, description and Time/TimeOut badge. It moves itself when
// dragged and writes only the step's "canvas_x" and "canvas_y"; everything else goes to the
// canvas by signal.
class StepCardWidget : public QFrame {
    Q_OBJECT

public:
    // `canvas` may be null; a card without a canvas finds no step and shows an empty one.
    StepCardWidget(const JsonRef& step, SequenceCanvas* canvas, bool read_only = false, double zoom = 1.0);

    const JsonRef& step_ref() const { return _step; }
    // The step record, or null when it is no longer in the canvas's sequence.
    Json* step() const;

    void apply_zoom(double z);
    void refresh();
    // Rewrites the badge with live seconds in place of the step's own (none: the step's own).
    void update_time_badge(std::optional<double> time_val = std::nullopt,
                           std::optional<double> timeout_val = std::nullopt);
    void update_time_badge(const Json& step, std::optional<double> time_val, std::optional<double> timeout_val);
    void set_selected(bool selected);
    // "" (plain), "active" or "timeout"; an unchanged mode costs nothing.
    void set_live_highlight(const QString& mode);
    QString _style() const;
    void _apply_label_styles();

    bool is_selected() const { return _is_selected; }
    const QString& live_mode() const { return _live_mode; }
    double zoom() const { return _zoom; }
    // The canvas drops its cards through this before it deletes them.
    void _detach() { _canvas = nullptr; }

    const bool read_only;
    QVBoxLayout* _layout = nullptr;
    QLabel* _lbl_num = nullptr;
    QLabel* _lbl_name = nullptr;
    QLabel* _lbl_desc = nullptr;
    QLabel* _lbl_time = nullptr;

signals:
    void card_selected(velquor::JsonRef step);
    void card_double_clicked(velquor::JsonRef step);
    void context_requested(velquor::JsonRef step, QPoint global_pos);
    void dragged_by(int dx, int dy);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void _set_badge(const std::string& text);

    QPointer<SequenceCanvas> _canvas;
    JsonRef _step;
    double _zoom = 1.0;
    bool _is_selected = false;
    std::optional<QPoint> _drag_offset;
    QString _live_mode;
    std::optional<std::string> _badge;
};

// The label and single bend point of one connector.
class WaypointHandle : public QLabel {
    Q_OBJECT

public:
    static constexpr int SIZE = 26;

    WaypointHandle(const ConnectorKey& key, const QColor& color, SequenceCanvas* canvas, bool read_only = false,
                   double zoom = 1.0);

    void apply_zoom(double z);
    QString _style() const;
    void set_selected(bool selected);
    bool is_selected() const { return _is_selected; }
    bool is_dragging() const { return _drag_offset.has_value(); }
    // Top-left at point - size / 2, halves floored.
    void center_at(QPoint point);
    const QColor& color() const { return _color; }
    double zoom() const { return _zoom; }
    // The key the canvas files the handle under; renumbering a step re-files it.
    const ConnectorKey& key() const { return _key; }
    void _set_key(const ConnectorKey& key) { _key = key; }
    void _detach() { _canvas = nullptr; }

    const bool read_only;

signals:
    void dragged();
    void double_clicked();
    void clicked();
    void context_requested(QPoint global_pos);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPointer<SequenceCanvas> _canvas;
    ConnectorKey _key;
    QColor _color;
    std::optional<QPoint> _drag_offset;
    bool _is_selected = false;
    double _zoom = 1.0;
};

class SequenceCanvas : public QWidget {
    Q_OBJECT

public:
    static constexpr int MIN_CANVAS_W = 900;
    static constexpr int MIN_CANVAS_H = 600;
    static constexpr int CANVAS_MARGIN = 200;
    static constexpr int RB_MIN_SIZE = 4;
    static constexpr int BLINK_MS = 500;
    static constexpr double ZOOM_MIN = 0.4;
    static constexpr double ZOOM_MAX = 2.5;
    static constexpr double ZOOM_WHEEL_FACTOR = 1.15;

    // The live value of a tag by name; null when none has arrived or the tag is unknown.
    using LiveValueHook = std::function<Json(const std::string& tag)>;
    using ModifierSource = std::function<Qt::KeyboardModifiers()>;

    // Shows and edits the record that `sequence` names in `sequences`, a list that outlives the
    // canvas (the project's "sequences").
    SequenceCanvas(Json& sequences, const JsonRef& sequence, QWidget* parent = nullptr, bool read_only = false);
    // Shows and edits a record of its own (the picture export's copy, a test's record).
    explicit SequenceCanvas(Json record, QWidget* parent = nullptr, bool read_only = false);
    ~SequenceCanvas() override;

    // The record shown, or null when it is no longer in its list.
    Json* sequence() const;
    // Shows another record; the owner then calls _rebuild_cards.
    void set_sequence(Json& sequences, const JsonRef& sequence);
    // The steps list of the record, or null when there is none.
    Json* steps() const;
    // The step of `number`, or null.
    Json* step_by_number(std::int64_t number) const;

    const bool read_only;

    // Where Ctrl is read for card clicks and the rubber-band release (default: the application's
    // current keyboard modifiers).
    void set_modifier_source(ModifierSource source) { _modifiers = std::move(source); }

    // Step operations.
    JsonRef add_step();
    std::vector<std::int64_t> delete_step(std::int64_t step_number);
    void refresh_card(std::int64_t step_number);
    std::optional<std::vector<std::int64_t>> renumber_step(std::int64_t old_number, std::int64_t new_number);
    void deselect();
    // Shows that step alone as selected without telling anyone: the designer keeps its panel.
    void select_quietly(std::int64_t step_number);
    std::vector<std::int64_t> selected_step_numbers() const { return _selected_steps; }
    void _rebuild_cards();
    void _on_card_selected(const JsonRef& step);
    void _add_card(const Json& step);
    void _on_card_dragged(StepCardWidget* source_card, int dx, int dy);
    void _update_canvas_size();
    void _apply_selection_visuals();
    void _emit_selection();
    std::int64_t _next_step_number() const;

    // Live view.
    void set_live_state(std::optional<std::int64_t> active_step, bool timeout_active);
    void update_live_time_badges(const LiveValueHook& live_tag_value);
    void _on_blink_tick();

    // Connectors.
    void _sync_waypoints();
    void _on_waypoint_dragged(const ConnectorKey& key);
    void _apply_waypoint_selection_visuals();
    void _on_waypoint_clicked(const ConnectorKey& key);
    void delete_selected_waypoint();

    // Zoom and pan.
    void set_zoom(double z);
    void zoom_in() { set_zoom(_zoom * ZOOM_WHEEL_FACTOR); }
    void zoom_out() { set_zoom(_zoom / ZOOM_WHEEL_FACTOR); }
    void zoom_reset() { set_zoom(1.0); }
    void set_scroll_area(QScrollArea* scroll_area) { _scroll_area = scroll_area; }
    void set_pan_mode(bool enabled);
    void _pan_start(QPoint global_pos);
    void _pan_move(QPoint global_pos);
    void _pan_end();
    // The pan gestures of cards and handles: a left press in pan mode starts a pan, the moves and
    // release of a pan drag continue and end it. Each returns whether the event panned.
    bool _pan_press(const QMouseEvent& event);
    bool _pan_follow(const QMouseEvent& event);
    bool _pan_release();
    // Where a child dragged by the point `offset` inside it goes for a pointer at `event_pos`
    // (child coordinates): never past the canvas's left or top edge.
    static QPoint _drag_position(const QWidget& child, QPoint event_pos, QPoint offset);

    // Clipboard.
    void copy_selected_steps();
    QList<JsonRef> paste_steps();
    // The process-wide step clipboard: deep copies shared by every canvas.
    static const Json& clipboard_steps();
    static void reset_clipboard_for_tests();

    // Painting.
    void _draw_arrow(QPainter& painter, const StepCardWidget* from_card, std::optional<std::int64_t> target_step,
                     const ConnectorKey& key, const QColor& color) const;
    static void _draw_arrowhead(QPainter& painter, QPoint pa, QPoint pb, const QColor& color);

    // The card of a step number, or null.
    StepCardWidget* card(std::int64_t number) const { return _cards.value(number); }
    // Every card, numbered ones in map order first, then those of steps without a usable or
    // unique number.
    std::vector<StepCardWidget*> all_cards() const;

    InsertionMap<std::int64_t, QPointer<StepCardWidget>> _cards;
    // Cards of steps that have no usable number or share one: shown, never a connector end.
    std::vector<QPointer<StepCardWidget>> _unnumbered_cards;
    InsertionMap<ConnectorKey, QPointer<WaypointHandle>, ConnectorKeyHash> _waypoints;
    std::vector<std::int64_t> _selected_steps;
    std::optional<ConnectorKey> _selected_waypoint;
    std::optional<QPoint> _rb_start;
    std::optional<QPoint> _rb_end;
    QPointer<QScrollArea> _scroll_area;
    std::optional<QPoint> _pan_last_pos;
    bool _pan_mode = false;
    double _zoom = 1.0;
    std::optional<std::int64_t> _live_active_step;
    bool _live_timeout = false;
    bool _blink_on = false;
    QTimer* _blink_timer = nullptr;

signals:
    void step_selected(velquor::JsonRef step);
    void step_double_clicked(velquor::JsonRef step);
    void waypoint_double_clicked(qint64 step_number, QString kind);
    void waypoint_clicked(qint64 step_number, QString kind);
    void step_context_requested(velquor::JsonRef step, QPoint global_pos);
    void waypoint_context_requested(qint64 step_number, QString kind, QPoint global_pos);
    void delete_steps_requested();
    void steps_pasted(QList<velquor::JsonRef> steps);
    void zoom_changed(double zoom);
    // A card or a bend point was dragged: the record holds its new place already.
    void layout_edited();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _construct();
    void _drop_card(StepCardWidget* card);
    void _drop_handle(WaypointHandle* handle);
    Qt::KeyboardModifiers _current_modifiers() const;

    Json _own;  // the list holding a record of the canvas's own
    // The project's sequence list (a member of the main window's state) or `_own`: it never moves.
    Json* _list = nullptr;
    JsonRef _sequence;
    ModifierSource _modifiers;
};

}  // namespace velquor
