#pragma once
// The surface one ladder routine is drawn and edited on: a column of rung widgets in a scroll
// area (edit view, with "+ Add Rung" and the editing keys), or the same column in a zoomable
// graphics view (the read-only live monitor). The tree is rebuilt from the routine after every
// edit; live values recolour it in place.
#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include "core/json.h"
#include "hmi/ladder/ladder_canvas.h"

class QGraphicsProxyWidget;
class QGraphicsScene;
class QGraphicsView;

namespace velquor::ladder {

// The two clipboards every ladder canvas of the process shares, apart from the system's: a
// copied rung, and a copied element as {"zone", "node"}. Deep copies both ways.
std::optional<Json>& CLIPBOARD_RUNG();
std::optional<Json>& CLIPBOARD_ELEMENT();

class LadderCanvas : public QScrollArea, public CanvasHost {
    Q_OBJECT
public:
    static constexpr double ZOOM_MIN = 0.4;
    static constexpr double ZOOM_MAX = 3.0;
    static constexpr double ZOOM_STEP = 1.15;
    static constexpr int RELAYOUT_MS = 120;

    // `routine` is the caller's map, edited in place; it gains an empty "rungs" when it has none.
    explicit LadderCanvas(Json& routine, TagSource tag_source = {}, AddTags add_tags = {}, bool read_only = false,
                          LiveTagValue live_tag_value = {}, FindTagReferences find_tag_references = {},
                          CrossReferenceJump jump_to_tag_reference = {}, QWidget* parent = nullptr);
    ~LadderCanvas() override;

    // CanvasHost
    Json& routine() override { return current(); }
    // Queues one rebuild (several requests make one) that keeps the scroll position and emits
    // `changed`; every other canvas of the same routine rebuilds at once, so none of them keeps
    // widgets on rungs that are gone.
    void refresh() override;
    std::optional<int> wrap_width() const override;
    QWidget* canvas_widget() override { return this; }

    // Finds the routine again at every use: a record inside a list moves when the list grows.
    // Until set, and whenever it answers null, the map given to the constructor stays in use
    // (null: a private empty routine).
    void follow(std::function<Json*()> locate);

    Ctx& ctx() noexcept { return _ctx; }
    bool read_only() const noexcept { return _read_only; }
    const std::vector<RungWidget*>& rung_widgets() const noexcept { return _rung_widgets; }
    // Runs a queued rebuild now; true when there was one.
    bool flush();
    // Rebuilds the tree now, without `changed`: for an owner whose own write added a key to the
    // record, which copies the record's members and so every list the widgets name. Every other
    // canvas of the same routine rebuilds with it, as its widgets name the same lists.
    void rebuild_now();

    double zoom() const noexcept { return _zoom; }
    void set_zoom(double z);
    void zoom_in() { set_zoom(_zoom * ZOOM_STEP); }
    void zoom_out() { set_zoom(_zoom / ZOOM_STEP); }
    void zoom_fit_width();
    // One live tick: every rung recoloured from the tag values and the snapshot, no rebuild.
    void refresh_live(const logic::EngineSnapshot* snapshot);
    QGraphicsView* view() const noexcept { return _view; }

Q_SIGNALS:
    void changed();
    void zoom_changed(double zoom);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void rebuild(bool emit_changed);
    // Rebuilds at once every other canvas that shows this routine's rung list.
    void rebuild_other_views();
    void fit_proxy();
    void queue_fit_proxy();
    std::optional<int> current_wrap_width() const;
    void schedule_relayout();
    void relayout();
    void add_rung();
    QScrollBar* vertical_bar() const;
    const Json::array_t* rungs_handle() const;

    Json& current() const;

    // The routine as last found: the locator answers again at every use, and the constructor's
    // map is only used until one is set.
    mutable Json* _record;
    std::function<Json*()> _locate;
    mutable Json _detached;
    bool _read_only;
    LiveTagValue _live_tag_value;
    Ctx _ctx;
    std::vector<RungWidget*> _rung_widgets;
    double _zoom = 1.0;
    QGraphicsScene* _scene = nullptr;
    QGraphicsView* _view = nullptr;
    QGraphicsProxyWidget* _proxy = nullptr;
    mutable std::optional<int> _built_wrap_w;
    QTimer* _relayout_timer = nullptr;
    bool _rebuild_queued = false;
    bool _fit_queued = false;
};

}  // namespace velquor::ladder
