#pragma once
// What the widget sections of the properties panel share: the way each row hands its edit to the
// panel's edit path (recorded per row, so which rows reach the other selected widgets can be
// checked against one table), the small styles of list rows and the list-row generation guard.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QString>

#include "hmi/properties/properties_panel.h"

class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLayout;
class QVBoxLayout;
class QWidget;

namespace velquor {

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

// A group box styled as every panel group, with a form layout of its own, or a vertical layout
// of spacing 4 for a list group.
QGroupBox* section_group(const char* title, QFormLayout*& form);
QGroupBox* section_list_group(const char* title, QVBoxLayout*& vbox);
// A plain row widget with a horizontal layout of margins 0.
QWidget* row_line(QHBoxLayout*& layout, int spacing = -1);

// A registered builder for the family W: other classes of the same name get no section.
template <class W> PropertiesPanel::SectionBuilder builder(void (*build)(PropertiesPanel&, QFormLayout*, W*)) {
    return [build](PropertiesPanel& p, QFormLayout* form, HMIWidget* w) {
        if (auto* typed = qobject_cast<W*>(w)) build(p, form, typed);
    };
}

// The names the groups source gives (texts only, in its order), empty without a source.
std::vector<std::string> project_group_names(const PropertiesPanel& panel);
// The names of `allowed` that are not among `groups`, each once, in their order.
std::vector<std::string> stale_group_names(const std::vector<std::string>& groups,
                                           const std::vector<std::string>& allowed);
// What marks the box of a stale group name.
extern const char* const NOT_DEFINED_SUFFIX;

// The built-in sections, by class name, seeded into the panel's builder registry.
void add_chart_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
void add_misc_sections(std::map<std::string, PropertiesPanel::SectionBuilder>& builders);
// Their row tables by class name, nullptr for a class they do not cover.
const std::vector<SectionRow>* chart_section_rows(std::string_view class_name);
const std::vector<SectionRow>* misc_section_rows(std::string_view class_name);

extern const char* const ADD_BUTTON_SS;
extern const char* const CLEAR_BUTTON_SS;
extern const char* const REMOVE_BUTTON_SS;
extern const char* const LIST_ROW_SS;
extern const char* const ROW_CAPTION_SS;
// The style of a list row's colour swatch.
QString list_swatch_ss(const QString& color);

}  // namespace velquor
