/*
 * Lays out a table of cells by fractions of the widget's size, feeds tag values to the cells, and
 * handles merged ranges, the selection and the saved record. The two counts, the cell table and
 * the two fraction lists must agree in size, because the layout and the hit test index the lists
 * by the counts; the count setters and from_dict replace them together. Merges are kept apart from
 * the cells as rectangles, and the top-left cell of a rectangle stands for the whole of it.
 * Merging and unmerging end in _cell_changed, which selects the cell, announces it and records an
 * undo step on a canvas.
 */
#include "hmi/widgets/grid_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "core/py_number.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"

namespace velquor {

namespace {

// A merge entry's number as Python's int() reads it: a real truncates, a boolean is 0 or 1, a
// text must be a whole-number numeral (" 1 ", "+1" and "1_0" are; "1.5" is not). nullopt for
// anything int() refuses (NaN, the infinities) and for numbers beyond 64 bits.
std::optional<std::int64_t> merge_number(const Json& v) {
    // Text that py_int rejects by throwing becomes nullopt here, so one damaged merge entry is
    // dropped by the caller instead of failing the whole record.
    if (v.is_string()) {
        try {
            return py_int(v.get_ref<const std::string&>());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (v.is_boolean() || v.is_number()) return value_to_int(v);
    return std::nullopt;
}

// The merge fitted into a rows x cols grid, or nullopt when it starts outside, is damaged (a
// negative start or a size under 1, which only a hand-edited record holds) or ends as one cell.
std::optional<GridMergeRecord> clipped_merge(std::int64_t r, std::int64_t c, std::int64_t rs, std::int64_t cs,
                                             int rows, int cols) {
    // Checking the start and clipping the size come before the product, so rs * cs is bounded by
    // the grid and cannot overflow on huge stored sizes. In a 2 x 3 grid a 3 x 4 merge at (0, 1)
    // becomes 2 x 2; the same merge at (1, 2) shrinks to 1 x 1 and is dropped.
    if (r < 0 || c < 0 || rs < 1 || cs < 1) return std::nullopt;
    if (r >= rows || c >= cols) return std::nullopt;
    rs = std::min<std::int64_t>(rs, rows - r);
    cs = std::min<std::int64_t>(cs, cols - c);
    if (rs * cs <= 1) return std::nullopt;
    return GridMergeRecord{static_cast<int>(r), static_cast<int>(c), static_cast<int>(rs), static_cast<int>(cs)};
}

// The four keys are all required. Their order in the array matches the parameters of
// clipped_merge: start row, start column, row count, column count.
std::optional<GridMergeRecord> merge_from_json(const Json& entry, int rows, int cols) {
    if (!entry.is_object()) return std::nullopt;
    std::int64_t v[4];
    const char* keys[4] = {"row", "col", "rows", "cols"};
    for (int i = 0; i < 4; ++i) {
        const auto it = entry.find(keys[i]);
        if (it == entry.end()) return std::nullopt;
        const auto n = merge_number(*it);
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    return clipped_merge(v[0], v[1], v[2], v[3], rows, cols);
}

// A list of fractions; WidgetRecordError when it is no list or holds something that is no number.
std::optional<std::vector<RecordNumber>> fracs_from_json(const Json& d, const char* key) {
    const auto it = d.find(key);
    // A missing key is no error: the caller then falls back to equal fractions.
    if (it == d.end()) return std::nullopt;
    if (!it->is_array()) record_keys::wrong_kind(key, "a list of numbers", *it);
    std::vector<RecordNumber> out;
    out.reserve(it->size());
    for (const Json& e : *it) out.push_back(RecordNumber::from_json(e, key));
    return out;
}

// The result points into d, so it may be used only while d is alive and unchanged. Null means the
// key is missing; a value that is no list throws.
const Json* list_key(const Json& d, const char* key) {
    const auto it = d.find(key);
    if (it == d.end()) return nullptr;
    if (!it->is_array()) record_keys::wrong_kind(key, "a list", *it);
    return &*it;
}

Json fracs_to_json(const std::vector<RecordNumber>& fracs) {
    Json out = Json::array();
    for (const RecordNumber& f : fracs) out.push_back(f.to_json());
    return out;
}

// Sums from the first index up to but not including the last, so an empty span gives 0.0 and
// places the first column or row at the start of the grid.
double frac_sum(const std::vector<RecordNumber>& fracs, int from, int to) {
    double s = 0.0;
    for (int i = from; i < to; ++i) s += fracs[static_cast<std::size_t>(i)];
    return s;
}

}  // namespace

GridView::GridView(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Grid View";
    set_font_size(9);
    _logical_font_size = 9.0;
    // Built from the same counts as the fractions below, so the sizes agree from the start.
    cells = _make_cells(_grid_rows, _grid_cols);
    _col_fracs = _equal_fracs(_grid_cols);
    _row_fracs = _equal_fracs(_grid_rows);
    // The light face and its 1px border are painted (no style sheet: thousands of widgets on a
    // screen would each pay a style-sheet parse).
    resize(360, 160);
}

std::vector<std::vector<GridCell>> GridView::_make_cells(int rows, int cols) {
    // A negative count is held at 0, since the cast to an unsigned size would turn it into an
    // enormous one.
    return std::vector<std::vector<GridCell>>(static_cast<std::size_t>(std::max(0, rows)),
                                              std::vector<GridCell>(static_cast<std::size_t>(std::max(0, cols))));
}

std::vector<RecordNumber> GridView::_equal_fracs(int n) {
    return std::vector<RecordNumber>(static_cast<std::size_t>(std::max(0, n)), RecordNumber(1.0 / n));
}

// ---------------------------------------------------------------------------------------------
// Counts

void GridView::set_grid_rows(int value) {
    // A value outside the range is pulled to its nearest end, and an unchanged count returns early
    // so that row heights set by hand are kept.
    const int v = std::clamp(value, 1, MAX_CELLS);
    if (v == _grid_rows) return;
    // Growing adds default cells at the bottom, as wide as the current column count; shrinking
    // discards the bottom rows together with their settings.
    cells.resize(static_cast<std::size_t>(v), std::vector<GridCell>(static_cast<std::size_t>(_grid_cols)));
    // The count is set before the two calls below, which both read it. The merges are clipped
    // before the selection is clamped, because the clamp looks up the merge at the new position.
    _grid_rows = v;
    _row_fracs = _equal_fracs(v);
    _clip_merges();
    _clamp_selected();
    update();
}

void GridView::set_grid_cols(int value) {
    const int v = std::clamp(value, 1, MAX_CELLS);
    if (v == _grid_cols) return;
    // Columns are added or cut at the right end of each row, so the remaining cells keep their
    // positions.
    for (std::vector<GridCell>& row : cells) row.resize(static_cast<std::size_t>(v));
    _grid_cols = v;
    _col_fracs = _equal_fracs(v);
    _clip_merges();
    _clamp_selected();
    update();
}

void GridView::_clamp_selected() {
    // Without the anchor a multi-cell selection collapses to one cell. With 3 rows left, a
    // selection at (4, 1) moves to (2, 1), or to the top-left cell of a merge that covers it.
    _sel_anchor.reset();
    if (!_selected_cell) return;
    _selected_cell = _master(std::min(_selected_cell->first, _grid_rows - 1),
                             std::min(_selected_cell->second, _grid_cols - 1));
}

// ---------------------------------------------------------------------------------------------
// Tags

std::set<std::string> GridView::all_tags() const {
    // A set lists a tag once however many cells or roles use it; an empty name means that the role
    // has no tag.
    std::set<std::string> tags;
    for (const auto& row : cells)
        for (const GridCell& c : row)
            for (const std::string* name : {&c.tag_name, &c.color_tag, &c.bg_color_tag})
                if (!name->empty()) tags.insert(*name);
    return tags;
}

void GridView::receive_tag(const std::string& name, const Json& value) {
    // The number is read once, and only when some cell needs it.
    bool number_read = false;
    // An empty optional also stands for a value that is no number, so the separate flag is what
    // tells "not read yet" from "read and refused".
    std::optional<double> number;
    const auto read_number = [&]() -> const std::optional<double>& {
        if (!number_read) {
            number = value_as_py_float(value);
            number_read = true;
        }
        return number;
    };
    for (std::size_t r = 0; r < cells.size(); ++r) {
        for (std::size_t col = 0; col < cells[r].size(); ++col) {
            GridCell& c = cells[r][col];
            // The three roles are tested independently, because one cell may use the same tag for
            // its value, its colour and its background.
            if (c.tag_name == name) {
                // The value is kept as it came beside the number, so text that does not read as a
                // number is not lost.
                c._raw_value = value;
                c._has_value = read_number().has_value();
                c._value = read_number().value_or(0.0);
                if (auto it = _asked.find({static_cast<int>(r), static_cast<int>(col)}); it != _asked.end())
                    it->second.reported(this);
            }
            if (c.color_tag == name) {
                // A value that is no number leaves the last colour value standing, unlike the
                // cell's reading above, which falls back to 0.0 and is marked as missing.
                if (const auto& n = read_number()) c._color_value = *n;
            }
            if (c.bg_color_tag == name) c._bg_color_tag_value = value;
        }
    }
    update();
}

// The cells get their values by tag name through receive_tag, so a value for the widget as a whole
// is ignored.
void GridView::set_value(const Json& /*value*/) { update(); }

std::optional<std::string> GridView::_matched_bg_color(const GridCell& c) const {
    if (c.bg_color_tag.empty() || !c._bg_color_tag_value) return std::nullopt;
    static const Json kEmpty = "";
    for (const Json& entry : c.color_map) {
        if (!entry.is_object()) continue;
        const auto v = entry.find("value");
        // The first matching entry decides, so the order of the colour map matters when several
        // entries match.
        if (!_value_matches(*c._bg_color_tag_value, v == entry.end() ? kEmpty : *v)) continue;
        const auto colour = entry.find("color");
        // A matching entry without a usable colour ends the search with no colour; later entries
        // are not tried.
        if (colour == entry.end() || !colour->is_string() || colour->get_ref<const std::string&>().empty())
            return std::nullopt;
        return colour->get<std::string>();
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Record

Json GridView::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["grid_rows"] = _grid_rows;
    d["grid_cols"] = _grid_cols;
    d["col_fracs"] = fracs_to_json(_col_fracs);
    d["row_fracs"] = fracs_to_json(_row_fracs);
    d["header_color"] = header_color;
    d["header_text_color"] = header_text_color;
    d["cell_bg"] = cell_bg;
    d["alt_cell_bg"] = alt_cell_bg;
    d["grid_color"] = grid_color;
    d["show_label"] = show_label;
    // A list of rows, each a list of cell maps, in the same order in which from_dict walks them.
    Json rows = Json::array();
    for (const auto& row : cells) {
        Json out = Json::array();
        for (const GridCell& c : row) out.push_back(c.to_dict());
        rows.push_back(std::move(out));
    }
    d["cells"] = std::move(rows);
    Json merges = Json::array();
    for (const GridMergeRecord& m : _merges) merges.push_back(m.to_json());
    d["merges"] = std::move(merges);
    return d;
}

void GridView::from_dict(const Json& d) {
    namespace rk = record_keys;
    // The base part is only checked here and is applied further down, once the grid's own keys
    // have been read without an error.
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    // The whole record is read before any of it is applied, so a damaged one changes nothing.
    const auto r_header = rk::text(d, "header_color");
    const auto r_header_text = rk::text(d, "header_text_color");
    const auto r_cell_bg = rk::text(d, "cell_bg");
    const auto r_alt_bg = rk::text(d, "alt_cell_bg");
    const auto r_grid = rk::text(d, "grid_color");
    const auto r_show = rk::flag(d, "show_label");
    // Held to the grid's limits: no stored count may leave the grid empty (the equal fractions
    // divide by it) or make it unboundedly large.
    const int rows = static_cast<int>(std::clamp<long long>(rk::whole(d, "grid_rows").value_or(2), 1, MAX_CELLS));
    // Both counts are clamped as long long before the cast, so a stored 5000000000 ends at
    // MAX_CELLS instead of being cut to some other int.
    const int cols = static_cast<int>(std::clamp<long long>(rk::whole(d, "grid_cols").value_or(3), 1, MAX_CELLS));
    std::vector<RecordNumber> col_fracs = fracs_from_json(d, "col_fracs").value_or(std::vector<RecordNumber>{});
    std::vector<RecordNumber> row_fracs = fracs_from_json(d, "row_fracs").value_or(std::vector<RecordNumber>{});
    // A list of the wrong length is replaced as a whole: two stored fractions for 3 columns give
    // three of one third each.
    if (col_fracs.size() != static_cast<std::size_t>(cols)) col_fracs = _equal_fracs(cols);
    if (row_fracs.size() != static_cast<std::size_t>(rows)) row_fracs = _equal_fracs(rows);

    std::vector<std::vector<GridCell>> new_cells = _make_cells(rows, cols);
    if (const Json* saved = list_key(d, "cells")) {
        // Saved rows and columns beyond the counts are ignored, and positions the record does not
        // reach keep the default cell from _make_cells.
        for (int r = 0; r < rows && static_cast<std::size_t>(r) < saved->size(); ++r) {
            const Json& row = (*saved)[static_cast<std::size_t>(r)];
            if (!row.is_array())
                throw WidgetRecordError("grid row " + std::to_string(r) + " must be a list, not " + row.type_name());
            for (int c = 0; c < cols && static_cast<std::size_t>(c) < row.size(); ++c) {
                try {
                    new_cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                        GridCell::from_dict(row[static_cast<std::size_t>(c)]);
                } catch (const WidgetRecordError& e) {
                    // Thrown again with the position in front, so the message tells which cell of
                    // the grid is damaged.
                    throw WidgetRecordError("grid cell (" + std::to_string(r) + ", " + std::to_string(c) +
                                            "): " + e.what());
                }
            }
        }
    }
    // An unreadable merge is skipped, while a damaged cell rejects the record; only a "merges"
    // value that is no list throws here.
    std::vector<GridMergeRecord> merges;
    if (const Json* saved = list_key(d, "merges"))
        for (const Json& entry : *saved)
            if (const auto m = merge_from_json(entry, rows, cols)) merges.push_back(*m);

    // The first step that changes the widget. Reading that can throw on the grid's own keys
    // belongs above this line.
    HMIWidget::from_dict(d);
    header_color = r_header.value_or("#2563ab");
    header_text_color = r_header_text.value_or("#ffffff");
    cell_bg = r_cell_bg.value_or("#ffffff");
    alt_cell_bg = r_alt_bg.value_or("#f4f7fc");
    grid_color = r_grid.value_or("#c8d0e0");
    show_label = r_show.value_or(true);
    _grid_rows = rows;
    _grid_cols = cols;
    _col_fracs = std::move(col_fracs);
    _row_fracs = std::move(row_fracs);
    // The new cells carry no run-time values, so a cell has no reading until its tag arrives
    // again.
    cells = std::move(new_cells);
    _merges = std::move(merges);
    _clip_merges();
    // The old selection refers to positions in the replaced grid, which may not exist in the new
    // one.
    _selected_cell.reset();
    _sel_anchor.reset();
    update();
}

// ---------------------------------------------------------------------------------------------
// Layout

int GridView::_title_h() const { return show_label ? std::max(6, font_size()) + 8 : 0; }

// Gives the left edge of each column, so the last fraction is not used. A width of 360 with
// fractions 0.5, 0.25 and 0.25 gives 0, 180 and 270. Writing the test as i + 1 < size avoids the
// unsigned wrap that size - 1 would have on an empty list.
std::vector<double> GridView::_col_edges() const {
    const double w = width();
    std::vector<double> edges;
    edges.reserve(_col_fracs.size());
    edges.push_back(0.0);
    for (std::size_t i = 0; i + 1 < _col_fracs.size(); ++i) edges.push_back(edges.back() + _col_fracs[i] * w);
    return edges;
}

// The top edges, starting below the title, with the fractions applied to the height that is left.
// At a height of 160 with a title of 17, two equal rows start at 17 and 88.5.
std::vector<double> GridView::_row_edges() const {
    const int th = _title_h();
    const double grid_h = height() - th;
    std::vector<double> edges;
    edges.reserve(_row_fracs.size());
    edges.push_back(static_cast<double>(th));
    for (std::size_t i = 0; i + 1 < _row_fracs.size(); ++i) edges.push_back(edges.back() + _row_fracs[i] * grid_h);
    return edges;
}

// Both corners are inclusive, hence the + 1 on the end indices passed to frac_sum.
QRectF GridView::_range_rect(int r0, int c0, int r1, int c1) const {
    const double w = width();
    const int th = _title_h();
    const double grid_h = height() - th;
    return QRectF(frac_sum(_col_fracs, 0, c0) * w, th + frac_sum(_row_fracs, 0, r0) * grid_h,
                  frac_sum(_col_fracs, c0, c1 + 1) * w, frac_sum(_row_fracs, r0, r1 + 1) * grid_h);
}

// Any cell of a merge, covered or not, gets the rectangle of the whole merge.
QRectF GridView::_cell_rect(int r, int c) const {
    if (const GridMergeRecord* m = _merge_at(r, c)) return _range_rect(m->row, m->col, m->row + m->rows - 1, m->col + m->cols - 1);
    return _range_rect(r, c, r, c);
}

// ---------------------------------------------------------------------------------------------
// Merges

const GridMergeRecord* GridView::_merge_at(int r, int c) const {
    // The pointer leads into _merges and is valid only until that list changes. Should two ranges
    // hold the same cell, the earlier one in the list is returned.
    for (const GridMergeRecord& m : _merges)
        if (m.contains(r, c)) return &m;
    return nullptr;
}

CellPos GridView::_master(int r, int c) const {
    if (const GridMergeRecord* m = _merge_at(r, c)) return {m->row, m->col};
    return {r, c};
}

// The top-left cell of a merge is its own master and so does not count as covered.
bool GridView::_is_covered(int r, int c) const { return _master(r, c) != CellPos{r, c}; }

// Returns copies, so the result outlives later changes to _merges.
std::vector<GridMergeRecord> GridView::_merges_in(int r0, int c0, int r1, int c1) const {
    std::vector<GridMergeRecord> out;
    for (const GridMergeRecord& m : _merges)
        if (m.intersects(r0, c0, r1, c1)) out.push_back(m);
    return out;
}

// Refits the merges to the current counts, which must already be the new ones. A range that is cut
// down to one cell, or that now starts outside the grid, disappears.
void GridView::_clip_merges() {
    std::vector<GridMergeRecord> kept;
    kept.reserve(_merges.size());
    for (const GridMergeRecord& m : _merges)
        if (const auto fitted = clipped_merge(m.row, m.col, m.rows, m.cols, _grid_rows, _grid_cols))
            kept.push_back(*fitted);
    _merges = std::move(kept);
}

// ---------------------------------------------------------------------------------------------
// Selection

std::optional<CellRange> GridView::_sel_bounds() const {
    if (!_selected_cell) return std::nullopt;
    // Without an anchor both corners are the selected cell, so the range starts as that one cell.
    const CellPos a = _sel_anchor.value_or(*_selected_cell);
    const CellPos b = *_selected_cell;
    CellRange g{std::min(a.first, b.first), std::min(a.second, b.second), std::max(a.first, b.first),
                std::max(a.second, b.second)};
    // A range that another range's growth reaches only later is caught by the next pass.
    bool changed = true;
    // Grows the range until no merge is cut by its border. Take a selection (0,0)-(1,1) with
    // merges listed as (0,2)-(0,3), then (1,1)-(1,2): the first pass skips the former and grows to
    // column 2, the second reaches it and grows to column 3, and the third changes nothing. The
    // bounds only ever grow, and no further than the merges reach, so the loop ends.
    while (changed) {
        changed = false;
        for (const GridMergeRecord& m : _merges) {
            if (!m.intersects(g.r0, g.c0, g.r1, g.c1)) continue;
            const CellRange n{std::min(g.r0, m.row), std::min(g.c0, m.col), std::max(g.r1, m.row + m.rows - 1),
                              std::max(g.c1, m.col + m.cols - 1)};
            if (n != g) {
                g = n;
                changed = true;
            }
        }
    }
    return g;
}

bool GridView::_sel_is_multi() const {
    const auto b = _sel_bounds();
    if (!b) return false;
    const GridMergeRecord* m = _merge_at(b->r0, b->c0);
    // A selection that is exactly one merge counts as a single cell, although its bounds span
    // several positions.
    const bool single = m && *m == GridMergeRecord{b->r0, b->c0, b->r1 - b->r0 + 1, b->c1 - b->c0 + 1};
    return CellPos{b->r0, b->c0} != CellPos{b->r1, b->c1} && !single;
}

bool GridView::can_unmerge() const {
    const auto b = _sel_bounds();
    return b && !_merges_in(b->r0, b->c0, b->r1, b->c1).empty();
}

void GridView::merge_selected() {
    if (!can_merge()) return;
    // The bounds are dereferenced unchecked, which relies on can_merge() being false when nothing
    // is selected.
    const CellRange b = *_sel_bounds();
    // Every range touching the grown bounds lies inside them: the new range absorbs it.
    std::erase_if(_merges, [&b](const GridMergeRecord& m) { return m.intersects(b.r0, b.c0, b.r1, b.c1); });
    // The bounds are inclusive, so the sizes need + 1: (0,1)-(1,3) becomes a merge of 2 rows and 3
    // columns.
    _merges.push_back(GridMergeRecord{b.r0, b.c0, b.r1 - b.r0 + 1, b.c1 - b.c0 + 1});
    _sel_anchor.reset();
    _cell_changed({b.r0, b.c0});
}

void GridView::unmerge_selected() {
    const auto b = _sel_bounds();
    if (!b) return;
    const auto before = _merges.size();
    // Drops every merge that touches the selection. Only the rectangles go; the cells they covered
    // still hold their own settings and become visible positions again.
    std::erase_if(_merges, [&b](const GridMergeRecord& m) { return m.intersects(b->r0, b->c0, b->r1, b->c1); });
    // With nothing removed there is no signal and no undo step.
    if (_merges.size() == before) return;
    _sel_anchor.reset();
    _cell_changed({b->r0, b->c0});
}

// ---------------------------------------------------------------------------------------------
// Hit test and change recording

std::optional<CellPos> GridView::_cell_at(const QPoint& pos) const {
    // The title strip belongs to no cell.
    if (pos.y() < _title_h()) return std::nullopt;
    const std::vector<double> cols = _col_edges();
    const std::vector<double> rows = _row_edges();
    std::optional<int> c;
    // Searching from the last column down finds the nearest edge at or left of the point: with
    // edges 0, 180 and 270, x = 200 gives column 1. A point beyond the last edge counts as the
    // last column, and a negative x finds none.
    for (int i = _grid_cols - 1; i >= 0; --i)
        if (cols[static_cast<std::size_t>(i)] <= pos.x()) {
            c = i;
            break;
        }
    std::optional<int> r;
    for (int i = _grid_rows - 1; i >= 0; --i)
        if (rows[static_cast<std::size_t>(i)] <= pos.y()) {
            r = i;
            break;
        }
    if (!c || !r) return std::nullopt;
    // A click anywhere in a merge is reported as its top-left cell.
    return _master(*r, *c);
}

void GridView::_cell_changed(CellPos rc) {
    // Set before the signal, so a slot that runs directly already sees the new selection.
    _selected_cell = rc;
    emit cell_clicked(rc.first, rc.second);
    update();
    // Only a screen canvas keeps undo steps and the project's modified mark.
    if (auto* canvas = qobject_cast<Canvas*>(parentWidget())) {
        // Callers make their change before coming here, so the snapshot taken next holds the
        // changed grid.
        emit canvas->modified();
        canvas->save_snapshot();
    }
}

std::vector<std::pair<std::string, QRect>> GridView::_handles() const {
    // While a cell is selected the grid offers no handles of its own; they return once the
    // selection is cleared.
    if (_selected_cell) return {};
    return HMIWidget::_handles();
}

}  // namespace velquor
