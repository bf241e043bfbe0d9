// The screen record and the master record of a canvas, their files, and the undo history that
// keeps screen records.
#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <new>

#include <QApplication>
#include <QProgressDialog>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/py_number.h"
#include "hmi/canvas/canvas.h"
#include "session/project/canvas_undo.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/widgets.h"

namespace velquor {

// ---------------------------------------------------------------------------------------------
// Reading records

namespace {

Logger& canvas_log() { return get_logger("canvas"); }

std::filesystem::path utf8_path(const std::string& path) { return std::filesystem::path(std::u8string(path.begin(), path.end())); }

// Logical positions and sizes beyond this are no screen geometry (Qt's widget coordinate limit).
constexpr double kMaxLogical = 16777215.0;

const char* const kScalarKeys[] = {"zone_cols", "zone_rows", "zone_w", "zone_h", "auto_display_sizing",
                                   "manual_scale", "background_color", "widgets", "connections"};

bool is_own_key(const std::string& key) {
    for (const char* k : kScalarKeys)
        if (key == k) return true;
    return false;
}

// The list under key, an empty list when it is missing or null. CanvasRecordError for anything
// else: a screen whose widget list cannot be read must not load as an empty screen that a save
// would then write over the record.
const Json& list_of(const Json& data, const char* key, const char* what) {
    static const Json kEmpty = Json::array();
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) return kEmpty;
    if (!it->is_array())
        throw CanvasRecordError(std::string(what) + " record: \"" + key + "\" must be a list, not " +
                                it->type_name());
    return *it;
}

int read_count(const Json& data, const char* key, int fallback) {
    const auto it = data.find(key);
    if (it == data.end()) return fallback;
    if (!it->is_number() || !std::isfinite(it->get<double>())) {
        canvas_log().warning("Screen record: {} is not a number ({}); using {}", key, json_dumps(*it), fallback);
        return fallback;
    }
    const double v = py_round(it->get<double>());
    const double clamped = std::clamp(v, 1.0, static_cast<double>(MAX_ZONE_COUNT));
    if (clamped != v) canvas_log().warning("Screen record: {} {} taken as {}", key, json_dumps(*it), clamped);
    return static_cast<int>(clamped);
}

double read_zone_size(const Json& data, const char* key, int fallback) {
    const auto it = data.find(key);
    if (it == data.end()) return fallback;
    if (!it->is_number() || !std::isfinite(it->get<double>())) {
        canvas_log().warning("Screen record: {} is not a number ({}); using {}", key, json_dumps(*it), fallback);
        return fallback;
    }
    const double v = it->get<double>();
    // A zone must be at least a pixel wide: every mouse move divides by it.
    const double clamped = std::clamp(v, 1.0, static_cast<double>(MAX_ZONE_SIZE));
    if (clamped != v) canvas_log().warning("Screen record: {} {} taken as {}", key, json_dumps(*it), clamped);
    return clamped;
}

// A logical position or size of a widget entry; WidgetRecordError when it is no usable number.
RecordNumber logical_value(const Json& entry, const char* key, std::int64_t fallback) {
    const auto it = entry.find(key);
    if (it == entry.end()) return RecordNumber::integer(fallback);
    const RecordNumber n = RecordNumber::from_json(*it, key);
    if (!std::isfinite(n.value()) || std::fabs(n.value()) > kMaxLogical)
        throw WidgetRecordError("widget record key \"" + std::string(key) + "\" is out of range");
    return n;
}

// One widget entry, built and checked before the layer it joins is touched.
struct PendingWidget {
    std::size_t index = 0;
    const Json* entry = nullptr;
    std::unique_ptr<HMIWidget> widget;     // built; null while a reattach hook is still to be asked
    const WidgetType* reattach = nullptr;  // the type whose hook is asked once the layer is down
    RecordNumber x, y, w, h;
    std::optional<double> font_size;
};

// The entry as the widget takes it at zoom z: position, size and font size in current pixels.
Json zoomed_copy(const PendingWidget& p, double z) {
    Json copy = *p.entry;
    const auto px = [z](double v) { return static_cast<std::int64_t>(py_round(v * z)); };
    copy["x"] = px(p.x);
    copy["y"] = px(p.y);
    copy["w"] = px(p.w);
    copy["h"] = px(p.h);
    if (p.font_size) copy["font_size"] = std::max<std::int64_t>(1, px(*p.font_size));
    return copy;
}

// The widget is built as a hidden child of the canvas, so attaching it does not restyle it.
void build_widget(PendingWidget& p, double z, QWidget* canvas) {
    std::unique_ptr<HMIWidget> w = new_widget_for_record(*p.entry, canvas);
    w->from_dict(zoomed_copy(p, z));
    p.widget = std::move(w);
}

std::string entry_type(const Json& entry) {
    const std::string t = record_type(entry);
    return t.empty() ? std::string("(no type)") : t;
}

void log_left_out(const char* what, std::size_t index, const Json& entry, const std::exception& e) {
    canvas_log().warning("{} record: widget {} ({}) left out: {}", what, index, entry_type(entry), e.what());
}

// The progress of one large load: a modal progress dialog whose updates turn the event loop, so
// the window keeps painting while thousands of widgets are built. Smaller loads show nothing.
class LoadProgress {
public:
    LoadProgress(QWidget* canvas, std::size_t widgets) {
        if (widgets <= Canvas::LOAD_BATCH) return;
        // Building is the first half of the bar, attaching the second.
        _dialog = std::make_unique<QProgressDialog>(
            QStringLiteral("Loading a screen of %1 widgets\u2026").arg(static_cast<qulonglong>(widgets)), QString(), 0,
            static_cast<int>(std::min<std::size_t>(2 * widgets, INT_MAX)), canvas->window());
        _dialog->setWindowTitle(QStringLiteral("Loading Screen"));
        _dialog->setWindowModality(Qt::ApplicationModal);
        _dialog->setMinimumDuration(400);
        _dialog->setAutoClose(false);
        _dialog->setValue(0);
    }
    // Called once per widget; every LOAD_BATCH widgets the dialog moves and events are processed.
    void step() {
        if (!_dialog || ++_done % Canvas::LOAD_BATCH != 0) return;
        _dialog->setValue(static_cast<int>(std::min<std::size_t>(_done, INT_MAX)));
        QApplication::processEvents();
    }
private:
    std::unique_ptr<QProgressDialog> _dialog;
    std::size_t _done = 0;
};

[[noreturn]] void out_of_memory(const char* what, std::size_t widgets) {
    throw CanvasRecordError("not enough memory to load the " + std::string(what) + " record's " +
                            std::to_string(widgets) + " widgets");
}

// Checks and builds every entry. Entries that cannot be loaded are logged and left out; a type
// with a reattach hook is only checked here and built (or reattached) later, when allowed. Running
// out of memory is no fault of one entry: it ends the whole load (CanvasRecordError).
std::vector<PendingWidget> prepare_widgets(const Json& entries, double z, bool allow_reattach, const char* what,
                                           QWidget* canvas, LoadProgress& progress) {
    std::vector<PendingWidget> out;
    out.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        progress.step();
        const Json& entry = entries[i];
        PendingWidget p;
        p.index = i;
        p.entry = &entry;
        try {
            if (!entry.is_object())
                throw WidgetRecordError(std::string("a widget record must be a map, not ") + entry.type_name());
            p.x = logical_value(entry, "x", 0);
            p.y = logical_value(entry, "y", 0);
            p.w = logical_value(entry, "w", 120);
            p.h = logical_value(entry, "h", 80);
            if (entry.contains("font_size")) p.font_size = logical_value(entry, "font_size", 10).value();
            const WidgetType* type = WIDGET_REGISTRY().find(record_type(entry));
            if (allow_reattach && type && type->reattach) {
                if (auto problem = base_record_problem(entry)) throw WidgetRecordError(*problem);
                p.reattach = type;
            } else {
                build_widget(p, z, canvas);
            }
        } catch (const std::bad_alloc&) {
            out_of_memory(what, entries.size());
        } catch (const std::exception& e) {
            log_left_out(what, i, entry, e);
            continue;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// The bytes of the texts (keys and values) in `value`.
std::size_t text_bytes(const Json& value) {
    std::size_t n = 0;
    if (value.is_string()) return value.get_ref<const std::string&>().size();
    if (value.is_object())
        for (const auto& [key, v] : value.items()) n += key.size() + text_bytes(v);
    else if (value.is_array())
        for (const Json& v : value) n += text_bytes(v);
    return n;
}

std::string megabytes(std::size_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20) + " MB"; }

// Asks the canvas's host before a very large or costly record is built; CanvasRecordError when
// refused. Checked before anything is built.
void confirm_size(const Canvas& canvas, const Json& entries, const char* what) {
    const std::size_t widgets = entries.size();
    if (widgets == 0) return;
    const std::size_t bytes = Canvas::record_build_bytes(entries);
    const bool costly = bytes > Canvas::SCREEN_BUILD_BUDGET;
    if (widgets <= Canvas::LARGE_SCREEN_WIDGETS && !costly) return;
    canvas_log().warning("{} record holds {} widgets, about {} to build (a screen is given {} widgets and {}): "
                         "loading it takes long and much memory",
                         what, widgets, megabytes(bytes), Canvas::LARGE_SCREEN_WIDGETS,
                         megabytes(Canvas::SCREEN_BUILD_BUDGET));
    const bool taken = canvas.confirm_large_load ? canvas.confirm_large_load(widgets, bytes) : !costly;
    if (!taken)
        throw CanvasRecordError(std::string(what) + " record of " + std::to_string(widgets) + " widgets not loaded: " +
                                (costly ? "about " + megabytes(bytes) + " to build, more than the " +
                                              megabytes(Canvas::SCREEN_BUILD_BUDGET) + " a screen is given"
                                        : std::string("too many widgets")));
}

}  // namespace

std::size_t Canvas::record_build_bytes(const Json& entries) {
    std::size_t bytes = 0;
    for (const Json& entry : entries) bytes += WIDGET_BUILD_BYTES + TEXT_BUILD_FACTOR * text_bytes(entry);
    return bytes;
}

namespace {

// While it lives, drops the repaint each widget of the canvas asks for when it becomes visible:
// the window would otherwise compare every such widget with all its siblings before painting,
// which grows with the square of the widget count. The canvas is repainted whole instead.
class ChildRepaintsDropped : public QObject {
public:
    explicit ChildRepaintsDropped(QWidget* canvas) : _canvas(canvas) { QCoreApplication::instance()->installEventFilter(this); }
    ~ChildRepaintsDropped() override { QCoreApplication::instance()->removeEventFilter(this); }
    ChildRepaintsDropped(const ChildRepaintsDropped&) = delete;
    ChildRepaintsDropped& operator=(const ChildRepaintsDropped&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        return event->type() == QEvent::UpdateLater && watched->isWidgetType() &&
               _canvas->isAncestorOf(static_cast<QWidget*>(watched));
    }

private:
    QWidget* _canvas;
};

// While it lives, the canvas is not painted, and a canvas placed in a window (a screen in the
// studio, not a window of its own) is hidden: its widgets are then hidden and shown without the
// window recomputing what each covers of its siblings, and the canvas is laid out and painted once
// when it comes back. Keyboard focus inside the canvas is taken off first (hiding a focused widget
// would hand the focus to another control of the window) and given back to the canvas.
class SuspendedCanvas {
public:
    explicit SuspendedCanvas(QWidget* canvas) : _canvas(canvas), _updates(canvas->updatesEnabled()) {
        _canvas->setUpdatesEnabled(false);
        if (!_canvas->isVisible() || _canvas->isWindow()) return;
        if (QWidget* focus = QApplication::focusWidget(); focus && (focus == _canvas || _canvas->isAncestorOf(focus))) {
            focus->clearFocus();
            _had_focus = true;
        }
        _canvas->hide();
        _was_shown = true;
        _covered = _canvas->geometry();
    }
    ~SuspendedCanvas() {
        // Updates come back while the canvas is still hidden: enabling them asks every child for a
        // repaint of its own, which a shown canvas would do widget by widget instead of at once.
        _canvas->setUpdatesEnabled(_updates);
        if (_was_shown) {
            {
                ChildRepaintsDropped dropped(_canvas);
                _canvas->show();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
            }
            _canvas->update();
            // A canvas that comes back smaller uncovers part of what holds it, which the hidden
            // canvas did not hand back for painting: the old widgets would stay on the screen there.
            if (QWidget* holder = _canvas->parentWidget()) holder->update(QRegion(_covered).subtracted(QRegion(_canvas->geometry())));
            if (_had_focus) _canvas->setFocus(Qt::OtherFocusReason);
        }
    }
    SuspendedCanvas(const SuspendedCanvas&) = delete;
    SuspendedCanvas& operator=(const SuspendedCanvas&) = delete;

private:
    QWidget* _canvas;
    bool _updates;
    bool _was_shown = false;
    bool _had_focus = false;
    QRect _covered;
};

// x, y, w, h of a widget record replaced (in place) by the logical values, and font_size, when the
// record has one, by the rounded logical font size.
// `clips`, when given, takes the texts the widget shares instead of copying (undo snapshots).
Json logical_record(const HMIWidget& w, RecordClips* clips = nullptr) {
    Json d = clips ? w.to_snapshot_dict(*clips) : w.to_dict();
    d["x"] = w._logical_x.to_json();
    d["y"] = w._logical_y.to_json();
    d["w"] = w._logical_w.to_json();
    d["h"] = w._logical_h.to_json();
    if (d.contains("font_size")) d["font_size"] = static_cast<std::int64_t>(py_round(w._logical_font_size));
    return d;
}

void apply_logical(HMIWidget& w, const PendingWidget& p) {
    w._logical_x = p.x;
    w._logical_y = p.y;
    w._logical_w = p.w;
    w._logical_h = p.h;
    if (p.font_size) w._logical_font_size = *p.font_size;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Screen record

Json Canvas::to_dict() const { return screen_record(nullptr); }

UndoSnapshot Canvas::snapshot() const {
    UndoSnapshot state;
    state.record = screen_record(&state.clips);
    return state;
}

Json Canvas::screen_record(std::vector<UndoSnapshot::Clip>* shared) const {
    Json widgets = Json::array();
    for (const HMIWidget* w : _widgets) {
        if (!shared) {
            widgets.push_back(logical_record(*w));
            continue;
        }
        RecordClips clips;
        widgets.push_back(logical_record(*w, &clips));
        for (RecordClip& c : clips) shared->push_back({widgets.size() - 1, std::move(c.key), std::move(c.clip)});
    }
    Json connections = Json::array();
    for (const Json& conn : _connections) connections.push_back(conn);
    Json d = Json::object();
    d["zone_cols"] = zone_cols;
    d["zone_rows"] = zone_rows;
    d["zone_w"] = static_cast<std::int64_t>(py_round(_logical_zone_w));
    d["zone_h"] = static_cast<std::int64_t>(py_round(_logical_zone_h));
    d["auto_display_sizing"] = auto_display_sizing;
    d["manual_scale"] = manual_scale.to_json();
    d["background_color"] = to_std(background_color);
    d["widgets"] = std::move(widgets);
    d["connections"] = std::move(connections);
    for (const auto& [key, value] : _extra_keys.items())
        if (!d.contains(key)) d[key] = value;
    return d;
}

void Canvas::load_dict(const Json& data) {
    if (!data.is_object())
        throw CanvasRecordError(std::string("a screen record must be a map, not ") + data.type_name());
    const Json& entries = list_of(data, "widgets", "Screen");
    const Json& pipes = list_of(data, "connections", "Screen");

    const int cols = read_count(data, "zone_cols", DEFAULT_COLS);
    const int rows = read_count(data, "zone_rows", DEFAULT_ROWS);
    const double lzw = read_zone_size(data, "zone_w", DEFAULT_ZONE_W);
    const double lzh = read_zone_size(data, "zone_h", DEFAULT_ZONE_H);
    bool auto_sizing = false;
    if (const auto it = data.find("auto_display_sizing"); it != data.end()) {
        if (it->is_boolean())
            auto_sizing = it->get<bool>();
        else
            canvas_log().warning("Screen record: auto_display_sizing is not true or false ({})", json_dumps(*it));
    }
    RecordNumber scale(1.0);
    if (const auto it = data.find("manual_scale"); it != data.end()) {
        if (it->is_number() && std::isfinite(it->get<double>()))
            scale = RecordNumber::from_json(*it, "manual_scale");
        else
            canvas_log().warning("Screen record: manual_scale is not a number ({})", json_dumps(*it));
    }
    QString background = QStringLiteral("#ffffff");
    if (const auto it = data.find("background_color"); it != data.end()) {
        if (it->is_string())
            background = to_qstring(it->get<std::string>());
        else
            canvas_log().warning("Screen record: background_color is not text ({})", json_dumps(*it));
    }
    std::list<Json> connections;
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        if (pipes[i].is_object())
            connections.push_back(pipes[i]);
        else
            canvas_log().warning("Screen record: pipe {} left out: not a map", i);
    }
    Json extra = Json::object();
    for (const auto& [key, value] : data.items())
        if (!is_own_key(key)) extra[key] = value;

    // An undo restores a state the user had already: it is not asked about again.
    if (!_undoing) confirm_size(*this, entries, "Screen");
    FlagGuard loading(_loading);
    LoadProgress progress(this, entries.size());
    std::vector<PendingWidget> pending = prepare_widgets(entries, _zoom, !picture_only, "Screen", this, progress);

    // Everything is read: take the current screen layer down and put the new one in its place.
    SuspendedCanvas suspended(this);
    for (HMIWidget* w : std::vector<HMIWidget*>(_widgets)) {
        w->hide();
        // The layer forgets it now; its destruction need not search the new layer.
        QObject::disconnect(w, nullptr, this, nullptr);
        if (!w->on_screen_teardown()) w->deleteLater();
    }
    _widgets.clear();
    _screen_members.clear();
    invalidate_tag_index();
    for (HMIWidget* w : _selected_widgets) {
        // Only master widgets can still be here; they stay on the canvas, unselected.
        w->set_selected(false);
        w->_show_handles = true;
    }
    _selected_widgets.clear();

    _connections = std::move(connections);
    _selected_connection = nullptr;
    _drop_anchor();

    zone_cols = cols;
    zone_rows = rows;
    _logical_zone_w = lzw;
    _logical_zone_h = lzh;
    zone_w = std::max(1, static_cast<int>(py_round(lzw * _zoom)));
    zone_h = std::max(1, static_cast<int>(py_round(lzh * _zoom)));
    auto_display_sizing = auto_sizing;
    manual_scale = scale;
    background_color = background;
    _extra_keys = std::move(extra);
    _apply_background_color();
    _update_canvas_size();

    std::unordered_set<std::string> ids;
    ids.reserve(pending.size() + _master_widgets.size());
    for (const HMIWidget* w : _master_widgets) ids.insert(w->widget_id);
    _widgets.reserve(pending.size());
    for (PendingWidget& p : pending) {
        progress.step();
        if (p.reattach) {
            const std::string id = p.entry->value("widget_id", std::string());
            HMIWidget* live = p.reattach->reattach ? p.reattach->reattach(id) : nullptr;
            if (live) {
                live->group_id = p.entry->value("group_id", std::string());
                p.widget.reset(live);
            } else {
                try {
                    build_widget(p, _zoom, this);
                } catch (const std::exception& e) {
                    log_left_out("Screen", p.index, *p.entry, e);
                    continue;
                }
            }
        }
        HMIWidget* w = p.widget.release();
        _attach(w, Layer::Screen, &ids);
        apply_logical(*w, p);
        if (!p.font_size) w->_logical_font_size = w->font_size() / (_zoom == 0.0 ? 1.0 : _zoom);
    }
    invalidate_tag_index();
}

// ---------------------------------------------------------------------------------------------
// Master layer

void Canvas::clear_master() {
    for (HMIWidget* w : std::vector<HMIWidget*>(_master_widgets)) {
        w->hide();
        w->deleteLater();
        _erase_selected(w);
    }
    _master_widgets.clear();
    invalidate_tag_index();
}

void Canvas::_erase_selected(HMIWidget* widget) {
    _selected_widgets.erase(std::remove(_selected_widgets.begin(), _selected_widgets.end(), widget),
                            _selected_widgets.end());
}

void Canvas::load_master(const Json& data) {
    if (!data.is_object())
        throw CanvasRecordError(std::string("a master record must be a map, not ") + data.type_name());
    const Json& entries = list_of(data, "widgets", "Master");
    confirm_size(*this, entries, "Master");
    FlagGuard loading(_loading);
    LoadProgress progress(this, entries.size());
    std::vector<PendingWidget> pending = prepare_widgets(entries, _zoom, false, "Master", this, progress);
    SuspendedCanvas suspended(this);
    clear_master();
    for (PendingWidget& p : pending) {
        progress.step();
        HMIWidget* w = p.widget.release();
        _attach(w, Layer::Master, nullptr);
        apply_logical(*w, p);
        if (!p.font_size) w->_logical_font_size = w->font_size() / (_zoom == 0.0 ? 1.0 : _zoom);
    }
    invalidate_tag_index();
}

Json Canvas::save_master() const {
    Json widgets = Json::array();
    for (const HMIWidget* w : _master_widgets) widgets.push_back(logical_record(*w));
    Json d = Json::object();
    d["widgets"] = std::move(widgets);
    return d;
}

// ---------------------------------------------------------------------------------------------
// Undo and files

void Canvas::save_snapshot() {
    if (_undoing || _loading) return;
    UndoSnapshot state = snapshot();
    if (!_undo_stack.empty() && _undo_stack.back().same_state(state)) return;
    _undo_stack.push_back(std::move(state));
    while (_undo_stack.size() > std::max<std::size_t>(1, _max_undo)) _undo_stack.pop_front();
}

void Canvas::undo() {
    if (_undo_stack.size() < 2) return;
    {
        FlagGuard undoing(_undoing);
        _undo_stack.pop_back();
        load_dict(_undo_stack.back().full_record());
    }
    // The restore loads without signals of its own; the content did change.
    emit modified();
    emit widget_selected(nullptr);
}

void Canvas::save_to_file(const std::string& path) const {
    write_json_file(utf8_path(path), to_dict(), DumpOptions::project_file());
}

void Canvas::load_from_file(const std::string& path) {
    load_dict(read_json_file(utf8_path(path)));
    emit modified();
}

}  // namespace velquor
