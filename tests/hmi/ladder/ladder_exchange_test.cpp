// A ladder routine leaving the project and coming back: the ".hmiladder" bundle as python3's json
// module writes it, imports that never replace a routine or a tag, the refusals that change
// nothing, and the designer's Studio 5000 routine file written by the real exporter.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>

#include <filesystem>

#include "core/json_codec.h"
#include "logic/exchange/l5x_import.h"
#include "ladder_designer_test_support.h"
#include "support/json_peer.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
namespace fs = std::filesystem;

// Drives the real ladder manager and designer dialogs with no user present and checks what they
// write, what they say and what they leave alone. Answers to file dialogs, name prompts and yes/no
// questions are queued in the fixture's script before an action runs, and each dialog or box that
// appears is recorded in script.seen in order of appearance. A test therefore queues, calls the
// dialog's method, then reads script.seen, the project held by the main window and the files on
// disk. Bundle tests go through the manager, Studio 5000 tests through a designer opened on a
// project with one routine.
QString q(const fs::path& p) { return to_qstring(p.string()); }

// Start/Motor, a System Data tag and a tag deleted since the routine was drawn.
Json pump_rungs() {
    // Both rungs start out equal; only the second one's comment and two tag names differ. Of the
    // four tags used, Start and Motor resolve in the fixture's project, while _Sec and Gone are
    // reported as missing, in that order.
    Json second = test::start_motor_rung();
    second["comment"] = "Fault \u00b0C";
    second["condition"]["items"][0]["tag"] = "_Sec";
    second["outputs"][0]["tag"] = "Gone";
    return Json::array({test::start_motor_rung(), second});
}

// Holds one manager dialog over the project of the inherited main window, plus the folder and the
// scripted answers its tests use. The manager works on the project through pointers, so tests may
// assign new routines or tags to the project and the pointers still refer to the same objects.
struct LadderExchange : test::LadderProject {
    test::TempDir dir;
    test::ScriptedPrompts script;
    std::unique_ptr<LadderManagerDialog> m;
    // Counts over the whole test and is not reset by open_manager, so expected values are totals.
    int add_tags_calls = 0;

    void SetUp() override {
        LadderProject::SetUp();
        w->_project.tags[0]["description"] = "Start \u2192 run";
        // Ids 1 and 3 leave a gap at 2, which shows whether an import fills gaps or counts on from
        // the highest id. The link to routine 7 and the output source mean something only in this
        // project, so an imported copy must come without them.
        w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Pump"}, {"rungs", pump_rungs()},
                                            {"linked_routine_id", 7}, {"auto_output_source", {{"name", "x"}}}},
                                           {{"ladder_id", 3}, {"name", "Other"}, {"rungs", Json::array()}}});
        open_manager();
    }
    // The Tools menu's manager, counting the calls of its tag hook.
    void open_manager() {
        LadderManagerRequest r;
        r.ladder_routines = &w->_project.ladder_routines;
        r.routines = &w->_project.logic_routines;
        r.udt_defs = &w->_project.logic_udt_defs;
        r.hooks = w->_hooks.window_hooks(EditorHookSource::Receiver::LadderManager);
        // The init-capture copies the original hook before the assignment replaces it. Reading
        // r.hooks.add_tags inside the body instead would refer to a local that is gone once
        // open_manager returns.
        r.hooks.add_tags = [this, add = r.hooks.add_tags](const Json& entries) {
            ++add_tags_calls;
            return add(entries);
        };
        r.windows = &w->_items._ladder_windows;
        r.parent = w.get();
        // When a manager already exists, the new one is built first and the old one is destroyed
        // by the assignment. The prompts belong to the instance, so they have to be scripted again
        // for each new manager.
        m = std::make_unique<LadderManagerDialog>(r);
        m->prompts = script.prompts();
    }
    void TearDown() override {
        // The manager points into the window's project and has the window as its parent, so it
        // must go before the base class takes its own state down.
        m.reset();
        LadderProject::TearDown();
    }
    void select_row(int row) {
        // setSelected adds to the current selection, so without this a second call would leave two
        // rows selected and the export would refuse. Column 1 holds the routine's name.
        m->_table->clearSelection();
        m->_table->item(row, 1)->setSelected(true);
    }
    // The edit designer of a project whose only routine is `name`, with scripted boxes.
    LadderDesignerDialog* open_designer(const std::string& name, Json rungs) {
        w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", name}, {"rungs", std::move(rungs)}}});
        // Opens the editor the way a jump from elsewhere in the application does, and editor(1)
        // then looks it up by ladder id. The result may be null, so callers assert on it before
        // using it.
        w->_items._jump_to_ladder(1);
        LadderDesignerDialog* d = editor(1);
        if (d) d->prompts = script.prompts();
        return d;
    }
    static QPushButton* l5x_button(QWidget* d) {
        // Finds the button by its visible label, ellipsis included, and returns null if there is
        // none. Tests rely on that null to show that a dialog does not offer the export.
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Export to L5X\u2026")) return b;
        return nullptr;
    }
    // Exports row 0 to dir/<typed> and returns the file written.
    fs::path export_pump(const std::string& typed = "pump") {
        // The selection and the file answer must both be in place before _export runs. The
        // returned path is the one for the default name: "pump" is typed without an extension and
        // the export adds it. A caller that types another name has to build the path itself.
        select_row(0);
        script.files.push_back(q(dir / typed));
        m->_export();
        return dir / "pump.hmiladder";
    }
};

TEST_F(LadderExchange, BundleRoundTrip) {
    const fs::path file = export_pump();
    // The save dialog is recorded as well as the summary box. For a file dialog, text is the
    // proposed name or path and informative is the filter.
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[0].title, "Export Ladder Routine");
    EXPECT_EQ(script.seen[0].text, "Pump.hmiladder");
    EXPECT_EQ(script.seen[0].informative, "HMI Ladder Bundle (*.hmiladder)");
    EXPECT_EQ(script.seen[1].icon, QMessageBox::Information);
    EXPECT_EQ(script.seen[1].text,
              "Exported routine \"Pump\" with 2 associated tag(s).\n\nWarning -- these referenced tag(s) no longer "
              "exist in this project and were NOT included:\n_Sec, Gone");
    EXPECT_FALSE(m->changed) << "an export changes nothing";

    // python3 reads the file and writes exactly the same text back.
    EXPECT_EQ(test::read_text(file), test::run_python_script(test::JSON_PEER, {"dump", file.string()}));
    // The doubled backslash leaves the escape for Python to decode, so the script file stays plain
    // ASCII and the comparison does not depend on how the script itself is encoded.
    test::write_text(dir / "fields.py", "import json, sys\nd = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                        "print(d['format'], d['version'], d['routine']['rungs'][1]['comment'] == 'Fault \\u00b0C', "
                                        "[t['name'] for t in d['tags']])\n");
    EXPECT_EQ(test::run_python_script((dir / "fields.py").string(), {file.string()}),
              "hmi_ladder_bundle 1 True ['Start', 'Motor']\n");

    // Back into the project it came from, three times: a free name each time, the lowest free
    // id, no tag created, the existing tags left as they were.
    const Json tags_before = w->_project.tags;
    const char* names[] = {"Pump (Imported)", "Pump (Imported 2)", "Pump (Imported 3)"};
    // Ids 1 and 3 are taken at first, so the first import gets 2. With 1, 2 and 3 in use the next
    // gets 4, then 5.
    const int ids[] = {2, 4, 5};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        script.seen.clear();
        script.files.push_back(q(file));
        // The first pass answers with blanks only, which accepts the offered name; the later
        // passes type the offered name out.
        script.texts.push_back(i == 0 ? QStringLiteral("   ") : to_qstring(names[i]));
        m->_import();
        // The open dialog, the name prompt and the summary, in that order.
        ASSERT_EQ(script.seen.size(), 3u);
        EXPECT_EQ(script.seen[0].title, "Import Ladder Routine");
        EXPECT_EQ(script.seen[0].informative, "HMI Ladder Bundle (*.hmiladder)");
        EXPECT_EQ(script.seen[1].text,
                  "A routine named \"Pump\" already exists. Enter a name for the imported routine:");
        EXPECT_EQ(script.seen[1].informative, names[i]) << "the offered name";
        EXPECT_EQ(script.seen[2].text,
                  std::string("Imported routine \"") + names[i] +
                      "\" -- 0 new tag(s) created.\n\nNote -- these tag(s) already existed in this project and were "
                      "left unchanged:\nStart, Motor");
        // Taken after the import on purpose: appending to the array can move its elements, so a
        // reference from before the call could dangle.
        const Json& added = w->_project.ladder_routines.back();
        EXPECT_EQ(added["name"], names[i]);
        EXPECT_EQ(added["ladder_id"], ids[i]);
        EXPECT_EQ(added["rungs"], pump_rungs());
        EXPECT_TRUE(added["linked_routine_id"].is_null());
        EXPECT_FALSE(added.contains("auto_output_source"));
    }
    EXPECT_EQ(w->_project.ladder_routines.size(), 5u);
    EXPECT_EQ(w->_project.tags, tags_before);
    // The hook runs even when the import has no tag to create, as in these three passes.
    EXPECT_EQ(add_tags_calls, 3) << "once per import";
    EXPECT_TRUE(m->changed);
    ASSERT_EQ(m->_table->rowCount(), 5);
    EXPECT_EQ(m->_table->item(4, 1)->text(), "Pump (Imported 3)");
}

TEST_F(LadderExchange, ImportIntoAnotherProjectAddsOnlyTheMissingTags) {
    const fs::path file = export_pump();
    // The export has to come first, since it needs Pump in the project. Here id 2 is taken and 1
    // is free, so the import gets 1 although the list's only id is higher.
    w->_project.ladder_routines = Json::array({{{"ladder_id", 2}, {"name", "Mixer"}}});
    // Start exists with another type and address than the bundle's, so overwriting it would show.
    // Motor is absent and has to be created.
    w->_project.tags = Json::array({{{"name", "Start"}, {"data_type", "DINT"}, {"plc_address", "HR:1"}}});
    // A fresh manager starts out from the replaced routine list instead of a table filled from the
    // old one.
    open_manager();
    script.seen.clear();
    script.files.push_back(q(file));
    m->_import();
    ASSERT_EQ(script.seen.size(), 2u) << "a free name asks nothing";
    EXPECT_EQ(script.seen[1].text,
              "Imported routine \"Pump\" -- 1 new tag(s) created.\n\nNote -- these tag(s) already existed in this "
              "project and were left unchanged:\nStart");
    EXPECT_EQ(w->_project.ladder_routines.back()["ladder_id"], 1);
    ASSERT_EQ(w->_project.tags.size(), 2u);
    EXPECT_EQ(w->_project.tags[0]["data_type"], "DINT") << "an existing tag is never changed";
    EXPECT_EQ(w->_project.tags[1]["name"], "Motor");
    EXPECT_EQ(w->_project.tags[1]["plc_address"], "Motor");
}

TEST_F(LadderExchange, ExportAsksBeforeReplacingAFileTheDialogNeverSaw) {
    // Once with no row selected and once with two: each is refused with a box, and no save dialog
    // opens, so two entries in total.
    m->_export();
    select_row(0);
    m->_table->item(1, 1)->setSelected(true);
    m->_export();
    ASSERT_EQ(script.seen.size(), 2u);
    for (const auto& seen : script.seen) EXPECT_EQ(seen.text, "Select exactly one routine to export.");

    // Asked in the save dialog's own box and words; No goes back to the dialog on the name typed.
    const fs::path file = dir / "pump.hmiladder";
    // The typed name is "pump" but the file written is pump.hmiladder, so the save dialog had no
    // reason to ask about this existing file and the manager must.
    test::write_text(file, "earlier export");
    // No comes first because it leaves the earlier content in place for the Yes pass to replace.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        script.seen.clear();
        script.yes_no = {yes};
        // Only one file answer is queued. After No the dialog opens a second time, finds no answer
        // and counts as cancelled, which ends the export without a summary.
        export_pump("pump");
        ASSERT_GE(script.seen.size(), 2u);
        EXPECT_EQ(script.seen[1].icon, QMessageBox::Warning);
        EXPECT_EQ(script.seen[1].title, "Export Ladder Routine");
        EXPECT_EQ(script.seen[1].text, "pump.hmiladder already exists.\nDo you want to replace it?");
        EXPECT_TRUE(script.seen[1].default_no);
        if (!yes) {
            ASSERT_EQ(script.seen.size(), 3u) << "the dialog again, and no summary";
            EXPECT_EQ(script.seen[2].title, "Export Ladder Routine");
            EXPECT_EQ(script.seen[2].text, (dir / "pump").string());
            EXPECT_EQ(test::read_text(file), "earlier export");
        } else {
            EXPECT_EQ(script.seen.size(), 3u);
            EXPECT_EQ(read_json_file(file)["format"], "hmi_ladder_bundle");
        }
    }
    // A name with the extension in capitals is the dialog's own, already confirmed there.
    script.seen.clear();
    // The extension is recognised whatever its case, so none is appended and no second question
    // follows.
    export_pump("PUMP.HMILADDER");
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].icon, QMessageBox::Information);
    EXPECT_TRUE(fs::exists(dir / "PUMP.HMILADDER"));

    script.seen.clear();
    select_row(0);
    // The folder does not exist, so writing fails after the dialog has been answered.
    script.files.push_back(q(dir / "no_such_folder" / "pump"));
    m->_export();
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].icon, QMessageBox::Critical);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // rest of the message comes from the failure itself and is not pinned.
    EXPECT_EQ(script.seen[1].text.rfind("Could not write file:\n", 0), 0u) << script.seen[1].text;
}

TEST_F(LadderExchange, RefusedImportsChangeNothing) {
    const fs::path good = export_pump();
    const std::string bundle = test::read_text(good);
    // Changes the first occurrence only and leaves the rest of the bundle as exported, so each
    // case differs from a good file in one respect. The searched text must occur in the bundle, or
    // replace throws std::out_of_range.
    const auto with = [&](const char* from, const char* to) {
        std::string text = bundle;
        text.replace(text.find(from), std::string(from).size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string content;          // the file; empty: no file at all
        std::vector<QString> typed;   // the name prompt's answers; a null string cancels
        // An "@" stands for the path of the file being imported, and an empty message means that
        // no box may appear.
        std::string message;          // the only box; a leading "^" matches its start
    };
    const std::string newer =
        "This ladder bundle was created by a newer version of this app (bundle version ";
    // The edits that change a value's kind move the original array under the key "was". The text
    // stays well-formed JSON, so the refusal comes from the check of the bundle's content and not
    // from the parser.
    const Case cases[] = {
        {"missing file", "", {}, "^Could not read ladder bundle: "},
        {"not JSON", "{\"format\": ", {}, "^Could not read ladder bundle: "},
        {"byte-order mark", "\xEF\xBB\xBF" + bundle, {}, "^Could not read ladder bundle: "},
        {"not UTF-8", with("Fault", "F\xFF\xFEult"), {}, "^Could not read ladder bundle: "},
        {"another kind", with("hmi_ladder_bundle", "hmi_sequence_bundle"), {},
         "\"@\" is not a Ladder Designer export file."},
        {"newer version", with("\"version\": 1", "\"version\": 2"), {},
         newer + "2, this app supports up to 1). Please update the app first."},
        {"no version", with("\"version\": 1,", ""), {}, "^" + newer},
        {"rungs of the wrong kind", with("\"rungs\": [", "\"rungs\": \"x\", \"was\": ["), {},
         "Ladder bundle's rungs are malformed (the rung list is not a list)."},
        {"no tag list", with("\"tags\": [", "\"tags\": {}, \"was\": ["), {}, "Ladder bundle is missing its tag list."},
        {"name prompt cancelled", bundle, {QString()}, ""},
        {"a taken name typed", bundle, {QStringLiteral(" Other ")}, "A routine named \"Other\" already exists."},
    };
    const Json routines = w->_project.ladder_routines;
    // Motor is left out so that an import that went as far as adding tags would change this list.
    // With both tags present such a step would go unnoticed.
    const Json tags = Json::array({{{"name", "Start"}, {"data_type", "BOOL"}, {"plc_address", "Start"}}});
    w->_project.tags = tags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "in.hmiladder";
        // Clears the file of the previous case, so a case with no content really meets a missing
        // file. Removing a file that is not there is no error.
        fs::remove(file);
        if (!c.content.empty()) test::write_text(file, c.content);
        script.seen.clear();
        script.files.push_back(q(file));
        // A null QString becomes nullopt, the cancelled prompt. That differs from a blank answer,
        // which would accept the offered name.
        for (const QString& t : c.typed)
            script.texts.push_back(t.isNull() ? std::nullopt : std::optional<QString>(t));
        m->_import();
        std::vector<test::SeenMessage> boxes;
        // The record also holds the file dialog and the name prompt; entries with an icon and no
        // details are the message boxes.
        for (const auto& s : script.seen)
            if (s.details.empty() && s.icon != QMessageBox::NoIcon) boxes.push_back(s);
        if (c.message.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
            EXPECT_EQ(boxes[0].title, "Import Ladder Routine");
            std::string want = c.message;
            if (const auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, file.string());
            if (want[0] == '^')
                EXPECT_EQ(boxes[0].text.rfind(want.substr(1), 0), 0u) << boxes[0].text;
            else
                EXPECT_EQ(boxes[0].text, want);
        }
        EXPECT_EQ(w->_project.ladder_routines, routines);
        EXPECT_EQ(w->_project.tags, tags);
        // The same manager serves every case and neither the flag nor the counter is reset, so a
        // change made by one case also fails the cases after it.
        EXPECT_FALSE(m->changed);
        EXPECT_EQ(add_tags_calls, 0);
    }
}

// ---- The designer's Studio 5000 routine file --------------------------------------------------

TEST_F(LadderExchange, ExportToL5xWritesTheRoutineForImportRoutine) {
    ASSERT_TRUE(ladder_l5x_exporter()) << "the main window hands the designers the Studio 5000 export";
    // The name begins with a digit and contains spaces. The file name replaces the spaces with
    // underscores and gets a leading "S_", giving S_3_Phase_Pump.L5X.
    LadderDesignerDialog* d = open_designer("3 Phase Pump", pump_rungs());
    ASSERT_NE(d, nullptr);
    ASSERT_NE(l5x_button(d), nullptr);
    w->_items._open_ladder_view(w->_project.ladder_routines[0]);
    ASSERT_NE(view(1), nullptr);
    EXPECT_EQ(l5x_button(view(1)), nullptr) << "the live monitor exports nothing";

    // No folder is queued, so the folder dialog counts as cancelled.
    d->_export_l5x();
    ASSERT_EQ(script.seen.size(), 1u) << "cancelled: no file, no box";
    EXPECT_EQ(script.seen[0].title, "Export Ladder Routine to Studio 5000 -- choose a folder");

    // Edits not yet saved go out with the rest: the routine map is the live one.
    w->_project.ladder_routines[0]["rungs"][0]["comment"] = "Not saved yet";
    const fs::path file = dir / "S_3_Phase_Pump.L5X";
    script.seen.clear();
    script.files.push_back(q(dir.path()));
    d->_export_l5x();
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].icon, QMessageBox::Warning);
    EXPECT_EQ(script.seen[1].title, "Export to L5X -- Completed with Warnings");
    const std::string& text = script.seen[1].text;
    EXPECT_EQ(text.rfind("Exported to:\n" + file.string() + "\n\n", 0), 0u) << text;
    const std::string last =
        "\n\u2022 2 tag(s) referenced by this routine weren't found in the project's tag list (skipped): _Sec, Gone";
    // Only the start and the end of the message are pinned. The number of warnings and the ones in
    // between are the exporter's business.
    EXPECT_TRUE(text.ends_with(last)) << text;
    EXPECT_NE(text.find(" warning(s) -- review before importing into Studio 5000:\n\n\u2022 "), std::string::npos);

    // The file is a routine our own importer reads back rung for rung.
    ASSERT_TRUE(fs::exists(file));
    const std::vector<std::string> entries = l5ximport::list_rll_routines(file);
    ASSERT_EQ(entries.size(), 1u);
    const Json back = l5ximport::import_rll_routine(file, entries[0]).routine;
    ASSERT_EQ(back["rungs"].size(), 2u);
    EXPECT_EQ(back["rungs"][0]["comment"], "Not saved yet");
    EXPECT_EQ(back["rungs"][0]["outputs"][0]["tag"], "Motor");
    EXPECT_NE(test::read_text(file).find("<Tag Use=\"Target\" Name=\"Motor\""), std::string::npos)
        << "the resolved tags go along";

    // Again into the same folder: asked first; No keeps the file byte for byte.
    const std::string written = test::read_text(file);
    // The added XML comment makes the file differ from what an export writes, so a rewrite can be
    // told from an untouched file.
    test::write_text(file, written + "<!-- kept -->");
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        script.seen.clear();
        script.files.push_back(q(dir.path()));
        script.yes_no = {yes};
        d->_export_l5x();
        ASSERT_GE(script.seen.size(), 2u);
        EXPECT_EQ(script.seen[1].title, "Export to L5X");
        EXPECT_EQ(script.seen[1].text, "\"" + file.string() + "\" already exists. Replace it?");
        // No ends the export after the folder dialog and the question; unlike the bundle export,
        // it does not open the dialog again. Yes adds the closing box.
        EXPECT_EQ(script.seen.size(), yes ? 3u : 2u);
        EXPECT_EQ(test::read_text(file) == written + "<!-- kept -->", !yes);
    }
}

TEST_F(LadderExchange, ExportToL5xOfACleanRoutineFailuresAndTheFallbackName) {
    LadderDesignerDialog* d = open_designer("", Json::array({test::start_motor_rung()}));
    ASSERT_NE(d, nullptr);
    script.files.push_back(q(dir.path()));
    d->_export_l5x();
    ASSERT_EQ(script.seen.size(), 2u);
    // The file takes the fallback name; the routine, which Studio 5000 cannot take unnamed, is
    // named by the export, and the box says so.
    EXPECT_EQ(script.seen[1].icon, QMessageBox::Warning);
    EXPECT_EQ(script.seen[1].title, "Export to L5X -- Completed with Warnings");
    // Exactly one warning: Start and Motor both exist in the project, so only the renaming is left
    // to report.
    EXPECT_EQ(script.seen[1].text.rfind("Exported to:\n" + (dir / "Ladder.L5X").string() + "\n\n1 warning(s)", 0), 0u)
        << script.seen[1].text;
    EXPECT_TRUE(script.seen[1].text.ends_with("-- renamed to 'Routine' in the export.")) << script.seen[1].text;

    // A folder that cannot be made: the exporter's error, and nothing reports success.
    test::write_text(dir / "plain_file", "");
    script.seen.clear();
    script.files.push_back(q(dir / "plain_file" / "sub"));
    d->_export_l5x();
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].icon, QMessageBox::Critical);
    EXPECT_EQ(script.seen[1].title, "Export to L5X");
    EXPECT_EQ(script.seen[1].text.rfind("Export failed:\n", 0), 0u) << script.seen[1].text;
}

TEST_F(LadderExchange, ExportToL5xNeedsTheExporter) {
    const RoutineL5xExporter kept = ladder_l5x_exporter();
    set_ladder_l5x_exporter({});
    LadderDesignerDialog* d = open_designer("P", Json::array());
    // Restored before the first assertion, because a failing ASSERT returns at once and would
    // leave the process without an exporter for later tests. The button stays absent afterwards,
    // since the designer decided on it while it was being opened.
    set_ladder_l5x_exporter(kept);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(l5x_button(d), nullptr);
}

}  // namespace
