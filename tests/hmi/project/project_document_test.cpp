// The project document without the window: reading, defaults, upgrades, writing, the blank
// project and the type checks that keep a bad file from half-loading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "core/version.h"
#include "hmi/canvas/canvas.h"
#include "logic/st/system_routines.h"
#include "session/project/project_document.h"
#include "support/bounded_run.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

using namespace velquor;

namespace {

// Feeds small JSON documents through the project loader and compares the resulting state, the
// warnings and the document written back from it. Most tests take a one-screen document, add the
// section under test and load it; the saved form is checked as well where a corrected value has to
// survive a save. Bad input falls into two groups: a wrong type or too long a list throws
// ProjectDocumentError, while some unusable settings are replaced and reported in the log. The
// upgrade tests start from older shapes, and the last test reads large files in a child process
// with bounded memory and time.
Json parse_json(const char* text) { return json_loads(text); }

// Keeps the state alone. Tests of the format warning, the setting warnings or the status message
// call project_from_document themselves, as those are dropped here; a load error passes through as
// an exception.
ProjectState load(const Json& doc, ProjectLoadOptions options = {}) {
    return project_from_document(doc, "p.hmi", options).state;
}

// The smallest document in the list-of-screens shape. It is shared by many tests, so they copy it
// before adding a section.
const Json one_screen = Json::parse(R"({"screens": [{"screen_id": 1, "name": "S", "canvas": {}}]})");

// Works on a copy of the base, so the shared document stays as it is; a key already there is
// replaced.
Json with(const Json& base, const char* key, const Json& value) {
    Json d = base;
    d[key] = value;
    return d;
}

// The keys come in the map's own iteration order, so comparing the result with a list tests their
// order as well as their presence.
std::vector<std::string> document_keys_of(const Json& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map.items()) out.push_back(k);
    return out;
}

// A routine without a name gives an empty string, so the result has one entry for each routine and
// its positions match the list's.
std::vector<std::string> routine_names(const Json& routines) {
    std::vector<std::string> out;
    for (const Json& r : routines) out.push_back(r.value("name", ""));
    return out;
}

}  // namespace

TEST(ProjectDocument, SavesThe32KeysInOrderAndDropsUnknownTopLevelKeysOnly) {
    Json doc = one_screen;
    // Unknown keys are dropped at the top level alone: "vendor_note" inside a tag and "extra"
    // inside a screen must come through a load and save unchanged.
    doc["tags"] = parse_json(R"([{"name": "T1", "data_type": "REAL", "vendor_note": "kept"}])");
    doc["screens"][0]["extra"] = Json{{"kept", true}};
    doc["mystery_section"] = 5;
    doc["data_logging"] = Json::object();  // older keys are never written back
    doc["master_enabled"] = false;
    const Json saved = project_to_document(load(doc));
    // Comparing whole vectors checks the count, the names and the order at once, so a key that is
    // added, lost or moved fails here.
    EXPECT_EQ(document_keys_of(saved), std::vector<std::string>(std::begin(PROJECT_KEYS), std::end(PROJECT_KEYS)));
    EXPECT_EQ(saved["version"], PROJECT_FORMAT_VERSION);
    EXPECT_EQ(saved["saved_by_devtool_version"], DEVTOOL_VERSION);
    EXPECT_EQ(saved["tags"][0]["vendor_note"], "kept");
    EXPECT_EQ(saved["screens"][0]["extra"], (Json{{"kept", true}}));
    // An absent label project is written out as an empty path and a null map, so both keys are
    // present in every saved document, and reading them back gives the absent state again.
    EXPECT_EQ(saved["label_project_path"], "");
    EXPECT_TRUE(saved["label_project"].is_null());
    // A second round changes nothing.
    EXPECT_EQ(json_dumps(project_to_document(load(saved))), json_dumps(saved));
}

TEST(ProjectDocument, FillsRecordDefaultsAfterTheRecordsOwnKeysWithoutSharingThem) {
    Json doc = one_screen;
    // Ids 1 and 4 are taken on purpose, so the two system routines have to fill the gap with 2 and
    // 3 and not continue after the highest id.
    doc["logic_routines"] = parse_json(R"([{"routine_id": 1, "name": "A", "source": "x"}, {"routine_id": 4, "name": "B"}])");
    doc["data_transfers"] = parse_json(R"([{"name": "copy", "direction": "B to A"}])");
    doc["data_logging_configs"] = parse_json(R"([{"data_log_id": 7, "name": "L"}])");
    doc["recipes"] = parse_json(R"([{"recipe_id": 2}])");
    ProjectState s = load(doc);

    ASSERT_EQ(routine_names(s.logic_routines), (std::vector<std::string>{"STARTUP", "SHUTDOWN", "A", "B"}));
    // The record's own three keys come first in their written order, then the missing defaults are
    // appended. This keeps a saved file close to the one that was read.
    EXPECT_EQ(document_keys_of(s.logic_routines[2]),
              (std::vector<std::string>{"routine_id", "name", "source", "is_main", "enabled", "var_bindings"}));
    EXPECT_EQ(s.logic_routines[2]["source"], "x");  // present keys are never changed
    // Binding a variable in routine A must leave routine B's map empty: each record needs its own
    // copy of the default map, or one edit would show up in all of them.
    s.logic_routines[2]["var_bindings"]["x"] = "T1";
    EXPECT_TRUE(s.logic_routines[3]["var_bindings"].empty());
    // The system routines take the smallest ids the list leaves free.
    EXPECT_EQ(s.logic_routines[0]["routine_id"], 2);
    EXPECT_EQ(s.logic_routines[1]["routine_id"], 3);

    EXPECT_EQ(s.data_transfers[0]["direction"], "B to A");
    EXPECT_EQ(s.data_transfers[0]["trigger_mode"], "On Update");
    EXPECT_EQ(s.data_transfers[0]["enabled"], true);
    // The sum holds because neither of the record's own two keys, data_log_id and name, is among
    // the defaults; a default that repeated one would make the total smaller.
    EXPECT_EQ(document_keys_of(s.data_logging_configs[0]).size(), 2u + default_data_logging().size());
    EXPECT_EQ(s.data_logging_configs[0]["data_log_id"], 7);
    // Editing a loaded record must not reach the defaults, or the next project loaded in the same
    // process would start with this tag.
    s.data_logging_configs[0]["tags"].push_back("T1");
    EXPECT_TRUE(default_data_logging()["tags"].empty());
    EXPECT_EQ(s.recipes[0]["save_trigger_tag"], "");
}

TEST(ProjectDocument, EmptyServiceSettingsCountAsAbsent) {
    Json doc = one_screen;
    doc["sql_connections"] = nullptr;
    doc["opcua_server"] = Json::object();
    // A map with some content is completed, not replaced: port 9000 stays and the missing
    // "enabled" is filled in as false.
    doc["web_viewer"] = Json{{"port", 9000}};
    doc["sql_cell_access"] = parse_json(R"([{"a": 1}, "not a map", {"b": 2}])");
    doc["label_project_path"] = "";
    doc["label_project"] = Json::object();
    ProjectState s = load(doc);
    EXPECT_EQ(s.sql_connections, Json::object());
    EXPECT_EQ(s.opcua_server_config, default_opcua_server_config());
    EXPECT_EQ(s.web_viewer_config, (Json{{"port", 9000}, {"enabled", false}}));
    // The text entry in the middle is left out without failing the load, unlike a bad entry in
    // "tags" or "sequences", which refuses the whole project.
    EXPECT_EQ(s.sql_cell_access, parse_json(R"([{"a": 1}, {"b": 2}])"));
    EXPECT_FALSE(s.label_project_path.has_value());
    EXPECT_TRUE(s.label_project_data.is_null());

    // The normaliser of cell entries, once it exists, sees every map entry.
    ProjectLoadOptions options;
    // Runs on the map entries that remain after the filter, so index 1 below is {"b": 2}, the
    // third entry of the document.
    options.normalize_sql_cell = [](const Json& e) {
        Json out = e;
        out["normalized"] = true;
        return out;
    };
    EXPECT_EQ(load(doc, options).sql_cell_access[1]["normalized"], true);
}

TEST(ProjectDocument, FormatWarningOnlyForNewerDocumentsWithScreens) {
    // Versions are compared as numbers, not cut to whole ones, so 3.5 counts as newer than 3. A
    // document without a version gives no warning.
    struct Case {
        const char* doc;
        std::optional<std::string> warning;
    } cases[] = {
        {R"({"version": 4, "saved_by_devtool_version": "9.9", "screens": [{}]})",
         "\"p.hmi\" was saved by a newer version of Velquor (project format v4, Dev Tool v9.9) than this app supports "
         "(format v3). Some newer features may not load or display correctly \u2014 consider updating."},
        {R"({"version": 3.5, "screens": [{}]})",
         "\"p.hmi\" was saved by a newer version of Velquor (project format v3.5, Dev Tool van unknown version) than "
         "this app supports (format v3). Some newer features may not load or display correctly \u2014 consider "
         "updating."},
        {R"({"version": 3, "screens": [{}]})", std::nullopt},
        {R"({"screens": [{}]})", std::nullopt},
        {R"({"version": 99})", std::nullopt},  // the single-canvas shape is never tested
    };
    // Compares optionals, so a row with nullopt requires that there is no warning at all, not
    // merely an empty text.
    for (const Case& c : cases) EXPECT_EQ(project_from_document(parse_json(c.doc), "p.hmi").format_warning, c.warning) << c.doc;
}

TEST(ProjectDocument, BadDocumentsFailWithTheirCauseNamed) {
    // Indexes in the messages count from 0: the list [{}, 3] in the second screen gives "screen 1"
    // and "(index 1)". A fractional scan period such as 12.5 is refused, not rounded, and 1 is not
    // accepted for true.
    struct Case {
        const char* doc;
        const char* message_part;
    } cases[] = {
        {R"([1, 2])", "top level is not a map"},
        {R"({"version": "3", "screens": [{}]})", "\"version\" is not a number"},
        {R"({"screens": []})", "no screens"},
        {R"({"screens": {"a": 1}})", "\"screens\" is not a list"},
        {R"({"screens": [7]})", "\"screens\" is not a map"},
        {R"({"screens": [{"canvas": []}]})", "canvas is not a map"},
        {R"({"screens": [{"canvas": {"widgets": {}}}]})", "\"widgets\" is not a list"},
        {R"({"widgets": 5})", "\"widgets\" is not a list"},
        {R"({"screens": [{}], "tags": {"T": 1}})", "\"tags\" is not a list"},
        {R"({"screens": [{}], "logic_routines": [1]})", "\"logic_routines\" is not a map"},
        {R"({"screens": [{}], "logic_scan_ms": "fast"})", "logic_scan_ms"},
        {R"({"screens": [{}], "logic_scan_ms": 12.5})", "logic_scan_ms"},
        {R"({"screens": [{}], "logic_engine_enabled": 1})", "logic_engine_enabled"},
        {R"({"screens": [{}], "screen_grid": {"zone_cols": "wide"}})", "\"zone_cols\" is not a whole number"},
        {R"({"screens": [{}], "opcua_server": [1]})", "\"opcua_server\" is not a map"},
        {R"({"screens": [{}], "device_io_modules": [{"protocol": "modbus_tcp"}]})", "\"device_id\""},
        {R"({"screens": [{}], "masters": [{"canvas": 3}]})", "master's canvas is not a map"},
        {R"({"screens": [{}], "label_project": "x"})", "\"label_project\" is not a map"},
        {R"({"screens": [{}], "tags": [{"name": "A"}, [], {}]})", "An entry of the project's \"tags\" is not a map (index 1)"},
        {R"({"screens": [{}, {"canvas": {"widgets": [{}, 3]}}]})", "A widget of screen 1 is not a map (index 1)"},
        {R"({"widgets": [[]]})", "A widget of the screen is not a map (index 0)"},
        {R"({"screens": [{}], "sequences": [{}, "x"]})", "\"sequences\" is not a map (index 1)"},
    };
    for (const Case& c : cases) {
        try {
            project_from_document(parse_json(c.doc), "p.hmi");
            // Reached when the load succeeds, which is the failure here. An exception of another
            // type is not caught below and fails the test too, so the error type is part of what
            // is checked.
            ADD_FAILURE() << "loaded: " << c.doc;
        } catch (const ProjectDocumentError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message_part)) << c.doc;
        }
    }
    // Null where a list or map belongs is the empty value, not a failure.
    const ProjectState s = load(parse_json(R"({"screens": [{}], "tags": null, "security": null, "alarm_log_store": null})"));
    EXPECT_EQ(s.tags, Json::array());
    EXPECT_EQ(s.security["enabled"], false);
    EXPECT_TRUE(s.alarm_log_store.empty());
}

// A scan period the Logic Editor could not have set is taken at the nearest end of its range, and
// the log says which value was read and which is used; one in the range is used as it is, unsaid.
TEST(ProjectDocument, AScanPeriodOutsideTheEditorsRangeIsTakenAtItsNearestEndAndSaid) {
    // Values are kept as text so each reaches the loader in its JSON form: -2.0 and 1e12 are whole
    // numbers written as fractions or exponents and are accepted. 1e12 does not fit a 32-bit int,
    // so it has to be limited before it is narrowed.
    const struct {
        const char* value;
        int used;
        bool said;
    } cases[] = {
        {"-5", 10, true},      {"0", 10, true},       {"9", 10, true},          {"10", 10, false},
        {"50", 50, false},     {"10000", 10000, false}, {"10001", 10000, true}, {"1e12", 10000, true},
        {"-2.0", 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // One capture for each case, started before the load, so the count below covers this
        // load's lines alone.
        const test::LogCapture log;
        const ProjectState s = load(json_loads(std::string(R"({"screens": [{}], "logic_scan_ms": )") + c.value + "}"));
        EXPECT_EQ(s.logic_scan_ms, c.used);
        // The written value is parsed and dumped again to give it the number format the log line
        // uses, which can differ from the text in the table.
        const std::string said = "\"logic_scan_ms\" is " + json_dumps(parse_json(c.value)) + " ms, outside 10 to 10000: " +
                                 std::to_string(c.used) + " ms is used";
        EXPECT_EQ(log.count("velquor.project", "WARNING", said), c.said ? 1 : 0) << log.text();
        // The value in use is also the one saved, so after a save the next load finds it in range
        // and has nothing to report.
        EXPECT_EQ(project_to_document(s)["logic_scan_ms"], c.used);
    }
}

// A setting that cannot be used as written is used at its default or nearest end, and the load
// says so in a line naming the value written and the value used; a setting that can is said by none.
TEST(ProjectDocument, EverySettingThatCannotBeUsedAsWrittenIsSaidWithTheValueUsed) {
    // Ports and grid sizes are corrected differently: a port outside 1 to 65535 goes to its
    // default (99999 gives 8642, not 65535), while a zone count below 1 goes to the nearest end,
    // 1. The misspelt "cols" is reported and ignored, so zone_cols keeps its default of 21.
    const struct {
        const char* section;  // the document's key and its value
        const char* value;
        const char* path;     // where the value used is, in the state's document
        const char* used;
        const char* said;     // a part of the line; null: no line
    } cases[] = {
        {"web_viewer", R"({"enabled": true, "port": -1})", "/web_viewer/port", "8642", "\"web_viewer\" port -1 is no TCP port (1 to 65535): 8642 is used"},
        {"web_viewer", R"({"enabled": true, "port": 99999})", "/web_viewer/port", "8642", "\"web_viewer\" port 99999 is no TCP port"},
        {"web_viewer", R"({"enabled": true, "port": 0})", "/web_viewer/port", "8642", "port 0 is no TCP port"},
        {"web_viewer", R"({"enabled": true, "port": 8080.5})", "/web_viewer/port", "8642", "port 8080.5 is no TCP port"},
        {"web_viewer", R"({"enabled": true, "port": 65535})", "/web_viewer/port", "65535", nullptr},
        {"opcua_server", R"({"enabled": true, "port": -1, "tags": []})", "/opcua_server/port", "4840", "\"opcua_server\" port -1 is no TCP port (1 to 65535): 4840 is used"},
        {"opcua_server", R"({"enabled": true, "port": 99999, "tags": []})", "/opcua_server/port", "4840", "port 99999"},
        {"opcua_server", R"({"enabled": true, "port": 14840, "tags": []})", "/opcua_server/port", "14840", nullptr},
        {"screen_grid", R"({"cols": -3})", "/screen_grid/zone_cols", "21", "\"screen_grid\" has no setting \"cols\": its -3 is not used"},
        {"screen_grid", R"({"zone_cols": -3})", "/screen_grid/zone_cols", "1", "grid \"zone_cols\" is -3, less than 1: 1 is used"},
        {"screen_grid", R"({"zone_rows": 0})", "/screen_grid/zone_rows", "1", "grid \"zone_rows\" is 0, less than 1: 1 is used"},
        {"screen_grid", R"({"zone_cols": 60})", "/screen_grid/zone_cols", "60", nullptr},
        {"logic_engine_enabled", "null", "/logic_engine_enabled", "true", "\"logic_engine_enabled\" is null, not true or false: true is used"},
        {"logic_engine_enabled", "false", "/logic_engine_enabled", "false", nullptr},
        {"logic_scan_ms", "-5", "/logic_scan_ms", "10", "\"logic_scan_ms\" is -5 ms, outside 10 to 10000: 10 ms is used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.value);
        const test::LogCapture log;
        // Section and value are pasted into the text, so "logic_scan_ms" with -5 becomes
        // {"screens": [{}], "logic_scan_ms": -5}.
        const ProjectLoadResult r = project_from_document(
            json_loads(std::string(R"({"screens": [{}], ")") + c.section + "\": " + c.value + "}"), "odd.hmi");
        // Looks in the document written back from the state, so the path uses the saved key names;
        // at() throws when the path is missing and so cannot pass by default.
        EXPECT_EQ(project_to_document(r.state).at(Json::json_pointer(c.path)), parse_json(c.used));
        if (!c.said) {
            // The streamed front() is evaluated just when the check fails, which means the list
            // then has an entry to show.
            EXPECT_TRUE(r.setting_warnings.empty()) << r.setting_warnings.front();
            continue;
        }
        // Stops the test unless there is exactly one warning, since the next line reads entry 0.
        ASSERT_EQ(r.setting_warnings.size(), 1u);
        EXPECT_NE(r.setting_warnings[0].find(c.said), std::string::npos) << r.setting_warnings[0];
        EXPECT_EQ(log.count("velquor.project", "WARNING", c.said), 1) << log.text();
    }
}

TEST(ProjectDocumentUpgrade, SingleCanvasDocumentBecomesOneScreen) {
    const Json canvas = parse_json(R"({"widgets": [{"type": "X"}], "connections": [], "zone_cols": 30, "zone_rows": 12})");
    ProjectLoadOptions options;
    // The old shape carries no colours, so those of the options are expected in the state.
    options.custom_colors = parse_json(R"(["#112233"])");
    const ProjectLoadResult r = project_from_document(canvas, "old.hmi", options);
    const ProjectState& s = r.state;
    ASSERT_EQ(s.screens.size(), 1u);
    // The whole old document becomes the canvas, zone counts included; the same counts are also
    // taken into the grid settings, and sizes it does not give, such as zone_w, come from the
    // defaults.
    EXPECT_EQ(s.screens[0], (Json{{"screen_id", 1}, {"name", "Screen 1"}, {"canvas", canvas}, {"master_id", nullptr}}));
    EXPECT_EQ(s.grid_settings["zone_cols"], 30);
    EXPECT_EQ(s.grid_settings["zone_rows"], 12);
    EXPECT_EQ(s.grid_settings["zone_w"], DEFAULT_ZONE_W);
    EXPECT_EQ(routine_names(s.logic_routines), (std::vector<std::string>{"STARTUP", "SHUTDOWN"}));
    EXPECT_EQ(s.logic_scan_ms, 50);
    EXPECT_EQ(s.custom_colors, options.custom_colors);
    EXPECT_TRUE(s.tags.empty());
    EXPECT_EQ(document_keys_of(project_to_document(s)).size(), 32u);
}

TEST(ProjectDocumentUpgrade, SingleDataLogAndRecipeBecomeListsOfOne) {
    Json doc = one_screen;
    // The name "Mine" and id 9 are replaced by "Data Log 1" and 1, while the tags and the unknown
    // key "custom" are kept and absent settings such as db_path are filled in.
    doc["data_logging"] = parse_json(R"({"name": "Mine", "data_log_id": 9, "tags": ["T1"], "custom": 1})");
    doc["recipe"] = parse_json(R"({"tags": ["R1"]})");
    const ProjectState s = load(doc);
    ASSERT_EQ(s.data_logging_configs.size(), 1u);
    EXPECT_EQ(s.data_logging_configs[0]["name"], "Data Log 1");
    EXPECT_EQ(s.data_logging_configs[0]["data_log_id"], 1);
    EXPECT_EQ(s.data_logging_configs[0]["tags"], Json::array({"T1"}));
    EXPECT_EQ(s.data_logging_configs[0]["custom"], 1);
    EXPECT_EQ(s.data_logging_configs[0]["db_path"], "");
    EXPECT_EQ(s.recipes[0]["name"], "Recipe 1");
    EXPECT_EQ(s.recipes[0]["recipe_id"], 1);

    // The list form wins when both are present.
    doc["data_logging_configs"] = Json::array();
    EXPECT_TRUE(load(doc).data_logging_configs.empty());
}

TEST(ProjectDocumentUpgrade, MasterCanvasBecomesMasterOneForScreensWithoutTheirOwn) {
    // The old master is switched off here but has a widget, so it is still converted and its
    // content is not lost. Screen 1 has no master_id key and is given master 1.
    Json doc = parse_json(R"({"screens": [{"screen_id": 1}, {"screen_id": 2, "master_id": null}],
                         "master_enabled": false, "master_canvas": {"widgets": [{"type": "X"}]}})");
    ProjectState s = load(doc);
    ASSERT_EQ(s.masters.size(), 1u);
    EXPECT_EQ(s.masters[0]["name"], "Master 1");
    EXPECT_EQ(s.masters[0]["canvas"], doc["master_canvas"]);
    EXPECT_EQ(s.screens[0]["master_id"], 1);
    EXPECT_TRUE(s.screens[1]["master_id"].is_null());  // a stored null is kept

    // With the master both empty and switched off there is nothing to convert, so screen 1 gets a
    // null master_id. Switching it on below is enough for a master even without widgets.
    doc["master_canvas"]["widgets"] = Json::array();
    s = load(doc);
    EXPECT_TRUE(s.masters.empty());
    EXPECT_TRUE(s.screens[0]["master_id"].is_null());
    doc["master_enabled"] = true;
    EXPECT_EQ(load(doc).masters.size(), 1u);
}

TEST(ProjectDocumentUpgrade, GridComesFromScreenGridElseTheFirstScreen) {
    // Three settings come from the first screen's canvas; the others, such as 17 rows and a zone
    // height of 25, are the defaults.
    Json doc = parse_json(R"({"screens": [{"canvas": {"zone_cols": 30, "zone_w": 40, "manual_scale": 1.5}}]})");
    EXPECT_EQ(load(doc).grid_settings,
              parse_json(R"({"zone_cols": 30, "zone_rows": 17, "zone_w": 40, "zone_h": 25, "auto_display_sizing": false,
                        "manual_scale": 1.5, "hmi_model_name": ""})"));
    doc["screen_grid"] = parse_json(R"({"zone_rows": 9, "other": 1})");
    const Json grid = load(doc).grid_settings;
    EXPECT_EQ(grid["zone_cols"], DEFAULT_COLS);  // the screen grid is the only source when present
    EXPECT_EQ(grid["zone_rows"], 9);
    EXPECT_FALSE(grid.contains("other"));
    // The grid holds a fixed set of seven settings, so an unknown key is left out and missing ones
    // are present with their defaults.
    EXPECT_EQ(grid.size(), 7u);
}

TEST(ProjectDocumentUpgrade, SoftPlcDevicesMoveToTheMainConnection) {
    // Two soft PLC devices compete for one main connection. The name and the file path come from
    // "b", which is listed later and is not disabled; "a" is disabled and has no file path.
    const Json base = parse_json(R"({"screens": [{}],
        "device_io_modules": [
            {"device_id": "a", "protocol": "soft_plc", "name": "Old", "enabled": false, "imported_tags": ["x"]},
            {"device_id": "m", "protocol": "modbus_tcp"},
            {"device_id": "b", "protocol": "soft_plc", "name": "Line PLC", "imported_tags": ["y"],
             "imported_file_path": "line.csv"}],
        "tags": [{"name": "A1", "device_id": "a"}, {"name": "B1", "device_id": "b"}, {"name": "M1", "device_id": "m"}]})");
    ProjectLoadResult r = project_from_document(base, "p.hmi");
    EXPECT_EQ(r.state.plc_connection, parse_json(R"({"driver_type": "soft_plc", "kwargs": {}, "imported_file_path": "line.csv",
                                                "plc_name": "Line PLC"})"));
    EXPECT_EQ(r.state.device_io_modules, parse_json(R"([{"device_id": "m", "protocol": "modbus_tcp"}])"));
    // Tags of both moved devices lose their device_id and so belong to the main connection. The
    // Modbus device and its tag are left as they were.
    EXPECT_FALSE(r.state.tags[0].contains("device_id"));
    EXPECT_FALSE(r.state.tags[1].contains("device_id"));
    EXPECT_EQ(r.state.tags[2]["device_id"], "m");
    EXPECT_EQ(r.status_message, "Soft-PLC moved to Project \u2192 Connect\u2026 \u2014 reconnect there and Save.");

    // With a real PLC as main connection the tags keep their ids: clearing them would route
    // them to that PLC.
    Json with_plc = with(base, "plc_connection", Json{{"driver_type", "ab_plc"}});
    r = project_from_document(with_plc, "p.hmi");
    EXPECT_EQ(r.state.plc_connection, (Json{{"driver_type", "ab_plc"}}));
    EXPECT_EQ(r.state.tags[0]["device_id"], "a");
    // The soft PLC devices are removed in this case too; what differs is that the existing
    // connection stays and the tags are not rerouted.
    EXPECT_EQ(r.state.device_io_modules.size(), 1u);
    EXPECT_THAT(*r.status_message, ::testing::HasSubstr("old Data Exchange Soft-PLC device was removed"));

    Json unnamed = base;
    // Index 2 is device "b". Its empty name falls back to "Soft_PLC", not to the name of device
    // "a".
    unnamed["device_io_modules"][2]["name"] = "";
    EXPECT_EQ(load(unnamed).plc_connection["plc_name"], "Soft_PLC");
    ProjectLoadOptions runtime;
    // In runtime mode the same upgrade gives no message; a project that needs no upgrade gives
    // none either.
    runtime.runtime_mode = true;
    EXPECT_FALSE(project_from_document(base, "p.hmi", runtime).status_message.has_value());
    EXPECT_FALSE(project_from_document(one_screen, "p.hmi").status_message.has_value());
}

TEST(SystemRoutines, AddsAdoptsAndKeepsInPlace) {
    // Ids 1 and 3 are in use, so the new STARTUP takes 2. It goes to the front, while the SHUTDOWN
    // already there keeps its id and its place.
    Json routines = parse_json(R"([{"routine_id": 1, "name": "Main"}, {"routine_id": 3, "name": "SHUTDOWN"}])");
    EXPECT_TRUE(ensure_system_routines(routines));
    ASSERT_EQ(routine_names(routines), (std::vector<std::string>{"STARTUP", "Main", "SHUTDOWN"}));
    EXPECT_EQ(routines[0]["routine_id"], 2);
    EXPECT_EQ(routines[0]["source"],
              std::string(SYSTEM_ROUTINES[0].comment) + "\n" + _DEFAULT_ROUTINE_SOURCE);
    EXPECT_EQ(routines[2]["system_role"], "shutdown");  // adopted by name, not added twice
    EXPECT_EQ(routines[2]["is_main"], false);
    // The return value tells whether the list was changed; a second call finds both routines and
    // must leave them alone.
    EXPECT_FALSE(ensure_system_routines(routines));
    Json not_a_list = Json::object();
    EXPECT_THROW(ensure_system_routines(not_a_list), std::invalid_argument);
}

TEST(BlankProject, RoutinesScreenAndServiceSettings) {
    const ProjectState s = blank_project_state(nullptr, parse_json(R"(["#ffffff"])"));
    EXPECT_EQ(s.screens, parse_json(R"([{"screen_id": 1, "name": "Screen 1", "canvas": {}, "master_id": null}])"));
    // Main stands last but holds id 1, so the system routines placed before it get 2 and 3: order
    // in the list and order of ids are separate things.
    ASSERT_EQ(routine_names(s.logic_routines), (std::vector<std::string>{"STARTUP", "SHUTDOWN", "Main"}));
    EXPECT_EQ(s.logic_routines[0]["routine_id"], 2);
    EXPECT_EQ(s.logic_routines[1]["routine_id"], 3);
    EXPECT_EQ(s.logic_routines[2],
              (Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"enabled", true},
                    {"source", "VAR\n\nEND_VAR\n\nVAR_IN_OUT\n\nEND_VAR\n\n"}, {"var_bindings", Json::object()}}));
    EXPECT_EQ(s.custom_colors, parse_json(R"(["#ffffff"])"));
    EXPECT_EQ(s.opcua_server_config, default_opcua_server_config());
    EXPECT_EQ(s.web_viewer_config, default_web_viewer_config());
    EXPECT_TRUE(s.sql_connections.empty());
    EXPECT_FALSE(s.label_project_path.has_value());
}

TEST(BlankProject, PanelModelSizesTheGrid) {
    // Counts are the panel size divided by the 35 by 25 zone, rounded: 800 / 35 = 22.9 gives 23
    // and 480 / 25 = 19.2 gives 19. They are then limited: 1920 / 35 = 54.9 is held at 52, 3000 /
    // 25 = 120 at 100, and 10 / 35 is raised to 1.
    struct Case {
        std::optional<Json> model;
        int cols, rows;
        const char* name;
    } cases[] = {
        {std::nullopt, 21, 17, ""},
        {parse_json(R"({"name": "7in", "width": 800, "height": 480})"), 23, 19, "7in"},
        {parse_json(R"({"name": "FHD", "width": 1920, "height": 1080})"), 52, 43, "FHD"},
        {parse_json(R"({"name": "Tall", "width": 10, "height": 3000})"), 1, 100, "Tall"},
    };
    for (const Case& c : cases) {
        // A null pointer stands for no chosen model and gives the default grid with an empty model
        // name.
        const Json g = blank_grid_settings(c.model ? &*c.model : nullptr);
        EXPECT_EQ(g["zone_cols"], c.cols) << c.name;
        EXPECT_EQ(g["zone_rows"], c.rows) << c.name;
        EXPECT_EQ(g["zone_w"], 35);
        EXPECT_EQ(g["zone_h"], 25);
        EXPECT_EQ(g["hmi_model_name"], c.name);
    }
    // A width that is not a number is refused with the loader's own error type, so a caller can
    // treat it like any other bad document.
    const Json bad = parse_json(R"({"name": "x", "width": "wide", "height": 1})");
    EXPECT_THROW(blank_grid_settings(&bad), ProjectDocumentError);
}

// Past a stated count a project is refused as a whole, its message naming the count and the limit.
TEST(ProjectDocument, ListsPastTheirLimitAreRefusedBeforeAnythingIsBuilt) {
    const auto many = [](std::size_t n, const Json& each) {
        Json list = Json::array();
        for (std::size_t i = 0; i < n; ++i) list.push_back(each);
        return list;
    };
    struct Case {
        Json doc;
        std::string message;
    };
    Json screen_full = Json::object();
    // One widget past the limit on the second screen, so the message must name screen 1, counted
    // from 0, and the limit is shown to apply to a single screen.
    screen_full["canvas"] = Json{{"widgets", many(MAX_SCREEN_WIDGETS + 1, Json::object())}};
    // The documents are sized from the constants but the messages spell out the numbers, so a
    // changed limit has to be changed in these texts as well.
    const std::vector<Case> cases = {
        {with(one_screen, "tags", many(MAX_PROJECT_TAGS + 1, Json::object())),
         "The project holds 1000001 tags, more than the 1000000 a project may hold."},
        {with(one_screen, "screens", Json::array({Json::object(), screen_full})),
         "The project holds 100001 widgets on screen 1, more than the 100000"},
        {with(one_screen, "screens", many(MAX_PROJECT_SCREENS + 1, Json::object())), "10001 screens"},
        {with(one_screen, "logic_routines", many(MAX_PROJECT_ROUTINES + 1, Json::object())),
         "100001 entries in \"logic_routines\""},
    };
    for (const Case& c : cases) {
        try {
            project_from_document(c.doc, "p.hmi");
            ADD_FAILURE() << "loaded: " << c.message;
        } catch (const ProjectDocumentError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message));
        }
    }
    // Exactly 1000000 tags must load, which fixes the comparison as "more than" the limit, not "at
    // least".
    EXPECT_EQ(load(with(one_screen, "tags", many(MAX_PROJECT_TAGS, Json::object()))).tags.size(), MAX_PROJECT_TAGS)
        << "the limit itself loads";
}

// Files made to sit at or past the limits, read as the studio reads a project, in a child held to
// 512 MB and 5 s: each is refused with its message, never a crash or the machine's memory.
TEST(ProjectDocument, HostileProjectFilesAreRefusedWithinTheMemoryAndTimeLimit) {
    velquor::test::TempDir dir;
    // Writes head, then the unit count times with commas between, then tail. The text is built in
    // the parent process, so its memory and time do not count against the child's limits.
    const auto make = [&](const char* name, const std::string& head, const std::string& unit, std::size_t count,
                          const std::string& tail) {
        std::string text = head;
        text.reserve(head.size() + unit.size() * count + tail.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (i) text += ',';
            text += unit;
        }
        text += tail;
        velquor::test::write_file(dir / name, text);
        return dir / name;
    };
    const std::string head = R"({"screens": [{"canvas": {}}], "tags": [)";
    struct Case {
        std::filesystem::path file;
        std::string message;
    };
    // The first file is about 22.5 MB of text, but 7.5 million separate lists take far more once
    // parsed. It is also past the tag limit, yet the reader's own message is expected, so that
    // check has to come before parsing. The other two are readable and are refused by the
    // project's counts.
    const std::vector<Case> cases = {
        {make("empty_lists.hmi", head, "[]", 7500000, "]}"), "The document is too large to read: its values would take about"},
        {make("many_tags.hmi", head, R"({"name": "T"})", MAX_PROJECT_TAGS + 1, "]}"), "more than the 1000000"},
        {make("many_widgets.hmi", R"({"screens": [{"canvas": {"widgets": [)", R"({"type": "label"})",
              MAX_SCREEN_WIDGETS + 1, "]}}]}"),
         "widgets on screen 0"},
    };
    for (const Case& c : cases) {
        const auto r = velquor::test::run_bounded(
            [&] {
                // The outcome has to come back from the child as text, so an exception is turned
                // into its message. Catching std::exception includes a failed allocation, whose
                // text would then not match the expected message.
                try {
                    project_from_document(read_json_file(c.file), "p.hmi");
                    return std::string("loaded");
                } catch (const std::exception& e) {
                    return std::string(e.what());
                }
            },
            512, 5);
        // Checked first, as the text means something just when the child ran to its end within 512
        // MB and 5 s.
        ASSERT_TRUE(r.finished) << c.file << ": " << r.failure;
        EXPECT_THAT(r.text, ::testing::HasSubstr(c.message)) << c.file;
    }
}
