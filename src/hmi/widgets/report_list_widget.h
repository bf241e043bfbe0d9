#pragma once
// ReportListWidget: the PDF files lying directly in the open project's folder, most recently
// modified first, refreshed every few seconds in Run mode; Open or a double-click hands the
// chosen one to the system's PDF viewer.
#include <string>
#include <vector>

#include <QTimer>

#include "hmi/widgets/base.h"

class QLabel;
class QModelIndex;
class QPushButton;
class QTableWidget;

namespace velquor {

struct ReportFile {
    std::string name;
    std::string path;
    double modified = 0.0;  // seconds since the epoch
};

// The ".pdf" names (any letter case) at the top of `folder`, with their modification times,
// newest first; equal times keep the listing's order. Names whose time cannot be read are left
// out; a folder that cannot be listed gives nothing.
std::vector<ReportFile> list_report_files(const std::string& folder);

class ReportListWidget : public HMIWidget {
    Q_OBJECT

public:
    static constexpr int REFRESH_MS = 3000;

    explicit ReportListWidget(QWidget* parent = nullptr);

    std::vector<ReportFile> _files;
    QTimer _refresh_timer;
    QLabel* _lbl_title = nullptr;
    QTableWidget* _table = nullptr;
    QLabel* _lbl_empty = nullptr;
    QPushButton* _btn_open = nullptr;
    QPushButton* _btn_refresh = nullptr;

    void _update_fonts() override;
    void set_edit_mode(bool value) override;
    std::string _project_folder() const;
    void _refresh_list();
    void _open_file(const std::string& path);
    void _on_open_clicked();
    void _on_row_double_clicked(const QModelIndex& index);
    void refresh_labels();
    void from_dict(const Json& d) override;

protected:
    bool eventFilter(QObject* source, QEvent* event) override;
};

}  // namespace velquor
