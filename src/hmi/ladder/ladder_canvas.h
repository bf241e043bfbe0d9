#pragma once
// The rung widget tree of a ladder canvas: the editing context every widget of the tree shares,
// and the fixed pieces drawn around a rung (power rails, the wire arrow, continuation markers).
//
// Widgets name the lists of the routine they show by the list's own storage (Json::array_t*),
// which stays put while keys are added to the map that holds the list; a Json& would dangle.
// The tree is rebuilt after every edit, so a widget never outlives the lists it was built on
// by more than the event that changed them. An event loop a widget runs itself (a menu's, an
// editor's) may change the routine under it, so a widget checks its lists against the routine
// before an edit (routine_holds_list).
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "core/json.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/ladder/ladder_labels.h"
#include "logic/codegen/ladder_live_eval.h"
#include "hmi/tags/cross_reference_view.h"

class QContextMenuEvent;
class QLabel;
class QMenu;
class QAction;
class QLineEdit;
class QShowEvent;
class QVBoxLayout;
class QBoxLayout;
class QSpacerItem;
class QDrag;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMouseEvent;
class QPaintEvent;

namespace velquor::ladder {

// A list inside the routine, named by its storage.
using ListHandle = Json::array_t*;

// The storage of `list`, or null when it is no list.
inline ListHandle list_handle(Json& list) { return list.get_ptr<Json::array_t*>(); }

// What the tree needs of the canvas that owns it.
class CanvasHost {
public:
    virtual ~CanvasHost() = default;
    // The routine shown (a map with "rungs"); widgets edit it in place.
    virtual Json& routine() = 0;
    // Asks for a rebuild of the whole tree. The rebuild is queued, so the widget whose handler
    // asks stays valid until that handler returns; several requests make one rebuild.
    virtual void refresh() = 0;
    // The row width a rung may use before its condition wraps; none while the canvas has no size.
    virtual std::optional<int> wrap_width() const = 0;
    // The canvas widget: keyboard focus, dialog parent, the window cross references open over.
    virtual QWidget* canvas_widget() = 0;
};

// The project's tag records (a list of maps with "name"), read at the moment of use.
using TagSource = std::function<Json()>;
// New partial tag records in; the names added.
using AddTags = std::function<std::vector<std::string>(const Json& entries)>;
// Tag name in; its cross-reference rows.
using FindTagReferences = std::function<Json(const std::string& tag_name)>;

// The selected rung or element: its kind ("rung", "element"), zone ("rungs", "condition",
// "outputs"), the list that holds it and its position there.
struct Selection {
    std::string kind;
    std::string zone;
    // Checked against the routine at every use (selection()), so a freed list is never acted on.
    ListHandle items = nullptr;
    int index = 0;
};

// The one context of a canvas's tree; it outlives every rebuild.
class Ctx : public CrossReferenceContext {
public:
    Ctx(CanvasHost& canvas, TagSource tag_source, AddTags add_tags, bool read_only = false,
        FindTagReferences find_tag_references = {}, CrossReferenceJump jump_to_tag_reference = {});

    CanvasHost& canvas;
    TagSource tag_source;
    AddTags add_tags;
    FindTagReferences find_tag_references;
    CrossReferenceJump jump_to_tag_reference;
    bool read_only;

    // The parent of element dialogs: the canvas.
    QWidget* parent_widget() const { return canvas.canvas_widget(); }
    void refresh() { canvas.refresh(); }
    std::optional<int> wrap_width() const { return canvas.wrap_width(); }

    // Stores the selection, gives the canvas the keyboard focus and asks for a rebuild.
    void select(const std::string& kind, const std::string& zone, ListHandle items, int index);
    // True when the selection names that very list (not an equal one) and that position.
    bool is_selected(const Json::array_t* items, int index);
    // The selection, checked against the routine as it is now: a selection whose list is no
    // longer part of the routine (its leg or rung was deleted) is cleared, so the keys never act
    // on a list that is gone.
    std::optional<Selection> selection();
    void clear_selection() { _selection.reset(); }

    // The element editor open over this canvas, while one is: a rebuild waits until it closes,
    // as it would delete the element being edited. The editor openers set it.
    QPointer<QWidget> open_editor;

    // The non-empty tag names of the tag source, exactly as stored.
    std::set<std::string> known_tag_names() const override;
    // True when the canvas has a reference finder and a viewer to show its results.
    bool can_cross_reference() const override;
    void open_cross_reference(const std::string& tag_name) override;

    // Every block instance the routine declares (edge contacts, timers, counters with their
    // reset trees, motion boxes), each once at its first place, as stored.
    std::vector<std::string> instance_names() const;
    // The axis names of the motion boxes, each once at its first place, as stored.
    std::vector<std::string> axis_names() const;
    // AXIS_REF member -> tag over every motion box of that (trimmed) axis name, the first
    // non-blank tag of a member winning; an empty map for a blank or unused name.
    Json axis_tags_for(const Json& axis_name) const;

private:
    std::optional<Selection> _selection;
};

// True when `list` is one of the routine's lists: its rung list, a rung's outputs, or the items
// of a node of a rung's condition or of a counter's reset condition.
bool routine_holds_list(Json& routine, const Json::array_t* list);

// Element `index` of `list`, while `list` is one of the routine's lists and holds that position;
// null otherwise.
Json* held_element(Json& routine, Json::array_t* list, int index);

// A context menu of the tree. It is the canvas's child, not the child of the widget that opens
// it: a rebuild inside the menu's loop deletes the old tree, and a menu a widget of that tree
// owned would be deleted while it runs.
class TreeMenu {
public:
    explicit TreeMenu(QWidget* canvas);
    ~TreeMenu();
    TreeMenu(const TreeMenu&) = delete;
    TreeMenu& operator=(const TreeMenu&) = delete;

    QMenu* get() const;
    QMenu* operator->() const { return get(); }
    // Runs the menu at `global`: the entry chosen, or null when the menu was dismissed or when
    // `opener` (or the menu with its canvas) was deleted meanwhile.
    QAction* exec(const QPoint& global, QObject* opener);

private:
    QPointer<QMenu> _menu;
};

// Runs `open`, an element editor with its own event loop, on a copy of element `index` of
// `list`. When it accepts, the copy is stored and the tree rebuilt, provided the element is
// still there as it was: the routine may change while the editor runs (an AI reply replacing
// the rungs frees every list the tree names). True when the edit was stored.
bool edit_element_copy(Ctx& ctx, ListHandle list, int index, const std::function<bool(Json&)>& open);

// ---- Element drags --------------------------------------------------------------------------

// The element a move drag carries: its zone ("condition", "outputs"), the list that holds it,
// its position there, and the canvas it belongs to (a drop on another canvas is refused: that
// canvas's widgets would be left pointing one place off).
struct ElementDragSource {
    std::string zone;
    // Checked against the routine before the drop uses it (move_dragged_element).
    ListHandle items = nullptr;
    int index = 0;
    const CanvasHost* canvas = nullptr;
};

// Set while an element move drag runs, none otherwise; one for the whole process.
std::optional<ElementDragSource>& element_drag_source();

// Moves the dragged element to position `target` of `list` (a position counted while the
// element is still in its own list). False, with nothing changed, when either list is no longer
// part of `routine` or the source position is outside its list.
bool move_dragged_element(Json& routine, const ElementDragSource& source, ListHandle list, int target);

// Runs a drag modally. Tests put in their own runner, which records the drag and may deliver a
// drop inside it; an empty runner restores QDrag::exec.
using DragRunner = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions actions)>;
void set_drag_runner(DragRunner runner);
Qt::DropAction run_drag(QDrag& drag, Qt::DropActions actions);
// Runs a drag from `source` carrying the plain text `text` (and `picture`, when given) with
// `action` as its only action. The drop may rebuild the canvas and delete `source` inside the
// drag's loop.
void run_text_drag(QWidget& source, const std::string& text, const std::optional<QPixmap>& picture,
                   Qt::DropAction action = Qt::MoveAction);

// A box layout set on `owner`, a widget of the rung tree still being built. Made on its widget,
// a layout posts that widget a layout request, and Qt compares each such post against every event
// already posted: one per widget built so far, which made a rebuild grow with the square of the
// rung count. Invalidated before it is set, the layout is set without the post; the widget's
// first show activates it all the same, and a hidden widget ignores the request anyway.
template <class Box> Box* _tree_layout(QWidget* owner) {
    auto* layout = new Box;
    layout->invalidate();
    owner->setLayout(layout);
    return layout;
}

// Adds to `row` a cell that holds `widget` on its bottom edge, above a spacer that lifts it;
// the spacer is returned (height 0 until set).
QSpacerItem* _add_lifted_cell(QBoxLayout* row, QWidget* widget);

// The tag name above a contact or coil symbol: as wide as its longest word (LABEL_W to three times
// that), wrapped at blanks, the whole name as tooltip.
QLabel* _symbol_label(const QString& name, QWidget* parent);

// The base of the element widgets: clicks become signals, a press moved more than
// DRAG_THRESHOLD pixels (Manhattan) becomes a move drag, and the context menu offers "Delete"
// and the element's cross-reference entries.
class ClickableFrame : public QFrame {
    Q_OBJECT
public:
    static constexpr int DRAG_THRESHOLD = 6;
    explicit ClickableFrame(bool read_only = false, QWidget* parent = nullptr);
    bool interactive() const noexcept { return _interactive; }

Q_SIGNALS:
    void clicked();
    void double_clicked();
    void delete_requested();

protected:
    // The element shown: position `index` of `items`.
    void set_element(ListHandle items, int index);
    // Makes the element draggable in `zone` of `canvas`.
    void set_move_zone(const std::string& zone, const CanvasHost* canvas);
    // The canvas's context: the menu's parent, and the cross-reference entries it offers for
    // the element's tags.
    void set_context(Ctx* ctx) { _context = ctx; }
    // The element map the widget was built for, while its list still holds that position.
    const Json* element() const;
    // The element as the menu opening now shows it, when its list is still part of the routine.
    std::optional<Json> shown_element() const;
    // True when the routine still holds `shown` where this widget stands: a menu's loop may
    // change the routine (an AI reply replacing the rungs frees every list).
    bool still_shows(const std::optional<Json>& shown) const;
    // "Delete" (edit view) and the cross-reference entries; shown when not empty.
    void show_base_menu(QContextMenuEvent* event);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool _interactive;
    std::optional<std::string> _move_zone;
    // Valid until the next rebuild, which follows every change of the routine's lists; checked
    // against the routine after the menu's loop (still_shows).
    ListHandle _items = nullptr;
    int _index = 0;
    const CanvasHost* _canvas = nullptr;
    Ctx* _context = nullptr;
    std::optional<QPoint> _press_pos;
};

// ---- Element editors ------------------------------------------------------------------------

// Opens the modal editor of a condition leaf ("contact", "compare", "fb_bit", "raw") on `node`;
// true when the user confirmed and the node was rewritten in place. The element dialogs install
// the opener; until then no editor opens and the answer is false.
using LeafEditorOpener = std::function<bool(const std::string& node_type, Json& node, Ctx& ctx)>;
void set_leaf_editor_opener(LeafEditorOpener opener);
bool _open_leaf_editor(const std::string& node_type, Json& node, Ctx& ctx);

// Opens the modal editor of an output ("coil", "timer", "counter", "motion", anything else the
// raw ST action editor) on `out`; true when confirmed and rewritten in place. Installed by the
// element dialogs; until then no editor opens and the answer is false.
using OutputEditorOpener = std::function<bool(const std::string& out_type, Json& out, Ctx& ctx)>;
void set_output_editor_opener(OutputEditorOpener opener);
bool _open_output_editor(const std::string& out_type, Json& out, Ctx& ctx);

// ---- Condition leaves and branch groups -----------------------------------------------------

class ContactSymbolWidget;

// One condition leaf of a series row: a contact or block bit as a symbol under its name, a
// compare or raw term as a small box on the wire. Click selects, double-click edits, the menu
// deletes, inserts a branch beside it or adds a leg to the parallel group around it.
class LeafElementWidget : public ClickableFrame {
    Q_OBJECT
public:
    LeafElementWidget(ListHandle items, int index, Ctx& ctx, QWidget* parent = nullptr);

    void set_live(bool active);
    void set_selected(bool active);
    bool live() const noexcept { return _live; }
    bool selected() const noexcept { return _selected; }
    bool is_box() const noexcept { return _is_box; }
    // Evaluates the leaf, shows the result and returns it.
    bool live_eval(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot);

    // Edits of the routine, each followed by a rebuild request.
    void insert_branch(int offset);  // 0 before the leaf, 1 after it
    void edit();
    void delete_element();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void apply_box_style();

    // Valid until the next rebuild, which follows every change of the routine's lists; the
    // edits check it against the routine first, as they may run after the menu's loop.
    ListHandle _items;
    int _index;
    Ctx& _ctx;
    bool _live = false;
    bool _selected = false;
    bool _is_box = false;
    ContactSymbolWidget* _symbol = nullptr;
    QFrame* _box = nullptr;
    QLabel* _lbl = nullptr;
};

// A series row (items left to right) or a parallel group (legs top to bottom) of a rung's
// condition. It keeps the rung wire on one line through nested branches (realign), draws the
// connector bars of a parallel group, and takes palette drops and element moves.
class BranchGroupWidget : public QFrame {
    Q_OBJECT
public:
    using Removal = std::pair<ListHandle, int>;
    // `node` is read while the widget is built (an absent "items" list is added to it); `items`
    // and `index` name where it stands (for a rung's top row: the rung list and the rung).
    BranchGroupWidget(Json& node, ListHandle items, int index, Ctx& ctx, bool is_root = false, QWidget* parent = nullptr,
                      std::optional<Removal> parallel_removal = std::nullopt,
                      std::optional<std::pair<int, int>> item_range = std::nullopt);

    int wire_from_bottom() const noexcept { return _wfb; }
    // Recomputes the wire heights of the subtree bottom-up, lifts lower children to the highest
    // wire and returns this widget's wire height (pixels above its bottom edge).
    int realign();
    bool live_eval(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot);
    const std::vector<QWidget*>& child_widgets() const noexcept { return _child_widgets; }
    // Each child's position in the node's items (entries that are no map have no child).
    const std::vector<int>& child_indexes() const noexcept { return _child_indexes; }
    bool is_parallel() const noexcept { return _is_parallel; }
    bool is_parallel_leg() const noexcept { return !_is_parallel && _parallel_removal.has_value(); }
    bool live() const noexcept { return _live; }
    // The position in the node's items a drop at x lands at.
    int drop_index(int drop_x) const;

    // Edits of the routine, each followed by a rebuild request.
    void add_sibling_branch(int offset);  // a new empty leg above (0) or below (1) this one
    void delete_self();                   // this leg, and with the last leg the parallel node

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void handle_move_drop(QDropEvent* event);
    void insert_dropped_element(const std::string& kind, int index);

    // Valid until the next rebuild, which follows every change of the routine's lists; the
    // edits check both lists against the routine first, as they may run after the menu's loop.
    ListHandle _items;
    int _index;
    Ctx& _ctx;
    bool _is_root;
    std::optional<Removal> _parallel_removal;
    // The node's own "items"; valid until the next rebuild, as the one above.
    ListHandle _node_items = nullptr;
    std::string _type;
    int _range_start = 0;
    int _range_end = 0;
    std::vector<QWidget*> _child_widgets;
    std::vector<int> _child_indexes;  // each child's position in the node's items
    std::vector<QSpacerItem*> _spacers;
    int _wfb = SYMBOL_H / 2;
    bool _live = false;
    bool _is_parallel = false;
};

// The widget of one condition node: a branch group for "series" and "parallel", else a leaf.
QWidget* _build_condition_widget(ListHandle items, int index, Ctx& ctx, QWidget* parent = nullptr);

// The dashed outline of a selected symbol element, painted from its own paint handler.
void _paint_selection_outline(QWidget* widget);

// ---- Outputs --------------------------------------------------------------------------------

class CoilSymbolWidget;
class ContinuationMarker;

// One output of a rung: a coil as its symbol under its tag, anything else as a framed box with
// its summary. Click selects, double-click edits, the menu deletes, a drag moves it; in the live
// monitor it shows its own state, never the rung's condition.
class OutputElementWidget : public ClickableFrame {
    Q_OBJECT
public:
    OutputElementWidget(ListHandle outputs, int index, Ctx& ctx, QWidget* parent = nullptr);

    void set_live(bool active);
    void set_selected(bool active);
    bool live() const noexcept { return _live; }
    bool selected() const noexcept { return _selected; }
    bool is_box() const noexcept { return _is_box; }
    QLabel* label() const noexcept { return _lbl; }
    void refresh_live(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot);

    // Edits of the routine; a delete always asks for a rebuild, an edit only when confirmed.
    void edit();
    void delete_element();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply_box_style();

    // Valid until the next rebuild, which follows every change of the routine's lists; the
    // delete checks it against the routine first, as it may run after the menu's loop.
    ListHandle _outputs;
    int _index;
    Ctx& _ctx;
    bool _live = false;
    bool _selected = false;
    bool _is_box = false;
    CoilSymbolWidget* _symbol = nullptr;
    QLabel* _lbl = nullptr;
};

// The outputs of a rung stacked at the bottom, so the last one sits on the rung's wire. In the
// edit view it takes output kinds from the palette and output moves from this canvas.
class OutputsColumn : public QFrame {
    Q_OBJECT
public:
    // An absent "outputs" is added to the rung; one that is no list is shown as empty and kept.
    OutputsColumn(Json& rung, Ctx& ctx, QWidget* parent = nullptr);

    // Raises the bottom output by `lift` pixels (none for a lift below 0).
    void set_wire_lift(int lift);
    void refresh_live(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot);
    const std::vector<OutputElementWidget*>& output_widgets() const noexcept { return _output_widgets; }
    ListHandle outputs() const noexcept { return _outputs; }
    // The position in the outputs a drop at y lands at.
    int drop_index(double drop_y) const;
    // A palette output of `kind`, edited in its dialog and, once accepted, inserted at `index`
    // (clamped). False when nothing was inserted. The canvas may be rebuilt meanwhile.
    bool insert_dropped_output(std::string_view kind, int index);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void handle_move_drop(QDropEvent* event);

    Ctx& _ctx;
    // Valid until the next rebuild, which follows every change of the routine's lists.
    ListHandle _outputs = nullptr;
    QVBoxLayout* _layout = nullptr;
    std::vector<OutputElementWidget*> _output_widgets;
};

// ---- Wrapped conditions ---------------------------------------------------------------------

// Half-open item ranges, one per row.
using RowBreaks = std::vector<std::pair<int, int>>;

// The rows a series of items of these widths takes at this budget: greedy, a row closing only
// when the next item would make it wider than the budget. An item wider than the budget gets a
// row of its own.
RowBreaks _wrap_breaks(const std::vector<int>& widths, int budget);

// A rung's root series split into rows stacked at the bottom, each a root row over its range,
// joined by continuation markers. Answers like a root BranchGroupWidget.
class WrappedConditionWidget : public QWidget {
    Q_OBJECT
public:
    WrappedConditionWidget(Json& node, ListHandle items, int index, Ctx& ctx, const RowBreaks& breaks,
                           QWidget* parent = nullptr);

    int realign();
    int wire_from_bottom() const noexcept { return _wfb; }
    bool live_eval(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot);
    const std::vector<BranchGroupWidget*>& rows() const noexcept { return _rows; }
    // Per row; null where the row has none.
    const std::vector<ContinuationMarker*>& in_markers() const noexcept { return _in_markers; }
    const std::vector<ContinuationMarker*>& out_markers() const noexcept { return _out_markers; }

private:
    std::vector<BranchGroupWidget*> _rows;
    std::vector<std::vector<QSpacerItem*>> _row_spacers;
    std::vector<ContinuationMarker*> _in_markers;
    std::vector<ContinuationMarker*> _out_markers;
    int _wfb = SYMBOL_H / 2;
};

// ---- Rails, arrow and markers ---------------------------------------------------------------

// The left power rail: a RAIL_W bar flush with the widget's right edge, where the rung wire
// starts; a wider widget keeps a clickable margin left of the bar.
class PowerRail : public QFrame {
    Q_OBJECT
public:
    explicit PowerRail(int width = RAIL_W, QWidget* parent = nullptr);
    // Repaints only when the colour changes: the live refresh calls it after every scan.
    void set_color(const QColor& color);
    const QColor& color() const noexcept { return _color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _color;
};

// The edit view's rail: 5 pixels wide, a left press selects the rung at once. Every press stops
// here, so it never reaches the rung or the canvas behind.
class RungRail : public PowerRail {
    Q_OBJECT
public:
    RungRail(ListHandle rungs, int index, Ctx& ctx, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Valid until the next rebuild, which follows every change of the routine's lists.
    ListHandle _rungs;
    int _index;
    Ctx& _ctx;
};

// A piece of rung wire with a live look; repaints only when the state changes.
class LiveWireWidget : public QWidget {
    Q_OBJECT
public:
    void set_live(bool active);
    bool live() const noexcept { return _live; }

protected:
    using QWidget::QWidget;
    // The wire's height in this widget: SYMBOL_H / 2 above the bottom edge.
    int wire_y() const;
    QColor wire_color() const;

private:
    bool _live = false;
};

// The wire from the condition into the outputs, ending in an open arrowhead at the right edge.
class WireArrowWidget : public LiveWireWidget {
    Q_OBJECT
public:
    static constexpr int W = 20;
    explicit WireArrowWidget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The vertical connector between the arrow and a column of several outputs, the full height
// of the rung body.
class OutputsBusRail : public LiveWireWidget {
    Q_OBJECT
public:
    static constexpr int W = 3;
    explicit OutputsBusRail(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// ">>" with a wire stub where a wrapped condition row ends (outgoing) or the next row starts
// (incoming): the wire continues on the next row.
class ContinuationMarker : public LiveWireWidget {
    Q_OBJECT
public:
    static constexpr int W = 24;
    explicit ContinuationMarker(bool incoming, QWidget* parent = nullptr);
    bool incoming() const noexcept { return _incoming; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _incoming;
};

// ---- Rungs ----------------------------------------------------------------------------------

// Set while a rung drag runs: the canvas it started on. A rung drop from another canvas is
// refused, as its index names a rung of another routine.
std::optional<const CanvasHost*>& rung_drag_source();

// The rung number in the edit view's header: a click selects the rung, a drag past
// DRAG_THRESHOLD pixels (Manhattan) carries "ladder_rung:" and the rung's index.
class RungDragLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr int DRAG_THRESHOLD = 6;
    RungDragLabel(const QString& text, int index, const CanvasHost* canvas, QWidget* parent = nullptr);
    std::function<void()> select_callback;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int _index;
    const CanvasHost* _canvas;
    std::optional<QPoint> _drag_start;
};

// One rung: a header with its number and inline comment, and a body with the rail, the
// condition (on one row or wrapped), the arrow, the bus rail of several outputs and the outputs
// column. It takes rung drags of its own canvas and reorders the rung list.
class RungWidget : public QFrame {
    Q_OBJECT
public:
    // What a rung needs besides its condition and its outputs.
    static constexpr int FIXED_W = 48;
    RungWidget(ListHandle rungs, int index, Ctx& ctx, QWidget* parent = nullptr);

    // The rung's width on one row, from the polished size hints of its pieces.
    int natural_width() const noexcept { return _natural_width; }
    bool selected() const noexcept { return _selected; }
    void refresh_live(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot);
    // Lines the arrow and the bottom output up with the condition's wire.
    void realign();

    // One of the two is set: the condition on one row, or wrapped.
    BranchGroupWidget* condition_row() const noexcept { return _condition_row; }
    WrappedConditionWidget* wrapped_condition() const noexcept { return _wrapped; }
    OutputsColumn* outputs_column() const noexcept { return _outputs_col; }
    PowerRail* rail() const noexcept { return _rail; }
    WireArrowWidget* arrow() const noexcept { return _arrow; }
    OutputsBusRail* outputs_bus() const noexcept { return _outputs_bus; }
    QLabel* number_label() const noexcept { return _number; }
    QLineEdit* comment_edit() const noexcept { return _comment; }
    int wire_lift() const noexcept { return _lift; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* build_condition(Json& rung);
    Json& rung();

    // Valid until the next rebuild, which follows every change of the routine's lists.
    ListHandle _rungs;
    int _index;
    Ctx& _ctx;
    bool _selected = false;
    int _natural_width = 0;
    int _lift = 0;
    Json _no_rung;  // what a rung entry that is no map is shown as
    PowerRail* _rail = nullptr;
    OutputsColumn* _outputs_col = nullptr;
    BranchGroupWidget* _condition_row = nullptr;
    WrappedConditionWidget* _wrapped = nullptr;
    WireArrowWidget* _arrow = nullptr;
    QSpacerItem* _arrow_spacer = nullptr;
    OutputsBusRail* _outputs_bus = nullptr;
    QLabel* _number = nullptr;
    QLineEdit* _comment = nullptr;
};

}  // namespace velquor::ladder
