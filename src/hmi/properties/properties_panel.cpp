// PropertiesPanel: the frame, the form dispatcher, the edit path with its multi-selection
// propagation and the canvas double-click tag browse.
#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/py_number.h"
#include "hmi/canvas/canvas.h"
#include "hmi/properties/custom_colors.h"
#include "session/project/canvas_undo.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "hmi/widgets/base.h"

namespace velquor {

const char* const GRP_SS =
    "QGroupBox{color:#2563ab; border:1px solid #c8d0e0; margin-top:6px; border-radius:4px;} "
    "QGroupBox::title{subcontrol-origin:margin; left:6px;}";
const char* const EDIT_SS = "background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; padding:2px;";
const char* const BROWSE_SS =
    "background:#eef4ff; color:#2563ab; border:1px solid #c8d0e0; border-radius:3px; padding:1px 6px; "
    "font-size:9pt;";

const std::vector<std::string> ROTATABLE = {
    "ShapeWidget",  "TankWidget",          "ValveWidget",       "MotorWidget",        "PipeWidget",
    "ConveyorWidget", "PistonWidget",      "ScaleWidget",       "RulerWidget",        "ToggleSwitchWidget",
    "MultiStateLampWidget", "AlarmBannerWidget", "RotarySwitchWidget", "PIDSymbolWidget"};

const std::set<std::string> PropertiesPanel::_NO_PROPAGATE_FIELDS = {"x", "y", "w", "h", "type", "widget_id"};

namespace {

// Scrolling the panel over a spin box, combo box or slider must not change its value: such a
// control takes the wheel only once it has focus (a click or Tab), otherwise the panel scrolls.
// It sees every control as it is first shown, so rows added later are covered too.
class WheelNeedsFocus : public QObject {
public:
    explicit WheelNeedsFocus(QWidget* panel) : QObject(panel), _panel(panel) { qApp->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Wheel && type != QEvent::Polish) return false;
        auto* control = qobject_cast<QWidget*>(watched);
        if (!control || !is_value_control(control) || !_panel->isAncestorOf(control)) return false;
        if (type == QEvent::Polish) {
            // Without the wheel bit, the wheel no longer gives the control focus on its way.
            if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (control->hasFocus()) return false;
        event->ignore();  // handled here and not accepted: it goes on to the parents, the scroll area among them
        return true;
    }

private:
    static bool is_value_control(QWidget* w) {
        return qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QSlider*>(w);
    }
    QWidget* _panel;
};

// The form fits the pane's width, which has no horizontal scroll bar: every control is fitted as
// it is first shown, so the rows a list or a cell editor builds later are fitted too.
class FitToPane : public QObject {
public:
    explicit FitToPane(QWidget* panel) : QObject(panel), _panel(panel) { qApp->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Polish) return false;
        if (auto* w = qobject_cast<QWidget*>(watched); w && _panel->isAncestorOf(w)) fit_to_pane(w);
        return false;
    }

private:
    QWidget* _panel;
};

Logger& panel_log() { return get_logger("properties"); }

const char* const PLACEHOLDER_TEXT = "Select a widget\nto edit its properties";

const std::vector<std::string> NO_GENERAL = {"GridView", "AlarmBannerWidget", "DigitalTwinWidget",
                                             "LeakTestTwinWidget", "TwinChartsWidget"};
const std::vector<std::string> NO_CANVAS_BROWSE = {"GridView", "ShapeWidget", "ImageWidget", "AlarmBannerWidget",
                                                   "CameraWidget"};

// The classes with a section of their own, in test order; the push button and the indicator are
// built here, the others by their families' registered builders.
const char* const DISPATCH[] = {
    "DigitalTwinWidget", "LeakTestTwinWidget", "TwinChartsWidget", "TrendChart",     "DualAxisTrendChart",
    "BarChartWidget",    "XYChartWidget",      "StoredXYChartWidget", "RecipeWidget", "PushButton",
    "Indicator",         "StaticLabel",        "ShapeWidget",     "GridView",         "ComboBoxWidget",
    "ImageWidget",       "CameraWidget",       "TankWidget",      "ValveWidget",      "MotorWidget",
    "PipeWidget",        "ConveyorWidget",     "PistonWidget",    "ScaleWidget",      "RulerWidget",
    "ToggleSwitchWidget", "DateTimeEntryWidget", "SliderWidget",  "MultiStateLampWidget", "AlarmBannerWidget",
    "RotarySwitchWidget", "PIDSymbolWidget"};

std::function<PaletteCatalogue()>& palette_source() {
    static std::function<PaletteCatalogue()> source;
    return source;
}

// The classes whose captions follow their fields only through refresh_labels.
const std::vector<std::string> WITH_REFRESH_LABELS = {"NumericDisplay", "StaticLabel",   "PushButton",
                                                      "SliderWidget",   "ComboBoxWidget", "DateTimeEntryWidget",
                                                      "RecipeWidget",   "ReportListWidget"};

std::string_view unqualified(const char* class_name) {
    std::string_view name(class_name);
    const auto colon = name.rfind("::");
    return colon == std::string_view::npos ? name : name.substr(colon + 2);
}

}  // namespace

// ---- Free helpers ----------------------------------------------------------------------------

bool is_widget_class(const QObject* obj, std::string_view class_name) {
    if (!obj) return false;
    for (const QMetaObject* m = obj->metaObject(); m; m = m->superClass())
        if (unqualified(m->className()) == class_name) return true;
    return false;
}

bool is_widget_class_in(const QObject* obj, const std::vector<std::string>& class_names) {
    return std::any_of(class_names.begin(), class_names.end(),
                       [obj](const std::string& n) { return is_widget_class(obj, n); });
}

bool invoke_widget_operation(QObject* obj, const char* name) {
    if (!obj) return false;
    const QByteArray signature = QByteArray(name) + "()";
    const int index = obj->metaObject()->indexOfMethod(signature.constData());
    if (index < 0) return false;
    return obj->metaObject()->method(index).invoke(obj, Qt::DirectConnection);
}

// Re-applies the widget's captions: its refresh_labels when the class offers it to the meta
// system, else, for a class known to have one, a read-back of its own record (which applies
// every field, captions included).
void refresh_captions(HMIWidget* w) {
    if (invoke_widget_operation(w, "refresh_labels")) return;
    if (is_widget_class_in(w, WITH_REFRESH_LABELS)) w->from_dict(w->to_dict());
}

void set_palette_catalogue_source(std::function<PaletteCatalogue()> source) { palette_source() = std::move(source); }

std::string _palette_display_name(const std::string& type_name) {
    if (!palette_source()) return type_name;
    for (const auto& [display, class_name] : palette_source()())
        if (class_name == type_name) return display;
    return type_name;
}

Json widget_field(const HMIWidget* w, const std::string& key) {
    if (!w) return Json();
    const Json rec = w->to_dict();
    auto it = rec.find(key);
    return it == rec.end() ? Json() : *it;
}

void edit_widget_record(HMIWidget* w, const std::function<void(Json&)>& change) {
    if (!w) return;
    Json rec = w->to_dict();
    change(rec);
    w->from_dict(rec);
}

void set_widget_field(HMIWidget* w, const std::string& key, const Json& value) {
    edit_widget_record(w, [&](Json& rec) { rec[key] = value; });
}

QString value_text(const Json& value) {
    if (value.is_string()) return to_qstring(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    if (value.is_number_unsigned()) return QString::number(value.get<unsigned long long>());
    if (value.is_number_float()) return to_qstring(py_float_repr(value.get<double>()));
    if (value.is_null()) return QString();
    return to_qstring(json_dumps(value));
}

// ---- TagLineEdit -----------------------------------------------------------------------------

TagLineEdit::TagLineEdit(const QString& text, std::function<void()> on_double_click, QWidget* parent)
    : QLineEdit(text, parent), _on_double_click(std::move(on_double_click)) {}

void TagLineEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (_on_double_click) {
        _on_double_click();
        event->accept();
        return;
    }
    QLineEdit::mouseDoubleClickEvent(event);
}

// ---- Frame -----------------------------------------------------------------------------------

PropertiesPanel::PropertiesPanel(QWidget* parent) : QWidget(parent) {
    // One dialog object for every pick, so its add-to-custom-colours button steps through the grid.
    _shared_color_dialog = &shared_color_dialog();

    setFixedWidth(286);
    // The panel's ground and edge are its own: a rule without a selector would reach every row
    // too (a border on each label and check box). The rows keep the text colour.
    setObjectName(QStringLiteral("PropertiesPanel"));
    setStyleSheet(QStringLiteral("#PropertiesPanel { background:#eef1f8; color:#1e2d4a; border-left:1px solid #c8d0e0; }"
                                 "QLabel, QCheckBox, QRadioButton { color:#1e2d4a; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* title = new QLabel(QStringLiteral("Properties"), this);
    title->setStyleSheet(QStringLiteral("font-size:13pt; font-weight:bold; color:#2563ab;"));
    layout->addWidget(title);

    _subtitle = new QLabel(QString(), this);
    _subtitle->setStyleSheet(QStringLiteral("font-size:9pt; color:#5577aa;"));
    _subtitle->setWordWrap(true);
    _subtitle->hide();
    layout->addWidget(_subtitle);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#c8d0e0;"));
    layout->addWidget(line);

    _form_container = new QWidget;
    _form_layout = new QVBoxLayout(_form_container);
    _form_layout->setContentsMargins(0, 0, 0, 0);
    _placeholder = new QLabel(QString::fromUtf8(PLACEHOLDER_TEXT));
    _placeholder->setAlignment(Qt::AlignCenter);
    _placeholder->setStyleSheet(QStringLiteral("color:#8899bb; font-size:10pt;"));
    _form_layout->addWidget(_placeholder);
    _form_layout->addStretch();

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The panel's ground shows through the scrolled form. Not by a sheet rule, which would reach
    // every row: a check box with a transparent ground draws its box in no colour at all.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(_form_container);
    _form_container->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    new WheelNeedsFocus(this);
    new FitToPane(this);
}

PropertiesPanel::~PropertiesPanel() {
    // The shown widget outlives the panel on the canvas: its browse request must not reach us.
    if (_connected_tag_widget) disconnect(_connected_tag_widget, nullptr, this, nullptr);
}

std::map<std::string, PropertiesPanel::SectionBuilder>& PropertiesPanel::_section_builders() {
    static std::map<std::string, SectionBuilder> builders = [] {
        std::map<std::string, SectionBuilder> built_in;
        add_chart_sections(built_in);
        add_misc_sections(built_in);
        add_equipment_sections(built_in);
        add_label_section(built_in);
        add_control_sections(built_in);
        add_banner_combo_sections(built_in);
        add_grid_sections(built_in);
        add_media_sections(built_in);
        add_camera_sections(built_in);
        add_twin_sections(built_in);
        return built_in;
    }();
    return builders;
}

void PropertiesPanel::register_section_builder(const std::string& class_name, SectionBuilder builder) {
    _section_builders()[class_name] = std::move(builder);
}

void PropertiesPanel::unregister_section_builder(const std::string& class_name) {
    _section_builders().erase(class_name);
}

void PropertiesPanel::set_canvas(Canvas* canvas) { _canvas = canvas; }

void PropertiesPanel::set_widget(HMIWidget* widget) {
    _widget = widget;
    _rebuild();
}

void PropertiesPanel::_clear() {
    // Deferred deletion: a rebuild may run inside a handler of one of these controls.
    while (_form_layout->count() > 1) {
        QLayoutItem* item = _form_layout->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    _placeholder = nullptr;
}

Json PropertiesPanel::_tags() const {
    if (!_tag_source) return Json::array();
    Json tags = _tag_source();
    return tags.is_array() ? tags : Json::array();
}

QString PropertiesPanel::_subtitle_text(const HMIWidget* w) const {
    const QString label = w->widget_label.empty() ? QStringLiteral("Widget") : to_qstring(w->widget_label);
    return label + QString::fromUtf8("  \u00b7  ") + to_qstring(_palette_display_name(w->type_name()));
}

// ---- Form dispatcher -------------------------------------------------------------------------

void PropertiesPanel::_rebuild() {
    // Clearing the form can commit the edit of a control that had the focus (a typed angle), and
    // that edit may ask for a rebuild of its own. The rebuild under way reads every value after
    // the clearing, so the nested request is already served; running it would leave two forms'
    // worth of connections behind.
    if (_rebuilding) return;
    FlagGuard rebuilding(_rebuilding);
    if (_connected_grid) {
        const QMetaObject* m = _connected_grid->metaObject();
        for (const char* sig : {"cell_clicked(int,int)", "cell_double_clicked(int,int)"}) {
            const int index = m->indexOfSignal(sig);
            if (index >= 0) QObject::disconnect(_connected_grid, m->method(index), nullptr, QMetaMethod());
        }
    }
    _connected_grid = nullptr;
    if (_connected_tag_widget) disconnect(_connected_tag_widget, &HMIWidget::tag_browse_requested, this, nullptr);
    _connected_tag_widget = nullptr;

    _clear();

    HMIWidget* w = _widget.data();
    if (!w) {
        _widget = nullptr;
        _subtitle->hide();
        auto* label = new QLabel(QString::fromUtf8(PLACEHOLDER_TEXT));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color:#8899bb;"));
        _form_layout->insertWidget(_form_layout->count() - 1, label);
        return;
    }

    _subtitle->setText(_subtitle_text(w));
    _subtitle->show();

    // Made inside the panel, its layout set first: a group added to the form joins the panel at
    // once, and a section that adds its group before filling it styles each row only once.
    auto* host = new QWidget(_form_container);
    auto* form = new QFormLayout(host);
    form->setLabelAlignment(Qt::AlignRight);
    form->setSpacing(6);

    if (!is_widget_class_in(w, NO_GENERAL)) _build_general_group(form, w);
    _build_visibility_group(form, w);
    _build_authorization_group(form, w);
    if (is_widget_class_in(w, ROTATABLE)) _build_rotation_group(form, w);
    if (!is_widget_class(w, "GridView")) _build_font_group(form, w);
    _build_geometry_group(form, w);
    const bool numeric = is_widget_class(w, "NumericDisplay");
    const bool gauge = is_widget_class(w, "Gauge");
    if (numeric || gauge) _build_display_group(form, w);
    if (gauge) _build_color_zones_group(form, w);
    if (numeric) {
        _build_write_group(form, w);
        _build_background_group(form, w);
    }
    for (const char* class_name : DISPATCH) {
        if (!is_widget_class(w, class_name)) continue;
        if (std::strcmp(class_name, "PushButton") == 0) {
            _build_push_button_section(form, w);
        } else if (std::strcmp(class_name, "Indicator") == 0) {
            _build_indicator_section(form, w);
        } else {
            auto it = _section_builders().find(class_name);
            if (it == _section_builders().end() || !it->second) continue;
            try {
                it->second(*this, form, w);
            } catch (const std::exception& e) {
                // A section that cannot be built is left out; the common groups stay usable.
                panel_log().error("The {} section could not be built: {}", class_name, e.what());
            }
        }
    }

    _form_layout->insertWidget(_form_layout->count() - 1, host);

    if (is_widget_class_in(w, NO_CANVAS_BROWSE)) return;
    connect(w, &HMIWidget::tag_browse_requested, this, [this, guard = QPointer<HMIWidget>(w)] {
        if (guard) _on_tag_browse_requested(guard.data());
    });
    _connected_tag_widget = w;
}

// ---- Edit path -------------------------------------------------------------------------------

void PropertiesPanel::_apply(const EditFn& fn) {
    HMIWidget* w = _widget.data();
    if (!w) _widget = nullptr;
    // The snapshot only serves the copy to the selection; without siblings it is not taken.
    std::optional<Json> before;
    if (w && _has_selection_siblings()) before = w->to_dict();

    bool edited = true;
    try {
        fn();
    } catch (const std::exception& e) {
        // A change that cannot be made (a record the widget refuses) is reported in the log; the
        // change signal still goes out, so whatever did change is saved and can be undone.
        edited = false;
        panel_log().error("A property edit failed: {}", e.what());
    }

    w = _widget.data();
    if (w) {
        try {
            refresh_captions(w);
            w->_update_fonts();
            w->update();
            if (before && edited) _propagate_to_selection_siblings(*before);
        } catch (const std::exception& e) {
            panel_log().error("Refreshing the edited widget failed: {}", e.what());
        }
        _subtitle->setText(_subtitle_text(w));
    }
    emit properties_changed();
}

void PropertiesPanel::_apply_to(HMIWidget* w, const std::function<void(HMIWidget*)>& fn) {
    QPointer<HMIWidget> guard(w);
    _apply([guard, fn] {
        if (guard) fn(guard.data());
    });
}

bool PropertiesPanel::_has_selection_siblings() const {
    const HMIWidget* shown = _widget.data();
    if (!_canvas || !shown) return false;
    const QMetaObject* cls = shown->metaObject();
    return std::any_of(_canvas->_selected_widgets.begin(), _canvas->_selected_widgets.end(),
                       [&](const HMIWidget* s) { return s && s != shown && s->metaObject() == cls; });
}

void PropertiesPanel::_propagate_to_selection_siblings(const Json& before) {
    HMIWidget* shown = _widget.data();
    if (!_canvas || !shown) return;
    const QMetaObject* cls = shown->metaObject();
    std::vector<QPointer<HMIWidget>> siblings;
    for (HMIWidget* s : _canvas->_selected_widgets)
        if (s && s != shown && s->metaObject() == cls) siblings.emplace_back(s);
    if (siblings.empty()) return;

    const Json after = shown->to_dict();
    Json changed = Json::object();
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (_NO_PROPAGATE_FIELDS.count(it.key())) continue;
        auto old = before.find(it.key());
        const Json& old_value = old == before.end() ? Json() : *old;
        if (!records_equal(old_value, it.value())) changed[it.key()] = it.value();
    }
    if (changed.empty()) return;

    for (const QPointer<HMIWidget>& s : siblings) {
        if (!s) continue;
        try {
            Json rec = s->to_dict();
            for (auto it = changed.begin(); it != changed.end(); ++it) rec[it.key()] = Json(it.value());
            s->from_dict(rec);
            refresh_captions(s);
            s->_update_fonts();
            s->update();
        } catch (const std::exception& e) {
            // One widget that refuses the change must not keep it from the rest of the selection.
            panel_log().warning("Could not copy a property change to {} '{}': {}", s->type_name(), s->widget_id,
                                e.what());
        }
    }
}

void PropertiesPanel::_call_refresh() {
    if (HMIWidget* w = _widget.data()) refresh_captions(w);
}

// ---- Canvas double-click tag browse ----------------------------------------------------------

void PropertiesPanel::_on_tag_browse_requested(HMIWidget* w) {
    QPointer<HMIWidget> guard(w);
    TagBrowserDialog dlg(_tags(), this, _add_tags_source, to_qstring(w->single_tag()));
    if (dlg.exec() != QDialog::Accepted || dlg.selected().isEmpty() || !guard) return;
    const std::string name = to_std(dlg.selected());
    std::optional<std::pair<Json, Json>> range;
    if (is_widget_class(guard, "NumericDisplay")) range = _type_range_for_tag(name);
    _apply_to(guard, [name, range](HMIWidget* x) {
        x->set_single_tag(name);
        if (range) {
            x->tag_min = RecordNumber::from_json(range->first, "tag_min");
            x->tag_max = RecordNumber::from_json(range->second, "tag_max");
        }
    });
    _rebuild();
}

}  // namespace velquor
