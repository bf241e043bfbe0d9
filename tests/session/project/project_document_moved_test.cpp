// A document given up by its caller is moved into the project state: the state is the one a
// copied document gives, section by section, and the checks of the whole document still come first.
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "session/project/project_document.h"

using namespace velquor;

namespace {

// Every section that is moved, with content, plus the old keys an upgrade reads.
const char* const RICH = R"({"version": 3, "screen_nav_tag": "Nav",
  "screens": [{"screen_id": 1, "name": "Main", "canvas": {"widgets": [{"type": "Label", "tag": "A"}], "connections": []}},
              {"screen_id": 2, "name": "Two", "canvas": {}, "master_id": 1}],
  "masters": [{"master_id": 1, "name": "M", "canvas": {"widgets": []}}],
  "dialogs": [{"dialog_id": 1, "canvas": {"widgets": [{"type": "Button"}]}}],
  "tags": [{"name": "A", "data_type": "REAL"}, {"name": "B", "data_type": "BOOL", "device_id": "d1"}],
  "security": {"enabled": true, "groups": ["ops"], "users": []},
  "data_logging_configs": [{"data_log_id": 3, "name": "Log"}],
  "io_diagnosis_watch": ["A"], "recipes": [{"recipe_id": 2}],
  "logic_routines": [{"routine_id": 7, "name": "Fill", "source": "x := 1;"}],
  "logic_udt_defs": [{"name": "Pump"}], "logic_function_blocks": [{"name": "FB"}],
  "ladder_routines": [{"name": "L"}], "sequences": [{"name": "S"}], "reports": [{"report_id": 1}],
  "data_transfers": [{"name": "T"}], "alarm_log_store": {},
  "plc_connection": {"driver_type": "modbus_tcp"}, "device_io_modules": [{"device_id": "d1", "protocol": "modbus_tcp"}],
  "custom_colors": ["#ff0000"], "label_project": {"name": "Labels", "fields": [1, 2]}, "label_project_name": "Labels"})";

}  // namespace

TEST(ProjectDocumentMoved, TheMovedDocumentGivesTheStateOfTheCopiedOne) {
    const Json doc = json_loads(RICH);
    const ProjectLoadResult copied = project_from_document(doc, "p.hmi");
    const ProjectLoadResult moved = project_from_document(json_loads(RICH), "p.hmi");
    EXPECT_EQ(project_to_document(moved.state), project_to_document(copied.state));
    EXPECT_EQ(moved.state.tags, doc["tags"]);
    EXPECT_EQ(moved.state.screens.size(), 2u);
    EXPECT_EQ(moved.state.label_project_data, doc["label_project"]);
    // The copied form left its document alone.
    EXPECT_EQ(doc, json_loads(RICH));
}

TEST(ProjectDocumentMoved, AMovedDocumentIsCheckedWholeBeforeAnythingIsTaken) {
    // A widget that is no map in the second screen fails the load, as for a copied document.
    Json bad = json_loads(RICH);
    bad["screens"][1]["canvas"]["widgets"] = Json::array({1});
    std::string copied_error, moved_error;
    try {
        project_from_document(static_cast<const Json&>(bad), "p.hmi");
    } catch (const ProjectDocumentError& e) {
        copied_error = e.what();
    }
    try {
        project_from_document(std::move(bad), "p.hmi");
    } catch (const ProjectDocumentError& e) {
        moved_error = e.what();
    }
    EXPECT_FALSE(copied_error.empty());
    EXPECT_EQ(moved_error, copied_error);
}
