// Widget families at their default size, and some at 105x70 as well: each text they paint lies
// inside the box and inside the clip it is drawn under, and no two texts overlap or touch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QPolygonF>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableWidget>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hmi/qt_text.h"
#include "hmi/widgets/controls_on_demand.h"
#include "hmi/widgets/report_list_widget.h"
#include "recording_paint_device.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

struct ShownText {
    QString text;
    QRectF box;  // in the widget's coordinates
};

std::string box_text(const QRectF& r) {
    return to_std(QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
}

// The texts a widget paints, each with the box its glyphs take (advance by ascent + descent).
std::vector<ShownText> painted_texts(QWidget& w, std::vector<std::string>& faults) {
    RecordingPaintDevice device(w.size());
    device.render(w);
    std::vector<ShownText> out;
    std::vector<QRectF> clips;
    for (const PaintOp& op : device.of(PaintOp::Kind::Text)) {
        if (op.text.trimmed().isEmpty()) continue;
        const QRectF local(op.rect.x(), op.rect.y() - op.ascent, op.text_width, op.ascent + op.descent);
        out.push_back({op.text, op.transform.mapRect(local)});
        clips.push_back(op.clip_enabled ? op.clip_bounds : QRectF());
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (clips[i].isNull()) continue;
        // Half a pixel of anti-aliasing either way is no cut.
        if (clips[i].adjusted(-0.5, -0.5, 0.5, 0.5).contains(out[i].box.adjusted(0.5, 0.5, -0.5, -0.5))) continue;
        // A text drawn in parts, each under its own clip (in two colours), is whole together.
        const bool in_parts = std::any_of(out.begin(), out.end(), [&](const ShownText& other) {
            return &other != &out[i] && other.text == out[i].text && other.box == out[i].box;
        });
        if (!in_parts)
            faults.push_back("'" + to_std(out[i].text) + "' at " + box_text(out[i].box) + " is cut by its clip " +
                             box_text(clips[i]));
    }
    return out;
}

// The lines, arcs and outlines a widget strokes lie inside its box with their pen's width (a
// dial's arc cut by the box edge is as wrong as a cut text).
std::vector<std::string> stroke_faults(QWidget& w) {
    RecordingPaintDevice device(w.size());
    device.render(w);
    std::vector<std::string> faults;
    const QRectF face = QRectF(QPointF(0, 0), QSizeF(w.size())).adjusted(-0.5, -0.5, 0.5, 0.5);
    for (const PaintOp& op : device.ops()) {
        QRectF drawn;
        switch (op.kind) {
        case PaintOp::Kind::Path: drawn = op.path.boundingRect(); break;
        case PaintOp::Kind::Ellipse: drawn = op.rect; break;
        case PaintOp::Kind::Polyline:
        case PaintOp::Kind::Lines: {
            if (op.points.empty()) continue;
            QPolygonF poly;
            for (const QPointF& pt : op.points) poly << pt;
            drawn = poly.boundingRect();
            break;
        }
        default: continue;
        }
        if (op.pen.style() == Qt::NoPen) continue;
        const double half = std::max(0.5, op.pen.widthF() / 2);
        QRectF out = op.transform.mapRect(drawn).adjusted(-half, -half, half, half);
        if (op.clip_enabled) out = out.intersected(op.clip_bounds);
        if (out.isEmpty() || face.contains(out)) continue;
        faults.push_back(std::string(kind_name(op.kind)) + " stroke " + to_std(describe(op)) + " runs out of the box");
    }
    return faults;
}

std::vector<std::string> text_faults(QWidget& w) {
    std::vector<std::string> faults;
    const std::vector<ShownText> texts = painted_texts(w, faults);
    const QRectF face = QRectF(QPointF(0, 0), QSizeF(w.size())).adjusted(-0.5, -0.5, 0.5, 0.5);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const ShownText& t = texts[i];
        if (!face.contains(t.box.adjusted(0.5, 0.5, -0.5, -0.5)))
            faults.push_back("'" + to_std(t.text) + "' runs out of the box");
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const ShownText& u = texts[j];
            // A text drawn twice in one place is a shadow or an outline, not an overlap.
            if (t.text == u.text && (t.box.center() - u.box.center()).manhattanLength() < 3) continue;
            const QRectF both = t.box.intersected(u.box);
            if (both.width() > 1.5 && both.height() > 1.5) {
                faults.push_back("'" + to_std(t.text) + "' overlaps '" + to_std(u.text) + "'");
                continue;
            }
            // Two texts on one line with less than a thin space between them read as one word,
            // unless a space begins the right one: one line drawn in runs of two fonts (an emoji
            // and the words after it).
            const ShownText& right = t.box.left() < u.box.left() ? u : t;
            if (right.text.front().isSpace()) continue;
            const double shared = std::min(t.box.bottom(), u.box.bottom()) - std::max(t.box.top(), u.box.top());
            const double gap = std::max(t.box.left(), u.box.left()) - std::min(t.box.right(), u.box.right());
            if (shared > std::min(t.box.height(), u.box.height()) / 2 && gap < 2.5)
                faults.push_back("'" + to_std(t.text) + "' runs into '" + to_std(u.text) + "'");
        }
    }
    // Child labels and buttons show their whole text.
    for (QPushButton* b : w.findChildren<QPushButton*>()) {
        if (!b->isVisibleTo(&w) || b->text().isEmpty()) continue;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        const int room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width();
        const int needs = b->fontMetrics().horizontalAdvance(QString(b->text()).remove(QLatin1Char('&')));
        const int tall = b->fontMetrics().height();
        if (room < needs || b->height() < tall)
            faults.push_back("button '" + to_std(b->text()) + "' is " + std::to_string(b->width()) + "x" +
                             std::to_string(b->height()) + " for its text");
    }
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisibleTo(&w) && !l->text().isEmpty() && !l->wordWrap() &&
            (l->width() < l->sizeHint().width() || l->height() < l->fontMetrics().height()))
            faults.push_back("label '" + to_std(l->text()) + "' has " + std::to_string(l->width()) + " px for " +
                             std::to_string(l->sizeHint().width()));
    // Tabs show their titles on the whole height of their bar, inside the box: a bar squeezed
    // lower than its tabs shows the tops of their letters only.
    for (QTabBar* bar : w.findChildren<QTabBar*>()) {
        if (!bar->isVisibleTo(&w)) continue;
        // The bar as far as its ancestors up to the widget leave it room.
        QRect shown = bar->rect();
        for (QWidget* up = bar->parentWidget(); up; up = up == &w ? nullptr : up->parentWidget())
            shown = shown.intersected(QRect(bar->mapFrom(up, QPoint(0, 0)), up->size()));
        // Each title painted whole, on one line or broken into lines at its spaces: none cut
        // short into an ellipsis.
        QStringList lines;
        for (int i = 0; i < bar->count(); ++i) lines += bar->tabText(i).split(QLatin1Char('\n'));
        std::vector<std::string> cut;
        for (const ShownText& t : painted_texts(*bar, cut))
            if (!lines.contains(t.text)) faults.push_back("tab title '" + to_std(t.text) + "' is not whole");
        for (const std::string& f : cut) faults.push_back("tab title " + f);
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i);
            if (!shown.contains(tab) || tab.height() < bar->sizeHint().height())
                faults.push_back("tab '" + to_std(bar->tabText(i)) + "' is " + std::to_string(tab.width()) + "x" +
                                 std::to_string(tab.height()) + ", " + std::to_string(shown.height()) + " px of it shown");
        }
    }
    // A label that breaks its text into lines has the height of all of them.
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisibleTo(&w) && !l->text().isEmpty() && l->wordWrap() && l->height() < l->heightForWidth(l->width()))
            faults.push_back("label '" + to_std(l->text()) + "' has " + std::to_string(l->height()) + " px of the " +
                             std::to_string(l->heightForWidth(l->width())) + " its lines take");
    return faults;
}

// The families whose dials, scales, charts, status lines, chosen entries and placeholders fit
// their texts to the box, with the sizes they are read at besides their default one: 105x70 is a
// cell of a dense screen, and the gauge fits its dial to any box, so it is read at flat, narrow
// and small ones too.
const QSize kCell(105, 70);
const std::map<std::string, std::vector<QSize>> kFitFamilies{
    {"Gauge", {kCell, QSize(80, 60), QSize(60, 120), QSize(240, 70), QSize(300, 300)}},
    {"RulerWidget", {}},
    {"DateTimeEntryWidget", {kCell}},
    {"TankWidget", {kCell}},
    {"MotorWidget", {kCell}},
    {"LeakTestTwinWidget", {kCell}},
    // Two small cells of a screen: its summary and tab titles.
    {"TwinChartsWidget", {QSize(150, 105), kCell}},
    {"RecipeWidget", {}},
    // A narrow column beside a screen's edge, as tall as the list's default.
    {"ReportListWidget", {kCell, QSize(87, 220)}},
    {"ComboBoxWidget", {kCell}},
    {"ImageWidget", {kCell}},
    {"CameraWidget", {kCell}},
    {"StaticLabel", {kCell}},
    {"TrendChart", {kCell}},
    {"DualAxisTrendChart", {kCell}},
    {"BarChartWidget", {kCell}},
    {"XYChartWidget", {kCell}},
    {"StoredXYChartWidget", {kCell}},
};

// The families whose dials are drawn whole inside the box, with their strokes' width.
const std::set<std::string> kWholeDials{"Gauge"};

TEST(WidgetTexts, DialsScalesChartsAndStatusLinesPaintTheirTextsWholeAndApartInEditAndRunMode) {
    TestCanvas canvas;
    canvas.resize(900, 700);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    std::vector<std::string> faults;
    for (const auto& [type, more_sizes] : kFitFamilies) {
        ASSERT_TRUE(WIDGET_REGISTRY().contains(type)) << type;
        for (const bool edit : {true, false}) {
            std::vector<QSize> sizes{QSize()};
            sizes.insert(sizes.end(), more_sizes.begin(), more_sizes.end());
            for (const QSize size : sizes) {
                HMIWidget* w = canvas.add(WIDGET_REGISTRY().create(type).release(), edit);
                if (size.isValid()) w->resize(size);
                // The controls themselves, which the picture of waiting ones shows.
                if (auto* on_demand = qobject_cast<ControlsOnDemandWidget*>(w)) on_demand->_ensure_controls();
                QApplication::processEvents();
                const std::string where = type + (edit ? " (Edit" : " (Run") + ", " + std::to_string(w->width()) + "x" +
                                          std::to_string(w->height()) + "): ";
                for (const std::string& f : text_faults(*w)) faults.push_back(where + f);
                if (kWholeDials.contains(type))
                    for (const std::string& f : stroke_faults(*w)) faults.push_back(where + f);
                w->hide();
            }
        }
    }
    std::string all;
    for (const std::string& f : faults) all += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << all;
}

// The report list's header labels at every width its box can take, from a sliver beside a
// screen's edge to a wide column: each shows whole where the columns have room for it, else ends
// in an ellipsis, and none is cut or runs out of the header.
TEST(WidgetTexts, TheReportListsHeaderLabelsShowWholeOrElidedAtEveryWidth) {
    TestCanvas canvas;
    canvas.resize(900, 700);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    // Edit mode shows the list whatever the project's folder holds.
    auto* w = canvas.add(new ReportListWidget, true);
    w->_ensure_controls();
    const QStringList labels{QStringLiteral("Report"), QStringLiteral("Modified")};
    std::vector<std::string> faults;
    for (int width = 24; width <= 420; width += 3) {
        w->resize(width, 220);
        QApplication::processEvents();
        QHeaderView* header = w->_table->horizontalHeader();
        const std::string where = std::to_string(width) + " px wide: ";
        std::vector<std::string> cut;
        const std::vector<ShownText> texts = painted_texts(*header, cut);
        for (const std::string& f : cut) faults.push_back(where + f);
        const QRectF face = QRectF(QPointF(0, 0), QSizeF(header->size())).adjusted(-0.5, -0.5, 0.5, 0.5);
        QStringList shown;
        for (const ShownText& t : texts) {
            shown << t.text;
            if (!face.contains(t.box.adjusted(0.5, 0.5, -0.5, -0.5)))
                faults.push_back(where + "'" + to_std(t.text) + "' runs out of the header");
            const bool whole = labels.contains(t.text);
            const bool elided = t.text.endsWith(QChar(0x2026)) &&
                                std::any_of(labels.begin(), labels.end(),
                                            [&](const QString& l) { return l.startsWith(t.text.chopped(1)); });
            if (!whole && !elided) faults.push_back(where + "'" + to_std(t.text) + "' is no header label");
        }
        // Where both columns have room, nothing is elided.
        if (width >= 180 && shown != labels) faults.push_back(where + "shows " + to_std(shown.join(u'|')));
    }
    std::string all;
    for (const std::string& f : faults) all += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << all;
}

}  // namespace
}  // namespace velquor::test
