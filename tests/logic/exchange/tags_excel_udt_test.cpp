/*
 * Checks how rows that share a UDT_Name are gathered into a structure type while the remaining
 * rows stay plain tags. A group ends in one of three ways: it reuses an existing type with equal
 * members, creates a new definition with a free id, or falls back to plain tags with a note giving
 * the reason. In all three cases its tags are still imported; the udt_ fields on the entries show
 * whether a type was attached. Most tests build their sheet through one helper, which also checks
 * that the definitions passed in stay unchanged.
 */
#include <gtest/gtest.h>

#include "logic/exchange/tags_excel.h"
#include "peers/xlsx_peer.h"
#include "support/temp_dir.h"

namespace velquor::logic {
namespace {

using test::TempDir;

// The exact source text expected for a type made from the rows of motor_rows. Member order,
// four-space indentation and line breaks all count, because definitions are compared as strings.
const std::string MOTOR_SOURCE = "TYPE Motor_UDT :\nSTRUCT\n    Run : BOOL;\n    Speed : REAL;\nEND_STRUCT\nEND_TYPE";

// Rows of (UDT_Name, Element, Data Type, DIM, ADDRESS, UDT_Type) under the standard header.
TagWorkbookImport import_rows(const TempDir& dir, const Json& rows, const Json& udt_defs = Json::array()) {
    Json sheet = Json::array({Json::array({"UDT_Name", "Element", "Data Type", "DIM", "ADDRESS", "UDT_Type"})});
    // The first given row lands on sheet row 2, below the header, so the row at index 4 is
    // reported as row 6.
    for (const Json& r : rows) sheet.push_back(r);
    const auto file = dir / "udt.xlsx";
    test::make_sheet(sheet, file);
    // The copy is compared after the import to show that new types are handed back in new_udt_defs
    // and not added to the caller's list.
    const Json before = udt_defs;
    TagWorkbookImport result = import_tags_and_udts_from_excel(file, udt_defs);
    EXPECT_EQ(udt_defs, before);
    return result;
}

// Gives the two-member group that MOTOR_SOURCE describes. Both rows name the same type, so a test
// can vary the instance or the type without touching the members.
Json motor_rows(const char* inst = "Motor1", const char* type = "Motor_UDT") {
    return Json::array({Json::array({inst, "Run", "BOOL", nullptr, nullptr, type}),
                        Json::array({inst, "Speed", "REAL", nullptr, nullptr, type})});
}

// Serves both as an existing definition passed in and as the expected new one, so its keys must
// match what the import produces.
Json def(std::int64_t id, const std::string& name, const std::string& source) {
    return Json{{"udt_id", id}, {"name", name}, {"source", source}};
}

std::vector<std::string> names(const Json& entries) {
    std::vector<std::string> out;
    for (const Json& e : entries) out.push_back(e["name"].get<std::string>());
    return out;
}

// The type name stands in the group's second row alone and still applies to both entries. A null
// list of definitions works like an empty one, so the new type gets id 1.
TEST(TagUdtImport, GroupBecomesANewTypeAndPlainRowsStayTags) {
    TempDir dir;
    const auto file = dir / "hand.xlsx";
    test::make_sheet(Json::array({
                         Json::array({"udt name", "ELEMENT", "data type", "Qty", "PLC Address", "UDT Type"}),
                         Json::array({"Motor1", "Run", "BOOL", nullptr, nullptr, nullptr}),
                         Json::array({"Motor1", "Speed", "REAL", nullptr, nullptr, "Motor_UDT"}),
                         Json::array({nullptr, "Level", "REAL", 3, "HR:40001"}),
                     }),
                     file);
    const TagWorkbookImport r = import_tags_and_udts_from_excel(file, nullptr);
    EXPECT_EQ(r.new_udt_defs, Json::array({def(1, "Motor_UDT", MOTOR_SOURCE)}));
    EXPECT_EQ(r.new_udt_defs[0].begin().key(), "udt_id");
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_TRUE(r.notes.empty());
    ASSERT_EQ(r.entries.size(), 5u);
    // A grouped entry has the six fields of a plain tag plus three udt_ fields. Without an address
    // in the sheet, the base address is the instance name.
    EXPECT_EQ(r.entries[0], (Json{{"name", "Motor1.Run"},
                                  {"data_type", "BOOL"},
                                  {"description", ""},
                                  {"plc_address", "Motor1.Run"},
                                  {"array_dim", 1},
                                  {"initial_value", ""},
                                  {"udt_type", "Motor_UDT"},
                                  {"udt_instance", "Motor1"},
                                  {"udt_base_address", "Motor1"}}));
    EXPECT_EQ(std::prev(r.entries[0].end()).key(), "udt_base_address");
    EXPECT_EQ(r.entries[1]["name"], "Motor1.Speed");
    EXPECT_EQ(r.entries[1]["udt_type"], "Motor_UDT");
    for (int i = 0; i < 3; ++i) {
        const Json& e = r.entries[2 + i];
        EXPECT_EQ(e["name"], "Level[" + std::to_string(i) + "]");
        EXPECT_EQ(e["plc_address"], "HR:4000" + std::to_string(1 + i));
        EXPECT_FALSE(e.contains("udt_type"));
    }
}

TEST(TagUdtImport, ExistingTypesAreReusedOnlyWithEqualMembers) {
    TempDir dir;
    // The record is named "whatever" on purpose: the type is found by the name inside its source,
    // and "motor_udt" matches the sheet's Motor_UDT regardless of case.
    const auto existing = [](const std::string& members) {
        return Json::array({def(4, "whatever", "TYPE motor_udt :\nSTRUCT\n" + members + "END_STRUCT\nEND_TYPE")});
    };
    // The same members, written differently: reused under the type's own name.
    TagWorkbookImport r = import_rows(dir, motor_rows(), existing("  Run:BOOL;  Speed : REAL ;\n"));
    EXPECT_TRUE(r.new_udt_defs.empty());
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(r.entries[0]["udt_type"], "motor_udt");
    EXPECT_EQ(r.entries[1]["udt_type"], "motor_udt");

    const std::string note =
        "Motor1: imported as plain tags -- UDT type \"motor_udt\" already exists with different members (put a new "
        "name in the UDT_Type column, or edit the type first).";
    // Each variant differs in one respect: member order, letter case of a member, an array of one
    // element instead of a scalar, an extra member, or another data type. Any of these must
    // prevent reuse, since the tags would no longer fit the type.
    for (const char* members : {"    Speed : REAL;\n    Run : BOOL;\n", "    run : BOOL;\n    Speed : REAL;\n",
                                "    Run : ARRAY[0..0] OF BOOL;\n    Speed : REAL;\n",
                                "    Run : BOOL;\n    Speed : REAL;\n    Extra : INT;\n",
                                "    Run : BOOL;\n    Speed : TIME;\n"}) {
        r = import_rows(dir, motor_rows(), existing(members));
        EXPECT_TRUE(r.new_udt_defs.empty()) << members;
        EXPECT_EQ(r.notes, std::vector<std::string>{note}) << members;
        EXPECT_EQ(names(r.entries), (std::vector<std::string>{"Motor1.Run", "Motor1.Speed"}));
        // A refused group must not carry a link to the type it failed to match.
        EXPECT_FALSE(r.entries[0].contains("udt_instance"));
    }

    // A source that does not parse hides its type but keeps its id.
    r = import_rows(dir, motor_rows(), Json::array({def(1, "Motor_UDT", "TYPE Motor_UDT : STRUCT oops")}));
    // Id 1 stays taken although its source is unusable, so the new type gets 2. Its name does not
    // block the new Motor_UDT.
    EXPECT_EQ(r.new_udt_defs, Json::array({def(2, "Motor_UDT", MOTOR_SOURCE)}));
}

// Ids 1 and 3 are in use, so TypeA gets 2 and TypeB gets 4; the record without an id occupies
// nothing. The two groups have equal members but different type names, and both types are created.
TEST(TagUdtImport, NewIdsAreTheSmallestFreeOnes) {
    TempDir dir;
    Json rows = motor_rows("M1", "TypeA");
    for (const Json& row : motor_rows("M2", "TypeB")) rows.push_back(row);
    const Json existing = Json::array({def(1, "X", "broken"), def(3, "Y", "broken"), Json{{"name", "no id"}}});
    const TagWorkbookImport r = import_rows(dir, rows, existing);
    ASSERT_EQ(r.new_udt_defs.size(), 2u);
    EXPECT_EQ(r.new_udt_defs[0]["udt_id"], 2);
    EXPECT_EQ(r.new_udt_defs[0]["name"], "TypeA");
    EXPECT_EQ(r.new_udt_defs[1]["udt_id"], 4);
}

TEST(TagUdtImport, RefusedGroupsBecomePlainTagsWithTheirReason) {
    TempDir dir;
    // Leaving out udt_type gives an empty cell, and the type name then comes from the instance
    // name. DIM and ADDRESS stay empty.
    const auto row = [](const char* inst, const char* elem, const char* type, const char* udt_type = nullptr) {
        return Json::array({inst, elem, type, nullptr, nullptr, udt_type ? Json(udt_type) : Json()});
    };
    // The checks cover the instance name, the type name, the member names and the member types.
    // Names are compared without regard to case, so Run and RUN collide. VAR_INPUT passes as a
    // member name but is refused once the members are taken together.
    const std::vector<std::pair<Json, std::string>> cases{
        {Json::array({row("Motor 1", "Run", "BOOL")}), "\"Motor 1\" is not a plain structure name"},
        {Json::array({row("Soft_PLC: OUTPUTS", "Run", "BOOL")}), "\"Soft_PLC: OUTPUTS\" is not a plain structure name"},
        {Json::array({row("A:B:C", "Run", "BOOL")}), "\"A:B:C\" is not a plain structure name"},
        {Json::array({row("Time", "Run", "BOOL")}), "\"Time\" is not a plain structure name"},
        {Json::array({row("M", "Run", "BOOL", "Bad-Type")}), "type name \"Bad-Type\" is not a valid identifier"},
        {Json::array({row("M", "Type", "BOOL")}), "element \"Type\" is not a valid member name"},
        {Json::array({row("M", "Run", "BOOL"), row("M", "RUN", "INT")}), "element \"RUN\" appears twice"},
        {Json::array({row("M", "Run", "SINT")}), "SINT cannot be a UDT member type"},
        {Json::array({row("M", "Run", "UDT")}), "UDT cannot be a UDT member type"},
        {Json::array({row("M", "VAR_INPUT", "BOOL")}), "its members do not form a valid UDT"},
    };
    for (const auto& [rows, reason] : cases) {
        const TagWorkbookImport r = import_rows(dir, rows);
        const std::string inst = rows[0][0].get<std::string>();
        // One note stands for the whole group, however many rows it has: Run and RUN are two rows
        // with a single reason.
        EXPECT_EQ(r.notes, std::vector<std::string>{inst + ": imported as plain tags -- " + reason + "."});
        EXPECT_TRUE(r.new_udt_defs.empty()) << reason;
        ASSERT_EQ(r.entries.size(), rows.size());
        EXPECT_EQ(r.entries[0]["name"], inst + "." + rows[0][1].get<std::string>());
        // Six fields means a plain tag, without any of the three udt_ fields.
        EXPECT_EQ(r.entries[0].size(), 6u);
    }
    // Timer is no ST word.
    EXPECT_TRUE(import_rows(dir, Json::array({row("Timer", "Run", "BOOL")})).notes.empty());
}

// The type name of "Soft_PLC:OUTPUTS" is the part after the device prefix, while the entries keep
// the full instance name.
TEST(TagUdtImport, DevicePrefixArraysDatesAndRowOrder) {
    TempDir dir;
    const Json rows = Json::array({
        Json::array({"Soft_PLC:OUTPUTS", "Valve1", "BOOL", nullptr, "CO:1"}),
        Json::array({nullptr, "Plain1", "INT"}),
        Json::array({"Soft_PLC:OUTPUTS", "Hist", "REAL", 4}),
        Json::array({"Soft_PLC:OUTPUTS", "Stamp", "DATE_TIME"}),
        Json::array({"Soft_PLC:OUTPUTS", "Bad", "Motor_UDT"}),  // skipped by the row reader: no member
        Json::array({nullptr, "Plain2", "INT"}),
        Json::array({"Motor2", "Run", "BOOL", nullptr, nullptr, "Motor_UDT"}),
        Json::array({"Motor2", "Speed", "REAL", nullptr, nullptr, "Motor_UDT"}),
        Json::array({"Motor3", "Run", "BOOL", nullptr, nullptr, "motor_udt"}),
        Json::array({"Motor3", "Speed", "REAL", nullptr, nullptr, nullptr}),
        Json::array({"Motor4", "Run", "BOOL", nullptr, nullptr, "Motor_UDT"}),
    });
    const TagWorkbookImport r = import_rows(dir, rows);
    // The unreadable row is dropped before grouping, so it costs the group one member and does not
    // turn it into plain tags.
    EXPECT_EQ(r.skipped, (SkippedRows{{6, "unknown Data Type 'MOTOR_UDT'"}}));
    ASSERT_EQ(r.new_udt_defs.size(), 2u);
    // DIM 4 becomes the bounds 0..3, and DATE_TIME is written as DT in the source, while the tag
    // entry keeps DATE_TIME.
    EXPECT_EQ(r.new_udt_defs[0],
              def(1, "OUTPUTS",
                  "TYPE OUTPUTS :\nSTRUCT\n    Valve1 : BOOL;\n    Hist : ARRAY[0..3] OF REAL;\n    Stamp : DT;\nEND_STRUCT\nEND_TYPE"));
    EXPECT_EQ(r.new_udt_defs[1], def(2, "Motor_UDT", MOTOR_SOURCE));
    // Motor4 has Run but no Speed. It is measured against the Motor_UDT that Motor2 created
    // earlier in the same import, which already counts as existing.
    EXPECT_EQ(r.notes, std::vector<std::string>{
                           "Motor4: imported as plain tags -- UDT type \"Motor_UDT\" already exists with different "
                           "members (put a new name in the UDT_Type column, or edit the type first)."});
    // A group's entries stand together at the place of its first row. Plain1 is the second data
    // row, yet it comes after Hist and Stamp, which belong to the group begun in the first.
    EXPECT_EQ(names(r.entries),
              (std::vector<std::string>{"Soft_PLC:OUTPUTS.Valve1", "Soft_PLC:OUTPUTS.Hist[0]", "Soft_PLC:OUTPUTS.Hist[1]",
                                        "Soft_PLC:OUTPUTS.Hist[2]", "Soft_PLC:OUTPUTS.Hist[3]", "Soft_PLC:OUTPUTS.Stamp",
                                        "Plain1", "Plain2", "Motor2.Run", "Motor2.Speed", "Motor3.Run", "Motor3.Speed",
                                        "Motor4.Run"}));
    EXPECT_EQ(r.entries[0]["plc_address"], "CO:1");
    EXPECT_EQ(r.entries[0]["udt_instance"], "Soft_PLC:OUTPUTS");
    EXPECT_EQ(r.entries[0]["udt_type"], "OUTPUTS");
    EXPECT_EQ(r.entries[2]["plc_address"], "Soft_PLC:OUTPUTS.Hist[1]");
    EXPECT_EQ(r.entries[2]["array_dim"], 4);
    EXPECT_EQ(r.entries[5]["data_type"], "DATE_TIME");
    // Motor3's first UDT_Type names the type created for Motor2 in another case: reused as written first.
    EXPECT_EQ(r.entries[10]["udt_type"], "Motor_UDT");
}

TEST(TagUdtImport, HelperRules) {
    for (const char* ok : {"Motor1", "_x", "Timer", "a_B_9"}) EXPECT_TRUE(_valid_ident(ok)) << ok;
    // Covers an empty name, a leading digit, a space, a non-ASCII letter, a hyphen and reserved
    // words. The reserved words are refused in any letter case, as "type" and "Date_And_Time"
    // show.
    for (const char* bad : {"", "9a", "Motor 1", "Grüße", "type", "Date_And_Time", "END_STRUCT", "a-b"})
        EXPECT_FALSE(_valid_ident(bad)) << bad;
    // Pins the size of the reserved word set, so adding or removing a word there needs a change
    // here as well.
    EXPECT_EQ(ST_RESERVED.size(), 46u);
    // A dimension of 1 is written as a plain member; a dimension of 10 becomes an array with
    // bounds 0..9.
    EXPECT_EQ(_udt_source("Motor_UDT", {{"Run", "BOOL", 1}, {"Speed", "REAL", 1}, {"Hist", "REAL", 10}}),
              "TYPE Motor_UDT :\nSTRUCT\n    Run : BOOL;\n    Speed : REAL;\n    Hist : ARRAY[0..9] OF REAL;\nEND_STRUCT\nEND_TYPE");
    // The split is made at the last dot, so nested names keep their inner dots on the left.
    // Without a dot the instance part is empty and the whole name is the element.
    EXPECT_EQ(split_udt_element("Soft_PLC:OUTPUTS.Valve1"), (std::pair<std::string, std::string>{"Soft_PLC:OUTPUTS", "Valve1"}));
    EXPECT_EQ(split_udt_element("Motor1.Sub.Run"), (std::pair<std::string, std::string>{"Motor1.Sub", "Run"}));
    EXPECT_EQ(split_udt_element("Auto_Mode"), (std::pair<std::string, std::string>{"", "Auto_Mode"}));
}

}  // namespace
}  // namespace velquor::logic
