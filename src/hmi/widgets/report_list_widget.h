#pragma once
// ReportListWidget: the PDF files lying directly in the open project's folder, most recently
// modified first, refreshed every few seconds in Run mode; Open or a double-click hands the
// chosen one to the system's PDF viewer.
#include <string>
#include <vector>

#include <QTimer>

#include "hmi/widgets/controls_on_demand.h"

class QBoxLayout;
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

class ReportListWidget : public ControlsOnDemandWidget {
    Q_OBJECT

public:
    static constexpr int REFRESH_MS = 3000;

    bool _controls_pending() const override { return !_controls; }

    explicit ReportListWidget(QWidget* parent = nullptr);

    std::vector<ReportFile> _files;
    QTimer _refresh_timer;
    // The caption, the list (or its empty note) and the buttons; made on first need.
    OnDemand<QLabel> _lbl_title;
    OnDemand<QTableWidget> _table;
    OnDemand<QLabel> _lbl_empty;
    OnDemand<QPushButton> _btn_open;
    OnDemand<QPushButton> _btn_refresh;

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
    void _make_controls() override;
    void paintEvent(QPaintEvent* event) override;
    QString _controls_look_state() const override;
    std::unique_ptr<ControlsOnDemandWidget> _controls_prototype() const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Controls {
        QLabel* title;
        QTableWidget* table;
        QLabel* empty;
        QPushButton* open;
        QPushButton* refresh;
        QBoxLayout* buttons;
    };
    std::optional<Controls> _controls;
    const Controls& _made();
    // The folder was read at least once (the list, or its empty note, shows what it found).
    bool _listed = false;
    // The rows of _files in the list, and which one shows or hides.
    void _show_files();
    // Shows the list, or its empty note, for what was found; a box too low for the list's
    // header and one row whole shows no sliver of a list.
    void _fit_table();
};

}  // namespace velquor
