/*
 * Builds the probe class's menu entries and registration, and a clipboard paste that changes both
 * the canvas and the clipboard. Each paste stores its shifted positions back, so the next one
 * starts from them: x 10 gives 30, then 50.
 */
#include "widget_test_support.h"

#include <QMenu>
#include <QUuid>

#include "hmi/qt_text.h"

namespace velquor::test {

bool ProbeWidget::_add_context_actions(QMenu* menu) {
    for (const QString& text : extra_actions) menu->addAction(text);
    return !extra_actions.isEmpty();
}

void register_probe_widget() {
    if (!WIDGET_REGISTRY().contains("ProbeWidget")) WIDGET_REGISTRY().add_class<ProbeWidget>("ProbeWidget");
}

TestCanvas::TestCanvas() { resize(800, 600); }

void TestCanvas::paste_clipboard() {
    calls.push_back("paste");
    std::optional<Json> clip = read_clipboard();
    if (!clip || clip->empty()) return;
    std::vector<HMIWidget*> placed;
    for (Json& record : *clip) {
        const WidgetType* type = WIDGET_REGISTRY().find(record_type(record));
        if (!type) continue;
        Json copy = record;
        copy["x"] = record.value("x", 0) + 20;
        copy["y"] = record.value("y", 0) + 20;
        std::unique_ptr<HMIWidget> w = type->create();
        w->from_dict(copy);
        // Set after from_dict, so an id held in the record cannot replace the fresh one.
        w->widget_id = to_std(QUuid::createUuid().toString(QUuid::Id128));
        record["x"] = copy["x"];
        record["y"] = copy["y"];
        placed.push_back(add(w.release()));
    }
    // With no record of a registered type, clipboard and selection stay as they were.
    if (placed.empty()) return;
    write_clipboard(*clip);
    selection = placed;
}

}  // namespace velquor::test
