#pragma once
// Work that open editors hold: the one place every close of the project (Exit, the window's
// close, Open, New, Close Project) and the end on a signal ask about it. An editor joins by
// deriving from `UnsavedWorkEditor`, which registers it for its whole life with the registry of
// the main window that was made last, so an editor added later is asked without a line elsewhere.
// GUI thread only.
#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QDialog;

namespace velquor {

class UnsavedWorkEditor;

class UnsavedWork {
public:
    // The editors made from now on join this registry (until it goes, or another is made).
    UnsavedWork();
    ~UnsavedWork();
    UnsavedWork(const UnsavedWork&) = delete;
    UnsavedWork& operator=(const UnsavedWork&) = delete;

    // The registry editors join; null while there is none.
    static UnsavedWork* current();

    // An editor made an edit: the owner shows the project unsaved at once.
    std::function<void()> on_edit;

    // Every registered editor, oldest first.
    const std::vector<UnsavedWorkEditor*>& editors() const { return _editors; }
    // The editors that hold work the project does not have yet.
    std::vector<UnsavedWorkEditor*> holding() const;
    // Before a close: each editor that holds work asks its own question, oldest first. False as
    // soon as one is answered Cancel (or cannot keep its work), and once the studio is being
    // ended from outside: nothing closes on a question nobody answered.
    bool settle();
    // Whether an editor's own question in the last `settle` was answered Save: the user asked for
    // that work to be saved, so the close must not go on to offer dropping it.
    bool saved_on_answer() const { return _saved_on_answer; }
    // The studio is ended from outside: every editor puts its work into the project as it
    // stands, asking nothing, and no later close of theirs asks either.
    void keep_all();
    bool ending() const { return _ending; }

private:
    friend class UnsavedWorkEditor;
    std::vector<UnsavedWorkEditor*> _editors;
    bool _ending = false;
    bool _saved_on_answer = false;
};

class UnsavedWorkEditor {
public:
    // Whether the editor holds edits that are in the project only once it saves them.
    virtual bool has_unsaved_work() const = 0;
    // Asks what becomes of the held work (the editor's own question). True when the close may go
    // on: the work is in the project or knowingly dropped; false keeps everything open.
    virtual bool settle_unsaved_work() { return !has_unsaved_work(); }
    // Puts the held work into the project without asking (the studio is ended from outside);
    // a later close of the editor asks nothing.
    virtual void keep_unsaved_work() {}
    // The window the work is in.
    virtual const QWidget* work_window() const = 0;

protected:
    UnsavedWorkEditor();
    virtual ~UnsavedWorkEditor();
    UnsavedWorkEditor(const UnsavedWorkEditor&) = delete;
    UnsavedWorkEditor& operator=(const UnsavedWorkEditor&) = delete;
    // An edit went into the project: it shows unsaved at once (the "*", the question at Exit,
    // the recovery file on a signal).
    void report_edit() const;
    // The editor's own question was answered Save, and its work went into the project.
    void report_saved_on_answer() const;
    // The studio is being ended from outside: no question may be asked.
    bool studio_ending() const { return _registry && _registry->ending(); }

private:
    friend class UnsavedWork;
    UnsavedWork* _registry = nullptr;
};

// A window that edits the project in place but tells it only when it finishes (a manager run
// modally, the Logic Editor): every close and the end on a signal report its edits while it is
// still open, after `keep` has put what it holds apart into the project. A child of the window,
// it goes with it.
class InPlaceEdits : public QObject, public UnsavedWorkEditor {
public:
    InPlaceEdits(QWidget* window, std::function<bool()> changed, std::function<void()> keep = {});
    bool has_unsaved_work() const override { return _window && _changed(); }
    // Asks nothing: the edits are the project's already.
    bool settle_unsaved_work() override;
    void keep_unsaved_work() override;
    const QWidget* work_window() const override { return _window; }

private:
    QPointer<QWidget> _window;
    std::function<bool()> _changed;
    std::function<void()> _keep;
};

// A modal form whose OK applies it (a tag, a data type): what is typed into it is the user's work
// as soon as it differs from what the form showed when it opened. Every close and the end on a
// signal apply it as OK would, asking nothing: `apply(true)` must show no box, and keeps of the
// draft what passes OK's checks (a refused field keeps the value it had). The form then closes;
// its opener sees `applied()` and applies nothing more. A child of the form, it goes with it.
class FormDraft : public QObject, public UnsavedWorkEditor {
public:
    // Made once the form's fields hold their first values, before it runs.
    FormDraft(QDialog* form, std::function<void()> apply);
    bool has_unsaved_work() const override;
    bool settle_unsaved_work() override;
    void keep_unsaved_work() override;
    const QWidget* work_window() const override;
    bool applied() const { return _applied; }
    // While its OK is being checked (a refusal or a question shown with the form closed, before
    // it opens again filled), the form's fields are still the user's work.
    void hold(bool on) { _held = on; }

private:
    QPointer<QDialog> _form;
    std::function<void()> _apply;
    QString _opened_with;
    bool _applied = false;
    bool _held = false;
};

// The values of every field a user types or picks in: one text that differs when any changed.
QString form_fields(const QWidget* form);

// Takes in the typing of the field that has the focus, as leaving it does.
void commit_focused_field();

// Takes the text of every table cell still being typed in into its table, as leaving the cell does.
void commit_open_cell_editors();

}  // namespace velquor
