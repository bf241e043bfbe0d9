// The vision overlay over the camera's picture: the OCR and counting regions, the boxes the
// last processed frame found, the distance line and a text panel with one line per job. It only
// draws; what it shows is the last stored result.
#include <cmath>
#include <string>
#include <vector>

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include "core/name_characters.h"
#include "core/py_format.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/vision/camera_widget.h"
#include "vision_api/vision_module.h"

namespace velquor {

namespace {

using camera::int_of;
using camera::real_of;
using camera::text_of;

// Counted in Unicode code points, not UTF-16 units, so the cut cannot split a character that takes
// two units. Text of exactly 40 is shown whole; 41 becomes the first 40 and an ellipsis.
constexpr int OCR_SHOWN_CHARS = 40;

// Turns frame pixels into widget pixels: x, y is the corner of the drawn picture and sx, sy the
// widget pixels per frame pixel. With x = 10 and sx = 0.5, a frame position of 101 gives 60.5,
// truncated to 60.
struct Mapping {
    int x, y;
    double sx, sy;
    // Each side is at least one pixel, so a small box stays visible on a strongly reduced picture:
    // a width of 3 at scale 0.25 gives 0.75, truncated to 0 and raised to 1.
    QRect rect(double fx, double fy, double fw, double fh) const {
        return QRect(static_cast<int>(std::trunc(x + fx * sx)), static_cast<int>(std::trunc(y + fy * sy)),
                     std::max(1, static_cast<int>(std::trunc(fw * sx))), std::max(1, static_cast<int>(std::trunc(fh * sy))));
    }
    QPoint point(double px, double py) const {
        return QPoint(static_cast<int>(std::trunc(x + px * sx)), static_cast<int>(std::trunc(y + py * sy)));
    }
};

QPen pen(const char* colour, int width, Qt::PenStyle style = Qt::SolidLine) {
    QPen p{QColor(colour)};
    p.setWidth(width);
    p.setStyle(style);
    return p;
}

// Reads the x, y, w, h order that box_json in camera_vision.cpp stores. A list with fewer than
// four entries makes at() throw, which paintEvent catches.
vision::Box box_of(const Json& b) {
    auto at = [&](std::size_t i) { return static_cast<int>(real_of(b.at(i), 0.0)); };
    return {at(0), at(1), at(2), at(3)};
}

// "Non-empty" as the overlay tests it: a non-empty list, box or text, or a true flag.
bool filled(const Json& result, const char* key) {
    const auto it = result.find(key);
    return it != result.end() && is_truthy(*it);
}

// Stricter than filled(): a stored 1 or "true" is no match here, only a JSON true is.
bool flag(const Json& result, const char* key) {
    const auto it = result.find(key);
    return it != result.end() && it->is_boolean() && it->get<bool>();
}

// A value that is not a number prints as zero in the same format, so null with ".2f" gives "0.00".
std::string fixed(const Json& v, const char* spec) { return py_format_value(v.is_number() ? v : Json(0.0), spec); }

std::string mark(bool ok) { return ok ? "\u2713" : "\u2717"; }

// A width or height of zero or less stands for the whole frame, which gets no outline.
void draw_region(QPainter& painter, const Mapping& m, const QPen& p, const Json& x, const Json& y, const Json& w,
                 const Json& h) {
    const long long rw = int_of(w, 0), rh = int_of(h, 0);
    if (rw <= 0 || rh <= 0) return;
    painter.setPen(p);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(m.rect(static_cast<double>(int_of(x, 0)), static_cast<double>(int_of(y, 0)),
                            static_cast<double>(rw), static_cast<double>(rh)));
}

}  // namespace

namespace camera {

// Builds the panel's lines in a fixed order from the stored result alone. A reading takes
// precedence over its job's error text, and a job that left neither key adds no line: a count of 3
// and a distance of 12.5 give "Count: 3" and "Distance: 12.50 mm".
std::vector<std::string> overlay_lines(const Json& r) {
    std::vector<std::string> lines;
    if (r.contains("count")) lines.push_back("Count: " + r["count"].dump());
    else if (filled(r, "count_error")) lines.push_back("Count: " + text_of(r["count_error"]));

    if (r.contains("distance_mm")) lines.push_back("Distance: " + fixed(r["distance_mm"], ".2f") + " mm");
    else if (filled(r, "distance_error")) lines.push_back("Distance: " + text_of(r["distance_error"]));

    if (r.contains("coverage"))
        lines.push_back(text_of(r.value("color_name", Json(""))) + ": " + fixed(r["coverage"], ".0f") + "% " +
                        mark(flag(r, "match")));

    // The region list decides, so a program taught without regions shows no line although its name
    // is stored.
    if (filled(r, "teach_regions"))
        lines.push_back("Teach [" + visible_name(text_of(r.value("teach_program_name", Json("")))) +
                        "]: " + fixed(r.value("teach_overall_score", Json(0.0)), ".0f") + "% " +
                        mark(flag(r, "teach_overall_match")));

    if (r.contains("ocr_text")) {
        QString text = to_qstring(text_of(r["ocr_text"]));
        const QList<uint> chars = text.toUcs4();
        if (chars.size() > OCR_SHOWN_CHARS) {
            text = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), OCR_SHOWN_CHARS) +
                   QChar(0x2026);
        }
        std::string line = "OCR: " + (text.isEmpty() ? std::string("(no text)") : to_std(text));
        // The key exists only when a text to look for is configured; without one the line carries
        // no mark.
        if (r.contains("ocr_match")) line += "  " + mark(flag(r, "ocr_match"));
        lines.push_back(std::move(line));
    } else if (filled(r, "ocr_error")) {
        lines.push_back("OCR: " + text_of(r["ocr_error"]));
    }

    // An empty list means the search ran and found no code, hence "none"; an absent key means it
    // did not run or failed.
    if (r.contains("barcodes")) {
        const Json& codes = r["barcodes"];
        if (codes.is_array() && !codes.empty()) {
            std::string line = "Codes (" + std::to_string(codes.size()) + "): ";
            // Two codes are spelled out and the rest counted: with five codes the line ends in "
            // (+3 more)".
            for (std::size_t i = 0; i < codes.size() && i < 2; ++i) {
                if (i) line += ", ";
                line += text_of(codes[i].value("type", Json(""))) + ":" + text_of(codes[i].value("data", Json("")));
            }
            if (codes.size() > 2) line += " (+" + std::to_string(codes.size() - 2) + " more)";
            lines.push_back(std::move(line));
        } else {
            lines.push_back("Codes: none");
        }
    } else if (filled(r, "barcode_error")) {
        lines.push_back("Barcode: " + text_of(r["barcode_error"]));
    }
    return lines;
}

}  // namespace camera

// Position and scales come from place_frame, so the boxes fall on the picture as fitted. The panel
// is drawn last and lies over the boxes. A malformed result may throw midway; paintEvent catches
// that and goes on to the buttons.
void CameraWidget::_draw_vision_overlay(QPainter& painter, int x, int y, double scale_x, double scale_y) {
    const Mapping m{x, y, scale_x, scale_y};
    if (is_truthy(vision_ocr_enabled))
        draw_region(painter, m, pen("#b06cff", 2, Qt::DashDotLine), ocr_roi_x, ocr_roi_y, ocr_roi_w, ocr_roi_h);
    if (is_truthy(vision_count_enabled))
        draw_region(painter, m, pen("#ffd23f", 2, Qt::DashDotLine), count_roi_x, count_roi_y, count_roi_w, count_roi_h);
    // The configured regions above are drawn even before the first processed frame.
    if (!_vision_result || !_vision_result->is_object() || _vision_result->empty()) return;
    const Json& r = *_vision_result;

    auto draw_box = [&](const Json& b) {
        const vision::Box box = box_of(b);
        painter.drawRect(m.rect(box.x, box.y, box.w, box.h));
    };

    if (filled(r, "boxes")) {
        painter.setPen(pen("#39d353", 2));
        painter.setBrush(Qt::NoBrush);
        for (const Json& b : r["boxes"]) draw_box(b);
    }

    // The run stores both boxes together with the distance, so an earlier measurement is not drawn
    // beside a newer error.
    if (r.contains("distance_mm") && filled(r, "distance_box_a") && filled(r, "distance_box_b")) {
        painter.setPen(pen("#ff6bd6", 2));
        painter.setBrush(Qt::NoBrush);
        draw_box(r["distance_box_a"]);
        draw_box(r["distance_box_b"]);
        const auto [acx, acy] = vision::box_center(box_of(r["distance_box_a"]));
        const auto [bcx, bcy] = vision::box_center(box_of(r["distance_box_b"]));
        const QPoint a = m.point(acx, acy), b = m.point(bcx, bcy);
        painter.drawLine(a, b);
        // Rounds down for negative positions too, which occur where a "Fill" picture extends past
        // the widget: -3 and 0 give -2, while integer division would give -1.
        const int mx = static_cast<int>(std::floor((a.x() + b.x()) / 2.0));
        const int my = static_cast<int>(std::floor((a.y() + b.y()) / 2.0));
        const QString label = to_qstring(fixed(r["distance_mm"], ".2f") + " mm");
        const QFontMetrics fm = painter.fontMetrics();
        const int tw = fm.horizontalAdvance(label), h = fm.height();
        const QRect box(mx - tw / 2 - 3, my - h - 4, tw + 6, h + 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 170));
        painter.drawRect(box);
        painter.setPen(QColor("#ff6bd6"));
        painter.drawText(box, Qt::AlignCenter, label);
    }

    if (filled(r, "barcodes")) {
        painter.setPen(pen("#00d4ff", 2));
        painter.setBrush(Qt::NoBrush);
        for (const Json& c : r["barcodes"]) draw_box(c.at("box"));
    }

    if (filled(r, "teach_regions")) {
        painter.setBrush(Qt::NoBrush);
        for (const Json& region : r["teach_regions"]) {
            painter.setPen(pen("#f0a020", 2, flag(region, "match") ? Qt::SolidLine : Qt::DashLine));
            // A shape search may find the region away from its taught place; the outline follows
            // the found position and falls back to the taught one, while the size stays as taught.
            const double fx = real_of(region.value("found_x", region.value("x", Json(0))), 0.0);
            const double fy = real_of(region.value("found_y", region.value("y", Json(0))), 0.0);
            painter.drawRect(m.rect(std::trunc(fx), std::trunc(fy), std::trunc(real_of(region.value("w", Json(0)), 0.0)),
                                    std::trunc(real_of(region.value("h", Json(0)), 0.0))));
        }
    }

    const std::vector<std::string> lines = camera::overlay_lines(r);
    if (lines.empty()) return;
    std::string joined;
    for (const std::string& l : lines) joined += (joined.empty() ? "" : "\n") + l;
    const QString text = to_qstring(joined);
    // No wrap flag is passed, so lines break only at the newlines and a long one widens the panel.
    QRect panel = painter.fontMetrics().boundingRect(QRect(0, 0, 300, 200), Qt::AlignLeft, text);
    panel = panel.adjusted(-3, -3, 3, 3);
    panel.moveTo(x + 4, y + 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawRect(panel);
    painter.setPen(QColor("#f0f0f0"));
    painter.drawText(panel.adjusted(3, 3, -3, -3), Qt::AlignLeft, text);
}

}  // namespace velquor
