// The Add Tag / Edit Tag dialog, driven through its form on the offscreen platform.
#include <QLabel>
#include <QPushButton>

#include "hmi/panels/tag_browser_panel_test_support.h"

namespace velquor::test {
namespace {

// The form tests share one list, one panel and one modal driver. The panel edits the fixture's own
// list, so a test reads results from tags after the dialog closes; a test that replaces the list
// itself calls p.reload() to bring the rows in line. A dialog is modal and blocks its opener, so
// its answers are queued with next() first; add() and edit() keep that order. Boxes raised along
// the way end up in driver.messages. tags is declared before p and so outlives the panel that
// refers to it.
struct DialogFixture : ::testing::Test {
    Json tags = Json::array();
    TagBrowserPanel p;
    TagPanelModalDriver driver;
    void SetUp() override { p.set_tags(tags); }
    // Queues a fill-in of the next dialog, then OK (or Cancel).
    void next(std::function<void(QDialog&)> fill, bool ok = true) {
        // Both captures are by value because the lambda runs later, when the dialog opens and
        // next() has already returned.
        driver.on_dialog([fill, ok](QDialog& d) {
            fill(d);
            // Expectations inside fill run before this, while the form is still open; accept() is
            // what hands the values to the panel.
            ok ? d.accept() : d.reject();
        });
    }
    void add(std::function<void(QDialog&)> fill, bool ok = true) {
        next(std::move(fill), ok);
        p._on_add_tag();
    }
    void edit(const std::string& name, std::function<void(QDialog&)> fill, bool ok = true) {
        next(std::move(fill), ok);
        // The record is looked up by its current name at the time of the call, so after a rename
        // the next edit() has to use the new name.
        p._show_tag_dialog(p._find_tag(name));
    }
};

// Name, address and description are typed with blanks around them and expected back trimmed. The
// initial value stays the text "1.5" even for a REAL tag, and array_dim is 1 when the box is left
// alone.
TEST_F(DialogFixture, AddsASingleTagWithTheFormsValues) {
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    add([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Add Tag");
        EXPECT_EQ(field<QComboBox>(d, "cb_type")->currentText(), "BOOL");
        EXPECT_EQ(field<QComboBox>(d, "cb_type")->count(), 9);  // no UDT service: base entries only
        EXPECT_FALSE(field<QPushButton>(d, "btn_udt_types")->isEnabled());
        set_text(d, "e_name", "  Line1.Temp ");
        choose_type(d, "REAL");
        set_text(d, "e_addr", " HR:40001 ");
        set_text(d, "e_desc", " Oven ");
        set_text(d, "e_init", "1.5");
        field<QCheckBox>(d, "cb_retentive")->setChecked(false);
    });
    const Json expected = Json::parse(R"({"name":"Line1.Temp","data_type":"REAL","description":"Oven",
        "plc_address":"HR:40001","array_dim":1,"initial_value":"1.5","retentive":false})");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0], expected);
    // The key lists are compared as well, so the order in which the dialog writes the keys is part
    // of the expectation and a reordered record fails here.
    EXPECT_EQ(tag_keys_of(tags[0]), tag_keys_of(expected));
    // One OK gives one notification, however many fields were filled in.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(top_row(p, 0)->text(0), "Line1.Temp");
}

// An array becomes one record per element, with two ways of stepping the address. With no address
// typed, the name serves as the start; with a register address, the number in it counts up.
TEST_F(DialogFixture, AddsAnArrayWithSteppedAddresses) {
    add([](QDialog& d) {
        set_text(d, "e_name", "Tank");
        choose_type(d, "INT");
        field<QSpinBox>(d, "s_dim")->setValue(3);
    });
    add([](QDialog& d) {
        set_text(d, "e_name", "Level");
        set_text(d, "e_addr", "HR:40001");
        field<QSpinBox>(d, "s_dim")->setValue(2);
    });
    ASSERT_EQ(names_of(tags), (std::vector<std::string>{"Tank[0]", "Tank[1]", "Tank[2]", "Level[0]", "Level[1]"}));
    // Element 0 takes the bare name as its address, without "[0]"; the suffix starts at element 1.
    // Growing a group later steps from this address, so the bare form matters.
    EXPECT_EQ(tags[0]["plc_address"], "Tank");
    EXPECT_EQ(tags[1]["plc_address"], "Tank[1]");
    // Every element carries the size of the whole array, here 3, not its own index.
    EXPECT_EQ(tags[2]["array_dim"], 3);
    EXPECT_EQ(tags[2]["data_type"], "INT");
    // Level[0] is at HR:40001, so Level[1] is at 40001 + 1 = HR:40002.
    EXPECT_EQ(tags[4]["plc_address"], "HR:40002");
}

// Ticking Internal overrules an address typed before it: D100 is dropped and the elements are
// addressed as if the field had been blank, Mem and Mem[1].
TEST_F(DialogFixture, InternalTagsAreAddressedByName) {
    add([](QDialog& d) {
        set_text(d, "e_name", "Mem");
        set_text(d, "e_addr", "D100");
        field<QCheckBox>(d, "cb_internal")->setChecked(true);
        // Checked while the form is open, because the field must react to the tick itself and not
        // just at OK.
        EXPECT_FALSE(field<QLineEdit>(d, "e_addr")->isEnabled());
        field<QSpinBox>(d, "s_dim")->setValue(2);
    });
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0]["plc_address"], "Mem");
    EXPECT_EQ(tags[1]["plc_address"], "Mem[1]");
    // The internal key is expected at the end of the record, after the keys that ordinary tags
    // have too.
    EXPECT_EQ(tag_keys_of(tags[1]).back(), "internal");
    EXPECT_EQ(tags[1]["internal"], true);
}

// Three ways to end the dialog without a change, followed by one that succeeds. Cancel and a name
// of blanks pass silently, while a duplicate is reported. The signal count is read before the
// final add, which does change the list.
TEST_F(DialogFixture, CancelBlankNameAndDuplicatesChangeNothing) {
    // A lone Tank[1] with no Tank[0] beside it is enough to block a new array that would need that
    // name.
    tags.push_back(Json{{"name", "Tank[1]"}});
    p.reload();
    QSignalSpy spy(&p, &TagBrowserPanel::tags_changed);
    add([](QDialog& d) { set_text(d, "e_name", "X"); }, false);
    add([](QDialog& d) { set_text(d, "e_name", "   "); });
    // Placed between the adds so that a box raised by the cancelled or the blank form isn't
    // mistaken for the duplicate message below.
    EXPECT_TRUE(driver.messages.empty());
    add([](QDialog& d) {
        set_text(d, "e_name", "Tank");
        // Size 3 asks for Tank[0], Tank[1] and Tank[2]. One of them is taken, so none is created:
        // the list stays at one record, and the message names just the colliding element.
        field<QSpinBox>(d, "s_dim")->setValue(3);
    });
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].title, "Duplicate Tag");
    EXPECT_EQ(driver.messages[0].text, "These tag names already exist: Tank[1]");
    EXPECT_EQ(tags.size(), 1u);
    EXPECT_EQ(spy.count(), 0);
    // The plain base entry "UDT" is an ordinary type.
    add([](QDialog& d) {
        set_text(d, "e_name", "U");
        choose_type(d, "UDT");
        EXPECT_TRUE(field<QLineEdit>(d, "e_init")->isEnabled());
        // isHidden() reads the label's own hidden state, so the result doesn't depend on whether
        // its parents are on screen.
        EXPECT_TRUE(field<QLabel>(d, "lbl_udt_preview")->isHidden());
    });
    EXPECT_EQ(tags.back()["data_type"], "UDT");
}

// Splitting makes BOOL tags out of the bits of an existing integer tag. The source decides how
// many bits are offered, and the normal fields for type, address, size and internal are switched
// off because the new records don't take them from the form.
TEST_F(DialogFixture, SplitsBitsOfAnIntegerWord) {
    tags = Json::parse(R"([{"name":"Status","data_type":"INT"},{"name":"R","data_type":"REAL"},
        {"name":"Small","data_type":"SINT"},{"name":"Status.Bit9","data_type":"BOOL","bit_of_tag":"Status"},
        {"name":"Big","data_type":"DINT"}])");
    p.reload();
    add([](QDialog& d) {
        auto* split = field<QCheckBox>(d, "cb_split");
        auto* source = field<QComboBox>(d, "source_combo");
        QStringList offered;
        for (int i = 0; i < source->count(); ++i) offered << source->itemText(i);
        // The REAL tag and the BOOL bit tag are left out: a source has to be one of the integer
        // types, and the offer follows list order.
        EXPECT_EQ(offered, (QStringList{"Status", "Small", "Big"}));
        // Status is first in the combo and thus already chosen, so the table starts with the 16
        // rows of an INT before anything is picked.
        EXPECT_EQ(field<QTableWidget>(d, "bit_table")->rowCount(), 16);
        source->setCurrentText("Big");
        EXPECT_EQ(field<QTableWidget>(d, "bit_table")->rowCount(), 32);
        source->setCurrentText("Small");
        EXPECT_EQ(field<QTableWidget>(d, "bit_table")->rowCount(), 8);
        // The source is set back before any bit is ticked, since the table is rebuilt to fit the
        // source and the names are derived from it.
        source->setCurrentText("Status");
        split->setChecked(true);
        EXPECT_FALSE(field<QComboBox>(d, "cb_type")->isEnabled());
        EXPECT_FALSE(field<QLineEdit>(d, "e_addr")->isEnabled());
        EXPECT_FALSE(field<QSpinBox>(d, "s_dim")->isEnabled());
        EXPECT_FALSE(field<QCheckBox>(d, "cb_internal")->isEnabled());
        // A row number is the bit index, and the third column holds the name the bit gets unless
        // another is typed.
        EXPECT_EQ(field<QTableWidget>(d, "bit_table")->item(3, 2)->text(), "Status.Bit3");
        // Bit 0 keeps its default name, bit 3 gets a name with blanks to trim, and bit 5 gets
        // blanks alone. The last one yields no tag, so two records join the five existing ones,
        // which makes seven.
        tick_bits(d, {{0, QString()}, {3, " Motor_Run "}, {5, "  "}});
        field<QCheckBox>(d, "cb_retentive")->setChecked(false);
        // The name field has no say in split mode; no record called "ignored" may appear.
        set_text(d, "e_name", "ignored");
    });
    ASSERT_EQ(tags.size(), 7u);
    // A bit record has no plc_address: it is reached through bit_of_tag and bit_index. Its
    // description is built from both, and retentive comes from the form's check box.
    const Json expected = Json::parse(R"({"name":"Motor_Run","data_type":"BOOL","description":"Bit 3 of Status",
        "bit_of_tag":"Status","bit_index":3,"array_dim":1,"initial_value":"","retentive":false})");
    EXPECT_EQ(tags[5]["name"], "Status.Bit0");
    EXPECT_EQ(tags[6], expected);
    EXPECT_EQ(tag_keys_of(tags[6]), tag_keys_of(expected));
}

// Four refused splits, each with its own message, in the order of the adds: no integer tag to
// split, no bit ticked, a default name already in the list, and one name given to two bits.
TEST_F(DialogFixture, SplitRefusals) {
    add([](QDialog& d) { field<QCheckBox>(d, "cb_split")->setChecked(true); });
    tags = Json::parse(R"([{"name":"W","data_type":"INT"},{"name":"W.Bit1"}])");
    p.reload();
    // Now W can serve as the source, so the refusal moves on from the missing source to the
    // missing ticks.
    add([](QDialog& d) { field<QCheckBox>(d, "cb_split")->setChecked(true); });
    add([](QDialog& d) {
        field<QCheckBox>(d, "cb_split")->setChecked(true);
        // Bit 1 keeps its default name W.Bit1, which the list already holds.
        tick_bits(d, {{1, QString()}});
    });
    add([](QDialog& d) {
        field<QCheckBox>(d, "cb_split")->setChecked(true);
        // Neither name exists yet; the clash is inside the request itself, which is why this
        // message differs from the one for existing names.
        tick_bits(d, {{2, "Same"}, {4, "Same"}});
    });
    ASSERT_EQ(driver.messages.size(), 4u);
    EXPECT_EQ(driver.messages[0].title, "No Source Tag");
    EXPECT_EQ(driver.messages[0].text, "Pick a source tag to split bits from.");
    EXPECT_EQ(driver.messages[1].title, "No Bits Selected");
    EXPECT_EQ(driver.messages[1].text, "Check at least one bit to create.");
    EXPECT_EQ(driver.messages[2].text, "These tag names already exist: W.Bit1");
    EXPECT_EQ(driver.messages[3].title, "Duplicate Tag");
    EXPECT_EQ(driver.messages[3].text, "These tag names are given more than once: Same");
    // A refused split creates nothing, not even the first of the two bits named Same.
    EXPECT_EQ(tags.size(), 2u);
}

// A rename has to carry along what points at the old name: the tag's own address when it equals
// that name, the bit_of_tag of its bit tags, and the rest of the project through the cascade
// callback. An address that is something else stays as it is.
TEST_F(DialogFixture, RenamingAWordMovesItsBitTagsAndCascadesOnce) {
    tags = Json::parse(R"([{"name":"Status","data_type":"INT","plc_address":"Status","extra":1},
        {"name":"Status.Bit0","data_type":"BOOL","bit_of_tag":"Status","bit_index":0},
        {"name":"Other","plc_address":"HR:7"}])");
    p.reload();
    std::vector<std::pair<std::string, std::string>> cascaded;
    // The callback records old and new name into a local vector held by reference, so it must not
    // run after this test body ends.
    p.set_rename_cascade([&](const std::string& a, const std::string& b) { cascaded.emplace_back(a, b); }, nullptr);
    edit("Status", [](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Edit Tag");
        EXPECT_EQ(field<QComboBox>(d, "cb_type")->currentText(), "INT");
        // Status is no array element, so there is no group whose size could be edited.
        EXPECT_FALSE(field<QSpinBox>(d, "s_dim")->isEnabled());
        set_text(d, "e_name", "State");
    });
    EXPECT_EQ(tags[0]["name"], "State");
    EXPECT_EQ(tags[0]["plc_address"], "State");
    // A key the form knows nothing about survives, because the edit changes the record in place
    // instead of building a fresh one from the fields.
    EXPECT_EQ(tags[0]["extra"], 1);
    EXPECT_EQ(tag_keys_of(tags[0]).front(), "name");
    EXPECT_EQ(tags[1]["bit_of_tag"], "State");
    // One call for the word alone; moving its bit tag to the new source causes no second one.
    EXPECT_EQ(cascaded, (std::vector<std::pair<std::string, std::string>>{{"Status", "State"}}));
    // Unchanged name: no cascade; another tag's name: refused.
    edit("Other", [](QDialog& d) { set_text(d, "e_desc", "x"); });
    EXPECT_EQ(cascaded.size(), 1u);
    // HR:7 was never the tag's own name, so neither this edit nor a rename has cause to touch it.
    EXPECT_EQ(tags[2]["plc_address"], "HR:7");
    // State is the name the first tag received above, so the check has to look at the current list
    // and not at the one the panel was loaded with.
    edit("Other", [](QDialog& d) { set_text(d, "e_name", "State"); });
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].text, "A tag named \"State\" already exists.");
    EXPECT_EQ(tags[2]["name"], "Other");
    // Without a cascade the rename still succeeds.
    p.set_rename_cascade(nullptr, nullptr);
    edit("Other", [](QDialog& d) { set_text(d, "e_name", "Other2"); });
    EXPECT_EQ(tags[2]["name"], "Other2");
}

// A bit tag gets its value through its source, so its type, address and internal mark are shown
// but locked, and an edit may change just the rest.
TEST_F(DialogFixture, EditingABitTagKeepsItsSourceAndAddress) {
    tags = Json::parse(R"([{"name":"W","data_type":"INT"},
        {"name":"W.Bit2","data_type":"BOOL","bit_of_tag":"W","bit_index":2,"internal":true}])");
    p.reload();
    edit("W.Bit2", [](QDialog& d) {
        EXPECT_FALSE(field<QComboBox>(d, "cb_type")->isEnabled());
        EXPECT_TRUE(field<QLineEdit>(d, "e_addr")->isReadOnly());
        // This is a sentence for the user, not an address. The field is read-only, and the check
        // after the edit makes sure the text isn't stored as plc_address.
        EXPECT_EQ(field<QLineEdit>(d, "e_addr")->text(), "Bit 2 of tag \"W\"");
        EXPECT_FALSE(field<QCheckBox>(d, "cb_internal")->isEnabled());
        EXPECT_EQ(field<QCheckBox>(d, "cb_internal")->toolTip(), "A bit-of-tag is internal when its source tag is.");
        set_text(d, "e_desc", "Run");
    });
    EXPECT_FALSE(tags[1].contains("plc_address"));
    EXPECT_EQ(tags[1]["data_type"], "BOOL");
    // The mark stays as stored even though W itself isn't internal: the locked box writes nothing
    // back.
    EXPECT_EQ(tags[1]["internal"], true);
    EXPECT_EQ(tags[1]["description"], "Run");
}

// The internal box in its three edit cases: cleared on an internal tag, locked on a device's tag,
// and set on a plain one.
TEST_F(DialogFixture, InternalAndDeviceTagsInEditMode) {
    tags = Json::parse(R"([{"name":"M","internal":true},{"name":"D","device_id":"dev1","internal":true},{"name":"P"}])");
    p.reload();
    edit("M", [](QDialog& d) {
        EXPECT_FALSE(field<QLineEdit>(d, "e_addr")->isEnabled());
        field<QCheckBox>(d, "cb_internal")->setChecked(false);
        EXPECT_TRUE(field<QLineEdit>(d, "e_addr")->isEnabled());
    });
    // Clearing the mark removes the key; no "internal": false is left behind.
    EXPECT_FALSE(tags[0].contains("internal"));
    edit("D", [](QDialog& d) {
        EXPECT_FALSE(field<QCheckBox>(d, "cb_internal")->isEnabled());
        EXPECT_EQ(field<QCheckBox>(d, "cb_internal")->toolTip(), "This tag belongs to a Data Exchange device.");
    });
    EXPECT_EQ(tags[1]["internal"], true);  // a disabled box writes nothing
    edit("P", [](QDialog& d) { field<QCheckBox>(d, "cb_internal")->setChecked(true); });
    EXPECT_EQ(tags[2]["internal"], true);
}

// An internal tag stored without an address keeps none through an edit, a rename too: its empty
// address means its name. A tag made internal by the edit is addressed as before.
TEST_F(DialogFixture, AnInternalTagWithoutAnAddressKeepsNoneThroughAnEdit) {
    // Three starting points: internal with no address key, internal with its own name as address,
    // and not internal at all.
    tags = Json::parse(R"([{"name":"Mem","data_type":"BOOL","internal":true},
                           {"name":"Named","data_type":"BOOL","internal":true,"plc_address":"Named"},
                           {"name":"Plain","data_type":"BOOL"}])");
    p.reload();
    edit("Mem", [](QDialog& d) { set_text(d, "e_desc", "kept"); });
    EXPECT_EQ(tags[0]["description"], "kept");
    // The fallback "absent" tells a missing key from an empty one. After the edit the key exists
    // and is empty, which is why it can be read directly further down.
    EXPECT_EQ(tags[0].value("plc_address", std::string("absent")), "");
    edit("Mem", [](QDialog& d) { set_text(d, "e_name", "Mem2"); });
    EXPECT_EQ(tags[0]["name"], "Mem2");
    EXPECT_EQ(tags[0]["plc_address"], "");
    edit("Named", [](QDialog& d) { set_text(d, "e_name", "Named2"); });
    // A stored address equal to the name follows the rename, unlike the empty one of Mem.
    EXPECT_EQ(tags[1]["plc_address"], "Named2");
    edit("Plain", [](QDialog& d) { field<QCheckBox>(d, "cb_internal")->setChecked(true); });
    EXPECT_EQ(tags[2]["plc_address"], "Plain");
}

// A new name is taken as it was typed: a backslash and a "\u0041" in it are those characters,
// not the escapes an edit of a shown name reads back. So is one typed over a name that showed as
// itself; only over a name that showed escapes are they read back.
TEST_F(DialogFixture, ANewNameIsTakenAsTyped) {
    // In the literal each "\\" is one backslash, so the typed name is Dir, two backslashes, x,
    // then a backslash and u0041 as plain characters.
    add([](QDialog& d) { set_text(d, "e_name", QStringLiteral("Dir\\\\x\\u0041")); });
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0]["name"], "Dir\\\\x\\u0041");
    EXPECT_EQ(field_name(QStringLiteral("Dir\\\\x\\u0041"), ""), "Dir\\\\x\\u0041");
    // The second argument is the name before the edit. "Dir" shows as itself, so the user saw no
    // escapes and the text is taken literally, just as for a new tag.
    EXPECT_EQ(field_name(QStringLiteral("Dir\\\\x\\u0041"), "Dir"), "Dir\\\\x\\u0041");
    // The old name holds a real direction-override character, which was shown as an escape. The
    // typed escape therefore turns back into that one character, and the added 2 is the sole
    // difference.
    EXPECT_EQ(field_name(QStringLiteral("Tank\\u202eRIO2"), "Tank\u202eRIO"), "Tank\u202eRIO2");
}

// Changing Array Dim on one element changes its whole group, and the resize runs before the edited
// fields are written. If it is refused or declined, nothing of the edit is kept.
TEST_F(DialogFixture, EditingAnArrayElementResizesItsGroupFirst) {
    tags = Json::parse(R"([{"name":"Tank[0]","data_type":"INT","plc_address":"HR:40001","array_dim":3},
        {"name":"Tank[1]","data_type":"INT","plc_address":"HR:40002","array_dim":3},
        {"name":"Tank[2]","data_type":"INT","plc_address":"HR:40003","array_dim":3}])");
    p.reload();
    edit("Tank[2]", [](QDialog& d) {
        auto* dim = field<QSpinBox>(d, "s_dim");
        EXPECT_TRUE(dim->isEnabled());
        EXPECT_EQ(dim->value(), 3);
        EXPECT_TRUE(dim->toolTip().startsWith("This tag is part of the \"Tank\" array (3 elements).\n"));
        // Size 2 leaves the indices 0 and 1, so the element being edited, index 2, would be
        // deleted by its own edit.
        dim->setValue(2);
    });
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].title, "Resize Array");
    EXPECT_EQ(driver.messages[0].text,
              "Can't reduce Array Dim to 2 while editing \"Tank[2]\" (index 2) -- that would delete the very element "
              "you're editing. Edit a lower-indexed element instead, or delete this one directly.");
    EXPECT_EQ(tags.size(), 3u);

    edit("Tank[2]", [](QDialog& d) {
        choose_type(d, "DINT");
        field<QSpinBox>(d, "s_dim")->setValue(5);
    });
    ASSERT_EQ(names_of(tags), (std::vector<std::string>{"Tank[0]", "Tank[1]", "Tank[2]", "Tank[3]", "Tank[4]"}));
    // The new type goes to the edited element and to the ones being added, while the elements
    // already there keep theirs.
    EXPECT_EQ(tags[2]["data_type"], "DINT");
    EXPECT_EQ(tags[1]["data_type"], "INT");
    EXPECT_EQ(tags[3]["data_type"], "DINT");
    // Addresses step from element 0: 40001 + 4 gives HR:40005.
    EXPECT_EQ(tags[4]["plc_address"], "HR:40005");
    EXPECT_EQ(tags[0]["array_dim"], 5);

    // Shrinking from element 0 asks; the edited record is found again after the removal.
    // Tank[4] moved to the front, so a removed record lies before the edited one.
    Json last = tags[4];
    tags.erase(4);
    tags.insert(tags.begin(), last);
    p.reload();
    // The list now runs 4, 0, 1, 2, 3, with Tank[1] at position 2. Shrinking to 2 removes the
    // elements 4, 2 and 3 and moves it to position 1, so a position remembered from before the
    // resize would miss it.
    edit("Tank[1]", [](QDialog& d) {
        field<QSpinBox>(d, "s_dim")->setValue(2);
        set_text(d, "e_desc", "second");
    });
    EXPECT_EQ(names_of(tags), (std::vector<std::string>{"Tank[0]", "Tank[1]"}));
    EXPECT_EQ(tags[1]["description"], "second");
    EXPECT_EQ(tags[1]["array_dim"], 2);
    // Declining the question abandons the whole edit.
    driver.answer_yes = false;
    edit("Tank[0]", [](QDialog& d) {
        field<QSpinBox>(d, "s_dim")->setValue(1);
        set_text(d, "e_desc", "dropped");
    });
    EXPECT_EQ(tags.size(), 2u);
    // The description typed in the same form is dropped with the declined resize.
    EXPECT_FALSE(tags[0].contains("description"));
}

// Two records share the name A. The second row is double-clicked, yet the form shows the first
// record, since the tag is looked up by name and the first match wins.
TEST_F(DialogFixture, DoubleClickEditsTheFirstRecordOfTheName) {
    tags = Json::parse(R"([{"name":"A","description":"first"},{"name":"A","description":"second"}])");
    p.reload();
    next([](QDialog& d) { EXPECT_EQ(field<QLineEdit>(d, "e_desc")->text(), "first"); }, false);
    p._on_tag_double_clicked(top_row(p, 1), 0);
    // Proves that the dialog opened; without it, the expectation queued above might not have run
    // at all.
    EXPECT_EQ(driver.dialog_titles, std::vector<QString>{"Edit Tag"});
}

// The size box stops at 999 but the group has 1001 elements. Read as a request, the clamped 999
// would mean deleting two tags, so an untouched box must not count as a resize.
TEST_F(DialogFixture, AnArrayLargerThanTheBoxIsNotShrunkByAnUnchangedEdit) {
    for (int i = 0; i < 1001; ++i) tags.push_back(Json{{"name", "Big[" + std::to_string(i) + "]"}, {"array_dim", 1001}});
    p.reload();
    edit("Big[3]", [](QDialog& d) {
        EXPECT_EQ(field<QSpinBox>(d, "s_dim")->value(), 999);
        set_text(d, "e_desc", "kept");
    });
    // A shrink would have asked first, so an empty message list shows that none was started.
    EXPECT_TRUE(driver.messages.empty());
    EXPECT_EQ(tags.size(), 1001u);
    EXPECT_EQ(tags[3]["description"], "kept");
}

}  // namespace
}  // namespace velquor::test
