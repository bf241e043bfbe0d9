#include "hmi/run_mode/login_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "core/error_log.h"
#include "hmi/app/dialog_look.h"
#include "session/access/login_throttle.h"
#include "hmi/qt_text.h"
#include "session/access/security.h"
#include "hmi/run_mode/text_keyboard_dialog.h"

namespace velquor {
namespace {

constexpr const char* LOGIN_ACCENT = "#2563ab";
constexpr const char* LOGIN_PANEL_BG = "#f0f2f7";

// Return in the password field tries the login through the field's returnPressed; the line edit
// then passes the key on, and the dialog would press its default Ok as well: a second attempt
// that counts as a second failure. This filter keeps that key from the dialog.
class PasswordReturnFilter : public QObject {
public:
    PasswordReturnFilter(QDialog* dialog, QLineEdit* field) : QObject(dialog), _dialog(dialog), _field(field) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _dialog && event->type() == QEvent::KeyPress && _dialog->focusWidget() == _field) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
        }
        return false;
    }

private:
    QDialog* _dialog;
    QLineEdit* _field;
};

}  // namespace

void TouchLineEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    const QInputDevice* device = event->device();
    if (device && device->type() == QInputDevice::DeviceType::TouchScreen) emit touchTapped();
}

LoginDialog::LoginDialog(const Json& security_data, QWidget* parent, LoginThrottle* throttle)
    : QDialog(parent), _security(security_data), _throttle(throttle),
      _keyboard([](QWidget* p, const QString& title, const QString& current, const QString& initial, bool password) {
          return TextKeyboardDialog::get_text(p, title, current, initial, password);
      }) {
    setWindowTitle(QStringLiteral("Log In"));
    setModal(true);
    setMinimumWidth(340);
    setStyleSheet(QStringLiteral("background:%1; color:#1e2d4a;").arg(LOGIN_PANEL_BG));

    auto* layout = new QVBoxLayout(this);
    _lbl_error = new QLabel(QString(), this);
    _lbl_error->setStyleSheet(QStringLiteral("color:#c53030; font-size:9pt;"));
    _lbl_error->hide();
    layout->addWidget(_lbl_error);
    _lbl_delay = new QLabel(QString(), this);
    _lbl_delay->setStyleSheet(QStringLiteral("color:#b26a00; font-size:9pt;"));
    _lbl_delay->hide();
    layout->addWidget(_lbl_delay);

    auto* form = new QFormLayout;
    form->setSpacing(8);
    _e_user = new TouchLineEdit(this);
    _e_user->setStyleSheet(look::field_style());
    connect(_e_user, &TouchLineEdit::touchTapped, this, &LoginDialog::_kb_user);
    _e_pass = new TouchLineEdit(this);
    _e_pass->setEchoMode(QLineEdit::Password);
    _e_pass->setStyleSheet(look::field_style());
    connect(_e_pass, &QLineEdit::returnPressed, this, &LoginDialog::_try_login);
    installEventFilter(new PasswordReturnFilter(this, _e_pass));
    connect(_e_pass, &TouchLineEdit::touchTapped, this, &LoginDialog::_kb_pass);
    form->addRow(QStringLiteral("Username:"), _with_kb_button(_e_user, [this] { _kb_user(); }));
    form->addRow(QStringLiteral("Password:"), _with_kb_button(_e_pass, [this] { _kb_pass(); }));
    layout->addLayout(form);

    _buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    for (QAbstractButton* b : _buttons->buttons())
        b->setStyleSheet(QStringLiteral("QPushButton { background:%1; color:#ffffff; padding:5px 16px; "
                                        "border-radius:4px; }")
                             .arg(LOGIN_ACCENT));
    // Ok only tries the login; the dialog closes itself on success.
    connect(_buttons, &QDialogButtonBox::accepted, this, &LoginDialog::_try_login);
    connect(_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(_buttons);

    _delay_timer = new QTimer(this);
    _delay_timer->setInterval(250);
    connect(_delay_timer, &QTimer::timeout, this, &LoginDialog::_update_delay_state);
    // A dialog opened while the session's wait still runs starts held back.
    _update_delay_state();

    _e_user->setFocus();
}

QHBoxLayout* LoginDialog::_with_kb_button(QLineEdit* edit, const std::function<void()>& handler) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* kb = new QToolButton(this);
    kb->setText(QString::fromUtf8("\u2328"));
    kb->setToolTip(QStringLiteral("On-screen keyboard"));
    // The field keeps the focus while the button is pressed.
    kb->setFocusPolicy(Qt::NoFocus);
    kb->setMinimumSize(36, 30);
    kb->setStyleSheet(QStringLiteral("QToolButton{background:#ffffff; border:1px solid #c8d0e0; border-radius:4px; "
                                     "font-size:13pt;} QToolButton:pressed{background:#dce8f8;}"));
    connect(kb, &QToolButton::clicked, this, [handler] { handler(); });
    row->addWidget(edit, 1);
    row->addWidget(kb);
    return row;
}

void LoginDialog::_kb_user() {
    const auto [text, ok] = _keyboard(this, QStringLiteral("Username"), QString(), _e_user->text(), false);
    if (!ok) return;
    _e_user->setText(text.trimmed());
    _e_pass->setFocus();
    if (_e_pass->text().isEmpty()) _kb_pass();
}

void LoginDialog::_kb_pass() {
    const auto [text, ok] = _keyboard(this, QStringLiteral("Password"), QString(), _e_pass->text(), true);
    if (!ok) return;
    _e_pass->setText(text);
    _try_login();
}

void LoginDialog::_try_login() {
    // Held back after repeated failures: Ok is disabled, and Return or a keyboard commit wait too.
    if (_throttle && _throttle->blocked()) {
        _update_delay_state();
        return;
    }
    const std::string user = to_std(_e_user->text().trimmed());
    const std::string password = to_std(_e_pass->text());
    const auto users = _security.is_object() ? _security.find("users") : _security.end();
    if (_security.is_object() && users != _security.end() && users->is_array()) {
        for (const Json& record : *users) {
            if (!record.is_object()) continue;
            const auto name = record.find("username");
            if (name == record.end() || !name->is_string() || name->get<std::string>() != user) continue;
            if (!user_enabled(record)) continue;
            bool verified = false;
            try {
                verified = verify_password(password, json_text(record, "password_hash"), json_text(record, "salt"));
            } catch (const SecurityError& e) {
                // A damaged record (an edited project file) lets nobody in under its name.
                get_logger("security").warning("Login: the password record of user '{}' is damaged: {}", user, e.what());
            }
            if (!verified) continue;
            if (_throttle) _throttle->record_success();
            username = user;
            group = json_text(record, "group");
            accept();
            return;
        }
    }
    if (_throttle) _throttle->record_failure();
    _lbl_error->setText(QStringLiteral("Invalid username or password."));
    _lbl_error->show();
    _e_pass->clear();
    _e_pass->setFocus();
    _update_delay_state();
}

void LoginDialog::_update_delay_state() {
    const double left = _throttle ? _throttle->remaining() : 0.0;
    QPushButton* ok = _buttons->button(QDialogButtonBox::Ok);
    if (left <= 0.0) {
        ok->setEnabled(true);
        _lbl_delay->hide();
        _delay_timer->stop();
        return;
    }
    ok->setEnabled(false);
    _lbl_delay->setText(QStringLiteral("Too many failed attempts. Try again in %1 s.")
                            .arg(static_cast<int>(std::ceil(left))));
    _lbl_delay->show();
    if (!_delay_timer->isActive()) _delay_timer->start();
}

}  // namespace velquor
