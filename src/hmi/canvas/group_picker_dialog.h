#pragma once
// GroupPickerDialog: the checklist in which the engineer picks the user groups allowed to reach a
// restricted item (a screen). An empty list means every group. Names are compared exactly.
#include <vector>

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;

namespace velquor {

class GroupPickerDialog : public QDialog {
    Q_OBJECT
public:
    // One box per name of all_groups, in that order, checked when the name is in current. The
    // caller's list is never changed; read `selected` after an accepted exec().
    GroupPickerDialog(const QStringList& current, const QStringList& all_groups, QWidget* parent = nullptr);

    // A copy of current until OK; then the checked names in all_groups order.
    QStringList selected;
    std::vector<QCheckBox*> _checks;

    // The names checked now, in all_groups order (what OK takes).
    QStringList checked() const;
    void _on_ok();
};

}  // namespace velquor
