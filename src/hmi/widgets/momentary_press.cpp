#include "hmi/widgets/momentary_press.h"

#include <QEvent>
#include <QWidget>

namespace velquor {

bool MomentaryPress::lost_with(const QEvent* event, const QWidget& owner) {
    switch (event->type()) {
    case QEvent::Hide: return true;
    case QEvent::EnabledChange: return !owner.isEnabled();
    default: return false;
    }
}

}  // namespace velquor
