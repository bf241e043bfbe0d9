// Screen and master template bundles: which tags travel, the navigation warnings, the file text
// against python3's json module, and every refusal of the readers.
#include <gtest/gtest.h>


#include "core/json_codec.h"
#include "logic/exchange/master_bundle.h"
#include "logic/exchange/screen_bundle.h"
#include "logic/model/tag_cross_reference.h"
#include "support/bounded_run.h"
#include "support/json_peer.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::test;

namespace fs = std::filesystem;

namespace {

// Builds a small screen with awkward widgets, writes it out as a bundle, reads bundles back and
// checks the names, warnings and errors that come with each step. The same sample screen feeds
// export and import, so what one direction writes is a known value for the other. python3 acts as
// an independent reader and writer of the files, which keeps the C++ codec from being checked
// against itself. The refusals run from one table against the screen and the master reader, and
// the last test calls the import under limits with generated files.
const std::string& PEER = JSON_PEER;

Json screen_tag(const std::string& name, const std::string& address, const std::string& description = "") {
    return Json{{"name", name}, {"data_type", "INT"}, {"plc_address", address}, {"description", description}};
}

// Each widget carries a trap for the walk over its tags: " Temp " has blanks to trim, the second
// Temp is a repeat, the curves list holds a 5 where an object belongs, and the grid's cells hold a
// null where a row belongs. The two navigating buttons differ as well: one has a label and a
// target, the other has neither and must be reported by its widget_id.
Json sample_screen() {
    return Json{{"screen_id", 4},
                {"name", "Boiler \u00B0C"},
                {"master_id", 2},
                {"allowed_groups", Json::array({"Operators"})},
                {"canvas",
                 Json{{"widgets",
                       Json::array({Json{{"type", "NumericDisplay"}, {"tag_name", " Temp "}, {"color_tag", "Alarm"}},
                                    Json{{"type", "PushButton"}, {"label", "Next"}, {"button_mode", "screen"},
                                         {"target_screen_id", 7}, {"tag_name", "Temp"}},
                                    Json{{"type", "PushButton"}, {"widget_id", "w9"}, {"button_mode", "dialog"}},
                                    Json{{"type", "TrendChart"}, {"curves", Json::array({Json{{"tag_name", "Flow"}}, 5})}},
                                    Json{{"type", "GridView"},
                                         {"cells", Json::array({Json::array({Json{{"bg_color_tag", "System.CurrentUser"}}}),
                                                                nullptr})}}})}}}};
}

}  // namespace

// The result follows the widgets in canvas order, and a name found again is dropped: Temp stands
// in two widgets and comes out once, at its first place.
TEST(ScreenBundle, TagNamesFollowTheSlotWalkOncePerCanvas) {
    EXPECT_EQ(referenced_tag_names_in_canvas(sample_screen()["canvas"]),
              (std::vector<std::string>{"Temp", "Alarm", "Flow", "System.CurrentUser"}));
    // A null canvas and a null widget list both count as having no widgets, so callers need no
    // check of their own.
    EXPECT_TRUE(referenced_tag_names_in_canvas(Json()).empty());
    EXPECT_TRUE(referenced_tag_names_in_canvas(Json{{"widgets", nullptr}}).empty());
    // Teach programs and their regions, after the top-level fields.
    const Json camera{{"type", "CameraWidget"},
                      {"vision_trigger_tag", "Trig"},
                      {"teach_programs", Json::array({Json{{"result_tag", "R"}, {"score_tag", "S"},
                                                           {"regions", Json::array({Json{{"match_tag", "M"}}})}}})},
                      {"visibility_tag", "Vis"}};
    // Vis comes first although visibility_tag is the last key of the record: the order is that of
    // the walk over the known slots, not that of the keys in the JSON.
    EXPECT_EQ(_widget_tag_names(camera), (std::vector<std::string>{"Vis", "Trig", "R", "S", "M"}));
}

// The export starts from the names the canvas refers to and looks each one up in the tag table, so
// the lists and the file's tags follow the canvas order.
TEST(ScreenBundle, ExportWritesOnlyRealTagsAndMatchesPythonsJsonByteForByte) {
    TempDir dir;
    const fs::path file = dir.path() / "boiler.hmiscreen";
    // The table holds Temp twice, to show which record wins, and System.CurrentUser with an empty
    // address, to show that being in the table is not enough to travel. Flow is left out of it
    // altogether.
    const Json tags = Json::array({screen_tag("Temp", "HR:40001", "Water \u00B0C"), screen_tag("Alarm", "CO:1"),
                                   screen_tag("System.CurrentUser", ""), screen_tag("Temp", "HR:40009")});
    // The values are picked for the text comparison further down: 1.0 must stay a float in the
    // file, false must be spelled as JSON does, and the model name holds a character outside
    // ASCII.
    const Json grid{{"zone_cols", 20}, {"zone_rows", 12}, {"zone_w", 40}, {"zone_h", 30},
                    {"auto_display_sizing", false}, {"manual_scale", 1.0}, {"hmi_model_name", "Panel \u00E9"}};
    const ItemBundleExport r = screen_bundle::export_screen(sample_screen(), tags, file, grid);
    EXPECT_EQ(r.included_names, (std::vector<std::string>{"Temp", "Alarm"}));
    // Two different reasons lead into the same list: Flow has no record at all, while
    // System.CurrentUser has one that is not exported.
    EXPECT_EQ(r.missing_names, (std::vector<std::string>{"Flow", "System.CurrentUser"}));
    // The first button is named by its label. The second has no label, so its widget_id stands in,
    // and its absent target is printed as None, the way Python writes it.
    EXPECT_EQ(r.nav_warnings,
              (std::vector<std::string>{"\"Next\" navigates to Screen ID 7 -- not included in this bundle.",
                                        "\"w9\" navigates to Dialog ID None -- not included in this bundle."}));
    const std::string text = read_text(file);
    // The peer gets the file just written and prints its own dump, so a difference in spacing,
    // escapes or number format shows up here even where both texts hold equal values.
    EXPECT_EQ(text, run_python_script(PEER, {"dump", file.string()}));
    const Json doc = read_json_file(file);
    // Index 0 is Temp because the canvas names it first. The record behind it is the table's last
    // one of that name, HR:40009 and not HR:40001.
    EXPECT_EQ(doc["tags"][0]["plc_address"], "HR:40009") << "the later of two equal names";
    // The screen is stored as it is held, with screen_id 4 and master_id 2 still in it. Clearing
    // them is left to the import.
    EXPECT_EQ(doc["screen"], sample_screen());
    EXPECT_EQ(doc["grid"], grid);
    // The order of the top-level keys is part of the format, so it is collected and compared by
    // itself.
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "screen", "tags", "grid"}));

    // Without grid settings the file carries an empty map.
    screen_bundle::export_screen(sample_screen(), tags, file);
    // This export goes to the same path as the one before, so the earlier grid must also be gone
    // from the file.
    EXPECT_EQ(read_json_file(file)["grid"], Json::object());
}

// The import result keeps the item, its tags, the grid settings and the warnings apart, and each
// part is checked against the document that went into the file.
TEST(ScreenBundle, ImportClearsTheProjectIdsAndReturnsWhatTheFileHolds) {
    TempDir dir;
    const fs::path file = dir.path() / "in.hmiscreen";
    Json doc{{"format", "hmi_screen_bundle"}, {"version", 1}, {"screen", sample_screen()},
             {"tags", Json::array({screen_tag("Temp", "HR:1")})}, {"grid", 0}};
    // The peer writes the file here, so the reader is tried on text that the C++ writer had no
    // hand in.
    run_python_script(PEER, {"write", file.string(), json_dumps(doc)});
    const ItemBundleImport r = screen_bundle::import_screen(file);
    // Both ids point into the exporting project's numbering, where 4 and 2 may mean something else
    // in the target. They are set to null and stay in the record as keys.
    EXPECT_TRUE(r.item["screen_id"].is_null());
    EXPECT_TRUE(r.item["master_id"].is_null());
    EXPECT_EQ(r.item["allowed_groups"], Json::array({"Operators"})) << "kept, the target may lack the groups";
    EXPECT_EQ(r.item["name"], "Boiler \u00B0C");
    EXPECT_EQ(r.tags, doc["tags"]);
    EXPECT_EQ(r.grid_settings, Json::object()) << "a zero grid counts as none";
    // The warnings are worked out again for the imported canvas: one for the button with target 7
    // and one for the button without a target.
    EXPECT_EQ(r.nav_warnings.size(), 2u);

    // A master without a canvas gets an empty layer; version 0 is accepted.
    const fs::path mfile = dir.path() / "in.hmimaster";
    // This master has neither a canvas nor grid settings, and neither gap may stop the import.
    Json mdoc{{"format", "hmi_master_bundle"}, {"version", 0}, {"master", Json{{"master_id", 3}, {"name", "Frame"}}},
              {"tags", Json::array()}};
    run_python_script(PEER, {"write", mfile.string(), json_dumps(mdoc)});
    const ItemBundleImport m = master_bundle::import_master(mfile);
    // The comparison covers the whole record: the id is null, the name is kept and the canvas is
    // filled in with an empty widget list.
    EXPECT_EQ(m.item, (Json{{"master_id", nullptr}, {"name", "Frame"}, {"canvas", Json{{"widgets", Json::array()}}}}));
}

// One table serves both readers. A case gives the file's text and the start of the message
// expected from each reader, and the loop below fits the text to the reader under test.
TEST(ScreenBundle, ReadersRefuseWithTheirOwnTexts) {
    TempDir dir;
    const fs::path file = dir.path() / "x.hmiscreen";
    const std::string quoted = "\"" + file.string() + "\"";
    struct Case {
        const char* name;
        std::string text;
        std::string screen_message;  // prefix
        std::string master_message;
    };
    const Json good_screen{{"name", "A"}};
    // Passing a discarded value for version, tags or grid leaves that key out of the document.
    // Null could not play this part, as it is a JSON value that a file may really hold.
    auto doc = [&](const char* format, Json version, const char* item_key, Json item, Json tags, Json grid) {
        Json d{{"format", format}};
        if (!version.is_discarded()) d["version"] = version;
        d[item_key] = item;
        if (!tags.is_discarded()) d["tags"] = tags;
        if (!grid.is_discarded()) d["grid"] = grid;
        return json_dumps(d);
    };
    const Json none = Json(Json::value_t::discarded);
    // In the hand-written texts "@" stands for the bundle format and "@@" for the key of the item,
    // since these two differ between screens and masters. The rest of such a text is the same for
    // both, so the one defect the case is about stays the same too.
    const std::vector<Case> cases = {
        {"truncated", "{\"format\": ", "Could not read screen bundle: ", "Could not read master bundle: "},
        {"invalid UTF-8", std::string("{\"format\": \"\xff\"}"), "Could not read screen bundle: ",
         "Could not read master bundle: "},
        {"a list", "[1, 2]", quoted + " is not a Screen export file.", quoted + " is not a Master Template export file."},
        {"another member", doc("hmi_sequence_bundle", 1, "screen", good_screen, Json::array(), none),
         quoted + " is not a Screen export file.", quoted + " is not a Master Template export file."},
        {"newer", "{\"format\": \"@\", \"version\": 2, \"@@\": {\"name\": \"A\"}, \"tags\": []}",
         "This screen bundle was created by a newer version of this app (bundle version 2, this app supports up to 1). "
         "Please update the app first.",
         "This master bundle was created by a newer version of this app (bundle version 2, this app supports up to 1). "
         "Please update the app first."},
        {"no version", "{\"format\": \"@\", \"@@\": {\"name\": \"A\"}, \"tags\": []}",
         "This screen bundle was created by a newer version of this app (bundle version None",
         "This master bundle was created by a newer version of this app (bundle version None"},
        {"blank name", "{\"format\": \"@\", \"version\": 1, \"@@\": {\"name\": \"  \"}, \"tags\": []}",
         "Screen bundle is missing its screen data.", "Master bundle is missing its master data."},
        {"no tag list", "{\"format\": \"@\", \"version\": 1, \"@@\": {\"name\": \"A\"}, \"tags\": {}}",
         "Screen bundle is missing its tag list.", "Master bundle is missing its tag list."},
        {"grid a list", "{\"format\": \"@\", \"version\": 1, \"@@\": {\"name\": \"A\"}, \"tags\": [], \"grid\": [1]}",
         "Screen bundle's grid settings are malformed.", "Master bundle's grid settings are malformed."},
    };
    for (const Case& c : cases) {
        for (const bool master : {false, true}) {
            std::string text = c.text;
            const std::string format = master ? "hmi_master_bundle" : "hmi_screen_bundle";
            const std::string key = master ? "master" : "screen";
            // The quotes belong to the pattern, hence the lengths 4 and 3, and they keep "@" from
            // matching inside "@@". Both loops end because the inserted words contain no marker.
            for (std::size_t at; (at = text.find("\"@@\"")) != std::string::npos;) text.replace(at, 4, "\"" + key + "\"");
            for (std::size_t at; (at = text.find("\"@\"")) != std::string::npos;) text.replace(at, 3, "\"" + format + "\"");
            // This case is built with the key "screen". For the master reader the key is changed
            // too, so that the foreign format name is what gets the file refused and not a missing
            // item.
            if (master && std::string(c.name) == "another member")
                for (std::size_t at; (at = text.find("\"screen\"")) != std::string::npos;) text.replace(at, 8, "\"master\"");
            write_text(file, text);
            try {
                if (master) master_bundle::import_master(file);
                else screen_bundle::import_screen(file);
                // A non-fatal failure lets the remaining cases run. An exception of another type
                // than BundleError is not caught here and fails the test.
                ADD_FAILURE() << c.name << " was accepted";
            } catch (const BundleError& e) {
                const std::string& want = master ? c.master_message : c.screen_message;
                // Comparing only the start leaves room for details after it, such as the parser's
                // own words behind "Could not read screen bundle: ". A message shorter than the
                // wanted text fails as well, since substr() then returns all of it.
                EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want) << c.name << ": " << e.what();
            }
        }
    }
    // A file that is not there.
    EXPECT_THROW(screen_bundle::import_screen(dir.path() / "missing.hmiscreen"), BundleError);
}

// Bundles of 22.5 MB, read under a memory and a time limit: widgets of a real screen's shape and
// values just under the reader's limit are read and refused for their count (more than a screen
// may hold), and values that would take many times their text are refused by the reader.
TEST(ScreenBundle, LargeBundlesAreReadOrRefusedWithinBounds) {
    TempDir dir;
    // 22.5 * 1024 * 1024 is 23592960 bytes. The generated files reach this size and pass it by
    // less than one unit plus the tail.
    constexpr std::size_t SIZE = 22u * 1024 * 1024 + 512u * 1024;
    std::size_t units = 0;
    // Repeats the unit, parted by commas, between head and tail until the text reaches SIZE. The
    // number of repeats is left in units, which the next call sets back to 0, so it has to be read
    // before then.
    const auto make = [&](const std::string& name, const std::string& head, const std::string& unit,
                          const std::string& tail) {
        std::string text = head;
        text.reserve(SIZE + unit.size() + tail.size());
        for (units = 0; text.size() < SIZE; ++units) {
            if (units) text += ", ";
            text += unit;
        }
        text += tail;
        write_file(dir / name, text);
        return dir / name;
    };
    // The head ends behind a comma inside the screen object, and each case goes on from there with
    // the canvas. The tails must close exactly the brackets that are open by then.
    const std::string head = R"({"format": "hmi_screen_bundle", "version": 1, "screen": {"name": "Big", "screen_id": 3, )";
    struct Case {
        fs::path file;
        std::string expected;
    };
    // More widgets than a project's screen may hold: the next open would refuse the project.
    const auto too_many = [](std::size_t n) {
        return "Could not read screen bundle: The bundle holds " + std::to_string(n) +
               " widgets on the screen, more than the 100000 a project may hold.";
    };
    std::vector<Case> cases;
    // The braces matter: the members of a braced list are evaluated from left to right, so make()
    // has set units before too_many(units) reads it. As arguments of an ordinary call the two
    // could run in either order.
    cases.push_back({make("widgets.hmiscreen", head + R"("canvas": {"widgets": [)",
                          R"({"type": "Label", "x": 10, "y": 20, "text": "Tank level"})", "]}}, \"tags\": []}"),
                     too_many(units)});
    // Kept for the check at the end, because the next make() overwrites units.
    const std::size_t first_units = units;
    // Values just under what the reader takes for text of this size: read once, and moved out of
    // the file's document rather than copied.
    cases.push_back({make("dense.hmiscreen", head + R"("canvas": {"widgets": [)", R"({"a":0})", "]}}, \"tags\": []}"),
                     too_many(units)});
    // An empty list takes two characters and its separator two more, so this file holds close to
    // six million values. That is the worst ratio of values to text among the three files.
    cases.push_back({make("empty_lists.hmiscreen", head + R"("canvas": {}}, "tags": [)", "[]", "]}"),
                     "Could not read screen bundle: The document is too large to read: its values would take about "});
    for (const Case& c : cases) {
        // The call hands back a text for both outcomes, so an import that should have been refused
        // gives "imported ..." and fails the comparison, with the text in the failure message.
        const BoundedResult r = run_bounded(
            [&] {
                try {
                    const ItemBundleImport read = screen_bundle::import_screen(c.file);
                    return "imported " + std::to_string(read.item["canvas"]["widgets"].size()) +
                           (read.item["screen_id"].is_null() ? "" : " with its id");
                } catch (const BundleError& e) {
                    return std::string(e.what());
                }
            },
            512, 5);
        // Without a finished run there is no result text to compare, so the test stops here and
        // reports why the run failed.
        ASSERT_TRUE(r.finished) << c.file << ": " << r.failure;
        // A refusal's figures follow the reader's estimate; an import is checked whole.
        if (c.expected.rfind("imported", 0) == 0) EXPECT_EQ(r.text, c.expected) << c.file;
        else EXPECT_EQ(r.text.substr(0, c.expected.size()), c.expected) << c.file << ": " << r.text;
    }
    // One unit is 57 characters and its separator 2, so 23592960 / 59 gives about 399880 widgets.
    // A count that does not begin with 399 means the generator no longer makes the file this test
    // is meant for.
    EXPECT_EQ(std::to_string(first_units).rfind("399", 0), 0u) << "the generator makes 22.5 MB of widgets";
}
