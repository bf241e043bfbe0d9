#pragma once
// Test fixtures for the widget base: a small surface that implements CanvasHost and records what
// the widgets ask of it, and a probe widget class that opens the base's hooks to the tests.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QWidget>

#include "core/json.h"
#include "hmi/canvas/canvas_host.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/clipboard.h"
#include "hmi/widgets/widgets.h"

namespace velquor::test {

// A widget class of the tests: it opens the protected hooks and can switch on keyboard entry and
// a colour tag, recording what the base calls.
class ProbeWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit ProbeWidget(QWidget* parent = nullptr) : HMIWidget(parent) {}

    using HMIWidget::_apply_rotation;
    using HMIWidget::_delete_action_label;
    using HMIWidget::_handles;
    using HMIWidget::_keyboard_copy_text;
    using HMIWidget::_keyboard_paste_text;
    using HMIWidget::_keyboard_writable;
    using HMIWidget::_make_font;

    bool writable = false;
    QString copy_text;
    std::string color_tag;
    std::vector<QString> entries;
    std::vector<Json> values;
    int fonts_updated = 0;
    QStringList extra_actions;
    bool frame_visible = true;

    void set_value(const Json& value) override { values.push_back(value); }
    void _update_fonts() override { ++fonts_updated; }

protected:
    bool _keyboard_writable() const override { return writable; }
    void _open_keyboard_entry(const QString& initial) override { entries.push_back(initial); }
    QString _keyboard_copy_text() const override { return copy_text; }
    QString _keyboard_paste_text(const QString& text) const override { return text.trimmed(); }
    std::string _color_tag() const override { return color_tag; }
    bool _selection_frame_visible() const override { return frame_visible; }
    bool _add_context_actions(QMenu* menu) override;
};

// Registers ProbeWidget in WIDGET_REGISTRY under its class name (once per process).
void register_probe_widget();

// A design surface for the tests: zoom, modes, layers and selection are plain fields; every
// operation the widgets call is recorded.
class TestCanvas : public QWidget, public CanvasHost {
    Q_OBJECT

public:
    TestCanvas();

    double zoom = 1.0;
    bool zooming = false;
    bool master_edit = false;
    bool connect_mode = false;
    bool connect_drag = false;
    std::vector<HMIWidget*> widgets;
    std::vector<HMIWidget*> selection;
    std::pair<bool, bool> group_answer{false, false};

    int snapshots = 0;
    std::vector<std::string> calls;
    std::vector<HMIWidget*> connect_pressed;
    std::vector<QPoint> connect_moves;
    std::vector<QPoint> connect_releases;
    std::vector<HMIWidget*> last_targets;
    std::vector<HMIWidget*> removed;

    // Parents the widget, puts it on the screen layer and in the given mode, shows it.
    template <class W = ProbeWidget> W* add(W* w, bool edit = true) {
        w->setParent(this);
        widgets.push_back(w);
        w->set_edit_mode(edit);
        w->show();
        QObject::connect(w, &HMIWidget::selected_changed, this, [this](HMIWidget* s) {
            if (std::find(selection.begin(), selection.end(), s) == selection.end()) selection = {s};
        });
        return w;
    }

    double host_zoom() const override { return zoom; }
    bool host_zooming() const override { return zooming; }
    bool host_master_edit_mode() const override { return master_edit; }
    std::vector<HMIWidget*> host_screen_widgets() const override { return widgets; }
    std::vector<HMIWidget*> host_selected_widgets() const override { return selection; }
    bool host_connect_mode() const override { return connect_mode; }
    bool host_connect_drag_active() const override { return connect_drag; }
    void _connect_press(HMIWidget* w) override { connect_pressed.push_back(w); }
    void _connect_move(const QPoint& p) override { connect_moves.push_back(p); }
    void _connect_release(const QPoint& p) override { connect_releases.push_back(p); }
    void save_snapshot() override { ++snapshots; }
    // A paste as the screen canvas does it: each registered record 20 pixels down and right,
    // with a fresh id, and the shifted records written back.
    void paste_clipboard() override;
    void align_widgets(const std::string& direction) override { calls.push_back("align:" + direction); }
    std::pair<bool, bool> group_state(const std::vector<HMIWidget*>& ws) const override {
        const_cast<TestCanvas*>(this)->last_targets = ws;
        return group_answer;
    }
    void group_widgets(const std::vector<HMIWidget*>& ws) override {
        calls.push_back("group");
        last_targets = ws;
    }
    void ungroup_widgets(const std::vector<HMIWidget*>& ws) override {
        calls.push_back("ungroup");
        last_targets = ws;
    }
    void reorder_widgets(const std::vector<HMIWidget*>& ws, const std::string& action) override {
        calls.push_back("reorder:" + action);
        last_targets = ws;
    }
    void remove_widget(HMIWidget* w) override {
        calls.push_back("remove");
        removed.push_back(w);
    }
};

// Clears the system clipboard and the in-process copy.
inline void reset_clipboards() {
    QApplication::clipboard()->clear();
    HMIWidget::_clipboard.reset();
}

}  // namespace velquor::test
