// The order of the FUNCTION_BLOCKs: passes of ready blocks, cycles reported and left in order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/exchange/tia_portal_export.h"

namespace {

using namespace velquor::tia_portal;

struct BlockCase {
    const char* what;
    std::vector<std::pair<std::string, std::vector<std::string>>> input;  // name, depends_on
    std::vector<std::string> order;
    std::string cycle;  // the quoted names of the cycle line, "" for none
};

std::string cycle_line(const std::string& names) {
    return "Blocks " + names +
           " depend on each other in a cycle (mutual FB instantiation/'call') -- TIA Portal can't import that "
           "without a manual forward declaration this export doesn't attempt. Left in original order; fix the "
           "cycle in Velquor Studio or in TIA after import.";
}

TEST(TiaPortalBlocks, OrderByDependency) {
    const std::vector<BlockCase> cases{
        {"empty", {}, {}, ""},
        {"no dependencies keep their order", {{"FB_A", {}}, {"FB_B", {}}, {"FB_C", {}}}, {"FB_A", "FB_B", "FB_C"}, ""},
        {"one pass later", {{"B", {"A"}}, {"A", {}}, {"C", {}}}, {"A", "C", "B"}, ""},
        {"three passes", {{"C", {"B"}}, {"B", {"A"}}, {"A", {}}}, {"A", "B", "C"}, ""},
        // A block made ready in a pass waits for the next one, even when its dependency came first.
        {"no feeding within a pass", {{"A", {}}, {"B", {"A"}}, {"C", {}}}, {"A", "C", "B"}, ""},
        {"unknown names ignored", {{"B", {"Q"}}, {"A", {}}}, {"B", "A"}, ""},
        {"self dependency", {{"A", {}}, {"S", {"S"}}, {"T", {}}}, {"A", "T", "S"}, "'S'"},
        {"cycle and its dependant", {{"A", {}}, {"X", {"Y"}}, {"Y", {"X"}}, {"Z", {"X"}}}, {"A", "X", "Y", "Z"},
         "'X', 'Y', 'Z'"},
    };
    for (const BlockCase& c : cases) {
        std::vector<SclBlockResult> blocks;
        for (const auto& [name, deps] : c.input) blocks.push_back({name, "text of " + name, {}, deps, {}});
        const auto before = blocks;
        std::vector<std::string> warnings{"earlier"};
        const auto ordered = _order_blocks_by_dependency(blocks, warnings);
        std::vector<std::string> names;
        for (const auto& b : ordered) {
            names.push_back(b.name);
            EXPECT_EQ(b.text, "text of " + b.name) << c.what;
        }
        EXPECT_EQ(names, c.order) << c.what;
        EXPECT_EQ(blocks, before) << c.what;
        std::vector<std::string> want{"earlier"};
        if (!c.cycle.empty()) want.push_back(cycle_line(c.cycle));
        EXPECT_EQ(warnings, want) << c.what;
    }
}

TEST(TiaPortalBlocks, BlocksOfOneNameAreBothKept) {
    // An FB and a routine of one name: neither may vanish from the file.
    std::vector<std::string> warnings;
    const std::vector<SclBlockResult> blocks{
        {"FB_Mixer", "fb", {}, {}, {}}, {"FB_Mixer", "routine", {}, {"FB_Valve"}, {}}, {"FB_Valve", "v", {}, {}, {}}};
    const auto ordered = _order_blocks_by_dependency(blocks, warnings);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].text, "fb");
    EXPECT_EQ(ordered[1].text, "v");
    EXPECT_EQ(ordered[2].text, "routine");
    EXPECT_TRUE(warnings.empty());
}

}  // namespace
