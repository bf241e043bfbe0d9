// The UDT member editor and types manager offscreen, every box and nested dialog answered
// through their prompts.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "logic/model/udt_editor_types.h"
#include "hmi/logic_ui/logic_definition_dialogs.h"
#include "hmi/tags/udt_editor_dialogs.h"
#include "logic_editor_test_support.h"

namespace velquor::test {
namespace {

using Strings = std::vector<std::string>;

// Builds a definition with its source on one line, unlike the laid-out form that the dialogs
// write. A test can therefore tell whether a save has rewritten the source.
Json udt(long long id, const std::string& name, const std::string& members) {
    return Json{{"udt_id", id}, {"name", name}, {"source", "TYPE " + name + " : STRUCT " + members + " END_STRUCT END_TYPE"}};
}

// The table holds the element name in column 0, the type in 1, the array size in 2 and the
// description in 3. Columns 1 and 2 are widgets, so they are read through these helpers and not
// through item().
QComboBox* type_cell(UdtMemberEditorDialog& d, int row) { return qobject_cast<QComboBox*>(d._table->cellWidget(row, 1)); }
QSpinBox* dim_cell(UdtMemberEditorDialog& d, int row) { return qobject_cast<QSpinBox*>(d._table->cellWidget(row, 2)); }
std::string status(UdtMemberEditorDialog& d) { return to_std(d._lbl_status->text()); }

// ---- Member editor ------------------------------------------------------------------------------

TEST(UdtMemberEditor, RenamedElementIsReportedAndTheSourceWrittenCanonically) {
    Json defs = Json::array({udt(7, "Motor_UDT", "Spd : REAL; Run : BOOL; Pos : ARRAY[1..4] OF INT;")});
    // "Spd" is about to be renamed and "Run" has its description blanked, so the save has to move
    // one entry and drop the other.
    defs[0]["descriptions"] = Json{{"Spd", "speed"}, {"Run", "old"}};
    defs[0]["extra"] = 1;
    // The script stands in for message boxes and nested dialogs: it records what was asked in
    // seen, takes yes/no answers from yes_no and passes dialogs to modal.
    ScriptedPrompts script;
    UdtMemberEditorDialog d(defs, 0, nullptr, script.prompts());
    EXPECT_EQ(to_std(d.windowTitle()), "UDT \u2014 Motor_UDT");
    ASSERT_EQ(d._table->rowCount(), 3);
    // The cell shows the number of elements, here 4 - 1 + 1.
    EXPECT_EQ(dim_cell(d, 2)->value(), 4);
    // Names are trimmed on save, so the rename is recorded as "Speed" without the spaces.
    d._table->item(0, 0)->setText("  Speed ");
    d._table->item(1, 3)->setText("   ");
    d._save();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.member_renames, (Json{{"Spd", "Speed"}}));
    // A description is written as a trailing comment behind its element. The blank one for Run
    // counts as none, so its line has no comment.
    EXPECT_EQ(defs[0]["source"], "TYPE Motor_UDT :\nSTRUCT\n    Speed : REAL;  // speed\n    Run : BOOL;\n"
                                 "    Pos : ARRAY[1..4] OF INT;\nEND_STRUCT\nEND_TYPE");
    EXPECT_EQ(json_dumps(defs[0]["descriptions"]), json_dumps(Json{{"Speed", "speed"}}));
    // Saving updates the stored record in place, so the id and keys the editor does not know are
    // kept.
    EXPECT_EQ(defs[0]["udt_id"], 7);
    EXPECT_EQ(defs[0]["extra"], 1);
}

TEST(UdtMemberEditor, SaveRefusesBadInputInOrderAndWritesNothing) {
    struct Case {
        std::string name;                    // the type name typed
        std::function<void(UdtMemberEditorDialog&)> edit;
        std::string message;
    };
    const auto none = [](UdtMemberEditorDialog&) {};
    // Names are compared without regard to case: "other_t" collides with Other_T, and "A" with the
    // element "a". In the last case Other_T already contains M, so giving M an Other_T element
    // makes M contain itself through the other type.
    const std::vector<Case> cases = {
        {"", none, "\"\" is not a valid type name (letters, digits, _ ; must not start with a digit or be a reserved word)."},
        {"1x", none, "\"1x\" is not a valid type name (letters, digits, _ ; must not start with a digit or be a reserved word)."},
        {"int", none, "\"int\" is not a valid type name (letters, digits, _ ; must not start with a digit or be a reserved word)."},
        {"other_t", none, "Another data type is already named \"Other_T\"."},
        {"M", [](UdtMemberEditorDialog& d) { d._table->setRowCount(0); }, "Add at least one element."},
        {"M", [](UdtMemberEditorDialog& d) { d._table->item(1, 0)->setText("end_if"); }, "\"end_if\" is not a valid element name."},
        {"M", [](UdtMemberEditorDialog& d) { d._table->item(1, 0)->setText("A"); }, "Element \"A\" is listed twice."},
        {"M", [](UdtMemberEditorDialog& d) { type_cell(d, 1)->setCurrentText(" "); }, "Element \"b\" has no data type."},
        {"M", [](UdtMemberEditorDialog& d) { type_cell(d, 1)->setCurrentText("ARRAY[1..] OF INT"); }, "Invalid definition: "},
        {"M", [](UdtMemberEditorDialog& d) { type_cell(d, 1)->setCurrentText("Other_T"); }, "contains itself"},
    };
    for (const Case& c : cases) {
        // Each case starts from new definitions, so an earlier refusal cannot influence a later
        // one.
        Json defs = Json::array({udt(1, "M", "a : INT; b : BOOL;"), udt(2, "Other_T", "Inner : M;")});
        const std::string before = json_dumps(defs);
        ScriptedPrompts script;
        UdtMemberEditorDialog d(defs, 0, nullptr, script.prompts());
        d._e_name->setText(to_qstring(c.name));
        c.edit(d);
        d._save();
        EXPECT_NE(d.result(), QDialog::Accepted) << c.message;
        // The status is searched for the text and not compared as a whole, because some cases give
        // just a part of the message.
        EXPECT_NE(status(d).find(c.message), std::string::npos) << status(d) << " / " << c.message;
        EXPECT_EQ(d._lbl_status->styleSheet(), "color:#c53030; font-weight:bold;");
        // A refused save must leave both the edited type and the other one untouched.
        EXPECT_EQ(json_dumps(defs), before) << c.message;
        EXPECT_TRUE(d.member_renames.empty());
    }
}

// Array Dim spans the engine's per-declaration cap; a stored dim is kept unless its cell changed,
// and an empty range is refused.
TEST(UdtMemberEditor, ArrayDimIsKeptUnlessItsCellWasEdited) {
    Json defs = Json::array({udt(1, "Big_T", "Samples : ARRAY[5..2004] OF INT; Flags : ARRAY[3..3] OF BOOL; X : INT;")});
    ScriptedPrompts script;
    {
        UdtMemberEditorDialog d(defs, 0, nullptr, script.prompts());
        EXPECT_EQ(dim_cell(d, 0)->maximum(), 1'000'000);
        // 5..2004 spans 2004 - 5 + 1 = 2000 elements.
        EXPECT_EQ(dim_cell(d, 0)->value(), 2000);
        d._add_row();  // structural edits collect and rebuild without losing the dims
        d._table->selectRow(0);
        // The row goes down one place and back up. The second move works on the same row only
        // because the selection follows it, and the saved order below depends on that.
        d._move_row(1);
        d._move_row(-1);
        d._save();
        ASSERT_EQ(d.result(), QDialog::Accepted) << status(d);
        EXPECT_TRUE(d.member_renames.empty());
    }
    // The one-element range 3..3 has to stay an array and must not turn into a plain BOOL or 0..0.
    EXPECT_EQ(defs[0]["source"], "TYPE Big_T :\nSTRUCT\n    Samples : ARRAY[5..2004] OF INT;\n    Flags : ARRAY[3..3] OF BOOL;\n"
                                 "    X : INT;\n    Member4 : BOOL;\nEND_STRUCT\nEND_TYPE");
    {
        UdtMemberEditorDialog d(defs, 0, nullptr, script.prompts());
        // The new upper bound is the lower bound plus the size minus 1: 5 + 8 - 1 = 12, and for
        // Flags 3 + 2 - 1 = 4. X was no array and has no lower bound to keep, so its two elements
        // become 0..1.
        dim_cell(d, 0)->setValue(8);  // the lower bound travels with the row
        dim_cell(d, 2)->setValue(2);
        dim_cell(d, 1)->setValue(2);
        d._save();
        ASSERT_EQ(d.result(), QDialog::Accepted) << status(d);
    }
    EXPECT_EQ(defs[0]["source"], "TYPE Big_T :\nSTRUCT\n    Samples : ARRAY[5..12] OF INT;\n    Flags : ARRAY[3..4] OF BOOL;\n"
                                 "    X : ARRAY[0..1] OF INT;\n    Member4 : BOOL;\nEND_STRUCT\nEND_TYPE");

    // The range 5..4 holds no elements. It parses when the dialog opens and is refused on save
    // even though its cell was not touched.
    Json empty = Json::array({udt(1, "E_T", "A : ARRAY[5..4] OF INT;")});
    const std::string before = json_dumps(empty);
    UdtMemberEditorDialog d(empty, 0, nullptr, script.prompts());
    d._save();
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(status(d), "Element \"A\" has an empty array range; set its Array Dim to 1 or more.");
    EXPECT_EQ(json_dumps(empty), before);
    // Setting a size mends the range, and the same dialog can then be saved after its refusal.
    dim_cell(d, 0)->setValue(3);
    d._save();
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(UdtMemberEditor, RowOperationsNamesAndTypeChoices) {
    // The extra entries test the list of type choices: a second record with the edited type's own
    // name, and one with an empty name.
    Json defs = Json::array({udt(1, "A_T", "member3 : INT; X : INT;"), udt(2, "Zed", "Q : INT;"), udt(3, "B_T", "Q : INT;"),
                             Json{{"name", "A_T"}}, Json{{"name", ""}}});
    ScriptedPrompts script;
    UdtMemberEditorDialog d(defs, 0, nullptr, script.prompts());
    Strings items;
    for (int i = 0; i < type_cell(d, 0)->count(); ++i) items.push_back(to_std(type_cell(d, 0)->itemText(i)));
    // The choices are the scalar types in their given order, followed by the other types sorted by
    // name. The type being edited and the nameless record are left out.
    Strings expected = logic::MEMBER_SCALAR_TYPES;
    expected.insert(expected.end(), {"B_T", "Zed"});
    EXPECT_EQ(items, expected);

    d._add_row();
    // The number for a new name starts at the row count plus one and skips names in use without
    // regard to case. With two rows that is 3, but "member3" is taken, so the new row becomes
    // Member4.
    EXPECT_EQ(column(d._table, 0), (Strings{"member3", "X", "Member4"}));
    EXPECT_EQ(type_cell(d, 2)->currentText(), "BOOL");
    d._table->clearSelection();
    // Removing and moving both need a selected row and do nothing without one.
    d._remove_row();  // nothing selected: nothing happens
    d._move_row(1);
    EXPECT_EQ(d._table->rowCount(), 3);
    d._table->selectRow(2);
    // Row 2 is the last one, so there is no place to move it to.
    d._move_row(1);  // past the end: nothing, selection kept
    EXPECT_EQ(d._selected(), 2);
    d._table->selectRow(1);
    d._move_row(-1);
    EXPECT_EQ(column(d._table, 0), (Strings{"X", "member3", "Member4"}));
    // The selection moves with the row from 1 to 0, so repeated moves keep acting on the same
    // element.
    EXPECT_EQ(d._selected(), 0);
    d._table->selectRow(2);
    d._remove_row();
    d._table->item(1, 0)->setText("Member3");  // a change of case is a rename
    // The dialog works on this list itself, so the erase counts at the next save. It removes an
    // entry behind index 0, which keeps the index of the edited type valid.
    defs.erase(defs.begin() + 3);               // the other A_T would refuse the name
    d._save();
    ASSERT_EQ(d.result(), QDialog::Accepted) << status(d);
    EXPECT_EQ(d.member_renames, (Json{{"member3", "Member3"}}));

    // A record without a source opens as an empty table, so the first new row is Member1.
    Json blank = Json::array({Json{{"name", "N"}}});
    UdtMemberEditorDialog e(blank, 0, nullptr, script.prompts());
    e._add_row();
    EXPECT_EQ(column(e._table, 0), (Strings{"Member1"}));
}

TEST(UdtMemberEditor, TypesWithoutTagsAreAskedAbout) {
    Json defs = Json::array({udt(1, "T_T", "A : INT;")});
    ScriptedPrompts script;
    UdtMemberEditorDialog d(defs, 0, nullptr, script.prompts());
    // The table starts with one row, so the 25 new ones are named Member2 to Member26, each with a
    // type that cannot be used for tags.
    for (int i = 0; i < 25; ++i) {
        d._add_row();
        type_cell(d, d._table->rowCount() - 1)->setCurrentText("TON");
    }
    // The first answer is no, so the save has to stop with nothing written and the dialog still
    // open. The later yes saves the same rows.
    script.yes_no = {false};
    const std::string before = json_dumps(defs);
    d._save();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Not a Tag Type");
    const std::string& text = script.seen[0].text;
    EXPECT_NE(text.find("HMI tags:\n\nMember2 (TON)\n"), std::string::npos) << text;
    // The question lists at most 20 elements, here Member2 to Member21. Member22 and those after
    // it do not appear in it.
    EXPECT_NE(text.find("Member21 (TON)\n\nSave anyway?"), std::string::npos) << text;
    EXPECT_EQ(text.find("Member22"), std::string::npos);
    EXPECT_EQ(json_dumps(defs), before);
    EXPECT_NE(d.result(), QDialog::Accepted);
    script.yes_no = {true};
    d._save();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The cap applies to the question alone; the elements it left out are saved like the others.
    EXPECT_NE(json_text(defs[0], "source").find("Member26 : TON;"), std::string::npos);
}

// The raw text editor edits a scratch copy: its renames are no renames, and Cancel afterwards
// leaves the definition as it was.
TEST(UdtMemberEditor, EditAsTextRoundTrip) {
    Json defs = Json::array({udt(1, "M_T", "Spd : REAL; Run : BOOL;")});
    defs[0]["descriptions"] = Json{{"Run", "running"}};
    const std::string before = json_dumps(defs);
    ScriptedPrompts script;
    std::string offered;
    std::string typed = "TYPE Drive_T : STRUCT Speed : REAL; Run : BOOL; END_STRUCT END_TYPE";
    // The callback reads typed by reference, so assigning a new text further down changes what the
    // next text editor receives. Dialogs of another kind get 0, the code for a rejected dialog.
    script.modal = [&](QDialog* dlg) {
        auto* e = dynamic_cast<LogicSourceEditorDialog*>(dlg);
        if (!e) return 0;
        offered = to_std(e->_editor->toPlainText());
        e->_editor->setPlainText(to_qstring(typed));
        e->_save_and_close();
        return e->result();
    };
    {
        UdtMemberEditorDialog d(defs, 0, nullptr, script.prompts());
        d._table->item(1, 3)->setText("typed here");
        d._edit_as_text();
        // The text is built from the table as it stands, so the description typed a moment ago is
        // in it although nothing has been saved.
        EXPECT_EQ(offered, "TYPE M_T :\nSTRUCT\n    Spd : REAL;\n    Run : BOOL;  // typed here\nEND_STRUCT\nEND_TYPE");
        EXPECT_EQ(d._e_name->text(), "Drive_T");
        EXPECT_EQ(column(d._table, 0), (Strings{"Speed", "Run"}));
        // The description typed in the table stays with its element; the text showed it only as a comment.
        EXPECT_EQ(d._table->item(1, 3)->text(), "typed here");
        // Saving the text editor only refills this dialog. The stored definitions change when this
        // dialog is saved, so rejecting it drops the new text as well.
        d.reject();
        EXPECT_EQ(json_dumps(defs), before);
        EXPECT_TRUE(d.member_renames.empty());
    }
    {
        UdtMemberEditorDialog d(defs, 0, nullptr, script.prompts());
        d._edit_as_text();
        d._save();
        ASSERT_EQ(d.result(), QDialog::Accepted);
        // Spd was replaced by Speed in the text, where nothing links the two names. The element
        // therefore counts as a new one and not as a rename.
        EXPECT_TRUE(d.member_renames.empty());
        EXPECT_EQ(defs[0]["name"], "Drive_T");
        EXPECT_EQ(defs[0]["descriptions"], (Json{{"Run", "running"}})) << "a stored description lost through the text";
    }
    // Text that does not parse, saved anyway: an empty table and the red message; nothing stored.
    Json broken = Json::array({udt(1, "B_T", "A : INT;")});
    const std::string kept = json_dumps(broken);
    // The closing keywords are missing, so the text does not parse, and the yes below lets the
    // text editor save it anyway.
    typed = "TYPE B_T : STRUCT A : INT;";
    script.yes_no = {true};
    UdtMemberEditorDialog d(broken, 0, nullptr, script.prompts());
    d._edit_as_text();
    EXPECT_EQ(d._table->rowCount(), 0);
    EXPECT_NE(status(d).find("The saved source has a syntax error ("), std::string::npos);
    EXPECT_EQ(d._e_name->text(), "B_T");
    EXPECT_EQ(json_dumps(broken), kept);
    // The rows were cleared by the failed parse, so the usual check for at least one element keeps
    // the broken text from being stored.
    d._save();
    EXPECT_EQ(status(d), "Add at least one element.");
}

// ---- Types manager ------------------------------------------------------------------------------

struct UdtTypesManager : ::testing::Test {
    // The manager dialogs work directly on this list and on the tags, so both are members of the
    // fixture and outlive the dialog in each test.
    Json defs = Json::array({udt(1, "Motor_UDT", "Speed : REAL; Running : BOOL;")});
    Json tags = Json::array();
    ScriptedPrompts script;
    std::vector<std::vector<std::string>> finder_calls;
    TagReferenceMap references;

    // Each instance yields one tag per element, so Motor1 and Pump1 give four tags, such as
    // "Motor1.Speed".
    void SetUp() override {
        for (const char* inst : {"Motor1", "Pump1"}) {
            const auto [made, skipped] = logic::build_udt_instance_tags(inst, "Motor_UDT", defs);
            for (const Json& t : made) tags.push_back(t);
        }
    }
    // The finder logs the names it was asked about and returns entries only for those that have
    // references. It reads the map when it is called, so a test may fill the map after fetching
    // the finder.
    UdtTypesManagerDialog::FindReferences finder() {
        return [this](const std::vector<std::string>& names) {
            finder_calls.push_back(names);
            TagReferenceMap out;
            for (const std::string& n : names)
                if (references.contains(n)) out[n] = references[n];
            return out;
        };
    }
    // Every member editor the manager opens gets `edit` and then Save.
    void edit_with(std::function<void(UdtMemberEditorDialog&)> edit) {
        // The edit is captured by value because the callback runs later, when the manager opens
        // its editor. Saving inside it makes the nested dialog return without any user input.
        script.modal = [edit](QDialog* dlg) {
            auto* e = dynamic_cast<UdtMemberEditorDialog*>(dlg);
            if (!e) return 0;
            edit(*e);
            e->_save();
            return e->result();
        };
    }
    // The row is looked up by name, so a test does not depend on the order of the elements. A
    // fatal assertion returns from the function it stands in, which is why this one returns
    // nothing.
    static void remove_member(UdtMemberEditorDialog& e, const std::string& name) {
        const Strings names = column(e._table, 0);
        const auto at = std::find(names.begin(), names.end(), name);
        ASSERT_NE(at, names.end());
        e._table->selectRow(static_cast<int>(at - names.begin()));
        e._remove_row();
    }
};

TEST_F(UdtTypesManager, RemovingAReferencedElementIsRefused) {
    references["Motor1.Speed"] = {"Screen \"Main\": Label", "routine \"R\""};
    UdtTypesManagerDialog m(defs, tags, nullptr, finder(), script.prompts());
    // The columns show the type name, the number of its elements and the number of its instances.
    EXPECT_EQ(column(m._table, 0), (Strings{"Motor_UDT"}));
    EXPECT_EQ(column(m._table, 1), (Strings{"2"}));
    EXPECT_EQ(column(m._table, 2), (Strings{"2"}));
    const std::string before = json_dumps(defs[0]);
    // The type is renamed in the same edit, so the test can show that a refusal takes back the
    // rename together with the removal.
    edit_with([](UdtMemberEditorDialog& e) {
        e._e_name->setText("Drive_UDT");
        remove_member(e, "Speed");
    });
    select_cells(m._table, {{0, 0}});
    m._edit();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Edit Type");
    EXPECT_EQ(script.seen[0].icon, QMessageBox::Warning);
    // The message uses the newly typed type name. Just one of the two tags that would go is
    // counted, because Pump1.Speed has no references.
    EXPECT_EQ(script.seen[0].text,
              "Can't save \"Drive_UDT\": the removed element(s) would delete 1 tag still referenced elsewhere in the "
              "project:\n\n\"Motor1.Speed\":\n    \u2022 Screen \"Main\": Label\n    \u2022 routine \"R\"\n\nRemove or "
              "repoint those references first, then edit the type again. The type was left unchanged.");
    EXPECT_EQ(json_dumps(defs[0]), before);
    EXPECT_TRUE(m.renamed.empty());
    EXPECT_TRUE(m.member_renames.empty());
    EXPECT_TRUE(m.edited.empty());
    ASSERT_EQ(finder_calls.size(), 1u);
    // The finder is asked once, for the removed element's tag in each instance, and not for
    // Running, which stays.
    EXPECT_EQ(finder_calls[0], (Strings{"Motor1.Speed", "Pump1.Speed"}));
}

TEST_F(UdtTypesManager, RemovingAnUnreferencedElementIsAccepted) {
    UdtTypesManagerDialog m(defs, tags, nullptr, finder(), script.prompts());
    edit_with([](UdtMemberEditorDialog& e) { remove_member(e, "Speed"); });
    select_cells(m._table, {{0, 0}});
    m._edit();
    // The removal goes through without a question because the finder reports no references.
    EXPECT_TRUE(script.seen.empty());
    ASSERT_EQ(finder_calls.size(), 1u);
    EXPECT_EQ(finder_calls[0], (Strings{"Motor1.Speed", "Pump1.Speed"}));
    EXPECT_EQ(m.edited, (std::set<std::string>{"Motor_UDT"}));
    EXPECT_EQ(column(m._table, 1), (Strings{"1"}));
    // The table is filled again after an edit, and the selection has to be put back on the edited
    // type.
    EXPECT_EQ(m._selected(), 0);
}

TEST_F(UdtTypesManager, BlockedListingIsCappedAtTenTagsAndFiveReferences) {
    defs = Json::array({udt(1, "Motor_UDT", "Speed : REAL; Running : BOOL;")});
    // The tags from SetUp are dropped so that the counts below come from the twelve instances M10
    // to M21 alone.
    tags = Json::array();
    for (int i = 0; i < 12; ++i) {
        const std::string inst = "M" + std::to_string(10 + i);
        for (const Json& t : logic::build_udt_instance_tags(inst, "Motor_UDT", defs).first) tags.push_back(t);
        references[inst + ".Speed"] = {"use"};
    }
    // Seven uses on one tag go over the limit for a single tag: five are listed and the line "and
    // 2 more" covers the rest.
    references["M10.Speed"] = {"u1", "u2", "u3", "u4", "u5", "u6", "u7"};
    UdtTypesManagerDialog m(defs, tags, nullptr, finder(), script.prompts());
    edit_with([](UdtMemberEditorDialog& e) { remove_member(e, "Speed"); });
    select_cells(m._table, {{0, 0}});
    m._edit();
    ASSERT_EQ(script.seen.size(), 1u);
    const std::string& text = script.seen[0].text;
    EXPECT_NE(text.find("would delete 12 tags still"), std::string::npos);
    EXPECT_NE(text.find("\"M10.Speed\":\n    \u2022 u1\n    \u2022 u2\n    \u2022 u3\n    \u2022 u4\n    \u2022 u5\n"
                        "    \u2026 and 2 more\n\"M11.Speed\":"),
              std::string::npos)
        << text;
    // Ten tags are listed, M10 to M19. The other two, M20 and M21, are just counted in the closing
    // line.
    EXPECT_NE(text.find("\"M19.Speed\":\n    \u2022 use\n\u2026 and 2 more referenced tag(s)\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("M20.Speed"), std::string::npos);
}

TEST_F(UdtTypesManager, NewTypesTakeTheFirstFreeNumber) {
    struct Case {
        Json defs;
        long long id;
    };
    // The number is one above the highest id and moves on while the matching name is taken. In the
    // second case the highest id is 2, but "type3" blocks Type3 without regard to case, so both
    // the id and the name use 4.
    const std::vector<Case> cases = {
        {Json::array(), 1},
        {Json::array({udt(1, "Type1", "A : INT;"), udt(2, "Motor", "A : INT;"), Json{{"name", "type3"}, {"udt_id", 2}}}), 4},
        {Json::array({Json{{"name", "X"}}}), 1},
    };
    for (const Case& c : cases) {
        Json list = c.defs;
        ScriptedPrompts s;
        // The editor is saved as it opens, so a new type must already hold at least one element,
        // or the save would be refused.
        s.modal = [](QDialog* d) {
            auto* e = dynamic_cast<UdtMemberEditorDialog*>(d);
            e->_save();
            return e->result();
        };
        UdtTypesManagerDialog m(list, tags, nullptr, nullptr, s.prompts());
        m._add();
        ASSERT_EQ(list.size(), c.defs.size() + 1);
        const Json& made = list.back();
        EXPECT_EQ(made["udt_id"], c.id);
        EXPECT_EQ(made["name"], "Type" + std::to_string(c.id));
        EXPECT_EQ(made["descriptions"], Json::object());
        // A new type has no earlier name and no tags to update, so it leaves no entry in the
        // change records.
        EXPECT_TRUE(m.renamed.empty() && m.member_renames.empty() && m.edited.empty());
        EXPECT_EQ(m._selected(), static_cast<int>(list.size()) - 1);
    }
    // Cancelled: the new record goes again.
    Json list = Json::array({udt(1, "A", "X : INT;")});
    const std::string before = json_dumps(list);
    UdtTypesManagerDialog m(list, tags, nullptr, nullptr, script.prompts());
    m._add();
    EXPECT_EQ(json_dumps(list), before);
    EXPECT_EQ(m._table->rowCount(), 1);
}

TEST_F(UdtTypesManager, RenamesCollapseOntoTheFirstNames) {
    // This type uses Motor_UDT once directly and once as an array element, so both forms have to
    // follow a rename.
    defs.push_back(udt(2, "Cell_T", "M : Motor_UDT; Ms : ARRAY[0..1] OF Motor_UDT;"));
    UdtTypesManagerDialog m(defs, tags, nullptr, nullptr, script.prompts());
    // Each call edits row 0, which stays the same type through all its renames.
    const auto edit = [&](std::function<void(UdtMemberEditorDialog&)> change) {
        edit_with(std::move(change));
        select_cells(m._table, {{0, 0}});
        m._edit();
    };
    edit([](UdtMemberEditorDialog& e) {
        e._e_name->setText("Drive_UDT");
        e._table->item(0, 0)->setText("Rate");
    });
    EXPECT_EQ(m.renamed, (Json{{"Motor_UDT", "Drive_UDT"}}));
    // Element renames are filed under the type's new name, and the edited set holds that name as
    // well.
    EXPECT_EQ(m.member_renames, (Json{{"Drive_UDT", {{"Speed", "Rate"}}}}));
    EXPECT_EQ(m.edited, (std::set<std::string>{"Drive_UDT"}));
    // The rename also rewrites the source of the type that nests the renamed one.
    EXPECT_EQ(defs[1]["source"], "TYPE Cell_T :\nSTRUCT\n    M : Drive_UDT;\n    Ms : ARRAY[0..1] OF Drive_UDT;\nEND_STRUCT\nEND_TYPE");
    EXPECT_EQ(column(m._table, 2), (Strings{"0", "0"}));  // the tags keep the old type until the caller applies it

    edit([](UdtMemberEditorDialog& e) {
        e._e_name->setText("Axis_UDT");
        e._table->item(0, 0)->setText("Velocity");
    });
    // The two renames are joined: Motor_UDT to Drive_UDT to Axis_UDT is kept as Motor_UDT to
    // Axis_UDT, and Speed to Rate to Velocity as Speed to Velocity. Tags still carry the first
    // names, so the middle ones would match nothing.
    EXPECT_EQ(m.renamed, (Json{{"Motor_UDT", "Axis_UDT"}}));
    EXPECT_EQ(m.member_renames, (Json{{"Axis_UDT", {{"Speed", "Velocity"}}}}));
    EXPECT_EQ(m.edited, (std::set<std::string>{"Axis_UDT"}));

    edit([](UdtMemberEditorDialog& e) { e._table->item(0, 0)->setText("Speed"); });
    // Back at its first name the element needs no rename, so its entry goes, and the type's entry
    // goes with it once it is empty.
    EXPECT_EQ(m.member_renames, Json::object());

    // A save that changes nothing touches no change record.
    const Json renamed = m.renamed;
    // The set is emptied first, since it already held this type and a wrong new entry would not
    // show.
    m.edited.clear();
    edit([](UdtMemberEditorDialog&) {});
    EXPECT_EQ(m.renamed, renamed);
    EXPECT_TRUE(m.edited.empty());

    edit([](UdtMemberEditorDialog& e) { e._e_name->setText("Motor_UDT"); });
    // A type renamed back to its first name keeps an entry that maps the name to itself, unlike an
    // element, whose entry is dropped.
    EXPECT_EQ(m.renamed, (Json{{"Motor_UDT", "Motor_UDT"}}));
}

TEST_F(UdtTypesManager, DeleteNamesItsUsersAndKeepsTheTagsAsPlainTags) {
    defs.push_back(udt(2, "Cell_T", "M : Motor_UDT;"));
    // Both element types only resemble Motor_UDT: one has an extra letter and one differs in case.
    // Other_T must therefore not be listed as a user of the type.
    defs.push_back(udt(3, "Other_T", "X : Motor_UDTx; Y : motor_udt;"));
    // Seven more instances bring the total to nine, one more than the eight that the question
    // names before the ellipsis.
    for (int i = 2; i <= 8; ++i)
        for (const Json& t : logic::build_udt_instance_tags("M" + std::to_string(i), "Motor_UDT", defs).first)
            tags.push_back(t);
    // C1 contains a Motor_UDT inside a Cell_T. Its tags belong to Cell_T, so it is not among the
    // nine instances.
    for (const Json& t : logic::build_udt_instance_tags("C1", "Cell_T", defs).first) tags.push_back(t);
    UdtTypesManagerDialog m(defs, tags, nullptr, nullptr, script.prompts());
    // The change records are filled by hand to show what a deletion does to them: the deleted type
    // leaves the edited set, while the rename that led to its name stays.
    m.edited = {"Motor_UDT", "Cell_T"};
    m.renamed = Json{{"A", "Motor_UDT"}};
    m._delete();  // nothing selected
    EXPECT_TRUE(script.seen.empty());

    // The first answer refuses the deletion, so all three types are still there before the second
    // attempt.
    script.yes_no = {false, true};
    select_cells(m._table, {{0, 0}});
    m._delete();
    EXPECT_EQ(defs.size(), 3u);
    select_cells(m._table, {{0, 0}});
    m._delete();
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].title, "Delete Type");
    EXPECT_EQ(script.seen[1].text,
              "Delete data type \"Motor_UDT\"?\n\nIt is used by:\n  type \"Cell_T\"\n  9 tag instance(s): Motor1, Pump1, "
              "M2, M3, M4, M5, M6, M7\u2026\n\nExisting tags are kept as ordinary tags.");
    EXPECT_EQ(defs.size(), 2u);
    EXPECT_EQ(column(m._table, 0), (Strings{"Cell_T", "Other_T"}));
    // The tags stay in the list under their names and lose the three entries that tied them to the
    // type.
    EXPECT_FALSE(tags[0].contains("udt_type") || tags[0].contains("udt_instance") || tags[0].contains("udt_base_address"));
    EXPECT_EQ(tags[0]["name"], "Motor1.Speed");
    EXPECT_EQ(tags.back()["udt_type"], "Cell_T");  // nesting types' tags keep their stamps
    EXPECT_EQ(m.edited, (std::set<std::string>{"Cell_T"}));
    EXPECT_EQ(m.renamed, (Json{{"A", "Motor_UDT"}}));
}

TEST_F(UdtTypesManager, EditWithoutSelectionAndBrokenSources) {
    defs.push_back(Json{{"name", "Broken"}, {"source", "TYPE Broken : STRUCT"}});
    // This source is complete, but it declares Other while the record is called Named. The manager
    // shows such a mismatch as a syntax error too.
    defs.push_back(Json{{"name", "Named"}, {"source", "TYPE Other : STRUCT A : INT; END_STRUCT END_TYPE"}});
    UdtTypesManagerDialog m(defs, tags, nullptr, nullptr, script.prompts());
    EXPECT_EQ(column(m._table, 1), (Strings{"2", "syntax error", "syntax error"}));
    // No row is selected, so the manager asks for a choice and opens no editor.
    m._edit();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].text, "Select a type to edit.");
}

}  // namespace
}  // namespace velquor::test
