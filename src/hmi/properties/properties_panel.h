#pragma once
// PropertiesPanel: the Edit-mode form of the right-hand column. It rebuilds its form from scratch
// for the widget shown (the last one selected on the canvas) on every selection change and every
// refresh, and every edit made in it goes through one edit path that changes the widget, copies
// what changed to the other selected widgets of exactly the same class and announces the change.
//
// The panel needs no widget family's header: a class test goes by the classes' own names in the
// Qt meta-object chain (what the record's "type" is made of), a family's own fields are read and
// written through the widget record (the keys its to_dict writes and its from_dict reads), and an
// operation that only some classes have (refresh_labels, _apply_bg_color, ...) is called when the
// class declares it Q_INVOKABLE. The section builders of the other widget families are registered
// by class name (register_section_builder); those of this folder are seeded at the first use.
//
// Its methods are spread over files by area: properties_panel.cpp (frame, dispatcher, edit path),
// properties_panel_rows.cpp (row builders, tag fields, colour rows), properties_panel_common.cpp
// (the groups every widget shares), properties_panel_inline.cpp (the numeric display, gauge,
// push button and indicator sections), properties_panel_charts.cpp (the chart sections) and
// properties_panel_sections_misc.cpp (recipe, rotary switch and P&ID symbol sections, message
// rows); section_kit.h holds what those sections share.
#include <cfloat>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/json.h"

class QColorDialog;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace velquor {

class Canvas;
class DigitalTwinWidget;
class HMIWidget;
class LeakTestTwinWidget;
class TrendChart;
class TwinChartsWidget;
class TwinWidgetBase;

// Style sheets of every group box, edit control and small row button of the panel's forms.
extern const char* const GRP_SS;
extern const char* const EDIT_SS;
extern const char* const BROWSE_SS;

// The widget classes that get the Rotation group.
extern const std::vector<std::string> ROTATABLE;

// True when obj's class, or a class it derives from, has this name (namespaces dropped), as the
// widget record's "type" names it.
bool is_widget_class(const QObject* obj, std::string_view class_name);
bool is_widget_class_in(const QObject* obj, const std::vector<std::string>& class_names);
// Calls the object's invokable operation `name` without arguments; false when its class has none.
bool invoke_widget_operation(QObject* obj, const char* name);
// Puts the widget's captions back from its fields, for the classes whose captions follow them
// only through refresh_labels; other classes are left alone.
void refresh_captions(HMIWidget* w);

// The palette's catalogue as (display name, class name) pairs in palette order. The palette hands
// its catalogue over with set_palette_catalogue_source; until then every name stays a class name.
using PaletteCatalogue = std::vector<std::pair<std::string, std::string>>;
void set_palette_catalogue_source(std::function<PaletteCatalogue()> source);
// The palette's display name of a widget type, or the type name itself when the palette does not
// list it.
std::string _palette_display_name(const std::string& type_name);

// One field of a widget's record: the value its to_dict writes under `key`, null when absent.
Json widget_field(const HMIWidget* w, const std::string& key);
// Changes the widget's record through `change` and has the widget read it back (from_dict), so a
// family's own fields are edited without its header. Throws what from_dict throws.
void edit_widget_record(HMIWidget* w, const std::function<void(Json&)>& change);
void set_widget_field(HMIWidget* w, const std::string& key, const Json& value);

// Whether a number field of the panel takes v: a number box holds only finite values inside its
// range (the tag range rows span every finite real), never an infinity or NaN.
bool panel_number_ok(double v, double mn = -DBL_MAX, double mx = DBL_MAX);

// Text form of a record value in a line edit: text unchanged, an integer in decimal, a real in
// its shortest form (a whole real keeps ".0"), anything else as compact JSON.
QString value_text(const Json& value);

// A line edit that opens the tag browser on double-click when it has a callable for that.
class TagLineEdit : public QLineEdit {
    Q_OBJECT
public:
    TagLineEdit(const QString& text, std::function<void()> on_double_click, QWidget* parent = nullptr);
    std::function<void()> _on_double_click;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class PropertiesPanel : public QWidget {
    Q_OBJECT

public:
    using TagSource = std::function<Json()>;                 // a list of tag maps
    using AddTagsSource = std::function<Json(const Json&)>;  // new tag maps -> names added
    using ListSource = std::function<Json()>;
    using CustomColorsCallback = std::function<void(const Json&)>;
    using EditFn = std::function<void()>;
    // A widget family's own section: appends its group boxes to the form for the shown widget.
    using SectionBuilder = std::function<void(PropertiesPanel& panel, QFormLayout* form, HMIWidget* w)>;

    // Record keys that an edit never copies to the other selected widgets.
    static const std::set<std::string> _NO_PROPAGATE_FIELDS;

    explicit PropertiesPanel(QWidget* parent = nullptr);
    ~PropertiesPanel() override;

    // ---- Sources and entry points -------------------------------------------------------------
    // Each stores its callable and does nothing else; the panel asks a source afresh every time a
    // row or a picker needs its data.
    void set_tag_source(TagSource source) { _tag_source = std::move(source); }
    void set_add_tags_source(AddTagsSource source) { _add_tags_source = std::move(source); }
    void set_dialog_source(ListSource source) { _dialog_source = std::move(source); }
    void set_twin_source(ListSource source) { _twin_source = std::move(source); }
    void set_groups_source(ListSource source) { _groups_source = std::move(source); }
    void set_custom_colors_changed_callback(CustomColorsCallback cb) { _custom_colors_changed_cb = std::move(cb); }
    void set_canvas(Canvas* canvas);
    // Shows the widget (nullptr: none) and rebuilds the form at once.
    void set_widget(HMIWidget* widget);
    void refresh() { _rebuild(); }
    void _clear();
    // The widget shown, or nullptr (also once its Qt object is gone).
    // The shown widget and every widget a form holds are guarded pointers: they read null once
    // the widget's Qt object is gone, so nothing destroyed is ever touched.
    HMIWidget* shown_widget() const { return _widget.data(); }

    // The section builder of a widget family, by class name; a later registration replaces it.
    static void register_section_builder(const std::string& class_name, SectionBuilder builder);
    static void unregister_section_builder(const std::string& class_name);

    // ---- Row builders ----------------------------------------------------------------------------
    QLineEdit* _styled_edit(const Json& val = Json(""));
    // A field of a text the widget writes to its tag: it takes a text whole; one longer than a tag
    // takes is refused with a box naming the field, and the field shows `stored` again. True when
    // refused (nothing is to be written).
    bool _refused_tag_text(QLineEdit* edit, const QString& field, const Json& stored);
    QLabel* _hint_label(const QString& text);
    QDoubleSpinBox* _dspin(double val = 0.0, double mn = -1000000.0, double mx = 1000000.0);
    QSpinBox* _ispin(int val = 0, int mn = 0, int mx = 999);
    QLineEdit* _tag_row(QFormLayout* form_layout, const QString& label, const QString& current_val,
                        std::function<void(const QString&)> on_change,
                        std::function<void(QLineEdit*)> on_browse = {}, bool double_click_browse = false);
    // The standard browse action of a tag field: the tag picker, its pick written into the field.
    void _open_tag_browser(QLineEdit* edit);
    std::function<void(QLineEdit*)> _browse() {
        return [this](QLineEdit* e) { _open_tag_browser(e); };
    }
    // The value range of the named tag's data type, or nullopt.
    std::optional<std::pair<Json, Json>> _type_range_for_tag(const std::string& tag_name) const;
    // A grid "Value" cell (a map with cell_type, tag_name, value_min, value_max) still at 0..100
    // takes its tag type's range, once; true when the cell changed.
    bool _maybe_default_cell_value_range(Json& cell) const;

    // ---- Form ------------------------------------------------------------------------------------
    void _rebuild();
    // The trend chart's sampling hint: "≈ <shown> shown / <retained> retained @ <interval> ms".
    static QString _trend_hint_text(const TrendChart& w);
    // The grid view whose cell signals the current form is connected to (its section sets it).
    void set_connected_grid(QObject* grid) { _connected_grid = grid; }

    // ---- Twin sections (properties_panel_twins.cpp) ----------------------------------------------
    // Who may reset the twin's baseline: the last rows of its "Baseline / Thresholds" group.
    void _build_twin_reset_auth_rows(QFormLayout* gf, TwinWidgetBase* w);
    void _build_digital_twin_sections(QFormLayout* form, DigitalTwinWidget* w);
    void _build_leak_test_twin_sections(QFormLayout* form, LeakTestTwinWidget* w);
    void _build_twin_charts_sections(QFormLayout* form, TwinChartsWidget* w);

    // ---- Colours ---------------------------------------------------------------------------------
    // Runs the one shared colour dialog on `current`; reports the custom swatches afterwards,
    // accepted or not; an invalid colour when cancelled.
    QColor _get_color(const QString& current);
    // A swatch for the record field attr of w; a valid pick sets it through the edit path.
    QPushButton* _color_button(HMIWidget* w, const std::string& attr, std::function<void()> on_update = {});
    // A row for entry idx of w's "color_map" (value, colour, optionally blink, remove). A null
    // apply_fn restyles the widget's background (_apply_bg_color).
    QWidget* _build_color_map_row(HMIWidget* w, int idx, std::function<void()> refresh_fn,
                                  std::function<void()> apply_fn = {}, bool show_blink = false);
    // A row for entry idx of a numeric display's "color_map" (min, max, colour, blink, remove).
    QWidget* _build_bg_range_row(HMIWidget* w, int idx, std::function<void()> refresh_fn);
    // A row for entry idx of a text label's "message_map" (value, message, remove). Every change is
    // made on the list first, so it stays on the shown label.
    QWidget* _build_message_map_row(HMIWidget* w, int idx, std::function<void()> refresh_fn);
    QPushButton* _entry_color_button(const QPointer<HMIWidget>& guard, int idx, const Json& entry,
                                     std::function<void(HMIWidget*)> after);

    // ---- Edit path -------------------------------------------------------------------------------
    void _apply(const EditFn& fn);
    // `_apply` of a change to the widget w captured by a form row; nothing happens to w once it
    // has been destroyed.
    void _apply_to(HMIWidget* w, const std::function<void(HMIWidget*)>& fn);
    void _propagate_to_selection_siblings(const Json& before);
    // True when the canvas selection holds another widget of exactly the shown widget's class.
    bool _has_selection_siblings() const;
    void _call_refresh();

    // ---- Fields ----------------------------------------------------------------------------------
    TagSource _tag_source;
    AddTagsSource _add_tags_source;
    ListSource _dialog_source;
    ListSource _groups_source;
    ListSource _twin_source;
    CustomColorsCallback _custom_colors_changed_cb;
    QColorDialog* _shared_color_dialog = nullptr;
    QPointer<Canvas> _canvas;
    QPointer<QObject> _connected_grid;
    QPointer<HMIWidget> _connected_tag_widget;
    QLabel* _subtitle = nullptr;
    QWidget* _form_container = nullptr;
    QVBoxLayout* _form_layout = nullptr;
    QLabel* _placeholder = nullptr;

signals:
    void properties_changed();

private:
    Json _tags() const;
    QString _subtitle_text(const HMIWidget* w) const;
    void _on_tag_browse_requested(HMIWidget* w);

    // Common groups.
    void _build_general_group(QFormLayout* form, HMIWidget* w);
    void _on_tag_changed(HMIWidget* w, const QString& text);
    void _build_visibility_group(QFormLayout* form, HMIWidget* w);
    void _build_authorization_group(QFormLayout* form, HMIWidget* w);
    void _on_group_toggle(bool state, HMIWidget* w, const std::string& name);
    void _build_rotation_group(QFormLayout* form, HMIWidget* w);
    void _build_font_group(QFormLayout* form, HMIWidget* w);
    void _build_geometry_group(QFormLayout* form, HMIWidget* w);

    // Inline sections.
    void _build_display_group(QFormLayout* form, HMIWidget* w);
    void _build_color_zones_group(QFormLayout* form, HMIWidget* w);
    void _build_write_group(QFormLayout* form, HMIWidget* w);
    void _build_background_group(QFormLayout* form, HMIWidget* w);
    void _build_push_button_section(QFormLayout* form, HMIWidget* w);
    void _build_indicator_section(QFormLayout* form, HMIWidget* w);

    static std::map<std::string, SectionBuilder>& _section_builders();

    QPointer<HMIWidget> _widget;
    bool _rebuilding = false;
};

// Geometry group helpers, exposed for their tests.
// Column letters of zone column n (0 "A", 26 "AA").
std::string _col_lbl(long long n);
// (col, row) from 0 of a zone address such as "B3" (letters then digits, spaces around allowed),
// or nullopt; an address too far out to place a widget is refused too.
std::optional<std::pair<long long, long long>> _parse_zone(const std::string& text);

}  // namespace velquor
