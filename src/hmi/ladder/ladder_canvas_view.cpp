// The ladder canvas: building the rung column, the edit view and the zoomable live monitor,
// the debounced re-wrap, the canvases of one routine kept in step, and the editing keys with
// the process-wide clipboards.
#include "hmi/ladder/ladder_canvas_view.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/py_number.h"
#include "hmi/ladder/ladder_constants.h"

namespace velquor::ladder {

namespace {

// Every canvas alive; the ones showing the same rung list are one routine's views.
std::vector<LadderCanvas*>& canvases() {
    static std::vector<LadderCanvas*> all;
    return all;
}

Json new_rung() { return Json{{"comment", ""}, {"condition", new_series()}, {"outputs", Json::array()}}; }

}  // namespace

std::optional<Json>& CLIPBOARD_RUNG() {
    static std::optional<Json> rung;
    return rung;
}

std::optional<Json>& CLIPBOARD_ELEMENT() {
    static std::optional<Json> element;
    return element;
}

LadderCanvas::LadderCanvas(Json& routine, TagSource tag_source, AddTags add_tags, bool read_only,
                           LiveTagValue live_tag_value, FindTagReferences find_tag_references,
                           CrossReferenceJump jump_to_tag_reference, QWidget* parent)
    : QScrollArea(parent),
      _record(&routine),
      _read_only(read_only),
      _live_tag_value(std::move(live_tag_value)),
      _ctx(*this, std::move(tag_source), std::move(add_tags), read_only, std::move(find_tag_references),
           std::move(jump_to_tag_reference)) {
    Json& r = current();
    if (!r.is_object()) r = Json::object();
    if (!r.contains("rungs") || !r["rungs"].is_array()) r["rungs"] = Json::array();
    setWidgetResizable(true);
    // Looks by frame and palette, not style sheets: a sheet on the canvas would send every
    // widget of every rung through the style-sheet style, which makes a rebuild many times slower.
    setFrameShape(QFrame::NoFrame);
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor(C_CANVAS_BG));
    look.setColor(QPalette::WindowText, QColor(C_CANVAS_INK));
    setPalette(look);
    _relayout_timer = new QTimer(this);
    _relayout_timer->setSingleShot(true);
    _relayout_timer->setInterval(RELAYOUT_MS);
    connect(_relayout_timer, &QTimer::timeout, this, &LadderCanvas::relayout);
    if (!read_only) {
        setFocusPolicy(Qt::StrongFocus);
    } else {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _scene = new QGraphicsScene(this);
        _view = new QGraphicsView(_scene);
        _view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        _view->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        _view->setFrameShape(QFrame::NoFrame);
        _view->setBackgroundBrush(QColor(C_CANVAS_BG));
        _view->installEventFilter(this);
        _view->viewport()->installEventFilter(this);
        setWidget(_view);
    }
    canvases().push_back(this);
    build();
}

LadderCanvas::~LadderCanvas() {
    auto& all = canvases();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    // The tree names this canvas's context; it goes before the context does.
    if (!_read_only) delete takeWidget();
    if (_proxy) {
        QWidget* content = _proxy->widget();
        _proxy->setWidget(nullptr);
        delete content;
    }
}

void LadderCanvas::follow(std::function<Json*()> locate) { _locate = std::move(locate); }

Json& LadderCanvas::current() const {
    if (_locate) _record = _locate();
    if (!_record) {
        // The record has left its list (its window is closing): a stand-in keeps the tree valid.
        _record = &_detached;
        if (!_detached.is_object()) _detached = Json{{"rungs", Json::array()}};
    }
    return *_record;
}

const Json::array_t* LadderCanvas::rungs_handle() const {
    const Json& r = current();
    const auto it = r.find("rungs");
    return it != r.end() && it->is_array() ? it->get_ptr<const Json::array_t*>() : nullptr;
}

QScrollBar* LadderCanvas::vertical_bar() const { return _view ? _view->verticalScrollBar() : verticalScrollBar(); }

void LadderCanvas::build() {
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    content->setPalette(palette());
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(0);
    layout->setContentsMargins(2, 2, 2, 2);
    _rung_widgets.clear();
    Json& rungs = current()["rungs"];
    for (std::size_t i = 0; i < rungs.size(); ++i) {
        auto* rung = new RungWidget(list_handle(rungs), static_cast<int>(i), _ctx, content);
        _rung_widgets.push_back(rung);
        layout->addWidget(rung);
    }
    if (!_read_only) {
        auto* add = new QPushButton(QStringLiteral("+ Add Rung"), content);
        connect(add, &QPushButton::clicked, this, &LadderCanvas::add_rung);
        layout->addWidget(add, 0, Qt::AlignLeft);
    }
    layout->addStretch(1);
    if (!_read_only) {
        // setWidget would delete the old tree at once, under the handler that asked for this.
        if (QWidget* old = takeWidget()) old->deleteLater();
        setWidget(content);
        return;
    }
    if (_proxy) {
        _scene->removeItem(_proxy);
        QWidget* old = _proxy->widget();
        _proxy->setWidget(nullptr);
        delete _proxy;
        if (old) old->deleteLater();
    }
    _proxy = _scene->addWidget(content);
    fit_proxy();
}

void LadderCanvas::fit_proxy() {
    if (!_proxy || !_view) return;
    QWidget* content = _proxy->widget();
    if (!content) return;
    const int available = _view->width() - _view->verticalScrollBar()->sizeHint().width();
    const int w = std::max(content->minimumSizeHint().width(), static_cast<int>(available / _zoom));
    const int h = std::max(content->sizeHint().height(), content->minimumSizeHint().height());
    _proxy->setGeometry(QRectF(0, 0, w, h));
    _scene->setSceneRect(0, 0, w, h);
}

void LadderCanvas::queue_fit_proxy() {
    // Fitting lays every rung out again at the new width: a burst of wheel steps in one turn of
    // the event loop costs one pass. It runs before the repaint, which is posted at low priority.
    if (_fit_queued) return;
    _fit_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _fit_queued = false;
            fit_proxy();
        },
        Qt::QueuedConnection);
}

std::optional<int> LadderCanvas::current_wrap_width() const {
    if (!isVisible()) return std::nullopt;
    if (_view) {
        const int available = _view->viewport()->width() - _view->verticalScrollBar()->sizeHint().width();
        return std::max(200, static_cast<int>(available / _zoom) - 8);
    }
    return std::max(200, viewport()->width() - verticalScrollBar()->sizeHint().width() - 8);
}

std::optional<int> LadderCanvas::wrap_width() const {
    _built_wrap_w = current_wrap_width();
    return _built_wrap_w;
}

void LadderCanvas::rebuild_other_views() {
    // Another view of this routine must not keep widgets on rungs that may be gone: it
    // rebuilds now, before any of its own events (its next live tick) can reach the old tree.
    if (const Json::array_t* rungs = rungs_handle())
        for (LadderCanvas* other : std::vector<LadderCanvas*>(canvases()))
            if (other != this && other->rungs_handle() == rungs) other->rebuild(false);
}

void LadderCanvas::rebuild_now() {
    rebuild_other_views();
    rebuild(false);
}

void LadderCanvas::refresh() {
    rebuild_other_views();
    if (_rebuild_queued) return;
    _rebuild_queued = true;
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

bool LadderCanvas::flush() {
    if (!_rebuild_queued) return false;
    _rebuild_queued = false;
    rebuild(true);
    return true;
}

void LadderCanvas::rebuild(bool emit_changed) {
    QScrollBar* bar = vertical_bar();
    const int position = bar->value();
    build();
    bar->setValue(position);
    if (emit_changed) Q_EMIT changed();
}

void LadderCanvas::set_zoom(double z) {
    if (!_view) return;
    z = py_round(std::clamp(z, ZOOM_MIN, ZOOM_MAX), 2);
    if (z == _zoom) return;
    _zoom = z;
    _view->setTransform(QTransform::fromScale(z, z));
    queue_fit_proxy();
    schedule_relayout();
    Q_EMIT zoom_changed(z);
}

void LadderCanvas::zoom_fit_width() {
    if (!_proxy || !_view) return;
    int widest = 0;
    for (const RungWidget* rung : _rung_widgets) widest = std::max(widest, rung->natural_width());
    const int natural = widest + 8;
    const int available = _view->viewport()->width() - _view->verticalScrollBar()->sizeHint().width();
    if (natural > 0 && available > 0) set_zoom(std::floor(static_cast<double>(available) / natural * 100) / 100);
}

void LadderCanvas::refresh_live(const logic::EngineSnapshot* snapshot) {
    static const LiveTagValue none = [](const std::string&) { return Json(); };
    const LiveTagValue& values = _live_tag_value ? _live_tag_value : none;
    const logic::EngineSnapshot* shown = snapshot && !snapshot->empty() ? snapshot : nullptr;
    for (RungWidget* rung : _rung_widgets) rung->refresh_live(values, shown);
}

void LadderCanvas::schedule_relayout() {
    if (!_relayout_timer) return;
    if (current_wrap_width() != _built_wrap_w) _relayout_timer->start();
}

void LadderCanvas::relayout() {
    // A rebuild would delete the element whose editor is open; wait until it closes. Only this
    // canvas's own editor counts: a modal window elsewhere must not stop the re-wrap for good.
    if (_ctx.open_editor) {
        _relayout_timer->start();
        return;
    }
    if (current_wrap_width() == _built_wrap_w) return;
    rebuild(false);
}

void LadderCanvas::add_rung() {
    current()["rungs"].push_back(new_rung());
    refresh();
}

void LadderCanvas::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    schedule_relayout();
}

void LadderCanvas::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    schedule_relayout();
}

bool LadderCanvas::eventFilter(QObject* watched, QEvent* event) {
    if (!_view) return QScrollArea::eventFilter(watched, event);
    if (watched == _view && event->type() == QEvent::Resize) {
        fit_proxy();
        schedule_relayout();
    } else if (watched == _view->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int dy = wheel->angleDelta().y();
            if (dy > 0) zoom_in();
            else if (dy < 0) zoom_out();
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void LadderCanvas::keyPressEvent(QKeyEvent* event) {
    // The selection as the routine is now: one whose list is gone is cleared here.
    const std::optional<Selection> selection = _read_only ? std::nullopt : _ctx.selection();
    if (!selection) {
        QScrollArea::keyPressEvent(event);
        return;
    }
    Json::array_t& items = *selection->items;
    const int index = selection->index;
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) {
        _ctx.clear_selection();
        QScrollArea::keyPressEvent(event);
        return;
    }
    const auto at = items.begin() + index;
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        items.erase(at);
        _ctx.clear_selection();
        refresh();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        if (selection->kind == "rung") CLIPBOARD_RUNG() = *at;
        else CLIPBOARD_ELEMENT() = Json{{"zone", selection->zone}, {"node", *at}};
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        std::optional<Json> pasted;
        if (selection->kind == "rung" && CLIPBOARD_RUNG()) {
            pasted = *CLIPBOARD_RUNG();
        } else if (selection->kind == "element" && CLIPBOARD_ELEMENT()) {
            const Json& clip = *CLIPBOARD_ELEMENT();
            const auto zone = clip.find("zone");
            const auto node = clip.find("node");
            if (zone != clip.end() && *zone == selection->zone && node != clip.end()) pasted = *node;
        }
        if (pasted) {
            items.insert(at + 1, std::move(*pasted));
            refresh();
        }
        event->accept();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

}  // namespace velquor::ladder
