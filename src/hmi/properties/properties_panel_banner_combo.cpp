// PropertiesPanel: the sections of the alarm banner (look, log size, message tag and the alarm
// list editor window) and of the combo box (text tag, run-time adding and the item list).
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/data_dialogs/alarm_list_dialog.h"
#include "hmi/widgets/alarm_banner.h"
#include "hmi/whole_text.h"
#include "hmi/widgets/combo_box.h"

namespace velquor {

namespace {

using E = EditForm;

// The group and row captions double as lookup keys: the section passes the same strings to
// row_form to get a row's edit form. A caption changed here has to change in
// build_alarm_banner_section too, both in the addRow call and in the row_form call.
const std::vector<SectionRow> BANNER_ROWS = {
    {"Alarm Banner", "Popup title:", nullptr, E::SetInApply},
    {"Alarm Banner", "Active color:", nullptr, E::SetThenApply},
    {"Alarm Banner", "Idle color:", nullptr, E::SetThenApply},
    {"Alarm Banner", "Display mode:", nullptr, E::SetInApply},
    {"Alarm Banner", "Max log entries:", nullptr, E::SetInApply},
    {"Alarm Banner", "Active Msg Tag:", nullptr, E::SetInApply},
};

// A row without a caption of its own is found by its control's text instead, which is why the
// check box and the add button leave the second column empty and fill the third.
const std::vector<SectionRow> COMBO_ROWS = {
    {"Item Text", "Text tag:", nullptr, E::SetInApply},
    {"Item Text", "", "Allow adding items at run time", E::SetInApply},
    {"Items", "", "+ Add Item", E::SetInApply},
};

const char* const TITLE_TIP = "Shown as the title of the Alarm List popup \u2014 the widget itself shows an icon only.";
const char* const MODE_TIP =
    "Popup: icon-only, click to view alarms.\n"
    "Fixed: continuously shows the active alarm message(s) on the widget itself.";
const char* const LOG_TIP =
    "Caps how many alarm OCCURRENCES this banner keeps in its history\n"
    "log (oldest dropped first) -- so a flapping alarm can't grow it\n"
    "unbounded. The log itself persists across screen switches, Run/Stop,\n"
    "and even reopening the project.";
const char* const MSG_TAG_TIP =
    "Optional STRING tag, written at runtime with the message of\n"
    "whichever configured alarm most recently became active and is\n"
    "still active. Cleared to empty when no configured alarm is\n"
    "currently active. Keeps updating in the background even while\n"
    "a different screen is on-screen.";
const char* const COUNT_SS = "color:#6680aa; font-size:9pt;";
const char* const EDIT_ALARMS_SS =
    "background:#dce8f8; color:#2563ab; border:1px solid #c8d0e0; border-radius:3px; padding:5px 10px; "
    "font-size:9pt;";
const char* const TEXT_TAG_HINT =
    "STRING tag, optional. Receives the selected item's text (the General Tag still receives its value). "
    "Works both ways: when this tag changes, the item with that exact text is selected.";
const char* const RUNTIME_ADD_HINT =
    "Shows + / \u2212 buttons in Run mode. Added items are saved in <project>_combo_items.db next to the "
    "project, not in the project file; \u2212 removes only run-time added items.";

// These casts check nothing at run time, so x must really be of the class named. That holds for
// the section rows because each section starts from a typed pointer and its edits hold on to that
// same widget.
AlarmBannerWidget* banner(HMIWidget* x) { return static_cast<AlarmBannerWidget*>(x); }
ComboBoxWidget* combo(HMIWidget* x) { return static_cast<ComboBoxWidget*>(x); }

// ---- Alarm banner ----------------------------------------------------------------------------

QString alarm_count_text(std::size_t n) {
    // Only exactly one alarm drops the plural: 0 gives "0 alarms configured", 1 gives "1 alarm
    // configured", 2 gives "2 alarms configured".
    return QString::number(n) + QStringLiteral(" alarm") + (n == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" configured");
}

// Both arguments may be null, since the editor can outlive the form that owns the label. A banner
// without a list, or with one that is not an array, counts as 0.
void refresh_count(QLabel* label, const AlarmBannerWidget* w) {
    if (!label || !w) return;
    const std::size_t n = w->alarms && w->alarms->is_array() ? w->alarms->size() : 0;
    label->setText(alarm_count_text(n));
}

// Compares element by element and in order. Stored [120, 80] matches {120, 80}, but a real such as
// 120.0 does not count as a match, and neither does a null value (no widths stored yet).
bool same_widths(const std::vector<int>& widths, const Json& stored) {
    if (!stored.is_array() || stored.size() != widths.size()) return false;
    for (std::size_t i = 0; i < widths.size(); ++i)
        if (!stored[i].is_number_integer() || stored[i].get<long long>() != widths[i]) return false;
    return true;
}

// The banner behind a guard while it is whole. A banner being destroyed closes its editor from
// the base class destructor, when the guard is still set but the banner's own members are gone;
// its class is then no longer the banner's. The guard is one of QObject: a guard of the banner's
// own class would cast the half-destroyed object to it just to be read.
using BannerGuard = QPointer<QObject>;
AlarmBannerWidget* whole_banner(const BannerGuard& w) { return qobject_cast<AlarmBannerWidget*>(w.data()); }

// The editor has closed: its column widths go onto the banner and the change is announced.
void finish_alarm_editor(PropertiesPanel* p, const BannerGuard& guard, const QPointer<QLabel>& count,
                         const QPointer<AlarmListDialog>& dlg, const Json& alarms_at_open,
                         const std::vector<int>& widths_at_open) {
    // Runs on the dialog's finished signal. Either object may be gone by then, and without both
    // there is nothing to read the widths from or to write them to.
    AlarmBannerWidget* w = whole_banner(guard);
    if (!w || !dlg) return;
    // Cleared here because WA_DeleteOnClose deletes the dialog later, from the event loop. Until
    // then the pointer would still be set, and a click on the edit button would raise the closing
    // window instead of opening a new one.
    w->_alarm_config_dialog = nullptr;
    const std::vector<int> widths = dlg->column_widths();
    const bool changed = dlg->changed;
    // Widths the editor chose itself (none stored, or stored ones it could not use) are no edit:
    // an editor opened and closed leaves the project as it was.
    if (!changed && (widths == widths_at_open || same_widths(widths, w->config_column_widths))) return;
    // Comes after the early return: when nothing was changed, the label already shows the right
    // number.
    refresh_count(count, w);

    Json stored = Json::array();
    for (int x : widths) stored.push_back(x);
    // The banner is looked up again through the guard instead of capturing w, so the function
    // stays harmless if the banner goes away before it is called.
    auto commit = [guard, stored] {
        AlarmBannerWidget* banner = whole_banner(guard);
        if (!banner) return;
        banner->config_column_widths = stored;
        banner->update();
    };
    // The window is not modal, so another widget may have been selected meanwhile. The edit path
    // works on the shown widget, so in that case the widths are written straight to the banner,
    // the signal is sent by hand and nothing is copied to other widgets.
    if (p->shown_widget() != w) {
        commit();
        emit p->properties_changed();
        return;
    }
    p->_apply([p, guard, commit, changed, alarms_at_open] {
        // The editor changed the list in place before this edit took its snapshot; the selected
        // banners get the edited list as they would get any other list edit of the panel.
        AlarmBannerWidget* banner = whole_banner(guard);
        // The widget's current record is taken and only its alarm list is put back to the state at
        // opening. If the editor was opened with 2 alarms and now holds 3, "before" says 2 and the
        // banner says 3, so the list is the one difference to propagate. This has to come before
        // commit(), or "before" would already hold the new widths.
        if (changed && banner && p->_has_selection_siblings()) {
            Json before = banner->to_dict();
            before["alarms"] = alarms_at_open;
            p->_propagate_to_selection_siblings(before);
        }
        commit();
    });
}

// Keeps to one editor per banner: while one is open, another click brings it to the front. All
// pointers kept for later are guarded, because the form can be rebuilt and the banner deleted
// while the window is up.
void open_alarm_editor(PropertiesPanel* p, const QPointer<AlarmBannerWidget>& w, const QPointer<QLabel>& count) {
    if (!w) return;
    if (QDialog* open = w->_alarm_config_dialog.data()) {
        open->raise();
        open->activateWindow();
        return;
    }
    // The editor gets the shared pointer and edits the list in place, so the banner must own an
    // array before the dialog is created; both then look at the same object.
    if (!w->alarms) w->alarms = std::make_shared<Json>(Json::array());
    // A copy of the value, not of the pointer. A second pointer would follow the in-place edits
    // and the state at opening would be lost.
    const Json alarms_at_open = *w->alarms;
    auto* dlg = new AlarmListDialog(w->alarms, p->_tag_source, p, w->config_column_widths, w.data());
    dlg->setModal(false);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    w->_alarm_config_dialog = dlg;
    QPointer<AlarmListDialog> guard(dlg);
    const BannerGuard banner(w.data());
    // The starting widths are read as the handler is created, before the window is shown, so they
    // are the editor's own choice and not something the user dragged. With the panel as context,
    // the handler is dropped if the panel is destroyed.
    QObject::connect(dlg, &QDialog::finished, p,
                     [p, banner, count, guard, alarms_at_open, widths_at_open = dlg->column_widths()](int) {
                         finish_alarm_editor(p, banner, count, guard, alarms_at_open, widths_at_open);
                     });
    dlg->show();
}

void build_alarm_banner_section(PropertiesPanel& p, QFormLayout* form, AlarmBannerWidget* w) {
    // The row handlers hold this guard and not w, because a signal may arrive after the banner has
    // been deleted.
    QPointer<HMIWidget> guard(w);
    auto repaint = [guard] {
        if (guard) guard->update();
    };
    QFormLayout* f = nullptr;
    QGroupBox* look = section_group("Alarm Banner", f);

    QLineEdit* title = p._styled_edit(Json(w->widget_label));
    title->setToolTip(QString::fromUtf8(TITLE_TIP));
    f->addRow(QStringLiteral("Popup title:"), title);
    const EditForm tf = row_form(BANNER_ROWS, "Alarm Banner", "Popup title:");
    // editingFinished comes on Enter or when the focus leaves, so a typed title makes one edit and
    // not one per key.
    QObject::connect(title, &QLineEdit::editingFinished, &p, [pp = &p, tf, guard, title] {
        const std::string text = to_std(title->text());
        run_row_edit(*pp, tf, guard, [text](HMIWidget* x) {
            x->widget_label = text;
            x->update();
        });
    });

    f->addRow(QStringLiteral("Active color:"), p._color_button(w, "color_active", repaint));
    f->addRow(QStringLiteral("Idle color:"), p._color_button(w, "color_idle", repaint));

    auto* mode = new QComboBox;
    mode->setStyleSheet(QString::fromUtf8(EDIT_SS));
    for (const char* m : alarm_banner::DISPLAY_MODES) mode->addItem(QString::fromUtf8(m));
    mode->setToolTip(QString::fromUtf8(MODE_TIP));
    // Set before the signal is connected; otherwise merely building the form would count as an
    // edit. A mode that is not in the list leaves the first entry selected.
    mode->setCurrentText(to_qstring(w->display_mode()));
    f->addRow(QStringLiteral("Display mode:"), mode);
    const EditForm mf = row_form(BANNER_ROWS, "Alarm Banner", "Display mode:");
    QObject::connect(mode, &QComboBox::currentTextChanged, &p, [pp = &p, mf, guard](const QString& text) {
        const std::string v = to_std(text);
        run_row_edit(*pp, mf, guard, [v](HMIWidget* x) {
            banner(x)->set_display_mode(v);
            x->update();
        });
    });

    // The box holds only 10 to 5000, so no value outside that range can be sent from this row to
    // set_max_log_entries.
    QSpinBox* cap = p._ispin(w->_log_cap(), 10, 5000);
    cap->setToolTip(QString::fromUtf8(LOG_TIP));
    f->addRow(QStringLiteral("Max log entries:"), cap);
    const EditForm cf = row_form(BANNER_ROWS, "Alarm Banner", "Max log entries:");
    QObject::connect(cap, &QSpinBox::valueChanged, &p, [pp = &p, cf, guard](int v) {
        run_row_edit(*pp, cf, guard, [v](HMIWidget* x) { banner(x)->set_max_log_entries(v); });
    });

    const EditForm gf = row_form(BANNER_ROWS, "Alarm Banner", "Active Msg Tag:");
    QLineEdit* out_tag = p._tag_row(
        f, QStringLiteral("Active Msg Tag:"), to_qstring(w->active_message_out_tag),
        [pp = &p, gf, guard](const QString& text) {
            const std::string v = to_std(text);
            run_row_edit(*pp, gf, guard, [v](HMIWidget* x) { banner(x)->active_message_out_tag = v; });
        },
        p._browse());
    out_tag->setToolTip(QString::fromUtf8(MSG_TAG_TIP));
    form->addRow(look);

    QVBoxLayout* v = nullptr;
    QGroupBox* list = section_list_group("Alarms", v);
    v->setSpacing(6);
    auto* count = new QLabel;
    count->setStyleSheet(QString::fromUtf8(COUNT_SS));
    refresh_count(count, w);
    v->addWidget(count);
    auto* edit = new QPushButton(QString::fromUtf8("Edit Alarms\u2026"));
    edit->setStyleSheet(QString::fromUtf8(EDIT_ALARMS_SS));
    v->addWidget(edit);
    // The label is guarded as well: a form rebuild destroys it, while an editor opened from this
    // button may still be up and report back later.
    QObject::connect(edit, &QPushButton::clicked, &p,
                     [pp = &p, bw = QPointer<AlarmBannerWidget>(w), lbl = QPointer<QLabel>(count)] {
                         open_alarm_editor(pp, bw, lbl);
                     });
    form->addRow(list);
}

// ---- Combo box -------------------------------------------------------------------------------

// The item rows of one section build; a row acts only in the generation it was built in.
struct ComboItems {
    // Ownership: the add button's handler holds the shared pointer and the rows hold weak ones.
    // Once the form and its button are gone, this state is released and any row handler still
    // called finds nothing to lock.
    PropertiesPanel* p = nullptr;
    QPointer<HMIWidget> w;
    QPointer<QWidget> container;
    ListGenerationPtr gen = std::make_shared<ListGeneration>();

    static void refresh(const std::shared_ptr<ComboItems>& self) {
        if (!self->container) return;
        // Raised before the old rows are cleared, because a line edit that loses focus while being
        // removed can still emit editingFinished. Its handler then sees a newer generation and
        // returns instead of writing to an index that may now belong to another item.
        ++self->gen->value;
        clear_rows(self->container->layout());
        if (!self->w) return;
        const std::size_t n = combo(self->w)->items.size();
        for (std::size_t i = 0; i < n; ++i) self->container->layout()->addWidget(row(self, static_cast<int>(i)));
    }

    static QWidget* row(const std::shared_ptr<ComboItems>& self, int idx);
};

QLineEdit* item_edit(const QString& text, const char* placeholder) {
    auto* e = new QLineEdit(text);
    e->setStyleSheet(QString::fromUtf8(EDIT_SS));
    e->setPlaceholderText(QString::fromUtf8(placeholder));
    return e;
}

// An entry that is not an object, or that lacks the key, gives an empty field. Values other than
// text are shown through value_text, so 3 reads "3" and 3.0 reads "3.0".
QString item_text(const Json& item, const char* key) {
    if (!item.is_object() || !item.contains(key)) return QString();
    return value_text(item[key]);
}

QWidget* ComboItems::row(const std::shared_ptr<ComboItems>& self, int idx) {
    const ComboBoxWidget* cw = combo(self->w);
    // This reference into the live list serves only while the row is being built. Adding or
    // removing items can invalidate it, so the handlers keep the index and look the item up again.
    const Json& item = cw->items[static_cast<std::size_t>(idx)];
    const std::uint64_t gen = self->gen->value;
    std::weak_ptr<ComboItems> weak = self;

    QHBoxLayout* h = nullptr;
    QWidget* line = row_line(h, 3);
    QLineEdit* label = item_edit(item_text(item, "label"), "label");
    QLineEdit* value = item_edit(item_text(item, "value"), "value");
    auto* remove = new QPushButton(QString::fromUtf8("\u00d7"));
    remove->setFixedWidth(22);
    remove->setStyleSheet(QString::fromUtf8(REMOVE_BUTTON_SS));
    // The list never becomes empty.
    remove->setEnabled(cw->items.size() > 1);
    h->addWidget(label, 1);
    h->addWidget(value, 1);
    h->addWidget(remove);

    // cw is used only during the bind call itself and is not passed on to the handler. The handler
    // does keep field as a bare pointer, so callers must pass a string literal or other text that
    // outlives the row.
    auto bind = [weak, gen, idx, cw](QLineEdit* edit, const char* key, const char* field) {
        const std::string k = key;
        const bool written = writes_member_to_tag(cw, "items", k);
        if (written) take_whole_texts(edit);
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [weak, gen, idx, edit, k, written, field] {
            auto s = weak.lock();
            if (!s || s->gen->value != gen || !s->w) return;
            if (written) {
                const auto& items = combo(s->w)->items;
                const std::size_t i = static_cast<std::size_t>(idx);
                // The text to put back if the entry is refused. The index and type are checked
                // first, since value() throws on anything but an object.
                const Json stored = i < items.size() && items[i].is_object() ? items[i].value(k, Json("")) : Json("");
                if (s->p->_refused_tag_text(edit, QString::fromUtf8(field), stored)) return;
            }
            const std::string text = to_std(edit->text());
            // Changes the item in place without rebuilding the rows: no index moves, so the other
            // fields stay valid and keep their focus.
            run_row_edit(*s->p, E::SetInApply, s->w, [idx, k, text](HMIWidget* x) {
                auto& items = combo(x)->items;
                if (idx < 0 || static_cast<std::size_t>(idx) >= items.size()) return;
                Json& it = items[static_cast<std::size_t>(idx)];
                // The entry is stored as text whatever it was before: a value of 5 edited to 6
                // becomes "6". An entry that is not an object is left alone.
                if (it.is_object()) it[k] = text;
            });
        });
    };
    bind(label, "label", "Item label");
    bind(value, "value", "Item value");
    QObject::connect(remove, &QPushButton::clicked, remove, [weak, gen, idx] {
        auto s = weak.lock();
        if (!s || s->gen->value != gen) return;
        // The edit holds s strongly, so the list state lives through a refresh that clears the
        // very row whose button was clicked.
        run_row_edit(*s->p, E::SetInApply, s->w, [s, idx](HMIWidget* x) {
            auto& items = combo(x)->items;
            // Checked again here although the button is disabled for a single item, since the list
            // is what counts at this moment. Removing index 1 of A, B, C leaves A, C, and the
            // refresh below gives C a new row with index 1.
            if (items.size() > 1 && idx >= 0 && static_cast<std::size_t>(idx) < items.size())
                items.erase(items.begin() + idx);
            refresh(s);
        });
    });
    return line;
}

void build_combo_section(PropertiesPanel& p, QFormLayout* form, ComboBoxWidget* w) {
    QPointer<HMIWidget> guard(w);
    QFormLayout* f = nullptr;
    QGroupBox* text_box = section_group("Item Text", f);
    const EditForm tf = row_form(COMBO_ROWS, "Item Text", "Text tag:");
    p._tag_row(
        f, QStringLiteral("Text tag:"), to_qstring(w->text_tag_name),
        [pp = &p, tf, guard](const QString& text) {
            // Spaces around the name are dropped, so " Text1 " is stored as "Text1"; a field of
            // spaces alone clears the tag.
            const std::string v = to_std(text.trimmed());
            run_row_edit(*pp, tf, guard, [v](HMIWidget* x) { combo(x)->text_tag_name = v; });
        },
        p._browse());
    f->addRow(p._hint_label(QString::fromUtf8(TEXT_TAG_HINT)));
    auto* runtime_add = new WrappingCheckBox(QStringLiteral("Allow adding items at run time"));
    // Set before toggled is connected, so showing the stored state does not count as an edit.
    runtime_add->setChecked(w->runtime_add_enabled);
    f->addRow(runtime_add);
    const EditForm rf = row_form(COMBO_ROWS, "Item Text", "", "Allow adding items at run time");
    QObject::connect(runtime_add, &QCheckBox::toggled, &p, [pp = &p, rf, guard](bool on) {
        run_row_edit(*pp, rf, guard, [on](HMIWidget* x) {
            // The flag goes first, so that refresh_labels already finds the new value.
            combo(x)->runtime_add_enabled = on;
            combo(x)->refresh_labels();
        });
    });
    f->addRow(p._hint_label(QString::fromUtf8(RUNTIME_ADD_HINT)));
    form->addRow(text_box);

    QVBoxLayout* v = nullptr;
    QGroupBox* items_box = section_list_group("Items", v);
    auto list = std::make_shared<ComboItems>();
    list->p = &p;
    list->w = w;
    list->container = list_rows_container(v);
    // The container has to be set by now: without one, refresh returns at once and no rows appear.
    ComboItems::refresh(list);
    QPushButton* add = styled_button("+ Add Item", ADD_BUTTON_SS);
    v->addWidget(add);
    const EditForm af = row_form(COMBO_ROWS, "Items", "", "+ Add Item");
    // This capture is the lasting strong reference to the list state; with a weak one it would be
    // freed when this function returns.
    QObject::connect(add, &QPushButton::clicked, &p, [list, af] {
        run_row_edit(*list->p, af, list->w, [list](HMIWidget* x) {
            auto& items = combo(x)->items;
            const std::size_t n = items.size();
            // Both texts come from the length before the addition, the label counting from 1 and
            // the value from 0: with two items present the new one is "Option 3" with value "2".
            items.push_back(Json{{"label", "Option " + std::to_string(n + 1)}, {"value", std::to_string(n)}});
            ComboItems::refresh(list);
        });
    });
    form->addRow(items_box);
}

}  // namespace

// Matches the exact class name only; a null result means this file has no rows for the class. The
// tables are static, so the caller must not free them.
const std::vector<SectionRow>* banner_combo_section_rows(std::string_view class_name) {
    if (class_name == "AlarmBannerWidget") return &BANNER_ROWS;
    if (class_name == "ComboBoxWidget") return &COMBO_ROWS;
    return nullptr;
}

// The keys must equal the class names that the panel looks builders up by. An entry already
// present under one of these names is replaced.
void add_banner_combo_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders) {
    builders["AlarmBannerWidget"] = builder<AlarmBannerWidget>(build_alarm_banner_section);
    builders["ComboBoxWidget"] = builder<ComboBoxWidget>(build_combo_section);
}

}  // namespace velquor
