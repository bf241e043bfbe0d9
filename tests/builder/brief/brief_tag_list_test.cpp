// The tag list a brief project is built into: tag records, duplicates, groups made UDT instances
// with their type sources (compiled by the logic engine), and group bindings.
#include <gtest/gtest.h>

#include "builder/brief/core.h"
#include "logic/logic_test_support.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

// Returns the message of the BriefError that f throws, so a test can compare the exact text. "<no
// error>" stands for a call that threw nothing; an exception of an unrelated type passes through
// and fails the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const BriefError& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(BriefTagList, TagRecords) {
    TagList tl;
    EXPECT_EQ(tl.add("Batch_Count", "DINT", "Cases", true, 0), "Batch_Count");
    tl.add("Plain");
    // The JSON argument adds keys to the record or replaces them: its description wins over the
    // empty one passed before it, and units becomes an extra key.
    tl.add("Fill", "REAL", "", false, 5.0, Json{{"description", "from extra"}, {"units", "s"}});
    tl.add("Half", "REAL", "", false, 0.5);
    tl.add("Flag", "BOOL", "", false, true);
    tl.add("Name", "STRING", "", false, "abc");
    const Json& t = tl.tags();
    // Initial values are stored as text whatever their C++ type: 0 becomes "0", 5.0 keeps its
    // decimal as "5.0" and true becomes "True". An omitted one becomes "".
    EXPECT_EQ(t[0].dump(), Json::parse(R"({"name": "Batch_Count", "data_type": "DINT", "description": "Cases",
        "plc_address": "Batch_Count", "array_dim": 1, "initial_value": "0", "retentive": true})").dump());
    // Every record says whether it is retentive: an absent key would read as retentive.
    EXPECT_EQ(t[1]["retentive"], false);
    EXPECT_EQ(t[1]["initial_value"], "");
    EXPECT_EQ(t[1]["data_type"], "BOOL");
    EXPECT_EQ(t[2]["initial_value"], "5.0");
    EXPECT_EQ(t[2]["description"], "from extra");
    EXPECT_EQ(t[2]["units"], "s");
    EXPECT_EQ(t[3]["initial_value"], "0.5");
    EXPECT_EQ(t[4]["initial_value"], "True");
    EXPECT_EQ(t[5]["initial_value"], "abc");
    for (const Json& rec : t) EXPECT_TRUE(rec["retentive"].is_boolean()) << rec.dump();
}

TEST(BriefTagList, DuplicatesAndRawRecords) {
    TagList tl;
    tl.add("A.X");
    EXPECT_EQ(error_of([&] { tl.add("A.X", "INT"); }), "duplicate tag A.X");
    // The refused add must leave the list as it was, still with the one BOOL record.
    EXPECT_EQ(tl.tags().size(), 1u);
    // Raw records skip the duplicate check that add makes. The second A.X is appended as well,
    // giving three records, and the type lookup then answers with the later REAL.
    tl.extend_raw(Json::array({{{"name", "Raw.T"}, {"data_type", "INT"}}, {{"name", "A.X"}, {"data_type", "REAL"}}}));
    EXPECT_EQ(tl.tags().size(), 3u);
    EXPECT_EQ(tl.types().at("A.X"), "REAL");
    // Names brought in raw still count as taken when add is called afterwards.
    EXPECT_EQ(error_of([&] { tl.add("Raw.T"); }), "duplicate tag Raw.T");
    // A raw dotted tag is no group member.
    EXPECT_EQ(tl.group("Raw"), nullptr);
    EXPECT_EQ(error_of([&] { make_udt_instances(tl, Json{{"Raw", "Raw_T"}}); }), "no tags in group Raw");
    // A raw record must carry a data_type; without one the call throws.
    EXPECT_THROW(tl.extend_raw(Json::array({{{"name", "NoType"}}})), BriefKeyError);
}

TEST(BriefTagList, UdtInstances) {
    TagList tl;
    // The member comment in the type source is the bare text: the "Op 10: " prefix and the
    // bracketed address at the end are dropped, which leaves "Clamp closed".
    tl.add("Clamp1.Closed", "BOOL", "Op 10: Clamp closed  [RIO_1.DI.Bit2]");
    // The line break becomes a space in the source, where it would otherwise end the // comment
    // early, but stays in the descriptions.
    tl.add("Clamp1.Pos", "REAL", "Position\nin mm");
    // A description of blanks gives no comment in the source, yet the descriptions keep it
    // unchanged.
    tl.add("Clamp1.Spare", "INT", "   ");
    tl.add("Other", "BOOL");
    tl.add("Clamp2.Closed", "INT");
    tl.add("Clamp2.Pos", "BOOL");
    tl.add("Clamp2.Spare", "INT");
    tl.add("Valve.Open", "BOOL", "Valve open");
    // Three groups share two types, so two definitions come back, numbered from 1. Clamp_T takes
    // its member types from Clamp1.
    const Json defs = make_udt_instances(tl, Json{{"Clamp1", "Clamp_T"}, {"Valve", "Valve_T"}, {"Clamp2", "Clamp_T"}});
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0]["udt_id"], 1);
    EXPECT_EQ(defs[0]["name"], "Clamp_T");
    EXPECT_EQ(defs[0]["source"],
              "TYPE Clamp_T :\nSTRUCT\n    Closed : BOOL;  // Clamp closed\n    Pos : REAL;  // Position in mm\n"
              "    Spare : INT;\nEND_STRUCT\nEND_TYPE");
    EXPECT_EQ(defs[0]["descriptions"].dump(),
              Json({{"Closed", "Clamp closed"}, {"Pos", "Position\nin mm"}, {"Spare", "   "}}).dump());
    EXPECT_EQ(defs[1]["udt_id"], 2);
    // The second instance (other data types, same names) only has its tags marked.
    const Json& c2 = tl.tags()[4];
    EXPECT_EQ(c2["udt_type"], "Clamp_T");
    EXPECT_EQ(c2["udt_instance"], "Clamp2");
    EXPECT_EQ(c2["udt_base_address"], "Clamp2");
    // The tag keeps its own address; only the udt_ keys are added to the record.
    EXPECT_EQ(c2["plc_address"], "Clamp2.Closed");
    EXPECT_FALSE(tl.tags()[3].contains("udt_type"));

    logic::LogicEngine engine;
    const auto messages = engine.load(Json::array(), defs);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages.empty()) << messages.front();

    EXPECT_EQ(make_udt_instances(tl, Json::object()), Json::array());
}

TEST(BriefTagList, UdtFailures) {
    TagList tl;
    tl.add("A.X");
    tl.add("A.Y");
    tl.add("B.Y");
    tl.add("B.X");
    tl.add("C.X");
    // Member order is part of the comparison: A has X, Y and B has Y, X, which is refused although
    // the names are the same.
    EXPECT_EQ(error_of([&] { make_udt_instances(tl, Json{{"A", "T"}, {"B", "T"}}); }), "B: members differ from other T instances");
    // C has only X, so a missing member is refused too.
    EXPECT_EQ(error_of([&] { make_udt_instances(tl, Json{{"A", "T"}, {"C", "T"}}); }), "C: members differ from other T instances");
    EXPECT_EQ(error_of([&] { make_udt_instances(tl, Json{{"Nope", "T"}}); }), "no tags in group Nope");
}

TEST(BriefTagList, UdtSourceAndBindings) {
    const UdtMembers members{{"Open", "BOOL"}, {"Pos", "REAL"}};
    EXPECT_EQ(udt_source("Valve_T", members, Json{{"Open", "Valve open"}}),
              "TYPE Valve_T :\nSTRUCT\n    Open : BOOL;  // Valve open\n    Pos : REAL;\nEND_STRUCT\nEND_TYPE");
    // The plain form has to match udt_source without descriptions character for character.
    EXPECT_EQ(_udt_source_plain("Valve_T", members), udt_source("Valve_T", members));
    EXPECT_EQ(_udt_source_plain("Valve_T", members),
              "TYPE Valve_T :\nSTRUCT\n    Open : BOOL;\n    Pos : REAL;\nEND_STRUCT\nEND_TYPE");

    TagList tl;
    tl.add("Valve1.Open");
    tl.add("Valve1.Pos", "REAL");
    // Each member of the group gives one pair, from the prefix plus member name to the full tag
    // name: v.Open is bound to Valve1.Open.
    EXPECT_EQ(group_bindings("v", "Valve1", tl).dump(),
              Json({{"v.Open", "Valve1.Open"}, {"v.Pos", "Valve1.Pos"}}).dump());
    // An unknown group throws here instead of giving an empty set of bindings.
    EXPECT_THROW(group_bindings("v", "Valve2", tl), BriefKeyError);
}

}  // namespace
