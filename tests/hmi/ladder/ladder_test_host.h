#pragma once
// The canvas as the ladder widget tree sees it, for the tree's tests.
#include <QWidget>

#include <optional>

#include "core/json.h"
#include "hmi/ladder/ladder_canvas.h"

namespace ladder_test {

// The canvas as the tree sees it: the routine, a count of rebuild requests, a settable wrap width.
class TestHost : public velquor::ladder::CanvasHost {
public:
    explicit TestHost(velquor::Json routine = velquor::Json{{"rungs", velquor::Json::array()}})
        : routine_value(std::move(routine)) {}
    velquor::Json& routine() override { return routine_value; }
    void refresh() override { ++refreshes; }
    std::optional<int> wrap_width() const override { return width; }
    QWidget* canvas_widget() override { return &canvas; }

    velquor::Json routine_value;
    int refreshes = 0;
    std::optional<int> width;
    QWidget canvas;
};

// Puts a drag runner in for one scope: the drag "runs" through it, and may deliver drops.
struct ScopedDragRunner {
    explicit ScopedDragRunner(velquor::ladder::DragRunner runner) { velquor::ladder::set_drag_runner(std::move(runner)); }
    ~ScopedDragRunner() { velquor::ladder::set_drag_runner({}); }
    ScopedDragRunner(const ScopedDragRunner&) = delete;
    ScopedDragRunner& operator=(const ScopedDragRunner&) = delete;
};

}  // namespace ladder_test
