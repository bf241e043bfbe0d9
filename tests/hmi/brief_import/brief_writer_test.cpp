// The project folder of a build: the five files, their layout as python3 reads and writes them,
// the notes and the to-do list, the refusals, and the written project opened by the studio.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "builder/brief/brief_build_fixture.h"
#include "core/json_codec.h"
#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/main_window/project_files.h"
#include "hmi/widgets/unregistered_widget.h"
#include "logic/model/project_todo.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::brief_test;
namespace fs = std::filesystem;

// Gives bare names, subfolders included but not entered. Comparing the set with an expected one
// finds a leftover file as well as a missing one, whatever the directory order.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// A report with users whose passwords stand out in any file.
Json report_with_users(Json report) {
    // A user is a triple of name, role and password; the password test below reads the third
    // element. The report is taken by value, so the caller's own stays as it was.
    report["users"] = Json::array(
        {Json::array({"operator", "Operator", "Pw-7hQx2LmZ"}), Json::array({"engineer", "Engineer", "Pw-K9vTe3Rw"})});
    return report;
}

const std::set<std::string> FIVE{"Line_4_Filler.hmi", "Line_4_Filler.build_base.json", "brief_applied.json",
                                 "PROJECT_NOTES.md", "Line_4_Filler.todo.json"};

TEST(BriefWriter, WritesTheFiveFilesInPythonsIndentOneLayout) {
    test::TempDir tmp;
    const Json brief = full_brief();
    // Not const, because the description of the first tag is replaced before the project is
    // written.
    BuildResult r = build_project(brief, build_folder("build_full"));
    // A non-ASCII unit text travels as an escape.
    r.project["tags"][0]["description"] = "Temperature \u00b0C \u2014 \U0001F600";
    // None of these three levels exists yet, so write_project has to create the parents as well.
    const fs::path out = tmp / "a" / "b" / "c";
    const std::string path = write_project(r.project, r.report, r.applied, brief, out.string(), "Line_4_Filler");
    EXPECT_EQ(path, (out / "Line_4_Filler.hmi").string());
    EXPECT_EQ(listing(out), FIVE) << "no temporary file is left behind";

    const std::string hmi = test::read_file(out / "Line_4_Filler.hmi");
    // Straight after a build the build base is the same as the project, byte for byte.
    EXPECT_EQ(hmi, test::read_file(out / "Line_4_Filler.build_base.json"));
    // The answer holds one verdict for each path, in the order given.
    EXPECT_EQ(oracle_json({"indent1", (out / "Line_4_Filler.hmi").string(), (out / "brief_applied.json").string()}),
              Json::array({true, true}));
    for (const std::string name : {"Line_4_Filler.hmi", "brief_applied.json"}) {
        const std::string text = test::read_file(out / name);
        // The layout in detail: no newline at the end of the file, and an indent of one, so the
        // text opens with a brace, a newline, a single space and the quote of the first key.
        EXPECT_NE(text.back(), '\n') << name;
        EXPECT_EQ(text.substr(0, 4), "{\n \"") << name;
        // The cast matters where char is signed: a byte of 0x80 or more would be negative there
        // and would pass the comparison.
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << name;
        EXPECT_EQ(text.find('\r'), std::string::npos) << name;
    }
    // U+1F600 does not fit into one four-digit escape and becomes a surrogate pair. Less 0x10000
    // it is 0xF600; the upper ten bits, 0x3D, give d83d and the lower ten, 0x200, give de00.
    EXPECT_NE(hmi.find("Temperature \\u00b0C \\u2014 \\ud83d\\ude00"), std::string::npos);
    EXPECT_EQ(read_json_file(out / "Line_4_Filler.hmi"), r.project);

    const Json applied = read_json_file(out / "brief_applied.json");
    // Collected into a vector and not a set, so the order of the keys in the file is checked too.
    std::vector<std::string> keys;
    for (const auto& [k, v] : applied.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"brief_folder", "revision", "saved_at", "built_by", "di_numbers",
                                              "do_numbers", "note"}));
    EXPECT_EQ(applied, r.applied);

    // The to-do file holds the report's to-do texts, in order, none done.
    const Json todo = read_json_file(out / "Line_4_Filler.todo.json");
    EXPECT_EQ(todo["version"], 1);
    EXPECT_EQ(todo["project"], "Line_4_Filler.hmi");
    // Stops the test on a different count, because the loop indexes both lists with the same i.
    ASSERT_EQ(todo["items"].size(), r.report["todo"].size());
    for (std::size_t i = 0; i < todo["items"].size(); ++i) {
        EXPECT_EQ(todo["items"][i]["text"], r.report["todo"][i]);
        EXPECT_EQ(todo["items"][i]["done"], false);
        EXPECT_EQ(todo["items"][i]["source"], "import");
    }
    // The notes keep their non-ASCII characters as UTF-8.
    const std::string notes = test::read_file(out / "PROJECT_NOTES.md");
    EXPECT_TRUE(
        notes.starts_with("# Line 4 Filler \u2014 Filler\n\nCreated from brief revision 7 by File \u203a New "
                          "Project from Brief (rule-based import).\n\n## Created\n\n- "))
        << notes;
    // The file is exactly what notes_markdown returns, so the layout cases of the next test hold
    // for the written notes as well.
    EXPECT_EQ(notes, notes_markdown(brief, r.report));
}

TEST(BriefWriter, NotesLayout) {
    const Json brief{{"revision", 3}, {"project", {{"project_name", "Mixer"}, {"machine_name", "M\u00fchle"}}}};
    struct Case {
        const char* what;
        Json brief, report;
        std::string want;
    };
    // The three lists are present but empty. The users section then disappears with its heading,
    // while Created and Still to do keep theirs.
    const Json empty{{"created", Json::array()}, {"todo", Json::array()}, {"users", Json::array()}};
    // The texts are compared whole, blanks included. A to-do is not trimmed, so "  padded  "
    // follows the checkbox with three spaces. Missing names leave the title as a bare dash between
    // its blanks, a missing revision reads (none), and a revision given as text appears without
    // quotes.
    const std::vector<Case> cases{
        {"everything", brief,
         Json{{"created", {"12 tags", "Seq lines"}},
              {"todo", {"Wire the pump", "  padded  "}},
              {"users", Json::array({Json::array({"operator", "Operator", "secret1"})})}},
         "# Mixer \u2014 M\u00fchle\n\nCreated from brief revision 3 by File \u203a New Project from Brief (rule-based "
         "import).\n\n## Created\n\n- 12 tags\n- Seq lines\n\n## Users (temporary passwords: change them)\n\n"
         "- operator (Operator)\n\n## Still to do\n\n- [ ] Wire the pump\n- [ ]   padded  \n"},
        {"no users, no created lines, no to-dos", brief, empty,
         "# Mixer \u2014 M\u00fchle\n\nCreated from brief revision 3 by File \u203a New Project from Brief (rule-based "
         "import).\n\n## Created\n\n\n## Still to do\n\n"},
        {"no project, no revision", Json::object(), Json{{"created", {"x"}}, {"todo", {"y"}}, {"users", Json::array()}},
         "#  \u2014 \n\nCreated from brief revision (none) by File \u203a New Project from Brief (rule-based "
         "import).\n\n## Created\n\n- x\n\n## Still to do\n\n- [ ] y\n"},
        {"a text revision", Json{{"revision", "7b"}, {"project", Json::object()}}, empty,
         "#  \u2014 \n\nCreated from brief revision 7b by File \u203a New Project from Brief (rule-based "
         "import).\n\n## Created\n\n\n## Still to do\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(notes_markdown(c.brief, c.report), c.want) << c.what;
}

TEST(BriefWriter, NoTemporaryPasswordReachesAnyFile) {
    test::TempDir tmp;
    const Json brief = full_brief();
    const BuildResult r = build_project(brief, build_folder("build_full"));
    // The same report that names the users goes to write_project, so the passwords do pass through
    // the writer.
    const Json report = report_with_users(r.report);
    write_project(r.project, report, r.applied, brief, tmp.path().string(), "Line_4_Filler");
    ASSERT_EQ(listing(tmp.path()), FIVE);
    for (const std::string& name : FIVE) {
        const std::string text = test::read_file(tmp / name);
        // Reads the password, the third element of the triple, and looks for it in the raw text of
        // the file, so it would be found under whatever key or heading it stood.
        for (const Json& u : report["users"]) {
            EXPECT_EQ(text.find(u[2].get<std::string>()), std::string::npos) << name;
        }
    }
    const std::string notes = test::read_file(tmp / "PROJECT_NOTES.md");
    // The users themselves must still be listed; otherwise the loop above would also pass if the
    // writer dropped them altogether.
    EXPECT_NE(notes.find("\n- operator (Operator)\n- engineer (Engineer)\n"), std::string::npos) << notes;
}

TEST(BriefWriter, NotesGiveTheToDoListWhenTheToDoFileIsGone) {
    test::TempDir tmp;
    const Json brief = full_brief();
    BuildResult r = build_project(brief, build_folder("build_full"));
    // This last entry has blanks at both ends and a double one inside, which shows where the two
    // sources of the list differ.
    r.report["todo"].push_back("  Check the  spacing ");
    const std::string path =
        write_project(r.project, report_with_users(r.report), r.applied, brief, tmp.path().string(), "Line_4_Filler");
    // Loaded before the to-do file is removed, so that both readings can be compared item by item.
    const auto from_file = project_todo::load(path);
    ASSERT_TRUE(from_file.has_value());
    fs::remove(tmp / "Line_4_Filler.todo.json");
    // Same call, same project path: with the to-do file gone, load reads the checkbox lines of the
    // notes instead.
    const auto from_notes = project_todo::load(path);
    ASSERT_TRUE(from_notes.has_value());
    ASSERT_EQ(from_notes->size(), r.report["todo"].size());
    for (std::size_t i = 0; i < from_notes->size(); ++i) {
        const std::string want(r.report["todo"][i].get<std::string>());
        // Reading from the notes trims the ends of a text but keeps its inner blanks, so the last
        // entry comes back as "Check the  spacing". The to-do file gives it back unchanged, as the
        // check on from_file shows.
        EXPECT_EQ((*from_notes)[i]["text"], i + 1 == from_notes->size() ? "Check the  spacing" : want);
        EXPECT_EQ((*from_notes)[i]["done"], false);
        EXPECT_EQ((*from_file)[i]["text"], want);
    }
}

TEST(BriefWriter, AnEmptyReportStillWritesEveryFile) {
    test::TempDir tmp;
    const Json brief = minimal_brief();
    const BuildResult r = build_project(brief);
    const Json empty{{"created", Json::array()}, {"todo", Json::array()}, {"users", Json::array()}};
    const std::string path = write_project(r.project, empty, r.applied, brief, tmp.path().string(), "Tiny_cell");
    EXPECT_EQ(listing(tmp.path()),
              (std::set<std::string>{"Tiny_cell.hmi", "Tiny_cell.build_base.json", "brief_applied.json",
                                     "PROJECT_NOTES.md", "Tiny_cell.todo.json"}));
    EXPECT_EQ(read_json_file(tmp / "Tiny_cell.todo.json")["items"], Json::array());
    // With nothing created and nothing to do, both headings stay and have no lines below them.
    EXPECT_TRUE(test::read_file(tmp / "PROJECT_NOTES.md").ends_with("\n## Created\n\n\n## Still to do\n\n"));
    // The to-do file is there without items: the project has an empty list, not none.
    EXPECT_EQ(project_todo::load(path), std::optional<Json>(Json::array()));
}

TEST(BriefWriter, RefusesAnExistingProjectAndWritesNothing) {
    test::TempDir tmp;
    const Json brief = minimal_brief();
    const BuildResult r = build_project(brief);
    const std::string path = write_project(r.project, r.report, r.applied, brief, tmp.path().string(), "Tiny_cell");
    // The names and the contents are taken after the first write; the refused second one must
    // neither add a file nor change these.
    const auto before = listing(tmp.path());
    const std::string hmi = test::read_file(path);
    const std::string notes = test::read_file(tmp / "PROJECT_NOTES.md");
    const BuildResult other = build_project(brief);
    try {
        write_project(other.project, other.report, other.applied, brief, tmp.path().string(), "Tiny_cell");
        // Without this the test would pass if nothing was thrown, since the message is checked
        // only in the handler.
        ADD_FAILURE() << "a second write went through";
    } catch (const FileExistsError& e) {
        EXPECT_EQ(std::string(e.what()), path + " already exists");
    }
    EXPECT_EQ(listing(tmp.path()), before);
    EXPECT_EQ(test::read_file(path), hmi);
    EXPECT_EQ(test::read_file(tmp / "PROJECT_NOTES.md"), notes);

    // A folder or a dangling link under the project file's name is refused the same way.
    test::TempDir other_dir;
    fs::create_directories(other_dir / "Tiny_cell.hmi");
    EXPECT_THROW(write_project(r.project, r.report, r.applied, brief, other_dir.path().string(), "Tiny_cell"),
                 FileExistsError);
    // The refusal comes before the other four files are written, so the folder in the way is still
    // alone.
    EXPECT_EQ(listing(other_dir.path()), (std::set<std::string>{"Tiny_cell.hmi"}));
    test::TempDir link_dir;
    // fs::exists follows links and answers false for a dangling one, so the refusal has to look at
    // the link itself. The check on nowhere.hmi then shows that nothing was written through the
    // link.
    fs::create_symlink(link_dir / "nowhere.hmi", link_dir / "Tiny_cell.hmi");
    EXPECT_THROW(write_project(r.project, r.report, r.applied, brief, link_dir.path().string(), "Tiny_cell"),
                 FileExistsError);
    EXPECT_FALSE(fs::exists(link_dir / "nowhere.hmi"));
}

TEST(BriefWriter, AFolderThatCannotBeMadeIsReportedWithItsReason) {
    test::TempDir tmp;
    const Json brief = minimal_brief();
    const BuildResult r = build_project(brief);
    // A regular file stands where a parent folder is needed, so the folder below it cannot be
    // made.
    test::write_file(tmp / "taken", "a file");
    const std::string blocked = (tmp / "taken" / "project").string();
    try {
        write_project(r.project, r.report, r.applied, brief, blocked, "Tiny_cell");
        ADD_FAILURE() << "written under a file";
    } catch (const FileExistsError&) {
        // This handler stands ahead of the one for BriefError, so a blocked folder reported as an
        // existing project fails here and does not reach the message checks.
        ADD_FAILURE() << "not an existing project";
    } catch (const BriefError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Cannot create the folder " + blocked + ": ")) << e.what();
        EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
    }
    EXPECT_EQ(listing(tmp.path()), (std::set<std::string>{"taken"}));

    // A folder that may not be written: the system's reason, and nothing inside.
    if (::geteuid() != 0) {
        // Root is not held back by permission bits, so this part runs for other users only.
        fs::create_directories(tmp / "locked");
        // Read and execute without write: the folder can still be listed and entered, but creating
        // p inside it fails.
        fs::permissions(tmp / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(write_project(r.project, r.report, r.applied, brief, (tmp / "locked" / "p").string(), "Tiny_cell"),
                     BriefError);
        fs::permissions(tmp / "locked", fs::perms::owner_all);
        EXPECT_TRUE(fs::is_empty(tmp / "locked"));
    }
}

TEST(BriefWriter, TheWrittenProjectOpensInTheStudioAndEveryScreenLoads) {
    test::TempDir tmp;
    const Json brief = full_brief();
    const BuildResult r = build_project(brief, build_folder("build_full"));
    const std::string path = write_project(r.project, r.report, r.applied, brief, tmp.path().string(), "Line_4_Filler");

    // Has to exist before the window, so that warnings from opening the project are captured as
    // well.
    test::LogCapture log;
    MainWindow w;
    w._files.load_project(path);
    EXPECT_FALSE(w._files.format_compat_warning && !w._files.format_compat_warning->empty());
    ASSERT_EQ(w._project.screens.size(), r.project["screens"].size());
    // The widgets of the first master are expected behind each screen, so one count serves the
    // whole loop.
    const std::size_t master_widgets = r.project["masters"][0]["canvas"]["widgets"].size();
    for (int i = 0; i < static_cast<int>(w._project.screens.size()); ++i) {
        w._switch_screen(i);
        // Stops here if the switch failed, because the counts below would then be those of another
        // screen.
        ASSERT_EQ(w._current_screen, i);
        const Json& record = r.project["screens"][static_cast<std::size_t>(i)];
        EXPECT_EQ(w._canvas->_widgets.size(), record["canvas"]["widgets"].size()) << record["name"];
        EXPECT_EQ(w._canvas->_master_widgets.size(), master_widgets) << record["name"];
        // The counts alone would not show a type the studio doesn't know: an UnregisteredWidget is
        // also an HMIWidget and would sit in the same list. The cast gives null for the widgets
        // that are properly known.
        for (HMIWidget* hw : w._canvas->_widgets)
            EXPECT_EQ(dynamic_cast<UnregisteredWidget*>(hw), nullptr) << record["name"];
        for (HMIWidget* hw : w._canvas->_master_widgets)
            EXPECT_EQ(dynamic_cast<UnregisteredWidget*>(hw), nullptr) << "master";
    }
    // The blanks around the level keep the search from matching longer words. This loop has to run
    // before the faulty screen is loaded below, whose warning would make it fail.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(" WARNING "), std::string::npos) << line;
        EXPECT_EQ(line.find(" ERROR "), std::string::npos) << line;
    }
    // The capture does see a load warning: the same screen with a value the canvas cannot use.
    Json bad = r.project["screens"][0]["canvas"];
    bad["manual_scale"] = "big";
    w._canvas->load_dict(bad);
    EXPECT_EQ(log.count("velquor.canvas", "WARNING", "manual_scale is not a number"), 1);
}

// What a command printed on both streams, and its exit status.
std::pair<std::string, int> run(const std::string& cmd) {
    std::string out;
    // The error stream is joined to the output, so a refusal comes back in the same string
    // whichever stream it was printed on.
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return {"cannot run " + cmd, -1};
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the command to end and gives a wait status, not the exit code. On Linux an
    // exit with 1 arrives as 256, which WEXITSTATUS turns back into 1; a command ended by a signal
    // gives -1.
    const int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(BriefWriter, TheTestToolWritesAFixtureFolderOnce) {
    test::TempDir tmp;
    // The line is run by a shell, so the program and both paths are quoted one by one; a blank in
    // a folder name would otherwise split an argument.
    const std::string cmd = test::shell_word(VELQUOR_BRIEF_BUILD_EXE) + " " +
                            test::shell_word(build_folder("build_full")) + " " +
                            test::shell_word((tmp / "out").string());
    const auto [printed, status] = run(cmd);
    ASSERT_EQ(status, 0) << printed;
    const fs::path hmi = tmp / "out" / "Line_4_Filler.hmi";
    // On success the path and a newline are the whole output, with nothing on the error stream
    // either, since run joins the two.
    EXPECT_EQ(printed, hmi.string() + "\n");
    EXPECT_EQ(listing(tmp / "out"), FIVE);
    EXPECT_EQ(oracle_json({"indent1", hmi.string(), (tmp / "out" / "brief_applied.json").string()}),
              Json::array({true, true}));
    EXPECT_EQ(test::read_file(hmi), test::read_file(tmp / "out" / "Line_4_Filler.build_base.json"));
    const Json project = read_json_file(hmi);
    EXPECT_EQ(project["screens"].size(), 4u);
    // The record names the folder as it was passed on the command line, which is where a later
    // update looks for the brief first.
    EXPECT_EQ(read_json_file(tmp / "out" / "brief_applied.json")["brief_folder"], build_folder("build_full"));

    const std::string first = test::read_file(hmi);
    // The same command again meets its own first result: it exits with 1, names the existing
    // project and leaves it as it was.
    const auto [again, again_status] = run(cmd);
    EXPECT_EQ(again_status, 1);
    EXPECT_EQ(again, hmi.string() + " already exists\n");
    EXPECT_EQ(test::read_file(hmi), first);
}

}  // namespace
