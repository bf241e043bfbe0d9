#include "hmi/run_mode/touch_file_dialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

#include "hmi/run_mode/text_keyboard_dialog.h"

namespace velquor {

KeyboardOpener::KeyboardOpener(QFileDialog* dialog, QLineEdit* edit, const QString& title)
    : QObject(dialog), _dialog(dialog), _edit(edit), _title(title) {}

void KeyboardOpener::open_keyboard() {
    const auto [text, ok] = TextKeyboardDialog::get_text(_dialog, _title, _edit->text());
    if (!ok) return;
    _edit->setText(text);
    _edit->setFocus();
}

bool KeyboardOpener::eventFilter(QObject* obj, QEvent* event) {
    if (obj == _edit && event->type() == QEvent::MouseButtonPress) {
        // Consumed: the caret does not move and the box takes no focus from the press.
        open_keyboard();
        return true;
    }
    return false;
}

QString get_save_file_name(QWidget* parent, const QString& caption, const QString& default_name,
                           const QString& name_filter, bool keyboard, QFileDialog::Options options) {
    if (!keyboard) return QFileDialog::getSaveFileName(parent, caption, default_name, name_filter, nullptr, options);

    QFileDialog dialog(parent, caption, default_name, name_filter);
    dialog.setOptions(dialog.options() | options);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Qt's own dialog offers rename, delete and new folder in its context menu: on a kiosk panel
    // (perhaps running as root) that would let an operator remove any file. Read-only keeps the
    // folder list for browsing and still saves under the typed name.
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(default_name);
    dialog.resize(820, 520);

    if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        auto* opener = new KeyboardOpener(&dialog, edit, QStringLiteral("File Name"));
        edit->installEventFilter(opener);
        if (auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
            auto* button = new QPushButton(QStringLiteral("Keyboard"));
            button->setToolTip(QStringLiteral("Type the file name with the on-screen keyboard"));
            // Never the default button: Enter in the dialog still means Save.
            button->setAutoDefault(false);
            box->addButton(button, QDialogButtonBox::ActionRole);
            QObject::connect(button, &QPushButton::clicked, opener, &KeyboardOpener::open_keyboard);
        }
    }

    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

}  // namespace velquor
