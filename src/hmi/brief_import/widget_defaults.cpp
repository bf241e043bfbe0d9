/*
 * Builds a throwaway widget for each registered kind that has no defaults yet and stores its
 * to_dict() record under that kind.
 */
#include "hmi/brief_import/widget_defaults.h"

#include <QCoreApplication>
#include <QThread>

#include "builder/brief/core.h"
#include "builder/brief/core_widgets.h"
#include "hmi/widgets/widgets.h"

namespace velquor::brief {

void load_widget_defaults() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        throw BriefError("widget defaults can only be read on the GUI thread");
    for (const std::string& kind : WIDGET_REGISTRY().keys()) {
        // Stored kinds are skipped, so a call after a failed one resumes with the kinds still
        // missing.
        if (has_widget_defaults(kind)) continue;
        auto widget = WIDGET_REGISTRY().create(kind);
        if (!widget) throw BriefError("no such widget type: " + kind);
        set_widget_defaults(kind, widget->to_dict());
    }
}

}  // namespace velquor::brief
