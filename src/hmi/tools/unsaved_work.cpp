#include "hmi/tools/unsaved_work.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextEdit>

namespace velquor {

namespace {
// The live registries in the order they were made; windows may go in any order.
std::vector<UnsavedWork*>& live_registries() {
    static std::vector<UnsavedWork*> live;
    return live;
}
}  // namespace

UnsavedWork::UnsavedWork() { live_registries().push_back(this); }

UnsavedWork::~UnsavedWork() {
    // Editors that outlive their window report to nobody from now on.
    for (UnsavedWorkEditor* e : _editors) e->_registry = nullptr;
    auto& live = live_registries();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void commit_focused_field() {
    // A field that takes its value in when editing ends (a property row, a form's name) still
    // holds its typing while it has the focus: leaving it takes the typing in, as a click elsewhere does.
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
}

void commit_open_cell_editors() {
    // A cell still being typed in holds its text in the editor, not yet in the table: OK takes it
    // in when the editor loses focus, so a close or a signal must take it in first too.
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QAbstractItemView* view : top->findChildren<QAbstractItemView*>()) {
            // The view takes in only what is one of its editors; any other child it leaves alone.
            for (QWidget* editor : view->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (editor->isVisible())
                    QMetaObject::invokeMethod(view, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, editor));
        }
}

UnsavedWork* UnsavedWork::current() { return live_registries().empty() ? nullptr : live_registries().back(); }

std::vector<UnsavedWorkEditor*> UnsavedWork::holding() const {
    std::vector<UnsavedWorkEditor*> out;
    for (UnsavedWorkEditor* e : _editors)
        if (e->has_unsaved_work()) out.push_back(e);
    return out;
}

bool UnsavedWork::settle() {
    _saved_on_answer = false;
    commit_open_cell_editors();
    // A question may close editors or open new ones: the list is taken again after each.
    std::vector<UnsavedWorkEditor*> asked;
    for (;;) {
        if (_ending) return false;
        UnsavedWorkEditor* next = nullptr;
        for (UnsavedWorkEditor* e : _editors)
            if (std::find(asked.begin(), asked.end(), e) == asked.end() && e->has_unsaved_work()) {
                next = e;
                break;
            }
        if (!next) return true;
        asked.push_back(next);
        if (!next->settle_unsaved_work() || _ending) return false;
    }
}

void UnsavedWork::keep_all() {
    _ending = true;
    commit_focused_field();
    commit_open_cell_editors();
    for (UnsavedWorkEditor* e : std::vector(_editors))
        if (std::find(_editors.begin(), _editors.end(), e) != _editors.end()) e->keep_unsaved_work();
}

UnsavedWorkEditor::UnsavedWorkEditor() : _registry(UnsavedWork::current()) {
    if (_registry) _registry->_editors.push_back(this);
}

UnsavedWorkEditor::~UnsavedWorkEditor() {
    if (!_registry) return;
    auto& list = _registry->_editors;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void UnsavedWorkEditor::report_edit() const {
    if (_registry && _registry->on_edit) _registry->on_edit();
}

void UnsavedWorkEditor::report_saved_on_answer() const {
    if (_registry) _registry->_saved_on_answer = true;
}

InPlaceEdits::InPlaceEdits(QWidget* window, std::function<bool()> changed, std::function<void()> keep)
    : QObject(window), _window(window), _changed(std::move(changed)), _keep(std::move(keep)) {}

bool InPlaceEdits::settle_unsaved_work() {
    keep_unsaved_work();
    return true;
}

void InPlaceEdits::keep_unsaved_work() {
    if (!has_unsaved_work()) return;
    if (_keep) _keep();
    report_edit();
}

QString form_fields(const QWidget* form) {
    QString out;
    const auto add = [&out](const QString& v) {
        out += QString::number(v.size()) + QLatin1Char(':') + v;
    };
    // In the order the widgets were made: a field moved from one widget to another counts.
    for (const QWidget* w : form->findChildren<const QWidget*>()) {
        if (const auto* e = qobject_cast<const QLineEdit*>(w)) {
            // A spin box's or combo's own line edit is read through its owner.
            if (!qobject_cast<const QAbstractSpinBox*>(e->parent()) && !qobject_cast<const QComboBox*>(e->parent()))
                add(e->text());
        } else if (const auto* sb = qobject_cast<const QAbstractSpinBox*>(w)) {
            add(sb->text());
        } else if (const auto* cb = qobject_cast<const QComboBox*>(w)) {
            add(cb->currentText());
        } else if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
            if (b->isCheckable()) add(b->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
        } else if (const auto* pt = qobject_cast<const QPlainTextEdit*>(w)) {
            add(pt->toPlainText());
        } else if (const auto* te = qobject_cast<const QTextEdit*>(w)) {
            if (!te->isReadOnly()) add(te->toPlainText());
        } else if (const auto* t = qobject_cast<const QTableWidget*>(w)) {
            add(QString::number(t->rowCount()));
            for (int r = 0; r < t->rowCount(); ++r)
                for (int c = 0; c < t->columnCount(); ++c)
                    if (const QTableWidgetItem* item = t->item(r, c)) add(item->text());
        }
    }
    return out;
}

FormDraft::FormDraft(QDialog* form, std::function<void()> apply)
    : QObject(form), _form(form), _apply(std::move(apply)), _opened_with(form_fields(form)) {}

bool FormDraft::has_unsaved_work() const {
    return _form && !_applied && (_form->isVisible() || _held) && form_fields(_form) != _opened_with;
}

bool FormDraft::settle_unsaved_work() {
    keep_unsaved_work();
    return true;
}

void FormDraft::keep_unsaved_work() {
    if (!has_unsaved_work()) return;
    _applied = true;
    _apply();
    report_edit();
    // The form has done what its OK does: it closes, as after OK (its own OK may have closed it).
    if (_form && _form->isVisible()) _form->done(QDialog::Rejected);
}

const QWidget* FormDraft::work_window() const { return _form; }

}  // namespace velquor
