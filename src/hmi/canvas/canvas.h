#pragma once
// Canvas: the surface on which one screen of widgets is designed (Edit mode) and operated (Run
// mode). It lays the screen over a grid of named zones, holds the screen layer and the master
// template layer, the selection and its flat groups, the P&ID pipes, the zoom, the undo snapshots
// and the index that hands live tag values to the widgets that use them, and reads and writes the
// screen record.
//
// The fields keep the names the rest of the studio knows them by. The host window reads and writes
// the grid fields, `show_zones`, `background_color` and `min_canvas_size` directly; every other
// field is changed only through the operations below and is public for reading.
//
// Units: canvas pixels at the current zoom, origin at the canvas's top-left corner (the header
// strips included), except where a name says logical (pixels at zoom 1.0, what records hold).
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "core/json.h"
#include "hmi/canvas/canvas_host.h"
#include "session/project/canvas_undo.h"
#include "logic/model/canvas_headers.h"
#include "hmi/widgets/base.h"

class QMenu;

namespace velquor {

// The grid of a new canvas, and of a record without these keys.
inline constexpr int DEFAULT_COLS = 21;
inline constexpr int DEFAULT_ROWS = 17;
inline constexpr int DEFAULT_ZONE_W = 35;
inline constexpr int DEFAULT_ZONE_H = 25;
// Largest zone count per axis and largest logical zone side the canvas takes. Beyond them the
// canvas would pass Qt's widget size limit at the highest zoom; a record or caller asking for more
// gets these.
inline constexpr int MAX_ZONE_COUNT = 1000;
inline constexpr int MAX_ZONE_SIZE = 1000;

// Column letters of zone column n in bijective base 26: 0 "A", 25 "Z", 26 "AA", 702 "AAA";
// "" for a negative n.
std::string _col_label(long long n);
// base with its HSL lightness moved by delta (clamped to 0..255), same hue and saturation, opaque.
QColor _shade(const QColor& base, int delta);
// Where the ray from rect's centre toward `toward` leaves the rectangle (the pipe end-point rule).
QPoint _edge_point(const QRect& rect, const QPoint& toward);
// Distance from p to the closed segment a-b.
double _point_segment_dist(const QPoint& p, const QPoint& a, const QPoint& b);

// The style of the view that holds a screen's canvas in the studio's window. Its rules reach the
// widgets on the canvas too (the grey ground of the families that fill their own), so a picture of
// a screen is drawn inside a holder of this style as well.
inline QString canvas_view_style() { return QStringLiteral("border:none; background:#d8dce8;"); }

// A screen or master record that cannot be loaded at all (not a map, or its widget or pipe list is
// not a list). Nothing of the canvas has changed when it is thrown.
class CanvasRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Canvas : public QWidget, public CanvasHost {
    Q_OBJECT

public:
    using ZoneCell = std::pair<int, int>;  // (column, row), both from 0
    using TagIndex = std::unordered_map<std::string, std::vector<HMIWidget*>>;

    explicit Canvas(QWidget* parent = nullptr);
    ~Canvas() override;

    // ---- Layers, selection, modes ------------------------------------------------------------
    std::vector<HMIWidget*> _widgets;          // screen layer, bottom first (stacking and record order)
    std::vector<HMIWidget*> _master_widgets;   // master template layer, bottom first
    // The screen layer's widgets as a set, so that each widget's own question is not a search of
    // the whole layer (master editing asks it of every widget).
    std::unordered_set<const HMIWidget*> _screen_members;
    std::optional<TagIndex> _tag_index;        // absent = stale, rebuilt by the next update_tag
    std::vector<HMIWidget*> _selected_widgets; // the selection; the last one is the primary widget

    bool edit_mode() const { return _edit_mode; }
    // Re-derives every widget's edit flag, clears the selection when leaving Edit mode, repaints.
    void set_edit_mode(bool value);
    bool master_edit_mode() const { return _master_edit_mode; }
    void set_master_edit_mode(bool value);
    // The primary selection: the last selected widget, or nullptr.
    HMIWidget* _selected() const;

    // ---- Zone grid ---------------------------------------------------------------------------
    double _zoom = 1.0;
    bool _zooming = false;
    QSize min_canvas_size{600, 400};
    int zone_cols = DEFAULT_COLS;
    int zone_rows = DEFAULT_ROWS;
    int zone_w = DEFAULT_ZONE_W;
    int zone_h = DEFAULT_ZONE_H;
    double _logical_zone_w = DEFAULT_ZONE_W;
    double _logical_zone_h = DEFAULT_ZONE_H;
    bool show_zones = false;
    // A canvas built only to be drawn once (a report page, a manual picture): its loads take over
    // no running widget, and widgets that say so stay in Edit mode when the canvas leaves it.
    bool picture_only = false;
    bool auto_display_sizing = false;
    RecordNumber manual_scale{1.0};
    std::optional<ZoneCell> _hover_zone;
    std::optional<QPoint> _rb_start;
    std::optional<QPoint> _rb_end;
    QString background_color = QStringLiteral("#ffffff");

    void _update_canvas_size();
    void _apply_background_color();
    QRect _cell_rect(int col, int row) const;
    std::optional<ZoneCell> _zone_at(const QPoint& pos) const;
    static QPoint _snap(const QPoint& pos);
    static std::string zone_label(int col, int row);
    // Zone size in current-zoom pixels (the toolbar's spin boxes, the grid dialog).
    void set_grid(int cols, int rows, int zone_w, int zone_h);
    // Zone size in logical pixels (the project's grid settings after a screen is loaded).
    void apply_grid(int cols, int rows, int zone_w, int zone_h, bool auto_display_sizing = false,
                    double manual_scale = 1.0);

    // ---- Adding and removing -------------------------------------------------------------------
    // Takes the widget onto the edited layer (the canvas becomes its parent and owner); pos, when
    // given and not (0, 0), is snapped to the 10-pixel lattice. Emits `modified`, records an undo
    // snapshot.
    void add_widget(HMIWidget* widget, std::optional<QPoint> pos = std::nullopt);
    // Takes the widget off its layer, drops its pipes and destroys it later; ignored when it is on
    // neither layer.
    void remove_widget(HMIWidget* widget) override;

    // ---- Selection and groups ------------------------------------------------------------------
    void deselect();
    void select_all();
    void nudge_selected(int key, bool big_step);
    // A widget's click, with the keyboard modifiers held now.
    void _on_widget_selected(HMIWidget* widget);
    // The click rule itself, for the given modifiers (Ctrl and Alt count).
    void _click_select(HMIWidget* widget, Qt::KeyboardModifiers modifiers);
    void _set_selection(const std::vector<HMIWidget*>& widgets, bool emit_signal = true);
    std::vector<HMIWidget*> _expand_groups(const std::vector<HMIWidget*>& widgets) const;
    std::pair<bool, bool> group_state(const std::vector<HMIWidget*>& widgets) const override;
    void group_widgets();  // the selection
    void group_widgets(const std::vector<HMIWidget*>& widgets) override;
    void ungroup_widgets();  // the selection
    void ungroup_widgets(const std::vector<HMIWidget*>& widgets) override;
    void _on_widget_drag_moved(HMIWidget* source, int dx, int dy);

    // ---- Copy and paste ------------------------------------------------------------------------
    void copy_selected();
    void paste_clipboard() override;

    // ---- Pipes between P&ID symbols ------------------------------------------------------------
    // The pipes, in creation order (PipeConnectionRecord maps). A list, so that the selected pipe
    // can be held as the record itself.
    std::list<Json> _connections;
    // An element of `_connections`, whose nodes never move; reset whenever one is erased.
    const Json* _selected_connection = nullptr;
    bool _connect_mode = false;
    QPointer<HMIWidget> _connect_from;  // the anchor; a destroyed widget drops it
    bool _connect_drag_active = false;
    std::optional<QPoint> _connect_cursor_pos;

    void set_connect_mode(bool enabled);
    static std::string _pid_label(const HMIWidget* widget);
    void _connect_press(HMIWidget* widget) override;
    void _connect_move(const QPoint& canvas_pos) override;
    void _connect_release(const QPoint& canvas_pos) override;
    HMIWidget* _nearest_pid_widget(const QPoint& pos, double tolerance) const;
    HMIWidget* _climb_to_hmiwidget(QWidget* widget) const;
    void _add_connection(HMIWidget* from_widget, HMIWidget* to_widget);
    // Removes that record (or, for an equal copy, the first equal one); nothing when none is equal.
    void remove_connection(const Json& conn);
    HMIWidget* _find_widget_by_id(const std::string& widget_id) const;
    const Json* _connection_at(const QPoint& pos, double tolerance = 6.0) const;
    // The two end points of a pipe as it is drawn and picked; nullopt when an end does not resolve.
    std::optional<std::pair<QPoint, QPoint>> _pipe_segment(const Json& conn) const;

    // ---- Alignment and stacking ----------------------------------------------------------------
    void align_widgets(const std::string& direction) override;
    void reorder_widgets(const std::vector<HMIWidget*>& widgets, const std::string& action) override;
    void _resync_stacking_order();

    // ---- Zoom ----------------------------------------------------------------------------------
    void _set_zoom(double z);

    // ---- Live values and Run-mode authorization ------------------------------------------------
    void apply_authorization();
    void invalidate_tag_index() { _tag_index.reset(); }
    void _rebuild_tag_index();
    void update_tag(const std::string& tag_name, const Json& value);
    std::set<std::string> all_tags() const;

    // ---- Records and undo ----------------------------------------------------------------------
    // The screen layer, pipes, grid and background as a CanvasRecord, logical values.
    Json to_dict() const;
    // to_dict, with the texts the widgets share collected in `shared` instead of copied when given.
    Json screen_record(std::vector<UndoSnapshot::Clip>* shared) const;
    // Replaces the screen layer, pipes, grid and background by the record's. Every entry is built
    // and checked before the current layer is taken down; an entry that cannot be loaded is left
    // out with a log line. Emits no `modified` and records no undo snapshot. Throws
    // CanvasRecordError, changing nothing, when the record is not a map or its lists are not lists.
    //
    // A record of more than LOAD_BATCH widgets is built in batches with the event loop turning
    // between them, under a progress dialog; one of more than LARGE_SCREEN_WIDGETS widgets, or
    // whose widgets would take more than SCREEN_BUILD_BUDGET bytes built, is first offered to
    // confirm_large_load. A refusal, or too little memory for the widgets, throws
    // CanvasRecordError with the canvas unchanged.
    void load_dict(const Json& data);
    void load_master(const Json& data);
    // Asked, with the widget count and what building them would take (record_build_bytes),
    // before a record past LARGE_SCREEN_WIDGETS or SCREEN_BUILD_BUDGET is built; false refuses the
    // load. Unset: a record past the budget is refused, one past the count only is built with a
    // warning in the log.
    std::function<bool(std::size_t widgets, std::size_t bytes)> confirm_large_load;
    static constexpr std::size_t LARGE_SCREEN_WIDGETS = 20000;
    // What the widgets of one record (a screen layer, a master) may take built, so that a small
    // file cannot make the program take gigabytes: a panel starts at about 180 MB and should stay
    // within 512 MB, and the studio holds a screen twice while Run entry rebuilds it. Real
    // screens hold a few hundred widgets.
    static constexpr std::size_t SCREEN_BUILD_BUDGET = 160u << 20;
    // About what one widget takes built beside its texts (its Qt objects, their styling, and the
    // canvas's records of it: a panel's Run entry held 20 KB a minimal widget), and what each
    // byte of its record's texts adds (held as UTF-16 and as UTF-8).
    static constexpr std::size_t WIDGET_BUILD_BYTES = 24u << 10;
    static constexpr std::size_t TEXT_BUILD_FACTOR = 4;
    // The estimate of what building the widget records `entries` takes, in bytes.
    static std::size_t record_build_bytes(const Json& entries);
    static constexpr std::size_t LOAD_BATCH = 500;
    // A record is being loaded (a large one turns the event loop while it builds).
    bool loading() const { return _loading; }
    Json save_master() const;
    void clear_master();

    // The undo history; each state shares the clips it names with the others (see UndoSnapshot).
    UndoStack _undo_stack;
    std::size_t _max_undo = 60;
    bool _undoing = false;
    // The screen layer as an undo state: to_dict's record with every shared clip by its digest.
    UndoSnapshot snapshot() const;
    void save_snapshot() override;
    // Restores the previous snapshot; emits `modified` once and `widget_selected` with nullptr.
    void undo();

    // The record as a JSON file (indent 2); a JsonFileError when the file cannot be written.
    void save_to_file(const std::string& path) const;
    // load_dict of the file's record, then `modified`. JsonFileError, JsonParseError or
    // CanvasRecordError when it cannot be read.
    void load_from_file(const std::string& path);

    // ---- Menus and keys ------------------------------------------------------------------------
    // The background menu (Copy, Paste, Select All) as it would open now; the caller owns it.
    QMenu* _build_context_menu();
    // Run mode: Tab and Shift+Tab walk the keyboard-writable widgets in reading order.
    bool focusNextPrevChild(bool next) override;

    // ---- What the widgets ask of their surface -------------------------------------------------
    double host_zoom() const override { return _zoom; }
    bool host_zooming() const override { return _zooming; }
    bool host_master_edit_mode() const override { return _master_edit_mode; }
    std::vector<HMIWidget*> host_screen_widgets() const override { return _widgets; }
    bool host_on_screen_layer(const HMIWidget* widget) const override { return _screen_members.count(widget) != 0; }
    std::vector<HMIWidget*> host_selected_widgets() const override { return _selected_widgets; }
    bool host_connect_mode() const override { return _connect_mode; }
    bool host_connect_drag_active() const override { return _connect_drag_active; }
    // The widget's rectangle joins the region the canvas repaints at the next turn of the event
    // loop: one repaint of the canvas per turn, whatever the number of widgets that asked.
    bool host_schedule_repaint(HMIWidget* widget, const QRect& rect) override;
    // The repaints gathered since the last turn, handed to Qt now (the next turn does it anyway).
    void flush_repaints();

signals:
    // The primary selected widget, or nullptr when the selection was cleared.
    void widget_selected(velquor::HMIWidget* widget);
    // The screen's content changed (the host marks the project unsaved).
    void modified();
    // Name of the zone under the pointer; "" outside the grid.
    void zone_hovered(const QString& zone);
    void zoom_changed(double zoom);
    // One-line status text of the Connect Pipe tool.
    void connect_feedback(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Edit mode with a selection: an arrow key goes to the top-level window's slot or invokable
    // `_nudge_selected(int key, bool big_step)` (Shift held = big step) when the window has one;
    // every other key travels on to the parents.
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    // A palette drop: the text names a WIDGET_REGISTRY type. The host turns drops on
    // (setAcceptDrops) for the canvas that takes them.
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Layer { Screen, Master };
    // How far a release on empty canvas may lie from a P&ID symbol and still end on it.
    static constexpr double SNAP_TOLERANCE = 18.0;

    // Parents, wires, shows and lists the widget without `modified` or a snapshot; the widget's
    // edit flag follows the layer. ids_in_use, when given: a widget whose id is in it gets a fresh
    // one, and its id joins it. pos: where to put the widget before it is shown.
    void _attach(HMIWidget* widget, Layer layer, std::unordered_set<std::string>* ids_in_use,
                 std::optional<QPoint> pos = std::nullopt);
    std::unordered_set<std::string> _ids_in_use() const;
    // Drops every reference to a widget that is being destroyed.
    void _forget(HMIWidget* widget);
    bool _on_layer(const HMIWidget* widget, Layer layer) const;
    bool _layer_edit_flag(Layer layer) const;
    bool _widget_edit_flag(const HMIWidget* widget, bool layer_flag) const;
    bool _any_selected_grouped() const;
    void _drop_anchor();
    void _erase_selected(HMIWidget* widget);

    // The repaints asked for in this turn, handed to Qt merged (canvas_paint.cpp).
    std::vector<QRect> _pending_repaints;
    QRect _pending_repaint_bound;
    QRect _pending_repaint_clip;
    bool _repaint_flush_posted = false;

    bool _edit_mode = true;
    bool _master_edit_mode = false;
    // True while a record is being loaded: nothing offered during it becomes an undo snapshot.
    bool _loading = false;
    // Top-level keys of the last loaded record that this canvas does not use, written back after
    // its own.
    Json _extra_keys = Json::object();
};

}  // namespace velquor
