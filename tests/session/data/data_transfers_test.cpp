// Data transfers through a fake pipeline: every write lands in the cache and runs the check
// again for its tag, as the operator-write path does.
#include <gtest/gtest.h>

#include "session/data/data_transfers.h"
#include "session/tags/display_support_values.h"

using namespace velquor;

namespace {

Json transfer(int id, const std::string& a, const std::string& b, const std::string& dir = "A to B",
              const std::string& mode = "On Update", const std::string& trig = "") {
    return Json{{"transfer_id", id}, {"name", "Transfer " + std::to_string(id)},
                {"tag_a", a},        {"tag_b", b},
                {"direction", dir},  {"trigger_mode", mode},
                {"trigger_tag", trig}, {"enabled", true}};
}

Json tags_named(std::initializer_list<const char*> names) {
    Json out = Json::array();
    for (const char* n : names) out.push_back({{"name", n}, {"data_type", "INT"}});
    return out;
}

struct Pipeline {
    Json transfers = Json::array();
    Json tags = tags_named({"A", "B", "C", "T", "X"});
    std::uint64_t generation = 1;
    std::unordered_map<std::string, Json> values;
    std::vector<std::pair<std::string, Json>> writes;
    int browses = 0;
    // What the target tag keeps of a written value (the write path's coercion).
    std::function<Json(const std::string&, const Json&)> coerce = [](const std::string&, const Json& v) { return v; };
    DataTransfers dt{DataTransfers::Links{
        transfers, values, [this](const std::string& n, const Json& v) { deliver(n, v, true); },
        [this] {
            ++browses;
            return tags;
        },
        [this] { return std::pair<std::uint64_t, std::size_t>(generation, tags.size()); }}};

    // A value through the pipeline: into the cache, then the check.
    void deliver(const std::string& name, const Json& value, bool written = false) {
        if (written) writes.emplace_back(name, value);
        const Json stored = written ? coerce(name, value) : value;
        values[name] = stored;
        dt.check_triggers(name, stored);
    }
};

using Writes = std::vector<std::pair<std::string, Json>>;

TEST(DataTransfer, OnUpdateCopiesOnlyWhatDiffersFromTheTarget) {
    Pipeline p;
    p.transfers.push_back(transfer(1, "A", "B"));
    p.values["B"] = 5;
    p.deliver("A", 5.0);  // equal to B as a number
    EXPECT_TRUE(p.writes.empty());
    p.deliver("A", 7);
    EXPECT_EQ(p.writes, (Writes{{"B", 7}}));
    p.deliver("B", 9);  // B is never a source of "A to B"
    EXPECT_EQ(p.writes.size(), 1u);
}

TEST(DataTransfer, InactiveRecordsNeverCopy) {
    for (Json t : {transfer(1, "A", "A"), transfer(1, "", "B"), transfer(1, "A", "")}) {
        Pipeline p;
        p.transfers.push_back(t);
        p.deliver("A", 1);
        p.dt.run_all_once();
        EXPECT_TRUE(p.writes.empty()) << t.dump();
    }
    Pipeline p;
    Json t = transfer(1, "A", "B");
    t.erase("enabled");
    p.transfers.push_back(t);
    p.deliver("A", 1);
    p.dt.run_all_once();
    EXPECT_TRUE(p.writes.empty());
}

TEST(DataTransfer, BidirectionalOnUpdateStopsAfterOneCopy) {
    Pipeline p;
    p.transfers.push_back(transfer(1, "A", "B", "Bidirectional"));
    p.deliver("A", 3);
    EXPECT_EQ(p.writes, (Writes{{"B", 3}}));
    p.deliver("B", 4);
    EXPECT_EQ(p.writes, (Writes{{"B", 3}, {"A", 4}}));
}

TEST(DataTransfer, BidirectionalTagTriggerSwapsOnEachEdge) {
    Pipeline p;
    p.transfers.push_back(transfer(1, "A", "B", "Bidirectional", "Tag Trigger", "T"));
    p.values["A"] = 1;
    p.values["B"] = 2;
    p.deliver("T", true);
    EXPECT_EQ(p.writes, (Writes{{"A", 2}, {"B", 1}}));
    p.deliver("T", 1);  // still on
    EXPECT_EQ(p.writes.size(), 2u);
    p.deliver("T", 0);
    p.deliver("T", "on");
    EXPECT_EQ(p.values["A"], 1);
    EXPECT_EQ(p.values["B"], 2);
}

TEST(DataTransfer, TriggerStatesFollowTheTriggerRule) {
    // value sequence -> number of edges that fired
    const std::vector<std::pair<std::vector<Json>, int>> cases = {
        {{" 1"}, 0},
        {{2}, 1},
        {{"TRUE", "1", 0, "on"}, 2},
        {{false, true, true, true}, 1},
    };
    for (const auto& [seq, fired] : cases) {
        Pipeline p;
        p.transfers.push_back(transfer(1, "A", "B", "A to B", "Tag Trigger", "T"));
        p.values["A"] = 10;
        for (const Json& v : seq) p.deliver("T", v);
        EXPECT_EQ(static_cast<int>(p.writes.size()), fired) << Json(seq).dump();
    }
}

TEST(DataTransfer, TriggerWithoutSourceValueConsumesTheEdge) {
    Pipeline p;
    p.transfers.push_back(transfer(1, "A", "B", "A to B", "Tag Trigger", "T"));
    p.deliver("T", 1);
    EXPECT_TRUE(p.writes.empty());
    p.values["A"] = 4;
    p.deliver("T", 1);  // no new edge
    EXPECT_TRUE(p.writes.empty());
}

TEST(DataTransfer, OneTimeSyncTakesOnlyOnUpdateTransfers) {
    Pipeline p;
    Json no_mode = transfer(1, "A", "B");
    no_mode.erase("trigger_mode");
    p.transfers = Json::array({no_mode, transfer(2, "C", "X", "Bidirectional"),
                               transfer(3, "A", "T", "A to B", "Tag Trigger", "T")});
    p.values["A"] = 1;
    p.values["X"] = 8;
    p.dt.run_all_once();
    // Only C is unknown: X's value goes to C; the record without a mode and the trigger one stay.
    EXPECT_EQ(p.writes, (Writes{{"C", 8}}));
    p.writes.clear();
    p.dt.run_all_once();  // unconditional, even when equal
    EXPECT_EQ(p.writes, (Writes{{"X", 8}}));
    // A record without a mode still copies reactively.
    p.writes.clear();
    p.deliver("A", 2);
    EXPECT_EQ(p.writes, (Writes{{"B", 2}}));
}

TEST(DataTransfer, StructuresMoveTheirCommonElements) {
    Pipeline p;
    p.tags = tags_named({"Motor1.Speed", "Motor1.Run", "Motor2.Run", "Motor2.Amps"});
    p.transfers.push_back(transfer(1, "Motor1", "Motor2"));
    p.deliver("Motor1.Speed", 50);
    EXPECT_TRUE(p.writes.empty());
    p.deliver("Motor1.Run", true);
    EXPECT_EQ(p.writes, (Writes{{"Motor2.Run", true}}));
}

TEST(DataTransfer, PairsAreCachedPerTagListGeneration) {
    Pipeline p;
    p.tags = tags_named({"M1.a", "M2.a"});
    p.transfers.push_back(transfer(1, "M1", "M2"));
    p.deliver("M1.a", 1);
    p.deliver("M1.a", 2);
    EXPECT_EQ(p.browses, 1);
    // A rename that keeps the count changes the generation: the pairs are computed again.
    p.tags = tags_named({"M1.a", "M2.b"});
    p.generation++;
    p.writes.clear();
    p.deliver("M1.a", 3);
    EXPECT_EQ(p.browses, 2);
    EXPECT_TRUE(p.writes.empty());
    p.dt.invalidate_pairs();
    p.deliver("M1.a", 4);
    EXPECT_EQ(p.browses, 3);
}

TEST(DataTransfer, RecordEditedDuringLiveEditIsSeenAtOnce) {
    Pipeline p;
    p.transfers.push_back(transfer(1, "A", "B"));
    p.dt.set_live_edit(true);
    p.deliver("A", 1);
    p.transfers[0]["tag_b"] = "C";
    p.deliver("A", 2);
    EXPECT_EQ(p.writes, (Writes{{"B", 1}, {"C", 2}}));
}

TEST(DataTransfer, ChainsPropagateDepthFirst) {
    Pipeline p;
    p.transfers = Json::array({transfer(1, "A", "B"), transfer(2, "B", "C")});
    p.deliver("A", 6);
    EXPECT_EQ(p.writes, (Writes{{"B", 6}, {"C", 6}}));
}

TEST(DataTransfer, ALoopThatNeverSettlesIsCut) {
    Pipeline p;
    p.transfers.push_back(transfer(1, "A", "B", "Bidirectional"));
    // Each side keeps its own type: B a text, A a number, so the values never compare equal.
    p.coerce = [](const std::string& n, const Json& v) { return n == "B" ? Json(v.dump()) : Json(v.is_string() ? 1 : 0); };
    p.deliver("A", 1);
    EXPECT_EQ(p.writes.size(), static_cast<std::size_t>(DataTransfers::MAX_NESTING));
    // The guard resets: the next value is copied again.
    p.writes.clear();
    p.deliver("A", 2);
    EXPECT_FALSE(p.writes.empty());
}

}  // namespace
