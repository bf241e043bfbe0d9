#pragma once
// The Run-mode login, built for touch panels without a physical keyboard: a user name and a
// password field, each with an on-screen keyboard button; a tap with a touch screen on a field
// opens the keyboard too. Passwords are checked only through verify_password.
#include <functional>
#include <optional>
#include <utility>

#include <QDialog>
#include <QLineEdit>
#include <QString>

#include "core/json.h"

class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QTimer;

namespace velquor {

class LoginThrottle;

// A line edit that also reports taps made with a touch screen (a mouse click does not).
class TouchLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void touchTapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    // The on-screen keyboard: parent, title, current text, initial text, password mode; the text
    // and whether it was confirmed. TextKeyboardDialog::get_text unless a test replaces it.
    using Keyboard = std::function<std::pair<QString, bool>(QWidget*, const QString&, const QString&,
                                                            const QString&, bool)>;

    // `security_data` is the project's live security map, read and never written. With a
    // throttle, failures of the Run session slow the next attempts down.
    explicit LoginDialog(const Json& security_data, QWidget* parent = nullptr, LoginThrottle* throttle = nullptr);

    // Set by a successful login only: the trimmed user name and the matched record's group.
    std::optional<std::string> username;
    std::optional<std::string> group;

    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    const Json& _security;
    LoginThrottle* _throttle;
    Keyboard _keyboard;
    QLabel* _lbl_error = nullptr;
    // "Too many failed attempts ..." with the seconds left, while attempts are held back.
    QLabel* _lbl_delay = nullptr;
    TouchLineEdit* _e_user = nullptr;
    TouchLineEdit* _e_pass = nullptr;
    QDialogButtonBox* _buttons = nullptr;
    QTimer* _delay_timer = nullptr;

    QHBoxLayout* _with_kb_button(QLineEdit* edit, const std::function<void()>& handler);
    void _kb_user();
    void _kb_pass();
    void _try_login();
    // Enables Ok and Return again once the wait is over; refreshes the countdown until then.
    void _update_delay_state();
};

}  // namespace velquor
