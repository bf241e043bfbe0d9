#pragma once
// What the main window's tag servers are made of where tests or later code may put their own:
// the read-only web viewer and the screen export it serves (both built in unless replaced).
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"

namespace velquor {

// An HTTP and WebSocket server that mirrors tag values and the project's screens to browsers,
// on a thread of its own. Called from the GUI thread.
class TagWebViewer {
public:
    virtual ~TagWebViewer() = default;
    // Stops a running instance, then serves `values` (tag name to value) as the first snapshot
    // and `screens` (screen id text to exported layout) on host:port. Answers whether it runs.
    virtual bool start(const Json& values, int port, const std::string& host, const Json& screens) = 0;
    // Stops serving; nothing when it does not run.
    virtual void stop() = 0;
    // Why the last start failed.
    virtual std::string last_error() const = 0;
    // A tag's new value for every connected browser; never waits, and does nothing while stopped.
    virtual void update(const std::string& tag, const Json& value) = 0;
};

using TagWebViewerFactory = std::function<std::unique_ptr<TagWebViewer>()>;
// Installs the web viewer's maker (an empty function restores the built-in one).
void set_tag_web_viewer_factory(TagWebViewerFactory factory);
// A new web viewer: the installed maker's, else the built-in one.
std::unique_ptr<TagWebViewer> make_tag_web_viewer();

// The screens and master templates as the web viewer serves them: a map from each screen's id,
// as text, to its exported layout, in the project's order.
using ScreenExporter = std::function<Json(const Json& screens, const Json& masters)>;
// Installs the screen exporter (an empty function restores the built-in one).
void set_screen_exporter(ScreenExporter exporter);
// The installed exporter, else the built-in export_project.
ScreenExporter screen_exporter();

}  // namespace velquor
