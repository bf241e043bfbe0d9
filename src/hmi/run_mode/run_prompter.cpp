/*
 * Puts the Run-mode questions to the operator as modal Qt windows over `_parent`. Each method
 * builds its window, blocks in a nested event loop until it closes and, where there is an answer,
 * returns it as plain data. A dismissed question comes back as false or an empty optional, so
 * callers handle no Qt result codes. Between calls only the parent and the throttle remain, and
 * each new login dialog is given that same throttle.
 */
#include "hmi/run_mode/run_prompter.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "hmi/connections/comms_dialog.h"
#include "hmi/run_mode/login_dialog.h"
#include "hmi/tools/unsaved_work.h"
#include "hmi/qt_text.h"

namespace velquor {

std::optional<LoginResult> MessageBoxPrompter::login(const Json& security) {
    // A new dialog for every attempt.
    LoginDialog dlg(security, _parent, _throttle);
    // Acceptance without a username also counts as giving up; a missing group does not, it becomes
    // empty text.
    if (dlg.exec() != QDialog::Accepted || !dlg.username) return std::nullopt;
    return LoginResult{*dlg.username, dlg.group.value_or(std::string())};
}

bool MessageBoxPrompter::retry_login() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Login Required"),
                    QStringLiteral("A login is required to run this project."), QMessageBox::NoButton, _parent);
    QPushButton* log_in = box.addButton(QStringLiteral("Log In"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Exit Runtime"), QMessageBox::DestructiveRole);
    box.setDefaultButton(log_in);
    box.exec();
    // Buttons added by text have no standard result code, so the clicked button itself is
    // compared; anything but Log In means leaving.
    return box.clickedButton() == log_in;
}

void MessageBoxPrompter::warning(const std::string& title, const std::string& text) {
    QMessageBox::warning(_parent, to_qstring(title), to_qstring(text));
}

void MessageBoxPrompter::critical(const std::string& title, const std::string& text) {
    QMessageBox::critical(_parent, to_qstring(title), to_qstring(text));
}

void MessageBoxPrompter::information(const std::string& title, const std::string& text) {
    QMessageBox::information(_parent, to_qstring(title), to_qstring(text));
}

std::optional<ConnectionRequest> MessageBoxPrompter::connection_settings(const ConnectionDialogArgs& args) {
    CommsDialog dlg(_parent, args.runtime_mode, args.existing_connection, args.known_tags, args.is_connected,
                    args.udt_defs);
    std::optional<ConnectionRequest> request;
    // The request is carried out after the dialog has closed, so its boxes do not stack on it.
    QObject::connect(&dlg, &CommsDialog::connect_requested, &dlg,
                     [&request](const QString& type, const Json& kwargs) { request = ConnectionRequest{to_std(type), kwargs}; });
    // What is typed is the user's work: every close of the project and a signal keep it.
    const FormDraft* draft = nullptr;
    if (args.keep_draft)
        draft = new FormDraft(&dlg, [&dlg, keep = args.keep_draft] {
            const auto [type, kwargs] = dlg.current_request();
            keep(ConnectionRequest{to_std(type), kwargs});
        });
    dlg.exec();
    // An applied draft has already handed the typing to `keep_draft`; returning the request as
    // well would have the caller carry it out again.
    if (draft && draft->applied()) return std::nullopt;
    return request;
}

bool MessageBoxPrompter::confirm(const std::string& title, const std::string& text) {
    // Escape or closing the box counts as No, so only an explicit Yes gives true.
    return QMessageBox::question(_parent, to_qstring(title), to_qstring(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> MessageBoxPrompter::power_menu(const std::vector<std::string>& items, int x, int y) {
    QMenu menu(_parent);
    for (const std::string& item : items) {
        // Empty text stands for a separator: {"A", "", "B"} shows two entries with a line between
        // them.
        if (item.empty()) menu.addSeparator();
        else menu.addAction(to_qstring(item));
    }
    QAction* chosen = menu.exec(QPoint(x, y));
    if (!chosen) return std::nullopt;
    return to_std(chosen->text());
}

}  // namespace velquor
