// The Logic Editor's Data Types manager, opened from the main window, guesses renamed elements
// and carries a type rename into the types that nest it.
#include <QPlainTextEdit>
#include <QTableWidget>

#include "../logic_ui/logic_editor_test_support.h"
#include "logic/st/st_parser.h"
#include "logic/model/udt_editor_types.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/udt_manager.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/tags/udt_editor_service.h"
#include "main_window_test_support.h"

using namespace velquor;

using UdtTypeRenames = velquor::test::IsolatedSettings;

namespace {

// Edits a project's data types through the real Logic Editor dialogs and checks what the edit does
// to the type definitions, routines and tags. Each test puts definitions built by udt into the
// project, then edit_first_type opens the manager, replaces the first type's source and closes the
// editor again. A ScriptedPrompts object answers the boxes on the way and records them in seen, so
// the tests can check both the stored project and what the user was asked.
Json udt(long long id, const std::string& name, const std::string& members) {
    return {{"udt_id", id}, {"name", name}, {"source", "TYPE " + name + " : STRUCT\n" + members + "\nEND_STRUCT END_TYPE"}};
}

// Parses the stored source instead of comparing its text, so spacing does not matter; members come
// out in declaration order, as in "Speed : REAL".
std::vector<std::string> member_types(const Json& def) {
    std::vector<std::string> out;
    for (const logic::VarDecl& m : logic::parse_udt(json_text(def, "source")).members)
        out.push_back(m.name + " : " + logic::type_spec_text(m.type_spec));
    return out;
}

// Opens the Data Types manager of the main window's Logic Editor and edits its first type to
// `new_text`; the editor and manager run through `script`.
void edit_first_type(MainWindow& w, test::ScriptedPrompts& script, const std::string& new_text) {
    w._shell.act_logic_editor->trigger();
    auto* dlg = static_cast<LogicEditorDialog*>(w._items._logic_editor.data());
    ASSERT_NE(dlg, nullptr);
    dlg->prompts = script.prompts();
    // One handler serves both dialogs, because _edit() on the manager opens the source editor
    // through it again while the manager's call is still running. The text is captured by value
    // since the handler stays in script after this function returns.
    script.modal = [&script, new_text](QDialog* d) {
        if (auto* m = dynamic_cast<LogicUdtManagerDialog*>(d)) {
            test::select_cells(m->_table, {{0, 0}});
            m->_edit();
            return 0;
        }
        auto* e = dynamic_cast<LogicSourceEditorDialog*>(d);
        // Other dialogs are answered with 0, the value of QDialog::Rejected.
        if (!e) return 0;
        e->_editor->setPlainText(QString::fromStdString(new_text));
        e->_save_and_close();
        return e->result();
    };
    dlg->_open_udt_manager();
    w._items._close_logic_editor();
}

TEST_F(UdtTypeRenames, RenamedElementIsAskedAbout) {
    MainWindow w;
    w._project.logic_udt_defs = Json::array({udt(1, "Motor", "  Speed : REAL;\n  Running : BOOL;")});
    test::ScriptedPrompts script;
    // Speed gives way to Rate with the same type and position while Running stays, which the
    // manager takes as a possible rename.
    edit_first_type(w, script, "TYPE Motor : STRUCT\n  Rate : REAL;\n  Running : BOOL;\nEND_STRUCT END_TYPE");
    ASSERT_FALSE(script.seen.empty());
    EXPECT_EQ(script.seen[0].title, "Rename Elements");
    EXPECT_NE(script.seen[0].text.find("    Speed \u2192 Rate\n"), std::string::npos) << script.seen[0].text;
    EXPECT_EQ(member_types(w._project.logic_udt_defs[0]), (std::vector<std::string>{"Rate : REAL", "Running : BOOL"}));
}

TEST_F(UdtTypeRenames, RenamedTypeIsRewrittenInTheTypesThatNestIt) {
    MainWindow w;
    // Motor occurs here as a plain type, as an array's element type and as the start of the longer
    // name MotorX; the last must stay as it is.
    w._project.logic_udt_defs = Json::array({udt(1, "Motor", "  Speed : REAL;"),
                                     udt(2, "Cell", "  M : Motor;\n  Ms : ARRAY[0..1] OF Motor;\n  Other : MotorX;"),
                                     udt(3, "Plain", "  A : INT;")});
    // A copy taken before the edit, so the comparison below covers the whole definition and not
    // just its members.
    const Json plain = w._project.logic_udt_defs[2];
    test::ScriptedPrompts script;
    edit_first_type(w, script, "TYPE Drive : STRUCT\n  Speed : REAL;\nEND_STRUCT END_TYPE");
    EXPECT_EQ(w._project.logic_udt_defs[0]["name"], "Drive");
    EXPECT_EQ(member_types(w._project.logic_udt_defs[1]),
              (std::vector<std::string>{"M : Drive", "Ms : ARRAY[0..1] OF Drive", "Other : MotorX"}));
    EXPECT_EQ(w._project.logic_udt_defs[2], plain);
    for (const auto& s : script.seen) EXPECT_NE(s.title, "Rename Elements");  // no member changed
}

// The Data Types manager's confirmed element rename goes through the main window's UDT rename
// handling: the routine's member paths first, then the instance tags.
TEST_F(UdtTypeRenames, ConfirmedElementRenameReachesRoutinesAndInstanceTags) {
    set_udt_services(std::make_shared<UdtEditorService>());
    MainWindow w;
    w._project.logic_udt_defs = Json::array({udt(1, "Motor", "  Speed : REAL;\n  Running : BOOL;")});
    // Gives the project Motor1's element tags, with the one for Speed first, so tags[0] is the one
    // renamed below.
    for (const Json& t : logic::build_udt_instance_tags("Motor1", "Motor", w._project.logic_udt_defs).first)
        w._project.tags.push_back(t);
    // The tags went straight into the project, so the panel has to be reloaded to match.
    w._reload_tag_panel();
    w._project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"source", "VAR\n  M : Motor;\nEND_VAR\nM.Speed := 1;"}}});
    test::ScriptedPrompts script;
    // The single yes confirms the element rename; the second box seen is the report.
    script.yes_no = {true};
    edit_first_type(w, script, "TYPE Motor : STRUCT\n  Rate : REAL;\n  Running : BOOL;\nEND_STRUCT END_TYPE");
    // Cleared before the checks, so a failed ASSERT below cannot leave the service installed for
    // the next test.
    set_udt_services(nullptr);
    EXPECT_EQ(w._project.logic_routines[0]["source"], "VAR\n  M : Motor;\nEND_VAR\nM.Rate := 1;");
    EXPECT_EQ(w._project.tags[0]["name"], "Motor1.Rate");
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].title, "Renamed");
    // rfind from position 0 matches at the very start alone, so the report must begin with this
    // line and may go on after it.
    EXPECT_EQ(script.seen[1].text.rfind("1 Logic Editor item(s) updated: routine \"Main\"\n", 0), 0u) << script.seen[1].text;
}

}  // namespace
