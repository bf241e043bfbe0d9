// Import from L5X…: one RLL routine of a Studio 5000 file joins the project with the tags the
// file declares, chosen from a list when the file holds more than one, and the importer's
// warnings summed up for the user.
#include <gtest/gtest.h>

#include <QInputDialog>
#include <QTableWidget>

#include <filesystem>

#include "core/json_codec.h"
#include "ladder_designer_test_support.h"
#include "support/json_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
namespace fs = std::filesystem;

// Points into the source tree, so a test that rewrites the file works on a copy in its temporary
// directory.
const fs::path PLANT = fs::path(VELQUOR_SOURCE_DIR) / "tests/logic/data/l5x/plant.L5X";
const char* const IMPORT_TITLE = "Import from L5X";

// Goes by way of a UTF-8 or native narrow string, which is enough for the plain file names these
// tests use.
QString qpath(const fs::path& p) { return to_qstring(p.string()); }

// A controller export of one program with one routine of `type` holding `rungs`, and two
// controller tags.
std::string l5x_text(const std::string& routine, const std::vector<std::string>& rungs, const char* type = "RLL") {
    // The routine name lands in an XML attribute and each rung in a CDATA section, both unescaped.
    // Callers must keep quotes, "&" and "<" out of the name and "]]>" out of the rungs, or the
    // file stops being well formed.
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<RSLogix5000Content SchemaRevision=\"1.0\" SoftwareRevision=\"33.00\" TargetName=\"Line\" "
        "TargetType=\"Controller\" ContainsContext=\"false\">\n"
        "<Controller Use=\"Target\" Name=\"Line\" ProcessorType=\"1769-L18ER-BB1B\" MajorRev=\"33\" MinorRev=\"11\">\n"
        "<Tags>\n"
        "<Tag Name=\"Start\" TagType=\"Base\" DataType=\"BOOL\" Radix=\"Decimal\"/>\n"
        "<Tag Name=\"Fill_Valve\" TagType=\"Base\" DataType=\"BOOL\" Radix=\"Decimal\"/>\n"
        "</Tags>\n<Programs>\n<Program Name=\"MainProgram\">\n<Routines>\n<Routine Name=\"" +
        routine + "\" Type=\"" + type + "\">\n";
    if (std::string(type) == "RLL") {
        text += "<RLLContent>\n";
        // Rungs are numbered from 0 here, as the file format has it, while the importer's warnings
        // count them from 1. An empty `rungs` still gives a valid routine with an empty
        // RLLContent.
        for (std::size_t i = 0; i < rungs.size(); ++i)
            text += "<Rung Number=\"" + std::to_string(i) + "\" Type=\"N\">\n<Text>\n<![CDATA[" + rungs[i] +
                    "]]>\n</Text>\n</Rung>\n";
        text += "</RLLContent>\n";
    } else {
        // `rungs` is not used for other types. The body is one fixed statement, enough to make a
        // routine that exists but is not ladder.
        text += "<STContent>\n<Line Number=\"0\">\n<![CDATA[Fill_Valve := Start;]]>\n</Line>\n</STContent>\n";
    }
    return text + "</Routine>\n</Routines>\n</Program>\n</Programs>\n</Controller>\n</RSLogix5000Content>\n";
}

// Drives the manager's import with scripted answers in place of real dialogs. Tests change
// `script` after the manager is built and expect the next import to follow it, so the answers have
// to be looked up at the time of the call.
struct LadderImportL5x : test::LadderProject {
    test::TempDir dir;
    test::ScriptedPrompts script;
    std::unique_ptr<LadderManagerDialog> m;
    // Counts the modal dialogs that were run, so a test can tell that the routine chooser was
    // never shown.
    int choices = 0;

    void SetUp() override {
        LadderProject::SetUp();
        // The routine already there sets two expectations for the tests: the first import gets
        // ladder_id 2, and a file routine called "Tank" meets a taken name.
        w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Tank"}, {"rungs", Json::array()}}});
        // By default a chooser is counted and cancelled. A test that expects no choice then fails
        // on both the count and the missing import, instead of waiting for a user.
        script.modal = [this](QDialog*) {
            ++choices;
            return int(QDialog::Rejected);
        };
        m = manager(script);
    }
    void TearDown() override {
        // The manager works on the project of the fixture's window, so it goes first, while that
        // window still stands.
        m.reset();
        LadderProject::TearDown();
    }
    // Imports `file`; the boxes shown, file dialog and name prompt left out.
    std::vector<test::SeenMessage> import(const fs::path& file) {
        // Each import starts a fresh record, so seen[0] is its file dialog and, when the name is
        // taken, seen[1] its name prompt. Tests that look at those two rely on these positions.
        script.seen.clear();
        // Exactly one answer is queued for the one file dialog of this import. A leftover would be
        // handed to the next one.
        script.files.push_back(qpath(file));
        m->_import_l5x();
        std::vector<test::SeenMessage> boxes;
        // A message box is told apart by having an icon and no details. The other entries stay in
        // script.seen for tests that check them.
        for (const auto& s : script.seen)
            if (s.details.empty() && s.icon != QMessageBox::NoIcon) boxes.push_back(s);
        return boxes;
    }
    // Writing the same name again replaces the earlier file.
    fs::path write(const std::string& name, const std::string& text) {
        test::write_text(dir / name, text);
        return dir / name;
    }
};

TEST_F(LadderImportL5x, TwoProgramsOfferTheChoiceAndImportTheGolden) {
    // The golden file holds the expected routine, the declared tags as arrays with the name first,
    // and the warnings. The expectations below are computed from it and not typed in.
    const Json golden = read_json_file(fs::path(VELQUOR_SOURCE_DIR) / "tests/logic/data/l5x/plant_p1_import.json");
    QStringList offered;
    // Replaces the fixture's modal for both imports of this test. It captures locals by reference,
    // so it may only run while this test body does.
    script.modal = [&](QDialog* d) {
        ++choices;
        auto* choice = qobject_cast<QInputDialog*>(d);
        // Any other dialog is refused, which also keeps the checks below from using a null
        // pointer.
        if (!choice) return int(QDialog::Rejected);
        EXPECT_EQ(choice->windowTitle(), IMPORT_TITLE);
        EXPECT_EQ(choice->labelText(), "This file has more than one ladder routine -- pick one to import:");
        EXPECT_FALSE(choice->isComboBoxEditable());
        EXPECT_EQ(choice->textValue(), "P1/MainRoutine") << "the first one preselected";
        offered = choice->comboBoxItems();
        // The first round cancels and the second accepts what is preselected, P1/MainRoutine,
        // without touching the box.
        return choices == 1 ? int(QDialog::Rejected) : int(QDialog::Accepted);
    };
    // A copy, not a reference, so that it still shows the old state after the import.
    const Json before = w->_project.ladder_routines;
    // Cancelling the choice is silent: no box, no new routine and no change mark.
    EXPECT_TRUE(import(PLANT).empty());
    EXPECT_EQ(choices, 1);
    EXPECT_EQ(offered, (QStringList{"P1/MainRoutine", "P2/MainRoutine"}));
    EXPECT_EQ(w->_project.ladder_routines, before) << "cancelled";
    EXPECT_FALSE(m->changed);
    ASSERT_EQ(script.seen[0].title, "Import Ladder Routine from L5X");
    EXPECT_EQ(script.seen[0].informative, "Studio 5000 Export (*.L5X *.l5x);;All Files (*)");

    const std::vector<test::SeenMessage> boxes = import(PLANT);
    ASSERT_EQ(boxes.size(), 1u);
    // A reference into the project's array, valid here because nothing is added to the array after
    // this point.
    const Json& added = w->_project.ladder_routines.back();
    EXPECT_EQ(added["rungs"], golden["routine"]["rungs"]);
    EXPECT_EQ(added["name"], "MainRoutine");
    // Id 1 is taken by the fixture's routine.
    EXPECT_EQ(added["ladder_id"], 2);
    // The import leaves out the keys that would tie the routine to a logic routine or to generated
    // output; it arrives as an unlinked routine.
    EXPECT_FALSE(added.contains("linked_routine_id"));
    EXPECT_FALSE(added.contains("auto_output_source"));

    // Every tag the file declares that the project lacks; Start and Motor stay as they were.
    std::vector<std::string> created;
    for (const Json& t : golden["tags"])
        if (t[0] != "Start" && t[0] != "Motor") created.push_back(t[0].get<std::string>());
    // The 2 stands for Start and Motor, which the fixture's project has before the import.
    // Equality also catches a tag that was added twice.
    ASSERT_EQ(w->_project.tags.size(), 2 + created.size());
    EXPECT_EQ(w->_project.tags[0], (Json{{"name", "Start"}, {"data_type", "BOOL"}, {"plc_address", "Start"}}));
    std::string text = "Imported routine \"MainRoutine\" (" + std::to_string(added["rungs"].size()) + " rung(s)) -- " +
                       std::to_string(created.size()) + " new tag(s) created.";
    // This loop expects every warning in the box, which holds only while the golden file has at
    // most twenty of them; longer lists are cut, as WarningsBeyondTwentyAreCounted shows.
    if (!golden["warnings"].empty()) {
        text += "\n\nWarnings -- review these rungs by hand in Ladder Designer:";
        for (const Json& warning : golden["warnings"]) text += "\n\u2022 " + warning.get<std::string>();
    }
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].title, IMPORT_TITLE);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_TRUE(m->changed);
    // The table is refilled by the import itself: one row for Tank and one for MainRoutine.
    EXPECT_EQ(m->_table->rowCount(), 2);
}

TEST_F(LadderImportL5x, OneRoutineIsTakenWithoutAsking) {
    // Start is in the project already, and Lamp is used by a rung but not declared in the file.
    // That leaves Fill_Valve as the one tag created.
    const fs::path file = write("fill.L5X", l5x_text("Fill", {"XIC(Start)OTE(Fill_Valve);", "XIC(Fill_Valve)OTE(Lamp);"}));
    const std::vector<test::SeenMessage> boxes = import(file);
    EXPECT_EQ(choices, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Imported routine \"Fill\" (2 rung(s)) -- 1 new tag(s) created.");
    const Json& added = w->_project.ladder_routines.back();
    EXPECT_EQ(added["ladder_id"], 2);
    ASSERT_EQ(added["rungs"].size(), 2u);
    // OTE(Fill_Valve) becomes a coil that keeps its instruction name in "op".
    EXPECT_EQ(added["rungs"][0]["outputs"], (Json::array({{{"type", "coil"}, {"op", "OTE"}, {"tag", "Fill_Valve"}}})));
    EXPECT_EQ(w->_project.tags.back()["name"], "Fill_Valve");

    // Taken names get the bundle import's offers; the dialog title is this import's.
    script.texts.push_back(QString());
    // "Tank" is taken, so a name is asked for. The empty answer queued above accepts the offered
    // "Tank (Imported)". A routine without rungs is still imported, and both declared tags exist
    // by now, hence the two zeros in the text.
    ASSERT_EQ(import(write("tank.L5X", l5x_text("Tank", {}))).size(), 1u);
    EXPECT_EQ(script.seen[1].title, IMPORT_TITLE);
    EXPECT_EQ(script.seen[1].informative, "Tank (Imported)");
    EXPECT_EQ(script.seen.back().text, "Imported routine \"Tank (Imported)\" (0 rung(s)) -- 0 new tag(s) created.");
    EXPECT_EQ(w->_project.ladder_routines.back()["ladder_id"], 3);
}

TEST_F(LadderImportL5x, WarningsBeyondTwentyAreCounted) {
    // One count sits exactly at the limit and one is above it. Both run against the same project,
    // so on the second round "Broken" is already taken and the import asks for a name.
    for (int count : {20, 25}) {
        SCOPED_TRACE(count);
        // The missing bracket makes each rung yield one warning, so `count` is also the number of
        // warnings.
        const fs::path file = write("broken.L5X", l5x_text("Broken", std::vector<std::string>(count, "XIC(A")));
        if (count == 25) script.texts.push_back(QString());  // the second takes the offered name
        const std::vector<test::SeenMessage> boxes = import(file);
        ASSERT_EQ(boxes.size(), 1u);
        const std::string& text = boxes[0].text;
        int bullets = 0;
        // Restarting one character after each hit finds the next bullet without counting the same
        // one twice.
        for (std::size_t at = text.find("\n\u2022 Rung "); at != std::string::npos; at = text.find("\n\u2022 Rung ", at + 1))
            ++bullets;
        EXPECT_EQ(bullets, 20);
        // 25 warnings show 20 bullets and "5 more"; 20 warnings fill the list exactly and get no
        // closing line.
        EXPECT_EQ(text.ends_with("\n\u2026 and 5 more."), count == 25) << text;
        // The first twenty are kept, in rung order. Numbering starts at 1, so the last one shown
        // is rung 20.
        EXPECT_NE(text.find("\n\u2022 Rung 20"), std::string::npos);
        EXPECT_EQ(text.find("\n\u2022 Rung 21"), std::string::npos);
    }
}

TEST_F(LadderImportL5x, FilesThatCannotBeImportedChangeNothing) {
    // The modal below overwrites this file, so it must not be the one in the source tree.
    const fs::path plant_copy = dir / "plant.L5X";
    fs::copy_file(PLANT, plant_copy);
    // The file changes under the choice: the routine picked is gone by the time it is read.
    script.modal = [&](QDialog*) {
        // The importer lists the routines, asks, and then reads the file again for the chosen one.
        // After this write only "Other" is left, so the lookup of P1/MainRoutine fails.
        test::write_text(plant_copy, l5x_text("Other", {"XIC(Start)OTE(Lamp);"}));
        return int(QDialog::Accepted);
    };
    struct Case {
        const char* name;
        fs::path file;
        std::string message;  // a leading "^" matches the start
    };
    // The first three files fail before any choice is offered. The copy must still hold two
    // routines when its turn comes, or no chooser would open and "Other" would simply be imported.
    const Case cases[] = {
        {"missing", dir / "none.L5X", "^Could not read file: "},
        {"not XML", write("junk.L5X", "<RSLogix5000Content><Controller>"), "^Invalid L5X file: "},
        {"no ladder", write("st.L5X", l5x_text("Calc", {}, "ST")),
         "\"" + (dir / "st.L5X").string() + "\" has no RLL (ladder) routine to import."},
        {"routine gone", plant_copy,
         "RLL routine \"P1/MainRoutine\" not found in \"" + plant_copy.string() + "\"."},
    };
    // Snapshots by value, taken once. Comparing after each case shows which one altered the
    // project.
    const Json routines = w->_project.ladder_routines;
    const Json tags = w->_project.tags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<test::SeenMessage> boxes = import(c.file);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(boxes[0].title, IMPORT_TITLE);
        // The tail of these messages, a path or a parser's detail, is left open. rfind with
        // position 0 can match only at the very start, so it works as a prefix test.
        if (c.message[0] == '^')
            EXPECT_EQ(boxes[0].text.rfind(c.message.substr(1), 0), 0u) << boxes[0].text;
        else
            EXPECT_EQ(boxes[0].text, c.message);
        EXPECT_EQ(w->_project.ladder_routines, routines);
        EXPECT_EQ(w->_project.tags, tags);
        EXPECT_FALSE(m->changed);
    }
}

}  // namespace
