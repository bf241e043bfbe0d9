// The upkeep of the project's one IO_Mapping routine: found by its exact name and rewritten in
// place, or created with the next free id and called from Main.
#include <gtest/gtest.h>

#include "generated_routines_test_support.h"
#include "logic/codegen/io_mapping_codegen.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Mapping lists go straight into upkeep_io_mapping, without dialogs or workbooks, and the returned
// id and the routine list are checked. Routines and tags have to be in place before the call,
// because ids, variable names and types are worked out from them. Where the full text matters, it
// is compared with what generate_st gives for the same mappings, so a change of the generated
// wording does not break these tests.
Json mapping(const std::string& raw, const std::string& bridge, const std::string& direction = "Read") {
    return Json{{"raw_tag", raw}, {"bridge_tag", bridge}, {"direction", direction}, {"data_type", "BOOL"}};
}

// One mapping in each direction, so that both kinds of generated line are covered.
const Json MAPPINGS = Json::array({mapping("Dev.In", "Start"), mapping("Dev.Out", "Lamp", "Write")});

struct IoMappingUpkeep : GeneratorWindow {};

TEST_F(IoMappingUpkeep, AnEmptyProjectGetsAMainRoutineWithTheKeysInOrderAndNoCall) {
    routines() = Json::array();
    const Json id = w->_generators.upkeep_io_mapping(MAPPINGS);
    ASSERT_EQ(routines().size(), 1u);
    const Json& r = routines()[0];
    EXPECT_EQ(id, 1);
    // The comparison is by position, so the record has to keep its keys in the order in which they
    // were written.
    EXPECT_EQ(velquor::test::keys_of(r), (std::vector<std::string>{"routine_id", "name", "is_main", "enabled", "source", "var_bindings"}));
    EXPECT_EQ(r["routine_id"], 1);
    EXPECT_EQ(r["name"], "IO_Mapping");
    EXPECT_EQ(r["is_main"], true);
    EXPECT_EQ(r["enabled"], true);
    const auto expected = io_mapping_codegen::generate_st(MAPPINGS);
    EXPECT_EQ(r["source"], expected.source);
    EXPECT_EQ(r["var_bindings"], expected.var_bindings);
    // The routine is itself the main one here, so a call would be a call to itself.
    EXPECT_EQ(r["source"].get<std::string>().find("CALL"), std::string::npos);
}

TEST_F(IoMappingUpkeep, TheNewIdIsTheSmallestFree) {
    struct Case {
        const char* what;
        Json list;
        int expected;
    };
    // routine_rec always writes an id, so the record without one is made by removing it.
    Json without_id = routine_rec(0, "Loose");
    without_id.erase("routine_id");
    // With 1, 2 and 4 taken the answer is 3, not one more than the highest. A record without an id
    // takes none, so beside id 1 the next is 2.
    const Case cases[] = {
        {"ids 1, 2 and 4", Json::array({routine_rec(1, "A"), routine_rec(2, "B"), routine_rec(4, "C")}), 3},
        {"one without an id and id 1", Json::array({without_id, routine_rec(1, "A")}), 2},
    };
    for (const Case& c : cases) {
        routines() = c.list;
        EXPECT_EQ(w->_generators.upkeep_io_mapping(MAPPINGS), c.expected) << c.what;
        EXPECT_EQ(routines().back()["routine_id"], c.expected) << c.what;
        EXPECT_EQ(routines().back()["is_main"], true) << c.what << ": the list had no Main";
    }
}

TEST_F(IoMappingUpkeep, MainGetsOneCallAndARerunUpdatesInPlace) {
    routines() = Json::array({routine_rec(1, "Main", true, "x := 1;\n"), routine_rec(2, "Other")});
    w->_generators.upkeep_io_mapping(MAPPINGS);
    ASSERT_EQ(routines().size(), 3u);
    // Main already exists, so the new routine is an ordinary one and runs through the call added
    // to Main.
    EXPECT_EQ(routines()[2]["is_main"], false);
    EXPECT_EQ(routines()[0]["source"], "x := 1;\nCALL IO_Mapping;\n");

    // Disabled and moved to the front by hand: only the text and bindings follow the new mappings.
    Json edited = routines()[2];
    edited["enabled"] = false;
    edited["note"] = "kept";
    edited["source"] = "// hand edit";
    // The edited copy moves from the last place to the first, so the rerun can find it by its name
    // but not by its position.
    routines().erase(routines().begin() + 2);
    routines().insert(routines().begin(), edited);
    const Json more = Json::array({mapping("Dev.In2", "Stop")});
    // The id stays 3 although the routine now stands first in the list.
    EXPECT_EQ(w->_generators.upkeep_io_mapping(more), 3);
    ASSERT_EQ(routines().size(), 3u);
    const Json& r = routines()[0];
    const auto expected = io_mapping_codegen::generate_st(more);
    EXPECT_EQ(r["source"], expected.source);
    EXPECT_EQ(r["var_bindings"], expected.var_bindings);
    // With the two generated fields taken out of both records, the rest must match exactly,
    // including the disabled state and the unknown key note. The hand-edited source is not kept.
    Json rest = r;
    edited.erase("source");
    edited.erase("var_bindings");
    rest.erase("source");
    rest.erase("var_bindings");
    EXPECT_EQ(rest, edited);
    EXPECT_EQ(routines()[1]["source"], "x := 1;\nCALL IO_Mapping;\n") << "no second call";
}

TEST_F(IoMappingUpkeep, OnlyTheExactNameAndTheFirstOfTwoIsRewritten) {
    // The first name differs only in case and does not count as a match. Of the two exact ones,
    // the earlier, id 2, is rewritten.
    routines() = Json::array({routine_rec(1, "io_mapping", true, "old"), routine_rec(2, "IO_Mapping", false, "first"),
                              routine_rec(3, "IO_Mapping", false, "second")});
    EXPECT_EQ(w->_generators.upkeep_io_mapping(MAPPINGS), 2);
    EXPECT_EQ(routines()[0]["source"], "old");
    EXPECT_NE(routines()[1]["source"], "first");
    EXPECT_EQ(routines()[2]["source"], "second");

    routines() = Json::array({routine_rec(1, "io_mapping", true, "old")});
    // With no exact match a new routine is added. Id 1 is taken by io_mapping, so it gets 2.
    EXPECT_EQ(w->_generators.upkeep_io_mapping(MAPPINGS), 2);
    EXPECT_EQ(routine_names(), (std::vector<std::string>{"io_mapping", "IO_Mapping"}));
}

TEST_F(IoMappingUpkeep, TagTypesComeFromTheTagListTheLaterOfTwoWinning) {
    routines() = Json::array();
    // The mappings say BOOL throughout, so an INT in the text must come from this list. Dev.In
    // appears twice and the later INT wins, while Lamp has no type here and stays BOOL.
    w->_project.tags = Json::array({{{"name", "Dev.In"}, {"data_type", "BOOL"}},
                                      {{"name", "Dev.In"}, {"data_type", "INT"}},
                                      {{"name", "Start"}, {"data_type", "INT"}},
                                      {{"name", "Lamp"}}});
    w->_generators.upkeep_io_mapping(MAPPINGS);
    const std::string source = routines()[0]["source"];
    EXPECT_NE(source.find("Dev__In : INT;"), std::string::npos) << source;
    EXPECT_NE(source.find("Start : INT;"), std::string::npos) << source;
    EXPECT_NE(source.find("Lamp : BOOL;"), std::string::npos) << source;
}

TEST_F(IoMappingUpkeep, LocalsOtherRoutinesBindToOtherTagsAreNotReused) {
    Json other = routine_rec(1, "Main", true);
    // Start is already bound to a different tag, so the new routine has to use Start_2. Lamp is
    // bound to the very tag the mapping means, so that name can be shared.
    other["var_bindings"] = Json{{"Start", "Panel.Start"}, {"Lamp", "Lamp"}};
    routines() = Json::array({other});
    w->_generators.upkeep_io_mapping(MAPPINGS);
    const Json& bindings = routines()[1]["var_bindings"];
    EXPECT_FALSE(bindings.contains("Start")) << bindings.dump();
    EXPECT_EQ(bindings["Start_2"], "Start");
    EXPECT_EQ(bindings["Lamp"], "Lamp") << "the same tag under the same name is one variable";
}

}  // namespace
