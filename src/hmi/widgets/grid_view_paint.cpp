// GridView painting: the title band, every visible cell's background and content, the grid lines
// and the Edit-mode marks, all from the current fields on every paint.
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <tuple>
#include <vector>

#include <QColor>
#include <QLineF>
#include <QList>
#include <QPainter>
#include <QPen>

#include "core/error_log.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/grid_view.h"

namespace velquor {

namespace {

const QColor kFace(0xf8, 0xfa, 0xff);
const QColor kBorder(0xb0, 0xbc, 0xd4);
const QColor kAccentBlue(0x25, 0x63, 0xab);
const QColor kAmber(0xf5, 0x9e, 0x0b);
const QColor kMuted(0x66, 0x80, 0xaa);
// Held as a std::string, not a literal, so that the caption choice in _paint_cell picks between
// three const strings and binds a reference without a copy.
const std::string kBtnCaption = "BTN";

// Point sizes are held to this: a hand-edited record must not overflow the size arithmetic or
// ask the font engine for glyphs of unbounded size.
constexpr long long kMaxPointSize = 1000;

// trunc(x) as an int; NaN gives 0 and values beyond the point-size bound are held to it.
int trunc_size(double x) {
    // Tested first because std::clamp passes NaN through, and converting NaN to int is undefined.
    if (std::isnan(x)) return 0;
    // Held to the bound while still a double, since converting a double outside int's range is
    // undefined too. 11.9 gives 11, and 1e12 gives 1000.
    return static_cast<int>(std::clamp(std::trunc(x), -static_cast<double>(kMaxPointSize),
                                       static_cast<double>(kMaxPointSize)));
}

QColor colour(const std::string& text) { return QColor(to_qstring(text)); }

// A cell's number as the Value and Bar cells show it: fixed decimals, then the unit.
QString number_text(const GridCell& cell) {
    // A separate flag, because 0 is a legitimate reading and cannot stand for "no value yet". The
    // placeholder is shown without the unit.
    if (!cell._has_value) return QString::fromLatin1(NO_VALUE_TEXT);
    std::string txt = format_fixed(cell._value, cell.decimals);
    if (!cell.unit.empty()) txt += " " + cell.unit;
    return to_qstring(txt);
}

}  // namespace

void GridView::paintEvent(QPaintEvent* event) {
    {
        // The painter lives only in this inner block. Qt allows one active painter on a widget at
        // a time, so this one must be gone before the base handler at the end may open its own.
        QPainter p(this);
        const int W = width();
        const int H = height();
        // The widget's face and border, which only show where no cell covers them.
        p.fillRect(rect(), kFace);
        p.setPen(QPen(kBorder, 1));
        p.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the size given to drawRect, hence the - 1: in
        // a 200 px wide widget the right side falls on column 199, the last one. Drawn before
        // antialiasing goes on, so the border stays crisp.
        p.drawRect(0, 0, W - 1, H - 1);
        p.setRenderHint(QPainter::Antialiasing, true);

        const int fs = std::max(6, font_size());
        const int th = _title_h();
        if (show_label) {
            const QRectF band(0, 0, W, th);
            p.fillRect(band, colour(header_color));
            p.setPen(colour(header_text_color));
            p.setFont(_make_font(fs, true));
            p.drawText(band, Qt::AlignCenter | Qt::TextSingleLine, to_qstring(widget_label));
        }

        const std::vector<double> col_edges = _col_edges();
        const std::vector<double> row_edges = _row_edges();
        const QColor bg_plain = colour(cell_bg);
        const QColor bg_alt = colour(alt_cell_bg);
        for (int r = 0; r < _grid_rows; ++r) {
            for (int c = 0; c < _grid_cols; ++c) {
                // One cell that cannot be painted must not cost the rest of the grid.
                try {
                    // The master cell paints for the whole merged range, since _cell_rect returns
                    // the range's rectangle for it. Painting a covered cell as well would put its
                    // content over the master's.
                    if (_is_covered(r, c)) continue;
                    const GridCell& cl = cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
                    const QRectF rc = _cell_rect(r, c);
                    // A checkerboard: (0, 0) and (1, 1) are plain, (0, 1) and (1, 0) alternate. A
                    // merged range takes the shade of its master's position.
                    const bool alt = (r + c) % 2 == 1;
                    QColor bg;
                    // The order is the priority. A colour-map match beats everything, and a button
                    // never gets the writable tint because its access setting plays no part in a
                    // press. A "Write" cell without a tag looks like a read-only one, as
                    // _handle_write_click does nothing for it.
                    if (const auto matched = _matched_bg_color(cl))
                        bg = colour(*matched);
                    else if (cl.cell_type == "Button")
                        bg = alt ? bg_alt : bg_plain;
                    else if (cl.access == "Write" && !cl.tag_name.empty())
                        bg = alt ? QColor(0xfe, 0xf3, 0xd8) : QColor(0xff, 0xf8, 0xe8);
                    else
                        bg = alt ? bg_alt : bg_plain;
                    p.fillRect(rc, bg);
                    // A font size of 0 means the cell follows the grid's own size. The bound is
                    // applied before narrowing to int, so a record asking for 5000 is painted at
                    // 1000.
                    const long long eff = cl.font_size != 0 ? cl.font_size : fs;
                    _paint_cell(p, rc.x(), rc.y(), rc.width(), rc.height(), cl,
                                static_cast<int>(std::clamp(eff, -kMaxPointSize, kMaxPointSize)));
                } catch (const std::exception& e) {
                    // The failed cell keeps whatever was already painted, such as its background,
                    // and the loops go on with the next one. Paints repeat constantly, so a log
                    // line for each would flood the log.
                    if (!_paint_failure_logged) {
                        _paint_failure_logged = true;
                        get_logger("widgets").warning("grid view {}: cell ({}, {}) could not be painted: {}", widget_id,
                                                      r, c, e.what());
                    }
                }
            }
        }

        // Divider segments, cell side by cell side, leaving out the sides inside merged ranges.
        const double grid_h = H - th;
        // Vertical segments are (x, y0, y1) and horizontal ones (y, x0, x1). They stay in separate
        // lists because the Edit-mode bands below widen them in different directions.
        std::vector<std::tuple<double, double, double>> v_segs;
        std::vector<std::tuple<double, double, double>> h_segs;
        // Starts at 1: only lines between two columns are collected, the outer frame being drawn
        // on its own. Cells of one merged range share a master, so a 2 x 2 range at (0, 0) leaves
        // out the segments between columns 0 and 1 in rows 0 and 1.
        for (int i = 1; i < _grid_cols; ++i)
            for (int j = 0; j < _grid_rows; ++j)
                if (_master(j, i - 1) != _master(j, i)) {
                    const double y0 = row_edges[static_cast<std::size_t>(j)];
                    // The bottom end is the row's top plus its own share: with 400 px below the
                    // title band, a share of 0.25 makes a 100 px segment. This needs one fraction
                    // for each row.
                    v_segs.emplace_back(col_edges[static_cast<std::size_t>(i)], y0,
                                        y0 + _row_fracs[static_cast<std::size_t>(j)] * grid_h);
                }
        for (int j = 1; j < _grid_rows; ++j)
            for (int i = 0; i < _grid_cols; ++i)
                if (_master(j - 1, i) != _master(j, i)) {
                    const double x0 = col_edges[static_cast<std::size_t>(i)];
                    h_segs.emplace_back(row_edges[static_cast<std::size_t>(j)], x0,
                                        x0 + _col_fracs[static_cast<std::size_t>(i)] * W);
                }
        // Drawn in one call: a stroke per segment costs far more on a large grid.
        QList<QLineF> segments;
        segments.reserve(static_cast<qsizetype>(v_segs.size() + h_segs.size()));
        for (const auto& [x, y0, y1] : v_segs) segments.append(QLineF(x, y0, x, y1));
        for (const auto& [y, x0, x1] : h_segs) segments.append(QLineF(x0, y, x1, y));
        const auto draw_segments = [&p, &segments] { p.drawLines(segments); };

        p.setPen(QPen(colour(grid_color), 0.5));
        // The frame starts at the title band's lower edge, so the band itself is not outlined.
        p.drawLine(QPointF(0, th), QPointF(0, H));
        p.drawLine(QPointF(W, th), QPointF(W, H));
        p.drawLine(QPointF(0, th), QPointF(W, th));
        p.drawLine(QPointF(0, H), QPointF(W, H));
        draw_segments();

        if (edit_mode()) {
            // The 3 px highlight of each segment, square caps included, as a filled band: a
            // translucent wide stroke of a whole large grid costs several times the rest of a paint.
            const QColor highlight(37, 99, 171, 64);
            p.setRenderHint(QPainter::Antialiasing, false);
            // Each band reaches 1.5 px beyond the segment on all sides: a line at x = 100 from y =
            // 50 to 150 becomes a 3 x 103 rectangle starting at (98.5, 48.5).
            for (const auto& [x, y0, y1] : v_segs) p.fillRect(QRectF(x - 1.5, y0 - 1.5, 3, y1 - y0 + 3), highlight);
            for (const auto& [y, x0, x1] : h_segs) p.fillRect(QRectF(x0 - 1.5, y - 1.5, x1 - x0 + 3, 3), highlight);
            p.setRenderHint(QPainter::Antialiasing, true);
            // Empty when the grid as a whole is selected; the base class's frame marks that case
            // instead.
            if (const auto b = _sel_bounds()) {
                const QRectF sel = _range_rect(b->r0, b->c0, b->r1, b->c1);
                p.setPen(QPen(kAmber, 2));
                if (_sel_is_multi())
                    p.setBrush(QColor(245, 158, 11, 35));
                else
                    p.setBrush(Qt::NoBrush);
                // Inset by 1 px because the 2 px pen is centred on the outline, which keeps the
                // stroke inside the selected cells.
                p.drawRect(sel.adjusted(1, 1, -1, -1));
            }
            // No mark over the source cell, since a release there copies nothing.
            if (_cell_drag_active && _cell_drop_target && _cell_drop_target != _cell_drag_src) {
                const QRectF target = _cell_rect(_cell_drop_target->first, _cell_drop_target->second);
                p.setPen(QPen(kAccentBlue, 2, Qt::DashLine));
                p.setBrush(QColor(37, 99, 171, 40));
                p.drawRect(target.adjusted(1, 1, -1, -1));
            }
        }
    }
    // The widget's own selection frame and handles go over everything above.
    HMIWidget::paintEvent(event);
}

// The painter's state is neither saved nor restored. Each drawing step sets the pen, brush or font
// it depends on, so nothing carries over from the previous cell, even one that threw halfway; a
// new step must do the same.
void GridView::_paint_cell(QPainter& p, double cx, double cy, double cw, double ch, const GridCell& cell,
                           int fs) const {
    const QRectF inner(cx + 4, cy + 4, cw - 8, ch - 8);
    const QColor accent = colour(cell.color);
    const bool has_label = !cell.label.empty();
    const double lbl_h = fs + 3;
    // The label strip comes off the top of the value area. With ch = 60, fs = 12 and a label, the
    // strip is 15 high, the value area starts 19 below cy and is 37 high.
    const double value_y = cy + 4 + (has_label ? lbl_h : 0.0);
    const double value_h = ch - 8 - (has_label ? lbl_h : 0.0);
    // The floor keeps the bar's division defined when both limits are equal. Any value clearly
    // above such a limit then shows a full bar.
    const double span = std::max(cell.value_max - cell.value_min, 1e-09);

    if (edit_mode() && cell.cell_type != "Button") {
        const bool writable = cell.access == "Write";
        const int badge_fs = std::max(5, fs - 2);
        const QRectF badge(cx + cw - (badge_fs + 6) - 1, cy + 1, badge_fs + 6, badge_fs + 3);
        p.fillRect(badge, writable ? kAmber : kMuted);
        p.setPen(QColor(0xff, 0xff, 0xff));
        p.setFont(_make_font(badge_fs, true));
        p.drawText(badge, Qt::AlignCenter, writable ? QStringLiteral("W") : QStringLiteral("R"));
    }

    if (cell.cell_type == "Text") {
        // Without a tag the cell is a fixed caption. With one it shows the tag's raw value, and
        // the early return below means its label is not painted at all.
        const std::string txt = cell.tag_name.empty() ? cell.label : _format_text_value(cell._raw_value);
        Qt::Alignment h_align = Qt::AlignHCenter;
        if (cell.text_align == "Left") h_align = Qt::AlignLeft;
        if (cell.text_align == "Right") h_align = Qt::AlignRight;
        p.setPen(accent);
        p.setFont(_make_font(fs, cell.font_bold, cell.font_italic));
        p.drawText(inner, static_cast<int>(h_align | Qt::AlignVCenter) | Qt::TextWordWrap, to_qstring(txt));
        return;
    }

    // A button's face shows its label as the caption; a strip under the face would show it twice,
    // half covered.
    if (has_label && cell.cell_type != "Button") {
        p.setPen(kMuted);
        p.setFont(_make_font(std::max(6, fs - 1)));
        p.drawText(QRectF(cx + 4, cy + 4, cw - 8, lbl_h), Qt::AlignLeft | Qt::AlignVCenter, to_qstring(cell.label));
    }

    if (cell.cell_type == "Value") {
        p.setPen(accent);
        // About half the value area's height, but at least 6 and never above fs + 4. With fs = 12,
        // a height of 22 gives 12 and a height of 37 is capped at 16.
        p.setFont(_make_font(std::min(fs + 4, std::max(6, trunc_size(value_h * 0.55))), cell.font_bold,
                             cell.font_italic));
        p.drawText(QRectF(cx + 4, value_y, cw - 8, value_h), Qt::AlignCenter, number_text(cell));
    } else if (cell.cell_type == "Indicator") {
        // On from the middle of the range upwards: with limits 0 and 1, exactly 0.5 is on. NaN
        // compares false and shows as off.
        const bool on = cell._value >= cell.value_min + span * 0.5;
        const double radius = std::min(value_h, cw - 8) * 0.35;
        const QColor fill = on ? accent : QColor(0xaa, 0xb0, 0xc0);
        p.setBrush(fill);
        p.setPen(QPen(fill.darker(130), 1));
        p.drawEllipse(QPointF(cx + cw / 2, value_y + value_h / 2), radius, radius);
    } else if (cell.cell_type == "Bar") {
        const double raw = (cell._value - cell.value_min) / span;
        // A NaN value shows no fill, like a value below the range.
        const double ratio = std::isnan(raw) ? 0.0 : std::clamp(raw, 0.0, 1.0);
        // The track covers 20% to 65% of the value area's height, which leaves room below it for
        // the number.
        const QRectF bar_r(cx + 4, value_y + value_h * 0.2, cw - 8, value_h * 0.45);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xe2, 0xe8, 0xf0));
        p.drawRoundedRect(bar_r, 3, 3);
        if (ratio > 0) {
            p.setBrush(accent);
            p.drawRoundedRect(QRectF(bar_r.left(), bar_r.top(), bar_r.width() * ratio, bar_r.height()), 3, 3);
        }
        p.setPen(QColor(0x1e, 0x2d, 0x4a));
        p.setFont(_make_font(std::max(6, fs - 1)));
        p.drawText(QRectF(cx + 4, bar_r.bottom() + 2, cw - 8, fs + 2), Qt::AlignCenter, number_text(cell));
    } else if (cell.cell_type == "Button") {
        const int btn_pad = std::max(4, trunc_size(std::min(cw, ch) * 0.12));
        const QRectF btn_r(cx + btn_pad, cy + btn_pad, cw - 2 * btn_pad, ch - 2 * btn_pad);
        // A colour tag, when set, decides alone, whatever the button's own value is. Otherwise the
        // cell's value counts, which a press sets at once, so the face can change before the tag
        // reports back.
        const bool active = !cell.color_tag.empty() ? cell._color_value != 0 : !cell.tag_name.empty() && cell._value != 0;
        const QColor bg = colour(active ? cell.color_on : cell.color);
        p.setBrush(bg);
        p.setPen(QPen(bg.darker(130), 1));
        p.drawRoundedRect(btn_r, 5, 5);
        const std::string& lbl = !cell.label.empty() ? cell.label : !cell.tag_name.empty() ? cell.tag_name : kBtnCaption;
        p.setPen(colour(cell.text_color));
        // The lower limit of 7 is applied last and wins over fs + 2, so a caption on a very flat
        // button keeps a readable size even if it no longer fits.
        p.setFont(_make_font(std::max(7, std::min(fs + 2, trunc_size(btn_r.height() * 0.45))), cell.font_bold,
                             cell.font_italic));
        p.drawText(btn_r, Qt::AlignCenter, to_qstring(lbl));
    }
}

}  // namespace velquor
