#pragma once
// Fixtures of the properties panel tests: small widget classes that carry the record keys of the
// families the panel edits (the panel knows them only by class name and record keys), a canvas
// with the panel wired to it, finders for the form's controls and answers to modal dialogs.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include "core/json.h"
#include "hmi/canvas/canvas.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/widgets/base.h"

namespace velquor::test {

// A widget whose class keys are the map `extra`; it counts the class operations the panel calls.
class RecordFake : public HMIWidget {
    Q_OBJECT
public:
    explicit RecordFake(Json defaults = Json::object()) : extra(std::move(defaults)) {}
    Json extra;
    bool refuse = false;  // from_dict throws, as for a record the widget cannot read
    int refreshes = 0, bg_applied = 0, blink_syncs = 0, shapes = 0, colors_applied = 0;

    Json to_dict() const override {
        Json d = HMIWidget::to_dict();
        for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
        return d;
    }
    void from_dict(const Json& d) override {
        if (refuse) throw WidgetRecordError("this widget refuses records");
        HMIWidget::from_dict(d);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            if (d.contains(it.key())) it.value() = d[it.key()];
    }
    int browse_receivers() const { return receivers(SIGNAL(tag_browse_requested())); }
    Q_INVOKABLE void refresh_labels() { ++refreshes; }
    Q_INVOKABLE void _apply_bg_color() { ++bg_applied; }
    Q_INVOKABLE void _sync_blink_timer() { ++blink_syncs; }
    Q_INVOKABLE void _apply_shape() { ++shapes; }
    Q_INVOKABLE void _apply_color() { ++colors_applied; }
};

class NumericDisplay : public RecordFake {
    Q_OBJECT
public:
    NumericDisplay()
        : RecordFake(Json{{"units", ""},           {"decimals", 2},         {"notation", "fixed"},
                          {"write_enabled", false}, {"background_enabled", true}, {"color_default", "#f8faff"},
                          {"color_tag", ""},        {"color_map", Json::array()}}) {}
};

class Gauge : public RecordFake {
    Q_OBJECT
public:
    Gauge()
        : RecordFake(Json{{"units", ""},
                          {"color_map", Json::array({Json{{"value", "60"}, {"color", "#00e676"}},
                                                     Json{{"value", "85"}, {"color", "#ffea00"}},
                                                     Json{{"value", "100"}, {"color", "#ff1744"}}})}}) {}
};

class PushButton : public RecordFake {
    Q_OBJECT
public:
    PushButton()
        : RecordFake(Json{{"button_shape", "Rectangle"}, {"style_3d", false},     {"button_mode", "momentary"},
                          {"write_value", 1},            {"target_screen_id", 1}, {"target_dialog_id", 1},
                          {"color_tag", ""},             {"color_on", "#22a855"}, {"color_off", "#2563ab"},
                          {"label_on", ""}}) {}
};

class Indicator : public RecordFake {
    Q_OBJECT
public:
    Indicator()
        : RecordFake(Json{{"color_on", "#00e676"}, {"color_off", "#cccccc"}, {"lamp_shape", "Circle"},
                          {"lamp_ratio", 4.0}}) {}
};

class StaticLabel : public RecordFake {
    Q_OBJECT
};

// Derives from a class of the panel's lists without being one itself.
class FancyLabel : public StaticLabel {
    Q_OBJECT
};

class ShapeWidget : public RecordFake {
    Q_OBJECT
};
class GridView : public RecordFake {
    Q_OBJECT
signals:
    void cell_clicked(int row, int column);
    void cell_double_clicked(int row, int column);
};
class DateTimeEntryWidget : public RecordFake {
    Q_OBJECT
};
class TankWidget : public RecordFake {
    Q_OBJECT
};

// A family whose refresh_labels is not offered to the meta system: its caption is applied when it
// reads its record.
class SliderWidget : public HMIWidget {
    Q_OBJECT
public:
    std::string caption;
    void from_dict(const Json& d) override {
        HMIWidget::from_dict(d);
        caption = widget_label;
    }
};

// A piston swaps its frame about its centre when its angle moves between perpendicular and not.
class PistonWidget : public RecordFake {
    Q_OBJECT
public:
    static bool perpendicular(double a);
    Q_INVOKABLE void set_rotation(double angle);
};

// The panel on a real canvas, wired as the main window wires it.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    template <class W> W* add(W* w, QPoint pos = QPoint(100, 100), QSize size = QSize(120, 80)) {
        w->resize(size);
        canvas->add_widget(w, pos);
        w->move(pos);  // exact, without the canvas's snapping
        return w;
    }
    // Selects the widgets (the last one is shown) and drops the old forms.
    void select(const std::vector<HMIWidget*>& widgets);
    // Runs deferred deletions and zero-delay timers.
    static void settle();

    // The group boxes of the current form, in form order.
    std::vector<QGroupBox*> groups() const;
    std::vector<std::string> titles() const;
    // The title as the user reads it ("&&" shows as "&").
    static QString shown_title(const QGroupBox* g);
    QGroupBox* group(const QString& title) const;
    // The field widget of the row with this label text in the group's form.
    QWidget* field(const QString& group_title, const QString& label) const;
    template <class T> T* field_as(const QString& group_title, const QString& label) const {
        QWidget* f = field(group_title, label);
        if (!f) return nullptr;
        if (auto* t = qobject_cast<T*>(f)) return t;
        return f->findChild<T*>();
    }
    // Every control of type T in a group, in creation order.
    template <class T> std::vector<T*> controls(const QString& group_title) const {
        std::vector<T*> out;
        if (QGroupBox* g = group(group_title))
            for (T* c : g->findChildren<T*>()) out.push_back(c);
        return out;
    }

    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<PropertiesPanel> panel;
    int changes = 0;
    Json tags = Json::array();
};

// Runs `answer` on the next modal dialog that opens (checked every few milliseconds).
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(QWidget*)> answer);
    bool answered = false;

private:
    QTimer _timer;
};

// Answers the colour dialog with this colour (invalid: cancel).
std::unique_ptr<ModalAnswer> answer_color(const QColor& color);
// Answers the tag picker with this tag name (empty: cancel).
std::unique_ptr<ModalAnswer> answer_tag(const QString& name);

}  // namespace velquor::test
