#pragma once
// Fixtures of the canvas tests: a shown canvas, probe widget classes for the pipe tool, the
// reattach hook and a record the widget cannot take, and small record builders.
#include <memory>
#include <string>
#include <vector>

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "core/json.h"
#include "hmi/canvas/canvas.h"
#include "session/project/canvas_undo.h"
#include "hmi/widgets/pid_symbol_seam.h"
#include "hmi/widgets/widget_test_support.h"

namespace velquor::test {

// A P&ID symbol: the pipe tool accepts it.
class ProbePidSymbol : public ProbeWidget, public PIDSymbolEndpoint {
    Q_OBJECT

public:
    explicit ProbePidSymbol(QWidget* parent = nullptr) : ProbeWidget(parent) { widget_label = "PT-101"; }
    std::string kind = "Centrifugal Pump";
    std::string symbol_type() const override { return kind; }
};

// A widget whose record key "boom" makes from_dict fail, as a family's own key of the wrong kind
// would.
class ProbeStrict : public ProbeWidget {
    Q_OBJECT

public:
    explicit ProbeStrict(QWidget* parent = nullptr) : ProbeWidget(parent) {}
    void from_dict(const Json& d) override {
        if (d.is_object() && d.contains("boom")) throw WidgetRecordError("widget record key \"boom\" is bad");
        ProbeWidget::from_dict(d);
    }
};

// A widget that survives a screen switch when `keep` is set, and is handed back by its type's
// reattach hook (as a running camera is).
class ProbeKeeper : public ProbeWidget {
    Q_OBJECT

public:
    explicit ProbeKeeper(QWidget* parent = nullptr) : ProbeWidget(parent) {}
    bool keep = false;
    bool on_screen_teardown() override;
    static std::vector<ProbeKeeper*>& detached();
};

// A host window that offers the arrow-key nudge, as the studio's main window does.
class NudgeWindow : public QWidget {
    Q_OBJECT

public:
    std::vector<std::pair<int, bool>> calls;

public slots:
    void _nudge_selected(int key, bool big_step) { calls.emplace_back(key, big_step); }
};

// ProbeWidget, ProbePidSymbol, ProbeStrict and ProbeKeeper in WIDGET_REGISTRY (once per process).
void register_canvas_probes();

// A base widget record of the given type and geometry.
Json widget_record(const std::string& type, Json x, Json y, Json w = 60, Json h = 40);

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_canvas_probes();
        reset_clipboards();
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    }

    // A widget of class W at (x, y) of size w x h on the edited layer, added without a position.
    template <class W = ProbeWidget> W* add(int x, int y, int w = 60, int h = 40) {
        auto* widget = new W;
        widget->resize(w, h);
        widget->move(x, y);
        canvas.add_widget(widget);
        return widget;
    }

    Canvas canvas;
};

}  // namespace velquor::test
