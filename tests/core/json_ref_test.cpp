// Handles to list elements that survive insertions, removals and moves of their siblings.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/json_ref.h"

namespace velquor {
namespace {

Json steps_of(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(Json{{"step_number", (i + 1) * 10}});
    return list;
}

TEST(JsonRef, FindsItsElementAfterTheListGrowsAndShifts) {
    Json list = steps_of(3);
    const JsonRef second = JsonRef::of(list[1]);
    // Enough insertions to reallocate the vector, one of them in front of the element.
    list.insert(list.begin(), Json{{"step_number", 5}});
    for (int i = 0; i < 40; ++i) list.push_back(Json{{"step_number", 100 + i}});

    Json* found = second.resolve(list);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["step_number"], 20);
    EXPECT_EQ(second.index_in(list), 2u);

    // Writes through the resolved element land in the list itself.
    (*found)["canvas_x"] = 7;
    EXPECT_EQ(list[2]["canvas_x"], 7);
}

TEST(JsonRef, SurvivesErasingASiblingAndMovingTheWholeList) {
    Json list = steps_of(3);
    const JsonRef third = JsonRef::of(list[2]);
    list.erase(0);
    EXPECT_EQ(third.index_in(list), 1u);

    Json moved = std::move(list);
    ASSERT_NE(third.resolve(moved), nullptr);
    EXPECT_EQ((*third.resolve(moved))["step_number"], 30);
}

TEST(JsonRef, IsGoneOnceItsElementIsErasedOrInAnotherList) {
    Json list = steps_of(2);
    const JsonRef first = JsonRef::of(list[0]);
    Json other = list;  // a deep copy holds other heap objects
    EXPECT_EQ(first.resolve(other), nullptr);

    list.erase(0);
    EXPECT_EQ(first.resolve(list), nullptr);
    EXPECT_FALSE(first.index_in(list).has_value());
}

TEST(JsonRef, NamesOnlyMapsAndLists) {
    Json list = Json::array({Json::array({1}), 3, "text", nullptr});
    EXPECT_FALSE(JsonRef::of(list[0]).empty());
    for (std::size_t i = 1; i < list.size(); ++i) {
        EXPECT_TRUE(JsonRef::of(list[i]).empty()) << i;
    }
    // An empty handle finds nothing, not the first scalar.
    EXPECT_EQ(JsonRef().resolve(list), nullptr);
    // A list that is no list has no members to find.
    Json map = Json{{"a", Json::object()}};
    EXPECT_EQ(JsonRef::of(map["a"]).resolve(map), nullptr);
}

TEST(JsonRef, ComparesByElement) {
    Json list = steps_of(2);
    const JsonRef a = JsonRef::of(list[0]);
    EXPECT_EQ(a, JsonRef::of(list[0]));
    EXPECT_NE(a, JsonRef::of(list[1]));
    EXPECT_TRUE(a.refers_to(list[0]));
    EXPECT_FALSE(a.refers_to(list[1]));
}

// A map above the list gains members: its entries, the list among them, are copied, so only a
// keyed handle finds its element again, and keeps following it from there.
TEST(JsonRef, KeyedHandleFindsItsElementAfterTheRecordAboveIsCopied) {
    Json record = Json{{"sequence_id", 1}, {"steps", steps_of(3)}};
    const JsonRef plain = JsonRef::of(record["steps"][1]);
    const JsonRef keyed = JsonRef::of(record["steps"][1], "step_number");
    const auto storage = [&] { return record["steps"].get_ptr<const Json::array_t*>(); };
    const void* before = storage();
    for (int i = 0; i < 64 && storage() == before; ++i) record["k" + std::to_string(i)] = i;
    ASSERT_NE(storage(), before);

    EXPECT_EQ(plain.resolve(record["steps"]), nullptr);
    ASSERT_NE(keyed.resolve(record["steps"]), nullptr);
    EXPECT_EQ((*keyed.resolve(record["steps"]))["step_number"], 20);

    // Renumbered where its address still finds it: the handle takes the new number along.
    (*keyed.resolve(record["steps"]))["step_number"] = 25;
    EXPECT_EQ(keyed.index_in(record["steps"]), 1u);
    Json copy = record["steps"];
    ASSERT_NE(keyed.resolve(copy), nullptr);
    EXPECT_EQ((*keyed.resolve(copy))["step_number"], 25);
    EXPECT_TRUE(keyed.refers_to(copy[1]));
    EXPECT_FALSE(keyed.refers_to(copy[0]));
    EXPECT_EQ(keyed, JsonRef::of(copy[1], "step_number"));
    EXPECT_NE(keyed, JsonRef::of(copy[2], "step_number"));

    // Erased: found by neither.
    copy.erase(1);
    EXPECT_EQ(keyed.resolve(copy), nullptr);

    // Two elements with one value: the handle keeps to its own while its address finds it.
    Json twins = Json::array({Json{{"step_number", 5}, {"name", "a"}}, Json{{"step_number", 5}, {"name", "b"}}});
    const JsonRef second = JsonRef::of(twins[1], "step_number");
    EXPECT_EQ(second.index_in(twins), 1u);
    twins.insert(twins.begin(), Json{{"step_number", 1}});
    EXPECT_EQ(second.index_in(twins), 2u);
}

TEST(JsonRef, LocatorsFindTheirListAtEachUse) {
    Json record = Json{{"terms", nullptr}};
    const JsonLocator terms = list_member_locator(fixed_locator(record), "terms");
    ASSERT_NE(terms(), nullptr);
    EXPECT_TRUE(record["terms"].is_array());
    terms()->push_back(1);
    for (int i = 0; i < 40; ++i) record["k" + std::to_string(i)] = i;
    terms()->push_back(2);
    EXPECT_EQ(record["terms"], Json::array({1, 2}));
    // No map, or a member that is no list: nothing to edit.
    EXPECT_EQ(list_member_locator([]() -> Json* { return nullptr; }, "terms")(), nullptr);
    record["terms"] = "text";
    EXPECT_EQ(terms(), nullptr);
}

}  // namespace
}  // namespace velquor
