#pragma once
// The stand-in for a widget record whose type this studio does not know (a project saved by a
// newer studio, or a family not built yet). It draws a dashed frame naming the type, takes part
// in selection, drag, resize, grouping and Run-mode visibility like any widget, and writes its
// record back as it was read: only what was changed on this canvas (geometry, id, group, a base
// setting) is written over, so loading and saving such a project loses nothing.
#include "core/json.h"
#include "hmi/widgets/base.h"

namespace velquor {

class UnregisteredWidget : public HMIWidget {
    Q_OBJECT

public:
    explicit UnregisteredWidget(QWidget* parent = nullptr);

    // The record's own "type" ("" when it has none).
    std::string type_name() const override;
    Json to_dict() const override;
    // Keeps d whole; base keys of the wrong kind are kept in the record but not applied.
    // Throws WidgetRecordError only when d is not a map.
    void from_dict(const Json& d) override;

    const Json& record() const { return _record; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Json _record = Json::object();
    // The base keys as they stood right after from_dict, to tell what was changed since.
    Json _loaded_base = Json::object();
};

}  // namespace velquor
