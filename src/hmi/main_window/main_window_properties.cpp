// MainWindow: the properties panel's sources, its wiring to the canvas and the custom colour
// swatches it reports.
#include "hmi/canvas/canvas.h"
#include "hmi/properties/custom_colors.h"
#include "hmi/main_window/main_window.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "hmi/panels/palette.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/panels/tag_browser_panel.h"

namespace velquor {

PropertiesPanel* MainWindow::_properties_panel() const { return _panes.properties_panel(); }

PropertiesPanel* MainWindow::_build_properties_panel() {
    auto* panel = new PropertiesPanel;
    // The panel names widget types as the palette does.
    set_palette_catalogue_source([] {
        PaletteCatalogue catalogue;
        for (const PaletteCategory& category : PALETTE_CATEGORIES)
            for (const PaletteEntry& entry : category.entries)
                if (!is_palette_action(entry.class_name)) catalogue.emplace_back(entry.display_name, entry.class_name);
        return catalogue;
    });
    // The project's tags and the devices' status tags; the System Data tags join when they exist
    // as records.
    panel->set_tag_source([this] { return _hooks.all_browsable_tags(); });
    // New tags made from the picker go through the tag dock, which owns the list.
    panel->set_add_tags_source(
        names_as_json([this](const Json& entries) { return _tag_panel()->add_tags(entries); }));
    panel->set_dialog_source([this] { return _project.dialogs; });
    panel->set_groups_source([this] {
        const Json groups = _project.security.is_object() ? _project.security.value("groups", Json::array()) : Json::array();
        return groups.is_array() ? groups : Json::array();
    });
    panel->set_twin_source([this] { return _tag_io.twin_services->scan_all_twin_widgets(); });
    panel->set_custom_colors_changed_callback([this](const Json& colors) { _on_custom_colors_changed(colors); });
    panel->set_canvas(_canvas);
    return panel;
}

void MainWindow::_wire_properties_panel() {
    PropertiesPanel* panel = _properties_panel();
    // After the window's own selection handler, which flushes a pending undo snapshot first.
    connect(_canvas, &Canvas::widget_selected, panel, &PropertiesPanel::set_widget);
    connect(panel, &PropertiesPanel::properties_changed, this, &MainWindow::_mark_unsaved);
    connect(panel, &PropertiesPanel::properties_changed, this, &MainWindow::_on_properties_changed);
}

void MainWindow::_on_custom_colors_changed(const Json& colors) {
    // Swatches are the user's preference, not project data: the project is not marked changed.
    if (colors == _project.custom_colors) return;
    _project.custom_colors = colors;
    save_to_settings(colors);
}

}  // namespace velquor
