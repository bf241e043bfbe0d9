#pragma once
// One designer routine written as a Studio 5000 routine file (".L5X") for the controller's
// Import Routine: the folder choice, the question before a file is replaced, the export itself
// and the summary of its warnings. The sequence and ladder designers share it; the writer is the
// Studio 5000 export, which the main window hands in.
#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QWidget;

namespace velquor {

struct RoutineL5xExport {
    std::string path;                   // the file written
    std::vector<std::string> warnings;  // what to review before importing it
};

// Writes a small project map of one routine to `folder` as "<project_name>.L5X" in the
// routine-context shape; throws for a failure to write.
using RoutineL5xExporter =
    std::function<RoutineL5xExport(const Json& project, const std::string& folder, const std::string& project_name)>;

struct RoutineL5xRequest {
    QString folder_caption;               // "Export Sequence to Studio 5000 -- choose a folder"
    std::string project_name;             // the file name without its extension
    std::function<Json()> build_project;  // called once the folder is chosen and may be written
    std::vector<std::string> missing;     // referenced names without a project tag
    const char* owner = "routine";        // "… referenced by this <owner> weren't found …"
};

// The whole "Export to L5X…" exchange with the user; a cancelled folder choice or a refused
// replacement writes nothing and shows nothing more.
void run_routine_l5x_export(const LogicPrompts& prompts, QWidget* parent, const RoutineL5xExporter& exporter,
                            const RoutineL5xRequest& request);

}  // namespace velquor
