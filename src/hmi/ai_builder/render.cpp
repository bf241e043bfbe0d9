// Drawing a screen for the builder's model on a throw-away canvas that never shows on the
// display. The canvas gets copies of the records, so nothing it does reaches the project.
#include "hmi/ai_builder/render.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPixmap>

#include <stdexcept>
#include <string>

#include "core/py_text.h"
#include "builder/ai/workspace.h"
#include "hmi/canvas/canvas.h"

namespace velquor::ai_builder {

namespace {

const Json& find_screen(const Json& project, const std::string& screen_name) {
    const Json& screens = need(project, "screens");
    const std::string wanted = py_upper(screen_name);
    if (screens.is_array())
        for (const Json& screen : screens) {
            const Json* name = find(screen, "name");
            const std::string text = name && name->is_string() ? name->get<std::string>() : std::string();
            if (py_upper(text) == wanted) return screen;
        }
    throw std::runtime_error("No screen named " + screen_name);
}

const Json* find_master(const Json& project, const Json& screen) {
    const Json* masters = find(project, "masters");
    if (!masters || !masters->is_array()) return nullptr;
    const Json* id = find(screen, "master_id");
    const Json wanted = id ? *id : Json();
    for (const Json& master : *masters) {
        const Json* own = find(master, "master_id");
        if ((own ? *own : Json()) == wanted) return &master;
    }
    return nullptr;
}

int grid_value(const Json& grid, const char* key) { return static_cast<int>(int_of(need(grid, key), key)); }

// Hides the canvas and leaves its deletion to the event loop, however the drawing ends.
struct CanvasRelease {
    Canvas* canvas;
    ~CanvasRelease() {
        canvas->hide();
        canvas->deleteLater();
    }
};

}  // namespace

std::string render_screen_png(const Json& project, const std::string& screen_name) {
    const Json& screen = find_screen(project, screen_name);
    const Json& grid = need(project, "screen_grid");

    auto* canvas = new Canvas();
    const CanvasRelease release{canvas};
    canvas->setAttribute(Qt::WA_DontShowOnScreen);
    // Widgets that would start something (a camera's capture) keep their design look.
    canvas->picture_only = true;
    canvas->load_dict(Json(need(screen, "canvas")));
    if (const Json* master = find_master(project, screen)) canvas->load_master(Json(need(*master, "canvas")));
    canvas->set_edit_mode(false);
    canvas->show_zones = false;
    // The project's grid decides the size; resize never goes below the canvas's minimum size.
    canvas->resize(grid_value(grid, "zone_cols") * grid_value(grid, "zone_w"),
                   grid_value(grid, "zone_rows") * grid_value(grid, "zone_h"));
    canvas->show();
    for (int i = 0; i < RENDER_EVENT_PASSES; ++i) QApplication::processEvents();

    QImage picture = canvas->grab().toImage();
    if (picture.width() > RENDER_MAX_WIDTH)
        picture = picture.scaledToWidth(RENDER_MAX_WIDTH, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) throw std::runtime_error("The screen picture could not be encoded as PNG.");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace velquor::ai_builder
