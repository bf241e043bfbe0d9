#include "hmi/run_prompter.h"

#include <QMessageBox>
#include <QPushButton>

#include "hmi/qt_text.h"

namespace velquor {

std::optional<LoginResult> MessageBoxPrompter::login(const Json&) {
    QMessageBox::warning(_parent, QStringLiteral("Login Required"),
                         QStringLiteral("This build has no Run-mode login yet, so a secured project cannot run."));
    return std::nullopt;
}

bool MessageBoxPrompter::retry_login() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Login Required"),
                    QStringLiteral("A login is required to run this project."), QMessageBox::NoButton, _parent);
    QPushButton* log_in = box.addButton(QStringLiteral("Log In"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Exit Runtime"), QMessageBox::DestructiveRole);
    box.setDefaultButton(log_in);
    box.exec();
    return box.clickedButton() == log_in;
}

void MessageBoxPrompter::warning(const std::string& title, const std::string& text) {
    QMessageBox::warning(_parent, to_qstring(title), to_qstring(text));
}

void MessageBoxPrompter::critical(const std::string& title, const std::string& text) {
    QMessageBox::critical(_parent, to_qstring(title), to_qstring(text));
}

}  // namespace velquor
