// PropertiesPanel: the grid view section (size, title band, default font and the cell picker)
// and the grid's cell signals while it is shown: a click moves the picker, a double-click edits a
// Text cell's label or binds any other cell's tag.
#include <algorithm>
#include <memory>
#include <string>

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "hmi/widgets/grid_view.h"

namespace velquor {

namespace {

using E = EditForm;

// Rows are found by group plus label, and a row with an empty label by its checkbox text, so these
// strings must stay identical to the ones passed to row_form and addRow in build_grid_section.
// Renaming a label in one place alone breaks the lookup.
const std::vector<SectionRow> GRID_SECTION_ROWS = {
    {"Grid Config", "Rows:", nullptr, E::SetInApply},
    {"Grid Config", "Cols:", nullptr, E::SetInApply},
    {"Grid Config", "Title:", nullptr, E::SetInApply},
    {"Grid Config", "", "Show title bar", E::SetInApply},
    {"Grid Config", "Header color:", nullptr, E::SetInApply},
    {"Grid Config", "Header text color:", nullptr, E::SetThenApply},
    {"Grid Config", "Default font:", nullptr, E::SetInApply},
};

// The cast is unchecked, so it may be used only on widgets that an edit of this section reaches
// and that really are grids.
GridView* grid(HMIWidget* x) { return static_cast<GridView*>(x); }

// What one build of the section shares with its handlers; every piece is guarded, since the
// grid's signals and deferred work may arrive after the form is gone.
struct GridForm {
    // This pointer is raw, unlike the others. The handlers are connected with the panel as context
    // object, so Qt drops them when the panel is destroyed.
    PropertiesPanel* p = nullptr;
    QPointer<GridView> w;
    QPointer<QVBoxLayout> cell_vbox;
    QPointer<QSpinBox> row_sp;
    QPointer<QSpinBox> col_sp;

    // Null guards may be passed on here, because rebuild_cell_editor returns at once when one of
    // its widgets is gone.
    void rebuild() const { rebuild_cell_editor(*p, w, cell_vbox, row_sp, col_sp); }

    // Both spin boxes are silenced while they move, then the form is built once. With live signals
    // a click that goes from cell 0,0 to 2,3 would first build the form for 2,0 and then again for
    // 2,3.
    void on_cell_clicked(int r, int c) const {
        if (!row_sp || !col_sp) return;
        {
            const QSignalBlocker br(row_sp.data());
            const QSignalBlocker bc(col_sp.data());
            row_sp->setValue(r);
            col_sp->setValue(c);
        }
        rebuild();
    }

    // The picker moves first, so the rebuild after the dialog shows the cell that was
    // double-clicked. The position is checked before the cell is read, as the signal's indexes may
    // lie outside the current table.
    void on_cell_double_clicked(int r, int c) const {
        on_cell_clicked(r, c);
        if (!w || r < 0 || c < 0 || r >= w->grid_rows() || c >= w->grid_cols()) return;
        const GridCell& cell = w->cell(r, c);
        // The dialogs below run their own event loop, in which the grid can be destroyed. The
        // guard is tested again after each of them, and the cell reference is not used once a
        // dialog has opened.
        QPointer<GridView> g = w;
        if (cell.cell_type == "Text") {
            bool ok = false;
            const QString text = QInputDialog::getText(p, QStringLiteral("Edit Label"), QStringLiteral("Label:"),
                                                       QLineEdit::Normal, to_qstring(cell.label), &ok);
            if (!ok || !g) return;
            const std::string label = to_std(text);
            p->_apply_to(g, [r, c, label](HMIWidget* x) {
                GridView* gv = grid(x);
                // The bounds are tested again inside the edit, because the table may have shrunk
                // while the dialog was open and the edit may run on a grid of another size.
                // Negative indexes were already refused above.
                if (r < gv->grid_rows() && c < gv->grid_cols()) gv->cell(r, c).label = label;
                gv->update();
            });
            rebuild();
            return;
        }
        // A panel without a tag source, or a source that returns something other than an array,
        // gives the browser an empty list.
        Json tags = p->_tag_source ? p->_tag_source() : Json::array();
        if (!tags.is_array()) tags = Json::array();
        TagBrowserDialog dlg(tags, p, p->_add_tags_source, to_qstring(cell.tag_name));
        // Cancelling and accepting with nothing selected both leave the cell as it was, so this
        // path cannot clear a tag.
        if (dlg.exec() != QDialog::Accepted || dlg.selected().isEmpty() || !g) return;
        const std::string name = to_std(dlg.selected());
        PropertiesPanel* pp = p;
        p->_apply_to(g, [pp, r, c, name](HMIWidget* x) {
            GridView* gv = grid(x);
            // The result of bind_cell_tag can be ignored here, since the form is rebuilt below
            // whether or not the range changed.
            if (r < gv->grid_rows() && c < gv->grid_cols()) bind_cell_tag(*pp, gv->cell(r, c), name);
            gv->update();
        });
        rebuild();
    }
};

// The handlers that need the cell picker share one GridForm and keep it alive through their
// captures. Its picker and container pointers are filled in further down, before the first
// explicit rebuild, which comes after all connections are made.
void build_grid_section(PropertiesPanel& p, QFormLayout* form, GridView* w) {
    auto gf = std::make_shared<GridForm>();
    gf->p = &p;
    gf->w = w;
    QPointer<HMIWidget> guard(w);

    QFormLayout* f = nullptr;
    QGroupBox* config = section_group("Grid Config", f);
    // Both counts start at 1, so the picker's highest index, count minus 1, never falls below 0
    // through these controls.
    QSpinBox* rows = p._ispin(w->grid_rows(), 1, GridView::MAX_CELLS);
    QSpinBox* cols = p._ispin(w->grid_cols(), 1, GridView::MAX_CELLS);
    // A typed count applies when the typing ends: "15" typed over "5" must not pass through 1,
    // which would drop rows 2 to 5 with their cells across the whole selection.
    rows->setKeyboardTracking(false);
    cols->setKeyboardTracking(false);
    f->addRow(QStringLiteral("Rows:"), rows);
    f->addRow(QStringLiteral("Cols:"), cols);
    const EditForm rf = row_form(GRID_SECTION_ROWS, "Grid Config", "Rows:");
    QObject::connect(rows, &QSpinBox::valueChanged, &p, [gf, rf](int v) {
        run_row_edit(*gf->p, rf, gf->w, [v](HMIWidget* x) { grid(x)->set_grid_rows(v); });
        // The rebuild has to follow the resize, because it takes the picker's new limits from the
        // grid.
        gf->rebuild();
    });
    const EditForm cf = row_form(GRID_SECTION_ROWS, "Grid Config", "Cols:");
    QObject::connect(cols, &QSpinBox::valueChanged, &p, [gf, cf](int v) {
        run_row_edit(*gf->p, cf, gf->w, [v](HMIWidget* x) { grid(x)->set_grid_cols(v); });
        gf->rebuild();
    });

    QLineEdit* title = p._styled_edit(Json(w->widget_label));
    f->addRow(QStringLiteral("Title:"), title);
    const EditForm tf = row_form(GRID_SECTION_ROWS, "Grid Config", "Title:");
    QObject::connect(title, &QLineEdit::editingFinished, &p, [pp = &p, tf, guard, title] {
        const std::string text = to_std(title->text());
        run_row_edit(*pp, tf, guard, [text](HMIWidget* x) {
            x->widget_label = text;
            x->update();
        });
    });

    auto* show = new WrappingCheckBox(QStringLiteral("Show title bar"));
    show->setChecked(w->show_label);
    f->addRow(QString(), show);
    const EditForm sf = row_form(GRID_SECTION_ROWS, "Grid Config", "", "Show title bar");
    QObject::connect(show, &QCheckBox::toggled, &p, [pp = &p, sf, guard](bool on) {
        run_row_edit(*pp, sf, guard, [on](HMIWidget* x) {
            grid(x)->show_label = on;
            x->update();
        });
    });

    auto* hdr = new QPushButton;
    hdr->setFixedHeight(22);
    hdr->setStyleSheet(color_button_ss(to_qstring(w->header_color)));
    f->addRow(QStringLiteral("Header color:"), hdr);
    const EditForm hf = row_form(GRID_SECTION_ROWS, "Grid Config", "Header color:");
    QObject::connect(hdr, &QPushButton::clicked, &p, [pp = &p, hf, gf, hdr](bool) {
        if (!gf->w) return;
        // The colour is read from the grid at the click, not captured at build time, so the dialog
        // opens on the current value even after earlier edits.
        const QColor picked = pp->_get_color(to_qstring(gf->w->header_color));
        if (!picked.isValid()) return;
        const std::string name = to_std(picked.name());
        run_row_edit(*pp, hf, gf->w, [name](HMIWidget* x) {
            grid(x)->header_color = name;
            x->update();
        });
        hdr->setStyleSheet(color_button_ss(to_qstring(name)));
    });
    f->addRow(QStringLiteral("Header text color:"), p._color_button(w, "header_text_color", [guard] {
                  if (guard) guard->update();
              }));

    // The clamp affects what is shown: a stored size of 80 appears as 72 and one of 4 as 6. The
    // handler is connected after the value is set, so opening the section writes nothing back.
    QSpinBox* font = p._ispin(std::clamp(w->font_size(), 6, 72), 6, 72);
    f->addRow(QStringLiteral("Default font:"), font);
    const EditForm ff = row_form(GRID_SECTION_ROWS, "Grid Config", "Default font:");
    QObject::connect(font, &QSpinBox::valueChanged, &p, [pp = &p, ff, guard](int v) {
        run_row_edit(*pp, ff, guard, [v](HMIWidget* x) {
            x->set_font_size(v);
            x->update();
        });
    });
    form->addRow(config);

    QVBoxLayout* ev = nullptr;
    QGroupBox* editor = section_list_group("Cell Editor", ev);
    QHBoxLayout* pick = nullptr;
    QWidget* picker = row_line(pick, 6);
    // The picker starts on the grid's selected cell, or on 0,0 when none is selected. Indexes are
    // zero-based here and in the spin boxes.
    const int r0 = w->_selected_cell ? w->_selected_cell->first : 0;
    const int c0 = w->_selected_cell ? w->_selected_cell->second : 0;
    gf->row_sp = p._ispin(r0, 0, w->grid_rows() - 1);
    gf->col_sp = p._ispin(c0, 0, w->grid_cols() - 1);
    gf->row_sp->setMaximumWidth(55);
    gf->col_sp->setMaximumWidth(55);
    pick->addWidget(new QLabel(QStringLiteral("Row:")));
    pick->addWidget(gf->row_sp);
    pick->addWidget(new QLabel(QStringLiteral("Col:")));
    pick->addWidget(gf->col_sp);
    pick->addStretch();
    ev->addWidget(picker);
    auto* container = new QWidget;
    gf->cell_vbox = new QVBoxLayout(container);
    gf->cell_vbox->setContentsMargins(0, 0, 0, 0);
    gf->cell_vbox->setSpacing(0);
    ev->addWidget(container);

    // These fire when the user changes the picker. Moves made by on_cell_clicked and
    // rebuild_cell_editor are blocked, and those two build the form themselves.
    QObject::connect(gf->row_sp, &QSpinBox::valueChanged, &p, [gf](int) { gf->rebuild(); });
    QObject::connect(gf->col_sp, &QSpinBox::valueChanged, &p, [gf](int) { gf->rebuild(); });
    // The panel releases every connection of these two signals at the start of each rebuild, so
    // the grid reaches the panel through exactly one handler each.
    QObject::connect(w, &GridView::cell_clicked, &p, [gf](int r, int c) { gf->on_cell_clicked(r, c); });
    QObject::connect(w, &GridView::cell_double_clicked, &p, [gf](int r, int c) { gf->on_cell_double_clicked(r, c); });
    p.set_connected_grid(w);
    gf->rebuild();
    form->addRow(editor);
}

}  // namespace

// Stores the tag name, then offers type, tag and range to the panel as a JSON record in which it
// may fill a default range. Returns true when the range was rewritten, which tells the caller that
// Min and Max fields on screen are out of date. On false the cell keeps its old range.
bool bind_cell_tag(const PropertiesPanel& p, GridCell& cell, const std::string& name) {
    cell.tag_name = name;
    Json rec{{"cell_type", cell.cell_type},
             {"tag_name", cell.tag_name},
             {"value_min", cell.value_min.to_json()},
             {"value_max", cell.value_max.to_json()}};
    if (!p._maybe_default_cell_value_range(rec)) return false;
    cell.value_min = RecordNumber::from_json(rec["value_min"], "value_min");
    cell.value_max = RecordNumber::from_json(rec["value_max"], "value_max");
    return true;
}

// Fits the picker to the grid's present size before building the form, so the position handed on
// lies inside the table. With the picker on row 4 and the grid cut from 5 rows to 3, max_r is 2
// and the form is built for row 2.
void rebuild_cell_editor(PropertiesPanel& p, GridView* w, QVBoxLayout* cell_vbox, QSpinBox* row_sp, QSpinBox* col_sp) {
    if (!w || !cell_vbox || !row_sp || !col_sp) return;
    const int max_r = w->grid_rows() - 1;
    const int max_c = w->grid_cols() - 1;
    {
        // Lowering a maximum below the current value changes the value and would emit
        // valueChanged, whose handler calls this function again. The block ends before the form is
        // built.
        const QSignalBlocker br(row_sp);
        const QSignalBlocker bc(col_sp);
        row_sp->setMaximum(max_r);
        col_sp->setMaximum(max_c);
        row_sp->setValue(std::min(row_sp->value(), max_r));
        col_sp->setValue(std::min(col_sp->value(), max_c));
    }
    build_cell_editor_form(p, w, cell_vbox, row_sp, col_sp, row_sp->value(), col_sp->value());
}

// Returns a pointer to the static table, which the caller must not free, or nullptr for a class
// without rows here.
const std::vector<SectionRow>* grid_section_rows(std::string_view class_name) {
    if (class_name == "GridView") return &GRID_SECTION_ROWS;
    return nullptr;
}

// The key must equal the class name tested in grid_section_rows. An entry already stored under it
// is replaced.
void add_grid_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders) {
    builders["GridView"] = builder<GridView>(build_grid_section);
}

}  // namespace velquor
