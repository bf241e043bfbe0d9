// The programmatic tag operations, array groups, delete, copy and paste.
#include <QPushButton>
#include <QTest>

#include <functional>

#include "hmi/panels/tag_browser_panel_test_support.h"

namespace velquor::test {
namespace {

// A name is an array element when it ends in a bracketed decimal index with something before it.
// The last bracket counts, so A[1][2] is element 2 of the base A[1], and leading zeros are
// dropped, so A[01] is element 1. An index too large for 64 bits makes the name an ordinary one
// instead of wrapping around.
TEST(TagPanelArrays, ElementNamesAndSiblings) {
    struct Case {
        const char* name;
        bool element;
        const char* base;
        std::int64_t index;
    };
    const Case cases[] = {
        {"Tank[0]", true, "Tank", 0}, {"A[1][2]", true, "A[1]", 2}, {"A[01]", true, "A", 1},
        {"A[1].x", false, "", 0},     {"A[i]", false, "", 0},       {"[3]", false, "", 0},
        {"Tank", false, "", 0},       {"Tank[]", false, "", 0},     {"T[99999999999999999999]", false, "", 0},
    };
    for (const Case& c : cases) {
        const auto got = _array_element(c.name);
        ASSERT_EQ(got.has_value(), c.element) << c.name;
        if (got) {
            EXPECT_EQ(got->first, c.base) << c.name;
            EXPECT_EQ(got->second, c.index) << c.name;
        }
    }
    const Json tags = Json::parse(
        R"([{"name":"Tank[0]"},{"name":"Tank[3]"},{"name":"tank[1]"},{"name":"Tank[x]"},{"name":"Tank"},
            {"name":"Tank[1]"},{"name":"Tank[01]"},{"data_type":"INT"}])");
    // The result maps an index to a position in the list. The match is case-sensitive, and records
    // with a non-numeric index, no index or no name are passed over.
    const auto siblings = _array_siblings(tags, "Tank");
    ASSERT_EQ(siblings.size(), 3u);  // indices 0, 1, 3 whatever array_dim says
    // Both spell index 1, at the positions 5 and 6, and the map keeps the last one it meets.
    EXPECT_EQ(siblings.at(1), 6u);   // the later of Tank[1] and Tank[01]
    EXPECT_EQ(siblings.at(3), 1u);
}

// The first copy has no number and the next one is 2, so with X_Copy and X_Copy2 taken the result
// is X_Copy3. An empty name falls back to Tag.
TEST(TagPanelArrays, UniqueNamesCountFromTwo) {
    EXPECT_EQ(_unique_tag_name("", {}), "Tag_Copy");
    EXPECT_EQ(_unique_tag_name("Line1.Temp", {}), "Line1.Temp_Copy");
    EXPECT_EQ(_unique_tag_name("X", {"X_Copy", "X_Copy2"}), "X_Copy3");
    // An existing _Copy ending isn't recognized as a counter; the suffix is put after the whole
    // name again.
    EXPECT_EQ(_unique_tag_name("Pump1_Copy", {"Pump1_Copy"}), "Pump1_Copy_Copy");
}

// A group of three with a foreign record in between, so an element's index isn't its position in
// the list. Element 0 differs from the others in carrying retentive, internal and device_id, which
// shows what a new element inherits.
struct ArrayFixture : ::testing::Test {
    Json tags = Json::parse(R"([
      {"name":"Tank[0]","data_type":"INT","description":"d","plc_address":"HR:40001","array_dim":3,
       "initial_value":"5","retentive":false,"internal":true,"device_id":"dev1"},
      {"name":"Other","data_type":"BOOL"},
      {"name":"Tank[1]","data_type":"INT","plc_address":"HR:40002","array_dim":3},
      {"name":"Tank[2]","data_type":"INT","plc_address":"HR:40003","array_dim":3}
    ])");
    TagBrowserPanel p;
    TagPanelModalDriver driver;
    void SetUp() override { p.set_tags(tags); }
};

// Growing from 3 to 5 appends the elements 3 and 4 at the end of the list. They take the type from
// the argument, and the stepped address, retentive and internal from element 0. Its description,
// initial value and device_id aren't passed on.
TEST_F(ArrayFixture, GrowAppendsSteppedElementsFromElementZero) {
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    ASSERT_TRUE(p._resize_array("Tank", 3, 5, "DINT"));
    ASSERT_EQ(tags.size(), 6u);
    // Element 0 is at HR:40001, so element 3 gets 40001 + 3 = HR:40004.
    const Json expected = Json::parse(R"({"name":"Tank[3]","data_type":"DINT","description":"","plc_address":"HR:40004",
        "array_dim":5,"initial_value":"","retentive":false,"internal":true})");
    EXPECT_EQ(tags[4], expected);
    EXPECT_EQ(tag_keys_of(tags[4]), tag_keys_of(expected));
    EXPECT_EQ(tags[5]["plc_address"], "HR:40005");
    // The elements that were there before get the new size too, so the whole group agrees on 5.
    for (const char* n : {"Tank[0]", "Tank[1]", "Tank[2]"})
        for (const Json& t : tags) {
            if (t["name"] == n) {
                EXPECT_EQ(t["array_dim"], 5) << n;
            }
        }
    // The type argument is for new elements; the existing ones keep INT.
    EXPECT_EQ(tags[0]["data_type"], "INT");
    EXPECT_EQ(spy.count(), 0);  // the caller refreshes and notifies
    EXPECT_TRUE(driver.messages.empty());
}

// What growing falls back on when element 0 can't supply an address or a retentive mark.
TEST(TagPanelArraysGrow, ElementZeroMissingOrWithoutKeys) {
    struct Case {
        const char* tags;
        const char* new_address;
        bool retentive;
    };
    const Case cases[] = {
        // No element 0: stepped from base "[0]", retentive.
        {R"([{"name":"Tank[1]","plc_address":"X"}])", "Tank[0][2]", true},
        // Element 0 without a plc_address key: the same start; no retentive key reads as true.
        {R"([{"name":"Tank[0]"},{"name":"Tank[1]"}])", "Tank[0][2]", true},
        // An empty address is stepped as the empty text.
        {R"([{"name":"Tank[0]","plc_address":"","retentive":false},{"name":"Tank[1]"}])", "[2]", false},
    };
    for (const Case& c : cases) {
        Json tags = Json::parse(c.tags);
        TagBrowserPanel p;
        p.set_tags(tags);
        // From size 2 to 3 adds the single element with index 2, whose address is the start
        // followed by [2]. With the start Tank[0] that reads Tank[0][2].
        ASSERT_TRUE(p._resize_array("Tank", 2, 3, "INT")) << c.tags;
        EXPECT_EQ(tags.back()["name"], "Tank[2]");
        EXPECT_EQ(tags.back()["plc_address"], c.new_address) << c.tags;
        EXPECT_EQ(tags.back()["retentive"], c.retentive) << c.tags;
        // With no internal mark on element 0 the key is left out, not written as false.
        EXPECT_FALSE(tags.back().contains("internal"));
    }
}

// Growing to 5 needs Tank[3] and Tank[4]. The second is taken by a record outside the declared
// size, so the first isn't added either and no array_dim changes.
TEST_F(ArrayFixture, GrowOntoAStrayNameIsRefusedAndChangesNothing) {
    tags.push_back(Json{{"name", "Tank[4]"}});
    // Taken after the stray record is in, so the comparison covers exactly what the resize call
    // does.
    const Json before = tags;
    EXPECT_FALSE(p._resize_array("Tank", 3, 5, "INT"));
    EXPECT_EQ(tags, before);
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].title, "Duplicate Tag");
    EXPECT_EQ(driver.messages[0].text, "These tag names already exist: Tank[4]");
}

// Shrinking deletes records, so it asks and lists them. No returns false with the list untouched,
// including array_dim; Yes removes them and gives the survivors the new size.
TEST_F(ArrayFixture, ShrinkAsksAndNoKeepsEverything) {
    driver.answer_yes = false;
    const Json before = tags;
    EXPECT_FALSE(p._resize_array("Tank", 3, 1, "INT"));
    EXPECT_EQ(tags, before);
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].title, "Resize Array");
    // Size 1 keeps index 0, so the question names Tank[1] and Tank[2].
    EXPECT_EQ(driver.messages[0].text,
              "Reducing Array Dim to 1 will delete these 2 tags:\n\nTank[1]\nTank[2]\n\nAny widget, log, or recipe "
              "still referencing one of these will show blank/0. Continue?");

    driver.answer_yes = true;
    tags.push_back(Json{{"name", "Tank[2]"}});  // a second record of a removed name goes too
    EXPECT_TRUE(p._resize_array("Tank", 3, 1, "INT"));
    // The unrelated record between the elements stays where it was.
    EXPECT_EQ(names_of(tags), (std::vector<std::string>{"Tank[0]", "Other"}));
    EXPECT_EQ(tags[0]["array_dim"], 1);
}

// The question lists at most twenty names and counts the rest. Going from 25 to 2 drops the
// indices 2 to 24, which is 23 tags.
TEST(TagPanelArraysShrink, ListsTwentyNamesAndSkipsMissingIndices) {
    Json tags = Json::array();
    for (int i = 0; i < 25; ++i) tags.push_back(Json{{"name", "A[" + std::to_string(i) + "]"}, {"array_dim", 25}});
    TagBrowserPanel p;
    p.set_tags(tags);
    TagPanelModalDriver driver;
    ASSERT_TRUE(p._resize_array("A", 25, 2, "INT"));
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_TRUE(driver.messages[0].text.contains("delete these 23 tags:\n\nA[2]\n"));
    // Twenty names starting at A[2] end at A[21], and 23 - 20 leaves 3 for the closing line.
    EXPECT_TRUE(driver.messages[0].text.contains("A[21]\n… and 3 more\n\n"));
    EXPECT_FALSE(driver.messages[0].text.contains("A[22]"));
    EXPECT_EQ(tags.size(), 2u);

    // Nothing exists at the dropped indices: no question, the survivors take the new size.
    Json gap = Json::parse(R"([{"name":"B[0]","array_dim":9}])");
    // The panel is pointed at another list here; the driver and its recorded message stay.
    p.set_tags(gap);
    // The old size passed in is 5, but no record exists at the indices 2, 3 or 4.
    EXPECT_TRUE(p._resize_array("B", 5, 2, "INT"));
    // Still the one message from the first shrink.
    EXPECT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(gap[0]["array_dim"], 2);
}

// ---- add_tags, remove_tags, rename_tags, set_initial_value ----

TEST(TagPanelHooks, AddTagsBuildsRecordsFromPartialEntries) {
    struct Case {
        const char* entry;
        const char* record;
    };
    // In order: a bare name is trimmed and gets the defaults, its address being the name. An
    // explicit empty type is kept, size 0 becomes 1, and bit_index and udt_type are dropped when
    // there is neither a source nor an instance. A device_id drops the internal mark. An empty
    // device_id is left out and the mark stays. An entry with bit_of_tag and udt_instance gets the
    // whole set of bit and UDT keys, with 0 or empty text for those not given.
    const Case cases[] = {
        {R"({"name":"  Pump1  "})",
         R"({"name":"Pump1","data_type":"BOOL","description":"","plc_address":"Pump1","array_dim":1,
             "initial_value":"","retentive":true})"},
        {R"({"name":"T","data_type":"","plc_address":"HR:1","array_dim":0,"retentive":false,"array_base":"x",
             "bit_index":4,"udt_type":"U"})",
         R"({"name":"T","data_type":"","description":"","plc_address":"HR:1","array_dim":1,"initial_value":"",
             "retentive":false})"},
        {R"({"name":"D","device_id":"dev1","internal":true})",
         R"({"name":"D","data_type":"BOOL","description":"","plc_address":"D","array_dim":1,"initial_value":"",
             "retentive":true,"device_id":"dev1"})"},
        {R"({"name":"I","device_id":"","internal":true})",
         R"({"name":"I","data_type":"BOOL","description":"","plc_address":"I","array_dim":1,"initial_value":"",
             "retentive":true,"internal":true})"},
        {R"({"name":"S.Bit1","bit_of_tag":"S","udt_instance":"M1","array_dim":4})",
         R"({"name":"S.Bit1","data_type":"BOOL","description":"","plc_address":"S.Bit1","array_dim":4,
             "initial_value":"","retentive":true,"bit_of_tag":"S","bit_index":0,"udt_type":"","udt_instance":"M1",
             "udt_base_address":""})"},
    };
    for (const Case& c : cases) {
        Json tags = Json::array();
        TagBrowserPanel p;
        // A new list and panel per case, so tags[0] is the record just built.
        p.set_tags(tags);
        const auto added = p.add_tags(Json::array({Json::parse(c.entry)}));
        ASSERT_EQ(added.size(), 1u) << c.entry;
        const Json expected = Json::parse(c.record);
        EXPECT_EQ(tags[0], expected) << c.entry;
        // Key order is checked too, since the record is built by the panel and not copied from the
        // entry.
        EXPECT_EQ(tag_keys_of(tags[0]), tag_keys_of(expected)) << c.entry;
    }
}

// Adding a name that exists changes nothing about its record, so a caller may send the same batch
// twice. The return value lists what was really added, and the signal is sent once for a batch and
// not at all when nothing came of it.
TEST(TagPanelHooks, AddTagsIsIdempotentAndNotifiesOnce) {
    Json tags = Json::parse(R"([{"name":"A","description":"keep"}])");
    TagBrowserPanel p;
    p.set_tags(tags);
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    EXPECT_TRUE(p.add_tags(Json::array()).empty());
    // An existing name, a name of blanks and an entry without a name: none of them is usable, so
    // there is no signal.
    EXPECT_TRUE(p.add_tags(Json::parse(R"([{"name":"A","description":"new"},{"name":"  "},{}])")).empty());
    EXPECT_EQ(spy.count(), 0);
    // The second B repeats a name from the same batch, so names added a moment ago have to count
    // as taken.
    const auto added = p.add_tags(Json::parse(R"([{"name":"B"},{"name":"C"},{"name":"B"},{"name":"A"}])"));
    EXPECT_EQ(added, (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(tags[0]["description"], "keep");
    EXPECT_EQ(top_count(p), 3);
    // Unusable input is skipped, not thrown.
    EXPECT_TRUE(p.add_tags(Json("not a list")).empty());
    // One entry is no object, the other has a name that is no text.
    EXPECT_TRUE(p.add_tags(Json::parse(R"([5, {"name": 7}])")).empty());
}

// The tree as the user sees it: each row's texts, its children indented, open groups marked.
std::string tree_text(TagBrowserPanel& p) {
    std::string out;
    // Held in a std::function and captured by reference so that the lambda can call itself for the
    // child rows.
    const std::function<void(const PanelRow&, int)> add = [&](const PanelRow& item, int depth) {
        // Two blanks of indent per level, then the texts of the columns 0 and 2, the open mark and
        // the tooltip. Any difference in placement, grouping or expansion thus shows up as a
        // different string.
        out += std::string(depth * 2, ' ') + to_std(item->text(0)) + " | " + to_std(item->text(2)) +
               (item->isExpanded() ? " [open]" : "") + " | " + to_std(item->toolTip(0)) + "\n";
        for (int i = 0; i < item->childCount(); ++i) add(item->child(i), depth + 1);
    };
    for (int i = 0; i < top_count(p); ++i) add(top_row(p, i), 0);
    return out;
}

// add_tags puts new rows into the existing tree instead of rebuilding it, which keeps the
// selection. The result must still equal a full rebuild, so the tree is written out as text before
// and after a refresh, once without a filter and once with one.
TEST(TagPanelHooks, AddedTagsAppearAsARebuildPlacesThem) {
    // With "m" as the filter Valve has to stay hidden while Mixer is shown, so the appended rows
    // must go through the same filter as a rebuild.
    for (const char* filter : {"", "m"}) {
        SCOPED_TRACE(filter);
        Json tags = Json::parse(R"([{"name":"M1.A","udt_instance":"M1","udt_type":"Motor"},{"name":"Pump"},
            {"name":"M2.A","udt_instance":"M2","udt_type":"Motor"}])");
        TagBrowserPanel p;
        // M3 has no tags yet. Its group first appears through add_tags below and must then come up
        // open.
        p._expanded_udt = {"M2", "M3"};  // left open by the user
        p.set_tags(tags);
        p._search->setText(filter);
        // Pump is the second top row under both filters, between the groups M1 and M2.
        top_row(p, 1)->setSelected(true);
        // One tag for a group that exists, one plain tag, one that starts a new group and one more
        // plain tag after it.
        const auto added = p.add_tags(Json::parse(R"([{"name":"M1.B","udt_instance":"M1","udt_type":"Motor"},
            {"name":"Valve","data_type":"INT"},{"name":"M3.A","udt_instance":"M3","udt_type":"Motor"},
            {"name":"Mixer","description":"new"}])"));
        ASSERT_EQ(added.size(), 4u);
        // Written out before the refresh, which would replace the rows under test.
        const std::string appended = tree_text(p);
        EXPECT_EQ(p._selected_rows().size(), 1) << "the selection stays";
        EXPECT_TRUE(p._item_for("M3.A").isValid());
        p._refresh(p._search_text());
        EXPECT_EQ(appended, tree_text(p));
    }
}

// Removal goes by name and takes every record of that name, along with the bit tags whose source
// is removed.
TEST(TagPanelHooks, RemoveTagsTakesTheBitTagsOfARemovedWord) {
    Json tags = Json::parse(R"([{"name":"Status","data_type":"INT"},{"name":"Status.Bit0","bit_of_tag":"Status"},
        {"name":"Keep"},{"name":"Status"},{"name":"Other.Bit0","bit_of_tag":"Other"},{"name":"Other","data_type":"INT"}])");
    TagBrowserPanel p;
    p.set_tags(tags);
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    EXPECT_EQ(p.remove_tags({"Nope"}), 0);
    EXPECT_EQ(spy.count(), 0);
    // The count is of records, not of names asked for: two called Status plus Status.Bit0 make 3,
    // and naming Status twice adds nothing.
    EXPECT_EQ(p.remove_tags({"Status", "Status"}), 3);
    // Other.Bit0 belongs to a different word and stays.
    EXPECT_EQ(names_of(tags), (std::vector<std::string>{"Keep", "Other.Bit0", "Other"}));
    EXPECT_EQ(spy.count(), 1);
    // Removing a bit tag alone leaves its word.
    EXPECT_EQ(p.remove_tags({"Other.Bit0"}), 1);
    EXPECT_EQ(names_of(tags), (std::vector<std::string>{"Keep", "Other"}));
}

// The pairs are applied one after the other, and a pair is skipped when its target is taken,
// equals the old name or has no tag to rename. The return value counts the renames carried out,
// not the bit tags that followed.
TEST(TagPanelHooks, RenameTagsMovesOwnNameAddressesAndBitTags) {
    Json tags = Json::parse(R"([{"name":"A","plc_address":"A"},{"name":"B","plc_address":"HR:1"},
        {"name":"B.Bit2","bit_of_tag":"B","bit_index":2},{"name":"X"}])");
    TagBrowserPanel p;
    p.set_tags(tags);
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    // A->B collides with B; B->C then goes ahead; X->X and a missing name are skipped.
    EXPECT_EQ(p.rename_tags({{"A", "B"}, {"B", "C"}, {"X", "X"}, {"Missing", "M"}}), 1);
    // The bit tag keeps its name B.Bit2; just its bit_of_tag moves on to C.
    EXPECT_EQ(names_of(tags), (std::vector<std::string>{"A", "C", "B.Bit2", "X"}));
    // A register address isn't the tag's own name and stays.
    EXPECT_EQ(tags[1]["plc_address"], "HR:1");
    EXPECT_EQ(tags[2]["bit_of_tag"], "C");
    EXPECT_EQ(spy.count(), 1);
    // Each pair sees the names left by the earlier ones.
    EXPECT_EQ(p.rename_tags({{"C", "D"}, {"A", "C"}}), 2);
    // C went to D first, which freed the name for A. In the opposite order the second rename would
    // have been refused.
    EXPECT_EQ(tags[0]["name"], "C");
    // The address was equal to the old name A and follows it.
    EXPECT_EQ(tags[0]["plc_address"], "C");
    EXPECT_EQ(tags[2]["bit_of_tag"], "D");
    EXPECT_EQ(p.rename_tags({{"C", "X"}}), 0);
    // Two calls renamed something, the last one did not.
    EXPECT_EQ(spy.count(), 2);
}

// The value is stored as text whatever JSON type it comes in: 30 becomes "30" and 1.5 becomes
// "1.5".
TEST(TagPanelHooks, SetInitialValueStoresTextAndNotifiesWheneverFound) {
    Json tags = Json::parse(R"([{"name":"T1"}])");
    TagBrowserPanel p;
    p.set_tags(tags);
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    EXPECT_TRUE(p.set_initial_value("T1", 30));
    EXPECT_EQ(tags[0]["initial_value"], "30");
    // The text is already "30", yet this call returns true and notifies; success means that the
    // tag was found, not that it changed.
    EXPECT_TRUE(p.set_initial_value("T1", "30"));
    EXPECT_TRUE(p.set_initial_value("T1", 1.5));
    EXPECT_EQ(tags[0]["initial_value"], "1.5");
    EXPECT_FALSE(p.set_initial_value("T2", 1));
    // Three calls found T1. The one for T2 returned false and sent nothing.
    EXPECT_EQ(spy.count(), 3);
}

// ---- Delete ----

struct DeleteFixture : ::testing::Test {
    Json tags = Json::array();
    TagBrowserPanel p;
    TagPanelModalDriver driver;
    // The name lists handed to the finder, one entry per call, so a test can see which tags were
    // looked up.
    std::vector<std::vector<std::string>> asked;
    // Filled by a test with tag name and places of use; read when the finder runs, so it can be
    // changed after use_finder().
    TagReferenceMap refs;
    void SetUp() override { p.set_tags(tags); }
    void use_finder() {
        p.set_reference_finder([this](const std::vector<std::string>& names) {
            asked.push_back(names);
            TagReferenceMap out;
            // A name without references gets no entry at all, and the panel takes such a tag as
            // free to delete.
            for (const auto& n : names)
                if (refs.count(n)) out[n] = refs[n];
            return out;
        });
    }
    void select(const std::vector<std::string>& names) {
        // Selection is by row, so the rows must exist: call this after fill() or reload().
        for (const auto& n : names) row_of(p, n)->setSelected(true);
    }
    void fill(int count, const std::string& prefix) {
        // The records go straight into the shared list behind the panel's back, which is why the
        // reload has to follow.
        for (int i = 0; i < count; ++i) tags.push_back(Json{{"name", prefix + std::to_string(i)}});
        p.reload();
    }
};

// Seven references are shown as five and a count of 2. With no free tag left there is nothing to
// offer, so the refusal is the one box.
TEST_F(DeleteFixture, OneReferencedTagIsRefusedWithItsFirstFiveReferences) {
    fill(1, "T");
    use_finder();
    refs["T0"] = {"r1", "r2", "r3", "r4", "r5", "r6", "r7"};
    select({"T0"});
    p._on_delete_tag();
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].title, "Delete Tag");
    EXPECT_EQ(driver.messages[0].text,
              "Can't delete 1 tag still referenced elsewhere in the project:\n\n\"T0\":\n    • r1\n    • r2\n    • r3\n"
              "    • r4\n    • r5\n    … and 2 more\n\nRemove or repoint those references first, then delete again.");
    EXPECT_EQ(tags.size(), 1u);
}

// Fifteen tags are selected, twelve of them in use. A warning about those comes first, then the
// question about the three free ones, and Yes deletes just these.
TEST_F(DeleteFixture, ReferencedAndFreeTagsMixed) {
    fill(12, "R");
    fill(3, "F");
    use_finder();
    for (int i = 0; i < 12; ++i) refs["R" + std::to_string(i)] = {"screen"};
    for (int i = 0; i < 12; ++i) select({"R" + std::to_string(i)});
    select({"F0", "F1", "F2"});
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    p._on_delete_tag();
    ASSERT_EQ(driver.messages.size(), 2u);
    const QString& warning = driver.messages[0].text;
    EXPECT_EQ(driver.messages[0].title, "Delete Tags");
    EXPECT_TRUE(warning.startsWith("Can't delete 12 tags still referenced"));
    EXPECT_TRUE(warning.contains("\"R9\":"));
    // The warning lists ten tags, R0 to R9, and counts the other two. The quotes and the colon in
    // the text make this look for a tag's own heading.
    EXPECT_FALSE(warning.contains("\"R10\":"));
    EXPECT_TRUE(warning.contains("\n… and 2 more referenced tag(s)\n\n"));
    EXPECT_TRUE(warning.endsWith("\n\n3 other selected tags have no references and will still be offered below."));
    EXPECT_EQ(driver.messages[1].title, "Delete Tags");
    EXPECT_EQ(driver.messages[1].text, "Delete these 3 tags?\n\nF0\nF1\nF2");
    // The twelve referenced tags remain out of fifteen.
    EXPECT_EQ(tags.size(), 12u);
    EXPECT_EQ(spy.count(), 1);
}

// The same two steps with one tag on each side, where the wording turns to the singular and the
// question names the tag in its own line instead of a list.
TEST_F(DeleteFixture, SingularFormsAndTheNoAnswer) {
    fill(2, "T");
    use_finder();
    refs["T0"] = {"a"};
    select({"T0", "T1"});
    driver.answer_yes = false;
    p._on_delete_tag();
    ASSERT_EQ(driver.messages.size(), 2u);
    EXPECT_TRUE(driver.messages[0].text.endsWith("\n\n1 other selected tag has no references and will still be offered below."));
    EXPECT_EQ(driver.messages[1].title, "Delete Tag");
    EXPECT_EQ(driver.messages[1].text, "Delete tag \"T1\"?");
    // The refused tag and the declined one are both still there.
    EXPECT_EQ(tags.size(), 2u);
}

// With no finder set there is no reference check, and the panel goes straight to the question. The
// list again stops at twenty names, N0 to N19.
TEST_F(DeleteFixture, WithoutFinderTwentyOneNamesAreAskedAbout) {
    fill(21, "N");
    for (int i = 0; i < 21; ++i) select({"N" + std::to_string(i)});
    p._on_delete_tag();
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_TRUE(driver.messages[0].text.startsWith("Delete these 21 tags?\n\nN0\n"));
    EXPECT_TRUE(driver.messages[0].text.endsWith("N19\n… and 1 more"));
    EXPECT_TRUE(tags.empty());
}

// The instance's two tags aren't next to each other in the list, so its members are found by
// udt_instance and not by position.
TEST_F(DeleteFixture, AGroupRowDeletesTheWholeInstance) {
    tags = Json::parse(R"([{"name":"M1.A","udt_instance":"M1"},{"name":"X"},{"name":"M1.B","udt_instance":"M1"}])");
    p.reload();
    // The group row stands where its first member is, at the top, and no member row is selected.
    top_row(p, 0)->setSelected(true);
    p._on_delete_tag();
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].text, "Delete these 2 tags?\n\nM1.A\nM1.B");
    EXPECT_EQ(names_of(tags), std::vector<std::string>{"X"});
}

// Bit tags can't outlive their word, so they join the deletion and the reference check even when
// just the word is selected. One bit tag in use therefore holds back the word as well.
TEST_F(DeleteFixture, BitTagsGoWithTheirWordUnlessOneIsStillUsed) {
    tags = Json::parse(R"([{"name":"W","data_type":"INT"},{"name":"W.Bit0","bit_of_tag":"W"},
        {"name":"W.Bit1","bit_of_tag":"W","bit_index":1},{"name":"X"}])");
    p.reload();
    use_finder();
    select({"W"});
    p._on_delete_tag();
    ASSERT_EQ(asked.size(), 1u);
    // The lookup covers the word and both bit tags in a single call.
    EXPECT_EQ(asked[0], (std::vector<std::string>{"W", "W.Bit0", "W.Bit1"}));
    EXPECT_EQ(driver.messages.back().text, "Delete these 3 tags?\n\nW\nW.Bit0\nW.Bit1");
    EXPECT_EQ(names_of(tags), std::vector<std::string>{"X"});

    // A used bit tag keeps its word, and so itself.
    tags = Json::parse(R"([{"name":"W","data_type":"INT"},{"name":"W.Bit0","bit_of_tag":"W"},
        {"name":"W.Bit1","bit_of_tag":"W","bit_index":1}])");
    p.reload();
    // Just one of the two bit tags is in use, and nothing refers to W itself.
    refs["W.Bit1"] = {"lamp on Screen 1"};
    select({"W"});
    // Emptied so that the count below covers this delete alone.
    driver.messages.clear();
    p._on_delete_tag();
    // One box means that no question followed: W.Bit0, though free, isn't offered without its
    // word.
    ASSERT_EQ(driver.messages.size(), 1u);
    // The word is listed with the bit tag as its reason, so the user can see why a tag without
    // references of its own is refused.
    EXPECT_TRUE(driver.messages[0].text.contains("\"W\":\n    • its bit tag \"W.Bit1\", which is still referenced"));
    EXPECT_TRUE(driver.messages[0].text.contains("\"W.Bit1\":\n    • lamp on Screen 1"));
    EXPECT_EQ(tags.size(), 3u);
}

// ---- Copy and paste ----

TEST(TagPanelClipboard, PasteMakesUniqueCopiesAndSelectsThem) {
    // A tag with a device, a bit tag of it, and a member of a UDT instance that shows up under a
    // group row.
    Json tags = Json::parse(R"([{"name":"Pump1","data_type":"INT","plc_address":"Pump1","device_id":"dev1"},
        {"name":"Pump1.Bit0","data_type":"BOOL","bit_of_tag":"Pump1","bit_index":0},
        {"name":"M1.A","udt_instance":"M1","udt_type":"U"}])");
    TagBrowserPanel p;
    p.set_tags(tags);
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    // Selection order does not matter: the clipboard follows the list.
    row_of(p, "Pump1.Bit0")->setSelected(true);
    // Selected after its bit tag on purpose; the pasted order still has the word first.
    row_of(p, "Pump1")->setSelected(true);
    p._on_copy_tags();
    EXPECT_TRUE(p._btn_paste->isEnabled());
    // The clipboard holds copies of the records, so the pasted address below is still Pump1.
    tags[0]["plc_address"] = "HR:9";  // editing after the copy changes nothing pasted
    p._on_paste_tags();
    // The second paste works from the same clipboard. Pump1_Copy is taken by now, so the names get
    // the counter 2.
    p._on_paste_tags();
    EXPECT_EQ(names_of(tags), (std::vector<std::string>{"Pump1", "Pump1.Bit0", "M1.A", "Pump1_Copy", "Pump1.Bit0_Copy",
                                                        "Pump1_Copy2", "Pump1.Bit0_Copy2"}));
    // device_id isn't carried over, and the address stays that of the original tag instead of
    // following the new name.
    EXPECT_EQ(tags[3], Json::parse(R"({"name":"Pump1_Copy","data_type":"INT","plc_address":"Pump1"})"));
    // The pasted bit tag still reads from Pump1, not from the word pasted along with it.
    EXPECT_EQ(tags[4]["bit_of_tag"], "Pump1");
    EXPECT_EQ(spy.count(), 2);
    QStringList selected;
    for (const QModelIndex& item : p._selected_rows()) selected << item.data().toString();
    // Sorted because the order in which the selection returns its rows is no part of the check.
    selected.sort();
    // The copies of the latest paste are selected in place of those from the first.
    EXPECT_EQ(selected, (QStringList{"Pump1.Bit0_Copy2", "Pump1_Copy2"}));

    // Copying only a group row copies nothing and switches Paste off.
    p._tree->clearSelection();
    // The group row is the parent of M1.A and stands for no single record.
    row_of(p, "M1.A")->parent()->setSelected(true);
    p._on_copy_tags();
    EXPECT_FALSE(p._btn_paste->isEnabled());
    // With an empty clipboard this does nothing: 3 tags and two pastes of 2 each make the 7 that
    // remain.
    p._on_paste_tags();
    EXPECT_EQ(tags.size(), 7u);
}

// Ctrl+C and Ctrl+V belong to the panel while the focus is inside it. Pressed in another widget of
// the same window, they must not reach the tag list.
TEST(TagPanelClipboard, KeysActOnlyWithFocusInsideThePanel) {
    // Declared before the window, which owns the panel, so the list still exists when the panel is
    // destroyed.
    Json tags = Json::parse(R"([{"name":"A"}])");
    QWidget window;
    auto* outside = new QLineEdit(&window);
    auto* p = new TagBrowserPanel(&window);
    // Moved down so that the panel doesn't lie on top of the line edit.
    p->move(0, 40);
    p->set_tags(tags);
    window.show();
    window.activateWindow();
    // Focus goes to widgets of the active window, so the key presses below would prove nothing
    // before this has succeeded.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    row_of(*p, "A")->setSelected(true);
    outside->setFocus();
    QTest::keyClick(outside, Qt::Key_C, Qt::ControlModifier);
    // A tag is selected at this point, so Paste would have been switched on if the panel had taken
    // the key.
    EXPECT_FALSE(p->_btn_paste->isEnabled());
    p->_tree->setFocus();
    QTest::keyClick(p->_tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(p->_btn_paste->isEnabled());
    QTest::keyClick(p->_tree, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(names_of(tags), (std::vector<std::string>{"A", "A_Copy"}));
}

}  // namespace
}  // namespace velquor::test
