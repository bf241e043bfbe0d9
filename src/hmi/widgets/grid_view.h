#pragma once
// GridView: a table of up to 20 x 20 independently configured cells (GridCell) under an optional
// title band. Rows and columns take free shares of the area, neighbouring cells can be merged
// into one, and each cell shows its own tags as a number, a lamp, a bar, a text or a button.
// Everything is painted; the widget has no child widgets and no style sheet.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "core/json.h"
#include "hmi/json_metatype.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/grid_cell.h"
#include "hmi/widgets/momentary_release.h"

namespace velquor {

// A cell position: (row, column), both from 0.
using CellPos = std::pair<int, int>;

// One merged range: the top-left cell and the number of rows and columns it spans.
struct GridMergeRecord {
    int row = 0;
    int col = 0;
    int rows = 1;
    int cols = 1;

    bool contains(int r, int c) const { return row <= r && r < row + rows && col <= c && c < col + cols; }
    // Not disjoint from the inclusive rectangle (r0, c0)..(r1, c1).
    bool intersects(int r0, int c0, int r1, int c1) const {
        return !(row > r1 || row + rows - 1 < r0 || col > c1 || col + cols - 1 < c0);
    }
    Json to_json() const { return Json{{"row", row}, {"col", col}, {"rows", rows}, {"cols", cols}}; }
    bool operator==(const GridMergeRecord&) const = default;
};

// A row or column divider: the line between column (row) index and index + 1.
struct GridDivider {
    std::string kind;  // "col" or "row"
    int index = 0;
    bool operator==(const GridDivider&) const = default;
};

// An inclusive cell rectangle, r0 <= r1 and c0 <= c1.
struct CellRange {
    int r0 = 0;
    int c0 = 0;
    int r1 = 0;
    int c1 = 0;
    bool operator==(const CellRange&) const = default;
};

class GridView : public HMIWidget {
    Q_OBJECT

public:
    // The most rows and columns a grid has.
    static constexpr int MAX_CELLS = 20;
    // A divider is hit this many pixels either side of it (inclusive).
    static constexpr int _DIV_HIT = 5;
    // Width of the border band that grabs the whole grid when the title band is hidden.
    static constexpr int _EDGE_GRAB = 6;
    // The smallest share a divider drag leaves either neighbour.
    static constexpr double _MIN_FRAC = 0.04;

    explicit GridView(QWidget* parent = nullptr);
    ~GridView() override;
    // A new Run session starts from what the tags report.
    void set_edit_mode(bool value) override {
        HMIWidget::set_edit_mode(value);
        _asked.clear();
    }

    // Settings of the whole grid.
    std::string header_color = "#2563ab";
    std::string header_text_color = "#ffffff";
    std::string cell_bg = "#ffffff";
    std::string alt_cell_bg = "#f4f7fc";
    std::string grid_color = "#c8d0e0";
    bool show_label = true;

    // The cells, row by row: always _grid_rows rows of _grid_cols cells.
    std::vector<std::vector<GridCell>> cells;
    // Each column's share of the width and each row's share of the area below the title band,
    // used as they stand (kept with their JSON kind, so a loaded record saves back unchanged).
    std::vector<RecordNumber> _col_fracs;
    std::vector<RecordNumber> _row_fracs;
    std::vector<GridMergeRecord> _merges;

    // Selection: the selected cell (absent: the grid as a whole) and the fixed corner of a range.
    std::optional<CellPos> _selected_cell;
    std::optional<CellPos> _sel_anchor;

    // Edit-mode and Run-mode gesture state, driven by the mouse handlers.
    std::optional<CellPos> _pressed_cell;
    // What each toggle button cell was last pressed to write, and until when that counts for the
    // next press: a value its tag reported from before the write reaches the cell after it (a
    // poll taken earlier), and the next press must not flip that one and write the same again.
    std::map<CellPos, LastTap> _asked;
    std::optional<std::string> _div_type;  // "col" or "row"
    std::optional<int> _div_idx;
    double _div_start_pos = 0.0;
    std::vector<RecordNumber> _div_start_fracs;
    std::optional<CellPos> _cell_drag_src;
    std::optional<QPointF> _cell_drag_start;
    bool _cell_drag_active = false;
    std::optional<CellPos> _cell_drop_target;

    static std::vector<std::vector<GridCell>> _make_cells(int rows, int cols);
    static std::vector<RecordNumber> _equal_fracs(int n);

    int grid_rows() const { return _grid_rows; }
    int grid_cols() const { return _grid_cols; }
    // Clamped to 1..MAX_CELLS; a real change keeps the surviving cells, resets the fractions of
    // that direction to equal shares, fits the merges and the selection to the new grid.
    void set_grid_rows(int value);
    void set_grid_cols(int value);
    void _clamp_selected();

    // The cell object itself; the position must lie inside the grid.
    GridCell& cell(int row, int col) { return cells.at(row).at(col); }
    const GridCell& cell(int row, int col) const { return cells.at(row).at(col); }

    // Every non-empty tag, colour tag and background tag of every cell, covered cells included.
    std::set<std::string> all_tags() const override;
    // One value of one tag, to every cell role bound to it; one repaint.
    void receive_tag(const std::string& name, const Json& value) override;
    // The grid has no single value: only a repaint.
    void set_value(const Json& value) override;
    // The background the cell's background tag chooses through its colour map, or nullopt.
    std::optional<std::string> _matched_bg_color(const GridCell& cell) const;

    Json to_dict() const override;
    // Throws WidgetRecordError for a record that cannot be read; the grid is then unchanged.
    void from_dict(const Json& d) override;
    void _update_fonts() override { update(); }

    // Layout, in widget pixels. The title band's height (0 when hidden); the left edge of each
    // column; the top edge of each row.
    int _title_h() const;
    std::vector<double> _col_edges() const;
    std::vector<double> _row_edges() const;
    QRectF _range_rect(int r0, int c0, int r1, int c1) const;
    // The cell's rectangle, or that of the whole merged range it lies in.
    QRectF _cell_rect(int r, int c) const;

    // Merges: the first range holding the cell (list order decides where loaded ranges
    // overlap), its master cell, whether the cell is hidden under a master.
    const GridMergeRecord* _merge_at(int r, int c) const;
    CellPos _master(int r, int c) const;
    bool _is_covered(int r, int c) const;
    std::vector<GridMergeRecord> _merges_in(int r0, int c0, int r1, int c1) const;
    // Fits the merges to the current counts: ranges starting outside are dropped, overhanging
    // ones shrunk, ranges left as one cell dropped.
    void _clip_merges();

    // The selection rectangle grown until no merged range crosses its border; nullopt when no
    // cell is selected.
    std::optional<CellRange> _sel_bounds() const;
    bool _sel_is_multi() const;
    bool can_merge() const { return _sel_is_multi(); }
    bool can_unmerge() const;
    void merge_selected();
    void unmerge_selected();

    // The master cell under a widget position; nullopt on the title band or left of the grid.
    std::optional<CellPos> _cell_at(const QPoint& pos) const;
    // The last step of an Edit-mode change to cells: select rc, announce it, repaint, and on a
    // screen canvas mark the screen modified and record one undo step.
    void _cell_changed(CellPos rc);

    // Mouse editing. Whether a press at pos acts on the grid as a whole widget (the title band,
    // or the border band when it is hidden); selecting a cell (nullopt: the whole grid) and
    // announcing it to the canvas; the divider under pos; one step of a divider drag.
    bool _is_grid_grab(const QPoint& pos) const;
    void _select_cell(std::optional<CellPos> rc);
    void set_selected(bool value) override;
    std::optional<GridDivider> _divider_at(const QPoint& pos) const;
    void _do_divider_drag(const QPoint& pos);

    // Run-mode writes: the action of a press on a cell, and the touch entry of a writable one.
    void _handle_write_click(int r, int c);
    void _start_cell_edit(int r, int c);

    // Cell commands; each change is one undo step on a screen canvas.
    void _copy_cell(CellPos src, CellPos dst);
    void clear_cell(int r, int c);
    void clear_selected_cells();
    // With a selected cell the context menu's Delete clears the selected cells instead.
    void _request_delete() override;
    // A selected cell shows its own frame instead of the widget's frame and handles, and no
    // handle takes a press meant for a cell.
    bool _selection_frame_visible() const override { return !_selected_cell.has_value(); }
    std::vector<std::pair<std::string, QRect>> _handles() const override;

    // Paints one cell's content into (cx, cy, cw, ch) with the point size fs.
    void _paint_cell(QPainter& painter, double cx, double cy, double cw, double ch, const GridCell& cell,
                     int fs) const;

signals:
    void cell_clicked(int row, int column);
    void cell_double_clicked(int row, int column);
    void cell_write_request(const QString& tag_name, const velquor::Json& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    QString _delete_action_label() const override;
    bool _add_context_actions(QMenu* menu) override;
    void _interrupt_press() override { _pressed_cell.reset(); }

private:
    void _edit_press(QMouseEvent* event, const QPoint& pos);

    int _grid_rows = 2;
    int _grid_cols = 3;
    // A cell failed to paint once already; later failures are not logged again.
    mutable bool _paint_failure_logged = false;
};

}  // namespace velquor
