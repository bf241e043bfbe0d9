// Series rows and parallel groups of a rung's condition: building, wire alignment, connector
// bars, live state, and the edits made through them (legs, palette drops, element moves).
#include <algorithm>
#include <cmath>

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "core/py_number.h"
#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/ladder/ladder_glyphs.h"
#include "logic/model/ladder_record.h"
#include "hmi/qt_text.h"

namespace velquor::ladder {

namespace {

constexpr int LEAF_WIRE = SYMBOL_H / 2;
constexpr int PARALLEL_TOP = 4;
constexpr int PARALLEL_SPACING = 3;

void insert_at(Json::array_t& list, int index, Json value) {
    const int at = std::clamp(index, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + at, std::move(value));
}

}  // namespace

QSpacerItem* _add_lifted_cell(QBoxLayout* row, QWidget* widget) {
    auto* cell = new QVBoxLayout;
    cell->setContentsMargins(0, 0, 0, 0);
    cell->setSpacing(0);
    cell->addStretch(1);
    cell->addWidget(widget);
    auto* lift = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    cell->addItem(lift);
    row->addLayout(cell);
    return lift;
}

QWidget* _build_condition_widget(ListHandle items, int index, Ctx& ctx, QWidget* parent) {
    Json& node = (*items)[static_cast<std::size_t>(index)];
    const std::string type = laddergen::node_type(node);
    if (type == "series" || type == "parallel") return new BranchGroupWidget(node, items, index, ctx, false, parent);
    return new LeafElementWidget(items, index, ctx, parent);
}

BranchGroupWidget::BranchGroupWidget(Json& node, ListHandle items, int index, Ctx& ctx, bool is_root, QWidget* parent,
                                     std::optional<Removal> parallel_removal, std::optional<std::pair<int, int>> item_range)
    : QFrame(parent), _items(items), _index(index), _ctx(ctx), _is_root(is_root), _parallel_removal(parallel_removal) {
    // Every row has a list to drop into, added before any child names it. Items that are no
    // list are kept as stored, and the row shows and takes nothing.
    if (node.is_object()) {
        if (!node.contains("items") || node["items"].is_null()) node["items"] = Json::array();
        if (node["items"].is_array()) _node_items = list_handle(node["items"]);
    }
    _type = laddergen::node_type(node);
    _is_parallel = _type == "parallel";
    const int count = _node_items ? static_cast<int>(_node_items->size()) : 0;
    _range_start = item_range ? std::clamp(item_range->first, 0, count) : 0;
    _range_end = item_range ? std::clamp(item_range->second, _range_start, count) : count;

    if (!ctx.read_only) setAcceptDrops(true);

    if (!_is_parallel) {
        if (!ctx.read_only) setMinimumSize(PALETTE_ICON_W, SYMBOL_H);
        auto* row = _tree_layout<QHBoxLayout>(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (int i = _range_start; i < _range_end; ++i) {
            // An entry that is no map is no element: nothing to show, edit or drop beside.
            if (!(*_node_items)[static_cast<std::size_t>(i)].is_object()) continue;
            QWidget* child = _build_condition_widget(_node_items, i, ctx, this);
            QSpacerItem* lift = _add_lifted_cell(row, child);
            _child_widgets.push_back(child);
            _child_indexes.push_back(i);
            _spacers.push_back(lift);
        }
        return;
    }
    auto* column = _tree_layout<QVBoxLayout>(this);
    column->setContentsMargins(1, PARALLEL_TOP, 1, 0);
    column->setSpacing(PARALLEL_SPACING);
    for (int i = 0; i < count; ++i) {
        Json& leg = (*_node_items)[static_cast<std::size_t>(i)];
        if (!leg.is_object()) continue;
        if (!leg.contains("type")) leg["type"] = "series";
        auto* widget = new BranchGroupWidget(leg, _node_items, i, ctx, false, this, Removal{_items, _index});
        column->addWidget(widget);
        _child_widgets.push_back(widget);
        _child_indexes.push_back(i);
    }
}

int BranchGroupWidget::realign() {
    if (!_is_parallel) {
        std::vector<int> wires;
        for (QWidget* child : _child_widgets) {
            auto* group = qobject_cast<BranchGroupWidget*>(child);
            wires.push_back(group ? group->realign() : LEAF_WIRE);
        }
        _wfb = wires.empty() ? LEAF_WIRE : *std::max_element(wires.begin(), wires.end());
        for (std::size_t i = 0; i < _spacers.size(); ++i)
            _spacers[i]->changeSize(0, _wfb - wires[i], QSizePolicy::Minimum, QSizePolicy::Fixed);
        if (layout()) layout()->invalidate();
        return _wfb;
    }
    std::vector<BranchGroupWidget*> legs;
    for (QWidget* child : _child_widgets) {
        auto* leg = static_cast<BranchGroupWidget*>(child);
        leg->realign();
        legs.push_back(leg);
    }
    if (legs.empty()) {
        _wfb = LEAF_WIRE;
    } else if (legs.size() == 1) {
        _wfb = legs.front()->wire_from_bottom();
    } else {
        // Halfway between the wires of the top and bottom legs, from size hints: the layout has
        // not placed the legs yet.
        const auto height_of = [](const QWidget* w) { return std::max(w->sizeHint().height(), w->minimumHeight()); };
        int total = PARALLEL_TOP + PARALLEL_SPACING * static_cast<int>(legs.size() - 1);
        for (const BranchGroupWidget* leg : legs) total += height_of(leg);
        const int y_top = PARALLEL_TOP + height_of(legs.front()) - legs.front()->wire_from_bottom();
        const int y_bottom = total - legs.back()->wire_from_bottom();
        _wfb = static_cast<int>(py_round(total - (y_top + y_bottom) / 2.0));
    }
    return _wfb;
}

bool BranchGroupWidget::live_eval(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot) {
    if (_child_widgets.empty()) return true;
    bool all = true, any = false;
    // Every child, so every element shows its own state.
    for (QWidget* child : _child_widgets) {
        bool on = false;
        if (auto* group = qobject_cast<BranchGroupWidget*>(child))
            on = group->live_eval(live_tag_value, snapshot);
        else if (auto* leaf = qobject_cast<LeafElementWidget*>(child))
            on = leaf->live_eval(live_tag_value, snapshot);
        all = all && on;
        any = any || on;
    }
    const bool result = _type == "series" || !_is_parallel ? all : any;
    if (_is_parallel && result != _live) {
        _live = result;
        update();
    }
    return result;
}

void BranchGroupWidget::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!_is_parallel || _child_widgets.size() < 2) return;
    int top = 0, bottom = 0;
    bool first = true;
    for (QWidget* child : _child_widgets) {
        const auto* leg = static_cast<BranchGroupWidget*>(child);
        const int y = leg->y() + leg->height() - leg->wire_from_bottom();
        top = first ? y : std::min(top, y);
        bottom = first ? y : std::max(bottom, y);
        first = false;
    }
    QPainter p(this);
    p.setPen(_wire_pen(p, QColor(_live ? C_LIVE_ON : C_SYMBOL)));
    p.drawLine(1, top, 1, bottom);
    p.drawLine(width() - 1, top, width() - 1, bottom);
}

int BranchGroupWidget::drop_index(int drop_x) const {
    for (std::size_t i = 0; i < _child_widgets.size(); ++i)
        if (_child_widgets[i]->geometry().center().x() > drop_x) return _child_indexes[i];
    return _range_end;
}

void BranchGroupWidget::add_sibling_branch(int offset) {
    if (!routine_holds_list(_ctx.canvas.routine(), _items)) return;
    insert_at(*_items, _index + offset, new_series());
    _ctx.refresh();
}

void BranchGroupWidget::delete_self() {
    Json& routine = _ctx.canvas.routine();
    if (!routine_holds_list(routine, _items) ||
        (_parallel_removal && !routine_holds_list(routine, _parallel_removal->first)))
        return;
    if (_index >= 0 && static_cast<std::size_t>(_index) < _items->size()) _items->erase(_items->begin() + _index);
    if (_items->empty() && _parallel_removal) {
        auto [parent, parent_index] = *_parallel_removal;
        if (parent_index >= 0 && static_cast<std::size_t>(parent_index) < parent->size())
            parent->erase(parent->begin() + parent_index);
    }
    _ctx.refresh();
}

void BranchGroupWidget::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (_ctx.read_only || _is_root || !is_parallel_leg()) return;
    TreeMenu menu(_ctx.parent_widget());
    QAction* above = menu->addAction(QStringLiteral("Add Branch Leg Above"));
    QAction* below = menu->addAction(QStringLiteral("Add Branch Leg Below"));
    menu->addSeparator();
    QAction* del = menu->addAction(QStringLiteral("Delete Branch"));
    const Json* leg = held_element(_ctx.canvas.routine(), _items, _index);
    const std::optional<Json> shown = leg ? std::optional<Json>(*leg) : std::nullopt;
    QAction* chosen = menu.exec(event->globalPos(), this);
    // The menu ran its own loop: its entries act only on the leg it was opened on, still there.
    const Json* now = chosen ? held_element(_ctx.canvas.routine(), _items, _index) : nullptr;
    if (!now || !shown || *now != *shown) return;
    if (chosen == del) delete_self();
    else if (chosen == above) add_sibling_branch(0);
    else if (chosen == below) add_sibling_branch(1);
}

void BranchGroupWidget::dragEnterEvent(QDragEnterEvent* event) {
    const std::string text = to_std(event->mimeData()->text());
    if (const auto zone = move_zone_of(text)) {
        const auto& source = element_drag_source();
        const bool foreign = source && source->canvas != &_ctx.canvas;
        if (_type == "series" && *zone == "condition" && !foreign) event->acceptProposedAction();
        return;
    }
    const std::string_view kind = palette_kind_of(text);
    if ((_type == "series" && kind_in(PALETTE_CONDITION_KINDS, kind)) || (_is_parallel && kind == "BRANCH"))
        event->acceptProposedAction();
}

void BranchGroupWidget::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void BranchGroupWidget::dropEvent(QDropEvent* event) {
    const std::string text = to_std(event->mimeData()->text());
    if (move_zone_of(text)) {
        handle_move_drop(event);
        return;
    }
    // Anything but a palette text of a kind this group takes is no drop for it.
    if (!text.starts_with(MIME_PREFIX)) return;
    const std::string kind(palette_kind_of(text));
    if (_is_parallel) {
        if (kind != "BRANCH") return;
        if (_node_items) {
            _node_items->push_back(new_series());
            _ctx.refresh();
        }
        event->acceptProposedAction();
        return;
    }
    if (_type != "series" || !kind_in(PALETTE_CONDITION_KINDS, kind)) return;
    insert_dropped_element(kind, drop_index(static_cast<int>(std::trunc(event->position().x()))));
    event->acceptProposedAction();
}

void BranchGroupWidget::handle_move_drop(QDropEvent* event) {
    const std::optional<ElementDragSource> source = element_drag_source();
    if (!source || _type != "series" || !_node_items) {
        event->acceptProposedAction();
        return;
    }
    // An element of another ladder view, or of another zone, stays where it is: moving it
    // would leave that view's widgets pointing one place off.
    if (source->canvas != &_ctx.canvas || source->zone != "condition") return;
    const int target = drop_index(static_cast<int>(std::trunc(event->position().x())));
    if (move_dragged_element(_ctx.canvas.routine(), *source, _node_items, target)) _ctx.refresh();
    event->acceptProposedAction();
}

void BranchGroupWidget::insert_dropped_element(const std::string& kind, int index) {
    Json node = new_condition_element(kind);
    if (node.is_null() || !_node_items) return;
    if (kind != "BRANCH") {
        QPointer<BranchGroupWidget> alive(this);
        const std::string type = node["type"].get<std::string>();
        if (!_open_leaf_editor(type, node, _ctx) || !alive) return;
        // The editor ran its own event loop: insert only while the row is still in the routine.
        if (!routine_holds_list(_ctx.canvas.routine(), _node_items)) return;
    }
    insert_at(*_node_items, index, std::move(node));
    _ctx.refresh();
}

}  // namespace velquor::ladder
