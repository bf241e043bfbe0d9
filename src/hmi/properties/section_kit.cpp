// What the widget sections share: row forms, list-row rebuilding and the small list styles.
#include "hmi/properties/section_kit.h"

#include <algorithm>
#include <stdexcept>

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "hmi/widgets/base.h"

namespace velquor {

const char* const ADD_BUTTON_SS =
    "background:#dce8f8; color:#2563ab; border:1px solid #c8d0e0; border-radius:3px; padding:3px 8px; "
    "font-size:9pt;";
const char* const CLEAR_BUTTON_SS =
    "background:#fde8e8; color:#c53030; border:1px solid #f4b8b8; border-radius:3px; padding:3px 8px; "
    "font-size:9pt;";
const char* const REMOVE_BUTTON_SS =
    "background:#fde8e8; color:#c53030; border:1px solid #f4b8b8; border-radius:3px; font-weight:bold;";
const char* const LIST_ROW_SS = "background:#f0f4fc; border-radius:3px;";
const char* const NOT_DEFINED_SUFFIX = " (not defined)";
const char* const ROW_CAPTION_SS = "font-size:8pt; color:#6680aa;";

QString list_swatch_ss(const QString& color) {
    return QStringLiteral("background:") + color + QStringLiteral("; border:1px solid #c8d0e0; border-radius:3px;");
}

const std::vector<SectionRow>& section_rows(std::string_view class_name) {
    static const std::vector<SectionRow> none;
    if (const auto* rows = chart_section_rows(class_name)) return *rows;
    if (const auto* rows = misc_section_rows(class_name)) return *rows;
    return none;
}

EditForm row_form(const std::vector<SectionRow>& table, std::string_view group, std::string_view label,
                  std::string_view control) {
    for (const SectionRow& r : table)
        if (group == r.group && label == r.label && control == (r.control ? r.control : "")) return r.form;
    throw std::logic_error("no such section row: " + std::string(group) + " / " + std::string(label) + " / " +
                           std::string(control));
}

void run_row_edit(PropertiesPanel& panel, EditForm form, HMIWidget* w, const std::function<void(HMIWidget*)>& write,
                  const std::function<void(HMIWidget*)>& then) {
    QPointer<HMIWidget> guard(w);
    if (form == EditForm::Direct) {
        if (guard) {
            write(guard);
            if (then) then(guard);
        }
        return;
    }
    if (form == EditForm::SetThenApply) {
        // Written before the edit path takes its snapshot, so no other selected widget follows.
        if (guard) write(guard);
        panel._apply_to(guard, [then](HMIWidget* x) {
            if (then) then(x);
        });
        return;
    }
    panel._apply_to(guard, [write, then](HMIWidget* x) {
        write(x);
        if (then) then(x);
    });
}

void clear_rows(QLayout* layout) {
    while (layout->count() > 0) {
        QLayoutItem* item = layout->takeAt(0);
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

QGroupBox* section_group(const char* title, QFormLayout*& form) {
    auto* box = new QGroupBox(QString::fromUtf8(title));
    box->setStyleSheet(QString::fromUtf8(GRP_SS));
    form = new QFormLayout(box);
    return box;
}

QGroupBox* section_list_group(const char* title, QVBoxLayout*& vbox) {
    auto* box = new QGroupBox(QString::fromUtf8(title));
    box->setStyleSheet(QString::fromUtf8(GRP_SS));
    vbox = new QVBoxLayout(box);
    vbox->setSpacing(4);
    return box;
}

QWidget* row_line(QHBoxLayout*& layout, int spacing) {
    auto* line = new QWidget;
    layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) layout->setSpacing(spacing);
    return line;
}

std::vector<std::string> project_group_names(const PropertiesPanel& panel) {
    std::vector<std::string> groups;
    if (!panel._groups_source) return groups;
    const Json list = panel._groups_source();
    if (list.is_array())
        for (const Json& g : list)
            if (g.is_string()) groups.push_back(g.get<std::string>());
    return groups;
}

std::vector<std::string> stale_group_names(const std::vector<std::string>& groups,
                                           const std::vector<std::string>& allowed) {
    std::vector<std::string> stale;
    for (const std::string& name : allowed)
        if (std::find(groups.begin(), groups.end(), name) == groups.end() &&
            std::find(stale.begin(), stale.end(), name) == stale.end())
            stale.push_back(name);
    return stale;
}

}  // namespace velquor
