// AlarmBannerWidget: the log table (both the embedded one and the alarm list window's) and the
// landscape PDF report of the log.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>
#include <QTableWidget>
#include <QTextDocument>

#include "core/py_text.h"
#include "hmi/app/file_to_write.h"
#include "core/safe_file.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/alarm_banner.h"

namespace velquor {

namespace {

constexpr const char* FILL_LOG = "_alarm_fill_log";
constexpr const char* FILL_COUNT = "_alarm_fill_count";

// The six cell texts of an entry, in column order.
std::array<std::string, 6> cell_texts(const AlarmLogEntry& e) {
    return {e.occurred_at,
            e.message,
            alarm_banner::migrate_priority(std::string_view(e.priority)),
            e.group,
            e.active ? "ACTIVE" : "Cleared",
            e.ack ? "Yes" : "No"};
}

using alarm_banner::now_text;

// Prints the document into a PDF at `path`; the description of what failed, or empty. The
// painter is begun here rather than inside QTextDocument::print, which reports no failure.
QString write_pdf(const QString& path, const QString& html) {
    // The safe writer's checks come first: a link is followed, a device or pipe is refused.
    std::unique_ptr<FileReplacement> file;
    try {
        file = std::make_unique<FileReplacement>(std::filesystem::path(to_std(path)));
    } catch (const FileWriteError& e) {
        return to_qstring(e.what());
    }
    const QString temp = to_qstring(file->temp().string());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(temp);
    printer.setPageOrientation(QPageLayout::Landscape);
    QTextDocument doc;
    doc.setHtml(html);
    const QSizeF page = printer.pageRect(QPrinter::Point).size();
    doc.setPageSize(page);

    QPainter painter;
    if (!painter.begin(&printer)) return QStringLiteral("The file cannot be written: ") + path;
    // Document units onto the printer's page, as QTextDocument::print scales them.
    painter.scale(printer.width() / page.width(), printer.height() / page.height());
    const int pages = doc.pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0 && !printer.newPage()) {
            painter.end();
            return QStringLiteral("A new page could not be started in ") + path;
        }
        painter.save();
        painter.translate(0, -i * page.height());
        doc.drawContents(&painter, QRectF(0, i * page.height(), page.width(), page.height()));
        painter.restore();
    }
    if (!painter.end()) return QStringLiteral("The PDF could not be finished: ") + path;
    const QFileInfo written(temp);
    if (!written.exists() || written.size() == 0) return QStringLiteral("No file was written at ") + path;
    try {
        file->commit();
    } catch (const FileWriteError& e) {
        return to_qstring(e.what());
    }
    return QString();
}

}  // namespace

void AlarmBannerWidget::_populate_alarm_table(QTableWidget* table) {
    if (!table) return;
    const AlarmLog& log = *_alarm_log;
    const auto n = static_cast<int>(log.size());
    const auto shown_log = table->property(FILL_LOG);
    if (shown_log.isValid() && shown_log.value<qulonglong>() == log.serial() &&
        table->property(FILL_COUNT).value<qulonglong>() == log.change_count() && table->rowCount() == n)
        return;

    std::unordered_set<const AlarmLogEntry*> selected;
    for (const AlarmLogEntryPtr& e : _selected_entries(table)) selected.insert(e.get());
    const QTableWidgetItem* current = table->currentItem();
    const int current_column = current ? current->column() : 0;
    const AlarmLogEntry* current_entry = nullptr;
    if (current)
        if (const QTableWidgetItem* first = table->item(current->row(), 0))
            current_entry = first->data(Qt::UserRole).value<AlarmLogEntryPtr>().get();

    // Updates go off for the refill and on again after it, unless something switched them off
    // on the table itself. What the table inherits is not its own: a banner filled while its
    // canvas loads a screen (updates off) must not keep them off once the canvas turns them on.
    const bool kept_off = table->testAttribute(Qt::WA_ForceUpdatesDisabled);
    if (!kept_off) table->setUpdatesEnabled(false);
    table->clearSelection();
    table->setRowCount(n);
    const QBrush cleared_bg(QColor(0xff, 0xff, 0xff));
    const QBrush cleared_fg(QColor(0x88, 0x99, 0xbb));
    QFont bold = table->font();
    bold.setBold(true);
    QItemSelection restore;
    int current_row = -1;
    const auto& entries = log.entries();
    for (int r = 0; r < n; ++r) {
        const AlarmLogEntryPtr& entry = entries[static_cast<std::size_t>(n - 1 - r)];
        const std::array<std::string, 6> texts = cell_texts(*entry);
        const std::string& priority = texts[2];
        const QBrush bg = entry->active ? QBrush(QColor(alarm_banner::priority_color(priority))) : cleared_bg;
        const QBrush fg = entry->active ? QBrush(QColor(alarm_banner::priority_text_color(priority))) : cleared_fg;
        for (int c = 0; c < 6; ++c) {
            auto* item = new QTableWidgetItem(to_qstring(texts[static_cast<std::size_t>(c)]));
            item->setBackground(bg);
            item->setForeground(fg);
            if (entry->active) item->setFont(bold);
            if (c == 0) item->setData(Qt::UserRole, QVariant::fromValue(entry));
            table->setItem(r, c, item);
        }
        if (selected.count(entry.get()))
            restore.select(table->model()->index(r, 0), table->model()->index(r, 5));
        if (entry.get() == current_entry) current_row = r;
    }
    if (QItemSelectionModel* model = table->selectionModel()) {
        if (current_row >= 0)
            model->setCurrentIndex(table->model()->index(current_row, current_column), QItemSelectionModel::NoUpdate);
        model->select(restore, QItemSelectionModel::ClearAndSelect);
    }
    if (!kept_off) table->setUpdatesEnabled(true);
    table->setProperty(FILL_LOG, QVariant::fromValue(static_cast<qulonglong>(log.serial())));
    table->setProperty(FILL_COUNT, QVariant::fromValue(static_cast<qulonglong>(log.change_count())));
}

std::string AlarmBannerWidget::_build_alarm_report_html() const {
    const std::string title = html_escape(widget_label.empty() ? std::string("Alarms") : widget_label);
    std::string header;
    for (const char* c : LOG_COLS) header += "<th>" + html_escape(c) + "</th>";
    std::string rows;
    const auto& entries = _alarm_log->entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const AlarmLogEntry& e = **it;
        const std::array<std::string, 6> texts = cell_texts(e);
        const std::string bg = e.active ? alarm_banner::priority_color(texts[2]) : "#ffffff";
        const std::string fg = e.active ? alarm_banner::priority_text_color(texts[2]) : "#556677";
        rows += "<tr style=\"background:" + bg + "; color:" + fg + ";\">";
        for (const std::string& t : texts) rows += "<td>" + html_escape(t) + "</td>";
        rows += "</tr>\n";
    }
    if (entries.empty())
        rows = "<tr><td colspan=\"6\" style=\"text-align:center; color:#8899bb;\">No alarm occurrences recorded.</td></tr>\n";
    return "<html><body style=\"font-family:Arial, sans-serif;\">\n"
           "<h2 style=\"color:#1e2d4a; margin-bottom:2px;\">Alarm Report \u2014 " +
           title +
           "</h2>\n"
           "<p style=\"color:#556677; margin-top:0;\">Generated: " +
           now_text() +
           "</p>\n"
           "<table border=\"1\" cellspacing=\"0\" cellpadding=\"5\" "
           "style=\"border-collapse:collapse; width:100%; font-size:9pt;\">\n"
           "<tr style=\"background:#1e2d4a; color:#ffffff;\">" +
           header + "</tr>\n" + rows + "</table>\n</body></html>";
}

void AlarmBannerWidget::_export_pdf() {
    std::string suggested = widget_label.empty() ? std::string("Alarms") : widget_label;
    for (char& c : suggested)
        if (c == ' ') c = '_';
    suggested += "_Report.pdf";
    const QString title = QStringLiteral("Export Alarm Report");
    const QString path = ask_file_to_write(prompts, window(), title, to_qstring(suggested), QStringLiteral(".pdf"),
                                           [&](const QString& start, QFileDialog::Options options) {
                                               return prompts.save_file(window(), title, start,
                                                                        QStringLiteral("PDF Files (*.pdf)"), options);
                                           });
    if (path.isEmpty()) return;
    const QString error = write_pdf(path, to_qstring(_build_alarm_report_html()));
    if (!error.isEmpty()) {
        prompts.message(window(), QMessageBox::Critical, QStringLiteral("Export Failed"),
                        QStringLiteral("Could not save the PDF:\n") + shown_name(to_std(error)));
        return;
    }
    prompts.message(window(), QMessageBox::Information, QStringLiteral("Export Complete"),
                    QStringLiteral("Alarm report saved to:\n") + shown_name(to_std(path)));
}

}  // namespace velquor
