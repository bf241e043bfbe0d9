#pragma once
// HMIWidget: the base of every screen widget. It keeps the widget's logical (zoom 1.0) geometry
// beside its on-screen geometry, handles Edit-mode selection, drag, resize and the context menu,
// applies Run-mode visibility and authorization, offers Run-mode keyboard entry to the classes
// that switch it on, and writes and reads the base keys of the widget record.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QCursor>
#include <QFont>
#include <QFrame>

#include "core/json.h"
#include "hmi/canvas/canvas_host.h"
#include "session/project/clip_store.h"

class QDialog;
class QMenu;
class QPainter;

namespace velquor {

class MomentaryRelease;

// Side, in screen pixels, of each square resize handle.
inline constexpr int HANDLE_SIZE = 12;
// A widget narrower or lower than this, in screen pixels, has no resize handles.
inline constexpr int MIN_HANDLE_SIZE = 24;
// What an unauthorised user group gets of a widget in Run mode, in the order the properties
// panel offers them.
inline constexpr std::array<std::string_view, 2> AUTH_MODES{"Hidden", "Read-only"};

// A widget record that cannot be read: not a map, or a key holding a value of the wrong kind.
class WidgetRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A number of a widget record that keeps its JSON kind: a value read as an integer is written
// back as that integer, a value the widget derives itself (a division by the zoom) is a real. So
// a record that is loaded and saved again reads exactly as before.
class RecordNumber {
public:
    RecordNumber(double value = 0.0) : _value(value) {}  // NOLINT: a real is a RecordNumber
    static RecordNumber integer(std::int64_t value);
    // Throws WidgetRecordError naming `key` when j is not a number.
    static RecordNumber from_json(const Json& j, std::string_view key);

    operator double() const { return _value; }  // NOLINT: used as a real everywhere
    double value() const { return _value; }
    bool is_integer() const { return _integer.has_value(); }
    Json to_json() const;

private:
    double _value;
    std::optional<std::int64_t> _integer;
};

class HMIWidget : public QFrame {
    Q_OBJECT

public:
    // The one clipboard format of copied widgets: the UTF-8 JSON text of an array of records.
    static constexpr const char* CLIPBOARD_MIME = "application/x-dravo-widgets";
    // Style sheet of the widget context menu, its submenus and the canvas background menu.
    static const char* const MENU_SS;
    // The records of the last copy in this process; stands in when the system clipboard holds
    // nothing of ours.
    static std::optional<Json> _clipboard;

    explicit HMIWidget(QWidget* parent = nullptr);
    ~HMIWidget() override;

    // The record's "type": the class's own name (its key in WIDGET_REGISTRY).
    virtual std::string type_name() const;

    // Settings, edited by the properties panel and saved in the record.
    std::string widget_id;
    std::string group_id;
    // The widget's single tag. Read and write it through single_tag()/set_single_tag() wherever
    // any widget class may stand behind the pointer: a class with several tags maps it onto one
    // of its own (a chart's first series).
    std::string tag_name;
    RecordNumber tag_min{0.0};
    RecordNumber tag_max{100.0};
    std::string widget_label = "Widget";
    bool visibility_enabled = true;
    std::string visibility_tag;
    bool visibility_invert = false;
    std::vector<std::string> allowed_groups;
    std::string auth_mode = "Hidden";
    RecordNumber rotation{0.0};
    std::string font_family = "Tahoma";
    bool font_bold = false;
    bool font_italic = false;
    std::string text_color = "#1e2d4a";

    // Logical geometry and font size (zoom 1.0), kept by the move and resize handlers and set by
    // the canvas when it adds, loads and zooms widgets.
    RecordNumber _logical_x{0.0};
    RecordNumber _logical_y{0.0};
    RecordNumber _logical_w{120.0};
    RecordNumber _logical_h{80.0};
    double _logical_font_size = 10.0;
    // Whether a selected widget draws and offers its resize handles; the canvas clears it on the
    // members of a selection of two or more.
    bool _show_handles = true;

    bool selected() const { return _selected; }
    virtual void set_selected(bool value);
    bool edit_mode() const { return _edit_mode; }
    // Widget classes with Run-mode timers or input extend it, calling this first.
    virtual void set_edit_mode(bool value);
    int font_size() const { return _font_size; }
    void set_font_size(int value);

    // The surface the widget sits on, or nullptr when its parent is not a canvas host.
    CanvasHost* canvas_host() const;

    // Schedules a repaint of the widget, or of a part of it. These hide QWidget::update, so that
    // every repaint a widget asks for goes through the surface it stands on: a canvas gathers the
    // repaints of one turn of the event loop into one region of its own, and Qt then clips that
    // one region against the widgets instead of clipping every widget against all its siblings.
    // An opaque widget, or one without a canvas, repaints by itself as before.
    void update();
    void update(const QRect& rect);

    // The single-tag accessor pair; the base record keys, all_tags and the properties panel's
    // common tag row use it. The default is the plain field.
    virtual std::string single_tag() const { return tag_name; }
    virtual void set_single_tag(const std::string& value) { tag_name = value; }

    // Record (the base keys, in their fixed order). Classes extend both, calling the base first.
    virtual Json to_dict() const;
    // to_dict for an undo snapshot. A widget whose record embeds a large text (a camera's clip)
    // puts the text's digest in its place and adds the shared text to `clips` under its key, so
    // the history holds one copy of it however many states it keeps. The default is to_dict.
    virtual Json to_snapshot_dict(RecordClips& /*clips*/) const { return to_dict(); }
    // Throws WidgetRecordError when d is not a map or a base key holds a value of the wrong kind;
    // the widget is then left unchanged.
    virtual void from_dict(const Json& d);
    // A field of the record whose text a Run-mode tap writes to a tag: the value at `key`, or with
    // `member` set, that member of every map in the list at `key`. The properties panel takes such
    // a text whole and refuses one longer than a tag takes.
    struct WrittenText {
        std::string key;
        std::string member;
    };
    virtual std::vector<WrittenText> written_texts() const { return {}; }
    // The tags the canvas subscribes the widget to: single_tag() and the colour tag, when not empty.
    virtual std::set<std::string> all_tags() const;
    // Whether all_tags() holds the name; a class of many tags answers without making the set.
    virtual bool uses_tag(const std::string& name) const { return all_tags().count(name) != 0; }
    // A value of one of all_tags(); the base shows it through set_value whatever the name.
    virtual void receive_tag(const std::string& name, const Json& value);
    virtual void set_value(const Json& value);
    // True: the widget keeps itself alive when its screen is cleared (see WidgetType::reattach).
    virtual bool on_screen_teardown() { return false; }
    // True: on a canvas that is only drawn once (Canvas::picture_only) the widget keeps its
    // Edit-mode look, because leaving Edit mode would start work that outlives the picture (a
    // camera capture).
    virtual bool stays_in_edit_mode_for_pictures() const { return false; }
    // Pushes the fonts to child labels and controls; called after from_dict, resizes and zooms.
    virtual void _update_fonts() {}

    // Run-mode visibility and authorization.
    void set_visibility_tag_value(const Json& value);
    void _apply_runtime_visibility();
    void _update_auth_overlay();
    bool _tag_visible() const { return _tag_visible_value; }
    // The Read-only lock overlay; nullptr until it was first needed.
    QFrame* _auth_overlay() const { return _overlay; }
    bool _auth_overlay_shown() const { return _overlay && !_overlay->isHidden(); }
    QWidget* _focus_ring() const { return _ring; }
    void _sync_keyboard_focus();

    // A Run-mode press wrote its ON and the matching OFF is still owed (see _press_writes).
    bool _press_active() const;

    // Edit-mode selection marks: whether they show, and the frame and handles painted with `p`
    // in this widget's coordinates. A class whose child covers its face paints them on it too.
    bool _selection_shown() const;
    void _paint_selection(QPainter& p) const;

    // Edit-mode gestures and menus.
    std::optional<std::string> _handle_at(const QPoint& pos) const;
    static QCursor _resize_cursor(const std::string& handle);
    // Builds the context menu for the current state; the caller owns it (its parent is this).
    QMenu* _build_context_menu();
    void _show_context_menu(const QPoint& global_pos);
    void _ctx_copy();
    void _ctx_paste();
    void _ctx_reorder(const std::string& action);
    virtual void _request_delete();
    void _request_delete_all();
    // Builds the help dialog of this widget's type; the caller owns it.
    QDialog* _build_help_dialog();
    void _show_widget_help();

signals:
    // The widget asks to be selected (a left press in Edit mode, or Properties in its menu).
    void selected_changed(velquor::HMIWidget* widget);
    // One drag step moved the widget by this many pixels.
    void drag_moved(int dx, int dy);
    // An Edit-mode double-click off the handles asks for the tag browser.
    void tag_browse_requested();

protected:
    // Hooks for widget classes; the base behaviour is neutral.
    virtual bool _keyboard_writable() const { return false; }
    virtual void _open_keyboard_entry(const QString& initial = QString());
    virtual QString _keyboard_copy_text() const { return QString(); }
    virtual QString _keyboard_paste_text(const QString& text) const { return text; }
    virtual bool _add_context_actions(QMenu* menu);
    virtual QString _delete_action_label() const { return QStringLiteral("Delete"); }
    virtual bool _selection_frame_visible() const { return true; }
    // The live resize handles, in hit-testing order (tl, tr, bl, br, tc, bc, lc, rc).
    virtual std::vector<std::pair<std::string, QRect>> _handles() const;
    // A class with a colour tag returns it, so that all_tags() lists it.
    virtual std::string _color_tag() const { return std::string(); }
    // The one path of a Run-mode press that writes (a momentary output, a button cell): every
    // class that writes on a press takes its presses through it, so each tap of a quick pair is
    // written, in the order pressed, each after a scan read the one before. Once a widget has
    // pressed through it, the second press of a pair, which the window system reports as a
    // double-click, reaches mousePressEvent as the press it is. The base ends the held press
    // whenever the release can no longer come: the widget hidden (screen switch, visibility tag,
    // popup closed) or disabled (authorization), the mouse grab lost, or Edit mode entered.
    // Without that a machine output could stay on after the operator's hand is gone.
    MomentaryRelease& _press_writes();
    // For the destructor of a class that writes on a press: the owed and waiting writes, now,
    // while the class's signals still reach their receivers.
    void _end_press_writes();
    // What a class undoes of its own when a press is interrupted (a face shown down), before
    // the press path writes what it owes.
    virtual void _interrupt_press() {}

    // A font from the widget's settings; each argument given replaces the widget's own value.
    QFont _make_font(std::optional<int> size = std::nullopt, std::optional<bool> bold = std::nullopt,
                     std::optional<bool> italic = std::nullopt,
                     std::optional<std::string> family = std::nullopt) const;
    // Turns the painter about the widget's centre by `rotation`, content laid out in eff_w x eff_h.
    void _apply_rotation(QPainter& painter, std::optional<double> eff_w = std::nullopt,
                         std::optional<double> eff_h = std::nullopt) const;
    bool _run_mode_clipboard_key(QKeyEvent* event) const;
    virtual void _do_resize(const QPoint& parent_pos);
    // An Edit-mode drag or resize is under way (the release handler ends it).
    bool _gesture_in_progress() const { return _dragging || _resize_handle.has_value(); }
    // For the event filter of a class built from child controls: in Edit mode a mouse press,
    // move or release on a child goes, unchanged (positions relative to that child), to this
    // widget's own handlers and is consumed (true). Anything else is left to the child (false).
    bool _forward_edit_mouse(QEvent* event);

    // For a family that paints only its own picture: the background and border that a container's
    // style sheet gives its children (a popup screen's, a scroll area's) are not painted behind
    // it. It costs no style sheet of its own, which would cost every widget several KB of rule
    // caches and a parse on every screen load. A family that gives itself a sheet of its own at
    // times turns it off for those times, before the sheet is set.
    void _show_through_container_sheets(bool on = true) { _through_container_sheets = on; }

    bool event(QEvent* ev) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Zoom of the parent surface (1.0 without a canvas host, or when it reports 0), and whether
    // the logical values follow the geometry now (a parent that is not re-applying a zoom).
    double _parent_zoom() const;
    bool _logical_follows_geometry() const;
    std::vector<HMIWidget*> _context_targets() const;

    bool _edit_mode = true;
    bool _through_container_sheets = false;  // see _show_through_container_sheets
    bool _selected = false;
    QPoint _drag_offset{0, 0};
    bool _dragging = false;
    std::optional<std::string> _resize_handle;
    std::optional<QRect> _resize_start_rect;
    std::optional<QPoint> _resize_start_mouse;
    bool _tag_visible_value = true;
    int _font_size = 10;
    QFrame* _overlay = nullptr;
    QWidget* _ring = nullptr;
    // See _press_writes; made by the first press that writes.
    std::unique_ptr<MomentaryRelease> _press_path;
    // The unknown auth_mode text last warned about, so a typo is logged once, not per refresh.
    std::string _warned_auth_mode;
};

// Truth of a visibility tag value: a text is true when, lower-cased, it is "1", "true" or "on";
// any other value by its plain truth (non-zero, non-empty, true).
bool visibility_value_truth(const Json& value);

// Why d cannot be read by HMIWidget::from_dict, or nullopt when its base keys are well formed.
std::optional<std::string> base_record_problem(const Json& d);

}  // namespace velquor
