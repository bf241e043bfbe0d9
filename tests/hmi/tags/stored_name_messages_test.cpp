// Every box and status line that quotes a stored name, of whatever kind, quotes it as the tag
// panel shows it: an override would reverse the rest of the message, a line separator or a tab
// would split or pad the name into another one.
#include <gtest/gtest.h>

#include <QPixmap>
#include <QLabel>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QTableWidget>
#include <algorithm>
#include <functional>

#include "core/name_characters.h"
#include "hmi/canvas/hmi_model_manager_dialog.h"
#include "hmi/canvas/master_manager_dialog.h"
#include "hmi/canvas/grid_dialog.h"
#include "hmi/canvas/group_picker_dialog.h"
#include "hmi/data_dialogs/data_log_viewer_dialog.h"
#include "hmi/data_dialogs/recipe_editor_dialog.h"
#include "hmi/logic_ui/logic_diagnosis_dialog.h"
#include "hmi/logic_ui/routine_live_view_dialog.h"
#include "hmi/tags/cross_reference_dialog.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "hmi/widgets/label.h"
#include "hmi/canvas/dialog_popup.h"
#include "hmi/connections/auto_assign_tags_dialog.h"
#include "hmi/widgets/recipe_widget.h"
#include "logic/stores/data_logger.h"
#include <QCheckBox>
#include "hmi/connections/device_io_dialog_test_support.h"
#include "hmi/ladder/ladder_designer_test_support.h"
#include "hmi/ladder/ladder_manager_dialog.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/udt_manager.h"
#include "hmi/data_dialogs/recipe_manager_dialog.h"
#include "hmi/data_dialogs/data_logging_manager_dialog.h"
#include "hmi/data_dialogs/report_manager_dialog.h"
#include "hmi/canvas/canvas.h"
#include "hmi/canvas/dialog_manager.h"
#include "hmi/properties/camera_section.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/vision/camera_widget.h"
#include "hmi/widgets/recording_paint_device.h"
#include "hmi/vision/teach_dialog.h"
#include "hmi/vision/teach_dialog_fixture.h"
#include "hmi/vision/teach_dialog_viewer.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "hmi/logic_ui/function_block_manager.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/ladder/auto_output_dialog.h"
#include "hmi/canvas/screen_settings_dialog.h"
#include "hmi/data_dialogs/data_transfer_manager_dialog.h"
#include "hmi/generators/auto_alarm_dialog.h"
#include "hmi/generators/auto_analog_scale_dialog.h"
#include "hmi/generators/auto_data_logging_dialog.h"
#include "hmi/generators/auto_settings_screen_dialog.h"
#include "hmi/generators/generator_dialog_parts.h"
#include <QPushButton>
#include "hmi/tags/udt_editor_dialogs.h"
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include "hmi/run_mode/user_manager_dialog.h"
#include "hmi/ladder/ladder_designer_dialog.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/panels/tag_browser_panel_test_support.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_designer_test_support.h"
#include "hmi/sequence/sequence_manager_dialog.h"
#include "hmi/sequence/sequence_step_editors.h"
#include "hmi/sql/sql_connections_dialog.h"
#include "hmi/tags/tag_name_views.h"
#include "hmi/tools/window_registry.h"
#include "session/data/hmi_model_db.h"
#include "session/project/device_io_dialog_records.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

// A variation selector and a combining grapheme joiner: no control or format character, drawn as
// nothing, so a name holding them shows as the name without. Looked for byte by byte, apart from
// the class that is under test.
const std::string DRAWN_AS_NOTHING = "Vs\xef\xb8\x8f" "Cg\xcd\x8f";
// The two byte strings are the UTF-8 forms of U+FE0F and U+034F. Both start with a lead byte, so
// in valid UTF-8 a match cannot begin inside another character. The search shares no code with
// hidden_character_in(), so a gap in that function's own character list cannot hide a failure
// here.
bool shows_drawn_as_nothing(const std::string& text) {
    return text.find("\xef\xb8\x8f") != std::string::npos || text.find("\xcd\x8f") != std::string::npos;
}

// Texts of the boxes, prompts and status lines a row brought up, each split at its own line
// breaks (the message's layout, not the name's).
using Texts = std::vector<std::string>;

// Appends to what the caller has gathered and does not clear it. "A\nB" adds "A" and "B", "A\n"
// adds "A" and an empty string, and an empty text adds one empty string. A list built from one
// recorded message is therefore not empty even when that message is blank, so an empty list means
// that nothing came up at all.
void add_lines(Texts& out, const std::string& text) {
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        // When no line break is left, npos is passed on as the length and substr takes the rest of
        // the text. Otherwise nl - start leaves the break itself out: for "ab\ncd" the first pass
        // takes 2 characters from 0, and the second starts at 3.
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return;
        start = nl + 1;
    }
}

// Flattens the four text fields of each recorded message into lines. For a prompt, the informative
// field is the text it offered, which reoffered() relies on too, so a name prefilled in an input
// prompt is held to the same rule as one quoted in a sentence.
Texts seen_texts(const ScriptedPrompts& script) {
    Texts out;
    for (const SeenMessage& m : script.seen) {
        add_lines(out, m.title);
        // A save dialog's offered file name is a file's name, not a message's text.
        if (m.details != "save") add_lines(out, m.text);
        // This takes in the text that an input prompt offers for editing. A rename prompt that
        // offered the raw stored name would be caught here even if its title and question were
        // plain.
        add_lines(out, m.informative);
        add_lines(out, m.details);
    }
    return out;
}

// The Teach dialog with a master captured and a rectangle dragged on it, its boxes recorded.
struct TeachOnAMaster {
    // The members are built in the order they are declared and destroyed in reverse. The camera
    // has to come first because the dialog keeps its address: it then exists before the dialog is
    // built and is still there while the dialog is torn down.
    FakeTeachCamera camera;
    // The frame is there before the dialog is made, which looks for it at once.
    bool framed = (camera.frame = block_frame(640, 480), true);
    // Declared ahead of the dialog so that the recorder is already in place when the dialog is
    // built and is destroyed after it. A box brought up at either end of the dialog's life still
    // lands in the record.
    TeachBoxes boxes;
    TeachDialog d{&camera};
    // Brings the dialog to the state in which a region can be added: shown, then a master captured
    // from the prepared frame, then a 20 by 20 rectangle at (10, 10) on its canvas. The rectangle
    // comes last because it is meant to lie on the captured master.
    TeachOnAMaster() {
        show_settled(d);
        d._on_capture();
        d._canvas->set_initial_rect(QRect(10, 10, 20, 20));
    }
    // Joins the recorded boxes as "title: text", one after the other and without escaping
    // anything, so that the caller's searches for a "U+" code and for the escaped name see just
    // what the dialog put in its boxes.
    std::string shown() const {
        std::string out;
        for (const TeachSeenBox& b : boxes.seen) out += to_std(b.title + ": " + b.text) + "\n";
        return out;
    }
};

// The properties panel showing a USB camera whose Teach group lists `programs`, with the group's
// questions answered by `script` while it lives.
struct TeachPanel {
    // The canvas is declared before the panel that is given its address, so the panel is destroyed
    // first. Swapping the two would leave the panel with a dangling pointer while it is torn down.
    Canvas canvas;
    PropertiesPanel panel;
    // Made in the constructor and handed to the canvas. The struct does not delete it, and keeps
    // the pointer so that a row can read teach_programs after a click.
    CameraWidget* camera = nullptr;
    // The Teach group's prompts live in one shared object. This initializer copies them before the
    // constructor body replaces them, and the destructor puts the copy back.
    LogicPrompts saved = teach_section_prompts();

    // The order matters: the panel is connected to the canvas before the camera is selected, since
    // the selection signal is what gives the panel its widget. The scripted prompts go in last,
    // once the panel has been built and its events have run.
    TeachPanel(const Json& programs, ScriptedPrompts& script) {
        canvas.resize(1200, 800);
        panel.set_canvas(&canvas);
        QObject::connect(&canvas, &Canvas::widget_selected, &panel, &PropertiesPanel::set_widget);
        camera = new CameraWidget;
        // Starts from the camera's own full record and changes three keys, so from_dict() gets a
        // complete record and the other settings stay as a new camera has them.
        Json record = camera->to_dict();
        record["source_type"] = "USB Camera";
        record["teach_enabled"] = true;
        record["teach_programs"] = programs;
        camera->from_dict(record);
        camera->resize(300, 200);
        canvas.add_widget(camera, QPoint(100, 100));
        canvas._set_selection({camera});
        // processEvents() does not by itself deliver deleteLater() requests posted at this level,
        // so they are sent by name. Several rounds are run because handling one event can post
        // another. Without this, click() could find buttons of a group that is already due for
        // deletion.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        teach_section_prompts() = script.prompts();
    }
    // Puts the shared prompts back. The installed ones were made from the caller's local script,
    // which must therefore outlive this object; the rows declare the script first for that reason.
    ~TeachPanel() { teach_section_prompts() = saved; }
    // A copy would have a destructor of its own and would write its saved prompts over the shared
    // ones a second time, perhaps while another script is in use.
    TeachPanel(const TeachPanel&) = delete;
    TeachPanel& operator=(const TeachPanel&) = delete;

    void click(const char* text) {
        for (QGroupBox* g : panel.findChildren<QGroupBox*>())
            if (g->title() == QStringLiteral("Teach"))
                for (QPushButton* b : g->findChildren<QPushButton*>())
                    if (b->text() == QString::fromUtf8(text)) {
                        // Returns straight after the click. The click may make the panel rebuild
                        // its groups, and going on with the loops would then walk over lists of
                        // pointers to widgets that may be gone.
                        b->click();
                        return;
                    }
        // Marks the test as failed but lets it go on, so a renamed caption is reported by name and
        // not just as a missing message later in the row.
        ADD_FAILURE() << "no button " << text;
    }
};

// Works from a table: a row sets up one dialog or panel on a record with the hostile name, brings
// the message up and returns the lines shown. The table is first checked against
// STORED_NAME_MESSAGES, then each row's lines must be free of raw hidden characters and at least
// one must hold the escaped name. The second condition matters, as a message that left the name
// out would pass the first.
TEST(StoredNameMessages, EveryBoxThatQuotesAStoredNameOfAnyKindShowsItEscaped) {
    // An override that shows "Pump\u202e1gnp" as another name, a tab, a line separator.
    const std::string evil = "Pump\xe2\x80\xae" "1gnp\tTab\xe2\x80\xa8Ls" + DRAWN_AS_NOTHING;
    // The enum value ties a row to the coverage check, the description goes into the failure
    // trace, and show does the work when the loop calls it. The lambdas capture the enclosing
    // locals by reference, so they are usable only inside this test.
    struct Row {
        StoredNameMessage message;
        std::string what;
        std::function<Texts()> show;
    };
    const std::vector<Row> rows = {
        {StoredNameMessage::delete_tag, "Delete Tag, asked to confirm",
         [&] {
             Json tags = Json::array({Json{{"name", evil}, {"data_type", "BOOL"}}});
             TagBrowserPanel p;
             p.set_tags(tags);
             // Delete Tag works on the selection, so the row has to be selected before the slot is
             // called.
             row_of(p, evil)->setSelected(true);
             TagPanelModalDriver d;
             // The question is answered No. What the row needs is the wording of the question, and
             // that is recorded whatever the answer.
             d.answer_yes = false;
             p._on_delete_tag();
             Texts out;
             for (const PanelMessage& m : d.messages) add_lines(out, to_std(m.text));
             return out;
         }},
        {StoredNameMessage::default_routine, "Logic Editor, delete a default routine",
         [&] {
             Json routines = new_project_routines("x := 1;\n");
             // The routine is found by its system_role and not by its place in the list, then
             // given the hostile name. The role stays, so the editor still treats it as a default
             // routine.
             for (Json& r : routines)
                 if (r.value("system_role", "") == "startup") r["name"] = evil;
             Json udts = Json::array(), fbs = Json::array();
             ScriptedPrompts script;
             LogicEditorDialog d(routines, udts, fbs, 50, nullptr, true);
             d.prompts = script.prompts();
             // The row is looked up by the escaped form, since that is what the table has to show.
             // If the list showed the name in another way, no row would be selected and the
             // message that should quote the name would not come up as expected.
             for (int r = 0; r < d._table->rowCount(); ++r)
                 if (to_std(d._table->item(r, 1)->text()) == visible_name(evil)) select_cells(d._table, {{r, 1}});
             d._delete();
             EXPECT_EQ(routines.size(), 3u) << "a default routine was deleted";
             return seen_texts(script);
         }},
        {StoredNameMessage::routine_transfer, "Logic Editor, a routine's export and its import under a taken name",
         [&] {
             const TempDir dir;
             Json routines = new_project_routines("x := 1;\n");
             // Appended behind the three routines of a new project, so it sits at index 3. That is
             // why row 3 is selected below and why the count to keep is 4.
             routines.push_back(routine_rec(4, evil, false, "x := 2;\n"));
             Json udts = Json::array(), fbs = Json::array();
             ScriptedPrompts script;
             LogicEditorDialog d(routines, udts, fbs, 50, nullptr, true);
             d.prompts = script.prompts();
             select_cells(d._table, {{3, 1}});
             // The path has no extension. The import further down reads path + ".hmiroutine", so
             // the row depends on the export adding that ending itself.
             const std::string path = (dir / "exported").string();
             script.files = {QString::fromStdString(path)};
             d._export_routine();
             script.files = {QString::fromStdString(path + ".hmiroutine")};
             d._import_routine();  // the name prompt is cancelled
             // Four before and four after: the export changes nothing, and the import stops at its
             // cancelled name prompt without adding a copy.
             EXPECT_EQ(routines.size(), 4u);
             return seen_texts(script);
         }},
        {StoredNameMessage::sequence_import, "Sequence Manager, import under a taken name",
         [&] {
             DesignerHarness h;
             const TempDir dir;
             h.w._project.sequences = Json::array({Json{{"sequence_id", 1}, {"name", evil}, {"steps", Json::array()}}});
             SequenceManagerDialog m(h.w._project.sequences, h.routines, h.udts, h.context());
             m.prompts = h.script.prompts();
             select_cells(m._table, {{0, 1}});
             // As with the routine, the name is given bare and the export is expected to add
             // ".hmiseq", which the import then opens.
             const std::string path = (dir / "seq").string();
             h.script.files = {QString::fromStdString(path)};
             m._export();
             h.script.files = {QString::fromStdString(path + ".hmiseq")};
             // The taken name typed as it shows: refused for its characters before it is found
             // taken, and offered again as typed.
             h.script.texts = {shown_name(evil)};
             m._import();
             // Still one sequence: the typed name was refused, and the prompt that follows has no
             // scripted answer left, so nothing is imported.
             EXPECT_EQ(h.w._project.sequences.size(), 1u);
             return seen_texts(h.script);
         }},
        {StoredNameMessage::model_manager, "Panel models, a taken name and delete",
         [&] {
             const TempDir dir;
             // The model database path is a setting shared by the whole program. It is pointed
             // into the temporary directory, so the models of the machine running the test are
             // neither read nor changed.
             hmi_model_db::set_path(dir / "models" / "hmi_models.db");
             hmi_model_db::add_model(evil, "7 in", 800, 480);
             ScriptedPrompts script;
             Texts out;
             {
                 HMIModelManagerDialog d(nullptr, false);
                 d.prompts = script.prompts();
                 d._e_name->setText(to_qstring(evil));
                 // The name is already in the database when Save is pressed, so this brings up the
                 // first message. The delete below brings up the second, for the row found by its
                 // escaped name.
                 d._on_save();
                 for (int r = 0; r < d._table->rowCount(); ++r)
                     if (d._table->item(r, 0)->text() == shown_name(evil)) select_cells(d._table, {{r, 0}});
                 d._on_delete();
                 out = seen_texts(script);
             }
             // Done after the inner block has destroyed the dialog and before dir removes the
             // files, so nothing is left pointing at a database that is about to vanish.
             hmi_model_db::reset();
             return out;
         }},
        {StoredNameMessage::ladder_designer_status, "Ladder Designer, a contact on a name that is no tag, and the sync",
         [&] {
             // One rung with a contact on the hostile name and a coil on "Out". The tag list holds
             // "Out" alone, so the contact is the one operand with no tag behind it, and the
             // status line has to name it.
             Json ladders = Json::array({Json{{"ladder_id", 1}, {"name", evil},
                                              {"rungs", Json::array({Json{{"comment", ""},
                                                                          {"condition", {{"type", "series"}, {"items", Json::array({{{"type", "contact"}, {"op", "XIC"}, {"tag", evil}}})}}},
                                                                          {"outputs", Json::array({{{"type", "coil"}, {"op", "OTE"}, {"tag", "Out"}}})}}})}}});
             Json routines = Json::array({routine_rec(1, "Main", true, "x := 1;\n")});
             Json udts = Json::array();
             Json tags = Json::array({Json{{"name", "Out"}, {"data_type", "BOOL"}}});
             LadderDesignerRequest request;
             request.ladder = record_locator(ladders, "ladder_id", Json(1));
             request.routines = &routines;
             request.udt_defs = &udts;
             // The hook returns a reference to the local list, not a copy. That is what lets the
             // open designer see the tag pushed into the list further down.
             request.hooks.tag_source = [&tags]() -> const Json& { return tags; };
             Texts out;
             {
                 LadderDesignerDialog d(request);
                 add_lines(out, to_std(d._status_lbl->text()));
                 // With the name a tag, the line says which routine the rungs went to.
                 tags.push_back(Json{{"name", evil}, {"data_type", "BOOL"}});
                 // Once the contact's name is a tag the sync can go through, and the status line
                 // changes from the complaint to the result. The first line was saved before this,
                 // because the same label is reused.
                 d._sync_generated_st();
                 add_lines(out, to_std(d._status_lbl->text()));
                 add_lines(out, to_std(d.windowTitle()));
             }
             return out;
         }},
        {StoredNameMessage::master_manager, "Master templates, delete",
         [&] {
             Json masters = Json::array({Json{{"master_id", 1}, {"name", evil}, {"canvas", Json::object()}}});
             ScriptedPrompts script;
             MasterManagerDialog d(masters);
             d.prompts = script.prompts();
             select_cells(d._table, {{0, 0}});
             d._delete();
             // The script has no Yes for the question, so the template must still be there.
             EXPECT_EQ(masters.size(), 1u);
             return seen_texts(script);
         }},
        {StoredNameMessage::sql_connections, "SQL connections, delete one an entry uses",
         [&] {
             Json conns = {{evil, {{"server", "127.0.0.1"}}}};
             // The entry refers to the connection by its name, which is the key in conns. That
             // reference puts the connection in use, so deleting it brings up a message that
             // quotes the name.
             Json cells = Json::array({{{"name", evil}, {"connection", evil}}});
             ScriptedPrompts script;
             sql::SqlConnectionsDialog d(conns, &cells);
             d.prompts = script.prompts();
             d._delete();
             // The connection stays, since the delete must not go through while an entry uses it.
             EXPECT_EQ(conns.size(), 1u);
             return seen_texts(script);
         }},
        {StoredNameMessage::routine_editors_open, "Logic Editor, routine editors open during a data type rename",
         [&] {
             // The factory that opens routine editors is shared by the program. It is saved ahead
             // of the inner block, where a fake takes its place, and installed again after the
             // block.
             const RoutineEditorFactory installed = routine_editor_factory();
             Texts out;
             {
                 ScopedFakeEditor editors;
                 Json routines = new_project_routines("x := 1;\n");
                 routines.push_back(routine_rec(4, evil, false, "x := 2;\n"));
                 Json udts = Json::array(), fbs = Json::array();
                 ScriptedPrompts script;
                 LogicEditorDialog d(routines, udts, fbs, 50, nullptr, true);
                 d.prompts = script.prompts();
                 select_cells(d._table, {{3, 0}});
                 // Opens the fake editor on the hostile routine. An editor has to be open before
                 // the data type manager is started, as the message looked for is about editors
                 // left open.
                 d._edit();
                 EXPECT_EQ(editors.opened.size(), 1u);
                 // Stands in for the data type manager: it sets the flag that says something was
                 // renamed and returns an accepting result, without renaming a type. The
                 // static_cast holds because _open_udt_manager(), called next, is the one thing
                 // run while this hook is set.
                 script.modal = [](QDialog* dlg) {
                     static_cast<LogicUdtManagerDialog*>(dlg)->renamed_any = true;
                     return 1;
                 };
                 d._open_udt_manager();
                 out = seen_texts(script);
             }
             set_routine_editor_factory(installed);
             return out;
         }},
        {StoredNameMessage::teach_program_delete, "a camera's Teach section, Delete Program",
         [&] {
             ScriptedPrompts script;
             TeachPanel t(Json::array({Json{{"name", evil}}}), script);
             t.click("Delete");
             // The program is still listed, so the click on Delete did no more than ask.
             EXPECT_EQ(t.camera->teach_programs.size(), 1u);
             return seen_texts(script);
         }},
        {StoredNameMessage::device_rename, "Data Exchange, a device rename's confirmation",
         [&] {
             // A made-up preview: one tag that is mapped and one left for review whose name starts
             // with the device's. The text thus has to escape the old name, the new name and a tag
             // name built on them.
             const Json preview = {{"mapping", Json::array({"a"})}, {"needs_review", Json::array({evil + ".x"})}};
             Texts out;
             // The wording comes from a plain function, so no dialog has to be opened. The new
             // name is evil + "2", which checks that the name after the rename is escaped as well.
             add_lines(out, device_io::rename_confirmation_text(evil, evil + "2", preview));
             return out;
         }},
    };
    // One case for each message that quotes a stored name: a message added without one fails here.
    for (const StoredNameMessage message : STORED_NAME_MESSAGES)
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [message](const Row& r) { return r.message == message; }), 1)
            << "no case, or more than one, for the message numbered " << static_cast<int>(message);
    // A row runs under a trace with its description, so a failed check deep in a lambda still says
    // which dialog it came from.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Texts texts = row.show();
        // An assertion and not an expectation: with no texts the loop below would check nothing,
        // so the test stops here with a clear reason.
        ASSERT_FALSE(texts.empty()) << "nothing came up";
        bool escaped = false;
        for (const std::string& t : texts) {
            EXPECT_FALSE(hidden_character_in(t)) << visible_name(t);
            EXPECT_EQ(t.find('\t'), std::string::npos) << visible_name(t);
            EXPECT_FALSE(shows_drawn_as_nothing(t)) << visible_name(t);
            // One line with the whole escaped name is enough. Titles, questions and hints that do
            // not quote the name are normal, so this is not asked of every line.
            escaped = escaped || t.find(visible_name(evil)) != std::string::npos;
        }
        EXPECT_TRUE(escaped) << "nothing shows " << visible_name(evil);
    }
}


// Every entry that takes a new name of a kind other than a tag's refuses one that would show as
// another name, as Add Tag does, naming the character and taking nothing of it; a plain name
// passes each. One case per entry of name_entries(), so an entry added there without one fails.
struct NameEntries : LadderProject {
    // What an entry did with a typed name: the texts it showed, the names of that kind after, and
    // what it holds for mending once it refused one (its field, the prompt asked again, the cell's
    // editor opened again, the source left in the editor).
    struct Outcome {
        std::string shown;
        // For an entry that announces or returns a name and does not write a list, such as
        // rename_screen or auto_output, this holds what was announced or returned. It is empty
        // after a refusal, while entries that edit an existing record still show its old name.
        std::vector<std::string> names;
        std::optional<std::string> kept;
        bool untypable = false;  // the entry's own field cannot hold the name as typed
    };

    // The text a prompt offered when it was asked again after a refusal.
    static std::optional<std::string> reoffered(const ScriptedPrompts& script) {
        // Counts the text prompts alone, skipping the refusal box between them. With a typed
        // "Tb\tR" the record is prompt, box, prompt, and the second prompt's offered text is
        // returned. A name taken at the first try leaves one prompt, and the result is nullopt.
        int asked = 0;
        for (const SeenMessage& m : script.seen)
            if (m.details == "text" && ++asked == 2) return m.informative;
        return std::nullopt;
    }
    // The text of the editor open on a cell, once the events that open it again have run.
    static std::optional<std::string> cell_editor_text(QTableWidget& table, int row, int col) {
        // A dialog that refuses a cell's text can open the editor again only once the change has
        // been handled, so it does this through a queued event. Looking before the events have run
        // would find no editor.
        QCoreApplication::processEvents();
        // indexWidget() also returns the editor that is open on a cell. When no editor is open the
        // cast gives null, and the caller sees nullopt, which is the state after an accepted edit.
        if (auto* e = qobject_cast<QLineEdit*>(table.indexWidget(table.model()->index(row, col))))
            return to_std(e->text());
        return std::nullopt;
    }
    // A cell edited as a user does: the editor opened on it, the name typed, the edit committed.
    static void type_into(QTableWidget& table, int row, int col, const QString& typed) {
        // Changing the item's text sends the table's change signal, which the dialogs answer. No
        // editor is opened here, so one found later by cell_editor_text() was opened by the dialog
        // after a refusal. The cell must already have an item.
        table.item(row, col)->setText(typed);
    }

    // Takes titles and texts but leaves out the informative field, where a prompt's offered text
    // sits. A typed name that is merely offered again therefore does not count as having been
    // shown in a message.
    static std::string joined(const ScriptedPrompts& script) {
        std::string out;
        for (const SeenMessage& m : script.seen) out += m.title + ": " + m.text + "\n";
        return out;
    }
    // Serves two shapes of list: plain strings, as in a security record's groups, and objects
    // whose name sits under a key, "username" for users.
    static std::vector<std::string> names_of(const Json& list, const char* key = "name") {
        std::vector<std::string> out;
        for (const Json& e : list) out.push_back(e.is_string() ? e.get<std::string>() : json_text(e, key));
        return out;
    }

    // `over`: the stored name the entry's field shows when the name is typed over it, for an
    // entry that shows one (each has a plain one of its own when none is given).
    Outcome run(NameEntry entry, const std::string& name, const std::optional<std::string>& over = std::nullopt) {
        const QString typed = to_qstring(name);
        const auto stored = [&over](const char* own) { return over.value_or(own); };
        switch (entry) {
        case NameEntry::routine_editor: {
            // Add Routine opens the editor on a new routine; its Name field takes the name.
            Json routines = Json::array({Json{{"routine_id", 1}, {"name", stored("Routine1")}, {"is_main", false},
                                              {"enabled", true}, {"source", "VAR\nEND_VAR\n"}, {"var_bindings", Json::object()}}});
            // The editor gets a way to look the routine up by its id, so the saved name is read
            // back from the routines list and not from the dialog.
            LogicRoutineEditorDialog editor(routine_by_id(routines, Json(1)), Json::array());
            editor.name_edit()->setText(typed);
            // On a refusal the dialog has to keep the field and report in its status label, since
            // this entry shows its refusal there and not in a box. That is why the label's text
            // serves as the shown text below.
            editor.save_and_close();
            return {to_std(editor.status_label()->text()), names_of(routines), to_std(editor.name_edit()->text())};
        }
        case NameEntry::ladder_routine: {
            // run() is called many times on one fixture, and the ladders of an earlier call would
            // still be listed. An empty list also makes the new ladder's id predictable, which the
            // lookup of id 1 below needs.
            w->_project.ladder_routines = Json::array();
            ScriptedPrompts script;
            script.texts.push_back(typed);
            auto m = manager(script);
            m->_add();
            Outcome o{joined(script), names_of(w->_project.ladder_routines), reoffered(script)};
            // An accepted name opens a designer on the new ladder. It is closed here so that it
            // does not stay open into the next call; after a refusal there is none, and the lookup
            // gives null.
            if (LadderDesignerDialog* d = editor(Json(1))) d->reject();
            settle();
            return o;
        }
        case NameEntry::new_sequence:
        case NameEntry::explorer_item: {
            w->_project.sequences = Json::array();
            ScriptedPrompts script;
            script.texts.push_back(typed);
            // This entry works on its own harness and ends in this branch. The code after it is
            // for the explorer's entry, which goes through the fixture.
            if (entry == NameEntry::new_sequence) {
                DesignerHarness h;
                SequenceManagerDialog m(h.w._project.sequences, h.routines, h.udts, h.context());
                m.prompts = script.prompts();
                m._add();
                return {joined(script), names_of(h.w._project.sequences), reoffered(script)};
            }
            // These prompts were made from the local script, which dies when this call returns.
            // They are replaced by the standard ones right after use, so that nothing later calls
            // into a script that no longer exists.
            w->_prompts = script.prompts();
            w->_items._add_sequence_from_explorer();
            Outcome o{joined(script), names_of(w->_project.sequences), reoffered(script)};
            w->_prompts = LogicPrompts::standard();
            // A sequence added from the explorer opens its designer, so whatever designers were
            // opened are closed before the next entry runs.
            for (SequenceDesignerDialog* d : w->findChildren<SequenceDesignerDialog*>()) d->reject();
            settle();
            return o;
        }
        case NameEntry::import_name: {
            ScriptedPrompts script;
            script.texts.push_back(typed);
            // The offered name is itself in the list of taken names, so leaving it as it stands
            // would not do and the typed one is what counts. The function returns the name chosen,
            // or nothing when the prompt was given up.
            const auto taken = prompt_import_name(script.prompts(), nullptr, QStringLiteral("Import Routine"), "routine",
                                                  {stored("Pump")}, stored("Pump"));
            return {joined(script), taken ? std::vector<std::string>{*taken} : std::vector<std::string>{}, reoffered(script)};
        }
        case NameEntry::sequence_import: {
            DesignerHarness h;
            const TempDir dir;
            // The sequence is exported and then imported into the same project. Its name is taken
            // by itself, and this is what makes the import ask for another.
            h.w._project.sequences = Json::array({Json{{"sequence_id", 1}, {"name", stored("Seq1")}, {"steps", Json::array()}}});
            SequenceManagerDialog m(h.w._project.sequences, h.routines, h.udts, h.context());
            m.prompts = h.script.prompts();
            select_cells(m._table, {{0, 1}});
            const std::string path = (dir / "seq").string();
            h.script.files = {QString::fromStdString(path)};
            m._export();
            h.script.files = {QString::fromStdString(path + ".hmiseq")};
            // A second script takes over for the import, so that the shown text holds the import's
            // messages and none from the export.
            ScriptedPrompts script;
            script.files = {QString::fromStdString(path + ".hmiseq")};
            script.texts = {typed};
            m.prompts = script.prompts();
            m._import();
            return {joined(script), names_of(h.w._project.sequences), reoffered(script)};
        }
        case NameEntry::add_group:
        case NameEntry::add_user:
        case NameEntry::rename_user: {
            // One security record serves three entries. It needs a group, so that a user has one
            // to belong to, and a user, so that there is a cell to rename.
            Json security{{"enabled", false}, {"groups", Json::array({"Operators"})},
                          {"users", Json::array({Json{{"username", stored("op")}, {"group", "Operators"}, {"enabled", true},
                                                      {"password_hash", ""}, {"salt", ""}}})}};
            ScriptedPrompts script;
            UserManagerDialog d(security);
            d.prompts = script.prompts();
            script.texts.push_back(typed);
            std::optional<std::string> kept;
            if (entry == NameEntry::add_group) d._add_group();
            else if (entry == NameEntry::add_user) d._add_user();
            else type_into(*d._usr_table, 0, UserManagerDialog::_COL_USERNAME, typed);
            // The two ways of keeping a refused name: the Username cell is edited in place and its
            // editor opens again, while the two Add entries ask with a prompt, which is asked
            // again.
            kept = entry == NameEntry::rename_user ? cell_editor_text(*d._usr_table, 0, UserManagerDialog::_COL_USERNAME)
                                                   : reoffered(script);
            return {joined(script),
                    entry == NameEntry::add_group ? names_of(security["groups"]) : names_of(security["users"], "username"),
                    kept};
        }
        case NameEntry::sql_connection: {
            Json conns = Json::object();
            Json cells = Json::array();
            ScriptedPrompts script;
            script.texts.push_back(typed);
            sql::SqlConnectionsDialog d(conns, &cells);
            d.prompts = script.prompts();
            d._add();
            // Connections have no name field; the name is the key of the object, so the keys are
            // collected.
            std::vector<std::string> names;
            for (const auto& [n, c] : conns.items()) names.push_back(n);
            return {joined(script), names, reoffered(script)};
        }
        case NameEntry::device_rename:
        case NameEntry::device_name: {
            DeviceIoDialogHarness h;
            DeviceIODialog::Options options;
            // Both rename hooks are stubs that return an empty object, so the dialog can carry its
            // rename through without a project behind it. Neither changes the device list, which
            // is why the name is read from the dialog.
            options.rename_device_preview = [](const std::string&, const std::string&, const std::string&) { return Json::object(); };
            options.rename_device = [](const std::string&, const std::string&, const std::string&) { return Json::object(); };
            Json device{{"device_id", "a"}, {"name", stored("Press")}, {"protocol", "modbus_tcp"}, {"enabled", false},
                        {"connection", Json::object()}};
            h.open(Json::array({device}), std::move(options));
            h.scripted.texts.push_back(typed);
            std::optional<std::string> kept;
            if (entry == NameEntry::device_rename) {
                h.dlg->_on_rename_device();
                // The Rename prompt is asked again after a refusal. The Name field, in the other
                // branch, simply keeps the text that was typed.
                kept = reoffered(h.scripted);
            } else {
                h.dlg->_e_name->setText(typed);
                // Called by hand because setting a line edit's text from code does not send
                // editingFinished, the signal that leaving the field would send.
                h.dlg->_on_name_edited();
                kept = to_std(h.dlg->_e_name->text());
            }
            // What Save writes from the editor as well: a refused name the field still holds is
            // not the device's.
            Outcome o{joined(h.scripted), {h.name_at(0), json_text(h.dlg->_edited_modules()[0], "name")}, kept};
            // Closed after the outcome has been read, as _edited_modules() needs the open dialog.
            h.close();
            return o;
        }
        case NameEntry::panel_model: {
            const TempDir dir;
            hmi_model_db::set_path(dir / "models" / "hmi_models.db");
            ScriptedPrompts script;
            // Declared outside the inner block, so that the outcome survives the dialog. The
            // dialog has to be gone before the database path is reset.
            Outcome o;
            {
                HMIModelManagerDialog d(nullptr, false);
                d.prompts = script.prompts();
                d._e_name->setText(typed);
                d._on_save();
                // The names are read from the database and not from the dialog's table, so this
                // shows what Save really stored.
                for (const Json& m : hmi_model_db::list_models()) o.names.push_back(json_text(m, "name"));
                o.kept = to_std(d._e_name->text());
            }
            hmi_model_db::reset();
            o.shown = joined(script);
            return o;
        }
        case NameEntry::master_template: {
            Json masters = Json::array();
            ScriptedPrompts script;
            script.texts.push_back(typed);
            MasterManagerDialog d(masters);
            d.prompts = script.prompts();
            d._add();
            return {joined(script), names_of(masters), reoffered(script)};
        }
        case NameEntry::rename_screen: {
            ScreenBar bar;
            bar.refresh(Json::array({Json{{"screen_id", 1}, {"name", stored("Main")}}}), 0);
            ScriptedPrompts script;
            script.texts.push_back(typed);
            bar.prompts = script.prompts();
            std::vector<std::string> names;
            // The bar does not rename the screen itself but announces the new name through a
            // signal. An empty list therefore means that the name was refused, and an entry holds
            // the text just as the receiver would get it.
            QObject::connect(&bar, &ScreenBar::screen_rename_requested,
                             [&](int, const QString& n) { names.push_back(to_std(n)); });
            bar._rename(0);
            return {joined(script), names, reoffered(script)};
        }
        case NameEntry::screen_settings: {
            // The screen list is const, so the dialog cannot write to it. The result is what
            // name_at(0) reports, and it reports nothing when the row gives no name.
            const Json screens = Json::array({Json{{"screen_id", 1}, {"name", stored("Main")}}});
            ScreenSettingsDialog d(screens, 0, QStringLiteral("#ffffff"), Json::array(), {}, "",
                                   [](const QString&) { return QColor(); });
            ScriptedPrompts script;
            d.prompts = script.prompts();
            type_into(*d._table, 0, ScreenSettingsDialog::COL_NAME, typed);
            std::vector<std::string> names;
            if (const auto n = d.name_at(0)) names.push_back(*n);
            return {joined(script), names, cell_editor_text(*d._table, 0, ScreenSettingsDialog::COL_NAME)};
        }
        case NameEntry::ladder_designer: {
            w->_project.ladder_routines = Json::array({Json{{"ladder_id", 1}, {"name", stored("Ladder1")}, {"rungs", Json::array()}}});
            // The manager gets a script of its own for opening the designer. The messages recorded
            // for the outcome then come from the designer alone.
            ScriptedPrompts opening;
            auto m = manager(opening);
            m->_open_designer(0);
            LadderDesignerDialog* d = editor(Json(1));
            EXPECT_NE(d, nullptr);
            // Returns an empty outcome when the designer did not open, as the code below would
            // dereference null. The expectation above has already failed the test.
            if (!d) return {};
            ScriptedPrompts script;
            d->prompts = script.prompts();
            d->_name_edit->setText(typed);
            d->_on_name_changed();
            Outcome o{joined(script), names_of(w->_project.ladder_routines), to_std(d->_name_edit->text())};
            // The designer is given the standard prompts before it is closed, because its current
            // ones lead back to the local script.
            d->prompts = LogicPrompts::standard();
            d->reject();
            settle();
            return o;
        }
        case NameEntry::auto_output: {
            // The project has one BOOL tag with an output address, so the generator has something
            // to work on and the name decides whether there is a result.
            const Json tags = Json::array({Json{{"name", "Soft_PLC:OUTPUTS.Valve_1"}, {"data_type", "BOOL"}, {"plc_address", "Q0.0"}}});
            Json udts = Json::array(), sequences = Json::array(), routines = Json::array(), ladders = Json::array();
            ScriptedPrompts script;
            AutoOutputRequest r;
            // The list is captured by value, so the hook stays usable without the local tags. The
            // other lists are passed as pointers and must outlive the dialog, which holds here
            // because they are declared ahead of it.
            r.tag_source = [tags] { return tags; };
            r.logic_udt_defs = &udts;
            r.sequences = &sequences;
            r.logic_routines = &routines;
            r.ladder_routines = &ladders;
            r.prompts = script.prompts();
            AutoOutputLadderDialog d(r);
            d._name_edit->setText(typed);
            d._generate();
            std::vector<std::string> names;
            // The result becomes an object only when generating went through. A refused name
            // leaves the list of names empty.
            if (d.result.is_object()) names.push_back(json_text(d.result, "name"));
            return {joined(script), names, to_std(d._name_edit->text())};
        }
        case NameEntry::recipe_name: {
            Json recipes = Json::array({Json{{"recipe_id", 1}, {"name", stored("Recipe1")}, {"tags", Json::array()}}});
            ScriptedPrompts script;
            RecipeManagerDialog d(recipes);
            d.prompts = script.prompts();
            type_into(*d._table, 0, RecipeManagerDialog::_COL_NAME, typed);
            return {joined(script), names_of(recipes), cell_editor_text(*d._table, 0, RecipeManagerDialog::_COL_NAME)};
        }
        case NameEntry::data_log_name: {
            Json logs = Json::array({Json{{"data_log_id", 1}, {"name", stored("Log1")}}});
            ScriptedPrompts script;
            DataLoggingManagerDialog d(logs);
            d.prompts = script.prompts();
            type_into(*d._table, 0, DataLoggingManagerDialog::_COL_NAME, typed);
            return {joined(script), names_of(logs), cell_editor_text(*d._table, 0, DataLoggingManagerDialog::_COL_NAME)};
        }
        case NameEntry::report_name: {
            Json reports = Json::array({Json{{"report_id", 1}, {"name", stored("Report1")}}});
            ScriptedPrompts script;
            ReportManagerDialog d(reports);
            d.prompts = script.prompts();
            type_into(*d._table, 0, ReportManagerDialog::_COL_NAME, typed);
            return {joined(script), names_of(reports), cell_editor_text(*d._table, 0, ReportManagerDialog::_COL_NAME)};
        }
        case NameEntry::dialog_name: {
            Json dialogs = Json::array({Json{{"dialog_id", 1}, {"name", stored("Dialog 1")}, {"width", 400}, {"height", 300}}});
            ScriptedPrompts script;
            DialogManagerDialog d(dialogs);
            d.prompts = script.prompts();
            type_into(*d._table, 0, 1, typed);
            return {joined(script), names_of(dialogs), cell_editor_text(*d._table, 0, 1)};
        }
        case NameEntry::byte_row_name: {
            DeviceIoDialogHarness h;
            Json field{{"name", stored("Speed")}, {"offset", 0}, {"length", 1}, {"data_type", "INT"}, {"direction", "Read"}};
            h.open(Json::array({Json{{"device_id", "a"}, {"name", "Press"}, {"protocol", "modbus_tcp"}, {"enabled", false},
                                     {"connection", Json::object()}, {"process_bytes", Json::array({field})}}}));
            // The edited name is read back through _edited_modules(), so the check covers what
            // would be saved and not just the text in the cell.
            type_into(*h.dlg->_tbl_process, 0, ByteTable::NAME, typed);
            Outcome o{joined(h.scripted), names_of(h.dlg->_edited_modules()[0]["process_bytes"]),
                      cell_editor_text(*h.dlg->_tbl_process, 0, ByteTable::NAME)};
            h.close();
            return o;
        }
        case NameEntry::data_type_name:
        case NameEntry::function_block_name: {
            const bool udt = entry == NameEntry::data_type_name;
            // These two entries have no name field: the name is part of the source text. The typed
            // name is put in raw, in a small but complete declaration, so that the name is the
            // part the dialog can object to.
            const std::string source =
                udt ? "TYPE " + name + " :\nSTRUCT\n  x : INT;\nEND_STRUCT;\nEND_TYPE\n"
                    : "FUNCTION_BLOCK " + name + "\nVAR_INPUT\n  x : INT;\nEND_VAR\nEND_FUNCTION_BLOCK\n";
            Json def{{"name", udt ? "Type1" : "FB1"}, {"source", ""}};
            ScriptedPrompts script;
            // Both editors are used through their common base class. The two derived types differ
            // here only in how they are built.
            std::unique_ptr<LogicSourceEditorDialog> d;
            if (udt) d = std::make_unique<LogicUdtEditorDialog>(def);
            else d = std::make_unique<LogicFunctionBlockEditorDialog>(def);
            d->prompts = script.prompts();
            d->_editor->setPlainText(to_qstring(source));
            // The text editor itself makes a line separator a line break: no name takes one there.
            if (to_std(d->_editor->toPlainText()) != source) {
                EXPECT_NE(name.find("\xe2\x80\xa8"), std::string::npos) << visible_name(name);
                Outcome o;
                // The callers skip an outcome marked this way, since the name never reached the
                // dialog's own check. The expectation above limits it to names with U+2028, so
                // other names cannot drop out unnoticed.
                o.untypable = true;
                return o;
            }
            d->_save_and_close();
            // Saved or not, the source holds no name of it that the project keeps.
            const bool saved = json_text(def, "source") == source;
            // The name field alone would not show a leak, because the source is stored too. If a
            // source holding a hidden character was saved, the typed name is added to the list,
            // and the caller's check of the names then fails. After a refusal the list is just
            // "Type1" or "FB1".
            std::vector<std::string> names{json_text(def, "name")};
            if (saved && hidden_character_in(name)) names.push_back(name);
            // The name counts as kept when the editor still holds the whole source and the dialog
            // was not accepted. Either one alone would not show that the user can go on and mend
            // it.
            return {joined(script), names,
                    to_std(d->_editor->toPlainText()) == source && d->result() != QDialog::Accepted
                        ? std::optional<std::string>(name) : std::nullopt};
        }
        case NameEntry::teach_program: {
            ScriptedPrompts script;
            script.texts.push_back(typed);
            TeachPanel t(Json::array({Json{{"name", stored("Prog1")}}}), script);
            // Renames the one program listed in the panel; the new name comes from the prompt
            // scripted above.
            t.click("Rename\u2026");
            return {joined(script), names_of(t.camera->teach_programs), reoffered(script)};
        }
        case NameEntry::teach_new_program: {
            TeachOnAMaster t;
            TeachDialog& d = t.d;
            // A region is added before Save, so that the program has something to look for and the
            // program's name is what Save has to judge.
            d._on_add_region();
            d._e_prog_name->setText(typed);
            d._on_save();
            Outcome o;
            o.shown = t.shown();
            // Holds a program only after a successful save, so a refusal gives no names.
            if (d.result_program) o.names.push_back(json_text(*d.result_program, "name"));
            o.kept = to_std(d._e_prog_name->text());
            return o;
        }
        case NameEntry::sequence_step: {
            // Typed into the Name field and left with Tab: the step takes it when editing ends.
            DesignerHarness h;
            h.w._project.sequences = Json::array(
                {Json{{"sequence_id", 1}, {"name", "Seq1"},
                      {"steps", Json::array({Json{{"step_number", 10}, {"name", stored("Start")}, {"actions", Json::array()}}})}}});
            auto d = h.open();
            d->show();
            d->select_step(10);
            d->_e_name->setText(typed);
            // The step is selected first, which fills the Name field from it. This call then
            // stands for leaving the field, the moment at which the step takes the text or refuses
            // it.
            d->_finish_name_edit();
            Outcome o{joined(h.script), names_of(h.w._project.sequences[0]["steps"]), to_std(d->_e_name->text())};
            d->reject();
            return o;
        }
        case NameEntry::transfer_name: {
            // Without a stored name to type over, the list starts empty and _add() makes the row.
            // With one, the row comes from the record. Either way row 0 exists when its cell is
            // edited.
            Json transfers = Json::array();
            if (over)
                transfers.push_back(Json{{"transfer_id", 1}, {"name", *over}, {"tag_a", "A"}, {"tag_b", "B"}, {"direction", "A -> B"},
                                         {"trigger_mode", "Continuous"}, {"enabled", true}});
            ScriptedPrompts script;
            DataTransferManagerDialog d(transfers);
            d.prompts = script.prompts();
            if (!over) d._add();
            type_into(*d._table, 0, DataTransferManagerDialog::_COL_NAME, typed);
            return {joined(script), names_of(transfers),
                    cell_editor_text(*d._table, 0, DataTransferManagerDialog::_COL_NAME)};
        }
        case NameEntry::auto_alarms: {
            // The project's routine renamed in the field, then Generate & Save.
            const Json sources = Json::array({Json{{"name", stored("Alarms1")}, {"target_tag", "Alarm_ID"}, {"start_id", 1},
                                                   {"alarms", Json::array({Json{{"id", 1}, {"message", "High level"},
                                                                                {"conditions", Json::array({Json{{"type", "BOOL Tag"}, {"value", "Level_High"}}})}}})}}});
            ScriptedPrompts script;
            AutoAlarmDialog d({}, {}, sources);
            d.prompts = script.prompts();
            d._name_edit->setText(typed);
            d._generate();
            std::vector<std::string> names;
            // The generated routines are read only when there is a result. A refused name leaves
            // d.result without an object, and indexing it for routines would make no sense.
            if (d.result.is_object())
                for (const Json& r : d.result["routines"]) names.push_back(json_text(r, "name"));
            return {joined(script), names, to_std(d._name_edit->text())};
        }
        case NameEntry::analog_scaling: {
            ScriptedPrompts script;
            AutoAnalogScaleDialog d;
            d.prompts = script.prompts();
            // Gives the dialog one row ahead of Generate, so that there is something to generate
            // and the outcome turns on the name.
            d._add_row(QStringLiteral("ADC_1"), 0, 100, 0, 10, QStringLiteral("Level"), true);
            d._name_edit->setText(typed);
            d._generate();
            std::vector<std::string> names;
            if (d.result.is_object()) names.push_back(json_text(d.result, "name"));
            return {joined(script), names, to_std(d._name_edit->text())};
        }
        case NameEntry::auto_data_log:
        case NameEntry::auto_settings_screen: {
            // The name offered is made of the sequence's.
            const Json sequences = Json::array(
                {Json{{"sequence_id", 1}, {"name", stored("Seq1")},
                      {"steps", Json::array({Json{{"step_number", 10}, {"name", "Start"}}})}}});
            ScriptedPrompts script;
            std::vector<std::string> names;
            if (entry == NameEntry::auto_data_log) {
                AutoDataLoggingDialog d(sequences);
                d.prompts = script.prompts();
                d._name_edit->setText(typed);
                d._on_generate();
                // A chosen sequence marks the dialog as gone through, so the name is read only
                // then. The settings screen branch below uses the same sign.
                if (d.selected_sequence) names.push_back(to_std(d.data_log_name));
                return {joined(script), names, to_std(d._name_edit->text())};
            }
            AutoSettingsScreenDialog d(sequences);
            d.prompts = script.prompts();
            d._name_edit->setText(typed);
            d._on_generate();
            if (d.selected_sequence) names.push_back(to_std(d.screen_name));
            return {joined(script), names, to_std(d._name_edit->text())};
        }
        case NameEntry::step_popup: {
            Json step{{"step_number", 10}, {"name", stored("Start")}, {"actions", Json::array()}};
            ScriptedPrompts script;
            StepActionsDialog d(step);
            d.prompts = script.prompts();
            d._e_name->setText(typed);
            // Acts as leaving the field. The step is a local record, so the name read from it
            // afterwards is what the popup wrote.
            d._finish_name_edit();
            return {joined(script), {json_text(step, "name")}, to_std(d._e_name->text())};
        }
        case NameEntry::teach_region: {
            // A rectangle dragged on the captured master, the name typed, then Add Region.
            TeachOnAMaster t;
            TeachDialog& d = t.d;
            d._e_name->setText(typed);
            // The rectangle was set by TeachOnAMaster, so the region's name is the one thing left
            // to judge. On a refusal d._regions stays as it was and the field keeps the text.
            d._on_add_region();
            Outcome o;
            o.shown = t.shown();
            o.names = names_of(d._regions);
            o.kept = to_std(d._e_name->text());
            return o;
        }
        }
        // Reached when no case matched, as each case returns. An entry added to name_entries()
        // without a case here fails under its own title.
        ADD_FAILURE() << "no case for the entry " << name_entry_title(entry);
        return {};
    }
};

// Runs each entry with six hostile names and one plain one. A refusal has to name the character,
// quote the name escaped, store nothing hidden and keep the typed text for mending. The plain name
// shows that an entry does not simply refuse everything.
TEST_F(NameEntries, EveryEntryOfANameRefusesOneThatShowsAsAnotherNamingTheCharacter) {
    // Some literals are split, as in "\xae" "enim", because a hex escape in C++ takes in as many
    // hex digits as follow: the "e" would become part of the escape. Where the next letter is no
    // hex digit, as in "\xa8x", no split is needed.
    const struct {
        std::string name, named;
    } hostile[] = {
        {"Rt\xe2\x80\xae" "enim", "U+202E RIGHT-TO-LEFT OVERRIDE"},
        {"Tb\tR", "U+0009 CHARACTER TABULATION"},
        {"Ls\xe2\x80\xa8x", "U+2028 LINE SEPARATOR"},
        {"Zw\xe2\x80\x8b" "1", "U+200B ZERO WIDTH SPACE"},
        // Drawn as nothing though neither control nor format character.
        {"Vs\xef\xb8\x8f" "XY", "U+FE0F VARIATION SELECTOR-16"},
        {"Cg\xcd\x8f" "XY", "U+034F COMBINING GRAPHEME JOINER"},
    };
    for (NameEntry entry : name_entries()) {
        SCOPED_TRACE(name_entry_title(entry));
        for (const auto& h : hostile) {
            // Each name gets a fresh run, so a refusal cannot be affected by what an earlier name
            // left in the dialog.
            const Outcome o = run(entry, h.name);
            if (o.untypable) continue;
            // The message has to give the code point and its name, such as "U+0009 CHARACTER
            // TABULATION", because the character itself cannot be seen in the text.
            EXPECT_NE(o.shown.find(h.named), std::string::npos) << visible_name(h.name) << ": " << visible_name(o.shown);
            EXPECT_NE(o.shown.find(visible_name(h.name)), std::string::npos) << visible_name(o.shown);
            // Looks at every name that is left, not just at the new one. After a refusal these are
            // the earlier plain names, or none.
            for (const std::string& n : o.names) EXPECT_FALSE(hidden_character_in(n)) << visible_name(n);
            // Refused, the entry stays open on what was typed, so that it can be mended.
            EXPECT_EQ(o.kept, std::optional<std::string>(h.name)) << visible_name(h.name);
        }
        const Outcome plain = run(entry, "Line_2");
        // The refusals name a character by its "U+" code, so a text without "U+" shows that no
        // character was objected to. Other messages and the prompt itself may still be in the
        // shown text.
        EXPECT_EQ(plain.shown.find("U+"), std::string::npos) << plain.shown;
        EXPECT_NE(std::find(plain.names.begin(), plain.names.end(), "Line_2"), plain.names.end()) << plain.shown;
    }
}


// A name typed over a stored name that shows escaped (one that holds a hidden character, one that
// holds a backslash, shown doubled) is the user's own text, as over a name that shows as itself:
// "Dir\x\u0041" typed over the shown "Log\u2028One" is those 11 characters, not "Dir\xA", and
// "Rq\u202eY" typed in plain ASCII over the shown "Dir\\x\\u0041" holds no override, so no entry
// refuses it for one. Each entry of name_entries(), its field filled from such a stored name where
// it shows one.
TEST_F(NameEntries, TextTypedOverANameShownEscapedIsTakenAsTyped) {
    // The first name holds a real U+2028 and shows with an escape in its place. The second holds
    // plain backslashes, doubled when shown. In both cases the field's text differs from the
    // stored name, which is when an entry has to tell a typed text from its own display.
    const std::string stored_names[] = {"Log\xe2\x80\xa8One", "Dir\\x\\u0041"};
    const std::string typed_names[] = {"Dir\\x\\u0041", "Rq\\u202eY"};
    for (NameEntry entry : name_entries()) {
        SCOPED_TRACE(name_entry_title(entry));
        for (const std::string& over : stored_names)
            for (const std::string& typed : typed_names) {
                SCOPED_TRACE(visible_name(over) + " typed over with " + typed);
                const Outcome o = run(entry, typed, over);
                if (o.untypable) continue;
                // No escape of what was typed was read as the character it spells.
                EXPECT_EQ(o.shown.find("U+"), std::string::npos) << o.shown;
                const std::string decoded = name_from_shown(typed);
                for (const std::string& n : o.names) EXPECT_NE(n, decoded) << visible_name(n);
                // Taken as typed, or refused for what it is (a source that does not parse).
                if (o.shown.empty()) {
                    // With no message at all, the entry has to have taken the text, and it must be
                    // there character for character. Entries that ask through a prompt record the
                    // prompt itself, so for them the check above is the one that counts.
                    EXPECT_NE(std::find(o.names.begin(), o.names.end(), typed), o.names.end())
                        << ::testing::PrintToString(visible_names(o.names));
                }
            }
    }
}

// What a window shows as text: its title, its labels (and their tips, where an elided text is
// whole), fields, boxes, lists, tables and group headers; a text editor's own text is left out.
Texts widget_texts(const QWidget& root) {
    // findChildren() goes through the whole tree below the root, so pages and widgets that are not
    // visible are read as well. The root gives just its title. Push buttons are left out, and rows
    // that need their captions add them.
    Texts out;
    add_lines(out, to_std(root.windowTitle()));
    for (const QLabel* l : root.findChildren<QLabel*>()) {
        add_lines(out, to_std(l->text()));
        add_lines(out, to_std(l->toolTip()));
    }
    for (const QLineEdit* e : root.findChildren<QLineEdit*>()) add_lines(out, to_std(e->text()));
    // All items are read and not just the current one, so a raw name further down a list is caught
    // too.
    for (const QComboBox* c : root.findChildren<QComboBox*>())
        for (int i = 0; i < c->count(); ++i) add_lines(out, to_std(c->itemText(i)));
    for (const QListWidget* l : root.findChildren<QListWidget*>())
        for (int i = 0; i < l->count(); ++i) add_lines(out, to_std(l->item(i)->text()));
    for (const QTableWidget* t : root.findChildren<QTableWidget*>())
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c)
                if (const QTableWidgetItem* item = t->item(r, c)) add_lines(out, to_std(item->text()));
    for (const QGroupBox* g : root.findChildren<QGroupBox*>()) add_lines(out, to_std(g->title()));
    // A check box's text is its label: a group's name on one reads as that group.
    for (const QCheckBox* b : root.findChildren<QCheckBox*>()) add_lines(out, to_std(b->text()));
    // Headers are read in a pass of their own, since the loop over rows covers cells alone. A
    // column without a header item of its own gives null and is skipped.
    for (const QTableWidget* t : root.findChildren<QTableWidget*>())
        for (int c = 0; c < t->columnCount(); ++c)
            if (const QTableWidgetItem* head = t->horizontalHeaderItem(c)) add_lines(out, to_std(head->text()));
    return out;
}

// Has the same table layout as the message test, but looks at whole windows. Many rows also leave
// a name as shown, or pick it again, and then check the stored record: escaping is for display,
// and a view that wrote its own text back would turn the hidden character into a spelled-out
// escape.
TEST_F(NameEntries, EveryViewOfAStoredNameOfAnyKindShowsItEscapedAndWritesBackTheStoredName) {
    const std::string evil = "Pump\xe2\x80\xae" "1gnp\tTab\xe2\x80\xa8Ls" + DRAWN_AS_NOTHING;
    struct Row {
        StoredNameView view;
        std::string what;
        std::function<Texts()> show;
    };
    const std::vector<Row> rows = {
        {StoredNameView::data_type_editor, "the Data Type editor, validated",
         [&] {
             // The name is in the record and in the source, so validating yields a message about a
             // type of that name. The source editor's own text is not collected, because there the
             // raw text is what the user edits.
             Json def{{"name", evil}, {"source", "TYPE " + evil + " :\nSTRUCT\n  x : INT;\nEND_STRUCT;\nEND_TYPE\n"}};
             LogicUdtEditorDialog d(def);
             d._validate(true);
             return widget_texts(d);
         }},
        {StoredNameView::udt_member_editor, "the UDT member editor",
         [&] {
             Json defs = Json::array({Json{{"name", evil}, {"source", ""}}});
             UdtMemberEditorDialog d(defs, 0);
             // The field shows the escaped text, but asked for the name it stands for it has to
             // give the stored one back.
             EXPECT_EQ(name_shown_in(*d.findChild<QLineEdit*>("e_type_name"), true), evil);
             return widget_texts(d);
         }},
        {StoredNameView::ladder_manager_list, "the Ladder Manager, its list and Delete",
         [&] {
             w->_project.ladder_routines = Json::array({Json{{"ladder_id", 1}, {"name", evil}, {"rungs", Json::array()}}});
             ScriptedPrompts script;
             auto m = manager(script);
             Texts out = widget_texts(*m);
             // Delete asks about the routine by its name (answered No: nothing is deleted).
             select_cells(m->_table, {{0, 1}});
             m->_delete();
             // Exactly one question: the delete ended at the No and nothing else came up.
             EXPECT_EQ(script.seen.size(), 1u);
             for (const std::string& t : seen_texts(script)) out.push_back(t);
             return out;
         }},
        {StoredNameView::user_management, "User Management, its groups, users, group boxes and Set Password",
         [&] {
             Json security{{"enabled", false}, {"groups", Json::array({evil, "Plain"})},
                           {"users", Json::array({Json{{"username", evil}, {"group", evil}, {"enabled", true},
                                                       {"password_hash", ""}, {"salt", ""}}})}};
             UserManagerDialog d(security);
             Texts out = widget_texts(d);
             // Set Password names the user it is for.
             d.prompts.run_modal = [&](QDialog* dlg) {
                 for (const std::string& t : widget_texts(*dlg)) out.push_back(t);
                 return int(QDialog::Rejected);
             };
             d._set_password(0);
             // A user's group picked again, and the name cell left as shown, keep the stored names.
             auto* combo = qobject_cast<QComboBox*>(d._usr_table->cellWidget(0, UserManagerDialog::_COL_GROUP));
             EXPECT_NE(combo, nullptr);
             // The other group is picked first because setting a combo box to the index it already
             // has sends no change signal. Going back to index 0 then writes the hostile group,
             // which has to arrive as stored.
             if (combo) {
                 combo->setCurrentIndex(1);
                 combo->setCurrentIndex(0);
             }
             QTableWidgetItem* cell = d._usr_table->item(0, UserManagerDialog::_COL_USERNAME);
             // Writes the cell's shown text back to it, as leaving the cell untouched would. The
             // record must keep the raw name and not take the escaped text.
             cell->setText(cell->text());
             EXPECT_EQ(security["users"][0]["group"], evil);
             EXPECT_EQ(security["users"][0]["username"], evil);
             return out;
         }},
        {StoredNameView::sql_connections, "SQL Connections and Rename",
         [&] {
             Json conns = {{evil, {{"server", "127.0.0.1"}}}};
             Json cells = Json::array();
             ScriptedPrompts script;
             sql::SqlConnectionsDialog d(conns, &cells);
             d.prompts = script.prompts();
             Texts out = widget_texts(d);
             // A nullopt answer cancels the prompt. This first round is there for the text the
             // prompt offers, which is collected before the accepting round below.
             script.texts = {std::nullopt};
             d._rename();
             for (const std::string& t : seen_texts(script)) out.push_back(t);
             // Accepted as offered, the rename changes nothing.
             script.texts = {shown_name(evil)};
             d._rename();
             // The name is the key, so a rename that took the shown text literally would leave the
             // connection under an escaped key. Together with the size this shows that the one key
             // is still the stored name.
             EXPECT_TRUE(conns.contains(evil));
             EXPECT_EQ(conns.size(), 1u);
             return out;
         }},
        {StoredNameView::data_exchange_devices, "Data Exchange's list and Name field",
         [&] {
             DeviceIoDialogHarness h;
             h.open(Json::array({Json{{"device_id", "a"}, {"name", evil}, {"protocol", "modbus_tcp"}, {"enabled", false},
                                      {"connection", Json::object()}}}));
             Texts out = widget_texts(*h.dlg);
             h.dlg->_on_name_edited();  // left as shown
             EXPECT_EQ(h.name_at(0), evil);
             // What Save and a change of device write back from the editor.
             EXPECT_EQ(h.dlg->_edited_modules()[0]["name"], evil);
             h.close();
             return out;
         }},
        {StoredNameView::sequence_designer,
         "the Sequence Designer, its name, box and cards, its Auto Sync line and the line of a sequence "
         "sharing its prefix",
         [&] {
             DesignerHarness h;
             // The first sequence, its step and its linked routine all have the hostile name, so
             // one window shows it in several places. The second sequence is plain at first and is
             // renamed below to provoke the clash.
             h.w._project.sequences = Json::array(
                 {Json{{"sequence_id", 1}, {"name", evil},
                       {"steps", Json::array({Json{{"step_number", 1}, {"name", evil}, {"actions", Json::array()}}})},
                       {"auto_sync", true}, {"linked_routine_id", 7}},
                  Json{{"sequence_id", 2}, {"name", "Other"}, {"steps", Json::array()}}});
             h.routines = Json::array({routine_rec(7, evil, true, "")});
             auto d = h.open();
             d->show();
             d->select_step(1);
             QCoreApplication::processEvents();
             Texts out = widget_texts(*d);
             // Opening the designer and selecting a step have filled the name fields. Neither may
             // have written the displayed text back.
             EXPECT_EQ(h.w._project.sequences[0]["name"], evil);
             EXPECT_EQ(h.w._project.sequences[0]["steps"][0]["name"], evil);
             // Synced into the routine of that name, and then held back by a sequence whose name
             // gives the same prefix (a blank where this one has a tab).
             d->_sync_routine();
             // Read before the next sync, which writes its own result into the same label.
             const QString synced = d->_lbl_sync_status->text();
             EXPECT_TRUE(synced.startsWith(QStringLiteral("Auto Sync: synced"))) << to_std(synced);
             out.push_back(to_std(synced));
             std::string twin = evil;
             // Replaces the tab with a blank and leaves the rest alone. The two names stay
             // different as stored, yet come out the same once they are made into a prefix for
             // generated code.
             twin[twin.find('\t')] = ' ';
             // Written straight into the project's list, past the entry that would refuse such a
             // name, as a project that already holds it would have it.
             h.w._project.sequences[1]["name"] = twin;
             d->_sync_routine();
             const QString clash = d->_lbl_sync_status->text();
             EXPECT_TRUE(clash.contains(QStringLiteral("would share this sequence's step register"))) << to_std(clash);
             out.push_back(to_std(clash));
             d->reject();
             return out;
         }},
        {StoredNameView::logic_editor_list, "the Logic Editor's routine list",
         [&] {
             Json routines = new_project_routines("x := 1;\n");
             routines.push_back(routine_rec(4, evil, false, "x := 2;\n"));
             Json udts = Json::array(), fbs = Json::array();
             LogicEditorDialog d(routines, udts, fbs, 50, nullptr, true);
             return widget_texts(d);
         }},
        {StoredNameView::routine_editor, "the routine editor, left as shown",
         [&] {
             Json routines = Json::array({routine_rec(4, evil, false, "x := 2;\n")});
             LogicRoutineEditorDialog editor(routine_by_id(routines, Json(4)), Json::array());
             Texts out = widget_texts(editor);
             // Saving with the Name field untouched has to keep the stored name. The texts were
             // taken before this, while the editor was still open.
             editor.save_and_close();
             EXPECT_EQ(routines[0]["name"], evil);
             return out;
         }},
        {StoredNameView::recipe_list, "the recipe list",
         [&] {
             Json recipes = Json::array({Json{{"recipe_id", 1}, {"name", evil}, {"tags", Json::array()}}});
             RecipeManagerDialog d(recipes);
             return widget_texts(d);
         }},
        {StoredNameView::data_logging_list, "the Data Logging list, left as shown",
         [&] {
             Json logs = Json::array({Json{{"data_log_id", 1}, {"name", evil}}});
             DataLoggingManagerDialog d(logs);
             Texts out = widget_texts(d);
             QTableWidgetItem* cell = d._table->item(0, DataLoggingManagerDialog::_COL_NAME);
             cell->setText(cell->text());
             EXPECT_EQ(logs[0]["name"], evil);
             // Beyond the name itself, the dialog must not count an untouched cell as an edit, or
             // closing it would report a change that nobody made.
             EXPECT_FALSE(d.changed);
             return out;
         }},
        {StoredNameView::report_list, "the report list, left as shown",
         [&] {
             Json reports = Json::array({Json{{"report_id", 1}, {"name", evil}}});
             ReportManagerDialog d(reports);
             Texts out = widget_texts(d);
             QTableWidgetItem* cell = d._table->item(0, ReportManagerDialog::_COL_NAME);
             cell->setText(cell->text());
             EXPECT_EQ(reports[0]["name"], evil);
             EXPECT_FALSE(d.changed);
             return out;
         }},
        {StoredNameView::dialog_list, "the dialog list, left as shown",
         [&] {
             Json dialogs = Json::array({Json{{"dialog_id", 1}, {"name", evil}, {"width", 400}, {"height", 300}}});
             DialogManagerDialog d(dialogs);
             Texts out = widget_texts(d);
             QTableWidgetItem* cell = d._table->item(0, 1);
             cell->setText(cell->text());
             EXPECT_EQ(dialogs[0]["name"], evil);
             return out;
         }},
        {StoredNameView::ladder_designer, "the Ladder Designer, its Name left as shown",
         [&] {
             w->_project.ladder_routines = Json::array({Json{{"ladder_id", 1}, {"name", evil}, {"rungs", Json::array()}}});
             ScriptedPrompts script;
             auto m = manager(script);
             m->_open_designer(0);
             LadderDesignerDialog* d = editor(Json(1));
             EXPECT_NE(d, nullptr);
             if (!d) return Texts{};
             Texts out = widget_texts(*d);
             // Runs the handler for a finished edit while the field still shows the stored name,
             // so the ladder must keep its name.
             d->_on_name_changed();
             EXPECT_EQ(w->_project.ladder_routines[0]["name"], evil);
             d->reject();
             settle();
             return out;
         }},
        {StoredNameView::screen_settings, "Screen Settings, left as shown, its Allowed Groups column",
         [&] {
             // The same hostile text is the screen's name and one of its allowed groups, so two
             // columns are covered by one record.
             const Json screens = Json::array({Json{{"screen_id", 1}, {"name", evil}, {"allowed_groups", Json::array({evil})}}});
             ScreenSettingsDialog d(screens, 0, QStringLiteral("#ffffff"), Json::array(), {}, "",
                                    [](const QString&) { return QColor(); });
             Texts out = widget_texts(d);
             EXPECT_EQ(d.name_at(0), std::optional<std::string>(evil));
             return out;
         }},
        {StoredNameView::editing_dialog_button, "the screen bar's Editing Dialog button",
         [&] {
             ScreenBar bar;
             bar.refresh(Json::array({Json{{"screen_id", 1}, {"name", "Main"}}}), 0);
             bar.set_dialog_active(to_qstring(evil));
             Texts out = widget_texts(bar);
             // widget_texts() leaves push buttons out, so their captions are added here. The tips
             // are read too, as a shortened caption may have its full text there.
             for (const QPushButton* b : bar.findChildren<QPushButton*>()) {
                 add_lines(out, to_std(b->text()));
                 add_lines(out, to_std(b->toolTip()));
             }
             return out;
         }},
        {StoredNameView::teach_programs, "a camera's Teach section, its Program list and Rename Program",
         [&] {
             ScriptedPrompts script;
             TeachPanel t(Json::array({Json{{"name", evil}}, Json{{"name", "Other"}}}), script);
             Texts out = widget_texts(t.panel);
             // Cancelled first, to collect the offered text, then accepted as offered. The second
             // program in the list gives the rename something else to collide with or to write to
             // by mistake.
             script.texts = {std::nullopt};
             t.click("Rename\u2026");
             for (const std::string& line : seen_texts(script)) out.push_back(line);
             // Accepted as offered, the rename keeps the stored name.
             script.texts = {shown_name(evil)};
             t.click("Rename\u2026");
             EXPECT_EQ(t.camera->teach_programs[0]["name"], evil);
             return out;
         }},
        {StoredNameView::master_viewer, "View Master Image, its Program list",
         [&] {
             CameraWidget camera;
             Json record = camera.to_dict();
             // The hostile program is the second of two, so the list has a plain entry beside it.
             record["teach_programs"] = Json::array({Json{{"name", "Other"}}, Json{{"name", evil}}});
             camera.from_dict(record);
             ViewMasterDialog d(&camera, nullptr, 1);
             return widget_texts(d);
         }},
        {StoredNameView::screen_bar, "the screen tabs and Rename Screen",
         [&] {
             ScreenBar bar;
             bar.refresh(Json::array({Json{{"screen_id", 1}, {"name", evil}}}), 0);
             Texts out = widget_texts(bar);
             for (const QPushButton* b : bar.findChildren<QPushButton*>()) {
                 add_lines(out, to_std(b->text()));
                 add_lines(out, to_std(b->toolTip()));
             }
             ScriptedPrompts script;
             bar.prompts = script.prompts();
             std::vector<std::string> renamed;
             QObject::connect(&bar, &ScreenBar::screen_rename_requested,
                              [&](int, const QString& n) { renamed.push_back(to_std(n)); });
             script.texts = {std::nullopt};
             bar._rename(0);
             for (const std::string& t : seen_texts(script)) out.push_back(t);
             // Accepted as offered, the rename names the stored name.
             script.texts = {shown_name(evil)};
             bar._rename(0);
             // Exactly one announcement, with the stored name. The cancelled prompt must add
             // nothing, and the accepted one must not send the escaped text.
             EXPECT_EQ(renamed, std::vector<std::string>{evil});
             return out;
         }},
        {StoredNameView::data_type_list, "the Data Types list",
         [&] {
             Json defs = Json::array({Json{{"name", evil}, {"source", ""}}});
             LogicUdtManagerDialog d(defs);
             return widget_texts(d);
         }},
        {StoredNameView::screen_settings_master, "Screen Settings' Master column",
         [&] {
             const Json screens = Json::array({Json{{"screen_id", 1}, {"name", "Main"}, {"master_id", 1}}});
             const Json masters = Json::array({Json{{"master_id", 1}, {"name", evil}}});
             ScreenSettingsDialog d(screens, 0, QStringLiteral("#ffffff"), masters, {}, "",
                                    [](const QString&) { return QColor(); });
             // The column shows the master's name, but the choice is kept by id, so escaping the
             // text cannot break the link.
             EXPECT_EQ(d.master_id_by_row.at(0), Json(1));
             return widget_texts(d);
         }},
        {StoredNameView::data_transfers_list, "the Data Transfers list, left as shown, and a tag pasted into Tag A",
         [&] {
             Json transfers = Json::array({Json{{"transfer_id", 1}, {"name", evil}, {"tag_a", "A"}, {"tag_b", "B"},
                                                {"direction", "A -> B"}, {"trigger_mode", "Continuous"}, {"enabled", true}}});
             DataTransferManagerDialog d(transfers);
             QTableWidgetItem* cell = d._table->item(0, DataTransferManagerDialog::_COL_NAME);
             cell->setText(cell->text());
             EXPECT_EQ(transfers[0]["name"], evil);
             // Checked before the tag is pasted below, which is a real edit.
             EXPECT_FALSE(d.changed);
             // A tag name is not refused here (it names a tag), but once taken it shows escaped.
             d._table->item(0, DataTransferManagerDialog::_COL_TAG_A)->setText(to_qstring(evil));
             // The record takes the pasted tag name raw, so that it still matches the tag. The
             // texts returned next show that the cell displays it escaped.
             EXPECT_EQ(transfers[0]["tag_a"], evil);
             return widget_texts(d);
         }},
        {StoredNameView::sequence_step_name, "the Sequence Designer's step Name field, left as shown with Tab",
         [&] {
             DesignerHarness h;
             h.w._project.sequences = Json::array(
                 {Json{{"sequence_id", 1}, {"name", "Seq1"},
                       {"steps", Json::array({Json{{"step_number", 10}, {"name", evil}, {"actions", Json::array()}},
                                              Json{{"step_number", 20}, {"name", "Next"}, {"actions", Json::array()}}})}}});
             auto d = h.open();
             d->show();
             d->select_step(10);
             d->_finish_name_edit();
             // Leaves the step and comes back, so the field is filled anew from the record. A name
             // spoiled on the way out would show up now.
             d->select_step(20);
             d->select_step(10);
             QCoreApplication::processEvents();
             Texts out = widget_texts(*d);
             EXPECT_EQ(h.w._project.sequences[0]["steps"][0]["name"], evil);
             // An untouched stored name is not a new one, so the check for hidden characters must
             // not bring up a refusal.
             EXPECT_TRUE(h.script.seen.empty()) << joined(h.script);
             d->reject();
             return out;
         }},
        {StoredNameView::step_popup, "a step card's Action Settings popup, its Name left as shown",
         [&] {
             Json step{{"step_number", 10}, {"name", evil}, {"actions", Json::array()}};
             ScriptedPrompts script;
             StepActionsDialog d(step);
             d.prompts = script.prompts();
             Texts out = widget_texts(d);
             // Calls the handler for a changing text and then the one for a finished edit, both
             // with the text just as shown. Neither may turn the step's name into the escaped form
             // or bring up a box.
             d._on_name_changed(d._e_name->text());
             d._finish_name_edit();
             EXPECT_EQ(step["name"], evil);
             EXPECT_TRUE(script.seen.empty()) << joined(script);
             return out;
         }},
        {StoredNameView::teach_region_list, "the Teach dialog's region list and the names drawn on its master",
         [&] {
             // The regions as the dialog holds them once added.
             FakeTeachCamera camera;
             camera.frame = block_frame(640, 480);
             TeachDialog d(&camera);
             show_settled(d);
             d._on_capture();
             // The region is placed in the dialog's list directly, because Add Region would refuse
             // this name. This is how a program saved with such a name looks once loaded.
             d._regions = Json::array({Json{{"name", evil}, {"x", 10}, {"y", 10}, {"w", 40}, {"h", 30}, {"detect", "Color"},
                                            {"match_threshold", 60.0}, {"search_margin", 0}}});
             d._refresh_region_list();
             Texts out = widget_texts(d);
             EXPECT_EQ(d._canvas->_committed.size(), 1u);
             // The names on the master are painted by the canvas and are no child widgets, so
             // widget_texts() cannot see them. The list that the canvas draws from is read
             // instead.
             for (const auto& [name, rect] : d._canvas->_committed) add_lines(out, to_std(name));
             return out;
         }},
        {StoredNameView::master_viewer_regions, "View Master Image, its region summary and the names drawn on the master",
         [&] {
             FakeTeachCamera camera;
             camera.programs = Json::array(
                 {Json{{"name", "P"}, {"master_image", *encode_image_text(velquor::vision::frame_of(block_frame(320, 240)))},
                       {"regions", Json::array({Json{{"name", evil}, {"x", 10}, {"y", 30}, {"w", 40}, {"h", 30},
                                                     {"detect", "Color"}, {"match_threshold", 60.0}}})}}});
             ViewMasterDialog d(&camera, nullptr, 0);
             Texts out = widget_texts(d);
             EXPECT_EQ(d._marks.size(), 1u);
             // Like the canvas of the Teach dialog, the marks are drawn and not made of labels, so
             // their names are read from the list itself.
             for (const auto& [name, rect] : d._marks) add_lines(out, to_std(name));
             return out;
         }},
        {StoredNameView::camera_run_overlay, "a camera's Run-mode overlay, as painted over its picture",
         [&] {
             CameraWidget camera;
             camera.resize(400, 200);
             camera.scale_mode = "Stretch";
             // The base class function is named outright, so the call goes to HMIWidget's version
             // even if a derived class overrides it. The camera leaves edit mode because the
             // overlay belongs to Run mode.
             camera.HMIWidget::set_edit_mode(false);
             QPixmap frame(200, 100);
             frame.fill(Qt::black);
             camera._pixmap = frame;
             // The result is set by hand in place of a live inspection: one matching region, a
             // score, and the program's hostile name for the overlay to quote.
             camera._vision_result = Json{{"teach_regions", {Json{{"x", 10}, {"y", 10}, {"w", 20}, {"h", 10}, {"match", true}}}},
                                          {"teach_program_name", evil},
                                          {"teach_overall_score", 90.0},
                                          {"teach_overall_match", true}};
             RecordingPaintDevice device(QSize(400, 200));
             // The overlay exists only as painting, so the camera is rendered into a device that
             // keeps the drawing calls. The text calls are then picked out as the lines to check.
             device.render(camera);
             Texts out;
             for (const PaintOp& op : device.of(PaintOp::Kind::Text)) add_lines(out, to_std(op.text));
             return out;
         }},
        {StoredNameView::logic_diagnosis, "Logic Diagnosis, its Sequence, Routine and Ladder boxes and variables",
         [&] {
             const Json sequences = Json::array({Json{{"sequence_id", 1}, {"name", evil}, {"steps", Json::array()}}});
             const Json routines = Json::array({routine_rec(4, evil, false, "x := 2;\n")});
             const Json ladders = Json::array({Json{{"ladder_id", 1}, {"name", evil}, {"rungs", Json::array()}}});
             LogicDiagnosisDialog d(Json{{evil, 1}}, 0.0, Json::object(), &sequences, &routines, &ladders);
             std::vector<Json> opened;
             QObject::connect(&d, &LogicDiagnosisWindow::view_sequence_requested, [&](const Json& r) { opened.push_back(r); });
             d._on_view_sequence_clicked();
             EXPECT_EQ(opened.size(), 1u);
             // The expectation above does not stop the test, so the first record is looked at only
             // when there is one. It must carry the stored name, as the receiver of the signal
             // finds the sequence by it or by its id.
             if (!opened.empty()) {
                 EXPECT_EQ(opened[0]["name"], evil);
             }
             return widget_texts(d);
         }},
        {StoredNameView::cross_reference_locations, "the Cross Reference window's Location column",
         [&] {
             const Json found = Json::array(
                 {Json{{"category", "Screen"}, {"location", evil}, {"detail", "Push Button"}, {"destructive", true}},
                  Json{{"category", "Logic Routine"}, {"location", evil}, {"detail", "line 1"}, {"destructive", false}}});
             CrossReferenceDialog d("Plain", found);
             return widget_texts(d);
         }},
        {StoredNameView::authorization_groups, "the properties panel's group boxes, ticked",
         [&] {
             // Runs deferred deletions and posted events in turns, as TeachPanel does. The panel
             // rebuilds its groups when the selection changes, and without this boxes of the
             // earlier selection could still be found.
             const auto settle_panel = [] {
                 for (int i = 0; i < 3; ++i) {
                     QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                     QCoreApplication::processEvents();
                 }
             };
             Canvas canvas;
             canvas.resize(1200, 800);
             PropertiesPanel panel;
             panel.set_canvas(&canvas);
             panel.set_groups_source([&] { return Json::array({evil, "Plain"}); });
             QObject::connect(&canvas, &Canvas::widget_selected, &panel, &PropertiesPanel::set_widget);
             auto* label = new StaticLabel;
             // The label allows a group that the source no longer lists. The panel has to show it
             // escaped, and ticking another box must not drop it.
             label->allowed_groups = {"Gone" + evil};
             canvas.add_widget(label, QPoint(100, 100));
             canvas._set_selection({label});
             settle_panel();
             Texts out = widget_texts(panel);
             for (QCheckBox* b : panel.findChildren<QCheckBox*>())
                 if (b->text() == shown_name(evil)) b->setChecked(true);
             // Ticking adds the stored name behind the one already there. The earlier group stays,
             // and neither entry is in its escaped form.
             EXPECT_EQ(label->allowed_groups, (std::vector<std::string>{"Gone" + evil, evil}));
             // A recipe widget's Edit Button Access lists the same groups.
             auto* recipe = new RecipeWidget;
             canvas.add_widget(recipe, QPoint(400, 100));
             canvas._set_selection({recipe});
             settle_panel();

             for (const std::string& t : widget_texts(panel)) out.push_back(t);
             return out;
         }},
        {StoredNameView::group_picker, "Allowed Groups, its boxes and OK",
         [&] {
             GroupPickerDialog d({to_qstring(evil)}, {to_qstring(evil), QStringLiteral("Plain")});
             Texts out = widget_texts(d);
             // OK builds the selection from the boxes. The caption of a box is escaped, so the
             // result has to come from the stored group and not from the caption.
             d._on_ok();
             EXPECT_EQ(d.selected, QStringList{to_qstring(evil)});
             return out;
         }},
        {StoredNameView::recipe_editor, "a recipe's Edit Data",
         [&] {
             RecipeEditorDialog d(Json{{"recipe_id", 1}, {"name", evil}}, "", true);
             return widget_texts(d);
         }},
        {StoredNameView::data_log_viewer, "a data log's View Data, a column of a tag without a description",
         [&] {
             TempDir dir;
             const std::string db = (dir / "log.db").string();
             // The database gets one column, named by the hostile tag, and one logged row, so the
             // viewer has a column to head.
             data_logger::open_database(db, {evil});
             data_logger::log_values(db, Json{{evil, 1}});
             // No description is given for the tag, so the column header falls back on the tag's
             // name, which then has to be escaped.
             const Json configs = Json::array({Json{{"data_log_id", 4}, {"name", evil}, {"tag_descriptions", Json::object()}}});
             Texts out;
             {
                 DataLogViewerDialog d(configs, 4, db);
                 out = widget_texts(d);
             }
             // The viewer is gone by the end of the inner block. The database is closed after that
             // and before the temporary directory is removed, so no open file stands in the way.
             data_logger::close_database(db);
             return out;
         }},
        {StoredNameView::routine_live_view, "Logic Routine (Live), its title and header",
         [&] {
             Json routine = routine_rec(4, evil, false, "x := 2;\n");
             // The view asks for its routine through a callback each time, and this one hands out
             // the address of the local record. The record is declared first, so it outlives the
             // dialog.
             RoutineLiveViewDialog d([&]() -> Json* { return &routine; }, WindowHooks{});
             return widget_texts(d);
         }},
        {StoredNameView::sequence_watch_window, "a sequence's Watch Window, its watched tags and a tag browsed into it",
         [&] {
             Json sequence{{"sequence_id", 1}, {"name", evil}, {"steps", Json::array()}, {"watch_tags", Json::array({evil})}};
             SequenceWatchWindowDialog d(sequence);
             Texts out = widget_texts(d);
             // The browser opens on the stored name and its pick is kept as the stored name.
             d.browse_tag = [&](QWidget*, const Json&, const TagBrowserDialog::AddTags&, const QString& current,
                                const QString&) -> std::optional<QString> {
                 // The cell shows the escaped tag, yet the browser has to be opened on the stored
                 // one, or it could not find the tag in its list.
                 EXPECT_EQ(to_std(current), evil);
                 return to_qstring(evil + "2");
             };
             d._on_cell_double_clicked(0, 0);
             // The tag picked replaces the old one in the record raw. The window's texts are taken
             // once more after this to see that the new one is displayed escaped.
             EXPECT_EQ(sequence["watch_tags"], Json::array({evil + "2"}));
             for (const std::string& t : widget_texts(d)) out.push_back(t);
             return out;
         }},
        {StoredNameView::step_override, "a sequence's Step Override",
         [&] {
             Json sequence{{"sequence_id", 1}, {"name", evil}, {"steps", Json::array()}};
             StepOverrideDialog d(sequence);
             return widget_texts(d);
         }},
        {StoredNameView::replace_tag, "Replace Tag",
         [&] {
             // The window reaches the project through these hooks. They are stubs with one tag,
             // empty counts and no blockers, so nothing is replaced and only the display and the
             // picked name matter.
             auto support = std::make_shared<ReplaceSupport>();
             support->tags = [&] { return Json::array({Json{{"name", evil}, {"data_type", "BOOL"}}}); };
             support->preview = [](const std::string&, const std::string&) { return RenameCounts(); };
             support->blockers = [] { return std::vector<std::string>{}; };
             support->apply = [](const std::string&, const std::string&) { return RenameCounts(); };
             support->find = [](const std::string&) { return Json::array(); };
             ReplaceTagDialog d(evil, support);
             // A tag browsed into the With field shows escaped and names the stored tag.
             ReplacePrompts prompts = ReplacePrompts::standard();
             prompts.run_modal = [&](QDialog* dlg) {
                 // Only the tag browser is driven. Another dialog that came up here would be
                 // rejected, so the row cannot hang on it.
                 auto* browser = qobject_cast<TagBrowserDialog*>(dlg);
                 if (!browser) return int(QDialog::Rejected);
                 // The item is found by the stored name kept in its user data, as its caption is
                 // the escaped one. Setting the selection on every item also clears whatever was
                 // selected before.
                 for (int i = 0; i < browser->_list->count(); ++i)
                     browser->_list->item(i)->setSelected(browser->_list->item(i)->data(Qt::UserRole).toString() == to_qstring(evil));
                 browser->_accept_selection();
                 return browser->result();
             };
             set_replace_prompts(prompts);
             d._browse();
             // The prompts are shared by the program and this lambda refers to locals of the row,
             // so the standard ones are put back at once.
             set_replace_prompts(ReplacePrompts::standard());
             // The With field shows the escaped text, but the name it stands for is the tag as
             // stored. Replacing with the displayed text would point at a tag that does not exist.
             EXPECT_EQ(d.new_name(), evil);
             return widget_texts(d);
         }},
        {StoredNameView::dialog_popup, "a dialog's window in Run mode",
         [&] {
             DialogPopup d(Json{{"dialog_id", 1}, {"name", evil}, {"width", 400}, {"height", 300}});
             return widget_texts(d);
         }},
        {StoredNameView::auto_assign_title, "Auto Assign Tags on a device",
         [&] {
             Json module{{"device_id", "dev_0000abcd"}, {"name", evil}, {"protocol", "modbus_tcp"},
                         {"process_bytes", Json::array()}, {"config_bytes", Json::array()}};
             AutoAssignTagsDialog d(module, {});
             return widget_texts(d);
         }},
        {StoredNameView::generator_sequences, "Auto Data Logging and Auto Settings Screen, the sequence and its steps",
         [&] {
             const Json sequences = Json::array(
                 {Json{{"sequence_id", 1}, {"name", evil},
                       {"steps", Json::array({Json{{"step_number", 10}, {"name", evil}}, Json{{"step_number", 20}, {"name", "Next"}}})}}});
             AutoDataLoggingDialog logging(sequences);
             Texts out = widget_texts(logging);
             // A checked step stands for its stored name.
             EXPECT_EQ(checked_texts(logging._steps_list), (QStringList{to_qstring(evil), QStringLiteral("Next")}));
             AutoSettingsScreenDialog screen(sequences);
             for (const std::string& t : widget_texts(screen)) out.push_back(t);
             return out;
         }},
        {StoredNameView::grid_model_box, "Configure Grid, its panel-model box",
         [&] {
             const TempDir dir;
             hmi_model_db::set_path(dir / "models" / "hmi_models.db");
             hmi_model_db::add_model(evil, "7 in", 800, 480);
             Texts out;
             {
                 // The canvas is declared before the dialog that refers to it, and both are gone
                 // before the database is reset.
                 Canvas canvas;
                 GridDialog d(canvas, nullptr, evil);
                 // The project's model is still the one picked: the box keeps it by its id.
                 EXPECT_GE(d._model_combo->currentIndex(), 1);
                 out = widget_texts(d);
             }
             hmi_model_db::reset();
             return out;
         }},
    };
    // Asks for exactly one row for each view. A count of 0 means a view added without a case, and
    // 2 means that one was copied without changing its enum value. The rows still run after a
    // failure here.
    for (const StoredNameView view : STORED_NAME_VIEWS)
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [view](const Row& r) { return r.view == view; }), 1)
            << "no case, or more than one, for the view numbered " << static_cast<int>(view);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Texts texts = row.show();
        // Stays false when a row returns no texts or none that quotes the name, so a window that
        // came up empty fails as well.
        bool escaped = false;
        for (const std::string& t : texts) {
            EXPECT_FALSE(hidden_character_in(t)) << visible_name(t);
            EXPECT_FALSE(shows_drawn_as_nothing(t)) << visible_name(t);
            escaped = escaped || t.find(visible_name(evil)) != std::string::npos;
        }
        EXPECT_TRUE(escaped) << "nothing shows " << visible_name(evil);
    }
}

// A name typed over a stored name is the user's own text, whether the name showed as itself or
// escaped (a hidden character, a backslash shown doubled): a backslash in it is no escape to read
// back. "Dir\x\u0041" (11 characters) stays 11 characters, and "Rq\u202eY" typed in plain ASCII
// holds no override, so no entry refuses it for one. One row per entry that shows a stored name
// and takes a typed one, driven as the user edits it.
TEST_F(NameEntries, ABackslashTypedOverAStoredNameIsKeptAsTyped) {
    // A row does a single edit: it shows the stored name, replaces the text, and returns what was
    // stored. The returned text has to equal the typed one, character for character.
    struct Row {
        std::string what;
        // What the entry stores once `typed` replaced the text that showed `plain`.
        std::function<std::string(const std::string& plain, const std::string& typed)> take;
    };
    // A refusal comes up as a box the script answers, and fails the row.
    ScriptedPrompts boxes;
    // All rows report into the one script declared above, so the loop at the end can check for
    // refusals in one place.
    const std::vector<Row> rows = {
        {"a line edit that showed the name", [&](const std::string& plain, const std::string& typed) {
             QLineEdit e;
             show_stored_name(e, plain);
             e.setText(to_qstring(typed));
             // The flag must make no difference here. Once the user has typed over the shown name,
             // the text stands for itself under both readings.
             EXPECT_EQ(name_shown_in(e, true), name_shown_in(e));
             return name_shown_in(e);
         }},
        {"a table cell that showed the name", [&](const std::string& plain, const std::string& typed) {
             // The cell belongs to no table, so this covers the two helper functions by
             // themselves, without a dialog's change handling.
             QTableWidgetItem cell;
             show_stored_name(cell, plain);
             cell.setText(to_qstring(typed));
             return name_shown_in(cell, true);
         }},
        {"Edit Tag's Name", [&](const std::string& plain, const std::string& typed) {
             Json tags = Json::array({Json{{"name", plain}, {"data_type", "BOOL"}, {"plc_address", "M0"}}});
             TagBrowserPanel p;
             p.set_tags(tags);
             TagPanelModalDriver driver;
             // The handler has to be registered before the dialog is shown, since the call that
             // shows it returns only after the dialog has closed. It fills in the name and
             // accepts.
             driver.on_dialog([&](QDialog& dlg) {
                 field<QLineEdit>(dlg, "e_name")->setText(to_qstring(typed));
                 dlg.accept();
             });
             p._show_tag_dialog(p._find_tag(plain));
             // The tag panel's messages go to its own driver and not to the script. They are
             // copied over so that a refusal fails the check at the end like those of the other
             // rows.
             for (const auto& m : driver.messages) boxes.seen.push_back({QMessageBox::Warning, "", to_std(m.text), "", ""});
             return json_text(tags[0], "name");
         }},
        {"Rename Screen", [&](const std::string& plain, const std::string& typed) {
             ScreenBar bar;
             bar.refresh(Json::array({Json{{"screen_id", 1}, {"name", plain}}}), 0);
             ScriptedPrompts& script = boxes;
             bar.prompts = script.prompts();
             // Stays empty when the name is refused, because the signal is then not sent, and the
             // comparison with the typed name fails.
             std::string renamed;
             QObject::connect(&bar, &ScreenBar::screen_rename_requested, [&](int, const QString& n) { renamed = to_std(n); });
             script.texts = {to_qstring(typed)};
             bar._rename(0);
             // Every text prompt is recorded, and the rename needs one. It is taken out so that
             // what remains would be a refusal or a second prompt.
             if (!boxes.seen.empty()) boxes.seen.erase(boxes.seen.begin());  // the prompt itself
             return renamed;
         }},
        {"the Data Logging name cell", [&](const std::string& plain, const std::string& typed) {
             Json logs = Json::array({Json{{"data_log_id", 1}, {"name", plain}}});
             DataLoggingManagerDialog d(logs);
             d.prompts = boxes.prompts();
             d._table->item(0, DataLoggingManagerDialog::_COL_NAME)->setText(to_qstring(typed));
             return json_text(logs[0], "name");
         }},
        {"the recipe name cell", [&](const std::string& plain, const std::string& typed) {
             Json recipes = Json::array({Json{{"recipe_id", 1}, {"name", plain}, {"tags", Json::array()}}});
             RecipeManagerDialog d(recipes);
             d.prompts = boxes.prompts();
             d._table->item(0, RecipeManagerDialog::_COL_NAME)->setText(to_qstring(typed));
             return json_text(recipes[0], "name");
         }},
        {"the report name cell", [&](const std::string& plain, const std::string& typed) {
             Json reports = Json::array({Json{{"report_id", 1}, {"name", plain}}});
             ReportManagerDialog d(reports);
             d.prompts = boxes.prompts();
             d._table->item(0, ReportManagerDialog::_COL_NAME)->setText(to_qstring(typed));
             return json_text(reports[0], "name");
         }},
        {"the dialog name cell", [&](const std::string& plain, const std::string& typed) {
             Json dialogs = Json::array({Json{{"dialog_id", 1}, {"name", plain}, {"width", 400}, {"height", 300}}});
             DialogManagerDialog d(dialogs);
             d.prompts = boxes.prompts();
             d._table->item(0, 1)->setText(to_qstring(typed));
             return json_text(dialogs[0], "name");
         }},
        {"User Management's Username cell", [&](const std::string& plain, const std::string& typed) {
             Json security{{"enabled", false}, {"groups", Json::array({"Operators"})},
                           {"users", Json::array({Json{{"username", plain}, {"group", "Operators"}, {"enabled", true},
                                                       {"password_hash", ""}, {"salt", ""}}})}};
             UserManagerDialog d(security);
             d.prompts = boxes.prompts();
             d._usr_table->item(0, UserManagerDialog::_COL_USERNAME)->setText(to_qstring(typed));
             return json_text(security["users"][0], "username");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string& stored : {std::string("Plain"), std::string("Log\xe2\x80\xa8One"), std::string("Dir\\x\\u0041")})
            for (const std::string& typed : {std::string("Dir\\x\\u0041"), std::string("Rq\\u202eY")}) {
                // The script is shared by the rows, so the record is emptied before each edit. A
                // refusal is then blamed on the pair that caused it.
                boxes.seen.clear();
                EXPECT_EQ(row.take(stored, typed), typed) << visible_name(stored) << " typed over with " << typed;
                EXPECT_TRUE(boxes.seen.empty()) << joined(boxes);
            }
    }
}


// A designer opened on a sequence of such a name, as the studio saves one, and closed without an
// edit changes nothing: no mark, no tag, the record as it was. (With Auto Sync on, the designer keeps the routine
// generated while it is open, so that case makes what the sequence's code needs.)
TEST_F(NameEntries, ADesignerOpenedAndClosedOnAHiddenCharacterSequenceChangesNothing) {
    DesignerHarness h;
    const std::string evil = "Tr\xe2\x80\xae" "efsnart";
    // The record is written out in full, with empty action lists and transitions, so that the
    // designer has nothing to fill in. A missing key that it added on opening would show as a
    // difference below. The step's name has a tab, so both names shown are escaped.
    h.w._project.sequences = Json::array(
        {Json{{"sequence_id", 1}, {"name", evil}, {"auto_sync", false},
              {"steps", Json::array({Json{{"step_number", 10}, {"name", "Open\tValve"}, {"time_secs", 2},
                                          {"transitions", Json::array({Json{{"terms", Json::array()}, {"target_step", nullptr}},
                                                                       Json{{"terms", Json::array()}, {"target_step", nullptr}}})},
                                          {"on_activate", Json::array()}, {"while_active", Json::array()},
                                          {"on_deactivate", Json::array()}}})}}});
    // Json copies by value, so these two stay as they were whatever the designer does to the
    // project.
    const Json before = h.w._project.sequences;
    const Json tags = h.w._project.tags;
    {
        auto d = h.open();
        d->show();
        // Selecting the step fills its Name field and its editors, and this is the moment when a
        // displayed name could be written back.
        d->select_step(10);
        QCoreApplication::processEvents();
        d->reject();
    }
    // Work that closing the designer has put off runs now, before the checks, so a late write
    // would still be noticed.
    QCoreApplication::processEvents();
    // Opening, selecting a step and closing must not mark the project as changed, or the user
    // would be asked to save something never edited.
    EXPECT_EQ(h.marks, 0);
    EXPECT_EQ(h.w._project.tags, tags);
    EXPECT_EQ(h.w._project.sequences, before);
}

}  // namespace
}  // namespace velquor::test
