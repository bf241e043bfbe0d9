#pragma once
// The Save dialog of touch panels: with the caller's keyboard option on, Qt's own Save dialog, in
// which a tap on the file-name box or the "Keyboard" button types the name on the on-screen
// keyboard; with it off, the platform's native dialog.
#include <QFileDialog>
#include <QObject>
#include <QString>

class QEvent;
class QLineEdit;
class QWidget;

namespace velquor {

// The chosen path, or "" on cancel. No suffix is added. `options` are added to the dialog's own.
QString get_save_file_name(QWidget* parent, const QString& caption, const QString& default_name,
                           const QString& name_filter, bool keyboard = false, QFileDialog::Options options = {});

// Opens the on-screen keyboard for the file-name box: as the box's event filter (a press) and as
// the target of the "Keyboard" button. A child of the dialog, so it lives exactly as long.
class KeyboardOpener : public QObject {
    Q_OBJECT
public:
    KeyboardOpener(QFileDialog* dialog, QLineEdit* edit, const QString& title);

    void open_keyboard();
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    QFileDialog* _dialog;
    QLineEdit* _edit;
    QString _title;
};

}  // namespace velquor
