/*
 * Loads what the base class can read from a record, keeps the whole record beside it, and merges
 * later changes back in. from_dict takes a snapshot of the base state once the load is done, and
 * to_dict overwrites a base setting when it differs from that snapshot; geometry and font_size
 * follow rules of their own.
 */
#include "hmi/widgets/unregistered_widget.h"

#include <QPainter>

#include "hmi/qt_text.h"

namespace velquor {

UnregisteredWidget::UnregisteredWidget(QWidget* parent) : HMIWidget(parent) {}

std::string UnregisteredWidget::type_name() const {
    const auto it = _record.find("type");
    return it != _record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void UnregisteredWidget::from_dict(const Json& d) {
    if (!d.is_object()) throw WidgetRecordError("a widget record must be a map, not " + std::string(d.type_name()));
    // A newer studio may store other kinds of values under these keys; apply only what this
    // studio can read and keep the rest untouched in the record.
    Json readable = Json::object();
    for (const auto& [key, value] : d.items()) {
        // Each key is checked in a record of its own, so one unreadable value does not keep the
        // others from being applied.
        const Json probe = Json{{key, value}};
        if (!base_record_problem(probe)) readable[key] = value;
    }
    HMIWidget::from_dict(readable);
    // Stored only after the base load, so a throw there leaves the previous record in place.
    _record = d;
    // The snapshot includes defaults for keys the record lacks, so these compare equal later and
    // are not added on saving.
    _loaded_base = HMIWidget::to_dict();
}

Json UnregisteredWidget::to_dict() const {
    Json d = _record;
    const Json now = HMIWidget::to_dict();
    for (const auto& [key, value] : now.items()) {
        // The record keeps its own type value, even one that is not a string and that type_name
        // reports as empty.
        if (key == "type") continue;
        const bool present = d.contains(key);
        if (key == "x" || key == "y" || key == "w" || key == "h") {
            // Geometry is always written, as every widget writes it.
            d[key] = value;
        } else if (key == "font_size") {
            // A record without font_size does not gain one here.
            if (present) d[key] = value;
        } else if (_loaded_base.value(key, Json()) != value) {
            d[key] = value;
        }
    }
    return d;
}

void UnregisteredWidget::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0x94, 0xa3, 0xb8), 1, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    // A 1-pixel outline reaches one pixel beyond the rectangle's width and height, so the
    // rectangle is shrunk to keep the right and bottom edges visible.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QString name = to_qstring(type_name());
    if (!name.isEmpty()) {
        p.setPen(QColor(0x64, 0x74, 0x8b));
        p.setFont(_make_font());
        const QRect box = rect().adjusted(4, 4, -4, -4);
        p.drawText(box, Qt::AlignCenter, p.fontMetrics().elidedText(name, Qt::ElideRight, box.width()));
    }
    p.end();
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
