/*
 * Builds one check box per known group and turns the ticked boxes back into a list of names on OK.
 * The constructor fills _checks, checked() reads it in the same order, and _on_ok stores that
 * reading before accepting. Cancel goes straight to reject, so selected keeps the copy of current
 * it was initialised with.
 */
#include "hmi/canvas/group_picker_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"

namespace velquor {

GroupPickerDialog::GroupPickerDialog(const QStringList& current, const QStringList& all_groups, QWidget* parent)
    : QDialog(parent), selected(current) {
    setWindowTitle(QStringLiteral("Allowed Groups"));
    setStyleSheet(look::panel_style());
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("Leave everything unchecked to allow every group."), this);
    hint->setStyleSheet(look::hint_style());
    layout->addWidget(hint);
    if (all_groups.isEmpty())
        layout->addWidget(new QLabel(QStringLiteral("No groups defined yet \u2014 see Project \u2192 User Management\u2026"), this));
    // A name in current that all_groups lacks gets no box, so OK leaves it out: current {A, X}
    // with groups {A, B} gives {A} when nothing is touched.
    for (const QString& name : all_groups) {
        // The box shows the name escaped and keeps the stored one, which is what OK takes.
        auto* box = new QCheckBox(shown_name(to_std(name)), this);
        box->setProperty("stored_name", name);
        box->setChecked(current.contains(name, Qt::CaseSensitive));
        layout->addWidget(box);
        _checks.push_back(box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setStyleSheet(look::ok_box_buttons());
    connect(buttons, &QDialogButtonBox::accepted, this, &GroupPickerDialog::_on_ok);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QStringList GroupPickerDialog::checked() const {
    QStringList out;
    for (const QCheckBox* box : _checks)
        if (box->isChecked()) out.push_back(box->property("stored_name").toString());
    return out;
}

void GroupPickerDialog::_on_ok() {
    selected = checked();
    accept();
}

}  // namespace velquor
