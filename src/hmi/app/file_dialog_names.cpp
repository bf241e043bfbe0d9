#include "hmi/app/file_dialog_names.h"

#include <QAbstractItemView>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>

#include "core/name_characters.h"
#include "hmi/app/shown_texts.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

QString escaped(const QString& text) {
    const std::string s = to_std(text);
    const std::string shown = visible_name(s);
    return shown == s ? text : to_qstring(shown);
}

bool holds_hidden(const QString& text) { return hidden_character_in(to_std(text)).has_value(); }

// The file model as the dialog's lists, its completer and its name field read it: each name and
// tip escaped. What is edited, matched and opened (the edit role, the paths) stays the true name.
class EscapedNames : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        QVariant value = QIdentityProxyModel::data(index, role);
        if ((role == Qt::DisplayRole || role == Qt::ToolTipRole) && value.typeId() == QMetaType::QString)
            return escaped(value.toString());
        return value;
    }
};

// The "Look in" box's and the sidebar's places: the dialog sets their texts from the file model's
// paths and names, item by item and again as folders change, so each text is escaped as it is set.
// The escaped text is kept beside it, so one already escaped is left alone.
class EscapedPlaces : public QObject {
public:
    EscapedPlaces(QStandardItemModel* places, QObject* owner) : QObject(owner), _places(places) {
        connect(places, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
            for (int row = from.row(); row <= to.row(); ++row) fix(row);
        });
        connect(places, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row) fix(row);
        });
        for (int row = 0; row < places->rowCount(); ++row) fix(row);
    }

private:
    void fix(int row) {
        if (!_places) return;
        QStandardItem* item = _places->item(row);
        if (!item) return;
        for (const auto& [role, shown_role] : {std::pair{int(Qt::DisplayRole), int(Qt::UserRole) + 40},
                                               std::pair{int(Qt::ToolTipRole), int(Qt::UserRole) + 41}}) {
            const QString text = item->data(role).toString();
            if (text.isEmpty() || item->data(shown_role).toString() == text) continue;
            const QString shown = escaped(text);
            if (shown == text) continue;
            item->setData(shown, shown_role);
            item->setData(shown, role);
        }
    }

    QPointer<QStandardItemModel> _places;
};

// A widget's tip that the dialog sets to a path (the "Look in" box's: the folder shown).
class EscapedTip : public QObject {
public:
    explicit EscapedTip(QWidget* widget) : QObject(widget) {
        widget->installEventFilter(this);
        fix(widget);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ToolTipChange) fix(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void fix(QWidget* widget) {
        const QString tip = widget->toolTip();
        if (tip.isEmpty() || tip == _shown) return;
        const QString shown = escaped(tip);
        if (shown == tip) return;
        _shown = shown;
        widget->setToolTip(shown);
    }

    QString _shown;
};

// The file name field. Whatever the dialog or its completer writes there shows escaped; what a
// user types is kept as typed (a hidden character pasted in shows escaped too). At accept the
// field is read back as the true name before the dialog reads it (named_by says which), and while
// a box the dialog raises from its accept is up ("... already exists", "File not found") the field
// behind it shows the name escaped again, as does the box.
class NameField : public QObject {
public:
    NameField(QFileDialog* dialog, QLineEdit* edit, QDialogButtonBox* buttons)
        : QObject(edit), _dialog(dialog), _edit(edit), _buttons(buttons) {
        connect(edit, &QLineEdit::textChanged, this, &NameField::changed);
        // Accepting goes through here first (the button box and Return in the field); a file
        // opened from the list by a double click is taken from the list's own true entry.
        QObject::disconnect(buttons, SIGNAL(accepted()), dialog, SLOT(accept()));
        QObject::disconnect(edit, SIGNAL(returnPressed()), dialog, SLOT(accept()));
        connect(buttons, &QDialogButtonBox::accepted, this, &NameField::accept);
        connect(edit, &QLineEdit::returnPressed, this, &NameField::accept);
        changed(edit->text());
    }

protected:
    // Installed on the application only while the dialog's accept runs: the boxes it raises.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || !_dialog || box->parentWidget() != _dialog.data() || !_edit) return false;
        if (event->type() == QEvent::Polish) {
            // The box names the file as the dialog's list and field show it (a literal backslash
            // doubled, as there), before the application's boxes escape what is still hidden.
            const QString file = QFileInfo(_accepted).fileName();
            const QString shown = escaped(file);
            if (!file.isEmpty() && shown != file && box->text().contains(file))
                box->setText(box->text().replace(file, shown));
        } else if (event->type() == QEvent::Show) {
            // Unheard by the dialog: told of a text while the field has lost its focus to the box,
            // it would select that file's row and write the row's bare name back, dropping the
            // folder typed.
            const QSignalBlocker quiet(_edit.data());
            write(escaped(_accepted));
        } else if (event->type() == QEvent::Hide) {
            // The dialog, and its caller once it is accepted, read the field again.
            const QSignalBlocker quiet(_edit.data());
            write(_accepted);
        }
        return false;
    }

private:
    void changed(const QString& text) {
        if (_writing || !_edit) return;
        if (_edit->isModified()) {
            if (!holds_hidden(text)) return allow_open(named_by(text));
            _stored = named_by(text);
        } else {
            // Written by the dialog: its own escaped names, or a true name (the completer's, one
            // the program proposed).
            _stored = holds_hidden(text) ? text : to_qstring(name_from_shown(to_std(text)));
            // Told a row's escaped name, the dialog also selects any file literally so named, once
            // this text has been heard all round; it takes its selected rows before the field.
            if (text != _stored) QTimer::singleShot(0, this, [this, text] { deselect_named(text); });
        }
        write(escaped(_stored));
        allow_open(_stored);
    }

    // The dialog enables its Open (or Choose) button only for a text that literally names a file
    // (or folder); a name typed as the field shows names ("Line\u200b3.hmi") means one that is
    // there too.
    void allow_open(const QString& name) const {
        if (!_dialog || !_buttons) return;
        const QFileDialog::FileMode mode = _dialog->fileMode();
        const bool there = mode == QFileDialog::Directory ? !name.isEmpty() && where(name).isDir()
                                                          : mode == QFileDialog::ExistingFile && exists(name);
        if (!there) return;
        for (QAbstractButton* button : _buttons->buttons())
            if (_buttons->buttonRole(button) == QDialogButtonBox::AcceptRole && !button->isEnabled()) button->setEnabled(true);
    }

    void deselect_named(const QString& literal) const {
        auto* list = _dialog ? _dialog->findChild<QAbstractItemView*>(QStringLiteral("listView")) : nullptr;
        QItemSelectionModel* selection = list ? list->selectionModel() : nullptr;
        if (!selection) return;
        const QModelIndexList rows = selection->selectedRows();
        for (const QModelIndex& row : rows)
            if (row.data(QFileSystemModel::FileNameRole).toString() == literal)
                selection->select(QPersistentModelIndex(row), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }

    // Which name the field's text means. The text the dialog last wrote there (a row of the list,
    // a completion, each shown escaped) means the file it showed, even where another file is
    // literally named so. A text edited or typed by hand is read as the field shows names, so
    // that what is shown can be typed back: "\u200b" and the other escapes name their characters
    // and a doubled backslash one backslash. The file the list shows under the text typed wins, so
    // a name typed as shown never opens or replaces another file that is literally so named (that
    // one shows with its backslash doubled). Yet a file truly named with such a sequence stays
    // reachable by hand: where no file shows under the text, a text that, taken as typed, names a
    // file or folder that exists means that one. When neither reading exists (a new file), the
    // read-back one is taken unless only the typed one's folder exists (a path written with
    // backslashes).
    QString named_by(const QString& text) const {
        if (text == escaped(_stored)) return _stored;
        const QString typed = to_qstring(name_from_edit(to_std(text), to_std(_stored)));
        const QString read_back = to_qstring(name_from_shown(to_std(text)));
        if (typed == read_back) return typed;
        if (exists(read_back)) return read_back;
        if (exists(typed)) return typed;
        if (folder_exists(read_back) || !folder_exists(typed)) return read_back;
        return typed;
    }

    QFileInfo where(const QString& name) const {
        return QFileInfo(_dialog ? _dialog->directory() : QDir(), name);
    }

    // The name as the dialog takes it: as it is, or with the dialog's default suffix added.
    bool exists(const QString& name) const {
        if (name.isEmpty()) return false;
        const QFileInfo file = where(name);
        if (file.exists()) return true;
        const QString suffix = _dialog ? _dialog->defaultSuffix() : QString();
        return !suffix.isEmpty() && file.suffix().isEmpty() && where(name + QLatin1Char('.') + suffix).exists();
    }

    bool folder_exists(const QString& name) const { return !name.isEmpty() && QFileInfo(where(name).absolutePath()).isDir(); }

    void write(const QString& text) {
        if (!_edit || _edit->text() == text) return;
        _writing = true;
        _edit->setText(text);
        _writing = false;
    }

    void accept() {
        if (!_dialog || !_edit) return;
        const QString shown = _edit->text();
        const QString real = named_by(shown);
        _stored = real;
        _accepted = real;
        // Accepted by the Open/Save button the field has lost its focus, and the dialog then
        // writes its selected rows' shown names over the true name and keeps selecting rows for
        // the text before: the field takes the focus back, as when Return is pressed in it.
        if (!_edit->hasFocus()) _edit->setFocus(Qt::OtherFocusReason);
        write(real);
        const QPointer<QFileDialog> dialog = _dialog;
        const QPointer<NameField> self = this;
        // The dialog takes a selected row before the field: a row it selected because its name is
        // literally the escaped text shown would be taken for the file the field names.
        if (dialog->fileMode() != QFileDialog::ExistingFiles)
            if (auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView")); list && list->selectionModel())
                list->selectionModel()->clearSelection();
        qApp->installEventFilter(this);
        static_cast<QDialog*>(dialog.data())->accept();  // the dialog's own, through its public base
        if (!self) return;
        qApp->removeEventFilter(this);
        // Still open (a folder entered, a name refused): the field shows escaped again.
        if (dialog && dialog->isVisible() && _edit && _edit->text() == real) write(escaped(real));
    }

    QPointer<QFileDialog> _dialog;
    QPointer<QLineEdit> _edit;
    QPointer<QDialogButtonBox> _buttons;
    QString _stored;
    QString _accepted;  // the true name being accepted, while the dialog's accept runs
    bool _writing = false;
};

class FileDialogNames : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        if (!dialog) return false;
        const QString title = shown_text(dialog->windowTitle());
        if (title != dialog->windowTitle()) dialog->setWindowTitle(title);
        if (dialog->property("velquor_names_escaped").toBool()) return false;
        dialog->setProperty("velquor_names_escaped", true);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!edit || !buttons) return false;  // the desktop's own dialog
        dialog->setProxyModel(new EscapedNames(dialog));
        for (const char* name : {"lookInCombo", "sidebar"}) {
            auto* places = dialog->findChild<QWidget*>(QString::fromLatin1(name));
            QAbstractItemModel* model = nullptr;
            if (auto* box = qobject_cast<QComboBox*>(places)) model = box->model();
            else if (auto* view = qobject_cast<QAbstractItemView*>(places)) model = view->model();
            if (auto* standard = qobject_cast<QStandardItemModel*>(model)) new EscapedPlaces(standard, places);
            if (places) new EscapedTip(places);
        }
        new NameField(dialog, edit, buttons);
        return false;
    }
};

}  // namespace

void install_file_dialog_names() {
    static FileDialogNames* names = nullptr;
    if (names || !qApp) return;
    names = new FileDialogNames(qApp);
    qApp->installEventFilter(names);
}

}  // namespace velquor
