#pragma once
// File > Update Project from Brief: the project's brief folder is found (or picked), the update
// to the brief's newest revision is planned and shown as a report, and applied after a backup
// only when the user confirms. GUI thread only.
#include <QDialog>

#include <string>
#include <vector>

#include "builder/brief/update.h"

class QPushButton;
class QWidget;

namespace velquor::brief {

// A bulleted list, each item HTML-escaped (quotes too).
std::string _ul(const std::vector<std::string>& items);

// The report of a planned update: revisions taken over, project changes, conflicts, new to-do
// items, compile errors and warnings.
std::string preview_html(const UpdatePlan& plan);

class UpdateFromBriefDialog : public QDialog {
    Q_OBJECT

public:
    explicit UpdateFromBriefDialog(UpdatePlan& plan, QWidget* parent = nullptr);

    UpdatePlan& plan;
    QPushButton* btn_apply = nullptr;
};

namespace update_dialog {
// The whole command; true only when the project file was rewritten (the caller reads it again).
bool run(QWidget* parent, const std::string& project_path);
}  // namespace update_dialog

}  // namespace velquor::brief
