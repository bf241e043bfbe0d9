// Every bundle kind, hand-edited into what the project loader refuses: each is either refused at
// import, naming what is wrong, or taken into a project that saves and opens again.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "logic/exchange/ladder_bundle.h"
#include "logic/exchange/master_bundle.h"
#include "logic/exchange/routine_bundle.h"
#include "logic/exchange/screen_bundle.h"
#include "logic/exchange/sequence_bundle.h"
#include "session/project/project_document.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;

namespace {

// Each table row is written to a bundle file, imported by the call for its kind into a blank
// project, saved as text and loaded again. An import that refuses throws BundleError, which the
// test compares with the row; a refusal by the loader comes back as a string that has to be empty.
// So a row passes only by the expected refusal or by a clean reopen. The second test puts wrong
// widgets straight into the state, past the import, to show that the loader does refuse them.
enum class Kind { Screen, Master, Ladder, Sequence, Routine };

struct Row {
    const char* what;
    Kind kind;
    Json item;
    // Written into the bundle for every kind, but import_save_and_reopen carries them into the
    // project only for ladders, sequences and routines.
    Json tags;
    // Empty: the import takes it; otherwise a part of the refusal.
    std::string refusal;
};

// With no default label a compiler can warn when a new Kind has no case; the empty string below is
// reached only by a value outside the enum.
const char* format_of(Kind k) {
    switch (k) {
    case Kind::Screen: return "hmi_screen_bundle";
    case Kind::Master: return "hmi_master_bundle";
    case Kind::Ladder: return "hmi_ladder_bundle";
    case Kind::Sequence: return "hmi_sequence_bundle";
    case Kind::Routine: return ROUTINE_BUNDLE_FORMAT;
    }
    return "";
}

// Ladder and Routine share the key "routine", so these two bundles are told apart by their
// "format" alone.
const char* item_key_of(Kind k) {
    switch (k) {
    case Kind::Screen: return "screen";
    case Kind::Master: return "master";
    case Kind::Ladder: return "routine";
    case Kind::Sequence: return "sequence";
    case Kind::Routine: return "routine";
    }
    return "";
}

// The list has to be an array before get_ref, which throws on any other type. One assign then
// fills it with n copies of the entry.
Json many(std::size_t n, const Json& entry) {
    Json list = Json::array();
    list.get_ref<Json::array_t&>().assign(n, entry);
    return list;
}

// Takes any value, not just a list, so that a row can pass "x" and get a canvas whose "widgets"
// has the wrong type.
Json canvas_of(Json widgets) { return Json{{"widgets", std::move(widgets)}}; }

// No entry is a map, the first included, which is why the refusals name index 0.
const Json NON_MAPS = Json::array({1, "x", Json::array(), nullptr});

// Takes the bundle in as the studio's import does (the item appended to its list, the tags to
// the project's), then saves the project and opens it again; the loader's refusal, if any.
std::string import_save_and_reopen(Kind kind, const fs::path& file) {
    // A new state for each call, so nothing one row imports can affect the next.
    ProjectState state = blank_project_state(nullptr, Json::array());
    Json tags = Json::array();
    switch (kind) {
    // A BundleError thrown by the import leaves before push_back and goes on to the test's own
    // catch.
    case Kind::Screen: state.screens.push_back(screen_bundle::import_screen(file).item); break;
    case Kind::Master: state.masters.push_back(master_bundle::import_master(file).item); break;
    case Kind::Ladder: {
        TaggedItemImport in = ladder_bundle::import_routine(file);
        state.ladder_routines.push_back(in.item);
        tags = in.tags;
        break;
    }
    case Kind::Sequence: {
        TaggedItemImport in = sequence_bundle::import_sequence(file);
        state.sequences.push_back(in.item);
        tags = in.tags;
        break;
    }
    case Kind::Routine: {
        // A routine takes two steps: the file is loaded as a bundle, then make_routine builds the
        // record from it and the routines already there. The tags are read from the bundle itself.
        const Json bundle = load_bundle(file);
        state.logic_routines.push_back(make_routine(bundle, state.logic_routines, "Imported"));
        tags = json_member(bundle, "tags");
        break;
    }
    }
    // Screens and masters leave the empty array, so nothing is added. The check matters because a
    // range-for over a JSON scalar visits the value itself, and over an object its values, which
    // would then be stored as tags.
    if (tags.is_array())
        for (const Json& t : tags) state.tags.push_back(t);
    // Going through text makes the loader see what a saved file would hold, not the values in
    // memory.
    const std::string text = json_dumps(project_to_document(state));
    try {
        (void)project_from_document(json_loads(text), "P.hmi");
    } catch (const ProjectDocumentError& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(BundleImportReopen, EveryBundleIsRefusedAtImportOrReopensAfterTheSave) {
    const Json widget = Json{{"type", "Label"}, {"x", 1}, {"y", 2}};
    const Json tag = Json{{"name", "T1"}, {"plc_address", "D100"}, {"data_type", "INT"}};
    // The count rows are one over the limit: 100001 widgets against 100000, 1000001 tags against
    // 1000000. Where their entries are plain 0 the count is still the expected refusal, so the
    // import has to check the count before the entries. Steps of the wrong type are accepted,
    // unlike rungs of the wrong type.
    const std::vector<Row> rows = {
        {"screen: good", Kind::Screen, Json{{"name", "Boiler"}, {"canvas", canvas_of(Json::array({widget}))}},
         Json::array(), ""},
        {"screen: non-map widgets", Kind::Screen, Json{{"name", "Boiler"}, {"canvas", canvas_of(NON_MAPS)}},
         Json::array(), "A widget of the screen is not a map (index 0)."},
        {"screen: too many widgets", Kind::Screen, Json{{"name", "Boiler"}, {"canvas", canvas_of(many(100001, Json::object()))}},
         Json::array(), "The bundle holds 100001 widgets on the screen, more than the 100000 a project may hold."},
        {"screen: widgets not a list", Kind::Screen, Json{{"name", "Boiler"}, {"canvas", canvas_of("x")}}, Json::array(),
         "The screen's canvas's \"widgets\" is not a list."},
        {"screen: canvas not a map", Kind::Screen, Json{{"name", "Boiler"}, {"canvas", Json::array()}}, Json::array(),
         "The screen's canvas is not a map."},
        {"master: good", Kind::Master, Json{{"name", "Frame"}, {"canvas", canvas_of(Json::array({widget}))}},
         Json::array(), ""},
        {"master: non-map widgets", Kind::Master, Json{{"name", "Frame"}, {"canvas", canvas_of(NON_MAPS)}},
         Json::array(), "A widget of the master is not a map (index 0)."},
        {"master: too many widgets", Kind::Master, Json{{"name", "Frame"}, {"canvas", canvas_of(many(100001, 0))}},
         Json::array(), "more than the 100000 a project may hold."},
        {"master: connections not a list", Kind::Master,
         Json{{"name", "Frame"}, {"canvas", Json{{"widgets", Json::array()}, {"connections", 5}}}}, Json::array(),
         "The master's canvas's \"connections\" is not a list."},
        {"ladder: good", Kind::Ladder, Json{{"name", "Pumps"}, {"rungs", Json::array()}}, Json::array({tag}), ""},
        {"ladder: non-map tags", Kind::Ladder, Json{{"name", "Pumps"}}, NON_MAPS,
         "An entry of the bundle's \"tags\" is not a map (index 0)."},
        {"ladder: too many tags", Kind::Ladder, Json{{"name", "Pumps"}}, many(1000001, 0),
         "The bundle holds 1000001 tags, more than the 1000000 a project may hold."},
        {"ladder: rungs of the wrong type", Kind::Ladder, Json{{"name", "Pumps"}, {"rungs", "x"}}, Json::array(),
         "Ladder bundle's rungs are malformed"},
        {"sequence: good", Kind::Sequence, Json{{"name", "Fill"}, {"steps", Json::array()}}, Json::array({tag}), ""},
        {"sequence: non-map tags", Kind::Sequence, Json{{"name", "Fill"}}, NON_MAPS,
         "An entry of the bundle's \"tags\" is not a map (index 0)."},
        {"sequence: too many tags", Kind::Sequence, Json{{"name", "Fill"}}, many(1000001, 0),
         "more than the 1000000 a project may hold."},
        {"sequence: steps of the wrong type", Kind::Sequence, Json{{"name", "Fill"}, {"steps", "x"}}, Json::array(), ""},
        {"routine: good", Kind::Routine, Json{{"name", "Mix"}, {"source", "x := 1;"}}, Json::array({tag}), ""},
        {"routine: non-map tags", Kind::Routine, Json{{"name", "Mix"}, {"source", ""}}, NON_MAPS,
         "Routine export file has an invalid \"tags\" list."},
        {"routine: too many tags", Kind::Routine, Json{{"name", "Mix"}, {"source", ""}}, many(1000001, Json::object()),
         "The bundle holds 1000001 tags, more than the 1000000 a project may hold."},
        {"routine: source of the wrong type", Kind::Routine, Json{{"name", "Mix"}, {"source", 5}}, Json::array(),
         "invalid routine source"},
    };
    test::TempDir dir;
    int n = 0;
    for (const Row& row : rows) {
        Json bundle = Json::object();
        bundle["format"] = format_of(row.kind);
        bundle["version"] = 1;
        bundle[item_key_of(row.kind)] = row.item;
        bundle["tags"] = row.tags;
        const fs::path file = dir / ("b" + std::to_string(n++) + ".bundle");
        write_bundle_file(file, bundle);
        // At most one of the two gets text: when the import throws, the assignment to reopen never
        // happens.
        std::string refused;
        std::string reopen;
        try {
            reopen = import_save_and_reopen(row.kind, file);
        } catch (const BundleError& e) {
            refused = e.what();
        }
        EXPECT_EQ(reopen, "") << row.what << ": imported, then the saved project was refused";
        // An empty refusal needs its own branch, since find("") succeeds in any string and would
        // let an unexpected refusal pass.
        if (row.refusal.empty())
            EXPECT_EQ(refused, "") << row.what;
        else
            EXPECT_NE(refused.find(row.refusal), std::string::npos) << row.what << ": " << refused;
    }
}

// A save is refused when the document would be refused on open, with the loader's reason: the
// studio's save runs the same check before it writes.
TEST(BundleImportReopen, TheLoaderRefusesAProjectThatHoldsAWrongWidget) {
    ProjectState state = blank_project_state(nullptr, Json::array());
    // The screen has id 2 but the expected message says screen 1, so the number in the text is not
    // the screen_id.
    state.screens.push_back(Json{{"screen_id", 2}, {"name", "Boiler"}, {"canvas", canvas_of(NON_MAPS)}});
    try {
        (void)project_from_document(project_to_document(state), "P.hmi");
        FAIL() << "accepted";
    } catch (const ProjectDocumentError& e) {
        // The whole message has to match here, where the table asks only for a part of it.
        EXPECT_STREQ(e.what(), "A widget of screen 1 is not a map (index 0).");
    }
}
