#pragma once
// What the dialogs that generate from one sequence's steps share: which sequences they offer,
// how a sequence is listed, and the checkable list of its steps.
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/json.h"

class QComboBox;
class QHBoxLayout;
class QListWidget;
class QWidget;

namespace velquor {

// The entries of `sequences` (a list, or nothing) that have steps, in their order; pointers into
// the caller's list, valid while that list is not changed.
std::vector<const Json*> sequences_with_steps(const Json& sequences);

// "Fill (4 steps)": the sequence's name and its number of steps.
QString sequence_item_text(const Json& sequence);
void fill_sequence_combo(QComboBox* combo, const std::vector<const Json*>& sequences);

// One checked item per step, in the sequence's order, carrying only the step's display name.
void fill_step_list(QListWidget* list, const Json& sequence);
void set_all_checked(QListWidget* list, bool checked);
// The texts of the checked items, top to bottom as the list shows them.
QStringList checked_texts(const QListWidget* list);

// The label, a stretch, then "Select All" and "Select None", which call `set_all` with true and false.
QHBoxLayout* step_list_header(const QString& label, QWidget* parent, const std::function<void(bool)>& set_all);

}  // namespace velquor
