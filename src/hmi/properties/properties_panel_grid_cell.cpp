// PropertiesPanel: the form that edits one grid view cell. Its handlers keep the cell's position
// and a guard on the grid and look the cell up again on every edit: a resize or an undo replaces
// the grid's cell table. Work that replaces the form runs on a later turn of the event loop, so no
// control is deleted inside its own signal.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/grid_view.h"

namespace velquor {

namespace {

const char* const BG_HINT =
    "When Background Tag is set, the cell's background uses the\n"
    "first row below whose Value matches the tag's current value\n"
    "(checked in order). No match keeps the normal background.";
const char* const DELETE_SS =
    "QPushButton{background:#fee2e2; color:#b91c1c; border:1px solid #fca5a5; padding:3px 8px; "
    "border-radius:3px;}QPushButton:hover{background:#fecaca;}";

// One build of the form: what its handlers need to find the cell and to rebuild.
struct CellForm {
    PropertiesPanel* p = nullptr;
    QPointer<GridView> w;
    QPointer<QVBoxLayout> cell_vbox;
    QPointer<QSpinBox> row_sp;
    QPointer<QSpinBox> col_sp;
    // Position fixed when the form is built. Moving the picker makes a new CellForm and does not
    // change this one, so a late handler still writes to the cell it was showing.
    int r = 0;
    int c = 0;
    // Holds the colour map rows and nothing else, so the list can be refreshed while the rest of
    // the form stays.
    QPointer<QWidget> map_rows;
    // Counter raised at each refresh of the colour map. A row remembers the number it was built
    // with and does nothing once the two differ. It sits behind a shared pointer, so copies of the
    // form see the same count.
    ListGenerationPtr gen = std::make_shared<ListGeneration>();

    // The cell of this form in g, or nullptr once the grid no longer has that position.
    GridCell* cell_of(GridView* g) const {
        // Only the upper bounds need a test, as r and c come from spin boxes that start at 0. A
        // form built for row 4 gets nullptr after an undo brings the grid back to 3 rows. The
        // pointer returned is for immediate use, since a resize replaces the table.
        if (!g || r >= g->grid_rows() || c >= g->grid_cols()) return nullptr;
        return &g->cell(r, c);
    }
    // Writes into the cell inside the edit, so the whole cell table reaches the selected grids.
    void edit(const std::function<void(GridCell&)>& fn) const {
        // The edit carries its own copy of the form state, so it does not rely on this object
        // outliving the call.
        const CellForm self = *this;
        p->_apply_to(w, [self, fn](HMIWidget* x) {
            GridView* g = static_cast<GridView*>(x);
            // When the position no longer exists the change is skipped, and the grid is still
            // repainted.
            if (GridCell* cell = self.cell_of(g)) fn(*cell);
            g->update();
        });
    }
    // Captures the guards and not the form, and reads the picker when it runs, so it builds the
    // cell picked by then, which may differ from r and c. With the panel as context the timer does
    // not fire after the panel is gone, and rebuild_cell_editor handles the other widgets being
    // null.
    void rebuild_later() const {
        PropertiesPanel* pp = p;
        QTimer::singleShot(0, p, [pp, w = w, v = cell_vbox, rs = row_sp, cs = col_sp] {
            rebuild_cell_editor(*pp, w, v, rs, cs);
        });
    }
};
using CellFormPtr = std::shared_ptr<CellForm>;

// Returns the line widget and hands the field and button back through the reference parameters.
// Nothing is connected here: the caller decides what a commit writes.
QWidget* tag_line(PropertiesPanel& p, const std::string& text, const char* placeholder, QLineEdit*& edit,
                  QPushButton*& browse) {
    QHBoxLayout* h = nullptr;
    QWidget* line = row_line(h, 4);
    edit = p._styled_edit(Json(text));
    // Names are put into the field by show_stored_name and read back by name_shown_in, not by
    // plain text(). The two belong together, so a handler for such a field should not read the
    // text directly.
    show_stored_name(*edit, text);
    edit->setPlaceholderText(QString::fromUtf8(placeholder));
    browse = new QPushButton(QString::fromUtf8("\u2026"));
    browse->setFixedWidth(24);
    browse->setStyleSheet(QString::fromUtf8(BROWSE_SS));
    h->addWidget(edit, 1);
    h->addWidget(browse);
    return line;
}

// The box is not editable, so a stored value missing from the items leaves the first item showing.
// The cell itself keeps its value until the user picks another one. Callers connect after this
// returns, so the initial choice is not taken for an edit.
QComboBox* choice(const std::vector<QString>& items, const std::string& current) {
    auto* box = new QComboBox;
    box->setStyleSheet(QString::fromUtf8(EDIT_SS));
    const QSignalBlocker block(box);
    for (const QString& i : items) box->addItem(i);
    box->setCurrentText(to_qstring(current));
    return box;
}

// A tag field whose edit and browse both write the field's text into one member of the cell;
// the browse writes also when the picker is cancelled.
void bind_tag_field(const CellFormPtr& f, QLineEdit* edit, QPushButton* browse,
                    const std::function<void(GridCell&, const std::string&)>& set) {
    QPointer<QLineEdit> e(edit);
    auto commit = [f, e, set] {
        if (!e) return;
        const std::string text = name_shown_in(*e);
        f->edit([set, text](GridCell& cell) { set(cell, text); });
    };
    QObject::connect(edit, &QLineEdit::editingFinished, f->p, commit);
    QObject::connect(browse, &QPushButton::clicked, f->p, [f, e, commit] {
        if (!e) return;
        // Text set from code does not emit editingFinished, so the commit is called by hand after
        // the browser closes. It tests the guard again, because the field can disappear while the
        // browser is open.
        f->p->_open_tag_browser(e);
        commit();
    });
}

// The member pointer lets one function serve the cell's different colour fields. The current
// colour is read from the live cell at each click, and the edit looks the cell up again after the
// picker, so no cell pointer is held across the dialog.
QPushButton* color_button(const CellFormPtr& f, const std::string& color, std::string GridCell::* member) {
    auto* btn = new QPushButton;
    btn->setFixedHeight(22);
    btn->setStyleSheet(color_button_ss(to_qstring(color)));
    QPointer<QPushButton> self(btn);
    QObject::connect(btn, &QPushButton::clicked, f->p, [f, self, member](bool) {
        const GridCell* cell = f->cell_of(f->w);
        if (!cell) return;
        const QColor picked = f->p->_get_color(to_qstring(cell->*member));
        if (!picked.isValid()) return;
        const std::string name = to_std(picked.name());
        f->edit([member, name](GridCell& x) { x.*member = name; });
        // The form may have been replaced while the picker was open, so the button is repainted
        // only if it still exists.
        if (self) self->setStyleSheet(color_button_ss(to_qstring(name)));
    });
    return btn;
}

// Declared ahead because the two functions need each other: a row's remove button refreshes the
// list, and the refresh builds the rows.
void refresh_bg_color_map(const CellFormPtr& f);

// One row of the cell's background colour map: value, swatch, remove.
QWidget* color_map_row(const CellFormPtr& f, int idx, const Json& entry) {
    // The row is tied to its index in this generation. Take entries A, B and C: once A is removed,
    // C moves from index 2 to 1, and a late edit from the old row 1, meant for B, would land on C.
    // The generation test drops it.
    const std::uint64_t gen = f->gen->value;
    // The row handlers hold the form weakly, so a row waiting for deletion does not keep the form
    // state alive.
    std::weak_ptr<CellForm> weak = f;
    auto entry_edit = [weak, gen, idx](const std::function<void(Json&)>& fn) {
        auto s = weak.lock();
        if (!s || s->gen->value != gen) return;
        s->edit([idx, fn](GridCell& cell) {
            // The index is checked against the live array as well, since an undo or another edit
            // can shorten the map without a refresh of this list.
            if (cell.color_map.is_array() && idx < static_cast<int>(cell.color_map.size()))
                fn(cell.color_map[static_cast<std::size_t>(idx)]);
        });
    };
    // Captures the entry by reference, so it may be used only while the row is being built. The
    // click and edit handlers below must go through the live cell instead. A missing key or an
    // entry that is not an object gives the fallback.
    auto text_of = [&entry](const char* key, const char* fallback) {
        return entry.is_object() && entry.contains(key) ? value_text(entry[key]) : QString::fromUtf8(fallback);
    };

    QHBoxLayout* h = nullptr;
    QWidget* line = row_line(h, 3);
    auto* value = new QLineEdit(text_of("value", ""));
    value->setStyleSheet(QString::fromUtf8(EDIT_SS));
    value->setPlaceholderText(QStringLiteral("value"));
    h->addWidget(value, 1);
    // The field is its own context, so the connection ends with the row. The value is stored back
    // as a string, even if the entry held a number before.
    QObject::connect(value, &QLineEdit::editingFinished, value, [entry_edit, value] {
        const std::string text = to_std(value->text());
        entry_edit([text](Json& e) {
            if (e.is_object()) e["value"] = text;
        });
    });

    auto* swatch = new QPushButton;
    swatch->setFixedSize(24, 24);
    swatch->setStyleSheet(list_swatch_ss(text_of("color", "#fff3b0")));
    h->addWidget(swatch);
    QObject::connect(swatch, &QPushButton::clicked, swatch, [weak, gen, idx, swatch, entry_edit] {
        auto s = weak.lock();
        if (!s || s->gen->value != gen) return;
        const GridCell* cell = s->cell_of(s->w);
        if (!cell || !cell->color_map.is_array() || idx >= static_cast<int>(cell->color_map.size())) return;
        const Json& e = cell->color_map[static_cast<std::size_t>(idx)];
        // The colour is copied out before the picker opens, so the reference into the map is not
        // needed afterwards. A missing colour starts from the same default as the swatch.
        const QString now = e.is_object() && e.contains("color") ? value_text(e["color"]) : QStringLiteral("#fff3b0");
        const QColor picked = s->p->_get_color(now);
        if (!picked.isValid()) return;
        const std::string name = to_std(picked.name());
        // The generation and index are tested a second time inside entry_edit, so a colour picked
        // for a row that was replaced in the meantime is dropped.
        entry_edit([name](Json& x) {
            if (x.is_object()) x["color"] = name;
        });
        swatch->setStyleSheet(list_swatch_ss(to_qstring(name)));
    });

    auto* remove = new QPushButton(QString::fromUtf8("\u00d7"));
    remove->setFixedWidth(22);
    remove->setStyleSheet(QString::fromUtf8(REMOVE_BUTTON_SS));
    h->addWidget(remove);
    QObject::connect(remove, &QPushButton::clicked, remove, [weak, gen, idx] {
        auto s = weak.lock();
        if (!s || s->gen->value != gen) return;
        s->edit([idx](GridCell& cell) {
            if (cell.color_map.is_array() && idx < static_cast<int>(cell.color_map.size()))
                cell.color_map.erase(static_cast<std::size_t>(idx));
        });
        // Rebuilding the list gives the remaining rows their new indexes and makes the old rows'
        // handlers inert. The locked pointer keeps the form state alive until the refresh is done.
        refresh_bg_color_map(s);
    });
    return line;
}

void refresh_bg_color_map(const CellFormPtr& f) {
    if (!f->map_rows) return;
    // Raised before the old rows are cleared, so anything they emit while going away is already
    // refused. With the order reversed, a field losing focus could still write to its old index.
    ++f->gen->value;
    clear_rows(f->map_rows->layout());
    const GridCell* cell = f->cell_of(f->w);
    // A cell that is gone or a map that is not an array leaves the list empty, and the stored data
    // is not touched.
    if (!cell || !cell->color_map.is_array()) return;
    for (std::size_t i = 0; i < cell->color_map.size(); ++i)
        f->map_rows->layout()->addWidget(color_map_row(f, static_cast<int>(i), cell->color_map[i]));
}

}  // namespace

// The grid and layout must not be null, and r and c must lie inside the table; rebuild_cell_editor
// ensures both. The handlers own the CellForm through their captures, so it lives as long as the
// controls they are connected to.
void build_cell_editor_form(PropertiesPanel& p, GridView* w, QVBoxLayout* cell_vbox, QSpinBox* row_sp,
                            QSpinBox* col_sp, int r, int c) {
    auto f = std::make_shared<CellForm>();
    f->p = &p;
    f->w = w;
    f->cell_vbox = cell_vbox;
    f->row_sp = row_sp;
    f->col_sp = col_sp;
    f->r = r;
    f->c = c;
    // This reference serves to fill the controls during the build. Handlers capture the form
    // instead and find the cell anew, because the table can be replaced later.
    const GridCell& cell = w->cell(r, c);

    // The old form goes on a later turn of the event loop; until then it must not show.
    for (int i = 0; i < cell_vbox->count(); ++i)
        if (QWidget* old = cell_vbox->itemAt(i)->widget()) old->hide();
    clear_rows(cell_vbox);
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setSpacing(5);
    form->setContentsMargins(0, 4, 0, 0);
    cell_vbox->addWidget(page);

    // The type decides which rows exist. A Button gets a write mode and its on-state colours, a
    // Text cell an alignment, and the display types a unit, decimals and range. A type outside
    // these groups gets the common rows and Access.
    const bool button = cell.cell_type == "Button";
    const bool text = cell.cell_type == "Text";
    const bool display = cell.cell_type == "Value" || cell.cell_type == "Indicator" || cell.cell_type == "Bar";

    std::vector<QString> types;
    for (std::string_view t : CELL_TYPES) types.push_back(to_qstring(std::string(t)));
    QComboBox* type = choice(types, cell.cell_type);
    form->addRow(QStringLiteral("Type:"), type);
    QObject::connect(type, &QComboBox::currentTextChanged, &p, [f](const QString& v) {
        const std::string t = to_std(v);
        f->edit([t](GridCell& x) { x.cell_type = t; });
        // A different type needs different rows, but this combo box is part of the form being
        // replaced and is still emitting, so the rebuild waits for the event loop.
        f->rebuild_later();
    });

    if (!button) {
        std::vector<QString> modes;
        for (std::string_view m : ACCESS_MODES) modes.push_back(to_qstring(std::string(m)));
        QComboBox* access = choice(modes, cell.access);
        form->addRow(QStringLiteral("Access:"), access);
        QObject::connect(access, &QComboBox::currentTextChanged, &p, [f](const QString& v) {
            const std::string a = to_std(v);
            f->edit([a](GridCell& x) { x.access = a; });
        });
    }

    QLineEdit* tag = nullptr;
    QPushButton* tag_browse = nullptr;
    form->addRow(QStringLiteral("Tag:"), tag_line(p, cell.tag_name, "tag name", tag, tag_browse));
    {
        QPointer<QLineEdit> e(tag);
        // Differs from bind_tag_field in that binding the main tag can also fill the cell's range.
        auto set_tag = [f, e] {
            if (!e) return;
            const std::string name = name_shown_in(*e);
            bool ranged = false;
            PropertiesPanel* pp = f->p;
            // The flag is captured by reference and read on the next line, so this edit must run
            // before edit returns. It must not be turned into deferred work as it stands.
            f->edit([pp, name, &ranged](GridCell& x) { ranged = bind_cell_tag(*pp, x, name); });
            // Min and Max are rebuilt only when the binding changed them. Otherwise the form
            // stays, and the user keeps focus and cursor.
            if (ranged) f->rebuild_later();
        };
        QObject::connect(tag, &QLineEdit::editingFinished, &p, set_tag);
        QObject::connect(tag_browse, &QPushButton::clicked, &p, [f, e, set_tag] {
            if (!e) return;
            f->p->_open_tag_browser(e);
            set_tag();
        });
    }

    if (button) {
        std::vector<QString> modes;
        for (std::string_view m : BUTTON_WRITE_MODES) modes.push_back(to_qstring(std::string(m)));
        QComboBox* wm = choice(modes, cell.write_mode);
        form->addRow(QStringLiteral("Write Mode:"), wm);
        QObject::connect(wm, &QComboBox::currentTextChanged, &p, [f](const QString& v) {
            const std::string m = to_std(v);
            f->edit([m](GridCell& x) { x.write_mode = m; });
        });
    }

    QLineEdit* label = p._styled_edit(Json(cell.label));
    form->addRow(QStringLiteral("Label:"), label);
    QObject::connect(label, &QLineEdit::editingFinished, &p, [f, e = QPointer<QLineEdit>(label)] {
        if (!e) return;
        const std::string t = to_std(e->text());
        f->edit([t](GridCell& x) { x.label = t; });
    });

    // Zero is the spin box minimum, where Qt shows the special text, so a stored 0 reads Auto. A
    // stored 90 is shown as 72 and stays 90 in the cell until the user changes the field.
    QSpinBox* fs = p._ispin(static_cast<int>(std::clamp<long long>(cell.font_size, 0, 72)), 0, 72);
    fs->setSpecialValueText(QStringLiteral("Auto"));
    fs->setToolTip(QStringLiteral("0 = inherit widget font size"));
    form->addRow(QStringLiteral("Font size:"), fs);
    QObject::connect(fs, &QSpinBox::valueChanged, &p, [f](int v) { f->edit([v](GridCell& x) { x.font_size = v; }); });

    QHBoxLayout* sh = nullptr;
    QWidget* style = row_line(sh, 12);
    auto* bold = new WrappingCheckBox(QStringLiteral("Bold"));
    bold->setChecked(cell.font_bold);
    auto* italic = new WrappingCheckBox(QStringLiteral("Italic"));
    italic->setChecked(cell.font_italic);
    sh->addWidget(bold);
    sh->addWidget(italic);
    sh->addStretch();
    form->addRow(QStringLiteral("Style:"), style);
    QObject::connect(bold, &QCheckBox::toggled, &p, [f](bool on) { f->edit([on](GridCell& x) { x.font_bold = on; }); });
    QObject::connect(italic, &QCheckBox::toggled, &p,
                     [f](bool on) { f->edit([on](GridCell& x) { x.font_italic = on; }); });

    if (text) {
        QComboBox* align = choice({QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")}, cell.text_align);
        form->addRow(QStringLiteral("Text Align:"), align);
        QObject::connect(align, &QComboBox::currentTextChanged, &p, [f](const QString& v) {
            const std::string a = to_std(v);
            f->edit([a](GridCell& x) { x.text_align = a; });
        });
    }

    // Both labels edit the same member; for a Button it is the colour of the off state, with
    // color_on as its counterpart below.
    form->addRow(button ? QStringLiteral("Color (Off):") : QStringLiteral("Color:"),
                 color_button(f, cell.color, &GridCell::color));

    QLineEdit* bg = nullptr;
    QPushButton* bg_browse = nullptr;
    form->addRow(QStringLiteral("Background Tag:"), tag_line(p, cell.bg_color_tag, "tag driving background", bg, bg_browse));
    bind_tag_field(f, bg, bg_browse, [](GridCell& x, const std::string& t) { x.bg_color_tag = t; });
    form->addRow(p._hint_label(QString::fromUtf8(BG_HINT)));
    // The container must be set and have its layout before the refresh, which returns at once on a
    // null container and adds its rows to that layout.
    f->map_rows = new QWidget;
    auto* map_layout = new QVBoxLayout(f->map_rows);
    map_layout->setContentsMargins(0, 0, 0, 0);
    map_layout->setSpacing(4);
    form->addRow(f->map_rows);
    refresh_bg_color_map(f);
    QPushButton* add = styled_button("+ Add Color", ADD_BUTTON_SS);
    form->addRow(add);
    QObject::connect(add, &QPushButton::clicked, &p, [f] {
        f->edit([](GridCell& x) {
            if (!x.color_map.is_array()) x.color_map = Json::array();
            // The new entry's value is the number of entries before it: with two present it gets
            // "2". It goes to the end, so it is the last one tried when the tag's value is
            // matched.
            x.color_map.push_back(Json{{"value", std::to_string(x.color_map.size())}, {"color", "#fff3b0"}});
        });
        // The add button lies outside map_rows, so the list can be refreshed directly from its own
        // click.
        refresh_bg_color_map(f);
    });

    if (button) {
        QLineEdit* ct = nullptr;
        QPushButton* ct_browse = nullptr;
        form->addRow(QStringLiteral("Color Tag:"), tag_line(p, cell.color_tag, "tag driving colour", ct, ct_browse));
        bind_tag_field(f, ct, ct_browse, [](GridCell& x, const std::string& t) { x.color_tag = t; });
        form->addRow(QStringLiteral("Color (On):"), color_button(f, cell.color_on, &GridCell::color_on));
        form->addRow(QStringLiteral("Text Color:"), color_button(f, cell.text_color, &GridCell::text_color));
    }

    if (display) {
        QLineEdit* unit = p._styled_edit(Json(cell.unit));
        form->addRow(QStringLiteral("Unit:"), unit);
        QObject::connect(unit, &QLineEdit::editingFinished, &p, [f, e = QPointer<QLineEdit>(unit)] {
            if (!e) return;
            const std::string t = to_std(e->text());
            f->edit([t](GridCell& x) { x.unit = t; });
        });
        QSpinBox* dec = p._ispin(static_cast<int>(std::clamp<long long>(cell.decimals, 0, 6)), 0, 6);
        form->addRow(QStringLiteral("Decimals:"), dec);
        QObject::connect(dec, &QSpinBox::valueChanged, &p, [f](int v) { f->edit([v](GridCell& x) { x.decimals = v; }); });
        // The range spans all finite doubles, so the spin boxes put no practical limit on a stored
        // minimum or maximum.
        constexpr double big = std::numeric_limits<double>::max();
        QDoubleSpinBox* mn = p._dspin(cell.value_min, -big, big);
        QDoubleSpinBox* mx = p._dspin(cell.value_max, -big, big);
        mn->setMaximumWidth(100);
        mx->setMaximumWidth(100);
        form->addRow(QStringLiteral("Min:"), mn);
        form->addRow(QStringLiteral("Max:"), mx);
        QObject::connect(mn, &QDoubleSpinBox::valueChanged, &p,
                         [f](double v) { f->edit([v](GridCell& x) { x.value_min = v; }); });
        QObject::connect(mx, &QDoubleSpinBox::valueChanged, &p,
                         [f](double v) { f->edit([v](GridCell& x) { x.value_max = v; }); });
    }

    auto* del = new QPushButton(QStringLiteral("Delete Cell"));
    del->setToolTip(QStringLiteral("Clear this cell's content and reset all its properties"));
    del->setStyleSheet(QString::fromUtf8(DELETE_SS));
    form->addRow(del);
    // Not an edit of the panel: the grid clears the cell, records the undo step and announces the
    // cell, which rebuilds this form.
    QObject::connect(del, &QPushButton::clicked, &p, [f] {
        // Clearing the cell leads to a rebuild that replaces this button, so it waits until the
        // click has been handled. The grid guard and position are copied, because the form may be
        // gone by then.
        QTimer::singleShot(0, f->p, [g = f->w, r = f->r, c = f->c] {
            if (g) g->clear_cell(r, c);
        });
    });
}

}  // namespace velquor
