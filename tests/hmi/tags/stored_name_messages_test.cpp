// Every box and status line that quotes a stored name, of whatever kind, quotes it as the tag
// panel shows it: an override would reverse the rest of the message, a line separator or a tab
// would split or pad the name into another one.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <algorithm>
#include <functional>

#include "core/name_characters.h"
#include "hmi/canvas/hmi_model_manager_dialog.h"
#include "hmi/canvas/master_manager_dialog.h"
#include "hmi/ladder/ladder_designer_dialog.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/panels/tag_browser_panel_test_support.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_designer_test_support.h"
#include "hmi/sequence/sequence_manager_dialog.h"
#include "hmi/sql/sql_connections_dialog.h"
#include "hmi/tags/tag_name_views.h"
#include "hmi/tools/window_registry.h"
#include "session/data/hmi_model_db.h"
#include "session/project/device_io_dialog_records.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

// Texts of the boxes, prompts and status lines a row brought up, each split at its own line
// breaks (the message's layout, not the name's).
using Texts = std::vector<std::string>;

void add_lines(Texts& out, const std::string& text) {
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return;
        start = nl + 1;
    }
}

Texts seen_texts(const ScriptedPrompts& script) {
    Texts out;
    for (const SeenMessage& m : script.seen) {
        add_lines(out, m.title);
        // A save dialog's offered file name is a file's name, not a message's text.
        if (m.details != "save") add_lines(out, m.text);
        add_lines(out, m.informative);
        add_lines(out, m.details);
    }
    return out;
}

TEST(StoredNameMessages, EveryBoxThatQuotesAStoredNameOfAnyKindShowsItEscaped) {
    // An override that shows "Pump\u202e1gnp" as another name, a tab, a line separator.
    const std::string evil = "Pump\xe2\x80\xae" "1gnp\tTab\xe2\x80\xa8Ls";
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
             row_of(p, evil)->setSelected(true);
             TagPanelModalDriver d;
             d.answer_yes = false;
             p._on_delete_tag();
             Texts out;
             for (const PanelMessage& m : d.messages) add_lines(out, to_std(m.text));
             return out;
         }},
        {StoredNameMessage::default_routine, "Logic Editor, delete a default routine",
         [&] {
             Json routines = new_project_routines("x := 1;\n");
             for (Json& r : routines)
                 if (r.value("system_role", "") == "startup") r["name"] = evil;
             Json udts = Json::array(), fbs = Json::array();
             ScriptedPrompts script;
             LogicEditorDialog d(routines, udts, fbs, 50, nullptr, true);
             d.prompts = script.prompts();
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
             routines.push_back(routine_rec(4, evil, false, "x := 2;\n"));
             Json udts = Json::array(), fbs = Json::array();
             ScriptedPrompts script;
             LogicEditorDialog d(routines, udts, fbs, 50, nullptr, true);
             d.prompts = script.prompts();
             select_cells(d._table, {{3, 1}});
             const std::string path = (dir / "exported").string();
             script.files = {QString::fromStdString(path)};
             d._export_routine();
             script.files = {QString::fromStdString(path + ".hmiroutine")};
             d._import_routine();  // the name prompt is cancelled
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
             const std::string path = (dir / "seq").string();
             h.script.files = {QString::fromStdString(path)};
             m._export();
             h.script.files = {QString::fromStdString(path + ".hmiseq")};
             h.script.texts = {QString::fromStdString(evil)};
             m._import();
             EXPECT_EQ(h.w._project.sequences.size(), 1u);
             return seen_texts(h.script);
         }},
        {StoredNameMessage::model_manager, "Panel models, a taken name and delete",
         [&] {
             const TempDir dir;
             hmi_model_db::set_path(dir / "models" / "hmi_models.db");
             hmi_model_db::add_model(evil, "7 in", 800, 480);
             ScriptedPrompts script;
             Texts out;
             {
                 HMIModelManagerDialog d(nullptr, false);
                 d.prompts = script.prompts();
                 d._e_name->setText(to_qstring(evil));
                 d._on_save();
                 for (int r = 0; r < d._table->rowCount(); ++r)
                     if (d._table->item(r, 0)->text() == shown_name(evil)) select_cells(d._table, {{r, 0}});
                 d._on_delete();
                 out = seen_texts(script);
             }
             hmi_model_db::reset();
             return out;
         }},
        {StoredNameMessage::ladder_designer_status, "Ladder Designer, a contact on a name that is no tag, and the sync",
         [&] {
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
             request.hooks.tag_source = [&tags]() -> const Json& { return tags; };
             Texts out;
             {
                 LadderDesignerDialog d(request);
                 add_lines(out, to_std(d._status_lbl->text()));
                 // With the name a tag, the line says which routine the rungs went to.
                 tags.push_back(Json{{"name", evil}, {"data_type", "BOOL"}});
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
             EXPECT_EQ(masters.size(), 1u);
             return seen_texts(script);
         }},
        {StoredNameMessage::sql_connections, "SQL connections, delete one an entry uses",
         [&] {
             Json conns = {{evil, {{"server", "127.0.0.1"}}}};
             Json cells = Json::array({{{"name", evil}, {"connection", evil}}});
             ScriptedPrompts script;
             sql::SqlConnectionsDialog d(conns, &cells);
             d.prompts = script.prompts();
             d._delete();
             EXPECT_EQ(conns.size(), 1u);
             return seen_texts(script);
         }},
        {StoredNameMessage::device_rename, "Data Exchange, a device rename's confirmation",
         [&] {
             const Json preview = {{"mapping", Json::array({"a"})}, {"needs_review", Json::array({evil + ".x"})}};
             Texts out;
             add_lines(out, device_io::rename_confirmation_text(evil, evil + "2", preview));
             return out;
         }},
    };
    // One case for each message that quotes a stored name: a message added without one fails here.
    for (const StoredNameMessage message : STORED_NAME_MESSAGES)
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [message](const Row& r) { return r.message == message; }), 1)
            << "no case, or more than one, for the message numbered " << static_cast<int>(message);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Texts texts = row.show();
        ASSERT_FALSE(texts.empty()) << "nothing came up";
        bool escaped = false;
        for (const std::string& t : texts) {
            EXPECT_FALSE(hidden_character_in(t)) << visible_name(t);
            EXPECT_EQ(t.find('\t'), std::string::npos) << visible_name(t);
            escaped = escaped || t.find(visible_name(evil)) != std::string::npos;
        }
        EXPECT_TRUE(escaped) << "nothing shows " << visible_name(evil);
    }
}

}  // namespace
}  // namespace velquor::test
