// PropertiesPanel: the row builders every form shares, tag fields and the tag picker, data-type
// ranges, and the colour rows (the shared colour dialog, colour buttons and colour-map rows).
#include <cmath>
#include <optional>

#include <QCheckBox>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSpinBox>

#include "core/address_utils.h"
#include "core/py_number.h"
#include "core/tag_value.h"
#include "hmi/app/dialog_look.h"
#include "hmi/properties/custom_colors.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "hmi/widgets/base.h"

namespace velquor {

namespace {

// Both kinds of colour row below put this tip on their Blink box, so a change of wording here
// reaches the two together.
const char* const BLINK_TIP =
    "Flash on/off while this zone is matched (e.g. a high-high\nalarm) instead of staying steady lit.";

// A number spin box that shows magnitudes from 1e16 up as Python writes them ("3.4028235e+38"),
// never as a row of 39 digits, and takes typed exponent forms ("1e20") too.
class NumberSpinBox : public QDoubleSpinBox {
public:
    using QDoubleSpinBox::QDoubleSpinBox;

    // The switch is on magnitude, so -3.4e38 takes the short form as well. Below 1e16 the base
    // class writes the number with the box's own decimals and locale.
    QString textFromValue(double value) const override {
        if (std::isfinite(value) && std::fabs(value) >= 1e16) return to_qstring(py_float_repr(value));
        return QDoubleSpinBox::textFromValue(value);
    }
    // Exponent forms are tried first because the base class cannot read them. "1e20" becomes 1e20
    // here, while "12.5" holds no "e" and goes on to the base class.
    double valueFromText(const QString& text) const override {
        if (const auto v = exponent_value(text)) return *v;
        return QDoubleSpinBox::valueFromText(text);
    }
    // Three answers are possible for text the base class does not accept. With a range of 0 to
    // 1e30, "1e20" is Acceptable, "1e35" is Intermediate because more editing can still bring it
    // into range, and "1e" is Intermediate because the pattern below sees an unfinished exponent.
    // Other text, such as "abc", keeps the base class's verdict.
    QValidator::State validate(QString& text, int& pos) const override {
        const QValidator::State plain = QDoubleSpinBox::validate(text, pos);
        if (plain == QValidator::Acceptable) return plain;
        if (const auto v = exponent_value(text))
            return panel_number_ok(*v, minimum(), maximum()) ? QValidator::Acceptable : QValidator::Intermediate;
        // On the way to an exponent form: "1e", "-2.5E+".
        static const QRegularExpression partial(QStringLiteral("^\\s*[+-]?\\d*\\.?\\d*([eE][+-]?\\d*)?\\s*$"));
        return partial.match(text).hasMatch() ? QValidator::Intermediate : plain;
    }

private:
    // A text in exponent form ("1e20", "-3.4028235e+38") as its number; nothing otherwise.
    static std::optional<double> exponent_value(const QString& text) {
        const QString t = text.trimmed();
        // Plain decimals must stay with the base class, which knows the box's locale. The reading
        // below uses the C locale, where a point is the decimal mark, to match the form
        // textFromValue writes.
        if (!t.contains(QLatin1Char('e'), Qt::CaseInsensitive)) return std::nullopt;
        bool ok = false;
        const double v = QLocale::c().toDouble(t, &ok);
        // A number too large for a double, such as "1e999", counts as no number, so an infinity
        // never leaves this helper.
        if (!ok || !std::isfinite(v)) return std::nullopt;
        return v;
    }
};

// Entry idx of the record's colour map, or nullptr when the list or the entry is not there.
Json* map_entry(Json& rec, int idx) {
    auto it = rec.find("color_map");
    if (it == rec.end() || !it->is_array() || idx < 0 || static_cast<std::size_t>(idx) >= it->size()) return nullptr;
    Json& entry = (*it)[static_cast<std::size_t>(idx)];
    return entry.is_object() ? &entry : nullptr;
}

// The fallback stands in for a missing key only. A key that is present but holds an empty text
// gives that empty text.
QString entry_text(const Json& entry, const char* key, const QString& fallback = QString()) {
    if (!entry.is_object() || !entry.contains(key)) return fallback;
    return value_text(entry[key]);
}

// Sets one key of colour-map entry idx of w; the list is left alone when the entry is gone.
void set_entry_key(HMIWidget* w, int idx, const char* key, const Json& value) {
    edit_widget_record(w, [&](Json& rec) {
        if (Json* entry = map_entry(rec, idx)) (*entry)[key] = value;
    });
}

void remove_entry(HMIWidget* w, int idx) {
    // Erasing moves the later entries down by one, so an index kept by a row built earlier may now
    // mean another entry. Callers rebuild their rows afterwards through refresh_fn.
    edit_widget_record(w, [&](Json& rec) {
        auto it = rec.find("color_map");
        if (it == rec.end() || !it->is_array() || idx < 0 || static_cast<std::size_t>(idx) >= it->size()) return;
        it->erase(static_cast<std::size_t>(idx));
    });
}

}  // namespace

// Both ends belong to the range: 100 passes for 0 to 100. The finite test matters when a limit is
// itself infinite, since the comparisons alone would then let an infinity through.
bool panel_number_ok(double v, double mn, double mx) { return std::isfinite(v) && v >= mn && v <= mx; }

// ---- Control factories -----------------------------------------------------------------------

QLineEdit* PropertiesPanel::_styled_edit(const Json& val) {
    auto* edit = new QLineEdit(value_text(val));
    edit->setStyleSheet(QString::fromUtf8(EDIT_SS));
    return edit;
}

// True means the text was refused, the field shows the stored value again and the user has been
// told, so the caller must write nothing. False leaves the field untouched and the caller goes on.
bool PropertiesPanel::_refused_tag_text(QLineEdit* edit, const QString& field, const Json& stored) {
    // The limit counts UTF-8 bytes, not characters: ten letters "é" are 20 bytes. A text of
    // exactly MAX_WRITTEN_TEXT_BYTES still passes.
    const qsizetype bytes = edit->text().toUtf8().size();
    if (bytes <= static_cast<qsizetype>(MAX_WRITTEN_TEXT_BYTES)) return false;
    // Shown again before the box, so the field's end of editing does not come back with the text.
    edit->setText(value_text(stored));
    QMessageBox::warning(this, field,
                         QStringLiteral("The %1 is %2 bytes long, longer than the %3 bytes a tag takes.")
                             .arg(field)
                             .arg(bytes)
                             .arg(MAX_WRITTEN_TEXT_BYTES));
    return true;
}

QLabel* PropertiesPanel::_hint_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // Sized from the width the form has, not from the unwrapped text, so a long hint never
    // widens the fixed-width panel past its edge.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setStyleSheet(QStringLiteral("color:#6680aa; font-size:8pt;"));
    return label;
}

namespace {

// The entry look of the panel's fields, with buttons that show their arrows: a box with a
// border of its own would draw them as bare bars. (Rules with selectors follow, so the box's own
// declarations need one too.)
QString panel_spin_style() {
    // EDIT_SS is a bare list of declarations, so it is wrapped in a selector here before the
    // button rules are joined on.
    return QStringLiteral("QAbstractSpinBox { ") + QString::fromUtf8(EDIT_SS) + QStringLiteral(" }") + look::spin_buttons();
}

}  // namespace

QDoubleSpinBox* PropertiesPanel::_dspin(double val, double mn, double mx) {
    auto* spin = new NumberSpinBox;
    // The range goes in before the value, because setValue cuts the number to the range in force.
    // A new box runs from 0 to 99.99, so 500 set first would end up as 99.99 whatever limits came
    // later.
    spin->setRange(mn, mx);
    spin->setValue(val);
    spin->setStyleSheet(panel_spin_style());
    return spin;
}

QSpinBox* PropertiesPanel::_ispin(int val, int mn, int mx) {
    auto* spin = new QSpinBox;
    // Same order as in _dspin: a new integer box ends at 99, and a value of 250 set before the
    // range would be cut to that.
    spin->setRange(mn, mx);
    spin->setValue(val);
    spin->setStyleSheet(panel_spin_style());
    return spin;
}

// ---- Tag fields ------------------------------------------------------------------------------

QLineEdit* PropertiesPanel::_tag_row(QFormLayout* form_layout, const QString& label, const QString& current_val,
                                     std::function<void(const QString&)> on_change,
                                     std::function<void(QLineEdit*)> on_browse, bool double_click_browse) {
    QLineEdit* edit = nullptr;
    // Double-click browsing needs both the flag and a callback. With the flag alone the row gets a
    // plain field and no browse button.
    if (double_click_browse && on_browse) {
        auto* tag_edit = new TagLineEdit(current_val, {});
        QLineEdit* self = tag_edit;
        // The callback is set after construction because it has to hand the finished field to
        // on_browse, and that pointer does not exist until then.
        tag_edit->_on_double_click = [on_browse, self] { on_browse(self); };
        tag_edit->setStyleSheet(QString::fromUtf8(EDIT_SS));
        edit = tag_edit;
    } else {
        edit = _styled_edit(Json(to_std(current_val)));
    }
    // What the field displays may differ from the stored name, so names go in through
    // show_stored_name and come out through name_shown_in. Reading edit->text() instead could
    // store the displayed form.
    show_stored_name(*edit, to_std(current_val));
    // Qt sends this signal on Enter and on loss of focus, so on_change can be called with a name
    // that has not changed. With the field itself as context, the connection ends when the field
    // is destroyed.
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, on_change] {
        if (on_change) on_change(to_qstring(name_shown_in(*edit)));
    });
    if (on_browse) {
        // Made inside the form's group: a filled row moved into a styled group is styled again.
        auto* box = new QWidget(form_layout->parentWidget());
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(edit);
        auto* btn = new QPushButton(QString::fromUtf8("\u2026"), box);
        btn->setFixedWidth(24);
        btn->setToolTip(QStringLiteral("Browse available tags"));
        btn->setStyleSheet(QString::fromUtf8(BROWSE_SS));
        QObject::connect(btn, &QPushButton::clicked, edit, [edit, on_browse] { on_browse(edit); });
        row->addWidget(btn);
        form_layout->addRow(label, box);
    } else {
        form_layout->addRow(label, edit);
    }
    return edit;
}

void PropertiesPanel::_open_tag_browser(QLineEdit* edit) {
    // exec() runs its own event loop, during which the form can be rebuilt and the field deleted.
    // The guard turns null in that case and the choice is dropped.
    QPointer<QLineEdit> guard(edit);
    TagBrowserDialog dlg(_tags(), this, _add_tags_source, to_qstring(name_shown_in(*edit)));
    if (dlg.exec() != QDialog::Accepted || dlg.selected().isEmpty() || !guard) return;
    show_stored_name(*guard, to_std(dlg.selected()));
    // Setting text from code does not raise editingFinished. Sending it by hand runs the same
    // on_change that _tag_row connected, so a picked tag is stored just like a typed one.
    emit guard->editingFinished();
}

// Gives the pair as minimum, then maximum. No range comes back for an empty name or for a type
// that type_range has none for; a tag that is not found is looked up with an empty type name.
std::optional<std::pair<Json, Json>> PropertiesPanel::_type_range_for_tag(const std::string& tag_name) const {
    if (tag_name.empty()) return std::nullopt;
    std::string data_type;
    for (const Json& tag : _tags()) {
        if (!tag.is_object() || !tag.contains("name") || tag["name"] != tag_name) continue;
        if (tag.contains("data_type") && tag["data_type"].is_string()) data_type = tag["data_type"].get<std::string>();
        // The first tag with this name decides, even when it has no usable data_type; later tags
        // of the same name are not looked at.
        break;
    }
    const std::optional<TypeRange> range = type_range(data_type);
    if (!range) return std::nullopt;
    return std::make_pair(range->min_value(), range->max_value());
}

// Replaces the 0 to 100 default of a "Value" cell with the limits of its tag's type and returns
// true only if it wrote them. Absent keys count as the defaults. If the type gave -32768 to 32767,
// a cell without limits would get those two numbers, and a second call would return false because
// the minimum is no longer 0.
bool PropertiesPanel::_maybe_default_cell_value_range(Json& cell) const {
    if (!cell.is_object()) return false;
    const Json type = cell.value("cell_type", Json("Value"));
    const Json lo = cell.value("value_min", Json(0.0));
    const Json hi = cell.value("value_max", Json(100.0));
    // The number tests stand before get<double>() because a limit may hold text or null, which
    // cannot be read as a double. Such a cell keeps what it has.
    if (type != "Value" || !lo.is_number() || !hi.is_number() || lo.get<double>() != 0.0 || hi.get<double>() != 100.0)
        return false;
    const Json tag = cell.value("tag_name", Json(""));
    if (!tag.is_string()) return false;
    const auto range = _type_range_for_tag(tag.get<std::string>());
    if (!range) return false;
    cell["value_min"] = range->first;
    cell["value_max"] = range->second;
    return true;
}

// ---- Colours ---------------------------------------------------------------------------------

QColor PropertiesPanel::_get_color(const QString& current) {
    _shared_color_dialog = &shared_color_dialog();
    // Lent to the panel while it is open (its place and look over the window), then no one's again.
    _shared_color_dialog->setParent(this, _shared_color_dialog->windowFlags());
    const QPointer<QColorDialog> lent(_shared_color_dialog);
    // The guard runs on both ways out, after the returned colour has been read. Without it the
    // dialog would stay a child of the panel and be deleted with it. The QPointer covers the case
    // where that happened while the dialog was open.
    const auto give_back = qScopeGuard([lent] {
        if (lent) lent->setParent(nullptr, lent->windowFlags());
    });
    _shared_color_dialog->setCurrentColor(QColor(current));
    const int result = _shared_color_dialog->exec();
    // Swatches added in the dialog are kept even when the pick is cancelled.
    if (_custom_colors_changed_cb) _custom_colors_changed_cb(read_from_dialog());
    if (result != QDialog::Accepted) return QColor();
    return _shared_color_dialog->currentColor();
}

QPushButton* PropertiesPanel::_color_button(HMIWidget* w, const std::string& attr, std::function<void()> on_update) {
    auto* btn = new QPushButton;
    btn->setFixedHeight(22);
    auto style = [](const QString& c) { return color_button_ss(c); };
    // The button wears the widget's present colour; the same helper styles it again after a pick.
    btn->setStyleSheet(style(value_text(widget_field(w, attr))));
    QPointer<HMIWidget> guard(w);
    // The button has a guard of its own, as the form may be rebuilt while the colour dialog is
    // open. The widget still gets its colour then, and only the restyling is left out.
    QPointer<QPushButton> self(btn);
    QObject::connect(btn, &QPushButton::clicked, this, [this, guard, self, attr, on_update, style] {
        if (!guard) return;
        // The colour is read at the click, not kept from when the button was built, so the dialog
        // starts from a value changed in the meantime.
        const QColor color = _get_color(value_text(widget_field(guard, attr)));
        if (!color.isValid()) return;
        // name() writes "#rrggbb", so any transparency in the pick is not stored.
        const std::string name = to_std(color.name());
        // Written before the edit takes its snapshot: a picked colour stays on the shown widget,
        // and only what on_update changes reaches the rest of the selection.
        set_widget_field(guard, attr, name);
        if (self) self->setStyleSheet(style(to_qstring(name)));
        _apply_to(guard, [on_update](HMIWidget*) {
            if (on_update) on_update();
        });
    });
    return btn;
}

// The swatch of one colour-range entry: a click picks a colour for the entry's "color" and runs
// `after` on each widget the edit reached.
QPushButton* PropertiesPanel::_entry_color_button(const QPointer<HMIWidget>& guard, int idx, const Json& entry,
                                                 std::function<void(HMIWidget*)> after) {
    auto* color = new QPushButton;
    color->setFixedSize(24, 24);
    color->setStyleSheet(list_swatch_ss(entry_text(entry, "color", QStringLiteral("#fff3b0"))));
    QObject::connect(color, &QPushButton::clicked, this, [this, guard, idx, color, after = std::move(after)] {
        if (!guard) return;
        // A fresh record is taken at the click, so the dialog opens on the entry's present colour.
        // If the entry has gone or has no colour, it opens on the same pale yellow the swatch
        // falls back to.
        Json now = guard->to_dict();
        const Json* e = map_entry(now, idx);
        const QColor picked = _get_color(e ? entry_text(*e, "color", QStringLiteral("#fff3b0")) : QStringLiteral("#fff3b0"));
        if (!picked.isValid()) return;
        const std::string name = to_std(picked.name());
        _apply_to(guard, [idx, name, &after](HMIWidget* x) {
            set_entry_key(x, idx, "color", name);
            after(x);
        });
        color->setStyleSheet(list_swatch_ss(to_qstring(name)));
    });
    return color;
}

// The row knows its entry only by position. When entry 1 of three is removed, old entry 2 becomes
// entry 1, so refresh_fn has to rebuild the rows before another of them is used.
QWidget* PropertiesPanel::_build_color_map_row(HMIWidget* w, int idx, std::function<void()> refresh_fn,
                                               std::function<void()> apply_fn, bool show_blink) {
    QPointer<HMIWidget> guard(w);
    // A caller without its own restyling gets the background one. The guard, not the raw pointer,
    // is held because the row's handlers run long after this build.
    if (!apply_fn) apply_fn = [guard] { invoke_widget_operation(guard, "_apply_bg_color"); };
    Json rec = w->to_dict();
    const Json* entry_ptr = map_entry(rec, idx);
    // An entry that cannot be found still gives a complete row with blank fields, and
    // set_entry_key then finds nothing to write to.
    const Json entry = entry_ptr ? *entry_ptr : Json::object();

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);

    auto* value = new QLineEdit(entry_text(entry, "value"));
    value->setStyleSheet(QString::fromUtf8(EDIT_SS));
    value->setPlaceholderText(QStringLiteral("value"));
    layout->addWidget(value, 1);
    QObject::connect(value, &QLineEdit::editingFinished, this, [this, guard, idx, value, apply_fn] {
        // The value is stored as text: typing 5 stores "5", not the number.
        const std::string text = to_std(value->text());
        _apply_to(guard, [idx, text, apply_fn](HMIWidget* x) {
            set_entry_key(x, idx, "value", text);
            apply_fn();
        });
    });

    layout->addWidget(_entry_color_button(guard, idx, entry, [apply_fn](HMIWidget*) { apply_fn(); }));

    if (show_blink) {
        auto* blink = new WrappingCheckBox(QStringLiteral("Blink"));
        // Only a JSON true ticks the box; a stored 1 or "true" does not. The state is set before
        // the connection below, so building the row causes no edit.
        blink->setChecked(entry.is_object() && entry.value("blink", Json(false)) == true);
        blink->setToolTip(QString::fromUtf8(BLINK_TIP));
        layout->addWidget(blink);
        QObject::connect(blink, &QCheckBox::toggled, this, [this, guard, idx, apply_fn](bool on) {
            _apply_to(guard, [idx, on, apply_fn](HMIWidget* x) {
                set_entry_key(x, idx, "blink", on);
                apply_fn();
                // Comes after the key is written, so that the operation sees the new blink state.
                invoke_widget_operation(x, "_sync_blink_timer");
            });
        });
    }

    auto* remove = new QPushButton(QString::fromUtf8("\u00d7"));
    remove->setFixedWidth(22);
    remove->setStyleSheet(QString::fromUtf8(REMOVE_BUTTON_SS));
    layout->addWidget(remove);
    QObject::connect(remove, &QPushButton::clicked, this, [this, guard, idx, apply_fn, refresh_fn] {
        _apply_to(guard, [idx, apply_fn](HMIWidget* x) {
            remove_entry(x, idx);
            apply_fn();
        });
        if (refresh_fn) refresh_fn();
    });
    return row;
}

// Like the colour-map row, but the entry is matched by a "min" and a "max", and the restyling acts
// on the widget handed in by each edit.
QWidget* PropertiesPanel::_build_bg_range_row(HMIWidget* w, int idx, std::function<void()> refresh_fn) {
    QPointer<HMIWidget> guard(w);
    auto restyle = [](HMIWidget* x) { invoke_widget_operation(x, "_apply_bg_color"); };
    Json rec = w->to_dict();
    const Json* entry_ptr = map_entry(rec, idx);
    const Json entry = entry_ptr ? *entry_ptr : Json::object();

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);

    // The helper borrows locals by reference and is called only during this build. The handler it
    // connects outlives the build, so that one captures copies.
    auto bound_edit = [&](const char* key) {
        auto* edit = new QLineEdit(entry_text(entry, key));
        edit->setStyleSheet(QString::fromUtf8(EDIT_SS));
        edit->setPlaceholderText(QString::fromUtf8(key));
        layout->addWidget(edit, 1);
        const std::string k = key;
        QObject::connect(edit, &QLineEdit::editingFinished, this, [this, guard, idx, edit, k, restyle] {
            // Bounds are kept as typed text, so 10 is stored as "10" and an emptied field as an
            // empty text.
            const std::string text = to_std(edit->text());
            _apply_to(guard, [idx, k, text, restyle](HMIWidget* x) {
                set_entry_key(x, idx, k.c_str(), text);
                restyle(x);
            });
        });
    };
    bound_edit("min");
    auto* dash = new QLabel(QString::fromUtf8("\u2013"));
    dash->setStyleSheet(QStringLiteral("color:#8a97ad;"));
    layout->addWidget(dash);
    bound_edit("max");

    // The swatch runs restyle after writing the colour, the same step the two bound fields take.
    layout->addWidget(_entry_color_button(guard, idx, entry, restyle));

    auto* blink = new WrappingCheckBox(QStringLiteral("Blink"));
    blink->setChecked(entry.is_object() && entry.value("blink", Json(false)) == true);
    blink->setToolTip(QString::fromUtf8(BLINK_TIP));
    layout->addWidget(blink);
    QObject::connect(blink, &QCheckBox::toggled, this, [this, guard, idx, restyle](bool on) {
        _apply_to(guard, [idx, on, restyle](HMIWidget* x) {
            set_entry_key(x, idx, "blink", on);
            restyle(x);
            // As in the colour-map row, the timer is brought into line last, once the key is
            // stored.
            invoke_widget_operation(x, "_sync_blink_timer");
        });
    });

    auto* remove = new QPushButton(QString::fromUtf8("\u00d7"));
    remove->setFixedWidth(22);
    remove->setStyleSheet(QString::fromUtf8(REMOVE_BUTTON_SS));
    layout->addWidget(remove);
    QObject::connect(remove, &QPushButton::clicked, this, [this, guard, idx, restyle, refresh_fn] {
        _apply_to(guard, [idx, restyle](HMIWidget* x) {
            remove_entry(x, idx);
            restyle(x);
        });
        // Runs once, after the whole edit, rather than once for each widget the edit reached.
        if (refresh_fn) refresh_fn();
    });
    return row;
}

}  // namespace velquor
