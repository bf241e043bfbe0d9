// PropertiesPanel: the sections it builds itself for the numeric display and the dial gauge
// (Display, Color Zones, Write, Background), the push button and the indicator lamp. Their fields
// are read and written through the widget record, by the keys the widgets save them under.
#include <algorithm>
#include <cmath>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/whole_text.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/push_button.h"

namespace velquor {

namespace {

// Shared by the "+ Add Zone" and "+ Add Color" buttons, so a change here restyles both.
const char* const ADD_SS =
    "background:#dce8f8; color:#2563ab; border:1px solid #c8d0e0; border-radius:3px; padding:3px 8px; font-size:9pt;";

// Returns the box and hands back its form layout through inner. The layout is installed on the box
// and so belongs to it; the caller fills inner, then adds the box to the section's form, which
// gives the box its parent.
QGroupBox* inline_group_box(const char* title, QFormLayout*& inner) {
    QGroupBox* box = titled_group(title);
    inner = new QFormLayout(box);
    return box;
}

// A record number as a control shows it; the fallback for anything that is not a number.
double number_or(const Json& v, double fallback) {
    // A string such as "5" is not a number here and gives the fallback. Finiteness is tested apart
    // from the type because NaN and infinity are doubles too, and a spin box or a cast to int
    // could not take them.
    if (v.is_number()) {
        const double d = v.get<double>();
        if (std::isfinite(d)) return d;
    }
    return fallback;
}

// Clamping comes before the cast because converting a double outside the range of int is undefined
// behaviour. The fraction is cut, not rounded: 3.7 gives 3, -2.9 gives -2, and 5e12 gives
// 1000000000. number_or has already replaced NaN, which clamp would not bound.
int int_or(const Json& v, int fallback) {
    return static_cast<int>(std::clamp(number_or(v, fallback), -1e9, 1e9));
}

// The type is tested first because get<std::string>() throws on a value that is not a string. A
// number stored in the field gives the fallback, not its digits.
std::string text_or(const Json& v, const std::string& fallback) { return v.is_string() ? v.get<std::string>() : fallback; }

QString swatch_ss(const QString& color) {
    return QStringLiteral("background:") + color + QStringLiteral("; border:1px solid #c8d0e0; height:22px;");
}

// A colour swatch for the record field attr: the press asks for a colour starting from the
// field's value at that moment and, on a valid pick, stores its name through the edit path.
QPushButton* swatch(PropertiesPanel* panel, HMIWidget* w, const std::string& attr) {
    auto* btn = new QPushButton;
    btn->setStyleSheet(swatch_ss(value_text(widget_field(w, attr))));
    // The handler holds the widget through a QPointer, which turns null once the widget is
    // deleted, so a press after that does nothing.
    QPointer<HMIWidget> guard(w);
    QObject::connect(btn, &QPushButton::clicked, panel, [panel, guard, btn, attr] {
        if (!guard) return;
        const QColor color = panel->_get_color(value_text(widget_field(guard, attr)));
        if (!color.isValid()) return;
        // QColor::name() gives the "#rrggbb" form, so pure red is stored as "#ff0000" and an alpha
        // chosen in the dialog is not kept.
        const std::string name = to_std(color.name());
        // The edit writes to the x it is handed, not to guard, because the edit path can run it on
        // other selected widgets as well. attr and name are captured by value, so the edit does
        // not depend on this handler's locals.
        panel->_apply_to(guard, [attr, name](HMIWidget* x) { set_widget_field(x, attr, name); });
        btn->setStyleSheet(swatch_ss(to_qstring(name)));
    });
    return btn;
}

// A list container whose rows are re-listed by the returned callable (kept alive by the rows and
// buttons that call it; it refers to itself only weakly).
std::shared_ptr<std::function<void()>> make_relister(QWidget* container, std::function<int()> count,
                                                     std::function<QWidget*(int, std::function<void()>)> make_row) {
    // The function object is allocated empty and filled in afterwards, so that its own body can
    // capture a weak pointer to it. A strong capture would form a cycle, and neither the function
    // nor what it captured would ever be freed.
    auto relist = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak = relist;
    QPointer<QWidget> box(container);
    *relist = [box, count, make_row, weak] {
        // The callable can outlive the container, since the rows' handlers hold copies of it. With
        // the container gone there is nothing to list.
        if (!box) return;
        QLayout* layout = box->layout();
        // The whole list is rebuilt, not patched, because each row is built for a fixed index.
        // With rows 0, 1, 2 and entry 0 removed, the old rows 1 and 2 would point one entry too
        // far; the new rows get 0 and 1.
        while (layout->count() > 0) {
            QLayoutItem* item = layout->takeAt(0);
            if (QWidget* row = item->widget()) {
                // deleteLater() takes effect once control is back in the event loop. Until then
                // the old row would still be drawn beside the new ones, so it is hidden at once.
                row->hide();
                // The call can come from a handler inside one of these rows, and deleting the
                // sender while its signal is still being delivered would crash. Deferring the
                // deletion lets that handler finish.
                row->deleteLater();
            }
            // takeAt() passes ownership of the layout item to the caller, and deleting the item
            // does not delete the row widget it holds.
            delete item;
        }
        auto self = weak.lock();
        if (!self) return;
        // Rows receive a strong reference, so the callable lives as long as some row or button
        // still holds it. This does not close a cycle, because the callable itself keeps only
        // weak.
        const std::function<void()> again = [self] { (*self)(); };
        // count() is read once, after the old rows are gone and before the first new row is built,
        // so the indices 0 to n-1 match the list as it stands now.
        for (int i = 0, n = count(); i < n; ++i) layout->addWidget(make_row(i, again));
    };
    return relist;
}

// A color_map that is missing or not an array counts as an empty list, so the section then shows
// no rows.
int color_map_size(const HMIWidget* w) {
    const Json map = widget_field(w, "color_map");
    return map.is_array() ? static_cast<int>(map.size()) : 0;
}

// Appends inside the record itself instead of reading the list, changing a copy and storing it
// back. The entry goes last, which matters wherever rows are checked in order.
void append_color_entry(HMIWidget* w, const Json& entry) {
    edit_widget_record(w, [&](Json& rec) {
        // push_back() throws on a JSON string, number or object, so a field that is not an array
        // is first replaced by an empty one. Whatever it held before is dropped.
        if (!rec.contains("color_map") || !rec["color_map"].is_array()) rec["color_map"] = Json::array();
        rec["color_map"].push_back(entry);
    });
}

// make_relister() works on container->layout(), so the layout has to be installed here, before the
// first listing. The container has no parent until it is added to a form.
QWidget* list_container() {
    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    return container;
}

}  // namespace

// ---- Numeric display and gauge -----------------------------------------------------------------

void PropertiesPanel::_build_display_group(QFormLayout* form, HMIWidget* w) {
    QFormLayout* f = nullptr;
    QGroupBox* box = inline_group_box("Display", f);
    QPointer<HMIWidget> guard(w);

    QLineEdit* units = _styled_edit(Json(text_or(widget_field(w, "units"), "")));
    // editingFinished comes on Enter or when the field loses focus, so a typed unit is stored as
    // one edit and not once per key.
    connect(units, &QLineEdit::editingFinished, this, [this, guard, units] {
        const std::string text = to_std(units->text());
        _apply_to(guard, [text](HMIWidget* x) { set_widget_field(x, "units", text); });
    });
    f->addRow(QStringLiteral("Units:"), units);

    if (is_widget_class(w, "NumericDisplay")) {
        // A missing or non-numeric field shows as 2. That is display only: the record keeps what
        // it has until the operator changes the spin box.
        QSpinBox* decimals = _ispin(int_or(widget_field(w, "decimals"), 2), 0, 6);
        connect(decimals, &QSpinBox::valueChanged, this,
                [this, guard](int v) { _apply_to(guard, [v](HMIWidget* x) { set_widget_field(x, "decimals", v); }); });
        f->addRow(QStringLiteral("Decimals:"), decimals);

        auto* notation = new QComboBox;
        notation->setStyleSheet(QString::fromUtf8(EDIT_SS));
        // The first text is what the operator sees, the second is the item data that gets stored.
        // Captions can be reworded without touching saved records; the data strings cannot.
        notation->addItem(QStringLiteral("Fixed (0.00)"), QStringLiteral("fixed"));
        notation->addItem(QStringLiteral("Scientific (1.23E-10)"), QStringLiteral("scientific"));
        // The index follows the order of the two addItem() calls above. Anything other than
        // "scientific", including a missing field, shows as Fixed.
        notation->setCurrentIndex(widget_field(w, "notation") == "scientific" ? 1 : 0);
        notation->setToolTip(QStringLiteral(
            "Scientific mode is what makes a value many orders of magnitude smaller/larger than Decimals alone can "
            "show (e.g. a leak-rate reading around 1E-10) actually visible -- Decimals still applies, just to the "
            "mantissa instead of the raw magnitude."));
        connect(notation, &QComboBox::currentIndexChanged, this, [this, guard, notation](int i) {
            const std::string value = to_std(notation->itemData(i).toString());
            _apply_to(guard, [value](HMIWidget* x) { set_widget_field(x, "notation", value); });
        });
        f->addRow(QStringLiteral("Notation:"), notation);
    }
    form->addRow(box);
}

// The rows, the add button and the relister all work from the widget's color_map. The list is read
// again at each relisting, so the panel keeps no copy that could drift from the record.
void PropertiesPanel::_build_color_zones_group(QFormLayout* form, HMIWidget* w) {
    QFormLayout* f = nullptr;
    QGroupBox* box = inline_group_box("Color Zones", f);
    QPointer<HMIWidget> guard(w);

    f->addRow(_hint_label(QStringLiteral(
        "The arc changes color at runtime based on the reading's\n% of the Min-Max range. Each row's Value is the "
        "upper\nbound (%) for its color; rows are checked in ascending\norder, and the highest row also covers "
        "anything above it.")));
    QWidget* container = list_container();
    f->addRow(container);
    auto relist = make_relister(
        container, [guard] { return color_map_size(guard); },
        [this, guard](int idx, std::function<void()> again) -> QWidget* {
            // The row gets two callables: again lists the rows anew, for when the list itself
            // changes, and the last one repaints the shown widget if it still exists.
            return _build_color_map_row(guard, idx, std::move(again), [guard] {
                if (guard) guard->update();
            });
        });
    (*relist)();

    auto* add = new QPushButton(QStringLiteral("+ Add Zone"));
    add->setStyleSheet(QString::fromUtf8(ADD_SS));
    // Capturing relist here gives the button a strong hold on the callable. Without it, an empty
    // list would leave no row to keep it alive, and it would be gone when this function returns.
    connect(add, &QPushButton::clicked, this, [this, guard, relist] {
        _apply_to(guard, [](HMIWidget* x) {
            // The bound is stored as text, not as a number. By the hint above, a value of 100
            // covers everything up to the top of the range, so a new zone takes what the lower
            // rows leave over.
            append_color_entry(x, Json{{"value", "100"}, {"color", "#00e676"}});
            x->update();
        });
        (*relist)();
    });
    f->addRow(add);
    form->addRow(box);
}

// The checkbox changes just the write_enabled flag; the tag written to is the one set elsewhere in
// the panel.
void PropertiesPanel::_build_write_group(QFormLayout* form, HMIWidget* w) {
    QFormLayout* f = nullptr;
    QGroupBox* box = inline_group_box("Write", f);
    QPointer<HMIWidget> guard(w);

    f->addRow(_hint_label(QString::fromUtf8(
        "Lets the operator type a new value into this display at\nruntime \u2014 writes to the Tag above (clamped to "
        "Min/Max).")));
    auto* enable = new WrappingCheckBox(QStringLiteral("Enable write"));
    // Comparing with true accepts the JSON boolean alone: a missing field, the number 1 and the
    // text "true" all leave the box unticked.
    enable->setChecked(widget_field(w, "write_enabled") == true);
    enable->setToolTip(QString::fromUtf8(
        "When enabled, an edit badge (\u270e) marks the widget in Edit mode and\na click on the value in Run mode opens "
        "the number keypad.\nEnter writes the new value to Tag; Escape cancels."));
    connect(enable, &QCheckBox::toggled, this,
            [this, guard](bool on) { _apply_to(guard, [on](HMIWidget* x) { set_widget_field(x, "write_enabled", on); }); });
    f->addRow(QString(), enable);
    QLabel* how = _hint_label(QStringLiteral("How: click the value while running: the number keypad opens."));
    how->setStyleSheet(QStringLiteral("color:#6680aa; font-size:8pt; font-style:italic;"));
    f->addRow(how);
    form->addRow(box);
}

void PropertiesPanel::_build_background_group(QFormLayout* form, HMIWidget* w) {
    QFormLayout* f = nullptr;
    QGroupBox* box = inline_group_box("Background", f);
    QPointer<HMIWidget> guard(w);
    // Invoked by name, after the field has been stored, so that the operation meets the new value.
    // Running it first would restyle the box from the old one.
    auto restyle = [](HMIWidget* x) { invoke_widget_operation(x, "_apply_bg_color"); };

    auto* enable = new WrappingCheckBox(QStringLiteral("Enable background"));
    // The default is the reverse of write_enabled: anything but a stored false, including a
    // missing field, shows as ticked.
    enable->setChecked(widget_field(w, "background_enabled") != false);
    enable->setToolTip(QString::fromUtf8(
        "Uncheck to make the box fully transparent \u2014 just the\ntag value, no fill or border."));
    connect(enable, &QCheckBox::toggled, this, [this, guard, restyle](bool on) {
        _apply_to(guard, [on, restyle](HMIWidget* x) {
            set_widget_field(x, "background_enabled", on);
            restyle(x);
        });
    });
    f->addRow(enable);

    // This callable restyles the shown widget alone, through guard. The other edits in this group
    // restyle the x they are applied to.
    f->addRow(QStringLiteral("Default color:"), _color_button(w, "color_default", [guard, restyle] {
                  if (guard) restyle(guard.data());
              }));

    _tag_row(
        f, QStringLiteral("Color Tag:"), value_text(widget_field(w, "color_tag")),
        [this, guard, restyle](const QString& text) {
            const std::string name = to_std(text);
            _apply_to(guard, [name, restyle](HMIWidget* x) {
                set_widget_field(x, "color_tag", name);
                restyle(x);
            });
        },
        _browse(), true);

    f->addRow(_hint_label(QStringLiteral(
        "When Color Tag is set, the background uses the first row\nbelow whose Min-Max range contains the tag's current "
        "value\n(checked in order; either bound may be left blank for\nunbounded). Default color above is used if none "
        "match.")));
    QWidget* container = list_container();
    f->addRow(container);
    // Color Zones keeps its list under the same color_map key, but with entries of value and
    // color, while these hold min, max and color. The row builder used here and the entry appended
    // below must therefore keep the same shape.
    auto relist = make_relister(
        container, [guard] { return color_map_size(guard); },
        [this, guard](int idx, std::function<void()> again) -> QWidget* {
            return _build_bg_range_row(guard, idx, std::move(again));
        });
    (*relist)();

    auto* add = new QPushButton(QStringLiteral("+ Add Color"));
    add->setStyleSheet(QString::fromUtf8(ADD_SS));
    connect(add, &QPushButton::clicked, this, [this, guard, relist, restyle] {
        _apply_to(guard, [restyle](HMIWidget* x) {
            // Both bounds start blank, which by the hint above means unbounded: a new row matches
            // whatever value the tag has until it is narrowed. Being last, it is tried after the
            // existing rows.
            append_color_entry(x, Json{{"min", ""}, {"max", ""}, {"color", "#fff3b0"}});
            restyle(x);
        });
        (*relist)();
    });
    f->addRow(add);
    form->addRow(box);
}

// ---- Push button -----------------------------------------------------------------------------

void PropertiesPanel::_build_push_button_section(QFormLayout* form, HMIWidget* w) {
    QPointer<HMIWidget> guard(w);

    // Appearance.
    QFormLayout* af = nullptr;
    QGroupBox* appearance = inline_group_box("Appearance", af);
    auto* shape = new QComboBox;
    shape->setStyleSheet(QString::fromUtf8(EDIT_SS));
    shape->addItems({QStringLiteral("Rectangle"), QStringLiteral("Square"), QStringLiteral("Round")});
    // On a combo box that is not editable, setCurrentText() ignores a text that is not in the
    // list. An unknown shape therefore leaves the first item, Rectangle, selected, and the record
    // is not changed.
    shape->setCurrentText(value_text(widget_field(w, "button_shape")));
    shape->setToolTip(QStringLiteral(
        "Rectangle fills the widget box. Square and Round use a\ncentered square sized to the box's shorter side."));
    connect(shape, &QComboBox::currentTextChanged, this, [this, guard](const QString& text) {
        const std::string value = to_std(text);
        _apply_to(guard, [value](HMIWidget* x) {
            set_widget_field(x, "button_shape", value);
            // The field is stored first and the operation run second, so that it works on the new
            // shape.
            invoke_widget_operation(x, "_apply_shape");
        });
    });
    af->addRow(QStringLiteral("Shape:"), shape);
    auto* style3d = new WrappingCheckBox(QStringLiteral("3D style"));
    style3d->setChecked(widget_field(w, "style_3d") == true);
    style3d->setToolTip(QStringLiteral(
        "Raised look: shaded gradient and bevelled edge.\nIn Run mode the button looks pushed in while pressed."));
    connect(style3d, &QCheckBox::toggled, this, [this, guard](bool on) {
        _apply_to(guard, [on](HMIWidget* x) {
            set_widget_field(x, "style_3d", on);
            invoke_widget_operation(x, "_apply_color");
        });
    });
    af->addRow(QString(), style3d);
    form->addRow(appearance);

    // Write: the mode and the rows of its target.
    QFormLayout* wf = nullptr;
    QGroupBox* write = inline_group_box("Write", wf);
    auto* mode = new QComboBox;
    mode->setStyleSheet(QString::fromUtf8(EDIT_SS));
    const std::string stored_mode = text_or(widget_field(w, "button_mode"), "momentary");
    // Stays 0 if the stored mode is not in the table, so the box then shows the first mode while
    // the record keeps its own text.
    int mode_index = 0;
    for (int i = 0; i < static_cast<int>(PUSH_BUTTON_MODES.size()); ++i) {
        // Each pair holds the caption and the stored value. Items are added in table order, so an
        // index into the table is also the item's index in the box.
        const auto& [text, value] = PUSH_BUTTON_MODES[static_cast<std::size_t>(i)];
        mode->addItem(QString::fromUtf8(text), QString::fromUtf8(value));
        if (stored_mode == value) mode_index = i;
    }
    mode->setCurrentIndex(mode_index);

    // Each set of fields sits in a widget of its own, so one setVisible() call hides its rows
    // together with their labels.
    auto make_fields = [] {
        auto* box = new QWidget;
        auto* layout = new QFormLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        return std::make_pair(box, layout);
    };
    auto [write_fields, write_layout] = make_fields();
    auto [screen_fields, screen_layout] = make_fields();
    auto [dialog_fields, dialog_layout] = make_fields();

    write_layout->addRow(_hint_label(QStringLiteral("Writes to the Tag set above in General.")));
    QLineEdit* value = _styled_edit(widget_field(w, "write_value"));
    value->setToolTip(QStringLiteral(
        "Momentary: value written on press (0 on release).\nToggle: value written ON (0 when toggled OFF)."));
    take_whole_texts(value);
    connect(value, &QLineEdit::editingFinished, this, [this, guard, value] {
        // A text that _refused_tag_text() turns down ends the handler before anything is stored.
        // The current field is read here, at the end of the edit, since it may have changed after
        // the form was built.
        if (!guard || _refused_tag_text(value, QStringLiteral("Write value"), widget_field(guard, "write_value"))) return;
        const std::string text = to_std(value->text());
        _apply_to(guard, [text](HMIWidget* x) { set_widget_field(x, "write_value", text); });
    });
    write_layout->addRow(QStringLiteral("Write value:"), value);

    QSpinBox* screen = _ispin(int_or(widget_field(w, "target_screen_id"), 1), 1, 999);
    connect(screen, &QSpinBox::valueChanged, this,
            [this, guard](int v) { _apply_to(guard, [v](HMIWidget* x) { set_widget_field(x, "target_screen_id", v); }); });
    screen_layout->addRow(QStringLiteral("Target Screen ID:"), screen);

    auto* dialog = new QComboBox;
    dialog->setStyleSheet(QString::fromUtf8(EDIT_SS));
    // Calling an empty std::function throws, so a panel without a dialog source uses an empty list
    // instead.
    const Json dialogs = _dialog_source ? _dialog_source() : Json::array();
    const Json stored_target = widget_field(w, "target_dialog_id");
    int target_index = -1;
    if (dialogs.is_array()) {
        for (const Json& d : dialogs) {
            // An entry without an integer dialog_id is left out, because the id is what a choice
            // stores. A missing name is no obstacle: the item then shows the id in brackets alone.
            if (!d.is_object() || !d.contains("dialog_id") || !d["dialog_id"].is_number_integer()) continue;
            const long long id = d["dialog_id"].get<long long>();
            const QString name = value_text(d.value("name", Json("")));
            dialog->addItem(QStringLiteral("[%1] ").arg(id) + name, QVariant::fromValue<qlonglong>(id));
            // Both sides are compared as doubles, so a stored 7 and a stored 7.0 both match dialog
            // 7, while the text "7" does not. If two entries share an id, the later one is
            // selected.
            if (stored_target.is_number() && stored_target.get<double>() == static_cast<double>(id))
                target_index = dialog->count() - 1;
        }
    }
    // With dialogs 1 and 2 and a stored target of 9, a "[9] (dialog not found)" item goes in at
    // index 0 and the real ones move to 1 and 2. With no dialogs at all the box stays empty, and
    // the warning row below is shown instead.
    if (target_index < 0 && dialog->count() > 0) {
        // The stored target no longer exists: say so instead of quietly storing another dialog
        // (which a mere selection would otherwise copy over every selected button).
        dialog->insertItem(0, QStringLiteral("[%1] (dialog not found)").arg(value_text(stored_target)), QVariant());
        // The first addItem() had already made its dialog current, and inserting above it moves
        // the selection along to index 1. Index 0 has to be selected explicitly.
        target_index = 0;
    }
    if (target_index >= 0) dialog->setCurrentIndex(target_index);
    connect(dialog, &QComboBox::currentIndexChanged, this, [this, guard, dialog](int i) {
        const QVariant data = dialog->itemData(i);
        // The "not found" item carries an empty QVariant, and so does index -1. Neither names a
        // dialog, so neither may overwrite the stored target.
        if (!data.isValid()) return;
        const long long id = data.toLongLong();
        _apply_to(guard, [id](HMIWidget* x) { set_widget_field(x, "target_dialog_id", id); });
    });
    dialog_layout->addRow(QStringLiteral("Target Dialog:"), dialog);
    if (dialog->count() == 0) {
        QLabel* warn = _hint_label(QString::fromUtf8("No Dialogs defined yet \u2014 create one via\nProject \u2192 Dialogs\u2026"));
        warn->setStyleSheet(QStringLiteral("color:#a05a2c; font-size:8pt;"));
        dialog_layout->addRow(warn);
    }

    // The lambda is copied into the connection of the mode box, so it holds guarded pointers and
    // skips a set that has already been deleted.
    QPointer<QWidget> wfp(write_fields), sfp(screen_fields), dfp(dialog_fields);
    auto show_fields = [wfp, sfp, dfp](const QString& m) {
        // The write fields are the default: they show for momentary, toggle and also an unknown
        // mode. close_dialog needs no target, so it shows none of the three sets.
        if (wfp) wfp->setVisible(m != "screen" && m != "dialog" && m != "close_dialog");
        if (sfp) sfp->setVisible(m == "screen");
        if (dfp) dfp->setVisible(m == "dialog");
    };
    connect(mode, &QComboBox::currentIndexChanged, this, [this, guard, mode, show_fields](int) {
        const QString m = mode->currentData().toString();
        const std::string value = to_std(m);
        _apply_to(guard, [value](HMIWidget* x) { set_widget_field(x, "button_mode", value); });
        show_fields(m);
    });
    wf->addRow(QStringLiteral("Mode:"), mode);
    wf->addRow(write_fields);
    wf->addRow(screen_fields);
    wf->addRow(dialog_fields);
    // This has to follow the addRow() calls: making a widget visible while it has no parent would
    // open it as a separate window. It is called directly because the mode was selected before its
    // signal was connected.
    show_fields(to_qstring(stored_mode));
    form->addRow(write);

    // Colour feedback and the ON caption.
    QFormLayout* cf = nullptr;
    QGroupBox* colors = inline_group_box("Button Color Tag", cf);
    _tag_row(
        cf, QStringLiteral("Color tag:"), value_text(widget_field(w, "color_tag")),
        [this, guard](const QString& text) {
            const std::string name = to_std(text);
            _apply_to(guard, [name](HMIWidget* x) { set_widget_field(x, "color_tag", name); });
        },
        _browse());
    cf->addRow(QStringLiteral("ON color:"), swatch(this, w, "color_on"));
    cf->addRow(QStringLiteral("OFF color:"), swatch(this, w, "color_off"));
    // A label_on that is not a string shows as blank, and the placeholder then tells the operator
    // that the Label is used.
    QLineEdit* label_on = _styled_edit(Json(text_or(widget_field(w, "label_on"), "")));
    label_on->setPlaceholderText(QStringLiteral("(same as Label)"));
    label_on->setToolTip(QStringLiteral(
        "Text shown while the button is ON (same state as ON color).\nThe Label in General is the OFF text. Leave blank "
        "to show\nthe Label in both states."));
    connect(label_on, &QLineEdit::editingFinished, this, [this, guard, label_on] {
        const std::string text = to_std(label_on->text());
        _apply_to(guard, [text](HMIWidget* x) {
            // The caption on the widget comes from more than one field, so it is worked out again
            // after the store.
            set_widget_field(x, "label_on", text);
            invoke_widget_operation(x, "refresh_labels");
        });
    });
    cf->addRow(QStringLiteral("ON label:"), label_on);
    cf->addRow(_hint_label(QStringLiteral(
        "OFF label = Label (General). ON = Color tag is non-zero, or the Tag if no Color tag is set, or the Toggle "
        "state. Momentary / Toggle buttons only.")));
    form->addRow(colors);
}

// ---- Indicator -------------------------------------------------------------------------------

void PropertiesPanel::_build_indicator_section(QFormLayout* form, HMIWidget* w) {
    QPointer<HMIWidget> guard(w);

    QFormLayout* cf = nullptr;
    QGroupBox* colors = inline_group_box("Colors", cf);
    cf->addRow(QStringLiteral("ON color:"), swatch(this, w, "color_on"));
    cf->addRow(QStringLiteral("OFF color:"), swatch(this, w, "color_off"));
    form->addRow(colors);

    QFormLayout* lf = nullptr;
    QGroupBox* lamp = inline_group_box("Lamp", lf);
    auto* shape = new QComboBox;
    shape->setStyleSheet(QString::fromUtf8(EDIT_SS));
    shape->addItems({QStringLiteral("Circle"), QStringLiteral("Rectangle"), QStringLiteral("Triangle")});
    // An unknown or missing shape leaves Circle, the first item, selected and is not written back.
    shape->setCurrentText(value_text(widget_field(w, "lamp_shape")));
    connect(shape, &QComboBox::currentTextChanged, this, [this, guard](const QString& text) {
        const std::string value = to_std(text);
        _apply_to(guard, [value](HMIWidget* x) {
            set_widget_field(x, "lamp_shape", value);
            x->update();
        });
    });
    lf->addRow(QStringLiteral("Shape:"), shape);

    // A missing ratio shows as 4.0. By the rule in the tooltip, a font size of 10 then gives a
    // lamp of 40, and the limits 1.0 and 12.0 give 10 and 120.
    QDoubleSpinBox* ratio = _dspin(number_or(widget_field(w, "lamp_ratio"), 4.0), 1.0, 12.0);
    ratio->setSingleStep(0.5);
    ratio->setToolTip(QStringLiteral(
        "Lamp diameter = Font Size x this ratio. Lower this if the\nlamp looks too large next to the Label text."));
    connect(ratio, &QDoubleSpinBox::valueChanged, this, [this, guard](double v) {
        _apply_to(guard, [v](HMIWidget* x) {
            set_widget_field(x, "lamp_ratio", v);
            x->update();
        });
    });
    lf->addRow(QStringLiteral("Size ratio:"), ratio);
    form->addRow(lamp);
}

}  // namespace velquor
