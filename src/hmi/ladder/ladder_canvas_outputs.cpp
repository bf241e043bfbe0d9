// The outputs of a rung: the output element widget (coil symbol or summary box) and the column
// that stacks them at the bottom and takes palette drops and output moves.
#include <algorithm>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "core/py_text.h"
#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/ladder/ladder_glyphs.h"
#include "hmi/ladder/ladder_labels.h"
#include "logic/model/ladder_record.h"
#include "hmi/qt_text.h"

namespace velquor::ladder {

namespace {

OutputEditorOpener& output_editor_opener() {
    static OutputEditorOpener opener;
    return opener;
}

std::string text_member(const Json& node, const char* key) {
    const Json& v = laddergen::member(node, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// A box's fill, border colour and border width: live wins over selected.
struct BoxLook {
    const char* fill;
    const char* border;
    int width;
};

BoxLook box_look(bool live, bool selected) {
    if (live) return {C_LIVE_FILL, C_LIVE_ON, 2};
    if (selected) return {C_OUTPUT_BG, C_ELEM_SELECTED, 2};
    return {C_OUTPUT_BG, C_ELEM_BORDER, 1};
}

}  // namespace

void set_output_editor_opener(OutputEditorOpener opener) { output_editor_opener() = std::move(opener); }

bool _open_output_editor(const std::string& out_type, Json& out, Ctx& ctx) {
    return output_editor_opener() && output_editor_opener()(out_type, out, ctx);
}

// ---- Output element -------------------------------------------------------------------------

OutputElementWidget::OutputElementWidget(ListHandle outputs, int index, Ctx& ctx, QWidget* parent)
    : ClickableFrame(ctx.read_only, parent), _outputs(outputs), _index(index), _ctx(ctx) {
    set_element(outputs, index);
    set_context(&ctx);
    const Json* found = element();
    const Json empty = Json::object();
    const Json& out = found ? *found : empty;
    _selected = ctx.is_selected(outputs, index);
    _is_box = text_member(out, "type") != "coil";
    if (!ctx.read_only) set_move_zone("outputs", &ctx.canvas);

    auto* layout = _tree_layout<QVBoxLayout>(this);
    layout->setSpacing(0);
    if (!_is_box) {
        // No style sheet: a frame without a shape draws no border and no background.
        layout->setContentsMargins(0, 0, 0, 0);
        _lbl = _symbol_label(to_qstring(_coil_label_text(out)), this);
        layout->addWidget(_lbl, 0, Qt::AlignHCenter);
        const std::string op = text_member(out, "op");
        _symbol = new CoilSymbolWidget(to_qstring(op.empty() ? std::string("OTE") : op), this);
        layout->addWidget(_symbol, 0, Qt::AlignHCenter);
    } else {
        layout->setContentsMargins(4, 2, 4, 2);
        apply_box_style();
        _lbl = new QLabel(to_qstring(_output_label(out)), this);
        _lbl->setFont(QFont(QStringLiteral("Consolas"), 10));
        _lbl->setWordWrap(false);
        if (text_member(out, "type") == "raw_st") {
            const std::string text(py_strip(text_member(out, "text")));
            _lbl->setToolTip(to_qstring(text.empty() ? std::string("(empty)") : text));
        } else {
            _lbl->setToolTip(_lbl->text());
        }
        layout->addWidget(_lbl);
    }

    connect(this, &ClickableFrame::double_clicked, this, &OutputElementWidget::edit);
    connect(this, &ClickableFrame::delete_requested, this, &OutputElementWidget::delete_element);
    if (!ctx.read_only)
        connect(this, &ClickableFrame::clicked, this, [this] { _ctx.select("element", "outputs", _outputs, _index); });
}

void OutputElementWidget::apply_box_style() {
    // Painted, not a style sheet: a sheet per box costs more to build and to switch on every
    // live change than the whole rest of the element.
    if (_is_box) update();
}

void OutputElementWidget::set_live(bool active) {
    if (active == _live) return;
    _live = active;
    if (_symbol) {
        _symbol->set_live(active);
        update();
    } else {
        apply_box_style();
    }
}

void OutputElementWidget::set_selected(bool active) {
    if (active == _selected) return;
    _selected = active;
    if (_is_box) apply_box_style();
    else update();
}

void OutputElementWidget::refresh_live(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot) {
    const Json* out = element();
    set_live(out && _output_live(*out, live_tag_value, snapshot));
}

void OutputElementWidget::paintEvent(QPaintEvent* event) {
    ClickableFrame::paintEvent(event);
    if (_is_box) {
        // A border of `width` pixels inside the widget's edge, corners rounded by 3.
        const BoxLook look = box_look(_live, _selected);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        QPen pen{QColor(look.border)};
        pen.setWidth(look.width);
        p.setPen(pen);
        p.setBrush(QColor(look.fill));
        const qreal half = look.width / 2.0;
        p.drawRoundedRect(QRectF(half, half, width() - look.width, height() - look.width), 3, 3);
        return;
    }
    _paint_full_width_rail(this, _live);
    if (_selected) _paint_selection_outline(this);
}

void OutputElementWidget::edit() {
    if (!interactive() || !element()) return;
    // Locals only once the editor runs: a rebuild in its event loop may delete this widget.
    Ctx& ctx = _ctx;
    edit_element_copy(ctx, _outputs, _index,
                      [&ctx](Json& out) { return _open_output_editor(text_member(out, "type"), out, ctx); });
}

void OutputElementWidget::delete_element() {
    if (!routine_holds_list(_ctx.canvas.routine(), _outputs)) return;
    if (_index >= 0 && static_cast<std::size_t>(_index) < _outputs->size()) _outputs->erase(_outputs->begin() + _index);
    _ctx.refresh();
}

// ---- Outputs column -------------------------------------------------------------------------

OutputsColumn::OutputsColumn(Json& rung, Ctx& ctx, QWidget* parent) : QFrame(parent), _ctx(ctx) {
    if (rung.is_object()) {
        if (!rung.contains("outputs")) rung["outputs"] = Json::array();
        _outputs = list_handle(rung["outputs"]);
    }
    _layout = _tree_layout<QVBoxLayout>(this);
    _layout->setContentsMargins(0, 4, 4, 0);
    _layout->setSpacing(3);
    _layout->addStretch(1);
    const int count = _outputs ? static_cast<int>(_outputs->size()) : 0;
    for (int i = 0; i < count; ++i) {
        auto* widget = new OutputElementWidget(_outputs, i, ctx, this);
        _output_widgets.push_back(widget);
        _layout->addWidget(widget);
    }
    if (ctx.read_only) return;
    setAcceptDrops(true);
    setMinimumSize(PALETTE_ICON_W, SYMBOL_H);
}

void OutputsColumn::set_wire_lift(int lift) {
    const QMargins m = _layout->contentsMargins();
    _layout->setContentsMargins(m.left(), m.top(), m.right(), std::max(0, lift));
}

void OutputsColumn::refresh_live(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot) {
    for (OutputElementWidget* w : _output_widgets) w->refresh_live(live_tag_value, snapshot);
}

int OutputsColumn::drop_index(double drop_y) const {
    for (std::size_t i = 0; i < _output_widgets.size(); ++i)
        if (_output_widgets[i]->geometry().center().y() > drop_y) return static_cast<int>(i);
    return static_cast<int>(_output_widgets.size());
}

void OutputsColumn::dragEnterEvent(QDragEnterEvent* event) {
    const std::string text = to_std(event->mimeData()->text());
    if (const auto zone = move_zone_of(text)) {
        const auto& source = element_drag_source();
        const bool foreign = source && source->canvas != &_ctx.canvas;
        if (*zone == "outputs" && !foreign) event->acceptProposedAction();
        return;
    }
    if (kind_in(PALETTE_OUTPUT_KINDS, palette_kind_of(text))) event->acceptProposedAction();
}

void OutputsColumn::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void OutputsColumn::dropEvent(QDropEvent* event) {
    const std::string text = to_std(event->mimeData()->text());
    if (move_zone_of(text)) {
        handle_move_drop(event);
        return;
    }
    if (!text.starts_with(MIME_PREFIX)) return;
    const std::string_view kind = palette_kind_of(text);
    if (!kind_in(PALETTE_OUTPUT_KINDS, kind)) return;
    QPointer<OutputsColumn> alive(this);
    if (insert_dropped_output(kind, drop_index(event->position().y())) && alive) event->acceptProposedAction();
}

bool OutputsColumn::insert_dropped_output(std::string_view kind, int index) {
    if (!_outputs || !kind_in(PALETTE_OUTPUT_KINDS, kind)) return false;
    Json out = new_output_element(kind);
    QPointer<OutputsColumn> alive(this);
    if (!_open_output_editor(out["type"].get<std::string>(), out, _ctx) || !alive) return false;
    // The editor ran its own event loop: insert only while the list is still in the routine.
    if (!routine_holds_list(_ctx.canvas.routine(), _outputs)) return false;
    const int at = std::clamp(index, 0, static_cast<int>(_outputs->size()));
    _outputs->insert(_outputs->begin() + at, std::move(out));
    _ctx.refresh();
    return true;
}

void OutputsColumn::handle_move_drop(QDropEvent* event) {
    const std::optional<ElementDragSource> source = element_drag_source();
    if (!source || !_outputs) {
        event->acceptProposedAction();
        return;
    }
    // An output of another ladder view stays where it is: moving it would leave that view's
    // widgets one place off. A condition element is no output.
    if (source->canvas != &_ctx.canvas || source->zone != "outputs") return;
    if (move_dragged_element(_ctx.canvas.routine(), *source, _outputs, drop_index(event->position().y()))) _ctx.refresh();
    event->acceptProposedAction();
}

}  // namespace velquor::ladder
