/*
 * Keeps one process-wide viewer factory and one screen exporter, both empty until installed,
 * behind a single mutex. Readers take copies under the lock, so a later install doesn't disturb a
 * call in progress.
 */
#include "hmi/tag_server_seams.h"

#include <mutex>
#include <utility>

namespace velquor {

namespace {

std::mutex& seam_mutex() {
    static std::mutex m;
    return m;
}
TagWebViewerFactory& web_viewer_factory() {
    static TagWebViewerFactory f;
    return f;
}
ScreenExporter& installed_exporter() {
    static ScreenExporter e;
    return e;
}

}  // namespace

void set_tag_web_viewer_factory(TagWebViewerFactory factory) {
    std::lock_guard lock(seam_mutex());
    web_viewer_factory() = std::move(factory);
}

std::unique_ptr<TagWebViewer> make_tag_web_viewer() {
    // The factory runs after the lock is released; one that installed a hook itself would
    // otherwise lock the mutex twice.
    TagWebViewerFactory f;
    {
        std::lock_guard lock(seam_mutex());
        f = web_viewer_factory();
    }
    return f ? f() : nullptr;
}

void set_screen_exporter(ScreenExporter exporter) {
    std::lock_guard lock(seam_mutex());
    installed_exporter() = std::move(exporter);
}

ScreenExporter screen_exporter() {
    std::lock_guard lock(seam_mutex());
    return installed_exporter();
}

}  // namespace velquor
