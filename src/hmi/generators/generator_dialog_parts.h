#pragma once
// What the generator dialogs share: the Cancel / primary button row, and for those that generate
// from one sequence's steps, which sequences they offer, how one is listed and the checkable list
// of its steps.
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/json.h"

class QBoxLayout;
class QComboBox;
class QDialog;
class QHBoxLayout;
class QObject;
class QPushButton;
class QListWidget;
class QWidget;

namespace velquor {

// The entries of `sequences` (a list, or nothing) that have steps, in their order; pointers into
// the caller's list, valid while that list is not changed.
std::vector<const Json*> sequences_with_steps(const Json& sequences);

// "Fill (4 steps)": the sequence's name and its number of steps.
QString sequence_item_text(const Json& sequence);
// Lists the sequences, then connects `on_change` to the current index (so filling does not call
// it) and calls it once for the first sequence, if there is one.
void wire_sequence_combo(QComboBox* combo, const std::vector<const Json*>& sequences, QObject* context,
                         const std::function<void(int)>& on_change);

// One checked item per step, in the sequence's order, showing the step's display name escaped
// (shown_name) with the name itself kept beside it.
void fill_step_list(QListWidget* list, const Json& sequence);
void set_all_checked(QListWidget* list, bool checked);
// The names the checked items stand for, top to bottom as the list shows them.
QStringList checked_texts(const QListWidget* list);

// The label, a stretch, then "Select All" and "Select None", which call `set_all` with true and false.
QHBoxLayout* step_list_header(const QString& label, QWidget* parent, const std::function<void(bool)>& set_all);

// Appends a right-aligned row of "Cancel" (rejects) and the primary button, and returns the
// latter. Neither is a default button: Enter in a field never finishes the dialog.
QPushButton* add_cancel_and_primary(QDialog* dialog, QBoxLayout* layout, const QString& primary_text);

}  // namespace velquor
