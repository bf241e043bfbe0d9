// AlarmBannerWidget: the alarm list window, where the operator acknowledges, deletes and exports
// the occurrences of the banner's log. Rows carry the entry they show, so an occurrence the main
// window appends between the refill and the button press never shifts what the operator chose.
#include <algorithm>
#include <set>

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "hmi/qt_text.h"
#include "hmi/widgets/alarm_banner.h"

namespace velquor {

int alarm_list_height(std::size_t n) {
    const std::size_t rows = std::max<std::size_t>(1, std::min<std::size_t>(n, 1000));
    return std::max(260, std::min(600, 140 + 32 * static_cast<int>(rows)));
}

QTableWidget* AlarmBannerWidget::_list_table() const {
    return _list_dialog ? _list_dialog->findChild<QTableWidget*>() : nullptr;
}

std::vector<AlarmLogEntryPtr> AlarmBannerWidget::_selected_entries(const QTableWidget* table) {
    std::vector<AlarmLogEntryPtr> out;
    if (!table || !table->selectionModel()) return out;
    std::set<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedIndexes()) rows.insert(index.row());
    for (int r : rows) {
        const QTableWidgetItem* item = table->item(r, 0);
        if (!item) continue;
        auto entry = item->data(Qt::UserRole).value<AlarmLogEntryPtr>();
        if (entry) out.push_back(std::move(entry));
    }
    return out;
}

void AlarmBannerWidget::_open_alarm_list() {
    if (_list_dialog) {
        _list_dialog->raise();
        _list_dialog->activateWindow();
        return;
    }
    auto* dialog = new QDialog(window());
    dialog->setWindowTitle(to_qstring(widget_label.empty() ? std::string("Alarms") : widget_label));
    dialog->setModal(false);
    dialog->setMinimumSize(560, 260);
    dialog->resize(760, alarm_list_height(_alarm_log->size()));
    dialog->setStyleSheet(QStringLiteral("background:#f5f6fa; color:#1e2d4a;"));

    auto* layout = new QVBoxLayout(dialog);
    QTableWidget* table = _new_log_table(dialog);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    layout->addWidget(table, 1);

    auto* buttons = new QHBoxLayout();
    auto add_button = [&](const char* text, const char* tip) {
        auto* b = new QPushButton(QString::fromUtf8(text), dialog);
        if (tip) b->setToolTip(QString::fromUtf8(tip));
        buttons->addWidget(b);
        return b;
    };
    QPushButton* ack = add_button("Acknowledge", "Mark the selected alarm occurrence(s) as acknowledged.");
    QPushButton* exp = add_button("Export PDF\u2026", "Save this alarm report as a PDF file.");
    QPushButton* del = add_button("Delete", "Remove the selected alarm occurrence(s) from the log.");
    buttons->addStretch();
    QPushButton* close = add_button("Close", nullptr);
    close->setStyleSheet(QStringLiteral("background:#2563ab; color:white; padding:5px 16px; border-radius:4px;"));
    layout->addLayout(buttons);

    connect(ack, &QPushButton::clicked, this, [this] { _acknowledge_selected(); });
    connect(exp, &QPushButton::clicked, this, [this] { _export_pdf(); });
    connect(del, &QPushButton::clicked, this, [this] { _delete_selected(); });
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    // A closed window is never reused: the banner forgets it and it goes once its events are done.
    connect(dialog, &QDialog::finished, this, [this, dialog](int) {
        if (_list_dialog == dialog) _list_dialog = nullptr;
        dialog->deleteLater();
    });

    _list_dialog = dialog;
    _refresh_alarm_list();
    dialog->show();
}

void AlarmBannerWidget::_acknowledge_selected() {
    QTableWidget* table = _list_table();
    if (!table) return;
    const std::vector<AlarmLogEntryPtr> chosen = _selected_entries(table);
    if (chosen.empty()) {
        prompts.message(_list_dialog, QMessageBox::Information, QStringLiteral("Acknowledge"),
                        QStringLiteral("Select the alarm occurrence(s) to acknowledge first."));
        return;
    }
    for (const AlarmLogEntryPtr& entry : chosen)
        if (_alarm_log->index_of(entry.get()) >= 0) _alarm_log->set_ack(*entry, true);
    _refresh_alarm_list();
    if (_display_mode == "Fixed") _populate_alarm_table(_fixed_table);
}

void AlarmBannerWidget::_delete_selected() {
    QTableWidget* table = _list_table();
    if (!table) return;
    const std::vector<AlarmLogEntryPtr> chosen = _selected_entries(table);
    if (chosen.empty()) return;
    QPointer<QDialog> dialog = _list_dialog;
    const bool yes = prompts.ask_yes_no(dialog, QMessageBox::Question, QStringLiteral("Delete Alarm"),
                                        QStringLiteral("Delete the selected alarm occurrence(s) from the log?"),
                                        QString(), QString());
    if (!yes) return;
    // What to remove is settled now, after the question: entries the cap or another party removed
    // meanwhile are simply no longer there.
    std::vector<const AlarmLogEntry*> gone;
    for (const AlarmLogEntryPtr& entry : chosen) gone.push_back(entry.get());
    _alarm_log->remove(gone);
    _refresh_alarm_list();
    if (_display_mode == "Fixed") _populate_alarm_table(_fixed_table);
}

void AlarmBannerWidget::_refresh_alarm_list() {
    if (QTableWidget* table = _list_table()) _populate_alarm_table(table);
}

}  // namespace velquor
