#pragma once
// Widgets of the tag routing tests: a probe that notes the thread each value arrived on, and
// writing widgets under the class names the main window wires.
#include <QThread>

#include "core/json.h"
#include "hmi/main_window/main_window.h"
#include "hmi/widgets/widget_test_support.h"

namespace velquor::test::tagio {

class ThreadProbe : public ProbeWidget {
    Q_OBJECT
public:
    using ProbeWidget::ProbeWidget;
    std::vector<QThread*> threads;
    void set_value(const Json& value) override {
        threads.push_back(QThread::currentThread());
        ProbeWidget::set_value(value);
    }
};

// Stands in for the operator push button: it emits what a press would.
class PushButton : public ProbeWidget {
    Q_OBJECT
public:
    using ProbeWidget::ProbeWidget;
signals:
    void write_tag(const QString& tag_name, const velquor::Json& value);
    void navigate_screen(int screen_id);
    void open_dialog_requested(int dialog_id);
    void close_dialog_requested();
};

// A widget of a class the main canvas does not wire, with the same write signal.
class TrendChart : public ProbeWidget {
    Q_OBJECT
public:
    using ProbeWidget::ProbeWidget;
signals:
    void write_tag(const QString& tag_name, const velquor::Json& value);
};

}  // namespace velquor::test::tagio
