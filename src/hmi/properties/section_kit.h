#pragma once
// What the widget sections of the properties panel share: the way each row hands its edit to the
// panel's edit path (recorded per row, so which rows reach the other selected widgets can be
// checked against one table), the small styles of list rows and the list-row generation guard.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QString>

#include "hmi/properties/properties_panel.h"
#include "hmi/qt_text.h"

class QGroupBox;
class QLabel;
class QHBoxLayout;
class QLayout;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace velquor {

class GridView;
struct GridCell;

// How a row's change reaches the widget.
enum class EditForm {
    SetInApply,    // written inside the edit, so it is copied to the other selected widgets
    SetThenApply,  // written first, then an edit that only refreshes: it stays on the shown widget
    Direct,        // acts on the shown widget without the edit path (no change signal)
};

// One row of a section: its group title, its form label ("" for a row without one) and, for a
// row holding several controls or none of its own label, the text of the control meant.
struct SectionRow {
    const char* group;
    const char* label;
    const char* control;
    EditForm form;
};

// The rows of the section registered for this class, in form order; empty when none.
const std::vector<SectionRow>& section_rows(std::string_view class_name);
// The form of one row of the table; throws std::logic_error for a row it does not hold.
EditForm row_form(const std::vector<SectionRow>& table, std::string_view group, std::string_view label,
                  std::string_view control = {});

// Runs a row's change in its form. `write` changes the widget; `then` (may be empty) re-applies
// what shows the change (a repaint, captions) and always runs inside the edit. A destroyed
// widget is written nothing, and the edit path still runs.
void run_row_edit(PropertiesPanel& panel, EditForm form, HMIWidget* w, const std::function<void(HMIWidget*)>& write,
                  const std::function<void(HMIWidget*)>& then = {});

// A list of entries shown as rows: every rebuild of the rows moves the generation, and a row's
// handler acts only while the generation it was built in is current. A focused edit of an old
// row can still report its end after the rows were rebuilt; it must not write into the entry
// that now holds its index.
struct ListGeneration {
    std::uint64_t value = 0;
};
using ListGenerationPtr = std::shared_ptr<ListGeneration>;

// Takes every item out of the layout; their widgets go on a later turn of the event loop (the
// handler that asked for the rebuild may sit in one of them).
void clear_rows(QLayout* layout);

// Whether `w` writes the `member` of each map in its list `key` to a tag (see written_texts): a
// list row's editor of it takes a text whole and refuses one longer than a tag takes.
bool writes_member_to_tag(const HMIWidget* w, const std::string& key, const std::string& member);

// A group box styled as every panel group, with a form layout of its own, or a vertical layout
// of spacing 4 for a list group.
// A group box of the panel's look; an "&" of the title shows as itself, not as a shortcut mark.
QGroupBox* titled_group(const char* title);
QGroupBox* section_group(const char* title, QFormLayout*& form);
QGroupBox* section_list_group(const char* title, QVBoxLayout*& vbox);
// A plain row widget with a horizontal layout of margins 0. Made inside `parent` when given: a
// styled widget that changes parent is styled again, with all it holds.
QWidget* row_line(QHBoxLayout*& layout, int spacing = -1, QWidget* parent = nullptr);
// The shaded frame of one list entry, its lines stacked in `lines` (margins 4, spacing 3).
QWidget* list_row_frame(QVBoxLayout*& lines, QWidget* parent = nullptr);
// A file choice: the file's name (or `none` while there is none), a "Browse…" and a red "Clear".
struct FileLine {
    QWidget* row = nullptr;
    QLabel* name = nullptr;
    QPushButton* browse = nullptr;
    QPushButton* clear = nullptr;
};
FileLine file_line(PropertiesPanel& p, const std::string& name, const char* none);
// The text a file choice shows for a file name.
QString file_line_text(const std::string& name, const char* none);

// A registered builder for the family W: other classes of the same name get no section.
template <class W> PropertiesPanel::SectionBuilder builder(void (*build)(PropertiesPanel&, QFormLayout*, W*)) {
    return [build](PropertiesPanel& p, QFormLayout* form, HMIWidget* w) {
        if (auto* typed = qobject_cast<W*>(w)) build(p, form, typed);
    };
}

// The controls of one section, bound to the shown widget through the section's row table.
struct Binder {
    PropertiesPanel& p;
    const std::vector<SectionRow>& table;
    QPointer<HMIWidget> w;

    EditForm form(const char* group, const char* label, const char* control = "") const {
        return row_form(table, group, label, control);
    }
    void check(QCheckBox* box, const char* group, const char* label, const char* control,
               std::function<void(HMIWidget*, bool)> set) const {
        const EditForm f = form(group, label, control);
        QObject::connect(box, &QCheckBox::toggled, &p, [this_p = &p, f, guard = w, set](bool on) {
            run_row_edit(*this_p, f, guard, [set, on](HMIWidget* x) { set(x, on); });
        });
    }
    void number(QDoubleSpinBox* spin, const char* group, const char* label,
                std::function<void(HMIWidget*, double)> set) const {
        const EditForm f = form(group, label);
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, &p, [this_p = &p, f, guard = w, set](double v) {
            run_row_edit(*this_p, f, guard, [set, v](HMIWidget* x) { set(x, v); });
        });
    }
    void integer(QSpinBox* spin, const char* group, const char* label, std::function<void(HMIWidget*, int)> set) const {
        const EditForm f = form(group, label);
        QObject::connect(spin, &QSpinBox::valueChanged, &p, [this_p = &p, f, guard = w, set](int v) {
            run_row_edit(*this_p, f, guard, [set, v](HMIWidget* x) { set(x, v); });
        });
    }
    // A choice of plain items: the new item text.
    void choice(QComboBox* cb, const char* group, const char* label,
                std::function<void(HMIWidget*, const std::string&)> set) const {
        const EditForm f = form(group, label);
        QObject::connect(cb, &QComboBox::currentTextChanged, &p, [this_p = &p, f, guard = w, set](const QString& t) {
            const std::string s = to_std(t);
            run_row_edit(*this_p, f, guard, [set, s](HMIWidget* x) { set(x, s); });
        });
    }
    // Written when editing ends, exactly as typed.
    void text(QLineEdit* edit, const char* group, const char* label,
              std::function<void(HMIWidget*, const std::string&)> set) const {
        const EditForm f = form(group, label);
        QObject::connect(edit, &QLineEdit::editingFinished, &p, [this_p = &p, f, guard = w, set, edit] {
            const std::string t = to_std(edit->text());
            run_row_edit(*this_p, f, guard, [set, t](HMIWidget* x) { set(x, t); });
        });
    }
    // A tag row of the form, its browse button and double-click opening the tag picker.
    void tag(QFormLayout* f, const char* group, const std::string& current,
             std::function<void(HMIWidget*, const std::string&)> set) const {
        tag_as(f, group, "Tag:", current, std::move(set));
    }
    void tag_as(QFormLayout* f, const char* group, const char* label, const std::string& current,
                std::function<void(HMIWidget*, const std::string&)> set) const {
        const EditForm ef = form(group, label);
        p._tag_row(
            f, QString::fromUtf8(label), to_qstring(current),
            [this_p = &p, ef, guard = w, set](const QString& t) {
                const std::string s = to_std(t);
                run_row_edit(*this_p, ef, guard, [set, s](HMIWidget* x) { set(x, s); });
            },
            p._browse(), true);
    }
};

// A check box of the form: as wide as its text asks where the row has room, else its text goes on
// over as many lines as the row's width needs (a check box cannot shorten its text on its own).
class WrappingCheckBox : public QCheckBox {
public:
    explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    // Where the text goes at the given width, and whether it must be wrapped there.
    QRect text_room(int width, int height) const;
    bool wrapped() const { return width() < sizeHint().width(); }
};

QCheckBox* check_box(const char* text, bool on);
// A line of check boxes followed by a stretch.
QWidget* check_line(std::initializer_list<QCheckBox*> boxes);
QPushButton* styled_button(const char* text, const char* style);
// A stored number shown in a box of [mn, mx]: held at the nearer end; what is not a number shows
// the lower end. The stored value is left alone until its row changes.
double shown_number(const Json& v, double mn, double mx);
// The same for an integer box: the held number rounded to the nearest integer.
int shown_int(const Json& v, int mn, int mx);
// The texts of a list constant, for a choice.
template <std::size_t N> std::vector<QString> choice_texts(const std::array<std::string_view, N>& items) {
    std::vector<QString> out;
    for (std::string_view s : items) out.push_back(QString::fromUtf8(s.data(), static_cast<int>(s.size())));
    return out;
}

// A combo box of plain items in the edit style, on the item whose text is `current`, else on its
// first item (a stored text it does not offer is shown, not written).
QComboBox* plain_choice(const std::vector<QString>& items, const Json& current);
// Makes the drop-down list of `cb` at least as wide as its longest item whenever it opens: a
// combo in the edit style opens a list only as wide as the box, which cuts longer items short.
void fit_popup_to_items(QComboBox* cb);
// Lets `cb` give up width down to a few letters where its row has no more room in the pane (the
// box elides its text; its list, fitted as above, shows the items whole). A box whose items are
// all that short keeps the width it asks for.
void let_choice_shrink(QComboBox* cb);
inline constexpr int SHRUNK_CHOICE_LETTERS = 6;
// Fits one control of the panel's form to the pane, which has no horizontal scroll bar: a combo
// box as above, the rows of a form layout it holds wrapped where label and field do not fit side
// by side. The panel calls it for every control as the control is first shown.
void fit_to_pane(QWidget* w);
// A colour button whose pick repaints the widget.
QPushButton* repaint_color_button(PropertiesPanel& p, HMIWidget* w, const char* attr);

// The names the groups source gives (texts only, in its order), empty without a source.
std::vector<std::string> project_group_names(const PropertiesPanel& panel);
// The names of `allowed` that are not among `groups`, each once, in their order.
std::vector<std::string> stale_group_names(const std::vector<std::string>& groups,
                                           const std::vector<std::string>& allowed);
// What marks the box of a stale group name.
extern const char* const NOT_DEFINED_SUFFIX;
// The boxes of a choice of groups in f: "No groups defined." when the project has none, a box
// per project group, then a marked box per name of `chosen` the project no longer defines, so a
// stale name can be seen and cleared. Each box is ticked when `chosen` holds its name; on_toggle
// gets the name and the new state.
void group_choice_rows(QFormLayout* f, const std::vector<std::string>& groups, const std::vector<std::string>& chosen,
                       QObject* context, const std::function<void(const std::string&, bool)>& on_toggle);
// `names` after a box toggle: a ticked name appended when absent, a cleared one's first
// occurrence removed; the other names keep their order.
std::vector<std::string> toggled_names(std::vector<std::string> names, const std::string& name, bool on);
// Added to the edit style of a field whose text is refused.
extern const char* const BAD_ENTRY_SS;

// The built-in sections, by class name, seeded into the panel's builder registry.
void add_chart_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
void add_misc_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
void add_equipment_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
void add_label_section(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
void add_control_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
void add_banner_combo_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
void add_grid_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
void add_media_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
void add_camera_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
void add_twin_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
// Their row tables by class name, nullptr for a class they do not cover.
const std::vector<SectionRow>* chart_section_rows(std::string_view class_name);
const std::vector<SectionRow>* misc_section_rows(std::string_view class_name);
const std::vector<SectionRow>* equipment_section_rows(std::string_view class_name);
const std::vector<SectionRow>* label_section_rows(std::string_view class_name);
const std::vector<SectionRow>* control_section_rows(std::string_view class_name);
const std::vector<SectionRow>* banner_combo_section_rows(std::string_view class_name);
const std::vector<SectionRow>* grid_section_rows(std::string_view class_name);
const std::vector<SectionRow>* twin_section_rows(std::string_view class_name);

// The grid view's cell editor: fits the two pickers to the grid's size (their signals blocked)
// and replaces the content of cell_vbox with the form of the picked cell. Does nothing once any
// of them is gone.
void rebuild_cell_editor(PropertiesPanel& p, GridView* w, QVBoxLayout* cell_vbox, QSpinBox* row_sp, QSpinBox* col_sp);
// The form of cell (r, c) in cell_vbox, replacing what it held.
void build_cell_editor_form(PropertiesPanel& p, GridView* w, QVBoxLayout* cell_vbox, QSpinBox* row_sp,
                            QSpinBox* col_sp, int r, int c);
// Binds the cell to the named tag; a Value cell still at 0..100 takes the tag type's range. True
// when the range changed.
bool bind_cell_tag(const PropertiesPanel& p, GridCell& cell, const std::string& name);

extern const char* const ADD_BUTTON_SS;
extern const char* const CLEAR_BUTTON_SS;
// A file name or status text shown as a row's value.
extern const char* const FILE_NAME_SS;
// The small red buttons of a form row: "Clear", "Delete", "Clear Calibration".
extern const char* const RED_ACTION_SS;
extern const char* const REMOVE_BUTTON_SS;
extern const char* const LIST_ROW_SS;
extern const char* const ROW_CAPTION_SS;
// The style of a list row's colour swatch.
QString list_swatch_ss(const QString& color);
// The style of a form row's colour button.
QString color_button_ss(const QString& color);
// The container of a list group's rows (vertical, margins 0, spacing 4), added to the group.
QWidget* list_rows_container(QVBoxLayout* group_layout);

// The selected widget as its own class, for the sections that only show on that class.
template <class W> W& widget_as(HMIWidget* x) { return *static_cast<W*>(x); }

}  // namespace velquor
