#include "hmi/data_dialogs/report_generator.h"

#include <memory>

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>

#include "core/safe_file.h"
#include "hmi/canvas/canvas.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/stored_xy_chart.h"
#include "hmi/widgets/trend.h"

namespace velquor {

namespace {

std::string text_or(const Json& record, const char* key, const char* fallback) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// The report's page on a canvas of its own: no parent, never shown, taking over nothing.
std::unique_ptr<Canvas> page_canvas(const Json& report_data) {
    auto canvas = std::make_unique<Canvas>();
    canvas->picture_only = true;
    const auto it = report_data.find("canvas");
    canvas->load_dict(it != report_data.end() && it->is_object() ? *it : Json::object());
    return canvas;
}

}  // namespace

std::set<std::string> report_tags(const Json& report_data) { return page_canvas(report_data)->all_tags(); }

void export_report(const Json& report_data, const std::unordered_map<std::string, Json>& tag_values,
                   const std::string& output_path, const XyChartStore* xy_chart_store, const TrendStore* trend_store) {
    const std::string page_size = text_or(report_data, "page_size", "A4");
    const std::string orientation = text_or(report_data, "orientation", "Portrait");
    const auto [w, h] = page_pixel_size(page_size, orientation);

    const std::unique_ptr<Canvas> canvas = page_canvas(report_data);
    canvas->set_edit_mode(false);
    canvas->show_zones = false;
    canvas->setMinimumSize(0, 0);
    canvas->resize(w, h);

    for (const std::string& tag : canvas->all_tags()) {
        const auto v = tag_values.find(tag);
        if (v != tag_values.end()) canvas->update_tag(tag, v->second);
    }
    // These charts pull their data from the main window's stores, which a canvas of its own
    // cannot reach: without the push they would print empty.
    if (xy_chart_store && !xy_chart_store->empty())
        for (HMIWidget* widget : canvas->_widgets)
            if (auto* chart = qobject_cast<StoredXYChartWidget*>(widget)) {
                const auto it = xy_chart_store->find(chart->widget_id);
                if (it != xy_chart_store->end()) chart->load_points(it->second);
            }
    if (trend_store && !trend_store->empty())
        for (HMIWidget* widget : canvas->_widgets)
            if (auto* chart = qobject_cast<TrendChart*>(widget)) {
                const auto it = trend_store->find(chart->widget_id);
                if (it != trend_store->end()) chart->load_curves(it->second);
            }

    const QPixmap picture = canvas->grab();

    // The safe writer's checks come first: a link is followed, a device or pipe is refused.
    std::unique_ptr<FileReplacement> file;
    try {
        file = std::make_unique<FileReplacement>(std::filesystem::path(output_path));
    } catch (const FileWriteError& e) {
        throw ReportError(e.what());
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(to_qstring(file->temp().string()));
    printer.setResolution(_RESOLUTION_DPI);
    printer.setPageSize(QPageSize(page_size == "Letter" ? QPageSize::Letter : QPageSize::A4));
    printer.setPageOrientation(orientation == "Landscape" ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);

    QPainter painter;
    // An unwritable path leaves the painter inactive and writes nothing: that is no success.
    if (!painter.begin(&printer)) throw ReportError("cannot write the PDF file " + output_path);
    // A grab on a scaled display holds more pixels than the page has points: draw it at the
    // page's own size.
    painter.drawPixmap(QRectF(0, 0, w, h), picture, QRectF(picture.rect()));
    if (!painter.end()) throw ReportError("cannot write the PDF file " + output_path);
    try {
        file->commit();
    } catch (const FileWriteError& e) {
        throw ReportError(e.what());
    }
}

}  // namespace velquor
