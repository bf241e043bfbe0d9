// The canvas's data rules on plain records: numbering, placement, delete and renumber with their
// reference updates, the paste plan, fresh names, the card edge rule and position conversion.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json_ref.h"
#include "logic/model/sequence_canvas_rules.h"

namespace velquor::sequence_canvas {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// Lists the step numbers in record order; -1 stands for a record that has no number.
std::vector<std::int64_t> numbers_of(const Json& steps) {
    std::vector<std::int64_t> out;
    for (const Json& s : steps) out.push_back(s.value("step_number", -1));
    return out;
}

TEST(SequenceCanvas, NextNumberFillsGapsInTens) {
    struct Case {
        const char* steps;
        std::int64_t next;
    };
    // The answer is the lowest free multiple of ten, starting at 10. With 10, 20 and 40 taken it
    // is 30, not 50. The numbers 5 and 15 occupy no multiple of ten, so 10 stays free, while 10.0
    // counts as 10 and blocks it. A null list is treated as empty.
    const std::vector<Case> cases{
        {"[]", 10},
        {"null", 10},
        {R"([{"step_number": 10}, {"step_number": 20}, {"step_number": 40}])", 30},
        {R"([{"step_number": 5}, {"step_number": 15}])", 10},
        {R"([{"step_number": 10.0}, {"step_number": 20}])", 30},
        // A number of the wrong kind blocks nothing.
        {R"([{"step_number": "10"}, {"name": "x"}, 7])", 10},
    };
    for (const Case& c : cases) EXPECT_EQ(next_step_number(parse(c.steps)), c.next) << c.steps;
}

TEST(SequenceCanvas, NewStepsFillAFourColumnGrid) {
    struct Case {
        std::size_t count;
        Point at;
    };
    // Columns are 210 apart and rows 140 apart, starting at 40, 40. A count of 9 means row 2,
    // column 1: x is 40 + 210 = 250 and y is 40 + 2 * 140 = 320.
    const std::vector<Case> cases{{0, {40, 40}}, {1, {250, 40}}, {3, {670, 40}}, {4, {40, 180}}, {9, {250, 320}}};
    for (const Case& c : cases) {
        const Point p = add_placement(c.count);
        EXPECT_EQ(p.x, c.at.x) << c.count;
        EXPECT_EQ(p.y, c.at.y) << c.count;
    }
    // The second argument is the count of steps already there, not a number: 4 puts the card first
    // in the second row, at 40, 180. Comparing the dumped text fixes the key order too.
    EXPECT_EQ(new_step_record(30, 4).dump(),
              R"({"step_number":30,"name":"Step30","description":"","time_secs":0,"timeout_secs":0,)"
              R"("timeout_next_step":null,"transitions":[],"on_activate":[],"while_active":[],)"
              R"("on_deactivate":[],"canvas_x":40,"canvas_y":180})");
}

TEST(SequenceCanvas, DeleteClearsEveryReferenceAndKeepsBendPoints) {
    // Step 20 is the one to go. Step 10 points at it three times, step 30 once through 20.0, and
    // the string "junk" stands where a transition belongs.
    Json seq = parse(R"({"steps": [
        {"step_number": 10, "transitions": [{"target_step": 20, "waypoint": {"x": 1, "y": 2}},
                                            {"target_step": 20}], "timeout_next_step": 20,
         "timeout_waypoint": {"x": 5, "y": 6}},
        {"step_number": 20, "transitions": [{"target_step": 10}]},
        {"step_number": 30, "transitions": ["junk", {"target_step": 20.0}], "timeout_next_step": 9999}]})");
    // Taken before the delete, so the last check can tell whether the record itself moved up or
    // was rebuilt.
    const JsonRef third = JsonRef::of(seq["steps"][2]);

    // One entry for each cleared reference, not for each step: 10 appears for its two transitions
    // and its timeout, and 30 for the transition whose target was written as 20.0.
    EXPECT_EQ(delete_step_from(seq, 20), (std::vector<std::int64_t>{10, 10, 10, 30}));
    EXPECT_EQ(numbers_of(seq["steps"]), (std::vector<std::int64_t>{10, 30}));
    const Json& s10 = seq["steps"][0];
    // The transition itself stays in the list with a null target, so its other members, such as
    // the bend point, are kept for when it is connected again.
    EXPECT_TRUE(s10["transitions"][0]["target_step"].is_null());
    EXPECT_EQ(s10["transitions"][0]["waypoint"], parse(R"({"x": 1, "y": 2})"));
    EXPECT_TRUE(s10["timeout_next_step"].is_null());
    EXPECT_TRUE(s10.contains("timeout_waypoint"));
    EXPECT_EQ(seq["steps"][1]["transitions"][0], "junk");
    // 9999 does not match the deleted number and must survive, although no step in the list
    // carries it.
    EXPECT_EQ(seq["steps"][1]["timeout_next_step"], 9999);
    // The surviving record is the same object, not a copy.
    EXPECT_EQ(third.index_in(seq["steps"]), 1u);
}

TEST(SequenceCanvas, DeleteOfAMissingNumberStillClearsItsReferences) {
    Json seq = parse(R"({"steps": [{"step_number": 10, "timeout_next_step": 50}]})");
    // No step 50 exists, yet the timeout that names it is cleared and its owner reported, while
    // the list keeps its single step.
    EXPECT_EQ(delete_step_from(seq, 50), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(seq["steps"].size(), 1u);

    Json empty = Json::object();
    EXPECT_TRUE(delete_step_from(empty, 10).empty());
    // Delete adds an empty "steps" list to a record that lacks one. Renumbering does not, as its
    // own test shows.
    EXPECT_EQ(empty.dump(), R"({"steps":[]})");
    // A steps value that is no list is left as it was.
    Json odd = parse(R"({"steps": "text"})");
    EXPECT_TRUE(delete_step_from(odd, 10).empty());
    EXPECT_EQ(odd["steps"], "text");
}

TEST(SequenceCanvas, RenumberRepointsTargetsOrRefusesWithoutChange) {
    const char* record = R"({"steps": [
        {"step_number": 10, "transitions": [{"target_step": 20, "waypoint": {"x": 3, "y": 4}}]},
        {"step_number": 20, "transitions": [{"target_step": 20}], "timeout_next_step": 10},
        {"step_number": 30, "timeout_next_step": 20}]})";
    Json seq = parse(record);
    // The result names the steps that pointed at 20. The renumbered step pointed at itself, so it
    // is listed too, already under its new number 25.
    EXPECT_EQ(renumber_step_in(seq, 20, 25), (std::vector<std::int64_t>{10, 25, 30}));
    EXPECT_EQ(numbers_of(seq["steps"]), (std::vector<std::int64_t>{10, 25, 30}));
    EXPECT_EQ(seq["steps"][0]["transitions"][0]["target_step"], 25);
    EXPECT_EQ(seq["steps"][0]["transitions"][0]["waypoint"], parse(R"({"x": 3, "y": 4})"));
    EXPECT_EQ(seq["steps"][1]["transitions"][0]["target_step"], 25);
    // This timeout named step 10, which did not change, so only references to the old number may
    // move.
    EXPECT_EQ(seq["steps"][1]["timeout_next_step"], 10);
    EXPECT_EQ(seq["steps"][2]["timeout_next_step"], 25);

    struct Refused {
        std::int64_t from;
        std::int64_t to;
    };
    // The three refusals are a new number that another step holds, a new number equal to the old
    // one, and an old number that no step has.
    for (const Refused r : {Refused{20, 30}, Refused{20, 20}, Refused{40, 50}}) {
        Json fresh = parse(record);
        EXPECT_FALSE(renumber_step_in(fresh, r.from, r.to).has_value()) << r.from << "->" << r.to;
        // A refusal must come before the first write: a half-done renumbering would leave targets
        // pointing at the wrong step.
        EXPECT_EQ(fresh, parse(record)) << r.from << "->" << r.to;
    }
    Json no_steps = Json::object();
    EXPECT_FALSE(renumber_step_in(no_steps, 10, 20).has_value());
    EXPECT_EQ(no_steps, Json::object());
}

TEST(SequenceCanvas, UniqueStepNames) {
    struct Case {
        const char* base;
        std::set<std::string> existing;
        const char* name;
    };
    // The plain "_Copy" is tried first, then "_Copy2", "_Copy3" and so on until a name is free. A
    // taken "_Copy2" alone does not matter, upper and lower case make different names, and an
    // empty base counts as "Step".
    const std::vector<Case> cases{
        {"Open", {}, "Open_Copy"},
        {"Open", {"Open_Copy", "Open_Copy2"}, "Open_Copy3"},
        {"Open", {"Open_Copy2"}, "Open_Copy"},
        {"Open", {"open_copy"}, "Open_Copy"},
        {"", {}, "Step_Copy"},
        {"", {"Step_Copy"}, "Step_Copy2"},
    };
    for (const Case& c : cases) EXPECT_EQ(unique_step_name(c.base, c.existing), c.name) << c.base;
}

// Pasting gives each clipboard step a free multiple of ten, a fresh name and a shifted position,
// and redirects the references among the pasted steps. Each case compares the dumped text, so key
// order and the form of numbers count as well.
TEST(SequenceCanvas, PastePlan) {
    struct Case {
        const char* what;
        const char* clipboard;
        const char* destination;
        const char* pasted;  // the new steps, compact, key order included
    };
    // In the remap case the destination holds 10 and 50, so clipboard steps 10 and 20 become 20
    // and 30 and targets follow that map. Target 50 lies outside the clipboard and is cleared,
    // even though the destination has a step 50. Positions lose their fraction toward zero and
    // move by 40: 12.7 gives 52, -7.9 gives 33, and a missing one gives 40.
    const std::vector<Case> cases{
        {"free tens fill first",
         R"([{"step_number": 10, "name": "A"}, {"step_number": 20, "name": "B"}])",
         R"({"steps": [{"step_number": 10, "name": "X"}, {"step_number": 30, "name": "Y"}]})",
         R"([{"step_number":20,"name":"A_Copy","canvas_x":40,"canvas_y":40},)"
         R"({"step_number":40,"name":"B_Copy","canvas_x":40,"canvas_y":40}])"},
        {"odd numbers never block",
         R"([{"step_number": 10}, {"step_number": 20}])",
         R"({"steps": [{"step_number": 15}, {"step_number": 25}]})",
         R"([{"step_number":10,"name":"Step_Copy","canvas_x":40,"canvas_y":40},)"
         R"({"step_number":20,"name":"Step_Copy2","canvas_x":40,"canvas_y":40}])"},
        {"numbered in number order, appended in clipboard order",
         R"([{"step_number": 30, "name": "Open", "canvas_x": 12.7}, {"step_number": 10, "name": "Open"}])",
         R"({})",
         R"([{"step_number":20,"name":"Open_Copy","canvas_x":52,"canvas_y":40},)"
         R"({"step_number":10,"name":"Open_Copy2","canvas_x":40,"canvas_y":40}])"},
        {"inside targets remapped, outside cleared, bend points dropped",
         R"([{"step_number": 10, "transitions": [{"target_step": 20, "waypoint": {"x": 1, "y": 1}, "terms": [1]},
                                                {"target_step": 10}, {"target_step": null}, "junk"],
              "timeout_next_step": 50, "timeout_waypoint": {"x": 9, "y": 9}, "extra": true},
             {"step_number": 20, "timeout_next_step": 10}])",
         R"({"steps": [{"step_number": 10, "name": "Step_Copy"}, {"step_number": 50}]})",
         R"([{"step_number":20,"transitions":[{"target_step":30,"terms":[1]},{"target_step":20},)"
         R"({"target_step":null},"junk"],"timeout_next_step":null,"extra":true,"name":"Step_Copy2",)"
         R"("canvas_x":40,"canvas_y":40},)"
         R"({"step_number":30,"timeout_next_step":20,"name":"Step_Copy3","canvas_x":40,"canvas_y":40}])"},
        // Changed from clearing every outside target: Idle (0) and Complete (9999) are the
        // sequence's own states, and a pasted step keeps its way back to them.
        {"idle and complete kept",
         R"([{"step_number": 10, "transitions": [{"target_step": 0}, {"target_step": 9999}],
              "timeout_next_step": 9999}])",
         R"({"steps": []})",
         R"([{"step_number":10,"transitions":[{"target_step":0},{"target_step":9999}],)"
         R"("timeout_next_step":9999,"name":"Step_Copy","canvas_x":40,"canvas_y":40}])"},
        {"entries without a number are left out, a repeated number still pastes twice",
         R"([{"name": "none"}, {"step_number": "10"}, {"step_number": 10, "name": "a"}, {"step_number": 10, "name": "b"}])",
         R"({"steps": "not a list"})",
         R"([{"step_number":10,"name":"a_Copy","canvas_x":40,"canvas_y":40},)"
         R"({"step_number":20,"name":"b_Copy","canvas_x":40,"canvas_y":40}])"},
        {"positions that are no numbers count as 0",
         R"([{"step_number": 10, "canvas_x": "12", "canvas_y": -7.9}])",
         R"({})",
         R"([{"step_number":10,"canvas_x":40,"canvas_y":33,"name":"Step_Copy"}])"},
    };
    for (const Case& c : cases) {
        const Json clipboard = parse(c.clipboard);
        const Json destination = parse(c.destination);
        // Numbers are handed out by ascending clipboard number, but names and the order of the
        // result follow the clipboard. With 30 before 10, the first record gets number 20 and
        // "Open_Copy", the second number 10 and "Open_Copy2".
        const std::vector<Json> pasted = paste_plan(clipboard, destination);
        EXPECT_EQ(Json(pasted).dump(), c.pasted) << c.what;
        // The plan reads its inputs only.
        EXPECT_EQ(clipboard, parse(c.clipboard)) << c.what;
        // The destination is compared as well, since adding the pasted steps to it is left to the
        // caller.
        EXPECT_EQ(destination, parse(c.destination)) << c.what;
    }
}

TEST(SequenceCanvas, EdgePointMeetsTheCardBoundary) {
    // The centre floors to 84, 39, and the half sizes are 85 and 40. The right edge is therefore
    // 169, and the left one -1.
    const Rect card{0, 0, 170, 80};
    struct Case {
        Point toward;
        Point edge;
    };
    // The line from the centre is scaled until it meets the nearer side. For 300, 300 the offsets
    // are 216 and 261, so the bottom comes first, at x = 84 + 216 * 40 / 261, about 117. The point
    // 100, 50 lies inside the card and is pushed outward to 142, 79. The centre itself has no
    // direction and is returned unchanged.
    const std::vector<Case> cases{
        {{400, 39}, {169, 39}}, {{-300, 39}, {-1, 39}}, {{84, 300}, {84, 79}},
        {{300, 300}, {117, 79}}, {{100, 50}, {142, 79}},  {{84, 39}, {84, 39}},
    };
    for (const Case& c : cases) {
        const Point p = edge_point(card, c.toward);
        EXPECT_EQ(p.x, c.edge.x) << c.toward.x << "," << c.toward.y;
        EXPECT_EQ(p.y, c.edge.y) << c.toward.x << "," << c.toward.y;
    }
    // The centre floors on odd sizes and negative positions as well.
    EXPECT_EQ(edge_point({-11, -11, 10, 10}, {-7, -7}), (Point{-7, -7}));
    // The box covers -11 to -2, whose middle, -6.5, floors to -7; adding the half width of 5 gives
    // -2. Rounding toward zero would give a centre of -6.
    EXPECT_EQ(edge_point({-11, -11, 10, 10}, {100, -7}), (Point{-2, -7}));
}

TEST(SequenceCanvas, PositionConversionRoundsHalfToEven) {
    struct Case {
        int screen;
        double zoom;
        std::int64_t stored;
    };
    // Dividing by the zoom gives exact halves here: 5 / 0.4 is 12.5 and goes to 12, while 3 / 0.4
    // is 7.5 and goes to 8. Rounding halves up would turn the first into 13 and 45 / 2 into 23.
    const std::vector<Case> cases{{5, 0.4, 12}, {3, 0.4, 8}, {45, 2.0, 22}, {47, 2.0, 24}, {100, 1.0, 100}};
    for (const Case& c : cases) EXPECT_EQ(stored_from_screen(c.screen, c.zoom), c.stored) << c.screen;
    // The way back multiplies by the zoom under the same rule: 22.5 goes to 22 and 23.5 to 24.
    EXPECT_EQ(screen_from_stored(45, 0.5), 22);
    EXPECT_EQ(screen_from_stored(47, 0.5), 24);
    // A product beyond the range of int is held at its maximum, because converting such a double
    // directly is undefined.
    EXPECT_EQ(screen_from_stored(1e300, 2.5), std::numeric_limits<int>::max());
}

}  // namespace
}  // namespace velquor::sequence_canvas

namespace velquor::sequence_canvas {
namespace {

TEST(SequenceCanvas, CardTexts) {
    struct Case {
        const char* step;
        const char* number;
        const char* name;
        const char* description;
        const char* badge;
    };
    // The badge shows up to six significant digits and switches to an exponent for very small or
    // large values: 98.7654321 becomes 98.7654 and 1234567 becomes 1.23457e+06. A time of 0 or a
    // missing one drops its part, and the three spaces appear only between two parts.
    const std::vector<Case> cases{
        {R"({"step_number": 10, "name": "Open", "description": "valve", "time_secs": 5, "timeout_secs": 30.0})",
         "Step #10", "Open", "(valve)", "Time 5s   TimeOut 30s"},
        {R"({"step_number": 20, "name": "", "description": "", "time_secs": 0, "timeout_secs": 0})", "Step #20",
         "(unnamed)", "", ""},
        {R"({"step_number": 30, "time_secs": 2.5})", "Step #30", "(unnamed)", "", "Time 2.5s"},
        {R"({"step_number": 40, "timeout_secs": 98.7654321})", "Step #40", "(unnamed)", "", "TimeOut 98.7654s"},
        {R"({"step_number": 50, "time_secs": 0.00001, "timeout_secs": 1234567})", "Step #50", "(unnamed)", "",
         "Time 1e-05s   TimeOut 1.23457e+06s"},
        // Data of the wrong kind shows as absent.
        {R"({"name": 7, "description": [1], "time_secs": "5"})", "Step #", "(unnamed)", "", ""},
    };
    for (const Case& c : cases) {
        const Json step = Json::parse(c.step);
        EXPECT_EQ(card_number_text(step), c.number) << c.step;
        EXPECT_EQ(card_name_text(step), c.name) << c.step;
        EXPECT_EQ(card_description_text(step), c.description) << c.step;
        EXPECT_EQ(card_badge_text(step), c.badge) << c.step;
    }
}

TEST(SequenceCanvas, LiveBadgeValuesStandInForTheStepsOwn) {
    const Json step = Json::parse(R"({"step_number": 10, "time_secs": 5, "timeout_secs": 30})");
    // Two absent live values must give the same text as the call without them.
    EXPECT_EQ(card_badge_text(step, std::nullopt, std::nullopt), card_badge_text(step));
    // The two live values act separately: 1.25 replaces the stored 5, while the timeout keeps its
    // stored 30.
    EXPECT_EQ(card_badge_text(step, 1.25, std::nullopt), "Time 1.25s   TimeOut 30s");
    // A live 0 hides its part rather than falling back to the stored value.
    EXPECT_EQ(card_badge_text(step, 0.0, 12.0), "TimeOut 12s");
    // With both parts hidden no separator may remain, so the text is empty.
    EXPECT_EQ(card_badge_text(step, 0.0, 0.0), "");
}

TEST(SequenceCanvas, CardSizesAndFontsFollowTheZoom) {
    struct Case {
        double zoom;
        Point size;
        double title_pt;
        double detail_pt;
    };
    // A card is 170 by 80 times the zoom, but at least 60 by 36. At 0.4 the height would be 32 and
    // is raised to 36; at 0.3 the width of 51 is raised to 60 as well. The fonts start from 9 and
    // 8 points and stop shrinking at 5.
    const std::vector<Case> cases{
        {0.4, {68, 36}, 5.0, 5.0}, {1.0, {170, 80}, 9.0, 8.0}, {2.5, {425, 200}, 22.5, 20.0}, {0.3, {60, 36}, 5.0, 5.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(card_size(c.zoom), c.size) << c.zoom;
        EXPECT_DOUBLE_EQ(card_title_point_size(c.zoom), c.title_pt) << c.zoom;
        EXPECT_DOUBLE_EQ(card_detail_point_size(c.zoom), c.detail_pt) << c.zoom;
    }
}

}  // namespace
}  // namespace velquor::sequence_canvas

namespace velquor::sequence_canvas {
namespace {

TEST(SequenceCanvas, LiveSecondsFromTagValues) {
    struct Case {
        Json value;
        std::optional<double> seconds;
    };
    // Numbers pass through, true and false count as 1 and 0, and text is read as a number with
    // blanks around it allowed. Null, other text and lists give no value, which is not the same as
    // 0: a live 0 hides its badge part.
    const std::vector<Case> cases{
        {Json(), std::nullopt},        {Json(2.5), 2.5},          {Json(7), 7.0},
        {Json(true), 1.0},             {Json(false), 0.0},        {Json(" 2.5 "), 2.5},
        {Json("1e1"), 10.0},           {Json("abc"), std::nullopt}, {Json(""), std::nullopt},
        {Json::array({1}), std::nullopt},
        // Not finite: no value, so the badge keeps the step's own seconds.
        {Json("inf"), std::nullopt},   {Json("-Infinity"), std::nullopt}, {Json("nan"), std::nullopt},
        {Json(std::numeric_limits<double>::infinity()), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(coerce_live_seconds(c.value), c.seconds) << c.value.dump();
}

TEST(SequenceCanvas, StoredBendPoints) {
    struct Case {
        const char* owner;
        std::optional<Point> bend;
    };
    // Both coordinates must be numbers: a string for x voids the whole point, although y is good.
    // The order of the keys does not matter, and 150.5 is read as 150.
    const std::vector<Case> cases{
        {R"({"waypoint": {"x": 150, "y": 50}})", Point{150, 50}},
        {R"({"waypoint": {"y": 50, "x": 150.5}})", Point{150, 50}},
        {R"({"waypoint": {}})", std::nullopt},
        {R"({"waypoint": null})", std::nullopt},
        {R"({"waypoint": {"x": "1", "y": 2}})", std::nullopt},
        {R"({"waypoint": [1, 2]})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(stored_bend_point(Json::parse(c.owner), "waypoint"), c.bend) << c.owner;
    // The written form has whole numbers with x before y, and the dump pins that order.
    EXPECT_EQ(bend_point_record({150, 50}).dump(), R"({"x":150,"y":50})");
}

}  // namespace
}  // namespace velquor::sequence_canvas
