/*
 * Checks the model code that turns structure types into editor rows, source text and tags. Most
 * tests build definition records with def(), then pass them either as a parsed registry or as the
 * raw JSON array, depending on what the called function takes. Results are compared whole, as
 * text, lists or JSON, because the order of members, tags and keys is part of what is promised.
 * Two tests take their expected JSON from a python3 child process, and one reads a checked-in
 * table. The tests share helper functions but no data, so each can run alone or next to the
 * others.
 */
#include "logic/model/udt_editor_types.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/json_codec.h"
#include "logic/st/st_parser.h"

namespace velquor::logic {
namespace {

using Strings = std::vector<std::string>;
using Leaves = std::vector<std::pair<std::string, std::string>>;

// The members string goes unchanged between STRUCT and END_STRUCT, so the caller supplies the
// semicolons; a text such as "A : ;" gives a record that does not parse, which several tests want.
// A null descriptions argument leaves the key out instead of storing a null.
Json def(const std::string& name, const std::string& members, Json descriptions = nullptr) {
    Json d{{"name", name}, {"source", "TYPE " + name + " : STRUCT " + members + " END_STRUCT END_TYPE"}};
    if (!descriptions.is_null()) d["descriptions"] = std::move(descriptions);
    return d;
}

// What python3 prints for a short script (its stdout, whole).
std::string python(const std::string& script) {
    // One file per process: ctest runs the tests of this suite side by side.
    const std::string path = ::testing::TempDir() + "udt_types_peer_" + std::to_string(getpid()) + ".py";
    {
        // The inner scope ends the stream's life before popen runs, which flushes and closes the
        // file; otherwise python could read an empty or partial script.
        std::ofstream f(path);
        f << script;
    }
    // Mode "r" captures stdout alone. Anything python writes to stderr goes to the test's own
    // stderr and is not part of the result.
    FILE* p = popen((std::string(VELQUOR_PYTHON) + " " + path).c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    // The count returned by fread drives the loop, so bytes are appended exactly as they came, and
    // a zero count ends it at end of output.
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the child to end, so the script file is removed only after python is done
    // with it. The value is a wait status and is nonzero for a failing exit code as well as for a
    // signal.
    const int rc = pclose(p);
    std::remove(path.c_str());
    // Failures come back as ordinary text: the caller's EXPECT_EQ then fails and prints the reason
    // next to the expected JSON.
    if (rc != 0) return "python failed: " + out;
    return out;
}

// Empty inst or udt leaves that key out, so tag("X", "INT") is a plain tag that belongs to no
// instance. No address is set either.
Json tag(const std::string& name, const std::string& type, const std::string& inst = {},
         const std::string& udt = {}) {
    Json t{{"name", name}, {"data_type", type}};
    if (!inst.empty()) t["udt_instance"] = inst;
    if (!udt.empty()) t["udt_type"] = udt;
    return t;
}

// Order and duplicates are kept, so comparing the result also checks where each tag stands in the
// array.
Strings names_of(const Json& tags) {
    Strings out;
    for (const Json& t : tags) out.push_back(json_text(t, "name"));
    return out;
}

// ---- Definitions and their text ------------------------------------------------------------------

TEST(UdtTypes, MotorSourceIsTheCanonicalTextAndReadsBackToTheSameRows) {
    // The numbers in a row are the element count and the lower bound: 4 and 1 give ARRAY[1..4], as
    // 1 + 4 - 1 = 4. The last field marks an array, which a count above 1 implies even when the
    // field is false. The line break in the Valves description has to become a space, or the rest
    // of the text would fall out of its // comment into the code.
    const std::vector<UdtMemberRow> rows{{"Speed", "REAL", 1, 0, "", false},
                                         {"Valves", "BOOL", 4, 1, "Valve\nfeedback ", false},
                                         {"Delay", "TON", 1, 0, "", false}};
    const std::string text = build_udt_source("Motor_UDT", rows);
    // The doubled backslashes leave \n for python to read, so python joins the lines itself. Both
    // sides are compared as JSON text, which makes a stray blank or line break visible in a
    // failure.
    const std::string expected = python(
        "import json\n"
        "print(json.dumps('\\n'.join(['TYPE Motor_UDT :', 'STRUCT', '    Speed : REAL;',"
        " '    Valves : ARRAY[1..4] OF BOOL;  // Valve feedback', '    Delay : TON;', 'END_STRUCT', 'END_TYPE'])))\n");
    // python's print ends with a newline, so one is added here.
    EXPECT_EQ(json_dumps(Json(text)) + "\n", expected);

    // Descriptions are handed over as a map from member name to text. Valves comes back with the
    // array field true although it went in false: the flag now reflects the ARRAY in the text, and
    // the rebuilt source is still the same.
    const Json descs{{"Valves", "Valve feedback"}};
    const std::vector<UdtMemberRow> back = udt_rows(parse_udt(text), descs);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], (UdtMemberRow{"Speed", "REAL", 1, 0, "", false}));
    EXPECT_EQ(back[1], (UdtMemberRow{"Valves", "BOOL", 4, 1, "Valve feedback", true}));
    EXPECT_EQ(back[2], (UdtMemberRow{"Delay", "TON", 1, 0, "", false}));
    // Written again from its own rows, the text is unchanged.
    EXPECT_EQ(build_udt_source("Motor_UDT", back), text);
}

// Arrays keep their bounds through rows and back, the one-element and empty ones included.
TEST(UdtTypes, ArraysSurviveTheRowRoundTrip) {
    // Each pair is the type as written and as expected after the round trip. The awkward ones are
    // 3..3, which has one element and must not become a scalar, 5..2, whose upper bound lies below
    // its lower one, and the widest range, which has 2^64 - 1 elements, more than a signed 64-bit
    // count can hold.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ARRAY[3..3] OF BOOL", "ARRAY[3..3] OF BOOL"},
        {"ARRAY[5..2] OF INT", "ARRAY[5..2] OF INT"},
        {"ARRAY[1..8] OF BOOL", "ARRAY[1..8] OF BOOL"},
        {"ARRAY[-1..1] OF REAL", "ARRAY[-1..1] OF REAL"},
        {"ARRAY[0..1] OF ARRAY[0..2] OF INT", "ARRAY[0..1] OF ARRAY[0..2] OF INT"},
        {"ARRAY[-9223372036854775807..9223372036854775807] OF BOOL",
         "ARRAY[-9223372036854775807..9223372036854775807] OF BOOL"},
        {"Sub_UDT", "Sub_UDT"},
    };
    for (const auto& [in, out] : cases) {
        // The definition goes from text to rows to text and is parsed once more. Equal text fixes
        // the layout, with four blanks of indent and no final newline, and equal declarations show
        // that the rows lost nothing the parser had read.
        const UdtDecl decl = parse_udt("TYPE T : STRUCT M : " + in + "; END_STRUCT END_TYPE");
        const std::string text = build_udt_source("T", udt_rows(decl));
        EXPECT_EQ(text, "TYPE T :\nSTRUCT\n    M : " + out + ";\nEND_STRUCT\nEND_TYPE") << in;
        EXPECT_EQ(parse_udt(text), decl) << in;
    }
    const auto rows = udt_rows(parse_udt("TYPE T : STRUCT G : ARRAY[0..1] OF ARRAY[0..2] OF INT; "
                                         "S : ARRAY[3..3] OF BOOL; END_STRUCT END_TYPE"));
    // Only the outer array turns into count and lower bound: 0..1 gives count 2 from 0, while the
    // inner ARRAY[0..2] OF INT stays in the type text.
    EXPECT_EQ(rows[0], (UdtMemberRow{"G", "ARRAY[0..2] OF INT", 2, 0, "", true}));
    // Count 1 from 3 looks like a scalar row; the true flag is what makes build_udt_source write
    // ARRAY[3..3] again.
    EXPECT_EQ(rows[1], (UdtMemberRow{"S", "BOOL", 1, 3, "", true}));
}

TEST(UdtTypes, BuildSourceTrimsTypesAndDescriptionsButNotNames) {
    // A type without members still gets its STRUCT and END_STRUCT lines.
    EXPECT_EQ(build_udt_source("Empty", {}), "TYPE Empty :\nSTRUCT\nEND_STRUCT\nEND_TYPE");
    // Row A keeps the blanks around its name but loses those around INT, and its description,
    // being blank once trimmed, yields no // comment. Row B has 3 elements from 2, so its upper
    // bound is 2 + 3 - 1 = 4. Row C has count 0 and no array flag, so it is written as a scalar
    // and its lower bound 7 is dropped.
    const std::string text = build_udt_source(
        "T", {{" A ", "  INT ", 1, 0, " \n \n", false}, {"B", "REAL", 3, 2, "two\nlines", false},
              {"C", "BOOL", 0, 7, "", false}});
    EXPECT_EQ(text, "TYPE T :\nSTRUCT\n     A  : INT;\n    B : ARRAY[2..4] OF REAL;  // two lines\n"
                    "    C : BOOL;\nEND_STRUCT\nEND_TYPE");
}

TEST(UdtTypes, RegistryKeepsWhatParsesAndTheLaterOfTwoNames) {
    // Six records leave two types. The second Motor_UDT replaces the first, and the third record
    // is filed under Sub_UDT, the name in its TYPE text, not under its own "name". The record
    // without source, the one that does not parse and the bare string are passed over without an
    // error.
    const Json defs = Json::array({def("Motor_UDT", "A : INT;"), def("Motor_UDT", "B : REAL;"),
                                   Json{{"name", "Sub_UDT_record"}, {"source", "TYPE Sub_UDT : STRUCT X : BOOL; END_STRUCT END_TYPE"}},
                                   Json{{"name", "NoSource"}}, def("Broken", "A : ;"), Json("not a record")});
    const UdtRegistry reg = parse_udt_registry(defs);
    ASSERT_EQ(reg.size(), 2u);
    EXPECT_EQ(reg.at("Motor_UDT").members.at(0).name, "B");
    EXPECT_TRUE(reg.contains("Sub_UDT"));
    // A null instead of an array counts as no definitions.
    EXPECT_TRUE(parse_udt_registry(nullptr).empty());
}

TEST(UdtTypes, DescriptionsComeFromTheFirstRecordOfTheName) {
    // Descriptions are looked up by the record's "name", even where its text declares another
    // type, and the first match wins. The registry does both the other way round: it goes by the
    // name in the text and keeps the later record.
    const Json defs = Json::array({Json{{"name", "M"}, {"source", "TYPE Other : STRUCT A : INT; END_STRUCT END_TYPE"},
                                        {"descriptions", {{"A", "first"}}}},
                                   def("M", "A : INT;", Json{{"A", "second"}}), def("N", "A : INT;", nullptr)});
    EXPECT_EQ(member_descriptions("M", defs), (Json{{"A", "first"}}));
    // A record without descriptions and an unknown name both give an empty object, so callers need
    // no null check.
    EXPECT_EQ(member_descriptions("N", defs), Json::object());
    EXPECT_EQ(member_descriptions("Nobody", defs), Json::object());
    // Description keys match member names by exact case: key "a" does not reach member A, while
    // "b" reaches b.
    const auto rows = udt_rows(parse_udt("TYPE M : STRUCT A : INT; b : INT; END_STRUCT END_TYPE"), Json{{"a", "x"}, {"b", "y"}});
    EXPECT_EQ(rows[0].description, "");
    EXPECT_EQ(rows[1].description, "y");
}

TEST(UdtTypes, NamesAndReservedWords) {
    EXPECT_EQ(MEMBER_SCALAR_TYPES, (Strings{"BOOL", "INT", "DINT", "REAL", "LREAL", "STRING", "TIME", "DT"}));
    // The check ignores case. SINT is reserved although it is not among the scalar types offered
    // above; block types such as TON and the VAR_ section words are not reserved, nor is the empty
    // string.
    for (const char* w : {"end_struct", "Date_And_Time", "udt", "xor", "SINT"}) EXPECT_TRUE(is_reserved_udt_word(w)) << w;
    for (const char* w : {"TON", "VAR_INPUT", "VAR_IN_OUT", "Motor", ""}) EXPECT_FALSE(is_reserved_udt_word(w)) << w;
}

// The patterns are python3's re patterns: the checked-in table is what re answers for them.
TEST(UdtTypes, PatternsAgreeWithPythonRe) {
    const Json table = read_json_file(std::string(VELQUOR_SOURCE_DIR) + "/tests/logic/data/udt_patterns.json");
    // Guards against a table with no identifier rows, with which the loop below would pass without
    // checking anything.
    ASSERT_FALSE(table["ident"].empty());
    for (const Json& row : table["ident"]) EXPECT_EQ(is_udt_identifier(row[0].get<std::string>()), row[1].get<bool>()) << row[0];
    for (const Json& row : table["array_instance"]) {
        // A null in the table means python found no match, and the optional must then be empty.
        // For the other rows value_or lets an unexpected empty result fail as a readable mismatch
        // instead of being dereferenced.
        const auto base = array_instance_base(row[0].get<std::string>());
        if (row[1].is_null())
            EXPECT_FALSE(base) << row[0];
        else
            EXPECT_EQ(base.value_or("<none>"), row[1].get<std::string>()) << row[0];
    }
}

// ---- Flattening ------------------------------------------------------------------------------------

TEST(UdtTypes, ExpansionUnfoldsArraysAndNestedTypesInOrder) {
    // The definitions hold one member for each path through the expansion: scalars, timers, nested
    // arrays, arrays of structures, an array with no elements and a type name in the wrong case.
    // Sub_UDT is used both as an array element and as a single member.
    const UdtRegistry reg = parse_udt_registry(Json::array(
        {def("Sub_UDT", "Speed : REAL; T : TON;"),
         def("Main_UDT", "Speed : REAL; Running : BOOL; Delay : TON; Valve : ARRAY[1..3] OF BOOL; "
                         "Grid : ARRAY[0..1] OF ARRAY[0..2] OF INT; M : ARRAY[0..1] OF Sub_UDT; "
                         "Timers : ARRAY[0..1] OF TON; Up : TIME; At : DT; Low : motor_udt; Neg : ARRAY[-1..0] OF STRING; "
                         "None_ : ARRAY[2..1] OF TON; Again : Sub_UDT;"),
         def("Motor_UDT", "A : INT;")}));
    const UdtExpansion e = expand_udt_members("Main_UDT", reg);
    // Leaves come in declaration order, with the last index running fastest: Grid[0][0],
    // Grid[0][1], Grid[0][2], Grid[1][0]. Types are mapped on the way, so TIME becomes DINT and DT
    // becomes DATE_TIME.
    EXPECT_EQ(e.members, (Leaves{{"Speed", "REAL"},     {"Running", "BOOL"},    {"Valve[1]", "BOOL"},
                                 {"Valve[2]", "BOOL"},  {"Valve[3]", "BOOL"},   {"Grid[0][0]", "INT"},
                                 {"Grid[0][1]", "INT"}, {"Grid[0][2]", "INT"},  {"Grid[1][0]", "INT"},
                                 {"Grid[1][1]", "INT"}, {"Grid[1][2]", "INT"},  {"M[0].Speed", "REAL"},
                                 {"M[1].Speed", "REAL"}, {"Up", "DINT"},        {"At", "DATE_TIME"},
                                 {"Neg[-1]", "STRING"}, {"Neg[0]", "STRING"},   {"Again.Speed", "REAL"}}));
    // Members that cannot become tags are listed with their full path and type, one entry per
    // array element. Low lands here because type names are matched by case, and motor_udt is not
    // Motor_UDT. None_ appears in neither list, since ARRAY[2..1] has no elements.
    EXPECT_EQ(e.skipped, (Strings{"Delay (TON)", "M[0].T (TON)", "M[1].T (TON)", "Timers[0] (TON)", "Timers[1] (TON)",
                                  "Low (motor_udt)", "Again.T (TON)"}));
    // A type with no members expands to nothing; that is not an error.
    EXPECT_TRUE(expand_udt_members("Empty", parse_udt_registry(Json::array({def("Empty", "")}))).members.empty());
}

TEST(UdtTypes, ExpansionErrorsNameTheChainOrTheUnknownType) {
    // Broken does not parse and so is missing from the registry. That makes it an unknown type
    // when it is expanded itself, but just a skipped member when another type uses it.
    const UdtRegistry reg = parse_udt_registry(Json::array(
        {def("A", "X : B;"), def("B", "Y : A;"), def("Self", "Me : ARRAY[0..1] OF Self;"), def("C", "Z : D;"),
         def("D", "W : D;"), def("Broken", "A : ;"), def("Uses_Broken", "Q : Broken; R : INT;"),
         def("Twice", "P : Uses_Broken; Q : Uses_Broken; R : ARRAY[0..2] OF Uses_Broken;")}));
    // The chain begins at the type asked for and ends at the first one met twice: C leads to D,
    // and D to itself, giving "C -> D -> D". Self shows that an array element counts as
    // containment too.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"A", "A -> B -> A contains itself"},
        {"B", "B -> A -> B contains itself"},
        {"Self", "Self -> Self contains itself"},
        {"C", "C -> D -> D contains itself"},
        {"Broken", "Unknown data type \"Broken\""},
        {"Missing", "Unknown data type \"Missing\""},
    };
    for (const auto& [type, msg] : cases) {
        // A try block is used in place of EXPECT_THROW because the message is compared as well;
        // ADD_FAILURE covers the case where nothing is thrown.
        try {
            expand_udt_members(type, reg);
            ADD_FAILURE() << type << " expanded";
        } catch (const UdtValueError& e) {
            EXPECT_EQ(std::string(e.what()), msg);
        }
    }
    EXPECT_EQ(expand_udt_members("Uses_Broken", reg).skipped, (Strings{"Q (Broken)"}));
    // Using a type several times side by side is not a cycle, so just the types on the current
    // path may count as visited. P, Q and R[0] to R[2] give one INT each: 1 + 1 + 3 = 5.
    EXPECT_EQ(expand_udt_members("Twice", reg).members.size(), 5u);
}

// An expansion that would make millions of tags stops with an error instead of eating the memory.
TEST(UdtTypes, ExpansionPastTheLeafLimitIsRefused) {
    // Wide has 1000 * 1000 * 2 = 2,000,000 leaves. Deep has 1001 * 1000 = 1,001,000, over the
    // limit only once both levels are multiplied. Huge is made of timers, which yield no tags, yet
    // its 2^64 - 1 elements must be refused too instead of being walked one by one.
    const UdtRegistry reg = parse_udt_registry(Json::array(
        {def("Wide", "A : ARRAY[0..999] OF ARRAY[0..999] OF ARRAY[0..1] OF BOOL;"),
         def("Huge", "A : ARRAY[-9223372036854775807..9223372036854775807] OF TON;"),
         def("Row", "A : ARRAY[0..999] OF BOOL;"), def("Deep", "R : ARRAY[1..1001] OF Row;"),
         def("Edge", "A : ARRAY[1..1000000] OF BOOL;")}));
    for (const char* type : {"Wide", "Huge", "Deep"}) {
        try {
            expand_udt_members(type, reg);
            ADD_FAILURE() << type << " expanded";
        } catch (const UdtValueError& e) {
            // The message names the type that was asked for, so the Deep case does not mention
            // Row.
            EXPECT_EQ(std::string(e.what()),
                      std::string("Data type \"") + type + "\" expands to more than 1000000 element tags");
        }
    }
    // The limit itself is allowed: exactly 1,000,000 leaves still expand.
    EXPECT_EQ(expand_udt_members("Edge", reg).members.size(), 1'000'000u);
}

// ---- Instance tags ---------------------------------------------------------------------------------

TEST(UdtTypes, InstanceTagsCarryTheTenKeysInOrder) {
    // Valve has a description while its nested member Open has none, which shows below where a
    // nested leaf gets its text from.
    const Json defs = Json::array({def("Sub_UDT", "Open : BOOL;"),
                                   def("Motor_UDT", "Speed : REAL; Valve : ARRAY[0..2] OF Sub_UDT; Delay : TON;",
                                       Json{{"Speed", "rpm"}, {"Valve", "valves"}})});
    const auto [tags, skipped] = build_udt_instance_tags("Motor1", "Motor_UDT", defs, "", "Main motor", false);
    EXPECT_EQ(skipped, (Strings{"Delay (TON)"}));
    // A leaf takes the description of its top-level member, so each Valve[i].Open says "valves",
    // and the instance's own text goes in front with a dash. udt_type stays Motor_UDT even for
    // leaves that come from Sub_UDT. Comparing the dumped text also checks key order and the
    // escaping of the dash.
    const std::string expected = python(
        "import json\n"
        "def t(path, dt, desc):\n"
        "    return {'name': 'Motor1.' + path, 'data_type': dt, 'description': desc, 'plc_address': 'Motor1.' + path,\n"
        "            'array_dim': 1, 'initial_value': '', 'retentive': False, 'udt_type': 'Motor_UDT',\n"
        "            'udt_instance': 'Motor1', 'udt_base_address': 'Motor1'}\n"
        "print(json.dumps([t('Speed', 'REAL', 'Main motor \\u2014 rpm')] +\n"
        "                 [t('Valve[%d].Open' % i, 'BOOL', 'Main motor \\u2014 valves') for i in range(3)]))\n");
    EXPECT_EQ(json_dumps(tags) + "\n", expected);

    // A base address replaces the instance name in plc_address but not in name. Without an
    // instance description the member's text stands alone, with no dash, and retentive is true
    // when the argument is left out.
    const auto [based, none] = build_udt_instance_tags("Motor2", "Motor_UDT", defs, "DB10");
    EXPECT_EQ(based[0]["name"], "Motor2.Speed");
    EXPECT_EQ(based[0]["plc_address"], "DB10.Speed");
    EXPECT_EQ(based[0]["udt_base_address"], "DB10");
    EXPECT_EQ(based[0]["description"], "rpm");
    EXPECT_EQ(based[0]["retentive"], true);
    // The reverse case: Open has no description, so the instance's text stands alone.
    const auto [plain, s2] = build_udt_instance_tags("M", "Sub_UDT", defs, "", "only mine");
    EXPECT_EQ(plain[0]["description"], "only mine");
    EXPECT_THROW(build_udt_instance_tags("M", "Nope", defs), UdtValueError);
}

Json motor_defs(const std::string& members) { return Json::array({def("Motor_UDT", members)}); }

// Keeps the tags and drops the list of skipped members. An empty base makes the instance name the
// base address.
Json motor_instance(const std::string& instance, const std::string& members, const std::string& base = {}) {
    return build_udt_instance_tags(instance, "Motor_UDT", motor_defs(members), base).first;
}

TEST(UdtTypes, SyncAppendsAnAddedMemberStampedLikeItsSiblings) {
    Json tags = Json::array({tag("Other", "INT")});
    for (Json& t : motor_instance("Motor1", "Speed : REAL; Running : BOOL;", "DB1")) {
        // Both values differ from what a freshly built tag has: retentive would be true, and
        // internal is not among its keys. If the tag added by the sync carries them, they were
        // copied from its siblings.
        t["retentive"] = false;
        t["internal"] = true;
        tags.push_back(t);
    }
    tags.push_back(tag("Last", "BOOL"));
    const Json* before = &tags;
    const UdtSyncResult r = sync_udt_instance(tags, "Motor1", "Motor_UDT", motor_defs("Speed : REAL; Running : BOOL; Temp : REAL;"));
    EXPECT_EQ(r.to_json(), (Json{{"added", {"Motor1.Temp"}}, {"retyped", Json::array()}, {"orphaned", Json::array()}}));
    EXPECT_EQ(&tags, before);
    // One tag before, two of the instance, one after and the new one make 5. The new tag goes to
    // the end of the array, not next to its siblings, so the existing tags keep their positions.
    ASSERT_EQ(tags.size(), 5u);
    const Json& added = tags.back();
    EXPECT_EQ(added["name"], "Motor1.Temp");
    // The sync call is given no base address, so DB1 can only come from the existing tags of the
    // instance.
    EXPECT_EQ(added["udt_base_address"], "DB1");
    EXPECT_EQ(added["plc_address"], "DB1.Temp");
    EXPECT_EQ(added["retentive"], false);
    EXPECT_EQ(added["internal"], true);
}

TEST(UdtTypes, SyncRetypesAndReportsOrphansButDeletesOnlyWhenAsked) {
    // Up changes from TIME to DINT, but TIME is already flattened to a DINT tag, so the sync must
    // not report it as retyped.
    const Json old_members = motor_instance("Motor1", "Speed : INT; Up : TIME; Gone : BOOL;");
    Json tags = old_members;
    tags.push_back(tag("Motor1.Gone", "BOOL", "Motor1", "Other_UDT"));  // same name, other stamps
    const Json defs = motor_defs("Speed : DINT; Up : DINT;");
    UdtSyncResult r = sync_udt_instance(tags, "Motor1", "Motor_UDT", defs);
    // The three lists are added, retyped and orphaned. The orphan is reported but kept, so there
    // are still 3 + 1 = 4 tags.
    EXPECT_EQ(r, (UdtSyncResult{{}, {"Motor1.Speed"}, {"Motor1.Gone"}}));
    EXPECT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[0]["data_type"], "DINT");
    EXPECT_EQ(tags[0]["plc_address"], "Motor1.Speed");
    // With the last argument true the orphan is deleted and still reported. Speed was retyped by
    // the first call, so the second finds nothing to retype.
    r = sync_udt_instance(tags, "Motor1", "Motor_UDT", defs, true);
    EXPECT_EQ(r, (UdtSyncResult{{}, {}, {"Motor1.Gone"}}));
    EXPECT_EQ(names_of(tags), (Strings{"Motor1.Speed", "Motor1.Up", "Motor1.Gone"}));
    // The Motor1.Gone that remains is the one stamped Other_UDT: deletion goes by the stamps and
    // not by the name, so a tag of another type survives.
    EXPECT_EQ(tags[2]["udt_type"], "Other_UDT");
}

TEST(UdtTypes, SyncOfANewInstanceCreatesItAndAdoptsPlainTagsOfItsNames) {
    // This tag has the right name but no stamps. It must be taken over, not added a second time.
    Json tags = Json::array({tag("Motor1.Speed", "INT")});
    const UdtSyncResult r = sync_udt_instance(tags, "Motor1", "Motor_UDT", motor_defs("Speed : REAL; On : BOOL;"));
    EXPECT_EQ(r, (UdtSyncResult{{"Motor1.On"}, {"Motor1.Speed"}, {}}));
    // Adopting changes the data type alone; no stamps or address are added. The new Motor1.On has
    // no stamped sibling to copy from and gets the defaults, with the instance name as base and
    // retentive true.
    EXPECT_EQ(tags[0], (Json{{"name", "Motor1.Speed"}, {"data_type", "REAL"}}));
    EXPECT_EQ(tags[1]["udt_base_address"], "Motor1");
    EXPECT_EQ(tags[1]["retentive"], true);
}

TEST(UdtTypes, FailedSyncChangesNothing) {
    Json tags = motor_instance("Motor1", "Speed : REAL;");
    tags.push_back(tag("X", "INT"));
    // A deep copy, so the comparison at the end would notice any partial edit.
    const Json before = tags;
    // The two failures are a type that contains itself and a type with no definition. Both are
    // called with removal switched on, so a sync that deleted or added tags before expanding the
    // type would be caught.
    EXPECT_THROW(sync_udt_instance(tags, "Motor1", "Motor_UDT", motor_defs("Speed : REAL; Me : Motor_UDT;"), true),
                 UdtValueError);
    EXPECT_THROW(sync_udt_instance(tags, "Motor1", "Motor_UDT", Json::array(), true), UdtValueError);
    EXPECT_EQ(tags, before);
}

// One syncer over many instances does what the single syncs do one after the other.
TEST(UdtTypes, BatchSyncMatchesSingleSyncs) {
    Json tags = Json::array();
    for (const char* i : {"M1", "M2", "M3"})
        for (Json& t : motor_instance(i, "A : INT; B : BOOL; C : REAL;")) tags.push_back(t);
    // An unstamped tag that already has the name and type of a member the new definition adds, so
    // M2 takes a different path from M1 and M3.
    tags.push_back(tag("M2.D", "INT"));
    const Json defs = motor_defs("A : DINT; C : REAL; D : INT;");
    Json single = tags, batch = tags;
    // The syncer edits batch in place and is used for all three instances. Whatever it keeps
    // between calls has to stay right after its own additions and deletions.
    UdtInstanceSyncer syncer(batch, defs);
    for (const char* i : {"M1", "M2", "M3"}) {
        // B is deleted from M1 and M2 but kept in M3, so tags shift position between the calls
        // while the last instance keeps its orphan.
        const bool remove = std::string(i) != "M3";
        EXPECT_EQ(syncer.sync(i, "Motor_UDT", remove), sync_udt_instance(single, i, "Motor_UDT", defs, remove)) << i;
    }
    EXPECT_EQ(batch, single);
}

TEST(UdtTypes, InstancesInOrderOfTheirFirstTag) {
    // B comes first because its first tag does, and its second tag adds no second entry. C belongs
    // to another type.
    const Json tags = Json::array({tag("B.x", "INT", "B", "T"), tag("A.x", "INT", "A", "T"), tag("C.x", "INT", "C", "U"),
                                   tag("B.y", "INT", "B", "T")});
    EXPECT_EQ(udt_instances(tags, "T"), (Strings{"B", "A"}));
    EXPECT_TRUE(udt_instances(nullptr, "T").empty());
}

// ---- Impact of a type edit -------------------------------------------------------------------------

TEST(UdtTypes, TypesUsingFollowNestingAndStopOnCycles) {
    // Sub_UDT is used by Main_UDT, which Line_UDT uses inside an array, so both are found. A and B
    // use each other, which tests that the search ends. The text of Broken lacks a semicolon and
    // does not parse, so its mention of Sub_UDT does not count.
    const Json defs = Json::array({def("Main_UDT", "S : Sub_UDT;"), def("Line_UDT", "Ms : ARRAY[0..1] OF Main_UDT;"),
                                   def("Sub_UDT", "X : INT;"), def("A", "B : B;"), def("B", "A : A;"),
                                   def("Broken", "S : Sub_UDT"), def("Alone", "X : TON;")});
    using Set = std::set<std::string>;
    // The names asked for are part of the answer, even one that no definition has.
    EXPECT_EQ(udt_types_using({"Sub_UDT"}, defs), (Set{"Sub_UDT", "Main_UDT", "Line_UDT"}));
    EXPECT_EQ(udt_types_using({"Nowhere"}, defs), (Set{"Nowhere"}));
    EXPECT_EQ(udt_types_using({}, defs), Set{});
    EXPECT_EQ(udt_types_using({"A"}, defs), (Set{"A", "B"}));
}

// One edit of Motor_UDT: all definitions after it, the type's name after it, a map from old to new
// member names (null for none), and the tags expected to disappear.
struct ImpactCase {
    const char* what;
    Json after;
    std::string new_name;
    Json member_renames;
    Strings removed;
};

TEST(UdtTypes, RemovedInstanceTagsCountRenamesAsRenames) {
    // Motor_UDT sits in the middle: it contains Sub_UDT and is contained in Cell_UDT, so an edit
    // has to be followed both into and out of it.
    const Json before = Json::array({def("Sub_UDT", "Open : BOOL; Pos : REAL;"),
                                     def("Motor_UDT", "Speed : REAL; V : ARRAY[0..3] OF BOOL; S : Sub_UDT;"),
                                     def("Cell_UDT", "M : Motor_UDT;")});
    Json tags = Json::array({tag("X", "INT")});
    // The loop runs over .first of a temporary pair; binding the range to it keeps the whole pair
    // alive until the loop ends.
    for (const auto& [inst, type] : std::vector<std::pair<std::string, std::string>>{
             {"Motor1", "Motor_UDT"}, {"Pump1", "Motor_UDT"}, {"Cell1", "Cell_UDT"}})
        for (Json& t : build_udt_instance_tags(inst, type, before).first) tags.push_back(t);
    // Cell_UDT is written with the same name that the edited type gets, so a type rename is
    // consistent through all definitions, as it would be after a real edit.
    const auto with = [&](const std::string& motor, const std::string& sub = "Open : BOOL; Pos : REAL;",
                          const std::string& name = "Motor_UDT") {
        Json after = Json::array({def("Sub_UDT", sub), def(name, motor), def("Cell_UDT", "M : " + name + ";")});
        return after;
    };
    const std::string same = "Speed : REAL; V : ARRAY[0..3] OF BOOL; S : Sub_UDT;";
    // The expected names are sorted: Cell1 comes first although its tags were added last.
    // Shrinking V from 0..3 to 0..1 loses elements 2 and 3 in three instances, 6 tags. When Speed
    // becomes a structure, its old scalar tag goes, and the new tags below it are not reported.
    const std::vector<ImpactCase> cases{
        {"rename only", with(same, "Open : BOOL; Pos : REAL;", "Drive_UDT"), "Drive_UDT", nullptr, {}},
        {"member renamed", with("Rate : REAL; V : ARRAY[0..3] OF BOOL; S : Sub_UDT;"), "Motor_UDT", Json{{"Speed", "Rate"}}, {}},
        {"member removed", with("V : ARRAY[0..3] OF BOOL; S : Sub_UDT;"), "Motor_UDT", nullptr,
         {"Cell1.M.Speed", "Motor1.Speed", "Pump1.Speed"}},
        {"array shrunk", with("Speed : REAL; V : ARRAY[0..1] OF BOOL; S : Sub_UDT;"), "Motor_UDT", nullptr,
         {"Cell1.M.V[2]", "Cell1.M.V[3]", "Motor1.V[2]", "Motor1.V[3]", "Pump1.V[2]", "Pump1.V[3]"}},
        {"scalar to structure", with("Speed : Sub_UDT; V : ARRAY[0..3] OF BOOL; S : Sub_UDT;"), "Motor_UDT", nullptr,
         {"Cell1.M.Speed", "Motor1.Speed", "Pump1.Speed"}},
    };
    for (const ImpactCase& c : cases)
        EXPECT_EQ(removed_instance_tags(tags, before, c.after, "Motor_UDT", c.new_name, c.member_renames), c.removed) << c.what;

    // Sub_UDT's edit reaches the Motor_UDT and Cell_UDT instances through nesting.
    const Json sub_edit = with(same, "Pos : REAL;");
    EXPECT_EQ(removed_instance_tags(tags, before, sub_edit, "Sub_UDT", "Sub_UDT"),
              (Strings{"Cell1.M.S.Open", "Motor1.S.Open", "Pump1.S.Open"}));
    // A new type, an unparsable old text: nothing.
    Json newer = before;
    newer.push_back(def("New_UDT", "A : INT;"));
    EXPECT_TRUE(removed_instance_tags(tags, before, newer, "New_UDT", "New_UDT").empty());
    Json broken = before;
    // With the text cut short the old type cannot be expanded, so there is no old set of members
    // to compare with, although Speed is gone from the new one.
    broken[1]["source"] = "TYPE Motor_UDT : STRUCT";
    EXPECT_TRUE(removed_instance_tags(tags, broken, with("V : ARRAY[0..3] OF BOOL;"), "Motor_UDT", "Motor_UDT").empty());
    EXPECT_EQ(before[1]["name"], "Motor_UDT");  // the inputs stay as they were
}

// ---- Structures ------------------------------------------------------------------------------------

TEST(UdtTypes, StructureMembership) {
    // A member is the structure's name followed at once by "." or "[", so Motor10 is not under
    // Motor1, and neither is Motor1 itself. Case counts, and an empty structure name has no
    // members.
    EXPECT_TRUE(is_structure_member("Motor1.Speed", "Motor1"));
    EXPECT_TRUE(is_structure_member("Motor1[0].Speed", "Motor1"));
    EXPECT_FALSE(is_structure_member("Motor10.Speed", "Motor1"));
    EXPECT_FALSE(is_structure_member("Motor1", "Motor1"));
    EXPECT_FALSE(is_structure_member(".x", ""));
    EXPECT_FALSE(is_structure_member("motor1.Speed", "Motor1"));
    // Each result is the suffix and the full name. The repeated Motor1.Speed is listed once, at
    // its first place.
    EXPECT_EQ(structure_members("Motor1", {"Motor1.Speed", "Motor2.Speed", "Motor1.Running", "Motor1.Speed"}),
              (std::vector<std::pair<std::string, std::string>>{{".Speed", "Motor1.Speed"}, {".Running", "Motor1.Running"}}));
}

TEST(UdtTypes, TransferPairsMatchElementsBySuffix) {
    // Motor2 lists Running before Speed, the other way round from Motor1, so pairing by position
    // would give wrong pairs. X is a tag itself and also has a tag below it.
    const Json tags = Json::array({tag("Motor1.Speed", "REAL"), tag("Motor1.Running", "BOOL"), tag("Motor1.Temp", "REAL"),
                                   tag("Motor2.Running", "BOOL"), tag("Motor2.Speed", "REAL"), tag("Motor2.Load", "REAL"),
                                   tag("X", "INT"), tag("X.Bit0", "BOOL")});
    using P = std::vector<std::pair<std::string, std::string>>;
    // Pairs follow the order of the first structure. The two lists after them hold the suffixes
    // found on one side alone: .Temp in the source, .Load in the target.
    EXPECT_EQ(data_transfer_pairs("Motor1", "Motor2", tags),
              (TransferPairing{P{{"Motor1.Speed", "Motor2.Speed"}, {"Motor1.Running", "Motor2.Running"}}, {".Temp"}, {".Load"}}));
    // Where one side is a tag of its own or has no members, the names are paired as they stand, so
    // a plain transfer still works. An empty name gives no pair at all.
    EXPECT_EQ(data_transfer_pairs("X", "Motor2", tags), (TransferPairing{P{{"X", "Motor2"}}, {}, {}}));
    EXPECT_EQ(data_transfer_pairs("Motor1.Speed", "Motor2", tags), (TransferPairing{P{{"Motor1.Speed", "Motor2"}}, {}, {}}));
    EXPECT_EQ(data_transfer_pairs("Nope", "Nada", tags), (TransferPairing{P{{"Nope", "Nada"}}, {}, {}}));
    EXPECT_EQ(data_transfer_pairs("Motor1", "Nada", tags), (TransferPairing{P{{"Motor1", "Nada"}}, {}, {}}));
    EXPECT_EQ(data_transfer_pairs("Motor1", "", tags), TransferPairing{});
    EXPECT_EQ(data_transfer_pairs("Motor1", "Motor2", nullptr), (TransferPairing{P{{"Motor1", "Motor2"}}, {}, {}}));
}

TEST(UdtTypes, BrowseEntriesOnePerInstance) {
    // The tags of the two instances are interleaved, and those of Pump[0] do not agree on a type:
    // one has no udt_type and one says X. The entry takes the type of the first tag and counts all
    // three. Plain.A has no instance stamp and gets no entry.
    const Json tags = Json::array({tag("Pump[0].A", "INT", "Pump[0]", "Motor_UDT"), tag("Pump[0].B", "INT", "Pump[0]"),
                                   tag("Motor1.A", "INT", "Motor1", "Motor_UDT"), tag("Pump[0].C", "INT", "Pump[0]", "X"),
                                   tag("Motor1.B", "INT", "Motor1", "Motor_UDT"), tag("Plain.A", "INT")});
    EXPECT_EQ(json_dumps(structure_browse_entries(tags)),
              json_dumps(Json::array({Json{{"name", "Pump[0]"}, {"data_type", "Motor_UDT (UDT)"}, {"plc_address", ""},
                                           {"array_dim", 1},
                                           {"description", "UDT instance -- 3 element tag(s), transferred together"}},
                                      Json{{"name", "Motor1"}, {"data_type", "Motor_UDT (UDT)"}, {"plc_address", ""},
                                           {"array_dim", 1},
                                           {"description", "UDT instance -- 2 element tag(s), transferred together"}}})));
    EXPECT_EQ(structure_browse_entries(nullptr), Json::array());
}

TEST(UdtTypes, RenameRootIsTheArrayWhenItHasSeveralElements) {
    const Json two = Json::array({tag("Pump[0].A", "INT", "Pump[0]", "T"), tag("Pump[2].A", "INT", "Pump[2]", "T"),
                                  tag("Motor1.A", "INT", "Motor1", "T")});
    const Json one = Json::array({tag("Pump[2].A", "INT", "Pump[2]", "T"), tag("Pump[2].B", "INT", "Pump[2]", "T")});
    // Two different elements of Pump exist, so the array is renamed as a whole. In the other array
    // both tags belong to the same element, so the element alone is the root: what counts is
    // distinct instances, not tags.
    EXPECT_EQ(instance_rename_root(two, "Pump[2]"), "Pump");
    EXPECT_EQ(instance_rename_root(one, "Pump[2]"), "Pump[2]");
    EXPECT_EQ(instance_rename_root(two, "Motor1"), "Motor1");
    EXPECT_EQ(instance_rename_root(two, ""), "");
}

}  // namespace
}  // namespace velquor::logic
