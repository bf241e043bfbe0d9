// Value equality of records: key order, number kinds and the exactness of mixed comparisons.
#include <gtest/gtest.h>

#include <vector>

#include "core/json_codec.h"
#include "core/records_equal.h"

namespace velquor {
namespace {

// Both texts go through json_loads first, so the way a number is spelled matters. 9007199254740993
// is 2^53 + 1, which no double can hold: a comparison that converted it to double would round it
// to 2^53 and call it equal to 9007199254740992.0.
TEST(RecordsEqual, ComparesValuesNotKeyOrderOrNumberKinds) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // 18446744073709551615 is 2^64 - 1 and has the same 64 bits as -1, so its second row catches a
    // comparison that casts between signed and unsigned.
    const std::vector<Case> cases{
        {R"({"x": 1, "y": 2})", R"({"y": 2, "x": 1})", true},
        {R"({"x": 100})", R"({"x": 100.0})", true},
        {R"({"x": 100})", R"({"x": 100.5})", false},
        {R"({"w": [1, {"a": 1, "b": 2}]})", R"({"w": [1.0, {"b": 2, "a": 1}]})", true},
        {R"([1, 2])", R"([2, 1])", false},
        {R"({"x": 1})", R"({"x": 1, "y": 1})", false},
        {R"({"x": 1, "y": 1})", R"({"x": 1, "z": 1})", false},
        {R"({"v": true})", R"({"v": 1})", false},
        {R"({"v": null})", R"({"v": 0})", false},
        {R"({"v": "1"})", R"({"v": 1})", false},
        {R"({"v": 18446744073709551615})", R"({"v": 18446744073709551615})", true},
        {R"({"v": 18446744073709551615})", R"({"v": -1})", false},
        {R"({"v": 9007199254740993})", R"({"v": 9007199254740992.0})", false},  // exact, as Python
        {R"({"v": -3})", R"({"v": -3.0})", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(records_equal(json_loads(c.a), json_loads(c.b)), c.equal) << c.a << " vs " << c.b;
        // The swapped call checks symmetry, so an extra key is tried on either side.
        EXPECT_EQ(records_equal(json_loads(c.b), json_loads(c.a)), c.equal) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace velquor
