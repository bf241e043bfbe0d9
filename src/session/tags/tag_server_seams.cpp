/*
 * Keeps one replaceable web viewer maker and one replaceable screen exporter for the whole
 * process, both guarded by a single mutex. Setters store a function under the lock; getters copy
 * it out and fall back to the built-in when the copy is empty.
 */
#include "session/tags/tag_server_seams.h"

#include <mutex>
#include <utility>

#include "comms/servers/web_viewer_server.h"
#include "logic/exchange/screen_export.h"

namespace velquor {

namespace {

// The built-in web viewer.
class BuiltInWebViewer : public TagWebViewer {
public:
    bool start(const Json& values, int port, const std::string& host, const Json& screens) override {
        return _service.start(values, port, host, screens);
    }
    void stop() override { _service.stop(); }
    std::string last_error() const override { return _service.last_error(); }
    void update(const std::string& tag, const Json& value) override { _service.update(tag, value); }

private:
    TagWebViewerService _service;
};

// Function-local statics are built on first use, so a setter called during another file's static
// initialization still finds them ready.
std::mutex& seam_mutex() {
    static std::mutex m;
    return m;
}
// The reference is to shared state: use it only with seam_mutex() held.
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
    TagWebViewerFactory f;
    {
        std::lock_guard lock(seam_mutex());
        f = web_viewer_factory();
    }
    // Runs unlocked, since a maker that installs another would deadlock on the non-recursive
    // mutex.
    return f ? f() : std::make_unique<BuiltInWebViewer>();
}

void set_screen_exporter(ScreenExporter exporter) {
    std::lock_guard lock(seam_mutex());
    installed_exporter() = std::move(exporter);
}

ScreenExporter screen_exporter() {
    ScreenExporter e;
    {
        std::lock_guard lock(seam_mutex());
        e = installed_exporter();
    }
    // The caller owns this copy; a later set_screen_exporter does not change it.
    if (e) return e;
    return [](const Json& screens, const Json& masters) { return export_project(screens, masters); };
}

}  // namespace velquor
