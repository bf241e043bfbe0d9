// A rung condition too wide for the canvas, split greedily into rows joined by continuation
// markers. Every row is a root row over a range of the one items list, so edits in any row
// change the one series.
#include <algorithm>

#include <QHBoxLayout>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"

namespace velquor::ladder {

namespace {

constexpr int WRAP_WIRE = SYMBOL_H / 2;

}  // namespace

RowBreaks _wrap_breaks(const std::vector<int>& widths, int budget) {
    RowBreaks breaks;
    int start = 0;
    long long used = 0;
    for (int i = 0; i < static_cast<int>(widths.size()); ++i) {
        const int w = widths[static_cast<std::size_t>(i)];
        if (i > start && used + w > budget) {
            breaks.emplace_back(start, i);
            start = i;
            used = 0;
        }
        used += w;
    }
    breaks.emplace_back(start, static_cast<int>(widths.size()));
    return breaks;
}

WrappedConditionWidget::WrappedConditionWidget(Json& node, ListHandle items, int index, Ctx& ctx, const RowBreaks& breaks,
                                               QWidget* parent)
    : QWidget(parent) {
    auto* column = _tree_layout<QVBoxLayout>(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(WRAP_ROW_GAP);
    // Extra height goes above the first row: the last row's wire stays on the bottom edge.
    column->addStretch(1);
    const std::size_t last = breaks.empty() ? 0 : breaks.size() - 1;
    for (std::size_t r = 0; r < breaks.size(); ++r) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        std::vector<QSpacerItem*> spacers;
        ContinuationMarker* in = nullptr;
        ContinuationMarker* out = nullptr;
        if (r > 0) {
            in = new ContinuationMarker(true, this);
            spacers.push_back(_add_lifted_cell(row, in));
        }
        auto* widget = new BranchGroupWidget(node, items, index, ctx, true, this, std::nullopt, breaks[r]);
        row->addWidget(widget, 1);
        if (r < last) {
            out = new ContinuationMarker(false, this);
            spacers.push_back(_add_lifted_cell(row, out));
        }
        column->addLayout(row);
        _rows.push_back(widget);
        _row_spacers.push_back(std::move(spacers));
        _in_markers.push_back(in);
        _out_markers.push_back(out);
    }
}

int WrappedConditionWidget::realign() {
    for (std::size_t r = 0; r < _rows.size(); ++r) {
        const int lift = std::max(0, _rows[r]->realign() - WRAP_WIRE);
        for (QSpacerItem* spacer : _row_spacers[r]) spacer->changeSize(0, lift, QSizePolicy::Minimum, QSizePolicy::Fixed);
    }
    if (layout()) layout()->invalidate();
    _wfb = _rows.empty() ? WRAP_WIRE : _rows.back()->wire_from_bottom();
    return _wfb;
}

bool WrappedConditionWidget::live_eval(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot) {
    bool acc = true;
    for (std::size_t r = 0; r < _rows.size(); ++r) {
        // Every row, so each shows its own elements; power past a row needs every row above.
        const bool on = _rows[r]->live_eval(live_tag_value, snapshot);
        acc = acc && on;
        if (_out_markers[r]) _out_markers[r]->set_live(acc);
        if (r + 1 < _rows.size() && _in_markers[r + 1]) _in_markers[r + 1]->set_live(acc);
    }
    return acc;
}

}  // namespace velquor::ladder
