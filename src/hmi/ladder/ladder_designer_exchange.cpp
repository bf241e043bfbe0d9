// The designer's "Export to L5X…": the open routine, unsaved edits included, as a Studio 5000
// routine file of relay ladder logic with every project tag its rungs use.
#include "hmi/ladder/ladder_designer_dialog.h"

#include "logic/exchange/ladder_bundle.h"
#include "logic/st/st_name_rules.h"

namespace velquor {

namespace {

RoutineL5xExporter& routine_exporter_slot() {
    static RoutineL5xExporter slot;
    return slot;
}

}  // namespace

void set_ladder_l5x_exporter(RoutineL5xExporter exporter) { routine_exporter_slot() = std::move(exporter); }
const RoutineL5xExporter& ladder_l5x_exporter() { return routine_exporter_slot(); }

void LadderDesignerDialog::_export_l5x() {
    const Json* record = routine();
    if (!record || !ladder_l5x_exporter()) return;
    const Json tags = _hooks.tag_source ? _hooks.tag_source() : Json::array();
    // The same tag set a bundle of the routine carries; the ST routine it drives stays behind.
    const TagResolution resolution = ladder_bundle::resolve_ladder_tags(*record, tags);
    const std::string name = json_text(*record, "name");
    RoutineL5xRequest request;
    request.folder_caption = QStringLiteral("Export Ladder Routine to Studio 5000 -- choose a folder");
    request.project_name = seqgen::_sanitize_name(name.empty() ? "Ladder" : name);
    request.missing = resolution.missing;
    request.build_project = [&] {
        Json project = Json::object();
        project["tags"] = resolution.included_tags();
        project["ladder_routines"] = Json::array({*record});
        return project;
    };
    run_routine_l5x_export(prompts, this, ladder_l5x_exporter(), request);
}

}  // namespace velquor
