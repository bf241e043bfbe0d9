#pragma once
// File > New Project from Brief: a brief folder is read and built in memory, previewed, and
// written as a new project folder where the user chooses. Nothing reaches the disk before
// "Create Project". GUI thread only (the build makes widgets for their default records).
#include <QDialog>
#include <QString>

#include <string>

#include "core/json.h"

class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class QWidget;

namespace velquor::brief {

// The preview of an import: title, revision and project file, what is created, the users with
// their temporary passwords, what is left to do. Every outside value is HTML-escaped.
std::string _html(const Json& brief, const Json& report, const std::string& out_dir, const std::string& name);

// The folder a project from `brief_dir` goes into by default: the brief folder's parent.
std::string default_save_folder(const std::string& brief_dir);

class NewFromBriefDialog : public QDialog {
    Q_OBJECT

public:
    NewFromBriefDialog(Json brief, std::string brief_dir, Json project, Json report, Json applied,
                       QWidget* parent = nullptr);

    // The written project file after "Create Project"; empty otherwise.
    std::string created_path;

    // The stripped folder joined with the project's file name.
    std::string _target() const;
    void _refresh();
    void _browse();
    void _do_create();

    QTextBrowser* _view = nullptr;
    QLineEdit* _out = nullptr;
    QDialogButtonBox* _btns = nullptr;
    QPushButton* _create = nullptr;

private:
    std::string _folder() const;

    Json _brief;
    std::string _brief_dir;
    Json _project;
    Json _report;
    Json _applied;
    std::string _name;
};

namespace dialog {
// The whole command: the created project file, or "" when nothing was created (every refusal
// and failure has been shown by then).
std::string run(QWidget* parent, const QString& start_dir = {});
}  // namespace dialog

}  // namespace velquor::brief
