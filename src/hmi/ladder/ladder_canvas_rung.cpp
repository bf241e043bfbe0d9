// One rung of the ladder canvas: header, rail, condition (on one row or wrapped), arrow, bus
// rail and outputs; the wire alignment between them, the live tick and rung reorder by drag.
#include <algorithm>
#include <numeric>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPalette>
#include <QFont>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "logic/model/ladder_record.h"
#include "hmi/qt_text.h"

namespace velquor::ladder {

namespace {

constexpr int WIRE = SYMBOL_H / 2;

// The inline comment: frameless on the rung's own background, underlined in the accent colour
// while it has the focus. Palette and a painted line rather than a style sheet, which would
// cost every rung of every rebuild a sheet of its own.
class CommentEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* event) override {
        QLineEdit::paintEvent(event);
        if (!hasFocus()) return;
        QPainter p(this);
        p.fillRect(0, height() - 1, width(), 1, QColor(C_ACCENT));
    }
};

// The rung index of a rung drag text: decimal digits only, and small enough for an int.
std::optional<int> rung_index_of(std::string_view text) {
    if (!text.starts_with(RUNG_MIME_PREFIX)) return std::nullopt;
    const std::string_view digits = text.substr(RUNG_MIME_PREFIX.size());
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

RungWidget::RungWidget(ListHandle rungs, int index, Ctx& ctx, QWidget* parent)
    : QFrame(parent), _rungs(rungs), _index(index), _ctx(ctx) {
    Json& record = rung();
    // Every key the tree may add goes in before any widget names a list below the rung: adding
    // a key to a map moves the lists it holds to new storage.
    if (record.is_object()) {
        if (!record.contains("condition")) record["condition"] = new_series();
        if (!record.contains("outputs")) record["outputs"] = Json::array();
        if (!ctx.read_only && !record.contains("comment")) record["comment"] = "";
    }
    _selected = ctx.is_selected(rungs, index);
    if (!ctx.read_only) setAcceptDrops(true);

    auto* layout = _tree_layout<QVBoxLayout>(this);
    layout->setContentsMargins(4, 6, 4, 6);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout;
    const QString number = QStringLiteral("Rung %1").arg(index + 1);
    if (ctx.read_only) {
        _number = new QLabel(number, this);
    } else {
        auto* label = new RungDragLabel(number, index, &ctx.canvas, this);
        label->select_callback = [this] { _ctx.select("rung", "rungs", _rungs, _index); };
        _number = label;
    }
    QFont bold = _number->font();
    bold.setBold(true);
    _number->setFont(bold);
    QPalette accent = _number->palette();
    accent.setColor(QPalette::WindowText, QColor(C_ACCENT));
    _number->setPalette(accent);
    header->addWidget(_number);
    const Json& comment = laddergen::member(record, "comment");
    // Shown as a stored name is, so that an override or a line separator typed or pasted into it
    // shows what it holds; the text stays as typed while the field is left as shown.
    _comment = new CommentEdit(QString(), this);
    show_stored_name(*_comment, comment.is_string() ? comment.get<std::string>() : std::string());
    _comment->setPlaceholderText(QStringLiteral("comment\u2026"));
    _comment->setReadOnly(ctx.read_only);
    _comment->setFrame(false);
    QPalette ink = _comment->palette();
    ink.setColor(QPalette::Base, Qt::transparent);
    ink.setColor(QPalette::Text, QColor(C_COMMENT_INK));
    _comment->setPalette(ink);
    if (!ctx.read_only)
        connect(_comment, &QLineEdit::editingFinished, this, [this] {
            // The key is there already (added above), so no list below the rung moves.
            Json& r = rung();
            if (!r.is_object()) return;
            r["comment"] = name_shown_in(*_comment);
            show_stored_name(*_comment, r["comment"].get<std::string>());
        });
    header->addWidget(_comment, 1);
    layout->addLayout(header);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    if (ctx.read_only) _rail = new PowerRail(RAIL_W, this);
    else _rail = new RungRail(rungs, index, ctx, this);
    body->addWidget(_rail);
    _outputs_col = new OutputsColumn(record, ctx, this);
    body->addWidget(build_condition(record), 1);

    _arrow = new WireArrowWidget(this);
    // A symbol's height puts the arrow's wire where the condition's wire is before the lift.
    _arrow->setFixedHeight(SYMBOL_H);
    _arrow_spacer = _add_lifted_cell(body, _arrow);

    if (_outputs_col->outputs() && _outputs_col->outputs()->size() > 1) {
        _outputs_bus = new OutputsBusRail(this);
        body->addWidget(_outputs_bus);
    }
    body->addWidget(_outputs_col);
    layout->addLayout(body);
    realign();
}

Json& RungWidget::rung() {
    if (_rungs && _index >= 0 && static_cast<std::size_t>(_index) < _rungs->size())
        return (*_rungs)[static_cast<std::size_t>(_index)];
    return _no_rung;
}

QWidget* RungWidget::build_condition(Json& record) {
    // A rung that is no map, or whose condition is null or no map, shows an empty series.
    Json& root = record.is_object() ? record["condition"] : _no_rung;
    auto* row = new BranchGroupWidget(root, _rungs, _index, _ctx, true, this);
    // The widths per item of the root's list; entries that are no map take no room.
    const Json& items = laddergen::member(root, "items");
    std::vector<int> widths(items.is_array() ? items.size() : 0, 0);
    const auto& children = row->child_widgets();
    for (std::size_t i = 0; i < children.size(); ++i) {
        QWidget* child = children[i];
        child->ensurePolished();
        const auto at = static_cast<std::size_t>(row->child_indexes()[i]);
        if (at < widths.size()) widths[at] = std::max(child->sizeHint().width(), child->minimumSizeHint().width());
    }
    const int out_w = _outputs_col->sizeHint().width();
    _natural_width = FIXED_W + out_w + std::accumulate(widths.begin(), widths.end(), 0);
    const std::optional<int> avail = _ctx.wrap_width();
    if (!avail || laddergen::node_type(root) != "series" || children.size() < 2 || _natural_width <= *avail) {
        _condition_row = row;
        return row;
    }
    const int budget = std::max(1, *avail - FIXED_W - out_w - 2 * ContinuationMarker::W);
    const RowBreaks breaks = _wrap_breaks(widths, budget);
    if (breaks.size() < 2) {
        _condition_row = row;
        return row;
    }
    // The measured row goes when control returns to the event loop, like a replaced tree.
    row->hide();
    row->setParent(nullptr);
    row->deleteLater();
    _wrapped = new WrappedConditionWidget(root, _rungs, _index, _ctx, breaks, this);
    return _wrapped;
}

void RungWidget::realign() {
    ensurePolished();
    const int wire = _condition_row ? _condition_row->realign() : _wrapped->realign();
    _lift = wire - WIRE;
    _arrow_spacer->changeSize(0, std::max(0, _lift), QSizePolicy::Minimum, QSizePolicy::Fixed);
    _outputs_col->set_wire_lift(_lift);
    if (layout()) layout()->invalidate();
}

void RungWidget::refresh_live(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot) {
    const bool active = _condition_row ? _condition_row->live_eval(live_tag_value, snapshot)
                                       : _wrapped->live_eval(live_tag_value, snapshot);
    _rail->set_color(QColor(active ? C_LIVE_ON : C_ACCENT));
    _arrow->set_live(active);
    if (_outputs_bus) _outputs_bus->set_live(active);
    _outputs_col->refresh_live(live_tag_value, snapshot);
}

void RungWidget::paintEvent(QPaintEvent* event) {
    // The rung's own look, painted: style sheets on every rung would restyle every widget in
    // it, and a canvas rebuilds all rungs after each edit.
    QPainter p(this);
    if (!_selected) {
        p.fillRect(rect(), QColor(C_CANVAS_BG));
    } else {
        p.setRenderHint(QPainter::Antialiasing, true);
        QPen pen{QColor(C_ELEM_SELECTED)};
        pen.setWidth(2);
        p.setPen(pen);
        p.setBrush(QColor(C_RUNG_SELECTED_BG));
        p.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 4, 4);
    }
    QFrame::paintEvent(event);
}

void RungWidget::showEvent(QShowEvent* event) {
    realign();
    QFrame::showEvent(event);
}

void RungWidget::dragEnterEvent(QDragEnterEvent* event) {
    const std::string text = to_std(event->mimeData()->text());
    // A palette output dropped anywhere on the rung (its line, its conditions, its arrow) goes
    // to the outputs column: the column alone is a narrow target.
    if (text.starts_with(RUNG_MIME_PREFIX) || kind_in(PALETTE_OUTPUT_KINDS, palette_kind_of(text)))
        event->acceptProposedAction();
}

void RungWidget::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void RungWidget::dropEvent(QDropEvent* event) {
    const std::string text = to_std(event->mimeData()->text());
    if (const std::string_view kind = palette_kind_of(text); kind_in(PALETTE_OUTPUT_KINDS, kind)) {
        // After the outputs there already: the last in the column's stack.
        QPointer<RungWidget> alive(this);
        const int end = _outputs_col->outputs() ? static_cast<int>(_outputs_col->outputs()->size()) : 0;
        if (_outputs_col->insert_dropped_output(kind, end) && alive) event->acceptProposedAction();
        return;
    }
    const std::optional<int> source = rung_index_of(text);
    // Only a rung of this very list, dragged on this canvas: an index of another routine, a
    // malformed one or one past the end would move the wrong rung or none that exists.
    const auto& from = rung_drag_source();
    if (!source || !from || *from != &_ctx.canvas || !_rungs || !routine_holds_list(_ctx.canvas.routine(), _rungs) ||
        static_cast<std::size_t>(*source) >= _rungs->size())
        return;
    if (*source == _index) {
        event->acceptProposedAction();
        return;
    }
    int target = event->position().y() > height() / 2.0 ? _index + 1 : _index;
    Json moved = std::move((*_rungs)[static_cast<std::size_t>(*source)]);
    _rungs->erase(_rungs->begin() + *source);
    if (*source < target) --target;
    target = std::clamp(target, 0, static_cast<int>(_rungs->size()));
    _rungs->insert(_rungs->begin() + target, std::move(moved));
    _ctx.refresh();
    event->acceptProposedAction();
}

}  // namespace velquor::ladder
