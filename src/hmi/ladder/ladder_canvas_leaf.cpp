// The element widgets' clickable base (clicks, the move drag, the base menu) and the condition
// leaf widget.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFont>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/ladder/ladder_glyphs.h"
#include "hmi/ladder/ladder_labels.h"
#include "logic/model/ladder_record.h"
#include "hmi/qt_text.h"

namespace velquor::ladder {

namespace {

DragRunner& drag_runner() {
    static DragRunner runner;
    return runner;
}

LeafEditorOpener& leaf_editor_opener() {
    static LeafEditorOpener opener;
    return opener;
}

std::string type_of(const Json* node) { return node ? laddergen::node_type(*node) : std::string(); }

// A word-wrapped QLabel lays its text out again for every height-for-width question, and one
// layout pass of a canvas asks each label several times (the canvas has hundreds): the answers
// for the last few widths are kept while nothing they depend on changes.
class SymbolLabel : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int w) const override {
        const Look look{text(), font(), margin(), indent(), static_cast<int>(alignment()), wordWrap(), contentsMargins(),
                        style()};
        if (!(look == _look)) {
            _look = look;
            _answers.fill({-1, 0});
        }
        for (const auto& [width, height] : _answers)
            if (width == w) return height;
        const int h = QLabel::heightForWidth(w);
        _answers[_next] = {w, h};
        _next = (_next + 1) % _answers.size();
        return h;
    }

private:
    struct Look {
        QString text;
        QFont font;
        int margin = 0;
        int indent = -1;
        int alignment = 0;
        bool wrap = false;
        QMargins contents;
        const QStyle* style = nullptr;
        bool operator==(const Look&) const = default;
    };
    mutable Look _look;
    mutable std::array<std::pair<int, int>, 4> _answers{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
    mutable std::size_t _next = 0;
};

}  // namespace

std::optional<ElementDragSource>& element_drag_source() {
    static std::optional<ElementDragSource> source;
    return source;
}

void set_drag_runner(DragRunner runner) { drag_runner() = std::move(runner); }

Qt::DropAction run_drag(QDrag& drag, Qt::DropActions actions) {
    return drag_runner() ? drag_runner()(drag, actions) : drag.exec(actions);
}

void run_text_drag(QWidget& source, const std::string& text, const std::optional<QPixmap>& picture,
                   Qt::DropAction action) {
    auto* drag = new QDrag(&source);
    auto* mime = new QMimeData;
    mime->setText(to_qstring(text));
    drag->setMimeData(mime);
    if (picture) drag->setPixmap(*picture);
    // Qt may delete the source, and the drag with it, inside the drag's loop.
    QPointer<QWidget> alive(&source);
    run_drag(*drag, action);
    if (alive) drag->deleteLater();
}

bool move_dragged_element(Json& routine, const ElementDragSource& source, ListHandle list, int target) {
    if (!routine_holds_list(routine, source.items) || !routine_holds_list(routine, list) || source.index < 0 ||
        static_cast<std::size_t>(source.index) >= source.items->size())
        return false;
    Json moved = std::move((*source.items)[static_cast<std::size_t>(source.index)]);
    source.items->erase(source.items->begin() + source.index);
    if (source.items == list && source.index < target) --target;
    target = std::clamp(target, 0, static_cast<int>(list->size()));
    list->insert(list->begin() + target, std::move(moved));
    return true;
}

QLabel* _symbol_label(const QString& name, QWidget* parent) {
    const QFont font(QStringLiteral("Consolas"), 7);
    // The element grows with its name, so a name is whole at its own size; only a word wider than
    // three symbols is made smaller and shortened.
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    const int width = std::clamp(static_cast<int>(std::ceil(widest)) + 4, LABEL_W, 3 * LABEL_W);
    const SymbolLabelLook look = symbol_label_look(name, font, width);
    auto* label = new SymbolLabel(look.text, parent);
    label->setFont(look.font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    label->setWordWrap(true);
    label->setFixedWidth(width);
    label->setToolTip(name);
    return label;
}

ClickableFrame::ClickableFrame(bool read_only, QWidget* parent) : QFrame(parent), _interactive(!read_only) {}

void ClickableFrame::set_element(ListHandle items, int index) {
    _items = items;
    _index = index;
}

void ClickableFrame::set_move_zone(const std::string& zone, const CanvasHost* canvas) {
    _move_zone = zone;
    _canvas = canvas;
}

const Json* ClickableFrame::element() const {
    if (!_items || _index < 0 || static_cast<std::size_t>(_index) >= _items->size()) return nullptr;
    return &(*_items)[static_cast<std::size_t>(_index)];
}

std::optional<Json> ClickableFrame::shown_element() const {
    if (!_context) return std::nullopt;
    const Json* shown = held_element(_context->canvas.routine(), _items, _index);
    return shown ? std::optional<Json>(*shown) : std::nullopt;
}

bool ClickableFrame::still_shows(const std::optional<Json>& shown) const {
    if (!shown || !_context) return false;
    const Json* now = held_element(_context->canvas.routine(), _items, _index);
    return now && *now == *shown;
}

void ClickableFrame::mousePressEvent(QMouseEvent* event) {
    // The selection waits for the release, so the widget that saw the press also sees the
    // moves of a drag; other buttons, and the read-only view, select at once.
    if (_interactive && event->button() == Qt::LeftButton)
        _press_pos = event->position().toPoint();
    else
        Q_EMIT clicked();
    event->accept();
}

void ClickableFrame::mouseMoveEvent(QMouseEvent* event) {
    if (!_interactive || !_press_pos || !_move_zone ||
        (event->position().toPoint() - *_press_pos).manhattanLength() <= DRAG_THRESHOLD) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    element_drag_source() = ElementDragSource{*_move_zone, _items, _index, _canvas};
    _press_pos.reset();
    run_text_drag(*this, std::string(ELEMENT_MOVE_PREFIX) + *_move_zone, grab());
    element_drag_source().reset();
}

void ClickableFrame::mouseReleaseEvent(QMouseEvent* event) {
    const bool was_pressed = _press_pos.has_value();
    _press_pos.reset();
    if (was_pressed) Q_EMIT clicked();
    QFrame::mouseReleaseEvent(event);
}

void ClickableFrame::mouseDoubleClickEvent(QMouseEvent* event) {
    if (_interactive) Q_EMIT double_clicked();
    event->accept();
}

TreeMenu::TreeMenu(QWidget* canvas) : _menu(new QMenu(canvas)) {}

TreeMenu::~TreeMenu() { delete _menu.data(); }

QMenu* TreeMenu::get() const { return _menu.data(); }

QAction* TreeMenu::exec(const QPoint& global, QObject* opener) {
    QPointer<QObject> alive(opener);
    QAction* chosen = _menu->exec(global);
    return _menu && alive ? chosen : nullptr;
}

void ClickableFrame::show_base_menu(QContextMenuEvent* event) {
    TreeMenu menu(_context ? _context->parent_widget() : nullptr);
    QAction* del = _interactive ? menu->addAction(QStringLiteral("Delete")) : nullptr;
    const std::optional<Json> shown = shown_element();
    if (_context && shown) _add_cross_reference_actions(menu.get(), *_context, *shown);
    if (menu->actions().isEmpty()) return;
    QAction* chosen = menu.exec(event->globalPos(), this);
    if (chosen && chosen == del && still_shows(shown)) Q_EMIT delete_requested();
}

void ClickableFrame::contextMenuEvent(QContextMenuEvent* event) {
    show_base_menu(event);
    event->accept();
}

// ---- Leaf editors ---------------------------------------------------------------------------

void set_leaf_editor_opener(LeafEditorOpener opener) { leaf_editor_opener() = std::move(opener); }

bool _open_leaf_editor(const std::string& node_type, Json& node, Ctx& ctx) {
    return leaf_editor_opener() && leaf_editor_opener()(node_type, node, ctx);
}

// ---- Condition leaf -------------------------------------------------------------------------

void _paint_selection_outline(QWidget* widget) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen{QColor(C_ELEM_SELECTED)};
    pen.setWidth(2);
    pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1, 1, widget->width() - 2, widget->height() - 2), 3, 3);
}

LeafElementWidget::LeafElementWidget(ListHandle items, int index, Ctx& ctx, QWidget* parent)
    : ClickableFrame(ctx.read_only, parent), _items(items), _index(index), _ctx(ctx) {
    set_element(items, index);
    set_context(&ctx);
    const Json* node = element();
    const Json empty = Json::object();
    const Json& record = node ? *node : empty;
    const std::string type = type_of(node);
    _selected = ctx.is_selected(items, index);
    _is_box = type == "compare" || type == "raw";
    if (!ctx.read_only) set_move_zone("condition", &ctx.canvas);

    auto* layout = _tree_layout<QVBoxLayout>(this);
    layout->setSpacing(0);
    const QString label = to_qstring(_leaf_label_text(record));
    if (_is_box) {
        layout->setContentsMargins(BOX_STUB_W, 2, BOX_STUB_W, 2);
        _box = new QFrame(this);
        apply_box_style();
        auto* box_layout = _tree_layout<QVBoxLayout>(_box);
        box_layout->setContentsMargins(4, 2, 4, 2);
        _lbl = new QLabel(label, _box);
        _lbl->setFont(QFont(QStringLiteral("Consolas"), 10));
        _lbl->setWordWrap(false);
        _lbl->setToolTip(label);
        box_layout->addWidget(_lbl);
        layout->addWidget(_box);
    } else {
        // No style sheet of its own: a frame without a shape draws no border and no background,
        // and a sheet per leaf costs more than the rest of the leaf.
        layout->setContentsMargins(LEAF_GAP, 0, LEAF_GAP, 0);
        _lbl = _symbol_label(label, this);
        layout->addWidget(_lbl, 0, Qt::AlignHCenter);
        QString op = QStringLiteral("XIC");
        if (type == "contact") {
            const auto it = record.find("op");
            if (it != record.end() && it->is_string()) op = to_qstring(it->get<std::string>());
        }
        _symbol = new ContactSymbolWidget(op, this);
        layout->addWidget(_symbol, 0, Qt::AlignHCenter);
    }

    connect(this, &ClickableFrame::double_clicked, this, &LeafElementWidget::edit);
    connect(this, &ClickableFrame::delete_requested, this, &LeafElementWidget::delete_element);
    if (!ctx.read_only)
        connect(this, &ClickableFrame::clicked, this, [this] { _ctx.select("element", "condition", _items, _index); });
}

void LeafElementWidget::apply_box_style() {
    if (!_box) return;
    const char* bg = _live ? C_LIVE_FILL : C_ELEM_BG;
    const char* border = _live ? C_LIVE_ON : _selected ? C_ELEM_SELECTED : C_ELEM_BORDER;
    const int width = _live || _selected ? 2 : 1;
    _box->setStyleSheet(QStringLiteral("QFrame { background:%1; border:%2px solid %3; border-radius:3px; }")
                            .arg(QLatin1String(bg))
                            .arg(width)
                            .arg(QLatin1String(border)));
}

void LeafElementWidget::set_live(bool active) {
    if (active == _live) return;
    _live = active;
    if (_symbol) _symbol->set_live(active);
    apply_box_style();
    update();
}

void LeafElementWidget::set_selected(bool active) {
    if (active == _selected) return;
    _selected = active;
    apply_box_style();
    update();
}

bool LeafElementWidget::live_eval(const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot) {
    const Json* node = element();
    const bool on = node && _eval_condition(*node, live_tag_value, snapshot);
    set_live(on);
    return on;
}

void LeafElementWidget::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    _paint_full_width_rail(this, _live);
    if (_selected && !_is_box) _paint_selection_outline(this);
}

void LeafElementWidget::insert_branch(int offset) {
    if (!routine_holds_list(_ctx.canvas.routine(), _items)) return;
    const auto at = static_cast<std::size_t>(std::clamp(_index + offset, 0, static_cast<int>(_items->size())));
    _items->insert(_items->begin() + static_cast<std::ptrdiff_t>(at), new_condition_element("BRANCH"));
    _ctx.refresh();
}

void LeafElementWidget::edit() {
    if (!interactive() || !element()) return;
    // Locals only once the editor runs: a rebuild in its event loop may delete this widget.
    Ctx& ctx = _ctx;
    edit_element_copy(ctx, _items, _index, [&ctx](Json& node) { return _open_leaf_editor(type_of(&node), node, ctx); });
}

void LeafElementWidget::delete_element() {
    if (!routine_holds_list(_ctx.canvas.routine(), _items)) return;
    if (_index >= 0 && static_cast<std::size_t>(_index) < _items->size()) _items->erase(_items->begin() + _index);
    _ctx.refresh();
}

void LeafElementWidget::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    if (!interactive()) {
        show_base_menu(event);
        return;
    }
    TreeMenu menu(_ctx.parent_widget());
    QAction* del = menu->addAction(QStringLiteral("Delete"));
    menu->addSeparator();
    QAction* before = menu->addAction(QStringLiteral("Insert Parallel Branch Before"));
    QAction* after = menu->addAction(QStringLiteral("Insert Parallel Branch After"));
    QAction* above = nullptr;
    QAction* below = nullptr;
    auto* leg = qobject_cast<BranchGroupWidget*>(parentWidget());
    if (leg && leg->is_parallel_leg()) {
        menu->addSeparator();
        above = menu->addAction(QStringLiteral("Add Branch Leg Above"));
        below = menu->addAction(QStringLiteral("Add Branch Leg Below"));
    }
    const std::optional<Json> shown = shown_element();
    if (shown) _add_cross_reference_actions(menu.get(), _ctx, *shown);
    QPointer<BranchGroupWidget> guard(leg);
    QAction* chosen = menu.exec(event->globalPos(), this);
    // The menu ran its own loop: its entries act only on the leaf it was opened on, still there.
    if (!chosen || !still_shows(shown)) return;
    if (chosen == del) Q_EMIT delete_requested();
    else if (chosen == before) insert_branch(0);
    else if (chosen == after) insert_branch(1);
    else if (guard && chosen == above) guard->add_sibling_branch(0);
    else if (guard && chosen == below) guard->add_sibling_branch(1);
}

}  // namespace velquor::ladder
